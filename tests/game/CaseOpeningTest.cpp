/*
 * Checks the value drawn for an opened case and the offers worked out from the values still in
 * play. The random generator is scripted, so each expected result can be followed by hand from a
 * raw number between 0 and 32767. Draws change the board they are given by taking the value out of
 * play, which is why tests build a new board for each case. Both kinds of offer start from the
 * mean in play and end in the same rounding steps, but the banker's uses random numbers and the
 * head-to-head one does not.
 */
#include "game/CaseOpening.h"
#include "GameTestSupport.h"
#include "core/DebugSwitches.h"
#include "platform/crt/Random.h"

#include <gtest/gtest.h>

namespace
{

// The float 0.01 widened to double, about 0.00999999978, which is not equal to the double literal
// 0.01.
constexpr double CENT = static_cast<double>(0.01f);

std::vector<CPrizeEntry> Board(std::initializer_list<double> values)
{
    std::vector<CPrizeEntry> board;
    for (double value : values)
        board.emplace_back(value, "");
    return board;
}

// EnableCheats is a global, so it is cleared before and after each test; one that switches it on
// cannot change the draws of the next.
class CheatsOff : public ::testing::Test
{
protected:
    void SetUp() override { EnableCheats = false; }
    void TearDown() override { EnableCheats = false; }
};

} // namespace

using ValueDrawTest = CheatsOff;

TEST_F(ValueDrawTest, DrawsTheKthValueInPlayFromOneGeneratorCall)
{
    struct Case
    {
        int32_t rand;
        int32_t expectedIndex; // with indices 0, 2 and 5 already out of play (23 left)
    };
    // k = trunc(r x 22.99): 0 -> the first in play, 32767 -> the last, 16384 -> k = 11.
    const Case cases[] = {{0, 1}, {32767, 25}, {16384, 14}, {2000, 3}};
    for (const Case& c : cases)
    {
        std::vector<CPrizeEntry> values = MakeStandardPrizeTable();
        values[0].m_inPlay = values[2].m_inPlay = values[5].m_inPlay = 0;
        // This first pass only learns what the generator returns after the scripted number. The
        // script is then set again, and if the draw takes exactly one number, the next call gives
        // that same value.
        test::ScriptNextRand(c.rand);
        platform::rand();
        const int32_t second = platform::rand();
        test::ScriptNextRand(c.rand);
        EXPECT_EQ(DrawCaseValue(values, 9), c.expectedIndex) << "rand " << c.rand;
        EXPECT_EQ(values[c.expectedIndex].m_inPlay, 0);
        EXPECT_EQ(CountInPlay(values), 22);
        EXPECT_EQ(platform::rand(), second) << "one generator call per opened case";
    }
}

TEST_F(ValueDrawTest, OneValueInPlayIsAlwaysTaken)
{
    // With one value left the factor is 0.99, so k is 0 even for the top number.
    for (int32_t r : {0, 20000, 32767})
    {
        std::vector<CPrizeEntry> values = MakeStandardPrizeTable();
        for (CPrizeEntry& entry : values)
            entry.m_inPlay = 0;
        values[17].m_inPlay = 1;
        test::ScriptNextRand(r);
        EXPECT_EQ(DrawCaseValue(values, 3), 17);
    }
}

TEST_F(ValueDrawTest, CheatsRevealTheCaseNumbersValueWhileItIsInPlay)
{
    EnableCheats = true;
    std::vector<CPrizeEntry> values = MakeStandardPrizeTable();
    test::ScriptNextRand(0);
    // Case n gives index n - 1. The scripted 0 would have drawn index 0, so 25 shows that the
    // cheat decided.
    EXPECT_EQ(DrawCaseValue(values, 26), 25);
    EXPECT_EQ(DrawCaseValue(values, 1), 0);
    // Case 26's value is gone: the ordinary draw decides (r = 0 gives the lowest in play).
    test::ScriptNextRand(0);
    // Both earlier draws removed their values, so index 0 is gone as well and the lowest left is
    // 1.
    EXPECT_EQ(DrawCaseValue(values, 26), 1);
}

TEST_F(ValueDrawTest, NothingInPlayOrEmptyBoardDrawsNothing)
{
    std::vector<CPrizeEntry> empty;
    EXPECT_EQ(DrawCaseValue(empty, 1), -1);
    std::vector<CPrizeEntry> values = Board({1, 2});
    values[0].m_inPlay = values[1].m_inPlay = 0;
    EXPECT_EQ(DrawCaseValue(values, 1), -1);
    // The mean of nothing is 0 rather than the result of a division by zero.
    EXPECT_EQ(GetMeanInPlay(values), 0.0);
    EXPECT_EQ(GetInPlayIndexOf(values, 0), 0);
}

TEST(RandomOneToTest, CoversOneToNFromTheGeneratorsEnds)
{
    test::ScriptNextRand(0);
    EXPECT_EQ(RandomOneTo(5), 1);
    test::ScriptNextRand(32767);
    // The generator's top number must give n itself and not n + 1.
    EXPECT_EQ(RandomOneTo(5), 5);
    test::ScriptNextRand(32767);
    EXPECT_EQ(RandomOneTo(1), 1);
}

TEST(OfferRoundingTest, StepsOfEachBand)
{
    struct Case
    {
        int32_t offer;
        int32_t tvShow;
        int32_t headToHead;
    };
    // Up to 20 an offer is kept; from 21 it drops to a multiple of its band's step, so 99 becomes
    // 80 in steps of 20. From 900000 on the two modes differ: one keeps the amount, the other
    // holds it at 900000.
    const Case cases[] = {{0, 0, 0},
                          {20, 20, 20},
                          {21, 20, 20},
                          {99, 80, 80},
                          {100, 100, 100},
                          {101, 100, 100},
                          {999, 900, 900},
                          {1999, 1000, 1000},
                          {9999, 9000, 9000},
                          {49999, 48000, 48000},
                          {50001, 50000, 50000},
                          {199999, 195000, 195000},
                          {499999, 490000, 490000},
                          {899999, 880000, 880000},
                          {900000, 900000, 900000},
                          {950000, 950000, 900000}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(RoundOfferDown(c.offer, false), c.tvShow) << c.offer;
        EXPECT_EQ(RoundOfferDown(c.offer, true), c.headToHead) << c.offer;
    }
}

TEST(BankerOfferTest, OffersForBoardsRoundsAndDraws)
{
    const std::vector<CPrizeEntry> standard = MakeStandardPrizeTable();
    std::vector<CPrizeEntry> upper(standard.begin() + 10, standard.end());
    struct Case
    {
        std::vector<CPrizeEntry> board;
        int32_t round;
        int32_t rand; // the second of the two draws
        int32_t offer;
        const char* label;
    };
    // The standard table's mean is about 131477.54 and the share in round 1 is 0.1, giving
    // 13147.75. The top number multiplies that by 1 + 8/30, giving 16653.82. Steps of 2000 then
    // leave 12000 and 16000.
    const Case cases[] = {
        {standard, 1, 0, 12000, "$12,000"},                 // 13147.75: the narrowest spread
        {standard, 1, 32767, 16000, "$16,000"},             // 16653.82: the widest
        {standard, 1, 16384, 14000, "$14,000"},             // 14900.84
        {Board({CENT, 1000000}), 9, 0, 470000, "$470,000"}, // round 9 has no spread
        {Board({CENT, 1000000}), 9, 32767, 470000, "$470,000"},
        {Board({750000, 1000000}), 10, 32767, 840000, "$840,000"}, // round 10 discounts
        {Board({1000000, 1000000}), 10, 0, 999999, "$999,999"},    // 900000 and more is kept
        {Board({CENT}), 1, 0, 1, "$1"},                            // 0 is raised to 1
        {Board({200}), 1, 0, 20, "$20"},                           // 20 stays 20
        {Board({5, 10, 25, 50}), 5, 0, 15, "$15"},                 // below 21: no step
        {upper, 3, 20000, 125000, "$125,000"},
        {Board({300000, 400000, 500000, 750000}), 7, 100, 400000, "$400,000"},
    };
    for (const Case& c : cases)
    {
        // The second argument lets one generator call pass, so the scripted number is the second
        // draw, the one that sets the spread.
        test::ScriptNextRand(c.rand, 1);
        const CPrizeEntry offer = ComputeBankerOffer(c.board, c.round);
        EXPECT_EQ(offer.m_value, c.offer) << "round " << c.round << " rand " << c.rand;
        EXPECT_EQ(offer.m_label, c.label);
        EXPECT_EQ(offer.m_inPlay, 1);
    }
}

TEST(BankerOfferTest, BeforeTheFirstRoundTheShareStaysAtItsBase)
{
    test::ScriptNextRand(0, 1);
    const CPrizeEntry offer = ComputeBankerOffer(MakeStandardPrizeTable(), 0);
    // spread 1, share 0.1 as in round 1: 13147.75
    EXPECT_EQ(offer.m_value, 12000);
    // The spread still widens by one more thirtieth than in round 1, although the share does not
    // change.
    test::ScriptNextRand(32767, 1);
    // spread 1 + 9/30: 17092.08
    EXPECT_EQ(ComputeBankerOffer(MakeStandardPrizeTable(), 0).m_value, 16000);
}

TEST(BankerOfferTest, EmptyBoardOffersTheFloor)
{
    test::ScriptNextRand(0, 1);
    EXPECT_EQ(ComputeBankerOffer({}, 3).m_value, 1);
}

TEST(HeadToHeadOfferTest, MeanLessOneTwentySixthPerValueInPlay)
{
    const std::vector<CPrizeEntry> standard = MakeStandardPrizeTable();
    struct Case
    {
        std::vector<CPrizeEntry> board;
        int32_t offer;
    };
    // The offer is mean x (1 - n/26) for n values in play. Five values with a mean of 590000 give
    // 590000 x 21/26 = 476538.46, which rounds down to 470000.
    const Case cases[] = {
        {standard, 0},                                              // 26 in play: nothing
        {Board({300000, 400000, 500000, 750000, 1000000}), 470000}, // 476538.46
        {Board({1000000}), 900000},                                 // 961538.46 is capped
        {Board({CENT, 1, 5}), 1},                                   // 1.77, not raised
        {Board({750000, 1000000}), 800000},                         // 807692.31
    };
    for (const Case& c : cases)
    {
        // Seeding twice with 7 gives the number expected next; a draw inside the offer would shift
        // the sequence and break the match.
        platform::srand(7);
        const int32_t next = platform::rand();
        platform::srand(7);
        EXPECT_EQ(ComputeHeadToHeadOffer(c.board).m_value, c.offer);
        EXPECT_EQ(platform::rand(), next) << "the head-to-head offer draws nothing";
    }
    // An empty board gives 0 here, while the banker's offer is raised to 1.
    EXPECT_EQ(ComputeHeadToHeadOffer({}).m_value, 0);
}
