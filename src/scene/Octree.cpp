#include "scene/Octree.h"

#include "core/DebugSwitches.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "core/XForm.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "platform/win32/Keyboard.h"
#include "scene/Intersection.h"
#include "scene/SpatialQuery.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

constexpr int OCTREE_AXIS_BITS[3] = {4, 2, 1};
// Children kept per axis: upper half, lower half.
constexpr uint8_t OCTREE_UPPER_MASKS[3] = {0xF0, 0xCC, 0xAA};
constexpr uint8_t OCTREE_LOWER_MASKS[3] = {0x0F, 0x33, 0x55};
// The key that switches on the per-object use of recorded query results in debug mode.
constexpr int OCTREE_DEBUG_RECORDED_KEY = 'L';

int BitCount(uint32_t value)
{
    return std::popcount(value);
}

// Upper bound of the cells of size w (per axis) that a box of size d can touch.
float CellCount(const C3DVector& size, const C3DVector& cell)
{
    float cells = 1.0f;
    for (int axis = 0; axis < 3; ++axis)
        cells *= std::ceil(size[axis] / cell[axis] + 0.001f) + 1.0f;
    return cells;
}

CDelegatingBoundedObject* GetDelegate(CBoundedObject* object)
{
    if (!(object->m_flags & BOUNDED_DELEGATING))
        return nullptr;
    return dynamic_cast<CDelegatingBoundedObject*>(object);
}

// Calls visit(object) for the static array, then the dynamic list.
template <typename Visit> void ForEachObject(COctreeNode* node, Visit visit)
{
    for (size_t i = 0; i < node->m_staticObjects.size(); ++i)
        visit(node->m_staticObjects[i]);
    for (COctreeListEntry* entry = node->m_dynamicList; entry;)
    {
        COctreeListEntry* next = entry->m_next;
        visit(entry->m_object);
        entry = next;
    }
}

// Frees the nodes below node that do not live in the skeleton block, then node itself when it is not one.
void FreeSubtree(COctreeNode* node)
{
    for (COctreeNode*& child : node->m_children)
    {
        if (child)
            FreeSubtree(child);
        child = nullptr;
    }
    if (!node->IsSkeleton())
        delete node;
}

} // namespace

// --- Nodes ---

COctreeNode::~COctreeNode()
{
    while (COctreeListEntry* entry = m_dynamicList)
    {
        m_dynamicList = entry->m_next;
        delete entry;
    }
}

void COctreeNode::InitRoot(const CBox& box, uint32_t flags)
{
    m_box = box;
    std::memset(m_planeHints, 0, sizeof(m_planeHints));
    m_centre = box.GetCenter();
    std::fill(std::begin(m_children), std::end(m_children), nullptr);
    m_parent = nullptr;
    m_staticObjects.clear();
    m_passStamp = 0;
    m_nodeFlags = flags;
}

bool COctreeNode::HasChildren() const
{
    return GetExistingChildMask() != 0;
}

uint8_t COctreeNode::GetExistingChildMask() const
{
    uint8_t mask = 0;
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
        if (m_children[i])
            mask |= uint8_t(1u << i);
    return mask;
}

uint8_t COctreeNode::ChildMask(const CBox& box) const
{
    uint8_t mask = 0xFF;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (box.m_min[axis] >= m_centre[axis])
            mask &= OCTREE_UPPER_MASKS[axis];
        else if (box.m_max[axis] < m_centre[axis])
            mask &= OCTREE_LOWER_MASKS[axis];
    }
    return mask;
}

COctreeNode* COctreeNode::CreateChild(int index, COctreeNode* storage)
{
    COctreeNode* child = storage ? storage : new COctreeNode;
    const C3DVector half = m_box.GetSize() * 0.5f;
    CBox box;
    for (int axis = 0; axis < 3; ++axis)
    {
        box.m_min[axis] = m_box.m_min[axis] + ((index & OCTREE_AXIS_BITS[axis]) ? half[axis] : 0.0f);
        box.m_max[axis] = box.m_min[axis] + half[axis];
    }
    const uint32_t depth = GetDepth() + 1;
    child->InitRoot(box, OCTREE_NODE_LEAF | depth | (storage ? OCTREE_NODE_SKELETON : 0));
    child->m_parent = this;
    m_children[index] = child;
    m_nodeFlags &= ~OCTREE_NODE_LEAF;
    return child;
}

void COctreeNode::AddObject(CBoundedObject* object)
{
    if (!m_parent && (object->m_flags & BOUNDED_RENDERABLE))
    {
        DebugPrintf("Renderable object added to root! ");
        if (object->m_owner)
        {
            // Owners of renderable objects are mesh instances.
            const CShadedMesh* mesh = static_cast<CMeshInstance*>(object->m_owner)->GetMesh();
            const char* file = mesh ? mesh->GetFileRef() : nullptr;
            DebugPrintf("Mesh = %s \n", file ? file : "");
        }
        else
            DebugPrintf("No Mesh\n");
    }

    if (object->m_memberships)
    {
        COctreeListEntry* entry = new COctreeListEntry;
        entry->m_object = object;
        entry->m_next = m_dynamicList;
        if (m_dynamicList)
            m_dynamicList->m_previous = entry;
        m_dynamicList = entry;
        object->m_memberships->push_back({this, entry});
    }
    else
        m_staticObjects.push_back(object);
}

void COctreeNode::InsertDynamicAt(CBoundedObject* object, uint32_t targetDepth, uint32_t freeDepth)
{
    const uint32_t depth = GetDepth();
    if (depth >= targetDepth)
    {
        AddObject(object);
        return;
    }
    const uint8_t mask = ChildMask(object->m_box);
    if (depth >= freeDepth)
    {
        bool bHere = BitCount(mask) > 4 || IsLeaf();
        for (int i = 0; i < OCTREE_CHILDREN && !bHere; ++i)
            if ((mask & (1u << i)) && !m_children[i])
                bHere = true;
        if (bHere)
        {
            AddObject(object);
            return;
        }
        for (int i = 0; i < OCTREE_CHILDREN; ++i)
            if (mask & (1u << i))
                m_children[i]->InsertDynamicAt(object, targetDepth, freeDepth);
        return;
    }
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
    {
        if (!(mask & (1u << i)))
            continue;
        if (!m_children[i])
            CreateChild(i, nullptr);
        m_children[i]->InsertDynamicAt(object, targetDepth, freeDepth);
    }
}

void COctreeNode::InsertStaticAt(CBoundedObject* object, int32_t levelsLeft)
{
    const uint32_t depth = GetDepth();
    if (levelsLeft <= 0 && depth > OCTREE_STATIC_SPLIT_DEPTH)
    {
        AddObject(object);
        return;
    }
    const uint8_t mask = ChildMask(object->m_box);
    if (depth > OCTREE_STATIC_SPLIT_DEPTH && BitCount(mask) > 4)
    {
        AddObject(object);
        return;
    }
    if (IsSkeleton())
    {
        for (int i = 0; i < OCTREE_CHILDREN; ++i)
        {
            if ((mask & (1u << i)) && (!m_children[i] || !m_children[i]->IsSkeleton()))
            {
                AddObject(object);
                return;
            }
        }
    }
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
    {
        if (!(mask & (1u << i)))
            continue;
        if (!m_children[i])
            CreateChild(i, nullptr);
        m_children[i]->InsertStaticAt(object, levelsLeft - 1);
    }
}

void COctreeNode::RemoveObject(CBoundedObject* object)
{
    // Every entry: an object inserted twice must not stay behind.
    std::erase(m_staticObjects, object);
    if (m_staticObjects.empty())
        m_staticObjects.shrink_to_fit();
}

void COctreeNode::Prune()
{
    COctreeNode* node = this;
    while (node)
    {
        if (node->m_nodeFlags & (OCTREE_NODE_KEEP | OCTREE_NODE_SKELETON | OCTREE_NODE_KEEP_2))
            return;
        if (node->HoldsObjects() || !node->m_parent || node->HasChildren())
            return;
        COctreeNode* parent = node->m_parent;
        for (COctreeNode*& slot : parent->m_children)
            if (slot == node)
                slot = nullptr;
        delete node;
        node = parent;
    }
}

// --- Skeleton ---

bool COctreeSkeleton::Serialize(CIOStream& stream, bool bWrite)
{
    if (!SerializeUInt32(m_version, stream, bWrite))
        return false;
    if (!bWrite && m_version != OCTREE_SKELETON_VERSION)
    {
        DebugPrintf("COctreeSkeleton::Serialize - Unknown skeleton version %u\n", m_version);
        return false;
    }
    if (!SerializeBytes(m_identity, OCTREE_SKELETON_IDENTITY_BYTES, stream, bWrite))
        return false;
    float box[6] = {m_rootBox.m_min.x, m_rootBox.m_min.y, m_rootBox.m_min.z,
                    m_rootBox.m_max.x, m_rootBox.m_max.y, m_rootBox.m_max.z};
    if (!SerializeFloatArray(box, 6, stream, bWrite))
        return false;
    uint32_t count = bWrite ? (m_entries ? m_nodeCount : 0) : 0;
    if (!SerializeUInt32(count, stream, bWrite) || !SerializeUInt32(m_maxDepth, stream, bWrite))
        return false;

    if (!bWrite)
    {
        m_rootBox.m_min = C3DVector(box[0], box[1], box[2]);
        m_rootBox.m_max = C3DVector(box[3], box[4], box[5]);
        FreeNodes();
        // Never allocate for entries the stream cannot hold.
        if (uint64_t(count) * OCTREE_SKELETON_ENTRY_BYTES > stream.GetBytesLeft())
        {
            DebugPrintf("COctreeSkeleton::Serialize - %u nodes do not fit the file\n", count);
            return false;
        }
        if (count)
            m_entries = std::make_unique<Entry[]>(count);
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!SerializeUInt32(m_entries[i].m_flags, stream, bWrite) ||
            !SerializeUInt32(m_entries[i].m_childMask, stream, bWrite))
        {
            if (!bWrite)
                FreeNodes();
            return false;
        }
    }
    if (!bWrite)
        m_nodeCount = count;
    return true;
}

void COctreeSkeleton::FreeNodes()
{
    m_entries.reset();
    m_nodeCount = 0;
}

// --- The tree ---

COctree::COctree() = default;

COctree::~COctree()
{
    Clear();
}

void COctree::FreeTree()
{
    if (m_root)
        FreeSubtree(m_root);
    m_skeletonBlock.reset();
    m_skeletonNodeCount = 0;
    m_root = nullptr;
}

void COctree::Clear()
{
    // Without a root nothing is in the tree (and the own list may hold whatever a caller left).
    if (!m_root)
        return;
    CollectAll(nullptr, 0, true);
    for (CBoundedObject* object : m_resultList)
    {
        if (object->m_memberships)
            object->m_memberships->clear();
        object->m_flags &= ~BOUNDED_IN_HIERARCHY;
    }
    FreeTree();
}

std::vector<CBoundedObject*> COctree::TakeAllObjects()
{
    // Without a root the tree holds nothing: the own list is whatever a caller left there.
    if (!m_root)
        return {};
    Clear();
    return m_resultList;
}

void COctree::CreateRoot(const CBox& box)
{
    Clear();
    m_root = new COctreeNode;
    m_root->InitRoot(box, OCTREE_NODE_LEAF);
    m_maxDepth = OCTREE_DEFAULT_MAX_DEPTH;
}

void COctree::Reset(const CBox& box)
{
    if (m_skeletonBlock)
        DebugPrintf("Warning! Deleting Octree Skeleton - Is This Intent?\n");
    const std::vector<CBoundedObject*> objects = TakeAllObjects();
    CreateRoot(box);
    for (CBoundedObject* object : objects)
        InsertDynamic(object);
}

bool COctree::PrepareInsertion(CBoundedObject* object, const char* operation)
{
    if (!object)
        return false;
    if (!m_root)
    {
        // Without a root there is nowhere to put it: the object stays outside.
        DebugPrintf("%s - No root node, object not inserted\n", operation);
        return false;
    }
    // Inserted again without leaving first: drop the old places, or they would keep the object.
    if (object->IsInHierarchy())
        Unplace(object);
    object->m_flags |= BOUNDED_IN_HIERARCHY;
    if (object->IsStatic())
        object->m_memberships.reset();
    else if (!object->m_memberships)
        object->m_memberships = std::make_unique<std::vector<CNodeMembership>>();
    return true;
}

uint32_t COctree::PlacementLevels(const CBox& box, uint32_t limit) const
{
    const C3DVector size = box.GetSize();
    C3DVector cell = m_root->m_box.GetSize() * 0.5f;
    uint32_t levels = 0;
    while (levels < limit && CellCount(size, cell) <= OCTREE_MAX_CELLS)
    {
        ++levels;
        cell = cell * 0.5f;
    }
    return levels;
}

void COctree::InsertDynamic(CBoundedObject* object)
{
    if (!PrepareInsertion(object, "COctree::InsertDynamic"))
        return;
    const uint32_t levels = PlacementLevels(object->m_box, m_maxDepth);
    if (m_root->m_box.ContainsBox(object->m_box))
        m_root->InsertDynamicAt(object, levels + 1, OCTREE_DYNAMIC_FREE_DEPTH);
    else
        m_root->AddObject(object);
}

void COctree::InsertStatic(CBoundedObject* object)
{
    if (!PrepareInsertion(object, "COctree::InsertStatic"))
        return;
    const uint32_t levels = PlacementLevels(object->m_box, OCTREE_STATIC_MAX_LEVELS);
    if (m_root->m_box.ContainsBox(object->m_box))
        m_root->InsertStaticAt(object, int32_t(levels));
    else
        m_root->AddObject(object);
}

void COctree::InsertAtDepth(CBoundedObject* object, uint32_t depth, bool bStatic)
{
    if (object && depth > OCTREE_MAX_NODE_DEPTH)
    {
        // Deeper, the depth no longer fits the node flags and placement would never end.
        DebugPrintf("COctree::InsertAtDepth - Depth %u too deep, object not inserted\n", depth);
        return;
    }
    if (!PrepareInsertion(object, "COctree::InsertAtDepth"))
        return;
    if (bStatic)
        m_root->InsertStaticAt(object, int32_t(depth));
    else
        m_root->InsertDynamicAt(object, depth, depth);
}

void COctree::InsertObject(CBoundedObject* object, bool bDynamic)
{
    if (!object)
        return;
    object->SetDynamic(bDynamic);
    if (bDynamic)
        InsertDynamic(object);
    else
        InsertStatic(object);
}

void COctree::MoveObject(CBoundedObject* object, const CBox& box)
{
    if (!object)
        return;
    Unplace(object);
    object->m_box = box;
    InsertObject(object, !object->IsStatic());
}

void COctree::Unplace(CBoundedObject* object)
{
    object->m_flags &= ~BOUNDED_IN_HIERARCHY;
    if (object->m_memberships)
    {
        // Pruning after each entry is safe: the nodes still to come list the object, so neither they
        // nor their ancestors can be freed.
        std::vector<CNodeMembership>& memberships = *object->m_memberships;
        for (const CNodeMembership& membership : memberships)
        {
            COctreeNode* node = membership.m_node;
            COctreeListEntry* entry = membership.m_entry;
            if (entry->m_previous)
                entry->m_previous->m_next = entry->m_next;
            else
                node->m_dynamicList = entry->m_next;
            if (entry->m_next)
                entry->m_next->m_previous = entry->m_previous;
            delete entry;
            node->Prune();
        }
        memberships.clear();
        return;
    }
    if (!m_root)
        return;

    CBox search = object->m_box;
    search.Expand(C3DVector(OCTREE_REMOVAL_MARGIN, OCTREE_REMOVAL_MARGIN, OCTREE_REMOVAL_MARGIN));
    std::vector<COctreeNode*> found;
    std::vector<COctreeNode*> open = {m_root};
    while (!open.empty())
    {
        COctreeNode* node = open.back();
        open.pop_back();
        if (!node->m_box.Overlaps(search))
            continue;
        found.push_back(node);
        for (COctreeNode* child : node->m_children)
            if (child)
                open.push_back(child);
    }
    if (found.empty())
        found.push_back(m_root);
    for (COctreeNode* node : found)
        node->RemoveObject(object);
}

void COctree::RemoveObject(CBoundedObject* object)
{
    if (!object)
        return;
    Unplace(object);
    NotifyObjectRemoved(object);
}

void COctree::OptimizeStaticObjects()
{
    DebugPrintf("COctree::OptimizeStaticObjects...\n");
    DebugPrintf("COctree::OptimizeStaticObjects... Done.\n");
}

void COctree::OptimizeNodes(int32_t) {}

void COctree::CheckNodes()
{
    if (!m_root)
        return;
    std::vector<COctreeNode*> open = {m_root};
    while (!open.empty())
    {
        COctreeNode* node = open.back();
        open.pop_back();
        ForEachObject(node, [](CBoundedObject*) {});
        for (COctreeNode* child : node->m_children)
            if (child)
                open.push_back(child);
    }
}

uint32_t COctree::CountNodes(uint32_t mask) const
{
    if (!m_root)
        return 0;
    uint32_t count = 0;
    std::vector<const COctreeNode*> open = {m_root};
    while (!open.empty())
    {
        const COctreeNode* node = open.back();
        open.pop_back();
        if ((node->m_nodeFlags & mask) == mask)
            ++count;
        for (const COctreeNode* child : node->m_children)
            if (child)
                open.push_back(child);
    }
    return count;
}

// --- Collections ---

void COctree::CollectAll(std::vector<CBoundedObject*>* list, uint32_t mask, bool bNoDelegation)
{
    if (!m_root)
        return;
    std::vector<CBoundedObject*>& out = ResultList(list);
    CollectAllAt(m_root, out, mask, bNoDelegation, NewPass());
}

void COctree::CollectAllAt(COctreeNode* node, std::vector<CBoundedObject*>& list, uint32_t mask,
                           bool bNoDelegation, int32_t pass)
{
    if (node->m_passStamp == pass)
        return;
    node->m_passStamp = pass;
    ForEachObject(node, [&](CBoundedObject* object) {
        if (!TakeForPass(*object, pass) || !Qualifies(*object, mask))
            return;
        CDelegatingBoundedObject* delegate = bNoDelegation ? nullptr : GetDelegate(object);
        if (delegate)
            delegate->DelegateCollectAll(list, mask);
        else
            list.push_back(object);
    });
    if (node->IsLeaf())
        return;
    for (COctreeNode* child : node->m_children)
        if (child)
            CollectAllAt(child, list, mask, bNoDelegation, pass);
}

void COctree::CollectInBox(const CBox& box, std::vector<CBoundedObject*>* list, uint32_t mask,
                           uint32_t excludeMask)
{
    if (!m_root)
        return;
    std::vector<CBoundedObject*>& out = ResultList(list);
    CollectInBoxAt(m_root, box, out, mask, excludeMask, NewPass());
}

void COctree::CollectInBoxAt(COctreeNode* node, const CBox& box, std::vector<CBoundedObject*>& list,
                             uint32_t mask, uint32_t excludeMask, int32_t pass)
{
    node->m_passStamp = pass;
    ForEachObject(node, [&](CBoundedObject* object) {
        if (!TakeForPass(*object, pass) || !Qualifies(*object, mask, excludeMask) || !object->m_box.Overlaps(box))
            return;
        if (CDelegatingBoundedObject* delegate = GetDelegate(object))
            delegate->DelegateCollectInBox(box, list, mask, excludeMask);
        else
            list.push_back(object);
    });
    const uint8_t childMask = node->ChildMask(box);
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
        if ((childMask & (1u << i)) && node->m_children[i])
            CollectInBoxAt(node->m_children[i], box, list, mask, excludeMask, pass);
}

void COctree::CollectByQuery(CSpatialQueryExpr& expression, std::vector<CBoundedObject*>* list, uint32_t mask)
{
    if (!m_root)
        return;
    std::vector<CBoundedObject*>& out = ResultList(list);
    CollectByQueryAt(m_root, expression, out, mask, NewPass());
}

void COctree::CollectByQueryAt(COctreeNode* node, CSpatialQueryExpr& expression,
                               std::vector<CBoundedObject*>& list, uint32_t mask, int32_t pass)
{
    CSpatialQueryContext& context = GetSpatialQueryContext();
    const size_t resetLength = context.GetResetLength();
    context.m_currentBounds = node;
    context.m_bRecordResults = true;
    context.m_bUseRecordedResults = true;
    if (expression.Evaluate())
    {
        if (expression.m_cachedResult != SPATIAL_RESULT_UNKNOWN)
        {
            // The answer holds for the whole node box: take the subtree untested.
            CollectAllAt(node, list, mask, false, pass);
        }
        else
        {
            node->m_passStamp = pass;
            if (!node->IsLeaf())
                for (COctreeNode* child : node->m_children)
                    if (child)
                        CollectByQueryAt(child, expression, list, mask, pass);
            ForEachObject(node, [&](CBoundedObject* object) { TestQueryObject(object, expression, list, mask, pass); });
        }
    }
    context.ResetToLength(resetLength);
}

void COctree::TestQueryObject(CBoundedObject* object, CSpatialQueryExpr& expression,
                              std::vector<CBoundedObject*>& list, uint32_t mask, int32_t pass)
{
    if (!TakeForPass(*object, pass) || !Qualifies(*object, mask))
        return;
    CSpatialQueryContext& context = GetSpatialQueryContext();
    context.m_currentBounds = object;
    context.m_bRecordResults = false;
    // A debugging aid: objects answered from the node's recorded results while the key is held.
    context.m_bUseRecordedResults =
        EngineDebug && (platform::GetAsyncKeyState(OCTREE_DEBUG_RECORDED_KEY) & 0x8000) != 0;
    if (!expression.Evaluate())
        return;
    if (CDelegatingBoundedObject* delegate = GetDelegate(object))
        delegate->DelegateCollectByQuery(expression, list, mask);
    else
        list.push_back(object);
}

// --- The ray walk ---

bool COctree::IntersectRay(GenericIntersection& query, CBoundedObject** object, uint32_t mask, bool bNearest,
                           uint32_t excludeMask)
{
    m_bRecording = m_bRecordNextWalk;
    if (m_bRecording)
    {
        m_recordedNodes.clear();
        m_recordedObjects.clear();
        m_extraBoxes.clear();
        m_bRecordedDataValid = false;
    }
    if (!m_root)
    {
        m_bRecording = false;
        return false;
    }

    m_best = CIntersectionResult();
    m_bestObject = nullptr;
    m_bNearest = bNearest;
    m_rayMask = mask;
    m_rayExcludeMask = excludeMask;
    m_currentQuery = &query;
    RayWalkAt(m_root, NewPass());

    if (object)
        *object = m_bestObject;
    query.m_hit = m_bestObject ? m_best : CIntersectionResult();
    m_currentQuery = nullptr;
    if (m_bRecording)
    {
        m_recordedHit = query.m_hit;
        m_recordedHitBox = m_bestObject ? m_bestObject->m_box : CBox();
        m_bRecordedDataValid = true;
        m_bRecordNextWalk = false;
        m_bRecording = false;
    }
    return m_bestObject != nullptr;
}

bool COctree::RayTestObject(CBoundedObject* object, int32_t pass)
{
    GenericIntersection& query = *m_currentQuery;
    if (!Qualifies(*object, m_rayMask, m_rayExcludeMask) || !TakeForPass(*object, pass))
        return true;
    if (m_ignoredOwner && object->m_owner == m_ignoredOwner)
        return true;
    if (m_bRecording)
        m_recordedObjects.push_back(object->m_box);
    if (!query.IntersectBox(object->m_box) || !(query.m_hit.m_t < m_best.m_t))
        return true;
    // The object's own test keeps only hits nearer than the best.
    query.m_hit.m_t = m_best.m_t;
    CBoundedObject* hitObject = object;
    bool bHit;
    if (CDelegatingBoundedObject* delegate = GetDelegate(object))
    {
        hitObject = nullptr;
        bHit = delegate->DelegateIntersectRay(query, &hitObject, m_rayMask, m_bNearest, m_rayExcludeMask);
        if (!hitObject)
            hitObject = object;
    }
    else
        bHit = object->IntersectQuery(query);
    if (!bHit)
        return true;
    if (!m_bNearest)
    {
        m_best = query.m_hit;
        m_bestObject = hitObject;
        return false;
    }
    if (query.m_hit.m_t < m_best.m_t)
    {
        m_best = query.m_hit;
        m_bestObject = hitObject;
    }
    return true;
}

bool COctree::RayWalkAt(COctreeNode* node, int32_t pass)
{
    if (m_bRecording)
        m_recordedNodes.push_back(node->m_box);
    node->m_passStamp = pass;

    bool bGoOn = true;
    ForEachObject(node, [&](CBoundedObject* object) {
        if (bGoOn)
            bGoOn = RayTestObject(object, pass);
    });
    if (!bGoOn || (!m_bNearest && m_bestObject))
        return false;

    GenericIntersection& query = *m_currentQuery;
    struct Candidate
    {
        COctreeNode* node;
        float t;
    } candidates[OCTREE_CHILDREN];
    int count = 0;
    for (COctreeNode* child : node->m_children)
    {
        if (!child || !query.IntersectBox(child->m_box) || !(query.m_hit.m_t < m_best.m_t))
            continue;
        // Ascending by entry parameter; ties keep child order.
        int at = count++;
        while (at > 0 && candidates[at - 1].t > query.m_hit.m_t)
        {
            candidates[at] = candidates[at - 1];
            --at;
        }
        candidates[at] = {child, query.m_hit.m_t};
    }
    for (int i = 0; i < count; ++i)
    {
        if (candidates[i].t > m_best.m_t)
            break;
        if (!RayWalkAt(candidates[i].node, pass))
            return false;
    }
    return true;
}

// --- Skeleton ---

std::unique_ptr<COctreeSkeleton> COctree::CreateSkeleton(const uint8_t identity[OCTREE_SKELETON_IDENTITY_BYTES])
{
    if (!m_root)
        return nullptr;
    auto skeleton = std::make_unique<COctreeSkeleton>();
    skeleton->m_version = OCTREE_SKELETON_VERSION;
    if (identity)
        std::memcpy(skeleton->m_identity, identity, OCTREE_SKELETON_IDENTITY_BYTES);
    skeleton->m_rootBox = m_root->m_box;
    skeleton->m_nodeCount = CountNodes(0);
    skeleton->m_maxDepth = m_maxDepth;
    skeleton->m_entries = std::make_unique<COctreeSkeleton::Entry[]>(skeleton->m_nodeCount);

    // Pre-order: a node, then each existing child's whole subtree in child order.
    uint32_t next = 0;
    std::vector<const COctreeNode*> open = {m_root};
    while (!open.empty())
    {
        const COctreeNode* node = open.back();
        open.pop_back();
        skeleton->m_entries[next++] = {node->m_nodeFlags | OCTREE_NODE_SKELETON, node->GetExistingChildMask()};
        for (int i = OCTREE_CHILDREN - 1; i >= 0; --i)
            if (node->m_children[i])
                open.push_back(node->m_children[i]);
    }
    return skeleton;
}

namespace
{

// Walks the masks in pre-order as ApplySkeleton will: false unless they describe exactly the entries
// given, every depth byte is its node's depth and nothing lies deeper than the limit.
bool CheckSkeletonShape(const COctreeSkeleton& skeleton, const char*& reason)
{
    const uint32_t count = skeleton.m_nodeCount;
    if (count == 0 || !skeleton.m_entries)
    {
        reason = "no nodes";
        return false;
    }
    if (skeleton.m_maxDepth > OCTREE_MAX_NODE_DEPTH)
    {
        reason = "too deep";
        return false;
    }
    // Depths of the nodes still to be read, as a stack of pending children.
    std::vector<uint32_t> pending = {0};
    uint32_t next = 0;
    while (!pending.empty())
    {
        const uint32_t depth = pending.back();
        pending.pop_back();
        if (next >= count)
        {
            reason = "masks describe more nodes than stored";
            return false;
        }
        const COctreeSkeleton::Entry& entry = skeleton.m_entries[next++];
        if (depth > OCTREE_MAX_NODE_DEPTH)
        {
            reason = "too deep";
            return false;
        }
        if ((entry.m_flags & OCTREE_NODE_DEPTH_MASK) != depth || entry.m_childMask > 0xFF)
        {
            reason = "node entry does not fit its place";
            return false;
        }
        for (int i = OCTREE_CHILDREN - 1; i >= 0; --i)
            if (entry.m_childMask & (1u << i))
                pending.push_back(depth + 1);
    }
    if (next != count)
    {
        reason = "masks describe fewer nodes than stored";
        return false;
    }
    return true;
}

// Fills node's children from the entries in pre-order, taking block nodes by the running counter.
void BuildSkeletonNode(COctreeNode* node, const COctreeSkeleton& skeleton, COctreeNode* block, uint32_t& next)
{
    const COctreeSkeleton::Entry& entry = skeleton.m_entries[next - 1];
    node->m_nodeFlags = entry.m_flags | OCTREE_NODE_SKELETON;
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
    {
        if (!(entry.m_childMask & (1u << i)))
            continue;
        COctreeNode* child = node->CreateChild(i, &block[next++]);
        BuildSkeletonNode(child, skeleton, block, next);
    }
}

} // namespace

bool COctree::ApplySkeleton(const COctreeSkeleton& skeleton)
{
    const char* reason = "";
    if (!CheckSkeletonShape(skeleton, reason))
    {
        DebugPrintf("COctree::ApplySkeleton - Skeleton refused: %s\n", reason);
        return false;
    }

    const std::vector<CBoundedObject*> objects = TakeAllObjects();
    m_maxDepth = skeleton.m_maxDepth;
    m_skeletonNodeCount = skeleton.m_nodeCount;
    m_skeletonBlock = std::make_unique<COctreeNode[]>(skeleton.m_nodeCount);
    m_root = &m_skeletonBlock[0];
    m_root->InitRoot(skeleton.m_rootBox, skeleton.m_entries[0].m_flags | OCTREE_NODE_SKELETON);
    uint32_t next = 1;
    BuildSkeletonNode(m_root, skeleton, m_skeletonBlock.get(), next);

    for (CBoundedObject* object : objects)
        InsertDynamic(object);
    return true;
}

// --- Debug drawing ---

void COctree::DebugDraw(CSceneDrawContext& context)
{
    for (const CBox& box : m_recordedNodes)
        DebugDrawBox(context, box, OCTREE_DEBUG_NODE_COLOR);
    for (const CBox& box : m_recordedObjects)
        DebugDrawBox(context, box, OCTREE_DEBUG_OBJECT_COLOR);
    for (const CBox& box : m_extraBoxes)
        DebugDrawBox(context, box, OCTREE_DEBUG_EXTRA_COLOR);
    if (!m_bRecordedDataValid || !(m_recordedHit.m_t >= 0.0f && m_recordedHit.m_t <= 1.0f))
        return;
    DebugDrawBox(context, m_recordedHitBox, OCTREE_DEBUG_HIT_BOX_COLOR);
    DebugDrawSphere(context, CXForm(m_recordedHit.m_point), OCTREE_DEBUG_HIT_SPHERE_RADIUS,
                    OCTREE_DEBUG_HIT_SPHERE_COLOR);
    DebugDrawArrow(context, m_recordedHit.m_point, m_recordedHit.m_normal, OCTREE_DEBUG_HIT_NORMAL_LENGTH,
                   OCTREE_DEBUG_HIT_NORMAL_COLOR);
}
