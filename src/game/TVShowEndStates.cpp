// The television show's state machine, states 29 to 62: playing on after a deal with the offers that
// would have come (29 to 48), revealing the rest after a deal (49 to 52), the final two cases with the
// choice to keep or trade (53 to 60), the farewell (61) and the end of the game (62).
#include "game/TVShowLogic.h"

#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "media/MovieLayer.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/ResultsScreens.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"

#include <string>

namespace
{

// The popup with the television game's high-score table.
constexpr int32_t POPUP_TV_GAME_TABLE = 18;
// Winnings above this leave with the happy farewell.
constexpr double FAREWELL_RICH_AMOUNT = 50000.0;

void MakeActive(CGameActionLayer* layer)
{
    if (layer)
        layer->m_active = true;
}

// Updates the first, second and third result displays from the current value index.
void UpdateResultDisplays(CDealBoard* board)
{
    board->ShowCaseValue(board->m_highValueNode, board->m_highValueText);
    board->ShowCaseValue(board->m_lowValueNode, board->m_lowValueText);
    board->ShowCaseValue(board->m_fullValueNode, board->m_fullValueText);
}

} // namespace

void CTVShowLogic::EnterEndState(int32_t state)
{
    CKWBWorld* world = GetKWBWorld();
    CCaseSelect* C = m_caseSelect;
    CDealBoard* D = m_dealBoard;

    switch (state)
    {
    // Playing on after a deal: two more cases and the offers they would have brought.
    case 29:
        MakeActive(C);
        PlayStateCue();
        break;
    case 30:
        MakeActive(C);
        break;
    case 32:
        MakeActive(C);
        D->ShowOfferBar(true);
        break;
    case 33:
        // Both cases are picked: the board's prompt has nothing left to ask.
        C->SetCasesLeftHidden(true);
        D->ShowResultsPanel(true);
        UpdateResultDisplays(D);
        D->ShowLastOfferText();
        MakeActive(D);
        D->PlayPhaseMovie();
        break;
    case 34:
        MakeActive(D);
        D->PlayPhaseMovie();
        break;
    case 35:
        MakeActive(D);
        PlayStateCue();
        break;
    case 36:
        MakeActive(D);
        OpenCaseByNumber(C->m_firstPick);
        D->ShowCaseValue(D->m_highValueNode, D->m_highValueText);
        D->PlayPhaseMovie();
        break;
    case 37:
        SetState(38);
        break;
    case 38:
    case 45:
        MakeActive(D);
        D->HighlightCurrentCase();
        PlayEffectCue("money_amount_wipe_off_board");
        D->m_revealedValueIndex = -1;
        // The offer that would have come; the round stays the round of the deal.
        MakeBankerOffer(true);
        break;
    case 39:
    case 46:
        D->ShowOfferBar(true);
        MakeActive(D);
        PlayStateCue();
        break;
    case 40:
    case 47:
        MakeActive(D);
        PlayStateCue();
        break;
    case 41:
    case 48:
        D->ShowOffer(1);
        PlayEffectCue("bank_offer_revealed");
        MakeActive(D);
        PlayStateCue();
        break;
    case 42:
        MakeActive(D);
        D->ShowChoiceInfo();
        D->ShowOfferBar(false);
        PlayStateCue();
        break;
    case 43:
        MakeActive(D);
        OpenCaseByNumber(C->m_secondPick);
        D->ShowCaseValue(D->m_lowValueNode, D->m_lowValueText);
        D->PlayPhaseMovie();
        break;
    case 44:
        SetState(45);
        break;

    // Revealing the rest after a deal.
    case 49:
        D->ShowOfferBar(false);
        D->SetOfferBarHidden(true);
        MakeActive(D);
        D->ClearMovieBox(D->m_mainBox);
        D->ClearMovieBox(D->m_dealButtonBox);
        ClearFinalMovieBoxes(D);
        UpdateResultDisplays(D);
        D->ShowChoiceInfo();
        D->PlayPhaseMovie();
        break;
    case 50:
        D->SetOfferBarHidden(true);
        MakeActive(D);
        OpenCase(m_ownCase); // the count of the round's cases stays
        PlayStateCue();
        break;
    case 51:
        MakeActive(D);
        D->ClearMovieBox(D->m_dealButtonBox);
        D->PlayPhaseMovie();
        D->ShowCaseValue(D->m_fullValueNode, D->m_fullValueText);
        // The own case is open: its value leaves the board as every opened case's does.
        D->FadeRevealedValue();
        break;
    case 52:
        MakeActive(D);
        PlayStateCue();
        break;

    // The final two cases.
    case 53:
        MakeActive(C);
        D->SetOfferBarHidden(true);
        PlayStateCue();
        break;
    case 55:
        MakeActive(D);
        D->ShowResultsPanel(true);
        UpdateResultDisplays(D);
        D->ShowCaseValue();
        D->SetOfferBarHidden(true);
        D->SetYourOfferHidden(true);
        D->ShowChoiceInfo();
        D->PlayPhaseMovie();
        break;
    case 56:
        MakeActive(D);
        D->PlayPhaseMovie();
        break;
    case 57:
        MakeActive(D);
        D->ShowTradePanel(true);
        break;
    case 58:
        D->ShowTradePanel(false);
        OpenCase(m_ownCase); // after a trade, the case traded for
        MakeActive(D);
        D->PlayPhaseMovie();
        PlayStateCue();
        break;
    case 59:
        MakeActive(D);
        D->ShowCaseValue(D->m_fullValueNode, D->m_fullValueText);
        D->FadeRevealedValue();
        D->PlayPhaseMovie();
        break;
    case 60:
        if (const CPrizeEntry* ownValue = GetRevealedValue())
            SetWinnings(*ownValue);
        PlayStateCue();
        D->m_revealedValueIndex = -1;
        MakeActive(D);
        break;

    // The end.
    case 61:
        MakeActive(m_movieLayer);
        PlayPostDealMovie();
        if (world && world->GetGameMode() == GAME_MODE_TV_SHOW)
        {
            world->CloseAllPopups();
            std::string farewell =
                m_winnings.m_value > FAREWELL_RICH_AMOUNT
                    ? "Congratulations!\nYou're leaving here with a lot of money!"
                    : "That wasn't the best deal, but you are leaving with more than you came with!";
            // The player leaves with the amount named, labelled as the final choice labels a value.
            farewell += "\nYour winnings: " + m_winnings.m_label;
            world->ShowMessage(farewell.c_str(), "", 0, true, 0, false, 1);
        }
        break;
    case 62:
    {
        if (!world)
            break;
        const int32_t mode = world->GetGameMode();
        if (mode != GAME_MODE_TV_SHOW)
        {
            const bool bCustomPrizes = mode >= GAME_MODE_CUSTOM_PRIZES && mode <= GAME_MODE_DURATION_PRIZE;
            // Ends the game at once: the logic and its layers are closed and forgotten.
            world->EndGame(new CTVShowResults(m_winnings, bCustomPrizes));
            break;
        }
        CScoreCard* scoreCard = world->GetScoreCard();
        const int32_t place =
            scoreCard ? scoreCard->AddScore(SCORE_TABLE_TV_GAME, m_winnings.m_value, nullptr) : -1;
        world->ShowShellBackground(true);
        world->PlayMusic(true, nullptr);
        world->ShowPopup(POPUP_TV_GAME_TABLE, true);
        if (place >= 1 && place <= SCORE_TABLE_SIZE)
            world->ShowInitialsPopup(SCORE_TABLE_TV_GAME, place, true);
        break;
    }

    default: // 31, 54 and any state without an entry of its own
        MakeActive(C);
        PlayStateCue();
        break;
    }
}

void CTVShowLogic::TickEndState(float)
{
    CKWBWorld* world = GetKWBWorld();
    CCaseSelect* C = m_caseSelect;
    CDealBoard* D = m_dealBoard;

    switch (m_state)
    {
    case 30:
        // Only a case still closed can be opened later; another click is waited for.
        if (C->m_firstPick != -1 && GetCaseState(C->m_firstPick) != CASE_CLOSED)
            C->m_firstPick = -1;
        if (C->m_firstPick != -1)
            SetState(31);
        break;
    case 32:
        if (C->m_secondPick != -1 &&
            (GetCaseState(C->m_secondPick) != CASE_CLOSED || C->m_secondPick == C->m_firstPick))
            C->m_secondPick = -1;
        if (C->m_secondPick != -1)
            SetState(33);
        break;
    case 33:
    case 36:
        if (D->IsMovieElementDone(D->m_highBox))
            SetState(m_state + 1);
        break;
    case 34:
        if (D->IsMovieElementDone(D->m_lowBox))
            SetState(35);
        break;
    case 37:
        SetState(38);
        break;
    case 38:
    case 45:
        if (IsEffectCueDone())
            SetState(m_state + 1);
        break;
    case 40:
        if (IsVoiceCueDone())
        {
            SetState(41);
            D->SetOfferBarHidden(false);
        }
        break;
    case 43:
        if (D->IsMovieElementDone(D->m_lowBox))
        {
            SetState(44);
            D->SetOfferBarHidden(false);
        }
        break;
    case 44:
        SetState(45);
        break;
    case 48:
        if (IsVoiceCueDone())
        {
            SetState(49);
            D->SetOfferBarHidden(false);
            D->ShowCaseValue(D->m_fullValueNode, D->m_fullValueText);
        }
        break;
    case 49:
    case 51:
    case 55:
    case 59:
        if (D->IsMovieElementDone(D->m_fullBox))
            SetState(m_state + 1);
        break;
    case 50:
    case 56:
    case 58:
        if (IsVoiceCueDone() && D->IsMovieElementDone(D->m_fullBox))
            SetState(m_state + 1);
        break;
    case 52:
        if (IsVoiceCueDone())
        {
            D->ShowResultsPanel(false);
            SetState(61);
        }
        break;
    case 57:
        if (D->m_tradeAnswer != 0)
        {
            if (D->m_tradeAnswer == 1)
                TradeCase();
            D->m_tradeAnswer = 0;
            SetState(58);
        }
        break;
    case 60:
        if (IsVoiceCueDone())
            SetState(61);
        break;
    case 61:
        if (!m_movieLayer->IsPlaying())
        {
            m_movieLayer->StopMovies();
            if (world)
                world->CloseAllPopups();
            SetState(62);
        }
        break;
    case 62:
        if (!world)
            break;
        if (ArePopupsClosed())
        {
            if (CScoreCard* scoreCard = world->GetScoreCard())
                scoreCard->Save(true);
            world->EndGame(new CMainScreen(0));
        }
        break;

    default: // states that wait for the host: 29, 31, 35, 39, 41, 42, 46, 47, 53, 54
        if (IsVoiceCueDone())
            SetState(m_state + 1);
        break;
    }
}
