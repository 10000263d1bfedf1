// A test program started from any folder writes its debug files into its own build folder, never
// into the folder it was started from (a source tree once collected a packed texture that way).
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace
{

constexpr const char* DEBUG_FILE = "ProgramFolderTest_debug.tga";

// Disabled so that only the test below runs it, as a child process: writes a debug file where the
// engine writes one, the current folder.
TEST(ProgramFolder, DISABLED_ChildWritesADebugFile)
{
    std::ofstream(DEBUG_FILE) << "debug";
}

TEST(ProgramFolder, DebugFilesLandInTheProgramsFolder)
{
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path landed = program.parent_path() / DEBUG_FILE;
    std::filesystem::remove(landed);
    test::TempDir started;
    test::TempDir streams;
    // The child runs its one test whichever shard of the suite this test runs in.
    test::ScopedEnv wholeSuite("GTEST_TOTAL_SHARDS", nullptr);
    test::ScopedEnv firstShard("GTEST_SHARD_INDEX", nullptr);
    ASSERT_EQ(test::RunProgram(program.c_str(),
                               {"--gtest_also_run_disabled_tests",
                                "--gtest_filter=ProgramFolder.DISABLED_ChildWritesADebugFile"},
                               streams, started.Path()),
              0)
        << streams.ReadFile("error.txt");
    EXPECT_TRUE(std::filesystem::is_empty(started.Path()));
    EXPECT_TRUE(std::filesystem::exists(landed));
    std::filesystem::remove(landed);
}

} // namespace
