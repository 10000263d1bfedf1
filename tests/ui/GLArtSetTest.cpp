// Art sprites drawn through their texture chunks on OpenGL: every pixel of the layer lands where it
// belongs across chunk borders (row 0, columns 0..63 and 64..99), transparent pixels and the clip rectangle leave the screen alone.
#include "support/GLFixture.h"
#include "support/TempDir.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "image/GenericDib.h"
#include "render/ImageDesc.h"
#include "render/SceneDrawContext.h"
#include "ui/ArtSet.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The 100 x 40 sprite fits whole: with its corner at (7, 5) it covers columns 7 to 106 and rows 5
// to 44.
constexpr int32_t WIDTH = 128;
constexpr int32_t HEIGHT = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;
// The bitmap stores 255 in its channel, but the value expected back from the screen is 0xF8, which
// is 255 with the low three bits clear.
constexpr uint32_t RED = 0xFFF80000u;
constexpr uint32_t BLUE = 0xFF0000F8u;

class GLArtSetTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(WIDTH, HEIGHT));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, WIDTH, HEIGHT), false, true));
        // Lossy texture compression could shift colours that the tests compare exactly.
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_rasterizer.EnableCulling(false);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
        // The seam's lambda captures nothing, so it reaches this fixture's context through the
        // static, which must be set before the world asks for its scene.
        s_context = &m_context;
        GetWorldSeams().scene.Create = [](CSettings*) { return s_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        // The set and the world go while the context and rasterizer still exist. The context then
        // lets go of the rasterizer before the device objects are released, and the base fixture's
        // teardown comes last.
        m_set.reset();
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    // A 100 x 40 bitmap: red left of column 50, blue from it, column 70 transparent.
    CArtSprite* MakeSprite()
    {
        CImage image = CreateImage(100, 40, 24);
        auto* impl = static_cast<QZGenericDibImpl*>(image.GetImpl());
        // Alpha lives in its own plane, one byte a pixel with rows of 100, so pixel (70, 1) is
        // entry 170.
        impl->m_alpha.assign(100 * 40, 255);
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 100; ++x)
            {
                uint8_t* p = impl->PixelAt(x, y);
                // The bytes of a pixel run blue, green, red.
                p[0] = x < 50 ? 0 : 255;
                p[1] = 0;
                p[2] = x < 50 ? 255 : 0;
                if (x == 70)
                    impl->m_alpha[size_t(y) * 100 + size_t(x)] = 0;
            }
        impl->m_flags |= IMAGE_HAS_ALPHA;
        CArtSetFrameDesc frame;
        // The rectangle's sides are inclusive, so 0..99 by 0..39 is 100 x 40. The 2 and 3 shift
        // the layer from the sprite's position.
        frame.layers.push_back({CArtRect{0, 0, 99, 39}, 2, 3, 0});
        const std::vector<uint8_t> bytes = WriteArtSet({{"s", {frame}}}, {image});
        const std::string path = m_dir.WriteFile("gl.bin", std::string(bytes.begin(), bytes.end()));
        m_set = std::make_unique<CArtSet>();
        // The true asks for texture chunks, which DrawHardware needs here. A failed load returns
        // null, and the tests assert on it.
        if (!m_set->LoadFile(path.c_str(), true))
            return nullptr;
        return m_set->CreateSprite("s");
    }

    void ReadPixels()
    {
        // If the surface is missing or the lock fails, the filler stays and matches none of the
        // expected colours, so the comparisons fail.
        m_pixels.assign(size_t(WIDTH) * HEIGHT, 0xDEADBEEFu);
        platform::IDirect3DSurface9* surface = m_rasterizer.GetDevice().GetBackBufferTarget().m_color;
        platform::D3DLOCKED_RECT locked;
        if (!surface || platform::FAILED(surface->LockRect(locked, nullptr, platform::D3DLOCK_READONLY)))
            return;
        // Rows are copied one at a time because the surface's pitch may be larger than the 512
        // bytes of a packed row.
        for (int32_t y = 0; y < HEIGHT; ++y)
            std::memcpy(&m_pixels[size_t(y) * WIDTH], static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                        WIDTH * 4);
        surface->UnlockRect();
    }
    uint32_t Pixel(int32_t x, int32_t y) const { return m_pixels[size_t(y) * WIDTH + size_t(x)]; }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_dir;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
    std::unique_ptr<CArtSet> m_set;
    std::vector<uint32_t> m_pixels;
};

TEST_F(GLArtSetTest, DrawHardwarePlacesEveryPixel)
{
    CArtSprite* sprite = MakeSprite();
    ASSERT_NE(sprite, nullptr);
    ASSERT_EQ(m_set->GetChunkLists().at(0).size(), 2u);
    sprite->m_positionX = 1.9f; // truncated to 1
    // Relative to the draw position: columns up to 89 of the screen rectangle stay.
    sprite->m_clip = {0, 0, 89, 1000000};
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    sprite->DrawHardware(&m_context, 4, 2, 255);
    m_context.EndScene();
    ReadPixels();
    // The layer's corner lands at (4 + 1 + 2, 2 + 3).
    const int32_t left = 7, top = 5;
    // Gives the colour expected at a screen pixel. The clip is measured from the draw position 4,
    // so x = 93 is the last column kept, which is column 86 of the layer. The transparent column
    // 70 falls on x = 77.
    auto want = [&](int32_t x, int32_t y) {
        const int32_t sx = x - left, sy = y - top;
        if (sx >= 0 && sx < 100 && sy >= 0 && sy < 40 && x - 4 <= 89 && sx != 70)
            return sx < 50 ? RED : BLUE;
        return BACKGROUND;
    };
    int wrong = 0;
    for (int32_t y = 1; y < HEIGHT - 1; ++y)
        for (int32_t x = 1; x < WIDTH - 1; ++x)
        {
            const uint32_t w = want(x, y);
            // Texture filtering may mix a covered pixel beside a colour or alpha edge with its
            // neighbour; those only have to be covered. Uncovered pixels stay untouched.
            const bool edge = want(x - 1, y) != w || want(x + 1, y) != w || want(x, y - 1) != w ||
                              want(x, y + 1) != w;
            // Red ends at x = 56 and blue starts at 57, so both are edge pixels and pass with any
            // colour but black.
            if (edge && w != BACKGROUND)
            {
                if ((Pixel(x, y) & 0x00FFFFFFu) == 0)
                    ++wrong;
                continue;
            }
            const int32_t sx = x - left, sy = y - top;
            const bool covered = sx >= 0 && sx < 100 && sy >= 0 && sy < 40 && x - 4 <= 89;
            // This skips the transparent column at x = 77, whose neighbours are blue. Column 94
            // lies outside the clip, so it is not covered and must still be exact background.
            if (edge && covered)
                continue;
            // Every mismatch is counted, but only while the count is below 8 is it printed, which
            // keeps a badly wrong picture from flooding the log.
            if (Pixel(x, y) != w && ++wrong < 8)
                ADD_FAILURE() << x << "," << y << " " << std::hex << Pixel(x, y) << " want " << w;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(GLArtSetTest, AlphaAndInvisibleSprites)
{
    CArtSprite* sprite = MakeSprite();
    ASSERT_NE(sprite, nullptr);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    sprite->DrawHardware(&m_context, 0, 0, 128);
    sprite->m_visible = 0;
    // If drawn, this sprite would cover rows 23 to 62. The first one ends at row 42, so row 50 can
    // only be lit by this call.
    sprite->DrawHardware(&m_context, 0, 20, 255);
    m_context.EndScene();
    ReadPixels();
    // Half red over black, and nothing from the invisible draw below the first.
    const int red = int((Pixel(10, 10) >> 16) & 0xFF);
    EXPECT_NEAR(red, 0xF8 / 2, 8);
    EXPECT_EQ(Pixel(10, 50), BACKGROUND);
    // The software path of a surface without pixels draws through the chunks.
    sprite->m_visible = 1;
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    CImageDesc none;
    // Drawn at y = 10, the layer starts at row 13, so (10, 20) is inside its red half and (10, 5)
    // lies above it.
    EXPECT_TRUE(sprite->Draw(none, 0, 10, false, 0));
    m_context.EndScene();
    ReadPixels();
    EXPECT_EQ(Pixel(10, 20), RED);
    EXPECT_EQ(Pixel(10, 5), BACKGROUND);
}

} // namespace
