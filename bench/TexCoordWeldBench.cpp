// Welding the expanded corner entries of a sphere's texture grid back together, beside a plain
// sort-and-unique of the same coordinates (exact matches only).
#include "mesh/TexCoordChannel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

// A latitude-longitude grid of 150 x 72 quads: 21,600 faces, 64,800 corner entries (as many as
// 16-bit corner indices reach).
constexpr uint32_t COLUMNS = 150;
constexpr uint32_t ROWS = 72;

// Emits two triangles per quad that share the diagonal from (c, r) to (c + 1, r + 1), so an inner
// grid point appears six times. Neighbouring quads divide the same integers, which makes the
// copies exactly equal. The last column has u = 1, not 0, and stays distinct from the first.
std::vector<C2DVector> SphereGridCorners()
{
    std::vector<C2DVector> corners;
    auto at = [](uint32_t c, uint32_t r) { return C2DVector(float(c) / COLUMNS, float(r) / ROWS); };
    for (uint32_t r = 0; r < ROWS; ++r)
    {
        for (uint32_t c = 0; c < COLUMNS; ++c)
        {
            for (const C2DVector& uv :
                 {at(c, r), at(c + 1, r), at(c + 1, r + 1), at(c, r), at(c + 1, r + 1), at(c, r + 1)})
                corners.push_back(uv);
        }
    }
    return corners;
}

void BM_WeldEntries(benchmark::State& state)
{
    const std::vector<C2DVector> corners = SphereGridCorners();
    uint32_t removed = 0;
    for (auto _ : state)
    {
        // Welding changes the channel, so each iteration needs a fresh one; building and filling
        // it are kept off the clock.
        state.PauseTiming();
        CTexCoordChannel channel(TEXCOORD_FORMAT_FLOAT, 2, uint32_t(corners.size() / 3), -1);
        for (uint32_t e = 0; e < corners.size(); ++e)
            channel.SetEntryUV(e, corners[e]);
        state.ResumeTiming();
        // The tolerance is far below the smallest grid step, 1/150 or about 0.0067.
        removed = channel.WeldEntries(0.0001f);
    }
    state.counters["entries_removed"] = removed;
}
BENCHMARK(BM_WeldEntries)->Unit(benchmark::kMillisecond);

void BM_SortUniqueCoordinates(benchmark::State& state)
{
    const std::vector<C2DVector> corners = SphereGridCorners();
    size_t removed = 0;
    for (auto _ : state)
    {
        std::vector<std::pair<float, float>> pairs;
        pairs.reserve(corners.size());
        for (const C2DVector& uv : corners)
            pairs.emplace_back(uv.x, uv.y);
        // std::unique drops only adjacent duplicates, hence the sort first. Of 64,800 entries 151
        // * 73 = 11,023 are distinct, so 53,777 are removed.
        std::sort(pairs.begin(), pairs.end());
        removed = corners.size() - size_t(std::unique(pairs.begin(), pairs.end()) - pairs.begin());
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["entries_removed"] = double(removed);
}
BENCHMARK(BM_SortUniqueCoordinates)->Unit(benchmark::kMillisecond);

} // namespace
