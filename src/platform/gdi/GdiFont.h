// The GDI font functions over FreeType: a process font table filled by AddFontResourceA, fonts
// created by family name (the table's files first, then the system's through fontconfig; an unknown
// face becomes DejaVu Sans, as GDI substitutes), and the measuring, kerning and single-byte text
// drawing that texture fonts need. Character codes are Windows-1252; each face file is opened once.
#pragma once

#include "platform/gdi/Gdi.h"

#include <cstdint>

namespace platform
{

struct RECT;

using HFONT = struct GdiFont*;

constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;
constexpr uint32_t ANSI_CHARSET = 0;
constexpr uint32_t DEFAULT_CHARSET = 1;
constexpr uint32_t OUT_TT_PRECIS = 4;
constexpr uint32_t CLIP_EMBEDDED = 128;
constexpr uint32_t ANTIALIASED_QUALITY = 4;
constexpr int32_t TRANSPARENT = 1;
constexpr int32_t OPAQUE = 2;
constexpr int32_t MM_TEXT = 1;
constexpr uint32_t ETO_OPAQUE = 0x2;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;

struct TEXTMETRICA
{
    int32_t tmHeight = 0;
    int32_t tmAscent = 0;
    int32_t tmDescent = 0;
    int32_t tmInternalLeading = 0;
    int32_t tmExternalLeading = 0;
    int32_t tmAveCharWidth = 0;
    int32_t tmMaxCharWidth = 0;
    int32_t tmWeight = 0;
    int32_t tmOverhang = 0;
    int32_t tmDigitizedAspectX = 96;
    int32_t tmDigitizedAspectY = 96;
    uint8_t tmFirstChar = 0;
    uint8_t tmLastChar = 255;
    uint8_t tmDefaultChar = 0;
    uint8_t tmBreakChar = 32;
    uint8_t tmItalic = 0;
    uint8_t tmUnderlined = 0;
    uint8_t tmStruckOut = 0;
    uint8_t tmPitchAndFamily = 0;
    uint8_t tmCharSet = 0;
};

struct ABCFLOAT
{
    float abcfA = 0.0f;
    float abcfB = 0.0f;
    float abcfC = 0.0f;
};

struct ABC
{
    int32_t abcA = 0;
    uint32_t abcB = 0;
    int32_t abcC = 0;
};

struct SIZE
{
    int32_t cx = 0;
    int32_t cy = 0;
};

struct KERNINGPAIR
{
    uint16_t wFirst = 0;
    uint16_t wSecond = 0;
    int32_t iKernAmount = 0;
};

// Adds the faces of a font file to the process's table; returns how many (0 when unreadable).
int32_t AddFontResourceA(const char* path);
// Takes a file added before out of the table (fonts created from it keep working).
bool RemoveFontResourceA(const char* path);
// Whether a file added to the table holds a face of the family (any style).
bool IsFontFamilyAdded(const char* family);

// A negative height is the em size in pixels, a positive one the cell height, 0 a default of 16
// pixels. Weight 600 and above is bold; any non-zero italic asks for a slanted face. A style the
// face file lacks is made by FreeType (emboldened or slanted outlines). Null only when no face at all
// can be opened.
HFONT CreateFontA(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                  uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet,
                  uint32_t outputPrecision, uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily,
                  const char* face);
// Frees a font; a font still selected into a context is freed when the last context lets it go.
bool DeleteObject(HFONT font);
// Selects a font into any context and returns the one selected before (null the first time).
HFONT SelectObject(HDC context, HFONT font);

// tmHeight is the face's Windows ascent plus descent at the font's size. False without a font.
bool GetTextMetricsA(HDC context, TEXTMETRICA& metrics);
// A, B (the black box) and C = advance - A - B of each code from first to last, in pixels; a code
// the face lacks measures as its missing-glyph shape.
bool GetCharABCWidthsFloatA(HDC context, uint32_t first, uint32_t last, ABCFLOAT* widths);
// The sum of the advances (no kerning), rounded to whole pixels, by the cell height.
bool GetTextExtentPoint32A(HDC context, const char* text, int32_t count, SIZE& size);
// The face's kern-table pairs between codes 0 to 255, in whole pixels, ordered by first then second
// code. With pairs null (or count 0) answers how many there are; otherwise copies up to count.
uint32_t GetKerningPairsA(HDC context, uint32_t count, KERNINGPAIR* pairs);
// Draws the characters antialiased in the text colour with their baseline at y + ascent, the first
// black box at x + A. In opaque background mode each character's cell is first filled with white.
bool ExtTextOutA(HDC context, int32_t x, int32_t y, uint32_t options, const RECT* rect, const char* text,
                 uint32_t count, const int32_t* spacing);
// Draws the text left- and top-aligned in the rectangle, one line per newline ("\r\n", "\n" or "\r")
// unless DT_SINGLELINE, each line a cell height below the last, clipped to the rectangle unless
// DT_NOCLIP; without DT_NOPREFIX "&x" shows x and "&&" an ampersand. With DT_CALCRECT nothing is
// drawn: right and bottom are set to the text's extent. A negative count is a NUL-terminated text.
// Returns the text's height, 0 on failure.
int32_t DrawTextA(HDC context, const char* text, int32_t count, RECT* rect, uint32_t format);
// As GetCharABCWidthsFloatA in whole pixels: A rounded down, B up to cover the black box, C the rest
// of the rounded advance.
bool GetCharABCWidthsA(HDC context, uint32_t first, uint32_t last, ABC* widths);
// Each returns the previous value (0 for a null context).
int32_t SetBkMode(HDC context, int32_t mode);
COLORREF SetTextColor(HDC context, COLORREF color);
// Only MM_TEXT (one unit a pixel, y down) is drawn in; other modes are stored as they are.
int32_t SetMapMode(HDC context, int32_t mode);

} // namespace platform
