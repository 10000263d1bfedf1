// The memory game on its four generated boards: the deal, a move's two cases, the notice between
// boards, the run's score and the restart.
#include "MiniGameTestSupport.h"

#include "screens/MainScreen.h"
#include "screens/MemoryGame.h"
#include "screens/Popups.h"
#include "ui/UIButton.h"

#include <map>

namespace
{

// Plays CMemoryMiniGame by pressing its case buttons, with the board's own table of pairs telling
// the tests which cases match. Positions count from 0, while the button and node ids count from
// 01. A board deals again on its first tick, so positions may be looked up only after that tick,
// which Board takes care of. Clearing a board leads, after a notice, to a new board object that
// carries the moves on, so tests that cross boards fetch the current one with TopBoard. A tick is
// 0.05 seconds, from which the tick counts follow.
class MemoryGameTest : public test::MiniGameTest
{
protected:
    // A board whose first tick (the deal again) has passed.
    CMemoryMiniGame* Board(int32_t round, int32_t moves = 0, bool bReplay = false)
    {
        auto* board = Add(new CMemoryMiniGame(round, moves, bReplay));
        Tick();
        return board;
    }
    static std::string CaseButton(int32_t position)
    {
        char id[32];
        // Position 0 gives "But_Briefcase_01". The text before the number is 14 characters long,
        // which the tests rely on when they cut the number out to build a node id.
        std::snprintf(id, sizeof(id), "But_Briefcase_%02d", position + 1);
        return id;
    }
    // Two positions of one pair, or of two different pairs.
    static std::pair<int32_t, int32_t> Positions(const CMemoryMiniGame* board, bool bSamePair)
    {
        // Entries of -1 are cases already matched and are passed over. The first fitting two in
        // board order are returned, the lower position first, and -1 twice when none are left.
        for (int32_t a = 0; a < board->m_caseCount; ++a)
            for (int32_t b = a + 1; b < board->m_caseCount; ++b)
                if (board->m_board[a] != -1 && board->m_board[b] != -1 &&
                    (board->m_board[a] == board->m_board[b]) == bSamePair)
                    return {a, b};
        return {-1, -1};
    }
    // Presses a case button and lets the board act on it.
    void Open(CMemoryMiniGame* board, int32_t position)
    {
        // A failed assertion leaves only this helper, not the test that called it, so the position
        // is printed to show which press failed.
        ASSERT_TRUE(Press(board, CaseButton(position).c_str())) << position;
        Tick();
    }
    // Clicks every pair of the board, right each time.
    void ClearBoard(CMemoryMiniGame* board)
    {
        // A right move sets both entries to -1, so each new search finds another pair until none
        // remains. No case may be open at the start, or the first press would complete that older
        // move and the pairs would be out of step.
        for (std::pair<int32_t, int32_t> pair = Positions(board, true); pair.first >= 0; pair = Positions(board, true))
        {
            Open(board, pair.first);
            Open(board, pair.second);
        }
    }
    // The memory board on top of the world's layers that is not closing, or null.
    CMemoryMiniGame* TopBoard()
    {
        const std::vector<CGameActionLayer*>& layers = World().GetLayers();
        // Goes from the top layer down. A finished board can still be in the list beside its
        // successor, so closing ones are skipped.
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (auto* board = dynamic_cast<CMemoryMiniGame*>(*it); board && !board->IsClosing())
                return board;
        return nullptr;
    }
};

TEST_F(MemoryGameTest, EveryPictureLiesExactlyTwiceOnEveryBoard)
{
    const int32_t counts[] = {16, 28, 42, 52};
    for (int32_t round = 1; round <= MEMORY_ROUNDS; ++round)
    {
        SCOPED_TRACE(round);
        CMemoryMiniGame* board = Board(round, 0, true);
        EXPECT_EQ(board->m_caseCount, counts[round - 1]);
        // The deal is random, so one good board proves little; twenty are dealt for each size.
        for (int32_t deal = 0; deal < 20; ++deal)
        {
            board->DealBoard();
            std::map<int32_t, int32_t> copies;
            for (int32_t position = 0; position < MEMORY_MAX_CASES; ++position)
            {
                if (position >= board->m_caseCount)
                    EXPECT_EQ(board->m_board[position], -1);
                else
                    ++copies[board->m_board[position]];
            }
            // With 16 cases there must be 8 different pair numbers. As each is also checked to lie
            // from 0 to 7 and to occur twice, none can be missing.
            ASSERT_EQ(copies.size(), size_t(board->m_caseCount / 2));
            for (const auto& [pair, count] : copies)
            {
                EXPECT_GE(pair, 0);
                EXPECT_LT(pair, board->m_caseCount / 2);
                EXPECT_EQ(count, 2) << "pair " << pair;
            }
            // Sorted, the pictures must read 0, 1, 2 and so on, which shows that none occurs twice
            // and so no two pairs look alike. A copy is sorted to leave the board's own order as
            // dealt.
            std::vector<int32_t> pictures(std::begin(board->m_pictures), std::end(board->m_pictures));
            std::sort(pictures.begin(), pictures.end());
            for (int32_t i = 0; i < MEMORY_PICTURES; ++i)
                EXPECT_EQ(pictures[size_t(i)], i);
        }
        // Each case shows its pair's picture.
        const int32_t pair = board->m_board[0];
        // The lookup has two steps: the board gives the pair at a position, and the picture list
        // gives that pair's picture. Picture 7 would be the frame "model_07".
        char frame[16];
        std::snprintf(frame, sizeof(frame), "model_%02d", board->m_pictures[pair]);
        EXPECT_EQ(ShownTexture(Find(board, "Node_01"), "MULTITEXTURE_Girls"), frame);
        board->RequestDestroy();
        Tick();
    }
}

TEST_F(MemoryGameTest, ABoardIsDealtAgainOnItsFirstTickWithoutAPopup)
{
    // The popup has to be open before the board is added, or the first tick would already deal.
    World().ShowPopup(POPUP_ERROR, false);
    auto* board = Add(new CMemoryMiniGame(2, 7, false));
    Tick(3);
    EXPECT_TRUE(board->m_dealPending);
    EXPECT_EQ(Plays("memory_intro"), 0) << "only the first board speaks";
    World().CloseAllPopups();
    Tick();
    EXPECT_FALSE(board->m_dealPending);
    EXPECT_EQ(board->m_moves, 7) << "only round 1 resets the moves";
    EXPECT_EQ(test::PopupTestWorld::FieldText(board, "textfield_rounds"), "Moves: 7  Round: 2");
}

TEST_F(MemoryGameTest, AWrongPairClosesAfterASecondOrAtOnceOnALeftPress)
{
    for (bool bPress : {false, true})
    {
        SCOPED_TRACE(bPress ? "pressed" : "waited");
        CMemoryMiniGame* board = Board(1);
        // The second case must not match the first, so that the move is a wrong one.
        const auto [first, second] = Positions(board, false);
        Open(board, first);
        EXPECT_EQ(board->m_firstPick, first);
        // A move is counted when its second case opens, not at the first.
        EXPECT_EQ(board->m_moves, 0);
        EXPECT_EQ(Find(board, CaseButton(first).c_str())->GetState(), UI_STATE_DISABLED);
        EXPECT_EQ(Find(board, CaseButton(second).c_str())->GetState(), UI_STATE_NORMAL);
        const int32_t wrongs = Plays("memory_wrong");
        Open(board, second);
        EXPECT_EQ(board->m_secondPick, second);
        EXPECT_EQ(board->m_moves, 1);
        EXPECT_EQ(Plays("memory_wrong"), wrongs + 1);
        // While a wrong pair is shown, no case can be pressed, not even those that took no part in
        // the move.
        for (int32_t position = 0; position < board->m_caseCount; ++position)
            EXPECT_EQ(Find(board, CaseButton(position).c_str())->GetState(), UI_STATE_DISABLED) << position;
        int32_t ticks = 0;
        if (bPress)
        {
            CInputEvent press = Pointer(test::POINTER_LEFT_DOWN);
            board->HandleInput(press);
            // The press only runs the timer down to zero; the closing itself happens in the next
            // tick.
            EXPECT_EQ(board->m_revealTimer, 0.0f);
        }
        for (; ticks < 40 && board->m_firstPick != -1; ++ticks)
            Tick();
        // A second after the move, or at the next tick after the press.
        if (bPress)
            EXPECT_EQ(ticks, 1);
        else
        {
            // One second is 20 ticks, with one either way for rounding in the timer.
            EXPECT_GE(ticks, 19);
            EXPECT_LE(ticks, 21);
        }
        // The picks are given up one after the other: the first goes when the wait ends, the
        // second two or three ticks later, and only then are the buttons checked to be usable
        // again.
        EXPECT_EQ(board->m_secondPick, second);
        ticks = 0;
        for (; ticks < 40 && board->m_secondPick != -1; ++ticks)
            Tick();
        EXPECT_GE(ticks, 2);
        EXPECT_LE(ticks, 3);
        EXPECT_EQ(board->m_secondPick, -1);
        EXPECT_EQ(Find(board, CaseButton(first).c_str())->GetState(), UI_STATE_NORMAL);
        EXPECT_EQ(Find(board, CaseButton(second).c_str())->GetState(), UI_STATE_NORMAL);
        for (int32_t position : {first, second})
        {
            // Cutting 14 characters from "But_Briefcase_03" leaves "03", and so the id "Node_03".
            auto* node = Find<CUINode>(board, ("Node_" + CaseButton(position).substr(14)).c_str());
            ASSERT_NE(node, nullptr);
            // The closing clip may still be waiting behind another one, so either place counts.
            EXPECT_TRUE(node->GetQueuedClip() == "Open_Closed" || PlayingClip(node) == "Open_Closed");
        }
        board->RequestDestroy();
        Tick();
    }
}

TEST_F(MemoryGameTest, AMatchingPairStaysOpenWithItsButtonsDisabled)
{
    CMemoryMiniGame* board = Board(1);
    const auto [first, second] = Positions(board, true);
    Open(board, first);
    const int32_t corrects = Plays("memory_correct");
    Open(board, second);
    EXPECT_EQ(Plays("memory_correct"), corrects + 1);
    EXPECT_EQ(board->m_board[first], -1);
    EXPECT_EQ(board->m_board[second], -1);
    EXPECT_EQ(board->m_firstPick, -1);
    EXPECT_EQ(board->m_secondPick, -1);
    EXPECT_EQ(board->m_moves, 1);
    // Two seconds are longer than a wrong pair needs to close, so a matched pair that closed by
    // mistake would show by now.
    Tick(40);
    EXPECT_EQ(Find(board, CaseButton(first).c_str())->GetState(), UI_STATE_DISABLED);
    EXPECT_EQ(Find(board, CaseButton(second).c_str())->GetState(), UI_STATE_DISABLED);
    // Matched cases are passed over in the search, so this is a case that is still closed.
    const auto [other, unused] = Positions(board, false);
    EXPECT_EQ(Find(board, CaseButton(other).c_str())->GetState(), UI_STATE_NORMAL);
    // The case stays open: its last clip is the opening one.
    const std::string node = "Node_" + CaseButton(first).substr(14);
    EXPECT_EQ(PlayingClip(Find(board, node.c_str())), "Closed_Open");
    EXPECT_EQ(test::PopupTestWorld::FieldText(board, "textfield_rounds"), "Moves: 1  Round: 1");
}

TEST_F(MemoryGameTest, AClickDuringTheNoticeBringsTheNextBoard)
{
    CMemoryMiniGame* board = Board(1);
    ClearBoard(board);
    // Sixteen cases make eight pairs, each found in one move.
    EXPECT_EQ(board->m_moves, 8);
    EXPECT_GT(board->m_noticeTimer, 7.0f);
    EXPECT_EQ(Find(board, "ButG_Notice")->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(test::PopupTestWorld::FieldText(board, "textfield_Notice"),
              "Congratulations, you have advanced to the next round.");
    EXPECT_TRUE(IsPlaying(board->m_sound));
    Tick(10);
    EXPECT_FALSE(board->IsClosing()) << "the notice shows for 7.5 seconds";
    CInputEvent release = Pointer(test::POINTER_LEFT_UP);
    board->HandleInput(release);
    // The release does not end the notice itself. It cuts the time left to less than one tick, so
    // the next tick brings the new board.
    EXPECT_FLOAT_EQ(board->m_noticeTimer, 0.01f);
    Tick();
    EXPECT_TRUE(board->IsClosing());
    CMemoryMiniGame* next = TopBoard();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->m_round, 2);
    EXPECT_EQ(next->m_caseCount, 28);
    EXPECT_EQ(next->m_moves, 8);
    EXPECT_FALSE(next->m_replay);
    EXPECT_NE(Find(next, "But_Briefcase_28"), nullptr);
}

TEST_F(MemoryGameTest, TheRunScoresTheMovesOverFourBoards)
{
    ClearTable(SCORE_TABLE_MEMORY);
    // The returned board is not kept, because the loop fetches the board of each round from the
    // layers.
    Board(1);
    // Grows by one move a pair, 8 + 14 + 21 + 26, and by the one wrong move in round 2, so the run
    // ends at 70.
    int32_t expected = 0;
    for (int32_t round = 1; round <= MEMORY_ROUNDS; ++round)
    {
        SCOPED_TRACE(round);
        CMemoryMiniGame* board = TopBoard();
        ASSERT_NE(board, nullptr);
        ASSERT_EQ(board->m_round, round);
        if (round == 2)
        {
            // One wrong move counts too.
            const auto [a, b] = Positions(board, false);
            Open(board, a);
            Open(board, b);
            // Covers the second of showing and the few ticks of closing, at most 24 together.
            // ClearBoard needs both picks free again.
            Tick(25);
            ++expected;
        }
        ClearBoard(board);
        expected += board->m_caseCount / 2;
        EXPECT_EQ(board->m_moves, expected);
        if (round == MEMORY_ROUNDS)
        {
            EXPECT_EQ(test::PopupTestWorld::FieldText(board, "textfield_Notice"),
                      "Congratulations, you have completed all memory challenges.");
        }
        // Lets the notice run out without a click: 7.5 seconds are 150 ticks, and two more cover
        // rounding.
        Tick(int32_t(MEMORY_NOTICE_SECONDS / 0.05f) + 2);
    }
    EXPECT_EQ(TopBoard(), nullptr);
    const std::vector<CScoreEntry>& table = Card().GetTable(SCORE_TABLE_MEMORY);
    // The three earlier boards record nothing; the run as a whole gives one entry.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].m_score, double(expected));
    EXPECT_EQ(World().GetTopPopupId(), POPUP_INITIALS);
    EXPECT_EQ(World().GetPopupDepth(), 2);
    EXPECT_NE(World().GetShellBackground(), nullptr);
    bool bMenu = false;
    for (CGameActionLayer* layer : World().GetLayers())
        bMenu = bMenu || (dynamic_cast<CMainScreen*>(layer) && !layer->IsClosing());
    EXPECT_TRUE(bMenu);
}

TEST_F(MemoryGameTest, PlayStartsTheRunAgainFromBoardOneCountingFromZero)
{
    // Starts at round 3 with 30 moves, so that a round or a count carried over would show.
    CMemoryMiniGame* board = Board(3, 30);
    const int32_t intros = Plays("memory_intro");
    ASSERT_TRUE(Press(board, "BUT_Play"));
    Tick();
    EXPECT_TRUE(board->IsClosing());
    CMemoryMiniGame* first = TopBoard();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_round, 1);
    EXPECT_TRUE(first->m_replay);
    EXPECT_EQ(first->m_moves, 0);
    EXPECT_EQ(Plays("memory_intro"), intros) << "no intro on a replay";
    EXPECT_EQ(test::PopupTestWorld::FieldText(first, "textfield_rounds"), "Moves: 0  Round: 1");
    // The player is told that the run started again, not only shown round 1.
    auto* restart = test::PopupTestWorld::Find<C3DUITextField>(first, "textfiled_rounds");
    ASSERT_NE(restart, nullptr);
    std::string line;
    // The field may break the text into several lines, so they are joined with single spaces
    // before the comparison.
    for (int32_t i = 0; i < restart->GetLineCount(); ++i)
        line += std::string(i ? " " : "") + restart->GetLineText(i);
    EXPECT_EQ(line, MEMORY_RESTART_TEXT);
    // It stays while the board is dealt and goes as the player opens the first case.
    Tick();
    EXPECT_EQ(test::PopupTestWorld::FieldText(first, "textfiled_rounds"), MEMORY_RESTART_TEXT);
    ASSERT_TRUE(Press(first, "But_Briefcase_01"));
    Tick();
    EXPECT_EQ(test::PopupTestWorld::FieldText(first, "textfiled_rounds"), "");
    // A board reached by play, or a run begun from the menu, has no such line.
    for (CMemoryMiniGame* other : {Board(1, 0, false), Board(2, 12, false)})
        EXPECT_EQ(test::PopupTestWorld::FieldText(other, "textfiled_rounds"), "");
}

TEST_F(MemoryGameTest, PositionsOffTheBoardAreIgnored)
{
    CMemoryMiniGame* board = Board(1);
    // On a board of 16 cases, 16 is the first position past the end, and 51 and 52 are the last
    // position of the largest board and the one after it.
    for (int32_t position : {-1, 16, 51, 52, 1000})
    {
        SCOPED_TRACE(position);
        // No button leads to these positions, so the method is called directly.
        board->OpenCase(position);
        EXPECT_EQ(board->m_firstPick, -1);
        EXPECT_EQ(board->m_secondPick, -1);
        EXPECT_EQ(board->m_moves, 0);
    }
    board->OpenCase(3);
    // With one case already open, a bad position must neither count as the second pick nor drop
    // the first.
    board->OpenCase(-7);
    board->OpenCase(16);
    EXPECT_EQ(board->m_firstPick, 3);
    EXPECT_EQ(board->m_secondPick, -1);
}

TEST_F(MemoryGameTest, TheCaseButtonsHaveTheMemoryCuesAndTheIntroStopsOnARelease)
{
    CMemoryMiniGame* board = Board(1);
    for (int32_t position = 0; position < board->m_caseCount; ++position)
    {
        auto* button = Find<C3DUIButton>(board, CaseButton(position).c_str());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->m_overCue, CueOf("memory_rollover"));
        EXPECT_EQ(button->m_selectCue, CueOf("memory_select"));
    }
    // The handle is kept so that the same sound can be asked about after the release, whatever the
    // board then holds.
    const int32_t intro = board->m_sound;
    ASSERT_TRUE(IsPlaying(intro));
    CInputEvent release = Pointer(test::POINTER_LEFT_UP);
    board->HandleInput(release);
    EXPECT_FALSE(IsPlaying(intro));
}

} // namespace
