// Writes short movies that the movie decoder plays: frame n in a colour computed from n (or one base
// colour for every frame), optionally
// a square that moves two pixels a frame, a still picture over both (words a clip carries) and an
// alpha channel, and a sine tone as the sound. Used by
// the tests and the sample-data generator only, never by the game's own paths. The picture is
// lossless (FFV1), so every decoded pixel is known exactly; the container is chosen here, never by
// the file's name, so movies can carry the game's own names (".bik"). The same options always give
// the same bytes (the muxer and encoders write bit-exact output).
#pragma once

#include <cstdint>

enum class MovieContainer
{
    Matroska,
    Nut,
};

struct MovieWriterOptions
{
    int32_t width = 64;
    int32_t height = 48;
    uint32_t frameCount = 10;
    // Frames per second as numerator / denominator.
    uint32_t rateNumerator = 25;
    uint32_t rateDenominator = 1;
    // Frames between key frames; 1 makes every frame one.
    uint32_t keyFrameInterval = 1;
    bool movingSquare = false;
    // Off: every frame has frame 0's background, so only the square changes.
    bool backgroundChanges = true;
    bool alpha = false;
    // Non-zero: every frame's background in this colour (0xAARRGGBB; its alpha only with the alpha
    // option), so a movie can be told apart by its colour alone.
    uint32_t baseColor = 0;
    // Non-null: width x height pixels (0xAARRGGBB, rows top first, not owned) laid over every frame,
    // the square included, wherever their alpha is not 0: the words a clip carries.
    const uint32_t* overlay = nullptr;
    // 0: no sound.
    float toneFrequency = 0.0f;
    float toneAmplitude = 0.5f;
    uint32_t sampleRate = 44100;
    uint16_t channels = 1;
    MovieContainer container = MovieContainer::Matroska;
};

struct MovieSquare
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t size = 0;
};

// The background of frame n (from 0) as 0xAARRGGBB; alpha is 0xFF without the alpha option.
uint32_t GetTestMovieColor(const MovieWriterOptions& options, uint32_t frame);
// Where the square of frame n stands (size 0 without the option).
MovieSquare GetTestMovieSquare(const MovieWriterOptions& options, uint32_t frame);
// The pixel (x, y) of frame n as 0xAARRGGBB.
uint32_t GetTestMoviePixel(const MovieWriterOptions& options, uint32_t frame, int32_t x, int32_t y);

// Writes beside the path and renames over it; false (with a log line) when anything fails.
bool WriteTestMovie(const char* path, const MovieWriterOptions& options);
