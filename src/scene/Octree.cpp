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
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace
{

constexpr int OCTREE_AXIS_BITS[3] = {4, 2, 1};
// Children kept per axis: upper half, lower half.
constexpr uint8_t OCTREE_UPPER_MASKS[3] = {0xF0, 0xCC, 0xAA};
constexpr uint8_t OCTREE_LOWER_MASKS[3] = {0x0F, 0x33, 0x55};
// Axes along which a segment moves less than this are tested by its extent, not by a slab: the
// box test ignores the faces of such axes too.
constexpr float OCTREE_SEGMENT_PARALLEL = 1e-5f;
// The segment query's own box test leaves out faces of axes along which the segment moves less.
constexpr float OCTREE_BOX_TEST_PARALLEL = 1e-5f;
// The segment filter's margin, relative to the segment's largest coordinate: a hundred times the
// rounding of the box test's crossing points.
constexpr float OCTREE_SEGMENT_MARGIN = 1e-5f;
// A node's cell index is dropped again when its list falls below this.
constexpr uint32_t OCTREE_CELL_INDEX_DROP_ENTRIES = 16;
// Bits per axis in a cell key.
constexpr uint32_t OCTREE_CELL_KEY_BITS = 10;
// Searches reach this fraction of a cell further than the entries do, for the rounding of cell
// positions.
constexpr float OCTREE_CELL_ROUNDING = 0.01f;
// Empty chains pile up where objects pass through; the index is made afresh beyond this many per entry.
constexpr size_t OCTREE_CELL_INDEX_SLOTS_PER_ENTRY = 8;
constexpr size_t OCTREE_CELL_INDEX_SLOT_ALLOWANCE = 4096;
// The key that switches on the per-object use of recorded query results in debug mode.
constexpr int OCTREE_DEBUG_RECORDED_KEY = 'L';

// Sequence numbers of dynamic list entries; main thread only, like the tree.
uint64_t g_entrySequence = 0;

// CBox::Overlaps, inlined: box searches make it for every object they meet.
inline bool BoxesOverlap(const CBox& a, const CBox& b)
{
    return a.m_min.x <= b.m_max.x && a.m_max.x >= b.m_min.x && a.m_min.y <= b.m_max.y && a.m_max.y >= b.m_min.y &&
           a.m_min.z <= b.m_max.z && a.m_max.z >= b.m_min.z;
}

// The parameters over which the segment lies within [low, high] on one axis, the slab grown by
// the margin; an empty range when it never does.
template <typename Filter>
inline void SlabRange(const Filter& filter, int axis, float low, float high, float& near, float& far)
{
    low -= filter.m_margin;
    high += filter.m_margin;
    const float start = filter.m_start[axis];
    if (filter.m_parallel[axis])
    {
        const float end = filter.m_end[axis];
        const bool bOutside = (start < low && end < low) || (start > high && end > high);
        near = bOutside ? 1.0f : 0.0f;
        far = bOutside ? 0.0f : 1.0f;
        return;
    }
    float t0 = (low - start) * filter.m_inverse[axis];
    float t1 = (high - start) * filter.m_inverse[axis];
    if (t0 > t1)
        std::swap(t0, t1);
    near = t0;
    far = t1;
}

// With the grown box entered at near, the box test's own parameter is near or later: a box whose
// near is not below the best hit cannot give a nearer one.
template <typename Filter> inline bool SegmentMayHit(const Filter& filter, const CBox& box, float best)
{
    float near = 0.0f, far = 1.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        float axisNear, axisFar;
        SlabRange(filter, axis, box.m_min[axis], box.m_max[axis], axisNear, axisFar);
        near = std::max(near, axisNear);
        far = std::min(far, axisFar);
    }
    return !(near > far) && near < best;
}

// The answer of the segment query's own box test (a beam's on the box grown by its radius) and its
// parameter, for node boxes: the same faces in the same order with the same arithmetic, fewer
// branches. The test's hit point and normal are not needed for nodes, and not written.
template <typename Filter> inline bool SegmentBoxParameter(const Filter& filter, const CBox& nodeBox, float& t)
{
    CBox box = nodeBox;
    if (filter.m_radius != 0.0f)
        box.Expand(C3DVector(filter.m_radius, filter.m_radius, filter.m_radius));
    const C3DVector& start = filter.m_start;
    const C3DVector& end = filter.m_end;
    for (int axis = 0; axis < 3; ++axis)
        if (start[axis] < box.m_min[axis] && end[axis] < box.m_min[axis])
            return false;
    for (int axis = 0; axis < 3; ++axis)
        if (start[axis] > box.m_max[axis] && end[axis] > box.m_max[axis])
            return false;
    if (box.ContainsPoint(start))
    {
        t = 0.0f;
        return true;
    }
    const C3DVector& delta = filter.m_delta;
    // Faces max x, y, z, then min x, y, z, as the test takes them.
    float faceT[6];
    uint32_t crossed = 0;
    // Unrolled, the six divisions overlap.
#pragma GCC unroll 2
    for (int side = 0; side < 2; ++side)
#pragma GCC unroll 3
        for (int axis = 0; axis < 3; ++axis)
        {
            const int face = side * 3 + axis;
            const bool bParallel = !(std::fabs(delta[axis]) >= OCTREE_BOX_TEST_PARALLEL);
            const float plane = side == 0 ? box.m_max[axis] : box.m_min[axis];
            const float at = (plane - start[axis]) / (bParallel ? 1.0f : delta[axis]);
            const int a1 = (axis + 1) % 3;
            const int a2 = (axis + 2) % 3;
            const float p1 = start[a1] + delta[a1] * at;
            const float p2 = start[a2] + delta[a2] * at;
            const bool bCrossed = !bParallel && at >= 0.0f && at <= 1.0f && p1 >= box.m_min[a1] &&
                                  p1 <= box.m_max[a1] && p2 >= box.m_min[a2] && p2 <= box.m_max[a2];
            faceT[face] = at;
            crossed |= uint32_t(bCrossed) << face;
        }
    if (!crossed)
        return false;
    const float first = faceT[std::countr_zero(crossed)];
    crossed &= crossed - 1;
    if (!crossed)
    {
        t = first;
        return true;
    }
    // Of the first two crossings the earlier, the second on a tie.
    const float second = faceT[std::countr_zero(crossed)];
    t = first < second ? first : second;
    return true;
}

// One leaf over a polyhedron, not answered from a cached result at the root.
bool IsPlainLeaf(const CSpatialQueryExpr& expression)
{
    const int32_t kind = expression.m_kind;
    return expression.m_polyhedron && expression.m_cachedResult == SPATIAL_RESULT_UNKNOWN &&
           (kind == SPATIAL_QUERY_INSIDE || kind == SPATIAL_QUERY_NOT_INSIDE || kind == SPATIAL_QUERY_OUTSIDE ||
            kind == SPATIAL_QUERY_NOT_OUTSIDE);
}

// The leaf's answer for a classification, as CSpatialQueryExpr::Evaluate gives it.
bool LeafAnswer(int32_t kind, int classification)
{
    if (kind == SPATIAL_QUERY_INSIDE || kind == SPATIAL_QUERY_NOT_INSIDE)
        return (classification == 1) == (kind == SPATIAL_QUERY_INSIDE);
    return (classification == -1) == (kind == SPATIAL_QUERY_OUTSIDE);
}

bool BoxWithin(const CBox& inner, const CBox& outer)
{
    return inner.m_min.x >= outer.m_min.x && inner.m_min.y >= outer.m_min.y && inner.m_min.z >= outer.m_min.z &&
           inner.m_max.x <= outer.m_max.x && inner.m_max.y <= outer.m_max.y && inner.m_max.z <= outer.m_max.z;
}

uint32_t HashCellKey(uint32_t key)
{
    key ^= key >> 15;
    key *= 0x2C1B3C6Du;
    key ^= key >> 12;
    return key;
}

float LargestExtent(const CBox& box)
{
    const C3DVector size = box.GetSize();
    return std::max({size.x, size.y, size.z});
}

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

// Entries ahead that a run over the static entries fetches.
constexpr uint32_t OBJECT_PREFETCH_DISTANCE = 8;

// The lines of an object a search reads: its box, hints, stamp and flags.
inline void PrefetchObject(const CBoundedObject* object)
{
    __builtin_prefetch(&object->m_box);
    __builtin_prefetch(&object->m_flags);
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

// --- The compact copy ---

// Nodes with the children of each side by side, their boxes and static ranges beside them, and
// the static entries in the walks' pre-order (a node's, then its children's subtrees), each with
// the previous entry of the same object: a walk over a subtree passes over repeats it met already
// without reading the object.
class COctreeCompactCopy
{
public:
    // What the walks read of a node, one cache line each: a ray meets most nodes once, straight
    // from memory.
    struct alignas(64) Node
    {
        CBox m_box;
        // What the listed boxes of the subtree span (dynamic entries listed since the copy was made
        // widen it, leaving ones never shrink it), leaving out boxes that are not a number (no
        // segment hits those); meaningless without m_bListed.
        CBox m_bounds;
        // The children are side by side from here, in child order.
        uint32_t m_firstChild = 0;
        uint32_t m_staticBegin = 0;
        uint32_t m_staticEnd = 0;
        uint8_t m_childMask = 0;
        bool m_bListed = false;
        // The node has a dynamic list, as of the last search.
        bool m_bDynamic = false;
    };
    static_assert(sizeof(Node) == 64);
    // The rest, beside the nodes by index.
    struct Links
    {
        COctreeNode* m_node = nullptr;
        // The node's dynamic list as of the last search.
        COctreeListEntry* m_dynamicList = nullptr;
        uint32_t m_parent = NO_PARENT;
        uint32_t m_subtreeStaticEnd = 0;
        // Nodes of the subtree with a dynamic list, as of the last search.
        uint32_t m_dynamicNodes = 0;
    };

    void Build(COctreeNode* root);
    // Drops the copy and its storage (the tree is being freed).
    void Release();
    bool IsCurrent() const { return m_builtShape == m_shape; }
    // Told by the tree's nodes: a node made or freed, a static entry listed or dropped.
    void ShapeChanged() { ++m_shape; }
    void NodeMade()
    {
        ++m_liveNodes;
        ShapeChanged();
    }
    void NodeFreed()
    {
        --m_liveNodes;
        ShapeChanged();
    }
    static constexpr uint32_t NO_PARENT = UINT32_MAX;
    // Dynamic lists change all the time: a node only notes that it changed, and the next search
    // brings the copy up to date.
    void DynamicListChanged(COctreeNode* node);
    // Whether a search should read the copy, making it afresh when the node walks since the last
    // change have read about as many nodes as making it reads: a tree that changes between every
    // few searches is walked by its nodes, one that stays pays for a copy at most once over.
    bool Usable(COctreeNode* root);
    void NodeWalked() { ++m_walkedNodes; }
    // Whether the segment filter may pass an object of the subtree: it refuses every static box
    // within bounds it refuses, now or with a nearer best hit later.
    template <typename Filter> static bool MayHoldHit(const Node& node, const Filter& filter, float best)
    {
        return node.m_bListed && SegmentMayHit(filter, node.m_bounds, best);
    }
    // Whether entry i is the first of its object from entry `from` on.
    bool FirstFrom(uint32_t i, uint32_t from) const { return m_previousPlusOne[i] <= from; }
    COctreeListEntry* DynamicList(uint32_t index) const
    {
        return m_nodes[index].m_bDynamic ? m_links[index].m_dynamicList : nullptr;
    }

    std::vector<Node> m_nodes;
    std::vector<Links> m_links;
    std::vector<CBoundedObject*> m_objects;
    std::vector<CBox> m_boxes;

private:
    void Fill(uint32_t index, COctreeNode* node);
    static void Widen(Node& node, const CBox& box);

    // The previous entry of the same object plus one; 0: none.
    std::vector<uint32_t> m_previousPlusOne;
    void CatchUp();

    // Nodes whose dynamic lists changed since the last search.
    std::vector<COctreeNode*> m_changedLists;
    // Changes of the tree so far, and at the last making of the copy.
    uint64_t m_shape = 1;
    uint64_t m_builtShape = 0;
    // Nodes read by node walks since the change counted in m_walkedShape.
    uint64_t m_walkedNodes = 0;
    uint64_t m_walkedShape = 0;
    uint32_t m_liveNodes = 0;
};

bool COctreeCompactCopy::Usable(COctreeNode* root)
{
    if (IsCurrent())
    {
        CatchUp();
        return true;
    }
    if (m_walkedShape != m_shape)
    {
        m_walkedShape = m_shape;
        m_walkedNodes = 0;
    }
    if (m_walkedNodes < m_liveNodes)
        return false;
    Build(root);
    return true;
}

void COctreeCompactCopy::Release()
{
    m_nodes = {};
    m_links = {};
    m_objects = {};
    m_boxes = {};
    m_previousPlusOne = {};
    m_changedLists = {};
    ShapeChanged();
}

void COctreeCompactCopy::Build(COctreeNode* root)
{
    m_nodes.reserve(m_liveNodes);
    m_nodes.assign(1, Node());
    m_links.reserve(m_liveNodes);
    m_links.assign(1, Links());
    m_objects.clear();
    m_boxes.clear();
    m_changedLists.clear();
    Fill(0, root);
    std::unordered_map<const CBoundedObject*, uint32_t> last;
    last.reserve(m_objects.size());
    m_previousPlusOne.resize(m_objects.size());
    for (uint32_t i = 0; i < uint32_t(m_objects.size()); ++i)
    {
        const auto [at, bFirst] = last.try_emplace(m_objects[i], i);
        m_previousPlusOne[i] = bFirst ? 0 : at->second + 1;
        at->second = i;
    }
    m_builtShape = m_shape;
}

void COctreeCompactCopy::Fill(uint32_t index, COctreeNode* node)
{
    node->m_compactIndex = index;
    node->m_bCompactListChanged = false;
    const uint8_t childMask = node->GetExistingChildMask();
    // Nodes lie scattered: fetch the children while this one is copied.
    for (const COctreeNode* child : node->m_children)
        if (child)
            for (size_t at = 0; at < sizeof(COctreeNode); at += 64)
                __builtin_prefetch(reinterpret_cast<const char*>(child) + at);
    const uint32_t firstChild = uint32_t(m_nodes.size());
    Node& out = m_nodes[index];
    out.m_box = node->m_box;
    out.m_bDynamic = node->m_dynamicList != nullptr;
    m_links[index].m_node = node;
    m_links[index].m_dynamicList = node->m_dynamicList;
    out.m_firstChild = firstChild;
    out.m_childMask = childMask;
    out.m_staticBegin = uint32_t(m_objects.size());
    m_objects.insert(m_objects.end(), node->m_staticObjects.begin(), node->m_staticObjects.end());
    m_boxes.insert(m_boxes.end(), node->m_staticBoxes.begin(), node->m_staticBoxes.end());
    out.m_staticEnd = uint32_t(m_objects.size());
    out.m_bListed = false;
    for (const CBox& box : node->m_staticBoxes)
        Widen(out, box);
    for (const COctreeListEntry* entry = node->m_dynamicList; entry; entry = entry->m_next)
        Widen(out, entry->m_box);
    // From here on `out` may move.
    m_nodes.resize(firstChild + uint32_t(std::popcount(uint32_t(childMask))));
    m_links.resize(m_nodes.size());
    uint32_t dynamicNodes = node->m_dynamicList ? 1 : 0;
    uint32_t child = firstChild;
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
    {
        if (!(childMask & (1u << i)))
            continue;
        m_links[child].m_parent = index;
        Fill(child, node->m_children[i]);
        dynamicNodes += m_links[child].m_dynamicNodes;
        if (m_nodes[child].m_bListed)
            Widen(m_nodes[index], m_nodes[child].m_bounds);
        ++child;
    }
    m_links[index].m_subtreeStaticEnd = uint32_t(m_objects.size());
    m_links[index].m_dynamicNodes = dynamicNodes;
}

void COctreeCompactCopy::Widen(Node& node, const CBox& box)
{
    for (int axis = 0; axis < 3; ++axis)
        if (std::isnan(box.m_min[axis]) || std::isnan(box.m_max[axis]))
            return;
    if (!node.m_bListed)
    {
        node.m_bounds = box;
        node.m_bListed = true;
        return;
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        node.m_bounds.m_min[axis] = std::min(node.m_bounds.m_min[axis], box.m_min[axis]);
        node.m_bounds.m_max[axis] = std::max(node.m_bounds.m_max[axis], box.m_max[axis]);
    }
}

void COctreeCompactCopy::DynamicListChanged(COctreeNode* node)
{
    // A stale copy is made afresh from the nodes before it is read again, and a node already
    // noted is read whole.
    if (!IsCurrent() || node->m_bCompactListChanged)
        return;
    node->m_bCompactListChanged = true;
    m_changedLists.push_back(node);
}

void COctreeCompactCopy::CatchUp()
{
    // Every noted node lives: freeing one would have made the copy stale.
    for (COctreeNode* node : m_changedLists)
    {
        node->m_bCompactListChanged = false;
        Node& copy = m_nodes[node->m_compactIndex];
        const bool bHad = copy.m_bDynamic;
        m_links[node->m_compactIndex].m_dynamicList = node->m_dynamicList;
        copy.m_bDynamic = node->m_dynamicList != nullptr;
        if (bHad != copy.m_bDynamic)
            for (uint32_t at = node->m_compactIndex; at != NO_PARENT; at = m_links[at].m_parent)
                m_links[at].m_dynamicNodes += bHad ? uint32_t(-1) : 1u;
        if (!node->m_dynamicList)
            continue;
        for (const COctreeListEntry* entry = node->m_dynamicList; entry; entry = entry->m_next)
            Widen(copy, entry->m_box);
        // Up until a node's bounds already hold the widened ones: those above hold them too.
        for (uint32_t at = node->m_compactIndex; m_links[at].m_parent != NO_PARENT;)
        {
            const Node& from = m_nodes[at];
            Node& parent = m_nodes[m_links[at].m_parent];
            if (parent.m_bListed && BoxWithin(from.m_bounds, parent.m_bounds))
                break;
            Widen(parent, from.m_bounds);
            at = m_links[at].m_parent;
        }
    }
    m_changedLists.clear();
}

// --- Nodes ---

COctreeNode::~COctreeNode()
{
    if (m_compactCopy)
        m_compactCopy->NodeFreed();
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
    m_staticBoxes.clear();
    m_dynamicCount = 0;
    m_cellIndex.reset();
    m_passStamp = 0;
    m_nodeFlags = flags;
}

void COctreeNode::SetDynamicList(COctreeListEntry* head)
{
    m_dynamicList = head;
    if (m_compactCopy)
        m_compactCopy->DynamicListChanged(this);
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
    child->m_compactCopy = m_compactCopy;
    if (m_compactCopy)
        m_compactCopy->NodeMade();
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
        entry->m_sequence = ++g_entrySequence;
        entry->m_box = object->m_box;
        entry->m_next = m_dynamicList;
        if (m_dynamicList)
            m_dynamicList->m_previous = entry;
        SetDynamicList(entry);
        ++m_dynamicCount;
        object->m_memberships->push_back({this, entry});
        if (m_cellIndex && m_cellIndex->GetSlotCount() >
                               OCTREE_CELL_INDEX_SLOTS_PER_ENTRY * m_dynamicCount + OCTREE_CELL_INDEX_SLOT_ALLOWANCE)
            m_cellIndex.reset();
        if (m_cellIndex)
            m_cellIndex->Insert(entry);
        else if (m_dynamicCount >= OCTREE_CELL_INDEX_MIN_ENTRIES)
            m_cellIndex = std::make_unique<COctreeCellIndex>(m_box, m_dynamicList);
    }
    else
    {
        m_staticObjects.push_back(object);
        m_staticBoxes.push_back(object->m_box);
        if (m_compactCopy)
            m_compactCopy->ShapeChanged();
    }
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
    size_t kept = 0;
    for (size_t i = 0; i < m_staticObjects.size(); ++i)
    {
        if (m_staticObjects[i] == object)
            continue;
        m_staticObjects[kept] = m_staticObjects[i];
        m_staticBoxes[kept] = m_staticBoxes[i];
        ++kept;
    }
    if (kept != m_staticObjects.size() && m_compactCopy)
        m_compactCopy->ShapeChanged();
    m_staticObjects.resize(kept);
    m_staticBoxes.resize(kept);
    if (m_staticObjects.empty())
    {
        m_staticObjects.shrink_to_fit();
        m_staticBoxes.shrink_to_fit();
    }
}

void COctreeNode::RemoveEntry(COctreeListEntry* entry)
{
    if (entry->m_previous)
        entry->m_previous->m_next = entry->m_next;
    else
        SetDynamicList(entry->m_next);
    if (entry->m_next)
        entry->m_next->m_previous = entry->m_previous;
    if (m_cellIndex)
        m_cellIndex->Remove(entry);
    --m_dynamicCount;
    if (m_dynamicCount < OCTREE_CELL_INDEX_DROP_ENTRIES)
        m_cellIndex.reset();
    delete entry;
}

// --- Cell index ---

COctreeCellIndex::COctreeCellIndex(const CBox& nodeBox, COctreeListEntry* list)
{
    m_origin = nodeBox.m_min;
    const float side = LargestExtent(nodeBox);
    double sum = 0.0;
    uint32_t count = 0;
    for (COctreeListEntry* entry = list; entry; entry = entry->m_next)
    {
        const float extent = LargestExtent(entry->m_box);
        if (std::isfinite(extent))
        {
            sum += extent;
            ++count;
        }
    }
    // Cells at least as large as the entries' mean largest extent (and less than twice it): a
    // search reads the cells its box reaches grown by the entries' reach, so smaller is better, but
    // an entry larger than a cell goes to the chain every search reads.
    const float wanted = count ? float(sum / count) : side;
    m_cell = side;
    uint32_t levels = 0;
    while (levels < OCTREE_CELL_INDEX_MAX_LEVELS && m_cell * 0.5f >= wanted)
    {
        m_cell *= 0.5f;
        ++levels;
    }
    // A node without a proper size files everything in the chain every search reads.
    m_cellsPerAxis = (side > 0.0f && std::isfinite(side)) ? int32_t(1u << levels) : 0;
    m_inverseCell = m_cellsPerAxis ? 1.0f / m_cell : 0.0f;
    m_keys.assign(64, 0);
    m_slots.assign(64, 0);
    m_heads.push_back(nullptr);
    for (COctreeListEntry* entry = list; entry; entry = entry->m_next)
        Insert(entry);
}

uint32_t COctreeCellIndex::SlotOf(const CBox& box)
{
    if (!m_cellsPerAxis || !(LargestExtent(box) <= m_cell))
        return 0;
    // An entry across the node's side (listed by the neighbour too) is centred within half a cell
    // outside it: filed in the border cell it still lies within a cell of, so searches reaching the
    // side find it there.
    const C3DVector centre = box.GetCenter();
    uint32_t key = 0;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float at = (centre[axis] - m_origin[axis]) * m_inverseCell;
        if (!(at >= -0.5f && at <= float(m_cellsPerAxis) + 0.5f))
            return 0;
        const int32_t cell = std::clamp(int32_t(std::floor(at)), 0, m_cellsPerAxis - 1);
        key |= uint32_t(cell) << (OCTREE_CELL_KEY_BITS * axis);
    }
    ++key;
    const uint32_t mask = uint32_t(m_keys.size()) - 1;
    for (uint32_t at = HashCellKey(key) & mask;; at = (at + 1) & mask)
    {
        if (m_keys[at] == key)
            return m_slots[at];
        if (m_keys[at])
            continue;
        const uint32_t slot = uint32_t(m_heads.size());
        m_heads.push_back(nullptr);
        m_keys[at] = key;
        m_slots[at] = slot;
        if (++m_used * 2 > m_keys.size())
        {
            // Twice the table: the chains keep their slots.
            std::vector<uint32_t> keys(m_keys.size() * 2, 0), slots(m_keys.size() * 2, 0);
            const uint32_t grownMask = uint32_t(keys.size()) - 1;
            for (size_t i = 0; i < m_keys.size(); ++i)
            {
                if (!m_keys[i])
                    continue;
                uint32_t to = HashCellKey(m_keys[i]) & grownMask;
                while (keys[to])
                    to = (to + 1) & grownMask;
                keys[to] = m_keys[i];
                slots[to] = m_slots[i];
            }
            m_keys.swap(keys);
            m_slots.swap(slots);
        }
        return slot;
    }
}

void COctreeCellIndex::Insert(COctreeListEntry* entry)
{
    const uint32_t slot = SlotOf(entry->m_box);
    if (slot)
    {
        const C3DVector half = entry->m_box.GetSize() * (0.5f * m_inverseCell);
        for (int axis = 0; axis < 3; ++axis)
            m_reach[axis] = std::max(m_reach[axis], half[axis]);
    }
    entry->m_cellSlot = slot;
    entry->m_cellPrevious = nullptr;
    entry->m_cellNext = m_heads[slot];
    if (entry->m_cellNext)
        entry->m_cellNext->m_cellPrevious = entry;
    m_heads[slot] = entry;
}

void COctreeCellIndex::Remove(COctreeListEntry* entry)
{
    if (entry->m_cellPrevious)
        entry->m_cellPrevious->m_cellNext = entry->m_cellNext;
    else
        m_heads[entry->m_cellSlot] = entry->m_cellNext;
    if (entry->m_cellNext)
        entry->m_cellNext->m_cellPrevious = entry->m_cellPrevious;
    entry->m_cellNext = entry->m_cellPrevious = nullptr;
}

bool COctreeCellIndex::Gather(const CBox& box, std::vector<COctreeListEntry*>& out, uint32_t listLength) const
{
    auto gatherChain = [&](COctreeListEntry* entry) {
        for (; entry; entry = entry->m_cellNext)
            if (BoxesOverlap(entry->m_box, box))
                out.push_back(entry);
    };
    // An entry's centre lies in its cell (or within half a cell outside the node, filed in the
    // border cell, which the clamping below always reaches) and its box within the reach of the
    // centre: the cells from the reach below the box's min to the reach above its max hold every
    // entry reaching it.
    int32_t low[3] = {}, high[3] = {};
    uint64_t cells = 1;
    for (int axis = 0; axis < 3 && m_cellsPerAxis; ++axis)
    {
        const float reach = m_reach[axis] + OCTREE_CELL_ROUNDING;
        const float from = (box.m_min[axis] - m_origin[axis]) * m_inverseCell - reach;
        const float to = (box.m_max[axis] - m_origin[axis]) * m_inverseCell + reach;
        if (!(from <= to))
            return false;
        const float last = float(m_cellsPerAxis - 1);
        low[axis] = int32_t(std::floor(std::clamp(from, 0.0f, last)));
        high[axis] = int32_t(std::floor(std::clamp(to, 0.0f, last)));
        cells *= uint64_t(high[axis] - low[axis] + 1);
    }
    if (m_cellsPerAxis && cells > listLength)
        return false;
    const uint32_t mask = uint32_t(m_keys.size()) - 1;
    for (int32_t z = low[2]; m_cellsPerAxis && z <= high[2]; ++z)
        for (int32_t y = low[1]; y <= high[1]; ++y)
            for (int32_t x = low[0]; x <= high[0]; ++x)
            {
                const uint32_t key = (uint32_t(x) | uint32_t(y) << OCTREE_CELL_KEY_BITS |
                                      uint32_t(z) << (2 * OCTREE_CELL_KEY_BITS)) +
                                     1;
                for (uint32_t at = HashCellKey(key) & mask; m_keys[at]; at = (at + 1) & mask)
                {
                    if (m_keys[at] == key)
                    {
                        gatherChain(m_heads[m_slots[at]]);
                        break;
                    }
                }
            }
    gatherChain(m_heads[0]);
    return true;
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

COctree::COctree() : m_compact(std::make_unique<COctreeCompactCopy>()) {}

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
    m_compact->Release();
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
    m_root->m_compactCopy = m_compact.get();
    m_compact->NodeMade();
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
            node->RemoveEntry(membership.m_entry);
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
    m_compact->NodeWalked();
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
    auto take = [&](CBoundedObject* object) {
        if (!TakeForPass(*object, pass) || !Qualifies(*object, mask, excludeMask) || !BoxesOverlap(object->m_box, box))
            return;
        if (CDelegatingBoundedObject* delegate = GetDelegate(object))
            delegate->DelegateCollectInBox(box, list, mask, excludeMask);
        else
            list.push_back(object);
    };
    // Skipping an object that misses the box leaves it unstamped, which changes nothing: it misses
    // the box in every node that lists it.
    std::vector<COctreeListEntry*> found;
    found.swap(m_gatherScratch);
    found.clear();
    if (node->m_cellIndex && node->m_cellIndex->Gather(box, found, node->m_dynamicCount))
    {
        for (CBoundedObject* object : node->m_staticObjects)
            take(object);
        std::sort(found.begin(), found.end(), [](const COctreeListEntry* a, const COctreeListEntry* b) {
            return a->m_sequence > b->m_sequence;
        });
        for (COctreeListEntry* entry : found)
            take(entry->m_object);
    }
    else
        ForEachObject(node, take);
    found.clear();
    m_gatherScratch.swap(found);
    const uint8_t childMask = node->ChildMask(box);
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
        if ((childMask & (1u << i)) && node->m_children[i])
            CollectInBoxAt(node->m_children[i], box, list, mask, excludeMask, pass);
}

struct COctree::LeafWalk
{
    CSpatialQueryExpr& m_leaf;
    std::vector<CBoundedObject*>& m_list;
    uint32_t m_mask;
    int32_t m_pass;
    CSpatialQueryContext& m_context;
    // Null: the polyhedron classifies.
    CPolyBoxClassifier* m_classifier;
    // The debugging key of BeginObjectQuery, read once the first object is tested.
    int8_t m_keyHeld = -1;

    // CSpatialQueryExpr::Classify for the leaf, told what an enclosing box passed.
    int Classify(CBoundedBase& bounds, bool bQuick, uint64_t passed, uint64_t* passedOut)
    {
        return Classify(bounds.m_box, bounds, bQuick, passed, passedOut);
    }
    // The box given is the holder's own.
    int Classify(const CBox& box, CBoundedBase& hintHolder, bool bQuick, uint64_t passed, uint64_t* passedOut)
    {
        ++m_context.m_classifications;
        const int32_t slot = m_leaf.m_hintSlot;
        uint8_t* hint = (slot >= 0 && slot < BOUNDED_HINT_SLOTS) ? &hintHolder.m_planeHints[slot] : nullptr;
        if (m_classifier)
            return m_classifier->ClassifyWithin(box, bQuick, hint, passed, passedOut);
        return m_leaf.m_polyhedron->ClassifyBoxWithin(box, bQuick, hint, passed, passedOut);
    }
};

void COctree::CollectByQuery(CSpatialQueryExpr& expression, std::vector<CBoundedObject*>* list, uint32_t mask)
{
    if (!m_root)
        return;
    std::vector<CBoundedObject*>& out = ResultList(list);
    if (UsableCompactCopy() && IsPlainLeaf(expression))
    {
        CPolyBoxClassifier classifier;
        const bool bVectors = classifier.Prepare(*expression.m_polyhedron);
        LeafWalk walk = {expression, out, mask, NewPass(), GetSpatialQueryContext(), bVectors ? &classifier : nullptr};
        CollectByLeafCompact(0, walk, 0, nullptr);
    }
    else if (HasCompactCopy())
        CollectByQueryCompact(0, expression, out, mask, NewPass());
    else
        CollectByQueryAt(m_root, expression, out, mask, NewPass());
}

bool COctree::HasCompactCopy() const
{
    return m_root && m_compact->IsCurrent();
}

bool COctree::UsableCompactCopy()
{
    return m_compact->Usable(m_root);
}

void COctree::CollectByQueryCompact(uint32_t index, CSpatialQueryExpr& expression,
                                    std::vector<CBoundedObject*>& list, uint32_t mask, int32_t pass)
{
    const COctreeCompactCopy& copy = *m_compact;
    const COctreeCompactCopy::Node& node = copy.m_nodes[index];
    CSpatialQueryContext& context = GetSpatialQueryContext();
    const size_t resetLength = context.GetResetLength();
    context.m_currentBounds = copy.m_links[index].m_node;
    context.m_bRecordResults = true;
    context.m_bUseRecordedResults = true;
    if (expression.Evaluate())
    {
        if (expression.m_cachedResult != SPATIAL_RESULT_UNKNOWN)
            CollectAllCompact(index, node.m_staticBegin, list, mask, pass);
        else
        {
            copy.m_links[index].m_node->m_passStamp = pass;
            uint32_t child = node.m_firstChild;
            for (int i = 0; i < OCTREE_CHILDREN; ++i)
                if (node.m_childMask & (1u << i))
                    CollectByQueryCompact(child++, expression, list, mask, pass);
            for (uint32_t i = node.m_staticBegin; i < node.m_staticEnd; ++i)
                TestQueryObject(copy.m_objects[i], expression, list, mask, pass);
            for (COctreeListEntry* entry = copy.DynamicList(index); entry;)
            {
                COctreeListEntry* next = entry->m_next;
                TestQueryObject(entry->m_object, expression, list, mask, pass);
                entry = next;
            }
        }
    }
    context.ResetToLength(resetLength);
}

void COctree::CollectByLeafCompact(uint32_t index, LeafWalk& walk, uint64_t passed, const LeafEnclosure* outer)
{
    VisitLeafNode(index, walk, passed, outer);
}

[[gnu::always_inline]] inline void COctree::VisitLeafNode(uint32_t index, LeafWalk& walk, uint64_t passed,
                                                          const LeafEnclosure* outer)
{
    CSpatialQueryExpr& leaf = walk.m_leaf;
    // Only a delegate's own search can have left the leaf answering from its cache: as Evaluate.
    if (leaf.m_cachedResult != SPATIAL_RESULT_UNKNOWN)
    {
        CollectByQueryCompact(index, leaf, walk.m_list, walk.m_mask, walk.m_pass);
        return;
    }
    const COctreeCompactCopy& copy = *m_compact;
    const COctreeCompactCopy::Node& node = copy.m_nodes[index];
    COctreeNode* treeNode = copy.m_links[index].m_node;
    // Should the node be crossed, its children's links are read next: fetch them while it is
    // classified.
    if (node.m_childMask)
        __builtin_prefetch(copy.m_links.data() + node.m_firstChild);
    CSpatialQueryContext& context = walk.m_context;
    context.m_currentBounds = treeNode;
    context.m_bRecordResults = true;
    context.m_bUseRecordedResults = true;
    // As Evaluate with results recorded: a full classification; a definite answer is cached until
    // the subtree is done (the leaf's cache is empty here, its parent's answer having crossed). The
    // copy's box is the node's, and in a line already fetched.
    uint64_t inside = 0;
    const int classification = walk.Classify(node.m_box, *treeNode, false, passed, &inside);
    // A false answer would be cached and forgotten with nothing read in between.
    if (!LeafAnswer(leaf.m_kind, classification))
        return;
    if (classification != 0)
    {
        const size_t resetLength = context.GetResetLength();
        leaf.m_cachedResult = SPATIAL_RESULT_TRUE;
        context.m_resetList.push_back(&leaf);
        CollectAllCompact(index, node.m_staticBegin, walk.m_list, walk.m_mask, walk.m_pass);
        context.ResetToLength(resetLength);
        return;
    }
    OpenLeafNode(index, walk, inside, outer);
}

void COctree::OpenLeafNode(uint32_t index, LeafWalk& walk, uint64_t inside, const LeafEnclosure* outer)
{
    const COctreeCompactCopy& copy = *m_compact;
    const COctreeCompactCopy::Node& node = copy.m_nodes[index];
    CSpatialQueryContext& context = walk.m_context;
    const size_t resetLength = context.GetResetLength();
    copy.m_links[index].m_node->m_passStamp = walk.m_pass;
    // Children and objects lie scattered: fetch what the next steps read meanwhile.
    for (uint32_t i = node.m_firstChild, bits = node.m_childMask; bits; bits &= bits - 1, ++i)
    {
        __builtin_prefetch(&copy.m_nodes[i]);
        __builtin_prefetch(copy.m_links[i].m_node);
    }
    for (uint32_t i = node.m_staticBegin; i < node.m_staticEnd; ++i)
        PrefetchObject(copy.m_objects[i]);
    const LeafEnclosure here = {&node.m_box, inside, outer};
    // The children lie side by side in child order.
    for (uint32_t child = node.m_firstChild, bits = node.m_childMask; bits; bits &= bits - 1, ++child)
    {
        const CBox& childBox = copy.m_nodes[child].m_box;
        VisitLeafNode(child, walk, BoxWithin(childBox, node.m_box) ? inside : 0, &here);
    }
    for (uint32_t i = node.m_staticBegin; i < node.m_staticEnd; ++i)
        TestLeafObject(copy.m_objects[i], walk, &here);
    for (COctreeListEntry* entry = copy.DynamicList(index); entry;)
    {
        COctreeListEntry* next = entry->m_next;
        TestLeafObject(entry->m_object, walk, &here);
        entry = next;
    }
    // Delegates may have left answers cached.
    if (context.GetResetLength() != resetLength)
        context.ResetToLength(resetLength);
}

void COctree::TestLeafObject(CBoundedObject* object, LeafWalk& walk, const LeafEnclosure* enclosure)
{
    if (!BeginObjectQuery(object, walk.m_mask, walk.m_pass, walk.m_context, walk.m_keyHeld))
        return;
    uint64_t passed = 0;
    for (; enclosure; enclosure = enclosure->m_outer)
        if (BoxWithin(object->m_box, *enclosure->m_box))
        {
            passed = enclosure->m_passed;
            break;
        }
    // Unrecorded, the inside kinds classify quickly.
    CSpatialQueryExpr& leaf = walk.m_leaf;
    const bool bQuick = leaf.m_kind == SPATIAL_QUERY_INSIDE || leaf.m_kind == SPATIAL_QUERY_NOT_INSIDE;
    if (LeafAnswer(leaf.m_kind, walk.Classify(*object, bQuick, passed, nullptr)))
        TakeQueryObject(object, leaf, walk.m_list, walk.m_mask);
}

void COctree::CollectAllCompact(uint32_t index, uint32_t rangeBegin, std::vector<CBoundedObject*>& list,
                                uint32_t mask, int32_t pass)
{
    const COctreeCompactCopy& copy = *m_compact;
    const COctreeCompactCopy::Node& node = copy.m_nodes[index];
    // Entries met before in this subtree were taken for the pass then: passing over them changes
    // nothing.
    auto take = [&](uint32_t entry) {
        if (!copy.FirstFrom(entry, rangeBegin))
            return;
        CBoundedObject* object = copy.m_objects[entry];
        if (!TakeForPass(*object, pass) || !Qualifies(*object, mask))
            return;
        if (CDelegatingBoundedObject* delegate = GetDelegate(object))
            delegate->DelegateCollectAll(list, mask);
        else
            list.push_back(object);
    };
    const COctreeCompactCopy::Links& links = copy.m_links[index];
    if (!links.m_dynamicNodes)
    {
        // Static entries only: the subtree's are one run in walk order.
        // Only the stamp and flags of an object taken whole are read, and nothing of a repeat.
        const uint32_t end = links.m_subtreeStaticEnd;
        auto fetch = [&](uint32_t entry) {
            if (copy.FirstFrom(entry, rangeBegin))
                __builtin_prefetch(&copy.m_objects[entry]->m_queryStamp);
        };
        for (uint32_t i = node.m_staticBegin; i < end && i < node.m_staticBegin + OBJECT_PREFETCH_DISTANCE; ++i)
            fetch(i);
        for (uint32_t i = node.m_staticBegin; i < end; ++i)
        {
            if (i + OBJECT_PREFETCH_DISTANCE < end)
                fetch(i + OBJECT_PREFETCH_DISTANCE);
            take(i);
        }
        return;
    }
    for (uint32_t i = node.m_staticBegin; i < node.m_staticEnd; ++i)
        take(i);
    for (COctreeListEntry* entry = links.m_dynamicList; entry;)
    {
        COctreeListEntry* next = entry->m_next;
        CBoundedObject* object = entry->m_object;
        if (TakeForPass(*object, pass) && Qualifies(*object, mask))
        {
            if (CDelegatingBoundedObject* delegate = GetDelegate(object))
                delegate->DelegateCollectAll(list, mask);
            else
                list.push_back(object);
        }
        entry = next;
    }
    uint32_t child = node.m_firstChild;
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
        if (node.m_childMask & (1u << i))
            CollectAllCompact(child++, rangeBegin, list, mask, pass);
}

void COctree::CollectByQueryAt(COctreeNode* node, CSpatialQueryExpr& expression,
                               std::vector<CBoundedObject*>& list, uint32_t mask, int32_t pass)
{
    m_compact->NodeWalked();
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
    int8_t keyHeld = -1;
    if (BeginObjectQuery(object, mask, pass, GetSpatialQueryContext(), keyHeld) && expression.Evaluate())
        TakeQueryObject(object, expression, list, mask);
}

bool COctree::BeginObjectQuery(CBoundedObject* object, uint32_t mask, int32_t pass, CSpatialQueryContext& context,
                               int8_t& keyHeld)
{
    if (!TakeForPass(*object, pass) || !Qualifies(*object, mask))
        return false;
    context.m_currentBounds = object;
    context.m_bRecordResults = false;
    // A debugging aid: objects answered from the node's recorded results while the key is held.
    if (keyHeld < 0)
        keyHeld = EngineDebug && (platform::GetAsyncKeyState(OCTREE_DEBUG_RECORDED_KEY) & 0x8000) != 0;
    context.m_bUseRecordedResults = keyHeld != 0;
    return true;
}

void COctree::TakeQueryObject(CBoundedObject* object, CSpatialQueryExpr& expression,
                              std::vector<CBoundedObject*>& list, uint32_t mask)
{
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
    PrepareSegmentFilter(query);
    if (m_bSegmentFilter && UsableCompactCopy())
    {
        const int32_t pass = NewPass();
        if (COctreeCompactCopy::MayHoldHit(m_compact->m_nodes[0], m_segment, m_best.m_t))
            RayWalkCompact(0, pass);
    }
    else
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

void COctree::PrepareSegmentFilter(const GenericIntersection& query)
{
    // Only the plain segment kinds: a subclass may test boxes in its own way.
    const std::type_info& type = typeid(query);
    m_bSegmentFilter = !m_bRecording && (type == typeid(RayInfo) || type == typeid(BeamInfo));
    if (!m_bSegmentFilter)
        return;
    const RayInfo& ray = static_cast<const RayInfo&>(query);
    SegmentFilter& filter = m_segment;
    filter.m_start = ray.m_start;
    filter.m_end = ray.m_end;
    float largest = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float delta = ray.m_end[axis] - ray.m_start[axis];
        filter.m_parallel[axis] = !(std::fabs(delta) >= OCTREE_SEGMENT_PARALLEL);
        filter.m_inverse[axis] = filter.m_parallel[axis] ? 0.0f : 1.0f / delta;
        largest = std::max({largest, std::fabs(ray.m_start[axis]), std::fabs(ray.m_end[axis])});
    }
    filter.m_margin = OCTREE_SEGMENT_MARGIN * (1.0f + largest);
    filter.m_delta = ray.m_end - ray.m_start;
    filter.m_radius = 0.0f;
    if (type == typeid(BeamInfo))
    {
        filter.m_radius = static_cast<const BeamInfo&>(query).m_radius;
        filter.m_margin += filter.m_radius;
    }
    // A segment that is not a number gets no shortcut.
    if (!std::isfinite(filter.m_margin))
        m_bSegmentFilter = false;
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
    m_compact->NodeWalked();

    bool bGoOn = true;
    if (m_bSegmentFilter)
    {
        // Objects the filter refuses stay unstamped: they would be refused in every node.
        for (size_t i = 0; i < node->m_staticObjects.size() && bGoOn; ++i)
            if (SegmentMayHit(m_segment, node->m_staticBoxes[i], m_best.m_t))
                bGoOn = RayTestObject(node->m_staticObjects[i], pass);
        for (COctreeListEntry* entry = node->m_dynamicList; entry && bGoOn;)
        {
            COctreeListEntry* next = entry->m_next;
            if (SegmentMayHit(m_segment, entry->m_box, m_best.m_t))
                bGoOn = RayTestObject(entry->m_object, pass);
            entry = next;
        }
    }
    else
        ForEachObject(node, [&](CBoundedObject* object) {
            if (bGoOn)
                bGoOn = RayTestObject(object, pass);
        });
    if (!bGoOn || (!m_bNearest && m_bestObject))
        return false;

    // The filter on the children's boxes, from the node's: per axis the lower and the upper half,
    // made as CreateChild makes them.
    float halfNear[3][2], halfFar[3][2];
    if (m_bSegmentFilter)
    {
        const C3DVector half = node->m_box.GetSize() * 0.5f;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float low = node->m_box.m_min[axis];
            const float middle = low + half[axis];
            SlabRange(m_segment, axis, low, low + half[axis], halfNear[axis][0], halfFar[axis][0]);
            SlabRange(m_segment, axis, middle, middle + half[axis], halfNear[axis][1], halfFar[axis][1]);
        }
    }
    auto childMayBeHit = [&](int i) {
        const int x = (i >> 2) & 1, y = (i >> 1) & 1, z = i & 1;
        const float near = std::max({0.0f, halfNear[0][x], halfNear[1][y], halfNear[2][z]});
        const float far = std::min({1.0f, halfFar[0][x], halfFar[1][y], halfFar[2][z]});
        return !(near > far) && near < m_best.m_t;
    };

    GenericIntersection& query = *m_currentQuery;
    struct Candidate
    {
        COctreeNode* node;
        float t;
    } candidates[OCTREE_CHILDREN];
    int count = 0;
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
    {
        COctreeNode* child = node->m_children[i];
        if (!child || (m_bSegmentFilter && !childMayBeHit(i)) || !query.IntersectBox(child->m_box) ||
            !(query.m_hit.m_t < m_best.m_t))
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

bool COctree::RayWalkCompact(uint32_t index, int32_t pass)
{
    const COctreeCompactCopy& copy = *m_compact;
    const COctreeCompactCopy::Node& node = copy.m_nodes[index];
    bool bGoOn = true;
    // Objects the filter refuses stay unstamped: they would be refused in every node.
    for (uint32_t i = node.m_staticBegin; i < node.m_staticEnd && bGoOn; ++i)
        if (SegmentMayHit(m_segment, copy.m_boxes[i], m_best.m_t))
            bGoOn = RayTestObject(copy.m_objects[i], pass);
    for (COctreeListEntry* entry = copy.DynamicList(index); entry && bGoOn;)
    {
        COctreeListEntry* next = entry->m_next;
        if (SegmentMayHit(m_segment, entry->m_box, m_best.m_t))
            bGoOn = RayTestObject(entry->m_object, pass);
        entry = next;
    }
    if (!bGoOn || (!m_bNearest && m_bestObject))
        return false;
    if (!node.m_childMask)
        return true;

    // As RayWalkAt: the filter on the children's halves, then the query's own box test for the order.
    float halfNear[3][2], halfFar[3][2];
    const C3DVector half = node.m_box.GetSize() * 0.5f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float low = node.m_box.m_min[axis];
        const float middle = low + half[axis];
        SlabRange(m_segment, axis, low, low + half[axis], halfNear[axis][0], halfFar[axis][0]);
        SlabRange(m_segment, axis, middle, middle + half[axis], halfNear[axis][1], halfFar[axis][1]);
    }
    struct Candidate
    {
        uint32_t index;
        float t;
    } candidates[OCTREE_CHILDREN];
    int count = 0;
    uint32_t childIndex = node.m_firstChild - 1;
    for (uint32_t remaining = node.m_childMask; remaining; remaining &= remaining - 1)
    {
        const int i = std::countr_zero(remaining);
        ++childIndex;
        const int x = (i >> 2) & 1, y = (i >> 1) & 1, z = i & 1;
        const float near = std::max({0.0f, halfNear[0][x], halfNear[1][y], halfNear[2][z]});
        const float far = std::min({1.0f, halfFar[0][x], halfFar[1][y], halfFar[2][z]});
        const COctreeCompactCopy::Node& childNode = copy.m_nodes[childIndex];
        float entry;
        if (near > far || !(near < m_best.m_t) || !COctreeCompactCopy::MayHoldHit(childNode, m_segment, m_best.m_t) ||
            !SegmentBoxParameter(m_segment, childNode.m_box, entry) || !(entry < m_best.m_t))
            continue;
        // Likely to be walked: fetch what its walk reads first while the other children are tested.
        __builtin_prefetch(copy.m_boxes.data() + childNode.m_staticBegin);
        __builtin_prefetch(copy.m_nodes.data() + childNode.m_firstChild);
        int at = count++;
        while (at > 0 && candidates[at - 1].t > entry)
        {
            candidates[at] = candidates[at - 1];
            --at;
        }
        candidates[at] = {childIndex, entry};
    }
    const float testedBest = m_best.m_t;
    for (int i = 0; i < count; ++i)
    {
        if (candidates[i].t > m_best.m_t)
            break;
        // A nearer hit since the child was tested may leave nothing there worth testing.
        if (m_best.m_t != testedBest &&
            !COctreeCompactCopy::MayHoldHit(copy.m_nodes[candidates[i].index], m_segment, m_best.m_t))
            continue;
        if (!RayWalkCompact(candidates[i].index, pass))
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
    m_root->m_compactCopy = m_compact.get();
    m_compact->NodeMade();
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
