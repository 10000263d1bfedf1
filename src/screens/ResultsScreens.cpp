#include "screens/ResultsScreens.h"

#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"

namespace
{

constexpr int32_t HOT_SEAT_GAMES = 6;

CTVShowLogic* GetShowLogic()
{
    CKWBWorld* world = GetKWBWorld();
    return world ? dynamic_cast<CTVShowLogic*>(world->GetGameLogic()) : nullptr;
}

} // namespace

void CChallengeResults::PressNextGame()
{
    if (CTVShowLogic* logic = GetShowLogic())
    {
        logic->SetGameNumber(logic->GetGameNumber() + 1);
        logic->BeginGame();
    }
}

void CHotSeatResults::PressNextRound()
{
    CTVShowLogic* logic = GetShowLogic();
    if (!logic || logic->GetGameNumber() >= HOT_SEAT_GAMES)
        return;
    GetKWBWorld()->CloseShellBackground();
    logic->SetGameNumber(logic->GetGameNumber() + 1);
    logic->BeginGame();
}

void CHotSeatResults::PressQuit()
{
    if (CKWBWorld* world = GetKWBWorld())
        world->EndGame(new CMainScreen(0));
}
