// The link units and the wait step, against a scripted port bus.
#include "scripted_bus.h"
#include "windowed_bus.h"
#include "host/process/breaks.h"
#include "host/link/link.h"
#include "shared/linkio.h"
#include "shared/quickio.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <string>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

// The way out of a raised error line, given at the seam where link_open
// would give the program's.
struct link_error_exit {};
// Throwing leads straight out of the polling loop and back to the test, where EXPECT_THROW catches
// it; the process goes on.
static void throw_link_error() { throw link_error_exit{}; }

static long breaks_seen = 0;
// Returns instead of leaving the wait, so polling carries on and each check for a break adds one
// to the count.
static void count_break(int) { breaks_seen++; }

// Gives each test a fresh scripted bus, the default ports and a cleared break. Tests put the
// adapter's answers in through feed and the not-ready counts, then compare what was sent or the
// log of port accesses.
class LinkUnits : public ::testing::Test {
protected:
    scripted_bus *bus_script = nullptr;
    void SetUp() override {
        link_base = 0;
        // The error test is off unless a test turns it on, and must be cleared here because it is
        // a global that outlives the test.
        test_error_flag = 0;
        // Works out the port numbers from link_base, so it has to come after the base is set; base
        // 0 stands for the default, 0x150.
        init_root();
        link_on_lost(throw_link_error);
        bus_script = &use_scripted_bus();
        break_install(count_break, nullptr, 0);
        break_signal = 0;
        breaks_seen = 0;
    }
    void TearDown() override { break_signal = 0; }
    // Adds to the end of what is waiting, so bytes from an earlier feed are read first.
    void feed(std::initializer_list<uint8_t> bytes) {
        bus_script->incoming.insert(bus_script->incoming.end(), bytes);
    }
};

TEST(PortTable, FollowsTheLinkBase) {
    struct { int32_t base; uint16_t ports[7]; int32_t after; } cases[] = {
        {0, {0x150, 0x151, 0x152, 0x153, 0x160, 0x160, 0x161}, 0x150},
        {0x200, {0x200, 0x201, 0x202, 0x203, 0x210, 0x210, 0x211}, 0x200},
        {0x10300, {0x300, 0x301, 0x302, 0x303, 0x310, 0x310, 0x311}, 0x10300},  // low 16 bits
    };
    // The ports lie at fixed distances from the base: 0 to 3 for data and status, 0x10 for reset
    // and error, which share a port, and 0x11 for analyse. The ports keep 16 bits, so 0x10300
    // gives 0x300, while link_base itself keeps the full value.
    for (auto &c : cases) {
        link_base = c.base;
        scripted_bus &s = use_scripted_bus();
        EXPECT_EQ(init_root(), 1);
        uint16_t got[7] = {link_read, link_write, link_in_status, link_out_status,
                           link_reset, link_error, link_analyse};
        for (int i = 0; i < 7; i++) EXPECT_EQ(got[i], c.ports[i]) << "base " << c.base << " port " << i;
        EXPECT_EQ(link_base, c.after);
        EXPECT_TRUE(s.log.empty()) << "setting up the ports touches no port";
    }
    // Puts the default ports back, since the port numbers are globals too.
    link_base = 0;
    init_root();
}

TEST_F(LinkUnits, WordsKeepTheirLowHalf) {
    struct { std::initializer_list<uint8_t> bytes; int16_t value; } cases[] = {
        {{0x05, 0x00, 0x01, 0x00}, 5},
        {{0xFF, 0xFF, 0x00, 0x00}, -1},
        {{0x2C, 0x01, 0xAB, 0xCD}, 300},
    };
    for (auto &c : cases) {
        feed(c.bytes);
        // Four bytes come in, lowest first, and the upper two are dropped: 2C 01 is 0x012C = 300,
        // whatever AB CD says. They must still be read, or the next word would start in the middle
        // of this one.
        EXPECT_EQ(word_from_link(), c.value);
    }
}

TEST_F(LinkUnits, WordsAreSentSignExtended) {
    word_to_link(-2);
    word_to_link(300);
    word_to_link(5);
    std::vector<uint8_t> want = {0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0x00, 0x00, 0x05, 0, 0, 0};
    EXPECT_EQ(bus_script->sent, want);
}

// The long forms move the same four bytes, lowest first, but drop nothing: 00 00 01 00 is
// 0x00010000 = 65536, which a 16-bit word would have turned into 0.
TEST_F(LinkUnits, LongWordsKeepAllBits) {
    feed({0x00, 0x00, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(long_word_from_link(), 65536);
    EXPECT_EQ(long_word_from_link(), 0x12345678);
    long_word_to_link((int32_t)0x80000004u);
    std::vector<uint8_t> want = {0x04, 0x00, 0x00, 0x80};
    EXPECT_EQ(bus_script->sent, want);
}

TEST_F(LinkUnits, ReadyAdapterCostsOneStatusReadPerByte) {
    feed({1, 0, 0, 0});
    word_from_link();
    word_to_link(7);
    // The whole log is compared, so the order counts as well: for each byte one status read, then
    // the data access, 16 accesses for the two words.
    std::vector<bus_access> want;
    for (int i = 0; i < 4; i++) {
        want.push_back({'i', link_in_status, 1});
        want.push_back({'i', link_read, (uint8_t)(i == 0)});
    }
    for (int i = 0; i < 4; i++) {
        want.push_back({'i', link_out_status, 1});
        want.push_back({'o', link_write, (uint8_t)(i == 0 ? 7 : 0)});
    }
    EXPECT_EQ(bus_script->log, want);
}

TEST_F(LinkUnits, SlicesWithinAndBeyondTheLimit) {
    char buf[600];
    // length 0 moves only the length word
    feed({0, 0, 0, 0});
    // The result is the length the sender announced, not the number of bytes stored; the 600-byte
    // slice below still returns 600 with 512 stored.
    EXPECT_EQ(trunc_slice_from_link(512, buf), 0);
    EXPECT_TRUE(bus_script->incoming.empty());
    // length 1 carries two data bytes, both stored
    feed({1, 0, 0, 0, 'A', 'B'});
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(trunc_slice_from_link(512, buf), 1);
    EXPECT_EQ(std::string(buf, 2), "AB");
    // limit 1, length 1: one byte stored, the second dropped
    feed({1, 0, 0, 0, 'C', 'D'});
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(trunc_slice_from_link(1, buf), 1);
    EXPECT_EQ(buf[0], 'C');
    EXPECT_EQ(buf[1], 0);
    // The dropped byte has left the link too. Left there, it would be taken for the start of the
    // next length word.
    EXPECT_TRUE(bus_script->incoming.empty());
    // 600 bytes with a limit of 512: 512 stored, 88 read and dropped
    feed({0x58, 0x02, 0, 0});
    for (int i = 0; i < 600; i++) bus_script->incoming.push_back((uint8_t)(i % 251));
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(trunc_slice_from_link(512, buf), 600);
    EXPECT_TRUE(bus_script->incoming.empty());
    // The bytes repeat every 251, so the last one stored is 511 - 502 = 9.
    EXPECT_EQ((uint8_t)buf[511], 511 % 251);
    EXPECT_EQ((uint8_t)buf[512], 0x55) << "nothing stored past the limit";
}

TEST_F(LinkUnits, SlicesSent) {
    const char data[] = "XYZ";
    slice_to_link(0, data);
    slice_to_link(1, data);
    slice_to_link(3, data);
    // The length word goes first. A slice of one is followed by two data bytes, to match what the
    // receiving side reads; a slice of nothing is the length word alone.
    std::vector<uint8_t> want = {0, 0, 0, 0, 1, 0, 0, 0, 'X', 'Y', 3, 0, 0, 0, 'X', 'Y', 'Z'};
    EXPECT_EQ(bus_script->sent, want);
}

TEST_F(LinkUnits, ErrorPortUntouchedWithoutTheTest) {
    bus_script->in_not_ready = 50;
    bus_script->error_register = 0x00;  // raised, but nobody looks
    feed({9});
    EXPECT_EQ(byte_from_link(), 9);
    EXPECT_EQ(bus_script->count('i', link_error), 0);
    // 50 polls that found nothing and the one that found the byte.
    EXPECT_EQ(bus_script->count('i', link_in_status), 51);
}

TEST_F(LinkUnits, ErrorPortReadOnlyOnNotReadyPolls) {
    test_error_flag = 1;
    bus_script->error_register = 0x00;
    feed({1, 2, 3, 4});
    EXPECT_EQ(word_from_link(), 0x0201) << "a ready adapter never looks at the error line";
    EXPECT_EQ(bus_script->count('i', link_error), 0);
    // One poll that isn't ready is enough to bring the error register into play. The wait is left
    // at that poll, so the byte fed next is not read.
    bus_script->in_not_ready = 1;
    feed({5});
    EXPECT_THROW(byte_from_link(), link_error_exit);
    EXPECT_EQ(bus_script->count('i', link_error), 1);
}

TEST_F(LinkUnits, ErrorTestBeforeACommand) {
    error_test();
    EXPECT_TRUE(bus_script->log.empty()) << "no test without the flag";
    test_error_flag = 1;
    error_test();  // line not raised: nothing happens
    // Bit 0 is clear and the other bits are set, yet the line counts as raised: a 0 in the lowest
    // bit is the signal.
    bus_script->error_register = 0xFE;
    EXPECT_THROW(error_test(), link_error_exit);
    // The first call, made without the flag, read nothing; the two after it read the register once
    // each.
    EXPECT_EQ(bus_script->count('i', link_error), 2);
}

TEST_F(LinkUnits, BoundedSendGivesUpAfter4000Polls) {
    bus_script->out_not_ready = -1;
    break_signal = SIGINT;  // the counting handler returns, so every check is seen
    // 1 says that the byte was given up, 0 that it went out. A caller has to look at this, as
    // nothing is sent in the first case.
    EXPECT_EQ(byte_to_link_t(0x41), 1);
    break_signal = 0;
    EXPECT_EQ(bus_script->count('i', link_out_status), 4000);
    EXPECT_EQ(breaks_seen, 4000);
    EXPECT_TRUE(bus_script->sent.empty());
    EXPECT_EQ(bus_script->count('i', link_error), 0);
}

TEST_F(LinkUnits, BoundedSendSendsWhenReady) {
    bus_script->out_not_ready = 3;
    // The low eight bits are sent, so 0x141 goes out as 0x41. Three polls fail and the fourth
    // succeeds.
    EXPECT_EQ(byte_to_link_t(0x141), 0);
    EXPECT_EQ(bus_script->sent, std::vector<uint8_t>{0x41});
    EXPECT_EQ(bus_script->count('i', link_out_status), 4);
}

TEST_F(LinkUnits, WaitLetsABreakThroughOnEveryNotReadyPoll) {
    bus_script->in_not_ready = 7;
    break_signal = SIGINT;
    feed({1});
    byte_from_link();
    break_signal = 0;
    // The eighth poll finds the byte and makes no check, so the pending break is seen seven times.
    EXPECT_EQ(breaks_seen, 7);
}

// A plain reset lowers analyse first and then pulses reset. The analysing reset raises analyse
// before the pulse and lowers it after, so the line is high for the whole of it; with another
// order the transputer would take it for a plain reset.
TEST_F(LinkUnits, ResetsWriteTheLinesInOrderAndReadNothing) {
    reset_root();
    std::vector<bus_access> want = {{'o', link_analyse, 0}, {'o', link_reset, 0},
                                    {'o', link_reset, 1}, {'o', link_reset, 0}};
    EXPECT_EQ(bus_script->log, want);
    bus_script->log.clear();
    reset_analyse_root();
    want = {{'o', link_reset, 0},   {'o', link_analyse, 0}, {'o', link_analyse, 1},
            {'o', link_reset, 1},   {'o', link_reset, 0},   {'o', link_analyse, 0}};
    EXPECT_EQ(bus_script->log, want);
}

// The request is the byte 1 and then an address, lowest byte first: 0x80000000 plus the offset.
// 16380 is 0x3FFC, which gives FC 3F 00 80. The answer is four bytes in the same order.
TEST_F(LinkUnits, PeekRequestImages) {
    struct { int16_t offset; std::vector<uint8_t> request; } cases[] = {
        {0, {0x01, 0x00, 0x00, 0x00, 0x80}},
        {4, {0x01, 0x04, 0x00, 0x00, 0x80}},
        {16380, {0x01, 0xFC, 0x3F, 0x00, 0x80}},
    };
    for (auto &c : cases) {
        bus_script->sent.clear();
        feed({0x11, 0x22, 0x33, 0x44});
        EXPECT_EQ(peek_word(c.offset), 0x44332211);
        EXPECT_EQ(bus_script->sent, c.request);
    }
}

// ---- The same units with the adapter's window in use ----
// The bytes of a slice or a boot file pass the window's edges at every
// position: received in pieces of 1 to 64 bytes, sent through a buffer of 1
// to 512 bytes.  Whatever the edges, the bytes and their order are the same.

static const uint32_t pieces[] = {1, 2, 3, 4, 5, 7, 64};
// Rooms of 1 and 3 split the four-byte length word, 4 ends right behind it, and 5 takes one data
// byte along. Even 512 is one short of the longest slice sent, 4 + 509 = 513 bytes.
static const uint32_t rooms[] = {1, 3, 4, 5, 512};

// The i / 251 shifts the pattern as it goes on, so bytes 256 apart differ: the first is 0 and
// number 256 is 1. A block lost or sent twice therefore shows up in a comparison.
static std::vector<uint8_t> numbered(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(i * 7 + i / 251);
    return v;
}

// The slice as it travels: a four-byte length, lowest byte first, then the data. 600 bytes begin
// with 58 02 00 00. The upper two length bytes stay 0, so this holds for data below 65536 bytes.
static std::vector<uint8_t> slice_image(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> v(4 + data.size(), 0);
    v[0] = (uint8_t)data.size(), v[1] = (uint8_t)(data.size() >> 8);
    std::copy(data.begin(), data.end(), v.begin() + 4);
    return v;
}

// Sets the ports but no bus: each test installs a windowed bus for every piece or room it tries.
class WindowedUnits : public ::testing::Test {
protected:
    void SetUp() override {
        link_base = 0;
        test_error_flag = 0;
        init_root();
    }
    void TearDown() override { use_scripted_bus(); }  // the next test starts with no window
};

TEST_F(WindowedUnits, SlicesReceivedInPieces) {
    for (uint32_t piece : pieces) {
        windowed_bus &w = use_windowed_bus(piece, 1);
        std::vector<uint8_t> data = numbered(600);
        std::vector<uint8_t> wire = slice_image(data);
        wire.insert(wire.end(), {0x34, 0x12, 0, 0});  // the word after the slice
        w.incoming.assign(wire.begin(), wire.end());
        char buf[600];
        memset(buf, 0x55, sizeof buf);
        EXPECT_EQ(trunc_slice_from_link(512, buf), 600) << "piece " << piece;
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, (uint8_t *)buf)) << "piece " << piece;
        EXPECT_EQ((uint8_t)buf[512], 0x55) << "nothing stored past the limit, piece " << piece;
        EXPECT_EQ(word_from_link(), 0x1234) << "the dropped bytes were all read, piece " << piece;
        EXPECT_TRUE(w.incoming.empty());
        if (piece == 64) {
            // The 608 bytes on the wire would cost 1216 accesses at one status read and one data
            // read each, so a count below 20 shows that they came through the window.
            EXPECT_LT(w.slow_accesses, 20) << "the window served the ready bytes";
        }
    }
}

TEST_F(WindowedUnits, SlicesSentThroughASmallBuffer) {
    for (uint32_t room : rooms) {
        for (size_t length : {1, 3, 509}) {
            windowed_bus &w = use_windowed_bus(1, room);
            // A slice of one takes two bytes from the buffer, so the data must hold two.
            std::vector<uint8_t> data = numbered(length == 1 ? 2 : length);
            slice_to_link((int16_t)length, (const char *)data.data());
            word_to_link(-2);
            // The last bytes may still be waiting in the buffer, and w.sent is complete only once
            // they are pushed out.
            w.flush();
            std::vector<uint8_t> want = slice_image(data);
            // slice_image put the size of the data there, which is 2 for a slice of one; the
            // length on the wire has to be 1.
            want[0] = (uint8_t)length;  // a slice of one carries two bytes
            want.insert(want.end(), {0xFE, 0xFF, 0xFF, 0xFF});
            EXPECT_EQ(w.sent, want) << "room " << room << " length " << length;
        }
    }
}

TEST_F(WindowedUnits, BootFileSentThroughASmallBuffer) {
    char path[] = "/tmp/boot_window_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> file = numbered(5000);  // two whole chunks and a part
    ASSERT_EQ(write(fd, file.data(), file.size()), (ssize_t)file.size());
    close(fd);
    for (uint32_t room : rooms) {
        windowed_bus &w = use_windowed_bus(1, room);
        // The file is read afresh for each room and goes out byte for byte, with no length in
        // front. A failed check in this loop doesn't end the test, so the file is still removed
        // below.
        EXPECT_EQ(load_code(path), 0) << "room " << room;
        w.flush();
        EXPECT_EQ(w.sent, file) << "room " << room;
    }
    unlink(path);
}
