// Text layout of texture fonts and 3-D text strings on a font whose metrics the test sets: every
// letter has A = 1/16, B = 3/8, C = 1/16 (an advance of 1/2), white space only C = 1/4, so every width
// below is exact in binary.
#include "render/SceneDrawContext.h"
#include "ui/TextString.h"
#include "ui/TextureFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace
{

constexpr float A = 0.0625f, B = 0.375f, C = 0.0625f, SPACE = 0.25f;
constexpr float M = 1.0f / 512.0f;

std::unique_ptr<CTextureFont> MakeFont()
{
    auto font = std::make_unique<CTextureFont>();
    for (int code = 0; code < 256; ++code)
    {
        if (code < 33)
        {
            font->m_glyphMetrics[code][2] = SPACE;
            continue;
        }
        font->m_glyphMetrics[code][0] = A;
        font->m_glyphMetrics[code][1] = B;
        font->m_glyphMetrics[code][2] = C;
        // A cell per code: u from code / 256, v from 0.25 to 0.5.
        font->m_glyphRects[code][0] = float(code) / 256.0f;
        font->m_glyphRects[code][1] = 0.25f;
        font->m_glyphRects[code][2] = float(code + 1) / 256.0f;
        font->m_glyphRects[code][3] = 0.5f;
    }
    font->m_kerning['A'].push_back({'V', -0.125f});
    font->m_kerning['A'].push_back({'V', 0.5f}); // a later pair for the same glyph never counts
    font->m_kerning['T'].push_back({'o', 0.125f});
    return font;
}

TEST(TextLayout, MeasureText)
{
    auto font = MakeFont();
    const struct
    {
        const char* text;
        int32_t maxChars;
        bool trailing, full;
        float width;
    } cases[] = {
        {"ab", -1, false, false, 0.4375f + 0.5f},
        {"ab  ", -1, false, false, 0.9375f},
        {"ab  ", -1, true, false, 0.9375f + 0.0625f + 0.25f},
        {"  ab", -1, false, false, 0.25f + 0.25f + 0.9375f - 0.0625f + 0.0625f},
        {"ab", -1, false, true, 1.0f},
        {"abc", 1, false, false, 0.4375f},
        {"abc", 0, false, false, 0.0f},
        {"abc", 2, false, false, 0.9375f},
        {"", -1, true, false, 0.0f},
        // Kerning pulls V under A; the first pair of the list counts.
        {"AV", -1, false, false, 0.4375f + 0.0625f - 0.125f + 0.0625f + 0.375f},
        {"To", -1, false, false, 0.4375f + 0.0625f + 0.125f + 0.0625f + 0.375f},
        // A last character that starts a pair is not widened or narrowed by it.
        {"A", -1, false, false, 0.4375f},
        {"AV", 1, false, false, 0.4375f},
        {"VA", -1, false, false, 0.9375f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(font->MeasureText(c.text, c.maxChars, c.trailing, c.full), c.width)
            << '"' << c.text << "\" " << c.maxChars << c.trailing << c.full;
    EXPECT_EQ(font->MeasureText(nullptr, -1, true, true), 0.0f);
}

TEST(TextLayout, FindBreak)
{
    auto font = MakeFont();
    // "abcd efgh": the first word ends at 1.9375, the second word's letters
    // at 2.6875, 3.1875, 3.6875, 4.1875.
    const struct
    {
        const char* text;
        float width;
        bool wrap, anywhere, neverRoundUp, full, newline;
        int32_t count;
    } cases[] = {
        {"abcd efgh", 3.0f, true, false, false, false, false, 5}, // ends inside the second word
        {"abcd efgh", 1.0f, true, false, false, false, false, 5}, // inside the first: not broken
        {"abcd efgh", 100.0f, true, false, false, false, false, 9},
        {"abcdefgh", 1.0f, true, false, false, false, false, 8},      // one long word stays whole
        {"abcd efgh", 3.0f, false, false, false, false, false, 7},    // 3.1875 is closer than 2.6875
        {"abcd efgh", 2.9f, false, false, false, false, false, 6},    // 2.6875 is closer
        {"abcd efgh", 2.9375f, false, false, false, false, false, 7}, // a tie includes it
        {"abcd efgh", 3.0f, false, false, true, false, false, 6},     // never round up
        {"abcd   ", 100.0f, false, false, false, false, false, 4},    // trailing spaces are not counted
        {"ab  cd", 1.0f, false, true, false, false, false, 3},        // counted white space: 0.9375, 1.0
        {"ab\ncd", 100.0f, true, false, false, false, true, 3},       // after the newline
        {"ab\ncd", 100.0f, true, false, false, false, false, 5},
        {"abcd", 1.0f, false, false, false, true, false, 2}, // full advances: 0.5 each
        {"", 1.0f, true, false, false, false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(font->FindBreak(c.text, c.width, c.wrap, c.anywhere, c.neverRoundUp, c.full, c.newline),
                  c.count)
            << '"' << c.text << "\" width " << c.width;
    EXPECT_EQ(font->FindBreak(nullptr, 1.0f, true, false, false, false, false), 0);
}

// The four corners of a quad: (Y, Z, u, v), top-left first.
void ExpectQuad(const CQuadRecord& quad, float left, float top, float right, float bottom, float uL, float vT,
                float uR, float vB, const char* what)
{
    const float expected[4][4] = {
        {left, top, uL, vT}, {right, top, uR, vT}, {right, bottom, uR, vB}, {left, bottom, uL, vB}};
    for (int i = 0; i < 4; ++i)
    {
        const CQuadVertex& v = quad.m_vertices[i];
        EXPECT_EQ(v.m_x, 0.0f) << what;
        EXPECT_NEAR(v.m_y, expected[i][0], 1e-6f) << what << " corner " << i;
        EXPECT_NEAR(v.m_z, expected[i][1], 1e-6f) << what << " corner " << i;
        EXPECT_NEAR(v.m_u0, expected[i][2], 1e-6f) << what << " corner " << i;
        EXPECT_NEAR(v.m_v0, expected[i][3], 1e-6f) << what << " corner " << i;
        EXPECT_EQ(v.m_color, 0xFFFFFFFFu) << what;
        EXPECT_EQ(v.m_u1, 0.0f);
        EXPECT_EQ(v.m_v1, 0.0f);
    }
}

TEST(TextLayout, GlyphQuadsFollowThePenWithKerningAndScale)
{
    auto font = MakeFont();
    CQuadRecord quads[4];
    for (float scale : {1.0f, 0.5f})
    {
        float pen = scale;
        ASSERT_EQ(font->BuildGlyphQuads("A V", pen, nullptr, 4, quads), 2u);
        // The space has no image but moves the pen; kerning is only between neighbours.
        const float aLeft = A * scale;
        const float vLeft = (0.4375f + C + SPACE + A) * scale;
        ExpectQuad(quads[0], aLeft - M, M, aLeft + B * scale + M, -1 - M, 65 / 256.0f, 0.25f, 66 / 256.0f,
                   0.5f, "A");
        ExpectQuad(quads[1], vLeft - M, M, vLeft + B * scale + M, -1 - M, 86 / 256.0f, 0.25f, 87 / 256.0f,
                   0.5f, "V");
        EXPECT_FLOAT_EQ(pen, vLeft + B * scale);
        pen = scale;
        ASSERT_EQ(font->BuildGlyphQuads("AV", pen, nullptr, 4, quads), 2u);
        EXPECT_FLOAT_EQ(quads[1].m_vertices[0].m_y, (0.4375f + C - 0.125f + A) * scale - M) << "kerned";
    }
    // The quad limit stops quads, not the pen.
    float pen = 1.0f;
    EXPECT_EQ(font->BuildGlyphQuads("abc", pen, nullptr, 1, quads), 1u);
    EXPECT_FLOAT_EQ(pen, 0.4375f + 1.0f);
}

TEST(TextLayout, ClippedQuadsCutTheirTextureInProportion)
{
    auto font = MakeFont();
    CQuadRecord quads[8];
    // A clip top 0.4 line units down: only the lower part of each glyph, v cut in proportion.
    TextClipRect lower{-10.0f, -0.4f, 10.0f, -5.0f};
    float pen = 1.0f;
    ASSERT_EQ(font->BuildGlyphQuads("a", pen, &lower, 8, quads), 1u);
    const float vTop = 0.5f + (0.25f - 0.5f) * (-0.4f + 1.001953125f) * (256.0f / 257.0f);
    ExpectQuad(quads[0], A - M, -0.4f, A + B + M, -1 - M, 97 / 256.0f, vTop, 98 / 256.0f, 0.5f,
               "top clipped");
    // And the bottom 0.3 units up.
    TextClipRect upper{-10.0f, 1.0f, 10.0f, -0.7f};
    pen = 1.0f;
    ASSERT_EQ(font->BuildGlyphQuads("a", pen, &upper, 8, quads), 1u);
    const float vBottom = 0.5f + (0.25f - 0.5f) * (-0.7f + 1.001953125f) * (256.0f / 257.0f);
    ExpectQuad(quads[0], A - M, M, A + B + M, -0.7f, 97 / 256.0f, 0.25f, 98 / 256.0f, vBottom,
               "bottom clipped");

    // Sideways: glyphs wholly outside get no quad; one crossing an edge is cut with its u.
    TextClipRect sides{0.3f, 1.0f, 1.2f, -2.0f};
    pen = 1.0f;
    ASSERT_EQ(font->BuildGlyphQuads("abcd", pen, &sides, 8, quads), 3u) << "'d' starts right of the box";
    const float left0 = A - M, right0 = A + B + M; // 'a', cut on the left
    const float u0 = 97 / 256.0f, u1 = 98 / 256.0f;
    const float uCut = u0 + (u1 - u0) * (0.3f - left0) / (right0 - left0);
    ExpectQuad(quads[0], 0.3f, M, right0, -1 - M, uCut, 0.25f, u1, 0.5f, "left cut");
    const float left1 = 0.5f + A - M, right1 = 0.5f + A + B + M; // 'b' ends at 0.9375, inside
    ExpectQuad(quads[1], left1, M, right1, -1 - M, 98 / 256.0f, 0.25f, 99 / 256.0f, 0.5f, "inside");
    const float left2 = 1.0f + A - M, right2 = 1.0f + A + B + M; // 'c' ends at 1.4375, past the box
    const float uRight = 99 / 256.0f + (1 / 256.0f) * (1.2f - left2) / (right2 - left2);
    ExpectQuad(quads[2], left2, M, 1.2f, -1 - M, 99 / 256.0f, 0.25f, uRight, 0.5f, "right cut");
    EXPECT_FLOAT_EQ(pen, 1.5f + A + B) << "the pen runs on past the box";
}

TEST(TextLayout, StringQuadsShrinkToFitTheirClipBox)
{
    auto font = MakeFont();
    // "abcdefgh" is 4.0 wide with full advances; its black boxes end at 3.9375.
    const struct
    {
        float clipWidth;
        float scale;
        uint32_t quads;
    } cases[] = {
        {100.0f, 1.0f, 8}, {4.0f / 1.1f, 1.0f / 1.1f - 0.075f, 8}, // ten percent too wide: about 0.834
        {3.92f, 1.0f, 8},                                          // within the 0.1 slack: cut, not shrunk
        {2.0f, 0.5f, 8},                                           // twice as wide: the smallest scale
        {1.4f, 0.5f, 6}, // still too wide at 0.5: cut at the box edge
    };
    for (const auto& c : cases)
    {
        TextClipRect clip{0.0f, 1.0f, c.clipWidth, -2.0f};
        float width = -1.0f;
        uint32_t count = 99;
        std::unique_ptr<CQuadRecord[]> quads = font->BuildStringQuads("abcdefgh", width, count, &clip);
        ASSERT_TRUE(quads) << c.clipWidth;
        EXPECT_EQ(count, c.quads) << c.clipWidth;
        EXPECT_NEAR(width, c.scale * 3.9375f, 1e-5f) << c.clipWidth;
        EXPECT_NEAR(quads[1].m_vertices[0].m_y, c.scale * (0.5f + A) - M, 1e-5f) << c.clipWidth;
    }
    EXPECT_NEAR(1.0f / 1.1f - 0.075f, 0.834f, 0.001f);

    float width = -1.0f;
    uint32_t count = 99;
    // Without clip every glyph with an image; nothing visible gives the measured width and no quads.
    ASSERT_TRUE(font->BuildStringQuads("a b", width, count, nullptr));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(font->BuildStringQuads("   ", width, count, nullptr));
    EXPECT_FLOAT_EQ(width, 0.5f);
    EXPECT_EQ(count, 2u) << "untouched";
    TextClipRect beside{5.0f, 1.0f, 6.0f, -2.0f};
    EXPECT_FALSE(font->BuildStringQuads("ab", width, count, &beside));
    EXPECT_FLOAT_EQ(width, 0.9375f);
    // A line wholly above or below its box, and no text, leave both outputs alone.
    for (TextClipRect outside : {TextClipRect{0, -1.0f, 5, -3}, TextClipRect{0, 2, 5, 0.0f}})
    {
        width = -7.0f;
        count = 99;
        EXPECT_FALSE(font->BuildStringQuads("ab", width, count, &outside));
        EXPECT_EQ(width, -7.0f);
        EXPECT_EQ(count, 99u);
    }
    EXPECT_FALSE(font->BuildStringQuads(nullptr, width, count, nullptr));
    EXPECT_EQ(width, -7.0f);
}

// A line broken to a box is drawn as wide as it was measured, so that justifying by the measure
// places the ink: the last glyph ends where the measure ends, at full size. A wrapped line keeps the
// space it broke at; that space must not make the line shrink to fit.
TEST(TextLayout, EachWrappedLineIsDrawnAsWideAsItIsMeasured)
{
    auto font = MakeFont();
    const struct
    {
        const char* text;
        float boxWidth;
        bool wrap; // broken as a wrapping field breaks it, else drawn as it is
    } cases[] = {
        {"abcd efgh", 2.0f, true},      // "abcd " and "efgh", the first just inside the box
        {"abcd efgh", 100.0f, true},    // not broken
        {"ab cd", 100.0f, false},       // a space inside the line
        {"abcd   efgh", 2.0f, true},    // several spaces where it breaks
        {"abcd efgh ijkl", 4.5f, true}, // "abcd efgh " and "ijkl"
        {"AV To AV To", 3.0f, true},    // kerning pairs
        {"abcd  ", 2.0f, false},        // trailing spaces typed into a box they just fit
    };
    for (const auto& c : cases)
    {
        std::string rest = c.text;
        int32_t lines = 0;
        while (!rest.empty() && lines < 10)
        {
            int32_t cut = int32_t(rest.size());
            if (c.wrap)
                cut = font->FindBreak(rest.c_str(), c.boxWidth, true, false, false, false, true);
            const std::string line = rest.substr(0, size_t(cut));
            rest.erase(0, line.size());
            ++lines;
            SCOPED_TRACE('"' + line + "\" in " + std::to_string(c.boxWidth));
            ASSERT_FALSE(line.empty());
            const float measured = font->MeasureText(line.c_str(), -1, false, false);
            ASSERT_LT(measured, c.boxWidth) << "the line lies inside the box";
            TextClipRect clip{0.0f, 1.0f, c.boxWidth, -2.0f};
            float width = -1.0f;
            uint32_t count = 0;
            std::unique_ptr<CQuadRecord[]> quads = font->BuildStringQuads(line.c_str(), width, count, &clip);
            ASSERT_TRUE(quads);
            ASSERT_GT(count, 0u);
            // The last black box's right edge, without the quad's margin, and the first one's left.
            EXPECT_FLOAT_EQ(quads[count - 1].m_vertices[1].m_y - M, measured);
            EXPECT_NEAR(quads[0].m_vertices[0].m_y + M, A, 1e-6f) << "drawn at full size from the pen's start";
        }
        EXPECT_TRUE(rest.empty()) << c.text;
    }
}

// The Y of the first quad's top-left corner: it shows which metrics the last layout used.
float FirstLeft(const C3DTextString& text)
{
    return text.GetQuadCount() ? text.GetQuads()[0].m_vertices[0].m_y
                               : std::numeric_limits<float>::quiet_NaN();
}

TEST(TextString, SettersLayOutOnlyWhenSomethingChanged)
{
    auto font = MakeFont();
    C3DTextString text(font.get());
    EXPECT_EQ(text.SetText("abc"), 1);
    ASSERT_EQ(text.GetQuadCount(), 3u);
    EXPECT_FLOAT_EQ(text.GetLayoutWidth(), 1.4375f);
    // Metrics changed behind the string's back show whether a setter laid it out again.
    font->m_glyphMetrics['a'][0] = 0.25f;
    EXPECT_EQ(text.SetText("abc"), 0) << "the same text twice";
    EXPECT_FLOAT_EQ(FirstLeft(text), A - M);
    text.SetClipBox(-1.0f, -1.0f, -1.0f, -1.0f); // within the tolerance of the initial box
    text.SetClipEnabled(false);
    EXPECT_FLOAT_EQ(FirstLeft(text), A - M);
    text.SetClipBox(-5.0f, 5.0f, 5.0f, -5.0f); // clipping off: stored only
    EXPECT_FLOAT_EQ(FirstLeft(text), A - M);
    text.SetClipEnabled(true);
    EXPECT_FLOAT_EQ(FirstLeft(text), 0.25f - M) << "enabling clipping lays out";

    // A vertical move inside the box keeps the quads; one that cuts the line lays it out.
    font->m_glyphMetrics['a'][0] = 0.125f;
    text.SetClipOrigin(0.0f, 2.0f, true);
    EXPECT_FLOAT_EQ(FirstLeft(text), 0.25f - M);
    text.SetClipOrigin(0.0f, 2.000005f, true); // within the tolerance
    EXPECT_FLOAT_EQ(FirstLeft(text), 0.25f - M);
    text.SetClipOrigin(0.0f, 5.5f, true); // top now 0.5 below the line's top
    EXPECT_FLOAT_EQ(FirstLeft(text), 0.125f - M);
    EXPECT_FLOAT_EQ(text.GetQuads()[0].m_vertices[0].m_z, -0.5f);
    font->m_glyphMetrics['a'][0] = A;
    text.SetClipOrigin(0.0f, 2.0f, true); // was cut before the move
    EXPECT_FLOAT_EQ(FirstLeft(text), A - M);
    EXPECT_FLOAT_EQ(text.GetQuads()[0].m_vertices[0].m_z, M);
    // A sideways move always lays out; without permission nothing does.
    font->m_glyphMetrics['a'][0] = 0.125f;
    text.SetClipOrigin(1.0f, 2.0f, false);
    EXPECT_FLOAT_EQ(FirstLeft(text), A - M);
    text.SetClipOrigin(-1.0f, 2.0f, true);
    EXPECT_FLOAT_EQ(FirstLeft(text), 0.125f - M);

    // The clip box in line units: the height and the layout axes divide it.
    text.SetHeight(2.0f);
    text.SetClipOrigin(0.0f, 0.0f, true);
    text.SetClipBox(-10.0f, -0.8f, 10.0f, -10.0f); // 0.4 lines down at height 2
    ASSERT_EQ(text.GetQuadCount(), 3u);
    EXPECT_FLOAT_EQ(text.GetQuads()[0].m_vertices[0].m_z, -0.4f);
    // A height that makes no clip rectangle lays out unclipped.
    text.SetHeight(0.0f);
    text.Relayout();
    EXPECT_FLOAT_EQ(text.GetQuads()[0].m_vertices[0].m_z, M);
}

TEST(TextString, CopiesLayOutAnewAndReleaseFrees)
{
    auto font = MakeFont();
    C3DTextString text(font.get());
    text.SetHeight(0.5f);
    text.SetColor(1.0f, 0.0f, 0.0f);
    text.SetClipBox(0.0f, 5.0f, 0.6f, -5.0f);
    text.SetClipEnabled(true);
    text.SetText("abcd");
    C3DTextString copy(text);
    EXPECT_STREQ(copy.GetText(), "abcd");
    ASSERT_EQ(copy.GetQuadCount(), text.GetQuadCount());
    EXPECT_NE(copy.GetQuads(), text.GetQuads());
    EXPECT_EQ(0, std::memcmp(copy.GetQuads(), text.GetQuads(), sizeof(CQuadRecord) * text.GetQuadCount()));
    text.Release();
    EXPECT_EQ(text.GetQuadCount(), 0u);
    EXPECT_EQ(text.GetText(), nullptr);
    EXPECT_EQ(text.SetText(nullptr), 0);
    EXPECT_EQ(text.SetText("x"), 1);
    EXPECT_EQ(text.SetText(nullptr), 1);
    EXPECT_EQ(text.GetQuadCount(), 0u);

    // Without a font nothing is built.
    C3DTextString fontless(nullptr);
    fontless.SetText("abc");
    EXPECT_EQ(fontless.GetQuadCount(), 0u);
}

TEST(TextString, ColourPacking)
{
    const struct
    {
        float r, g, b, a;
        uint32_t packed;
    } cases[] = {
        {1.0f, 0.5f, 0.0f, 0.25f, 0x3FFF7F00u},
        {2.0f, -1.0f, 0.999f, 1.0f, 0xFFFF00FEu},
        {std::nanf(""), 0.0f, 0.0f, 0.0f, 0x00000000u},
        {0.0f, 0.0f, 1.0f, 0.5f, 0x7F0000FFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(C3DTextString::PackColor(c.r, c.g, c.b, c.a), c.packed);
}

} // namespace
