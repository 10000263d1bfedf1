/*
 * Provides GDI-style fonts on top of FreeType, with fontconfig to find system files. CreateFontA
 * picks a face, first from the files added by the process, then from the system, then a
 * substitute, and fixes its size, metrics and code-to-glyph table. Once the font is selected into
 * a context, measuring and drawing both go through LoadGlyph, so widths agree with what is drawn.
 * Fonts share the opened faces, and a face has one current size and one glyph slot, so glyph work
 * runs under a single process-wide lock. A font deleted while selected is freed when its last
 * context releases it.
 */
#include "platform/gdi/GdiFont.h"
#include "platform/gdi/GdiInternal.h"
#include "platform/win32/Files.h"
#include "platform/win32/Text.h"
#include "platform/win32/Window.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform
{

// A face at one pixel size, with the styles asked for. The face is borrowed from the shared table
// and is not closed with the font; the FT_Size belongs to the font and is freed by FreeFont. Since
// several fonts may use one face, the font's size has to be activated before each use of the face.
struct GdiFont
{
    FT_Face face = nullptr;
    FT_Size size = nullptr;
    bool bSynthBold = false;
    bool bSynthItalic = false;
    bool bBold = false;
    bool bItalic = false;
    // Pixels per em square, which differs from the cell height ascent + descent.
    int32_t em = 0;
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t aveCharWidth = 0;
    int32_t maxCharWidth = 0;
    uint32_t charSet = 0;
    uint32_t glyphs[256] = {}; // face glyph of each code (0: the missing-glyph shape)
    // Set once the pair list has been built, even if the list came out empty, so the search runs
    // once per font.
    bool bPairsMade = false;
    std::vector<KERNINGPAIR> pairs;
    // Contexts holding this font. While it is above zero DeleteObject only sets bDeletePending.
    int selectedCount = 0;
    bool bDeletePending = false;
};

namespace
{

// Requested without an exact match, so fontconfig may answer with another family where this one is
// not installed.
constexpr const char* SUBSTITUTE_FAMILY = "DejaVu Sans";

// One face of a file in the process's font table.
struct InstalledFace
{
    std::string path;
    FT_Long index = 0;
    std::string family;
    bool bBold = false;
    bool bItalic = false;
};

// The state shared by the whole process. The lock covers the tables and also the faces themselves,
// because loading a glyph or activating a size changes a face that other fonts may be using. It is
// not recursive: a function that holds it must not call another one that takes it.
struct FontState
{
    std::mutex lock;
    FT_Library library = nullptr;
    // Remembers a failed start, so FreeType is not tried again and the message appears once.
    bool bLibraryFailed = false;
    std::map<std::pair<std::string, FT_Long>, FT_Face> faces; // every face file opened, kept open
    std::vector<InstalledFace> installed;
};

FontState& State()
{
    static FontState* state = new FontState; // lives to the end of the process, as the faces do
    return *state;
}

// Folds only the letters A to Z, independent of the locale; other bytes, such as those of accented
// UTF-8 names, must match exactly.
bool SameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

FT_Library Library(FontState& state)
{
    if (!state.library && !state.bLibraryFailed && FT_Init_FreeType(&state.library) != 0)
    {
        state.library = nullptr;
        state.bLibraryFailed = true;
        std::fprintf(stderr, "GDI fonts: FreeType could not start\n");
    }
    return state.library;
}

// The face of a file, opened once for the whole process.
FT_Face OpenFace(FontState& state, const std::string& path, FT_Long index)
{
    auto key = std::make_pair(path, index);
    auto found = state.faces.find(key);
    if (found != state.faces.end())
        return found->second;
    // A failure is not remembered, so a file that cannot be opened now is tried again at the next
    // request.
    FT_Library library = Library(state);
    FT_Face face = nullptr;
    if (!library || FT_New_Face(library, path.c_str(), index, &face) != 0)
        return nullptr;
    // Faces made only of bitmaps are turned away, since sizing and made-up styles here work on
    // outlines.
    if (!FT_IS_SCALABLE(face))
    {
        FT_Done_Face(face);
        return nullptr;
    }
    state.faces.emplace(key, face);
    return face;
}

// The best face of a family in the process's table: the exact style, else any face of the family.
const InstalledFace* FindInstalled(FontState& state, const std::string& family, bool bBold, bool bItalic)
{
    // The fallback when no style matches: the first face of the family, replaced by a regular one
    // whenever one turns up. The returned pointer goes into the installed table, so it is good
    // only until that table changes and must be used under the lock.
    const InstalledFace* any = nullptr;
    for (const InstalledFace& face : state.installed)
    {
        if (!SameNoCase(face.family, family))
            continue;
        if (face.bBold == bBold && face.bItalic == bItalic)
            return &face;
        // Prefer the regular face to build a missing style from.
        if (!any || (!face.bBold && !face.bItalic))
            any = &face;
    }
    return any;
}

// The system's file for a family through fontconfig; with bExact, only when the match is of that family.
bool FindSystem(const std::string& family, bool bBold, bool bItalic, bool bExact, std::string& path,
                FT_Long& index)
{
    if (!FcInit())
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, bItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch expects a pattern that has been through both the configuration's substitutions
    // and the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    // Fontconfig answers with the nearest font it has, even for an unknown family. For an exact
    // request the match therefore counts only if one of its family names is the one asked for; a
    // font can carry several, for instance in different languages.
    bool bFamily = !bExact;
    FcChar8* name = nullptr;
    for (int i = 0; !bFamily && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        bFamily = SameNoCase(reinterpret_cast<const char*>(name), family);
    FcChar8* file = nullptr;
    int faceIndex = 0;
    bool ok = bFamily && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (ok)
    {
        // Copied before the match is destroyed, because the string belongs to the pattern.
        path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex) != FcResultMatch)
            faceIndex = 0;
        index = faceIndex;
    }
    FcPatternDestroy(match);
    return ok;
}

// Loads the outline of a code at the font's size, with the styles the face lacks made up.
FT_GlyphSlot LoadGlyph(GdiFont& font, uint8_t code)
{
    // Another font on the same face may have left its own size active, and the glyph would come
    // out at that size.
    FT_Activate_Size(font.size);
    // Without hinting the outline and its advance keep their fractions of a pixel, and without
    // embedded bitmaps there is an outline for the styles below to work on.
    if (FT_Load_Glyph(font.face, font.glyphs[code], FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return nullptr;
    FT_GlyphSlot slot = font.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return nullptr;
    if (font.bSynthItalic)
        FT_GlyphSlot_Oblique(slot);
    if (font.bSynthBold)
        FT_GlyphSlot_Embolden(slot);
    // This is the face's single slot: the next load on the same face overwrites it, so callers
    // finish with it first.
    return slot;
}

// Splits the advance into the space before the glyph, its width and the space after it, from
// FreeType's units of 1/64 pixel. With xMin 64, xMax 512 and advance 640 the parts are 1, 7 and 2.
// C turns negative where the shape reaches past its advance. A glyph without points, such as a
// space, skips the box.
ABCFLOAT MeasureGlyph(FT_GlyphSlot slot)
{
    ABCFLOAT abc;
    const float advance = float(slot->advance.x) / 64.0f;
    if (slot->outline.n_points > 0)
    {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        abc.abcfA = float(box.xMin) / 64.0f;
        abc.abcfB = float(box.xMax - box.xMin) / 64.0f;
    }
    abc.abcfC = advance - abc.abcfA - abc.abcfB;
    return abc;
}

void MakePairs(GdiFont& font)
{
    if (font.bPairsMade)
        return;
    // Set before the test below, so a face without kerning is not examined again.
    font.bPairsMade = true;
    if (!FT_HAS_KERNING(font.face))
        return;
    FT_Activate_Size(font.size);
    for (uint32_t first = 0; first < 256; ++first)
    {
        // Codes the face has no glyph for share glyph 0 and get no pairs.
        if (font.glyphs[first] == 0)
            continue;
        for (uint32_t second = 0; second < 256; ++second)
        {
            if (font.glyphs[second] == 0)
                continue;
            FT_Vector kern{0, 0};
            if (FT_Get_Kerning(font.face, font.glyphs[first], font.glyphs[second], FT_KERNING_DEFAULT,
                               &kern) != 0)
                continue;
            // FT_KERNING_DEFAULT gives distances in 1/64 pixel already fitted to whole pixels, so
            // -128 becomes -2. Pairs that come to 0 are left out.
            const int32_t amount = int32_t(kern.x / 64);
            if (amount != 0)
                font.pairs.push_back({uint16_t(first), uint16_t(second), amount});
        }
    }
}

// Frees the font and its size but not the face, which stays open in the shared table. The size is
// null when CreateFontA fails early. Call it with the lock held, as FT_Done_Size changes the
// face's list of sizes.
void FreeFont(GdiFont* font)
{
    if (font->size)
        FT_Done_Size(font->size);
    delete font;
}

// Blends the colour over a pixel by coverage (0 to 255).
void BlendPixel(GdiBitmap& bitmap, HDC context, int32_t x, int32_t y, COLORREF color, uint32_t coverage)
{
    // The position is not checked on the direct path below; callers clip to the bitmap first.
    if (coverage == 0)
        return;
    if (bitmap.bitCount == 24 || bitmap.bitCount == 32)
    {
        uint8_t* p = bitmap.At(x, y);
        const uint32_t source[3] = {(color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF}; // b, g, r
        // Adding 127 rounds the division to the nearest value: 100 blended towards 200 at coverage
        // 128 is (12700 + 25600 + 127) / 255 = 150. Coverage 255 gives exactly the new colour.
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t((uint32_t(p[c]) * (255 - coverage) + source[c] * coverage + 127) / 255);
        return;
    }
    // 8-bit and 16-bit pixels are unpacked, mixed and packed again through GetPixel and SetPixel,
    // so on an 8-bit bitmap the mix lands on the nearest table colour.
    const COLORREF old = GetPixel(context, x, y);
    COLORREF mixed = 0;
    for (int shift : {0, 8, 16})
    {
        const uint32_t a = (old >> shift) & 0xFF, b = (color >> shift) & 0xFF;
        mixed |= ((a * (255 - coverage) + b * coverage + 127) / 255) << shift;
    }
    SetPixel(context, x, y, mixed);
}

} // namespace

// Takes the font out of a context that is about to be deleted; ReleaseDC and DeleteDC call it.
// Without it the count would stay above zero and a font already marked for deletion would never be
// freed. It takes the lock itself, so the caller must not hold it.
void ReleaseContextFont(GdiContext* context)
{
    GdiFont* font = context ? context->font : nullptr;
    if (!font)
        return;
    context->font = nullptr;
    std::lock_guard guard(State().lock);
    if (--font->selectedCount == 0 && font->bDeletePending)
        FreeFont(font);
}

int32_t AddFontResourceA(const char* path)
{
    if (!path)
        return 0;
    FontState& state = State();
    std::lock_guard guard(state.lock);
    // The table stores resolved paths, so RemoveFontResourceA resolves its argument in the same
    // way to find the entries again.
    const std::string resolved = ResolvePath(path);
    // Opened first to learn how many faces the file holds, as a collection has several; the loop
    // then gets this one back from the table of open faces.
    FT_Face first = OpenFace(state, resolved, 0);
    if (!first)
        return 0;
    const FT_Long count = std::max<FT_Long>(first->num_faces, 1);
    int32_t added = 0;
    for (FT_Long i = 0; i < count; ++i)
    {
        FT_Face face = OpenFace(state, resolved, i);
        // Lookup goes by family name, so a face without one could not be found and is not counted.
        if (!face || !face->family_name)
            continue;
        InstalledFace entry;
        entry.path = resolved;
        entry.index = i;
        entry.family = face->family_name;
        entry.bBold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        entry.bItalic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        state.installed.push_back(std::move(entry));
        ++added;
    }
    return added;
}

bool RemoveFontResourceA(const char* path)
{
    if (!path)
        return false;
    FontState& state = State();
    std::lock_guard guard(state.lock);
    const std::string resolved = ResolvePath(path);
    const size_t before = state.installed.size();
    // Drops every entry of the file, even if it was added more than once. The opened faces stay in
    // the state, so fonts already made from them keep working.
    std::erase_if(state.installed, [&](const InstalledFace& face) { return face.path == resolved; });
    return state.installed.size() != before;
}

// Asks only the process's own table, not the system. The style passed does not narrow the answer,
// because FindInstalled falls back to any face of the family.
bool IsFontFamilyAdded(const char* family)
{
    if (!family)
        return false;
    FontState& state = State();
    std::lock_guard guard(state.lock);
    return FindInstalled(state, family, false, false) != nullptr;
}

HFONT CreateFontA(int32_t height, int32_t, int32_t, int32_t, int32_t weight, uint32_t italic, uint32_t,
                  uint32_t, uint32_t charSet, uint32_t, uint32_t, uint32_t, uint32_t, const char* faceName)
{
    FontState& state = State();
    std::lock_guard guard(state.lock);
    const std::string family = faceName ? faceName : "";
    // The request is reduced to two weights: 599 counts as regular, 600 as bold.
    const bool bBold = weight >= 600;
    const bool bItalic = italic != 0;

    FT_Face face = nullptr;
    // Files added by the process win over system fonts of the same name, even when their style has
    // to be made up.
    if (const InstalledFace* installed = FindInstalled(state, family, bBold, bItalic))
        face = OpenFace(state, installed->path, installed->index);
    std::string path;
    FT_Long index = 0;
    if (!face && !family.empty() && FindSystem(family, bBold, bItalic, true, path, index))
        face = OpenFace(state, path, index);
    // GDI's own choice for a face it does not know.
    if (!face && FindSystem(SUBSTITUTE_FAMILY, bBold, bItalic, false, path, index))
        face = OpenFace(state, path, index);
    if (!face)
    {
        std::fprintf(stderr, "GDI fonts: no face for \"%s\"\n", family.c_str());
        return nullptr;
    }

    auto* font = new GdiFont;
    font->face = face;
    font->bBold = bBold;
    font->bItalic = bItalic;
    // A style is made up only where the chosen face lacks it, so a true bold face is not thickened
    // twice.
    font->bSynthBold = bBold && !(face->style_flags & FT_STYLE_FLAG_BOLD);
    font->bSynthItalic = bItalic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
    font->charSet = charSet == DEFAULT_CHARSET ? ANSI_CHARSET : charSet;

    // FreeType marks a missing OS/2 table with version 0xFFFF; the ascent and descent then come
    // from the face's general metrics, where the descender is negative and needs its sign turned.
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const double unitsPerEm = face->units_per_EM > 0 ? double(face->units_per_EM) : 2048.0;
    const double winAscent =
        os2 && os2->version != 0xFFFF ? double(os2->usWinAscent) : double(face->ascender);
    const double winDescent =
        os2 && os2->version != 0xFFFF ? double(os2->usWinDescent) : -double(face->descender);
    // A negative height gives the em size directly, a positive one the full cell height. With 1000
    // units per em, ascent 900 and descent 300, a height of 20 gives 20 * 1000 / 1200 = 16.7, so
    // an em of 17; ascent and descent then become 15 and 5, which add up to the 20 asked for.
    if (height < 0)
        font->em = -height;
    else if (height > 0)
        font->em = std::max(1, int32_t(std::lround(double(height) * unitsPerEm / (winAscent + winDescent))));
    else
        font->em = 16;
    const double scale = double(font->em) / unitsPerEm;
    font->ascent = int32_t(std::lround(winAscent * scale));
    font->descent = int32_t(std::lround(winDescent * scale));
    font->aveCharWidth = os2 && os2->version != 0xFFFF ? int32_t(std::lround(os2->xAvgCharWidth * scale)) : 0;
    font->maxCharWidth = int32_t(std::lround(double(face->bbox.xMax - face->bbox.xMin) * scale));

    // FT_Set_Pixel_Sizes changes whichever size is active on the face, so the new one must be
    // activated first; otherwise it would resize another font that shares the face.
    if (FT_New_Size(face, &font->size) != 0 || FT_Activate_Size(font->size) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(font->em)) != 0)
    {
        std::fprintf(stderr, "GDI fonts: \"%s\" cannot be sized to %d pixels\n", family.c_str(), font->em);
        FreeFont(font);
        return nullptr;
    }
    // Codes are bytes of the ANSI code page, so each is converted to its Unicode character before
    // the face is asked. Codes without a conversion or a glyph get 0.
    for (uint32_t code = 0; code < 256; ++code)
    {
        const char byte = char(code);
        const std::u16string wide = AnsiToWide(std::string_view(&byte, 1));
        font->glyphs[code] = wide.empty() ? 0 : FT_Get_Char_Index(face, FT_ULong(wide[0]));
    }
    return font;
}

bool DeleteObject(HFONT font)
{
    if (!font)
        return false;
    std::lock_guard guard(State().lock);
    // Same rule as for bitmaps: a selected font is only marked, and SelectObject or
    // ReleaseContextFont frees it after the last use.
    if (font->selectedCount > 0)
    {
        font->bDeletePending = true;
        return false;
    }
    FreeFont(font);
    return true;
}

// Unlike bitmaps, fonts may be selected into a screen context, which allows text to be measured
// without any bitmap. Selecting null takes the current font out.
HFONT SelectObject(HDC context, HFONT font)
{
    if (!context)
        return nullptr;
    std::lock_guard guard(State().lock);
    HFONT previous = context->font;
    context->font = font;
    // Counted before the previous font is let go. Selecting the same font again goes from 1 to 2
    // and back to 1, so a pending deletion does not free the font still in use.
    if (font)
        ++font->selectedCount;
    if (previous && --previous->selectedCount == 0 && previous->bDeletePending)
    {
        FreeFont(previous);
        // The previous font has just been freed, so null is returned in place of a handle that no
        // longer points at anything.
        previous = nullptr;
    }
    return previous;
}

bool GetTextMetricsA(HDC context, TEXTMETRICA& metrics)
{
    if (!context || !context->font)
        return false;
    const GdiFont& font = *context->font;
    metrics = TEXTMETRICA();
    metrics.tmAscent = font.ascent;
    metrics.tmDescent = font.descent;
    metrics.tmHeight = font.ascent + font.descent;
    // The part of the cell height beyond the em size: a 20-pixel cell with an em of 17 has 3. It
    // is held at 0 for fonts whose cell is smaller than the em.
    metrics.tmInternalLeading = std::max(0, metrics.tmHeight - font.em);
    metrics.tmAveCharWidth = font.aveCharWidth;
    metrics.tmMaxCharWidth = font.maxCharWidth;
    metrics.tmWeight = font.bBold ? FW_BOLD : FW_NORMAL;
    metrics.tmItalic = font.bItalic ? 1 : 0;
    metrics.tmCharSet = uint8_t(font.charSet);
    return true;
}

bool GetCharABCWidthsFloatA(HDC context, uint32_t first, uint32_t last, ABCFLOAT* widths)
{
    // The glyph table covers one byte, so codes above 255 are refused. The caller provides last -
    // first + 1 entries.
    if (!context || !context->font || !widths || first > last || last > 255)
        return false;
    std::lock_guard guard(State().lock);
    for (uint32_t code = first; code <= last; ++code)
    {
        FT_GlyphSlot slot = LoadGlyph(*context->font, uint8_t(code));
        widths[code - first] = slot ? MeasureGlyph(slot) : ABCFLOAT();
    }
    return true;
}

bool GetTextExtentPoint32A(HDC context, const char* text, int32_t count, SIZE& size)
{
    if (!context || !context->font || (!text && count > 0) || count < 0)
        return false;
    std::lock_guard guard(State().lock);
    GdiFont& font = *context->font;
    // Added up in 1/64 pixel and rounded once at the end. Three advances of 410 units make 1230,
    // which is 19 pixels; rounding each to 6 first would give 18. Kerning is not included.
    FT_Pos total = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        FT_GlyphSlot slot = LoadGlyph(font, uint8_t(text[i]));
        if (slot)
            total += slot->advance.x;
    }
    size.cx = int32_t((total + 32) / 64);
    size.cy = font.ascent + font.descent;
    return true;
}

uint32_t GetKerningPairsA(HDC context, uint32_t count, KERNINGPAIR* pairs)
{
    if (!context || !context->font)
        return 0;
    std::lock_guard guard(State().lock);
    GdiFont& font = *context->font;
    MakePairs(font);
    // Without an array the answer is the number of pairs, so a caller can ask for the size first
    // and fetch the pairs with a second call.
    if (!pairs || count == 0)
        return uint32_t(font.pairs.size());
    const uint32_t n = std::min<uint32_t>(count, uint32_t(font.pairs.size()));
    std::copy_n(font.pairs.begin(), n, pairs);
    return n;
}

namespace
{

// Draws a run of characters with the first pen position at x and the cell top at y; pixels outside
// the clip rectangle (when given) stay untouched. The caller holds the font table's lock.
bool DrawRun(HDC context, int32_t x, int32_t y, const char* text, uint32_t count, const int32_t* spacing,
             const RECT* clip)
{
    GdiBitmap& bitmap = *context->bitmap;
    GdiFont& font = *context->font;
    int32_t clipLeft = 0, clipTop = 0, clipRight = bitmap.width, clipBottom = bitmap.Rows();
    if (clip)
    {
        // The clip can only narrow the area; the bitmap's edges hold in any case, which BlendPixel
        // relies on.
        clipLeft = std::max(clipLeft, clip->left);
        clipTop = std::max(clipTop, clip->top);
        clipRight = std::min(clipRight, clip->right);
        clipBottom = std::min(clipBottom, clip->bottom);
    }
    // Paints the part of a cell inside the clip area white at full coverage.
    auto fill = [&](int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        for (int32_t py = std::max(top, clipTop); py < std::min(bottom, clipBottom); ++py)
            for (int32_t px = std::max(left, clipLeft); px < std::min(right, clipRight); ++px)
                BlendPixel(bitmap, context, px, py, 0xFFFFFF, 255);
    };
    // The pen runs in 1/64 pixel, so fractions of advances carry over along the line and do not
    // drift from the measured width.
    FT_Pos pen = FT_Pos(x) * 64;
    for (uint32_t i = 0; i < count; ++i)
    {
        FT_GlyphSlot slot = LoadGlyph(font, uint8_t(text[i]));
        if (!slot)
            return false;
        // Given spacing replaces the font's own advance for that character, in whole pixels.
        const FT_Pos advance = spacing ? FT_Pos(spacing[i]) * 64 : slot->advance.x;
        // The shift rounds down for negative positions too, so text starting left of the bitmap
        // keeps its spacing.
        const int32_t left = int32_t(pen >> 6);
        // The background goes down before the glyph, and its right edge is rounded up: an advance
        // of 410 units fills 7 columns, leaving no gap before the next cell.
        if (context->bkMode == OPAQUE)
            fill(left, y, left + int32_t((advance + 63) >> 6), y + font.ascent + font.descent);
        // Turns the outline in the slot into a bitmap of coverage values from 0 to 255, which
        // BlendPixel takes directly. A failure ends the run, with the earlier characters already
        // drawn.
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return false;
        const FT_Bitmap& glyph = slot->bitmap;
        const int32_t originX = left + slot->bitmap_left;
        // The baseline lies ascent pixels below the cell top, and bitmap_top counts upwards from
        // it: y 100, ascent 15 and bitmap_top 12 put the first glyph row at 103.
        const int32_t originY = y + font.ascent - slot->bitmap_top;
        for (uint32_t row = 0; row < glyph.rows; ++row)
        {
            const int32_t py = originY + int32_t(row);
            if (py < clipTop || py >= clipBottom)
                continue;
            // Computed in signed arithmetic because FreeType's pitch can be negative.
            const uint8_t* line = glyph.buffer + ptrdiff_t(row) * glyph.pitch;
            for (uint32_t column = 0; column < glyph.width; ++column)
            {
                const int32_t px = originX + int32_t(column);
                if (px >= clipLeft && px < clipRight)
                    BlendPixel(bitmap, context, px, py, context->textColor, line[column]);
            }
        }
        pen += advance;
    }
    return true;
}

// Sum of the advances of a run in whole pixels, as GetTextExtentPoint32A measures.
int32_t RunWidth(GdiFont& font, const char* text, size_t count)
{
    // DrawTextA holds the lock already and cannot call GetTextExtentPoint32A, which would take it
    // again.
    FT_Pos total = 0;
    for (size_t i = 0; i < count; ++i)
        if (FT_GlyphSlot slot = LoadGlyph(font, uint8_t(text[i])))
            total += slot->advance.x;
    return int32_t((total + 32) / 64);
}

// Without DT_NOPREFIX an ampersand is not shown and "&&" shows one.
std::string StripPrefixes(std::string_view line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i)
    {
        // An ampersand is skipped and the character after it is copied whatever it is: "&Open"
        // gives "Open" and "A&&B" gives "A&B". One at the very end has nothing after it and is
        // dropped.
        if (line[i] == '&' && i + 1 < line.size())
            ++i;
        else if (line[i] == '&')
            continue;
        out += line[i];
    }
    return out;
}

} // namespace

bool ExtTextOutA(HDC context, int32_t x, int32_t y, uint32_t options, const RECT* rect, const char* text,
                 uint32_t count, const int32_t* spacing)
{
    if (!context || !context->font || !context->bitmap || (!text && count > 0))
        return false;
    GdiBitmap& bitmap = *context->bitmap;
    if ((options & ETO_OPAQUE) && rect)
        for (int32_t py = std::max(rect->top, 0); py < std::min(rect->bottom, bitmap.Rows()); ++py)
            for (int32_t px = std::max(rect->left, 0); px < std::min(rect->right, bitmap.width); ++px)
                BlendPixel(bitmap, context, px, py, 0xFFFFFF, 255);
    std::lock_guard guard(State().lock);
    // The rectangle only receives the background: no clip is passed on, so text may run past it up
    // to the bitmap's edges.
    return DrawRun(context, x, y, text, count, spacing, nullptr);
}

int32_t DrawTextA(HDC context, const char* text, int32_t count, RECT* rect, uint32_t format)
{
    if (!context || !context->font || !rect || (!text && count != 0))
        return 0;
    // A negative count means the text ends at its zero byte.
    const size_t length = count < 0 ? std::strlen(text) : size_t(count);
    std::vector<std::string> lines;
    if (format & DT_SINGLELINE)
    {
        // One line: line breaks are drawn as the characters they are.
        lines.emplace_back(text ? text : "", length);
    }
    else
    {
        size_t begin = 0;
        // Runs one step past the last character so that the final line is stored as well. "a\r\nb"
        // gives two lines, since the pair counts as one break, and "a\n" gives "a" and an empty
        // line that still adds to the height.
        for (size_t i = 0; i <= length; ++i)
        {
            if (i < length && text[i] != '\n' && text[i] != '\r')
                continue;
            lines.emplace_back(text + begin, i - begin);
            if (i + 1 < length && text[i] == '\r' && text[i + 1] == '\n')
                ++i;
            begin = i + 1;
        }
    }
    if (!(format & DT_NOPREFIX))
        for (std::string& line : lines)
            line = StripPrefixes(line);

    std::lock_guard guard(State().lock);
    GdiFont& font = *context->font;
    const int32_t lineHeight = font.ascent + font.descent;
    const int32_t height = lineHeight * int32_t(lines.size());
    // Measures without drawing: the right and bottom edges move to fit the widest line and all
    // rows. It comes before the bitmap check so that a context without a bitmap can be used to lay
    // out text.
    if (format & DT_CALCRECT)
    {
        int32_t width = 0;
        for (const std::string& line : lines)
            width = std::max(width, RunWidth(font, line.data(), line.size()));
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return height;
    }
    if (!context->bitmap)
        return 0;
    // Without a clip rectangle DrawRun still stops at the bitmap's edges.
    const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!DrawRun(context, rect->left, rect->top + int32_t(i) * lineHeight, lines[i].data(),
                     uint32_t(lines[i].size()), nullptr, clip))
            return 0;
    return height;
}

bool GetCharABCWidthsA(HDC context, uint32_t first, uint32_t last, ABC* widths)
{
    if (!context || !context->font || !widths || first > last || last > 255)
        return false;
    std::lock_guard guard(State().lock);
    for (uint32_t code = first; code <= last; ++code)
    {
        ABC& abc = widths[code - first];
        abc = ABC();
        FT_GlyphSlot slot = LoadGlyph(*context->font, uint8_t(code));
        if (!slot)
            continue;
        const ABCFLOAT exact = MeasureGlyph(slot);
        const int32_t advance = int32_t((slot->advance.x + 32) / 64);
        // The left edge is rounded down and the right edge up, so the whole-pixel box covers the
        // shape, and C takes what remains of the rounded advance. With A 0.6, B 6.7 and an advance
        // of 8.2 the right edge 7.3 becomes 8, giving 0, 8 and 0, which add up to 8.
        abc.abcA = int32_t(std::floor(exact.abcfA));
        abc.abcB = uint32_t(std::max(0, int32_t(std::ceil(exact.abcfA + exact.abcfB)) - abc.abcA));
        abc.abcC = advance - abc.abcA - int32_t(abc.abcB);
    }
    return true;
}

int32_t SetBkMode(HDC context, int32_t mode)
{
    if (!context)
        return 0;
    // Returns the mode that was set before, so a caller can put it back. DrawRun fills character
    // cells only while the mode is OPAQUE.
    return std::exchange(context->bkMode, mode);
}

COLORREF SetTextColor(HDC context, COLORREF color)
{
    if (!context)
        return CLR_INVALID;
    // The high byte is cleared so that the stored value is a plain colour and cannot equal
    // CLR_INVALID, the failure result.
    return std::exchange(context->textColor, color & 0x00FFFFFF);
}

int32_t SetMapMode(HDC context, int32_t mode)
{
    if (!context)
        return 0;
    return std::exchange(context->mapMode, mode);
}

} // namespace platform
