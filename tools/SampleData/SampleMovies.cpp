// Every movie the game can open, each a few frames in its own flat colour with a mark that moves
// two pixels a frame and a short tone, so a screenshot or a recording tells which movie played.
// Full-screen movies are the game's size and get a ".cda" companion naming their picture area, so the
// movie layer centres them; box movies are the size of their box on the game's screen and fill it.
#include "SampleData.h"

#include "core/IOStream.h"
#include "game/ShowMedia.h"
#include "media/MovieSideData.h"
#include "media/MovieWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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
    {"dealboard/", {160, 36}},               // the deal button's box, 8 x 1.8
    {"backgrounds/bankerphonerings", {320, 240}}, // the previous offers' box, 16 x 12
    {"background_fallinglights", {780, 580}},     // the menus' background, 39 x 29
    {"comets_foreground", {200, 150}},            // the main menu's box, 10 x 7.5
};
// Everything else plays in the deal board's main box, 16 x 7.5: the models and the Banker.
constexpr SampleMovieSize MAIN_BOX_SIZE = {320, 150};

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
