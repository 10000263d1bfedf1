/*
 * Sets up glows from attach point text and draws them once a frame as screen quads whose alpha and
 * size follow a visibility between 0 and 1. Init resolves the texture to a material, places the
 * glow, enters it in a scene hierarchy and adds it to a shared list. OnVisible has to run before
 * RenderGlows in a frame, because drawing uses up its mark and a glow without one drops to zero
 * visibility. RenderGlows works out one fade step for all glows, and RenderGlow asks TestOcclusion
 * for a new target only when a test is due.
 */
#include "level/GlowEmitter.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/LevelSeams.h"
#include "mesh/MeshInstance.h"
#include "platform/crt/Random.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "scene/Octree.h"
#include "scene/SpatialHierarchy.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

// Material flags of a glow texture: additive blending through the particle blend selector.
constexpr uint32_t GLOW_MATERIAL_FLAGS_CLEARED = 0x1 | 0x200000;
constexpr uint32_t GLOW_MATERIAL_FLAGS_SET = 0x100000;

// The list is built on first use and holds plain pointers without owning them, so the destructor
// has to take a glow out before its memory goes.
std::vector<CGlowEmitter*>& Glows()
{
    static std::vector<CGlowEmitter*> glows;
    return glows;
}

double s_previousRenderTime = 0.0;

// The octree of the owning level, else of the world's level, else the global hierarchy.
CSpacialHeirarchy* LevelHierarchy(CGameObject* owner)
{
    const CWorldSeams& seams = GetWorldSeams();
    if (owner && seams.level.GetOctree)
        if (COctree* octree = seams.level.GetOctree(owner))
            return octree;
    if (CGameWorld* world = GetGameWorld())
        if (COctree* octree = world->GetLevelOctree())
            return octree;
    return CSpacialHeirarchy::GetGlobal();
}

} // namespace

CGlowEmitter::CGlowEmitter() = default;

bool CGlowEmitter::PrepareDraw(CSceneDrawContext&)
{
    return true;
}

void CGlowEmitter::OnVisible(CSceneDrawContext&)
{
    MarkSeen();
}

CGlowEmitter::~CGlowEmitter()
{
    auto& glows = Glows();
    glows.erase(std::remove(glows.begin(), glows.end(), this), glows.end());
}

bool CGlowEmitter::Init(CGameObject* owner, CMeshInstance* instance, uint32_t attachIndex, const char* text)
{
    const char* value = text ? GetPropertyString(text, "glow", false, false, nullptr) : nullptr;
    if (!value)
        return false;
    // One clock serves all glows, so the next RenderGlows measures its step from zero: at world
    // time 20 the step is 6 * 20 = 120, which carries a seen glow to its target in one frame.
    s_previousRenderTime = 0.0;
    // The reader's buffer is shared by every call: copy the name before reading on.
    const std::string name = std::string(GLOW_TEXTURE_FOLDER) + value;
    CSourceDataSet* assets = GetWorldDataSet();
    const int32_t index = assets ? assets->GetAssetIndex(name.c_str()) : -1;
    // An asset of another type under this name ends in null like a missing one, so both leave
    // through the same message.
    auto* material = index >= 0 ? dynamic_cast<CMaterial*>(assets->GetAssetByIndex(index)) : nullptr;
    if (!material)
    {
        DebugPrintf("CGlowEmitter::Init Texture %s Not Found!\n", name.c_str());
        return false;
    }
    m_texture = index;
    material->m_materialFlags =
        (material->m_materialFlags & ~GLOW_MATERIAL_FLAGS_CLEARED) | GLOW_MATERIAL_FLAGS_SET;
    material->UpdateRenderFlags();
    material->SetBlendMode(BLEND_MODE_ALPHA, 0, 0, true);
    if (CRasterizerInterface* rasterizer = GetRasterizerInterface())
        rasterizer->LoadMaterialTextures(material);

    m_angularSize = GetPropertyFloat(text, "fov", 0.0f) * GLOW_DEGREES_TO_RADIANS;
    m_size = GetPropertyFloat(text, "size", 0.0f);
    m_transform = CXForm();
    if (instance)
        instance->GetAttachPointWorldXForm(attachIndex, m_transform);
    SetBounds(CBox(m_transform.m_position, m_size));
    SetDrawFlags(true, false);
    // Init may run again on the same glow: this test and the search of the list below keep it from
    // being entered twice.
    if (!IsInHierarchy())
        if (CSpacialHeirarchy* hierarchy = LevelHierarchy(owner))
            hierarchy->InsertObject(this, false);
    auto& glows = Glows();
    if (std::find(glows.begin(), glows.end(), this) == glows.end())
        glows.push_back(this);

    m_maxRange = GetPropertyFloat(text, "MaxRange", GLOW_DEFAULT_MAX_RANGE);
    m_fadeRange = GetPropertyFloat(text, "FadeRange", GLOW_DEFAULT_FADE_FRACTION * m_maxRange);
    // With the defaults the span is 100 - 75, so the factor is 0.04 and a glow at distance 90
    // keeps 1 - 15 * 0.04 = 0.4 of its alpha. A fade range at or beyond the maximum gives 0, which
    // avoids a division by zero and leaves out the far fade.
    m_inverseFadeSpan = m_fadeRange < m_maxRange ? 1.0f / (m_maxRange - m_fadeRange) : 0.0f;
    m_minSize = GetPropertyFloat(text, "MinSize", GLOW_DEFAULT_MIN_SIZE);
    GetPropertyColor(m_color, text, "RGBA", CColor(0xFFFFFFFFu));
    return true;
}

int32_t CGlowEmitter::GetGlowKind() const
{
    return 0;
}

CMaterial* CGlowEmitter::GetMaterial() const
{
    CSourceDataSet* assets = GetWorldDataSet();
    return assets ? dynamic_cast<CMaterial*>(assets->GetAssetByIndex(m_texture)) : nullptr;
}

const std::vector<CGlowEmitter*>& CGlowEmitter::GetGlowList()
{
    return Glows();
}

double CGlowEmitter::GetPreviousRenderTime()
{
    return s_previousRenderTime;
}

void CGlowEmitter::RenderGlows(CSceneDrawContext& context)
{
    CGameWorld* world = GetGameWorld();
    const double now = world ? world->GetWorldTime() : 0.0;
    // A world time that went back (a new session) counts as no time at all: a negative step would
    // push the visibility away from its target and past 0..1.
    const float fadeStep = float(GLOW_FADE_RATE * std::max(0.0, now - s_previousRenderTime));
    s_previousRenderTime = now;
    CRasterizerInterface* rasterizer = context.GetCurrentRasterizer();
    if (!rasterizer)
        rasterizer = context.GetDefaultRasterizer();
    const float screenHeight = rasterizer ? float(rasterizer->GetBackBufferInfo().m_height) : 0.0f;
    for (CGlowEmitter* glow : Glows())
        glow->RenderGlow(context, now, fadeStep, screenHeight);
}

float CGlowEmitter::TestOcclusion(const C3DVector& eye) const
{
    const C3DVector& centre = m_transform.m_position;
    const C3DVector toCentre = centre - eye;
    const float distance = toCentre.Length();
    C3DVector end = centre;
    // The ray stops m_size short of the centre, so geometry that close around the glow does not
    // hide it. For distance 10 and size 1 the ray is 9 long, and the range check below uses that
    // 9.
    if (m_size != 0.0f && distance > 0.0f)
        end = centre - toCentre * (m_size / distance);
    const float length = (end - eye).Length();
    if (length > m_maxRange)
        return 0.0f;
    const CLevelSeams& seams = GetLevelSeams();
    // A ray of no length crosses nothing.
    if (!seams.physics.IntersectRay || length <= 0.0f)
        return 1.0f;
    RayInfo ray;
    ray.m_start = eye;
    ray.m_end = end;
    ray.m_flags = GLOW_RAY_FLAGS;
    ray.UpdateBounds();
    const int32_t tag =
        seams.physics.MakeCollisionTag ? seams.physics.MakeCollisionTag(GLOW_RAY_GROUP, 0) : GLOW_RAY_GROUP;
    const bool bLong = (GLOW_RAY_FLAGS & INTERSECT_LONG) != 0;
    const bool bNearest = (GLOW_RAY_FLAGS & INTERSECT_NEAREST) != 0;
    return seams.physics.IntersectRay(ray, tag, bLong, bNearest, nullptr) ? 0.0f : 1.0f;
}

void CGlowEmitter::RenderGlow(CSceneDrawContext& context, double now, float fadeStep, float screenHeight)
{
    const CCamera& camera = context.GetCamera();
    if (!m_seenThisFrame)
    {
        m_visibility = 0.0f;
    }
    else
    {
        m_seenThisFrame = 0;
        // The stored time already contains the jitter, so a glow's tests lie at least 0.35 seconds
        // apart. A fraction of 0.5 at time 10 stores 10.0175, and the next test is due from
        // 10.3675; until then the old target stays in force.
        if (now >= double(m_nextOcclusionTest) + GLOW_TEST_INTERVAL)
        {
            const double fraction = double(platform::rand()) / double(platform::RAND_MAXIMUM);
            m_nextOcclusionTest = float(now + fraction * GLOW_TEST_JITTER);
            m_visibilityTarget = TestOcclusion(camera.GetXForm().m_position);
        }
        // Both branches stop at the target, so even a very large step cannot overshoot it.
        if (m_visibility < m_visibilityTarget)
            m_visibility = std::min(m_visibilityTarget, m_visibility + fadeStep);
        else
            m_visibility = std::max(m_visibilityTarget, m_visibility - fadeStep);
    }
    if (m_visibility <= 0.0f)
        return;

    const C3DVector& centre = m_transform.m_position;
    const C3DVector view = camera.GetXForm().InverseTransformPoint(centre);
    const float distance = view.Length();
    // Between the near and the far fade the glow keeps its full alpha. At distance 0.3 the near
    // branch gives (0.3 - 0.25) / 0.25 = 0.2.
    float distanceFade = 1.0f;
    if (distance > m_fadeRange)
        distanceFade = std::clamp(1.0f - (distance - m_fadeRange) * m_inverseFadeSpan, 0.0f, 1.0f);
    else if (distance < GLOW_NEAR_FADE_END)
        distanceFade = std::clamp(
            (distance - GLOW_NEAR_FADE_START) / (GLOW_NEAR_FADE_END - GLOW_NEAR_FADE_START), 0.0f, 1.0f);
    CColor color = m_color;
    color.SetAlpha(uint8_t(std::lround(float(m_color.GetAlpha()) * distanceFade * m_visibility)));
    // At the near plane itself the projection has no place for the point either.
    if (view.x <= camera.GetNear())
    {
        // Starting again from zero makes the glow fade in when it comes back in front of the near
        // plane.
        m_visibility = 0.0f;
        return;
    }
    CMaterial* material = GetMaterial();
    if (!material)
        return;
    C4DVector screen;
    context.ProjectToScreen(view, screen);
    // Visibility scales the quad as well as the alpha. At a height of 720 a fov of 2 degrees gives
    // 0.0349 * 720 = 25 pixels from centre to edge, or 12.5 at visibility 0.5. The minimum size is
    // applied before that scaling.
    const float halfSize =
        std::max(screenHeight * m_angularSize, 0.5f * context.ProjectSize(centre, m_minSize)) * m_visibility;
    context.DrawScreenRect(screen.x - halfSize, screen.y - halfSize, screen.x + halfSize, screen.y + halfSize,
                           0.0f, 0.0f, 1.0f, 1.0f, material, color.m_value);
}
