// The sample terrain tool as a process: its height image, read back as the engine reads Targa files
// and built into a terrain whose plain and hill stand at their closed-form heights.
#include "image/GenericDib.h"
#include "support/TempDir.h"
#include "terrain/PatchGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr int SIZE = 65;
constexpr size_t HEADER = 18;

std::string RunTool(const test::TempDir& folder)
{
    const std::string command = std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "' '" + folder.Path() + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return folder.ReadFile("data/terrain/heights.tga");
}

// Pixel (x, y) of the image, row 0 at the top: the file stores the bottom row first.
uint32_t PixelValue(const std::string& file, int x, int y)
{
    const size_t at = HEADER + 3 * (size_t(SIZE - 1 - y) * SIZE + x);
    return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 | uint32_t(uint8_t(file[at + 2])) << 16;
}

// World position of the corner sampled at image fraction s, for a 64-cell terrain of extent 64.
float WorldAt(float s)
{
    return (s * (3.0f * 64.0f + 2.0f) - 1.0f) / 3.0f;
}

} // namespace

TEST(SampleTerrain, HeightImageHoldsThePlainTheHillAndTheRidge)
{
    test::TempDir first, second;
    const std::string file = RunTool(first);
    ASSERT_EQ(file.size(), HEADER + 3 * SIZE * SIZE);
    EXPECT_EQ(file, RunTool(second)); // the same bytes every run
    EXPECT_EQ(uint8_t(file[2]), 2);
    EXPECT_EQ(uint8_t(file[12]) | uint8_t(file[13]) << 8, SIZE);
    EXPECT_EQ(uint8_t(file[14]) | uint8_t(file[15]) << 8, SIZE);
    EXPECT_EQ(uint8_t(file[16]), 24);
    EXPECT_EQ(uint8_t(file[17]), 0);

    const uint32_t plain = 1677722; // 0.1 of 16777215, rounded
    EXPECT_EQ(PixelValue(file, 24, 24), 16777215u); // the hill top
    EXPECT_EQ(PixelValue(file, 2, 60), plain);
    EXPECT_EQ(PixelValue(file, 60, 60), plain);
    EXPECT_EQ(PixelValue(file, 48, 32), uint32_t(std::lround(0.45 * 16777215.0))); // on the ridge's crest
    EXPECT_GT(PixelValue(file, 24, 30), PixelValue(file, 24, 36)); // falling away from the top

    // The engine's Targa reader sees the same pixels in the same rows.
    QZGenericDibImpl image(reinterpret_cast<const uint8_t*>(file.data()), uint32_t(file.size()));
    for (const auto& [x, y] : {std::pair{24, 10}, {2, 60}, {48, 32}, {30, 24}})
    {
        const uint32_t value = PixelValue(file, x, y);
        const uint32_t bgr = (value & 0xFF) << 16 | (value & 0xFF00) | (value >> 16);
        EXPECT_EQ(uint32_t(image.GetPixel(x, y)) & 0xFFFFFF, bgr) << x << ", " << y;
    }

    // Built as a terrain 64 cells wide, 10 high.
    std::vector<uint32_t> pixels(SIZE * SIZE);
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
            pixels[y * SIZE + x] = PixelValue(file, x, y);
    CPatchGroup group;
    group.BuildFromHeightfield(CHeightImage{pixels.data(), SIZE, SIZE}, C3DVector(64, 64, 10), 64, 64, C3DVector());
    EXPECT_NEAR(group.GetPointAt(C3DVector(WorldAt(0.375f), WorldAt(0.375f), 0)).z, 10.0f, 0.2f);
    EXPECT_NEAR(group.GetPointAt(C3DVector(WorldAt(0.05f), WorldAt(0.95f), 0)).z, 1.0f, 1e-3f);
    EXPECT_NEAR(group.GetPointAt(C3DVector(WorldAt(0.75f), WorldAt(0.5f), 0)).z, 4.5f, 0.2f);
}

TEST(SampleTerrain, UsageAndUnknownOptions)
{
    const std::string tool = std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "'";
    EXPECT_EQ(std::system((tool + " --help > /dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " --bogus x 2> /dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " 2> /dev/null").c_str()), 0);
}
