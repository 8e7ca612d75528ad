// hoxter as the network meets it: start-up, the protocol loop and every way out.
#include "netside.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <csignal>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

using namespace netside;

namespace {

// Fills in the arguments and leaves the other settings at their defaults; a test that needs the
// control channel or an environment entry adds it to the returned object before starting the
// process.
Options with_args(std::vector<std::string> args) {
    Options o;
    o.args = std::move(args);
    return o;
}

}  // namespace

// The first and last replies are compared as raw bytes, so the layout itself is pinned: tag word 4
// in little-endian order, then a 32-bit value of 0.
TEST(Protocol, Code0AnswersAndGoesOnCode24Ends) {
    Process p(HOXTER_PATH);
    p.link.send_command(0);
    EXPECT_EQ(hex(p.link.recv(8)), "04 00 00 00 00 00 00 00");
    p.link.send_command(0);
    EXPECT_EQ(p.link.recv_int32(), 0);
    p.link.send_command(24);
    EXPECT_EQ(hex(p.link.recv(8)), "04 00 00 00 00 00 00 00");
    Exit e = p.wait();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(e.out, "");
    // The process has already exited here, so a stray byte sent after the last reply would still
    // be waiting in front of the end of the link.
    p.link.expect_eof();
}

// A code is cut to its low half before it is looked up. 65560 is 0x10018, whose low half 0x0018 is
// 24, so the second command is answered and then ends the server like a plain 24.
TEST(Protocol, CodesAreNarrowedTo16Bits) {
    Process p(HOXTER_PATH);
    p.link.send_command(65536);  // code 0
    EXPECT_EQ(p.link.recv_int32(), 0);
    p.link.send_command(65560);  // code 24
    EXPECT_EQ(p.link.recv_int32(), 0);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.err, "");
}

// A fresh process is needed for each code, since the first unassigned one ends the server.
TEST(Protocol, UnassignedCodesEndWithoutReply) {
    for (int64_t code : {9, 10, 15, 22, 41, 60, 62, 1000, -1, 65536 + 62}) {
        Process p(HOXTER_PATH);
        // A good exchange first shows that the server was serving, so the exit that follows
        // belongs to the code under test and not to start-up.
        p.link.send_command(0);
        EXPECT_EQ(p.link.recv_int32(), 0);
        p.link.send_command(code);
        Exit e = p.wait();
        // Repeats the server's narrowing to choose the expected wording. -1 is unchanged by it and
        // gets the short form; 65598 is 0x1003E, becomes 62, and gets the long form that names
        // both numbers.
        int16_t taken = (int16_t)code;
        std::string what = code == taken ? "the INT32 " + std::to_string(code) + ", which is no command's code"
                                         : "the INT32 " + std::to_string(code) + ", whose low 16 bits (" +
                                               std::to_string(taken) + ") are no command's code";
        EXPECT_EQ(e.err, "Server terminated: illegal filer command received\nhoxter: received " +
                             hex(enc_int32(code)) + ": " + what + "\n")
            << code;
        EXPECT_EQ(e.code, 1) << code;
        p.link.expect_eof();
    }
}

// The tag is judged by the low half of its word. 0x00040000 carries its 4 in the high half, so its
// low half is 0 and it is refused, although a long follows it as in a real INT32.
TEST(Protocol, WrongTagWhereTheCodeIsExpected) {
    // The line after the messages shows the tag word whole and what came after it.
    struct { std::string bytes; int previous_commands; std::string received; } cases[] = {
        {enc_empty_record(), 0, "08 00 00 00: the tag word 0x00000008"},  // the first code already wrong: "Last command = -1"
        {enc_empty_record(), 2, "08 00 00 00: the tag word 0x00000008"},
        {enc_record("AB"), 1, "0C 00 00 00, then 02 00 00 00 41 42: the tag word 0x0000000C"},
        {enc_tag(0x00040000) + enc_long(7), 0, "00 00 04 00, then 07 00 00 00: the tag word 0x00040000"},
    };
    for (auto &c : cases) {
        Process p(HOXTER_PATH);
        for (int i = 0; i < c.previous_commands; i++) {
            p.link.send_command(0);
            EXPECT_EQ(p.link.recv_int32(), 0);
        }
        p.link.send(c.bytes);
        Exit e = p.wait();
        // The earlier commands all have code 0, so how many there were does not matter: two of
        // them still give "0", and -1 stands for no command received yet.
        std::string last = c.previous_commands ? "0" : "-1";
        EXPECT_EQ(e.err, "Last command = " + last + "\nServer terminated: bad protocol when expecting INT32\nhoxter: received " +
                             c.received + ", where an INT32 (tag 4) was expected\n");
        EXPECT_EQ(e.code, 1);
        p.link.expect_eof();
    }
}

// The counterpart of the 0x00040000 case above: the high half of the word is 1 here and is
// ignored, and the zero value that follows is then served as code 0.
TEST(Protocol, TagIsTheLowHalfOfItsWord) {
    Process p(HOXTER_PATH);
    p.link.send(unhex("04 00 01 00 00 00 00 00"));  // tag word 0x10004 is tag 4
    EXPECT_EQ(p.link.recv_int32(), 0);
    p.link.send_command(24);
    EXPECT_EQ(p.link.recv_int32(), 0);
    EXPECT_EQ(p.wait().code, 0);
}

// The first three cases end the line with an option whose value is missing; the last passes two
// arguments of 300 characters, 600 together. Status 2 keeps these apart from protocol errors (1)
// and from breaks and link errors (42).
TEST(WaysOut, BadCommandLineTouchesNothing) {
    struct { std::vector<std::string> args; std::string err; } cases[] = {
        {{"-:b"}, "Missing boot file name parameter\n"},
        {{"alpha", "-:a"}, "Missing load address parameter\n"},
        {{"-:l"}, "Missing link address parameter\n"},
        {{std::string(300, 'x'), std::string(300, 'y')}, "Command line too long\n"},
    };
    for (auto &c : cases) {
        Options o = with_args(c.args);
        // The control channel is opened so that anything the server did to the root processor
        // would show up as a line; the check below wants none before the end.
        o.control = true;
        // Even a link setting that could not be opened is never looked at.
        o.env.push_back({"PRYSSOR_LINK", "fd:3"});
        Process p(HOXTER_PATH, o);
        Exit e = p.wait();
        EXPECT_EQ(e.err, c.err + "Server terminated: bad command line\n");
        EXPECT_EQ(e.code, 2) << "a bad command line is a failed run";
        EXPECT_EQ(e.out, "");
        EXPECT_TRUE(p.control_lines_until_eof().empty()) << "the root processor is untouched";
        p.link.expect_eof();
    }
}

TEST(WaysOut, InterruptWhileWaitingForACommand) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Process p(HOXTER_PATH);
        p.link.send_command(0);
        EXPECT_EQ(p.link.recv_int32(), 0);  // serving: now waiting for the next code
        p.signal(sig);
        Exit e = p.wait();
        // Status 42 has to come from an ordinary exit. A server that left the signal at its
        // default action would be killed by it and have no exit status.
        EXPECT_TRUE(e.exited) << sig;
        EXPECT_EQ(e.code, 42) << sig;
        EXPECT_EQ(e.err, "Server terminated: aborted by user\n") << sig;
        EXPECT_EQ(e.out, "");
    }
}

// Four of the item's eight bytes are sent. The signal may arrive before or after the server has
// read them, and the expected result is the same either way.
TEST(WaysOut, InterruptInTheMiddleOfARequest) {
    Process p(HOXTER_PATH);
    p.link.send_command(0);
    EXPECT_EQ(p.link.recv_int32(), 0);
    p.link.send(enc_tag(4));  // half an INT32: the server waits inside the item
    p.signal(SIGINT);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(e.err, "Server terminated: aborted by user\n");
}

TEST(WaysOut, ClosedLinkEndsThroughTheLinkErrorPath) {
    for (bool mid_request : {false, true}) {
        Process p(HOXTER_PATH);
        p.link.send_command(0);
        EXPECT_EQ(p.link.recv_int32(), 0);
        // Two of the tag word's four bytes go out, so the link ends inside a word; the messages
        // and the status must not differ from a close between commands.
        if (mid_request) p.link.send(enc_tag(4).substr(0, 2));
        p.close_link();
        Exit e = p.wait();
        EXPECT_TRUE(e.exited);
        EXPECT_EQ(e.code, 42);
        // Told as what it is, then as the way out it takes.
        EXPECT_EQ(e.err, "hoxter: the network closed the link (PRYSSOR_LINK=fd:3)\n"
                         "Server terminated: error in pryssor system\n");
    }
}

TEST(WaysOut, ErrorLineWithAndWithoutTheTest) {
    {
        Options o = with_args({"-:e"});
        o.control = true;
        Process p(HOXTER_PATH, o);
        // This exchange comes before the line is raised, so the error has to be noticed while the
        // server waits for its second code.
        p.link.send_command(0);
        EXPECT_EQ(p.link.recv_int32(), 0);
        p.send_control("error 1");  // seen by the wait for the next code
        Exit e = p.wait();
        EXPECT_EQ(e.code, 42);
        EXPECT_EQ(e.err, "Server terminated: error in pryssor system\n");
    }
    {
        // What counts is the state of the line when it is looked at, not that it was once raised:
        // the same option as above now gives two answered commands and status 0.
        Options o = with_args({"-:e"});
        o.control = true;
        Process p(HOXTER_PATH, o);
        p.send_control("error 1");
        p.send_control("error 0");  // raised and cleared before anyone looked
        p.link.send_command(0);
        EXPECT_EQ(p.link.recv_int32(), 0);
        p.link.send_command(24);
        EXPECT_EQ(p.link.recv_int32(), 0);
        EXPECT_EQ(p.wait().code, 0);
    }
    {
        // No arguments are given, so -:e is absent. The line stays raised for the whole run, and
        // both commands are still answered.
        Options o;
        o.control = true;
        Process p(HOXTER_PATH, o);
        p.send_control("error 1");  // nobody watches the line without -:e
        p.link.send_command(0);
        EXPECT_EQ(p.link.recv_int32(), 0);
        p.link.send_command(24);
        EXPECT_EQ(p.link.recv_int32(), 0);
        Exit e = p.wait();
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.err, "");
    }
}

// The wait for a command grows while the link is quiet.  After a long quiet
// spell a command is still answered, and a break, a closed link and the
// error line still end the server; both forms of the wait are met: a link
// socket alone, and with the control channel beside it.
TEST(WaysOut, EachWayStillWorksAfterALongQuietWait) {
    // There are seven cases and not eight, because the error line is raised through the control
    // channel and so cannot be tried without it.
    enum way { command, interrupt, closed_link, error_line };
    struct {
        way w;
        bool control;
    } cases[] = {{command, false}, {command, true},     {interrupt, false},  {interrupt, true},
                 {closed_link, false}, {closed_link, true}, {error_line, true}};
    // All servers are started first and then share one quiet spell of 400 ms; waiting for them one
    // by one would take seven times as long. Holding them by pointer lets the vector grow without
    // moving a running Process.
    std::vector<std::unique_ptr<Process>> servers;
    for (auto &c : cases) {
        Options o = with_args(c.w == error_line ? std::vector<std::string>{"-:e"} : std::vector<std::string>{});
        o.control = c.control;
        servers.push_back(std::make_unique<Process>(HOXTER_PATH, o));
        servers.back()->link.send_command(0);
        EXPECT_EQ(servers.back()->link.recv_int32(), 0);
    }
    usleep(400 * 1000);  // long enough for the waits to have grown to their longest
    for (size_t i = 0; i < servers.size(); i++) {
        Process &p = *servers[i];
        switch (cases[i].w) {
        case command:
            p.link.send_command(0);
            EXPECT_EQ(p.link.recv_int32(), 0) << i;
            p.link.send_command(24);
            EXPECT_EQ(p.link.recv_int32(), 0) << i;
            EXPECT_EQ(p.wait().code, 0) << i;
            // This goes on to the next server and skips the shared check for status 42 below,
            // which the other three ways reach by leaving the switch with break.
            continue;
        case interrupt: p.signal(SIGINT); break;
        case closed_link: p.close_link(); break;
        case error_line: p.send_control("error 1"); break;
        }
        Exit e = p.wait();
        EXPECT_EQ(e.code, 42) << i;
        EXPECT_EQ(e.err, cases[i].w == interrupt     ? "Server terminated: aborted by user\n"
                         : cases[i].w == closed_link ? "hoxter: the network closed the link (PRYSSOR_LINK=fd:3)\n"
                                                       "Server terminated: error in pryssor system\n"
                                                     : "Server terminated: error in pryssor system\n")
            << i;
    }
}

TEST(WaysOut, VersionLineOfDashI) {
    Process p(HOXTER_PATH, with_args({"-:i"}));
    p.link.send_command(24);
    EXPECT_EQ(p.link.recv_int32(), 0);
    Exit e = p.wait();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The newline count then allows exactly one more line, whose text is not checked.
    EXPECT_EQ(e.err.rfind("Hoxter (IBM) V1.5.2 (19th May 1988)\n", 0), 0u);
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 2);
    EXPECT_EQ(e.code, 0);
}

TEST(LinkSettings, BadSettingsNameTheSettingAndExit1) {
    struct { const char *name, *value; } cases[] = {
        {"PRYSSOR_LINK", "fd:"},         {"PRYSSOR_LINK", "fd:abc"},
        {"PRYSSOR_LINK", "fd:77"},       {"PRYSSOR_LINK", "carrier-pigeon:1"},
        {"PRYSSOR_LINK", "tcp:nohostport"}, {"PRYSSOR_LINK", "unix:/nonexistent/dir/sock"},
        {"PRYSSOR_LINK", "dev:/nonexistent/device"}, {"PRYSSOR_LINK_CONTROL", "fd:88"},
    };
    for (auto &c : cases) {
        Options o;
        o.env.push_back({c.name, c.value});
        Process p(HOXTER_PATH, o);
        Exit e = p.wait();
        EXPECT_EQ(e.code, 1) << c.value;
        // Name and value must appear joined by "=" in the message, and the newline count below
        // keeps that message to a single line.
        EXPECT_NE(e.err.find(std::string(c.name) + "=" + c.value), std::string::npos) << e.err;
        EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
    }
}

// The probe asks for 0x12 ports from 0x150, that is 0x150 to 0x161, and a return of 0 means they
// were granted. The test is then skipped, since the refusal it checks would not happen.
TEST(LinkSettings, PortsRefusedWithOneClearLine) {
#if defined(__x86_64__) || defined(__i386__)
    // Where this machine would grant the ports, the server would really use them.
    if (ioperm(0x150, 0x12, 1) == 0) GTEST_SKIP() << "this machine grants port access";
#endif
    Options o;
    o.link = false;
    // With no link and no value for the setting, the server is left with the ports. The message is
    // searched for the name alone, as there is no value to quote.
    o.env.push_back({"PRYSSOR_LINK", std::nullopt});
    Process p(HOXTER_PATH, o);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.err.find("PRYSSOR_LINK"), std::string::npos);
}
