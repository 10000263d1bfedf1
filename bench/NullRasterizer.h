// A 640 x 480 rasterizer that takes every batch and render target and draws nothing, so that a
// benchmark measures only the engine's side.
#pragma once

#include "render/RasterizerInterface.h"

#include <benchmark/benchmark.h>

class NullRasterizer : public CRasterizerInterface
{
public:
    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = 640;
        info.m_height = 480;
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    bool HasHardwareTransform() override { return false; }
    bool SwitchRenderTarget(CMaterial*, int32_t, int32_t, bool) override { return true; }
    void DrawScreenTriangles(const CScreenVertex* vertices, int32_t, const uint16_t*, int32_t, CMaterial*,
                             CMaterial*, float) override
    {
        benchmark::DoNotOptimize(vertices);
    }
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};
