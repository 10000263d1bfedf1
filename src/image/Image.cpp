/*
 * Implements the reference-counted image handle, the defaults and shared blitting of the base
 * image class, and the loading of images from memory or file. A blit is dispatched twice: BltTo
 * picks a Receive method from the source's palettized flag, and the target's own class supplies
 * the body. Row transfers clip the source rectangle first, then leave the pixel work to the
 * source's BltRow or BltRowDoubled. Loading sniffs the leading bytes to choose the implementing
 * class. The blend and shade tables hold zeros until InitImageTables has run.
 */
#include "image/Image.h"

#include "core/Files.h"
#include "core/Log.h"
#include "image/GenericDib.h"
#include "image/PalettizedImage.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Indexed [t][a][b] on 5-bit channels: a weighs t/32 and b the rest.
uint8_t g_imageBlendTable[32][32][32];
// The blend at fixed weights of a: 1/4, 1/2 and 3/4 for the first index 0, 1 and 2.
uint8_t g_imageQuarterTable[3][32][32];
// Indexed [s][v]: a higher s darkens v more, down to 0 at s = 31.
uint16_t g_imageShadeTable[32][32];

// ---- handle ----

CImage::CImage(const CImage& other) : m_impl(other.m_impl)
{
    if (m_impl)
        m_impl->AddRef();
}

CImage::CImage(CImage&& other) noexcept : m_impl(other.m_impl)
{
    // The reference itself changes hands, so the count stays as it was; emptying the source keeps
    // its destructor from releasing it.
    other.m_impl = nullptr;
}

CImage& CImage::operator=(const CImage& other)
{
    if (other.m_impl)
        other.m_impl->AddRef();
    Release();
    m_impl = other.m_impl;
    return *this;
}

CImage& CImage::operator=(CImage&& other) noexcept
{
    // Without this test, moving a handle onto itself would release the image and leave the handle
    // empty.
    if (this != &other)
    {
        Release();
        m_impl = other.m_impl;
        other.m_impl = nullptr;
    }
    return *this;
}

CImage::~CImage()
{
    Release();
}

void CImage::Release()
{
    CImageImpl* impl = m_impl;
    // The handle is emptied before the count drops, so it does not point at a deleted object, and
    // a second Release does nothing.
    m_impl = nullptr;
    if (impl)
        impl->ReleaseRef();
}

// ---- shared implementation ----

CImageImpl::~CImageImpl()
{
    FreeSourceData();
}

// May delete this object, so a caller must not touch it afterwards unless it holds another
// reference.
void CImageImpl::ReleaseRef()
{
    if (--m_refCount <= 0)
        delete this;
}

// Frees the buffer only when IMAGE_OWNS_DATA is set; a borrowed one is merely forgotten. Pointer
// and flag are both cleared, so calling it again is harmless.
void CImageImpl::FreeSourceData()
{
    if ((m_flags & IMAGE_OWNS_DATA) && m_sourceData)
        FileFreeBuffer(reinterpret_cast<char*>(const_cast<uint8_t*>(m_sourceData)));
    m_sourceData = nullptr;
    m_flags &= uint16_t(~IMAGE_OWNS_DATA);
}

// The base versions of the optional operations answer false or 0, meaning nothing was done; a
// subclass overrides those it supports.
bool CImageImpl::SetData(const uint8_t*, uint32_t)
{
    return false;
}

int32_t CImageImpl::ReceivePalettized(CImageImpl&, const CImageRect*, const CImageRect*)
{
    return 0;
}

int32_t CImageImpl::ReceiveGeneric(CImageImpl&, const CImageRect*, const CImageRect*)
{
    return 0;
}

int32_t CImageImpl::ReceiveGenericStretched(CImageImpl&, const CImageRect*, const CImageRect*)
{
    return 0;
}

int32_t CImageImpl::ReceiveGenericDithered(CImageImpl&, const CImageRect*, const CImageRect*)
{
    return 0;
}

int32_t CImageImpl::BltRow(void*, int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t CImageImpl::BltRowDoubled(void*, uint32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t CImageImpl::Draw(platform::HDC, int32_t, int32_t)
{
    return 0;
}

int32_t CImageImpl::DrawStretched(platform::HDC, const CImageRect&, const CImageRect&)
{
    return 0;
}

int32_t CImageImpl::BltToAll(CImage target)
{
    if (target.IsEmpty())
        return 0;
    // Rectangle corners are inclusive, hence the - 1: an image 64 wide runs from 0 to 63.
    CImageRect source{0, 0, m_width - 1, m_height - 1};
    CImageRect dest{0, 0, target.GetImpl()->m_width - 1, target.GetImpl()->m_height - 1};
    return BltTo(target, &source, &dest);
}

int32_t CImageImpl::BltTo(CImage target, const CImageRect* sourceRect, const CImageRect* destRect)
{
    if (target.IsEmpty())
        return 0;
    if (m_flags & IMAGE_PALETTIZED)
        return target.GetImpl()->ReceivePalettized(*this, sourceRect, destRect);
    return target.GetImpl()->ReceiveGeneric(*this, sourceRect, destRect);
}

int32_t CImageImpl::StretchBltTo(CImage, const CImageRect*, const CImageRect*)
{
    return 0;
}

int32_t CImageImpl::TransferRowsFull(void* dest, uint32_t destPitch, int32_t destBits)
{
    return TransferRows(dest, destPitch, destBits, CImageRect{0, 0, m_width - 1, m_height - 1});
}

namespace
{
int32_t BytesPerPixel(int32_t bits)
{
    // 15-bit pixels fill two bytes, but 15 / 8 would give 1.
    return bits == 15 ? 2 : bits / 8;
}

// The source rectangle cut to the image; false when nothing is left.
bool ClipToImage(CImageRect& rect, int32_t width, int32_t height)
{
    rect.x0 = std::max(rect.x0, 0);
    rect.y0 = std::max(rect.y0, 0);
    rect.x1 = std::min(rect.x1, width - 1);
    rect.y1 = std::min(rect.y1, height - 1);
    // A rectangle wholly outside ends up reversed: columns 70 to 80 in an image 64 wide become 70
    // to 63, which fails here.
    return rect.x0 <= rect.x1 && rect.y0 <= rect.y1;
}
} // namespace

int32_t CImageImpl::TransferRows(void* dest, uint32_t destPitch, int32_t destBits,
                                 const CImageRect& sourceRect)
{
    // Clipping works on a copy because the offset below needs the corner as asked: with x0 = -3
    // and 16-bit pixels, writing starts 6 bytes in.
    CImageRect rect = sourceRect;
    if (!dest || !ClipToImage(rect, m_width, m_height))
        return 0;
    // The destination pointer stands for the rectangle's first pixel as asked.
    auto* out = static_cast<uint8_t*>(dest) +
                size_t(rect.x0 - sourceRect.x0) * size_t(BytesPerPixel(destBits)) +
                size_t(rect.y0 - sourceRect.y0) * destPitch;
    // When a row fails, the rows before it stay written although the result is 0.
    for (int32_t y = rect.y0; y <= rect.y1; ++y, out += destPitch)
        if (!BltRow(out, destBits, y, rect.x0, rect.Width()))
            return 0;
    return 1;
}

// Handles equal size, exact doubling to 2-byte pixels and exact halving; other ratios return 0.
// Only the size of destRect matters here, since dest already points at the place to write.
int32_t CImageImpl::TransferRowsScaled(void* dest, uint32_t destPitch, int32_t destBits,
                                       const CImageRect& sourceRect, const CImageRect& destRect)
{
    if (!dest)
        return 0;
    int32_t sw = sourceRect.Width(), sh = sourceRect.Height();
    int32_t dw = destRect.Width(), dh = destRect.Height();
    if (dw == sw && dh == sh)
        return TransferRows(dest, destPitch, destBits, sourceRect);
    CImageRect rect = sourceRect;
    if (!ClipToImage(rect, m_width, m_height))
        return 0;
    auto* out = static_cast<uint8_t*>(dest);
    if (dw == 2 * sw && dh == 2 * sh && BytesPerPixel(destBits) == 2)
    {
        // Each clipped source column skips two 2-byte pixels, and each clipped row skips two
        // destination lines.
        out += size_t(rect.x0 - sourceRect.x0) * 4 + size_t(rect.y0 - sourceRect.y0) * 2 * destPitch;
        for (int32_t y = rect.y0; y <= rect.y1; ++y, out += 2 * size_t(destPitch))
            if (!BltRowDoubled(out, destPitch, y, rect.x0, rect.Width()))
                return 0;
        return 1;
    }
    if (2 * dw == sw && 2 * dh == sh)
    {
        // 2:1 reduction: every second pixel of every second row.
        int32_t bytes = BytesPerPixel(destBits);
        // Sized for the unclipped width, so the clipped row fits as well.
        std::vector<uint8_t> row(size_t(sw) * size_t(bytes) + 4);
        for (int32_t j = 0; j < dh; ++j)
        {
            int32_t y = sourceRect.y0 + 2 * j;
            // Sampled rows outside the image are skipped, leaving their destination lines
            // untouched.
            if (y < rect.y0 || y > rect.y1)
                continue;
            // Pixels that BltRow leaves unwritten then come out as 0, not as leftovers of the
            // previous row.
            std::fill(row.begin(), row.end(), 0);
            if (!BltRow(row.data(), destBits, y, rect.x0, rect.Width()))
                return 0;
            uint8_t* line = out + size_t(j) * destPitch;
            for (int32_t i = 0; i < dw; ++i)
            {
                int32_t x = sourceRect.x0 + 2 * i;
                if (x < rect.x0 || x > rect.x1)
                    continue;
                // The buffer begins at the clipped column, the line at the requested one. With
                // sourceRect.x0 = -2, i = 0 is skipped, and i = 1 copies buffer pixel 0 to line
                // pixel 1.
                std::memcpy(line + size_t(i) * size_t(bytes),
                            row.data() + size_t(x - rect.x0) * size_t(bytes), size_t(bytes));
            }
        }
        return 1;
    }
    return 0;
}

int32_t CImageImpl::SetColorBits(int32_t)
{
    return 0;
}

void CImageImpl::ApplyGamma(float) {}

void CImageImpl::SetPaletteLimit(int32_t) {}

const uint16_t* CImageImpl::GetPalette(int32_t* count)
{
    if (count)
        *count = 0;
    return nullptr;
}

int32_t CImageImpl::BltToDithered(CImage, const CImageRect*, const CImageRect*)
{
    return 0;
}

void CImageImpl::GetSize(int32_t* width, int32_t* height)
{
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
}

void CImageImpl::SetColorKey(uint32_t) {}

int32_t CImageImpl::GetPixel(int32_t, int32_t)
{
    // Cannot be mistaken for a colour, whose top byte is 0 in the 0x00BBGGRR form.
    return -1;
}

void CImageImpl::SetPixel(int32_t, int32_t, uint32_t) {}

void CImageImpl::GetBounds(CImageRect& bounds)
{
    bounds = CImageRect{0, 0, m_width - 1, m_height - 1};
}

bool CImageImpl::FindPixel(int32_t, int32_t, const uint8_t**, int32_t*)
{
    return false;
}

CImage CImageImpl::Clone()
{
    return CImage();
}

bool CImageImpl::SaveFile(const char*)
{
    return false;
}

uint32_t CImageImpl::SaveToMemory(uint8_t*)
{
    return 0;
}

// Judges by the flags alone and does not look at the pixels; a failure is also logged.
bool CImageImpl::CheckValid()
{
    if (m_flags & (IMAGE_FROM_BMP | IMAGE_FROM_TIFF | IMAGE_PALETTIZED))
        return true;
    DebugPrintf("Invalid DIB");
    return false;
}

platform::HDC CImageImpl::GetDC()
{
    return nullptr;
}

platform::HBITMAP CImageImpl::GetBitmapHandle()
{
    return nullptr;
}

// From now on FreeSourceData hands m_sourceData to FileFreeBuffer, so the buffer must have come
// from FileLoad.
void CImageImpl::TakeOwnership()
{
    m_flags |= IMAGE_OWNS_DATA;
}

int32_t CImageImpl::WriteRowsChunked(const char*)
{
    return 0;
}

// ---- detection, loading, creation ----

namespace
{
constexpr uint32_t kBmpHeaderSize = 54;
constexpr uint32_t kTiffHeaderSize = 8;
constexpr uint32_t kTargaHeaderSize = 18;
constexpr uint32_t kC2HeaderSize = 2;
} // namespace

// A known signature on data shorter than its header gives IMAGE_TYPE_OTHER at once, without trying
// the later formats.
int32_t DetectImageType(const uint8_t* data, uint32_t size)
{
    if (!data || size < 2)
        return IMAGE_TYPE_OTHER;
    if (data[0] == 'B' && data[1] == 'M')
        return size >= kBmpHeaderSize ? IMAGE_TYPE_BMP : IMAGE_TYPE_OTHER;
    if (data[0] == 'Q' && data[1] == 'Z')
        return size >= kPalettizedHeaderSize ? IMAGE_TYPE_PALETTIZED : IMAGE_TYPE_OTHER;
    if ((data[0] == 'M' && data[1] == 'M') || (data[0] == 'I' && data[1] == 'I'))
        return size >= kTiffHeaderSize ? IMAGE_TYPE_TIFF : IMAGE_TYPE_OTHER;
    if (data[0] == 'C' && data[1] == '2')
        return size >= kC2HeaderSize ? IMAGE_TYPE_C2 : IMAGE_TYPE_OTHER;
    // Targa has no leading signature, so it is tested last and by header fields: no image ID, no
    // colour map, then type 2 (plain true colour) or 10 (run-length true colour).
    if (size >= kTargaHeaderSize && data[0] == 0 && data[1] == 0)
    {
        if (data[2] == 2)
            return IMAGE_TYPE_TARGA;
        if (data[2] == 10)
            return IMAGE_TYPE_TARGA_RLE;
    }
    return IMAGE_TYPE_OTHER;
}

bool ReadImageFileSize(const uint8_t* data, uint32_t size, int32_t& width, int32_t& height)
{
    width = height = 0;
    if (DetectImageType(data, size) == IMAGE_TYPE_PALETTIZED)
        return ReadPalettizedImageSize(data, size, width, height);
    return QZGenericDibImpl::ReadFileSize(data, size, width, height);
}

// A non-empty handle proves only that the type was recognised, as the result of SetData is not
// passed on. The C2 type is detected but has no loader here, so it yields an empty handle.
CImage LoadImageFromMemory(const uint8_t* data, uint32_t size)
{
    switch (DetectImageType(data, size))
    {
    case IMAGE_TYPE_BMP:
    case IMAGE_TYPE_TIFF:
    case IMAGE_TYPE_TARGA:
    case IMAGE_TYPE_TARGA_RLE:
        return CImage(new QZGenericDibImpl(data, size));
    case IMAGE_TYPE_PALETTIZED:
    {
        auto* impl = new CPalettizedImageImpl;
        impl->SetData(data, size);
        return CImage(impl);
    }
    default:
        return CImage();
    }
}

CImage LoadImageFile(const char* path)
{
    uint32_t size = 0;
    char* data = path ? FileLoad(path, &size) : nullptr;
    if (!data)
    {
        DebugPrintf("Failed File Open");
        return CImage();
    }
    CImage image = LoadImageFromMemory(reinterpret_cast<const uint8_t*>(data), size);
    if (image.IsEmpty())
    {
        // No image exists to take the buffer over, so it is freed here.
        FileFreeBuffer(data);
        return image;
    }
    image.GetImpl()->TakeOwnership();
    return image;
}

// The handle is non-empty even when the section could not be made; the image itself is then
// invalid.
CImage CreateImage(int32_t width, int32_t height, int32_t colorBits)
{
    return CImage(new QZGenericDibImpl(width, height, colorBits));
}

CImage CreatePalettizedImage()
{
    return CImage(new CPalettizedImageImpl);
}

void InitImageTables()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    // Dividing the two products separately keeps equal inputs exact: a = b = 31 at t = 31 gives 31
    // + 30 - 30 = 31. For t = 8, a = 20, b = 12 the result is 12 + 5 - 3 = 14. As t stops at 31, a
    // never gets full weight.
    auto blend = [](int t, int a, int b)
    { return uint8_t(std::clamp(b + (a * t) / 32 - (b * t) / 32, 0, 31)); };
    for (int t = 0; t < 32; ++t)
        for (int a = 0; a < 32; ++a)
            for (int b = 0; b < 32; ++b)
                g_imageBlendTable[t][a][b] = blend(t, a, b);
    for (int q = 0; q < 3; ++q)
        for (int a = 0; a < 32; ++a)
            for (int b = 0; b < 32; ++b)
                g_imageQuarterTable[q][a][b] = blend(8 * (q + 1), a, b);
    // Even s = 0 darkens slightly, because the factor is 31/32: v = 31 becomes 961 / 32 = 30.
    for (int s = 0; s < 32; ++s)
        for (int v = 0; v < 32; ++v)
            g_imageShadeTable[s][v] = uint16_t(((31 - s) * v) / 32);
}

// Only informs the user; the caller still has to return its own failure.
void ReportUnsupportedBlt(int32_t sourceBits, int32_t destBits)
{
    char text[500];
    std::snprintf(text, sizeof(text), "Source Dib = %i Bpp, Dest Dib = %i Bpp.", sourceBits, destBits);
    platform::MessageBox(text, "Unsupported blt");
}
