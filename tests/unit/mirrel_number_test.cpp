// mirrel's numbers: plain digits, "#" for hexadecimal, kept in 16 bits.
#include "mirrel/hostser.h"

#include <gtest/gtest.h>

TEST(MirrelReadNumber, Table) {
    struct { const char *text; int16_t value; } cases[] = {
        {"#ff", 255}, {"#FF", 255}, {"#1f0", 496}, {"336", 336}, {"12ab", 12}, {"#12g", 18},
        {"70000", 4464}, {"", 0}, {"-3", 0}, {"#", 0}, {" 5", 0}, {"65535", -1},
    };
    for (auto &c : cases) EXPECT_EQ(read_number(c.text), c.value) << c.text;
}
