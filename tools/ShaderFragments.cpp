// Writes the vertex-shader fragment files below the folder given on the command line:
//   shader_fragments <folder>   ->   <folder>/data/engine/dx9/*.nvo
#include "ShaderFragmentLibrary.h"
#include "ToolOptions.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace
{

// Ends with a newline because ReadToolOptions and main print it as it stands.
constexpr const char* USAGE =
    "usage: shader_fragments <folder>\n"
    "Writes the vertex-shader fragment files into <folder>/data/engine/dx9/, one path per line; the\n"
    "game's folder is the one that holds its executable.\n";

// Written beside the old file and renamed over it, so a failed run leaves the old one whole.
bool WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return false;
    std::filesystem::path temporary = path;
    // Appends to the file name, giving "skinning.nvo.tmp" in the same folder, so the rename never
    // has to cross file systems.
    temporary += ".tmp";
    {
        // Binary mode keeps line ends as they are in the text, and trunc discards a leftover
        // temporary file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
        // Closing flushes the buffer, so a full disk may show only now; the test has to come after
        // it. A failed open is caught there too.
        out.close();
        if (!out)
        {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error)
        std::filesystem::remove(temporary, error);
    return !error;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before the argument count is checked, so "--help" works beside any number of arguments.
    // Its 0 is a real exit code, hence the comparison with TOOL_OPTIONS_READ.
    if (int exitCode = ReadToolOptions(argc, argv, "shader_fragments", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    if (argc != 2)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::filesystem::path folder = argv[1];
    for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
    {
        std::filesystem::path path = folder / file.name;
        if (!WriteFile(path, file.text))
        {
            std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
            return 1;
        }
        std::printf("%s\n", path.string().c_str());
    }
    return 0;
}
