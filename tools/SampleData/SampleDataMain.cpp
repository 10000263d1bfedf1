// sample_data <folder>: writes the game's sample data set below <folder>/data.
#include "SampleData.h"
#include "ToolOptions.h"

#include <cstdio>

namespace
{

constexpr const char* USAGE =
    "usage: sample_data <game folder>\n"
    "Writes the sample data below <game folder>/data: sound banks with their sounds and music,\n"
    "movies, pictures, fonts, prize sets and settings files, ending with data/SampleData.stamp.\n"
    "The same bytes every run; nothing is written outside the folder.\n";

} // namespace

int main(int argc, char** argv)
{
    // Whatever ReadToolOptions returns other than TOOL_OPTIONS_READ becomes the exit status at
    // once; the folder is not touched in that case.
    if (int exitCode = ReadToolOptions(argc, argv, "sample_data", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    // argc counts the program name, so 2 means exactly one folder argument.
    if (argc != 2)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    // A true result turns into exit status 0.
    return WriteSampleData(argv[1]) ? 0 : 1;
}
