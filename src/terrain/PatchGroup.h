// The terrain surface: a grid of w x h cells, each a bicubic Bezier patch over one shared control
// net of (3w+1) x (3h+1) points, of which only the heights are stored (x and y follow the lattice of
// origin and extent). Neighbouring patches share their border points, so the surface is continuous.
// Every evaluation goes through a small cache of patches: a cached-patch record stays valid only
// until the next cache operation of its structure, so copy what you need before evaluating another.
#pragma once

#include "core/Box.h"
#include "core/SaveableElement.h"
#include "core/Vector.h"

#include <cstdint>
#include <memory>
#include <vector>

class CIOStream;
class CGroundDrawInterface;
class CPatchGroup;
class CPatchNode;
class CGridStructureBase;
class RayInfo;

constexpr uint16_t PATCH_NO_SECTION = 0xFFFF;
constexpr uint8_t PATCH_CELL_NOT_CACHED = 255;
constexpr uint32_t PATCH_CACHE_SLOTS = 80;

// Edge directions of a cell: 0 = row - 1 (v = 0), 1 = column + 1 (u = 1), 2 = row + 1 (v = 1),
// 3 = column - 1 (u = 0).
constexpr int PATCH_EDGE_COUNT = 4;

// The head shared by squares and quadtree nodes.
class CPatchChild
{
public:
    explicit CPatchChild(uint8_t leaf) : m_leaf(leaf) {}
    virtual ~CPatchChild() = default;
    CPatchChild(const CPatchChild&) = delete;
    CPatchChild& operator=(const CPatchChild&) = delete;

    bool IsLeaf() const { return m_leaf != 0; }
    // The section index of this entry or of the nearest ancestor that has one; PATCH_NO_SECTION.
    uint16_t GetSectionIndex() const;

    // Tessellation budgets of the subtree (a square counts as one patch).
    uint32_t GetPatchCount() const;
    // Distinct patch corners: (rw + 1)(rh + 1) for a node's rectangle.
    uint32_t GetCornerCount() const;
    uint32_t GetCoarseTriangleCount() const;
    // The largest uniform level whose shared-border tessellation of every patch below fits both
    // budgets.
    uint32_t GetMaxUniformLevel(uint32_t faceBudget, uint32_t vertexBudget) const;

    CPatchNode* m_parent = nullptr;
    CPatchGroup* m_group = nullptr;
    // The traversal that last reached this entry (see the visit stamps of the quadtree).
    uint32_t m_visitStamp = 0;
    uint16_t m_sectionIndex = PATCH_NO_SECTION;
    uint8_t m_leaf;
};

// One grid cell; square i of a group describes cell i.
class CPatchSquare : public CPatchChild
{
public:
    CPatchSquare() : CPatchChild(1) {}

    // The surface at patch parameters u, v in [0, 1]; exact 0 and 1 take the cheaper border forms.
    // Without a patch: (0, 0, 0) and (0, 0, 1).
    C3DVector EvaluatePoint(float u, float v) const;
    C3DVector EvaluateNormal(float u, float v) const;
    void EvaluatePointAndNormal(float u, float v, C3DVector& point, C3DVector& normal) const;

    // The square across an edge direction 0..3, or null.
    CPatchSquare* GetNeighbour(int direction) const;
    // The first direction whose neighbour is other, else -1.
    int GetNeighbourDirection(const CPatchSquare* other) const;
    void InvalidateCachedPatch() const;

    // The ray against this patch tessellated uniformly at |level| (level 0: the two corner
    // triangles); a negative level also moves the hit onto the curved surface. The hit's two
    // parameter words become the patch parameters u and v.
    bool IntersectRay(RayInfo& ray, bool nearest, int level) const;
    // The patch parameters under a world x, y through a vertical ray; (-1, -1) on a miss.
    C2DVector FindUVAt(float x, float y, int level) const;

    int32_t m_cellIndex = -1;
};

// One slot of the patch cache.
struct CPatchCacheEntry
{
    CBox m_box;
    // The slot's place in the recency list (slot numbers; -1 at either end).
    int32_t m_previous = -1;
    int32_t m_next = -1;
    int32_t m_cell = -1;
    float m_radius = 0.0f;
    C3DVector m_points[16];
    // t(P0); t(P3) - t(P0); t(P12) - t(P0); t(P15); t(P12) - t(P15); t(P3) - t(P15).
    C2DVector m_textureFrame[6];

    // From the texture coordinates of the corners P0, P3, P12, P15.
    void SetTextureFrame(const C2DVector& t0, const C2DVector& t3, const C2DVector& t12, const C2DVector& t15);
};

// The control net's owner: the patch cache and the map from cells to cache slots.
class CBaseStructure : public CSaveableElement
{
public:
    CBaseStructure();
    ~CBaseStructure() override;
    CBaseStructure(const CBaseStructure&) = delete;
    CBaseStructure& operator=(const CBaseStructure&) = delete;

    virtual void ResizeCellMap(uint32_t count);
    // The 16 control points of a cell's patch; false for an invalid cell.
    virtual bool GetPatchControlPoints(int32_t cell, C3DVector* points) const = 0;
    virtual void FreeCellMap();
    virtual bool SetControlPoints(const C3DVector* points, uint32_t width, uint32_t height) = 0;
    virtual bool BuildFromHeights(const float* heights, const C3DVector* normals, const C2DVector& cellSize,
                                  const C3DVector& origin, uint32_t width, uint32_t height);
    virtual void BuildQuadtree(CPatchNode* root) = 0;
    virtual int32_t GetNeighbourCell(int32_t cell, int direction) const = 0;
    virtual int32_t GetCellAtPoint(const C3DVector& point) const = 0;
    virtual int32_t GetCellIndex(int32_t column, int32_t row) const { (void)column, (void)row; return -1; }
    virtual bool GetCellColRow(int32_t cell, int32_t& column, int32_t& row) const;
    virtual void EnableCellFlags(bool enabled) { (void)enabled; }
    virtual bool IsCellFlagSet(int32_t) const { return false; }
    virtual bool IsCellFlagFull(int32_t) const { return false; }
    virtual void IncrementCellFlag(int32_t) {}
    virtual void SetCellFlagFull(int32_t) {}
    virtual void DecrementCellFlag(int32_t) {}
    virtual void ClearCellFlag(int32_t) {}
    // Point (i, j) of a cell's patch, P[4j + i]; every cached patch sharing it is invalidated.
    virtual void SetControlPoint(int32_t cell, int32_t j, int32_t i, const C3DVector& point) = 0;

    // The cached patch of a cell, loaded on a miss into the least recently used slot; null for an
    // invalid cell. Valid until the next cache operation.
    CPatchCacheEntry* GetCachedPatch(int32_t cell);
    void SetCacheSize(uint32_t count);
    void ClearCache();
    void InvalidateCell(int32_t cell);
    void InvalidateCachedPatch(uint32_t slot);

    uint32_t GetCacheSize() const { return uint32_t(m_cache.size()); }
    uint32_t GetCellMapLength() const { return m_cellMapLength; }
    // The slot holding a cell's patch, PATCH_CELL_NOT_CACHED when none (or an invalid cell).
    uint8_t GetCellSlot(int32_t cell) const;
    // Slot numbers from the most to the least recently used.
    std::vector<uint32_t> GetRecencyOrder() const;
    const CPatchCacheEntry& GetCacheSlot(uint32_t slot) const { return m_cache[slot]; }
    CPatchCacheEntry& GetCacheSlot(uint32_t slot) { return m_cache[slot]; }

    CPatchGroup* m_owner = nullptr;

protected:
    bool FillCachedPatch(uint32_t slot, int32_t cell);
    void TouchCachedPatch(uint32_t slot);
    void ResetCellMap();

private:
    void Unlink(uint32_t slot);
    void PushFront(uint32_t slot);
    void PushBack(uint32_t slot);

    std::vector<CPatchCacheEntry> m_cache;
    std::unique_ptr<uint8_t[]> m_cellMap;
    uint32_t m_cellMapLength = 0;
    int32_t m_front = -1;
    int32_t m_back = -1;
};

// The grid's dimensions, placement and per-cell flag bytes.
class CGridStructureBase : public CBaseStructure
{
public:
    bool SetControlPoints(const C3DVector* points, uint32_t width, uint32_t height) override;
    bool BuildFromHeights(const float* heights, const C3DVector* normals, const C2DVector& cellSize,
                          const C3DVector& origin, uint32_t width, uint32_t height) override;
    void BuildQuadtree(CPatchNode* root) override;
    int32_t GetNeighbourCell(int32_t cell, int direction) const override;
    int32_t GetCellIndex(int32_t column, int32_t row) const override;
    bool GetCellColRow(int32_t cell, int32_t& column, int32_t& row) const override;
    void EnableCellFlags(bool enabled) override;
    bool IsCellFlagSet(int32_t cell) const override;
    bool IsCellFlagFull(int32_t cell) const override;
    void IncrementCellFlag(int32_t cell) override;
    void SetCellFlagFull(int32_t cell) override;
    void DecrementCellFlag(int32_t cell) override;
    void ClearCellFlag(int32_t cell) override;
    void SetControlPoint(int32_t cell, int32_t j, int32_t i, const C3DVector& point) override;
    bool Serialize(CIOStream& stream, bool bWrite) override;

    virtual void Resize(uint32_t width, uint32_t height);
    // Origin and extent from the net's points.
    virtual void RecomputeBounds();
    virtual void SetControlHeight(uint32_t column, uint32_t row, const C3DVector& point) = 0;
    virtual C3DVector GetControlPoint(uint32_t column, uint32_t row) const = 0;

    // The quadtree over the cells of the rectangle (x0, y0, rw, rh), its squares written to
    // leaves[0 .. count - 1]. A child rectangle is clipped to its parent's.
    void BuildQuadtreeRange(CPatchNode* node, int32_t x0, int32_t y0, int32_t rw, int32_t rh,
                            CPatchSquare** leaves, uint32_t count);

    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetCellCount() const { return m_width * m_height; }
    bool HasCellFlags() const { return m_cellFlags != nullptr; }

    std::unique_ptr<uint8_t[]> m_cellFlags;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint8_t m_cellFlagsEnabled = 1;
    C3DVector m_origin;
    C3DVector m_extent;
    // 1: the record stores x, y and z of every net point; 0: heights only.
    uint8_t m_fullPoints = 0;

protected:
    bool IsValidCell(int32_t cell) const { return cell >= 0 && uint32_t(cell) < GetCellCount(); }
    // Reading after the sizes: the flags and the net arrive whole before the grid is sized for them,
    // so that a record that does not hold them leaves the grid as it was.
    bool ReadCells(CIOStream& stream, uint32_t width, uint32_t height, const float bounds[6], uint8_t hasFlags,
                   uint8_t enabled);
};

// The regular lattice: heights only, (3w+1) * (3h+1) of them row by row. Final: the point queries
// read its lattice directly, which a subclass's own control points would contradict.
class CRegularGridStructure final : public CGridStructureBase
{
public:
    bool GetPatchControlPoints(int32_t cell, C3DVector* points) const override;
    // What a cell's sixteen points are spelled from: x of its four net columns, y of its four net
    // rows and its first height (rows GetNetColumns() apart); false outside the grid or without a net.
    bool GetPatchLattice(int32_t column, int32_t row, float xs[4], float ys[4], const float*& heights) const;
    int32_t GetCellAtPoint(const C3DVector& point) const override;
    void Resize(uint32_t width, uint32_t height) override;
    void SetControlHeight(uint32_t column, uint32_t row, const C3DVector& point) override;
    C3DVector GetControlPoint(uint32_t column, uint32_t row) const override;

    const float* GetHeights() const { return m_heights.get(); }
    uint32_t GetNetColumns() const { return 3 * m_width + 1; }
    uint32_t GetNetRows() const { return 3 * m_height + 1; }

private:
    std::unique_ptr<float[]> m_heights;
};

// A height image: width x height pixel words, row by row; the low 24 bits of a word are the height.
struct CHeightImage
{
    const uint32_t* m_pixels = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

// The texture mapping of a terrain section, from which patch texture frames are solved.
struct CSectionTextureMapping
{
    C2DVector m_origin;
    C2DVector m_axisA;
    C2DVector m_axisB;
};

using PatchNodeFactory = CPatchNode* (*)();

class CPatchGroup : public CSaveableElement
{
public:
    CPatchGroup();
    ~CPatchGroup() override;
    CPatchGroup(const CPatchGroup&) = delete;
    CPatchGroup& operator=(const CPatchGroup&) = delete;

    bool Serialize(CIOStream& stream, bool bWrite) override;
    virtual uint32_t ResizeSquares(uint32_t count);
    // Releases the patches and deletes the grid structure.
    virtual void Clear();
    // Builds the net, the squares and the quadtree from a height image over extent (x, y, height
    // scale) placed at origin. Nothing is built (one log line) for 0 columns or rows or a zero extent.
    virtual void BuildFromHeightfield(const CHeightImage& image, const C3DVector& extent, uint32_t columns,
                                      uint32_t rows, const C3DVector& origin);
    // Sections for texture frames: none in a plain group.
    virtual uint32_t GetSectionCount() const { return 0; }
    // False when the section is not in use (its frame is then left as it was).
    virtual bool GetSectionTextureMapping(uint32_t section, CSectionTextureMapping& mapping) const
    {
        (void)section, (void)mapping;
        return false;
    }

    // The square under a world point and the patch parameter there; null outside the grid.
    CPatchSquare* FindCellAt(const C3DVector& point, C2DVector& fraction) const;
    CPatchSquare* FindPatchAt(const C3DVector& point) const;
    // Outside the grid: (x, y, 0), (0, 0, 1) and false with the outputs untouched.
    C3DVector GetPointAt(const C3DVector& point) const;
    C3DVector GetNormalAt(const C3DVector& point) const;
    bool GetPointAndNormalAt(const C3DVector& point, C3DVector& groundPoint, C3DVector& groundNormal) const;
    CPatchSquare* GetSquare(int32_t column, int32_t row) const;
    void SetMapping(const C2DVector& origin, float m00, float m01, float m10, float m11);
    CPatchCacheEntry* GetCachedPatch(int32_t cell) const;

    void SetGridStructure(std::unique_ptr<CGridStructureBase> structure);
    void ReleasePatches();
    void RebuildQuadtree();
    // Takes a registered interface out of every node list; nothing when it is not registered.
    void RemoveGroundDrawInterface(CGroundDrawInterface* gdi);

    CGridStructureBase* GetGridStructure() const { return m_gridStructure.get(); }
    // The structure when it is the regular lattice, else null.
    const CRegularGridStructure* GetLattice() const { return m_lattice; }
    CPatchNode* GetRoot() const { return m_root.get(); }
    uint32_t GetSquareCount() const { return m_squareCount; }
    CPatchSquare* GetSquareByIndex(uint32_t index) const
    {
        return index < m_squareCount ? &m_squares[index] : nullptr;
    }
    // The squares in quadtree leaf order.
    CPatchSquare** GetSquarePointers() const { return m_squarePointers.get(); }

    PatchNodeFactory m_nodeFactory;
    float m_mapping[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    C2DVector m_mappingOrigin;
    uint8_t m_regularGrid = 0;

private:
    // The cell column and row under a world point and the patch parameters there; false outside
    // the range the mapping can index.
    bool MapToCell(const C3DVector& point, int32_t& column, int32_t& row, C2DVector& fraction) const;

    std::unique_ptr<CGridStructureBase> m_gridStructure;
    // The structure when it is the regular lattice, whose points the queries read directly.
    const CRegularGridStructure* m_lattice = nullptr;
    std::unique_ptr<CPatchNode> m_root;
    std::unique_ptr<CPatchSquare*[]> m_squarePointers;
    std::unique_ptr<CPatchSquare[]> m_squares;
    uint32_t m_squareCount = 0;
};

// The Bernstein weights of t, and their derivatives.
void BezierBasis(float t, float basis[4]);
void BezierBasisAndDerivatives(float t, float basis[4], float derivatives[4]);
