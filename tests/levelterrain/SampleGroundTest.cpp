// The sample level's ground as its tool writes it: a patch terrain under the two rooms.
#include "LevelTerrainSupport.h"

#include "SampleLevelTerrain.h"

#include <filesystem>

namespace
{

using terraintest::TerrainLevelTest;

TEST_F(TerrainLevelTest, SampleGroundLiesJustUnderTheRoomsAndRisesAtTheEdges)
{
    std::filesystem::create_directories(m_folder / "data/levels/sample");
    test::ScopedCurrentFolder here(m_folder.Path());
    const std::string lines = WriteSampleLevelTerrain(m_folder.Path());
    ASSERT_FALSE(lines.empty());
    for (const char* key : {"ProceduralTerrain", "ProceduralGroundCache", "PatchLightmapFile"})
        EXPECT_NE(lines.find(key), std::string::npos) << key;
    CGameLevel& level = NewLevel(lines);
    level.LoadProceduralTerrain();
    ASSERT_NE(level.m_patchTerrain, nullptr);
    const CLevelSeams& seams = GetLevelSeams();
    EXPECT_EQ(seams.terrain.GetPatchCount(level.m_patchTerrain), 256u);
    C3DVector point, normal;
    for (const C3DVector& floor : {C3DVector(1, 1, 0), C3DVector(10, 5, 0), C3DVector(20, 9, 0)})
    {
        SCOPED_TRACE(testing::Message() << floor.x << ", " << floor.y);
        ASSERT_TRUE(seams.terrain.GetPointAndNormalAt(level.m_patchTerrain, floor, point, normal));
        EXPECT_LT(point.z, 0.0f) << "under the floor";
        EXPECT_GT(point.z, -0.5f) << "and close to it";
    }
    ASSERT_TRUE(seams.terrain.GetPointAndNormalAt(level.m_patchTerrain, C3DVector(-20, -25, 0), point, normal));
    EXPECT_GT(point.z, 2.0f) << "hills at the edge";
}

} // namespace
