/*
 * Draws a line of text into a picture in two stages. PaintSampleText first has one of two painters
 * fill a buffer with one coverage byte per pixel, either from built-in 3 x 5 glyphs or by drawing
 * white on black through GDI and reading the result back. Both painters measure their run and let
 * Place find its corner. The outline and then the words are blended from that buffer into the
 * caller's pixels, so the pixels change only after the painter has succeeded.
 */
#include "SampleText.h"

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiFont.h"
#include "platform/win32/Window.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace
{

constexpr const char* BOLD_FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* DEJAVU_FACE = "DejaVu Sans";
constexpr uint32_t OUTLINE_COLOR = 0xFF000000u;
constexpr int32_t SMALLEST_EM = 6;

// Where a run goes: its top-left corner in the pixels, from its width, its ascent (top to
// baseline), half its capitals' height and its line height.
struct RunSize
{
    int32_t m_width, m_ascent, m_capitalHalf, m_lineHeight;
};

void Place(const SampleTextStyle& style, int32_t width, int32_t height, const RunSize& run, int32_t& x,
           int32_t& y)
{
    if (style.m_align == SampleTextAlign::Point)
    {
        // The corner may be negative when the run overhangs the picture; the painters clip what
        // falls outside.
        x = style.m_x - run.m_width / 2;
        y = style.m_y - run.m_lineHeight / 2;
        return;
    }
    // A run wider than the picture starts at the left edge and loses its end instead of both
    // sides.
    x = std::max(0, (width - run.m_width) / 2);
    // Puts the baseline half a capital below the middle. Pixel glyphs with rows of 2 have an
    // ascent of 10 and a half height of 5, so in a height of 32 the top is 16 + 5 - 10 = 11.
    y = height / 2 + run.m_capitalHalf - run.m_ascent;
}

// Rows of a pixel glyph, three bits each, top row first; letters either case.
std::array<uint8_t, 5> PixelGlyph(char c)
{
    // clang-format off
    switch (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c)
    {
    case '0': return {7, 5, 5, 5, 7};
    case '1': return {2, 6, 2, 2, 7};
    case '2': return {7, 1, 7, 4, 7};
    case '3': return {7, 1, 7, 1, 7};
    case '4': return {5, 5, 7, 1, 1};
    case '5': return {7, 4, 7, 1, 7};
    case '6': return {7, 4, 7, 5, 7};
    case '7': return {7, 1, 1, 1, 1};
    case '8': return {7, 5, 7, 5, 7};
    case '9': return {7, 5, 7, 1, 7};
    case '$': return {3, 6, 2, 3, 6};
    case ',': return {0, 0, 0, 2, 4};
    case '.': return {0, 0, 0, 0, 2};
    case 'A': return {2, 5, 7, 5, 5};
    case 'B': return {6, 5, 6, 5, 6};
    case 'C': return {3, 4, 4, 4, 3};
    case 'D': return {6, 5, 5, 5, 6};
    case 'E': return {7, 4, 6, 4, 7};
    case 'F': return {7, 4, 6, 4, 4};
    case 'G': return {3, 4, 5, 5, 3};
    case 'H': return {5, 5, 7, 5, 5};
    case 'I': return {7, 2, 2, 2, 7};
    case 'J': return {1, 1, 1, 5, 2};
    case 'K': return {5, 5, 6, 5, 5};
    case 'L': return {4, 4, 4, 4, 7};
    case 'M': return {5, 7, 7, 5, 5};
    case 'N': return {6, 5, 5, 5, 5};
    case 'O': return {2, 5, 5, 5, 2};
    case 'P': return {6, 5, 6, 4, 4};
    case 'Q': return {2, 5, 5, 6, 3};
    case 'R': return {6, 5, 6, 5, 5};
    case 'S': return {3, 4, 2, 1, 6};
    case 'T': return {7, 2, 2, 2, 2};
    case 'U': return {5, 5, 5, 5, 7};
    case 'V': return {5, 5, 5, 5, 2};
    case 'W': return {5, 5, 7, 7, 5};
    case 'X': return {5, 5, 2, 5, 5};
    case 'Y': return {5, 5, 2, 2, 2};
    case 'Z': return {7, 1, 2, 4, 7};
    case '?': return {6, 1, 2, 0, 2};
    case '!': return {2, 2, 2, 0, 2};
    case '\'': return {2, 2, 0, 0, 0};
    case '-': return {0, 0, 7, 0, 0};
    case ':': return {0, 2, 0, 2, 0};
    default: return {0, 0, 0, 0, 0};
    }
    // clang-format on
}

// Each glyph takes three columns and a gap; the glyphs' height is the capitals'.
bool PixelCoverage(std::vector<uint8_t>& coverage, int32_t width, int32_t height, const std::string& text,
                   const SampleTextStyle& style)
{
    const int32_t columnWidth = std::max(1, style.m_size);
    const int32_t rowHeight = style.m_rowSize > 0 ? style.m_rowSize : columnWidth;
    // Four columns a glyph less the gap after the last: "100" is 11 columns wide. These glyphs
    // have no descenders, so ascent and line height are equal.
    const RunSize run{(int32_t(text.size()) * 4 - 1) * columnWidth, 5 * rowHeight, 5 * rowHeight / 2,
                      5 * rowHeight};
    int32_t left = 0, top = 0;
    Place(style, width, height, run, left, top);
    for (char c : text)
    {
        // A character without a glyph, the space among them, gives five empty rows but still
        // advances four columns. In a row the bit worth 4 is the left column, so the 4s of 'L'
        // draw its stem.
        const std::array<uint8_t, 5> rows = PixelGlyph(c);
        for (int32_t row = 0; row < 5; ++row)
            for (int32_t column = 0; column < 3; ++column)
                if (rows[size_t(row)] & (4 >> column))
                    for (int32_t dy = 0; dy < rowHeight; ++dy)
                        for (int32_t dx = 0; dx < columnWidth; ++dx)
                        {
                            const int32_t x = left + column * columnWidth + dx,
                                          y = top + row * rowHeight + dy;
                            if (x >= 0 && y >= 0 && x < width && y < height)
                                coverage[size_t(y) * size_t(width) + size_t(x)] = 255;
                        }
        left += 4 * columnWidth;
    }
    return true;
}

// White on black through the GDI stand-in; the blue channel is the coverage.
bool DejaVuCoverage(std::vector<uint8_t>& coverage, int32_t width, int32_t height, const std::string& text,
                    const SampleTextStyle& style)
{
    using namespace platform;
    const int32_t shift = style.m_bGameFont ? 1 : 0, scale = 1 << shift;
    // The bold face from its file while the words are drawn, and out of the process's table again
    // afterwards, where it would stand in for the regular face the texture fonts are built from.
    if (AddFontResourceA(BOLD_FONT_FILE) <= 0)
        std::fprintf(stderr, "sample_data: cannot read %s (package fonts-dejavu-core)\n", BOLD_FONT_FILE);

    BITMAPINFOHEADER info;
    info.biWidth = width * scale;
    // A negative height makes the bitmap top-down, so canvas row 0 is the picture's top row as the
    // averaging loop below expects.
    info.biHeight = -height * scale;
    info.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP canvas = CreateDIBSection(info, nullptr, 0, &bits);
    HDC context = CreateCompatibleDC(nullptr);
    if (!canvas || !context || !bits)
    {
        DeleteObject(canvas);
        DeleteDC(context);
        RemoveFontResourceA(BOLD_FONT_FILE);
        return false;
    }
    HBITMAP previousBitmap = SelectObject(context, canvas);
    // The largest em up to the asked one whose run fits between the margins.
    HFONT font = nullptr;
    SIZE extent;
    const bool bFit = style.m_fitMargin >= 0;
    // When fitting, tries each em from the asked size downward and stops at 6 even if the run is
    // still too wide. With a width of 128 and a margin of 4 the run may take 120 pixels. Without a
    // margin the first font stands.
    for (int32_t em = bFit ? std::max(style.m_size, SMALLEST_EM) : style.m_size;; --em)
    {
        DeleteObject(font);
        // The negative height asks for an em of that size; a positive one would mean the whole
        // cell, leading included.
        font = CreateFontA(-em * scale, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS,
                           CLIP_EMBEDDED, ANTIALIASED_QUALITY, 0, DEJAVU_FACE);
        if (!font)
            break;
        SelectObject(context, font);
        const bool bMeasured = GetTextExtentPoint32A(context, text.c_str(), int32_t(text.size()), extent);
        if (!bFit || em <= SMALLEST_EM ||
            (bMeasured && (extent.cx >> shift) <= width - 2 * style.m_fitMargin))
            break;
    }
    bool ok = font != nullptr;
    if (ok)
    {
        SetBkMode(context, TRANSPARENT);
        SetTextColor(context, RGB(255, 255, 255));
        TEXTMETRICA metrics;
        GetTextMetricsA(context, metrics);
        // The capitals are about 0.73 em tall.
        const int32_t em = (metrics.tmHeight - metrics.tmInternalLeading) >> shift;
        // 73 / 200 is half of 0.73, so an em of 40 gives 14. The extent comes from the last font
        // tried, which is the one in use.
        const RunSize run{extent.cx >> shift, metrics.tmAscent >> shift, em * 73 / 200,
                          metrics.tmHeight >> shift};
        int32_t x = 0, y = 0;
        Place(style, width, height, run, x, y);
        // The game's font clips to the run's cell, whole target pixels wide and tall.
        RECT place{x * scale, y * scale, x * scale + (extent.cx + scale - 1) / scale * scale,
                   y * scale + (metrics.tmHeight + scale - 1) / scale * scale};
        // DT_NOPREFIX keeps an ampersand as a character instead of an underline mark.
        ok = DrawTextA(context, text.data(), int32_t(text.size()), &place,
                       DT_SINGLELINE | DT_NOPREFIX | (style.m_bGameFont ? 0 : DT_NOCLIP)) != 0;
    }
    // The canvas is taken out of the context before either is deleted. Its pixels are still read
    // below, so it is deleted only after the averaging.
    SelectObject(context, previousBitmap);
    DeleteDC(context);
    if (ok)
    {
        // Each target pixel averages its scale x scale block.
        const auto* canvasPixels = static_cast<const uint32_t*>(bits);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                uint32_t sum = 0;
                for (int32_t j = 0; j < scale; ++j)
                    for (int32_t i = 0; i < scale; ++i)
                        sum += canvasPixels[size_t(y * scale + j) * size_t(width * scale) +
                                            size_t(x * scale + i)] &
                               0xFF;
                // At scale 2 four values sum to at most 1020, and the shift by 2 brings that back
                // to 255 or less; at scale 1 the value is copied.
                coverage[size_t(y) * size_t(width) + size_t(x)] = uint8_t(sum >> (2 * shift));
            }
    }
    DeleteObject(font);
    DeleteObject(canvas);
    RemoveFontResourceA(BOLD_FONT_FILE);
    return ok;
}

// The game's font blend: the colour over what lies there, in 256ths.
uint32_t GameBlend(uint32_t pixel, uint32_t argb, uint32_t a)
{
    // Full coverage needs its own case, since the 256ths below would turn white into 255 * 255 >>
    // 8 = 254.
    if (a == 255)
        return argb | 0xFF000000u;
    uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16})
        out |= (((pixel >> shift) & 0xFF) * (255 - a) + ((argb >> shift) & 0xFF) * a) >> 8 << shift;
    return out;
}

} // namespace

uint32_t MixSampleColor(uint32_t a, uint32_t b, float t)
{
    uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16})
    {
        // t must lie in 0..1, or a channel would run over into its neighbour. Halfway from 0 to
        // 255 is 127.5, which the added half rounds to 128.
        const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
        out |= uint32_t(ca + (cb - ca) * t + 0.5f) << shift;
    }
    return out;
}

bool PaintSampleText(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const std::string& text,
                     const SampleTextStyle& style)
{
    // Nothing is painted in these cases, yet the answers differ: an empty text counts as done, an
    // unusable size or a short buffer as a failure.
    if (text.empty() || width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height))
        return text.empty();
    std::vector<uint8_t> coverage(size_t(width) * size_t(height));
    const bool ok = style.m_face == SampleFace::Pixel ? PixelCoverage(coverage, width, height, text, style)
                                                      : DejaVuCoverage(coverage, width, height, text, style);
    if (!ok)
        return false;
    // The outline is the coverage spread over its width.
    const int32_t outline = style.m_outline;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            uint32_t& pixel = pixels[size_t(y) * size_t(width) + size_t(x)];
            if (outline > 0)
            {
                // Takes the strongest coverage in the square around the pixel, 3 x 3 for an
                // outline of 1. The outline is laid down before the words, so it shows only around
                // them and under their soft edges.
                uint8_t spread = 0;
                for (int32_t dy = -outline; dy <= outline; ++dy)
                    for (int32_t dx = -outline; dx <= outline; ++dx)
                    {
                        const int32_t sx = x + dx, sy = y + dy;
                        if (sx >= 0 && sy >= 0 && sx < width && sy < height)
                            spread = std::max(spread, coverage[size_t(sy) * size_t(width) + size_t(sx)]);
                    }
                if (spread > 0)
                    pixel = MixSampleColor(pixel, OUTLINE_COLOR, float(spread) / 255.0f);
            }
            const uint32_t a = coverage[size_t(y) * size_t(width) + size_t(x)];
            if (a > 0)
                pixel = style.m_bGameFont ? GameBlend(pixel, style.m_argb, a)
                                          : MixSampleColor(pixel, style.m_argb, float(a) / 255.0f);
        }
    return true;
}
