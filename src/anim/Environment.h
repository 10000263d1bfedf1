// The environment of a scene: its lights, fog, weather, ground shadows and reflections, grouped as
// the base of a level or a 3-D screen. The context owns every part except the spatial hierarchy;
// the scene draw context keeps one context current and what it draws follows that context.
#pragma once

#include "core/XForm.h"

class CFogState;
class CGroundShadowManager;
class CLightList;
class CReflectionManager;
class CSpacialHeirarchy;
class CWeatherManager;
class CXFormNode;

// One wave of the weather's wind controller, refreshed every tick: the wave warp reads its
// orientation (row 0 the direction the wave runs) and its values scale, inverse scale and weight.
struct CWindWave
{
    CXFormNode* m_node = nullptr;
    CXForm m_transform;
    float m_scale = 1.0f;
    float m_inverseScale = 1.0f;
    float m_weight = 0.0f;
};

// The sprite of every light flare in a reflection map.
constexpr const char* GLOW_MATERIAL_NAME = "data/engine/textures/glow.tga";

class CEnvironmentContext
{
public:
    // Every part null.
    CEnvironmentContext() = default;
    // Destroys the parts; a context that is still current is taken out of the draw context.
    virtual ~CEnvironmentContext();
    // Replaces every part by a fog state, a light list without an owner and a weather part, and with
    // reflections a reflection manager without a hierarchy or region maps.
    virtual void CreateParts(bool bWithReflections);

    CEnvironmentContext(const CEnvironmentContext&) = delete;
    CEnvironmentContext& operator=(const CEnvironmentContext&) = delete;

    // Deletes the parts that are present; the spatial hierarchy is not the context's.
    void DestroyParts();

    CLightList* m_lightList = nullptr;
    CFogState* m_fogState = nullptr;
    CSpacialHeirarchy* m_spatialHierarchy = nullptr;
    CGroundShadowManager* m_groundShadows = nullptr;
    CReflectionManager* m_reflectionManager = nullptr;
    CWeatherManager* m_weather = nullptr;
};
