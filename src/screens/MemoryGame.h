// CMemoryMiniGame: the "Memory Challenge" mini-game. Closed cases each hide one of 26 model pictures,
// every picture twice; the player opens two per move, a matching pair stays open and a wrong one
// closes again. A run is four boards of 16, 28, 42 and 52 cases, each board its own layer that hands
// the move count on to the next; the run's moves go into score table 1, where fewer is better.
#pragma once

#include "screens/ScreenPattern.h"
#include "ui/UIActionLayer.h"

#include <cstdint>
#include <span>

class C3DUIButtonGroup;
class CInputEvent;
class CUINode;

constexpr int32_t MEMORY_MAX_CASES = 52;
constexpr int32_t MEMORY_PICTURES = 26;
constexpr int32_t MEMORY_ROUNDS = 4;
constexpr float MEMORY_CASE_SPEED = 3.0f;
constexpr float MEMORY_REVEAL_SECONDS = 1.0f;
constexpr float MEMORY_SECOND_CLOSE_SECONDS = 0.1f;
constexpr float MEMORY_NOTICE_SECONDS = 7.5f;
// A click during the notice leaves this much of it, so the next board comes at the next tick.
constexpr float MEMORY_NOTICE_SKIP_SECONDS = 0.01f;
// The line that "Play" leaves on the first board of the run it starts again.
constexpr const char* MEMORY_RESTART_TEXT = "Restarted from round 1 with no moves.";

// The buttons that get the shell's cues.
std::span<const ButtonNameRecord> GetMemoryButtons();
// The cases and the mesh of a round 1 to 4 (0 and null for others).
int32_t GetMemoryCaseCount(int32_t round);
const char* GetMemoryMeshPath(int32_t round);

class CMemoryMiniGame : public C3DUIActionLayer
{
public:
    // round 1 to 4; the moves carried over from the boards before; bReplay after "BUT_Play", which
    // keeps the intro voice quiet.
    CMemoryMiniGame(int32_t round, int32_t moves, bool bReplay);

    // Loads the round's mesh, gives the buttons their cues and deals the board.
    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // Nothing while a popup is open or the event is taken. A release during the notice ends it; a
    // press while a wrong pair shows closes it; a release stops the voice.
    void HandleInput(CInputEvent& event) override;

    // A new picture for every pair and two free positions for each pair; round 1 resets the moves.
    void DealBoard();
    void UpdateMovesText();
    // Found pairs, an open second case and the first pick cannot be clicked; the others can.
    void UpdateCaseButtons();
    void ShowBoardPictures();
    // Positions 0 to case count - 1; others are ignored.
    void OpenCase(int32_t position);
    void CloseCase(int32_t position);
    // The case under the pointer wobbles; -1 for none.
    void Highlight(int32_t position);
    void ShowRoundWon();
    // Closes this board and opens round + delta (at least 1), or ends the run after the fourth.
    void NextBoard(int32_t delta, bool bReplay);

    int32_t m_board[MEMORY_MAX_CASES] = {};
    int32_t m_pictures[MEMORY_PICTURES] = {};
    int32_t m_firstPick = -1;
    int32_t m_secondPick = -1;
    int32_t m_moves = 0;
    float m_revealTimer = -1.0f;
    int32_t m_highlighted = -1;
    int32_t m_sound = -1;
    int32_t m_round = 1;
    int32_t m_caseCount = 0;
    float m_noticeTimer = -1.0f;
    bool m_dealPending = true;
    bool m_replay = false;

private:
    C3DUIButtonGroup* MainGroup();
    // "Node_%.2d" of the position 0 to case count - 1, or null.
    CUINode* CaseNode(int32_t position);
    // The button's case when its ID is a case button's, -1 otherwise.
    static int32_t CaseOfButton(const std::string& id);
    // The second case of the move is open: a pair stays, a wrong one waits to close.
    void SecondCaseOpened();
};
