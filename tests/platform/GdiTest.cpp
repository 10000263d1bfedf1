#include "platform/gdi/Gdi.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace platform;

namespace
{
// Owns one DIB section and exposes its memory. The pixels belong to the bitmap, so bits is dead
// once the destructor has run.
struct Section
{
    HBITMAP bitmap = nullptr;
    uint8_t* bits = nullptr;
    Section(int32_t width, int32_t height, uint16_t bitCount, bool b565 = false)
    {
        BITMAPINFOHEADER info;
        info.biWidth = width;
        info.biHeight = height;
        info.biBitCount = bitCount;
        // The red, green and blue masks of 5-6-5 pixels; without them a 16-bit section holds five
        // bits per channel.
        static const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
        if (b565)
            info.biCompression = BI_BITFIELDS;
        void* memory = nullptr;
        bitmap = CreateDIBSection(info, b565 ? masks : nullptr, b565 ? 3 : 0, &memory);
        bits = static_cast<uint8_t*>(memory);
    }
    ~Section() { DeleteObject(bitmap); }
};
} // namespace

TEST(Gdi, SectionsPadRowsAndKeepTheirOrder)
{
    // Rows are padded to four bytes: three 24-bit pixels take 9 bytes and become 12, three 16-bit
    // ones take 6 and become 8.
    EXPECT_EQ(DibRowBytes(3, 24), 12u);
    EXPECT_EQ(DibRowBytes(3, 16), 8u);
    EXPECT_EQ(DibRowBytes(1, 32), 4u);
    Section topDown(3, -2, 24);
    ASSERT_NE(topDown.bitmap, nullptr);
    DIBSECTION info;
    ASSERT_TRUE(GetDIBSection(topDown.bitmap, info));
    EXPECT_EQ(info.rowBytes, 12u);
    HDC context = CreateCompatibleDC(nullptr);
    SelectObject(context, topDown.bitmap);
    // Top-down: the first row in memory is y = 0.
    topDown.bits[0] = 0x30;
    topDown.bits[1] = 0x20;
    topDown.bits[2] = 0x10;
    // Memory holds blue, green, red, so the bytes 0x30, 0x20, 0x10 read back with red 0x10.
    EXPECT_EQ(GetPixel(context, 0, 0), RGB(0x10, 0x20, 0x30));
    Section bottomUp(1, 2, 32);
    SelectObject(context, bottomUp.bitmap);
    bottomUp.bits[2] = 0x77; // first row in memory is the bottom row
    EXPECT_EQ(GetPixel(context, 0, 1), RGB(0x77, 0, 0));
    EXPECT_EQ(GetPixel(context, 0, 2), CLR_INVALID);
    EXPECT_EQ(GetPixel(context, -1, 0), CLR_INVALID);
    // Deselects bottomUp before its destructor deletes it.
    SelectObject(context, nullptr);
    DeleteDC(context);

    BITMAPINFOHEADER bad;
    bad.biWidth = 4;
    bad.biHeight = 4;
    bad.biBitCount = 12;
    EXPECT_EQ(CreateDIBSection(bad, nullptr, 0, nullptr), nullptr);
    // Goes back to a supported depth so that only the zero width can cause the refusal below.
    bad.biBitCount = 24;
    bad.biWidth = 0;
    EXPECT_EQ(CreateDIBSection(bad, nullptr, 0, nullptr), nullptr);
}

TEST(Gdi, SetPixelConvertsToEverySectionFormat)
{
    struct Case
    {
        uint16_t bits;
        bool b565;
        // Green 0x85 shows the difference: five bits keep 16, widened to 16 << 3 | 16 >> 2 = 0x84,
        // while six bits keep 33, widened to 33 << 2 | 33 >> 4 = 0x86.
        COLORREF expected;
    };
    // 0x00BBGGRR: red 0xFF, green 0x84, blue 0x10 kept to the format's top bits, widened back.
    for (Case c : {Case{16, false, RGB(0xFF, 0x84, 0x10)}, Case{16, true, RGB(0xFF, 0x86, 0x10)},
                   Case{24, false, RGB(0xFF, 0x85, 0x12)}, Case{32, false, RGB(0xFF, 0x85, 0x12)}})
    {
        Section section(2, -2, c.bits, c.b565);
        HDC context = CreateCompatibleDC(nullptr);
        SelectObject(context, section.bitmap);
        // SetPixel returns the colour as stored, not as requested.
        EXPECT_EQ(SetPixel(context, 1, 1, RGB(0xFF, 0x85, 0x12)), c.expected) << c.bits;
        EXPECT_EQ(GetPixel(context, 1, 1), c.expected) << c.bits;
        EXPECT_EQ(SetPixel(context, 2, 0, 0), CLR_INVALID);
        DeleteDC(context);
    }
}

TEST(Gdi, SetBitsReadsBottomUpBlocksWithinTheirSize)
{
    Section section(2, -2, 24);
    BITMAPINFOHEADER info;
    info.biWidth = 2;
    info.biHeight = 2; // bottom row first
    info.biBitCount = 24;
    // Each row is two 3-byte pixels plus two padding bytes. The block is bottom-up and the section
    // top-down, so the first eight bytes land on y = 1 and the last eight on y = 0.
    uint8_t bits[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    EXPECT_EQ(SetDIBits(nullptr, section.bitmap, 0, 2, bits, sizeof(bits), info, nullptr, 0, DIB_RGB_COLORS),
              2);
    HDC context = CreateCompatibleDC(nullptr);
    SelectObject(context, section.bitmap);
    EXPECT_EQ(GetPixel(context, 0, 1), RGB(3, 2, 1));
    EXPECT_EQ(GetPixel(context, 1, 0), RGB(12, 11, 10));
    // A block shorter than its rows copies only the rows it holds.
    EXPECT_EQ(SetDIBits(nullptr, section.bitmap, 0, 2, bits, 10, info, nullptr, 0, DIB_RGB_COLORS), 1);
    DeleteDC(context);
}

TEST(Gdi, BitBltAndStretchBltCopyBetweenContexts)
{
    Section from(2, -2, 24);
    // The 16-bit target forces a format conversion; channels of 0 and 255 survive it exactly, so
    // the colours can be compared unchanged.
    Section to(4, -4, 16);
    HDC screen = GetDC(nullptr);
    HDC source = CreateCompatibleDC(screen);
    HDC dest = CreateCompatibleDC(screen);
    SelectObject(source, from.bitmap);
    SelectObject(dest, to.bitmap);
    SetPixel(source, 0, 0, RGB(255, 0, 0));
    SetPixel(source, 1, 0, RGB(0, 255, 0));
    SetPixel(source, 0, 1, RGB(0, 0, 255));
    SetPixel(source, 1, 1, RGB(255, 255, 255));
    EXPECT_TRUE(BitBlt(dest, 3, 3, 2, 2, source, 0, 0, SRCCOPY)); // clipped to one pixel
    EXPECT_EQ(GetPixel(dest, 3, 3), RGB(255, 0, 0));
    // A raster operation other than the supported copy is refused.
    EXPECT_FALSE(BitBlt(dest, 0, 0, 2, 2, source, 0, 0, 0x1234));
    // Doubling the size makes each source pixel a 2 x 2 block, so (2, 1) comes from source (1, 0)
    // and (3, 3) from (1, 1).
    EXPECT_TRUE(StretchBlt(dest, 0, 0, 4, 4, source, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(dest, 1, 1), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dest, 2, 1), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dest, 3, 3), RGB(255, 255, 255));
    // The screen context has no pixels.
    EXPECT_EQ(GetPixel(screen, 0, 0), CLR_INVALID);
    EXPECT_FALSE(BitBlt(screen, 0, 0, 1, 1, source, 0, 0, SRCCOPY));
    SelectObject(source, nullptr);
    DeleteDC(source);
    DeleteDC(dest);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}
