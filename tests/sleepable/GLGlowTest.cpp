// Glows drawn by the Direct3D rasterizer on OpenGL and read back: the quad sits at the glow's
// projected place in its colour, is smaller when farther, and is gone once a ray finds it blocked.
#include "GlowFixture.h"

#include "core/Color.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include <optional>

namespace
{

using test::LevelHostWorld;

constexpr uint32_t SIDE = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;
bool g_blocked = false;

class GLGlowTest : public GLTest, protected test::GlowTestBase
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(int32_t(SIDE), int32_t(SIDE)));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, int32_t(SIDE), int32_t(SIDE)), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        SetOverbrightMode(0);
        m_world.emplace();
        m_context.Attach(&m_rasterizer, nullptr);
        CCamera camera; // at the origin looking along +x
        camera.SetFieldOfView(1.5707964f);
        camera.SetAspect(1.0f);
        m_context.SetCamera(camera, nullptr);
        g_blocked = false;
        auto& physics = GetLevelSeams().physics;
        physics.IntersectRay = [](RayInfo&, int32_t, bool, bool, CCollisionBody**) { return g_blocked; };
    }
    void TearDown() override
    {
        m_world.reset();
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }
    // One frame at the time with the glow seen.
    void Draw(CGlowEmitter& glow, double time)
    {
        m_world->SetWorldTime(time);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        glow.OnVisible(m_context);
        CGlowEmitter::RenderGlows(m_context);
        m_context.EndScene();
    }
    uint32_t Pixel(uint32_t x, uint32_t y) { return ReadBackBuffer(m_rasterizer, x, y); }
    // Pixels of the row whose red is above half, and the middle of their run.
    int RedRun(uint32_t y, float& middle)
    {
        int count = 0;
        float sum = 0.0f;
        for (uint32_t x = 0; x < SIDE; ++x)
            if (test::Channel(Pixel(x, y), 16) > 128)
            {
                ++count;
                sum += float(x);
            }
        middle = count ? sum / float(count) : -1.0f;
        return count;
    }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::optional<LevelHostWorld> m_world;
};

} // namespace

TEST_F(GLGlowTest, TheQuadIsDrawnWhereTheGlowProjectsInItsColourAndShrinksWithDistance)
{
    struct Case
    {
        C3DVector at;
        int minimumRun, maximumRun; // widths of the red run through the projected centre
    };
    // MinSize 4: the half-size is half the projection of 4 m, 2 m at 8 m in a 90-degree view of 64
    // pixels gives 8 pixels (a disc of about 16 across, full alpha over its middle half).
    const Case cases[] = {
        {C3DVector(8, 0, 0), 10, 20},
        {C3DVector(16, 4, -4), 4, 11},
        {C3DVector(32, 0, 0), 1, 6},
    };
    int previousRun = SIDE;
    double time = 10.0;
    for (const Case& c : cases)
    {
        auto glow = MakeGlow("glow = flare.tga\nMinSize = 4\nRGBA = 255, 0, 0, 255", c.at);
        Draw(*glow, time += 1.0);
        C4DVector screen;
        m_context.ProjectToScreen(c.at, screen);
        const uint32_t cx = uint32_t(screen.x), cy = uint32_t(screen.y);
        const uint32_t centre = Pixel(cx, cy);
        EXPECT_GT(test::Channel(centre, 16), 200) << c.at.x;
        EXPECT_LT(test::Channel(centre, 8), 40) << c.at.x;
        EXPECT_LT(test::Channel(centre, 0), 40) << c.at.x;
        float middle = 0.0f;
        const int run = RedRun(cy, middle);
        EXPECT_GE(run, c.minimumRun) << c.at.x;
        EXPECT_LE(run, c.maximumRun) << c.at.x;
        EXPECT_NEAR(middle, screen.x, 1.5f) << c.at.x;
        EXPECT_LT(run, previousRun) << c.at.x;
        previousRun = run;
        EXPECT_EQ(Pixel(0, 0), BACKGROUND);
    }
}

TEST_F(GLGlowTest, ABlockedGlowIsGone)
{
    auto glow = MakeGlow("glow = flare.tga\nMinSize = 4\nRGBA = 0, 255, 0, 255", C3DVector(8, 0, 0));
    Draw(*glow, 10.0);
    EXPECT_GT(test::Channel(Pixel(32, 32), 8), 200);
    g_blocked = true;
    Draw(*glow, 10.5); // the next ray finds it blocked and the half second fades it out
    EXPECT_EQ(glow->m_visibility, 0.0f);
    for (uint32_t y = 0; y < SIDE; y += 4)
        for (uint32_t x = 0; x < SIDE; x += 4)
            ASSERT_EQ(Pixel(x, y), BACKGROUND) << x << "," << y;
}
