// A 2-D font for the interface tests: every character 8 pixels wide, lines 16 pixels high. It breaks
// after the last space that fits, else before the character that does not, and at line breaks. It
// records what it is asked to draw and, on a 32-bit surface with pixels, fills the cell of every
// character that is not a space with its colour, clipped to the rectangle and the surface.
#pragma once

#include "ui/Font.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace uitest
{

constexpr int32_t GLYPH_WIDTH = 8;
constexpr int32_t GLYPH_HEIGHT = 16;

class TestFont2D : public CFont
{
public:
    struct Drawn
    {
        int32_t x, y;
        std::string text;
        int32_t clip[4];
    };
    void DrawTextInRect(CDrawSurface&, const char*, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void DrawTextClipped(CDrawSurface& surface, int32_t x, int32_t y, const char* text, int32_t l, int32_t t,
                         int32_t r, int32_t b, int32_t) override
    {
        m_drawn.push_back(Drawn{x, y, text, {l, t, r, b}});
        if (!surface.m_pixels || surface.m_bitsPerPixel != 32)
            return;
        for (int32_t i = 0; text[i]; ++i)
        {
            if (text[i] == ' ' || text[i] == '\n')
                continue;
            const int32_t x0 = std::max({x + i * GLYPH_WIDTH, l, 0});
            const int32_t x1 = std::min({x + (i + 1) * GLYPH_WIDTH - 1, r, surface.m_width - 1});
            const int32_t y0 = std::max({y, t, 0});
            const int32_t y1 = std::min({y + GLYPH_HEIGHT - 1, b, surface.m_height - 1});
            for (int32_t py = y0; py <= y1; ++py)
                for (int32_t px = x0; px <= x1; ++px)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface.m_pixels) +
                                                size_t(py) * size_t(surface.m_pitch))[px] = m_color;
        }
    }
    int32_t GetLineHeight() override { return GLYPH_HEIGHT; }
    int32_t GetTextHeight(const char*) override { return GLYPH_HEIGHT; }
    int32_t FindLineBreak(const char* text, int32_t width) override
    {
        const int32_t fits = width / GLYPH_WIDTH;
        int32_t lastSpace = -1;
        for (int32_t i = 0; text[i]; ++i)
        {
            if (text[i] == '\n')
                return i;
            if (i + 1 > fits)
                return lastSpace >= 0 ? lastSpace : std::max(i - 1, 0);
            if (text[i] == ' ')
                lastSpace = i;
        }
        return -1;
    }
    int32_t GetTextWidth(const char* text, int32_t count, bool) override
    {
        int32_t n = count < 0 ? int32_t(std::strlen(text)) : count;
        while (n > 0 && text[n - 1] == '\n')
            --n;
        return n * GLYPH_WIDTH;
    }

    std::vector<Drawn> m_drawn;
    uint32_t m_color = 0xFFFFFFFFu;
};

} // namespace uitest
