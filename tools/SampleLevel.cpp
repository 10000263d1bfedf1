// Writes the sample level content below the folder named on the command line (the folder the game
// runs from): data/levels/sample/rooms.mesh, two rooms with a door, a window, a pillar and a
// cupboard, whose convex attach points make the level's visibility network, with its materials.
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "ToolOptions.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{

constexpr const char* USAGE =
    "usage: sample_level <game folder>\n"
    "Writes the sample level's meshes into data/levels/sample/ below the folder, creating it.\n";

constexpr const char* LEVEL_FOLDER = "data/levels/sample";

} // namespace

int main(int argc, char** argv)
{
    if (int exitCode = ReadToolOptions(argc, argv, "sample_level", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    if (argc != 2)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::string folder = std::string(argv[1]) + "/" + LEVEL_FOLDER;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
    {
        std::fprintf(stderr, "sample_level: %s is not a folder\n", folder.c_str());
        return 1;
    }
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();

    const std::string path = folder + "/rooms.mesh";
    if (!BuildSampleRoomsMesh()->SaveToFile(path.c_str()))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
