// Shared pieces of the octree tests: objects with a box, and a walk over the nodes.
#pragma once

#include "scene/Octree.h"

#include <functional>
#include <memory>
#include <vector>

namespace test
{

class BoxObject : public CBoundedObject
{
public:
    explicit BoxObject(const CBox& box, uint32_t flags = 0)
    {
        m_box = box;
        m_flags = flags;
    }
};

inline CBox Cube(const C3DVector& min, float size)
{
    return CBox(min, min + C3DVector(size, size, size));
}

// Every node, parents before children.
inline void ForEachNode(COctreeNode* node, const std::function<void(COctreeNode*)>& visit)
{
    if (!node)
        return;
    visit(node);
    for (COctreeNode* child : node->m_children)
        ForEachNode(child, visit);
}

// The nodes that list the object, statics and dynamics alike.
inline std::vector<COctreeNode*> NodesListing(COctree& tree, const CBoundedObject* object)
{
    std::vector<COctreeNode*> nodes;
    ForEachNode(tree.GetRootNode(), [&](COctreeNode* node) {
        bool listed = false;
        for (CBoundedObject* o : node->m_staticObjects)
            listed |= o == object;
        for (COctreeListEntry* e = node->m_dynamicList; e; e = e->m_next)
            listed |= e->m_object == object;
        if (listed)
            nodes.push_back(node);
    });
    return nodes;
}

} // namespace test
