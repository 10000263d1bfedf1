// Rays against the patch surface: the quadtree's best-first descent against a brute-force loop over
// every patch's triangles, refined hits, and the vertical-ray queries of terrains without the
// regular-grid mapping.
#include "TerrainTestUtil.h"

#include "scene/Intersection.h"
#include "terrain/PatchTessellation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

using namespace terrain_test;

namespace
{

// Compares ray queries on the patch surface with answers obtained another way: a loop over all
// triangles, direct evaluation of the surface, or a twin terrain that uses the regular mapping.
// Segment sets both ends of a ray and then updates its bounds, which depend on them. An
// intersection writes its result into the ray, so the tests give each query a fresh ray or a copy.
// Positive levels are checked against flat tessellated triangles and negative ones against the
// curved surface.
RayInfo Segment(const C3DVector& start, const C3DVector& end)
{
    RayInfo ray;
    ray.m_start = start;
    ray.m_end = end;
    ray.UpdateBounds();
    return ray;
}

struct BruteHit
{
    // These values mean no hit: any real hit has a smaller t, and callers test for cell >= 0.
    float t = FLT_MAX;
    int32_t cell = -1;
};

// Every triangle of every patch at a uniform level, tested by the test's own loop.
BruteHit BruteForce(CPatchGroup& group, const RayInfo& ray, int level)
{
    BruteHit best;
    PatchTessellationInfo info;
    for (uint8_t& edge : info.m_levels)
        edge = uint8_t(level);
    // Called with null buffers, this only fills in the triangle and vertex counts, which size the
    // arrays for the second call.
    TessellatePatch(info, nullptr, 0, nullptr, 0, false, nullptr);
    std::vector<uint16_t> triangles(3 * info.m_triangleCount);
    std::vector<float> uv(2 * info.m_vertexCount);
    // The strides are in bytes: 6 for three 16-bit indices and 8 for two floats.
    TessellatePatch(info, triangles.data(), 6, uv.data(), 8, false, nullptr);
    for (uint32_t cell = 0; cell < group.GetSquareCount(); ++cell)
    {
        const CPatchSquare* square = group.GetSquareByIndex(cell);
        std::vector<C3DVector> points;
        for (uint32_t k = 0; k < info.m_vertexCount; ++k)
            points.push_back(square->EvaluatePoint(uv[2 * k], uv[2 * k + 1]));
        for (uint32_t t = 0; t < info.m_triangleCount; ++t)
        {
            // A new copy for each triangle, so that a hit recorded earlier cannot influence the
            // next test.
            RayInfo test = ray;
            const C3DVector &a = points[triangles[3 * t]], &b = points[triangles[3 * t + 1]],
                            &c = points[triangles[3 * t + 2]];
            C3DVector normal = (b - a).Cross(c - a);
            normal.Normalize();
            // Strictly less keeps the first cell on a tie, so for a hit on a shared edge the cell
            // depends on loop order.
            if (test.IntersectTriangleTwoSided(a, b, c, normal, TRIANGLE_ALL, nullptr) && test.m_hit.m_t < best.t)
                best = {test.m_hit.m_t, int32_t(cell)};
        }
    }
    return best;
}

} // namespace

TEST(PatchRays, DescentFindsWhatBruteForceFinds)
{
    auto group = MakeGroup(6, 5, Bumpy, C2DVector(-3, -2), C2DVector(12, 10));
    std::mt19937 random(11);
    // The ranges reach one unit past the terrain on each side, which runs from -3 to 9 and from -2
    // to 8, so misses are compared too.
    std::uniform_real_distribution<float> x(-4.0f, 10.0f), y(-3.0f, 9.0f), z(-4.0f, 4.0f);
    int hits = 0;
    for (int k = 0; k < 150; ++k)
    {
        // Slanted rays through the terrain's height band, some vertical.
        const C3DVector start(x(random), y(random), k % 5 == 0 ? 6.0f : z(random));
        // Every fifth ray is vertical, from z = 6 down to -6; the others join two random points.
        const C3DVector end = k % 5 == 0 ? C3DVector(start.x, start.y, -6.0f) : C3DVector(x(random), y(random), z(random));
        for (int level : {1, 3})
        {
            SCOPED_TRACE(testing::Message() << "ray " << k << " level " << level);
            const RayInfo query = Segment(start, end);
            const BruteHit expected = BruteForce(*group, query, level);
            RayInfo ray = query;
            CPatchSquare* square = nullptr;
            const bool hit = group->GetRoot()->IntersectRay(ray, square, true, level);
            // Agreement on whether there is a hit comes first, since square and the hit fields are
            // read only after one.
            ASSERT_EQ(hit, expected.cell >= 0);
            if (!hit)
                continue;
            ++hits;
            EXPECT_NEAR(ray.m_hit.m_t, expected.t, 1e-5f);
            // Hits on a shared edge may name either patch.
            if (square->m_cellIndex != expected.cell)
            {
                EXPECT_NEAR(ray.m_hit.m_t, expected.t, 1e-6f);
            }
            // The patch parameters name the hit point on the tessellated patch.
            const C3DVector along = query.m_start + (query.m_end - query.m_start) * ray.m_hit.m_t;
            EXPECT_NEAR(ray.m_hit.m_point.z, along.z, 1e-4f);
            EXPECT_GE(ray.m_hit.m_weight1, -1e-5f);
            EXPECT_LE(ray.m_hit.m_weight1, 1.0f + 1e-5f);

            // Without the nearest flag any hit is a hit on the surface's triangles.
            RayInfo first = query;
            CPatchSquare* firstSquare = nullptr;
            EXPECT_TRUE(group->GetRoot()->IntersectRay(first, firstSquare, false, level));
            // Stopping at any hit may return a later one, but it cannot be nearer than the
            // nearest.
            EXPECT_GE(first.m_hit.m_t, ray.m_hit.m_t - 1e-6f);
        }
    }
    // Guards against the loop passing because nearly all rays miss.
    EXPECT_GT(hits, 60);
}

TEST(PatchRays, RefinedHitsLieOnTheSurface)
{
    auto group = MakeGroup(4, 4, Bumpy);
    std::mt19937 random(5);
    // Stays 0.05 inside the 4 x 4 grid, so the slight slant of the rays cannot carry them past the
    // border.
    std::uniform_real_distribution<float> place(0.05f, 3.95f);
    for (int k = 0; k < 60; ++k)
    {
        const float px = place(random), py = place(random);
        for (int level : {-1, -3})
        {
            RayInfo ray = Segment(C3DVector(px, py, 20.0f), C3DVector(px + 0.01f, py - 0.02f, -20.0f));
            CPatchSquare* square = nullptr;
            ASSERT_TRUE(group->GetRoot()->IntersectRay(ray, square, true, level));
            const float u = ray.m_hit.m_weight1, v = ray.m_hit.m_weight2;
            // The returned parameters are evaluated again on the surface. A hit left on a flat
            // triangle would fail, because its point lies off the curve between the vertices.
            const C3DVector surface = square->EvaluatePoint(u, v);
            EXPECT_NEAR(ray.m_hit.m_point.x, surface.x, 1e-5f);
            EXPECT_NEAR(ray.m_hit.m_point.y, surface.y, 1e-5f);
            EXPECT_NEAR(ray.m_hit.m_point.z, surface.z, 1e-5f);
            C3DVector point, normal;
            square->EvaluatePointAndNormal(u, v, point, normal);
            EXPECT_NEAR((ray.m_hit.m_normal - normal).Length(), 0.0f, 1e-5f);
        }
    }
}

TEST(PatchRays, LevelZeroUsesTheCornerTrianglesAndRefiningMovesOntoTheCurve)
{
    // A dome over one patch: its corners are at 0, the middle rises.
    auto group = MakeGroup(1, 1, [](uint32_t c, uint32_t r) { return (c % 3 != 0 && r % 3 != 0) ? 3.0f : 0.0f; });
    CPatchSquare* square = group->GetSquareByIndex(0);
    struct Case
    {
        float x, y;
    } cases[] = {{0.3f, 0.2f}, {0.7f, 0.8f}, {0.5f, 0.5f}};
    for (const Case& test : cases)
    {
        RayInfo flat = Segment(C3DVector(test.x, test.y, 5), C3DVector(test.x, test.y, -5));
        ASSERT_TRUE(square->IntersectRay(flat, false, 0));
        // The four corners are at height 0, so the two triangles of level 0 lie in the plane z = 0
        // whatever the inner points do.
        EXPECT_NEAR(flat.m_hit.m_point.z, 0.0f, 1e-6f);
        // The patch covers the unit square with evenly spaced control points, so its parameters
        // equal x and y.
        EXPECT_NEAR(flat.m_hit.m_weight1, test.x, 1e-5f);
        EXPECT_NEAR(flat.m_hit.m_weight2, test.y, 1e-5f);
        RayInfo curved = Segment(C3DVector(test.x, test.y, 5), C3DVector(test.x, test.y, -5));
        ASSERT_TRUE(square->IntersectRay(curved, false, -1));
        EXPECT_NEAR(curved.m_hit.m_point.z, square->EvaluatePoint(test.x, test.y).z, 1e-5f);
        // Shows that refining really left the flat triangles, which a match with the surface near
        // z = 0 would not.
        EXPECT_GT(curved.m_hit.m_point.z, 0.5f);
        const C2DVector uv = square->FindUVAt(test.x, test.y, 0);
        EXPECT_NEAR(uv.x, test.x, 1e-5f);
        EXPECT_NEAR(uv.y, test.y, 1e-5f);
    }
    // A position off the patch is reported as (-1, -1), outside the valid parameter range.
    const C2DVector outside = square->FindUVAt(2.0f, 0.5f, 2);
    EXPECT_EQ(outside.x, -1.0f);
    EXPECT_EQ(outside.y, -1.0f);
    // Ends at z = 4, above even the highest control points at 3.
    RayInfo miss = Segment(C3DVector(0.5f, 0.5f, 5), C3DVector(0.5f, 0.5f, 4));
    EXPECT_FALSE(square->IntersectRay(miss, true, 2));
}

TEST(PatchRays, QueriesThroughVerticalRaysWithoutTheRegularMapping)
{
    auto group = MakeGroup(5, 4, Bumpy, C2DVector(1, 1), C2DVector(10, 8));
    auto old = MakeGroup(5, 4, Bumpy, C2DVector(1, 1), C2DVector(10, 8));
    // Turns off the regular mapping on this copy, while the otherwise equal group keeps it and
    // supplies the expected values.
    old->m_regularGrid = 0;
    // A mapping that would send queries elsewhere: the quadtree answers instead.
    old->SetMapping(C2DVector(100, 100), 1, 0, 0, 1);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> x(1.01f, 10.99f), y(1.01f, 8.99f);
    for (int k = 0; k < 80; ++k)
    {
        // The height of 123 is far from the surface, so a result that depended on the z passed in
        // would show.
        const C3DVector at(x(random), y(random), 123.0f);
        const C3DVector expected = group->GetPointAt(at);
        const C3DVector point = old->GetPointAt(at);
        // Exact comparison: x and y must be handed through unchanged, and only z comes from the
        // ray hit.
        EXPECT_EQ(point.x, at.x);
        EXPECT_EQ(point.y, at.y);
        EXPECT_NEAR(point.z, expected.z, 2e-4f);
        EXPECT_NEAR((old->GetNormalAt(at) - group->GetNormalAt(at)).Length(), 0.0f, 2e-3f);
        C3DVector p, n;
        EXPECT_TRUE(old->GetPointAndNormalAt(at, p, n));
        EXPECT_NEAR(p.z, expected.z, 2e-4f);
        const CPatchSquare* found = old->FindPatchAt(at);
        ASSERT_NE(found, nullptr);
        // The first candidate whose box holds the point in x and y.
        CBox box;
        ASSERT_TRUE(GetPatchChildBox(found, box));
        EXPECT_TRUE(at.x >= box.m_min.x && at.x <= box.m_max.x && at.y >= box.m_min.y && at.y <= box.m_max.y);
    }
    // Outside: (x, y, 0), straight up, false.
    const C3DVector outside(30.0f, 2.0f, 7.0f);
    EXPECT_EQ(old->GetPointAt(outside).z, 0.0f);
    EXPECT_EQ(old->GetNormalAt(outside).z, 1.0f);
    // Starts at 1 so that the zero below proves the failed call still writes the point.
    C3DVector p(1, 1, 1), n;
    EXPECT_FALSE(old->GetPointAndNormalAt(outside, p, n));
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(old->FindPatchAt(outside), nullptr);

    // On a shared corner the first square in the collection order (child 3 first) answers.
    const C3DVector corner(3.0f, 3.0f, 0.0f);
    const CPatchSquare* tested = old->GetRoot()->FindPatchAtXY(corner, true, -1);
    ASSERT_NE(tested, nullptr);
    std::vector<CPatchChild*> candidates;
    CPatchXYQuery query(corner);
    old->GetRoot()->CollectLeaves(&query, candidates);
    ASSERT_GE(candidates.size(), 4u);
    EXPECT_EQ(tested, candidates.front());
}
