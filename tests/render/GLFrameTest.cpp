// Frames on the OpenGL back end: letterboxing, back-buffer locks, the gamma ramp in the window and
// screenshots checked against ImageMagick's reading of them.
#include "support/GLFixture.h"

#include "core/Box.h"
#include "render/SceneDrawContext.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

using namespace platform;

namespace
{

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, so the callers' comparisons of signature and size fail instead of reading on.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The image's pixels as ImageMagick reads them: RGB bytes, row 0 at the top. Its own output goes to
// the streams folder.
std::string ReadWithImageMagick(const std::string& path, const std::string& raw, const test::TempDir& streams)
{
    // At a depth of 8 the raw output holds one byte per channel, three per pixel, with no header.
    // A non-zero exit gives an empty string, which the caller's size check turns into a test
    // failure.
    if (test::RunProgram("convert", {path, "-depth", "8", "rgb:" + raw}, streams) != 0)
        return {};
    return ReadFile(raw);
}

// An 800x600 picture is shown in a 1024x768 mode, so each side border is (1024 - 800) / 2 = 112
// pixels wide and the top and bottom ones are (768 - 600) / 2 = 84 high. Clears, locks,
// presentation and screen triangles are each checked against that same offset.
TEST_F(GLTest, LetterboxedPictureInTheFullScreenMode)
{
    ASSERT_TRUE(MakeWindow(1024, 768, true));
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(Window(), Video(true, 800, 600), false, true));
    ASSERT_TRUE(rasterizer.IsLetterboxed());
    ASSERT_EQ(rasterizer.GetModeWidth(), 1024u);
    ASSERT_EQ(rasterizer.GetModeHeight(), 768u);
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);

    // The picture covers x 112..911 and y 84..683.
    struct Probe
    {
        uint32_t x, y;
        bool inside;
    };
    // Pairs of probes sit on either side of the picture's edges, so an offset wrong by a single
    // pixel changes at least one result.
    const Probe probes[] = {{0, 0, false},     {111, 84, false},   {112, 83, false},
                            {112, 84, true},   {911, 683, true},   {912, 683, false},
                            {911, 684, false}, {1023, 767, false}, {500, 400, true}};
    struct Frame
    {
        uint32_t first, second;
    };
    // The second frame changes both colours, so a border or picture left over from the first frame
    // can't pass.
    const Frame frames[] = {{0xFFFF0000, 0xFF0000FF}, {0xFF00FF00, 0xFFFFFFFF}};
    for (const Frame& frame : frames)
    {
        ASSERT_TRUE(rasterizer.Present());
        ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
        // The first clear has to reach the borders as well, while the second may touch the picture
        // alone. The probes outside therefore expect the first colour and those inside the second.
        context.Clear(true, true, frame.first);
        context.Clear(false, true, frame.second);
        context.EndScene();
        for (const Probe& p : probes)
            EXPECT_EQ(ReadBackBuffer(rasterizer, p.x, p.y) & 0xFFFFFF,
                      (p.inside ? frame.second : frame.first) & 0xFFFFFF)
                << p.x << "," << p.y;
    }

    // Bytes written through the lock land at the picture's offset.
    CLockedSurfaceInfo* info = rasterizer.LockBackBuffer();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_width, 800u);
    EXPECT_EQ(info->m_height, 600u);
    // The pitch counts bytes, so rows are stepped through a byte pointer and columns by 4 bytes
    // per pixel. Row 5, column 10 of the picture is back-buffer pixel (112 + 10, 84 + 5) = (122,
    // 89).
    auto* rows = static_cast<uint8_t*>(info->m_bits);
    *reinterpret_cast<uint32_t*>(rows) = 0xFF00FFFF;
    *reinterpret_cast<uint32_t*>(rows + 5 * size_t(info->m_pitch) + 10 * 4) = 0xFFFF00FF;
    rasterizer.UnlockBackBuffer();
    EXPECT_EQ(ReadBackBuffer(rasterizer, 112, 84) & 0xFFFFFF, 0x00FFFFu);
    EXPECT_EQ(ReadBackBuffer(rasterizer, 122, 89) & 0xFFFFFF, 0xFF00FFu);
    // The neighbours keep the colours of the last frame, white inside the picture and green in the
    // border, which shows that the write touched one pixel only.
    EXPECT_EQ(ReadBackBuffer(rasterizer, 113, 84) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(ReadBackBuffer(rasterizer, 111, 84) & 0xFFFFFF, 0x00FF00u);

    // The window shows the whole back buffer, borders included.
    SetWindowCapture(true);
    // Capture is switched on before the present, because the captured image is the one this
    // present puts in the window.
    ASSERT_TRUE(rasterizer.Present());
    std::vector<uint32_t> window;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(GetCapturedWindow(window, width, height));
    SetWindowCapture(false);
    ASSERT_EQ(width, 1024u);
    ASSERT_EQ(height, 768u);
    // The captured pixels are indexed row by row from the top, 1024 to a row, so (112, 84) is at
    // 84 * 1024 + 112.
    EXPECT_EQ(window[0] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(window[84 * 1024 + 112] & 0xFFFFFF, 0x00FFFFu);
    EXPECT_EQ(window[89 * 1024 + 122] & 0xFFFFFF, 0xFF00FFu);
    EXPECT_EQ(window[400 * 1024 + 500] & 0xFFFFFF, 0xFFFFFFu);

    // The depth surface locks as D24S8.
    CLockedSurfaceInfo* depth = rasterizer.LockDepthBuffer();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->m_format,
              uint32_t(rasterizer.GetDevice().GetPresentParameters().AutoDepthStencilFormat));
    // Depth fills the upper 24 bits and stencil the lower 8. Shifting by 8 drops the stencil, and
    // 1.0 is then all ones, 0xFFFFFF.
    EXPECT_EQ(*static_cast<uint32_t*>(depth->m_bits) >> 8, 0xFFFFFFu) << "cleared to 1.0";
    rasterizer.UnlockDepthBuffer();

    // Screen triangles count the picture's pixels: a square at (10, 20)..(60, 70) of the picture.
    {
        ASSERT_TRUE(rasterizer.Present());
        ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
        context.Clear(true, true, 0xFF000000u);
        const float corners[4][2] = {{10, 20}, {60, 20}, {60, 70}, {10, 70}};
        CScreenVertex square[4];
        for (int i = 0; i < 4; i++)
        {
            square[i].m_x = corners[i][0];
            square[i].m_y = corners[i][1];
            square[i].m_z = 0.5f;
            square[i].m_rhw = 1.0f;
            square[i].m_diffuse = 0xFFFF0000u;
            square[i].m_specular = 0xFF000000u;
        }
        // Two triangles share the diagonal from corner 1 to corner 3 and together cover the
        // square.
        const uint16_t indices[6] = {0, 1, 3, 1, 2, 3};
        rasterizer.DrawScreenTriangles(square, 4, indices, 2, nullptr, nullptr, 1.0f);
        context.EndScene();
        // Picture point (35, 45) is the middle of the square and must be red once the border is
        // added. Point (5, 45) lies left of it. The last probe is the middle without the border
        // offset, which would turn red if the triangles were placed in back-buffer coordinates.
        EXPECT_EQ(ReadBackBuffer(rasterizer, 112 + 35, 84 + 45) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(ReadBackBuffer(rasterizer, 112 + 5, 84 + 45) & 0xFFFFFF, 0x000000u);
        EXPECT_EQ(ReadBackBuffer(rasterizer, 35, 45) & 0xFFFFFF, 0x000000u);
    }
}

TEST_F(GLTest, GammaRampAndScreenshots)
{
    ASSERT_TRUE(MakeWindow(64, 48));
    // Held by pointer so that the rasterizer can be destroyed in the middle of the test, before
    // ImageMagick is started.
    auto owned = std::make_unique<CD3DRasterizer>();
    CD3DRasterizer& rasterizer = *owned;
    ASSERT_TRUE(rasterizer.Init(Window(), Video(false, 64, 48), false, true));
    // The rasterizer goes first, then Direct3D, then the window they draw to. The reference above
    // is dangling after this call, so the code that follows works on the saved files alone.
    auto ReleaseGL = [&]
    {
        owned.reset();
        ReleaseDirect3D();
        DestroyWindows();
    };

    // The ramp applies on the way to the window, not in the back buffer.
    struct Case
    {
        float gamma;
        uint32_t level;
        int expected;
    };
    // The expected level is 255 * (level / 255) ^ (1 / gamma). For gamma 2 and 0x80 that is 255 *
    // sqrt(128 / 255), about 180.7, so 181; for gamma 0.5 it is 255 * (128 / 255) squared, about
    // 64.
    const Case cases[] = {{1.0f, 0x80, 0x80}, {2.0f, 0x80, 181}, {2.0f, 0x40, 128}, {0.5f, 0x80, 64}};
    for (const Case& c : cases)
    {
        rasterizer.SetGamma(c.gamma);
        // Multiplying by 0x010101 copies the level into all three channels, so 0x80 becomes the
        // grey 0x808080.
        rasterizer.Clear(true, true, 0xFF000000 | c.level * 0x010101u);
        SetWindowCapture(true);
        ASSERT_TRUE(rasterizer.Present());
        std::vector<uint32_t> window;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(GetCapturedWindow(window, width, height));
        SetWindowCapture(false);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((window[10 * width + 10] >> shift) & 0xFF), c.expected, 1)
                << c.gamma << "/" << c.level;
        // The back buffer is read after the present and must still hold the level from before the
        // ramp, exactly.
        EXPECT_EQ(ReadBackBuffer(rasterizer, 10, 10) & 0xFF, c.level);
    }
    rasterizer.SetGamma(1.0f);

    // A pattern that tells rows, columns and channels apart.
    CLockedSurfaceInfo* info = rasterizer.LockBackBuffer();
    ASSERT_NE(info, nullptr);
    // Red reaches 63 * 4 = 252 and green 47 * 5 = 235, so neither spills into the next channel.
    // Pixel (17, 29) gets red 68, green 145 and blue 46.
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(info->m_bits) + y * info->m_pitch + x * 4) =
                0xFF000000 | (x * 4) << 16 | (y * 5) << 8 | ((x + y) & 0xFF);
    rasterizer.UnlockBackBuffer();

    test::TempDir dir;
    const std::string bmp = dir / "shot.bmp";
    const std::string dds = dir / "shot.dds.bmp";
    // A request is carried out by the next present, so each file needs its own. Both files are
    // later compared byte for byte, which relies on the pattern outlasting the first present.
    rasterizer.RequestScreenshot(bmp.c_str());
    ASSERT_TRUE(rasterizer.Present());
    rasterizer.RequestScreenshot(dds.c_str());
    ASSERT_TRUE(rasterizer.Present());
    EXPECT_EQ(ReadFile(bmp).substr(0, 2), "BM");
    ASSERT_EQ(ReadFile(dds).substr(0, 4), "DDS ") << "a name holding .dds anywhere is saved as DDS";
    const std::string ddsCopy = dir / "copy.dds";
    ASSERT_EQ(std::rename(dds.c_str(), ddsCopy.c_str()), 0); // ImageMagick picks its reader by the suffix

    // ImageMagick runs once the GL driver's threads are gone: a child process started beside them
    // has upset LeakSanitizer's exit check.
    ReleaseGL();
    std::string fromBmp = ReadWithImageMagick(bmp, dir / "bmp.rgb", dir);
    std::string fromDds = ReadWithImageMagick(ddsCopy, dir / "dds.rgb", dir);
    // Stops the test before the indexing below if a conversion failed or gave another size. As the
    // two results must be equal, checking pixels of one covers both.
    ASSERT_EQ(fromBmp.size(), 64u * 48u * 3u);
    EXPECT_EQ(fromDds, fromBmp);
    for (auto [x, y] : {std::pair{0u, 0u}, {63u, 0u}, {0u, 47u}, {17u, 29u}})
    {
        // Pixel (17, 29) starts at byte (29 * 64 + 17) * 3 = 5619. Rows stored upside down would
        // show at (0, 47), where green would be 0 instead of 235.
        size_t at = (size_t(y) * 64 + x) * 3;
        EXPECT_EQ(uint8_t(fromBmp[at]), x * 4) << x << "," << y;
        EXPECT_EQ(uint8_t(fromBmp[at + 1]), y * 5) << x << "," << y;
        EXPECT_EQ(uint8_t(fromBmp[at + 2]), (x + y) & 0xFF) << x << "," << y;
    }
}

// One column per level lets a single present test all 256 entries of the ramp. The ramp is set on
// the device directly, since SetGamma takes only an exponent.
TEST_F(GLTest, TheGammaRampMapsEveryLevelOnTheWayToTheWindow)
{
    ASSERT_TRUE(MakeWindow(256, 2));
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(Window(), Video(false, 256, 2), false, true));
    IDirect3DDevice9* device = rasterizer.GetDevice().GetDevice();
    ASSERT_NE(device, nullptr);
    // Row 0: grey levels 0..255; row 1: the three channels at different levels.
    CLockedSurfaceInfo* info = rasterizer.LockBackBuffer();
    ASSERT_NE(info, nullptr);
    // Row 1 gives column 10 red 10, green 245 and blue 70, so swapped channels are noticed. As 7
    // is odd, x * 7 modulo 256 still visits each blue level once.
    auto level = [](uint32_t x, uint32_t y, int channel) -> uint32_t
    { return y == 0 ? x : channel == 0 ? x : channel == 1 ? 255 - x : (x * 7) & 0xFF; };
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(info->m_bits) + y * info->m_pitch)[x] =
                0xFF000000u | level(x, y, 0) << 16 | level(x, y, 1) << 8 | level(x, y, 2);
    rasterizer.UnlockBackBuffer();

    // Ramps that keep every level (exactly, or within an 8-bit level's rounding) and ramps that
    // move one level of one channel, or all of them.
    struct Case
    {
        const char* name;
        std::function<void(D3DGAMMARAMP&)> change;
    };
    const Case cases[] = {
        {"identity", [](D3DGAMMARAMP&) {}},
        {"identity within rounding",
         [](D3DGAMMARAMP& r)
         {
             for (int i = 0; i < 256; ++i)
             {
                 // Level i is exactly i * 257 in 16 bits, as 255 * 257 = 65535. An error of 128
                 // either way still rounds to i, and the clamps keep both ends from wrapping
                 // around.
                 r.red[i] = uint16_t(std::max(i * 257 - 128, 0));
                 r.blue[i] = uint16_t(std::min(i * 257 + 128, 65535));
             }
         }},
        {"one green level up", [](D3DGAMMARAMP& r) { r.green[100] = uint16_t(101 * 257); }},
        {"one blue level just past rounding", [](D3DGAMMARAMP& r) { r.blue[7] = uint16_t(7 * 257 + 129); }},
        {"inverted red", [](D3DGAMMARAMP& r)
         {
             for (int i = 0; i < 256; ++i)
                 r.red[i] = uint16_t((255 - i) * 257);
         }},
        {"gamma 2", [](D3DGAMMARAMP& r)
         {
             for (int i = 0; i < 256; ++i)
                 r.red[i] = r.green[i] = r.blue[i] = uint16_t(std::sqrt(i / 255.0) * 65535.0);
         }},
        {"identity again", [](D3DGAMMARAMP&) {}},
    };
    // The pattern is written once and presented again for each case, so it must stay unchanged in
    // the back buffer. Ending on the identity shows that nothing of the earlier ramps lingers.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        D3DGAMMARAMP ramp;
        // Each case starts from the identity, so a change function sets only the entries it is
        // about.
        for (int i = 0; i < 256; ++i)
            ramp.red[i] = ramp.green[i] = ramp.blue[i] = uint16_t(i * 257);
        c.change(ramp);
        device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, ramp);
        SetWindowCapture(true);
        ASSERT_TRUE(rasterizer.Present());
        std::vector<uint32_t> window;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(GetCapturedWindow(window, width, height));
        SetWindowCapture(false);
        ASSERT_EQ(width, 256u);
        ASSERT_EQ(height, 2u);
        const uint16_t* channels[] = {ramp.red, ramp.green, ramp.blue};
        int wrong = 0;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                for (int channel = 0; channel < 3; ++channel)
                {
                    // Rounds the 16-bit entry to the nearest 8-bit level. Entry 7 * 257 + 129 =
                    // 1928 gives (1928 + 128) / 257 = 8, one more than the 7 that an offset of 128
                    // would give.
                    const uint32_t expected = (uint32_t(channels[channel][level(x, y, channel)]) + 128) / 257;
                    const uint32_t shown = window[y * 256 + x] >> (16 - 8 * channel) & 0xFF;
                    // The count goes up for every mismatch, but only the first five are printed,
                    // so a wholly wrong ramp doesn't flood the log.
                    if (shown != expected && wrong++ < 5)
                        ADD_FAILURE() << "at " << x << "," << y << " channel " << channel << ": " << shown
                                      << " instead of " << expected;
                }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
