// Text from elsewhere made safe to print.  See terminal_text.h.
#include "terminal_text.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `at` that is not a control
// (U+0080 to U+009F are the C1 controls), or 0.
size_t printable_sequence(std::string_view t, size_t at) {
    unsigned char c = (unsigned char)t[at];
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || at + n > t.size()) return 0;
    for (size_t i = 1; i < n; i++)
        if (((unsigned char)t[at + i] & 0xC0) != 0x80) return 0;
    unsigned char d = (unsigned char)t[at + 1];
    if (c == 0xC2 && d < 0xA0) return 0;                      // C1 controls
    if ((c == 0xE0 && d < 0xA0) || (c == 0xF0 && d < 0x90)) return 0;  // longer than needed
    if ((c == 0xED && d >= 0xA0) || (c == 0xF4 && d >= 0x90)) return 0;  // surrogates, beyond U+10FFFF
    return n;
}

std::string escaped(std::string_view t, bool backslash) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        unsigned char c = (unsigned char)t[i];
        if (c >= 0x20 && c < 0x7F) {
            if (backslash && c == '\\') out += '\\';
            out += (char)c;
            i++;
            continue;
        }
        size_t n = c >= 0x80 ? printable_sequence(t, i) : 0;
        if (n > 0) {
            out.append(t.substr(i, n));
            i += n;
            continue;
        }
        char e[8];
        snprintf(e, sizeof e, "\\x%02X", c);
        out += e;
        i++;
    }
    return out;
}

}  // namespace

std::string terminal_safe(std::string_view text) { return escaped(text, false); }

std::string shown(std::string_view text) { return escaped(text, true); }

std::string terminal_safe_lines(std::string_view text) {
    std::string out;
    for (size_t at = 0;;) {
        size_t end = text.find('\n', at);
        out += escaped(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at), false);
        if (end == std::string_view::npos) return out;
        out += '\n';
        at = end + 1;
    }
}
