// A television game taken by a deal, played by its own state machine to the end on screen: the
// player's own case opens and its value shows, labelled, beside the accepted offer, the farewell
// names the winnings and stays long enough to be read, and the television table follows. Frames are
// kept in "game_end/".
#include "BoardTestSupport.h"

#include "app/GameWorld.h"
#include "game/CaseOpening.h"
#include "game/KWBWorld.h"
#include "screens/DealBoard.h"
#include "screens/Popups.h"
#include "support/Pixels.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// What a player needs to read a line of text or a value: seconds on screen.
constexpr double READABLE_SECONDS = 3.0;
// The popup of the television game's high-score table.
constexpr int32_t POPUP_TV_TABLE = 18;

double WorldSeconds()
{
    const CGameWorld* world = GetGameWorld();
    return world ? world->GetWorldTime() : 0.0;
}

TEST(GameEndTest, AfterADealTheOwnCaseOpensBesideTheWinningsAndTheFarewellStays)
{
    test::BoardScreen* screen = test::BoardScreen::Get();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->NewGame(GAME_MODE_TV_SHOW, false), nullptr);
    CKWBWorld* world = GetKWBWorld();
    const std::filesystem::path frames =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "game_end";
    std::filesystem::create_directories(frames);
    auto save = [&](const char* name) { screen->Driver().SavePng((frames / name).string()); };

    int32_t ownCase = -1;
    double ownValue = -1.0, winnings = -1.0;
    double ownValueShownAt = -1.0, ownValueSeconds = 0.0;
    double farewellShownAt = -1.0, farewellSeconds = 0.0;
    int32_t ownValueInk = 0;
    int32_t ownIndex = -1;
    C3DUIElement* ownLabel = nullptr;
    std::string ownLabelText;
    int32_t ownLabelInk = 0;
    // Pixels of the offer fields' colour in the board's centre above the deal's bar (x 12 to 28
    // units, y 13.5 to 19.4, 20 pixels a unit) once the own case shows: no offer is up there then.
    int32_t emptyOfferPixels = -1;
    bool sawOwnValue = false, sawFarewell = false, sawTable = false, sawWinnings = false;
    // The own case's value on the board (case 26 holds the $1,000,000) before the case opens and
    // once it shows open: it leaves the board as every opened case's value does.
    std::vector<uint32_t> ownOnBoardBefore, ownOnBoardAfter;
    auto boardBox = [&](CDealBoard* board)
    {
        std::vector<uint32_t> box;
        C3DUIManager* manager = board ? board->GetUIManager() : nullptr;
        int32_t x = 0, y = 0;
        if (!manager || !test::ScreenPoint(manager->FindElementDeep("1000000"), x, y))
            return box;
        for (int32_t dy = -4; dy <= 4; ++dy)
            for (int32_t dx = -20; dx <= 20; ++dx)
                box.push_back(screen->Driver().PixelAt(x + dx, y + dy));
        return box;
    };
    for (int32_t frame = 0; frame < 4000 && world->GetGameLogic(); ++frame)
    {
        auto* logic = dynamic_cast<CTVShowLogic*>(world->GetGameLogic());
        ASSERT_NE(logic, nullptr);
        test::PickAsThePlayer(*logic);
        CDealBoard* board = logic->GetDealBoard();
        const int32_t state = logic->GetState();
        if (state >= 28 && winnings < 0.0)
            winnings = logic->GetWinnings().m_value;
        if (state >= 28 && state < 50 && ownOnBoardBefore.empty())
            ownOnBoardBefore = boardBox(board);

        // The own case's value in the results panel's third display, beside the accepted offer.
        const bool bOwnValueShown = board && board->m_resultsGroup &&
                                    board->m_resultsGroup->GetState() == UI_STATE_NORMAL &&
                                    board->m_fullValueNode && board->m_fullValueNode->GetState() == UI_STATE_NORMAL;
        if (bOwnValueShown && ownValueShownAt < 0.0)
        {
            ownValueShownAt = WorldSeconds();
            ownCase = logic->GetOwnCase();
            EXPECT_EQ(logic->GetCaseState(ownCase), CASE_OPENED) << "the own case is open";
            const int32_t index = board->m_revealedValueIndex;
            ASSERT_GE(index, 0);
            ownValue = logic->GetPrizeEntry(index).m_value;
            ownIndex = index;
            EXPECT_EQ(test::ShownTexture(board->m_fullValueNode, "multitexture_values"),
                      "value" + CDealBoard::GetValueNodeName(index, ownValue));
            EXPECT_EQ(test::FirstLine(board->m_resultsGroup->FindElement("textfield_youroffer")),
                      logic->GetWinnings().m_label)
                << "the accepted offer stands beside it";
            ownLabel = board->m_resultsGroup->FindElement("textfield_finalcases");
            sawWinnings = !logic->GetWinnings().m_label.empty();
        }
        if (bOwnValueShown)
        {
            ownValueSeconds = WorldSeconds() - ownValueShownAt;
            if (!sawOwnValue && ownValueSeconds > 1.0)
            {
                sawOwnValue = true;
                save("own_case.png");
                // The amount written across the display's middle is in sight, not under another box:
                // the words' colour on that amount's frame.
                const uint32_t ink = test::SampleTextColor(
                    test::SampleElementColor("value" + CDealBoard::GetValueNodeName(ownIndex, ownValue)));
                ownValueInk = test::PixelsNear(*screen, board->m_fullValueNode, 30, 5, ink, 1);
                // Its label says whose case it is and what it held, as the final choice does.
                ownLabelText = test::FirstLine(ownLabel);
                int32_t x = 0, y = 0;
                if (test::ScreenPoint(ownLabel, x, y))
                    ownLabelInk = test::WordPixelsAround(screen->Driver(), x, y, 150, 6);
                ownOnBoardAfter = boardBox(board);
                emptyOfferPixels =
                    test::PixelsInBox(*screen, 240, 270, 560, 388, test::SampleElementColor("textfield_offer"), 12);
            }
        }

        // The farewell message over the closing movie.
        auto* farewell = dynamic_cast<CMessagePopup*>(world->GetCurrentPopup());
        if (state == 61 && farewell)
        {
            if (farewellShownAt < 0.0)
            {
                farewellShownAt = WorldSeconds();
                const std::string amount = logic->GetWinnings().m_label;
                EXPECT_EQ(farewell->m_message, (winnings > 50000.0
                                                    ? "Congratulations!\nYou're leaving here with a lot of money!"
                                                    : "That wasn't the best deal, but you are leaving with more "
                                                      "than you came with!") +
                                                   std::string("\nYour winnings: ") + amount);
                // The whole message in its field, the amount on its last line; no empty title bar.
                auto* text = dynamic_cast<C3DUITextField*>(farewell->m_mainGroup->FindElement("textfield_message"));
                ASSERT_NE(text, nullptr);
                ASSERT_GT(text->GetLineCount(), 1);
                EXPECT_EQ(std::string(text->GetLineText(0)).substr(0, 5), farewell->m_message.substr(0, 5));
                EXPECT_EQ(std::string(text->GetLineText(text->GetLineCount() - 1)), "Your winnings: " + amount);
                C3DUIElement* title = farewell->m_mainGroup->FindElement("textfield_Title");
                ASSERT_NE(title, nullptr);
                screen->Step(1);
                EXPECT_LE(test::PixelsNear(*screen, title, 100, 8, test::SampleElementColor("textfield_Title"), 8), 0)
                    << "no empty title bar";
            }
            farewellSeconds = WorldSeconds() - farewellShownAt;
            if (!sawFarewell && farewellSeconds > 1.0)
            {
                sawFarewell = true;
                save("farewell.png");
            }
        }
        if (state == 62 && world->GetTopPopupId() == POPUP_TV_TABLE && !sawTable)
        {
            sawTable = true;
            screen->Step(2);
            save("tv_table.png");
            world->CloseAllPopups();
        }
        screen->Driver().Step(1, 100);
    }
    EXPECT_EQ(world->GetGameLogic(), nullptr) << "the game ended";
    EXPECT_EQ(ownCase, 26);
    EXPECT_EQ(ownValue, 1000000.0) << "case c holds value c - 1";
    EXPECT_TRUE(sawWinnings);
    EXPECT_GE(ownValueSeconds, READABLE_SECONDS) << "the own case's value shows long enough to be read";
    EXPECT_GT(ownValueInk, 20) << "the own case's amount can be read on screen";
    EXPECT_EQ(ownLabelText, "Your case 26: $1,000,000");
    EXPECT_GT(ownLabelInk, 40) << "the own case's label can be read";
    EXPECT_GE(emptyOfferPixels, 0);
    EXPECT_LT(emptyOfferPixels, 20) << "an empty offer bar over the deal's results";
    EXPECT_GE(farewellSeconds, READABLE_SECONDS) << "the farewell shows long enough to be read";
    ASSERT_FALSE(ownOnBoardBefore.empty());
    ASSERT_EQ(ownOnBoardAfter.size(), ownOnBoardBefore.size());
    int64_t faded = 0;
    for (size_t i = 0; i < ownOnBoardBefore.size(); ++i)
        faded += test::ColorDifference(ownOnBoardBefore[i], ownOnBoardAfter[i]);
    EXPECT_GT(faded / int64_t(ownOnBoardBefore.size()), 40) << "the own case's value fades on the board";
    EXPECT_TRUE(sawTable);
}

} // namespace
