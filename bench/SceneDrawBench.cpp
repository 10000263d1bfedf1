// The draw context's software path: 10,000 sprites a frame through DrawSprite against filling the
// same screen vertices by hand, and sorting 10,000 deferred records against std::sort of their keys.
#include "NullRasterizer.h"
#include "render/SceneDrawContext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{

// Compares the draw context with bare loops over equal input. The sprite pair shares
// SpritePositions and a default camera, and the sorting pair shares Records, whose contents are
// the same on each call. The context benchmarks attach a NullRasterizer and detach it after the
// timed loop. BM_HandFilledSprites attaches none, because it uses its context just for the
// projection and the focal length.
constexpr int SPRITES = 10000;

std::vector<C3DVector> SpritePositions()
{
    std::vector<C3DVector> positions;
    // The unequal cycle lengths spread the sprites over x from 5 to 53, y from -6 to 6 and z from
    // -3 to 3. For i = 100 the remainders are 3, 9 and 2, giving (6.5, 3, -1).
    for (int i = 0; i < SPRITES; ++i)
        positions.emplace_back(5.0f + float(i % 97) * 0.5f, float(i % 13) - 6.0f, float(i % 7) - 3.0f);
    return positions;
}

void BM_ContextSprites(benchmark::State& state)
{
    NullRasterizer rasterizer;
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    CCamera camera;
    context.SetCamera(camera, nullptr);
    std::vector<C3DVector> positions = SpritePositions();
    for (auto _ : state)
    {
        context.BeginScene(nullptr, nullptr, true);
        for (const C3DVector& p : positions)
            context.DrawSprite(p, 0.25f, nullptr, 0xFFFFFFFFu);
        context.EndScene();
    }
    // Detaches the rasterizer while both objects are still alive.
    context.ReplaceRasterizer(nullptr);
    state.SetItemsProcessed(int64_t(state.iterations()) * SPRITES);
}
BENCHMARK(BM_ContextSprites)->Unit(benchmark::kMillisecond);

// The same projection and four vertices per sprite, written straight into an array.
void BM_HandFilledSprites(benchmark::State& state)
{
    CSceneDrawContext context;
    CCamera camera;
    context.SetCamera(camera, nullptr);
    std::vector<C3DVector> positions = SpritePositions();
    std::vector<CScreenVertex> vertices(size_t(SPRITES) * 4);
    // Fetched once, since the camera does not move during the benchmark.
    CMatrix4x4 view = camera.GetViewMatrix();
    for (auto _ : state)
    {
        size_t at = 0;
        for (const C3DVector& p : positions)
        {
            C4DVector v = TransformHomogeneous(view, p);
            C4DVector s;
            context.ProjectToScreen(C3DVector(v.x, v.y, v.z), s);
            // s.w is the reciprocal depth, also stored as m_rhw, so the half-size in pixels
            // shrinks with distance. With a focal length of 400 and s.w = 0.1 it is 0.25 * 400 *
            // 0.1 = 10.
            float size = 0.25f * context.GetFocalLength() * s.w;
            for (int i = 0; i < 4; ++i)
            {
                CScreenVertex& out = vertices[at++];
                // Bit 0 of i picks left or right and bit 1 picks the y side, so the corners come
                // out row by row: vertices 0 and 1 share one y, and 2 and 3 the other. The texture
                // coordinates below use the same bits.
                out.m_x = s.x + ((i & 1) ? size : -size);
                out.m_y = s.y + ((i & 2) ? -size : size);
                out.m_z = s.z;
                out.m_rhw = s.w;
                out.m_diffuse = 0xFFFFFFFFu;
                out.m_specular = 0xFF000000u;
                out.m_u0 = (i & 1) ? 1.0f : 0.0f;
                out.m_v0 = (i & 2) ? 1.0f : 0.0f;
            }
        }
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SPRITES);
}
BENCHMARK(BM_HandFilledSprites)->Unit(benchmark::kMillisecond);

std::vector<CDeferredRecord> Records()
{
    std::vector<CDeferredRecord> records(SPRITES);
    uint32_t seed = 12345;
    for (CDeferredRecord& record : records)
    {
        // A linear congruential step whose unsigned overflow wraps by definition, so the sequence
        // is the same on each run.
        seed = seed * 1103515245u + 12345u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, and the keys fall
        // between 0 and 256. The first seed becomes 3554416254, which gives 13884438 / 65536,
        // about 211.86.
        record.m_key = float(seed >> 8) / 65536.0f;
        record.m_type = 0; // draws nothing: only the ordering is measured
    }
    return records;
}

void BM_DeferredRecordSort(benchmark::State& state)
{
    NullRasterizer rasterizer;
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    std::vector<CDeferredRecord> records = Records();
    for (auto _ : state)
        context.DrawDeferredRecords(records.data(), int32_t(records.size()), false, true);
    context.ReplaceRasterizer(nullptr);
    state.SetItemsProcessed(int64_t(state.iterations()) * SPRITES);
}
BENCHMARK(BM_DeferredRecordSort);

void BM_StdSortOfKeys(benchmark::State& state)
{
    std::vector<CDeferredRecord> records = Records();
    std::vector<float> keys;
    for (auto _ : state)
    {
        // The keys are copied again in each iteration, because sorting the previous result would
        // time input that is already in order. The copy is therefore part of the measured time.
        keys.clear();
        for (const CDeferredRecord& record : records)
            keys.push_back(record.m_key);
        std::sort(keys.begin(), keys.end(), std::greater<float>());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SPRITES);
}
BENCHMARK(BM_StdSortOfKeys);

} // namespace
