// CPreviousOffer, first form: the in-game list of the Banker's earlier offers with his telephone
// movie. It holds the list and the movie the logic clears and waits for.
#pragma once

#include "app/GameObject.h"

#include <string>
#include <vector>

// The telephone movie of the first form: no decoder stands behind it; a set movie plays until the
// layer's next unpaused tick (or for ever when looping), the length the logic waits for.
class CPreviousOfferMovie
{
public:
    // Replaces the movie; null or an empty path removes it.
    void SetMovie(const char* path, bool bLoop = false)
    {
        m_path = path ? path : "";
        m_loop = bLoop;
        m_finished = false;
    }
    void ShowLastFrame() { m_finished = !m_path.empty(); }
    void SetPaused(bool paused) { m_paused = paused; }
    bool IsPaused() const { return m_paused; }
    void Tick()
    {
        if (!m_path.empty() && !m_paused && !m_loop)
            m_finished = true;
    }
    // No movie, or it has finished.
    bool IsDone() const { return m_path.empty() || m_finished; }
    const std::string& GetMoviePath() const { return m_path; }

private:
    std::string m_path;
    bool m_loop = false;
    bool m_finished = false;
    bool m_paused = false;
};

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

    CPreviousOfferMovie m_movie;
    std::vector<std::string> m_offerLines;
    bool m_clearToBlack = true; // cleared so that the layer draws over the movies
};
