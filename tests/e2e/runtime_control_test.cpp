// Commands that control and inspect the server itself: the exit status (25),
// the numbers of -:o and -:s (34) and the version, date and boot mode (40).
#include "both_servers.h"
#include "netside.h"

#include <gtest/gtest.h>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

using namespace netside;

namespace {

// Reading the reply before returning means the server has taken the value by then, so a caller can
// send a signal or broken bytes next without racing it.
void set_result(Process &p, int64_t value) {
    p.link.send_command(25, value);
    EXPECT_EQ(hex(p.link.recv(8)), "04 00 00 00 00 00 00 00") << "set_result answers 0";
}

}  // namespace

// Two cuts apply in turn: the server reads 16 bits of the value, and the process status keeps 8
// bits of that. 65543 becomes 7 at the first cut; 300 is 0x12C, passes the first and becomes 0x2C,
// 44, at the second.
TEST(RunTimeControl, ExitStatusIsTheLastValueSet) {
    struct { std::vector<int64_t> values; int status; } cases[] = {
        {{3}, 3},
        {{5, 9}, 9},          // the last value wins
        {{65536 + 7}, 7},     // only the low 16 bits are read
        {{-1}, 255},          // the process keeps the low 8 bits of -1
        {{300}, 300 & 0xFF},
    };
    for (auto &c : cases) {
        Process p(HOXTER_PATH);
        for (int64_t v : c.values) set_result(p, v);
        p.link.send_command(0);  // serving goes on after set_result
        EXPECT_EQ(p.link.recv_int32(), 0);
        p.link.send_command(24);
        EXPECT_EQ(p.link.recv_int32(), 0);
        Exit e = p.wait();
        EXPECT_TRUE(e.exited);
        EXPECT_EQ(e.code, c.status) << c.values.back();
        EXPECT_EQ(e.err, "");
    }
}

// The 7 set beforehand must win over the status 1 that these errors give otherwise. "Last command
// = 25" names the earlier set_result in the second case, but in the third the one still waiting
// for its value.
TEST(RunTimeControl, ExitStatusKeptAfterAProtocolError) {
    struct { std::string after; std::string message; } cases[] = {
        {enc_int32(9), "Server terminated: illegal filer command received\n"},
        {enc_empty_record(),
         "Last command = 25\nServer terminated: bad protocol when expecting INT32\n"},
        // set_result whose value arrives as a record: no reply, the value stays
        {enc_int32(25) + enc_record("AB"),
         "Last command = 25\nServer terminated: bad protocol when expecting INT32\n"},
    };
    for (auto &c : cases) {
        Process p(HOXTER_PATH);
        set_result(p, 7);
        p.link.send(c.after);
        Exit e = p.wait();
        EXPECT_EQ(e.code, 7) << e.err;
        EXPECT_EQ(servers::without_received(e.err), c.message);
        p.link.expect_eof("no reply after the protocol error");
    }
}

// A network that broke the protocol failed, and a script or a supervisor
// must see it: status 1 when it set no result of its own; a result it set,
// even 0, is the status, as after the termination command.
TEST(RunTimeControl, ExitStatusOfEachEndOfServing) {
    // The third entry breaks off inside a command: after code 13 and an INT32 of 0, a record is
    // due, but another INT32 arrives.
    struct { const char *name; std::string bytes; bool broken; } ends[] = {
        {"an unknown code", enc_int32(9), true},
        {"a wrong tag for the code", enc_empty_record(), true},
        {"a wrong tag for a record", enc_int32(13) + enc_int32(0) + enc_int32(5), true},
        {"the termination command", enc_int32(24), false},
    };
    // The optional separates "no result set" from "0 set". The two rows differ after a broken
    // protocol, where the first gives 1 and the second 0.
    struct { std::optional<int> set; int broken_status, ended_status; } results[] = {
        {std::nullopt, 1, 0},
        {0, 0, 0},
        {7, 7, 7},
    };
    for (const servers::program *prog : servers::both)
        for (auto &end : ends)
            for (auto &r : results) {
                std::string context = std::string(prog->name) + ", " + end.name + ", result " +
                                      (r.set ? std::to_string(*r.set) : "none");
                Process p(prog->path);
                if (r.set) set_result(p, *r.set);
                p.link.send(end.bytes);
                // Only the termination command is answered, so a reply is read for that ending
                // alone; the broken ones must leave nothing on the link, as the final check shows.
                if (!end.broken) {
                    EXPECT_EQ(p.link.recv_int32("the termination command's reply"), 0) << context;
                }
                Exit e = p.wait();
                EXPECT_TRUE(e.exited) << context << ": " << e.describe();
                EXPECT_EQ(e.code, end.broken ? r.broken_status : r.ended_status) << context << ": " << e.err;
                EXPECT_EQ(e.err.find("Server terminated: ") != std::string::npos, end.broken)
                    << context << ": the message, and only after a broken protocol: " << e.err;
                p.link.expect_eof("nothing more after the end");
            }
}

// Unlike a protocol error, which leaves a set result as the status, a break replaces it: 7 is set
// and 42 comes out.
TEST(RunTimeControl, BreakExitsWith42WhateverWasSet) {
    Process p(HOXTER_PATH);
    set_result(p, 7);
    p.signal(SIGINT);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(e.err, "Server terminated: aborted by user\n");
}

// A number after # is read as hexadecimal, so #10 is 16. The third start also shows that capital
// letters and /: in place of -: are accepted, and the first that both numbers are 0 when not
// given.
TEST(RunTimeControl, RunTimeDataGivesTheCommandLineNumbers) {
    struct { std::vector<std::string> args; int32_t option_flag, board_size; } starts[] = {
        {{}, 0, 0},
        {{"-:o", "7", "-:s", "#10"}, 7, 16},
        {{"-:O", "100000", "/:s", "-2"}, 100000, -2},  // all 32 bits travel
        {{"-:o", "#7fffffff", "-:s", "-2147483648"}, 0x7fffffff, INT32_MIN},
    };
    for (auto &s : starts) {
        Options o;
        o.args = s.args;
        Process p(HOXTER_PATH, o);
        // Each question is answered by two INT32s, the value and then a result. An option other
        // than 0 or 1 gives -1 and 107, and the questions after it are still answered by the same
        // process.
        struct { int64_t option; int32_t value, result; } asks[] = {
            {0, s.option_flag, 0}, {1, s.board_size, 0}, {2, -1, 107},
            {-1, -1, 107},         {65536, s.option_flag, 0},  // the low 16 bits: option 0
        };
        for (auto &a : asks) {
            p.link.send_command(34, a.option);
            EXPECT_EQ(p.link.recv_int32(), a.value) << "option " << a.option;
            EXPECT_EQ(p.link.recv_int32(), a.result) << "option " << a.option;
        }
        p.link.send_command(24);
        EXPECT_EQ(p.link.recv_int32(), 0);
        EXPECT_EQ(p.wait().code, 0);
    }
}

TEST(RunTimeControl, ServerVersionGivesNumberDateAndBootMode) {
    TempDir dir;
    const std::string boot = "boot bytes";
    write_file(dir.file("net.btl"), boot);
    struct { std::vector<std::string> args; int32_t state; } cases[] = {
        {{}, 0},
        {{"-:b", "net.btl"}, 1},
        {{"-:n", "-:b", "net.btl"}, 2},
        {{"-:x", "-:b", "net.btl"}, 3},
    };
    for (auto &c : cases) {
        Options o;
        o.args = c.args;
        o.cwd = dir.path();
        o.control = true;
        Process p(HOXTER_PATH, o);
        // The memory reads of -:x are served before the boot file is awaited; 16384 bytes for 4096
        // peeks is four bytes for each.
        if (c.state == 3) p.link.serve_peeks(4096, std::string(16384, '\0'));
        if (c.state != 0) {
            // The boot file travels over the same link as the replies, so it has to be taken off
            // first, or the 32 bytes read below would start with it.
            EXPECT_EQ(p.link.recv(boot.size(), "boot file"), boot);
        }
        // The reply is four INT32s of 8 bytes: version, date, boot mode and a closing 0. In the
        // date, hexadecimal 13, 05, 13 and 58 are 19, 5, 19 and 88, and the low byte 58 travels
        // first.
        p.link.send_command(40);
        // 261 is 1.5; 319099736 is the bytes 13 05 13 58: 19 May 1988
        EXPECT_EQ(hex(p.link.recv(32)),
                  "04 00 00 00 05 01 00 00 04 00 00 00 58 13 05 13 "
                  "04 00 00 00 0" + std::to_string(c.state) + " 00 00 00 04 00 00 00 00 00 00 00")
            << "boot mode " << c.state;
        p.link.send_command(24);
        EXPECT_EQ(p.link.recv_int32(), 0);
        EXPECT_EQ(p.wait().code, 0);
    }
}
