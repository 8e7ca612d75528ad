// A user's run reproduced from its trace: recorded with whole records,
// played again with pryssor-net --replay against the real servers, and
// turned into a script with --script-from.
#include "netside.h"
#include "../e2e/trace_lines.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace netside;

namespace {

using Lines = std::vector<std::string>;

const char *const demo_args[] = {"-:b", "demo.btl", "Hello", "from", "the", "network"};

// A directory holding the demo's files, in which runs are recorded and replayed.
struct Workplace {
    TempDir dir{"pryssor-replay-test"};
    Workplace() {
        for (const char *name : {"demo.script", "demo.btl", "notes.txt"})
            write_file(dir.file(name), read_file(std::string(EXAMPLES_DIR) + "/" + name));
    }

    // pryssor-net with `args` in the directory, the trace going to `trace`.
    Exit tool(std::vector<std::string> args, const std::string &trace = "", bool whole = true) {
        Options o;
        o.args = std::move(args);
        o.cwd = dir.path();
        o.link = false;
        o.in = Stdin::null;  // nothing is typed
        o.env = {{"PRYSSOR_TRACE", trace.empty() ? std::nullopt : std::optional(dir.file(trace))},
                 {"PRYSSOR_TRACE_WHOLE", whole ? std::optional<std::string>("1") : std::nullopt},
                 {"TZ", "UTC"}};
        Process p(PRYSSOR_NET_PATH, o);
        return p.wait();
    }

    Exit record_demo(const std::string &trace, bool whole = true) {
        std::vector<std::string> args = {"--timeout", "20", "-s", "demo.script", HOXTER_PATH};
        args.insert(args.end(), std::begin(demo_args), std::end(demo_args));
        return tool(args, trace, whole);
    }

    Exit replay(const std::string &trace, std::vector<std::string> server = {}) {
        std::vector<std::string> args = {"--timeout", "20", "--replay", dir.file(trace)};
        args.insert(args.end(), server.begin(), server.end());
        return tool(args);
    }
};

Lines lines_of(const std::string &text) {
    Lines lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

bool has_line(const std::string &text, const std::string &line) {
    Lines all = lines_of(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// A replay that met the same replies as the trace, apart from items that
// vary by the moment: the clock and file times cross a second between the
// run and its replay at times, so a varying line may come, but only for
// the commands named, and the summary counts those lines.
testing::AssertionResult same_but_the_moment(const std::string &out, size_t commands,
                                             const std::vector<std::string> &may_vary) {
    size_t varying = 0;
    for (const std::string &line : lines_of(out)) {
        if (line.rfind("varying: ", 0) != 0) continue;
        varying++;
        bool named = false;
        for (const std::string &name : may_vary) named = named || line.find(" " + name + ": ") != std::string::npos;
        if (!named) return testing::AssertionFailure() << "an unexpected varying item: " << line << "\n" << out;
    }
    std::string summary = "replay: the same as the trace: " + std::to_string(commands) + " commands" +
                          (varying == 0 ? "" : " (" + std::to_string(varying) + " varying, listed above)") +
                          ", the same end";
    if (has_line(out, summary)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no line \"" << summary << "\" in\n" << out;
}

// The command lines of a trace, without those whose replies vary by the moment.
Lines commands_of_trace(const std::string &text) {
    Lines out;
    Lines events = trace_events(text);
    for (size_t i = 1; i < events.size(); i++)
        if (events[i].find(" read_time ") == std::string::npos && events[i].find(" kolm_stat ") == std::string::npos)
            out.push_back(events[i]);
    return out;
}

}  // namespace

// The demo recorded whole is replayed with the same replies and writes the
// same file; a host file changed since makes the first command that sees
// it the first difference.
TEST(Replay, TheDemoPlaysAgainTheSameAndAChangedFileIsNamed) {
    Workplace w;
    Exit run = w.record_demo("trace.txt");
    ASSERT_EQ(run.code, 3) << run.out << run.err;
    std::string copy = read_file(w.dir.file("copy.txt"));
    ASSERT_EQ(unlink(w.dir.file("copy.txt").c_str()), 0);

    Exit same = w.replay("trace.txt");
    EXPECT_EQ(same.code, 0) << same.out << same.err;
    EXPECT_TRUE(same_but_the_moment(same.out, 18, {"read_time", "kolm_stat"}));
    EXPECT_TRUE(has_line(same.out, "hoxter: exit status 3")) << same.out;
    EXPECT_EQ(read_file(w.dir.file("copy.txt")), copy) << "the same file written";

    write_file(w.dir.file("notes.txt"), "Another line.\n");
    Exit changed = w.replay("trace.txt");
    EXPECT_EQ(changed.code, 1) << changed.out << changed.err;
    EXPECT_TRUE(has_line(changed.out, "the first difference: command 7 of 18 (trace line 10), 8 stream_length"))
        << changed.out;
    EXPECT_TRUE(has_line(changed.out, "  length: recorded 62, now 14")) << changed.out;
    EXPECT_TRUE(has_line(changed.out, "  result: 0, the same")) << changed.out;
}

// A boot file changed since the run, shorter, longer or as long, is the
// first difference, said before any command is sent: the server's own
// trace of the replay has no command in it.
TEST(Replay, ABootThatDiffersIsNamedBeforeAnyCommand) {
    Workplace w;
    ASSERT_EQ(w.record_demo("trace.txt").code, 3);
    std::string boot = read_file(w.dir.file("demo.btl"));
    ASSERT_EQ(boot.size(), 81u);
    std::string other = boot;
    other[40] ^= 0x55;
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {{"shorter", boot.substr(0, 70)}, {"longer", boot + boot}, {"as long", other}};
    for (auto &c : cases) {
        write_file(w.dir.file("demo.btl"), c.bytes);
        std::string replayed = std::string("replayed ") + c.what + ".txt";
        Exit e = w.tool({"--timeout", "5", "--replay", w.dir.file("trace.txt")}, replayed);
        EXPECT_EQ(e.code, 1) << c.what << "\n" << e.out << e.err;
        std::string said = "the first difference: the boot: recorded 81 bytes, crc32 ";
        size_t at = e.out.find(said);
        if (at == std::string::npos) {
            ADD_FAILURE() << c.what << ": the boot not named\n" << e.out;
            continue;
        }
        std::string now = "; now " + std::to_string(c.bytes.size()) + " bytes, crc32 0x";
        EXPECT_EQ(e.out.compare(at + said.size() + 10, now.size(), now), 0) << c.what << "\n" << e.out;
        EXPECT_EQ(e.out.find("command 1 of"), std::string::npos) << c.what << "\n" << e.out;
        for (const std::string &event : trace_events(read_file(w.dir.file(replayed))))
            EXPECT_FALSE(isdigit((unsigned char)event[0])) << c.what << ": a command was sent: " << event;
    }
}

// A trace that cannot be replayed says why, with status 2.
TEST(Replay, ATraceThatCannotBeReplayedSaysWhy) {
    Workplace w;
    ASSERT_EQ(w.record_demo("cut.txt", false).code, 3);
    ASSERT_EQ(w.record_demo("whole.txt").code, 3);
    std::string whole = read_file(w.dir.file("whole.txt"));
    std::string mangled = whole;
    size_t at = mangled.find("[9 \"notes.txt\"]");
    ASSERT_NE(at, std::string::npos);
    mangled.replace(at, 15, "[9 \"notes.txt]");
    write_file(w.dir.file("mangled.txt"), mangled);
    write_file(w.dir.file("headless.txt"), whole.substr(whole.find('\n') + 1));
    // Line 10, the demo's stream_length, made not to fit its command.
    const std::string line10 = " 8 stream_length 1 -> 62 0\n";
    size_t at10 = whole.find(line10);
    ASSERT_NE(at10, std::string::npos) << whole;
    auto line10_as = [&](const char *file, const std::string &line) {
        write_file(w.dir.file(file), whole.substr(0, at10) + line + whole.substr(at10 + line10.size()));
    };
    line10_as("short.txt", " 8 stream_length 1 -> 62\n");
    line10_as("long.txt", " 8 stream_length 1 -> 62 0 0\n");
    line10_as("misspelt.txt", " 8 stream_lenght 1 -> 62 0\n");
    line10_as("other code.txt", " 9 stream_length 1 -> 62 0\n");
    line10_as("record.txt", " 8 stream_length [1 \"1\"] -> 62 0\n");
    line10_as("shorter.txt", " 8 stream_length 1 -> 62 0\n");
    line10_as("endless.txt", " 8 stream_length <cut short: received 04 00 00 00 01 +900000000000> -> no reply\n");
    {
        // A record shorter than its length: the open before line 10.
        std::string text = read_file(w.dir.file("shorter.txt"));
        size_t name = text.find("[9 \"notes.txt\"]");
        ASSERT_NE(name, std::string::npos);
        write_file(w.dir.file("shorter.txt"), text.replace(name, 15, "[10 \"notes.txt\"]"));
    }
    struct {
        const char *trace;
        std::string message;
    } cases[] = {
        {"cut.txt", "pryssor-net: " + w.dir.file("cut.txt") +
                        ": line 5: the trace's records are cut; record the run with PRYSSOR_TRACE_WHOLE=1 beside "
                        "PRYSSOR_TRACE to play it again"},
        {"mangled.txt", "pryssor-net: " + w.dir.file("mangled.txt") + ": line 9: "},
        {"headless.txt", "pryssor-net: " + w.dir.file("headless.txt") + ": line 1: a line before the first line of a run"},
        {"missing.txt", "pryssor-net: cannot read the trace " + w.dir.file("missing.txt") + ": No such file or directory"},
        {"short.txt", "pryssor-net: " + w.dir.file("short.txt") +
                          ": line 10: the reply has 1 item, the command's 2 items (length result): "},
        {"long.txt", "pryssor-net: " + w.dir.file("long.txt") +
                         ": line 10: the reply has 3 items, the command's 2 items (length result): "},
        {"misspelt.txt", "pryssor-net: " + w.dir.file("misspelt.txt") + ": line 10: code 8 is stream_length, not stream_lenght: "},
        {"other code.txt",
         "pryssor-net: " + w.dir.file("other code.txt") + ": line 10: code 9 is (no such command), not stream_length: "},
        {"record.txt", "pryssor-net: " + w.dir.file("record.txt") +
                           ": line 10: the request's stream_id is a record, not an integer: "},
        {"shorter.txt", "pryssor-net: " + w.dir.file("shorter.txt") +
                            ": line 9: a record whose bytes are not as many as its length: "},
        {"endless.txt", "pryssor-net: " + w.dir.file("endless.txt") +
                            ": line 10: more bytes received than an item has (at most 65543): "},
    };
    for (auto &c : cases) {
        for (const char *mode : {"--replay", "--script-from"}) {
            // Bounded: a line taken for what it is not would leave the replay awaiting a reply.
            std::vector<std::string> args = {mode, w.dir.file(c.trace)};
            if (strcmp(mode, "--replay") == 0) args.insert(args.begin(), {"--timeout", "5"});
            Exit e = w.tool(args);
            EXPECT_EQ(e.code, 2) << c.trace << " " << mode;
            EXPECT_EQ(e.err.rfind(c.message, 0), 0u) << mode << ": " << e.err;
            EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
            EXPECT_EQ(e.out, "") << "no server started: " << mode << " " << c.trace;
        }
    }
}

#ifdef MIRREL_PATH
// A run of mirrel, with its long blocks and its file status record; a reply
// of the clock recorded otherwise is listed as varying, not as a difference.
TEST(Replay, AMirrelRunPlaysAgain) {
    Workplace w;
    std::string block(1000, 'm');
    write_file(w.dir.file("m.script"), "$out = open_stream_out 0\n"
                                       "$f = open_file \"big.txt\" 1 1 1 0\n"
                                       "write_block $f \"" + block + "\"\n"
                                       "close_stream $f 0\n"
                                       "$f = open_file \"big.txt\" 1 0 0 0\n"
                                       "read_block $f 1024\n"
                                       "read_time\n"
                                       "kolm_stat \"big.txt\"\n"
                                       "set_result 5\n"
                                       "terminate\n");
    ASSERT_EQ(w.tool({"--timeout", "20", "-s", "m.script", MIRREL_PATH}, "m.txt").code, 5);
    std::string trace = read_file(w.dir.file("m.txt"));
    EXPECT_NE(trace.find("-> [1000 \"" + block + "\"] 1"), std::string::npos) << "whole records";

    Exit same = w.replay("m.txt");
    EXPECT_EQ(same.code, 0) << same.out << same.err;
    EXPECT_TRUE(same_but_the_moment(same.out, 10, {"read_time", "kolm_stat"}));

    size_t at = trace.find("28 read_time -> ");
    ASSERT_NE(at, std::string::npos);
    size_t end = trace.find(' ', at + 16);
    write_file(w.dir.file("m.txt"), trace.substr(0, at + 16) + "12345" + trace.substr(end));
    Exit varied = w.replay("m.txt");
    EXPECT_EQ(varied.code, 0) << varied.out << varied.err;
    EXPECT_NE(varied.out.find("varying: command 7 of 10 (trace line 8), 28 read_time: seconds recorded 12345, now "),
              std::string::npos)
        << varied.out;
    EXPECT_TRUE(same_but_the_moment(varied.out, 10, {"read_time", "kolm_stat"}));
}
#endif

// A server on a terminal, typed at; the replay gives it what was typed.
TEST(Replay, ConsoleInputIsGivenAgainWithoutTyping) {
    Workplace w;
    Options o;
    o.cwd = w.dir.path();
    o.in = Stdin::pty;
    o.out = Sink::pty;
    o.env = {{"PRYSSOR_TRACE", w.dir.file("typed.txt")}, {"PRYSSOR_TRACE_WHOLE", "1"}};
    {
        Process p(HOXTER_PATH, o);
        p.link.send_command(3, 0);
        int32_t in = p.link.recv_int32();
        EXPECT_EQ(p.link.recv_int32(), 0);
        p.link.send_command(12, in, 100);
        p.type("a typed line\n");
        EXPECT_EQ(p.link.recv_record().data, "a typed line\n");
        EXPECT_EQ(p.link.recv_int32(), 0);
        p.link.send_command(38);  // waits for a key
        p.type("k");
        EXPECT_EQ(p.link.recv_int32(), 'k');
        EXPECT_EQ(p.link.recv_int32(), 0);
        p.type_ahead("n");
        p.link.send_command(29);  // takes a key that is there, or none
        EXPECT_EQ(p.link.recv_int32(), 'n');
        EXPECT_EQ(p.link.recv_int32(), 0);
        p.link.send_command(24);
        EXPECT_EQ(p.link.recv_int32(), 0);
        EXPECT_EQ(p.wait().code, 0);
    }
    std::string head = trace_events(read_file(w.dir.file("typed.txt")))[0];
    EXPECT_NE(head.find(", whole records, input from a terminal, command line: "), std::string::npos) << head;
    Exit e = w.replay("typed.txt", {HOXTER_PATH});
    EXPECT_EQ(e.code, 0) << e.out << e.err;
    EXPECT_TRUE(has_line(e.out, "replay: the same as the trace: 5 commands, the same end")) << e.out;
}

// A server that connected to a listener of its own network (here the
// test's) is replayed on a link of the tool's.
TEST(Replay, ARunTheToolDidNotStartPlaysAgain) {
    Workplace w;
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(l, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    ASSERT_EQ(getsockname(l, (sockaddr *)&a, &n), 0);
    std::string setting = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    Options o;
    o.cwd = w.dir.path();
    o.link = false;
    o.args = {"-:b", "demo.btl", "card"};
    o.env = {{"PRYSSOR_LINK", setting}, {"PRYSSOR_TRACE", w.dir.file("card.txt")}, {"PRYSSOR_TRACE_WHOLE", "1"}};
    {
        Process p(HOXTER_PATH, o);
        pollfd q{l, POLLIN, 0};
        ASSERT_EQ(poll(&q, 1, 10000), 1) << "the server never connected";
        Link link(accept(l, nullptr, nullptr));
        EXPECT_EQ(link.recv(81), read_file(w.dir.file("demo.btl")));
        link.send_command(3, 1);
        EXPECT_EQ(link.recv_int32(), 21);
        EXPECT_EQ(link.recv_int32(), 0);
        link.send_command(12, 21, 100);
        EXPECT_EQ(link.recv_record().data, "card ");
        EXPECT_EQ(link.recv_int32(), 1);
        link.close();  // the card goes away
        EXPECT_EQ(p.wait().code, 42);
    }
    close(l);
    std::string head = trace_events(read_file(w.dir.file("card.txt")))[0];
    EXPECT_NE(head.find(", link " + setting + ", whole records, command line: "), std::string::npos) << head;
    Exit e = w.replay("card.txt");
    EXPECT_EQ(e.code, 0) << e.out << e.err;
    EXPECT_TRUE(has_line(e.out, "replay: the same as the trace: 2 commands, the same end")) << e.out;
}

// The script made from the demo's trace sends the same commands: run
// again, its trace has the same lines.
TEST(Replay, AScriptFromTheDemoSendsTheSame) {
    Workplace w;
    ASSERT_EQ(w.record_demo("trace.txt").code, 3);
    Exit made = w.tool({"--script-from", w.dir.file("trace.txt")});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(has_line(made.out, "$out = open_stream_out 0")) << made.out;
    EXPECT_TRUE(has_line(made.out, "write_block $copy \"Copied by the network:\\nTwo lines of a host file,\\nread by the "
                                   "program on the network.\\n\""))
        << made.out;
    EXPECT_TRUE(has_line(made.out, "#   -> length=62 result=0")) << made.out;
    write_file(w.dir.file("again.script"), made.out);
    std::vector<std::string> args = {"--timeout", "20", "-s", "again.script", HOXTER_PATH};
    args.insert(args.end(), std::begin(demo_args), std::end(demo_args));
    Exit again = w.tool(args, "again.txt");
    EXPECT_EQ(again.code, 3) << again.out << again.err;
    EXPECT_EQ(commands_of_trace(read_file(w.dir.file("again.txt"))),
              commands_of_trace(read_file(w.dir.file("trace.txt"))));
}
