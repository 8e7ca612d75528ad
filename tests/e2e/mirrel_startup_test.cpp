// mirrel as the network meets it: its command line, its boot and its ways out.
#include "both_servers.h"
#include "netside.h"

#include <gtest/gtest.h>
#include <csignal>

using namespace netside;
using servers::end_serving;

namespace {

// Runs the mirrel program as a child process, plays the network on its link, and checks its
// output, its exit code and the lines it writes on the control channel. start() gives each run a
// fresh directory, with a boot file in it when bytes are given. A test then either ends the run
// through end_serving() or provokes an exit and waits for it. The two lists are the exact control
// lines expected from a boot.
const std::vector<std::string> plain_reset = {"analyse 0", "reset 0", "reset 1", "reset 0"};
// Here analyse goes up before the reset pulse and down only after it, so it is high for the whole
// pulse. The plain list has no "analyse 1" at all.
const std::vector<std::string> analyse_reset = {"reset 0", "analyse 0", "analyse 1",
                                                "reset 1", "reset 0",   "analyse 0"};

// Members are destroyed in reverse order, so the process goes first and the directory it runs in
// after it. Keep dir declared before p.
struct run {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    std::unique_ptr<Process> p;
};

run start(std::vector<std::string> args, const char *boot_bytes = nullptr) {
    run r;
    // With a null pointer no net.bin exists, so a test that names it in its arguments must also
    // pass the bytes.
    if (boot_bytes) write_file(r.dir->file("net.bin"), boot_bytes);
    Options o;
    o.args = std::move(args);
    // The child runs inside the directory, which is why the tests can name the boot file as plain
    // "net.bin".
    o.cwd = r.dir->path();
    o.control = true;
    r.p = std::make_unique<Process>(MIRREL_PATH, o);
    return r;
}

// Takes exactly n lines and does not need the end of the channel, so a reset can be checked while
// the server still runs.
std::vector<std::string> lines(Process &p, size_t n) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n; i++) v.push_back(p.read_control_line());
    return v;
}

}  // namespace

TEST(MirrelStartup, NoArgumentsServesAtOnce) {
    // An option given without a boot file must behave like an empty command line: no output and no
    // reset.
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-:x"}}) {
        run r = start(args);
        Exit e = end_serving(*r.p);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err, "");
        EXPECT_TRUE(r.p->control_lines_until_eof().empty()) << "no reset without a boot file";
    }
}

TEST(MirrelStartup, BootResetsAndSendsTheFile) {
    run r = start({"-:b", "net.bin", "-:x", "alpha", "-:z", "beta"}, "0123456789");
    EXPECT_EQ(lines(*r.p, 6), analyse_reset) << "analyse reset, and no peeks after it";
    EXPECT_EQ(r.p->link.recv(10), "0123456789");
    Exit e = end_serving(*r.p);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, "Booting root pryssor ...\n");
    EXPECT_EQ(e.err, "");

    // Option letters count in either case, and "/" works like "-": -:B boots as -:b does, and /:E
    // turns on the watch of the error line.
    run plain = start({"-:B", "net.bin", "/:E"}, "xyz");
    EXPECT_EQ(lines(*plain.p, 4), plain_reset);
    EXPECT_EQ(plain.p->link.recv(3), "xyz");
    plain.p->send_control("error 1");  // -:e was given
    Exit e2 = plain.p->wait();
    EXPECT_EQ(e2.code, 42);
    EXPECT_EQ(e2.err, "Server terminated: error in pryssor system\n");
}

TEST(MirrelStartup, DashIPrintsVersionAndCopyrightOnStdout) {
    run r = start({"-:i", "-:b", "net.bin"}, "a");
    // Taking the single boot byte off the link shows that the boot got through before the run is
    // ended.
    r.p->link.recv(1);
    Exit e = end_serving(*r.p);
    EXPECT_EQ(e.code, 0);
    // rfind with start position 0 can only match at the very beginning, so this tests a prefix.
    EXPECT_EQ(e.out.rfind("Mirrel V0.0 (April 1994)\n", 0), 0u);
    EXPECT_EQ(std::count(e.out.begin(), e.out.end(), '\n'), 3);
    // The boot line is 25 characters with its newline, so it must be the last thing printed.
    EXPECT_EQ(e.out.substr(e.out.size() - 25), "Booting root pryssor ...\n");
    EXPECT_EQ(e.err, "");
}

TEST(MirrelStartup, BadCommandLines) {
    struct { std::vector<std::string> args; std::string out; } cases[] = {
        {{"-:b"}, "Missing boot file name parameter\n"},
        {{"alpha", "-:l"}, "Missing link address parameter\n"},
        {{"-:b", std::string(64, 'n')}, "Boot file name too long: " + std::string(64, 'n') + "\n"},
        {{std::string(100, 'a'), std::string(30, 'b')}, "Command line too long\n"},
    };
    for (auto &c : cases) {
        run r = start(c.args);
        Exit e = r.p->wait();
        // mirrel tells the detail on standard output and only the closing line on standard error;
        // hoxter puts both on standard error.
        EXPECT_EQ(e.out, c.out);
        EXPECT_EQ(e.err, "Server terminated: bad command line\n");
        EXPECT_EQ(e.code, 2) << "a bad command line is a failed run";
        EXPECT_TRUE(r.p->control_lines_until_eof().empty()) << "the root processor is untouched";
    }
}

TEST(MirrelStartup, LongestBootNameAndFullTextAreAccepted) {
    std::string name(63, 'n');
    // Both lengths are accepted here, while a 64-character name and words of 100 and 30 characters
    // are refused above. The 63 characters of the name are not counted with the 127 of the text.
    run r = start({"-:b", name, std::string(127, 't')});
    Exit e = r.p->wait();  // the file does not exist: the boot fails, not the command line
    EXPECT_EQ(e.out, "Booting root pryssor ...\n");
    EXPECT_EQ(e.err, "Failed to open boot file :" + name +
                         "\nServer terminated: cannot boot root pryssor\n");
    EXPECT_EQ(e.code, 1) << "a failed boot is a failed run";
    // The root is reset even though the file cannot be opened, so the four lines appear on a
    // failed boot too.
    EXPECT_EQ(r.p->control_lines_until_eof(), plain_reset);
}

// A network that takes no byte of the boot, against a bound of a fifth of
// a second: mirrel's message, then how long it waited.
TEST(MirrelStartup, NetworkThatTakesNoByteWithinTheWait) {
    TempDir dir;
    write_file(dir.file("net.bin"), std::string(16 << 20, 'b'));
    Options o;
    o.args = {"-:b", "net.bin"};
    o.cwd = dir.path();
    o.env = {{"PRYSSOR_LINK", "fd:3,wait=0.2"}};
    Process p(MIRREL_PATH, o);
    Exit e = p.wait();
    EXPECT_EQ(e.err, "Failed to transmit boot file:net.bin\n"
                     "mirrel: the network took no byte for 0.2 seconds (PRYSSOR_LINK=fd:3,wait=0.2; ,wait=SECONDS "
                     "waits longer)\nServer terminated: cannot boot root pryssor\n");
    EXPECT_EQ(e.code, 1);
}

TEST(MirrelStartup, BreakSignalsNameTheirNumber) {
    for (int sig : {SIGINT, SIGTERM}) {
        run r = start({"-:b", "net.bin"}, "x");
        r.p->link.recv(1);           // booted: the server is past its start-up
        r.p->link.send(enc_tag(4));  // in the middle of a command code
        r.p->signal(sig);
        Exit e = r.p->wait();
        EXPECT_EQ(e.code, 42);
        // The text must match the server's own spelling letter by letter. For SIGINT the number is
        // 2, giving "Interrup received 2".
        EXPECT_EQ(e.err, "Server terminated: Interrup received " + std::to_string(sig) +
                             "\nServer aborted by user\n");
    }
}

TEST(MirrelStartup, ClosedLinkIsALinkError) {
    run r = start({});
    r.p->close_link();
    Exit e = r.p->wait();
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(e.err, "mirrel: the network closed the link (PRYSSOR_LINK=fd:3)\n"
                     "Server terminated: error in pryssor system\n");
}

TEST(MirrelDispatcher, CodesOutsideTheTable) {
    for (int code : {0, 2, 7, 9, 23, 27, 30, 33, 38, 39, 40, 62, -1}) {
        run r = start({});
        r.p->link.send_command(code);
        Exit e = r.p->wait();
        EXPECT_EQ(e.out, "ilegal command " + std::to_string(code) + "\n");
        EXPECT_EQ(servers::without_received(e.err), "Server terminated: illegal filer command received\n");
        EXPECT_EQ(e.code, 1);
        r.p->link.expect_eof();
    }
}

TEST(MirrelDispatcher, WrongTagForTheCode) {
    run r = start({});
    r.p->link.send(enc_record("x"));
    Exit e = r.p->wait();
    EXPECT_EQ(servers::without_received(e.err), "Last command = 0\nServer terminated: bad protocol when expecting INT32\n");
    r.p->link.expect_eof();
}
