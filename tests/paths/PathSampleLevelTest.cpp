/*
 * Runs the sample level program twice into separate folders and checks that both runs write the
 * same patrol path, byte for byte. Those bytes are then loaded into a C3DPath, searched for a
 * route from one room to the other, and checked for nodes outside the floor area. Last, the rooms
 * mesh is loaded, which must hold the same bytes in its single path attach point.
 */
#include "scene/Path.h"

#include "core/IOStream.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

namespace
{

int RunSampleLevel(const std::string& folder, const test::TempDir& streams)
{
    return test::RunProgram(SAMPLE_LEVEL_EXECUTABLE, {folder}, streams);
}

int32_t LoadBytes(C3DPath& path, const std::string& bytes)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    return path.Load(stream);
}

} // namespace

TEST(PathSampleLevel, PatrolLoopThroughBothRooms)
{
    test::TempDir first, second, streams;
    ASSERT_EQ(RunSampleLevel(first.Path(), streams), 0) << streams.ReadFile("error.txt");
    ASSERT_EQ(RunSampleLevel(second.Path(), streams), 0) << streams.ReadFile("error.txt");
    const std::string name = "data/levels/sample/patrol.path";
    const std::string file = first.ReadFile(name);
    EXPECT_EQ(file, second.ReadFile(name)) << "the output is deterministic";

    C3DPath patrol;
    // The expected 2 agrees with the two edge names checked next; a failed load would give 0.
    EXPECT_EQ(LoadBytes(patrol, file), 2);
    EXPECT_EQ(patrol.GetEdgeNames(), (std::vector<std::string>{"patrol", "door"}));
    // From the north-west corner of room 1 to the east of room 2, through the door.
    const int32_t start = patrol.FindNearestNode({2, 8, 0}, nullptr);
    const int32_t goal = patrol.FindNearestNode({19, 3, 0}, nullptr);
    const int32_t door = patrol.FindNearestNode({10.2f, 5, 0}, nullptr);
    std::vector<CGraphStep> route;
    // With no cost limit and partial routes refused, success means that the goal itself was
    // reached.
    ASSERT_TRUE(patrol.FindPath(patrol.GetNode(start), patrol.GetNode(goal), &route, FLT_MAX, 1000, false));
    bool throughDoor = false;
    for (const CGraphStep& step : route)
        throughDoor = throughDoor || step.m_node == patrol.GetNode(door);
    EXPECT_TRUE(throughDoor);
    // Every node of the loop lies on the floor inside the rooms.
    for (int32_t i = 0; i < patrol.GetNodeCount(); ++i)
    {
        const C3DVector& p = patrol.GetNode(i)->m_position;
        EXPECT_TRUE(p.x > 0 && p.x < 20.4f && p.y > 0 && p.y < 10 && p.z == 0) << i;
    }

    // The rooms mesh carries the same stream as its path attach point.
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    auto dataSet = std::make_unique<CSourceDataSet>();
    SetWorldDataSet(dataSet.get());
    {
        // The inner scope destroys the mesh while the data set it was loaded under still exists;
        // the data set is released only after the closing brace.
        CShadedMesh mesh;
        ASSERT_TRUE(mesh.LoadFromFile((first / "data/levels/sample/rooms.mesh").c_str()));
        std::vector<uint32_t> paths;
        mesh.GetAttachTable().FindAttachPointsOfType(ATTACH_PATH, paths);
        ASSERT_EQ(paths.size(), 1u);
        const auto* point =
            dynamic_cast<const CPathAttachment*>(mesh.GetAttachTable().GetAttachPoint(paths[0]));
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(std::string(point->m_block.begin(), point->m_block.end()), file);
    }
    dataSet.reset();
    SetWorldDataSet(nullptr);
}
