// A click belongs to the screen it began on: a press on one board whose release comes after another
// board took the screen selects nothing there, while a whole click on a board still picks.
#include "BoardTestSupport.h"

#include "game/KWBWorld.h"
#include "screens/BankerOffer.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/Popups.h"
#include "ui/UIButton.h"
#include "ui/UIMovie.h"

#include <gtest/gtest.h>

namespace
{

using test::BoardScreen;

// The state in which the case board waits for a case to open.
constexpr int32_t STATE_OPEN_A_CASE = 8;

class ClickHandoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_screen = BoardScreen::Get();
        ASSERT_NE(m_screen, nullptr);
        ASSERT_NE(m_screen->NewGame(GAME_MODE_TV_SHOW), nullptr);
        m_logic = m_screen->Show();
        m_cases = m_screen->Cases();
        m_board = m_screen->Board();
        ASSERT_NE(m_logic, nullptr);
        ASSERT_NE(m_cases, nullptr);
        ASSERT_NE(m_board, nullptr);
        ASSERT_TRUE(m_logic->ChooseOwnCase(26));
        m_logic->SetRound(1);
        m_logic->Force(STATE_OPEN_A_CASE);
        m_cases->m_openPick = -1;
        // The case board's movie box idle, so that it takes clicks.
        if (m_cases->m_movieBox)
            m_cases->m_movieBox->SetMovie(nullptr);
        m_board->ClearMovieBox(m_board->m_mainBox);
        m_board->ClearMovieBox(m_board->m_dealButtonBox);
    }

    // The case button's point, where the click lands.
    bool CasePoint(int32_t& x, int32_t& y)
    {
        return test::ScreenPoint(m_cases->m_mainGroup->FindElement("BUT_Briefcase24"), x, y);
    }

    // The case board given the screen, and the case button's point on it.
    bool ShowCaseBoard(int32_t& x, int32_t& y)
    {
        m_board->m_active = false;
        m_cases->m_active = true;
        m_screen->Step(2);
        return CasePoint(x, y);
    }

    // A press and its release a few frames apart, as a player clicks.
    void WholeClick()
    {
        m_screen->Driver().Press();
        m_screen->Step(2);
        m_screen->Driver().Release();
        m_screen->Step(2);
    }

    BoardScreen* m_screen = nullptr;
    test::HeldShowLogic* m_logic = nullptr;
    CCaseSelect* m_cases = nullptr;
    CDealBoard* m_board = nullptr;
};

TEST_F(ClickHandoverTest, AWholeClickOnTheCaseBoardPicks)
{
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ShowCaseBoard(x, y));
    test::ScreenDriver& driver = m_screen->Driver();
    driver.MoveTo(x, y);
    m_screen->Step(2);
    WholeClick();
    EXPECT_EQ(m_cases->m_openPick, 24);
}

// The model stands behind her case: a click on either picks the case.
TEST_F(ClickHandoverTest, AClickOnTheModelPicksHerCase)
{
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ShowCaseBoard(x, y));
    ASSERT_TRUE(test::ScreenPoint(m_cases->m_mainGroup->FindElement("MOVIE_Girl24"), x, y));
    test::ScreenDriver& driver = m_screen->Driver();
    driver.MoveTo(x, y);
    m_screen->Step(2);
    WholeClick();
    EXPECT_EQ(m_cases->m_openPick, 24);
}

// A click whose events all reach the game between two frames (a scripted pointer sends them within
// microseconds) still picks, also as the first input of a screen that has just taken over.
struct OneFrameClick
{
    const char* name;
    bool moveInSameFrame;  // the pointer arrives with the click
    bool screenJustShown;  // the case board takes the screen in the frame the click arrives
};

class OneFrameClickTest : public ClickHandoverTest, public ::testing::WithParamInterface<OneFrameClick>
{
};

TEST_P(OneFrameClickTest, PicksTheCase)
{
    const OneFrameClick& c = GetParam();
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ShowCaseBoard(x, y));
    test::ScreenDriver& driver = m_screen->Driver();
    if (c.screenJustShown)
    {
        m_cases->m_active = false;
        m_board->m_active = true;
        m_screen->Step(2);
    }
    if (!c.moveInSameFrame)
    {
        driver.MoveTo(x, y);
        m_screen->Step(2);
    }
    else
    {
        driver.MoveTo(x / 2, y / 2);
        m_screen->Step(2);
        driver.MoveTo(x, y);
    }
    if (c.screenJustShown)
    {
        m_board->m_active = false;
        m_cases->m_active = true;
    }
    driver.Press();
    driver.Release();
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, 24);
}

INSTANTIATE_TEST_SUITE_P(Clicks, OneFrameClickTest,
                         ::testing::Values(OneFrameClick{"PointerResting", false, false},
                                           OneFrameClick{"PointerArriving", true, false},
                                           OneFrameClick{"FreshScreen", false, true},
                                           OneFrameClick{"FreshScreenPointerArriving", true, true}),
                         [](const ::testing::TestParamInfo<OneFrameClick>& info) { return info.param.name; });

// Two clicks in quick succession: the second, which the pointer counts as a double click, picks too.
TEST_F(ClickHandoverTest, TheSecondClickOfAQuickPairPicks)
{
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ShowCaseBoard(x, y));
    test::ScreenDriver& driver = m_screen->Driver();
    driver.MoveTo(2, 2);
    driver.Press(1);
    driver.Release(1);
    driver.MoveTo(x, y);
    driver.Press(2);
    driver.Release(2);
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, 24);
}

TEST_F(ClickHandoverTest, APressOnTheDealBoardReleasedOverTheCaseBoardPicksNothing)
{
    // The deal board has the screen; the press lands on it.
    m_cases->m_active = false;
    m_board->m_active = true;
    m_board->ShowDealPanel(true);
    m_screen->Step(2);
    int32_t x = 0, y = 0;
    m_cases->m_active = true;
    m_board->m_active = false;
    m_screen->Step(1);
    ASSERT_TRUE(CasePoint(x, y));
    m_cases->m_active = false;
    m_board->m_active = true;
    test::ScreenDriver& driver = m_screen->Driver();
    driver.MoveTo(x, y);
    m_screen->Step(2);
    driver.Press();
    m_screen->Step(2);

    // The board gives way to the case board before the button comes up.
    m_board->m_active = false;
    m_cases->m_active = true;
    m_screen->Step(2);
    driver.Release();
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, -1) << "the release of another screen's click opens no case";
    auto* button = dynamic_cast<C3DUIButton*>(m_cases->m_mainGroup->FindElement("BUT_Briefcase24"));
    ASSERT_NE(button, nullptr);
    EXPECT_NE(button->GetState(), UI_STATE_SELECTED);
    EXPECT_NE(button->GetState(), UI_STATE_SELECTED_OVER);

    // The next whole click picks as usual.
    WholeClick();
    EXPECT_EQ(m_cases->m_openPick, 24);
}

// A press on a popup's button whose popup gives way before the button comes up: the release, over a
// case of the board below, belongs to the popup and picks nothing.
TEST_F(ClickHandoverTest, APressOnAPopupThatClosedReleasedOverACasePicksNothing)
{
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ShowCaseBoard(x, y));
    CKWBWorld* world = GetKWBWorld();
    ASSERT_NE(world, nullptr);
    world->ShowPopup(POPUP_PLAYER1_TURN, false);
    m_screen->Step(3);
    auto* turn = dynamic_cast<CPlayerTurn*>(world->GetCurrentPopup());
    ASSERT_NE(turn, nullptr);
    int32_t okX = 0, okY = 0;
    ASSERT_TRUE(test::ScreenPoint(turn->m_mainGroup->FindElement("BUT_CLOSE"), okX, okY));
    test::ScreenDriver& driver = m_screen->Driver();
    driver.MoveTo(okX, okY);
    m_screen->Step(2);
    driver.Press();
    m_screen->Step(2);

    // The popup gives the screen back while the button is held; the pointer comes to rest on a case.
    world->PopupBack();
    m_screen->Step(2);
    ASSERT_EQ(world->GetCurrentPopup(), nullptr);
    driver.MoveTo(x, y);
    m_screen->Step(2);
    driver.Release();
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, -1) << "the popup's release opens no case";

    // The next whole click picks as usual.
    WholeClick();
    EXPECT_EQ(m_cases->m_openPick, 24);
}

// A popup that captures the input but is not asked yet (the Banker's offer before its figure is
// set) owns a press on its background, also over a board that still remembers a press of its own
// from before it was put away: the release after the popup closed picks nothing.
TEST_F(ClickHandoverTest, APressOnTheBackgroundOfAClosedPopupReleasedOverACasePicksNothing)
{
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ShowCaseBoard(x, y));
    test::ScreenDriver& driver = m_screen->Driver();
    driver.MoveTo(x, y);
    m_screen->Step(2);
    driver.Press();
    m_screen->Step(2);
    m_cases->m_active = false;
    m_board->m_active = true;
    m_screen->Step(1);
    driver.Release();
    m_screen->Step(2);

    CKWBWorld* world = GetKWBWorld();
    ASSERT_NE(world, nullptr);
    world->ShowPopup(POPUP_BANKER_OFFER, false);
    auto* offer = dynamic_cast<CBankerOffer*>(world->GetCurrentPopup());
    ASSERT_NE(offer, nullptr);
    ASSERT_EQ(offer->m_suggestedOffer.m_value, 0.0);
    m_board->m_active = false;
    m_cases->m_active = true;
    driver.Press();
    m_screen->Step(2);
    world->PopupBack();
    m_screen->Step(2);
    ASSERT_EQ(world->GetCurrentPopup(), nullptr);
    driver.Release();
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, -1) << "the popup's release opens no case";

    WholeClick();
    EXPECT_EQ(m_cases->m_openPick, 24);
}

// The board took a press whose release came while it was put away; back on screen under a popup, a
// later press on the popup's button is the popup's gesture even though the board still remembers
// its own press: the release over a case after the popup closed picks nothing.
TEST_F(ClickHandoverTest, ABoardPutAwayMidClickTakesNoReleaseOfALaterPopupsClick)
{
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ShowCaseBoard(x, y));
    test::ScreenDriver& driver = m_screen->Driver();
    driver.MoveTo(x, y);
    m_screen->Step(2);
    driver.Press();
    m_screen->Step(2);
    // The deal board takes the screen; the button comes up there.
    m_cases->m_active = false;
    m_board->m_active = true;
    m_screen->Step(1);
    driver.Release();
    m_screen->Step(2);

    // The case board comes back under the turn banner, whose OK takes the next press.
    CKWBWorld* world = GetKWBWorld();
    ASSERT_NE(world, nullptr);
    world->ShowPopup(POPUP_PLAYER1_TURN, false);
    auto* turn = dynamic_cast<CPlayerTurn*>(world->GetCurrentPopup());
    ASSERT_NE(turn, nullptr);
    int32_t okX = 0, okY = 0;
    ASSERT_TRUE(test::ScreenPoint(turn->m_mainGroup->FindElement("BUT_CLOSE"), okX, okY));
    driver.MoveTo(okX, okY);
    m_board->m_active = false;
    m_cases->m_active = true;
    driver.Press();
    m_screen->Step(2);
    world->PopupBack();
    m_screen->Step(2);
    driver.MoveTo(x, y);
    m_screen->Step(2);
    driver.Release();
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, -1) << "the popup's release opens no case";
}

// While the board shows a pick being revealed it refuses clicks: a whole click, a click that comes up
// once the board takes picks again, and one pressed before the reveal began and released during it.
// None opens a case or stays behind; the next whole click opens the case it was on.
TEST_F(ClickHandoverTest, ClicksRefusedDuringARevealLeaveTheNextClickItsOwnCase)
{
    constexpr int32_t STATE_REVEAL_CUE = 9;
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ShowCaseBoard(x, y));
    int32_t otherX = 0, otherY = 0;
    ASSERT_TRUE(test::ScreenPoint(m_cases->m_mainGroup->FindElement("BUT_Briefcase05"), otherX, otherY));
    test::ScreenDriver& driver = m_screen->Driver();
    const auto step = [&](int32_t frames) { m_screen->Step(frames); };

    driver.MoveTo(otherX, otherY);
    step(2);
    m_logic->Force(STATE_REVEAL_CUE);
    driver.Press();
    step(2);
    driver.Release();
    step(2);
    EXPECT_EQ(m_cases->m_openPick, -1) << "a click during the reveal";

    driver.Press();
    step(2);
    m_logic->Force(STATE_OPEN_A_CASE);
    step(1);
    driver.Release();
    step(2);
    EXPECT_EQ(m_cases->m_openPick, -1) << "a click pressed during the reveal";

    driver.Press();
    step(2);
    m_logic->Force(STATE_REVEAL_CUE);
    step(1);
    driver.Release();
    step(2);
    m_logic->Force(STATE_OPEN_A_CASE);
    step(2);
    EXPECT_EQ(m_cases->m_openPick, -1) << "a click released during the reveal";

    driver.MoveTo(x, y);
    step(2);
    driver.Press();
    step(2);
    driver.Release();
    step(2);
    EXPECT_EQ(m_cases->m_openPick, 24) << "the click after the reveal";
    auto* refused = dynamic_cast<C3DUIButton*>(m_cases->m_mainGroup->FindElement("BUT_Briefcase05"));
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(IsSelectedState(refused->GetState())) << "no refused click stays behind on its case";
}

} // namespace
