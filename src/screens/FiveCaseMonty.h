// C5CaseMonty: the "5-Case Monte" mini-game. Five cases stand in a row; the one holding the million is
// shown open, the cases are shuffled by swapping neighbours and the player points at the million. Each
// correct pick wins a round and the next shuffle is longer and faster; a wrong pick records the rounds
// won in score table 2. Only the value 1000000 matters: the other four values just keep them distinct.
#pragma once

#include "screens/ScreenPattern.h"
#include "ui/UIActionLayer.h"

#include <cstdint>
#include <span>

class C3DUIButtonGroup;
class CInputEvent;
class CUINode;

constexpr int32_t MONTY_CASES = 5;
constexpr int32_t MONTY_MILLION = 1000000;
constexpr float MONTY_ROUND_START_SECONDS = 1.5f;
constexpr float MONTY_PAUSE_SECONDS = 1.0f;
// The first swaps of a shuffle that may be forced to move the million.
constexpr int32_t MONTY_FORCED_SWAPS = 6;

// Game states in the order of a round.
constexpr int32_t MONTY_STATE_NONE = 0;
constexpr int32_t MONTY_STATE_NEW_ROUND = 1; // the million shown open
constexpr int32_t MONTY_STATE_CLOSING = 2;   // waiting for its case to close
constexpr int32_t MONTY_STATE_SHUFFLE = 3;
constexpr int32_t MONTY_STATE_PICK = 4;
constexpr int32_t MONTY_STATE_REVEAL = 6;
constexpr int32_t MONTY_STATE_PAUSE = 7;

// The buttons that get the shell's cues.
std::span<const ButtonNameRecord> GetFiveCaseButtons();

class C5CaseMonty : public C3DUIActionLayer
{
public:
    C5CaseMonty() = default;

    // Loads the mesh, starts the background movie, shows the title popup and the intro voice and
    // puts the million in position 5.
    void Activate(bool bActive) override;
    // Waits for the title popup to close, then runs the rounds and acts on the buttons.
    void Tick(float seconds) override;
    // Nothing while a popup is open or the event is taken; a left release stops the intro voice.
    void HandleInput(CInputEvent& event) override;

    // Positions 1 to 5 show the million's frame or the empty one.
    void ShowCaseValues();
    // Empties "textfield_Rounds" and writes the text into it (nothing for null).
    void SetRoundsText(const char* text);
    // Shows the million open again and starts the round's timer.
    void NewRound();
    // Stores the state and runs its entry actions.
    void SetGameState(int32_t state);
    // One swap per call once the group's swap animation has ended; the pick comes after the last.
    void ShuffleStep();

    // The first position 1 to 4 holding the million, else 5.
    int32_t GetMillionPosition() const;
    // How many swaps a shuffle plays and at which speed, for the rounds won so far.
    static int32_t SwapsForRound(int32_t roundsWon);
    static float SwapSpeedForRound(int32_t roundsWon);

    int32_t m_caseValues[MONTY_CASES] = {};
    int32_t m_swapsLeft = 0;
    int32_t m_swapsDone = 0;
    int32_t m_roundsWon = 0;
    float m_timer = 0.0f;
    int32_t m_gameState = MONTY_STATE_NONE;
    int32_t m_introVoice = -1;
    int32_t m_shuffleSound = -1;
    bool m_largeCaseOpen = false;
    bool m_waitingForStart = true;

private:
    C3DUIButtonGroup* MainGroup();
    // "Case%.2d" of the position 1 to 5, or null.
    CUINode* CaseNode(int32_t position);
    // The five pick buttons of the main group: state, or not selected.
    void SetPickButtonsState(int32_t state);
    void DeselectPickButtons();
    // The pick of a case button in the pick state: a round won, or the run's score recorded.
    void Pick(int32_t position);
};
