// Writes the sample level content below the folder named on the command line (the folder the game
// runs from): data/levels/sample/rooms.mesh, two rooms with a door, a window, a pillar and a
// cupboard, whose convex attach points make the level's visibility network, a spline attach point
// running through the door, and its materials. The mesh's sections (walls, pillar, ground: one per
// material) become the level's mesh sections.
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/BezierSpline.h"
#include "ToolOptions.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace
{

constexpr const char* USAGE =
    "usage: sample_level <game folder>\n"
    "Writes the sample level's meshes into data/levels/sample/ below the folder, creating it.\n";

constexpr const char* LEVEL_FOLDER = "data/levels/sample";

// The door's floor centre in the wall between the rooms; the spline runs along x through it.
constexpr C3DVector DOOR_CENTRE(10.2f, 5.0f, 0.0f);

// A spline attach point at the door: three control points 1 m above the floor, from room 1 through
// the door into room 2, in the attach point's frame, with its handles along the curve.
void AddDoorSpline(CShadedMesh& mesh)
{
    CBezierSpline spline;
    for (float x : {-3.0f, 0.0f, 3.0f})
    {
        CBezierControlPoint point;
        point.m_position = C3DVector(x, 0.0f, 1.0f);
        point.m_firstHandle = C3DVector(x - 1.0f, 0.0f, 1.0f);
        point.m_secondHandle = C3DVector(x + 1.0f, 0.0f, 1.0f);
        spline.m_points.push_back(point);
    }
    spline.UpdateBounds();
    float box[BEZIER_BOX_FLOATS] = {spline.m_box.m_min.x, spline.m_box.m_min.y, spline.m_box.m_min.z,
                                    spline.m_box.m_max.x, spline.m_box.m_max.y, spline.m_box.m_max.z};
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    SerializeUInt32(spline.m_firstValue, stream, true);
    SerializeBytes(&spline.m_secondValue, 1, stream, true);
    SerializeUInt32(spline.m_thirdValue, stream, true);
    SerializeFloatArray(box, BEZIER_BOX_FLOATS, stream, true);
    spline.SerializePoints(stream, true, false);

    auto point = CreateAttachPoint(ATTACH_SPLINE);
    point->m_attachType = ATTACH_SPLINE;
    point->m_xform = CXForm(DOOR_CENTRE);
    auto& block = static_cast<CSplineAttachment&>(*point).m_block;
    block.assign(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    mesh.AddAttachPoint(std::move(point), false, -1);
}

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
    std::unique_ptr<CShadedMesh> rooms = BuildSampleRoomsMesh();
    AddDoorSpline(*rooms);
    if (!rooms->SaveToFile(path.c_str()))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
