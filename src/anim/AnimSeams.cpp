#include "anim/AnimSeams.h"

#include "anim/AnimationInfo.h"
#include "anim/BipedAnim.h"
#include "anim/ControlOps.h"
#include "anim/LightmapManager.h"
#include "app/WorldSeams.h"
#include "mesh/AttachPoint.h"

namespace
{
CAttachPoint* CreateAnimationInfo()
{
    return new CAnimationInfo();
}

// Engine schemas registered before this library's stay registered.
void (*PreviousEngineSchemas)() = nullptr;

void RegisterEngineSchemas()
{
    if (PreviousEngineSchemas)
        PreviousEngineSchemas();
    RegisterBipedAnimSchemas();
}
} // namespace

uint32_t GetAnimPoolObjectSize(int32_t poolIndex)
{
    switch (poolIndex)
    {
    case KEY_SEQUENCE_POOL:
        return uint32_t(sizeof(CKeySequenceXForm));
    case AUTO_BLEND_POOL:
        return uint32_t(sizeof(CXFormAutoBlendOperation));
    default:
        return 0;
    }
}

void RegisterAnimation()
{
    GetWorldSeams().anim.GetPoolObjectSize = GetAnimPoolObjectSize;
    GetWorldSeams().lightmaps.Create = []() { return new CLightMapManager(); };
    GetWorldSeams().lightmaps.Destroy = [](CLightMapManager* manager) { delete manager; };
    auto& params = GetWorldSeams().params;
    if (params.RegisterEngineSchemas != RegisterEngineSchemas)
    {
        PreviousEngineSchemas = params.RegisterEngineSchemas;
        params.RegisterEngineSchemas = RegisterEngineSchemas;
    }
    RegisterAttachPointType(ATTACH_ANIMATION_INFO, CreateAnimationInfo);
}

CAnimSeams& GetAnimSeams()
{
    static CAnimSeams seams;
    return seams;
}
