#include "anim/Environment.h"

#include "anim/AnimSeams.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "app/GameWorld.h"
#include "core/Log.h"
#include "render/SceneDrawContext.h"

CEnvironmentContext::~CEnvironmentContext()
{
    DestroyParts();
    const CGameWorld* world = GetGameWorld();
    CSceneDrawContext* context = world ? world->GetSceneDrawContext() : nullptr;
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
    if (m_groundShadows && seams.groundShadows.Delete)
        seams.groundShadows.Delete(m_groundShadows);
    m_groundShadows = nullptr;
}

void CEnvironmentContext::CreateParts(bool)
{
    DestroyParts();
    m_fogState = new CFogState();
    m_lightList = new CLightList(nullptr);
    const CAnimSeams& seams = GetAnimSeams();
    if (seams.weather.Create)
        m_weather = seams.weather.Create(this);
}
