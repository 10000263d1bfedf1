// The Direct3D rasterizer's texture operations: custom textures by index or bitmap, texture locks,
// Targa dumps and texture files, and the pixel-data conversion through scratch surfaces.
#include "render/D3DRasterizer.h"

#include "core/Log.h"
#include "core/ThreadLock.h"
#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9Formats.h"
#include "platform/d3dx/LoadSurface.h"

#include <cstring>

using namespace platform;

namespace
{

// Holds the rasterizer's thread lock for a scope.
struct LockScope
{
    // A null lock is accepted and leaves the scope unguarded, so callers need not test what
    // GetThreadLock() returns. The pointer is only borrowed, and a copy of this object would
    // unlock a second time.
    explicit LockScope(CBaseQZThreadLock* lock) : m_lock(lock)
    {
        if (m_lock)
            m_lock->Lock(true);
    }
    ~LockScope()
    {
        if (m_lock)
            m_lock->Unlock();
    }
    CBaseQZThreadLock* m_lock;
};

// Free-function form of ConvertPixelData, to be installed as a callback that receives the
// rasterizer with each call. A size or pitch above the int32_t range turns negative in the casts
// and is refused there.
bool ConvertThroughRasterizer(CRasterizerInterface* rasterizer, const uint8_t* sourceBits, uint32_t width,
                              uint32_t height, uint32_t sourcePitch, uint32_t sourceFormat,
                              uint32_t targetFormat, std::vector<uint8_t>& out)
{
    return rasterizer && rasterizer->ConvertPixelData(sourceBits, int32_t(width), int32_t(height),
                                                      int32_t(sourcePitch), sourceFormat, targetFormat, out);
}

} // namespace

void CD3DRasterizer::InstallPixelDataConverter()
{
    SetPixelDataConverter(ConvertThroughRasterizer);
}

// Without a texture cache the lock fails and info is left untouched. A successful lock has to be
// paired with UnlockTexture on the same bitmap.
bool CD3DRasterizer::LockTexture(CTextureBitmap* bitmap, int32_t face, CLockedSurfaceInfo& info, bool discard)
{
    return m_textureCache && m_textureCache->LockTexture(bitmap, face, info, discard);
}

bool CD3DRasterizer::UnlockTexture(CTextureBitmap* bitmap, int32_t)
{
    return m_textureCache && m_textureCache->UnlockTexture(bitmap);
}

int32_t CD3DRasterizer::GetTextureCacheFrame()
{
    return m_textureCache ? m_textureCache->GetFrame() : 0;
}

void CD3DRasterizer::ResetTextureCache()
{
    if (m_textureCache)
        m_textureCache->Reset();
}

void CD3DRasterizer::FlushTextureCache()
{
    if (m_textureCache)
        m_textureCache->FlushAll();
}

void CD3DRasterizer::SaveCustomTextureToTarga(int32_t customIndex, const char* baseFileName)
{
    if (m_textureCache)
        m_textureCache->SaveTextureToTarga(m_textureCache->GetEntry(customIndex), baseFileName);
}

void CD3DRasterizer::SaveTextureToTarga(CTextureBitmap* bitmap, const char* fileName)
{
    if (m_textureCache && bitmap && bitmap->GetHardwareTexture())
        m_textureCache->SaveTextureToTarga(bitmap->GetHardwareTexture(), fileName);
}

// Converts by letting D3DX load the source pixels into a scratch surface of the target format and
// reading that surface back. The result is appended to out, whose earlier contents stay; when
// false is returned, nothing has been appended.
bool CD3DRasterizer::ConvertPixelData(const void* sourceBits, int32_t width, int32_t height,
                                      int32_t sourcePitch, uint32_t sourceFormat, uint32_t targetFormat,
                                      std::vector<uint8_t>& out)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device)
        return false;
    D3DFORMAT target = D3DFORMAT(targetFormat);
    // Block formats store 4 by 4 texel blocks, so a side below 4 holds no whole block and is
    // refused.
    if (IsBlockFormat(target) && (width < 4 || height < 4))
        return false;
    if (!sourceBits || width <= 0 || height <= 0 || sourcePitch <= 0)
        return false;
    IDirect3DSurface9* scratch = nullptr;
    // Scratch-pool surfaces can have formats the device itself does not support, which suits data
    // that is converted but not drawn.
    if (FAILED(device->CreateOffscreenPlainSurface(uint32_t(width), uint32_t(height), target, D3DPOOL_SCRATCH,
                                                   &scratch)))
        return false;
    RECT whole{0, 0, width, height};
    bool converted = false;
    if (SUCCEEDED(D3DXLoadSurfaceFromMemory(scratch, nullptr, nullptr, sourceBits, D3DFORMAT(sourceFormat),
                                            uint32_t(sourcePitch), nullptr, &whole, D3DX_DEFAULT, 0)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(scratch->LockRect(locked, nullptr, D3DLOCK_READONLY)))
        {
            const auto* bits = static_cast<const uint8_t*>(locked.pBits);
            if (IsBlockFormat(target))
            {
                // Rows are counted in blocks: a 16 by 8 image gives 4 blocks per row and 2 rows.
                // Copying rowBytes instead of the pitch leaves out any padding the driver puts
                // after a row.
                size_t rowBytes = size_t(width / 4) * BlockBytes(target);
                for (int32_t row = 0; row < height / 4; ++row)
                    out.insert(out.end(), bits + size_t(row) * size_t(locked.Pitch),
                               bits + size_t(row) * size_t(locked.Pitch) + rowBytes);
            }
            else
            {
                for (int32_t row = 0; row < height; ++row)
                    out.insert(out.end(), bits + size_t(row) * size_t(locked.Pitch),
                               bits + size_t(row + 1) * size_t(locked.Pitch));
            }
            scratch->UnlockRect();
            converted = true;
        }
    }
    // Reached on success and failure alike once the surface exists, so its reference is given back
    // either way.
    scratch->Release();
    return converted;
}

void CD3DRasterizer::ReleaseCustomTextures()
{
    if (m_textureCache)
        m_textureCache->ReleaseCustomTextures();
}

// Tries the formats in list order and stops at the first for which the cache makes an entry, so at
// most one texture comes out of a call. The result is its index, or -1 when the list is empty,
// every format fails or there is no cache.
int32_t CD3DRasterizer::CreateCustomTextures(CTextureBitmap* bitmap, std::vector<uint32_t>& formats,
                                             int32_t width, int32_t height, int32_t depth, bool renderTarget,
                                             bool mipmaps, bool dynamic, bool cube, bool managed)
{
    if (!m_textureCache)
        return -1;
    for (uint32_t format : formats)
    {
        int32_t index = -1;
        {
            LockScope hold(GetThreadLock());
            index = m_textureCache->CreateCustomTextureEntry(D3DFORMAT(format), this, width, height, depth,
                                                             renderTarget, mipmaps, dynamic, cube, managed);
        }
        if (index < 0)
            continue;
        if (bitmap)
        {
            LockScope hold(GetThreadLock());
            m_textureCache->AttachBitmap(bitmap, index);
        }
        return index;
    }
    return -1;
}

// Returns the index of the custom texture the bitmap already has, or makes a new one and attaches
// it. A null bitmap is allowed; the entry is then created without being attached.
int32_t CD3DRasterizer::CreateCustomTextureFor(CBitmapBase* bitmap, uint32_t format, int32_t width,
                                               int32_t height, int32_t depth, bool renderTarget, bool mipmaps,
                                               bool dynamic, bool cube, bool managed)
{
    if (!m_textureCache)
        return -1;
    if (bitmap && bitmap->GetHardwareTexture())
    {
        // An existing custom entry is returned as it is: the requested format, size and flags are
        // not compared with it.
        if (auto* entry = dynamic_cast<CCustomTextureEntry*>(bitmap->GetHardwareTexture()))
            return entry->m_index;
        // Any other kind of hardware texture has to go before the new entry takes its place on the
        // bitmap.
        LockScope hold(GetThreadLock());
        bitmap->ReleaseHardwareTexture();
    }
    int32_t index = -1;
    {
        LockScope hold(GetThreadLock());
        index = m_textureCache->CreateCustomTextureEntry(D3DFORMAT(format), this, width, height, depth,
                                                         renderTarget, mipmaps, dynamic, cube, managed);
    }
    if (index >= 0 && bitmap)
    {
        LockScope hold(GetThreadLock());
        m_textureCache->AttachBitmap(bitmap, index);
    }
    return index;
}

int32_t CD3DRasterizer::CreateCustomTexture(CTextureBitmap* bitmap, uint32_t format, int32_t width,
                                            int32_t height, int32_t depth, bool renderTarget, bool mipmaps,
                                            bool dynamic, bool cube, bool managed)
{
    return CreateCustomTextureFor(bitmap, format, width, height, depth, renderTarget, mipmaps, dynamic, cube,
                                  managed);
}

int32_t CD3DRasterizer::GetCustomTextureStatusByIndex(int32_t index)
{
    return m_textureCache ? m_textureCache->GetCustomTextureStatus(index) : 2;
}

int32_t CD3DRasterizer::GetCustomTextureStatus(CTextureBitmap* bitmap)
{
    // The cast yields null for a hardware texture that is not a custom one, so such a bitmap gets
    // the same answer, 2, as a null bitmap or a missing cache.
    auto* entry = bitmap ? dynamic_cast<CCustomTextureEntry*>(bitmap->GetHardwareTexture()) : nullptr;
    if (!entry || !m_textureCache)
        return 2;
    return m_textureCache->GetCustomTextureStatus(entry->m_index);
}

bool CD3DRasterizer::LoadOrSaveCustomTexture(int32_t index, CFileReference* file, uint32_t, bool save)
{
    return m_textureCache && m_textureCache->LoadOrSaveCustomTexture(index, file, save);
}
