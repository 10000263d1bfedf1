// Prize entries: every amount the show handles (case values, offers, winnings, customised prizes)
// with the text shown for it, the standard table of 26 values every main game starts from, and
// FormatMoney, the one function that turns an amount into dollar text. Amounts become dollars by
// truncation, never by rounding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t STANDARD_PRIZE_COUNT = 26;
// Room for any FormatMoney text: "$18,446,744,073,709,551,615.99" and its NUL.
constexpr size_t MONEY_TEXT_SIZE = 32;

// A plain value record, copied freely.
struct CPrizeEntry
{
    CPrizeEntry() = default;
    // In play.
    CPrizeEntry(double value, std::string label) : m_value(value), m_label(std::move(label)) {}

    double m_value = 0.0;
    std::string m_label;
    uint8_t m_inPlay = 1; // 1 while hidden in a closed case, 0 once revealed
};

// The 26 standard values in ascending order; the index is the value's rank. Rank 0 is the
// single-precision 0.01 widened (0.009999999776...), which truncates to 0.
std::vector<CPrizeEntry> MakeStandardPrizeTable();

// Writes the dollar text of the amount into out (at most outSize bytes with the NUL) and returns out.
// Whole dollars ("$5,000", "$0.5" below one dollar, "$0" for 0.0099 and less) or, with bDecimals,
// cents rounded up ("$1.24" for 1.234; the sign is dropped).
char* FormatMoney(char* out, size_t outSize, double amount, bool bDecimals);
