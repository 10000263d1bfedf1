// The indexed rectangle packer on random texel groups, with how tightly it packs them.
#include "anim/RectPacker.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

// Packs one fixed list of pseudo-random rectangles again and again, with width and height stored
// as consecutive pairs and four output integers reserved for each rectangle, then reports how the
// packed square compares with the rectangles' total area.
void BM_PackRectsIndexed(benchmark::State& state)
{
    const uint32_t count = uint32_t(state.range(0));
    std::mt19937 random(2000);
    std::uniform_int_distribution<int32_t> side(1, 32);
    std::vector<int32_t> sizes;
    double rectArea = 0.0;
    for (uint32_t i = 0; i < count; ++i)
    {
        sizes.push_back(side(random));
        sizes.push_back(side(random));
        rectArea += double(sizes[2 * i]) * sizes[2 * i + 1];
    }
    std::vector<int32_t> placements(4 * count);
    int32_t size = 0;
    for (auto _ : state)
    {
        // The packer takes size by reference and leaves its result there, so the large starting
        // value has to be restored before each call.
        size = 1000000;
        bool ok = PackRectsIndexed(count, sizes.data(), placements.data(), size);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["packed_over_rect_area"] = double(size) * size / rectArea;
}
BENCHMARK(BM_PackRectsIndexed)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
