// The lightmap tool, run as a program on the generated sample room in a temporary folder.
#include "anim/AnimSeams.h"
#include "anim/LightmapManager.h"
#include "core/MobFile.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace
{

// Returns the raw value of std::system, which on POSIX is a wait status and not the exit code: a
// program that exits with 2 gives 2 << 8, that is 512. Zero still means success.
int RunIn(const std::string& folder, const std::string& command)
{
    // The && keeps the command from running in the wrong folder: if cd fails, its failure becomes
    // the result. The quotes hold a path with spaces together.
    const std::string line = "cd \"" + folder + "\" && " + command + " > /dev/null 2>&1";
    return std::system(line.c_str());
}

int RunTool(const test::TempDir& dir, const std::string& arguments)
{
    return RunIn(dir.Path(), std::string("\"") + LIGHTMAP_BUILD_EXECUTABLE + "\" " + arguments);
}

int MakeSamples(const test::TempDir& dir)
{
    return RunIn(dir.Path(), std::string("\"") + SAMPLE_MESHES_EXECUTABLE + "\" .");
}

// A file that can't be opened gives an empty string and no error, the same as an empty file.
std::string Bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keyed by bare file name, so that the contents of two temporary folders can be matched.
// Subfolders are not entered.
std::map<std::string, std::string> FolderBytes(const test::TempDir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = Bytes(entry.path());
    return files;
}

// Red + green + blue of the lit colour of the floor at (x, y), 0 when no floor face holds it.
int FloorLight(CMeshInstance& instance, float x, float y)
{
    const CMeshGeometry* geometry = instance.GetMesh()->GetGeometry();
    for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
    {
        C3DVector p[3];
        for (uint32_t k = 0; k < 3; ++k)
            geometry->GetVertexPosition(geometry->GetFaceVertex(f, k), p[k]);
        // A wall triangle with an edge on the floor still has a corner above it, so the test asks
        // for all three heights to be exactly zero.
        if (p[0].z != 0.0f || p[1].z != 0.0f || p[2].z != 0.0f)
            continue;
        // Barycentric weights of corners 1 and 2 in the floor plane.
        const float ax = p[1].x - p[0].x, ay = p[1].y - p[0].y;
        const float bx = p[2].x - p[0].x, by = p[2].y - p[0].y;
        // Twice the signed area of the triangle. Its sign cancels in the divisions below, so
        // either winding works. With corners (0, 0), (1, 0), (1, 1) and the point (0.75, 0.25),
        // det is 1, u is 0.5 and v is 0.25, which leaves 0.25 for corner 0.
        const float det = ax * by - ay * bx;
        if (std::fabs(det) < 1e-6f)
            continue;
        const float qx = x - p[0].x, qy = y - p[0].y;
        const float u = (qx * by - qy * bx) / det;
        const float v = (ax * qy - ay * qx) / det;
        // The slack keeps a point on an edge shared by two triangles from being refused by both
        // through rounding; the first face that accepts it is used.
        if (u < -1e-4f || v < -1e-4f || u + v > 1.0001f)
            continue;
        const uint32_t colour = instance.SampleFaceColour(f, u, v, false);
        return int(colour >> 16 & 0xFF) + int(colour >> 8 & 0xFF) + int(colour & 0xFF);
    }
    return 0;
}

TEST(LightmapTool, RoomGetsLightmapsThatLoadAndLightTheFloorUnderItsLight)
{
    test::TempDir dir;
    ASSERT_EQ(MakeSamples(dir), 0);
    const std::string roomBefore = Bytes(dir / "room.mesh");
    ASSERT_EQ(RunTool(dir, "room.mesh"), 0);
    EXPECT_NE(Bytes(dir / "room.mesh"), roomBefore) << "the mesh is written back with its channel 2";
    EXPECT_GT(CountMobEntries((dir / "room_LtMap.mob").c_str(), 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "LMDebug_0.tga"));
    EXPECT_FALSE(std::filesystem::exists(dir / "room_LtMap.mob.new"));

    // The same input elsewhere: the same bytes out.
    test::TempDir again;
    ASSERT_EQ(MakeSamples(again), 0);
    // The arguments are spelled out here and left out in the first run, so equal bytes also show
    // that these act as the defaults.
    ASSERT_EQ(RunTool(again, "room.mesh 0.5 256 1 0"), 0);
    const auto firstRun = FolderBytes(dir);
    const auto secondRun = FolderBytes(again);
    // The loop below walks the first run, so an extra file in the second would go unseen without
    // this size check.
    ASSERT_EQ(firstRun.size(), secondRun.size());
    for (const auto& [name, bytes] : firstRun)
        EXPECT_TRUE(secondRun.count(name) && secondRun.at(name) == bytes) << name;
    // A mesh that already has lightmaps is built afresh.
    ASSERT_EQ(RunTool(again, "room.mesh"), 0);
    EXPECT_GT(CountMobEntries((again / "room_LtMap.mob").c_str(), 0), 0u);

    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    {
        CSourceDataSet dataSet;
        SetWorldDataSet(&dataSet);
        {
            CLightMapManager manager;
            auto* room = dynamic_cast<CShadedMesh*>(dataSet.GetAssetByName((dir / "room.mesh").c_str()));
            ASSERT_NE(room, nullptr);
            ASSERT_TRUE(room->HasChannel(2, true));
            {
                // The inner scope destroys the instance before the manager, so that the check
                // after it can see the record go.
                CMeshInstance instance;
                instance.Init(room, nullptr, nullptr);
                ASSERT_FALSE(instance.m_lightmaps.empty());
                EXPECT_NE(manager.FindRecord(&instance), nullptr);
                for (const CMaterial* lightmap : instance.m_lightmaps)
                    EXPECT_NE(lightmap, nullptr);
                // Each sample is a sum of three channels, at most 765, and the middle must lead
                // the four points near the corners by more than 150.
                const int centre = FloorLight(instance, 3.0f, 3.0f);
                EXPECT_GT(centre, 0);
                for (const auto& [x, y] : {std::pair{0.3f, 0.3f}, {5.7f, 0.3f}, {0.3f, 5.7f}, {5.7f, 5.7f}})
                    EXPECT_GT(centre, FloorLight(instance, x, y) + 150) << x << ", " << y;
            }
            EXPECT_TRUE(manager.GetRecords().empty());
        }
        // Destroyed while it is the world's data set, so that the mesh releases its materials into it.
    }
    EXPECT_EQ(GetWorldDataSet(), nullptr);
}

TEST(LightmapTool, SeveralLightSetsASingleTextureAndTheDefaultLights)
{
    test::TempDir dir;
    ASSERT_EQ(MakeSamples(dir), 0);
    ASSERT_EQ(RunTool(dir, "room.mesh 1.0 64 3 1"), 0);
    const uint32_t entries = CountMobEntries((dir / "room_LtMap.mob").c_str(), 0);
    EXPECT_GT(entries, 0u);
    EXPECT_EQ(entries % 3, 0u) << "every light set has the same lightmaps";
    // Debug images are numbered from 0 across the sets, one for each entry, so the last is entries
    // - 1.
    EXPECT_TRUE(std::filesystem::exists(dir / ("LMDebug_" + std::to_string(entries - 1) + ".tga")));
    // The light turns between the sets, so each set has lightmaps of its own.
    const uint32_t perSet = entries / 3;
    // Images lie set after set: image i of set k is number k * perSet + i. With 6 entries perSet
    // is 2, and image 1 is compared with 3 and 5.
    for (uint32_t i = 0; i < perSet; ++i)
    {
        const std::string first = Bytes(dir / ("LMDebug_" + std::to_string(i) + ".tga"));
        EXPECT_NE(first, Bytes(dir / ("LMDebug_" + std::to_string(perSet + i) + ".tga"))) << i;
        EXPECT_NE(first, Bytes(dir / ("LMDebug_" + std::to_string(2 * perSet + i) + ".tga"))) << i;
    }

    // A mesh without light attach points is lit by the default lights.
    ASSERT_EQ(RunTool(dir, "box.mesh"), 0);
    EXPECT_GT(CountMobEntries((dir / "box_LtMap.mob").c_str(), 0), 0u);
}

TEST(LightmapTool, BadInputFailsAndWritesNothing)
{
    test::TempDir dir;
    EXPECT_NE(RunTool(dir, "missing.mesh"), 0);
    dir.WriteFile("junk.mesh", "not a mesh");
    EXPECT_NE(RunTool(dir, "junk.mesh"), 0);
    EXPECT_EQ(Bytes(dir / "junk.mesh"), "not a mesh");
    ASSERT_EQ(MakeSamples(dir), 0);
    // These are refused with exit code 2, whereas the bad files above need just some non-zero
    // result. The sample room.mesh exists by now, so a missing mesh can't be what makes them fail.
    for (const char* arguments :
         {"", "room.mesh nan", "room.mesh -1", "room.mesh 0.5 100", "room.mesh 0.5 256 0",
          "room.mesh 0.5 256 1 2", "room.mesh 0.5 256 1 0 extra"})
        EXPECT_EQ(RunTool(dir, arguments), 2 << 8) << arguments;
    EXPECT_FALSE(std::filesystem::exists(dir / "missing_LtMap.mob"));
    EXPECT_FALSE(std::filesystem::exists(dir / "junk_LtMap.mob"));
    EXPECT_FALSE(std::filesystem::exists(dir / "room_LtMap.mob"));
}

} // namespace
