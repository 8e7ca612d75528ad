// The link settings' stream forms, each carrying a short conversation.
#include "netside.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

using namespace netside;

namespace {

void converse(Link &link, Process &p) {
    link.send_command(0);
    EXPECT_EQ(link.recv_int32(), 0);
    link.send_command(24);
    EXPECT_EQ(link.recv_int32(), 0);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(e.err, "");
}

Options via(const std::string &setting) {
    Options o;
    o.link = false;
    o.env.push_back({"PRYSSOR_LINK", setting});
    return o;
}

// The loopback address of `family` (AF_INET or AF_INET6) at `port`.
sockaddr_storage loopback(int family, int port) {
    sockaddr_storage st{};
    if (family == AF_INET) {
        auto *a = (sockaddr_in *)&st;
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto *a = (sockaddr_in6 *)&st;
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
    }
    return st;
}

// A listener on the loopback address of `family` at a port the system
// picks, which `port` gets; -1 when it cannot be made.
int loopback_listener(int family, int *port) {
    int l = socket(family, SOCK_STREAM, 0);
    sockaddr_storage st = loopback(family, 0);
    socklen_t n = sizeof st;
    if (l < 0 || bind(l, (sockaddr *)&st, sizeof st) != 0 || listen(l, 1) != 0 ||
        getsockname(l, (sockaddr *)&st, &n) != 0) {
        ADD_FAILURE() << "cannot listen on the loopback address: " << strerror(errno);
        if (l >= 0) close(l);
        return -1;
    }
    *port = ntohs(family == AF_INET ? ((sockaddr_in *)&st)->sin_port : ((sockaddr_in6 *)&st)->sin6_port);
    return l;
}

int accept_from(int listener) {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) {  // a server that never connects fails the test, not hangs it
        ADD_FAILURE() << "the server never connected";
        close(listener);
        return -1;
    }
    int fd = accept(listener, nullptr, nullptr);
    EXPECT_GE(fd, 0);
    close(listener);
    return fd;
}

// A Unix socket bound to `path`, or -1.
int unix_bound(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    if (bind(fd, (sockaddr *)&a, sizeof a) == 0) return fd;
    ADD_FAILURE() << "cannot bind " << path << ": " << strerror(errno);
    close(fd);
    return -1;
}

// Connects to a socket file that the server is about to create.
int connect_when_there(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    for (int tries = 0; tries < 2000; tries++) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, (sockaddr *)&a, sizeof a) == 0) return fd;
        close(fd);
        usleep(5000);
    }
    ADD_FAILURE() << "the server never listened at " << path;
    return -1;
}

}  // namespace

// IPv4, and an IPv6 literal in brackets.
TEST(LinkForms, TcpConnect) {
    for (int family : {AF_INET, AF_INET6}) {
        int port = 0;
        int l = loopback_listener(family, &port);
        ASSERT_GE(l, 0);
        std::string host = family == AF_INET ? "127.0.0.1" : "[::1]";
        Process p(HOXTER_PATH, via("tcp:" + host + ":" + std::to_string(port)));
        Link link(accept_from(l));
        converse(link, p);
    }
}

// A name that stands for both loopback addresses, with the network on one
// of them only: whichever the resolver gives first, the server goes on to
// the other.  The name is made in a mount namespace of the server's own,
// where a hosts file of the test's covers /etc/hosts.
TEST(LinkForms, ANameTriesEveryAddress) {
    TempDir dir;
    std::string hosts = dir.file("hosts");
    write_file(hosts, "::1 twohost\n127.0.0.1 twohost\n");
    const char *unshare = "/usr/bin/unshare";
    std::string probe = std::string(unshare) + " -m sh -c 'mount --bind " + hosts + " /etc/hosts' 2>/dev/null";
    if (access(unshare, X_OK) != 0 || std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "no mount namespace here for a name of the test's own";
    for (int family : {AF_INET, AF_INET6}) {
        int port = 0;
        int l = loopback_listener(family, &port);
        ASSERT_GE(l, 0);
        Options o = via("tcp:twohost:" + std::to_string(port));
        o.args = {"-m", "sh", "-c", "mount --bind \"$1\" /etc/hosts && exec \"$0\"", HOXTER_PATH, hosts};
        Process p(unshare, o);
        Link link(accept_from(l));
        converse(link, p);
    }
}

TEST(LinkForms, UnixConnectAndListen) {
    TempDir dir;
    {
        std::string path = dir.file("peer.sock");
        int l = unix_bound(path);
        ASSERT_EQ(listen(l, 1), 0);
        Process p(HOXTER_PATH, via("unix:" + path));
        Link link(accept_from(l));
        converse(link, p);
    }
    {
        std::string path = dir.file("server.sock");
        Process p(HOXTER_PATH, via("unix-listen:" + path));
        Link link(connect_when_there(path));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket is the user's alone";
        converse(link, p);
        EXPECT_FALSE(file_exists(path)) << "the socket file is removed at exit";
    }
}

TEST(LinkForms, ListeningServerCanBeInterrupted) {
    TempDir dir;
    std::string path = dir.file("nobody.sock");
    Process p(HOXTER_PATH, via("unix-listen:" + path));
    for (int tries = 0; tries < 2000 && !file_exists(path); tries++) usleep(5000);
    ASSERT_TRUE(file_exists(path));
    p.signal(SIGINT);  // nobody ever connects
    Exit e = p.wait();
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(e.err, "Server terminated: aborted by user\n");
    EXPECT_FALSE(file_exists(path));
}

// ---- Start-up: settings checked first, listeners in either order ----

namespace {

struct server {
    const char *name, *path;
};
const server servers[] = {
    {"hoxter", HOXTER_PATH},
#ifdef MIRREL_PATH
    {"mirrel", MIRREL_PATH},
#endif
};

Options via_both(const std::string &link, const std::string &control) {
    Options o = via(link);
    o.env.push_back({"PRYSSOR_LINK_CONTROL", control});
    return o;
}

// A socket file that nobody answers on, as a killed server leaves it.
void leave_stale_socket(const std::string &path) {
    int fd = unix_bound(path);
    ASSERT_GE(fd, 0);
    close(fd);
}


// "127.0.0.1:53422": the local end of a connected socket, as its peer sees it.
std::string peer_of(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr *)&a, &n);
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &((sockaddr_in6 *)&a)->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(((sockaddr_in6 *)&a)->sin6_port));
    }
    inet_ntop(AF_INET, &((sockaddr_in *)&a)->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(((sockaddr_in *)&a)->sin_port));
}

// The termination command, which both servers answer; the run ends well.
void end_run(Link &link, Process &p) {
    link.send_command(24);
    EXPECT_EQ(link.recv_int32(), 0);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0) << e.err;
}

}  // namespace

TEST(StartUp, MalformedSettingsEndAtOnceWithOneLine) {
    TempDir dir;
    write_file(dir.file("plain"), "not a device");
    std::string listening = "unix-listen:" + dir.file("never.sock");
    struct { const char *name; std::string value; const char *why; } cases[] = {
        {"PRYSSOR_LINK", "tcp-listen:99999", "port out of range"},
        {"PRYSSOR_LINK", "tcp-listen:127.0.0.1:65536", "port out of range"},
        {"PRYSSOR_LINK", "tcp:127.0.0.1:0", "port out of range"},
        {"PRYSSOR_LINK", "tcp:127.0.0.1:123456789012", "malformed address"},
        {"PRYSSOR_LINK", "tcp:127.0.0.1:-1", "malformed address"},
        {"PRYSSOR_LINK", "tcp:[::1]5000", "malformed address"},
        {"PRYSSOR_LINK", "tcp-listen:[::1]", "malformed address"},
        {"PRYSSOR_LINK", "tcp:[not-v6]:5000", "malformed IPv6 address"},
        {"PRYSSOR_LINK", "dev:/dev/null,12345", "unsupported speed"},
        {"PRYSSOR_LINK", "dev:/dev/null,fast", "malformed speed"},  // not taken for the path
        {"PRYSSOR_LINK", "serial:/dev/ttyS0", "unknown form (ports, fd:, tcp:,"},
        {"PRYSSOR_LINK", "unix-listen:" + dir.file("plain"), "cannot listen: not a socket"},
        {"PRYSSOR_LINK", "dev:/dev/null,9600", "not a terminal"},
        {"PRYSSOR_LINK", "dev:" + dir.file("plain"), "not a character device"},
        {"PRYSSOR_LINK", "dev:" + dir.path(), "cannot open device"},
        {"PRYSSOR_LINK", "unix:" + dir.file("plain"), "cannot connect: not a socket (something else is at the path)"},
        {"PRYSSOR_LINK", "tcp://127.0.0.1:5000", "malformed address (no // after the form: tcp:127.0.0.1:5000)"},
        {"PRYSSOR_LINK", "TCP:127.0.0.1:5000", "unknown form (the forms are in lower case: tcp:127.0.0.1:5000)"},
        {"PRYSSOR_LINK", "fd:3,wait=never", "malformed wait (expected ,wait=SECONDS"},
        {"PRYSSOR_LINK_CONTROL", "fd:4,wait=2", "the wait is the link's own: give it in PRYSSOR_LINK"},
        // The control channel's typo is told before anyone connects.
        {"PRYSSOR_LINK_CONTROL", "tcp:nohostport", "malformed address"},
        {"PRYSSOR_LINK_CONTROL", "fd:88", "descriptor not open"},
        {"PRYSSOR_LINK_CONTROL", "ports", "unknown form (fd:, tcp:,"},  // the link's alone
    };
    for (const server &s : servers) {
        for (auto &c : cases) {
            Options o = via(std::string(c.name) == "PRYSSOR_LINK" ? c.value : listening);
            if (std::string(c.name) != "PRYSSOR_LINK") o.env.push_back({c.name, c.value});
            Process p(s.path, o);
            Exit e = p.wait();
            EXPECT_EQ(e.code, 1) << s.name << " " << c.value;
            EXPECT_EQ(e.err.rfind(std::string(s.name) + ": cannot open the link adapter: " + c.name +
                                      "=" + c.value + ": ", 0), 0u) << e.err;
            EXPECT_NE(e.err.find(c.why), std::string::npos) << e.err;
            EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
            EXPECT_FALSE(file_exists(dir.file("never.sock"))) << "nothing waited: " << c.value;
        }
    }
}

// --help or --version alone is a person's question, answered on the standard
// output with status 0: no link is reached (a listener there sees no
// connection) and no trace is written.  Among other arguments both are
// command-line text, which the network reads as stream 21.
TEST(StartUp, HelpAndVersionAloneAnswerAndTouchNothing) {
    struct { std::string server, question, answer_begins; } cases[] = {
        {"hoxter", "--help", "usage: hoxter [-:b bootfile]"},
        {"hoxter", "--version", "Hoxter (IBM) V1.5.2 (19th May 1988)\n"},
        {"mirrel", "--help", "usage: mirrel [-:b bootfile]"},
        {"mirrel", "--version", "Mirrel V0.0 (April 1994)\n"},
    };
    for (const server &s : servers) {
        for (auto &c : cases) {
            if (c.server != s.name) continue;
            TempDir dir;
            std::string sock = dir.file("emulator.sock");
            int listener = unix_bound(sock);
            ASSERT_EQ(listen(listener, 1), 0);
            Options o = via("unix:" + sock);
            o.env.push_back({"PRYSSOR_TRACE", dir.file("trace")});
            o.args = {c.question};
            Process p(s.path, o);
            Exit e = p.wait();
            std::string context = std::string(s.name) + " " + c.question;
            EXPECT_EQ(e.code, 0) << context << ": " << e.err;
            EXPECT_EQ(e.out.rfind(c.answer_begins, 0), 0u) << context << ": " << e.out;
            EXPECT_EQ(e.out.back(), '\n') << context;
            if (c.question == "--version") {
                EXPECT_EQ(e.out, c.answer_begins) << context;
            }
            EXPECT_EQ(e.err, "") << context;
            pollfd pending = {listener, POLLIN, 0};
            EXPECT_EQ(poll(&pending, 1, 0), 0) << context << ": the link was reached";
            EXPECT_FALSE(file_exists(dir.file("trace"))) << context;
            close(listener);
        }
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--help", "x"}, {"a", "--version"}, {"--version", "--help"}}) {
            Options o;
            o.args = args;
            Process p(s.path, o);
            std::string text;
            for (const std::string &a : args) text += a + " ";
            p.link.send_command(12, 21, 100);
            EXPECT_EQ(p.link.recv_record().data, text) << s.name << " " << text;
            EXPECT_EQ(p.link.recv_int32(), 1) << "the end of the text";
            end_run(p.link, p);
            EXPECT_EQ(p.wait().out, "") << s.name << " " << text;
        }
    }
}

// Either listener makes the server wait, so either one has the boot file
// checked first: both listening, or a connected link and a listening
// control channel.
TEST(StartUp, ListenerChecksTheBootFileBeforeWaiting) {
    for (const server &s : servers) {
      for (bool link_listens : {true, false}) {
        TempDir dir;
        std::string sock = dir.file(link_listens ? "link.sock" : "ctl.sock");
        Options o = via_both("unix-listen:" + dir.file("link.sock"), "unix-listen:" + dir.file("ctl.sock"));
        if (!link_listens) {
            o = Options{};  // the link on a socket pair, PRYSSOR_LINK=fd:3
            o.env.push_back({"PRYSSOR_LINK_CONTROL", "unix-listen:" + sock});
        }
        o.args = {"-:b", dir.file("missing.btl")};
        Process p(s.path, o);
        if (!link_listens) p.link.expect_eof("no reset and no boot on the link");
        Exit e = p.wait();  // nobody connects: the check comes first
        EXPECT_EQ(e.code, 1) << s.name << (link_listens ? ", both listening" : ", the control listening");
        std::string name = dir.file("missing.btl");
        if (std::string(s.name) == "hoxter") {
            EXPECT_EQ(e.err, "Booting root pryssor ...\nFailed to open boot file : " + name +
                                 "\n\r                           \r"
                                 "Server terminated: cannot boot root pryssor\n");
        } else {
            EXPECT_EQ(e.out, "Booting root pryssor ...\n");
            EXPECT_EQ(e.err, "Failed to open boot file :" + name +
                                 "\nServer terminated: cannot boot root pryssor\n");
        }
        EXPECT_FALSE(file_exists(sock)) << "no connection was waited for";
      }
    }
}

// A boot file that is a named pipe is checked without being opened: the
// server still listens, and the network gets every byte written into it.
TEST(StartUp, ListenerLeavesAPipedBootFileWhole) {
    for (const server &s : servers) {
        TempDir dir;
        std::string fifo = dir.file("boot.fifo"), sock = dir.file("link.sock");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Options o = via("unix-listen:" + sock);
        o.args = {"-:n", "-:b", fifo};
        if (std::string(s.name) == "mirrel") o.args = {"-:b", fifo};
        Process p(s.path, o);
        Link link(connect_when_there(sock));
        int w = -1;
        for (int tries = 0; tries < 2000 && w < 0; tries++) {  // until the server opens it to read
            w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w < 0) usleep(5000);
        }
        ASSERT_GE(w, 0) << "the server never opened its boot file";
        ASSERT_EQ(write(w, "boot", 4), 4);
        close(w);
        EXPECT_EQ(link.recv(4, "the boot bytes"), "boot") << s.name;
        end_run(link, p);
    }
}

TEST(StartUp, TwoListenersInEitherOrder) {
    for (const server &s : servers) {
        for (bool control_first : {false, true}) {
            TempDir dir;
            write_file(dir.file("net.btl"), "abc");
            std::string link_path = dir.file("link.sock"), control_path = dir.file("ctl.sock");
            Options o = via_both("unix-listen:" + link_path, "unix-listen:" + control_path);
            o.args = {"-:b", "net.btl"};
            o.cwd = dir.path();
            Process p(s.path, o);
            int first = connect_when_there(control_first ? control_path : link_path);
            int second = connect_when_there(control_first ? link_path : control_path);
            Link link(control_first ? second : first), control(control_first ? first : second);
            EXPECT_EQ(link.recv(3, "the boot file"), "abc") << s.name << control_first;
            end_run(link, p);
            EXPECT_EQ(control.recv_to_eof(), "analyse 0\nreset 0\nreset 1\nreset 0\n")
                << "the control lines come on the control connection";
        }
    }
}

TEST(StartUp, ConnectionClosedWhileTheOtherIsAwaited) {
    for (const server &s : servers) {
        for (bool control_closes : {false, true}) {
            TempDir dir;
            std::string link_path = dir.file("link.sock"), control_path = dir.file("ctl.sock");
            Process p(s.path, via_both("unix-listen:" + link_path, "unix-listen:" + control_path));
            close(connect_when_there(control_closes ? control_path : link_path));
            Exit e = p.wait();  // the other is never connected
            EXPECT_EQ(e.code, 42) << s.name << control_closes;
            EXPECT_EQ(e.err, std::string(s.name) + ": the network closed the link" +
                                 (control_closes ? "'s control channel (PRYSSOR_LINK_CONTROL=unix-listen:" + control_path
                                                 : " (PRYSSOR_LINK=unix-listen:" + link_path) +
                                 ")\nServer terminated: error in pryssor system\n");
            EXPECT_FALSE(file_exists(link_path) || file_exists(control_path));
        }
    }
}

TEST(StartUp, StaleSocketIsTakenAnythingElseRefused) {
    for (const server &s : servers) {
        TempDir dir;
        std::string path = dir.file("link.sock");
        leave_stale_socket(path);
        Process p(s.path, via("unix-listen:" + path));
        Link link(connect_when_there(path));
        end_run(link, p);
    }
    TempDir dir;
    std::string live = dir.file("live.sock"), plain = dir.file("plain"),
                link_to = dir.file("symlink.sock");
    int listener = unix_bound(live);
    ASSERT_EQ(listen(listener, 4), 0);
    write_file(plain, "keep me");
    leave_stale_socket(dir.file("stale.sock"));
    ASSERT_EQ(symlink(dir.file("stale.sock").c_str(), link_to.c_str()), 0);
    for (const std::string &path : {live, plain, link_to}) {
        Process p(HOXTER_PATH, via("unix-listen:" + path));
        Exit e = p.wait();
        EXPECT_EQ(e.code, 1) << path;
        const char *why = path == live ? "cannot listen: Address already in use" : "cannot listen: not a socket";
        EXPECT_NE(e.err.find(why), std::string::npos) << e.err;
        EXPECT_TRUE(file_exists(path)) << "left where it is";
    }
    EXPECT_EQ(read_file(plain), "keep me");
    close(listener);
}

// Whether the process sleeps (in its wait for a connection, once its socket
// file is there).
bool sleeping(int pid) { return process_state(pid) == 'S'; }

void await_listening(Process &p, const std::string &path) {
    for (int tries = 0; tries < 2000 && !(file_exists(path) && sleeping(p.pid())); tries++) usleep(5000);
    ASSERT_TRUE(file_exists(path) && sleeping(p.pid())) << "never listened at " << path;
}

// A second server on the path of a live one refuses it without a word to
// the first, which goes on waiting and serves the network that comes.
TEST(StartUp, SecondServerOnALivePathLeavesTheFirstAlone) {
    for (const server &first : servers)
        for (const server &second : servers) {
            std::string context = std::string(first.name) + " then " + second.name;
            TempDir dir;
            std::string path = dir.file("link.sock");
            Process p(first.path, via("unix-listen:" + path));
            await_listening(p, path);
            Process again(second.path, via("unix-listen:" + path));
            Exit e = again.wait();
            EXPECT_EQ(e.code, 1) << context;
            EXPECT_NE(e.err.find("cannot listen: Address already in use"), std::string::npos) << e.err;
            EXPECT_TRUE(p.running()) << context;
            Link link(connect_when_there(path));
            end_run(link, p);
        }
}

// A connection given up before the server took it (accept answers
// ECONNABORTED) is no failure: the server goes on listening and serves the
// network that connects next.
TEST(StartUp, AbortedConnectionLeavesTheListenerListening) {
    for (const server &s : servers) {
        TempDir dir;
        std::string path = dir.file("link.sock");
        Options o = via("unix-listen:" + path);
        o.env.push_back({"LD_PRELOAD", ACCEPT_ABORTED_PATH});
        const char *asan = getenv("ASAN_OPTIONS");  // the preloaded library comes before its runtime
        o.env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"});
        Process p(s.path, o);
        int aborted = connect_when_there(path);
        char byte;
        pollfd gone = {aborted, POLLIN, 0};
        ASSERT_EQ(poll(&gone, 1, 10000), 1) << s.name << ": the first connection was never taken";
        EXPECT_EQ(read(aborted, &byte, 1), 0) << s.name;
        close(aborted);
        EXPECT_TRUE(p.running()) << s.name;
        Link link(connect_when_there(path));
        end_run(link, p);
    }
}

// A file put at the listening path since the server made its socket is
// not the server's: it stays at exit.
TEST(StartUp, ExitRemovesOnlyItsOwnSocketFile) {
    for (const server &s : servers) {
        TempDir dir;
        std::string path = dir.file("link.sock");
        Process p(s.path, via("unix-listen:" + path));
        await_listening(p, path);
        ASSERT_EQ(unlink(path.c_str()), 0);
        write_file(path, "precious");
        p.signal(SIGINT);
        Exit e = p.wait();
        EXPECT_EQ(e.code, 42) << s.name;
        EXPECT_EQ(read_file(path), "precious") << s.name;
    }
}

// Beyond loopback it also says, once, that whoever reaches it is the network.
TEST(StartUp, ListenerSaysWhereItWaitsOnATerminal) {
    struct { std::string setting; int family; std::string shown; bool open_wide; } cases[] = {
        {"tcp-listen:0", AF_INET, "127.0.0.1", false},
        {"tcp-listen:[::1]:0", AF_INET6, "[::1]", false},
        {"tcp-listen:0.0.0.0:0", AF_INET, "0.0.0.0", true},
    };
    for (const server &s : servers) {
        for (auto &c : cases) {
            Options o = via(c.setting);
            o.err = Sink::pty;
            Process p(s.path, o);
            std::string line = p.read_until(Stream::pty, "\r\n");
            std::string prefix = std::string(s.name) + ": waiting for the network on " + c.shown + ":";
            ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
            int port = std::stoi(line.substr(prefix.size()));
            ASSERT_GT(port, 0) << "the port the system chose";
            std::string where = c.shown + ":" + std::to_string(port);
            if (c.open_wide) {
                std::string warning = p.read_until(Stream::pty, "\r\n");
                EXPECT_EQ(warning, std::string(s.name) + ": anyone who can reach " + where +
                                       " gets the network's rights on this machine\r\n");
                line += warning;
            }
            int fd = socket(c.family, SOCK_STREAM, 0);
            sockaddr_storage st = loopback(c.family, port);
            ASSERT_EQ(connect(fd, (sockaddr *)&st, sizeof st), 0) << strerror(errno);
            Link link(fd);
            std::string connected = std::string(s.name) + ": connection from " + peer_of(fd) + " on the link\r\n";
            EXPECT_EQ(p.read_until(Stream::pty, "\r\n"), connected);
            end_run(link, p);
            EXPECT_EQ(p.output(Stream::pty), line + connected) << "said once, and nothing else";
        }
    }
}

// A listener names who connected, in its trace always and on a terminal:
// the address and port of a TCP peer, the process and user of a Unix one.
TEST(StartUp, ListenerNamesThePeerInTheTraceAndOnATerminal) {
    // A TCP listener's port (port 0: the system's choice) is read from its waiting line.
    struct { bool on_unix, terminal; } cases[] = {{false, true}, {true, true}, {true, false}};
    for (const server &s : servers) {
        for (auto [on_unix, terminal] : cases) {
            {
                std::string context = std::string(s.name) + (on_unix ? ", unix" : ", tcp") + (terminal ? ", terminal" : "");
                TempDir dir;
                std::string sock = dir.file("link.sock");
                Options o = via(on_unix ? "unix-listen:" + sock : "tcp-listen:127.0.0.1:0");
                o.env.push_back({"PRYSSOR_TRACE", dir.file("trace")});
                o.err = terminal ? Sink::pty : Sink::pipe;
                Process p(s.path, o);
                int fd = -1;
                if (on_unix) {
                    fd = connect_when_there(sock);
                } else {
                    std::string line = p.read_until(Stream::pty, "\r\n");
                    std::string prefix = std::string(s.name) + ": waiting for the network on 127.0.0.1:";
                    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
                    fd = socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_storage st = loopback(AF_INET, std::stoi(line.substr(prefix.size())));
                    ASSERT_EQ(connect(fd, (sockaddr *)&st, sizeof st), 0) << strerror(errno);
                }
                std::string who = on_unix ? "pid " + std::to_string(getpid()) + ", uid " + std::to_string(getuid())
                                          : peer_of(fd);
                std::string said = "connection from " + who + " on the link";
                Link link(fd);
                end_run(link, p);
                std::string trace = read_file(dir.file("trace"));
                EXPECT_NE(trace.find(" " + said + "\n"), std::string::npos) << context << ": " << trace;
                if (terminal) EXPECT_NE(p.output(Stream::pty).find(std::string(s.name) + ": " + said + "\r\n"), std::string::npos) << context;
                else EXPECT_EQ(p.wait().err, "") << context << ": only a person is told";
            }
        }
    }
}

// An address of this machine's own beyond loopback, "" when it has none.
std::string outside_address() {
    ifaddrs *all = nullptr;
    std::string found;
    if (getifaddrs(&all) != 0) return found;
    for (ifaddrs *a = all; a != nullptr && found.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &((sockaddr_in *)a->ifa_addr)->sin_addr, text, sizeof text)) found = text;
    }
    freeifaddrs(all);
    return found;
}

// A listener on one address of the machine that others can reach (not
// the wildcard) warns as the wildcard does.  Nothing connects to it: the
// run is ended with a break.
TEST(StartUp, ListenerOnAnOutsideAddressWarns) {
    std::string address = outside_address();
    if (address.empty()) GTEST_SKIP() << "this machine has no address beyond loopback";
    for (const server &s : servers) {
        Options o = via("tcp-listen:" + address + ":0");
        o.err = Sink::pty;
        Process p(s.path, o);
        std::string line = p.read_until(Stream::pty, "\r\n");
        std::string prefix = std::string(s.name) + ": waiting for the network on " + address + ":";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        std::string where = address + ":" + std::to_string(std::stoi(line.substr(prefix.size())));
        EXPECT_EQ(p.read_until(Stream::pty, "\r\n"), std::string(s.name) + ": anyone who can reach " + where +
                                                        " gets the network's rights on this machine\r\n");
        p.signal(SIGINT);
        EXPECT_EQ(p.wait().code, 42) << s.name;
    }
}

// Writes `request` to a terminal's master side and reads `n` bytes of the
// answer, waiting at most 10 s for each.
static std::string terminal_exchange(int master, const std::string &request, size_t n) {
    EXPECT_EQ(write(master, request.data(), request.size()), (ssize_t)request.size());
    std::string got;
    char chunk[64];
    while (got.size() < n) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) break;
        ssize_t k = read(master, chunk, std::min(sizeof chunk, n - got.size()));
        if (k <= 0) break;
        got.append(chunk, (size_t)k);
    }
    return got;
}

// A terminal device as the link: raw while the server runs, at the speed
// asked for, and as it was again afterwards.
TEST(StartUp, TerminalDeviceIsRawAtItsSpeedAndRestored) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_path = ptsname(master);
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);  // to look at its modes
    ASSERT_GE(slave, 0);
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON) << "a fresh terminal is canonical";
    ASSERT_NE(cfgetospeed(&before), (speed_t)B9600);
    Process p(HOXTER_PATH, via("dev:" + slave_path + ",9600"));
    termios during;
    for (int tries = 0; tries < 2000; tries++) {  // until the server has taken the line
        ASSERT_EQ(tcgetattr(slave, &during), 0);
        if (!(during.c_lflag & ICANON)) break;
        usleep(5000);
    }
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_oflag & OPOST);
    // Bytes that a cooked line would have changed or held back: 04 00 00 00 00 00 00 00.
    EXPECT_EQ(terminal_exchange(master, enc_int32(0), 8), enc_int32(0));
    EXPECT_EQ(cfgetospeed(&during), (speed_t)B9600);
    EXPECT_EQ(cfgetispeed(&during), (speed_t)B9600);
    EXPECT_EQ(terminal_exchange(master, enc_int32(24), 8), enc_int32(0));
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0) << e.err;
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    close(slave);
    close(master);
}
