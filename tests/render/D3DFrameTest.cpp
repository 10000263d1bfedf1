/*
 * Checks what a rasterizer does from frame to frame once its device exists: clearing, presenting,
 * locking the back buffer, switching targets, the cursor and screenshots. Many tests use a
 * letterboxed picture, where sizes given to callers are the picture's while the device works on
 * the larger mode. Present ends a frame, and that is what makes the next clear cover the borders,
 * zeroes the statistics and writes a requested screenshot. Device calls are compared as recorded
 * text, so the log is cleared after start-up where counts matter.
 */
#include "support/RecordingFixture.h"
#include "image/Material.h"

#include "core/Box.h"
#include "render/SceneDrawContext.h"

#include <cstring>
#include <fstream>
#include <iterator>

using namespace platform;

namespace
{

class D3DFrameTest : public RecordingTest
{
protected:
    // A 1024x768 picture in the only mode, 1280x1024.
    bool StartLetterboxed(CD3DRasterizer& rasterizer)
    {
        // The picture is centred, so both borders are 128 pixels: (1280 - 1024) / 2 across and
        // (1024 - 768) / 2 down. The offsets in the tests below come from this.
        SetModes({D3DDISPLAYMODE{1280, 1024, 60, D3DFMT_X8R8G8B8}});
        return rasterizer.Init(nullptr, Video(true, 1024, 768), false, true);
    }
    // A file that does not exist gives an empty string and no error, which the screenshot test
    // relies on to show that nothing was written.
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The first clear after a present covers the full mode so that the borders are painted; later
// clears in that frame stay inside the picture. The wide clear needs a wide viewport for a moment,
// and the picture's viewport must be put back afterwards or drawing would land in the wrong place.
TEST_F(D3DFrameTest, LetterboxedPictureClearsItsBordersOncePerFrame)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(StartLetterboxed(rasterizer));
    ASSERT_TRUE(rasterizer.IsLetterboxed());
    EXPECT_EQ(rasterizer.GetBackBufferInfo().m_width, 1024u) << "the description is the picture's";
    EXPECT_EQ(rasterizer.GetBackBufferInfo().m_height, 768u);
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    EXPECT_EQ(Last("SetViewport"), "SetViewport 128 128 1024 768") << "the camera's viewport is the picture";

    // Start-up ends with a clear after its last present: this frame's borders are already done.
    GetRecordingLog().clear();
    context.Clear(true, true, 0xFF00FF00);
    EXPECT_EQ(Last("Clear"), "Clear 128 128 1024 768 flags=3 color=ff00ff00 z=1");
    ASSERT_TRUE(rasterizer.Present());

    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        GetRecordingLog().clear();
        ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
        context.Clear(true, true, 0xFF00FF00);
        context.Clear(true, false, 0xFF0000FF);
        context.EndScene();
        ASSERT_TRUE(rasterizer.Present());
        auto clears = GetRecordedCalls("Clear");
        ASSERT_EQ(clears.size(), 2u);
        EXPECT_EQ(clears[0], "Clear 0 0 1280 1024 flags=3 color=ff00ff00 z=1");
        // The first flag of Clear is depth and the second is colour, so this call clears depth
        // alone, which is flags=2.
        EXPECT_EQ(clears[1], "Clear 128 128 1024 768 flags=2 color=ff0000ff z=1");
        EXPECT_EQ(Last("SetViewport"), "SetViewport 128 128 1024 768") << "restored after the wide clear";
    }

    // A depth-only first clear still paints the borders.
    GetRecordingLog().clear();
    // Depth alone was asked for, yet flags=3 is expected: the first clear of the frame adds
    // colour, because the borders would otherwise keep old contents.
    rasterizer.Clear(true, false, 0xFF123456);
    EXPECT_EQ(Last("Clear"), "Clear 0 0 1280 1024 flags=3 color=ff123456 z=1");

    CScreenPoint point;
    // True turns a screen point into a picture point by subtracting the border, 140 - 128 = 12.
    // False adds it again.
    rasterizer.OffsetScreenPoint(point, CScreenPoint{140, 128}, true);
    EXPECT_EQ(point.x, 12);
    EXPECT_EQ(point.y, 0);
    CScreenPoint back;
    rasterizer.OffsetScreenPoint(back, point, false);
    EXPECT_EQ(back.x, 140);
    EXPECT_EQ(back.y, 128);

    CBox rect(C3DVector(10, 20, 0.25f), C3DVector(110, 70, 0.75f));
    // Callers give picture coordinates, and the border is added to the origin alone: 10 + 128 =
    // 138, 20 + 128 = 148, with the size unchanged at 100x50.
    rasterizer.SetViewport(rect);
    EXPECT_EQ(Last("SetViewport"), "SetViewport 138 148 100 50");
}

TEST_F(D3DFrameTest, LockedBackBufferStartsAtThePicture)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(StartLetterboxed(rasterizer));
    rasterizer.Clear(false, true, 0xFF000000);
    CLockedSurfaceInfo* info = rasterizer.LockBackBuffer();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_width, 1024u);
    EXPECT_EQ(info->m_height, 768u);
    // The pitch is that of the whole mode, 5120 bytes, while a picture row is 4096. Code that
    // writes through m_bits must step by the pitch.
    EXPECT_EQ(info->m_pitch, 1280u * 4);
    EXPECT_EQ(info->m_colorBits, 24u);
    static_cast<uint32_t*>(info->m_bits)[0] = 0xFFABCDEF;
    rasterizer.UnlockBackBuffer();
    EXPECT_EQ(rasterizer.GetBackBufferInfo().m_bits, nullptr);

    IDirect3DSurface9* surface = rasterizer.GetDevice().GetBackBufferTarget().m_color;
    D3DLOCKED_RECT locked;
    ASSERT_EQ(surface->LockRect(locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto* rows = static_cast<const uint8_t*>(locked.pBits);
    // The pixel written at the start of the picture must appear at row 128, column 128 of the real
    // surface, while the surface's own corner stays black.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(rows + 128 * size_t(locked.Pitch) + 128 * 4), 0xFFABCDEFu);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(rows), 0xFF000000u);
    surface->UnlockRect();

    // A refused lock must return null, log the reason and leave m_bits null, so no caller is
    // handed a stale pointer.
    Config().answers["LockRect"] = {D3DERR_INVALIDCALL};
    test::LogCapture log;
    EXPECT_EQ(rasterizer.LockBackBuffer(), nullptr);
    EXPECT_TRUE(log.Contains("Error in surface lock!\nThe method call is invalid."));
    EXPECT_EQ(rasterizer.GetBackBufferInfo().m_bits, nullptr);
}

TEST_F(D3DFrameTest, LostDeviceSkipsTheFrame)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    // While the device is lost, neither BeginScene, Present nor a blank frame may reach it.
    // Clearing the list afterwards drops unused answers, and the blank frame then runs as one
    // complete scene with a single present.
    Config().cooperativeLevels = {D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICELOST};
    GetRecordingLog().clear();
    EXPECT_FALSE(rasterizer.BeginScene());
    EXPECT_FALSE(rasterizer.IsInScene());
    EXPECT_FALSE(rasterizer.Present());
    rasterizer.PresentBlankFrame();
    EXPECT_FALSE(Logged("Clear"));
    EXPECT_FALSE(Logged("Present"));
    EXPECT_FALSE(Logged("BeginScene"));

    Config().cooperativeLevels.clear();
    rasterizer.PresentBlankFrame();
    EXPECT_EQ(Last("Clear"), "Clear 0 0 800 600 flags=3 color=00000000 z=1");
    EXPECT_EQ(Count("BeginScene"), 1u);
    EXPECT_EQ(Count("EndScene"), 1u);
    EXPECT_EQ(Count("Present"), 1u);
}

TEST_F(D3DFrameTest, PresentZeroesTheFrameStatistics)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    ASSERT_TRUE(rasterizer.BeginScene());
    CScreenVertex vertices[3];
    const uint16_t indices[36] = {};
    // The 36 indices make 12 triangles, which is the number that counter 0 must show before
    // Present zeroes it.
    rasterizer.DrawScreenTriangles(vertices, 3, indices, 12, nullptr, nullptr, 1.0f);
    EXPECT_EQ(rasterizer.GetFrameStats()[0], 12u);
    rasterizer.EndScene();
    rasterizer.GetSecondaryStats()[2] = 5;
    rasterizer.Present();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rasterizer.GetFrameStats()[i], 0u);
    CD3DRasterizer second;
    ASSERT_TRUE(second.Init(nullptr, Video(true, 800, 600), false, true));
    EXPECT_EQ(second.GetSecondaryStats()[2], 0);
}

TEST_F(D3DFrameTest, SwitchingBackToTheBackBufferSetsTheDepthFunction)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(StartLetterboxed(rasterizer));
    // Starts from a different comparison, so that the switch has something to change. State 23 is
    // the depth function and 4 is less-or-equal.
    rasterizer.SetZCompareFunction(D3DCMP_ALWAYS);
    GetRecordingLog().clear();
    EXPECT_TRUE(rasterizer.SwitchRenderTarget(nullptr, -1, 0, false));
    EXPECT_EQ(Last("SetRenderState 23"), "SetRenderState 23 4");
    EXPECT_EQ(rasterizer.GetZCompareFunction(), D3DCMP_LESSEQUAL);
    EXPECT_EQ(rasterizer.GetBackBufferInfo().m_width, 1024u);
    EXPECT_TRUE(rasterizer.SwitchRenderTarget(nullptr, 3, 6, false))
        << "a face above 5 also means the back buffer";

    // A target the device refuses is reported and the previous one kept.
    Config().answers["SetRenderTarget"] = {D3DERR_INVALIDCALL};
    // The refusal is reported through the return value, and the device stays on the target it had.
    EXPECT_FALSE(rasterizer.SwitchRenderTarget(nullptr, -1, 0, true));
    EXPECT_TRUE(rasterizer.GetDevice().IsBackBufferCurrent());

    CMaterial material;
    EXPECT_TRUE(rasterizer.SwitchRenderTarget(&material, -1, 0, true))
        << "a material without a hardware texture means the back buffer";
    // Index 0 and face 2 are a real request for a cube map face, unlike -1 or a face above 5, so a
    // missing cube map is a failure and not a return to the back buffer.
    EXPECT_FALSE(rasterizer.SwitchRenderTarget(nullptr, 0, 2, true)) << "no such cube map";
}

TEST_F(D3DFrameTest, ACursorOfAnotherSizeReplacesTheSurface)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    EXPECT_TRUE(rasterizer.HasNoCursorSurface());
    CLockedSurfaceInfo info;
    // Hands out locked memory for the cursor's pixels, and SetCursorImage then passes the surface
    // to the device with its hot spot. The surface is created again only if the size changes, so
    // two rounds at 64 record one creation.
    rasterizer.GetCursorSurface(64, info);
    ASSERT_NE(info.m_bits, nullptr);
    EXPECT_EQ(info.m_width, 64u);
    EXPECT_EQ(info.m_format, uint32_t(D3DFMT_A8R8G8B8));
    rasterizer.SetCursorImage(3, 4);
    EXPECT_EQ(Last("SetCursorProperties"), "SetCursorProperties 3 4 64x64");
    rasterizer.GetCursorSurface(64, info);
    rasterizer.SetCursorImage(3, 4);
    EXPECT_EQ(Count("CreateOffscreenPlainSurface 64x64 format=21 pool=3"), 1u) << "the same size is kept";
    rasterizer.GetCursorSurface(32, info);
    EXPECT_EQ(info.m_width, 32u);
    EXPECT_EQ(info.m_pitch, 32u * 4);
    rasterizer.SetCursorImage(1, 2);
    EXPECT_EQ(Count("CreateOffscreenPlainSurface 32x32 format=21 pool=3"), 1u);
    EXPECT_EQ(Last("SetCursorProperties"), "SetCursorProperties 1 2 32x32");
    rasterizer.SetCursorPosition(5, 6, true);
    EXPECT_EQ(Last("SetCursorPosition"), "SetCursorPosition 5 6 flags=1");
    rasterizer.ShowCursor(true);
    EXPECT_EQ(Last("ShowCursor"), "ShowCursor 1");

    Config().answers["SetCursorProperties"] = {D3DERR_INVALIDCALL};
    test::LogCapture log;
    rasterizer.GetCursorSurface(32, info);
    rasterizer.SetCursorImage(0, 0);
    EXPECT_TRUE(log.Contains("The method call is invalid."));

    rasterizer.ResetDeviceObjects();
    EXPECT_TRUE(rasterizer.HasNoCursorSurface());
    EXPECT_EQ(Last("SetCursorProperties"), "SetCursorProperties 0 0 0x0")
        << "the device gets an empty cursor";
}

TEST_F(D3DFrameTest, ScreenshotsFollowTheirNames)
{
    test::TempDir dir;
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    struct Case
    {
        const char* name;
        const char* magic;
    };
    // A name that contains .dds gives a DDS file even if .bmp follows it, and a name without an
    // extension gives a BMP. The first bytes of the file tell them apart.
    const Case cases[] = {{"shot.bmp", "BM"}, {"shot.dds", "DDS "}, {"shot.dds.bmp", "DDS "}, {"shot", "BM"}};
    for (const Case& c : cases)
    {
        std::string path = dir / c.name;
        rasterizer.Clear(false, true, 0xFF336699);
        rasterizer.RequestScreenshot(path.c_str());
        ASSERT_TRUE(rasterizer.Present());
        std::string bytes = ReadFile(path);
        ASSERT_GE(bytes.size(), 4u) << c.name;
        EXPECT_EQ(bytes.compare(0, std::strlen(c.magic), c.magic), 0) << c.name;
        rasterizer.Present();
        EXPECT_EQ(ReadFile(path), bytes) << "the name is forgotten after one present";
    }
    // A newer request replaces an older pending one.
    rasterizer.RequestScreenshot((dir / "old.bmp").c_str());
    rasterizer.RequestScreenshot((dir / "new.bmp").c_str());
    rasterizer.Present();
    EXPECT_TRUE(ReadFile(dir / "old.bmp").empty());
    std::string bmp = ReadFile(dir / "new.bmp");
    // A BMP has 14 + 40 = 54 header bytes. A row is 800 * 3 = 2400 bytes, already a multiple of 4,
    // so no padding is added. Pixels are stored blue first, so 0xFF336699 reads back as 99, 66,
    // 33.
    ASSERT_EQ(bmp.size(), 54u + 800u * 600u * 3u);
    EXPECT_EQ(uint8_t(bmp[54]), 0x99);
    EXPECT_EQ(uint8_t(bmp[55]), 0x66);
    EXPECT_EQ(uint8_t(bmp[56]), 0x33);
}

} // namespace
