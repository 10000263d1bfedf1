// The octree: the scene's spatial hierarchy. Static objects are spread over the deepest nodes they
// overlap, dynamic ones sit in a few nodes sized from their own size and remember those nodes in
// their memberships, so moving one costs little. The tree owns its nodes; nodes own their static
// arrays and list entries; objects are never owned. The ray walk keeps its state in the tree: main
// thread only, one walk at a time.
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
class CSceneDrawContext;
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

// One entry of a node's dynamic list.
struct COctreeListEntry
{
    COctreeListEntry* m_next = nullptr;
    COctreeListEntry* m_previous = nullptr;
    CBoundedObject* m_object = nullptr;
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

    C3DVector m_centre;
    COctreeNode* m_children[OCTREE_CHILDREN] = {};
    COctreeNode* m_parent = nullptr;
    // In insertion order.
    std::vector<CBoundedObject*> m_staticObjects;
    // Newest first.
    COctreeListEntry* m_dynamicList = nullptr;
    int32_t m_passStamp = 0;
    uint32_t m_nodeFlags = 0;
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
    // False once the walk is over (a first hit without nearest).
    bool RayWalkAt(COctreeNode* node, int32_t pass);
    bool RayTestObject(CBoundedObject* object, int32_t pass);

    uint32_t m_skeletonNodeCount = 0;
    std::unique_ptr<COctreeNode[]> m_skeletonBlock;
    COctreeNode* m_root = nullptr;
    uint32_t m_maxDepth = OCTREE_DEFAULT_MAX_DEPTH;

    // State of the ray walk.
    bool m_bNearest = false;
    CIntersectionResult m_best;
    uint32_t m_rayMask = 0;
    uint32_t m_rayExcludeMask = 0;
    CBoundedObject* m_bestObject = nullptr;
    GenericIntersection* m_currentQuery = nullptr;
    bool m_bRecording = false;
};
