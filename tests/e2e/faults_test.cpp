// Faults as a user meets them, for both servers: the link cut inside any
// request, signals in the middle of a boot or of a long transfer, a full
// disk, files removed under the server, a record that announces more than
// ever comes, and a full stream table at every way out.  Each case checks
// what the user would: the message, the exit status, every file holding
// exactly the bytes the server acknowledged, and no temporary file left.
#include "both_servers.h"
#include "stream_requests.h"
#include "valid_requests.h"

#include <gtest/gtest.h>
#include <csignal>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace netside;
using namespace streams;
using valid::i32;
using valid::rec;

namespace {

using servers::both;
using servers::hoxter;
using servers::mirrel;
using servers::program;

using valid::requests_of;

const std::string link_error = "Server terminated: error in pryssor system\n";

std::string break_message(const program &prog, int sig) {
    if (prog.hoxter) return "Server terminated: aborted by user\n";
    return "Server terminated: Interrup received " + std::to_string(sig) + "\nServer aborted by user\n";
}

std::string filler(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 131 + seed * 7 + i / 251) & 0xFF);
    return s;
}

// Whether a file holds what it must; on a difference, where it begins.
testing::AssertionResult holds(const std::string &file, const std::string &expected) {
    std::string got = read_file(file);
    if (got == expected) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) at++;
    return testing::AssertionFailure() << file << " holds " << got.size() << " bytes, not "
                                       << expected.size() << "; they differ from byte " << at;
}

// A server in a directory of its own.  open_streams() leaves stream 0 the
// file "kept", open for update and written, and on hoxter stream 1 a
// temporary file holding a few bytes.
struct serving {
    const program &prog;
    TempDir dir;
    std::unique_ptr<Process> p;
    std::string kept;  // what "kept" must hold: the bytes acknowledged

    explicit serving(const program &prog, Options o = {}, const char *run = nullptr) : prog(prog) {
        o.cwd = dir.path();
        p = std::make_unique<Process>(run ? run : prog.path, o);
    }
    Link &link() { return p->link; }

    void open_streams() {
        link().send(valid::open_kept());
        EXPECT_EQ(reply(link()), (Reply{0, 0}));
        write_kept(filler(300, 1));
        write_kept(filler(1, 2));
        if (prog.hoxter) {
            EXPECT_EQ(open_temp(link()), (Reply{1, 0}));
            EXPECT_EQ(write_block(link(), 1, "temporary"), (Reply{9, 0}));
            EXPECT_EQ(temp_files(dir.path()).size(), 1u);
        }
    }
    void write_kept(const std::string &data) {
        Reply r = write_block(link(), 0, data);
        EXPECT_EQ(r, (Reply{int32_t(data.size()), 0}));
        if (r.result == 0) kept += data;
    }
    void expect_nothing_lost(const std::string &context) {
        EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << context;
        EXPECT_TRUE(holds(dir.file("kept"), kept)) << context;
    }
};

// ---- The link cut after every prefix of every kind of request ----

struct cut_case {
    const program *prog;
    valid::request request;
};

std::vector<cut_case> cut_cases(const program &prog) {
    std::vector<cut_case> cases;
    for (const valid::request &r : requests_of(prog)) cases.push_back({&prog, r});
    return cases;
}

// What ctest and a failure show of a case, instead of its bytes in hex.
void PrintTo(const cut_case &c, std::ostream *os) {
    *os << c.prog->name << " " << c.request.name << " (code " << c.request.code << ", "
        << c.request.bytes.size() << " bytes)";
}

class LinkCut : public testing::TestWithParam<cut_case> {};

// One server for each prefix, all at once: each ends through the link-error
// path, having written nothing of the cut request.
TEST_P(LinkCut, AfterEveryPrefixOfTheRequest) {
    const program &prog = *GetParam().prog;
    const std::string &bytes = GetParam().request.bytes;
    std::vector<std::unique_ptr<serving>> runs;
    for (size_t k = 0; k < bytes.size(); k++) runs.push_back(std::make_unique<serving>(prog));
    for (auto &s : runs) s->open_streams();
    for (size_t k = 0; k < bytes.size(); k++) {
        runs[k]->link().send(bytes.substr(0, k));
        runs[k]->p->close_link();
    }
    for (size_t k = 0; k < bytes.size(); k++) {
        std::string context = std::string(prog.name) + ", cut after " + std::to_string(k) + " of " +
                              std::to_string(bytes.size()) + " bytes";
        Exit e = runs[k]->p->wait();
        EXPECT_TRUE(e.exited) << context << ": " << e.describe();
        EXPECT_EQ(e.code, 42) << context;
        EXPECT_EQ(e.err, servers::closed_link_message(prog.name)) << context;
        EXPECT_EQ(e.out, "") << context;
        runs[k]->expect_nothing_lost(context);
    }
}

std::string case_name(const testing::TestParamInfo<cut_case> &info) { return info.param.request.name; }

INSTANTIATE_TEST_SUITE_P(Hoxter, LinkCut, testing::ValuesIn(cut_cases(hoxter)), case_name);
INSTANTIATE_TEST_SUITE_P(Mirrel, LinkCut, testing::ValuesIn(cut_cases(mirrel)), case_name);

// ---- Signals ----

// The network has taken the first MiB of a boot file far larger than the
// link holds when the signal comes: what it got is the file's start.
TEST(Signals, DuringALongBoot) {
    std::string boot = filler(8 << 20, 3);
    for (const program *prog : both)
        for (int sig : {SIGINT, SIGTERM}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            TempDir dir;
            write_file(dir.file("net.btl"), boot);
            Options o;
            o.cwd = dir.path();
            o.args = prog->hoxter ? std::vector<std::string>{"-:n", "-:b", "net.btl"}
                                  : std::vector<std::string>{"-:b", "net.btl"};
            Process p(prog->path, o);
            std::string got = p.link.recv(1 << 20, "the first MiB of the boot file");
            p.signal(sig);
            got += p.link.recv_to_eof();
            Exit e = p.wait();
            EXPECT_TRUE(e.exited) << context << ": " << e.describe();
            EXPECT_EQ(e.code, 42) << context;
            if (prog->hoxter) {
                EXPECT_EQ(e.err, "Booting root pryssor ...\n" + break_message(*prog, sig)) << context;
            } else {
                EXPECT_EQ(e.out, "Booting root pryssor ...\n") << context;
                EXPECT_EQ(e.err, break_message(*prog, sig)) << context;
            }
            EXPECT_LT(got.size(), boot.size()) << context << ": the boot was cut short";
            EXPECT_TRUE(got == boot.substr(0, got.size())) << context;
        }
}

// Hundreds of blocks sent in one go, the last cut inside its record; the
// signal comes while they are being served.  However far the server got,
// the file holds exactly the blocks whose replies arrived.
TEST(Signals, DuringALongTransfer) {
    for (const program *prog : both)
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            serving s(*prog);
            s.open_streams();
            const int blocks = 400;
            std::string content = filler(size_t(blocks) * prog->block, 4);
            std::string requests;
            for (int i = 0; i < blocks; i++)
                requests += i32(13) + i32(0) + rec(content.substr(size_t(i) * prog->block, prog->block));
            requests += (i32(13) + i32(0) + rec(content.substr(0, prog->block))).substr(0, 40);
            s.link().send(requests);
            s.p->signal(sig);
            std::string replies = s.link().recv_to_eof();
            Exit e = s.p->wait();
            std::string one_reply = i32(prog->block) + i32(0);
            size_t acknowledged = replies.size() / one_reply.size();
            for (size_t i = 0; i < acknowledged; i++)
                ASSERT_EQ(hex(replies.substr(i * one_reply.size(), one_reply.size())), hex(one_reply))
                    << context << ", reply " << i;
            s.kept += content.substr(0, acknowledged * prog->block);
            EXPECT_TRUE(e.exited) << context << ": " << e.describe();
            EXPECT_EQ(e.code, 42) << context;
            EXPECT_EQ(e.err, break_message(*prog, sig)) << context;
            s.expect_nothing_lost(context + ", " + std::to_string(acknowledged) + " blocks acknowledged");
        }
}

// ---- Full disks and files removed ----

// Writes `content` to stream `id` a block at a time until a write fails, and
// gives what the replies counted as written: what the file must hold.
struct filled {
    std::string counted;
    Reply failure{0, 0};  // the reply of the write that failed
};

filled fill(Link &l, int id, const std::string &content, int block) {
    filled f;
    for (size_t at = 0; at < content.size(); at += block) {
        std::string piece = content.substr(at, block);
        Reply r = write_block(l, id, piece);
        f.counted += piece.substr(0, size_t(std::max(r.value, 0)));
        if (r.result != 0) {
            f.failure = r;
            break;
        }
        EXPECT_EQ(r.value, int32_t(piece.size()));
    }
    return f;
}

// Every block is passed to the host before its reply: the first one that a
// device cannot take answers 99 with nothing written, and the stream keeps
// -416; the end of the run has nothing more to say.
TEST(FullDisk, DevFull) {
    for (const program *prog : both) {
        serving s(*prog);
        EXPECT_EQ(open_file(s.link(), "/dev/full", binary, output, old_file), (Reply{0, 0}));
        std::string block = filler(prog->block, 5);
        EXPECT_EQ(write_block(s.link(), 0, block), (Reply{0, 99})) << prog->name;
        EXPECT_EQ(stream_status(s.link(), 0), -416) << prog->name;
        EXPECT_EQ(write_block(s.link(), 0, "x"), (Reply{0, 99})) << prog->name << ": the error stays";
        Exit e = finish(*s.p);
        EXPECT_EQ(e.code, 0) << prog->name;
        EXPECT_EQ(e.err, "") << prog->name;
    }
}

// A file size limit, as a user's `ulimit -f` sets it, 100 bytes past a whole
// number of blocks.  The signal the limit raises does not end the server:
// the block that crosses it answers 99 with the 100 bytes that fit, the file
// holds exactly what the replies counted, and temporary files written past
// the limit are removed, closed or left open at the end.
TEST(FullDisk, FileSizeLimit) {
    for (const program *prog : both) {
        const size_t limit = size_t(4 * prog->block) + 100;
        Options o;
        o.file_size_limit = limit;
        serving s(*prog, o);
        EXPECT_EQ(open_file(s.link(), "kept", binary, output, new_file), (Reply{0, 0}));
        std::string content = filler(limit + 2 * prog->block, 6);
        filled f = fill(s.link(), 0, content, prog->block);
        EXPECT_EQ(f.failure, (Reply{100, 99})) << prog->name;
        EXPECT_EQ(f.counted.size(), limit) << prog->name;
        EXPECT_EQ(stream_status(s.link(), 0), -416) << prog->name;
        EXPECT_EQ(write_block(s.link(), 0, "x"), (Reply{0, 99})) << prog->name << ": the error stays";
        if (prog->hoxter) {
            for (int id : {1, 2}) {
                EXPECT_EQ(open_temp(s.link()), (Reply{id, 0}));
                EXPECT_EQ(fill(s.link(), id, content, prog->block).failure, (Reply{100, 99}));
            }
            EXPECT_EQ(close_stream(s.link(), 1), 0) << "nothing was waiting to be written";
            EXPECT_EQ(temp_files(s.dir.path()), std::vector<std::string>{"hxsAA.AAB"}) << "the closed one is gone";
        }
        Exit e = finish(*s.p);
        EXPECT_TRUE(e.exited) << prog->name << ": " << e.describe();
        EXPECT_EQ(e.code, 0) << prog->name;
        EXPECT_EQ(e.err, "") << prog->name;
        EXPECT_TRUE(holds(s.dir.file("kept"), f.counted)) << prog->name;
        EXPECT_EQ(temp_files(s.dir.path()), std::vector<std::string>{}) << prog->name;
    }
}

// A tmpfs of its own, mounted for the test and gone with it.
struct small_filesystem {
    TempDir dir;
    std::string refused;  // why it could not be mounted
    explicit small_filesystem(const char *options) {
        if (::mount("pryssor-test", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
            refused = strerror(errno);
    }
    ~small_filesystem() {
        if (refused.empty()) ::umount2(dir.path().c_str(), MNT_DETACH);
    }
};

// A file system that fills up under the server: every byte acknowledged is
// in the file, and the block that found no room answers 99.
TEST(FullDisk, SmallFileSystemKeepsEveryAcknowledgedByte) {
    for (const program *prog : both) {
        small_filesystem fs("size=64k,mode=0700");
        if (!fs.refused.empty()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << fs.refused;
        Options o;
        o.cwd = fs.dir.path();
        Process p(prog->path, o);
        EXPECT_EQ(open_file(p.link, "kept", binary, output, new_file), (Reply{0, 0}));
        std::string content = filler(256 << 10, 7);
        filled f = fill(p.link, 0, content, prog->block);
        EXPECT_EQ(f.failure.result, 99) << prog->name << ": the disk never filled";
        EXPECT_GT(f.counted.size(), 0u) << prog->name;
        EXPECT_EQ(stream_status(p.link, 0), -416) << prog->name;
        Exit e = finish(p);
        EXPECT_EQ(e.code, 0) << prog->name;
        EXPECT_EQ(e.err, "") << prog->name;
        EXPECT_TRUE(holds(fs.dir.file("kept"), f.counted))
            << prog->name << ", " << f.counted.size() << " bytes acknowledged";
    }
}

// Files removed by someone else while the server holds them: the streams
// go on as they are, only deleting them again fails, and nothing is made
// anew under their names.
TEST(RemovedWhileOpen, StreamsGoOnAndOnlyTheDeleteFails) {
    for (const program *prog : both) {
        serving s(*prog);
        s.open_streams();
        ASSERT_EQ(unlink(s.dir.file("kept").c_str()), 0);
        s.write_kept("written after the removal");
        EXPECT_EQ(stream_length(s.link(), 0), (Reply{int32_t(s.kept.size()), 0})) << prog->name;
        EXPECT_EQ(stream_seek(s.link(), 0, 0), 0);
        Data back = read_block(s.link(), 0, prog->block);
        EXPECT_TRUE(back.data == s.kept) << prog->name << ": " << back.data.size() << " bytes back";
        EXPECT_EQ(back.result, 1) << prog->name;
        EXPECT_EQ(close_stream(s.link(), 0, 1), 99) << prog->name << ": nothing left to delete";
        if (prog->hoxter) {
            ASSERT_EQ(unlink(s.dir.file("hxsAA.AAA").c_str()), 0);
            EXPECT_EQ(write_block(s.link(), 1, "more"), (Reply{4, 0}));
            EXPECT_EQ(open_temp(s.link()), (Reply{0, 0}));
            EXPECT_EQ(stream_file(s.link(), 0), (Data{"hxsAA.AAA", 0})) << "the name is free again";
            EXPECT_EQ(close_stream(s.link(), 1), 99) << "the removed one";
            EXPECT_EQ(temp_files(s.dir.path()), std::vector<std::string>{"hxsAA.AAA"}) << "the new one";
        }
        Exit e = finish(*s.p);
        EXPECT_EQ(e.code, 0) << prog->name;
        EXPECT_EQ(e.err, "") << prog->name;
        EXPECT_FALSE(file_exists(s.dir.file("kept"))) << prog->name;
        EXPECT_EQ(temp_files(s.dir.path()), std::vector<std::string>{}) << prog->name;
    }
}

// A stream opened through a symbolic link: delete on close removes the name
// the network used, the link, as it would any file, and leaves its target;
// a link turned meanwhile to another file is not the server's to delete.
TEST(OpenedThroughALink, CloseDeletesTheNameOnly) {
    for (const program *prog : both) {
        serving s(*prog);
        write_file(s.dir.file("target"), "target");
        write_file(s.dir.file("someone_elses"), "theirs");
        ASSERT_EQ(symlink("target", s.dir.file("deleted_link").c_str()), 0);
        ASSERT_EQ(symlink("target", s.dir.file("turned_link").c_str()), 0);
        EXPECT_EQ(open_file(s.link(), "deleted_link", binary, input, old_file), (Reply{0, 0}));
        EXPECT_EQ(open_file(s.link(), "turned_link", binary, input, old_file), (Reply{1, 0}));
        EXPECT_EQ(close_stream(s.link(), 0, 1), 0) << prog->name;
        ASSERT_EQ(unlink(s.dir.file("turned_link").c_str()), 0);
        ASSERT_EQ(symlink("someone_elses", s.dir.file("turned_link").c_str()), 0);
        EXPECT_EQ(close_stream(s.link(), 1, 1), 99) << prog->name;
        EXPECT_EQ(finish(*s.p).code, 0) << prog->name;
        struct stat st;
        EXPECT_NE(lstat(s.dir.file("deleted_link").c_str(), &st), 0) << prog->name << ": the link went";
        EXPECT_EQ(read_file(s.dir.file("target")), "target") << prog->name << ": its target stays";
        EXPECT_EQ(readlink(s.dir.file("turned_link").c_str(), (char *)&st, 1), 1) << prog->name;
        EXPECT_EQ(read_file(s.dir.file("someone_elses")), "theirs") << prog->name;
    }
}

// ---- The standard streams on pipes ----

// Standard output and error on pipes, as under `| tee` or with a log: each
// block is there before its reply, not when the server ends.
TEST(StandardStreams, OnAPipeEachBlockIsThereBeforeItsReply) {
    for (const program *prog : both)
        for (auto [number, stream] : {std::pair{0, Stream::out}, std::pair{1, Stream::err}}) {
            std::string context = std::string(prog->name) + ", standard stream " + std::to_string(number);
            serving s(*prog);
            EXPECT_EQ(open_output(s.link(), number), (Reply{0, 0})) << context;
            for (int i = 0; i < 3; i++) {
                std::string line = "line " + std::to_string(i) + " of the network\n";
                EXPECT_EQ(write_block(s.link(), 0, line), (Reply{int32_t(line.size()), 0})) << context;
                EXPECT_EQ(s.p->read_until(stream, line), line) << context;
            }
            EXPECT_EQ(finish(*s.p).code, 0) << context;
        }
}

// Whether the server sleeps while its output waits unread in the pipe and
// requests wait on the link: however it waits, it then waits for its output
// (a pipe of one page may refuse more while that page is only partly
// filled).  False once it has ended.
bool blocked_on_unread_pipe(int pid, int read_end) {
    int queued = 0;
    if (::ioctl(read_end, FIONREAD, &queued) != 0 || queued == 0) return false;
    return process_state(pid) == 'S';
}

// Standard output on a pipe that nobody reads, with more blocks for it
// queued on the link: a break ends the server there, with its message and
// status, its files closed and its temporary file gone, and the pipe holds
// every block acknowledged.
TEST(StandardStreams, ABreakEndsTheServerBlockedOnAFullPipe) {
    for (const program *prog : both)
        for (int sig : {SIGINT, SIGTERM}) {
            std::string context = std::string(prog->name) + ", signal " + std::to_string(sig);
            int out[2];
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
            ASSERT_GT(::fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
            Options o;
            o.out = Sink::given;
            o.out_fd = out[1];
            serving s(*prog, o);
            ::close(out[1]);
            s.open_streams();
            const int id = prog->hoxter ? 2 : 1;
            EXPECT_EQ(open_output(s.link(), 0), (Reply{id, 0})) << context;
            const int blocks = 64;  // 16 times what the pipe holds
            std::string content = filler(size_t(blocks) * 512, 11), requests;
            for (int i = 0; i < blocks; i++) requests += i32(13) + i32(id) + rec(content.substr(size_t(i) * 512, 512));
            s.link().send(requests);
            // The first block fits; once its reply is in, the server waits on
            // nothing but its output, the link holding the rest.
            std::string one_reply = i32(512) + i32(0);
            std::string replies = s.link().recv(one_reply.size(), "the first reply");
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            auto blocked = [&] { return blocked_on_unread_pipe(s.p->pid(), out[0]); };
            bool held = false;  // as first seen: a sleeping server may wake for a moment
            while (!(held = blocked()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(held) << context << ": never blocked on its output";
            s.p->signal(sig);
            replies += s.link().recv_to_eof();
            Exit e = s.p->wait();
            EXPECT_TRUE(e.exited) << context << ": " << e.describe();
            EXPECT_EQ(e.code, 42) << context;
            EXPECT_EQ(e.err, break_message(*prog, sig)) << context;
            size_t acknowledged = replies.size() / one_reply.size();
            EXPECT_EQ(replies.size() % one_reply.size(), 0u) << context;
            EXPECT_LT(acknowledged, size_t(blocks)) << context;
            for (size_t i = 0; i < acknowledged; i++)
                ASSERT_EQ(hex(replies.substr(i * one_reply.size(), one_reply.size())), hex(one_reply))
                    << context << ", reply " << i;
            std::string piped(64 << 10, '\0');
            ssize_t n = ::read(out[0], piped.data(), piped.size());
            ::close(out[0]);
            piped.resize(size_t(std::max<ssize_t>(n, 0)));
            EXPECT_GE(piped.size(), acknowledged * 512) << context << ": every acknowledged block";
            EXPECT_LE(piped.size(), (acknowledged + 1) * 512) << context;
            EXPECT_TRUE(piped == content.substr(0, piped.size())) << context;
            s.expect_nothing_lost(context);
        }
}

// ---- Records that announce more than the server takes ----

// A record's length word says 65535; the link closes after part of it.
TEST(LongRecords, AnnouncedLengthWhoseLinkClosesEarly) {
    std::string announced = enc_tag(12) + enc_long(65535);
    struct {
        const char *what;
        std::string request;
    } cases[] = {
        {"a block", i32(13) + i32(0) + announced + filler(5000, 7)},
        {"a file name", i32(1) + announced + std::string(3000, 'n')},
        {"the length word itself", i32(13) + i32(0) + announced.substr(0, 6)},
    };
    for (const program *prog : both)
        for (auto &c : cases) {
            std::string context = std::string(prog->name) + ", " + c.what;
            serving s(*prog);
            s.open_streams();
            s.link().send(c.request);
            s.p->close_link();
            Exit e = s.p->wait();
            EXPECT_EQ(e.code, 42) << context;
            EXPECT_EQ(e.err, servers::closed_link_message(prog->name)) << context;
            s.expect_nothing_lost(context);
        }
}

// Sent whole, such a record is taken off the link and refused by its length.
TEST(LongRecords, AnnouncedLengthSentWholeIsRefused) {
    for (const program *prog : both) {
        serving s(*prog);
        s.open_streams();
        s.link().send(i32(13) + i32(0) + rec(filler(65535, 8)));
        EXPECT_EQ(reply(s.link()), (Reply{0, 6})) << prog->name;
        s.link().send(i32(1) + rec(filler(65535, 9)) + i32(0) + i32(2) + i32(1) + i32(0));
        EXPECT_EQ(reply(s.link()), (Reply{-1, 2})) << prog->name;
        s.write_kept("and on");
        EXPECT_EQ(finish(*s.p).code, 0) << prog->name;
        s.expect_nothing_lost(prog->name);
    }
}

// ---- A full stream table at every way out ----

// All 20 streams open: on hoxter half of them temporary files, the rest
// files written and two standard streams.  Whatever ends the run, every
// file holds what was acknowledged and no temporary file is left.
TEST(FullTable, EveryWayOutClosesAllTwentyStreams) {
    enum way { code24, wrong_int32, wrong_record, illegal_code, sigint, sigterm, sighup,
               closed_link, closed_mid_request, error_line };
    const way ways[] = {code24, wrong_int32, wrong_record, illegal_code, sigint, sigterm, sighup,
                        closed_link, closed_mid_request, error_line};
    for (const program *prog : both)
        for (way w : ways) {
            std::string context = std::string(prog->name) + ", way out " + std::to_string(w);
            Options o;
            o.args = {"-:e"};
            o.control = true;
            serving s(*prog, o);
            std::vector<std::pair<std::string, std::string>> files;  // name, what it must hold
            for (int id = 0; id < 18; id++) {
                std::string data = filler(100 + id, 10 + id);
                if (prog->hoxter && id % 2 == 0) {
                    ASSERT_EQ(open_temp(s.link()), (Reply{id, 0})) << context;
                } else {
                    std::string name = "file" + std::to_string(id);
                    ASSERT_EQ(open_file(s.link(), name, binary, output, new_file), (Reply{id, 0})) << context;
                    files.push_back({name, data});
                }
                EXPECT_EQ(write_block(s.link(), id, data), (Reply{int32_t(data.size()), 0})) << context;
            }
            EXPECT_EQ(open_output(s.link(), 0), (Reply{18, 0}));
            EXPECT_EQ(open_input(s.link(), 0), (Reply{19, 0}));
            if (prog->hoxter) {
                EXPECT_EQ(open_temp(s.link()), (Reply{-1, 100})) << context;
            }
            ASSERT_EQ(ask_result(s.link(), 25, 5), 0);
            std::string message;
            int status = 5;
            switch (w) {
            case code24: EXPECT_EQ(ask_result(s.link(), 24), 0); break;
            case wrong_int32:
                s.link().send(i32(6) + enc_empty_record());
                message = "Last command = 6\nServer terminated: bad protocol when expecting INT32\n";
                break;
            case wrong_record:
                s.link().send(i32(13) + i32(1) + i32(5));
                message = "Last command = 13\nServer terminated: bad protocol when expecting record\n";
                break;
            case illegal_code:
                s.link().send(i32(9));
                message = "Server terminated: illegal filer command received\n";
                break;
            case sigint: s.p->signal(SIGINT); break;
            case sigterm: s.p->signal(SIGTERM); break;
            case sighup: s.p->signal(SIGHUP); break;
            case closed_link: s.p->close_link(); break;
            case closed_mid_request:
                s.link().send(i32(13) + i32(1) + enc_tag(12) + enc_long(100) + "part");
                s.p->close_link();
                break;
            case error_line: s.p->send_control("error 1"); break;
            }
            if (w == sigint || w == sigterm || w == sighup) {
                int sig = w == sigint ? SIGINT : w == sigterm ? SIGTERM : SIGHUP;
                message = break_message(*prog, sig);
                status = 42;
            }
            if (w == closed_link || w == closed_mid_request || w == error_line) {
                message = w == error_line ? link_error : servers::closed_link_message(prog->name);
                status = 42;
            }
            Exit e = s.p->wait();
            EXPECT_TRUE(e.exited) << context << ": " << e.describe();
            EXPECT_EQ(e.code, status) << context;
            bool protocol_error = w == wrong_int32 || w == wrong_record || w == illegal_code;
            EXPECT_EQ(protocol_error ? servers::without_received(e.err) : e.err, message) << context;
            EXPECT_EQ(e.out, !prog->hoxter && w == illegal_code ? "ilegal command 9\n" : "") << context;
            EXPECT_EQ(temp_files(s.dir.path()), std::vector<std::string>{}) << context;
            for (auto &[name, data] : files) EXPECT_TRUE(holds(s.dir.file(name), data)) << context;
        }
}

// ---- A network that drains slowly ----

// The replies go out over the smallest socket buffer there is, to a network
// that takes them a little at a time: when the run ends the server still
// holds tens of kilobytes, and its exit sends every byte, however often the
// network makes it wait, as long as the network keeps taking them.
TEST(SlowNetwork, TheExitSendsEveryReplyByte) {
    for (const program *prog : both) {
        TempDir dir;
        std::string content = filler(400 * (size_t)prog->block, 9);
        write_file(dir.file("big"), content);
        int out[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
        int smallest = 1;  // raised by the kernel to its least
        ASSERT_EQ(setsockopt(out[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
        Options o = in_dir(dir);
        o.out = Sink::given;  // the link's replies: the requests come on descriptor 3
        o.out_fd = out[1];
        o.env = {{"PRYSSOR_LINK", "fd:3,1"}};
        Process p(prog->path, o);
        close(out[1]);
        std::string requests = enc_int32(1) + enc_record("big") + enc_int32(binary) + enc_int32(input) +
                               enc_int32(old_file) + enc_int32(512);
        std::string expected = enc_int32(0) + enc_int32(0);
        for (size_t at = 0; at < content.size(); at += prog->block) {
            requests += enc_int32(12) + enc_int32(0) + enc_int32(prog->block);
            expected += enc_record(content.substr(at, prog->block)) + enc_int32(0);
        }
        p.link.send(requests + enc_int32(24));
        expected += enc_int32(0);
        std::string got;
        char chunk[4096];
        for (ssize_t n = 1; n != 0;) {
            pollfd w = {out[0], POLLIN, 0};
            ASSERT_EQ(poll(&w, 1, (int)default_timeout().count()), 1) << prog->name << ": the replies stopped";
            n = read(out[0], chunk, sizeof chunk);
            ASSERT_GE(n, 0) << prog->name << ": " << strerror(errno);
            got.append(chunk, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(out[0]);
        EXPECT_EQ(got.size(), expected.size()) << prog->name;
        EXPECT_TRUE(got == expected) << prog->name << ": the replies differ";
        Exit e = p.wait();
        EXPECT_EQ(e.code, 0) << prog->name << ": " << e.describe();
        EXPECT_EQ(e.err, "") << prog->name;
    }
}

}  // namespace
