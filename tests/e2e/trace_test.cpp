// The protocol trace of both servers: PRYSSOR_TRACE names a file that gets
// one line a command, and nothing of it reaches the standard streams.
#include "netside.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <tuple>

using namespace netside;

namespace {

struct traced {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    std::string trace;
    std::unique_ptr<Process> p;
};

// `files` are written into the directory before the server starts.
traced start(const char *program, std::vector<std::string> args = {},
             std::vector<std::pair<std::string, std::string>> files = {}) {
    traced t;
    t.trace = t.dir->file("trace");
    for (auto &[name, data] : files) write_file(t.dir->file(name), data);
    Options o;
    o.args = std::move(args);
    o.cwd = t.dir->path();
    o.control = true;
    o.env = {{"PRYSSOR_TRACE", t.trace}};
    t.p = std::make_unique<Process>(program, o);
    return t;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "the trace ends with a whole line";
    return lines;
}

// Command 24, and a clean end: status 0, nothing on the standard streams.
void end_serving(Process &p) {
    p.link.send_command(24);
    EXPECT_EQ(p.link.recv_int32(), 0);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "");
}

}  // namespace

TEST(Trace, OneLinePerCommandWithRequestAndReply) {
    traced t = start(HOXTER_PATH);
    Link &l = t.p->link;
    l.send_command(0);
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(65536);  // taken as code 0: the trace shows what the server took
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(31, 0x1000FFFE, "AB\n\"\\\x01");
    EXPECT_EQ(l.recv_int32(), 6);
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(30, 0x1000FFFE, 3);
    EXPECT_EQ(l.recv_record().data, "AB\n");
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(31, 0, empty_record);
    EXPECT_EQ(l.recv_int32(), 0);
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(31, 0, std::string(600, 'A'));  // too long: refused, and shown shortened
    EXPECT_EQ(l.recv_int32(), 0);
    EXPECT_EQ(l.recv_int32(), 6);
    l.send_command(39, -1, 8);
    EXPECT_TRUE(l.recv_record().empty_tag);
    EXPECT_EQ(l.recv_int32(), 106);
    end_serving(*t.p);
    EXPECT_EQ(lines_of(read_file(t.trace)),
              (std::vector<std::string>{
                  "0 terminate -> 0",
                  "0 terminate -> 0",
                  "31 send_block 268500990 [6 \"AB\\n\\\"\\\\\\x01\"] -> 6 0",
                  "30 receive_block 268500990 3 -> [3 \"AB\\n\"] 0",
                  "31 send_block 0 [0] -> 0 0",
                  "31 send_block 0 [600 \"AAAAAAAAAAAAAAAAAAAAAAAA\"...] -> 0 6",
                  "39 read_core_dump -1 8 -> [0] 106",
                  "24 terminate -> 0",
              }));
}

TEST(Trace, CommandsWithoutReply) {
    struct {
        std::string request;
        std::string line;
        std::string err;
    } cases[] = {
        {enc_int32(9), "9 (no such command) -> no reply",
         "Server terminated: illegal filer command received\n"},
        {enc_int32(-1), "-1 (no such command) -> no reply",
         "Server terminated: illegal filer command received\n"},
        {enc_empty_record(), "<tag 8, not an INT32> -> no reply",
         "Last command = 0\nServer terminated: bad protocol when expecting INT32\n"},
        {enc_int32(39) + enc_int32(4) + enc_record("xy"), "39 read_core_dump 4 <tag 12, not an INT32> -> no reply",
         "Last command = 39\nServer terminated: bad protocol when expecting INT32\n"},
        {enc_int32(31) + enc_int32(7) + enc_int32(7), "31 send_block 7 <tag 4, not a record> -> no reply",
         "Last command = 31\nServer terminated: bad protocol when expecting record\n"},
    };
    for (auto &c : cases) {
        traced t = start(HOXTER_PATH);
        t.p->link.send_command(0);
        EXPECT_EQ(t.p->link.recv_int32(), 0);
        t.p->link.send(c.request);
        Exit e = t.p->wait();
        t.p->link.expect_eof();
        EXPECT_EQ(e.err, c.err) << c.line;
        EXPECT_EQ(e.out, "") << c.line;
        EXPECT_EQ(lines_of(read_file(t.trace)), (std::vector<std::string>{"0 terminate -> 0", c.line}));
    }
}

TEST(Trace, AppendsAndEachLineIsWrittenWhenItsCommandEnds) {
    traced t = start(HOXTER_PATH, {}, {{"trace", "earlier run\n"}});
    Link &l = t.p->link;
    l.send_command(31, 5, "x");
    EXPECT_EQ(l.recv_int32(), 1);
    EXPECT_EQ(l.recv_int32(), 0);
    l.send_command(0);  // read only after the line of the one before was written
    EXPECT_EQ(l.recv_int32(), 0);
    t.p->signal(SIGKILL);  // a crash: nothing more is written at the end
    Exit e = t.p->wait();
    EXPECT_EQ(e.signal, SIGKILL);
    std::vector<std::string> lines = lines_of(read_file(t.trace));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_EQ(lines[1], "31 send_block 5 [1 \"x\"] -> 1 0");
}

TEST(Trace, TheBootIsNotTracedAndTheRestIsUnchanged) {
    traced t = start(HOXTER_PATH, {"-:b", "net.bin", "alpha"}, {{"net.bin", "0123456789"}});
    EXPECT_EQ(t.p->link.recv(10), "0123456789");
    t.p->link.send_command(24);
    EXPECT_EQ(t.p->link.recv_int32(), 0);
    Exit e = t.p->wait();
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "Booting root pryssor ...\r                           \r");
    EXPECT_EQ(t.p->control_lines_until_eof(),
              (std::vector<std::string>{"analyse 0", "reset 0", "reset 1", "reset 0"}));
    EXPECT_EQ(read_file(t.trace), "24 terminate -> 0\n");
}

TEST(Trace, CommandsTheServerRunsDoNotInheritTheTrace) {
    traced t = start(HOXTER_PATH);
    t.p->link.send_command(26, "ls -l /proc/self/fd > fds.txt");
    EXPECT_EQ(t.p->link.recv_int32(), 0);
    end_serving(*t.p);
    std::string fds = read_file(t.dir->file("fds.txt"));
    EXPECT_NE(fds.find("/proc/"), std::string::npos) << "the listing names the descriptors' files: " << fds;
    EXPECT_EQ(fds.find(t.trace), std::string::npos) << fds;
    EXPECT_EQ(read_file(t.trace), "26 run_command [29 \"ls -l /proc/self/fd > fd\"...] -> 0\n24 terminate -> 0\n");
}

TEST(Trace, AFileThatCannotBeOpenedEndsTheRunFirst) {
    for (const char *program : {HOXTER_PATH,
#ifdef MIRREL_PATH
                                MIRREL_PATH
#endif
         }) {
        TempDir dir;
        write_file(dir.file("net.bin"), "0123456789");
        for (std::string path : {dir.file("missing/trace"), dir.path()}) {
            Options o;
            o.args = {"-:b", "net.bin", "-:i"};
            o.cwd = dir.path();
            o.control = true;
            o.env = {{"PRYSSOR_TRACE", path}};
            Process p(program, o);
            Exit e = p.wait();
            EXPECT_EQ(e.code, 1) << program << " " << path;
            EXPECT_EQ(e.out, "") << "not even the version lines of -:i";
            std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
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
    o.env = {{"PRYSSOR_TRACE", ""}};
    Process p(HOXTER_PATH, o);
    end_serving(p);
}

#ifdef MIRREL_PATH
TEST(Trace, MirrelTracesItsCommandsToo) {
    traced t = start(MIRREL_PATH);
    end_serving(*t.p);
    EXPECT_EQ(read_file(t.trace), "24 terminate -> 0\n");

    for (auto [request, line, out] :
         {std::tuple{enc_int32(0), "0 (no such command) -> no reply", "ilegal command 0\n"},
          std::tuple{enc_int32(40), "40 (no such command) -> no reply", "ilegal command 40\n"},
          std::tuple{enc_record("A"), "<tag 12, not an INT32> -> no reply", ""}}) {
        traced m = start(MIRREL_PATH);
        m.p->link.send(request);
        Exit me = m.p->wait();
        EXPECT_EQ(me.out, out) << line;
        EXPECT_EQ(read_file(m.trace), std::string(line) + "\n");
    }
}
#endif
