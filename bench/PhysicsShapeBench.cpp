// A beam against a container of 1,000 spheres through the shape interface (first and nearest hit),
// beside a plain loop of the beam's sphere test over the same centres.
#include "physics/CollisionShape.h"
#include "physics/CollisionTags.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <vector>

namespace
{

constexpr int GRID = 10;
constexpr float SPACING = 2.0f;
constexpr float RADIUS = 0.5f;

// A 10 x 10 x 10 grid of centres, x fastest.
std::vector<C3DVector> Centres()
{
    std::vector<C3DVector> centres;
    for (int z = 0; z < GRID; ++z)
        for (int y = 0; y < GRID; ++y)
            for (int x = 0; x < GRID; ++x)
                centres.emplace_back(float(x) * SPACING, float(y) * SPACING, float(z) * SPACING);
    return centres;
}

// Along the last row of the grid (children 990 to 999), so the first hit comes late in the list.
BeamInfo Beam(bool bNearest)
{
    BeamInfo beam;
    const float far = float(GRID - 1) * SPACING;
    beam.m_start = C3DVector(far + 3.0f, far, far + 0.2f);
    beam.m_end = C3DVector(-3.0f, far, far + 0.2f);
    beam.m_radius = 0.3f;
    beam.m_ignoredTag = MakeCollisionTag(COLLISION_GROUP_ANY, 1);
    if (bNearest)
        beam.m_flags |= INTERSECT_NEAREST;
    beam.UpdateBounds();
    return beam;
}

} // namespace

static void BM_ContainerIntersect(benchmark::State& state)
{
    const bool bNearest = state.range(0) != 0;
    CContainerShape container;
    std::vector<QZCollisionShape*> children;
    for (const C3DVector& centre : Centres())
        children.push_back(new CSphereCollisionShape(centre, RADIUS));
    container.AddChildren(children);
    container.SetTransform(CXForm());
    BeamInfo beam = Beam(bNearest);
    for (auto _ : state)
    {
        const bool bHit = container.Intersect(beam);
        benchmark::DoNotOptimize(bHit);
        benchmark::DoNotOptimize(beam.m_hit.m_t);
    }
    state.SetLabel(bNearest ? "nearest" : "first");
}
BENCHMARK(BM_ContainerIntersect)->Arg(0)->Arg(1);

static void BM_PlainSphereLoop(benchmark::State& state)
{
    const bool bNearest = state.range(0) != 0;
    const std::vector<C3DVector> centres = Centres();
    BeamInfo beam = Beam(bNearest);
    for (auto _ : state)
    {
        float best = FLT_MAX;
        for (const C3DVector& centre : centres)
        {
            if (!beam.IntersectSphere(centre, RADIUS))
                continue;
            if (beam.m_hit.m_t < best)
                best = beam.m_hit.m_t;
            if (!bNearest)
                break;
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetLabel(bNearest ? "nearest" : "first");
}
BENCHMARK(BM_PlainSphereLoop)->Arg(0)->Arg(1);
