// A rasterizer for the layer tests: an 800 x 600 back buffer of 32-bit memory pixels that counts its
// locks, unlocks and scenes. Its description carries the pixels while locked, and locking a locked
// buffer hands out the same description, as the game's rasterizer does.
#pragma once

#include "render/RasterizerInterface.h"

#include <cstdint>
#include <vector>

namespace uitest
{

class MemoryRasterizer : public CRasterizerInterface
{
public:
    static constexpr int32_t WIDTH = 800;
    static constexpr int32_t HEIGHT = 600;

    MemoryRasterizer() : m_pixels(size_t(WIDTH) * HEIGHT, 0)
    {
        m_info.m_width = WIDTH;
        m_info.m_height = HEIGHT;
        m_info.m_bytesPerPixel = 4;
        m_info.m_redMask = 0xFF0000;
        m_info.m_greenMask = 0xFF00;
        m_info.m_blueMask = 0xFF;
    }
    CLockedSurfaceInfo GetBackBufferInfo() override { return m_info; }
    CLockedSurfaceInfo* LockBackBuffer() override
    {
        if (m_failLocks)
            return nullptr;
        if (!m_info.m_bits)
        {
            ++m_locks;
            m_info.m_bits = m_pixels.data();
            m_info.m_pitch = WIDTH * 4;
        }
        return &m_info;
    }
    void UnlockBackBuffer() override
    {
        if (m_info.m_bits)
            ++m_unlocks;
        m_info.m_bits = nullptr;
        m_info.m_pitch = 0;
    }
    bool BeginScene() override
    {
        ++m_scenes;
        return m_beginSucceeds;
    }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
    }

    CLockedSurfaceInfo m_info;
    std::vector<uint32_t> m_pixels;
    int32_t m_locks = 0;
    int32_t m_unlocks = 0;
    int32_t m_scenes = 0;
    bool m_failLocks = false;
    bool m_beginSucceeds = true; // false: every scene fails to begin, as on a lost device

private:
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

} // namespace uitest
