// The turn banner of the two-player games on screen: whose turn it is and who plays the Banker can
// be read from the first frame the banner shows.
#include "BoardTestSupport.h"

#include "game/KWBWorld.h"
#include "screens/Popups.h"
#include "ui/UIButton.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

namespace
{

using test::BoardScreen;

TEST(TurnBannerTest, TheNamesShowInTheBannersFirstFrame)
{
    struct Case
    {
        int32_t popup;
        bool bPlayerWords; // "PLAYER n" or "BANKER" in the left box
        bool bBankerWords; // who plays the Banker, in the right box
    };
    const Case cases[] = {
        {POPUP_PLAYER1_TURN, true, false},
        {POPUP_PLAYER2_TURN, true, false},
        {POPUP_PLAYER1_BANKER, true, true},
        {POPUP_PLAYER2_BANKER, true, true},
    };
    BoardScreen* screen = BoardScreen::Get();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->NewGame(GAME_MODE_HOT_SEAT), nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.popup);
        GetKWBWorld()->CloseAllPopups();
        screen->Step(2);
        // Opened between frames, as a logic's tick opens it: the next frame draws it before it ticks.
        GetKWBWorld()->ShowPopup(c.popup, false);
        auto* turn = dynamic_cast<CPlayerTurn*>(GetKWBWorld()->GetCurrentPopup());
        ASSERT_NE(turn, nullptr);
        ASSERT_NE(turn->m_mainGroup, nullptr);
        C3DUIElement* player = turn->m_mainGroup->FindElement("node_player");
        C3DUIElement* banker = turn->m_mainGroup->FindElement("node_Banker");
        int32_t px = 0, py = 0, bx = 0, by = 0;
        ASSERT_TRUE(test::ScreenPoint(player, px, py));
        ASSERT_TRUE(test::ScreenPoint(banker, bx, by));
        const uint32_t under = screen->Driver().PixelAt(px, py);
        screen->Step(1);
        ASSERT_NE(screen->Driver().PixelAt(px, py), under) << "the banner shows in this frame";
        const int32_t playerWords = test::WordPixelsAround(screen->Driver(), px, py, 60, 30);
        const int32_t bankerWords = test::WordPixelsAround(screen->Driver(), bx, by, 60, 30);
        if (c.bPlayerWords)
            EXPECT_GT(playerWords, 100) << "the left box is read";
        if (c.bBankerWords)
            EXPECT_GT(bankerWords, 100) << "the right box is read";
        else
            EXPECT_LT(bankerWords, 10) << "the right box stays blank";
    }
    GetKWBWorld()->CloseAllPopups();
}

} // namespace
