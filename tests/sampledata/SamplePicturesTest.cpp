// The generated pictures as ImageMagick reads them: each portrait's own colour with the four
// corners where they belong, and the tree-link texture's quadrants. The sliding puzzle's pictures
// are told apart tile by tile.
#include "SampleDataTestSupport.h"

#include "SampleData.h"
#include "SampleMiniGames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace
{

// The colour ImageMagick reads at (x, y), as 0xFFRRGGBB; 0 when it cannot read the file.
uint32_t MagickPixel(const std::string& path, int32_t x, int32_t y)
{
    int exitCode = 0;
    const std::string output = test::RunCommand("convert '" + path + "' -depth 8 -format '%[fx:int(255*p{" +
                                                    std::to_string(x) + "," + std::to_string(y) +
                                                    "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
                                                    std::to_string(y) + "}.g)],%[fx:int(255*p{" +
                                                    std::to_string(x) + "," + std::to_string(y) + "}.b)]' info:",
                                                &exitCode);
    unsigned r = 0, g = 0, b = 0;
    if (exitCode != 0 || std::sscanf(output.c_str(), "%u,%u,%u", &r, &g, &b) != 3)
    {
        ADD_FAILURE() << "ImageMagick could not read " << path << ": " << output;
        return 0;
    }
    return 0xFF000000u | r << 16 | g << 8 | b;
}

std::string MagickSize(const std::string& path)
{
    int exitCode = 0;
    return test::RunCommand("convert '" + path + "' -format '%wx%h' info:", &exitCode);
}

TEST(SamplePictures, PortraitsAreFacesOnTheirOwnColourWithNoTestPattern)
{
    const std::string folder = test::SampleDataFolder() + "/data/textures/helpers/";
    std::set<uint32_t> colours;
    for (int32_t index = 0; index <= 58; ++index)
        colours.insert(GetSamplePortraitColor(index));
    EXPECT_EQ(colours.size(), 59u);

    const uint32_t last = SAMPLE_FACE_SIZE - 1, middle = SAMPLE_FACE_SIZE / 2;
    for (int32_t index : {0, 1, 29, 58})
    {
        char name[32];
        std::snprintf(name, sizeof(name), "head_%02i.tga", index);
        SCOPED_TRACE(name);
        const std::string path = folder + name;
        const std::vector<uint32_t> face = PaintSampleFace(index, SAMPLE_FACE_SIZE);
        EXPECT_EQ(MagickSize(path), std::to_string(SAMPLE_FACE_SIZE) + "x" + std::to_string(SAMPLE_FACE_SIZE));
        // The portrait's colour around the head, the face in the middle, as the readers show it.
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{last, 0u}, std::pair{0u, last}, std::pair{last, last}})
            EXPECT_EQ(MagickPixel(path, x, y), GetSamplePortraitColor(index)) << x << ", " << y;
        EXPECT_EQ(MagickPixel(path, middle, middle), face[size_t(middle) * SAMPLE_FACE_SIZE + middle]);
        EXPECT_NE(face[size_t(middle) * SAMPLE_FACE_SIZE + middle], GetSamplePortraitColor(index));
    }
}

TEST(SamplePictures, TreeLinksHasFourQuadrantsAndTheDefaultTextureIsThere)
{
    const std::string engine = test::SampleDataFolder() + "/data/engine/textures/";
    const std::string path = engine + "treelinks.tga";
    EXPECT_EQ(MagickPixel(path, 8, 8), SAMPLE_PICTURE_CORNERS[0]);
    EXPECT_EQ(MagickPixel(path, 24, 8), SAMPLE_PICTURE_CORNERS[1]);
    EXPECT_EQ(MagickPixel(path, 8, 24), SAMPLE_PICTURE_CORNERS[2]);
    EXPECT_EQ(MagickPixel(path, 24, 24), SAMPLE_PICTURE_CORNERS[3]);
    EXPECT_EQ(MagickSize(engine + "default.tga"), "32x32");
}

// A player solves the puzzle by eye: a hidden swap of two tiles that look alike leaves a picture
// that looks whole. Every two tiles of every picture differ visibly, pixel for pixel.
TEST(SamplePictures, EveryTileOfEveryPuzzlePictureLooksUnlikeEveryOther)
{
    constexpr int32_t SIDE = 4, TILES = SIDE * SIDE - 1, TILE = SAMPLE_PUZZLE_PICTURE_SIZE / SIDE;
    // Mean difference per channel, of 255.
    constexpr double VISIBLE = 12.0;
    for (int32_t picture = 0; picture < SAMPLE_PUZZLE_PICTURES; ++picture)
    {
        const std::vector<uint32_t> pixels = PaintSamplePuzzlePicture(picture);
        ASSERT_EQ(pixels.size(), size_t(SAMPLE_PUZZLE_PICTURE_SIZE * SAMPLE_PUZZLE_PICTURE_SIZE));
        // Tile t (0 to 14) is the block t / 4 across and t % 4 down; the last block is the gap's.
        auto at = [&](int32_t tile, int32_t x, int32_t y)
        { return pixels[size_t((tile % SIDE * TILE + y) * SAMPLE_PUZZLE_PICTURE_SIZE + tile / SIDE * TILE + x)]; };
        double closest = 255.0;
        for (int32_t a = 0; a < TILES; ++a)
            for (int32_t b = a + 1; b < TILES; ++b)
            {
                int64_t sum = 0;
                for (int32_t y = 0; y < TILE; ++y)
                    for (int32_t x = 0; x < TILE; ++x)
                    {
                        const uint32_t p = at(a, x, y), q = at(b, x, y);
                        for (int32_t shift : {0, 8, 16})
                            sum += std::abs(int32_t((p >> shift) & 0xFF) - int32_t((q >> shift) & 0xFF));
                    }
                const double mean = double(sum) / double(TILE * TILE * 3);
                closest = std::min(closest, mean);
                EXPECT_GT(mean, VISIBLE) << "picture " << picture + 1 << ", tiles " << a + 1 << " and " << b + 1;
            }
        std::printf("picture %d: the closest two tiles differ by %.1f per channel\n", picture + 1, closest);
    }
}

} // namespace
