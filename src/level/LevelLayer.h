// CLevelLayer: a world layer that runs a loaded level, since the world itself never ticks or draws
// one. Each tick it ticks the level; each frame it draws the level from its active camera over the
// whole back buffer with every pass but "keep the frame".
#pragma once

#include "app/GameObject.h"

#include <cstdint>

class CGameLevel;

// Every pass but LEVEL_PASS_KEEP_FRAME.
constexpr uint32_t LEVEL_LAYER_PASSES = 0x77F;

class CLevelLayer : public CGameActionLayer
{
public:
    // A null level means the world's level, looked up every frame; a given one stays the caller's.
    explicit CLevelLayer(CGameLevel* level = nullptr);

    void Tick(float seconds) override;
    void Render(CSceneDrawContext* context, bool& backBufferLocked) override;

    // The level this frame runs, or null.
    CGameLevel* GetLevel() const;

    uint32_t m_passFlags = LEVEL_LAYER_PASSES;

private:
    CGameLevel* m_level = nullptr;
};
