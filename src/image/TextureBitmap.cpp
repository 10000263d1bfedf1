/*
 * Keeps a texture as one block of bytes plus an offset per mip level, with channel masks and flags
 * that say how to read it. Pixels enter through InitFromPixels, which can resize them and builds
 * the chain, or through InitFromLevels, which copies a finished chain; ConvertFormat converts
 * level 0 and feeds the result back through InitFromPixels. The DXT3 and palette conversions build
 * new storage first and then replace data, offsets, sizes, masks and flags together, because
 * Sample and the other readers need these to agree. A pixel converter must be registered before a
 * DXT3 conversion can succeed.
 */
#include "image/TextureBitmap.h"

#include "core/Color.h"
#include "core/Log.h"
#include "image/ColorQuantizer.h"
#include "image/MipFilter.h"
#include "image/PixelFormat.h"
#include "platform/d3dx/TextureCompression.h"
#include "render/QZDTexture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{

// Spare bytes after the data so that a 32-bit read at the last pixel stays inside the allocation.
constexpr uint32_t PIXEL_DATA_SLACK = 3;
constexpr uint32_t MIN_IMPORT_SIZE = 8;
constexpr uint32_t PALETTE_SIZE = 256;
// ConvertPixels turns pixels of this index into 0, fully transparent, when a palette is passed
// along.
constexpr uint32_t COLOR_KEY_INDEX = 255;
constexpr uint32_t OPAQUE_WHITE = 0xFFFFFFFF;
constexpr float SAMPLE_COORDINATE_LIMIT = 4048.0f;
// The largest level-0 size a bitmap takes: sizes are 32-bit byte counts.
constexpr uint64_t MAX_DATA_SIZE = 0xFFFFFFFFull - PIXEL_DATA_SLACK;

// One hook for the whole process; while it is null, ConvertToDXT3 reports an error and writes no
// blocks.
PixelDataConverter g_pixelDataConverter = nullptr;

int32_t HighestBit(uint32_t value)
{
    // This is the logarithm rounded down: 256 gives 8, 300 also gives 8, and 0 gives -1, which the
    // level count and GetMipWidth rely on.
    return int32_t(std::bit_width(value)) - 1;
}

bool IsPowerOfTwo(uint32_t value)
{
    return std::has_single_bit(value);
}

bool IsStandardARGB(uint32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    return bits == 32 && red == ARGB_RED_MASK && green == ARGB_GREEN_MASK && blue == ARGB_BLUE_MASK &&
           alpha == ARGB_ALPHA_MASK;
}

std::unique_ptr<uint8_t[]> AllocatePixelData(uint64_t dataSize)
{
    // The trailing parentheses zero the buffer, slack included, so levels that are not filled
    // later hold zeros rather than leftovers.
    return std::unique_ptr<uint8_t[]>(new uint8_t[size_t(dataSize) + PIXEL_DATA_SLACK]());
}

// The integer part of a texel coordinate, limited to the 32-bit range.
int32_t TexelCoordinate(uint32_t size, float t)
{
    // Converting a float outside the int32_t range is undefined, so both ends are cut off before
    // the cast. The cast truncates towards zero: size 8 at -0.3 is -2.4 and gives -2.
    const float scaled = float(size) * t;
    if (scaled >= 2147483648.0f)
        return INT32_MAX;
    if (scaled <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(scaled);
}

// Where axis coordinate c lands on an axis of n texels (n above 0): clamped, mirrored or wrapped.
int64_t AddressAxis(int32_t c, uint32_t n, bool clamp, bool mirror)
{
    // Clamping wins when both the clamp and the mirror flag are set.
    if (clamp)
        return std::clamp<int64_t>(c, 0, int64_t(n) - 1);
    if (mirror)
    {
        // The pattern repeats every 2n texels, the second half running backwards. With n = 4,
        // coordinate 4 gives 8 - 4 - 1 = 3 and 5 gives 2. Taking the absolute value in 64 bits
        // keeps INT32_MIN valid.
        const int64_t period = int64_t(n) * 2;
        int64_t m = std::abs(int64_t(c)) % period;
        if (m >= int64_t(n))
            m = period - m - 1;
        return m;
    }
    // A negative coordinate becomes a large unsigned one before the remainder is taken, so -1 on
    // an axis of 8 lands on 7.
    return uint32_t(c) % n;
}

// The range of i in 0..count-1 whose placed position base + (flip ? count - 1 - i : i) lies in 0..size-1.
void ClipAxis(int64_t count, int64_t base, int64_t size, bool flip, int64_t& first, int64_t& end)
{
    // The window is found in placed positions first and then turned back into i. For count 10,
    // base -3 and size 5, the positions 3 to 7 are visible; flipped, that is i from 2 to 6, as
    // base + 9 - 2 = 4 and base + 9 - 6 = 0.
    const int64_t placedFirst = std::max<int64_t>(0, -base);
    const int64_t placedEnd = std::min<int64_t>(count, size - base);
    if (placedEnd <= placedFirst)
    {
        first = end = 0;
        return;
    }
    first = flip ? count - placedEnd : placedFirst;
    end = flip ? count - placedFirst : placedEnd;
}

} // namespace

void SetPixelDataConverter(PixelDataConverter converter)
{
    g_pixelDataConverter = converter;
}

PixelDataConverter GetPixelDataConverter()
{
    return g_pixelDataConverter;
}

CBitmapBase::~CBitmapBase()
{
    ReleaseHardwareTexture();
}

void CBitmapBase::ReleaseHardwareTexture()
{
    if (m_hardwareTexture != nullptr)
    {
        m_hardwareTexture->Release();
        // Clearing the pointer makes a second call, such as the one from the destructor, do
        // nothing.
        m_hardwareTexture = nullptr;
    }
}

CTextureBitmap* CCubemap::GetFace(int face) const
{
    // A face number out of range reads as null, the same answer as for a face that was not set.
    return face >= 0 && face < CUBEMAP_FACE_COUNT ? m_faces[face] : nullptr;
}

void CCubemap::SetFace(int face, CTextureBitmap* bitmap)
{
    if (face >= 0 && face < CUBEMAP_FACE_COUNT)
        m_faces[face] = bitmap;
}

CTextureBitmap::CTextureBitmap() : CSourceAsset(ASSET_TYPE_TEXTURE_BITMAP) {}

CTextureBitmap::~CTextureBitmap()
{
    // FreePixelData refuses to work while this flag is set, so it has to be cleared first.
    m_flags &= ~BITMAP_KEEP_PIXELS;
    FreePixelData();
}

void CTextureBitmap::ReleasePixelStorage()
{
    // Only the storage goes: size, masks, level count and m_dataSize keep their values. A caller
    // that leaves the bitmap empty must reset m_dataSize itself, and readers must test the
    // pointers.
    m_pixelData.reset();
    m_levelOffsets.reset();
    m_palette.reset();
    m_paletteCount = 0;
}

// Works out the descriptive flags from the pixels and from the depth and masks already stored in
// the members, so these must be assigned before the call. It changes nothing itself.
uint32_t CTextureBitmap::DescribePixels(const uint8_t* source, uint32_t bytesPerPixel, uint64_t pixelCount,
                                        uint32_t width, uint32_t height) const
{
    uint32_t flags = 0;
    if (m_alphaMask != 0)
    {
        if (source == nullptr)
        {
            // Without pixels to look at, alpha counts as used, so Sample passes on the alpha of a
            // hardware texture instead of forcing it opaque.
            flags |= BITMAP_ALPHA_ZERO;
        }
        else
        {
            // bits / 8 bytes per pixel: an adopted buffer has no spare bytes after its last pixel.
            bool anyAlpha = false;
            for (uint64_t i = 0; i < pixelCount; ++i)
            {
                // The masked alpha is compared in place, without shifting it down: with mask
                // 0xF000, a value of 0x7000 is partial and 0xF000 is opaque.
                const uint32_t alpha =
                    ReadPixelValue(source + i * bytesPerPixel, bytesPerPixel) & m_alphaMask;
                if (alpha == 0)
                {
                    flags |= BITMAP_ALPHA_ZERO;
                }
                else
                {
                    anyAlpha = true;
                    if (alpha < m_alphaMask)
                        flags |= BITMAP_ALPHA_PARTIAL;
                }
            }
            // This comes in addition to BITMAP_ALPHA_ZERO, except when there were no pixels to
            // scan, where it stands alone.
            if (!anyAlpha)
                flags |= BITMAP_ALL_ALPHA_ZERO;
        }
    }
    if ((m_redMask | m_greenMask | m_blueMask) != 0)
        flags |= BITMAP_HAS_COLOR;
    if (IsStandardARGB(m_bitsPerPixel, m_redMask, m_greenMask, m_blueMask, m_alphaMask))
        flags |= BITMAP_ARGB32;
    if (IsPowerOfTwo(width) && IsPowerOfTwo(height))
        flags |= BITMAP_POW2;
    if (width == height)
        flags |= BITMAP_SQUARE;
    return flags;
}

void CTextureBitmap::FreePixelData()
{
    // Bitmaps flagged to keep their pixels ignore the request, so a caller cannot count on the
    // data being gone afterwards.
    if (m_flags & BITMAP_KEEP_PIXELS)
        return;
    m_flags |= BITMAP_NO_PIXELS;
    ReleasePixelStorage();
}

void CTextureBitmap::InitFromPixels(void* pixels, uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                                    uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                                    uint32_t alphaMask, uint32_t creationFlags, bool bCopy)
{
    // With bCopy false the bitmap takes over the buffer, which must come from new uint8_t[]
    // because it is freed with delete[]. With bCopy true the caller keeps it.
    uint8_t* source = static_cast<uint8_t*>(pixels);
    // The old pixel data lives until the end: the caller may be rebuilding from it.
    std::unique_ptr<uint8_t[]> previous = std::move(m_pixelData);
    // When the caller hands back this bitmap's own buffer, two owners would free it; letting go
    // here leaves `adopted` as the only one.
    if (previous.get() == source && !bCopy)
        previous.release();
    // An adopted buffer is freed on every way out unless it becomes the pixel data.
    std::unique_ptr<uint8_t[]> adopted(bCopy ? nullptr : source);

    m_bitsPerPixel = bytesPerPixel * 8;
    m_redMask = redMask;
    m_greenMask = greenMask;
    m_blueMask = blueMask;
    m_alphaMask = alphaMask;
    m_flags = 0;
    // Whether a source pointer was given decides this flag, whatever the caller passed.
    if (source == nullptr)
        creationFlags |= CREATE_NO_PIXELS;
    else
        creationFlags &= ~CREATE_NO_PIXELS;

    // The flags describe the incoming size; the resizing steps below add the power-of-two and
    // square flags once they have made them true.
    m_flags |= DescribePixels(source, bytesPerPixel, uint64_t(width) * height, width, height);

    const uint32_t sourceWidth = width;
    const uint32_t sourceHeight = height;
    uint64_t newWidth = width;
    uint64_t newHeight = height;
    bool copy = bCopy;
    // The minimum side applies only when all three flags are given together: a 4 x 16 image first
    // becomes 8 x 16, then 16 x 16 through the square step.
    if ((creationFlags & (CREATE_MIN_SIZE | CREATE_POW2 | CREATE_SQUARE)) ==
        (CREATE_MIN_SIZE | CREATE_POW2 | CREATE_SQUARE))
    {
        newWidth = std::max<uint64_t>(newWidth, MIN_IMPORT_SIZE);
        newHeight = std::max<uint64_t>(newHeight, MIN_IMPORT_SIZE);
    }
    if ((creationFlags & CREATE_POW2) && !(m_flags & BITMAP_POW2))
    {
        // Sizes round up: 100 has a bit width of 7 and becomes 128, while 64 stays. A size of 0
        // becomes 1.
        auto toPowerOfTwo = [](uint64_t size)
        { return std::has_single_bit(size) ? size : uint64_t(1) << std::bit_width(size); };
        newWidth = toPowerOfTwo(newWidth);
        newHeight = toPowerOfTwo(newHeight);
        m_flags |= BITMAP_POW2;
    }
    if ((creationFlags & CREATE_SQUARE) && !(m_flags & BITMAP_SQUARE))
    {
        // Growing the shorter side to the longer comes after the rounding, so two powers of two
        // stay powers of two.
        newWidth = newHeight = std::max(newWidth, newHeight);
        m_flags |= BITMAP_SQUARE;
    }
    // A buffer of the old size cannot serve the new one, so even an adopted buffer is resampled
    // into a new allocation.
    if (newWidth != width || newHeight != height)
        copy = true;

    // Testing the sides first keeps their product within 64 bits, and dividing the limit avoids a
    // further multiplication. At 4 bytes a pixel the limit is 1073741823 pixels, so 32768 x 32768
    // is one too many. The max guards against dividing by zero.
    if (newWidth > 0xFFFFFFFFull || newHeight > 0xFFFFFFFFull ||
        newWidth * newHeight > MAX_DATA_SIZE / std::max(bytesPerPixel, 1u))
    {
        DebugPrintf("CTextureBitmap: Error - %llu x %llu image is too large\n", (unsigned long long)newWidth,
                    (unsigned long long)newHeight);
        // A refused image leaves an empty bitmap with no levels, not the former contents; an
        // adopted buffer is still freed on return.
        ReleasePixelStorage();
        m_width = m_height = 0;
        m_log2Width = m_log2Height = -1;
        m_levelCount = 0;
        m_level0Size = m_dataSize = 0;
        return;
    }
    m_width = uint32_t(newWidth);
    m_height = uint32_t(newHeight);

    m_log2Width = HighestBit(m_width);
    m_log2Height = HighestBit(m_height);
    m_level0Size = uint32_t(uint64_t(m_width) * m_height * m_bitsPerPixel / 8);
    if (creationFlags & CREATE_MIPMAPS)
    {
        m_flags |= BITMAP_MIPMAPPED;
        // The chain ends when the shorter side reaches one pixel: 256 x 64 gives min(8, 6) + 1 = 7
        // levels, the last being 4 x 1. The full chain needs more room than the source buffer has,
        // hence the copy.
        m_levelCount = uint32_t(std::min(m_log2Width, m_log2Height) + 1);
        copy = true;
    }
    else
    {
        m_levelCount = 1;
    }

    ReleasePixelStorage();
    m_dataSize = 0;
    // Such a bitmap still knows its size, masks and level count but has no offsets and a data size
    // of 0.
    if (creationFlags & CREATE_NO_PIXELS)
        return;

    m_levelOffsets.reset(new uint32_t[m_levelCount]());
    uint64_t total = 0;
    for (uint32_t level = 0; level < m_levelCount; ++level)
    {
        m_levelOffsets[level] = uint32_t(total);
        // Each level takes a quarter of the one above. An 8 x 8 image of 32 bits has levels of
        // 256, 64, 16 and 4 bytes at offsets 0, 256, 320 and 336, 340 bytes in total.
        total += uint64_t(m_level0Size) >> (2 * level);
    }
    m_dataSize = uint32_t(total);

    if (copy || m_levelCount > 1)
    {
        m_pixelData = AllocatePixelData(m_dataSize);
        // Row lengths are passed in pixels, and with equal sizes this amounts to a plain copy of
        // level 0. BuildMipLevels needs it, and the offsets, to be in place.
        ResamplePixels(source, m_pixelData.get(), sourceWidth, sourceHeight, sourceWidth, m_width, m_height,
                       m_width, m_bitsPerPixel);
        BuildMipLevels();
    }
    else
    {
        m_pixelData = std::move(adopted);
    }
    // Once its pixels are copied, a taken-over buffer is freed before the possible conversion
    // below allocates more; if it became the pixel data, this does nothing.
    adopted.reset();

    // Only the alpha mask is compared. ConvertFormat calls back into this method with
    // ARGB_ALPHA_MASK, so the test fails the second time and the recursion ends.
    if ((creationFlags & CREATE_IMPORT) != 0 && alphaMask != ARGB_ALPHA_MASK)
    {
        DebugPrintf("CMaterial: Converting input into standard 32bit ARGB format.\n");
        ConvertFormat(32, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK);
    }
}

void CTextureBitmap::InitFromLevels(const void* pixels, uint32_t dataSize, const uint32_t* levelOffsets,
                                    uint32_t levelCount, uint32_t bytesPerPixel, uint32_t width,
                                    uint32_t height, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                                    uint32_t alphaMask, uint32_t creationFlags)
{
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    // The old pixel data lives until the end: the caller may be copying from it.
    const std::unique_ptr<uint8_t[]> previous = std::move(m_pixelData);
    const std::unique_ptr<uint32_t[]> previousOffsets = std::move(m_levelOffsets);
    // The caller's flags are stored as they are and the ones found below are only added, so
    // nothing passed in gets cleared.
    m_flags = creationFlags;
    m_bitsPerPixel = bytesPerPixel * 8;
    m_redMask = redMask;
    m_greenMask = greenMask;
    m_blueMask = blueMask;
    m_alphaMask = alphaMask;
    m_width = width;
    m_height = height;
    m_log2Width = HighestBit(width);
    m_log2Height = HighestBit(height);
    // An oversized product is held at the 32-bit maximum instead of wrapping to a small number, so
    // comparisons with m_dataSize still find it too large.
    m_level0Size = uint32_t(std::min<uint64_t>(uint64_t(width) * height * bytesPerPixel, 0xFFFFFFFFull));
    m_levelCount = levelCount;
    if (levelCount > 1)
        m_flags |= BITMAP_MIPMAPPED;

    // Only pixels inside the caller's data are looked at.
    const uint64_t pixelCount =
        std::min<uint64_t>(uint64_t(width) * height, bytesPerPixel != 0 ? dataSize / bytesPerPixel : 0);
    m_flags |= DescribePixels(source, bytesPerPixel, pixelCount, width, height);

    ReleasePixelStorage();
    // Setting this to 0 before the tests lets each early return leave a bitmap whose data size
    // matches its missing storage.
    m_dataSize = 0;
    if ((creationFlags & CREATE_NO_PIXELS) || source == nullptr || levelOffsets == nullptr)
        return;
    for (uint32_t level = 0; level < levelCount; ++level)
    {
        // Only the start of a level is checked, and a start equal to dataSize passes as an empty
        // level. Code that walks a level has to compare its end with m_dataSize, as ConvertToDXT3
        // does.
        if (levelOffsets[level] > dataSize)
        {
            DebugPrintf("CTextureBitmap: Error - level %u starts past the %u bytes of data\n", level,
                        dataSize);
            return;
        }
    }
    m_levelOffsets.reset(new uint32_t[levelCount]());
    std::copy(levelOffsets, levelOffsets + levelCount, m_levelOffsets.get());
    m_pixelData = AllocatePixelData(dataSize);
    std::memcpy(m_pixelData.get(), source, dataSize);
    m_dataSize = dataSize;
}

// Converts level 0 into a fresh buffer and has InitFromPixels set up everything else from it,
// lower levels included, so edits made to those alone are lost.
void CTextureBitmap::ConvertFormat(uint32_t bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                                   uint32_t blueMask, uint32_t alphaMask)
{
    // The depth must be whole bytes, and level 0 must lie completely inside the data, since
    // ConvertPixels is given no buffer length to check against.
    if (m_pixelData == nullptr || bitsPerPixel < 8 || bitsPerPixel > 32 || bitsPerPixel % 8 != 0 ||
        m_bitsPerPixel < 8 || uint64_t(m_width) * m_height * m_bitsPerPixel / 8 > m_dataSize)
        return;

    // Fully opaque pixels get every alpha bit set, whatever stray values the format left there.
    if (!(m_flags & (BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL)) && m_alphaMask != 0)
    {
        const uint32_t bytes = m_bitsPerPixel / 8;
        const uint64_t count = uint64_t(m_dataSize) * 8 / m_bitsPerPixel;
        for (uint64_t i = 0; i < count; ++i)
        {
            uint8_t* at = m_pixelData.get() + i * bytes;
            WritePixelValue(at, bytes, ReadPixelValue(at, bytes) | m_alphaMask);
        }
    }

    const uint64_t newSize = (uint64_t(m_width) * m_height * bitsPerPixel + 7) / 8;
    std::unique_ptr<uint8_t[]> converted(new uint8_t[size_t(newSize)]());
    // The palette is read by index up to 255 whatever its count.
    uint32_t palette[PALETTE_SIZE] = {};
    if (m_palette != nullptr)
        std::copy(m_palette.get(), m_palette.get() + std::min(m_paletteCount, PALETTE_SIZE), palette);
    // The rows are packed without padding on both sides. Without a palette a null pointer goes in,
    // which sends 8-bit pixels through their masks.
    ConvertPixels(m_pixelData.get(), converted.get(), m_width, m_height, m_width * m_bitsPerPixel / 8,
                  m_width * bitsPerPixel / 8, m_bitsPerPixel, m_redMask, m_greenMask, m_blueMask, m_alphaMask,
                  bitsPerPixel, redMask, greenMask, blueMask, alphaMask,
                  m_palette != nullptr ? palette : nullptr, COLOR_KEY_INDEX);

    // InitFromPixels clears m_flags and derives them again; of the old flags, only the bits it
    // reads as creation flags have an effect.
    uint32_t creationFlags = m_flags;
    if (IsStandardARGB(bitsPerPixel, redMask, greenMask, blueMask, alphaMask))
        creationFlags |= BITMAP_ARGB32;
    else
        creationFlags &= ~BITMAP_ARGB32;

    ReleasePixelStorage();
    // Releasing the pointer while passing false for bCopy hands the buffer over, so exactly one
    // owner frees it.
    InitFromPixels(converted.release(), bitsPerPixel / 8, m_width, m_height, redMask, greenMask, blueMask,
                   alphaMask, creationFlags, false);
}

// Fills the lower levels from level 0. Standard ARGB data is filtered straight into its storage;
// other layouts are widened to ARGB, filtered there and packed back.
void CTextureBitmap::BuildMipLevels()
{
    if (m_pixelData == nullptr || m_levelOffsets == nullptr || m_levelCount == 0 || m_level0Size > m_dataSize)
        return;

    if (m_flags & BITMAP_ARGB32)
    {
        m_flags |= BITMAP_MIPS_BUILT;
        // The filter stores whole 32-bit words: a level whose offset (a record's word) is off a word
        // boundary is filtered into a buffer of its own and copied into place.
        std::vector<std::vector<uint32_t>> realigned(m_levelCount);
        std::vector<uint32_t*> buffers;
        for (uint32_t level = 1; level < m_levelCount; ++level)
        {
            uint8_t* data = GetMipData(level);
            if (reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) == 0)
            {
                buffers.push_back(reinterpret_cast<uint32_t*>(data));
                continue;
            }
            realigned[level].resize(size_t(m_width >> level) * (m_height >> level));
            buffers.push_back(realigned[level].data());
        }
        // The list starts with level 1, so entry 0 is not level 0, which goes in separately as the
        // source.
        CreateMipMaps(reinterpret_cast<const uint32_t*>(m_pixelData.get()), int32_t(m_width),
                      int32_t(m_height), buffers.data(), int32_t(buffers.size()));
        for (uint32_t level = 1; level < m_levelCount; ++level)
            if (!realigned[level].empty())
                std::memcpy(GetMipData(level), realigned[level].data(), realigned[level].size() * sizeof(uint32_t));
        return;
    }
    // Indexes cannot be averaged like colours, so palettized data is left alone and not flagged as
    // built.
    if (m_palette != nullptr)
        return;

    m_flags |= BITMAP_MIPS_BUILT;
    // The filter writes level i as (width >> i) x (height >> i) pixels, rows that long.
    std::vector<std::vector<uint32_t>> buffers(m_levelCount);
    std::vector<uint32_t*> lower;
    for (uint32_t level = 0; level < m_levelCount; ++level)
    {
        const uint64_t filtered = uint64_t(m_width >> level) * (m_height >> level);
        const uint64_t stored = uint64_t(GetMipWidth(level)) * GetMipHeight(level);
        // Each buffer must hold the larger of what the filter writes and what is read back. For a
        // width of 100 the filter writes 50 pixels a row at level 1, while GetMipWidth reports 32.
        buffers[level].resize(size_t(std::max(filtered, stored)));
        if (level > 0)
            lower.push_back(buffers[level].data());
    }
    ConvertPixels(m_pixelData.get(), buffers[0].data(), m_width, m_height, m_width * m_bitsPerPixel / 8,
                  m_width * 4, m_bitsPerPixel, m_redMask, m_greenMask, m_blueMask, m_alphaMask, 32,
                  ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK, nullptr, COLOR_KEY_INDEX);
    CreateMipMaps(buffers[0].data(), int32_t(m_width), int32_t(m_height), lower.data(),
                  int32_t(lower.size()));
    for (uint32_t level = 0; level < m_levelCount; ++level)
    {
        const uint32_t width = GetMipWidth(level);
        const uint32_t height = GetMipHeight(level);
        // A level that would end outside the data stops the loop; it and the smaller ones keep
        // their bytes.
        if (uint64_t(m_levelOffsets[level]) + uint64_t(width) * height * m_bitsPerPixel / 8 > m_dataSize)
            break;
        // The step must follow the rows as filtered, not as stored: with 50 pixels filtered and 32
        // stored, each row advances 200 bytes.
        const uint32_t bufferRow = (level == 0 ? m_width : std::max(m_width >> level, width)) * 4;
        ConvertPixels(buffers[level].data(), GetMipData(level), width, height, bufferRow,
                      width * m_bitsPerPixel / 8, 32, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                      ARGB_ALPHA_MASK, m_bitsPerPixel, m_redMask, m_greenMask, m_blueMask, m_alphaMask,
                      nullptr, COLOR_KEY_INDEX);
    }
}

// Halves the recorded size and returns how many bytes the top level took, or 0 when there is no
// lower level to fall back on. Only the numbers change: the pixel data and offsets are not moved.
uint32_t CTextureBitmap::DropTopLevel()
{
    if (m_levelCount < 2)
        return 0;
    // Block data takes its blocks' bytes: the stored level-0 size of DXT1 (half a byte a pixel) is 0.
    const uint32_t oldSize =
        (m_flags & BITMAP_DXT_FORMATS) ? uint32_t(std::min<uint64_t>(GetLevelByteSize(0), 0xFFFFFFFFull))
                                       : m_level0Size;
    // For 256 x 64 at 32 bits with 7 levels, 65536 is returned and 128 x 32 with 6 levels and a
    // level-0 size of 16384 remains.
    m_width >>= 1;
    m_height >>= 1;
    --m_log2Width;
    --m_log2Height;
    --m_levelCount;
    m_level0Size = uint32_t(uint64_t(m_width) * m_height * m_bitsPerPixel / 8);
    // A bitmap without pixels has a data size of 0, and the unsigned subtraction would wrap.
    m_dataSize = m_dataSize >= oldSize ? m_dataSize - oldSize : 0;
    return oldSize;
}

void CTextureBitmap::ConvertToDXT3(CRasterizerInterface* rasterizer)
{
    using namespace platform::d3dx;
    if (rasterizer == nullptr)
    {
        DebugPrintf("ConvertToDXT3: Error - NULL Device!\n");
        return;
    }
    if ((m_flags & BITMAP_DXT3) || m_pixelData == nullptr)
        return;
    if (!IsStandardARGB(m_bitsPerPixel, m_redMask, m_greenMask, m_blueMask, m_alphaMask))
        ConvertFormat(32, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK);
    // ConvertFormat returns without a result when it cannot convert, so the layout is tested again
    // before the levels are read as 4 bytes a pixel.
    if (!IsStandardARGB(m_bitsPerPixel, m_redMask, m_greenMask, m_blueMask, m_alphaMask) ||
        m_pixelData == nullptr)
        return;

    // The bitmap changes only once every level has its blocks.
    std::vector<uint8_t> blocks;
    std::vector<uint32_t> offsets;
    for (uint32_t level = 0; level < m_levelCount; ++level)
    {
        const uint32_t width = GetMipWidth(level);
        const uint32_t height = GetMipHeight(level);
        // A block covers 4 x 4 pixels, so the chain stops at the first level with a shorter side:
        // 256 x 64 keeps five levels, down to 16 x 4.
        if (width < 4 || height < 4 ||
            uint64_t(m_levelOffsets[level]) + uint64_t(width) * height * 4 > m_dataSize)
            break;
        // The offset is taken before the call, which relies on the converter appending to `blocks`
        // rather than replacing its contents.
        offsets.push_back(uint32_t(blocks.size()));
        if (g_pixelDataConverter == nullptr ||
            !g_pixelDataConverter(rasterizer, GetMipData(level), width, height, width * 4, D3DFMT_A8R8G8B8,
                                  D3DFMT_DXT3, blocks))
        {
            DebugPrintf("ConvertToDXT3: Error - level %u of %u x %u could not be converted!\n", level, width,
                        height);
            return;
        }
    }
    if (offsets.empty())
    {
        DebugPrintf("ConvertToDXT3: Error - %u x %u is too small for DXT3!\n", m_width, m_height);
        return;
    }

    // DXT3 stores 16 bytes for 16 pixels, so 8 bits a pixel keeps the size arithmetic right: 64 x
    // 64 is 256 blocks, or 4096 bytes. The masks are zero because no pixel has channels of its own
    // any more.
    m_bitsPerPixel = 8;
    m_redMask = m_greenMask = m_blueMask = m_alphaMask = 0;
    m_flags = (m_flags & ~BITMAP_ARGB32) | BITMAP_DXT3;
    // Small levels were left out above, so the count has to shrink with them or Sample would pick
    // a level without an offset.
    m_levelCount = uint32_t(offsets.size());
    m_level0Size = m_width * m_height;
    m_dataSize = uint32_t(blocks.size());
    m_pixelData = AllocatePixelData(m_dataSize);
    std::memcpy(m_pixelData.get(), blocks.data(), blocks.size());
    m_levelOffsets.reset(new uint32_t[offsets.size()]);
    std::copy(offsets.begin(), offsets.end(), m_levelOffsets.get());
}

void CTextureBitmap::ConvertToPalettized(const CQuantizedPalette& palette)
{
    if (m_pixelData == nullptr || m_bitsPerPixel != 32)
        return;
    // An index is stored in one byte, so more than 256 colours could not be told apart, and an
    // empty palette has nothing to match.
    if (palette.GetCount() == 0 || palette.GetCount() > PALETTE_SIZE)
    {
        DebugPrintf("CTextureBitmap: Error - a palette of %u colours cannot be indexed by bytes\n",
                    palette.GetCount());
        return;
    }

    std::vector<uint8_t> indexes;
    std::vector<uint32_t> offsets;
    for (uint32_t level = 0; level < m_levelCount; ++level)
    {
        const uint32_t width = GetMipWidth(level);
        const uint32_t height = GetMipHeight(level);
        if (uint64_t(m_levelOffsets[level]) + uint64_t(width) * height * 4 > m_dataSize)
            break;
        // With one byte per pixel, the number of indexes so far is also the byte offset of the
        // next level.
        offsets.push_back(uint32_t(indexes.size()));
        const uint8_t* pixels = GetMipData(level);
        for (uint32_t y = 0; y < height; ++y)
        {
            for (uint32_t x = 0; x < width; ++x)
            {
                const uint32_t color = ReadPixelValue(pixels + (uint64_t(y) * width + x) * 4, 4);
                indexes.push_back(uint8_t(palette.FindNearestColor(color)));
            }
        }
    }

    m_bitsPerPixel = 8;
    m_redMask = m_greenMask = m_blueMask = m_alphaMask = 0;
    m_flags = (m_flags & ~BITMAP_ARGB32) | BITMAP_PALETTIZED;
    m_levelCount = uint32_t(offsets.size());
    m_level0Size = m_width * m_height;
    m_dataSize = uint32_t(indexes.size());
    m_pixelData = AllocatePixelData(m_dataSize);
    std::memcpy(m_pixelData.get(), indexes.data(), indexes.size());
    // At least one offset is allocated, so the array has an entry even if no level fitted the
    // data.
    m_levelOffsets.reset(new uint32_t[std::max<size_t>(offsets.size(), 1)]());
    std::copy(offsets.begin(), offsets.end(), m_levelOffsets.get());
    m_paletteCount = palette.GetCount();
    m_palette.reset(new uint32_t[m_paletteCount]);
    // The colours are copied, so the bitmap does not depend on the lifetime of the palette passed
    // in.
    std::copy(palette.GetColors(), palette.GetColors() + m_paletteCount, m_palette.get());
}

// Moves each colour channel right by a positive amount, which darkens, or left by a negative one.
// Block data is skipped because its bytes are not pixels.
void CTextureBitmap::ShiftColors(int32_t amount)
{
    if (amount == 0 || (m_flags & BITMAP_DXT_FORMATS))
        return;

    auto shift = [amount](uint32_t value, uint32_t red, uint32_t green, uint32_t blue)
    {
        // Alpha and unused bits start out in the result and are not shifted.
        uint32_t result = value & ~(red | green | blue);
        for (uint32_t mask : {red, green, blue})
        {
            const uint32_t channel = value & mask;
            // Negating INT32_MIN would overflow in 32 bits. Shifts of 32 or more are undefined in
            // the language, so they fall through both tests and clear the channel.
            const int64_t by = amount;
            uint32_t moved = 0;
            if (by > 0 && by < 32)
                moved = channel >> by;
            else if (by < 0 && -by < 32)
                moved = channel << -by;
            // Masking drops bits that left the channel, with no saturation: red 0x80 shifted by 1
            // becomes 0x40, shifted by -1 it becomes 0.
            result |= moved & mask;
        }
        return result;
    };

    if (m_palette != nullptr)
    {
        // Changing the palette recolours each indexed pixel at every level, so the indexes stay as
        // they are.
        for (uint32_t i = 0; i < m_paletteCount; ++i)
            m_palette[i] = shift(m_palette[i], ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK);
        return;
    }
    if (m_pixelData == nullptr || m_bitsPerPixel < 8)
        return;
    const uint32_t bytes = m_bitsPerPixel / 8;
    // The count comes from the whole data size, so all mip levels shift along with level 0.
    const uint64_t count = uint64_t(m_dataSize) * 8 / m_bitsPerPixel;
    for (uint64_t i = 0; i < count; ++i)
    {
        uint8_t* at = m_pixelData.get() + i * bytes;
        WritePixelValue(at, bytes, shift(ReadPixelValue(at, bytes), m_redMask, m_greenMask, m_blueMask));
    }
}

uint8_t* CTextureBitmap::GetMipData(uint32_t level) const
{
    if (m_pixelData == nullptr || m_levelOffsets == nullptr || level >= m_levelCount)
        return nullptr;
    // The pointer leads into the bitmap's own storage and goes stale once that is replaced or
    // freed. The size of the level is not checked here.
    return m_pixelData.get() + m_levelOffsets[level];
}

uint32_t CTextureBitmap::GetMipWidth(uint32_t level) const
{
    // A single level reports its true width, power of two or not; a chain is measured in powers of
    // two from the logarithm.
    if (m_levelCount <= 1)
        return level == 0 ? m_width : 0;
    const int64_t shift = int64_t(m_log2Width) - level;
    // Past the end of an axis the answer is 0, not 1: a width of 256 gives 4 at level 6 and 0 at
    // level 9.
    return shift < 0 || shift > 31 ? 0 : uint32_t(1) << shift;
}

uint32_t CTextureBitmap::GetMipHeight(uint32_t level) const
{
    if (m_levelCount <= 1)
        return level == 0 ? m_height : 0;
    const int64_t shift = int64_t(m_log2Height) - level;
    return shift < 0 || shift > 31 ? 0 : uint32_t(1) << shift;
}

uint8_t* CTextureBitmap::GetPixelAddress(int32_t x, int32_t y) const
{
    if (m_pixelData == nullptr || x < 0 || y < 0 || uint32_t(x) >= m_width || uint32_t(y) >= m_height)
        return nullptr;
    // Addresses level 0 only. At width 16 and 32 bits, pixel (3, 2) is number 35 and starts at
    // byte 140.
    const uint64_t offset = (uint64_t(x) + uint64_t(m_width) * uint64_t(y)) * m_bitsPerPixel / 8;
    if (offset >= m_dataSize)
        return nullptr;
    return m_pixelData.get() + offset;
}

uint32_t CTextureBitmap::GetPixelColor(int32_t x, int32_t y) const
{
    const uint8_t* at = GetPixelAddress(x, y);
    // White is also an ordinary colour, so callers cannot tell a pixel outside the bitmap from a
    // white one by the result.
    if (at == nullptr)
        return OPAQUE_WHITE;
    CColor color;
    color.SetFromPixel(ReadPixelValue(at, m_bitsPerPixel / 8), m_redMask, m_greenMask, m_blueMask,
                       m_alphaMask);
    return color.m_value;
}

bool CTextureBitmap::ReadPixel(uint64_t offset, uint32_t& value) const
{
    // On failure `value` is left untouched, so the caller must look at the return value first.
    if (m_pixelData == nullptr || offset >= m_dataSize)
        return false;
    value = ReadPixelValue(m_pixelData.get() + offset, m_bitsPerPixel / 8);
    return true;
}

void CTextureBitmap::CopyRect(const CTextureBitmap& source, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                              int32_t destinationX, int32_t destinationY, uint32_t flipFlags)
{
    // Colours are packed with channel masks below, which cannot produce a palette index, so an
    // indexed destination is refused.
    if ((m_flags & BITMAP_PALETTIZED) || m_palette != nullptr || m_pixelData == nullptr)
        return;
    // Both corners belong to the rectangle, hence the + 1; reversed corners give no columns or
    // rows and copy nothing.
    const int64_t columns = int64_t(x1) - x0 + 1;
    const int64_t rows = int64_t(y1) - y0 + 1;
    if (columns <= 0 || rows <= 0)
        return;
    const bool flipX = flipFlags & COPY_FLIP_X;
    const bool flipY = flipFlags & COPY_FLIP_Y;
    const bool transpose = flipFlags & COPY_TRANSPOSE;

    // Only the part that lands inside this bitmap is visited; nothing else would be written.
    int64_t iFirst, iEnd, jFirst, jEnd;
    // When transposing, source columns run down the destination, so they are clipped against its
    // height and rows against its width.
    ClipAxis(columns, transpose ? destinationY : destinationX, transpose ? m_height : m_width, flipX, iFirst,
             iEnd);
    ClipAxis(rows, transpose ? destinationX : destinationY, transpose ? m_width : m_height, flipY, jFirst,
             jEnd);

    const uint32_t destinationBytes = m_bitsPerPixel / 8;
    for (int64_t j = jFirst; j < jEnd; ++j)
    {
        for (int64_t i = iFirst; i < iEnd; ++i)
        {
            const int64_t sx = x0 + i;
            const int64_t sy = y0 + j;
            uint32_t color = OPAQUE_WHITE;
            // The sums are 64-bit because x0 + i can leave the int32_t range. Such positions count
            // as outside the source and copy as opaque white.
            if (sx >= INT32_MIN && sx <= INT32_MAX && sy >= INT32_MIN && sy <= INT32_MAX)
                color = source.GetPixelColor(int32_t(sx), int32_t(sy));

            // Flipping happens within the rectangle, before the axes are exchanged. With 4
            // columns, 2 rows, flip X, transpose and destination (10, 20), offset (0, 1) is placed
            // at 3 and 1 and lands on (11, 23).
            const int64_t placedI = flipX ? columns - 1 - i : i;
            const int64_t placedJ = flipY ? rows - 1 - j : j;
            const int64_t dx = destinationX + (transpose ? placedJ : placedI);
            const int64_t dy = destinationY + (transpose ? placedI : placedJ);
            uint8_t* at = GetPixelAddress(int32_t(dx), int32_t(dy));
            // The position is already inside the bitmap, but its data may be shorter than its size
            // claims, in which case the address is null.
            if (at != nullptr)
                WritePixelValue(at, destinationBytes,
                                CColor(color).ToPixel(m_redMask, m_greenMask, m_blueMask, m_alphaMask));
        }
    }
}

// Returns the nearest texel without blending, where 1.0 spans the whole texture. Pixels in memory
// come first and the hardware texture serves only when there are none; indexed and DXT3 data have
// their own decoders before the plain layout.
uint32_t CTextureBitmap::Sample(float u, float v, int32_t level, uint32_t addressing) const
{
    // Far-off (and not-a-number) coordinates sample as 0.
    if (!(u <= SAMPLE_COORDINATE_LIMIT && u >= -SAMPLE_COORDINATE_LIMIT))
        u = 0.0f;
    if (!(v <= SAMPLE_COORDINATE_LIMIT && v >= -SAMPLE_COORDINATE_LIMIT))
        v = 0.0f;

    // When no pixel was found with less than full alpha, plain and hardware colours are forced
    // opaque. The palette and DXT3 branches return their own alpha instead.
    const bool alphaUsed = (m_flags & (BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL)) != 0;
    if (m_pixelData == nullptr)
    {
        if (m_hardwareTexture == nullptr)
            return OPAQUE_WHITE;
        uint32_t color = OPAQUE_WHITE;
        m_hardwareTexture->GetTexelColor(color, u, v, level);
        return alphaUsed ? color : color | 0xFF000000u;
    }

    // AddressAxis divides by the size, so an empty axis must not reach it.
    if (m_width == 0 || m_height == 0)
    {
        CColor color;
        color.SetFromPixel(0, m_redMask, m_greenMask, m_blueMask, m_alphaMask);
        return alphaUsed ? color.m_value : color.m_value | 0xFF000000u;
    }
    if (m_levelCount == 0 || m_levelOffsets == nullptr)
        return OPAQUE_WHITE;
    // Levels past the chain sample the smallest level.
    level = int32_t(std::clamp<int64_t>(level, 0, int64_t(m_levelCount) - 1));
    const int32_t levelShift = std::min(level, 32);

    // Wrapping is done at level-0 size and the result shifted down: at width 256, u = 0.5 and
    // level 2, texel 128 becomes 32.
    const int64_t x = AddressAxis(TexelCoordinate(m_width, u), m_width, addressing & SAMPLE_CLAMP_U,
                                  addressing & SAMPLE_MIRROR_U) >>
                      levelShift;
    const int64_t y = AddressAxis(TexelCoordinate(m_height, v), m_height, addressing & SAMPLE_CLAMP_V,
                                  addressing & SAMPLE_MIRROR_V) >>
                      levelShift;
    const uint64_t levelStart = m_levelOffsets[level];

    if (m_flags & BITMAP_PALETTIZED)
    {
        // Rows of indexed levels are addressed as powers of two, so y is multiplied by shifting. A
        // negative shift means the level is narrower than one pixel.
        const int32_t rowShift = m_log2Width - level;
        if (rowShift < 0)
            return OPAQUE_WHITE;
        const uint64_t offset = levelStart + (uint64_t(y) << rowShift) + uint64_t(x);
        // An index beyond the palette would read past its end, because the palette holds only
        // m_paletteCount entries.
        if (offset >= m_dataSize || m_palette == nullptr || m_pixelData[offset] >= m_paletteCount)
            return OPAQUE_WHITE;
        return m_palette[m_pixelData[offset]];
    }

    if (m_flags & BITMAP_DXT3)
    {
        uint64_t levelWidth = m_width;
        if (m_levelCount != 1)
        {
            const int32_t shift = m_log2Width - level;
            levelWidth = shift < 0 ? 0 : uint64_t(1) << shift;
        }
        // A row of blocks takes levelWidth / 4 blocks of 16 bytes, which is levelWidth * 4. At
        // width 64, texel (9, 5) is in block column 2 of block row 1, at byte 256 + 32 = 288.
        const uint64_t blockOffset = levelStart + levelWidth * 4 * uint64_t(y >> 2) + uint64_t(x >> 2) * 16;
        if (blockOffset + 16 > m_dataSize)
            return OPAQUE_WHITE;
        const uint8_t* block = m_pixelData.get() + blockOffset;
        // The block opens with 8 bytes of alpha, two per texel row and four bits per texel, the
        // leftmost in the low bits. Multiplying by 17 spreads 0..15 evenly over 0..255.
        const uint32_t alphaRow = ReadPixelValue(block + (y & 3) * 2, 2);
        const uint32_t alpha = ((alphaRow >> ((x & 3) * 4)) & 0xF) * 17;
        // The two 5:6:5 end colours follow the alpha at bytes 8 and 10, then one byte of 2-bit
        // indexes for each of the four rows.
        const uint32_t word0 = ReadPixelValue(block + 8, 2);
        const uint32_t word1 = ReadPixelValue(block + 10, 2);
        CColor color0(uint8_t(ExpandChannelToByte(word0, 0xF800)), uint8_t(ExpandChannelToByte(word0, 0x7E0)),
                      uint8_t(ExpandChannelToByte(word0, 0x1F)));
        CColor color1(uint8_t(ExpandChannelToByte(word1, 0xF800)), uint8_t(ExpandChannelToByte(word1, 0x7E0)),
                      uint8_t(ExpandChannelToByte(word1, 0x1F)));
        const uint32_t index = (block[12 + (y & 3)] >> ((x & 3) * 2)) & 3;
        CColor texel;
        switch (index)
        {
        case 0:
            texel = color0;
            break;
        case 1:
            texel = color1;
            break;
        case 2:
            // Indexes 2 and 3 lie one and two thirds of the way from the first colour to the
            // second. Unlike DXT1, DXT3 does this whichever end colour is larger.
            texel = color0.Scaled(0.666666f) + color1.Scaled(0.333333f);
            break;
        default:
            texel = color0.Scaled(0.333333f) + color1.Scaled(0.666666f);
            break;
        }
        // Set last, since the texel was built from colours that know nothing of the block's alpha.
        texel.SetAlpha(uint8_t(alpha));
        return texel.m_value;
    }

    // The byte offset is checked like GetPixelAddress's: outside the data is opaque white.
    const uint64_t offset =
        levelStart + (((uint64_t(m_width) >> levelShift) * uint64_t(y) + uint64_t(x)) * m_bitsPerPixel) / 8;
    uint32_t pixel = 0;
    if (!ReadPixel(offset, pixel))
        return OPAQUE_WHITE;
    CColor color;
    color.SetFromPixel(pixel, m_redMask, m_greenMask, m_blueMask, m_alphaMask);
    return alphaUsed ? color.m_value : color.m_value | 0xFF000000u;
}
