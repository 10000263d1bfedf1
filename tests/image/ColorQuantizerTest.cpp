#include "image/ColorQuantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

std::vector<uint32_t> Colors(const CQuantizedPalette& palette)
{
    return std::vector<uint32_t>(palette.GetColors(), palette.GetColors() + palette.GetCount());
}

std::vector<uint32_t> ReduceTo(const CColorQuantizer& quantizer, uint32_t maxColors)
{
    std::unique_ptr<CQuantizedPalette> palette(quantizer.Reduce(maxColors));
    return Colors(*palette);
}

} // namespace

TEST(ColorQuantizer, FewColoursComeBackInAscendingOrder)
{
    const std::vector<uint32_t> pixels = {0xFF000009, 0xFF000003, 0xFF000007, 0xFF000001, 0xFF000005,
                                          0xFF000008, 0xFF000002, 0xFF000006, 0xFF000000, 0xFF000004};
    CColorQuantizer quantizer;
    quantizer.AddPixels(pixels.data(), 5, 2, 20);
    std::vector<uint32_t> sorted = pixels;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ReduceTo(quantizer, 256), sorted);
    // Reducing leaves the histogram as it was.
    EXPECT_EQ(ReduceTo(quantizer, 256), sorted);
}

TEST(ColorQuantizer, AlphaBelowFourCountsAsColourZero)
{
    const uint32_t pixels[] = {0x03FFFFFF, 0x00000000, 0x04000000, 0x01234567};
    CColorQuantizer quantizer;
    quantizer.AddPixels(pixels, 4, 1, 16);
    EXPECT_EQ(quantizer.GetColorCount(), 2u);
    EXPECT_EQ(ReduceTo(quantizer, 256), (std::vector<uint32_t>{0x00000000, 0x04000000}));
}

TEST(ColorQuantizer, RowsArePitchBytesApart)
{
    // Two rows of two pixels inside rows of three; the third column must not be counted.
    const uint32_t pixels[] = {0xFF000001, 0xFF000002, 0xFFEEEEEE, 0xFF000003, 0xFF000004, 0xFFEEEEEE};
    CColorQuantizer quantizer;
    quantizer.AddPixels(pixels, 2, 2, 12);
    EXPECT_EQ(ReduceTo(quantizer, 256),
              (std::vector<uint32_t>{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004}));
    quantizer.AddPixels(nullptr, 2, 2, 12);
    quantizer.AddPixels(pixels, -1, 2, 12);
    EXPECT_EQ(quantizer.GetColorCount(), 4u);
}

TEST(ColorQuantizer, CheapestColourMergesIntoItsNearestAndSurvivorsKeepTheirColour)
{
    // A (count 1) and B (count 100) are close, C is far away. A goes; B takes A's count, which makes
    // B the costliest entry, so the final order is B then C.
    const uint32_t a = 0xFF000010;
    const uint32_t b = 0xFF000000;
    const uint32_t c = 0xFFFFFFFF;
    std::vector<uint32_t> pixels(100, b);
    pixels.push_back(a);
    pixels.push_back(c);
    CColorQuantizer quantizer;
    quantizer.AddPixels(pixels.data(), int32_t(pixels.size()), 1, 0);
    EXPECT_EQ(ReduceTo(quantizer, 2), (std::vector<uint32_t>{b, c}));
    EXPECT_EQ(ReduceTo(quantizer, 1), (std::vector<uint32_t>{b}));
}

TEST(ColorQuantizer, ExactlyEnoughColoursComeBackByCost)
{
    // No merge, but the entries are sorted by cost (distance to the nearest x count), highest first.
    const std::vector<uint32_t> pixels = {0xFF000000, 0xFF000001, 0xFF000001, 0xFF808080};
    CColorQuantizer quantizer;
    quantizer.AddPixels(pixels.data(), 4, 1, 16);
    EXPECT_EQ(ReduceTo(quantizer, 3), (std::vector<uint32_t>{0xFF808080, 0xFF000001, 0xFF000000}));
}

TEST(ColorQuantizer, ReducingToZeroGivesOneColour)
{
    const uint32_t pixels[] = {0xFF102030, 0xFF405060, 0xFF708090};
    CColorQuantizer quantizer;
    quantizer.AddPixels(pixels, 3, 1, 12);
    const std::vector<uint32_t> palette = ReduceTo(quantizer, 0);
    ASSERT_EQ(palette.size(), 1u);
    EXPECT_EQ(palette, ReduceTo(quantizer, 1));

    CColorQuantizer empty;
    EXPECT_TRUE(ReduceTo(empty, 0).empty());
}

TEST(ColorQuantizer, LargeCountsDoNotWrapTheCost)
{
    // 65536 pixels of F lie 4 x 128^2 = 65536 from their nearest colour: a cost of exactly 2^32.
    // Held in 32 bits it would become 0 and the most common colour would be merged away first.
    const uint32_t f = 0xC0808080;
    const uint32_t p = 0x40000000;
    const uint32_t q = 0x3F000000;
    std::vector<uint32_t> pixels(65536, f);
    pixels.push_back(p);
    pixels.push_back(q);
    CColorQuantizer quantizer;
    quantizer.AddPixels(pixels.data(), 256, 256, 1024);
    quantizer.AddPixels(pixels.data() + 65536, 2, 1, 8);
    const std::vector<uint32_t> palette = ReduceTo(quantizer, 2);
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_NE(std::find(palette.begin(), palette.end(), f), palette.end());
}

TEST(ColorQuantizer, NearestPaletteColour)
{
    const CQuantizedPalette palette({0x01FF0000, 0x00000000, 0xFF00FF00, 0xFF00FF00});
    // Alpha 0 is searched as colour 0, although 0x01FF0000 is one step away.
    EXPECT_EQ(palette.FindNearestColor(0x00FF0000), 1);
    EXPECT_EQ(palette.FindNearestColor(0x02FF0000), 0);
    // Equal distances: the first index wins.
    EXPECT_EQ(palette.FindNearestColor(0xFF00FF00), 2);
    EXPECT_EQ(palette.FindNearestColor(0xFF00F000), 2);

    const CQuantizedPalette empty({});
    EXPECT_EQ(empty.FindNearestColor(0xFFFFFFFF), -1);
}

TEST(ColorQuantizer, NearestColourAgreesWithAFullSearch)
{
    // The pruned search must give the full search's answer.
    std::vector<uint32_t> colors;
    uint32_t seed = 12345;
    auto next = [&seed]
    {
        seed = seed * 1103515245u + 12345u;
        return seed;
    };
    for (int i = 0; i < 64; ++i)
        colors.push_back(next() | 0x01000000);
    const CQuantizedPalette palette(colors);
    for (int i = 0; i < 500; ++i)
    {
        const uint32_t color = next() | 0x01000000;
        int32_t best = 0;
        for (size_t j = 1; j < colors.size(); ++j)
        {
            if (ColorDistanceSquared(color, colors[j]) < ColorDistanceSquared(color, colors[size_t(best)]))
                best = int32_t(j);
        }
        EXPECT_EQ(palette.FindNearestColor(color), best);
    }
}
