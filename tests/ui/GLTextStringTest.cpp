// A 3-D text string drawn on OpenGL before a camera: its glyph quads cover the pixels they project
// to in the text colour, the drop shadow shows beside them in its own, and the clip box cuts both.
// The font's texture is solid white so that every covered pixel takes the colour exactly.
#include "support/GLFixture.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Color.h"
#include "image/Material.h"
#include "render/SceneDrawContext.h"
#include "ui/TextString.h"
#include "ui/TextureFont.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t RED = 0xFFFF0000u;
constexpr uint32_t BLUE = 0xFF0000FFu;

// Screen rectangle of a quad in the string's plane (it faces the camera, so it stays a rectangle).
struct ScreenRect
{
    // Pixel coordinates with y growing downward: (x0, y0) is the top left corner, (x1, y1) the
    // bottom right.
    float x0, y0, x1, y1;
    // Shrinks the rectangle by the margin, where Near grows it. With x from 10 to 20 and a margin
    // of 1, Inside takes 11 to 19 and Near 9 to 21; what lies between is the uncertain edge band.
    bool Inside(float x, float y, float margin) const
    {
        return x > x0 + margin && x < x1 - margin && y > y0 + margin && y < y1 - margin;
    }
    bool Near(float x, float y, float margin) const
    {
        return x > x0 - margin && x < x1 + margin && y > y0 - margin && y < y1 + margin;
    }
};

// The test takes its expectation from the string's own quads: Project turns them into screen
// rectangles with the same camera that draws them, and ReadPixels fetches what was really drawn
// for comparison.
class GLTextStringTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_rasterizer.EnableCulling(false);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
        // Static because the scene seam's captureless lambda has no other way to reach the
        // fixture.
        s_context = &m_context;
        GetWorldSeams().scene.Create = [](CSettings*) { return s_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);

        // The camera 4 units out on +X, looking back toward -X: world +Y is to its right.
        COrientation orientation;
        // The rows are the camera's forward, left and up axes in world space.
        orientation.m_rows[0] = C3DVector(-1, 0, 0);
        orientation.m_rows[1] = C3DVector(0, -1, 0);
        orientation.m_rows[2] = C3DVector(0, 0, 1);
        m_camera.SetXForm(CXForm(orientation, C3DVector(4, 0, 0)));
        m_camera.SetNear(1.0f);
        m_camera.SetAspect(1.0f);
        m_camera.SetFieldOfView(0.5f);
        m_context.SetCamera(m_camera, nullptr);
    }
    void TearDown() override
    {
        // The font goes first, while the rasterizer that its texture was made for is still
        // attached.
        m_font.reset();
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    // Letters 3/8 wide on an advance of 1/2, all on a solid white texture.
    void MakeFont()
    {
        m_font = std::make_unique<CTextureFont>();
        for (int code = 0; code < 256; ++code)
        {
            // The three metrics are the space before the glyph, its width and the space after:
            // 0.0625 + 0.375 + 0.0625 = 0.5. Codes below 33 have no width and just advance by
            // 0.25.
            m_font->m_glyphMetrics[code][0] = code < 33 ? 0.0f : 0.0625f;
            m_font->m_glyphMetrics[code][1] = code < 33 ? 0.0f : 0.375f;
            m_font->m_glyphMetrics[code][2] = code < 33 ? 0.25f : 0.0625f;
            if (code >= 33)
            {
                // On the 16-texel texture this spans texels 2 to 14, which keeps sampling away
                // from the clear texel at the corner.
                m_font->m_glyphRects[code][0] = 0.125f;
                m_font->m_glyphRects[code][1] = 0.125f;
                m_font->m_glyphRects[code][2] = 0.875f;
                m_font->m_glyphRects[code][3] = 0.875f;
            }
        }
        // One clear texel, never sampled, makes it an alpha texture (blended, and sorted when asked).
        std::vector<uint32_t> white(16 * 16, 0xFFFFFFFFu);
        white[0] = 0x00FFFFFFu;
        m_font->m_material = new CMaterial();
        m_font->m_material->CreateFromPixels(white.data(), 4, 16, 16, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u,
                                             0x113, "white font", true);
        // Has to follow the pixel upload into the material; the test asserts that the hardware
        // texture exists before it draws.
        m_font->PrepareTexture();
    }

    ScreenRect Project(const CQuadRecord& quad, const C3DVector& origin) const
    {
        // Starts inside out, so the first projected vertex sets all four bounds and the others can
        // only widen them.
        ScreenRect rect{1e9f, 1e9f, -1e9f, -1e9f};
        for (const CQuadVertex& v : quad.m_vertices)
        {
            const C3DVector s = m_camera.ProjectToScreen(origin + C3DVector(v.m_x, v.m_y, v.m_z), SIZE, SIZE);
            rect.x0 = std::min(rect.x0, s.x);
            rect.y0 = std::min(rect.y0, s.y);
            rect.x1 = std::max(rect.x1, s.x);
            rect.y1 = std::max(rect.y1, s.y);
        }
        return rect;
    }

    // The whole back buffer, read through one lock.
    void ReadPixels()
    {
        // A failed lock returns quietly, but this filler matches none of the expected colours, so
        // the comparison then reports wrong pixels.
        m_pixels.assign(size_t(SIZE) * SIZE, 0xDEADBEEFu);
        platform::IDirect3DSurface9* surface = m_rasterizer.GetDevice().GetBackBufferTarget().m_color;
        platform::D3DLOCKED_RECT locked;
        if (!surface || platform::FAILED(surface->LockRect(locked, nullptr, platform::D3DLOCK_READONLY)))
            return;
        // Copied by row since the surface's pitch need not equal the width in bytes.
        for (uint32_t y = 0; y < SIZE; ++y)
            std::memcpy(&m_pixels[size_t(y) * SIZE],
                        static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch, SIZE * 4);
        surface->UnlockRect();
    }
    uint32_t Pixel(uint32_t x, uint32_t y) const { return m_pixels[size_t(y) * SIZE + x]; }

    std::vector<uint32_t> m_pixels;

    inline static CSceneDrawContext* s_context = nullptr;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    CCamera m_camera;
    std::unique_ptr<CGameWorld> m_world;
    std::unique_ptr<CTextureFont> m_font;
};

TEST_F(GLTextStringTest, QuadsShadowAndClipBoxOnScreen)
{
    MakeFont();
    ASSERT_NE(m_font->GetMaterial()->GetPrimaryBitmap()->GetHardwareTexture(), nullptr);
    const struct
    {
        const char* what;
        bool sorted;
        bool clip;
    } cases[] = {{"sorted", true, false}, {"unsorted", false, false}, {"clipped", true, true}};
    for (const auto& c : cases)
    {
        C3DTextString text(m_font.get());
        const CXForm local(C3DVector(0.0f, -0.7f, 0.5f));
        text.Attach(nullptr, &local);
        text.SetColor(1.0f, 0.0f, 0.0f);
        text.SetShadowEnabled(true);
        text.SetShadowColor(0.0f, 0.0f, 1.0f);
        const float clipRight = 0.6f;
        if (c.clip)
        {
            // Only the right side can cut; the other three lie 10 units out, far beyond the text.
            // The box is in the string's own coordinates, like the quad vertices checked below.
            text.SetClipBox(-10.0f, 10.0f, clipRight, -10.0f);
            text.SetClipEnabled(true);
        }
        text.SetText("abc");
        ASSERT_GT(text.GetQuadCount(), 0u) << c.what;
        // Clipping must already show in the geometry, before any drawing. Without it the limit of
        // 10 is merely a loose sanity bound.
        for (uint32_t q = 0; q < text.GetQuadCount(); ++q)
            for (const CQuadVertex& v : text.GetQuads()[q].m_vertices)
                EXPECT_LE(v.m_y, c.clip ? clipRight : 10.0f) << c.what;

        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        text.Render(m_context, c.sorted);
        m_context.EndScene();
        ReadPixels();

        std::vector<ScreenRect> main, shadow;
        for (uint32_t q = 0; q < text.GetQuadCount(); ++q)
        {
            main.push_back(Project(text.GetQuads()[q], local.m_position));
            // The shadow is the same quad moved a hair away from the camera, 0.08 to the right and
            // 0.04 down.
            shadow.push_back(
                Project(text.GetQuads()[q], local.m_position + C3DVector(-0.0001f, 0.08f, -0.04f)));
        }
        int red = 0, blue = 0, wrong = 0;
        std::string first;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
            {
                // A pixel is judged at its centre, hence the half.
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                bool nearEdge = false, inMain = false, inShadow = false;
                for (const ScreenRect& r : main)
                {
                    inMain |= r.Inside(px, py, 1.0f);
                    nearEdge |= r.Near(px, py, 1.0f) && !r.Inside(px, py, 1.0f);
                }
                for (const ScreenRect& r : shadow)
                {
                    inShadow |= r.Inside(px, py, 1.0f);
                    nearEdge |= r.Near(px, py, 1.0f) && !r.Inside(px, py, 1.0f);
                }
                // Edge pixels may be covered or not depending on rasterization, so they are left
                // out. A pixel well inside a glyph is still checked even when another quad's edge
                // runs through it.
                if (nearEdge && !inMain)
                    continue;
                // The glyph wins over the shadow, and the shadow over the background.
                uint32_t want = inMain ? RED : inShadow ? BLUE : BACKGROUND;
                const uint32_t got = Pixel(x, y);
                // Sorted quads are drawn farthest from the eye first: a shadow quad shifted toward the
                // line of sight can come out nearer than its glyph and cover it.
                bool underShadow = false;
                // A margin of 0 takes the shadow's full rectangle, so its border pixels, which
                // inShadow leaves out, are allowed for too.
                for (const ScreenRect& r : shadow)
                    underShadow |= r.Near(px, py, 0.0f);
                // For example, leaving z aside, a glyph centre at y -0.5 has a squared distance of
                // 16 + 0.25 = 16.25 from the eye, while its shadow at y -0.42 has about 16.18 and
                // is drawn later. Blue is accepted here, not demanded.
                if (c.sorted && inMain && underShadow && got == BLUE)
                    want = BLUE;
                red += got == RED;
                blue += got == BLUE;
                if (got != want)
                {
                    // The post-increment keeps the position of the first mismatch only, for the
                    // failure message.
                    if (wrong++ == 0)
                        first = std::to_string(x) + "," + std::to_string(y);
                }
            }
        EXPECT_EQ(wrong, 0) << c.what << ": first at " << first;
        // Guards against an empty pass: if the rectangles collapsed, nearly every pixel would be
        // skipped or expected black. The clipped string leaves less red, hence the lower bound.
        EXPECT_GT(red, c.clip ? 50 : 200) << c.what;
        EXPECT_GT(blue, 20) << c.what;
        // Right of the clip box (and of its shadow) nothing is drawn.
        if (c.clip)
        {
            // The glyphs end at world y -0.7 + 0.6 = -0.1 and the shadow 0.08 further right. The z
            // of 0.5 - 0.5 = 0 is the camera's own height, so the screen's middle row is scanned.
            const C3DVector edge = m_camera.ProjectToScreen(
                local.m_position + C3DVector(0.0f, clipRight + 0.08f, -0.5f), SIZE, SIZE);
            // Starts two pixels on, to stay clear of the shadow's partly covered edge.
            for (uint32_t x = uint32_t(edge.x) + 2; x < SIZE; ++x)
                EXPECT_EQ(Pixel(x, uint32_t(edge.y)), BACKGROUND) << x;
        }
        text.Release();
    }
}

} // namespace
