// The generated sample terrain's map stream read from a bzip2 file beside plain libbzip2 decompression
// of the same file (the gap is the records' own cost), and one 64 x 64 lightmap tile under one light
// beside the same samples taken from the surface queries without rays.
#include "mapstream/SampleTerrain.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/IOStream.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace mapstream_test;

namespace
{

// The GetLightList lambda captures nothing and finds the list through this global, so only one
// LitWorld can be in use at a time.
CLightList* g_lights = nullptr;

// A world with just enough set up for lighting: a placeholder level object and a seam that answers
// every light list request with the benchmark's own list, whichever object it is asked for.
class LitWorld : public CGameWorld
{
public:
    explicit LitWorld(CLightList* lights)
    {
        Init(nullptr, nullptr, nullptr, false);
        m_level = &m_fakeLevel;
        g_lights = lights;
        GetWorldSeams().level.GetLightList = [](CGameObject*) { return g_lights; };
    }
    ~LitWorld() override
    {
        // Both are undone here because m_fakeLevel is destroyed before the base class destructor
        // runs, which would otherwise still see m_level pointing at it.
        GetWorldSeams().level.GetLightList = nullptr;
        m_level = nullptr;
    }

    CGameObject m_fakeLevel;
};

// The terrain, the grid built from it and the bzip2 file written from that grid. ok turns true
// only when generating, serializing and closing have all succeeded.
struct Fixture
{
    SampleTerrain sample;
    std::unique_ptr<CRenderablePatchGrid> grid;
    std::string cache;
    bool ok = false;

    Fixture()
    {
        if (!sample.Generate())
            return;
        grid = sample.Build();
        cache = sample.m_folder / "ground.cache";
        CBZ2IOStream out;
        out.Open(cache.c_str(), true);
        ok = grid->Serialize(out, true) && out.Close();
    }
};

Fixture& GetFixture()
{
    // Built on first use and shared by the four benchmarks, before their timed loops start. A
    // failure is kept as well, so each of them then skips with an error.
    static Fixture fixture;
    return fixture;
}

void BM_ReadMapStreamFromBzip2(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.ok)
    {
        state.SkipWithError("the sample terrain could not be made");
        return;
    }
    // Reads go into a grid of their own, so the fixture's grid, which the lightmap benchmarks use,
    // is not overwritten.
    auto grid = std::make_unique<CRenderablePatchGrid>(SmallSettings());
    for (auto _ : state)
    {
        CBZ2IOStream in;
        in.Open(fixture.cache.c_str(), false);
        benchmark::DoNotOptimize(grid->Serialize(in, false));
        in.Close();
    }
}
BENCHMARK(BM_ReadMapStreamFromBzip2)->Unit(benchmark::kMillisecond);

void BM_PlainBzip2OfTheSameFile(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.ok)
    {
        state.SkipWithError("the sample terrain could not be made");
        return;
    }
    std::vector<char> buffer(1 << 16);
    size_t total = 0;
    for (auto _ : state)
    {
        FILE* file = std::fopen(fixture.cache.c_str(), "rb");
        int error = BZ_OK;
        BZFILE* bz = BZ2_bzReadOpen(&error, file, 0, 0, nullptr, 0);
        total = 0;
        // The read that reaches the end returns its last bytes together with BZ_STREAM_END, so
        // they are added before the loop stops. Clamping at 0 keeps a negative count from wrapping
        // to a huge size_t.
        while (error == BZ_OK)
            total += size_t(std::max(0, BZ2_bzRead(&error, bz, buffer.data(), int(buffer.size()))));
        BZ2_bzReadClose(&error, bz);
        std::fclose(file);
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes"] = double(total);
}
BENCHMARK(BM_PlainBzip2OfTheSameFile)->Unit(benchmark::kMillisecond);

CDirectionalLight* SlantedLight()
{
    // forward has unit length (0.36 + 0.64 = 1) and is perpendicular to side, so with their cross
    // product (0.8, 0, 0.6) the three axes form a proper rotation.
    const C3DVector forward(0.6f, 0.0f, -0.8f), side(0.0f, 1.0f, 0.0f);
    return new CDirectionalLight(C3DVector(1.0f, 0.9f, 0.8f),
                                 CXForm(COrientation(forward, side, forward.Cross(side)), C3DVector(0, 0, 50)),
                                 LIGHT_ON, 0, 0, 0, 0);
}

constexpr int32_t TILE = 64;
// 32 units on each side, so a texel of the 64 x 64 tile covers half a unit.
const CBox kTileBox(C3DVector(8.0f, 8.0f, -1.0f), C3DVector(40.0f, 40.0f, 12.0f));

void BM_ComputeLightmapTile(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.ok)
    {
        state.SkipWithError("the sample terrain could not be made");
        return;
    }
    CLightList lights(nullptr);
    lights.AddLight(SlantedLight());
    // Declared after the list, so the world removes its seam before the list is destroyed.
    LitWorld world(&lights);
    std::vector<uint32_t> texels(size_t(TILE) * TILE);
    for (auto _ : state)
    {
        fixture.grid->ComputeLightmapTile(kTileBox, texels.data(), TILE);
        benchmark::DoNotOptimize(texels.data());
    }
}
BENCHMARK(BM_ComputeLightmapTile)->Unit(benchmark::kMillisecond);

// The same four samples per texel, lit alike, with the point and normal from the surface queries.
void BM_SamplesFromSurfaceQueries(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.ok)
    {
        state.SkipWithError("the sample terrain could not be made");
        return;
    }
    CLightList lights(nullptr);
    lights.AddLight(SlantedLight());
    // Spacing of the samples, two per texel in each direction: 32 / 128 = 0.25.
    const float dx = (kTileBox.m_max.x - kTileBox.m_min.x) / float(2 * TILE);
    const float dy = (kTileBox.m_max.y - kTileBox.m_min.y) / float(2 * TILE);
    std::vector<uint32_t> texels(size_t(TILE) * TILE);
    for (auto _ : state)
    {
        for (int32_t r = 0; r < TILE; ++r)
            for (int32_t c = 0; c < TILE; ++c)
            {
                C3DVector sum;
                for (int k = 0; k < 4; ++k)
                {
                    // Bit 0 of k picks the column and bit 1 the row within the texel. In x, texel
                    // 0 is sampled at 8.125 and 8.375, texel 1 at 8.625 and 8.875, and the last
                    // sample falls at 39.875, half a step inside the box.
                    const C3DVector at(kTileBox.m_min.x + dx * 0.5f + float(2 * c + (k & 1)) * dx,
                                       kTileBox.m_min.y + dy * 0.5f + float(2 * r + (k >> 1)) * dy, 0.0f);
                    C3DVector point, normal;
                    // A sample without surface adds nothing, but the divisor stays the same, so
                    // texels with misses come out darker.
                    if (!fixture.grid->GetPointAndNormalAt(at, point, normal))
                        continue;
                    const C3DVector lit = point + normal * 0.025f;
                    // The list is asked directly, so no LitWorld is needed. SumCollectedLighting
                    // is given no list and works on what this call collected, so the two must stay
                    // in this order.
                    lights.CollectLightsAtPoint(lit, 1, true, 12, nullptr);
                    sum = sum + SumCollectedLighting(normal, lit);
                }
                CColor color;
                // 0.125 is a quarter for the mean of four samples, halved again: four samples of
                // 1.0 sum to 4 and give 0.5.
                color.SetFromVector(sum * 0.125f);
                texels[size_t(r) * TILE + size_t(c)] = color.m_value;
            }
        benchmark::DoNotOptimize(texels.data());
    }
}
BENCHMARK(BM_SamplesFromSurfaceQueries)->Unit(benchmark::kMillisecond);

} // namespace
