// Software interrupts of the simulated PC (command 32): the register block,
// the carry flag and the DOS and BIOS services behind them.
#include "both_servers.h"
#include "netside.h"
#include "interrupt_requests.h"

#include <gtest/gtest.h>
#include <array>
#include <ctime>
#include <string>

using namespace netside;
using namespace interrupts;
using servers::end_serving;

namespace {

// The host's local time, in hundredths of a second since midnight.
long hundredths_now(std::tm *date) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The broken-down time goes to the caller as well, since the date test also needs year, month,
    // day and weekday.
    localtime_r(&now.tv_sec, date);
    // Ten million nanoseconds make a hundredth. 01:02:03.45 gives ((60 + 2) * 60 + 3) * 100 + 45 =
    // 372345.
    return ((date->tm_hour * 60L + date->tm_min) * 60 + date->tm_sec) * 100 + now.tv_nsec / 10000000;
}

}  // namespace

TEST(PcInterrupts, DosVersionWithCsAndSsEchoed) {
    Process p(HOXTER_PATH);
    // All ten values differ, so a register returned in the wrong field would show. AH = 30h asks
    // for the DOS version.
    registers in{0x3000, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x1234, 0x6666, 0x7777, 0x5678};
    answer a = call_interrupt(p, 0x121, in);  // only the low 8 bits name the interrupt
    EXPECT_EQ(a.flag, 0);
    registers out = a.after();
    EXPECT_EQ(low(out[AX]), 5) << "major version in AL";
    EXPECT_EQ(out[CS], 0x1234);
    EXPECT_EQ(out[SS], 0x5678);
    EXPECT_EQ(out[DI], 0x4444);
    EXPECT_EQ(out[SI], 0x5555);
    EXPECT_EQ(out[DS], 0x6666);
    EXPECT_EQ(out[ES], 0x7777);
    EXPECT_EQ(end_serving(p).describe(), "exit status 0");
}

TEST(PcInterrupts, OnlyTheLowTwoBytesOfAFieldCount) {
    Process p(HOXTER_PATH);
    std::string block = register_block({0x1900, 0, 0, 0, 0, 0, 0xABCD, 0, 0, 0x0102});
    // The upper half of each field is filled with EEh; the replies below must still have zeros
    // there, so it is not echoed.
    for (int i = 0; i < 10; i++) block[4 * i + 2] = block[4 * i + 3] = (char)0xEE;
    answer a = call_with_block(p, 0x21, block);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.flag, 0);
    // Drives count from 0 for A:, so 2 in AL is C:. AX = 1902h is sent low byte first.
    EXPECT_EQ(hex(a.block.data.substr(0, 4)), "02 19 00 00") << "drive C:, AH kept";
    EXPECT_EQ(hex(a.block.data.substr(24, 4)), "CD AB 00 00");
    EXPECT_EQ(hex(a.block.data.substr(36, 4)), "02 01 00 00");
    EXPECT_EQ(end_serving(p).describe(), "exit status 0");
}

TEST(PcInterrupts, BlocksOtherThan40BytesAreRefused) {
    Process p(HOXTER_PATH);
    // 39 and 41 sit on either side of the one accepted size.
    for (size_t n : {39, 41, 0, 1, 512, 600}) {
        answer a = call_with_block(p, 0x21, std::string(n, '\x30'));
        EXPECT_EQ(a.flag, -1) << n;
        EXPECT_TRUE(a.block.empty_tag) << n;
        EXPECT_EQ(a.result, 6) << n;
    }
    // An explicit empty record is refused in the same way as the zero-length string in the loop.
    p.link.send_command(32, 0x21, empty_record);
    EXPECT_EQ(p.link.recv_int32(), -1);
    EXPECT_TRUE(p.link.recv_record().empty_tag);
    EXPECT_EQ(p.link.recv_int32(), 6);
    Exit e = end_serving(p);
    EXPECT_EQ(e.describe(), "exit status 0");
    EXPECT_EQ(e.out, "") << "no interrupt was called";
}

TEST(PcInterrupts, ConsoleOutputReachesStandardOutputAtOnce) {
    Process p(HOXTER_PATH);
    // The address packs segment 2000h and offset 0010h, the same place that DS and DX name in the
    // next call. All 18 characters are stored, those after the "$" too.
    p.link.send_command(31, 0x20000010, std::string("Hello, PC$not this"));
    EXPECT_EQ(p.link.recv_int32(), 18);
    EXPECT_EQ(p.link.recv_int32(), 0);

    answer a = call_interrupt(p, 0x21, {0x0900, 0, 0, 0x0010, 0, 0, 0, 0x2000, 0, 0});
    EXPECT_EQ(a.flag, 0);
    EXPECT_EQ(a.after()[AX], 0x0924) << "AL holds the \"$\"";
    // Read while the server is still running, so text held back in a buffer until exit would not
    // pass.
    EXPECT_EQ(p.read_until(Stream::out, "PC"), "Hello, PC") << "flushed before the reply";

    a = call_interrupt(p, 0x21, {0x0200, 0, 0, 0x0021, 0, 0, 0, 0, 0, 0});  // DL = "!"
    EXPECT_EQ(a.flag, 0);
    EXPECT_EQ(a.after()[AX], 0x0221);
    a = call_interrupt(p, 0x10, {0x0E0A, 0x0007, 0, 0, 0, 0, 0, 0, 0, 0});  // teletype "\n"
    EXPECT_EQ(a.flag, 0);
    EXPECT_EQ(a.after()[AX], 0x0E0A);
    // The "!" of the call before has not been read yet, so it comes out ahead of the newline.
    EXPECT_EQ(p.read_until(Stream::out, "\n"), "!\n");

    // A string at the end of a segment goes on at its offset 0.
    p.link.send_command(31, 0x2000FFFE, std::string("ab"));
    EXPECT_EQ(p.link.recv_int32(), 2);
    EXPECT_EQ(p.link.recv_int32(), 0);
    p.link.send_command(31, 0x20000000, std::string("c$"));
    EXPECT_EQ(p.link.recv_int32(), 2);
    EXPECT_EQ(p.link.recv_int32(), 0);
    // Printing starts at 2000:FFFE with "ab", goes on at 2000:0000 with "c" and stops at the "$".
    call_interrupt(p, 0x21, {0x0900, 0, 0, 0xFFFE, 0, 0, 0, 0x2000, 0, 0});
    Exit e = end_serving(p);
    EXPECT_EQ(e.code, 0);
    // This is the whole output of the run, including the parts already taken by read_until.
    EXPECT_EQ(e.out, "Hello, PC!\nabc");
    EXPECT_EQ(e.err, "");
}

TEST(PcInterrupts, InputStatusSeesAWaitingCharacter) {
    Process p(HOXTER_PATH);
    registers in{0x0B00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(call_interrupt(p, 0x21, in).after()[AX], 0x0B00);
    p.write_stdin("k");
    // AL changes from 00 to FF once a character is waiting, and AH keeps its 0B.
    EXPECT_EQ(call_interrupt(p, 0x21, in).after()[AX], 0x0BFF);
    EXPECT_EQ(end_serving(p).describe(), "exit status 0");
}

TEST(PcInterrupts, DateTimeAndTicksFromTheHostClock) {
    Process p(HOXTER_PATH);
    std::tm before{}, after{};

    // The host clock is read before and after the three calls, so each time they report must lie
    // between t0 and t1.
    long t0 = hundredths_now(&before);
    answer date = call_interrupt(p, 0x21, {0x2A00, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    answer time = call_interrupt(p, 0x21, {0x2C00, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    answer ticks = call_interrupt(p, 0x1A, {0x0000, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    long t1 = hundredths_now(&after);
    // Past midnight the count starts again from 0, and neither the bounds nor the date taken
    // before would hold.
    if (t1 < t0) GTEST_SKIP() << "midnight passed during the test";

    registers d = date.after();
    EXPECT_EQ(date.flag, 0);
    // tm_year counts from 1900 and tm_mon from 0, while DOS gives the full year and months from 1.
    EXPECT_EQ(d[CX], before.tm_year + 1900);
    EXPECT_EQ(high(d[DX]), before.tm_mon + 1);
    EXPECT_EQ(low(d[DX]), before.tm_mday);
    EXPECT_EQ(low(d[AX]), before.tm_wday);

    registers t = time.after();
    EXPECT_EQ(time.flag, 0);
    // CH is the hour, CL the minute, DH the second and DL the hundredths.
    long told = ((high(t[CX]) * 60L + low(t[CX])) * 60 + high(t[DX])) * 100 + low(t[DX]);
    EXPECT_LE(t0, told);
    EXPECT_LE(told, t1);

    registers k = ticks.after();
    EXPECT_EQ(ticks.flag, 0);
    EXPECT_EQ(low(k[AX]), 0);
    // CX is the high word of the tick count: CX = 1 and DX = 2 make 65538.
    long counted = k[CX] * 65536L + k[DX];
    // Both bounds work in whole seconds, the lower rounded down and the upper one second further
    // on. At 10000 seconds past midnight the count must lie between 182064 and 182083.
    EXPECT_LE(t0 / 100 * 1573040 / 86400, counted);  // 18.2065 ticks a second
    EXPECT_LE(counted, (t1 / 100 + 1) * 1573040 / 86400);
    EXPECT_EQ(end_serving(p).describe(), "exit status 0");
}

// A BIOS function that is not simulated leaves the registers as they were;
// DOS answers a function it does not know with carry set and AX = 1, the
// code for an invalid function, whatever else it was asked.
TEST(PcInterrupts, UnsimulatedServicesSetCarry) {
    Process p(HOXTER_PATH);
    struct { int64_t intrpt_no; uint16_t ax; uint16_t ax_after; } cases[] = {
        {0x25, 0x0201, 0x0201}, {0x26, 0x0201, 0x0201}, {0x13, 0x0000, 0x0000},
        {0x80, 0x1234, 0x1234}, {0x1A, 0x0100, 0x0100}, {0x10, 0x7F00, 0x7F00},
        {0x21, 0xFF00, 0x0001}, {0x21, 0x6C12, 0x0001}, {0x121, 0xF0F0, 0x0001},
    };
    for (auto &c : cases) {
        registers in{c.ax, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999};
        registers want = in;
        want[AX] = c.ax_after;
        answer a = call_interrupt(p, c.intrpt_no, in);
        EXPECT_EQ(a.flag, 1) << c.intrpt_no << " " << c.ax;
        EXPECT_EQ(a.after(), want) << c.intrpt_no << " " << c.ax;
    }
    Exit e = end_serving(p);
    EXPECT_EQ(e.describe(), "exit status 0");
    EXPECT_EQ(e.out, "");
}

TEST(PcInterrupts, WrongItemsEndServingWithoutReply) {
    // The first case sends a number in place of the block, the second a block in place of the
    // interrupt number. The message names the kind of item that was expected.
    struct { std::string arguments; std::string message; } cases[] = {
        {enc_int32(0x21) + enc_int32(40), "bad protocol when expecting record"},
        {enc_record(std::string(40, '\0')), "bad protocol when expecting INT32"},
    };
    for (auto &c : cases) {
        Process p(HOXTER_PATH);
        p.link.send(enc_int32(32) + c.arguments);
        Exit e = p.wait();
        EXPECT_EQ(e.err, "Last command = 32\nServer terminated: " + c.message + "\n");
        p.link.expect_eof();
    }
}

// The BIOS data area's tick count (0040:006C) comes from the clock as it is
// read: it moves on with the time, where a program's timing loop looks.
TEST(PcInterrupts, TickCountInTheDataAreaFollowsTheClock) {
    Process p(HOXTER_PATH);
    std::tm date{};
    long t0 = hundredths_now(&date);
    p.link.send_command(30, 0x0040006C, 5);
    std::string bytes = p.link.recv_record("the tick count and the midnight flag").data;
    EXPECT_EQ(p.link.recv_int32("result"), 0);
    long t1 = hundredths_now(&date);
    if (t1 < t0) GTEST_SKIP() << "midnight passed during the test";
    ASSERT_EQ(bytes.size(), 5u);
    long counted = 0;
    for (int i = 3; i >= 0; i--) counted = counted * 256 + (uint8_t)bytes[i];
    EXPECT_LE(t0 / 100 * 1573040 / 86400, counted);
    EXPECT_LE(counted, (t1 / 100 + 1) * 1573040 / 86400);
    EXPECT_EQ(bytes[4], 0) << "no midnight since start-up";
    EXPECT_EQ(end_serving(p).describe(), "exit status 0");
}
