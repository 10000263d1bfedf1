// The sample data set: everything below <folder>/data that the game reads and no other program
// makes (sounds, music, movies, pictures, fonts, prize and settings files). Every run writes the
// same bytes (fixed seeds, no time stamps) and nothing outside the folder. The rules that pick a
// cue's pitch and a movie's colour are here so the tests can check what a screenshot or a
// recording shows.
#pragma once

#include "SampleFolders.h"

#include "core/Orientation.h"

#include <cstdint>
#include <string>
#include <vector>

// Raised whenever the generated content changes; written into "data/SampleData.stamp".
constexpr int32_t SAMPLE_DATA_CONTENT_VERSION = 11;
constexpr const char* SAMPLE_DATA_STAMP = "data/SampleData.stamp";

// Movies: frames of one colour with a moving mark and a short tone. Those that stand for full-screen
// video are the game's 800 x 600, the boxes' clips the size their box has on that screen.
constexpr int32_t SAMPLE_FULL_MOVIE_WIDTH = 800;
constexpr int32_t SAMPLE_FULL_MOVIE_HEIGHT = 600;
struct SampleMovieSize
{
    int32_t width;
    int32_t height;
};
// The size of a movie by its path (any case, either separator) and whether it is full-screen.
SampleMovieSize GetSampleMovieSize(const std::string& moviePath, bool bFullScreen);
constexpr uint32_t SAMPLE_MOVIE_FRAMES = 4;
constexpr uint32_t SAMPLE_MOVIE_RATE = 10;
// The movies that hold the end of a game on screen run four seconds, long enough to be read: the
// opening of the player's own case (its value shows beside it) and the farewell behind the closing
// message.
constexpr uint32_t SAMPLE_HELD_MOVIE_FRAMES = 40;
// The Banker's phone rings for five seconds: the previous offers show while it rings.
constexpr uint32_t SAMPLE_PHONE_RING_FRAMES = 50;
// The frames of a movie by its path (any case, either separator).
uint32_t GetSampleMovieFrames(const std::string& moviePath);

// Pictures: the tree-link texture's quadrants (top left, top right, bottom left, bottom right); and
// each portrait's own colour (0 to 58), behind its face.
constexpr uint32_t SAMPLE_PICTURE_CORNERS[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
uint32_t GetSamplePortraitColor(int32_t index);
// Guest portrait n: a face, its skin and hair by n, on the portrait's colour, rows top first. The
// guest setup's pictures and the advice popup's "head_%02d.tga" are the same face.
constexpr uint32_t SAMPLE_FACE_SIZE = 64;
std::vector<uint32_t> PaintSampleFace(int32_t index, uint32_t size);

// The mouse cursor's art set: sprite "mousecursor", one arrow frame with its tip at the pointer.
constexpr const char* SAMPLE_CURSOR_PATH = "data/ui/global/mousecursor.bin";

// The sound banks the game loads at start-up, in its order.
constexpr const char* SAMPLE_SOUND_BANKS[] = {"misc", "talbo_1", "talbo_2", "talbo_3"};
// The bank the sound manager loads on its own when it starts; the game's cues are in the others,
// so it is written empty.
constexpr const char* SAMPLE_DEFAULT_BANK = "Default";

// The texture fonts whose cache files (".qzf" below data/fonts/) the set holds, each built by
// CTextureFont::Build with these arguments, so the game reads them instead of rendering them on its
// first request. The interface meshes add the faces and styles they name.
struct SampleTextureFont
{
    const char* m_face;
    int32_t m_charSet;
    bool m_bold;
    bool m_italic;
};
constexpr SampleTextureFont SAMPLE_TEXTURE_FONTS[] = {
    // The world's default 2-D font: "Comic Sans MS" bold in the font registry's character set (1);
    // the GDI stand-in draws it with DejaVu Sans Bold.
    {"Comic Sans MS", 1, true, false},
    // The face every text field of the interface meshes names.
    {"DejaVu Sans", 1, false, false},
};

// The tone of a cue, from its name (case ignored): one of 48 semitones from 220 Hz.
float GetSampleCueFrequency(const std::string& cueName);
// The colour of a movie (0xFFRRGGBB), from its path in lower case with '/' for '\'.
uint32_t GetSampleMovieColor(const std::string& moviePath);
// The words a clip carries across its middle, in the colour that reads on its own ("DEAL" for the
// deal button's answer); empty for a clip without words.
std::string GetSampleMovieWords(const std::string& moviePath);
// The file a cue plays, relative to the game's folder.
std::string GetSampleCueFile(const std::string& cueName);

// The interface meshes: every element a box of its own colour (from its ID, case ignored) on a
// 40 x 30 screen, seen by a camera this far in front of it looking along -x, +y to the right and +z
// up, over a 90-degree horizontal field of view (4:3).
constexpr float SAMPLE_SCREEN_CAMERA_DISTANCE = 20.0f;
constexpr float SAMPLE_SCREEN_FIELD_OF_VIEW = 1.5707964f;
COrientation SampleScreenCameraOrientation();
uint32_t GetSampleElementColor(const std::string& id);
// The words' colour on a face of that colour: black on a light face, white on a dark one, whichever
// stands out more.
uint32_t GetSampleTextColor(uint32_t face);
// The colour's relative luminance, 0 (black) to 1 (white).
double SampleRelativeLuminance(uint32_t color);

// The steps; each writes through the folder table and returns false (with a line on standard
// error) when a file cannot be written.
bool WriteSampleSounds(CSampleFolders& folders);
bool WriteSampleMovies(CSampleFolders& folders);
bool WriteSamplePictures(CSampleFolders& folders);
bool WriteSampleFonts(CSampleFolders& folders);
bool WriteSampleFiles(CSampleFolders& folders);
bool WriteSampleScreens(CSampleFolders& folders);

// Writes the whole set below root (created when missing), ending with the stamp.
bool WriteSampleData(const std::string& root);
