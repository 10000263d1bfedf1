// The octree: the scene's spatial hierarchy. Static objects are spread over the deepest nodes they
// overlap, dynamic ones sit in a few nodes sized from their own size and remember those nodes in
// their memberships, so moving one costs little. The tree owns its nodes; nodes own their static
// arrays and list entries; objects are never owned. The ray walk keeps its state in the tree: main
// thread only, one walk at a time. Rays and query collections read a compact copy of the nodes and
// static lists while the shape and the static lists stay as they are; a search first brings it up
// to date with the dynamic lists.
#pragma once

#include "core/Box.h"
#include "core/IntersectionResult.h"
#include "core/Vector.h"
#include "scene/BoundedObject.h"
#include "scene/SpatialHierarchy.h"

#include <cstdint>
#include <memory>
#include <vector>

class CIOStream;
class COctreeCompactCopy;
class CSceneDrawContext;
struct CSpatialQueryContext;
class CSpatialQueryExpr;
class GenericIntersection;

constexpr int OCTREE_CHILDREN = 8;

// Node flags: the low byte is the depth (root 0).
constexpr uint32_t OCTREE_NODE_DEPTH_MASK = 0xFF;
// No child was ever created.
constexpr uint32_t OCTREE_NODE_LEAF = 0x1000;
// Lives in the skeleton block: never freed or pruned by itself.
constexpr uint32_t OCTREE_NODE_SKELETON = 0x8000;
// Also keep a node from being pruned; nothing here sets them.
constexpr uint32_t OCTREE_NODE_KEEP = 0x100;
constexpr uint32_t OCTREE_NODE_KEEP_2 = 0x10000;

// Depth given by CreateRoot.
constexpr uint32_t OCTREE_DEFAULT_MAX_DEPTH = 5;
// Static placement counts levels up to this many.
constexpr uint32_t OCTREE_STATIC_MAX_LEVELS = 6;
// Above this depth dynamic objects always subdivide.
constexpr uint32_t OCTREE_DYNAMIC_FREE_DEPTH = 3;
// Static objects always subdivide down to this depth; deeper, a straddler of more than four octants
// stays in the node.
constexpr uint32_t OCTREE_STATIC_SPLIT_DEPTH = 3;
// How many cells of the placement size an object may touch.
constexpr float OCTREE_MAX_CELLS = 15.0f;
// Static removal looks in every node overlapping the box grown by this.
constexpr float OCTREE_REMOVAL_MARGIN = 0.1f;

constexpr uint32_t OCTREE_SKELETON_VERSION = 1;
constexpr uint32_t OCTREE_SKELETON_IDENTITY_BYTES = 16;
// Bytes before the node entries, and per entry.
constexpr uint32_t OCTREE_SKELETON_HEADER_BYTES = 52;
constexpr uint32_t OCTREE_SKELETON_ENTRY_BYTES = 8;
// Deepest tree a skeleton from disk may describe, and deepest placement InsertAtDepth takes: a
// deeper depth no longer fits the flags' low byte beside the keep flag, and placement would loop
// to that depth.
constexpr uint32_t OCTREE_MAX_NODE_DEPTH = 16;

// Debug colours (0xAARRGGBB).
constexpr uint32_t OCTREE_DEBUG_NODE_COLOR = 0xFF00FFFFu;
constexpr uint32_t OCTREE_DEBUG_OBJECT_COLOR = 0xFFFFFF00u;
constexpr uint32_t OCTREE_DEBUG_EXTRA_COLOR = 0xFFFF00FFu;
constexpr uint32_t OCTREE_DEBUG_HIT_BOX_COLOR = 0xFFFFFFFFu;
constexpr uint32_t OCTREE_DEBUG_HIT_SPHERE_COLOR = 0xFFFF8080u;
constexpr uint32_t OCTREE_DEBUG_HIT_NORMAL_COLOR = 0xFF0000FFu;
constexpr float OCTREE_DEBUG_HIT_SPHERE_RADIUS = 1.0f;
constexpr float OCTREE_DEBUG_HIT_NORMAL_LENGTH = 2.0f;

// A node's dynamic list is kept as listed here; a node holding many dynamic objects also files its
// entries by the cell of their centre, so a box search reads the few cells it reaches instead of
// the whole list (and restores the list's order from the entries' sequence numbers).
constexpr uint32_t OCTREE_CELL_INDEX_MIN_ENTRIES = 48;
// Cells per axis at most: 2^10.
constexpr uint32_t OCTREE_CELL_INDEX_MAX_LEVELS = 10;

// One entry of a node's dynamic list.
struct COctreeListEntry
{
    COctreeListEntry* m_next = nullptr;
    COctreeListEntry* m_previous = nullptr;
    CBoundedObject* m_object = nullptr;
    // Rises with every entry the tree makes: newest first is descending.
    uint64_t m_sequence = 0;
    // The object's box when listed: a dynamic object's box changes only by moving it, which lists
    // it afresh.
    CBox m_box;
    // The entry's place in its node's cell index, when the node has one.
    COctreeListEntry* m_cellNext = nullptr;
    COctreeListEntry* m_cellPrevious = nullptr;
    uint32_t m_cellSlot = 0;
};

// The cell index of a node's dynamic entries: each entry sits in the chain of the cell holding its
// box's centre when placed (the nearest cell for a centre just outside the node); entries larger
// than a cell, or centred further outside, in slot 0, which every search reads.
class COctreeCellIndex
{
public:
    // Cells sized for the entries of the list.
    COctreeCellIndex(const CBox& nodeBox, COctreeListEntry* list);

    void Insert(COctreeListEntry* entry);
    void Remove(COctreeListEntry* entry);
    // Appends, in no order, the entries whose listed box overlaps the box; false (nothing
    // appended) when the box reaches so many cells that reading the list is cheaper.
    bool Gather(const CBox& box, std::vector<COctreeListEntry*>& out, uint32_t listLength) const;
    // Chains ever made, empty ones included.
    size_t GetSlotCount() const { return m_heads.size(); }

private:
    uint32_t SlotOf(const CBox& box);

    C3DVector m_origin;
    float m_cell = 1.0f;
    float m_inverseCell = 1.0f;
    int32_t m_cellsPerAxis = 1;
    // The largest half extent per axis of the entries in cells, in cells.
    C3DVector m_reach;
    // Open addressing from cell key + 1 (0: empty) to the slot of its chain.
    std::vector<uint32_t> m_keys;
    std::vector<uint32_t> m_slots;
    uint32_t m_used = 0;
    std::vector<COctreeListEntry*> m_heads;
};

// An object that answers the hierarchy's searches itself (flag 0x4): the octree hands it the search
// instead of reporting it. An object with the flag but without this interface is reported as usual.
class CDelegatingBoundedObject
{
public:
    virtual ~CDelegatingBoundedObject() = default;
    virtual void DelegateCollectAll(std::vector<CBoundedObject*>& list, uint32_t mask) = 0;
    virtual void DelegateCollectInBox(const CBox& box, std::vector<CBoundedObject*>& list, uint32_t mask,
                                      uint32_t excludeMask) = 0;
    virtual void DelegateCollectByQuery(CSpatialQueryExpr& expression, std::vector<CBoundedObject*>& list,
                                        uint32_t mask) = 0;
    // Leaves the hit in the query's record and the object hit in *object.
    virtual bool DelegateIntersectRay(GenericIntersection& query, CBoundedObject** object, uint32_t mask,
                                      bool bNearest, uint32_t excludeMask) = 0;
};

// A node begins with its bounds, so query expressions test nodes like objects.
class COctreeNode : public CBoundedBase
{
public:
    COctreeNode() = default;
    // Frees the dynamic list entries; children are freed by the tree.
    ~COctreeNode();
    COctreeNode(const COctreeNode&) = delete;
    COctreeNode& operator=(const COctreeNode&) = delete;

    // A fresh root (or skeleton root) for the box.
    void InitRoot(const CBox& box, uint32_t flags);
    // Bit i set for every child i the box reaches; a max on the centre plane counts on both sides.
    uint8_t ChildMask(const CBox& box) const;
    // Creates child i, in storage from the skeleton block when given (initialised in place).
    COctreeNode* CreateChild(int index, COctreeNode* storage);
    // Dynamic objects (with memberships) go to the front of the list, static ones to the array.
    void AddObject(CBoundedObject* object);
    void InsertStaticAt(CBoundedObject* object, int32_t levelsLeft);
    void InsertDynamicAt(CBoundedObject* object, uint32_t targetDepth, uint32_t freeDepth);
    // Drops every entry of the object from the static array.
    void RemoveObject(CBoundedObject* object);
    // Unlinks the dynamic entry (from the cell index too) and frees it.
    void RemoveEntry(COctreeListEntry* entry);
    // From this node upward, frees empty unkept childless nodes; never the root.
    void Prune();

    uint32_t GetDepth() const { return m_nodeFlags & OCTREE_NODE_DEPTH_MASK; }
    bool IsLeaf() const { return (m_nodeFlags & OCTREE_NODE_LEAF) != 0; }
    bool IsSkeleton() const { return (m_nodeFlags & OCTREE_NODE_SKELETON) != 0; }
    bool HoldsObjects() const { return !m_staticObjects.empty() || m_dynamicList != nullptr; }
    bool HasChildren() const;
    // Bit i set when child i exists.
    uint8_t GetExistingChildMask() const;
    uint32_t GetStaticCount() const { return uint32_t(m_staticObjects.size()); }
    // Every change of m_dynamicList goes through here, so the tree's compact copy sees it.
    void SetDynamicList(COctreeListEntry* head);

    C3DVector m_centre;
    COctreeNode* m_children[OCTREE_CHILDREN] = {};
    COctreeNode* m_parent = nullptr;
    // In insertion order.
    std::vector<CBoundedObject*> m_staticObjects;
    // Their boxes when listed, side by side for the ray walk's filter (a static object's box
    // changes only by moving it, which lists it afresh).
    std::vector<CBox> m_staticBoxes;
    // Newest first.
    COctreeListEntry* m_dynamicList = nullptr;
    uint32_t m_dynamicCount = 0;
    // Only while the dynamic list is long.
    std::unique_ptr<COctreeCellIndex> m_cellIndex;
    int32_t m_passStamp = 0;
    uint32_t m_nodeFlags = 0;
    // The tree's compact copy, told of every change of the node's shape and lists (null outside a
    // tree), and the node's place in it while it is current.
    COctreeCompactCopy* m_compactCopy = nullptr;
    uint32_t m_compactIndex = 0;
    // Its dynamic list changed since the copy last caught up.
    bool m_bCompactListChanged = false;
};

// The saved shape of a tree: node flags and child masks in depth-first pre-order.
class COctreeSkeleton
{
public:
    struct Entry
    {
        uint32_t m_flags = 0;
        uint32_t m_childMask = 0;
    };

    // Little-endian. Reading fails on a version other than 1 or any value that cannot be read; the
    // entry count is checked against the bytes left before anything is allocated.
    bool Serialize(CIOStream& stream, bool bWrite);
    void FreeNodes();

    uint32_t m_version = OCTREE_SKELETON_VERSION;
    uint8_t m_identity[OCTREE_SKELETON_IDENTITY_BYTES] = {};
    CBox m_rootBox;
    uint32_t m_nodeCount = 0;
    uint32_t m_maxDepth = 0;
    // m_nodeCount entries, or none.
    std::unique_ptr<Entry[]> m_entries;
};

// Virtual operations of the hierarchy are declared in its slot order.
class COctree : public CSpacialHeirarchy
{
public:
    // Becomes the global hierarchy; no root until CreateRoot or Reset.
    COctree();
    bool IntersectRay(GenericIntersection& query, CBoundedObject** object, uint32_t mask, bool bNearest,
                      uint32_t excludeMask) override;
    ~COctree() override;
    CBoundedBase* GetRoot() override { return m_root; }
    void InsertObject(CBoundedObject* object, bool bDynamic) override;
    void MoveObject(CBoundedObject* object, const CBox& box) override;
    // Logs and changes nothing.
    void OptimizeStaticObjects() override;
    void RemoveObject(CBoundedObject* object) override;
    // Walks every node and object without effect.
    void CheckNodes() override;
    void CollectAll(std::vector<CBoundedObject*>* list, uint32_t mask, bool bNoDelegation) override;
    void CollectInBox(const CBox& box, std::vector<CBoundedObject*>* list, uint32_t mask,
                      uint32_t excludeMask) override;
    void CollectByQuery(CSpatialQueryExpr& expression, std::vector<CBoundedObject*>* list,
                        uint32_t mask) override;

    COctreeNode* GetRootNode() { return m_root; }
    uint32_t GetMaxDepth() const { return m_maxDepth; }
    uint32_t GetSkeletonNodeCount() const { return m_skeletonNodeCount; }

    // Clears the tree and makes an empty root for the box, maximum depth 5.
    void CreateRoot(const CBox& box);
    // A new root for the box with every object placed again by the dynamic rule.
    void Reset(const CBox& box);
    // Frees every node; the objects leave the tree and stay in the own result list.
    void Clear();
    // Placement by the size rule; refused (logged, flag 0x1 clear) without a root.
    void InsertDynamic(CBoundedObject* object);
    void InsertStatic(CBoundedObject* object);
    // Placement at a given depth (at most 16), without the size rule.
    void InsertAtDepth(CBoundedObject* object, uint32_t depth, bool bStatic);
    // Nodes whose flags hold every bit of the mask (0: all nodes).
    uint32_t CountNodes(uint32_t mask) const;
    // Changes nothing.
    void OptimizeNodes(int32_t passes);
    // Null without a root.
    std::unique_ptr<COctreeSkeleton> CreateSkeleton(const uint8_t identity[OCTREE_SKELETON_IDENTITY_BYTES]);
    // Rebuilds the tree in the skeleton's shape and places every object again. A skeleton whose masks
    // do not describe exactly its node count, whose depth bytes disagree with the shape, or that is
    // deeper than 16 is refused (logged, false) and the tree is left as it was.
    bool ApplySkeleton(const COctreeSkeleton& skeleton);

    // Whether the searches read a compact copy of the tree now: after a change of the shape or the
    // static lists it is made again once node walks have read about as many nodes as the tree has.
    bool HasCompactCopy() const;

    // The next ray walk records the nodes and objects it visits for DebugDraw.
    void RecordNextWalk() { m_bRecordNextWalk = true; }
    void DebugDraw(CSceneDrawContext& context);

    // Debug recording: boxes, copied during the walk, so nothing freed since can be read.
    bool m_bRecordNextWalk = false;
    bool m_bRecordedDataValid = false;
    std::vector<CBox> m_recordedNodes;
    std::vector<CBox> m_recordedObjects;
    // Drawn in magenta; nothing fills them.
    std::vector<CBox> m_extraBoxes;
    CIntersectionResult m_recordedHit;
    CBox m_recordedHitBox;

private:
    void FreeTree();
    // Clears the tree and answers the objects it held (none without a root).
    std::vector<CBoundedObject*> TakeAllObjects();
    bool PrepareInsertion(CBoundedObject* object, const char* operation);
    // Removes the object from every node that lists it; no removal notice.
    void Unplace(CBoundedObject* object);
    uint32_t PlacementLevels(const CBox& box, uint32_t limit) const;

    void CollectAllAt(COctreeNode* node, std::vector<CBoundedObject*>& list, uint32_t mask,
                      bool bNoDelegation, int32_t pass);
    void CollectInBoxAt(COctreeNode* node, const CBox& box, std::vector<CBoundedObject*>& list, uint32_t mask,
                        uint32_t excludeMask, int32_t pass);
    void CollectByQueryAt(COctreeNode* node, CSpatialQueryExpr& expression, std::vector<CBoundedObject*>& list,
                          uint32_t mask, int32_t pass);
    void TestQueryObject(CBoundedObject* object, CSpatialQueryExpr& expression,
                         std::vector<CBoundedObject*>& list, uint32_t mask, int32_t pass);
    // Sets the context up for testing the object; false when the pass already took it or the mask
    // refuses it. keyHeld caches the state of the debugging key that replays recorded results
    // (-1: not read yet), so that a walk may read it once.
    bool BeginObjectQuery(CBoundedObject* object, uint32_t mask, int32_t pass, CSpatialQueryContext& context,
                          int8_t& keyHeld);
    // An object the query accepted goes on the list, or its delegate collects in its place.
    void TakeQueryObject(CBoundedObject* object, CSpatialQueryExpr& expression, std::vector<CBoundedObject*>& list,
                         uint32_t mask);
    // False once the walk is over (a first hit without nearest).
    bool RayWalkAt(COctreeNode* node, int32_t pass);
    bool RayTestObject(CBoundedObject* object, int32_t pass);
    // Sets up the segment filter for rays and beams; other queries walk unfiltered.
    void PrepareSegmentFilter(const GenericIntersection& query);
    // Whether the search reads the compact copy (made afresh when it is time) or walks the nodes.
    bool UsableCompactCopy();
    // The same walks over the compact copy, node by index: same tests, same order.
    bool RayWalkCompact(uint32_t index, int32_t pass);
    void CollectByQueryCompact(uint32_t index, CSpatialQueryExpr& expression, std::vector<CBoundedObject*>& list,
                               uint32_t mask, int32_t pass);
    void CollectAllCompact(uint32_t index, uint32_t rangeBegin, std::vector<CBoundedObject*>& list, uint32_t mask,
                           int32_t pass);
    // A box of the walk's path and the faces and lines of the leaf's polyhedron it lies wholly
    // inside of: boxes within it need not test those again.
    struct LeafEnclosure
    {
        const CBox* m_box;
        uint64_t m_passed;
        const LeafEnclosure* m_outer;
    };
    // What a collection by one leaf keeps for its whole walk.
    struct LeafWalk;
    // CollectByQueryCompact for an expression that is one leaf over a polyhedron: the same answers,
    // classifications, hints and cached results, the classification told what enclosing boxes
    // passed.
    void CollectByLeafCompact(uint32_t index, LeafWalk& walk, uint64_t passed, const LeafEnclosure* outer);
    // Its two halves: the node's classification and what follows from it, made in the parent's
    // loop; and the walk of a node the polyhedron crosses.
    void VisitLeafNode(uint32_t index, LeafWalk& walk, uint64_t passed, const LeafEnclosure* outer);
    void OpenLeafNode(uint32_t index, LeafWalk& walk, uint64_t inside, const LeafEnclosure* outer);
    void TestLeafObject(CBoundedObject* object, LeafWalk& walk, const LeafEnclosure* enclosure);

    uint32_t m_skeletonNodeCount = 0;
    std::unique_ptr<COctreeNode[]> m_skeletonBlock;
    COctreeNode* m_root = nullptr;
    uint32_t m_maxDepth = OCTREE_DEFAULT_MAX_DEPTH;
    // Lives as long as the tree: every node points at it.
    std::unique_ptr<COctreeCompactCopy> m_compact;

    // State of the ray walk.
    bool m_bNearest = false;
    CIntersectionResult m_best;
    uint32_t m_rayMask = 0;
    uint32_t m_rayExcludeMask = 0;
    CBoundedObject* m_bestObject = nullptr;
    GenericIntersection* m_currentQuery = nullptr;
    bool m_bRecording = false;
    // What box searches gather from nodes' cell indexes, kept for its storage.
    std::vector<COctreeListEntry*> m_gatherScratch;
    // The segment filter: on for rays and beams outside debug recording.
    bool m_bSegmentFilter = false;
    // A cheap slab test on boxes grown by a margin well beyond the query's box test's rounding: it
    // refuses only boxes that test would refuse too.
    struct SegmentFilter
    {
        C3DVector m_start;
        C3DVector m_end;
        float m_inverse[3] = {};
        bool m_parallel[3] = {};
        float m_margin = 0.0f;
        // What the query's box test works with: end - start, and a beam's radius.
        C3DVector m_delta;
        float m_radius = 0.0f;
    } m_segment;
};
