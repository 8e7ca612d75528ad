// An emulator that gets the framing wrong, as its writer meets it: the
// server's last line on the standard error stream and its trace show the
// bytes that came, the tag word whole; a request the network cut short is
// in a whole-records trace as far as it came, and a replay of that trace
// ends the same way.
#include "netside.h"
#include "../e2e/both_servers.h"
#include "../e2e/trace_lines.h"

#include <gtest/gtest.h>

using namespace netside;

namespace {

using Lines = std::vector<std::string>;

struct traced_run {
    TempDir dir{"pryssor-framing-test"};
    std::string trace = dir.file("trace");
    std::unique_ptr<Process> p;

    explicit traced_run(const servers::program &prog) {
        Options o;
        o.cwd = dir.path();
        o.env = {{"PRYSSOR_TRACE", trace}, {"PRYSSOR_TRACE_WHOLE", "1"}};
        p = std::make_unique<Process>(prog.path, o);
    }
    Lines events() const {
        Lines all = trace_events(read_file(trace));
        return all.empty() ? all : Lines(all.begin() + 1, all.end());
    }
    Exit replay(const std::string &server = "") const {
        Options o;
        o.args = {"--timeout", "20", "--replay", trace};
        if (!server.empty()) o.args.push_back(server);
        o.cwd = dir.path();
        o.link = false;
        o.in = Stdin::null;
        Process tool(PRYSSOR_NET_PATH, o);
        return tool.wait();
    }
};

std::string last_line(const std::string &text) {
    size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
    size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

std::string big_endian(uint32_t w) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; i++) b[i] = (char)(w >> (24 - 8 * i));
    return b;
}

}  // namespace

// Sent in one write each, so the bytes after the item are at hand.
TEST(Framing, AWrongItemShowsTheBytesThatCame) {
    struct {
        const char *what;
        std::string sent;
        std::string line;   // the last on the standard error stream, after the program's name
        std::string trace;  // the command's line
    } cases[] = {
        {"words most significant byte first", big_endian(4) + big_endian(40) + big_endian(4) + big_endian(0),
         "received 00 00 00 04, then 00 00 00 28 00 00 00 04: the tag word 0x04000000, where an INT32 (tag 4) was "
         "expected; it is a tag with its bytes reversed: words go least significant byte first",
         "<tag 0x04000000, not an INT32: received 00 00 00 04, then 00 00 00 28 00 00 00 04> -> no reply"},
        {"a tag of four bytes", enc_tag(0x12345678) + enc_long(1),
         "received 78 56 34 12, then 01 00 00 00: the tag word 0x12345678, where an INT32 (tag 4) was expected",
         "<tag 0x12345678, not an INT32: received 78 56 34 12, then 01 00 00 00> -> no reply"},
        {"a web browser", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "received 47 45 54 20, then 2F 20 48 54 54 50 2F 31 (\"GET / HTTP/1\"): the tag word 0x20544547, where an "
         "INT32 (tag 4) was expected",
         "<tag 0x20544547, not an INT32: received 47 45 54 20, then 2F 20 48 54 54 50 2F 31> -> no reply"},
        {"a code of no command, the high half set", enc_int32(0x10009) + enc_int32(1),
         "received 04 00 00 00 09 00 01 00, then 04 00 00 00 01 00 00 00: the INT32 65545, whose low 16 bits (9) are "
         "no command's code",
         "9 (no such command) <received 04 00 00 00 09 00 01 00, then 04 00 00 00 01 00 00 00> -> no reply"},
    };
    for (const servers::program *prog : servers::both) {
        for (auto &c : cases) {
            std::string context = std::string(prog->name) + ", " + c.what;
            traced_run r(*prog);
            r.p->link.send(c.sent);
            Exit e = r.p->wait();
            r.p->link.expect_eof();
            EXPECT_EQ(e.code, 1) << context;
            EXPECT_EQ(last_line(e.err), std::string(prog->name) + ": " + c.line) << context;
            Lines events = r.events();
            ASSERT_EQ(events.size(), 2u) << context;
            EXPECT_EQ(events[0], c.trace) << context;
            // Played again, the tag word whole: the same end; the counts in the singular.
            Exit replayed = r.replay();
            EXPECT_EQ(replayed.code, 0) << context << ": " << replayed.out << replayed.err;
            std::string said = replayed.out;
            EXPECT_NE(said.find(", a run of " + std::string(prog->name) + " with 1 command, against "), std::string::npos)
                << context << ": " << said;
            EXPECT_NE(said.find("\n" + std::string(prog->name) + ": exit status 1\n"), std::string::npos) << said;
            EXPECT_NE(said.find("replay: the same as the trace: 1 command, the same end"), std::string::npos) << said;
        }
    }
}

// The network cuts a request short and closes the link: a record of one
// byte without the pad byte that must follow it, and a code of two bytes.
TEST(Framing, ARequestCutShortIsTracedAndReplayedToTheSameEnd) {
    struct {
        const char *what;
        std::string sent;
        std::string line;
    } cases[] = {
        {"a one-byte record without its pad", enc_int32(13) + enc_int32(0) + enc_tag(12) + enc_long(1) + "A",
         "13 write_block 0 <cut short: received 0C 00 00 00 01 00 00 00 41> -> no reply"},
        {"half a code", enc_tag(4).substr(0, 2), "<cut short: received 04 00> -> no reply"},
        {"a record cut inside", enc_int32(13) + enc_int32(0) + enc_tag(12) + enc_long(20) + "abc",
         "13 write_block 0 <cut short: received 0C 00 00 00 14 00 00 00 61 62 63> -> no reply"},
    };
    for (const servers::program *prog : servers::both) {
        for (auto &c : cases) {
            std::string context = std::string(prog->name) + ", " + c.what;
            traced_run r(*prog);
            r.p->link.send(enc_int32(4) + enc_int32(1));  // standard output, as stream 0
            EXPECT_EQ(r.p->link.recv_int32(), 0) << context;
            EXPECT_EQ(r.p->link.recv_int32(), 0) << context;
            r.p->link.send(c.sent);
            r.p->close_link();
            Exit e = r.p->wait();
            EXPECT_EQ(e.code, 42) << context;
            Lines events = r.events();
            ASSERT_GE(events.size(), 2u) << context;
            EXPECT_EQ(events[events.size() - 2], c.line) << context;
            Exit replayed = r.replay();
            EXPECT_EQ(replayed.code, 0) << context << ": " << replayed.out << replayed.err;
            EXPECT_NE(replayed.out.find(", the same end"), std::string::npos) << context << ": " << replayed.out;
            if (prog->hoxter && std::string(c.what) == "half a code") {
                // Against the other server, which answers the same: the one run now is named.
                Exit other = r.replay(MIRREL_PATH);
                EXPECT_EQ(other.code, 0) << other.out << other.err;
                EXPECT_NE(other.out.find("\nmirrel: exit status 42\n"), std::string::npos) << other.out;
            }
        }
    }
}
