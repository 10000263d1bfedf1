// The mouse cursor on the recording Direct3D device: the hardware surface size, the uploaded image
// and its hot spot, at most one upload per drawn frame, a cursor whose art did not open, and the
// pointer of a picture letterboxed inside a larger display mode.
#include "support/RecordingFixture.h"

#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "app/WorldSeams.h"
#include "image/GenericDib.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Messages.h"
#include "render/SceneDrawContext.h"
#include "ui/ArtSet.h"
#include "ui/MouseCursor.h"
#include "ui/UISeams.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One frame of a test cursor: its picture size and the offset its layer is drawn at. The hot spot
// comes out as the negated offset, so a frame with -3, -4 is expected to give a hot spot of 3, 4.
struct FrameSpec
{
    int32_t w, h, hotX, hotY;
};

// Each test writes its own art file, builds a cursor from it and then reads the calls the
// recording device logged. The world exists only so that the scene context is reached through the
// world's seam, as the cursor's code may expect.
class MouseCursorTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
        m_context.Attach(&m_rasterizer, nullptr);
        // The lambda below captures nothing, so it can hand out the fixture's context only through
        // this static. It is set before the world is built and initialised, so the pointer is
        // valid whenever the seam is called.
        s_context = &m_context;
        GetWorldSeams().scene.Create = [](CSettings*) { return s_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        // The 2-D format is one setting for the whole process. The upload test checks that it is
        // still 16 afterwards, and TearDown sets 15 for the tests that follow.
        Set2DPixelFormat(16);
    }
    void TearDown() override
    {
        // The world goes first, while the seams and the context it was set up with still exist.
        // Only then are the seams emptied and the rasterizer taken out of the context.
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        m_context.ReplaceRasterizer(nullptr);
        Set2DPixelFormat(15);
        RecordingTest::TearDown();
    }

    // Frame i is a w x h picture: opaque red except its first pixel, which is transparent, and its
    // second, which is half transparent white.
    std::string WriteCursor(const std::vector<FrameSpec>& frames, const char* name = "mousecursor")
    {
        // The cursor looks its sprite up by name. A test passes another name to get a file that
        // opens but holds no cursor sprite.
        CArtSetSpriteDesc sprite{name, {}};
        std::vector<CImage> bitmaps;
        for (const FrameSpec& f : frames)
        {
            // The picture itself has 24 bits per pixel and no room for alpha, so alpha goes into a
            // separate plane with one byte per pixel.
            CImage image = CreateImage(f.w, f.h, 24);
            auto* impl = static_cast<QZGenericDibImpl*>(image.GetImpl());
            impl->m_alpha.assign(size_t(f.w * f.h), 255);
            for (int32_t y = 0; y < f.h; ++y)
                for (int32_t x = 0; x < f.w; ++x)
                {
                    // The bytes of a pixel run blue, green, red: 0, 0, 255 is red and 255, 255,
                    // 255 is white.
                    uint8_t* p = impl->PixelAt(x, y);
                    const bool second = y == 0 && x == 1;
                    p[0] = second ? 255 : 0;
                    p[1] = second ? 255 : 0;
                    p[2] = 255;
                }
            impl->m_alpha[0] = 0;
            // A frame of 1 x 1 has a single alpha entry, so writing the second would run past the
            // end of the plane.
            if (f.w > 1)
                impl->m_alpha[1] = 100;
            // The plane was filled by hand, so the flag that announces it has to be set by hand
            // too.
            impl->m_flags |= IMAGE_HAS_ALPHA;
            CArtSetFrameDesc frame;
            // The rectangle's corners are inclusive: a 20 x 9 frame gives 0, 0, 19, 8. The last
            // value is the index of the frame's bitmap, read before the bitmap is pushed, so the
            // first frame gets 0 and the second 1.
            frame.layers.push_back({CArtRect{0, 0, f.w - 1, f.h - 1}, f.hotX, f.hotY, uint32_t(bitmaps.size())});
            sprite.frames.push_back(frame);
            bitmaps.push_back(image);
        }
        // The name is fixed, so a second call in the same test overwrites the first file.
        const std::string path = m_dir / "cursor.bin";
        // An ASSERT macro returns without a value and would not compile in a function that returns
        // a string, hence EXPECT.
        EXPECT_TRUE(WriteArtSetFile(path.c_str(), {sprite}, bitmaps));
        return path;
    }

    // Draws an empty scene, which is enough to count as a new drawn frame and so allows the cursor
    // its next upload. A failed ASSERT in here leaves only this helper, not the calling test.
    void NextFrame()
    {
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.EndScene();
    }

    // The cursor surface as last uploaded (the same size keeps the surface; this locks it again).
    std::vector<uint32_t> CursorPixels(uint32_t size)
    {
        CLockedSurfaceInfo info;
        m_rasterizer.GetCursorSurface(size, info);
        std::vector<uint32_t> pixels;
        // Without a locked surface the result is empty, so callers check the size before they
        // index it.
        if (!info.m_bits)
            return pixels;
        // The pitch is in bytes and may be larger than a row of pixels, so it is divided by 4 to
        // step through 32-bit values.
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
                pixels.push_back(static_cast<const uint32_t*>(info.m_bits)[y * info.m_pitch / 4 + x]);
        // Completes the access begun by GetCursorSurface, but with a hot spot of 0, 0. A test that
        // checks the uploaded hot spot therefore does so before it calls this helper.
        m_rasterizer.SetCursorImage(0, 0);
        return pixels;
    }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_dir;
    // The order of these members matters: they are destroyed from the last to the first, so the
    // world goes before the context and the context before the rasterizer it was attached to.
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
};

// The size has to come from all the frames, not from the current one, and measuring them must
// leave the current frame as it was.
TEST_F(MouseCursorTest, HardwareSizeIsTheLargestFrameAsAPowerOfTwo)
{
    struct Case
    {
        std::vector<FrameSpec> frames;
        uint32_t size;
    };
    // The longest side over all frames is rounded up: 20 gives 32, 16 stays 16, 9 gives 16 and 1
    // stays 1. In the last case the current frame is the 2 x 2 one, so 64 can come only from the
    // other frame.
    for (const Case& c : {Case{{{20, 9, 0, 0}}, 32}, Case{{{16, 16, 0, 0}}, 16}, Case{{{3, 5, 0, 0}, {9, 2, 0, 0}}, 16},
                          Case{{{1, 1, 0, 0}}, 1}, Case{{{40, 64, 0, 0}, {2, 2, 0, 0}}, 64}})
    {
        CMouseCursor cursor(WriteCursor(c.frames).c_str(), true);
        ASSERT_NE(cursor.GetSprite(), nullptr);
        cursor.GetSprite()->SetFrame(int32_t(c.frames.size()) - 1);
        EXPECT_EQ(cursor.GetHardwareSize(), c.size);
        EXPECT_EQ(cursor.GetSprite()->GetFrame(), int32_t(c.frames.size()) - 1) << "the current frame is restored";
    }
}

TEST_F(MouseCursorTest, UploadDrawsTheFrameAtTheOriginWithItsHotSpot)
{
    // The 20 x 9 frame sets the 32 x 32 surface for both frames. The second frame's offsets are
    // chosen to put its hot spot outside that surface on both axes.
    CMouseCursor cursor(WriteCursor({{20, 9, -3, -4}, {16, 16, -40, 2}}).c_str(), true);
    ASSERT_NE(cursor.GetSprite(), nullptr);
    // A position away from the origin shows two things: the pixels below must not be shifted by 7,
    // and the value must be back in place after the upload.
    cursor.GetSprite()->m_positionX = 7.0f;
    cursor.SetFrame(0);
    EXPECT_EQ(Last("SetCursorProperties"), "SetCursorProperties 3 4 32x32");
    EXPECT_EQ(Get2DPixelFormat(), 16) << "the 2-D format is restored";
    EXPECT_FLOAT_EQ(cursor.GetSprite()->m_positionX, 7.0f);
    const std::vector<uint32_t> pixels = CursorPixels(32);
    ASSERT_EQ(pixels.size(), 32u * 32u);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
        {
            uint32_t want = 0; // cleared outside the frame and where the frame is transparent
            // Full red reads back as 0xF8, that is 255 with its low three bits cleared, under an
            // alpha of 0xFF.
            if (x < 20 && y < 9 && !(x == 0 && y == 0))
                want = x == 1 && y == 0 ? 0u : 0xFFF80000u;
            const uint32_t got = pixels[y * 32 + x];
            if (x == 1 && y == 0)
            {
                // Half transparent: drawn pixels carry a set top bit, so they become opaque.
                EXPECT_EQ(got >> 24, 0xFFu);
                continue;
            }
            EXPECT_EQ(got, want) << x << "," << y;
        }
    // Hot spots are clamped into the surface.
    NextFrame();
    // The offsets -40 and 2 negate to 40 and -2, which are held to 31 and 0 on a surface of 32.
    cursor.SetFrame(1);
    EXPECT_EQ(Last("SetCursorProperties"), "SetCursorProperties 31 0 32x32");
    // Beyond the last frame selects the last.
    NextFrame();
    // Frame 1 is the uploaded one and also the last. Going back to frame 0 first means that the
    // request for frame 9 has to change something.
    cursor.SetFrame(0);
    NextFrame();
    cursor.SetFrame(9);
    EXPECT_EQ(cursor.GetSprite()->GetFrame(), 1);
    EXPECT_EQ(cursor.GetUploadedFrame(), 1);
}

// The sprite draws alpha 0 or 0xFF only; the rule itself on every kind of alpha, over a square of
// 4 x 4 pixels whose rows lie 5 pixels apart.
TEST(MouseCursorAlpha, AlphaWithItsTopBitSetBecomesOpaqueAndTheRestStays)
{
    // The values lie on both sides of 0x80: 0x7F is the highest that keeps its alpha and 0x80 the
    // lowest that becomes 0xFF.
    const uint32_t alphas[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xC0, 0xFE, 0xFF};
    const uint32_t size = 4, pitchPixels = 5;
    // Every pixel starts with an alpha of 0x80, which would turn into 0xFF if touched. A fifth
    // column that still reads 0x80 shows that the function stayed inside the square.
    std::vector<uint32_t> bits(size * pitchPixels, 0x80ABCDEFu);
    // The eight values fill the first two rows. Value 5 lands in row 1, column 1, which is index 6
    // because a row is 5 pixels long.
    for (uint32_t i = 0; i < 8; ++i)
        bits[(i / size) * pitchPixels + i % size] = alphas[i] << 24 | 0x00ABCDEFu;
    // The pitch is passed in bytes, here 20, and the size in pixels.
    OpaqueCursorPixels(reinterpret_cast<uint8_t*>(bits.data()), pitchPixels * 4, size);
    for (uint32_t i = 0; i < 8; ++i)
    {
        const uint32_t want = (alphas[i] >= 0x80 ? 0xFFu : alphas[i]) << 24 | 0x00ABCDEFu;
        EXPECT_EQ(bits[(i / size) * pitchPixels + i % size], want) << std::hex << alphas[i];
    }
    for (uint32_t row = 0; row < size; ++row)
    {
        // Rows 2 and 3 received no test value, so they still hold the fill and must have become
        // opaque.
        if (row >= 2)
        {
            EXPECT_EQ(bits[row * pitchPixels], 0xFFABCDEFu) << row;
        }
        EXPECT_EQ(bits[row * pitchPixels + 4], 0x80ABCDEFu) << "beyond the square, row " << row;
    }
}

TEST_F(MouseCursorTest, OneUploadPerDrawnFrame)
{
    CMouseCursor cursor(WriteCursor({{8, 8, 0, 0}, {8, 8, -1, -1}, {8, 8, -2, -2}}).c_str(), true);
    ASSERT_NE(cursor.GetSprite(), nullptr);
    // Counted after construction, so that uploads the constructor may have made do not matter.
    const size_t base = Count("SetCursorProperties");
    cursor.SetFrame(0);
    EXPECT_EQ(Count("SetCursorProperties"), base + 1);
    cursor.SetFrame(1); // same drawn frame: only requested
    EXPECT_EQ(Count("SetCursorProperties"), base + 1);
    EXPECT_EQ(cursor.GetRequestedFrame(), 1);
    EXPECT_EQ(cursor.GetUploadedFrame(), 0);
    // The sprite moves to the requested frame at once; only the upload waits.
    EXPECT_EQ(cursor.GetSprite()->GetFrame(), 1);
    // The next draw applies the request and moves the cursor.
    ASSERT_TRUE(cursor.Draw(&m_context, true, false));
    EXPECT_EQ(Count("SetCursorProperties"), base + 2);
    EXPECT_EQ(Last("SetCursorProperties"), "SetCursorProperties 1 1 8x8");
    EXPECT_EQ(cursor.GetUploadedFrame(), 1);
    EXPECT_TRUE(Logged("SetCursorPosition"));
    // Drawing again with nothing new uploads nothing.
    ASSERT_TRUE(cursor.Draw(&m_context, true, false));
    EXPECT_EQ(Count("SetCursorProperties"), base + 2);
    // Selecting the uploaded frame again in a later frame uploads nothing either.
    NextFrame();
    // Asking for the frame already on the device does not use up this drawn frame's upload, so the
    // request for frame 2 right after it still goes through.
    cursor.SetFrame(1);
    EXPECT_EQ(Count("SetCursorProperties"), base + 2);
    cursor.SetFrame(2);
    EXPECT_EQ(Count("SetCursorProperties"), base + 3);
}

TEST_F(MouseCursorTest, VisibilityGoesToTheHardwareCursor)
{
    CMouseCursor cursor(WriteCursor({{4, 4, 0, 0}}).c_str(), true);
    ASSERT_TRUE(cursor.IsVisible());
    cursor.SetVisible(false);
    EXPECT_FALSE(cursor.IsVisible());
    EXPECT_EQ(Last("ShowCursor"), "ShowCursor 0");
    // A frame time other than zero makes it visible that showing the cursor again restarts its
    // animation time.
    cursor.GetSprite()->m_frameTime = 0.5f;
    cursor.SetVisible(true);
    EXPECT_TRUE(cursor.IsVisible());
    EXPECT_EQ(cursor.GetSprite()->m_frameTime, 0.0f);
    EXPECT_EQ(Last("ShowCursor"), "ShowCursor 1");
    EXPECT_EQ(cursor.GetArtSet()->GetChunkLists().size(), 1u);
}

TEST_F(MouseCursorTest, SoftwareCursorWaitsForTheUnlockedBackBuffer)
{
    CMouseCursor cursor(WriteCursor({{4, 4, 0, 0}}).c_str(), false);
    ASSERT_NE(cursor.GetSprite(), nullptr);
    const size_t base = Count("SetCursorProperties");
    // The last argument says that the back buffer is locked. A software cursor is drawn into that
    // buffer, so it has to refuse until the lock is gone.
    EXPECT_FALSE(cursor.Draw(&m_context, true, true));
    EXPECT_TRUE(cursor.Draw(&m_context, true, false));
    // Without the hardware cursor nothing is uploaded, and the requested frame keeps its value of
    // -1 for none.
    EXPECT_EQ(Count("SetCursorProperties"), base);
    EXPECT_EQ(cursor.GetRequestedFrame(), -1);
}

TEST_F(MouseCursorTest, ASceneThatFailsToBeginIsEndedAndTheCursorNotDrawn)
{
    CMouseCursor cursor(WriteCursor({{4, 4, 0, 0}}).c_str(), false);
    ASSERT_NE(cursor.GetSprite(), nullptr);
    // Enough lost-device answers are queued for the scene to fail in Draw. The failed scene must
    // still be closed, or the context would stay in it for later frames.
    Config().cooperativeLevels.assign(8, platform::D3DERR_DEVICELOST);
    EXPECT_FALSE(cursor.Draw(&m_context, true, false));
    EXPECT_FALSE(m_context.IsInScene());
    Config().cooperativeLevels.clear();
}

TEST_F(MouseCursorTest, CursorWithoutArtDoesNothing)
{
    // Two ways to have no art: a file that does not exist, and a valid file whose only sprite has
    // a different name.
    for (const std::string& path : {m_dir / "missing.bin", WriteCursor({{4, 4, 0, 0}}, "other")})
    {
        // Counted before construction, so that a call made by the constructor would fail the test
        // as well.
        const size_t properties = Count("SetCursorProperties"), shows = Count("ShowCursor");
        CMouseCursor cursor(path.c_str(), true);
        EXPECT_EQ(cursor.GetSprite(), nullptr);
        EXPECT_FALSE(cursor.IsVisible());
        cursor.SetVisible(true);
        cursor.SetFrame(0);
        EXPECT_FALSE(cursor.Draw(&m_context, true, false));
        cursor.Tick();
        EXPECT_EQ(Count("SetCursorProperties"), properties);
        EXPECT_EQ(Count("ShowCursor"), shows);
    }
}

TEST_F(MouseCursorTest, WorldCreatesTheCursorThroughItsSeams)
{
    RegisterUserInterface();
    CWorldSeams& seams = GetWorldSeams();
    ASSERT_NE(seams.cursor.Create, nullptr);
    CGameSettings settings;
    // The seam takes the kind of cursor from the settings. The upload expected below happens only
    // with the hardware cursor.
    settings.m_audio.m_hardwareCursor = 1;
    CMouseCursor* cursor = seams.cursor.Create(WriteCursor({{20, 9, 0, 0}}).c_str(), &settings);
    ASSERT_NE(cursor, nullptr);
    seams.cursor.SetFrame(cursor, 0);
    EXPECT_EQ(Last("SetCursorProperties"), "SetCursorProperties 0 0 32x32");
    EXPECT_TRUE(seams.cursor.IsVisible(cursor));
    bool locked = false;
    EXPECT_TRUE(seams.cursor.Draw(cursor, &m_context, true, locked));
    seams.cursor.SetVisible(cursor, false);
    EXPECT_FALSE(seams.cursor.IsVisible(cursor));
    seams.cursor.Tick(cursor, 0.1f);
    // The seam handed out a plain pointer, so the cursor is given back through the matching seam,
    // before TearDown empties them.
    seams.cursor.Destroy(cursor);
}

// An 800 x 600 picture in the only mode, 1024 x 768, with the real mouse sampler over SDL's dummy
// video driver: the picture starts at (112, 84) of the window.
class LetterboxedPointerTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(platform::sdl::InitInput());
        // With one larger mode the picture has to be centred: (1024 - 800) / 2 is 112 and (768 -
        // 600) / 2 is 84.
        SetModes({platform::D3DDISPLAYMODE{1024, 768, 60, platform::D3DFMT_X8R8G8B8}});
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
        ASSERT_TRUE(m_rasterizer.IsLetterboxed());
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        s_input = &m_input;
        CWorldSeams& seams = GetWorldSeams();
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.input.Create = [](void*, void*, CSettings*, bool) { return s_input; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        // The bindings are filled in before the settings become current, and they are applied to
        // the input only once its devices exist.
        m_settings.SetDefaultBindings();
        SetSettings(&m_settings);
        m_input.CreateDevices(nullptr, nullptr);
        m_settings.ApplyBindings(m_input);
        // Creating the devices must have registered the mouse sampler, as Pump passes messages to
        // it and drops them when there is none.
        ASSERT_NE(CWin32MouseSampler::GetRegistered(), nullptr);
        Set2DPixelFormat(16);
    }
    void TearDown() override
    {
        // Takes the messages a test left behind out of the queue while the sampler and SDL are
        // still up, then discards the events they produced.
        Pump();
        m_input.ClearEvents();
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        SetSettings(nullptr);
        m_context.ReplaceRasterizer(nullptr);
        Set2DPixelFormat(15);
        platform::sdl::ShutdownInput();
        RecordingTest::TearDown();
    }

public:
    // The window procedure's part for the mouse.
    static void Pump()
    {
        using namespace platform;
        // Drains the queue. Messages outside the mouse range are dropped, and the sampler is
        // looked up for each message because it may be absent.
        MSG message;
        while (PeekMessage(message))
            if (message.message >= WM_MOUSEMOVE && message.message <= WM_MOUSEWHEEL &&
                CWin32MouseSampler::GetRegistered())
                CWin32MouseSampler::GetRegistered()->OnMouseMessage(message.hwnd, message.message,
                                                                    message.wParam, message.lParam);
    }
    // Where the last hardware cursor move put the pointer, as "x y".
    static std::string LastCursorMove()
    {
        std::string call = Last("SetCursorPosition ");
        // Cutting beyond the end of a string throws, so the prefix length is limited to the length
        // of the call. With no recorded move the result is an empty string.
        call = call.substr(std::min(call.size(), std::string("SetCursorPosition ").size()));
        return call.substr(0, call.find(" flags"));
    }

protected:
    inline static CSceneDrawContext* s_context = nullptr;
    inline static CInputMan* s_input = nullptr;
    // Set while the fixture is constructed and thus before SetUp starts SDL, which reads the
    // variable to pick its video driver.
    test::ScopedEnv m_driver{"SDL_VIDEODRIVER", "dummy"};
    test::TempDir m_dir;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    CGameSettings m_settings;
    CInputMan m_input;
    std::unique_ptr<CGameWorld> m_world;
};

TEST_F(LetterboxedPointerTest, PointerReadsInThePictureAndStaysWhereTheWindowHasIt)
{
    CArtSetSpriteDesc sprite{"mousecursor", {}};
    CImage image = CreateImage(8, 8, 24);
    CArtSetFrameDesc frame;
    frame.layers.push_back({CArtRect{0, 0, 7, 7}, 0, 0, 0});
    sprite.frames.push_back(frame);
    const std::string path = m_dir / "cursor.bin";
    ASSERT_TRUE(WriteArtSetFile(path.c_str(), {sprite}, {image}));
    CMouseCursor cursor(path.c_str(), true);
    ASSERT_NE(cursor.GetSprite(), nullptr);

    struct Case
    {
        int32_t windowX, windowY, pictureX, pictureY;
    };
    // The picture position is the window position less (112, 84): 911, 683 gives 799, 599, the
    // last pixel. The point 300, 700 lies in the bar below the picture and still reads as 188,
    // 616, not clamped to the picture.
    for (const Case& c : {Case{512, 384, 400, 300}, Case{112, 84, 0, 0}, Case{911, 683, 799, 599},
                          Case{300, 700, 188, 616}})
    {
        SCOPED_TRACE(testing::Message() << c.windowX << "," << c.windowY);
        ASSERT_TRUE(platform::sdl::PushMouseMotion(nullptr, c.windowX, c.windowY, 1, 1));
        ASSERT_TRUE(platform::sdl::PushMouseButton(nullptr, 1, true, c.windowX, c.windowY));
        ASSERT_TRUE(platform::sdl::PushMouseButton(nullptr, 1, false, c.windowX, c.windowY));
        Pump();
        std::vector<CInputEvent> events;
        m_input.CollectEvents(events);
        const CInputEvent* press = nullptr;
        // Motion and release are in the list as well; the pointer is left on the last left press
        // and stays valid because the list is not changed again.
        for (const CInputEvent& event : events)
            if (event.m_code == RAW_MOUSE_LEFT_DOWN)
                press = &event;
        ASSERT_NE(press, nullptr);
        EXPECT_EQ(press->m_x, float(c.pictureX)) << "the click lands in the picture";
        EXPECT_EQ(press->m_y, float(c.pictureY));
        m_input.ClearEvents();

        // Frame after frame the hardware cursor goes back to where the pointer is.
        const std::string window = std::to_string(c.windowX) + " " + std::to_string(c.windowY);
        // One frame could hide a drift. If the warp used picture coordinates, the pointer at 512
        // would go to 400, read as 288 and move on by 112 every frame.
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(cursor.Draw(&m_context, true, false));
            EXPECT_EQ(LastCursorMove(), window) << "frame " << i;
            // The warp moves the system pointer, as the window's device does.
            int32_t warpX = 0, warpY = 0;
            ASSERT_EQ(std::sscanf(LastCursorMove().c_str(), "%d %d", &warpX, &warpY), 2);
            platform::SetCursorPos(warpX, warpY);
            int32_t x = 0, y = 0;
            m_input.GetMousePos(x, y);
            EXPECT_EQ(x, c.pictureX);
            EXPECT_EQ(y, c.pictureY);
        }
    }
}

// The world's input as start-up makes it with the drawn cursor chosen: the pointer is not held, so a
// jump to a position (a tablet, a remote desktop: a place, no distance travelled) takes the cursor
// there.
TEST(DrawnCursorPointerTest, AnAbsoluteJumpTakesTheDrawnCursorThere)
{
    test::ScopedEnv driver{"SDL_VIDEODRIVER", "dummy"};
    ASSERT_TRUE(platform::sdl::InitInput());
    InstallInputSeams();
    CGameSettings settings;
    settings.SetDefaultBindings();
    // Zero chooses the drawn cursor. It is set before the input is created, since creation decides
    // from the settings whether the pointer is held.
    settings.m_audio.m_hardwareCursor = 0;
    CInputMan* input = GetWorldSeams().input.Create(nullptr, nullptr, &settings, true);
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(platform::IsPointerRelative()) << "the pointer is not held";
    for (const auto& [x, y] : {std::pair{500, 200}, std::pair{12, 590}})
    {
        // The distance is 0, 0 although the position changes. An input that only added up
        // distances would leave the cursor where it was.
        ASSERT_TRUE(platform::sdl::PushMouseMotion(nullptr, x, y, 0, 0));
        LetterboxedPointerTest::Pump();
        input->SampleDevices(0.04f);
        // Starts outside the expected positions, so a call that wrote nothing would be noticed.
        int32_t cursorX = -1, cursorY = -1;
        input->GetMousePos(cursorX, cursorY);
        EXPECT_EQ(cursorX, x);
        EXPECT_EQ(cursorY, y);
    }
    input->ClearEvents();
    // The input is destroyed through its seam before the seams are emptied, and SDL is shut down
    // only after that.
    GetWorldSeams().input.Destroy(input);
    GetWorldSeams() = CWorldSeams{};
    platform::sdl::ShutdownInput();
}

} // namespace
