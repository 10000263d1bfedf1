// Device, display modes, start-up and lost devices of the Direct3D rasterizer.
#include "render/D3DRasterizer.h"

#include "app/InputSamplers.h"
#include "app/Settings.h"
#include "core/Box.h"
#include "core/Color.h"
#include "core/Log.h"
#include "platform/win32/Process.h"
#include "render/DynamicShader.h"

#include <cmath>
#include <cstdio>

using namespace platform;

namespace
{

// Size Init tries next, under the same letterbox rule, when the wanted size has no acceptable
// full-screen mode.
constexpr uint32_t FALLBACK_WIDTH = 800;
constexpr uint32_t FALLBACK_HEIGHT = 600;
constexpr uint32_t SUSPICIOUS_SHADER_CONSTANTS = 196;
constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
constexpr int STARTUP_BLACK_FRAMES = 3;

// Each constructor overwrites this, so the newest rasterizer wins; a destructor clears it only
// while it still points at the object being destroyed.
CD3DRasterizer* g_d3dRasterizer = nullptr;

// The mouse sampler reads window points; the picture may sit letterboxed inside the window.
void OffsetPointer(int32_t& x, int32_t& y, bool bToBackBuffer)
{
    if (!g_d3dRasterizer)
        return;
    CScreenPoint point;
    g_d3dRasterizer->OffsetScreenPoint(point, CScreenPoint{x, y}, bToBackBuffer);
    x = point.x;
    y = point.y;
}

// Below version 1.1 counts as none: the low 16 bits hold major and minor.
bool VersionAbove10(uint32_t version)
{
    // The high half of the value tags the shader type and must be masked off first. 0xFFFE0101
    // leaves 0x101 and passes; version 1.0 leaves exactly 0x100 and fails, as does a zero version.
    return (version & 0xFFFF) > 0x100;
}

} // namespace

CD3DRasterizer* GetD3DRasterizer()
{
    return g_d3dRasterizer;
}

CD3DRasterizer::CD3DRasterizer()
    : m_device(std::make_unique<CD3DDevice>()), m_bufferPool(std::make_unique<CBufferPool>())
{
    g_d3dRasterizer = this;
    InstallPixelDataConverter();
}

CD3DRasterizer::~CD3DRasterizer()
{
    if (m_inScene)
        EndScene();
    // Has to come before ReleaseDeviceObjects, which flushes this cache: a cache set up on a
    // different device is detached first.
    if (m_textureCache && m_textureCache->GetDevice() != m_device->GetDevice())
        m_textureCache->DetachDevice();
    ReleaseDeviceObjects();
    // The pool gives its sources no buffers and drops its formats before the device goes.
    m_bufferPool.reset();
    if (m_textureCache)
    {
        m_textureCache->Reset();
        m_textureCache.reset();
    }
    // ReleaseDeviceObjects returns early when there is no device, so what it would have dropped is
    // dropped here as well. After a full release the pointers are already null and resetting them
    // does nothing.
    m_palettes.Clear();
    m_lineBatcher.reset();
    m_quadBatcher.reset();
    m_hardwareIndices.reset();
    m_softwareIndices.reset();
    DestroyShaderTable(m_shaders);
    UnloadShaderLinker();
    if (m_cursorSurface)
    {
        m_cursorSurface->Release();
        m_cursorSurface = nullptr;
    }
    // The device goes after everything made from it: surfaces, shaders and buffers belong to the
    // device that created them.
    m_device->Release(true);
    m_device.reset();
    // With two rasterizers alive, destroying the older one must leave the newer one's pointer and
    // mouse hook in place.
    if (g_d3dRasterizer == this)
    {
        g_d3dRasterizer = nullptr;
        SetOffsetScreenPoint(nullptr);
    }
}

void CD3DRasterizer::LogFailure(const char* message, HRESULT result)
{
    DebugPrintf("%s", message);
    DebugPrintf("%s", GetD3DErrorText(result));
}

uint32_t CD3DRasterizer::GetAvailableTextureMemory() const
{
    IDirect3DDevice9* device = m_device ? m_device->GetDevice() : nullptr;
    return device ? device->GetAvailableTextureMem() : 0;
}

// Full screen picks its mode before the device exists, because creation needs it; a window learns
// its size afterwards from the back buffer. After the device come the texture cache, the shader
// linker and the device objects, in that order. An early false can leave a device-less rasterizer,
// which the release methods accept.
bool CD3DRasterizer::Init(void* window, const CVideoSettings& video, bool createOffscreenTargets,
                          bool allowLetterbox)
{
    // Lets Init run again on a rasterizer that already has a device: the old objects go before a
    // new device is made.
    ReleaseDeviceObjects();
    UnloadShaderLinker();
    if (!CreateDirect3D(window))
        return false;

    // A negative or too large setting falls back to adapter 0: with two adapters, settings 0 and 1
    // are kept, while -1 and 2 both give 0.
    uint32_t adapter =
        video.m_adapter >= 0 && uint32_t(video.m_adapter) < GetAdapterCount() ? uint32_t(video.m_adapter) : 0;
    char caption[501];
    std::snprintf(caption, sizeof(caption), "Error Initializing Graphics for '%s'",
                  GetAdapterName(adapter).c_str());

    bool fullScreen = video.m_fullScreen != 0;
    D3DDISPLAYMODE mode;
    // Clamped while still signed, since -1 converted to unsigned would become 4294967295.
    m_displayWidth = uint32_t(std::max(video.m_width, 0));
    m_displayHeight = uint32_t(std::max(video.m_height, 0));
    m_letterboxed = false;
    if (fullScreen)
    {
        D3DDisplayModeList modes;
        EnumerateDisplayModes(adapter, video.m_colourDepth, modes, m_renderTargetModesOnly);
        if (modes.empty())
        {
            // One retry at the other depth: 32 is retried at 16, while 16 or less is retried at
            // 32.
            int32_t other = video.m_colourDepth > 16 ? 16 : 32;
            DebugPrintf("CD3DRasterizer: No display mode found for %dbpp - trying for %dbpp\n",
                        int(video.m_colourDepth), int(other));
            EnumerateDisplayModes(adapter, other, modes, m_renderTargetModesOnly);
        }
        if (modes.empty())
        {
            DebugPrintf("Error in D3DRasterizer Init - no display modes available!\n");
            platform::MessageBox(
                "Make sure that your graphics card supports hardware acceleration for DirectX9, and the "
                "graphics drivers are up to date!",
                caption);
            return false;
        }
        uint32_t waste = 0;
        int32_t chosen = FindDisplayMode(m_displayWidth, m_displayHeight, modes, waste);
        // Two cases lead to the fallback size: no mode at all, or a mode that does not fit exactly
        // when the caller forbids letterboxing.
        if (chosen < 0 || (waste != 0 && !allowLetterbox))
        {
            chosen = FindDisplayMode(FALLBACK_WIDTH, FALLBACK_HEIGHT, modes, waste);
            m_displayWidth = FALLBACK_WIDTH;
            m_displayHeight = FALLBACK_HEIGHT;
        }
        // Judges whichever attempt came last. A first choice that was accepted passes again
        // unchanged, so only a failed fallback ends here.
        if (chosen < 0 || (waste != 0 && !allowLetterbox))
        {
            DebugPrintf("Error in D3DRasterizer Init!\n");
            platform::MessageBox(
                "Make sure that your graphics card supports at least an 800x600 mode, and the graphics "
                "drivers are up to date!",
                caption);
            return false;
        }
        mode = modes[size_t(chosen)];
        // The picture keeps its own size while the mode may be larger. For a 1000x700 picture in a
        // 1024x768 mode, OffsetX gives (1024 - 1000) / 2 = 12 and OffsetY gives (768 - 700) / 2 =
        // 34.
        m_letterboxed = waste != 0;
        m_modeWidth = mode.Width;
        m_modeHeight = mode.Height;
    }

    if (m_textureCache)
    {
        m_textureCache->Reset();
        m_textureCache.reset();
    }
    // Only constructed here; it gets its device in Setup below, once creation has succeeded.
    m_textureCache = std::make_unique<CFixedTextureCache>();
    for (int32_t& counter : m_secondaryStats)
        counter = 0;

    std::string error;
    if (!m_device->Create(window, fullScreen, mode, adapter, D3DDEVTYPE_HAL, error))
    {
        DebugPrintf("Error in D3DRasterizer Init!\n");
        char text[2001];
        std::snprintf(text, sizeof(text),
                      "Error: %s\r\nMake sure Direct3D Hardware Acceleration is enabled! It may be necessary "
                      "to minimize "
                      "or close other applications that are also using Direct3D.",
                      error.c_str());
        platform::MessageBox(text, caption);
        return false;
    }

    // In a window the real back buffer decides, not the requested size. Mode and picture become
    // equal, so both letterbox offsets are 0.
    if (!fullScreen)
    {
        m_letterboxed = false;
        DescribeSurface(m_device->GetBackBufferTarget().m_color, m_backBufferInfo, nullptr);
        m_modeWidth = m_displayWidth = m_backBufferInfo.m_width;
        m_modeHeight = m_displayHeight = m_backBufferInfo.m_height;
    }
    SetOffsetScreenPoint(&OffsetPointer);

    D3DCAPS9& caps = m_device->GetCaps();
    // caps is a reference, so zeroing the version changes the device's own record.
    // HasVertexShaders then sees 0, which VersionAbove10 rejects.
    if (caps.MaxVertexShaderConst > SUSPICIOUS_SHADER_CONSTANTS && (caps.PixelShaderVersion & 0xFFFF) == 0)
    {
        DebugPrintf("D3D9Caps Suspicious Contant Value! Disabling Vertex Shaders!\n");
        caps.VertexShaderVersion = 0;
    }

    IDirect3DDevice9* device = m_device->GetDevice();
    // Goes straight to the device because the rasterizer's own device objects do not exist yet at
    // this point.
    for (int i = 0; i < STARTUP_BLACK_FRAMES; ++i)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, OPAQUE_BLACK, 1.0f, 0);
        m_device->Present();
    }

    if (createOffscreenTargets)
        CreateOffscreenTargets();

    m_textureCache->Setup(
        GetDirect3D(), device, DEFAULT_MINIMUM_TEXTURES, DEFAULT_MAXIMUM_TEXTURES,
        std::vector<float>(std::begin(DEFAULT_SIZE_CLASS_WEIGHTS), std::end(DEFAULT_SIZE_CLASS_WEIGHTS)));

    // Without it linked shaders come from their cache files only.
    LoadShaderLinker();
    CreateDeviceObjects();
    Clear(true, true, OPAQUE_BLACK);
    Present();
    // Present has moved on to another frame, so the buffer the first real frame draws into is
    // cleared too.
    Clear(true, true, OPAQUE_BLACK);

    if (!(caps.TextureOpCaps & D3DTEXOPCAPS_MODULATE4X))
    {
        DebugPrintf("CD3DRasterizer: Voodoo Light Modulate Hack Detected!\n");
        SetOverbrightMode(0);
    }

    SetGamma(video.m_gamma);
    // Only the record is set, with no device call. SetZCompareFunction skips a value equal to this
    // record, so the record must agree with the state the device really has.
    m_zCompareFunction = D3DCMP_LESSEQUAL;
    m_blendModeOverride = -1;
    m_instanceMirrored = false;
    return true;
}

bool CD3DRasterizer::CreateOfflineDevice(void* window)
{
    return m_device->CreateProbeDevice(window);
}

void CD3DRasterizer::CreateOffscreenTargets()
{
    IDirect3DDevice9* device = m_device->GetDevice();
    const CRenderTargetRecord& target = m_device->GetBackBufferTarget();
    if (!device || !target.m_color)
        return;
    D3DSURFACE_DESC color;
    target.m_color->GetDesc(color);
    if (target.m_depth)
    {
        D3DSURFACE_DESC depth;
        target.m_depth->GetDesc(depth);
        // Size, format and multisampling are copied from the back buffer's surfaces, because
        // Direct3D needs a depth surface and a target of matching multisample type to use them
        // together. A failure leaves that pointer null and start-up goes on.
        if (FAILED(device->CreateDepthStencilSurface(depth.Width, depth.Height, depth.Format,
                                                     depth.MultiSampleType, depth.MultiSampleQuality, false,
                                                     &m_offscreenDepth)))
            m_offscreenDepth = nullptr;
    }
    if (FAILED(device->CreateRenderTarget(color.Width, color.Height, color.Format, color.MultiSampleType,
                                          color.MultiSampleQuality, false, &m_offscreenTarget)))
        m_offscreenTarget = nullptr;
}

void CD3DRasterizer::ReleaseOffscreenTargets()
{
    if (m_offscreenDepth)
        m_offscreenDepth->Release();
    if (m_offscreenTarget)
        m_offscreenTarget->Release();
    m_offscreenDepth = m_offscreenTarget = nullptr;
}

// Meant to be called repeatedly: false means no drawing now, try again later. A lost device can
// only wait; one that reports it can be reset is reset and refilled here. Any other failure code
// also gives false.
bool CD3DRasterizer::HandleDeviceLost()
{
    if (!m_device || !m_device->GetDevice())
        return false;
    HRESULT result = m_device->TestCooperativeLevel();
    if (result == D3DERR_DEVICELOST)
    {
        ReleaseDeviceObjects();
        return false;
    }
    if (result == D3DERR_DEVICENOTRESET)
    {
        // Direct3D refuses a reset while default-pool resources still exist. The release is
        // repeated here because the device may reach this state without an earlier call having
        // seen it lost.
        ReleaseDeviceObjects();
        // On failure the objects stay released, and the next call starts over from the cooperative
        // level.
        if (!m_device->Reset())
            return false;
        CreateDeviceObjects();
        return true;
    }
    return SUCCEEDED(result);
}

// Safe to repeat, since released pointers are set to null. Locks are undone and bindings dropped
// before the buffers and surfaces behind them go.
void CD3DRasterizer::ReleaseDeviceObjects()
{
    if (m_inScene)
        EndScene();
    if (!m_device || !m_device->GetDevice())
        return;
    if (m_lockedBackBuffer)
        UnlockBackBuffer();
    if (m_lockedDepthBuffer)
        UnlockDepthBuffer();
    if (m_boundInstance)
    {
        // The device keeps references to bound buffers, so the binding is dropped before the pool
        // releases them. The instance record is cleared too, or BindInstance would take the
        // instance as still bound.
        BindShaderAndStreams(nullptr, nullptr, nullptr);
        m_boundInstance = nullptr;
        m_currentSection = -1;
        m_instanceMirrored = false;
        Stage(0).material = nullptr;
    }
    ReleaseShaders(m_shaders, true);
    m_bufferPool->ReleaseBuffers(true);
    m_lineBatcher.reset();
    m_quadBatcher.reset();
    m_hardwareIndices.reset();
    m_softwareIndices.reset();
    BindShaderAndStreams(nullptr, nullptr, nullptr);
    ReleaseOffscreenTargets();
    if (m_textureCache)
        m_textureCache->FlushAll();
    m_palettes.Clear();
    // An empty cache makes IsPaletteCurrent answer false for every index. A kept record with
    // palette 3 would claim that palette is still set after m_palettes has been cleared.
    m_stageCache.clear();
    if (m_cursorSurface)
    {
        // The cursor image is not kept across a release: HasNoCursorSurface becomes true and the
        // image has to be supplied again.
        m_cursorSurface->Release();
        m_cursorSurface = nullptr;
    }
    m_device->GetDevice()->SetCursorProperties(0, 0, nullptr);
    m_outOfVideoMemory = false;
    if (m_textureCache)
        DebugPrintf("Rasterizer: Memory Left After Release - %d\n", int(GetAvailableTextureMemory()));
}

// The order matters: formats are registered before GetBufferFormat's result is dereferenced, and
// the shader table is filled before FindShader is asked for the batchers' shaders.
void CD3DRasterizer::CreateDeviceObjects()
{
    if (!m_device->GetDevice())
        return;
    DescribeSurface(m_device->GetCurrentTarget().m_color, m_backBufferInfo, nullptr);
    ApplyLetterbox(m_backBufferInfo);
    SetDefaultRenderStates();
    CreateShaderTable(*this, m_shaders);
    // The pool receives the flag's address, so a failed buffer shows up in IsOutOfVideoMemory
    // until the next release clears it.
    m_bufferPool->Attach(m_device->GetDevice(), &m_outOfVideoMemory);
    m_bufferPool->RegisterFormats();
    m_lineBatcher = std::make_unique<CPrimitiveBatcher>(
        *this, *GetBufferFormat(BUFFER_FORMAT_LINE), FindShader(SHADER_SIMPLE_LINE), 1024, 0, D3DPT_LINELIST);
    m_quadBatcher =
        std::make_unique<CPrimitiveBatcher>(*this, *GetBufferFormat(BUFFER_FORMAT_QUAD),
                                            FindShader(SHADER_SOURCE_QUADS), 4096, 6144, D3DPT_TRIANGLELIST);
    m_hardwareIndices = std::make_unique<CDynamicIndexBuffer>(*this, false);
    m_softwareIndices = std::make_unique<CDynamicIndexBuffer>(*this, true);
    BindShaderAndStreams(FindShader(SHADER_TL), nullptr, nullptr);
    if (m_cursorSurface)
        m_device->GetDevice()->SetCursorProperties(m_cursorHotSpotX, m_cursorHotSpotY, m_cursorSurface);
    else
        m_device->GetDevice()->SetCursorProperties(0, 0, nullptr);
}

// Rebuilds the objects on the same device; unlike HandleDeviceLost it does not reset the device in
// between.
void CD3DRasterizer::ResetDeviceObjects()
{
    ReleaseDeviceObjects();
    CreateDeviceObjects();
}

// Kinds 0 and 3 go through their methods, so DisableHardwareTransform turns them off as well; the
// other kinds ignore that switch. Kind 7 and unknown kinds give false.
bool CD3DRasterizer::HasCapability(int32_t kind)
{
    const D3DCAPS9& caps = m_device->GetCaps();
    switch (kind)
    {
    case 0:
        return HasHardwareTransform();
    case 1:
        return (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) != 0;
    case 2:
        return (caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP) != 0;
    case 3:
        return HasVertexShaders();
    case 4:
        return VersionAbove10(caps.PixelShaderVersion);
    case 5:
        return (caps.PrimitiveMiscCaps & D3DPMISCCAPS_COLORWRITEENABLE) != 0;
    case 6:
        return caps.MaxUserClipPlanes > 0;
    case 8:
        return true;
    default:
        return false;
    }
}

int32_t CD3DRasterizer::GetMaxTextureStages()
{
    return int32_t(m_device->GetCaps().MaxSimultaneousTextures);
}

bool CD3DRasterizer::HasHardwareTransform()
{
    return (m_device->GetCaps().DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) && !m_hardwareTransformDisabled;
}

bool CD3DRasterizer::HasVertexShaders()
{
    return VersionAbove10(m_device->GetCaps().VertexShaderVersion) && !m_hardwareTransformDisabled;
}

void CD3DRasterizer::SetGamma(float gamma)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(gamma > 0.0f) || !device)
        return;
    D3DGAMMARAMP ramp;
    double exponent = 1.0 / double(gamma);
    for (int i = 0; i < 256; ++i)
    {
        // Maps 0..255 to 0..1, applies the power 1/gamma and scales to 16 bits. With gamma 2,
        // entry 64 is the square root of 64/255, about 0.501, giving 32831; the limit below keeps
        // rounding from passing 65535.
        double value = std::pow(double(i) * (1.0 / 255.0), exponent) * 65535.0;
        uint16_t entry = uint16_t(std::min(value, 65535.0));
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = entry;
    }
    device->SetGammaRamp(0, D3DSGR_CALIBRATE, ramp);
}

void CD3DRasterizer::EnableZBuffer(bool enable, int32_t)
{
    if (!enable)
        DebugPrintf("CD3DRasterizer: warning set EnableZBuffer to false -- use SetZCompareFunction() and "
                    "EnableBufferWrites() instead!\n");
    SetRenderStateValue(D3DRS_ZENABLE, enable ? 1 : 0);
}

void CD3DRasterizer::SetZCompareFunction(uint32_t function)
{
    if (function == m_zCompareFunction)
        return;
    // Recorded even without a device, so GetZCompareFunction returns the value last asked for.
    m_zCompareFunction = function;
    if (m_device->GetDevice())
        m_device->GetDevice()->SetRenderState(D3DRS_ZFUNC, function);
}

bool CD3DRasterizer::IsWindowed()
{
    return !m_device->IsFullScreen();
}
