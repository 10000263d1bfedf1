// Whole games of the television show played headless with cheats on (case c holds value c - 1): the
// state trace, the offers, the winnings, the opened cases, the cues, the movies, the popups and the
// high-score table.
#include "HeadlessDriver.h"
#include "ModeGameTest.h"

#include "core/DebugSwitches.h"
#include "game/CaseOpening.h"
#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "game/TVShowLogic.h"
#include "media/MovieLayer.h"
#include "platform/crt/Random.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/Popups.h"
#include "screens/ResultsScreens.h"
#include "support/TempDir.h"
#include "ui/UIMovie.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <gtest/gtest.h>

namespace
{

constexpr int32_t LEAVE_GAME = 121;
constexpr int32_t LEFT_BUTTON_RELEASE = static_cast<int32_t>(0x80000001u);
const char* const RICH_FAREWELL = "Congratulations!\nYou're leaving here with a lot of money!";
const char* const POOR_FAREWELL =
    "That wasn't the best deal, but you are leaving with more than you came with!";

// The farewell names what the player leaves with on a line of its own.
std::string Farewell(const char* farewell, const CPrizeEntry& winnings)
{
    return std::string(farewell) + "\nYour winnings: " + winnings.m_label;
}

std::vector<int32_t> Range(int32_t first, int32_t last)
{
    std::vector<int32_t> numbers;
    for (int32_t n = first; first <= last ? n <= last : n >= last; n += first <= last ? 1 : -1)
        numbers.push_back(n);
    return numbers;
}

// The states a game of mode 0 passes through, with state 10 (which a draw may add after 9) left out.
std::vector<int32_t> ExpectedTrace(int32_t dealRound, bool bPlayOn)
{
    std::vector<int32_t> trace = Range(0, 7);
    for (int32_t round = 1; round <= 9; round++)
    {
        for (int32_t i = 0; i < CASES_PER_ROUND[round]; i++)
            trace.insert(trace.end(), {8, 9, 11, 12, 13, 14});
        for (int32_t state : Range(15, 25))
            trace.push_back(state);
        if (round == dealRound)
        {
            trace.push_back(28);
            if (bPlayOn)
                for (int32_t state : Range(29, 48))
                    trace.push_back(state);
            trace.insert(trace.end(), {49, 50, 51, 52, 61, 62});
            return trace;
        }
        trace.push_back(26);
        if (round < 9)
            trace.push_back(27);
    }
    for (int32_t state : Range(53, 62))
        trace.push_back(state);
    return trace;
}

// The trace without its 10s; every 10 must sit between a 9 and an 11.
std::vector<int32_t> WithoutModelComments(const std::vector<int32_t>& trace)
{
    std::vector<int32_t> kept;
    for (size_t i = 0; i < trace.size(); i++)
    {
        if (trace[i] != 10)
        {
            kept.push_back(trace[i]);
            continue;
        }
        EXPECT_TRUE(i > 0 && trace[i - 1] == 9 && i + 1 < trace.size() && trace[i + 1] == 11) << "at " << i;
    }
    return kept;
}

// The lowest and highest offer the computer Banker can make in the round over the values in play,
// from the two ends of its random spread.
std::pair<double, double> OfferRange(const std::vector<int32_t>& inPlay, int32_t round)
{
    const std::vector<CPrizeEntry> table = MakeStandardPrizeTable();
    double sum = 0.0;
    for (int32_t index : inPlay)
        sum += table[index].m_value;
    const double mean = sum / double(inPlay.size());
    const double share = 0.8999999985098839 * std::sqrt((round - 1) * (1.0 / 9.0)) + 0.10000000149011612;
    double ends[2];
    for (int32_t i = 0; i < 2; i++)
    {
        const double spread = 1.0 + i * (9 - round) * double(1.0f / 30.0f);
        const int32_t offer = int32_t(spread * share * mean);
        ends[i] = offer <= 1 ? 1 : RoundOfferDown(offer, false);
    }
    return {std::min(ends[0], ends[1]), std::max(ends[0], ends[1])};
}

// With cheats, the values in play after the first `opened` cases of the order (case c holds c - 1).
std::vector<int32_t> InPlayAfter(const std::vector<int32_t>& openOrder, size_t opened)
{
    std::vector<int32_t> inPlay;
    for (int32_t index = 0; index < 26; index++)
    {
        if (std::find(openOrder.begin(), openOrder.begin() + std::ptrdiff_t(opened), index + 1) ==
            openOrder.begin() + std::ptrdiff_t(opened))
            inPlay.push_back(index);
    }
    return inPlay;
}

size_t OpenedBy(int32_t round)
{
    size_t opened = 0;
    for (int32_t r = 1; r <= round; r++)
        opened += size_t(CASES_PER_ROUND[r]);
    return opened;
}

std::string MoneyText(double amount)
{
    char text[MONEY_TEXT_SIZE];
    return FormatMoney(text, sizeof(text), amount, false);
}

class TVShowGameTest : public test::ModeGameTest
{
protected:
    // Plays a whole game of the mode with the script; the game must end.
    std::unique_ptr<test::HeadlessDriver> Play(int32_t mode, const test::GameScript& script)
    {
        auto driver = std::make_unique<test::HeadlessDriver>(World(), script);
        EXPECT_TRUE(driver->StartGame(mode));
        if (CTVShowLogic* logic = driver->Logic())
            m_hostOutfit = logic->GetHostOutfit();
        EXPECT_TRUE(driver->Run());
        return driver;
    }

    // Every real offer lies in the Banker's range for the values in play in its round.
    void ExpectBankerOffers(const test::HeadlessDriver& driver, const std::vector<int32_t>& openOrder,
                            int32_t rounds)
    {
        ASSERT_GE(int32_t(driver.m_result.offers.size()), rounds);
        for (int32_t round = 1; round <= rounds; round++)
        {
            const CPrizeEntry& offer = driver.m_result.offers[size_t(round - 1)];
            const auto range = OfferRange(InPlayAfter(openOrder, OpenedBy(round)), round);
            EXPECT_GE(offer.m_value, range.first) << "round " << round;
            EXPECT_LE(offer.m_value, range.second) << "round " << round;
            EXPECT_EQ(offer.m_label, MoneyText(offer.m_value));
        }
    }

    int32_t m_hostOutfit = 1;
};

test::GameScript RefuseEveryOffer(bool bTrade)
{
    test::GameScript script;
    script.ownCase = 26;
    script.openOrder = Range(1, 24);
    script.trade = bTrade;
    return script;
}

} // namespace

TEST_F(TVShowGameTest, RefusingEveryOfferAndKeepingTheOwnCaseWinsTheMillion)
{
    const test::GameScript script = RefuseEveryOffer(false);
    auto driver = Play(GAME_MODE_TV_SHOW, script);

    EXPECT_EQ(WithoutModelComments(driver->m_states), ExpectedTrace(0, false));
    EXPECT_EQ(driver->m_result.offers.size(), 9u);
    ExpectBankerOffers(*driver, script.openOrder, 9);
    EXPECT_EQ(driver->m_result.winnings.m_value, 1000000.0);
    EXPECT_EQ(driver->m_result.winnings.m_label, "$1,000,000");
    EXPECT_EQ(driver->m_result.round, 10);

    // Cases 1 to 24 in order, each with its own value, then the player's case in state 58.
    ASSERT_EQ(driver->m_opened.size(), 25u);
    for (int32_t c = 1; c <= 24; c++)
    {
        EXPECT_EQ(driver->m_opened[size_t(c - 1)].caseNumber, c);
        EXPECT_EQ(driver->m_opened[size_t(c - 1)].valueIndex, c - 1);
        EXPECT_EQ(driver->m_opened[size_t(c - 1)].state, 8);
    }
    EXPECT_EQ(driver->m_opened.back().caseNumber, 26);
    EXPECT_EQ(driver->m_opened.back().valueIndex, 25);
    EXPECT_EQ(driver->m_opened.back().state, 58);

    // The host's cues.
    EXPECT_EQ(driver->CuesIn(6), std::vector<std::string>{"after_case_picked"});
    EXPECT_EQ(driver->CuesIn(7), std::vector<std::string>{"first_round_intro"});
    EXPECT_EQ(driver->CuesIn(27),
              (std::vector<std::string>{"second_round_intro", "third_round_intro", "fourth_round_intro",
                                        "fifth_round_intro", "sixth_round_intro", "seventh_round_intro",
                                        "eighth_round_intro", "ninth_round_intro"}));
    const std::vector<std::string> answers = driver->CuesIn(24);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "talbo_no_deal"), 9);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "crowd_cheer"), 9);
    EXPECT_EQ(driver->CuesIn(53), std::vector<std::string>{"final_two_high"});
    EXPECT_EQ(driver->CuesIn(54), std::vector<std::string>{"final_two_switch"});
    EXPECT_EQ(driver->CuesIn(58), std::vector<std::string>{"original_case"});
    EXPECT_EQ(driver->CuesIn(60), std::vector<std::string>{"original_case_million"});
    const std::vector<std::string> intro = driver->CuesIn(1);
    EXPECT_NE(std::find(intro.begin(), intro.end(), "Talbo_Intro"), intro.end());
    EXPECT_NE(std::find(intro.begin(), intro.end(), "crowd_loop"), intro.end());
    // The Banker is introduced in round 1 only; the telephone rings every round.
    const std::vector<std::string> call = driver->CuesIn(17);
    EXPECT_EQ(std::count(call.begin(), call.end(), "banker_intro_b"), 1);
    EXPECT_EQ(std::count(call.begin(), call.end(), "phone_rings"), 9);
    EXPECT_EQ(call.front(), "banker_intro_b");

    // The movies.
    const std::string outfit = std::to_string(m_hostOutfit);
    EXPECT_EQ(driver->MoviesIn(1),
              (std::vector<std::string>{"Data\\BINK\\GameMovies\\BACKGROUNDS\\LadiesPleaseIntro_A.bik",
                                        "Data\\BINK\\GameMovies\\talbo\\outfit" + outfit +
                                            "\\LadiesPleaseIntro_1.bik"}));
    EXPECT_EQ(driver->MoviesIn(2),
              std::vector<std::string>{"Data\\BINK\\gamemovies\\outfit01\\Ladies_Enter.bik"});
    EXPECT_EQ(driver->MoviesIn(3).size(), 2u);
    // The Banker's introduction in round 1 only: background, the 19 closed cases, the host.
    const std::vector<std::string> bankerIntro = driver->MoviesIn(16);
    ASSERT_EQ(bankerIntro.size(), 21u);
    EXPECT_EQ(bankerIntro.front(), "Data\\BINK\\GameMovies\\BACKGROUNDS\\BankerIntro_1stRound_B.bik");
    // From case 26 down; the own case 26 has no movie, case 25 is model 27's.
    EXPECT_EQ(bankerIntro[1], "data\\bink\\gamemovies\\outfit01\\model27\\bankerIntro.bik");
    EXPECT_EQ(driver->MoviesIn(18).size(), 18u); // two layered movies for each of 9 calls
    EXPECT_EQ(driver->MoviesIn(61),
              std::vector<std::string>{"Data\\BINK\\GameMovies\\backgrounds\\PostAcceptDeal.bik"});

    // The farewell, the high-score table with the initials, and the way back to the main menu.
    EXPECT_EQ(driver->m_messages, std::vector<std::string>{Farewell(RICH_FAREWELL, driver->m_result.winnings)});
    const std::vector<CScoreEntry>& table = ScoreCard().GetTable(SCORE_TABLE_TV_GAME);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].m_score, 1000000.0);
    EXPECT_EQ(table[0].m_initials, "TST");
    EXPECT_FALSE(ScoreCard().IsDirty());
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
    EXPECT_EQ(World().GetPopupDepth(), 0);
    ASSERT_NE(FindLayer<CMainScreen>(), nullptr);
    EXPECT_EQ(FindLayer<CMainScreen>()->GetIntroIndex(), -1);
    EXPECT_NE(World().GetShellBackground(), nullptr);
    EXPECT_EQ(FindLayer<CCaseSelect>(), nullptr);
}

TEST_F(TVShowGameTest, PopupsOfTheEndOfAMainGame)
{
    auto driver = Play(GAME_MODE_TV_SHOW, RefuseEveryOffer(false));

    // From the farewell on: the message, then the high-score table with the initials popup above it.
    std::vector<test::HeadlessDriver::PopupEvent> end;
    for (const auto& popup : driver->m_popups)
    {
        if (popup.state >= 61)
            end.push_back(popup);
    }
    ASSERT_EQ(end.size(), 5u);
    EXPECT_EQ(end[0].top, POPUP_MESSAGE);
    EXPECT_EQ(end[0].depth, 1);
    EXPECT_TRUE(end[0].bShown);
    EXPECT_EQ(end[1].depth, 0);
    EXPECT_FALSE(end[1].bShown);
    EXPECT_EQ(end[2].state, 62);
    EXPECT_EQ(end[2].top, POPUP_INITIALS);
    EXPECT_EQ(end[2].depth, 2);
    EXPECT_EQ(end[3].top, 18);
    EXPECT_EQ(end[3].depth, 1);
    EXPECT_EQ(end[4].depth, 0);
    // The computer Banker never opens a popup.
    for (const auto& popup : driver->m_popups)
        EXPECT_GE(popup.state, 61);
}

TEST_F(TVShowGameTest, TradingForTheLastCaseWinsItsValue)
{
    auto driver = Play(GAME_MODE_TV_SHOW, RefuseEveryOffer(true));

    EXPECT_EQ(WithoutModelComments(driver->m_states), ExpectedTrace(0, false));
    // Case 25 is the last closed one; it holds $750,000.
    EXPECT_EQ(driver->m_result.ownCase, 25);
    EXPECT_EQ(driver->m_result.winnings.m_value, 750000.0);
    EXPECT_EQ(driver->m_result.winnings.m_label, "$750,000");
    ASSERT_FALSE(driver->m_opened.empty());
    EXPECT_EQ(driver->m_opened.back().caseNumber, 25);
    EXPECT_EQ(driver->m_opened.back().valueIndex, 24);
    EXPECT_EQ(driver->CuesIn(60), std::vector<std::string>{"original_case_750k"});
    EXPECT_EQ(driver->m_messages, std::vector<std::string>{Farewell(RICH_FAREWELL, driver->m_result.winnings)});
    // The default table holds 900000 and 750000 ahead of it.
    const std::vector<CScoreEntry>& table = ScoreCard().GetTable(SCORE_TABLE_TV_GAME);
    ASSERT_GE(table.size(), 3u);
    EXPECT_EQ(table[2].m_score, 750000.0);
    EXPECT_EQ(table[2].m_initials, "TST");
}

struct DealCase
{
    const char* name;
    int32_t ownCase;
    std::vector<int32_t> openOrder;
    int32_t dealRound;
    int32_t firstPick, secondPick;
    bool bPlayOn;
    const char* dealCue;
    const char* farewell;
    const char* afterDealOfferCue; // states 41 and 48; null without playing on
    const char* afterDealCaseCue;  // state 52
};

void PrintTo(const DealCase& c, std::ostream* out)
{
    *out << c.name;
}

class TVShowDealTest : public TVShowGameTest, public ::testing::WithParamInterface<DealCase>
{
};

TEST_P(TVShowDealTest, AcceptedOfferEndsTheGame)
{
    const DealCase& c = GetParam();
    test::GameScript script;
    script.ownCase = c.ownCase;
    script.openOrder = c.openOrder;
    script.dealRound = c.dealRound;
    script.firstFinalPick = c.firstPick;
    script.secondFinalPick = c.secondPick;
    auto driver = Play(GAME_MODE_TV_SHOW, script);
    const auto& result = driver->m_result;

    EXPECT_EQ(WithoutModelComments(driver->m_states), ExpectedTrace(c.dealRound, c.bPlayOn));
    ExpectBankerOffers(*driver, c.openOrder, c.dealRound);
    EXPECT_EQ(result.round, c.dealRound);
    ASSERT_EQ(result.offers.size(), size_t(c.dealRound + (c.bPlayOn ? 2 : 0)));
    EXPECT_EQ(result.winnings.m_value, result.offers[size_t(c.dealRound - 1)].m_value);
    EXPECT_EQ(result.winnings.m_label, result.offers[size_t(c.dealRound - 1)].m_label);
    EXPECT_EQ(driver->CuesIn(24).back(), c.dealCue);
    EXPECT_EQ(driver->m_messages, std::vector<std::string>{Farewell(c.farewell, result.winnings)});

    const size_t opened = OpenedBy(c.dealRound);
    if (c.bPlayOn)
    {
        // The hypothetical offers: the Banker's range over what is left after each pick, in the
        // round of the deal.
        std::vector<int32_t> order = c.openOrder;
        order.resize(opened);
        order.push_back(c.firstPick);
        EXPECT_EQ(driver->CuesIn(41).back(), c.afterDealOfferCue);
        EXPECT_EQ(driver->CuesIn(48).back(), c.afterDealOfferCue);
        for (size_t k = 0; k < 2; k++)
        {
            const CPrizeEntry& offer = result.offers[size_t(c.dealRound) + k];
            const auto range = OfferRange(InPlayAfter(order, order.size()), c.dealRound);
            EXPECT_GE(offer.m_value, range.first);
            EXPECT_LE(offer.m_value, range.second);
            // The after-deal cue follows the rule: an offer at most the winnings was a good deal.
            const char* expected =
                offer.m_value <= result.winnings.m_value ? "after_deal_good_choice" : "after_deal_bad_choice";
            EXPECT_EQ(driver->CuesIn(k == 0 ? 41 : 48).back(), expected);
            order.push_back(c.secondPick);
        }
        EXPECT_EQ(driver->CuesIn(29), std::vector<std::string>{"after_deal_first_case"});
        EXPECT_EQ(driver->CuesIn(31), std::vector<std::string>{"after_deal_second_case"});
        ASSERT_EQ(driver->m_opened.size(), opened + 3);
        EXPECT_EQ(driver->m_opened[opened].caseNumber, c.firstPick);
        EXPECT_EQ(driver->m_opened[opened].state, 36);
        EXPECT_EQ(driver->m_opened[opened + 1].caseNumber, c.secondPick);
        EXPECT_EQ(driver->m_opened[opened + 1].state, 43);
    }
    else
        ASSERT_EQ(driver->m_opened.size(), opened + 1);

    // The own case is revealed in state 50 and judged in 52.
    EXPECT_EQ(driver->m_opened.back().caseNumber, c.ownCase);
    EXPECT_EQ(driver->m_opened.back().valueIndex, c.ownCase - 1);
    EXPECT_EQ(driver->m_opened.back().state, 50);
    EXPECT_EQ(driver->CuesIn(50), std::vector<std::string>{"original_case"});
    EXPECT_EQ(driver->CuesIn(52), std::vector<std::string>{c.afterDealCaseCue});
}

INSTANTIATE_TEST_SUITE_P(
    Deals, TVShowDealTest,
    ::testing::Values(
        // High values gone first: a small offer and the modest farewell.
        DealCase{"FirstRoundAfterTheHighCases", 26, Range(25, 1), 1, 0, 0, false, "deal_first_round",
                 POOR_FAREWELL, nullptr, "after_deal_bad_choice"},
        DealCase{"SecondRound", 26, Range(1, 24), 2, 0, 0, false, "deal_second_round", RICH_FAREWELL, nullptr,
                 "after_deal_bad_choice"},
        // Three values left: no playing on.
        DealCase{"EighthRoundWithThreeValuesLeft", 26, Range(1, 24), 8, 0, 0, false, "talbo_deal",
                 RICH_FAREWELL, nullptr, "after_deal_bad_choice"},
        // Playing on reveals the low cases: the Banker would have offered more.
        DealCase{"SixthRoundThenLowCases", 26, Range(1, 24), 6, 22, 23, true, "talbo_deal", RICH_FAREWELL,
                 "after_deal_bad_choice", "after_deal_bad_choice"},
        // Playing on reveals the million and the $750,000; the own case holds $.01.
        DealCase{"SixthRoundThenHighCases", 1, Range(2, 25), 6, 26, 25, true, "talbo_deal", RICH_FAREWELL,
                 "after_deal_good_choice", "after_deal_good_choice"}),
    [](const ::testing::TestParamInfo<DealCase>& info) { return std::string(info.param.name); });

TEST_F(TVShowGameTest, CustomisedGameTakesTheOffersFromThePlayerActingAsTheBanker)
{
    // The Banker offers one value above the suggestion, which is itself one of the prizes.
    test::GameScript script = RefuseEveryOffer(false);
    script.dealRound = 3;
    std::vector<CPrizeEntry> suggestions;
    script.bankerOffer = [&suggestions](const CPrizeEntry& suggestion)
    {
        suggestions.push_back(suggestion);
        return CPrizeEntry(suggestion.m_value + 1.0, "Banker " + suggestion.m_label);
    };
    auto driver = Play(GAME_MODE_CUSTOM_PRIZES, script);
    const auto& result = driver->m_result;

    EXPECT_EQ(WithoutModelComments(driver->m_states), ExpectedTrace(3, false));
    ASSERT_EQ(suggestions.size(), 3u);
    ASSERT_EQ(result.offers.size(), 3u);
    const std::vector<CPrizeEntry> table = MakeStandardPrizeTable();
    for (size_t i = 0; i < 3; i++)
    {
        const bool bIsPrize = std::any_of(table.begin(), table.end(),
                                          [&](const CPrizeEntry& prize) {
                                              return prize.m_value == suggestions[i].m_value &&
                                                     prize.m_label == suggestions[i].m_label;
                                          });
        EXPECT_TRUE(bIsPrize) << suggestions[i].m_label;
        EXPECT_EQ(result.offers[i].m_value, suggestions[i].m_value + 1.0);
        EXPECT_EQ(result.offers[i].m_label, "Banker " + suggestions[i].m_label);
    }
    EXPECT_EQ(result.winnings.m_label, result.offers[2].m_label);

    // Each round: the offer popup under player 2's banner, then player 1's turn banner.
    std::vector<std::pair<int32_t, int32_t>> bankerPopups;
    for (const auto& popup : driver->m_popups)
    {
        if (popup.state == 18 || popup.state == 19)
            bankerPopups.push_back({popup.top, popup.depth});
    }
    // The turn banner closes once its hide clip has played, after the logic has moved on.
    const std::vector<std::pair<int32_t, int32_t>> round = {
        {POPUP_PLAYER2_BANKER, 2}, {POPUP_BANKER_OFFER, 1}, {0, 0}, {POPUP_PLAYER1_TURN, 1}};
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t i = 0; i < 3; i++)
        expected.insert(expected.end(), round.begin(), round.end());
    EXPECT_EQ(bankerPopups, expected);

    // The customised game has no farewell popup and ends on its results screen at once.
    EXPECT_TRUE(driver->m_messages.empty());
    const std::vector<std::string> offerCues = driver->CuesIn(21);
    EXPECT_EQ(std::count(offerCues.begin(), offerCues.end(), "wait_while_offer_flips"), 3);
    auto* results = FindLayer<CTVShowResults>();
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->m_customPrizes);
    EXPECT_EQ(results->m_winnings.m_label, result.winnings.m_label);
    EXPECT_EQ(FindLayer<CMainScreen>(), nullptr);
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
    EXPECT_EQ(ScoreCard().GetTable(SCORE_TABLE_TV_GAME)[0].m_initials, "DEN");
}

TEST_F(TVShowGameTest, QuantityAndDurationGamesEndOnTheirResultsScreen)
{
    for (int32_t mode : {GAME_MODE_QUANTITY_PRIZE, GAME_MODE_DURATION_PRIZE})
    {
        auto driver = Play(mode, RefuseEveryOffer(false));
        EXPECT_EQ(WithoutModelComments(driver->m_states), ExpectedTrace(0, false)) << mode;
        EXPECT_EQ(driver->m_result.offers.size(), 9u);
        EXPECT_EQ(driver->m_result.winnings.m_value, 1000000.0);
        // Without the computer Banker's cue rules the final two say nothing.
        EXPECT_TRUE(driver->CuesIn(53).empty());
        auto* results = FindLayer<CTVShowResults>();
        ASSERT_NE(results, nullptr);
        EXPECT_TRUE(results->m_customPrizes);
        driver.reset();
        // Let the world delete the results screen before the next game.
        results->RequestDestroy();
        World().Tick(0.05f);
    }
}

TEST_F(TVShowGameTest, BankerPopupClosedWithoutAnOfferLeavesTheComputerOffer)
{
    // Mend: a round of the popup Banker that records no offer would otherwise show and pay nothing.
    test::GameScript script = RefuseEveryOffer(false);
    script.dealRound = 1;
    test::LogCapture log;
    auto driver = std::make_unique<test::HeadlessDriver>(World(), script);
    ASSERT_TRUE(driver->StartGame(GAME_MODE_CUSTOM_PRIZES));
    ASSERT_TRUE(driver->RunUntilState(18));
    driver->m_bAnswer = false;
    // The Banker closes both popups without offering.
    for (int32_t i = 0; i < 100 && World().GetPopupDepth() > 0; i++)
    {
        if (World().GetCurrentPopup())
            World().PopupBack();
        driver->Step();
    }
    driver->m_bAnswer = true;
    EXPECT_TRUE(driver->Run());

    EXPECT_TRUE(log.Contains("No offer was made in round 1; the Banker's own offer stands.\n"));
    ASSERT_EQ(driver->m_result.offers.size(), 1u);
    EXPECT_EQ(driver->m_result.winnings.m_label, driver->m_result.offers[0].m_label);
    EXPECT_GT(driver->m_result.winnings.m_value, 0.0);
}

TEST_F(TVShowGameTest, DealPaysTheOfferShownEvenWithExtraOffersRecorded)
{
    // Mend: a popup round may record more than one offer; the one shown (the newest) is paid.
    test::GameScript script = RefuseEveryOffer(false);
    script.dealRound = 2;
    auto driver = std::make_unique<test::HeadlessDriver>(World(), script);
    ASSERT_TRUE(driver->StartGame(GAME_MODE_CUSTOM_PRIZES));
    ASSERT_TRUE(driver->RunUntilState(19));
    driver->Logic()->GetRecordedOffers().insert(driver->Logic()->GetRecordedOffers().begin(),
                                                CPrizeEntry(123.0, "extra"));
    EXPECT_TRUE(driver->Run());

    ASSERT_EQ(driver->m_result.offers.size(), 3u);
    EXPECT_EQ(driver->m_result.winnings.m_label, driver->m_result.offers[2].m_label);
    EXPECT_EQ(driver->m_result.winnings.m_value, driver->m_result.offers[2].m_value);
}

TEST_F(TVShowGameTest, EscapeAsksWhetherToLeaveAndYesEndsTheGame)
{
    auto driver = std::make_unique<test::HeadlessDriver>(World(), RefuseEveryOffer(false));
    ASSERT_TRUE(driver->StartGame(GAME_MODE_TV_SHOW));
    ASSERT_TRUE(driver->RunUntilState(8));

    driver->SendInput(LEAVE_GAME);
    EXPECT_EQ(World().GetTopPopupId(), POPUP_ARE_YOU_SURE);
    EXPECT_EQ(World().GetPopupDepth(), 1);
    auto* question = dynamic_cast<CAreYouSure*>(World().GetCurrentPopup());
    ASSERT_NE(question, nullptr);

    // No: the game goes on.
    ASSERT_TRUE(test::PressPopupButton(question, "BUT_NO"));
    World().Tick(0.05f);
    EXPECT_EQ(World().GetPopupDepth(), 0);
    EXPECT_NE(driver->Logic(), nullptr);

    // Yes: straight back to the main menu, no score.
    driver->SendInput(LEAVE_GAME);
    question = dynamic_cast<CAreYouSure*>(World().GetCurrentPopup());
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(test::PressPopupButton(question, "BUT_YES"));
    World().Tick(0.05f);
    EXPECT_TRUE(driver->Run());
    EXPECT_FALSE(driver->m_result.bReachedEnd);
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
    EXPECT_NE(FindLayer<CMainScreen>(), nullptr);
    EXPECT_EQ(ScoreCard().GetTable(SCORE_TABLE_TV_GAME)[0].m_initials, "DEN");
}

TEST_F(TVShowGameTest, ClickSkipsTheExplanationMovies)
{
    auto driver = std::make_unique<test::HeadlessDriver>(World(), RefuseEveryOffer(false));
    ASSERT_TRUE(driver->StartGame(GAME_MODE_TV_SHOW));
    ASSERT_TRUE(driver->RunUntilState(2));
    // The logic enters state 3 before the movie layer has run a frame of the explanation.
    CTVShowLogic* logic = driver->Logic();
    logic->Tick(0.05f);
    ASSERT_EQ(logic->GetState(), 3);
    ASSERT_TRUE(logic->GetMovieLayer()->IsPlaying());

    const CInputEvent click = driver->SendInput(LEFT_BUTTON_RELEASE);
    EXPECT_TRUE(click.IsConsumed());
    EXPECT_FALSE(logic->GetMovieLayer()->IsPlaying());
    driver->Step();
    EXPECT_EQ(logic->GetState(), 4);
}

TEST_F(TVShowGameTest, ClickWhileThePlayerDecidesSkipsNothing)
{
    auto driver = std::make_unique<test::HeadlessDriver>(World(), RefuseEveryOffer(false));
    ASSERT_TRUE(driver->StartGame(GAME_MODE_TV_SHOW));
    ASSERT_TRUE(driver->RunUntilState(23));
    driver->m_bAnswer = false;
    driver->m_bFinishSounds = false;
    CTVShowLogic* logic = driver->Logic();
    logic->PlayCue("sleeping");
    PlayShowMovies(logic->GetMovieLayer(), "a.bik", nullptr, nullptr, false);
    // The game runs without the board's mesh: a widget stands in for the deal-button box.
    CUIMovie dealBox;
    logic->GetDealBoard()->m_dealButtonBox = &dealBox;
    dealBox.SetMovie(new test::LoopingTestMovie());

    const CInputEvent click = driver->SendInput(LEFT_BUTTON_RELEASE);
    EXPECT_FALSE(click.IsConsumed());
    EXPECT_FALSE(logic->IsVoiceCueDone());
    EXPECT_TRUE(logic->GetMovieLayer()->IsPlaying());
    EXPECT_FALSE(logic->GetDealBoard()->IsMovieElementDone(&dealBox));

    // The decision waits for the answer, whatever the time.
    for (int32_t i = 0; i < 200; i++)
        driver->Step();
    EXPECT_EQ(logic->GetState(), 23);
    logic->GetDealBoard()->m_dealAnswer = 2;
    driver->Step();
    EXPECT_EQ(logic->GetState(), 24);
    logic->GetDealBoard()->m_dealButtonBox = nullptr;
}

TEST_F(TVShowGameTest, LoopingMusicDoesNotHoldTheGameAfterARefusal)
{
    // Mend: the wait for the decision music to end would never end with a looping cue.
    auto driver = std::make_unique<test::HeadlessDriver>(World(), RefuseEveryOffer(false));
    driver->Sound().m_loopingCues = {"thinking"};
    ASSERT_TRUE(driver->StartGame(GAME_MODE_TV_SHOW));
    EXPECT_TRUE(driver->Run());
    EXPECT_EQ(WithoutModelComments(driver->m_states), ExpectedTrace(0, false));
}

struct KeepCase
{
    const char* name;
    int32_t ownCase;
    double winnings;
    int32_t place; // in the television game's table; -1 when it does not reach it
};

void PrintTo(const KeepCase& c, std::ostream* out)
{
    *out << c.name;
}

class TVShowKeepTest : public TVShowGameTest, public ::testing::WithParamInterface<KeepCase>
{
};

TEST_P(TVShowKeepTest, KeepingTheOwnCaseToTheEnd)
{
    const KeepCase& c = GetParam();
    test::GameScript script;
    script.ownCase = c.ownCase;
    for (int32_t caseNumber = 1; caseNumber <= 25; caseNumber++)
    {
        if (caseNumber != c.ownCase)
            script.openOrder.push_back(caseNumber);
    }
    auto driver = Play(GAME_MODE_TV_SHOW, script);
    const auto& result = driver->m_result;

    EXPECT_EQ(WithoutModelComments(driver->m_states), ExpectedTrace(0, false));
    EXPECT_EQ(result.winnings.m_value, c.winnings);
    // Exactly 50000 is not more than 50000.
    EXPECT_EQ(driver->m_messages, std::vector<std::string>{Farewell(POOR_FAREWELL, result.winnings)});
    // Neither the million nor $750,000 nor $500,000: judged against the best offer.
    double best = 0.0;
    for (const CPrizeEntry& offer : result.offers)
        best = std::max(best, offer.m_value);
    const char* expected =
        TruncToInt32(c.winnings) <= best ? "after_deal_bad_choice" : "after_deal_good_choice";
    EXPECT_EQ(driver->CuesIn(60), std::vector<std::string>{expected});

    // The high-score table always; the initials only for a place in it.
    std::vector<int32_t> tops;
    for (const auto& popup : driver->m_popups)
    {
        if (popup.state == 62)
            tops.push_back(popup.top);
    }
    if (c.place > 0)
    {
        EXPECT_EQ(tops, (std::vector<int32_t>{POPUP_INITIALS, 18, 0}));
        EXPECT_EQ(ScoreCard().GetTable(SCORE_TABLE_TV_GAME)[size_t(c.place - 1)].m_initials, "TST");
    }
    else
        EXPECT_EQ(tops, (std::vector<int32_t>{18, 0}));
    const std::vector<CScoreEntry>& table = ScoreCard().GetTable(SCORE_TABLE_TV_GAME);
    EXPECT_EQ(
        std::count_if(table.begin(), table.end(), [](const CScoreEntry& e) { return e.m_initials == "TST"; }),
        c.place > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Keeps, TVShowKeepTest,
                         ::testing::Values(KeepCase{"FiftyThousand", 18, 50000.0, 10},
                                           KeepCase{"OneCent", 1, double(0.01f), -1}),
                         [](const ::testing::TestParamInfo<KeepCase>& info)
                         { return std::string(info.param.name); });

TEST_F(TVShowGameTest, PicksThatCannotBeOpenedAreForgotten)
{
    test::GameScript script = RefuseEveryOffer(false);
    script.dealRound = 6;
    script.firstFinalPick = 22;
    script.secondFinalPick = 23;
    auto driver = std::make_unique<test::HeadlessDriver>(World(), script);
    ASSERT_TRUE(driver->StartGame(GAME_MODE_TV_SHOW));
    CTVShowLogic* logic = driver->Logic();
    CCaseSelect* cases = logic->GetCaseSelect();

    // An own case outside 1 to 26 sends the player back to the choice.
    ASSERT_TRUE(driver->RunUntilState(4));
    driver->m_bAnswer = false;
    cases->m_ownCasePick = 27;
    ASSERT_TRUE(driver->RunUntilState(5, 10));
    driver->Step();
    EXPECT_EQ(logic->GetState(), 4);
    EXPECT_EQ(cases->m_ownCasePick, -1);
    EXPECT_EQ(logic->GetRound(), 0);
    driver->m_bAnswer = true;

    // A click on the own case during a round opens nothing.
    ASSERT_TRUE(driver->RunUntilState(8));
    driver->m_bAnswer = false;
    cases->m_openPick = 26;
    driver->Step();
    EXPECT_EQ(logic->GetState(), 8);
    EXPECT_EQ(cases->m_openPick, -1);
    EXPECT_EQ(logic->GetCaseState(26), CASE_OWN);
    EXPECT_TRUE(driver->m_opened.empty());
    driver->m_bAnswer = true;

    // After the deal: an opened case, then the first pick again, are not taken as final picks.
    ASSERT_TRUE(driver->RunUntilState(30));
    driver->m_bAnswer = false;
    cases->m_firstPick = 1;
    driver->Step();
    EXPECT_EQ(logic->GetState(), 30);
    EXPECT_EQ(cases->m_firstPick, -1);
    driver->m_bAnswer = true;
    ASSERT_TRUE(driver->RunUntilState(32));
    driver->m_bAnswer = false;
    cases->m_secondPick = 22;
    driver->Step();
    EXPECT_EQ(logic->GetState(), 32);
    EXPECT_EQ(cases->m_secondPick, -1);
    driver->m_bAnswer = true;

    EXPECT_TRUE(driver->Run());
    EXPECT_EQ(WithoutModelComments(driver->m_states).size(),
              ExpectedTrace(6, true).size() + 2); // 4 and 5 again
    ASSERT_GE(driver->m_opened.size(), 3u);
    EXPECT_EQ(driver->m_opened[driver->m_opened.size() - 3].caseNumber, 22);
    EXPECT_EQ(driver->m_opened[driver->m_opened.size() - 2].caseNumber, 23);
}

namespace
{

// The game's fake movie, counted while it lives.
class CountedMovie : public test::FakeMovie
{
public:
    explicit CountedMovie(bool fromCache) : FakeMovie(fromCache) { ++s_live; }
    ~CountedMovie() override { --s_live; }
    static int32_t s_live;
};
int32_t CountedMovie::s_live = 0;

// Counts the movie layer's movies for the test's length.
class CountedMovies
{
public:
    CountedMovies()
    {
        CountedMovie::s_live = 0;
        CMovieLayer::SetMovieFactory([](bool fromCache) -> CMovieBase* { return new CountedMovie(fromCache); });
    }
    ~CountedMovies()
    {
        CMovieLayer::SetMovieFactory([](bool fromCache) -> CMovieBase* { return new test::FakeMovie(fromCache); });
    }
};

} // namespace

TEST_F(TVShowGameTest, OnlyTheSetOnScreenAndTheSetOpenedAheadAreOpen)
{
    CountedMovies counted;
    test::HeadlessDriver driver(World(), RefuseEveryOffer(false));
    ASSERT_TRUE(driver.StartGame(GAME_MODE_TV_SHOW));
    std::map<int32_t, int32_t> most; // the most movies open in each state, over every round
    for (int32_t tick = 0; tick < 20000 && World().GetGameLogic(); tick++)
    {
        driver.Step();
        if (CTVShowLogic* logic = driver.Logic())
            most[logic->GetState()] = std::max(most[logic->GetState()], CountedMovie::s_live);
    }
    ASSERT_EQ(World().GetGameLogic(), nullptr) << "the game ended";
    driver.Step(); // deletes the closed layers

    // The first round leaves 19 cases closed besides the player's: a set is at most the background,
    // a movie for each and the host's; the decision set opened ahead has no host yet.
    struct Row
    {
        int32_t state;
        const char* what;
        int32_t most;
    };
    const Row rows[] = {
        {8, "cases opened: no set on screen, none opened ahead", 0},
        {9, "the round's last case: the Banker's introduction opened ahead", 21},
        {15, "the round's end: its reaction on screen", 21},
        {16, "the Banker's introduction on screen", 21},
        {17, "the decision set opened ahead", 20},
        {18, "the Banker's call on screen, the decision set opened ahead", 2 + 20},
        {22, "the decision set on screen", 21},
        {23, "the player decides: the ended decision set is closed", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(most.count(row.state), 1u) << "state " << row.state << " was never reached";
        EXPECT_LE(most[row.state], row.most) << "state " << row.state;
    }
    EXPECT_GT(most[16], 2) << "the introduction plays";
    EXPECT_EQ(CountedMovie::s_live, 0) << "after the game";
}

TEST_F(TVShowGameTest, TheBankersCallIsHeldButASetEndingAfterItIsClosed)
{
    CountedMovies counted;
    test::HeadlessDriver driver(World(), RefuseEveryOffer(false));
    ASSERT_TRUE(driver.StartGame(GAME_MODE_TV_SHOW));
    ASSERT_TRUE(driver.RunUntilState(18));
    CMovieLayer* layer = driver.Logic()->GetMovieLayer();
    ASSERT_NE(layer, nullptr);
    for (int32_t tick = 0; tick < 5 && driver.Logic()->GetState() == 18; tick++)
        driver.Step();
    if (driver.Logic()->GetState() == 18)
    {
        EXPECT_FALSE(layer->IsPlaying());
        EXPECT_EQ(layer->GetMovies().size(), 2u) << "the call ended and stays on screen";
    }

    ASSERT_TRUE(driver.RunUntilState(22));
    EXPECT_FALSE(layer->m_keepFinished);
    // The fake movies end at their first update, in the tick that starts them.
    ASSERT_TRUE(driver.RunUntilState(23));
    EXPECT_TRUE(layer->GetMovies().empty()) << "the decision set ended and was closed";
    // The next round begins with no set open: its own will be opened ahead alone.
    ASSERT_TRUE(driver.RunUntilState(8));
    EXPECT_TRUE(layer->GetMovies().empty());
    EXPECT_EQ(CountedMovie::s_live, 0);
}
