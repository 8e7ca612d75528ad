// The keyboard: read_key without waiting (29) and waiting (38), the input
// status of interrupt 21h function 0Bh, and the terminal's mode, on a real
// pseudo-terminal and on a standard input that is not a terminal.
#include "both_servers.h"
#include "netside.h"
#include "key_requests.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <pty.h>
#include <sys/syscall.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace netside;
using namespace keys;
using namespace streams;
using servers::end_serving;
using servers::program;

namespace {

void expect_key(Process &p, int code, int32_t chr, int32_t result, const std::string &what) {
    key_reply r = read_key(p, code);
    EXPECT_EQ(r.chr, chr) << what;
    EXPECT_EQ(r.result, result) << what;
}

// The user's own mode, not the pseudo-terminal's default, so that a mode put
// back is told from one made afresh: Ctrl-H erases, Ctrl-X kills the line,
// control characters echo as they are, and any key restarts output.
termios user_mode() {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw Failure("openpty");
    termios t;
    tcgetattr(slave, &t);
    close(slave);
    close(master);
    t.c_cc[VERASE] = 0x08;
    t.c_cc[VKILL] = 0x18;
    t.c_lflag &= ~(tcflag_t)ECHOCTL;
    t.c_iflag |= IXANY;
    return t;
}

Options on_terminal(const termios &user) {
    Options o;
    o.in = Stdin::pty;
    o.out = Sink::pty;
    o.terminal = user;
    return o;
}

Options on_terminal() {
    Options o;
    o.in = Stdin::pty;
    return o;
}

// Field by field, so that a difference names its field.
void expect_mode(const termios &got, const termios &want, const std::string &when) {
    EXPECT_EQ(got.c_iflag, want.c_iflag) << "c_iflag " << when;
    EXPECT_EQ(got.c_oflag, want.c_oflag) << "c_oflag " << when;
    EXPECT_EQ(got.c_cflag, want.c_cflag) << "c_cflag " << when;
    EXPECT_EQ(got.c_lflag, want.c_lflag) << "c_lflag " << when;
    EXPECT_EQ(got.c_line, want.c_line) << "c_line " << when;
    for (int i = 0; i < NCCS; i++) EXPECT_EQ(got.c_cc[i], want.c_cc[i]) << "c_cc[" << i << "] " << when;
    EXPECT_EQ(cfgetispeed(&got), cfgetispeed(&want)) << "input speed " << when;
    EXPECT_EQ(cfgetospeed(&got), cfgetospeed(&want)) << "output speed " << when;
}

// What a PC keyboard needs of the mode, and what must stay the user's.
void expect_keyboard_mode(const termios &got, const termios &user, const std::string &when) {
    EXPECT_EQ(got.c_lflag & (ICANON | ECHO), 0u) << "no line editing, no echo " << when;
    EXPECT_EQ(got.c_iflag & (ICRNL | INLCR | IGNCR), 0u) << "no CR or LF translation " << when;
    EXPECT_EQ(got.c_iflag & IXON, 0u) << "no output flow control " << when;
    EXPECT_EQ(got.c_cc[VQUIT], _POSIX_VDISABLE) << "no quit character " << when;
    EXPECT_EQ(got.c_cc[VSUSP], _POSIX_VDISABLE) << "no suspend character " << when;
    EXPECT_NE(got.c_lflag & ISIG, 0u) << "Ctrl-C stays a break " << when;
    EXPECT_EQ(got.c_cc[VINTR], user.c_cc[VINTR]) << when;
    EXPECT_EQ(got.c_oflag, user.c_oflag) << "output as the user had it " << when;
    EXPECT_EQ(got.c_cflag, user.c_cflag) << when;
}

// The user's mode but for the suspend character, which a console line read
// leaves off so that Ctrl-Z is typed into the line.
termios line_mode(termios user) {
    user.c_cc[VSUSP] = _POSIX_VDISABLE;
    return user;
}

// Waits until the server has put the terminal into its keyboard mode, which
// it does as it starts, so that what is typed next is typed in that mode.
void wait_for_key_mode(Process &p) { p.await_terminal(false); }

// A server on a terminal in the user's mode, once it has put the terminal
// into its keyboard mode; at the end the user's mode must be back, exactly.
struct keyboard_server {
    termios user;
    std::string name;
    Process p;
    termios keyboard;
    keyboard_server(const program &server, const termios &user_mode)
        : user(user_mode), name(server.name), p(server.path, on_terminal(user_mode)) {
        wait_for_key_mode(p);
        keyboard = p.terminal_attributes();
    }
    void end() {
        EXPECT_EQ(end_serving(p).code, 0);
        expect_mode(p.terminal_attributes(), user, name + " after the end");
    }
};

// Interrupt 21h with AH set; the AL it leaves.
int interrupt_21(Process &p, int ah) {
    std::string regs(40, '\0');
    regs[1] = (char)ah;
    p.link.send_command(32, 0x21, regs);
    EXPECT_EQ(p.link.recv_int32("the carry flag"), 0);
    std::string out = p.link.recv_record("the registers").data;
    EXPECT_EQ(p.link.recv_int32("the result"), 0);
    return out.size() == 40 ? (unsigned char)out[0] : -1;
}

}  // namespace

TEST(Keyboard, NoWaitWithNothingTyped) {
    Process p(HOXTER_PATH, on_terminal());
    expect_key(p, 29, 0, 99, "nothing typed");
    expect_key(p, 29, 0, 99, "still nothing");
    EXPECT_FALSE(p.terminal_modes().canonical) << "the keyboard mode stays on between reads";
    EXPECT_EQ(end_serving(p).code, 0);
}

// Keys typed while the server serves the link wait in the terminal.
TEST(Keyboard, KeysTypedEarlierWaitForReadKey) {
    Process p(HOXTER_PATH, on_terminal());
    wait_for_key_mode(p);
    p.type_ahead("A");
    expect_key(p, 29, 65, 0, "A typed earlier");
    expect_key(p, 29, 0, 99, "A has been taken");
    p.type_ahead("xy");
    expect_key(p, 38, 'x', 0, "first of two");
    expect_key(p, 29, 'y', 0, "second of two");
    expect_key(p, 29, 0, 99, "both taken");
    EXPECT_EQ(end_serving(p).code, 0);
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
    p.type_ahead("\x1b[19~");  // F8 typed ahead, before the read
    expect_key(p, 29, 0, 0, "F8 typed ahead");
    expect_key(p, 38, 66, 0, "F8 typed ahead");
    EXPECT_EQ(end_serving(p).code, 0);
}

TEST(Keyboard, EscapeAndSequencesNotInTheTable) {
    struct { std::string keys; std::string codes; const char *name; } cases[] = {
        {"\x1b", "\x1b", "Escape alone"},
        {"\x1b[1;9A", "\x1b[1;9A", "a modifier no key has: given as it came"},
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
    EXPECT_EQ(end_serving(p).code, 0);
}

TEST(Keyboard, BreakDuringTheKeyWaitEndsTheServer) {
    const termios user = user_mode();
    for (bool typed : {true, false}) {
        Process p(HOXTER_PATH, on_terminal(user));
        p.link.send_command(38);
        wait_for_key_mode(p);
        if (typed) p.type("\x03");  // Ctrl-C on the terminal
        else p.signal(SIGTERM);
        Exit e = p.wait();
        EXPECT_EQ(e.code, 42) << e.describe();
        EXPECT_EQ(e.err, "Server terminated: aborted by user\n");
        p.link.expect_eof("no reply to the interrupted read");
        expect_mode(p.terminal_attributes(), user, typed ? "after Ctrl-C" : "after SIGTERM");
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
    EXPECT_EQ(end_serving(p).code, 0);

    Options o;
    o.in = Stdin::null;
    Process q(HOXTER_PATH, o);
    expect_key(q, 29, 0, 99, "/dev/null");
    expect_key(q, 38, 0, 99, "/dev/null");
    EXPECT_EQ(end_serving(q).code, 0);
}

// Every key reaches the network as it was typed, also those a terminal would
// take for itself, and keys typed while the server waits for a command wait
// for it in order, without an echo; the server goes on after each.
TEST(Keyboard, EveryKeyArrivesAsTyped) {
    struct { std::string keys; std::vector<int> codes; const char *name; } cases[] = {
        {"\r", {13}, "Enter"},
        {"\n", {10}, "Ctrl-J"},
        {"\x13", {19}, "Ctrl-S"},
        {"\x11", {17}, "Ctrl-Q"},
        {"\x1a", {26}, "Ctrl-Z"},
        {"\x1c", {28}, "Ctrl-\\"},
        {"\x04", {4}, "Ctrl-D"},
        {"\x16", {22}, "Ctrl-V"},
        {"a b\x7f" "c\x15" "d", {'a', ' ', 'b', 8, 'c', 21, 'd'}, "a b Backspace c Ctrl-U d"},
        {"x\x08y\x18z", {'x', 8, 'y', 24, 'z'}, "the user's own erase and kill characters"},
    };
    const termios user = user_mode();
    for (const program *server : servers::both) {
        keyboard_server k(*server, user);
        Process &p = k.p;
        expect_keyboard_mode(k.keyboard, user, server->name);
        Reply out = open_output(p.link, 0);
        ASSERT_EQ(out.result, 0) << server->name;
        int n = 0;
        for (auto &c : cases) {
            std::string what = std::string(server->name) + ": " + c.name;
            p.type_ahead(c.keys);
            for (int code : c.codes) expect_key(p, 29, code, 0, what);
            expect_key(p, 29, 0, 99, what + ", all taken");
            // The terminal echoed nothing before this mark, and its output
            // is not stopped: what the network writes shows.
            std::string mark = std::string("[").append(std::to_string(++n)).append("]");
            EXPECT_EQ(write_block(p.link, out.value, mark), (Reply{(int32_t)mark.size(), 0})) << what;
            EXPECT_EQ(p.read_until(Stream::pty, mark), mark) << what;
        }
        expect_mode(p.terminal_attributes(), k.keyboard, std::string(server->name) + ", the same mode at the end");
        k.end();
    }
}

// Interrupt 21h function 0Bh says FF exactly when command 29 would give a key.
TEST(Keyboard, InputStatusAgreesWithReadKey) {
    for (const program *server : servers::both) {
        std::string name = server->name;
        Process p(server->path, on_terminal());
        wait_for_key_mode(p);
        EXPECT_EQ(interrupt_21(p, 0x0B), 0) << name << ": nothing typed";
        expect_key(p, 29, 0, 99, name + ": nothing typed");
        p.type_ahead("A");
        EXPECT_EQ(interrupt_21(p, 0x0B), 0xFF) << name << ": A typed";
        EXPECT_EQ(interrupt_21(p, 0x0B), 0xFF) << name << ": asking takes nothing";
        expect_key(p, 29, 'A', 0, name + ": A typed");
        EXPECT_EQ(interrupt_21(p, 0x0B), 0) << name << ": A taken";
        p.type_ahead("\x1bOP");  // F1
        EXPECT_EQ(interrupt_21(p, 0x0B), 0xFF) << name << ": F1 typed";
        expect_key(p, 29, 0, 0, name + ": F1, first code");
        EXPECT_EQ(interrupt_21(p, 0x0B), 0xFF) << name << ": F1's second code to come";
        expect_key(p, 29, 59, 0, name + ": F1, second code");
        EXPECT_EQ(interrupt_21(p, 0x0B), 0) << name << ": F1 taken";
        EXPECT_EQ(end_serving(p).code, 0);

        Process q(server->path);  // a pipe, then its end
        q.write_stdin("B");
        EXPECT_EQ(interrupt_21(q, 0x0B), 0xFF) << name << ": a byte in the pipe";
        expect_key(q, 29, 'B', 0, name + ": a byte in the pipe");
        q.close_stdin();
        EXPECT_EQ(interrupt_21(q, 0x0B), 0) << name << ": input ended";
        expect_key(q, 29, 0, 99, name + ": input ended");
        EXPECT_EQ(interrupt_21(q, 0x0B), 0) << name << ": input ended, asked again";
        EXPECT_EQ(end_serving(q).code, 0);

        Options o;
        o.in = Stdin::null;  // always readable, and always at its end
        Process r(server->path, o);
        EXPECT_EQ(interrupt_21(r, 0x0B), 0) << name << ": /dev/null";
        expect_key(r, 29, 0, 99, name + ": /dev/null");
        EXPECT_EQ(end_serving(r).code, 0);
    }
}

// A console line read gets the user's own mode, with its echo and line
// editing, for the read alone.
TEST(Keyboard, ConsoleLineReadEchoesAndEdits) {
    const termios user = user_mode();
    for (const program *server : servers::both) {
        keyboard_server k(*server, user);
        Process &p = k.p;
        const std::string &name = k.name;
        Reply in = open_input(p.link, 0);
        ASSERT_EQ(in.result, 0) << name;
        p.link.send_command(12, in.value, 100);
        p.await_terminal(true);
        expect_mode(p.terminal_attributes(), line_mode(user), name + " during the line read");
        p.type("abX\x08" "c\r");  // Ctrl-H is this user's erase character
        EXPECT_EQ(data_reply(p.link), (Data{"abc\n", 0})) << name;
        expect_mode(p.terminal_attributes(), k.keyboard, name + " after the line read");
        EXPECT_EQ(p.read_until(Stream::pty, "\r\n"), "abX\b \bc\r\n") << name << ": echoed and erased";
        p.link.send_command(12, in.value, 100);
        p.await_terminal(true);
        p.type("wrong\x18" "right\r");  // Ctrl-X kills the line
        EXPECT_EQ(data_reply(p.link), (Data{"right\n", 0})) << name;
        p.read_until(Stream::pty, "right\r\n");
        p.type_ahead("k");
        expect_key(p, 29, 'k', 0, name + ": a key after the line, in keyboard mode again");
        k.end();
    }
}

// Each server on a terminal in the user's mode, with its standard input
// open as a stream: `body(k, id)`.
template <class Body> void with_standard_input(Body body) {
    const termios user = user_mode();
    for (const program *server : servers::both) {
        keyboard_server k(*server, user);
        Reply in = open_input(k.p.link, 0);
        ASSERT_EQ(in.result, 0) << k.name;
        body(k, in.value);
        k.end();
    }
}

// Keys typed before a console line read come first in its line, in the
// order typed, whether the keyboard took one of them already or not; the
// line is typed on in the user's mode, with the early keys echoed first.
TEST(Keyboard, KeysTypedBeforeALineReadStartIt) {
    with_standard_input([](keyboard_server &k, int32_t in) {
        Process &p = k.p;
        p.type_ahead("ab");
        EXPECT_EQ(interrupt_21(p, 0x0B), 0xFF) << k.name << ": a typed";
        p.link.send_command(12, in, 100);
        p.await_terminal(true);
        p.type("c\r");
        EXPECT_EQ(data_reply(p.link), (Data{"abc\n", 0})) << k.name;
        EXPECT_EQ(p.read_until(Stream::pty, "\r\n"), "abc\r\n") << k.name << ": echoed in order";
        expect_key(p, 29, 0, 99, k.name + ": nothing left over");
    });
}

// A key the keyboard had already taken, and made a PC's key of (Backspace
// 8, Alt with a key), starts a console line read as the bytes typed, as the
// user's mode takes them: this user's erase is Ctrl-H, not Delete.
TEST(Keyboard, KeysMadePcKeysStartALineAsTyped) {
    with_standard_input([](keyboard_server &k, int32_t in) {
        Process &p = k.p;
        for (const char *typed : {"\x7f", "\x1bq"}) {
            p.type_ahead(typed);
            EXPECT_EQ(interrupt_21(p, 0x0B), 0xFF) << k.name << ": taken";
            p.type_ahead("z\r");
            EXPECT_EQ(read_block(p.link, in, 100), (Data{std::string(typed) + "z\n", 0})) << k.name;
        }
    });
}

// A line typed whole before the read is the line at once, edited as the
// user's mode edits; what follows it waits for the next read.
TEST(Keyboard, LineTypedBeforeTheReadIsTheLine) {
    with_standard_input([](keyboard_server &k, int32_t in) {
        Process &p = k.p;
        p.type_ahead("ab\rx");
        EXPECT_EQ(read_block(p.link, in, 100), (Data{"ab\n", 0})) << k.name << ": Enter ends it";
        EXPECT_EQ(p.read_until(Stream::pty, "\r\n"), "ab\r\n") << k.name << ": echoed";
        expect_key(p, 29, 'x', 0, k.name + ": the key after the line");
        p.type_ahead("abX\x08" "c\r" "wrong\x18" "right\r");
        EXPECT_EQ(read_block(p.link, in, 100), (Data{"abc\n", 0})) << k.name << ": erased";
        EXPECT_EQ(read_block(p.link, in, 100), (Data{"right\n", 0})) << k.name << ": killed";
        EXPECT_EQ(p.read_until(Stream::pty, "right\r\n"), "abc\r\nright\r\n") << k.name << ": what is left echoed";
        expect_mode(p.terminal_attributes(), k.keyboard, k.name + " after the lines");
    });
}

// A long line typed ahead is the line whole, however long; the keys after
// a line typed ahead stay keys, an arrow key among them.
TEST(Keyboard, WhatIsTypedAheadIsTakenAsTyped) {
    with_standard_input([](keyboard_server &k, int32_t in) {
        Process &p = k.p;
        std::string long_line(300, 'q');
        p.type_ahead(long_line + "\r");
        EXPECT_EQ(read_block(p.link, in, 512), (Data{long_line + "\n", 0})) << k.name << ": 301 bytes";
        p.type_ahead("L1\r\x1b[BZ");
        EXPECT_EQ(read_block(p.link, in, 100), (Data{"L1\n", 0})) << k.name;
        expect_key(p, 29, 0, 0, k.name + ": Down, its 0");
        expect_key(p, 29, 80, 0, k.name + ": Down, its scan code");
        expect_key(p, 29, 'Z', 0, k.name + ": the key after it");
    });
}

// A key read that gave the 0 of an extended key leaves its scan code for
// the next key read only: a console line read after it starts with what is
// typed next.
TEST(Keyboard, LineReadAfterTheFirstCodeOfAnExtendedKey) {
    with_standard_input([](keyboard_server &k, int32_t in) {
        Process &p = k.p;
        p.type_ahead("\x1b[B");
        expect_key(p, 29, 0, 0, k.name + ": Down, its 0");
        p.type_ahead("xy\r");
        EXPECT_EQ(read_block(p.link, in, 100), (Data{"xy\n", 0})) << k.name << ": no scan code first";
        expect_key(p, 29, 0, 99, k.name + ": nothing left over");
    });
}

// The end-of-file key, typed ahead of a line read or during it, as the
// terminal's own line discipline takes it: after characters it hands them
// on and the read goes on; at the start of what is left it is the end of
// data, which mirrel's line answers with 1 and hoxter's next read does, and
// which stays, as a terminal's end of file does for its stream.
TEST(Keyboard, EndOfFileKeyTypedAheadAsTheTerminalTakesIt) {
    struct {
        const char *name, *ahead, *during, *line;
        bool ended;
    } cases[] = {
        {"tail ^D ^D typed ahead", "tail\x04\x04", "", "tail", true},
        {"tail ^D ^D typed during the read", "", "tail\x04\x04", "tail", true},
        {"tail ^D typed ahead, the line typed on", "tail\x04", "x\r", "tailx\n", false},
        {"two pushes typed ahead", "ab\x04" "cd\x04\x04", "", "abcd", true},
        {"an erase after a push, typed ahead", "ab\x04\x08" "x\x04\x04", "", "abx", true},
        {"an erase after a push, typed during the read", "", "ab\x04\x08" "x\x04\x04", "abx", true},
        {"^D alone typed ahead", "\x04", "", "", true},
    };
    for (const auto &c : cases) {
        with_standard_input([&](keyboard_server &k, int32_t in) {
            Process &p = k.p;
            const std::string name = k.name + ", " + c.name;
            bool mirrel = k.name == "mirrel";
            if (*c.ahead != '\0') p.type_ahead(c.ahead);
            p.link.send_command(12, in, 100);
            if (*c.during != '\0') {
                p.await_terminal(true);
                p.type(c.during);
            }
            int32_t line_result = !c.ended ? 0 : *c.line == '\0' || mirrel ? 1 : 0;
            EXPECT_EQ(data_reply(p.link), (Data{c.line, line_result})) << name;
            if (c.ended) {
                EXPECT_EQ(read_block(p.link, in, 100), (Data{"", 1})) << name << ": the next read";
                EXPECT_EQ(stream_status(p.link, in), 1) << name;
            }
            expect_key(p, 29, 0, 99, name + ": nothing left over");
        });
    }
}

// Ctrl-Z, then Enter, at the start of a console line is the end of data, as
// DOS read its console: typed during the read or before it, the server goes
// on, and the next line is read as any.  Elsewhere in a line it is a
// character like any other.
TEST(Keyboard, CtrlZAndEnterAtALineReadIsTheEndOfData) {
    with_standard_input([](keyboard_server &k, int32_t in) {
        Process &p = k.p;
        p.link.send_command(12, in, 100);
        p.await_terminal(true);
        EXPECT_EQ(p.terminal_attributes().c_cc[VSUSP], _POSIX_VDISABLE) << k.name << ": no suspend character";
        p.type("\x1a\r");
        EXPECT_EQ(data_reply(p.link), (Data{"", 1})) << k.name << ": typed during the read";
        EXPECT_EQ(process_state(p.pid()) == 'T', false) << k.name << ": not stopped";
        EXPECT_EQ(stream_status(p.link, in), 1) << k.name;
        p.type_ahead("\x1a\r");
        EXPECT_EQ(read_block(p.link, in, 100), (Data{"", 1})) << k.name << ": typed ahead";
        p.type_ahead("ok\r");
        EXPECT_EQ(read_block(p.link, in, 100), (Data{"ok\n", 0})) << k.name << ": the next line";
        p.type_ahead("a\x1a\r");
        EXPECT_EQ(read_block(p.link, in, 100), (Data{"a\x1a\n", 0})) << k.name << ": not at the start";
        expect_mode(p.terminal_attributes(), k.keyboard, k.name + " after the lines");
    });
}

// A shell that puts its own mode back while the server is its foreground
// job, without stopping it (a job sent to the background and brought back
// gets no SIGCONT): the next key wait sets the keyboard mode again.
TEST(Keyboard, KeyboardModeAgainAfterTheShellChangedIt) {
    const termios user = user_mode();
    for (const program *server : servers::both) {
        keyboard_server k(*server, user);
        Process &p = k.p;
        p.set_terminal_attributes(user);
        expect_key(p, 29, 0, 99, k.name + ": nothing typed yet");
        expect_mode(p.terminal_attributes(), k.keyboard, k.name + " after the change");
        p.type_ahead("a");
        expect_key(p, 29, 'a', 0, k.name + ": a key after the change");
        if (std::string(k.name) == "hoxter") {  // waiting for a key, the mode is looked at as it waits
            p.set_terminal_attributes(user);
            p.link.send_command(38);
            p.await_terminal(false);
            p.type("b");
            key_reply r{};
            r.chr = p.link.recv_int32("the key");
            r.result = p.link.recv_int32("the result");
            EXPECT_EQ(r.chr, 'b') << k.name;
            EXPECT_EQ(r.result, 0) << k.name;
        }
        k.end();
    }
}

// The terminal of standard input opened by name is read as standard input
// is: a line in the user's mode, then the keyboard mode again.
TEST(Keyboard, TerminalOpenedByNameReadsLines) {
    const termios user = user_mode();
    for (const program *server : servers::both) {
        for (const char *device : {"/dev/tty", "/dev/stdin"}) {
            keyboard_server k(*server, user);
            Process &p = k.p;
            const std::string name = k.name + ", " + device;
            Reply in = open_file(p.link, device, text, input, old_file);
            ASSERT_EQ(in.result, 0) << name;
            p.link.send_command(12, in.value, 100);
            p.await_terminal(true);
            p.type("abc\x08" "d\r");
            EXPECT_EQ(data_reply(p.link), (Data{"abd\n", 0})) << name;
            expect_mode(p.terminal_attributes(), k.keyboard, name + " after the line read");
            EXPECT_EQ(p.read_until(Stream::pty, "\r\n"), "abc\b \bd\r\n") << name << ": echoed and erased";
            k.end();
        }
    }
}

// A command run by code 26 gets the terminal as the user had it, and the
// keyboard mode comes back when it ends.
TEST(Keyboard, CommandGetsTheUsersMode) {
    const termios user = user_mode();
    for (const program *server : servers::both) {
        keyboard_server k(*server, user);
        Process &p = k.p;
        const std::string &name = k.name;
        p.link.send_command(26, std::string("echo ready; read line; echo \"got $line\""));
        p.read_until(Stream::pty, "ready\r\n");
        expect_mode(p.terminal_attributes(), user, name + " while the command runs");
        p.type("hello\r");
        EXPECT_EQ(p.link.recv_int32("the result"), 0) << name;
        expect_mode(p.terminal_attributes(), k.keyboard, name + " after the command");
        EXPECT_EQ(p.read_until(Stream::pty, "got hello\r\n"), "hello\r\ngot hello\r\n")
            << name << ": the command's line was echoed";
        p.type_ahead("q");
        expect_key(p, 29, 'q', 0, name + ": a key after the command");
        k.end();
    }
}

// Every way out puts back the mode the user had, exactly.
TEST(Keyboard, EveryWayOutPutsTheUsersModeBack) {
    enum way { command_24, illegal_code, ctrl_c, ctrl_c_in_line, sigterm, sighup, closed_link, error_line };
    struct { way how; int status; const char *name; } cases[] = {
        {command_24, 0, "the termination command"},
        {illegal_code, 1, "an illegal command code"},
        {ctrl_c, 42, "Ctrl-C while waiting for a command"},
        {ctrl_c_in_line, 42, "Ctrl-C during a line read"},
        {sigterm, 42, "SIGTERM"},
        {sighup, 42, "SIGHUP"},
        {closed_link, 42, "a closed link"},
        {error_line, 42, "the raised error line"},
    };
    const termios user = user_mode();
    for (const program *server : servers::both) {
        for (auto &c : cases) {
            std::string what = std::string(server->name) + ", " + c.name;
            Options o = on_terminal(user);
            o.control = true;
            o.args = {"-:e"};
            Process p(server->path, o);
            wait_for_key_mode(p);
            switch (c.how) {
            case command_24:
                p.link.send_command(24);
                EXPECT_EQ(p.link.recv_int32(), 0) << what;
                break;
            case illegal_code: p.link.send_command(9); break;
            case ctrl_c: p.type("\x03"); break;
            case ctrl_c_in_line: {
                Reply in = open_input(p.link, 0);
                EXPECT_EQ(in.result, 0) << what;
                p.link.send_command(12, in.value, 100);
                p.await_terminal(true);
                p.type("\x03");
                break;
            }
            case sigterm: p.signal(SIGTERM); break;
            case sighup: p.signal(SIGHUP); break;
            case closed_link: p.close_link(); break;
            case error_line: p.send_control("error 1"); break;
            }
            Exit e = p.wait();
            EXPECT_EQ(e.code, c.status) << what << ": " << e.describe() << " " << e.err;
            expect_mode(p.terminal_attributes(), user, "after " + what);
        }
    }
}

namespace {

void await_state(int pid, bool stopped, const std::string &what) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((process_state(pid) == 'T') != stopped) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what << ": never " << (stopped ? "stopped" : "continued");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

// Stopped and continued, the server finds the terminal in whatever mode its
// shell left it, and sets the keyboard mode again.
TEST(Keyboard, KeyboardModeAgainAfterAStop) {
    const termios user = user_mode();
    for (const program *server : servers::both) {
        keyboard_server k(*server, user);
        Process &p = k.p;
        p.signal(SIGSTOP);
        await_state(p.pid(), true, k.name);
        p.set_terminal_attributes(user);  // as the shell does when its job stops
        p.signal(SIGCONT);
        p.await_terminal(false);
        expect_mode(p.terminal_attributes(), k.keyboard, k.name + " after the stop");
        p.type_ahead("\r");
        expect_key(p, 29, 13, 0, k.name + ": Enter after the stop");
        p.type_ahead("x\r");
        expect_key(p, 29, 'x', 0, k.name + ": a key after the stop");
        expect_key(p, 29, 13, 0, k.name + ": Enter again");
        k.end();
    }
}

// The one child of `shell`, once it has one.
int job_of(Process &shell) {
    std::string children = "/proc/" + std::to_string(shell.pid()) + "/task/" + std::to_string(shell.pid()) + "/children";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::ifstream f(children);
        int pid = 0;
        if (f >> pid) return pid;
        if (std::chrono::steady_clock::now() > deadline) throw Failure("the job shell started no job");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Asked to stop, the server gives the user's mode back first, and takes
// the keyboard mode again when its shell brings it back to the foreground.
TEST(Keyboard, UsersModeWhileStopped) {
    const termios user = user_mode();
    for (const program *server : servers::both) {
        const std::string name = server->name;
        Options o = on_terminal(user);
        o.args = {server->path};
        Process shell(JOB_SHELL_PATH, o);
        wait_for_key_mode(shell);
        const termios keyboard = shell.terminal_attributes();
        int server_pid = job_of(shell);
        kill(server_pid, SIGTSTP);
        await_state(server_pid, true, name);
        expect_mode(shell.terminal_attributes(), user, name + " while stopped");
        shell.signal(SIGUSR1);  // fg
        await_state(server_pid, false, name);
        shell.await_terminal(false);
        expect_mode(shell.terminal_attributes(), keyboard, name + " back in the foreground");
        shell.type_ahead("\r");
        expect_key(shell, 29, 13, 0, name + ": Enter back in the foreground");
        EXPECT_EQ(end_serving(shell).code, 0);
        expect_mode(shell.terminal_attributes(), user, name + " after the end");
    }
}

namespace {

// Waits until the server sleeps in a poll, as its system-call state in /proc
// shows: between commands it waits in the link's read, so a poll after a key
// request is the wait for the key.
void await_key_wait(int pid) {
    std::string wanted = std::to_string(SYS_ppoll) + " ";
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    auto deadline = std::chrono::steady_clock::now() + default_timeout();
    while (read_file(path).rfind(wanted, 0) != 0) {
        if (std::chrono::steady_clock::now() > deadline) throw Failure("the server never waited for a key");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

// A terminal that hangs up while a key is awaited (a window closed under a
// server that is not its session's, or was started with SIGHUP ignored): no
// key can come any more, the wait answers 99 and serving goes on.
TEST(Keyboard, TerminalThatHangsUpDuringTheKeyWait) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Options o;
    o.args = {"-c", "exec \"$0\" <\"$1\"", HOXTER_PATH, ttyname(slave)};
    Process p("/bin/sh", o);  // the shell is no session leader: the terminal is not its own
    close(slave);
    p.link.send_command(38);
    await_key_wait(p.pid());
    close(master);
    EXPECT_EQ(p.link.recv_int32("the key"), 0);
    EXPECT_EQ(p.link.recv_int32("the result"), 99);
    expect_key(p, 29, 0, 99, "after the hang-up");
    expect_key(p, 38, 0, 99, "after the hang-up, waiting");
    EXPECT_EQ(end_serving(p).code, 0);
}

// A network that closes the link while the server waits for a key (command
// 38, interrupt 16h's 00h) ends the run there, as between commands, with the
// user's mode given back: no key has to be typed first.
TEST(Keyboard, ClosedLinkDuringTheKeyWaitEndsTheServer) {
    const termios user = user_mode();
    for (const program *server : servers::both) {
        Process p(server->path, on_terminal(user));
        wait_for_key_mode(p);
        if (server->hoxter) p.link.send_command(38);
        else p.link.send_command(32, 0x16, std::string(40, '\0'));  // AH 00h: wait for a key
        await_key_wait(p.pid());
        p.close_link();
        Exit e = p.wait();
        EXPECT_EQ(e.code, 42) << server->name << ": " << e.describe();
        EXPECT_NE(e.err.find("Server terminated: error in pryssor system"), std::string::npos) << server->name << ": " << e.err;
        expect_mode(p.terminal_attributes(), user, std::string("after ") + server->name + "'s closed link");
    }
}

// A key's sequence whose bytes come apart (a slow line, a remote terminal)
// is still the one key while each byte follows the one before within the
// server's moment: here 30 ms apart.  A case whose bytes the test itself
// was held up between, long enough to pass that moment, is typed again.
TEST(Keyboard, SequenceWhoseBytesComeApartIsOneKey) {
    struct { std::string keys; int32_t scan; const char *name; } cases[] = {
        {"\x1b[A", 72, "Up"}, {"\x1bOP", 59, "F1 (xterm)"}, {"\x1b[15~", 63, "F5"},
    };
    const auto gap = std::chrono::milliseconds(30), most = std::chrono::milliseconds(70);
    Process p(HOXTER_PATH, on_terminal());
    for (auto &c : cases)
        for (int attempt = 0;; attempt++) {
            ASSERT_LT(attempt, 5) << c.name << ": the test was held up each time";
            p.link.send_command(38);
            wait_for_key_mode(p);
            bool kept = true;
            auto typed = std::chrono::steady_clock::now();
            for (size_t i = 0; i < c.keys.size(); i++) {
                if (i > 0) std::this_thread::sleep_for(gap);
                kept = kept && (i == 0 || std::chrono::steady_clock::now() - typed < most);
                p.type(c.keys.substr(i, 1));
                typed = std::chrono::steady_clock::now();
            }
            key_reply first = {p.link.recv_int32("the key"), p.link.recv_int32("the result")};
            if (!kept) {
                while (read_key(p, 29).result == 0) {
                }
                continue;
            }
            EXPECT_EQ(first.chr, 0) << c.name;
            EXPECT_EQ(first.result, 0) << c.name;
            expect_key(p, 29, c.scan, 0, c.name);
            expect_key(p, 29, 0, 99, std::string("nothing left after ") + c.name);
            break;
        }
    EXPECT_EQ(end_serving(p).code, 0);
}
