/*
 * Keeps bitmaps as blocks of memory and copies pixels between them, changing the pixel format on
 * the way where it differs. A context points at one selected bitmap, and the bitmap counts the
 * contexts that hold it; deleting a selected bitmap only marks it, and the context that lets go of
 * it last frees it. Copies between equal formats move raw bytes, while others go through ReadColor
 * and WriteColor with COLORREF as the common form. BitBlt is StretchBlt with equal sizes, so
 * clipping, overlap and conversion are handled in one place.
 */
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiInternal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace platform
{

namespace
{

// The limit itself is still accepted: exactly 2^30 bytes pass, one more row does not.
constexpr uint64_t kMaxSectionBytes = 1ull << 30;

// A pixel in COLORREF form, read from a packed pixel of the given format.
COLORREF ReadColor(const uint8_t* p, int32_t bitCount, bool b565, const std::vector<uint32_t>& colors)
{
    switch (bitCount)
    {
    case 8:
    {
        // Table words hold red in the high byte while a COLORREF holds it in the low one, hence
        // the swap through RGB. An index past the end of the table reads as black.
        uint32_t c = p[0] < colors.size() ? colors[p[0]] : 0;
        return RGB(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
    }
    case 16:
    {
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
        uint32_t r, g, b;
        if (b565)
        {
            // The top bits are repeated in the freed low bits so that full intensity stays full:
            // 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132. Green has six bits here, so
            // 63 becomes 252 | 3 = 255.
            r = (v >> 11) & 0x1F;
            g = (v >> 5) & 0x3F;
            b = v & 0x1F;
            return RGB(uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2));
        }
        r = (v >> 10) & 0x1F;
        g = (v >> 5) & 0x1F;
        b = v & 0x1F;
        return RGB(uint8_t(r << 3 | r >> 2), uint8_t(g << 3 | g >> 2), uint8_t(b << 3 | b >> 2));
    }
    case 24:
    case 32:
        // Memory order is blue, green, red; the fourth byte of a 32-bit pixel is ignored.
        return RGB(p[2], p[1], p[0]);
    }
    return 0;
}

// Finds the table entry with the smallest squared distance over red, green and blue. The strict
// comparison keeps the lowest index among equal entries, and an empty table yields 0. The starting
// distance lies above the largest possible one, 3 * 255 * 255 = 195075. The result fits a byte
// because CreateDIBSection stores at most 256 colours.
uint8_t NearestIndex(const std::vector<uint32_t>& colors, COLORREF c)
{
    int best = 0;
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < colors.size(); ++i)
    {
        int dr = int((colors[i] >> 16) & 0xFF) - int(c & 0xFF);
        int dg = int((colors[i] >> 8) & 0xFF) - int((c >> 8) & 0xFF);
        int db = int(colors[i] & 0xFF) - int((c >> 16) & 0xFF);
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance)
        {
            bestDistance = d;
            best = int(i);
        }
    }
    return uint8_t(best);
}

// Packs a colour into the bitmap's format by dropping low bits. This undoes the widening in
// ReadColor, so a colour read from a 16-bit pixel is stored back unchanged: 16 widens to 132, and
// 132 >> 3 is 16 again.
void WriteColor(uint8_t* p, const GdiBitmap& bitmap, COLORREF c)
{
    uint8_t r = uint8_t(c), g = uint8_t(c >> 8), b = uint8_t(c >> 16);
    switch (bitmap.bitCount)
    {
    case 8:
        p[0] = NearestIndex(bitmap.colors, c);
        break;
    case 16:
    {
        uint32_t v = bitmap.b565 ? (uint32_t(r >> 3) << 11 | uint32_t(g >> 2) << 5 | uint32_t(b >> 3))
                                 : (uint32_t(r >> 3) << 10 | uint32_t(g >> 3) << 5 | uint32_t(b >> 3));
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        break;
    }
    case 24:
        p[0] = b;
        p[1] = g;
        p[2] = r;
        break;
    case 32:
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 0;
        break;
    }
}

// Other masks, or fewer than three of them, do not count as 5:6:5, and the callers then treat the
// 16-bit pixels as 5:5:5.
bool Is565Masks(const uint32_t* colors, uint32_t count)
{
    return colors && count >= 3 && colors[0] == 0xF800 && colors[1] == 0x07E0 && colors[2] == 0x001F;
}

bool IsSupportedBits(int32_t bitCount)
{
    return bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

// Carries out a deletion that DeleteObject had to postpone. Call it after lowering selectedCount;
// the pointer may be dangling afterwards.
void FreeIfUnused(GdiBitmap* bitmap)
{
    if (bitmap && bitmap->bDeletePending && bitmap->selectedCount == 0)
        delete bitmap;
}

} // namespace

HBITMAP CreateDIBSection(const BITMAPINFOHEADER& info, const uint32_t* colors, uint32_t colorCount,
                         void** bits)
{
    // Cleared before the checks, so a refused request leaves the caller with null and not an old
    // pointer.
    if (bits)
        *bits = nullptr;
    // Negated in 64 bits because the lowest 32-bit value has no positive counterpart; it becomes
    // 2147483648 rows here and fails the INT32_MAX test below.
    int64_t rows = info.biHeight < 0 ? -int64_t(info.biHeight) : int64_t(info.biHeight);
    if (info.biWidth <= 0 || rows <= 0 || rows > INT32_MAX || !IsSupportedBits(info.biBitCount))
        return nullptr;
    if (info.biCompression != BI_RGB && !(info.biCompression == BI_BITFIELDS && info.biBitCount == 16))
        return nullptr;
    // Three pixels of 24 bits are 72 bits, which round up to three 32-bit words, so the row takes
    // 12 bytes of which 9 carry pixels.
    uint64_t rowBytes = DibRowBytes(info.biWidth, info.biBitCount);
    // Sections larger than 1 GB are refused rather than attempted (a row is below 8 GB and rows
    // below 2^31, so the product fits 64 bits).
    if (rowBytes * uint64_t(rows) > kMaxSectionBytes)
        return nullptr;
    auto* bitmap = new GdiBitmap;
    bitmap->width = info.biWidth;
    bitmap->height = info.biHeight;
    bitmap->bitCount = info.biBitCount;
    bitmap->b565 = info.biCompression == BI_BITFIELDS && Is565Masks(colors, colorCount);
    bitmap->rowBytes = uint32_t(rowBytes);
    // Zeroed, so a new section starts black, or with index 0 throughout when it has 8 bits.
    bitmap->pixels.assign(size_t(rowBytes) * size_t(rows), 0);
    if (info.biBitCount == 8 && colors)
        bitmap->colors.assign(colors, colors + std::min<uint32_t>(colorCount, 256));
    // The caller draws straight through this pointer, so the pixel vector must not be resized
    // while the bitmap lives.
    if (bits)
        *bits = bitmap->pixels.data();
    return bitmap;
}

bool DeleteObject(HBITMAP bitmap)
{
    if (!bitmap)
        return false;
    // Still selected somewhere: the bitmap is marked and false is returned, and SelectObject or
    // DeleteDC frees it once the last context lets go.
    if (bitmap->selectedCount > 0)
    {
        bitmap->bDeletePending = true;
        return false;
    }
    delete bitmap;
    return true;
}

bool GetDIBSection(HBITMAP bitmap, DIBSECTION& out)
{
    if (!bitmap)
        return false;
    out.bits = bitmap->pixels.data();
    out.width = bitmap->width;
    out.height = bitmap->height;
    out.bitCount = bitmap->bitCount;
    out.rowBytes = bitmap->rowBytes;
    return true;
}

uint32_t GetDIBColorTable(HBITMAP bitmap, uint32_t* colors, uint32_t count)
{
    if (!bitmap || !colors)
        return 0;
    uint32_t n = std::min<uint32_t>(count, uint32_t(bitmap->colors.size()));
    std::copy_n(bitmap->colors.begin(), n, colors);
    return n;
}

int32_t SetDIBits(HDC, HBITMAP bitmap, uint32_t startScan, uint32_t lines, const void* bits,
                  uint64_t bitsSize, const BITMAPINFOHEADER& info, const uint32_t* colors,
                  uint32_t colorCount, uint32_t)
{
    if (!bitmap || !bits || info.biWidth <= 0 || !IsSupportedBits(info.biBitCount) || info.biHeight == 0 ||
        info.biHeight == INT32_MIN)
        return 0;
    if (info.biCompression != BI_RGB && !(info.biCompression == BI_BITFIELDS && info.biBitCount == 16))
        return 0;
    // The masks decide how the source is read; the section's own 16-bit layout is kept separately
    // in bitmap->b565.
    bool b565 = info.biCompression == BI_BITFIELDS && Is565Masks(colors, colorCount);
    std::vector<uint32_t> table;
    if (info.biBitCount == 8 && colors)
        table.assign(colors, colors + std::min<uint32_t>(colorCount, 256));
    bool bTopDown = info.biHeight < 0;
    int64_t sourceRows = bTopDown ? -int64_t(info.biHeight) : int64_t(info.biHeight);
    uint64_t sourceRowBytes = DibRowBytes(info.biWidth, info.biBitCount);
    // The narrower picture sets the width, and section columns beyond the source keep their
    // pixels.
    int32_t width = std::min(info.biWidth, bitmap->width);
    int32_t copied = 0;
    const auto* source = static_cast<const uint8_t*>(bits);
    for (uint32_t line = 0; line < lines; ++line)
    {
        // Scan lines count from the bottom of both pictures.
        int64_t scan = int64_t(startScan) + line;
        if (scan >= sourceRows || scan >= bitmap->Rows())
            break;
        uint64_t sourceRow = bTopDown ? uint64_t(sourceRows - 1 - scan) : uint64_t(line);
        // Divided rather than multiplied: a hostile row size times a row number passes 64 bits.
        if (sourceRow >= bitsSize / sourceRowBytes)
            break;
        const uint8_t* in = source + sourceRow * sourceRowBytes;
        // At takes rows from the top, scan lines run from the bottom.
        int32_t y = int32_t(bitmap->Rows() - 1 - scan);
        for (int32_t x = 0; x < width; ++x)
        {
            const uint8_t* p = in + size_t(x) * size_t(info.biBitCount / 8);
            uint8_t* out = bitmap->At(x, y);
            // Equal formats are copied byte for byte. Two 8-bit pictures copy indices without
            // comparing their colour tables, so the section shows them through its own table. The
            // remaining pairs are converted through a COLORREF.
            if (info.biBitCount == bitmap->bitCount && b565 == bitmap->b565 && info.biBitCount != 8)
                std::memcpy(out, p, size_t(info.biBitCount / 8));
            else if (info.biBitCount == 8 && bitmap->bitCount == 8)
                out[0] = p[0];
            else
                WriteColor(out, *bitmap, ReadColor(p, info.biBitCount, b565, table));
        }
        ++copied;
    }
    return copied;
}

HDC GetDC(void*)
{
    auto* context = new GdiContext;
    // The mark separates the two kinds of context: ReleaseDC accepts only marked ones, while
    // DeleteDC and the bitmap SelectObject refuse them.
    context->bScreen = true;
    return context;
}

int32_t ReleaseDC(void*, HDC context)
{
    if (!context || !context->bScreen)
        return 0;
    ReleaseContextFont(context);
    delete context;
    return 1;
}

HDC CreateCompatibleDC(HDC)
{
    return new GdiContext;
}

bool DeleteDC(HDC context)
{
    if (!context || context->bScreen)
        return false;
    // The selection must be given back before the context goes; otherwise the count never reaches
    // zero and a postponed deletion never happens.
    if (context->bitmap)
    {
        --context->bitmap->selectedCount;
        FreeIfUnused(context->bitmap);
    }
    ReleaseContextFont(context);
    delete context;
    return true;
}

HBITMAP SelectObject(HDC context, HBITMAP bitmap)
{
    if (!context || context->bScreen)
        return nullptr;
    HBITMAP previous = context->bitmap;
    if (previous)
        --previous->selectedCount;
    context->bitmap = bitmap;
    if (bitmap)
        ++bitmap->selectedCount;
    // Runs after the new selection is counted. Selecting the bitmap that is already selected takes
    // its count from 1 to 0 and back to 1, so it survives even with a deletion pending.
    FreeIfUnused(previous);
    return previous;
}

bool StretchBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
                int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, uint32_t rop)
{
    if (!dest || !source || !dest->bitmap || !source->bitmap || rop != SRCCOPY)
        return false;
    // An empty block is a success with nothing drawn, and it also keeps zero out of the divisions
    // below.
    if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0)
        return true;
    GdiBitmap& to = *dest->bitmap;
    GdiBitmap& from = *source->bitmap;
    // A copy through a temporary keeps a blit within one bitmap correct where blocks overlap.
    bool bSame = &to == &from;
    std::vector<uint8_t> snapshot;
    if (bSame)
        snapshot = from.pixels;
    int32_t absW = width < 0 ? -width : width, absH = height < 0 ? -height : height;
    int32_t absSW = sourceWidth < 0 ? -sourceWidth : sourceWidth;
    int32_t absSH = sourceHeight < 0 ? -sourceHeight : sourceHeight;
    // Only differing signs mirror; when both sizes are negative the two reversals cancel out.
    bool bMirrorX = (width < 0) != (sourceWidth < 0);
    bool bMirrorY = (height < 0) != (sourceHeight < 0);
    // A negative width makes x the rightmost column: x = 10 with width -4 covers columns 7 to 10.
    int32_t left = width < 0 ? x + width + 1 : x;
    int32_t top = height < 0 ? y + height + 1 : y;
    int32_t sourceLeft = sourceWidth < 0 ? sourceX + sourceWidth + 1 : sourceX;
    int32_t sourceTop = sourceHeight < 0 ? sourceY + sourceHeight + 1 : sourceY;
    for (int32_t j = 0; j < absH; ++j)
    {
        int32_t ty = top + j;
        // Clipping skips single rows and columns instead of shrinking the block, so the scale
        // stays that of the full block.
        if (ty < 0 || ty >= to.Rows())
            continue;
        // Nearest row, rounded down: stretching 4 rows to 8, row 5 takes 5 * 4 / 8 = 2. The
        // product is formed in 64 bits since two large sizes overflow 32.
        int32_t sj = int32_t(int64_t(j) * absSH / absH);
        int32_t sy = sourceTop + (bMirrorY ? absSH - 1 - sj : sj);
        if (sy < 0 || sy >= from.Rows())
            continue;
        for (int32_t i = 0; i < absW; ++i)
        {
            int32_t tx = left + i;
            if (tx < 0 || tx >= to.width)
                continue;
            int32_t si = int32_t(int64_t(i) * absSW / absW);
            int32_t sx = sourceLeft + (bMirrorX ? absSW - 1 - si : si);
            if (sx < 0 || sx >= from.width)
                continue;
            const uint8_t* in = from.At(sx, sy);
            // The snapshot has the same layout, so the pixel's offset in the live memory finds its
            // unmodified copy.
            if (bSame)
                in = snapshot.data() + (in - from.pixels.data());
            uint8_t* out = to.At(tx, ty);
            // 8-bit indices mean the same colour only under equal tables; otherwise each pixel is
            // matched to the nearest colour of the destination.
            if (from.bitCount == to.bitCount && from.b565 == to.b565 &&
                (from.bitCount != 8 || from.colors == to.colors))
                std::memcpy(out, in, size_t(from.bitCount / 8));
            else
                WriteColor(out, to, ReadColor(in, from.bitCount, from.b565, from.colors));
        }
    }
    return true;
}

bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
            int32_t sourceY, uint32_t rop)
{
    // Refused here because StretchBlt would take a negative size as a request to mirror.
    if (width < 0 || height < 0)
        return false;
    return StretchBlt(dest, x, y, width, height, source, sourceX, sourceY, width, height, rop);
}

COLORREF GetPixel(HDC context, int32_t x, int32_t y)
{
    if (!context || !context->bitmap)
        return CLR_INVALID;
    GdiBitmap& bitmap = *context->bitmap;
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.Rows())
        return CLR_INVALID;
    return ReadColor(bitmap.At(x, y), bitmap.bitCount, bitmap.b565, bitmap.colors);
}

COLORREF SetPixel(HDC context, int32_t x, int32_t y, COLORREF color)
{
    if (!context || !context->bitmap)
        return CLR_INVALID;
    GdiBitmap& bitmap = *context->bitmap;
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.Rows())
        return CLR_INVALID;
    uint8_t* p = bitmap.At(x, y);
    WriteColor(p, bitmap, color & 0x00FFFFFF);
    // Read back because the format may not hold the exact colour: a red of 100 in a 5:5:5 bitmap
    // is stored as 12 and returns as 99.
    return ReadColor(p, bitmap.bitCount, bitmap.b565, bitmap.colors);
}

} // namespace platform
