// While a server is blocked on the host (a named pipe nobody writes, a named
// pipe opened for output that nobody reads, a standard input pipe, a running
// command), a network that closes the link, or raises the error line that
// -:e watches, ends it as it would between commands: the link-error message,
// status 42, the files closed and the temporary file gone.  A network that
// only shuts down its sending side still gets its replies.
#include "both_servers.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace netside;
using namespace streams;
using namespace servers;

namespace {

const Millis end_bound{5000};  // a test fails only when the server outlives it
const char link_error[] = "Server terminated: error in pryssor system\n";

std::string read_file_or_empty(const std::string &path) {
    return file_exists(path) ? read_file(path) : std::string();
}

// The result code 25 sets, then `request`, in one write: the first reply
// comes back once the server has taken the request that will wait.
void send_after_a_reply(Link &link, const std::string &request) {
    link.send(enc_int32(25) + enc_int32(0) + request);
    EXPECT_EQ(link.recv_int32("the reply before the wait"), 0);
}

// Opens the named pipe "p", which nobody writes yet, and asks for `length`
// bytes of it.
void read_a_named_pipe(Process &p, const TempDir &dir, int length) {
    ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
    Reply opened = open_file(p.link, "p", binary, input, old_file);
    ASSERT_EQ(opened.result, 0);
    send_after_a_reply(p.link, enc_int32(12) + enc_int32(opened.value) + enc_int32(length));
}

// A writer comes to "p" with `data`: the read is answered with it.
void answered_when_written(Process &p, const TempDir &dir, const std::string &data, const char *context) {
    int writer = open(dir.file("p").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, data.data(), data.size()), (ssize_t)data.size());
    EXPECT_EQ(data_reply(p.link), (Data{data, 0})) << context;
    close(writer);
}

struct host_wait {
    const char *name;
    std::function<void(Process &, const TempDir &)> begin;
};

const host_wait waits[] = {
    {"a named pipe without a writer",
     [](Process &p, const TempDir &dir) { read_a_named_pipe(p, dir, 100); }},
    {"a named pipe opened for output without a reader",
     [](Process &p, const TempDir &dir) {
         ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
         send_after_a_reply(p.link, enc_int32(1) + enc_record("p") + enc_int32(binary) +
                                        enc_int32(output) + enc_int32(new_file) + enc_int32(512));
     }},
    {"a standard input pipe",
     [](Process &p, const TempDir &) {
         int id = open_input(p.link, 0).value;
         send_after_a_reply(p.link, enc_int32(12) + enc_int32(id) + enc_int32(10));
     }},
    {"a command",
     [](Process &p, const TempDir &dir) {
         p.link.send_command(26, "echo $$ > pid; exec sleep 20 </dev/null >/dev/null 2>&1");
         auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         while (read_file_or_empty(dir.file("pid")).find('\n') == std::string::npos) {
             ASSERT_LT(std::chrono::steady_clock::now(), until) << "the command never ran";
             std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
     }},
};

// Opens a file with bytes acknowledged (and on hoxter a temporary file),
// then blocks the server in `wait`, ends it with `end` and checks its way out.
void expect_ended_while_waiting(const program &prog, const host_wait &wait, bool by_error_line) {
    std::string context = std::string(prog.name) + ", " + wait.name +
                          (by_error_line ? ", error line" : ", closed link");
    TempDir dir;
    Options o = in_dir(dir, by_error_line ? std::vector<std::string>{"-:e"} : std::vector<std::string>{});
    o.control = by_error_line;
    Process p(prog.path, o);
    p.set_timeout(end_bound);
    ASSERT_EQ(open_file(p.link, "kept", binary, output, new_file), (Reply{0, 0})) << context;
    ASSERT_EQ(write_block(p.link, 0, "acknowledged"), (Reply{12, 0})) << context;
    if (prog.hoxter) {
        ASSERT_EQ(open_temp(p.link), (Reply{1, 0})) << context;
    }
    wait.begin(p, dir);
    if (by_error_line) p.send_control("error 1");
    else p.close_link();
    Exit e = p.wait();
    EXPECT_TRUE(e.exited) << context << ": " << e.describe();
    EXPECT_EQ(e.code, 42) << context;
    EXPECT_EQ(e.err, by_error_line ? link_error : closed_link_message(prog.name)) << context;
    EXPECT_EQ(read_file(dir.file("kept")), "acknowledged") << context;
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << context;
    if (file_exists(dir.file("pid"))) kill(std::stoi(read_file(dir.file("pid"))), SIGKILL);
}

TEST(GoneWhileWaitingOnTheHost, ClosedLinkEndsTheServer) {
    for (const program *prog : both)
        for (const host_wait &wait : waits) expect_ended_while_waiting(*prog, wait, false);
}

TEST(GoneWhileWaitingOnTheHost, RaisedErrorLineEndsTheServer) {
    for (const program *prog : both)
        for (const host_wait &wait : waits) expect_ended_while_waiting(*prog, wait, true);
}

// Without -:e the error line is not watched: the wait goes on, and the
// read is answered when its bytes come.
TEST(GoneWhileWaitingOnTheHost, UnwatchedErrorLineIsLeftAlone) {
    for (const program *prog : both) {
        TempDir dir;
        Options o = in_dir(dir);
        o.control = true;
        Process p(prog->path, o);
        read_a_named_pipe(p, dir, 4);
        p.send_control("error 1");
        answered_when_written(p, dir, "data", prog->name);
        EXPECT_EQ(finish(p).code, 0) << prog->name;
    }
}

// The open of a named pipe for output waits for its reader, and goes on
// once one comes.
TEST(GoneWhileWaitingOnTheHost, NamedPipeForOutputOpensWhenItsReaderComes) {
    for (const program *prog : both) {
        TempDir dir;
        Process p(prog->path, in_dir(dir));
        ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
        send_after_a_reply(p.link, enc_int32(1) + enc_record("p") + enc_int32(binary) + enc_int32(output) +
                                       enc_int32(new_file) + enc_int32(512));
        int reader = open(dir.file("p").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(reply(p.link), (Reply{0, 0})) << prog->name;
        EXPECT_EQ(write_block(p.link, 0, "hello"), (Reply{5, 0})) << prog->name;
        EXPECT_EQ(close_stream(p.link, 0), 0) << prog->name;
        char got[16] = "";
        EXPECT_EQ(read(reader, got, sizeof got), 5) << prog->name;
        EXPECT_STREQ(got, "hello") << prog->name;
        close(reader);
        EXPECT_EQ(finish(p).code, 0) << prog->name;
    }
}

// The network shuts down its sending side while the server waits on a named
// pipe: the wait goes on, the reply reaches the network, and only then does
// the end of its requests end the server.
TEST(GoneWhileWaitingOnTheHost, HalfClosedLinkStillGetsItsReply) {
    for (const program *prog : both) {
        TempDir dir;
        Process p(prog->path, in_dir(dir));
        p.set_timeout(end_bound);
        read_a_named_pipe(p, dir, 8);
        ASSERT_EQ(shutdown(p.link.fd(), SHUT_WR), 0);
        answered_when_written(p, dir, "abcdefgh", prog->name);
        Exit e = p.wait();
        EXPECT_EQ(e.code, 42) << prog->name << ": " << e.describe();
        EXPECT_EQ(e.err, closed_link_message(prog->name)) << prog->name;
    }
}

}  // namespace
