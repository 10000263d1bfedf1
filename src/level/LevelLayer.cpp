/*
 * Runs a level as one layer of the world: Tick and Render both ask GetLevel which level is meant
 * and do nothing without one. Render first ends a back buffer lock, then sets the level's camera
 * and lets the level draw with the layer's pass flags.
 */
#include "level/LevelLayer.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "level/GameLevel.h"
#include "render/SceneDrawContext.h"
#include "scene/ObserverCam.h"

CLevelLayer::CLevelLayer(CGameLevel* level) : m_level(level) {}

CGameLevel* CLevelLayer::GetLevel() const
{
    if (m_level)
        return m_level;
    const CGameWorld* world = GetGameWorld();
    CGameObject* level = world ? world->GetLevel() : nullptr;
    return level ? static_cast<CGameLevel*>(level->QueryType(OBJECT_TYPE_LEVEL)) : nullptr;
}

void CLevelLayer::Tick(float seconds)
{
    if (CGameLevel* level = GetLevel())
        level->Tick(seconds);
}

void CLevelLayer::Render(CSceneDrawContext* context, bool& backBufferLocked)
{
    CGameLevel* level = GetLevel();
    if (!context || !level)
        return;
    // The scene draws through the device: a 2-D layer's lock must end first.
    const CWorldSeams& seams = GetWorldSeams();
    if (backBufferLocked && seams.scene.UnlockBackBuffer)
    {
        seams.scene.UnlockBackBuffer(context);
        // The flag belongs to the caller, which would otherwise go on treating the buffer as
        // locked.
        backBufferLocked = false;
    }
    CRasterizerInterface* rasterizer =
        context->GetCurrentRasterizer() ? context->GetCurrentRasterizer() : context->GetDefaultRasterizer();
    if (!rasterizer)
        return;
    const CLockedSurfaceInfo info = rasterizer->GetBackBufferInfo();
    // The box is in pixels with a depth of 0 to 1: a 1280 by 720 buffer gives the corner (1280,
    // 720, 1).
    CBox viewBox;
    viewBox.m_min = C3DVector(0.0f, 0.0f, 0.0f);
    viewBox.m_max = C3DVector(float(info.m_width), float(info.m_height), 1.0f);
    context->SetCamera(level->GetActiveCamera()->m_camera, &viewBox);
    level->Render(*context, viewBox, m_passFlags);
}
