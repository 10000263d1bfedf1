// CCaseSelect: the in-game board on which the player picks briefcases, 26 case buttons each with a
// movie of the model who holds the case. It holds no game state: the show's logic creates it once
// per game, shows it while it waits for a pick, reads the pick fields in its own tick and resets them.
#pragma once

#include "screens/BoardMovies.h"
#include "ui/UIActionLayer.h"

#include <cstdint>
#include <string>

class C3DUIButtonGroup;
class C3DUITextField;
class CInputEvent;
class CKWBLogic;
class CUIMovie;
class CUINode;

constexpr int32_t CASE_SELECT_CASES = 26;
constexpr const char* CASE_SELECT_MESH = "DATA/UI/ingame/Briefcase_select/Briefcase_select.mesh";
// Chance per tick that a closed case whose idle has run out starts another.
constexpr float CASE_IDLE_VARIATION_CHANCE = 0.15f;

class CCaseSelect : public C3DUIActionLayer
{
public:
    // Takes the world's current logic; nothing is looked up before Activate.
    CCaseSelect();

    // Loads the mesh, hides the own-case nodes, gives every case its model's movie and shows the
    // cases as the logic has them. Without the main group or a logic the board stays inert.
    void Activate(bool bActive) override;
    // New idles for closed cases whose movie has run out, then the picks of this tick.
    void Tick(float seconds) override;
    void RequestDestroy() override;
    // Clicks count only while the logic waits for a pick, the movie box is idle and no own-case
    // animation shows.
    void HandleInput(CInputEvent& event) override;

    // Opened cases and the own case lose their button and movie; the counters follow.
    void RefreshCases();
    void UpdateCasesLeft();
    void UpdateYourCaseLabel();
    void SetCasesLeftHidden(bool hidden);
    void SetMoviesPaused(bool paused);
    void PlayYourCaseIdleIn();
    void PlayYourCaseIdleOut();
    // True once the own-case node's clip has run out (and when there is no node to wait for).
    bool IsYourCaseAnimDone() const;
    void LoadCaseMovies();
    // Shows the element with a movie (made when it has none) opened on the path; false when the
    // element is null or the file does not open.
    bool PlayMovieInBox(CUIMovie* element, const char* path, bool bLoop);
    // True for no element, an element without a movie, or one whose movie has ended or did not open.
    bool IsMovieElementDone(const CUIMovie* element) const;

    // The path of a model's case-selection idle: "model0%i" below 10.
    static std::string MakeIdlePath(int32_t outfit, int32_t model, int32_t idle);
    // The line that tells the players where the game stands: the challenge's game and total so far,
    // the hot seat's game and who plays whom, whose turn it is head to head and what to pick, who
    // plays and who sets the offers in a customised game; after a deal, in every mode of the
    // television game, the deal's amount and what the picksLeft cases still to open show. Empty
    // otherwise for the single television game, whose prompts are the cases-left frames.
    static std::string MakeStatusLine(CKWBLogic* logic, int32_t picksLeft = 2);

    C3DUIButtonGroup* m_mainGroup = nullptr;
    C3DUIButtonGroup* m_yourCaseGroup = nullptr;
    CKWBLogic* m_logic = nullptr;
    CUIMovie* m_movieBox = nullptr;
    int32_t m_ownCasePick = -1; // picked in round 0
    int32_t m_openPick = -1;    // picked in a later round
    CUIMovie* m_modelMovies[CASE_SELECT_CASES] = {};
    CUINode* m_casesLeftNode = nullptr;
    CUINode* m_yourCaseLabel = nullptr;
    int32_t m_firstPick = -1; // the two picks after a deal
    int32_t m_secondPick = -1;
    CUINode* m_yourCaseNode = nullptr; // the own case's node while its "idle_in" shows

private:
    // The logic's state, -1 without one.
    int32_t GetLogicState() const;
    void TickIdleVariation();
    void TickPicks();
    // Keeps the prompt of a board that waits for a pick in sight and the status line current.
    void UpdatePrompts();

    C3DUITextField* m_statusText = nullptr;
    std::string m_statusShown;
    int32_t m_playOnLeftShown = -1; // the cases-left frame shown while playing on, -1 outside

    CBoardMovieWatches m_watches;
};
