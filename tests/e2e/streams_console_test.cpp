// Console streams under a real terminal: lines typed by the user, output
// that shows at once, breaks while the server waits for a line, and a
// terminal opened by name that goes away.
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace netside;
using namespace streams;

namespace {

Options on_terminal(const TempDir &dir) {
    Options o = in_dir(dir);
    o.in = Stdin::pty;
    o.out = Sink::pty;
    return o;
}

// Waits until the server sits in a read of its standard input, as its
// system-call state in /proc shows.
void wait_until_reading_stdin(int pid) {
    std::string wanted = std::to_string(SYS_read) + " 0x0 ";
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    auto deadline = std::chrono::steady_clock::now() + default_timeout();
    for (;;) {
        std::string state = read_file(path);
        if (state.rfind(wanted, 0) == 0) return;
        if (std::chrono::steady_clock::now() > deadline)
            throw Failure("the server never blocked reading standard input: " + state);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A line typed while the server reads one: the terminal is in line mode for
// the read alone, so the keys go in once it is.
Data typed_line(Process &p, int64_t id, int64_t length, const std::string &keys) {
    p.link.send_command(12, id, length);
    p.await_terminal(true);
    p.type(keys);
    Data d;
    d.data = p.link.recv_record().data;
    d.result = p.link.recv_int32();
    return d;
}

// Reads exactly n bytes from a terminal's master side.
std::string read_master(int fd, size_t n) {
    std::string got;
    while (got.size() < n) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, int(default_timeout().count())) <= 0) throw Failure("nothing from the terminal");
        char chunk[256];
        ssize_t k = read(fd, chunk, std::min(sizeof chunk, n - got.size()));
        if (k <= 0) throw Failure("the terminal closed");
        got.append(chunk, k);
    }
    return got;
}

}  // namespace

TEST(Console, TypedLinesAreReadOneAtATime) {
    TempDir dir;
    Process p(HOXTER_PATH, on_terminal(dir));
    EXPECT_EQ(open_input(p.link, 0), (Reply{0, 0}));
    EXPECT_EQ(open_output(p.link, 0), (Reply{1, 0}));
    EXPECT_EQ(stream_connect(p.link, 0), (Reply{1, 0}));
    EXPECT_EQ(stream_connect(p.link, 1), (Reply{0, 0}));
    EXPECT_EQ(typed_line(p, 0, 512, "hello\n"), (Data{"hello\n", 0}));
    EXPECT_EQ(typed_line(p, 0, 5, "abcdefgh\n"), (Data{"abcde", 0}));
    EXPECT_EQ(read_block(p.link, 0, 512), (Data{"fgh\n", 0})) << "a short line is no end of data";
    EXPECT_EQ(read_block(p.link, 0, 0), (Data{"", 0})) << "nothing asked, nothing awaited";
    // A NUL typed into the line is data like any other.
    EXPECT_EQ(typed_line(p, 0, 512, std::string("ab\0cd\n", 6)), (Data{std::string("ab\0cd\n", 6), 0}));
    // Ctrl-D at the start of a line
    EXPECT_EQ(typed_line(p, 0, 512, "\x04"), (Data{"", 1}));
    EXPECT_EQ(stream_status(p.link, 0), 1);
    EXPECT_EQ(read_block(p.link, 0, 513), (Data{"", 6}));
    EXPECT_EQ(finish(p).code, 0);
}

TEST(Console, NeitherLengthNorPosition) {
    TempDir dir;
    Process p(HOXTER_PATH, on_terminal(dir));
    EXPECT_EQ(open_input(p.link, 0), (Reply{0, 0}));
    EXPECT_EQ(open_output(p.link, 0), (Reply{1, 0}));
    for (int id : {0, 1}) {
        EXPECT_EQ(stream_length(p.link, id), (Reply{-1, 8})) << id;
        for (int64_t offset : {0, 5, -1}) EXPECT_EQ(stream_seek(p.link, id, offset), 10) << id;
        EXPECT_EQ(stream_status(p.link, id), 0) << id;
    }
    EXPECT_EQ(finish(p).code, 0);
}

TEST(Console, WritesShowAtOnce) {
    TempDir dir;
    Process p(HOXTER_PATH, on_terminal(dir));
    EXPECT_EQ(open_output(p.link, 0), (Reply{0, 0}));
    EXPECT_EQ(open_output(p.link, 1), (Reply{1, 0}));  // standard error stays a pipe
    EXPECT_EQ(stream_connect(p.link, 1), (Reply{-1, 99}));
    EXPECT_EQ(write_block(p.link, 0, "prompt> "), (Reply{8, 0}));
    // The server is still serving: the text came out without a newline or an exit.
    EXPECT_EQ(p.read_until(Stream::pty, "prompt> "), "prompt> ");
    EXPECT_EQ(write_block(p.link, 0, "two\nlines\n"), (Reply{10, 0}));
    EXPECT_EQ(p.read_until(Stream::pty, "lines\r\n"), "two\r\nlines\r\n");
    EXPECT_EQ(write_block(p.link, 1, "on stderr"), (Reply{9, 0}));
    Exit e = finish(p);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.err, "on stderr");
}

// A break while the server waits for a typed line ends it at once, without a
// reply, and its temporary files go.
TEST(Console, BreakWhileWaitingForALine) {
    for (bool typed : {true, false}) {
        TempDir dir;
        Options o = on_terminal(dir);
        Process p(HOXTER_PATH, o);
        EXPECT_EQ(open_temp(p.link), (Reply{0, 0}));
        EXPECT_EQ(open_input(p.link, 0), (Reply{1, 0}));
        p.link.send_command(12, 1, 512);
        wait_until_reading_stdin(p.pid());
        if (typed) p.type("\x03");
        else p.signal(SIGTERM);
        Exit e = p.wait();
        EXPECT_TRUE(e.exited) << typed;
        EXPECT_EQ(e.code, 42) << typed;
        EXPECT_EQ(e.err, "Server terminated: aborted by user\n") << typed;
        p.link.expect_eof("no reply to the interrupted read");
        EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << typed;
    }
}

// A terminal the network opens by name is a console stream too; once it has
// gone away, a line that cannot reach it is a failed write.
TEST(Console, TerminalOpenedByNameThatHangsUp) {
    Process p(HOXTER_PATH);
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string name = ttyname(slave);
    EXPECT_EQ(open_file(p.link, name, binary, update, old_file), (Reply{0, 0}));
    close(slave);
    EXPECT_EQ(stream_connect(p.link, 0), (Reply{-1, 99})) << "a device that is none of the server's own";
    EXPECT_EQ(stream_seek(p.link, 0, 0), 10);
    EXPECT_EQ(write_block(p.link, 0, "abc"), (Reply{3, 0}));
    EXPECT_EQ(read_master(master, 3), "abc");
    const char line[] = "typed\n";
    ASSERT_EQ(write(master, line, 6), 6);
    EXPECT_EQ(read_block(p.link, 0, 100), (Data{"typed\n", 0}));
    close(master);
    EXPECT_EQ(write_block(p.link, 0, "lost\n").result, 99);
    EXPECT_EQ(stream_status(p.link, 0), -416);
    EXPECT_EQ(finish(p).code, 0);
}
