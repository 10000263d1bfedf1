#include "level/RegisterLevel.h"

#include "level/Weather.h"

void RegisterLevel()
{
    RegisterWeather();
}
