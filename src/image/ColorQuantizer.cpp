/*
 * Counts the 32-bit colours of pixel data and reduces them to a palette of limited size, which can
 * then be searched for the closest match. AddPixels fills a histogram that adds up over calls, so
 * the pixels must be in before Reduce runs; an empty histogram gives an empty palette. Reduce
 * repeatedly folds the cheapest colour into its nearest neighbour, the cost being squared distance
 * times pixel count, so rare colours with a close substitute go first. Colours are not averaged:
 * each palette colour was a key of the histogram.
 */
#include "image/ColorQuantizer.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr uint32_t HISTOGRAM_ALPHA_LIMIT = 0x04000000; // alpha below 4 counts as colour 0
constexpr uint32_t SEARCH_ALPHA_LIMIT = 0x01000000;    // alpha 0 is searched as colour 0

struct Entry
{
    uint32_t color;
    uint32_t count;
    // 64 bits: distance x count passes 32 bits once a colour covers a 256 x 256 area.
    uint64_t cost;
    // An index into the entry list, not a colour, so sorting or removing entries has to repair it;
    // -1 when there is no other entry.
    int32_t nearest;
};

// Equal distances keep the lowest index; a list of one entry gives -1.
int32_t FindNearestOther(const std::vector<Entry>& entries, size_t i)
{
    int32_t best = -1;
    uint32_t bestDistance = 0;
    for (size_t j = 0; j < entries.size(); ++j)
    {
        if (j == i)
            continue;
        const uint32_t distance = ColorDistanceSquared(entries[i].color, entries[j].color);
        if (best < 0 || distance < bestDistance)
        {
            best = int32_t(j);
            bestDistance = distance;
        }
    }
    return best;
}

// The cost depends on both the count and the neighbour, so this must run again when either
// changes. A neighbour at squared distance 9 and a count of 100 give a cost of 900.
void UpdateNearest(std::vector<Entry>& entries, size_t i)
{
    Entry& entry = entries[i];
    entry.nearest = FindNearestOther(entries, i);
    entry.cost =
        entry.nearest < 0
            ? 0
            : uint64_t(ColorDistanceSquared(entry.color, entries[size_t(entry.nearest)].color)) * entry.count;
}

// Highest cost first; equal costs by ascending colour so that palettes come out the same every
// time. Each entry's nearest keeps naming the same colour after the move.
void SortByCost(std::vector<Entry>& entries)
{
    std::vector<uint32_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = uint32_t(i);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b)
              {
                  if (entries[a].cost != entries[b].cost)
                      return entries[a].cost > entries[b].cost;
                  return entries[a].color < entries[b].color;
              });
    std::vector<int32_t> newIndex(entries.size());
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
    {
        // The inverse of order: with order {2, 0, 1}, old entry 2 moves to place 0, so a nearest
        // of 2 becomes 0.
        newIndex[order[i]] = int32_t(i);
        sorted.push_back(entries[order[i]]);
    }
    for (Entry& entry : sorted)
    {
        if (entry.nearest >= 0)
            entry.nearest = newIndex[size_t(entry.nearest)];
    }
    entries.swap(sorted);
}

} // namespace

// All four bytes weigh the same, alpha included, so the result is at most 4 x 255 x 255 = 260100
// and fits 32 bits.
uint32_t ColorDistanceSquared(uint32_t a, uint32_t b)
{
    uint32_t sum = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const int difference = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        sum += uint32_t(difference * difference);
    }
    return sum;
}

// Returns a palette index, or -1 for an empty palette. Of equally close colours the first one
// wins, because a sum equal to the best counts as beaten.
int32_t CQuantizedPalette::FindNearestColor(uint32_t color) const
{
    if (color < SEARCH_ALPHA_LIMIT)
        color = 0;
    int32_t best = -1;
    uint32_t bestDistance = 0;
    for (size_t i = 0; i < m_colors.size(); ++i)
    {
        // Stop adding byte terms once the partial sum cannot beat the best so far.
        uint32_t sum = 0;
        bool beaten = false;
        for (int shift = 0; shift < 32; shift += 8)
        {
            const int difference = int((color >> shift) & 0xFF) - int((m_colors[i] >> shift) & 0xFF);
            sum += uint32_t(difference * difference);
            if (best >= 0 && sum >= bestDistance)
            {
                beaten = true;
                break;
            }
        }
        if (!beaten)
        {
            best = int32_t(i);
            bestDistance = sum;
        }
    }
    return best;
}

void CColorQuantizer::AddPixels(const uint32_t* pixels, int32_t width, int32_t rows, int32_t pitch)
{
    if (pixels == nullptr || width <= 0 || rows <= 0)
        return;
    // The pitch is in bytes, so rows are stepped through a byte pointer; memcpy then reads each
    // pixel without needing 4-byte alignment.
    const uint8_t* row = reinterpret_cast<const uint8_t*>(pixels);
    for (int32_t y = 0; y < rows; ++y, row += pitch)
    {
        for (int32_t x = 0; x < width; ++x)
        {
            uint32_t color;
            std::memcpy(&color, row + size_t(x) * 4, 4);
            ++m_histogram[color < HISTOGRAM_ALPHA_LIMIT ? 0 : color];
        }
    }
}

// The caller owns the returned palette.
CQuantizedPalette* CColorQuantizer::Reduce(uint32_t maxColors) const
{
    // Zero would merge the last entry into one before the first.
    const size_t limit = std::max(maxColors, 1u);

    std::vector<Entry> entries;
    entries.reserve(m_histogram.size());
    for (const auto& [color, count] : m_histogram)
        entries.push_back({color, count, 0, -1});

    // A histogram exactly at the limit merges nothing but still gets sorted by cost; a smaller one
    // keeps the histogram's order.
    if (entries.size() >= limit)
    {
        for (size_t i = 0; i < entries.size(); ++i)
            UpdateNearest(entries, i);

        bool sort = true;
        int32_t highestRecomputed = 0;
        while (true)
        {
            if (sort)
            {
                SortByCost(entries);
                highestRecomputed = 0;
            }
            if (entries.size() <= limit)
                break;

            const int32_t lastIndex = int32_t(entries.size() - 1);
            const Entry last = entries.back();
            entries.pop_back();
            // More than limit entries means at least two, so the last one has a neighbour and this
            // index is valid.
            Entry& merged = entries[size_t(last.nearest)];
            merged.count += last.count;
            // Marks the merged entry for the loop below: its count grew, so its cost must be
            // recomputed even if its neighbour was a different entry.
            merged.nearest = lastIndex;

            // A cost recomputed at the end of the list decides the next merge: sort again first.
            for (size_t i = 0; i < entries.size(); ++i)
            {
                if (entries[i].nearest == lastIndex)
                {
                    UpdateNearest(entries, i);
                    highestRecomputed = std::max(highestRecomputed, int32_t(i));
                }
            }
            // Recomputed costs can only rise, as counts grow and neighbours disappear, so an
            // untouched last entry is still the cheapest and needs no new sort. If index 5 was the
            // highest recomputed, merging goes on until 6 entries remain and index 5 is last.
            sort = highestRecomputed >= int32_t(entries.size()) - 1;
        }
    }

    std::vector<uint32_t> colors;
    colors.reserve(entries.size());
    for (const Entry& entry : entries)
        colors.push_back(entry.color);
    return new CQuantizedPalette(std::move(colors));
}
