// The draw context's deferred queue: translucent drawing recorded during the scene and drawn at
// its end, farthest first; groups are sorted as one item and, when they ask, among themselves.
#include "render/SceneDrawContext.h"

#include "core/Log.h"
#include "image/Material.h"
#include "mesh/MeshInstance.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace
{

// Two triangles that share the edge 1-2, so four vertices stored row by row (0 1 above 2 3) make a
// quad whose halves wind the same way.
const uint16_t SCREEN_QUAD_TABLE[6] = {0, 2, 1, 1, 2, 3};
const uint16_t SINGLE_TRIANGLE_TABLE[3] = {0, 1, 2};
// Source flag: the instance's mesh layers follow its queued draw.
constexpr uint32_t SOURCE_DRAW_LAYERS_AFTER_QUEUE = 0x8000;

} // namespace

// Indices are one-based: a null pointer gives 0, and a record whose material field is 0 draws
// without a material. Pointers are stored without a search for duplicates, and an index holds
// until ResetDeferred empties the list.
uint32_t CSceneDrawContext::AddDeferredMaterial(CMaterial* material)
{
    if (!material)
        return 0;
    m_deferredMaterials.push_back(material);
    return uint32_t(m_deferredMaterials.size());
}

CMaterial* CSceneDrawContext::GetDeferredMaterial(uint32_t index) const
{
    return index >= 1 && index <= m_deferredMaterials.size() ? m_deferredMaterials[index - 1] : nullptr;
}

// The reference points into a growing vector, so a caller must fill the record before it adds the
// next one. While a group is open the record lands in the group list and is reached through that
// group's header.
CDeferredRecord& CSceneDrawContext::AddDeferredRecord()
{
    std::vector<CDeferredRecord>& list = m_openGroup >= 0 ? m_deferredGroupRecords : m_deferredRecords;
    list.push_back(CDeferredRecord{});
    return list.back();
}

// The header goes into the main list with a squared distance as its key, so the group sorts as one
// item. Its m_p1 and m_p2 become a half-open range of m_deferredGroupRecords: with 5 records there
// already and 3 members added, the range is 5 to 8. Groups do not nest, because an open one is
// closed first.
void CSceneDrawContext::BeginDeferredGroup(const CBox& bounds, bool sort)
{
    EndDeferredGroup();
    C3DVector offset = bounds.GetOutsideOffset(m_camera.GetXForm().m_position);
    CDeferredRecord record;
    record.m_type = DEFERRED_GROUP;
    record.m_key = offset.LengthSquared();
    record.m_p1 = uint32_t(m_deferredGroupRecords.size());
    // The end is not known until EndDeferredGroup; a group still open when it is drawn is
    // recognised by this value and skipped.
    record.m_p2 = uint32_t(-1);
    record.m_p3 = sort ? 1u : 0u;
    m_deferredRecords.push_back(record);
    // An index rather than a pointer, since later records may move the vector's storage.
    m_openGroup = int32_t(m_deferredRecords.size()) - 1;
}

void CSceneDrawContext::EndDeferredGroup()
{
    if (m_openGroup < 0)
        return;
    m_deferredRecords[size_t(m_openGroup)].m_p2 = uint32_t(m_deferredGroupRecords.size());
    m_openGroup = -1;
}

// Records hold indices into the vertex, quad, material and instance lists, so these are emptied
// together. Clearing one alone would leave records that refer to the wrong entries.
void CSceneDrawContext::ResetDeferred()
{
    m_openGroup = -1;
    m_deferredRecords.clear();
    m_deferredGroupRecords.clear();
    m_deferredOrder.clear();
    m_deferredGroupOrder.clear();
    m_deferredScreenVertices.clear();
    m_deferredQuads.clear();
    m_deferredMaterials.clear();
    m_deferredInstances.clear();
}

void CSceneDrawContext::FlushDeferred()
{
    // Work already batched in the rasterizer belongs beneath the translucent records, so it is
    // drawn before them.
    if (m_currentRasterizer)
    {
        m_currentRasterizer->FlushQuads();
        m_currentRasterizer->FlushLines();
    }
    m_flushingDeferred = true;
    if (!m_deferredRecords.empty())
    {
        // Queued quads were placed in world space: a world transform left in force would place them
        // again. It is put back afterwards.
        const bool placed = !m_worldIsIdentity;
        const CXForm saved = m_worldTransform;
        if (placed)
            SetWorldTransform(nullptr);
        // A copy: drawing may queue nothing new, but the list must not move under the loop.
        std::vector<CDeferredRecord> records = m_deferredRecords;
        DrawDeferredRecords(records.data(), int32_t(records.size()), false, true);
        if (placed)
            SetWorldTransform(&saved);
    }
    if (m_currentRasterizer)
    {
        m_currentRasterizer->FlushQuads();
        m_currentRasterizer->FlushLines();
    }
    m_screenVertexCount = 0;
    m_triangleCount = 0;
    ++m_transformStamp;
    ResetDeferred();
    m_flushingDeferred = false;
}

// Sorts an array of indices, not the records themselves, by falling key: keys 4, 25, 9 give the
// order 1, 2, 0. Without sort the recorded order stands. Records with equal keys may come out in
// either order, as std::sort is not stable. The members of a group pass through here again with
// group set.
void CSceneDrawContext::DrawDeferredRecords(const CDeferredRecord* records, int32_t count, bool group,
                                            bool sort)
{
    if (!records || count <= 0)
        return;
    std::vector<uint32_t>& order = group ? m_deferredGroupOrder : m_deferredOrder;
    order.resize(size_t(count));
    std::iota(order.begin(), order.end(), 0u);
    if (sort)
        std::sort(order.begin(), order.end(),
                  [records](uint32_t a, uint32_t b) { return records[a].m_key > records[b].m_key; });
    // The order array may be reused by a nested call: work on a copy.
    std::vector<uint32_t> sequence = order;
    for (size_t position = 0; position < sequence.size(); ++position)
    {
        const CDeferredRecord& record = records[sequence[position]];
        switch (record.m_type)
        {
        case DEFERRED_SCREEN_QUAD:
        {
            if (!m_currentRasterizer)
                break;
            m_currentRasterizer->FlushQuads();
            // m_p2 is the first of four consecutive vertices; a range that runs past the list is
            // dropped.
            if (size_t(record.m_p2) + 4 > m_deferredScreenVertices.size())
                break;
            m_currentRasterizer->DrawScreenTriangles(&m_deferredScreenVertices[record.m_p2], 4,
                                                     SCREEN_QUAD_TABLE, 2, GetDeferredMaterial(record.m_p3),
                                                     nullptr, 1.0f);
            m_screenVertexCount = m_triangleCount = 0;
            break;
        }
        case DEFERRED_SCREEN_TRIANGLE:
        {
            if (m_currentRasterizer)
                m_currentRasterizer->FlushQuads();
            uint32_t corners[3] = {record.m_p1, record.m_p2, record.m_p3};
            bool known = true;
            for (uint32_t corner : corners)
                known = known && corner < m_deferredScreenVertices.size();
            if (m_screenVertices.size() < 3 || !known)
            {
                DebugPrintf("Vertex Buffer not ready yet.\n");
                break;
            }
            for (int i = 0; i < 3; ++i)
                m_screenVertices[size_t(i)] = m_deferredScreenVertices[corners[i]];
            // Both counts are set before AllocTriangle so that the triangle takes the first slot,
            // which the copy below fills with corners 0, 1, 2.
            m_screenVertexCount = 3;
            m_triangleCount = 0;
            AllocTriangle();
            std::memcpy(m_triangleIndices.data(), SINGLE_TRIANGLE_TABLE, sizeof(SINGLE_TRIANGLE_TABLE));
            FlushTriangles(GetDeferredMaterial(record.m_p4), GetDeferredMaterial(record.m_p5));
            break;
        }
        case DEFERRED_GROUP:
        {
            // Nested groups are not drawn.
            if (group || m_drawingGroup)
                break;
            uint32_t first = record.m_p1, end = record.m_p2;
            if (end == uint32_t(-1) || end > m_deferredGroupRecords.size() || end <= first)
                break;
            std::vector<CDeferredRecord> members(m_deferredGroupRecords.begin() + first,
                                                 m_deferredGroupRecords.begin() + end);
            m_drawingGroup = true;
            DrawDeferredRecords(members.data(), int32_t(members.size()), true, record.m_p3 != 0);
            m_drawingGroup = false;
            break;
        }
        case DEFERRED_QUAD:
        {
            if (size_t(record.m_p2) + 4 > m_deferredQuads.size())
                break;
            CQuadRecord quad;
            std::memcpy(quad.m_vertices, &m_deferredQuads[record.m_p2], sizeof(quad.m_vertices));
            DrawQuad(quad, GetDeferredMaterial(record.m_p3), GetDeferredMaterial(record.m_p4), true);
            break;
        }
        case DEFERRED_MESH_TRIANGLE:
        {
            CRenderableInstance* instance = GetDeferredInstance(record.m_p1);
            if (!m_currentRasterizer || !instance)
                break;
            m_currentRasterizer->FlushQuads();
            const uint32_t previousMask = m_clipPlaneMask;
            SetClipPlaneMask(uint32_t(record.m_clipMask));
            m_sortedTriangles.clear();
            m_sortedTriangles.push_back({int32_t(record.m_p2), int32_t(record.m_p3), record.m_key});
            // The run of following records of the same instance and mask is drawn as one list.
            while (position + 1 < sequence.size())
            {
                // Merging neighbours of the sorted sequence keeps the back-to-front order: A A B A
                // becomes three lists, A A, then B, then A. Advancing position stops the outer
                // loop from drawing the merged records again.
                const CDeferredRecord& next = records[sequence[position + 1]];
                if (next.m_type != DEFERRED_MESH_TRIANGLE || GetDeferredInstance(next.m_p1) != instance ||
                    next.m_clipMask != record.m_clipMask)
                    break;
                m_sortedTriangles.push_back({int32_t(next.m_p2), int32_t(next.m_p3), next.m_key});
                ++position;
            }
            m_currentRasterizer->DrawSortedTriangles(instance, m_sortedTriangles);
            SetClipPlaneMask(previousMask);
            break;
        }
        case DEFERRED_MESH_INSTANCE:
        {
            CRenderableInstance* instance = GetDeferredInstance(record.m_p1);
            if (!m_currentRasterizer || !instance || !instance->GetSource())
                break;
            m_currentRasterizer->FlushQuads();
            const uint32_t previousMask = m_clipPlaneMask;
            SetClipPlaneMask(uint32_t(record.m_clipMask));
            // Must agree with the flags chosen in DrawMeshInstanceTree: with capability 9 or
            // source flag 0x2000 the opaque sections were drawn when the instance was queued;
            // otherwise the whole instance waited and they are drawn here. Leaving out
            // MESH_DRAW_QUEUE_INSTANCE keeps the instance from queuing itself again.
            const bool opaqueDrawn =
                m_currentRasterizer->HasCapability(9) || (instance->GetSource()->m_flags & 0x2000);
            DrawMeshInstanceSections(instance, opaqueDrawn ? MESH_DRAW_SORT_NOW
                                                           : MESH_DRAW_OPAQUE | MESH_DRAW_SORT_NOW);
            CMeshInstance* mesh = dynamic_cast<CMeshInstance*>(instance);
            // root is null only when mesh is, and the condition below tests mesh first.
            CMeshInstance* root = mesh && mesh->GetMaterialOwner() ? mesh->GetMaterialOwner() : mesh;
            if (mesh && (instance->GetSource()->m_flags & SOURCE_DRAW_LAYERS_AFTER_QUEUE) &&
                !root->m_excludeFlaggedMaterials)
            {
                // On the software path the layers append to these arrays, so they start from an
                // empty batch.
                m_screenVertexCount = 0;
                m_triangleCount = 0;
                m_clipVertexCount = 0;
                DrawMeshLayers(mesh);
            }
            SetClipPlaneMask(previousMask);
            break;
        }
        default:
            break;
        }
    }
}
