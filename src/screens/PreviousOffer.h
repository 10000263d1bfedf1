// CPreviousOffer: the in-game panel that lists the Banker's earlier offers of the game, newest first,
// and plays the Banker's ringing telephone while the logic waits for his call. The show's logic
// creates it once per game, shows and fills it in its Banker states and waits on its movie box.
// Outside a television game it loads its mesh but ignores every operation.
#pragma once

#include "screens/BoardMovies.h"
#include "ui/UIActionLayer.h"

#include <cstdint>

class C3DUIButtonGroup;
class CInputEvent;
class CTVShowLogic;
class CUIMovie;

constexpr int32_t PREVIOUS_OFFER_ROWS = 10;

class CPreviousOffer : public C3DUIActionLayer
{
public:
    // Takes the world's current logic when it is a television game's.
    CPreviousOffer();

    // Loads the panel (the custom-prizes look in games for the players' own prizes) and finds the
    // offers list and the movie box.
    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    void RequestDestroy() override;
    void HandleInput(CInputEvent& event) override;

    // Pauses or resumes the telephone movie; false when the box has no movie.
    bool SetMoviePaused(bool paused);
    // Row i shows the offer of i rounds ago; hidden in round 1. Nothing while suspended.
    void FillOffers();
    // Rings the telephone when the logic waits for the Banker's call (state 17).
    void UpdatePhoneRing();
    void StartPhoneRingMovie();
    // True for no element, an element without a movie, or one whose movie has ended or did not open.
    bool IsMovieElementDone(const CUIMovie* element) const;

    C3DUIButtonGroup* m_mainGroup = nullptr;
    C3DUIButtonGroup* m_offersGroup = nullptr;
    CTVShowLogic* m_logic = nullptr;
    CUIMovie* m_movieBox = nullptr;

private:
    CBoardMovieWatches m_watches;
};
