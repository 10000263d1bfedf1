// 2-D fonts drawn in software: one 40-character line of a TrueType font at 16 pixels into a 32-bit
// 640 x 480 surface at quality 0 (1x) and 2 (4 x 4 supersampled), against FreeType rendering the same
// glyphs at the same sizes and blending their coverage by hand.
#include "ui/Font.h"

#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr const char* FACE = "DejaVu Sans";
constexpr const char* LINE = "The quick brown fox jumps over the lazy d"; // 41 with the last; 40 used
constexpr int32_t SIZE = 16;
constexpr int32_t WIDTH = 640;
constexpr int32_t HEIGHT = 480;

std::string Line()
{
    // The text stops at the space after "lazy". Both benchmarks take it from here, so they draw
    // the same glyphs.
    return std::string(LINE, 40);
}

void BM_TrueTypeLine(benchmark::State& state)
{
    const int32_t quality = int32_t(state.range(0));
    CTrueTypeFont font(1, FACE, SIZE, 0x00FFFFFF, false, false, false, 0, 0, 0, quality);
    std::vector<uint32_t> pixels(size_t(WIDTH) * HEIGHT, 0xFF000000u);
    CDrawSurface surface(pixels.data(), WIDTH, HEIGHT, WIDTH * 4, 32);
    const std::string line = Line();
    for (auto _ : state)
    {
        font.DrawTextClipped(surface, 20, 100, line.c_str(), 0, 0, WIDTH, HEIGHT, -1);
        benchmark::DoNotOptimize(pixels.data());
    }
    CTrueTypeFont::ReleaseShared();
}
BENCHMARK(BM_TrueTypeLine)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// Fontconfig returns the closest match it has, so a machine without the named face yields another
// font's file. The path stays empty when nothing matches; FreeType then cannot open it and the
// caller skips its run.
std::string FacePath()
{
    FcInit();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(FACE));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    std::string path;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    // The file name belongs to the matched pattern, so it is copied into path before that pattern
    // is destroyed.
    FcPatternDestroy(pattern);
    if (match)
        FcPatternDestroy(match);
    return path;
}

// FreeType renders each glyph at size << quality; the coverage is averaged down and blended into the
// same surface, without the shared image or GDI in between.
void BM_FreeTypeLine(benchmark::State& state)
{
    const int32_t quality = int32_t(state.range(0));
    const int32_t scale = 1 << quality;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, FacePath().c_str(), 0, &face) != 0)
    {
        state.SkipWithError("no face");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(SIZE * scale));
    // FreeType metrics are 26.6 fixed point, so >> 6 gives whole pixels. The descender is
    // negative, so subtracting it adds the part below the baseline.
    const int32_t ascent = int32_t(face->size->metrics.ascender >> 6);
    const int32_t cellHeight = int32_t((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
    std::vector<uint32_t> pixels(size_t(WIDTH) * HEIGHT, 0xFF000000u);
    const std::string line = Line();
    std::vector<uint8_t> big, small;
    for (auto _ : state)
    {
        // The line at the large size, then reduced, as the font's image and reducer do.
        int32_t pen = 0, widest = 0;
        // This pass only measures. A character that fails to load adds no advance here or in the
        // drawing pass, so both arrive at the same width.
        for (char c : line)
        {
            if (FT_Load_Char(face, FT_ULong(uint8_t(c)), FT_LOAD_NO_HINTING) == 0)
                pen += int32_t(face->glyph->advance.x >> 6);
            widest = pen;
        }
        // Rounded up to a multiple of scale so that the reducer reads only whole blocks: a width
        // of 1001 at scale 4 becomes 1004.
        const int32_t w = (widest + scale - 1) / scale * scale, h = (cellHeight + scale - 1) / scale * scale;
        big.assign(size_t(w) * size_t(h), 0);
        pen = 0;
        for (char c : line)
        {
            if (FT_Load_Char(face, FT_ULong(uint8_t(c)), FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0)
                continue;
            const FT_Bitmap& glyph = face->glyph->bitmap;
            // bitmap_top counts up from the baseline while rows count down: with an ascent of 60
            // and a top of 47 the glyph starts at row 13.
            const int32_t ox = pen + face->glyph->bitmap_left, oy = ascent - face->glyph->bitmap_top;
            for (uint32_t row = 0; row < glyph.rows; ++row)
                for (uint32_t col = 0; col < glyph.width; ++col)
                {
                    const int32_t x = ox + int32_t(col), y = oy + int32_t(row);
                    if (x >= 0 && x < w && y >= 0 && y < h)
                    {
                        uint8_t& to = big[size_t(y) * size_t(w) + size_t(x)];
                        // Where neighbouring glyphs overlap the larger coverage wins; a sum could
                        // wrap past 255.
                        to = std::max(to, glyph.buffer[size_t(row) * size_t(glyph.pitch) + col]);
                    }
                }
            pen += int32_t(face->glyph->advance.x >> 6);
        }
        const int32_t sw = w / scale, sh = h / scale;
        small.assign(size_t(sw) * size_t(sh), 0);
        for (int32_t y = 0; y < sh; ++y)
            for (int32_t x = 0; x < sw; ++x)
            {
                uint32_t sum = 0;
                for (int32_t j = 0; j < scale; ++j)
                    for (int32_t i = 0; i < scale; ++i)
                        sum += big[size_t(y * scale + j) * size_t(w) + size_t(x * scale + i)];
                // The shift divides by scale * scale: at quality 2, sixteen full samples give 4080
                // >> 4 = 255, which still fits a byte.
                small[size_t(y) * size_t(sw) + size_t(x)] = uint8_t(sum >> (2 * quality));
            }
        for (int32_t y = 0; y < sh; ++y)
            for (int32_t x = 0; x < sw; ++x)
            {
                const uint32_t a = small[size_t(y) * size_t(sw) + size_t(x)];
                // Blending with zero coverage would not be neutral: 255 * 255 >> 8 is 254, so a
                // bright pixel would darken by one.
                if (a == 0)
                    continue;
                // Nothing clips here, so from the origin (20, 100) the text must fit in 620
                // columns and 380 rows.
                auto* d = reinterpret_cast<uint8_t*>(&pixels[size_t(100 + y) * WIDTH + size_t(20 + x)]);
                // Blends white into three bytes and leaves the fourth at its 0xFF.
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t((255 * a + d[c] * (255 - a)) >> 8);
            }
        benchmark::DoNotOptimize(pixels.data());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeLine)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
