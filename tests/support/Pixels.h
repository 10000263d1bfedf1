// Pixel comparisons of the tests that read pictures back, and the solid materials they draw with.
#pragma once

#include "image/Material.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace test
{

// One byte of a 0xAARRGGBB word: 16 red, 8 green, 0 blue, 24 alpha.
inline int Channel(uint32_t color, int shift)
{
    return int((color >> shift) & 0xFF);
}

// The largest difference of red, green and blue.
inline int ColorDifference(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, std::abs(Channel(a, shift) - Channel(b, shift)));
    return most;
}

// A new 4 x 4 material of one colour with the given render flags; the caller owns it.
inline CMaterial* SolidMaterial(const char* name, uint32_t argb, uint32_t renderFlags = 0)
{
    auto* material = new CMaterial();
    std::vector<uint32_t> pixels(16, argb);
    material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, name, true);
    material->m_renderFlags = renderFlags;
    material->m_opacity = 1.0f;
    return material;
}

} // namespace test
