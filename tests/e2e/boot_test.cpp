// Bringing the root processor up: resets, the boot file, the memory capture
// and command 39 that hands the capture back.
#include "both_servers.h"
#include "netside.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace netside;
using servers::end_serving;

namespace {

// Returns the cursor to the line's start, overwrites the progress text with spaces and returns
// again, so the next message starts at column one. Expected on standard error exactly once for
// each progress text that was wiped.
const std::string blank = "\r                           \r";
// The control lines a reset must produce, compared in order and in full. A test reads exactly this
// many, four here and six with analyse, so a change in length needs the matching count passed to
// control_lines.
const std::vector<std::string> plain_reset = {"analyse 0", "reset 0", "reset 1", "reset 0"};
const std::vector<std::string> analyse_reset = {"reset 0", "analyse 0", "analyse 1",
                                                "reset 1", "reset 0",   "analyse 0"};

// Repeatable bytes from a 32-bit generator that wraps on overflow: the same size and seed give the
// same string. Each byte comes from bits 23 to 30, because the low bits of such a generator repeat
// after short cycles and could hide a lost or swapped piece.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 23);
    }
    return s;
}

// Members are destroyed in reverse order, so the process goes before the directory it runs in.
// Keep `dir` declared first.
struct booted {
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<Process> p;
};

// A null `boot_bytes` writes no net.btl at all, while a pointer to an empty string still writes
// one, of zero bytes. The control channel is always on, so a test can also prove that no reset
// line was sent.
booted start(std::vector<std::string> args, const std::string *boot_bytes,
             std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    booted b;
    b.dir = std::make_unique<TempDir>();
    if (boot_bytes) write_file(b.dir->file("net.btl"), *boot_bytes);
    Options o;
    o.args = std::move(args);
    o.cwd = b.dir->path();
    o.control = true;
    o.env = std::move(env);
    b.p = std::make_unique<Process>(HOXTER_PATH, o);
    return b;
}

// Takes exactly `n` lines and leaves later ones unread, for control_lines_until_eof to find at the
// end of the run.
std::vector<std::string> control_lines(Process &p, size_t n) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; i++) lines.push_back(p.read_control_line());
    return lines;
}

struct dump_reply {
    std::string data;
    int32_t result;
};

// The reply is a record followed by the result code. A refused request sends an empty record
// first, so both are read every time; skipping one would put the next reply out of step.
dump_reply core_dump(Process &p, int64_t offset, int64_t length) {
    p.link.send_command(39, offset, length);
    dump_reply r;
    r.data = p.link.recv_record().data;
    r.result = p.link.recv_int32();
    return r;
}

}  // namespace

TEST(Boot, NoBootFileTouchesNothing) {
    booted b = start({}, nullptr);
    EXPECT_EQ(core_dump(*b.p, 0, 4).result, 99) << "boot mode 0 has no capture";
    Exit e = end_serving(*b.p);
    EXPECT_EQ(e.describe(), "exit status 0");
    EXPECT_EQ(e.err, "");
    EXPECT_TRUE(b.p->control_lines_until_eof().empty());
}

TEST(Boot, BootFileArrivesUnchanged) {
    // An empty file, a small one, and 6291579 bytes, a size that is no round multiple of a block.
    // The size also seeds the pattern.
    for (size_t size : {size_t(0), size_t(5000), size_t(6 << 20) + 123}) {
        std::string bytes = pattern(size, (unsigned)size);
        booted b = start({"-:b", "net.btl", "alpha"}, &bytes);
        EXPECT_EQ(control_lines(*b.p, 4), plain_reset) << size;
        std::string got = size ? b.p->link.recv(size, "boot file") : "";
        // Compared as a bool, so that a failure doesn't print megabytes of binary.
        EXPECT_TRUE(got == bytes) << "boot file of " << size << " bytes changed on the way";
        // This also checks the end of the boot: a surplus byte after the file would be read as the
        // start of this reply.
        EXPECT_EQ(core_dump(*b.p, 0, 4).result, 99) << "boot mode 1 has no capture";
        Exit e = end_serving(*b.p);
        EXPECT_EQ(e.err, "Booting root pryssor ..." + blank);
        EXPECT_EQ(e.code, 0);
        EXPECT_TRUE(b.p->control_lines_until_eof().empty()) << "nothing more on the lines";
    }
}

TEST(Boot, NoResetWithDashN) {
    std::string bytes = pattern(3000, 7);
    for (auto args : {std::vector<std::string>{"-:n", "-:b", "net.btl"},
                      std::vector<std::string>{"-:x", "-:n", "-:b", "net.btl"}}) {
        booted b = start(args, &bytes);
        EXPECT_TRUE(b.p->link.recv(bytes.size()) == bytes);
        EXPECT_EQ(core_dump(*b.p, 0, 4).result, 99) << "boot mode 2 has no capture";
        Exit e = end_serving(*b.p);
        EXPECT_EQ(e.err, "Booting root pryssor ..." + blank) << "no peeking in mode 2";
        EXPECT_EQ(e.code, 0);
        EXPECT_TRUE(b.p->control_lines_until_eof().empty());
    }
}

TEST(Boot, AnalyseCapturesLowMemoryBeforeTheBoot) {
    std::string bytes = pattern(2500, 3);
    std::string image = pattern(16384, 11);
    booted b = start({"-:x", "-:b", "net.btl"}, &bytes);
    EXPECT_EQ(control_lines(*b.p, 6), analyse_reset);
    // The capture is 16384 bytes, asked for as 4096 words of 4 bytes at rising addresses from
    // 0x80000000 to 0x80003FFC. They must be answered before the boot file is awaited, since the
    // server sends it only afterwards.
    std::vector<uint32_t> asked = b.p->link.serve_peeks(4096, image);
    for (uint32_t i = 0; i < 4096; i++) ASSERT_EQ(asked[i], 0x80000000u + 4 * i) << i;
    EXPECT_TRUE(b.p->link.recv(bytes.size(), "boot file") == bytes);

    // Offsets count modulo 65536: 65540 reads from 4, and -1 becomes 65535, past the capture,
    // hence 106. A read that crosses the end is cut short with result 1: 16380 plus 8 leaves 4
    // bytes. One that ends exactly there, 15872 plus 512, is whole and gives 0. Lengths below 0 or
    // above 512 give 6, but the offset is judged first, so -1 with 513 gives 106.
    struct { int64_t offset, length; size_t bytes; int32_t result; } cases[] = {
        {0, 512, 512, 0},     {16380, 8, 4, 1},      {16383, 512, 1, 1},
        {15872, 512, 512, 0}, {0, 0, 0, 0},          {65536 + 4, 4, 4, 0},
        {16384, 4, 0, 106},   {-1, 4, 0, 106},       {0, 513, 0, 6},
        {0, -1, 0, 6},        {-1, 513, 0, 106},
    };
    for (auto &c : cases) {
        dump_reply r = core_dump(*b.p, c.offset, c.length);
        EXPECT_EQ(r.result, c.result) << c.offset << "," << c.length;
        ASSERT_EQ(r.data.size(), c.bytes) << c.offset << "," << c.length;
        size_t from = (size_t)(uint16_t)c.offset;
        if (c.bytes) {
            EXPECT_TRUE(r.data == image.substr(from, c.bytes)) << c.offset;
        }
    }
    Exit e = end_serving(*b.p);
    EXPECT_EQ(e.err, "Peeking root pryssor ..." + blank + "Booting root pryssor ..." + blank);
    EXPECT_EQ(e.code, 0);
}

TEST(Boot, BadLengthBeforeMissingCapture) {
    std::string bytes = "x";
    booted b = start({"-:b", "net.btl"}, &bytes);
    // The boot byte has to be taken off the link first, or it would be read as part of the next
    // reply.
    b.p->link.recv(1);
    EXPECT_EQ(core_dump(*b.p, 0, 513).result, 6) << "a bad length is reported before 99";
    EXPECT_EQ(core_dump(*b.p, 20000, 513).result, 106);
    EXPECT_EQ(end_serving(*b.p).describe(), "exit status 0");
}

TEST(Boot, MissingBootFile) {
    booted b = start({"-:b", "nothing.btl"}, nullptr);
    // No command 24 here: a failed boot ends the server by itself.
    Exit e = b.p->wait();
    EXPECT_EQ(e.err, "Booting root pryssor ...\nFailed to open boot file : nothing.btl\n" + blank +
                         "Server terminated: cannot boot root pryssor\n");
    EXPECT_EQ(e.code, 1) << "a failed boot is a failed run";
    EXPECT_EQ(b.p->control_lines_until_eof(), plain_reset) << "the reset has happened";
    b.p->link.expect_eof();
}

TEST(Boot, UnreadableBootFile) {
    booted b = start({"-:n", "-:b", "."}, nullptr);  // a directory opens but cannot be read
    Exit e = b.p->wait();
    EXPECT_EQ(e.err, "Booting root pryssor ...\nFailed to read from boot file : .\n" + blank +
                         "Server terminated: cannot boot root pryssor\n");
    EXPECT_EQ(e.code, 1) << "a failed boot is a failed run";
}

// With a bound of a fifth of a second, so that the test does not wait out
// the default: the failure says how long the network took nothing.
TEST(Boot, NetworkThatNeverTakesAByte) {
    std::string bytes = pattern(16 << 20, 5);  // far more than the link can hold
    booted b = start({"-:n", "-:b", "net.btl"}, &bytes, {{"PRYSSOR_LINK", "fd:3,wait=0.2"}});
    Exit e = b.p->wait();  // nothing is read on the network side
    EXPECT_EQ(e.err, "Booting root pryssor ...\nFailed to transmit boot file : net.btl\n"
                     "hoxter: the network took no byte for 0.2 seconds (PRYSSOR_LINK=fd:3,wait=0.2; ,wait=SECONDS "
                     "waits longer)\n" +
                         blank + "Server terminated: cannot boot root pryssor\n");
    EXPECT_EQ(e.code, 1) << "a failed boot is a failed run";
    // Bytes already queued in the link outlive the server, so they can still be read after its
    // exit and compared with the file's start.
    std::string got = b.p->link.recv_to_eof();
    EXPECT_LT(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes.substr(0, got.size())) << "what did arrive is the file's start";
}

// A network that stops taking bytes for longer than the default bound (a
// debugger's breakpoint, say) and then takes them all: with a large
// ",wait=" the boot waits for it and succeeds.
TEST(Boot, ALongerWaitOutlastsANetworkThatPauses) {
    std::string bytes = pattern(4 << 20, 9);
    booted b = start({"-:n", "-:b", "net.btl"}, &bytes, {{"PRYSSOR_LINK", "fd:3,wait=600"}});
    int queued = 0;
    // Waits up to 10 seconds, 2000 tries of 5 ms, until bytes are queued and the server sleeps.
    // FIONREAD only counts the bytes; reading any would make room and let the boot move on.
    for (int tries = 0; tries < 2000 && !(queued > 0 && process_state(b.p->pid()) == 'S'); tries++) {
        usleep(5000);
        ioctl(b.p->link.fd(), FIONREAD, &queued);
    }
    ASSERT_GT(queued, 0) << "the boot has begun and the link is full";
    // Four times the default bound, whose 4000 polls of 250 us stretch on a
    // busy machine: the default would surely have ended the boot by then.
    usleep(4000 * 1000);
    EXPECT_TRUE(b.p->running()) << "the server still waits";
    EXPECT_TRUE(b.p->link.recv(bytes.size()) == bytes) << "every byte, in order";
    Exit e = end_serving(*b.p);
    EXPECT_EQ(e.describe(), "exit status 0") << e.err;
    EXPECT_EQ(e.err, "Booting root pryssor ..." + blank);
}

// The link closed under the boot: the closed link's line starts a line of
// its own after the progress text.
TEST(Boot, ALinkClosedDuringTheBootIsToldOnALineOfItsOwn) {
    std::string bytes = pattern(16 << 20, 3);
    booted b = start({"-:n", "-:b", "net.btl"}, &bytes);
    // Taking 1000 of 16 MiB proves the boot is under way, with far more still to send when the
    // link closes.
    b.p->link.recv(1000);
    b.p->close_link();
    Exit e = b.p->wait();
    // Unlike a boot that fails by itself, this run neither wipes the progress text nor says that
    // it cannot boot, and its status is 42 instead of 1.
    EXPECT_EQ(e.err, "Booting root pryssor ...\n" + servers::closed_link_message("hoxter"));
    EXPECT_EQ(e.code, 42);
}
