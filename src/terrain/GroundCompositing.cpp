// A section's texture: an orthographic camera over its texture frame renders the painted ground
// types, then footprints, lightmap tiles, the shadows of each light and overlays into the section's
// render target. Shadows take their colour from the fog, so they need no shader of their own.
#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "app/Settings.h"
#include "core/Camera.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "core/Profiler.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "platform/win32/Keyboard.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{

constexpr const char* kOutlineTexture = "data/engine/textures/outline.tga";
constexpr const char* kWhiteTexture = "data/textures/white.tga";
constexpr uint32_t kDebugBlendMode = 512;
constexpr int kKeyG = 'G';
// Serves as fog distance and far clip plane alike in the fog that is in force for everything but
// the shadow draws.
constexpr float kNeutralFogDistance = 800000.0f;
// So short that whatever is drawn under this fog takes on practically the full fog colour, which
// is how a shadow gets its tint.
constexpr float kShadowFogDistance = 0.01f;
constexpr float kShadowPeakSeconds = 0.01f;
constexpr uint32_t kZAlways = 8;
constexpr uint32_t kZLessEqual = 4;
constexpr uint32_t kLightMask = 5;

// Closes its profiler section once, either at an explicit End or at the end of the scope. It keeps
// only the pointer to the name, so the string must outlive the scope; the literals used here do.
struct ProfileScope
{
    explicit ProfileScope(const char* name) : m_name(name) { GetProfiler().BeginSection(name, TERRAIN_PROFILE_MASK); }
    ~ProfileScope() { End(); }
    void End()
    {
        if (m_name)
            GetProfiler().EndSection(m_name, TERRAIN_PROFILE_MASK);
        // The cleared name marks the section as closed, so the destructor does nothing after an
        // explicit End.
        m_name = nullptr;
    }
    const char* m_name;
};

// Returns null when there is no world data set or the named asset is not a material, so callers
// test the result. The blend mode is set again at each lookup, on the very object that the data
// set returned.
CMaterial* FindDebugMaterial(const char* name)
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    CMaterial* material = dataSet ? dynamic_cast<CMaterial*>(dataSet->GetAssetByName(name)) : nullptr;
    if (material)
        material->SetBlendMode(kDebugBlendMode, 0, 0, false);
    return material;
}

// A tile over its rectangle in the device's own white: the tiles hold the light times the mode's
// colour scale, and the stage's 2x or 4x, applied to an unscaled vertex colour, multiplies it back
// before it darkens the ground (an encoded white would only cancel the stage's factor).
CQuadRecord LightmapTileQuad(const CBox& box)
{
    const float z = box.m_max.z;
    const C3DVector corners[4] = {C3DVector(box.m_min.x, box.m_min.y, z), C3DVector(box.m_min.x, box.m_max.y, z),
                                  C3DVector(box.m_max.x, box.m_max.y, z), C3DVector(box.m_max.x, box.m_min.y, z)};
    // Matches the corner order above: u follows x and v follows y. For a box from (0, 0) to (10,
    // 20), the second corner (0, 20) gets (0, 1).
    const float uv[4][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
    CQuadRecord quad;
    for (int i = 0; i < 4; ++i)
    {
        CQuadVertex& v = quad.m_vertices[i];
        v.m_x = corners[i].x, v.m_y = corners[i].y, v.m_z = corners[i].z;
        v.m_color = 0xFFFFFFFFu;
        v.m_u0 = v.m_u1 = uv[i][0];
        v.m_v0 = v.m_v1 = uv[i][1];
    }
    return quad;
}

// The starting point for every section. DrawSectionGround sets it first, copies it to build each
// light's shadow fog, and returns to it after each light.
CFogParams NeutralFog()
{
    CFogParams fog;
    fog.m_fogDistance = kNeutralFogDistance;
    fog.m_farClipPlane = kNeutralFogDistance;
    fog.m_fogColor = 0xFFFFFFFFu;
    fog.m_layerInsideColor = 0xFFFFFFFFu;
    fog.m_offsetCoefficient = 0.0f;
    return fog;
}

// A detail level of exactly 0.25 is not low, and without video settings full detail is assumed.
bool IsLowDetail()
{
    const CVideoSettings* settings = GetVideoSettings();
    return settings && settings->m_detailLevel < 0.25f;
}

// Rounds to nearest after clamping: 0.5 gives 128, 1.0 gives 255. The clamp matters for lights
// brighter than 1, where one minus the colour is negative and has to become 0.
uint8_t ToByte(float value)
{
    return uint8_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}

} // namespace

// Redraws one section's texture: aim a camera at the section's frame, switch the render target to
// its material, draw the ground inside a scene, then give the caller's camera back. An index past
// the last section is ignored.
void CRenderablePatchGrid::PatchTextxureSetup(CSceneDrawContext& context, uint32_t sectionIndex)
{
    if (sectionIndex >= m_sections.size())
        return;
    CPatchSection& section = m_sections[sectionIndex];
    ProfileScope setup("PatchTextxureSetup");
    section.m_dirty = 0;
    // A copy, because the context's camera is replaced below; both ways out from here put it back.
    const CCamera savedCamera = context.GetCamera();

    CPatchNode* root = CPatchGroup::GetRoot();
    // Without a section node the caller's camera stays in place, and DrawSectionGround returns at
    // once for the null node.
    if (section.m_node && root)
    {
        const C2DVector& origin = section.m_uvOrigin;
        const C2DVector& a = section.m_uvAxisA;
        const C2DVector& b = section.m_uvAxisB;
        const float lengthA = std::sqrt(a.x * a.x + a.y * a.y), lengthB = std::sqrt(b.x * b.x + b.y * b.y);
        // Half of each axis from the origin: origin (100, 200) with axes (0, 64) and (64, 0) gives
        // (132, 232).
        const C2DVector middle = origin + a * 0.5f + b * 0.5f;
        // The camera hangs 100 above the highest terrain, and its far plane lies 10 below the
        // lowest. For heights 0 to 50, z is 150 and the far distance 160, so the whole terrain
        // stays in range.
        const float z = root->m_box.m_max.z + 100.0f;
        CXForm xform(C3DVector(middle.x, middle.y, z));
        // The first row looks straight down; the other two are the frame's axes, negated and
        // brought to unit length. An axis of zero length gets a fixed direction instead of a
        // division by zero.
        xform.m_orientation.m_rows[0] = C3DVector(0.0f, 0.0f, -1.0f);
        xform.m_orientation.m_rows[1] =
            lengthA > 0.0f ? C3DVector(-a.x / lengthA, -a.y / lengthA, 0.0f) : C3DVector(0.0f, -1.0f, 0.0f);
        xform.m_orientation.m_rows[2] =
            lengthB > 0.0f ? C3DVector(-b.x / lengthB, -b.y / lengthB, 0.0f) : C3DVector(-1.0f, 0.0f, 0.0f);
        CCamera camera;
        camera.SetXForm(xform);
        camera.SetNear(2.0f);
        camera.SetFar(z - root->m_box.m_min.z + 10.0f);
        camera.SetAspect(lengthB > 0.0f ? lengthA / lengthB : 1.0f);
        camera.EnableOrthographic();
        // Slightly narrower than the frame: for a length of 64 the view is 63.744 wide, which
        // leaves out 0.128 at either side.
        camera.SetOrthographicWidth(lengthA * 0.996f);
        context.SetCamera(camera, nullptr);
    }

    CRasterizerInterface* rasterizer = context.GetCurrentRasterizer();
    // No rasterizer counts as a failed switch.
    const bool switched = rasterizer && rasterizer->SwitchRenderTarget(section.m_material, 0, -1, true);
    // Ended here so that this profiler section covers only the preparation; the drawing passes
    // open their own.
    setup.End();
    if (!switched)
    {
        // The section keeps its old texture; the caller's camera stays as it was.
        context.SetCamera(savedCamera, nullptr);
        return;
    }
    // A scene that fails to begin (a lost device) is still ended, so that the context leaves it.
    if (context.BeginScene(nullptr, nullptr, true))
    {
        DrawSectionGround(context, section.m_node, true);
        if (EngineDebug && platform::GetAsyncKeyState(kKeyG) != 0)
            if (CMaterial* outline = FindDebugMaterial(kOutlineTexture))
            {
                const float size = float(section.m_textureSize);
                // Sections with an index below m_hdSectionCount get their own outline tint, the
                // rest stay white.
                const uint32_t tint = sectionIndex < m_hdSectionCount ? 0xFF0000FFu : 0xFFFFFFFFu;
                CScreenPolygonVertex corners[4];
                const float xy[4][2] = {{0.0f, 0.0f}, {size, 0.0f}, {size, size}, {0.0f, size}};
                for (int k = 0; k < 4; ++k)
                {
                    corners[k].m_x = xy[k][0];
                    corners[k].m_y = xy[k][1];
                    // A corner at pixel 0 maps to 0 and one at the section size to 1, so the
                    // outline texture spans the section exactly once.
                    corners[k].m_u0 = corners[k].m_u1 = xy[k][0] > 0.0f ? 1.0f : 0.0f;
                    corners[k].m_v0 = corners[k].m_v1 = xy[k][1] > 0.0f ? 1.0f : 0.0f;
                    corners[k].m_color = tint;
                }
                context.DrawScreenPolygon(corners, outline, 4, nullptr);
            }
    }
    context.EndScene();
    context.SetCamera(savedCamera, nullptr);
}

// Draws all layers of one section into the current render target, in an order that matters because
// each goes over the previous ones. With bPick the list of interfaces is rebuilt from the node's
// patches; without it the list of the last pick is used again. A null node returns before any
// state is touched.
void CRenderablePatchGrid::DrawSectionGround(CSceneDrawContext& context, CPatchChild* node, bool bPick)
{
    if (!node)
        return;
    CRasterizerInterface* rasterizer = context.GetCurrentRasterizer();
    CEnvironmentContext* environment = context.GetEnvironmentContext();
    const bool hasFog = environment && environment->m_fogState;
    // Read before the neutral fog replaces it, and put back at the end only if there was a fog
    // state to read.
    const CFogParams savedFog = hasFog ? environment->m_fogState->GetParams() : CFogParams();
    const CFogParams neutral = NeutralFog();
    context.SetFogParams(neutral);
    m_currentGroundNode = node;
    CPatchChild* entry = node;
    const auto [patches, count] = GetPatchList(entry);
    const bool lowDetail = IsLowDetail();
    if (bPick)
        PickGroundDrawInterfaces(patches, count, m_pickedInterfaces);

    ProfileScope base("PatchTextxureBaseGround");
    context.Clear(true, false, 0);
    if (rasterizer)
    {
        // The ground layers are flat paint: with the depth test always passing, the order of
        // drawing alone decides what ends up on top.
        rasterizer->EnableBufferWrites(false);
        rasterizer->SetZCompareFunction(kZAlways);
        rasterizer->SetTextureFiltering(false);
    }
    // The modulate mode is global, so the previous value is kept and restored once the painting
    // has been flushed.
    const int savedModulate = GetLightModulateMode();
    SetLightModulateMode(1);
    if (m_typeGrid)
        m_typeGrid->PaintSection(context, *this, node);

    const CGridStructureBase* grid = GetGridStructure();
    if (EngineDebug && m_debugPatchColors && grid)
        if (CMaterial* white = FindDebugMaterial(kWhiteTexture))
            for (uint32_t i = 0; i < count; ++i)
            {
                const int32_t cell = patches[i]->m_cellIndex;
                // Only flagged cells are tinted, in one of two translucent colours depending on
                // whether the flag is full.
                if (!grid->IsCellFlagSet(cell))
                    continue;
                const uint32_t colour = grid->IsCellFlagFull(cell) ? 0x40FF1818u : 0x40FFA000u;
                const C3DVector corners[4] = {patches[i]->EvaluatePoint(0.0f, 0.0f), patches[i]->EvaluatePoint(1.0f, 0.0f),
                                              patches[i]->EvaluatePoint(1.0f, 1.0f), patches[i]->EvaluatePoint(0.0f, 1.0f)};
                const float uv[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
                context.DrawColoredQuadUV(corners, colour, white, nullptr, uv, false);
            }

    // Queued drawing has to go out while the paint states still hold. Flushed after the lines
    // below, it would be drawn with the restored modulate mode, filtering and depth test.
    context.FlushQuads();
    context.FlushDeferred();
    // Leaves out the alpha bit (8) of the write mask, so that footprints, shadows and overlays do
    // not alter the alpha left by the ground. The full mask 15 returns at the end.
    if (rasterizer)
        rasterizer->SetColorWriteMask(7);
    SetLightModulateMode(savedModulate);
    if (rasterizer)
    {
        rasterizer->SetTextureFiltering(true);
        rasterizer->EnableBufferWrites(true);
        rasterizer->SetZCompareFunction(kZLessEqual);
    }
    base.End();

    // At low detail an interface takes part only if its flag for that pass is set; otherwise the
    // flag does not matter.
    const auto passes = [lowDetail](uint8_t lowDetailFlag) { return lowDetailFlag != 0 || !lowDetail; };
    if (!m_pickedInterfaces.empty())
    {
        ProfileScope footprints("PatchTextxureFootprints");
        for (CGroundDrawInterface* gdi : m_pickedInterfaces)
            if (gdi->m_groundMesh && passes(gdi->m_lowDetailGround))
                gdi->DrawOnGround(context);
        context.FlushDeferred();
    }

    {
        ProfileScope shadows("PatchTextxureShadows");
        CBox nodeBox;
        GetPatchChildBox(node, nodeBox);
        if (m_lightmapsPresent && !m_lightmapTiles.empty())
        {
            if (rasterizer)
            {
                rasterizer->EnableBufferWrites(false);
                rasterizer->SetZCompareFunction(kZAlways);
            }
            for (const auto& [material, box] : m_lightmapTiles)
            {
                // Skips tiles that do not overlap the node in x and y; height is ignored. Touching
                // edges count as overlap: for a node from 0 to 64, a tile starting at 64 is drawn
                // and one starting at 65 is not.
                if (!material || box.m_max.x < nodeBox.m_min.x || box.m_min.x > nodeBox.m_max.x ||
                    box.m_max.y < nodeBox.m_min.y || box.m_min.y > nodeBox.m_max.y)
                    continue;
                context.DrawQuad(LightmapTileQuad(box), material, nullptr, true);
            }
            context.FlushQuads();
            context.FlushDeferred();
            if (rasterizer)
            {
                rasterizer->EnableBufferWrites(true);
                rasterizer->SetZCompareFunction(kZLessEqual);
            }
        }
        if (!m_pickedInterfaces.empty())
        {
            // One override covers the shadows and ground projections of all lights; it is set to
            // -1 after the loop.
            if (rasterizer)
                rasterizer->SetBlendModeOverride(0x100001);
            // Spreads the interfaces over the depth range without reaching 1: three of them give a
            // step of 0.25 and depths 0, 0.25 and 0.5.
            const float step = 1.0f / float(m_pickedInterfaces.size() + 1);
            std::vector<CLight*> lights;
            // Without an environment or a light list the vector stays empty and no shadow is
            // drawn.
            if (environment && environment->m_lightList)
                environment->m_lightList->CollectLightsInBox(nodeBox, kLightMask, &lights);
            for (CLight* light : lights)
            {
                float colour[4] = {};
                light->GetColor(colour);
                // Compares the squared length of the colour, so dim lights cost no shadow pass:
                // (0.1, 0.1, 0.1) gives 0.03 and is skipped, (0.2, 0.1, 0.1) gives 0.06 and is
                // drawn.
                if (colour[0] * colour[0] + colour[1] * colour[1] + colour[2] * colour[2] < 0.05f)
                    continue;
                // Depth counts up from 0 again for each light, so what the previous light left
                // behind must not reject this one's shadows.
                context.Clear(true, false, 0);
                CFogParams shadowFog = neutral;
                shadowFog.m_fogDistance = kShadowFogDistance;
                // The shadow colour is the inverse of the light, so a stronger light leaves a
                // darker shadow. A light of (1, 0.8, 0.2) gives the bytes 0, 51 and 204.
                shadowFog.m_fogColor =
                    CColor(ToByte(1.0f - colour[0]), ToByte(1.0f - colour[1]), ToByte(1.0f - colour[2]));
                context.SetFogParams(shadowFog);
                float depth = 0.0f;
                for (size_t i = 0; i < m_pickedInterfaces.size(); ++i)
                {
                    CGroundDrawInterface* gdi = m_pickedInterfaces[i];
                    if (!passes(gdi->m_lowDetailShadow))
                        continue;
                    if (gdi->m_castsShadow)
                    {
                        // Equal ends flatten the whole shadow to one depth. Later interfaces lie
                        // deeper, so under the less-or-equal test they lose the pixels where an
                        // earlier shadow has written its depth, and overlapping shadows of one
                        // light do not darken the ground twice.
                        context.SetDepthRange(depth, depth);
                        const auto start = std::chrono::steady_clock::now();
                        ProfileScope draw("PatchTextxureDrawShadows");
                        gdi->DrawShadow(context, light);
                        draw.End();
                        const float seconds =
                            std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
                        if (seconds >= kShadowPeakSeconds)
                            DebugPrintf("We have a peak of %f at %d\n", double(seconds), int(i));
                    }
                    // Advances for interfaces that cast no shadow too, but not for those left out
                    // at low detail. The clamp guards against rounding past 1.
                    depth = std::min(depth + step, 1.0f);
                }
                // Must come before the light's projection, which would otherwise be drawn in the
                // shadow's fog.
                context.SetFogParams(neutral);
                if (light->m_groundProjection)
                    CPatchNode::DrawProjectedRange(*light->m_groundProjection, node, context);
            }
            // Later drawing uses the whole depth range again.
            context.SetDepthRange(0.0f, 1.0f);
            if (rasterizer)
                rasterizer->SetBlendModeOverride(-1);
        }
    }

    if (!m_pickedInterfaces.empty())
    {
        ProfileScope overlays("PatchTextxureOverlay");
        bool cleared = false;
        for (CGroundDrawInterface* gdi : m_pickedInterfaces)
        {
            if (!gdi->m_overlay)
                continue;
            // Cleared once, before the first overlay, and not at all when no interface has one.
            // Overlays are therefore not separated from each other by a clear.
            if (!cleared)
                context.Clear(true, false, 0);
            cleared = true;
            gdi->DrawOverlay(context);
        }
    }

    // Deferred drawing has to finish before the caller's fog and the full write mask return.
    context.FlushDeferred();
    if (hasFog)
        context.SetFogParams(savedFog);
    if (rasterizer)
        rasterizer->SetColorWriteMask(15);
}

// Collects the interfaces of all nodes above the given patches, each one once, sorted by key. Two
// stamps avoid repeats: the visit stamp for tree entries, the pick stamp for interfaces that
// several nodes hold. The old contents of the list are dropped even when there are no patches.
void CRenderablePatchGrid::PickGroundDrawInterfaces(CPatchSquare* const* patches, uint32_t count,
                                                    std::vector<CGroundDrawInterface*>& out)
{
    ProfileScope pick("PatchTextxurePickGDIs");
    out.clear();
    const int pickStamp = NextGroundPickStamp();
    const uint32_t visit = BeginPatchVisit();
    for (uint32_t i = 0; i < count && patches; ++i)
    {
        for (CPatchChild* entry = patches[i]; entry; entry = entry->m_parent)
        {
            // An entry already visited has had its ancestors visited as well, so the climb can
            // stop. Of two patches under one parent, the first climbs to the root and the second
            // stops at the parent.
            if (entry->m_visitStamp == visit)
                break;
            entry->m_visitStamp = visit;
            // Leaves are passed over first, because the static cast below is valid only for inner
            // nodes.
            if (entry->IsLeaf())
                continue;
            auto* node = dynamic_cast<CRenderablePatchNode*>(static_cast<CPatchNode*>(entry));
            if (!node)
                continue;
            for (CGroundDrawInterface* gdi : node->m_interfaces)
                if (gdi && gdi->m_pickStamp != pickStamp)
                {
                    gdi->m_pickStamp = pickStamp;
                    out.push_back(gdi);
                }
        }
    }
    EndPatchVisit();
    // This order is the drawing order of footprints, shadows and overlays, and in the shadow pass
    // a lower key also means a nearer depth. Equal keys keep the order in which they were found.
    std::stable_sort(out.begin(), out.end(),
                     [](CGroundDrawInterface* a, CGroundDrawInterface* b) { return a->GetSortKey() < b->GetSortKey(); });
}
