/*
 * Registers the game show's world, logic and screens, in that order.
 */
#include "startup/StartUp.h"

#include "game/KWBWorld.h"
#include "game/LogicSeams.h"
#include "screens/ScreenSeams.h"

void RegisterGame()
{
    RegisterKWBWorld();
    RegisterLogicSeams();
    RegisterGameScreens();
}
