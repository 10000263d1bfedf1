// A click belongs to the screen it began on: a press on one board whose release comes after another
// board took the screen selects nothing there, while a whole click on a board still picks.
#include "BoardTestSupport.h"

#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "screens/BankerOffer.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/MainScreen.h"
#include "screens/Popups.h"
#include "support/Pixels.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

    // The first player's turn banner asked for and the given frames drawn; its OK's point.
    bool ShowTurnBanner(int32_t frames, int32_t& okX, int32_t& okY)
    {
        GetKWBWorld()->ShowPopup(POPUP_PLAYER1_TURN, false);
        m_screen->Step(frames);
        auto* turn = dynamic_cast<CPlayerTurn*>(GetKWBWorld()->GetCurrentPopup());
        return turn && test::ScreenPoint(turn->m_mainGroup->FindElement("BUT_CLOSE"), okX, okY);
    }

    // The case board shown, then player 1's turn banner once, to find its OK, which lies over case
    // 23; the banner closed again and the pointer resting where the OK lies. under is case 23;
    // whileShown runs while the banner shows.
    bool PointAtTheBannersOk(int32_t& okX, int32_t& okY, C3DUIButton*& under,
                             const std::function<void()>& whileShown = {})
    {
        int32_t x = 0, y = 0;
        if (!ShowCaseBoard(x, y) || !ShowTurnBanner(1, okX, okY))
            return false;
        if (whileShown)
            whileShown();
        GetKWBWorld()->CloseAllPopups();
        m_screen->Step(2);
        under = dynamic_cast<C3DUIButton*>(m_cases->m_mainGroup->FindElement("BUT_Briefcase23"));
        EXPECT_NE(under, nullptr);
        if (!under)
            return false;
        EXPECT_TRUE(under->HitTest(okX, okY)) << "the OK lies over case 23";
        if (!under->HitTest(okX, okY))
            return false;
        m_screen->Driver().MoveTo(okX, okY);
        m_screen->Step(2);
        return true;
    }

    // The case board takes a press on a case, then the deal board takes the screen and the button
    // comes up there: the case board still remembers its press. The pointer stays on the case, whose
    // point is (x, y).
    bool LeaveACasePressHanging(int32_t& x, int32_t& y)
    {
        if (!ShowCaseBoard(x, y))
            return false;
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
        return true;
    }

    // Frames until a click on the board is no longer the second of a double click that ended a
    // popup or the banner.
    void WaitOutTheDoubleClick() { m_screen->Step(int32_t(UI_DOUBLE_CLICK_SECONDS / 0.04) + 1); }

    // A press and its release a few frames apart, as a player clicks.
    void WholeClick()
    {
        m_screen->Driver().Press();
        m_screen->Step(2);
        m_screen->Driver().Release();
        m_screen->Step(2);
    }

    // The case button under the point; 0 when none.
    int32_t CaseUnder(int32_t x, int32_t y)
    {
        for (int32_t k = 1; k <= 26; ++k)
        {
            char id[32];
            std::snprintf(id, sizeof(id), "BUT_Briefcase%02i", int(k));
            auto* button = dynamic_cast<C3DUIButton*>(m_cases->m_mainGroup->FindElement(id));
            if (button && button->HitTest(x, y))
                return k;
        }
        return 0;
    }

    // A point of the button over a case: the button's own point when a case lies under it, else the
    // first of its points on a grid; false when there is none.
    bool ButtonPointOverACase(C3DUIElement& button, int32_t buttonX, int32_t buttonY, int32_t& x, int32_t& y)
    {
        x = buttonX;
        y = buttonY;
        if (CaseUnder(x, y) != 0)
            return true;
        for (y = 2; y < 600; y += 4)
            for (x = 2; x < 800; x += 4)
                if (button.HitTest(x, y) && CaseUnder(x, y) != 0)
                    return true;
        return false;
    }

    // A popup shown over the case board with the pointer on a point of its answer button that lies
    // over a case, and that case.
    struct PopupOverACase
    {
        C3DUIActionLayer* popup = nullptr;
        int32_t x = 0, y = 0;
        int32_t under = 0;
    };
    void ShowPopupOverACase(void (*show)(CKWBWorld& world), const char* button, PopupOverACase& out)
    {
        int32_t x = 0, y = 0;
        ASSERT_TRUE(ShowCaseBoard(x, y));
        CKWBWorld* world = GetKWBWorld();
        ASSERT_NE(world, nullptr);
        show(*world);
        m_screen->Step(3);
        out.popup = dynamic_cast<C3DUIActionLayer*>(world->GetCurrentPopup());
        ASSERT_NE(out.popup, nullptr);
        ASSERT_NE(out.popup->GetUIManager(), nullptr);
        C3DUIElement* answer = out.popup->GetUIManager()->FindElementDeep(button);
        int32_t buttonX = 0, buttonY = 0;
        ASSERT_TRUE(test::ScreenPoint(answer, buttonX, buttonY));
        ASSERT_TRUE(ButtonPointOverACase(*answer, buttonX, buttonY, out.x, out.y)) << "the answer lies over a case";
        out.under = CaseUnder(out.x, out.y);
        m_screen->Driver().MoveTo(out.x, out.y);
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
    int32_t okX = 0, okY = 0;
    ASSERT_TRUE(ShowTurnBanner(3, okX, okY));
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
    ASSERT_TRUE(LeaveACasePressHanging(x, y));
    test::ScreenDriver& driver = m_screen->Driver();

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
    ASSERT_TRUE(LeaveACasePressHanging(x, y));
    test::ScreenDriver& driver = m_screen->Driver();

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

// The turn banner hides itself with its clip and then closes. A frame takes a while to draw, and the
// game reads a click that came in meanwhile after that frame: a click made while the banner's last
// frame is still on screen arrives once the banner is no longer drawn. Pressed on the OK, which lies
// over case 23, and released at once or a moment later, it is the banner's and opens no case; a
// click once the banner is gone opens the case.
struct LastFrameClick
{
    const char* name;
    int32_t heldFrames; // frames of 40 ms between the press and the release
};

class BannerLastFrameClickTest : public ClickHandoverTest, public ::testing::WithParamInterface<LastFrameClick>
{
protected:
    // Shows player 1's turn banner over the case board and runs it until it has closed, one frame at
    // a time; the number of the last frame whose picture shows the OK at (x, y). Before each frame
    // from the one numbered pressAfter on, the press (and the release after heldFrames) comes in
    // while the next frame draws. -1 when the banner did not open or close.
    int32_t RunBanner(int32_t x, int32_t y, int32_t pressAfter)
    {
        CKWBWorld* world = GetKWBWorld();
        world->ShowPopup(POPUP_PLAYER1_TURN, false);
        if (!dynamic_cast<CPlayerTurn*>(world->GetCurrentPopup()))
            return -1;
        test::ScreenDriver& driver = m_screen->Driver();
        int32_t lastShown = -1;
        int32_t releaseAfter = -1;
        for (int32_t frame = 0; frame < 200; ++frame)
        {
            if (frame == pressAfter)
            {
                const int32_t held = GetParam().heldFrames;
                driver.DuringNextDraw(
                    [&driver, held]()
                    {
                        driver.Press();
                        if (held == 0)
                            driver.Release();
                    });
                releaseAfter = frame + held;
            }
            else if (frame == releaseAfter)
                driver.DuringNextDraw([&driver]() { driver.Release(); });
            m_screen->Step(1);
            if (OkShows(x, y))
                lastShown = frame + 1;
            if (!world->GetCurrentPopup() && frame > std::max(pressAfter, releaseAfter) + 2)
                return lastShown;
        }
        return -1;
    }

    // The last picture's pixels in a box around (x, y); empty when the box is not in the window.
    std::vector<uint32_t> PictureAround(int32_t x, int32_t y)
    {
        std::vector<uint32_t> pixels, box;
        uint32_t width = 0, height = 0;
        if (!m_screen->Driver().Capture(pixels, width, height) || x < 30 || y < 6 || x + 30 >= int32_t(width) ||
            y + 6 >= int32_t(height))
            return box;
        for (int32_t dy = -6; dy <= 6; ++dy)
            for (int32_t dx = -30; dx <= 30; dx += 2)
                box.push_back(pixels[size_t(y + dy) * width + size_t(x + dx)]);
        return box;
    }

    // Whether the last picture shows something over the board around the OK's point.
    bool OkShows(int32_t x, int32_t y) { return DiffersFromBoard(PictureAround(x, y)); }

    bool DiffersFromBoard(const std::vector<uint32_t>& box)
    {
        if (box.size() != m_board.size())
            return false;
        size_t changed = 0;
        for (size_t i = 0; i < box.size(); ++i)
            changed += test::ColorDifference(box[i], m_board[i]) > 40;
        return changed * 2 > box.size();
    }

    std::vector<uint32_t> m_board; // the board alone around the OK's point
};

TEST_P(BannerLastFrameClickTest, OpensNoCase)
{
    CKWBWorld* world = GetKWBWorld();
    ASSERT_NE(world, nullptr);
    int32_t okX = 0, okY = 0;
    C3DUIButton* under = nullptr;
    // The banner's picture around the OK, taken while it shows.
    std::vector<uint32_t> banner;
    ASSERT_TRUE(PointAtTheBannersOk(okX, okY, under, [&]() { banner = PictureAround(okX, okY); }));
    m_board = PictureAround(okX, okY);
    ASSERT_FALSE(m_board.empty());
    ASSERT_TRUE(DiffersFromBoard(banner)) << "the banner's OK shows over the board";

    // A first showing finds the banner's last frame on screen, a second clicks while it shows.
    const int32_t lastShown = RunBanner(okX, okY, -1);
    ASSERT_GT(lastShown, 0);
    m_screen->Step(2);
    ASSERT_GT(RunBanner(okX, okY, lastShown), 0);
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, -1) << "the click on the banner's last frame opens no case";
    EXPECT_FALSE(IsSelectedState(under->GetState()));

    // With the banner gone and the double click over, the click reaches the case.
    ASSERT_EQ(world->GetCurrentPopup(), nullptr);
    WaitOutTheDoubleClick();
    WholeClick();
    EXPECT_EQ(m_cases->m_openPick, 23);
}

INSTANTIATE_TEST_SUITE_P(Banner, BannerLastFrameClickTest,
                         ::testing::Values(LastFrameClick{"PressAndRelease", 0}, LastFrameClick{"HeldForAMoment", 4}),
                         [](const ::testing::TestParamInfo<LastFrameClick>& info) { return info.param.name; });

// The banner starts hiding by itself as a player clicks its OK, and a second click follows while the
// OK is still drawn, the banner hiding: both clicks are the banner's, and the case under the OK stays
// shut. Rows: the first click some frames before or after the hiding begins, the second a few
// frames (about 0.2 s) later.
struct HidingDoubleClick
{
    const char* name;
    int32_t firstFromHiding; // frames of 40 ms from the frame the hiding begins in
    int32_t gap;             // frames between the two clicks
    bool releaseWithSecond;  // the first click's release comes in the frame of the second's press
};

// One click of a double click (clicks 1 or 2, as the pointer counts them) while the next frame draws,
// read after it: its press and release in one frame, as a scripted pointer sends them; with
// releaseWithSecond the first click's release waits for the second's press.
void ClickDuringNextDraw(test::ScreenDriver& driver, int clicks, bool releaseWithSecond)
{
    driver.DuringNextDraw(
        [&driver, clicks, releaseWithSecond]()
        {
            if (clicks == 2 && releaseWithSecond)
                driver.Release(1);
            driver.Press(clicks);
            if (clicks == 2 || !releaseWithSecond)
                driver.Release(clicks);
        });
}

const auto HIDING_DOUBLE_CLICKS = ::testing::Values(
    HidingDoubleClick{"FirstJustBeforeTheHiding", -2, 5, false},
    HidingDoubleClick{"FirstAsItHides", 0, 5, false}, HidingDoubleClick{"SecondAtOnce", 0, 1, false},
    HidingDoubleClick{"FirstReleasedWithTheSecond", 0, 5, true},
    HidingDoubleClick{"FirstReleasedWithTheSecondAtOnce", 0, 1, true},
    HidingDoubleClick{"FirstHeldIntoTheHiding", -1, 2, true});

std::string HidingDoubleClickName(const ::testing::TestParamInfo<HidingDoubleClick>& info)
{
    return info.param.name;
}

class BannerHidingDoubleClickTest : public ClickHandoverTest,
                                    public ::testing::WithParamInterface<HidingDoubleClick>
{
};

TEST_P(BannerHidingDoubleClickTest, OpensNoCase)
{
    const HidingDoubleClick& c = GetParam();
    CKWBWorld* world = GetKWBWorld();
    ASSERT_NE(world, nullptr);
    // Where the OK lies, the pointer waiting there.
    int32_t okX = 0, okY = 0;
    C3DUIButton* under = nullptr;
    ASSERT_TRUE(PointAtTheBannersOk(okX, okY, under));

    world->ShowPopup(POPUP_PLAYER1_TURN, false);
    auto* turn = dynamic_cast<CPlayerTurn*>(world->GetCurrentPopup());
    ASSERT_NE(turn, nullptr);
    // Runs to the frame the first click comes in (the next tick begins the hiding when it is 0),
    // then to the second; each click comes while the next frame draws.
    const float lead = 0.04f * float(1 + std::max(0, -c.firstFromHiding));
    int32_t frames = 0;
    for (; frames < 200 && turn->m_timer + lead < PLAYER_TURN_SHOW_SECONDS; ++frames)
        m_screen->Step(1);
    ASSERT_LT(frames, 200);
    ASSERT_FALSE(turn->m_hiding);
    m_screen->Step(std::max(0, c.firstFromHiding));
    ClickDuringNextDraw(m_screen->Driver(), 1, c.releaseWithSecond);
    m_screen->Step(c.gap);
    ASSERT_EQ(world->GetCurrentPopup(), turn) << "the banner is still up for the second click";
    // Soon after the first, the second click counts as a double click.
    ClickDuringNextDraw(m_screen->Driver(), 2, c.releaseWithSecond);
    for (int32_t frame = 0; frame < 200 && world->GetCurrentPopup(); ++frame)
        m_screen->Step(1);
    ASSERT_EQ(world->GetCurrentPopup(), nullptr) << "the banner closed";
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, -1) << "a click on the hiding banner opens no case";
    EXPECT_FALSE(IsSelectedState(under->GetState()));

    // With the banner gone, the click reaches the case.
    WholeClick();
    EXPECT_EQ(m_cases->m_openPick, 23);
}

INSTANTIATE_TEST_SUITE_P(Banner, BannerHidingDoubleClickTest, HIDING_DOUBLE_CLICKS, HidingDoubleClickName);

// The same two clicks in a head-to-head game, whose turn banner keeps the popups below it and whose
// case board waits for the player's case under it.
class HeadToHeadBannerDoubleClickTest : public ::testing::TestWithParam<HidingDoubleClick>
{
};

TEST_P(HeadToHeadBannerDoubleClickTest, OpensNoCase)
{
    constexpr int32_t STATE_OPEN_A_HEAD_TO_HEAD_CASE = 66;
    const HidingDoubleClick& c = GetParam();
    BoardScreen* screen = BoardScreen::Get();
    ASSERT_NE(screen, nullptr);
    auto* logic = dynamic_cast<test::HeldHeadToHead*>(screen->NewGame(GAME_MODE_HEAD_TO_HEAD));
    ASSERT_NE(logic, nullptr);
    CCaseSelect* cases = screen->Cases();
    CDealBoard* board = screen->Board();
    CKWBWorld* world = GetKWBWorld();
    ASSERT_TRUE(cases && board && world);
    logic->SetRound(1);
    logic->Force(STATE_OPEN_A_HEAD_TO_HEAD_CASE);
    cases->m_openPick = -1;
    if (cases->m_movieBox)
        cases->m_movieBox->SetMovie(nullptr);
    board->m_active = false;
    cases->m_active = true;
    screen->Step(2);

    world->ShowPopup(POPUP_PLAYER1_TURN, true);
    screen->Step(1);
    auto* turn = dynamic_cast<CPlayerTurn*>(world->GetCurrentPopup());
    ASSERT_NE(turn, nullptr);
    int32_t okX = 0, okY = 0;
    ASSERT_TRUE(test::ScreenPoint(turn->m_mainGroup->FindElement("BUT_CLOSE"), okX, okY));
    auto* under = dynamic_cast<C3DUIButton*>(cases->m_mainGroup->FindElement("BUT_Briefcase23"));
    ASSERT_NE(under, nullptr);
    ASSERT_TRUE(under->HitTest(okX, okY)) << "the OK lies over case 23";
    test::ScreenDriver& driver = screen->Driver();
    driver.MoveTo(okX, okY);
    const float lead = 0.04f * float(1 + std::max(0, -c.firstFromHiding));
    int32_t frames = 0;
    for (; frames < 200 && turn->m_timer + lead < PLAYER_TURN_SHOW_SECONDS; ++frames)
        screen->Step(1);
    ASSERT_LT(frames, 200);
    screen->Step(std::max(0, c.firstFromHiding));
    ClickDuringNextDraw(driver, 1, c.releaseWithSecond);
    screen->Step(c.gap);
    ASSERT_EQ(world->GetCurrentPopup(), turn) << "the banner is still up for the second click";
    ClickDuringNextDraw(driver, 2, c.releaseWithSecond);
    for (int32_t frame = 0; frame < 200 && world->GetCurrentPopup(); ++frame)
        screen->Step(1);
    ASSERT_EQ(world->GetCurrentPopup(), nullptr) << "the banner closed";
    screen->Step(3);
    EXPECT_EQ(cases->m_openPick, -1) << "a click on the hiding banner opens no case";
    EXPECT_FALSE(IsSelectedState(under->GetState()));

    // With the banner gone, the click reaches the case.
    driver.Press();
    screen->Step(2);
    driver.Release();
    screen->Step(2);
    EXPECT_EQ(cases->m_openPick, 23);
}

INSTANTIATE_TEST_SUITE_P(Banner, HeadToHeadBannerDoubleClickTest, HIDING_DOUBLE_CLICKS,
                         HidingDoubleClickName);

// A banner that cannot hide itself closes at its time limit while it is still drawn: a click made
// on its OK while that last picture is on screen is the banner's, and the case under the OK stays
// shut.
TEST_F(ClickHandoverTest, AClickOnABannerClosingAtItsLimitIsTheBanners)
{
    CKWBWorld* world = GetKWBWorld();
    ASSERT_NE(world, nullptr);
    int32_t okX = 0, okY = 0;
    C3DUIButton* under = nullptr;
    ASSERT_TRUE(PointAtTheBannersOk(okX, okY, under));
    test::ScreenDriver& driver = m_screen->Driver();

    world->ShowPopup(POPUP_PLAYER1_TURN, false);
    auto* turn = dynamic_cast<CPlayerTurn*>(world->GetCurrentPopup());
    ASSERT_NE(turn, nullptr);
    m_screen->Step(10);
    ASSERT_TRUE(turn->m_drawn);
    // Its hiding ran out of time without the clip taking it away: the next tick closes it.
    turn->m_timer = PLAYER_TURN_SHOW_SECONDS;
    turn->m_hiding = true;
    turn->m_hidingSeconds = PLAYER_TURN_HIDE_LIMIT_SECONDS;
    // The click comes while that frame draws, the screen still showing the banner.
    driver.DuringNextDraw(
        [&driver]()
        {
            driver.Press();
            driver.Release();
        });
    m_screen->Step(3);
    for (int32_t frame = 0; frame < 20 && world->GetCurrentPopup(); ++frame)
        m_screen->Step(1);
    ASSERT_EQ(world->GetCurrentPopup(), nullptr) << "the banner closed";
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, -1) << "a click on the closing banner's picture opens no case";
    EXPECT_FALSE(IsSelectedState(under->GetState()));

    WaitOutTheDoubleClick();
    WholeClick();
    EXPECT_EQ(m_cases->m_openPick, 23);
}

// A popup that closes in the tick its button is clicked: the frame drawn before that tick still
// shows it. A second click on the same point of its button (one over a case of the board) made while
// that frame is on screen is the popup's and opens no case, also when its release comes once the
// popup is gone. A click there once the double click is over opens the case. (The high-score
// tables' and the guest advice's Close lie over no case: a double click on them reaches no case.)
struct AnsweredPopup
{
    const char* name;
    void (*show)(CKWBWorld& world);
    const char* button;
    int32_t heldFrames; // the second click's release comes so many frames after its press
};

class AnsweredPopupClickTest : public ClickHandoverTest, public ::testing::WithParamInterface<AnsweredPopup>
{
};

TEST_P(AnsweredPopupClickTest, ASecondClickOnItsLastFrameOpensNoCase)
{
    const AnsweredPopup& c = GetParam();
    PopupOverACase shown;
    ASSERT_NO_FATAL_FAILURE(ShowPopupOverACase(c.show, c.button, shown));
    CKWBWorld* world = GetKWBWorld();
    const int32_t x2 = shown.x, y2 = shown.y, under = shown.under;
    test::ScreenDriver& driver = m_screen->Driver();

    // The first click answers: the popup closes in that tick, after its frame was drawn.
    driver.Press(1);
    driver.Release(1);
    m_screen->Step(1);
    ASSERT_EQ(world->GetCurrentPopup(), nullptr) << "the answered popup closed";
    // The second comes while that frame, the popup on it, is on screen.
    driver.MoveTo(x2, y2);
    driver.Press(2);
    if (c.heldFrames > 0)
        m_screen->Step(c.heldFrames);
    driver.Release(2);
    m_screen->Step(4);
    EXPECT_EQ(m_cases->m_openPick, -1) << "the click on the closing popup opens no case";

    WaitOutTheDoubleClick();
    WholeClick();
    EXPECT_EQ(m_cases->m_openPick, under);
}

void ShowAMessage(CKWBWorld& world)
{
    world.ShowMessage("A message", "", 0, false, 0, false, 0);
}

void ShowATitle(CKWBWorld& world)
{
    world.ShowMessage("A title", "", 0, false, 0, true, 0);
}

void ShowAreYouSure(CKWBWorld& world)
{
    world.ShowPopup(POPUP_ARE_YOU_SURE, false);
}

void ShowInitials(CKWBWorld& world)
{
    world.ShowInitialsPopup(SCORE_TABLE_MONTE, 1, false);
    auto* popup = dynamic_cast<CInitialsPopup*>(world.GetCurrentPopup());
    if (popup && popup->m_initialsField)
        popup->m_initialsField->AppendText("JOE", true);
}

void ShowBankerOffer(CKWBWorld& world)
{
    world.ShowPopup(POPUP_BANKER_OFFER, false);
    if (auto* popup = dynamic_cast<CBankerOffer*>(world.GetCurrentPopup()))
        popup->SetSuggestedOffer(CPrizeEntry(1000.0, "$1,000"));
}

void ShowPlayer1Turn(CKWBWorld& world)
{
    world.ShowPopup(POPUP_PLAYER1_TURN, false);
}

std::string AnsweredPopupName(const ::testing::TestParamInfo<AnsweredPopup>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Popups, AnsweredPopupClickTest,
                         ::testing::Values(AnsweredPopup{"Message", ShowAMessage, "BUT_CLOSE", 0},
                                           AnsweredPopup{"MessageHeld", ShowAMessage, "BUT_CLOSE", 4},
                                           AnsweredPopup{"Title", ShowATitle, "BUT_START", 0},
                                           AnsweredPopup{"AreYouSure", ShowAreYouSure, "BUT_NO", 0},
                                           AnsweredPopup{"Initials", ShowInitials, "BUT_CLOSE", 0},
                                           AnsweredPopup{"BankerOffer", ShowBankerOffer, "BUT_ACCEPT", 0}),
                         AnsweredPopupName);

// A double click on a popup's answer, or on the turn banner's OK: the first click closes it, the
// second comes a moment later on the same point, which lies over a case of the board below. Within
// a double-click interval of the first it opens nothing; a click after that opens the case at once,
// as does a press soon after but away from the first, which is no double click.
struct SecondPress
{
    const char* name;
    int32_t milliseconds; // after the first click
    bool acts;            // on what lies under
    int32_t away = 0;     // pixels from the first click, to a point over a case
};

const AnsweredPopup DOUBLE_CLICKED_POPUPS[] = {{"Message", ShowAMessage, "BUT_CLOSE", 0},
                                               {"Title", ShowATitle, "BUT_START", 0},
                                               {"AreYouSure", ShowAreYouSure, "BUT_NO", 0},
                                               {"Initials", ShowInitials, "BUT_CLOSE", 0},
                                               {"BankerOffer", ShowBankerOffer, "BUT_ACCEPT", 0},
                                               {"TurnBannerAsItHides", ShowPlayer1Turn, "BUT_CLOSE", 0}};

const SecondPress SECOND_PRESSES[] = {{"At100ms", 100, false},
                                     {"At300ms", 300, false},
                                     {"At450ms", 450, false},
                                     {"At600ms", 600, true},
                                     {"FortyPixelsAwayAt200ms", 200, true, 40}};
const SecondPress SECOND_PRESSES_AT_THE_POINT[] = {
    {"At100ms", 100, false}, {"At300ms", 300, false}, {"At450ms", 450, false}, {"At600ms", 600, true}};

class PopupDoubleClickTest : public ClickHandoverTest,
                             public ::testing::WithParamInterface<std::tuple<AnsweredPopup, SecondPress>>
{
};

TEST_P(PopupDoubleClickTest, TheSecondPressActsOnceTheDoubleClickIsOver)
{
    constexpr int32_t FRAME_MS = 50;
    const AnsweredPopup& popupRow = std::get<0>(GetParam());
    const SecondPress& press = std::get<1>(GetParam());
    PopupOverACase shown;
    ASSERT_NO_FATAL_FAILURE(ShowPopupOverACase(popupRow.show, popupRow.button, shown));
    CKWBWorld* world = GetKWBWorld();
    C3DUIActionLayer* popup = shown.popup;
    int32_t x2 = shown.x, y2 = shown.y, under = shown.under;
    if (press.away != 0)
    {
        const std::pair<int32_t, int32_t> ways[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        under = 0;
        for (const auto& [wx, wy] : ways)
            if (under == 0 && CaseUnder(shown.x + wx * press.away, shown.y + wy * press.away) != 0)
            {
                x2 = shown.x + wx * press.away;
                y2 = shown.y + wy * press.away;
                under = CaseUnder(x2, y2);
            }
        ASSERT_NE(under, 0) << "a case lies " << press.away << " pixels from the first click";
    }
    test::ScreenDriver& driver = m_screen->Driver();
    // The banner takes longer than a double click to hide after its OK: the first click comes as it
    // has just hidden, its last picture still taking the clicks.
    if (auto* turn = dynamic_cast<CPlayerTurn*>(popup))
    {
        turn->m_timer = PLAYER_TURN_SHOW_SECONDS;
        for (int32_t frame = 0; frame < 200 && !turn->IsGone(); ++frame)
            m_screen->Step(1);
        ASSERT_TRUE(turn->IsGone());
        ASSERT_EQ(world->GetCurrentPopup(), turn);
    }

    // The first click is read in the next frame's tick, the second so many frames after it.
    driver.Press(1);
    driver.Release(1);
    driver.Step(press.milliseconds / FRAME_MS, FRAME_MS);
    EXPECT_EQ(m_cases->m_openPick, -1) << "the first click opens no case";
    driver.MoveTo(x2, y2);
    driver.Press(2);
    driver.Release(2);
    driver.Step(3, FRAME_MS);
    for (int32_t frame = 0; frame < 100 && world->GetCurrentPopup(); ++frame)
        driver.Step(1, FRAME_MS);
    ASSERT_EQ(world->GetCurrentPopup(), nullptr) << "the popup closed";
    m_screen->Step(3);
    EXPECT_EQ(m_cases->m_openPick, press.acts ? under : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Popups, PopupDoubleClickTest,
    ::testing::Combine(::testing::ValuesIn(DOUBLE_CLICKED_POPUPS), ::testing::ValuesIn(SECOND_PRESSES)),
    [](const ::testing::TestParamInfo<std::tuple<AnsweredPopup, SecondPress>>& info)
    { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// While the turn banner hides after its OK, its picture fading, a click on a case away from the OK
// opens that case at once.
TEST_F(ClickHandoverTest, ACaseClickedWhileTheBannerHidesOpens)
{
    CKWBWorld* world = GetKWBWorld();
    ASSERT_NE(world, nullptr);
    int32_t okX = 0, okY = 0;
    C3DUIButton* under = nullptr;
    ASSERT_TRUE(PointAtTheBannersOk(okX, okY, under));
    world->ShowPopup(POPUP_PLAYER1_TURN, false);
    auto* turn = dynamic_cast<CPlayerTurn*>(world->GetCurrentPopup());
    ASSERT_NE(turn, nullptr);
    m_screen->Step(3);
    auto* ok = dynamic_cast<C3DUIButton*>(turn->m_mainGroup->FindElement("BUT_CLOSE"));
    ASSERT_NE(ok, nullptr);
    // A case whose point the banner's OK does not cover.
    int32_t pick = 0, x = 0, y = 0;
    for (int32_t k = 1; k <= 26 && pick == 0; ++k)
    {
        char id[32];
        std::snprintf(id, sizeof(id), "BUT_Briefcase%02i", int(k));
        if (test::ScreenPoint(m_cases->m_mainGroup->FindElement(id), x, y) && !ok->HitTest(x, y))
            pick = k;
    }
    ASSERT_NE(pick, 0) << "a case lies away from the OK";
    WholeClick();
    ASSERT_TRUE(turn->m_hiding) << "the OK starts the hiding";
    m_screen->Driver().MoveTo(x, y);
    m_screen->Step(1);
    WholeClick();
    EXPECT_EQ(world->GetCurrentPopup(), turn);
    EXPECT_FALSE(turn->IsGone()) << "the banner was still hiding";
    EXPECT_EQ(m_cases->m_openPick, pick);
}

// OK on the initials popup with the field empty opens the message asking for them where the popup
// was, its close button partly under the OK: the second press of a double click on that part of the
// OK leaves the message up, and a click once the double click is over closes it.
TEST_F(ClickHandoverTest, ADoubleClickOnTheInitialsOkLeavesTheMessageItOpensUp)
{
    constexpr int32_t FRAME_MS = 50;
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ShowCaseBoard(x, y));
    CKWBWorld* world = GetKWBWorld();
    ASSERT_NE(world, nullptr);
    test::ScreenDriver& driver = m_screen->Driver();
    // The initials popup up, the points of its OK and their centre.
    std::vector<std::pair<int32_t, int32_t>> okPoints;
    int32_t okX = 0, okY = 0;
    const auto showInitials = [&]
    {
        world->ShowInitialsPopup(SCORE_TABLE_MONTE, 1, false);
        m_screen->Step(3);
        auto* initials = dynamic_cast<CInitialsPopup*>(world->GetCurrentPopup());
        ASSERT_TRUE(initials && initials->GetUIManager());
        C3DUIElement* ok = initials->GetUIManager()->FindElementDeep("BUT_CLOSE");
        ASSERT_TRUE(test::ScreenPoint(ok, okX, okY));
        okPoints.clear();
        for (int32_t dy = -40; dy <= 40; dy += 4)
            for (int32_t dx = -120; dx <= 120; dx += 4)
                if (ok->HitTest(okX + dx, okY + dy))
                    okPoints.emplace_back(okX + dx, okY + dy);
    };
    const auto closeButton = [&]() -> C3DUIButton*
    {
        auto* message = dynamic_cast<CMessagePopup*>(world->GetCurrentPopup());
        return message && message->GetUIManager()
                   ? dynamic_cast<C3DUIButton*>(message->GetUIManager()->FindElementDeep("BUT_CLOSE"))
                   : nullptr;
    };

    // A first OK finds where the message's close button lies under the OK; the message is closed.
    ASSERT_NO_FATAL_FAILURE(showInitials());
    driver.MoveTo(okX, okY);
    m_screen->Step(2);
    WholeClick();
    C3DUIButton* close = closeButton();
    ASSERT_NE(close, nullptr) << "the empty initials open the message";
    const auto both = std::find_if(okPoints.begin(), okPoints.end(),
                                   [&](const auto& point) { return close->HitTest(point.first, point.second); });
    ASSERT_NE(both, okPoints.end()) << "the message's close button lies partly under the OK";
    const std::pair<int32_t, int32_t> point = *both;
    world->CloseAllPopups();
    WaitOutTheDoubleClick();

    ASSERT_NO_FATAL_FAILURE(showInitials());
    driver.MoveTo(point.first, point.second);
    m_screen->Step(2);
    driver.Press(1);
    driver.Release(1);
    driver.Step(3, FRAME_MS);
    CGameActionLayer* message = world->GetCurrentPopup();
    ASSERT_NE(closeButton(), nullptr) << "the empty initials open the message";
    driver.Press(2);
    driver.Release(2);
    driver.Step(4, FRAME_MS);
    EXPECT_EQ(world->GetCurrentPopup(), message) << "the second press closed the message unread";

    WaitOutTheDoubleClick();
    WholeClick();
    EXPECT_NE(world->GetCurrentPopup(), message);
}

// A double click on the answer that ends a game: the main menu comes in under the popup's last
// picture, a menu button under the answer's point. The second press does nothing within a double
// click of the first; after that the menu takes it (Exit quits, Credits shows the credits).
struct GameEndingAnswer
{
    const char* name;
    bool headToHead; // the head-to-head result message, else the question whether to leave
    const char* button;
};

class GameEndingDoubleClickTest : public ::testing::TestWithParam<std::tuple<GameEndingAnswer, SecondPress>>
{
protected:
    // The main menu of the world, or null.
    static CMainScreen* MainMenu(CKWBWorld& world)
    {
        for (CGameActionLayer* layer : world.GetLayers())
            if (auto* menu = dynamic_cast<CMainScreen*>(layer); menu && !layer->IsClosing())
                return menu;
        return nullptr;
    }
};

TEST_P(GameEndingDoubleClickTest, TheMenuTakesOnlyAClickAfterTheDoubleClick)
{
    constexpr int32_t FRAME_MS = 50;
    constexpr int32_t STATE_HEAD_TO_HEAD_RESULT = 79;
    const GameEndingAnswer& answer = std::get<0>(GetParam());
    const SecondPress& press = std::get<1>(GetParam());
    BoardScreen* screen = BoardScreen::Get();
    ASSERT_NE(screen, nullptr);
    test::ScreenDriver& driver = screen->Driver();
    CKWBWorld* world = nullptr;
    // A new game with the answer up; its button and the button's point.
    C3DUIButton* button = nullptr;
    int32_t x = 0, y = 0;
    const auto showTheAnswer = [&]
    {
        CKWBLogic* logic = screen->NewGame(answer.headToHead ? GAME_MODE_HEAD_TO_HEAD : GAME_MODE_TV_SHOW);
        world = GetKWBWorld();
        ASSERT_TRUE(logic && world);
        if (answer.headToHead)
        {
            // The result is up; once it is answered the game ends.
            auto* headToHead = dynamic_cast<test::HeldHeadToHead*>(logic);
            ASSERT_NE(headToHead, nullptr);
            headToHead->SetPlayerAmount(1, CPrizeEntry(750.0, "$750"));
            headToHead->SetPlayerAmount(2, CPrizeEntry(200.0, "$200"));
            headToHead->ShowWinner();
            headToHead->Force(STATE_HEAD_TO_HEAD_RESULT);
            headToHead->m_held = false;
        }
        else
            world->ShowPopup(POPUP_ARE_YOU_SURE, false);
        screen->Step(3);
        auto* popup = dynamic_cast<C3DUIActionLayer*>(world->GetCurrentPopup());
        ASSERT_NE(popup, nullptr);
        ASSERT_NE(popup->GetUIManager(), nullptr);
        button = dynamic_cast<C3DUIButton*>(popup->GetUIManager()->FindElementDeep(answer.button));
        ASSERT_TRUE(button && test::ScreenPoint(button, x, y));
    };
    const auto overAMenuButton = [&](CMainScreen* menu, int32_t px, int32_t py)
    {
        C3DUIButtonGroup* group = menu->GetMainGroup();
        for (int32_t i = 0; group && i < group->GetElementCount(); ++i)
            if (auto* item = dynamic_cast<C3DUIButton*>(group->GetElementAt(i)); item && item->HitTest(px, py))
                return true;
        return false;
    };

    // Where the double click goes: a point of the answer over a menu button, found once for each
    // answer by ending a game with a click on the answer and looking at the menu that comes.
    static std::map<std::string, std::pair<int32_t, int32_t>> s_points;
    if (!s_points.count(answer.name))
    {
        ASSERT_NO_FATAL_FAILURE(showTheAnswer());
        std::vector<std::pair<int32_t, int32_t>> answerPoints;
        for (int32_t dy = -40; dy <= 40; dy += 4)
            for (int32_t dx = -80; dx <= 80; dx += 4)
                if (button->HitTest(x + dx, y + dy))
                    answerPoints.emplace_back(x + dx, y + dy);
        driver.MoveTo(x, y);
        screen->Step(2);
        driver.Press(1);
        driver.Release(1);
        driver.Step(20, FRAME_MS);
        CMainScreen* menu = MainMenu(*world);
        ASSERT_NE(menu, nullptr) << "the game ended";
        const auto point = std::find_if(answerPoints.begin(), answerPoints.end(), [&](const auto& p)
                                        { return overAMenuButton(menu, p.first, p.second); });
        ASSERT_NE(point, answerPoints.end()) << "a menu button lies under the answer";
        s_points[answer.name] = *point;
        driver.ClearQuit();
    }

    ASSERT_NO_FATAL_FAILURE(showTheAnswer());
    const auto [pointX, pointY] = s_points[answer.name];
    ASSERT_TRUE(button->HitTest(pointX, pointY));
    driver.MoveTo(pointX, pointY);
    screen->Step(2);
    driver.ClearQuit();

    driver.Press(1);
    driver.Release(1);
    driver.Step(press.milliseconds / FRAME_MS, FRAME_MS);
    CMainScreen* menu = MainMenu(*world);
    ASSERT_NE(menu, nullptr) << "the game ended";
    ASSERT_EQ(menu->GetIntroMovie(), nullptr);
    ASSERT_TRUE(overAMenuButton(menu, pointX, pointY));

    driver.Press(2);
    driver.Release(2);
    driver.Step(4, FRAME_MS);
    const bool menuActed = driver.QuitPosted() || MainMenu(*world) != menu;
    EXPECT_EQ(menuActed, press.acts);
    driver.ClearQuit();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GameEndingDoubleClickTest,
    ::testing::Combine(::testing::Values(GameEndingAnswer{"LeaveTheGame", false, "BUT_YES"},
                                         GameEndingAnswer{"HeadToHeadResult", true, "BUT_CLOSE"}),
                       ::testing::ValuesIn(SECOND_PRESSES_AT_THE_POINT)),
    [](const ::testing::TestParamInfo<std::tuple<GameEndingAnswer, SecondPress>>& info)
    { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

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
