// The link settings taken apart, without opening anything.
#include "host/link/link.h"

#include <gtest/gtest.h>
#include <string>
#include <termios.h>

namespace {

// Feeds setting strings to link_setting_parse through one helper, which bundles the result, the
// parsed fields and the message. Three tables cover the accepted forms with their fields, the wait
// option in microseconds, and the refused strings with the start of the message each must give.
// The cases are independent of each other, so rows can be added in any order.
struct parsed {
    bool ok;
    link_setting s;
    std::string why;
};

// The message buffer starts empty, so why is a valid string even if the parser writes nothing to
// it. ports_too is passed straight on; with it set, the unknown-form message lists "ports" as
// well.
parsed parse(const std::string &text, bool ports_too = false) {
    parsed p;
    char why[256] = "";
    p.ok = link_setting_parse(text.c_str(), &p.s, why, sizeof why, ports_too);
    p.why = why;
    return p;
}

}  // namespace

TEST(LinkSettingParse, WellFormedSettings) {
    struct { std::string text; link_form form; std::string host; int port; std::string path;
             int in_fd, out_fd; unsigned speed; } cases[] = {
        {"fd:3", link_form::fd, "", 0, "", 3, 3, 0},
        {"fd:5,6", link_form::fd, "", 0, "", 5, 6, 0},
        {"tcp:emu.example:5000", link_form::tcp, "emu.example", 5000, "", -1, -1, 0},
        {"tcp:127.0.0.1:65535", link_form::tcp, "127.0.0.1", 65535, "", -1, -1, 0},
        {"tcp:[::1]:1", link_form::tcp, "::1", 1, "", -1, -1, 0},
        {"tcp:[fe80::1:2]:5000", link_form::tcp, "fe80::1:2", 5000, "", -1, -1, 0},
        {"tcp-listen:5000", link_form::tcp_listen, "127.0.0.1", 5000, "", -1, -1, 0},
        {"tcp-listen::5000", link_form::tcp_listen, "127.0.0.1", 5000, "", -1, -1, 0},
        {"tcp-listen:0", link_form::tcp_listen, "127.0.0.1", 0, "", -1, -1, 0},
        {"tcp-listen:0.0.0.0:0", link_form::tcp_listen, "0.0.0.0", 0, "", -1, -1, 0},
        {"tcp-listen:[::]:0", link_form::tcp_listen, "::", 0, "", -1, -1, 0},
        {"unix:/run/emu.sock", link_form::unix_connect, "", 0, "/run/emu.sock", -1, -1, 0},
        {"unix-listen:x.sock", link_form::unix_listen, "", 0, "x.sock", -1, -1, 0},
        {"dev:/dev/ttyS0", link_form::device, "", 0, "/dev/ttyS0", -1, -1, 0},
        {"dev:/dev/ttyS0,115200", link_form::device, "", 0, "/dev/ttyS0", -1, -1, 115200},
        {"dev:/dev/odd,name,9600", link_form::device, "", 0, "/dev/odd,name", -1, -1, 9600},
        {"tcp:emu:5000,wait=30", link_form::tcp, "emu", 5000, "", -1, -1, 0},
        {"dev:/dev/ttyS0,9600,wait=0.5", link_form::device, "", 0, "/dev/ttyS0", -1, -1, 9600},
        {"fd:5,6,wait=2", link_form::fd, "", 0, "", 5, 6, 0},
    };
    for (auto &c : cases) {
        parsed p = parse(c.text);
        // Stops at the first refused setting, since its fields would mean nothing in the checks
        // below.
        ASSERT_TRUE(p.ok) << c.text << ": " << p.why;
        EXPECT_EQ(p.s.form, c.form) << c.text;
        EXPECT_EQ(p.s.host, c.host) << c.text;
        EXPECT_EQ(p.s.port, c.port) << c.text;
        EXPECT_EQ(p.s.path, c.path) << c.text;
        EXPECT_EQ(p.s.in_fd, c.in_fd) << c.text;
        EXPECT_EQ(p.s.out_fd, c.out_fd) << c.text;
        EXPECT_EQ(p.s.speed, c.speed) << c.text;
        // Must be true for the two listening forms and false for the others.
        EXPECT_EQ(link_setting_listens(p.s),
                  c.form == link_form::tcp_listen || c.form == link_form::unix_listen);
    }
    // speed holds the plain number, speed_code the termios constant for it; the two need not be
    // equal.
    EXPECT_EQ(parse("dev:/dev/ttyS0,9600").s.speed_code, (unsigned)B9600);
}

// ",wait=SECONDS" after any form: the boot's bound, in microseconds; none
// given leaves the default.
TEST(LinkSettingParse, TheWaitOption) {
    // 0 stands for no wait given, which cannot be mistaken for a real one because "wait=0" is
    // refused. The longest, 3600 seconds, is 3600000000 microseconds, more than a signed 32-bit
    // number holds. The shortest, 0.000001, is exactly 1.
    struct { std::string text; long wait_us; } cases[] = {
        {"tcp:h:1", 0},
        {"tcp:h:1,wait=30", 30000000},
        {"unix:/x.sock,wait=0.25", 250000},
        {"tcp-listen:0,wait=.5", 500000},
        {"fd:3,wait=3600", 3600000000L},
        {"fd:3,wait=0.000001", 1},
    };
    for (auto &c : cases) {
        parsed p = parse(c.text);
        ASSERT_TRUE(p.ok) << c.text << ": " << p.why;
        EXPECT_EQ(p.s.wait_us, c.wait_us) << c.text;
    }
}

TEST(LinkSettingParse, MalformedSettingsSayWhy) {
    // Several rows sit just past a bound. Port 0 is refused for tcp, though a listener may use it
    // for any free port. A socket path of 108 characters leaves no room for the closing null in
    // Linux's 108-byte sun_path. A wait of 0.0000001 is less than one microsecond.
    // "dev:/dev/odd,name" fails because whatever follows the last comma is taken as the speed, so
    // a path with a comma needs a speed after it. 9601 is well formed but unsupported, hence a
    // message of its own.
    struct { std::string text, why; bool ports_too = false; } cases[] = {
        {"", "unknown form (fd:, tcp:, tcp-listen:, unix:, unix-listen:, dev:)"},
        {"ports", "unknown form (fd:, tcp:, tcp-listen:, unix:, unix-listen:, dev:)"},
        {"serial:/dev/ttyS0", "unknown form (ports, fd:, tcp:, tcp-listen:, unix:, unix-listen:, dev:)", true},
        {"TCP:host:1", "unknown form"},
        {"fd:", "malformed descriptor"},
        {"fd:3,", "malformed descriptor"},
        {"fd:-1", "malformed descriptor"},
        {"fd:99999999", "malformed descriptor"},
        {"tcp:", "malformed address (expected HOST:PORT)"},
        {"tcp:host", "malformed address (expected HOST:PORT)"},
        {"tcp::5000", "malformed address (expected HOST:PORT)"},
        {"tcp:host:", "malformed address (expected HOST:PORT)"},
        {"tcp:host:5x", "malformed address (expected HOST:PORT)"},
        {"tcp:host:+5", "malformed address (expected HOST:PORT)"},
        {"tcp:host:0", "port out of range (1 to 65535)"},
        {"tcp:host:65536", "port out of range (1 to 65535)"},
        {"tcp:host:99999999999999999999", "malformed address"},
        {"tcp-listen:99999", "port out of range (1 to 65535, or 0 for any free port)"},
        {"tcp-listen:", "malformed address (expected [HOST:]PORT)"},
        {"tcp:[::1]", "malformed address (expected [IPV6]:PORT)"},
        {"tcp:[::1]5000", "malformed address (expected [IPV6]:PORT)"},
        {"tcp:[::1:5000", "malformed address (expected [IPV6]:PORT)"},
        {"tcp:[]:5000", "malformed address"},
        {"tcp:[127.0.0.1]:5000", "malformed IPv6 address in brackets"},
        {"tcp:[host]:5000", "malformed IPv6 address in brackets"},
        {"tcp:a]b:5000", "malformed address (expected HOST:PORT)"},
        {"tcp:" + std::string(256, 'h') + ":1", "host name too long"},
        {"unix:", "socket path empty or too long"},
        {"unix-listen:" + std::string(108, 'p'), "socket path empty or too long"},
        {"dev:", "device path empty or too long"},
        {"dev:,9600", "device path empty or too long"},
        {"dev:/dev/ttyS0,", "malformed speed (expected dev:PATH,SPEED"},
        {"dev:/dev/pts/2,fast", "malformed speed (expected dev:PATH,SPEED"},
        {"dev:/dev/odd,name", "malformed speed (expected dev:PATH,SPEED"},
        {"dev:/dev/ttyS0,9600x", "malformed speed (expected dev:PATH,SPEED"},
        {"dev:/dev/ttyS0,0", "unsupported speed"},
        {"dev:/dev/ttyS0,9601", "unsupported speed"},
        {"tcp:h:1,wait=", "malformed wait (expected ,wait=SECONDS, more than 0 and at most 3600)"},
        {"tcp:h:1,wait=0", "malformed wait"},
        {"tcp:h:1,wait=3601", "malformed wait"},
        {"tcp:h:1,wait=1s", "malformed wait"},
        {"tcp:h:1,wait=1.", "malformed wait"},
        {"tcp:h:1,wait=0.0000001", "malformed wait"},
        {"tcp:h:1,wait=-1", "malformed wait"},
        {"tcp://127.0.0.1:5000", "malformed address (no // after the form: tcp:127.0.0.1:5000)"},
        {"tcp-listen://:5000", "malformed address (no // after the form: tcp-listen::5000)"},
        {"TCP:127.0.0.1:5000", "unknown form (the forms are in lower case: tcp:127.0.0.1:5000)"},
        {"Unix-Listen:x.sock", "unknown form (the forms are in lower case: unix-listen:x.sock)"},
    };
    for (auto &c : cases) {
        parsed p = parse(c.text, c.ports_too);
        EXPECT_FALSE(p.ok) << c.text;
        // rfind from position 0 can match only at the very start, so a row may give just the first
        // words of its message.
        EXPECT_EQ(p.why.rfind(c.why, 0), 0u) << c.text << ": " << p.why;
    }
}
