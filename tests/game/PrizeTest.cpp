/*
 * Pins down how amounts become money text and what the standard prize table contains. The two case
 * tables go through one helper that gives the formatter a full-size buffer, while the bounds test
 * calls it directly with short ones. The prize table test uses the same helper to derive labels
 * from values, so a change to whole-dollar text can fail it as well.
 */
#include "game/Prize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{

struct MoneyCase
{
    double amount;
    const char* text;
};

// Returns a string because the buffer is local and the formatter hands back a pointer into it; it
// also makes EXPECT_EQ compare text, not addresses.
std::string Money(double amount, bool bDecimals)
{
    char text[MONEY_TEXT_SIZE];
    return FormatMoney(text, sizeof(text), amount, bDecimals);
}

TEST(FormatMoneyTest, WholeDollars)
{
    // Without decimals, cents appear just below one dollar: 0.123 is cut to 12 cents, while 999.99
    // loses its cents. Huge amounts stop at the largest unsigned 64-bit value.
    const MoneyCase cases[] = {
        {0.0, "$0"},
        {-5.0, "$0"},
        {-1000000.0, "$0"},
        {0.0099, "$0"},
        {0.01, "$0.01"},
        // The standard table's rank 0 (0.01f widened) is above 0.0099, so it shows as a cent.
        {double(0.01f), "$0.01"},
        {0.5, "$0.5"},
        {0.123, "$0.12"},
        {0.995, "$0.99"},
        {0.999, "$1"},
        {1.0, "$1"},
        {100.0, "$100"},
        {999.99, "$999"},
        {1000.0, "$1,000"},
        {5000.0, "$5,000"},
        {100000.0, "$100,000"},
        {1234567.89, "$1,234,567"},
        {1000000.0, "$1,000,000"},
        {3000000000.0, "$3,000,000,000"},
        {1e300, "$18,446,744,073,709,551,615"},
        {std::numeric_limits<double>::quiet_NaN(), "$0"},
    };
    for (const MoneyCase& c : cases)
        EXPECT_EQ(Money(c.amount, false), c.text) << "amount " << c.amount;
}

TEST(FormatMoneyTest, TwoDecimalsRoundUpToWholeCents)
{
    // A leftover fraction lifts the cent, so 1.234 gives 1.24, and the carry can reach the dollars
    // and add a comma, as 999.999 does.
    const MoneyCase cases[] = {
        {0.0, "$0.00"},
        {0.001, "$0.01"},
        {0.01, "$0.01"},
        {0.095, "$0.10"},
        {0.5, "$0.50"},
        {1.234, "$1.24"},
        {1.995, "$2.00"},
        {999.99, "$999.99"},
        {999.999, "$1,000.00"},
        {25000.0, "$25,000.00"},
        {1234567.891, "$1,234,567.90"},
        {-2.5, "$2.50"}, // no minus sign is ever printed
        // x 1000 is past 32 bits here.
        {3000000.0, "$3,000,000.00"},
        {std::numeric_limits<double>::quiet_NaN(), "$0.00"},
    };
    for (const MoneyCase& c : cases)
        EXPECT_EQ(Money(c.amount, true), c.text) << "amount " << c.amount;
}

TEST(FormatMoneyTest, OutputIsBoundedByTheBuffer)
{
    // One byte longer than the size passed below, so text[5] reveals a write past the end. Size 5
    // leaves four characters and the terminator.
    char text[6];
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(FormatMoney(text, 5, 1000000.0, false), text);
    EXPECT_STREQ(text, "$1,0");
    EXPECT_EQ(text[5], 'x');

    // With size 0 not even a terminator may be written.
    char untouched = 'x';
    FormatMoney(&untouched, 0, 5.0, true);
    EXPECT_EQ(untouched, 'x');

    char longest[MONEY_TEXT_SIZE];
    FormatMoney(longest, sizeof(longest), 1e300, true);
    EXPECT_LT(std::strlen(longest), sizeof(longest));
}

TEST(PrizeTableTest, StandardTableIsTheTwentySixValuesInRankOrder)
{
    const std::vector<CPrizeEntry> table = MakeStandardPrizeTable();
    ASSERT_EQ(table.size(), size_t(STANDARD_PRIZE_COUNT));
    // This is 0.01f widened to double, which is not equal to the double 0.01.
    EXPECT_EQ(table[0].m_value, 0.009999999776482582);
    EXPECT_EQ(int32_t(table[0].m_value), 0);
    EXPECT_EQ(table[0].m_label, "$.01");
    EXPECT_EQ(table[13].m_value, 1000.0);
    EXPECT_EQ(table[13].m_label, "$1,000");
    EXPECT_EQ(table[25].m_value, 1000000.0);
    EXPECT_EQ(table[25].m_label, "$1,000,000");
    for (size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ(table[i].m_inPlay, 1);
        if (i > 0)
        {
            EXPECT_LT(table[i - 1].m_value, table[i].m_value);
            // Every label but rank 0's is the value's own whole-dollar text.
            EXPECT_EQ(table[i].m_label, Money(table[i].m_value, false));
        }
    }
}

TEST(PrizeTableTest, EntriesStartInPlayAndCopiesKeepTheFlag)
{
    CPrizeEntry entry(250.0, "A trip");
    EXPECT_EQ(entry.m_inPlay, 1);
    // Cleared before copying, since a copy that reset the flag to 1 would otherwise pass
    // unnoticed.
    entry.m_inPlay = 0;
    CPrizeEntry copy(entry);
    EXPECT_EQ(copy.m_inPlay, 0);
    EXPECT_EQ(copy.m_value, 250.0);
    EXPECT_EQ(copy.m_label, "A trip");
    CPrizeEntry assigned(1.0, "x");
    assigned = entry;
    EXPECT_EQ(assigned.m_inPlay, 0);
    EXPECT_EQ(assigned.m_label, "A trip");
}

} // namespace
