// The keyboard: read_key without waiting (29) and waiting (38), on a real
// pseudo-terminal and on a standard input that is not a terminal.
#include "netside.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

using namespace netside;

namespace {

struct key_reply {
    int32_t chr, result;
};

key_reply read_key(Process &p, int code) {
    p.link.send_command(code);
    key_reply r;
    r.chr = p.link.recv_int32("the key");
    r.result = p.link.recv_int32("the result");
    return r;
}

void expect_key(Process &p, int code, int32_t chr, int32_t result, const std::string &what) {
    key_reply r = read_key(p, code);
    EXPECT_EQ(r.chr, chr) << what;
    EXPECT_EQ(r.result, result) << what;
}

Options on_terminal() {
    Options o;
    o.in = Stdin::pty;
    return o;
}

// Waits until the server has put the terminal into its key-reading mode, so
// that what is typed next arrives while it reads.
void wait_for_key_mode(Process &p) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (p.terminal_modes().canonical) {
        if (std::chrono::steady_clock::now() > give_up) throw Timeout("the server never read a key");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void expect_normal_terminal(Process &p, const std::string &when) {
    Process::TerminalModes m = p.terminal_modes();
    EXPECT_TRUE(m.canonical) << when;
    EXPECT_TRUE(m.echo) << when;
    EXPECT_TRUE(m.signals) << when;
}

void end_serving(Process &p) {
    p.link.send_command(24);
    EXPECT_EQ(p.link.recv_int32(), 0);
    EXPECT_EQ(p.wait().code, 0);
}

}  // namespace

TEST(Keyboard, NoWaitWithNothingTyped) {
    Process p(HOXTER_PATH, on_terminal());
    expect_key(p, 29, 0, 99, "nothing typed");
    expect_key(p, 29, 0, 99, "still nothing");
    expect_normal_terminal(p, "after a read");
    end_serving(p);
}

// Keys typed while the server serves the link wait in the terminal.
TEST(Keyboard, KeysTypedEarlierWaitForReadKey) {
    Process p(HOXTER_PATH, on_terminal());
    p.type("A");
    p.read_until(Stream::pty, "A");  // echoed: the terminal holds it
    expect_key(p, 29, 65, 0, "A typed earlier");
    expect_key(p, 29, 0, 99, "A has been taken");
    p.type("xy");
    p.read_until(Stream::pty, "xy");
    expect_key(p, 38, 'x', 0, "first of two");
    expect_key(p, 29, 'y', 0, "second of two");
    expect_key(p, 29, 0, 99, "both taken");
    end_serving(p);
}

TEST(Keyboard, ExtendedKeysGiveZeroThenTheScanCode) {
    struct { std::string keys; int32_t scan; const char *name; } cases[] = {
        {"\x1bOP", 59, "F1 (xterm)"},       {"\x1b[11~", 59, "F1 (vt220)"},
        {"\x1b[[A", 59, "F1 (console)"},    {"\x1bOS", 62, "F4"},
        {"\x1b[15~", 63, "F5"},             {"\x1b[21~", 68, "F10"},
        {"\x1b[23~", 133, "F11"},           {"\x1b[24~", 134, "F12"},
        {"\x1b[A", 72, "Up"},               {"\x1bOB", 80, "Down (application mode)"},
        {"\x1b[C", 77, "Right"},            {"\x1b[D", 75, "Left"},
        {"\x1b[H", 71, "Home"},             {"\x1b[1~", 71, "Home (vt220)"},
        {"\x1b[F", 79, "End"},              {"\x1b[4~", 79, "End (vt220)"},
        {"\x1b[5~", 73, "Page Up"},         {"\x1b[6~", 81, "Page Down"},
        {"\x1b[2~", 82, "Insert"},          {"\x1b[3~", 83, "Delete"},
    };
    Process p(HOXTER_PATH, on_terminal());
    for (auto &c : cases) {
        p.link.send_command(38);
        wait_for_key_mode(p);
        p.type(c.keys);
        EXPECT_EQ(p.link.recv_int32(), 0) << c.name;
        EXPECT_EQ(p.link.recv_int32(), 0) << c.name;
        expect_key(p, 29, c.scan, 0, c.name);  // the second code is ready at once
        expect_key(p, 29, 0, 99, std::string("nothing left after ") + c.name);
    }
    p.type("\x1b[19~");  // F8 typed ahead, before the read
    p.read_until(Stream::pty, "[19~");
    expect_key(p, 29, 0, 0, "F8 typed ahead");
    expect_key(p, 38, 66, 0, "F8 typed ahead");
    end_serving(p);
}

TEST(Keyboard, EscapeAndSequencesNotInTheTable) {
    struct { std::string keys; std::string codes; const char *name; } cases[] = {
        {"\x1b", "\x1b", "Escape alone"},
        {"\x1bx", "\x1bx", "Escape, then x (Alt-x)"},
        {"\x1b[1;5A", "\x1b[1;5A", "Ctrl-Up: given as it came"},
        {"\x1bOZ", "\x1bOZ", "an unknown key"},
    };
    Process p(HOXTER_PATH, on_terminal());
    for (auto &c : cases) {
        p.link.send_command(38);
        wait_for_key_mode(p);
        p.type(c.keys);
        EXPECT_EQ(p.link.recv_int32(), (unsigned char)c.codes[0]) << c.name;
        EXPECT_EQ(p.link.recv_int32(), 0) << c.name;
        for (size_t i = 1; i < c.codes.size(); i++)
            expect_key(p, 29, (unsigned char)c.codes[i], 0, c.name);
        expect_key(p, 29, 0, 99, c.name);
    }
    end_serving(p);
}

TEST(Keyboard, KeyIsNotEchoedAndTheTerminalIsRestored) {
    Process p(HOXTER_PATH, on_terminal());
    expect_normal_terminal(p, "before any read");
    p.link.send_command(38);
    wait_for_key_mode(p);
    Process::TerminalModes during = p.terminal_modes();
    EXPECT_FALSE(during.echo);
    EXPECT_TRUE(during.signals) << "Ctrl-C must stay a break";
    p.type("k");
    EXPECT_EQ(p.link.recv_int32(), 'k');
    EXPECT_EQ(p.link.recv_int32(), 0);
    expect_normal_terminal(p, "right after the read");
    p.type("m");
    EXPECT_EQ(p.read_until(Stream::pty, "m"), "m") << "k was not echoed, m is";
    end_serving(p);
    expect_normal_terminal(p, "after the server ended");
}

TEST(Keyboard, BreakDuringTheKeyWaitEndsTheServer) {
    for (bool typed : {true, false}) {
        Process p(HOXTER_PATH, on_terminal());
        p.link.send_command(38);
        wait_for_key_mode(p);
        if (typed) p.type("\x03");  // Ctrl-C on the terminal
        else p.signal(SIGTERM);
        Exit e = p.wait();
        EXPECT_EQ(e.code, 42) << e.describe();
        EXPECT_EQ(e.err, "Server terminated: aborted by user\n");
        p.link.expect_eof("no reply to the interrupted read");
        expect_normal_terminal(p, typed ? "after Ctrl-C" : "after SIGTERM");
    }
}

// Not a terminal: each key is the next byte, nothing is translated.
TEST(Keyboard, StandardInputThatIsNotATerminal) {
    Process p(HOXTER_PATH);
    expect_key(p, 29, 0, 99, "empty pipe");
    p.write_stdin(std::string("A\x1bOP\xff", 5));
    expect_key(p, 29, 'A', 0, "A");
    expect_key(p, 38, 27, 0, "Escape");
    expect_key(p, 29, 'O', 0, "O");
    expect_key(p, 38, 'P', 0, "P");
    expect_key(p, 29, 255, 0, "byte 255");
    expect_key(p, 29, 0, 99, "all taken");
    p.close_stdin();
    expect_key(p, 29, 0, 99, "input ended");
    expect_key(p, 38, 0, 99, "input ended: no key can come, no endless wait");
    end_serving(p);

    Options o;
    o.in = Stdin::null;
    Process q(HOXTER_PATH, o);
    expect_key(q, 29, 0, 99, "/dev/null");
    expect_key(q, 38, 0, 99, "/dev/null");
    end_serving(q);
}
