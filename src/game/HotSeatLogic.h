// CHotSeatLogic: six television-show games for two players at one machine, in three sets of two. In
// odd games player 1 is the contestant and player 2 makes the Banker's offers in the offer popup, in
// even games the other way round. Each game's result counts for its contestant; after the sixth game
// the higher total wins. A results screen begins every next game on the same logic object.
#pragma once

#include "game/TVShowLogic.h"

#include <cstdint>

constexpr int32_t HOT_SEAT_GAMES = 6;
constexpr int32_t HELPERS_PER_PLAYER = 3;

class CHotSeatLogic : public CTVShowLogic
{
public:
    // Six unfinished results (-1.0) and no best offers (0).
    CHotSeatLogic();
    ~CHotSeatLogic() override;

    // Skips the introduction movies after game 1 and has its own states 3, 21, 60 and 62; every other
    // state is the television show's.
    void SetState(int32_t state) override;
    void Tick(float seconds) override;
    // Loads the portraits of player 1's helpers, then player 2's.
    void PreloadHelperPortraits() override;
    // The helper of the current game's contestant.
    CHelperRecord GetHelperInfo(int32_t helper) override;
    void PlayAfterDealOfferCue() override;
    void PlayAfterDealCaseCue() override;
    // The game introduction in state 3, the set-over cue in state 62, else the television show's cue.
    void PlayStateCue();

    // Keeps the higher of the game's best offer and the amount (called when the Banker player offers).
    void RecordBestOffer(int32_t game, double amount);
    // Player 1: games 1, 3, 5; player 2: games 2, 4, 6; unfinished games add nothing; others 0.
    double GetPlayerTotal(int32_t player) const;
    // Result of game 1 to 6; -1.0 while unfinished or for any other number.
    double GetGameResult(int32_t game) const;
    // The Banker player's best offer in game 1 to 6; 0 while none or for any other number.
    double GetBestOfferOfGame(int32_t game) const;
    // The three helpers a player (1 or 2) has chosen.
    void SetPlayerHelpers(int32_t player, const CHelperRecord (&helpers)[HELPERS_PER_PLAYER]);

private:
    double* CurrentResult();
    // The game introduction cue of the game number.
    const char* GetGameIntroCue() const;
    // The set-over cue of the game number; null when there is none.
    const char* GetSetOverCue() const;

    double m_gameResults[HOT_SEAT_GAMES];
    double m_bestOffers[HOT_SEAT_GAMES];
    CHelperRecord m_player1Helpers[HELPERS_PER_PLAYER];
    CHelperRecord m_player2Helpers[HELPERS_PER_PLAYER];
};
