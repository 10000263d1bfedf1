// Cost of a fog visibility query for points spread through a layered fog: the analytic blend of
// reciprocal distances against the four texel reads of the fog texture, and plain distance fog.
#include "anim/Fog.h"

#include "core/XForm.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

constexpr int POINT_COUNT = 4096;

CFogParams LayeredFog()
{
    CFogParams p;
    p.m_fogDistance = 1000.0f;
    p.m_useLayeredFog = 1;
    p.m_layerBottom = 0.0f;
    p.m_layerTop = 20.0f;
    p.m_layerDistance = 200.0f;
    return p;
}

// Points ahead of the camera at every depth and height the layer spans.
std::vector<C3DVector> MakePoints()
{
    std::vector<C3DVector> points;
    points.reserve(POINT_COUNT);
    for (int i = 0; i < POINT_COUNT; ++i)
        points.emplace_back(float(i % 1200), float((i * 7) % 50) - 25.0f, float((i * 13) % 30) - 5.0f);
    return points;
}

void Run(benchmark::State& bench, const CFogParams& params, bool withTexture)
{
    CFogState state;
    state.SetParams(params);
    state.UpdateCamera(CXForm(C3DVector(0.0f, 0.0f, 10.0f)));
    if (withTexture)
        state.CreateFogTexture(nullptr);
    const std::vector<C3DVector> points = MakePoints();
    for (auto _ : bench)
    {
        float sum = 0.0f;
        for (const C3DVector& point : points)
            sum += state.GetVisibilityAt(point);
        benchmark::DoNotOptimize(sum);
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()) * POINT_COUNT);
}

void BM_VisibilityAtLayeredAnalytic(benchmark::State& bench)
{
    Run(bench, LayeredFog(), false);
}
BENCHMARK(BM_VisibilityAtLayeredAnalytic);

void BM_VisibilityAtLayeredTexture(benchmark::State& bench)
{
    Run(bench, LayeredFog(), true);
}
BENCHMARK(BM_VisibilityAtLayeredTexture);

void BM_VisibilityAtDistanceFog(benchmark::State& bench)
{
    Run(bench, CFogParams(), false);
}
BENCHMARK(BM_VisibilityAtDistanceFog);

} // namespace
