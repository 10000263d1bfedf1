// Pixel comparisons of the tests that read pictures back, and the solid materials they draw with.
#pragma once

#include "image/Material.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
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

// Relative luminance of the colour as the web's accessibility rules reckon it: 0 (black) to 1.
inline double RelativeLuminance(uint32_t color)
{
    double luminance = 0.0;
    const double weights[] = {0.0722, 0.7152, 0.2126};
    for (int i = 0; i < 3; ++i)
    {
        const double v = double(Channel(color, 8 * i)) / 255.0;
        luminance += weights[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return luminance;
}

// The contrast of two colours by the same rules: 1 (none) to 21.
inline double ContrastRatio(uint32_t a, uint32_t b)
{
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour words take on a face of the colour, so that they read: black on a face of relative
// luminance above 0.179, else white (the sample data writes by this rule).
inline uint32_t TextColorOn(uint32_t face)
{
    return RelativeLuminance(face) > 0.179 ? 0xFF000000u : 0xFFFFFFFFu;
}

// Whether the pixel is of words in the colour: smoothed white strokes above 200 in every channel,
// black ones below 16, apart from the backdrop's dark grey.
inline bool IsInk(uint32_t pixel, uint32_t ink)
{
    return ColorDifference(pixel, ink) < ((ink & 0xFFFFFFu) == 0 ? 16 : 55);
}

// The colour most of the box (clipped to the frame) shows, of a captured frame (0xAARRGGBB, rows top
// down).
inline uint32_t DominantColor(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, int32_t x0,
                              int32_t y0, int32_t x1, int32_t y1)
{
    std::map<uint32_t, int32_t> counts;
    for (int32_t y = std::max(0, y0); y <= std::min(int32_t(height) - 1, y1); ++y)
        for (int32_t x = std::max(0, x0); x <= std::min(int32_t(width) - 1, x1); ++x)
            ++counts[pixels[size_t(y) * width + size_t(x)] | 0xFF000000u];
    uint32_t most = 0xFF000000u;
    int32_t mostCount = 0;
    for (const auto& [color, count] : counts)
        if (count > mostCount)
            most = color, mostCount = count;
    return most;
}

// The words' pixels in a box around (x, y) that lies on a text field's face: the face is the colour
// most of the box shows, the words are in the colour that reads on it. The face goes to *face.
inline int32_t WordPixels(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, int32_t x, int32_t y,
                          int32_t halfWidth, int32_t halfHeight, uint32_t* face = nullptr)
{
    const uint32_t ground =
        DominantColor(pixels, width, height, x - halfWidth, y - halfHeight, x + halfWidth, y + halfHeight);
    if (face)
        *face = ground;
    const uint32_t ink = TextColorOn(ground);
    int32_t words = 0;
    for (int32_t py = std::max(0, y - halfHeight); py <= std::min(int32_t(height) - 1, y + halfHeight); ++py)
        for (int32_t px = std::max(0, x - halfWidth); px <= std::min(int32_t(width) - 1, x + halfWidth); ++px)
            words += IsInk(pixels[size_t(py) * width + size_t(px)], ink);
    return words;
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
