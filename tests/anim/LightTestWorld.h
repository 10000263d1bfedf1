// A game world for lighting tests: world time set directly and a scene draw context whose current
// environment context the receivers read.
#pragma once

#include "app/GameWorld.h"
#include "render/SceneDrawContext.h"

#include <memory>

namespace animtest
{

class LightTestWorld : public CGameWorld
{
public:
    LightTestWorld()
    {
        Init(nullptr, nullptr, nullptr, false);
        m_sceneDrawContext = m_drawContext.get();
    }
    ~LightTestWorld() override { m_sceneDrawContext = nullptr; }

    void SetTime(double seconds) { m_worldTime = seconds; }
    CSceneDrawContext& DrawContext() { return *m_drawContext; }

private:
    std::unique_ptr<CSceneDrawContext> m_drawContext = std::make_unique<CSceneDrawContext>();
};

} // namespace animtest
