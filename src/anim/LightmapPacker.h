// Lightmap packing: the charts of a mesh tree and their placement in square lightmap textures.
// Chart records live by value in their pack entry; texture lists hold pointers to them.
#pragma once

#include "core/Box.h"

#include <cstdint>
#include <span>
#include <vector>

struct LightmapPackEntry;

// A connected set of faces projected into one plane, sized in texels and placed in a texture.
struct LightmapChart
{
    std::vector<int> m_faces;
    // Extent in metres; after creation its minimum is 0, so max x and y are width and height.
    CBox m_bounds;
    uint32_t m_pixelWidth = 0;
    uint32_t m_pixelHeight = 0;
    // Inclusive texel rectangle in its texture.
    int32_t m_x0 = 0;
    int32_t m_y0 = 0;
    int32_t m_x1 = 0;
    int32_t m_y1 = 0;
    int32_t m_texture = -1;
    // Always takes 2 x 2 texels.
    bool m_bFixedSize = false;
    LightmapPackEntry* m_entry = nullptr;
};

// Chart sides reported when a chart finds no place.
constexpr int32_t PACK_FAILED_EXTENT = 10000;
// Smallest extent the chart form reports.
constexpr int32_t PACK_MIN_EXTENT = 8;

class CLightmapPacker
{
public:
    // Places the charts (sorted in place, longest first) and returns the used width and height,
    // each at least 8, or (10000, 10000) with a log line when a chart finds no place; charts
    // placed before it keep their placements.
    static void PackRects(int32_t outSize[2], std::span<LightmapChart*> charts);
};
