/*
 * Builds and tears down the parts a scene's environment is made of. CreateParts begins with
 * DestroyParts, so it can run again on a context already in use, and the destructor takes the same
 * path. Weather and ground shadows are deleted through the hooks in CAnimSeams, while the light
 * list, fog state and reflection manager are deleted directly.
 */
#include "anim/Environment.h"

#include "anim/AnimSeams.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/Reflection.h"
#include "app/GameWorld.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "render/SceneDrawContext.h"

CEnvironmentContext::~CEnvironmentContext()
{
    DestroyParts();
    const CGameWorld* world = GetGameWorld();
    CSceneDrawContext* context = world ? world->GetSceneDrawContext() : nullptr;
    // Only the context that is still current is taken out, so destroying an old one leaves its
    // successor in place.
    if (context && context->GetEnvironmentContext() == this)
    {
        context->SetEnvironmentContext(nullptr);
        DebugPrintf("Context being reset on layer destruction - probably not what we want.\n");
    }
}

void CEnvironmentContext::DestroyParts()
{
    const CAnimSeams& seams = GetAnimSeams();
    delete m_lightList;
    m_lightList = nullptr;
    if (m_fogState)
    {
        m_fogState->DeleteFogTexture();
        delete m_fogState;
        m_fogState = nullptr;
    }
    if (m_weather && seams.weather.Delete)
        seams.weather.Delete(m_weather);
    m_weather = nullptr;
    delete m_reflectionManager;
    m_reflectionManager = nullptr;
    if (m_groundShadows && seams.groundShadows.Delete)
        seams.groundShadows.Delete(m_groundShadows);
    m_groundShadows = nullptr;
}

void CEnvironmentContext::CreateParts(bool bWithReflections)
{
    DestroyParts();
    m_fogState = new CFogState();
    m_lightList = new CLightList(nullptr);
    const CAnimSeams& seams = GetAnimSeams();
    // Without a Create hook m_weather keeps the null that DestroyParts stored.
    if (seams.weather.Create)
        m_weather = seams.weather.Create(this);
    if (bWithReflections)
    {
        const CGameWorld* world = GetGameWorld();
        CSourceDataSet* assets = world ? world->GetSourceDataSet() : nullptr;
        // A missing asset set, or an asset that is not a CMaterial, gives a null glow, which is
        // passed on to Init.
        CMaterial* glow =
            assets ? dynamic_cast<CMaterial*>(assets->GetAssetByName(GLOW_MATERIAL_NAME)) : nullptr;
        m_reflectionManager = new CReflectionManager();
        m_reflectionManager->Init(world ? world->GetSceneDrawContext() : nullptr, nullptr, glow, 0.0f, 1.0f);
        const uint32_t fingerprint[4] = {0, 0, 0, 0};
        m_reflectionManager->AllocateCustomMaps(0, fingerprint, nullptr);
    }
}
