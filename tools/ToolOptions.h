// What every command-line tool does with options before it reads its arguments: "--help" (or "-h")
// prints the usage on standard output and ends with 0; any other argument starting with '-' is an
// unknown option, refused on standard error with the usage, ending with 2. A tool with options of
// its own takes them out of the list first, so nothing that looks like an option is ever taken for
// a file or folder name.
#pragma once

#include <cstdio>
#include <cstring>

constexpr int TOOL_OPTIONS_READ = -1;
constexpr int TOOL_EXIT_USAGE = 2;

// TOOL_OPTIONS_READ when the tool goes on with its arguments, else the exit code. The usage names
// the tool and may run over several lines; it ends with a newline.
inline int ReadToolOptions(int argc, char** argv, const char* name, const char* usage)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i][0] == '-')
        {
            std::fprintf(stderr, "%s: unknown option '%s'\n%s", name, argv[i], usage);
            return TOOL_EXIT_USAGE;
        }
    }
    return TOOL_OPTIONS_READ;
}
