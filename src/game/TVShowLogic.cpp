/*
 * Runs the parts of the television show that its states share: setting up and resetting a game,
 * the layers that display it, the sound handles, the opening of cases and the banker's offers. A
 * game begins with ResetGame, which puts the round at 0. ChooseOwnCase then starts round 1,
 * OpenCase takes values out of play, and MakeBankerOffer prices what is left. The free functions
 * take layers, handles and tables as arguments and hold no state of their own. A sound handle of
 * -1 means nothing is held, and the state ticks read that as finished.
 */
#include "game/TVShowLogic.h"

#include "app/InputEvent.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "game/ChallengeLogic.h"
#include "game/KWBWorld.h"
#include "media/MovieLayer.h"
#include "media/SoundMan.h"
#include "screens/BankerOffer.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/PreviousOffer.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"

#include <cstdio>
#include <string>

namespace
{

// A release of the left mouse button.
constexpr int32_t INPUT_LEFT_BUTTON_RELEASE = static_cast<int32_t>(0x80000001u);
// The player's decision on an offer, which a click never skips.
constexpr int32_t STATE_DECISION = 23;

} // namespace

CTVShowLogic::CTVShowLogic() : m_winnings(0.0, "")
{
    m_winnings.m_inPlay = 0;
}

CTVShowLogic::~CTVShowLogic() = default;

// The layers were handed to the world by AddLayer, so the pointers are only forgotten here, not
// deleted. Helpers that test for null then skip the layers.
void CTVShowLogic::RequestDestroy()
{
    m_movieLayer = nullptr;
    m_caseSelect = nullptr;
    m_dealBoard = nullptr;
    m_previousOffer = nullptr;
    CKWBLogic::RequestDestroy();
}

// Can run again for a further game: layers that exist are kept and only absent ones are created.
// ResetGame comes first and therefore copes with layers that are still null.
void CTVShowLogic::BeginGame()
{
    ResetGame();
    CKWBWorld* world = GetKWBWorld();
    if (world)
    {
        // The challenge and the hot seat pick a new model set between games; the movies follow it.
        m_modelSet = world->GetModelSet();
        CreateShowLayers(*world, m_movieLayer, m_caseSelect, m_dealBoard);
        if (!m_previousOffer)
        {
            m_previousOffer = new CPreviousOffer();
            world->AddLayer(m_previousOffer);
            m_previousOffer->m_active = false;
        }
    }
    m_ownCase = -1;
    m_idleTime = 0.0;
    m_voiceHandle = -1;
    m_musicHandle = -1;
    m_effectHandle = -1;
    m_state = 0;
    m_roundStartAverage = 0;
}

// Puts the table, cases, offers and picks back to their starting values. It also restores the
// standard prize table, so a custom table has to be set after this call or it is lost.
void CTVShowLogic::ResetGame()
{
    for (int32_t i = 0; i < ROUND_TABLE_SIZE; i++)
        m_casesPerRound[i] = CASES_PER_ROUND[i];
    for (int32_t& state : m_caseStates)
        state = CASE_CLOSED;
    SetPrizeTable(nullptr);
    m_streak = 0;
    m_offers.clear();
    if (m_caseSelect)
    {
        // A pick of -1 means no case was clicked. States 30 and 32 wait for another value, so a
        // leftover pick could move the new game on without a click.
        m_caseSelect->m_ownCasePick = -1;
        m_caseSelect->m_openPick = -1;
        m_caseSelect->m_firstPick = -1;
        m_caseSelect->m_secondPick = -1;
    }
    if (m_dealBoard)
    {
        ClearFinalMovieBoxes(m_dealBoard);
        m_dealBoard->ShowHelperButtons(false);
        m_dealBoard->ShowDealPanel(false);
        m_dealBoard->ShowTradePanel(false);
        m_dealBoard->SetYourOfferHidden(true);
    }
    // ChooseOwnCase accepts a case only while the round is 0.
    m_round = 0;
    m_casesOpenedThisRound = 0;
}

// Takes a copy of the table, with null or empty choosing the standard one. The board is refreshed
// at once so that it does not go on showing the former values.
void CTVShowLogic::SetPrizeTable(const std::vector<CPrizeEntry>* table)
{
    m_values = MakePrizeTable(table);
    if (m_dealBoard)
        m_dealBoard->RefreshValueBoard();
}

// A release of the left button skips what is playing, except during the decision. The base class
// sees the event first, unless a popup or another handler already has it.
void CTVShowLogic::HandleInput(CInputEvent& event)
{
    if (IsShowInputTaken(event))
        return;
    CKWBLogic::HandleInput(event);
    if (event.m_code != INPUT_LEFT_BUTTON_RELEASE || m_state == STATE_DECISION)
        return;

    PlayCue("");
    PlayEffectCue("");
    if (m_movieLayer && m_movieLayer->IsPlaying())
    {
        // The click is consumed only when it stopped a movie of the movie layer; otherwise it
        // stays unconsumed here.
        event.Consume();
        m_movieLayer->StopMovies();
    }
    ShowLastMovieFrames(m_caseSelect, m_dealBoard, m_previousOffer);
}

int32_t CTVShowLogic::GetState()
{
    return m_state;
}

void CTVShowLogic::SetHelpers(const CHelperRecord (&helpers)[HELPER_COUNT])
{
    for (int32_t i = 0; i < HELPER_COUNT; i++)
        m_helpers[i] = helpers[i];
}

// An index outside 0 to 2 gives a default record instead of reading past the array.
CHelperRecord CTVShowLogic::GetHelperInfo(int32_t helper)
{
    if (helper < 0 || helper > 2)
        return CHelperRecord();
    return m_helpers[helper];
}

void CTVShowLogic::SyncLayerMovies()
{
    SyncShowLayerMovies(m_movieLayer, m_caseSelect, m_dealBoard, m_previousOffer);
}

// Leaves the result untouched when no value is revealed, so an earlier entry is not overwritten
// with a made-up amount.
void CTVShowLogic::RecordOwnCaseResult(double* result)
{
    if (result && m_dealBoard && m_dealBoard->m_revealedValueIndex >= 0)
        *result = GetPrizeEntry(m_dealBoard->m_revealedValueIndex).m_value;
}

// Games are numbered from 1: with 5 games, game 1 gives entries[0], game 5 gives entries[4], and 0
// or 6 gives null.
double* CTVShowLogic::GameEntry(double* entries, int32_t games, int32_t game)
{
    return game < 1 || game > games ? nullptr : &entries[game - 1];
}

const double* CTVShowLogic::GameEntry(const double* entries, int32_t games, int32_t game)
{
    return game < 1 || game > games ? nullptr : &entries[game - 1];
}

void CTVShowLogic::EnterSeriesExplanation()
{
    m_caseSelect->m_active = true;
    SetCurrentMusic("cases");
    m_caseSelect->RefreshCases();
}

void CTVShowLogic::EnterOwnCaseResult(double* result, void (*playStateCue)(CTVShowLogic&))
{
    // The own case's value is the game's result; the winnings are left alone.
    RecordOwnCaseResult(result);
    playStateCue(*this);
    // Cleared only after the result was recorded, because RecordOwnCaseResult reads this index and
    // ignores -1.
    m_dealBoard->m_revealedValueIndex = -1;
    m_dealBoard->m_active = true;
}

// State 25 goes to the series' own answer handling and state 62 does nothing. The qualified call
// runs this class's Tick even if a derived class overrides it, so an override may call this
// function without recursing.
void CTVShowLogic::TickSeriesState(float seconds, double* result)
{
    constexpr int32_t STATE_ANSWER = 25;
    constexpr int32_t STATE_END = 62;
    if (m_state == STATE_ANSWER)
        TickGameResultAnswer(*this, result);
    else if (m_state != STATE_END) // in state 62 the results screen has the game
        CTVShowLogic::Tick(seconds);
}

// Needs the case and board layers to exist. The model set is chosen before the case movies are
// loaded, so that they can follow it, and the new results screen goes straight to the world.
void CTVShowLogic::ShowResultsBetweenGames(CGameActionLayer* (*makeResultsScreen)())
{
    ResetGame();
    CKWBWorld* world = GetKWBWorld();
    if (world)
        SetModelSet(world->PickRandomModel());
    m_caseSelect->LoadCaseMovies();
    m_caseSelect->RefreshCases();
    m_dealBoard->ShowResultsPanel(false);
    m_dealBoard->RefreshValueBoard();
    if (world)
    {
        world->ShowShellBackground(true);
        world->AddLayer(makeResultsScreen());
    }
}

// The pointers are passed by reference so that the caller's members receive the new layers. Case
// select and deal board start inactive; the state entries activate the one they need.
void CreateShowLayers(CKWBWorld& world, CMovieLayer*& movieLayer, CCaseSelect*& caseSelect,
                      CDealBoard*& dealBoard)
{
    if (!movieLayer)
    {
        movieLayer = new CMovieLayer();
        world.AddLayer(movieLayer);
    }
    if (!caseSelect)
    {
        caseSelect = new CCaseSelect();
        world.AddLayer(caseSelect);
        caseSelect->m_active = false;
    }
    if (!dealBoard)
    {
        dealBoard = new CDealBoard(-1);
        world.AddLayer(dealBoard);
        dealBoard->m_active = false;
    }
}

std::vector<CPrizeEntry> MakePrizeTable(const std::vector<CPrizeEntry>* table)
{
    return table && !table->empty() ? *table : MakeStandardPrizeTable();
}

// With three offers, index 2 gives the last one, while -1 or 3 falls back to the first. The empty
// entry is returned only when nothing was recorded, which is also what GetLastOffer gives before
// the first offer.
CPrizeEntry GetRecordedOffer(const std::vector<CPrizeEntry>& offers, int32_t index, const CPrizeEntry& empty)
{
    if (offers.empty())
        return empty;
    if (index < 0 || index >= static_cast<int32_t>(offers.size()))
        return offers[0];
    return offers[index];
}

// Input counts as taken while a popup is open, once the event is consumed, or when its owner is
// marked as handled.
bool IsShowInputTaken(CInputEvent& event)
{
    CKWBWorld* world = GetKWBWorld();
    return (world && world->GetCurrentPopup()) || event.IsConsumed() ||
           (event.m_owner && event.m_owner->m_handled);
}

// Touches only movies that are still running, so a box that has finished is left as it is.
void ShowLastMovieFrames(CCaseSelect* caseSelect, CDealBoard* dealBoard, CPreviousOffer* previousOffer)
{
    if (dealBoard)
    {
        for (CUIMovie* box : {dealBoard->m_mainBox, dealBoard->m_highBox, dealBoard->m_lowBox,
                              dealBoard->m_fullBox, dealBoard->m_dealButtonBox})
        {
            if (!dealBoard->IsMovieElementDone(box))
                box->ShowLastFrame();
        }
    }
    if (caseSelect && !caseSelect->IsMovieElementDone(caseSelect->m_movieBox))
        caseSelect->m_movieBox->ShowLastFrame();
    if (previousOffer && !previousOffer->IsMovieElementDone(previousOffer->m_movieBox))
        previousOffer->m_movieBox->ShowLastFrame();
}

void ClearFinalMovieBoxes(CDealBoard* dealBoard)
{
    dealBoard->ClearMovieBox(dealBoard->m_highBox);
    dealBoard->ClearMovieBox(dealBoard->m_lowBox);
    dealBoard->ClearMovieBox(dealBoard->m_fullBox);
}

// Clears only the active flags. The movies are paused or resumed from those flags by
// SyncShowLayerMovies.
void DeactivateShowLayers(CMovieLayer* movieLayer, CCaseSelect* caseSelect, CDealBoard* dealBoard,
                          CPreviousOffer* previousOffer)
{
    if (movieLayer)
        movieLayer->m_active = false;
    if (caseSelect)
        caseSelect->m_active = false;
    if (dealBoard)
        dealBoard->m_active = false;
    if (previousOffer)
        previousOffer->m_active = false;
}

void SyncShowLayerMovies(CMovieLayer* movieLayer, CCaseSelect* caseSelect, CDealBoard* dealBoard,
                         CPreviousOffer* previousOffer)
{
    if (movieLayer)
        movieLayer->SetPaused(!movieLayer->m_active);
    if (caseSelect)
        caseSelect->SetMoviesPaused(!caseSelect->m_active);
    if (dealBoard)
        dealBoard->SetMovieBoxesPaused(!dealBoard->m_active);
    if (previousOffer)
        previousOffer->SetMoviePaused(!previousOffer->m_active);
}

// Sound channels.

int32_t PlaySoundDirect(const char* cueName)
{
    CSoundMan* sound = GetSoundMan();
    if (!sound)
        return -1;
    return sound->PlayCue(sound->FindCue(cueName), -1, 0, 0);
}

// Without a sound manager everything counts as done, so states that wait for a voice or effect
// still advance on a silent machine.
bool IsSoundDone(int32_t handle)
{
    CSoundMan* sound = GetSoundMan();
    return handle == -1 || !sound || !sound->IsSoundPlaying(handle);
}

// Returns false and leaves the handle alone when no cue exists for this amount, so the caller can
// tell that nothing was spoken.
bool PlayOfferAmountOnChannel(int32_t& voiceHandle, double offer)
{
    const std::string name = GetOfferAmountCueName(offer);
    CSoundMan* sound = GetSoundMan();
    const int32_t cue = sound ? sound->FindCue(name.c_str()) : -1;
    if (cue == -1)
        return false;
    voiceHandle = sound->PlayCue(cue, -1, 0, 0);
    return true;
}

// Holds one voice at a time. A null or empty name stops it and clears the handle, after which
// IsVoiceCueDone is true. The return value tells whether a new voice started.
bool CTVShowLogic::PlayCue(const char* cueName)
{
    CSoundMan* sound = GetSoundMan();
    if (!cueName || !*cueName)
    {
        if (sound && m_voiceHandle != -1 && sound->IsSoundPlaying(m_voiceHandle))
            sound->StopSound(m_voiceHandle);
        m_voiceHandle = -1;
        return false;
    }
    if (!sound)
    {
        m_voiceHandle = -1;
        return false;
    }
    int32_t cue = -1;
    // With custom prizes a variant is tried first, so "cases" would look for "cases_custom"; if
    // there is none, the plain name is used.
    if (m_customPrizes)
        cue = sound->FindCue((std::string(cueName) + "_custom").c_str());
    if (cue == -1)
        cue = sound->FindCue(cueName);
    if (m_voiceHandle != -1 && sound->IsSoundPlaying(m_voiceHandle))
    {
        const int32_t layer = sound->GetCueLayer(cue);
        const int32_t playingLayer = sound->GetCueLayer(sound->GetSoundCue(m_voiceHandle));
        // The old voice is stopped here when the new cue has no layer or a different one. Within
        // the same layer, the sound manager is left to deal with the pair.
        if (layer == -1 || layer != playingLayer)
            sound->StopSound(m_voiceHandle);
    }
    m_voiceHandle = sound->PlayCue(cue, -1, 0, 0);
    return m_voiceHandle != -1;
}

// A new effect does not stop the previous one here. The handle follows the newest alone, so
// IsEffectCueDone says nothing about older effects.
void PlayEffectOnChannel(int32_t& effectHandle, const char* cueName)
{
    CSoundMan* sound = GetSoundMan();
    const bool bSilence = !cueName || !*cueName;
    // Skipping relies on an empty name silencing the held effect.
    if (bSilence && sound && effectHandle != -1 && sound->IsSoundPlaying(effectHandle))
        sound->StopSound(effectHandle);
    const int32_t cue = (sound && !bSilence) ? sound->FindCue(cueName) : -1;
    effectHandle = cue == -1 ? -1 : sound->PlayCue(cue, -1, 0, 0);
}

void CTVShowLogic::PlayEffectCue(const char* cueName)
{
    PlayEffectOnChannel(m_effectHandle, cueName);
}

// An unknown cue keeps the present music, and asking for the cue that is already playing does not
// restart it, so states may call this repeatedly.
void CTVShowLogic::SetCurrentMusic(const char* cueName)
{
    CSoundMan* sound = GetSoundMan();
    if (!sound || !cueName)
        return;
    const int32_t cue = sound->FindCue(cueName);
    if (cue == -1)
        return;
    const bool bPlaying = m_musicHandle != -1 && sound->IsSoundPlaying(m_musicHandle);
    if (bPlaying && sound->GetSoundCue(m_musicHandle) == cue)
        return;
    DebugPrintf("Setting Current Music to %s!\n", cueName);
    if (bPlaying)
    {
        const int32_t layer = sound->GetCueLayer(cue);
        if (layer == -1 || layer != sound->GetCueLayer(sound->GetSoundCue(m_musicHandle)))
            sound->StopSound(m_musicHandle);
    }
    m_musicHandle = -1;
    m_musicHandle = sound->PlayCue(cue, -1, 0, 0);
}

bool CTVShowLogic::IsVoiceCueDone()
{
    return IsSoundDone(m_voiceHandle);
}

bool CTVShowLogic::IsEffectCueDone()
{
    return IsSoundDone(m_effectHandle);
}

bool CTVShowLogic::IsMusicDone()
{
    return IsSoundDone(m_musicHandle);
}

bool CTVShowLogic::AreMoviesDone()
{
    return !m_movieLayer || !m_movieLayer->IsPlaying();
}

// Case opening and offers.

bool CTVShowLogic::ChooseOwnCase(int32_t caseNumber)
{
    if (caseNumber < 1 || caseNumber > CASE_COUNT || m_round != 0)
        return false;
    SetCaseState(caseNumber, CASE_OWN);
    m_ownCase = caseNumber;
    m_round = 1;
    m_casesOpenedThisRound = 0;
    m_roundStartAverage = TruncToInt32(GetAverageInPlay());
    return true;
}

// Accepts closed cases only, which rules out the player's own case, and counts the opening towards
// the round. The own case is opened through OpenCase directly, leaving that count unchanged.
bool CTVShowLogic::OpenCaseByNumber(int32_t caseNumber)
{
    if (GetCaseState(caseNumber) != CASE_CLOSED)
        return false;
    OpenCase(caseNumber);
    m_lastOpenedCase = caseNumber;
    m_casesOpenedThisRound++;
    return true;
}

int32_t CTVShowLogic::OpenCase(int32_t caseNumber)
{
    if (caseNumber < 1 || caseNumber > CASE_COUNT)
        return -1;
    SetCaseState(caseNumber, CASE_OPENED);
    // The index goes to the board even when it is -1, so a failed draw does not leave the previous
    // case's value on show.
    const int32_t revealed = DrawCaseValue(m_values, caseNumber);
    if (m_dealBoard)
        m_dealBoard->m_revealedValueIndex = revealed;
    if (revealed < 0)
    {
        DebugPrintf("OpenCase: no value is left in play for case %d.\n", caseNumber);
        return -1;
    }

    // The last recorded offer is the yardstick, or 5000 before there is one. If it lies nearest to
    // index 12, revealing index 15 or above counts as bad, 9 or below as good, and 10 to 14 resets
    // the streak.
    const double reference = m_offers.empty() ? 5000.0 : m_offers.back().m_value;
    const int32_t referenceIndex = FindNearestValueIndex(reference);
    if (revealed > referenceIndex + 2)
        AddBadStreak();
    else if (revealed < referenceIndex - 2)
        AddGoodStreak();
    else
        ResetStreak();
    return revealed;
}

void CTVShowLogic::NextRound()
{
    m_round++;
    m_casesOpenedThisRound = 0;
    m_roundStartAverage = TruncToInt32(GetAverageInPlay());
}

double CTVShowLogic::GetAverageInPlay() const
{
    return GetMeanInPlay(m_values);
}

// Recording makes the offer the one GetLastOffer returns and the yardstick for later openings.
// Pass false for a mere preview, as UpdateSuggestedOffer does.
CPrizeEntry CTVShowLogic::MakeBankerOffer(bool bRecord)
{
    CPrizeEntry offer = ComputeBankerOffer(m_values, m_round);
    if (bRecord)
        m_offers.push_back(offer);
    return offer;
}

int32_t CTVShowLogic::GetOfferCount()
{
    return static_cast<int32_t>(m_offers.size());
}

CPrizeEntry CTVShowLogic::GetOffer(int32_t index)
{
    return GetRecordedOffer(m_offers, index, m_emptyEntry);
}

CPrizeEntry CTVShowLogic::GetLastOffer()
{
    return GetOffer(GetOfferCount() - 1);
}

// On equal amounts the earliest offer wins: 100, 300, 300 gives the second. With no offers, the
// first prize entry stands in.
CPrizeEntry CTVShowLogic::GetBestOffer()
{
    if (m_offers.empty())
        return GetPrizeEntry(0);
    size_t best = 0;
    for (size_t i = 1; i < m_offers.size(); i++)
    {
        if (m_offers[i].m_value > m_offers[best].m_value)
            best = i;
    }
    return m_offers[best];
}

void CTVShowLogic::UpdateSuggestedOffer()
{
    CKWBWorld* world = GetKWBWorld();
    CBankerOffer* popup = world ? dynamic_cast<CBankerOffer*>(world->GetCurrentPopup()) : nullptr;
    // An amount of -1.0 means none has been chosen yet; a choice already made is not disturbed.
    if (!popup || popup->m_chosenAmount != -1.0)
        return;
    const CPrizeEntry offer = MakeBankerOffer(false);
    // With custom prizes the suggestion is replaced by the nearest table entry, so it names a real
    // prize. If none is found, the computed offer is used.
    const int32_t nearest = m_customPrizes ? FindNearestValueIndex(offer.m_value) : -1;
    popup->SetSuggestedOffer(nearest >= 0 ? m_values[nearest] : offer);
}

// Swaps the own case with the lowest-numbered closed one. With own case 7 and case 19 closed, 7
// becomes closed and 19 becomes the own case, which state 58 then opens. Only case states change,
// no values, and without a closed case nothing happens.
void CTVShowLogic::TradeCase()
{
    if (m_ownCase < 1)
        return;
    for (int32_t caseNumber = 1; caseNumber <= CASE_COUNT; caseNumber++)
    {
        if (GetCaseState(caseNumber) != CASE_CLOSED)
            continue;
        SetCaseState(m_ownCase, CASE_CLOSED);
        SetCaseState(caseNumber, CASE_OWN);
        m_ownCase = caseNumber;
        if (m_caseSelect)
            m_caseSelect->RefreshCases();
        return;
    }
}

void CTVShowLogic::LoadHelperPortrait(const CHelperRecord& helper)
{
    CKWBWorld* world = GetKWBWorld();
    CSourceDataSet* dataSet = world ? world->GetSourceDataSet() : nullptr;
    if (!dataSet)
        return;
    char path[64];
    // Portrait 7 gives head_07.tga. The returned asset is not kept, as the call is made only to
    // request it ahead of use.
    snprintf(path, sizeof(path), "data/textures/helpers/head_%02d.tga", helper.m_portrait);
    dataSet->GetAssetByName(path);
}

void CTVShowLogic::PreloadHelperPortraits()
{
    for (const CHelperRecord& helper : m_helpers)
        LoadHelperPortrait(helper);
}
