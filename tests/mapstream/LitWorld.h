// A world whose level hands out a test's light list, as the level's light build reads it.
#pragma once

#include "anim/Light.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"

namespace mapstream_test
{

inline CLightList* g_litWorldLights = nullptr;

class LitWorld : public CGameWorld
{
public:
    explicit LitWorld(CLightList* lights)
    {
        Init(nullptr, nullptr, nullptr, false);
        m_level = &m_fakeLevel;
        g_litWorldLights = lights;
        m_previous = GetWorldSeams().level.GetLightList;
        GetWorldSeams().level.GetLightList = [](CGameObject*) { return g_litWorldLights; };
    }
    ~LitWorld() override
    {
        GetWorldSeams().level.GetLightList = m_previous;
        m_level = nullptr;
        g_litWorldLights = nullptr;
    }

    CGameObject m_fakeLevel;
    CLightList* (*m_previous)(CGameObject*) = nullptr;
};

} // namespace mapstream_test
