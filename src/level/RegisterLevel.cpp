#include "level/RegisterLevel.h"

#include "level/GameLevel.h"

void RegisterLevel()
{
    InstallGameLevelSeams();
}
