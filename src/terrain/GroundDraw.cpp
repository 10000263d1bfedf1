/*
 * Hangs ground-draw interfaces on the quadtree nodes under their footprint, takes them off again,
 * and draws a foliage decoration's contact mesh and flattened shadow. Registration widens the
 * given box by the shadows of nearby lights, lists the interface on the nodes the footprint
 * covers, marks their sections dirty and then refreshes the interface. The root and footprint
 * stored on the interface steer the later removal. The decoration's update finds its ground patch
 * through the same root, so the root has to be set before the update runs.
 */
#include "terrain/GroundDraw.h"

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/ShadowColor.h"
#include "core/Color.h"
#include "core/Geometry.h"
#include "core/XForm.h"
#include "mesh/ImposterSet.h"
#include "mesh/MeshInstance.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "terrain/Decorations.h"
#include "terrain/Foliage.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace
{

constexpr uint16_t kLightGrowsByHeight = 0x2000;
constexpr uint32_t kFootprintLightMask = 5;

// Compares x and y only and counts touching edges as overlap, so a box that ends exactly on a
// node's border still reaches that node.
bool Overlaps(const CBox& a, const CBox& b)
{
    return a.m_min.x <= b.m_max.x && a.m_max.x >= b.m_min.x && a.m_min.y <= b.m_max.y &&
           a.m_max.y >= b.m_min.y;
}

bool ChildOverlaps(CPatchChild* child, const CBox& footprint)
{
    CBox box;
    return child && GetPatchChildBox(child, box) && Overlaps(box, footprint);
}

// The node and every node below it reach the footprint; a square below ends the test.
bool IsCovered(CPatchNode* node, const CBox& footprint)
{
    if (!ChildOverlaps(node, footprint))
        return false;
    // One child node that misses the footprint makes this node uncovered, and the registration
    // then tries its children one by one.
    for (CPatchChild* child : node->m_children)
    {
        if (!child)
            continue;
        if (child->IsLeaf())
            return true;
        if (!IsCovered(static_cast<CPatchNode*>(child), footprint))
            return false;
    }
    return true;
}

void AddPoint(CBox& box, const C3DVector& p)
{
    box.m_min.x = std::min(box.m_min.x, p.x);
    box.m_min.y = std::min(box.m_min.y, p.y);
    box.m_min.z = std::min(box.m_min.z, p.z);
    box.m_max.x = std::max(box.m_max.x, p.x);
    box.m_max.y = std::max(box.m_max.y, p.y);
    box.m_max.z = std::max(box.m_max.z, p.z);
}

CEnvironmentContext* GetLevel()
{
    auto getLevel = GetAnimSeams().level.GetCurrentLevel;
    return getLevel ? getLevel() : nullptr;
}

} // namespace

// The direction is not normalised for a point or spot light: its length is the distance to the
// point. It is left untouched when the result is false.
bool GetLightDirectionAt(CLight& light, const C3DVector& point, C3DVector& direction)
{
    const CXForm& world = light.GetWorldXForm();
    if (light.m_kind == LIGHT_DIRECTIONAL)
        direction = world.m_orientation.m_rows[0];
    else if (light.m_kind == LIGHT_POINT || light.m_kind == LIGHT_SPOT)
        direction = point - world.m_position;
    else
        return false;
    return true;
}

// --- Node lists ---

void CRenderablePatchNode::AddGroundDrawInterface(CGroundDrawInterface* gdi, bool bKeepSorted)
{
    m_interfaces.push_back(gdi);
    if (!bKeepSorted)
    {
        // An unsorted append may break the order, so the flag drops and the next sorted add has to
        // sort the whole list.
        m_sorted = 0;
        return;
    }
    if (m_sorted)
    {
        const int key = gdi->GetSortKey();
        size_t at = m_interfaces.size() - 1;
        // The new entry already sits at the end, so larger keys shift up until its place is free.
        // Equal keys stay in front of it: adding 3 to keys 1, 3, 3, 5 moves only the 5 and puts
        // the newcomer after the second 3.
        while (at > 0 && m_interfaces[at - 1]->GetSortKey() > key)
        {
            m_interfaces[at] = m_interfaces[at - 1];
            --at;
        }
        m_interfaces[at] = gdi;
        return;
    }
    m_sorted = 1;
    std::stable_sort(m_interfaces.begin(), m_interfaces.end(),
                     [](CGroundDrawInterface* a, CGroundDrawInterface* b)
                     { return a->GetSortKey() < b->GetSortKey(); });
}

bool CRenderablePatchNode::RemoveGroundDrawInterface(CGroundDrawInterface* gdi)
{
    // Takes out each occurrence and keeps the others in order, so m_sorted still describes the
    // list. The result tells the tree walk whether it can stop at this node.
    const auto end = std::remove(m_interfaces.begin(), m_interfaces.end(), gdi);
    const bool found = end != m_interfaces.end();
    m_interfaces.erase(end, m_interfaces.end());
    return found;
}

// --- Registration ---

void CRenderablePatchGrid::AddGroundDrawInterface(CGroundDrawInterface* gdi, const CBox& box,
                                                  bool bExtendByLights, bool bKeepSorted)
{
    if (!gdi || !CPatchGroup::GetRoot())
        return;
    CBox footprint = box;
    CEnvironmentContext* level = GetLevel();
    if (bExtendByLights && level && level->m_lightList)
    {
        std::vector<CLight*> lights;
        level->m_lightList->CollectLightsInBox(box, kFootprintLightMask, &lights);
        const float height = box.m_max.z - box.m_min.z;
        const C3DVector base((box.m_min.x + box.m_max.x) * 0.5f, (box.m_min.y + box.m_max.y) * 0.5f,
                             box.m_min.z);
        for (CLight* light : lights)
        {
            if (!light)
                continue;
            if (light->m_ownFlags & kLightGrowsByHeight)
            {
                if (height > 0.0f)
                {
                    // Each light of this sort adds twice the box height on all four sides, so a
                    // box 3 high grows by 6 per light. A flat box does not grow.
                    footprint.m_min.x -= 2.0f * height;
                    footprint.m_min.y -= 2.0f * height;
                    footprint.m_max.x += 2.0f * height;
                    footprint.m_max.y += 2.0f * height;
                }
                continue;
            }
            C3DVector d;
            if (!GetLightDirectionAt(*light, base, d))
                continue;
            d = EnforceMinimumSlope(d, 0.5f);
            // A light that does not point clearly downwards casts no shadow onto the base plane,
            // and the projection below would run off towards infinity.
            if (-d.z <= 0.01f)
                continue;
            const C3DVector up(0.0f, 0.0f, 1.0f);
            const float z = box.m_max.z;
            const C3DVector corners[4] = {
                C3DVector(box.m_min.x, box.m_min.y, z), C3DVector(box.m_max.x, box.m_min.y, z),
                C3DVector(box.m_min.x, box.m_max.y, z), C3DVector(box.m_max.x, box.m_max.y, z)};
            // Follows the light from the four top corners down to the plane of the box's base and
            // takes in where they land. With d = (1, 0, -1) and a box 2 high, a top corner at x =
            // 5 lands at x = 7.
            for (const C3DVector& corner : corners)
            {
                C3DVector hit;
                if (IntersectLinePlane(base, up, corner, d, hit))
                    AddPoint(footprint, hit);
            }
        }
    }

    // Set before Update() at the end, because a decoration without a registered root returns from
    // it at once.
    gdi->m_registeredRoot = CPatchGroup::GetRoot();
    footprint.m_min.z = -FLT_MAX;
    footprint.m_max.z = FLT_MAX;
    // The widened footprint is kept because the removal walks the tree with it; the caller's
    // original box could miss nodes that were reached only by a shadow.
    gdi->m_footprint = footprint;
    if (auto* decoration = dynamic_cast<CDecorationGDI*>(gdi))
        decoration->m_terrain = this;

    std::vector<CPatchNode*> work{CPatchGroup::GetRoot()};
    while (!work.empty())
    {
        CPatchNode* taken = work.back();
        work.pop_back();
        for (CPatchChild* child : taken->m_children)
        {
            if (!child || child->IsLeaf() || !ChildOverlaps(child, footprint))
                continue;
            auto* node = static_cast<CPatchNode*>(child);
            // Listing the interface on a covered node ends the descent there, so nodes below it do
            // not list it again. A partly covered node is queued and its children are tested
            // instead. The root itself is only a starting point and gets no entry.
            if (!IsCovered(node, footprint))
            {
                work.push_back(node);
                continue;
            }
            if (auto* renderable = dynamic_cast<CRenderablePatchNode*>(node))
                renderable->AddGroundDrawInterface(gdi, bKeepSorted);
            for (uint32_t i = 0; i < node->m_leafCount; ++i)
            {
                const uint16_t section =
                    node->m_leaves[i] ? node->m_leaves[i]->GetSectionIndex() : PATCH_NO_SECTION;
                if (section != PATCH_NO_SECTION && section < m_sections.size())
                    MarkSectionDirty(section);
            }
        }
    }
    if (!gdi->m_dirty)
        gdi->MarkDirty();
    gdi->Update();
}

void CPatchGroup::RemoveGroundDrawInterface(CGroundDrawInterface* gdi)
{
    if (!gdi || !gdi->m_registeredRoot)
        return;
    // A quadtree rebuilt since the registration took the old lists with it.
    if (gdi->m_registeredRoot == GetRoot())
    {
        std::vector<CPatchChild*> work{GetRoot()};
        while (!work.empty())
        {
            CPatchChild* entry = work.back();
            work.pop_back();
            if (entry->IsLeaf())
                continue;
            auto* node = static_cast<CPatchNode*>(entry);
            auto* renderable = dynamic_cast<CRenderablePatchNode*>(node);
            // The registration never went below a node that lists the interface, so its children
            // need no visit.
            if (renderable && renderable->RemoveGroundDrawInterface(gdi))
                continue;
            for (CPatchChild* child : node->m_children)
            {
                CBox box;
                if (child && GetPatchChildBox(child, box) && Overlaps(box, gdi->m_footprint))
                    work.push_back(child);
            }
        }
    }
    // Cleared even when the tree was rebuilt, so a second removal returns at once and Update()
    // stays idle until the next registration.
    gdi->m_registeredRoot = nullptr;
}

// --- The decoration's interface ---

void CDecorationGDI::Update()
{
    if (!m_owner || !m_owner->m_meshInstance || !m_registeredRoot)
        return;
    CMeshInstance* instance = m_owner->m_meshInstance;
    const C3DVector position = instance->GetWorldXForm().m_position;
    CPatchSquare* square = m_registeredRoot->FindPatchAtXY(position, false, 0);
    // Without a square under the instance, the ground point and normal keep their last values.
    if (!square)
        return;
    const C2DVector uv = square->FindUVAt(position.x, position.y, 0);
    square->EvaluatePointAndNormal(uv.x, uv.y, m_groundPoint, m_groundNormal);
    instance->SetGroundNormal(m_groundNormal, true);
}

void CDecorationGDI::DrawOnGround(CSceneDrawContext& context)
{
    if (!m_owner || !m_owner->m_contactMesh)
        return;
    CMeshInstance* contact = m_owner->m_contactMesh;
    // The contact mesh is visible only for this draw. The flush comes before it is hidden again,
    // so that deferred draws go out while it still shows.
    contact->SetVisible(true, true);
    context.DrawMeshInstance(contact);
    context.FlushDeferred();
    contact->SetVisible(false, true);
}

void CDecorationGDI::DrawShadow(CSceneDrawContext& context, CLight* light)
{
    if (m_owner && m_owner->m_plant && m_owner->m_plant->m_castsShadow)
        DrawPlanarShadow(context, light, m_owner->m_meshInstance);
}

int CDecorationGDI::GetSortKey()
{
    // Sorting by batch key puts decorations with equal keys next to each other in a sorted node
    // list. Without a mesh source the key is 0.
    if (m_owner && m_owner->m_meshInstance && m_owner->m_meshInstance->GetSource())
        return int(m_owner->m_meshInstance->GetBatchKey());
    return 0;
}

// --- Flattened shadows ---

void DrawPlanarShadow(CSceneDrawContext& context, CLight* light, CMeshInstance* mesh)
{
    if (!mesh || mesh->m_hidden || !mesh->m_lightReceiver || !light ||
        !(light->m_lightFlags & LIGHT_CASTS_SHADOWS))
        return;
    // The light's intensity field holds whichever receiver enumerated it last; refresh it for this one.
    if (!mesh->m_lightReceiver->RefreshLight(light) || light->m_intensity < 0.1f)
        return;

    // The shadow colour is scaled by the light's intensity, so a weaker light prints a fainter
    // colour.
    C3DVector shadow = GetLightShadowColor(*light) * light->m_intensity;
    CColor fog;
    fog.SetFromVector(shadow);
    if (CRasterizerInterface* rasterizer = context.GetCurrentRasterizer())
        rasterizer->SetFogColor(fog.m_value);

    C3DVector d;
    if (!GetLightDirectionAt(*light, mesh->GetWorldXForm().m_position, d))
        return;
    d = EnforceMinimumSlope(d, 0.5f);
    if (-d.z <= 0.01f)
        return;
    // Sideways shift per unit of height: d = (1, 0, -2) gives sx = 0.5, so a point 4 above the
    // instance's origin moves 2 along x.
    const float sx = d.x / -d.z;
    const float sy = d.y / -d.z;

    const CXForm saved = mesh->m_localTransform;
    CXForm flat = saved;
    // Shears each axis along the light and drops its height. The position stays as it is, so the
    // mesh collapses onto the horizontal plane through its own origin.
    for (C3DVector& row : flat.m_orientation.m_rows)
        row = C3DVector(row.x + sx * row.z, row.y + sy * row.z, 0.0f);

    const float savedOpacity = mesh->m_userOpacity;
    mesh->SetOpacityTree(1.0f, true);
    mesh->SetLocalTransform(flat);
    mesh->SetForcedLOD(INT32_MAX, true);
    mesh->SetExcludeFlaggedMaterials(true, true);
    context.DrawMeshInstance(mesh);
    // Must run before the restores below, or deferred draws could pick up the upright transform
    // and the old opacity.
    context.FlushDeferred();
    mesh->SetExcludeFlaggedMaterials(false, true);
    mesh->SetForcedLOD(-1, true);
    mesh->SetLocalTransform(saved);
    mesh->SetOpacityTree(savedOpacity, true);
}
