/*
 * Runs a two-player game as a state machine. SetState switches the layers and performs a state's
 * entry actions; TickState waits for a pick, a movie, the voice or a timer, then calls SetState
 * again. A normal turn goes from the pick in 66 through opening, offer and answer to 73, where
 * TickNextMover returns to 65 or leads to the last cases in 74 or 77, or to the verdict in 79. The
 * steps share m_openPick, m_revealedValueIndex and the parity of m_round. SetupGame has to come
 * first, as it creates the layers and sets state 63.
 */
#include "game/HeadToHeadLogic.h"

#include "app/InputEvent.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "media/MovieLayer.h"
#include "media/SoundMan.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "ui/UIButton.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"

#include <cstdio>
#include <string>

namespace
{

constexpr int32_t INPUT_LEFT_BUTTON_RELEASE = static_cast<int32_t>(0x80000001u);
// An amount no player holds.
constexpr double NO_AMOUNT = -1.0;

CPrizeEntry NoAmount()
{
    return CPrizeEntry(NO_AMOUNT, "null");
}

void MakeActive(CGameActionLayer* layer)
{
    if (layer)
        layer->m_active = true;
}

std::string MoneyText(double amount)
{
    char text[MONEY_TEXT_SIZE];
    return FormatMoney(text, sizeof(text), amount, false);
}

} // namespace

// An amount of 0 counts as held in HoldsAmount, so the game depends on ResetGame replacing both
// with the -1 mark before the first turn.
CHeadToHeadLogic::CHeadToHeadLogic() : m_player1Amount(0.0, ""), m_player2Amount(0.0, "")
{
    m_player1Amount.m_inPlay = 0;
    m_player2Amount.m_inPlay = 0;
}

CHeadToHeadLogic::~CHeadToHeadLogic() = default;

void CHeadToHeadLogic::RequestDestroy()
{
    // With the pointers null, a Tick that still arrives returns early and SetState no longer
    // touches a layer.
    m_movieLayer = nullptr;
    m_caseSelect = nullptr;
    m_dealBoard = nullptr;
    CKWBLogic::RequestDestroy();
}

// Set-up.

void CHeadToHeadLogic::SetupGame()
{
    ResetGame();
    if (CKWBWorld* world = GetKWBWorld())
        CreateShowLayers(*world, m_movieLayer, m_caseSelect, m_dealBoard);
    m_voiceHandle = -1;
    m_musicHandle = -1;
    m_musicCue = -1;
    m_effectHandle = -1;
    m_lastOpenedCase = -1;
    // Assigned directly, so no entry actions run; the first Tick handles state 63 and goes on to
    // 64 through SetState.
    m_state = HEAD_TO_HEAD_FIRST_STATE;
}

void CHeadToHeadLogic::ResetGame()
{
    for (int32_t& state : m_caseStates)
        state = CASE_CLOSED;
    SetPrizeTable(nullptr);
    m_player1Amount = NoAmount();
    m_player2Amount = NoAmount();
    if (m_dealBoard)
        ClearFinalMovieBoxes(m_dealBoard);
    // The first player is drawn.
    m_round = RandomUnit() > 0.5f ? 1 : 2;
}

void CHeadToHeadLogic::SetPrizeTable(const std::vector<CPrizeEntry>* table)
{
    m_values = MakePrizeTable(table);
}

// Queries.

int32_t CHeadToHeadLogic::GetState()
{
    return m_state;
}

void CHeadToHeadLogic::SetCaseState(int32_t, int32_t) {}

int32_t CHeadToHeadLogic::GetOfferCount()
{
    return static_cast<int32_t>(m_offers.size());
}

CPrizeEntry CHeadToHeadLogic::GetOffer(int32_t index)
{
    return GetRecordedOffer(m_offers, index, m_emptyEntry);
}

bool CHeadToHeadLogic::HoldsAmount(int32_t player) const
{
    // A deal of $0 is a deal too: only the no-amount mark (-1) means none.
    return GetPlayerAmount(player).m_value >= 0.0;
}

bool CHeadToHeadLogic::CannotWinMore() const
{
    // When the other player holds 50000 and the highest value in play is 10000, the mover cannot
    // win. An equal highest value gives false, since a tie is still open. While the other player
    // holds nothing the comparison is against -1, and highest, which starts there and only rises,
    // is never below it.
    double highest = NO_AMOUNT;
    for (const CPrizeEntry& value : m_values)
    {
        if (value.m_inPlay && value.m_value > highest)
            highest = value.m_value;
    }
    return highest < GetPlayerAmount(GetMover() == 1 ? 2 : 1).m_value;
}

int32_t CHeadToHeadLogic::FindOtherClosedCase() const
{
    const int32_t picked = m_caseSelect ? m_caseSelect->m_openPick : -1;
    for (int32_t caseNumber = 1; caseNumber <= CASE_COUNT; caseNumber++)
    {
        if (m_caseStates[caseNumber - 1] == CASE_CLOSED && caseNumber != picked)
            return caseNumber;
    }
    return -1;
}

// The pointer leads into m_values, so callers copy the entry at once; it does not outlast a new
// prize table.
const CPrizeEntry* CHeadToHeadLogic::GetRevealedValue()
{
    const int32_t index = m_dealBoard ? m_dealBoard->m_revealedValueIndex : -1;
    if (index < 0 || index >= static_cast<int32_t>(m_values.size()))
        return nullptr;
    return &m_values[index];
}

// Cases and offers.

int32_t CHeadToHeadLogic::OpenCase(int32_t caseNumber)
{
    if (caseNumber < 1 || caseNumber > CASE_COUNT)
        return -1;
    // Callers must make sure the case is closed, because each call draws a value. OpenCaseByNumber
    // tests this itself, while states 75 and 76 rely on the test made in state 74.
    m_caseStates[caseNumber - 1] = CASE_OPENED;
    const int32_t revealed = DrawCaseValue(m_values, caseNumber);
    if (m_dealBoard)
        m_dealBoard->m_revealedValueIndex = revealed;
    return revealed;
}

bool CHeadToHeadLogic::OpenCaseByNumber(int32_t caseNumber)
{
    if (GetCaseState(caseNumber) != CASE_CLOSED)
        return false;
    OpenCase(caseNumber);
    m_lastOpenedCase = caseNumber;
    return true;
}

CPrizeEntry CHeadToHeadLogic::MakeBankerOffer(bool bRecord)
{
    CPrizeEntry offer = ComputeHeadToHeadOffer(m_values);
    if (bRecord)
        m_offers.push_back(offer);
    return offer;
}

void CHeadToHeadLogic::ShowWinner()
{
    CKWBWorld* world = GetKWBWorld();
    if (!world)
        return;
    const double a = m_player1Amount.m_value;
    const double b = m_player2Amount.m_value;
    if (a == b)
    {
        world->ShowMessage("Player 1 and Player 2 Tied!", "", 0, true, 0, false, 0);
        return;
    }
    const char* verdict = a > b ? "Player 1 Wins!" : "Player 2 Wins!";
    char message[256];
    // A negative amount marks a player who never got one, which happens when CannotWinMore ended
    // the game. With -1 against 5000 the plain comparison above still names the right winner.
    if (a < 0.0)
        snprintf(message, sizeof(message), "Player 2 won %s and Player 1 can not win more than Player 2.\n%s",
                 MoneyText(b).c_str(), verdict);
    else if (b < 0.0)
        snprintf(message, sizeof(message), "Player 1 won %s and Player 2 can not win more than Player 1.\n%s",
                 MoneyText(a).c_str(), verdict);
    else
        snprintf(message, sizeof(message), "Player 1 won %s.\nPlayer 2 won %s.\n%s", MoneyText(a).c_str(),
                 MoneyText(b).c_str(), verdict);
    world->ShowMessage(message, "", 0, true, 0, false, 0);
}

// Sound and movies.

void CHeadToHeadLogic::PlayCue(const char* cueName)
{
    CSoundMan* sound = GetSoundMan();
    if (sound && m_voiceHandle != -1 && sound->IsSoundPlaying(m_voiceHandle))
        sound->StopSound(m_voiceHandle);
    m_voiceHandle = -1;
    if (sound && cueName && *cueName)
        m_voiceHandle = sound->PlayCue(sound->FindCue(cueName), -1, 0, 0);
}

void CHeadToHeadLogic::PlayEffectCue(const char* cueName)
{
    PlayEffectOnChannel(m_effectHandle, cueName);
}

void CHeadToHeadLogic::SetCurrentMusic(const char* cueName)
{
    CSoundMan* sound = GetSoundMan();
    if (!sound || !cueName)
        return;
    const int32_t cue = sound->FindCue(cueName);
    // The cue started last is left alone, so states that ask for the same music do not restart it.
    if (cue == m_musicCue)
        return;
    if (m_musicHandle != -1 && sound->IsSoundPlaying(m_musicHandle))
        sound->StopSound(m_musicHandle);
    m_musicHandle = -1;
    if (cue == -1)
        return;
    m_musicHandle = sound->PlayCue(cue, -1, 0, 0);
    m_musicCue = cue;
}

void CHeadToHeadLogic::PlayOfferAmountCue()
{
    // State 68 has recorded an offer before state 70 speaks it, so the newest entry is this
    // turn's. If the call returns false, a click takes the voice channel instead.
    if (!PlayOfferAmountOnChannel(m_voiceHandle, GetOffer(GetOfferCount() - 1).m_value))
        PlayCue("shell_ui_downclick");
}

bool CHeadToHeadLogic::IsVoiceCueDone() const
{
    return IsSoundDone(m_voiceHandle);
}

bool CHeadToHeadLogic::AreMoviesDone() const
{
    return !m_movieLayer || m_movieLayer->GetMovies().empty() || IsFirstMovieAtEnd(m_movieLayer);
}

void CHeadToHeadLogic::HighlightThenVerdict(CUIMovie* box)
{
    CDealBoard* D = m_dealBoard;
    if (!D->IsMovieElementDone(box))
        return;
    // The index doubles as a mark that the highlight is still due: the first tick after the movie
    // highlights the value and clears the index, and later ticks wait for the timer. Entering 76
    // or 78 sets the timer to 0, so if no value was revealed the verdict follows at once.
    if (D->m_revealedValueIndex != -1)
    {
        D->HighlightCurrentCase();
        D->m_revealedValueIndex = -1;
        return;
    }
    if (D->m_highlightTimer <= 0.0f)
    {
        D->m_highlightTimer = -1.0f;
        SetState(79);
    }
}

void CHeadToHeadLogic::PlayDecisionMovies()
{
    if (m_movieLayer)
        PlayShowMovieList(m_movieLayer, MakeDecisionMovieList(m_caseStates, m_modelSet, m_hostOutfit));
}

void CHeadToHeadLogic::HandleInput(CInputEvent& event)
{
    if (IsShowInputTaken(event))
        return;
    CKWBLogic::HandleInput(event);
    if (event.m_code != INPUT_LEFT_BUTTON_RELEASE)
        return;

    // No state is changed here: the click ends the sounds and movies that TickState waits for, and
    // the state moves on by its usual route. A case pick or a deal answer is still needed where
    // one is awaited.
    PlayCue("");
    PlayEffectCue("");
    if (m_movieLayer && !AreMoviesDone())
        m_movieLayer->StopMovies();
    ShowLastMovieFrames(m_caseSelect, m_dealBoard, nullptr);
}

// The state machine.

void CHeadToHeadLogic::ShowTurnPopup()
{
    if (CKWBWorld* world = GetKWBWorld())
        world->ShowPopup(GetMover() == 1 ? POPUP_PLAYER1_TURN : POPUP_PLAYER2_TURN, true);
}

void CHeadToHeadLogic::SetState(int32_t state)
{
    if (state == m_state)
        return;
    // Stored before the entry actions, because state 69 may call SetState(79) from inside
    // EnterState. Written afterwards, 69 would replace 79 and the verdict state would be lost.
    m_state = state;
    if (!m_movieLayer || !m_caseSelect || !m_dealBoard)
        return;
    DeactivateShowLayers(m_movieLayer, m_caseSelect, m_dealBoard, nullptr);
    EnterState(state);
    SyncShowLayerMovies(m_movieLayer, m_caseSelect, m_dealBoard, nullptr);
}

void CHeadToHeadLogic::EnterState(int32_t state)
{
    CKWBWorld* world = GetKWBWorld();
    CCaseSelect* C = m_caseSelect;
    CDealBoard* D = m_dealBoard;

    switch (state)
    {
    case 64:
        MakeActive(C);
        PlayCue("Head_To_Head_intro");
        SetCurrentMusic("cases");
        break;
    case 66:
        SetCurrentMusic("opening_cases");
        MakeActive(C);
        ShowTurnPopup();
        D->ShowDealPanel(false);
        D->ShowOfferBar(false);
        break;
    case 67:
        PlayEffectCue("Opening_of_case_build_up");
        MakeActive(D);
        D->PlayGirlOpenCaseMovie();
        D->ShowCaseValue();
        break;
    case 68:
        MakeActive(D);
        // The highlight comes while the index is still set; clearing it is the last step. The
        // offer follows the draw made in state 66, so its mean and count already leave out the
        // opened value.
        D->HighlightCurrentCase();
        PlayEffectCue("money_amount_wipe_off_board");
        MakeBankerOffer(true);
        D->m_revealedValueIndex = -1;
        break;
    case 69:
        MakeActive(D);
        // The nested SetState has already entered 79, so the break skips the presentation, and the
        // offer recorded in state 68 stays unshown.
        if (CannotWinMore())
        {
            SetState(79);
            break;
        }
        D->ShowCaseValue();
        D->PlayDeliverOfferMovie();
        D->ShowOfferBar(true);
        PlayCue("bank_offer_intro");
        if (world)
            world->CloseAllPopups();
        SetCurrentMusic("banker");
        break;
    case 70:
        MakeActive(D);
        PlayOfferAmountCue();
        SetCurrentMusic("phone_rings");
        break;
    case 71:
        MakeActive(D);
        D->m_clearScreen = false;
        D->ClearMovieBox(D->m_mainBox);
        D->ClearMovieBox(D->m_dealButtonBox);
        MakeActive(m_movieLayer);
        PlayDecisionMovies();
        break;
    case 72:
        SetCurrentMusic("thinking");
        D->m_clearScreen = true;
        m_crowdYellHandle = PlaySoundDirect("crowd_yell");
        MakeActive(D);
        D->ClearMovieBox(D->m_mainBox);
        D->ShowDealPanel(true);
        D->PlayMovieInBox(D->m_dealButtonBox, "data/bink/dealboard/intro.bik", false);
        // At most one player holds an amount here, since TickNextMover goes to 79 once both do.
        if (HoldsAmount(1))
            D->ShowHeadToHeadPanel(1, m_player1Amount.m_value);
        else if (HoldsAmount(2))
            D->ShowHeadToHeadPanel(2, m_player2Amount.m_value);
        else if (D->m_headToHeadGroup)
            D->m_headToHeadGroup->SetState(UI_STATE_HIDDEN);
        D->ShowHelperButtons(false);
        break;
    case 73:
        if (CSoundMan* sound = GetSoundMan(); sound && m_crowdYellHandle != -1)
            sound->StopSound(m_crowdYellHandle);
        m_crowdYellHandle = -1;
        break;
    case 74:
        MakeActive(C);
        ShowTurnPopup();
        D->ShowDealPanel(false);
        D->ShowResultsPanel(true);
        D->ShowOfferBar(false);
        D->ShowLastOfferText();
        D->SetYourOfferHidden(true);
        D->ShowCaseValue(D->m_lowValueNode, D->m_lowValueText);
        D->ShowCaseValue(D->m_fullValueNode, D->m_fullValueText);
        D->SetOfferBarHidden(true);
        break;
    case 75:
    case 76:
    {
        const bool bFirst = state == 75;
        const int32_t caseNumber = bFirst ? C->m_firstPick : C->m_secondPick;
        MakeActive(D);
        // State 75 opens player 1's case and state 76 player 2's. Each draw takes its value out of
        // play, so with two left the second player gets the remaining one.
        OpenCase(caseNumber);
        if (const CPrizeEntry* revealed = GetRevealedValue())
            (bFirst ? m_player1Amount : m_player2Amount) = *revealed;
        D->PlayNumberedMovie(bFirst ? D->m_highBox : D->m_lowBox,
                             bFirst ? "data/bink/dealboard/high/high" : "data/bink/dealboard/low/low",
                             caseNumber, "open");
        D->ShowCaseValue(bFirst ? D->m_highValueNode : D->m_lowValueNode,
                         bFirst ? D->m_highValueText : D->m_lowValueText);
        // The second value is kept until its opening has played: it is highlighted on the board
        // then, as the last pick's is.
        if (bFirst)
            D->m_revealedValueIndex = -1;
        else
            D->m_highlightTimer = 0.0f;
        break;
    }
    case 77:
        SetCurrentMusic("opening_cases");
        // A pick left over from before would be taken by the first tick of this state.
        C->m_openPick = -1;
        MakeActive(C);
        ShowTurnPopup();
        D->ShowDealPanel(false);
        D->ShowOfferBar(false);
        break;
    case 78:
        MakeActive(D);
        D->ShowCaseValue();
        PlayEffectCue("money_amount_wipe_off_board");
        D->PlayGirlOpenCaseMovie();
        // The revealed value is kept until the opening has played: it is highlighted on the board
        // then, as every other opened case is.
        D->m_highlightTimer = 0.0f;
        break;
    case 79:
        MakeActive(D);
        // Popups are closed before ShowWinner, since closing them later would remove the verdict.
        // In state 79 TickState ends the game as soon as no popup is current.
        if (world)
            world->CloseAllPopups();
        ClearFinalMovieBoxes(D);
        D->ShowResultsPanel(false);
        ShowWinner();
        break;
    default: // 63 is set by the setup, 65 has no entry
        break;
    }
}

void CHeadToHeadLogic::Tick(float)
{
    if (!m_movieLayer || !m_caseSelect || !m_dealBoard || m_state < HEAD_TO_HEAD_FIRST_STATE ||
        m_state > HEAD_TO_HEAD_LAST_STATE)
        return;
    TickState();
}

void CHeadToHeadLogic::TickState()
{
    CKWBWorld* world = GetKWBWorld();
    CCaseSelect* C = m_caseSelect;
    CDealBoard* D = m_dealBoard;

    switch (m_state)
    {
    case 63:
        C->RefreshCases();
        SetState(64);
        break;
    case 65:
        SetState(66);
        break;
    case 66:
        if (C->m_openPick == -1)
            break;
        // A case that is not closed is no pick.
        if (OpenCaseByNumber(C->m_openPick))
            SetState(67);
        else
            C->m_openPick = -1;
        break;
    case 67:
        if (D->IsMovieElementDone(D->m_mainBox))
        {
            C->RefreshCases();
            C->m_openPick = -1;
            SetState(68);
        }
        break;
    case 68:
        if (D->m_highlightTimer <= 0.0f)
        {
            D->m_highlightTimer = -1.0f;
            SetState(69);
        }
        break;
    case 70:
        if (IsVoiceCueDone())
        {
            SetState(71);
            D->ShowOffer(-1);
            PlayEffectCue("bank_offer_revealed");
            D->ClearMovieBox(D->m_mainBox);
        }
        break;
    case 71:
        if (AreMoviesDone())
            SetState(72);
        break;
    case 72:
        if (D->m_dealAnswer == 0 || !D->IsMovieElementDone(D->m_dealButtonBox))
            break;
        // Answer 1 copies the newest recorded offer to the mover; any other answer leaves the
        // amount alone. Clearing the answer below makes the next turn wait for a new one, and
        // either way state 73 follows.
        if (D->m_dealAnswer == 1 && !HoldsAmount(GetMover()))
            MoverAmount() = GetOffer(GetOfferCount() - 1);
        D->m_dealAnswer = 0;
        SetState(73);
        break;
    case 73:
        TickNextMover();
        break;
    case 74:
    {
        const int32_t picked = C->m_openPick;
        if (picked == -1)
            break;
        if (GetCaseState(picked) != CASE_CLOSED)
        {
            C->m_openPick = -1;
            break;
        }
        // This must run while m_openPick still holds the pick, which the search skips. If player 2
        // picks 14 and case 5 is the other, player 1 gets 5 and player 2 gets 14.
        const int32_t other = FindOtherClosedCase();
        // The first final pick is always player 1's case.
        C->m_firstPick = GetMover() == 1 ? picked : other;
        C->m_secondPick = GetMover() == 1 ? other : picked;
        C->m_openPick = -1;
        SetState(75);
        break;
    }
    case 75:
        if (D->IsMovieElementDone(D->m_highBox))
            SetState(76);
        break;
    case 76:
        // Both players' cases stay in sight, each named with its owner, as the last pick's does.
        HighlightThenVerdict(D->m_lowBox);
        break;
    case 77:
        if (C->m_openPick == -1)
            break;
        if (OpenCaseByNumber(C->m_openPick))
        {
            // TickNextMover has made the player without an amount the mover, so the value drawn
            // here goes to that player.
            if (const CPrizeEntry* revealed = GetRevealedValue())
                MoverAmount() = *revealed;
            C->m_openPick = -1;
            SetState(78);
        }
        else
            C->m_openPick = -1;
        break;
    case 78:
        // The last case is the player's winnings.
        HighlightThenVerdict(D->m_mainBox);
        break;
    case 79:
        if (world && !world->GetCurrentPopup())
            world->EndGame(nullptr);
        break;
    default: // 64 and 69: once the host is silent
        if (IsVoiceCueDone())
            SetState(m_state + 1);
        break;
    }
}

void CHeadToHeadLogic::TickNextMover()
{
    const bool bHolds1 = HoldsAmount(1);
    const bool bHolds2 = HoldsAmount(2);
    const bool bLastTwo = CountValuesInPlay() < 3;
    if (bHolds1 && bHolds2)
    {
        SetState(79);
        return;
    }
    if (!bHolds1 && !bHolds2)
    {
        // The turn passes even before the last two cases, so in state 74 the player who did not
        // move last makes the pick.
        AdvanceTurn();
        SetState(bLastTwo ? 74 : 65);
        return;
    }
    if (bLastTwo)
    {
        // The player who has not dealt takes one of the last two cases, even when the mover has just
        // dealt.
        if (HoldsAmount(GetMover()))
            AdvanceTurn();
        SetState(77);
        return;
    }
    // One step reaches the other player; if that one has dealt, a second step returns to the same
    // player. With player 2 out, turn 5 goes to 6 and then 7, so player 1 moves again.
    AdvanceTurn();
    if (HoldsAmount(GetMover()))
        AdvanceTurn();
    SetState(65);
}
