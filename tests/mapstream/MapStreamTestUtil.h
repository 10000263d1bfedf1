// Grids of the drawable terrain for the map stream tests, and reading a byte vector into one.
#pragma once

#include "core/IOStream.h"
#include "terrain/RenderablePatchGrid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mapstream_test
{

inline CPatchGridSettings SmallSettings()
{
    CPatchGridSettings settings;
    settings.m_sectionCount = 4;
    settings.m_textureSize = settings.m_hdTextureSize = 16;
    return settings;
}

inline std::unique_ptr<CRenderablePatchGrid> NewGrid()
{
    return std::make_unique<CRenderablePatchGrid>(SmallSettings());
}

inline bool Read(CRenderablePatchGrid& grid, const std::vector<uint8_t>& bytes, uint32_t* consumed = nullptr)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), false);
    const bool ok = grid.Serialize(stream, false);
    if (consumed)
        *consumed = stream.Tell();
    return ok;
}

inline std::vector<uint8_t> Write(CRenderablePatchGrid& grid)
{
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    if (!grid.Serialize(stream, true))
        return {};
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// Every cut of the stream fails; every single flipped byte is survived. A stride above 1 takes every
// stride-th position and the last stride positions only (for streams whose every read is costly).
inline void ExpectCutsFailAndFlipsAreSurvived(const std::vector<uint8_t>& bytes, CRenderablePatchGrid& grid,
                                              size_t stride = 1)
{
    const auto taken = [&](size_t at) { return at % stride == 0 || at + stride >= bytes.size(); };
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        if (!taken(cut))
            continue;
        const std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
        EXPECT_FALSE(Read(grid, shorter)) << "cut at " << cut << " of " << bytes.size();
    }
    for (size_t at = 0; at < bytes.size(); ++at)
    {
        if (!taken(at))
            continue;
        std::vector<uint8_t> flipped = bytes;
        flipped[at] ^= 0xFF;
        Read(grid, flipped);
    }
}

} // namespace mapstream_test
