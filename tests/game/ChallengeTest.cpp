// The challenge played headless: five games on one logic object, each result kept per game, the
// results screen between the games and the challenge table at the end.
#include "ModeGameTest.h"

#include "game/ChallengeLogic.h"
#include "screens/Popups.h"
#include "screens/ResultsScreens.h"
#include "ui/UIElement.h"

#include <algorithm>

namespace
{

constexpr double MILLION = 1000000.0;

class ChallengeTest : public test::ModeGameTest
{
protected:
    CChallengeLogic* Logic(test::HeadlessDriver& driver)
    {
        return dynamic_cast<CChallengeLogic*>(driver.Logic());
    }

    // Own case 26, cases 1 to 24 opened, every offer refused, the own case kept: the million.
    static test::GameScript KeepTheMillion()
    {
        test::GameScript script;
        script.ownCase = 26;
        script.openOrder = Range(1, 24);
        return script;
    }
};

TEST_F(ChallengeTest, FiveGamesKeepingTheOwnCaseEachRecordTheMillion)
{
    // As the guest setup does before a game: the first game's set is a draw the next ones avoid.
    World().PickRandomModel();
    auto driver = Start(GAME_MODE_CHALLENGE, KeepTheMillion());
    std::vector<int32_t> modelSets;
    for (int32_t game = 1; game <= CHALLENGE_GAMES; game++)
    {
        CChallengeLogic* logic = Logic(*driver);
        ASSERT_NE(logic, nullptr);
        modelSets.push_back(logic->GetModelSet());
        ASSERT_TRUE(driver->RunUntilState(62)) << "game " << game;
        EXPECT_EQ(logic->GetGameNumber(), game);
        for (int32_t g = 1; g <= CHALLENGE_GAMES; g++)
            EXPECT_EQ(logic->GetGameResult(g), g <= game ? MILLION : GAME_RESULT_NONE) << game << " " << g;
        // The winnings are not the challenge's business.
        EXPECT_EQ(logic->GetWinnings().m_value, 0.0);

        // The next game is already reset: the standard table, every case closed.
        EXPECT_EQ(logic->CountValuesInPlay(), 26);
        EXPECT_EQ(logic->GetOfferCount(), 0);
        EXPECT_EQ(logic->GetRound(), 0);

        CChallengeResults* screen = FindLayer<CChallengeResults>();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->m_total, game * MILLION);
        EXPECT_EQ(test::LayerFieldText(screen, "textfield_total"), Money(game * MILLION, true));
        EXPECT_EQ(test::LayerFieldText(screen, ("textfield_game" + std::to_string(game)).c_str()), "$1,000,000.00");
        EXPECT_EQ(test::LayerElementState(screen, "BUT_NEXTGAME") != UI_STATE_HIDDEN, game < CHALLENGE_GAMES);
        EXPECT_NE(World().GetShellBackground(), nullptr);

        driver->Step(); // the driver presses the next-game button
        if (game < CHALLENGE_GAMES)
        {
            EXPECT_EQ(logic->GetGameNumber(), game + 1);
            EXPECT_EQ(logic->GetState(), 4) << "later games start at the choice of the own case";
            EXPECT_EQ(World().GetShellBackground(), nullptr);
            EXPECT_EQ(FindLayer<CChallengeResults>(), nullptr);
        }
    }
    ASSERT_TRUE(driver->Run());
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);

    // Each game its own model set, different from the one before.
    for (size_t i = 1; i < modelSets.size(); i++)
        EXPECT_NE(modelSets[i], modelSets[i - 1]);

    // Only the first game has the introduction, with the challenge's own cue instead of movies.
    EXPECT_EQ(std::count(driver->m_states.begin(), driver->m_states.end(), 3), 1);
    EXPECT_EQ(std::count(driver->m_states.begin(), driver->m_states.end(), 62), CHALLENGE_GAMES);
    EXPECT_EQ(driver->CuesIn(3), std::vector<std::string>({"cases", "challenge_intro"}));
    EXPECT_TRUE(driver->MoviesIn(3).empty());
    // No farewell message in the challenge.
    EXPECT_TRUE(std::none_of(driver->m_messages.begin(), driver->m_messages.end(),
                             [](const std::string& text)
                             { return text.find("leaving") != std::string::npos; }));

    // The total made the challenge table, with the initials asked for after the fifth game.
    const std::vector<CScoreEntry>& table = ScoreCard().GetTable(SCORE_TABLE_CHALLENGE);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].m_score, CHALLENGE_GAMES * MILLION);
    EXPECT_EQ(table[0].m_initials, "TST");
    const auto shown = [&](int32_t number)
    {
        return std::any_of(driver->m_popups.begin(), driver->m_popups.end(),
                           [&](const test::HeadlessDriver::PopupEvent& popup)
                           { return popup.top == number; });
    };
    EXPECT_TRUE(shown(POPUP_CHALLENGE_SCORES));
    EXPECT_TRUE(shown(POPUP_INITIALS));
}

TEST_F(ChallengeTest, ADealRecordsTheOfferAndThePlayingOnLeavesIt)
{
    test::GameScript script = KeepTheMillion();
    script.dealRound = 6;
    script.firstFinalPick = 25;
    script.secondFinalPick = 22;
    auto driver = Start(GAME_MODE_CHALLENGE, script);
    CChallengeLogic* logic = Logic(*driver);
    ASSERT_TRUE(driver->RunUntilState(62));

    const std::vector<CPrizeEntry>& offers = driver->m_result.offers;
    ASSERT_EQ(offers.size(), 8u) << "six rounds and two offers of the playing on";
    EXPECT_EQ(logic->GetGameResult(1), offers[5].m_value);
    EXPECT_NE(offers[5].m_value, offers[7].m_value);
    EXPECT_EQ(std::count(driver->m_states.begin(), driver->m_states.end(), 60), 0);

    // The verdicts go by the game's result: an offer below it was a good deal.
    const double result = logic->GetGameResult(1);
    EXPECT_EQ(driver->CuesIn(41).back(),
              offers[6].m_value < result ? "after_deal_good_choice" : "after_deal_bad_choice");
    EXPECT_EQ(driver->CuesIn(48).back(),
              offers[7].m_value < result ? "after_deal_good_choice" : "after_deal_bad_choice");
    // The own case holds the million, above the result.
    EXPECT_EQ(driver->CuesIn(52).back(), "after_deal_bad_choice");
    // The deal music follows the deal.
    EXPECT_NE(std::find(driver->CuesIn(28).begin(), driver->CuesIn(28).end(), "deal_music"),
              driver->CuesIn(28).end());
}

TEST_F(ChallengeTest, ATradeRecordsTheTradedCase)
{
    test::GameScript script = KeepTheMillion();
    script.trade = true;
    auto driver = Start(GAME_MODE_CHALLENGE, script);
    CChallengeLogic* logic = Logic(*driver);
    ASSERT_TRUE(driver->RunUntilState(62));
    // Case 25 holds $750,000 (rank 24).
    EXPECT_EQ(logic->GetGameResult(1), 750000.0);
    EXPECT_EQ(logic->GetGameResult(2), GAME_RESULT_NONE);
}

TEST_F(ChallengeTest, LeavingEarlyRecordsTheTotalWithoutInitials)
{
    auto driver = Start(GAME_MODE_CHALLENGE, KeepTheMillion());
    ASSERT_TRUE(driver->RunUntilState(62));
    driver->Step();
    ASSERT_TRUE(driver->RunUntilState(62));
    CChallengeResults* screen = FindLayer<CChallengeResults>();
    ASSERT_NE(screen, nullptr);
    screen->PressMainMenu();
    EXPECT_TRUE(screen->m_finishing);
    EXPECT_EQ(World().GetPopupDepth(), 0) << "no initials before the fifth game";
    ASSERT_TRUE(driver->Run());

    // Recorded without initials (the score card writes those as "AAA").
    const std::vector<CScoreEntry>& table = ScoreCard().GetTable(SCORE_TABLE_CHALLENGE);
    EXPECT_NE(std::find_if(table.begin(), table.end(),
                           [](const CScoreEntry& score)
                           { return score.m_score == 2 * MILLION && score.m_initials == "AAA"; }),
              table.end());
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
    EXPECT_NE(FindLayer<CMainScreen>(), nullptr);
}

TEST_F(ChallengeTest, TheWorldStartsTheChallenge)
{
    World().SetModelSet(3);
    World().StartGame(GAME_MODE_CHALLENGE);
    auto* logic = dynamic_cast<CChallengeLogic*>(World().GetGameLogic());
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->GetModelSet(), 3);
    EXPECT_EQ(logic->GetGameNumber(), 1);
    EXPECT_EQ(logic->GetState(), 0);
    EXPECT_FALSE(logic->HasPopupOffer());
    EXPECT_NE(logic->GetDealBoard(), nullptr);
    World().EndGame(nullptr);
}

TEST_F(ChallengeTest, ResultsOutsideTheFiveGamesAreUnfinished)
{
    CChallengeLogic logic;
    for (int32_t game : {-1, 0, 1, 5, 6})
        EXPECT_EQ(logic.GetGameResult(game), GAME_RESULT_NONE) << game;
    // Without its layers the logic does not move.
    logic.SetState(3);
    EXPECT_EQ(logic.GetState(), 0);
}

} // namespace
