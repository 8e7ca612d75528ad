// The keys a terminal sends as escape sequences.  See key_sequences.h.
//
// One table of keys, each with the scan code a PC gave for it alone and
// with Shift, Ctrl or Alt held (where two are held, Alt counts before Ctrl
// and Ctrl before Shift, as the PC's keyboard handler took them).  The
// sequences name a key and its modifiers in the forms of:
//
//   xterm     ESC [ A..D H F (arrows, Home, End), ESC O A..D H F P..S
//             (application cursor keys, F1 to F4), ESC [ n ~ (below), each
//             with ";m" for a modifier (ESC [ 1;5A Ctrl-Up, ESC [ 15;2~
//             Shift-F5; m - 1 adds Shift 1, Alt 2, Ctrl 4), ESC O m P..S
//   VT220     ESC [ n ~: 1 Home, 2 Insert, 3 Delete, 4 End, 5 Page Up,
//             6 Page Down, 7 Home, 8 End, 11..15 F1..F5, 17..21 F6..F10,
//             23 F11, 24 F12, and 25 26 28 29 31 32 33 34, which a
//             terminal sends for Shift-F3 to Shift-F10
//   rxvt      ESC [ n ^ (Ctrl), ESC [ n $ (Shift), ESC [ n @ (Ctrl and
//             Shift), ESC O a..d (Ctrl with an arrow), ESC [ a..d (Shift)
//   Linux     ESC [ [ A..E, F1 to F5
//   all       ESC [ Z, Shift-Tab
#include "host/pc/key_sequences.h"

#include <cstring>

namespace {

enum key_name {
    up, down, right, left, home, end, page_up, page_down, insert, del, tab,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, no_key
};

struct pc_key {
    unsigned char alone, shift, ctrl, alt;
};

// By key_name.
const pc_key keys[] = {
    {72, 72, 141, 152},  {80, 80, 145, 160},  {77, 77, 116, 157},  {75, 75, 115, 155},
    {71, 71, 119, 151},  {79, 79, 117, 159},  {73, 73, 132, 153},  {81, 81, 118, 161},
    {82, 82, 146, 162},  {83, 83, 147, 163},  {0, 15, 148, 165},
    {59, 84, 94, 104},   {60, 85, 95, 105},   {61, 86, 96, 106},   {62, 87, 97, 107},
    {63, 88, 98, 108},   {64, 89, 99, 109},   {65, 90, 100, 110},  {66, 91, 101, 111},
    {67, 92, 102, 112},  {68, 93, 103, 113},  {133, 135, 137, 139}, {134, 136, 138, 140},
};

enum modifier { shift_held = 1, alt_held = 2, ctrl_held = 4 };

int scan_of(key_name k, int modifiers) {
    if (k == no_key) return 0;
    const pc_key &key = keys[k];
    if (modifiers & alt_held) return key.alt;
    if (modifiers & ctrl_held) return key.ctrl;
    if (modifiers & shift_held) return key.shift;
    return key.alone;
}

// The key a final letter names: the cursor keys, Home, End, F1 to F4.
key_name by_letter(char c) {
    const char *letters = "ABCDHFPQRS";
    static const key_name named[] = {up, down, right, left, home, end, f1, f2, f3, f4};
    const char *at = c != '\0' ? strchr(letters, c) : nullptr;
    return at != nullptr ? named[at - letters] : no_key;
}

// The key of the VT220 number n, with the Shift a number above F12 means.
key_name by_number(int n, int *modifiers) {
    static const key_name low[] = {no_key, home, insert, del, end, page_up, page_down, home, end};
    if (n >= 1 && n <= 8) return low[n];
    static const struct { int number; key_name key; } functions[] = {
        {11, f1}, {12, f2}, {13, f3}, {14, f4}, {15, f5}, {17, f6}, {18, f7}, {19, f8},
        {20, f9}, {21, f10}, {23, f11}, {24, f12}, {25, f3}, {26, f4}, {28, f5}, {29, f6},
        {31, f7}, {32, f8}, {33, f9}, {34, f10},
    };
    for (auto &f : functions)
        if (f.number == n) {
            if (n >= 25) *modifiers |= shift_held;
            return f.key;
        }
    return no_key;
}

// "m" of ";m": what it adds.
int modifiers_of(int m) { return m >= 2 && m <= 8 ? m - 1 : -1; }

// ESC [ p1 ; p2 final.
int csi_scan(const char *seq, int n) {
    int p[2] = {-1, -1}, count = 0, i = 1;
    for (; i < n - 1 && count < 2; count++) {
        int v = 0, digits = 0;
        for (; i < n - 1 && seq[i] >= '0' && seq[i] <= '9' && digits < 3; i++, digits++) v = v * 10 + seq[i] - '0';
        if (digits == 0) return 0;
        p[count] = v;
        if (i < n - 1 && seq[i] == ';') i++;
        else break;
    }
    if (i != n - 1) return 0;
    char final = seq[n - 1];
    int modifiers = 0;
    if (p[1] >= 0 && (modifiers = modifiers_of(p[1])) < 0) return 0;
    if (final == 'Z' && p[0] < 0) return scan_of(tab, shift_held);
    if (final >= 'a' && final <= 'd' && p[0] < 0) return scan_of(by_letter((char)(final - 32)), shift_held);
    if (strchr("ABCDHFPQRS", final) != nullptr && (p[0] < 0 || (p[0] == 1 && p[1] >= 0)))
        return scan_of(by_letter(final), modifiers);
    if (p[0] < 0 || strchr("~^$@", final) == nullptr) return 0;
    if (final != '~' && p[1] >= 0) return 0;
    if (final == '^') modifiers = ctrl_held;
    if (final == '$') modifiers = shift_held;
    if (final == '@') modifiers = ctrl_held | shift_held;
    key_name k = by_number(p[0], &modifiers);
    return scan_of(k, modifiers);
}

}  // namespace

int sequence_scan(const char *seq, int n) {
    if (n == 3 && seq[0] == '[' && seq[1] == '[' && seq[2] >= 'A' && seq[2] <= 'E')
        return scan_of((key_name)(f1 + (seq[2] - 'A')), 0);  // the Linux console's F1 to F5
    if (n >= 2 && seq[0] == '[') return csi_scan(seq, n);
    if (n == 2 && seq[0] == 'O' && seq[1] >= 'a' && seq[1] <= 'd')
        return scan_of(by_letter((char)(seq[1] - 32)), ctrl_held);
    if (n == 2 && seq[0] == 'O') return scan_of(by_letter(seq[1]), 0);
    if (n == 3 && seq[0] == 'O' && modifiers_of(seq[1] - '0') > 0)
        return scan_of(by_letter(seq[2]), modifiers_of(seq[1] - '0'));
    return 0;
}

bool sequence_complete(const char *seq, int n) {
    if (n < 2) return false;
    unsigned char last = (unsigned char)seq[n - 1];
    if (seq[0] == '[' && seq[1] == '[') return n == 3;  // the Linux console's F1 to F5
    if (seq[0] == '[' && last == '$') return true;      // rxvt's Shift
    return last >= 0x40 && last <= 0x7E;
}

// Alt with a letter, a digit or a key of the main block.
int alt_scan(unsigned char c) {
    static const char letters[] = "qwertyuiop" "asdfghjkl" "zxcvbnm";
    static const unsigned char letter_scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                                                 33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c + 32);
    const char *at = c >= 'a' && c <= 'z' ? strchr(letters, c) : nullptr;
    if (at != nullptr) return letter_scans[at - letters];
    if (c >= '1' && c <= '9') return 120 + (c - '1');
    if (c == '0') return 129;
    static const struct { unsigned char key, scan; } others[] = {
        {'-', 130}, {'=', 131}, {'[', 26}, {']', 27}, {';', 39}, {'\'', 40}, {'`', 41},
        {'\\', 43}, {',', 51}, {'.', 52}, {'/', 53}, {127, 14}, {8, 14}, {'\r', 28},
        {'\t', 165}, {27, 1},
    };
    for (auto &o : others)
        if (o.key == c) return o.scan;
    return 0;
}

int ascii_scan(unsigned char c) {
    if (c >= 1 && c <= 26 && c != 8 && c != 9 && c != 13) c = (unsigned char)(c + 'a' - 1);  // Ctrl and a letter
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return alt_scan(c);
    if (c >= '1' && c <= '9') return 2 + (c - '1');
    static const struct { unsigned char key, scan; } others[] = {
        {'0', 11}, {')', 11}, {'!', 2}, {'@', 3}, {'#', 4}, {'$', 5}, {'%', 6}, {'^', 7}, {'&', 8},
        {'*', 9}, {'(', 10}, {'-', 12}, {'_', 12}, {'=', 13}, {'+', 13}, {8, 14}, {9, 15},
        {'[', 26}, {'{', 26}, {']', 27}, {'}', 27}, {13, 28}, {';', 39}, {':', 39}, {'\'', 40},
        {'"', 40}, {'`', 41}, {'~', 41}, {'\\', 43}, {'|', 43}, {',', 51}, {'<', 51}, {'.', 52},
        {'>', 52}, {'/', 53}, {'?', 53}, {' ', 57}, {27, 1}, {127, 14},
    };
    for (auto &o : others)
        if (o.key == c) return o.scan;
    return 0;
}
