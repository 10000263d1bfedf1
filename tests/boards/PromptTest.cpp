// What the case board tells the players while it waits: the choice of the own case whenever a game
// begins, where a series stands, and whose turn it is and what to pick where two play.
#include "BoardTestSupport.h"
#include "support/Pixels.h"

#include "game/ChallengeLogic.h"
#include "game/HeadToHeadLogic.h"
#include "game/HotSeatLogic.h"
#include "game/KWBWorld.h"
#include "game/Prize.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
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

// The words' pixels in a band around the element's screen point, in the colour that reads on its
// face.
int32_t WordPixelsAround(BoardScreen& screen, C3DUIElement* element, int32_t halfWidth, int32_t halfHeight)
{
    int32_t x = 0, y = 0;
    if (!test::ScreenPoint(element, x, y))
        return -1;
    return test::WordPixelsAround(screen.Driver(), x, y, halfWidth, halfHeight);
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
        EXPECT_GT(WordPixelsAround(*screen, cases->m_casesLeftNode, 100, 10), 40)
            << "CHOOSE YOUR CASE is read";
        if (GetKWBWorld())
            GetKWBWorld()->CloseAllPopups();
    }
}

// Playing on after a deal, as the challenge does from round 6: the board asks for the two cases to
// pick as it asks for the cases of a round, and counts down as they are picked. Its status line says
// the deal stands, for how much, and what the cases are opened for.
TEST(PromptTest, PlayingOnAfterADealTheBoardAsksForTwoCases)
{
    BoardScreen* screen = BoardScreen::Get();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->NewGame(GAME_MODE_TV_SHOW), nullptr);
    test::HeldShowLogic* logic = screen->Show();
    CCaseSelect* cases = screen->Cases();
    ASSERT_NE(logic, nullptr);
    ASSERT_NE(cases, nullptr);
    ASSERT_NE(cases->m_casesLeftNode, nullptr);
    ASSERT_TRUE(logic->ChooseOwnCase(26));
    logic->SetRound(6);
    // The offer that was accepted hid the prompt.
    cases->SetCasesLeftHidden(true);
    cases->m_active = true;
    struct Case
    {
        int32_t state;
        int32_t firstPick;
        const char* frame;
        const char* status;
    };
    for (const Case& c :
         {Case{30, -1, "casesleft_2", "Deal at $32,000 - open 2 cases to see what would have been offered"},
          Case{32, 5, "casesleft_1", "Deal at $900,000 - open 1 case to see what would have been offered"}})
    {
        SCOPED_TRACE(c.frame);
        logic->Force(c.state);
        logic->SetWinnings(c.state == 30 ? CPrizeEntry(32000.0, "$32,000") : CPrizeEntry(900000.0, "$900,000"));
        cases->m_firstPick = c.firstPick;
        cases->m_secondPick = -1;
        screen->Step(3);
        EXPECT_EQ(cases->m_casesLeftNode->GetState(), UI_STATE_NORMAL);
        EXPECT_EQ(test::ShownTexture(cases->m_casesLeftNode, "multitexture_casesleft"), c.frame);
        EXPECT_GT(WordPixelsAround(*screen, cases->m_casesLeftNode, 100, 10), 40) << "the prompt is read";
        C3DUIElement* status = cases->m_mainGroup->FindElement("textfield_status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(Text(status), WithoutBlanks(c.status));
        EXPECT_GT(WordPixelsAround(*screen, status, 120, 30), 20) << "the status line is read";
    }
    cases->m_firstPick = -1;
}

// After a deal the status line names the deal as each game records it: the television game as its
// winnings, the challenge and the hot seat as the game's result.
TEST(PromptTest, PlayingOnAfterADealTheStatusLineNamesTheDealInEveryGame)
{
    struct Case
    {
        int32_t mode;
        int32_t game;
        double offer;
        const char* status;
    };
    const Case cases[] = {
        {GAME_MODE_TV_SHOW, 1, 32000.0, "Deal at $32,000 - open 2 cases to see what would have been offered"},
        {GAME_MODE_CHALLENGE, 3, 110000.0,
         "Deal at $110,000 - open 2 cases to see what would have been offered"},
        {GAME_MODE_HOT_SEAT, 4, 165000.0,
         "Deal at $165,000 - open 2 cases to see what would have been offered"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.status);
        BoardScreen* screen = BoardScreen::Get();
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->NewGame(c.mode, false), nullptr);
        auto* logic = dynamic_cast<CTVShowLogic*>(GetKWBWorld()->GetGameLogic());
        ASSERT_NE(logic, nullptr);
        CCaseSelect* cases = logic->GetCaseSelect();
        CDealBoard* board = logic->GetDealBoard();
        ASSERT_NE(cases, nullptr);
        ASSERT_NE(board, nullptr);
        // Round 6 of the game, its offer on the board and the player's answer DEAL: the logic
        // records the deal its own way and plays on.
        logic->SetGameNumber(c.game);
        ASSERT_TRUE(logic->ChooseOwnCase(26));
        for (int32_t caseNumber = 1; caseNumber <= 15; ++caseNumber)
            ASSERT_GE(logic->OpenCase(caseNumber), 0);
        while (logic->GetRound() < 6)
            logic->NextRound();
        char label[32];
        FormatMoney(label, sizeof(label), c.offer, false);
        logic->GetRecordedOffers().assign(size_t(logic->GetRound()), CPrizeEntry(c.offer, label));
        logic->SetState(25);
        board->m_dealAnswer = 1;
        for (int32_t frame = 0; frame < 1500 && logic->GetState() != 30; ++frame)
            screen->Step(1);
        ASSERT_EQ(logic->GetState(), 30);
        cases->m_firstPick = -1;
        cases->m_secondPick = -1;
        screen->Step(2);
        C3DUIElement* status = cases->m_mainGroup->FindElement("textfield_status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(Text(status), WithoutBlanks(c.status));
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
        std::vector<double> results = {}; // the challenge: the games before this one, played to their own case
    };
    const Case cases[] = {
        {GAME_MODE_TV_SHOW, -1, 0, ""},
        {GAME_MODE_CHALLENGE, -1, 0, "Challenge game 1 of 5  -  total so far $0"},
        {GAME_MODE_CHALLENGE, -1, 0, "Challenge game 3 of 5  -  total so far $6,000", {1000.0, 5000.0}},
        {GAME_MODE_HOT_SEAT, -1, 0, "Game 1 of 6: Player 1 plays, Player 2 is the Banker"},
        {GAME_MODE_CUSTOM_PRIZES, -1, 0, "Player 1 plays, Player 2 is the Banker"},
        {GAME_MODE_DURATION_PRIZE, -1, 0, "Player 1 plays, Player 2 is the Banker"},
        {GAME_MODE_HEAD_TO_HEAD, 66, 1, "Player 1: open a case"},
        {GAME_MODE_HEAD_TO_HEAD, 77, 2, "Player 2: open one of the last two cases - it holds your winnings"},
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
        if (auto* challenge = dynamic_cast<CChallengeLogic*>(GetKWBWorld()->GetGameLogic()); !c.results.empty())
        {
            ASSERT_NE(challenge, nullptr);
            // Each game ends on its own case, which holds the result; the next game begins.
            for (size_t game = 0; game < c.results.size(); ++game)
            {
                challenge->SetGameNumber(int32_t(game) + 1);
                screen->Board()->m_revealedValueIndex = challenge->FindNearestValueIndex(c.results[game]);
                challenge->SetState(60);
                ASSERT_EQ(challenge->GetGameResult(int32_t(game) + 1), c.results[game]);
                challenge->SetState(4);
            }
            challenge->SetGameNumber(int32_t(c.results.size()) + 1);
            challenge->SetState(4);
        }
        board->m_active = true;
        screen->Step(3);
        C3DUIElement* status = board->m_mainGroup->FindElement("textfield_status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(Text(status), WithoutBlanks(c.text));
        if (*c.text)
        {
            // Black strokes on the light face count fewer full-ink pixels than white ones did.
            EXPECT_GT(WordPixelsAround(*screen, status, 120, 30), 20) << "the line can be read";
        }
        if (GetKWBWorld())
            GetKWBWorld()->CloseAllPopups();
    }
}

// The deal board's question says what its two buttons do, in every game a player answers alone.
TEST(PromptTest, TheDealBoardAsksWhetherToTakeTheBankersOffer)
{
    for (int32_t mode : {GAME_MODE_TV_SHOW, GAME_MODE_CHALLENGE, GAME_MODE_CUSTOM_PRIZES})
    {
        SCOPED_TRACE(mode);
        BoardScreen* screen = BoardScreen::Get();
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->NewGame(mode), nullptr);
        CDealBoard* board = screen->Board();
        ASSERT_NE(board, nullptr);
        board->m_active = true;
        board->ShowDealPanel(true);
        screen->Step(2);
        C3DUIElement* prompt = board->m_centerGroup->FindElement("textfield_dealprompt");
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(Text(prompt), WithoutBlanks("Take the Banker's offer?"));
        EXPECT_GT(WordPixelsAround(*screen, prompt, 120, 10), 20) << "the question is read";
        board->ShowDealPanel(false);
        if (GetKWBWorld())
            GetKWBWorld()->CloseAllPopups();
    }
}

// Head to head: the deal question names the player who answers it, and the panel of a player who
// has dealt says whose deal its amount is.
TEST(PromptTest, TheHeadToHeadDealBoardSaysWhoseDecisionAndWhoseDealItIs)
{
    struct Case
    {
        int32_t turn;   // the mover: odd turns are player 1's
        int32_t dealer; // the player who dealt before, 0 for none
        const char* prompt;
    };
    const Case cases[] = {
        {1, 0, "Player 1: take the Banker's offer?"},
        {2, 1, "Player 2: take the Banker's offer?"},
        {3, 2, "Player 1: take the Banker's offer?"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.prompt);
        BoardScreen* screen = BoardScreen::Get();
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->NewGame(GAME_MODE_HEAD_TO_HEAD), nullptr);
        auto* logic = dynamic_cast<test::HeldHeadToHead*>(GetKWBWorld()->GetGameLogic());
        ASSERT_NE(logic, nullptr);
        logic->SetRound(c.turn);
        logic->SetState(72);
        CDealBoard* board = screen->Board();
        ASSERT_NE(board, nullptr);
        // As the logic shows the deal of the player who sits out.
        if (c.dealer != 0)
            board->ShowHeadToHeadPanel(c.dealer, 16000.0);
        screen->Step(3);
        C3DUIElement* prompt = board->m_centerGroup->FindElement("textfield_dealprompt");
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(Text(prompt), WithoutBlanks(c.prompt));
        // The whole question on the field's face: words at its left and its right end.
        int32_t x = 0, y = 0;
        ASSERT_TRUE(test::ScreenPoint(prompt, x, y));
        EXPECT_GT(test::WordPixelsAround(screen->Driver(), x - 100, y, 40, 10), 20) << "the player is named";
        EXPECT_GT(test::WordPixelsAround(screen->Driver(), x + 100, y, 40, 10), 20) << "the question ends";
        if (c.dealer != 0)
        {
            C3DUIElement* picture = board->m_headToHeadGroup->FindElement("HeadToHead");
            ASSERT_NE(picture, nullptr);
            EXPECT_GT(WordPixelsAround(*screen, picture, 45, 20), 40) << "PLAYER n is read on the picture";
        }
        if (GetKWBWorld())
            GetKWBWorld()->CloseAllPopups();
    }
}

} // namespace
