// Custom textures of the cache: entries, their Direct3D objects and depth surfaces, palettes, the
// pixel transfer from bitmaps, locks, and textures read from and written to files.
#include "render/TextureCache.h"

#include "app/Settings.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/MobFile.h"
#include "core/Profiler.h"
#include "image/Material.h"
#include "image/PixelFormat.h"
#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9Formats.h"
#include "platform/d3dx/LoadSurface.h"
#include "platform/d3dx/SaveSurface.h"
#include "render/D3DDevice.h"
#include "render/D3DRasterizer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace platform;

namespace
{

constexpr int32_t MEMORY_CATEGORY_MISC_GRAPHICS = 4;
constexpr uint16_t PROFILE_TEXTURES = 8;
const char* const TEMPORARY_DDS = "temp.dds";
constexpr uint32_t TRANSPARENT_KEY = 0xFF000000u;

void LogResult(const char* message, HRESULT result)
{
    DebugPrintf("%s", message);
    DebugPrintf("%s", GetD3DErrorText(result));
}

int32_t Log2(uint32_t value)
{
    return value ? 31 - std::countl_zero(value) : 0;
}

bool IsPow2(int32_t value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// The profiler section stays balanced on every way out.
struct ProfileScope
{
    explicit ProfileScope(const char* name) : m_name(name)
    {
        GetProfiler().BeginSection(name, PROFILE_TEXTURES);
    }
    ~ProfileScope() { GetProfiler().EndSection(m_name, PROFILE_TEXTURES); }
    const char* m_name;
};

// Uncompressed pixels of 16, 24 or 32 bits described by channel masks.
bool IsMaskedLayout(const CTextureBitmap& bitmap)
{
    const uint32_t bits = bitmap.GetBitsPerPixel();
    return (bitmap.GetFlags() & (BITMAP_DXT1 | BITMAP_DXT2 | BITMAP_DXT3 | BITMAP_DXT4 | BITMAP_DXT5 |
                                 BITMAP_PALETTIZED)) == 0 &&
           (bits == 16 || bits == 24 || bits == 32) &&
           (bitmap.GetRedMask() | bitmap.GetGreenMask() | bitmap.GetBlueMask()) != 0;
}

bool HasAlphaBits(const CTextureBitmap& bitmap)
{
    return (bitmap.GetFlags() & (BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL)) != 0;
}

// Writes 32-bit ARGB pixels as a Targa file through a temporary material.
bool SaveArgbAsTarga(const uint32_t* pixels, uint32_t width, uint32_t height, const char* fileName)
{
    CMaterial material;
    material.CreateFromPixels(const_cast<uint32_t*>(pixels), 4, width, height, 0xFF0000u, 0xFF00u, 0xFFu,
                              0xFF000000u, 0, "debugtexture", true);
    return material.SaveTarga(fileName, false, 0);
}

} // namespace

// --- Palettes ---

int32_t CTexturePaletteTable::Add(const uint32_t* colors, int32_t count, IDirect3DDevice9* device)
{
    Palette palette;
    // One entry per colour, but never more than the 256 a palette holds.
    int32_t used = std::clamp(count, 0, 256);
    for (int32_t i = 0; i < 256; ++i)
    {
        uint32_t color = i < used && colors ? colors[i] : 0;
        palette.entries[i] = PALETTEENTRY{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 255};
    }
    for (size_t i = 0; i < m_palettes.size(); ++i)
        if (m_palettes[i].references > 0 &&
            std::memcmp(m_palettes[i].entries, palette.entries, sizeof(palette.entries)) == 0)
        {
            ++m_palettes[i].references;
            return int32_t(i);
        }
    size_t index = m_palettes.size();
    for (size_t i = 0; i < m_palettes.size(); ++i)
        if (m_palettes[i].references <= 0)
        {
            index = i;
            break;
        }
    if (index == m_palettes.size())
        m_palettes.emplace_back();
    palette.references = 1;
    m_palettes[index] = palette;
    if (device)
        device->SetPaletteEntries(uint32_t(index), m_palettes[index].entries);
    return int32_t(index);
}

void CTexturePaletteTable::Remove(int32_t index)
{
    if (index < 0 || size_t(index) >= m_palettes.size())
    {
        DebugPrintf("Removing an invalid Palette.\n");
        return;
    }
    --m_palettes[size_t(index)].references;
}

const PALETTEENTRY* CTexturePaletteTable::GetEntries(int32_t index) const
{
    return index >= 0 && size_t(index) < m_palettes.size() ? m_palettes[size_t(index)].entries : nullptr;
}

int32_t CTexturePaletteTable::GetReferences(int32_t index) const
{
    return index >= 0 && size_t(index) < m_palettes.size() ? m_palettes[size_t(index)].references : 0;
}

// --- Custom entries ---

IDirect3DSurface9* CCustomTextureEntry::GetSurface(uint32_t face, uint32_t level) const
{
    IDirect3DSurface9* surface = nullptr;
    if (!m_texture)
        return nullptr;
    if (m_cube)
    {
        if (face > 5 || FAILED(static_cast<IDirect3DCubeTexture9*>(m_texture)->GetCubeMapSurface(
                            D3DCUBEMAP_FACES(face), level, &surface)))
            return nullptr;
        return surface;
    }
    if (FAILED(static_cast<IDirect3DTexture9*>(m_texture)->GetSurfaceLevel(level, &surface)))
        return nullptr;
    return surface;
}

uint32_t CCustomTextureEntry::GetLevelCount() const
{
    return m_texture ? m_texture->GetLevelCount() : 0;
}

void CCustomTextureEntry::GetTexelColor(uint32_t& color, float u, float v, int mipLevel)
{
    color = 0xFFFFFFFFu;
    if (!m_texture || m_cube || m_depth > 1 || GetLevelCount() == 0)
        return;
    uint32_t level = uint32_t(std::clamp<int64_t>(mipLevel, 0, int64_t(GetLevelCount()) - 1));
    IDirect3DSurface9* surface = GetSurface(0, level);
    if (!surface)
        return;
    color = ReadSurfaceTexel(surface, u, v);
    surface->Release();
}

void CCustomTextureEntry::Release()
{
    if (m_bitmap)
    {
        if (m_bitmap->GetHardwareTexture() == this)
            m_bitmap->SetHardwareTexture(nullptr);
        m_bitmap = nullptr;
    }
    if (m_paletteIndex >= 0 && m_rasterizer)
        m_rasterizer->GetPaletteTable().Remove(m_paletteIndex);
    m_paletteIndex = -1;
    if (m_lockedSurface)
    {
        m_lockedSurface->UnlockRect();
        m_lockedSurface->Release();
        m_lockedSurface = nullptr;
    }
    if (m_texture)
    {
        m_texture->Release();
        m_texture = nullptr;
    }
    if (m_proxy)
    {
        m_proxy->Release();
        m_proxy = nullptr;
    }
    m_valid = false;
    m_released = true;
}

IDirect3DBaseTexture9* CCustomTextureEntry::GetTexture(CFixedTextureCache& cache)
{
    if (!m_texture || m_renderTarget)
        return m_texture;
    auto* bitmap = dynamic_cast<CTextureBitmap*>(m_bitmap);
    bool fill = !m_valid || (!m_cube && bitmap && (bitmap->GetFlags() & BITMAP_DIRTY));
    if (fill && m_cube)
    {
        if (auto* cubemap = dynamic_cast<CCubemap*>(m_bitmap))
        {
            for (uint32_t face = 0; face < 6; ++face)
                for (uint32_t level = 0; level < GetLevelCount(); ++level)
                    if (IDirect3DSurface9* surface = GetSurface(face, level))
                    {
                        if (CTextureBitmap* faceBitmap = cubemap->GetFace(int(face)))
                            cache.FillSurfaceWithTextureData(surface, faceBitmap, nullptr);
                        surface->Release();
                    }
            m_valid = true;
        }
    }
    else if (fill && bitmap)
    {
        CTexturePaletteTable* palettes = m_rasterizer ? &m_rasterizer->GetPaletteTable() : nullptr;
        if (palettes)
        {
            if (m_paletteIndex >= 0)
                palettes->Remove(m_paletteIndex);
            m_paletteIndex = -1;
            if (bitmap->GetFlags() & BITMAP_PALETTIZED)
                m_paletteIndex = palettes->Add(bitmap->GetPalette(), int32_t(bitmap->GetPaletteCount()),
                                               cache.GetDevice());
        }
        if (bitmap->GetPixelData())
        {
            PALETTEENTRY copy[256];
            const PALETTEENTRY* palette = nullptr;
            if (palettes && palettes->GetEntries(m_paletteIndex))
            {
                std::memcpy(copy, palettes->GetEntries(m_paletteIndex), sizeof(copy));
                palette = copy;
            }
            for (uint32_t level = 0; level < GetLevelCount(); ++level)
                if (IDirect3DSurface9* surface = GetSurface(0, level))
                {
                    cache.FillSurfaceWithTextureData(surface, bitmap, palette);
                    surface->Release();
                }
        }
        m_valid = true;
        bitmap->SetFlags(bitmap->GetFlags() & ~BITMAP_DIRTY);
    }
    if (m_paletteIndex >= 0 && cache.GetDevice() &&
        !(m_rasterizer && m_rasterizer->IsPaletteCurrent(m_paletteIndex)))
    {
        cache.GetDevice()->SetCurrentTexturePalette(uint32_t(m_paletteIndex));
        if (m_rasterizer)
            m_rasterizer->SetCurrentPaletteRecord(m_paletteIndex);
    }
    return m_texture;
}

int32_t CFixedTextureCache::CreateCustomTextureEntry(D3DFORMAT format, CD3DRasterizer* rasterizer,
                                                     int32_t width, int32_t height, int32_t depth,
                                                     bool renderTarget, bool mipmapped, bool dynamic,
                                                     bool cube, bool managed)
{
    if (renderTarget)
        dynamic = false;
    if (depth == 0)
        depth = 1;
    D3DRESOURCETYPE type = cube        ? D3DRTYPE_CUBETEXTURE
                           : depth < 2 ? D3DRTYPE_TEXTURE
                                       : D3DRTYPE_VOLUMETEXTURE;
    if (!m_d3d || FAILED(m_d3d->CheckDeviceFormat(m_caps.AdapterOrdinal, D3DDEVTYPE_HAL, DesktopFormat(),
                                                  renderTarget ? D3DUSAGE_RENDERTARGET : 0, type, format)))
        return -1;
    if (width <= 0 || height <= 0)
        return -1;
    width = std::min(width, int32_t(m_caps.MaxTextureWidth));
    height = std::min(height, int32_t(m_caps.MaxTextureHeight));
    if (!IsPow2(width) || !IsPow2(height))
    {
        if ((m_caps.TextureCaps & D3DPTEXTURECAPS_POW2) &&
            !(m_caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))
            return -1;
        mipmapped = false;
    }
    auto* entry = new CCustomTextureEntry();
    entry->m_format = format;
    entry->m_rasterizer = rasterizer;
    entry->m_width = width;
    entry->m_height = height;
    entry->m_depth = depth;
    entry->m_renderTarget = renderTarget;
    entry->m_dynamic = dynamic;
    entry->m_mipmapped = mipmapped;
    entry->m_cube = cube;
    entry->m_managed = managed;
    if (cube && mipmapped && !(m_caps.CubeTextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR))
        entry->m_mipmapped = false;

    int32_t index = -1;
    for (size_t i = 0; i < m_customEntries.size(); ++i)
        if (m_customEntries[i]->m_released)
        {
            CCustomTextureEntry* old = m_customEntries[i];
            if (old->m_bitmap || old->m_texture)
                old->Release();
            DebugPrintf("CreateCustomTextureEntry: Replacing Released Entry (%dx%d) with new (%dx%d)\n",
                        int(old->m_width), int(old->m_height), int(width), int(height));
            delete old;
            m_customEntries[i] = entry;
            index = int32_t(i);
            break;
        }
    if (index < 0)
    {
        index = int32_t(m_customEntries.size());
        m_customEntries.push_back(entry);
    }
    entry->m_index = index;

    if (!CreateCustomD3D(index))
        FlushAll();
    else if (renderTarget)
    {
        uint32_t log = uint32_t(Log2(uint32_t(width)));
        if (log >= m_depthSurfaces.size() || !m_depthSurfaces[log])
            CreateDepthSurfaces();
    }
    return index;
}

IDirect3DBaseTexture9* CFixedTextureCache::CreateCustomSurfaceTexture(const CCustomTextureEntry& entry,
                                                                      uint32_t usage, D3DPOOL pool)
{
    uint32_t width = uint32_t(entry.m_width), height = uint32_t(entry.m_height);
    if (width < 4 || height < 4)
        DebugPrintf("Too Small Size!!!\n");
    uint32_t smaller = std::min(width, height);
    uint32_t levels = entry.m_mipmapped ? uint32_t(std::max(Log2(smaller) - 1, 1)) : 1u;
    HRESULT result = D3DERR_INVALIDCALL;
    IDirect3DBaseTexture9* texture = nullptr;
    if (m_device && entry.m_depth < 2)
    {
        if (entry.m_cube)
        {
            IDirect3DCubeTexture9* cube = nullptr;
            result = m_device->CreateCubeTexture(smaller, levels, usage, entry.m_format, pool, &cube);
            texture = cube;
        }
        else
        {
            IDirect3DTexture9* flat = nullptr;
            result = m_device->CreateTexture(width, height, levels, usage, entry.m_format, pool, &flat);
            texture = flat;
        }
    }
    if (FAILED(result))
    {
        DebugPrintf("TextureSize = %d, %d\n", int(width), int(height));
        return nullptr;
    }
    return texture;
}

bool CFixedTextureCache::CreateCustomD3D(int32_t index)
{
    CCustomTextureEntry* entry = GetEntry(index);
    if (!entry || entry->m_released)
        return false;
    if (entry->m_texture)
        return true;
    bool granted = false;
    if (entry->m_dynamic)
    {
        CVideoSettings* video = GetVideoSettings();
        bool safeMode = video && video->m_safeMode;
        bool deviceCan = !safeMode && (m_caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES);
        if (deviceCan)
        {
            granted = m_d3d && SUCCEEDED(m_d3d->CheckDeviceFormat(m_caps.AdapterOrdinal, D3DDEVTYPE_HAL,
                                                                  DesktopFormat(), D3DUSAGE_DYNAMIC,
                                                                  D3DRTYPE_TEXTURE, entry->m_format));
            if (!granted)
                DebugPrintf("CFixedTextureCache: Specific Dynamic Usage Disabled (overall ok)\n");
        }
    }
    uint32_t usage = (entry->m_renderTarget ? D3DUSAGE_RENDERTARGET : 0) | (granted ? D3DUSAGE_DYNAMIC : 0);
    entry->m_texture =
        CreateCustomSurfaceTexture(*entry, usage, entry->m_managed ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT);
    if (entry->m_texture && entry->m_dynamic && !granted)
    {
        entry->m_proxy = CreateCustomSurfaceTexture(*entry, 0, D3DPOOL_SYSTEMMEM);
        if (!entry->m_proxy)
        {
            entry->m_texture->Release();
            entry->m_texture = nullptr;
            DebugPrintf("CFixedTextureCache: Could not create proxy dynamic texture -- aborting!\n");
        }
    }
    entry->m_valid = false;
    if (entry->m_texture && entry->m_bitmap)
        entry->GetTexture(*this);
    return entry->m_texture != nullptr;
}

void CFixedTextureCache::CreateCustomTexturesOfPool(bool managed)
{
    for (size_t i = 0; i < m_customEntries.size(); ++i)
        if (m_customEntries[i]->m_managed == managed)
            CreateCustomD3D(int32_t(i));
}

void CFixedTextureCache::ReleaseCustomTextures()
{
    FlushAll();
    std::vector<CCustomTextureEntry*> entries;
    entries.swap(m_customEntries);
    for (CCustomTextureEntry* entry : entries)
    {
        entry->Release();
        delete entry;
    }
}

bool CFixedTextureCache::AttachBitmap(CBitmapBase* bitmap, int32_t index)
{
    CCustomTextureEntry* entry = GetEntry(index);
    if (!bitmap || !entry || entry->m_released || entry->m_bitmap || bitmap->GetHardwareTexture())
        return false;
    entry->m_bitmap = bitmap;
    bitmap->SetHardwareTexture(entry);
    entry->m_valid = false;
    if (entry->m_texture)
        entry->GetTexture(*this);
    return true;
}

CCustomTextureEntry* CFixedTextureCache::GetEntry(int32_t index) const
{
    return index >= 0 && size_t(index) < m_customEntries.size() ? m_customEntries[size_t(index)] : nullptr;
}

IDirect3DBaseTexture9* CFixedTextureCache::GetCustomTexture(int32_t index)
{
    EnsureAllocated();
    CCustomTextureEntry* entry = GetEntry(index);
    return entry ? entry->GetTexture(*this) : nullptr;
}

int32_t CFixedTextureCache::GetCustomTextureStatus(int32_t index)
{
    EnsureAllocated();
    CCustomTextureEntry* entry = GetEntry(index);
    if (!entry || !entry->m_texture)
        return 2;
    return entry->m_valid ? 0 : 1;
}

void CFixedTextureCache::SetCustomTextureValid(int32_t index, bool valid)
{
    if (CCustomTextureEntry* entry = GetEntry(index))
        entry->m_valid = entry->m_texture ? valid : false;
}

void CFixedTextureCache::CreateDepthSurfaces()
{
    CMemoryManager* memory = GetMemoryManager();
    if (memory)
        memory->PushCategory(MEMORY_CATEGORY_MISC_GRAPHICS);
    for (IDirect3DSurface9* surface : m_depthSurfaces)
        if (surface)
            surface->Release();
    m_depthSurfaces.clear();
    uint32_t mask = 0;
    for (const CCustomTextureEntry* entry : m_customEntries)
        if (!entry->m_released && entry->m_renderTarget && entry->m_width == entry->m_height &&
            entry->m_width > 0)
            mask |= 1u << Log2(uint32_t(entry->m_width));
    if (mask && m_device)
    {
        m_depthSurfaces.assign(size_t(32 - std::countl_zero(mask)), nullptr);
        IDirect3DSurface9* own = nullptr;
        D3DSURFACE_DESC desc;
        desc.Format = D3DFMT_D16;
        if (SUCCEEDED(m_device->GetDepthStencilSurface(&own)) && own)
        {
            own->GetDesc(desc);
            own->Release();
        }
        for (size_t i = 0; i < m_depthSurfaces.size(); ++i)
            if (mask & (1u << i))
            {
                IDirect3DSurface9* surface = nullptr;
                if (SUCCEEDED(m_device->CreateDepthStencilSurface(1u << i, 1u << i, desc.Format,
                                                                  D3DMULTISAMPLE_NONE, 0, true, &surface)))
                    m_depthSurfaces[i] = surface;
            }
    }
    if (memory)
        memory->PopCategory();
}

IDirect3DSurface9* CFixedTextureCache::GetDepthSurface(uint32_t size) const
{
    uint32_t log = uint32_t(Log2(size));
    return size && log < m_depthSurfaces.size() ? m_depthSurfaces[log] : nullptr;
}

uint32_t CFixedTextureCache::GetCustomMemory(bool managed) const
{
    uint32_t sum = 0;
    for (const CCustomTextureEntry* entry : m_customEntries)
    {
        if (entry->m_released || entry->m_managed != managed)
            continue;
        uint32_t bytes = uint32_t(entry->m_width) * uint32_t(entry->m_height) * uint32_t(entry->m_depth) *
                         DescribePixelFormat(entry->m_format).m_bytesPerPixel;
        if (entry->m_cube)
            bytes *= 6;
        if (entry->m_mipmapped)
            bytes = uint32_t(float(bytes) * 1.33333f);
        sum += bytes;
    }
    return sum;
}

// --- Pixel transfer ---

void CFixedTextureCache::FillSurfaceWithTextureData(IDirect3DSurface9* surface, CTextureBitmap* bitmap,
                                                    const PALETTEENTRY* palette)
{
    ProfileScope profile("FillSurfaceWithTextureData");
    if (!surface || !bitmap || !bitmap->GetPixelData())
        return;
    D3DFORMAT sourceFormat;
    uint32_t pitch;
    bool widen = false;
    uint32_t flags = bitmap->GetFlags();
    if (flags & BITMAP_DXT3)
    {
        sourceFormat = D3DFMT_DXT3;
        pitch = bitmap->GetWidth() * 4;
    }
    else if (flags & (BITMAP_DXT1 | BITMAP_DXT2 | BITMAP_DXT4 | BITMAP_DXT5))
    {
        // The other block formats (compressed-image imports) are decoded by the loader: left
        // unfilled they would draw black.
        sourceFormat = (flags & BITMAP_DXT1)   ? D3DFMT_DXT1
                       : (flags & BITMAP_DXT2) ? D3DFMT_DXT2
                       : (flags & BITMAP_DXT4) ? D3DFMT_DXT4
                                               : D3DFMT_DXT5;
        pitch = bitmap->GetWidth() * (sourceFormat == D3DFMT_DXT1 ? 2 : 4);
    }
    else if (flags & BITMAP_PALETTIZED)
    {
        sourceFormat = D3DFMT_P8;
        pitch = bitmap->GetWidth();
    }
    else if (bitmap->GetAlphaMask() == 0xFF000000u && bitmap->GetRedMask() == 0xFF0000u &&
             bitmap->GetGreenMask() == 0xFF00u && bitmap->GetBlueMask() == 0xFFu)
    {
        sourceFormat = D3DFMT_A8R8G8B8;
        pitch = bitmap->GetWidth() * 4;
    }
    else if (IsMaskedLayout(*bitmap))
    {
        // Other channel layouts (the bitmap-file importer's red-low one among them) are widened to
        // A8R8G8B8 below: left unfilled they would draw black.
        sourceFormat = D3DFMT_A8R8G8B8;
        pitch = bitmap->GetWidth() * 4;
        widen = true;
    }
    else
    {
        return;
    }
    D3DSURFACE_DESC desc;
    surface->GetDesc(desc);
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > bitmap->GetWidth() ||
        desc.Height > bitmap->GetHeight() || bitmap->GetWidth() % desc.Width != 0 ||
        bitmap->GetHeight() % desc.Height != 0)
        return;
    uint32_t ratioX = bitmap->GetWidth() / desc.Width, ratioY = bitmap->GetHeight() / desc.Height;
    if (!std::has_single_bit(ratioX) || ratioX != ratioY)
        return;
    uint32_t level = uint32_t(Log2(ratioX));
    // A level the bitmap does not hold is the box average of its first: left unfilled it would draw
    // black wherever the texture is minified.
    const bool derived = level >= bitmap->GetLevelCount();
    const uint8_t* bits = bitmap->GetMipData(derived ? 0 : level);
    if (!bits)
        return;
    const uint32_t sourceWidth = derived ? bitmap->GetWidth() : desc.Width;
    const uint32_t sourceHeight = derived ? bitmap->GetHeight() : desc.Height;
    if (!derived)
        pitch >>= level;
    std::vector<uint8_t> widened;
    if (widen)
    {
        const uint32_t sourceBytes = bitmap->GetBitsPerPixel() / 8;
        const uint64_t end =
            uint64_t(bits - bitmap->GetPixelData()) + uint64_t(sourceWidth) * sourceHeight * sourceBytes;
        if (end > bitmap->GetDataSize())
            return;
        widened.resize(size_t(sourceWidth) * sourceHeight * 4);
        ConvertPixelsGeneral(bits, widened.data(), sourceWidth, sourceHeight, sourceWidth * sourceBytes, pitch,
                             bitmap->GetBitsPerPixel(), bitmap->GetRedMask(), bitmap->GetGreenMask(),
                             bitmap->GetBlueMask(), bitmap->GetAlphaMask(), 32, 0xFF0000u, 0xFF00u, 0xFFu,
                             0xFF000000u);
        bits = widened.data();
    }
    // A row of blocks is at least one block.
    if (sourceFormat == D3DFMT_DXT1)
        pitch = std::max<uint32_t>(pitch, 8);
    else if (sourceFormat == D3DFMT_DXT2 || sourceFormat == D3DFMT_DXT3 || sourceFormat == D3DFMT_DXT4 ||
             sourceFormat == D3DFMT_DXT5)
        pitch = std::max<uint32_t>(pitch, 16);

    // A palettized source is read through its own colours; the given palette is the target's.
    PALETTEENTRY sourcePalette[256] = {};
    if (sourceFormat == D3DFMT_P8)
    {
        uint32_t count = std::min<uint32_t>(bitmap->GetPaletteCount(), 256);
        for (uint32_t i = 0; i < count && bitmap->GetPalette(); ++i)
        {
            uint32_t color = bitmap->GetPalette()[i];
            sourcePalette[i] = PALETTEENTRY{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 255};
        }
        for (uint32_t i = count; i < 256; ++i)
            sourcePalette[i].peFlags = 255;
    }
    const PALETTEENTRY* sourceColors =
        sourceFormat == D3DFMT_P8 ? (palette ? palette : sourcePalette) : nullptr;
    RECT whole{0, 0, int32_t(sourceWidth), int32_t(sourceHeight)};
    const uint32_t filter = derived ? D3DX_FILTER_BOX : D3DX_FILTER_NONE;

    bool direct = (desc.Usage & D3DUSAGE_DYNAMIC) || desc.Pool == D3DPOOL_SYSTEMMEM ||
                  desc.Pool == D3DPOOL_SCRATCH || desc.Pool == D3DPOOL_MANAGED;
    if (direct)
    {
        if (sourceFormat == D3DFMT_A8R8G8B8 && desc.Format == D3DFMT_A8R8G8B8 && !palette && !derived)
        {
            D3DLOCKED_RECT locked;
            HRESULT result =
                surface->LockRect(locked, nullptr, (desc.Usage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0);
            if (FAILED(result))
            {
                LogResult("CFixedTextureCache: Error in texture surface lock!\n", result);
                return;
            }
            auto* out = static_cast<uint8_t*>(locked.pBits);
            uint32_t alphaMask = HasAlphaBits(*bitmap) ? 0u : 0xFF000000u;
            for (uint32_t y = 0; y < desc.Height; ++y)
            {
                auto* row = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(locked.Pitch));
                std::memcpy(row, bits + size_t(y) * pitch, size_t(desc.Width) * 4);
                if (alphaMask)
                    for (uint32_t x = 0; x < desc.Width; ++x)
                        row[x] |= alphaMask;
            }
            surface->UnlockRect();
            return;
        }
        HRESULT result = D3DXLoadSurfaceFromMemory(surface, palette, nullptr, bits, sourceFormat, pitch,
                                                   sourceColors, &whole, filter, 0);
        if (FAILED(result))
            LogResult("CFixedTextureCache: Error in texture format conversion!\n", result);
        return;
    }

    IDirect3DTexture9* temporary = nullptr;
    if (desc.Width < 4 || desc.Height < 4)
        DebugPrintf("Too Small Size!!!\n");
    if (!m_device || FAILED(m_device->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format,
                                                    D3DPOOL_SYSTEMMEM, &temporary)))
    {
        DebugPrintf("TextureSize = %d, %d\n", int(desc.Width), int(desc.Height));
        return;
    }
    IDirect3DSurface9* staging = nullptr;
    temporary->GetSurfaceLevel(0, &staging);
    if (staging)
    {
        D3DXLoadSurfaceFromMemory(staging, desc.Format == D3DFMT_P8 ? palette : nullptr, nullptr, bits,
                                  sourceFormat, pitch, sourceColors, &whole, filter, 0);
        if (FAILED(D3DXLoadSurfaceFromSurface(surface, nullptr, nullptr, staging, nullptr, nullptr,
                                              D3DX_FILTER_NONE, 0)))
        {
            DebugPrintf("FillSurfaceWithTextureData does not work!\n");
            HRESULT result = m_device->UpdateSurface(staging, nullptr, surface, nullptr);
            if (FAILED(result))
            {
                LogResult("CFixedTextureCache: Error in surface blt!\n", result);
                LogResult("CFixedTextureCache: Error in texture format conversion!\n", result);
            }
        }
        staging->Release();
    }
    temporary->Release();
}

// --- Locks ---

bool CFixedTextureCache::LockTexture(CBitmapBase* bitmap, int32_t face, CLockedSurfaceInfo& info,
                                     bool discard)
{
    auto* entry = bitmap ? dynamic_cast<CCustomTextureEntry*>(bitmap->GetHardwareTexture()) : nullptr;
    if (!entry)
        return false;
    entry->m_valid = true;
    GetTextureForBitmap(bitmap);
    if (!entry->m_dynamic || entry->m_lockedSurface || !entry->m_texture)
        return false;
    IDirect3DSurface9* surface = nullptr;
    HRESULT result = D3D_OK;
    uint32_t flags = 0;
    if (entry->m_proxy)
    {
        result = static_cast<IDirect3DTexture9*>(entry->m_proxy)->GetSurfaceLevel(0, &surface);
    }
    else
    {
        if (entry->m_cube)
            result = static_cast<IDirect3DCubeTexture9*>(entry->m_texture)
                         ->GetCubeMapSurface(D3DCUBEMAP_FACES(std::clamp(face, 0, 5)), 0, &surface);
        else
            result = static_cast<IDirect3DTexture9*>(entry->m_texture)->GetSurfaceLevel(0, &surface);
        flags = discard ? D3DLOCK_DISCARD : 0;
    }
    if (FAILED(result) || !surface)
    {
        LogResult("CFixedTextureCache: Error in texture surface query!\n", FAILED(result) ? result : E_FAIL);
        return false;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(surface->LockRect(locked, nullptr, flags)))
    {
        CD3DRasterizer::DescribeSurface(surface, info, nullptr);
        surface->Release();
        return false;
    }
    CD3DRasterizer::DescribeSurface(surface, info, &locked);
    entry->m_lockedSurface = surface;
    entry->m_valid = true;
    return info.m_bits != nullptr;
}

bool CFixedTextureCache::UnlockTexture(CBitmapBase* bitmap)
{
    auto* entry = bitmap ? dynamic_cast<CCustomTextureEntry*>(bitmap->GetHardwareTexture()) : nullptr;
    if (!entry)
        return false;
    if (IDirect3DSurface9* surface = entry->m_lockedSurface)
    {
        surface->UnlockRect();
        entry->m_valid = true;
        if (!entry->m_cube && entry->m_proxy && entry->m_texture)
        {
            IDirect3DSurface9* target = nullptr;
            if (SUCCEEDED(static_cast<IDirect3DTexture9*>(entry->m_texture)->GetSurfaceLevel(0, &target)))
            {
                HRESULT result = m_device->UpdateSurface(surface, nullptr, target, nullptr);
                if (FAILED(result))
                {
                    LogResult("CD3DRasterizer: Error in UpdateSurface!\n", result);
                    result = D3DXLoadSurfaceFromSurface(target, nullptr, nullptr, surface, nullptr, nullptr,
                                                        D3DX_FILTER_NONE, 0);
                    if (FAILED(result))
                        LogResult("CD3DRasterizer: Error in D3DXLoadSurfaceFromSurface!\n", result);
                }
                target->Release();
            }
        }
        surface->Release();
        entry->m_lockedSurface = nullptr;
    }
    return true;
}

// --- Files ---

void CFixedTextureCache::SaveTextureToTarga(QZDTexture* link, const char* fileName)
{
    if (!link || !fileName)
        return;
    static const char* const FACE_SUFFIXES[] = {"_0_posX.tga", "_1_negX.tga", "_2_posY.tga",
                                                "_3_negY.tga", "_4_posZ.tga", "_5_negZ.tga"};
    auto* entry = dynamic_cast<CCustomTextureEntry*>(link);
    if (entry && entry->m_cube)
    {
        for (uint32_t face = 0; face < 6; ++face)
        {
            IDirect3DSurface9* surface = entry->GetSurface(face, 0);
            bool saved = surface && SaveSurfaceToTarga(surface, std::string(fileName) + FACE_SUFFIXES[face]);
            if (surface)
                surface->Release();
            if (!saved)
                return;
        }
        return;
    }
    auto* texture = dynamic_cast<CCachedTextureBase*>(link);
    IDirect3DBaseTexture9* hardware = texture ? texture->GetTexture(*this) : nullptr;
    if (!hardware || hardware->GetType() != D3DRTYPE_TEXTURE)
        return;
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(static_cast<IDirect3DTexture9*>(hardware)->GetSurfaceLevel(0, &surface)) && surface)
    {
        SaveSurfaceToTarga(surface, fileName);
        surface->Release();
    }
}

bool CFixedTextureCache::SaveSurfaceToTarga(IDirect3DSurface9* surface, const std::string& fileName)
{
    D3DSURFACE_DESC desc;
    surface->GetDesc(desc);
    IDirect3DSurface9* scratch = nullptr;
    if (!m_device || FAILED(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8,
                                                                  D3DPOOL_SCRATCH, &scratch)))
        return false;
    HRESULT result =
        D3DXLoadSurfaceFromSurface(scratch, nullptr, nullptr, surface, nullptr, nullptr, D3DX_FILTER_NONE, 0);
    if (FAILED(result) && (desc.Usage & D3DUSAGE_RENDERTARGET))
    {
        IDirect3DSurface9* copy = nullptr;
        if (SUCCEEDED(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                            D3DPOOL_SYSTEMMEM, &copy)))
        {
            if (SUCCEEDED(m_device->GetRenderTargetData(surface, copy)))
                result = D3DXLoadSurfaceFromSurface(scratch, nullptr, nullptr, copy, nullptr, nullptr,
                                                    D3DX_FILTER_NONE, 0);
            copy->Release();
        }
    }
    bool saved = false;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(result) && SUCCEEDED(scratch->LockRect(locked, nullptr, D3DLOCK_READONLY)))
    {
        std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
        for (uint32_t y = 0; y < desc.Height; ++y)
            std::memcpy(&pixels[size_t(y) * desc.Width],
                        static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                        size_t(desc.Width) * 4);
        scratch->UnlockRect();
        saved = SaveArgbAsTarga(pixels.data(), desc.Width, desc.Height, fileName.c_str());
    }
    scratch->Release();
    return saved;
}

bool CFixedTextureCache::SaveSurfaceToFile(IDirect3DSurface9* surface, CFileReference& file)
{
    D3DSURFACE_DESC desc;
    surface->GetDesc(desc);
    IDirect3DSurface9* scratch = nullptr;
    if (!m_device || FAILED(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                                  D3DPOOL_SCRATCH, &scratch)))
        return false;
    bool saved = false;
    if (SUCCEEDED(D3DXLoadSurfaceFromSurface(scratch, nullptr, nullptr, surface, nullptr, nullptr,
                                             D3DX_FILTER_NONE, 0)))
    {
        if (file.GetIndex() == -1)
        {
            saved = SUCCEEDED(
                D3DXSaveSurfaceToFileA(file.GetPath().c_str(), D3DXIFF_DDS, scratch, nullptr, nullptr));
        }
        else if (SUCCEEDED(D3DXSaveSurfaceToFileA(TEMPORARY_DDS, D3DXIFF_DDS, scratch, nullptr, nullptr)))
        {
            uint32_t size = 0;
            char* bytes = FileLoad(TEMPORARY_DDS, &size);
            if (bytes)
            {
                saved = file.WriteData(bytes, size);
                FileFreeBuffer(bytes);
            }
        }
    }
    scratch->Release();
    return saved;
}

bool CFixedTextureCache::LoadSurfaceFromFile(IDirect3DSurface9* surface, CFileReference& file)
{
    if (!file.Resolve())
        return false;
    uint32_t size = 0;
    char* bytes = file.LoadData(&size);
    if (!bytes)
        return false;
    D3DSURFACE_DESC desc;
    surface->GetDesc(desc);
    bool loaded = false;
    IDirect3DSurface9* scratch = nullptr;
    if (m_device && SUCCEEDED(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                                    D3DPOOL_SCRATCH, &scratch)))
    {
        if (SUCCEEDED(D3DXLoadSurfaceFromFileInMemory(scratch, nullptr, nullptr, bytes, size, nullptr,
                                                      D3DX_FILTER_NONE, TRANSPARENT_KEY, nullptr)))
            loaded = SUCCEEDED(D3DXLoadSurfaceFromSurface(surface, nullptr, nullptr, scratch, nullptr,
                                                          nullptr, D3DX_FILTER_NONE, 0));
        scratch->Release();
    }
    FileFreeBuffer(bytes);
    return loaded;
}

bool CFixedTextureCache::LoadOrSaveCustomTexture(int32_t index, CFileReference* file, bool save)
{
    CCustomTextureEntry* entry = GetEntry(index);
    if (!entry || !file)
        return false;
    GetCustomTexture(index);
    entry->m_valid = true;
    if (!entry->m_texture)
        return false;
    uint32_t faces = entry->m_cube ? 6 : 1;
    for (uint32_t face = 0; face < faces; ++face)
    {
        CFileReference reference = *file;
        if (entry->m_cube)
        {
            int32_t at = file->GetIndex() == -1 ? int32_t(face) : file->GetIndex() + int32_t(face);
            reference = CFileReference(file->GetPath().c_str(), at, file->GetType());
        }
        IDirect3DSurface9* surface = entry->GetSurface(face, 0);
        if (!surface)
            return false;
        bool ok = save ? SaveSurfaceToFile(surface, reference) : LoadSurfaceFromFile(surface, reference);
        surface->Release();
        if (!ok)
            return false;
    }
    return true;
}
