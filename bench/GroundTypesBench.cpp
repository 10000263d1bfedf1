// Choosing ground tiles and looking up ground types: the blend tile selection for every cell and
// type of a 256 x 256 grid against a plain lookup of each mask's first candidate, and the type
// blend at 100,000 points against a plain floor-and-index.
#include "terrain/BlendTiles.h"
#include "terrain/TerrainTypeGrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

// Pairs a library call with a hand-written baseline over identical input, twice. For tiles,
// RandomRanks fills a grid, Neighbourhood gathers the ranks around a cell, and both loops add up
// tile codes; BuildBlendTileTable runs first in both, outside the timing. For points, both loops
// walk the array from RandomPoints. The generators start from fixed seeds, so the two sides of a
// pair get equal data, and the sums go to DoNotOptimize so the compiler cannot drop the work.
constexpr int GRID = 256;
constexpr int TYPES = 4;

std::vector<uint8_t> RandomRanks()
{
    std::vector<uint8_t> ranks(GRID * GRID);
    uint32_t state = 12345;
    for (uint8_t& r : ranks)
    {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of a generator modulo 2^32 repeat after short
        // periods. 256 divides evenly by TYPES, so the reduction favours no rank.
        r = uint8_t((state >> 24) % TYPES);
    }
    return ranks;
}

void Neighbourhood(const std::vector<uint8_t>& grid, int x, int y, uint8_t out[9])
{
    // The eight neighbours come row by row and the cell itself last, at index 8, so a loop over
    // the first eight entries leaves the centre out.
    static const int dx[9] = {-1, 0, 1, -1, 1, -1, 0, 1, 0};
    static const int dy[9] = {-1, -1, -1, 0, 0, 1, 1, 1, 0};
    for (int k = 0; k < 9; ++k)
    {
        const int cx = x + dx[k], cy = y + dy[k];
        // Cells off the grid read as 255, which is above every type. At (0, 0), entries 0, 1, 2, 3
        // and 5 become 255, while 4, 6, 7 and 8 read cells 1, 256, 257 and 0.
        out[k] = cx < 0 || cy < 0 || cx >= GRID || cy >= GRID ? 255 : grid[size_t(cy) * GRID + cx];
    }
}

void BM_SelectBlendTile(benchmark::State& state)
{
    BuildBlendTileTable();
    const std::vector<uint8_t> grid = RandomRanks();
    for (auto _ : state)
    {
        uint32_t drawn = 0;
        for (int y = 0; y < GRID; ++y)
            for (int x = 0; x < GRID; ++x)
            {
                uint8_t ranks[9];
                Neighbourhood(grid, x, y, ranks);
                for (int t = 0; t < TYPES; ++t)
                {
                    BlendTileCandidate out;
                    // x fills the upper half and y the lower, so no two cells share a seed: (1, 2)
                    // packs to 0x00010002 before the XOR. It is rebuilt for each type, so the four
                    // calls of a cell start from the same value.
                    uint32_t seed = uint32_t(x << 16 | y) ^ 0x5F3A61BDu;
                    drawn += SelectBlendTile(out, uint8_t(t), ranks, seed, -1) ? out.m_code : 0;
                }
            }
        benchmark::DoNotOptimize(drawn);
    }
    state.SetItemsProcessed(state.iterations() * GRID * GRID * TYPES);
}
BENCHMARK(BM_SelectBlendTile)->Unit(benchmark::kMillisecond);

// The plain lookup: the neighbour mask of each type and the first candidate of its entry.
void BM_FirstCandidateLookup(benchmark::State& state)
{
    BuildBlendTileTable();
    const std::vector<uint8_t> grid = RandomRanks();
    for (auto _ : state)
    {
        uint32_t drawn = 0;
        for (int y = 0; y < GRID; ++y)
            for (int x = 0; x < GRID; ++x)
            {
                uint8_t ranks[9];
                Neighbourhood(grid, x, y, ranks);
                for (int t = 0; t < TYPES; ++t)
                {
                    // Bit i is set when neighbour i ranks at or above t. For t = 2, ranks 3, 0, 2,
                    // 1, 0, 0, 0, 255 set bits 0, 2 and 7, giving mask 133. For t = 0 the mask is
                    // always 255.
                    uint32_t mask = 0;
                    for (int i = 0; i < 8; ++i)
                        mask |= uint32_t(ranks[i] >= t) << i;
                    drawn += (*GetBlendTileEntry(mask))[0].m_code;
                }
            }
        benchmark::DoNotOptimize(drawn);
    }
    state.SetItemsProcessed(state.iterations() * GRID * GRID * TYPES);
}
BENCHMARK(BM_FirstCandidateLookup)->Unit(benchmark::kMillisecond);

constexpr int POINTS = 100000;

std::vector<C3DVector> RandomPoints()
{
    std::vector<C3DVector> points(POINTS);
    uint32_t state = 99;
    for (C3DVector& p : points)
    {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the quotient stays below 1 and the coordinate
        // below GRID.
        p.x = float(state >> 8) / 16777216.0f * GRID;
        state = state * 1664525u + 1013904223u;
        p.y = float(state >> 8) / 16777216.0f * GRID;
    }
    return points;
}

void BM_GetGroundTypesAt(benchmark::State& state)
{
    CTerrainTypeGrid grid;
    grid.m_mappingMode = 0;
    grid.Resize(GRID, GRID);
    grid.SetMappingBox(CBox(C3DVector(0, 0, 0), C3DVector(GRID, GRID, 1)));
    const std::vector<C3DVector> points = RandomPoints();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const C3DVector& p : points)
        {
            // Cleared for each point, so an entry the call leaves alone adds zero and not the last
            // point's value.
            int32_t types[4] = {0, 0, 0, 0};
            float weights[4] = {0, 0, 0, 0};
            grid.GetGroundTypesAt(p, types, weights, nullptr, nullptr);
            sum += weights[0] + float(types[3]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_GetGroundTypesAt)->Unit(benchmark::kMicrosecond);

// The plain floor-and-index of the cell under each point.
void BM_FloorAndIndex(benchmark::State& state)
{
    // With every cell at 1, the sum is the number of points that pass the bounds test.
    std::vector<uint8_t> cells(GRID * GRID, 1);
    const std::vector<C3DVector> points = RandomPoints();
    for (auto _ : state)
    {
        uint32_t sum = 0;
        for (const C3DVector& p : points)
        {
            const int x = int(std::floor(p.x)), y = int(std::floor(p.y));
            if (x >= 0 && y >= 0 && x < GRID && y < GRID)
                sum += cells[size_t(y) * GRID + x];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_FloorAndIndex)->Unit(benchmark::kMicrosecond);

} // namespace
