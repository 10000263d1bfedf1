// The turn banner of the two-player games on screen: whose turn it is and who plays the Banker can
// be read from the first frame the banner shows; the contestant's banner says it is their turn in
// the box beside the name, which is never left empty.
#include "BoardTestSupport.h"

#include "game/KWBWorld.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"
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

TEST(TurnBannerTest, EveryBannerOfAHeadToHeadGameSaysWhoseTurnItIs)
{
    // Head to head opens a banner each turn, every one of them saying "YOUR TURN" in its right box.
    // Between turns the board shows for a while (over several texture-cache frames), and a movie's
    // end empties the texture cache, so each banner loads its pictures again from what they were
    // last asked for.
    BoardScreen* screen = BoardScreen::Get();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->NewGame(GAME_MODE_HEAD_TO_HEAD), nullptr);
    CSceneDrawContext* context = GetKWBWorld()->GetSceneDrawContext();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->GetDefaultRasterizer(), nullptr);
    ASSERT_NE(GetTextureCache(), nullptr);
    // Where the right box shows, found once: a hit test brings the banner's clips up to date, which
    // between frames only the drawing may do, as in play.
    int32_t bx = 0, by = 0;
    GetKWBWorld()->CloseAllPopups();
    GetKWBWorld()->ShowPopup(POPUP_PLAYER1_TURN, false);
    screen->Step(1);
    auto* first = dynamic_cast<CPlayerTurn*>(GetKWBWorld()->GetCurrentPopup());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->m_mainGroup, nullptr);
    ASSERT_TRUE(test::ScreenPoint(first->m_mainGroup->FindElement("node_Banker"), bx, by));

    constexpr int32_t BANNERS = 6;
    // 40 ms frames: more than a texture-cache frame (512 ms) of board between banners.
    constexpr int32_t BOARD_FRAMES = 20;
    for (int32_t banner = 0; banner < BANNERS; ++banner)
    {
        SCOPED_TRACE(banner);
        GetKWBWorld()->CloseAllPopups();
        screen->Step(BOARD_FRAMES);
        context->GetDefaultRasterizer()->FlushTextureCache();
        GetKWBWorld()->ShowPopup(banner % 2 == 0 ? POPUP_PLAYER2_TURN : POPUP_PLAYER1_TURN, false);
        ASSERT_NE(dynamic_cast<CPlayerTurn*>(GetKWBWorld()->GetCurrentPopup()), nullptr);
        // The first frame and one a texture-cache frame later.
        for (int32_t frames : {1, 15})
        {
            screen->Step(frames);
            EXPECT_GT(test::WordPixelsAround(screen->Driver(), bx, by, 60, 30), 100) << "the right box is read";
        }
        // The banner goes right after a frame that began a texture-cache frame, as one that hides
        // itself may: nothing asked for its pictures after that frame drew them.
        const int32_t cacheFrame = GetTextureCache()->GetFrame();
        for (int32_t step = 0; step < 20 && GetTextureCache()->GetFrame() == cacheFrame; ++step)
            screen->Step(1);
    }
    GetKWBWorld()->CloseAllPopups();
}

} // namespace
