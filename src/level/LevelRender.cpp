// The level's frame: environment and culling, preparation passes, then terrain, sky, imposters,
// objects, effects, alpha and glows inside one scene, with the sky and the foreground kept in thin
// depth slices at either end of the scene's range.
#include "level/GameLevel.h"

#include "anim/AnimSeams.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/Reflection.h"
#include "app/GameWorld.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "core/Profiler.h"
#include "level/GlowEmitter.h"
#include "level/LevelSeams.h"
#include "mesh/DebugDraw.h"
#include "mesh/ImposterSet.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "params/ParamManager.h"
#include "platform/win32/Keyboard.h"
#include "render/SceneDrawContext.h"
#include "scene/ObserverCam.h"
#include "scene/BoundedObject.h"
#include "scene/Octree.h"
#include "scene/Polyhedron.h"
#include "scene/Visibility.h"

#include <algorithm>
#include <cmath>

namespace
{

// This value is passed to HasCapability in Render, and clip planes are set from the camera's wide
// frustum only when that call returns false.
constexpr int32_t CAPABILITY_CLIP_PLANES = 8;
constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
// RenderSky adds this to SKY_RADIUS_SCALE times the sky mesh's bounding radius, so the sky's far
// distance stays above zero even when the mesh has no source.
constexpr float SKY_FAR_MARGIN = 1200.0f;
constexpr float SKY_RADIUS_SCALE = 4.0f;
constexpr float SAME_POSITION_TOLERANCE = 0.00001f;
constexpr int VK_F8 = platform::VK_F1 + 7;
constexpr int VK_F9 = platform::VK_F1 + 8;
constexpr int VK_F10 = platform::VK_F1 + 9;
constexpr uint32_t DEBUG_VISIBLE_BOX_COLOR = 0xFF00FF00u;
constexpr uint32_t DEBUG_HIERARCHY_BOX_COLOR = 0xFFFFFF00u;
constexpr uint32_t DEBUG_REGION_COLOR = 0xFF00FFFFu;
constexpr uint32_t DEBUG_COLLISION_COLOR = 0xFFFF00FFu;

// Every node of the tree below and with the node, each as its box.
struct RenderSection
{
    // The section lasts as long as the object, so a block in braces sets what is timed. Only the
    // pointer is kept, so the name must outlive the object; the string literals used here do.
    explicit RenderSection(const char* name) : m_name(name)
    {
        GetProfiler().BeginSection(name, LEVEL_RENDER_PROFILE_MASK);
    }
    ~RenderSection() { GetProfiler().EndSection(m_name, LEVEL_RENDER_PROFILE_MASK); }
    const char* m_name;
};

// The high bit of the key state means the key is down now, whatever the low bit says: 0x8001 and
// 0x8000 both count as held, 0x0001 does not.
bool KeyHeld(int key)
{
    return (platform::GetAsyncKeyState(key) & 0x8000) != 0;
}

// Pressed since the last look, with Ctrl and Shift held when asked.
bool KeyPressed(int key, bool bWithCtrlShift)
{
    // Reading the key state also uses up its low bit, so this must be called once per look. F10
    // pressed without Ctrl and Shift returns false and that press is spent; holding the modifiers
    // afterwards does not bring it back.
    const bool pressed = (platform::GetAsyncKeyState(key) & 1) != 0;
    if (!pressed)
        return false;
    return !bWithCtrlShift || (KeyHeld(platform::VK_CONTROL) && KeyHeld(platform::VK_SHIFT));
}

// The text goes to the registered action layer through function pointers. If either pointer or the
// layer is missing, the message is dropped silently.
void ShowMessage(const char* text)
{
    const CSessionSeams& seams = GetSessionSeams();
    CGameActionLayer* layer = seams.messages.GetRegistered ? seams.messages.GetRegistered() : nullptr;
    if (layer && seams.messages.SetMessage)
        seams.messages.SetMessage(layer, text, 0);
}

// The cast makes no run-time check, so it relies on the owner being a CMeshInstance. A null owner
// gives null, and the sort, the report and the object loop all test for that.
CMeshInstance* InstanceOf(const CBoundedObject* object)
{
    return static_cast<CMeshInstance*>(object->m_owner);
}

// Only position and orientation count. Each position axis may differ by up to
// SAME_POSITION_TOLERANCE, but the three orientation rows must match exactly. Field of view and
// far distance are ignored, so the far distance set by the weather does not make two views differ.
bool SameView(const CCamera& a, const CCamera& b)
{
    const CXForm& x = a.GetXForm();
    const CXForm& y = b.GetXForm();
    if (std::fabs(x.m_position.x - y.m_position.x) > SAME_POSITION_TOLERANCE ||
        std::fabs(x.m_position.y - y.m_position.y) > SAME_POSITION_TOLERANCE ||
        std::fabs(x.m_position.z - y.m_position.z) > SAME_POSITION_TOLERANCE)
        return false;
    for (int row = 0; row < 3; ++row)
        if (!(x.m_orientation.m_rows[row] == y.m_orientation.m_rows[row]))
            return false;
    return true;
}

// Returns null both when there is no manager and when its editor is closed, so callers need to
// test only the pointer before using the editor hooks.
CParamManager* EditorManager()
{
    CParamManager* manager = GetParamManager();
    return manager && manager->IsEditorOpen() ? manager : nullptr;
}

} // namespace

// passFlags selects the preparation and drawing steps. Results pass between steps by way of the
// query expression, the octree's result list, m_drawList and each object's last plane hint, so
// moving a step ahead of the one that fills its input would make it use data from an earlier
// frame.
void CGameLevel::Render(CSceneDrawContext& context, const CBox& viewBoxIn, uint32_t passFlags)
{
    // 1. Without a rasterizer nothing happens at all.
    CRasterizerInterface* rasterizer =
        context.GetCurrentRasterizer() ? context.GetCurrentRasterizer() : context.GetDefaultRasterizer();
    if (!rasterizer)
        return;
    // A copy is taken because an open editor may replace the region. The result is used only for
    // BeginScene; the depth slices come later from the context's viewport.
    CBox viewBox = viewBoxIn;
    if (CParamManager* editor = EditorManager(); editor && editor->m_editorView.GetViewRegion)
    {
        CBox region;
        if (editor->m_editorView.GetViewRegion(*editor, region))
            viewBox = region;
    }

    // 2. The environment.
    GetProfiler().BeginSection("RenderEnvironment", LEVEL_RENDER_PROFILE_MASK);
    // These tables hold optional function pointers, so a call below tests the pointer as well as
    // the object it works on. A missing one skips that step and the rest of the frame goes on.
    const CAnimSeams& animSeams = GetAnimSeams();
    const CLevelSeams& levelSeams = GetLevelSeams();
    const CWorldSeams& worldSeams = GetWorldSeams();
    CGameWorld* world = GetGameWorld();
    const float worldTime = world ? float(world->GetWorldTime()) : m_levelTime;
    if (m_weather && animSeams.weather.ApplyCurrentState)
    {
        // The weather sets the far distance before the culling camera is copied from the context,
        // so culling and drawing work with the same range. Applying it later would leave the query
        // with the old one.
        const float farClip = animSeams.weather.ApplyCurrentState(m_weather);
        CCamera camera = context.GetCamera();
        camera.SetFar(farClip);
        context.SetCamera(camera, &context.GetViewport());
    }
    context.SetEnvironmentContext(this);
    m_drawContext = &context;

    // 3. The cull camera: a frozen copy of the view, for looking at what culling keeps.
    if (EngineDebug && KeyPressed(VK_F8, false))
    {
        m_cullCameraEnabled = !m_cullCameraEnabled;
        // The copy is made only on the press that turns freezing on. Later frames cull from this
        // stored camera while the context's own camera goes on moving and drawing.
        if (m_cullCameraEnabled)
            m_cullCamera = context.GetCamera();
        ShowMessage(m_cullCameraEnabled ? "Cull Cam Enabled.\n" : "Cull Cam Disabled.\n");
    }
    CCamera cullingCamera = m_cullCameraEnabled ? m_cullCamera : context.GetCamera();

    // 4.
    CSpatialQueryExpr* expression = m_visibilityNetwork ? m_visibilityNetwork->Query(cullingCamera) : nullptr;

    // 5, 6.
    {
        RenderSection section("PrepareShadows");
        if (m_fogState)
            m_fogState->UploadFogTexture(rasterizer);
        if ((passFlags & LEVEL_PASS_PREPARE_SHADOWS) && m_groundShadows && levelSeams.groundShadows.PrepareShadows)
            levelSeams.groundShadows.PrepareShadows(m_groundShadows);
    }
    {
        RenderSection section("PrepareReflections");
        // The world's reflection manager takes precedence over the level's own, which is used when
        // there is no world or the world has none.
        CReflectionManager* reflections =
            world && world->GetReflectionManager() ? world->GetReflectionManager() : m_reflectionManager;
        if ((passFlags & LEVEL_PASS_PREPARE_REFLECTIONS) && reflections)
            reflections->Update(true);
    }

    // 7. What the view can see.
    COctree* octree = GetOctree();
    {
        RenderSection section("VisQuery");
        if (octree)
        {
            // With no output vector given, the hits are read from the octree's m_resultList.
            // Without an expression that list is emptied, since otherwise the objects found by an
            // earlier query would be drawn again.
            if (expression)
                octree->CollectByQuery(*expression, nullptr, BOUNDED_RENDERABLE);
            else
                octree->m_resultList.clear();
        }
        context.SetOptionBits(1);
    }
    static const std::vector<CBoundedObject*> s_noObjects;
    // This is a reference to the octree's own list, not a copy. Another query that refills that
    // list during the frame would change what the loops below go through; the empty static stands
    // in when there is no octree.
    const std::vector<CBoundedObject*>& visible = octree ? octree->m_resultList : s_noObjects;

    // 8, 9. Terrain, grass and imposters for this view.
    const bool bTerrain = (passFlags & LEVEL_PASS_TERRAIN) != 0;
    const bool bObjects = (passFlags & LEVEL_PASS_OBJECTS) != 0;
    if ((passFlags & LEVEL_PASS_PREPARE_TERRAIN) && bTerrain)
    {
        {
            RenderSection section("PatchPrepare");
            if (m_patchTerrain && levelSeams.terrain.Prepare)
                levelSeams.terrain.Prepare(m_patchTerrain, context, {cullingCamera}, expression, worldTime);
        }
        {
            RenderSection section("GroundDetailPrepare");
            if (m_groundDetail && levelSeams.groundDetail.Prepare)
                levelSeams.groundDetail.Prepare(m_groundDetail, context, cullingCamera, expression, m_patchTerrain);
        }
    }
    else if (bTerrain)
    {
        // A pass that draws terrain without preparing it only refreshes visibility from this
        // view's query. Ground detail is updated only once it reports itself ready.
        if (m_patchTerrain && levelSeams.terrain.UpdateVisibility)
            levelSeams.terrain.UpdateVisibility(m_patchTerrain, expression);
        if (m_groundDetail && levelSeams.groundDetail.IsReady && levelSeams.groundDetail.IsReady(m_groundDetail) &&
            levelSeams.groundDetail.UpdateVisibility)
            levelSeams.groundDetail.UpdateVisibility(m_groundDetail, cullingCamera, expression);
    }
    if ((passFlags & LEVEL_PASS_PREPARE_IMPOSTERS) && bObjects && m_imposterSet)
    {
        RenderSection section("ImposterPrepare");
        // Imposters are prepared with the culling camera, before BeginScene. Their drawing comes
        // later, in the object step.
        m_imposterSet->Render(context, cullingCamera, expression, worldTime);
    }

    // 10. The scene.
    context.SetSkipImposterMembers(true);
    if (!context.BeginScene(&viewBox, nullptr, true))
    {
        // A lost device: nothing is drawn, and the scene is ended so that the context leaves it.
        context.EndScene();
        // The skip flag and the hand-opened RenderEnvironment section have no scope object to
        // restore them, so this early return must undo both, just as the normal end of the method
        // does.
        context.SetSkipImposterMembers(false);
        GetProfiler().EndSection("RenderEnvironment", LEVEL_RENDER_PROFILE_MASK);
        return;
    }
    CPolyhedron* wideFrustum = nullptr;
    if (!rasterizer->HasCapability(CAPABILITY_CLIP_PLANES))
    {
        // The camera is copied into a member rather than a local because the frustum obtained from
        // it is used again after this block, when the plane hints are computed.
        m_clipCamera = context.GetCamera();
        wideFrustum = m_clipCamera.GetWideFrustum();
        if (wideFrustum)
        {
            context.SetClipPlanes(*wideFrustum, nullptr);
            context.EnableClipPlanes(true);
        }
    }
    const bool bClipPlanes = wideFrustum != nullptr;

    // 11. The active camera's view sets the pixel scale of ScaleForDistance.
    const CCamera& drawCamera = context.GetCamera();
    // Only a view that matches the active camera may change the pixel scale. Rendering from
    // another viewpoint leaves the last values, so size decisions stay tied to the active camera.
    if (SameView(GetActiveCamera()->m_camera, drawCamera))
    {
        m_currentViewBox = context.GetViewport();
        // The larger viewport side gives the scale. At 1920 by 1080, an orthographic width of 96
        // gives 1920 / 96 = 20 pixels per unit; in perspective, a half-angle tangent of 1 gives
        // 1920 * 0.5 / 1 = 960 at distance one. A zero divisor gives a factor of 0.
        const float larger = std::max(m_currentViewBox.m_max.x - m_currentViewBox.m_min.x,
                                      m_currentViewBox.m_max.y - m_currentViewBox.m_min.y);
        if (drawCamera.IsOrthographic())
            m_screenSizeFactor =
                drawCamera.GetOrthographicWidth() != 0.0f ? larger / drawCamera.GetOrthographicWidth() : 0.0f;
        else
            m_screenSizeFactor = drawCamera.GetTanHalfFieldOfView() != 0.0f
                                     ? larger * 0.5f / drawCamera.GetTanHalfFieldOfView()
                                     : 0.0f;
    }

    // 12.
    if (!(passFlags & LEVEL_PASS_KEEP_FRAME))
    {
        // The colour clear is left out only when a sky mesh will be drawn in this pass and the
        // cull camera is off. In the other cases old pixels could show where nothing covers them.
        const bool bClearColor = m_cullCameraEnabled || !m_skyMesh || !(passFlags & LEVEL_PASS_SKY);
        context.Clear(true, bClearColor, OPAQUE_BLACK);
    }

    // 13, 14. The frame's objects.
    ClearRegisteredInstanceTables();
    m_drawList.clear();
    // Each visible object's box is tested against the frustum faces and the mask is stored in its
    // last hint slot. The object loop reads the mask back just before drawing, so both places must
    // use the same slot and the same bClipPlanes test.
    if (bClipPlanes)
        for (CBoundedObject* object : visible)
            object->m_planeHints[BOUNDED_HINT_SLOTS - 1] = uint8_t(wideFrustum->GetCrossedFaceMask(object->m_box));
    if (bTerrain || bObjects)
        for (CBoundedObject* object : visible)
        {
            // Objects with the notify flag get their OnVisible call here and never enter the draw
            // list. The others enter it only if PrepareDraw returns true, and their OnVisible call
            // comes later, in sorted order.
            if (object->m_flags & BOUNDED_NOTIFY_VISIBLE)
                object->OnVisible(context);
            else if (object->PrepareDraw(context))
                m_drawList.push_back(object);
        }

    // 15.
    SortDrawList(drawCamera);
    // The report follows the sort, so it lists objects in drawing order. It tests held keys, not
    // presses, and therefore prints again each frame while the keys stay down.
    if (EngineDebug && KeyHeld(platform::VK_CONTROL) && KeyHeld(platform::VK_SHIFT) && KeyHeld('O'))
        ReportDrawList(drawCamera);

    // 16. Depth slices.
    const CBox viewport = context.GetViewport();
    // The slices share their borders and do not overlap. For depth 0 to 1 with a near fraction of
    // 0.1 and a far fraction of 0.05, the foreground gets 0 to 0.1, the scene 0.1 to 0.95 and the
    // sky 0.95 to 1.
    const float zmin = viewport.m_min.z;
    const float zmax = viewport.m_max.z;
    const float range = zmax - zmin;
    CBox nearSlice = viewport;
    nearSlice.m_max.z = zmin + m_nearSliceFraction * range;
    CBox sceneSlice = viewport;
    sceneSlice.m_min.z = zmin + m_nearSliceFraction * range;
    sceneSlice.m_max.z = zmax - m_farSliceFraction * range;
    CBox farSlice = viewport;
    farSlice.m_min.z = zmax - m_farSliceFraction * range;
    {
        // The camera is copied first because SetCamera replaces the one the context holds. The
        // camera itself stays the same here; only the viewport and depth range narrow to the scene
        // slice.
        const CCamera camera = context.GetCamera();
        context.SetCamera(camera, &sceneSlice);
        context.SetDepthRange(sceneSlice.m_min.z, sceneSlice.m_max.z);
    }

    // 17, 18.
    const bool bSky = (passFlags & LEVEL_PASS_SKY) != 0;
    // The sky can go before or after the terrain because its far slice lies behind the scene
    // slice. The two tests of m_renderSkyFirst are opposites, so it is drawn once either way.
    if (bSky && m_renderSkyFirst)
        RenderSky(context, farSlice);
    {
        RenderSection section("RenderTerrain");
        if (bTerrain)
        {
            RenderTerrain(context);
            if (m_groundDetail && levelSeams.groundDetail.GetDrawState && levelSeams.groundDetail.Draw)
            {
                // Ground detail is drawn in one of two places. Opaque detail with opacity above
                // zero is drawn here with the terrain; translucent detail, say at opacity 0.5,
                // waits for the alpha step. The starting values mean nothing is drawn if
                // GetDrawState leaves them alone.
                bool bVisible = false;
                bool bTranslucent = false;
                float opacity = 0.0f;
                levelSeams.groundDetail.GetDrawState(m_groundDetail, bVisible, opacity, bTranslucent);
                if (bVisible && opacity > 0.0f && !bTranslucent)
                    levelSeams.groundDetail.Draw(m_groundDetail, context);
            }
        }
        if (bSky && !m_renderSkyFirst)
            RenderSky(context, farSlice);
    }

    // 19.
    RenderAfterTerrain(context);
    if (bObjects)
    {
        {
            RenderSection section("RenderImposters");
            if (m_imposterSet)
            {
                // Skipping of imposter members is lifted just for this call, then set again before
                // the object loop, so that the loop runs with the same setting as the rest of the
                // scene.
                context.SetSkipImposterMembers(false);
                m_imposterSet->DrawVisibleObjects(context, expression);
                context.SetSkipImposterMembers(true);
                context.DrawMeshInstanceSections(m_imposterSet, MESH_DRAW_OPAQUE);
            }
        }
        // This section is declared in the outer block, after the imposter section has closed. It
        // therefore also times the editor's 3D drawing and the AI debug drawing below.
        RenderSection section("RenderObjects");
        for (CBoundedObject* object : m_drawList)
        {
            if (bClipPlanes)
                context.SetClipPlaneMask(object->m_planeHints[BOUNDED_HINT_SLOTS - 1]);
            // Each entry draws through its own render slot: bodies their mesh and attach objects,
            // glows mark themselves seen, attachments draw their effects.
            object->OnVisible(context);
            // The caster is refreshed after the object's own draw call, and only for entries that
            // have an instance marked as casting shadows.
            CMeshInstance* instance = InstanceOf(object);
            if (instance && instance->m_castsShadow && m_groundShadows && levelSeams.groundShadows.RefreshCaster)
                levelSeams.groundShadows.RefreshCaster(m_groundShadows, instance);
        }
        if (CParamManager* editor = EditorManager(); editor && editor->m_editorView.Draw3D)
            editor->m_editorView.Draw3D(*editor, context);
        if (world && world->GetAIManager() && worldSeams.ai.DrawDebug)
            worldSeams.ai.DrawDebug(world->GetAIManager(), &context);
    }

    // 20.
    {
        RenderSection section("RenderBGAndEffects");
        RenderBackground(context);
        // With the culling view frozen, what it let through shows from wherever the camera went.
        if (m_cullCameraEnabled && expression)
            CSpatialQueryExpr::Draw(context, expression);
        if ((passFlags & LEVEL_PASS_PRECIPITATION) && m_weather && animSeams.weather.RenderPrecipitation)
            animSeams.weather.RenderPrecipitation(m_weather, context);
        if (m_contactEffects && levelSeams.contactEffects.Render)
            levelSeams.contactEffects.Render(m_contactEffects, context);
    }

    // 21.
    {
        RenderSection section("RenderAlpha");
        context.FlushDeferred();
        if (bTerrain && m_groundDetail && levelSeams.groundDetail.GetDrawState && levelSeams.groundDetail.Draw)
        {
            // Translucent ground detail is drawn after the deferred work already queued has been
            // flushed. The second flush sends out whatever this draw deferred, before the glows
            // start.
            bool bVisible = false;
            bool bTranslucent = false;
            float opacity = 0.0f;
            levelSeams.groundDetail.GetDrawState(m_groundDetail, bVisible, opacity, bTranslucent);
            if (bVisible && bTranslucent)
            {
                levelSeams.groundDetail.Draw(m_groundDetail, context);
                context.FlushDeferred();
            }
        }
    }

    // 22.
    {
        RenderSection section("RenderGlows");
        if (passFlags & LEVEL_PASS_GLOWS)
            CGlowEmitter::RenderGlows(context);
        if (EngineDebug)
        {
            HandleDebugKeys();
            DrawDebugViews(context);
        }
        // The foreground comes last and uses the near slice, whose depths lie in front of the
        // whole scene slice, so scene geometry cannot cut into it.
        if (passFlags & LEVEL_PASS_FOREGROUND)
            RenderForeground(context, nearSlice);
    }

    // 23.
    context.EndScene();
    context.SetSkipImposterMembers(false);
    GetProfiler().EndSection("RenderEnvironment", LEVEL_RENDER_PROFILE_MASK);
}

// Sorts by current shader, then by source mesh, then by distance along the view. The first two
// keys put objects with equal state side by side. The sort is stable, so full ties keep the order
// of the visible list.
void CGameLevel::SortDrawList(const CCamera& camera)
{
    if (m_drawList.size() < 2)
        return;
    const C3DVector& eye = camera.GetXForm().m_position;
    const C3DVector& view = camera.GetXForm().m_orientation.m_rows[0];
    std::stable_sort(m_drawList.begin(), m_drawList.end(),
                     [&](const CBoundedObject* a, const CBoundedObject* b)
                     {
                         const CMeshInstance* ia = InstanceOf(a);
                         const CMeshInstance* ib = InstanceOf(b);
                         // Objects without an instance use null for both keys and so form one
                         // group. Pointers are compared through std::less because the plain
                         // operator gives no guaranteed order for unrelated objects.
                         const void* lodA = ia ? static_cast<const void*>(ia->m_currentShader) : nullptr;
                         const void* lodB = ib ? static_cast<const void*>(ib->m_currentShader) : nullptr;
                         if (lodA != lodB)
                             return std::less<const void*>()(lodA, lodB);
                         const void* meshA = ia ? static_cast<const void*>(ia->m_source) : nullptr;
                         const void* meshB = ib ? static_cast<const void*>(ib->m_source) : nullptr;
                         if (meshA != meshB)
                             return std::less<const void*>()(meshA, meshB);
                         // Nearer objects come first within a group, measured from the box's
                         // minimum corner along the view row. With the eye at the origin looking
                         // along x, corners at x = 10 and x = 30 give 10 and 30, so the first is
                         // drawn earlier.
                         return (a->m_box.m_min - eye).Dot(view) < (b->m_box.m_min - eye).Dot(view);
                     });
}

void CGameLevel::ReportDrawList(const CCamera& camera)
{
    DebugPrintf("************* Object Render Report! *************\n");
    const C3DVector& eye = camera.GetXForm().m_position;
    const C3DVector& view = camera.GetXForm().m_orientation.m_rows[0];
    for (const CBoundedObject* object : m_drawList)
    {
        const CMeshInstance* instance = InstanceOf(object);
        if (!instance)
            continue;
        const char* name = instance->GetMesh() ? instance->GetMesh()->GetFileRef() : nullptr;
        // The distance here runs to the box centre, while the sort uses the minimum corner, so the
        // printed values need not rise within a group. Looking along x, a box from 10 to 50 sorts
        // before one from 12 to 14 but prints 30 against 13.
        const float distance = (object->m_box.GetCenter() - eye).Dot(view);
        DebugPrintf("Mesh: %s, Dist: %f\n", name ? name : "", double(distance));
    }
}

void CGameLevel::HandleDebugKeys()
{
    // The press is used up by this read, so a held key moves on one view, not one per frame,
    // unless key repeat registers further presses.
    if (KeyPressed(VK_F10, true))
    {
        // Each press moves to the next view; after the last one the drawing goes off.
        ++m_debugDrawMode;
        if (m_debugDrawMode >= LEVEL_DEBUG_VIEWS)
        {
            // Going back to -1 rather than 0 makes the next press, which adds one first, start
            // again at view 0.
            m_debugDrawMode = -1;
            m_debugDraw = false;
            DebugPrintf("CGameLevel: Disabling Debug Draw!\n");
        }
        else
        {
            m_debugDraw = true;
            DebugPrintf("CGameLevel: Setting Debug Draw to %d!\n", m_debugDrawMode);
        }
    }
    if (KeyPressed(VK_F9, true))
        m_lightingDebug = !m_lightingDebug;
}

// A null pointer turns freezing off and leaves the stored camera as it was. Otherwise the camera
// is copied, so the caller's object need not live on.
void CGameLevel::SetCullCamera(const CCamera* frozen)
{
    m_cullCameraEnabled = frozen != nullptr;
    if (frozen)
        m_cullCamera = *frozen;
}

void CGameLevel::SetDebugDrawMode(int32_t mode)
{
    // A mode outside 0 to LEVEL_DEBUG_VIEWS - 1 turns the drawing off and is stored as -1, the
    // same off state that the key handler uses, so the next key press starts at view 0.
    m_debugDraw = mode >= 0 && mode < LEVEL_DEBUG_VIEWS;
    m_debugDrawMode = m_debugDraw ? mode : -1;
}

void CGameLevel::DrawDebugViews(CSceneDrawContext& context)
{
    const CLevelSeams& levelSeams = GetLevelSeams();
    COctree* octree = GetOctree();
    if (m_debugDraw)
    {
        // The octree's own debug drawing appears in every mode; the switch adds one further view
        // on top of it.
        if (octree)
            octree->DebugDraw(context);
        switch (m_debugDrawMode)
        {
        case 0:
            if (levelSeams.physics.DrawCollisionObject)
                for (CCollisionObject* collision : {m_terrainMeshCollision, m_patchTerrainCollision})
                    if (collision)
                        levelSeams.physics.DrawCollisionObject(collision, context, DEBUG_COLLISION_COLOR);
            break;
        case 1:
            // This view shows the octree's current result list, which Render filled from the
            // culling camera. With the cull camera frozen, the boxes show what that stored view
            // kept.
            if (octree)
                for (CBoundedObject* object : octree->m_resultList)
                    DebugDrawBox(context, object->m_box, DEBUG_VISIBLE_BOX_COLOR);
            break;
        case 2:
            if (octree)
            {
                // A separate vector takes the full collection, so the list of visible objects in
                // the octree is not the target here.
                std::vector<CBoundedObject*> all;
                octree->CollectAll(&all, 0, true);
                for (CBoundedObject* object : all)
                    DebugDrawBox(context, object->m_box, DEBUG_HIERARCHY_BOX_COLOR);
            }
            break;
        case 3:
            if (octree)
                DebugDrawNodeBoxes(context, octree->GetRootNode(), 0, DEBUG_HIERARCHY_BOX_COLOR);
            break;
        case 4:
            if (m_groundDetail && levelSeams.groundDetail.DrawDebug)
                levelSeams.groundDetail.DrawDebug(m_groundDetail, context);
            break;
        default:
            break;
        }
    }
    // The lighting view has its own switch and can be shown together with a debug draw mode or
    // without one.
    if (m_lightingDebug)
    {
        if (m_groundShadows && levelSeams.groundShadows.DrawDebugFrusta)
            levelSeams.groundShadows.DrawDebugFrusta(m_groundShadows);
        if (m_lightList)
            m_lightList->DebugDraw(context);
        if (m_reflectionManager)
            for (const CReflectionRegion& region : m_reflectionManager->m_regions)
                DebugDrawSphere(context, CXForm(region.m_position), 1.0f, DEBUG_REGION_COLOR);
    }
}

void CGameLevel::RenderSky(CSceneDrawContext& context, const CBox& viewport)
{
    if (!m_skyMesh)
        return;
    // Camera and viewport are copied, not referenced, because both are replaced below and must be
    // put back. When called from Render the saved viewport is the scene slice, so the drawing that
    // follows returns to the scene's depths.
    const CCamera savedCamera = context.GetCamera();
    const CBox savedViewport = context.GetViewport();
    CCamera skyCamera = savedCamera;
    const float radius = m_skyMesh->GetSource() ? m_skyMesh->GetSource()->m_boundingRadius : 0.0f;
    // The sky gets its own far distance so that the weather's shorter range cannot cut it off. A
    // radius of 500 gives 4 * 500 + 1200 = 3200.
    skyCamera.SetFar(SKY_RADIUS_SCALE * radius + SKY_FAR_MARGIN);
    // The draw context fogs through the environment's fog state: swap the sky fog in.
    CFogState* savedFog = m_fogState;
    // Without a sky fog the level's fog stays in use. The swap changes a member that the context
    // reads while drawing, so it must be undone before anything else is drawn.
    m_fogState = m_skyFog ? m_skyFog : savedFog;
    context.SetCamera(skyCamera, &viewport);
    context.SetDepthRange(viewport.m_min.z, viewport.m_max.z);
    CRasterizerInterface* rasterizer = context.GetCurrentRasterizer();
    // The sky is drawn solid even in the wireframe view. Wireframe is switched back on afterwards
    // only if it was switched off here.
    const bool bWireframe = m_wireframeView && rasterizer;
    if (bWireframe)
        rasterizer->EnableWireframe(false);
    context.DrawMeshInstance(m_skyMesh);
    if (bWireframe)
        rasterizer->EnableWireframe(true);
    m_fogState = savedFog;
    // The viewport and the depth range are set by separate calls, so both must be restored;
    // otherwise later objects would land in the sky's far slice.
    context.SetCamera(savedCamera, &savedViewport);
    context.SetDepthRange(savedViewport.m_min.z, savedViewport.m_max.z);
}
