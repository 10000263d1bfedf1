// Every tool answers --help with its usage and refuses options it does not know, before it takes
// any argument for a file or folder name.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{

struct Tool
{
    const char* name;
    const char* executable;
};

void PrintTo(const Tool& tool, std::ostream* out)
{
    *out << tool.name;
}

struct ToolRun
{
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
        std::vector<char*> argv{const_cast<char*>(GetParam().executable)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work.Path().c_str());
        posix_spawn_file_actions_addopen(&actions, 1, (streams / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, (streams / "error.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ToolRun run;
        pid_t pid = -1;
        int status = 0;
        if (posix_spawn(&pid, GetParam().executable, &actions, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        posix_spawn_file_actions_destroy(&actions);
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

    std::string Usage() const { return std::string("usage: ") + GetParam().name + " "; }

    test::TempDir work;
    test::TempDir streams;
};

TEST_P(ToolOptionsTest, HelpPrintsTheUsageAndCreatesNothing)
{
    const std::vector<std::vector<std::string>> calls = {{"--help"}, {"-h"}, {"out", "--help"}};
    for (const auto& arguments : calls)
    {
        ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments.back();
        EXPECT_EQ(run.output.rfind(Usage(), 0), 0u) << run.output;
        EXPECT_EQ(run.output.back(), '\n');
        EXPECT_EQ(run.error, "");
        EXPECT_TRUE(Created().empty()) << Created().front();
    }
}

TEST_P(ToolOptionsTest, UnknownOptionsAreRefusedWithTheUsage)
{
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

INSTANTIATE_TEST_SUITE_P(Tools, ToolOptionsTest,
                         ::testing::Values(Tool{"sample_meshes", SAMPLE_MESHES_EXECUTABLE},
                                           Tool{"shader_fragments", SHADER_FRAGMENTS_EXECUTABLE},
                                           Tool{"lightmap_build", LIGHTMAP_BUILD_EXECUTABLE}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
