#include "level/RegisterLevel.h"

void RegisterLevel()
{
}
