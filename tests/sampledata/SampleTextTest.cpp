// The sample pictures' one text painter: where each face and alignment puts the words, that the
// em shrinks to fit between the margins, and the outline around the ink.
#include "SampleText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t BACKGROUND = 0xFF404040u;

struct InkBox
{
    int32_t left = 1 << 30, top = 1 << 30, right = -1, bottom = -1; // right and bottom inclusive
};

// The box of the pixels in the colour (or, with bAny, of every pixel off the background).
InkBox FindInk(const std::vector<uint32_t>& pixels, int32_t width, uint32_t argb, bool bAny = false)
{
    InkBox box;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (bAny ? pixels[i] != BACKGROUND : pixels[i] == argb)
        {
            const int32_t x = int32_t(i % size_t(width)), y = int32_t(i / size_t(width));
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

struct PlacementCase
{
    const char* name;
    SampleTextStyle style;
    const char* text;
    // The middle the ink's box is centred on, and how far off it may lie (half pixels).
    int32_t middleX, middleY, slack;
};

SampleTextStyle Style(SampleFace face, int32_t size, SampleTextAlign align, int32_t x, int32_t y, bool bGame)
{
    SampleTextStyle style;
    style.m_face = face;
    style.m_size = size;
    style.m_argb = 0xFFFFE040u;
    style.m_align = align;
    style.m_x = x;
    style.m_y = y;
    style.m_bGameFont = bGame;
    return style;
}

TEST(SampleTextTest, EachFaceCentresTheCapitalsWhereAsked)
{
    using F = SampleFace;
    using A = SampleTextAlign;
    const PlacementCase cases[] = {
        {"pixel glyphs in the box", Style(F::Pixel, 2, A::Box, 0, 0, false), "HI", 32, 32, 2},
        {"DejaVu in the box", Style(F::DejaVuBold, 24, A::Box, 0, 0, false), "HEH", 32, 32, 3},
        // The line's height is centred on the point: the capitals stand a little above it.
        {"DejaVu as the game's font on a point", Style(F::DejaVuBold, 20, A::Point, 20, 40, true), "H", 20,
         38, 4},
    };
    for (const PlacementCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> pixels(64 * 64, BACKGROUND);
        ASSERT_TRUE(PaintSampleText(pixels, 64, 64, c.text, c.style));
        const InkBox ink = FindInk(pixels, 64, c.style.m_argb);
        ASSERT_GE(ink.right, ink.left) << "no pixel in the text's colour";
        EXPECT_NEAR(ink.left + ink.right + 1, 2 * c.middleX, c.slack);
        EXPECT_NEAR(ink.top + ink.bottom + 1, 2 * c.middleY, c.slack);
        for (uint32_t pixel : pixels)
            EXPECT_EQ(pixel >> 24, 0xFFu);
    }
    // The pixel glyphs are three columns and five rows of their size.
    std::vector<uint32_t> pixels(64 * 64, BACKGROUND);
    SampleTextStyle tall = Style(F::Pixel, 3, A::Box, 0, 0, false);
    tall.m_rowSize = 4;
    ASSERT_TRUE(PaintSampleText(pixels, 64, 64, "H", tall));
    const InkBox ink = FindInk(pixels, 64, tall.m_argb);
    EXPECT_EQ(ink.right - ink.left + 1, 9);
    EXPECT_EQ(ink.bottom - ink.top + 1, 20);
}

TEST(SampleTextTest, TheEmShrinksToFitTheMarginsAndTheOutlineRingsTheInk)
{
    SampleTextStyle style;
    style.m_size = 40;
    style.m_argb = 0xFFFFFFFFu;
    style.m_fitMargin = 6;
    std::vector<uint32_t> plain(96 * 32, BACKGROUND);
    ASSERT_TRUE(PaintSampleText(plain, 96, 32, "Main Menu", style));
    const InkBox words = FindInk(plain, 96, 0, true);
    ASSERT_GE(words.right, words.left);
    EXPECT_GE(words.left, 6 - 1);
    EXPECT_LE(words.right, 96 - 6);
    // The outline: dark, reaching its width beyond the words on either side.
    style.m_outline = 2;
    std::vector<uint32_t> outlined(96 * 32, BACKGROUND);
    ASSERT_TRUE(PaintSampleText(outlined, 96, 32, "Main Menu", style));
    const InkBox painted = FindInk(outlined, 96, 0, true);
    for (int32_t grown : {words.left - painted.left, painted.right - words.right})
    {
        EXPECT_GE(grown, 1);
        EXPECT_LE(grown, 2);
    }
    auto darkest = [](const std::vector<uint32_t>& pixels)
    {
        uint32_t blue = 255;
        for (uint32_t pixel : pixels)
            blue = std::min(blue, pixel & 0xFFu);
        return blue;
    };
    EXPECT_EQ(darkest(plain), BACKGROUND & 0xFFu);
    EXPECT_LT(darkest(outlined), 0x10u);
    // Nothing to write paints nothing.
    std::vector<uint32_t> untouched(16, BACKGROUND);
    EXPECT_TRUE(PaintSampleText(untouched, 4, 4, "", style));
    EXPECT_EQ(untouched, std::vector<uint32_t>(16, BACKGROUND));
}

} // namespace
