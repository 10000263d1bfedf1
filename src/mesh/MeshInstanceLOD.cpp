// Level-of-detail stand-ins of a mesh instance and the strategies that yield current vertex positions.
#include "core/Log.h"
#include "mesh/AttachPoint.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"

#include <algorithm>

namespace
{
// The geometry is looked up again on every fetch, so a strategy keeps nothing but its instance
// pointer. An instance without a mesh yields null, which the fetches below treat as having no
// vertices.
const CGeometryBuffer* InstanceGeometry(const CMeshInstance* instance)
{
    const CShadedMesh* mesh = instance->GetMesh();
    return mesh ? mesh->GetGeometryBuffer() : nullptr;
}
} // namespace

// An index outside the geometry leaves out as the caller passed it, so callers that may pass one
// preset the value.
void CRigidVertexFetchInterface::GetVertexPosition(uint32_t vertex, C3DVector& out)
{
    const CGeometryBuffer* geometry = InstanceGeometry(m_instance);
    if (geometry && vertex < geometry->GetVertexCount())
        geometry->GetVertexPosition(vertex, out);
}

void CRigidVertexFetchInterface::GetCornerPosition(uint32_t face, uint32_t corner, C3DVector& out)
{
    const CGeometryBuffer* geometry = InstanceGeometry(m_instance);
    if (geometry && face < geometry->GetFaceCount() && corner < 3)
        GetVertexPosition(geometry->GetFaceVertex(face, corner), out);
}

// The test of first against vertexCount comes before the subtraction, which would wrap if first
// were larger. With 10 vertices, first 8 and count 5, only out[0] and out[1] are written.
void CVertexFetchInterface::GetVertexPositions(uint32_t first, uint32_t count, C3DVector* out)
{
    const CGeometryBuffer* geometry = InstanceGeometry(m_instance);
    const uint32_t vertexCount = geometry ? geometry->GetVertexCount() : 0;
    for (uint32_t i = 0; i < count && first < vertexCount && i < vertexCount - first; ++i)
        GetVertexPosition(first + i, out[i]);
}

void CBlendedVertexFetchInterface::GetVertexPositions(uint32_t first, uint32_t count, C3DVector* out)
{
    const CGeometryBuffer* geometry = InstanceGeometry(m_instance);
    const uint32_t vertexCount = geometry ? geometry->GetVertexCount() : 0;
    // Covers null geometry too, whose count is 0, so the code below may use geometry freely and
    // vertexCount - first cannot wrap.
    if (first >= vertexCount)
        return;
    count = std::min(count, vertexCount - first);
    const std::vector<CSkeletonNodeInstance*>& nodes = m_instance->GetSkeletonNodes();
    // CMeshGeometry skins the whole run in one call; other geometry goes vertex by vertex with the
    // same nodes.
    if (const auto* mesh = dynamic_cast<const CMeshGeometry*>(geometry))
    {
        mesh->GetSkinnedPositions(first, count, nodes.data(), uint32_t(nodes.size()), out);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        geometry->GetSkinnedPosition(first + i, nodes.data(), uint32_t(nodes.size()), out[i]);
}

void CBlendedVertexFetchInterface::GetCornerPosition(uint32_t face, uint32_t corner, C3DVector& out)
{
    const CGeometryBuffer* geometry = InstanceGeometry(m_instance);
    if (geometry && face < geometry->GetFaceCount() && corner < 3)
        GetVertexPosition(geometry->GetFaceVertex(face, corner), out);
}

// Sums the vertex's position in four key frames, each times its weight. The weights are used as
// they stand, without normalising, so they have to add up to 1 for the mesh to keep its size.
void CMorphVertexFetchInterface::GetVertexPosition(uint32_t vertex, C3DVector& out)
{
    const CGeometryBuffer* geometry = InstanceGeometry(m_instance);
    const CMorphWeights* block = m_instance->GetMorphBlock();
    if (!geometry || vertex >= geometry->GetVertexCount())
        return;
    if (!block)
    {
        geometry->GetVertexPosition(vertex, out);
        return;
    }
    const uint32_t vertexCount = geometry->GetVertexCount();
    const uint32_t frameCount = geometry->GetFrameCount();
    C3DVector sum(0, 0, 0);
    for (int k = 0; k < 4; ++k)
    {
        // Frame numbers come from key tracks and may name frames the geometry does not have.
        uint32_t frame = block->m_frames[k];
        // Handled apart because frameCount - 1 would wrap for a count of 0. With 3 frames, a key
        // naming frame 7 reads frame 2.
        if (frameCount == 0)
            frame = 0;
        else if (frame >= frameCount)
            frame = frameCount - 1;
        C3DVector p;
        // Frames lie one after another, vertexCount positions each: vertex 5 of frame 2 in a
        // 100-vertex mesh is entry 205.
        geometry->GetVertexPosition(vertex + frame * vertexCount, p);
        sum = sum + p * block->m_weights[k];
    }
    out = sum;
}

void CMorphVertexFetchInterface::GetCornerPosition(uint32_t face, uint32_t corner, C3DVector& out)
{
    const CGeometryBuffer* geometry = InstanceGeometry(m_instance);
    if (geometry && face < geometry->GetFaceCount() && corner < 3)
        GetVertexPosition(geometry->GetFaceVertex(face, corner), out);
}

// Rebuilds the list from the children that are parts, ordered by falling pixel size. Parts
// themselves return early with an empty list, and the select methods then answer with the instance
// they were called on.
void CMeshInstance::InitLODs()
{
    if (IsPart() || !m_mesh)
        return;
    m_lods.clear();
    // The threshold is the inverse square of the size, 1e-8 for 10000, so it grows as the size
    // shrinks and both select methods rank the entries alike.
    m_lods.push_back({this, MESH_INSTANCE_FIRST_LOD_SIZE,
                      1.0f / (MESH_INSTANCE_FIRST_LOD_SIZE * MESH_INSTANCE_FIRST_LOD_SIZE)});
    m_lodCount = 1;
    const CAttachTable& table = m_mesh->GetAttachTable();
    for (auto& [child, attachIndex] : m_childEntries)
    {
        if (!child || !child->IsPart())
            continue;
        if (attachIndex >= table.GetCount())
        {
            DebugPrintf("Bad LOD Attachment! %s\n",
                        m_mesh->GetFileRef() ? m_mesh->GetFileRef() : m_mesh->GetName());
            continue;
        }
        const auto* lod = dynamic_cast<const CLODPixelAttach*>(table.GetAttachPoint(attachIndex));
        if (!lod)
            continue;
        // A size of zero or less becomes 1, which keeps the division below finite.
        const float size = lod->m_pixelSize > 0.0f ? lod->m_pixelSize : 1.0f;
        auto at = m_lods.begin();
        while (at != m_lods.end() && at->m_pixelSize >= size)
            ++at;
        m_lods.insert(at, {child, size, 1.0f / (size * size)});
        ++m_lodCount;
    }
    // Has to follow the filling of the list, from which it picks the smallest size that is still
    // at least 0.01.
    m_physicsLOD = SelectLODByPixelSize(MESH_INSTANCE_PHYSICS_LOD_SIZE);
}

// Picks the smallest size not below the request, with the first entry as fallback. For sizes
// 10000, 200 and 50, a request of 100 gives 200, 20 gives 50, and 20000 gives the first entry.
CMeshInstance* CMeshInstance::SelectLODByPixelSize(float pixelSize) const
{
    if (m_lods.empty())
        return const_cast<CMeshInstance*>(this);
    size_t choice = 0;
    for (size_t i = 1; i < m_lods.size(); ++i)
        if (m_lods[i].m_pixelSize < m_lods[choice].m_pixelSize && !(m_lods[i].m_pixelSize < pixelSize))
            choice = i;
    return m_lods[choice].m_instance;
}

// The same choice in inverse squares: the largest threshold not above the metric. Sizes 10000, 200
// and 50 have thresholds 1e-8, 0.000025 and 0.0004, so a metric of 0.0001 picks size 200.
CMeshInstance* CMeshInstance::SelectLODByDistance(float metric) const
{
    if (m_lods.empty())
        return const_cast<CMeshInstance*>(this);
    size_t choice = 0;
    for (size_t i = 1; i < m_lods.size(); ++i)
        if (m_lods[i].m_threshold > m_lods[choice].m_threshold && !(m_lods[i].m_threshold > metric))
            choice = i;
    return m_lods[choice].m_instance;
}

void CMeshInstance::UpdatePhysicsLOD(bool bRecursive)
{
    if (IsPart())
        return;
    m_physicsLOD = SelectLODByPixelSize(MESH_INSTANCE_PHYSICS_LOD_SIZE);
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child && !child->IsPart())
                child->UpdatePhysicsLOD(true);
}

// Climbs past nested parts to the first instance that is not one, since InitLODs and
// UpdatePhysicsLOD make the physics choice there and skip parts.
CMeshInstance* CMeshInstance::GetLowDetailInstance()
{
    CMeshInstance* instance = this;
    while (instance->IsPart() && instance->m_parentInstance)
        instance = instance->m_parentInstance;
    return instance->m_physicsLOD;
}

// Goes up a single level, unlike GetLowDetailInstance.
CMeshInstance* CMeshInstance::GetStateOwner()
{
    return IsPart() && m_parentInstance ? m_parentInstance : this;
}

void CMeshInstance::SetForcedLOD(int32_t index, bool bRecursive)
{
    if (index == -1)
        m_forcedLOD = -1;
    else
        m_forcedLOD = std::min(index, m_lodCount - 1);
    // Children get the index as requested, not as clamped here: index 3 becomes 1 on an instance
    // with two LODs but stays 3 on a child with five.
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetForcedLOD(index, true);
}

void CMeshInstance::SetCullPixelSize(float size, bool bRecursive)
{
    m_cullPixelSize = size;
    // Inverse square as in the LOD thresholds: size 10 gives 0.01. A size of zero or less restores
    // the field's initial FLT_MAX.
    m_cullThreshold = size > 0.0f ? 1.0f / (size * size) : FLT_MAX;
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetCullPixelSize(size, true);
}
