// CDealBoard, first form: the in-game value board with the offer, the accept and refuse buttons, the
// keep-or-trade choice and five movie boxes. It holds what the logic reads and writes (current value
// index, answers, wipe timer, movie boxes, value displays) and what the board shows; the meshes and
// the choice of each phase's movie come with the board's full build.
#pragma once

#include "app/GameObject.h"
#include "screens/ScreenMovie.h"

#include <cstdint>
#include <string>

enum EMovieBox
{
    MOVIE_BOX_MAIN, // "Moviebox", the models' movies
    MOVIE_BOX_HIGH,
    MOVIE_BOX_LOW,
    MOVIE_BOX_FULL,
    MOVIE_BOX_DEAL, // in the panel of the accept and refuse buttons
    MOVIE_BOX_COUNT
};

enum EValueDisplay
{
    VALUE_DISPLAY_MAIN,
    VALUE_DISPLAY_FIRST,
    VALUE_DISPLAY_SECOND,
    VALUE_DISPLAY_THIRD,
    VALUE_DISPLAY_COUNT
};

// A value node with its text field.
struct CValueDisplay
{
    bool m_shown = false;
    std::string m_text;
};

// Seconds that the highlighted case stays before it is wiped off the board.
constexpr float DEAL_BOARD_WIPE_TIME = 2.0f;

class CDealBoard : public CGameActionLayer
{
public:
    explicit CDealBoard(int32_t argument);

    // Counts the wipe timer down and ticks the movie boxes.
    void Tick(float seconds) override;

    void ShowHelperButtons(bool show) { m_helperButtonsShown = show; }
    void ShowResultsPanel(bool show) { m_resultsPanelShown = show; }
    void ShowDealPanel(bool show) { m_dealPanelShown = show; }
    void ShowTradePanel(bool show) { m_tradePanelShown = show; }
    // Shows whose turn it is in head to head (player 1 or 2) with the amount.
    void ShowHeadToHeadPanel(int32_t player, double amount);
    void PlayMovieInBox(int32_t box, const char* file, bool bLoop);
    // Stops and hides the box's movie.
    void ClearMovieBox(int32_t box = MOVIE_BOX_MAIN);
    void PlayGirlOpenCaseMovie();
    void PlayDeliverOfferMovie();
    // Plays "<prefix>_0<case>_<suffix>.bik" (no 0 from case 10 on) in the box.
    void PlayNumberedMovie(int32_t box, const char* prefix, int32_t caseNumber, const char* suffix);
    void PlayPhaseMovie();
    // Starts the wipe timer.
    void HighlightCurrentCase();
    // -1 shows the value at the current value index (hidden when that is -1).
    void ShowCaseValue(int32_t display, double amount);
    void ShowLastOfferText();
    void ShowOfferBar(bool show) { m_offerBarShown = show; }
    void SetOfferBarHidden(bool hidden) { m_offerBarHidden = hidden; }
    void ShowOffer(int32_t argument);
    void SetYourOfferHidden(bool hidden) { m_yourOfferHidden = hidden; }
    void ShowChoiceInfo() { m_choiceInfoShown = true; }
    // Marks the values still in play on the board from the logic's values.
    void RefreshValueBoard();
    void SetMovieBoxesPaused(bool paused);

    CScreenMovie* GetMovieBox(int32_t box);

    int32_t m_currentValueIndex = -1; // the value revealed last, -1 for none
    int32_t m_answer = 0;             // 0 none, 1 the offer is accepted, other values refused
    int32_t m_tradeAnswer = 0;        // 0 none, 1 trade, other values keep
    float m_wipeTimer = -1.0f;
    CScreenMovie m_movieBoxes[MOVIE_BOX_COUNT];
    CValueDisplay m_valueDisplays[VALUE_DISPLAY_COUNT];
    CScreenElement m_headToHeadGroup;
    bool m_clearToBlack = true; // cleared so that the board draws over the movies

    // What the board shows.
    bool m_helperButtonsShown = false;
    bool m_resultsPanelShown = false;
    bool m_dealPanelShown = false;
    bool m_tradePanelShown = false;
    bool m_offerBarShown = false;
    bool m_offerBarHidden = false;
    bool m_yourOfferHidden = false;
    bool m_choiceInfoShown = false;
    bool m_lastOfferTextShown = false;
    std::string m_offerText;
    int32_t m_offerArgument = 0;
    int32_t m_headToHeadPlayer = 0;
    double m_headToHeadAmount = 0.0;
    bool m_boardValueShown[26] = {};
    bool m_movieBoxesPaused = false;
};
