// A tool refusing its arguments names the one that is wrong and why, and ends with a non-zero code.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Refusal
{
    const char* executable;
    std::vector<std::string> arguments;
    const char* said; // a line of standard error
};

TEST(ToolMessages, TheWrongArgumentIsNamed)
{
    const Refusal refusals[] = {
        {LIGHTMAP_BUILD_EXECUTABLE, {"box.mesh", "abc"},
         "lightmap_build: the metres per texel \"abc\" is not a number above 0\n"},
        {LIGHTMAP_BUILD_EXECUTABLE, {"box.mesh", "0.5", "300"},
         "lightmap_build: the texture size \"300\" is not a power of two from 8 to 4096\n"},
        {LIGHTMAP_BUILD_EXECUTABLE, {"box.mesh", "0.5", "256", "65"},
         "lightmap_build: the light sets \"65\" is not a whole number from 1 to 64\n"},
        {LIGHTMAP_BUILD_EXECUTABLE, {"box.mesh", "0.5", "256", "1", "2"},
         "lightmap_build: the single texture \"2\" is not 0 or 1\n"},
        {LIGHTMAP_BUILD_EXECUTABLE, {"box.mesh", "0.5", "256", "1", "0", "extra"},
         "lightmap_build: too many arguments\n"},
        // /proc takes no new folders: the path cannot be made, and the system's reason is given.
        {PHYSICS_LEVEL_EXECUTABLE, {"/proc/zentaro-missing"},
         "physics_level: cannot make the folder /proc/zentaro-missing/"},
        {SAMPLE_LEVEL_EXECUTABLE, {"/proc/zentaro-missing"},
         "sample_level: cannot make the folder /proc/zentaro-missing/"},
    };
    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.said);
        test::TempDir work;
        test::TempDir streams;
        EXPECT_NE(test::RunProgram(refusal.executable, refusal.arguments, streams, work.Path()), 0);
        const std::string error = streams.ReadFile("error.txt");
        EXPECT_NE(error.find(refusal.said), std::string::npos) << error;
        EXPECT_EQ(error.find("not a folder"), std::string::npos) << error;
    }
}

} // namespace
