// A test program started from any folder writes its debug files into its own build folder, never
// into the folder it was started from (a source tree once collected a packed texture that way).
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace
{

constexpr const char* DEBUG_FILE = "ProgramFolderTest_debug.tga";
constexpr const char* CHILD_SWITCH = "ZENTARO_PROGRAM_FOLDER_CHILD";

// Run only as the child below: writes a debug file where the engine writes one, the current folder.
TEST(ProgramFolder, ChildWritesADebugFile)
{
    if (!std::getenv(CHILD_SWITCH))
        GTEST_SKIP() << "run by ProgramFolder.DebugFilesLandInTheProgramsFolder";
    std::ofstream(DEBUG_FILE) << "debug";
}

TEST(ProgramFolder, DebugFilesLandInTheProgramsFolder)
{
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path landed = program.parent_path() / DEBUG_FILE;
    std::filesystem::remove(landed);
    test::TempDir started;
    test::TempDir streams;
    test::ScopedEnv child(CHILD_SWITCH, "1");
    ASSERT_EQ(test::RunProgram(program.c_str(), {"--gtest_filter=ProgramFolder.ChildWritesADebugFile"}, streams,
                               started.Path()),
              0)
        << streams.ReadFile("error.txt");
    EXPECT_TRUE(std::filesystem::is_empty(started.Path()));
    EXPECT_TRUE(std::filesystem::exists(landed));
    std::filesystem::remove(landed);
}

} // namespace
