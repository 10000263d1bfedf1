// The movie writer's base colour (every frame one colour, so a movie is told apart by its colour),
// the words laid over its frames, and its bit-exact output (the same options give the same bytes,
// as the sample data needs).
#include "media/MovieWriter.h"
#include "platform/bink/Bink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace
{

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(MovieWriterBaseColor, EveryFrameHasTheBaseColourAndTheMarkStillMoves)
{
    test::TempDir dir;
    MovieWriterOptions options;
    options.width = 32;
    options.height = 24;
    options.frameCount = 3;
    options.movingSquare = true;
    options.baseColor = 0x00336699; // no alpha given: drawn opaque
    for (uint32_t frame = 0; frame < options.frameCount; ++frame)
        EXPECT_EQ(GetTestMovieColor(options, frame), 0xFF336699u) << frame;
    const MovieSquare square = GetTestMovieSquare(options, 1);
    EXPECT_EQ(GetTestMoviePixel(options, 1, square.x, square.y), 0xFFCC9966u);

    const std::string path = dir / "flat.bik";
    ASSERT_TRUE(WriteTestMovie(path.c_str(), options));
    platform::HBINK bink = platform::BinkOpen(path.c_str(), 0);
    ASSERT_NE(bink, nullptr);
    std::vector<uint8_t> picture(32 * 24 * 4);
    for (uint32_t frame = 0; frame < options.frameCount; ++frame)
    {
        ASSERT_EQ(platform::BinkDoFrame(bink), 0);
        ASSERT_EQ(platform::BinkCopyToBuffer(bink, picture.data(), 32 * 4, 24, 0, 0,
                                             platform::BINKSURFACE32 | platform::BINKCOPYALL),
                  0);
        const uint8_t* corner = picture.data() + (23 * 32 + 31) * 4;
        EXPECT_EQ(corner[0], 0x99) << frame;
        EXPECT_EQ(corner[1], 0x66) << frame;
        EXPECT_EQ(corner[2], 0x33) << frame;
        platform::BinkNextFrame(bink);
    }
    platform::BinkClose(bink);

    // With the alpha option the base colour's own alpha is kept.
    options.alpha = true;
    options.baseColor = 0x80336699;
    EXPECT_EQ(GetTestMovieColor(options, 2), 0x80336699u);
}

// A clip's words: the overlay's opaque pixels lie over the background and the mark in every frame,
// its see-through ones leave both as they are.
TEST(MovieWriterBaseColor, TheOverlayLiesOverTheBackgroundAndTheMark)
{
    test::TempDir dir;
    MovieWriterOptions options;
    options.width = 32;
    options.height = 24;
    options.frameCount = 3;
    options.movingSquare = true;
    options.baseColor = 0xFF336699;
    // A white bar across the rows of the mark, from column 4 to 11.
    std::vector<uint32_t> overlay(32 * 24, 0);
    for (int32_t y = 6; y < 14; ++y)
        for (int32_t x = 4; x < 12; ++x)
            overlay[size_t(y) * 32 + size_t(x)] = 0xFFFFFFFFu;
    options.overlay = overlay.data();
    const MovieSquare square = GetTestMovieSquare(options, 1);
    ASSERT_GE(square.y, 6);
    ASSERT_LT(square.y, 14);
    ASSERT_LT(square.x, 12);
    EXPECT_EQ(GetTestMoviePixel(options, 1, 5, square.y), 0xFFFFFFFFu) << "the words hide the mark";
    EXPECT_EQ(GetTestMoviePixel(options, 1, 20, 20), 0xFF336699u);

    const std::string path = dir / "words.bik";
    ASSERT_TRUE(WriteTestMovie(path.c_str(), options));
    platform::HBINK bink = platform::BinkOpen(path.c_str(), 0);
    ASSERT_NE(bink, nullptr);
    std::vector<uint8_t> picture(32 * 24 * 4);
    for (uint32_t frame = 0; frame < options.frameCount; ++frame)
    {
        SCOPED_TRACE(frame);
        ASSERT_EQ(platform::BinkDoFrame(bink), 0);
        ASSERT_EQ(platform::BinkCopyToBuffer(bink, picture.data(), 32 * 4, 24, 0, 0,
                                             platform::BINKSURFACE32 | platform::BINKCOPYALL),
                  0);
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 32; ++x)
            {
                const uint8_t* p = picture.data() + (size_t(y) * 32 + size_t(x)) * 4;
                const uint32_t seen = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                ASSERT_EQ(seen, GetTestMoviePixel(options, frame, x, y)) << x << ", " << y;
            }
        platform::BinkNextFrame(bink);
    }
    platform::BinkClose(bink);
}

TEST(MovieWriterBaseColor, TheSameOptionsWriteTheSameBytes)
{
    test::TempDir dir;
    for (MovieContainer container : {MovieContainer::Matroska, MovieContainer::Nut})
    {
        MovieWriterOptions options;
        options.container = container;
        options.toneFrequency = 440.0f;
        options.baseColor = 0xFF102030;
        ASSERT_TRUE(WriteTestMovie((dir / "one.bik").c_str(), options));
        ASSERT_TRUE(WriteTestMovie((dir / "two.bik").c_str(), options));
        const std::string one = Bytes(dir / "one.bik");
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, Bytes(dir / "two.bik")) << int(container);
    }
}

} // namespace
