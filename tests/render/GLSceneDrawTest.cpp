// The draw context's primitives drawn by the Direct3D rasterizer on OpenGL, checked by pixels.
#include "support/GLFixture.h"

#include "core/Color.h"
#include "image/Material.h"
#include "render/SceneDrawContext.h"

#include <array>
#include <cmath>
#include <functional>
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

// Every 3-D quad entry point under a world transform that lifts the quad 2 units, once with hardware
// transform (the rasterizer places the batched quad by the transform it was given) and once without
// (the draw context places it): both must cover the same rows and nearly the same pixels, above where
// the quad stands without the lift. The translucent row is queued and drawn at the end of the scene,
// with the transform still in force.
TEST_F(GLSceneDrawTest, QuadsInAWorldTransformLandAlikeOnBothPaths)
{
    auto white = WhiteMaterial(0);
    auto glass = WhiteMaterial(0x400000);
    // Ten units ahead, 2 across, around the view axis; the lift puts it 2 units up.
    const C3DVector corners[4] = {C3DVector(10, 1, 1), C3DVector(10, -1, 1), C3DVector(10, -1, -1),
                                  C3DVector(10, 1, -1)};
    const uint32_t red = 0xFFFF0000u;
    const uint32_t colors[4] = {red, red, red, red};
    static const float UV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    CXForm lift(C3DVector(0, 0, 2));
    struct Case
    {
        const char* name;
        std::function<void(CSceneDrawContext&)> draw;
    };
    CMaterial* opaque = white.get();
    const Case cases[] = {
        {"DrawQuad",
         [&](CSceneDrawContext& context)
         {
             CQuadRecord record;
             for (int i = 0; i < 4; ++i)
             {
                 CQuadVertex& v = record.m_vertices[i];
                 v.m_x = corners[i].x;
                 v.m_y = corners[i].y;
                 v.m_z = corners[i].z;
                 v.m_color = GetOverbrightMode().m_encode(red);
                 v.m_u0 = UV[i][0];
                 v.m_v0 = UV[i][1];
             }
             context.DrawQuad(record, opaque, nullptr, true);
         }},
        {"DrawQuadCorners", [&](CSceneDrawContext& context)
         { context.DrawQuadCorners(corners, colors, opaque, nullptr, UV, UV, true); }},
        {"DrawQuadCornersUV", [&](CSceneDrawContext& context)
         { context.DrawQuadCornersUV(corners, colors, opaque, nullptr, UV, true); }},
        {"DrawColoredQuadUV", [&](CSceneDrawContext& context)
         { context.DrawColoredQuadUV(corners, red, opaque, nullptr, UV, true); }},
        {"DrawColoredQuad",
         [&](CSceneDrawContext& context) { context.DrawColoredQuad(corners, red, opaque, nullptr, true); }},
        {"DrawGradientQuad",
         [&](CSceneDrawContext& context) { context.DrawGradientQuad(corners, colors, opaque, nullptr, true); }},
        {"TranslucentDrawColoredQuad", [&](CSceneDrawContext& context)
         { context.DrawColoredQuad(corners, red, glass.get(), nullptr, true); }},
    };
    m_rasterizer.EnableCulling(false);
    // Red pixels of each row of the frame.
    auto draw = [&](const Case& c, bool hardware, const CXForm* world)
    {
        m_rasterizer.DisableHardwareTransform(!hardware);
        EXPECT_EQ(m_rasterizer.HasHardwareTransform(), hardware);
        std::vector<int> rows(64, 0);
        if (!m_context.BeginScene(nullptr, nullptr, true))
            return rows;
        m_context.Clear(true, true, BACKGROUND);
        m_context.SetWorldTransform(world);
        c.draw(m_context);
        m_context.EndScene();
        m_context.SetWorldTransform(nullptr);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                rows[y] += Near(Pixel(x, y), red, 8);
        return rows;
    };
    auto span = [](const std::vector<int>& rows)
    {
        int first = -1, last = -1, total = 0;
        for (int y = 0; y < int(rows.size()); ++y)
            if (rows[size_t(y)])
            {
                first = first < 0 ? y : first;
                last = y;
                total += rows[size_t(y)];
            }
        return std::array<int, 3>{first, last, total};
    };
    for (const Case& c : cases)
    {
        const auto still = span(draw(c, false, nullptr));
        const auto software = span(draw(c, false, &lift));
        const auto hardware = span(draw(c, true, &lift));
        ASSERT_GT(still[2], 0) << c.name;
        // Two units up at ten ahead is some six rows up.
        EXPECT_GE(still[0] - software[0], 5) << c.name << ": the lift moves the quad up";
        EXPECT_EQ(hardware[0], software[0]) << c.name << ": first row";
        EXPECT_EQ(hardware[1], software[1]) << c.name << ": last row";
        EXPECT_NEAR(hardware[2], software[2], 4) << c.name << ": red pixels";
    }
    m_rasterizer.DisableHardwareTransform(true);
}

} // namespace
