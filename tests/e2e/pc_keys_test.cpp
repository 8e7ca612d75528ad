// Keys as a PC keyboard gave them, on a real pseudo-terminal: each key's
// bytes in the forms terminals send, typed whole before the read (so no case
// depends on timing), and the codes commands 29 and 38 give on both servers.
#include "both_servers.h"
#include "netside.h"
#include "key_requests.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace netside;
using namespace keys;
using servers::end_serving;
using servers::program;

namespace {

// Output is not on the terminal unless a test sets `out` itself. LC_ALL outranks the other two
// locale variables, so it alone settles that typed bytes are UTF-8.
Options utf8_terminal() {
    Options o;
    o.in = Stdin::pty;
    o.env = {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", std::nullopt}, {"LANG", std::nullopt}};
    return o;
}

// Every code the keys give, read with 29 until it answers 99 (the first with
// `first_code`).
std::vector<int> codes_of(Process &p, const std::string &keys, int first_code) {
    p.type_ahead(keys);
    std::vector<int> codes;
    // Only the first read uses `first_code`. For Alt-X begun with 38, that read gives 0, the next,
    // a 29, gives 45, and the third has a nonzero result and ends the loop, leaving {0, 45}.
    for (int code = first_code;; code = 29) {
        key_reply r = read_key(p, code);
        if (r.result != 0) break;
        codes.push_back(r.chr);
        // Ends the loop at the 17th code, more than any case here expects, so a server that never
        // runs dry fails the comparison instead of hanging the test.
        if (codes.size() > 16) break;
    }
    return codes;
}

struct key_case {
    const char *keys;
    std::vector<int> codes;
    const char *name;
};

// In the xterm forms the number after the semicolon is 1, plus 1 for Shift, 2 for Alt and 4 for
// Ctrl: the 7 in \x1b[24;7~ is 1 + 2 + 4, Alt and Ctrl together, and 140 is the code of Alt-F12. A
// literal is split after \x1b where the next character is a hexadecimal digit, as in "\x1b" "a",
// because C++ would otherwise read that digit into the escape.
const key_case key_cases[] = {
    {"\x7f", {8}, "Backspace"},
    {"\x08", {8}, "Ctrl-H"},
    {"\x1bx", {0, 45}, "Alt-X"},
    {"\x1bX", {0, 45}, "Alt-Shift-X"},
    {"\x1b" "a", {0, 30}, "Alt-A"},
    {"\x1bq", {0, 16}, "Alt-Q"},
    {"\x1bm", {0, 50}, "Alt-M"},
    {"\x1b" "1", {0, 120}, "Alt-1"},
    {"\x1b" "0", {0, 129}, "Alt-0"},
    {"\x1b-", {0, 130}, "Alt-minus"},
    {"\x1b\x7f", {0, 14}, "Alt-Backspace"},
    {"\x1bO", {0, 24}, "Alt-O (no sequence after it)"},
    {"\x1b[Z", {0, 15}, "Shift-Tab"},
    {"\x1b[1;2P", {0, 84}, "Shift-F1 (xterm)"},
    {"\x1bO2P", {0, 84}, "Shift-F1 (old xterm)"},
    {"\x1b[1;5Q", {0, 95}, "Ctrl-F2 (xterm)"},
    {"\x1b[1;3S", {0, 107}, "Alt-F4 (xterm)"},
    {"\x1b[15;2~", {0, 88}, "Shift-F5 (xterm)"},
    {"\x1b[21;5~", {0, 103}, "Ctrl-F10 (xterm)"},
    {"\x1b[21;3~", {0, 113}, "Alt-F10 (xterm)"},
    {"\x1b[23;2~", {0, 135}, "Shift-F11 (xterm)"},
    {"\x1b[24;5~", {0, 138}, "Ctrl-F12 (xterm)"},
    {"\x1b[24;3~", {0, 140}, "Alt-F12 (xterm)"},
    {"\x1b[24;7~", {0, 140}, "Ctrl-Alt-F12: Alt counts first"},
    {"\x1b[25~", {0, 86}, "Shift-F3 (VT220 F13, rxvt, Linux console)"},
    {"\x1b[34~", {0, 93}, "Shift-F10 (VT220 F20)"},
    {"\x1b[23$", {0, 135}, "Shift-F11 (rxvt)"},
    {"\x1b[11^", {0, 94}, "Ctrl-F1 (rxvt)"},
    {"\x1b[24^", {0, 138}, "Ctrl-F12 (rxvt)"},
    {"\x1b[[A", {0, 59}, "F1 (Linux console)"},
    {"\x1b[[E", {0, 63}, "F5 (Linux console)"},
    {"\x1b[1;5A", {0, 141}, "Ctrl-Up (xterm)"},
    {"\x1b[1;5B", {0, 145}, "Ctrl-Down (xterm)"},
    {"\x1b[1;5D", {0, 115}, "Ctrl-Left (xterm)"},
    {"\x1b[1;5C", {0, 116}, "Ctrl-Right (xterm)"},
    {"\x1b[1;5F", {0, 117}, "Ctrl-End (xterm)"},
    {"\x1b[1;5H", {0, 119}, "Ctrl-Home (xterm)"},
    {"\x1b[5;5~", {0, 132}, "Ctrl-PgUp (xterm)"},
    {"\x1b[6;5~", {0, 118}, "Ctrl-PgDn (xterm)"},
    {"\x1bOd", {0, 115}, "Ctrl-Left (rxvt)"},
    {"\x1bOc", {0, 116}, "Ctrl-Right (rxvt)"},
    {"\x1b[7^", {0, 119}, "Ctrl-Home (rxvt)"},
    {"\x1b[8^", {0, 117}, "Ctrl-End (rxvt)"},
    {"\x1b[5^", {0, 132}, "Ctrl-PgUp (rxvt)"},
    {"\x1b[6^", {0, 118}, "Ctrl-PgDn (rxvt)"},
    {"\x1b[1;3A", {0, 152}, "Alt-Up (xterm)"},
    {"\x1bO5D", {0, 115}, "Ctrl-Left (old xterm)"},
    {"\x1b[2;5~", {0, 146}, "Ctrl-Insert (xterm)"},
    {"\x1b[3;3~", {0, 163}, "Alt-Delete (xterm)"},
    {"\x1b[a", {0, 72}, "Shift-Up (rxvt)"},
    {"\x1b[7$", {0, 71}, "Shift-Home (rxvt)"},
    {"\x1b[11@", {0, 94}, "Ctrl-Shift-F1 (rxvt): Ctrl counts first"},
    {"\x1b[A", {0, 72}, "Up"},
    {"\x1bOP", {0, 59}, "F1"},
    {"", {0, 3}, "Ctrl-@ (a 0 byte; the empty text stands for it)"},
    {"\x1b[1;9A", {27, '[', '1', ';', '9', 'A'}, "a modifier no key has: as it came"},
    {"\x1b[99~", {27, '[', '9', '9', '~'}, "a number no key has: as it came"},
    {"\x1b!", {27, '!'}, "Escape and a key Alt gave nothing for"},
};

}  // namespace

TEST(PcKeys, TableOfKeysOnBothServers) {
    for (const program *server : servers::both) {
        Process p(server->path, utf8_terminal());
        p.await_terminal(false);
        int n = 0;
        for (const key_case &c : key_cases) {
            // A 0 byte ends a C string, so building from the pointer alone would lose it; the
            // length given here keeps it.
            std::string keys = *c.keys == '\0' ? std::string("\0", 1) : std::string(c.keys);
            // `n` moves on only for hoxter, whose cases therefore alternate: 29 first, then 38,
            // then 29 again. A two-code key begun with 38 still gets its second code from 29.
            int first = server->hoxter && n++ % 2 == 1 ? 38 : 29;  // mirrel has no 38
            EXPECT_EQ(codes_of(p, keys, first), c.codes) << server->name << ": " << c.name;
        }
        EXPECT_EQ(end_serving(p).code, 0) << server->name;
    }
}

// Characters typed in UTF-8 come as their code page 437 codes; one that
// code page lacks is dropped and the terminal's bell rings.
TEST(PcKeys, CharactersTypedInUtf8) {
    // Each character gives one code however many bytes it took: the box corner's three bytes give
    // only 201. After the euro sign, the first read has to pass over the dropped character and
    // answer with the x.
    struct { const char *keys; std::vector<int> codes; const char *name; } cases[] = {
        {"\xc3\xa9", {130}, "e acute"},
        {"\xc3\x87", {128}, "C cedilla"},
        {"\xc3\x9f", {225}, "sharp s"},
        {"\xe2\x95\x94", {201}, "a box corner"},
        {"\xc2\xa3", {156}, "pound sign"},
        {"a\xc3\xbc" "b", {'a', 129, 'b'}, "u umlaut between letters"},
        {"\xe2\x82\xac" "x", {'x'}, "the euro sign, which code page 437 lacks"},
    };
    for (const program *server : servers::both) {
        Options o = utf8_terminal();
        o.out = Sink::pty;
        Process p(server->path, o);
        p.await_terminal(false);
        for (auto &c : cases)
            EXPECT_EQ(codes_of(p, c.keys, server->hoxter ? 38 : 29), c.codes) << server->name << ": " << c.name;
        // The text must be the bell alone, so nothing came before it on the terminal, not even an
        // echo of the typed keys.
        EXPECT_EQ(p.read_until(Stream::pty, "\a"), "\a") << server->name << ": the bell for the euro sign";
        EXPECT_EQ(end_serving(p).code, 0) << server->name;
    }
}

// Not in a UTF-8 locale, the bytes come as they were typed.
TEST(PcKeys, CharactersOutsideAUtf8Locale) {
    Options o = utf8_terminal();
    o.env = {{"LC_ALL", "C"}};
    Process p(HOXTER_PATH, o);
    p.await_terminal(false);
    // In a UTF-8 locale the same two bytes give the single code 130. The parentheses round the
    // vector keep the macro from splitting its braces at the comma.
    EXPECT_EQ(codes_of(p, "\xc3\xa9", 29), (std::vector<int>{0xc3, 0xa9}));
    EXPECT_EQ(end_serving(p).code, 0);
}
