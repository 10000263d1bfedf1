// The screens that close a game: the challenge's results between and after its five games, the hot
// seat's between and after its six, and the result of one game played for the players' own prizes.
// Each records what it must in the score card and leads on to the next game or to the main menu.
// The looked-up elements belong to the layer's 3-D manager.
#pragma once

#include "game/ChallengeLogic.h"
#include "game/HotSeatLogic.h"
#include "game/Prize.h"
#include "screens/MainScreen.h"
#include "ui/UIActionLayer.h"

#include <cstdint>

class C3DUIButtonGroup;
class C3DUITextField;

class CChallengeResults : public C3DUIActionLayer
{
public:
    // Copies the five results from the running challenge (-1.0 for a game not played).
    CChallengeResults();

    // Shows the results, their total and the best challenge score, and starts the menu music.
    void Activate(bool bActive) override;
    // Once finishing and every popup is closed, ends the game; else acts on the buttons.
    void Tick(float seconds) override;
    void RequestDestroy() override;

    // The next game, straight to the choice of the own case; after the fifth the challenge finishes.
    void PressNextGame();
    // Finishes the challenge early: the total is still recorded, no initials are asked for.
    void PressMainMenu();

    C3DUIButtonGroup* m_mainGroup = nullptr;
    CChallengeLogic* m_logic = nullptr;
    double m_results[CHALLENGE_GAMES] = {-1.0, -1.0, -1.0, -1.0, -1.0};
    double m_total = 0.0; // the results above 0, whatever the mesh shows
    C3DUITextField* m_totalField = nullptr;
    C3DUITextField* m_highScoreField = nullptr;
    bool m_finishing = false;

private:
    // Records the total; after the fifth game a place in the table opens it and asks for initials.
    void Finish();
};

class CHotSeatResults : public C3DUIActionLayer
{
public:
    CHotSeatResults();

    // Each game's result for its contestant and the other player's best offer as the Banker, and
    // both totals.
    void Activate(bool bActive) override;
    // After games 2 and 4, once the host is silent, announces who leads; then the buttons.
    void Tick(float seconds) override;
    void RequestDestroy() override;

    // Below game 6: closes the menu background and begins the next game.
    void PressNextRound();
    // Ends the game with a new main menu.
    void PressQuit();

    C3DUIButtonGroup* m_mainGroup = nullptr;
    CHotSeatLogic* m_logic = nullptr;
    bool m_leadCueChecked = false;
};

class CTVShowResults : public C3DUIActionLayer
{
public:
    // Built by the logic at the end of a single game in the modes other than 0; custom in the
    // modes of the players' own prizes (2 to 4).
    CTVShowResults(const CPrizeEntry& winnings, bool bCustomPrizes);

    // Shows the winnings and, for money games, the best television score, and records the winnings.
    void Activate(bool bActive) override;
    // Accept leads to a new main menu.
    void Tick(float seconds) override;
    void RequestDestroy() override;

    C3DUIButtonGroup* m_mainGroup = nullptr;
    CTVShowLogic* m_logic = nullptr; // only asked whether a game built the screen
    CPrizeEntry m_winnings;
    bool m_customPrizes;
};
