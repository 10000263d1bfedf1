// Writes the sample level content below the folder named on the command line (the folder the game
// runs from): data/levels/sample/rooms.mesh, two rooms with a door, a window, a pillar and a
// cupboard, whose convex attach points make the level's visibility network, a spline attach point
// running through the door, and its materials, and a patrol path through both rooms, kept both as a
// path attach point and as patrol.path beside it. The mesh's sections (walls, pillar, ground: one
// per material) become the level's mesh sections. Also the glow textures: data/textures/flare.tga
// for the level's glows and data/engine/textures/glow.tga for the reflection maps' light flares.
#include "ToolOptions.h"
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/BezierSpline.h"
#include "scene/Path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr const char* USAGE =
    "usage: sample_level <game folder>\n"
    "Writes the sample level's meshes into data/levels/sample/ below the folder, creating it, and the\n"
    "glow textures data/textures/flare.tga and data/engine/textures/glow.tga.\n";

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

// Where a path stream keeps its identity: after version, header value and the three counts.
constexpr size_t PATH_IDENTITY_OFFSET = 20;

// A loop around each room on the floor, the two joined through the door. The identity is fixed
// after saving so the generated files are the same bytes on every run.
std::vector<uint8_t> BuildPatrolPathStream()
{
    const C3DVector room1[] = {{2, 8, 0}, {7, 8, 0}, {8, 5, 0}, {7, 1, 0}, {2, 1, 0}};
    const C3DVector room2[] = {{13, 5, 0}, {15, 8.5f, 0}, {19, 3, 0}, {14, 1.5f, 0}};
    C3DPath path;
    for (size_t i = 0; i < std::size(room1); ++i)
        path.AddSegment(room1[i], room1[(i + 1) % std::size(room1)], "patrol", 0.1f, 0);
    path.AddSegment({8, 5, 0}, {10.2f, 5, 0}, "door", 0.1f, 0);
    path.AddSegment({10.2f, 5, 0}, {13, 5, 0}, "door", 0.1f, 0);
    for (size_t i = 0; i < std::size(room2); ++i)
        path.AddSegment(room2[i], room2[(i + 1) % std::size(room2)], "patrol", 0.1f, 0);
    CMemoryIOStream stream;
    if (!path.Save(stream))
        return {};
    std::vector<uint8_t> bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    for (size_t i = 0; i < sizeof(platform::Guid); ++i)
        bytes[PATH_IDENTITY_OFFSET + i] = uint8_t(0x70 + 3 * i);
    return bytes;
}

constexpr int GLOW_TEXTURE_SIZE = 64;

// A white disc whose alpha falls from the centre to the rim: full inside the given fraction of the
// radius (the flare keeps a bright core), then smoothly down to 0 at the rim.
std::vector<uint32_t> SoftDisc(double core)
{
    std::vector<uint32_t> pixels(size_t(GLOW_TEXTURE_SIZE) * GLOW_TEXTURE_SIZE);
    const double half = GLOW_TEXTURE_SIZE * 0.5;
    for (int y = 0; y < GLOW_TEXTURE_SIZE; ++y)
        for (int x = 0; x < GLOW_TEXTURE_SIZE; ++x)
        {
            const double r = std::hypot((x + 0.5 - half) / half, (y + 0.5 - half) / half);
            const double t = std::clamp((1.0 - r) / (1.0 - core), 0.0, 1.0);
            const double alpha = t * t * (3.0 - 2.0 * t);
            pixels[size_t(y) * GLOW_TEXTURE_SIZE + x] = uint32_t(std::lround(255.0 * alpha)) << 24 | 0xFFFFFFu;
        }
    return pixels;
}

// The glow textures, written by the engine's own Targa writer; false (logged) when one fails.
bool WriteGlowTextures(const std::string& gameFolder, std::vector<std::string>& written)
{
    const std::pair<const char*, double> textures[] = {{"data/textures/flare.tga", 0.25},
                                                       {"data/engine/textures/glow.tga", 0.0}};
    for (const auto& [name, core] : textures)
    {
        const std::filesystem::path target = std::filesystem::path(gameFolder) / name;
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        std::vector<uint32_t> pixels = SoftDisc(core);
        CMaterial material;
        material.CreateFromPixels(pixels.data(), 4, GLOW_TEXTURE_SIZE, GLOW_TEXTURE_SIZE, 0xFF0000, 0xFF00, 0xFF,
                                  0xFF000000u, 0, target.filename().c_str(), true);
        if (!material.SaveTarga(target.c_str(), false, 0))
        {
            std::fprintf(stderr, "sample_level: could not write %s\n", target.c_str());
            return false;
        }
        written.push_back(target.string());
    }
    return true;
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

    const std::vector<uint8_t> patrol = BuildPatrolPathStream();
    const std::string patrolPath = folder + "/patrol.path";
    CFileIOStream patrolFile;
    patrolFile.Open(patrolPath.c_str(), true);
    const bool patrolWritten = !patrol.empty() && patrolFile.Write(patrol.data(), 1, uint32_t(patrol.size()));
    if (!patrolFile.Close() || !patrolWritten)
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", patrolPath.c_str());
        return 1;
    }

    const std::string path = folder + "/rooms.mesh";
    std::unique_ptr<CShadedMesh> rooms = BuildSampleRoomsMesh();
    AddDoorSpline(*rooms);
    auto patrolPoint = std::make_unique<CPathAttachment>();
    patrolPoint->m_attachType = ATTACH_PATH;
    patrolPoint->m_block = patrol;
    rooms->AddAttachPoint(std::move(patrolPoint), false, -1);
    if (!rooms->SaveToFile(path.c_str()))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", path.c_str());
        return 1;
    }
    std::vector<std::string> textures;
    if (!WriteGlowTextures(argv[1], textures))
        return 1;
    std::printf("%s\n%s\n", path.c_str(), patrolPath.c_str());
    for (const std::string& texture : textures)
        std::printf("%s\n", texture.c_str());
    return 0;
}
