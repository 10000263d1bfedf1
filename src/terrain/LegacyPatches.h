// Old map streams kept the patch surface as a quadtree of patches, each with its own 16 control
// points, or as a compact grid of 16-bit heights. These classes read such a tree (they are never
// written) so that the map stream can lay its leaves out on a grid and copy their points into the
// regular control net. Main thread only: the records consult one process-wide current terrain.
#pragma once

#include "core/Box.h"
#include "core/SaveableElement.h"
#include "core/Vector.h"
#include "scene/BoundedObject.h"
#include "terrain/Decorations.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CIOStream;
class COldPatchNode;
class COldPatchSquare;
class CRenderablePatchGrid;

// The terrain an old stream is loading into; its regular-grid flag and type grid steer the records.
// Returns the previous one.
CRenderablePatchGrid* SetCurrentLegacyTerrain(CRenderablePatchGrid* terrain);
CRenderablePatchGrid* GetCurrentLegacyTerrain();

constexpr uint16_t OLD_PATCH_NONE = 0xFFFF;
constexpr uint16_t OLD_PATCH_NODE_CODE = 0xFFFE;
// Node records nested deeper than this fail instead of running the stack out.
constexpr uint32_t OLD_PATCH_MAX_DEPTH = 64;
// A layout of more cells than this per leaf comes from links no real map has.
constexpr uint64_t OLD_PATCH_MAX_CELLS_PER_LEAF = 4;

class COldPatchChild : public CSaveableElement, public CBoundedBase
{
public:
    explicit COldPatchChild(uint32_t leaf) : m_leaf(leaf) {}
    COldPatchChild(const COldPatchChild&) = delete;
    COldPatchChild& operator=(const COldPatchChild&) = delete;

    // Reading only: version, id block, two discarded words (absent on a regular grid).
    bool Serialize(CIOStream& stream, bool bWrite) override;
    virtual void UpdateBounds() = 0;
    virtual void UpdateBoundsUpward() = 0;

    bool IsLeaf() const { return m_leaf != 0; }

    COldPatchNode* m_parent = nullptr;
    COldPatchNode* m_root = nullptr;
    uint32_t m_visitStamp = 0;
    uint32_t m_leaf;
};

class COldPatchSquare : public COldPatchChild
{
public:
    COldPatchSquare() : COldPatchChild(1) {}

    bool Serialize(CIOStream& stream, bool bWrite) override;
    void UpdateBounds() override;
    void UpdateBoundsUpward() override;
    // The first direction whose neighbour is other, else -1.
    int GetNeighbourDirection(const COldPatchSquare* other) const;

    uint16_t m_leafIndex = OLD_PATCH_NONE;
    uint16_t m_gridColumn = OLD_PATCH_NONE;
    uint16_t m_gridRow = OLD_PATCH_NONE;
    // P[4 row + column].
    C3DVector m_points[16];
    // Edge directions 0: row - 1, 1: column + 1, 2: row + 1, 3: column - 1.
    COldPatchSquare* m_neighbours[4] = {};
};

class COldRenderablePatchSquare : public COldPatchSquare
{
public:
    COldRenderablePatchSquare() = default;
    // The decorations let their ground-draw interfaces go first.
    ~COldRenderablePatchSquare() override = default;

    bool Serialize(CIOStream& stream, bool bWrite) override;
    // The points' box grown by the world boxes of the decorations that have an instance.
    void UpdateBounds() override;

    uint32_t m_word = 1;
    uint32_t m_squareValue = 0;
    uint8_t m_edgeLevels[4] = {1, 1, 1, 1};
    uint32_t m_vertexCount = 4;
    uint32_t m_triangleCount = 2;
    int32_t m_sectionMarks[2] = {-1, -1};
    CDecorationList m_decorations;
};

using OldPatchSquareFactory = COldPatchSquare* (*)();
using OldPatchNodeFactory = COldPatchNode* (*)();
COldPatchSquare* CreateOldPatchSquare();
COldPatchSquare* CreateOldRenderablePatchSquare();
COldPatchNode* CreateOldPatchNode();

// Old leaves on integer positions: four tables by the signs of x and y, each a sparse map from the
// interleaved magnitudes, so that far-flung links cost no more than the leaves placed.
class COldPatchQuadrantMap
{
public:
    struct Quadrant
    {
        std::unordered_map<uint64_t, COldPatchSquare*> m_entries;
        int32_t m_maxX = -1;
        int32_t m_maxY = -1;
    };

    void Clear();
    void Store(int32_t x, int32_t y, COldPatchSquare* square);
    COldPatchSquare* Get(int32_t x, int32_t y) const;
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    // The smallest x and y that a position can have in the current extent.
    int32_t GetMinX() const;
    int32_t GetMinY() const;
    uint64_t GetStoredCount() const;

    Quadrant m_quadrants[4];
};

// Occupied positions with x0 <= x < x1 and y0 <= y < y1.
int CountMapSquares(const COldPatchQuadrantMap& map, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

class COldPatchNode : public COldPatchChild
{
public:
    COldPatchNode();
    ~COldPatchNode() override;

    // The whole tree below this node (reading only).
    bool Serialize(CIOStream& stream, bool bWrite) override;
    void UpdateBounds() override;
    void UpdateBoundsUpward() override;
    void RefreshBounds(bool bRecursive, bool bLeaves);
    // The union of the children's boxes recomputed from the leaves' points; zero without children.
    CBox ComputeBounds() const;

    COldPatchNode* CreateChildNode();
    // The root's leaf array of n new leaves from the leaf factory.
    void CreateLeaves(uint32_t count);
    void DeleteChildren();

    void ComputeGridLayout(COldPatchQuadrantMap& map);
    void BuildFromLayout(int32_t x0, int32_t y0, int32_t w, int32_t h, const COldPatchQuadrantMap& map,
                         COldPatchSquare** leaves, uint32_t count);

    uint32_t GetRootLeafCount() const;
    COldPatchSquare* GetRootLeaf(uint32_t index) const;

    COldPatchChild* m_children[4] = {};
    // Into the root's array of all leaves (null when a record's offsets lead outside it).
    COldPatchSquare** m_leaves = nullptr;
    int32_t m_leafCount = -1;
    OldPatchSquareFactory m_leafFactory = CreateOldPatchSquare;
    OldPatchNodeFactory m_nodeFactory = CreateOldPatchNode;

private:
    bool SerializeNode(CIOStream& stream, uint32_t depth);
    bool SerializeCompactGrid(CIOStream& stream);

    // The root's own leaves and their array.
    std::vector<std::unique_ptr<COldPatchSquare>> m_ownedLeaves;
    std::vector<COldPatchSquare*> m_leafArray;
};
