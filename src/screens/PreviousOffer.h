// CPreviousOffer, first form: the in-game list of the Banker's earlier offers with his telephone
// movie. It holds the list and the movie element the logic clears and waits for.
#pragma once

#include "app/GameObject.h"
#include "screens/ScreenMovie.h"

#include <string>
#include <vector>

class CPreviousOffer : public CGameActionLayer
{
public:
    CPreviousOffer() = default;

    void Tick(float seconds) override;

    // Rings the telephone: the ring movie plays in the movie element.
    void UpdatePhoneRing();
    // Fills the list with the labels of the logic's recorded offers, oldest first.
    void FillOffers();
    void SetMoviePaused(bool paused) { m_movie.SetPaused(paused); }

    CScreenMovie m_movie;
    std::vector<std::string> m_offerLines;
    bool m_clearToBlack = true; // cleared so that the layer draws over the movies
};
