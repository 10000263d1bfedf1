// The rectangle packer: places integer rectangles (texel sizes, each may be turned by 90 degrees)
// without overlap into an unbounded plane from the origin, keeping the packed set as near a square
// as it can. It knows no texture size; callers compare the extents it reports with the side they
// want. Placements are inclusive texel ranges; a turned rectangle is known only by its extents.
#pragma once

#include <cstdint>

// A side no texture can hold; longer (or non-positive) sides never find an opening.
constexpr int64_t PACK_MAX_RECT_SIDE = 65536;

// Inclusive corners of the texels a rectangle covers.
struct RectPlacement
{
    int32_t m_x0 = 0;
    int32_t m_y0 = 0;
    int32_t m_x1 = 0;
    int32_t m_y1 = 0;
};

// sizes: count (width, height) pairs; placements: count (x0, y0, x1, y1) quadruples written in the
// order of the sizes. size holds the largest extent accepted; on success it receives the larger of
// the used width and height. On failure the result is false and size keeps its entry value.
bool PackRectsIndexed(uint32_t count, const int32_t* sizes, int32_t* placements, int32_t& size);
