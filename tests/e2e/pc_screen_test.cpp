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
#include <csignal>
#include <iconv.h>
#include <string>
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
