// The mouse cursor on OpenGL: the software cursor is drawn where the mouse is, following the
// platform's mouse motion; the hardware cursor belongs to the window system and never shows in the
// back buffer.
#include "support/GLFixture.h"
#include "support/TempDir.h"

#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "image/GenericDib.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Messages.h"
#include "render/SceneDrawContext.h"
#include "ui/ArtSet.h"
#include "ui/MouseCursor.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int32_t SIZE = 64;
// Opaque black as 0xAARRGGBB. CountRed compares all 32 bits outside its rectangle, so a differing
// alpha alone already counts as a drawn pixel.
constexpr uint32_t BACKGROUND = 0xFF000000u;

// Each test loads the cursor art that SetUp writes, moves the mouse with MoveMouse, draws with
// Render and then examines m_pixels through CountRed.
class GLMouseCursorTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        // Texture compression is lossy; with it off the arrow's red reaches the screen unaltered.
        m_rasterizer.GetTextureCache()->SetCompression(false);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
        // The seam's lambda captures nothing, so it can reach this fixture's context only through
        // a static.
        s_context = &m_context;
        ASSERT_TRUE(platform::sdl::InitInput());
        // Drains whatever is queued before the world exists, so the first MoveMouse does not
        // deliver stale motion.
        Pump();
        InstallInputSeams();
        GetWorldSeams().scene.Create = [](CSettings*) { return s_context; };
        m_settings.SetDefaultBindings();
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, &m_settings, true);
        ASSERT_NE(m_world->GetInputMan(), nullptr);

        // A 5 x 3 red arrow with its hot spot at (-1, -1): drawn one pixel up and left of the mouse.
        CImage image = CreateImage(5, 3, 24);
        auto* impl = static_cast<QZGenericDibImpl*>(image.GetImpl());
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x)
            {
                // The 24-bit pixels are stored blue, green, red, so 255 in the third byte gives
                // pure red.
                uint8_t* p = impl->PixelAt(x, y);
                p[0] = p[1] = 0;
                p[2] = 255;
            }
        CArtSetFrameDesc frame;
        // The rectangle's corners are inclusive: 0 to 4 by 0 to 2 covers the whole 5 x 3 image.
        frame.layers.push_back({CArtRect{0, 0, 4, 2}, -1, -1, 0});
        m_path = m_dir / "cursor.bin";
        ASSERT_TRUE(WriteArtSetFile(m_path.c_str(), {{"mousecursor", {frame}}}, {image}));
    }
    void TearDown() override
    {
        Pump();
        // The world goes while the input layer and the seams it was built with are still in place;
        // both are taken down after it.
        m_world.reset();
        platform::sdl::ShutdownInput();
        GetWorldSeams() = CWorldSeams{};
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    static void Pump()
    {
        platform::MSG message;
        // Everything outside the mouse range is dropped, and so are mouse messages while no
        // sampler is registered.
        while (platform::PeekMessage(message))
            if (message.message >= platform::WM_MOUSEMOVE && message.message <= platform::WM_MOUSEWHEEL &&
                CWin32MouseSampler::GetRegistered())
                CWin32MouseSampler::GetRegistered()->OnMouseMessage(message.hwnd, message.message, message.wParam,
                                                                    message.lParam);
    }

    void MoveMouse(int32_t x, int32_t y)
    {
        // The order matters: the motion is queued, Pump hands it to the sampler, and only then
        // does the tick let the world take it in.
        platform::sdl::PushMouseMotion(nullptr, x, y, 0, 0);
        Pump();
        m_world->Tick(1.0f / 30.0f);
    }

    // Clears, lets the cursor draw, reads the picture back.
    void Render(CMouseCursor& cursor, bool expectDrawn)
    {
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_context.EndScene();
        EXPECT_EQ(cursor.Draw(&m_context, true, false), expectDrawn);
        // The filler is neither red nor the background, so pixels that were not copied cannot pass
        // for either.
        m_pixels.assign(size_t(SIZE) * SIZE, 0xDEADBEEFu);
        platform::IDirect3DSurface9* surface = m_rasterizer.GetDevice().GetBackBufferTarget().m_color;
        platform::D3DLOCKED_RECT locked;
        ASSERT_TRUE(surface && !platform::FAILED(surface->LockRect(locked, nullptr, platform::D3DLOCK_READONLY)));
        // Rows are copied one at a time because the surface's pitch may exceed the 256 bytes of a
        // 64-pixel row.
        for (int32_t y = 0; y < SIZE; ++y)
            std::memcpy(&m_pixels[size_t(y) * SIZE], static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                        SIZE * 4);
        surface->UnlockRect();
    }

    // Both corners are inclusive. A pixel inside that is not red enough is counted nowhere; it
    // shows only as a lower return value.
    int CountRed(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int& elsewhere) const
    {
        int inside = 0;
        elsewhere = 0;
        for (int32_t y = 0; y < SIZE; ++y)
            for (int32_t x = 0; x < SIZE; ++x)
            {
                // Blending with black lowers red but leaves green and blue at 0, so those two must
                // be exact while red may fall to 0x40.
                const uint32_t p = m_pixels[size_t(y) * SIZE + size_t(x)];
                const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
                // Texture filtering may soften the sprite's edge against its clear surroundings.
                if (in && (p & 0xFFFFu) == 0 && ((p >> 16) & 0xFF) >= 0x40)
                    ++inside;
                else if (!in && p != BACKGROUND)
                    ++elsewhere;
            }
        return inside;
    }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_dir;
    std::string m_path;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    CGameSettings m_settings;
    std::unique_ptr<CGameWorld> m_world;
    std::vector<uint32_t> m_pixels;
};

TEST_F(GLMouseCursorTest, SoftwareCursorFollowsTheMouse)
{
    CMouseCursor cursor(m_path.c_str(), false);
    ASSERT_NE(cursor.GetSprite(), nullptr);
    struct Case
    {
        int32_t x, y;
    };
    // The last case puts the arrow's corner exactly at pixel (0, 0), the closest to the screen's
    // edge it can get without being cut.
    for (Case c : {Case{20, 10}, Case{40, 30}, Case{1, 1}})
    {
        MoveMouse(c.x, c.y);
        Render(cursor, true);
        int elsewhere = 0;
        // For the mouse at (20, 10) the arrow spans columns 19 to 23 and rows 9 to 11, which is 5
        // x 3 = 15 pixels.
        EXPECT_EQ(CountRed(c.x - 1, c.y - 1, c.x + 3, c.y + 1, elsewhere), 15) << c.x << "," << c.y;
        EXPECT_EQ(elsewhere, 0) << c.x << "," << c.y;
    }
}

TEST_F(GLMouseCursorTest, HardwareCursorNeverShowsInTheBackBuffer)
{
    CMouseCursor cursor(m_path.c_str(), true);
    ASSERT_NE(cursor.GetSprite(), nullptr);
    cursor.SetVisible(true);
    MoveMouse(20, 10);
    // Draw reports success for a hardware cursor as well, although it leaves the back buffer
    // untouched.
    Render(cursor, true);
    EXPECT_EQ(cursor.GetUploadedFrame(), 0);
    EXPECT_FALSE(m_rasterizer.HasNoCursorSurface());
    // The rectangle is the whole screen, so elsewhere stays 0 by construction and only the
    // returned count says anything.
    int elsewhere = 0;
    EXPECT_EQ(CountRed(0, 0, SIZE - 1, SIZE - 1, elsewhere), 0);
}

} // namespace
