/*
 * Turns random numbers and the list of prize values into draws and offers. A draw scales
 * RandomUnit to the number of values still in play, finds the entry through GetInPlayIndexOf and
 * clears its flag, so the next mean leaves it out. Both offer functions scale that mean, truncate
 * it and round it down. The in-play flags in the caller's vector are the state they share.
 */
#include "game/CaseOpening.h"

#include "core/DebugSwitches.h"
#include "platform/crt/Random.h"

#include <cmath>

const int32_t CASES_PER_ROUND[ROUND_TABLE_SIZE] = {1, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1};

namespace
{

// The single-precision constants of the offer formula, widened.
constexpr double SPREAD_PER_ROUND = static_cast<double>(1.0f / 30.0f);
constexpr double SHARE_GROWTH = static_cast<double>(0.9f);
constexpr double SHARE_BASE = static_cast<double>(0.1f);
constexpr double ONE_OVER_26 = 0.038461538461538464;

CPrizeEntry MakeOfferEntry(int32_t offer)
{
    char label[MONEY_TEXT_SIZE];
    FormatMoney(label, sizeof(label), offer, false);
    return CPrizeEntry(offer, label);
}

} // namespace

float RandomUnit()
{
    return static_cast<float>(platform::rand()) * (1.0f / 32767.0f);
}

int32_t RandomOneTo(int32_t n)
{
    // The 0.01 keeps r = 1 inside the range: for n = 26 it gives 1 + trunc(25.99) = 26, where a
    // plain n would give 27.
    return 1 + TruncToInt32(RandomUnit() * (n - 0.01));
}

int32_t TruncToInt32(double value)
{
    // NaN is the one value unequal to itself. The three tests must precede the cast, since
    // converting NaN or an out-of-range double is undefined in C++.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t CountInPlay(const std::vector<CPrizeEntry>& values)
{
    int32_t count = 0;
    for (const CPrizeEntry& entry : values)
        count += entry.m_inPlay ? 1 : 0;
    return count;
}

int32_t GetInPlayIndexOf(const std::vector<CPrizeEntry>& values, int32_t n)
{
    int32_t seen = 0;
    for (size_t i = 0; i < values.size(); i++)
    {
        if (!values[i].m_inPlay)
            continue;
        if (seen == n)
            return static_cast<int32_t>(i);
        seen++;
    }
    return 0;
}

double GetMeanInPlay(const std::vector<CPrizeEntry>& values)
{
    double sum = 0.0;
    int32_t count = 0;
    for (const CPrizeEntry& entry : values)
    {
        if (entry.m_inPlay)
        {
            sum += entry.m_value;
            count++;
        }
    }
    return sum / (count > 0 ? count : 1);
}

int32_t DrawCaseValue(std::vector<CPrizeEntry>& values, int32_t caseNumber)
{
    const int32_t inPlay = CountInPlay(values);
    if (inPlay == 0)
        return -1;
    int32_t k = TruncToInt32(RandomUnit() * (inPlay - 0.01));
    if (k < 0)
        k = 0;
    if (k > inPlay - 1)
        k = inPlay - 1;
    int32_t index = GetInPlayIndexOf(values, k);
    const int32_t cheatIndex = caseNumber - 1;
    // The draw above has already used its generator call, so the switch changes the value revealed
    // but not the random sequence.
    if (EnableCheats && cheatIndex >= 0 && cheatIndex < static_cast<int32_t>(values.size()) &&
        values[cheatIndex].m_inPlay)
        index = cheatIndex;
    values[index].m_inPlay = 0;
    return index;
}

int32_t RoundOfferDown(int32_t offer, bool bCapTop)
{
    if (offer < 21)
        return offer;
    static const struct
    {
        int32_t below;
        int32_t step;
    } steps[] = {{100, 20},      {1000, 100},     {10000, 1000},  {50000, 2000},
                 {200000, 5000}, {500000, 10000}, {900000, 20000}};
    // The bands ascend, so the first limit above the offer picks the step: 12345 is below 50000,
    // and 12345 / 2000 * 2000 gives 12000 in integer arithmetic.
    for (const auto& band : steps)
    {
        if (offer < band.below)
            return offer / band.step * band.step;
    }
    return bCapTop ? 900000 : offer;
}

CPrizeEntry ComputeBankerOffer(const std::vector<CPrizeEntry>& values, int32_t round)
{
    const double mean = GetMeanInPlay(values);
    // This result is dropped, but the call still moves the generator on, so removing it would
    // shift the later draws.
    platform::rand();
    const double r = RandomUnit();
    const double spread = 1.0 + r * (9 - round) * SPREAD_PER_ROUND;
    // Before round 1 the share would take the root of a negative number; it stays at its base then.
    const double growth = round > 1 ? std::sqrt((round - 1) * (1.0 / 9.0)) : 0.0;
    const double share = SHARE_GROWTH * growth + SHARE_BASE;
    // Round 5 with r = 0.5 and a mean of 100000: spread 1.0667 and share 0.7 give 74666, which
    // rounds down to 70000.
    int32_t offer = TruncToInt32(spread * share * mean);
    offer = offer <= 1 ? 1 : RoundOfferDown(offer, false);
    return MakeOfferEntry(offer);
}

CPrizeEntry ComputeHeadToHeadOffer(const std::vector<CPrizeEntry>& values)
{
    const double mean = GetMeanInPlay(values);
    const int32_t inPlay = CountInPlay(values);
    // With two values in play and a mean of 100000 the factor is about 0.923, so 92307 becomes
    // 90000. No minimum of 1 applies here, so an offer can be 0.
    const int32_t offer = TruncToInt32(mean * (1.0 - inPlay * ONE_OVER_26));
    return MakeOfferEntry(RoundOfferDown(offer, true));
}
