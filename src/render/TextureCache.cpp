// The size-class texture cache: slots, classes, loading, promotion and the frame passes.
#include "render/TextureCache.h"

#include "app/Settings.h"
#include "core/Log.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9Formats.h"
#include "render/D3DDevice.h"
#include "render/D3DRasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

using namespace platform;

// While true, CreateCachedTexture leaves a bitmap's pixels in memory even when the bitmap lacks
// BITMAP_KEEP_PIXELS.
bool KeepTextureSourceData = false;

namespace
{

// Set by the constructor and cleared by the destructor; CCachedTexture::Release goes through it to
// find its cache.
CFixedTextureCache* g_textureCache = nullptr;

const char* const CRITICAL_FLUSH_TEXT =
    "CFixedTextureCache: error! Trying to flush textures during critical op!\n";
// The single-precision number with the bits 0x3F400003.
const float SLOT_SCALE = std::bit_cast<float>(0x3F400003u);
// Upper limit on moves to a larger class between two resets of m_promotionsThisFrame. ForceAll
// swaps in the larger limit for the length of its own passes.
constexpr uint32_t PROMOTION_BUDGET = 1000;
constexpr uint32_t FORCED_PROMOTION_BUDGET = 4000;
constexpr float MAX_REQUEST = 10000.0f;

// Both texts go through "%s", so a percent sign inside them is not read as a format.
void LogResult(const char* message, HRESULT result)
{
    DebugPrintf("%s", message);
    DebugPrintf("%s", GetD3DErrorText(result));
}

// floor(log2(value)) for value >= 1.
int32_t Log2(uint32_t value)
{
    // Rounds down: 256 and 300 both give 8. Zero is mapped to 0 because countl_zero would
    // otherwise lead to -1.
    return value ? 31 - std::countl_zero(value) : 0;
}

// One more than Log2 for non-zero input: 2048 gives 12, which is the number of classes from 1x1 up
// to 2048x2048.
int32_t BitLength(uint32_t value)
{
    return 32 - std::countl_zero(value);
}

// Creation of a square or rectangular texture with the cache's logging.
IDirect3DTexture9* CreateLoggedTexture(IDirect3DDevice9* device, uint32_t width, uint32_t height,
                                       uint32_t levels, uint32_t usage, D3DFORMAT format, D3DPOOL pool)
{
    // This is a warning in the log; creation is still attempted and the device decides.
    if (width < 4 || height < 4)
        DebugPrintf("Too Small Size!!!\n");
    IDirect3DTexture9* texture = nullptr;
    // A missing device is handled like a failed creation, so callers need to test for null alone.
    if (!device || FAILED(device->CreateTexture(width, height, levels, usage, format, pool, &texture)))
    {
        DebugPrintf("TextureSize = %d, %d\n", int(width), int(height));
        return nullptr;
    }
    return texture;
}

// The 5:6:5 colour widened to 8 bits per channel.
void Expand565(uint32_t color, float out[3])
{
    // The top bits are repeated in the low ones so that the range is filled: red 31 becomes 248 |
    // 7 = 255, and red 16 becomes 128 | 4 = 132.
    uint32_t r = (color >> 11) & 0x1F, g = (color >> 5) & 0x3F, b = color & 0x1F;
    out[0] = float((r << 3) | (r >> 2));
    out[1] = float((g << 2) | (g >> 4));
    out[2] = float((b << 3) | (b >> 2));
}

// A masked channel as 8 bits.
uint32_t Channel(uint32_t value, uint32_t mask)
{
    // A format without this channel reads as full, so a texel without alpha bits comes out opaque.
    if (!mask)
        return 0xFF;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    uint32_t v = (value & mask) >> shift;
    if (bits >= 8)
        return v >> (bits - 8);
    // Scales with rounding to the nearest value. Four bits holding 7 give (7 * 255 + 7) / 15 =
    // 119, and 15 gives 255.
    return (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1);
}

} // namespace

CFixedTextureCache* GetTextureCache()
{
    return g_textureCache;
}

int32_t GetBitmapStorageKind(const CTextureBitmap& bitmap)
{
    // Palettized wins over the 16-bit test. MakeResident gives kinds 2 and 3 a custom texture of
    // their own format; 0 sends the bitmap to the size classes.
    if (bitmap.GetFlags() & BITMAP_PALETTIZED)
        return 2;
    if (bitmap.GetBitsPerPixel() == 16 && !(bitmap.GetFlags() & BITMAP_DXT_FORMATS))
        return 3;
    return 0;
}

uint32_t ReadSurfaceTexel(IDirect3DSurface9* surface, float u, float v)
{
    // Opaque white is the answer whenever no texel can be read: no surface, a failed lock, or a
    // format handled by neither branch below.
    if (!surface)
        return 0xFFFFFFFFu;
    D3DSURFACE_DESC desc;
    surface->GetDesc(desc);
    D3DLOCKED_RECT locked;
    HRESULT result = surface->LockRect(locked, nullptr, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK);
    if (FAILED(result))
    {
        LogResult("CFixedTextureCache: Error in texture surface lock getting Texture Color!\n", result);
        return 0xFFFFFFFFu;
    }
    // Through a signed 64-bit value, so that negative and huge coordinates wrap instead of overflowing.
    auto wrap = [](float coordinate, uint32_t size) -> uint32_t
    {
        double scaled = double(size) * double(coordinate);
        // Written as a negated comparison so that NaN also lands here, before the conversion to an
        // integer that could not hold it.
        if (!(std::fabs(scaled) < 9.0e18))
            return 0;
        // The unsigned wrap works for power-of-two sizes. With size 256, u = 1.25 gives 320 % 256
        // = 64, and u = -0.25 gives -64, which wraps to 192.
        return uint32_t(uint64_t(int64_t(scaled)) % size);
    };
    uint32_t x = wrap(u, desc.Width), y = wrap(v, desc.Height);
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    uint32_t color = 0xFFFFFFFFu;
    if (desc.Format == D3DFMT_DXT3)
    {
        // DXT3 stores each 4x4 block in 16 bytes, eight of alpha and eight of colour, and Pitch
        // spans one row of blocks. Texel x = 5, y = 6 lies in block column 1 of block row 1, as
        // texel 2 * 4 + 1 = 9.
        const uint8_t* block = bits + size_t(y / 4) * size_t(locked.Pitch) + size_t(x / 4) * 16;
        uint32_t texel = (y & 3) * 4 + (x & 3);
        // Two texels share a byte, the even one in the low half. Multiplying by 17 spreads 0 to 15
        // over 0 to 255, so 8 becomes 136.
        uint32_t alpha = ((block[texel / 2] >> ((texel & 1) * 4)) & 0xF) * 17;
        uint32_t c0 = uint32_t(block[8] | block[9] << 8), c1 = uint32_t(block[10] | block[11] << 8);
        uint32_t indices = uint32_t(block[12]) | uint32_t(block[13]) << 8 | uint32_t(block[14]) << 16 |
                           uint32_t(block[15]) << 24;
        // Two bits per texel choose between the two stored colours and two blends. DXT3 has no
        // transparent index, so the order of c0 and c1 does not matter.
        uint32_t index = (indices >> (texel * 2)) & 3;
        float a[3], b[3], out[3];
        Expand565(c0, a);
        Expand565(c1, b);
        for (int c = 0; c < 3; ++c)
        {
            switch (index)
            {
            case 0:
                out[c] = a[c];
                break;
            case 1:
                out[c] = b[c];
                break;
            case 2:
                out[c] = 0.666666f * a[c] + 0.333333f * b[c];
                break;
            default:
                out[c] = 0.333333f * a[c] + 0.666666f * b[c];
                break;
            }
        }
        color = alpha << 24 | uint32_t(out[0]) << 16 | uint32_t(out[1]) << 8 | uint32_t(out[2]);
    }
    else
    {
        CPixelFormatDesc format = DescribePixelFormat(desc.Format);
        if (format.m_bytesPerPixel > 0 && !IsBlockFormat(desc.Format))
        {
            const uint8_t* at = bits + size_t(y) * size_t(locked.Pitch) + size_t(x) * format.m_bytesPerPixel;
            // Bytes are joined lowest first, matching the channel masks. Block formats other than
            // DXT3 skip this and keep the white default.
            uint32_t value = 0;
            for (uint32_t i = 0; i < format.m_bytesPerPixel; ++i)
                value |= uint32_t(at[i]) << (8 * i);
            color = Channel(value, format.m_alphaMask) << 24 | Channel(value, format.m_redMask) << 16 |
                    Channel(value, format.m_greenMask) << 8 | Channel(value, format.m_blueMask);
        }
    }
    // No path returns between the successful lock and here, so the surface is not left locked.
    surface->UnlockRect();
    return color;
}

// --- CCachedTexture ---

void CCachedTexture::GetTexelColor(uint32_t& color, float u, float v, int mipLevel)
{
    color = 0xFFFFFFFFu;
    int32_t level = mipLevel;
    // Surfaces stop at 4x4, two levels short of 1x1. A 256 texture has m_levelCount 9 and its last
    // filled surface is level 6, which is 9 - 3. A level that ends up negative or without a
    // surface leaves the colour white.
    if (m_levelCount != 1)
        level = std::min(level, m_levelCount - 3);
    if (level < 0 || size_t(level) >= m_levelSurfaces.size() || !m_levelSurfaces[size_t(level)])
        return;
    color = ReadSurfaceTexel(m_levelSurfaces[size_t(level)], u, v);
}

void CCachedTexture::SetPriority(float requestedSize)
{
    // Requests can only raise the value within a frame, so the largest use of the texture decides.
    // GetTexture starts it over at 1.
    if (requestedSize > m_requestThisFrame)
        m_requestThisFrame = std::min(requestedSize, MAX_REQUEST);
}

void CCachedTexture::Release()
{
    // The object deletes itself through the cache, so it must not be touched afterwards. Without a
    // cache nothing happens.
    if (CFixedTextureCache* cache = GetTextureCache())
        cache->RemoveTexture(this, true);
}

IDirect3DBaseTexture9* CCachedTexture::GetTexture(CFixedTextureCache& cache)
{
    bool newFrame = cache.m_frame != m_lastFrame;
    if (newFrame)
    {
        // The finished frame's request is saved before it is reset. The size wanted therefore
        // follows what was requested during the previous frame of use, with a floor of 1.
        m_requestLastFrame = m_requestThisFrame;
        m_requestThisFrame = 1.0f;
        m_lastFrame = cache.m_frame;
        m_effectiveRequest = std::max(1.0f, m_requestLastFrame);
    }
    IDirect3DTexture9* texture = nullptr;
    if (HasSlot())
    {
        // The slot is re-sorted, and perhaps promoted, on the first use in a frame. Both indices
        // are read after that call because Reposition may have moved the texture to another slot
        // or class.
        bool promoted = !newFrame || cache.Reposition(m_classIndex, m_slotIndex, true);
        if (promoted && HasSlot())
            texture = cache.m_classes[size_t(m_classIndex)][size_t(m_slotIndex)].texture;
    }
    else
    {
        texture = cache.Load(this);
    }
    if (m_bitmap && (m_bitmap->GetFlags() & BITMAP_DIRTY))
    {
        // Runs after loading, so the slot to refresh already exists. The new pixels go into that
        // same slot texture, so the pointer obtained above remains the right one to return.
        cache.Refill(m_bitmap);
        m_bitmap->SetFlags(m_bitmap->GetFlags() & ~BITMAP_DIRTY);
    }
    return texture;
}

// --- CFixedTextureCache: set-up ---

CFixedTextureCache::CFixedTextureCache()
{
    g_textureCache = this;
}

CFixedTextureCache::~CFixedTextureCache()
{
    // A set critical flag would make FlushAll refuse and leave the hardware textures unreleased.
    m_critical = false;
    // Flushing comes first because it clears the slot indices; DeleteAllSystemSurfaces reports an
    // error for textures that still hold a slot.
    FlushAll();
    DeleteAllSystemSurfaces();
    ReleaseCustomTextures();
    // A cache constructed later may have taken over the global pointer, which then must stay as it
    // is.
    if (g_textureCache == this)
        g_textureCache = nullptr;
}

bool CFixedTextureCache::RefusedDuringCriticalOp()
{
    // True means the caller must not release anything now: GetTextureForBitmap is in the middle of
    // working with slots. Each refusal is logged.
    if (!m_critical)
        return false;
    DebugPrintf("%s", CRITICAL_FLUSH_TEXT);
    return true;
}

D3DFORMAT CFixedTextureCache::DesktopFormat() const
{
    D3DDISPLAYMODE mode;
    // Without a Direct3D object or a readable display mode, a 32-bit desktop is assumed.
    if (!m_d3d || FAILED(m_d3d->GetAdapterDisplayMode(m_caps.AdapterOrdinal, mode)))
        return D3DFMT_X8R8G8B8;
    return mode.Format;
}

void CFixedTextureCache::Setup(IDirect3D9* d3d, IDirect3DDevice9* device, uint32_t minimumTotal,
                               uint32_t maximumTotal, const std::vector<float>& weights)
{
    // Old resources are released while m_device still refers to the device they came from; the new
    // one is stored further down.
    if (!RefusedDuringCriticalOp())
    {
        FlushAll();
        DeleteAllSystemSurfaces();
    }
    ReleaseCustomTextures();

    m_d3d = d3d;
    m_device = device;
    m_frame = 0;
    m_critical = false;
    m_uploadsThisFrame = m_totalUploads = 0;
    // BeginFrame and ForceAll subtract this from the frame number to get the stale threshold.
    m_age = 4;
    m_promotionsThisFrame = 0;
    m_promotionBudget = PROMOTION_BUDGET;
    m_memoryReserve = 2000000;
    m_memoryCap = 0;
    m_customShare = 0.25f;

    m_caps = D3DCAPS9{};
    if (device)
        device->GetDeviceCaps(m_caps);
    // With no device, or one that reports nothing, 256 serves as the limit so that the class count
    // below is not zero.
    if (m_caps.MaxTextureWidth == 0)
        m_caps.MaxTextureWidth = 256;

    ReleaseCustomTextures();
    ChooseStandardFormat();
    // Needs the caps read above, since the number of classes kept depends on MaxTextureWidth.
    SetSizeClassBudgets(minimumTotal, maximumTotal, weights);

    D3DDISPLAYMODE display;
    uint32_t displayWidth = 0;
    if (d3d && SUCCEEDED(d3d->GetAdapterDisplayMode(m_caps.AdapterOrdinal, display)))
        displayWidth = display.Width;
    // Checks that a texture of the reported largest size can really be created, halving on failure
    // but not going below the display width. With limit 4096 and a 1920-wide display, failures
    // give 2048, then 1920, and the loop ends there.
    while (displayWidth < m_caps.MaxTextureWidth)
    {
        uint32_t size = m_caps.MaxTextureWidth;
        IDirect3DTexture9* probe = nullptr;
        if (device && SUCCEEDED(device->CreateTexture(size, size, uint32_t(std::max(Log2(size) - 1, 1)), 0,
                                                      m_standardFormat, D3DPOOL_DEFAULT, &probe)))
        {
            probe->Release();
            break;
        }
        DebugPrintf("TextureSize = %d, %d\n", int(size), int(size));
        m_caps.MaxTextureWidth = std::max(m_caps.MaxTextureWidth / 2, displayWidth);
        m_caps.MaxTextureHeight = std::max(m_caps.MaxTextureHeight / 2, displayWidth);
        DebugPrintf("CFixedTextureCache: Reducing Max Texture Size to %d!\n", int(m_caps.MaxTextureWidth));
    }
    // Class j holds textures of side 1 << j, so a limit of 2048 keeps the 12 classes 0 to 11.
    size_t keep = size_t(Log2(m_caps.MaxTextureWidth)) + 1;
    if (m_weights.size() > keep)
        m_weights.resize(keep);
    // Imported pictures are scaled to what this device takes.
    SetLargestTextureSide(std::min(m_caps.MaxTextureWidth, m_caps.MaxTextureHeight != 0
                                                               ? m_caps.MaxTextureHeight
                                                               : m_caps.MaxTextureWidth));
}

void CFixedTextureCache::SetSizeClassBudgets(uint32_t minimumTotal, uint32_t maximumTotal,
                                             const std::vector<float>& weights)
{
    // Taken before m_weights is replaced; the comparison below decides how much has to be thrown
    // away.
    size_t previousClasses = m_weights.size();
    m_minimumTotal = minimumTotal;
    m_maximumTotal = maximumTotal;
    m_weights = weights;
    size_t keep = size_t(BitLength(m_caps.MaxTextureWidth));
    if (m_weights.size() > keep)
        m_weights.resize(keep);
    // Unused large classes are dropped from the end, but at least three entries of a longer list
    // survive, so the 4x4 class keeps its place.
    while (m_weights.size() >= 4 && m_weights.back() == 0.0f)
        m_weights.pop_back();
    // Classes 0 and 1 are 1x1 and 2x2, below the 4x4 minimum of CreateCachedTexture, so they get
    // no share of the memory.
    for (size_t i = 0; i < 2 && i < m_weights.size(); ++i)
        m_weights[i] = 0.0f;

    // With the same class count, the m_levelCount and m_fullSize stored in cached textures still
    // fit, so releasing the hardware slots is enough. They are allocated again with the new
    // weights on the next use.
    if (m_weights.size() == previousClasses)
    {
        FlushAll();
        return;
    }
    // A different class count invalidates those stored sizes, so the system-memory copies have to
    // go as well.
    if (m_slotsAllocated || !m_cachedTextures.empty())
    {
        DebugPrintf("CFixedTextureCache: Changing Maximum Cache Size - Flushing All Textures!\n");
        if (!RefusedDuringCriticalOp())
        {
            FlushAll();
            DeleteAllSystemSurfaces();
        }
    }
}

void CFixedTextureCache::SetMaxCounts(const std::vector<int32_t>& counts)
{
    // Entry j limits class j. Negative counts become 0, and classes past the end of the list have
    // no limit.
    m_maxCounts.clear();
    for (int32_t count : counts)
        m_maxCounts.push_back(uint32_t(std::max(count, 0)));
}

void CFixedTextureCache::SetCompression(bool allowed)
{
    m_compressionAllowed = allowed;
    ChooseStandardFormat();
}

void CFixedTextureCache::ChooseStandardFormat()
{
    D3DFORMAT desktop = DesktopFormat();
    CVideoSettings* video = GetVideoSettings();
    // Missing settings count as full quality. Otherwise the 32-bit candidate needs a quality of
    // exactly 1.0 and a desktop of more than 2 bytes per pixel.
    bool fullQuality = !video || video->m_textureQuality == 1.0f;
    std::vector<D3DFORMAT> candidates;
    if (m_compressionAllowed)
        candidates.push_back(D3DFMT_DXT3);
    if (DescribePixelFormat(desktop).m_bytesPerPixel > 2 && fullQuality)
        candidates.push_back(D3DFMT_A8R8G8B8);
    for (D3DFORMAT fallback : {D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_A8R3G3B2})
        candidates.push_back(fallback);
    // Stands when there is no Direct3D object to ask or when no candidate is accepted.
    m_standardFormat = D3DFMT_A4R4G4B4;
    if (!m_d3d)
        return;
    // The first accepted format wins, so the order in which candidates were pushed is the order of
    // preference: DXT3, 32-bit, then the smaller formats.
    for (D3DFORMAT format : candidates)
        if (SUCCEEDED(m_d3d->CheckDeviceFormat(m_caps.AdapterOrdinal, D3DDEVTYPE_HAL, desktop, 0,
                                               D3DRTYPE_TEXTURE, format)))
        {
            m_standardFormat = format;
            return;
        }
}

// --- Slots ---

void CFixedTextureCache::EnsureAllocated()
{
    if (m_slotsAllocated || !m_device)
        return;
    // Slots are sized from the memory still available, so the first custom textures and the depth
    // surfaces are made before them. The other custom pool follows once the slots have taken their
    // share.
    CreateCustomTexturesOfPool(false);
    CreateDepthSurfaces();
    AllocateSlots();
    CreateCustomTexturesOfPool(true);
    LogReport();
}

uint32_t CFixedTextureCache::GetAvailableTextureMemory() const
{
    return m_device ? m_device->GetAvailableTextureMem() : 0;
}

void CFixedTextureCache::AllocateSlots()
{
    ChooseStandardFormat();
    int64_t memory = int64_t(GetAvailableTextureMemory());
    // Signed 64-bit arithmetic lets the subtraction go below zero. If memory does not exceed the
    // reserve, the reserve is given up and all of it is used.
    int64_t available = memory - int64_t(m_memoryReserve);
    if (memory <= int64_t(m_memoryReserve))
    {
        DebugPrintf("CFixedTextureCache reports not enough TextureMemory! %d avail\n", int(memory));
        available = memory;
    }
    // Part of the managed custom textures is set aside: with a share of 0.25, 40 MB of them take
    // 10 MB from the slots' budget.
    int64_t budget = available - int64_t(float(GetCustomMemory(true)) * m_customShare);
    // A cap of 0 means no cap.
    if (m_memoryCap != 0)
        budget = std::min<int64_t>(budget, m_memoryCap);
    uint32_t bytesPerPixel = DescribePixelFormat(m_standardFormat).m_bytesPerPixel;
    DebugPrintf("Texture Pixel Size: %d bytes.\n", int(bytesPerPixel));

    auto maxCount = [&](size_t j) -> uint32_t
    { return j < m_maxCounts.size() ? m_maxCounts[j] : 0xFFFFFFFFu; };
    auto count = [&](float scale, size_t j) -> uint32_t
    {
        float wanted = scale * m_weights[j];
        // Nothing, not a NaN or negative count, from empty weights or a negative budget.
        uint32_t n = wanted > 0.0f && wanted < 4.0e9f ? uint32_t(wanted) : 0;
        return std::min(n, maxCount(j));
    };

    size_t n = m_weights.size();
    float scale = 0.0f;
    while (n > 4)
    {
        double sum = 0.0;
        // A slot of class j has 4^j texels, which is the shift by 2 * j, so the sum is the cost in
        // bytes of one full set of weights.
        for (size_t j = 0; j < n; ++j)
            sum += double(m_weights[j]) * double(uint64_t(1) << (2 * j)) * bytesPerPixel;
        // SLOT_SCALE is about 0.75, which leaves room for the smaller mip levels, a third on top
        // of the base. For weights 0, 0, 1, 1, 1 at 2 bytes, the sum is 672; a budget of 67200
        // gives a scale of 75 and so 75 slots in each of the three classes.
        scale = sum > 0.0 ? float(double(budget) / sum) * SLOT_SCALE : 0.0f;
        uint64_t total = 0;
        for (size_t j = 0; j < n; ++j)
            total += count(scale, j);
        // Too few slots means that the large classes eat the budget. The largest is then dropped,
        // and the next round spreads the same budget over the remaining ones.
        if (total >= m_minimumTotal)
        {
            // Shrinks all classes in proportion: 500 slots against a maximum of 400 multiply the
            // scale by 0.8.
            if (total > m_maximumTotal)
                scale *= float(m_maximumTotal) / float(total);
            break;
        }
        --n;
    }

    m_classes.assign(n, {});
    std::vector<uint32_t> remaining(n);
    for (size_t j = 0; j < n; ++j)
    {
        remaining[j] = count(scale, j);
        // Classes from 4x4 up get at least one slot to try for, even where the weight or maximum
        // count says zero, so a small share does not remove a class outright.
        if (remaining[j] == 0 && j >= 2)
            remaining[j] = 1;
    }
    bool created = true;
    // One slot per class and round, largest first, instead of filling classes one after another.
    // If the device runs out of memory early, the slots made so far are still spread over the
    // classes. A round that creates nothing ends the loop.
    while (created)
    {
        created = false;
        for (size_t j = n; j-- > 0;)
        {
            if (remaining[j] == 0)
                continue;
            --remaining[j];
            uint32_t size = 1u << j;
            IDirect3DTexture9* texture =
                CreateLoggedTexture(m_device, size, size, uint32_t(std::max(int32_t(j) - 1, 1)), 0,
                                    m_standardFormat, D3DPOOL_DEFAULT);
            if (!texture)
                break;
            // The stored inverse lets SlotValue compare a request with the slot's size by one
            // multiplication.
            m_classes[j].push_back(Slot{texture, nullptr, 1.0f / float(size)});
            created = true;
        }
    }
    // Set even if few or no textures could be made, so allocation is not repeated on each lookup;
    // FlushAll and DetachDevice clear it.
    m_slotsAllocated = true;
}

void CFixedTextureCache::LogReport()
{
    DebugPrintf("CFixedTextureCache - Cache Ratio Report:\n");
    DebugPrintf("----------------------------------------\n");
    uint32_t managed = GetCustomMemory(true);
    DebugPrintf("Memory - Standard:%dK, Custom:%dK, Managed:%dK/%dK, Avail:%dK\n",
                int(GetStandardMemory() / 1024), int(GetCustomMemory(false) / 1024), int(managed / 1024),
                int(uint32_t(float(managed) * m_customShare) / 1024),
                int(GetAvailableTextureMemory() / 1024));
    CPixelFormatDesc format = DescribePixelFormat(m_standardFormat);
    DebugPrintf("Standard Format: A%dR%dG%dB%d\n", std::popcount(format.m_alphaMask),
                std::popcount(format.m_redMask), std::popcount(format.m_greenMask),
                std::popcount(format.m_blueMask));
    std::string line = "Standard Ratio: ( ";
    size_t total = 0;
    for (const auto& slots : m_classes)
    {
        line += std::to_string(slots.size()) + " ";
        total += slots.size();
    }
    DebugPrintf("%s", line.c_str());
    DebugPrintf(")\nTotal Standard Textures: %d\n", int(total));
    std::vector<int32_t> customCounts;
    size_t customTotal = 0;
    for (const CCustomTextureEntry* entry : m_customEntries)
    {
        if (entry->m_released)
            continue;
        // Custom textures are counted by the power of two at or below their width; a width under 1
        // is counted as 1.
        size_t log = size_t(Log2(uint32_t(std::max(entry->m_width, 1))));
        if (customCounts.size() <= log)
            customCounts.resize(log + 1, 0);
        ++customCounts[log];
        ++customTotal;
    }
    line = "Custom Count: ( ";
    for (int32_t c : customCounts)
        line += std::to_string(c) + " ";
    DebugPrintf("%s", line.c_str());
    DebugPrintf(")\nTotal Custom Textures: %d\n\n", int(customTotal));
}

uint32_t CFixedTextureCache::GetStandardMemory() const
{
    uint32_t bytesPerPixel = DescribePixelFormat(m_standardFormat).m_bytesPerPixel;
    uint64_t sum = 0;
    for (size_t j = 0; j < m_classes.size(); ++j)
        sum += uint64_t(m_classes[j].size()) * bytesPerPixel * (uint64_t(1) << (2 * j));
    // The factor adds the mip chain, 1 + 1/4 + 1/16 and so on, to the base levels summed above.
    // Ten 256x256 slots at 2 bytes are 1310720 bytes, reported as about 1.75 million.
    return uint32_t(float(sum) * 1.33333f);
}

size_t CFixedTextureCache::GetSlotCount(size_t sizeClass) const
{
    return sizeClass < m_classes.size() ? m_classes[sizeClass].size() : 0;
}

CCachedTexture* CFixedTextureCache::GetSlotOwner(size_t sizeClass, size_t slot) const
{
    // GetSlotCount returns 0 for an unknown class, so this one comparison guards both indices.
    return slot < GetSlotCount(sizeClass) ? m_classes[sizeClass][slot].owner : nullptr;
}

float CFixedTextureCache::GetSlotValue(size_t sizeClass, size_t slot) const
{
    return slot < GetSlotCount(sizeClass) ? SlotValue(m_classes[sizeClass][slot]) : -1.0f;
}

// The sort key of a class: its slots are kept in rising order of this value, with slot 0 the
// cheapest to replace. Free slots give -1 and stale owners 0, both below any live owner.
float CFixedTextureCache::SlotValue(const Slot& slot) const
{
    if (!slot.owner)
        return -1.0f;
    if (slot.owner->m_lastFrame < m_staleThreshold)
        return 0.0f;
    // Requested size over slot size, with the request capped at the texture's full size. A request
    // of 128 in a 256 slot is worth 0.5; a request of 512 for a 256 texture counts as 256 and is
    // worth 2.0 in a 128 slot.
    return slot.inverseSize * std::min(slot.owner->m_effectiveRequest, float(slot.owner->m_fullSize));
}

// --- Cached textures ---

void CFixedTextureCache::MakeResident(CTextureBitmap* bitmap)
{
    if (!bitmap || bitmap->GetHardwareTexture())
        return;
    int32_t kind = GetBitmapStorageKind(*bitmap);
    // These kinds keep their own pixel format in a custom texture instead of being converted to
    // the standard one. If the entry cannot be created or attached, the bitmap falls through to
    // the size classes.
    if (kind >= 2 && kind <= 4)
    {
        D3DFORMAT format = kind == 2   ? D3DFMT_P8
                           : kind == 3 ? ((bitmap->GetFlags() & 0xC) ? D3DFMT_A4R4G4B4 : D3DFMT_R5G6B5)
                                       : D3DFMT_A8R8G8B8;
        int32_t index =
            CreateCustomTextureEntry(format, GetD3DRasterizer(), int32_t(bitmap->GetWidth()),
                                     int32_t(bitmap->GetHeight()), 1, false, true, false, false, true);
        if (index >= 0 && AttachBitmap(bitmap, index))
            return;
    }
    CreateCachedTexture(bitmap);
}

CCachedTexture* CFixedTextureCache::CreateCachedTexture(CTextureBitmap* bitmap)
{
    if (!bitmap || !bitmap->GetPixelData())
        return nullptr;
    // Slots are square with at least 4x4 texels, so other shapes are refused here and the bitmap
    // stays without a hardware texture.
    if (bitmap->GetWidth() != bitmap->GetHeight() || bitmap->GetWidth() < 4)
    {
        DebugPrintf("TextureCache: Texture must be at least 4x4 square!\n");
        return nullptr;
    }
    auto* texture = new CCachedTexture();
    texture->m_cache = this;
    // The list owns the texture from here on; bitmap and texture also point at each other, and
    // ReleaseCachedTexture undoes both links.
    m_cachedTextures.push_back(texture);
    texture->m_bitmap = bitmap;
    bitmap->SetHardwareTexture(texture);

    int32_t levels = Log2(bitmap->GetWidth()) + 1;
    // Kept in step with m_fullSize so that m_levelCount - 1 is the class of the full size. A 256
    // bitmap has 9 levels; with just 8 classes it gets 8 levels and a full size of 128.
    texture->m_levelCount = std::min(levels, int32_t(m_weights.size()));
    uint32_t largest = m_weights.empty() ? 1u : 1u << (m_weights.size() - 1);
    texture->m_fullSize = std::min({bitmap->GetWidth(), bitmap->GetHeight(), largest});
    texture->m_format = m_standardFormat;
    // Starts at full size, so a texture drawn before its first SetPriority is not loaded at the
    // smallest size.
    texture->m_requestThisFrame = texture->m_requestLastFrame = texture->m_effectiveRequest =
        float(texture->m_fullSize);

    // The chain ends at 4x4, as it does in the slots: side 256 gives 8 - 1 = 7 levels.
    uint32_t systemLevels =
        texture->m_levelCount == 1 ? 1u : uint32_t(std::max(Log2(texture->m_fullSize) - 1, 1));
    // The system-memory copy survives a flush and is the source for each upload into a slot.
    texture->m_systemTexture = CreateLoggedTexture(m_device, texture->m_fullSize, texture->m_fullSize,
                                                   systemLevels, 0, m_standardFormat, D3DPOOL_SYSTEMMEM);
    // One entry per level down to 1x1; the levels below 4x4 have no surface and stay null, so
    // users of this list test for that.
    texture->m_levelSurfaces.assign(size_t(std::max(texture->m_levelCount, 0)), nullptr);
    if (texture->m_systemTexture)
    {
        uint32_t count = std::min<uint32_t>(texture->m_systemTexture->GetLevelCount(),
                                            uint32_t(texture->m_levelSurfaces.size()));
        for (uint32_t i = 0; i < count; ++i)
        {
            IDirect3DSurface9* surface = nullptr;
            if (SUCCEEDED(texture->m_systemTexture->GetSurfaceLevel(i, &surface)))
            {
                texture->m_levelSurfaces[i] = surface;
                FillSurfaceWithTextureData(surface, bitmap, nullptr);
            }
        }
    }
    // After this the system surfaces are the remaining copy of the picture, and Refill can upload
    // them again but not rebuild them.
    if (!(bitmap->GetFlags() & BITMAP_KEEP_PIXELS) && !KeepTextureSourceData)
        bitmap->FreePixelData();
    bitmap->SetFlags(bitmap->GetFlags() & ~BITMAP_DIRTY);
    return texture;
}

// Drops surfaces, system texture and the bitmap link, but neither frees the object nor takes it
// off the list; that is left to the callers.
void CFixedTextureCache::ReleaseCachedTexture(CCachedTexture* texture)
{
    for (IDirect3DSurface9*& surface : texture->m_levelSurfaces)
        if (surface)
        {
            surface->Release();
            surface = nullptr;
        }
    if (texture->m_systemTexture)
    {
        texture->m_systemTexture->Release();
        texture->m_systemTexture = nullptr;
    }
    if (texture->m_bitmap)
    {
        // The bitmap may point at another hardware texture by now, and that link must be kept.
        if (texture->m_bitmap->GetHardwareTexture() == texture)
            texture->m_bitmap->SetHardwareTexture(nullptr);
        texture->m_bitmap = nullptr;
    }
}

void CFixedTextureCache::RemoveTexture(CCachedTexture* texture, bool bDelete)
{
    if (!texture)
        return;
    if (texture->HasSlot())
    {
        // Saved first, because Detach resets both indices to -1.
        int32_t sizeClass = texture->m_classIndex, slot = texture->m_slotIndex;
        Detach(texture);
        // The emptied slot is now worth -1 and has to move to the cheap end to keep the class
        // sorted.
        Reposition(sizeClass, slot, false);
    }
    ReleaseCachedTexture(texture);
    auto found = std::find(m_cachedTextures.begin(), m_cachedTextures.end(), texture);
    if (found != m_cachedTextures.end())
        m_cachedTextures.erase(found);
    // With bDelete false the object is off the list and its owner is the caller.
    if (bDelete)
        delete texture;
}

void CFixedTextureCache::DeleteAllSystemSurfaces()
{
    std::vector<CCachedTexture*> textures;
    // The member list is emptied before the first deletion, so it does not hold pointers to
    // textures already freed.
    textures.swap(m_cachedTextures);
    for (CCachedTexture* texture : textures)
    {
        if (texture->HasSlot())
        {
            DebugPrintf("Error - DeleteAllSystemSurfaces - Texture Still on Hardware!\n");
            // The slot must not keep pointing at a deleted texture.
            Detach(texture);
        }
        ReleaseCachedTexture(texture);
        delete texture;
    }
}

void CFixedTextureCache::Refill(CTextureBitmap* bitmap)
{
    // Custom entries also serve as hardware textures; the cast leaves them out, and for them
    // nothing happens here.
    auto* texture = bitmap ? dynamic_cast<CCachedTexture*>(bitmap->GetHardwareTexture()) : nullptr;
    if (!texture)
        return;
    // If the pixels were freed, the surfaces keep their content, and the slot is simply written
    // again from them.
    if (bitmap->GetPixelData())
        for (IDirect3DSurface9* surface : texture->m_levelSurfaces)
            if (surface)
                FillSurfaceWithTextureData(surface, bitmap, nullptr);
    if (texture->HasSlot())
        CopyLevelsToSlot(texture, m_classes[size_t(texture->m_classIndex)][size_t(texture->m_slotIndex)],
                         texture->m_classIndex);
}

IDirect3DBaseTexture9* CFixedTextureCache::GetTextureForBitmap(CBitmapBase* bitmap)
{
    if (!bitmap)
        return nullptr;
    // While set, FlushAll refuses to run, so the slots cannot vanish under the lookup. Each return
    // below has to clear it again, or later flushes would be refused too.
    m_critical = true;
    if (!m_slotsAllocated)
        EnsureAllocated();
    if (!bitmap->GetHardwareTexture())
    {
        // Cube maps are not CTextureBitmap objects and cannot be made resident on demand, so they
        // need their hardware texture attached beforehand.
        auto* textureBitmap = dynamic_cast<CTextureBitmap*>(bitmap);
        if (!textureBitmap)
        {
            DebugPrintf(
                "CFixedTextureCache: Cubemap must be associated with a custom map before rendering!\n");
            m_critical = false;
            return nullptr;
        }
        MakeResident(textureBitmap);
        if (!bitmap->GetHardwareTexture())
        {
            m_critical = false;
            return nullptr;
        }
    }
    auto* texture = dynamic_cast<CCachedTextureBase*>(bitmap->GetHardwareTexture());
    IDirect3DBaseTexture9* result = texture ? texture->GetTexture(*this) : nullptr;
    m_critical = false;
    return result;
}

// --- Choosing, loading and ordering ---

int32_t CFixedTextureCache::ChooseClass(const CCachedTexture* texture) const
{
    int32_t last = texture->m_levelCount - 1;
    int32_t desired;
    if (texture->m_effectiveRequest >= float(texture->m_fullSize))
    {
        desired = last;
    }
    else
    {
        // Rounds up to the next power of two: a request of 100 has Log2 6, and since 100 exceeds
        // 64 it asks for class 7, side 128. A request of exactly 64 stays in class 6.
        uint32_t request = uint32_t(texture->m_effectiveRequest);
        desired = Log2(std::max(request, 1u));
        if (texture->m_effectiveRequest > float(1u << desired))
            desired = std::min(desired + 1, last);
    }
    if (m_classes.empty())
        return -1;
    int32_t lastClass = int32_t(m_classes.size()) - 1;
    int32_t c = std::clamp(desired, 0, lastClass);
    // Skips empty classes upwards, but not beyond the texture's full size, where no sharper level
    // would be available.
    while (m_classes[size_t(c)].empty() && (1u << c) < texture->m_fullSize && c < lastClass)
        ++c;
    if (m_classes[size_t(c)].empty())
        return -1;
    float ratio = texture->m_effectiveRequest / float(1u << c);
    for (;;)
    {
        const Slot& cheapest = m_classes[size_t(c)][0];
        // The newcomer's worth is compared with that of the cheapest slot. An owner in use counts
        // as twice the newcomer's worth, which the newcomer cannot beat, so the search moves down
        // instead of evicting it.
        float against = cheapest.owner && IsInUse(cheapest.owner) ? 2.0f * ratio : SlotValue(cheapest);
        if (ratio > against || c == 0)
            return c;
        if (m_classes[size_t(c - 1)].empty())
            return c;
        --c;
        // The next class has half the side, so the same request is worth twice as much there: 1.0
        // in a 256 slot becomes 2.0 in a 128 slot. The search ends at class 0 or above an empty
        // class.
        ratio *= 2.0f;
    }
}

IDirect3DTexture9* CFixedTextureCache::Load(CCachedTexture* texture)
{
    int32_t n = ChooseClass(texture);
    if (n < 0)
        return nullptr;
    CCachedTexture* first = texture;
    CCachedTexture* current = texture;
    for (;;)
    {
        CCachedTexture* owner = m_classes[size_t(n)][0].owner;
        // Remembered before LoadIntoSlot clears the owner. A texture used recently is passed on to
        // the class below; an older one just loses its slot.
        CCachedTexture* displaced = owner && IsRecent(owner) ? owner : nullptr;
        if (!LoadIntoSlot(current, n, 0))
            return nullptr;
        // The loaded texture sits in slot 0, the cheapest place, and has to move up to where its
        // value belongs.
        Reposition(n, current->m_slotIndex, false);
        // The chain of displacements goes down one class at a time and ends at a free or old slot,
        // or where no lower class has slots.
        if (!displaced || n == 0 || m_classes[size_t(n - 1)].empty())
            break;
        DebugPrintf("Tex%d--; ", int(n));
        current = displaced;
        --n;
    }
    if (!first->HasSlot())
        return nullptr;
    // Looked up through the texture's indices, since sorting may have moved it away from slot 0.
    return m_classes[size_t(first->m_classIndex)][size_t(first->m_slotIndex)].texture;
}

void CFixedTextureCache::Detach(CCachedTexture* texture)
{
    if (!texture->HasSlot())
        return;
    // The bounds test and the owner test keep outdated indices from clearing a slot that belongs
    // to another texture. The slot stays where it is, so the caller must reload it or call
    // Reposition.
    if (size_t(texture->m_classIndex) < m_classes.size() &&
        size_t(texture->m_slotIndex) < m_classes[size_t(texture->m_classIndex)].size())
    {
        Slot& slot = m_classes[size_t(texture->m_classIndex)][size_t(texture->m_slotIndex)];
        if (slot.owner == texture)
            slot.owner = nullptr;
    }
    texture->m_classIndex = texture->m_slotIndex = -1;
}

void CFixedTextureCache::CopyLevelsToSlot(CCachedTexture* texture, const Slot& slot, int32_t sizeClass)
{
    ++m_uploadsThisFrame;
    uint32_t levels = slot.texture->GetLevelCount();
    for (uint32_t i = 0; i < levels; ++i)
    {
        // Finds the system level of the slot's own size. For a 256 texture with 9 levels in class
        // 7, level 0 of the slot takes 9 - 1 - 7 = 1, the 128 surface. A class above the full size
        // gives a negative level, which has no source.
        int32_t systemLevel = texture->m_levelCount - 1 - sizeClass + int32_t(i);
        IDirect3DSurface9* source = systemLevel >= 0 && size_t(systemLevel) < texture->m_levelSurfaces.size()
                                        ? texture->m_levelSurfaces[size_t(systemLevel)]
                                        : nullptr;
        if (!source)
        {
            DebugPrintf("\nError in mipmap filling!\n");
            continue;
        }
        IDirect3DSurface9* target = nullptr;
        if (FAILED(slot.texture->GetSurfaceLevel(i, &target)))
            continue;
        HRESULT result = m_device->UpdateSurface(source, nullptr, target, nullptr);
        if (FAILED(result))
            LogResult("CFixedTextureCache: Error in surface blt!\n", result);
        // GetSurfaceLevel added a reference, which would otherwise keep the slot's texture alive
        // after a flush.
        target->Release();
    }
}

bool CFixedTextureCache::LoadIntoSlot(CCachedTexture* texture, int32_t sizeClass, int32_t slotIndex)
{
    Slot& slot = m_classes[size_t(sizeClass)][size_t(slotIndex)];
    if (!slot.texture)
        return false;
    if (slotIndex >= 0 && m_device)
    {
        // The slot's texture leaves stage 0 if it is bound there; the old owner loses the slot.
        m_device->SetTexture(0, nullptr);
    }
    if (slot.owner)
    {
        // The old owner forgets the slot but keeps its system copy, so it can be loaded again
        // later without its bitmap's pixels.
        slot.owner->m_classIndex = slot.owner->m_slotIndex = -1;
        slot.owner = nullptr;
    }
    if (texture->HasSlot())
    {
        DebugPrintf("\nCTextureCache: cached texture already loaded!\n");
        Detach(texture);
    }
    slot.owner = texture;
    texture->m_classIndex = sizeClass;
    texture->m_slotIndex = slotIndex;
    CopyLevelsToSlot(texture, slot, sizeClass);
    return true;
}

void CFixedTextureCache::SwapSlots(int32_t sizeClass, int32_t a, int32_t b)
{
    auto& slots = m_classes[size_t(sizeClass)];
    // The texture moves together with its owner, so no upload is needed; the owners' indices must
    // follow, because they are how a texture finds its slot.
    std::swap(slots[size_t(a)], slots[size_t(b)]);
    if (slots[size_t(a)].owner)
        slots[size_t(a)].owner->m_slotIndex = a;
    if (slots[size_t(b)].owner)
        slots[size_t(b)].owner->m_slotIndex = b;
}

bool CFixedTextureCache::Reposition(int32_t sizeClass, int32_t slotIndex, bool allowPromotion)
{
    if (sizeClass < 0 || size_t(sizeClass) >= m_classes.size())
        return true;
    auto& slots = m_classes[size_t(sizeClass)];
    if (slotIndex < 0 || size_t(slotIndex) >= slots.size())
        return true;
    int32_t i = slotIndex;
    // Equal values are not swapped, here or in the loop below, so both loops end. At most one of
    // them moves the slot when the rest of the class is in order.
    while (size_t(i) + 1 < slots.size() && SlotValue(slots[size_t(i) + 1]) < SlotValue(slots[size_t(i)]))
    {
        SwapSlots(sizeClass, i, i + 1);
        ++i;
    }
    while (i > 0 && SlotValue(slots[size_t(i) - 1]) > SlotValue(slots[size_t(i)]))
    {
        SwapSlots(sizeClass, i, i - 1);
        --i;
    }
    // Only the most valuable slot of a class is a candidate for promotion.
    if (!allowPromotion || size_t(i) + 1 != slots.size())
        return true;
    float value = SlotValue(slots[size_t(i)]);
    CCachedTexture* texture = slots[size_t(i)].owner;
    int32_t next = sizeClass + 1;
    // Half a texel wanted per slot texel is the least that justifies more detail, and the texture
    // must have a level of the next size to fill it.
    if (!texture || value <= 0.5f || size_t(next) >= m_classes.size() || m_classes[size_t(next)].empty() ||
        texture->m_levelCount - 1 < next)
        return true;
    const Slot& cheapest = m_classes[size_t(next)][0];
    // A texture is worth half as much one class up, so it must be worth over twice the cheapest
    // slot there: 1.0 replaces 0.4, but not 0.5. Free and stale slots, at -1 and 0, lose to any
    // candidate.
    if (!(value > 2.0f * SlotValue(cheapest)))
        return true;
    if (m_promotionsThisFrame >= m_promotionBudget || (cheapest.owner && IsInUse(cheapest.owner)))
        return true;
    ++m_promotionsThisFrame;
    // Frees slot i first, so that the texture displaced from the larger class can take it over:
    // the two trade places. An owner not used recently is dropped instead.
    Detach(texture);
    CCachedTexture* demoted = cheapest.owner && IsRecent(cheapest.owner) ? cheapest.owner : nullptr;
    if (demoted)
    {
        Detach(demoted);
        if (!LoadIntoSlot(demoted, sizeClass, i))
            return false;
    }
    if (!LoadIntoSlot(texture, next, 0))
        return false;
    // Slot i now holds the demoted texture or nothing, so the old class is sorted again without
    // promotion. The last call sorts the larger class and may carry the texture further up.
    Reposition(sizeClass, i, false);
    return Reposition(next, texture->m_slotIndex, true);
}

void CFixedTextureCache::RunFramePasses()
{
    // Stale pass: slots whose owners went stale move to the cheap end.
    for (size_t c = 0; c < m_classes.size(); ++c)
    {
        // Collected before anything moves, because Reposition reorders the slots this loop walks
        // over.
        std::vector<CCachedTexture*> stale;
        for (const Slot& slot : m_classes[c])
            if (slot.owner && slot.owner->m_lastFrame < m_staleThreshold)
                stale.push_back(slot.owner);
        for (CCachedTexture* texture : stale)
            if (texture->m_classIndex == int32_t(c))
                Reposition(int32_t(c), texture->m_slotIndex, false);
    }
    // Promotion pass: from the largest class down and the most valuable slot down.
    for (size_t c = m_classes.size(); c-- > 0;)
        for (size_t i = m_classes[c].size(); i-- > 0;)
            for (size_t guard = 0; guard < 64 && i < m_classes[c].size(); ++guard)
            {
                // A promotion leaves another texture at position i, which may qualify as well, so
                // the position is tried again until its texture stays the same. The guard limits
                // this to 64 tries.
                IDirect3DTexture9* before = m_classes[c][i].texture;
                Reposition(int32_t(c), int32_t(i), true);
                if (i >= m_classes[c].size() || m_classes[c][i].texture == before)
                    break;
            }
}

void CFixedTextureCache::BeginFrame(uint32_t clockMilliseconds)
{
    // Frame numbers come from the clock: with a shift of 4, 1000 ms is frame 62. Several rendered
    // frames can share a number, and the passes then run for the first of them.
    int32_t frame = int32_t(clockMilliseconds >> m_frameShift);
    bool changed = frame != m_frame;
    m_frame = frame;
    // In frame 100 with an age of 4 the threshold is 96, so an owner last used in frame 95 or
    // earlier is stale.
    m_staleThreshold = frame - m_age;
    m_totalUploads += m_uploadsThisFrame;
    m_uploadsThisFrame = 0;
    m_promotionsThisFrame = 0;
    // Unbinds the slots' textures, because the passes and later loads write into them.
    if (m_device)
        for (uint32_t stage = 0; stage < 4; ++stage)
            m_device->SetTexture(stage, nullptr);
    if (changed)
        RunFramePasses();
    ++m_renderFrames;
}

void CFixedTextureCache::ForceAll()
{
    // Takes the larger of the current and previous request, so the passes need not wait for
    // GetTexture to roll the values over.
    for (CCachedTexture* texture : m_cachedTextures)
        texture->m_effectiveRequest =
            texture->m_requestThisFrame < 0.0f
                ? float(texture->m_fullSize)
                : std::max(texture->m_requestThisFrame, texture->m_requestLastFrame);
    // Moving to a new number makes the next GetTexture of each texture start a new frame and check
    // its slot again.
    ++m_frame;
    m_staleThreshold = m_frame - m_age;
    m_totalUploads += m_uploadsThisFrame;
    m_uploadsThisFrame = 0;
    m_promotionsThisFrame = 0;
    // A larger allowance lets many textures reach their size at once; the normal budget is
    // restored right after the passes.
    m_promotionBudget = FORCED_PROMOTION_BUDGET;
    RunFramePasses();
    m_promotionBudget = PROMOTION_BUDGET;
}

void CFixedTextureCache::FlushAll()
{
    if (RefusedDuringCriticalOp())
        return;
    if (!m_device)
        return;
    // The device holds references to bound textures, so they are unbound before their slots are
    // released.
    for (uint32_t stage = 0; stage < 4; ++stage)
        m_device->SetTexture(stage, nullptr);
    if (m_slotsAllocated)
    {
        DebugPrintf("CFixedTextureCache: Flushing All Textures From Hardware!\n");
        for (auto& slots : m_classes)
            for (Slot& slot : slots)
            {
                // Owners keep their system copies and lose just the slot, so they load again on
                // next use.
                if (slot.owner)
                    slot.owner->m_classIndex = slot.owner->m_slotIndex = -1;
                if (slot.texture)
                    slot.texture->Release();
            }
        m_classes.clear();
        // Makes the next GetTextureForBitmap allocate the slots afresh.
        m_slotsAllocated = false;
    }
    for (IDirect3DSurface9* surface : m_depthSurfaces)
        if (surface)
            surface->Release();
    m_depthSurfaces.clear();
    // Entries stay in the list with their size and bitmap; losing their device objects makes them
    // invalid. A locked surface is unlocked before its reference is dropped.
    for (CCustomTextureEntry* entry : m_customEntries)
    {
        if (entry->m_lockedSurface)
        {
            entry->m_lockedSurface->UnlockRect();
            entry->m_lockedSurface->Release();
            entry->m_lockedSurface = nullptr;
        }
        if (entry->m_texture)
        {
            entry->m_texture->Release();
            entry->m_texture = nullptr;
        }
        if (entry->m_proxy)
        {
            entry->m_proxy->Release();
            entry->m_proxy = nullptr;
        }
        // The palette index belongs to the entry's rasterizer, so it is given back to that table
        // before being forgotten.
        if (entry->m_paletteIndex >= 0 && entry->m_rasterizer)
            entry->m_rasterizer->GetPaletteTable().Remove(entry->m_paletteIndex);
        entry->m_paletteIndex = -1;
        entry->m_valid = false;
    }
}

void CFixedTextureCache::DetachDevice()
{
    // Works like FlushAll but makes no calls on the device itself and does not ask whether a
    // critical operation is running. The members are cleared first, so nothing called from here
    // can reach the old device through them.
    IDirect3DDevice9* device = m_device;
    m_device = nullptr;
    m_d3d = nullptr;
    if (!device)
        return;
    for (auto& slots : m_classes)
        for (Slot& slot : slots)
        {
            if (slot.owner)
                slot.owner->m_classIndex = slot.owner->m_slotIndex = -1;
            if (slot.texture)
                slot.texture->Release();
        }
    m_classes.clear();
    m_slotsAllocated = false;
    for (IDirect3DSurface9* surface : m_depthSurfaces)
        if (surface)
            surface->Release();
    m_depthSurfaces.clear();
    for (CCustomTextureEntry* entry : m_customEntries)
    {
        // Saved before the entry is released, so that entry and bitmap can be linked again
        // afterwards and the entry remains listed as live.
        CBitmapBase* bitmap = entry->m_bitmap;
        entry->Release();
        entry->m_released = false;
        if (bitmap)
        {
            entry->m_bitmap = bitmap;
            bitmap->SetHardwareTexture(entry);
        }
    }
}

void CFixedTextureCache::Reset()
{
    // Slots and system copies are kept if a lookup is in progress; the custom textures are
    // released in either case.
    if (!RefusedDuringCriticalOp())
    {
        FlushAll();
        DeleteAllSystemSurfaces();
    }
    ReleaseCustomTextures();
}
