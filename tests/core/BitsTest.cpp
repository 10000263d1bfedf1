/*
 * Checks set-bit counts and highest-bit indices over small and full 32-bit values, with an index
 * of -1 when no bit is set.
 */
#include "core/Bits.h"

#include <gtest/gtest.h>

TEST(Bits, CountAndHighestIndex)
{
    struct Case
    {
        uint32_t value;
        int32_t count, highest;
    };
    for (Case c : {Case{0, 0, -1}, Case{1, 1, 0}, Case{32, 1, 5}, Case{33, 2, 5}, Case{100, 3, 6},
                   Case{0x80000000u, 1, 31}, Case{0xFFFFFFFFu, 32, 31}})
    {
        EXPECT_EQ(CountSetBits(c.value), c.count) << c.value;
        EXPECT_EQ(HighestBitIndex(c.value), c.highest) << c.value;
    }
}
