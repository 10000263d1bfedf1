// Level geometry in the physics: rays and boxes against a 20,000-face mesh in soup bowls and a 64 x
// 64-patch terrain through the tree containers and their pools, beside plain loops over every
// triangle; and a sweep over the terrain that fits the 128-entry pool beside one that thrashes it.
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/CollisionTags.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "scene/Intersection.h"
#include "terrain/PatchGroup.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

// Holds each world twice, as a tree of collision shapes and as a flat array of triangles, and puts
// the same questions to both. GetMesh and GetTerrain build a world on first use, before the
// caller's timed loop starts. Rays and Boxes use fixed seeds, so the tree and plain versions of a
// test get equal queries. The tree tests and Sweep install BenchClock before they query.
constexpr int kQueries = 10000;
const int32_t kShapeTag = MakeCollisionTag(COLLISION_GROUP_LEVEL_STATIC, 7);
const int32_t kQueryTag = MakeCollisionTag(COLLISION_GROUP_ANY, 900);

// Nothing here changes this value, so the collision cache is told time 0 throughout and a run does
// not depend on real time.
float g_clock = 0.0f;
float BenchClock()
{
    return g_clock;
}

struct Triangle
{
    C3DVector c[3];
    C3DVector n;
};

// 100 x 100 cells of two faces over 200 x 200 m.
struct Mesh
{
    Mesh()
    {
        std::vector<MeshTriangle> triangles;
        // Grid points 0 to 100 map to -100 to 100 in steps of 2, with heights between -3 and 3.
        const auto p = [](int x, int y) {
            return C3DVector(float(x) * 2.0f - 100.0f, float(y) * 2.0f - 100.0f,
                             std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f) * 3.0f);
        };
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
            {
                // The two faces of a cell share the diagonal from (x + 1, y) to (x, y + 1) and are
                // wound the same way, so both normals point up.
                triangles.push_back(MeshTriangle{{p(x, y), p(x + 1, y), p(x, y + 1)}, {}, {}, 0});
                triangles.push_back(MeshTriangle{{p(x + 1, y + 1), p(x, y + 1), p(x + 1, y)}, {}, {}, 0});
            }
        mesh = BuildShadedMesh("Bench", BuildGeometryFromTriangles(triangles, 1), 0);
        instance.Init(mesh.get(), nullptr, nullptr);
        shape.reset(CSimulation::CullMeshesIntoSoupBowls({&instance}));
        shape->SetCollisionTag(kShapeTag);
        for (const MeshTriangle& t : triangles)
        {
            // Copies the corners and works out the unit normal once, outside the timing, because
            // the plain ray test takes it as an argument.
            Triangle copy{{t.m_positions[0], t.m_positions[1], t.m_positions[2]}, {}};
            copy.n = (copy.c[1] - copy.c[0]).Cross(copy.c[2] - copy.c[0]);
            copy.n.Normalize();
            plain.push_back(copy);
        }
    }
    // The instance is set up with a pointer to the mesh and the shape is built from the instance.
    // Destruction runs upwards from the last field, so this order lets each outlive what was made
    // from it.
    std::unique_ptr<CShadedMesh> mesh;
    CMeshInstance instance;
    std::unique_ptr<QZCollisionShape> shape;
    std::vector<Triangle> plain;
};

struct Terrain
{
    Terrain()
    {
        // 129 samples leave 128 steps a side, two for each of the 64 patches.
        const uint32_t size = 129;
        std::vector<uint32_t> pixels(size * size);
        // The sine and cosine product stays within -1 and 1, so samples lie between 0 and
        // 8,000,000: never negative, and within 24 bits. At x = 0 the sine is 0 and the sample is
        // 4,000,000.
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
                pixels[y * size + x] = uint32_t(4000000.0 * (1.0 + std::sin(x * 0.2) * std::cos(y * 0.3)));
        group.BuildFromHeightfield(CHeightImage{pixels.data(), size, size}, C3DVector(256, 256, 10), 64, 64,
                                   C3DVector(-128, -128, 0));
        shape.reset(CSimulation::CreateTerrainShape(&group));
        shape->SetCollisionTag(kShapeTag);
        for (uint32_t i = 0; i < shape->GetChildCount(); ++i)
        {
            // The triangles are copied out before the next Acquire, and no patch pointer is kept:
            // the terrain has 4,096 patches and the pool only 128 entries. Both casts are
            // unchecked and rely on the terrain shape holding cached patches whose children are
            // indexed polygons.
            CPatchShape* patch = static_cast<CCachedPatchShape*>(shape->m_children[i])->Acquire();
            for (uint32_t k = 0; k < patch->GetChildCount(); ++k)
            {
                Triangle t;
                static_cast<CIndexedPolygonCollsionShape*>(patch->GetChild(k))->GetTriangle(t.c, t.n);
                plain.push_back(t);
            }
        }
    }
    // The shape is made from a pointer to this group, so the group is declared first and destroyed
    // last.
    CPatchGroup group;
    std::unique_ptr<CBSPContainerShape> shape;
    std::vector<Triangle> plain;
};

Mesh& GetMesh()
{
    // A function static, so the benchmarks that use this world share one copy and repeated calls
    // by the library do not build it again.
    static Mesh mesh;
    return mesh;
}

Terrain& GetTerrain()
{
    static Terrain terrain;
    return terrain;
}

std::vector<RayInfo> Rays(float extent, float length)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> across(-extent, extent);
    std::uniform_real_distribution<float> spread(-length, length);
    std::vector<RayInfo> rays(kQueries);
    for (RayInfo& ray : rays)
    {
        ray.m_start = C3DVector(across(random), across(random), 20.0f);
        // Each ray falls from z = 20 to z = -20 and drifts sideways by up to length on each axis.
        // One that starts near the edge can drift out of the world and miss.
        ray.m_end = ray.m_start + C3DVector(spread(random), spread(random), -40.0f);
        ray.m_ignoredTag = kQueryTag;
        ray.m_flags |= INTERSECT_LONG | INTERSECT_NEAREST;
        // Must follow the assignment of both ends, from which the bounds are taken.
        ray.UpdateBounds();
    }
    return rays;
}

std::vector<CBox> Boxes(float extent)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> across(-extent, extent);
    std::vector<CBox> boxes;
    for (int i = 0; i < kQueries; ++i)
    {
        const C3DVector centre(across(random), across(random), 0.0f);
        // Upright columns, 2 x 2 across and from z = -10 to 10.
        boxes.emplace_back(centre - C3DVector(1, 1, 10), centre + C3DVector(1, 1, 10));
    }
    return boxes;
}

void TreeRays(benchmark::State& state, QZCollisionShape& shape, float extent)
{
    SetCollisionCacheClock(BenchClock);
    const std::vector<RayInfo> rays = Rays(extent, 10.0f);
    for (auto _ : state)
    {
        int hits = 0;
        // Works on a copy, since the query takes the ray by reference and can write its hit there;
        // the next iteration then starts from the untouched original. PlainRays copies too, so
        // both sides pay for it.
        for (RayInfo ray : rays)
            hits += shape.Intersect(ray);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void PlainRays(benchmark::State& state, const std::vector<Triangle>& triangles, float extent)
{
    const std::vector<RayInfo> rays = Rays(extent, 10.0f);
    for (auto _ : state)
    {
        int hits = 0;
        for (RayInfo ray : rays)
        {
            // 2 stands for no hit, as a hit on the segment has m_t of at most 1. Hits at 0.6 and
            // 0.3 leave best at 0.3, and the ray counts once. m_t is read only after the test has
            // succeeded.
            float best = 2.0f;
            for (const Triangle& t : triangles)
                if (ray.IntersectTriangleTwoSided(t.c[0], t.c[1], t.c[2], t.n, 0, nullptr) && ray.m_hit.m_t < best)
                    best = ray.m_hit.m_t;
            hits += best <= 1.0f;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void TreeBoxes(benchmark::State& state, QZCollisionShape& shape, float extent)
{
    SetCollisionCacheClock(BenchClock);
    const std::vector<CBox> boxes = Boxes(extent);
    // Kept across queries: clear leaves the capacity in place, so allocation fades out after the
    // first few boxes.
    std::vector<QZCollisionShape*> out;
    for (auto _ : state)
    {
        size_t found = 0;
        for (const CBox& box : boxes)
        {
            out.clear();
            shape.CollectShapesInBox(box, out);
            found += out.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void PlainBoxes(benchmark::State& state, const std::vector<Triangle>& triangles, float extent)
{
    const std::vector<CBox> boxes = Boxes(extent);
    for (auto _ : state)
    {
        size_t found = 0;
        for (const CBox& box : boxes)
            for (const Triangle& t : triangles)
            {
                // Compares bounds only, so a triangle counts even when its surface misses the box.
                // The bounds are worked out anew for each pair and are part of the measured cost.
                CBox triangle;
                triangle.SetFromTriangle(t.c[0], t.c[1], t.c[2]);
                found += triangle.Overlaps(box);
            }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}

void BM_MeshRaysTree(benchmark::State& state)
{
    // The extent is half the width of the 200 m mesh, so every ray starts above it. The terrain
    // tests use 128 for their 256 m in the same way.
    TreeRays(state, *GetMesh().shape, 100.0f);
}
void BM_MeshRaysPlainLoop(benchmark::State& state)
{
    PlainRays(state, GetMesh().plain, 100.0f);
}
void BM_MeshBoxesTree(benchmark::State& state)
{
    TreeBoxes(state, *GetMesh().shape, 100.0f);
}
void BM_MeshBoxesPlainLoop(benchmark::State& state)
{
    PlainBoxes(state, GetMesh().plain, 100.0f);
}
void BM_TerrainRaysTree(benchmark::State& state)
{
    TreeRays(state, *GetTerrain().shape, 128.0f);
}
void BM_TerrainRaysPlainLoop(benchmark::State& state)
{
    PlainRays(state, GetTerrain().plain, 128.0f);
}
void BM_TerrainBoxesTree(benchmark::State& state)
{
    TreeBoxes(state, *GetTerrain().shape, 128.0f);
}
void BM_TerrainBoxesPlainLoop(benchmark::State& state)
{
    PlainBoxes(state, GetTerrain().plain, 128.0f);
}

// Vertical rays marching along the terrain's rows: a band of rows that fits in 128 patches keeps
// its entries; one that spans the whole terrain evicts every entry before it is used again.
void Sweep(benchmark::State& state, int rowsPerPass)
{
    SetCollisionCacheClock(BenchClock);
    Terrain& terrain = GetTerrain();
    // 256 m over 64 patches. The half added to row and column below aims each ray at the middle of
    // a patch: row 0, column 0 falls at (-126, -126).
    const float cell = 4.0f;
    for (auto _ : state)
    {
        int hits = 0;
        // Goes over the same rows four times, since only a later pass can find a patch that an
        // earlier one left in the pool.
        for (int pass = 0; pass < 4; ++pass)
            for (int row = 0; row < rowsPerPass; ++row)
                for (int column = 0; column < 64; ++column)
                {
                    RayInfo ray;
                    ray.m_start = C3DVector(-128.0f + (float(column) + 0.5f) * cell,
                                            -128.0f + (float(row) + 0.5f) * cell, 30.0f);
                    ray.m_end = ray.m_start - C3DVector(0, 0, 60.0f);
                    ray.m_ignoredTag = kQueryTag;
                    ray.m_flags |= INTERSECT_LONG | INTERSECT_NEAREST;
                    ray.UpdateBounds();
                    hits += terrain.shape->Intersect(ray);
                }
        benchmark::DoNotOptimize(hits);
    }
    // Two rows give 512 rays an iteration and 64 rows give 16,384, so compare the items-per-second
    // figures, not the times.
    state.SetItemsProcessed(int64_t(state.iterations()) * 4 * rowsPerPass * 64);
}

void BM_TerrainSweepFitsThePool(benchmark::State& state)
{
    // Two rows of 64 patches are 128, exactly the size of the pool; a third row would no longer
    // fit.
    Sweep(state, 2);
}
void BM_TerrainSweepThrashesThePool(benchmark::State& state)
{
    // All 4,096 patches, 32 times what the pool holds.
    Sweep(state, 64);
}

} // namespace

// Each tree test is registered just before its plain loop, so the two appear next to each other in
// the results.
BENCHMARK(BM_MeshRaysTree);
BENCHMARK(BM_MeshRaysPlainLoop);
BENCHMARK(BM_MeshBoxesTree);
BENCHMARK(BM_MeshBoxesPlainLoop);
BENCHMARK(BM_TerrainRaysTree);
BENCHMARK(BM_TerrainRaysPlainLoop);
BENCHMARK(BM_TerrainBoxesTree);
BENCHMARK(BM_TerrainBoxesPlainLoop);
BENCHMARK(BM_TerrainSweepFitsThePool);
BENCHMARK(BM_TerrainSweepThrashesThePool);
