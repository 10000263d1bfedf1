// Frames of the Direct3D rasterizer: scenes, clears, presents and screenshots, render targets,
// back-buffer and depth access, letterboxing and the hardware cursor.
#include "render/D3DRasterizer.h"

#include "app/GameWorld.h"
#include "core/Box.h"
#include "core/Log.h"
#include "image/Material.h"
#include "platform/d3d9/D3D9GL.h"
#include "platform/d3dx/SaveSurface.h"

#include <bit>
#include <cerrno>
#include <cstring>

using namespace platform;

// Brackets each frame and tracks which surface is being drawn to. BeginScene checks the device,
// uploads waiting geometry and resets state; EndScene draws what is still batched; Present saves a
// requested screenshot, resets the per-frame counters and shows the picture. SwitchRenderTarget
// picks the target that locks, clears and screenshots then work on, and keeps the depth test and
// the cached surface description in step with it. When the picture is smaller than the display
// mode, rectangles, points and locked pointers are shifted past the borders. Each lock needs its
// matching unlock, and SetCursorImage is the one for GetCursorSurface.
void CD3DRasterizer::DescribeSurface(IDirect3DSurface9* surface, CLockedSurfaceInfo& info,
                                     const D3DLOCKED_RECT* locked)
{
    // Reset first, so a null surface leaves an empty description and not the one of an earlier
    // surface.
    info = CLockedSurfaceInfo{};
    if (!surface)
        return;
    D3DSURFACE_DESC desc;
    surface->GetDesc(desc);
    CPixelFormatDesc format = DescribePixelFormat(desc.Format);
    info.m_bits = locked ? locked->pBits : nullptr;
    info.m_width = desc.Width;
    info.m_height = desc.Height;
    info.m_pitch = locked ? uint32_t(locked->Pitch) : 0;
    // Counts the mask bits, alpha included: masks of 5, 6 and 5 bits without alpha give 16. Unused
    // padding bits are not counted, so this can be less than eight times the bytes per pixel.
    info.m_colorBits = uint32_t(std::popcount(format.m_redMask) + std::popcount(format.m_greenMask) +
                                std::popcount(format.m_blueMask) + std::popcount(format.m_alphaMask));
    info.m_bytesPerPixel = format.m_bytesPerPixel;
    info.m_redMask = format.m_redMask;
    info.m_greenMask = format.m_greenMask;
    info.m_blueMask = format.m_blueMask;
    info.m_alphaMask = format.m_alphaMask;
    info.m_format = desc.Format;
}

// Narrows a whole-surface description to the picture inside the borders. The pitch stays that of
// the full surface, since rows are still that far apart: offsets of 0 and 60 with a pitch of 2560
// move the pointer by 153600 bytes. Each call moves the pointer again, so the surface has to be
// described anew before it.
void CD3DRasterizer::ApplyLetterbox(CLockedSurfaceInfo& info)
{
    if (!m_letterboxed)
        return;
    if (info.m_bits)
        info.m_bits = static_cast<uint8_t*>(info.m_bits) + size_t(OffsetX()) * info.m_bytesPerPixel +
                      size_t(OffsetY()) * info.m_pitch;
    info.m_width = m_displayWidth;
    info.m_height = m_displayHeight;
}

// Turns picture coordinates into back-buffer coordinates; null stands for the whole picture. A
// 640x360 picture in a 640x480 mode gives offsets of 0 and 60, so null becomes (0, 60) to (640,
// 420). While a texture is the target, a given rectangle comes back unchanged.
CBox CD3DRasterizer::LetterboxRect(const CBox* rect) const
{
    if (!m_letterboxed || !m_device->IsBackBufferCurrent())
        return rect ? *rect : CBox(C3DVector(0, 0, 0), C3DVector(float(m_modeWidth), float(m_modeHeight), 1));
    float x0 = float(m_modeWidth - m_displayWidth) / 2.0f;
    float y0 = float(m_modeHeight - m_displayHeight) / 2.0f;
    if (!rect)
        return CBox(C3DVector(x0, y0, 0.0f),
                    C3DVector(float(m_modeWidth) - x0, float(m_modeHeight) - y0, 1.0f));
    CBox moved = *rect;
    moved.m_min.x += x0;
    moved.m_min.y += y0;
    moved.m_max.x += x0;
    moved.m_max.y += y0;
    return moved;
}

// Locks the current colour target, which may be a texture and not the back buffer. Locks are not
// counted: a second call returns the same description, and one unlock ends both.
CLockedSurfaceInfo* CD3DRasterizer::LockBackBuffer()
{
    IDirect3DSurface9* surface = m_device->GetCurrentTarget().m_color;
    // The pointer is null here when SwitchRenderTarget described another target during the lock;
    // callers then get null until UnlockBackBuffer.
    if (m_lockedBackBuffer)
        return m_backBufferInfo.m_bits ? &m_backBufferInfo : nullptr;
    // Described before locking, so size and format can be read even when the lock fails.
    DescribeSurface(surface, m_backBufferInfo, nullptr);
    if (!surface)
        return nullptr;
    D3DLOCKED_RECT locked;
    HRESULT result = surface->LockRect(locked, nullptr, 0);
    if (FAILED(result))
    {
        LogFailure("Error in surface lock!\n", result);
        ApplyLetterbox(m_backBufferInfo);
        return nullptr;
    }
    // Remembers the surface itself, so the unlock reaches it even if the target has changed in
    // between.
    m_lockedBackBuffer = surface;
    DescribeSurface(surface, m_backBufferInfo, &locked);
    ApplyLetterbox(m_backBufferInfo);
    m_lockedSurface = &m_backBufferInfo;
    return &m_backBufferInfo;
}

void CD3DRasterizer::UnlockBackBuffer()
{
    if (m_lockedBackBuffer)
    {
        HRESULT result = m_lockedBackBuffer->UnlockRect();
        if (FAILED(result))
            DebugPrintf("%s", GetD3DErrorText(result));
        m_lockedBackBuffer = nullptr;
    }
    // Only the pointer and pitch are dropped; size, masks and format stay readable. Without a lock
    // this does no harm.
    m_backBufferInfo.m_bits = nullptr;
    m_backBufferInfo.m_pitch = 0;
    m_lockedSurface = nullptr;
}

// Works like LockBackBuffer on the current depth surface, but without the letterbox shift: the
// caller sees the full surface, borders included.
CLockedSurfaceInfo* CD3DRasterizer::LockDepthBuffer()
{
    IDirect3DSurface9* surface = m_device->GetCurrentTarget().m_depth;
    if (m_lockedDepthBuffer)
        return m_depthBufferInfo.m_bits ? &m_depthBufferInfo : nullptr;
    DescribeSurface(surface, m_depthBufferInfo, nullptr);
    if (!surface)
        return nullptr;
    D3DLOCKED_RECT locked;
    HRESULT result = surface->LockRect(locked, nullptr, 0);
    if (FAILED(result))
    {
        LogFailure("Error in surface lock!\n", result);
        return nullptr;
    }
    m_lockedDepthBuffer = surface;
    DescribeSurface(surface, m_depthBufferInfo, &locked);
    return m_depthBufferInfo.m_bits ? &m_depthBufferInfo : nullptr;
}

void CD3DRasterizer::UnlockDepthBuffer()
{
    if (m_lockedDepthBuffer)
    {
        HRESULT result = m_lockedDepthBuffer->UnlockRect();
        if (FAILED(result))
            DebugPrintf("%s", GetD3DErrorText(result));
        m_lockedDepthBuffer = nullptr;
    }
    m_depthBufferInfo.m_bits = nullptr;
    m_depthBufferInfo.m_pitch = 0;
}

// Only notes the request; the next Present writes the file. A null name leaves an earlier request
// standing.
void CD3DRasterizer::RequestScreenshot(const char* fileName)
{
    if (!fileName)
        return;
    // A newer request replaces an older one.
    m_screenshotName = fileName;
    m_screenshotPending = true;
}

// Chooses between three targets: the material's bitmap if it has a hardware texture, else a face
// of a custom cube map, else the back buffer. A failure returns before the depth test and the
// surface description are touched.
bool CD3DRasterizer::SwitchRenderTarget(CMaterial* target, int32_t customCubeIndex, int32_t cubeFace,
                                        bool withDepth)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device)
        return false;
    CTextureBitmap* bitmap = target ? target->GetPrimaryBitmap() : nullptr;
    if (bitmap && bitmap->GetHardwareTexture())
    {
        IDirect3DBaseTexture9* texture =
            m_textureCache ? m_textureCache->GetTextureForBitmap(bitmap) : nullptr;
        if (!texture)
        {
            DebugPrintf("No D3D Texture!\n");
            return false;
        }
        IDirect3DSurface9* surface = nullptr;
        if (texture->GetType() != D3DRTYPE_TEXTURE ||
            FAILED(static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(0, &surface)) || !surface)
        {
            DebugPrintf("No Texture Surface!\n");
            return false;
        }
        D3DSURFACE_DESC desc;
        surface->GetDesc(desc);
        IDirect3DSurface9* depth = nullptr;
        if (withDepth)
        {
            // The cache cannot be null here, because the texture came from it. Without a depth
            // surface the switch still goes on, and the depth test is opened further down.
            depth = m_textureCache->GetDepthSurface(desc.Width);
            if (!depth)
                DebugPrintf("CD3DRasterizer::SwitchRenderTarget:\tNo Z Buffer!\n");
        }
        if (auto* entry = dynamic_cast<CCustomTextureEntry*>(bitmap->GetHardwareTexture()))
        {
            entry->m_valid = true;
            if (!entry->m_renderTarget)
            {
                DebugPrintf("Not A Render Target!\n");
                surface->Release();
                return false;
            }
        }
        else
        {
            DebugPrintf("Not A Custom Texture!\n");
        }
        CRenderTargetRecord record;
        record.m_color = surface;
        record.m_depth = depth;
        record.m_viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
        bool switched = m_device->SetRenderTarget(record);
        // Gives back the reference GetSurfaceLevel added. It comes before the check so that a
        // refused switch releases it too.
        surface->Release();
        if (!switched)
            return false;
    }
    else if (customCubeIndex == -1 || cubeFace > 5)
    {
        // Index -1 with any face, or any index with face 6, lands here; index 3 with face -1 goes
        // to the cube branch and fails there.
        if (!m_device->RestoreBackBufferTarget())
            return false;
    }
    else
    {
        CCustomTextureEntry* entry = m_textureCache ? m_textureCache->GetEntry(customCubeIndex) : nullptr;
        if (!entry || !entry->m_cube || cubeFace < 0)
            return false;
        if (!entry->m_texture)
        {
            DebugPrintf("No Cube Map!\n");
            return false;
        }
        entry->m_valid = true;
        IDirect3DSurface9* surface = entry->GetSurface(uint32_t(cubeFace), 0);
        if (!surface)
        {
            DebugPrintf("No Cubemap Surface!\n");
            return false;
        }
        D3DSURFACE_DESC desc;
        surface->GetDesc(desc);
        CRenderTargetRecord record;
        record.m_color = surface;
        // Cube faces ask for a depth surface whatever withDepth says.
        record.m_depth = m_textureCache->GetDepthSurface(desc.Width);
        record.m_viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
        bool switched = m_device->SetRenderTarget(record);
        surface->Release();
        if (!switched)
            return false;
    }

    bool hasDepth = m_device->GetCurrentTarget().m_depth != nullptr;
    // Without a depth surface there is nothing to compare with, so every pixel is let through.
    m_zCompareFunction = hasDepth ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS;
    device->SetRenderState(D3DRS_ZFUNC, m_zCompareFunction);

    // Keeps the cached description on the new target. Only the back buffer has borders, so a
    // texture keeps its full size.
    DescribeSurface(m_device->GetCurrentTarget().m_color, m_backBufferInfo, nullptr);
    if (m_device->IsBackBufferCurrent())
        ApplyLetterbox(m_backBufferInfo);
    return true;
}

bool CD3DRasterizer::BeginScene()
{
    // Counts attempts: the number rises even when the device is lost and no scene opens.
    ++m_frameCounter;
    if (m_sceneFrameSource)
        m_sceneFrameStamp = *m_sceneFrameSource;
    if (!HandleDeviceLost())
        return false;
    // Textures take video memory before the waiting sources' vertex buffers do.
    if (IsSceneWorkEnabled() && m_bufferPool->GetFormat(0) && m_bufferPool->HasPendingUploads())
    {
        if (m_textureCache)
            m_textureCache->EnsureAllocated();
        m_bufferPool->ProcessPendingUploads();
    }
    // The frame starts with no shader or buffers bound, so nothing from the last frame is taken as
    // still set.
    BindShaderAndStreams(nullptr, nullptr, nullptr);
    ClearStageCache();
    SetRenderStateValue(D3DRS_LIGHTING, 1);
    SetRenderStateValue(D3DRS_SPECULARENABLE, 0);
    // With no instance this switches the hardware lights off and leaves an even ambient light.
    SetupLights(nullptr, LIGHT_FLAGS_AMBIENT_ONLY);
    if (m_textureCache)
    {
        CGameWorld* world = GetGameWorld();
        double seconds = world ? world->GetWorldTime() : 0.0;
        // Seconds become whole milliseconds, 12.5 giving 12500. The limit of 4.0e6 seconds keeps
        // the product, below 4.0e9, within 32 bits; anything outside the range gives 0.
        m_textureCache->BeginFrame(seconds > 0.0 && seconds < 4.0e6 ? uint32_t(seconds * 1000.0) : 0u);
    }
    HRESULT result = m_device->GetDevice()->BeginScene();
    if (SUCCEEDED(result))
        m_inScene = true;
    if (m_hardwareIndices)
        m_hardwareIndices->MarkDiscard();
    if (m_softwareIndices)
        m_softwareIndices->MarkDiscard();
    return SUCCEEDED(result);
}

// Tests m_device first, so both thread calls answer false while there is no device wrapper.
bool CD3DRasterizer::AcquireDeviceThread()
{
    return m_device && platform::AcquireDeviceContext(m_device->GetDevice());
}

bool CD3DRasterizer::ReleaseDeviceThread()
{
    return m_device && platform::ReleaseDeviceContext(m_device->GetDevice());
}

void CD3DRasterizer::EndScene()
{
    if (!m_inScene)
        return;
    // What a direct user of the rasterizer batched is drawn inside this scene, not lost.
    FlushQuads();
    // Both flushes run before m_inScene is cleared, because mesh drawing, for one, is refused
    // without an open scene.
    FlushLines();
    if (IDirect3DDevice9* device = m_device->GetDevice())
        device->EndScene();
    m_inScene = false;
}

void CD3DRasterizer::SetViewport(const CBox& viewport)
{
    CBox rect = LetterboxRect(&viewport);
    m_device->SetViewport(&rect);
}

// Adds the border offset, or takes it off with subtract: an offset of 60 turns y 100 into 160 or
// 40. Both arguments may be the same point, as each coordinate is read before it is written.
CScreenPoint& CD3DRasterizer::OffsetScreenPoint(CScreenPoint& out, const CScreenPoint& point, bool subtract)
{
    out = point;
    if (!m_letterboxed)
        return out;
    int32_t sign = subtract ? -1 : 1;
    out.x = point.x + sign * OffsetX();
    out.y = point.y + sign * OffsetY();
    return out;
}

void CD3DRasterizer::Clear(bool clearDepth, bool clearTarget, uint32_t color)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device)
        return;
    uint32_t flags = (clearDepth ? D3DCLEAR_ZBUFFER : 0) | (clearTarget ? D3DCLEAR_TARGET : 0);
    bool backBuffer = m_device->IsBackBufferCurrent();
    if (backBuffer && m_letterboxed && m_clearCount == 0)
    {
        // The first clear after a present also paints the borders around the picture.
        D3DVIEWPORT9 saved;
        // Clear is confined to the viewport, so it is widened to the whole mode and then put back.
        // The colour is cleared here even when only depth was asked for.
        device->GetViewport(saved);
        D3DVIEWPORT9 whole{0, 0, m_modeWidth, m_modeHeight, 0.0f, 1.0f};
        device->SetViewport(whole);
        device->Clear(0, nullptr, flags | D3DCLEAR_TARGET, color, 1.0f, 0);
        device->SetViewport(saved);
    }
    else if (flags)
    {
        device->Clear(0, nullptr, flags, color, 1.0f, 0);
    }
    // Clears of texture targets do not count, so they cannot use up the one that paints the
    // borders.
    if (backBuffer)
        ++m_clearCount;
}

bool CD3DRasterizer::Present()
{
    if (m_screenshotPending)
    {
        IDirect3DSurface9* surface = m_device->GetCurrentTarget().m_color;
        // The ending is looked for anywhere in the name and in lower case only; every other name
        // is saved as BMP.
        D3DXIMAGE_FILEFORMAT format =
            m_screenshotName.find(".dds") != std::string::npos ? D3DXIFF_DDS : D3DXIFF_BMP;
        m_screenshotFailure.clear();
        // Zeroed so that a value found after the save comes from this save and not from an older
        // failure.
        errno = 0;
        if (!surface)
            m_screenshotFailure = "there was no picture to save";
        else if (FAILED(D3DXSaveSurfaceToFileA(m_screenshotName.c_str(), format, surface, nullptr, nullptr)))
            m_screenshotFailure = errno != 0 ? std::strerror(errno) : "the picture could not be saved";
        // Dropped after success and failure alike, so each request gets one try.
        m_screenshotPending = false;
        m_screenshotName.clear();
        m_screenshotName.shrink_to_fit();
    }
    // Reset before the device check, so the counters start afresh even when a lost device stops
    // the present. Statistics must be read before this.
    std::memset(m_frameStats, 0, sizeof(m_frameStats));
    m_clearCount = 0;
    if (!HandleDeviceLost())
        return false;
    return m_device->Present();
}

// Runs through the ordinary frame calls, so the frame counter advances and a waiting screenshot
// would save this blank picture.
void CD3DRasterizer::PresentBlankFrame()
{
    if (!HandleDeviceLost() || !BeginScene())
        return;
    Clear(true, true, 0x00000000);
    EndScene();
    Present();
}

// On success the surface stays locked for the caller to paint, until SetCursorImage unlocks it. A
// surface of the same size is used again; another size replaces it.
void CD3DRasterizer::GetCursorSurface(uint32_t size, CLockedSurfaceInfo& info)
{
    info = CLockedSurfaceInfo{};
    IDirect3DDevice9* device = m_device->GetDevice();
    if (m_cursorSurface)
    {
        D3DSURFACE_DESC desc;
        m_cursorSurface->GetDesc(desc);
        if (desc.Width != size || desc.Height != size)
        {
            m_cursorSurface->Release();
            m_cursorSurface = nullptr;
        }
    }
    if (!m_cursorSurface && device &&
        FAILED(device->CreateOffscreenPlainSurface(size, size, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                   &m_cursorSurface)))
        m_cursorSurface = nullptr;
    if (!m_cursorSurface)
        return;
    D3DLOCKED_RECT locked;
    HRESULT result = m_cursorSurface->LockRect(locked, nullptr, 0);
    if (FAILED(result))
    {
        LogFailure("Error in surface lock!\n", result);
        // Size and format are still reported, with null bits to show that nothing can be written.
        DescribeSurface(m_cursorSurface, info, nullptr);
        return;
    }
    DescribeSurface(m_cursorSurface, info, &locked);
}

void CD3DRasterizer::SetCursorImage(uint32_t hotSpotX, uint32_t hotSpotY)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!m_cursorSurface || !device)
        return;
    // The painting has to be finished and unlocked before the device takes the image.
    m_cursorSurface->UnlockRect();
    m_cursorHotSpotX = hotSpotX;
    m_cursorHotSpotY = hotSpotY;
    HRESULT result = device->SetCursorProperties(hotSpotX, hotSpotY, m_cursorSurface);
    if (FAILED(result))
        DebugPrintf("%s", GetD3DErrorText(result));
}

// Hands x and y on as given; no letterbox offset is added here.
void CD3DRasterizer::SetCursorPosition(int32_t x, int32_t y, bool immediate)
{
    if (IDirect3DDevice9* device = m_device->GetDevice())
        device->SetCursorPosition(x, y, immediate ? D3DCURSOR_IMMEDIATE_UPDATE : 0);
}

void CD3DRasterizer::ShowCursor(bool show)
{
    if (IDirect3DDevice9* device = m_device->GetDevice())
        device->ShowCursor(show);
}
