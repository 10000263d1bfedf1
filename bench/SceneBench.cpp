// Intersection queries and box trees against plain references on the same data.
#include "core/Camera.h"
#include "scene/BoxTree.h"
#include "scene/Intersection.h"
#include "scene/Polyhedron.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

// Times the scene queries and tree builders next to simple loops that answer similar questions.
// The input comes from generators with fixed seeds, so both sides of a comparison see the same
// triangles or boxes. The triangle list is built once and shared, while boxes are generated anew
// for each benchmark run, before its timed loop. Results are passed to DoNotOptimize in the query
// loops so that the compiler cannot discard the work.
struct Triangle
{
    C3DVector c0, c1, c2, normal;
};

const std::vector<Triangle>& RandomTriangles()
{
    static const std::vector<Triangle> triangles = []
    {
        std::mt19937 engine(11);
        std::uniform_real_distribution<float> d(-1, 1);
        std::vector<Triangle> out;
        // Counts accepted triangles rather than attempts, so rejected slivers are replaced and the
        // list ends with exactly 100,000 entries.
        while (out.size() < 100000)
        {
            Triangle t{{d(engine), d(engine), d(engine)},
                       {d(engine), d(engine), d(engine)},
                       {d(engine), d(engine), d(engine)},
                       {}};
            t.normal = (t.c1 - t.c0).Cross(t.c2 - t.c0);
            // A nearly degenerate triangle has a cross product close to zero, and normalizing it
            // would give an unreliable direction or divide by zero.
            if (t.normal.Length() < 1e-3f)
                continue;
            t.normal.Normalize();
            out.push_back(t);
        }
        return out;
    }();
    return triangles;
}

// The engine is seeded afresh on each call, so a shorter list is a prefix of a longer one:
// RandomBoxes(256) returns the first 256 boxes of RandomBoxes(100000). Sides are under 5 units, so
// the boxes are small and sparse in a space 1000 units wide.
std::vector<CBox> RandomBoxes(int count)
{
    std::mt19937 engine(3);
    std::uniform_real_distribution<float> position(-500, 500), size(0, 5);
    std::vector<CBox> boxes;
    for (int i = 0; i < count; ++i)
    {
        const C3DVector corner(position(engine), position(engine), position(engine));
        boxes.emplace_back(corner, corner + C3DVector(size(engine), size(engine), size(engine)));
    }
    return boxes;
}

// Möller-Trumbore, one-sided, as the plain reference.
bool MollerTrumbore(const C3DVector& origin, const C3DVector& delta, const Triangle& t, float& hitT)
{
    const C3DVector e1 = t.c1 - t.c0, e2 = t.c2 - t.c0;
    const C3DVector p = delta.Cross(e2);
    const float det = e1.Dot(p);
    // det equals minus the dot product of delta and the unnormalized normal. With edges (1,0,0)
    // and (0,1,0), the normal is (0,0,1); delta (0,0,1) gives det = -1 and goes on, while delta
    // (0,0,-1) gives 1 and is rejected. The small margin also drops segments nearly parallel to
    // the plane, before the division below.
    if (det > -1e-9f)
        return false;
    const float inverse = 1.0f / det;
    const C3DVector s = origin - t.c0;
    // u and v are the weights of c1 and c2 at the hit point, and c0 gets 1 - u - v. The point is
    // inside when none of the three is negative, so u = 0.7 with v = 0.4 fails because the sum is
    // 1.1.
    const float u = s.Dot(p) * inverse;
    if (u < 0 || u > 1)
        return false;
    const C3DVector q = s.Cross(e1);
    const float v = delta.Dot(q) * inverse;
    if (v < 0 || u + v > 1)
        return false;
    hitT = e2.Dot(q) * inverse;
    // delta is the whole step from start to end, not a unit vector, so 0 to 1 covers just the
    // segment.
    return hitT >= 0 && hitT <= 1;
}

} // namespace

// One query against every triangle, per iteration.
static void SweepTriangles(benchmark::State& state, GenericIntersection& query)
{
    const auto& triangles = RandomTriangles();
    for (auto _ : state)
    {
        int hits = 0;
        for (const Triangle& t : triangles)
            hits += query.IntersectTriangle(t.c0, t.c1, t.c2, t.normal, TRIANGLE_ALL, nullptr);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(triangles.size()));
}

static void BM_RayIntersectTriangle(benchmark::State& state)
{
    RayInfo ray;
    ray.m_start = C3DVector(0.1f, 0.2f, 3);
    ray.m_end = C3DVector(-0.1f, 0.1f, -3);
    // Called after both end points are set, because the bounds are worked out from them.
    ray.UpdateBounds();
    SweepTriangles(state, ray);
}
BENCHMARK(BM_RayIntersectTriangle);

static void BM_BeamIntersectTriangle(benchmark::State& state)
{
    BeamInfo beam;
    beam.m_start = C3DVector(0.1f, 0.2f, 3);
    beam.m_end = C3DVector(-0.1f, 0.1f, -3);
    beam.m_radius = 0.05f;
    // The radius has to be set before this as well, since it widens the space the beam covers.
    beam.UpdateBounds();
    SweepTriangles(state, beam);
}
BENCHMARK(BM_BeamIntersectTriangle);

static void BM_PlainMollerTrumbore(benchmark::State& state)
{
    const auto& triangles = RandomTriangles();
    const C3DVector start(0.1f, 0.2f, 3), end(-0.1f, 0.1f, -3);
    for (auto _ : state)
    {
        int hits = 0;
        float t;
        for (const Triangle& triangle : triangles)
            hits += MollerTrumbore(start, end - start, triangle, t);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(triangles.size()));
}
BENCHMARK(BM_PlainMollerTrumbore);

static void BM_CalculateBSPTree(benchmark::State& state)
{
    const std::vector<CBox> boxes = RandomBoxes(int(state.range(0)));
    std::vector<BSPNode> nodes;
    for (auto _ : state)
        CalculateBSPTree(boxes.data(), int(boxes.size()), nodes);
}
BENCHMARK(BM_CalculateBSPTree)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_CalculateBSPTreeBottomUp(benchmark::State& state)
{
    const std::vector<CBox> boxes = RandomBoxes(int(state.range(0)));
    std::vector<BSPNode> nodes;
    for (auto _ : state)
        CalculateBSPTreeBottomUp(boxes.data(), int(boxes.size()), nodes);
}
// Runs on a tenth of the boxes given to BM_CalculateBSPTree, so the two times cannot be compared
// directly.
BENCHMARK(BM_CalculateBSPTreeBottomUp)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_GetIntersectingObjects(benchmark::State& state)
{
    const std::vector<CBox> boxes = RandomBoxes(100000);
    std::vector<BSPNode> nodes;
    CalculateBSPTree(boxes.data(), int(boxes.size()), nodes);
    // With the shared seed these are the first 256 boxes of the tree itself, so the queries fall
    // where there is something to find.
    const std::vector<CBox> queries = RandomBoxes(256);
    std::vector<int32_t> found;
    size_t q = 0;
    for (auto _ : state)
    {
        // Clearing keeps the vector's capacity, so after the first queries there is little
        // allocation left in the timing.
        found.clear();
        // The index wraps around, so iteration 257 uses the first query again. The box is copied
        // because the next line enlarges it, and the stored one must stay as it was for later
        // rounds.
        CBox query = queries[q++ % queries.size()];
        query.Expand(C3DVector(20, 20, 20));
        // The search starts from the last node, so it relies on the tree's root being stored at
        // the end of the array.
        GetIntersectingObjects(int32_t(nodes.size()) - 1, nodes, query, found);
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_GetIntersectingObjects);

static void BM_LinearOverlapScan(benchmark::State& state)
{
    const std::vector<CBox> boxes = RandomBoxes(100000);
    const std::vector<CBox> queries = RandomBoxes(256);
    std::vector<int32_t> found;
    size_t q = 0;
    for (auto _ : state)
    {
        found.clear();
        // Takes the same queries in the same order as BM_GetIntersectingObjects, with the same
        // enlargement, so the two times answer the same question.
        CBox query = queries[q++ % queries.size()];
        query.Expand(C3DVector(20, 20, 20));
        for (int32_t i = 0; i < int32_t(boxes.size()); ++i)
            if (query.Overlaps(boxes[i]))
                found.push_back(i);
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_LinearOverlapScan);

namespace
{

struct FrustumFixture
{
    CPolyhedron frustum;
    std::vector<CBox> boxes = RandomBoxes(100000);
    // One hint per box under the same index, so this length has to match the number of boxes.
    std::vector<uint8_t> hints = std::vector<uint8_t>(100000, POLY_NO_HINT);

    FrustumFixture()
    {
        CCamera camera;
        camera.SetFar(800);
        // Puts the camera inside the cloud of boxes, which spans about -500 to 505 on each axis.
        camera.SetXForm(CXForm(C3DVector(-400, 0, 0)));
        frustum.SetFromCamera(camera, false);
    }
};

} // namespace

static void BM_ClassifyBox(benchmark::State& state)
{
    FrustumFixture fixture;
    // Argument 0 is cold hints, 1 is warm hints and 2 is the quick mode, which also starts each
    // pass with cleared hints.
    const bool quick = state.range(0) == 2;
    const bool warm = state.range(0) == 1;
    int inside = 0;
    for (auto _ : state)
    {
        // Cleared hints make each pass start cold. This fill is part of the measured time, whereas
        // the warm run skips it and keeps what earlier passes left in the array.
        if (!warm)
            std::fill(fixture.hints.begin(), fixture.hints.end(), POLY_NO_HINT);
        for (size_t i = 0; i < fixture.boxes.size(); ++i)
            inside += fixture.frustum.ClassifyBox(fixture.boxes[i], quick, &fixture.hints[i]) == 1;
    }
    benchmark::DoNotOptimize(inside);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(fixture.boxes.size()));
    state.SetLabel(quick ? "quick" : warm ? "warm hints" : "cold hints");
}
BENCHMARK(BM_ClassifyBox)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The plain test: the box is out when all eight corners lie in front of one plane.
static void BM_PlainSixPlaneCornerTest(benchmark::State& state)
{
    FrustumFixture fixture;
    int outside = 0;
    for (auto _ : state)
    {
        for (const CBox& box : fixture.boxes)
        {
            for (const CPolyFace& face : fixture.frustum.m_faces)
            {
                bool allFront = true;
                // Stops at the first corner that is not in front of the plane, since that plane
                // can then no longer exclude the box.
                for (int c = 0; c < 8 && allFront; ++c)
                    allFront = DistanceToPlane(box.GetCornerByIndex(c), face.m_plane) > 0.0f;
                if (allFront)
                {
                    ++outside;
                    // One excluding plane settles the matter, so a box is counted once at most.
                    break;
                }
            }
        }
    }
    benchmark::DoNotOptimize(outside);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(fixture.boxes.size()));
}
BENCHMARK(BM_PlainSixPlaneCornerTest)->Unit(benchmark::kMillisecond);

static void BM_SetFromPointsOnASphere(benchmark::State& state)
{
    std::mt19937 engine(5);
    std::normal_distribution<float> gauss;
    std::vector<C3DVector> points;
    for (int i = 0; i < 2000; ++i)
    {
        // Three independent normal values point in a uniformly random direction once normalized.
        // Points on a sphere are all extreme points, so none can be dropped early as interior,
        // which makes this a demanding input for a hull.
        C3DVector v(gauss(engine), gauss(engine), gauss(engine));
        v.Normalize();
        points.push_back(v * 10.0f);
    }
    CPolyhedron hull;
    for (auto _ : state)
        benchmark::DoNotOptimize(hull.SetFromPoints(points.data(), int(points.size())));
}
BENCHMARK(BM_SetFromPointsOnASphere)->Unit(benchmark::kMillisecond);
