// Every movie the game can open, each a few frames in its own flat colour with a mark that moves
// two pixels a frame and a short tone, so a screenshot or a recording tells which movie played. The
// deal panel's clips carry their words, since the panel shows them to the player.
// Full-screen movies are the game's size and get a ".cda" companion naming their picture area, so the
// movie layer centres them; box movies are the size of their box on the game's screen and fill it.
#include "SampleData.h"
#include "SampleText.h"

#include "core/IOStream.h"
#include "game/ShowMedia.h"
#include "media/MovieSideData.h"
#include "media/MovieWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

std::string NormalPath(const std::string& path)
{
    std::string normal = path;
    for (char& c : normal)
    {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return normal;
}

uint32_t Hash(const std::string& text)
{
    uint32_t hash = 2166136261u;
    for (char c : text)
    {
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    return hash;
}

bool WriteSideData(CSampleFolders& folders, const std::string& moviePath)
{
    CMovieSideData side;
    side.pictureWidth = SAMPLE_FULL_MOVIE_WIDTH;
    side.pictureHeight = SAMPLE_FULL_MOVIE_HEIGHT;
    side.offsetCount = GetSampleMovieFrames(moviePath);
    side.offsets = std::make_unique<CMovieOffset[]>(side.offsetCount);
    CMemoryIOStream stream;
    if (!side.Serialize(stream, true))
    {
        std::fprintf(stderr, "sample_data: the side data of %s does not serialise\n", moviePath.c_str());
        return false;
    }
    const uint8_t* bytes = stream.GetBuffer();
    return folders.WriteFile(GetMovieSideDataPath(moviePath.c_str()),
                             std::string(reinterpret_cast<const char*>(bytes), stream.GetSize()));
}

bool EndsWith(const std::string& text, const char* tail)
{
    const size_t length = std::strlen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// The boxes the clips play in, by a part of their path, and the box's size in pixels on the 800 x 600
// screen (20 pixels a unit of the interface meshes), even for the encoder.
struct BoxSize
{
    const char* m_part;
    SampleMovieSize m_size;
};
constexpr BoxSize BOX_SIZES[] = {
    {"dealboard/high/", {100, 76}},          // the results panel's displays, 5 x 3.75
    {"dealboard/low/", {100, 76}},
    {"dealboard/full/", {100, 76}},
    {"backgrounds/trade_number_", {100, 76}},
    {"briefcase_select/", {72, 48}},         // a model behind her case, 3.6 x 2.4
    {"dealboard/lights_bg", {380, 8}},       // the lights over the board, 19 x 0.4
    {"dealboard/cases_bg", {320, 150}},      // the board's main box, 16 x 7.5
    {"dealboard/", {240, 36}},               // the deal button's box, 12 x 1.8
    {"backgrounds/bankerphonerings", {320, 240}}, // the previous offers' box, 16 x 12
    {"background_fallinglights", {780, 580}},     // the menus' background, 39 x 29
    {"comets_foreground", {200, 150}},            // the main menu's box, 10 x 7.5
};
// Everything else plays in the deal board's main box, 16 x 7.5: the models and the Banker.
constexpr SampleMovieSize MAIN_BOX_SIZE = {320, 150};

// The deal panel's box: its intro while the player decides, then the answer given.
struct ClipWords
{
    const char* m_path;
    const char* m_words;
};
constexpr ClipWords CLIP_WORDS[] = {
    {"data/bink/dealboard/intro.bik", "THE BANKER'S OFFER"},
    {"data/bink/dealboard/deal.bik", "DEAL"},
    {"data/bink/dealboard/nodeal.bik", "NO DEAL"},
};
// The words' em in pixels, shrunk until they fit the box less the margin each side.
constexpr int32_t CLIP_WORDS_EM = 22;
constexpr int32_t CLIP_WORDS_MARGIN = 6;

// The words of a clip as an overlay: opaque where they are drawn, see-through elsewhere. Empty for a
// clip without words; false when the face does not open.
bool PaintClipWords(std::vector<uint32_t>& overlay, const std::string& path, const SampleMovieSize& size,
                    uint32_t background)
{
    overlay.clear();
    const std::string words = GetSampleMovieWords(path);
    if (words.empty())
        return true;
    std::vector<uint32_t> picture(size_t(size.width) * size_t(size.height), background | 0xFF000000u);
    SampleTextStyle style;
    style.m_size = CLIP_WORDS_EM;
    style.m_fitMargin = CLIP_WORDS_MARGIN;
    style.m_argb = GetSampleTextColor(background);
    if (!PaintSampleText(picture, size.width, size.height, words, style))
        return false;
    overlay.resize(picture.size(), 0);
    for (size_t i = 0; i < picture.size(); ++i)
        if (picture[i] != (background | 0xFF000000u))
            overlay[i] = picture[i];
    return true;
}

} // namespace

SampleMovieSize GetSampleMovieSize(const std::string& moviePath, bool bFullScreen)
{
    if (bFullScreen)
        return {SAMPLE_FULL_MOVIE_WIDTH, SAMPLE_FULL_MOVIE_HEIGHT};
    const std::string path = NormalPath(moviePath);
    // The deal button's clips sit beside its other folders: the specific parts come first.
    for (const BoxSize& box : BOX_SIZES)
        if (path.find(box.m_part) != std::string::npos)
            return box.m_size;
    return MAIN_BOX_SIZE;
}

uint32_t GetSampleMovieFrames(const std::string& moviePath)
{
    const std::string path = NormalPath(moviePath);
    if (EndsWith(path, "backgrounds/bankerphonerings.bik"))
        return SAMPLE_PHONE_RING_FRAMES;
    const bool bOwnCaseOpens = path.find("dealboard/full/full_") != std::string::npos && EndsWith(path, "_open.bik");
    return bOwnCaseOpens || EndsWith(path, "backgrounds/postacceptdeal.bik") ? SAMPLE_HELD_MOVIE_FRAMES
                                                                              : SAMPLE_MOVIE_FRAMES;
}

std::string GetSampleMovieWords(const std::string& moviePath)
{
    const std::string path = NormalPath(moviePath);
    for (const ClipWords& clip : CLIP_WORDS)
        if (path == clip.m_path)
            return clip.m_words;
    return {};
}

uint32_t GetSampleMovieColor(const std::string& moviePath)
{
    // Mixed again so that paths differing in one digit still differ in every channel.
    uint32_t hash = Hash(NormalPath(moviePath));
    hash ^= hash >> 15;
    hash *= 0x2C1B3C6Du;
    hash ^= hash >> 12;
    // Never black: a movie that failed to draw must not pass for one that drew.
    return 0xFF000000u | (hash & 0x00FFFFFFu) | 0x00101010u;
}

bool WriteSampleMovies(CSampleFolders& folders)
{
    bool ok = true;
    for (const CShowMovie& movie : ShowMoviePaths())
    {
        const std::string target = folders.Prepare(movie.m_path);
        if (target.empty())
        {
            ok = false;
            continue;
        }
        MovieWriterOptions options;
        const SampleMovieSize size = GetSampleMovieSize(movie.m_path, movie.m_fullScreen);
        options.width = size.width;
        options.height = size.height;
        options.frameCount = GetSampleMovieFrames(movie.m_path);
        options.rateNumerator = SAMPLE_MOVIE_RATE;
        options.movingSquare = true;
        options.baseColor = GetSampleMovieColor(movie.m_path);
        std::vector<uint32_t> words;
        if (!PaintClipWords(words, movie.m_path, size, options.baseColor))
        {
            std::fprintf(stderr, "sample_data: cannot draw the words of %s\n", movie.m_path.c_str());
            ok = false;
        }
        options.overlay = words.empty() ? nullptr : words.data();
        options.toneFrequency = GetSampleCueFrequency(NormalPath(movie.m_path));
        options.toneAmplitude = 0.3f;
        options.sampleRate = 11025;
        if (!WriteTestMovie(target.c_str(), options))
        {
            std::fprintf(stderr, "sample_data: cannot write %s\n", target.c_str());
            ok = false;
            continue;
        }
        if (movie.m_fullScreen)
            ok = WriteSideData(folders, movie.m_path) && ok;
    }
    return ok;
}
