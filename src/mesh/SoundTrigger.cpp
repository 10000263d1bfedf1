/*
 * Attaches sound-trigger records to meshes of a sub-mesh tree and tells whether a tree has any.
 * Both public functions flatten the tree with CollectTree; HangSoundTrigger does so only when no
 * sub-mesh bears the joint name and a bone must be searched for.
 */
#include "mesh/SoundTrigger.h"

#include "mesh/SkinWeights.h"

#include <cstring>
#include <vector>

namespace
{

void CollectTree(CShadedMesh& root, std::vector<CShadedMesh*>& out)
{
    out.push_back(&root);
    // The list doubles as the work queue, giving breadth-first order with the root first. It grows
    // inside the loop, so it is walked by index; iterators could be invalidated by push_back.
    for (size_t i = 0; i < out.size(); ++i)
    {
        for (uint32_t s = 0; s < out[i]->GetSubMeshCount(); ++s)
            out.push_back(out[i]->GetSubMesh(s));
    }
}

int32_t FindBoneByName(const CShadedMesh& mesh, const char* name)
{
    const CMeshSkeleton* skeleton = mesh.GetBoneTable();
    if (!skeleton)
        return -1;
    for (size_t b = 0; b < skeleton->m_bones.size(); ++b)
    {
        if (std::strcmp(skeleton->m_bones[b].m_nodeRef.m_name, name) == 0)
            return int32_t(b);
    }
    return -1;
}

} // namespace

bool MeshTreeHasSoundTriggers(CShadedMesh& root)
{
    std::vector<CShadedMesh*> tree;
    CollectTree(root, tree);
    for (CShadedMesh* mesh : tree)
    {
        if (!mesh->SoundTriggers().empty())
            return true;
    }
    return false;
}

CShadedMesh* HangSoundTrigger(CShadedMesh& root, std::unique_ptr<CSoundTrigger> trigger)
{
    CShadedMesh* joint = &root;
    int32_t bone = -1;
    if (trigger->m_JointName[0] != '\0')
    {
        if (CShadedMesh* named = root.FindSubMesh(trigger->m_JointName))
            joint = named;
        else
        {
            std::vector<CShadedMesh*> tree;
            CollectTree(root, tree);
            for (CShadedMesh* mesh : tree)
            {
                // Stays -1 if no skeleton matches, leaving the root as joint without a bone.
                bone = FindBoneByName(*mesh, trigger->m_JointName);
                if (bone >= 0)
                {
                    joint = mesh;
                    break;
                }
            }
        }
    }
    auto point = CreateAttachPoint(ATTACH_GENERIC);
    point->m_xform = CXForm(trigger->m_AttachPosition);
    // The record's fields are filled before the move below, after which trigger is null.
    trigger->m_jointNode = joint;
    trigger->m_attachIndex = joint->AddAttachPoint(std::move(point), false, bone);
    joint->SoundTriggers().push_back(std::move(trigger));
    return joint;
}
