// Movies on the back buffer of the OpenGL device (Mesa's software renderer): the full-screen movie
// layer in surface mode, centred with black around it, placed by side data, and over what the
// layers below drew. One process for every case: a GL device is slow to start under the sanitizers.
#include "MovieTestSupport.h"

#include "media/MovieLayer.h"
#include "render/D3DRasterizer.h"
#include "render/GLFixture.h"

#include <gtest/gtest.h>

namespace
{

using namespace platform;

class MovieGLTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        SetBinkClock(test::MovieClock);
        test::MovieClockNow() = 0;
    }
    void TearDown() override
    {
        SetBinkClock(nullptr);
        GLTest::TearDown();
    }
    inline static CSceneDrawContext* g_context = nullptr;
};

TEST_F(MovieGLTest, SurfaceMoviesOnTheBackBuffer)
{
    test::TempDir dir;
    MovieWriterOptions options;
    options.frameCount = 2;
    const std::string path = dir / "movie.bik";
    ASSERT_TRUE(WriteTestMovie(path.c_str(), options));
    const uint32_t colour = GetTestMovieColor(options, 0) & 0xFFFFFF;

    ASSERT_TRUE(MakeWindow(160, 120));
    auto rasterizer = std::make_unique<CD3DRasterizer>();
    ASSERT_TRUE(rasterizer->Init(Window(), Video(false, 160, 120), false, true));
    CSceneDrawContext context;
    context.Attach(rasterizer.get(), nullptr);
    g_context = &context;
    GetWorldSeams().scene.Create = [](CSettings*) { return g_context; };
    auto world = std::make_unique<CGameWorld>();
    world->Init(nullptr, nullptr, nullptr, false);

    struct Probe
    {
        uint32_t x, y, rgb;
    };
    struct Case
    {
        const char* name;
        std::string sideData;
        bool bClearToBlack;
        std::vector<Probe> probes;
    };
    const uint32_t below = 0x3366CC; // what the layers below drew
    // Version 1: picture size, one offset, no frame records.
    const std::string centred("\1\x40\0\0\0\x30\0\0\0\0\0\0\0\0\0\0\0", 17);
    const std::string placed("\1\xFF\xFF\xFF\xFF\x30\0\0\0\1\0\0\0\x0A\0\0\0\x05\0\0\0\0\0\0\0", 25);
    const Case cases[] = {
        {"centred with black around",
         centred,
         true,
         {{48, 36, colour},
          {111, 83, colour},
          {47, 36, 0},
          {112, 60, 0},
          {80, 35, 0},
          {80, 84, 0},
          {0, 0, 0}}},
        {"over the layers below", centred, false, {{48, 36, colour}, {47, 36, below}, {159, 119, below}}},
        {"negative size at the origin plus the offset",
         placed,
         false,
         {{10, 5, colour}, {73, 52, colour}, {9, 5, below}, {74, 52, below}, {0, 0, below}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.WriteFile("movie.cda", c.sideData);
        CMovieLayer layer;
        if (c.bClearToBlack)
            layer.Activate(true);
        ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, false, true, false, false, true));
        layer.Tick(0.04f);

        ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
        context.Clear(true, true, 0xFF000000u | below);
        bool locked = false;
        layer.Render(&context, locked);
        EXPECT_TRUE(locked) << "surface mode leaves the back buffer locked for the world";
        rasterizer->UnlockBackBuffer();
        context.EndScene();
        for (const Probe& probe : c.probes)
            EXPECT_EQ(ReadBackBuffer(*rasterizer, probe.x, probe.y) & 0xFFFFFF, probe.rgb)
                << probe.x << "," << probe.y;
    }

    world.reset();
    GetWorldSeams() = CWorldSeams{};
}

} // namespace
