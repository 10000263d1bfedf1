// The OpenGL back end under SDL's offscreen driver (Mesa llvmpipe): every case of a kind runs in
// one test, since a context costs over a second under the sanitizers.
#include "support/GLFixture.h"

#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Box.h"
#include "render/RenderSeams.h"

using namespace platform;

namespace
{

TEST_F(GLTest, WindowedDeviceClearsPresentsAndReadsBack)
{
    ASSERT_TRUE(MakeWindow(320, 240));
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(Window(), Video(false, 320, 240), false, true));
    const CLockedSurfaceInfo info = rasterizer.GetBackBufferInfo();
    EXPECT_EQ(info.m_width, 320u);
    EXPECT_EQ(info.m_height, 240u);
    EXPECT_EQ(info.m_bytesPerPixel, 4u);
    EXPECT_EQ(info.m_format, uint32_t(D3DFMT_X8R8G8B8));
    EXPECT_TRUE(rasterizer.IsWindowed());
    EXPECT_EQ(rasterizer.GetModeWidth(), 320u);
    EXPECT_NE(rasterizer.GetDevice().GetPresentParameters().AutoDepthStencilFormat, D3DFMT_UNKNOWN);

    // Start-up left the back buffer opaque black.
    EXPECT_EQ(ReadBackBuffer(rasterizer, 5, 5), 0xFF000000u);

    // Pure red, green and blue expose swapped channels, 0x7F8081 exposes rounding around the
    // middle, and 0x80FFFFFF has an alpha that must not affect the colour.
    const uint32_t colors[] = {0xFF102030, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF, 0xFF7F8081};
    for (uint32_t color : colors)
    {
        rasterizer.Clear(true, true, color);
        // The four corners and the centre. The top byte is masked off because an X8R8G8B8 buffer
        // carries no meaningful alpha.
        for (auto [x, y] : {std::pair{0u, 0u}, {319u, 0u}, {0u, 239u}, {319u, 239u}, {160u, 120u}})
            EXPECT_EQ(ReadBackBuffer(rasterizer, x, y) & 0x00FFFFFF, color & 0x00FFFFFF)
                << std::hex << color << " at " << std::dec << x << "," << y;
    }

    // A clear is limited to the viewport, counted from the top-left corner.
    rasterizer.Clear(true, true, 0xFF000000);
    // The far corner is exclusive: the box covers x 10 to 49 and y 20 to 29.
    CBox viewport(C3DVector(10, 20, 0), C3DVector(50, 30, 1));
    rasterizer.SetViewport(viewport);
    rasterizer.Clear(false, true, 0xFFFF8000);
    struct Probe
    {
        uint32_t x, y, color;
    };
    // The first and last pixels inside the box, then the neighbours just past its left, right, top
    // and bottom edges, then two far corners. The same table checks the window later.
    const Probe probes[] = {{10, 20, 0xFF8000}, {49, 29, 0xFF8000}, {9, 20, 0}, {50, 20, 0},
                            {10, 19, 0},        {10, 30, 0},        {0, 0, 0},  {319, 239, 0}};
    for (const Probe& p : probes)
        EXPECT_EQ(ReadBackBuffer(rasterizer, p.x, p.y) & 0xFFFFFF, p.color) << p.x << "," << p.y;

    // The window shows the back buffer after Present, top row at the top.
    SetWindowCapture(true);
    // Capture has to be on before this call, as the picture is taken from what is presented.
    ASSERT_TRUE(rasterizer.Present());
    std::vector<uint32_t> window;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(GetCapturedWindow(window, width, height));
    SetWindowCapture(false);
    ASSERT_EQ(width, 320u);
    ASSERT_EQ(height, 240u);
    // Rows run from the top, so (49, 29) is entry 29 * 320 + 49 = 9329. An upside-down picture
    // would put the orange box near the bottom and fail.
    for (const Probe& p : probes)
        EXPECT_EQ(window[size_t(p.y) * width + p.x] & 0xFFFFFF, p.color) << "window " << p.x << "," << p.y;

    // Depth clears reach the depth surface: D24 with depth in the high 24 bits.
    rasterizer.SetViewport(CBox(C3DVector(0, 0, 0), C3DVector(320, 240, 1)));
    // The viewport was widened first because clears are limited to it, and the pixel read below,
    // (0, 0), lies outside the earlier box.
    rasterizer.GetDevice().GetDevice()->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
    CLockedSurfaceInfo* depth = rasterizer.LockDepthBuffer();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->m_bytesPerPixel, 0u) << "depth formats have no colour description";
    uint32_t value = *static_cast<uint32_t*>(depth->m_bits);
    // The shift drops the low 8 bits, which are not depth. Half of 0xFFFFFF is 8388607.5, hence
    // the tolerance for rounding.
    EXPECT_NEAR(double(value >> 8), 0.5 * 0xFFFFFF, 2.0);
    rasterizer.UnlockDepthBuffer();
}

TEST_F(GLTest, CapsModesAndTheMachineProbe)
{
    IDirect3D9* d3d = GetDirect3D();
    ASSERT_NE(d3d, nullptr);
    ASSERT_GE(d3d->GetAdapterCount(), 1u);
    // The offscreen driver lists no modes: its desktop is offered.
    D3DDisplayModeList modes;
    EnumerateDisplayModes(0, 32, modes, true);
    ASSERT_FALSE(modes.empty());
    D3DDISPLAYMODE desktop;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, desktop), D3D_OK);
    EXPECT_EQ(modes[0].Width, desktop.Width);
    EXPECT_EQ(modes[0].Format, D3DFMT_X8R8G8B8);
    // Emptied so that modes[0] can only come from the 16-bit query.
    modes.clear();
    EnumerateDisplayModes(0, 16, modes, false);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes[0].Format, D3DFMT_R5G6B5);
    for (D3DFORMAT depth : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16})
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                         D3DRTYPE_SURFACE, depth),
                  D3D_OK);
    // D32 has to be turned down, so a caller trying formats in turn moves on to one of the three
    // above.
    EXPECT_NE(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                     D3DRTYPE_SURFACE, D3DFMT_D32),
              D3D_OK);

    // RegisterRenderer and the lambda below change process-wide state, so copies are kept and put
    // back for the tests that follow.
    CWorldSeams savedSeams = GetWorldSeams();
    CMachineProbe savedProbe = GetMachineProbe();
    RegisterRenderer();
    uint32_t bytes = 0;
    ASSERT_TRUE(GetMachineProbe().GetAvailableTextureMemory(bytes));
    EXPECT_EQ(bytes, GL_DEVICE_TEXTURE_MEMORY);
    // A fixed 4 GiB keeps the chosen defaults independent of the machine running the test. The
    // cast comes before the shift because the result does not fit in 32 bits.
    GetMachineProbe().GetTotalPhysicalMemory = [] { return uint64_t(4) << 30; };
    {
        // The block ends the log capture and the settings object before the seams are restored.
        test::LogCapture log;
        CSettings settings;
        settings.SetVideoDefaults();
        EXPECT_TRUE(log.Contains("Default Settings Set To High!\n")) << log.Text();
        EXPECT_FLOAT_EQ(settings.m_video.m_textureQuality, 1.0f);
    }
    GetMachineProbe() = savedProbe;
    GetWorldSeams() = savedSeams;

    // A device reports the caps of a plausible card and its texture memory.
    ASSERT_TRUE(MakeWindow(64, 64));
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(Window(), Video(false, 64, 64), false, true));
    const D3DCAPS9& caps = rasterizer.GetDevice().GetCaps();
    EXPECT_TRUE(rasterizer.HasHardwareTransform());
    EXPECT_TRUE(rasterizer.HasCapability(1));
    EXPECT_FALSE(rasterizer.HasCapability(4));
    EXPECT_EQ(rasterizer.GetMaxTextureStages(), 4);
    EXPECT_EQ(caps.MaxActiveLights, 8u);
    EXPECT_EQ(caps.MaxTextureWidth, 2048u);
    EXPECT_EQ(caps.MaxVertexShaderConst, 96u);
    EXPECT_TRUE(caps.TextureOpCaps & D3DTEXOPCAPS_MODULATE4X);
    // Baseline for the accounting: a 256 by 256 target at 4 bytes a pixel must take 262144 bytes
    // off, and its release must give them back.
    uint32_t before = rasterizer.GetAvailableTextureMemory();
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(rasterizer.GetDevice().GetDevice()->CreateRenderTarget(256, 256, D3DFMT_A8R8G8B8, 0, 0, false,
                                                                     &target),
              D3D_OK);
    EXPECT_EQ(rasterizer.GetAvailableTextureMemory(), before - 256 * 256 * 4);
    // Direct3D 9 refuses a reset while default-pool resources exist, and a render target is one.
    // Once it is released the same call has to succeed.
    EXPECT_FALSE(rasterizer.GetDevice().Reset()) << "no reset while a default-pool target lives";
    target->Release();
    EXPECT_TRUE(rasterizer.GetDevice().Reset());
    EXPECT_EQ(rasterizer.GetAvailableTextureMemory(), before);
}

} // namespace

namespace
{

TEST_F(GLTest, RenderTargetsDepthSurfacesAndTheCursor)
{
    ASSERT_TRUE(MakeWindow(64, 48));
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(Window(), Video(false, 64, 48), false, true));
    IDirect3DDevice9* device = rasterizer.GetDevice().GetDevice();

    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(32, 16, D3DFMT_A8R8G8B8, 0, 0, false, &target), D3D_OK);
    ASSERT_EQ(device->CreateDepthStencilSurface(32, 16, D3DFMT_D24S8, 0, 0, false, &depth), D3D_OK);
    // The back buffer is made blue before the switch and the target green after it, so a clear
    // that reached the wrong surface shows up in either.
    rasterizer.Clear(true, true, 0xFF0000FF);
    // The viewport in the record matches the 32 by 16 target, not the 64 by 48 window, so the next
    // clear covers the target exactly.
    ASSERT_TRUE(rasterizer.GetDevice().SetRenderTarget(
        CRenderTargetRecord{target, depth, D3DVIEWPORT9{0, 0, 32, 16}}));
    rasterizer.Clear(true, true, 0xFF00FF00);

    D3DLOCKED_RECT locked;
    ASSERT_EQ(target->LockRect(locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<uint32_t*>(locked.pBits), 0xFF00FF00u);
    // The last pixel, column 31 of row 15. Rows are stepped by Pitch because it may be larger than
    // 32 * 4.
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + 15 * size_t(locked.Pitch) +
                                           31 * 4),
              0xFF00FF00u);
    target->UnlockRect();
    EXPECT_EQ(ReadBackBuffer(rasterizer, 0, 0), 0xFF0000FFu) << "the back buffer kept its colour";
    ASSERT_EQ(depth->LockRect(locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The clear also set depth to the far value, 1.0, which is all 24 bits set. The shift removes
    // the stencil byte.
    EXPECT_EQ(*static_cast<uint32_t*>(locked.pBits) >> 8, 0xFFFFFFu);
    depth->UnlockRect();

    // A null target with index -1 goes back to the window's back buffer.
    EXPECT_TRUE(rasterizer.SwitchRenderTarget(nullptr, -1, 0, true));
    EXPECT_TRUE(rasterizer.GetDevice().IsBackBufferCurrent());
    rasterizer.Clear(false, true, 0xFFFF0000);
    // Pixel (63, 47) lies beyond 32 by 16, so this also shows that the viewport grew back to the
    // full window.
    EXPECT_EQ(ReadBackBuffer(rasterizer, 63, 47), 0xFFFF0000u);
    ASSERT_EQ(target->LockRect(locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Still green: the red clear did not reach the target that was just unbound.
    EXPECT_EQ(*static_cast<uint32_t*>(locked.pBits), 0xFF00FF00u);
    target->UnlockRect();
    target->Release();
    depth->Release();

    // Bytes written into a 16-bit target come back as written.
    IDirect3DSurface9* small = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_R5G6B5, 0, 0, true, &small), D3D_OK);
    ASSERT_EQ(small->LockRect(locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
    // The shift binds tighter than the or, so x = 3, y = 2 gives 0x1F00 | 2 = 0x1F02. All sixteen
    // values differ, so a swapped or flipped row cannot pass unnoticed.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
                uint16_t(0xF800 >> x | y);
    small->UnlockRect();
    // Locked without the discard flag this time, because the earlier contents are what is being
    // checked.
    ASSERT_EQ(small->LockRect(locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x],
                      uint16_t(0xF800 >> x | y));
    small->UnlockRect();
    small->Release();

    // The hardware cursor goes to SDL as a colour cursor.
    test::LogCapture log;
    CLockedSurfaceInfo cursor;
    rasterizer.GetCursorSurface(32, cursor);
    ASSERT_NE(cursor.m_bits, nullptr);
    // Writes 1024 pixels as one run without a pitch: every third is fully transparent, the others
    // opaque white. The image has to be filled before SetCursorImage uses it.
    for (uint32_t i = 0; i < 32 * 32; ++i)
        static_cast<uint32_t*>(cursor.m_bits)[i] = i % 3 ? 0xFFFFFFFF : 0;
    rasterizer.SetCursorImage(2, 3);
    rasterizer.ShowCursor(true);
    rasterizer.ShowCursor(false);
    // The cursor's look cannot be read back here, so an empty log stands as the sign that setting,
    // showing and hiding it reported no trouble.
    EXPECT_TRUE(log.Text().empty()) << log.Text();
}

} // namespace
