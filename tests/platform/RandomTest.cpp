/*
 * Checks platform::rand against a fixed list of values after srand(1), then that 64 values stay
 * within 0 to RAND_MAXIMUM and come back in the same order from the same seed.
 */
#include "platform/crt/Random.h"

#include <gtest/gtest.h>

TEST(Random, FollowsTheWindowsRuntimeSequence)
{
    platform::srand(1);
    // The first values of the Windows C runtime after srand(1).
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int value : expected)
        EXPECT_EQ(platform::rand(), value);
}

TEST(Random, StaysInRangeAndReseedsRepeatably)
{
    platform::srand(12345);
    int first[64];
    for (int& value : first)
    {
        value = platform::rand();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, platform::RAND_MAXIMUM);
    }
    // Seeding again must restart the sequence from its first value.
    platform::srand(12345);
    for (int value : first)
        EXPECT_EQ(platform::rand(), value);
}
