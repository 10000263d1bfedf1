#include "level/RegisterLevel.h"

#include "level/AIManager.h"

void RegisterLevel()
{
    RegisterAIManager();
}
