// The ports that the port commands may reach on the PC's own ports: all of
// them unconfined, only the adapter's registers once PRYSSOR_ROOT is set.
#include "host/confine.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <unistd.h>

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

    char dir[] = "/tmp/confine-ports-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("PRYSSOR_ROOT", dir, 1);
    confine_start();
    rmdir(dir);
    ASSERT_NE(confined_root(), nullptr);
    for (auto &c : cases)
        EXPECT_EQ(adapter_port_allowed(c.base, c.port), c.confined) << std::hex << c.base << " " << c.port;
}
