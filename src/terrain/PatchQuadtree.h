// The quadtree above a patch group's squares: boxes and spheres of neighbouring patches, region
// queries through small query objects, ray queries against the tessellated surface, and the grid
// layout of squares found through their neighbours. Each node's squares are one contiguous run of
// the group's square pointer array. Traversals that stamp squares share one process-wide counter:
// main thread only.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"
#include "scene/BoundedObject.h"
#include "terrain/PatchGroup.h"

#include <cstdint>
#include <vector>

class CRenderableInstance;
class CSceneDrawContext;
class CTerrainDecoration;
class RayInfo;
class CPatchNode;

// Whoever draws geometry projected onto the terrain through the nodes' projection lists.
class CPatchProjectionOwner
{
public:
    virtual ~CPatchProjectionOwner() = default;
    virtual bool HasProjectedObjects() const = 0;
    // Ranges are looked up no lower than a subtree of this many patches.
    virtual uint32_t GetMinPatchCount() const = 0;
    virtual bool IsDrawing() const = 0;
    virtual CRenderableInstance* GetMeshInstance() const = 0;
};

// One owner's triangle range drawn for a node (in units of quads: two triangles each).
struct CPatchProjection
{
    CPatchProjectionOwner* m_owner = nullptr;
    uint32_t m_first = 0;
    uint32_t m_count = 0;
};

class CPatchNode : public CPatchChild, public CBoundedBase
{
public:
    CPatchNode();
    // Deletes the child nodes; squares belong to the group.
    ~CPatchNode() override;

    void UpdateBounds(bool recursive);
    // The squares below that the query accepts, depth first with children taken 3 down to 0.
    void CollectLeaves(class CBasePatchQuery* query, std::vector<CPatchChild*>& out);
    void CollectInBox(const CBox& box, std::vector<CPatchChild*>& out, bool xyOnly);

    // Surface queries through a vertical ray at the point's x, y (z ignored).
    CPatchSquare* FindPatchAtXY(const C3DVector& point, bool test, int level);
    C3DVector GetPointAtXY(const C3DVector& point, int level);
    C3DVector GetNormalAtXY(const C3DVector& point, int level);
    bool GetPointAndNormalAtXY(const C3DVector& point, C3DVector& groundPoint, C3DVector& groundNormal, int level);

    // Nearest box first, pruning subtrees entered beyond the best hit.
    bool IntersectRay(RayInfo& ray, CPatchSquare*& square, bool nearest, int level);

    void ComputeGridLayout(class CPatchQuadrantMap& map);
    static void DrawProjectedRange(CPatchProjectionOwner& owner, CPatchChild* entry, CSceneDrawContext& context);

    CPatchChild* m_children[4] = {};
    CPatchSquare** m_leaves = nullptr;
    uint32_t m_leafCount = 0;
    float m_radius = 0.0f;
    // 32-bit, so that large grids keep their budgets right.
    uint32_t m_innerEdgeCount = 0;
    uint32_t m_innerCornerCount = 0;
    std::vector<CPatchProjection> m_projections;
    PatchNodeFactory m_nodeFactory;
};

// The default node factory.
CPatchNode* CreatePatchNode();

// A rectangle of grid cells.
struct CCellRect
{
    int32_t x, y, w, h;
};
// How a quadtree node splits its w x h cells at (x0, y0): about the power of two nearest half the
// longer side, into two halves when the shorter side is within a fifth of that, else four quarters;
// unused entries stay empty. Children may reach past the node's own rectangle: callers clip them.
void SplitCellRect(int32_t x0, int32_t y0, int32_t w, int32_t h, CCellRect rects[4]);

// The box of a quadtree entry (a node's, or its square's cached patch box); false without one.
bool GetPatchChildBox(const CPatchChild* child, CBox& box, float* radius = nullptr);

class CBasePatchQuery
{
public:
    virtual ~CBasePatchQuery() = default;
    virtual void SetFlag(int32_t xyOnly) { m_xyOnly = xyOnly; }
    // True when the entry may hold results.
    virtual bool TestChild(const CPatchChild* child) = 0;
    virtual bool TestDecoration(const CTerrainDecoration* decoration)
    {
        (void)decoration;
        return false;
    }

    // 0 plain, 1 walking (decorations by their walk sphere), 2 placing (by their placement sphere).
    int32_t m_mode = 0;
    int32_t m_xyOnly = 0;
};

constexpr int32_t PATCH_QUERY_WALK = 1;
constexpr int32_t PATCH_QUERY_PLACEMENT = 2;

// Entries whose box holds the point in x and y (bounds included).
class CPatchXYQuery : public CBasePatchQuery
{
public:
    explicit CPatchXYQuery(const C3DVector& point) : m_point(point) {}
    bool TestChild(const CPatchChild* child) override;

    C3DVector m_point;
};

// Entries whose box overlaps the query box (grown by 2 when the mode is not 0).
class CPatchBoxQuery : public CBasePatchQuery
{
public:
    explicit CPatchBoxQuery(const CBox& box) : m_box(box) {}
    bool TestChild(const CPatchChild* child) override;
    // The decoration's walk or placement sphere (by the mode, scaled by the decoration) against the
    // box, over x and y only with the XY-only flag; false without a decoration or mesh instance.
    bool TestDecoration(const CTerrainDecoration* decoration) override;

    CBox m_box;
};

// Squares laid out on integer positions, in four growable tables by the signs of x and y.
class CPatchQuadrantMap
{
public:
    struct Quadrant
    {
        std::vector<CPatchSquare*> m_entries;
        CPatchSquare* m_fill = nullptr;
        int32_t m_maxX = -1;
        int32_t m_maxY = -1;
    };

    void Clear();
    void Store(int32_t x, int32_t y, CPatchSquare* square);
    CPatchSquare* Get(int32_t x, int32_t y) const;
    int32_t GetWidth() const;
    int32_t GetHeight() const;

    Quadrant m_quadrants[4];
};

// Bit k of x becomes bit 2k, bit k of y bit 2k + 1.
uint64_t InterleaveBits(uint32_t x, uint32_t y);

// The process-wide visit counter and busy flag of stamped traversals.
uint32_t BeginPatchVisit();
void EndPatchVisit();
uint32_t GetPatchVisitCounter();
bool IsPatchVisitBusy();
