/*
 * Checks how a Direct3D 9 device is chosen, created, reset and released, without needing a
 * graphics card. The first tests call free functions on plain values: mode search, error texts and
 * pixel formats. The others run on a fixture whose Config() scripts what the driver answers and
 * whose log records the calls made, so a test sets Config(), runs Init or Create, and then
 * compares the recorded text. Order matters: answers must be in place before the call that reads
 * them, and the log is cleared where start-up calls would spoil a count.
 */
#include "support/RecordingFixture.h"

#include "core/Box.h"
#include "core/Color.h"

using namespace platform;

namespace
{

// Builds a mode with defaults that suit most cases here: 60 Hz and a 32-bit format. A test that
// needs a 16-bit mode or a refresh-rate tie has to pass those arguments itself.
D3DDISPLAYMODE Mode(uint32_t w, uint32_t h, uint32_t refresh = 60, D3DFORMAT format = D3DFMT_X8R8G8B8)
{
    return D3DDISPLAYMODE{w, h, refresh, format};
}

// Waste is the number of pixels a mode has beyond the requested size, and the index of the mode
// with the least is returned. For 1024x768, mode 1280x800 wastes 256 * 800 + 32 * 1024 = 237568
// and 1280x1024 wastes 524288, so index 2 wins. A mode smaller than the request, such as 800x600,
// does not qualify. With equal waste a higher refresh rate takes over, and a full tie leaves the
// earlier index.
TEST(DisplayModes, FindDisplayModeChoosesTheLeastWaste)
{
    struct Case
    {
        const char* name;
        D3DDisplayModeList modes;
        uint32_t width, height;
        int32_t expected;
        uint32_t expectedWaste;
    };
    const Case cases[] = {
        {"exact match", {Mode(800, 600), Mode(1024, 768), Mode(1280, 1024)}, 1024, 768, 1, 0},
        {"smallest larger mode",
         {Mode(800, 600), Mode(1280, 1024), Mode(1280, 800)},
         1024,
         768,
         2,
         (1280 - 1024) * 800 + (800 - 768) * 1024},
        {"higher refresh wins a tie",
         {Mode(1024, 768, 60), Mode(1024, 768, 85), Mode(1024, 768, 75)},
         1024,
         768,
         1,
         0},
        {"first of equals stays", {Mode(1024, 768, 60), Mode(1024, 768, 60)}, 1024, 768, 0, 0},
        {"none large enough", {Mode(640, 480), Mode(800, 600)}, 1024, 768, -1, 0xFFFFFFFFu},
        {"empty list", {}, 640, 480, -1, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        // Starts at a value no case expects, so the two failing rows also prove that the output is
        // written: with index -1 the waste must come back as 0xFFFFFFFF, even for an empty list.
        uint32_t waste = 12345;
        EXPECT_EQ(FindDisplayMode(c.width, c.height, c.modes, waste), c.expected) << c.name;
        EXPECT_EQ(waste, c.expectedWaste) << c.name;
    }
}

TEST(DisplayModes, WasteIsUnsigned32Bit)
{
    // Large modes wrap around in 32 bits; the wrapped value decides, as it always has.
    D3DDisplayModeList modes{Mode(70000, 70000), Mode(1024, 768)};
    uint32_t waste = 0;
    EXPECT_EQ(FindDisplayMode(1024, 768, modes, waste), 1);
    EXPECT_EQ(waste, 0u);
    // The products are computed in uint32_t just as the function's result is. The true waste is
    // 70000 * 70000 - 640 * 480 = 4899692800, which exceeds 2^32 and wraps to 604725504. Widening
    // either side to 64 bits would break the comparison.
    uint32_t expected = (70000u - 640u) * 70000u + (70000u - 480u) * 640u;
    EXPECT_EQ(FindDisplayMode(640, 480, D3DDisplayModeList{Mode(70000, 70000)}, waste), 0);
    EXPECT_EQ(waste, expected);
}

// The texts are compared whole, including the trailing newline, since they end up in logs and
// message boxes. A code with no entry of its own, here 0x80001234, gets the generic text instead
// of a null pointer.
TEST(DisplayModes, ErrorTextsAndPixelFormatsAreTables)
{
    EXPECT_STREQ(GetD3DErrorText(D3D_OK), "No error occurred.\n");
    EXPECT_STREQ(
        GetD3DErrorText(D3DERR_DEVICELOST),
        "The device is lost and cannot be restored at the current time, so rendering is not possible.\n");
    EXPECT_STREQ(GetD3DErrorText(E_INVALIDARG),
                 "An invalid parameter was passed to the returning function\n");
    EXPECT_STREQ(
        GetD3DErrorText(D3DERR_INVALIDCALL),
        "The method call is invalid. For example, a method's parameter may have an invalid value.\n");
    EXPECT_STREQ(GetD3DErrorText(HRESULT(0x80001234u)), "Error Type Unknown - see d3d9 docs\n");

    struct Row
    {
        uint32_t format, bytes, a, r, g, b;
    };
    // Masks are positions inside one pixel, so X8R8G8B8 has an alpha mask of 0 although it takes 4
    // bytes. A8L8 repeats its single luminance mask 0xFF for red, green and blue. Formats without
    // separate channels give zero masks but may still report a size, as DXT3 and UYVY do, while
    // D24S8 reports 0 for everything.
    const Row rows[] = {
        {D3DFMT_A8R8G8B8, 4, 0xFF000000, 0xFF0000, 0xFF00, 0xFF},
        {D3DFMT_X8R8G8B8, 4, 0, 0xFF0000, 0xFF00, 0xFF},
        {D3DFMT_R5G6B5, 2, 0, 0xF800, 0x7E0, 0x1F},
        {D3DFMT_X1R5G5B5, 2, 0, 0x7C00, 0x3E0, 0x1F},
        {D3DFMT_A1R5G5B5, 2, 0x8000, 0x7C00, 0x3E0, 0x1F},
        {D3DFMT_A4R4G4B4, 2, 0xF000, 0xF00, 0xF0, 0xF},
        {D3DFMT_A8L8, 2, 0xFF00, 0xFF, 0xFF, 0xFF},
        {D3DFMT_DXT3, 1, 0, 0, 0, 0},
        {D3DFMT_UYVY, 2, 0, 0, 0, 0},
        {D3DFMT_D24S8, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows)
    {
        CPixelFormatDesc desc = DescribePixelFormat(row.format);
        EXPECT_EQ(desc.m_bytesPerPixel, row.bytes) << row.format;
        EXPECT_EQ(desc.m_alphaMask, row.a) << row.format;
        EXPECT_EQ(desc.m_redMask, row.r) << row.format;
        EXPECT_EQ(desc.m_greenMask, row.g) << row.format;
        EXPECT_EQ(desc.m_blueMask, row.b) << row.format;
    }
}

using D3DDeviceTest = RecordingTest;

TEST_F(D3DDeviceTest, EnumerationKeepsFormatOrderAndTheRenderTargetCheck)
{
    // The modes are listed in an order that differs from the expected results, so the test can
    // tell that the output is grouped by format preference and not by the adapter's own order.
    SetModes({Mode(640, 480, 60, D3DFMT_A1R5G5B5), Mode(800, 600, 60, D3DFMT_R5G6B5),
              Mode(1024, 768, 60, D3DFMT_A8R8G8B8), Mode(800, 600, 60, D3DFMT_X8R8G8B8),
              Mode(640, 480, 60, D3DFMT_X1R5G5B5)});
    D3DDisplayModeList modes;
    // A depth of 32 takes X8R8G8B8 before A8R8G8B8. The 16-bit request below gives R5G6B5,
    // X1R5G5B5, A1R5G5B5. The list is cleared between calls so that the sizes belong to one call
    // alone.
    EnumerateDisplayModes(0, 32, modes, false);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(modes[1].Format, D3DFMT_A8R8G8B8);
    modes.clear();
    EnumerateDisplayModes(0, 16, modes, false);
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0].Format, D3DFMT_R5G6B5);
    EXPECT_EQ(modes[1].Format, D3DFMT_X1R5G5B5);
    EXPECT_EQ(modes[2].Format, D3DFMT_A1R5G5B5);

    // With the last argument true, modes count only if the adapter can render to some texture
    // format. One supported format is enough, even the last one tried, and with none supported the
    // list stays empty although the same modes exist.
    Config().renderTargetTextureFormats = {D3DFMT_A4R4G4B4};
    modes.clear();
    EnumerateDisplayModes(0, 16, modes, true);
    EXPECT_EQ(modes.size(), 3u) << "A4R4G4B4 is the last format tried";
    Config().renderTargetTextureFormats = {};
    modes.clear();
    EnumerateDisplayModes(0, 16, modes, true);
    EXPECT_TRUE(modes.empty());
}

TEST_F(D3DDeviceTest, AdapterNames)
{
    Config().adapters[0].description = "Card One";
    EXPECT_EQ(GetAdapterCount(), 1u);
    EXPECT_EQ(GetAdapterName(0), "Card One");
    // With one adapter, index 1 is the first one out of range. It yields a fixed text and not an
    // empty name.
    EXPECT_EQ(GetAdapterName(1), "Bad Adapter Count");
}

// Covers the order of fallbacks in a full-screen Init that asks for 1024x768. With letterboxing a
// larger mode may hold the picture, so 1280x800 is picked and the display size stays 1024x768.
// Without it an exact mode is needed, first the requested size and then 800x600. If the requested
// colour depth has no modes, the other depth is tried and a line is logged.
TEST_F(D3DDeviceTest, InitChoosesTheModeOrFallsBack)
{
    struct Case
    {
        const char* name;
        std::vector<D3DDISPLAYMODE> modes;
        bool letterbox;
        int32_t bits;
        bool ok;
        bool letterboxed;
        // The mode size is what the device is created with; the display size is the picture inside
        // it. They differ in the letterboxed row. In rows that fail, the zeros are fillers,
        // because the loop moves on before comparing sizes.
        uint32_t modeW, modeH, displayW, displayH;
        const char* log;
        const char* message;
    };
    const Case cases[] = {
        {"letterboxed in 1280x800",
         {Mode(800, 600), Mode(1280, 800), Mode(1600, 1200)},
         true,
         32,
         true,
         true,
         1280,
         800,
         1024,
         768,
         nullptr,
         nullptr},
        {"no letterbox: 800x600",
         {Mode(800, 600), Mode(1280, 800)},
         false,
         32,
         true,
         false,
         800,
         600,
         800,
         600,
         nullptr,
         nullptr},
        {"no 32-bit modes: 16 bits",
         {Mode(1024, 768, 60, D3DFMT_R5G6B5)},
         true,
         32,
         true,
         false,
         1024,
         768,
         1024,
         768,
         "CD3DRasterizer: No display mode found for 32bpp - trying for 16bpp\n",
         nullptr},
        {"no 16-bit modes: 32 bits",
         {Mode(1024, 768)},
         true,
         16,
         true,
         false,
         1024,
         768,
         1024,
         768,
         "CD3DRasterizer: No display mode found for 16bpp - trying for 32bpp\n",
         nullptr},
        {"no modes at all",
         {},
         true,
         32,
         false,
         false,
         0,
         0,
         0,
         0,
         "Error in D3DRasterizer Init - no display modes available!\n",
         "Make sure that your graphics card supports hardware acceleration for DirectX9, and the graphics "
         "drivers are "
         "up to date!"},
        {"nothing exact without letterbox",
         {Mode(1280, 800), Mode(1600, 1200)},
         false,
         32,
         false,
         false,
         0,
         0,
         0,
         0,
         "Error in D3DRasterizer Init!\n",
         "Make sure that your graphics card supports at least an 800x600 mode, and the graphics drivers are "
         "up to "
         "date!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResetRecording();
        Config().adapters[0].description = "Card";
        SetModes(c.modes);
        test::LogCapture log;
        // Message boxes arrive on stderr as text in these tests. The capture has to be closed by
        // GetCapturedStderr in the same pass, so nothing between the two may leave the loop body
        // early.
        testing::internal::CaptureStderr();
        bool ok = false;
        uint32_t modeW = 0, modeH = 0, displayW = 0, displayH = 0;
        bool letterboxed = false;
        {
            // The rasterizer lives in its own block, so its destructor has run before the output
            // is read and before ReleaseDirect3D below. The values to compare are copied out first
            // for that reason.
            CD3DRasterizer rasterizer;
            ok = rasterizer.Init(nullptr, Video(true, 1024, 768, c.bits), false, c.letterbox);
            letterboxed = rasterizer.IsLetterboxed();
            modeW = rasterizer.GetModeWidth();
            modeH = rasterizer.GetModeHeight();
            displayW = rasterizer.GetDisplayWidth();
            displayH = rasterizer.GetDisplayHeight();
            EXPECT_FALSE(rasterizer.IsWindowed() && ok);
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok);
        if (c.log)
        {
            EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        }
        if (c.message)
        {
            EXPECT_NE(
                err.find(std::string("MessageBox: Error Initializing Graphics for 'Card': ") + c.message),
                std::string::npos)
                << err;
        }
        if (!c.ok)
        {
            // Both kinds of failure are found while choosing a mode, so no device may have been
            // requested by then.
            EXPECT_FALSE(Logged("CreateDevice"));
            continue;
        }
        EXPECT_EQ(letterboxed, c.letterboxed);
        EXPECT_EQ(modeW, c.modeW);
        EXPECT_EQ(modeH, c.modeH);
        EXPECT_EQ(displayW, c.displayW);
        EXPECT_EQ(displayH, c.displayH);
        char size[32];
        // The device must be created at the size of the mode, not of the picture: the letterboxed
        // row expects size=1280x800 for a 1024x768 request.
        std::snprintf(size, sizeof(size), "size=%ux%u", c.modeW, c.modeH);
        EXPECT_NE(Last("CreateDevice").find(size), std::string::npos) << Last("CreateDevice");
        ReleaseDirect3D();
    }
}

TEST_F(D3DDeviceTest, AdapterIndexEqualToTheCountUsesAdapterZero)
{
    CVideoSettings video = Video(true, 1024, 768);
    // Adapter numbers start at 0, so 1 is one past the end when there is a single adapter. Init is
    // expected to carry on with adapter 0 and still succeed.
    video.m_adapter = 1;
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, video, false, true));
    EXPECT_NE(Last("CreateDevice").find("adapter=0"), std::string::npos);
}

// The probing order depends on the display format, not on the order in which the driver lists its
// depth formats. A 32-bit display tries D32, D24X8, then D24S8. A 16-bit display starts with D16
// and goes on to the 32-bit formats if that is refused. The supported lists are therefore written
// in a misleading order.
TEST_F(D3DDeviceTest, DepthFormatFollowsTheDisplayDepth)
{
    struct Case
    {
        const char* name;
        D3DFORMAT display;
        std::vector<D3DFORMAT> supported;
        int depth; // format code, or 0 for none
    };
    const Case cases[] = {
        {"16-bit display tries D16 first", D3DFMT_R5G6B5, {D3DFMT_D32, D3DFMT_D16}, D3DFMT_D16},
        {"32-bit display tries D32 first", D3DFMT_X8R8G8B8, {D3DFMT_D16, D3DFMT_D32}, D3DFMT_D32},
        {"then D24X8 before D24S8", D3DFMT_X8R8G8B8, {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16}, D3DFMT_D24X8},
        {"16-bit falls to the 32-bit list", D3DFMT_R5G6B5, {D3DFMT_D24S8}, D3DFMT_D24S8},
        {"nothing", D3DFMT_X8R8G8B8, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResetRecording();
        SetModes({Mode(1024, 768, 60, c.display)});
        Config().depthFormats = c.supported;
        CD3DDevice device;
        std::string error;
        bool ok = device.Create(nullptr, true, Mode(1024, 768, 60, c.display), 0, D3DDEVTYPE_HAL, error);
        EXPECT_EQ(ok, c.depth != 0);
        if (c.depth)
        {
            // The trailing space ends the number, so that a longer code beginning with the same
            // digits cannot match. The other searches for recorded fields use the same trick.
            EXPECT_NE(Last("CreateDevice").find("depth=" + std::to_string(c.depth) + " "), std::string::npos)
                << Last("CreateDevice");
        }
        else
        {
            EXPECT_EQ(error, "No Hardware Z-buffer Support!");
        }
        device.Release(true);
    }
}

// Creates the same device object under different capabilities and compares the recorded
// parameters. There is no Release between the calls, so Create has to cope with an object that
// already holds a device.
TEST_F(D3DDeviceTest, CapsChooseBackBuffersAndVertexProcessing)
{
    CD3DDevice device;
    std::string error;
    ASSERT_TRUE(device.Create(nullptr, true, Mode(1024, 768), 0, D3DDEVTYPE_HAL, error));
    EXPECT_TRUE(device.IsMixedVertexProcessing());
    // Mixed (0x80), multithreaded (0x4), FPU preserve (0x2); two back buffers, default interval.
    EXPECT_NE(Last("CreateDevice").find("behavior=86 "), std::string::npos) << Last("CreateDevice");
    EXPECT_NE(Last("CreateDevice").find("count=2 "), std::string::npos);
    EXPECT_NE(Last("CreateDevice").find("interval=0 "), std::string::npos);
    EXPECT_NE(Last("CreateDevice").find("flags=1 "), std::string::npos) << "lockable back buffer";

    // Without hardware vertex processing the behavior flags become 0x20 (software) + 0x4 + 0x2 =
    // 0x26. The same change leaves one back buffer and switches the interval to 0x80000000, which
    // is immediate presentation.
    Config().caps.DevCaps = 0;
    ASSERT_TRUE(device.Create(nullptr, true, Mode(1024, 768), 0, D3DDEVTYPE_HAL, error));
    EXPECT_FALSE(device.IsMixedVertexProcessing());
    EXPECT_NE(Last("CreateDevice").find("behavior=26 "), std::string::npos) << Last("CreateDevice");
    EXPECT_NE(Last("CreateDevice").find("count=1 "), std::string::npos);
    EXPECT_NE(Last("CreateDevice").find("interval=80000000 "), std::string::npos);

    // The driver's result code is turned into readable text through the error parameter, newline
    // included. This differs from the depth buffer failure, which has a message of its own.
    Config().createDeviceResult = D3DERR_NOTAVAILABLE;
    EXPECT_FALSE(device.Create(nullptr, true, Mode(1024, 768), 0, D3DDEVTYPE_HAL, error));
    EXPECT_EQ(error, "This device does not support the queried technique.\n");
    device.Release(true);
}

// A windowed device cannot choose its own colour format here, so it takes the desktop's. With
// R5G6B5 the depth search starts with D16, which is code 80 in the log. Display modes have no say
// in a window, hence the check that they are not enumerated.
TEST_F(D3DDeviceTest, WindowedDeviceTakesTheDesktopFormatAndWindowSize)
{
    Config().adapters[0].desktop = Mode(1600, 1200, 60, D3DFMT_R5G6B5);
    Config().windowWidth = 320;
    Config().windowHeight = 200;
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(false, 320, 200), false, true));
    EXPECT_TRUE(rasterizer.IsWindowed());
    EXPECT_FALSE(rasterizer.IsLetterboxed());
    EXPECT_EQ(rasterizer.GetBackBufferInfo().m_width, 320u);
    EXPECT_EQ(rasterizer.GetBackBufferInfo().m_height, 200u);
    EXPECT_EQ(rasterizer.GetBackBufferInfo().m_format, uint32_t(D3DFMT_R5G6B5));
    EXPECT_EQ(rasterizer.GetModeWidth(), 320u);
    EXPECT_EQ(rasterizer.GetDisplayHeight(), 200u);
    EXPECT_NE(Last("CreateDevice").find("windowed=1 depth=80 "), std::string::npos) << Last("CreateDevice");
    EXPECT_FALSE(Logged("EnumAdapterModes"));
}

TEST_F(D3DDeviceTest, StartUpClearsThreeFramesBlackThenTheGammaRamp)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 1024, 768), false, true));
    auto clears = platform::GetRecordedCalls("Clear");
    ASSERT_GE(clears.size(), 3u);
    // Flags 3 is target (1) plus depth (2), so colour and depth are cleared together. The three
    // clears must be the first ones in the log, whatever clears follow them.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(clears[i].find("flags=3 color=ff000000 z=1"), std::string::npos) << clears[i];
    EXPECT_GE(Count("Present"), 4u);
    EXPECT_EQ(Last("SetGammaRamp"), "SetGammaRamp flags=1 first=0 last=65535");
    EXPECT_FALSE(Logged("CreateRenderTarget")) << "start-up asks for no offscreen targets";
}

TEST_F(D3DDeviceTest, OffscreenTargetsFollowTheBackBuffer)
{
    // The third argument of Init asks for the offscreen targets. They take the size and formats of
    // the back buffer: 22 is X8R8G8B8 and 71 is D32.
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), true, true));
    EXPECT_EQ(Last("CreateRenderTarget"), "CreateRenderTarget 800x600 format=22");
    EXPECT_EQ(Last("CreateDepthStencilSurface"), "CreateDepthStencilSurface 800x600 format=71");
}

TEST_F(D3DDeviceTest, GammaRampEntries)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    // Start-up already set a ramp, so its entry has to go before checking that gamma values of
    // zero or below are ignored.
    GetRecordingLog().clear();
    rasterizer.SetGamma(0.0f);
    rasterizer.SetGamma(-1.0f);
    EXPECT_FALSE(Logged("SetGammaRamp"));
    // Entry i of the ramp is (i / 255) raised to 1 / gamma, times 65535. The ends stay 0 and 65535
    // for any positive gamma, so the logged line looks the same as at start-up. Entry 128 shows
    // the difference: a gamma of 1 would give 32896, a gamma of 2 gives 46431.
    rasterizer.SetGamma(2.0f);
    // sqrt(128/255) x 65535 = 46431.3
    EXPECT_EQ(Last("SetGammaRamp"), "SetGammaRamp flags=1 first=0 last=65535");
    D3DGAMMARAMP ramp;
    rasterizer.GetDevice().GetDevice()->GetGammaRamp(0, ramp);
    EXPECT_EQ(ramp.green[128], 46431);
    EXPECT_EQ(ramp.blue[255], 65535);
}

// A count of 256 vertex shader constants is distrusted when the pixel shader version is too low to
// go with it. The reported vertex shader version is then set to 0 in the stored caps, and so
// HasVertexShaders answers false. With pixel shaders 1.1 the same count is accepted without a
// warning.
TEST_F(D3DDeviceTest, SuspiciousConstantCountDisablesVertexShaders)
{
    Config().caps.MaxVertexShaderConst = 256;
    test::LogCapture log;
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    EXPECT_TRUE(log.Contains("D3D9Caps Suspicious Contant Value! Disabling Vertex Shaders!\n"));
    EXPECT_FALSE(rasterizer.HasVertexShaders());
    EXPECT_EQ(rasterizer.GetDevice().GetCaps().VertexShaderVersion, 0u);

    ResetRecording();
    Config().caps.MaxVertexShaderConst = 256;
    Config().caps.PixelShaderVersion = D3DPS_VERSION(1, 1);
    // The capture still holds the first warning, which would make the later search for
    // "Suspicious" succeed.
    log.Clear();
    CD3DRasterizer withPixelShaders;
    ASSERT_TRUE(withPixelShaders.Init(nullptr, Video(true, 800, 600), false, true));
    EXPECT_FALSE(log.Contains("Suspicious"));
}

// Overbright mode 2 cannot stay when the card lacks the 4x modulate operation, so Init sets it
// back to 0. The mode is global state: it is read after the rasterizer is gone, and it must be set
// again before the second half, where mode 1 survives.
TEST_F(D3DDeviceTest, MissingModulate4xResetsTheOverbrightMode)
{
    SetOverbrightMode(2);
    Config().caps.TextureOpCaps = D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X;
    test::LogCapture log;
    {
        CD3DRasterizer rasterizer;
        ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    }
    EXPECT_TRUE(log.Contains("CD3DRasterizer: Voodoo Light Modulate Hack Detected!\n"));
    EXPECT_EQ(GetOverbrightModeIndex(), 0);

    SetOverbrightMode(1);
    ResetRecording();
    log.Clear();
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    EXPECT_FALSE(log.Contains("Voodoo"));
    EXPECT_EQ(GetOverbrightModeIndex(), 1);
}

TEST_F(D3DDeviceTest, CapabilityKinds)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    // This is a reference to the caps the rasterizer consults, so edits made after Init change its
    // next answers. The capability queries must therefore read the caps at the time of the call
    // and not keep results from start-up.
    D3DCAPS9& caps = rasterizer.GetDevice().GetCaps();
    caps.TextureCaps = D3DPTEXTURECAPS_CUBEMAP;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_COLORWRITEENABLE;
    caps.MaxUserClipPlanes = 1;
    caps.PixelShaderVersion = D3DPS_VERSION(1, 1);
    caps.MaxSimultaneousTextures = 4;
    // The index is the capability kind. The checks below show what some of them depend on: 1 on
    // cube maps, 2 on volume maps, 4 on a pixel shader version above 1.0, and 6 on having at least
    // one user clip plane.
    const bool expected[] = {true, true, false, true, true, true, true, false, true, false};
    for (int kind = 0; kind < 10; ++kind)
        EXPECT_EQ(rasterizer.HasCapability(kind), expected[kind]) << kind;
    EXPECT_EQ(rasterizer.GetMaxTextureStages(), 4);

    caps.PixelShaderVersion = D3DPS_VERSION(1, 0);
    caps.TextureCaps = D3DPTEXTURECAPS_VOLUMEMAP;
    caps.MaxUserClipPlanes = 0;
    EXPECT_FALSE(rasterizer.HasCapability(4)) << "version 1.0 is not above 1.0";
    EXPECT_FALSE(rasterizer.HasCapability(1));
    EXPECT_TRUE(rasterizer.HasCapability(2));
    EXPECT_FALSE(rasterizer.HasCapability(6));

    // The switch overrides the caps and turns off hardware transform, vertex shaders and kind 0
    // together. Once it is back off, clearing DevCaps takes away hardware transform alone.
    rasterizer.DisableHardwareTransform(true);
    EXPECT_FALSE(rasterizer.HasHardwareTransform());
    EXPECT_FALSE(rasterizer.HasVertexShaders());
    EXPECT_FALSE(rasterizer.HasCapability(0));
    rasterizer.DisableHardwareTransform(false);
    caps.DevCaps = 0;
    EXPECT_FALSE(rasterizer.HasHardwareTransform());
    EXPECT_TRUE(rasterizer.HasVertexShaders()) << "vertex shaders ask only the version and the switch";
}

TEST_F(D3DDeviceTest, ReleaseLogsALeakedSurfaceReference)
{
    test::LogCapture log;
    IDirect3DSurface9* leaked = nullptr;
    {
        CD3DRasterizer rasterizer;
        ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
        // GetBackBuffer adds a reference for its caller. Holding on to it makes Release(false)
        // return false and log the count, while the depth buffer and the device are let go without
        // complaint.
        ASSERT_EQ(rasterizer.GetDevice().GetDevice()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &leaked),
                  D3D_OK);
        EXPECT_TRUE(rasterizer.GetDevice().Release(false) == false);
    }
    EXPECT_TRUE(log.Contains("Release Error: Render Target Still Referenced! Count = 2\n")) << log.Text();
    EXPECT_FALSE(log.Contains("Z Buffer Still Referenced"));
    EXPECT_FALSE(log.Contains("D3DDevice Still Referenced"));
    // By now the rasterizer is destroyed, so this is the last reference and its count must drop to
    // 0.
    EXPECT_EQ(leaked->Release(), 0u);
}

TEST_F(D3DDeviceTest, ReleaseOfACleanDeviceReportsNothing)
{
    test::LogCapture log;
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    EXPECT_TRUE(rasterizer.GetDevice().Release(true));
    EXPECT_FALSE(log.Contains("Release Error"));
}

// One scripted cooperative level is used up by each check. A lost device gives up the frame
// without a reset; one that reports it can be reset gets a Reset, which fails the first time and
// works at the next frame. The fourth answer, E_FAIL, is refused without counting as lost, and
// once the list is empty the device reports that it is fine.
TEST_F(D3DDeviceTest, LostDeviceIsResetWhenItCanBe)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    Config().cooperativeLevels = {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET, D3DERR_DEVICENOTRESET, E_FAIL};
    Config().resetResults = {D3DERR_INVALIDCALL};
    GetRecordingLog().clear();

    EXPECT_FALSE(rasterizer.BeginScene()) << "lost";
    EXPECT_FALSE(rasterizer.BeginScene()) << "reset fails: still nothing to draw";
    EXPECT_EQ(Count("Reset"), 1u);
    EXPECT_TRUE(rasterizer.BeginScene()) << "retried at the next frame";
    EXPECT_EQ(Count("Reset"), 2u);
    // Of three attempts one reached the device, so a refused frame must not open a scene there.
    EXPECT_EQ(Count("BeginScene"), 1u);
    rasterizer.EndScene();
    EXPECT_FALSE(rasterizer.HandleDeviceLost()) << "any other answer";
    EXPECT_TRUE(rasterizer.HandleDeviceLost());
    // After the reset the back buffer is the device's new one and still described.
    EXPECT_EQ(rasterizer.GetBackBufferInfo().m_width, 800u);
    EXPECT_NE(rasterizer.GetDevice().GetCurrentTarget().m_color, nullptr);
}

// Render targets live in the default pool, and Direct3D 9 refuses a Reset while such resources
// exist. After the failure the same device must still be resettable once the target is released.
TEST_F(D3DDeviceTest, ResetFailsWhileDefaultPoolResourcesLive)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(
        rasterizer.GetDevice().GetDevice()->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, 0, 0, false, &target),
        D3D_OK);
    EXPECT_FALSE(rasterizer.GetDevice().Reset());
    target->Release();
    EXPECT_TRUE(rasterizer.GetDevice().Reset());
}

TEST_F(D3DDeviceTest, NoDirect3DShowsItsMessageAndFailsStartUp)
{
    Config().failDirect3D = true;
    testing::internal::CaptureStderr();
    CD3DRasterizer rasterizer;
    EXPECT_FALSE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("MessageBox: Could not create D3D: Could not create D3D, probably because DirectX runtimes "
                 "need to be updated from "),
        std::string::npos)
        << err;
    // Without Direct3D the adapter count is 0, so even index 0 is out of range and gets the
    // substitute name.
    EXPECT_EQ(GetAdapterCount(), 0u);
    EXPECT_EQ(GetAdapterName(0), "Bad Adapter Count");
}

TEST_F(D3DDeviceTest, DeviceCreationFailureShowsTheErrorText)
{
    Config().createDeviceResult = E_OUTOFMEMORY;
    test::LogCapture log;
    testing::internal::CaptureStderr();
    CD3DRasterizer rasterizer;
    EXPECT_FALSE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.Contains("Error in D3DRasterizer Init!\n"));
    // The message is the error text, which ends in its own newline, followed by a blank line and
    // the hint. That is where the sequence \n\r\n comes from.
    EXPECT_NE(
        err.find("Error: Direct3D could not allocate sufficient memory to complete the call.\n\r\nMake sure "
                 "Direct3D Hardware Acceleration is enabled!"),
        std::string::npos)
        << err;
}

// Setting a target takes three device calls, and a failure in one of them must undo what the
// others did. Each pass scripts one failure, then asks both the wrapper and the device itself
// which surface is current, because the two must agree. After the loop the same record is
// accepted, as the scripted failures are used up.
TEST_F(D3DDeviceTest, SetRenderTargetChangesNothingWhenTheDeviceRefuses)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    CD3DDevice& device = rasterizer.GetDevice();
    IDirect3DDevice9* d3d = device.GetDevice();
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(d3d->CreateRenderTarget(64, 32, D3DFMT_A8R8G8B8, 0, 0, false, &target), D3D_OK);
    CRenderTargetRecord record{target, nullptr, D3DVIEWPORT9{0, 0, 64, 32, 0.0f, 1.0f}};

    const char* failing[] = {"SetRenderTarget", "SetDepthStencilSurface", "SetViewport"};
    for (const char* call : failing)
    {
        SCOPED_TRACE(call);
        Config().answers[call] = {D3DERR_INVALIDCALL};
        EXPECT_FALSE(device.SetRenderTarget(record));
        EXPECT_TRUE(device.IsBackBufferCurrent());
        IDirect3DSurface9* current = nullptr;
        ASSERT_EQ(d3d->GetRenderTarget(0, &current), D3D_OK);
        EXPECT_EQ(current, device.GetBackBufferTarget().m_color) << "the device renders where it did before";
        // GetRenderTarget adds a reference, which must be given back or the back buffer would look
        // leaked at release.
        current->Release();
    }
    EXPECT_TRUE(device.SetRenderTarget(record));
    EXPECT_EQ(device.GetCurrentTarget().m_color, target);
    EXPECT_FALSE(device.IsBackBufferCurrent());
    EXPECT_TRUE(device.RestoreBackBufferTarget());
    EXPECT_TRUE(device.IsBackBufferCurrent());
    target->Release();
}

TEST_F(D3DDeviceTest, ViewportRectanglesConvertBothWays)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    CD3DDevice& device = rasterizer.GetDevice();
    // Device viewports hold whole pixels, so the fractions are dropped: left 10.7 becomes 10, top
    // 20.2 becomes 20, and the size is 100x50. Reading it back gives 10 + 100 = 110 and 20 + 50 =
    // 70 for the far corner. The depth range keeps its fractions. A null rectangle means the whole
    // 800x600 target.
    CBox rect(C3DVector(10.7f, 20.2f, 0.25f), C3DVector(110.9f, 70.5f, 0.75f));
    ASSERT_TRUE(device.SetViewport(&rect));
    EXPECT_EQ(Last("SetViewport"), "SetViewport 10 20 100 50");
    CBox back;
    device.GetViewport(back);
    EXPECT_FLOAT_EQ(back.m_min.x, 10.0f);
    EXPECT_FLOAT_EQ(back.m_max.y, 70.0f);
    EXPECT_FLOAT_EQ(back.m_min.z, 0.25f);
    EXPECT_FLOAT_EQ(back.m_max.z, 0.75f);
    ASSERT_TRUE(device.SetViewport(nullptr));
    EXPECT_EQ(Last("SetViewport"), "SetViewport 0 0 800 600");
}

TEST_F(D3DDeviceTest, ProbeDeviceIsASmallReferenceDevice)
{
    Config().textureMemory = 300u << 20;
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.CreateOfflineDevice(nullptr));
    // Type 2 is the reference device, 0x26 selects software vertex processing, and depth=0 means
    // no depth buffer is requested. No Init is needed first.
    EXPECT_NE(
        Last("CreateDevice").find("type=2 behavior=26 size=640x480 format=22 count=1 windowed=1 depth=0 "),
        std::string::npos)
        << Last("CreateDevice");
    EXPECT_EQ(rasterizer.GetAvailableTextureMemory(), 300u << 20);
    Config().createDeviceResult = E_FAIL;
    CD3DRasterizer failing;
    EXPECT_FALSE(failing.CreateOfflineDevice(nullptr));
}

} // namespace

namespace
{

using D3DRasterizerStateTest = RecordingTest;

TEST_F(D3DRasterizerStateTest, SwitchingTheDepthTestOffWarnsEveryTime)
{
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 800, 600), false, true));
    test::LogCapture log;
    const std::string warning = "CD3DRasterizer: warning set EnableZBuffer to false -- use "
                                "SetZCompareFunction() and EnableBufferWrites() "
                                "instead!\n";
    // The log is compared as a whole, so it must hold the warning twice and nothing for the call
    // that switches the test on. State 7 is the depth test switch.
    rasterizer.EnableZBuffer(false, 0);
    rasterizer.EnableZBuffer(false, 0);
    rasterizer.EnableZBuffer(true, 0);
    EXPECT_EQ(log.Text(), warning + warning);
    EXPECT_EQ(Last("SetRenderState 7"), "SetRenderState 7 1");
}

TEST_F(D3DRasterizerStateTest, TheLastConstructedIsTheGlobalDirect3DRasterizer)
{
    EXPECT_EQ(GetD3DRasterizer(), nullptr);
    {
        // Registration happens in the constructor, before Init, and the destructor clears both
        // global pointers so that neither is left dangling.
        CD3DRasterizer first;
        EXPECT_EQ(GetD3DRasterizer(), &first);
        EXPECT_EQ(GetRasterizerInterface(), &first);
    }
    EXPECT_EQ(GetD3DRasterizer(), nullptr);
    EXPECT_EQ(GetRasterizerInterface(), nullptr);
}

} // namespace
