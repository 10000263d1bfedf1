// The end of a game as the player reads it: the final choice names the two cases left and what
// keeping and trading mean, and once the own case is open both cases' contents show; after a deal in
// the challenge the own case's value shows on its display as in the television game.
#include "BoardTestSupport.h"
#include "support/Pixels.h"

#include "game/ChallengeLogic.h"
#include "game/KWBWorld.h"
#include "screens/DealBoard.h"
#include "screens/ResultsScreens.h"
#include "ui/UIButton.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

using test::BoardScreen;

std::string Text(C3DUIElement* element)
{
    auto* field = dynamic_cast<C3DUITextField*>(element);
    if (!field)
        return "<none>";
    std::string text;
    for (int32_t i = 0; i < field->GetLineCount(); i++)
        text += std::string(i ? "|" : "") + field->GetLineText(i);
    return text;
}

// The words' pixels in a band around the element's screen point, in the colour that reads on its
// face: what can be read there.
int32_t WordPixelsAround(BoardScreen& screen, C3DUIElement* element, int32_t halfWidth, int32_t halfHeight)
{
    int32_t x = 0, y = 0;
    if (!test::ScreenPoint(element, x, y))
        return -1;
    return test::WordPixelsAround(screen.Driver(), x, y, halfWidth, halfHeight);
}

// Pixels of the offer fields' own colour in the board's centre above the results' deal bar (x 12 to
// 28 units, y 13.5 to 19.4, 20 pixels a unit): the main offer field on the offer bar and the results'
// one on the offer line. Neither holds an offer at the end of a game, so neither may show as an
// empty bar.
int32_t EmptyOfferBarPixels(BoardScreen& screen)
{
    return test::PixelsInBox(screen, 240, 270, 560, 388, test::SampleElementColor("textfield_offer"), 12);
}

// Pixels of the high and low reveal boxes' own colours where the results' three boxes lie (12 to 28
// units across, 21.5 to 25.25 down): the final choice shows its two cases in the full box, so those
// two stand for nothing then and may not show as empty boxes.
int32_t EmptyRevealBoxPixels(BoardScreen& screen)
{
    int32_t count = 0;
    for (const char* box : {"Moviebox_High", "Moviebox_Low"})
        count += test::PixelsInBox(screen, 240, 430, 560, 505, test::SampleElementColor(box), 12);
    return count;
}

// Frames are kept in "final_choice/" beside the test program.
std::string FramePath(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "final_choice";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

struct FinalChoice
{
    const char* button;
    int32_t endCase;   // the case the player ends with
    int32_t otherCase; // the one left on the stage
};

TEST(FinalChoiceTest, TheChoiceNamesBothCasesThenShowsWhatEachHeld)
{
    // Own case 26 ($1,000,000: case c holds value c - 1) against case 3 ($5).
    const FinalChoice choices[] = {{"BUT_KEEP", 26, 3}, {"BUT_TRADE", 3, 26}};
    for (const FinalChoice& choice : choices)
    {
        SCOPED_TRACE(choice.button);
        BoardScreen* screen = BoardScreen::Get();
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->NewGame(GAME_MODE_TV_SHOW), nullptr);
        test::HeldShowLogic* logic = screen->Show();
        CDealBoard* board = screen->Board();
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(board, nullptr);
        ASSERT_TRUE(logic->ChooseOwnCase(26));
        for (int32_t k = 1; k <= 25; ++k)
        {
            if (k != 3)
            {
                ASSERT_TRUE(logic->OpenCaseByNumber(k)) << k;
            }
        }
        board->m_revealedValueIndex = -1;
        ASSERT_EQ(logic->CountValuesInPlay(), 2);

        logic->m_held = false;
        logic->SetState(55);
        for (int32_t frame = 0; frame < 600 && logic->GetState() != 57; ++frame)
            screen->Driver().Step(1, 100);
        ASSERT_EQ(logic->GetState(), 57);
        screen->Step(3);

        C3DUIElement* cases = board->m_mainGroup->FindElement("textfield_finalcases");
        ASSERT_NE(cases, nullptr);
        EXPECT_EQ(Text(cases), "Your case: 26      The other case: 3");
        EXPECT_GT(WordPixelsAround(*screen, cases, 150, 6), 40) << "the two cases can be read";
        C3DUIElement* question = board->m_mainGroup->FindElement("textfield_tradequestion");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->GetState(), UI_STATE_NORMAL);
        EXPECT_GT(WordPixelsAround(*screen, question, 150, 20), 80) << "what keeping and trading mean";
        EXPECT_LT(EmptyOfferBarPixels(*screen), 20) << "an empty offer bar at the choice";
        EXPECT_LT(EmptyRevealBoxPixels(*screen), 20) << "boxes for no case at the choice";
        EXPECT_EQ(board->m_fullBox->GetState(), UI_STATE_NORMAL) << "the box the cases are shown in";
        screen->Driver().SavePng(FramePath(std::string("choice_") + choice.button + ".png"));

        auto* button = dynamic_cast<C3DUIButton*>(board->m_mainGroup->FindElement(choice.button));
        ASSERT_NE(button, nullptr);
        button->SetState(UI_STATE_SELECTED);
        bool sawBoth = false;
        for (int32_t frame = 0; frame < 1200 && logic->GetState() < 61; ++frame)
        {
            screen->Driver().Step(1, 100);
            if (!sawBoth && logic->GetState() >= 59)
            {
                screen->Step(2);
                const std::string end = choice.endCase == 26 ? "$1,000,000" : "$5";
                const std::string other = choice.otherCase == 26 ? "$1,000,000" : "$5";
                EXPECT_EQ(Text(cases), "Your case " + std::to_string(choice.endCase) + ": " + end + "      Case " +
                                           std::to_string(choice.otherCase) + ": " + other);
                EXPECT_GT(WordPixelsAround(*screen, cases, 150, 6), 40) << "both cases' contents can be read";
                // No deal was made: the deal's amount field above the line hides with its bar.
                EXPECT_LT(test::PixelsNear(*screen, cases, 150, 30, test::SampleElementColor("textfield_youroffer"), 12),
                          20)
                    << "an empty deal amount box";
                EXPECT_LT(EmptyOfferBarPixels(*screen), 20) << "an empty offer bar beside both cases' contents";
                EXPECT_LT(EmptyRevealBoxPixels(*screen), 20)
                    << "boxes for no case beside both cases' contents";
                screen->Driver().SavePng(FramePath(std::string("values_") + choice.button + ".png"));
                sawBoth = true;
            }
        }
        EXPECT_TRUE(sawBoth);
        EXPECT_EQ(logic->GetOwnCase(), choice.endCase);
        if (CKWBWorld* world = GetKWBWorld())
            world->CloseAllPopups();
    }
}

// The own case's tag after a deal in the challenge: the display shows the own case's value as a
// picture of the amount, as in the television game, in the first game and in the next one.
TEST(FinalChoiceTest, AfterAChallengeDealTheOwnCaseTagShowsItsValue)
{
    BoardScreen* screen = BoardScreen::Get();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->NewGame(GAME_MODE_CHALLENGE, false), nullptr);
    CKWBWorld* world = GetKWBWorld();
    int32_t tagsSeen = 0;
    int32_t shownGame = 0;
    for (int32_t frame = 0; frame < 12000 && tagsSeen < 2 && world->GetGameLogic(); ++frame)
    {
        auto* logic = dynamic_cast<CChallengeLogic*>(world->GetGameLogic());
        ASSERT_NE(logic, nullptr);
        test::PickAsThePlayer(*logic);
        CDealBoard* board = logic->GetDealBoard();
        const int32_t state = logic->GetState();
        // The own case has opened: its display shows its value.
        if (state == 52 && shownGame != logic->GetGameNumber() && board->m_fullValueNode &&
            board->m_fullValueNode->GetState() == UI_STATE_NORMAL)
        {
            shownGame = logic->GetGameNumber();
            SCOPED_TRACE(shownGame);
            screen->Step(2);
            const int32_t index = board->m_revealedValueIndex;
            ASSERT_GE(index, 0);
            const std::string frameName =
                "value" + CDealBoard::GetValueNodeName(index, logic->GetPrizeEntry(index).m_value);
            EXPECT_EQ(test::ShownTexture(board->m_fullValueNode, "multitexture_values"), frameName);
            // The amount's words on the tag's own colour, not a dark box.
            const uint32_t face = test::SampleElementColor(frameName);
            EXPECT_GT(test::PixelsNear(*screen, board->m_fullValueNode, 40, 8, test::SampleTextColor(face)), 15)
                << "the own case's amount can be read";
            EXPECT_GT(test::PixelsNear(*screen, board->m_fullValueNode, 40, 8, face), 200) << "the tag shows its colour";
            screen->Driver().SavePng(FramePath("own_case_tag_game" + std::to_string(shownGame) + ".png"));
            ++tagsSeen;
        }
        // The series' results between games: on to the next game.
        if (state == 62)
            for (CGameActionLayer* layer : world->GetLayers())
                if (auto* results = dynamic_cast<CChallengeResults*>(layer); results && !results->IsClosing())
                {
                    results->PressNextGame();
                    break;
                }
        screen->Driver().Step(1, 100);
    }
    EXPECT_EQ(tagsSeen, 2);
}

} // namespace
