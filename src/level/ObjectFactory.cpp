// The factory through which the world creates game objects by class number.
#include "app/Player.h"
#include "app/SessionManager.h"
#include "level/AIManager.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"

#include <new>

CGameObject* CreateGameObjectByClass(int32_t classNumber)
{
    switch (classNumber)
    {
    case 0: // body
    case 1: // creature
    case 2: // vehicle
    {
        const auto& bodies = GetLevelSeams().bodies;
        return bodies.Create ? bodies.Create(classNumber) : nullptr;
    }
    case 3:
        return new (std::nothrow) CPlayer();
    case 4:
        return new (std::nothrow) CTeam();
    case 5:
        return CreateGameLevelObject();
    default:
        return nullptr;
    }
}
