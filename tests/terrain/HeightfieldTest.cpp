// Control nets from corner heights and terrains from height images.
#include "TerrainTestUtil.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace terrain_test;

namespace
{

// Net height at a cell's local point (i, j).
float NetZ(const CGridStructureBase& grid, uint32_t column, uint32_t row, uint32_t i, uint32_t j)
{
    // Neighbouring cells share their border points: local i = 3 of column 0 and i = 0 of column 1
    // both read net column 3. Local indices therefore run from 0 to 3 inclusive.
    return grid.GetControlPoint(3 * column + i, 3 * row + j).z;
}

} // namespace

// With null normals the slope at a corner has to come from the corners on either side of it. The
// expected heights are worked out here from the corner table alone, so the net is compared with an
// independent calculation.
TEST(BuildFromHeights, WithoutNormalsBordersFollowTheNeighbouringCorners)
{
    // 3 x 2 cells: 4 x 3 corners.
    const float heights[12] = {0, 1, 4, 9, 2, 3, 5, 7, 6, 8, 8, 6};
    // Clamping makes a corner on the edge its own missing neighbour, so the slope there is half
    // the one-sided difference. In cell (0, 0), point (1, 0) is 10 + (11 - 10) / 6.
    const auto z = [&](int a, int b) {
        a = std::clamp(a, 0, 3), b = std::clamp(b, 0, 2);
        // Heights are stored row by row, four corners to a row, and 10 is the z of the origin
        // passed below, which the build adds to each corner.
        return 10.0f + heights[b * 4 + a];
    };
    CPatchGroup group;
    CGridStructureBase& grid = *group.GetGridStructure();
    ASSERT_TRUE(grid.BuildFromHeights(heights, nullptr, C2DVector(2.0f, 3.0f), C3DVector(1, 1, 10), 3, 2));
    EXPECT_EQ(grid.m_origin.x, 1.0f);
    // The extent is cell count times cell size: 3 x 2 along x and 2 x 3 along y, equal here by
    // coincidence of the numbers.
    EXPECT_EQ(grid.m_extent.x, 6.0f);
    EXPECT_EQ(grid.m_extent.y, 6.0f);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
        {
            SCOPED_TRACE(testing::Message() << "cell " << column << ", " << row);
            const int c = column, r = row;
            const float k0 = z(c, r), k1 = z(c + 1, r), k2 = z(c, r + 1), k3 = z(c + 1, r + 1);
            EXPECT_EQ(NetZ(grid, column, row, 0, 0), k0);
            EXPECT_EQ(NetZ(grid, column, row, 3, 3), k3);
            // The neighbours lie two cells apart and the border point a third of a cell away,
            // which gives the divisor 6. In cell (1, 0): 11 + (14 - 10) / 6 = 11.667.
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 1, 0), k0 + (k1 - z(c - 1, r)) / 6.0f);
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 2, 0), k1 - (z(c + 2, r) - k0) / 6.0f);
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 1, 3), k2 + (k3 - z(c - 1, r + 1)) / 6.0f);
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 2, 3), k3 - (z(c + 2, r + 1) - k2) / 6.0f);
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 0, 1), k0 + (k2 - z(c, r - 1)) / 6.0f);
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 0, 2), k2 - (z(c, r + 2) - k0) / 6.0f);
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 3, 1), k1 + (k3 - z(c + 1, r - 1)) / 6.0f);
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 3, 2), k3 - (z(c + 1, r + 2) - k1) / 6.0f);
            // An inner point completes the parallelogram of its corner and the two border points
            // beside it. In cell (0, 0): 10.333 + 10.167 - 10 = 10.5.
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 1, 1),
                            NetZ(grid, column, row, 0, 1) + NetZ(grid, column, row, 1, 0) - k0);
            EXPECT_FLOAT_EQ(NetZ(grid, column, row, 2, 2),
                            NetZ(grid, column, row, 3, 2) + NetZ(grid, column, row, 2, 3) - k3);
        }
}

// Each border point must satisfy dz = -(nx * dx + ny * dy) / nz from its nearest corner. A cell of
// 3 x 6 makes a third of a cell exactly 1 along x and 2 along y, which keeps the numbers below
// easy to follow.
TEST(BuildFromHeights, WithNormalsBordersLieInTheCornersTangentPlanes)
{
    const float heights[4] = {0, 3, 1, 2};
    // The normals need not have unit length, because dividing by z cancels their scale.
    const C3DVector normals[4] = {{0.5f, 0.0f, 1.0f}, {0.0f, -1.0f, 2.0f}, {-0.25f, 0.25f, 1.0f}, {1, 1, 1}};
    CPatchGroup group;
    CGridStructureBase& grid = *group.GetGridStructure();
    ASSERT_TRUE(grid.BuildFromHeights(heights, normals, C2DVector(3.0f, 6.0f), C3DVector(0, 0, 0), 1, 1));
    // (1, 0) from corner 0: z = 0 - (0.5 * 1) / 1; (0, 1): 0 - 0.
    EXPECT_FLOAT_EQ(NetZ(grid, 0, 0, 1, 0), -0.5f);
    EXPECT_FLOAT_EQ(NetZ(grid, 0, 0, 0, 1), 0.0f);
    // (2, 0) and (3, 1) from corner 1: dx = -1, then dy = +2.
    EXPECT_FLOAT_EQ(NetZ(grid, 0, 0, 2, 0), 3.0f);
    // Corner 1 has the normal (0, -1, 2), so dz = -(-1 * 2) / 2 = 1. Its zero x leaves point (2,
    // 0) level with the corner.
    EXPECT_FLOAT_EQ(NetZ(grid, 0, 0, 3, 1), 3.0f + 1.0f);
    // (0, 2) from corner 2 (dy = -2) and (1, 3) (dx = +1).
    EXPECT_FLOAT_EQ(NetZ(grid, 0, 0, 0, 2), 1.0f + 0.5f);
    EXPECT_FLOAT_EQ(NetZ(grid, 0, 0, 1, 3), 1.0f + 0.25f);
    // (2, 3) and (3, 2) from corner 3.
    EXPECT_FLOAT_EQ(NetZ(grid, 0, 0, 2, 3), 2.0f + 1.0f);
    // The step from corner 3 is dy = -2, and with the normal (1, 1, 1) that raises the point by 2.
    EXPECT_FLOAT_EQ(NetZ(grid, 0, 0, 3, 2), 2.0f + 2.0f);
}

TEST(BuildFromHeights, RefusesWhatItCannotBuild)
{
    test::LogCapture log;
    const float heights[4] = {};
    // The third normal has z = 0: its tangent plane is upright and the division by z has no
    // result, so one such corner refuses the whole grid.
    const C3DVector flat[4] = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    CPatchGroup group;
    CGridStructureBase& grid = *group.GetGridStructure();
    EXPECT_FALSE(grid.BuildFromHeights(heights, nullptr, C2DVector(0.0f, 1.0f), C3DVector(), 1, 1));
    EXPECT_FALSE(grid.BuildFromHeights(heights, flat, C2DVector(1.0f, 1.0f), C3DVector(), 1, 1));
    EXPECT_FALSE(grid.BuildFromHeights(heights, nullptr, C2DVector(1.0f, 1.0f), C3DVector(), 0, 1));
    // None of the three refused calls may leave a size behind on the grid.
    EXPECT_EQ(grid.GetWidth(), 0u);
    EXPECT_TRUE(log.Contains("zero cell size"));
    EXPECT_TRUE(log.Contains("horizontal corner normal"));
}

TEST(BuildFromHeightfield, SamplesTheImageAtItsPlaces)
{
    // A ramp along x: bilinear sampling of a linear image is exact, so every corner height is
    // E.z times its sample position, and the normals are the ramp's slope.
    const uint32_t width = 33, height = 9;
    std::vector<uint32_t> pixels(width * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            // The top byte is not part of the height.
            pixels[y * width + x] = 0xAB000000u | uint32_t(std::lround(16777215.0 * x / (width - 1)));
    // The image is given the address of the pixels, so the vector must stay alive and unresized
    // until the build is done.
    const CHeightImage image{pixels.data(), width, height};
    const C3DVector extent(40.0f, 20.0f, 8.0f), origin(-10.0f, 5.0f, 2.0f);
    CPatchGroup group;
    group.BuildFromHeightfield(image, extent, 4, 2, origin);
    const CGridStructureBase& grid = *group.GetGridStructure();
    ASSERT_EQ(group.GetSquareCount(), 8u);
    ASSERT_NE(group.GetRoot(), nullptr);
    EXPECT_EQ(group.m_regularGrid, 1);
    EXPECT_EQ(group.m_mappingOrigin, C2DVector(-10.0f, 5.0f));
    // The mapping turns world offsets into cell units: 4 columns over 40 units is 0.1, so 10 units
    // make one cell. Entry 3 does the same for the rows along y.
    EXPECT_FLOAT_EQ(group.m_mapping[0], 4.0f / 40.0f);
    EXPECT_FLOAT_EQ(group.m_mapping[3], 2.0f / 20.0f);
    // The slope is taken over the full extent, 0.2, so a border step is 0.667. A third of the
    // difference between two corner heights is only 0.571, because the corners sample a narrower
    // part of the image.
    const float slope = 8.0f / 40.0f;
    for (uint32_t j = 0; j <= 2; ++j)
        for (uint32_t i = 0; i <= 4; ++i)
        {
            // Corners sit one step inside the image on a scale of 14 steps: i = 0 samples at 1/14
            // and i = 4 at 13/14. The border heights are thus 2.571 and 9.429, not 2 and 10.
            const float s = float(3 * i + 1) / float(3 * 4 + 2);
            EXPECT_NEAR(grid.GetControlPoint(3 * i, 3 * j).z, 2.0f + 8.0f * s, 2e-5f) << i << ", " << j;
            // The border point beside a corner lies on its tangent plane: a third of a cell along x.
            if (i < 4)
            {
                EXPECT_NEAR(grid.GetControlPoint(3 * i + 1, 3 * j).z - grid.GetControlPoint(3 * i, 3 * j).z,
                            slope * 10.0f / 3.0f, 2e-4f);
            }
        }
    // A point just inside the west border has almost the height of corner column 0; the 0.001
    // offset adds about 0.0002, well within the tolerance.
    EXPECT_NEAR(group.GetPointAt(C3DVector(-10.0f + 0.001f, 6.0f, 0)).z, 2.0f + 8.0f / 14.0f, 1e-3f);
}

TEST(BuildFromHeightfield, FullValueGivesTheFullHeightAndNoPixelsGiveZero)
{
    // All four pixels have their low 24 bits set and differ only in the top byte, so a reader that
    // let that byte in would not give a level surface at 5.
    const uint32_t pixels[4] = {0xFFFFFFFFu, 0x00FFFFFFu, 0x7FFFFFFFu, 0x00FFFFFFu};
    CPatchGroup group;
    group.BuildFromHeightfield(CHeightImage{pixels, 2, 2}, C3DVector(2, 2, 5), 1, 1, C3DVector());
    for (const C3DVector& at : {C3DVector(0.1f, 0.1f, 0), C3DVector(1.9f, 1.5f, 0)})
        EXPECT_FLOAT_EQ(group.GetPointAt(at).z, 5.0f);

    // An image without pixels is no reason to refuse: the grid is still built with all its cells,
    // flat at the origin's height.
    CPatchGroup empty;
    empty.BuildFromHeightfield(CHeightImage{}, C3DVector(2, 2, 5), 2, 2, C3DVector());
    EXPECT_EQ(empty.GetSquareCount(), 4u);
    EXPECT_EQ(empty.GetPointAt(C3DVector(1, 1, 0)).z, 0.0f);
}

TEST(BuildFromHeightfield, NothingIsBuiltFromAnEmptyGridOrExtent)
{
    test::LogCapture log;
    // The image itself is valid, so each refusal below can only come from the zero count or the
    // zero extent.
    const uint32_t pixel = 0x00800000;
    struct Case
    {
        uint32_t columns, rows;
        C3DVector extent;
    } cases[] = {{0, 4, {4, 4, 1}}, {4, 0, {4, 4, 1}}, {4, 4, {0, 4, 1}}, {4, 4, {4, 0, 1}}};
    for (const Case& test : cases)
    {
        // Every case starts from its own 2 x 2 terrain, so that a build which cleared or resized
        // it before refusing would show.
        auto group = MakeGroup(2, 2, Bumpy);
        group->BuildFromHeightfield(CHeightImage{&pixel, 1, 1}, test.extent, test.columns, test.rows, C3DVector());
        // The terrain before is untouched.
        EXPECT_EQ(group->GetSquareCount(), 4u);
        EXPECT_EQ(group->GetGridStructure()->GetWidth(), 2u);
    }
    EXPECT_TRUE(log.Contains("CPatchGroup::BuildFromHeightfield: nothing to build"));
}
