#include "game/Prize.h"

#include <cmath>
#include <cstdio>

namespace
{

struct StandardPrize
{
    double value;
    const char* label;
};

const StandardPrize STANDARD_PRIZES[STANDARD_PRIZE_COUNT] = {
    {double(0.01f), "$.01"},
    {1, "$1"},
    {5, "$5"},
    {10, "$10"},
    {25, "$25"},
    {50, "$50"},
    {75, "$75"},
    {100, "$100"},
    {200, "$200"},
    {300, "$300"},
    {400, "$400"},
    {500, "$500"},
    {750, "$750"},
    {1000, "$1,000"},
    {5000, "$5,000"},
    {10000, "$10,000"},
    {25000, "$25,000"},
    {50000, "$50,000"},
    {75000, "$75,000"},
    {100000, "$100,000"},
    {200000, "$200,000"},
    {300000, "$300,000"},
    {400000, "$400,000"},
    {500000, "$500,000"},
    {750000, "$750,000"},
    {1000000, "$1,000,000"},
};

// Amounts at or below this show as "$0".
constexpr double MONEY_ZERO_LIMIT = 0.0099;

// Truncates toward zero in 64 bits (x 1000 overflows 32 bits above $2,147,483); NaN and amounts
// below one give 0, amounts beyond the range the largest value.
uint64_t TruncateToUInt64(double amount)
{
    if (!(amount > 0.0))
        return 0;
    if (amount >= 18446744073709551616.0)
        return UINT64_MAX;
    return uint64_t(amount);
}

// The digits of value with a comma between every group of three from the right; returns the length.
size_t WriteGroupedDigits(char* out, uint64_t value)
{
    char digits[20];
    size_t count = 0;
    do
    {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t length = 0;
    for (size_t i = count; i-- > 0;)
    {
        out[length++] = digits[i];
        if (i > 0 && i % 3 == 0)
            out[length++] = ',';
    }
    return length;
}

} // namespace

std::vector<CPrizeEntry> MakeStandardPrizeTable()
{
    std::vector<CPrizeEntry> table;
    table.reserve(STANDARD_PRIZE_COUNT);
    for (const StandardPrize& prize : STANDARD_PRIZES)
        table.emplace_back(prize.value, prize.label);
    return table;
}

char* FormatMoney(char* out, size_t outSize, double amount, bool bDecimals)
{
    if (!out || outSize == 0)
        return out;

    char text[MONEY_TEXT_SIZE];
    size_t length = 0;
    text[length++] = '$';
    if (bDecimals)
    {
        // Whole thousandths, then any nonzero thousandth raises the cents by one.
        const uint64_t thousandths = TruncateToUInt64(std::fabs(amount) * 1000.0);
        const uint64_t cents = thousandths / 10 + (thousandths % 10 != 0 ? 1 : 0);
        length += WriteGroupedDigits(text + length, cents / 100);
        text[length++] = '.';
        text[length++] = char('0' + cents % 100 / 10);
        text[length++] = char('0' + cents % 10);
        text[length] = '\0';
    }
    else if (!(amount > MONEY_ZERO_LIMIT))
    {
        text[length++] = '0';
        text[length] = '\0';
    }
    else if (amount < 1.0)
    {
        std::snprintf(text, sizeof(text), "$%.2g", amount);
    }
    else
    {
        length += WriteGroupedDigits(text + length, TruncateToUInt64(amount));
        text[length] = '\0';
    }
    std::snprintf(out, outSize, "%s", text);
    return out;
}
