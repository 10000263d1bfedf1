// The ground-type grid: cell lookup per mapping mode, the type blend, the light colours and the record.
#include "TerrainTestUtil.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "core/IOStream.h"
#include "image/Material.h"
#include "support/TempDir.h"
#include "terrain/GroundTypes.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace
{

using terrain_test::MakeGroup;

// Checks the ground-type grid through its public calls: point to cell, cell to blended types and
// colour, type edits to dirty sections, and the whole grid to a byte record and back. The helpers
// build grids whose expected answers can be read from the coordinates: MakeSpatial derives a
// cell's type from its position, and Write and Read pass the record through a memory stream.
// Terrains come from MakeGroup with zero heights, so a patch's u and v follow x and y directly and
// the light falls on every point at the same angle.
float Flat(uint32_t, uint32_t)
{
    return 0.0f;
}

// w x h cells over [0, w] x [0, h], cell (x, y) typed x + 10 y.
void MakeSpatial(CTerrainTypeGrid& grid, int32_t w, int32_t h)
{
    // A new grid starts in mode 1, where a lookup without a terrain finds nothing. Mode 0 places
    // points by the mapping box alone, which lets these grids be queried with a null terrain.
    grid.m_mappingMode = 0;
    grid.Resize(w, h);
    // One world unit per cell, so the whole part of a coordinate is the cell and the rest is the
    // fraction: x = 3.25 is column 3 at 0.25. A later SetMappingBox call rescales this without
    // touching the cells.
    grid.SetMappingBox(CBox(C3DVector(0, 0, -1), C3DVector(float(w), float(h), 1)));
    // Cells are stored row by row. Up to ten columns the tens digit of a type is its row and the
    // units digit its column, so 43 is column 3, row 4. The largest value used here, 77, stays
    // clear of 255, the value of a cell without a type.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            grid.m_cellTypes[size_t(x + y * w)] = uint8_t(x + 10 * y);
}

// The types keep their default contents; what matters is how many there are, since the grid lowers
// type numbers to the last existing one. With none added, any byte is kept as it is.
void AddTypes(CTerrainTypeGrid& grid, int count)
{
    for (int t = 0; t < count; ++t)
        grid.m_groundTypes.push_back(std::make_unique<GroundTypeInfo>());
}

// The second argument of Serialize selects writing. EXPECT is used because the ASSERT macros
// return without a value and so cannot stand in a function that returns one. The bytes are copied
// out before the stream goes out of scope.
std::vector<uint8_t> Write(CTerrainTypeGrid& grid)
{
    CMemoryIOStream stream;
    stream.Open("grid", true);
    EXPECT_TRUE(grid.Serialize(stream, true));
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// Returns what Serialize returns, so a refused record shows up as false and the caller can then
// look at what is left in the grid.
bool Read(CTerrainTypeGrid& grid, const std::vector<uint8_t>& bytes)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    return grid.Serialize(stream, false);
}

} // namespace

TEST(TerrainTypeGridTest, ConstructionAndResize)
{
    CTerrainTypeGrid grid;
    EXPECT_EQ(grid.m_width, 0);
    EXPECT_EQ(grid.m_mappingMode, 1);
    EXPECT_TRUE(grid.m_boxToWorld.IsIdentity(0.0f));
    // A negative width is stored as 0 while the height is kept. With no cells there are no arrays,
    // hence the null pointer below.
    grid.Resize(-3, 5);
    EXPECT_EQ(grid.m_width, 0);
    EXPECT_EQ(grid.m_height, 5);
    EXPECT_EQ(grid.m_cellTypes, nullptr);
    grid.Resize(3, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
        {
            EXPECT_EQ(grid.GetCellType(x, y), 255);
            EXPECT_EQ(grid.GetSecondType(x, y), 255);
        }
    // Corners lie at half-cell steps, so a w x h grid has (2w + 1) x (2h + 1) of them: 7 x 5 for
    // these 3 x 2 cells. Cell (x, y) owns corners 2x to 2x + 2 and 2y to 2y + 2, sharing its
    // borders with its neighbours.
    for (int32_t i = 0; i <= 4; ++i)
        for (int32_t j = 0; j <= 6; ++j)
            EXPECT_EQ(grid.GetCorner(j, i).m_value, 0xFFFFFFFFu);
}

TEST(TerrainTypeGridTest, ResizeKeepingContentsCopiesCellsAndTheirCorners)
{
    CTerrainTypeGrid grid;
    grid.Resize(3, 3);
    // The colour carries its own position, the row in the second byte and the column in the
    // lowest, so a corner copied to the wrong place shows up by its value.
    for (int32_t i = 0; i <= 6; ++i)
        for (int32_t j = 0; j <= 6; ++j)
            grid.SetCorner(j, i, CColor(uint32_t(0xFF000000u | (i << 8) | j)));
    // Index 4 is cell (1, 1) while the grid is 3 wide. In a grid 2 wide the same cell has index 3,
    // so a plain copy of the array would put it in the wrong place.
    grid.m_cellTypes[4] = 7;
    grid.m_secondTypes[4] = 8;
    // Two columns and three rows are common to both sizes; the new row 3 starts without a type.
    // The corner grid becomes 5 x 9.
    grid.ResizeKeepingContents(2, 4);
    EXPECT_EQ(grid.GetCellType(1, 1), 7);
    EXPECT_EQ(grid.GetSecondType(1, 1), 8);
    EXPECT_EQ(grid.GetCellType(1, 3), 255);
    // Copied cells bring corners 0..4 across (3 in the last copied column and row).
    for (int32_t i = 0; i <= 6; ++i)
        for (int32_t j = 0; j <= 4; ++j)
        {
            const uint32_t expected = i <= 6 && j <= 4 ? uint32_t(0xFF000000u | (i << 8) | j) : 0xFFFFFFFFu;
            EXPECT_EQ(grid.GetCorner(j, i).m_value, expected) << j << "," << i;
        }
    // Corner rows 7 and 8 belong to the new cell row alone. Row 6 is shared with the copied row 2
    // and therefore holds a copied colour.
    EXPECT_EQ(grid.GetCorner(0, 7).m_value, 0xFFFFFFFFu);
    EXPECT_EQ(grid.GetCorner(0, 8).m_value, 0xFFFFFFFFu);
}

TEST(TerrainTypeGridTest, GroundTypesAtTable)
{
    CTerrainTypeGrid grid;
    MakeSpatial(grid, 8, 8);
    // The four samples are ordered: the cell, the next row, the next column, then both. The
    // weights come from the fraction plus 0.5, wrapped into 0..1. For (3.75, 4.75) that is 0.25 on
    // both axes, so the cell gets 0.75 * 0.75 = 0.5625, the two neighbours 0.1875 and the diagonal
    // 0.0625.
    struct Case
    {
        float x, y;
        int32_t types[4];
        float weights[4];
    };
    const Case cases[] = {
        // The lower half of a cell samples the cell itself on that axis.
        {3.25f, 4.25f, {43, 43, 43, 43}, {0.0625f, 0.1875f, 0.1875f, 0.5625f}},
        {3.75f, 4.75f, {43, 53, 44, 54}, {0.5625f, 0.1875f, 0.1875f, 0.0625f}},
        // The last column and row clamp the second sample to the cell itself.
        {7.75f, 4.75f, {47, 57, 47, 57}, {0.5625f, 0.1875f, 0.1875f, 0.0625f}},
        {2.75f, 7.75f, {72, 72, 73, 73}, {0.5625f, 0.1875f, 0.1875f, 0.0625f}},
        // A fraction of exactly 0.5 stays in the lower half: 0.5 + 0.5 wraps to 0.
        {0.5f, 0.5f, {0, 0, 0, 0}, {1.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        // Start values that no cell and no weight can have, so an output left unwritten fails the
        // comparison.
        int32_t types[4] = {-1, -1, -1, -1};
        float weights[4] = {-1, -1, -1, -1};
        grid.GetGroundTypesAt(C3DVector(c.x, c.y, 0), types, weights, nullptr, nullptr);
        float sum = 0;
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(types[k], c.types[k]) << c.x << "," << c.y << " #" << k;
            EXPECT_NEAR(weights[k], c.weights[k], 1e-6f) << c.x << "," << c.y << " #" << k;
            sum += weights[k];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
    // Outside, and a unit coordinate of exactly 1 (column = width): the outputs stay untouched.
    for (const C3DVector& outside : {C3DVector(-0.1f, 2, 0), C3DVector(8.0f, 2, 0), C3DVector(2, 8.0f, 0),
                                     C3DVector(2, 9.0f, 0)})
    {
        // The caller's values have to survive a miss, so code that calls this must set its own
        // defaults first.
        int32_t types[4] = {-7, -7, -7, -7};
        float weights[4] = {-7, -7, -7, -7};
        grid.GetGroundTypesAt(outside, types, weights, nullptr, nullptr);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(types[k], -7);
            EXPECT_EQ(weights[k], -7.0f);
        }
    }
    int32_t column = 0, row = 0;
    C2DVector fraction;
    // The far edge itself is still accepted and gives a column one past the last cell. Whoever
    // indexes the arrays with the result must check it against the width, as the untouched outputs
    // for x = 8 above show for GetGroundTypesAt.
    EXPECT_TRUE(grid.FindCellAt(8.0f, 1.5f, column, row, fraction, nullptr, nullptr));
    EXPECT_EQ(column, 8);
    EXPECT_FALSE(grid.FindCellAt(8.5f, 1.5f, column, row, fraction, nullptr, nullptr));
    EXPECT_EQ(column, -1);
    EXPECT_EQ(row, -1);
}

TEST(TerrainTypeGridTest, FindCellPerMappingMode)
{
    auto terrain = MakeGroup(4, 4, Flat);
    CTerrainTypeGrid grid;
    grid.Resize(4, 4);
    // Four cells over 8 m make each cell 2 m wide, twice the size of a patch. The lookup by box
    // and the lookup by patch therefore give different answers, and the test can tell which one
    // was used.
    grid.SetMappingBox(CBox(C3DVector(0, 0, 0), C3DVector(8, 8, 1)));
    int32_t column = 0, row = 0;
    C2DVector f;
    // A regular-grid terrain maps spatially whatever the mode: (2.5, 5) is cell (1, 2) of the 8 m box.
    ASSERT_TRUE(grid.FindCellAt(2.5f, 5.0f, column, row, f, terrain.get(), nullptr));
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 2);
    EXPECT_NEAR(f.x, 0.25f, 1e-5f);
    EXPECT_NEAR(f.y, 0.5f, 1e-5f);

    // From here mode 1 applies: one cell per patch, with u and v as the fraction. The point (2.25,
    // 1.75) is in patch (2, 1); the box would have given cell (1, 0).
    terrain->m_regularGrid = 0;
    ASSERT_TRUE(grid.FindCellAt(2.25f, 1.75f, column, row, f, terrain.get(), nullptr));
    EXPECT_EQ(column, 2);
    EXPECT_EQ(row, 1);
    EXPECT_NEAR(f.x, 0.25f, 1e-3f);
    EXPECT_NEAR(f.y, 0.75f, 1e-3f);
    // Off the terrain there is no patch.
    EXPECT_FALSE(grid.FindCellAt(-3.0f, 1.0f, column, row, f, terrain.get(), nullptr));
    // Without a terrain there is no patch to look for in this mode, so the lookup fails even for a
    // point within the box.
    EXPECT_FALSE(grid.FindCellAt(1.0f, 1.0f, column, row, f, nullptr, nullptr));
    // A given patch whose point lies beyond its border: the nearest border point (edge u = 1).
    ASSERT_TRUE(grid.FindCellAt(3.5f, 1.25f, column, row, f, terrain.get(), terrain->GetSquare(2, 1)));
    // Patch (2, 1) covers x from 2 to 3, so x = 3.5 is held at u = 1 and the column stays that of
    // the given patch.
    EXPECT_EQ(column, 2);
    EXPECT_NEAR(f.x, 1.0f, 1e-5f);
    EXPECT_NEAR(f.y, 0.25f, 1e-3f);

    // In mode 2 a cell covers 2 x 2 patches, so a grid of 2 x 2 cells spans the 4 x 4 terrain. For
    // x = 3.25, patch 3 with u = 0.25 becomes 3.25 / 2 = 1.625: column 1, fraction 0.625.
    grid.m_mappingMode = 2;
    grid.Resize(2, 2);
    ASSERT_TRUE(grid.FindCellAt(3.25f, 0.75f, column, row, f, terrain.get(), nullptr));
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 0);
    EXPECT_NEAR(f.x, 0.625f, 1e-3f);
    EXPECT_NEAR(f.y, 0.375f, 1e-3f);
}

TEST(TerrainTypeGridTest, ColorAtCellCentreIsTwiceTheMiddleCorner)
{
    CTerrainTypeGrid grid;
    MakeSpatial(grid, 3, 2);
    // The channels depend on column, row and their sum, so swapped axes or channels are noticed.
    // The largest values, 60, 80 and 10, fit a byte.
    for (int32_t i = 0; i <= 4; ++i)
        for (int32_t j = 0; j <= 6; ++j)
            grid.SetCorner(j, i, CColor(uint8_t(10 * j), uint8_t(20 * i), uint8_t(j + i), 255));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
        {
            const C3DVector c = grid.GetColorAt(C3DVector(x + 0.5f, y + 0.5f, 0), nullptr);
            // With two corners per cell and axis, the middle of cell x falls exactly on corner 2x
            // + 1 and nothing is interpolated.
            const CColor corner = grid.GetCorner(2 * x + 1, 2 * y + 1);
            EXPECT_NEAR(c.x, 2.0f * corner.GetRed() / 255.0f, 1e-5f);
            EXPECT_NEAR(c.y, 2.0f * corner.GetGreen() / 255.0f, 1e-5f);
            EXPECT_NEAR(c.z, 2.0f * corner.GetBlue() / 255.0f, 1e-5f);
        }
    // Between two corners: their mean, doubled; the far edge reads no corner past the grid.
    const C3DVector mid = grid.GetColorAt(C3DVector(0.25f, 0.0f, 0), nullptr);
    // x = 0.25 is halfway between corner 0 with red 0 and corner 1 with red 10, hence the 5.
    EXPECT_NEAR(mid.x, 2.0f * 5.0f / 255.0f, 1e-5f);
    const C3DVector far = grid.GetColorAt(C3DVector(3.0f - 1e-4f, 2.0f - 1e-4f, 0), nullptr);
    // Just inside the far edge the colour is nearly that of the last corner, (6, 4), with red 60
    // and green 80.
    EXPECT_NEAR(far.x, 2.0f * 60.0f / 255.0f, 0.01f);
    EXPECT_NEAR(far.y, 2.0f * 80.0f / 255.0f, 0.01f);
    const C3DVector outside = grid.GetColorAt(C3DVector(-1, 0, 0), nullptr);
    // A point outside the grid gives black.
    EXPECT_EQ(outside.x + outside.y + outside.z, 0.0f);
}

TEST(TerrainTypeGridTest, SetCellTypeClampsAndInvalidatesAffectedSections)
{
    auto terrain = MakeGroup(4, 4, Flat);
    // Keeps the patch-based modes in force; a regular terrain would be mapped through the box
    // whatever the mode.
    terrain->m_regularGrid = 0;
    // The section number equals the patch index, x + 4 * y, so the expected sets can be read as
    // patch positions.
    for (uint32_t k = 0; k < terrain->GetSquareCount(); ++k)
        terrain->GetSquareByIndex(k)->m_sectionIndex = uint16_t(k);
    struct Case
    {
        int32_t mode, gridSize, x, y;
        std::set<uint16_t> sections;
    };
    // An edit marks the patches under the cell and those sharing an edge with them, not the
    // diagonal ones. In mode 1 cell (1, 1) is patch 5 with neighbours 1, 4, 6 and 9. In mode 2
    // cell (1, 0) is patches 2, 3, 6 and 7, with 1 and 5 to the left and 10 and 11 in the next
    // row.
    const Case cases[] = {
        {1, 4, 1, 1, {5, 1, 6, 9, 4}},
        {1, 4, 0, 0, {0, 1, 4}},
        // Clamped to (3, 3).
        {1, 4, 9, 7, {15, 11, 14}},
        {2, 2, 1, 0, {2, 3, 6, 7, 1, 5, 11, 10}},
    };
    for (const Case& c : cases)
    {
        CTerrainTypeGrid grid;
        AddTypes(grid, 3);
        grid.m_mappingMode = c.mode;
        grid.Resize(c.gridSize, c.gridSize);
        grid.m_terrain = terrain.get();
        std::set<uint16_t> marked;
        // A set, because one patch may be reported more than once; the test asks which sections
        // are marked, not how often.
        grid.m_markSectionDirty = [&marked](uint16_t section) { marked.insert(section); };
        grid.SetCellType(c.x, c.y, 9, true, false);
        // Repeats the grid's own clamping to find the cell that was really written: (9, 7) becomes
        // (3, 3).
        const int32_t x = std::min(c.x, c.gridSize - 1), y = std::min(c.y, c.gridSize - 1);
        EXPECT_EQ(grid.GetCellType(x, y), 2) << "types clamp to the last";
        // The last argument was false, so the second layer keeps its 255.
        EXPECT_EQ(grid.GetSecondType(x, y), 255);
        EXPECT_EQ(marked, c.sections) << c.mode << " " << c.x << "," << c.y;
        // The same type again changes nothing and invalidates nothing; the second layer is still written.
        marked.clear();
        // Type 2 is what the clamped 9 has already stored, so the first layer sees no change.
        grid.SetCellType(c.x, c.y, 2, true, true);
        EXPECT_TRUE(marked.empty());
        EXPECT_EQ(grid.GetSecondType(x, y), 2);
        // Without the flag nothing is invalidated.
        grid.SetCellType(c.x, c.y, 0, false, false);
        EXPECT_TRUE(marked.empty());
        EXPECT_EQ(grid.GetCellType(x, y), 0);
    }
}

TEST(TerrainTypeGridTest, SetCellTypeSpatialCollectsPatchesAroundTheCell)
{
    auto terrain = MakeGroup(8, 8, Flat);
    for (uint32_t k = 0; k < terrain->GetSquareCount(); ++k)
        terrain->GetSquareByIndex(k)->m_sectionIndex = uint16_t(k);
    CTerrainTypeGrid grid;
    MakeSpatial(grid, 4, 4);
    // Replaces the box set by MakeSpatial: the cells are now 2 m wide and cover two patches per
    // axis.
    grid.SetMappingBox(CBox(C3DVector(0, 0, -1), C3DVector(8, 8, 1)));
    grid.m_terrain = terrain.get();
    std::set<uint16_t> marked;
    grid.m_markSectionDirty = [&marked](uint16_t section) { marked.insert(section); };
    grid.SetCellType(0, 0, 1, true, false);
    // Cells -1..1 cover x and y up to 4 m: the patches of columns and rows 0..3 (4 on the border).
    for (uint16_t section : marked)
    {
        // With eight patches per row the remainder is the column and the quotient the row. Index 4
        // is allowed because that patch touches the 4 m border of the collected area.
        EXPECT_LE(section % 8, 4);
        EXPECT_LE(section / 8, 4);
    }
    // The upper limits alone would pass with nothing marked; these two patches are the opposite
    // ends of the area that must be covered.
    EXPECT_TRUE(marked.count(0) && marked.count(3 + 3 * 8));
}

TEST(TerrainTypeGridTest, SetCellTypeOnAnEmptyGridChangesNothing)
{
    CTerrainTypeGrid grid;
    grid.SetCellType(0, 0, 1, true, true);
    grid.SetCellType(-5, 3, 1, true, true);
    // A height without a width still means no cells, so clamping has no valid index to arrive at.
    grid.Resize(0, 4);
    grid.SetCellType(0, 0, 1, true, true);
    EXPECT_EQ(grid.m_cellTypes, nullptr);
    EXPECT_EQ(grid.m_secondTypes, nullptr);
}

TEST(TerrainTypeGridTest, ApplyGroundMapMatchesMapColours)
{
    CTerrainTypeGrid grid;
    AddTypes(grid, 3);
    grid.m_groundTypes[0]->m_mapColor = 0xFF00FF00u;
    grid.m_groundTypes[1]->m_mapColor = 0xFF808080u;
    grid.m_groundTypes[2]->m_mapColor = 0x00FFFF00u; // alpha is not compared
    grid.Resize(2, 2);
    // One pixel per cell, row by row: the type with grey, the type whose alpha differs, a colour
    // no type has, and the type with green.
    uint32_t pixels[4] = {0xFF808080u, 0x10FFFF00u, 0xFF123456u, 0xFF00FF00u};
    CMaterial material;
    material.CreateFromPixels(pixels, 4, 2, 2, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0, "map", true);
    // Must exist before the map is applied to catch the message.
    test::LogCapture log;
    grid.ApplyGroundMap(material);
    EXPECT_EQ(grid.GetCellType(0, 0), 1);
    EXPECT_EQ(grid.GetCellType(1, 0), 2);
    // An unmatched colour also ends as type 0, the same as a real match with the first type; only
    // the log line tells them apart. It prints the colour without its alpha.
    EXPECT_EQ(grid.GetCellType(0, 1), 0);
    EXPECT_EQ(grid.GetCellType(1, 1), 0);
    EXPECT_TRUE(log.Contains("Error: No ground type found: 123456.\n")) << log.Text();
    EXPECT_EQ(grid.GetSecondType(0, 0), 255);
}

namespace
{

// One white directional light shining down at 0.8 of straight on: lambert 0.8, half of it 0.4.
void AddSun(CLightList& lights)
{
    // Unit length, and against the ground's normal (0, 0, 1) it gives 0.8. The up vector is
    // perpendicular to it, 0.48 - 0.48 = 0, and their cross product is (0, 1, 0), so the three
    // axes form a proper rotation.
    C3DVector direction(0.6f, 0.0f, -0.8f);
    C3DVector up(0.8f, 0.0f, 0.6f);
    const C3DVector left = up.Cross(direction);
    lights.AddLight(new CDirectionalLight(C3DVector(1, 1, 1), CXForm(COrientation(direction, left, up), C3DVector(-30, 4, 40)),
                                          LIGHT_ON, 0, 0, 0, 0));
}

} // namespace

TEST(TerrainTypeGridTest, ComputeColorGridUnderOneLightIsHalfLambert)
{
    for (int32_t mode : {0, 1, 2})
    {
        auto terrain = MakeGroup(4, 4, Flat);
        terrain->m_regularGrid = 0;
        CLightList lights(nullptr);
        AddSun(lights);
        CTerrainTypeGrid grid;
        grid.m_mappingMode = mode;
        // Both sizes span the whole 4 x 4 terrain, as a cell in mode 2 stands for 2 x 2 patches.
        grid.Resize(mode == 2 ? 2 : 4, mode == 2 ? 2 : 4);
        grid.SetMappingBox(CBox(C3DVector(0, 0, -1), C3DVector(4, 4, 1)));
        grid.ComputeColorGrid(*terrain, lights, nullptr);
        // 102, the stored half of the lambert term. A difference of one is accepted for rounding.
        const uint8_t expected = uint8_t(0.4f * 255.0f);
        for (int32_t i = 0; i <= 2 * grid.m_height; ++i)
            for (int32_t j = 0; j <= 2 * grid.m_width; ++j)
            {
                const CColor c = grid.GetCorner(j, i);
                EXPECT_NEAR(c.GetRed(), expected, 1) << mode << ": " << j << "," << i;
                EXPECT_NEAR(c.GetGreen(), expected, 1);
                EXPECT_NEAR(c.GetBlue(), expected, 1);
                EXPECT_EQ(c.GetAlpha(), 255);
            }
        // Reading doubles the stored half, which gives back the full 0.8.
        const C3DVector lit = grid.GetColorAt(C3DVector(1.3f, 2.6f, 0), terrain.get());
        EXPECT_NEAR(lit.x, 0.8f, 0.01f);
    }
}

TEST(TerrainTypeGridTest, ComputeColorGridForListedPatchesLeavesOtherCorners)
{
    auto terrain = MakeGroup(4, 4, Flat);
    terrain->m_regularGrid = 0;
    CLightList lights(nullptr);
    AddSun(lights);
    CTerrainTypeGrid grid;
    grid.Resize(4, 4);
    // A list restricts the work to these patches and their direct neighbours; the null pointer in
    // the previous test means the whole terrain.
    const std::vector<CPatchSquare*> patches = {terrain->GetSquare(0, 0)};
    grid.ComputeColorGrid(*terrain, lights, &patches);
    // Patches (0, 0), (1, 0) and (0, 1) have samples: corners whose four samples all exist change.
    const uint8_t expected = uint8_t(0.4f * 255.0f);
    EXPECT_NEAR(grid.GetCorner(0, 0).GetRed(), expected, 1);
    EXPECT_NEAR(grid.GetCorner(3, 1).GetRed(), expected, 1);
    EXPECT_NEAR(grid.GetCorner(1, 3).GetRed(), expected, 1);
    // Corner (3, 3) is the middle of cell (1, 1), a diagonal neighbour without samples. Corner (4,
    // 1) lies between cells 1 and 2, and cell 2 has none, so both keep their initial white.
    EXPECT_EQ(grid.GetCorner(3, 3).m_value, 0xFFFFFFFFu);
    EXPECT_EQ(grid.GetCorner(4, 1).m_value, 0xFFFFFFFFu);
    EXPECT_EQ(grid.GetCorner(8, 8).m_value, 0xFFFFFFFFu);
}

TEST(TerrainTypeGridTest, RecordRoundTrip)
{
    CTerrainTypeGrid grid;
    MakeSpatial(grid, 3, 2);
    grid.SetMappingBox(CBox(C3DVector(1, 2, 3), C3DVector(5, 8, 9)));
    grid.m_secondTypes[4] = 17;
    grid.SetCorner(6, 4, CColor(1, 2, 3, 9));
    const std::vector<uint8_t> bytes = Write(grid);
    // Version byte, width and height, two type layers of 6 cells, 7 x 5 corners of three bytes,
    // the two box transforms and the mode byte: 223 bytes in all.
    EXPECT_EQ(bytes.size(), 1u + 8 + 12 + 35 * 3 + 96 + 1);
    CTerrainTypeGrid back;
    ASSERT_TRUE(Read(back, bytes));
    EXPECT_EQ(back.m_width, 3);
    EXPECT_EQ(back.m_height, 2);
    EXPECT_EQ(back.m_mappingMode, 0);
    EXPECT_EQ(back.GetCellType(2, 1), 12);
    EXPECT_EQ(back.GetSecondType(1, 1), 17);
    // Alpha is not part of the record: the 9 set above comes back as 255.
    EXPECT_EQ(back.GetCorner(6, 4).m_value, CColor(1, 2, 3, 255).m_value);
    EXPECT_TRUE(back.m_boxToWorld.IsNearlyEqual(grid.m_boxToWorld, 0, 0));
    EXPECT_TRUE(back.m_worldToBox.IsNearlyEqual(grid.m_worldToBox, 0, 0));
    EXPECT_EQ(Write(back), bytes);

    // Types present: both layers reduce to the last type.
    CTerrainTypeGrid typed;
    // With five types the last index is 4, so 12 and 17 become 4 while 1 is kept.
    AddTypes(typed, 5);
    ASSERT_TRUE(Read(typed, bytes));
    EXPECT_EQ(typed.GetCellType(2, 1), 4);
    EXPECT_EQ(typed.GetCellType(1, 0), 1);
    EXPECT_EQ(typed.GetSecondType(1, 1), 4);

    // Size 0: no arrays.
    CTerrainTypeGrid empty;
    empty.m_mappingMode = 2;
    const std::vector<uint8_t> small = Write(empty);
    // Neither type layers nor corners are written for a size of 0, which leaves the header,
    // transforms and mode.
    EXPECT_EQ(small.size(), 1u + 8 + 96 + 1);
    CTerrainTypeGrid emptyBack;
    ASSERT_TRUE(Read(emptyBack, small));
    EXPECT_EQ(emptyBack.m_mappingMode, 2);
    EXPECT_EQ(emptyBack.m_cellTypes, nullptr);
}

TEST(TerrainTypeGridTest, RecordRejectsBadVersionModeAndCuts)
{
    CTerrainTypeGrid grid;
    MakeSpatial(grid, 2, 2);
    const std::vector<uint8_t> bytes = Write(grid);
    std::vector<uint8_t> bad = bytes;
    // The first byte is the version and the last one the mode, where the valid values end at 2.
    bad[0] = 1;
    CTerrainTypeGrid back;
    EXPECT_FALSE(Read(back, bad));
    bad = bytes;
    bad.back() = 3;
    EXPECT_FALSE(Read(back, bad));
    test::LogCapture log;
    // Every proper prefix has to be refused, from no bytes at all to a record lacking just its
    // mode byte.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        CTerrainTypeGrid part;
        EXPECT_FALSE(Read(part, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)))) << cut;
    }
}

TEST(TerrainTypeGridTest, RecordRefusesHostileSizesBeforeAllocating)
{
    struct Case
    {
        uint32_t width, height;
    };
    // The first two are negative as signed numbers, the third has a product of 2^32 that wraps to
    // 0 in 32 bits, and the last two ask for more than the record holds. Even 3 x 3 needs 18 type
    // bytes and 147 corner bytes, where the 2 x 2 record has 8 and 75.
    const Case cases[] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000000u, 1}, {0x10000u, 0x10000u}, {1000, 1000}, {3, 3}};
    CTerrainTypeGrid source;
    MakeSpatial(source, 2, 2);
    const std::vector<uint8_t> bytes = Write(source);
    for (const Case& c : cases)
    {
        std::vector<uint8_t> hostile = bytes;
        for (int k = 0; k < 4; ++k)
        {
            // Width and height follow the version byte, lowest byte first.
            hostile[1 + k] = uint8_t(c.width >> (8 * k));
            hostile[5 + k] = uint8_t(c.height >> (8 * k));
        }
        CTerrainTypeGrid grid;
        MakeSpatial(grid, 1, 1);
        EXPECT_FALSE(Read(grid, hostile)) << c.width << "x" << c.height;
        // Refused before resizing: the grid keeps its cells.
        EXPECT_EQ(grid.m_width, 1);
        EXPECT_EQ(grid.GetCellType(0, 0), 0);
    }
}
