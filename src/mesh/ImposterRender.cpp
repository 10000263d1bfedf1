// The imposter set's per-frame update: best-first selection from the camera, section hand-out,
// section texture rendering and re-aiming, and drawing the near members as meshes.
#include "anim/Environment.h"
#include "anim/Fog.h"
#include "core/Camera.h"
#include "core/Geometry.h"
#include "core/Profiler.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/ImposterSet.h"
#include "mesh/MeshInstance.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/SpatialQuery.h"

#include <algorithm>
#include <cmath>

namespace
{
// The eye of an orthographic camera sits this far behind a node, along the camera axis.
constexpr float kOrthographicEyeDistance = 100000.0f;

// Ties a profiler section to a C++ scope. End may be called early to close the section before the
// scope does; clearing the name makes the later destructor call do nothing.
struct ProfileScope
{
    explicit ProfileScope(const char* name) : m_name(name) { GetProfiler().BeginSection(name, IMPOSTER_PROFILE_MASK); }
    ~ProfileScope() { End(); }
    void End()
    {
        if (m_name)
            GetProfiler().EndSection(m_name, IMPOSTER_PROFILE_MASK);
        m_name = nullptr;
    }
    const char* m_name;
};

// A tree index with the priority it had when pushed; the heap never recomputes it.
struct HeapEntry
{
    uint32_t m_node;
    float m_priority;
};

// Max-heap on the priority; a parent moves down only while strictly less than the new value.
bool LowerPriority(const HeapEntry& a, const HeapEntry& b)
{
    return a.m_priority < b.m_priority;
}

void HeapPush(std::vector<HeapEntry>& heap, HeapEntry entry)
{
    heap.push_back(entry);
    std::push_heap(heap.begin(), heap.end(), LowerPriority);
}

// The heap must not be empty.
void HeapPop(std::vector<HeapEntry>& heap)
{
    std::pop_heap(heap.begin(), heap.end(), LowerPriority);
    heap.pop_back();
}

// A null expression accepts every node. The expression reads its subject from the shared query
// context, so the node has to be made current before Evaluate runs.
bool Evaluates(CSpatialQueryExpr* expression, CImposterNode& node)
{
    if (!expression)
        return true;
    GetSpatialQueryContext().SetCurrent(&node);
    return expression->Evaluate();
}

// Depth of one side of the node's local box, measured from the eye along the billboard axis.
// Passing m_max.x gives the far side and m_min.x the near side. AimNode must have run for this
// camera, or the axis and the box are stale.
float ViewDepth(const CImposterNode& node, const C3DVector& eye, float boxSide)
{
    return node.m_billboard.m_orientation.m_rows[0].Dot(node.m_billboard.m_position - eye) + boxSide;
}
} // namespace

// Turns the billboard along the line from the eye through the box centre, or along the camera axis
// when orthographic. The position is set before the turn and the local box is computed last,
// because each step depends on the one before it.
void CImposterSet::AimNode(const CCamera& camera, CImposterNode& node) const
{
    C3DVector centre = node.m_box.GetCenter();
    const CXForm& view = camera.GetXForm();
    C3DVector d = camera.IsOrthographic() ? view.m_orientation.m_rows[0] : centre - view.m_position;
    node.m_billboard.m_position = centre;
    node.m_billboard.TurnToward(centre + d, true);
    node.m_localBox = node.m_box.GetInverseTransformed(node.m_billboard);
}

C3DVector CImposterSet::GetSectionEye(const CCamera& camera, const CImposterNode& node) const
{
    const CXForm& view = camera.GetXForm();
    if (camera.IsOrthographic())
        return node.m_billboard.m_position - view.m_orientation.m_rows[0] * kOrthographicEyeDistance;
    return view.m_position;
}

// Rates a node by its apparent size and aims it on the way, so every rated node has a current
// billboard and local box. In perspective a box with largest side 10 at distance 25 gives 10 / (25
// - 5) = 0.5; the 0.01 floor keeps the divisor positive when the eye is close or inside. Nodes
// holding an object come back negated, which sorts them behind all inner nodes.
float CImposterSet::ComputeNodePriority(const CCamera& camera, CImposterNode& node)
{
    AimNode(camera, node);
    C3DVector size = node.m_box.GetSize();
    float m = std::max(size.x, std::max(size.y, size.z));
    float p = m;
    if (!camera.IsOrthographic())
    {
        float distance = (node.m_box.GetCenter() - camera.GetXForm().m_position).Length();
        p = m / std::max(distance - m * 0.5f, 0.01f);
    }
    return node.m_object ? -p : p;
}

// Refines the tree below start, splitting the node with the highest priority until the budget, the
// threshold or the lack of inner nodes stops it. Accepted nodes go to out, while those too close
// to a perspective camera are appended to m_nearList, which is not cleared here. A threshold of
// zero or less switches that test off. The start node itself is not put to the expression. Returns
// the largest absolute priority in out.
float CImposterSet::SelectNodes(uint32_t start, uint32_t maximumCount, float threshold, CSpatialQueryExpr* expression,
                                const CCamera& camera, std::vector<uint32_t>& out)
{
    out.clear();
    if (start >= m_tree.size())
        return 0.0f;
    const bool perspective = !camera.IsOrthographic();
    const C3DVector eye = camera.GetXForm().m_position;
    std::vector<HeapEntry> heap;
    HeapPush(heap, {start, ComputeNodePriority(camera, m_tree[start])});
    while (!heap.empty())
    {
        const HeapEntry top = heap.front();
        // Objects have negated priorities, so one at the top means that no inner node is left to
        // split.
        if (m_tree[top.m_node].m_object || (threshold > 0.0f && top.m_priority < threshold))
            break;
        HeapEntry kept[2];
        int keptCount = 0;
        for (uint32_t child = 2 * top.m_node + 1; child <= 2 * top.m_node + 2; ++child)
        {
            if (child >= m_tree.size() || !m_tree[child].m_present)
                continue;
            CImposterNode& node = m_tree[child];
            if (!Evaluates(expression, node))
                continue;
            float priority = ComputeNodePriority(camera, node);
            // A child whose far side is not beyond the minimum distance is wholly too near for an
            // imposter and is set aside without being split further.
            if (perspective && !(ViewDepth(node, eye, node.m_localBox.m_max.x) > m_minimumDistance))
                m_nearList.push_back(child);
            else
                kept[keptCount++] = {child, priority};
        }
        // Splitting removes one entry and adds keptCount. With 5 entries, 2 children and a maximum
        // of 5 the result would be 6, so the parent stays whole. The heap is not empty here, so
        // the subtraction cannot wrap.
        if (heap.size() + size_t(keptCount) - 1 > maximumCount)
            break;
        HeapPop(heap);
        for (int i = 0; i < keptCount; ++i)
            HeapPush(heap, kept[i]);
    }
    float largest = 0.0f;
    while (!heap.empty())
    {
        const HeapEntry top = heap.front();
        HeapPop(heap);
        const CImposterNode& node = m_tree[top.m_node];
        // The near side is tested this time, so a node that straddles the minimum distance is also
        // drawn as meshes.
        if (perspective && ViewDepth(node, eye, node.m_localBox.m_min.x) < m_minimumDistance)
            m_nearList.push_back(top.m_node);
        else
        {
            out.push_back(top.m_node);
            largest = std::max(largest, std::fabs(top.m_priority));
        }
    }
    return largest;
}

// Angle between the axis the section was last aimed along and the direction it would need now.
// Orthographic cameras, and sections without a valid node, use the camera axis as that direction.
float CImposterSet::GetViewAngleChange(uint32_t section, const CCamera& camera) const
{
    const CImposterSection& s = m_sections[section];
    C3DVector direction = camera.GetXForm().m_orientation.m_rows[0];
    if (!camera.IsOrthographic() && s.m_node >= 0 && uint32_t(s.m_node) < m_tree.size())
        direction = m_tree[uint32_t(s.m_node)].m_box.GetCenter() - camera.GetXForm().m_position;
    return AngleBetweenVectors(s.m_view.m_orientation.m_rows[0], direction);
}

// Turns the section and its quads to the camera while keeping the texture already rendered. The
// owner's billboard is copied as it stands, so the node must have been aimed during this frame's
// selection.
void CImposterSet::ReaimSection(CSceneDrawContext& /*context*/, uint32_t section, const CCamera& camera)
{
    CImposterSection& s = m_sections[section];
    if (s.m_node < 0 || uint32_t(s.m_node) >= m_tree.size())
        return;
    const CImposterNode& owner = m_tree[uint32_t(s.m_node)];
    s.m_view.m_orientation = owner.m_billboard.m_orientation;
    s.m_view.m_position = GetSectionEye(camera, owner);
    for (uint32_t quad : s.m_quads)
        if (quad < m_tree.size())
            AimNode(camera, m_tree[quad]);
}

// Cuts the links in both directions between a section and the tree, leaving it free for another
// node. Uses m_scratch as its stack, so a caller must not be walking that list.
void CImposterSet::ReleaseSection(uint32_t section)
{
    CImposterSection& s = m_sections[section];
    if (s.m_node >= 0 && uint32_t(s.m_node) < m_tree.size())
    {
        m_tree[uint32_t(s.m_node)].m_section = IMPOSTER_NONE16;
        m_tree[uint32_t(s.m_node)].m_quad = IMPOSTER_NONE16;
    }
    s.m_node = -1;
    for (uint32_t quad : s.m_quads)
    {
        m_scratch.clear();
        m_scratch.push_back(quad);
        while (!m_scratch.empty())
        {
            uint32_t k = m_scratch.back();
            m_scratch.pop_back();
            if (k >= m_tree.size())
                continue;
            // The quad number was written to every node visited below the quad, so the whole
            // subtree is reset and not just its top.
            m_tree[k].m_quad = IMPOSTER_NONE16;
            if (m_tree[k].m_object)
                continue;
            m_scratch.push_back(2 * k + 1);
            m_scratch.push_back(2 * k + 2);
        }
    }
    s.m_quads.clear();
    s.m_quads.shrink_to_fit();
    s.m_cells.clear();
    s.m_cells.shrink_to_fit();
}

// Ascending along the axis, which puts the nearest node first when the axis is the camera's
// forward direction.
void CImposterSet::SortByDepth(std::vector<uint32_t>& nodes, const C3DVector& axis) const
{
    // A strict order: equal depths keep their order.
    std::stable_sort(nodes.begin(), nodes.end(), [&](uint32_t a, uint32_t b) {
        return axis.Dot(m_tree[a].m_billboard.m_position) < axis.Dot(m_tree[b].m_billboard.m_position);
    });
}

// Chooses the section's quads, gives each a cell of the texture and draws the meshes below each
// quad into its cell. Camera and fog are changed on the way and put back from saved copies; the
// render target stays on the section, and Render switches it back after the last one.
void CImposterSet::RenderSectionTexture(CSceneDrawContext& context, uint32_t section, const CCamera& camera)
{
    CImposterSection& s = m_sections[section];
    if (s.m_node < 0 || uint32_t(s.m_node) >= m_tree.size())
        return;
    const uint32_t owner = uint32_t(s.m_node);
    s.m_dirty = false;
    s.m_view.m_orientation = m_tree[owner].m_billboard.m_orientation;
    s.m_view.m_position = GetSectionEye(camera, m_tree[owner]);

    {
        ProfileScope scope("ImposterSubSelect");
        // The same selection now runs inside the owner's subtree with the quad budget, and may add
        // more nodes to m_nearList.
        SelectNodes(owner, m_quadsPerSection, -1.0f, nullptr, camera, s.m_quads);
        SortByDepth(s.m_quads, context.GetCamera().GetXForm().m_orientation.m_rows[0]);
    }
    {
        ProfileScope scope("ImposterUVCoverage");
        uint32_t t = uint32_t(s.m_quads.size());
        uint32_t a = 1;
        // Finds the smallest grid side whose square holds all quads: 4 quads give 2, 5 give 3.
        if (t > 1)
            for (a = 2; a * a < t; ++a)
            {
            }
        CTextureBitmap* bitmap = s.m_material ? s.m_material->GetPrimaryBitmap() : nullptr;
        const float width = bitmap ? float(bitmap->GetWidth()) : 0.0f;
        const int32_t last = int32_t(width) - 1;
        const float inverse = 1.0f / float(a);
        s.m_cells.assign(size_t(a) * a, {0, 0, 0, 0});
        for (uint32_t i = 0; i < t; ++i)
        {
            const float cell = width * inverse;
            // Cells fill column by column, and the width serves both axes, so the texture is taken
            // as square. With width 256 and 4 quads, quad 3 starts at 128, 128 and its end of 256
            // is clamped to texel 255.
            int32_t x0 = int32_t(float(i / a) * width * inverse);
            int32_t y0 = int32_t(float(i % a) * width * inverse);
            int32_t x1 = std::min(int32_t(float(x0) + cell), last);
            int32_t y1 = std::min(int32_t(float(y0) + cell), last);
            s.m_cells[i] = {x0, y0, x1, y1};
        }
    }

    ProfileScope texture("ImposterTexture");
    const CCamera keptCamera = context.GetCamera();
    CEnvironmentContext* environment = context.GetEnvironmentContext();
    CFogParams keptFog;
    const bool hasFog = environment && environment->m_fogState;
    if (hasFog)
        keptFog = environment->m_fogState->GetParams();
    // Replacement fog parameters keep the scene's current fog out of the stored texture.
    CFogParams plain;
    plain.m_farClipPlane = 100000.0f;
    plain.m_fogColor = 0xFFFFFFFFu;
    plain.m_layerInsideColor = 0xFFFFFFFFu;
    plain.m_offsetCoefficient = 0.0f;
    context.SetFogParams(plain);

    CRasterizerInterface* rasterizer = context.GetCurrentRasterizer();
    // The camera has not been touched yet, so only the fog needs restoring on this path.
    if (!rasterizer || !rasterizer->SwitchRenderTarget(s.m_material, 0, -1, true))
    {
        if (hasFog)
            context.SetFogParams(keptFog);
        return;
    }
    if (context.BeginScene(nullptr, nullptr, true))
    {
        // Texels that no mesh covers keep a darkened owner colour with zero alpha.
        CColor clear = m_tree[owner].m_colour;
        clear.ScaleRGB(0.75f);
        clear.SetAlpha(0);
        context.Clear(true, true, clear.m_value);
        for (uint32_t i = 0; i < s.m_quads.size(); ++i)
        {
            const uint32_t quad = s.m_quads[i];
            const CImposterNode& q = m_tree[quad];
            const C3DVector extent = q.m_localBox.GetSize();
            CCamera cellCamera;
            CXForm xform = q.m_billboard;
            // The camera stands on the near side of the local box and looks along the billboard
            // axis, so near is 0 and far is the box depth. The small additions keep the depth
            // range and the divisor above zero for a flat box. An extent of 4, 6, 3 gives a far
            // plane of 4.001, a width of 6.001 and an aspect of about 2.
            xform.m_position = q.m_billboard.m_position + q.m_billboard.m_orientation.m_rows[0] * q.m_localBox.m_min.x;
            cellCamera.SetXForm(xform);
            cellCamera.SetNear(0.0f);
            cellCamera.SetFar(extent.x + 0.001f);
            cellCamera.EnableOrthographic();
            cellCamera.SetOrthographicWidth(extent.y + 0.001f);
            cellCamera.SetAspect(extent.y / (extent.z + 0.001f));
            const std::array<int32_t, 4>& cell = s.m_cells[i];
            const CBox viewport{C3DVector(float(cell[0]), float(cell[1]), 0.0f),
                                C3DVector(float(cell[2]), float(cell[3]), 1.0f)};
            context.SetCamera(cellCamera, &viewport);

            m_scratch.clear();
            m_scratch.push_back(quad);
            while (!m_scratch.empty())
            {
                uint32_t k = m_scratch.back();
                m_scratch.pop_back();
                CImposterNode& node = m_tree[k];
                // Inner nodes are numbered as well as objects; ReleaseSection later undoes this
                // over the same subtree.
                node.m_quad = uint16_t(i);
                if (node.m_object)
                {
                    ProfileScope draw("ImposterDrawMesh");
                    context.DrawMeshInstance(node.m_object);
                    continue;
                }
                for (uint32_t child = 2 * k + 1; child <= 2 * k + 2; ++child)
                    if (child < m_tree.size() && m_tree[child].m_present)
                        m_scratch.push_back(child);
            }
            // Translucent and fading members are drawn now, while this cell's camera and viewport
            // are set.
            context.FlushDeferred();
        }
    }
    context.EndScene();
    if (hasFog)
        context.SetFogParams(keptFog);
    context.SetCamera(keptCamera, nullptr);
}

// Selects the nodes to show, keeps sections that are still usable, frees the rest, hands free
// sections to new nodes, renders and uploads what changed and rebuilds the draw order. Freeing has
// to come before the hand-out, which treats every section not stamped this frame as available.
void CImposterSet::Render(CSceneDrawContext& context, const CCamera& camera, CSpatialQueryExpr* expression,
                          float /*time*/)
{
    if (m_objects.empty() || m_sectionCount == 0)
        return;
    if (m_tree.empty())
        BuildTree();
    if (m_tree.empty())
        return;
    // Cleared once per frame, since the main selection and each section's own selection both
    // append to it.
    m_nearList.clear();

    ProfileScope select("ImposterSelect");
    std::vector<uint32_t> selected;
    SelectNodes(0, m_sectionCount, -1.0f, expression, camera, selected);
    ++m_frameCounter;

    std::vector<uint32_t> reaim;
    std::vector<uint32_t> render;
    for (uint32_t n : selected)
    {
        uint16_t section = m_tree[n].m_section;
        // A clean section is stamped and kept, and is only re-aimed if the view has turned past
        // the threshold. A dirty one stays unstamped, so the loop below frees it and its node
        // takes part in the hand-out again.
        if (section < m_sectionCount && !m_sections[section].m_dirty)
        {
            m_sections[section].m_frameStamp = m_frameCounter;
            if (GetViewAngleChange(section, camera) > m_angleThreshold)
                reaim.push_back(section);
        }
        else
            render.push_back(n);
    }
    // Free sections (node -1) read as a huge unsigned index and are never released here.
    for (uint32_t s = 0; s < m_sectionCount; ++s)
        if (m_sections[s].m_frameStamp != m_frameCounter && uint32_t(m_sections[s].m_node) < m_tree.size())
            ReleaseSection(s);
    if (reaim.empty() && render.empty())
        return;

    std::vector<uint32_t> assigned;
    size_t next = 0;
    // The selection never exceeds m_sectionCount nodes, so there is an unstamped section for every
    // entry of render.
    for (uint32_t s = 0; s < m_sectionCount && next < render.size(); ++s)
    {
        if (m_sections[s].m_frameStamp == m_frameCounter)
            continue;
        CImposterNode& node = m_tree[render[next++]];
        node.m_section = uint16_t(s);
        node.m_quad = IMPOSTER_NONE16;
        m_sections[s].m_node = int32_t(render[next - 1]);
        assigned.push_back(s);
    }
    // Closed by hand so that the selection timing excludes the texture rendering that follows.
    select.End();

    const CCamera keptCamera = context.GetCamera();
    for (uint32_t s : assigned)
        RenderSectionTexture(context, s, camera);
    if (CRasterizerInterface* rasterizer = context.GetCurrentRasterizer())
        rasterizer->SwitchRenderTarget(nullptr, -1, -1, true);
    context.SetCamera(keptCamera, nullptr);

    {
        ProfileScope buffers("ImposterBuffers");
        for (uint32_t s : reaim)
            ReaimSection(context, s, camera);
        // Only re-aimed and newly assigned sections are passed to the upload.
        std::vector<int32_t> changed(reaim.begin(), reaim.end());
        changed.insert(changed.end(), assigned.begin(), assigned.end());
        if (CRasterizerInterface* rasterizer = context.GetCurrentRasterizer())
            rasterizer->UploadRenderableSource(static_cast<CRenderableSource*>(this), changed);
    }

    m_scratch.clear();
    uint32_t freeSlot = m_sectionCount;
    for (uint32_t s = 0; s < m_sectionCount; ++s)
    {
        // Sections in use fill the draw order from the front, free ones from the back. With 4
        // sections of which 1 and 3 are free, slot 3 gets section 1, slot 2 gets section 3, and
        // slots 0 and 1 are left for the sorted ones.
        if (m_sections[s].m_node >= 0)
            m_scratch.push_back(uint32_t(m_sections[s].m_node));
        else
            m_drawOrder[--freeSlot] = s;
    }
    m_sectionsInUse = uint32_t(m_scratch.size());
    SortByDepth(m_scratch, context.GetCamera().GetXForm().m_orientation.m_rows[0]);
    // The sorted list holds tree indices, so each is mapped back to its section through the node.
    for (uint32_t i = 0; i < m_scratch.size(); ++i)
        m_drawOrder[i] = m_tree[m_scratch[i]].m_section;
}

// Draws as real meshes the objects under the nodes that the last Render put in m_nearList, so it
// relies on that call having run for the current view.
void CImposterSet::DrawVisibleObjects(CSceneDrawContext& context, CSpatialQueryExpr* expression)
{
    m_visibleObjects.clear();
    for (uint32_t near : m_nearList)
    {
        m_scratch.clear();
        m_scratch.push_back(near);
        while (!m_scratch.empty())
        {
            uint32_t k = m_scratch.back();
            m_scratch.pop_back();
            if (k >= m_tree.size() || !m_tree[k].m_present)
                continue;
            if (m_tree[k].m_object)
            {
                m_visibleObjects.push_back(m_tree[k].m_object);
                continue;
            }
            // A rejected child drops its whole subtree. The near nodes themselves are not tested
            // again here.
            for (uint32_t child = 2 * k + 1; child <= 2 * k + 2; ++child)
                if (child < m_tree.size() && m_tree[child].m_present && Evaluates(expression, m_tree[child]))
                    m_scratch.push_back(child);
        }
    }
    const C3DVector axis = context.GetCamera().GetXForm().m_orientation.m_rows[0];
    std::vector<std::pair<float, CMeshInstance*>> sorted;
    sorted.reserve(m_visibleObjects.size());
    for (CMeshInstance* object : m_visibleObjects)
    {
        // The world transform must be current before its position is used as the sort depth; the
        // nearest object is drawn first.
        object->UpdateWorldTransform();
        sorted.emplace_back(axis.Dot(object->GetWorldXForm().m_position), object);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [depth, object] : sorted)
        context.DrawMeshInstance(object);
}

// Renders nothing itself. The next Render frees each dirty section and draws a new texture for its
// node if that node is selected again.
void CImposterSet::MarkAllSectionsDirty()
{
    for (CImposterSection& section : m_sections)
        section.m_dirty = true;
}
