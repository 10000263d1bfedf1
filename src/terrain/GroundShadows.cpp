/*
 * Each frame PrepareShadows gathers the casters near the view, rates every light on them, and lets
 * SelectPairs give the strongest caster and light pairs a slot. The slots in use are then brought
 * up to date: a camera is set up at the light, the caster is drawn into the slot's texture as a
 * silhouette, and the texture is projected onto the receivers as mesh layers. CollectCasters must
 * run before the slots update, because it sets the region box that ComputeColor reads for the fade
 * at the edge. Slot order carries meaning: after SelectPairs, index 0 serves the strongest pair
 * and the free slots follow the used ones. Drawing and rebuilding are decided separately, so a
 * slot may do either, both or only a recolouring.
 */
#include "terrain/GroundShadows.h"

#include <algorithm>

#include <cmath>

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/ShadowColor.h"
#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "core/Camera.h"
#include "core/Log.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/RenderableSource.h"
#include "mesh/ShadedMesh.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialHierarchy.h"
#include "scene/SpatialQuery.h"

namespace
{

constexpr uint32_t SHADOW_CASTER_KINDS = 0xA00;
// Receivers are the bodies this tag may meet.
constexpr int32_t SHADOW_RECEIVER_TAG = 0x10;
constexpr uint32_t SLOT_MATERIAL_CREATION_FLAGS = 128;
// Addressing and blend bits 18 to 21 cleared; bit 0 (darken by the source colour) and clamping set.
constexpr uint32_t SLOT_MATERIAL_CLEARED = 0x3C0000u;
constexpr uint32_t SLOT_MATERIAL_SET = 0x1u | 0x10000u | 0x20000u;
constexpr uint32_t SLOT_BLEND_MODE = 512;
// A mesh with neither this flag nor its own shadow material is drawn again each time Update gets
// as far as comparing the views.
constexpr uint32_t MESH_FLAG_KEEPS_SHADOW = 0x400;
constexpr uint32_t LIGHT_FLAG_MOVING = 0x2;
// In world units, unlike the fractions below, which scale with the size of the caster.
constexpr float STILL_MOVEMENT = 0.05f;
// Share of the caster sphere's diameter: for a radius of 2 the layers are rebuilt after a move of
// more than 0.04.
constexpr float REBUILD_FRACTION = 0.01f;
constexpr float RENDER_FRACTION = 0.01f;
// Largest change allowed in a single matrix element; a turn of about 2.9 degrees around one axis
// changes the sine terms by this much.
constexpr float ROTATION_CHANGE = 0.05f;
constexpr float LIGHT_AT_CENTRE = 0.00001f;
constexpr float CLIP_TOLERANCE = 0.01f;

// The cast is unchecked, so the owner must be a mesh instance; the objects passed in come from
// queries limited to SHADOW_CASTER_KINDS.
CMeshInstance* MeshOf(CBoundedObject* object)
{
    return object ? static_cast<CMeshInstance*>(object->m_owner) : nullptr;
}

}  // namespace

// Own objects beat any caster less than this many times stronger.
constexpr float OWN_OBJECT_WEIGHT = 100.0f;
constexpr uint32_t LIGHT_FLAG_CASTS_SHADOWS = 0x4;
constexpr uint32_t LIGHT_FLAG_FULL_INTENSITY = 0x400;

int32_t GetShadowSlotCount(const std::vector<int32_t>& counts, int exponent)
{
    if (exponent < 0 || size_t(exponent) >= counts.size())
        return 0;
    // A negative count is taken as no slots.
    return std::max(counts[size_t(exponent)], 0);
}

// Sum of the absolute components, never less than the straight length: (3, 4, 0) gives 7, not 5.
// Thresholds tested with it therefore trip earlier on diagonal moves.
float L1(const C3DVector& v)
{
    return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z);
}

// With a radius of 3 and a shadow length of 2, the camera stands 6 from the centre and is 6 wide,
// with its near plane at 3 and its far plane at 15. The caster's sphere fills depths 3 to 9, and
// the rest is the room in which receivers can catch the shadow.
void SetupShadowCamera(CCamera& camera, const CLight& light, const C3DVector& centre, float radius,
                       float shadowLength)
{
    const CXForm& lightXForm = const_cast<CLight&>(light).GetWorldXForm();
    C3DVector direction;
    CXForm xform = camera.GetXForm();
    if (light.m_kind == LIGHT_DIRECTIONAL)
    {
        direction = lightXForm.m_orientation.m_rows[0];
        // The forward axis of the light; the camera keeps looking along it.
        xform.m_orientation = lightXForm.m_orientation;
    }
    else if (light.m_kind == LIGHT_POINT || light.m_kind == LIGHT_SPOT)
    {
        direction = centre - lightXForm.m_position;
        const float length = direction.ApproxLength();
        // A zero length would leave no direction to look along; Update turns away a light that
        // sits at the centre before it calls this.
        if (length > 0.0f)
            direction = direction * (1.0f / length);
    }
    else
    {
        return;
    }
    camera.EnableOrthographic();
    xform.m_position = centre - direction * (2.0f * radius);
    xform.LookAt(centre, C3DVector(0, 0, 1));
    camera.SetXForm(xform);
    camera.SetFieldOfViewFromExtent(2.0f * radius, radius);
    camera.SetOrthographicWidth(2.0f * radius);
    camera.SetNear(std::max(radius, 0.01f));
    camera.SetFar(camera.GetNear() + 2.0f * radius * shadowLength);
    camera.SetAspect(1.0f);
    camera.UpdateProjectorMatrix();
}

CGroundShadowSlot::CGroundShadowSlot(CGroundShadowManager* manager, int32_t edge, CRasterizerInterface* rasterizer)
    : m_manager(manager), m_edge(edge)
{
    CLockedSurfaceInfo info;
    if (rasterizer)
        info = rasterizer->GetBackBufferInfo();
    // With no pixel size known, the texture falls back to 32 bits: alpha in the top byte, then
    // red, green and blue.
    if (info.m_bytesPerPixel == 0)
    {
        info.m_bytesPerPixel = 4;
        info.m_redMask = 0x00FF0000u;
        info.m_greenMask = 0x0000FF00u;
        info.m_blueMask = 0x000000FFu;
        info.m_alphaMask = 0xFF000000u;
    }
    m_material = new CMaterial();
    m_material->CreateFromPixels(nullptr, info.m_bytesPerPixel, uint32_t(edge), uint32_t(edge), info.m_redMask,
                                 info.m_greenMask, info.m_blueMask, info.m_alphaMask, SLOT_MATERIAL_CREATION_FLAGS,
                                 "Shadow Texture", true);
    // Without a rasterizer the slot still gets its material; RenderTexture loads the device
    // texture when it finds none.
    if (rasterizer && m_material->GetPrimaryBitmap())
        rasterizer->CreateCustomTexture(m_material->GetPrimaryBitmap(), info.m_format, edge, edge, 1, true, false,
                                        false, false, false);
    m_material->m_materialFlags = (m_material->m_materialFlags & ~SLOT_MATERIAL_CLEARED) | SLOT_MATERIAL_SET;
    m_material->UpdateRenderFlags();
    m_material->SetBlendMode(SLOT_BLEND_MODE, 0, 0, false);
}

CGroundShadowSlot::~CGroundShadowSlot()
{
    Release();
}

// The device textures go first, since releasing them needs the material, and the layers go before
// the material they may point to. Only the slot's own material is deleted; a caster's shadow
// material used by the layers is not owned here.
void CGroundShadowSlot::Release()
{
    if (m_material)
    {
        CTextureBitmap* bitmap = m_material->GetPrimaryBitmap();
        CRasterizerInterface* rasterizer = GetRasterizerInterface();
        if (rasterizer && bitmap && bitmap->GetHardwareTexture())
            rasterizer->ReleaseMaterialTextures(m_material);
    }
    for (CMeshLayer* layer : m_layers)
        delete layer;
    m_layers.clear();
    delete m_material;
    m_material = nullptr;
    m_lightCamera.FreeFrustum();
}

// Takes the smaller of the mesh's bounding sphere and the sphere around the caster's box, because
// a tighter fit spends more texels on the silhouette. A 6 x 8 x 0 box has a half diagonal of 5, so
// a mesh sphere of radius 4 wins and one of radius 7 loses. The centre belongs to the sphere
// chosen, so the two must be used together. Both caster pointers must be set.
float CGroundShadowSlot::GetCasterSphere(C3DVector& centre) const
{
    const CBox& box = m_caster->m_box;
    const float halfDiagonal = (box.m_max - box.m_min).Length() * 0.5f;
    C3DVector sphereCentre;
    const float radius = m_casterMesh->GetBoundingSphere(sphereCentre);
    if (radius < halfDiagonal)
    {
        centre = sphereCentre;
        return radius;
    }
    centre = (box.m_min + box.m_max) * 0.5f;
    return halfDiagonal;
}

// Compares the pair's present state with what was stored at the last render and rebuild, then does
// the least work that covers the difference. The colour is computed every time, so fading goes on
// even for a caster that stands still.
void CGroundShadowSlot::Update(CSceneDrawContext& context, float worldTime)
{
    m_lastUpdate = UPDATE_NONE;
    if (!m_caster || !m_casterMesh || !m_light)
        return;
    const CColor color = ComputeColor(context, worldTime);
    const bool bColorChanged = !(color == m_color);

    C3DVector centre;
    const float radius = GetCasterSphere(centre);
    // Measured from the centre stored at the last render, not from the last frame, so a slow creep
    // adds up until it passes a threshold.
    const float movement = L1(centre - m_casterPosition);

    CTextureBitmap* bitmap = m_material ? m_material->GetPrimaryBitmap() : nullptr;
    CRasterizerInterface* rasterizer = context.GetCurrentRasterizer();
    // Status 1 counts as lost contents: it forces both a new render and a rebuild of the layers.
    const bool bLost = rasterizer && bitmap && rasterizer->GetCustomTextureStatus(bitmap) == 1;
    bool bRender = m_needsRender != 0 || bLost;
    // A pending render makes this false, so the shortcut for still casters cannot skip it.
    const bool bHasLayers = !bRender && !m_layers.empty();
    // An animation that is still playing changes the silhouette without moving the centre, so it
    // rules out the shortcut as well.
    const bool bStatic = !(m_light->m_lightFlags & LIGHT_FLAG_MOVING) && movement < STILL_MOVEMENT &&
                         m_casterMesh->m_animState.IsPrimarySequenceFinished();

    bool bRebuild = false;
    if (!(bStatic && bHasLayers))
    {
        const C3DVector lightPosition = m_light->GetWorldXForm().m_position;
        const C3DVector offset = lightPosition - centre;
        // With the light on the centre there is no direction to project along, and an empty sphere
        // would lead to a division by zero below. The slot then keeps its texture, layers and
        // colour. The negated test on the radius also catches a value that is not a number.
        if ((std::fabs(offset.x) <= LIGHT_AT_CENTRE && std::fabs(offset.y) <= LIGHT_AT_CENTRE &&
             std::fabs(offset.z) <= LIGHT_AT_CENTRE) ||
            !(radius > 0.0f))
            return;
        CCamera camera;
        SetupShadowCamera(camera, *m_light, centre, radius, m_casterMesh->m_shadowReach);
        const float diameter = 2.0f * radius;
        const CXForm& oldView = m_lightCamera.GetXForm();
        const CXForm& newView = camera.GetXForm();
        bRebuild = bRender || movement / diameter > REBUILD_FRACTION ||
                   L1(newView.m_position - oldView.m_position) / diameter > REBUILD_FRACTION;

        const CXForm& casterXForm = m_casterMesh->GetWorldXForm();
        // Each position is taken in the view of its own camera, so a caster and camera that moved
        // together show no difference here. What remains is a shift of the caster within the
        // picture.
        const C3DVector oldRelative = oldView.InverseTransformPoint(m_casterPosition);
        const C3DVector newRelative = newView.InverseTransformPoint(centre);
        CXForm oldCaster(m_casterPosition);
        oldCaster.m_orientation = m_casterRotation;
        CXForm newCaster(centre);
        newCaster.m_orientation = casterXForm.m_orientation;
        // Rotations are compared the same way, relative to the light camera: a light that swings
        // around a still caster changes the silhouette just as a turning caster does.
        const COrientation oldRotation = oldView.GetRelative(oldCaster).m_orientation;
        const COrientation newRotation = newView.GetRelative(newCaster).m_orientation;
        bool bTurned = false;
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                bTurned = bTurned || std::fabs(newRotation.m_rows[row][column] - oldRotation.m_rows[row][column]) >
                                         ROTATION_CHANGE;
        const CShadedMesh* mesh = m_casterMesh->GetMesh();
        const bool bKeeps = m_casterMesh->m_shadowMaterial || (mesh && (mesh->m_meshFlags & MESH_FLAG_KEEPS_SHADOW));
        // A caster with its own shadow material counts as keeping its shadow, as no texture is
        // drawn for it.
        bRender = bRender || (oldRelative - newRelative).ApproxLength() * camera.GetTanHalfFieldOfView() >
                                 RENDER_FRACTION ||
                  bTurned || !bKeeps;

        if (bRebuild)
        {
            m_lightCamera = camera;
            // A relative transform other than identity means that the texture was drawn after the
            // layers were last projected. Layers projected from the new camera need a picture
            // taken from that same camera, so a render is forced.
            if (!m_relativeXForm.IsIdentity(0.0f))
            {
                m_relativeXForm.SetIdentity();
                bRender = true;
            }
        }
        else if (bRender)
        {
            // Notes how far the light view has drifted from the one the layers use. The next
            // rebuild reads it to decide whether the texture must be drawn again.
            m_relativeXForm = oldView.GetRelative(newView);
        }
        if (bRender)
        {
            // Stored even when the caster brings its own material and nothing is drawn, since
            // later comparisons start from these values.
            m_casterRotation = casterXForm.m_orientation;
            m_casterPosition = centre;
            // Drawn with the slot camera: the layers keep projecting through it until they are
            // rebuilt, and the silhouette must stay where they put it.
            if (!m_casterMesh->m_shadowMaterial)
                RenderTexture(context);
            m_needsRender = 0;
            m_lastUpdate |= UPDATE_RENDER;
        }
    }
    if (bRebuild)
    {
        // Stored before BuildLayers, which colours the new layers from it; this is why a rebuild
        // needs no separate recolouring.
        m_color = color;
        BuildLayers();
        m_lastUpdate |= UPDATE_REBUILD;
    }
    else if (bColorChanged)
    {
        m_color = color;
        SetLayerColor();
        m_lastUpdate |= UPDATE_RECOLOUR;
    }
}

// Draws into the slot's texture in the middle of a frame, so it saves the context's camera and fog
// and notes whether a scene was open, then puts them back. The caller may be inside or outside a
// scene.
void CGroundShadowSlot::RenderTexture(CSceneDrawContext& context)
{
    if (!m_casterMesh || !m_material)
        return;
    // Cleared ahead of the early returns, so the request does not outlive a call that could not
    // draw.
    m_casterMesh->m_shadowRefreshRequest = 0;
    CRasterizerInterface* rasterizer = context.GetCurrentRasterizer();
    CTextureBitmap* bitmap = m_material->GetPrimaryBitmap();
    if (!rasterizer || !bitmap)
        return;
    if (!bitmap->GetHardwareTexture())
    {
        DebugPrintf("Loading Device Texture for Shadow...\n");
        rasterizer->LoadMaterialTextures(m_material);
    }
    const bool bWasInScene = context.IsInScene();
    // The open scene belongs to the current target, so it is ended before the switch and begun
    // again once the target is back.
    if (bWasInScene)
        context.EndScene();
    if (!rasterizer->SwitchRenderTarget(m_material, 0, -1, true))
    {
        // The texture stays as it was.
        if (bWasInScene)
            context.BeginScene(nullptr, nullptr, true);
        return;
    }
    // Kept as a copy, because SetCamera below replaces the camera held by the context.
    const CCamera keptCamera = context.GetCamera();
    CEnvironmentContext* environment = context.GetEnvironmentContext();
    const bool bHasFog = environment && environment->m_fogState;
    CFogParams keptFog;
    if (bHasFog)
        keptFog = environment->m_fogState->GetParams();
    // Fog that turns everything white, so the caster leaves its silhouette.
    CFogParams white;
    white.m_fogDistance = 0.001f;
    white.m_farClipPlane = 100000.0f;
    white.m_fogColor = 0xFFFFFFFFu;
    white.m_layerInsideColor = 0xFFFFFFFFu;
    white.m_offsetCoefficient = 0.0f;
    context.SetFogParams(white);
    // The viewport runs to the last texel: a texture with an edge of 256 covers 0 to 255.
    const float last = float(m_edge - 1);
    const CBox viewport{C3DVector(0.0f, 0.0f, 0.0f), C3DVector(last, last, 1.0f)};
    context.SetCamera(m_lightCamera, &viewport);
    if (context.BeginScene(nullptr, nullptr, true))
    {
        // Black adds no darkening under the slot's blend, so ground outside the silhouette stays
        // as it is.
        context.Clear(true, true, 0xFF000000u);
        m_casterMesh->SetExcludeFlaggedMaterials(true, true);
        context.DrawMeshInstance(m_casterMesh);
        // Deferred parts must be drawn while the texture is still the target and the flagged
        // materials are still excluded.
        context.FlushDeferred();
        m_casterMesh->SetExcludeFlaggedMaterials(false, true);
    }
    context.EndScene();
    if (bHasFog)
        context.SetFogParams(keptFog);
    rasterizer->SwitchRenderTarget(nullptr, -1, -1, true);
    context.SetCamera(keptCamera, nullptr);
    if (bWasInScene)
        context.BeginScene(nullptr, nullptr, true);
}

void CGroundShadowSlot::BuildLayers()
{
    if (!m_caster || !m_casterMesh)
        return;
    m_lightCamera.UpdateProjectorMatrix();
    // Scratch volume shared by all slots and refilled on each call, so two threads must not build
    // layers at the same time.
    static CPolyhedron volume;
    if (volume.SetFromCamera(m_lightCamera, true))
    {
        // Only the receivers beyond the caster: cut by the caster box faces the light meets first.
        const C3DVector& forward = m_lightCamera.GetXForm().m_orientation.m_rows[0];
        const CBox& box = m_caster->m_box;
        const C3DVector centre = (box.m_min + box.m_max) * 0.5f;
        for (int axis = 0; axis < 3 && !volume.m_faces.empty(); ++axis)
        {
            // The light runs parallel to both faces of this axis and meets neither first. A light
            // pointing straight down skips x and y, and for a box from z 0 to 2 it cuts only with
            // the plane at z = 2, facing up.
            if (forward[axis] == 0.0f)
                continue;
            C3DVector normal(0, 0, 0);
            C3DVector point = centre;
            if (forward[axis] < 0.0f)
            {
                normal[axis] = 1.0f;
                point[axis] = box.m_max[axis];
            }
            else
            {
                normal[axis] = -1.0f;
                point[axis] = box.m_min[axis];
            }
            volume.ClipByPointNormal(point, normal, CLIP_TOLERANCE);
        }
    }
    else
    {
        // No usable view volume: the projection is handed an empty one, not what an earlier slot
        // left in it.
        volume.Clear();
    }
    CMaterial* material = m_casterMesh->m_shadowMaterial ? m_casterMesh->m_shadowMaterial : m_material;
    CMeshLayer::BuildProjectedLayers(m_lightCamera, SHADOW_RECEIVER_TAG, material, m_color.m_value,
                                     m_color.m_value, &m_layers, false, false, &volume);
    // The projection was given one flat colour; this replaces it with the fade at each vertex.
    SetLayerColor();
}

// A vertex with m_w of 0 keeps the full slot colour, one with 0.25 keeps three quarters of it, and
// one with 1 goes black, which darkens nothing. It works on the existing vertices, so a change of
// colour needs no new projection.
void CGroundShadowSlot::SetLayerColor()
{
    for (CMeshLayer* layer : m_layers)
        for (CMeshLayerVertex& vertex : layer->m_vertices)
        {
            CColor color = m_color;
            color.ScaleRGB(1.0f - vertex.m_w);
            vertex.m_color = color.m_value;
        }
}

// Meant for a change of pair only: calling it for a pair the slot already holds would restart the
// fade and drop its layers. The intensity is not set here; SelectPairs writes it.
void CGroundShadowSlot::Assign(CBoundedObject* caster, CMeshInstance* casterMesh, CLight* light, float worldTime)
{
    m_caster = caster;
    m_casterMesh = casterMesh;
    m_light = light;
    CXForm view = m_lightCamera.GetXForm();
    // With the stored positions at zero, a caster well away from the world origin reads as a large
    // move in the next Update, which rebuilds the layers for the new pair.
    view.m_position = C3DVector();
    m_lightCamera.SetXForm(view);
    m_casterPosition = C3DVector();
    m_color = CColor(0xFF000000u);
    // Emptied but not deleted, so the former pair's shadow goes while the layer objects stay in
    // the slot.
    for (CMeshLayer* layer : m_layers)
        layer->Clear();
    m_startTime = worldTime;
}

// Relies on m_intensity from SelectPairs and on the region box from CollectCasters, both set
// earlier in the same frame. A free slot gets black, which means no shadow.
CColor CGroundShadowSlot::ComputeColor(CSceneDrawContext& context, float worldTime) const
{
    if (!m_casterMesh || !m_light || !m_caster || !m_manager)
        return CColor(0xFF000000u);
    const C3DVector rgb = GetShadowColor(*m_casterMesh, *m_light, m_intensity, context) *
                          FadeAndOverlap(worldTime, m_startTime, m_manager->m_fadeInRate, m_caster->m_box,
                                         m_manager->m_regionBox);
    CColor color;
    color.SetFromVector(rgb);
    return color;
}

// The overlap is the smallest side shared with the region over the smallest side of the caster's
// box, eased by 1 - (1 - m)^2. If 1 of 2 units lies inside, m is 0.5 and the factor 0.75; halfway
// through the fade-in the result is 0.375. A box outside the region, or with no thickness, gives
// 0.
float CGroundShadowSlot::FadeAndOverlap(float worldTime, float startTime, float fadeInRate, const CBox& casterBox,
                                        const CBox& region)
{
    const float fade = std::clamp((worldTime - startTime) * fadeInRate, 0.0f, 1.0f);
    const C3DVector size = casterBox.m_max - casterBox.m_min;
    const float smallest = std::min({size.x, size.y, size.z});
    float m = 0.0f;
    CBox overlap;
    if (smallest > 0.0f && casterBox.Intersect(region, overlap))
    {
        const C3DVector o = overlap.m_max - overlap.m_min;
        m = std::min({o.x, o.y, o.z}) / smallest;
    }
    return fade * (1.0f - (1.0f - m) * (1.0f - m));
}

CGroundShadowManager::CGroundShadowManager() = default;

CGroundShadowManager::~CGroundShadowManager()
{
    ReleaseSlots();
}

void CGroundShadowManager::ReleaseSlots()
{
    for (CGroundShadowSlot* slot : m_slots)
        delete slot;
    m_slots.clear();
}

// May be called again, but this drops every slot, so all pairs start over. Counts of 2 at index 8
// and 4 at index 7 make two slots of edge 256 followed by four of edge 128. The context and the
// scene are borrowed, not owned. A check distance of 0 turns PrepareShadows off.
void CGroundShadowManager::Configure(CSceneDrawContext* context, CSpacialHeirarchy* scene,
                                     const std::vector<int32_t>& counts, float checkDistance)
{
    ReleaseSlots();
    m_context = context;
    m_scene = scene;
    m_checkDistance = checkDistance;
    m_maxLightsPerCaster = 1;
    m_minShadowStrength = 0.2f;
    // Largest textures first.
    for (int exponent = 9; exponent >= 0; --exponent)
        for (int32_t i = 0; i < GetShadowSlotCount(counts, exponent); ++i)
            m_slots.push_back(new CGroundShadowSlot(this, 1 << exponent,
                                                    context ? context->GetCurrentRasterizer() : nullptr));
}

// Besides filling the list, this sets the region box by which shadows fade at the edge of the
// searched area. The order of the list only settles ties between equally strong pairs later on.
void CGroundShadowManager::CollectCasters(std::vector<CBoundedObject*>& out)
{
    out.clear();
    if (!m_scene || !m_context)
        return;
    const CCamera& camera = m_context->GetCamera();
    // The camera gives its corners in its own frame.
    const CXForm& view = camera.GetXForm();
    const C3DVector eye = view.m_position;
    float viewDistance;
    std::vector<CBoundedObject*> found;
    CPolyhedron* frustum = camera.IsOrthographic() ? m_context->BuildCameraFrustum() : nullptr;
    if (frustum)
    {
        // The view volume itself: a tilted view's bounding box reaches far beside it, and casters
        // there would take slots from the ones in sight.
        viewDistance = camera.GetFar();
        m_regionBox = frustum->m_bounds;
        CSpatialQueryExpr query;
        query.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, frustum, 0);
        m_scene->CollectByQuery(query, &found, SHADOW_CASTER_KINDS);
    }
    else
    {
        // Starts at the eye, because the perspective branch adds only the far corners and would
        // otherwise miss what stands close to the camera.
        CBox box(eye, eye);
        if (camera.IsOrthographic())
        {
            // No frustum builder: the box around the view volume.
            viewDistance = camera.GetFar();
            for (int corner = 0; corner < 4; ++corner)
            {
                box.AddPoint(view.TransformPoint(camera.GetNearCorner(corner)));
                box.AddPoint(view.TransformPoint(camera.GetFarCorner(corner)));
            }
        }
        else
        {
            const float fov = camera.GetFieldOfView();
            // A narrower view reaches further, so zooming in keeps the shadows of distant casters:
            // with a check distance of 60, a field of view of 1.5 reaches 40 and one of 0.5
            // reaches 120.
            viewDistance = fov > 0.0f ? m_checkDistance / fov : m_checkDistance;
            for (int corner = 0; corner < 4; ++corner)
                box.AddPoint(view.TransformPoint(camera.GetCornerAtDistance(corner, viewDistance)));
            // The margin takes in casters just outside the view whose shadows may fall into it.
            box.Expand(C3DVector{8.0f, 8.0f, 8.0f});
        }
        m_regionBox = box;
        m_scene->CollectInBox(box, &found, SHADOW_CASTER_KINDS, 0);
    }
    for (CBoundedObject* object : found)
    {
        CMeshInstance* mesh = MeshOf(object);
        if (!mesh || !mesh->m_castsShadow || mesh->m_hidden || !(mesh->m_colorMultiplier[3] > 0.0f))
            continue;
        const float radius = mesh->GetSource() ? mesh->GetSource()->m_boundingRadius : 0.0f;
        // Measured to the near side of the caster, so a large one stays in longer: at distance 110
        // with radius 15 it counts as 95 and passes a limit of 100.
        if ((mesh->GetWorldXForm().m_position - eye).ApproxLength() - radius > viewDistance)
            continue;
        out.push_back(object);
    }
    // A stable sort, so casters with equal ratios keep the order in which the query found them.
    std::stable_sort(out.begin(), out.end(), [&](CBoundedObject* a, CBoundedObject* b)
                     { return CompareShadowCasters(a->m_box, b->m_box, eye); });
}

// An early return leaves the slots as they were, with their pairs and layers.
void CGroundShadowManager::PrepareShadows(float worldTime)
{
    if (!m_scene || !m_context || m_slots.empty() || m_checkDistance == 0.0f)
        return;
    CEnvironmentContext* environment = m_context->GetEnvironmentContext();
    if (!environment || !environment->m_lightList)
        return;
    std::vector<CBoundedObject*> casters;
    CollectCasters(casters);
    m_ownObject = nullptr;
    const CGameWorld* world = GetGameWorld();
    const CSessionManager* session = world ? world->GetSession() : nullptr;
    if (const CPlayer* player = session ? session->GetFirstLocalPlayer() : nullptr)
        m_ownObject = dynamic_cast<CBoundedObject*>(player->GetCurrentAvatar());
    std::vector<CShadowCandidate> candidates;
    std::vector<CLight*> lights;
    for (CBoundedObject* object : casters)
    {
        CMeshInstance* mesh = MeshOf(object);
        // The mesh pointer needs no test, since CollectCasters has dropped objects without one. A
        // mesh with no light receiver has no lights to pair with.
        if (!mesh->m_lightReceiver)
            continue;
        CShadowCandidate candidate;
        candidate.m_caster = object;
        candidate.m_mesh = mesh;
        candidate.m_bOwnObject = object == m_ownObject;
        lights.clear();
        mesh->m_lightReceiver->EnumerateLights(LIGHT_LINK_MASK_ALL, &lights);
        for (CLight* light : lights)
        {
            CShadowCandidate::Light entry{light, light->m_lightFlags, light->m_intensity, 0.0f};
            if (entry.m_flags & LIGHT_FLAG_FULL_INTENSITY)
                entry.m_intensity = 1.0f;
            // Other lights keep a strength of 0 and are passed over in SelectPairs, which saves
            // computing their shadow colour.
            if ((entry.m_flags & LIGHT_FLAG_CASTS_SHADOWS) && entry.m_intensity != 0.0f)
                entry.m_strength = GetShadowStrength(*mesh, *light, entry.m_intensity, *m_context);
            candidate.m_lights.push_back(entry);
        }
        candidates.push_back(std::move(candidate));
    }
    // Slots past the returned count have been freed, so only the first ones are updated.
    const int32_t used = SelectPairs(candidates, worldTime);
    for (int32_t i = 0; i < used; ++i)
        m_slots[size_t(i)]->Update(*m_context, worldTime);
}

// Goes through all the slots, as one caster holds several when more than one light per caster is
// allowed. The request is cleared even if no slot holds the caster.
void CGroundShadowManager::RefreshCaster(CMeshInstance* caster)
{
    if (!caster)
        return;
    for (CGroundShadowSlot* slot : m_slots)
        if (slot->m_casterMesh == caster && m_context && !caster->m_shadowMaterial)
            slot->RenderTexture(*m_context);
    caster->m_shadowRefreshRequest = 0;
}

void CGroundShadowManager::DrawDebugFrusta()
{
    if (!m_context)
        return;
    for (CGroundShadowSlot* slot : m_slots)
        if (slot->m_casterMesh)
            DebugDrawCameraVolume(*m_context, slot->m_lightCamera, 0xFFFF0000u);
}

// Half a box diagonal of 2 at distance 10 gives 0.2 and comes before 5 at distance 50, which gives
// 0.1. A box centred exactly on the camera gets 0 and sorts last, which avoids the division by
// zero.
bool CGroundShadowManager::CompareShadowCasters(const CBox& a, const CBox& b, const C3DVector& camera)
{
    auto ratio = [&](const CBox& box)
    {
        const C3DVector half = (box.m_max - box.m_min) * 0.5f;
        const C3DVector centre = (box.m_max + box.m_min) * 0.5f;
        const float distance = (centre - camera).ApproxLength();
        return distance > 0.0f ? half.ApproxLength() / distance : 0.0f;
    };
    return ratio(a) > ratio(b);
}

// Ranks the pairs, moves slots that already hold a wanted pair to its rank, assigns the new pairs,
// hands the widest textures to the front and frees the rest. It reorders m_slots, so an index kept
// from an earlier call may refer to another slot.
int32_t CGroundShadowManager::SelectPairs(const std::vector<CShadowCandidate>& casters, float worldTime)
{
    // New pairs are noted by index and assigned after the loop, because the slot at that index may
    // still hold a pair that comes later. If A is new at rank 0 while slot 0 holds B, then B at
    // rank 1 finds its slot, swaps it to index 1 and keeps its fade, and A takes whichever slot
    // ended up at index 0.
    struct Assignment
    {
        size_t k;
        const CShadowCandidate* caster;
        CLight* light;
    };
    std::vector<Assignment> assignments;
    // Every caster's strongest lights (at most the maximum per caster; a weaker light never displaces
    // a stronger), then all of them strongest first: the own object's weight puts its shadow ahead of
    // any caster less than that many times stronger, and equal strengths keep the casters' order.
    struct Pair
    {
        float strength;
        const CShadowCandidate* caster;
        const CShadowCandidate::Light* light;
    };
    std::vector<Pair> pairs;
    for (const CShadowCandidate& caster : casters)
    {
        std::vector<std::pair<float, const CShadowCandidate::Light*>> kept;
        for (const CShadowCandidate::Light& light : caster.m_lights)
        {
            const float intensity = (light.m_flags & LIGHT_FLAG_FULL_INTENSITY) ? 1.0f : light.m_intensity;
            if (!(light.m_flags & LIGHT_FLAG_CASTS_SHADOWS) || intensity == 0.0f)
                continue;
            float h = light.m_strength;
            // The limit applies before the own object's weight: with a minimum of 0.2, a strength
            // of 0.15 is dropped even for the own object, while 0.25 passes and then counts as 25.
            if (h < m_minShadowStrength)
                continue;
            if (caster.m_bOwnObject)
                h *= OWN_OBJECT_WEIGHT;
            // The kept list runs from strongest to weakest, and a light goes in before the first
            // weaker one. With one light allowed and strengths 0.3, 0.5, 0.5, the second replaces
            // the first and the third is passed over, so the earlier of two equals stays.
            auto at = std::find_if(kept.begin(), kept.end(), [h](const auto& e) { return e.first < h; });
            if (at == kept.end() && int32_t(kept.size()) >= m_maxLightsPerCaster)
                continue;
            kept.insert(at, {h, &light});
            if (int32_t(kept.size()) > m_maxLightsPerCaster)
                kept.pop_back();
        }
        for (const auto& [h, light] : kept)
            pairs.push_back({h, &caster, light});
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.strength > b.strength; });

    const size_t slotCount = m_slots.size();
    size_t k = 0;
    for (const Pair& pair : pairs)
    {
        // Pairs are sorted, so those left without a slot are the weakest.
        if (k >= slotCount)
            break;
        const CShadowCandidate& caster = *pair.caster;
        const CShadowCandidate::Light& light = *pair.light;
        size_t held = slotCount;
        for (size_t i = 0; i < slotCount; ++i)
            if (m_slots[i]->m_caster == caster.m_caster && m_slots[i]->m_light == light.m_light)
            {
                held = i;
                break;
            }
        if (held < slotCount)
            std::swap(m_slots[held], m_slots[k]);
        else
            assignments.push_back({k, &caster, light.m_light});
        // Written after the swap, so it reaches the slot that will serve this pair, and rewritten
        // for held pairs so that a changing light is followed.
        m_slots[k]->m_intensity = (light.m_flags & LIGHT_FLAG_FULL_INTENSITY) ? 1.0f : light.m_intensity;
        ++k;
    }
    for (const Assignment& a : assignments)
        m_slots[a.k]->Assign(a.caster->m_caster, a.caster->m_mesh, a.light, worldTime);

    // Widest textures to the earliest slots: scan from the last, keep the first widest met.
    for (size_t b = 0; b < slotCount; ++b)
    {
        size_t best = slotCount;
        int32_t widest = m_slots[b]->m_edge;
        // Edges 64, 256, 256 become 256, 256, 64: scanning from the back meets the last slot
        // first, and the middle one is not wider, so it keeps its texture.
        for (size_t i = slotCount - 1; i > b; --i)
            if (m_slots[i]->m_edge > widest)
            {
                widest = m_slots[i]->m_edge;
                best = i;
            }
        if (best < slotCount)
        {
            CGroundShadowSlot* first = m_slots[b];
            CGroundShadowSlot* second = m_slots[best];
            // Only the textures change places, so each pair keeps its slot with its fade, light
            // camera and layers.
            std::swap(first->m_edge, second->m_edge);
            std::swap(first->m_material, second->m_material);
            for (CGroundShadowSlot* slot : {first, second})
            {
                // The texture received shows the other pair's caster, so it must be drawn again.
                slot->m_needsRender = 1;
                // The materials have already been swapped, so the one this slot had before is now
                // found in the other slot. Layers that use a caster's own shadow material do not
                // match and are left alone.
                CMaterial* previous = slot == first ? second->m_material : first->m_material;
                for (CMeshLayer* layer : slot->m_layers)
                    if (layer->m_material == previous)
                        layer->m_material = slot->m_material;
            }
        }
    }
    // Clears the pairs that lost their place, so their shadows do not linger and the slots can be
    // taken again.
    for (size_t i = k; i < slotCount; ++i)
        m_slots[i]->Assign(nullptr, nullptr, nullptr, worldTime);
    return int32_t(k);
}
