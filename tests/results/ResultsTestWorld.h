// The game's world for the tests of the result screens, the previous offers and the guests' advice:
// the popups' test world (the generated meshes in a temporary home) with a logic of the chosen mode
// that stands still, started through the world so that the screens find it as the running logic.
#pragma once

#include "popups/PopupTestWorld.h"

#include "game/ChallengeLogic.h"
#include "game/HotSeatLogic.h"
#include "game/TVShowLogic.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace test
{

inline std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A mode's logic whose state machine never runs; a test sets its state and round.
template <class Logic> class StillLogic : public Logic
{
public:
    void Tick(float) override {}
    void Force(int32_t state) { this->m_state = state; }
    void SetRound(int32_t round) { this->m_round = round; }
};
using StillShow = StillLogic<CTVShowLogic>;
using StillChallenge = StillLogic<CChallengeLogic>;
using StillHotSeat = StillLogic<CHotSeatLogic>;

class ResultsTestWorld : public PopupTestWorld
{
public:
    ResultsTestWorld()
    {
        GetKWBWorldSeams().logic.CreateLogic = [](int32_t mode, int32_t) -> CGameActionLayer*
        {
            if (mode == GAME_MODE_CHALLENGE)
                return new StillChallenge();
            if (mode == GAME_MODE_HOT_SEAT)
                return new StillHotSeat();
            auto* logic = new StillShow();
            logic->SetCustomPrizes(mode >= GAME_MODE_CUSTOM_PRIZES && mode <= GAME_MODE_DURATION_PRIZE);
            return logic;
        };
        // The in-game layers are made by the tests that need them.
        GetKWBWorldSeams().logic.BeginLogic = nullptr;
    }

    // Starts the mode's still logic as the world's running logic.
    template <class Logic> Logic* Start(int32_t mode)
    {
        World().StartGame(mode);
        return dynamic_cast<Logic*>(World().GetGameLogic());
    }

    // Replaces one file of the generated data with another file's bytes: the data folder becomes a
    // tree of real folders down to the file, every other entry a link to the generated one.
    bool OverlayDataFile(const std::string& relativePath, const std::string& sourceRelativePath);
    // The generated data this world links to.
    static std::string GeneratedData() { return GameFolder() + "/data"; }
};

} // namespace test
