// CDealBoard: the in-game board of the television game: the value board, the Banker's offer bar, the
// answer panel with the guests' buttons, the results and trade panels and the movie boxes of every
// phase. It holds no game state: the logic calls its operations as its states begin, reads the
// answer fields in its own tick and resets them. Element references point into the board's own
// interface and are not owned; every operation skips what the mesh lacks.
#pragma once

#include "game/Prize.h"
#include "screens/BoardMovies.h"
#include "screens/ScreenPattern.h"
#include "ui/UIActionLayer.h"

#include <cstdint>
#include <string>

constexpr const char* DEAL_BOARD_MESH = "DATA/UI/ingame/dealboard/dealboard.mesh";

class C3DUIButtonGroup;
class C3DUITextField;
class CInputEvent;
class CKWBLogic;
class CUIMovie;
class CUINode;

// Seconds during which a highlighted value keeps the board from looking at its buttons.
constexpr float DEAL_BOARD_HIGHLIGHT_SECONDS = 2.0f;

// The board's buttons, in the order the tick handles them.
extern const ButtonNameRecord DEAL_BOARD_BUTTONS[7];

class CDealBoard : public C3DUIActionLayer
{
public:
    // The logic passes -1: no value revealed.
    explicit CDealBoard(int32_t revealedValueIndex);

    void Activate(bool bActive) override;
    // Counts the highlight down; otherwise answers the buttons selected since the last tick.
    void Tick(float seconds) override;
    void RequestDestroy() override;
    // Clicks wait while the main box plays or the deal-button box plays an answer's clip, except in
    // the keep-or-trade decision.
    void HandleInput(CInputEvent& event) override;

    void ShowHelperButtons(bool show);
    // Showing the results hides the deal panel.
    void ShowResultsPanel(bool show);
    // Showing the deal panel hides the results and trade panels and sets DEAL and NO DEAL by the pointer.
    void ShowDealPanel(bool show);
    void ShowTradePanel(bool show);
    // Player 1 or 2 and the amount in the head-to-head panel.
    void ShowHeadToHeadPanel(int32_t player, double amount);
    void SetMovieBoxesPaused(bool paused);
    // Shows the box with a movie (made when it has none) opened on the path; false for no box or
    // a file that does not open.
    bool PlayMovieInBox(CUIMovie* box, const char* path, bool bLoop);
    // Hides the main box and removes its movie.
    void ClearMovieBox() { ClearMovieBox(m_mainBox); }
    // The same for the box; nothing for a box the mesh lacks.
    void ClearMovieBox(CUIMovie* box);
    void SetYourOfferHidden(bool hidden);
    // The revealed value in the main value display.
    void ShowCaseValue() { ShowCaseValue(m_mainValueNode, m_mainValueText, -1); }
    // The amount (-1: the revealed value) in a value display; nothing when the mesh lacks it.
    void ShowCaseValue(CUINode* node, C3DUITextField* text, int32_t amount = -1);
    void ShowLastOfferText();
    // Every value node in its in-play or gone clip, the labels of the prizes in play in custom games.
    void RefreshValueBoard();
    void SetOfferBarHidden(bool hidden);
    void ShowChoiceInfo();
    void ShowOfferBar(bool show);
    // which = -1: the offer of the current round; otherwise the latest recorded one.
    void ShowOffer(int32_t which);
    // The movie of the logic's current state.
    void PlayPhaseMovie();
    // The revealed value's node flashes; the board ignores its buttons for two seconds.
    void HighlightCurrentCase();
    // The revealed value's node takes its gone look at once, without the highlight and its wait.
    void FadeRevealedValue();

    void PlayModelIdleMovie();
    void PlayGirlOpenCaseMovie();
    void PlayOtherCaseIdleMovie();
    void PlayTradeNumberMovie();
    // The Banker's background by the streak.
    void PlayDeliverOfferMovie();
    void PlayHighIntroMovie();
    void PlayHighOpenMovie();
    void PlayLowIntroMovie();
    void PlayLowOpenMovie();
    void PlayFullIntroMovie(CUIMovie* box);
    void PlayFullOpenMovie(CUIMovie* box);
    // "<prefix>_0<n>_<suffix>.bik" (no 0 from 10 on), not looping; nothing for -1 or no box.
    void PlayNumberedMovie(CUIMovie* box, const char* prefix, int32_t number, const char* suffix);
    // True for no box, a box without a movie, or one whose movie has ended or did not open.
    bool IsMovieElementDone(const CUIMovie* box) const;
    // The line of the final choice: the two cases left while the player keeps or trades, then what
    // both held once the own case is open; in head to head, whose each of the last two cases is and
    // what it held. Written by the tick; empty outside the final two.
    static std::string MakeFinalCasesLine(CKWBLogic* logic, int32_t revealedValueIndex);

    // The Banker's background for a streak; r is the draw (0..1) that splits the middle.
    static const char* GetDeliverOfferPath(int32_t streak, float r);
    // A model's deal-board movie, "model0%i" below 10.
    static std::string MakeModelMoviePath(int32_t outfit, int32_t model, const char* file);
    // The node and multi-texture name of a value: "01" for index 0, else the whole amount.
    static std::string GetValueNodeName(int32_t index, double value);

    C3DUIButtonGroup* m_mainGroup = nullptr;
    C3DUIButtonGroup* m_centerGroup = nullptr;
    C3DUIButtonGroup* m_awaitingOfferGroup = nullptr;
    C3DUIButtonGroup* m_resultsGroup = nullptr;
    C3DUIButtonGroup* m_tradeGroup = nullptr;
    C3DUIButtonGroup* m_helperGroup = nullptr;
    C3DUIButtonGroup* m_headToHeadGroup = nullptr;
    C3DUITextField* m_awaitingOfferText = nullptr;
    CUINode* m_offerBar = nullptr;
    C3DUITextField* m_offerText = nullptr;
    CKWBLogic* m_logic = nullptr;
    int32_t m_revealedValueIndex = -1; // written by the logic as it opens a case
    CUIMovie* m_mainBox = nullptr;
    CUIMovie* m_highBox = nullptr;
    CUIMovie* m_lowBox = nullptr;
    CUIMovie* m_fullBox = nullptr;
    CUIMovie* m_dealButtonBox = nullptr;
    CUINode* m_mainValueNode = nullptr;
    C3DUITextField* m_mainValueText = nullptr;
    CUINode* m_highValueNode = nullptr;
    C3DUITextField* m_highValueText = nullptr;
    CUINode* m_lowValueNode = nullptr;
    C3DUITextField* m_lowValueText = nullptr;
    CUINode* m_fullValueNode = nullptr;
    C3DUITextField* m_fullValueText = nullptr;
    float m_highlightTimer = 0.0f;
    int32_t m_dealAnswer = 0;  // 1 DEAL, 2 NO DEAL
    int32_t m_tradeAnswer = 0; // 1 TRADE, 2 KEEP

private:
    // The first and second pick of the case selection, -1 without one.
    int32_t GetFinalPick(bool bFirst) const;
    void PlayModelIdleIn(CUIMovie* box, int32_t model);
    // A gone value's node plays the value's gone clip; in a custom-prize game a gone prize plays
    // its own, whose grey frame shows no amount, and its name leaves the frame.
    void QueueGoneClip(CUINode* node, int32_t index, const char* valueClip, bool bStartNow);
    // The entry shown for an offer: the nearest prize in custom games.
    CPrizeEntry ForCustomGame(const CPrizeEntry& offer) const;

    void UpdateFinalCases();

    CBoardMovieWatches m_watches;
    // The deal-button box plays the clip of the answer given (not the panel's intro).
    bool m_answerClipPlays = false;
    C3DUITextField* m_finalCasesText = nullptr;
    std::string m_finalCasesShown;
};
