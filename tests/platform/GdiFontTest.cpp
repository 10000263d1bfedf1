// The GDI font stand-in checked against FreeType called directly on the same face files: glyph
// metrics, the cell height, substitution and made-up styles, kerning pairs and drawn coverage.
#include "platform/gdi/GdiFont.h"
#include "support/TempDir.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace
{

// The system's file of a family and style, as fontconfig names it.
std::string SystemFile(const char* family, bool bold)
{
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    // FcFontMatch answers with the nearest font it has, so a non-empty path doesn't prove that the
    // family itself is installed. Both substitution calls have to come before it, as they fill in
    // what the pattern leaves open.
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string path;
    // The string stays the property of the match pattern, so the path is copied out before that
    // pattern is destroyed.
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    if (match)
        FcPatternDestroy(match);
    return path;
}

// FreeType on one face file at one em size: what the stand-in must report.
class Reference
{
public:
    Reference(const std::string& path, int em)
    {
        FT_Init_FreeType(&m_library);
        // The && skips the size call when the face fails to open. A width of 0 tells FreeType to
        // use the height for both directions.
        m_ok = FT_New_Face(m_library, path.c_str(), 0, &m_face) == 0 &&
               FT_Set_Pixel_Sizes(m_face, 0, FT_UInt(em)) == 0;
        m_em = em;
    }
    // The face goes first because FT_Done_FreeType also destroys the faces still open in the
    // library, which would make a later FT_Done_Face a second release.
    ~Reference()
    {
        if (m_face)
            FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
    }
    bool Ok() const { return m_ok; }
    FT_UInt Glyph(char32_t unicode) const { return FT_Get_Char_Index(m_face, unicode); }
    // The result is the face's single glyph slot, so the next Load overwrites it; callers take
    // what they need from one glyph before loading another. Slanting comes before emboldening, and
    // the widths of a bold italic depend on that order.
    FT_GlyphSlot Load(char32_t unicode, bool bold, bool italic) const
    {
        // Without hinting the outline and its advance keep their scaled fractions, and without
        // embedded bitmaps the slot holds an outline that can be styled and measured.
        FT_Load_Glyph(m_face, Glyph(unicode), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
        if (italic)
            FT_GlyphSlot_Oblique(m_face->glyph);
        if (bold)
            FT_GlyphSlot_Embolden(m_face->glyph);
        return m_face->glyph;
    }
    // Derives the three widths from the outline's box and the advance, turning 26.6 fixed point
    // into pixels. C is whatever remains, so A + B + C is the advance: xMin 64, xMax 640 and
    // advance 704 give 1, 9 and 1. A glyph without points, such as the space, keeps the zero box,
    // and its whole advance lands in C.
    ABCFLOAT Abc(char32_t unicode, bool bold = false, bool italic = false) const
    {
        FT_GlyphSlot slot = Load(unicode, bold, italic);
        FT_BBox box{};
        if (slot->outline.n_points > 0)
            FT_Outline_Get_CBox(&slot->outline, &box);
        ABCFLOAT abc;
        abc.abcfA = float(box.xMin) / 64.0f;
        abc.abcfB = float(box.xMax - box.xMin) / 64.0f;
        abc.abcfC = float(slot->advance.x) / 64.0f - abc.abcfA - abc.abcfB;
        return abc;
    }
    // Scales the font-unit ascent to the em size and rounds to the nearest pixel: 1900 units of
    // 2048 at 100 pixels are 92.77, so 93.
    int32_t Ascent() const
    {
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
        return int32_t(std::lround(double(os2->usWinAscent) * m_em / m_face->units_per_EM));
    }
    // Ascent and descent are rounded separately and then added, which can differ from rounding
    // their sum: 10.4 and 4.4 give 14, not 15.
    int32_t Height() const
    {
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
        return Ascent() + int32_t(std::lround(double(os2->usWinDescent) * m_em / m_face->units_per_EM));
    }
    // FT_KERNING_DEFAULT returns grid-fitted 26.6 values, so dividing by 64 gives whole pixels
    // without losing a fraction: -1024 becomes -16.
    int32_t Kerning(char32_t left, char32_t right) const
    {
        FT_Vector kern{0, 0};
        FT_Get_Kerning(m_face, Glyph(left), Glyph(right), FT_KERNING_DEFAULT, &kern);
        return int32_t(kern.x / 64);
    }
    FT_Face Face() const { return m_face; }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    bool m_ok = false;
    int m_em = 0;
};

// A memory context with a font selected; frees both.
class FontContext
{
public:
    // A negative height asks for an em size, a positive one for a cell height; the tests pass the
    // negated em so that the font matches a Reference of the same size.
    FontContext(const char* face, int32_t height, bool bold = false, bool italic = false)
    {
        m_context = CreateCompatibleDC(nullptr);
        m_font = CreateFontA(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic ? 1 : 0, 0, 0,
                             DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_EMBEDDED, ANTIALIASED_QUALITY, 0, face);
        m_previous = SelectObject(m_context, m_font);
    }
    // Font and bitmap are each deselected before they are deleted, since DeleteObject doesn't free
    // an object that a context still holds. The typed null says that the bitmap, not the font, is
    // being deselected. The context goes last because both steps need it.
    ~FontContext()
    {
        SelectObject(m_context, m_previous);
        DeleteObject(m_font);
        if (m_bitmap)
        {
            SelectObject(m_context, HBITMAP(nullptr));
            DeleteObject(m_bitmap);
        }
        DeleteDC(m_context);
    }
    HDC Context() const { return m_context; }
    HFONT Font() const { return m_font; }
    ABCFLOAT Abc(uint8_t code) const
    {
        ABCFLOAT abc;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void. Equal first and last codes ask for one glyph, which is all
        // that abc has room for.
        EXPECT_TRUE(GetCharABCWidthsFloatA(m_context, code, code, &abc));
        return abc;
    }
    // A black top-down 24-bit section selected into the context.
    uint8_t* Select24(int32_t width, int32_t height)
    {
        // The negative height puts y = 0 at the start of the memory, which the coverage test
        // relies on when it indexes rows. The returned pointer is valid only until the destructor
        // deletes the bitmap. Call this once per context, as m_bitmap keeps a single handle.
        BITMAPINFOHEADER info;
        info.biWidth = width;
        info.biHeight = -height;
        info.biBitCount = 24;
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(info, nullptr, 0, &bits);
        SelectObject(m_context, m_bitmap);
        return static_cast<uint8_t*>(bits);
    }

private:
    HDC m_context = nullptr;
    HFONT m_font = nullptr;
    HFONT m_previous = nullptr;
    HBITMAP m_bitmap = nullptr;
};

// EXPECT_FLOAT_EQ tolerates four units in the last place, and being non-fatal it lets all three
// widths be reported for one glyph.
void ExpectAbc(const ABCFLOAT& got, const ABCFLOAT& want, const std::string& what)
{
    EXPECT_FLOAT_EQ(got.abcfA, want.abcfA) << what;
    EXPECT_FLOAT_EQ(got.abcfB, want.abcfB) << what;
    EXPECT_FLOAT_EQ(got.abcfC, want.abcfC) << what;
}

TEST(GdiFontTest, GlyphMetricsAndCellHeightMatchFreeType)
{
    const std::string sans = SystemFile("DejaVu Sans", false);
    ASSERT_FALSE(sans.empty());
    for (int em : {288, 100, 37})
    {
        Reference reference(sans, em);
        ASSERT_TRUE(reference.Ok());
        FontContext font("DejaVu Sans", -em);
        ASSERT_NE(font.Font(), nullptr);
        TEXTMETRICA metrics;
        ASSERT_TRUE(GetTextMetricsA(font.Context(), metrics));
        EXPECT_EQ(metrics.tmHeight, reference.Height()) << em;
        EXPECT_EQ(metrics.tmAscent, reference.Ascent()) << em;
        EXPECT_EQ(metrics.tmWeight, FW_NORMAL);
        // Codes through Windows-1252: 0x80 is the euro sign, 0xE9 e acute; 0x81 is unassigned and
        // measures as the missing-glyph shape, glyph 0.
        const struct
        {
            uint8_t code;
            char32_t unicode;
        } cases[] = {{'A', U'A'},       {'g', U'g'},       {' ', U' '},
                     {0x80, U'\u20AC'}, {0xE9, U'\u00E9'}, {'j', U'j'}};
        for (const auto& c : cases)
            ExpectAbc(font.Abc(c.code), reference.Abc(c.unicode), "code " + std::to_string(c.code));
        // A + B + C is the advance whatever the box is, so the sum can be compared with glyph 0
        // loaded by index. The positive B then shows that a visible shape is measured and not a
        // blank.
        ABCFLOAT missing = font.Abc(0x81);
        FT_Load_Glyph(reference.Face(), 0, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
        EXPECT_FLOAT_EQ(missing.abcfA + missing.abcfB + missing.abcfC,
                        float(reference.Face()->glyph->advance.x) / 64.0f);
        EXPECT_GT(missing.abcfB, 0.0f);

        // The extent sums the advances without kerning.
        SIZE size;
        // "AV" is a pair that the font kerns, as the kerning test confirms, so an extent that
        // applied kerning would come out narrower than this sum.
        ASSERT_TRUE(GetTextExtentPoint32A(font.Context(), "AVAV", 4, size));
        const ABCFLOAT a = reference.Abc(U'A'), v = reference.Abc(U'V');
        // The fractional advances are added first and rounded once: four advances of 10.4 make
        // 41.6 and so 42, while rounding each one would give 40.
        const float sum = 2 * (a.abcfA + a.abcfB + a.abcfC + v.abcfA + v.abcfB + v.abcfC);
        EXPECT_EQ(size.cx, int32_t(std::lround(sum)));
        EXPECT_EQ(size.cy, reference.Height());
    }
}

// One reference serves the whole loop: 'W' has to measure as DejaVu Sans whether the name falls
// back to it or differs from it only in case.
TEST(GdiFontTest, UnknownFacesBecomeDejaVuSansAndNamesIgnoreCase)
{
    const std::string sans = SystemFile("DejaVu Sans", false);
    Reference reference(sans, 120);
    for (const char* name : {"No Such Face At All", "dejavu SANS", "", "Times New Roman Imaginary"})
    {
        FontContext font(name, -120);
        ASSERT_NE(font.Font(), nullptr) << name;
        ExpectAbc(font.Abc('W'), reference.Abc(U'W'), name);
    }
    // A known family is not substituted.
    const std::string serif = SystemFile("DejaVu Serif", false);
    Reference serifReference(serif, 120);
    FontContext font("DejaVu Serif", -120);
    ExpectAbc(font.Abc('W'), serifReference.Abc(U'W'), "serif");
}

TEST(GdiFontTest, StylesTheFaceFileLacksAreMadeByFreeType)
{
    // Declared first so that it is destroyed last, after the reference that keeps the copied face
    // open.
    test::TempDir folder;
    const std::string sans = SystemFile("DejaVu Sans", false);
    const std::string copy = folder / "OnlyRegular.ttf";
    {
        // The inner scope closes both streams, so the copy is flushed to disk before it is
        // installed.
        std::ifstream in(sans, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    // Installed files come first: with only the regular face installed, bold and italic are made
    // from it rather than taken from the system's bold file.
    ASSERT_EQ(AddFontResourceA(copy.c_str()), 1);
    // Opens the same copy that was installed and makes the styles itself in Load, so both sides
    // start from one regular outline.
    Reference reference(copy, 200);
    const struct
    {
        bool bold, italic;
    } styles[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& style : styles)
    {
        FontContext font("DejaVu Sans", -200, style.bold, style.italic);
        std::string what = std::string(style.bold ? "bold" : "") + (style.italic ? " italic" : "");
        for (uint8_t code : {uint8_t('l'), uint8_t('M'), uint8_t('o')})
            ExpectAbc(font.Abc(code), reference.Abc(char32_t(code), style.bold, style.italic),
                      what + " " + char(code));
        TEXTMETRICA metrics;
        GetTextMetricsA(font.Context(), metrics);
        // The metrics report the style that was asked for, even though the file behind the font is
        // regular.
        EXPECT_EQ(metrics.tmWeight, style.bold ? FW_BOLD : FW_NORMAL);
        EXPECT_EQ(metrics.tmItalic, style.italic ? 1 : 0);
    }
    // One add is undone by one remove, so the second call finds nothing. The removal also has to
    // come before the next font is created, or bold would again be made from the copy.
    ASSERT_TRUE(RemoveFontResourceA(copy.c_str()));
    EXPECT_FALSE(RemoveFontResourceA(copy.c_str()));
    // Without the installed file, bold comes from the system's bold face.
    Reference bold(SystemFile("DejaVu Sans", true), 200);
    FontContext font("DejaVu Sans", -200, true, false);
    // The reference is loaded without emboldening because its file is already bold; asking for
    // bold here would thicken it twice.
    ExpectAbc(font.Abc('M'), bold.Abc(U'M'), "system bold");
}

TEST(GdiFontTest, KerningPairsComeFromTheKernTableInWholePixels)
{
    const std::string sans = SystemFile("DejaVu Sans", false);
    Reference reference(sans, 288);
    FontContext font("DejaVu Sans", -288);
    // A count of 0 with a null buffer only asks how many pairs there are; the second call then
    // fills a buffer of exactly that size.
    const uint32_t count = GetKerningPairsA(font.Context(), 0, nullptr);
    ASSERT_GT(count, 0u);
    std::vector<KERNINGPAIR> pairs(count);
    ASSERT_EQ(GetKerningPairsA(font.Context(), count, pairs.data()), count);
    // Returns a pointer into pairs, which stays valid because the vector isn't resized afterwards.
    auto find = [&](uint16_t first, uint16_t second) -> const KERNINGPAIR*
    {
        for (const KERNINGPAIR& pair : pairs)
            if (pair.wFirst == first && pair.wSecond == second)
                return &pair;
        return nullptr;
    };
    for (const char* pair : {"AV", "To"})
    {
        const KERNINGPAIR* found = find(uint8_t(pair[0]), uint8_t(pair[1]));
        ASSERT_NE(found, nullptr) << pair;
        EXPECT_EQ(found->iKernAmount, reference.Kerning(char32_t(pair[0]), char32_t(pair[1]))) << pair;
        // Rules out agreement on zero: both pairs must really pull their letters together.
        EXPECT_LT(found->iKernAmount, 0) << pair;
    }
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        // Pairs whose amount is zero in whole pixels must not be listed.
        EXPECT_NE(pairs[i].iKernAmount, 0);
        if (i > 0)
        {
            // Packs both codes into one key, the first in the upper half, so 'A' 'V' becomes
            // 0x00410056. Strictly rising keys prove that the list is sorted by first and then
            // second code, and that no pair occurs twice.
            EXPECT_LT(uint32_t(pairs[i - 1].wFirst) << 16 | pairs[i - 1].wSecond,
                      uint32_t(pairs[i].wFirst) << 16 | pairs[i].wSecond);
        }
    }
    // A short buffer takes the first pairs only.
    KERNINGPAIR first[2];
    // The return value is the number of pairs written, not the total available.
    EXPECT_EQ(GetKerningPairsA(font.Context(), 2, first), 2u);
    EXPECT_EQ(first[1].wSecond, pairs[1].wSecond);
}

TEST(GdiFontTest, DrawnGlyphCoverageSitsOnTheBaseline)
{
    const std::string sans = SystemFile("DejaVu Sans", false);
    Reference reference(sans, 64);
    FontContext font("DejaVu Sans", -64);
    const int32_t width = 160, height = 120;
    uint8_t* bits = font.Select24(width, height);
    ASSERT_NE(bits, nullptr);
    const uint32_t rowBytes = uint32_t(DibRowBytes(width, 24));
    SetBkMode(font.Context(), TRANSPARENT);
    // The setter returns the former colour, so this also checks that a new context starts with
    // black text. White on black makes each channel of a pixel equal to the glyph's coverage
    // there.
    EXPECT_EQ(SetTextColor(font.Context(), 0xFFFFFF), 0u);
    EXPECT_EQ(SetMapMode(font.Context(), MM_TEXT), MM_TEXT);
    const int32_t x = 30, y = 20;
    for (char code : {'g', 'Q'})
    {
        // Both letters are drawn at the same spot in the same memory, so the first must be wiped
        // before the second is compared.
        std::fill(bits, bits + size_t(rowBytes) * height, uint8_t(0));
        ASSERT_TRUE(ExtTextOutA(font.Context(), x, y, ETO_OPAQUE, nullptr, &code, 1, nullptr));
        FT_GlyphSlot slot = reference.Load(char32_t(code), false, false);
        // Turns the slot's outline into a grey bitmap in place, with one coverage byte per pixel.
        ASSERT_EQ(FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL), 0);
        // y is the top of the text cell, so the baseline lies one ascent below it, and bitmap_top
        // counts upwards from there. With an ascent of 59 and a bitmap_top of 47 the first row is
        // 20 + 59 - 47 = 32.
        const int32_t left = x + slot->bitmap_left, top = y + reference.Ascent() - slot->bitmap_top;
        uint64_t expectedSum = 0, drawnSum = 0;
        int mismatches = 0;
        // Walks the whole section and not just the glyph's box, so stray pixels outside the box,
        // where want stays 0, count as mismatches too.
        for (int32_t py = 0; py < height; ++py)
            for (int32_t px = 0; px < width; ++px)
            {
                const uint8_t* pixel = bits + size_t(py) * rowBytes + size_t(px) * 3;
                uint8_t want = 0;
                if (px >= left && py >= top && px < left + int32_t(slot->bitmap.width) &&
                    py < top + int32_t(slot->bitmap.rows))
                    want = slot->bitmap.buffer[(py - top) * slot->bitmap.pitch + (px - left)];
                expectedSum += want;
                drawnSum += pixel[0];
                mismatches += pixel[0] != want || pixel[1] != want || pixel[2] != want;
            }
        EXPECT_EQ(mismatches, 0) << code;
        // Keeps two blank images from passing as equal.
        EXPECT_GT(expectedSum, 1000u) << code;
        EXPECT_EQ(drawnSum, expectedSum) << code;
    }
    // Nothing to draw into: a context without a bitmap.
    HDC bare = CreateCompatibleDC(nullptr);
    HFONT previous = SelectObject(bare, font.Font());
    EXPECT_EQ(previous, nullptr);
    EXPECT_FALSE(ExtTextOutA(bare, 0, 0, 0, nullptr, "A", 1, nullptr));
    // Putting the null font back deselects the shared font, so the FontContext can really free it
    // when the test ends.
    SelectObject(bare, previous);
    DeleteDC(bare);
}

TEST(GdiFontTest, FontsSelectedElsewhereOutliveTheirDeletion)
{
    HDC context = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontA(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_EMBEDDED,
                             ANTIALIASED_QUALITY, 0, "DejaVu Sans");
    ASSERT_NE(font, nullptr);
    SelectObject(context, font);
    // The refused deletion is remembered: the font keeps working for this context, and DeleteDC
    // below is what finally frees it.
    EXPECT_FALSE(DeleteObject(font)) << "still selected";
    TEXTMETRICA metrics;
    EXPECT_TRUE(GetTextMetricsA(context, metrics));
    DeleteDC(context); // frees the font (LeakSanitizer checks)
    // A null context is reported as a failure, both here and for the glyph widths.
    EXPECT_FALSE(GetTextMetricsA(nullptr, metrics));
    ABCFLOAT abc;
    EXPECT_FALSE(GetCharABCWidthsFloatA(nullptr, 0, 0, &abc));
}

} // namespace
