// The one painter of words into the sample pictures: the interface captions, the mini-games'
// pictures and the boards' labels. A face turns the text into coverage, placed as asked, and the
// coverage is blended into the pixels in the colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class SampleFace
{
    DejaVuBold, // DejaVu Sans Bold through the GDI stand-in
    Pixel,      // 3 x 5 blocky glyphs: capitals, digits and a few signs
};

enum class SampleTextAlign
{
    Box,   // across the middle of the pixels, the capitals' height centred on the middle row
    Point, // the run's width and line height centred on (m_x, m_y)
};

struct SampleTextStyle
{
    SampleFace m_face = SampleFace::DejaVuBold;
    // DejaVu: the em in pixels. Pixel: a glyph column's width (rows m_rowSize tall, 0: as wide).
    int32_t m_size = 0;
    int32_t m_rowSize = 0;
    uint32_t m_argb = 0xFFFFFFFFu;
    SampleTextAlign m_align = SampleTextAlign::Box;
    int32_t m_x = 0;
    int32_t m_y = 0;
    // 0 or more: the em shrinks (down to 6) until the run fits the width less this margin each side.
    int32_t m_fitMargin = -1;
    // A dark outline this wide around the words (0: none).
    int32_t m_outline = 0;
    // As the game's 2-D font draws (the mini-games' pictures show what it would): rendered at twice
    // the size and averaged down, clipped to the run's cell, with the font's own blend.
    bool m_bGameFont = false;
};

// a and b mixed t of the way to b, opaque.
uint32_t MixSampleColor(uint32_t a, uint32_t b, float t);

// Paints the text into ARGB pixels (rows top first, every pixel opaque) of the given size. True
// for an empty text; false when the face does not open.
bool PaintSampleText(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const std::string& text,
                     const SampleTextStyle& style);
