#include "core/Geometry.h"

#include <gtest/gtest.h>

TEST(Geometry, WrapToRangeWrapsIntoTheClosedRange)
{
    const struct
    {
        float x, low, high, expected;
    } cases[] = {
        {10, 0, 10, 10},   // high itself stays
        {20, 0, 10, 10},   // whole ranges above high give high
        {-10, 0, 10, 0},   // whole ranges below low give low
        {12.5f, 0, 10, 2.5f},
        {-2.5f, 0, 10, 7.5f},
        {5, 0, 10, 5},
        {0, 0, 10, 0},
        {3.5f, -1, 1, -0.5f},
        {7, 4, 4, 4},      // an empty range gives low
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(WrapToRange(c.x, c.low, c.high), c.expected) << c.x << " in " << c.low << ".." << c.high;
}
