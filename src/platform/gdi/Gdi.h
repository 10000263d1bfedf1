// Software stand-in for the GDI the image code draws with: device-independent bitmap sections held in
// plain memory, memory device contexts that select them, and copies between contexts. No display is
// involved. A bitmap handle and a context handle are opaque pointers owned by this layer; colours are
// COLORREF words 0x00BBGGRR as on Windows.
#pragma once

#include <cstdint>

namespace platform
{

using HBITMAP = struct GdiBitmap*;
using HDC = struct GdiContext*;
using COLORREF = uint32_t;

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// The 40-byte header that describes a section or a block of bits. A negative height means rows top
// first; a positive one rows bottom first.
struct BITMAPINFOHEADER
{
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = BI_RGB;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// Rows of a section are padded to 4 bytes. Counted in 64 bits: a width from a file times its bit
// count does not fit 32 bits (0 for a negative width or bit count).
inline uint64_t DibRowBytes(int32_t width, int32_t bitCount)
{
    if (width <= 0 || bitCount <= 0)
        return 0;
    return ((uint64_t(width) * uint64_t(bitCount) + 31) / 32) * 4;
}

// A section of 8, 16 (5:5:5, or 5:6:5 with BI_BITFIELDS and the red, green, blue masks as the three
// colours), 24 (blue, green, red) or 32 bits; 8-bit sections take their colour table from the colours
// given (0x00RRGGBB words, up to 256). *bits receives the pixel memory, whose first row is the top row when
// the height is negative. Null for unsupported formats, a zero or too large size.
HBITMAP CreateDIBSection(const BITMAPINFOHEADER& info, const uint32_t* colors, uint32_t colorCount,
                         void** bits);
// Frees a bitmap (null is ignored); a bitmap still selected into a context is not freed.
bool DeleteObject(HBITMAP bitmap);
// The section's memory, row stride in bytes and format; false for null.
struct DIBSECTION
{
    void* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0; // as created (negative = top-down)
    int32_t bitCount = 0;
    uint32_t rowBytes = 0;
};
bool GetDIBSection(HBITMAP bitmap, DIBSECTION& out);
// Copies up to count entries of an 8-bit section's colour table; returns how many were copied.
uint32_t GetDIBColorTable(HBITMAP bitmap, uint32_t* colors, uint32_t count);

// Copies lines rows of bits described by info into the section starting at scan line startScan
// (counted from the bottom, as Windows does); info's height gives the source's row order. Source
// formats 8 (with colors), 16, 24 and 32 bits; pixels are converted to the section's format.
// bitsSize bounds every read of bits. Returns the number of rows copied (0 on failure).
int32_t SetDIBits(HDC context, HBITMAP bitmap, uint32_t startScan, uint32_t lines, const void* bits,
                  uint64_t bitsSize, const BITMAPINFOHEADER& info, const uint32_t* colors,
                  uint32_t colorCount, uint32_t usage);

// The screen context (window null): it has no pixels. Release it with ReleaseDC.
HDC GetDC(void* window);
int32_t ReleaseDC(void* window, HDC context);
// A memory context with no bitmap selected.
HDC CreateCompatibleDC(HDC context);
bool DeleteDC(HDC context);
// Selects a bitmap into a memory context and returns the one selected before (null the first time).
HBITMAP SelectObject(HDC context, HBITMAP bitmap);

// Source copy of a w x h block; clipped to both bitmaps. False when either context has no bitmap
// or the operation is not SRCCOPY.
bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
            int32_t sourceY, uint32_t rop);
// Source copy scaled from a sw x sh block to a w x h block by nearest pixel; negative sizes mirror.
bool StretchBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
                int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, uint32_t rop);

// CLR_INVALID outside the selected bitmap or without one.
COLORREF GetPixel(HDC context, int32_t x, int32_t y);
// Returns the colour the pixel got, CLR_INVALID when outside.
COLORREF SetPixel(HDC context, int32_t x, int32_t y, COLORREF color);

inline COLORREF RGB(uint8_t red, uint8_t green, uint8_t blue)
{
    return COLORREF(red) | COLORREF(green) << 8 | COLORREF(blue) << 16;
}

} // namespace platform
