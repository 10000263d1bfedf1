// Texture fonts: rendering one face against reading its cache file, and measuring and breaking 1,000
// lines against summing FreeType's advances of the same text.
#include "support/TempDir.h"
#include "ui/TextureFont.h"

#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <memory>
#include <string>
#include <vector>

namespace
{

// Used for the texture font and for the fontconfig lookup, so both sides ask for the same face.
constexpr const char* FACE = "DejaVu Sans";

// 1,000 lines of words of 2 to 9 letters, the same every run.
const std::vector<std::string>& Lines()
{
    static const std::vector<std::string> lines = []
    {
        std::vector<std::string> out;
        uint32_t seed = 12345;
        // A linear congruential generator whose 32-bit seed wraps around by design. The shift
        // keeps the upper bits, as the low ones repeat after short periods.
        auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
        for (int i = 0; i < 1000; ++i)
        {
            std::string line;
            // Whole words are added until the line reaches 60 characters, so a line is 60 to 69
            // long: at most 59 before the last word, then 9 letters and a space.
            while (line.size() < 60)
            {
                const uint32_t length = 2 + next() % 8;
                // Only a word's first letter can be a capital, about one time in four; the case
                // draw is skipped for the others.
                for (uint32_t c = 0; c < length; ++c)
                    line += char((c == 0 && next() % 4 == 0 ? 'A' : 'a') + next() % 26);
                line += ' ';
            }
            out.push_back(line);
        }
        return out;
    }();
    return lines;
}

// A folder holding one rendered font's cache file for the whole run.
struct BuiltFont
{
    test::TempDir folder;
    std::unique_ptr<CTextureFont> font;
    BuiltFont()
    {
        // The current folder is switched only while the font is built, and the cache file stays in
        // the folder member for later reads.
        test::ScopedCurrentFolder here(folder.Path());
        font = std::make_unique<CTextureFont>();
        font->Build(1, FACE, false, false, true);
    }
};

BuiltFont& Built()
{
    // Built on first use and never deleted, so it lasts until the process ends. Callers fetch it
    // before their timed loop, which keeps the rendering out of their figures.
    static BuiltFont* built = new BuiltFont();
    return *built;
}

void BM_BuildFontByRendering(benchmark::State& state)
{
    test::TempDir folder;
    test::ScopedCurrentFolder here(folder.Path());
    for (auto _ : state)
    {
        CTextureFont font;
        font.Build(1, FACE, false, false, true);
        benchmark::DoNotOptimize(font.GetMaterial());
    }
}
BENCHMARK(BM_BuildFontByRendering)->Unit(benchmark::kMillisecond);

void BM_ReadCacheFile(benchmark::State& state)
{
    BuiltFont& built = Built();
    // Back to the folder the font was built in, so that its cache path resolves even if it is
    // relative.
    test::ScopedCurrentFolder here(built.folder.Path());
    const std::string path = built.font->GetCachePath();
    for (auto _ : state)
    {
        CTextureFont font;
        if (!font.ReadCacheFile(path.c_str()))
            state.SkipWithError("cache file unreadable");
        benchmark::DoNotOptimize(font.GetMaterial());
    }
}
BENCHMARK(BM_ReadCacheFile)->Unit(benchmark::kMillisecond);

void BM_MeasureAndBreak1000Lines(benchmark::State& state)
{
    const CTextureFont& font = *Built().font;
    const std::vector<std::string>& lines = Lines();
    for (auto _ : state)
    {
        float width = 0.0f;
        int32_t breaks = 0;
        for (const std::string& line : lines)
        {
            width += font.MeasureText(line.c_str(), -1, false, false);
            breaks += font.FindBreak(line.c_str(), 12.0f, true, false, false, false, true);
        }
        // Handing over both sums keeps the compiler from dropping the calls whose results go
        // nowhere else.
        benchmark::DoNotOptimize(width);
        benchmark::DoNotOptimize(breaks);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(BM_MeasureAndBreak1000Lines)->Unit(benchmark::kMicrosecond);

void BM_FreeTypeAdvances1000Lines(benchmark::State& state)
{
    FcInit();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(FACE));
    // Fontconfig needs both substitutions applied to the pattern before FcFontMatch can choose
    // properly.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    std::string path;
    // The string belongs to the match, so it is copied into path before the match is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(pattern);
    if (match)
        FcPatternDestroy(match);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // Without a match the path is still empty, FT_New_Face fails and the benchmark is skipped.
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, path.c_str(), 0, &face) != 0)
    {
        state.SkipWithError("no face");
        return;
    }
    // A width of 0 means the same as the height.
    FT_Set_Pixel_Sizes(face, 0, 141);
    const std::vector<std::string>& lines = Lines();
    for (auto _ : state)
    {
        FT_Fixed total = 0;
        for (const std::string& line : lines)
            for (char c : line)
            {
                FT_Fixed advance = 0;
                // The cast through uint8_t keeps a negative char from becoming a huge character
                // code. Without hinting, FreeType can usually scale the stored advance and need
                // not load the glyph.
                FT_Get_Advance(face, FT_Get_Char_Index(face, FT_ULong(uint8_t(c))), FT_LOAD_NO_HINTING,
                               &advance);
                total += advance;
            }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
    // The face goes first, because closing the library would destroy it too and leave the handle
    // dangling.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeAdvances1000Lines)->Unit(benchmark::kMicrosecond);

} // namespace
