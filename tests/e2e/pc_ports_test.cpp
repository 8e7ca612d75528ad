// I/O ports (commands 36 and 37) on the simulated link adapter: they share
// the port bus with the link, so the adapter's own registers answer and
// every other port reads 255 and ignores what is written.
#include "both_servers.h"
#include "netside.h"

#include <gtest/gtest.h>
#include <string>

using namespace netside;
using servers::end_serving;

namespace {

// The adapter's registers at the default base.
const int data_out = 0x151, in_status = 0x152, out_status = 0x153;
const int reset_error = 0x160;  // write: reset line; read: bit 0 is 0 while the error line is raised

Options with_control() {
    Options o;
    o.control = true;
    return o;
}

struct port_value {
    int32_t value, result;
};

port_value port_read(Process &p, int64_t address) {
    p.link.send_command(36, address);
    port_value v;
    v.value = p.link.recv_int32("value");
    v.result = p.link.recv_int32("result");
    return v;
}

int32_t port_write(Process &p, int64_t address, int64_t value) {
    p.link.send_command(37, address, value);
    return p.link.recv_int32("result");
}

}  // namespace

TEST(PcPorts, WriteTakesTheLowEightBits) {
    Process p(HOXTER_PATH, with_control());
    EXPECT_EQ(port_write(p, reset_error, 0x1FF), 0);
    EXPECT_EQ(p.read_control_line(), "reset 255");
    EXPECT_EQ(port_write(p, 0x10000 + reset_error, 0x100), 0) << "the port number is 16 bits";
    EXPECT_EQ(p.read_control_line(), "reset 0");

    port_value v = port_read(p, reset_error);
    EXPECT_EQ(v.value, 255);
    EXPECT_EQ(v.result, 0);
    p.send_control("error 1");  // arrives before the next request
    v = port_read(p, reset_error);
    EXPECT_EQ(v.value, 254) << "the error line is raised";
    EXPECT_EQ(v.result, 0);
    p.send_control("error 0");
    EXPECT_EQ(port_read(p, 0x10000 + reset_error).value, 255);
    EXPECT_EQ(end_serving(p).describe(), "exit status 0");
    EXPECT_TRUE(p.control_lines_until_eof().empty());
}

TEST(PcPorts, AdapterRegistersAnswerAsForTheLink) {
    Process p(HOXTER_PATH);
    port_value v = port_read(p, out_status);
    EXPECT_EQ(v.value, 1) << "room to send";
    EXPECT_EQ(v.result, 0);
    v = port_read(p, in_status);
    EXPECT_EQ(v.value, 0) << "nothing sent beyond the request";
    EXPECT_EQ(v.result, 0);

    // A byte written to the data register goes down the link, ahead of the reply.
    p.link.send_command(37, data_out, 0x15A);
    EXPECT_EQ(p.link.recv_byte("the byte written to the data register"), 0x5A);
    EXPECT_EQ(p.link.recv_int32(), 0);
    EXPECT_EQ(end_serving(p).describe(), "exit status 0");
}

TEST(PcPorts, NothingAnswersElsewhere) {
    Process p(HOXTER_PATH, with_control());
    for (int64_t port : {0x0, 0x60, 0x80, 0x154, 0x161, 0x3F8, 0xFFFF, -1}) {
        EXPECT_EQ(port_write(p, port, 0x42), 0) << port;
        port_value v = port_read(p, port);
        EXPECT_EQ(v.value, 255) << port;
        EXPECT_EQ(v.result, 0) << port;
    }
    EXPECT_EQ(end_serving(p).describe(), "exit status 0");
    std::vector<std::string> lines = p.control_lines_until_eof();
    // The analyse register (161h) is written, not read: only its write shows.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "analyse 66");
}
