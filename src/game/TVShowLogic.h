// CTVShowLogic: the logic layer of the television game (mode 0) and the customised-prize games
// (modes 2 to 4), and the base of the challenge and the hot seat. It creates the four in-game layers
// (which the world's layer stack owns; the logic only points at them), speaks through three sound
// channels (host voice, music, one effect), picks the host's cues and plays the movie sequences.
// The state machine (SetState, Tick) lives in TVShowStates.cpp.
#pragma once

#include "game/KWBLogic.h"

#include <cstdint>
#include <string>
#include <vector>

class CCaseSelect;
class CDealBoard;
class CGameActionLayer;
class CKWBWorld;
class CMovieLayer;
class CPreviousOffer;

// One guest who gives advice in a game.
struct CHelperRecord
{
    uint8_t m_gender = 0;       // 1 male, 0 female
    int32_t m_personality = 0;  // 0 aggressive, 1 neutral, 2 passive, 3 canine
    int32_t m_portrait = 0;     // number of the portrait texture ("head_%02d")
};
constexpr int32_t HELPER_COUNT = 3;

// The word of a count for cue names: "one" to "twenty"; empty for any other number.
const char* NumberWord(int32_t n);
// The model who holds a case in the models' movies (cases 1 to 26); 0 for other numbers.
int32_t GetCaseModel(int32_t caseNumber);
// The offer amount cue of an offer: "750d" below 1000, "48k" from 1000 on.
std::string GetOfferAmountCueName(double offer);
// The movies while a player decides: the background, the models of the closed cases (but models 1, 16
// and 28), then one of the host's six takes (one generator draw).
std::vector<std::string> MakeDecisionMovieList(const int32_t (&caseStates)[CASE_COUNT], int32_t modelSet,
                                               int32_t hostOutfit);
// The game's movie sets on the movie layer: never looping, layered movies on one clock; a set plays
// from the world's movie file cache when asked, a list always.
bool PlayShowMovies(CMovieLayer* layer, const char* path1, const char* path2, const char* path3,
                    bool fromCache);
bool PlayShowMovieList(CMovieLayer* layer, const std::vector<std::string>& paths);
// Whether the layer's first movie has reached its end.
bool IsFirstMovieAtEnd(const CMovieLayer* layer);
// Reopens the layer's first movie with another file, in the mode it drew in, and starts it again.
void RestartFirstMovie(CMovieLayer* layer, const char* path);
// Plays a cue directly through the sound manager; the handle, or -1.
int32_t PlaySoundDirect(const char* cueName);
// Whether the sound of a channel's handle is over (no handle, no sound manager, or stopped playing).
bool IsSoundDone(int32_t handle);
// Plays the offer amount cue of the offer on the voice channel; false (the handle left alone) when
// there is no such cue.
bool PlayOfferAmountOnChannel(int32_t& voiceHandle, double offer);
// The effect channel of a logic: an empty name stops the held effect; an unknown one leaves no handle.
void PlayEffectOnChannel(int32_t& effectHandle, const char* cueName);

// The values of a game: a copy of the table, or the standard table when it is null or empty.
std::vector<CPrizeEntry> MakePrizeTable(const std::vector<CPrizeEntry>* table);
// Offer number index of the recorded offers: the empty entry when none, the first one for an index
// outside them.
CPrizeEntry GetRecordedOffer(const std::vector<CPrizeEntry>& offers, int32_t index, const CPrizeEntry& empty);
// A show's input waits while a popup is up, and is not its own once consumed or handled.
bool IsShowInputTaken(CInputEvent& event);

// The in-game layers every show logic plays on (the head-to-head game has no previous-offer layer,
// so that one may be null). Creates the missing movie layer, case selection and deal board in the
// world, the last two inactive.
void CreateShowLayers(CKWBWorld& world, CMovieLayer*& movieLayer, CCaseSelect*& caseSelect,
                      CDealBoard*& dealBoard);
// Deactivates the layers present.
void DeactivateShowLayers(CMovieLayer* movieLayer, CCaseSelect* caseSelect, CDealBoard* dealBoard,
                          CPreviousOffer* previousOffer);
// Pauses the movies of inactive layers and resumes those of active ones.
void SyncShowLayerMovies(CMovieLayer* movieLayer, CCaseSelect* caseSelect, CDealBoard* dealBoard,
                         CPreviousOffer* previousOffer);
// A skip: the layers' movies that are still running jump to their last frames.
void ShowLastMovieFrames(CCaseSelect* caseSelect, CDealBoard* dealBoard, CPreviousOffer* previousOffer);
// The deal board's movie boxes of the last two cases and the full-board movie, emptied.
void ClearFinalMovieBoxes(CDealBoard* dealBoard);

class CTVShowLogic : public CKWBLogic
{
public:
    CTVShowLogic();
    ~CTVShowLogic() override;

    // Forgets the four layers, then closes like any layer.
    void RequestDestroy() override;
    // Escape asks to leave; a left click skips the presentation except while the player decides.
    void HandleInput(CInputEvent& event) override;

    int32_t GetState() override;
    // Enters a state: layers inactive, then the state's entry actions (TVShowStates.cpp).
    void SetState(int32_t state) override;
    // Waits for what the state waits for, then moves on (TVShowStates.cpp).
    void Tick(float seconds) override;
    CPrizeEntry GetOffer(int32_t index) override;
    int32_t GetOfferCount() override;
    // Plays an effect on the effect channel; an empty name stops the held effect.
    void PlayEffectCue(const char* cueName) override;
    void SetCurrentMusic(const char* cueName) override;
    // Loads the portraits "data/textures/helpers/head_%02d.tga" of the three helpers.
    virtual void PreloadHelperPortraits();
    virtual CHelperRecord GetHelperInfo(int32_t helper);
    // The three guests the guest setup chose for this game.
    void SetHelpers(const CHelperRecord (&helpers)[HELPER_COUNT]);
    // The host's verdict on the deal by the offers that would have followed it.
    virtual void PlayAfterDealOfferCue();
    // The host's verdict on the deal by the value of the player's own case.
    virtual void PlayAfterDealCaseCue();

    // Resets the game, creates the missing in-game layers, and waits in state 0.
    void BeginGame();
    void ResetGame();
    // The values become a copy of the table, or the standard table when it is null or empty.
    void SetPrizeTable(const std::vector<CPrizeEntry>* table);

    // Case opening and offers.
    bool ChooseOwnCase(int32_t caseNumber);
    bool OpenCaseByNumber(int32_t caseNumber);
    // Reveals a value for the case and keeps the streak; the revealed index, -1 when none.
    int32_t OpenCase(int32_t caseNumber);
    void NextRound();
    double GetAverageInPlay() const;
    CPrizeEntry MakeBankerOffer(bool bRecord);
    CPrizeEntry GetBestOffer();
    void SetWinnings(const CPrizeEntry& entry) { m_winnings = entry; }
    const CPrizeEntry& GetWinnings() const { return m_winnings; }
    // While the Banker's-offer popup waits for its first suggestion, computes one for it.
    void UpdateSuggestedOffer();
    // Swaps the own case with the first closed case.
    void TradeCase();

    // Sound channels.
    // Plays the host's cue (its "_custom" variant first in customised games); an empty name stops
    // the host. True when a sound started.
    bool PlayCue(const char* cueName);
    bool IsVoiceCueDone();
    bool IsEffectCueDone();
    bool IsMusicDone();
    bool AreMoviesDone();

    // Cue rules.
    void PlayStateCue();
    void PlayCasesLeftCue();
    void PlayModelCue();
    void PlayModelCommentCue();
    void PlayCaseReactionCue();
    // True when a streak cue played.
    bool PlayStreakCue();
    void PlayBankerIntroCue();
    void PlayOfferBracketCue();
    static int32_t GetOfferBracket(double amount);
    void PlayOfferAmountCue();
    void PlayDealAnswerCue();
    void PlayRoundIntroCue();
    void PlayFinalTwoCue();
    void PlayOriginalCaseCue();
    void PlaySixDigitOfferEffect();
    void PlayWhatsLeftCue();
    void TickDecisionChatter(float seconds);

    // Movie sequences.
    void PlayLadiesIntroMovies();
    void PlayExplanationMovies();
    void PlayGameExplanation();
    // Reads the first-round Banker movies into the world's movie cache ahead of time.
    void PreloadBankerMovies();
    void PlayBankerIntroMovies();
    // Opens ahead, a movie a frame, the models' movies of the round's end (the Banker's introduction
    // in round 1, else the round-over reaction) once the round's last case is picked, and those of
    // the decision once the Banker calls; the host's clip is drawn at random when they play.
    void PrepareRoundEndMovies();
    void PrepareDecisionMovies();
    void PlayBankerCallMovies();
    void PlayDecisionMovies();
    void PlayRoundOverReaction();
    void PlayRoundOverBackground();
    void PlayPostDealMovie();
    // Pauses the movies of inactive layers and resumes those of active ones.
    void SyncLayerMovies();

    CMovieLayer* GetMovieLayer() const { return m_movieLayer; }
    CCaseSelect* GetCaseSelect() const { return m_caseSelect; }
    CDealBoard* GetDealBoard() const { return m_dealBoard; }
    CPreviousOffer* GetPreviousOffer() const { return m_previousOffer; }
    int32_t GetOwnCase() const { return m_ownCase; }
    int32_t GetCasesOpenedThisRound() const { return m_casesOpenedThisRound; }
    // The number of cases to open in the round; 0 outside the table.
    int32_t GetCasesInRound(int32_t round) const
    {
        return round >= 0 && round < ROUND_TABLE_SIZE ? m_casesPerRound[round] : 0;
    }
    int32_t GetRoundStartAverage() const { return m_roundStartAverage; }
    bool HasPopupOffer() const { return m_popupOffer != 0; }
    void SetPopupOffer(bool popup) { m_popupOffer = popup ? 1 : 0; }
    int32_t GetGameNumber() const { return m_gameNumber; }
    void SetGameNumber(int32_t number) { m_gameNumber = number; }
    std::vector<CPrizeEntry>& GetRecordedOffers() { return m_offers; }
    double GetIdleTime() const { return m_idleTime; }
    void SetIdleTime(double seconds) { m_idleTime = seconds; }
    int32_t GetChatterStep() const { return m_chatterStep; }
    void SetChatterStep(int32_t step) { m_chatterStep = step; }
    int32_t GetVoiceHandle() const { return m_voiceHandle; }
    int32_t GetMusicHandle() const { return m_musicHandle; }
    int32_t GetEffectHandle() const { return m_effectHandle; }

protected:
    // Reads "data/textures/helpers/head_%02d.tga" of the helper through the world's asset data set.
    static void LoadHelperPortrait(const CHelperRecord& helper);

    // The entry actions and the waits of the states, by range: 0 to 28 in TVShowStates.cpp, 29 to 62
    // in TVShowEndStates.cpp.
    void EnterState(int32_t state);
    void TickState(float seconds);
    void EnterEndState(int32_t state);
    void TickEndState(float seconds);
    // The popup phases wait for the popup stack to empty; numbers no popup stands for are dropped.
    bool ArePopupsClosed();
    void DeactivateLayers()
    {
        DeactivateShowLayers(m_movieLayer, m_caseSelect, m_dealBoard, m_previousOffer);
    }

    // What the challenge and the hot seat share between games. The own case's value becomes the
    // game's result (a null result or no revealed value changes nothing).
    void RecordOwnCaseResult(double* result);
    // The movie layer, case selection and deal board are all there.
    bool HasGameLayers() const { return m_movieLayer && m_caseSelect && m_dealBoard; }
    // The entry of game 1 to games in a per-game table; null for any other number.
    static double* GameEntry(double* entries, int32_t games, int32_t game);
    static const double* GameEntry(const double* entries, int32_t games, int32_t game);
    // State 3 of a series: the case selection over the cases music (the series plays its own cue).
    void EnterSeriesExplanation();
    // State 60 of a series: the own case's value becomes the game's result, the series' state cue
    // plays, and the deal board shows no value.
    void EnterOwnCaseResult(double* result, void (*playStateCue)(CTVShowLogic&));
    // The waits a series shares: 25 takes the answer to the offer into the game's result, 62 leaves
    // the game to the results screen; the television show's in every other state.
    void TickSeriesState(float seconds, double* result);
    // The game is over: the next game's model set is drawn before the case movies are reloaded (so
    // they show it), the boards are reset and the results screen goes over the shell background.
    void ShowResultsBetweenGames(CGameActionLayer* (*makeResultsScreen)());

    // The value at the deal board's current value index (the value revealed last), or null.
    const CPrizeEntry* GetRevealedValue();
    // The newest recorded offer (the empty entry when none).
    CPrizeEntry GetLastOffer();
    bool PlayTopPrizeCue();
    bool PlayCouldHaveCue();
    bool PlayIfChooseCue();
    bool PlayCountCue();
    bool PlayTopValueCue();
    // The first round's Banker introduction: the background, the closed cases' models, the host.
    std::vector<std::string> MakeBankerIntroMovieList() const;
    // Appends the movie of every closed case's model, from case 26 down; models in skipModels are left out.
    void AppendModelMovies(std::vector<std::string>& list, const char* fileName,
                           const std::vector<int32_t>& skipModels) const;
    double GetLowestInPlay() const;
    double GetHighestInPlay() const;

    int32_t m_casesPerRound[ROUND_TABLE_SIZE] = {};
    CPrizeEntry m_winnings;
    std::vector<CPrizeEntry> m_offers;
    int32_t m_ownCase = -1;
    int32_t m_casesOpenedThisRound = 0;
    CHelperRecord m_helpers[HELPER_COUNT];
    CMovieLayer* m_movieLayer = nullptr;
    CCaseSelect* m_caseSelect = nullptr;
    CDealBoard* m_dealBoard = nullptr;
    CPreviousOffer* m_previousOffer = nullptr;
    int32_t m_state = 0;
    int32_t m_voiceHandle = -1;
    int32_t m_musicHandle = -1;
    int32_t m_effectHandle = -1;
    int32_t m_crowdLoopHandle = -1;
    int32_t m_crowdYellHandle = -1;
    double m_idleTime = 0.0;
    int32_t m_roundStartAverage = 0;
    uint8_t m_popupOffer = 0;
    int32_t m_gameNumber = 1;
    int32_t m_chatterStep = 0;
    int32_t m_lastOfferBracket = -1;
    int32_t m_lowValueIndex = 0;
    uint8_t m_commentGiven = 0;
};
