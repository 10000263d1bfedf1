/*
 * Shows what finished games brought in and leads on to the next game or the main menu. Each of the
 * three layers takes the running game logic in its constructor through a cast that gives null for
 * another kind of game. Activate loads the mesh, looks up the main button group and writes the
 * amounts into its text fields; Tick then polls the group's selected IDs and acts on the first one
 * it knows. RequestDestroy clears the group pointer, and Tick returns at once without it, so a
 * closing layer does nothing more. The challenge ends in two steps: Finish records the total and
 * sets a flag, and a later Tick ends the game once no popup is left.
 */
#include "screens/ResultsScreens.h"

#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UITextField.h"

#include <cstdio>
#include <string>

namespace
{

constexpr const char* CHALLENGE_RESULTS_MESH = "DATA/UI/Shell/Results/Results.mesh";
constexpr const char* HOT_SEAT_RESULTS_MESH = "DATA/UI/Shell/results_headtohead/results_headtohead.mesh";
constexpr const char* SINGLE_GAME_RESULTS_MESH = "DATA/UI/Shell/Results_singlegame/Results_singlegame.mesh";

const ButtonNameRecord CHALLENGE_BUTTONS[] = {{"BUT_MAINMENU"}, {"BUT_NEXTGAME"}};
const ButtonNameRecord NEXT_ROUND_BUTTON[] = {{"But_startnextround"}};
const ButtonNameRecord QUIT_BUTTON[] = {{"But_Quit"}};
const ButtonNameRecord ACCEPT_BUTTON[] = {{"BUT_ACCEPT"}};

// The first state of a later challenge game: the choice of the own case.
constexpr int32_t STATE_CHOOSE_CASE = 4;
// The last challenge game that leaves a next one.
constexpr int32_t LAST_GAME_WITH_NEXT = 4;

// The text is formatted in a local buffer but returned as a string of its own, so callers may keep
// it.
std::string Money(double amount, bool bCents)
{
    char text[MONEY_TEXT_SIZE];
    return FormatMoney(text, sizeof(text), amount, bCents);
}

// Gives null for a missing group as well as for an element of another class, so callers test the
// result once.
template <class T> T* FindIn(C3DUIButtonGroup* group, const char* id)
{
    return group ? dynamic_cast<T*>(group->FindElement(id)) : nullptr;
}

// Empties the field and writes the text, laid out again.
void SetFieldText(C3DUITextField* field, const std::string& text)
{
    if (!field)
        return;
    // AppendText adds to the lines already there, so the old ones go first; an empty text just
    // leaves the field cleared.
    field->ClearLines();
    if (!text.empty())
        field->AppendText(text.c_str(), true);
}

void SetElementState(C3DUIButtonGroup* group, const char* id, int32_t state)
{
    if (C3DUIElement* element = FindIn<C3DUIElement>(group, id))
        element->SetState(state);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CChallengeResults

CChallengeResults::CChallengeResults()
{
    CKWBWorld* world = GetKWBWorld();
    // When no challenge is running the results keep their -1.0 and Activate stops after summing
    // them.
    m_logic = world ? dynamic_cast<CChallengeLogic*>(world->GetGameLogic()) : nullptr;
    if (m_logic)
    {
        // Games count from 1 and the array from 0: game 5 is kept in m_results[4].
        for (int32_t game = 1; game <= CHALLENGE_GAMES; game++)
            m_results[game - 1] = m_logic->GetGameResult(game);
    }
}

void CChallengeResults::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    if (!bActive)
        return;
    LoadUI(CHALLENGE_RESULTS_MESH);
    m_mainGroup = SetUpScreenButtons(*this, CHALLENGE_BUTTONS);
    // The total does not depend on the mesh: a missing field must not record 0.
    m_total = 0.0;
    // A game not played holds -1.0 and must not lower the total: 100, 0.01 and three times -1.0
    // give 100.01, not 97.01.
    for (double result : m_results)
    {
        if (result > 0.0)
            m_total += result;
    }
    if (!m_mainGroup || !m_logic)
        return;
    // After game 5 (5 > 4) no game follows, so the main menu button is the one way on.
    if (m_logic->GetGameNumber() > LAST_GAME_WITH_NEXT)
        SetElementState(m_mainGroup, "BUT_NEXTGAME", UI_STATE_HIDDEN);
    for (int32_t game = 1; game <= CHALLENGE_GAMES; game++)
    {
        char nodeID[32];
        char fieldID[32];
        std::snprintf(nodeID, sizeof(nodeID), "node_game%i", game);
        std::snprintf(fieldID, sizeof(fieldID), "textfield_game%i", game);
        const double result = m_results[game - 1];
        auto* field = FindIn<C3DUITextField>(m_mainGroup, fieldID);
        SetFieldText(field, std::string());
        C3DUIElement* node = FindIn<C3DUIElement>(m_mainGroup, nodeID);
        // A game without a result loses its row: its field was emptied above and its node is
        // hidden here. A result of 0 is a played game and would still be shown.
        if (result == GAME_RESULT_NONE)
        {
            if (node)
                node->SetState(UI_STATE_HIDDEN);
            continue;
        }
        if (node)
            node->SetState(UI_STATE_NORMAL);
        SetFieldText(field, Money(result, true));
    }
    m_totalField = FindIn<C3DUITextField>(m_mainGroup, "textfield_total");
    SetFieldText(m_totalField, Money(m_total, true));
    m_highScoreField = FindIn<C3DUITextField>(m_mainGroup, "textfield_highscore");
    CKWBWorld* world = GetKWBWorld();
    const CScoreCard* card = world ? world->GetScoreCard() : nullptr;
    if (card)
        SetFieldText(m_highScoreField, Money(card->GetTopScore(SCORE_TABLE_CHALLENGE), true));
    m_logic->SetCurrentMusic("main_theme");
}

void CChallengeResults::Tick(float seconds)
{
    if (!m_mainGroup)
        return;
    CKWBWorld* world = GetKWBWorld();
    // The game must not end while the score table or the initials entry opened by Finish is still
    // up, so both the current popup and the popup depth have to be clear. The score card is saved
    // only after that.
    if (m_finishing && world && !world->GetCurrentPopup() && world->GetPopupDepth() == 0)
    {
        world->CloseShellBackground();
        world->EndGame(nullptr); // also closes this screen with every other layer
        // EndGame may already have asked this layer to close; the test avoids a second request.
        if (!IsClosing())
            RequestDestroy();
        if (CScoreCard* card = world->GetScoreCard())
            card->Save(true);
        // The logic goes with the game just ended, so the pointer must not be used again.
        m_logic = nullptr;
        return;
    }
    C3DUIActionLayer::Tick(seconds);
    // The IDs are a copy, so changing a button's state does not disturb the loop. Each handled
    // press returns at once, because it may have closed the layer and cleared m_mainGroup.
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_NEXTGAME"))
        {
            PressNextGame();
            return;
        }
        if (IsButtonID(id, "BUT_MAINMENU"))
        {
            PressMainMenu();
            // Back to normal, or the button would still be among the selected IDs at the next tick
            // while the popups are open.
            SetElementState(m_mainGroup, "BUT_MAINMENU", UI_STATE_NORMAL);
            return;
        }
    }
}

void CChallengeResults::PressNextGame()
{
    CKWBWorld* world = GetKWBWorld();
    // Once Finish has run, a press must not start another game behind its popups.
    if (!world || !m_logic || m_finishing)
        return;
    world->CloseShellBackground();
    // The number is raised before the test: 4 becomes 5 and a game begins, while 5 becomes 6,
    // which is past CHALLENGE_GAMES and finishes instead.
    m_logic->SetGameNumber(m_logic->GetGameNumber() + 1);
    if (m_logic->GetGameNumber() > CHALLENGE_GAMES)
    {
        Finish();
        return;
    }
    m_logic->BeginGame();
    // Set after BeginGame, so that a later game goes straight to the choice of the case.
    m_logic->SetState(STATE_CHOOSE_CASE);
    if (CScoreCard* card = world->GetScoreCard())
        card->Save(true);
    RequestDestroy();
}

void CChallengeResults::PressMainMenu()
{
    // The flag keeps a second press from adding the total to the score table again.
    if (m_logic && !m_finishing)
        Finish();
}

void CChallengeResults::Finish()
{
    // Set before the early return below, so the next Tick ends the game even when there is no
    // score card.
    m_finishing = true;
    CKWBWorld* world = GetKWBWorld();
    CScoreCard* card = world ? world->GetScoreCard() : nullptr;
    if (!card)
        return;
    const int32_t place = card->AddScore(SCORE_TABLE_CHALLENGE, m_total, "");
    // Leaving after game 3 records the total but opens nothing, since 3 > 4 is false. After game 5
    // the place must also lie within the table, from 1 to SCORE_TABLE_SIZE, before initials are
    // asked for.
    if (m_logic && m_logic->GetGameNumber() > LAST_GAME_WITH_NEXT && place >= 1 && place <= SCORE_TABLE_SIZE)
    {
        world->ShowPopup(POPUP_CHALLENGE_SCORES, true);
        world->ShowInitialsPopup(SCORE_TABLE_CHALLENGE, place, true);
    }
}

void CChallengeResults::RequestDestroy()
{
    // The elements belong to the layer's manager, so the pointers are dropped before the layer
    // closes.
    m_mainGroup = nullptr;
    m_totalField = nullptr;
    m_highScoreField = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CHotSeatResults

CHotSeatResults::CHotSeatResults()
{
    CKWBWorld* world = GetKWBWorld();
    m_logic = world ? dynamic_cast<CHotSeatLogic*>(world->GetGameLogic()) : nullptr;
}

void CHotSeatResults::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    if (!bActive)
        return;
    LoadUI(HOT_SEAT_RESULTS_MESH);
    C3DUIManager* manager = GetUIManager();
    // Looked up here rather than through SetUpScreenButtons, because the game number decides below
    // which button gets the sounds.
    m_mainGroup = manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement("ButG_Main")) : nullptr;
    if (!m_mainGroup || !m_logic)
        return;
    // Exactly one of the two buttons is shown: next round after games 1 to 5, quit after game 6.
    const bool bMoreGames = m_logic->GetGameNumber() < HOT_SEAT_GAMES;
    SetElementState(m_mainGroup, "But_startnextround", bMoreGames ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
    SetElementState(m_mainGroup, "But_Quit", bMoreGames ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
    SetUpButtonSounds(*m_mainGroup, bMoreGames ? NEXT_ROUND_BUTTON : QUIT_BUTTON);

    // Index 0 is player 1 and index 1 player 2. Only results won as the contestant are added; the
    // Banker's best offer is shown but not counted.
    double totals[2] = {0.0, 0.0};
    for (int32_t game = 1; game <= HOT_SEAT_GAMES; game++)
    {
        char groupID[32];
        std::snprintf(groupID, sizeof(groupID), "butg_game0%i", game);
        auto* row = FindIn<C3DUIButtonGroup>(m_mainGroup, groupID);
        const double result = m_logic->GetGameResult(game);
        if (result == GAME_RESULT_NONE)
        {
            if (row)
                row->SetState(UI_STATE_HIDDEN);
            continue;
        }
        // Odd games have player 1 as the contestant and player 2 as the Banker.
        const bool bPlayer1Plays = game % 2 != 0;
        // Added before the row is tested, so a row missing from the mesh does not change the
        // totals. With 500 in game 1 and 200 in game 2, totals[0] is 500 and totals[1] is 200.
        totals[bPlayer1Plays ? 0 : 1] += result;
        if (!row)
            continue;
        row->SetState(UI_STATE_NORMAL);
        char player1ID[48];
        char player2ID[48];
        std::snprintf(player1ID, sizeof(player1ID), "textfield_player1_game%i", game);
        std::snprintf(player2ID, sizeof(player2ID), "textfield_player2_game%i", game);
        const std::string played = Money(result, true);
        const std::string offered = Money(m_logic->GetBestOfferOfGame(game), true);
        SetFieldText(FindIn<C3DUITextField>(row, player1ID), bPlayer1Plays ? played : offered);
        SetFieldText(FindIn<C3DUITextField>(row, player2ID), bPlayer1Plays ? offered : played);
    }
    SetFieldText(FindIn<C3DUITextField>(m_mainGroup, "textfield_player1_total"), Money(totals[0], true));
    SetFieldText(FindIn<C3DUITextField>(m_mainGroup, "textfield_player2_total"), Money(totals[1], true));
    // The set is over after the sixth game: the higher total wins.
    std::string verdict;
    // While games remain the verdict stays empty, which also hides the winner's box below.
    if (!bMoreGames)
        verdict = totals[0] > totals[1]   ? "Player 1 wins the set!"
                  : totals[1] > totals[0] ? "Player 2 wins the set!"
                                          : "The set is a tie!";
    auto* winner = FindIn<C3DUITextField>(m_mainGroup, "textfield_winner");
    SetFieldText(winner, verdict);
    // Until the set is over there is no one to name: a text field keeps its box when hidden, so the
    // box goes too, or an empty bar would show under the totals.
    if (winner && verdict.empty())
    {
        winner->SetState(UI_STATE_HIDDEN);
        winner->HideNodeTree(nullptr);
    }
}

void CHotSeatResults::Tick(float seconds)
{
    if (!m_mainGroup)
        return;
    // Waits for the host's current cue, then checks the lead once; the flag is set even when
    // nothing is announced.
    if (m_logic && !m_leadCueChecked && m_logic->IsVoiceCueDone())
    {
        const int32_t game = m_logic->GetGameNumber();
        // After games 2 and 4 both players have been the contestant equally often, so their totals
        // compare fairly. Equal totals play no cue, and game 6 is left to the verdict on screen.
        if (game < 5 && game % 2 == 0)
        {
            const double player1 = m_logic->GetPlayerTotal(1);
            const double player2 = m_logic->GetPlayerTotal(2);
            if (player1 > player2)
                m_logic->PlayCue("Hot_seat_lead_p1");
            else if (player2 > player1)
                m_logic->PlayCue("Hot_seat_lead_p2");
        }
        m_leadCueChecked = true;
    }
    C3DUIActionLayer::Tick(seconds);
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "But_startnextround"))
        {
            PressNextRound();
            return;
        }
        // The case differs from the ID used in Activate, which does no harm because IsButtonID
        // ignores case.
        if (IsButtonID(id, "but_Quit"))
        {
            PressQuit();
            return;
        }
    }
}

void CHotSeatResults::PressNextRound()
{
    CKWBWorld* world = GetKWBWorld();
    // The set has no game after the sixth, so the number is never raised past HOT_SEAT_GAMES here.
    if (!world || !m_logic || m_logic->GetGameNumber() >= HOT_SEAT_GAMES)
        return;
    world->CloseShellBackground();
    m_logic->SetGameNumber(m_logic->GetGameNumber() + 1);
    m_logic->BeginGame();
    RequestDestroy();
}

void CHotSeatResults::PressQuit()
{
    CKWBWorld* world = GetKWBWorld();
    if (!world)
        return;
    world->EndGame(new CMainScreen(false)); // also closes this screen with every other layer
    if (!IsClosing())
        RequestDestroy();
    m_logic = nullptr;
}

void CHotSeatResults::RequestDestroy()
{
    // Dropping the logic as well keeps a closing screen from reaching into a game that may have
    // ended.
    m_mainGroup = nullptr;
    m_logic = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CTVShowResults

CTVShowResults::CTVShowResults(const CPrizeEntry& winnings, bool bCustomPrizes)
    : m_winnings(winnings), m_customPrizes(bCustomPrizes)
{
    // The winnings were copied into the member above, so they remain when the logic that built
    // this screen is gone.
    CKWBWorld* world = GetKWBWorld();
    m_logic = world ? dynamic_cast<CTVShowLogic*>(world->GetGameLogic()) : nullptr;
}

void CTVShowResults::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    if (!bActive)
        return;
    LoadUI(SINGLE_GAME_RESULTS_MESH);
    m_mainGroup = SetUpScreenButtons(*this, ACCEPT_BUTTON);
    // Noted before the pointer is cleared. A second activation finds it null and returns below, so
    // the winnings cannot be recorded twice.
    const bool bFromGame = m_logic != nullptr;
    // The logic closes with the game that built this screen: it is not kept.
    m_logic = nullptr;
    if (!m_mainGroup || !bFromGame)
        return;
    CKWBWorld* world = GetKWBWorld();
    CScoreCard* card = world ? world->GetScoreCard() : nullptr;
    auto* highScore = FindIn<C3DUITextField>(m_mainGroup, "textfield_highscore");
    C3DUIElement* highScoreNode = FindIn<C3DUIElement>(m_mainGroup, "node_highscore");
    if (highScore)
    {
        // Wrapping is turned off before any text is appended, since appending lays the text out.
        highScore->ClearLines();
        highScore->m_wrapText = false;
    }
    if (m_customPrizes)
    {
        if (highScore)
            highScore->SetState(UI_STATE_HIDDEN);
        if (highScoreNode)
            highScoreNode->SetState(UI_STATE_HIDDEN);
    }
    else
    {
        if (highScore)
        {
            highScore->SetState(UI_STATE_NORMAL);
            // Read before this game's winnings are added below, so the field shows the best of the
            // earlier games: with 200 in the table and 300 won now, it shows 200.
            if (card)
                highScore->AppendText(Money(card->GetTopScore(SCORE_TABLE_TV_GAME), false).c_str(), true);
        }
        if (highScoreNode)
            highScoreNode->SetState(UI_STATE_NORMAL);
        // Only money games go into the television table: the custom modes' prizes are quantities,
        // durations and labels of the players' own.
        if (card)
            card->AddScore(SCORE_TABLE_TV_GAME, m_winnings.m_value, "");
    }
    if (auto* winnings = FindIn<C3DUITextField>(m_mainGroup, "textfield_winnings"))
    {
        // The label is shown as it stands, whether an amount or a prize of the players' own; an
        // empty one leaves the field blank.
        winnings->ClearLines();
        winnings->m_wrapText = false;
        if (!m_winnings.m_label.empty())
            winnings->AppendText(m_winnings.m_label.c_str(), true);
    }
}

void CTVShowResults::Tick(float seconds)
{
    if (!m_mainGroup)
        return;
    C3DUIActionLayer::Tick(seconds);
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_ACCEPT"))
        {
            // If the main menu cannot show, ChangeScreen keeps this screen and releases the
            // button, so Accept can be pressed again.
            ChangeScreen(*this, new CMainScreen(false));
            return;
        }
    }
}

void CTVShowResults::RequestDestroy()
{
    m_mainGroup = nullptr;
    C3DUIActionLayer::RequestDestroy();
}
