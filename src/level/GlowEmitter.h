// Glow emitters: camera-facing halos placed on mesh nodes by string attach points holding "glow=".
// A glow lives in the level's octree; being found visible only marks it seen, and the level's
// "RenderGlows" step draws every listed glow as a screen quad, fading it in and out by an occlusion
// ray cast now and then. Every initialised glow is in one process-wide list until it is deleted.
#pragma once

#include "core/Color.h"
#include "core/XForm.h"
#include "scene/BoundedObject.h"

#include <cstdint>
#include <vector>

class CGameObject;
class CMaterial;
class CMeshInstance;
class CSceneDrawContext;

// Where the glow textures live: the material asset is this folder plus the "glow" value.
constexpr const char* GLOW_TEXTURE_FOLDER = "data/textures/";
constexpr float GLOW_DEGREES_TO_RADIANS = 0.017453292f;
constexpr float GLOW_DEFAULT_MAX_RANGE = 100.0f;
constexpr float GLOW_DEFAULT_FADE_FRACTION = 0.75f;
constexpr float GLOW_DEFAULT_MIN_SIZE = 2.0f;
// Visibility moves by this much per second of world time.
constexpr float GLOW_FADE_RATE = 6.0f;
// Occlusion rays: at most one per this many seconds, plus a random part of the jitter.
constexpr double GLOW_TEST_INTERVAL = 0.35;
constexpr double GLOW_TEST_JITTER = 0.035;
// Long query, alpha-tested, translucent faces skipped.
constexpr uint32_t GLOW_RAY_FLAGS = 0x2009;
constexpr int32_t GLOW_RAY_GROUP = 14;
// Closer than the near fade distance the glow fades out, fully at its start.
constexpr float GLOW_NEAR_FADE_START = 0.25f;
constexpr float GLOW_NEAR_FADE_END = 0.5f;

class CGlowEmitter : public CBoundedObject
{
public:
    CGlowEmitter();
    // PrepareRender: a visible glow always enters the level's draw list.
    bool PrepareDraw(CSceneDrawContext& context) override;
    // Render: drawing happens in RenderGlows; here the glow only learns it was seen this frame.
    void OnVisible(CSceneDrawContext& context) override;
    // Leaves the glow list, then the bounded object leaves the hierarchy.
    ~CGlowEmitter() override;

    // Reads the glow from the attach point's text and places it at the attach point's world
    // transform. False when the text has no "glow" key or its texture is missing: the glow is then
    // in neither the octree nor the glow list, and the caller deletes it. owner: the level whose
    // octree takes the glow (null: the world's level).
    virtual bool Init(CGameObject* owner, CMeshInstance* instance, uint32_t attachIndex, const char* text);
    // The glow kind; every glow answers 0.
    virtual int32_t GetGlowKind() const;

    void MarkSeen() { m_seenThisFrame = 1; }
    // The glow's material, looked up by its asset index each time (null when gone).
    CMaterial* GetMaterial() const;

    // Draws every listed glow; once per frame, after the scene's translucent records.
    static void RenderGlows(CSceneDrawContext& context);
    static const std::vector<CGlowEmitter*>& GetGlowList();
    // World time of the previous RenderGlows; every Init sets it back to 0.
    static double GetPreviousRenderTime();

    CXForm m_transform;
    float m_size = 0.0f;
    float m_maxRange = GLOW_DEFAULT_MAX_RANGE;
    float m_fadeRange = GLOW_DEFAULT_MAX_RANGE * GLOW_DEFAULT_FADE_FRACTION;
    float m_inverseFadeSpan = 0.0f;
    float m_angularSize = 0.0f;
    float m_minSize = GLOW_DEFAULT_MIN_SIZE;
    int32_t m_texture = -1;
    int32_t m_seenThisFrame = 0;
    float m_visibility = 0.0f;
    float m_visibilityTarget = 0.0f;
    CColor m_color{0xFFFFFFFFu};
    float m_nextOcclusionTest = 0.0f;

private:
    // One frame of one glow: occlusion and fade, then the quad.
    void RenderGlow(CSceneDrawContext& context, double now, float fadeStep, float screenHeight);
    // 1 when nothing solid lies between the camera and the glow, 0 otherwise.
    float TestOcclusion(const C3DVector& eye) const;
};
