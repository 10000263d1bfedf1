// Writes the sample meshes and a sample texture into the folder named on the command line: a
// textured box, a sphere, a skinned two-bone strip and a mesh carrying attach points with a part
// sub-mesh and a cross-reference to the box, a room with a light for lightmap builds, each with its
// materials container, and one texture.
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "ToolOptions.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace
{

constexpr const char* USAGE =
    "usage: sample_meshes <output folder>\n"
    "Writes the sample meshes (box, sphere, skinned strip, attach-point mesh, lit room), their\n"
    "materials containers and a checker texture into the folder, creating it.\n";

bool Save(CShadedMesh& mesh, const std::string& folder, const char* name)
{
    const std::string path = folder + "/" + name;
    if (mesh.SaveToFile(path.c_str()))
        return true;
    std::fprintf(stderr, "sample_meshes: could not write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (int exitCode = ReadToolOptions(argc, argv, "sample_meshes", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    if (argc != 2)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::string folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
    {
        std::fprintf(stderr, "sample_meshes: %s is not a folder\n", folder.c_str());
        return 1;
    }
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();

    bool ok = true;
    ok = Save(*BuildSampleBoxMesh(), folder, "box.mesh") && ok;
    ok = Save(*BuildSampleSphereMesh(), folder, "sphere.mesh") && ok;
    ok = Save(*BuildSampleSkinnedStripMesh(), folder, "strip.mesh") && ok;
    ok = Save(*BuildSampleAttachMesh("box.mesh"), folder, "attach.mesh") && ok;
    ok = Save(*BuildSampleRoomMesh(), folder, "room.mesh") && ok;

    CSourceDataSet dataSet;
    std::unique_ptr<CMaterial> texture(
        BuildCheckerMaterial("Checker", 32, CColor(255, 128, 0), CColor(0, 64, 255)));
    const std::string texturePath = folder + "/checker.tex";
    if (!dataSet.SaveAsset(texturePath.c_str(), texture.get(), false, true))
    {
        std::fprintf(stderr, "sample_meshes: could not write %s\n", texturePath.c_str());
        ok = false;
    }
    return ok ? 0 : 1;
}
