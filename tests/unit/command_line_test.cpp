// The command line: options, numbers and the text handed to the network.
#include "hoxter/hoxter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// What one run of the parser gave back. boot points into a string that parse keeps and overwrites,
// so it holds good just until the next call of parse; code and err are the result's own.
struct parsed {
    int16_t code;
    const char *boot;
    std::string err;
};

// The parser reports through globals, so a flag set by one command line would still be set for the
// next. reset_host starts at 1 because -:n is seen by its turning 0; the others start at 0.
void reset_globals() {
    reset_host = 1;
    analyse_host = 0;
    link_base = 0;
    test_error_flag = 0;
    option_flag = 0;
    board_size_flag = 0;
    tcominptr = 0;
    tcomoutptr = 0;
}

// Runs parse_command on a fresh set of globals, with the program name put in front as argument 0.
// The count passed on includes that name but not the closing null pointer.
parsed parse(std::vector<std::string> args) {
    reset_globals();
    args.insert(args.begin(), "hoxter");
    std::vector<char *> argv;
    // The pointers lead into the strings of args, so they are taken after the insert above, which
    // moves those strings.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char *boot = nullptr;
    testing::internal::CaptureStderr();
    int16_t code = parse_command((int)args.size(), argv.data(), &boot);
    std::string err = testing::internal::GetCapturedStderr();
    static std::string boot_copy;  // argv dies with this call
    boot_copy = boot ? boot : "";
    return {code, boot ? boot_copy.c_str() : nullptr, err};
}

// Cuts the text by its count. reset_globals leaves the bytes of tcom alone, so what an earlier
// command line wrote may still lie behind the count.
std::string text() { return std::string(tcom, tcominptr); }

}  // namespace

TEST(ReadNumber, DecimalAndHexadecimal) {
    struct { const char *text; int32_t value; } cases[] = {
        {"#150", 336}, {"336", 336}, {"-1", -1}, {"#1f0", 496}, {"#1F0", 496},
        {"12ab", 12},  {"abc", 0},   {"#", 0},   {"", 0},       {"  42", 42},
        {"+7", 7},     {"#  ff", 255},
        // beyond 32 bits the value wraps modulo 2^32
        {"4294967297", 1}, {"#100000010", 16}, {"2147483648", INT32_MIN},
    };
    // Digits are read up to the first character that doesn't fit, and no digits give 0. "#150" is
    // 1 * 256 + 5 * 16 = 336, and "#100000010" is 2^32 + 16, which wraps to 16.
    for (auto &c : cases) EXPECT_EQ(read_number(c.text), c.value) << c.text;
    // A very long number wraps as well instead of doing anything undefined:
    // 10^23 - 1 modulo 2^32 is 2^23 * (5^23 modulo 2^9) - 1 = 2^23 * 493 - 1
    // = 4135583743, which read as signed is 4135583743 - 2^32.
    EXPECT_EQ(read_number("99999999999999999999999"), -159383553);
}

TEST(CommandLine, OptionsAndText) {
    parsed p = parse({});
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.boot, nullptr);
    EXPECT_EQ(tcominptr, 0);
    EXPECT_EQ(p.err, "");

    // The unknown -:q and the plain /x go to the network as text, while -:b and its file name
    // don't. Each argument is followed by one space: 6 + 4 + 3 + 5 = 18.
    p = parse({"-:b", "net.btl", "alpha", "-:q", "/x", "beta"});
    EXPECT_STREQ(p.boot, "net.btl");
    EXPECT_EQ(text(), "alpha -:q /x beta ");
    EXPECT_EQ(tcominptr, 18);

    p = parse({"alpha", "-:q", "beta"});
    EXPECT_EQ(tcominptr, 15);

    // A slash serves as well as a dash, and capitals as well as small letters.
    p = parse({"/:B", "net.btl", "-:E"});
    EXPECT_STREQ(p.boot, "net.btl");
    EXPECT_EQ(test_error_flag, 1);
    EXPECT_EQ(tcominptr, 0);

    // The first letter after the colon decides: "-:bfoo" is -:b, and its file name is still the
    // next argument, not "foo".
    p = parse({"-:bfoo", "net.btl"});
    EXPECT_STREQ(p.boot, "net.btl");
    EXPECT_EQ(tcominptr, 0);

    p = parse({"-:", "-:?", "-x", "/y", "-:z"});
    EXPECT_EQ(text(), "-: -:? -x /y -:z ");

    p = parse({"-:l", "#200", "-:b", "net.btl"});
    EXPECT_EQ(link_base, 512);

    // A parameter is taken as it stands, even when it looks like an option, so -:x is the file
    // name here and sets no flag.
    p = parse({"-:b", "-:x"});
    EXPECT_STREQ(p.boot, "-:x");
    EXPECT_EQ(analyse_host, 0);

    p = parse({"-:n", "-:x", "-:x", "-:c", "a.btl", "-:b", "b.btl"});
    EXPECT_EQ(reset_host, 0);
    EXPECT_EQ(analyse_host, 1);
    EXPECT_STREQ(p.boot, "b.btl") << "a later -:b replaces -:c";

    p = parse({"-:#", "-:d", "-:a", "100", "alpha"});
    EXPECT_EQ(text(), "alpha ");
    EXPECT_EQ(p.code, 0);

    // The last size is "x", which reads as 0 and so replaces the 16 that "#10" gave.
    p = parse({"-:o", "5", "-:s", "#10", "-:o", "-7", "-:S", "x"});
    EXPECT_EQ(option_flag, -7) << "the last value wins";
    EXPECT_EQ(board_size_flag, 0) << "a parameter without a number is 0";

    p = parse({"-:i", "-:b", "net.btl"});
    EXPECT_EQ(p.code, 0);
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // output begins with the banner.
    EXPECT_EQ(p.err.rfind("Hoxter (IBM) V1.5.2 (19th May 1988)\n", 0), 0u);
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 2);
    EXPECT_STREQ(p.boot, "net.btl");
}

TEST(CommandLine, MissingParameters) {
    struct { const char *option; const char *message; } cases[] = {
        {"-:b", "Missing boot file name parameter\n"}, {"-:c", "Missing boot file name parameter\n"},
        {"-:l", "Missing link address parameter\n"},   {"-:o", "Missing option flag parameter\n"},
        {"-:s", "Missing board size parameter\n"},     {"-:a", "Missing load address parameter\n"},
    };
    // The option under test comes last, so nothing is left to be its parameter. Arguments are
    // handled from left to right, and what came before the failure stays in force.
    for (auto &c : cases) {
        parsed p = parse({"-:e", "alpha", c.option});
        EXPECT_EQ(p.code, 16) << c.option;
        EXPECT_EQ(p.err, c.message);
        EXPECT_EQ(test_error_flag, 1) << "earlier arguments had their effect";
        EXPECT_EQ(text(), "alpha ");
    }
}

TEST(CommandLine, TextNeverOverflows) {
    std::string long_arg(300, 'a');
    // The first argument takes 301 places with its space; the second would bring the total to 602,
    // past the 512 that fit.
    parsed p = parse({long_arg, long_arg});
    EXPECT_EQ(p.code, 16);
    EXPECT_EQ(p.err, "Command line too long\n");
    EXPECT_LE(tcominptr, tcom_size);
    // exactly full is fine: 511 characters and the space
    p = parse({std::string(511, 'b')});
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(tcominptr, 512);
    p = parse({std::string(512, 'b')});
    EXPECT_EQ(p.code, 16);
}

TEST(CommandLine, TcomRead) {
    parse({"alpha", "beta"});
    char buf[32];
    EXPECT_EQ(tcomread(buf, 0), 0);
    EXPECT_EQ(tcomread(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "alph");
    // Reading goes on where the last call stopped: 4 of the 11 characters are gone, so 7 come back
    // although 32 were asked for, and after them 0.
    EXPECT_EQ(tcomread(buf, 32), 7);
    EXPECT_EQ(std::string(buf, 7), "a beta ");
    EXPECT_EQ(tcomread(buf, 32), 0);
}

TEST(TerminateMessage, CodesAndSilence) {
    struct { int16_t code; const char *message; } cases[] = {
        {0, ""}, {1, ""}, {20, ""}, {-1, ""},
        {9, "Server terminated: cannot boot root pryssor\n"},
        {15, "Server terminated: illegal filer command received\n"},
        {16, "Server terminated: bad command line\n"},
        {17, "Server terminated: bad protocol when expecting record\n"},
        {18, "Server terminated: bad protocol when expecting INT32\n"},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStderr();
        terminate_message(c.code);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.code;
    }
}
