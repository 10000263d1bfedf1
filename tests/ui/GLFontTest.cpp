// 2-D texture fonts on OpenGL: a line of text drawn as screen polygons lands where the font says,
// with its drop shadow, clipped, opaque for alpha 1, 1.5 and -1, and drawn with the back buffer
// unlocked and locked again when the caller held it locked; text in a rectangle breaks into lines.
#include "support/GLFixture.h"
#include "support/TempDir.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "render/SceneDrawContext.h"
#include "ui/Font.h"
#include "ui/TextureFont.h"
#include "ui/UISeams.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int32_t W = 128;
constexpr int32_t H = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;

// Bounds of the pixels added, sides inclusive. It starts inside out so that the first Add sets all
// four sides. An empty box keeps right and bottom at -1, which would pass any upper limit, so
// check count before trusting the sides.
struct Box
{
    int32_t left = W, top = H, right = -1, bottom = -1;
    int count = 0;
    void Add(int32_t x, int32_t y)
    {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
        ++count;
    }
};

class GLFontTest : public GLTest
{
protected:
    // The font's cache file, rendered once for the suite and copied into each test's folder.
    static void SetUpTestSuite()
    {
        s_cache = std::make_unique<test::TempDir>();
        // The font cache path is relative, so the current folder must be switched before the
        // directory is made and the font is built.
        test::ScopedCurrentFolder there(s_cache->Path());
        std::filesystem::create_directories("data/fonts");
        CTextureFont font;
        font.Build(1, "DejaVu Sans", true, false, false);
    }
    static void TearDownTestSuite() { s_cache.reset(); }

    void SetUp() override
    {
        GLTest::SetUp();
        // From here on "data/fonts" means this test's own folder, so the cache file must be copied
        // after the switch and before the font is made.
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        std::filesystem::create_directories("data/fonts");
        std::filesystem::copy_file(s_cache->Path() + "/data/fonts/DejaVu Sans_b_1.qzf", "data/fonts/DejaVu Sans_b_1.qzf");
        ASSERT_TRUE(MakeWindow(W, H));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, W, H), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        RegisterUserInterface();
        GetWorldSeams().scene.Create = [](CSettings*) { return s_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        // The tests below rely on both values: pure red text is what Find looks for with shift 16,
        // and 20 is the line height they reckon with.
        m_font = std::make_unique<C2DTextureFont>(1, "DejaVu Sans", 20, 0x00FF0000, true, false, false, 0, 0, 0);
        ASSERT_NE(m_font->m_textureFont, nullptr);
        ASSERT_NE(m_font->m_textureFont->GetMaterial(), nullptr);
    }
    void TearDown() override
    {
        // The font goes first, while the world, the context and the rasterizer it was made with
        // are still there.
        m_font.reset();
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        // Returns to the former folder before m_folder is destroyed along with the other members.
        m_here.reset();
        GLTest::TearDown();
    }

    // Clears in a scene of its own and ends it, so that the text drawn next has to begin its own
    // scene.
    void Clear()
    {
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_context.EndScene();
    }
    std::vector<uint32_t> ReadBack()
    {
        // If the lock gives no bits, the filler stays. Its green is 0xBE, too bright for Find, so
        // the box comes back empty and the count checks fail.
        std::vector<uint32_t> pixels(size_t(W) * H, 0xDEADBEEFu);
        CLockedSurfaceInfo* info = m_rasterizer.LockBackBuffer();
        EXPECT_NE(info, nullptr);
        if (info && info->m_bits)
            for (int32_t y = 0; y < H; ++y)
                std::memcpy(&pixels[size_t(y) * W], static_cast<const uint8_t*>(info->m_bits) + size_t(y) * info->m_pitch,
                            W * 4);
        m_rasterizer.UnlockBackBuffer();
        return pixels;
    }
    // Pixels whose channel (16 red, 0 blue) is at least the threshold and the others dark.
    static Box Find(const std::vector<uint32_t>& pixels, int shift, uint32_t threshold = 0x60)
    {
        Box box;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
            {
                const uint32_t p = pixels[size_t(y) * W + size_t(x)];
                if (((p >> shift) & 0xFF) >= threshold && ((p >> 8) & 0xFF) < 0x40)
                    box.Add(x, y);
            }
        return box;
    }

    inline static CSceneDrawContext* s_context = nullptr;
    inline static std::unique_ptr<test::TempDir> s_cache;
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
    std::unique_ptr<C2DTextureFont> m_font;
};

TEST_F(GLFontTest, ALineLandsWhereTheFontMeasuresIt)
{
    Clear();
    // The null address says that the caller does not hold the back buffer locked; the locked case
    // has its own test below.
    CDrawSurface surface(nullptr, W, H, W * 4, 32);
    ASSERT_FALSE(m_context.IsInScene());
    m_font->DrawTextClipped(surface, 10, 8, "HIH", 0, 0, W, H, -1);
    EXPECT_FALSE(m_context.IsInScene()) << "the scene it began is ended";
    const Box red = Find(ReadBack(), 16);
    ASSERT_GT(red.count, 40);
    const int32_t width = m_font->GetTextWidth("HIH", -1, false);
    // The few pixels of slack on each side leave room for the blank margins of the glyphs and for
    // their soft edges.
    EXPECT_GE(red.left, 10 - 1);
    EXPECT_LE(red.left, 10 + 4);
    EXPECT_LE(red.right, 10 + width + 1);
    EXPECT_GE(red.right, 10 + width - 4);
    EXPECT_GE(red.top, 8);
    EXPECT_LE(red.bottom, 8 + 20);
    EXPECT_GE(red.bottom - red.top, 10) << "capitals fill most of the line";
}

TEST_F(GLFontTest, TheShadowIsDrawnFirstAtItsOffset)
{
    m_font->m_shadow = 1;
    m_font->m_shadowX = 3;
    m_font->m_shadowY = 2;
    // Pure blue keeps the shadow in a different channel from the red text, so each can be measured
    // by itself.
    m_font->m_shadowColor = 0x000000FF;
    Clear();
    CDrawSurface surface(nullptr, W, H, W * 4, 32);
    m_font->DrawTextClipped(surface, 10, 8, "HIH", 0, 0, W, H, -1);
    const std::vector<uint32_t> pixels = ReadBack();
    const Box red = Find(pixels, 16), blue = Find(pixels, 0);
    ASSERT_GT(red.count, 40);
    ASSERT_GT(blue.count, 20);
    // The offset is measured at the right and bottom, where the shadow sticks out from under the
    // text. On the left and top the text may hide the shadow's edge.
    EXPECT_EQ(blue.right - red.right, 3);
    EXPECT_EQ(blue.bottom - red.bottom, 2);
    // The text covers its shadow where they overlap: no pixel is both.
    for (uint32_t p : pixels)
        EXPECT_FALSE(((p >> 16) & 0xFF) >= 0x80 && (p & 0xFF) >= 0x80);
}

TEST_F(GLFontTest, AlphaOutsideZeroToOneIsOpaqueAndClipsCut)
{
    CDrawSurface surface(nullptr, W, H, W * 4, 32);
    std::vector<std::vector<uint32_t>> shots;
    // The shots keep this order: 0 is alpha 1, the reference, 1 and 2 are the out-of-range values,
    // and 3 is the half-transparent one.
    for (float alpha : {1.0f, 1.5f, -1.0f, 0.5f})
    {
        Clear();
        m_font->DrawTextClipped(surface, 10, 8, "HIH", 0, 0, W, H, -1, alpha);
        shots.push_back(ReadBack());
    }
    EXPECT_EQ(shots[1], shots[0]);
    EXPECT_EQ(shots[2], shots[0]);
    uint32_t brightest = 0, halfBrightest = 0;
    for (size_t i = 0; i < shots[0].size(); ++i)
    {
        // The maximum picks a fully covered pixel, as glyph edges are dimmer at any alpha. Half of
        // 255 is about 0x80, hence the range 0x70 to 0x90 for the last shot.
        brightest = std::max(brightest, (shots[0][i] >> 16) & 0xFF);
        halfBrightest = std::max(halfBrightest, (shots[3][i] >> 16) & 0xFF);
    }
    EXPECT_GE(brightest, 0xF0u);
    EXPECT_GE(halfBrightest, 0x70u);
    EXPECT_LE(halfBrightest, 0x90u);

    // Clipped at x = 20 and y = 14: nothing right of or below the clip.
    Clear();
    m_font->DrawTextClipped(surface, 10, 8, "HIH", 0, 0, 20, 14, -1);
    // The lower threshold also catches faint pixels, so that even a soft edge leaking past the
    // clip would be found.
    const Box clipped = Find(ReadBack(), 16, 0x20);
    // Guards the two checks below, which an empty box would pass.
    ASSERT_GT(clipped.count, 5);
    EXPECT_LE(clipped.right, 20);
    EXPECT_LE(clipped.bottom, 14);
}

TEST_F(GLFontTest, ALockedBackBufferIsUnlockedForTheTextAndLockedAgain)
{
    Clear();
    CLockedSurfaceInfo* info = m_rasterizer.LockBackBuffer();
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->m_bits, nullptr);
    // Unlike the other tests, this hands over the address of a lock that is still held while the
    // text is drawn.
    CDrawSurface surface(info->m_bits, W, H, int32_t(info->m_pitch), 32);
    m_font->DrawTextClipped(surface, 10, 8, "HIH", 0, 0, W, H, -1);
    ASSERT_NE(surface.m_pixels, nullptr) << "locked again, the new address stored";
    // The pixels seen through the new lock hold the text.
    int lit = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
        {
            uint32_t p = 0;
            // Reads through the surface's own address and pitch, not through info, since the
            // second lock may have put the pixels elsewhere.
            std::memcpy(&p, static_cast<const uint8_t*>(surface.m_pixels) + size_t(y) * size_t(surface.m_pitch) + size_t(x) * 4, 4);
            lit += ((p >> 16) & 0xFF) >= 0x60;
        }
    // The draw call returned with the buffer locked again, so the caller still owes this unlock.
    m_rasterizer.UnlockBackBuffer();
    EXPECT_GT(lit, 40);
}

TEST_F(GLFontTest, TextInARectangleBreaksIntoLinesAndStopsAtTheBottom)
{
    Clear();
    CDrawSurface surface(nullptr, W, H, W * 4, 32);
    // Measured with the trailing space, so that two words with their spaces take twice this width.
    const int32_t wordWidth = m_font->GetTextWidth("HIH ", -1, true);
    // Two words a line; the third line would start below the bottom.
    m_font->DrawTextInRect(surface, "HIH HIH HIH HIH HIH HIH", 4, 2, 4 + 2 * wordWidth + 2, 2 + 20 + 5, -1);
    const std::vector<uint32_t> pixels = ReadBack();
    int rows[3] = {0, 0, 0};
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (((pixels[size_t(y) * W + size_t(x)] >> 16) & 0xFF) >= 0x60)
            {
                const int32_t line = (y - 2) / 20;
                ASSERT_GE(line, 0);
                rows[std::min(line, 2)]++;
                EXPECT_LE(x, 4 + 2 * wordWidth + 2);
            }
    EXPECT_GT(rows[0], 40);
    EXPECT_GT(rows[1], 40);
    EXPECT_EQ(rows[2], 0);
}

} // namespace
