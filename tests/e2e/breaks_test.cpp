// Wherever a server is blocked on the host, a break ends it at once with its
// normal message and status 42: a boot file that is a named pipe (waiting
// for its writer, or for more bytes), a control channel whose peer does not
// read, a command that runs.  And what the server holds is its own: closed
// standard descriptors at start do not let the link or a network's file take
// their numbers, and a command run by code 26 inherits nothing but them.
#include "both_servers.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace netside;
using namespace streams;
using namespace servers;

namespace {

// How long a break may take to end a server: generous, and a test fails only
// when the server outlives it.
const Millis break_bound{5000};

std::string break_message(const program &prog, int sig) {
    if (prog.hoxter) return "Server terminated: aborted by user\n";
    return "Server terminated: Interrup received " + std::to_string(sig) + "\nServer aborted by user\n";
}

// The boot's progress text, on hoxter's standard error or mirrel's output.
const char *booting(const program &prog) {
    return prog.hoxter ? "Booting root pryssor ..." : "Booting root pryssor ...\n";
}

std::vector<std::string> boot_args(const program &prog, const std::string &file) {
    if (prog.hoxter) return {"-:n", "-:b", file};
    return {"-:b", file};
}

std::string filler(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 131 + seed * 7 + i / 251) & 0xFF);
    return s;
}

std::string read_file_or_empty(const std::string &path) {
    return file_exists(path) ? read_file(path) : std::string();
}

// Sends `sig` and expects the break's way out within the bound.
void expect_break_ends(Process &p, const program &prog, int sig, const std::string &err_before,
                       const std::string &context) {
    p.set_timeout(break_bound);
    p.signal(sig);
    Exit e = p.wait();
    EXPECT_TRUE(e.exited) << context << ": " << e.describe();
    EXPECT_EQ(e.code, 42) << context;
    EXPECT_EQ(e.err, err_before + break_message(prog, sig)) << context;
}

// A Unix socket of the test, for the link or the control channel when the
// test needs that end for itself.
struct unix_listener {
    int fd = -1;
    std::string path;
    explicit unix_listener(const std::string &at) : path(at) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", at.c_str());
        if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 4) != 0)
            throw Failure("cannot listen on " + at);
    }
    ~unix_listener() { close(fd); }
    int accept_one() {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) throw Failure("the server never connected to " + path);
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// ---- A boot file that is a named pipe ----

// The open waits for a writer that never comes.
TEST(BreakWhileBlocked, BootPipeWithoutWriter) {
    for (const program *prog : both)
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            TempDir dir;
            ASSERT_EQ(mkfifo(dir.file("boot").c_str(), 0600), 0);
            Process p(prog->path, in_dir(dir, boot_args(*prog, "boot")));
            p.read_until(prog->hoxter ? Stream::err : Stream::out, booting(*prog));
            expect_break_ends(p, *prog, sig, prog->hoxter ? booting(*prog) + std::string("\n") : "", context);
        }
}

// The writer has given some bytes and waits: the network has them all
// before the server waits for more, and a break ends that wait.
TEST(BreakWhileBlocked, BootPipeWaitingForMoreBytes) {
    std::string first = filler(5000, 1);
    for (const program *prog : both)
        for (int sig : {SIGINT, SIGQUIT}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            TempDir dir;
            ASSERT_EQ(mkfifo(dir.file("boot").c_str(), 0600), 0);
            Process p(prog->path, in_dir(dir, boot_args(*prog, "boot")));
            int writer = open(dir.file("boot").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, first.data(), first.size()), (ssize_t)first.size());
            EXPECT_EQ(hex(p.link.recv(first.size(), "the bytes written so far")), hex(first)) << context;
            expect_break_ends(p, *prog, sig, prog->hoxter ? booting(*prog) + std::string("\n") : "", context);
            close(writer);
        }
}

// A generator's output (`-:b <(generator)`) boots as a file does: every
// byte, in pieces as they come, then the end when the writer closes.
TEST(BootFromAPipe, EveryByteThenServing) {
    std::string boot = filler(200000, 2);
    for (const program *prog : both) {
        TempDir dir;
        ASSERT_EQ(mkfifo(dir.file("boot").c_str(), 0600), 0);
        Process p(prog->path, in_dir(dir, boot_args(*prog, "boot")));
        int writer = open(dir.file("boot").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        std::string got;
        for (size_t at = 0; at < boot.size(); at += 50000) {
            ASSERT_EQ(write(writer, boot.data() + at, 50000), 50000);
            got += p.link.recv(50000, "a piece of the boot");
        }
        close(writer);
        EXPECT_TRUE(got == boot) << prog->name;
        Exit e = finish(p);
        EXPECT_EQ(e.code, 0) << prog->name << ": " << e.err;
    }
}

// ---- A named pipe the network reads ----

// No writer ever comes: the open answers at once, and the read waits for
// one.  The reply before it, which the server holds when the read begins,
// reaches the network first; the break ends the wait and the read is never
// answered.
TEST(BreakWhileBlocked, NetworkReadOfAPipe) {
    for (const program *prog : both)
        for (int sig : {SIGINT, SIGTERM}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            TempDir dir;
            ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
            Process p(prog->path, in_dir(dir));
            ASSERT_EQ(open_file(p.link, "p", binary, input, old_file), (Reply{0, 0})) << context;
            p.link.send(enc_int32(25) + enc_int32(0) + enc_int32(12) + enc_int32(0) + enc_int32(100));
            EXPECT_EQ(p.link.recv_int32("the reply before the read"), 0) << context;
            expect_break_ends(p, *prog, sig, "", context);
            EXPECT_EQ(hex(p.link.recv_to_eof()), "") << context;
        }
}

// Bytes are answered as they come, then the end of the writer is the end
// of the data.
TEST(NetworkPipe, ReadAsItsBytesCome) {
    for (const program *prog : both) {
        TempDir dir;
        ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
        Process p(prog->path, in_dir(dir));
        ASSERT_EQ(open_file(p.link, "p", binary, input, old_file), (Reply{0, 0})) << prog->name;
        int writer = open(dir.file("p").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "hello", 5), 5);
        p.link.send_command(12, 0, 8);
        ASSERT_EQ(write(writer, "abc", 3), 3);
        EXPECT_EQ(data_reply(p.link), (Data{"helloabc", 0})) << prog->name;
        ASSERT_EQ(write(writer, "xy", 2), 2);
        close(writer);
        EXPECT_EQ(read_block(p.link, 0, 8), (Data{"xy", 1})) << prog->name;
        EXPECT_EQ(finish(p).code, 0) << prog->name;
    }
}

// A read of the standard input, a pipe with nothing in it yet: the reply
// the server holds from the request before goes to the network first.
TEST(HeldReplies, GoOutBeforeAStandardInputReadWaits) {
    for (const program *prog : both) {
        TempDir dir;
        Process p(prog->path, in_dir(dir));
        ASSERT_EQ(open_input(p.link, 0), (Reply{0, 0})) << prog->name;
        p.link.send(enc_int32(25) + enc_int32(0) + enc_int32(12) + enc_int32(0) + enc_int32(10));
        EXPECT_EQ(p.link.recv_int32("the reply before the read"), 0) << prog->name;
        p.write_stdin("abc\n");
        p.close_stdin();
        EXPECT_EQ(data_reply(p.link), (Data{"abc\n", 1})) << prog->name;
        EXPECT_EQ(finish(p).code, 0) << prog->name;
    }
}

// ---- Connecting ----

// Whether the server sleeps holding a socket: started without a link, it
// then waits for its connection.
bool sleeping_with_a_socket(int pid) {
    if (process_state(pid) != 'S') return false;
    std::string proc = "/proc/" + std::to_string(pid);
    for (int fd = 3; fd < 64; fd++) {
        char target[64] = "";
        std::string path = proc + "/fd/" + std::to_string(fd);
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 && strncmp(target, "socket:", 7) == 0)
            return true;
    }
    return false;
}

// Whether the server, started without a link, comes to sleep holding a
// socket: the connect's wait.  As first seen: a sleeping server may wake for
// a moment.
bool waits_to_connect(int pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sleeping_with_a_socket(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A listener whose queue is full and that never accepts: the connect waits,
// and a break ends the wait.
TEST(BreakWhileBlocked, ConnectToAFullQueue) {
    for (const program *prog : both)
        for (int sig : {SIGINT, SIGTERM}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            TempDir dir;
            unix_listener peer(dir.file("link"));
            std::vector<int> queued;
            for (int i = 0; i < 64; i++) {
                int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                sockaddr_un a{};
                a.sun_family = AF_UNIX;
                snprintf(a.sun_path, sizeof a.sun_path, "%s", peer.path.c_str());
                int rc = connect(c, (sockaddr *)&a, sizeof a);
                if (rc != 0) close(c);
                if (rc != 0) break;
                queued.push_back(c);
            }
            ASSERT_LT(queued.size(), 64u) << "the queue never filled";
            Options o = in_dir(dir);
            o.link = false;
            o.env = {{"PRYSSOR_LINK", "unix:" + peer.path}};
            Process p(prog->path, o);
            ASSERT_TRUE(waits_to_connect(p.pid())) << context << ": never waited to connect";
            expect_break_ends(p, *prog, sig, "", context);
            for (int c : queued) close(c);
        }
}

// ---- A network that stops reading ----

// The network asks for many blocks and takes none of the replies: the
// server waits for the link to take them, and a break ends that wait, the
// network's file closed and the temporary file gone.
TEST(BreakWhileBlocked, NetworkThatStopsReading) {
    std::string content = filler(1 << 20, 5);
    for (const program *prog : both)
        for (int sig : {SIGINT, SIGTERM}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            TempDir dir;
            write_file(dir.file("big"), content);
            Process p(prog->path, in_dir(dir));
            ASSERT_EQ(open_file(p.link, "big", binary, input, old_file), (Reply{0, 0})) << context;
            if (prog->hoxter) {
                ASSERT_EQ(open_temp(p.link), (Reply{1, 0})) << context;
            }
            std::string requests;  // 2000 reads of 512 bytes, 1 MiB of replies
            for (int i = 0; i < 2000; i++) requests += enc_int32(12) + enc_int32(0) + enc_int32(512);
            p.link.send(requests);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            auto blocked = [&] {
                int unread = 0;
                return ioctl(p.link.fd(), FIONREAD, &unread) == 0 && unread > 64 * 1024 &&
                       process_state(p.pid()) == 'S';
            };
            bool waiting = false;  // as first seen: a sleeping server may wake for a moment
            while (!(waiting = blocked()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(waiting) << context << ": never waited for the network";
            expect_break_ends(p, *prog, sig, "", context);
            EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << context;
            EXPECT_EQ(read_file(dir.file("big")), content) << context;
        }
}

// ---- The control channel ----

// Its peer takes nothing: after some hundreds of reset-port writes the
// channel is full and the server waits to write the next line.
TEST(BreakWhileBlocked, ControlPeerThatDoesNotRead) {
    for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
        std::string context = "signal " + std::to_string(sig);
        TempDir dir;
        unix_listener peer(dir.file("ctl"));  // connected to, never accepted or read
        Options o = in_dir(dir);
        o.env = {{"PRYSSOR_LINK_CONTROL", "unix:" + peer.path}};
        Process p(HOXTER_PATH, o);
        std::string requests;  // 2000 writes of the reset port, each a control line
        for (int i = 0; i < 2000; i++) requests += enc_int32(37) + enc_int32(0x160) + enc_int32(i & 1);
        p.link.send(requests);
        EXPECT_EQ(p.link.recv_int32("the first reply"), 0) << context;
        expect_break_ends(p, hoxter, sig, "", context);
    }
}

// A peer that never stops writing control lines does not keep the server
// from the link: every request is answered while the flood goes on.
TEST(ControlFlood, TheLinkIsStillServed) {
    TempDir dir;
    unix_listener peer(dir.file("ctl"));
    Options o = in_dir(dir, {"-:e"});
    o.env = {{"PRYSSOR_LINK_CONTROL", "unix:" + peer.path}};
    Process p(HOXTER_PATH, o);
    int ctl = peer.accept_one();
    ASSERT_GE(ctl, 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::string lines;
        while (lines.size() < 65536) lines += "error 0\n";
        while (!stop) {
            pollfd w = {ctl, POLLOUT, 0};
            if (poll(&w, 1, 100) == 1 && write(ctl, lines.data(), lines.size()) < 0 && errno != EINTR)
                break;
        }
    });
    for (int i = 0; i < 200; i++) ASSERT_EQ(ask_result(p.link, 0), 0) << "ping " << i;
    stop = true;
    flood.join();
    Exit e = finish(p);
    EXPECT_EQ(e.code, 0) << e.err;
    close(ctl);
}

// A channel that never runs dry at all: every read of it gives bytes.
TEST(ControlFlood, EndlessChannel) {
    Options o;
    o.args = {"-:e"};
    o.env = {{"PRYSSOR_LINK_CONTROL", "dev:/dev/zero"}};
    Process p(HOXTER_PATH, o);
    for (int i = 0; i < 200; i++) ASSERT_EQ(ask_result(p.link, 0), 0) << "ping " << i;
    Exit e = finish(p);
    EXPECT_EQ(e.code, 0) << e.err;
}

// ---- A command the network runs ----

TEST(BreakWhileBlocked, CommandRunning) {
    for (const program *prog : both)
        for (int sig : {SIGTERM, SIGHUP}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            TempDir dir;
            Process p(prog->path, in_dir(dir));
            p.link.send_command(26, "echo $$ > pid; exec sleep 20 </dev/null >/dev/null 2>&1");
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (read_file_or_empty(dir.file("pid")).find('\n') == std::string::npos) {
                ASSERT_LT(std::chrono::steady_clock::now(), until) << context << ": the command never ran";
                usleep(10000);
            }
            expect_break_ends(p, *prog, sig, "", context);
            kill(std::stoi(read_file(dir.file("pid"))), SIGKILL);
        }
}

// ---- A standard error stream that takes nothing ----

// A pipe that the test has filled and never reads, for a server's standard
// error: the server's writes to it block, as on a stalled terminal.
struct full_pipe {
    int read_end = -1, write_end = -1;
    full_pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw Failure("cannot make a pipe");
        read_end = fds[0];
        write_end = fds[1];
        std::string block(4096, 'x');
        while (write(write_end, block.data(), block.size()) > 0) {
        }
        if (errno != EAGAIN || fcntl(write_end, F_SETFL, 0) != 0) throw Failure("cannot fill the pipe");
    }
    ~full_pipe() {
        close(read_end);
        if (write_end >= 0) close(write_end);
    }
    // The server's standard error; the test keeps only the end it never reads.
    Options given_to(Options o) const {
        o.err = Sink::given;
        o.err_fd = write_end;
        return o;
    }
    // The server's standard error (fd 2) or output (fd 1).
    Options given_as(Options o, int fd) const {
        if (fd == 2) return given_to(o);
        o.out = Sink::given;
        o.out_fd = write_end;
        return o;
    }
    void server_started() {
        close(write_end);
        write_end = -1;
    }
};

// Standard error is the full pipe: the break's message cannot go, and the
// server ends all the same.
TEST(BreakWhileBlocked, StandardErrorThatTakesNothing) {
    for (const program *prog : both)
        for (int sig : {SIGTERM, SIGINT}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            full_pipe err;
            Process p(prog->path, err.given_to({}));
            err.server_started();
            EXPECT_EQ(ask_result(p.link, 25, 0), 0) << context << ": serving";
            p.set_timeout(break_bound);
            p.signal(sig);
            Exit e = p.wait();
            EXPECT_TRUE(e.exited) << context << ": " << e.describe();
            EXPECT_EQ(e.code, 42) << context;
        }
}

// ---- The server's own lines on a standard stream that takes nothing ----

// Whether process `pid` sleeps in a write to `fd` or in a wait (where the
// server waits for a stream to take a line).
bool waiting_on(int pid, int fd) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    if (!(f >> number >> first)) return false;
    return (number == SYS_write && std::stol(first, nullptr, 16) == fd) || number == SYS_ppoll;
}

// Whether it is seen asleep there within a generous bound.
bool seen_waiting_on(int pid, int fd) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(process_state(pid) == 'S' && waiting_on(pid, fd)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return waiting_on(pid, fd);
}

// A line that waits: the boot's progress (hoxter's on standard error,
// mirrel's on standard output), the -:i version lines (the same streams),
// and the network's own console output (standard output on both).
enum class line_kind { boot, version, network };
struct stream_line {
    const char *what;
    line_kind kind;
};
const stream_line stream_lines[] = {
    {"the boot's first line", line_kind::boot},
    {"the -:i lines", line_kind::version},
    {"the network's console output", line_kind::network},
};

// How the wait is ended: a signal, the network closing the link (once the
// link is open), or the error line raised under -:e (while serving).
enum class line_end { sigterm, sigint, closed_link, error_line };
const struct {
    const char *what;
    line_end end;
} line_ends[] = {{"SIGTERM", line_end::sigterm},
                 {"SIGINT", line_end::sigint},
                 {"a closed link", line_end::closed_link},
                 {"the error line raised", line_end::error_line}};

TEST(BreakWhileBlocked, LinesOnAStreamThatTakesNothing) {
    for (const program *prog : both)
        for (const stream_line &line : stream_lines)
            for (const auto &end : line_ends) {
                if (end.end == line_end::closed_link && line.kind == line_kind::version) continue;
                if (end.end == line_end::error_line && line.kind != line_kind::network) continue;
                std::string context = std::string(prog->name) + ", " + line.what + ", " + end.what;
                TempDir dir;
                write_file(dir.file("boot.bin"), filler(3000, 1));
                std::vector<std::string> args;
                if (line.kind == line_kind::boot) args = boot_args(*prog, "boot.bin");
                if (line.kind == line_kind::version) args = {"-:i"};
                if (end.end == line_end::error_line) args = {"-:e"};
                full_pipe full;
                Options o = in_dir(dir, args);
                o.control = end.end == line_end::error_line;
                int fd = prog->hoxter && line.kind != line_kind::network ? 2 : 1;
                Process p(prog->path, full.given_as(o, fd));
                full.server_started();
                if (line.kind == line_kind::network) {
                    int32_t id = open_output(p.link, 0).value;
                    p.link.send(enc_int32(13) + enc_int32(id) + enc_record("to stdout\n"));
                }
                ASSERT_TRUE(seen_waiting_on(p.pid(), fd)) << context << ": never seen waiting on its line";
                p.set_timeout(break_bound);
                if (end.end == line_end::sigterm) p.signal(SIGTERM);
                if (end.end == line_end::sigint) p.signal(SIGINT);
                if (end.end == line_end::closed_link) p.close_link();
                if (end.end == line_end::error_line) p.send_control("error 1");
                Exit e = p.wait();
                EXPECT_TRUE(e.exited) << context << ": " << e.describe();
                EXPECT_EQ(e.code, 42) << context;
                if (fd == 2) continue;  // its messages were lost in the full pipe
                std::string said = end.end == line_end::closed_link ? closed_link_message(prog->name)
                                   : end.end == line_end::error_line
                                       ? "Server terminated: error in pryssor system\n"
                                       : break_message(*prog, end.end == line_end::sigterm ? SIGTERM : SIGINT);
                EXPECT_EQ(e.err, said) << context;
            }
}

// Over TCP the network's close reaches the server as the end of its input,
// never as a hang-up, while nothing is sent: a boot whose first line waits
// on a stream that takes nothing ends all the same when the network closes
// the link before sending anything.
TEST(BreakWhileBlocked, BootLineWhenATcpNetworkCloses) {
    for (const program *prog : both) {
        TempDir dir;
        write_file(dir.file("boot.bin"), filler(3000, 2));
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0) << strerror(errno);
        ASSERT_EQ(listen(listener, 1), 0);
        ASSERT_EQ(getsockname(listener, (sockaddr *)&a, &len), 0);
        std::string setting = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        full_pipe full;
        Options o = in_dir(dir, boot_args(*prog, "boot.bin"));
        o.link = false;
        o.env.push_back({"PRYSSOR_LINK", setting});
        int fd = prog->hoxter ? 2 : 1;
        Process p(prog->path, full.given_as(o, fd));
        full.server_started();
        int network = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        ASSERT_GE(network, 0) << strerror(errno);
        ASSERT_TRUE(seen_waiting_on(p.pid(), fd)) << prog->name << ": never seen waiting on its line";
        close(network);
        p.set_timeout(break_bound);
        Exit e = p.wait();
        EXPECT_TRUE(e.exited) << prog->name << ": " << e.describe();
        EXPECT_EQ(e.code, 42) << prog->name;
        if (fd == 1) {
            EXPECT_EQ(e.err, closed_link_message(prog->name, setting)) << prog->name;
        }
    }
}

// A network's file with acknowledged bytes, and on hoxter a temporary file:
// what every way out must close, and remove.
void hold_files(Process &p, const program &prog, const std::string &context) {
    ASSERT_EQ(open_file(p.link, "kept", binary, output, new_file), (Reply{0, 0})) << context;
    ASSERT_EQ(write_block(p.link, 0, "acknowledged"), (Reply{12, 0})) << context;
    if (prog.hoxter) {
        ASSERT_EQ(open_temp(p.link), (Reply{1, 0})) << context;
    }
}

void expect_files_closed(const TempDir &dir, const std::string &context) {
    EXPECT_EQ(read_file(dir.file("kept")), "acknowledged") << context;
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << context;
}

// The ways out the network takes: by breaking the protocol, which fails
// the run, or by the terminate command.
struct protocol_end {
    const char *name;
    std::string bytes;
    int status;
};
const protocol_end protocol_ends[] = {
    {"an unknown code", enc_int32(9), 1},
    {"a wrong tag", enc_empty_record(), 1},  // "Last command = ..." first, then the termination message
    {"the terminate command", enc_int32(24), 0},
};

// A trace on a named pipe whose reader takes the lines of the commands
// served so far, then nothing more: the test fills the pipe itself.
struct stalled_trace {
    std::string path;
    int reader = -1, filler = -1;
    explicit stalled_trace(const TempDir &dir) : path(dir.file("trace")) {
        if (mkfifo(path.c_str(), 0600) != 0) throw Failure("cannot make " + path);
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0 || fcntl(reader, F_SETPIPE_SZ, 4096) <= 0) throw Failure("cannot read " + path);
    }
    ~stalled_trace() {
        close(reader);
        if (filler >= 0) close(filler);
    }
    Options given_to(Options o) const {
        o.env.push_back({"PRYSSOR_TRACE", path});
        return o;
    }
    // Once `lines` lines have come (the first names the run), the pipe is
    // filled, and the server's next line waits.
    void stall_after(int lines) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int seen = 0; seen < lines;) {
            if (std::chrono::steady_clock::now() > deadline) throw Failure("the trace's lines never came");
            pollfd r = {reader, POLLIN, 0};
            char bytes[4096];
            ssize_t n = poll(&r, 1, 100) == 1 ? read(reader, bytes, sizeof bytes) : 0;
            for (ssize_t i = 0; i < n; i++) seen += bytes[i] == '\n';
        }
        filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        std::string block(512, 'x');
        while (filler >= 0 && write(filler, block.data(), block.size()) > 0) {
        }
        if (filler < 0 || errno != EAGAIN) throw Failure("cannot fill " + path);
    }
};

// The descriptor on which process `pid` holds `path`, -1 if none.
int descriptor_of(int pid, const std::string &path) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; fd++) {
        char target[512] = "";
        if (readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1) > 0 && target == path)
            return fd;
    }
    return -1;
}

// What holds a server's way out: standard error the full pipe, or the trace
// a stalled pipe (standard error then read).  `watched` is the descriptor of
// the write that waits.
struct held_way_out {
    TempDir dir;
    full_pipe err;
    std::unique_ptr<stalled_trace> trace;
    std::unique_ptr<Process> p;
    int watched = -1;
    held_way_out(const program &prog, bool by_trace, const std::string &context) {
        Options o = in_dir(dir);
        if (by_trace) {
            trace = std::make_unique<stalled_trace>(dir);
            o = trace->given_to(o);
        } else {
            o = err.given_to(o);
        }
        p = std::make_unique<Process>(prog.path, o);
        err.server_started();
        hold_files(*p, prog, context);
        if (by_trace) trace->stall_after(prog.hoxter ? 4 : 3);
        watched = by_trace ? descriptor_of(p->pid(), trace->path) : 2;
    }
};

// The network ends the run while what the way out writes cannot go: the
// server ends all the same, its files closed and removed, with the status
// of a failed run, or the network's after the terminate command.
TEST(BoundedWayOut, ProtocolEndWithLinesThatCannotGo) {
    for (const program *prog : both)
        for (bool by_trace : {false, true})
            for (const protocol_end &end : protocol_ends) {
                std::string context = std::string(prog->name) + ", " + end.name +
                                      (by_trace ? ", the trace stalled" : ", standard error full");
                held_way_out h(*prog, by_trace, context);
                h.p->link.send(end.bytes);
                h.p->set_timeout(break_bound);
                Exit e = h.p->wait();
                EXPECT_TRUE(e.exited) << context << ": " << e.describe();
                EXPECT_EQ(e.code, end.status) << context;
                expect_files_closed(h.dir, context);
            }
}

// Whether `sig` waits to be delivered to process `pid`.
bool signal_pending(int pid, int sig) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            if ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) return true;
    return false;
}

// A break that comes while such a line waits ends the run as a break.  The
// server is stopped in that write, so the break is sure to find it there;
// a write given up just before the stop is tried again.  A SIGALRM that
// another process sends is a break too, though the way out's own bound
// comes as SIGALRM from its timer: sent only while none of the timer's is
// pending, as two of one kind would be one.
TEST(BoundedWayOut, ABreakWhileItsLinesWaitIsABreak) {
    for (const program *prog : both)
        for (bool by_trace : {false, true})
            for (int sig : {SIGTERM, SIGALRM}) {
                std::string what = std::string(prog->name) + (by_trace ? ", the trace stalled" : ", standard error full") +
                                   ", signal " + std::to_string(sig);
                bool seen = false;
                for (int attempt = 0; attempt < 20 && !seen; attempt++) {
                    std::string context = what + ", attempt " + std::to_string(attempt);
                    held_way_out h(*prog, by_trace, context);
                    Process &p = *h.p;
                    p.link.send(enc_int32(9));
                    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!process_writing_to(p.pid(), h.watched) && p.running() && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (!p.running()) continue;  // ended before it was seen there
                    p.signal(SIGSTOP);
                    while (process_state(p.pid()) != 'T' && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    seen = process_state(p.pid()) == 'T' && process_writing_to(p.pid(), h.watched) &&
                           !signal_pending(p.pid(), sig);
                    if (seen) p.signal(sig);
                    p.signal(SIGCONT);
                    p.set_timeout(break_bound);
                    Exit e = p.wait();
                    EXPECT_TRUE(e.exited) << context << ": " << e.describe();
                    if (seen) {
                        EXPECT_EQ(e.code, 42) << context;
                    }
                    expect_files_closed(h.dir, context);
                }
                EXPECT_TRUE(seen) << what << ": never seen waiting on a line of its way out";
            }
}

// A trace that cannot be written (the disk full) is said on standard
// error, before serving. On a full pipe that line is given up after a
// moment and the network is served; a break that comes while the line
// waits ends the run with the break's way out, the user's terminal mode
// given back.
struct trace_failure_run {
    TempDir dir;
    full_pipe err;
    std::unique_ptr<Process> p;
    explicit trace_failure_run(const program &prog) {
        Options o = err.given_to(in_dir(dir));
        o.env = {{"PRYSSOR_TRACE", "/dev/full"}};
        o.in = Stdin::pty;
        p = std::make_unique<Process>(prog.path, o);
        err.server_started();
    }
};

TEST(BoundedWayOut, TheTraceFailureLineCannotHoldTheRun) {
    for (const program *prog : both) {
        trace_failure_run r(*prog);
        Process &p = *r.p;
        p.set_timeout(break_bound);
        p.link.send_command(25, 3);
        EXPECT_EQ(p.link.recv_int32("the reply to 25"), 0) << prog->name << ": served after the line was given up";
        Exit e = end_serving(p);
        EXPECT_TRUE(e.exited) << prog->name << ": " << e.describe();
        EXPECT_EQ(e.code, 3) << prog->name;
    }
}

TEST(BoundedWayOut, ABreakWhileTheTraceFailureWaitsToBeSaid) {
    for (const program *prog : both) {
        bool seen = false;
        for (int attempt = 0; attempt < 20 && !seen; attempt++) {
            std::string context = std::string(prog->name) + ", attempt " + std::to_string(attempt);
            trace_failure_run r(*prog);
            Process &p = *r.p;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!process_writing_to(p.pid(), 2) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Held still inside the write, so that the break surely comes
            // while the line waits, not after it was given up.
            p.signal(SIGSTOP);
            while (process_state(p.pid()) != 'T' && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = process_state(p.pid()) == 'T' && process_writing_to(p.pid(), 2);
            if (seen) {
                p.link.send_command(25, 3);  // never served
                p.signal(SIGTERM);
            }
            p.signal(SIGCONT);
            p.set_timeout(break_bound);
            if (!seen) {  // the line went or was given up first: served as ever
                EXPECT_EQ(end_serving(p).code, 0) << context;
                continue;
            }
            Exit e = p.wait();
            EXPECT_TRUE(e.exited) << context << ": " << e.describe();
            EXPECT_EQ(e.code, 42) << context;
            EXPECT_EQ(hex(p.link.recv_to_eof()), "") << context;
            Process::TerminalModes after = p.terminal_modes();  // the terminal's own: lines, echoed
            EXPECT_TRUE(after.canonical && after.echo) << context << ": the keyboard mode was left";
        }
        EXPECT_TRUE(seen) << prog->name << ": never seen waiting on its standard error";
    }
}

// ---- Every signal that would end the server is a break ----

// Serves pings until the link ends, so that the server's processor time
// runs out: a batch of them, then their replies, and again.
void busy_until_the_link_ends(Process &p, const program &prog) {
    std::string batch;
    for (int i = 0; i < 1000; i++) batch += prog.hoxter ? enc_int32(0) : enc_int32(25) + enc_int32(0);
    std::vector<char> replies(1000 * 8);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (send(p.link.fd(), batch.data(), batch.size(), MSG_NOSIGNAL) != (ssize_t)batch.size()) return;
        for (size_t got = 0; got < replies.size();) {
            pollfd r = {p.link.fd(), POLLIN, 0};
            if (poll(&r, 1, 10000) != 1) return;
            ssize_t n = recv(p.link.fd(), replies.data(), replies.size() - got, 0);
            if (n <= 0) return;
            got += (size_t)n;
        }
    }
}

// Ctrl-\ (SIGQUIT), and every other signal a user or the system may send
// whose default would end the server on the spot: it takes the way out of a
// break, its files closed with their bytes and its temporary file gone.
// SIGXCPU comes from the kernel, when the processor time that `ulimit -t`
// allows (its soft limit, set in the server's own process) is used up.
TEST(Signals, EachThatWouldEndTheServerIsABreak) {
    struct { int sig; bool by_cpu_limit; } rows[] = {
        {SIGQUIT, false}, {SIGUSR1, false}, {SIGUSR2, false}, {SIGALRM, false}, {SIGVTALRM, false},
        {SIGPROF, false}, {SIGIO, false}, {SIGPWR, false}, {SIGSTKFLT, false}, {SIGRTMIN, false},
        {SIGRTMAX, false}, {SIGXCPU, false}, {SIGXCPU, true},
    };
    for (const program *prog : both)
        for (auto &row : rows) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(row.sig) +
                                  (row.by_cpu_limit ? " of the processor-time limit" : "");
            TempDir dir;
            Options o = in_dir(dir);
            if (row.by_cpu_limit) o.args = {"-c", "ulimit -S -t 1 && exec \"$0\"", prog->path};
            Process p(row.by_cpu_limit ? "/bin/sh" : prog->path, o);
            hold_files(p, *prog, context);
            if (row.by_cpu_limit) {
                busy_until_the_link_ends(p, *prog);
                p.set_timeout(break_bound);
                Exit e = p.wait();
                EXPECT_TRUE(e.exited) << context << ": " << e.describe();
                EXPECT_EQ(e.code, 42) << context;
                EXPECT_EQ(e.err, break_message(*prog, row.sig)) << context;
            } else {
                expect_break_ends(p, *prog, row.sig, "", context);
            }
            expect_files_closed(dir, context);
        }
}

// Signals the server is started with ignored (nohup; a background job of a
// script, which the shell starts with SIGINT and SIGQUIT ignored) stay
// ignored; the rest still break.
TEST(Signals, ThoseIgnoredAtStartStayIgnored) {
    for (const program *prog : both) {
        Options o;
        o.args = {"-c", "trap '' HUP INT QUIT; exec \"$0\"", prog->path};
        Process p("/bin/sh", o);
        auto ping = [&](const std::string &when) {
            if (prog->hoxter) p.link.send_command(0);
            else p.link.send_command(25, 0);
            EXPECT_EQ(p.link.recv_int32("a reply"), 0) << prog->name << " " << when;
        };
        ping("serving");  // the shell has made way for the server
        for (int sig : {SIGHUP, SIGINT, SIGQUIT}) {
            p.signal(sig);
            ping("after signal " + std::to_string(sig));
        }
        expect_break_ends(p, *prog, SIGTERM, "", prog->name);
    }
}

// ---- The standard descriptors ----

// Started with some of 0, 1 and 2 closed, the server keeps them for its
// standard streams (/dev/null): the link it connects, the network's file and
// its messages each stay where they belong.
TEST(ClosedStandardDescriptors, LinkFilesAndMessagesStayApart) {
    const std::vector<int> closed_sets[] = {{0}, {1}, {2}, {0, 1, 2}};
    std::string boot = filler(3000, 3);
    for (const program *prog : both)
        for (const std::vector<int> &closed : closed_sets) {
            std::string context = std::string(prog->name) + ", closed";
            std::string redirections;
            std::set<int> is_closed(closed.begin(), closed.end());
            for (int fd : closed) {
                context.append(" ").append(std::to_string(fd));
                redirections.append(" ").append(std::to_string(fd)).append(fd == 0 ? "<&-" : ">&-");
            }
            TempDir dir;
            write_file(dir.file("net.btl"), boot);
            unix_listener link_end(dir.file("link"));
            Options o = in_dir(dir, {"-c", "exec" + redirections + " \"$0\" \"$@\"", prog->path});
            for (const std::string &a : boot_args(*prog, "net.btl")) o.args.push_back(a);
            o.link = false;
            o.in = Stdin::null;
            o.env = {{"PRYSSOR_LINK", "unix:" + link_end.path}};
            Process p("/bin/sh", o);
            Link link(link_end.accept_one());
            EXPECT_EQ(hex(link.recv(boot.size(), "the boot file")), hex(boot)) << context;
            EXPECT_EQ(open_file(link, "f", binary, output, new_file), (Reply{0, 0})) << context;
            EXPECT_EQ(write_block(link, 0, "data"), (Reply{4, 0})) << context;
            EXPECT_EQ(open_output(link, 0), (Reply{1, 0})) << context;
            EXPECT_EQ(write_block(link, 1, "to stdout\n"), (Reply{10, 0})) << context;
            EXPECT_EQ(open_input(link, 0), (Reply{2, 0})) << context;
            EXPECT_EQ(read_block(link, 2, 10), (Data{"", 1})) << context;
            link.send_command(9);  // no such command: the run ends with its messages
            link.expect_eof();
            Exit e = p.wait();
            EXPECT_EQ(e.code, 1) << context << ": " << e.describe();
            EXPECT_EQ(read_file(dir.file("f")), "data") << context;
            std::string out = "to stdout\n", err = "Server terminated: illegal filer command received\n";
            if (prog->hoxter) err = "Booting root pryssor ...\r                           \r" + err;
            else out = "Booting root pryssor ...\nto stdout\nilegal command 9\n";
            EXPECT_EQ(e.out, is_closed.count(1) ? "" : out) << context;
            EXPECT_EQ(is_closed.count(2) ? e.err : servers::without_received(e.err), is_closed.count(2) ? "" : err) << context;
        }
}

// A command run by code 26 holds the standard streams and nothing else,
// with a network's file, a temporary file, the control channel and the
// trace open in the server.
TEST(CommandDescriptors, OnlyTheStandardStreams) {
    for (const program *prog : both) {
        TempDir dir;
        Options o = in_dir(dir);
        o.control = true;
        o.env = {{"PRYSSOR_TRACE", dir.file("trace")}};
        Process p(prog->path, o);
        ASSERT_EQ(open_file(p.link, "f", binary, update, new_file), (Reply{0, 0}));
        if (prog->hoxter) {
            ASSERT_EQ(open_temp(p.link), (Reply{1, 0}));
        }
        ASSERT_EQ(ask_result(p.link, 26, "ls -l /proc/self/fd > listing"), 0);
        // ls holds one more of its own: the directory it lists.
        std::set<std::string> held;
        std::istringstream lines(read_file(dir.file("listing")));
        for (std::string line; std::getline(lines, line);) {
            size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue;
            std::string target = line.substr(arrow + 4);
            if (target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                target.compare(target.size() - 3, 3, "/fd") == 0)
                continue;
            size_t space = line.rfind(' ', arrow - 1);
            held.insert(line.substr(space + 1, arrow - space - 1) + " " + target);
        }
        std::set<std::string> numbers;
        for (const std::string &h : held) numbers.insert(h.substr(0, h.find(' ')));
        EXPECT_EQ(numbers, (std::set<std::string>{"0", "1", "2"})) << prog->name << ": " << [&] {
            std::string all;
            for (const std::string &h : held) all += "\n  " + h;
            return all;
        }();
        EXPECT_EQ(finish(p).code, 0) << prog->name;
    }
}

// A TCP listener whose queue is full: the kernel drops the server's SYN, so
// its connect is never answered, neither taken nor refused, and a break
// ends the wait.
TEST(BreakWhileBlocked, TcpConnectNeverAnswered) {
    for (const program *prog : both)
        for (int sig : {SIGINT, SIGTERM}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t n = sizeof a;
            ASSERT_EQ(bind(peer, (sockaddr *)&a, sizeof a), 0);
            ASSERT_EQ(listen(peer, 0), 0);  // room for one connection
            ASSERT_EQ(getsockname(peer, (sockaddr *)&a, &n), 0);
            int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(connect(queued, (sockaddr *)&a, sizeof a), 0);
            // On a listener the kernel tells its queue's length and limit.
            tcp_info queue{};
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (n = sizeof queue; getsockopt(peer, IPPROTO_TCP, TCP_INFO, &queue, &n) == 0 &&
                                   queue.tcpi_unacked <= queue.tcpi_sacked;
                 n = sizeof queue) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the queue never filled";
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Options o;
            o.link = false;
            o.env = {{"PRYSSOR_LINK", "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))}};
            Process p(prog->path, o);
            ASSERT_TRUE(waits_to_connect(p.pid())) << context << ": never waited to connect";
            expect_break_ends(p, *prog, sig, "", context);
            close(queued);
            close(peer);
        }
}

// A standard output whose reader has gone (`hoxter | head` once head has
// ended): a write to it is a failed write, and the server goes on and ends
// as usual, its files closed with their bytes and its temporary file gone.
TEST(Signals, StandardOutputWhoseReaderHasGone) {
    for (const program *prog : both) {
        TempDir dir;
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        close(out[0]);
        Options o = in_dir(dir);
        o.out = Sink::given;
        o.out_fd = out[1];
        Process p(prog->path, o);
        close(out[1]);
        ASSERT_EQ(open_file(p.link, "kept", binary, output, new_file), (Reply{0, 0})) << prog->name;
        if (prog->hoxter) {
            ASSERT_EQ(open_temp(p.link), (Reply{1, 0})) << prog->name;
        }
        int32_t id = open_output(p.link, 0).value;
        EXPECT_EQ(write_block(p.link, id, "to nobody\n").result, 99) << prog->name;
        EXPECT_EQ(write_block(p.link, 0, "acknowledged"), (Reply{12, 0})) << prog->name;
        Exit e = finish(p);
        EXPECT_TRUE(e.exited) << prog->name << ": " << e.describe();
        EXPECT_EQ(e.code, 0) << prog->name;
        EXPECT_EQ(e.err, "") << prog->name;
        EXPECT_EQ(read_file(dir.file("kept")), "acknowledged") << prog->name;
        EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << prog->name;
    }
}

// The same around a command run by code 26, which the server gives Ctrl-C
// and Ctrl-\ while it runs: what was ignored at the start is ignored in the
// command too (a broken pipe and the file size limit, which the server
// takes for itself, as well), and in the server again afterwards.
TEST(Signals, IgnoredAtStartStayIgnoredAfterACommand) {
    const int ignored[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};
    for (const program *prog : both) {
        TempDir dir;
        Options o = in_dir(dir, {"-c", "trap '' HUP INT QUIT PIPE XFSZ; exec \"$0\"", prog->path});
        Process p("/bin/sh", o);
        ASSERT_EQ(ask_result(p.link, 26, "grep SigIgn /proc/self/status > ignored"), 0) << prog->name;
        unsigned long long mask = std::stoull(read_file(dir.file("ignored")).substr(7), nullptr, 16);
        for (int sig : ignored) {
            EXPECT_NE(mask & (1ull << (sig - 1)), 0u) << prog->name << ": signal " << sig << " in the command";
            p.signal(sig);
            EXPECT_EQ(ask_result(p.link, 25, 0), 0) << prog->name << ": after signal " << sig;
        }
        expect_break_ends(p, *prog, SIGTERM, "", prog->name);
    }
}

}  // namespace
