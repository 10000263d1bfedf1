// Palette reduction of 32-bit images (0xAARRGGBB words): a histogram of the colours of one or more
// images, reduced by merging the cheapest colour into its nearest neighbour until few enough remain.
// Surviving colours never move: every palette colour occurred in the images.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// The result of a reduction; owned by the caller.
class CQuantizedPalette
{
public:
    explicit CQuantizedPalette(std::vector<uint32_t> colors) : m_colors(std::move(colors)) {}

    // Index of the colour with the smallest squared byte distance (first index on ties); a colour
    // with alpha 0 is searched as 0. -1 for an empty palette.
    int32_t FindNearestColor(uint32_t color) const;
    uint32_t GetCount() const { return uint32_t(m_colors.size()); }
    const uint32_t* GetColors() const { return m_colors.data(); }

private:
    std::vector<uint32_t> m_colors;
};

class CColorQuantizer
{
public:
    CColorQuantizer() = default;

    // Counts rows of width pixels each, consecutive rows pitch bytes apart. Words with alpha below 4
    // count as colour 0.
    void AddPixels(const uint32_t* pixels, int32_t width, int32_t rows, int32_t pitch);
    // A new palette of at most maxColors colours (0 is taken as 1); the histogram stays.
    CQuantizedPalette* Reduce(uint32_t maxColors) const;

    uint32_t GetColorCount() const { return uint32_t(m_histogram.size()); }

private:
    std::map<uint32_t, uint32_t> m_histogram;
};

// Sum over the four bytes of the squared byte difference.
uint32_t ColorDistanceSquared(uint32_t a, uint32_t b);
