// First forms of the results screens between and after games, and of the front end's main menu and
// menu background that the world returns to when a game ends.
#pragma once

#include "app/GameObject.h"
#include "game/Prize.h"

#include <cstdint>

// Results between and after the five games of the challenge.
class CChallengeResults : public CGameActionLayer
{
public:
    // The next game: the logic's game number goes up and the game begins again.
    void PressNextGame();
};

// Results between and after the six games of the hot seat.
class CHotSeatResults : public CGameActionLayer
{
public:
    // Below game 6: closes the menu background and begins the next game.
    void PressNextRound();
    // Ends the game with a new main menu.
    void PressQuit();
};

// Results of one game of a two-player or customised mode.
class CTVShowResults : public CGameActionLayer
{
public:
    CTVShowResults(const CPrizeEntry& winnings, bool bCustomPrizes)
        : m_winnings(winnings), m_customPrizes(bCustomPrizes)
    {
    }
    CPrizeEntry m_winnings;
    bool m_customPrizes;
};

// The main menu: 1 the title screen with its intro movie, 0 after a game.
class CMainScreen : public CGameActionLayer
{
public:
    explicit CMainScreen(int32_t argument) : m_argument(argument) {}
    int32_t m_argument;
};

// The menu background with its looping movie.
class CShellBackground : public CGameActionLayer
{
};
