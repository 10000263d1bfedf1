// The draw context's primitives drawn by the Direct3D rasterizer on OpenGL, checked by pixels.
#include "support/GLFixture.h"

#include "core/Color.h"
#include "image/Material.h"
#include "render/SceneDrawContext.h"

#include <cmath>
#include <memory>

using namespace platform;

namespace
{

constexpr uint32_t BACKGROUND = 0xFF000000u;

bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

std::unique_ptr<CMaterial> WhiteMaterial(uint32_t renderFlags)
{
    auto material = std::make_unique<CMaterial>();
    std::vector<uint32_t> pixels(16, 0xFFFFFFFFu);
    material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "white", true);
    material->m_renderFlags = renderFlags;
    material->m_opacity = 1.0f;
    return material;
}

class GLSceneDrawTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(64, 64));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, 64, 64), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_rasterizer.DisableHardwareTransform(true);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
        CCamera camera;
        camera.SetNear(1.0f);
        m_context.SetCamera(camera, nullptr);
    }
    void TearDown() override
    {
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }
    uint32_t Pixel(uint32_t x, uint32_t y) { return ReadBackBuffer(m_rasterizer, x, y); }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};

TEST_F(GLSceneDrawTest, ScreenPrimitivesAndANearClippedQuad)
{
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    m_context.DrawScreenRect(10, 10, 20, 20, 0, 0, 1, 1, nullptr, 0xFFFF0000u);
    CScreenPolygonVertex polygon[4];
    const float xs[4] = {30, 50, 50, 30}, ys[4] = {10, 10, 30, 30};
    for (int i = 0; i < 4; ++i)
    {
        polygon[i].m_x = xs[i];
        polygon[i].m_y = ys[i];
        polygon[i].m_color = 0xFF00FF00u;
    }
    m_context.DrawScreenPolygon(polygon, nullptr, 4, nullptr);
    // A wall from behind the camera to far ahead, to the left: only its part beyond the near plane shows.
    auto white = WhiteMaterial(0);
    const C3DVector corners[4] = {C3DVector(-5, 3, -1), C3DVector(20, 3, -1), C3DVector(20, 3, -3),
                                  C3DVector(-5, 3, -3)};
    m_rasterizer.EnableCulling(false);
    m_context.DrawColoredQuad(corners, 0xFF0000FFu, white.get(), nullptr, false);
    m_context.EndScene();

    EXPECT_EQ(Pixel(10, 10), 0xFFFF0000u);
    EXPECT_EQ(Pixel(19, 19), 0xFFFF0000u);
    EXPECT_EQ(Pixel(20, 15), BACKGROUND);
    EXPECT_EQ(Pixel(9, 15), BACKGROUND);
    EXPECT_EQ(Pixel(40, 20), 0xFF00FF00u);
    EXPECT_EQ(Pixel(50, 20), BACKGROUND);
    int blue = 0;
    for (uint32_t y = 32; y < 64; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            blue += Pixel(x, y) == 0xFF0000FFu;
    EXPECT_GT(blue, 20) << "the clipped wall is drawn below left";
}

TEST_F(GLSceneDrawTest, TranslucentSpritesBlendBackToFront)
{
    auto sorted = WhiteMaterial(0x300);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    // Drawn nearest first; the queue puts the farthest first.
    m_context.DrawSprite(C3DVector(2, 0, 0), 1.0f, sorted.get(), 0x800000FFu);
    m_context.DrawSprite(C3DVector(4, 0, 0), 2.0f, sorted.get(), 0x8000FF00u);
    m_context.DrawSprite(C3DVector(3, 0, 0), 1.5f, sorted.get(), 0x80FF0000u);
    EXPECT_EQ(Pixel(32, 32), BACKGROUND) << "nothing before the end of the scene";
    m_context.EndScene();
    // Each layer at alpha 128/255 over what lies behind: green, then red, then blue.
    float a = 128.0f / 255.0f;
    float color[3] = {0, 0, 0};
    const float layers[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    for (const auto& layer : layers)
        for (int c = 0; c < 3; ++c)
            color[c] = layer[c] * a + color[c] * (1.0f - a);
    uint32_t expected = 0xFF000000u | uint32_t(std::lround(color[0] * 255)) << 16 |
                        uint32_t(std::lround(color[1] * 255)) << 8 | uint32_t(std::lround(color[2] * 255));
    EXPECT_TRUE(Near(Pixel(32, 32), expected, 3)) << std::hex << Pixel(32, 32) << " want " << expected;
}

} // namespace
