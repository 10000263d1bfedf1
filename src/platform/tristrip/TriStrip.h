// The triangle stripifier the mesh build calls: settings, then primitive groups generated from an
// index list. This stand-in only makes triangle lists: it returns every triangle once, in one list
// group, reordered for a FIFO vertex cache of the configured size.
#pragma once

#include <cstdint>
#include <vector>

namespace platform
{

enum PrimType : uint32_t
{
    PT_LIST = 0,
    PT_STRIP = 1,
    PT_FAN = 2,
};

// The sizes the engine configures.
constexpr uint32_t CACHESIZE_GEFORCE1_2 = 16;
constexpr uint32_t CACHESIZE_GEFORCE3 = 24;

struct PrimitiveGroup
{
    PrimType type = PT_STRIP;
    std::vector<uint16_t> indices;
};

struct StripifierSettings
{
    bool listsOnly = false;
    uint32_t cacheSize = CACHESIZE_GEFORCE1_2;
    bool stitchStrips = true;
    uint32_t minStripSize = 0;
    bool restart = false;
    uint32_t restartValue = 0;
};

// One list group of all the triangles; false, groups left empty, for a count that is not a whole
// number of triangles or for settings asking for strips.
bool GenerateStrips(const uint16_t* indices, uint32_t indexCount, const StripifierSettings& settings,
                    std::vector<PrimitiveGroup>& groups);

} // namespace platform
