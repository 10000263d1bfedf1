// DrawTextA and GetCharABCWidthsA of the GDI stand-in, checked against the measuring and drawing
// calls it is made of (themselves checked against FreeType): rectangles from DT_CALCRECT, lines,
// clipping, prefixes, whole-pixel ABC widths; and WM_FONTCHANGE broadcast to every window.
#include "platform/gdi/GdiFont.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Window.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace platform;

namespace
{

// At 24 bits a row takes 160 * 3 = 480 bytes, already a multiple of four, so these rows carry no
// padding.
constexpr int32_t WIDTH = 160;
constexpr int32_t HEIGHT = 96;

// A memory context with DejaVu Sans at the em size and a black 24-bit section.
class TextContext
{
public:
    explicit TextContext(int32_t em)
    {
        m_context = CreateCompatibleDC(nullptr);
        // A negative height asks for the em size; a positive one would ask for the height of the
        // whole cell.
        m_font = CreateFontA(-em, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_EMBEDDED,
                             ANTIALIASED_QUALITY, 0, "DejaVu Sans");
        SelectObject(m_context, m_font);
        BITMAPINFOHEADER info;
        info.biWidth = WIDTH;
        // A negative height stores the top row first, so row y starts at y times the row size, as
        // the clipping test counts on.
        info.biHeight = -HEIGHT;
        info.biBitCount = 24;
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(info, nullptr, 0, &bits);
        m_bits = static_cast<uint8_t*>(bits);
        SelectObject(m_context, m_bitmap);
        // With an opaque background the cells would be filled too, and the pixels would no longer
        // show the glyphs alone. White on black gives the three channels of a pixel equal values,
        // so one byte can stand for the pixel.
        SetBkMode(m_context, TRANSPARENT);
        SetTextColor(m_context, RGB(255, 255, 255));
    }
    ~TextContext()
    {
        // Null handles take the font and bitmap out of the context first, because GDI objects
        // should not be deleted while selected. The section's memory belongs to the bitmap, so
        // m_bits is dead once that is deleted.
        SelectObject(m_context, HFONT(nullptr));
        SelectObject(m_context, HBITMAP(nullptr));
        DeleteObject(m_font);
        DeleteObject(m_bitmap);
        DeleteDC(m_context);
    }
    HDC Context() const { return m_context; }
    void Clear() { std::memset(m_bits, 0, size_t(DibRowBytes(WIDTH, 24)) * HEIGHT); }
    // Returns a copy, since the next Clear or drawing call overwrites the section and tests hold
    // two pictures at once to compare them.
    std::vector<uint8_t> Pixels() const
    {
        return std::vector<uint8_t>(m_bits, m_bits + size_t(DibRowBytes(WIDTH, 24)) * HEIGHT);
    }
    SIZE Extent(const char* text) const
    {
        SIZE size;
        EXPECT_TRUE(GetTextExtentPoint32A(m_context, text, int32_t(std::strlen(text)), size));
        return size;
    }
    // What ExtTextOutA draws for the lines, each a cell lower.
    std::vector<uint8_t> Reference(int32_t x, int32_t y, const std::vector<std::string>& lines)
    {
        Clear();
        // The step from line to line is the cell height, the same for any text in this font, so
        // measuring "A" is enough.
        for (size_t i = 0; i < lines.size(); ++i)
            ExtTextOutA(m_context, x, y + int32_t(i) * Extent("A").cy, 0, nullptr, lines[i].data(),
                        uint32_t(lines[i].size()), nullptr);
        return Pixels();
    }
    // The rectangle is taken by value because DrawTextA gets a pointer to it and may change it.
    // The count of -1 means the text runs to its terminating zero.
    std::vector<uint8_t> Drawn(const char* text, RECT rect, uint32_t format)
    {
        Clear();
        EXPECT_GT(DrawTextA(m_context, text, -1, &rect, format), 0) << text;
        return Pixels();
    }

private:
    HDC m_context = nullptr;
    HFONT m_font = nullptr;
    HBITMAP m_bitmap = nullptr;
    uint8_t* m_bits = nullptr;
};

// Counts non-zero bytes, not pixels: a fully white pixel adds three.
size_t Lit(const std::vector<uint8_t>& pixels)
{
    size_t lit = 0;
    for (uint8_t value : pixels)
        lit += value != 0;
    return lit;
}

TEST(GdiDrawTextTest, CalcRectMeasuresLinesWithoutDrawing)
{
    TextContext text(20);
    const int32_t cell = text.Extent("A").cy;
    struct Case
    {
        const char* text;
        uint32_t format;
        std::vector<const char*> lines; // the widest decides the width
    };
    // A "\r\n" pair is one break and a lone "\r" is a break too, so the second case has three
    // lines, not four. Without DT_NOPREFIX a single & takes no width and && measures as one &.
    const Case cases[] = {
        {"Hello world", DT_SINGLELINE | DT_NOPREFIX, {"Hello world"}},
        {"ab\ncdefgh\r\ng", DT_NOPREFIX, {"ab", "cdefgh", "g"}},
        {"one\rtwo", DT_NOPREFIX, {"one", "two"}},
        {"&Save", 0, {"Save"}},
        {"a&&b", 0, {"a&b"}},
        {"&Save", DT_NOPREFIX, {"&Save"}},
    };
    for (const Case& c : cases)
    {
        text.Clear();
        // The rectangle starts with no size and away from the origin, to show that the left and
        // top are kept while the right and bottom are worked out from them. Three lines give a
        // bottom of 3 + 3 * cell.
        RECT rect{7, 3, 0, 0};
        const int32_t height = DrawTextA(text.Context(), c.text, -1, &rect, DT_CALCRECT | c.format);
        int32_t width = 0;
        for (const char* line : c.lines)
            width = std::max(width, text.Extent(line).cx);
        EXPECT_EQ(height, cell * int32_t(c.lines.size())) << c.text;
        EXPECT_EQ(rect.left, 7) << c.text;
        EXPECT_EQ(rect.top, 3) << c.text;
        EXPECT_EQ(rect.right, 7 + width) << c.text;
        EXPECT_EQ(rect.bottom, 3 + height) << c.text;
        EXPECT_EQ(Lit(text.Pixels()), 0u) << c.text;
    }
    // The count bounds the text; a single line keeps its line breaks on the one line.
    RECT rect{0, 0, 0, 0};
    // The count of 2 ends the text before the line break, leaving "ab" on one line.
    EXPECT_EQ(DrawTextA(text.Context(), "abc\ndef", 2, &rect, DT_CALCRECT | DT_NOPREFIX), cell);
    EXPECT_EQ(rect.right, text.Extent("ab").cx);
    rect = RECT{};
    EXPECT_EQ(DrawTextA(text.Context(), "abc\ndef", -1, &rect, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX), cell);
}

TEST(GdiDrawTextTest, DrawsLinesAsExtTextOutDoesAndClipsToTheRectangle)
{
    TextContext text(18);
    const int32_t cell = text.Extent("A").cy;
    // The rectangle is a single pixel, so with DT_NOCLIP only its top left corner matters and the
    // whole text must still appear.
    EXPECT_EQ(text.Drawn("Quilt", RECT{10, 5, 11, 6}, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP),
              text.Reference(10, 5, {"Quilt"}));
    EXPECT_EQ(text.Drawn("ab\njy", RECT{4, 2, 5, 3}, DT_NOPREFIX | DT_NOCLIP), text.Reference(4, 2, {"ab", "jy"}));
    // The pictures must match byte for byte, so the prefix is dropped without an underline being
    // drawn below the F.
    EXPECT_EQ(text.Drawn("&File a&&b", RECT{3, 3, 6, 6}, DT_SINGLELINE | DT_NOCLIP),
              text.Reference(3, 3, {"File a&b"}));

    // Clipped: inside the rectangle as drawn unclipped, outside untouched.
    const RECT clip{12, 6, 40, 6 + cell / 2};
    // Both calls clear the section before drawing, so the clipped picture holds nothing left over
    // from the full one.
    const std::vector<uint8_t> full = text.Reference(12, 6, {"WWWWWWWW"});
    const std::vector<uint8_t> clipped = text.Drawn("WWWWWWWW", clip, DT_SINGLELINE | DT_NOPREFIX);
    const uint32_t pitch = uint32_t(DibRowBytes(WIDTH, 24));
    size_t inside = 0;
    for (int32_t y = 0; y < HEIGHT; ++y)
        for (int32_t x = 0; x < WIDTH; ++x)
        {
            // Offset of the pixel's first byte: for x 12, y 6 it is 6 * 480 + 12 * 3 = 2916.
            const size_t at = size_t(y) * pitch + size_t(x) * 3;
            const bool in = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
            EXPECT_EQ(clipped[at], in ? full[at] : 0) << x << "," << y;
            inside += in && full[at] != 0;
        }
    // Without lit pixels inside the rectangle, the loop would pass on an empty picture. The check
    // after it shows that the clipping really took something away.
    EXPECT_GT(inside, 20u);
    EXPECT_GT(Lit(full), Lit(clipped));
}

TEST(GdiDrawTextTest, RefusesWhatItCannotDraw)
{
    TextContext text(12);
    RECT rect{};
    EXPECT_EQ(DrawTextA(nullptr, "a", 1, &rect, DT_CALCRECT), 0);
    EXPECT_EQ(DrawTextA(text.Context(), "a", 1, nullptr, DT_CALCRECT), 0);
    EXPECT_EQ(DrawTextA(text.Context(), nullptr, 3, &rect, DT_CALCRECT), 0);
    // A new context without a font: both drawing and measuring must refuse it.
    HDC bare = CreateCompatibleDC(nullptr);
    EXPECT_EQ(DrawTextA(bare, "a", 1, &rect, DT_CALCRECT), 0) << "no font selected";
    ABC abc;
    EXPECT_FALSE(GetCharABCWidthsA(bare, 'a', 'a', &abc));
    DeleteDC(bare);
    // A range that runs backwards is refused, and so is one whose end does not fit a single-byte
    // code, even though it begins with valid ones.
    EXPECT_FALSE(GetCharABCWidthsA(text.Context(), 'b', 'a', &abc));
    EXPECT_FALSE(GetCharABCWidthsA(text.Context(), 250, 256, &abc));
}

TEST(GdiDrawTextTest, WholePixelAbcWidthsCoverTheBlackBoxAndSumToTheAdvance)
{
    TextContext text(37);
    ABC widths[256];
    ABCFLOAT exact[256];
    ASSERT_TRUE(GetCharABCWidthsA(text.Context(), 0, 255, widths));
    ASSERT_TRUE(GetCharABCWidthsFloatA(text.Context(), 0, 255, exact));
    bool negative = false;
    // Starts at the space, leaving out the control codes.
    for (uint32_t code = 32; code < 256; ++code)
    {
        const ABC& abc = widths[code];
        const ABCFLOAT& f = exact[code];
        // The left edge rounds down and the right edge up, so the whole-pixel box never cuts the
        // glyph. With A -0.3 and B 5.5 the edges -0.3 and 5.2 become -1 and 6, giving a B of 7.
        EXPECT_EQ(abc.abcA, int32_t(std::floor(f.abcfA))) << code;
        EXPECT_GE(float(abc.abcA) + float(abc.abcB), f.abcfA + f.abcfB - 1e-4f) << code;
        EXPECT_LT(float(abc.abcA) + float(abc.abcB), f.abcfA + f.abcfB + 1.0f) << code;
        const char one = char(code);
        SIZE advance;
        ASSERT_TRUE(GetTextExtentPoint32A(text.Context(), &one, 1, advance));
        // C takes up whatever the rounding of A and B changed: with -1, 7 and an advance of 6, it
        // is 0. abcB is unsigned, hence the cast before adding a negative A.
        EXPECT_EQ(abc.abcA + int32_t(abc.abcB) + abc.abcC, advance.cx) << code;
        negative = negative || abc.abcA < 0;
    }
    // Rounding down and cutting off the fraction differ only below zero, so without a negative A
    // the floor check above could not tell them apart.
    EXPECT_TRUE(negative) << "some glyph reaches left of its pen";
}

// Does nothing with its messages; the test reads them from the queue and never dispatches them.
intptr_t IgnoringProc(void*, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

TEST(GdiDrawTextTest, FontChangeBroadcastReachesEveryWindow)
{
    // SDL's dummy driver creates windows without a display, so the test also runs on a machine
    // that has none.
    test::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    WNDCLASSA windowClass;
    windowClass.lpfnWndProc = IgnoringProc;
    windowClass.lpszClassName = "FontChangeTest";
    ASSERT_TRUE(RegisterClassA(windowClass));
    void* first = CreateWindowExA(0, "FontChangeTest", "a", WS_POPUP, 0, 0, 32, 32, nullptr, nullptr, nullptr,
                                  nullptr);
    void* second = CreateWindowExA(0, "FontChangeTest", "b", WS_POPUP, 0, 0, 32, 32, nullptr, nullptr, nullptr,
                                   nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    MSG message;
    // Empties the queue of what creating the windows left there, before the broadcast is posted.
    while (PeekMessage(message))
    {
    }
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0));
    std::set<void*> reached;
    while (PeekMessage(message))
        if (message.message == WM_FONTCHANGE)
            reached.insert(message.hwnd);
    // Comparing whole sets shows that both windows were reached and that no other handle received
    // the message.
    EXPECT_EQ(reached, (std::set<void*>{first, second}));
    DestroyWindow(first);
    DestroyWindow(second);
    // Takes out what is still queued after the windows are gone, so that later tests in the same
    // process do not meet it. The class is unregistered last, since Windows refuses that while a
    // window of the class exists.
    while (PeekMessage(message))
    {
    }
    UnregisterClassA("FontChangeTest", nullptr);
}

} // namespace
