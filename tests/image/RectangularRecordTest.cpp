// Bitmap records of bitmaps that are wider than tall and taller than wide: the writer puts width,
// height and their logarithms in their own places, and the reader takes them from there, so that
// rows keep their length.
#include "image/Material.h"

#include "MaterialTestSupport.h"
#include "core/Serialize.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

using namespace materialtest;

namespace
{

// Byte offsets inside a written record. They match the fields that the reader test below puts
// together: three 32-bit words and two 16-bit ones take 16 bytes, then come width and height, and
// the bit count, four masks and flags fill bytes 24 to 47.
constexpr size_t OFFSET_WIDTH = 16;
constexpr size_t OFFSET_HEIGHT = 20;
constexpr size_t OFFSET_LOG2_WIDTH = 48;
constexpr size_t OFFSET_LOG2_HEIGHT = 52;
constexpr size_t OFFSET_LEVEL0_SIZE = 60;

// Assembles a little-endian value byte by byte, so neither the host's byte order nor the alignment
// of the offset matters. Four bytes must be present from the offset on; nothing is checked here.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// Rounds down, which is exact for the powers of two in kSizes: 16 has a bit width of 5 and gives
// 4, and 1 gives 0. For 0 the subtraction would wrap around.
uint32_t Log2(uint32_t v)
{
    return uint32_t(std::bit_width(v)) - 1;
}

// The texel the test stores at (x, y): its coordinates can be read back from it.
uint32_t Coded(uint32_t x, uint32_t y)
{
    return 0xFF000000u | x << 8 | y;
}

struct Size
{
    uint32_t width, height;
};

// Width and height differ in each entry, so an exchange of the two shows. 16 x 4, 4 x 16 and 2 x
// 32 have the same 64 texels, so their byte size alone could not tell them apart.
const Size kSizes[] = {{16, 4}, {4, 16}, {8, 2}, {2, 32}, {32, 1}};

TEST(RectangularBitmapRecord, TheWriterPutsWidthBeforeHeight)
{
    for (const Size& s : kSizes)
    {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        auto material = MakeMaterial(s.width, s.height, 0, Coded);
        const CTextureBitmap& bitmap = *material->GetPrimaryBitmap();
        ASSERT_EQ(bitmap.GetWidth(), s.width);
        ASSERT_EQ(bitmap.GetHeight(), s.height);
        bool ok = false;
        const std::vector<uint8_t> bytes = Written(
            [&](CIOStream& stream) { return material->GetPrimaryBitmap()->Serialize(stream, true); }, &ok);
        ASSERT_TRUE(ok);
        // Stops before U32At could index past the end: the last field read below covers bytes 60
        // to 63.
        ASSERT_GT(bytes.size(), 68u);
        EXPECT_EQ(U32At(bytes, OFFSET_WIDTH), s.width);
        EXPECT_EQ(U32At(bytes, OFFSET_HEIGHT), s.height);
        EXPECT_EQ(U32At(bytes, OFFSET_LOG2_WIDTH), Log2(s.width));
        EXPECT_EQ(U32At(bytes, OFFSET_LOG2_HEIGHT), Log2(s.height));
        EXPECT_EQ(U32At(bytes, OFFSET_LEVEL0_SIZE), s.width * s.height * 4);
    }
}

TEST(RectangularBitmapRecord, TheReaderTakesWidthBeforeHeight)
{
    for (const Size& s : kSizes)
    {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        // One raw level, row by row.
        Bytes b;
        b.U32(0).U32(0).U32(0).U16(2).U16(TEXTURE_CODE_RAW);
        b.U32(s.width).U32(s.height).U32(32);
        b.U32(ARGB_RED_MASK).U32(ARGB_GREEN_MASK).U32(ARGB_BLUE_MASK).U32(ARGB_ALPHA_MASK);
        const uint32_t level0 = s.width * s.height * 4;
        // BITMAP_SQUARE is not among the flags because no entry of kSizes has equal sides.
        b.U32(BITMAP_POW2 | BITMAP_HAS_COLOR | BITMAP_ARGB32)
            .U32(Log2(s.width))
            .U32(Log2(s.height))
            .U32(1)
            .U32(level0)
            .U32(level0);
        b.U32(0);
        // x runs fastest. For 16 x 4, texel (1, 2) is number 2 x 16 + 1 = 33; a reader that took 4
        // for the width would look for that texel at (1, 8).
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x)
                b.U32(Coded(x, y));

        CTextureBitmap bitmap;
        ASSERT_TRUE(bitmap.Serialize(*Reader(b.data), false));
        EXPECT_EQ(bitmap.GetWidth(), s.width);
        EXPECT_EQ(bitmap.GetHeight(), s.height);
        EXPECT_EQ(bitmap.GetMipWidth(0), s.width);
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x)
                ASSERT_EQ(Texel(bitmap, 0, x, y), Coded(x, y)) << x << ", " << y;
    }
}

TEST(RectangularBitmapRecord, AWrittenRecordReadsBackTexelForTexel)
{
    for (const Size& s : kSizes)
    {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        auto material = MakeMaterial(s.width, s.height, 0, Coded);
        // A writer and a reader that both exchanged width and height would still agree with each
        // other here, so this round trip relies on the two tests above to pin the places of the
        // fields.
        const std::vector<uint8_t> bytes =
            Written([&](CIOStream& stream) { return material->GetPrimaryBitmap()->Serialize(stream, true); });
        CTextureBitmap copy;
        ASSERT_TRUE(copy.Serialize(*Reader(bytes), false));
        ASSERT_EQ(copy.GetWidth(), s.width);
        ASSERT_EQ(copy.GetHeight(), s.height);
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x)
                ASSERT_EQ(Texel(copy, 0, x, y), Coded(x, y)) << x << ", " << y;
    }
}

} // namespace
