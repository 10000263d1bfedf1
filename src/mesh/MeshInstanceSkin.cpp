// Skinning on the instance side: the bone nodes' skin transforms and the skinned vertex positions.
#include "core/StringUtils.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/SkinWeights.h"

#include <algorithm>
#include <vector>

// Poses a skeleton and blends mesh vertices by its bones. Position requests come in through the
// fetch interface or the geometry, which gives rest positions when there is no skin or no nodes
// and otherwise passes on to the skin weights. Those ask the bone nodes for skin transforms,
// computed on demand with parents before children. XFORM_DERIVED_CACHE_1 in m_worldFlags ties the
// steps together: while it is set, a node's m_bonePose and m_skinTransform are taken as current.
CSkeletonNodeInstance::CSkeletonNodeInstance()
{
    m_ownFlags |= XFORM_NO_WORLD_SCALE;
}

const char* CSkeletonNodeInstance::GetName() const
{
    const CShadedMesh* mesh = m_owner ? m_owner->GetMesh() : nullptr;
    const CMeshSkeleton* skeleton = mesh ? mesh->GetBoneTable() : nullptr;
    if (!skeleton || m_boneIndex < 0 || size_t(m_boneIndex) >= skeleton->m_bones.size())
        return nullptr;
    return skeleton->m_bones[size_t(m_boneIndex)].m_nodeRef.m_name;
}

// Bone 0 counts as the root even when it has a parent in the scene tree; for the others the cast
// gives null when the parent is not a bone. Chains of bone poses end here.
CSkeletonNodeInstance* CSkeletonNodeInstance::GetParentBone() const
{
    return m_boneIndex == 0 ? nullptr : dynamic_cast<CSkeletonNodeInstance*>(m_parent);
}

void CSkeletonNodeInstance::UpdateSkinTransform()
{
    // Parent bones whose skin transforms are stale come first, from the top down and without
    // recursion: a bone chain can be deeper than the call stack.
    CSkeletonNodeInstance* parentBone = GetParentBone();
    // Testing the direct parent is enough only if a set flag means that everything above is
    // current too, so a change to a bone must also clear the flag on the bones below it.
    if (parentBone && !(parentBone->m_worldFlags & XFORM_DERIVED_CACHE_1))
    {
        std::vector<CSkeletonNodeInstance*> stale;
        for (CSkeletonNodeInstance* bone = parentBone; bone && !(bone->m_worldFlags & XFORM_DERIVED_CACHE_1);
             bone = bone->GetParentBone())
            stale.push_back(bone);
        // The list runs upwards from the nearest ancestor, so it is walked backwards. In a stale
        // chain of bones 0 to 3, updating 3 collects 2, 1, 0 and computes 0, 1, 2.
        for (size_t i = stale.size(); i-- > 0;)
            stale[i]->ComputeSkinTransform();
    }
    ComputeSkinTransform();
}

// Works on this bone alone and reads the parent's m_bonePose as it stands, so the parent must be
// settled first; UpdateSkinTransform sees to that order.
void CSkeletonNodeInstance::ComputeSkinTransform()
{
    if (!(m_worldFlags & XFORM_VALID))
        UpdateWorldTransform();
    const CXForm pose = m_localTransform.Concatenate(GetAnimatedTransform());
    CSkeletonNodeInstance* parentBone = GetParentBone();
    if (!parentBone)
        m_bonePose = pose;
    else
        m_bonePose = parentBone->m_bonePose.Concatenate(pose);
    const CShadedMesh* mesh = m_owner ? m_owner->GetMesh() : nullptr;
    const CMeshSkeleton* skeleton = mesh ? mesh->GetBoneTable() : nullptr;
    // The inverse bind takes a rest vertex into the bone's space and the bone pose brings it back
    // out, so a bone standing in its bind pose moves nothing. Without a matching entry the pose is
    // used alone.
    if (skeleton && m_boneIndex >= 0 && size_t(m_boneIndex) < skeleton->m_inverseBinds.size())
        m_skinTransform = m_bonePose.Concatenate(skeleton->m_inverseBinds[size_t(m_boneIndex)]);
    else
        m_skinTransform = m_bonePose;
    m_worldFlags |= XFORM_DERIVED_CACHE_1;
}

namespace
{
// The node's skin transform, brought up to date when stale.
[[gnu::noinline]] const CXForm* SettleSkinTransform(CSkeletonNodeInstance* node)
{
    if (!(node->m_worldFlags & XFORM_DERIVED_CACHE_1))
        node->UpdateSkinTransform();
    return &node->m_skinTransform;
}
} // namespace

void CSkinWeights::ComputeSkinnedPosition(uint32_t vertex, CSkeletonNodeInstance* const* nodes,
                                          uint32_t nodeCount, const C3DVector* positions,
                                          C3DVector& out) const
{
    const std::vector<uint16_t>& firsts = m_first;
    const std::vector<SkinInfluence>& influences = m_influences;
    const C3DVector& position = positions[vertex];
    // The next vertex's entry closes the range, so a vertex needs two entries. With firsts 0, 2,
    // 5, vertex 1 owns influences 2 to 4, while vertex 2 has no closing entry and keeps its rest
    // position.
    if (size_t(vertex) + 1 >= firsts.size())
    {
        out = position;
        return;
    }
    const uint32_t begin = firsts[vertex];
    const uint32_t end = firsts[vertex + 1];
    if (end == begin || end > influences.size())
    {
        out = position;
        return;
    }
    // The sum of CXForm::TransformPoint(position) * weight, written out per axis in the same
    // operations and order (as ComputeSkinnedPositions), so that one vertex costs no calls.
    const float px = position.x, py = position.y, pz = position.z;
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    for (uint32_t k = begin; k < end; ++k)
    {
        const SkinInfluence& influence = influences[k];
        // Nothing rescales the sum afterwards, so the weights of the bones that do have nodes must
        // add up to 1 for the vertex to keep its scale.
        if (influence.m_bone >= nodeCount || !nodes[influence.m_bone])
            continue;
        CSkeletonNodeInstance* node = nodes[influence.m_bone];
        // The update out of line keeps this loop's sums in registers.
        const CXForm& transform =
            node->m_worldFlags & XFORM_DERIVED_CACHE_1 ? node->m_skinTransform : *SettleSkinTransform(node);
        const C3DVector* r = transform.m_orientation.m_rows;
        const C3DVector& t = transform.m_position;
        const float w = influence.m_weight;
        // The point is multiplied as a row vector and the translation is weighted with it. Two
        // unrotated bones moved by 2 and 4 along x, weighted 0.5 each, shift the vertex by 3.
        sx = sx + (r[0].x * px + r[1].x * py + r[2].x * pz + t.x) * w;
        sy = sy + (r[0].y * px + r[1].y * py + r[2].y * pz + t.y) * w;
        sz = sz + (r[0].z * px + r[1].z * py + r[2].z * pz + t.z) * w;
    }
    out = C3DVector(sx, sy, sz);
}

// positions is indexed by absolute vertex while out starts at zero, and neither is checked against
// its size here; the caller clamps the range, as GetSkinnedPositions does.
void CSkinWeights::ComputeSkinnedPositions(uint32_t first, uint32_t count, CSkeletonNodeInstance* const* nodes,
                                           uint32_t nodeCount, const C3DVector* positions, C3DVector* out) const
{
    // Every bone's skin transform settled once, before the loop (null where the bone has no node),
    // so that the loop below is arithmetic only.
    constexpr uint32_t LOCAL_BONES = 64;
    const CXForm* localTransforms[LOCAL_BONES];
    std::vector<const CXForm*> moreTransforms;
    const CXForm** transforms = localTransforms;
    if (nodeCount > LOCAL_BONES)
    {
        moreTransforms.resize(nodeCount);
        transforms = moreTransforms.data();
    }
    for (uint32_t bone = 0; bone < nodeCount; ++bone)
        transforms[bone] = nodes[bone] ? SettleSkinTransform(nodes[bone]) : nullptr;
    const uint16_t* firsts = m_first.data();
    const SkinInfluence* influences = m_influences.data();
    const size_t firstCount = m_first.size();
    const size_t influenceCount = m_influences.size();
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t vertex = first + i;
        const C3DVector& position = positions[vertex];
        if (size_t(vertex) + 1 >= firstCount)
        {
            out[i] = position;
            continue;
        }
        const uint32_t begin = firsts[vertex];
        const uint32_t end = firsts[vertex + 1];
        if (end == begin || end > influenceCount)
        {
            out[i] = position;
            continue;
        }
        // The sum of CXForm::TransformPoint(position) * weight, written out per axis in the same
        // operations and order, so that the sums stay in registers.
        const float px = position.x, py = position.y, pz = position.z;
        float sx = 0.0f, sy = 0.0f, sz = 0.0f;
        for (uint32_t k = begin; k < end; ++k)
        {
            const SkinInfluence& influence = influences[k];
            // Only the first nodeCount entries of transforms are filled, so the index is checked
            // before the read.
            if (influence.m_bone >= nodeCount)
                continue;
            const CXForm* transform = transforms[influence.m_bone];
            if (!transform)
                continue;
            const C3DVector* r = transform->m_orientation.m_rows;
            const C3DVector& t = transform->m_position;
            const float w = influence.m_weight;
            sx = sx + (r[0].x * px + r[1].x * py + r[2].x * pz + t.x) * w;
            sy = sy + (r[0].y * px + r[1].y * py + r[2].y * pz + t.y) * w;
            sz = sz + (r[0].z * px + r[1].z * py + r[2].z * pz + t.z) * w;
        }
        out[i] = C3DVector(sx, sy, sz);
    }
}

// Writes fewer than count entries when the range runs past the last position: with 100 positions,
// first 90 and count 20 give 10. A range that starts past the end leaves out untouched.
void CMeshGeometry::GetSkinnedPositions(uint32_t first, uint32_t count, CSkeletonNodeInstance* const* nodes,
                                        uint32_t nodeCount, C3DVector* out) const
{
    if (first >= m_positions.size())
        return;
    count = uint32_t(std::min<size_t>(count, m_positions.size() - first));
    if (!m_skin || !nodes || nodeCount == 0)
        std::copy(m_positions.begin() + first, m_positions.begin() + first + count, out);
    else
        m_skin->ComputeSkinnedPositions(first, count, nodes, nodeCount, m_positions.data(), out);
}

void CMeshGeometry::GetSkinnedPosition(uint32_t vertex, CSkeletonNodeInstance* const* nodes,
                                       uint32_t nodeCount, C3DVector& out) const
{
    if (vertex >= m_positions.size())
        return;
    if (!m_skin || !nodes || nodeCount == 0)
        out = m_positions[vertex];
    else
        m_skin->ComputeSkinnedPosition(vertex, nodes, nodeCount, m_positions.data(), out);
}

// Without a geometry, or past its vertex count, out keeps what the caller put there, so callers
// preset it. An empty bone list makes CMeshGeometry answer with the rest position.
void CBlendedVertexFetchInterface::GetVertexPosition(uint32_t vertex, C3DVector& out)
{
    const CShadedMesh* shaded = m_instance->GetMesh();
    const CGeometryBuffer* geometry = shaded ? shaded->GetGeometryBuffer() : nullptr;
    if (!geometry || vertex >= geometry->GetVertexCount())
        return;
    const std::vector<CSkeletonNodeInstance*>& nodes = m_instance->GetSkeletonNodes();
    geometry->GetSkinnedPosition(vertex, nodes.data(), uint32_t(nodes.size()), out);
}
