// The hot seat played headless: six games in which the players take turns as contestant and as the
// Banker, whose offers come through the offer popup; best offers, totals, the cues of the sets.
#include "ModeGameTest.h"

#include "game/HotSeatLogic.h"
#include "screens/ResultsScreens.h"
#include "ui/UIElement.h"

#include <algorithm>

namespace
{

constexpr double MILLION = 1000000.0;

class HotSeatTest : public test::ModeGameTest
{
protected:
    CHotSeatLogic* Logic() { return dynamic_cast<CHotSeatLogic*>(World().GetGameLogic()); }

    // The Banker player offers game x 10000 + round x 1000 in every round.
    static double ScriptedOffer(int32_t game, int32_t round) { return game * 10000.0 + round * 1000.0; }

    // Own case 26, cases 1 to 24, the own case kept (the million) unless the deal round says otherwise.
    test::GameScript Script(int32_t dealRound)
    {
        test::GameScript script;
        script.ownCase = 26;
        script.openOrder = Range(1, 24);
        script.dealRound = dealRound;
        script.bankerOffer = [this](const CPrizeEntry&)
        {
            const double amount = ScriptedOffer(Logic()->GetGameNumber(), Logic()->GetRound());
            return CPrizeEntry(amount, Money(amount).c_str());
        };
        return script;
    }

    // Plays the six games; player 2 deals in the round given for his games (0: keeps his case).
    std::unique_ptr<test::HeadlessDriver> PlaySet(int32_t player2DealRound)
    {
        auto driver = Start(GAME_MODE_HOT_SEAT, Script(0));
        for (int32_t game = 1; game <= HOT_SEAT_GAMES; game++)
        {
            EXPECT_TRUE(driver->RunUntilState(62)) << "game " << game;
            if (game < HOT_SEAT_GAMES)
                driver->m_script.dealRound = (game + 1) % 2 == 0 ? player2DealRound : 0;
            CheckGame(*driver, game, player2DealRound);
            // The results screen waits for the host, then the driver begins the next game.
            while (Logic() && Logic()->GetState() == 62)
                driver->Step();
        }
        EXPECT_TRUE(driver->Run());
        return driver;
    }

    void CheckGame(test::HeadlessDriver& driver, int32_t game, int32_t player2DealRound)
    {
        CHotSeatLogic* logic = Logic();
        ASSERT_NE(logic, nullptr);
        EXPECT_EQ(logic->GetGameNumber(), game);
        const bool bPlayer1 = game % 2 != 0;
        const int32_t dealRound = bPlayer1 ? 0 : player2DealRound;
        const int32_t rounds = dealRound != 0 ? dealRound : 9;

        // Every offer of the game is the Banker player's; the best is the highest.
        ASSERT_GE(driver.m_result.offers.size(), size_t(rounds));
        for (int32_t round = 1; round <= rounds; round++)
            EXPECT_EQ(driver.m_result.offers[size_t(round - 1)].m_value, ScriptedOffer(game, round));
        EXPECT_EQ(logic->GetBestOfferOfGame(game), ScriptedOffer(game, rounds));
        EXPECT_EQ(logic->GetGameResult(game), dealRound != 0 ? ScriptedOffer(game, dealRound) : MILLION);
        for (int32_t later = game + 1; later <= HOT_SEAT_GAMES; later++)
        {
            EXPECT_EQ(logic->GetGameResult(later), -1.0);
            EXPECT_EQ(logic->GetBestOfferOfGame(later), 0.0);
        }

        CHotSeatResults* screen = FindLayer<CHotSeatResults>();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(test::LayerElementState(screen, "But_startnextround") != UI_STATE_HIDDEN, game < HOT_SEAT_GAMES);
        const std::string player1 = test::LayerFieldText(screen, ("textfield_player1_game" + std::to_string(game)).c_str());
        const std::string player2 = test::LayerFieldText(screen, ("textfield_player2_game" + std::to_string(game)).c_str());
        EXPECT_EQ(bPlayer1 ? player1 : player2, Money(logic->GetGameResult(game), true));
        EXPECT_EQ(bPlayer1 ? player2 : player1, Money(ScriptedOffer(game, rounds), true));
        EXPECT_EQ(test::LayerFieldText(screen, "textfield_player1_total"), Money(logic->GetPlayerTotal(1), true));
        EXPECT_EQ(test::LayerFieldText(screen, "textfield_player2_total"), Money(logic->GetPlayerTotal(2), true));
    }
};

TEST_F(HotSeatTest, SixGamesAlternateContestantAndBanker)
{
    auto driver = PlaySet(3);
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
    EXPECT_NE(FindLayer<CMainScreen>(), nullptr);

    // Popup 12 with the Banker player's banner on top, then the contestant's banner: player 2 is
    // the Banker in odd games (nine rounds each), player 1 in even games (three rounds each).
    const auto count = [&](int32_t state, int32_t top, int32_t depth)
    {
        return std::count_if(driver->m_popups.begin(), driver->m_popups.end(),
                             [&](const test::HeadlessDriver::PopupEvent& popup) {
                                 return popup.state == state && popup.top == top && popup.depth == depth &&
                                        popup.bShown;
                             });
    };
    EXPECT_EQ(count(18, POPUP_PLAYER2_BANKER, 2), 3 * 9);
    EXPECT_EQ(count(18, POPUP_PLAYER1_BANKER, 2), 3 * 3);
    EXPECT_EQ(count(19, POPUP_PLAYER1_TURN, 1), 3 * 9);
    EXPECT_EQ(count(19, POPUP_PLAYER2_TURN, 1), 3 * 3);
    // The contestant's banner once the game explanation is over.
    EXPECT_EQ(count(4, POPUP_PLAYER1_TURN, 1), 3);
    EXPECT_EQ(count(4, POPUP_PLAYER2_TURN, 1), 3);

    // The introduction movies come before the first game only; each game has its introduction cue.
    EXPECT_EQ(std::count_if(driver->m_movieLog.begin(), driver->m_movieLog.end(),
                            [](const test::HeadlessDriver::StateEvent& movie)
                            { return movie.name.find("LadiesPleaseIntro_A") != std::string::npos; }),
              1);
    std::vector<std::string> intros = driver->CuesIn(3);
    intros.erase(std::remove(intros.begin(), intros.end(), "cases"), intros.end());
    EXPECT_EQ(intros, std::vector<std::string>({"Hot_seat_intro", "hot_seat_set1_g2", "hot_seat_set2_g1",
                                                "hot_seat_set2_g2", "hot_seat_set3_g1", "hot_seat_set3_g2"}));
    // The sets end with their cues; player 1 leads after games 2 and 4 and wins.
    EXPECT_EQ(driver->CuesIn(62),
              std::vector<std::string>({"hot_seat_set1_over", "Hot_seat_lead_p1", "hot_seat_set2_over",
                                        "Hot_seat_lead_p1", "Hot_seat_win_p1"}));
}

TEST_F(HotSeatTest, TotalsCountEachPlayersOwnGames)
{
    auto driver = Start(GAME_MODE_HOT_SEAT, Script(0));
    ASSERT_TRUE(driver->RunUntilState(62));
    EXPECT_EQ(Logic()->GetPlayerTotal(1), MILLION);
    EXPECT_EQ(Logic()->GetPlayerTotal(2), 0.0);
    while (Logic()->GetState() == 62)
        driver->Step();
    driver->m_script.dealRound = 2;
    ASSERT_TRUE(driver->RunUntilState(62));
    EXPECT_EQ(Logic()->GetPlayerTotal(1), MILLION) << "game 2 is player 2's";
    EXPECT_EQ(Logic()->GetPlayerTotal(2), ScriptedOffer(2, 2));
    EXPECT_EQ(Logic()->GetPlayerTotal(0), 0.0);
    EXPECT_EQ(Logic()->GetPlayerTotal(3), 0.0);
}

TEST_F(HotSeatTest, ATieHasNoWinner)
{
    auto driver = PlaySet(0);
    const std::vector<std::string> cues = driver->CuesIn(62);
    EXPECT_EQ(std::count(cues.begin(), cues.end(), "Hot_seat_win_p1"), 0);
    EXPECT_EQ(std::count(cues.begin(), cues.end(), "Hot_seat_win_p2"), 0);
    EXPECT_EQ(std::count(cues.begin(), cues.end(), "Hot_seat_lead_p1"), 0);
    EXPECT_EQ(std::count(cues.begin(), cues.end(), "hot_seat_set2_over"), 1);
}

TEST_F(HotSeatTest, TheAfterDealVerdictsGoByTheGamesResult)
{
    struct Case
    {
        double offerBase; // the Banker player's offer: base + round x 1000
    };
    // A result of 25000 or less is never a good deal; above it, the later offers decide.
    for (const Case& c : {Case{10000.0}, Case{900000.0}})
    {
        test::GameScript script = Script(6);
        script.bankerOffer = [&](const CPrizeEntry&)
        {
            const double amount = c.offerBase + Logic()->GetRound() * 1000.0;
            return CPrizeEntry(amount, Money(amount).c_str());
        };
        script.firstFinalPick = 25;
        script.secondFinalPick = 22;
        auto driver = Start(GAME_MODE_HOT_SEAT, script);
        ASSERT_TRUE(driver->RunUntilState(62));
        const double result = Logic()->GetGameResult(1);
        ASSERT_EQ(result, c.offerBase + 6000.0);
        // The offers of the playing on are the computer Banker's.
        const std::vector<CPrizeEntry>& offers = driver->m_result.offers;
        ASSERT_EQ(offers.size(), 8u);
        const auto verdict = [&](double offer)
        { return offer < result && result > 25000.0 ? "after_deal_good_choice" : "after_deal_bad_choice"; };
        EXPECT_EQ(driver->CuesIn(41).back(), verdict(offers[6].m_value)) << c.offerBase;
        EXPECT_EQ(driver->CuesIn(48).back(), verdict(offers[7].m_value)) << c.offerBase;
        // The own case holds the million, above either result.
        EXPECT_EQ(driver->CuesIn(52).back(), "after_deal_bad_choice");
        if (c.offerBase > 25000.0)
        {
            EXPECT_EQ(driver->CuesIn(41).back(), "after_deal_good_choice");
        }
        World().EndGame(nullptr);
    }
}

TEST_F(HotSeatTest, TheWorldStartsTheHotSeat)
{
    World().StartGame(GAME_MODE_HOT_SEAT);
    CHotSeatLogic* logic = Logic();
    ASSERT_NE(logic, nullptr);
    EXPECT_TRUE(logic->HasPopupOffer());
    EXPECT_FALSE(logic->HasCustomPrizes());
    EXPECT_EQ(logic->GetState(), 0);
    World().EndGame(nullptr);
}

TEST_F(HotSeatTest, BestOfferKeepsTheHighest)
{
    CHotSeatLogic logic;
    logic.RecordBestOffer(1, 12000.0);
    logic.RecordBestOffer(1, 9000.0);
    EXPECT_EQ(logic.GetBestOfferOfGame(1), 12000.0);
    logic.RecordBestOffer(1, 15000.0);
    EXPECT_EQ(logic.GetBestOfferOfGame(1), 15000.0);
    // Games outside 1 to 6 are ignored.
    logic.RecordBestOffer(0, 5000.0);
    logic.RecordBestOffer(7, 5000.0);
    EXPECT_EQ(logic.GetBestOfferOfGame(0), 0.0);
    EXPECT_EQ(logic.GetBestOfferOfGame(7), 0.0);
}

TEST_F(HotSeatTest, HelpersAreTheContestants)
{
    CHotSeatLogic logic;
    const CHelperRecord player1[HELPERS_PER_PLAYER] = {{1, 0, 11}, {2, 0, 12}, {3, 0, 13}};
    const CHelperRecord player2[HELPERS_PER_PLAYER] = {{4, 0, 21}, {5, 0, 22}, {6, 0, 23}};
    logic.SetPlayerHelpers(1, player1);
    logic.SetPlayerHelpers(2, player2);
    for (int32_t game = 1; game <= HOT_SEAT_GAMES; game++)
    {
        logic.SetGameNumber(game);
        for (int32_t helper = 0; helper < HELPERS_PER_PLAYER; helper++)
            EXPECT_EQ(logic.GetHelperInfo(helper).m_portrait,
                      (game % 2 != 0 ? player1 : player2)[helper].m_portrait)
                << "game " << game;
    }
    EXPECT_EQ(logic.GetHelperInfo(3).m_portrait, 0);
}

} // namespace
