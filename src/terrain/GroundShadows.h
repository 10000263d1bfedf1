// Dynamic ground shadows of the objects near the camera: a fixed pool of slots, each with a square
// texture; every frame the strongest (caster, light) pairs near the view take the slots, pairs keep
// their slots across frames, and the widest textures go to the strongest pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Box.h"
#include "core/Camera.h"
#include "core/Color.h"
#include "core/Vector.h"
#include "core/XForm.h"

class CBoundedObject;
class CLight;
class CMaterial;
class CMeshInstance;
class CMeshLayer;
class CRasterizerInterface;
class CSceneDrawContext;
class CSpacialHeirarchy;

// The light camera of a slot: orthographic, looking at the caster centre from 2R away, R wide, its
// far plane 2RL past the near one. A light that is neither directional, point nor spot leaves the
// camera as it was.
void SetupShadowCamera(CCamera& camera, const CLight& light, const C3DVector& centre, float radius,
                       float shadowLength);

class CGroundShadowManager;

class CGroundShadowSlot
{
public:
    // The slot texture: a render target of the back buffer's format, edge x edge.
    CGroundShadowSlot(CGroundShadowManager* manager, int32_t edge, CRasterizerInterface* rasterizer);
    ~CGroundShadowSlot();
    CGroundShadowSlot(const CGroundShadowSlot&) = delete;
    CGroundShadowSlot& operator=(const CGroundShadowSlot&) = delete;

    // Takes the pair (either may be null: the slot is free) and restarts the fade-in.
    void Assign(CBoundedObject* caster, CMeshInstance* casterMesh, CLight* light, float worldTime);
    // The fade-in factor at the world time times the region overlap factor of the caster's box.
    // Shadow colour x fade-in x overlap with the region searched for casters.
    CColor ComputeColor(CSceneDrawContext& context, float worldTime) const;
    static float FadeAndOverlap(float worldTime, float startTime, float fadeInRate, const CBox& casterBox,
                                const CBox& region);
    // Follows the caster, light and view: recolours, renders the texture or rebuilds the layers as
    // far as they moved.
    void Update(CSceneDrawContext& context, float worldTime);
    // The caster's white silhouette on black as the light camera sees it.
    void RenderTexture(CSceneDrawContext& context);
    // Projects the texture (or the caster's own shadow material) onto the receivers beyond the
    // caster.
    void BuildLayers();
    // Every layer vertex takes the slot colour, faded along the projection.
    void SetLayerColor();
    // Gives the texture back and deletes the layers and the material.
    void Release();
    // The caster centre and radius Update works with.
    float GetCasterSphere(C3DVector& centre) const;

    CGroundShadowManager* m_manager = nullptr;
    float m_intensity = 1.0f;
    // The edge of the slot texture in texels.
    int32_t m_edge = 0;
    CColor m_color = CColor(0xFFFFFFFFu);
    CBoundedObject* m_caster = nullptr;
    CMaterial* m_material = nullptr;
    std::vector<CMeshLayer*> m_layers;
    CMeshInstance* m_casterMesh = nullptr;
    // The caster's rotation and position when the texture was last rendered.
    COrientation m_casterRotation;
    C3DVector m_casterPosition;
    CCamera m_lightCamera;
    // The light camera relative to the camera the current layers were projected from.
    CXForm m_relativeXForm;
    CLight* m_light = nullptr;
    float m_startTime = 0.0f;
    uint8_t m_needsRender = 1;
    // What the last Update did, for tests and the debug view.
    enum : uint8_t
    {
        UPDATE_NONE = 0,
        UPDATE_RECOLOUR = 1,
        UPDATE_RENDER = 2,
        UPDATE_REBUILD = 4,
    };
    uint8_t m_lastUpdate = UPDATE_NONE;
};

// One caster as the selection sees it: its lights with their intensities and strengths.
struct CShadowCandidate
{
    CBoundedObject* m_caster = nullptr;
    CMeshInstance* m_mesh = nullptr;
    bool m_bOwnObject = false;
    struct Light
    {
        CLight* m_light = nullptr;
        uint32_t m_flags = 0;
        float m_intensity = 0.0f;
        // The light's shadow strength for the caster (largest component of its shadow colour).
        float m_strength = 0.0f;
    };
    std::vector<Light> m_lights;
};

class CGroundShadowManager
{
public:
    CGroundShadowManager();
    ~CGroundShadowManager();
    CGroundShadowManager(const CGroundShadowManager&) = delete;
    CGroundShadowManager& operator=(const CGroundShadowManager&) = delete;

    // counts[e]: slots of edge 2^e; entries past the list count as 0.
    void Configure(CSceneDrawContext* context, CSpacialHeirarchy* scene, const std::vector<int32_t>& counts,
                   float checkDistance);
    // Gives the first slots to the strongest pairs (casters in the given order on equal strength),
    // keeps pairs in the slots they hold and moves the widest textures forward; answers how many slots
    // are in use.
    int32_t SelectPairs(const std::vector<CShadowCandidate>& casters, float worldTime);
    // The shadow casters near the view, strongest size-to-distance ratio first; sets the region box.
    void CollectCasters(std::vector<CBoundedObject*>& out);
    // Once per rendered frame, before the scene: picks the pairs and brings their slots up to date.
    void PrepareShadows(float worldTime);
    // Renders again the textures of the slots whose caster is the instance; clears its request.
    void RefreshCaster(CMeshInstance* caster);
    // The light-camera volume of every slot with a caster, in red.
    void DrawDebugFrusta();
    // Larger size-to-distance ratio first.
    static bool CompareShadowCasters(const CBox& a, const CBox& b, const C3DVector& camera);

    CSceneDrawContext* m_context = nullptr;
    CSpacialHeirarchy* m_scene = nullptr;
    std::vector<CGroundShadowSlot*> m_slots;
    float m_checkDistance = 0.0f;
    float m_fadeInRate = 1.0f;
    int32_t m_maxLightsPerCaster = 1;
    float m_minShadowStrength = 0.2f;
    CBox m_regionBox;
    // The first local player's current avatar, taken again in every preparation; its lights count
    // 100 times.
    CBoundedObject* m_ownObject = nullptr;

private:
    void ReleaseSlots();
};

// The slot counts per texture edge 2^0 .. 2^9 as read from a list that may be shorter.
int32_t GetShadowSlotCount(const std::vector<int32_t>& counts, int exponent);
