// Every tool answers --help with its usage and refuses options it does not know, before it takes
// any argument for a file or folder name.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// Starts each command-line tool as a separate program in an empty temporary folder and checks its
// exit code, what it printed and that no file was left behind. The test cases are written once and
// run for each tool in the list at the end. RunTool starts the tool and collects the results, and
// Created lists the working folder, which must stay empty.
struct Tool
{
    const char* name;
    const char* executable;
};

// GoogleTest finds this through the argument's namespace and shows the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Tool& tool, std::ostream* out)
{
    *out << tool.name;
}

struct ToolRun
{
    // A value the tools are not expected to return, so it cannot pass for the 0 or 2 the tests
    // look for.
    int exitCode = -1000;
    std::string output;
    std::string error;
};

class ToolOptionsTest : public ::testing::TestWithParam<Tool>
{
protected:
    // Runs the tool in the temporary folder with the arguments.
    ToolRun RunTool(const std::vector<std::string>& arguments)
    {
        ToolRun run;
        run.exitCode = test::RunProgram(GetParam().executable, arguments, streams, work.Path());
        run.output = streams.ReadFile("out.txt");
        run.error = streams.ReadFile("error.txt");
        return run;
    }

    // What the tool left in its working folder.
    std::vector<std::string> Created() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work.Path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The trailing space makes sure the whole name matches, not just the beginning of a longer
    // one.
    std::string Usage() const { return std::string("usage: ") + GetParam().name + " "; }

    test::TempDir work;
    // Kept apart from the working folder: the captured output.txt-style streams would otherwise
    // count as files the tool created.
    test::TempDir streams;
};

TEST_P(ToolOptionsTest, HelpPrintsTheUsageAndCreatesNothing)
{
    // In the last call the option follows a name: help still wins and "out" must not be created.
    const std::vector<std::vector<std::string>> calls = {{"--help"}, {"-h"}, {"out", "--help"}};
    for (const auto& arguments : calls)
    {
        ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments.back();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(run.output.rfind(Usage(), 0), 0u) << run.output;
        EXPECT_EQ(run.output.back(), '\n');
        EXPECT_EQ(run.error, "");
        EXPECT_TRUE(Created().empty()) << Created().front();
    }
}

TEST_P(ToolOptionsTest, UnknownOptionsAreRefusedWithTheUsage)
{
    // The unknown option comes last in each call, which is why back() names it in the expected
    // message. A lone dash counts as an option too.
    const std::vector<std::vector<std::string>> calls = {{"--bogus"}, {"-x"}, {"out", "--force"}, {"-"}};
    for (const auto& arguments : calls)
    {
        ToolRun run = RunTool(arguments);
        const std::string& option = arguments.back();
        EXPECT_EQ(run.exitCode, 2) << option;
        EXPECT_EQ(run.output, "") << option;
        const std::string said = std::string(GetParam().name) + ": unknown option '" + option + "'\n" + Usage();
        EXPECT_EQ(run.error.rfind(said, 0), 0u) << run.error;
        EXPECT_TRUE(Created().empty()) << Created().front();
    }
}

TEST_P(ToolOptionsTest, MissingArgumentsPrintTheUsageAsAnError)
{
    ToolRun run = RunTool({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error.rfind(Usage(), 0), 0u) << run.error;
    EXPECT_TRUE(Created().empty());
}

// The name is both the start of the expected usage line and the suffix of the test's name, so it
// must consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tools, ToolOptionsTest,
                         ::testing::Values(Tool{"sample_meshes", SAMPLE_MESHES_EXECUTABLE},
                                           Tool{"shader_fragments", SHADER_FRAGMENTS_EXECUTABLE},
                                           Tool{"lightmap_build", LIGHTMAP_BUILD_EXECUTABLE}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
