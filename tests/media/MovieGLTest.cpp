// Movies on the OpenGL device (Mesa's software renderer): the full-screen movie layer in surface
// mode, centred with black around it, placed by side data, over what the layers below drew; and
// three layered movies in textures, the bottom one with alpha (textures are R5G6B5 here, there are
// no YUV formats: colours compare at 16-bit precision). One process for every case: a GL device is
// slow to start under the sanitizers.
#include "MovieTestSupport.h"

#include "media/MovieLayer.h"
#include "render/D3DRasterizer.h"
#include "support/GLFixture.h"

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
    // What the layers below drew: the whole target in one colour.
    static void ClearTo(CSceneDrawContext& context, uint32_t rgb)
    {
        ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
        context.Clear(true, true, 0xFF000000u | rgb);
        context.EndScene();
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

        ClearTo(context, below);
        bool locked = false;
        layer.Render(&context, locked);
        EXPECT_TRUE(locked) << "surface mode leaves the back buffer locked for the world";
        rasterizer->UnlockBackBuffer();
        for (const Probe& probe : c.probes)
            EXPECT_EQ(ReadBackBuffer(*rasterizer, probe.x, probe.y) & 0xFFFFFF, probe.rgb)
                << probe.x << "," << probe.y;
    }

    // Three layered movies in textures, the bottom one with alpha, over what the layers below drew:
    // all at the origin (no side data), the bottom full screen, the middle 64 x 48, the top 32 x 24.
    MovieWriterOptions alpha;
    alpha.width = 160;
    alpha.height = 120;
    alpha.alpha = true;
    alpha.frameCount = 2;
    MovieWriterOptions small = options;
    small.width = 32;
    small.height = 24;
    const std::string bottom = dir / "bottom.bik";
    const std::string top = dir / "top.bik";
    ASSERT_TRUE(WriteTestMovie(bottom.c_str(), alpha));
    ASSERT_TRUE(WriteTestMovie(top.c_str(), small));
    dir.WriteFile("movie.cda", ""); // no picture size: at the origin
    {
        CMovieLayer layer;
        ASSERT_TRUE(
            layer.PlayMovies(bottom.c_str(), path.c_str(), top.c_str(), false, true, false, false, true));
        ASSERT_FALSE(layer.m_opaqueBottom);
        layer.Tick(0.04f);
        ClearTo(context, below);
        bool locked = false;
        layer.Render(&context, locked);
        EXPECT_FALSE(locked);
        const uint32_t topColour = GetTestMovieColor(small, 0);
        const uint32_t bottomColour = GetTestMovieColor(alpha, 0);
        // Bottom: its colour over the layers below by its alpha.
        const float a = float(bottomColour >> 24) / 255.0f;
        uint32_t blended = 0;
        for (int shift : {0, 8, 16})
        {
            const float value =
                float(bottomColour >> shift & 0xFF) * a + float(below >> shift & 0xFF) * (1.0f - a);
            blended |= uint32_t(value + 0.5f) << shift;
        }
        struct Probe
        {
            uint32_t x, y, rgb;
        };
        for (const Probe& probe : {Probe{100, 100, blended}, Probe{150, 10, blended}, Probe{50, 40, colour},
                                   Probe{40, 5, colour}, Probe{10, 10, topColour & 0xFFFFFF}})
        {
            const uint32_t got = ReadBackBuffer(*rasterizer, probe.x, probe.y);
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(int(got >> shift & 0xFF), int(probe.rgb >> shift & 0xFF), 8)
                    << probe.x << "," << probe.y << " channel " << shift;
        }
    }

    world.reset();
    GetWorldSeams() = CWorldSeams{};
}

} // namespace
