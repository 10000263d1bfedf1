// First forms of the results screens between and after games.
#pragma once

#include "app/GameObject.h"
#include "game/ChallengeLogic.h"
#include "game/HotSeatLogic.h"
#include "game/Prize.h"
#include "screens/MainScreen.h"

#include <cstdint>
#include <string>

// Results between and after the five games of the challenge: the results so far, their total and
// the best challenge score; it begins the next game or finishes the challenge, recording the total.
class CChallengeResults : public CGameActionLayer
{
public:
    // Takes the results from the running challenge and starts the menu music.
    void Activate(bool bActive) override;
    // Once the challenge is finishing and every popup is closed, ends the game.
    void Tick(float seconds) override;
    // The next game, straight to the choice of the own case; after the fifth game the challenge
    // is finished instead.
    void PressNextGame();
    // Finishes the challenge early; its total is still recorded.
    void PressMainMenu();

    CChallengeLogic* m_logic = nullptr;
    double m_results[CHALLENGE_GAMES] = {-1.0, -1.0, -1.0, -1.0, -1.0};
    double m_total = 0.0; // the results above 0
    std::string m_resultTexts[CHALLENGE_GAMES];
    std::string m_totalText;
    std::string m_highScoreText;
    bool m_nextGameShown = false; // hidden once the fifth game is over
    bool m_finishing = false;

private:
    // Records the total; after the fifth game a place in the table asks for initials.
    void Finish();
};

// Results between and after the six games of the hot seat: each game's result for its contestant
// and the other player's best offer as the Banker, and both totals.
class CHotSeatResults : public CGameActionLayer
{
public:
    // Takes the standing from the running hot seat.
    void Activate(bool bActive) override;
    // After games 2 and 4, once the host is silent, announces who leads.
    void Tick(float seconds) override;
    // Below game 6: closes the menu background and begins the next game.
    void PressNextRound();
    // Ends the game with a new main menu.
    void PressQuit();

    CHotSeatLogic* m_logic = nullptr;
    std::string m_player1Texts[HOT_SEAT_GAMES]; // empty for a game not played
    std::string m_player2Texts[HOT_SEAT_GAMES];
    std::string m_player1TotalText;
    std::string m_player2TotalText;
    bool m_nextRoundShown = false; // below game 6; the quit button from game 6 on
    bool m_leadCueChecked = false;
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
