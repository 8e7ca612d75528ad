// The PC's text screen at B800:0000 drawn on a real pseudo-terminal: what the
// server wrote to the terminal is fed to a terminal emulator library
// (libvterm), and every cell it shows, character and colours, is compared
// with what the PC's screen memory holds; the user's screen must come back
// at every way out.  The code page 437 characters come from the system's
// iconv tables.
#include "both_servers.h"
#include "interrupt_requests.h"
#include "netside.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <iconv.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vterm.h>

using namespace netside;
using namespace interrupts;
using servers::end_serving;

namespace {

// The character of code page 437 byte `c` (32 to 255, 127 aside), by iconv.
uint32_t cp437_char(uint8_t c) {
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    if (cd == (iconv_t)-1) throw Failure("iconv has no CP437");
    char in[1] = {(char)c};
    unsigned char out[4] = {};
    char *ip = in, *op = (char *)out;
    size_t il = 1, ol = 4;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == (size_t)-1) throw Failure("iconv cannot convert byte " + std::to_string(c));
    return out[0] | out[1] << 8 | out[2] << 16 | (uint32_t)out[3] << 24;
}

// A terminal emulator of 80 x 25 cells with an alternate screen, fed bytes.
struct emulator {
    VTerm *vt;
    VTermScreen *screen;
    emulator() : vt(vterm_new(25, 80)) {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~emulator() { vterm_free(vt); }
    void feed(const std::string &bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen, VTermPos{row, column}, &c);
        return c;
    }
    std::string row_text(int row) const {
        std::string s;
        for (int c = 0; c < 80; c++) {
            uint32_t ch = cell(row, c).chars[0];
            s += ch == 0 ? ' ' : ch < 128 ? (char)ch : '?';
        }
        return s;
    }
    VTermPos cursor() const {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        return p;
    }
};

// The PC's colour as the terminal's colour index: PC 1 (blue) is ANSI 4, ...
int ansi_of(int pc) {
    static const int ansi[] = {0, 4, 2, 6, 1, 5, 3, 7};
    return ansi[pc & 7] + (pc & 8);
}

void poke(Process &p, uint32_t address, const std::string &bytes) {
    p.link.send_command(31, (int64_t)address, bytes);
    EXPECT_EQ(p.link.recv_int32("bytes written"), (int32_t)bytes.size());
    EXPECT_EQ(p.link.recv_int32("result"), 0);
}

std::string screen_memory(Process &p) {
    std::string all;
    for (int at = 0; at < 4000; at += 500) {
        p.link.send_command(30, (int64_t)(0xB8000000 + at), 500);
        all += p.link.recv_record("the screen's bytes").data;
        EXPECT_EQ(p.link.recv_int32("result"), 0);
    }
    return all;
}

// What the terminal got, up to the last time the alternate screen was left:
// the PC's screen as last drawn.
std::string drawn_part(const std::string &shown) { return shown.substr(0, shown.rfind("\x1b[?1049l")); }

// Every cell the emulator shows against the screen's memory.
void expect_cells(const emulator &e, const std::string &memory) {
    ASSERT_EQ(memory.size(), 4000u);
    int wrong = 0;
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80 && wrong < 10; c++) {
            uint8_t ch = (uint8_t)memory[2 * (r * 80 + c)], colours = (uint8_t)memory[2 * (r * 80 + c) + 1];
            VTermScreenCell cell = e.cell(r, c);
            uint32_t want = ch == 0 ? ' ' : ch >= 32 && ch != 127 ? cp437_char(ch) : 0;
            std::string where = "row " + std::to_string(r) + ", column " + std::to_string(c);
            bool ok = true;
            if (want != 0) ok = ok && cell.chars[0] == want;
            // The control bytes' glyphs are no character set's: each must at
            // least be drawn as a symbol, never blank nor a control itself.
            if (want == 0) ok = ok && cell.chars[0] >= 0xA0 && cell.chars[0] != 0xFFFD;
            ok = ok && VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx == ansi_of(colours & 15);
            ok = ok && VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == ansi_of(colours >> 4 & 7);
            ok = ok && (cell.attrs.blink != 0) == ((colours & 0x80) != 0);
            EXPECT_TRUE(ok) << where << ": byte " << (int)ch << " colours " << (int)colours << ", shown U+"
                            << std::hex << cell.chars[0] << std::dec << " fg " << (int)cell.fg.indexed.idx
                            << " bg " << (int)cell.bg.indexed.idx;
            if (!ok) wrong++;
        }
}

Options on_terminal() {
    Options o;
    o.in = Stdin::pty;
    o.out = Sink::pty;
    o.env = {{"LC_ALL", "C.UTF-8"}};
    return o;
}

answer bios(Process &p, registers r) { return call_interrupt(p, 0x10, r); }

// Everything a program does to the screen through command 31 and through
// interrupt 10h, on a screen of every byte and colour.
void draw_test_screen(Process &p) {
    std::string all;
    for (int b = 0; b < 256; b++) all += std::string{(char)b, (char)(b ^ 0x5A)};
    poke(p, 0xB8000000 + 160 * 3, all.substr(0, 500));  // rows 3 to 6: every byte, many colours
    poke(p, 0xB8000000 + 160 * 3 + 500, all.substr(500));
    poke(p, 0xB8000000 + 160 * 12 + 20, "\xc9\x1e\xcd\x1e\xcd\x1e\xbb\x1e");  // a box's top
    bios(p, {0x0200, 0, 0, 0x0A05});                       // cursor to row 10, column 5
    bios(p, {0x0941, 0x004E, 3});                          // AAA, yellow on red
    bios(p, {0x0E6F}), bios(p, {0x0E6B});                  // "ok" at the cursor
    bios(p, {0x0200, 0, 0, 0x1800});                       // the last row
    bios(p, {0x0E7A}), bios(p, {0x0E0D}), bios(p, {0x0E0A});  // z, CR, LF: the screen scrolls up
    bios(p, {0x0601, 0x2F00, 0x1400, 0x174F});             // rows 20 to 23 up a line, white on green
    bios(p, {0x0702, 0x4700, 0x0028, 0x003F});             // row 0, columns 40 to 63, down 2: blanked in red
    poke(p, 0xB8000000, std::string("H\x1fi\x1f", 4));  // "Hi" in white on blue at the top left
}

}  // namespace

TEST(PcScreen, WhatIsWrittenIsWhatTheTerminalShows) {
    Process p(HOXTER_PATH, on_terminal());
    p.await_terminal(false);
    draw_test_screen(p);
    // Reads answer what the screen holds.
    answer mode = bios(p, {0x0F00, 0x1234});
    EXPECT_EQ(mode.after()[AX], 0x5003) << "80 columns, mode 3";
    EXPECT_EQ(high(mode.after()[BX]), 0) << "page 0";
    bios(p, {0x0200, 0, 0, 0x0905});
    EXPECT_EQ(bios(p, {0x0800}).after()[AX], 0x4E6F) << "o over A, in A's colours, a row up after the scroll";
    answer cursor = bios(p, {0x0300});
    EXPECT_EQ(cursor.after()[DX], 0x0905);
    EXPECT_EQ(cursor.flag, 0);
    std::string memory = screen_memory(p);
    EXPECT_EQ(hex(memory.substr(160 * 11 + 20, 8)), "C9 1E CD 1E CD 1E BB 1E") << "the box moved up with the scroll";
    EXPECT_EQ(memory.substr(160 * 9 + 10, 10), "o\x4e" "k\x4e" "A\x4e" " \x07" " \x07") << "AAA in colour, ok over it: 09h leaves the cursor";
    EXPECT_EQ(memory.substr(0, 4), "H\x1f" "i\x1f") << "the top row's first cells, which the scroll down left";
    EXPECT_EQ(memory.substr(80, 4), " G G") << "column 40, blanked by the scroll down";
    Exit e = end_serving(p);
    EXPECT_EQ(e.code, 0);
    std::string shown = p.output(Stream::pty);
    size_t leave = shown.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos) << "the alternate screen was left";
    ASSERT_NE(shown.find("\x1b[?1049h"), std::string::npos) << "drawn on the alternate screen";
    emulator t;
    t.feed(shown.substr(0, leave));
    expect_cells(t, memory);
    t.feed(shown.substr(leave));
    EXPECT_EQ(t.row_text(0).substr(0, 2), "  ") << "the user's screen is back";
}

namespace {

std::string utf8_of(const std::string &cp437) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == (iconv_t)-1) throw Failure("iconv has no CP437");
    std::string out(cp437.size() * 4, '\0');
    char *ip = const_cast<char *>(cp437.data()), *op = out.data();
    size_t il = cp437.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == (size_t)-1) throw Failure("iconv cannot convert");
    out.resize(out.size() - ol);
    return out;
}

std::string upper_half() {
    std::string s;
    for (int b = 128; b < 256; b++) s += (char)b;
    return s;
}

}  // namespace

// Console output to a UTF-8 terminal shows the bytes 128 to 255 as their
// code page 437 characters, on both servers and both standard streams, and
// through DOS's own output; bytes below 128 pass as they are (an ANSI
// sequence among them).  Not on a terminal, or with PRYSSOR_CODEPAGE=raw,
// every byte goes as it is.
TEST(PcCodePage, ConsoleOutputInCodePage437) {
    const std::string bytes = upper_half() + "\x1b[1mbold\x1b[0m\t|";
    const std::string shown = utf8_of(upper_half()) + "\x1b[1mbold\x1b[0m\t|";
    for (const servers::program *server : servers::both) {
        for (int stream_no : {0, 1}) {
            Options o = on_terminal();
            o.err = Sink::pty;
            Process p(server->path, o);
            streams::Reply out = streams::open_output(p.link, stream_no);
            ASSERT_EQ(out.result, 0);
            EXPECT_EQ(streams::write_block(p.link, out.value, bytes), (streams::Reply{(int32_t)bytes.size(), 0}));
            EXPECT_EQ(p.read_until(Stream::pty, "|"), shown) << server->name << ", stream " << stream_no;
            EXPECT_EQ(end_serving(p).code, 0);
        }
        Options raw = on_terminal();
        raw.env.push_back({"PRYSSOR_CODEPAGE", "raw"});
        Process r(server->path, raw);
        streams::Reply out = streams::open_output(r.link, 0);
        EXPECT_EQ(streams::write_block(r.link, out.value, bytes), (streams::Reply{(int32_t)bytes.size(), 0}));
        EXPECT_EQ(r.read_until(Stream::pty, "|"), bytes) << server->name << ": raw";
        EXPECT_EQ(end_serving(r).code, 0);

        Options piped;
        piped.env = {{"LC_ALL", "C.UTF-8"}};
        Process q(server->path, piped);
        out = streams::open_output(q.link, 0);
        EXPECT_EQ(streams::write_block(q.link, out.value, bytes), (streams::Reply{(int32_t)bytes.size(), 0}));
        EXPECT_EQ(end_serving(q).out, bytes) << server->name << ": a pipe gets the bytes";
    }
    Process p(HOXTER_PATH, on_terminal());  // DOS's output, 21h 09h
    poke(p, 0x20000000, "\x82t\x82$");
    call_interrupt(p, 0x21, {0x0900, 0, 0, 0, 0, 0, 0, 0x2000});
    EXPECT_EQ(p.read_until(Stream::pty, "t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(end_serving(p).code, 0);
}

// Once a command, only the cells that changed are drawn; console output
// after the screen is drawn goes into it at the cursor, as the teletype.
TEST(PcScreen, OnlyChangedCellsAndConsoleOutputIntoTheScreen) {
    Process p(HOXTER_PATH, on_terminal());
    p.await_terminal(false);
    poke(p, 0xB8000000 + 2 * (24 * 80 + 79), "\x03\x1f");  // a heart in the last cell, drawn last
    std::string first = p.read_until(Stream::pty, "\xe2\x99\xa5");
    EXPECT_NE(first.find("\x1b[?1049h"), std::string::npos);
    EXPECT_GT(first.size(), 2000u) << "the first drawing is of every cell";
    poke(p, 0xB8000000 + 2 * 162, "\x02\x1f");  // a face at row 2, column 2
    std::string second = p.read_until(Stream::pty, "\xe2\x98\xbb");
    EXPECT_LT(second.size(), 40u) << "one cell: " << hex(second);
    EXPECT_NE(second.find("\x1b[3;3H"), std::string::npos) << hex(second);
    bios(p, {0x0200, 0, 0, 0x0500});  // the cursor to row 5
    streams::Reply out = streams::open_output(p.link, 0);
    EXPECT_EQ(streams::write_block(p.link, out.value, "one\ntwo\xcd"), (streams::Reply{8, 0}));
    std::string memory = screen_memory(p);
    EXPECT_EQ(memory.substr(160 * 5, 6), "o\x07n\x07" "e\x07");
    EXPECT_EQ(memory.substr(160 * 6, 8), "t\x07w\x07o\x07\xcd\x07") << "a new line, at its start";
    EXPECT_EQ(bios(p, {0x0300}).after()[DX], 0x0604) << "the cursor after it";
    EXPECT_EQ(end_serving(p).code, 0);
    std::string shown = p.output(Stream::pty);
    emulator t;
    t.feed(drawn_part(shown));
    expect_cells(t, memory);
}

// Output that is not a terminal: the screen is kept, and read back, but
// never drawn; nothing but the teletype's characters reaches the output.
TEST(PcScreen, KeptButNotDrawnWhenOutputIsNoTerminal) {
    Process p(HOXTER_PATH);
    poke(p, 0xB8000000, "X\x4f");
    bios(p, {0x0200, 0, 0, 0x0102});
    bios(p, {0x0E41});
    std::string memory = screen_memory(p);
    EXPECT_EQ(memory.substr(0, 2), "X\x4f");
    EXPECT_EQ(memory.substr(160 + 4, 2), "A\x07");
    Exit e = end_serving(p);
    EXPECT_EQ(e.out, "A");
}

// The user's screen comes back at every way out: the end, a break, a closed
// link; the way out's message is seen on it.
TEST(PcScreen, UsersScreenBackAtEveryWayOut) {
    enum way { command_24, ctrl_c, sigterm, closed_link };
    struct { way how; int status; const char *message; } cases[] = {
        {command_24, 0, ""},
        {ctrl_c, 42, "Server terminated: aborted by user"},
        {sigterm, 42, "Server terminated: aborted by user"},
        {closed_link, 42, "Server terminated: error in pryssor system"},
    };
    for (auto &c : cases) {
        Options o = on_terminal();
        o.err = Sink::pty;
        Process p(HOXTER_PATH, o);
        p.await_terminal(false);
        poke(p, 0xB8000000, "W\x1f");
        p.read_until(Stream::pty, "W");
        switch (c.how) {
        case command_24:
            p.link.send_command(24);
            EXPECT_EQ(p.link.recv_int32(), 0);
            break;
        case ctrl_c: p.type("\x03"); break;
        case sigterm: p.signal(SIGTERM); break;
        case closed_link: p.close_link(); break;
        }
        SCOPED_TRACE(c.message);
        Exit e = p.wait();
        EXPECT_EQ(e.code, c.status) << c.message;
        std::string shown = p.output(Stream::pty);
        size_t leave = shown.rfind("\x1b[?1049l");
        ASSERT_NE(leave, std::string::npos) << c.message;
        EXPECT_GT(leave, shown.rfind("\x1b[?1049h")) << c.message;
        emulator t;
        t.feed(shown);
        EXPECT_NE(t.row_text(0)[0], 'W') << c.message << ": the user's screen";
        std::string seen;
        for (int r = 0; r < 25; r++) seen += t.row_text(r);
        EXPECT_NE(seen.find(c.message), std::string::npos) << c.message << ": seen after the screen went";
        VTermScreenCell cell = t.cell(t.cursor().row, t.cursor().col);
        EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) << c.message << ": the colours put back";
    }
}

// A terminal that takes nothing more (nobody reads it) while the screen is
// drawn: a break still ends the run at once, though leaving the alternate
// screen cannot go, and the message goes to the standard error.
TEST(PcScreen, ABreakWhileTheTerminalTakesNothing) {
    for (const servers::program *prog : servers::both)
        for (int sig : {SIGTERM, SIGINT}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            int master, slave;
            winsize size = {25, 80, 0, 0};
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
            Options o;
            o.in = Stdin::null;
            o.out = Sink::given;
            o.out_fd = slave;
            o.env = {{"LC_ALL", "C.UTF-8"}};
            Process p(prog->path, o);
            close(slave);
            bios(p, {0x0600, 0x1E00, 0, 0x184F});  // the screen drawn, blanked in yellow on blue
            streams::Reply out = streams::open_output(p.link, 0);
            ASSERT_EQ(out.result, 0) << context;
            // Each block scrolls the whole screen with new letters: far more
            // to draw than the terminal holds.  The replies are not read.
            for (int k = 0; k < 60; k++) {
                std::string lines;
                for (int i = 0; i < 25; i++) lines += std::string(18, (char)('a' + (k + i) % 26)) + "\n";
                p.link.send_command(13, out.value, lines);
            }
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!process_writing_to(p.pid(), 1) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(process_writing_to(p.pid(), 1)) << context << ": never seen waiting on the terminal";
            p.set_timeout(Millis{5000});
            p.signal(sig);
            Exit e = p.wait();
            EXPECT_TRUE(e.exited) << context << ": " << e.describe();
            EXPECT_EQ(e.code, 42) << context;
            EXPECT_NE(e.err.find("Server "), std::string::npos) << context << ": " << e.err;
            close(master);
        }
}

// The example script draws its box and reads keys typed on the server's
// terminal, the network's side run apart as its comments say.
TEST(PcScreen, ExampleScriptDrawsABoxAndReadsKeys) {
    TempDir dir;
    std::string socket_path = dir.file("pc-screen");
    Options o = on_terminal();
    o.link = false;
    o.env.push_back({"PRYSSOR_LINK", "unix-listen:" + socket_path});
    Process server(HOXTER_PATH, o);
    for (int i = 0; !file_exists(socket_path); i++) {
        ASSERT_LT(i, 10000) << "the server never listened";
        usleep(1000);
    }
    Options n;
    n.link = false;
    n.args = {"--link", "unix:" + socket_path, "-s", EXAMPLES_DIR "/screen.script"};
    Process net(PRYSSOR_NET_PATH, n);
    server.read_until(Stream::pty, "keys");
    server.type("a");
    server.type("\x1bOP");  // F1: two codes, two reads
    server.read_until(Stream::pty, "more");
    server.type("q");
    Exit ne = net.wait();
    EXPECT_EQ(ne.code, 0) << ne.err;
    for (const char *reply : {"chr=97", "chr=0", "chr=59", "chr=113"})
        EXPECT_NE(ne.out.find(reply), std::string::npos) << reply << " in " << ne.out;
    EXPECT_EQ(server.wait().code, 0);
    std::string shown = server.output(Stream::pty);
    emulator t;
    t.feed(drawn_part(shown));
    EXPECT_EQ(t.cell(8, 28).chars[0], 0x2554u) << "the box's corner";
    EXPECT_EQ(t.cell(8, 29).chars[0], 0x2550u) << "its double line";
    EXPECT_EQ(t.cell(10, 28).chars[0], 0x2551u) << "its side";
    EXPECT_EQ(t.row_text(10).substr(32, 16), "Press three keys");
    EXPECT_EQ(t.row_text(12).substr(32, 16), "Thanks! One more");
    EXPECT_EQ(t.cell(0, 0).bg.indexed.idx, 4) << "the screen blanked in blue";
}

// A terminal smaller than the screen shows what fits, and the server says so
// once, on the user's screen after its own has gone.
TEST(PcScreen, SmallerTerminalShowsWhatFits) {
    Options o = on_terminal();
    o.terminal_rows = 20;
    o.terminal_columns = 60;
    Process p(HOXTER_PATH, o);
    p.await_terminal(false);
    std::string row;
    for (int c = 0; c < 80; c++) row += std::string{(char)('A' + c % 26), (char)(0x10 + c % 7)};
    for (int r : {0, 19, 20, 24}) poke(p, 0xB8000000 + 160 * r, row);
    bios(p, {0x0200, 0, 0, 0x1840});  // the cursor at row 24, column 64: off the terminal
    Exit e = end_serving(p);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.err, "hoxter: the terminal (60 x 20) is smaller than the PC's 80 x 25 screen: only what fitted was shown\n");
    std::string shown = p.output(Stream::pty);
    VTerm *vt = vterm_new(20, 60);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    std::string drawn = shown.substr(0, shown.rfind("\x1b[?1049l"));
    vterm_input_write(vt, drawn.data(), drawn.size());
    for (int r : {0, 19})
        for (int c = 0; c < 60; c++) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            EXPECT_EQ(cell.chars[0], (uint32_t)('A' + c % 26)) << r << ", " << c;
            EXPECT_EQ(cell.fg.indexed.idx, ansi_of(0x10 + c % 7) & 15) << r << ", " << c;
        }
    vterm_free(vt);
}

namespace {

// The one child of `shell`, once it has one.
int job_of(Process &shell) {
    std::string children = "/proc/" + std::to_string(shell.pid()) + "/task/" + std::to_string(shell.pid()) + "/children";
    for (int i = 0;; i++) {
        std::string text = file_exists(children) ? read_file(children) : "";
        if (!text.empty()) return std::stoi(text);
        if (i > 10000) throw Failure("the job shell started no job");
        usleep(1000);
    }
}

void await_stopped(int pid, bool stopped) {
    for (int i = 0; (process_state(pid) == 'T') != stopped; i++) {
        if (i > 10000) throw Failure(stopped ? "never stopped" : "never continued");
        usleep(1000);
    }
}

}  // namespace

// Stopped, the server gives the user's screen to the shell; brought back,
// it takes the alternate screen again and draws all of it anew.
TEST(PcScreen, UsersScreenWhileStopped) {
    Options o = on_terminal();
    o.args = {HOXTER_PATH};
    Process shell(JOB_SHELL_PATH, o);
    shell.await_terminal(false);
    int server = job_of(shell);
    poke(shell, 0xB8000000, "S\x1f");
    shell.read_until(Stream::pty, "S");
    kill(server, SIGTSTP);
    await_stopped(server, true);
    EXPECT_NE(shell.read_until(Stream::pty, "\x1b[?1049l").size(), 0u) << "the user's screen while stopped";
    shell.signal(SIGUSR1);  // fg
    await_stopped(server, false);
    shell.read_until(Stream::pty, "\x1b[?1049h");
    poke(shell, 0xB8000000 + 2 * (24 * 80 + 79), "T\x1f");  // drawn last
    std::string again = shell.read_until(Stream::pty, "T");
    EXPECT_GT(again.size(), 2000u) << "drawn whole again";
    std::string memory = screen_memory(shell);
    EXPECT_EQ(end_serving(shell).code, 0);
    std::string shown = shell.output(Stream::pty);
    emulator t;
    t.feed(drawn_part(shown));
    expect_cells(t, memory);
}

// A command (26) runs on the user's screen; the PC's comes back after it,
// drawn whole.
TEST(PcScreen, CommandRunsOnTheUsersScreen) {
    Process p(HOXTER_PATH, on_terminal());
    p.await_terminal(false);
    poke(p, 0xB8000000, "C\x1f");
    p.read_until(Stream::pty, "C");
    p.link.send_command(26, std::string("echo from-the-shell"));
    EXPECT_EQ(p.link.recv_int32("the result"), 0);
    std::string during = p.read_until(Stream::pty, "from-the-shell");
    EXPECT_NE(during.find("\x1b[?1049l"), std::string::npos) << "left before the command";
    std::string memory = screen_memory(p);
    EXPECT_EQ(end_serving(p).code, 0);
    std::string shown = p.output(Stream::pty);
    size_t back = shown.find("\x1b[?1049h", shown.find("from-the-shell"));
    ASSERT_NE(back, std::string::npos) << "the PC's screen again after it";
    emulator t;
    t.feed(drawn_part(shown));
    expect_cells(t, memory);
    t.feed(shown.substr(shown.rfind("\x1b[?1049l")));
    std::string seen;
    for (int r = 0; r < 25; r++) seen += t.row_text(r);
    EXPECT_NE(seen.find("from-the-shell"), std::string::npos) << "the command's output on the user's screen";
}

// mirrel draws the screen its interrupt 10h writes, and gives the user's
// back before its messages too.
TEST(PcScreen, MirrelDrawsThroughInterrupt10h) {
    Options o = on_terminal();
    o.err = Sink::pty;
    Process p(MIRREL_PATH, o);
    p.await_terminal(false);
    bios(p, {0x0200, 0, 0, 0x0304});
    bios(p, {0x09DB, 0x002E, 5});  // five full blocks, yellow on green, at row 3, column 4
    p.read_until(Stream::pty, "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88");
    p.link.send_command(9);  // no command of mirrel's
    Exit e = p.wait();
    EXPECT_EQ(e.code, 1);
    std::string shown = p.output(Stream::pty);
    emulator t;
    t.feed(drawn_part(shown));
    for (int c = 4; c < 9; c++) {
        EXPECT_EQ(t.cell(3, c).chars[0], 0x2588u) << c;
        EXPECT_EQ(t.cell(3, c).fg.indexed.idx, ansi_of(0xE)) << c;
        EXPECT_EQ(t.cell(3, c).bg.indexed.idx, ansi_of(0x2)) << c;
    }
    t.feed(shown.substr(drawn_part(shown).size()));
    std::string seen;
    for (int r = 0; r < 25; r++) seen += t.row_text(r);
    EXPECT_NE(seen.find("Server terminated: illegal filer command received"), std::string::npos) << seen;
}
