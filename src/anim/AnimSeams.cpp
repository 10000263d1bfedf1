/*
 * Connects the animation library to the function tables of the world and to the attach point
 * registry. RegisterAnimation does this in one call, after which pool sizes, lightmap managers,
 * sequence tables and biped schemas are reached through those tables.
 */
#include "anim/AnimSeams.h"

#include "anim/AnimationInfo.h"
#include "anim/BipedAnim.h"
#include "anim/ControlOps.h"
#include "anim/LightmapManager.h"
#include "app/EngineSchemaChain.h"
#include "app/WorldSeams.h"
#include "mesh/AttachPoint.h"

namespace
{
CAttachPoint* CreateAnimationInfo()
{
    return new CAnimationInfo();
}

void RegisterEngineSchemas()
{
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
    ChainEngineSchemas(RegisterEngineSchemas);
    RegisterAttachPointType(ATTACH_ANIMATION_INFO, CreateAnimationInfo);
}

CAnimSeams& GetAnimSeams()
{
    // Constructed on the first call, so code running during static initialisation can already use
    // it.
    static CAnimSeams seams;
    return seams;
}
