/*
 * Checks the routines that convert, swizzle and resample blocks of raw pixels, mostly on small
 * inputs whose results are worked out by hand. A layout is a bit count plus channel masks, and
 * ConvertOne sends a single value through ConvertPixels so that a table can list value, layouts
 * and result. Two tests hold ConvertPixels against CColor::ToPixel and ConvertPixelsGeneral
 * instead. The block tests add padding, guard values or spare columns, so that a wrong row step or
 * a write outside the pixels changes something they compare.
 */
#include "image/PixelFormat.h"

#include "core/Color.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// A pixel layout as ConvertPixels takes it: bits per pixel, then a mask for each channel's bits in
// the pixel value. An alpha mask of 0 means that no alpha is stored. ConvertOne divides the bit
// count by 8 to get bytes per pixel, so it has to be a multiple of 8.
struct Format
{
    uint32_t bits;
    uint32_t red, green, blue, alpha;
};

constexpr Format ARGB32 = {32, 0xff0000, 0xff00, 0xff, 0xff000000};
constexpr Format XRGB32 = {32, 0xff0000, 0xff00, 0xff, 0};
constexpr Format RGB24 = {24, 0xff0000, 0xff00, 0xff, 0};
constexpr Format BGR24 = {24, 0xff, 0xff00, 0xff0000, 0};
constexpr Format RGB565 = {16, 0xf800, 0x7e0, 0x1f, 0};
constexpr Format RGB555 = {16, 0x7c00, 0x3e0, 0x1f, 0};
constexpr Format ARGB4444 = {16, 0xf00, 0xf0, 0xf, 0xf000};
constexpr Format ARGB1555 = {16, 0x7c00, 0x3e0, 0x1f, 0x8000};

// Converts one pixel; extra row bytes keep the row lengths apart so no 32-bit shuffle is chosen.
uint32_t ConvertOne(uint32_t value, const Format& from, const Format& to)
{
    // Both buffers start as zeros, and four bytes are read back whatever the target size. For a
    // 16-bit target the upper half of the result is 0 only if the conversion wrote no more than
    // its two bytes.
    uint8_t in[8] = {};
    uint8_t out[8] = {};
    WritePixelValue(in, from.bits / 8, value);
    ConvertPixels(in, out, 1, 1, 8, 7, from.bits, from.red, from.green, from.blue, from.alpha, to.bits,
                  to.red, to.green, to.blue, to.alpha, nullptr, 255);
    return ReadPixelValue(out, 4);
}

} // namespace

TEST(PixelFormat, ConvertsOnePixelByEveryPath)
{
    struct Case
    {
        const char* name;
        uint32_t value;
        Format from;
        Format to;
        uint32_t expected;
    };
    // Narrowing keeps a channel's top bits: green 80 becomes 20 hex in six bits, placed at bit 5
    // as 0x0400, and blue FF becomes 1F, which together give 0x041F. Widening repeats the top bits
    // below the value: five bits 10000 become 10000100, or 84, and six bits 100000 become
    // 10000010, or 82. A plain shift would give 80 in both cases and would never reach FF for a
    // full channel.
    const Case cases[] = {
        // bytes blue FF, green 80, red 00
        {"24 to 5:6:5", 0x0080FF, RGB24, RGB565, 0x041F},
        {"24 to 5:5:5", 0x0080FF, RGB24, RGB555, 0x021F},
        {"32 to 5:6:5", 0x120080FF, ARGB32, RGB565, 0x041F},
        {"32 to 5:5:5 leaves bit 15 clear", 0xFFFFFFFF, ARGB32, RGB555, 0x7FFF},
        {"32 to 4:4:4:4", 0xF00080FF, ARGB32, ARGB4444, 0xF08F},
        {"general: 5-bit 0x1F widens to FF", 0x001F, RGB565, ARGB32, 0xFF0000FF},
        {"general: 5-bit 0x10 widens to 84", 0x0010, RGB565, ARGB32, 0xFF000084},
        {"general: 6-bit green 0x20 widens to 82", 0x0400, RGB565, ARGB32, 0xFF008200},
        {"general: 1-bit alpha widens to FF", 0x8000, ARGB1555, ARGB32, 0xFF000000},
        {"general: no source alpha is opaque", 0x112233, RGB24, ARGB32, 0xFF112233},
        {"general: no destination alpha writes none", 0x80112233, ARGB32, XRGB32, 0x00112233},
        {"general: channel order swapped", 0x112233, RGB24, BGR24, 0x332211},
        {"general: 4:4:4:4 back to 32", 0xF08F, ARGB4444, ARGB32, 0xFF0088FF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertOne(c.value, c.from, c.to), c.expected) << c.name;
}

TEST(PixelFormat, FastPathsPackLikeToPixel)
{
    // The fast paths keep the top bits of each byte, exactly what packing a colour with its masks does.
    for (uint32_t value : {0x00000000u, 0xFFFFFFFFu, 0x12345678u, 0x89ABCDEFu, 0x7F807F80u})
    {
        for (const Format& to : {RGB565, RGB555, ARGB4444})
        {
            const uint32_t expected = CColor(value).ToPixel(to.red, to.green, to.blue, to.alpha);
            EXPECT_EQ(ConvertOne(value, ARGB32, to), expected) << std::hex << value;
            if (to.alpha == 0)
            {
                // A 24-bit pixel has no room for the top byte, so it is cut off first. The 4:4:4:4
                // target is left out because its expected value contains alpha that such a source
                // cannot supply.
                EXPECT_EQ(ConvertOne(value & 0xFFFFFF, RGB24, to), expected) << std::hex << value;
            }
        }
    }
}

TEST(PixelFormat, FastPathsAgreeWithTheGeneralPathOnARow)
{
    std::vector<uint32_t> row(257);
    uint32_t seed = 1;
    for (uint32_t& pixel : row)
    {
        // A linear congruential step modulo 2^32, so the row is the same in each run. The low bits
        // of such a generator repeat after a few steps, which is why the next line folds higher
        // bits into them.
        seed = seed * 1103515245u + 12345u;
        pixel = seed ^ seed >> 13;
    }
    for (const Format& to : {RGB565, RGB555, ARGB4444})
    {
        std::vector<uint16_t> fast(row.size()), general(row.size());
        // Source rows take 4 x 257 = 1028 bytes and destination rows 2 x 257 = 514, both without
        // padding. ConvertPixelsGeneral gets the same arguments apart from the palette and the
        // key, so a difference points at the path taken.
        ConvertPixels(row.data(), fast.data(), uint32_t(row.size()), 1, 4 * 257, 2 * 257, 32, ARGB32.red,
                      ARGB32.green, ARGB32.blue, ARGB32.alpha, 16, to.red, to.green, to.blue, to.alpha,
                      nullptr, 255);
        ConvertPixelsGeneral(row.data(), general.data(), uint32_t(row.size()), 1, 4 * 257, 2 * 257, 32,
                             ARGB32.red, ARGB32.green, ARGB32.blue, ARGB32.alpha, 16, to.red, to.green,
                             to.blue, to.alpha);
        EXPECT_EQ(fast, general) << std::hex << to.green;
    }
}

TEST(PixelFormat, PaletteLookupTurnsTheKeyIndexIntoTransparentBlack)
{
    uint32_t palette[256] = {};
    palette[0] = 0xFF010203;
    palette[1] = 0x80A0B0C0;
    palette[255] = 0xFF123456; // opaque, yet the key wins
    // Four index bytes per row for an image three pixels wide: the last byte of each row is
    // padding. Stepping by the width instead of the row length would start the second row at that
    // padding 0 rather than at 255.
    const uint8_t indexes[2][4] = {{0, 1, 255, 0}, {255, 1, 0, 0}};
    uint32_t out[2][3] = {};
    ConvertPixels(indexes, out, 3, 2, 4, 12, 8, 0, 0, 0, 0, 32, 0xff0000, 0xff00, 0xff, 0xff000000, palette,
                  255);
    EXPECT_EQ(out[0][0], 0xFF010203u);
    EXPECT_EQ(out[0][1], 0x80A0B0C0u);
    EXPECT_EQ(out[0][2], 0u);
    EXPECT_EQ(out[1][0], 0u);
    EXPECT_EQ(out[1][1], 0x80A0B0C0u);
    EXPECT_EQ(out[1][2], 0xFF010203u);
}

TEST(PixelFormat, EqualRowLengthsShuffleOnlyThirtyTwoBitPixels)
{
    // 4 x 2 pixels of 24 bits with equal row lengths, a guard band after the destination: the block
    // must be converted per pixel, not walked as 32-bit pixels past its rows.
    const uint8_t in[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    std::vector<uint8_t> out(24 + 16, 0xEE);
    ConvertPixels(in, out.data(), 4, 2, 12, 12, 24, RGB24.red, RGB24.green, RGB24.blue, 0, 24, BGR24.red,
                  BGR24.green, BGR24.blue, 0, nullptr, 255);
    for (int pixel = 0; pixel < 8; ++pixel)
    {
        EXPECT_EQ(out[pixel * 3 + 0], in[pixel * 3 + 2]);
        EXPECT_EQ(out[pixel * 3 + 1], in[pixel * 3 + 1]);
        EXPECT_EQ(out[pixel * 3 + 2], in[pixel * 3 + 0]);
    }
    for (size_t i = 24; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "byte " << i << " past the block was written";

    // 16 bits with equal row lengths: still converted, still inside the block.
    const uint16_t in16[3] = {0xF800, 0x07E0, 0x001F};
    uint16_t out16[3 + 4] = {0, 0, 0, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    // F800 holds red 1F, which lands at bit 10 as 7C00. 07E0 holds green 3F, which loses its
    // lowest bit and becomes 1F at bit 5, or 03E0.
    ConvertPixels(in16, out16, 3, 1, 6, 6, 16, RGB565.red, RGB565.green, RGB565.blue, 0, 16, RGB555.red,
                  RGB555.green, RGB555.blue, 0, nullptr, 255);
    EXPECT_EQ(out16[0], 0x7C00);
    EXPECT_EQ(out16[1], 0x03E0);
    EXPECT_EQ(out16[2], 0x001F);
    EXPECT_EQ(out16[3], 0xEEEE);
}

TEST(PixelFormat, SwizzleMovesChannelBytesAndKeepsTheRowTail)
{
    // Two rows of three pixels, only two converted per row: the third keeps its copied value.
    const uint32_t in[6] = {0x80112233, 0x00445566, 0xDEADBEEF, 0xFF778899, 0x01AABBCC, 0xCAFEF00D};
    uint32_t out[6] = {};
    // The row length 3 is counted in pixels here, while ConvertPixels takes bytes. Since out
    // starts as zeros, DEADBEEF in the third column shows that the routine copies the row tail as
    // well.
    SwizzlePixels32(in, out, 2, 2, 3, 0xff0000, 0xff00, 0xff, 0xff000000, 0xff, 0xff00, 0xff0000, 0xff000000);
    EXPECT_EQ(out[0], 0x80332211u);
    EXPECT_EQ(out[1], 0x00665544u);
    EXPECT_EQ(out[2], 0xDEADBEEFu);
    EXPECT_EQ(out[3], 0xFF998877u);
    EXPECT_EQ(out[4], 0x01CCBBAAu);
    EXPECT_EQ(out[5], 0xCAFEF00Du);

    // A destination without alpha gets none; a source without alpha gives opaque.
    uint32_t noAlpha = 0;
    const uint32_t pixel = 0x80112233;
    SwizzlePixels32(&pixel, &noAlpha, 1, 1, 1, 0xff0000, 0xff00, 0xff, 0xff000000, 0xff0000, 0xff00, 0xff, 0);
    EXPECT_EQ(noAlpha, 0x00112233u);
    uint32_t opaque = 0;
    SwizzlePixels32(&pixel, &opaque, 1, 1, 1, 0xff0000, 0xff00, 0xff, 0, 0xff0000, 0xff00, 0xff, 0xff000000);
    EXPECT_EQ(opaque, 0xFF112233u);

    // In place, through ConvertPixels' 32-bit path.
    uint32_t block[2] = {0x80112233, 0x40445566};
    ConvertPixels(block, block, 2, 1, 8, 8, 32, 0xff0000, 0xff00, 0xff, 0xff000000, 32, 0xff, 0xff00,
                  0xff0000, 0xff000000, nullptr, 255);
    EXPECT_EQ(block[0], 0x80332211u);
    EXPECT_EQ(block[1], 0x40665544u);
}

TEST(PixelFormat, ResamplesByNearestNeighbour)
{
    const uint8_t row[3] = {10, 20, 30};
    uint8_t wide[6] = {};
    // Destination column i reads source column i x 3 / 6 in integer division, so columns 0 to 5
    // take 0, 0, 1, 1, 2, 2.
    ResamplePixels(row, wide, 3, 1, 3, 6, 1, 6, 8);
    EXPECT_EQ(std::vector<uint8_t>(wide, wide + 6), (std::vector<uint8_t>{10, 10, 20, 20, 30, 30}));

    // 4 x 4 to 2 x 2 of 24-bit pixels with padded source rows (5 pixels long).
    uint8_t source[4][5][3] = {};
    // The largest value is 3 x 40 + 3 x 10 + 2 = 152, so no byte wraps and each position and
    // channel has a value of its own. The fifth column stays 0.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                source[y][x][c] = uint8_t(y * 40 + x * 10 + c);
    uint8_t small[2][2][3] = {};
    ResamplePixels(source, small, 4, 4, 5, 2, 2, 2, 24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(small[y][x][c], source[y * 2][x * 2][c]);

    // Nothing to read: nothing written.
    uint8_t untouched[4] = {7, 7, 7, 7};
    ResamplePixels(row, untouched, 0, 1, 0, 4, 1, 4, 8);
    EXPECT_EQ(untouched[0], 7);
}

TEST(PixelFormat, RowLengthsStepSourceAndDestination)
{
    // 2 x 2 of 32 bits in rows of 12 bytes into 5:6:5 rows of 6 bytes; padding stays untouched.
    uint8_t in[24] = {};
    const uint32_t pixels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    std::memcpy(in, &pixels[0], 4);
    std::memcpy(in + 4, &pixels[1], 4);
    std::memcpy(in + 12, &pixels[2], 4);
    std::memcpy(in + 16, &pixels[3], 4);
    uint8_t out[12];
    std::memset(out, 0xEE, sizeof out);
    // A source row is 8 bytes of pixels and 4 of padding, a destination row 4 and 2. The second
    // row must therefore be read from byte 12 and written from byte 6.
    ConvertPixels(in, out, 2, 2, 12, 6, 32, 0xff0000, 0xff00, 0xff, 0xff000000, 16, 0xf800, 0x7e0, 0x1f, 0,
                  nullptr, 255);
    EXPECT_EQ(ReadPixelValue(out, 2), 0xF800u);
    EXPECT_EQ(ReadPixelValue(out + 2, 2), 0x07E0u);
    EXPECT_EQ(ReadPixelValue(out + 4, 2), 0xEEEEu);
    EXPECT_EQ(ReadPixelValue(out + 6, 2), 0x001Fu);
    EXPECT_EQ(ReadPixelValue(out + 8, 2), 0xFFFFu);
    EXPECT_EQ(ReadPixelValue(out + 10, 2), 0xEEEEu);
}
