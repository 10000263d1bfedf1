// The sample level as the level reads it: its spline attach point placed through the door, and its
// mesh cut into one section per material (ground, walls, pillar) in the octree.
#include "core/IOStream.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "scene/BezierSpline.h"
#include "scene/MeshSection.h"
#include "scene/Octree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// Runs the sample level program with a temporary folder as its argument and loads the room mesh
// from that folder, afresh for each test. The first test takes the spline attach point from the
// mesh, reads its block, moves it by the attach point's transform and compares it with the box of
// the doorway. The second hands an instance of the mesh to CreateMeshSections and checks material,
// bounds and octree membership of the sections. Registration and the world's data set come before
// the load.
class SampleLevelSections : public testing::Test
{
protected:
    void SetUp() override
    {
        // Both paths are quoted so that blanks in them do not split the arguments. out.txt takes
        // both output streams, which the assertion prints when the exit status is not 0.
        const std::string command = std::string("\"") + SAMPLE_LEVEL_EXECUTABLE + "\" \"" + m_folder.Path() +
                                    "\" > \"" + (m_folder / "out.txt") + "\" 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << m_folder.ReadFile("out.txt");
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        SetWorldDataSet(m_dataSet.get());
        ASSERT_TRUE(m_mesh->LoadFromFile((m_folder / "data/levels/sample/rooms.mesh").c_str()));
    }
    // The mesh gives its materials back to the data set before that goes.
    void TearDown() override
    {
        m_mesh.reset();
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
    }

    test::TempDir m_folder;
    std::unique_ptr<CSourceDataSet> m_dataSet = std::make_unique<CSourceDataSet>();
    // Declared after the data set: members are destroyed in reverse order, so the mesh would go
    // first even without the resets in TearDown.
    std::unique_ptr<CShadedMesh> m_mesh = std::make_unique<CShadedMesh>();
};

TEST_F(SampleLevelSections, TheSplineAttachPointRunsThroughTheDoor)
{
    std::vector<uint32_t> splines;
    m_mesh->GetAttachTable().FindAttachPointsOfType(ATTACH_SPLINE, splines);
    ASSERT_EQ(splines.size(), 1u);
    auto* point = dynamic_cast<CSplineAttachment*>(m_mesh->GetAttachTable().Slot(splines[0]).get());
    ASSERT_NE(point, nullptr);

    // As the level places it: read, then moved by the attach point's transform.
    CMeshInstance instance;
    instance.Init(m_mesh.get(), nullptr, nullptr);
    CXForm placement;
    instance.GetAttachPointWorldXForm(splines[0], placement);
    CMemoryIOStream stream;
    stream.SetBuffer(point->m_block.data(), int32_t(point->m_block.size()), false);
    CBezierSpline spline;
    ASSERT_TRUE(spline.Load(stream));
    // The block holds one spline and nothing after it; a reader and a writer that disagree on the
    // length would leave bytes over.
    EXPECT_EQ(stream.GetBytesLeft(), 0u);
    ASSERT_EQ(spline.m_points.size(), 3u);
    spline.Transform(placement);

    const CBox doorway(C3DVector(10, 4, 0), C3DVector(10.4f, 6, 2.5f));
    EXPECT_LT(spline.m_points[0].m_position.x, 10.0f) << "starts in room 1";
    EXPECT_TRUE(doorway.ContainsPoint(spline.m_points[1].m_position));
    EXPECT_GT(spline.m_points[2].m_position.x, 10.4f) << "ends in room 2";
    for (const CBezierControlPoint& p : spline.m_points)
    {
        EXPECT_GT(p.m_position.z, 0.0f);
        EXPECT_LT(p.m_position.z, 2.5f) << "under the lintel";
        // A Bezier curve stays within the hull of its points and handles, so a box that holds the
        // handles too bounds the whole curve. The check comes after Transform, so the box has to
        // have moved with the points.
        EXPECT_TRUE(spline.m_box.ContainsPoint(p.m_firstHandle));
        EXPECT_TRUE(spline.m_box.ContainsPoint(p.m_secondHandle));
    }
}

TEST_F(SampleLevelSections, TheRoomsAreCutIntoGroundWallsAndPillar)
{
    COctree octree;
    octree.CreateRoot(CBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64)));
    CMeshInstance instance;
    instance.Init(m_mesh.get(), nullptr, nullptr);
    CreateMeshSections(&instance, &octree);
    ASSERT_EQ(instance.m_sections.size(), 3u);

    struct Expected
    {
        const char* material;
        CBox box;
    };
    const Expected expected[] = {
        {"RoomsGround", CBox(C3DVector(-30, -20, -0.5f), C3DVector(45, 30, 0))},
        {"RoomsWall", CBox(C3DVector(-0.4f, -0.4f, 0), C3DVector(20.8f, 10.4f, 4.4f))},
        {"RoomsPillar", CBox(C3DVector(4, 1.5f, 0), C3DVector(5, 2.5f, 4))},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.material);
        const CMeshSection* found = nullptr;
        for (const auto& section : instance.m_sections)
        {
            // Sections are matched by material name, so the order in which the cut makes them does
            // not matter.
            const CMaterial* material = instance.GetSectionMaterial(section->m_sectionIndex);
            if (material && std::strcmp(material->GetName(), e.material) == 0)
                found = section.get();
        }
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(found->IsInHierarchy());
        // The octree query at the end of the test filters by this flag.
        EXPECT_NE(found->m_flags & BOUNDED_RENDERABLE, 0u);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(found->m_box.m_min[axis], e.box.m_min[axis], 1e-4f);
            EXPECT_NEAR(found->m_box.m_max[axis], e.box.m_max[axis], 1e-4f);
        }
    }
    // A box inside the pillar finds the pillar and the walls, whose box reaches over both rooms; the
    // ground lies below it.
    std::vector<CBoundedObject*> found;
    octree.CollectInBox(CBox(C3DVector(4.2f, 1.7f, 1), C3DVector(4.8f, 2.3f, 2)), &found, BOUNDED_RENDERABLE, 0);
    EXPECT_EQ(found.size(), 2u);
}

} // namespace
