// The sample terrain tool writes the terrain's two debug textures: the section outline and white.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(SampleTerrain, WritesTheOutlineAndWhiteDebugTextures)
{
    test::TempDir folder;
    const std::string command = std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "' '" + folder.Path() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string outline = folder.ReadFile("data/engine/textures/outline.tga");
    const std::string white = folder.ReadFile("data/textures/white.tga");
    constexpr size_t header = 18;
    ASSERT_EQ(outline.size(), header + 4 * 32 * 32);
    ASSERT_EQ(white.size(), header + 3 * 8 * 8);
    EXPECT_EQ(uint8_t(outline[16]), 32);
    EXPECT_EQ(uint8_t(white[16]), 24);
    // A white opaque border and a transparent inside.
    const auto alphaAt = [&](int x, int y) { return uint8_t(outline[header + 4 * (size_t(y) * 32 + x) + 3]); };
    EXPECT_EQ(alphaAt(0, 0), 0xFF);
    EXPECT_EQ(alphaAt(1, 16), 0xFF);
    EXPECT_EQ(alphaAt(16, 16), 0x00);
    EXPECT_EQ(alphaAt(2, 2), 0x00);
    for (size_t i = header; i < white.size(); ++i)
        EXPECT_EQ(uint8_t(white[i]), 0xFF);
}
