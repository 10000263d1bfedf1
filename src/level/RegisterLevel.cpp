#include "level/RegisterLevel.h"

#include "mesh/AttachObjects.h"
#include "mesh/AttachPoint.h"

void RegisterLevel()
{
    RegisterAttachPointType(ATTACH_EFFECT, CreateEffectAttachPoint);
}
