// The sample level tool as a process: what it writes, that it writes the same bytes every run, and
// its refusals.
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The tool's exit code, its standard output and error going to files in the folder.
int RunSampleLevel(const std::vector<std::string>& arguments, const test::TempDir& streams)
{
    // The tests read the two streams back as out.txt and error.txt.
    return test::RunProgram(SAMPLE_LEVEL_EXECUTABLE, arguments, streams);
}

TEST(VisibilitySampleLevel, WritesTheRoomsMeshTheSameEveryRun)
{
    // Each run gets its own folder, so the second cannot pass on what the first left behind, and
    // the captured streams stay out of both.
    test::TempDir first, second, streams;
    ASSERT_EQ(RunSampleLevel({first.Path()}, streams), 0) << streams.ReadFile("error.txt");
    ASSERT_EQ(RunSampleLevel({second.Path()}, streams), 0) << streams.ReadFile("error.txt");
    const std::string name = "data/levels/sample/rooms.mesh";
    const std::string bytes = first.ReadFile(name);
    // Two empty results would compare equal below.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, second.ReadFile(name)) << "the output is deterministic";

    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    auto dataSet = std::make_unique<CSourceDataSet>();
    SetWorldDataSet(dataSet.get());
    {
        // The inner block destroys the mesh before the data set is released.
        CShadedMesh mesh;
        ASSERT_TRUE(mesh.LoadFromFile((first / name).c_str()));
        std::vector<uint32_t> convex;
        mesh.GetAttachTable().FindAttachPointsOfType(ATTACH_CONVEX, convex);
        std::vector<std::string> texts;
        for (uint32_t index : convex)
            texts.push_back(mesh.GetAttachTable().GetAttachPointText(index));
        // The order is checked along with the texts: the rooms test finds its regions by index in
        // this order.
        const std::vector<std::string> expected = {
            "vis=region name=room1",      "vis=region name=room2",         "vis=region name=cupboard",
            "vis=portal name=door",       "vis=portal name=window",        "vis=portal name=cupboard door",
            "vis=occluder name=pillar"};
        EXPECT_EQ(texts, expected);
        // Zeroed first, so an identity that was never filled in fails; a non-zero first or last of
        // these two bytes is enough to pass.
        uint8_t guid[ATTACH_GUID_BYTES] = {};
        mesh.GetAttachTable().GetGUID(guid);
        EXPECT_NE(guid[0] | guid[15], 0) << "the level has an identity";
        ASSERT_NE(mesh.GetGeometry(), nullptr);
        EXPECT_GT(mesh.GetGeometry()->GetFaceCount(), 100u);
    }
    dataSet.reset();
    SetWorldDataSet(nullptr);
}

TEST(VisibilitySampleLevel, RefusesAMissingFolderArgumentAndUnknownOptions)
{
    test::TempDir streams;
    // Exit code 2 stands for wrong arguments, with the usage on the error stream. Asking for help
    // is a success and prints it on standard output.
    EXPECT_EQ(RunSampleLevel({}, streams), 2);
    EXPECT_NE(streams.ReadFile("error.txt").find("usage: sample_level"), std::string::npos);
    EXPECT_EQ(RunSampleLevel({"--fast"}, streams), 2);
    EXPECT_EQ(RunSampleLevel({"--help"}, streams), 0);
    EXPECT_NE(streams.ReadFile("out.txt").find("usage: sample_level"), std::string::npos);
    // A file where the folder should be.
    const std::string file = streams.WriteFile("data", "not a folder");
    // The tool writes below data/ in the given folder, and a plain file of that name stops it. The
    // arguments were fine, so the code is 1 and not 2.
    EXPECT_EQ(RunSampleLevel({streams.Path()}, streams), 1);
}

} // namespace
