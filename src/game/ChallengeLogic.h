// CChallengeLogic: five television-show games in a row against the computer Banker, on one logic
// object that stays in the world for the whole challenge. Each game's result (the accepted offer, or
// the player's own case) is kept per game; between the games a results screen takes over and begins
// the next game on the same object.
#pragma once

#include "game/TVShowLogic.h"

#include <cstdint>

constexpr int32_t CHALLENGE_GAMES = 5;
// A game not finished yet.
constexpr double GAME_RESULT_NONE = -1.0;

class CChallengeLogic : public CTVShowLogic
{
public:
    // All five results unfinished.
    CChallengeLogic();
    ~CChallengeLogic() override;

    // States 3 (the challenge introduction), 60 (the own case is the game's result) and 62 (the
    // results screen) are the challenge's own; every other state is the television show's.
    void SetState(int32_t state) override;
    // A deal records the offer as the game's result; in state 62 the results screen has the game.
    void Tick(float seconds) override;
    void PlayAfterDealOfferCue() override;
    void PlayAfterDealCaseCue() override;
    // The challenge introduction in state 3; the television show's cue in any other state.
    void PlayStateCue();

    // Result of game 1 to 5; GAME_RESULT_NONE while unfinished or for any other number.
    double GetGameResult(int32_t game) const;

private:
    double* CurrentResult();

    double m_gameResults[CHALLENGE_GAMES];
};

// Rules the hot seat shares with the challenge, on the result of the game being played.
// The tick of state 25: once the board's main movie is done, it holds an answer and the host is
// silent, an accepted offer becomes the result (then state 28 with the deal music) and a refused one
// leads to state 26.
void TickGameResultAnswer(CTVShowLogic& logic, double* result);
// The verdict on the deal by the own case: good when the case holds no more than the result and the
// result is above 25000 (a null result counts as an unfinished game).
void PlayResultCaseCue(CTVShowLogic& logic, const double* result);
