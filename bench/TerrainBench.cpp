// Terrain surface queries: the patch surface's point and normal under 100,000 random points of a
// 64 x 64 grid beside a plain bicubic evaluation over the same control net (and, as a floor, bilinear
// interpolation of the corner heights), and vertical rays through the quadtree beside a loop over
// every patch.
#include "PlainBicubic.h"
#include "scene/Intersection.h"
#include "terrain/PatchGroup.h"
#include "terrain/PatchQuadtree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

// GRID counts patches per side and each patch covers one unit, so x and y run from 0 to 64.
constexpr uint32_t GRID = 64;
constexpr size_t POINTS = 100000;

// Holds the patch group and two height arrays read back from its own control grid, so the plain
// evaluations work on the same surface as the group and differ only in method.
struct Terrain
{
    CPatchGroup group;
    std::vector<float> corners; // (GRID + 1)^2 heights, the patch corners
    std::vector<float> net;     // (3 GRID + 1)^2 heights, the control net
    std::vector<C3DVector> points;

    Terrain()
    {
        // Rolling heights from a closed form, sampled into an image as the level's terrain is.
        const uint32_t size = 4 * GRID + 1;
        // Four pixel steps per patch plus the closing row and column give 257 x 257 samples.
        std::vector<uint32_t> pixels(size * size);
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
            {
                // The two wave terms add at most 0.45 either way, so h stays between 0.05 and 0.95
                // and the scaled value is never negative and never exceeds 24 bits.
                const double h = 0.5 + 0.25 * std::sin(x * 0.05) * std::cos(y * 0.07) + 0.2 * std::sin((x + y) * 0.013);
                pixels[y * size + x] = uint32_t(h * 16777215.0);
            }
        group.BuildFromHeightfield(CHeightImage{pixels.data(), size, size}, C3DVector(GRID, GRID, 20.0f), GRID,
                                   GRID, C3DVector());
        // Neighbouring patches share their edge control points, so a patch corner lies at every
        // third one: corner 64 is control point 192, the last of 193 per side. Both arrays are
        // filled row by row, which the index arithmetic in Bilinear relies on.
        const CGridStructureBase& grid = *group.GetGridStructure();
        for (uint32_t row = 0; row <= GRID; ++row)
            for (uint32_t column = 0; column <= GRID; ++column)
                corners.push_back(grid.GetControlPoint(3 * column, 3 * row).z);
        for (uint32_t row = 0; row <= 3 * GRID; ++row)
            for (uint32_t column = 0; column <= 3 * GRID; ++column)
                net.push_back(grid.GetControlPoint(column, row).z);
        std::mt19937 random(1);
        // The upper bound stays just short of 64 so that the floor is at most 63. A point at
        // exactly 64 would make Bilinear read a row and a column past the last corner.
        std::uniform_real_distribution<float> place(0.0f, float(GRID) - 0.001f);
        for (size_t k = 0; k < POINTS; ++k)
            points.emplace_back(place(random), place(random), 0.0f);
    }

    // Needs p.x and p.y in [0, 64). For (2.25, 5.5) the cell is x = 2, y = 5, with row0 at index 5
    // * 65 + 2 = 327 and row1 at 392; the result mixes a quarter of the way along x on both rows,
    // then halfway between them.
    float Bilinear(const C3DVector& p) const
    {
        const float fx = std::floor(p.x), fy = std::floor(p.y);
        const uint32_t x = uint32_t(fx), y = uint32_t(fy);
        const float u = p.x - fx, v = p.y - fy;
        const float* row0 = &corners[size_t(y) * (GRID + 1) + x];
        const float* row1 = row0 + GRID + 1;
        const float bottom = row0[0] + (row0[1] - row0[0]) * u;
        const float top = row1[0] + (row1[1] - row1[0]) * u;
        return bottom + (top - bottom) * v;
    }

    void Bicubic(const C3DVector& p, C3DVector& point, C3DVector& normal) const
    {
        PlainBicubicPointAndNormal(net.data(), 3 * GRID + 1, 1.0f, p.x, p.y, point, normal);
    }
};

// The terrain is built on the first call and then shared by all the benchmarks here. Each one
// calls this before its loop, which keeps the construction out of the measured time.
Terrain& GetTerrain()
{
    static Terrain terrain;
    return terrain;
}

void BM_GetPointAndNormalAt(benchmark::State& state)
{
    Terrain& terrain = GetTerrain();
    for (auto _ : state)
    {
        // Both results go into the sum, and the sum into DoNotOptimize, so the compiler cannot
        // drop the evaluation of either the point or the normal.
        float sum = 0.0f;
        for (const C3DVector& p : terrain.points)
        {
            C3DVector point, normal;
            terrain.group.GetPointAndNormalAt(p, point, normal);
            sum += point.z + normal.z;
        }
        benchmark::DoNotOptimize(sum);
    }
    // One iteration covers all the points, so the rate is per point; the ray benchmarks below
    // count one ray per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(POINTS));
}
BENCHMARK(BM_GetPointAndNormalAt)->Unit(benchmark::kMillisecond);

void BM_PlainBicubicPointAndNormal(benchmark::State& state)
{
    Terrain& terrain = GetTerrain();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const C3DVector& p : terrain.points)
        {
            C3DVector point, normal;
            terrain.Bicubic(p, point, normal);
            sum += point.z + normal.z;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(POINTS));
}
BENCHMARK(BM_PlainBicubicPointAndNormal)->Unit(benchmark::kMillisecond);

void BM_BilinearHeights(benchmark::State& state)
{
    Terrain& terrain = GetTerrain();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const C3DVector& p : terrain.points)
            sum += terrain.Bilinear(p);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(POINTS));
}
BENCHMARK(BM_BilinearHeights)->Unit(benchmark::kMillisecond);

// Points straight down from z = 40 to z = -20, so x and y stay those of the point.
RayInfo VerticalRay(const C3DVector& p)
{
    RayInfo ray;
    ray.m_start = C3DVector(p.x, p.y, 40.0f);
    ray.m_end = C3DVector(p.x, p.y, -20.0f);
    return ray;
}

// Level 2 tessellation per candidate patch, nearest hit.
void BM_QuadtreeVerticalRays(benchmark::State& state)
{
    Terrain& terrain = GetTerrain();
    size_t next = 0;
    for (auto _ : state)
    {
        // The modulo restarts at the first point after 100,000 rays. The ray is made anew each
        // time because IntersectRay writes its hit into it.
        RayInfo ray = VerticalRay(terrain.points[next++ % POINTS]);
        CPatchSquare* square = nullptr;
        benchmark::DoNotOptimize(terrain.group.GetRoot()->IntersectRay(ray, square, true, 2));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_QuadtreeVerticalRays);

void BM_AllPatchesVerticalRays(benchmark::State& state)
{
    Terrain& terrain = GetTerrain();
    size_t next = 0;
    const uint32_t count = terrain.group.GetSquareCount();
    for (auto _ : state)
    {
        const RayInfo query = VerticalRay(terrain.points[next++ % POINTS]);
        // Starts close to the largest float, so the first ordinary hit replaces it.
        float best = 3.4e38f;
        for (uint32_t k = 0; k < count; ++k)
        {
            // Each patch gets its own copy, so a hit recorded for one cannot influence the test of
            // the next. m_t is read only once the call has reported a hit.
            RayInfo ray = query;
            if (terrain.group.GetSquareByIndex(k)->IntersectRay(ray, true, 2) && ray.m_hit.m_t < best)
                best = ray.m_hit.m_t;
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AllPatchesVerticalRays)->Unit(benchmark::kMicrosecond);

} // namespace
