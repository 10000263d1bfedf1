// Hostile image files, each built here in a few bytes: sizes whose byte counts do not fit 32 bits,
// headers that promise more pixels than the file holds. Each is refused with a log line.
#include "ImageTestSupport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A 118-byte BMP: 54 bytes of headers and 64 bytes of pixels (and colours), one row of the width given.
std::vector<uint8_t> TinyBmp(uint32_t width, uint16_t bitCount)
{
    std::vector<uint8_t> b(118, 0x5A);
    std::memset(b.data(), 0, 54);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, width);
    Put32(b, 22, 1);
    Put16(b, 26, 1);
    Put16(b, 28, bitCount);
    // An 8-bit picture names one colour of its table.
    Put32(b, 46, bitCount == 8 ? 1 : 0);
    return b;
}

// A little-endian TIFF of one strip of RGB pixels: the directory at 8, a few pixel bytes after it.
std::vector<uint8_t> TinyTiff(uint32_t width, uint32_t height)
{
    const uint16_t entries = 4;
    const size_t pixels = 8 + 2 + 12 * entries + 4;
    std::vector<uint8_t> b(pixels + 12, 0x33);
    b[0] = 'I';
    b[1] = 'I';
    Put16(b, 2, 42);
    Put32(b, 4, 8);
    Put16(b, 8, entries);
    struct Entry
    {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry table[entries] = {{256, 4, width}, {257, 4, height}, {273, 4, uint32_t(pixels)}, {277, 3, 3}};
    for (uint16_t i = 0; i < entries; ++i)
    {
        size_t at = 10 + 12 * size_t(i);
        Put16(b, at, table[i].tag);
        Put16(b, at + 2, table[i].type);
        Put32(b, at + 4, 1);
        Put32(b, at + 8, table[i].value);
    }
    Put32(b, 10 + 12 * entries, 0);
    return b;
}

} // namespace

// Widths whose width x bits wraps 32 bits to rows of 16, 4 or 0 bytes: the size guards passed and
// the pixel copy wrote whole rows past a section of a few bytes.
TEST(HostileImage, BmpWhoseRowSizeWraps32BitsIsRefused)
{
    struct Case
    {
        uint32_t width;
        uint16_t bits;
    };
    for (Case c : {Case{0x08000004, 32}, Case{0x0AAAAAAB, 24}, Case{0x10000000, 16}, Case{0x7FFFFFFF, 8}})
    {
        std::vector<uint8_t> file = TinyBmp(c.width, c.bits);
        test::LogCapture log;
        CImage image = LoadImageFromMemory(file.data(), uint32_t(file.size()));
        ASSERT_FALSE(image.IsEmpty());
        EXPECT_FALSE(image.GetImpl()->m_flags & IMAGE_VALID) << std::hex << c.width << " x " << std::dec << c.bits;
        EXPECT_TRUE(log.Contains("is too large")) << log.Text();
    }
}

TEST(HostileImage, TiffWhoseRowSizeWraps32BitsIsRefused)
{
    for (uint32_t width : {0x0AAAAAABu, 0x15555556u})
    {
        std::vector<uint8_t> file = TinyTiff(width, 2);
        test::LogCapture log;
        CImage image = LoadImageFromMemory(file.data(), uint32_t(file.size()));
        ASSERT_FALSE(image.IsEmpty());
        EXPECT_FALSE(image.GetImpl()->m_flags & IMAGE_VALID) << std::hex << width;
        EXPECT_TRUE(log.Contains("is too large")) << log.Text();
        // Nothing of the image is reachable: reads outside a valid image give -1.
        EXPECT_EQ(image.GetImpl()->GetPixel(int32_t(width - 1), 1), -1);
    }
}

// The same 118 bytes with a small width are a readable picture.
TEST(HostileImage, SmallBmpsStillLoad)
{
    std::vector<uint8_t> file = TinyBmp(4, 32);
    CImage image = LoadImageFromMemory(file.data(), uint32_t(file.size()));
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_TRUE(image.GetImpl()->m_flags & IMAGE_VALID);
    EXPECT_EQ(image.GetImpl()->m_width, 4);
}
