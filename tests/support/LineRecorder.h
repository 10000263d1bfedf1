// A transforming rasterizer for tests of debug drawing: it keeps the world-space lines it is given
// (with their first colour) and draws nothing else.
#pragma once

#include "render/RasterizerInterface.h"

#include <cstdint>
#include <vector>

namespace test
{

// Of the whole rasterizer interface only AddLine keeps what it is given: it appends to m_lines in
// call order. The other overrides answer with fixed values or do nothing, so code that asks for a
// back buffer size, opens a scene or flushes can run against it without a device. A test draws,
// then reads m_lines directly.
struct Line
{
    C3DVector from;
    C3DVector to;
    uint32_t color = 0;
};

class LineRecorder : public CRasterizerInterface
{
public:
    // Only the width and height are filled in, so code that scales by the screen sees 640 x 480;
    // LockBackBuffer still gives null, so there are no pixels to write.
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
    bool HasHardwareTransform() override { return true; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
    }
    // The colour of the far end is dropped, so a line fading from red to blue is kept as a red
    // one.
    void AddLine(const C3DVector& from, const C3DVector& to, uint32_t colorFrom, uint32_t) override
    {
        m_lines.push_back({from, to, colorFrom});
    }
    void AddQuadCorners(const C3DVector&, const C3DVector&, const C3DVector&, const C3DVector&, uint32_t,
                        uint32_t, uint32_t, uint32_t, CMaterial*, CMaterial*, const float*, const float*,
                        const float*, const float*, const float*, const float*, const float*,
                        const float*) override
    {
    }
    void FlushLines() override {}
    void FlushQuads() override {}
    bool BeginScene() override { return true; }
    void EndScene() override {}

    // FlushLines leaves this alone, so lines add up over frames until the test clears them.
    std::vector<Line> m_lines;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

} // namespace test
