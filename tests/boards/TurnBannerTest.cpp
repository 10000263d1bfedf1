// The turn banner of the two-player games on screen: whose turn it is and who plays the Banker can
// be read from the first frame the banner shows; the contestant's banner says it is their turn in
// the box beside the name, which is never left empty.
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
    // The left box holds "PLAYER n" or "BANKER"; the right box "YOUR TURN" or who plays the Banker.
    const int32_t popups[] = {POPUP_PLAYER1_TURN, POPUP_PLAYER2_TURN, POPUP_PLAYER1_BANKER, POPUP_PLAYER2_BANKER};
    BoardScreen* screen = BoardScreen::Get();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->NewGame(GAME_MODE_HOT_SEAT), nullptr);
    for (int32_t popup : popups)
    {
        SCOPED_TRACE(popup);
        GetKWBWorld()->CloseAllPopups();
        screen->Step(2);
        // Opened between frames, as a logic's tick opens it: the next frame draws it before it ticks.
        GetKWBWorld()->ShowPopup(popup, false);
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
        EXPECT_GT(playerWords, 100) << "the left box is read";
        EXPECT_GT(bankerWords, 100) << "the right box is read";
    }
    GetKWBWorld()->CloseAllPopups();
}

} // namespace
