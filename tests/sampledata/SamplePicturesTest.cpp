// The generated pictures as ImageMagick reads them: each portrait's own colour with the four
// corners where they belong, and the tree-link texture's quadrants.
#include "SampleDataTestSupport.h"

#include "SampleData.h"

#include <gtest/gtest.h>

#include <cstdio>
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

TEST(SamplePictures, PortraitsHaveTheirOwnColourAndTheFourCornersInPlace)
{
    const std::string folder = test::SampleDataFolder() + "/data/textures/helpers/";
    std::set<uint32_t> colours;
    for (int32_t index = 0; index <= 58; ++index)
        colours.insert(GetSamplePortraitColor(index));
    EXPECT_EQ(colours.size(), 59u);
    for (const uint32_t corner : SAMPLE_PICTURE_CORNERS)
        EXPECT_EQ(colours.count(corner), 0u);

    for (int32_t index : {0, 1, 29, 58})
    {
        char name[32];
        std::snprintf(name, sizeof(name), "head_%02i.tga", index);
        SCOPED_TRACE(name);
        const std::string path = folder + name;
        EXPECT_EQ(MagickSize(path), "32x32");
        EXPECT_EQ(MagickPixel(path, 16, 16), GetSamplePortraitColor(index));
        EXPECT_EQ(MagickPixel(path, 0, 0), SAMPLE_PICTURE_CORNERS[0]);
        EXPECT_EQ(MagickPixel(path, 31, 0), SAMPLE_PICTURE_CORNERS[1]);
        EXPECT_EQ(MagickPixel(path, 0, 31), SAMPLE_PICTURE_CORNERS[2]);
        EXPECT_EQ(MagickPixel(path, 31, 31), SAMPLE_PICTURE_CORNERS[3]);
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

} // namespace
