// A trace from someone else is data: replayed, it never chooses the program
// that runs, is confined to the directory it replays in unless the user says
// otherwise, cannot turn a script made from it into commands of its own, and
// none of its bytes (nor the far end's) reach the user's terminal raw.  The
// end of the run is compared like every reply.
#include "netside.h"
#include "../e2e/trace_lines.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace netside;

namespace {

const std::vector<std::string> demo_args = {"-:b", "demo.btl", "Hello", "from", "the", "network"};

// top/ holds the files nothing replayed may reach; top/work/ the demo's,
// where runs are recorded and replayed.
struct Place {
    TempDir top{"pryssor-replay-safety"};
    std::string work = top.file("work");
    Place() {
        mkdir(work.c_str(), 0755);
        copy_demo(work);
    }
    static void copy_demo(const std::string &dir) {
        for (const char *name : {"demo.script", "demo.btl", "notes.txt"})
            write_file(dir + "/" + name, read_file(std::string(EXAMPLES_DIR) + "/" + name));
    }
    std::string at(const std::string &name) const { return work + "/" + name; }

    // pryssor-net with `args`, in `dir` (default: work/).
    Exit tool(std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
              const std::string &dir = "") {
        Options o;
        o.args = std::move(args);
        o.cwd = dir.empty() ? work : dir;
        o.link = false;
        o.in = Stdin::null;
        o.timeout = Millis(120000);  // the replay's own bound comes first
        o.env = {{"PRYSSOR_TRACE", std::nullopt}, {"PRYSSOR_ROOT", std::nullopt}, {"TZ", "UTC"}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        Process p(PRYSSOR_NET_PATH, o);
        return p.wait();
    }
    // A run of the script `script` (in work/), traced whole to `trace`.
    Exit record(const std::string &trace, const std::string &script, std::vector<std::string> args = demo_args,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        std::vector<std::string> all = {"--timeout", "20", "-s", script, HOXTER_PATH};
        all.insert(all.end(), args.begin(), args.end());
        env.push_back({"PRYSSOR_TRACE", at(trace)});
        env.push_back({"PRYSSOR_TRACE_WHOLE", "1"});
        return tool(all, env);
    }
    Exit replay(const std::string &trace, std::vector<std::string> more = {},
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}, const std::string &dir = "") {
        std::vector<std::string> args = {"--timeout", "20", "--replay", at(trace)};
        args.insert(args.end(), more.begin(), more.end());
        return tool(args, env, dir);
    }
    // The trace with the first `from` replaced by `to`.
    void edit(const std::string &trace, const std::string &from, const std::string &to,
              const std::string &into = "") {
        std::string text = read_file(at(trace));
        size_t i = text.find(from);
        ASSERT_NE(i, std::string::npos) << from << " in\n" << text;
        text.replace(i, from.size(), to);
        write_file(at(into.empty() ? trace : into), text);
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string command_line_of(const std::string &trace_text) {
    std::string head = trace_text.substr(0, trace_text.find('\n'));
    return head.substr(head.find(", command line: ") + 16);
}

// The last event of the trace text: "end: ..., status N".
std::string last_event(const std::string &text) {
    std::vector<std::string> events = trace_events(text);
    return events.empty() ? "" : events.back();
}

}  // namespace

// A trace naming a program of its own: nothing of it runs.  One naming a
// program called hoxter gets the hoxter beside pryssor-net, not its own.
TEST(ReplaySafety, TheProgramIsTheUsersChoiceNeverTheTraces) {
    Place p;
    ASSERT_EQ(p.record("run.trace", "demo.script").code, 3);
    std::string line = command_line_of(read_file(p.at("run.trace")));
    write_file(p.at("hoxter"), "#!/bin/sh\necho planted > pwned\n");
    chmod(p.at("hoxter").c_str(), 0755);
    std::string beside = std::string(PRYSSOR_NET_PATH).substr(0, std::string(PRYSSOR_NET_PATH).rfind('/')) + "/hoxter";
    struct {
        const char *what;
        std::string command_line;
        int status;
        std::string said;
    } cases[] = {
        {"a shell", "/bin/sh -c \"id > pwned\"", 2, "the trace names the program \"/bin/sh\", which is neither"},
        {"a long sleep", "/bin/sleep 100000", 2, "give the SERVER to replay it against"},
        {"a planted hoxter", "./hoxter -:b demo.btl Hello from the network", 0,
         "against " + beside + " in " + p.work + ", confined to " + p.work},
    };
    for (auto &c : cases) {
        p.edit("run.trace", line, c.command_line, "edited.trace");
        Exit e = p.replay("edited.trace");
        EXPECT_EQ(e.code, c.status) << c.what << "\n" << e.out << e.err;
        EXPECT_TRUE(has(e.out + e.err, c.said)) << c.what << "\n" << e.out << e.err;
        EXPECT_FALSE(file_exists(p.at("pwned"))) << c.what;
    }
}

// A run recorded unconfined that runs a host command, writes outside the
// directory and deletes a file there: replayed as it comes, none of it is
// repeated and the first difference says why; with --unconfined, all of it
// is, and the replay is the same as the trace.
TEST(ReplaySafety, AnUnconfinedTraceIsReplayedConfinedUnlessTheUserSaysSo) {
    Place p;
    // Outside by absolute names: a name climbing above the drive's root is
    // refused even unconfined.
    write_file(p.at("reach.script"), "run_command \"echo ran >> ran.txt\"\n"
                                     "$o = open_file \"" + p.top.file("outside.txt") + "\" 1 1 1 0\n"
                                     "write_block $o \"written by the network\\n\"\n"
                                     "close_stream $o 0\n"
                                     "$d = open_file \"" + p.top.file("doomed.txt") + "\" 1 0 0 0\n"
                                     "close_stream $d 1\n"
                                     "set_result 4\n"
                                     "terminate\n");
    auto reset = [&] {
        unlink(p.at("ran.txt").c_str());
        write_file(p.top.file("outside.txt"), "untouched\n");
        write_file(p.top.file("doomed.txt"), "doomed\n");
    };
    reset();
    ASSERT_EQ(p.record("reach.trace", "reach.script").code, 4);
    ASSERT_EQ(read_file(p.at("ran.txt")), "ran\n");
    ASSERT_FALSE(file_exists(p.top.file("doomed.txt")));
    reset();

    Exit confined = p.replay("reach.trace");
    EXPECT_EQ(confined.code, 1) << confined.out << confined.err;
    EXPECT_TRUE(has(confined.out, "the first difference: command 1 of 8 (trace line 4), 26 run_command")) << confined.out;
    EXPECT_TRUE(has(confined.out, "  the replay is confined to " + p.work +
                                      ", which refuses a host command; --unconfined replays the run as it was recorded"))
        << confined.out;
    EXPECT_FALSE(file_exists(p.at("ran.txt")));
    EXPECT_EQ(read_file(p.top.file("outside.txt")), "untouched\n");
    EXPECT_TRUE(file_exists(p.top.file("doomed.txt")));

    // Past the host command, the write outside is refused too, and said so.
    p.edit("reach.trace", " 26 run_command [19 \"echo ran >> ran.txt\"] -> 0",
           " 26 run_command [19 \"echo ran >> ran.txt\"] -> 99", "outside.trace");
    Exit outside = p.replay("outside.trace");
    EXPECT_EQ(outside.code, 1) << outside.out << outside.err;
    EXPECT_TRUE(has(outside.out, "  the replay is confined to " + p.work + ", which refuses a name outside it;"))
        << outside.out;
    EXPECT_EQ(read_file(p.top.file("outside.txt")), "untouched\n");

    Exit trusted = p.replay("reach.trace", {"--unconfined"});
    EXPECT_EQ(trusted.code, 0) << trusted.out << trusted.err;
    EXPECT_TRUE(has(trusted.out, ", unconfined, as recorded (--unconfined)\n")) << trusted.out;
    EXPECT_TRUE(has(trusted.out, "replay: the same as the trace: 8 commands, the same end")) << trusted.out;
    EXPECT_EQ(read_file(p.at("ran.txt")), "ran\n");
    EXPECT_EQ(read_file(p.top.file("outside.txt")), "written by the network\n");
    EXPECT_FALSE(file_exists(p.top.file("doomed.txt")));

    // A host command's status is compared by its shape: another number is
    // listed as varying, not a difference.
    reset();
    p.edit("reach.trace", " 26 run_command [19 \"echo ran >> ran.txt\"] -> 0",
           " 26 run_command [19 \"echo ran >> ran.txt\"] -> 7", "status.trace");
    Exit varied = p.replay("status.trace", {"--unconfined"});
    EXPECT_EQ(varied.code, 0) << varied.out << varied.err;
    EXPECT_TRUE(has(varied.out, "varying: command 1 of 8 (trace line 4), 26 run_command: result recorded 7, now 0"))
        << varied.out;
}

// The directory a replay may change: --root, else the user's own
// PRYSSOR_ROOT, else the current directory.  The demo's copy goes there.
TEST(ReplaySafety, TheConfiningDirectoryIsTheUsers) {
    Place p;
    ASSERT_EQ(p.record("run.trace", "demo.script").code, 3);
    unlink(p.at("copy.txt").c_str());
    struct {
        const char *what;
        std::vector<std::string> args;
        const char *root_variable;
        std::string said;
    } cases[] = {
        {"--root", {"--root", p.top.file("given")}, nullptr, "confined to " + p.top.file("given") + " (--root)"},
        {"PRYSSOR_ROOT", {}, "users", "confined to " + p.top.file("users") + " (PRYSSOR_ROOT)"},
        {"neither", {}, nullptr, "confined to " + p.work + ", which the replay may change"},
    };
    for (auto &c : cases) {
        std::string dir = c.root_variable ? p.top.file(c.root_variable) : c.args.empty() ? p.work : c.args[1];
        if (dir != p.work) {
            mkdir(dir.c_str(), 0755);
            Place::copy_demo(dir);
        }
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        if (c.root_variable) env.push_back({"PRYSSOR_ROOT", dir});
        Exit e = p.replay("run.trace", c.args, env);
        EXPECT_EQ(e.code, 0) << c.what << "\n" << e.out << e.err;
        EXPECT_TRUE(has(e.out, c.said)) << c.what << "\n" << e.out;
        EXPECT_TRUE(file_exists(dir + "/copy.txt")) << c.what;
        if (dir != p.work) {
            EXPECT_FALSE(file_exists(p.at("copy.txt"))) << c.what;
        }
    }
    // A trace's own claim of confinement (here: to /, handing out HOME) is
    // not taken: the replay is confined to the current directory.
    p.edit("run.trace", ", whole records", ", confined to / (PRYSSOR_ROOT), environment: HOME, whole records",
           "claims.trace");
    Exit claims = p.replay("claims.trace");
    EXPECT_EQ(claims.code, 0) << claims.out << claims.err;
    EXPECT_TRUE(has(claims.out, "confined to " + p.work + ", which the replay may change")) << claims.out;
    Exit missing = p.replay("run.trace", {"--root", p.top.file("none")});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "pryssor-net: --root " + p.top.file("none") + " is not a directory; cannot replay\n");
    unlink(p.at("demo.btl").c_str());
    Exit no_boot = p.replay("run.trace");
    EXPECT_EQ(no_boot.code, 2) << no_boot.out;
    EXPECT_EQ(no_boot.err, "pryssor-net: the boot file demo.btl the run's command line names: No such file or "
                           "directory; cannot replay\n");
    EXPECT_EQ(no_boot.out, "");
}

// A run recorded confined names its files relative to its root: replayed
// in a copy elsewhere, it is the same; --unconfined wants its root.
TEST(ReplaySafety, AConfinedTraceReplaysInAnotherDirectory) {
    Place p;
    ASSERT_EQ(p.record("run.trace", "demo.script", demo_args, {{"PRYSSOR_ROOT", p.work}}).code, 3);
    EXPECT_TRUE(has(read_file(p.at("run.trace")), ", confined to " + p.work + " (PRYSSOR_ROOT)"));
    std::string elsewhere = p.top.file("elsewhere");
    mkdir(elsewhere.c_str(), 0755);
    Place::copy_demo(elsewhere);
    Exit e = p.replay("run.trace", {}, {}, elsewhere);
    EXPECT_EQ(e.code, 0) << e.out << e.err;
    EXPECT_TRUE(has(e.out, "replay: the same as the trace: 18 commands")) << e.out;
    EXPECT_TRUE(file_exists(elsewhere + "/copy.txt"));

    std::string moved = p.top.file("moved");
    std::string trace = read_file(p.at("run.trace"));
    ASSERT_EQ(rename(p.work.c_str(), moved.c_str()), 0);
    write_file(elsewhere + "/run.trace", trace);
    Exit gone = p.tool({"--replay", "run.trace", "--unconfined"}, {}, elsewhere);
    EXPECT_EQ(gone.code, 2) << gone.out;
    EXPECT_EQ(gone.err, "pryssor-net: run.trace: the run was confined to " + p.work +
                            ", which is not a directory here: --unconfined replays it only where that directory is\n");
}

// A word of the command line holding a newline cannot end the script's
// comment: the script made from the trace, run, sends the run's commands
// and no other.
TEST(ReplaySafety, AScriptFromATraceRunsNothingTheTraceWrote) {
    Place p;
    ASSERT_EQ(p.record("run.trace", "demo.script").code, 3);
    std::string line = command_line_of(read_file(p.at("run.trace")));
    p.edit("run.trace", line, line + " \"x\\nrun_command \\\"echo pwned > pwned\\\"\"");
    Exit made = p.tool({"--script-from", p.at("run.trace")});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(has(made.out, " \"x\\nrun_command \\\"echo pwned > pwned\\\"\"\n")) << made.out;
    size_t commands = 0;
    for (size_t at = 0; (at = made.out.find("\nrun_command", at)) != std::string::npos; at++) commands++;
    EXPECT_EQ(commands, 0u) << made.out;
    write_file(p.at("made.script"), made.out);
    Exit run = p.tool({"--timeout", "20", "-s", "made.script", HOXTER_PATH, "-:b", "demo.btl"});
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_FALSE(file_exists(p.at("pwned")));
}

// Bytes that would move a terminal, in a trace's program name, its words
// and its end, and in the far end's control lines, reach the output
// escaped.
TEST(ReplaySafety, NoByteFromElsewhereReachesTheTerminalRaw) {
    Place p;
    ASSERT_EQ(p.record("run.trace", "demo.script").code, 3);
    std::string line = command_line_of(read_file(p.at("run.trace")));
    const std::string moves = "\x1b]0;TITLE\x07\x1b[2J\x9b\xc2\x9b\xff\x7f";
    p.edit("run.trace", "run of hoxter,", "run of hox" + moves + "\xc3\xa9ter,");  // é stays as it is
    p.edit("run.trace", line, "\"/bin/" + std::string("\\x1B[2J") + "sh\" \"\\x1B]0;T\\x07\"");
    p.edit("run.trace", "end: the termination command", "end: the termination" + moves + " command");
    // The server's own console output shares the streams: its boot line
    // ends with a carriage return, which is let pass here.
    auto raw = [](const std::string &text) {
        for (unsigned char c : text)
            if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F || c == 0x9B || c == 0xFF) return true;
        return false;
    };
    Exit named = p.replay("run.trace");
    EXPECT_EQ(named.code, 2);
    EXPECT_TRUE(has(named.err, "the program \"/bin/\\x1B[2Jsh\"")) << named.err;
    std::vector<std::string> server = {HOXTER_PATH};
    server.insert(server.end(), demo_args.begin(), demo_args.end());
    Exit ended = p.replay("run.trace", server);
    EXPECT_EQ(ended.code, 1) << ended.out << ended.err;
    EXPECT_TRUE(has(ended.out, "a run of hox\\x1B]0;TITLE\\x07\\x1B[2J\\x9B\\xC2\\x9B\\xFF\\x7F\xc3\xa9ter with 18")) << ended.out;
    EXPECT_TRUE(has(ended.out, "the first difference: the end: recorded the termination\\x1B]0;")) << ended.out;
    Exit script = p.tool({"--script-from", p.at("run.trace")});
    EXPECT_EQ(script.code, 0);
    for (const Exit *e : {&named, &ended, &script}) EXPECT_FALSE(raw(e->out + e->err)) << e->out << e->err;

    // The far end: a stand-in server that writes control lines and goes.
    write_file(p.at("fake"), "#!/bin/sh\nprintf 'reset 1\\033]0;TITLE\\007\\nanalyse \\233 \\302\\233 \\\\x1B\\n' "
                             ">&${PRYSSOR_LINK_CONTROL#fd:}\n");
    chmod(p.at("fake").c_str(), 0755);
    write_file(p.at("end.script"), "terminate\n");
    Exit far = p.tool({"--timeout", "20", "-s", "end.script", p.at("fake")});
    EXPECT_TRUE(has(far.out, "control: reset 1\\x1B]0;TITLE\\x07\n")) << far.out;
    EXPECT_TRUE(has(far.out, "control: analyse \\x9B \\xC2\\x9B \\\\x1B\n")) << far.out;
    EXPECT_FALSE(raw(far.out + far.err)) << far.out << far.err;
}

// The tool's listener beyond the loopback says, on a terminal, that whoever
// connects is taken for the server; on the loopback it does not.
TEST(ReplaySafety, TheToolsWideListenerWarns) {
    struct {
        const char *setting;
        bool warned;
    } cases[] = {{"tcp-listen:0.0.0.0:0", true}, {"tcp-listen:127.0.0.1:0", false}};
    for (auto &c : cases) {
        Options o;
        o.args = {"--link", c.setting};
        o.link = false;
        o.in = Stdin::pty;
        o.out = Sink::pty;
        o.err = Sink::pty;
        Process tool(PRYSSOR_NET_PATH, o);
        std::string first = tool.read_until(Stream::pty, "\r\n");
        EXPECT_TRUE(has(first, "pryssor-net: waiting for the server on ")) << first;
        if (c.warned) {
            std::string second = tool.read_until(Stream::pty, "\r\n");
            std::string host = std::string(c.setting).substr(11, 7);
            EXPECT_TRUE(has(second, "pryssor-net: anyone who can reach " + host + ":")) << second;
            EXPECT_TRUE(has(second, " is taken for the server, and gets what this session sends\r\n")) << second;
        }
        tool.signal(SIGTERM);
        tool.wait();
        EXPECT_EQ(has(tool.output(Stream::pty), "anyone who can reach"), c.warned) << c.setting << "\n"
                                                                                  << tool.output(Stream::pty);
    }
}

// The end is compared: another status, or another way with the same
// status, is a difference; a break is sent again as the signal it was.
TEST(ReplaySafety, TheEndIsCompared) {
    Place p;
    ASSERT_EQ(p.record("run.trace", "demo.script").code, 3);
    // Runs of the server that end by a break, recorded by hand.
    for (int sig : {SIGINT, SIGHUP}) {
        std::string name = sig == SIGINT ? "int.trace" : "hup.trace";
        Options o;
        o.cwd = p.work;
        o.args = {"-:b", "demo.btl"};
        o.env = {{"PRYSSOR_TRACE", p.at(name)}, {"PRYSSOR_TRACE_WHOLE", "1"}};
        Process server(HOXTER_PATH, o);
        EXPECT_EQ(server.link.recv(81).size(), 81u);
        server.link.send_command(25, 6);
        EXPECT_EQ(server.link.recv_int32(), 0);
        server.signal(sig);
        server.wait();
    }
    EXPECT_TRUE(has(last_event(read_file(p.at("hup.trace"))), "end: a break (SIGHUP), status ")) << read_file(p.at("hup.trace"));
    p.edit("run.trace", "end: the termination command, status 3", "end: the termination command, status 4",
           "status.trace");
    p.edit("run.trace", "end: the termination command, status 3", "end: a break (SIGINT), status 3", "way.trace");
    p.edit("int.trace", "end: a break (SIGINT)", "end: a link error (the error line raised, or the link closed)",
           "closed.trace");
    // Its one request cut short by the break: the replay sends the bytes
    // that came and then the break, and never closes the link, which would
    // race the break for the end.
    p.edit("int.trace", "25 set_result 6 -> 0", "25 set_result <cut short: received 06 00> -> no reply",
           "cut.trace");
    struct {
        const char *trace;
        int status;
        std::string said;
    } cases[] = {
        {"run.trace", 0, "replay: the same as the trace: 18 commands"},
        {"status.trace", 1, "the first difference: the end: recorded the termination command, status 4; now the "
                            "termination command, status 3"},
        {"way.trace", 1, "the first difference: the end: recorded a break (SIGINT), status 3; now the termination "
                         "command, status 3"},
        {"int.trace", 0, "replay: the same as the trace: 1 command, the same end"},
        {"hup.trace", 0, "replay: the same as the trace: 1 command, the same end"},
        {"closed.trace", 0, "replay: the same as the trace: 1 command, the same end"},
        {"cut.trace", 0, "replay: the same as the trace: 1 command, the same end"},
    };
    for (auto &c : cases) {
        std::string own = p.top.file(std::string(c.trace) + ".replayed");
        Exit e = p.replay(c.trace, {}, {{"PRYSSOR_TRACE", own}});
        EXPECT_EQ(e.code, c.status) << c.trace << "\n" << e.out << e.err;
        EXPECT_TRUE(has(e.out, c.said)) << c.trace << "\n" << e.out;
        if (std::string(c.trace) == "hup.trace") {
            EXPECT_TRUE(has(last_event(read_file(own)), "end: a break (SIGHUP), status ")) << read_file(own);
        }
    }
    // A trace of the replay that cannot be written leaves the status alone to compare.
    Exit full = p.replay("status.trace", {}, {{"PRYSSOR_TRACE", "/dev/full"}});
    EXPECT_EQ(full.code, 1) << full.out;
    Exit unknown = p.replay("run.trace", {}, {{"PRYSSOR_TRACE", "/dev/full"}});
    EXPECT_EQ(unknown.code, 0) << unknown.out << unknown.err;
    EXPECT_TRUE(has(unknown.out, ", the same status (the way it ended is not in the trace of the replay)\n"))
        << unknown.out;
}

// Without --timeout, a replay gives up on a server that makes no progress
// for the trace's largest gap between two lines plus 10 s, naming the
// command it waited on.  (The bound is a safety net here, not measured.)
TEST(ReplaySafety, AReplayNeverWaitsForEver) {
    Place p;
    write_file(p.at("short.script"), "set_result 1\nterminate\n");
    ASSERT_EQ(p.record("short.trace", "short.script", {}).code, 1);
    Exit e = p.tool({"--replay", p.at("short.trace"), "/bin/sleep", "600"});
    EXPECT_EQ(e.code, 2) << e.out << e.err;
    EXPECT_TRUE(has(e.err, "pryssor-net: gave up awaiting command 1 of 2 (trace line 2), 25 set_result: the server "
                           "made no progress for 10."))
        << e.err;
    EXPECT_TRUE(has(e.err, " s (the trace's largest gap between two lines, 0.")) << e.err;
    EXPECT_TRUE(has(e.out, "against /bin/sleep in " + p.work)) << e.out;
}

// A bound longer than a clock can count (a trace's gap of centuries, or
// such a --timeout) is as long as any wait lasts, never one already over.
TEST(ReplaySafety, AnEndlessBoundIsNoBoundAtAll) {
    Place p;
    write_file(p.at("long.script"), "set_result 1\nterminate\n");
    ASSERT_EQ(p.record("long.trace", "long.script", {}).code, 1);
    std::string text = read_file(p.at("long.trace"));
    size_t last = text.rfind("\n+", text.size() - 2), before = text.rfind("\n+", last - 1);
    ASSERT_NE(before, std::string::npos) << text;
    for (size_t at : {last, before}) text.replace(at + 1, text.find('.', at) - at - 1, "+10000000000");
    write_file(p.at("long.trace"), text);
    for (std::vector<std::string> args : {std::vector<std::string>{"--replay", p.at("long.trace")},
                                          {"--timeout", "1e10", "--replay", p.at("long.trace")}}) {
        Exit e = p.tool(args);
        EXPECT_EQ(e.code, 0) << args[0] << "\n" << text << e.out << e.err;
        EXPECT_TRUE(has(e.out, "replay: the same as the trace: 2 commands, the same end")) << e.out << e.err;
    }
}

// The variables the run read are answered from the user's own environment,
// to the replay alone: its values vary, and are listed so.
TEST(ReplaySafety, TheVariablesReadAreTheUsers) {
    Place p;
    write_file(p.at("env.script"), "read_environment \"REPLAY_SAFETY_NAME\"\nterminate\n");
    ASSERT_EQ(p.record("env.trace", "env.script", {}, {{"REPLAY_SAFETY_NAME", "recorded"}}).code, 0);
    Exit e = p.replay("env.trace", {}, {{"REPLAY_SAFETY_NAME", "the user's"}});
    EXPECT_EQ(e.code, 0) << e.out << e.err;
    EXPECT_TRUE(has(e.out, "read_environment: value recorded [8 \"recorded\"], now [10 \"the user's\"]")) << e.out;
}

// A request the network cut short by closing the link is cut short again.
TEST(ReplaySafety, ARequestCutShortIsCutAgain) {
    Place p;
    {
        Options o;
        o.cwd = p.work;
        o.env = {{"PRYSSOR_TRACE", p.at("cut.trace")}, {"PRYSSOR_TRACE_WHOLE", "1"}};
        Process server(HOXTER_PATH, o);
        server.link.send_command(25, 2);
        EXPECT_EQ(server.link.recv_int32(), 0);
        server.link.send(enc_int32(12) + enc_int32(21));
        server.link.close();
        server.wait();
    }
    std::string recorded = read_file(p.at("cut.trace"));
    ASSERT_TRUE(has(recorded, " 12 read_block 21 -> no reply\n")) << recorded;
    std::string own = p.top.file("replayed.trace");
    Exit e = p.replay("cut.trace", {}, {{"PRYSSOR_TRACE", own}});
    EXPECT_EQ(e.code, 0) << e.out << e.err;
    EXPECT_TRUE(has(e.out, "replay: the same as the trace: 2 commands, the same end")) << e.out;
    EXPECT_TRUE(has(read_file(own), " 12 read_block 21 -> no reply\n")) << read_file(own);
}

// "break" at the prompt ends the server with SIGINT, as its trace says.
TEST(ReplaySafety, BreakAtThePromptSendsSigint) {
    Place p;
    Options o;
    o.args = {"--timeout", "20", HOXTER_PATH};
    o.cwd = p.work;
    o.link = false;
    o.in = Stdin::pty;
    o.out = Sink::pty;
    o.err = Sink::pty;
    o.env = {{"PRYSSOR_TRACE", p.at("break.trace")}};
    Process tool(PRYSSOR_NET_PATH, o);
    tool.read_until(Stream::pty, "> ");
    tool.type("break\r");
    tool.read_until(Stream::pty, "hoxter: exit status ");
    tool.wait();
    EXPECT_TRUE(has(last_event(read_file(p.at("break.trace"))), "end: a break (SIGINT), status "))
        << read_file(p.at("break.trace"));
}
