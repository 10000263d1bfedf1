// The patch surface: evaluation against a double-precision construction, the border forms, the
// world queries and the grid structure's cells and flags.
#include "TerrainTestUtil.h"

#include "mesh/MeshSeams.h"
#include "terrain/TerrainSeams.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

using namespace terrain_test;

namespace
{

// The unit cross product, normalised in double precision.
C3DVector UnitCross(const DVec& a, const DVec& b)
{
    // The cross product stays in double until the final cast, so a short a or b loses little.
    // There is no guard for a zero length: parallel inputs divide 0 by 0 and give NaN, so callers
    // must pass directions that span a plane.
    const double x = a.y * b.z - a.z * b.y, y = a.z * b.x - a.x * b.z, z = a.x * b.y - a.y * b.x;
    const double length = std::sqrt(x * x + y * y + z * z);
    return C3DVector(float(x / length), float(y / length), float(z / length));
}

// The normal from central differences of the double-precision surface.
C3DVector DifferenceNormal(const CGridStructureBase& grid, int32_t cell, double u, double v)
{
    // The differences are not divided by 2d, because UnitCross normalises the length away. The
    // patch is sampled at u - d and u + d, so a caller that wants to stay on the patch must keep u
    // and v at least 1e-5 from 0 and 1.
    const double d = 1e-5;
    const DVec pu0 = PatchPoint(grid, cell, u - d, v), pu1 = PatchPoint(grid, cell, u + d, v);
    const DVec pv0 = PatchPoint(grid, cell, u, v - d), pv1 = PatchPoint(grid, cell, u, v + d);
    const DVec su{pu1.x - pu0.x, pu1.y - pu0.y, pu1.z - pu0.z};
    const DVec sv{pv1.x - pv0.x, pv1.y - pv0.y, pv1.z - pv0.z};
    return UnitCross(su, sv);
}

// A tolerance of 0 demands equal values, but it still accepts 0 against -0, and a NaN fails at any
// tolerance. Where the sign of zero or a NaN result matters, ExpectSameBits is the one to use.
void ExpectNear(const C3DVector& a, const C3DVector& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The interior evaluation over the sixteen gathered points, as the engine ran it before its point
// queries read the lattice directly: rows summed along u (point and u-slope), then along v.
void GatheredPointAndNormal(const CGridStructureBase& grid, int32_t cell, float u, float v, C3DVector& point,
                            C3DVector& normal)
{
    // Row-major order: p[4 * j + i] has i running along u and j along v, which is why &p[4 * j]
    // below is one complete row.
    C3DVector p[16];
    // ASSERT_TRUE returns from this helper only. After a failure the caller goes on with point and
    // normal as it passed them in.
    ASSERT_TRUE(grid.GetPatchControlPoints(cell, p));
    // Each value is taken as an offset from values[0]. Point weights add up to 1, so the weight of
    // values[0] is implied by starting the sum there; slope weights add up to 0, so that sum
    // starts at zero. Four equal values of 2.75 have zero offsets and give exactly 2.75. The
    // bit-for-bit tests depend on this order of operations, so an algebraically equal rewrite can
    // break them.
    const auto combine = [](const C3DVector values[4], const float weights[4], bool derivative) {
        C3DVector sum = derivative ? C3DVector() : values[0];
        // Starts at 1 because the offset of values[0] from itself is zero; weights[0] is never
        // read.
        for (int k = 1; k < 4; ++k)
            sum += (values[k] - values[0]) * weights[k];
        return sum;
    };
    float bu[4], du[4], bv[4], dv[4];
    BezierBasisAndDerivatives(u, bu, du);
    BezierBasisAndDerivatives(v, bv, dv);
    // rows[j] is the point on row j at u and slopes[j] its derivative along u. Both are then
    // summed along v, so the sixteen points are gathered only once.
    C3DVector rows[4], slopes[4];
    for (int j = 0; j < 4; ++j)
    {
        rows[j] = combine(&p[4 * j], bu, false);
        slopes[j] = combine(&p[4 * j], du, true);
    }
    point = combine(rows, bv, false);
    // The slopes weighted by bv give Su, the rows weighted by dv give Sv. The order Su x Sv makes
    // the normal of a flat, unmirrored grid point to +z; swapping the operands would flip it.
    normal = combine(slopes, bv, false).Cross(combine(rows, dv, true));
    normal.Normalize();
}

// Bit for bit; a NaN matches any NaN (which one an operation yields depends on operand order).
bool SameBits(float a, float b)
{
    // Comparing the bits separates 0 from -0, which == would call equal, and the NaN branch is
    // needed because two NaNs may carry different bits.
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Failures print the raw bits next to each value, since two floats that differ only in their last
// bits can print as the same decimal number.
void ExpectSameBits(const C3DVector& actual, const C3DVector& expected)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(SameBits(actual[k], expected[k]))
            << "component " << k << ": " << actual[k] << " (" << std::bit_cast<uint32_t>(actual[k]) << ") against "
            << expected[k] << " (" << std::bit_cast<uint32_t>(expected[k]) << ")";
}

} // namespace

TEST(PatchEvaluation, PointAndNormalInsideAreTheGatheredSumsBitForBit)
{
    // The last terrain's lambda captures this value, so NetHeight has to be a type that can hold a
    // capturing lambda; a plain function pointer would not do.
    const float inf = std::numeric_limits<float>::infinity();
    // Odd pitches, far and negative origins, a mirrored grid on a negative zero, and nets with signed
    // zeros, denormals, huge and infinite heights.
    struct Terrain
    {
        const char* name;
        uint32_t w, h;
        NetHeight height;
        // The extent is that of the whole grid, so the cell pitch is the extent divided by the
        // cell count: 3.3 / 5 = 0.66 for the odd pitch, and -2 / 2 = -1 for the mirrored grid,
        // whose x falls as the column grows.
        C2DVector origin, extent;
    } terrains[] = {
        {"bumpy", 3, 2, Bumpy, C2DVector(-5.0f, 2.0f), C2DVector(6.0f, 3.0f)},
        {"odd pitch", 5, 4, Bumpy, C2DVector(0.1f, 0.3f), C2DVector(3.3f, 7.1f)},
        {"far away", 3, 3, Bumpy, C2DVector(12345.67f, -98765.4f), C2DVector(0.7f, 1234.5f)},
        {"mirrored", 2, 2, Bumpy, C2DVector(-0.0f, -0.0f), C2DVector(-2.0f, -3.0f)},
        {"signed zeros", 2, 1, [](uint32_t c, uint32_t r) { return (c + r) % 2 ? -0.0f : 0.0f; }, C2DVector(),
         C2DVector(2.0f, 1.0f)},
        {"denormal and huge", 2, 2,
         [](uint32_t c, uint32_t r) { return c == 3 ? 1e-40f : r == 2 ? 3e37f : r == 4 ? -1e-45f : Bumpy(c, r); },
         C2DVector(), C2DVector(2.0f, 2.0f)},
        {"infinite point", 2, 2, [inf](uint32_t c, uint32_t r) { return c == 2 && r == 1 ? inf : Bumpy(c, r); },
         C2DVector(1.0f, 1.0f), C2DVector(2.0f, 2.0f)},
    };
    // A fixed seed repeats the same parameters on every run with a given standard library, so a
    // failing trace can be reproduced.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // None of the fixed pairs holds an exact 0 or 1, because those take the border forms, whose
    // normal is not the gathered sum. The nextafter values are the closest floats inside: the
    // smallest denormal above 0 and the largest float below 1.
    std::vector<std::pair<float, float>> parameters = {
        {0.5f, 0.5f},
        {1e-30f, 0.25f},
        {0.75f, 1e-40f},
        {std::nextafter(0.0f, 1.0f), std::nextafter(1.0f, 0.0f)},
        {std::nextafter(1.0f, 0.0f), 0.125f},
        {0.3f, 0.9999f},
        // Off the patch (ray hits may stray a rounding outside): still the interior sums.
        {-0.25f, 0.5f},
        {0.5f, 1.5f},
        {-1e-7f, -1e-7f},
    };
    for (int k = 0; k < 60; ++k)
        parameters.push_back({unit(random), unit(random)});

    for (const Terrain& terrain : terrains)
    {
        auto group = MakeGroup(terrain.w, terrain.h, terrain.height, terrain.origin, terrain.extent);
        const CGridStructureBase& grid = *group->GetGridStructure();
        for (uint32_t cell = 0; cell < terrain.w * terrain.h; ++cell)
            for (const auto& [u, v] : parameters)
            {
                SCOPED_TRACE(testing::Message() << terrain.name << ", cell " << cell << " at " << u << ", " << v);
                C3DVector expectedPoint, expectedNormal, point, normal;
                // The expected values are computed from the grid's own control points, so only the
                // evaluation is under test here, not how the net was filled.
                GatheredPointAndNormal(grid, int32_t(cell), u, v, expectedPoint, expectedNormal);
                group->GetSquareByIndex(cell)->EvaluatePointAndNormal(u, v, point, normal);
                ExpectSameBits(point, expectedPoint);
                ExpectSameBits(normal, expectedNormal);
            }
    }
}

// Goes through the world query instead of a square's own parameters. FindCellAt supplies the cell
// and fraction for the reference sums, so bit equality also requires GetPointAndNormalAt to arrive
// at the same fraction.
TEST(PatchEvaluation, WorldPointAndNormalAreTheGatheredSumsBitForBit)
{
    // Built from a height image as a level's terrain is, and a small grid with an odd placement.
    std::vector<std::unique_ptr<CPatchGroup>> groups;
    {
        const uint32_t size = 33;
        std::vector<uint32_t> pixels(size * size);
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
                pixels[y * size + x] = uint32_t((0.5 + 0.3 * std::sin(x * 0.4) * std::cos(y * 0.3)) * 16777215.0);
        // The sine term stays within 0.3 of 0.5, so each pixel lies between 0.2 and 0.8 of
        // 16777215 and the conversion to uint32_t never meets a negative value.
        groups.push_back(std::make_unique<CPatchGroup>());
        // The image is handed the address of pixels, which is destroyed at the end of this block
        // while the group lives on. The build therefore has to take over the heights it needs; a
        // pointer kept for later would dangle.
        groups.back()->BuildFromHeightfield(CHeightImage{pixels.data(), size, size}, C3DVector(64.0f, 48.0f, 20.0f),
                                            8, 6, C3DVector(-10.0f, 3.5f, -2.0f));
        groups.push_back(MakeGroup(5, 4, Bumpy, C2DVector(0.1f, 0.3f), C2DVector(3.3f, 7.1f)));
    }
    std::mt19937 random(5);
    for (const auto& group : groups)
    {
        const CGridStructureBase& grid = *group->GetGridStructure();
        ASSERT_NE(group->GetLattice(), nullptr);
        const C3DVector low = grid.m_origin, high = grid.m_origin + grid.m_extent;
        std::uniform_real_distribution<float> x(low.x, high.x), y(low.y, high.y);
        int inside = 0;
        for (int k = 0; k < 2000; ++k)
        {
            const C3DVector at(x(random), y(random), 0.0f);
            SCOPED_TRACE(testing::Message() << "at " << at.x << ", " << at.y);
            C2DVector fraction;
            const CPatchSquare* square = group->FindCellAt(at, fraction);
            C3DVector point, normal;
            // Both queries must agree on whether the position is on the grid. This check comes
            // before the skip below, so it covers positions on cell borders too.
            ASSERT_EQ(group->GetPointAndNormalAt(at, point, normal), square != nullptr);
            // A fraction of exactly 0 lies on a cell border, where the normal comes from the
            // border form and the gathered sums are no reference.
            if (square == nullptr || fraction.x == 0.0f || fraction.y == 0.0f)
                continue;
            ++inside;
            C3DVector expectedPoint, expectedNormal;
            GatheredPointAndNormal(grid, square->m_cellIndex, fraction.x, fraction.y, expectedPoint, expectedNormal);
            ExpectSameBits(point, expectedPoint);
            ExpectSameBits(normal, expectedNormal);
        }
        // Guards against a loop that passes by skipping everything: at least 1901 of the 2000
        // positions must have reached the bit comparison.
        EXPECT_GT(inside, 1900);
    }
}

// Checks accuracy against an independent double-precision surface, so it needs tolerances, and
// then checks that the separate and combined evaluations agree with each other exactly.
TEST(PatchEvaluation, PointsAndNormalsMatchDoublePrecisionPatch)
{
    auto group = MakeGroup(3, 2, Bumpy, C2DVector(-5.0f, 2.0f), C2DVector(6.0f, 3.0f));
    const CGridStructureBase& grid = *group->GetGridStructure();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Exact 0 and 1 take the border forms; the random ones the full sums.
    std::vector<std::pair<float, float>> parameters = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0.3f},
                                                       {1, 0.7f}, {0.2f, 0}, {0.6f, 1}};
    for (int k = 0; k < 40; ++k)
        parameters.push_back({unit(random), unit(random)});
    for (uint32_t cell = 0; cell < 6; ++cell)
    {
        const CPatchSquare* square = group->GetSquareByIndex(cell);
        for (const auto& [u, v] : parameters)
        {
            SCOPED_TRACE(testing::Message() << "cell " << cell << " at " << u << ", " << v);
            const DVec expected = PatchPoint(grid, int32_t(cell), u, v);
            ExpectNear(square->EvaluatePoint(u, v), C3DVector(float(expected.x), float(expected.y), float(expected.z)),
                       2e-5f);
            const double inside = 1e-4;
            // Moves the reference 1e-4 inside, which leaves room for the 1e-5 step of
            // DifferenceNormal: at u = 0 it samples 0.00009 and 0.00011. The reference on a border
            // is thus the normal just beside it, which the 2e-3 tolerance allows for.
            const double du = std::clamp<double>(u, inside, 1 - inside), dv = std::clamp<double>(v, inside, 1 - inside);
            const C3DVector reference = DifferenceNormal(grid, int32_t(cell), du, dv);
            if (u > 0 && u < 1 && v > 0 && v < 1)
                ExpectNear(square->EvaluateNormal(u, v), reference, 2e-3f);
            C3DVector point, normal;
            square->EvaluatePointAndNormal(u, v, point, normal);
            // Zero tolerance, on borders and corners as well: the point must not depend on which
            // of the two methods computed it.
            ExpectNear(point, square->EvaluatePoint(u, v), 0.0f);
            // Inside, the shared row sums give exactly the full sums' normal.
            if (u > 0 && u < 1 && v > 0 && v < 1)
                ExpectNear(normal, square->EvaluateNormal(u, v), 0.0f);
            // On the border the differences of the net stand in for the derivative across it.
            ExpectNear(normal, reference, 2e-3f);
            EXPECT_NEAR(normal.Length(), 1.0f, 1e-5f);
        }
    }
}

TEST(PatchEvaluation, CornersAreExactAndNeighboursShareBorders)
{
    // The pitches 3.3 / 2 and 7.1 / 2 and the origin have no exact binary form, so two cells can
    // round the x and y of a shared border differently. A grid with whole-number pitches would
    // hide that.
    auto group = MakeGroup(2, 2, Bumpy, C2DVector(0.1f, 0.3f), C2DVector(3.3f, 7.1f));
    CPatchSquare* a = group->GetSquare(0, 0);
    CPatchSquare* right = group->GetSquare(1, 0);
    CPatchSquare* above = group->GetSquare(0, 1);
    C3DVector p[16];
    group->GetGridStructure()->GetPatchControlPoints(a->m_cellIndex, p);
    // p[0] is the net corner at (0, 0) and p[15] the one at (1, 1). The comparisons use EXPECT_EQ
    // because a corner has to return its net point without any rounding.
    const C3DVector p0 = a->EvaluatePoint(0, 0), p15 = a->EvaluatePoint(1, 1);
    EXPECT_EQ(p0.x, p[0].x);
    EXPECT_EQ(p0.y, p[0].y);
    EXPECT_EQ(p0.z, p[0].z);
    EXPECT_EQ(p15.x, p[15].x);
    EXPECT_EQ(p15.y, p[15].y);
    EXPECT_EQ(p15.z, p[15].z);
    for (float t : {0.0f, 0.125f, 0.5f, 0.8f, 1.0f})
    {
        // Heights are the same net points, so exactly equal; x and y to rounding.
        const C3DVector mine = a->EvaluatePoint(1, t), theirs = right->EvaluatePoint(0, t);
        EXPECT_EQ(mine.z, theirs.z) << t;
        ExpectNear(mine, theirs, 1e-5f);
        const C3DVector top = a->EvaluatePoint(t, 1), bottom = above->EvaluatePoint(t, 0);
        EXPECT_EQ(top.z, bottom.z) << t;
        ExpectNear(top, bottom, 1e-5f);
    }
}

// Exact equality holds because heights are summed as offsets from one net value: every offset is
// 0, so no weight can disturb 2.75. Weighting all the heights directly could round to a
// neighbouring float.
TEST(PatchEvaluation, FlatNetGivesItsHeightExactly)
{
    auto group = MakeGroup(3, 3, [](uint32_t, uint32_t) { return 2.75f; });
    std::mt19937 random(3);
    std::uniform_real_distribution<float> place(0.0f, 3.0f);
    for (int k = 0; k < 200; ++k)
    {
        const C3DVector at(place(random), place(random), 0.0f);
        C3DVector point, normal;
        ASSERT_TRUE(group->GetPointAndNormalAt(at, point, normal));
        EXPECT_EQ(point.z, 2.75f);
        EXPECT_EQ(group->GetPointAt(at).z, 2.75f);
        ExpectNear(normal, C3DVector(0, 0, 1), 1e-6f);
        ExpectNear(group->GetNormalAt(at), C3DVector(0, 0, 1), 1e-6f);
    }
}

TEST(PatchEvaluation, WorldQueriesAtTheGridsEdges)
{
    // Every height is at least 1, so the z > 0.9 check below tells a real surface point from the
    // zero given outside the grid.
    auto group = MakeGroup(4, 2, [](uint32_t c, uint32_t r) { return 1.0f + 0.1f * float(c + r); });
    struct Case
    {
        C3DVector at;
        bool inside;
    } cases[] = {
        {{4.0f, 1.0f, 0}, false},        // u = w exactly
        {{3.9999f, 1.0f, 0}, true},      // just inside: the last patch near u = 1
        {{-0.0001f, 1.0f, 0}, false},    // u < 0
        {{1.0f, -0.0001f, 0}, false},    // v < 0, u inside
        {{1.0f, 2.0f, 0}, false},        // v = h
        {{0.0f, 0.0f, 0}, true},         // the first corner
        {{NAN, 1.0f, 0}, false},
        {{1e30f, 1.0f, 0}, false},
    };
    // NaN fails every ordered comparison, so a range test has to be written to reject it, and 1e30
    // does not fit an integer, so the range must be checked before the position is converted to a
    // cell number.
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.at.x << ", " << test.at.y);
        C2DVector fraction(5, 5);
        CPatchSquare* square = group->FindCellAt(test.at, fraction);
        EXPECT_EQ(square != nullptr, test.inside);
        // The 9s and 8s are markers: a query that fails must leave both outputs as they were, and
        // any write would show.
        C3DVector point(9, 9, 9), normal(8, 8, 8);
        EXPECT_EQ(group->GetPointAndNormalAt(test.at, point, normal), test.inside);
        if (!test.inside)
        {
            const C3DVector outside = group->GetPointAt(test.at);
            EXPECT_EQ(outside.z, 0.0f);
            ExpectNear(group->GetNormalAt(test.at), C3DVector(0, 0, 1), 0.0f);
            // Outputs untouched.
            ExpectNear(point, C3DVector(9, 9, 9), 0.0f);
            ExpectNear(normal, C3DVector(8, 8, 8), 0.0f);
        }
        else
            EXPECT_GT(point.z, 0.9f);
    }
    C2DVector fraction;
    CPatchSquare* last = group->FindCellAt(C3DVector(3.9999f, 0.5f, 0), fraction);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->m_cellIndex, 3);
    EXPECT_NEAR(fraction.x, 1.0f, 1e-3f);
    // Heights rise by 0.1 per net column, which is 0.3 per cell. Being 0.0001 short of u = 1
    // therefore lowers z by about 0.00003, within the tolerance.
    EXPECT_NEAR(group->GetPointAt(C3DVector(3.9999f, 0.5f, 0)).z, last->EvaluatePoint(1.0f, 0.5f).z, 1e-4f);
}

TEST(PatchEvaluation, MissingPatchGivesZeroPointAndUpNormal)
{
    // The group's grid was never given a size, so cell 5 has no patch. The square is wired up by
    // hand, and the combined call at (0, 0) checks that the border path falls back in the same way
    // as the interior.
    CPatchGroup group;
    CPatchSquare loose;
    loose.m_group = &group;
    loose.m_cellIndex = 5;
    ExpectNear(loose.EvaluatePoint(0.5f, 0.5f), C3DVector(), 0.0f);
    ExpectNear(loose.EvaluateNormal(0.5f, 0.5f), C3DVector(0, 0, 1), 0.0f);
    C3DVector point(1, 1, 1), normal;
    loose.EvaluatePointAndNormal(0, 0, point, normal);
    ExpectNear(point, C3DVector(), 0.0f);
    ExpectNear(normal, C3DVector(0, 0, 1), 0.0f);
}

TEST(PatchEvaluation, DegenerateNormalIsTheXAxis)
{
    // A patch collapsed to a line along x: Su x Sv vanishes.
    auto group = MakeGroup(1, 1, [](uint32_t, uint32_t) { return 0.0f; }, C2DVector(), C2DVector(1.0f, 0.0f));
    // With no extent in y, every net point has y = 0 and z = 0, so Sv is zero and the cross
    // product has no direction. The result must then be the fixed x axis, unlike the up normal
    // given for a missing patch.
    ExpectNear(group->GetSquareByIndex(0)->EvaluateNormal(0.5f, 0.5f), C3DVector(1, 0, 0), 0.0f);
}

TEST(PatchGrid, CellsNeighboursAndPoints)
{
    auto group = MakeGroup(3, 2, Bumpy);
    CGridStructureBase& grid = *group->GetGridStructure();
    struct Case
    {
        // Cells are numbered column + 3 * row. Direction 0 goes one row down, 1 one column up, 2
        // one row up and 3 one column down: from cell 4 (column 1, row 1) they give 1, 5, none and
        // 3. An unknown direction such as 7 returns the cell itself, while an invalid cell gives
        // -1.
        int32_t cell, direction, expected;
    } cases[] = {
        {0, 0, -1}, {0, 1, 1}, {0, 2, 3}, {0, 3, -1}, {4, 0, 1}, {4, 1, 5}, {4, 2, -1}, {4, 3, 3},
        {5, 1, -1}, {2, 7, 2}, {6, 0, -1}, {-1, 1, -1},
    };
    for (const Case& test : cases)
        EXPECT_EQ(grid.GetNeighbourCell(test.cell, test.direction), test.expected)
            << test.cell << " toward " << test.direction;
    EXPECT_EQ(grid.GetCellIndex(2, 1), 5);
    EXPECT_EQ(grid.GetCellIndex(3, 0), -1);
    EXPECT_EQ(grid.GetCellIndex(-1, 0), -1);
    int32_t column = 0, row = 0;
    EXPECT_TRUE(grid.GetCellColRow(5, column, row));
    EXPECT_EQ(column, 2);
    EXPECT_EQ(row, 1);
    // A failed lookup overwrites both outputs with -1, so the 2 and 1 from the call before do not
    // survive.
    EXPECT_FALSE(grid.GetCellColRow(6, column, row));
    EXPECT_EQ(column, -1);
    EXPECT_EQ(row, -1);
    // GetCellAtPoint accepts the far edge, whereas FindCellAt rejects a position at exactly u = w.
    // The two are not interchangeable on the border.
    EXPECT_EQ(grid.GetCellAtPoint(C3DVector(3.0f, 2.0f, 0)), 5); // the far corner clamps in
    EXPECT_EQ(grid.GetCellAtPoint(C3DVector(1.5f, 0.5f, 0)), 1);
    EXPECT_EQ(grid.GetCellAtPoint(C3DVector(3.01f, 1.0f, 0)), -1);

    CPatchSquare* middle = group->GetSquare(1, 0);
    EXPECT_EQ(middle->GetNeighbour(1), group->GetSquare(2, 0));
    EXPECT_EQ(middle->GetNeighbour(0), nullptr);
    EXPECT_EQ(middle->GetNeighbourDirection(group->GetSquare(1, 1)), 2);
    // The square at (2, 1) touches the middle one only at a corner, and diagonal cells do not
    // count as neighbours.
    EXPECT_EQ(middle->GetNeighbourDirection(group->GetSquare(2, 1)), -1);

    // Net points: x and y from the lattice, z stored.
    const C3DVector point = grid.GetControlPoint(4, 2);
    // Each cell spans three net columns, so net column 4 lies at 4 / 3 of a cell width.
    EXPECT_FLOAT_EQ(point.x, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(point.y, 2.0f / 3.0f);
    EXPECT_EQ(point.z, Bumpy(4, 2));
    C3DVector p[16];
    EXPECT_TRUE(grid.GetPatchControlPoints(4, p));
    // Cell 4 is column 1, row 1, so its patch starts at net point (3, 3); p[5] has i = 1 and j = 1
    // and is therefore net point (4, 4).
    EXPECT_EQ(p[5].z, Bumpy(4, 4));
    EXPECT_FLOAT_EQ(p[5].x, 4.0f / 3.0f);
    EXPECT_FALSE(grid.GetPatchControlPoints(6, p));
}

TEST(PatchGrid, CellFlags)
{
    auto group = MakeGroup(2, 2, Bumpy);
    CGridStructureBase& grid = *group->GetGridStructure();
    ASSERT_TRUE(grid.HasCellFlags());
    EXPECT_FALSE(grid.IsCellFlagSet(1));
    // 300 is more than a byte can count: a wrapping counter would end at 300 - 256 = 44. Counting
    // has to saturate short of full, so that a busy cell is not mistaken for one marked by
    // SetCellFlagFull.
    for (int k = 0; k < 300; ++k)
        grid.IncrementCellFlag(1);
    EXPECT_TRUE(grid.IsCellFlagSet(1));
    EXPECT_FALSE(grid.IsCellFlagFull(1)); // stops at 254
    grid.SetCellFlagFull(2);
    EXPECT_TRUE(grid.IsCellFlagFull(2));
    grid.DecrementCellFlag(2); // a full byte stays full
    EXPECT_TRUE(grid.IsCellFlagFull(2));
    grid.DecrementCellFlag(0); // 0 stays 0
    EXPECT_FALSE(grid.IsCellFlagSet(0));
    grid.ClearCellFlag(1);
    EXPECT_FALSE(grid.IsCellFlagSet(1));
    // Invalid cells and disabled flags do nothing.
    grid.SetCellFlagFull(4);
    grid.SetCellFlagFull(-1);
    EXPECT_FALSE(grid.IsCellFlagFull(4));
    grid.EnableCellFlags(false);
    EXPECT_FALSE(grid.HasCellFlags());
    grid.SetCellFlagFull(0);
    EXPECT_FALSE(grid.IsCellFlagFull(0));
    grid.EnableCellFlags(true);
    // Cell 2 was still full when the flags were disabled, so it shows that enabling them starts
    // from fresh bytes.
    EXPECT_FALSE(grid.IsCellFlagSet(2)); // zeroed when made again
}

TEST(PatchGrid, SectionIndexComesFromTheNearestAncestor)
{
    auto group = MakeGroup(4, 4, Bumpy);
    CPatchSquare* square = group->GetSquareByIndex(5);
    EXPECT_EQ(square->GetSectionIndex(), PATCH_NO_SECTION);
    // The indices are set from the root inwards, and each nearer one must win over those set
    // before: 3 from the root, 9 from the parent, then 1 from the square itself.
    group->GetRoot()->m_sectionIndex = 3;
    EXPECT_EQ(square->GetSectionIndex(), 3);
    square->m_parent->m_sectionIndex = 9;
    EXPECT_EQ(square->GetSectionIndex(), 9);
    square->m_sectionIndex = 1;
    EXPECT_EQ(square->GetSectionIndex(), 1);
}

TEST(PatchGrid, SetControlPointsTakesOnlyHeights)
{
    CPatchGroup group;
    CGridStructureBase& grid = *group.GetGridStructure();
    // One by two patches need 3 * 1 + 1 = 4 net columns and 3 * 2 + 1 = 7 rows, since adjacent
    // patches share their border points.
    std::vector<C3DVector> net(4 * 7);
    for (uint32_t row = 0; row < 7; ++row)
        for (uint32_t column = 0; column < 4; ++column)
            // x and y off the lattice inside: only z is kept, the lattice comes from the bounds.
            net[row * 4 + column] = C3DVector(10.0f + column + (column == 1 ? 0.2f : 0.0f), -2.0f + row,
                                              float(row * 4 + column));
    EXPECT_FALSE(grid.SetControlPoints(net.data(), 0, 2));
    ASSERT_TRUE(grid.SetControlPoints(net.data(), 1, 2));
    // Origin and extent are the bounds of the points passed in: x runs from 10 to 13, y from -2 to
    // 4 and z from 0 to 27, the last value of row * 4 + column.
    EXPECT_EQ(grid.m_origin.x, 10.0f);
    EXPECT_EQ(grid.m_origin.y, -2.0f);
    EXPECT_EQ(grid.m_extent.x, 3.0f);
    EXPECT_EQ(grid.m_extent.y, 6.0f);
    EXPECT_EQ(grid.m_extent.z, 27.0f);
    const C3DVector p = grid.GetControlPoint(1, 5);
    // The point was passed in with x = 11.2, but it reads back from the lattice as 10 + 1 * 3 / 3
    // = 11. Its z is the stored 5 * 4 + 1 = 21.
    EXPECT_EQ(p.x, 11.0f);
    EXPECT_EQ(p.y, 3.0f);
    EXPECT_EQ(p.z, 21.0f);
}

TEST(TerrainSeams, RegisterFillsTheMeshSeam)
{
    // GetMeshSeams returns a reference to a shared table that RegisterTerrain writes to. The copy
    // is put back at the end so that tests run later in the same process find the table as it was.
    CMeshSeams saved = GetMeshSeams();
    RegisterTerrain();
    auto group = MakeGroup(2, 1, [](uint32_t c, uint32_t) { return float(c); });
    const auto& seam = GetMeshSeams().terrain;
    ASSERT_NE(seam.GetPointAndNormalAt, nullptr);
    ASSERT_NE(seam.EvaluatePoint, nullptr);
    ASSERT_NE(seam.GetSquareCount, nullptr);
    C3DVector point, normal;
    EXPECT_TRUE(seam.GetPointAndNormalAt(*group, C3DVector(1.5f, 0.5f, 0), point, normal));
    // x = 1.5 is the middle of cell 1, whose net columns 3 to 6 hold the heights 3 to 6. The net
    // is linear in the column, so the surface gives 3 * 1.5 = 4.5.
    EXPECT_NEAR(point.z, 4.5f, 1e-5f);
    EXPECT_FALSE(seam.GetPointAndNormalAt(*group, C3DVector(2.5f, 0.5f, 0), point, normal));
    EXPECT_EQ(seam.GetSquareCount(*group), 2u);
    // Square 1 at (1, 1) is the corner on net column 6; corners return their net point, hence the
    // zero tolerance.
    EXPECT_NEAR(seam.EvaluatePoint(*group, 1, 1.0f, 1.0f).z, 6.0f, 0.0f);
    // Index 2 is one past the last square, and the seam answers with the zero point.
    ExpectNear(seam.EvaluatePoint(*group, 2, 0.5f, 0.5f), C3DVector(), 0.0f);
    GetMeshSeams() = saved;
}
