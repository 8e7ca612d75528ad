// The console's interrupts on the simulated PC (command 32), on a real
// pseudo-terminal for the keys: a table of requests, each with the keys typed
// before it and the registers, carry flag and output it must give.  Every key
// is typed whole before the request that reads it, so nothing depends on
// timing.
#include "both_servers.h"
#include "interrupt_requests.h"
#include "netside.h"

#include <gtest/gtest.h>
#include <ctime>
#include <string>

using namespace netside;
using namespace interrupts;
using servers::end_serving;
using servers::program;

namespace {

Options keys_on_terminal() {
    Options o;
    o.in = Stdin::pty;
    o.env = {{"LC_ALL", "C.UTF-8"}};
    return o;
}

void poke(Process &p, uint32_t address, const std::string &bytes) {
    p.link.send_command(31, (int64_t)address, bytes);
    EXPECT_EQ(p.link.recv_int32("bytes written"), (int32_t)bytes.size());
    EXPECT_EQ(p.link.recv_int32("result"), 0);
}

std::string peek(Process &p, uint32_t address, int n) {
    p.link.send_command(30, (int64_t)address, n);
    std::string data = p.link.recv_record("the bytes").data;
    EXPECT_EQ(p.link.recv_int32("result"), 0);
    return data;
}

struct request {
    const char *what;
    const char *typed;  // before the call
    int intrpt_no;
    registers in;
    int32_t flag;
    uint16_t ax;  // after; the other registers must be as they went in
};

const uint16_t B = 0x1111, C = 0x2222, D = 0x3333, S = 0x2000;  // where no case needs others

const request requests[] = {
    {"11h: the equipment word", "", 0x11, {0x1234, B, C, D}, 0, 0x0221},
    {"12h: 640 KiB", "", 0x12, {0x0000, B, C, D}, 0, 640},
    {"16h 01h, nothing typed", "", 0x16, {0x0100, B, C, D}, 1, 0},
    {"16h 01h, a typed", "a", 0x16, {0x0100, B, C, D}, 0, 0x1E61},
    {"16h 01h again: a stays", "", 0x16, {0x0100, B, C, D}, 0, 0x1E61},
    {"16h 00h takes a", "", 0x16, {0x0000, B, C, D}, 0, 0x1E61},
    {"16h 01h after it", "", 0x16, {0x0100, B, C, D}, 1, 0},
    {"16h 00h, F1", "\x1bOP", 0x16, {0x0000, B, C, D}, 0, 0x3B00},
    {"16h 00h, Shift-Tab", "\x1b[Z", 0x16, {0x0000, B, C, D}, 0, 0x0F00},
    {"16h 00h, Enter", "\r", 0x16, {0x0000, B, C, D}, 0, 0x1C0D},
    {"16h 00h, Backspace", "\x7f", 0x16, {0x0000, B, C, D}, 0, 0x0E08},
    {"16h 00h, A", "A", 0x16, {0x0000, B, C, D}, 0, 0x1E41},
    {"16h 00h, e acute", "\xc3\xa9", 0x16, {0x0000, B, C, D}, 0, 0x0082},
    {"16h 10h, Ctrl-Right", "\x1b[1;5C", 0x16, {0x1000, B, C, D}, 0, 0x7400},
    {"16h 02h: no shift key held", "", 0x16, {0x02FF, B, C, D}, 0, 0x0200},
    {"21h 01h, x echoed", "x", 0x21, {0x0100, B, C, D}, 0, 0x0178},
    {"21h 07h, y not echoed", "y", 0x21, {0x0700, B, C, D}, 0, 0x0779},
    {"21h 08h, F10's 0", "\x1b[21~", 0x21, {0x0800, B, C, D}, 0, 0x0800},
    {"21h 08h, F10's scan code", "", 0x21, {0x0800, B, C, D}, 0, 0x0844},
    {"21h 06h FFh, nothing typed", "", 0x21, {0x0600, B, C, 0x00FF}, 1, 0x0600},
    {"21h 06h FFh, q typed", "q", 0x21, {0x0600, B, C, 0x00FF}, 0, 0x0671},
    {"21h 06h, Z written", "", 0x21, {0x0600, B, C, 0x005A}, 0, 0x065A},
    {"21h 0Ch 06h drops what was typed", "zz", 0x21, {0x0C06, B, C, 0x00FF}, 1, 0x0C00},
    {"21h 0Bh after the drop", "", 0x21, {0x0B00, B, C, D}, 0, 0x0B00},
    {"21h 40h to handle 1", "", 0x21, {0x4000, 1, 5, 0x0000, 0, 0, 0, S}, 0, 5},
    {"21h 40h to handle 2", "", 0x21, {0x4000, 2, 3, 0x0005, 0, 0, 0, S}, 0, 3},
    {"21h 40h to handle 7: not the console's", "", 0x21, {0x4000, 7, 3, 0, 0, 0, 0, S}, 1, 6},
    {"21h 0Ah, the line edited", "ab\x7f" "c\r", 0x21, {0x0A00, B, C, 0x0100, 0, 0, 0, S}, 0, 0x0A00},
    {"21h 0Ah, a line longer than its room", "abcd\r", 0x21, {0x0A00, B, C, 0x0200, 0, 0, 0, S}, 0, 0x0A00},
};

}  // namespace

TEST(PcConsoleInterrupts, TableOfRequestsOnBothServers) {
    for (const program *server : servers::both) {
        Process p(server->path, keys_on_terminal());
        p.await_terminal(false);
        bool memory = server->hoxter;  // mirrel has no memory commands: its cases with none
        if (memory) {
            poke(p, 0x20000000, "hello");
            poke(p, 0x20000005, "err");
            poke(p, 0x20000100, std::string("\x0a", 1));  // room for 9 characters and the CR
            poke(p, 0x20000200, std::string("\x03", 1));  // for 2 and the CR
        }
        for (const request &c : requests) {
            if (!memory && c.in[DS] == S) continue;
            std::string what = std::string(server->name) + ": " + c.what;
            registers in = c.in;
            if (*c.typed != '\0') p.type_ahead(c.typed);
            answer a = call_interrupt(p, c.intrpt_no, in);
            registers out = a.after();
            EXPECT_EQ(a.flag, c.flag) << what;
            EXPECT_EQ(out[AX], c.ax) << what;
            registers rest = out;
            rest[AX] = in[AX];
            EXPECT_EQ(rest, in) << what << ": the other registers";
        }
        if (memory) {
            EXPECT_EQ(hex(peek(p, 0x20000100, 5)), "0A 02 61 63 0D") << "the line, its length, its CR";
            EXPECT_EQ(hex(peek(p, 0x20000200, 5)), "03 02 61 62 0D") << "two characters kept";
        }
        Exit e = end_serving(p);
        EXPECT_EQ(e.code, 0) << server->name;
        EXPECT_EQ(e.out, memory ? "xZhello" "ab\b \bc\r" "ab\x07\x07\r" : "xZ") << server->name << ": echoes and writes, in order";
        EXPECT_EQ(e.err, memory ? "err" : "") << server->name;
    }
}
