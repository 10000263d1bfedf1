// The tool `sample_data` as a process: its usage, refused options, and a folder it cannot use.
#include "SampleDataTestSupport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace
{

// One command line and its expected outcome; the arguments reach the shell unquoted, so "one two"
// becomes two arguments while the empty string passes none.
struct Call
{
    const char* arguments;
    int exitCode;
    const char* said; // the start of what it prints (standard output and error together)
};

TEST(SampleDataTool, AnswersHelpRefusesOptionsAndCreatesNothingThen)
{
    test::TempDir work;
    // The relative folder "out" would be created here, where the file listing below would find
    // anything written into it.
    test::ScopedCurrentFolder current(work.Path());
    const Call calls[] = {
        {"--help", 0, "usage: sample_data "},
        {"out -h", 0, "usage: sample_data "},
        {"--force", 2, "sample_data: unknown option '--force'\nusage: sample_data "},
        {"out -x", 2, "sample_data: unknown option '-x'\nusage: sample_data "},
        {"", 2, "usage: sample_data "},
        {"one two", 2, "usage: sample_data "},
    };
    for (const Call& call : calls)
    {
        int exitCode = -1;
        // RunCommand captures standard output only, so 2>&1 brings the error text into the same
        // string. The quotes keep a path with spaces in one piece.
        const std::string output =
            test::RunCommand(std::string("'") + SAMPLE_DATA_EXECUTABLE + "' " + call.arguments + " 2>&1", &exitCode);
        EXPECT_EQ(exitCode, call.exitCode) << call.arguments;
        // rfind with position 0 matches only at the start, so the usage text may continue after
        // the expected words.
        EXPECT_EQ(output.rfind(call.said, 0), 0u) << call.arguments << ": " << output;
        EXPECT_TRUE(test::ListFiles(work.Path()).empty()) << call.arguments;
    }
}

TEST(SampleDataTool, AFileInPlaceOfTheFolderFailsWithAReason)
{
    test::TempDir work;
    const std::string file = work.WriteFile("game", "not a folder");
    int exitCode = -1;
    const std::string output =
        test::RunCommand(std::string("'") + SAMPLE_DATA_EXECUTABLE + "' '" + file + "' 2>&1", &exitCode);
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(output.find("sample_data: " + file + " is not a folder"), std::string::npos) << output;
    // The refused run must leave the file's content as it was.
    EXPECT_EQ(test::ReadBytes(file), "not a folder");
}

} // namespace
