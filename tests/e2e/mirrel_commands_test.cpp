// mirrel's command set: its larger blocks, shorter names, flushed writes and
// its own file status reply.
#include "both_servers.h"
#include "netside.h"

#include <gtest/gtest.h>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>

using namespace netside;

namespace {

// One mirrel process per test, run in its own temporary directory. Each helper sends one command
// and reads every reply it brings, in the order sent; a reply left unread would be taken for the
// answer to the next command. Members are destroyed in reverse order, so p goes before dir, its
// working directory.
struct server {
    TempDir dir;
    std::unique_ptr<Process> p;
    explicit server(std::vector<std::string> args = {}, Options o = {}) {
        o.args = std::move(args);
        o.cwd = dir.path();
        o.env.push_back({"TZ", "UTC0"});
        p = std::make_unique<Process>(MIRREL_PATH, o);
    }
    Link &link() { return p->link; }
    // Command 1 answers with the stream id first and the result second. In these tests mode 0
    // reads and mode 1 writes, and exist 1 lets a missing file be created.
    int32_t open(const std::string &name, int access, int mode, int exist, int32_t *result) {
        link().send_command(1, name, access, mode, exist, 0);
        int32_t id = link().recv_int32();
        *result = link().recv_int32();
        return id;
    }
    int32_t open_ok(const std::string &name, int mode, int exist) {
        int32_t result;
        int32_t id = open(name, 0, mode, exist, &result);
        EXPECT_EQ(result, 0) << name;
        return id;
    }
    // Data comes as a record, followed by a status: 0 for a full block, 1 when the end was
    // reached, 6 for a length over the limit, 8 for a stream opened the other way.
    std::pair<std::string, int32_t> read(int64_t id, int64_t length) {
        link().send_command(12, id, length);
        std::string data = link().recv_record().data;
        return {data, link().recv_int32()};
    }
    // The reply is the count written, then the status; a refused block gives a count of 0.
    std::pair<int32_t, int32_t> write(int64_t id, const std::string &data) {
        link().send_command(13, id, data);
        int32_t n = link().recv_int32();
        return {n, link().recv_int32()};
    }
    // Has to be the last exchange of a test: command 24 is acknowledged with 0 and the process
    // then exits, so files checked afterwards are in their final state.
    Exit end() {
        link().send_command(24);
        EXPECT_EQ(link().recv_int32(), 0);
        return p->wait();
    }
};

// Adding i / 256 shifts the pattern by one on every page of 256 bytes, so a block from the wrong
// offset shows up: byte 0 is 0, byte 256 is 1, byte 1024 is 4.
std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 31 + i / 256);
    return s;
}

}  // namespace

TEST(MirrelCommands, NamesUpTo64Characters) {
    server s;
    int32_t result;
    std::string name64(64, 'n');
    int32_t id = s.open(name64, 0, 1, 1, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(file_exists(s.dir.file(name64)));
    EXPECT_EQ(s.open(std::string(65, 'm'), 0, 1, 1, &result), -1);
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(file_exists(s.dir.file(std::string(65, 'm'))));
    s.end();
}

TEST(MirrelCommands, BlocksOf1024) {
    server s;
    write_file(s.dir.file("in.bin"), bytes(3000));
    int32_t in = s.open_ok("in.bin", 0, 0);
    auto r = s.read(in, 1024);
    EXPECT_EQ(r.second, 0);
    EXPECT_TRUE(r.first == bytes(3000).substr(0, 1024));
    // One byte over the limit is refused without moving the stream. The next two reads therefore
    // cover 1024 to 2047 and 2048 to 2999, the last giving 952 bytes.
    r = s.read(in, 1025);
    EXPECT_EQ(r.second, 6);
    EXPECT_EQ(r.first, "");
    r = s.read(in, 1024);
    r = s.read(in, 1024);
    EXPECT_EQ(r.first.size(), 3000u - 2048u);
    EXPECT_EQ(r.second, 1) << "end of file";

    int32_t out = s.open_ok("out.bin", 1, 1);
    EXPECT_EQ(s.write(out, bytes(1024)), std::make_pair(1024, 0));
    EXPECT_EQ(s.write(out, bytes(1025)), std::make_pair(0, 6));
    s.end();
    EXPECT_TRUE(read_file(s.dir.file("out.bin")) == bytes(1024));
}

TEST(MirrelCommands, WritesReachTheFileBeforeTheReply) {
    server s;
    int32_t out = s.open_ok("flushed.txt", 1, 1);
    EXPECT_EQ(s.write(out, std::string(100, 'w')), std::make_pair(100, 0));
    struct stat st;
    ASSERT_EQ(stat(s.dir.file("flushed.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 100) << "on disk while the stream is still open";
    // Command 8 answers with the stream's position and then a status.
    s.link().send_command(8, out);
    EXPECT_EQ(s.link().recv_int32(), 100);
    EXPECT_EQ(s.link().recv_int32(), 0);
    s.end();
}

TEST(MirrelCommands, SeekPastSixteenBits) {
    server s;
    write_file(s.dir.file("big.bin"), bytes(50000));
    int32_t in = s.open_ok("big.bin", 0, 0);
    // 40000 is above 32767; held in a signed 16-bit integer it would turn into -25536.
    s.link().send_command(14, in, 40000);
    EXPECT_EQ(s.link().recv_int32(), 0);
    auto r = s.read(in, 16);
    EXPECT_TRUE(r.first == bytes(50000).substr(40000, 16));
    s.end();
}

// Only the leading -:x is taken as an option. The second one, after alpha, stays in the text, and
// each argument is followed by a blank: 6 + 4 + 5 = 15 characters, the position reported at the
// end.
TEST(MirrelCommands, CommandLineStream) {
    server s({"-:x", "alpha", "-:z", "beta"});
    s.link().send_command(3, 1);
    EXPECT_EQ(s.link().recv_int32(), 21);
    EXPECT_EQ(s.link().recv_int32(), 0);
    auto r = s.read(21, 1024);
    EXPECT_EQ(r.first, "alpha -:z beta ");
    EXPECT_EQ(r.second, 1);
    s.link().send_command(8, 21);
    EXPECT_EQ(s.link().recv_int32(), 15);
    EXPECT_EQ(s.link().recv_int32(), 0);
    s.end();
}

TEST(MirrelCommands, RunCommandUpTo1024) {
    server s;
    std::string cmd = "touch ran";
    // Blanks pad the command to exactly 1024 characters without changing what the shell runs. The
    // file is looked for right after the reply, so the command must have finished by then.
    s.link().send_command(26, cmd + std::string(1024 - cmd.size(), ' '));
    EXPECT_EQ(s.link().recv_int32(), 0);
    EXPECT_TRUE(file_exists(s.dir.file("ran")));
    // 11 characters and 1014 blanks make 1025, which is refused with 6 before anything runs.
    s.link().send_command(26, "touch never" + std::string(1025 - 11, ' '));
    EXPECT_EQ(s.link().recv_int32(), 6);
    EXPECT_FALSE(file_exists(s.dir.file("never")));
    s.end();
}

TEST(MirrelCommands, FileStatusIsSixBytes) {
    server s;
    write_file(s.dir.file("stamped"), "x");
    tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 3 March 1994, 12:34:56.
    t.tm_year = 94, t.tm_mon = 2, t.tm_mday = 3, t.tm_hour = 12, t.tm_min = 34, t.tm_sec = 56;
    time_t when = timegm(&t);  // the server runs with TZ=UTC0
    utimbuf u = {when, when};
    ASSERT_EQ(utime(s.dir.file("stamped").c_str(), &u), 0);
    s.link().send_command(61, "stamped");
    Record r = s.link().recv_record();
    ASSERT_EQ(r.data.size(), 6u);
    EXPECT_EQ(dec_long(r.data.substr(0, 4)), (uint32_t)when);
    EXPECT_EQ(hex(r.data.substr(4)), "02 00");
    EXPECT_EQ(s.link().recv_int32(), 0);
    // A missing file still brings a full six-byte record before the error, so the client reads the
    // same shape of reply either way.
    s.link().send_command(61, "missing");
    r = s.link().recv_record();
    EXPECT_EQ(r.data.size(), 6u);
    EXPECT_EQ(hex(r.data.substr(4)), "02 00");
    EXPECT_EQ(s.link().recv_int32(), 99);
    s.end();
}

TEST(MirrelCommands, InterruptBlockOf41Bytes) {
    server s;
    // A block of the wrong size still brings all three replies, here with an empty tag in place of
    // the registers.
    s.link().send_command(32, 0x21, std::string(41, '\0'));
    EXPECT_EQ(s.link().recv_int32(), -1);
    EXPECT_TRUE(s.link().recv_record().empty_tag);
    EXPECT_EQ(s.link().recv_int32(), 6);
    std::string regs(40, '\0');
    // Registers are stored low byte first, so byte 1 is the high half of AX.
    regs[1] = 0x30;  // AX = 3000h: the DOS version
    s.link().send_command(32, 0x121, regs);
    EXPECT_EQ(s.link().recv_int32(), 0);
    EXPECT_EQ(s.link().recv_record().data.size(), 40u);
    EXPECT_EQ(s.link().recv_int32(), 0);
    s.end();
}

TEST(MirrelCommands, ExitStatusAndWrongTags) {
    {
        server s;
        s.link().send_command(25, 7);
        EXPECT_EQ(s.link().recv_int32(), 0);
        Exit e = s.end();
        EXPECT_EQ(e.code, 7);
        EXPECT_EQ(e.err, "");
    }
    {
        server s;
        s.link().send(enc_int32(6) + enc_record("ab"));  // stream_status wants an INT32
        Exit e = s.p->wait();
        EXPECT_EQ(servers::without_received(e.err), "Last command = 6\nServer terminated: bad protocol when expecting INT32\n");
        s.link().expect_eof();
    }
    {
        server s;
        s.link().send(enc_int32(1) + enc_int32(5));  // open_file wants a record first
        Exit e = s.p->wait();
        EXPECT_EQ(servers::without_received(e.err), "Last command = 1\nServer terminated: bad protocol when expecting record\n");
        s.link().expect_eof();
    }
}

TEST(MirrelCommands, ConsoleLineAtEndOfFileAnswers1) {
    Options o;
    o.in = Stdin::pty;
    o.out = Sink::pty;
    server s({}, o);
    s.link().send_command(3, 0);
    int32_t in = s.link().recv_int32();
    EXPECT_EQ(s.link().recv_int32(), 0);
    // A line, then end of file, and no newline; typed once the read has put
    // the terminal into line mode.
    s.link().send_command(12, in, 100);
    s.p->await_terminal(true);
    // The first \x04 hands over the unfinished line; the second, typed on an empty line, signals
    // end of file.
    s.p->type("abc\x04\x04");
    EXPECT_EQ(s.link().recv_record().data, "abc");
    EXPECT_EQ(s.link().recv_int32(), 1);
    s.end();

    // hoxter delivers the same line with 0: a short line is no end of data
    Process h(HOXTER_PATH, o);
    h.link.send_command(3, 0);
    int32_t hin = h.link.recv_int32();
    EXPECT_EQ(h.link.recv_int32(), 0);
    h.link.send_command(12, hin, 100);
    h.await_terminal(true);
    h.type("abc\x04\x04");
    EXPECT_EQ(h.link.recv_record().data, "abc");
    EXPECT_EQ(h.link.recv_int32(), 0);
    h.link.send_command(24);
    EXPECT_EQ(h.link.recv_int32(), 0);
}

// Each stream moves data one way only: a block written to a stream opened
// for input, or read from one opened for output, is refused with 8 before
// the file is touched, and the stream goes on as it was.
TEST(MirrelCommands, EachStreamOneWayOnly) {
    server s;
    write_file(s.dir.file("in.txt"), "input");
    int32_t in = s.open_ok("in.txt", 0, 0);
    int32_t out = s.open_ok("out.txt", 1, 1);
    EXPECT_EQ(s.write(in, "over"), std::make_pair(0, 8));
    EXPECT_EQ(s.read(out, 10), std::make_pair(std::string(), 8));
    // Asking for 10 of 5 bytes gives the whole text and status 1, which shows that the refused
    // write did not move the input stream.
    EXPECT_EQ(s.read(in, 10), std::make_pair(std::string("input"), 1));
    EXPECT_EQ(s.write(out, "output"), std::make_pair(6, 0));
    s.end();
    EXPECT_EQ(read_file(s.dir.file("in.txt")), "input");
    EXPECT_EQ(read_file(s.dir.file("out.txt")), "output");
}
