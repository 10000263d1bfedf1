/*
 * Sets up Direct3D 9, lists adapters and display modes, and runs the life of one rendering device
 * with its render targets. The free functions share one lazily created interface, and CD3DDevice
 * draws on the same one when it picks a depth format and creates its device. Creation fills the
 * stored present parameters and records the back buffer as the current target; Reset reuses those
 * parameters later. Switching targets keeps the back buffer's viewport so that it can be brought
 * back. Create or CreateProbeDevice has to succeed before the other device methods have anything
 * to act on, and a null m_device marks that state.
 */
#include "render/D3DDevice.h"

#include "core/Box.h"
#include "core/Log.h"
#include "platform/win32/Process.h"

#include <cstdio>
#include <iterator>

using namespace platform;

namespace
{

// Shared by the functions below. Null means not created yet, creation failed, or already released,
// and GetDirect3D tries again in all three cases.
IDirect3D9* g_direct3D = nullptr;

constexpr const char* DIRECTX_DOWNLOAD_ADDRESS = "https://www.microsoft.com/download/details.aspx?id=35";

struct ErrorText
{
    HRESULT result;
    const char* text;
};

// Searched from the top by exact HRESULT. The texts carry their own trailing newline, so callers
// should not add one.
constexpr ErrorText ERROR_TEXTS[] = {
    {D3D_OK, "No error occurred.\n"},
    {E_FAIL, "An undetermined error occurred inside the Direct3D subsystem.\n"},
    {E_OUTOFMEMORY, "Direct3D could not allocate sufficient memory to complete the call.\n"},
    {E_INVALIDARG, "An invalid parameter was passed to the returning function\n"},
    {D3DERR_OUTOFVIDEOMEMORY, "Direct3D does not have enough display memory to perform the operation.\n"},
    {D3DERR_WRONGTEXTUREFORMAT, "The pixel format of the texture surface is not valid.\n"},
    {D3DERR_UNSUPPORTEDCOLOROPERATION,
     "The device does not support a specified texture-blending operation for color values.\n"},
    {D3DERR_UNSUPPORTEDCOLORARG,
     "The device does not support a specified texture-blending argument for color values.\n"},
    {D3DERR_UNSUPPORTEDALPHAOPERATION,
     "The device does not support a specified texture-blending operation for the alpha channel.\n"},
    {D3DERR_UNSUPPORTEDALPHAARG,
     "The device does not support a specified texture-blending argument for the alpha channel.\n"},
    {D3DERR_TOOMANYOPERATIONS,
     "The application is requesting more texture-filtering operations than the device supports.\n"},
    {D3DERR_CONFLICTINGTEXTUREFILTER, "The current texture filters cannot be used together.\n"},
    {D3DERR_UNSUPPORTEDFACTORVALUE, "The device does not support the specified texture factor value.\n"},
    {D3DERR_CONFLICTINGRENDERSTATE, "The currently set render states cannot be used together.\n"},
    {D3DERR_UNSUPPORTEDTEXTUREFILTER, "The device does not support the specified texture filter.\n"},
    {D3DERR_CONFLICTINGTEXTUREPALETTE,
     "The current textures cannot be used simultaneously. This generally occurs when a multitexture device "
     "requires "
     "that all palletized textures simultaneously enabled also share the same palette.\n"},
    {D3DERR_DRIVERINTERNALERROR, "Internal driver error.\n"},
    {D3DERR_NOTFOUND, "The requested item was not found.\n"},
    {D3DERR_MOREDATA, "There is more data available than the specified buffer size can hold.\n"},
    {D3DERR_DEVICELOST,
     "The device is lost and cannot be restored at the current time, so rendering is not possible.\n"},
    {D3DERR_DEVICENOTRESET, "The device cannot be reset.\n"},
    {D3DERR_NOTAVAILABLE, "This device does not support the queried technique.\n"},
    {D3DERR_INVALIDDEVICE, "The requested device type is not valid.\n"},
    {D3DERR_INVALIDCALL,
     "The method call is invalid. For example, a method's parameter may have an invalid value.\n"},
};

struct FormatRow
{
    uint32_t format;
    // Initialised in the order bytes per pixel, then alpha, red, green and blue masks.
    CPixelFormatDesc desc;
};

// A zero mask means the format has no such channel or, as with palette, DXT and YUV formats, no
// masks that describe a single pixel. Luminance formats repeat one mask for red, green and blue.
// For R5G6B5, 0xF800 covers the top five bits, 0x7E0 the middle six and 0x1F the low five.
constexpr FormatRow PIXEL_FORMATS[] = {
    {D3DFMT_R8G8B8, {3, 0, 0xFF0000, 0xFF00, 0xFF}},
    {D3DFMT_A8R8G8B8, {4, 0xFF000000, 0xFF0000, 0xFF00, 0xFF}},
    {D3DFMT_X8R8G8B8, {4, 0, 0xFF0000, 0xFF00, 0xFF}},
    {D3DFMT_R5G6B5, {2, 0, 0xF800, 0x7E0, 0x1F}},
    {D3DFMT_X1R5G5B5, {2, 0, 0x7C00, 0x3E0, 0x1F}},
    {D3DFMT_A1R5G5B5, {2, 0x8000, 0x7C00, 0x3E0, 0x1F}},
    {D3DFMT_A4R4G4B4, {2, 0xF000, 0xF00, 0xF0, 0xF}},
    {D3DFMT_R3G3B2, {1, 0, 0xE0, 0x1C, 0x3}},
    {D3DFMT_A8, {1, 0xFF, 0, 0, 0}},
    {D3DFMT_A8R3G3B2, {2, 0xFF00, 0xE0, 0x1C, 0x3}},
    {D3DFMT_X4R4G4B4, {2, 0, 0xF00, 0xF0, 0xF}},
    {D3DFMT_P8, {1, 0, 0, 0, 0}},
    {D3DFMT_DXT1, {1, 0, 0, 0, 0}},
    {D3DFMT_DXT3, {1, 0, 0, 0, 0}},
    {D3DFMT_DXT5, {1, 0, 0, 0, 0}},
    {D3DFMT_L8, {1, 0, 0xFF, 0xFF, 0xFF}},
    {D3DFMT_A8L8, {2, 0xFF00, 0xFF, 0xFF, 0xFF}},
    {D3DFMT_YUY2, {2, 0, 0, 0, 0}},
    {D3DFMT_UYVY, {2, 0, 0, 0, 0}},
};

// The order of the mode formats is the order in which EnumerateDisplayModes appends its results,
// which in turn settles full ties in FindDisplayMode.
constexpr D3DFORMAT MODE_FORMATS_32[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
constexpr D3DFORMAT MODE_FORMATS_16[] = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5};
constexpr D3DFORMAT RENDER_TARGET_TEXTURE_FORMATS[] = {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4};
// Both depth lists are in order of preference, since Create takes the first format the adapter
// accepts.
constexpr D3DFORMAT DEPTH_FORMATS_16[] = {D3DFMT_D16, D3DFMT_D16_LOCKABLE, D3DFMT_D15S1};
constexpr D3DFORMAT DEPTH_FORMATS_32[] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4};

constexpr uint32_t PROBE_WIDTH = 640;
constexpr uint32_t PROBE_HEIGHT = 480;

// Releases a surface reference and answers what is left (0 for none).
uint32_t ReleaseSurface(IDirect3DSurface9*& surface)
{
    // Release returns the remaining count, which has to be read before the pointer is cleared.
    // Clearing it makes a second call on the same variable harmless and lets Reset be retried.
    uint32_t left = surface ? surface->Release() : 0;
    surface = nullptr;
    return left;
}

} // namespace

bool CreateDirect3D(void* window)
{
    (void)window;
    if (GetDirect3D())
        return true;
    char text[512];
    std::snprintf(text, sizeof(text),
                  "Could not create D3D, probably because DirectX runtimes need to be updated from %s",
                  DIRECTX_DOWNLOAD_ADDRESS);
    platform::MessageBox(text, "Could not create D3D");
    return false;
}

// The returned pointer is borrowed: no reference is added, so callers must not release it. A
// failed creation leaves null behind, and the next call tries again.
IDirect3D9* GetDirect3D()
{
    if (!g_direct3D)
        g_direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    return g_direct3D;
}

// Answers the references still held elsewhere, or 0 if there was no interface. The global is
// cleared even when some remain, so a later GetDirect3D creates a separate interface.
uint32_t ReleaseDirect3D()
{
    uint32_t left = g_direct3D ? g_direct3D->Release() : 0;
    g_direct3D = nullptr;
    return left;
}

uint32_t GetAdapterCount()
{
    IDirect3D9* d3d = GetDirect3D();
    return d3d ? d3d->GetAdapterCount() : 0;
}

std::string GetAdapterName(uint32_t adapter)
{
    IDirect3D9* d3d = GetDirect3D();
    D3DADAPTER_IDENTIFIER9 identifier;
    // The checks run left to right, so the index is tested against the adapter count before the
    // identifier is requested.
    if (!d3d || adapter >= d3d->GetAdapterCount() ||
        FAILED(d3d->GetAdapterIdentifier(adapter, 0, identifier)))
        return "Bad Adapter Count";
    // Forces a terminator, because the conversion to std::string reads up to the first zero byte.
    identifier.Description[sizeof(identifier.Description) - 1] = '\0';
    return identifier.Description;
}

// Appends to modes without clearing it, so earlier entries stay. With renderTargetTextures set, a
// mode is kept if at least one of the listed texture formats can be rendered to under it.
void EnumerateDisplayModes(uint32_t adapter, int32_t bitsPerPixel, D3DDisplayModeList& modes,
                           bool renderTargetTextures)
{
    IDirect3D9* d3d = GetDirect3D();
    if (!d3d)
        return;
    // Depths above 16, such as 24 and 32, take the 32-bit list. Begin and end must be chosen by
    // the same condition, or the loop would run between two different arrays.
    const D3DFORMAT* begin = bitsPerPixel > 16 ? std::begin(MODE_FORMATS_32) : std::begin(MODE_FORMATS_16);
    const D3DFORMAT* end = bitsPerPixel > 16 ? std::end(MODE_FORMATS_32) : std::end(MODE_FORMATS_16);
    for (const D3DFORMAT* format = begin; format != end; ++format)
    {
        uint32_t count = d3d->GetAdapterModeCount(adapter, *format);
        for (uint32_t i = 0; i < count; ++i)
        {
            D3DDISPLAYMODE mode;
            if (FAILED(d3d->EnumAdapterModes(adapter, *format, i, mode)))
                continue;
            if (renderTargetTextures)
            {
                bool usable = false;
                for (D3DFORMAT texture : RENDER_TARGET_TEXTURE_FORMATS)
                    if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, mode.Format,
                                                         D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, texture)))
                    {
                        usable = true;
                        break;
                    }
                if (!usable)
                    continue;
            }
            modes.push_back(mode);
        }
    }
}

// Picks the mode that covers the requested size with the fewest surplus pixels. Returns its index,
// or -1 with waste at 0xFFFFFFFF when no mode is large enough. Pixel format plays no part in the
// choice.
int32_t FindDisplayMode(uint32_t width, uint32_t height, const D3DDisplayModeList& modes, uint32_t& waste)
{
    waste = 0xFFFFFFFFu;
    int32_t best = -1;
    for (size_t i = 0; i < modes.size(); ++i)
    {
        const D3DDISPLAYMODE& mode = modes[i];
        // Must come before the subtractions below, which are unsigned and would wrap for a mode
        // smaller than the request.
        if (mode.Width < width || mode.Height < height)
            continue;
        // Unsigned 32-bit arithmetic, as the choice has always been made.
        uint32_t modeWaste = (mode.Width - width) * mode.Height + (mode.Height - height) * width;
        // The first fitting mode is taken unconditionally, which also keeps best from being used
        // as an index while it is -1. For an 800x600 request, 1024x768 wastes 224 * 768 + 168 *
        // 800 = 306432 pixels and an exact match wastes 0. Equal waste goes to the higher refresh
        // rate; if that is equal too, the earlier entry stays.
        if (best < 0 || modeWaste < waste ||
            (modeWaste == waste && mode.RefreshRate > modes[size_t(best)].RefreshRate))
        {
            best = int32_t(i);
            waste = modeWaste;
        }
    }
    return best;
}

// Returns a string literal, so the caller never frees it and never gets null, even for an unlisted
// code.
const char* GetD3DErrorText(HRESULT result)
{
    for (const ErrorText& row : ERROR_TEXTS)
        if (row.result == result)
            return row.text;
    return "Error Type Unknown - see d3d9 docs\n";
}

// A format missing from the table gives a default-constructed description rather than an error.
CPixelFormatDesc DescribePixelFormat(uint32_t format)
{
    for (const FormatRow& row : PIXEL_FORMATS)
        if (row.format == format)
            return row.desc;
    return CPixelFormatDesc{};
}

// Passes false so that the shared interface survives for the free functions and other devices.
CD3DDevice::~CD3DDevice()
{
    Release(false);
}

// Any earlier device is released first, so a failure leaves the object without one. The error text
// is written only on failure. In windowed mode the requested mode gives way to the desktop's
// format and the window's client size.
bool CD3DDevice::Create(void* window, bool fullScreen, const D3DDISPLAYMODE& requestedMode, uint32_t adapter,
                        D3DDEVTYPE type, std::string& error)
{
    Release(false);
    m_window = window;
    m_fullScreen = fullScreen;

    IDirect3D9* d3d = GetDirect3D();
    if (!d3d)
    {
        error = "Cannot Create Direct3D9 Interface!";
        return false;
    }

    D3DDISPLAYMODE mode = requestedMode;
    if (!fullScreen)
        d3d->GetAdapterDisplayMode(adapter, mode);

    bool sixteenBit = DescribePixelFormat(mode.Format).m_bytesPerPixel < 3;
    std::vector<D3DFORMAT> candidates;
    // Builds the candidates with the depth list that matches the colour depth first and the other
    // as a fallback. For a 16-bit mode, pass 0 gives true == true and adds the 16-bit list, and
    // pass 1 adds the 32-bit one. For a 32-bit mode the order is reversed.
    for (int list = 0; list < 2; ++list)
    {
        bool short16 = (list == 0) == sixteenBit;
        if (short16)
            candidates.insert(candidates.end(), std::begin(DEPTH_FORMATS_16), std::end(DEPTH_FORMATS_16));
        else
            candidates.insert(candidates.end(), std::begin(DEPTH_FORMATS_32), std::end(DEPTH_FORMATS_32));
    }
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
    for (D3DFORMAT candidate : candidates)
    {
        // Two separate questions: whether the adapter offers the depth format at all, and whether
        // it works together with this colour format. The mode format is passed twice because the
        // back buffer uses the same format as the display.
        if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, type, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_SURFACE, candidate)) &&
            SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, type, mode.Format, mode.Format, candidate)))
        {
            depthFormat = candidate;
            break;
        }
    }
    if (depthFormat == D3DFMT_UNKNOWN)
    {
        error = "No Hardware Z-buffer Support!";
        return false;
    }

    D3DCAPS9 caps;
    d3d->GetDeviceCaps(adapter, type, caps);
    // FPU_PRESERVE keeps Direct3D from lowering the calling thread's floating-point precision,
    // which would affect calculations elsewhere in the program.
    uint32_t behavior = D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
    uint32_t backBuffers = 1;
    m_mixedVertexProcessing = false;
    // Hardware transform and lighting selects mixed processing and two back buffers; without it
    // the device uses software processing and one. The buffer count also decides the presentation
    // interval below.
    if (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
    {
        backBuffers = 2;
        behavior |= D3DCREATE_MIXED_VERTEXPROCESSING;
        m_mixedVertexProcessing = true;
    }
    else
    {
        behavior |= D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    }

    // A reference to the member, not a local copy, because Reset hands the same parameters to the
    // device again.
    D3DPRESENT_PARAMETERS& p = m_presentParameters;
    p = D3DPRESENT_PARAMETERS{};
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = window;
    // The device creates and attaches the depth surface itself; FetchBackBufferTarget then picks
    // it up.
    p.EnableAutoDepthStencil = true;
    p.AutoDepthStencilFormat = depthFormat;
    p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    p.MultiSampleType = D3DMULTISAMPLE_NONE;
    p.FullScreen_RefreshRateInHz = 0;
    p.BackBufferCount = backBuffers;
    if (fullScreen)
    {
        p.BackBufferWidth = mode.Width;
        p.BackBufferHeight = mode.Height;
        p.BackBufferFormat = mode.Format;
        p.Windowed = false;
        // Immediate presentation needs both a single back buffer and a device that reports support
        // for it. With two buffers, full screen uses the default interval.
        p.PresentationInterval =
            backBuffers == 1 && (caps.PresentationIntervals & D3DPRESENT_INTERVAL_IMMEDIATE)
                ? D3DPRESENT_INTERVAL_IMMEDIATE
                : D3DPRESENT_INTERVAL_DEFAULT;
    }
    else
    {
        platform::RECT client;
        platform::GetClientRect(window, client);
        p.BackBufferWidth = uint32_t(client.right - client.left);
        p.BackBufferHeight = uint32_t(client.bottom - client.top);
        p.BackBufferFormat = mode.Format;
        p.Windowed = true;
        p.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    }

    HRESULT result = d3d->CreateDevice(adapter, type, window, behavior, p, &m_device);
    if (FAILED(result))
    {
        // Keeps null as the one sign of a missing device, which the other methods test.
        m_device = nullptr;
        error = GetD3DErrorText(result);
        return false;
    }
    FetchBackBufferTarget();
    m_device->GetDeviceCaps(m_caps);
    return true;
}

// Creates a windowed reference-rasterizer device on the default adapter with software vertex
// processing. No depth buffer is requested, so the recorded target ends up with a null depth
// surface.
bool CD3DDevice::CreateProbeDevice(void* window)
{
    Release(false);
    IDirect3D9* d3d = GetDirect3D();
    if (!d3d)
        return false;
    m_window = window;
    m_fullScreen = false;
    D3DDISPLAYMODE desktop;
    d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, desktop);
    D3DPRESENT_PARAMETERS& p = m_presentParameters;
    p = D3DPRESENT_PARAMETERS{};
    p.BackBufferWidth = PROBE_WIDTH;
    p.BackBufferHeight = PROBE_HEIGHT;
    p.BackBufferFormat = desktop.Format;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = window;
    p.Windowed = true;
    m_mixedVertexProcessing = false;
    uint32_t behavior =
        D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, behavior, p, &m_device)))
    {
        m_device = nullptr;
        return false;
    }
    FetchBackBufferTarget();
    m_device->GetDeviceCaps(m_caps);
    return true;
}

// Both getters add a reference that m_backBufferTarget then owns, so earlier ones must be released
// before calling this, as Create, CreateProbeDevice and Reset do. The result reflects the colour
// surface alone; a missing depth surface is accepted.
bool CD3DDevice::FetchBackBufferTarget()
{
    CRenderTargetRecord& target = m_backBufferTarget;
    bool ok = SUCCEEDED(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &target.m_color));
    if (!ok)
        target.m_color = nullptr;
    if (FAILED(m_device->GetDepthStencilSurface(&target.m_depth)))
        target.m_depth = nullptr;
    m_device->GetViewport(target.m_viewport);
    m_currentTarget = target;
    return ok;
}

bool CD3DDevice::Reset()
{
    if (!m_device)
        return false;
    // Direct3D 9 refuses to reset a device while references to its back-buffer surfaces are held.
    // The copy below replaces the current target too, so no pointer to a released surface remains
    // there.
    ReleaseSurface(m_backBufferTarget.m_depth);
    ReleaseSurface(m_backBufferTarget.m_color);
    m_currentTarget = m_backBufferTarget;
    // On failure the device is kept with null target surfaces, and Reset can be called again
    // later.
    if (FAILED(m_device->Reset(m_presentParameters)))
        return false;
    FetchBackBufferTarget();
    return true;
}

// Goes from the surfaces to the device and then, if asked, the interface, since each depends on
// the one after it. Returns false if references remain beyond what is expected, but the members
// are cleared either way. Calling it with nothing created is fine.
bool CD3DDevice::Release(bool releaseDirect3D)
{
    bool clean = true;
    // The back-buffer target holds the references; a texture target's surfaces belong to their texture.
    uint32_t left = ReleaseSurface(m_backBufferTarget.m_depth);
    // One remaining reference is tolerated because the device still exists at this point. The
    // device itself is checked against zero further down.
    if (left > 1)
    {
        DebugPrintf("Release Error: Z Buffer Still Referenced! Count = %i\n", int(left));
        clean = false;
    }
    left = ReleaseSurface(m_backBufferTarget.m_color);
    if (left > 1)
    {
        DebugPrintf("Release Error: Render Target Still Referenced! Count = %i\n", int(left));
        clean = false;
    }
    m_currentTarget = CRenderTargetRecord{};
    if (m_device)
    {
        left = m_device->Release();
        m_device = nullptr;
        if (left > 0)
        {
            DebugPrintf("Release Error: D3DDevice Still Referenced! Count = %i\n", int(left));
            clean = false;
        }
    }
    if (releaseDirect3D)
    {
        left = ReleaseDirect3D();
        if (left > 0)
        {
            DebugPrintf("Release Error: D3DDevice Still Referenced! Count = %i\n", int(left));
            clean = false;
        }
    }
    return clean;
}

// Without a device this reports D3DERR_INVALIDCALL. D3DERR_DEVICELOST means wait, while
// D3DERR_DEVICENOTRESET means Reset may now be tried.
HRESULT CD3DDevice::TestCooperativeLevel()
{
    return m_device ? m_device->TestCooperativeLevel() : D3DERR_INVALIDCALL;
}

// False covers both a missing device and a failed present; TestCooperativeLevel tells a lost
// device apart.
bool CD3DDevice::Present()
{
    return m_device && SUCCEEDED(m_device->Present());
}

// Requires a device. The viewport comes last because setting render target 0 resets it to the
// whole surface. A failure stops the chain and can leave the device partly switched, which
// SetRenderTarget undoes.
bool CD3DDevice::ApplyTarget(const CRenderTargetRecord& target)
{
    return SUCCEEDED(m_device->SetRenderTarget(0, target.m_color)) &&
           SUCCEEDED(m_device->SetDepthStencilSurface(target.m_depth)) &&
           SUCCEEDED(m_device->SetViewport(target.m_viewport));
}

bool CD3DDevice::SetRenderTarget(const CRenderTargetRecord& target)
{
    if (!m_device)
        return false;
    // Viewport changes go straight to the device, so the live value is read back before leaving
    // the back buffer. Without this, returning to it would bring back an outdated viewport.
    if (IsBackBufferCurrent())
        m_device->GetViewport(m_backBufferTarget.m_viewport);
    // For the back buffer, its own record is used because its viewport was just refreshed, while
    // the copy in m_currentTarget may be older.
    CRenderTargetRecord previous = IsBackBufferCurrent() ? m_backBufferTarget : m_currentTarget;
    if (!ApplyTarget(target))
    {
        // Keep rendering where it went before.
        ApplyTarget(previous);
        return false;
    }
    m_currentTarget = target;
    return true;
}

// The argument is the very member that SetRenderTarget refreshes, so calling this while the back
// buffer is already current keeps the live viewport.
bool CD3DDevice::RestoreBackBufferTarget()
{
    return SetRenderTarget(m_backBufferTarget);
}

// Takes pixel corners in x and y and the depth range in z. Null selects the whole current colour
// surface with depth 0 to 1. The new viewport is set on the device but not stored in
// m_currentTarget.
bool CD3DDevice::SetViewport(const CBox* rect)
{
    if (!m_device)
        return false;
    D3DVIEWPORT9 viewport;
    if (rect)
    {
        // The step through int32_t matters because converting a negative float directly to
        // unsigned is undefined. Fractions are cut off, and the size comes from the uncut
        // difference: x from 10.6 to 20.4 gives X = 10 and Width = 9, so the right edge lands on
        // 19.
        viewport.X = uint32_t(int32_t(rect->m_min.x));
        viewport.Y = uint32_t(int32_t(rect->m_min.y));
        viewport.Width = uint32_t(int32_t(rect->m_max.x - rect->m_min.x));
        viewport.Height = uint32_t(int32_t(rect->m_max.y - rect->m_min.y));
        viewport.MinZ = rect->m_min.z;
        viewport.MaxZ = rect->m_max.z;
    }
    else
    {
        D3DSURFACE_DESC desc;
        if (m_currentTarget.m_color)
            m_currentTarget.m_color->GetDesc(desc);
        viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    }
    return SUCCEEDED(m_device->SetViewport(viewport));
}

// Reads the live viewport from the device and turns position and size back into corners: X = 10
// and Width = 9 give x from 10 to 19. Fractions lost in SetViewport do not come back.
void CD3DDevice::GetViewport(CBox& rect)
{
    D3DVIEWPORT9 viewport;
    if (m_device)
        m_device->GetViewport(viewport);
    rect.m_min = C3DVector(float(viewport.X), float(viewport.Y), viewport.MinZ);
    rect.m_max =
        C3DVector(float(viewport.X + viewport.Width), float(viewport.Y + viewport.Height), viewport.MaxZ);
}
