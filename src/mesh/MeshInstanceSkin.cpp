// Skinning on the instance side: the bone nodes' skin transforms and the skinned vertex positions.
#include "core/StringUtils.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/SkinWeights.h"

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

CSkeletonNodeInstance* CSkeletonNodeInstance::GetParentBone() const
{
    return m_boneIndex == 0 ? nullptr : dynamic_cast<CSkeletonNodeInstance*>(m_parent);
}

void CSkeletonNodeInstance::UpdateSkinTransform()
{
    // Parent bones whose skin transforms are stale come first, from the top down and without
    // recursion: a bone chain can be deeper than the call stack.
    CSkeletonNodeInstance* parentBone = GetParentBone();
    if (parentBone && !(parentBone->m_worldFlags & XFORM_DERIVED_CACHE_1))
    {
        std::vector<CSkeletonNodeInstance*> stale;
        for (CSkeletonNodeInstance* bone = parentBone; bone && !(bone->m_worldFlags & XFORM_DERIVED_CACHE_1);
             bone = bone->GetParentBone())
            stale.push_back(bone);
        for (size_t i = stale.size(); i-- > 0;)
            stale[i]->ComputeSkinTransform();
    }
    ComputeSkinTransform();
}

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
    if (skeleton && m_boneIndex >= 0 && size_t(m_boneIndex) < skeleton->m_inverseBinds.size())
        m_skinTransform = m_bonePose.Concatenate(skeleton->m_inverseBinds[size_t(m_boneIndex)]);
    else
        m_skinTransform = m_bonePose;
    m_worldFlags |= XFORM_DERIVED_CACHE_1;
}

void CSkinWeights::ComputeSkinnedPosition(uint32_t vertex, CSkeletonNodeInstance* const* nodes,
                                          uint32_t nodeCount, const C3DVector* positions,
                                          C3DVector& out) const
{
    const C3DVector& position = positions[vertex];
    if (vertex + 1 >= m_first.size() || GetInfluenceCount(vertex) == 0 ||
        m_first[vertex + 1] > m_influences.size())
    {
        out = position;
        return;
    }
    C3DVector sum(0, 0, 0);
    for (uint32_t i = 0; i < GetInfluenceCount(vertex); ++i)
    {
        const SkinInfluence& influence = GetInfluence(vertex, i);
        if (influence.m_bone >= nodeCount || !nodes[influence.m_bone])
            continue;
        CSkeletonNodeInstance* node = nodes[influence.m_bone];
        if (!(node->m_worldFlags & XFORM_DERIVED_CACHE_1))
            node->UpdateSkinTransform();
        sum = sum + node->m_skinTransform.TransformPoint(position) * influence.m_weight;
    }
    out = sum;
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
