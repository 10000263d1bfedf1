/*
 * Connects the renderer to the application by filling two tables of callbacks, one taking a
 * rasterizer and one taking a scene context. Callbacks that need only the abstract interface call
 * it directly; those that need Direct3D features first narrow the pointer with AsD3D. Scene
 * callbacks reach their rasterizer through Attached. Most accept a missing object and then do
 * nothing or give a neutral answer. A rasterizer is created, initialised and attached to a
 * context, and from then on destroying the scene also destroys the rasterizer.
 */
#include "render/RenderSeams.h"

#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/MemoryManager.h"
#include "core/MobFile.h"
#include "image/Material.h"
#include "platform/win32/Window.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"

#include <algorithm>

namespace
{

// Null comes back both for a null argument and for a rasterizer of another class, so a single test
// in the callers covers both cases.
CD3DRasterizer* AsD3D(CRasterizerInterface* rasterizer)
{
    return dynamic_cast<CD3DRasterizer*>(rasterizer);
}

CRasterizerInterface* CreateRasterizer()
{
    return new CD3DRasterizer();
}

// Meant for a rasterizer that no context holds: DestroyScene deletes an attached one itself, and
// calling both would delete it twice. The virtual destructor also frees the global slot if this
// object held it.
void DestroyRasterizer(CRasterizerInterface* rasterizer)
{
    delete rasterizer;
}

bool InitRasterizer(CRasterizerInterface* rasterizer, void* window, CVideoSettings* video,
                    bool offscreenTargets, bool allowLetterbox)
{
    CD3DRasterizer* d3d = AsD3D(rasterizer);
    // The tests run left to right, so Init is reached only with a Direct3D rasterizer and settings
    // that can be dereferenced.
    return d3d && video && d3d->Init(window, *video, offscreenTargets, allowLetterbox);
}

void GetDeviceInfo(CRasterizerInterface* rasterizer, CRasterizerDeviceInfo& info)
{
    // Cleared first, so a caller without a usable device gets the default values and not leftovers
    // from an earlier query.
    info = CRasterizerDeviceInfo{};
    CD3DRasterizer* d3d = AsD3D(rasterizer);
    // A rasterizer can exist before its device does, so both are checked before the capabilities
    // are read.
    if (!d3d || !d3d->GetDevice().GetDevice())
        return;
    const platform::D3DCAPS9& caps = d3d->GetDevice().GetCaps();
    info.m_maxTextureWidth = caps.MaxTextureWidth;
    info.m_maxTextureHeight = caps.MaxTextureHeight;
    info.m_textureCaps = caps.TextureCaps;
    info.m_availableTextureMemory = d3d->GetAvailableTextureMemory();
}

void DisableHardwareTransform(CRasterizerInterface* rasterizer, bool disable)
{
    if (rasterizer)
        rasterizer->DisableHardwareTransform(disable);
}

void GetDisplayMode(CRasterizerInterface* rasterizer, int32_t& width, int32_t& height)
{
    CD3DRasterizer* d3d = AsD3D(rasterizer);
    width = d3d ? int32_t(d3d->GetModeWidth()) : 0;
    height = d3d ? int32_t(d3d->GetModeHeight()) : 0;
}

// No rasterizer counts as windowed, the same answer the base class gives.
bool IsWindowed(CRasterizerInterface* rasterizer)
{
    return !rasterizer || rasterizer->IsWindowed();
}

// The settings' defaults read the texture memory before any window exists: a probe device.
bool ProbeTextureMemory(uint32_t& bytes)
{
    // Being a full rasterizer, the probe takes the global slot if that is empty. Its destructor
    // gives the slot back on return, so the real rasterizer constructed later can still register.
    // On failure bytes is left unchanged.
    CD3DRasterizer probe;
    if (!probe.CreateOfflineDevice(nullptr))
        return false;
    bytes = probe.GetAvailableTextureMemory();
    return true;
}

// Alpha 0xFF in the top byte, with red, green and blue at zero.
constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;

CSceneDrawContext* CreateScene(CSettings* settings)
{
    auto* context = new CSceneDrawContext();
    // Without settings the context keeps the value its own constructor gave it.
    if (settings)
        context->SetScreenDrawValue(settings->m_video.m_textureQuality);
    return context;
}

// The rasterizer goes first; the context then only learns that it has none.
void DestroyScene(CSceneDrawContext* context)
{
    if (!context)
        return;
    // Deleting null is allowed, so a context with nothing attached needs no separate test. Until
    // the next line runs, the context still holds the address of the deleted object.
    delete context->GetDefaultRasterizer();
    context->ReplaceRasterizer(nullptr);
    delete context;
}

// Folds two cases into one null: no context, and a context with no rasterizer attached.
CRasterizerInterface* Attached(CSceneDrawContext* context)
{
    return context ? context->GetDefaultRasterizer() : nullptr;
}

void ClearScene(CSceneDrawContext* context)
{
    context->Clear(true, true, OPAQUE_BLACK);
}

void PresentScene(CSceneDrawContext* context)
{
    if (CRasterizerInterface* rasterizer = Attached(context))
        rasterizer->Present();
}

void PresentBlankFrame(CSceneDrawContext* context)
{
    if (CRasterizerInterface* rasterizer = Attached(context))
        rasterizer->PresentBlankFrame();
}

bool IsBackBufferLocked(CSceneDrawContext* context)
{
    CRasterizerInterface* rasterizer = Attached(context);
    // The bits pointer is null while the surface is not locked, so this query needs no lock of its
    // own.
    return rasterizer && rasterizer->GetBackBufferInfo().m_bits != nullptr;
}

void UnlockBackBuffer(CSceneDrawContext* context)
{
    if (CRasterizerInterface* rasterizer = Attached(context))
        rasterizer->UnlockBackBuffer();
}

void ResetTextureCache(CSceneDrawContext* context)
{
    if (CRasterizerInterface* rasterizer = Attached(context))
        rasterizer->ResetTextureCache();
}

void ResetDeviceObjects(CSceneDrawContext* context)
{
    if (CRasterizerInterface* rasterizer = Attached(context))
        rasterizer->ResetDeviceObjects();
}

void FlushTextureCache(CSceneDrawContext* context)
{
    if (CRasterizerInterface* rasterizer = Attached(context))
        rasterizer->FlushTextureCache();
}

void ReleaseCustomTextures(CSceneDrawContext* context)
{
    if (CRasterizerInterface* rasterizer = Attached(context))
        rasterizer->ReleaseCustomTextures();
}

// Measures the back buffer, not the display mode that GetDisplayMode reports; 0 means there is no
// rasterizer.
int32_t GetScreenWidth(CSceneDrawContext* context)
{
    CRasterizerInterface* rasterizer = Attached(context);
    return rasterizer ? int32_t(rasterizer->GetBackBufferInfo().m_width) : 0;
}

int32_t GetScreenHeight(CSceneDrawContext* context)
{
    CRasterizerInterface* rasterizer = Attached(context);
    return rasterizer ? int32_t(rasterizer->GetBackBufferInfo().m_height) : 0;
}

void AttachRasterizer(CSceneDrawContext* context, CRasterizerInterface* rasterizer)
{
    if (!context)
        return;
    // The rasterizer receives the address of the context's frame number, not a copy, so the
    // context has to outlive it. DestroyScene keeps to this by deleting the rasterizer first.
    // Other rasterizer classes skip this step but are still attached.
    if (CD3DRasterizer* d3d = AsD3D(rasterizer))
        d3d->SetSceneFrameSource(context->GetFrameNumberAddress());
    context->Attach(rasterizer, nullptr);
}

bool GetBackBufferInfo(CRasterizerInterface* rasterizer, int32_t& bytesPerPixel, uint32_t& greenMask)
{
    if (!rasterizer)
        return false;
    CLockedSurfaceInfo info = rasterizer->GetBackBufferInfo();
    // A zero dimension is taken to mean there is no back buffer yet. Both outputs are then left
    // untouched, so the caller must test the result before using them.
    if (info.m_width == 0 || info.m_height == 0)
        return false;
    bytesPerPixel = int32_t(info.m_bytesPerPixel);
    // The mask tells apart formats of equal size: at 2 bytes per pixel, 5-6-5 has green mask
    // 0x07E0 and 5-5-5 has 0x03E0.
    greenMask = info.m_greenMask;
    return true;
}

void ShowCursor(CRasterizerInterface* rasterizer, bool show)
{
    if (CD3DRasterizer* d3d = AsD3D(rasterizer))
        d3d->ShowCursor(show);
}

void RequestScreenshot(CRasterizerInterface* rasterizer, const char* fileName)
{
    if (rasterizer)
        rasterizer->RequestScreenshot(fileName);
}

// Null stands for no failure text, so callers need not test for an empty string. The text is not
// copied here; keep a copy if it is needed after the rasterizer changes or goes away.
const char* ScreenshotFailure(CRasterizerInterface* rasterizer)
{
    CD3DRasterizer* d3d = AsD3D(rasterizer);
    return d3d && !d3d->GetScreenshotFailure().empty() ? d3d->GetScreenshotFailure().c_str() : nullptr;
}

// Settings sent through this while there is no cache are dropped, not remembered, so they have to
// be sent again once a cache exists.
CFixedTextureCache* CacheOf(CRasterizerInterface* rasterizer)
{
    CD3DRasterizer* d3d = AsD3D(rasterizer);
    return d3d ? d3d->GetTextureCache() : nullptr;
}

void SetSizeClassBudgets(CRasterizerInterface* rasterizer, int32_t minimumTotal, int32_t maximumTotal,
                         const std::vector<float>& weights)
{
    // Negative totals are raised to 0 before the cast to unsigned; otherwise -1 would turn into a
    // budget of 4294967295.
    if (CFixedTextureCache* cache = CacheOf(rasterizer))
        cache->SetSizeClassBudgets(uint32_t(std::max(minimumTotal, 0)), uint32_t(std::max(maximumTotal, 0)),
                                   weights);
}

void SetMaxCounts(CRasterizerInterface* rasterizer, const std::vector<int32_t>& counts)
{
    if (CFixedTextureCache* cache = CacheOf(rasterizer))
        cache->SetMaxCounts(counts);
}

int32_t GetAnisotropy(CRasterizerInterface* rasterizer)
{
    CD3DRasterizer* d3d = AsD3D(rasterizer);
    return d3d ? d3d->GetAnisotropy() : 0;
}

void SetMipLodBias(CRasterizerInterface* rasterizer, float bias)
{
    if (CD3DRasterizer* d3d = AsD3D(rasterizer))
        d3d->SetMipLodBias(bias);
}

void SetCompression(CRasterizerInterface* rasterizer, bool enabled)
{
    if (CFixedTextureCache* cache = CacheOf(rasterizer))
        cache->SetCompression(enabled);
}

// Reads the first material of the container into a temporary material and looks at its bitmap.
bool HasCompressedMaterial(const char* containerPath)
{
    if (!containerPath)
        return false;
    CMaterial material;
    CFileReference reference(containerPath, 0, -1);
    // False covers several cases alike: no path, a material that could not be read, one without a
    // primary bitmap, and one whose bitmap lacks the flag.
    if (!material.ReloadFromSource(&reference, 1))
        return false;
    CTextureBitmap* bitmap = material.GetPrimaryBitmap();
    // The flag is read while the temporary material is still alive, and only the answer leaves the
    // function. Only the DXT3 bit is looked at.
    return bitmap && (bitmap->GetFlags() & BITMAP_DXT3) != 0;
}

// Takes no context and asks the global rasterizer, which is the first one constructed and not
// necessarily the one attached to a given scene. The four values are copied in the order left,
// top, right, bottom; on false the array is not written.
bool ReadSecondaryStats(int32_t values[4])
{
    CRasterizerInterface* rasterizer = GetRasterizerInterface();
    const int32_t* stats = rasterizer ? rasterizer->GetSecondaryStats() : nullptr;
    if (!stats)
        return false;
    for (int i = 0; i < 4; ++i)
        values[i] = stats[i];
    return true;
}

} // namespace

// Has to run before anything calls through these tables. It only assigns slots and creates no
// rasterizer, so devices appear later, through Create and Init.
void RegisterRenderer()
{
    platform::SetOpenGLWindows(true);
    // The reference matters here and for the scene table below: without it the assignments would
    // fill a local copy and be lost.
    auto& r = GetWorldSeams().rasterizer;
    r.Create = CreateRasterizer;
    r.Destroy = DestroyRasterizer;
    r.Init = InitRasterizer;
    r.GetDeviceInfo = GetDeviceInfo;
    r.DisableHardwareTransform = DisableHardwareTransform;
    r.GetDisplayMode = GetDisplayMode;
    r.IsWindowed = IsWindowed;
    r.GetAttached = Attached;
    r.Attach = AttachRasterizer;
    r.GetBackBufferInfo = GetBackBufferInfo;
    r.ShowCursor = ShowCursor;
    r.RequestScreenshot = RequestScreenshot;
    r.ScreenshotFailure = ScreenshotFailure;
    r.SetSizeClassBudgets = SetSizeClassBudgets;
    r.SetMaxCounts = SetMaxCounts;
    r.SetCompression = SetCompression;
    r.GetAnisotropy = GetAnisotropy;
    r.SetMipLodBias = SetMipLodBias;
    r.HasCompressedMaterial = HasCompressedMaterial;
    // The memory probe and the statistics reader are registered outside the two tables, since
    // neither is handed a rasterizer or a context.
    GetMachineProbe().GetAvailableTextureMemory = ProbeTextureMemory;
    SetSecondaryStatsSource(ReadSecondaryStats);

    auto& scene = GetWorldSeams().scene;
    scene.Create = CreateScene;
    scene.Destroy = DestroyScene;
    scene.Clear = ClearScene;
    scene.Present = PresentScene;
    scene.PresentBlankFrame = PresentBlankFrame;
    scene.IsBackBufferLocked = IsBackBufferLocked;
    scene.UnlockBackBuffer = UnlockBackBuffer;
    scene.ResetTextureCache = ResetTextureCache;
    scene.ResetDeviceObjects = ResetDeviceObjects;
    scene.GetScreenWidth = GetScreenWidth;
    scene.GetScreenHeight = GetScreenHeight;
    scene.FlushTextureCache = FlushTextureCache;
    scene.ReleaseCustomTextures = ReleaseCustomTextures;
}
