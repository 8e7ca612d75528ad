// The PC's memory by segment and offset (commands 30 and 31) and the
// server's segment registers (command 33), as the network meets them.
#include "both_servers.h"
#include "netside.h"

#include <gtest/gtest.h>
#include <string>

using namespace netside;
using servers::end_serving;

namespace {

struct written {
    int32_t bytes_written, result;
};

// The address has the segment in its upper 16 bits and the offset in its lower 16: 0x1000FFFE is
// 1000:FFFE. The replies must be taken in the order sent, the count before the result.
written send_block(Process &p, int64_t destination, const std::string &data) {
    p.link.send_command(31, destination, data);
    written w;
    w.bytes_written = p.link.recv_int32("bytes_written");
    w.result = p.link.recv_int32("result");
    return w;
}

struct got {
    Record data;
    int32_t result;
};

// The block comes before the result, and a record comes even when the read is refused, so both
// receives are needed for every length.
got receive_block(Process &p, int64_t source, int64_t length) {
    p.link.send_command(30, source, length);
    got g;
    g.data = p.link.recv_record("the block");
    g.result = p.link.recv_int32("result");
    return g;
}

// 7 is odd, so the values repeat only after 256 bytes: 1, 8, 15 and so on, with 1 again at index
// 256. A block read from the wrong offset therefore differs, unless it is off by a multiple of
// 256.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 7 + 1);
    return s;
}

}  // namespace

TEST(PcMemory, BlockWrapsWithinItsSegment) {
    Process p(HOXTER_PATH);
    // The a goes to offset FFFE, the b to FFFF, and the c, with no offset left, to 0000.
    written w = send_block(p, 0x1000FFFE, "abc");
    EXPECT_EQ(w.bytes_written, 3);
    EXPECT_EQ(w.result, 0);
    got g = receive_block(p, 0x1000FFFE, 2);
    EXPECT_EQ(g.data.data, "ab");
    EXPECT_EQ(g.result, 0);
    g = receive_block(p, 0x10000000, 1);
    EXPECT_EQ(g.data.data, "c") << "the third byte lands at offset 0 of the same segment";
    // 1000:FFFE is linear 1FFFE, so without the wrap the c would be at linear 20000, which is
    // 2000:0000.
    g = receive_block(p, 0x20000000, 1);  // 1000:FFFE + 2 taken as a linear address
    EXPECT_EQ(hex(g.data.data), "00");
    g = receive_block(p, 0x1000FFFF, 3);  // the read wraps the same way
    EXPECT_EQ(g.data.data, std::string("bc\0", 3)) << hex(g.data.data);
    Exit e = end_serving(p);
    EXPECT_EQ(e.describe(), "exit status 0");
    EXPECT_EQ(e.err, "");
}

TEST(PcMemory, AddressesAreSegmentTimesSixteenPlusOffset) {
    Process p(HOXTER_PATH);
    got g = receive_block(p, 0x400017, 1);  // BIOS keyboard flags: nothing held
    EXPECT_EQ(hex(g.data.data), "00");
    EXPECT_EQ(g.data.length, 1);
    EXPECT_EQ(g.result, 0);

    // This address and the two read below all name linear 417: 0 + 417, 400 + 17 and 410 + 7, in
    // hexadecimal.
    EXPECT_EQ(send_block(p, 0x00000417, "\x5A").result, 0);  // 0000:0417
    EXPECT_EQ(receive_block(p, 0x400017, 1).data.data, "\x5A");
    EXPECT_EQ(receive_block(p, 0x00410007, 1).data.data, "\x5A");

    // Above the first megabyte: FFFF:0010 is linear 100000, also F001:FFF0;
    // it does not fold back onto 0000:0000.
    EXPECT_EQ(send_block(p, (int64_t)0xFFFF0010, "\x66").result, 0);
    // FFFF0 + 10 and F0010 + FFF0 both make 100000.
    EXPECT_EQ(receive_block(p, (int64_t)0xF001FFF0, 1).data.data, "\x66");
    // If addresses were cut to 20 bits, the 66 would show up here.
    EXPECT_EQ(hex(receive_block(p, 0, 1).data.data), "00");
    EXPECT_EQ(send_block(p, (int64_t)0xFFFFFFFF, "\x77").result, 0);  // the last byte
    // The first 16 bytes take offsets FFF0 to FFFF, so the 77 is at index 15; the 17th wraps to
    // linear FFFF0, which nothing wrote.
    got top = receive_block(p, (int64_t)0xFFFFFFF0, 17);  // FFFF:FFF0 on, then FFFF:0000
    ASSERT_EQ(top.data.data.size(), 17u);
    EXPECT_EQ(top.data.data[15], '\x77');
    EXPECT_EQ(top.data.data[16], '\0');
    Exit e = end_serving(p);
    EXPECT_EQ(e.describe(), "exit status 0");
    EXPECT_EQ(e.err, "");
}

TEST(PcMemory, BlockLengths) {
    Process p(HOXTER_PATH);
    const std::string full = pattern(512);
    written w = send_block(p, 0x30000000, full);
    EXPECT_EQ(w.bytes_written, 512);
    EXPECT_EQ(w.result, 0);

    // 512 is the longest block allowed; 513 is refused with result 6. Only the low 16 bits of the
    // length count: 65539 leaves 3 and is served, while -1 leaves 65535 and is refused.
    struct { int64_t length; size_t bytes; int32_t result; } reads[] = {
        {0, 0, 0}, {1, 1, 0}, {512, 512, 0}, {513, 0, 6}, {-1, 0, 6}, {65536 + 3, 3, 0},
    };
    for (auto &c : reads) {
        got g = receive_block(p, 0x30000000, c.length);
        EXPECT_EQ(g.result, c.result) << c.length;
        EXPECT_EQ(g.data.data, full.substr(0, c.bytes)) << c.length;
        if (c.bytes == 0) {
            EXPECT_TRUE(g.data.empty_tag) << c.length;
        }
    }

    // Refused writes touch nothing; an empty block writes nothing.
    struct { std::string data; int32_t bytes_written, result; } writes[] = {
        {"", 0, 0}, {std::string(513, 'x'), 0, 6}, {std::string(40000, 'y'), 0, 6},
    };
    // 40000 is over 32767, so a size held in a signed 16-bit number would turn negative and pass a
    // check against 512 alone.
    for (auto &c : writes) {
        written r = send_block(p, 0x30000000, c.data);
        EXPECT_EQ(r.bytes_written, c.bytes_written) << c.data.size();
        EXPECT_EQ(r.result, c.result) << c.data.size();
    }
    p.link.send_command(31, 0x30000000, empty_record);
    EXPECT_EQ(p.link.recv_int32(), 0);
    EXPECT_EQ(p.link.recv_int32(), 0);
    EXPECT_EQ(receive_block(p, 0x30000000, 512).data.data, full);
    Exit e = end_serving(p);
    EXPECT_EQ(e.describe(), "exit status 0");
    EXPECT_EQ(e.err, "");
}

TEST(PcMemory, WrongItemsEndServingWithoutReply) {
    const std::string expecting_record = "bad protocol when expecting record";
    const std::string expecting_int32 = "bad protocol when expecting INT32";
    // Each case goes wrong at a different item: an INT32 where the data belongs, a record in place
    // of the address, and a record in place of the length.
    struct { int code; std::string arguments; std::string message; } cases[] = {
        {31, enc_int32(0x1000) + enc_int32(5), expecting_record},
        {31, enc_record("ab"), expecting_int32},
        {30, enc_int32(0x1000) + enc_empty_record(), expecting_int32},
    };
    for (auto &c : cases) {
        Process p(HOXTER_PATH);
        p.link.send(enc_int32(c.code) + c.arguments);
        Exit e = p.wait();
        EXPECT_EQ(servers::without_received(e.err), "Last command = " + std::to_string(c.code) +
                             "\nServer terminated: " + c.message + "\n");
        p.link.expect_eof();
    }
}

TEST(PcRegisters, SegmentRegistersOfASmallProgram) {
    Process p(HOXTER_PATH);
    p.link.send_command(33);
    Record r = p.link.recv_record("the segment registers");
    EXPECT_EQ(p.link.recv_int32("result"), 0);
    ASSERT_EQ(r.data.size(), 16u);
    // The record is four little-endian 32-bit values, in the order CS, DS, ES, SS. A segment
    // register has 16 bits, so the upper two bytes of each value must be 0.
    for (int i : {2, 3, 6, 7, 10, 11, 14, 15}) EXPECT_EQ(r.data[i], 0) << "byte " << i;
    std::string cs = r.data.substr(0, 2), ds = r.data.substr(4, 2);
    std::string es = r.data.substr(8, 2), ss = r.data.substr(12, 2);
    EXPECT_EQ(ds, ss) << "the data segment is the stack segment";
    EXPECT_EQ(es, ds);
    EXPECT_NE(cs, std::string(2, '\0'));
    EXPECT_NE(cs, ds) << "code and data are apart";

    p.link.send_command(33);  // the same every time
    EXPECT_EQ(p.link.recv_record().data, r.data);
    EXPECT_EQ(p.link.recv_int32(), 0);
    Exit e = end_serving(p);
    EXPECT_EQ(e.describe(), "exit status 0");
    EXPECT_EQ(e.err, "");
}
