// Sizes of sections and blocks of bits that come from files: widths whose row size does not fit 32
// bits are refused, never wrapped into a small row.
#include "platform/gdi/Gdi.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace
{
struct HugeRow
{
    int32_t width;
    uint16_t bitCount;
    uint64_t rowBytes;
};
// Widths whose width x bits wraps 32 bits to a row of 16, 4 or 0 bytes.
constexpr HugeRow kHugeRows[] = {
    {0x08000004, 32, 0x20000010ull},
    {0x0AAAAAAB, 24, 0x20000004ull},
    {0x10000000, 16, 0x20000000ull},
    {0x7FFFFFFF, 8, 0x80000000ull},
};
} // namespace

TEST(GdiSize, RowBytesOfWideRowsAreCountedIn64Bits)
{
    for (const HugeRow& c : kHugeRows)
        EXPECT_EQ(DibRowBytes(c.width, c.bitCount), c.rowBytes) << c.width << " x " << c.bitCount;
    EXPECT_EQ(DibRowBytes(-4, 32), 0u);
}

TEST(GdiSize, SectionsBeyondAGigabyteAreRefused)
{
    for (const HugeRow& c : kHugeRows)
    {
        BITMAPINFOHEADER info;
        info.biWidth = c.width;
        info.biHeight = -3;
        info.biBitCount = c.bitCount;
        void* bits = reinterpret_cast<void*>(1);
        HBITMAP bitmap = CreateDIBSection(info, nullptr, 0, &bits);
        EXPECT_EQ(bitmap, nullptr) << c.width << " x " << c.bitCount;
        EXPECT_EQ(bits, nullptr);
        DeleteObject(bitmap);
    }
}

TEST(GdiSize, SourceRowsLongerThanTheBitsCopyNothing)
{
    BITMAPINFOHEADER sectionInfo;
    sectionInfo.biWidth = 4;
    sectionInfo.biHeight = -4;
    sectionInfo.biBitCount = 32;
    void* memory = nullptr;
    HBITMAP section = CreateDIBSection(sectionInfo, nullptr, 0, &memory);
    ASSERT_NE(section, nullptr);
    std::vector<uint8_t> bits(64, 0xAB);
    for (const HugeRow& c : kHugeRows)
    {
        BITMAPINFOHEADER source;
        source.biWidth = c.width;
        source.biHeight = 4;
        source.biBitCount = c.bitCount;
        // A single row of the source is larger than all the bits given.
        EXPECT_EQ(SetDIBits(nullptr, section, 0, 4, bits.data(), bits.size(), source, nullptr, 0, DIB_RGB_COLORS),
                  0)
            << c.width << " x " << c.bitCount;
    }
    const auto* pixels = static_cast<const uint8_t*>(memory);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(pixels[i], 0) << i;
    DeleteObject(section);
}
