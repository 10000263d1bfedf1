// An 800 x 600 OpenGL window with a world whose scene draw context the loading screen draws through,
// a rasterizer that counts its presented frames, and the presented picture read back from the window.
#pragma once

#include "support/GLFixture.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include "LoadingScreenKit.h"
#include "app/GameWorld.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace loadingtest
{

// Gives tests a real window and a world to draw in, and lets them check what reached the screen.
// SetUp points the world's scene seams at the fixture's own context before the world is
// initialised, so the world draws through the counting rasterizer. A test then presents frames,
// calls Capture to copy the window's picture into m_pixels, and compares single pixels of that
// copy, which stays as it was until the next Capture.
constexpr int32_t SCREEN_WIDTH = 800;
constexpr int32_t SCREEN_HEIGHT = 600;
constexpr uint32_t BLACK = 0xFF000000u;
constexpr uint32_t BLUE = 0xFF0000FFu;
constexpr uint32_t GREEN = 0xFF00FF00u;
constexpr uint32_t RED = 0xFFFF0000u;
constexpr uint32_t YELLOW = 0xFFFFFF00u;
constexpr uint32_t WHITE = 0xFFFFFFFFu;

class CountingRasterizer : public CD3DRasterizer
{
public:
    bool Present() override
    {
        const bool result = CD3DRasterizer::Present();
        // Counted after the base call returns, whatever its result, so a count of n means n
        // presents have finished. The counter is atomic, so a test may read it while another
        // thread presents.
        m_presents.fetch_add(1);
        return result;
    }
    std::atomic<int32_t> m_presents{0};
};

class LoadingScreenGLTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        platform::SetWindowCapture(true);
        ASSERT_TRUE(MakeWindow(SCREEN_WIDTH, SCREEN_HEIGHT));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SCREEN_WIDTH, SCREEN_HEIGHT), false, true));
        m_context.Attach(&m_rasterizer, nullptr);
        // The seam lambdas below capture nothing and reach the context through this static.
        s_context = &m_context;
        CWorldSeams& seams = GetWorldSeams();
        // Both tables are emptied before the entries below are set, so nothing an earlier test
        // installed remains.
        seams = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return SCREEN_WIDTH; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return SCREEN_HEIGHT; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        // The world goes first, while its seams, context and rasterizer still exist.
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        platform::SetWindowCapture(false);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    // Background 400 x 300 blue, a two-slide show (red, yellow) at (20, 20) of it, a 200 x 20
    // green bar at (100, 250) of it, a white 10 x 10 overlay at (0, 0); no spinner.
    std::string WriteFullArt()
    {
        const std::string path = m_dir / "loading.art";
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value;
        // after a failed write the path is still returned.
        EXPECT_TRUE(WriteLoadingArt(path, {
                                              {"BACKGROUND", 400, 300, {{0, 0, 255}}},
                                              {"SLIDESHOW", 100, 100, {{255, 0, 0}, {255, 255, 0}}, 20, 20},
                                              {"PROGRESS_BAR", 200, 20, {{0, 255, 0}}, 100, 250},
                                              {"OVERLAY", 10, 10, {{255, 255, 255}}},
                                          }));
        return path;
    }
    // A frame of one colour, presented.
    void PresentColor(uint32_t color)
    {
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, color);
        m_context.EndScene();
        // This present is counted in m_presents too.
        m_rasterizer.Present();
    }
    bool Capture()
    {
        uint32_t width = 0, height = 0;
        return platform::GetCapturedWindow(m_pixels, width, height) && width == uint32_t(SCREEN_WIDTH) &&
               height == uint32_t(SCREEN_HEIGHT);
    }
    // Needs a successful Capture first, since the index is unchecked: (20, 20) reads element 20 *
    // 800 + 20 = 16020.
    uint32_t Pixel(int32_t x, int32_t y) const { return m_pixels[size_t(y) * SCREEN_WIDTH + size_t(x)]; }
    // Art-set colours pass through the 15-bit 2-D format.
    bool Is(int32_t x, int32_t y, uint32_t color) const { return test::ColorDifference(Pixel(x, y), color) <= 8; }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_dir;
    // Declared before the context and the world, so it is destroyed after them.
    CountingRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
    std::vector<uint32_t> m_pixels;
};

} // namespace loadingtest
