// The terrain collision over the real physics: the level's world holds a static body for the terrain
// meshes and one for the patch terrain, and both go with the level; the terrain's XRef bodies take
// their light data in the light build.
#include "LevelTerrainSupport.h"

#include "anim/Light.h"
#include "anim/LightmapManager.h"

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

// Real bodies, made from the terrain mesh's XRef points as the level makes them: those placed with
// "EnableLM" are grouped by their source mesh for the light build, the others are not.
TEST_F(TerrainLevelTest, TheLightBuildLightsTheTerrainsLightmappedXRefBodies)
{
    const CLevelSeams saved = GetLevelSeams();
    RegisterPhysics();
    CLightMapManager manager;
    // The build leaves debug copies of its lightmaps in the working folder.
    test::ScopedCurrentFolder here(m_folder.Path());
    const std::string crate = m_folder / "crate.mesh";
    terraintest::WriteBoxMesh(crate, CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), nullptr);
    const std::string terrain = m_folder / "terrain.mesh";
    {
        auto mesh = BuildShadedMesh("Terrain", BuildBoxGeometry(CBox(C3DVector(0, 0, -1), C3DVector(8, 8, 0))), 0);
        mesh->SetMaterials({test::SolidMaterial("TerrainGrey", 0xFF808080)});
        for (const auto& [x, text] : {std::pair{2.0f, "EnableLM = true\r\nUsePhysics = false"},
                                      std::pair{4.0f, "EnableLM = true\r\nUsePhysics = false"},
                                      std::pair{6.0f, "UsePhysics = false"}})
        {
            auto xref = std::make_unique<CXRefObjectParams>();
            xref->m_attachType = ATTACH_XREF;
            xref->m_fileName = crate;
            xref->m_referenceKind = XREF_KIND_MESH;
            xref->m_paramText = text;
            xref->m_xform = CXForm(C3DVector(x, 2.0f, 0.0f));
            mesh->AddAttachPoint(std::move(xref), false, -1);
        }
        ASSERT_TRUE(FinishShadedMesh(*mesh, terrain.c_str()));
    }
    CGameLevel& level = NewLevel("NumTerrainMeshes = 1\nTerrainMesh0 = " + terrain + "\n");
    level.LoadTerrain();
    ASSERT_NE(level.m_lightList, nullptr);
    level.m_lightList->SetDefaultLights();

    test::LogCapture log;
    level.GenerateLightData(1.0f, 64, 0, 1);
    EXPECT_TRUE(log.Contains("CGameWorld: Generating XRef Light Data: " + crate + " for 2 objects\n")) << log.Text();
    m_level.reset();
    GetLevelSeams() = saved;
}

} // namespace
