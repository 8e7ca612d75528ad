// Code page 437 on a UTF-8 terminal.  See codepage.h.
#include "host/pc/codepage.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <strings.h>

// The characters of bytes 128 to 255.
static const uint16_t upper_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// What the screen shows for the control bytes 1 to 31 (0 is blank), and 127.
static const uint16_t control_glyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
static const uint16_t delete_glyph = 0x2302;

// The result points into the environment or at a literal, so it is read at once and not kept. The
// fallback "C" has no dot, which makes named_utf8 answer false.
static const char *locale_name() {
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

// Takes the part between the dot and any "@": "de_DE.UTF-8@euro" leaves "UTF-8", n = 5, in either
// case of letters.
static bool named_utf8() {
    const char *dot = strchr(locale_name(), '.');
    if (dot == nullptr) return false;
    size_t n = strcspn(dot + 1, "@");
    // strncasecmp compares only a prefix; without the test of n, "utf-8x" would match too.
    return (n == 5 && strncasecmp(dot + 1, "utf-8", 5) == 0) || (n == 4 && strncasecmp(dot + 1, "utf8", 4) == 0);
}

// Read once, as every setting is: a key typed asks it for each of its bytes.
bool locale_is_utf8() {
    static const bool utf8 = named_utf8();
    return utf8;
}

bool codepage_shown() {
    // -1 stands for not asked yet.
    static int shown = -1;
    if (shown < 0) {
        const char *setting = getenv("PRYSSOR_CODEPAGE");
        // Only the exact lower-case "raw" turns the translation off; unset or any other value
        // leaves the locale to decide.
        shown = locale_is_utf8() && !(setting != nullptr && strcmp(setting, "raw") == 0);
    }
    return shown == 1;
}

// Three bytes are the longest form here, enough up to FFFFh, which the 16-bit tables cannot
// exceed. No zero is added.
static int utf8_encode(uint32_t u, char *out) {
    if (u < 0x80) {
        out[0] = (char)u;
        return 1;
    }
    if (u < 0x800) {
        out[0] = (char)(0xC0 | u >> 6);
        out[1] = (char)(0x80 | (u & 0x3F));
        return 2;
    }
    // 2502h gives E2 94 82.
    out[0] = (char)(0xE0 | u >> 12);
    out[1] = (char)(0x80 | (u >> 6 & 0x3F));
    out[2] = (char)(0x80 | (u & 0x3F));
    return 3;
}

int cp437_utf8(uint8_t c, bool glyphs, char *out) {
    if (c >= 128) return utf8_encode(upper_half[c - 128], out);
    if (glyphs && c < 32) return utf8_encode(control_glyphs[c], out);
    if (glyphs && c == 127) return utf8_encode(delete_glyph, out);
    // ASCII is the same in both sets; without `glyphs` a control byte passes through, so a line
    // feed still acts as one.
    out[0] = (char)c;
    return 1;
}

// Searches the upper half only: 00E9h is at index 2 and gives 130, while ASCII and the control
// glyphs give -1.
int cp437_of(uint32_t u) {
    for (int i = 0; i < 128; i++)
        if (upper_half[i] == u) return 128 + i;
    return -1;
}

int utf8_length(uint8_t lead) {
    // C0h and C1h could only begin overlong forms, and bytes above F4h only values past 10FFFFh.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

long utf8_decode(const uint8_t *bytes, int n) {
    if (n < 2 || utf8_length(bytes[0]) != n) return -1;
    // Keeps the lead byte's payload: mask 1Fh, 0Fh or 07h for n = 2, 3 or 4.
    long u = bytes[0] & (0x7F >> n);
    for (int i = 1; i < n; i++) {
        if ((bytes[i] & 0xC0) != 0x80) return -1;
        u = u << 6 | (bytes[i] & 0x3F);
    }
    // The smallest value that needs n bytes: E0 80 80 decodes to 0, below 800h, and is refused.
    // The length test above keeps n within the table.
    static const long least[] = {0, 0, 0x80, 0x800, 0x10000};
    return u >= least[n] && u <= 0x10FFFF ? u : -1;
}
