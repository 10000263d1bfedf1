// Lightmap computation: per lightmap texture, the coverage-weighted light of every face that touches
// each texel, accumulated over a whole build and resolved into the lightmap's 32-bit pixels. The
// build itself is CMeshInstance::BuildLightmaps (declared with the instance).
#pragma once

#include "core/Vector.h"

#include <cstdint>
#include <vector>

class CMaterial;
class CMeshInstance;

// Material flag bits the build reads (flags AND 0x600 pick the light of a face's texels).
constexpr uint32_t LIGHTMAP_MODE_MASK = 0x600;
constexpr uint32_t LIGHTMAP_MODE_LIGHTS = 0;
constexpr uint32_t LIGHTMAP_MODE_SELF_LIT = 0x200;
constexpr uint32_t LIGHTMAP_MODE_GROUND_NORMAL = 0x400;
constexpr uint32_t LIGHTMAP_MODE_BLACK = 0x600;
// Creation flags and name of a lightmap material; its render flags keep the modulate mode here.
constexpr uint32_t LIGHTMAP_MATERIAL_FLAGS = 0x103;
constexpr const char* LIGHTMAP_MATERIAL_NAME = "LightMap";
constexpr uint32_t LIGHTMAP_MODULATE_SHIFT = 12;
constexpr uint32_t LIGHTMAP_MODULATE_MASK = 0x3000;
// The receivers of a build: no refresh delay, no fading, four shadow segments, collision tag 15
// left out of the shadow tests.
constexpr int32_t LIGHTMAP_IGNORE_TAG = 15;
constexpr int32_t LIGHTMAP_SUBSAMPLES = 3;
// A side GetLightmapSize may read back from damaged coordinates is held to this.
constexpr int32_t LIGHTMAP_MAX_BUILD_SIDE = 8192;

// One lightmap's working sums during a build; texel (x, y) at x + y x side, colours three floats each.
class CLightmapSampleGrid
{
public:
    explicit CLightmapSampleGrid(int32_t side);

    // Each texel becomes C0 / W0, else C1 / W1, else black, with alpha 255 (32-bit pixels, side x side).
    void Resolve(uint8_t* pixels) const;
    // Adds the current face's scratch values over its texel rectangle (inclusive) to the sums.
    void Accumulate(const int32_t rect[4]);

    int32_t m_side = 0;
    // Scratch of the current face.
    std::vector<float> m_coverage;
    std::vector<float> m_wideCoverage;
    std::vector<float> m_colour;
    // Sums over the whole build.
    std::vector<float> m_coverageSum;
    std::vector<float> m_wideCoverageSum;
    std::vector<float> m_colourSum;
    std::vector<float> m_wideColourSum;
};

// The area of the texel-space triangle inside the unit square (or, wide, the 2 x 2 square) centred
// on the point, clipped by the process-wide orthographic clip volumes.
float ComputeTexelCoverage(const C2DVector corners[3], const C2DVector& centre, bool bWide);

// A new lightmap material of side x side white texels whose render flags record the modulate mode.
CMaterial* CreateLightmapMaterial(int32_t side);
