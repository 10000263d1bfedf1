// The ground-type cells laid over a terrain and the baked light colours at half-cell corners. A cell
// is found spatially through the mapping box (mode 0), one per terrain patch (mode 1) or one per
// 2 x 2 patches (mode 2); a terrain with a regular grid always maps spatially.
#pragma once

#include "core/Box.h"
#include "core/Color.h"
#include "core/SaveableElement.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CIOStream;
class CLightList;
class CMaterial;
class CPatchChild;
class CPatchGroup;
class CPatchSquare;
class CRenderablePatchGrid;
class CSceneDrawContext;
struct BlendTileCandidate;
struct CQuadRecord;
struct GroundTypeInfo;

constexpr uint8_t TYPE_GRID_NO_TYPE = 255;
constexpr uint32_t TYPE_GRID_COLOR_FILL = 0xFFFFFFFFu;

class CTerrainTypeGrid : public CSaveableElement
{
public:
    CTerrainTypeGrid();
    ~CTerrainTypeGrid() override;
    CTerrainTypeGrid(const CTerrainTypeGrid&) = delete;
    CTerrainTypeGrid& operator=(const CTerrainTypeGrid&) = delete;

    bool Serialize(CIOStream& stream, bool bWrite) override;

    // Negative sizes are 0; both layers 255, every colour corner 0xFFFFFFFF.
    void Resize(int32_t width, int32_t height);
    // Resize, keeping the overlapping cells and their colour corners.
    void ResizeKeepingContents(int32_t width, int32_t height);
    // 0 x 0 with identity transforms.
    void Reset();
    // A flat extent (below 0.0001) counts as 1.
    void SetMappingBox(const CBox& box);

    // True when the point maps into the grid (a unit coordinate of exactly 1 gives column = width,
    // which callers treat as outside). Column and row start at -1, the fraction at (0, 0).
    bool FindCellAt(float x, float y, int32_t& column, int32_t& row, C2DVector& fraction,
                    const CPatchGroup* terrain, const CPatchSquare* patch) const;
    // Four types and their bilinear weights; outside the grid nothing is written.
    void GetGroundTypesAt(const C3DVector& point, int32_t types[4], float weights[4], const CPatchGroup* terrain,
                          const CPatchSquare* patch) const;
    // The light colour under the point, each channel 0 to 2; black outside the grid.
    C3DVector GetColorAt(const C3DVector& point, const CPatchGroup* terrain) const;
    void SetCellType(int32_t x, int32_t y, int32_t type, bool bInvalidate, bool bSecond);
    // Each cell takes the first ground type whose map colour is the image's colour at its centre.
    void ApplyGroundMap(CMaterial& material);
    // Recomputes the colour corners from the lights; with a patch list only around those patches.
    void ComputeColorGrid(CPatchGroup& terrain, CLightList& lights, const std::vector<CPatchSquare*>* patches);
    // Appends a ground type per texture set of the file (read for the used sets), builds their
    // atlases and the draw order.
    void LoadGroundInfo(const char* fileName, bool bAllSets);
    // Paints the ground types under a terrain section (a quadtree node or square) through the
    // context, type by type in draw order.
    void PaintSection(CSceneDrawContext& context, CRenderablePatchGrid& terrain, CPatchChild* section);
    // The quads PaintSection draws: one list per ground type present, in draw order.
    std::vector<struct CGroundTypeQuads> CollectSectionQuads(CSceneDrawContext& context, CRenderablePatchGrid& terrain,
                                                             CPatchChild* section);

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    uint8_t GetCellType(int32_t x, int32_t y) const { return m_cellTypes[size_t(x) + size_t(y) * m_width]; }
    uint8_t GetSecondType(int32_t x, int32_t y) const { return m_secondTypes[size_t(x) + size_t(y) * m_width]; }
    // Corner (column, row) of (2w + 1) x (2h + 1).
    CColor GetCorner(int32_t column, int32_t row) const
    {
        return m_colors[size_t(column) + size_t(row) * size_t(2 * m_width + 1)];
    }
    void SetCorner(int32_t column, int32_t row, CColor color)
    {
        m_colors[size_t(column) + size_t(row) * size_t(2 * m_width + 1)] = color;
    }
    uint32_t GetGroundTypeCount() const { return uint32_t(m_groundTypes.size()); }

    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<int32_t> m_drawOrder;
    std::vector<int32_t> m_rankOfType;
    std::unique_ptr<uint8_t[]> m_cellTypes;
    std::unique_ptr<uint8_t[]> m_secondTypes;
    std::unique_ptr<CColor[]> m_colors;
    CBox m_mappingBox;
    CXForm m_boxToWorld;
    CXForm m_worldToBox;
    int32_t m_mappingMode = 1;
    std::vector<std::unique_ptr<GroundTypeInfo>> m_groundTypes;
    std::vector<bool> m_usedSets;

    // The terrain the grid lies on (not owned), for the patches a changed cell affects, and what
    // marks a terrain section's ground texture dirty.
    CPatchGroup* m_terrain = nullptr;
    std::function<void(uint16_t section)> m_markSectionDirty;

private:
    void CollectAffectedPatches(int32_t x, int32_t y, std::vector<CPatchChild*>& out) const;
    void ComputePatchSamples(CPatchGroup& terrain, CLightList& lights, const CPatchSquare& patch, CColor* samples,
                             bool bNeighbours) const;
    void ComputeSample(CLightList& lights, const C3DVector& point, const C3DVector& normal, CColor& out) const;
    void ReduceTypesToCount();
    // Reading after the sizes: both layers and the colours arrive whole before the grid is sized for
    // them, so that a record that does not hold them leaves the grid as it was.
    bool ReadCells(CIOStream& stream, uint32_t width, uint32_t height);
};

// The quads of one ground type in a section.
struct CGroundTypeQuads
{
    int32_t m_type = -1;
    std::vector<CQuadRecord> m_quads;
};

// One ground-type cell while a section is painted.
struct CGroundCellRecord
{
    bool HasType(int32_t type) const;
    void AddType(int32_t type);

    uint32_t m_seed = 0;
    // The nine colours of the cell's lattice points, or none.
    std::unique_ptr<uint32_t[]> m_colors;
    // Lattice points 3j + i, i along columns, j along rows.
    C3DVector m_points[9];
    // Bit t mod 32 for each type present; the second word is all ones once a type 31 mod 32 is.
    uint32_t m_typesLow = 0;
    uint32_t m_typesHigh = 0;
    // Draw ranks of the neighbours (blend tile order) and of the cell; 255 outside the grid.
    uint8_t m_ranks[9] = {255, 255, 255, 255, 255, 255, 255, 255, 255};
    // Quadrants of the cell in the section: 1 NW, 2 NE, 4 SW, 8 SE.
    uint8_t m_quadrants = 0;
};

void BuildCellNeighbourhood(CGroundCellRecord& record, int32_t x, int32_t y, const CTerrainTypeGrid& grid);
void CopyCellColors(CGroundCellRecord& record, const CRenderablePatchGrid& terrain, const CTerrainTypeGrid& grid,
                    int32_t x, int32_t y);
void SetCellPointsFromPatch(CGroundCellRecord& record, const CPatchSquare& patch);
void SetQuadrantPointsFromPatch(CGroundCellRecord& record, const CPatchSquare& patch, uint8_t bit);
void SetCellPointsFromGrid(CGroundCellRecord& record, int32_t x, int32_t y, const CTerrainTypeGrid& grid);
// Turns one blend tile into up to four quads (ground coordinates in the second texture set).
void AddCellQuads(const GroundTypeInfo& type, CSceneDrawContext& context, const C3DVector (&points)[9],
                  const BlendTileCandidate& tile, uint32_t& state, const uint32_t* colors, float alpha,
                  uint8_t quadrantMask, std::vector<CQuadRecord>& list);
