// The television show's state machine, states 0 to 28: the introduction, the player's own case, the
// rounds of case opening, the Banker's offer and the player's answer. SetState runs a state's entry
// actions once; Tick waits for what the state waits for and moves on. States 29 to 62 are in
// TVShowEndStates.cpp.
#include "game/TVShowLogic.h"

#include "core/Log.h"
#include "game/KWBWorld.h"
#include "media/MovieLayer.h"
#include "media/SoundMan.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/PreviousOffer.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"

namespace
{

constexpr int32_t LAST_STATE = 62;

void MakeActive(CGameActionLayer* layer)
{
    if (layer)
        layer->m_active = true;
}

// True when the music of the handle loops: it never ends, so a wait for it would never end either.
bool IsMusicLooping(int32_t musicHandle)
{
    CSoundMan* sound = GetSoundMan();
    return sound && musicHandle != -1 && sound->IsCueLooping(sound->GetSoundCue(musicHandle));
}

} // namespace

void CTVShowLogic::SetState(int32_t state)
{
    m_chatterStep = 0;
    if (state == m_state)
        return;
    m_state = state;
    if (!m_movieLayer || !m_caseSelect || !m_dealBoard)
        return;

    DeactivateLayers();
    EnterState(state);
    SyncLayerMovies();
}

void CTVShowLogic::Tick(float seconds)
{
    if (!m_movieLayer || !m_caseSelect || !m_dealBoard || m_state > LAST_STATE)
        return;
    TickState(seconds);
    // One prepared movie a frame: a set of twenty opened at once would stall the frame it starts in.
    // The state's tick may have ended the game and let the layer go.
    if (m_movieLayer)
        m_movieLayer->OpenPreparedMovies(1);
}

bool CTVShowLogic::ArePopupsClosed()
{
    CKWBWorld* world = GetKWBWorld();
    if (!world)
        return true;
    // A number left on the stack with no popup on screen was never made; nothing could ever close it.
    if (!world->GetCurrentPopup() && world->GetPopupDepth() > 0)
    {
        DebugPrintf("No popup stands for popup %d; closing the popups.\n", world->GetTopPopupId());
        world->CloseAllPopups();
    }
    return !world->GetCurrentPopup() && world->GetPopupDepth() == 0;
}

void CTVShowLogic::EnterState(int32_t state)
{
    CKWBWorld* world = GetKWBWorld();
    CCaseSelect* C = m_caseSelect;
    CDealBoard* D = m_dealBoard;
    CPreviousOffer* P = m_previousOffer;

    switch (state)
    {
    case 0:
        break;

    // The introduction and the player's own case.
    case 1:
        MakeActive(m_movieLayer);
        PlayLadiesIntroMovies();
        SetCurrentMusic("Talbo_Intro");
        m_crowdLoopHandle = PlaySoundDirect("crowd_loop");
        break;
    case 2:
        MakeActive(m_movieLayer);
        PlayExplanationMovies();
        SetCurrentMusic("ladies_intro_music");
        break;
    case 3:
        MakeActive(m_movieLayer);
        SetCurrentMusic("cases");
        PlayGameExplanation();
        C->RefreshCases();
        break;
    case 4:
        MakeActive(C);
        SetCurrentMusic("choosing_case");
        break;
    case 5:
        PreloadBankerMovies();
        MakeActive(C);
        SetCurrentMusic("main_theme_short");
        break;
    case 6:
        MakeActive(C);
        C->PlayYourCaseIdleOut();
        PlayStateCue();
        break;
    case 7:
        MakeActive(C);
        PlayStateCue();
        break;

    // Opening the cases of a round.
    case 8:
        m_lowValueIndex = GetInPlayIndex(0);
        MakeActive(C);
        C->RefreshCases();
        SetCurrentMusic("opening_cases");
        break;
    case 9:
        MakeActive(C);
        PlayStateCue();
        if (m_round >= 0 && m_round < ROUND_TABLE_SIZE && m_casesOpenedThisRound >= m_casesPerRound[m_round])
            PrepareRoundEndMovies();
        break;
    case 10:
        MakeActive(D);
        D->PlayPhaseMovie();
        PlayStateCue();
        break;
    case 11:
        MakeActive(D);
        PlayEffectCue("Opening_of_case_build_up");
        D->ShowCaseValue();
        D->PlayPhaseMovie();
        break;
    case 12:
    {
        MakeActive(D);
        PlayStateCue();
        if (const CPrizeEntry* revealed = GetRevealedValue())
        {
            if (revealed->m_value >= 100000.0)
                PlayEffectCue("open_case_large_amount");
            else if (revealed->m_value <= 10000.0)
                PlayEffectCue("open_case_small_amount");
        }
        break;
    }
    case 13:
        D->HighlightCurrentCase();
        D->m_revealedValueIndex = -1;
        PlayEffectCue("money_amount_wipe_off_board");
        MakeActive(D);
        break;
    case 14:
    {
        D->ShowCaseValue();
        MakeActive(C);
        const int32_t roundCases =
            (m_round >= 0 && m_round < ROUND_TABLE_SIZE) ? m_casesPerRound[m_round] : 0;
        if (m_casesOpenedThisRound < roundCases)
            PlayStateCue();
        else
            SetState(15);
        break;
    }

    // The Banker's offer and the player's answer.
    case 15:
        C->SetCasesLeftHidden(true);
        PlayRoundOverReaction();
        break;
    case 16:
        if (m_round == 1)
        {
            MakeActive(m_movieLayer);
            SetCurrentMusic("banker");
            PlayBankerIntroMovies();
        }
        break;
    case 17:
        PrepareDecisionMovies();
        MakeActive(P);
        if (P)
        {
            P->UpdatePhoneRing();
            P->FillOffers();
        }
        PlayStateCue();
        SetCurrentMusic("phone_rings");
        break;
    case 18:
        MakeActive(m_movieLayer);
        if (P)
        {
            P->m_clearScreen = false; // drawn over the Banker's call
            P->m_active = true;
            if (P->m_movieBox)
                P->m_movieBox->SetMovie(nullptr);
        }
        PlayBankerCallMovies();
        if (m_popupOffer)
        {
            if (world)
            {
                world->ShowPopup(POPUP_BANKER_OFFER, true);
                world->ShowPopup((m_gameNumber & 1) ? POPUP_PLAYER2_BANKER : POPUP_PLAYER1_BANKER, true);
            }
        }
        else
            MakeBankerOffer(true);
        break;
    case 19:
        // The Banker's call is held on screen only while state 18 shows it: later sets end and go.
        m_movieLayer->m_keepFinished = false;
        MakeActive(D);
        if (P)
        {
            if (P->m_movieBox)
                P->m_movieBox->SetMovie(nullptr);
            P->m_clearScreen = true;
        }
        D->PlayPhaseMovie();
        PlayStateCue();
        D->ShowOfferBar(true);
        break;
    case 20:
        MakeActive(D);
        PlayStateCue();
        break;
    case 21:
        MakeActive(D);
        D->ShowCaseValue();
        D->m_clearScreen = false;
        D->ShowOffer(-1);
        PlayStateCue();
        PlayEffectCue("bank_offer_revealed");
        break;
    case 22:
        MakeActive(m_movieLayer);
        D->m_clearScreen = false; // drawn over the decision movies
        MakeActive(D);
        PlayDecisionMovies();
        D->ClearMovieBox(D->m_mainBox);
        break;
    case 23:
        MakeActive(D);
        D->ShowHelperButtons(true);
        D->m_clearScreen = true;
        D->ClearMovieBox(D->m_mainBox);
        D->ShowDealPanel(true);
        D->PlayMovieInBox(D->m_dealButtonBox, "data/bink/dealboard/intro.bik", false);
        SetCurrentMusic("thinking");
        PlaySixDigitOfferEffect();
        m_crowdYellHandle = PlaySoundDirect("crowd_yell");
        m_idleTime = 0.0;
        break;
    case 24:
        if (CSoundMan* sound = GetSoundMan(); sound && m_crowdYellHandle != -1)
            sound->StopSound(m_crowdYellHandle);
        m_crowdYellHandle = -1;
        PlaySoundDirect("crowd_cheer");
        MakeActive(D);
        PlayStateCue();
        break;
    case 25:
        MakeActive(D);
        D->ShowDealPanel(false);
        D->PlayPhaseMovie();
        C->RefreshCases();
        break;
    case 26:
        D->ShowOfferBar(false);
        C->SetCasesLeftHidden(true);
        MakeActive(C);
        break;
    case 27: // the round's introduction
        MakeActive(C);
        PlayStateCue();
        break;

    // After a deal.
    case 28:
        MakeActive(D);
        D->PlayMovieInBox(D->m_mainBox, "data/bink/dealboard/cases_bg.bik", true);
        D->ClearMovieBox(D->m_dealButtonBox);
        break;

    default:
        EnterEndState(state);
        break;
    }
}

void CTVShowLogic::TickState(float seconds)
{
    CKWBWorld* world = GetKWBWorld();
    CCaseSelect* C = m_caseSelect;
    CDealBoard* D = m_dealBoard;
    CPreviousOffer* P = m_previousOffer;

    switch (m_state)
    {
    case 0:
        SetState(1);
        break;
    case 1:
    case 2:
    case 3:
        if (AreMoviesDone())
            SetState(m_state + 1);
        break;
    case 4:
        m_movieLayer->StopMovies();
        if (C->m_ownCasePick != -1)
            SetState(5);
        break;
    case 5:
        if (!C->IsYourCaseAnimDone())
            break;
        if (ChooseOwnCase(C->m_ownCasePick))
            SetState(6);
        else
        {
            // No case 1 to 26 was picked: the player picks again.
            C->m_ownCasePick = -1;
            SetState(4);
        }
        break;
    case 6:
        if (!C->IsYourCaseAnimDone() && C->m_yourCaseNode && C->m_yourCaseNode->GetState() != UI_STATE_HIDDEN)
            break;
        C->RefreshCases();
        if (C->m_yourCaseNode)
        {
            C->m_yourCaseNode->SetState(UI_STATE_HIDDEN);
            C->m_yourCaseNode = nullptr;
        }
        if (IsVoiceCueDone())
            SetState(7);
        break;
    case 7:
        SetState(8);
        D->ShowDealPanel(false);
        break;

    case 8:
    {
        if (IsVoiceCueDone())
        {
            m_idleTime += seconds;
            C->SetCasesLeftHidden(false);
        }
        PlayWhatsLeftCue();
        if (IsMusicDone() && IsVoiceCueDone())
        {
            SetCurrentMusic("opening_cases");
            m_idleTime = 0.0;
        }
        const int32_t picked = C->m_openPick;
        if (picked == -1)
            break;
        // A click on an opened case or on the player's own case opens nothing: wait for another.
        if (OpenCaseByNumber(picked))
            SetState(9);
        else
            C->m_openPick = -1;
        break;
    }
    case 9:
        if (IsVoiceCueDone())
        {
            C->RefreshCases();
            C->m_openPick = -1;
            SetState(RandomUnit() < 0.33f ? 10 : 11);
        }
        break;
    case 10:
    case 11:
        if (D->IsMovieElementDone(D->m_mainBox))
            SetState(m_state + 1);
        break;
    case 12:
        if (IsEffectCueDone() && IsVoiceCueDone())
            SetState(13);
        break;
    case 13:
        if (D->m_highlightTimer <= 0.0f)
        {
            D->m_highlightTimer = -1.0f;
            D->ClearMovieBox(D->m_mainBox);
            SetState(14);
        }
        break;
    case 14:
        SetState(8);
        break;

    case 15:
        if (!m_movieLayer->m_active)
        {
            if (IsVoiceCueDone())
                SetState(16);
        }
        else if (IsFirstMovieAtEnd(m_movieLayer) && m_movieLayer->IsPlaying())
            PlayRoundOverBackground();
        else if (AreMoviesDone())
            SetState(16);
        break;
    case 16:
        if (AreMoviesDone() && IsVoiceCueDone())
            SetState(17);
        break;
    case 17:
        if ((!P || P->IsMovieElementDone(P->m_movieBox)) && IsVoiceCueDone())
            SetState(18);
        break;
    case 18:
        if (!m_popupOffer)
        {
            if (AreMoviesDone())
                SetState(19);
            break;
        }
        UpdateSuggestedOffer();
        if (!AreMoviesDone() || !ArePopupsClosed())
            break;
        // The round's offer comes from the player acting as the Banker; when the popup closed without
        // one, the computer Banker's offer stands in, so that every round has its offer.
        if (GetOfferCount() < m_round)
        {
            DebugPrintf("No offer was made in round %d; the Banker's own offer stands.\n", m_round);
            MakeBankerOffer(true);
        }
        SetState(19);
        if (world)
            world->ShowPopup((m_gameNumber & 1) ? POPUP_PLAYER1_TURN : POPUP_PLAYER2_TURN, true);
        break;
    case 19:
        if (IsVoiceCueDone())
        {
            if (P && P->m_movieBox)
                P->m_movieBox->SetMovie(nullptr);
            SetState(20);
        }
        break;
    case 22:
        if (AreMoviesDone())
            SetState(23);
        break;
    case 23:
        if (IsVoiceCueDone())
        {
            m_idleTime += seconds;
            TickDecisionChatter(seconds);
        }
        if (D->m_dealAnswer != 0)
        {
            SetState(24);
            m_idleTime = 0.0;
            D->ShowHelperButtons(false);
        }
        break;
    case 25:
    {
        if (!D->IsMovieElementDone(D->m_mainBox) || D->m_dealAnswer == 0 || !IsVoiceCueDone())
            break;
        const int32_t answer = D->m_dealAnswer;
        D->m_dealAnswer = 0;
        if (answer != 1)
        {
            SetState(26);
            break;
        }
        // The offer shown in state 21 is the newest recorded one. A round of the computer Banker
        // records exactly one, so this is the offer of round - 1; a popup round need not have.
        SetWinnings(GetOffer(GetOfferCount() - 1));
        SetState(28);
        break;
    }
    case 26:
        if (IsMusicDone() || IsMusicLooping(m_musicHandle))
        {
            NextRound();
            SetState(CountValuesInPlay() < 3 ? 53 : 27);
        }
        break;
    case 27:
        SetState(8);
        break;
    case 28:
        if (CountValuesInPlay() < 4 || m_round < 6)
        {
            D->SetOfferBarHidden(true);
            D->ShowOfferBar(false);
            D->ShowResultsPanel(true);
            D->ShowLastOfferText();
            SetState(49);
        }
        else
            SetState(29);
        break;

    default:
        if (m_state > 28)
            TickEndState(seconds);
        else if (IsVoiceCueDone())
            SetState(m_state + 1);
        break;
    }
}
