// The TrueType 2-D font: GDI renders white text at 1, 2 or 4 times the pixel size into one shared
// 24-bit image (four times the surface in each direction, so any text position of the surface has
// room at the largest scale), a reducer averages it into coverage bytes, and the coverage is blended
// into the locked surface in software, shadow first.
#include "ui/Font.h"

#include "image/Image.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiFont.h"
#include "platform/win32/Window.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Measures and draws text with GDI fonts that take turns in one memory context. Because g_shared
// belongs to all of them, a method selects its own font before it asks GDI for anything, and calls
// must not overlap. A constructor makes the context; Draw fits the image to the surface, then
// renders, reduces and blends in one go, so no text has to survive in the image between draws. GDI
// works in rendering pixels, which are finer than surface pixels by a factor of 1 << m_quality,
// and the measuring methods shift its results back before returning them.
constexpr int32_t LONGEST_FACE = 30;
constexpr int32_t FIRST_SURFACE_WIDTH = 640;
constexpr int32_t FIRST_SURFACE_HEIGHT = 480;
// Equals the largest rendering scale, 1 << 2 at quality 2. A 640 x 480 surface gets an image of
// 2560 x 1920.
constexpr int32_t IMAGE_SCALE = 4;
// Beyond this the shared image (four times as wide and high) would not fit a bitmap section.
constexpr int32_t LARGEST_SURFACE = 8192;

// The memory context and off-screen image every TrueType font draws through.
struct SharedImage
{
    platform::HDC context = nullptr;
    platform::HBITMAP bitmap = nullptr;
    uint8_t* bits = nullptr;
    uint32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    // At quality 0 the area reduced can be as large as the whole image, so this is sized for that
    // case: 4,915,200 bytes for a 640 x 480 surface.
    std::vector<uint8_t> coverage; // one byte per pixel of the image
};

SharedImage g_shared;

// Replaces the image; the context must exist. The old bitmap is taken out of the context before it
// is deleted, and the fields are reset before the new one is made. After a failure the bitmap is
// therefore null, and the next Draw tries again.
bool MakeImage(int32_t width, int32_t height)
{
    if (g_shared.bitmap)
    {
        platform::SelectObject(g_shared.context, platform::HBITMAP(nullptr));
        platform::DeleteObject(g_shared.bitmap);
        g_shared.bitmap = nullptr;
        g_shared.bits = nullptr;
        g_shared.width = g_shared.height = 0;
        g_shared.coverage.clear();
    }
    platform::BITMAPINFOHEADER info;
    info.biWidth = width;
    info.biHeight = -height; // top row first
    info.biBitCount = 24;
    void* bits = nullptr;
    g_shared.bitmap = platform::CreateDIBSection(info, nullptr, 0, &bits);
    if (!g_shared.bitmap)
        return false;
    g_shared.bits = static_cast<uint8_t*>(bits);
    // Rows of a DIB are padded to a multiple of four bytes, so they are reached through this pitch
    // and not through width * 3.
    g_shared.pitch = uint32_t(platform::DibRowBytes(width, 24));
    g_shared.width = width;
    g_shared.height = height;
    g_shared.coverage.assign(size_t(width) * size_t(height), 0);
    platform::SelectObject(g_shared.context, g_shared.bitmap);
    return true;
}

// Runs for each font made but does its work just when there is no context, which is the case at
// first and after ReleaseShared. A failed MakeImage is not reported here, since Draw checks the
// bitmap itself.
void MakeShared()
{
    if (g_shared.context)
        return;
    platform::HDC screen = platform::GetDC(nullptr);
    g_shared.context = platform::CreateCompatibleDC(screen);
    platform::ReleaseDC(nullptr, screen);
    if (g_shared.context)
        MakeImage(FIRST_SURFACE_WIDTH * IMAGE_SCALE, FIRST_SURFACE_HEIGHT * IMAGE_SCALE);
}

// The three reducers: the first byte of each pixel, or the mean of 2 x 2 or 4 x 4 first bytes.
template <int N, int SHIFT>
void ReduceBlocks(const uint8_t* image, uint32_t imagePitch, uint8_t* coverage, uint32_t coveragePitch,
                  int32_t width, int32_t height)
{
    // SHIFT must be the base-2 logarithm of N * N, so that the shift divides by the number of
    // samples. With N 2, samples of 255, 255, 0 and 0 add up to 510 and give 127; with N 4,
    // sixteen times 255 is 4080 and gives 255, so full coverage stays full.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            uint32_t sum = 0;
            for (int32_t j = 0; j < N; ++j)
            {
                const uint8_t* row = image + size_t(y * N + j) * imagePitch + size_t(x) * N * 3;
                for (int32_t i = 0; i < N; ++i)
                    sum += row[i * 3];
            }
            coverage[size_t(y) * coveragePitch + size_t(x)] = uint8_t(sum >> SHIFT);
        }
}

// Blends the coverage in colour s (0x00RRGGBB) into one destination pixel.
void BlendPixel(uint8_t* d, int32_t format, uint32_t s, uint32_t a)
{
    if (a == 0)
        return;
    const uint32_t sr = (s >> 16) & 0xFF, sg = (s >> 8) & 0xFF, sb = s & 0xFF;
    switch (format)
    {
    case 15:
    case 16:
    {
        uint16_t pixel = 0;
        std::memcpy(&pixel, d, 2);
        const bool b565 = format == 16;
        uint16_t out = 0;
        // Full coverage stores the colour directly, with all six green bits in the 565 format.
        if (a == 255)
            out = b565 ? uint16_t((sr >> 3) << 11 | (sg >> 2) << 5 | (sb >> 3))
                       : uint16_t((sr >> 3) << 10 | (sg >> 3) << 5 | (sb >> 3));
        else
        {
            // The blend table is indexed with five bits each for coverage, source and destination.
            // In 565 the green therefore loses its lowest bit on reading and is written back one
            // place higher, with that bit zero.
            const uint32_t t = a >> 3;
            const uint32_t dr = b565 ? (pixel >> 11) & 31 : (pixel >> 10) & 31;
            const uint32_t dg = b565 ? (pixel >> 6) & 31 : (pixel >> 5) & 31;
            const uint32_t db = pixel & 31;
            const uint32_t r = g_imageBlendTable[t][sr >> 3][dr];
            const uint32_t g = g_imageBlendTable[t][sg >> 3][dg];
            const uint32_t b = g_imageBlendTable[t][sb >> 3][db];
            out = b565 ? uint16_t(r << 11 | g << 6 | b) : uint16_t(r << 10 | g << 5 | b);
        }
        std::memcpy(d, &out, 2);
        return;
    }
    case 24:
    case 32:
    {
        const uint32_t source[3] = {sb, sg, sr};
        // The bytes lie as blue, green, red, and a fourth byte is left alone. Full coverage needs
        // its own case, because 255 * 255 >> 8 is 254. At a coverage of 128, a 100 under a source
        // of 200 becomes (100 * 127 + 200 * 128) >> 8, which is 149.
        for (int c = 0; c < 3; ++c)
            d[c] = a == 255 ? uint8_t(source[c]) : uint8_t((uint32_t(d[c]) * (255 - a) + source[c] * a) >> 8);
        return;
    }
    default:
        return;
    }
}

// The surface's pixel format: 15, 16, 24 or 32 (a 24-bit surface with four bytes a pixel is 32).
int32_t SurfaceFormat(const CDrawSurface& surface)
{
    // For example, a pitch of 2560 bytes for 640 pixels means steps of four bytes.
    if (surface.m_bitsPerPixel == 24 && surface.m_pitch == surface.m_width * 4)
        return 32;
    return surface.m_bitsPerPixel;
}

struct PixelRect
{
    int32_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
};

// Blends a w x h coverage block whose top-left lands at (x, y), within the clip (already inside the
// surface).
void BlendCoverage(CDrawSurface& surface, int32_t format, const uint8_t* coverage, int32_t w, int32_t h, int32_t x,
                   int32_t y, const PixelRect& clip, uint32_t color)
{
    const int32_t bytes = format == 32 ? 4 : format == 24 ? 3 : 2;
    // When the block and the clip do not meet, right or bottom ends up at or before its partner
    // and the loops do nothing.
    const int32_t left = std::max(x, clip.left), right = std::min(x + w, clip.right);
    const int32_t top = std::max(y, clip.top), bottom = std::min(y + h, clip.bottom);
    auto* base = static_cast<uint8_t*>(surface.m_pixels);
    for (int32_t py = top; py < bottom; ++py)
    {
        uint8_t* row = base + size_t(py) * size_t(surface.m_pitch);
        // Coverage rows are packed w bytes apart, the pitch Draw gives the reducer. Counting from
        // the block's own corner keeps a cut block in place: with x at -1, which a negative shadow
        // offset can cause, the first pixel is 0 and reads from[1].
        const uint8_t* from = coverage + size_t(py - y) * size_t(w);
        for (int32_t px = left; px < right; ++px)
            BlendPixel(row + size_t(px) * size_t(bytes), format, color, from[px - x]);
    }
}

// Cuts the text to count bytes (negative: no limit) and then drops line breaks at its end, so they
// add no empty lines to the measured height. "ab\n\n" gives 2; null gives 0.
size_t VisibleLength(const char* text, int32_t count)
{
    size_t length = text ? std::strlen(text) : 0;
    if (count >= 0)
        length = std::min(length, size_t(count));
    while (length > 0 && text[length - 1] == '\n')
        --length;
    return length;
}

} // namespace

void CTrueTypeFont::ReleaseShared()
{
    // Bitmap and font leave the context before anything is deleted. Fonts that still exist then
    // measure 0 and draw nothing until a new font makes the context again.
    if (g_shared.bitmap)
        platform::SelectObject(g_shared.context, platform::HBITMAP(nullptr));
    if (g_shared.context)
        platform::SelectObject(g_shared.context, platform::HFONT(nullptr));
    if (g_shared.bitmap)
        platform::DeleteObject(g_shared.bitmap);
    if (g_shared.context)
        platform::DeleteDC(g_shared.context);
    g_shared = SharedImage();
}

void CTrueTypeFont::GetSharedImageSize(int32_t& width, int32_t& height)
{
    width = g_shared.width;
    height = g_shared.height;
}

CTrueTypeFont::CTrueTypeFont(int32_t charSet, const char* face, int32_t size, uint32_t color, bool bold,
                             bool italic, bool shadow, int32_t shadowX, int32_t shadowY, uint32_t shadowColor,
                             int32_t quality)
    : m_color(color), m_shadow(shadow ? 1u : 0u), m_shadowX(shadowX), m_shadowY(shadowY),
      m_shadowColor(shadowColor)
{
    InitImageTables();
    MakeShared();
    // Only 1 and 2 supersample; anything else renders at the pixel size (a negative shift is undefined).
    m_quality = (quality == 1 || quality == 2) ? quality : 0;
    m_reducer = m_quality == 1   ? &ReduceBlocks<2, 2>
                : m_quality == 2 ? &ReduceBlocks<4, 4>
                                 : &ReduceBlocks<1, 0>;
    // A shadow without an offset would lie exactly under the text, so one is derived from the
    // size. The registry's entry keeps the requested zeros, so the same request still finds this
    // font.
    if (shadow && shadowX == 0 && shadowY == 0)
    {
        if (size > 13)
        {
            // Size 16 gives 1.84 and 2.0, cut to an offset of (1, 2); size 14 gives (1, 1).
            m_shadowX = int32_t(float(size) / 19.0f + 1.0f);
            m_shadowY = int32_t(float(size) / 16.0f + 1.0f);
        }
        else
        {
            m_shadowX = 1;
            m_shadowY = 0;
        }
    }
    // Without a usable face name m_gdiFont stays null, which the other methods test for.
    if (!face || std::strlen(face) > size_t(LONGEST_FACE))
        return;
    // The negative height asks GDI for a character height, not a cell height, so GetLineHeight can
    // return more than size. Size 16 at quality 2 asks for -64.
    m_gdiFont = platform::CreateFontA(-(size * (1 << m_quality)), 0, 0, 0,
                                      bold ? platform::FW_BOLD : platform::FW_NORMAL, italic ? uint32_t(-1) : 0u, 0,
                                      0, uint32_t(charSet), platform::OUT_TT_PRECIS, platform::CLIP_EMBEDDED,
                                      platform::ANTIALIASED_QUALITY, 0, face);
}

CTrueTypeFont::~CTrueTypeFont()
{
    // The font may still be selected in the shared context, so it is taken out before it is
    // deleted. The context may already be gone when ReleaseShared ran first.
    if (g_shared.context)
        platform::SelectObject(g_shared.context, platform::HFONT(nullptr));
    if (m_gdiFont)
        platform::DeleteObject(m_gdiFont);
}

int32_t CTrueTypeFont::GetLineHeight()
{
    if (!m_gdiFont || !g_shared.context)
        return 0;
    platform::SelectObject(g_shared.context, m_gdiFont);
    platform::TEXTMETRICA metrics;
    if (!platform::GetTextMetricsA(g_shared.context, metrics))
        return 0;
    // From rendering pixels to surface pixels, rounded down: 70 at quality 2 gives 17.
    return metrics.tmHeight >> m_quality;
}

int32_t CTrueTypeFont::GetTextHeight(const char* text)
{
    // Empty text still takes up a line, so it has the line height.
    if (!text || !*text)
        return GetLineHeight();
    if (!m_gdiFont || !g_shared.context)
        return 0;
    platform::SelectObject(g_shared.context, m_gdiFont);
    platform::SIZE extent;
    // This call does not break lines, so the height is that of a single line even when the text
    // holds '\n'.
    if (!platform::GetTextExtentPoint32A(g_shared.context, text, int32_t(std::strlen(text)), extent))
        return 0;
    return extent.cy >> m_quality;
}

int32_t CTrueTypeFont::GetTextWidth(const char* text, int32_t count, bool trailingSpace)
{
    if (!text || !m_gdiFont || !g_shared.context)
        return 0;
    size_t length = std::strlen(text);
    if (count >= 0)
        length = std::min(length, size_t(count));
    // Line breaks at the end are dropped in either case, blanks and tabs unless trailingSpace is
    // set. "ab \n" is measured as "ab" without it and as "ab " with it.
    while (length > 0 && (text[length - 1] == '\n' ||
                          (!trailingSpace && (text[length - 1] == ' ' || text[length - 1] == '\t'))))
        --length;
    if (length == 0)
        return 0;
    platform::SelectObject(g_shared.context, m_gdiFont);
    platform::SIZE extent;
    if (!platform::GetTextExtentPoint32A(g_shared.context, text, int32_t(length), extent))
        return 0;
    return extent.cx >> m_quality;
}

int32_t CTrueTypeFont::FindLineBreak(const char* text, int32_t width)
{
    if (!text || !*text)
        return -1;
    // The limit is scaled up once instead of shifting each extent down, which would round. 64 bits
    // keep a large width from overflowing.
    const int64_t limit = int64_t(width) * (int64_t(1) << m_quality);
    if (m_gdiFont && g_shared.context)
        platform::SelectObject(g_shared.context, m_gdiFont);
    int32_t lastSpace = -1;
    // Measures the first i characters before looking at character i, so a line break or the end
    // counts just when the text before it fits. If "ab cd" grows too wide at four characters, the
    // result is 2, the last space. Without a font or context no width is tested, and a line break
    // or the end decides.
    for (int32_t i = 0;; ++i)
    {
        platform::SIZE extent;
        if (m_gdiFont && g_shared.context && platform::GetTextExtentPoint32A(g_shared.context, text, i, extent) &&
            extent.cx > limit)
            return lastSpace >= 0 ? lastSpace : i - 1;
        // A line break ends the line even when there is room left, and its own index is returned.
        if (text[i] == '\n')
            return i;
        if (text[i] == 0)
            return -1;
        if (text[i] == ' ')
            lastSpace = i;
    }
}

void CTrueTypeFont::DrawTextClipped(CDrawSurface& surface, int32_t x, int32_t y, const char* text, int32_t clipLeft,
                                    int32_t clipTop, int32_t clipRight, int32_t clipBottom, int32_t count)
{
    const size_t length = VisibleLength(text, count);
    Draw(surface, x, y, std::string(text ? text : "", length), clipLeft, clipTop, clipRight, clipBottom, false);
}

void CTrueTypeFont::DrawTextInRect(CDrawSurface& surface, const char* text, int32_t left, int32_t top, int32_t right,
                                   int32_t bottom, int32_t count)
{
    const size_t length = VisibleLength(text, count);
    // The rectangle's right and bottom edges are inclusive while Draw takes exclusive ones, hence
    // the added 1.
    Draw(surface, left, top, std::string(text ? text : "", length), left, top, right + 1, bottom + 1, true);
}

void CTrueTypeFont::Draw(CDrawSurface& surface, int32_t x, int32_t y, const std::string& text, int32_t clipLeft,
                         int32_t clipTop, int32_t clipRight, int32_t clipBottom, bool inRect)
{
    const int32_t format = SurfaceFormat(surface);
    if (!m_gdiFont || !g_shared.context || !surface.m_pixels || text.empty() || surface.m_width <= 0 ||
        surface.m_height <= 0 || (format != 15 && format != 16 && format != 24 && format != 32))
        return;
    const int64_t bytesPerPixel = format == 32 ? 4 : format == 24 ? 3 : 2;
    // Rows must hold all their pixels, because BlendCoverage steps through them by pitch. The size
    // limit also keeps the multiplication by IMAGE_SCALE within 32 bits.
    if (int64_t(surface.m_pitch) < int64_t(surface.m_width) * bytesPerPixel || surface.m_width > LARGEST_SURFACE ||
        surface.m_height > LARGEST_SURFACE)
        return;
    const int32_t wantWidth = surface.m_width * IMAGE_SCALE, wantHeight = surface.m_height * IMAGE_SCALE;
    // The image follows the surface's size exactly, so surfaces of different sizes drawn in turn
    // make it anew at each change.
    if (!g_shared.bitmap || g_shared.width != wantWidth || g_shared.height != wantHeight)
        if (!MakeImage(wantWidth, wantHeight))
            return;

    const int32_t q = m_quality;
    const int64_t scale = int64_t(1) << q;
    platform::HDC context = g_shared.context;
    platform::SelectObject(context, m_gdiFont);
    platform::SelectObject(context, g_shared.bitmap);

    // Measured from the origin, then placed at the scaled position (kept in 64 bits until clamped).
    platform::RECT measured;
    // There is no word-break flag, so text in a rectangle breaks at its own line breaks and not at
    // the right edge; what is too wide is cut by the clip. DT_NOPREFIX keeps '&' an ordinary
    // character.
    const uint32_t measure = inRect ? platform::DT_CALCRECT | platform::DT_NOPREFIX
                                    : platform::DT_CALCRECT | platform::DT_SINGLELINE | platform::DT_NOPREFIX;
    if (platform::DrawTextA(context, text.data(), int32_t(text.size()), &measured, measure) == 0)
        return;
    int32_t shift = 0;
    platform::ABC abc;
    // A negative A width means that the first glyph reaches left of its origin. The text is moved
    // right by that much so that this part is not cut off: -3 gives a shift of 3 rendering pixels.
    if (inRect && platform::GetCharABCWidthsA(context, uint8_t(text[0]), uint8_t(text[0]), &abc) && abc.abcA < 0)
        shift = -abc.abcA;
    // Rounded up to whole surface pixels, so that the reducer gets complete blocks: 41 at scale 4
    // becomes 44, or 11 pixels.
    const int64_t areaWidth = ((int64_t(measured.right) + shift + scale - 1) / scale) * scale;
    const int64_t areaHeight = ((int64_t(measured.bottom) + scale - 1) / scale) * scale;
    const int64_t originX = int64_t(x) * scale, originY = int64_t(y) * scale;
    // Clamped to the image. Origin, area and image size are all multiples of scale, so the shifts
    // by q further down lose nothing.
    const int64_t left = std::max<int64_t>(originX, 0), top = std::max<int64_t>(originY, 0);
    const int64_t right = std::min<int64_t>(originX + areaWidth, g_shared.width);
    const int64_t bottom = std::min<int64_t>(originY + areaHeight, g_shared.height);
    if (left >= right || top >= bottom)
        return;

    // The image still holds whatever was drawn last, and the reducer would read that as coverage,
    // so the area is set to black first.
    for (int64_t row = top; row < bottom; ++row)
        std::memset(g_shared.bits + size_t(row) * g_shared.pitch + size_t(left) * 3, 0, size_t(right - left) * 3);
    // An opaque background would fill the text's box and count as coverage. With white text on
    // black, a byte of the image is the coverage itself.
    platform::SetBkMode(context, platform::TRANSPARENT);
    platform::SetTextColor(context, platform::RGB(255, 255, 255));
    // Uses the origin before clamping: text that starts left of the surface keeps its position,
    // and just the part inside the image is reduced.
    platform::RECT place{int32_t(originX + shift), int32_t(originY), int32_t(originX + areaWidth),
                         int32_t(originY + areaHeight)};
    const uint32_t drawFlags =
        inRect ? platform::DT_NOPREFIX | platform::DT_NOCLIP : platform::DT_SINGLELINE | platform::DT_NOPREFIX;
    platform::DrawTextA(context, text.data(), int32_t(text.size()), &place, drawFlags);

    const int32_t outWidth = int32_t((right - left) >> q), outHeight = int32_t((bottom - top) >> q);
    // Starts at the clamped corner and packs the rows outWidth bytes apart, as BlendCoverage
    // expects.
    m_reducer(g_shared.bits + size_t(top) * g_shared.pitch + size_t(left) * 3, g_shared.pitch,
              g_shared.coverage.data(), uint32_t(outWidth), outWidth, outHeight);

    // BlendCoverage does not check against the surface, so the clip has to be cut to it here.
    const PixelRect clip{std::max(clipLeft, 0), std::max(clipTop, 0), std::min(clipRight, surface.m_width),
                         std::min(clipBottom, surface.m_height)};
    if (clip.left >= clip.right || clip.top >= clip.bottom)
        return;
    const int32_t coverageX = int32_t(left >> q), coverageY = int32_t(top >> q);
    // The shadow reuses the same coverage, moved by an offset in surface pixels, and goes first so
    // that the text lies over it.
    if (m_shadow)
        BlendCoverage(surface, format, g_shared.coverage.data(), outWidth, outHeight, coverageX + m_shadowX,
                      coverageY + m_shadowY, clip, m_shadowColor);
    BlendCoverage(surface, format, g_shared.coverage.data(), outWidth, outHeight, coverageX, coverageY, clip,
                  m_color);
}
