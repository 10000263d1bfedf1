// The hardware texture cache of the Direct3D rasterizer. Ordinary bitmaps become cached textures:
// their whole mip chain (down to 4x4) lives in system memory and the card holds a fixed set of
// square slots in power-of-two size classes, pre-created in one allocation; each frame every
// texture is shown in the class its on-screen size deserves. Everything the classes cannot hold
// (render targets, cube maps, dynamic and special-format textures) becomes a custom texture entry,
// addressed by index. Main thread only, except custom-texture creation under the rasterizer's lock.
#pragma once

#include "platform/d3d9/D3D9.h"
#include "render/QZDTexture.h"

#include <cstdint>
#include <string>
#include <vector>

class CBitmapBase;
class CTextureBitmap;
class CD3DRasterizer;
class CFixedTextureCache;
class CFileReference;
struct CLockedSurfaceInfo;

// The engine's keep-source-data debug switch: bitmaps keep their pixels after upload.
extern bool KeepTextureSourceData;

// Bitmap flag: the pixels changed since the last upload.
constexpr uint32_t BITMAP_DIRTY = 0x200;

// The size classes start from these weights (sizes 1 to 512).
constexpr float DEFAULT_SIZE_CLASS_WEIGHTS[] = {16, 16, 16, 16, 20, 32, 20, 20, 18, 4};
constexpr uint32_t DEFAULT_MINIMUM_TEXTURES = 120;
constexpr uint32_t DEFAULT_MAXIMUM_TEXTURES = 600;

// The live cache, or null.
CFixedTextureCache* GetTextureCache();

// The storage kind of a bitmap as the cache reads it: 2 palettized, 3 16-bit, 0 otherwise.
int32_t GetBitmapStorageKind(const CTextureBitmap& bitmap);

// Reads one texel of a lockable surface as 0xAARRGGBB; opaque white when it cannot be read.
uint32_t ReadSurfaceTexel(platform::IDirect3DSurface9* surface, float u, float v);

class CCachedTextureBase : public QZDTexture
{
public:
    // The hardware texture to draw with, or null.
    virtual platform::IDirect3DBaseTexture9* GetTexture(CFixedTextureCache& cache) = 0;
};

// An ordinary bitmap's texture: the system-memory chain and, while it has one, a slot.
class CCachedTexture : public CCachedTextureBase
{
public:
    ~CCachedTexture() override = default;

    void GetTexelColor(uint32_t& color, float u, float v, int mipLevel) override;
    void SetUserValue(float value) override { m_userValue = value; }
    void SetPriority(float requestedSize) override;
    float GetRequestedSize() override { return m_effectiveRequest; }
    void Release() override;
    platform::IDirect3DBaseTexture9* GetTexture(CFixedTextureCache& cache) override;

    bool HasSlot() const { return m_classIndex >= 0; }

    CTextureBitmap* m_bitmap = nullptr;
    CFixedTextureCache* m_cache = nullptr;
    platform::D3DFORMAT m_format = platform::D3DFMT_UNKNOWN;
    int32_t m_levelCount = 0;
    platform::IDirect3DTexture9* m_systemTexture = nullptr;
    std::vector<platform::IDirect3DSurface9*> m_levelSurfaces;
    int32_t m_classIndex = -1;
    int32_t m_slotIndex = -1;
    uint32_t m_fullSize = 0;
    int32_t m_lastFrame = -1;
    float m_userValue = 1.0f;
    float m_requestThisFrame = 0.0f;
    float m_requestLastFrame = 0.0f;
    float m_effectiveRequest = 1.0f;
};

// A texture the size classes do not budget: render target, cube map, dynamic or special format.
class CCustomTextureEntry : public CCachedTextureBase
{
public:
    ~CCustomTextureEntry() override = default;

    void GetTexelColor(uint32_t& color, float u, float v, int mipLevel) override;
    // Gives the Direct3D objects and the palette back; the index may be reused.
    void Release() override;
    platform::IDirect3DBaseTexture9* GetTexture(CFixedTextureCache& cache) override;

    // The face's (2-D: level's) surface, with a reference for the caller; null when missing.
    platform::IDirect3DSurface9* GetSurface(uint32_t face, uint32_t level) const;
    uint32_t GetLevelCount() const;

    CBitmapBase* m_bitmap = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_depth = 1;
    platform::D3DFORMAT m_format = platform::D3DFMT_A8R8G8B8;
    bool m_valid = false;
    bool m_renderTarget = false;
    bool m_dynamic = false;
    bool m_mipmapped = false;
    bool m_cube = false;
    bool m_managed = false;
    CD3DRasterizer* m_rasterizer = nullptr;
    bool m_released = false;
    platform::IDirect3DBaseTexture9* m_texture = nullptr;
    int32_t m_index = -1;
    int32_t m_paletteIndex = -1;
    platform::IDirect3DBaseTexture9* m_proxy = nullptr;
    platform::IDirect3DSurface9* m_lockedSurface = nullptr;
};

// The palettes of palettized textures, shared by their 1024 bytes; the index is the device's
// palette number.
class CTexturePaletteTable
{
public:
    // The index of the palette of these colours (at most 256 are taken), made when new.
    int32_t Add(const uint32_t* colors, int32_t count, platform::IDirect3DDevice9* device);
    void Remove(int32_t index);
    void Clear() { m_palettes.clear(); }
    const platform::PALETTEENTRY* GetEntries(int32_t index) const;
    int32_t GetReferences(int32_t index) const;
    size_t GetCount() const { return m_palettes.size(); }

private:
    struct Palette
    {
        platform::PALETTEENTRY entries[256];
        int32_t references = 0;
    };
    std::vector<Palette> m_palettes;
};

class CFixedTextureCache
{
public:
    CFixedTextureCache();
    ~CFixedTextureCache();
    CFixedTextureCache(const CFixedTextureCache&) = delete;
    CFixedTextureCache& operator=(const CFixedTextureCache&) = delete;

    void Setup(platform::IDirect3D9* d3d, platform::IDirect3DDevice9* device, uint32_t minimumTotal,
               uint32_t maximumTotal, const std::vector<float>& weights);
    void SetSizeClassBudgets(uint32_t minimumTotal, uint32_t maximumTotal, const std::vector<float>& weights);
    void SetMaxCounts(const std::vector<int32_t>& counts);
    void SetCompression(bool allowed);
    void SetMemoryReserve(uint32_t bytes) { m_memoryReserve = bytes; }
    void SetMemoryCap(uint32_t bytes) { m_memoryCap = bytes; }
    // Creates the slots and custom textures when no slots exist.
    void EnsureAllocated();
    void BeginFrame(uint32_t clockMilliseconds);
    void ForceAll();
    void FlushAll();
    void DeleteAllSystemSurfaces();
    void Reset();
    // The device went away under the cache: its objects are let go without calling the device.
    void DetachDevice();
    void MakeResident(CTextureBitmap* bitmap);
    CCachedTexture* CreateCachedTexture(CTextureBitmap* bitmap);
    // The hardware texture to draw a bitmap with, or null.
    platform::IDirect3DBaseTexture9* GetTextureForBitmap(CBitmapBase* bitmap);
    void RemoveTexture(CCachedTexture* texture, bool bDelete);
    void Refill(CTextureBitmap* bitmap);
    uint32_t GetStandardMemory() const;
    uint32_t GetCustomMemory(bool managed) const;
    uint32_t GetAvailableTextureMemory() const;

    // Custom textures.
    int32_t CreateCustomTextureEntry(platform::D3DFORMAT format, CD3DRasterizer* rasterizer, int32_t width,
                                     int32_t height, int32_t depth, bool renderTarget, bool mipmapped,
                                     bool dynamic, bool cube, bool managed);
    bool CreateCustomD3D(int32_t index);
    void CreateCustomTexturesOfPool(bool managed);
    void ReleaseCustomTextures();
    bool AttachBitmap(CBitmapBase* bitmap, int32_t index);
    CCustomTextureEntry* GetEntry(int32_t index) const;
    platform::IDirect3DBaseTexture9* GetCustomTexture(int32_t index);
    int32_t GetCustomTextureStatus(int32_t index);
    void SetCustomTextureValid(int32_t index, bool valid);
    void CreateDepthSurfaces();
    // The depth surface for square render targets of this size, or null (no reference added).
    platform::IDirect3DSurface9* GetDepthSurface(uint32_t size) const;
    void SaveTextureToTarga(QZDTexture* link, const char* fileName);
    bool LoadOrSaveCustomTexture(int32_t index, CFileReference* file, bool save);
    bool LockTexture(CBitmapBase* bitmap, int32_t face, CLockedSurfaceInfo& info, bool discard);
    bool UnlockTexture(CBitmapBase* bitmap);

    // Converts one mip level of the bitmap into the surface (through a temporary system copy for
    // the default pool); palette is the destination's for P8 surfaces.
    void FillSurfaceWithTextureData(platform::IDirect3DSurface9* surface, CTextureBitmap* bitmap,
                                    const platform::PALETTEENTRY* palette);

    // State read by the rasterizer and tests.
    int32_t GetFrame() const { return m_frame; }
    platform::D3DFORMAT GetStandardFormat() const { return m_standardFormat; }
    const std::vector<float>& GetWeights() const { return m_weights; }
    bool HasSlots() const { return m_slotsAllocated; }
    size_t GetClassCount() const { return m_classes.size(); }
    // Slots of a class (0 for a class that does not exist).
    size_t GetSlotCount(size_t sizeClass) const;
    // The owner of a slot, or null.
    CCachedTexture* GetSlotOwner(size_t sizeClass, size_t slot) const;
    float GetSlotValue(size_t sizeClass, size_t slot) const;
    const std::vector<CCachedTexture*>& GetCachedTextures() const { return m_cachedTextures; }
    size_t GetCustomCount() const { return m_customEntries.size(); }
    uint32_t GetUploadsThisFrame() const { return m_uploadsThisFrame; }
    uint32_t GetTotalUploads() const { return m_totalUploads; }
    uint32_t GetPromotionsThisFrame() const { return m_promotionsThisFrame; }
    uint32_t GetRenderFrames() const { return m_renderFrames; }
    const platform::D3DCAPS9& GetCaps() const { return m_caps; }
    platform::IDirect3DDevice9* GetDevice() const { return m_device; }
    bool IsCritical() const { return m_critical; }

private:
    struct Slot
    {
        platform::IDirect3DTexture9* texture = nullptr;
        CCachedTexture* owner = nullptr;
        float inverseSize = 0.0f;
    };

    void ChooseStandardFormat();
    void AllocateSlots();
    void LogReport();
    float SlotValue(const Slot& slot) const;
    bool IsRecent(const CCachedTexture* texture) const { return texture->m_lastFrame + m_age >= m_frame; }
    bool IsInUse(const CCachedTexture* texture) const { return texture->m_lastFrame == m_frame; }
    int32_t ChooseClass(const CCachedTexture* texture) const;
    // The texture of the slot it gets, or null.
    platform::IDirect3DTexture9* Load(CCachedTexture* texture);
    bool LoadIntoSlot(CCachedTexture* texture, int32_t sizeClass, int32_t slot);
    // Detaches a texture from its slot (the slot keeps its place).
    void Detach(CCachedTexture* texture);
    // Keeps the class sorted; false when a promotion failed.
    bool Reposition(int32_t sizeClass, int32_t slot, bool allowPromotion);
    void SwapSlots(int32_t sizeClass, int32_t a, int32_t b);
    void RunFramePasses();
    void CopyLevelsToSlot(CCachedTexture* texture, const Slot& slot, int32_t sizeClass);
    void ReleaseCachedTexture(CCachedTexture* texture);
    // Flushes unless the critical flag refuses it (logged).
    bool RefusedDuringCriticalOp();
    // The texture of a custom entry (2-D or cube), levels down to 4x4 when mipmapped.
    platform::IDirect3DBaseTexture9* CreateCustomSurfaceTexture(const CCustomTextureEntry& entry,
                                                                uint32_t usage, platform::D3DPOOL pool);
    bool SaveSurfaceToTarga(platform::IDirect3DSurface9* surface, const std::string& fileName);
    bool SaveSurfaceToFile(platform::IDirect3DSurface9* surface, CFileReference& file);
    bool LoadSurfaceFromFile(platform::IDirect3DSurface9* surface, CFileReference& file);
    platform::D3DFORMAT DesktopFormat() const;

    friend class CCachedTexture;
    friend class CCustomTextureEntry;

    platform::IDirect3D9* m_d3d = nullptr;
    platform::IDirect3DDevice9* m_device = nullptr;
    platform::D3DCAPS9 m_caps;
    std::vector<std::vector<Slot>> m_classes;
    bool m_slotsAllocated = false;
    std::vector<CCustomTextureEntry*> m_customEntries;
    std::vector<platform::IDirect3DSurface9*> m_depthSurfaces;
    uint32_t m_minimumTotal = DEFAULT_MINIMUM_TEXTURES;
    uint32_t m_maximumTotal = DEFAULT_MAXIMUM_TEXTURES;
    uint32_t m_memoryReserve = 2000000;
    uint32_t m_memoryCap = 0;
    float m_customShare = 0.25f;
    std::vector<float> m_weights;
    std::vector<uint32_t> m_maxCounts;
    bool m_compressionAllowed = true;
    platform::D3DFORMAT m_standardFormat = platform::D3DFMT_A4R4G4B4;
    std::vector<CCachedTexture*> m_cachedTextures;
    int32_t m_frame = 0;
    int32_t m_staleThreshold = 0;
    int32_t m_age = 4;
    uint32_t m_frameShift = 9;
    uint32_t m_renderFrames = 1;
    uint32_t m_uploadsThisFrame = 0;
    uint32_t m_totalUploads = 0;
    uint32_t m_promotionsThisFrame = 0;
    uint32_t m_promotionBudget = 1000;
    bool m_critical = false;
};
