// The terrain collision over the real physics: the level's world holds a static body for the terrain
// meshes and one for the patch terrain, and both go with the level.
#include "LevelTerrainSupport.h"

#include "physics/CollisionObject.h"
#include "physics/PhysicsSeams.h"
#include "physics/PhysicsWorld.h"

namespace
{

using terraintest::TerrainLevelTest;

TEST_F(TerrainLevelTest, TerrainCollisionJoinsTheLevelsPhysicsWorld)
{
    const CLevelSeams saved = GetLevelSeams();
    RegisterPhysics();
    const std::string path = m_folder / "rooms.mesh";
    ASSERT_TRUE(BuildSampleRoomsMesh()->SaveToFile(path.c_str()));
    CGameLevel& level = NewLevel(PatchText("NumTerrainMeshes = 1\nTerrainMesh0 = " + path + "\n"));
    level.LoadTerrain();
    ASSERT_NE(level.m_physicsWorld, nullptr);
    ASSERT_NE(level.m_terrainMeshCollision, nullptr);
    ASSERT_NE(level.m_patchTerrainCollision, nullptr);
    const auto& statics = level.m_physicsWorld->GetStaticBodies();
    EXPECT_EQ(statics.size(), 2u);
    for (CCollisionObject* object : {level.m_terrainMeshCollision, level.m_patchTerrainCollision})
        EXPECT_NE(std::find(statics.begin(), statics.end(), object->GetCollisionBody()), statics.end());
    m_level.reset();
    GetLevelSeams() = saved;
}

} // namespace
