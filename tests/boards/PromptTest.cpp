// What the case board tells the players while it waits: the choice of the own case whenever a game
// begins, where a series stands, and whose turn it is and what to pick where two play.
#include "BoardTestSupport.h"
#include "support/Pixels.h"

#include "game/ChallengeLogic.h"
#include "game/HeadToHeadLogic.h"
#include "game/HotSeatLogic.h"
#include "game/KWBWorld.h"
#include "screens/CaseSelect.h"
#include "ui/UIButton.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using test::BoardScreen;

std::string WithoutBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

std::string Text(C3DUIElement* element)
{
    auto* field = dynamic_cast<C3DUITextField*>(element);
    if (!field)
        return "<none>";
    // The words as wrapped over the field's lines, without the blanks the wrapping moves.
    std::string text;
    for (int32_t i = 0; i < field->GetLineCount(); i++)
        text += field->GetLineText(i);
    return WithoutBlanks(text);
}

// Text pixels, near the words' colour (white unless told), in a band around the element's screen point.
int32_t WhitePixelsAround(BoardScreen& screen, C3DUIElement* element, int32_t halfWidth, int32_t halfHeight,
                          uint32_t ink = 0xFFFFFFFFu)
{
    int32_t x = 0, y = 0;
    if (!test::ScreenPoint(element, x, y))
        return -1;
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    if (!screen.Driver().Capture(pixels, width, height))
        return -1;
    int32_t white = 0;
    for (int32_t dy = -halfHeight; dy <= halfHeight; ++dy)
        for (int32_t dx = -halfWidth; dx <= halfWidth; ++dx)
        {
            const int32_t px = x + dx, py = y + dy;
            if (px >= 0 && py >= 0 && uint32_t(px) < width && uint32_t(py) < height)
                {
                const uint32_t c = pixels[size_t(py) * width + size_t(px)];
                // Black words stay apart from the backdrop's dark grey.
                white += test::ColorDifference(c, ink) < ((ink & 0xFFFFFFu) == 0xFFFFFFu ? 56 : 16);
            }
        }
    return white;
}

// A game begun again from its results screen (the challenge's Next Game, the hot seat's next round)
// comes straight to the choice of the own case, after an offer of the game before hid the prompt.
TEST(PromptTest, EveryBeginningOfAGameAsksForTheOwnCase)
{
    for (int32_t mode : {GAME_MODE_TV_SHOW, GAME_MODE_CHALLENGE, GAME_MODE_HOT_SEAT})
    {
        SCOPED_TRACE(mode);
        BoardScreen* screen = BoardScreen::Get();
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->NewGame(mode, false), nullptr);
        auto* logic = dynamic_cast<CTVShowLogic*>(GetKWBWorld()->GetGameLogic());
        ASSERT_NE(logic, nullptr);
        CCaseSelect* cases = logic->GetCaseSelect();
        ASSERT_NE(cases, nullptr);
        ASSERT_NE(cases->m_casesLeftNode, nullptr);
        cases->SetCasesLeftHidden(true);
        logic->ResetGame();
        logic->SetState(4);
        screen->Step(3);
        EXPECT_EQ(cases->m_casesLeftNode->GetState(), UI_STATE_NORMAL);
        EXPECT_EQ(test::ShownTexture(cases->m_casesLeftNode, "multitexture_casesleft"), "casesleft_0");
        EXPECT_GT(WhitePixelsAround(*screen, cases->m_casesLeftNode, 100, 10,
                                    test::SampleTextColor(test::SampleElementColor("casesleft_0"))),
                  40)
            << "CHOOSE YOUR CASE is read";
        if (GetKWBWorld())
            GetKWBWorld()->CloseAllPopups();
    }
}

TEST(PromptTest, TheStatusLineTellsWhereTheSeriesStandsAndWhoseTurnItIs)
{
    struct Case
    {
        int32_t mode;
        int32_t state; // -1: as the game starts
        int32_t turn;  // head to head: the turn counter
        const char* text;
    };
    const Case cases[] = {
        {GAME_MODE_TV_SHOW, -1, 0, ""},
        {GAME_MODE_CHALLENGE, -1, 0, "Challenge game 1 of 5  -  total so far $0"},
        {GAME_MODE_HOT_SEAT, -1, 0, "Game 1 of 6: Player 1 plays, Player 2 is the Banker"},
        {GAME_MODE_HEAD_TO_HEAD, 66, 1, "Player 1: open a case"},
        {GAME_MODE_HEAD_TO_HEAD, 77, 2, "Player 2: open a case"},
        {GAME_MODE_HEAD_TO_HEAD, 74, 2, "Player 2: take one of the last two cases"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        BoardScreen* screen = BoardScreen::Get();
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->NewGame(c.mode, c.mode == GAME_MODE_HEAD_TO_HEAD), nullptr);
        if (auto* headToHead = dynamic_cast<test::HeldHeadToHead*>(GetKWBWorld()->GetGameLogic()))
        {
            headToHead->Force(c.state);
            headToHead->SetRound(c.turn);
        }
        CCaseSelect* board = screen->Cases();
        ASSERT_NE(board, nullptr);
        board->m_active = true;
        screen->Step(3);
        C3DUIElement* status = board->m_mainGroup->FindElement("textfield_status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(Text(status), WithoutBlanks(c.text));
        if (*c.text)
        {
            EXPECT_GT(WhitePixelsAround(*screen, status, 120, 30), 60) << "the line can be read";
        }
        if (GetKWBWorld())
            GetKWBWorld()->CloseAllPopups();
    }
}

} // namespace
