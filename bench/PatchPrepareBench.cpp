// The drawable terrain's per-frame preparation over a 64 x 64 terrain along a moving camera (null
// rasterizer), beside tessellating every patch at level 4 each frame.
#include "NullRasterizer.h"

#include "core/Camera.h"
#include "render/SceneDrawContext.h"
#include "terrain/PatchTessellation.h"
#include "terrain/RenderablePatchGrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Patches along each side of the terrain, so 64 x 64 = 4,096 patches are prepared or tessellated
// in a frame.
constexpr uint32_t GRID = 64;

std::unique_ptr<CRenderablePatchGrid> MakeTerrain()
{
    // Four samples per patch plus one to close the far edge: 4 * 64 + 1 = 257 a side, so
    // neighbouring patches can share their border samples.
    const uint32_t size = 4 * GRID + 1;
    std::vector<uint32_t> pixels(size * size);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            // The two waves add at most 0.25 and 0.2 to the middle value, so h stays within 0.05
            // to 0.95. The product below is therefore never negative and stays under 2^24, which
            // keeps the cast to uint32_t well defined.
            const double h = 0.5 + 0.25 * std::sin(x * 0.05) * std::cos(y * 0.07) + 0.2 * std::sin((x + y) * 0.013);
            pixels[y * size + x] = uint32_t(h * 16777215.0);
        }
    auto grid = std::make_unique<CRenderablePatchGrid>(CPatchGridSettings());
    grid->BuildFromHeightfield(CHeightImage{pixels.data(), size, size}, C3DVector(GRID, GRID, 20.0f), GRID, GRID,
                               C3DVector());
    return grid;
}

// A camera circling the terrain's middle 3 m above the ground, one step per frame.
CCamera CameraAt(const CRenderablePatchGrid& grid, int frame)
{
    // A hundredth of a radian per frame, so a full circle takes about 628 frames and the views
    // repeat after that. With radius 20 about (32, 32), x and y stay between 12 and 52, inside the
    // 64-unit terrain.
    const float angle = float(frame) * 0.01f;
    const float x = 32.0f + 20.0f * std::cos(angle), y = 32.0f + 20.0f * std::sin(angle);
    CCamera camera;
    camera.SetXForm(CXForm(C3DVector(x, y, grid.GetPointAt(C3DVector(x, y, 0.0f)).z + 3.0f)));
    return camera;
}

void PatchPrepareForRender(benchmark::State& state)
{
    NullRasterizer rasterizer;
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    auto grid = MakeTerrain();
    int frame = 0;
    for (auto _ : state)
    {
        // The camera is built inside the timed loop, so its GetPointAt look-up is part of the
        // measured time.
        grid->PatchPrepareForRender(context, {CameraAt(*grid, frame++)}, nullptr, 0.0f);
        benchmark::DoNotOptimize(grid->m_statTT);
    }
    // Detaches the local rasterizer while it and the grid still exist; locals are destroyed in
    // reverse order of declaration.
    context.ReplaceRasterizer(nullptr);
}
BENCHMARK(PatchPrepareForRender)->Unit(benchmark::kMicrosecond);

// Every patch at level 4 every frame: the counts, the triangles and the surface points.
void TessellateEveryPatchAtLevel4(benchmark::State& state)
{
    NullRasterizer rasterizer;
    auto grid = MakeTerrain();
    std::vector<uint16_t> triangles(4 * 64);
    // TessellatePatch receives this only as an address and a stride, so the field order has to
    // match what it writes.
    struct Vertex
    {
        float u, v;
        int32_t patch;
    };
    // Level 4 splits each side into four, which gives 5 x 5 = 25 points. A higher level below
    // would need more room here.
    std::vector<Vertex> vertices(25);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < grid->GetSquareCount(); ++i)
        {
            PatchTessellationInfo info;
            info.m_levels[0] = info.m_levels[1] = info.m_levels[2] = info.m_levels[3] = 4;
            TessellatePatch(info, triangles.data(), 8, vertices.data(), sizeof(Vertex), true, nullptr);
            const CPatchSquare* patch = grid->GetSquareByIndex(i);
            for (uint16_t v = 0; v < info.m_vertexCount; ++v)
                benchmark::DoNotOptimize(patch->EvaluatePoint(vertices[v].u, vertices[v].v));
        }
    }
}
BENCHMARK(TessellateEveryPatchAtLevel4)->Unit(benchmark::kMicrosecond);

} // namespace
