// Level geometry for the physics. Tree containers keep their children under an implicit box tree of
// two branches per node. A patch shape holds one terrain patch as a grid of triangles and a soup
// bowl holds a run of up to 128 mesh faces; both are filled into one of two pools of 128 entries on
// demand by the light proxies that stand for every patch and every face run of the level, least
// recently used first. Main thread only: the pools and the traversal stacks are shared globals.
#pragma once

#include "physics/CollisionShape.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class CMaterial;
class CMeshInstance;
class CPatchGroup;
class CCachedPatchShape;
class CCachedPolygonSoupBowl;

constexpr uint32_t COLLISION_CACHE_ENTRIES = 128;
constexpr int32_t PATCH_SHAPE_GRID = 4;
constexpr int32_t SOUP_BOWL_RUN = 128;

class CBaseBSPContainerShape : public CContainerShapeBase
{
public:
    CBaseBSPContainerShape();

    // Node boxes level by level from the children's boxes; callers pass the child count.
    void BuildTree(int32_t leafCount);

    void SetTransform(const CXForm& xform) override;
    // Short queries collect the leaves in their box and test them in order; long ones search the
    // tree best first.
    bool Intersect(GenericIntersection& query) override;
    void CollectShapesInBox(const CBox& box, std::vector<QZCollisionShape*>& out) override;
    bool ContactTest(const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit) override;
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;

    std::vector<CBox> m_nodes;
    int32_t m_depth = 0;
    int32_t m_leafBase = 0;

private:
    bool IntersectLong(GenericIntersection& query);
    // Whether the subtree of the entry at the level holds children.
    bool HoldsChildren(int32_t index, int32_t level) const;
};

class CBSPContainerShape : public CBaseBSPContainerShape
{
public:
    // Takes ownership of the first count shapes.
    CBSPContainerShape(const std::vector<QZCollisionShape*>& shapes, int32_t count);
    ~CBSPContainerShape() override;

    // Flags from the children, their order by box, then the tree.
    void Rebuild();
    void SetTransform(const CXForm& xform) override;

    uint32_t GetChildCount() const override { return uint32_t(m_children.size()); }
    QZCollisionShape* GetChild(uint32_t index) const override;

    std::vector<QZCollisionShape*> m_children;
    std::vector<int32_t> m_order;
};

class CPatchShape : public CBaseBSPContainerShape
{
public:
    CPatchShape();

    // The owner's patch as n x n cells of two triangles each, in tree order; a null owner frees the
    // entry.
    void Fill(int32_t gridSize, CCachedPatchShape* owner);

    uint32_t GetChildCount() const override { return uint32_t(m_triangleCount); }
    QZCollisionShape* GetChild(uint32_t index) const override;

    CPolygonArrays m_arrays;
    int32_t m_triangleCount = 0;
    int32_t m_gridSize = 0;
    float m_cellStep = 0.0f;
    std::unique_ptr<CIndexedPolygonCollsionShape[]> m_triangles;
    std::vector<int32_t> m_cellOrder;
    CPatchGroup* m_patchGroup = nullptr;
    int32_t m_patchIndex = -1;
    CCachedPatchShape* m_owner = nullptr;
    std::list<int32_t>::iterator m_recencyLink;
    float m_lastUse = 0.0f;
};

class CPolygonSoupBowl : public CBaseBSPContainerShape
{
public:
    CPolygonSoupBowl();

    // The owner's run of faces in the mesh's face-tree order; a null owner frees the entry.
    void Fill(CCachedPolygonSoupBowl* owner);

    uint32_t GetChildCount() const override { return uint32_t(m_polygonCount); }
    QZCollisionShape* GetChild(uint32_t index) const override;

    int32_t m_capacity = 0;
    std::unique_ptr<CPolygonCollsionShape[]> m_polygons;
    CMeshInstance* m_meshInstance = nullptr;
    int32_t m_firstFace = -1;
    int32_t m_polygonCount = 0;
    CCachedPolygonSoupBowl* m_owner = nullptr;
    std::list<int32_t>::iterator m_recencyLink;
    float m_lastUse = 0.0f;
};

class CCachedPatchShape : public CContainerShapeBase
{
public:
    CCachedPatchShape(CPatchGroup* group, int32_t patchIndex);
    ~CCachedPatchShape() override;

    // The pool entry holding this patch, filled on a miss.
    CPatchShape* Acquire();
    void Release();

    void SetCollisionTag(int32_t tag) override;
    bool Intersect(GenericIntersection& query) override;
    void CollectShapesInBox(const CBox& box, std::vector<QZCollisionShape*>& out) override;
    bool ContactTest(const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit) override;
    void SetTransform(const CXForm& xform) override;
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;
    uint32_t GetChildCount() const override;
    QZCollisionShape* GetChild(uint32_t index) const override;

    CPatchGroup* m_patchGroup;
    int32_t m_patchIndex;
    int32_t m_poolIndex = -1;

private:
    void ComputeBox();
};

class CCachedPolygonSoupBowl : public CContainerShapeBase
{
public:
    CCachedPolygonSoupBowl(CMeshInstance* instance, int32_t firstFace, int32_t faceCount);
    ~CCachedPolygonSoupBowl() override;

    CPolygonSoupBowl* Acquire();
    void Release();

    void SetCollisionTag(int32_t tag) override;
    bool Intersect(GenericIntersection& query) override;
    void CollectShapesInBox(const CBox& box, std::vector<QZCollisionShape*>& out) override;
    bool ContactTest(const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit) override;
    void SetTransform(const CXForm& xform) override;
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;
    uint32_t GetChildCount() const override;
    QZCollisionShape* GetChild(uint32_t index) const override;

    CMeshInstance* m_meshInstance;
    int32_t m_firstFace;
    int32_t m_faceCount;
    int32_t m_poolIndex = -1;
};

// The caches' clock: by default the game world's time (0 without a world); a level installs its
// accumulated time.
using CollisionCacheClock = float (*)();
void SetCollisionCacheClock(CollisionCacheClock clock);
float GetCollisionCacheClock();

// The last use of the least recently used entry, or the game world's time (0 without a world) while
// the pool does not exist.
float GetPatchCacheOldestUse();
float GetSoupCacheOldestUse();
// The caches' clock minus that last use, so that the stamps are read by the clock that wrote them;
// 0 while the pool does not exist.
float GetPatchCacheAge();
float GetSoupCacheAge();

// Frees both pools (their proxies lose their entries) and the traversal stacks; the physics world's
// destructor calls it.
void FreeCollisionShapeCaches();

// For tests and diagnostics.
CPatchShape* GetPatchCacheEntry(int32_t index);
CPolygonSoupBowl* GetSoupCacheEntry(int32_t index);
// Entry indices from the most to the least recently used; empty without the pool.
std::vector<int32_t> GetPatchCacheRecency();
std::vector<int32_t> GetSoupCacheRecency();
// Stacks in the collection, contact and heap pools.
void GetTraversalStackCounts(size_t counts[3]);

// The group a face of the material takes in a bowl of group 1, 2 or 10.
int32_t GetPolygonGroupForMaterial(const CMaterial& material);
// Frees the traversal stacks (part of FreeCollisionShapeCaches).
void FreeTreeTraversalStacks();
