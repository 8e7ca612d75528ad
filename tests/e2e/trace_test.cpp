// The protocol trace of both servers: PRYSSOR_TRACE names a file that gets
// a line for the start of each run, for the reset, the capture and the boot,
// for each command and for the way out, and nothing of it reaches the
// standard streams.
#include "both_servers.h"
#include "netside.h"
#include "trace_lines.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace netside;
using servers::end_serving;

namespace {

// One traced run: its directory, its process and what the first line of its trace must say. The
// directory is held by pointer so that the whole can be moved, and it is declared before the
// process so that it is removed after the process is gone.
struct traced {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    std::string trace;
    std::unique_ptr<Process> p;
    // The command line as the trace should show it. start() joins the words with single blanks and
    // adds no quotes, so a test with a blank inside a word sets this again before it calls
    // events().
    std::string command_line;
    std::string link = "fd:3, control fd:4";  // as the first line shows them

    // The lines of the run after its first, which is checked here.
    std::vector<std::string> events() const {
        std::vector<std::string> all = trace_events(read_file(trace));
        if (all.empty()) {
            // Returning here keeps all[0] below from being read out of an empty vector.
            ADD_FAILURE() << "an empty trace";
            return all;
        }
        // The trace names the program without its directories. If the path has no slash, rfind
        // gives npos, and npos + 1 is 0, which takes the whole name.
        std::string name = p->program().substr(p->program().rfind('/') + 1);
        expect_run_line(all[0], name, p->pid(), link, command_line);
        return std::vector<std::string>(all.begin() + 1, all.end());
    }
};

// `files` are written into the directory before the server starts.
traced start(const char *program, std::vector<std::string> args = {},
             std::vector<std::pair<std::string, std::string>> files = {},
             std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    traced t;
    t.trace = t.dir->file("trace");
    t.command_line = program;
    // The command line is put together here because the arguments are moved into the options
    // further down.
    for (const std::string &a : args) t.command_line += " " + a;
    for (auto &[name, data] : files) write_file(t.dir->file(name), data);
    Options o;
    o.args = std::move(args);
    o.cwd = t.dir->path();
    // The control channel is what makes the first line say "control fd:4".
    o.control = true;
    o.env = {{"PRYSSOR_TRACE", t.trace}};
    // The caller's variables come after PRYSSOR_TRACE, so a test can name another trace file by
    // giving the variable again, as the one on /dev/full does.
    o.env.insert(o.env.end(), env.begin(), env.end());
    t.p = std::make_unique<Process>(program, o);
    return t;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(Trace, OneLinePerCommandWithRequestAndReply) {
    traced t = start(HOXTER_PATH, {"alpha beta", "-:o", "7"});
    Link &l = t.p->link;
    l.send_command(0);
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(65536);  // taken as code 0: the trace shows what the server took
    EXPECT_EQ(l.recv_int32(), 0);
    // 0x1000FFFE is 268500990, the form in which the trace shows it. The six characters include a
    // line feed, a quote, a backslash and a tab, which the trace must escape to stay on one line.
    l.send_command(31, 0x1000FFFE, "AB\n\"\\\t");
    EXPECT_EQ(l.recv_int32(), 6);
    EXPECT_EQ(l.recv_int32(), 0);
    // Asks for the first three of the six bytes just sent to the same address.
    l.send_command(30, 0x1000FFFE, 3);
    EXPECT_EQ(l.recv_record().data, "AB\n");
    EXPECT_EQ(l.recv_int32(), 0);
    // The length is given so that the string holds exactly these four bytes. 0x01 and 0xFF cannot
    // be printed, so the whole record is shown in hexadecimal.
    l.send_command(31, 0x2000, std::string("AB\x01\xFF", 4));  // not text: in hexadecimal
    EXPECT_EQ(l.recv_int32(), 4);
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(31, 0, empty_record);
    EXPECT_EQ(l.recv_int32(), 0);
    EXPECT_EQ(l.recv_int32(), 0);
    // The trace still gives the length 600, but only the first 24 characters and three dots.
    l.send_command(31, 0, std::string(600, 'A'));  // too long: refused, and shown shortened
    EXPECT_EQ(l.recv_int32(), 0);
    EXPECT_EQ(l.recv_int32(), 6);
    l.send_command(33);
    EXPECT_EQ(l.recv_record().data.size(), 16u);
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(39, -1, 8);
    EXPECT_TRUE(l.recv_record().empty_tag);
    EXPECT_EQ(l.recv_int32(), 106);
    l.send_command(3, 1);
    EXPECT_EQ(l.recv_int32(), 21);
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(4, 1);
    EXPECT_EQ(l.recv_int32(), 0);
    EXPECT_EQ(l.recv_int32(), 0);
    EXPECT_TRUE(servers::quiet_end(end_serving(*t.p)));
    EXPECT_EQ(t.command_line, std::string(HOXTER_PATH) + " alpha beta -:o 7");
    // The check before this one used the unquoted form that start() builds. The trace must quote
    // the one word with a blank and leave the others bare.
    t.command_line = std::string(HOXTER_PATH) + " \"alpha beta\" -:o 7";  // a word with a blank is quoted
    // Before the arrow stand the code, the name and the arguments, after it the replies in the
    // order they were received above. An empty record is shown as [0].
    EXPECT_EQ(t.events(),
              (Lines{
                  "0 terminate_go_on -> 0",
                  "0 terminate_go_on -> 0",
                  "31 send_block 268500990 [6 \"AB\\n\\\"\\\\\\t\"] -> 6 0",
                  "30 receive_block 268500990 3 -> [3 \"AB\\n\"] 0",
                  "31 send_block 8192 [4 x\"41 42 01 FF\"] -> 4 0",
                  "31 send_block 0 [0] -> 0 0",
                  "31 send_block 0 [600 \"AAAAAAAAAAAAAAAAAAAAAAAA\"...] -> 0 6",
                  "33 read_regs -> [16 x\"6E 0C 00 00 3C 1A 00 00 3C 1A 00 00 3C 1A 00 00\"] 0",
                  "39 read_core_dump -1 8 -> [0] 106",
                  "3 open_stream_in 1 -> 21 0",
                  "4 open_stream_out 1 -> 0 0",
                  "24 terminate -> 0",
                  "end: the termination command, status 0",
              }));
}

TEST(Trace, CommandsWithoutReply) {
    // `request` goes out as raw bytes, so it can break the protocol. The other three are what must
    // appear as the command's trace line, on the standard error stream and as the reason in the
    // trace's last line.
    struct {
        std::string request;
        std::string line;
        std::string err;
        std::string end;
    } cases[] = {
        {enc_int32(9), "9 (no such command) <received 04 00 00 00 09 00 00 00> -> no reply",
         "Server terminated: illegal filer command received\n"
         "hoxter: received 04 00 00 00 09 00 00 00: the INT32 9, which is no command's code\n",
         "an illegal filer command"},
        {enc_int32(-1), "-1 (no such command) <received 04 00 00 00 FF FF FF FF> -> no reply",
         "Server terminated: illegal filer command received\n"
         "hoxter: received 04 00 00 00 FF FF FF FF: the INT32 -1, which is no command's code\n",
         "an illegal filer command"},
        {enc_empty_record(), "<tag 0x00000008, not an INT32: received 08 00 00 00> -> no reply",
         "Last command = 0\nServer terminated: bad protocol when expecting INT32\n"
         "hoxter: received 08 00 00 00: the tag word 0x00000008, where an INT32 (tag 4) was expected\n",
         "a bad protocol item (expecting an INT32)"},
        {enc_int32(39) + enc_int32(4) + enc_record("xy"),
         "39 read_core_dump 4 <tag 0x0000000C, not an INT32: received 0C 00 00 00, then 02 00 00 00 78 79> -> no reply",
         "Last command = 39\nServer terminated: bad protocol when expecting INT32\n"
         "hoxter: received 0C 00 00 00, then 02 00 00 00 78 79: the tag word 0x0000000C, where an INT32 "
         "(tag 4) was expected\n",
         "a bad protocol item (expecting an INT32)"},
        {enc_int32(31) + enc_int32(7) + enc_int32(7),
         "31 send_block 7 <tag 0x00000004, not a record: received 04 00 00 00, then 07 00 00 00> -> no reply",
         "Last command = 31\nServer terminated: bad protocol when expecting record\n"
         "hoxter: received 04 00 00 00, then 07 00 00 00: the tag word 0x00000004, where a record (tag 12, or 8 when "
         "empty) was expected\n",
         "a bad protocol item (expecting a record)"},
    };
    for (auto &c : cases) {
        traced t = start(HOXTER_PATH);
        // A valid command first, so that "Last command" has a known value: it is still 0 when the
        // very next code is malformed, but 39 or 31 when the code was taken and an argument is
        // wrong.
        t.p->link.send_command(0);
        EXPECT_EQ(t.p->link.recv_int32(), 0);
        t.p->link.send(c.request);
        Exit e = t.p->wait();
        // The server must close the link without having sent anything, which is what "no reply" in
        // the trace line stands for.
        t.p->link.expect_eof();
        EXPECT_EQ(e.err, c.err) << c.line;
        EXPECT_EQ(e.out, "") << c.line;
        // The status comes from the process itself, so this checks that the trace and the real
        // exit status agree.
        EXPECT_EQ(t.events(), (Lines{"0 terminate_go_on -> 0", c.line,
                                     "end: " + c.end + ", status " + std::to_string(e.code)}));
    }
}

// A break once the server waits for its next command: the line of the
// command before is written by then.
void signal_after_a_command(Process &p, int sig) {
    p.link.send_command(0);
    EXPECT_EQ(p.link.recv_int32(), 0);
    p.signal(sig);
}

// The last line of a run says how it ended and with which status; a command
// that a break or a closed link cuts short gets its line first.
TEST(Trace, TheLastLineSaysHowTheRunEnded) {
    struct {
        const char *name;
        std::function<void(Process &)> act;
        Lines lines;
    } cases[] = {
        {"the termination command with a status",
         [](Process &p) {
             // The 3 set here becomes the exit status when command 24 ends the run, and the last
             // line must show it.
             p.link.send_command(25, 3);
             EXPECT_EQ(p.link.recv_int32(), 0);
             p.link.send_command(24);
             EXPECT_EQ(p.link.recv_int32(), 0);
         },
         {"25 set_result 3 -> 0", "24 terminate -> 0", "end: the termination command, status 3"}},
        {"SIGTERM while waiting for a command", [](Process &p) { signal_after_a_command(p, SIGTERM); },
         {"0 terminate_go_on -> 0", "end: a break (SIGTERM), status 42"}},
        {"the link closed inside a request",
         [](Process &p) {
             // Only the code and the first argument are sent before the link closes, so the line
             // shows "12 read_block 1" and no reply.
             p.link.send(enc_int32(12) + enc_int32(1));
             p.link.close();
         },
         {"12 read_block 1 -> no reply", "end: a link error (the error line raised, or the link closed), status 42"}},
        {"SIGHUP while waiting for a command", [](Process &p) { signal_after_a_command(p, SIGHUP); },
         {"0 terminate_go_on -> 0", "end: a break (SIGHUP), status 42"}},
        {"the link closed", [](Process &p) { p.link.close(); },
         {"end: a link error (the error line raised, or the link closed), status 42"}},
    };
    for (auto &c : cases) {
        traced t = start(HOXTER_PATH);
        c.act(*t.p);
        // The exit is only waited for, so that the trace is complete. The expected status is part
        // of the last line in each case.
        Exit e = t.p->wait();
        (void)e;
        EXPECT_EQ(t.events(), c.lines) << c.name;
    }
}

TEST(Trace, AppendsAndEachLineIsWrittenWhenItsCommandEnds) {
    // The file exists before the server starts and holds one whole line. That line must still be
    // there, in front of the new run.
    traced t = start(HOXTER_PATH, {}, {{"trace", "+0.000000 earlier run\n"}});
    Link &l = t.p->link;
    l.send_command(31, 5, "x");
    EXPECT_EQ(l.recv_int32(), 1);
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(0);  // read only after the line of the one before was written
    EXPECT_EQ(l.recv_int32(), 0);
    t.p->signal(SIGKILL);  // a crash: nothing more is written at the end
    Exit e = t.p->wait();
    EXPECT_EQ(e.signal, SIGKILL);
    // events() would take the first line of the file for this run's, but here that is the line of
    // the earlier run, so the lines are checked one by one.
    Lines lines = trace_events(read_file(t.trace));
    // At least three and not exactly three: the kill may come before or after the line for command
    // 0 is written.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier run");
    expect_run_line(lines[1], "hoxter", t.p->pid(), "fd:3, control fd:4", HOXTER_PATH);
    EXPECT_EQ(lines[2], "31 send_block 5 [1 \"x\"] -> 1 0");
}

// The reset, the capture and the boot have lines of their own, with the
// length and CRC-32 of what was captured and sent.
TEST(Trace, TheResetTheCaptureAndTheBoot) {
    traced t = start(HOXTER_PATH, {"-:b", "net.bin", "alpha"}, {{"net.bin", "0123456789"}});
    // The boot file arrives as its bare bytes, without a tag or a length, ahead of the first
    // command.
    EXPECT_EQ(t.p->link.recv(10), "0123456789");
    t.p->link.send_command(24);
    EXPECT_EQ(t.p->link.recv_int32(), 0);
    Exit e = t.p->wait();
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "Booting root pryssor ...\r                           \r");
    // The control channel shows the single steps of the reset, which the trace sums up in one
    // line.
    EXPECT_EQ(t.p->control_lines_until_eof(),
              (std::vector<std::string>{"analyse 0", "reset 0", "reset 1", "reset 0"}));
    EXPECT_EQ(t.events(), (Lines{"reset", "boot: net.bin, 10 bytes, crc32 0xA684C7C6", "24 terminate -> 0",
                                 "end: the termination command, status 0"}));

    // The bytes the test hands out when the server reads memory before the reset. Multiplying by 7
    // gives 256 different values in a row, so a lost or swapped byte changes the CRC.
    std::string image;
    for (int i = 0; i < 16384; i++) image.push_back((char)(i * 7));
    // "123456789" is the usual check text for CRC-32, and its value is 0xCBF43926. With -:x the
    // capture comes after the analyse reset and before the boot.
    traced x = start(HOXTER_PATH, {"-:x", "-:b", "net.bin"}, {{"net.bin", "123456789"}});
    x.p->link.serve_peeks(4096, image);
    EXPECT_EQ(x.p->link.recv(9), "123456789");
    x.p->link.send_command(24);
    EXPECT_EQ(x.p->link.recv_int32(), 0);
    EXPECT_EQ(x.p->wait().code, 0);
    EXPECT_EQ(x.events(), (Lines{"analyse reset", "capture: 16384 bytes, crc32 0xE5932215",
                                 "boot: net.bin, 9 bytes, crc32 0xCBF43926", "24 terminate -> 0",
                                 "end: the termination command, status 0"}));

    // An empty boot file sends nothing, so command 24 can follow at once. Its CRC-32 is 0, and its
    // name is quoted for its blank in both the command line and the boot line.
    traced n = start(HOXTER_PATH, {"-:n", "-:b", "empty file"}, {{"empty file", ""}});
    n.p->link.send_command(24);
    EXPECT_EQ(n.p->link.recv_int32(), 0);
    EXPECT_EQ(n.p->wait().code, 0);
    n.command_line = std::string(HOXTER_PATH) + " -:n -:b \"empty file\"";
    EXPECT_EQ(n.events(), (Lines{"boot: \"empty file\", 0 bytes, crc32 0x00000000", "24 terminate -> 0",
                                 "end: the termination command, status 0"}))
        << "no reset without one";
}

TEST(Trace, ABootThatFails) {
    for (const char *program : {HOXTER_PATH,
#ifdef MIRREL_PATH
                                MIRREL_PATH
#endif
         }) {
        // No file of this name is written. The reset comes before the open, so it has its line
        // although the boot then sends 0 bytes.
        traced t = start(program, {"-:b", "missing.btl"});
        Exit e = t.p->wait();
        EXPECT_EQ(t.events(), (Lines{"reset", "boot: missing.btl, 0 bytes, crc32 0x00000000, then the open failed",
                                     "end: the boot failed, status " + std::to_string(e.code)}))
            << program;
    }
}

TEST(Trace, ALinkThatCannotBeOpened) {
    for (const char *program : {HOXTER_PATH,
#ifdef MIRREL_PATH
                                MIRREL_PATH
#endif
         }) {
        TempDir sockets;
        // The path lies in a fresh directory where no socket was made, so the connection must
        // fail.
        std::string nobody = "unix:" + sockets.file("nobody-listens");
        traced t = start(program, {}, {}, {{"PRYSSOR_LINK", nobody}});
        // The first line shows the setting as it was given, even though the link could not be
        // opened.
        t.link = nobody + ", control fd:4";
        EXPECT_EQ(t.p->wait().code, 1);
        EXPECT_EQ(t.events(), (Lines{"end: the link adapter could not be opened, status 1"})) << program;
    }
}

// A confined run says so at its head, with the variables it hands out.
TEST(Trace, AConfinedRunSaysWhere) {
    TempDir root;
    struct {
        std::optional<std::string> env;
        std::string shown;
    } cases[] = {{std::nullopt, "none"}, {"HOME,LANG", "HOME,LANG"}};
    // `env` is what PRYSSOR_ENV is set to, and without a value the first line must say "none".
    for (auto &c : cases) {
        traced t = start(HOXTER_PATH, {}, {}, {{"PRYSSOR_ROOT", root.path()}, {"PRYSSOR_ENV", c.env}});
        t.link = "fd:3, control fd:4, confined to " + root.path() + " (PRYSSOR_ROOT), environment: " + c.shown;
        EXPECT_TRUE(servers::quiet_end(end_serving(*t.p)));
        EXPECT_EQ(t.events(), (Lines{"24 terminate -> 0", "end: the termination command, status 0"}));
    }
}

// A malformed setting is refused before anything is opened, the trace too.
TEST(Trace, AMalformedLinkSettingOpensNoTrace) {
    for (const char *name : {"PRYSSOR_LINK", "PRYSSOR_LINK_CONTROL"}) {
        traced t = start(HOXTER_PATH, {}, {}, {{name, "nowhere:1"}});
        EXPECT_EQ(t.p->wait().code, 1) << name;
        // start() gives the run a fresh directory, so a file at this path could only come from the
        // server. stat must therefore fail.
        struct stat st;
        EXPECT_NE(stat(t.trace.c_str(), &st), 0) << name;
    }
}

// A trace the host cannot take (a full device) stops with one line on the
// standard error stream; the network is served as ever.
TEST(Trace, ATraceThatCannotBeWrittenIsSaidOnceAndServingGoesOn) {
    for (const char *program : {HOXTER_PATH, MIRREL_PATH}) {
        bool hoxter = program == std::string(HOXTER_PATH);
        traced t = start(program, {}, {}, {{"PRYSSOR_TRACE", "/dev/full"}});
        // mirrel has no command 0 and would end on it, so it gets 25 with the argument 0, which
        // also has a single INT32 as its reply.
        for (int i = 0; i < 3; i++) {  // the smallest commands of each
            if (hoxter) t.p->link.send_command(0);
            else t.p->link.send_command(25, 0);
            EXPECT_EQ(t.p->link.recv_int32(), 0) << program;
        }
        t.p->link.send_command(24);
        EXPECT_EQ(t.p->link.recv_int32(), 0);
        Exit e = t.p->wait();
        std::string name = hoxter ? "hoxter" : "mirrel";
        EXPECT_EQ(e.code, 0) << name;
        // The exact comparison proves that the message comes once, although four commands and the
        // end each have a line to write.
        EXPECT_EQ(e.err, name + ": cannot write the trace file: PRYSSOR_TRACE=/dev/full: "
                                "No space left on device; the trace stops here\n");
    }
}

// A trace on a pipe that its reader has stopped reading holds the server
// in the trace's write; a break still ends it, the trace's last line given
// up as a message that cannot go is.
TEST(Trace, ABreakEndsAServerHeldByItsTrace) {
    for (const char *program : {HOXTER_PATH, MIRREL_PATH}) {
        bool hoxter = program == std::string(HOXTER_PATH);
        TempDir dir;
        std::string fifo = dir.file("trace");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opened for reading and writing, the pipe does not make this open wait, and it gives the
        // server a reader to connect to. It must stay open until the server has ended: without a
        // reader the server's write would fail instead of being held.
        int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // a reader that reads nothing
        ASSERT_GE(held, 0);
        // A pipe of 4096 bytes fills quickly. One of hoxter's lines is about 33 bytes, so 400
        // commands make some 13000.
        ASSERT_GT(fcntl(held, F_SETPIPE_SZ, 4096), 0);
        Options o;
        o.cwd = dir.path();
        o.env = {{"PRYSSOR_TRACE", fifo}};
        Process p(program, o);
        std::string pings;
        for (int i = 0; i < 400; i++) pings += hoxter ? enc_int32(0) : enc_int32(25) + enc_int32(0);
        p.link.send(pings);
        // Held means that the pipe has unread bytes and the process is asleep. Sleep alone would
        // not do, as a server waiting for a command sleeps too.
        auto blocked = [&] {
            int unread = 0;
            return ioctl(held, FIONREAD, &unread) == 0 && unread > 0 && process_state(p.pid()) == 'S';
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool stuck = false;  // as first seen: a sleeping server may wake for a moment
        while (!(stuck = blocked()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(stuck) << program << ": never held by its trace";
        // If the break did not end the server, the wait would give up after five seconds instead
        // of hanging the test.
        p.set_timeout(Millis(5000));
        p.signal(SIGTERM);
        Exit e = p.wait();
        // The server must leave by its own exit with status 42 and not be killed by the signal.
        EXPECT_TRUE(e.exited) << program << ": " << e.describe();
        EXPECT_EQ(e.code, 42) << program;
        close(held);
    }
}

TEST(Trace, ANewTraceFileIsTheUsersAlone) {
    traced t = start(HOXTER_PATH);
    EXPECT_TRUE(servers::quiet_end(end_serving(*t.p)));
    struct stat st;
    ASSERT_EQ(stat(t.trace.c_str(), &st), 0);
    // The mask drops the file type bits, and 0600 leaves the group and others without access.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds file data and environment values";
}

TEST(Trace, CommandsTheServerRunsDoNotInheritTheTrace) {
    traced t = start(HOXTER_PATH);
    // ls inherits what the server leaves open, and the listing shows where each of its descriptors
    // points.
    t.p->link.send_command(26, "ls -l /proc/self/fd > fds.txt");
    EXPECT_EQ(t.p->link.recv_int32(), 0);
    EXPECT_TRUE(servers::quiet_end(end_serving(*t.p)));
    std::string fds = read_file(t.dir->file("fds.txt"));
    // This must hold first: an empty or failed listing would pass the check for the trace's path
    // without proving anything.
    EXPECT_NE(fds.find("/proc/"), std::string::npos) << "the listing names the descriptors' files: " << fds;
    EXPECT_EQ(fds.find(t.trace), std::string::npos) << fds;
    // The command has 29 characters, of which the trace shows the first 24, so it stops inside
    // "fds.txt".
    EXPECT_EQ(t.events(), (Lines{"26 run_command [29 \"ls -l /proc/self/fd > fd\"...] -> 0", "24 terminate -> 0",
                                 "end: the termination command, status 0"}));
}
TEST(Trace, AFileThatCannotBeOpenedEndsTheRunFirst) {
    for (const char *program : {HOXTER_PATH,
#ifdef MIRREL_PATH
                                MIRREL_PATH
#endif
         }) {
        TempDir dir;
        write_file(dir.file("net.bin"), "0123456789");
        // Two ways for an open to fail: a directory on the way is missing, or the path is itself a
        // directory.
        for (std::string path : {dir.file("missing/trace"), dir.path()}) {
            Options o;
            // Both options would have a visible effect, version lines and a boot with its reset.
            // Finding neither shows that the trace file is opened before either is acted on.
            o.args = {"-:b", "net.bin", "-:i"};
            o.cwd = dir.path();
            o.control = true;
            o.env = {{"PRYSSOR_TRACE", path}};
            Process p(program, o);
            Exit e = p.wait();
            EXPECT_EQ(e.code, 1) << program << " " << path;
            EXPECT_EQ(e.out, "") << "not even the version lines of -:i";
            std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
            // Only the start is compared, since the host's reason after it differs between the two
            // paths. rfind from position 0 finds the text only at the very beginning.
            EXPECT_EQ(e.err.rfind(name + ": cannot open the trace file: PRYSSOR_TRACE=" + path + ": ", 0), 0u)
                << e.err;
            EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
            EXPECT_TRUE(p.control_lines_until_eof().empty()) << "no reset";
            p.link.expect_eof("no boot byte");
        }
    }
}

TEST(Trace, EmptyOrUnsetLeavesItOff) {
    TempDir dir;
    Options o;
    o.cwd = dir.path();
    // An empty value is not tried as a file name: a trace that cannot be opened would end the run
    // with status 1 before it served anything.
    o.env = {{"PRYSSOR_TRACE", ""}};
    Process p(HOXTER_PATH, o);
    EXPECT_TRUE(servers::quiet_end(end_serving(p)));
}

#ifdef MIRREL_PATH
TEST(Trace, MirrelTracesItsCommandsToo) {
    traced t = start(MIRREL_PATH);
    EXPECT_TRUE(servers::quiet_end(end_serving(*t.p)));
    EXPECT_EQ(t.events(), (Lines{"24 terminate -> 0", "end: the termination command, status 0"}));

    // Command 0, which hoxter answers, is no command here. mirrel writes its message to the
    // standard output, so `out` is compared with that stream and not with the standard error. The
    // third request is a record of one byte, whose padding byte shows in the trace as the last 00.
    for (auto [request, line, out, end] :
         {std::tuple{enc_int32(0), "0 (no such command) <received 04 00 00 00 00 00 00 00> -> no reply", "ilegal command 0\n", "an illegal filer command"},
          std::tuple{enc_int32(40), "40 (no such command) <received 04 00 00 00 28 00 00 00> -> no reply", "ilegal command 40\n",
                     "an illegal filer command"},
          std::tuple{enc_record("A"), "<tag 0x0000000C, not an INT32: received 0C 00 00 00, then 01 00 00 00 41 00> -> no reply", "",
                     "a bad protocol item (expecting an INT32)"}}) {
        traced m = start(MIRREL_PATH);
        m.p->link.send(request);
        Exit me = m.p->wait();
        EXPECT_EQ(me.out, out) << line;
        EXPECT_EQ(m.events(), (Lines{line, std::string("end: ") + end + ", status " + std::to_string(me.code)}));
    }

    traced b = start(MIRREL_PATH, {"-:b", "net.bin"}, {{"net.bin", "0123456789"}});
    EXPECT_EQ(b.p->link.recv(10), "0123456789");
    // The break comes once all ten boot bytes are received, so the boot line must stand in the
    // trace before the end.
    b.p->signal(SIGINT);
    Exit be = b.p->wait();
    EXPECT_EQ(be.code, 42);
    EXPECT_EQ(b.events(), (Lines{"reset", "boot: net.bin, 10 bytes, crc32 0xA684C7C6", "end: a break (SIGINT), status 42"}));
}
#endif

// A run that goes on past a whole second, with a line every moment: every
// offset keeps its microseconds within 0 to 999999 and never goes back
// (trace_events checks both), whatever fraction of a second the run began
// at, also on the lines where the clock's own microseconds are below those
// of the start.
TEST(Trace, OffsetsStayWholeAcrossTheSeconds) {
    traced t = start(HOXTER_PATH);
    // 1.2 seconds is longer than a second, so the clock passes a whole second during the run at
    // whatever fraction it began.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    size_t pings = 0;
    for (; std::chrono::steady_clock::now() < until; pings++) {
        t.p->link.send_command(0);
        ASSERT_EQ(t.p->link.recv_int32(), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_TRUE(servers::quiet_end(end_serving(*t.p)));
    Lines lines = t.events();
    // events() has taken off the first line. The two extra lines are those of command 24 and of
    // the end.
    EXPECT_EQ(lines.size(), pings + 2) << "a line for each command and the end";
    std::string text = read_file(t.trace);
    // The search starts before the final line feed and finds the start of the last line. From last
    // + 2, behind the "+", stol reads up to the point and so gives the whole seconds.
    size_t last = text.rfind("\n+", text.size() - 2);
    ASSERT_NE(last, std::string::npos);
    EXPECT_GE(std::stol(text.substr(last + 2)), 1) << "the run lasted past a second: " << text.substr(last + 1);
}

// With PRYSSOR_TRACE_WHOLE=1 every record is whole, in text or in hex as
// the short ones are; the bytes past a block the server skips are counted.
TEST(Trace, WholeRecordsHoldEveryByte) {
    // `block` is the longest record that write_block takes, 512 bytes for hoxter and 1024 for
    // mirrel. Each long_text stays below it, at 306 and 900 characters, but is far longer than the
    // 24 a cut record shows.
    struct {
        const char *program;
        std::string long_text;
        size_t block;
    } servers[] = {{HOXTER_PATH, std::string(300, 'a') + "\n\"end\"", 512}, {MIRREL_PATH, std::string(900, 'b'), 1024}};
    for (auto &c : servers) {
        traced t = start(c.program, {}, {}, {{"PRYSSOR_TRACE_WHOLE", "1"}});
        t.link = "fd:3, control fd:4, whole records";
        Link &l = t.p->link;
        l.send_command(4, 0);  // the standard output
        EXPECT_EQ(l.recv_int32(), 0);
        EXPECT_EQ(l.recv_int32(), 0);
        l.send_command(13, 0, c.long_text);
        EXPECT_EQ(l.recv_int32(), (int)c.long_text.size());
        EXPECT_EQ(l.recv_int32(), 0);
        std::string bytes;
        // Steps of 37 give bytes that cannot be printed, the first being 0, so the record appears
        // in hexadecimal.
        for (int i = 0; i < 40; i++) bytes.push_back((char)(i * 37));
        l.send_command(13, 0, bytes);
        EXPECT_EQ(l.recv_int32(), 40);
        EXPECT_EQ(l.recv_int32(), 0);
        // 88 bytes too many make 600 for hoxter and 1112 for mirrel. The trace shows the first 512
        // or 1024 of them and then "+88".
        l.send_command(13, 0, std::string(c.block + 88, 'z'));  // too long: refused, the rest skipped
        EXPECT_EQ(l.recv_int32(), 0);
        EXPECT_EQ(l.recv_int32(), 6);
        l.send_command(24);
        EXPECT_EQ(l.recv_int32(), 0);
        Exit e = t.p->wait();
        EXPECT_EQ(e.code, 0);
        // The refused block must be missing from the output, though most of its bytes are in the
        // trace.
        EXPECT_EQ(e.out, c.long_text + bytes);
        std::string escaped;
        // Builds the form the trace uses: a line feed becomes a backslash and an n, and a quote
        // gets a backslash in front.
        for (char ch : c.long_text) escaped += ch == '\n' ? "\\n" : ch == '"' ? "\\\"" : std::string(1, ch);
        std::string hexed = hex(bytes, bytes.size());
        const std::string name = "write_block";
        EXPECT_EQ(t.events(),
                  (Lines{"4 open_stream_out 0 -> 0 0",
                         "13 " + name + " 0 [" + std::to_string(c.long_text.size()) + " \"" + escaped + "\"] -> " +
                             std::to_string(c.long_text.size()) + " 0",
                         "13 " + name + " 0 [40 x\"" + hexed + "\"] -> 40 0",
                         "13 " + name + " 0 [" + std::to_string(c.block + 88) + " \"" + std::string(c.block, 'z') +
                             "\" +88] -> 0 6",
                         "24 terminate -> 0", "end: the termination command, status 0"}))
            << c.program;
    }
    // 0 and an empty value leave the records cut.
    for (const char *off : {"0", ""}) {
        // t.link keeps its default, so events() also checks that the first line does not say
        // "whole records". The 30 characters are cut to 24 again.
        traced t = start(HOXTER_PATH, {}, {}, {{"PRYSSOR_TRACE_WHOLE", off}});
        t.p->link.send_command(31, 0, std::string(30, 'q'));
        EXPECT_EQ(t.p->link.recv_int32(), 30);
        EXPECT_EQ(t.p->link.recv_int32(), 0);
        EXPECT_TRUE(servers::quiet_end(end_serving(*t.p)));
        EXPECT_EQ(t.events(), (Lines{"31 send_block 0 [30 \"qqqqqqqqqqqqqqqqqqqqqqqq\"...] -> 30 0",
                                     "24 terminate -> 0", "end: the termination command, status 0"}))
            << "PRYSSOR_TRACE_WHOLE=" << off;
    }
}
