// Head to head played headless: two players take turns on one board; a deal takes a player out, the
// game ends when the other can no longer win more, when both have dealt or with the last two cases.
#include "ModeGameTest.h"

#include "game/HeadToHeadLogic.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/Popups.h"
#include "screens/ResultsScreens.h"

#include <algorithm>

namespace
{

class HeadToHeadTest : public test::ModeGameTest
{
protected:
    CHeadToHeadLogic* Logic() { return dynamic_cast<CHeadToHeadLogic*>(World().GetGameLogic()); }

    // Plays the game to its end; the verdict is the one message shown.
    std::unique_ptr<test::HeadlessDriver> Play(const test::GameScript& script)
    {
        auto driver = Start(GAME_MODE_HEAD_TO_HEAD, script);
        EXPECT_TRUE(driver->RunUntilState(79));
        if (CHeadToHeadLogic* logic = Logic())
        {
            m_amounts[0] = logic->GetPlayerAmount(1);
            m_amounts[1] = logic->GetPlayerAmount(2);
        }
        EXPECT_TRUE(driver->Run());
        EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
        EXPECT_NE(FindLayer<CMainScreen>(), nullptr);
        EXPECT_EQ(driver->m_messages.size(), 1u);
        return driver;
    }

    // The cases opened by the turns, in order.
    static std::vector<int32_t> Opened(const test::HeadlessDriver& driver)
    {
        std::vector<int32_t> cases;
        for (const test::HeadlessDriver::OpenedCase& opened : driver.m_opened)
            cases.push_back(opened.caseNumber);
        return cases;
    }

    // Player 1 opens case 1 and takes the offer; player 2 opens 26, 25, ... and refuses.
    static test::GameScript PlayerOneDealsAtOnce()
    {
        test::GameScript script;
        script.headToHeadFirstTurn = 1;
        script.headToHeadOrder[0] = {1};
        script.headToHeadOrder[1] = Range(26, 2);
        script.headToHeadAccept = [](int32_t player, const CPrizeEntry&) { return player == 1; };
        return script;
    }

    CPrizeEntry m_amounts[2];
};

TEST_F(HeadToHeadTest, ThePlayerLeftEndsOnceHeCannotWinMore)
{
    auto driver = Play(PlayerOneDealsAtOnce());
    // $.01 gone, 25 values left: trunc(136736.64 x 1/26) = 5259, down to 5000.
    EXPECT_EQ(m_amounts[0].m_value, 5000.0);
    EXPECT_EQ(m_amounts[0].m_label, "$5,000");
    EXPECT_LT(m_amounts[1].m_value, 0.0);
    // Player 2 plays on alone until case 15 takes the $5,000: with $5,000 still the highest left
    // after case 16 he goes on; then nothing above $1,000 is left.
    std::vector<int32_t> expected = {1};
    for (int32_t caseNumber : Range(26, 15))
        expected.push_back(caseNumber);
    EXPECT_EQ(Opened(*driver), expected);
    EXPECT_EQ(driver->m_messages[0],
              "Player 1 won $5,000 and Player 2 can not win more than Player 1.\nPlayer 1 Wins!");
    // The verdict comes straight from state 69, without another offer shown.
    const std::vector<int32_t>& states = driver->m_states;
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], 69);
    EXPECT_EQ(states.back(), 79);
    // Every offer was recorded: one for each case opened.
    EXPECT_EQ(std::count(states.begin(), states.end(), 68), int32_t(expected.size()));
}

TEST_F(HeadToHeadTest, AfterADealTheOtherPlayersTurnsFollowEachOther)
{
    auto driver = Start(GAME_MODE_HEAD_TO_HEAD, PlayerOneDealsAtOnce());
    std::vector<int32_t> movers;
    int32_t lastTurn = 0;
    while (CHeadToHeadLogic* logic = Logic())
    {
        if (logic->GetState() == 66 && logic->GetTurn() != lastTurn)
        {
            lastTurn = logic->GetTurn();
            movers.push_back(logic->GetMover());
        }
        if (logic->GetState() == 79)
            break;
        driver->Step();
    }
    ASSERT_EQ(movers.size(), 13u);
    EXPECT_EQ(movers[0], 1);
    for (size_t i = 1; i < movers.size(); i++)
        EXPECT_EQ(movers[i], 2) << i;
    // The turn banner names the mover.
    EXPECT_TRUE(std::any_of(driver->m_popups.begin(), driver->m_popups.end(),
                            [](const test::HeadlessDriver::PopupEvent& popup) {
                                return popup.state == 66 && popup.top == POPUP_PLAYER2_TURN && popup.bShown;
                            }));
}

TEST_F(HeadToHeadTest, TheLastTwoCasesGoOneToEachPlayer)
{
    struct Case
    {
        int32_t firstTurn;
    };
    // Whoever picks, player 1's case is opened first; cases 13 ($750) and 14 ($1,000) are left.
    for (const Case& c : {Case{1}, Case{2}})
    {
        test::GameScript script;
        script.headToHeadFirstTurn = c.firstTurn;
        script.headToHeadOrder[0] = Range(1, 26);
        script.headToHeadOrder[1] = Range(26, 1);
        auto driver = Play(script);
        EXPECT_EQ(m_amounts[0].m_value, 750.0) << c.firstTurn;
        EXPECT_EQ(m_amounts[1].m_value, 1000.0) << c.firstTurn;
        EXPECT_EQ(driver->m_messages[0], "Player 1 won $750.\nPlayer 2 won $1,000.\nPlayer 2 Wins!");
        const std::vector<int32_t> opened = Opened(*driver);
        ASSERT_EQ(opened.size(), 26u);
        EXPECT_EQ(opened[24], 13);
        EXPECT_EQ(opened[25], 14);
        EXPECT_NE(std::find(driver->m_states.begin(), driver->m_states.end(), 74), driver->m_states.end());
    }
}

// Regression: a player who deals with three values left must not pick again for the last two.
TEST_F(HeadToHeadTest, ADealWithTwoValuesLeftLeavesTheLastPickToTheOther)
{
    test::GameScript script;
    script.headToHeadFirstTurn = 1;
    script.headToHeadOrder[0] = Range(1, 26);
    script.headToHeadOrder[1] = Range(26, 1);
    // Player 2's 12th case ($5,000) leaves $750 and $1,000: trunc(875 x 24/26) = 807, down to 800.
    script.headToHeadAccept = [this](int32_t player, const CPrizeEntry&)
    { return player == 2 && Logic()->CountValuesInPlay() == 2; };
    auto driver = Play(script);
    EXPECT_EQ(m_amounts[1].m_value, 800.0) << "the deal stays";
    EXPECT_EQ(m_amounts[0].m_value, 750.0) << "player 1 takes case 13";
    EXPECT_EQ(driver->m_messages[0], "Player 1 won $750.\nPlayer 2 won $800.\nPlayer 2 Wins!");
    EXPECT_NE(std::find(driver->m_states.begin(), driver->m_states.end(), 77), driver->m_states.end());
    EXPECT_EQ(std::find(driver->m_states.begin(), driver->m_states.end(), 74), driver->m_states.end());
}

// A $0 offer taken is a deal: the other player takes one of the last two cases.
TEST_F(HeadToHeadTest, ANothingDealCountsAsADeal)
{
    test::GameScript script;
    script.headToHeadFirstTurn = 1;
    script.headToHeadOrder[0] = Range(26, 3);
    script.headToHeadOrder[0].push_back(2);
    script.headToHeadOrder[1] = Range(26, 3);
    // $.01 and $1 left: trunc(0.505 x 24/26) = 0.
    script.headToHeadAccept = [](int32_t player, const CPrizeEntry& offer)
    { return player == 2 && offer.m_value == 0.0; };
    auto driver = Play(script);
    EXPECT_EQ(m_amounts[1].m_value, 0.0);
    EXPECT_EQ(m_amounts[1].m_label, "$0");
    EXPECT_EQ(m_amounts[0].m_value, 1.0);
    EXPECT_NE(std::find(driver->m_states.begin(), driver->m_states.end(), 77), driver->m_states.end());
    EXPECT_EQ(driver->m_messages[0], "Player 1 won $1.\nPlayer 2 won $0.\nPlayer 1 Wins!");
}

TEST_F(HeadToHeadTest, TheWorldStartsHeadToHeadWithANewModelSet)
{
    const int32_t previous = World().PickRandomModel();
    World().StartGame(GAME_MODE_HEAD_TO_HEAD);
    CHeadToHeadLogic* logic = Logic();
    ASSERT_NE(logic, nullptr);
    EXPECT_NE(logic->GetModelSet(), previous);
    EXPECT_EQ(logic->GetModelSet(), World().GetModelSet());
    EXPECT_EQ(logic->GetState(), HEAD_TO_HEAD_FIRST_STATE);
    EXPECT_NE(logic->GetDealBoard(), nullptr);
    EXPECT_EQ(logic->GetOfferCount(), 0);
    World().EndGame(nullptr);
}

// Sets the amounts by hand for the verdict and the end conditions.
class TestHeadToHead : public CHeadToHeadLogic
{
public:
    void SetAmounts(double a, double b)
    {
        m_player1Amount = a < 0.0 ? CPrizeEntry(-1.0, "null") : CPrizeEntry(a, "");
        m_player2Amount = b < 0.0 ? CPrizeEntry(-1.0, "null") : CPrizeEntry(b, "");
    }
    void SetTurn(int32_t turn) { m_round = turn; }
    void Open(int32_t caseNumber) { OpenCase(caseNumber); }
};

TEST_F(HeadToHeadTest, TheVerdict)
{
    struct Case
    {
        double a, b;
        const char* message;
    };
    const Case cases[] = {
        {5000, 5000, "Player 1 and Player 2 Tied!"},
        {-1, -1, "Player 1 and Player 2 Tied!"},
        {-1, 25000, "Player 2 won $25,000 and Player 1 can not win more than Player 2.\nPlayer 2 Wins!"},
        {300000, -1, "Player 1 won $300,000 and Player 2 can not win more than Player 1.\nPlayer 1 Wins!"},
        {100, 1000000, "Player 1 won $100.\nPlayer 2 won $1,000,000.\nPlayer 2 Wins!"},
        {0, -1, "Player 1 won $0 and Player 2 can not win more than Player 1.\nPlayer 1 Wins!"},
    };
    for (const Case& c : cases)
    {
        TestHeadToHead logic;
        logic.SetAmounts(c.a, c.b);
        logic.ShowWinner();
        auto* popup = dynamic_cast<CMessagePopup*>(World().GetCurrentPopup());
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->m_message, c.message);
        EXPECT_EQ(popup->m_title, "");
        World().CloseAllPopups();
    }
}

TEST_F(HeadToHeadTest, CannotWinMoreComparesWithTheOtherPlayer)
{
    TestHeadToHead logic;
    logic.ResetGame();
    for (int32_t caseNumber = 26; caseNumber >= 16; caseNumber--)
        logic.Open(caseNumber);
    // $5,000 is the highest left.
    logic.SetTurn(2);
    logic.SetAmounts(5000.0, -1.0);
    EXPECT_FALSE(logic.CannotWinMore()) << "equal still plays on";
    logic.SetAmounts(5000.01, -1.0);
    EXPECT_TRUE(logic.CannotWinMore());
    // Only the amount of the player not to move counts.
    logic.SetTurn(1);
    EXPECT_FALSE(logic.CannotWinMore());
    logic.SetAmounts(-1.0, -1.0);
    EXPECT_FALSE(logic.CannotWinMore());
    EXPECT_TRUE(logic.HoldsAmount(1) == false && logic.HoldsAmount(2) == false);
    logic.SetAmounts(0.0, -1.0);
    EXPECT_TRUE(logic.HoldsAmount(1));
}

TEST_F(HeadToHeadTest, TheFirstPlayerIsDrawn)
{
    struct Case
    {
        int32_t draw;
        int32_t turn;
    };
    // Player 1 only when r exceeds 0.5.
    for (const Case& c : {Case{32767, 1}, Case{16384, 1}, Case{16383, 2}, Case{0, 2}})
    {
        CHeadToHeadLogic logic;
        test::ScriptNextRand(c.draw);
        logic.ResetGame();
        EXPECT_EQ(logic.GetTurn(), c.turn) << c.draw;
        EXPECT_EQ(logic.GetPlayerAmount(1).m_value, -1.0);
        EXPECT_EQ(logic.GetPlayerAmount(2).m_label, "null");
        EXPECT_EQ(logic.CountValuesInPlay(), 26);
    }
}

TEST_F(HeadToHeadTest, FindOtherClosedCaseSkipsThePick)
{
    auto driver = Start(GAME_MODE_HEAD_TO_HEAD, test::GameScript());
    CHeadToHeadLogic* logic = Logic();
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->GetState(), HEAD_TO_HEAD_FIRST_STATE);
    logic->GetCaseSelect()->m_openPick = 1;
    EXPECT_EQ(logic->FindOtherClosedCase(), 2);
    logic->GetCaseSelect()->m_openPick = -1;
    EXPECT_EQ(logic->FindOtherClosedCase(), 1);
    for (int32_t caseNumber = 1; caseNumber <= 26; caseNumber++)
        logic->OpenCase(caseNumber);
    EXPECT_EQ(logic->FindOtherClosedCase(), -1);
    EXPECT_EQ(logic->CountValuesInPlay(), 0);
    EXPECT_EQ(logic->OpenCaseByNumber(3), false);
}

TEST_F(HeadToHeadTest, AClickSkipsTheHostAndTheMovies)
{
    test::GameScript script = PlayerOneDealsAtOnce();
    auto driver = Start(GAME_MODE_HEAD_TO_HEAD, script);
    driver->m_bFinishSounds = false;
    ASSERT_TRUE(driver->RunUntilState(64));
    driver->Step();
    CHeadToHeadLogic* logic = Logic();
    EXPECT_FALSE(logic->IsVoiceCueDone()) << "the introduction plays";
    const CInputEvent event = driver->SendInput(static_cast<int32_t>(0x80000001u));
    EXPECT_TRUE(logic->IsVoiceCueDone());
    EXPECT_FALSE(event.IsConsumed());
    driver->Step();
    EXPECT_EQ(logic->GetState(), 65) << "the host was cut short";
}

} // namespace
