// Drawing on the OpenGL back end, checked by pixels: Direct3D's pixel centres, textures, vertex
// colours, blending, alpha test, fog, culling, clipped lines, overbright stages, lightmaps and the
// batched 3-D quads and lines.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "core/Camera.h"
#include "core/Color.h"
#include "image/Material.h"

#include <cmath>
#include <memory>

using namespace platform;

namespace
{

// Mid grey leaves room both to brighten and to darken, so a blend or a missed draw is visible in
// either direction.
constexpr uint32_t BACKGROUND = 0xFF808080u;

// Compares the three colour channels and leaves out alpha. The tolerance is inclusive and applies
// to each channel by itself.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(test::Channel(a, shift) - test::Channel(b, shift)) > tolerance)
            return false;
    return true;
}

// Calls color once per texel, row by row from (0, 0). It is a plain function pointer, so a lambda
// passed here can't capture anything. The tests use materialFlags for blend modes and the
// two-sided flag, and renderFlags for the alpha reference.
std::unique_ptr<CMaterial> Material(uint32_t width, uint32_t height, uint32_t (*color)(uint32_t, uint32_t),
                                    uint32_t materialFlags = 0, uint32_t renderFlags = 0)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = color(x, y);
    auto material = std::make_unique<CMaterial>();
    material->CreateFromPixels(pixels.data(), 4, width, height, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u,
                               CREATE_MIPMAPS, "test", true);
    // Adds the flag to those already set instead of replacing them.
    material->GetPrimaryBitmap()->SetFlags(material->GetPrimaryBitmap()->GetFlags() | BITMAP_KEEP_PIXELS);
    material->m_materialFlags = materialFlags;
    material->m_renderFlags = renderFlags;
    material->m_opacity = 1.0f;
    return material;
}

uint32_t White(uint32_t, uint32_t)
{
    return 0xFFFFFFFFu;
}

// Draws go through the rasterizer's own calls rather than the device. Begin starts a clean
// picture, Rectangle fills four corners, Draw submits them and Pixel reads back the result.
class GLDrawingTest : public GLTest
{
protected:
    // A fatal failure here keeps the test body from running, so tests may take a working
    // rasterizer for granted.
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(64, 64));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, 64, 64), false, true));
        // Block compression is lossy and would blur the exact texel values the tests compare.
        m_rasterizer.GetTextureCache()->SetCompression(false);
        // The mode is set by a free function, not on the rasterizer, so it outlives the fixture;
        // TearDown sets mode 1 again.
        SetOverbrightMode(0);
    }
    void TearDown() override
    {
        SetOverbrightMode(1);
        // Begin opens a scene and leaves it open, so it is closed here, also after a test that
        // stopped early.
        if (m_rasterizer.IsInScene())
            m_rasterizer.EndScene();
        // The rasterizer is a member and is destroyed only after TearDown, so its device objects
        // are released by hand while the window still exists.
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }
    // Opens the scene on the first call only; later calls within a test just clear. It returns
    // void because a fatal assertion needs that.
    void Begin()
    {
        if (!m_rasterizer.IsInScene())
        {
            ASSERT_TRUE(m_rasterizer.BeginScene());
        }
        m_rasterizer.Clear(true, true, BACKGROUND);
    }
    // A rectangle of screen vertices (x0, y0)-(x1, y1), corners clockwise from the top left.
    static void Rectangle(CScreenVertex out[4], float x0, float y0, float x1, float y1, uint32_t color,
                          uint32_t specular = 0xFF000000u)
    {
        // Corner order is top left, top right, bottom right, bottom left. Tests change single
        // corners by index, so this order is relied upon.
        const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
        const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i)
        {
            out[i] = CScreenVertex{};
            out[i].m_x = xs[i];
            out[i].m_y = ys[i];
            out[i].m_z = 0.5f;
            // A reciprocal w of 1 on all corners means colours and coordinates are interpolated
            // without perspective.
            out[i].m_rhw = 1.0f;
            out[i].m_diffuse = color;
            out[i].m_specular = specular;
            // Both coordinate sets are equal, so a texture on stage 1 covers the rectangle just as
            // stage 0 does.
            out[i].m_u0 = out[i].m_u1 = us[i];
            out[i].m_v0 = out[i].m_v1 = vs[i];
        }
    }
    void Draw(const CScreenVertex* vertices, CMaterial* material, CMaterial* second = nullptr)
    {
        // The two triangles share the diagonal from corner 0 to corner 2, so corner 1 affects only
        // the upper-right half and corner 3 only the lower-left.
        static const uint16_t INDICES[6] = {0, 1, 2, 0, 2, 3};
        m_rasterizer.DrawScreenTriangles(vertices, 4, INDICES, 2, material, second, 1.0f);
    }
    uint32_t Pixel(uint32_t x, uint32_t y) { return ReadBackBuffer(m_rasterizer, x, y); }

    CD3DRasterizer m_rasterizer;
};

TEST_F(GLDrawingTest, PixelCentresAndTexels)
{
    // An 8x8 texture of distinct texels, drawn 1:1 half a pixel up and left of (10, 10), reproduces
    // every texel although the filter is linear.
    auto texels = Material(
        8, 8, [](uint32_t x, uint32_t y) { return 0xFF000000u | (x * 32) << 16 | (y * 32) << 8 | 0x40; });
    Begin();
    // Plain linear filtering (the software renderer's anisotropic taps spread even at 1:1).
    m_rasterizer.SetSamplerStateValue(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    m_rasterizer.SetSamplerStateValue(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    CScreenVertex quad[4];
    // Direct3D 9 puts pixel centres on whole numbers. Pixel 10 is half a pixel inside the edge at
    // 9.5 and so hits the centre of texel 0, where linear filtering has nothing to mix in.
    Rectangle(quad, 9.5f, 9.5f, 17.5f, 17.5f, 0xFFFFFFFFu);
    Draw(quad, texels.get());
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            // Neighbouring texels differ by 32, so a shift of even a tenth of a texel exceeds the
            // tolerance. Texel (3, 2) is 0xFF604040.
            uint32_t expected = 0xFF000000u | (x * 32) << 16 | (y * 32) << 8 | 0x40;
            EXPECT_TRUE(Near(Pixel(10 + x, 10 + y), expected, 2))
                << x << " " << y << " " << std::hex << Pixel(10 + x, 10 + y);
        }
    EXPECT_EQ(Pixel(9, 10), BACKGROUND);
    EXPECT_EQ(Pixel(18, 10), BACKGROUND);

    // A rectangle from 10.25 covers the pixel centres from 11 on.
    Begin();
    // The centre of pixel 10 lies left of 10.25 and that of pixel 20 left of 20.25, so columns 11
    // to 20 are filled, and rows alike.
    Rectangle(quad, 10.25f, 10.25f, 20.25f, 20.25f, 0xFFFF0000u);
    Draw(quad, nullptr);
    EXPECT_EQ(Pixel(10, 15), BACKGROUND);
    EXPECT_EQ(Pixel(11, 15), 0xFFFF0000u) << "an unbound texture reads opaque white";
    EXPECT_EQ(Pixel(20, 15), 0xFFFF0000u);
    EXPECT_EQ(Pixel(21, 15), BACKGROUND);
    EXPECT_EQ(Pixel(15, 10), BACKGROUND);
    EXPECT_EQ(Pixel(15, 11), 0xFFFF0000u);
}

TEST_F(GLDrawingTest, VertexColoursFogAndAlphaTest)
{
    auto white = Material(4, 4, White);
    Begin();
    CScreenVertex quad[4];
    Rectangle(quad, 0, 0, 32, 32, 0xFFFF0000u);
    quad[1].m_diffuse = 0xFF00FF00u;
    quad[2].m_diffuse = 0xFF0000FFu;
    quad[3].m_diffuse = 0xFF0000FFu;
    Draw(quad, white.get());
    // The tolerance allows for pixels beside the corner: (31, 0) is 1/32 short of the green one
    // and still holds about 8 of red.
    EXPECT_TRUE(Near(Pixel(0, 0), 0xFFFF0000u, 12)) << std::hex << Pixel(0, 0);
    EXPECT_TRUE(Near(Pixel(31, 0), 0xFF00FF00u, 12)) << std::hex << Pixel(31, 0);
    EXPECT_TRUE(Near(Pixel(16, 31), 0xFF0000FFu, 12)) << std::hex << Pixel(16, 31);

    // The specular alpha carries the fog visibility: 0 is all fog colour, 255 none.
    m_rasterizer.SetFogColor(0xFF00FF00u);
    Begin();
    Rectangle(quad, 0, 0, 16, 16, 0xFFFF0000u, 0x00000000u);
    Draw(quad, white.get());
    Rectangle(quad, 16, 0, 32, 16, 0xFFFF0000u, 0x80000000u);
    Draw(quad, white.get());
    EXPECT_EQ(Pixel(8, 8), 0xFF00FF00u)
        << std::hex << Pixel(8, 8) << " " << Pixel(0, 0) << " " << Pixel(15, 15);
    // Visibility 128 / 255 keeps 0x80 of the red and adds 0x7F of the green fog.
    EXPECT_TRUE(Near(Pixel(24, 8), 0xFF7F8000u, 2)) << std::hex << Pixel(24, 8);
    // The fog of a single vertex counts: the corner it sits on goes to the fog colour, the far one stays.
    Begin();
    Rectangle(quad, 0, 0, 32, 32, 0xFFFF0000u);
    quad[3].m_specular = 0x00000000u;
    Draw(quad, white.get());
    EXPECT_EQ(Pixel(31, 0), 0xFFFF0000u) << std::hex << Pixel(31, 0);
    // Only the lower-left triangle uses corner 3. Pixel (1, 30) takes (30 - 1) / 32 = 0.91 of its
    // weight from it, leaving about a tenth of the red, while (31, 0) in the other triangle has no
    // fog at all.
    EXPECT_TRUE(Near(Pixel(1, 30), 0xFF1AE600u, 24)) << std::hex << Pixel(1, 30);

    // Alpha reference 128: texels of alpha 0x40 are cut, 0xC0 drawn.
    auto cut = Material(
        4, 4, [](uint32_t x, uint32_t) { return x < 2 ? 0x40FFFFFFu : 0xC0FFFFFFu; }, 0, 0x80);
    // With blending off, a texel that passes the alpha test shows the full vertex colour although
    // its alpha is only 0xC0.
    m_rasterizer.SetRenderStateValue(D3DRS_ALPHABLENDENABLE, 0);
    Begin();
    Rectangle(quad, 0, 0, 32, 32, 0xFF0000FFu);
    Draw(quad, cut.get());
    // Pixels 4 and 28 fall on the centres of texels 0 and 3 (4 / 32 x 4 = 0.5), away from the edge
    // where filtering mixes the two alphas.
    EXPECT_EQ(Pixel(4, 16), BACKGROUND);
    EXPECT_TRUE(Near(Pixel(28, 16), 0xFF0000FFu, 0)) << std::hex << Pixel(28, 16);
}

TEST_F(GLDrawingTest, BlendModesOverTheBackground)
{
    // Pairs a material flag value with the factors it must lead to; the expected colour is
    // computed from the factors, not from the flag.
    struct Row
    {
        uint32_t mode;
        uint32_t source, destination; // Direct3D blend factors
    };
    const Row rows[] = {
        {0x1, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},   {0x100000, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {0x200000, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR}, {0x200001, D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA},
        {0x300000, D3DBLEND_ONE, D3DBLEND_ONE},       {0x300001, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},
        {0, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}};
    // The vertex colour 0x80FF4000 as fractions; the white texture leaves it unchanged. The
    // destination below is one channel of the grey background.
    const float source[4] = {1.0f, 0.25f, 0.0f, 128.0f / 255.0f}; // r, g, b, a
    const float destination = 128.0f / 255.0f;
    auto factor = [&](uint32_t blend, int channel) -> float
    {
        switch (blend)
        {
        case D3DBLEND_ZERO:
            return 0.0f;
        case D3DBLEND_ONE:
            return 1.0f;
        case D3DBLEND_SRCCOLOR:
            return source[channel];
        case D3DBLEND_INVSRCCOLOR:
            return 1.0f - source[channel];
        case D3DBLEND_SRCALPHA:
            return source[3];
        // The table leaves only D3DBLEND_INVSRCALPHA for this branch; a new row with another
        // factor needs its own case.
        default:
            return 1.0f - source[3];
        }
    };
    for (const Row& row : rows)
    {
        auto material = Material(4, 4, White, row.mode);
        Begin();
        CScreenVertex quad[4];
        Rectangle(quad, 0, 0, 16, 16, 0x80FF4000u);
        Draw(quad, material.get());
        uint32_t expected = 0xFF000000u;
        for (int c = 0; c < 3; ++c)
        {
            // Mode 0 gives red 1 x 0.502 + 0.502 x 0.498 = 0.752, byte 192, and 0xFFC06040 as a
            // whole. The minimum matters for the additive modes, where red passes 1.
            float value = source[c] * factor(row.source, c) + destination * factor(row.destination, c);
            expected |= uint32_t(std::lround(std::min(value, 1.0f) * 255.0f)) << (16 - 8 * c);
        }
        EXPECT_TRUE(Near(Pixel(8, 8), expected, 3))
            << std::hex << row.mode << " got " << Pixel(8, 8) << " want " << expected;
    }
}

TEST_F(GLDrawingTest, CullingLinesOverbrightAndLightmaps)
{
    auto white = Material(4, 4, White);
    Begin();
    // Clockwise on screen is drawn, counter-clockwise culled (D3DCULL_CCW for a one-sided material).
    CScreenVertex quad[4];
    Rectangle(quad, 0, 0, 16, 16, 0xFFFF0000u);
    Draw(quad, white.get());
    Rectangle(quad, 20, 0, 36, 16, 0xFFFF0000u);
    // Swapping corners 1 and 3 reverses the winding but covers the same area, so only culling can
    // explain a missing rectangle.
    std::swap(quad[1], quad[3]);
    Draw(quad, white.get());
    EXPECT_EQ(Pixel(8, 8), 0xFFFF0000u);
    EXPECT_EQ(Pixel(28, 8), BACKGROUND);
    auto twoSided = Material(4, 4, White, 0x800);
    Draw(quad, twoSided.get());
    EXPECT_EQ(Pixel(28, 8), 0xFFFF0000u);

    // A line far beyond both sides is clipped to the back buffer.
    CScreenVertex line[2];
    // Used just to fill two vertices: with both y values 40, corners 0 and 1 are the ends of a
    // horizontal line.
    Rectangle(quad, -500, 40, 900, 40, 0xFF00FF00u);
    line[0] = quad[0];
    line[1] = quad[1];
    const uint16_t indices[2] = {0, 1};
    m_rasterizer.DrawLineStrip(line, 2, indices, 1);
    EXPECT_EQ(Pixel(0, 40), 0xFF00FF00u);
    EXPECT_EQ(Pixel(62, 40), 0xFF00FF00u) << "the last pixel of a line is left out, as ever";
    EXPECT_EQ(Pixel(30, 41), BACKGROUND);

    // Overbright stages bring encoded colours back.
    for (int mode : {1, 2})
    {
        SetOverbrightMode(mode);
        // Done after a change of mode and before the next draw, here and again when the mode
        // returns to 0, so that the stages are set up anew for it.
        m_rasterizer.ClearStageCache();
        m_rasterizer.BindShaderAndStreams(nullptr, nullptr, nullptr);
        Begin();
        // The colour is encoded on the way in, and the stages must undo that to arrive at
        // 0xC08040. The tolerance of 6 covers the precision lost on the way.
        Rectangle(quad, 0, 0, 16, 16, GetOverbrightMode().m_encode(0xFFC08040u));
        Draw(quad, white.get());
        EXPECT_TRUE(Near(Pixel(8, 8), 0xFFC08040u, 6)) << mode << " " << std::hex << Pixel(8, 8);
    }
    SetOverbrightMode(0);
    m_rasterizer.ClearStageCache();
    m_rasterizer.BindShaderAndStreams(nullptr, nullptr, nullptr);

    // A lightmap on stage 1 darkens by its texels (second texture coordinates).
    auto lightmap = Material(4, 4, [](uint32_t, uint32_t) { return 0xFF808080u; });
    Begin();
    Rectangle(quad, 0, 0, 16, 16, 0xFFFFFFFFu);
    Draw(quad, white.get(), lightmap.get());
    // White times 0x80 gives 0x80 in each channel.
    EXPECT_TRUE(Near(Pixel(8, 8), 0xFF808080u, 2)) << std::hex << Pixel(8, 8);
}

TEST_F(GLDrawingTest, BatchedQuadsAndLines)
{
    CCamera camera;
    Begin();
    // The batched calls take world positions, so a camera is needed here, unlike for the screen
    // vertices above.
    m_rasterizer.SetCamera(camera, CBox(C3DVector(0, 0, 0), C3DVector(64, 64, 1)));
    m_rasterizer.SetWorldTransform(nullptr);
    auto white = Material(4, 4, White);
    // Ten units ahead (x forward, y left, z up), a quad around the view axis.
    CQuadVertex quad[4];
    const float corners[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int i = 0; i < 4; ++i)
    {
        quad[i].m_x = 10.0f;
        quad[i].m_y = corners[i][0];
        quad[i].m_z = corners[i][1];
        quad[i].m_color = 0xFF2040C0u;
    }
    // Without culling the order in which the corners are listed doesn't matter.
    m_rasterizer.EnableCulling(false);
    m_rasterizer.AddQuad(quad, white.get(), nullptr);
    // AddQuad only collects; the pixels are read after the flush has drawn the batch. The same
    // goes for AddLine and FlushLines.
    m_rasterizer.FlushQuads();
    EXPECT_TRUE(Near(Pixel(32, 32), 0xFF2040C0u, 2)) << std::hex << Pixel(32, 32);
    // A background corner shows that the quad was projected to a limited size and does not fill
    // the screen.
    EXPECT_EQ(Pixel(1, 1), BACKGROUND);

    // Runs across the view from left to right at height -3, under the quad's lower edge at -1.
    m_rasterizer.AddLine(C3DVector(10, 50, -3), C3DVector(10, -50, -3), 0xFFFFFF00u, 0xFFFFFF00u);
    m_rasterizer.FlushLines();
    bool found = false;
    // The exact row depends on the camera's projection, so the lower half of the middle column is
    // searched. The quad's blue pixels there can't pass for yellow.
    for (uint32_t y = 32; y < 64 && !found; ++y)
        found = Near(Pixel(32, y), 0xFFFFFF00u, 2);
    EXPECT_TRUE(found) << "a yellow line below the quad";
}

} // namespace
