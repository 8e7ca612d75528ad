// The ports that the port commands may reach on the PC's own ports: all of
// them unconfined, only the adapter's registers once PRYSSOR_ROOT is set,
// and no other port is then asked of the kernel.
#include "host/files/confine.h"
#include "host/link/link.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>

// The kernel's grants, played here: every port range is granted and noted,
// the whole port space never, so each port the server asks for is seen.
static std::vector<unsigned long> granted;
extern "C" int ioperm(unsigned long from, unsigned long, int) noexcept {
    granted.push_back(from);
    return 0;
}
extern "C" int iopl(int) noexcept { return -1; }
#define HAVE_PC_PORTS 1
#endif

TEST(ConfinedPorts, OnlyTheAdaptersOwnRegisters) {
    struct { uint16_t base, port; bool confined; } cases[] = {
        {0x150, 0x150, true},  {0x150, 0x151, true},  {0x150, 0x152, true},
        {0x150, 0x153, true},  {0x150, 0x160, true},  {0x150, 0x161, true},
        {0x150, 0x154, false}, {0x150, 0x15F, false}, {0x150, 0x162, false},
        {0x150, 0x14F, false}, {0x150, 0x3F8, false}, {0x150, 0x0000, false},
        {0x300, 0x300, true},  {0x300, 0x311, true},  {0x300, 0x150, false},
        {0xFFF8, 0xFFFB, true}, {0xFFF8, 0x0008, true}, {0xFFF8, 0x0009, true},
        {0xFFF8, 0x0000, false},
    };
    unsetenv("PRYSSOR_ROOT");
    confine_start();
    for (auto &c : cases) EXPECT_TRUE(adapter_port_allowed(c.base, c.port)) << "unconfined";
#ifdef HAVE_PC_PORTS
    char why[256];
    ASSERT_TRUE(pc_ports_open(0x150, why, sizeof why)) << why;
    EXPECT_EQ(granted, std::vector<unsigned long>{0x150}) << "the adapter's registers";
    EXPECT_TRUE(pc_ports_allowed(0x3F8));
    EXPECT_EQ(granted.back(), 0x3F8u) << "asked of the kernel";
#endif

    char dir[] = "/tmp/confine-ports-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("PRYSSOR_ROOT", dir, 1);
    confine_start();
    rmdir(dir);
    ASSERT_NE(confined_root(), nullptr);
    for (auto &c : cases)
        EXPECT_EQ(adapter_port_allowed(c.base, c.port), c.confined) << std::hex << c.base << " " << c.port;
#ifdef HAVE_PC_PORTS
    granted.clear();
    EXPECT_FALSE(pc_ports_allowed(0x3F8)) << "confined: another device's port";
    EXPECT_FALSE(pc_ports_allowed(0x154));
    EXPECT_TRUE(granted.empty()) << "nothing asked of the kernel for them";
    EXPECT_TRUE(pc_ports_allowed(0x151)) << "the adapter's own";
    EXPECT_TRUE(pc_ports_allowed(0x160));
#endif
}
