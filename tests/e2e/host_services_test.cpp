// Services of the host that are not tied to a stream: the clock (28), renaming
// files (27), running command lines (26) and the environment (35).
#include "both_servers.h"
#include "netside.h"

#include <gtest/gtest.h>
#include <csignal>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace netside;

namespace {

struct server {
    TempDir dir;
    std::unique_ptr<Process> p;
    explicit server(Options o = {}) {
        o.cwd = dir.path();
        p = std::make_unique<Process>(HOXTER_PATH, o);
    }
    std::string file(const std::string &name) const { return dir.file(name); }
    void end() {
        p->link.send_command(24);
        EXPECT_EQ(p->link.recv_int32(), 0);
        Exit e = p->wait();
        EXPECT_EQ(e.code, 0) << e.describe() << " " << e.err;
    }
};

Options with_env(std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    Options o;
    o.env = std::move(env);
    return o;
}

int32_t rename_file(Process &p, const std::string &first, const std::string &second) {
    p.link.send_command(27, first, second);
    return p.link.recv_int32();
}

int32_t run_command(Process &p, const std::string &text) {
    p.link.send_command(26, text);
    return p.link.recv_int32();
}

}  // namespace

TEST(Clock, ReadTimeIsTheHostsCalendarTime) {
    server s;
    for (int i = 0; i < 3; i++) {
        time_t before = time(nullptr);
        s.p->link.send_command(28);
        int32_t seconds = s.p->link.recv_int32();
        time_t after = time(nullptr);
        EXPECT_EQ(s.p->link.recv_int32(), 0);
        EXPECT_LE(before, (time_t)(uint32_t)seconds);
        EXPECT_GE(after, (time_t)(uint32_t)seconds);
    }
    s.end();
}

// The second record names the file as it is, the first its new name.
TEST(Rename, SecondRecordIsThePresentName) {
    server s;
    write_file(s.file("old.txt"), "contents");
    ASSERT_EQ(::mkdir(s.file("sub").c_str(), 0755), 0);
    EXPECT_EQ(rename_file(*s.p, "new.txt", "old.txt"), 0);
    EXPECT_FALSE(file_exists(s.file("old.txt")));
    EXPECT_EQ(read_file(s.file("new.txt")), "contents");
    EXPECT_EQ(rename_file(*s.p, "sub/moved.txt", "new.txt"), 0) << "into another directory";
    EXPECT_EQ(read_file(s.file("sub/moved.txt")), "contents");
    // a record holding a zero byte ends its name there
    EXPECT_EQ(rename_file(*s.p, std::string("back.txt\0junk", 13), "sub/moved.txt"), 0);
    EXPECT_EQ(read_file(s.file("back.txt")), "contents");
    std::string longest(128, 'n');  // the longest name a host file may have here
    EXPECT_EQ(rename_file(*s.p, longest, "back.txt"), 0);
    EXPECT_EQ(read_file(s.file(longest)), "contents");
    s.end();
}

TEST(Rename, RefusalsChangeNothing) {
    server s;
    write_file(s.file("a.txt"), "file a");
    write_file(s.file("b.txt"), "file b");
    std::string long_name(129, 'x');
    struct { std::string first, second; int32_t result; } cases[] = {
        {"b.txt", "a.txt", 99},        // the new name exists: it is never replaced
        {"a.txt", "a.txt", 99},
        {"c.txt", "missing.txt", 99},  // no such file
        {"c.txt", "", 99},
        {"nodir/c.txt", "a.txt", 99},
        {long_name, "a.txt", 2},
        {"c.txt", long_name, 2},
    };
    for (auto &c : cases) {
        EXPECT_EQ(rename_file(*s.p, c.first, c.second), c.result) << c.first << " <- " << c.second;
        EXPECT_EQ(read_file(s.file("a.txt")), "file a");
        EXPECT_EQ(read_file(s.file("b.txt")), "file b");
        EXPECT_FALSE(file_exists(s.file("c.txt")));
    }
    write_file(s.file(long_name), "long");
    EXPECT_EQ(rename_file(*s.p, "c.txt", long_name), 2) << "even when the file exists";
    EXPECT_TRUE(file_exists(s.file(long_name)));
    s.end();
}

TEST(Rename, WrongTagInTheSecondRecordRenamesNothing) {
    server s;
    write_file(s.file("a.txt"), "file a");
    s.p->link.send(enc_int32(27) + enc_record("c.txt") + enc_int32(1));
    Exit e = s.p->wait();
    EXPECT_EQ(servers::without_received(e.err), "Last command = 27\nServer terminated: bad protocol when expecting record\n");
    s.p->link.expect_eof();
    EXPECT_TRUE(file_exists(s.file("a.txt")));
    EXPECT_FALSE(file_exists(s.file("c.txt")));
}

TEST(RunCommand, RunsTheTextThroughTheShell) {
    server s;
    EXPECT_EQ(run_command(*s.p, "touch made_by_command"), 0);
    EXPECT_TRUE(file_exists(s.file("made_by_command")));
    EXPECT_EQ(run_command(*s.p, "echo from the command; echo to stderr >&2"), 0);
    EXPECT_EQ(run_command(*s.p, "exit 3"), 0) << "the command's own status is not looked at";
    EXPECT_EQ(run_command(*s.p, "no_such_program_here 2>/dev/null"), 0);
    // a command whose reader has gone is ended quietly by SIGPIPE, as usual
    EXPECT_EQ(run_command(*s.p, "yes | head -n 1 >/dev/null"), 0);
    // the text ends at a zero byte in the record
    EXPECT_EQ(run_command(*s.p, std::string("touch zero_ends\0 it", 19)), 0);
    EXPECT_TRUE(file_exists(s.file("zero_ends")));
    EXPECT_FALSE(file_exists(s.file("it")));
    s.end();
    Exit e = s.p->wait();
    EXPECT_EQ(e.out, "from the command\n") << "the command shares the server's console";
    EXPECT_EQ(e.err, "to stderr\n");
}

TEST(RunCommand, TextLengthLimit) {
    server s;
    std::string at_limit = "touch made_512";
    at_limit.resize(512, ' ');
    std::string over = "touch made_513";
    over.resize(513, ' ');
    EXPECT_EQ(run_command(*s.p, over), 6);
    EXPECT_FALSE(file_exists(s.file("made_513"))) << "nothing runs";
    EXPECT_EQ(run_command(*s.p, std::string(600, 'x')), 6);
    EXPECT_EQ(run_command(*s.p, at_limit), 0);
    EXPECT_TRUE(file_exists(s.file("made_512")));
    s.end();
}

TEST(RunCommand, EmptyTextStartsTheUsersShell) {
    {
        server s(with_env({{"SHELL", std::nullopt}}));  // no $SHELL: /bin/sh, on our stdin
        s.p->write_stdin("touch made_by_sh\nexit\n");
        EXPECT_EQ(run_command(*s.p, ""), 0);
        EXPECT_TRUE(file_exists(s.file("made_by_sh")));
        s.end();
    }
    {
        TempDir bin;
        std::string shell = bin.file("my_shell");
        write_file(shell, "#!/bin/sh\ntouch made_by_my_shell\n");
        ASSERT_EQ(::chmod(shell.c_str(), 0755), 0);
        server s(with_env({{"SHELL", shell}}));
        EXPECT_EQ(run_command(*s.p, ""), 0);
        EXPECT_TRUE(file_exists(s.file("made_by_my_shell")));
        s.end();
    }
}

// On a terminal the interactive shell takes the terminal for its jobs; when it
// leaves, also killed without handing the terminal back, the server reads
// keys from it as before.
TEST(RunCommand, InteractiveShellOnTheTerminal) {
    struct { std::string typed; const char *made; } cases[] = {
        {"case $- in *i*) touch made_on_terminal;; esac; exit\n", "made_on_terminal"},
        {"touch made_before_kill; kill -9 $$\n", "made_before_kill"},
    };
    for (auto &c : cases) {
        Options o;
        o.in = Stdin::pty;
        o.out = Sink::pty;  // the whole console on a terminal: an interactive shell
        o.err = Sink::pty;
        o.env = {{"SHELL", std::nullopt}};
        server s(o);
        s.p->type(c.typed);
        EXPECT_EQ(run_command(*s.p, ""), 0);
        EXPECT_TRUE(file_exists(s.file(c.made))) << c.typed;
        s.p->link.send_command(38);
        s.p->type("z");
        EXPECT_EQ(s.p->link.recv_int32(), 'z') << c.typed;
        EXPECT_EQ(s.p->link.recv_int32(), 0);
        s.end();
    }
}

TEST(RunCommand, ShellThatCannotStartGives99) {
    server s(with_env({{"SHELL", "/nonexistent/shell"}}));
    EXPECT_EQ(run_command(*s.p, ""), 99);
    EXPECT_EQ(run_command(*s.p, "touch still_served"), 0) << "serving goes on";
    EXPECT_TRUE(file_exists(s.file("still_served")));
    s.end();
}

// Ctrl-C belongs to the command while it runs; the server keeps serving, and
// afterwards a break ends the server again.
TEST(RunCommand, InterruptGoesToTheCommand) {
    server s;
    EXPECT_EQ(run_command(*s.p, "kill -INT $PPID; touch server_survived"), 0);
    EXPECT_TRUE(file_exists(s.file("server_survived")));
    EXPECT_EQ(run_command(*s.p, "kill -INT $$; touch command_survived"), 0);
    EXPECT_FALSE(file_exists(s.file("command_survived"))) << "the command gets SIGINT as usual";
    s.p->signal(SIGINT);
    Exit e = s.p->wait();
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(e.err, "Server terminated: aborted by user\n");
}

TEST(RunCommand, CommandDoesNotHoldTheLink) {
    Options o;
    o.control = true;
    server s(o);
    EXPECT_EQ(run_command(*s.p, "for fd in 3 4; do [ -S /proc/$$/fd/$fd ] && touch has_$fd; done; true"),
              0);
    EXPECT_FALSE(file_exists(s.file("has_3"))) << "the link";
    EXPECT_FALSE(file_exists(s.file("has_4"))) << "the control channel";
    s.end();
}

// The server takes a write past the file size limit as a failed write, but a
// command it runs meets the limit as it would anywhere: killed by SIGXFSZ.
TEST(RunCommand, CommandMeetsTheFileSizeLimitAsUsual) {
    Options o;
    o.file_size_limit = 4096;
    server s(o);
    EXPECT_EQ(run_command(*s.p, "head -c 8192 /dev/zero > big; echo $? > status"), 0);
    EXPECT_EQ(read_file(s.file("status")), std::to_string(128 + SIGXFSZ) + "\n");
    s.end();
}

TEST(Environment, ReadEnvironment) {
    std::string long_value(600, 'v');
    long_value[511] = 'L';
    server s(with_env({{"PATH", "/usr/bin:/bin:/opt/pryssor"},
                       {"LONG_VALUE", long_value},
                       {"EXACT_512", std::string(512, 'e')},
                       {"EMPTY_VALUE", ""},
                       {"CaseMatters", "yes"},
                       {"EQ_TEST", "a=b"},
                       {"UNDEFINED_HERE", std::nullopt}}));
    struct { std::string name; std::string value; int32_t result; } cases[] = {
        {"PATH", "/usr/bin:/bin:/opt/pryssor", 0},
        {std::string("PATH\0ignored", 12), "/usr/bin:/bin:/opt/pryssor", 0},
        {"LONG_VALUE", long_value.substr(0, 512), 0},
        {"EXACT_512", std::string(512, 'e'), 0},
        {"EMPTY_VALUE", "", 0},
        {"CaseMatters", "yes", 0},
        {"CASEMATTERS", "", 99},
        {"UNDEFINED_HERE", "", 99},
        {"", "", 99},
        {"EQ_TEST=a", "", 99},  // a name holding "=" matches nothing
        {"=", "", 99},
        {std::string(512, 'N'), "", 99},
        {std::string(513, 'N'), "", 6},
    };
    for (auto &c : cases) {
        s.p->link.send_command(35, c.name);
        Record r = s.p->link.recv_record();
        EXPECT_EQ(r.data, c.value) << c.name.substr(0, 20);
        EXPECT_EQ(r.empty_tag, c.value.empty()) << "an empty value is the empty record";
        EXPECT_EQ(s.p->link.recv_int32(), c.result) << c.name.substr(0, 20);
    }
    s.p->link.send_command(35, empty_record);
    EXPECT_EQ(hex(s.p->link.recv(12)), "08 00 00 00 04 00 00 00 63 00 00 00");
    s.end();
}
