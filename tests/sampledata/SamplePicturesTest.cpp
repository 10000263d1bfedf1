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

} // namespace
