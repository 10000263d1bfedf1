// Whole television games played on screen by clicks on the boards' buttons, over the sample data.
// The game runs as in play (EnableCheats: case c holds value c - 1); presentation states are
// clicked through, the popups of the end are answered as the headless games answer them.
#include "BoardTestSupport.h"

#include "game/CaseOpening.h"
#include "game/KWBWorld.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "ui/UIButton.h"
#include "ui/UIContainer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace
{

using test::BoardScreen;

// What one test wants played. The own case is not part of the plan because Play always takes 26,
// so openOrder should leave 26 out. The two picks matter only once an offer has been accepted, and
// trade only when the final swap is proposed.
struct ClickPlan
{
    std::vector<int32_t> openOrder; // the cases opened, in order
    int32_t dealRound = 0;          // 0 refuses every offer
    int32_t firstPick = 0, secondPick = 0;
    bool trade = false;
};

// Stays at its defaults when the game vanishes or the frames run out, so tests assert bEnded
// before they trust the other fields.
struct GameEnd
{
    bool bEnded = false;
    double winnings = -1.0;
    bool bAskedInitials = false;
    std::vector<CPrizeEntry> offers;
    std::vector<int32_t> clicked; // the cases clicked, in order
};

class BoardGameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_screen = BoardScreen::Get();
        // A fatal failure in SetUp makes gtest skip the test body, so the other methods can use
        // m_screen unchecked.
        ASSERT_NE(m_screen, nullptr);
    }

    // Presses and releases on the element's screen point; false when it is not on screen.
    bool Click(C3DUIElement* element)
    {
        int32_t x = 0, y = 0;
        if (!element || !test::ScreenPoint(element, x, y))
            return false;
        test::ScreenDriver& driver = m_screen->Driver();
        // Move, press and release each get a frame of their own, so one click advances the game by
        // three steps.
        driver.MoveTo(x, y);
        m_screen->Step(1);
        driver.Press();
        m_screen->Step(1);
        driver.Release();
        m_screen->Step(1);
        return true;
    }
    bool ClickCase(CCaseSelect* cases, int32_t caseNumber)
    {
        char id[32];
        // Pads to two digits: case 7 becomes BUT_Briefcase07.
        std::snprintf(id, sizeof(id), "BUT_Briefcase%02i", caseNumber);
        return Click(cases->m_mainGroup->FindElement(id));
    }
    // A click where no button is: skips the presentation.
    void ClickAside()
    {
        test::ScreenDriver& driver = m_screen->Driver();
        driver.MoveTo(2, 2);
        driver.Press();
        m_screen->Step(1);
        driver.Release();
        m_screen->Step(1);
    }

    // Polls the game's state once per pass and answers it with at most one click. The pass limit
    // keeps a stuck game from hanging the test.
    GameEnd Play(const ClickPlan& plan)
    {
        GameEnd end;
        CKWBLogic* started = m_screen->NewGame(GAME_MODE_TV_SHOW, false);
        // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function returning GameEnd.
        EXPECT_NE(started, nullptr);
        size_t next = 0;
        for (int32_t frame = 0; frame < 20000; frame++)
        {
            CKWBWorld* world = GetKWBWorld();
            test::HeldShowLogic* logic = m_screen->Show();
            if (!logic)
                break;
            // The initials popup marks the end; the results are copied here while the logic still
            // exists.
            if (world->GetTopPopupId() == POPUP_INITIALS)
            {
                end.bAskedInitials = true;
                end.bEnded = true;
                end.winnings = logic->GetWinnings().m_value;
                end.offers = logic->GetRecordedOffers();
                break;
            }
            CCaseSelect* cases = logic->GetCaseSelect();
            CDealBoard* board = logic->GetDealBoard();
            const int32_t state = logic->GetState();
            // A pick of -1 means none has been taken yet. Once it is set, the pass falls through
            // to the clicks aside, so the case is not clicked and recorded twice.
            if (state == 4 && cases->m_active && cases->m_ownCasePick == -1)
            {
                if (ClickCase(cases, 26))
                    end.clicked.push_back(26);
            }
            else if (state == 8 && cases->m_active && cases->m_openPick == -1)
            {
                // The index moves on only when the game reports the case as no longer closed, so a
                // click that had no effect is tried again.
                while (next < plan.openOrder.size() &&
                       logic->GetCaseState(plan.openOrder[next]) != CASE_CLOSED)
                    next++;
                if (next < plan.openOrder.size() && ClickCase(cases, plan.openOrder[next]))
                    end.clicked.push_back(plan.openOrder[next]);
            }
            else if (state == 30 && cases->m_active && cases->m_firstPick == -1)
            {
                if (ClickCase(cases, plan.firstPick))
                    end.clicked.push_back(plan.firstPick);
            }
            else if (state == 32 && cases->m_active && cases->m_secondPick == -1)
            {
                if (ClickCase(cases, plan.secondPick))
                    end.clicked.push_back(plan.secondPick);
            }
            else if (state == 23 && board->m_active && board->m_dealAnswer == 0)
                Click(board->m_mainGroup->FindElement(logic->GetRound() == plan.dealRound ? "BUT_DEAL"
                                                                                          : "BUT_NODEAL"));
            else if (state == 57 && board->m_active && board->m_tradeAnswer == 0)
                Click(board->m_mainGroup->FindElement(plan.trade ? "BUT_TRADE" : "BUT_KEEP"));
            else if (frame % 4 == 0)
                ClickAside();
            m_screen->Step(1);
        }
        return end;
    }

    BoardScreen* m_screen = nullptr;
};

// Both ends are included; the result is empty when first exceeds last.
std::vector<int32_t> Range(int32_t first, int32_t last)
{
    std::vector<int32_t> cases;
    for (int32_t c = first; c <= last; c++)
        cases.push_back(c);
    return cases;
}

// Opening 1 to 24 leaves 25 and 26 closed. Case 26 holds value 25, counted from zero, which is the
// million.
TEST_F(BoardGameTest, KeepingCase26ToTheEndWinsTheMillion)
{
    ClickPlan plan;
    plan.openOrder = Range(1, 24);
    const GameEnd end = Play(plan);
    ASSERT_TRUE(end.bEnded);
    EXPECT_EQ(end.winnings, 1000000.0);
    EXPECT_TRUE(end.bAskedInitials);
    ASSERT_FALSE(end.clicked.empty());
    EXPECT_EQ(end.clicked.front(), 26);
}

// The same two cases remain, but the swap hands over case 25 with its 750000.
TEST_F(BoardGameTest, TradingCase26WinsTheLastOtherCase)
{
    ClickPlan plan;
    plan.openOrder = Range(1, 24);
    plan.trade = true;
    const GameEnd end = Play(plan);
    ASSERT_TRUE(end.bEnded);
    EXPECT_EQ(end.winnings, 750000.0);
}

TEST_F(BoardGameTest, ADealInRoundTwoThenTheTwoCasesAfterIt)
{
    ClickPlan plan;
    plan.openOrder = Range(1, 24);
    plan.dealRound = 2;
    plan.firstPick = 20;
    plan.secondPick = 22;
    const GameEnd end = Play(plan);
    ASSERT_TRUE(end.bEnded);
    ASSERT_GE(end.offers.size(), 2u);
    // Offers count from zero, so round two's offer is at index 1.
    EXPECT_EQ(end.winnings, end.offers[1].m_value);
    // Own case, the 6 + 5 cases of two rounds, then the two picks after the deal.
    ASSERT_EQ(end.clicked.size(), 14u);
    // Index 0 is case 26 and 1 to 11 are cases 1 to 11, so the picks follow at 12 and 13. Both 20
    // and 22 are still closed by then.
    EXPECT_EQ(end.clicked[12], 20);
    EXPECT_EQ(end.clicked[13], 22);
}

} // namespace
