// Every movie the game can open, each a few frames in its own flat colour with a mark that moves
// two pixels a frame and a short tone, so a screenshot or a recording tells which movie played.
// Full-screen movies get a ".cda" companion naming their picture area, so the movie layer centres
// them; box movies fill their box.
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
    side.pictureWidth = SAMPLE_MOVIE_WIDTH;
    side.pictureHeight = SAMPLE_MOVIE_HEIGHT;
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

} // namespace

uint32_t GetSampleMovieFrames(const std::string& moviePath)
{
    const std::string path = NormalPath(moviePath);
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
        options.width = SAMPLE_MOVIE_WIDTH;
        options.height = SAMPLE_MOVIE_HEIGHT;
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
