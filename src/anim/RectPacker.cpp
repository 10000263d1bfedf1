#include "anim/RectPacker.h"

#include "anim/LightmapPacker.h"
#include "core/Log.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace
{

constexpr int32_t FREE_CELL = -1;

// Moves bit k of v to bit 2k.
uint64_t Spread(uint32_t v)
{
    uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x << 2)) & 0x3333333333333333ull;
    x = (x | (x << 1)) & 0x5555555555555555ull;
    return x;
}

// Occupancy by Morton index (x on the even bits, y on the odd bits), so the cells of a compact
// packed area stay close together. Indices below FLAT_CELLS live in one flat array that grows as
// far as the highest cell written; the rest of the index space is kept in tiles of 256 consecutive
// indices (16 x 16 texels) made on first write, so a long thin rectangle costs its own area, not the
// square its far corner spans. A cell never written reads as free.
class CPackGrid
{
public:
    int32_t Get(int64_t x, int64_t y)
    {
        const uint64_t index = Spread(uint32_t(x)) + 2 * Spread(uint32_t(y));
        if (index < FLAT_CELLS)
            return index < m_flat.size() ? m_flat[index] : FREE_CELL;
        const int32_t* tile = FindTile(index >> TILE_BITS, false);
        return tile ? tile[index & TILE_MASK] : FREE_CELL;
    }

    // Whether every cell of the w x h range from (x, y) is free. The far corners are looked at
    // first: a blocked range usually shows it there. Rows step their Morton index incrementally.
    bool IsRangeFree(int64_t x, int64_t y, int64_t w, int64_t h)
    {
        if (Get(x + w - 1, y + h - 1) != FREE_CELL || Get(x + w - 1, y) != FREE_CELL ||
            Get(x, y + h - 1) != FREE_CELL)
            return false;
        const uint64_t firstX = Spread(uint32_t(x));
        for (int64_t row = y; row < y + h; ++row)
        {
            const uint64_t rowBits = 2 * Spread(uint32_t(row));
            uint64_t xBits = firstX;
            for (int64_t i = 0; i < w; ++i)
            {
                const uint64_t index = xBits + rowBits;
                int32_t cell;
                if (index < FLAT_CELLS)
                    cell = index < m_flat.size() ? m_flat[index] : FREE_CELL;
                else
                {
                    const int32_t* tile = FindTile(index >> TILE_BITS, false);
                    cell = tile ? tile[index & TILE_MASK] : FREE_CELL;
                }
                if (cell != FREE_CELL)
                    return false;
                xBits = ((xBits | EVEN_BITS_CLEAR) + 1) & EVEN_BITS; // the next x, spread
            }
        }
        return true;
    }

    void Set(int64_t x, int64_t y, int32_t value)
    {
        const uint64_t index = Spread(uint32_t(x)) + 2 * Spread(uint32_t(y));
        if (index < FLAT_CELLS)
        {
            if (index >= m_flat.size())
                m_flat.resize(
                    std::min<uint64_t>(std::max<uint64_t>(index + 1, 2 * m_flat.size()), FLAT_CELLS),
                    FREE_CELL);
            m_flat[index] = value;
            return;
        }
        FindTile(index >> TILE_BITS, true)[index & TILE_MASK] = value;
    }

private:
    // 2048 x 2048 texels: 16 MB at most.
    static constexpr uint64_t FLAT_CELLS = uint64_t(1) << 22;
    static constexpr uint64_t EVEN_BITS = 0x5555555555555555ull;
    static constexpr uint64_t EVEN_BITS_CLEAR = ~EVEN_BITS;
    static constexpr uint32_t TILE_BITS = 8;
    static constexpr uint64_t TILE_CELLS = uint64_t(1) << TILE_BITS;
    static constexpr uint64_t TILE_MASK = TILE_CELLS - 1;

    int32_t* FindTile(uint64_t key, bool bCreate)
    {
        if (m_lastTile != nullptr && key == m_lastKey)
            return m_lastTile;
        auto found = m_tiles.find(key);
        if (found == m_tiles.end())
        {
            if (!bCreate)
                return nullptr;
            auto tile = std::make_unique<int32_t[]>(TILE_CELLS);
            std::fill_n(tile.get(), TILE_CELLS, FREE_CELL);
            found = m_tiles.emplace(key, std::move(tile)).first;
        }
        m_lastKey = key;
        m_lastTile = found->second.get();
        return m_lastTile;
    }

    std::vector<int32_t> m_flat;
    std::unordered_map<uint64_t, std::unique_ptr<int32_t[]>> m_tiles;
    uint64_t m_lastKey = 0;
    int32_t* m_lastTile = nullptr;
};

struct Candidate
{
    int64_t x;
    int64_t y;
};

// The placement rule both packer forms share: the candidate list, the grid and the used extents of
// one call.
class CRectPlacer
{
public:
    // Finds the best free range for a w x h rectangle, unturned or turned, and commits it. The
    // chart form stops its walk at a range that ends exactly at the used corner. False when
    // no candidate has room (the state is unchanged apart from pruned candidates).
    bool Place(int64_t w, int64_t h, int32_t sortedIndex, bool bChartForm, RectPlacement& out)
    {
        if (w < 1 || h < 1 || w > PACK_MAX_RECT_SIDE || h > PACK_MAX_RECT_SIDE)
            return false;

        uint64_t bestScore = UINT32_MAX;
        bool bFound = false;
        Candidate best{0, 0};
        int64_t bestW = 0;
        int64_t bestH = 0;

        size_t kept = 0;
        size_t next = 0;
        const size_t count = m_candidates.size();
        while (next < count)
        {
            const Candidate c = m_candidates[next++];
            if (m_grid.Get(c.x, c.y) != FREE_CELL)
                continue; // pruned: occupied positions never free up again
            m_candidates[kept++] = c;

            if (TryRange(c, w, h, bestScore))
            {
                bFound = true;
                best = c;
                bestW = w;
                bestH = h;
            }
            if (bChartForm && bFound && m_usedHeight == c.y + h && m_usedWidth == c.x + w)
                break;
            if (TryRange(c, h, w, bestScore))
            {
                bFound = true;
                best = c;
                bestW = h;
                bestH = w;
            }
            if (bChartForm && bFound && m_usedHeight == c.y + w && m_usedWidth == c.x + h)
                break;
        }
        // The rest of the list after an early stop stays as it was.
        while (next < count)
            m_candidates[kept++] = m_candidates[next++];
        m_candidates.resize(kept);

        if (!bFound)
            return false;

        const int64_t x1 = best.x + bestW - 1;
        const int64_t y1 = best.y + bestH - 1;
        m_usedWidth = std::max(m_usedWidth, x1 + 1);
        m_usedHeight = std::max(m_usedHeight, y1 + 1);
        out = {int32_t(best.x), int32_t(best.y), int32_t(x1), int32_t(y1)};
        for (int64_t y = best.y; y <= y1; ++y)
            for (int64_t x = best.x; x <= x1; ++x)
                m_grid.Set(x, y, sortedIndex);
        m_candidates.push_back({best.x, y1 + 1});
        m_candidates.push_back({x1 + 1, best.y});
        return true;
    }

    int64_t GetUsedWidth() const { return m_usedWidth; }
    int64_t GetUsedHeight() const { return m_usedHeight; }

private:
    // Scores the range at c with extents (w, h); when it beats the best score and every cell is
    // free it becomes the best (true).
    bool TryRange(const Candidate& c, int64_t w, int64_t h, uint64_t& bestScore)
    {
        const uint64_t score =
            uint64_t(std::max(std::max(m_usedWidth, c.x + w), std::max(m_usedHeight, c.y + h)));
        if (score >= bestScore)
            return false;
        if (!m_grid.IsRangeFree(c.x, c.y, w, h))
            return false;
        bestScore = score;
        return true;
    }

    std::vector<Candidate> m_candidates{{0, 0}};
    CPackGrid m_grid;
    int64_t m_usedWidth = 0;
    int64_t m_usedHeight = 0;
};

// True when rectangle a goes before b: longer side first, then the larger width + height. Equal
// keys keep their input order (the sorts are stable), so results repeat exactly.
bool GoesBefore(int64_t wa, int64_t ha, int64_t wb, int64_t hb)
{
    const int64_t longerA = std::max(wa, ha);
    const int64_t longerB = std::max(wb, hb);
    if (longerA != longerB)
        return longerA > longerB;
    return wa + ha > wb + hb;
}

} // namespace

bool PackRectsIndexed(uint32_t count, const int32_t* sizes, int32_t* placements, int32_t& size)
{
    if (count > 0 && (sizes == nullptr || placements == nullptr))
        return false;
    const int64_t limit = size;

    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [sizes](uint32_t a, uint32_t b)
                     { return GoesBefore(sizes[2 * a], sizes[2 * a + 1], sizes[2 * b], sizes[2 * b + 1]); });

    CRectPlacer placer;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t index = order[i];
        RectPlacement placement;
        if (!placer.Place(sizes[2 * index], sizes[2 * index + 1], int32_t(i), false, placement))
            return false;
        int32_t* out = &placements[4 * size_t(index)];
        out[0] = placement.m_x0;
        out[1] = placement.m_y0;
        out[2] = placement.m_x1;
        out[3] = placement.m_y1;
        if (placer.GetUsedWidth() > limit || placer.GetUsedHeight() > limit)
            return false;
    }
    size = int32_t(std::max(placer.GetUsedWidth(), placer.GetUsedHeight()));
    return true;
}

void CLightmapPacker::PackRects(int32_t outSize[2], std::span<LightmapChart*> charts)
{
    std::stable_sort(
        charts.begin(), charts.end(),
        [](const LightmapChart* a, const LightmapChart* b)
        { return GoesBefore(a->m_pixelWidth, a->m_pixelHeight, b->m_pixelWidth, b->m_pixelHeight); });

    CRectPlacer placer;
    for (size_t i = 0; i < charts.size(); ++i)
    {
        LightmapChart& chart = *charts[i];
        RectPlacement placement;
        if (!placer.Place(chart.m_pixelWidth, chart.m_pixelHeight, int32_t(i), true, placement))
        {
            DebugPrintf("PackRects: Cannot Find Opening for rect (%d,%d)\n", int(chart.m_pixelWidth),
                        int(chart.m_pixelHeight));
            outSize[0] = PACK_FAILED_EXTENT;
            outSize[1] = PACK_FAILED_EXTENT;
            return;
        }
        chart.m_x0 = placement.m_x0;
        chart.m_y0 = placement.m_y0;
        chart.m_x1 = placement.m_x1;
        chart.m_y1 = placement.m_y1;
    }
    outSize[0] = int32_t(std::max<int64_t>(placer.GetUsedWidth(), PACK_MIN_EXTENT));
    outSize[1] = int32_t(std::max<int64_t>(placer.GetUsedHeight(), PACK_MIN_EXTENT));
}
