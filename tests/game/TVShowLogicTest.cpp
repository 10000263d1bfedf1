/*
 * Tests a TV show game logic: case opening, banker offers, case trading, and the sounds and movies
 * that go with each state. The plain tests build a bare logic and fill it with ResetGame. The
 * ShowLogicTest ones run BeginGame inside a game world, with a fake sound manager that records
 * which cues were played and stopped. Most tests write round, state, streak or offers directly
 * instead of playing a game up to that point, then call one method and read the recorded sounds,
 * movie names or counters. Random choices are made repeatable by scripting the next draw, and the
 * global cheat switch must be back to false when a test ends.
 */
#include "game/TVShowLogic.h"
#include "GameTestSupport.h"
#include "app/InputEvent.h"
#include "core/DebugSwitches.h"
#include "core/MobFile.h"
#include "core/SourceDataSet.h"
#include "game/HotSeatLogic.h"
#include "media/MovieFileCache.h"
#include "media/MovieLayer.h"
#include "screens/BankerOffer.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "support/TempDir.h"
#include "ui/UIMovie.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{

// Opens the logic's fields to the tests.
class TestShowLogic : public CTVShowLogic
{
public:
    using CTVShowLogic::m_casesOpenedThisRound;
    using CTVShowLogic::m_commentGiven;
    using CTVShowLogic::m_helpers;
    using CTVShowLogic::m_lowValueIndex;
    using CTVShowLogic::m_offers;
    using CTVShowLogic::m_round;
    using CTVShowLogic::m_state;
    using CTVShowLogic::m_streak;
    using CTVShowLogic::m_values;
    using CTVShowLogic::m_winnings;

    // Appends straight to the offer list, skipping the banker's calculation, so neither the round
    // nor a random draw affects the amount. The label is a dummy; tests using this helper look at
    // amounts and order.
    void AddOffer(double value) { m_offers.emplace_back(value, "offer"); }
    // Only the listed values stay in play.
    void KeepInPlay(std::initializer_list<int32_t> indices)
    {
        // Clearing first makes the result independent of earlier openings. The indices are not
        // range checked, so m_values must already have been filled by ResetGame or BeginGame. Case
        // states are untouched: a test that needs closed cases and values in play to agree has to
        // set both.
        for (CPrizeEntry& entry : m_values)
            entry.m_inPlay = 0;
        for (int32_t index : indices)
            m_values[index].m_inPlay = 1;
    }
};

// The cue names the fake sound manager knows. Absence matters as much as presence: there is no
// "2k", "None" or "no_such_cue" here, and tests rely on those requests failing or falling back.
// Adding a name can therefore change which cue a test sees.
const std::vector<std::string> ALL_CUES = {"after_case_picked",
                                           "first_round_intro",
                                           "2_cases_left",
                                           "5_cases_left",
                                           "girl_7",
                                           "girl_comments_low",
                                           "girl_comments_1c",
                                           "girl_comments_50d",
                                           "girl_comments_prize",
                                           "case_amount_reaction_bad_1000k",
                                           "case_amount_reaction_good_01",
                                           "case_amount_reaction_good_5k",
                                           "case_amount_reaction_bad_750",
                                           "crowd_boo",
                                           "crowd_cheer",
                                           "crowd_ok",
                                           "reaction_bad",
                                           "streak_bad_all",
                                           "streak_good_four",
                                           "banker_intro_b",
                                           "bank_offer_0_first",
                                           "bank_offer_10k_first",
                                           "bank_offer_50k_first",
                                           "bank_offer_10k_better",
                                           "bank_offer_10k_good",
                                           "bank_offer_0_worse",
                                           "bank_offer_0_bad",
                                           "bank_offer_intro",
                                           "750d",
                                           "48k",
                                           "100d",
                                           "1k",
                                           "shell_ui_downclick",
                                           "wait_while_offer_flips",
                                           "deal_first_round",
                                           "deal_second_round",
                                           "talbo_deal",
                                           "talbo_no_deal",
                                           "third_round_intro",
                                           "after_deal_first_case",
                                           "after_deal_second_case",
                                           "open_the_case",
                                           "after_deal_offer",
                                           "after_deal_good_choice",
                                           "after_deal_bad_choice",
                                           "original_case",
                                           "final_two_high",
                                           "final_two_low_high",
                                           "final_two_low",
                                           "final_two_med_med",
                                           "final_two_switch",
                                           "original_case_million",
                                           "original_case_750k",
                                           "top_prize_million_one_twenty",
                                           "could_have_million",
                                           "if_choose_three",
                                           "sleeping",
                                           "whats_left_three",
                                           "whats_left_5000k",
                                           "round_over_bad",
                                           "six_digit_bank_offer",
                                           "six_digit_bank_offer_larger",
                                           "voice_a",
                                           "voice_b",
                                           "voice_c",
                                           "voice_c_custom",
                                           "music_a",
                                           "music_b",
                                           "effect_a"};

// Gives each test a fresh logic that has already run BeginGame, so its layers exist and its values
// are filled. A test that needs an earlier or different point of the game writes the fields
// itself.
class ShowLogicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The switch is a global, so it is forced off before the game starts as well as in
        // TearDown; a value left on elsewhere would make the openings predictable instead of
        // drawn.
        EnableCheats = false;
        m_logic = new TestShowLogic();
        m_logic->BeginGame();
    }
    void TearDown() override { EnableCheats = false; }

    test::GameWorldFixture m_fixture;
    // The second argument puts cues on sound layers: voice_a and voice_b share layer 3, music_a
    // and music_b share layer 1. voice_c is left out of the map, which is what the tests use as a
    // cue on a different layer.
    test::FakeSoundMan m_sound{ALL_CUES, {{"voice_a", 3}, {"voice_b", 3}, {"music_a", 1}, {"music_b", 1}}};
    TestShowLogic* m_logic = nullptr; // not in the world's stack: the test deletes it

public:
    // A destructor body runs before the members are destroyed, so the logic goes away while the
    // world and the sound manager still exist. Deleting it later would leave it without them.
    ~ShowLogicTest() override { delete m_logic; }
};

} // namespace

// A streak is one signed number: bad openings count down, good ones count up. An opening of the
// other kind does not step towards zero but restarts at 1 or -1, so -3 followed by a good one
// gives 1, not -2.
TEST(StreakTest, GoodAndBadOpeningsTurnTheStreakAround)
{
    TestShowLogic logic;
    for (int i = 0; i < 3; i++)
        logic.AddBadStreak();
    EXPECT_EQ(logic.GetStreak(), -3);
    logic.AddGoodStreak();
    EXPECT_EQ(logic.GetStreak(), 1);
    logic.AddGoodStreak();
    EXPECT_EQ(logic.GetStreak(), 2);
    logic.AddBadStreak();
    EXPECT_EQ(logic.GetStreak(), -1);
    logic.ResetStreak();
    EXPECT_EQ(logic.GetStreak(), 0);
}

// Opening a high value is bad and a low one good, measured in places from the value nearest to the
// reference. The rows pin the limit between two and three places. Without an offer the reference
// 5000 is index 14: case 18 shows index 17, three above, giving -1; case 17 shows index 16, two
// above, and leaves 0; case 12 shows index 11, three below, giving 1.
TEST(StreakTest, OpeningsAreJudgedAgainstTheLastOfferOr5000)
{
    // This is a plain TEST without the fixture's TearDown, so the switch has to be put back by
    // hand at the end. The checks inside the loop are EXPECTs, which do not return early, so that
    // line is still reached when a row fails.
    EnableCheats = true; // case c reveals index c - 1
    struct Case
    {
        double lastOffer; // 0: no offer yet
        int32_t caseNumber;
        int32_t streakAfter; // from a streak of 0
    };
    const Case cases[] = {{0, 18, -1}, {0, 26, -1},      {0, 12, 1},      {0, 1, 1},      {0, 13, 0},
                          {0, 17, 0},  {100000, 23, -1}, {100000, 17, 1}, {100000, 19, 0}};
    for (const Case& c : cases)
    {
        // A new logic per row keeps offers and streak from carrying over; the expected streak is
        // only right when counted from 0.
        TestShowLogic logic;
        logic.ResetGame();
        if (c.lastOffer > 0)
            logic.AddOffer(c.lastOffer);
        EXPECT_EQ(logic.OpenCase(c.caseNumber), c.caseNumber - 1);
        EXPECT_EQ(logic.GetStreak(), c.streakAfter) << "offer " << c.lastOffer << " case " << c.caseNumber;
    }
    EnableCheats = false;
}

// 62.5 lies exactly between 50 at index 5 and 75 at index 6, and the lower index wins. Amounts
// beyond either end give the end index, 25 or 0. Before ResetGame there are no values, and the
// answer is -1, which callers must not use as an index.
TEST(NearestValueTest, TiesGoToTheLowerIndex)
{
    TestShowLogic logic;
    EXPECT_EQ(logic.FindNearestValueIndex(5000), -1);
    logic.ResetGame();
    EXPECT_EQ(logic.FindNearestValueIndex(5000), 14);
    EXPECT_EQ(logic.FindNearestValueIndex(62.5), 5);
    EXPECT_EQ(logic.FindNearestValueIndex(4000000), 25);
    EXPECT_EQ(logic.FindNearestValueIndex(-3), 0);
}

TEST(CaseNumberTest, BadCaseNumbersAreRefused)
{
    TestShowLogic logic;
    logic.ResetGame();
    // Case numbers run from 1 to 26, so 0 and 27 are the nearest wrong ones on either side.
    // SetCaseState returns nothing to check; it is called to show that a bad number does no harm,
    // and the counts after the loop must be those of an untouched game.
    for (int32_t bad : {0, 27, -1})
    {
        EXPECT_EQ(logic.GetCaseState(bad), -1);
        EXPECT_FALSE(logic.ChooseOwnCase(bad));
        EXPECT_FALSE(logic.OpenCaseByNumber(bad));
        EXPECT_EQ(logic.OpenCase(bad), -1);
        logic.SetCaseState(bad, CASE_OPENED);
    }
    EXPECT_EQ(logic.CountValuesInPlay(), 26);
    EXPECT_EQ(logic.GetRound(), 0);

    // Choosing the own case is what moves the game from round 0 to round 1. The round-start
    // average is set at that moment, with all 26 values still in play.
    ASSERT_TRUE(logic.ChooseOwnCase(5));
    EXPECT_EQ(logic.GetRound(), 1);
    EXPECT_EQ(logic.GetCaseState(5), CASE_OWN);
    EXPECT_EQ(logic.GetRoundStartAverage(), 131477);
    EXPECT_FALSE(logic.ChooseOwnCase(6)) << "only in round 0";
    EXPECT_FALSE(logic.OpenCaseByNumber(5)) << "the own case";
    ASSERT_TRUE(logic.OpenCaseByNumber(9));
    EXPECT_FALSE(logic.OpenCaseByNumber(9)) << "already opened";
    EXPECT_EQ(logic.GetCasesOpenedThisRound(), 1);
    EXPECT_EQ(logic.GetLastOpenedCase(), 9);
    EXPECT_EQ(logic.CountValuesInPlay(), 25);
    // A new round resets the counter of cases opened in it. The values already gone stay gone.
    logic.NextRound();
    EXPECT_EQ(logic.GetRound(), 2);
    EXPECT_EQ(logic.GetCasesOpenedThisRound(), 0);
}

// With no values at all, the case still changes to opened, but the result is -1 and a message is
// logged. The getters must return an entry worth 0 here instead of reading from the empty list.
TEST(CaseNumberTest, EmptyValueVectorOpensWithoutAValue)
{
    TestShowLogic logic;
    logic.ResetGame();
    logic.m_values.clear();
    test::LogCapture log;
    EXPECT_EQ(logic.OpenCase(4), -1);
    EXPECT_EQ(logic.GetCaseState(4), CASE_OPENED);
    EXPECT_EQ(logic.GetPrizeEntry(0).m_value, 0.0);
    EXPECT_EQ(logic.GetBestOffer().m_value, 0.0);
    EXPECT_TRUE(log.Contains("no value is left in play for case 4"));
}

TEST(OfferRecordTest, BestOfferIsTheFirstOfTheHighest)
{
    TestShowLogic logic;
    logic.ResetGame();
    // Without any offer the best offer falls back to the first prize entry, so callers get a
    // usable entry, not a null. Its label "$.01" is how the test recognises the fallback.
    EXPECT_EQ(logic.GetBestOffer().m_label, "$.01");
    // Two offers of 32000 differ only in label, which shows that a later equal offer does not
    // replace the earlier one.
    logic.m_offers = {CPrizeEntry(10000, "a"), CPrizeEntry(32000, "first"), CPrizeEntry(32000, "second"),
                      CPrizeEntry(25000, "d")};
    EXPECT_EQ(logic.GetBestOffer().m_label, "first");
    // An index outside the list gives the first offer, whether it is too high or negative, so a
    // wrong index is not reported to the caller.
    EXPECT_EQ(logic.GetOffer(7).m_label, "a");
    EXPECT_EQ(logic.GetOffer(-1).m_label, "a");
    EXPECT_EQ(logic.GetOfferCount(), 4);

    logic.m_round = 1;
    // The amount depends on the round and on random draws, so both are fixed to make 12000
    // repeatable. The flag decides about recording: true adds the offer to the list and the count
    // goes from 4 to 5, false leaves it at 5.
    test::ScriptNextRand(0, 1);
    EXPECT_EQ(logic.MakeBankerOffer(true).m_value, 12000);
    EXPECT_EQ(logic.GetOfferCount(), 5);
    logic.MakeBankerOffer(false);
    EXPECT_EQ(logic.GetOfferCount(), 5);
}

TEST(TradeTest, SwapsTheOwnCaseWithTheLastClosedOne)
{
    TestShowLogic logic;
    logic.ResetGame();
    logic.TradeCase();
    EXPECT_EQ(logic.GetOwnCase(), -1) << "no own case yet: nothing to trade";
    logic.ChooseOwnCase(20);
    for (int32_t c = 1; c <= 26; c++)
    {
        // Opens 24 cases, leaving the own case 20 and one closed case, 7. With a single closed
        // case left there is no doubt which one the trade takes, and the old own case must return
        // as closed, not opened.
        if (c != 20 && c != 7)
            logic.SetCaseState(c, CASE_OPENED);
    }
    logic.TradeCase();
    EXPECT_EQ(logic.GetOwnCase(), 7);
    EXPECT_EQ(logic.GetCaseState(7), CASE_OWN);
    EXPECT_EQ(logic.GetCaseState(20), CASE_CLOSED);
}

TEST_F(ShowLogicTest, BeginGameCreatesTheLayersAndTakesTheWorldsModelSet)
{
    ASSERT_NE(m_logic->GetMovieLayer(), nullptr);
    ASSERT_NE(m_logic->GetCaseSelect(), nullptr);
    ASSERT_NE(m_logic->GetDealBoard(), nullptr);
    ASSERT_NE(m_logic->GetPreviousOffer(), nullptr);
    EXPECT_TRUE(m_logic->GetMovieLayer()->m_active);
    EXPECT_FALSE(m_logic->GetCaseSelect()->m_active);
    EXPECT_FALSE(m_logic->GetDealBoard()->m_active);
    EXPECT_EQ(m_fixture.World().GetLayers().size(), 4u);

    // Dirties the pick and the model set so that the second BeginGame has something to reset. It
    // must clear the pick to -1 and read the world's model set again, yet not add a second group
    // of layers to the world.
    m_logic->GetCaseSelect()->m_ownCasePick = 3;
    m_fixture.World().SetModelSet(3);
    m_logic->BeginGame();
    EXPECT_EQ(m_fixture.World().GetLayers().size(), 4u) << "existing layers are kept";
    EXPECT_EQ(m_logic->GetModelSet(), 3);
    EXPECT_EQ(m_logic->GetCaseSelect()->m_ownCasePick, -1);
    EXPECT_EQ(m_logic->GetState(), 0);

    // After the destroy request the logic no longer hands out its board. Opening a case normally
    // writes the revealed index to the board, so the call that follows checks that this step is
    // skipped when the board is gone.
    m_logic->RequestDestroy();
    EXPECT_EQ(m_logic->GetDealBoard(), nullptr);
    m_logic->OpenCase(3); // no board any more: nothing to write
}

// The board is told the value index, not the case number: with cheats on, case 11 holds index 10.
// The reaction cues tested further down read this same field.
TEST_F(ShowLogicTest, OpenCaseWritesTheBoardsCurrentValueIndex)
{
    EnableCheats = true;
    m_logic->OpenCase(11);
    EXPECT_EQ(m_logic->GetDealBoard()->m_revealedValueIndex, 10);
}

namespace
{

// One row of the state table. A null setUp means the state needs nothing beyond a fresh game;
// otherwise it runs after the state has been set and may change logic, board and case selection.
struct CueCase
{
    const char* what;
    int32_t state;
    std::function<void(TestShowLogic&, CDealBoard&, CCaseSelect&)> setUp;
    const char* cue; // "" for none
};

} // namespace

// Puts the logic into a state, asks for that state's cue and compares the voice that was played.
// Several states share a cue, such as 35 and 42, and some choose between cues by round, offers,
// revealed value or winnings, so those states have several rows.
TEST_F(ShowLogicTest, StateCueTable)
{
    auto round = [](int32_t r)
    { return [r](TestShowLogic& l, CDealBoard&, CCaseSelect&) { l.m_round = r; }; };
    // The streak defaults to 0 so that the plain rows get the reaction to the value. A streak cue,
    // where one exists, replaces that reaction: 4 plays streak_good_four, while 14 has none and
    // falls back to the reaction.
    auto revealed = [](int32_t index, int32_t streak = 0)
    {
        return [=](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
        {
            d.m_revealedValueIndex = index;
            l.m_streak = streak;
        };
    };
    // The last amount is the current offer and the one before it the comparison. For a first offer
    // the limits are exclusive: 10000 still plays the "0" cue and 10001 the "10k" one. The
    // two-offer rows use other limits, since 12000 in round 2 plays a "0" cue. Moving up a bracket
    // plays "better", moving down "worse".
    auto offers = [](int32_t r, std::vector<double> values)
    {
        return [=](TestShowLogic& l, CDealBoard&, CCaseSelect&)
        {
            l.m_round = r;
            for (double v : values)
                l.AddOffer(v);
        };
    };
    const CueCase cases[] = {
        {"own case picked", 6, nullptr, "after_case_picked"},
        {"first round", 7, round(1), "first_round_intro"},
        {"two left", 14,
         [](TestShowLogic& l, CDealBoard&, CCaseSelect&)
         {
             // Round 1 opens six cases, so four opened leave two, and the cue is named after the
             // remainder.
             l.m_round = 1;
             l.m_casesOpenedThisRound = 4;
         },
         "2_cases_left"},
        {"round 6 done", 14,
         [](TestShowLogic& l, CDealBoard&, CCaseSelect&)
         {
             // Round 6 opens one case, so nothing remains and no cue is expected.
             l.m_round = 6;
             l.m_casesOpenedThisRound = 1;
         },
         ""},
        {"model", 9, [](TestShowLogic&, CDealBoard&, CCaseSelect& c) { c.m_openPick = 7; }, "girl_7"},
        {"million revealed", 12, revealed(25), "case_amount_reaction_bad_1000k"},
        {"a cent revealed", 12, revealed(0), "case_amount_reaction_good_01"},
        {"5000 revealed", 12, revealed(14), "case_amount_reaction_good_5k"},
        {"750 after an offer of 500", 12,
         [](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
         {
             // The last offer replaces 5000 as the yardstick. 750 would be a good opening against
             // 5000 but is a bad one against 500. Unlike the streak, the spoken reaction has no
             // neutral band: one place above the offer is enough.
             l.AddOffer(500);
             d.m_revealedValueIndex = 12;
         },
         "case_amount_reaction_bad_750"},
        {"thirteen bad", 12, revealed(25, -13), "streak_bad_all"},
        {"fourteen good", 12, revealed(0, 14), "case_amount_reaction_good_01"},
        {"four good", 12, revealed(0, 4), "streak_good_four"},
        {"nothing revealed", 12, revealed(-1), ""},
        {"banker round 1", 17, round(1), "banker_intro_b"},
        {"offer 10000 first", 19, offers(1, {10000}), "bank_offer_0_first"},
        {"offer 10001 first", 19, offers(1, {10001}), "bank_offer_10k_first"},
        {"offer 50001 first", 19, offers(1, {50001}), "bank_offer_50k_first"},
        {"new bracket, better", 19, offers(2, {12000, 30000}), "bank_offer_10k_better"},
        {"new bracket, worse", 19, offers(2, {30000, 12000}), "bank_offer_0_worse"},
        {"bracket 0", 19, offers(2, {8000, 4000}), "bank_offer_0_bad"},
        {"offer intro", 20, nullptr, "bank_offer_intro"},
        {"offer 750", 21, offers(1, {750}), "750d"},
        {"offer 48000", 21, offers(1, {48000}), "48k"},
        {"offer 100", 40, offers(1, {100}), "100d"},
        {"offer 1000", 47, offers(1, {1000}), "1k"},
        {"offer without cue", 21, offers(1, {2000}), "shell_ui_downclick"},
        {"deal round 1", 24,
         [](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
         {
             // Answer 1 is a deal and 2 a refusal. Rounds 1 and 2 have deal cues of their own; the
             // row for round 5 shows the general one.
             l.m_round = 1;
             d.m_dealAnswer = 1;
         },
         "deal_first_round"},
        {"deal round 2", 24,
         [](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
         {
             l.m_round = 2;
             d.m_dealAnswer = 1;
         },
         "deal_second_round"},
        {"deal round 5", 24,
         [](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
         {
             l.m_round = 5;
             d.m_dealAnswer = 1;
         },
         "talbo_deal"},
        {"no deal", 24, [](TestShowLogic&, CDealBoard& d, CCaseSelect&) { d.m_dealAnswer = 2; },
         "talbo_no_deal"},
        {"round 3", 27, round(3), "third_round_intro"},
        {"round 10", 27, round(10), ""},
        {"first case", 29, nullptr, "after_deal_first_case"},
        {"second case", 31, nullptr, "after_deal_second_case"},
        {"open", 35, nullptr, "open_the_case"},
        {"open again", 42, nullptr, "open_the_case"},
        {"would-be offer", 39, nullptr, "after_deal_offer"},
        {"offer below the deal", 41,
         [](TestShowLogic& l, CDealBoard&, CCaseSelect&)
         {
             // After a deal, a would-be offer is compared with what the player took. 20000 against
             // winnings of 30000 makes the deal a good choice; the next row has 40000 and makes it
             // a bad one.
             l.AddOffer(20000);
             l.m_winnings = CPrizeEntry(30000, "");
         },
         "after_deal_good_choice"},
        {"offer above the deal", 48,
         [](TestShowLogic& l, CDealBoard&, CCaseSelect&)
         {
             l.AddOffer(40000);
             l.m_winnings = CPrizeEntry(30000, "");
         },
         "after_deal_bad_choice"},
        {"own case", 50, nullptr, "original_case"},
        {"own case small, deal big", 52,
         [](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
         {
             // Index 15 is 10000, well below the 50000 won, so dealing was right.
             d.m_revealedValueIndex = 15;
             l.m_winnings = CPrizeEntry(50000, "");
         },
         "after_deal_good_choice"},
        {"own case big", 52,
         [](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
         {
             d.m_revealedValueIndex = 25;
             l.m_winnings = CPrizeEntry(50000, "");
         },
         "after_deal_bad_choice"},
        {"deal too small", 52,
         [](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
         {
             // Same revealed value as two rows up, but winnings of 20000. That is still more than
             // the 10000 in the case, yet the cue is the bad one: beating the own case is not
             // enough when the deal itself was small.
             d.m_revealedValueIndex = 15;
             l.m_winnings = CPrizeEntry(20000, "");
         },
         "after_deal_bad_choice"},
        {"final low high", 53,
         [](TestShowLogic& l, CDealBoard&, CCaseSelect&) {
             // The last two values are sorted into low, medium and high. Indices 1 and 2 are both
             // low, 17 and 18 both medium, 21 and 25 both high. Low with high has a cue, but
             // medium with high does not, so the row with 17 and 25 expects silence.
             l.KeepInPlay({0, 25});
         },
         "final_two_low_high"},
        {"final high", 53,
         [](TestShowLogic& l, CDealBoard&, CCaseSelect&) {
             l.KeepInPlay({21, 25});
         },
         "final_two_high"},
        {"final low", 53,
         [](TestShowLogic& l, CDealBoard&, CCaseSelect&) {
             l.KeepInPlay({1, 2});
         },
         "final_two_low"},
        {"final medium", 53,
         [](TestShowLogic& l, CDealBoard&, CCaseSelect&) {
             l.KeepInPlay({17, 18});
         },
         "final_two_med_med"},
        {"final medium high", 53,
         [](TestShowLogic& l, CDealBoard&, CCaseSelect&) {
             l.KeepInPlay({17, 25});
         },
         ""},
        {"switch", 54, nullptr, "final_two_switch"},
        {"own case again", 58, nullptr, "original_case"},
        {"million", 60, revealed(25), "original_case_million"},
        {"750k", 60, revealed(24), "original_case_750k"},
        {"below the best offer", 60,
         [](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
         {
             // In state 60 the player's own case is opened and measured against the best offer
             // that was refused. Index 3 is worth far less than 20000, so refusing was bad; index
             // 22 is worth more, so it was good. The two highest values have cues of their own.
             l.AddOffer(20000);
             d.m_revealedValueIndex = 3;
         },
         "after_deal_bad_choice"},
        {"above the best offer", 60,
         [](TestShowLogic& l, CDealBoard& d, CCaseSelect&)
         {
             l.AddOffer(20000);
             d.m_revealedValueIndex = 22;
         },
         "after_deal_good_choice"},
        {"no cue", 8, nullptr, ""},
    };
    for (const CueCase& c : cases)
    {
        // The rows share one logic, so everything an earlier row may have changed on the board and
        // in the winnings is put back by hand here. Without that, a row's result would depend on
        // its place in the table.
        m_logic->ResetGame();
        m_logic->GetDealBoard()->m_revealedValueIndex = -1;
        m_logic->GetDealBoard()->m_dealAnswer = 0;
        m_logic->m_winnings = CPrizeEntry(0, "");
        m_logic->m_state = c.state;
        if (c.setUp)
            c.setUp(*m_logic, *m_logic->GetDealBoard(), *m_logic->GetCaseSelect());
        // A value other than 0, so that the check at the end of the loop proves the idle time was
        // reset. That has to happen even in states without a cue.
        m_logic->SetIdleTime(3.0);
        m_sound.m_played.clear();
        // Ends whatever the previous row left playing, so that each row starts in silence.
        m_sound.FinishAll();
        m_logic->PlayStateCue();
        std::string voice;
        for (const std::string& played : m_sound.m_played)
        {
            // A case reaction starts a crowd sound besides the voice, and the table only lists
            // voices. rfind with position 0 tests for a prefix; the last sound without it counts
            // as the voice.
            if (played.rfind("crowd_", 0) != 0)
                voice = played;
        }
        EXPECT_EQ(voice, c.cue) << c.what;
        EXPECT_EQ(m_logic->GetIdleTime(), 0.0) << c.what;
    }
}

// The crowd sound comes first in the record, before the voice. It follows the streak as well as
// the value: a cent is cheered at streak 0 but booed at -3.
TEST_F(ShowLogicTest, CaseReactionStartsTheCrowd)
{
    const struct
    {
        int32_t revealed;
        int32_t streak;
        const char* crowd;
    } cases[] = {{25, 0, "crowd_boo"}, {0, 0, "crowd_cheer"}, {14, 0, "crowd_ok"}, {0, -3, "crowd_boo"}};
    for (const auto& c : cases)
    {
        m_sound.m_played.clear();
        m_logic->GetDealBoard()->m_revealedValueIndex = c.revealed;
        m_logic->m_streak = c.streak;
        m_logic->PlayCaseReactionCue();
        ASSERT_FALSE(m_sound.m_played.empty());
        EXPECT_EQ(m_sound.m_played[0], c.crowd);
    }
}

// The return value tells the caller whether a cue was found, so that it can play the ordinary
// reaction instead. -13 is the longest bad streak tested with a cue; 2 is too short for one and 14
// has none.
TEST_F(ShowLogicTest, StreakCueIsLogged)
{
    test::LogCapture log;
    m_logic->m_streak = -13;
    EXPECT_TRUE(m_logic->PlayStreakCue());
    EXPECT_TRUE(log.Contains("cueName=streak_bad_all\n"));
    m_logic->m_streak = 2;
    EXPECT_FALSE(m_logic->PlayStreakCue());
    m_logic->m_streak = 14;
    EXPECT_FALSE(m_logic->PlayStreakCue());
}

TEST_F(ShowLogicTest, ModelCommentsByDrawAndRound)
{
    m_logic->m_lowValueIndex = 0;
    // A draw of 0 gives the general remark, 32767 the one about the lowest value still marked.
    // Only the latter uses up the round's comment: the general remark here does not stop
    // "girl_comments_1c" from following it.
    test::ScriptNextRand(0); // r below 0.5
    m_logic->PlayModelCommentCue();
    EXPECT_EQ(m_sound.LastPlayed(), "girl_comments_low");
    test::ScriptNextRand(32767);
    m_logic->PlayModelCommentCue();
    EXPECT_EQ(m_sound.LastPlayed(), "girl_comments_1c");
    test::ScriptNextRand(32767);
    m_logic->PlayModelCommentCue();
    EXPECT_EQ(m_sound.LastPlayed(), "girl_comments_low") << "one comment a round";
    // Lifts the limit by hand, as if a new round had begun. Index 5 then gives the cue for 50.
    m_logic->m_commentGiven = 0;
    m_logic->m_lowValueIndex = 5;
    test::ScriptNextRand(32767);
    m_logic->PlayModelCommentCue();
    EXPECT_EQ(m_sound.LastPlayed(), "girl_comments_50d");

    // With custom prizes the remarks about amounts of money no longer fit, so one prize cue is
    // used instead. The second call has no comment left and asks for a name the bank lacks, so the
    // record still holds one entry.
    m_logic->SetCustomPrizes(true);
    m_logic->m_commentGiven = 0;
    m_sound.m_played.clear();
    m_logic->PlayModelCommentCue();
    m_logic->PlayModelCommentCue();
    EXPECT_EQ(m_sound.m_played, std::vector<std::string>{"girl_comments_prize"})
        << "then \"None\", which no bank has";
}

// The voice channel remembers one handle. A new cue on the same layer leaves the old sound to the
// manager, whereas one on another layer makes the logic stop the old sound itself, or both would
// be heard.
TEST_F(ShowLogicTest, PlayCueChannelRules)
{
    EXPECT_TRUE(m_logic->PlayCue("voice_a"));
    const int32_t first = m_logic->GetVoiceHandle();
    EXPECT_TRUE(m_logic->PlayCue("voice_b"));
    EXPECT_TRUE(m_sound.IsSoundPlaying(first)) << "one sound layer: the manager cross-fades";
    EXPECT_TRUE(m_logic->PlayCue("voice_c"));
    EXPECT_EQ(m_sound.m_stopped, std::vector<std::string>{"voice_b"}) << "another layer: stopped";
    // An unknown cue returns false and leaves the handle at -1, which counts as done. Code that
    // waits for the voice to end therefore cannot hang on a missing sound.
    EXPECT_FALSE(m_logic->PlayCue("no_such_cue"));
    EXPECT_EQ(m_logic->GetVoiceHandle(), -1);
    EXPECT_TRUE(m_logic->IsVoiceCueDone());

    m_logic->PlayCue("voice_a");
    // An empty name is the request for silence: it stops the current voice, and it returns false
    // because nothing was started.
    EXPECT_FALSE(m_logic->PlayCue(""));
    EXPECT_EQ(m_sound.m_stopped.back(), "voice_a");
    EXPECT_EQ(m_logic->GetVoiceHandle(), -1);

    m_logic->PlayCue("voice_c");
    EXPECT_EQ(m_sound.LastPlayed(), "voice_c");
    // With custom prizes, a cue whose name plus "_custom" exists in the bank is replaced by that
    // variant. Cues without such a variant keep their plain name, as girl_comments_prize does in
    // the test of the model's comments.
    m_logic->SetCustomPrizes(true);
    m_logic->PlayCue("voice_c");
    EXPECT_EQ(m_sound.LastPlayed(), "voice_c_custom");
}

// Asking for the music already playing is ignored, so states can name their music repeatedly
// without restarting it.
TEST_F(ShowLogicTest, MusicIsNotRestartedAndEffectsStopOnSilence)
{
    test::LogCapture log;
    m_logic->SetCurrentMusic("music_a");
    m_logic->SetCurrentMusic("music_a");
    EXPECT_EQ(m_sound.m_played, std::vector<std::string>{"music_a"});
    EXPECT_TRUE(log.Contains("Setting Current Music to music_a!\n"));
    m_logic->SetCurrentMusic("music_b");
    EXPECT_TRUE(m_sound.m_stopped.empty()) << "same layer: cross-faded";
    m_logic->SetCurrentMusic("voice_c");
    EXPECT_EQ(m_sound.m_stopped, std::vector<std::string>{"music_b"});
    const int32_t handle = m_logic->GetMusicHandle();
    // Here music differs from voice: an unknown name keeps the old handle instead of dropping to
    // -1, so the current music goes on.
    m_logic->SetCurrentMusic("unknown");
    EXPECT_EQ(m_logic->GetMusicHandle(), handle);

    m_logic->PlayEffectCue("effect_a");
    EXPECT_FALSE(m_logic->IsEffectCueDone());
    m_logic->PlayEffectCue("");
    EXPECT_EQ(m_sound.m_stopped.back(), "effect_a");
    EXPECT_TRUE(m_logic->IsEffectCueDone());
    EXPECT_EQ(m_logic->GetEffectHandle(), -1);
}

// The effect compares the newest offer with the one before it. From 150000 to 200000 plays the
// "larger" cue, from 200000 down to 120000 the plain one. A single offer has nothing to be
// compared with and stays silent.
TEST_F(ShowLogicTest, SixDigitOfferEffect)
{
    m_logic->AddOffer(150000);
    m_logic->PlaySixDigitOfferEffect();
    EXPECT_TRUE(m_sound.m_played.empty()) << "needs two offers";
    m_logic->AddOffer(200000);
    m_logic->PlaySixDigitOfferEffect();
    EXPECT_EQ(m_sound.LastPlayed(), "six_digit_bank_offer_larger");
    m_logic->AddOffer(120000);
    m_logic->PlaySixDigitOfferEffect();
    EXPECT_EQ(m_sound.LastPlayed(), "six_digit_bank_offer");
}

TEST_F(ShowLogicTest, DecisionChatterRunsItsSteps)
{
    m_logic->ChooseOwnCase(1);
    // Opens six cases, and the list below keeps twenty values, so cases and values agree as they
    // would after round 1. Twenty values with the million among them is what the cue's "million"
    // and "one_twenty" stand for.
    for (int32_t c = 2; c <= 7; c++)
        m_logic->SetCaseState(c, CASE_OPENED);
    m_logic->KeepInPlay({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 25});
    m_logic->SetIdleTime(6.0);
    // The time step is 0, so only the idle time set above decides whether a line is due. A line
    // that plays resets the idle time and moves the step on.
    m_logic->TickDecisionChatter(0.0f);
    EXPECT_EQ(m_sound.LastPlayed(), "top_prize_million_one_twenty");
    EXPECT_EQ(m_logic->GetChatterStep(), 2);
    EXPECT_EQ(m_logic->GetIdleTime(), 0.0);
    // Ends the first line so that the voice is free again; the second tick then finds a finished
    // voice and enough idle time.
    m_sound.FinishAll();
    m_logic->m_round = 3;
    m_logic->SetIdleTime(6.0);
    m_logic->TickDecisionChatter(0.0f);
    EXPECT_EQ(m_sound.LastPlayed(), "if_choose_three") << "round 4 opens three cases";
}

// The long-silence line sets the idle time back to 6, not to 0 as the ordinary chatter does.
TEST_F(ShowLogicTest, SleepingAfterLongSilence)
{
    m_logic->SetChatterStep(3);
    m_logic->SetIdleTime(46.0);
    m_logic->TickDecisionChatter(0.0f);
    EXPECT_EQ(m_sound.LastPlayed(), "sleeping");
    EXPECT_DOUBLE_EQ(m_logic->GetIdleTime(), 6.0);
}

TEST_F(ShowLogicTest, WhatsLeftChatter)
{
    // Among the 21 values left, indices 19, 22 and 23 are the three from 100000 upwards, which is
    // the number the cue names. 50000 at index 17 is not counted.
    m_logic->KeepInPlay({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 22, 23});
    m_logic->SetIdleTime(4.0);
    m_logic->PlayWhatsLeftCue();
    EXPECT_TRUE(m_sound.m_played.empty()) << "not idle long enough";
    m_logic->SetIdleTime(6.0);
    test::ScriptNextRand(32767);
    m_logic->PlayWhatsLeftCue();
    EXPECT_EQ(m_sound.LastPlayed(), "whats_left_three");
    EXPECT_EQ(m_logic->GetChatterStep(), 1);
    // The first line moved the step to 1 and used up the idle time, so both are put back before
    // the other draw is tried. The draw chooses between the two cues: 32767 gives the count, 0 the
    // other.
    m_logic->SetChatterStep(0);
    m_logic->SetIdleTime(6.0);
    test::ScriptNextRand(0);
    m_logic->PlayWhatsLeftCue();
    EXPECT_EQ(m_sound.LastPlayed(), "whats_left_5000k");
}

// Goes through the show's movie sequences and checks names and drawing order, from the background
// at the front of the list to the host at its end. It also checks whether a set comes from the
// file cache and whether it is drawn in texture mode. Each sequence replaces the previous list, so
// the steps can run one after another.
TEST_F(ShowLogicTest, MovieSequences)
{
    CMovieLayer* movies = m_logic->GetMovieLayer();
    auto paths = [movies]
    {
        std::vector<std::string> out;
        for (CMovieBase* movie : movies->GetMovies())
            out.push_back(movie->GetName());
        return out;
    };
    // Whether the set plays from the movie file cache, and in texture mode.
    auto cached = [movies]
    {
        // Looks at the first movie only and takes it to speak for the whole set. An empty list, or
        // a movie that is not the fake one, gives false.
        auto* first =
            movies->GetMovies().empty() ? nullptr : dynamic_cast<test::FakeMovie*>(movies->GetMovies()[0]);
        return first && first->m_fromCache;
    };
    auto textured = [movies]
    {
        auto* first =
            movies->GetMovies().empty() ? nullptr : dynamic_cast<test::FakeMovie*>(movies->GetMovies()[0]);
        return first && first->m_textureMode;
    };
    const int32_t o = m_logic->GetHostOutfit();
    ASSERT_EQ(o, 1) << "no outfit folder: the first outfit";
    m_logic->SetModelSet(2);

    m_logic->PlayLadiesIntroMovies();
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"Data\\BINK\\GameMovies\\BACKGROUNDS\\LadiesPleaseIntro_A.bik",
                                        "Data\\BINK\\GameMovies\\talbo\\outfit1\\LadiesPleaseIntro_1.bik"}));
    EXPECT_FALSE(cached());
    EXPECT_TRUE(textured()) << "layered";
    // Layered movies have to stay in step, so they must all report the same timer; the last one
    // serves as the reference.
    for (CMovieBase* movie : movies->GetMovies())
        EXPECT_EQ(movie->GetTimer(), movies->GetMovies().back()->GetTimer()) << "one clock";

    m_logic->PlayExplanationMovies();
    EXPECT_EQ(paths(), std::vector<std::string>{"Data\\BINK\\gamemovies\\outfit01\\Ladies_Enter.bik"})
        << "set 2's file is missing";
    // The file is empty because only its existence decides here. Its path also differs in slashes
    // and letter case from the one the logic asks for, so the lookup must ignore both.
    m_fixture.Folder().WriteFile("data/bink/GameMovies/OUTFIT02/ladies_enter.bik", "");
    m_logic->PlayExplanationMovies();
    EXPECT_EQ(paths(), std::vector<std::string>{"Data\\BINK\\gamemovies\\outfit02\\Ladies_Enter.bik"});
    EXPECT_FALSE(textured()) << "one movie draws straight onto the back buffer";

    // Own case 2 (no movie); cases 3 to 24 opened; closed: 1, 25, 26.
    m_logic->ChooseOwnCase(2);
    for (int32_t c = 3; c <= 24; c++)
        m_logic->SetCaseState(c, CASE_OPENED);
    // Three closed cases plus background and host make five movies. The models are listed from the
    // highest case number down: case 26 gives model04, case 25 model27 and case 1 model28. The own
    // case 2 does not appear.
    m_logic->PlayBankerIntroMovies();
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"Data\\BINK\\GameMovies\\BACKGROUNDS\\BankerIntro_1stRound_B.bik",
                                        "data\\bink\\gamemovies\\outfit02\\model04\\bankerIntro.bik",
                                        "data\\bink\\gamemovies\\outfit02\\model27\\bankerIntro.bik",
                                        "data\\bink\\gamemovies\\outfit02\\model28\\bankerIntro.bik",
                                        "Data\\BINK\\GameMovies\\talbo\\outfit1\\BankerIntro_R1_2.bik"}));
    EXPECT_TRUE(cached());
    EXPECT_TRUE(textured());

    // The draw picks the host's variant: 32767 gives number 5 here, while the draw of 0 for the
    // decision gives number 1.
    test::ScriptNextRand(32767);
    m_logic->PlayBankerCallMovies();
    EXPECT_EQ(paths(), (std::vector<std::string>{"data/bink/gamemovies/backgrounds/BankerCall.bik",
                                                 "data/bink/gamemovies/talbo/outfit1/BankerCall_5.bik"}));
    EXPECT_TRUE(movies->m_keepFinished);

    test::ScriptNextRand(0);
    m_logic->PlayDecisionMovies();
    EXPECT_EQ(paths(), (std::vector<std::string>{"Data\\BINK\\GameMovies\\BACKGROUNDS\\zentaro.bik",
                                                 "data\\bink\\gamemovies\\outfit02\\model04\\vemp.bik",
                                                 "data\\bink\\gamemovies\\outfit02\\model27\\vemp.bik",
                                                 "data/bink/gamemovies/talbo/outfit1/vemp_1.bik"}))
        << "case 1's model 28 has no decision movie";

    EXPECT_TRUE(cached()) << "lists play from the cache";
    CMovieFileCache* cache = m_fixture.World().GetMovieFileCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(GetMovieFileCache(), cache) << "the world's cache is the one movies use";
    // Preloading must put the banker's movies into the same cache that playback uses; filling
    // another one would save nothing when they are played.
    m_logic->PreloadBankerMovies();
    EXPECT_TRUE(cache->Contains("Data\\BINK\\GameMovies\\Talbo\\Outfit1\\BankerIntro_R1_2.bik"));

    m_logic->PlayPostDealMovie();
    EXPECT_EQ(paths(), std::vector<std::string>{"Data\\BINK\\GameMovies\\backgrounds\\PostAcceptDeal.bik"});
    EXPECT_TRUE(cached());
}

TEST_F(ShowLogicTest, FirstRoundDecisionListHasEveryClosedCaseButTheOwn)
{
    m_logic->ChooseOwnCase(2);
    // Six cases are opened as in round 1, and 7 and 8 are left closed so that models without a
    // movie are among the remaining ones. The expected sum is the background, the sixteen models
    // and the host.
    for (int32_t c : {3, 4, 5, 6, 9, 10})
        m_logic->SetCaseState(c, CASE_OPENED);
    m_logic->PlayDecisionMovies();
    // 19 closed cases, less case 7 (model 1), case 8 (model 16) and case 1 (model 28).
    EXPECT_EQ(m_logic->GetMovieLayer()->GetMovies().size(), 1u + 16u + 1u);
}

TEST_F(ShowLogicTest, RoundOverReactionByRatioAndDraw)
{
    // Choosing the own case also records the round-start average of about 131477, against which
    // the reaction measures the present mean.
    ASSERT_TRUE(m_logic->ChooseOwnCase(26));
    m_logic->PlayRoundOverReaction();
    EXPECT_TRUE(m_logic->GetMovieLayer()->GetMovies().empty()) << "nothing in round 1";
    EXPECT_TRUE(m_sound.m_played.empty());

    // Round 3 after the big values went: the mean fell far below the round-start average.
    m_logic->m_round = 3;
    // The five lowest values add up to about 41, a mean of about 8, so the ratio to the start is
    // close to zero and the bad reaction is due. Case states stay as they were, which is why 25
    // models still appear below.
    m_logic->KeepInPlay({0, 1, 2, 3, 4});
    test::ScriptNextRand(0); // r = 0: no movies, the host speaks
    m_logic->PlayRoundOverReaction();
    EXPECT_EQ(m_sound.LastPlayed(), "round_over_bad");
    EXPECT_TRUE(m_logic->GetCaseSelect()->m_active);
    EXPECT_TRUE(m_logic->GetMovieLayer()->GetMovies().empty());

    test::ScriptNextRand(32767);
    m_logic->PlayRoundOverReaction();
    const auto& list = m_logic->GetMovieLayer()->GetMovies();
    ASSERT_EQ(list.size(), 27u) << "background, the 25 closed cases' models, the host";
    EXPECT_EQ(list.front()->GetName(), "data/bink/gamemovies/backgrounds/RoundOverA.bik");
    EXPECT_EQ(list[1]->GetName(), "data\\bink\\gamemovies\\outfit01\\model27\\bankerIntro2.bik");
    // The file name ends in a number that the test does not fix, so only the beginning is
    // compared.
    EXPECT_EQ(list.back()->GetName().rfind("data/bink/gamemovies/talbo/outfit1/RoundOver_Bad_", 0), 0u);
}

// A click ends the voice, the layered movies and the movies in the board's own boxes. State 23,
// the decision, is the exception: there the same click must leave everything running.
TEST_F(ShowLogicTest, ClickSkipsThePresentationExceptWhileDeciding)
{
    m_logic->PlayCue("voice_a");
    m_logic->PlayLadiesIntroMovies();
    // No mesh stands behind the boards here: a widget stands in for the high box.
    CUIMovie highBox;
    // The box lives on the stack while the board belongs to the fixture and outlives the test
    // body. The pointer is therefore cleared at the end, or the board would keep the address of a
    // destroyed widget.
    m_logic->GetDealBoard()->m_highBox = &highBox;
    highBox.SetMovie(new test::LoopingTestMovie());
    CInputEvent click;
    click.m_code = static_cast<int32_t>(0x80000001u);
    m_logic->m_state = 23;
    m_logic->HandleInput(click);
    EXPECT_TRUE(m_logic->GetMovieLayer()->IsPlaying());
    EXPECT_FALSE(m_logic->IsVoiceCueDone());

    m_logic->m_state = 3;
    m_logic->HandleInput(click);
    EXPECT_TRUE(click.IsConsumed());
    EXPECT_FALSE(m_logic->GetMovieLayer()->IsPlaying());
    EXPECT_TRUE(m_logic->IsVoiceCueDone());
    EXPECT_TRUE(m_logic->GetDealBoard()->IsMovieElementDone(&highBox));
    m_logic->GetDealBoard()->m_highBox = nullptr;
}

// Without a popup, Escape opens popup 10. With popup 12 on top it must not put another one over
// it, so the top id stays 12.
TEST_F(ShowLogicTest, EscapeAsksToLeaveUnlessAPopupIsOpen)
{
    CInputEvent escape;
    escape.m_code = 121;
    m_logic->HandleInput(escape);
    EXPECT_EQ(m_fixture.World().GetTopPopupId(), 10);
    m_fixture.World().ShowPopup(12, true);
    m_logic->HandleInput(escape);
    EXPECT_EQ(m_fixture.World().GetTopPopupId(), 12);
}

// Fills the amount in the banker's popup from the same calculation as MakeBankerOffer: round 1
// with the same scripted draws gives 12000 in both. It is only a suggestion, so the offer count
// stays 0.
TEST_F(ShowLogicTest, SuggestedOfferFeedsTheBankersPopupOnce)
{
    m_logic->m_round = 1;
    m_logic->UpdateSuggestedOffer(); // no popup: nothing
    m_fixture.World().ShowPopup(12, false);
    auto* popup = dynamic_cast<CBankerOffer*>(m_fixture.World().GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    test::ScriptNextRand(0, 1);
    m_logic->UpdateSuggestedOffer();
    EXPECT_EQ(popup->m_chosenAmount, 12000);
    EXPECT_EQ(popup->m_suggestedOffer.m_label, "$12,000");
    EXPECT_EQ(m_logic->GetOfferCount(), 0) << "not recorded";
    // No draw is scripted for this call; the amount must stay because the popup already holds one.
    // Setting it to -1 below marks it as unset again, so that a new suggestion is accepted.
    m_logic->UpdateSuggestedOffer();
    EXPECT_EQ(popup->m_chosenAmount, 12000);

    popup->m_chosenAmount = -1.0;
    m_logic->SetCustomPrizes(true);
    // The calculation still gives 12000, but custom prizes need an entry that exists. 10000 is
    // 2000 away and 25000 is 13000 away, so the lower one is offered.
    test::ScriptNextRand(0, 1);
    m_logic->UpdateSuggestedOffer();
    EXPECT_EQ(popup->m_suggestedOffer.m_label, "$10,000") << "the prize nearest to 12000";
}

// Syncing pauses the movies of inactive layers and leaves those of active ones running. The board
// is switched on, the movie layer off, and the case selection is off since BeginGame, so both
// outcomes are covered in one call.
TEST_F(ShowLogicTest, LayerMoviesFollowTheActiveFlags)
{
    m_logic->GetDealBoard()->m_active = true;
    CUIMovie caseBox;
    CUIMovie dealBox;
    m_logic->GetCaseSelect()->m_movieBox = &caseBox;
    m_logic->GetDealBoard()->m_mainBox = &dealBox;
    caseBox.SetMovie(new test::LoopingTestMovie());
    dealBox.SetMovie(new test::LoopingTestMovie());
    m_logic->PlayLadiesIntroMovies();
    m_logic->GetMovieLayer()->m_active = false;
    m_logic->SyncLayerMovies();
    for (CMovieBase* movie : m_logic->GetMovieLayer()->GetMovies())
        EXPECT_TRUE(movie->IsPaused());
    EXPECT_TRUE(caseBox.GetMovie()->IsPaused());
    EXPECT_FALSE(dealBox.GetMovie()->IsPaused());
    // Both boxes are local to this test, so the layers must let go of them before they are
    // destroyed.
    m_logic->GetCaseSelect()->m_movieBox = nullptr;
    m_logic->GetDealBoard()->m_mainBox = nullptr;
}

namespace
{

// The portrait files the asset data set was asked to read.
std::vector<std::string> g_portraitsRead;

// Stands in for the image loader. It notes the path and reports failure, so the file contents are
// never parsed and a few dummy bytes will do. The list is a global, which a plain function can
// reach without being handed any state.
bool RecordPortrait(CSourceAsset*, CFileReference& reference, uint32_t)
{
    g_portraitsRead.push_back(reference.GetPath());
    return false;
}

// The material a portrait would be read into; the recording loader never fills one.
class PortraitMaterial : public CSourceAsset
{
public:
    PortraitMaterial() : CSourceAsset(ASSET_TYPE_MATERIAL) {}
    bool Serialize(CIOStream&, bool) override { return false; }
};

} // namespace

TEST_F(ShowLogicTest, HelperPortraitsAreReadThroughTheDataSet)
{
    for (int32_t portrait : {3, 14, 27, 1, 2})
    {
        char name[64];
        snprintf(name, sizeof(name), "data/textures/helpers/head_%02d.tga", portrait);
        m_fixture.Folder().WriteFile(name, "TGA");
    }
    // The material type and the loader have to be registered before the preload, since the data
    // set creates the asset through the one and reads it through the other.
    g_portraitsRead.clear();
    RegisterAssetType(ASSET_TYPE_MATERIAL, []() -> CSourceAsset* { return new PortraitMaterial(); });
    RegisterTargaLoader(RecordPortrait);

    m_logic->m_helpers[0].m_portrait = 3;
    m_logic->m_helpers[1].m_portrait = 14;
    m_logic->m_helpers[2].m_portrait = 27;
    m_logic->PreloadHelperPortraits();
    EXPECT_EQ(g_portraitsRead, (std::vector<std::string>{"data/textures/helpers/head_03.tga",
                                                         "data/textures/helpers/head_14.tga",
                                                         "data/textures/helpers/head_27.tga"}));

    // The hot seat reads player 1's three, then player 2's.
    g_portraitsRead.clear();
    CHotSeatLogic hotSeat;
    // The third number of a helper is the portrait. Player 2 shares portrait 1 with player 1, and
    // six reads are still expected, so the shared one is requested again. In reading order, index
    // 4 is player 2's second helper, portrait 27.
    hotSeat.SetPlayerHelpers(1, {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}});
    hotSeat.SetPlayerHelpers(2, {{0, 0, 14}, {0, 0, 27}, {0, 0, 1}});
    hotSeat.PreloadHelperPortraits();
    EXPECT_EQ(g_portraitsRead.size(), 6u);
    // Guards the indexing below. An ASSERT would leave the test at once and skip the last two
    // lines, so the recording loader and the dummy material would stay registered for later tests.
    if (g_portraitsRead.size() == 6u)
    {
        EXPECT_EQ(g_portraitsRead[0], "data/textures/helpers/head_01.tga");
        EXPECT_EQ(g_portraitsRead[4], "data/textures/helpers/head_27.tga");
    }
    RegisterTargaLoader(nullptr);
    RegisterAssetType(ASSET_TYPE_MATERIAL, nullptr);
}
