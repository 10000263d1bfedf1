// The five-case shell game on its generated mesh: the title popup and the intro, the shuffle's swaps
// and speed, the picks and their scores, and the buttons that also begin with "But_".
#include "MiniGameTestSupport.h"

#include "anim/ControlOps.h"
#include "screens/FiveCaseMonty.h"
#include "screens/Popups.h"
#include "ui/UIButton.h"

#include <cmath>

namespace
{

// Drives C5CaseMonty through the test world. The fixture adds a game and steps it by ticks, and
// the tests then press its buttons, send it pointer events or set its state and round count
// directly. A press is acted on in the tick that follows, so a Tick stands between a Press and its
// checks. The title popup holds the game still until it is closed, so Start goes back from it and
// ticks once before it returns the game. The score table and play counts carry over between games,
// so tests that loop clear the table or compare with an earlier count.
class FiveCaseMontyTest : public test::MiniGameTest
{
protected:
    // A game over a closed title popup, in round 1 (state 1).
    C5CaseMonty* Start()
    {
        auto* game = Add(new C5CaseMonty());
        World().PopupBack();
        Tick();
        return game;
    }
    // Ticks until the game is in the state, at most the ticks given.
    bool TickUntil(C5CaseMonty* game, int32_t state, int32_t limit = 2000)
    {
        // Stops before the first tick if the state is already reached. The limit keeps a stuck
        // game from hanging the test, and the state is read again after the loop, so reaching it
        // on the last tick still counts.
        for (int32_t i = 0; i < limit && game->m_gameState != state; ++i)
            Tick();
        return game->m_gameState == state;
    }
    // Positions run from 1 to 5 and the zero is fixed text, so 3 gives "But_03".
    static std::string PickButton(int32_t position) { return "But_0" + std::to_string(position); }
};

// Adds the game without Start, because Start would close the popup whose effect is checked here.
TEST_F(FiveCaseMontyTest, TheTitlePopupHoldsTheStartAndTheIntroPlays)
{
    auto* game = Add(new C5CaseMonty());
    auto* title = dynamic_cast<CTitlePopup*>(World().GetCurrentPopup());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->m_title, "5-Case Monte");
    EXPECT_EQ(World().GetTopPopupId(), POPUP_MESSAGE);
    EXPECT_TRUE(IsPlaying(game->m_introVoice));
    EXPECT_EQ(game->GetMillionPosition(), 5);
    EXPECT_EQ(ShownTexture(Find(game, "Value05"), "MULTITEXTURE_Values"), "Million");
    EXPECT_EQ(ShownTexture(Find(game, "Value01"), "MULTITEXTURE_Values"), "EmptyCase");
    // The camera element is the one the interface draws through.
    EXPECT_EQ(game->GetUIManager()->GetCameraElementIndex(), game->GetUIManager()->IndexOfElement("Cam_Main"));

    Tick(5);
    EXPECT_TRUE(game->m_waitingForStart) << "the title popup is still open";
    EXPECT_EQ(game->m_gameState, MONTY_STATE_NONE);
    World().PopupBack();
    Tick();
    EXPECT_FALSE(game->m_waitingForStart);
    EXPECT_EQ(game->m_gameState, MONTY_STATE_NEW_ROUND);
    EXPECT_TRUE(game->m_largeCaseOpen);
    EXPECT_EQ(test::PopupTestWorld::FieldText(game, "textfield_Rounds"), "Round 1");
    auto* million = Find<CUINode>(game, "Case05");
    ASSERT_NE(million, nullptr);
    EXPECT_FALSE(million->m_keepIdle);
    EXPECT_EQ(Find(game, "But_03")->GetState(), UI_STATE_HIDDEN);
}

// Notes the million's position after each swap, so entry n of the list is where it lies after n
// swaps and entry 0 is where it began.
TEST_F(FiveCaseMontyTest, RoundOneStartsWithTheMillionInFiveAndPlaysTwelveSwapsTheFirstTwoMovingIt)
{
    for (uint32_t seed : {1u, 77u, 4242u})
    {
        SCOPED_TRACE(seed);
        // Seeds before the game exists, so that whatever it draws from this generator repeats for
        // the same seed.
        platform::srand(seed);
        C5CaseMonty* game = Start();
        EXPECT_EQ(game->GetMillionPosition(), 5);
        ASSERT_TRUE(TickUntil(game, MONTY_STATE_SHUFFLE));
        EXPECT_EQ(game->m_swapsLeft, 12);
        std::vector<int32_t> positions = {game->GetMillionPosition()};
        int32_t done = 0;
        // The bound of 4000 ticks turns a shuffle that never ends into a failed state check below
        // instead of an endless loop.
        for (int32_t i = 0; i < 4000 && game->m_gameState == MONTY_STATE_SHUFFLE; ++i)
        {
            Tick();
            if (game->m_swapsDone != done)
            {
                // The expected count is taken over from the game afterwards, so a jump of two
                // fails here once and not again at every later swap.
                EXPECT_EQ(game->m_swapsDone, done + 1) << "one swap at a time";
                done = game->m_swapsDone;
                positions.push_back(game->GetMillionPosition());
            }
        }
        EXPECT_EQ(game->m_gameState, MONTY_STATE_PICK);
        EXPECT_EQ(done, 12);
        // Entries 1 and 2 are read next, so the test must stop here if fewer than two swaps were
        // seen.
        ASSERT_GE(positions.size(), 3u);
        EXPECT_NE(positions[1], positions[0]);
        EXPECT_NE(positions[2], positions[1]);
        // The pick buttons are pickable now and the shuffle's sound has ended.
        EXPECT_EQ(Find(game, "But_01")->GetState(), UI_STATE_NORMAL);
        EXPECT_FALSE(IsPlaying(game->m_shuffleSound));
        game->RequestDestroy();
        Tick();
    }
}

TEST_F(FiveCaseMontyTest, SwapsLeftAndSpeedFollowTheRoundsWon)
{
    struct Row
    {
        int32_t roundsWon;
        int32_t swaps;
        float speed;
    };
    // The rows fit 12 plus one and a half swaps for each round won, cut to a whole number: 1 round
    // gives 13.5 and so 13, 10 rounds give 27. The speeds fit 1 + 1.9 * won / (20 + won): for 10
    // rounds that is 1 + 19 / 30, or 1.6333.
    const Row rows[] = {{0, 12, 1.0f}, {1, 13, 1.0904762f}, {2, 15, 1.1727273f}, {10, 27, 1.6333333f}};
    C5CaseMonty* game = Start();
    CMeshInstance* group = Find(game, "ButG_Main")->GetNode();
    ASSERT_NE(group, nullptr);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.roundsWon);
        // Must be set before the state changes, since entering the shuffle works out the number of
        // swaps from it.
        game->m_roundsWon = row.roundsWon;
        game->SetGameState(MONTY_STATE_SHUFFLE);
        EXPECT_EQ(game->m_swapsLeft, row.swaps);
        EXPECT_EQ(game->m_swapsDone, 0);
        group->m_animState.SetPrimarySequenceTime(1000.0f); // the last swap has ended
        // Called directly and not through a tick, so exactly one step is taken and the count falls
        // by exactly one.
        game->ShuffleStep();
        EXPECT_EQ(game->m_swapsLeft, row.swaps - 1);
        const CKeySequenceXForm* swap = group->m_animState.GetPrimaryKeySequence();
        ASSERT_NE(swap, nullptr);
        ASSERT_NE(swap->m_sequence, nullptr);
        // Searching backwards from index 0 can match only at the start, so this is a test for the
        // prefix.
        EXPECT_EQ(std::string(swap->m_sequence->m_name).rfind("Swap_", 0), 0u) << swap->m_sequence->m_name;
        EXPECT_NEAR(swap->m_speed, row.speed, 1e-4f);
        // While the swap plays, the next waits.
        game->ShuffleStep();
        EXPECT_EQ(game->m_swapsLeft, row.swaps - 1);
    }
}

TEST_F(FiveCaseMontyTest, APickInThePickStateWinsARoundOrRecordsTheRun)
{
    struct Row
    {
        int32_t roundsWon;
        bool right;
        int32_t roundsAfter;
        double score; // -1: nothing recorded
    };
    // A right pick adds a round and records nothing. A wrong one sets the rounds to 0 and records
    // the run: three rounds won score 3, while one round won scores 0, the same as none.
    const Row rows[] = {{0, true, 1, -1}, {2, true, 3, -1}, {1, false, 0, 0.0}, {3, false, 0, 3.0}, {0, false, 0, 0.0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.roundsWon) + (row.right ? " right" : " wrong"));
        // The default entries would otherwise fill the table, and the checks for an empty table, a
        // single entry and first place could not hold.
        ClearTable(SCORE_TABLE_MONTE);
        // A wrong pick in the row before leaves two popups open. They have to go before Start,
        // which steps back only once, for the title popup.
        World().CloseAllPopups();
        C5CaseMonty* game = Start();
        game->m_roundsWon = row.roundsWon;
        game->SetGameState(MONTY_STATE_PICK);
        const int32_t million = game->GetMillionPosition();
        // The next position, wrapping from 5 to 1, is always a wrong one: 3 gives 4 and 5 gives 1.
        const int32_t picked = row.right ? million : million % 5 + 1;
        // The counts run on from row to row, so each row compares with its own starting values.
        const int32_t corrects = Plays("5_case_correct"), wrongs = Plays("5_case_wrong");
        ASSERT_TRUE(Press(game, PickButton(picked).c_str()));
        Tick();
        EXPECT_EQ(game->m_roundsWon, row.roundsAfter);
        EXPECT_EQ(game->m_gameState, MONTY_STATE_REVEAL);
        EXPECT_FALSE(Find(game, PickButton(picked).c_str())->IsSelected());
        const std::vector<CScoreEntry>& table = Card().GetTable(SCORE_TABLE_MONTE);
        if (row.score < 0)
        {
            EXPECT_TRUE(table.empty());
            EXPECT_EQ(Plays("5_case_correct"), corrects + 1);
            EXPECT_EQ(World().GetPopupDepth(), 0);
        }
        else
        {
            ASSERT_EQ(table.size(), 1u);
            EXPECT_EQ(table[0].m_score, row.score);
            EXPECT_EQ(Plays("5_case_wrong"), wrongs + 1);
            EXPECT_EQ(test::PopupTestWorld::FieldText(game, "textfield_Rounds"), "Game Over");
            // The table, then the initials of the first place over it.
            EXPECT_EQ(World().GetTopPopupId(), POPUP_INITIALS);
            EXPECT_EQ(World().GetPopupDepth(), 2);
            auto* initials = dynamic_cast<CInitialsPopup*>(World().GetCurrentPopup());
            ASSERT_NE(initials, nullptr);
            EXPECT_EQ(initials->m_table, SCORE_TABLE_MONTE);
            EXPECT_EQ(initials->m_place, 1);
        }
        game->RequestDestroy();
        Tick();
    }
}

// Loses a run on purpose, because only a lost run opens the popups that hold the next round back.
TEST_F(FiveCaseMontyTest, AfterTheRevealThePauseWaitsForThePopupsThenTheNextRoundBegins)
{
    ClearTable(SCORE_TABLE_MONTE);
    C5CaseMonty* game = Start();
    game->m_roundsWon = 2;
    game->SetGameState(MONTY_STATE_PICK);
    ASSERT_TRUE(Press(game, PickButton(game->GetMillionPosition() % 5 + 1).c_str()));
    Tick();
    ASSERT_EQ(World().GetTopPopupId(), POPUP_INITIALS);
    Tick(80);
    EXPECT_EQ(game->m_gameState, MONTY_STATE_PAUSE) << "the popups hold the next round back";
    // The timer has already run out, so the open popups are the only thing left to wait for, and
    // one tick after they close is enough.
    EXPECT_LT(game->m_timer, 0.0f);
    World().CloseAllPopups();
    // Read after the long wait, so the one new play belongs to the start of the next round.
    const int32_t moveOns = Plays("5_case_move_on");
    Tick();
    EXPECT_EQ(game->m_gameState, MONTY_STATE_NEW_ROUND);
    EXPECT_EQ(Plays("5_case_move_on"), moveOns + 1);
    EXPECT_EQ(test::PopupTestWorld::FieldText(game, "textfield_Rounds"), "Round 1") << "a lost run starts again";
}

TEST_F(FiveCaseMontyTest, AClickWhileShufflingOnlyDeselects)
{
    C5CaseMonty* game = Start();
    ASSERT_TRUE(TickUntil(game, MONTY_STATE_SHUFFLE));
    // Two rounds won make either kind of pick visible: a right one would give 3 and a wrong one 0.
    game->m_roundsWon = 2;
    const int32_t swapsLeft = game->m_swapsLeft;
    for (int32_t position = 1; position <= MONTY_CASES; ++position)
    {
        SCOPED_TRACE(position);
        ASSERT_TRUE(Press(game, PickButton(position).c_str()));
        // The group's swap still plays: the shuffle itself stands still in this tick.
        Find(game, "ButG_Main")->GetNode()->m_animState.SetPrimarySequenceTime(0.0f);
        Tick();
        EXPECT_FALSE(Find(game, PickButton(position).c_str())->IsSelected());
        EXPECT_EQ(game->m_gameState, MONTY_STATE_SHUFFLE);
        EXPECT_EQ(game->m_roundsWon, 2);
    }
    EXPECT_LE(game->m_swapsLeft, swapsLeft);
    EXPECT_EQ(Plays("5_case_correct") + Plays("5_case_wrong"), 0);
    EXPECT_EQ(Card().GetTable(SCORE_TABLE_MONTE).size(), size_t(SCORE_TABLE_SIZE)) << "the defaults only";
}

TEST_F(FiveCaseMontyTest, RetryRestartsRoundOneAfterTheRevealAndIsNeverAPick)
{
    // Retry is tried both where picks are ignored and where a press on a case button would be
    // judged as a pick.
    for (int32_t state : {MONTY_STATE_SHUFFLE, MONTY_STATE_PICK})
    {
        SCOPED_TRACE(state);
        ClearTable(SCORE_TABLE_MONTE);
        C5CaseMonty* game = Start();
        ASSERT_TRUE(TickUntil(game, MONTY_STATE_SHUFFLE));
        Tick(3);
        if (state == MONTY_STATE_PICK)
            game->SetGameState(MONTY_STATE_PICK);
        // Any value but 0 would do, so that the reset shows.
        game->m_roundsWon = 4;
        ASSERT_TRUE(Press(game, "BUT_Retry"));
        Tick();
        EXPECT_EQ(game->m_roundsWon, 0);
        EXPECT_EQ(game->m_gameState, MONTY_STATE_NEW_ROUND);
        EXPECT_EQ(game->m_swapsLeft, -1);
        EXPECT_TRUE(game->m_largeCaseOpen);
        EXPECT_FALSE(Find(game, "BUT_Retry")->IsSelected());
        EXPECT_EQ(test::PopupTestWorld::FieldText(game, "textfield_Rounds"), "Round 1");
        EXPECT_TRUE(Card().GetTable(SCORE_TABLE_MONTE).empty()) << "not a lost pick of case 0";
        // The million shows for 1.5 seconds before its case closes again.
        Tick(28);
        EXPECT_EQ(game->m_gameState, MONTY_STATE_NEW_ROUND);
        // At 0.05 seconds a tick, the 28 ticks above make 1.4 seconds and these three bring it to
        // 1.55, so the two checks stand on either side of the 1.5 seconds.
        Tick(3);
        EXPECT_NE(game->m_gameState, MONTY_STATE_NEW_ROUND);
        ASSERT_TRUE(TickUntil(game, MONTY_STATE_SHUFFLE));
        EXPECT_EQ(game->m_swapsLeft, 12);
        game->RequestDestroy();
        Tick();
    }
}

TEST_F(FiveCaseMontyTest, TheNamedButtonsAreNotPicks)
{
    ClearTable(SCORE_TABLE_MONTE);
    C5CaseMonty* game = Start();
    // The pick state is the one in which a button wrongly read as a case would end the run and
    // record a score.
    game->SetGameState(MONTY_STATE_PICK);
    ASSERT_TRUE(Press(game, "BUT_highscores"));
    Tick();
    EXPECT_EQ(World().GetTopPopupId(), POPUP_MONTE_SCORES);
    EXPECT_EQ(Find(game, "BUT_highscores")->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(game->m_gameState, MONTY_STATE_PICK);
    // The score popup has to be closed before the next press, so that Quit is tried on the game
    // alone.
    World().CloseAllPopups();

    ASSERT_TRUE(Press(game, "BUT_Quit"));
    Tick();
    EXPECT_TRUE(game->IsClosing());
    EXPECT_TRUE(Card().GetTable(SCORE_TABLE_MONTE).empty());
    EXPECT_NE(World().GetShellBackground(), nullptr) << "back to the menu over its background";
}

TEST_F(FiveCaseMontyTest, TheIntroStopsOnALeftReleaseOnceThePopupIsGone)
{
    auto* game = Add(new C5CaseMonty());
    // The handle is kept because the game sets its own to -1 when the intro stops.
    const int32_t intro = game->m_introVoice;
    ASSERT_TRUE(IsPlaying(intro));
    CInputEvent release = Pointer(test::POINTER_LEFT_UP);
    game->HandleInput(release);
    EXPECT_TRUE(IsPlaying(intro)) << "the title popup takes the input";
    World().PopupBack();
    Tick();
    CInputEvent press = Pointer(test::POINTER_LEFT_DOWN);
    game->HandleInput(press);
    EXPECT_TRUE(IsPlaying(intro));
    CInputEvent consumed = Pointer(test::POINTER_LEFT_UP);
    // A release that something else has already used must not stop the intro.
    consumed.m_flags = INPUT_FLAG_CONSUMED;
    game->HandleInput(consumed);
    EXPECT_TRUE(IsPlaying(intro));
    // The same event had no effect under the title popup, so it is the closed popup that makes the
    // difference.
    game->HandleInput(release);
    EXPECT_FALSE(IsPlaying(intro));
    EXPECT_EQ(game->m_introVoice, -1);
}

} // namespace
