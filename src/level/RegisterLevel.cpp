#include "level/RegisterLevel.h"

#include "app/WorldSeams.h"
#include "level/AIManager.h"
#include "level/SleepableObjects.h"
#include "level/Weather.h"

void RegisterLevel()
{
    GetWorldSeams().level.ForgetSleepable = ForgetSleepableObject;
    RegisterAIManager();
    RegisterWeather();
}
