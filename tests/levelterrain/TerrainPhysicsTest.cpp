// The terrain collision over the real physics: the level's world holds a static body for the terrain
// meshes and one for the patch terrain, and both go with the level; the terrain's XRef bodies take
// their light data in the light build; the lightmap rays meet the terrain's collision alone.
#include "LevelTerrainSupport.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "anim/LightmapManager.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "terrain/RenderablePatchGrid.h"

#include "physics/CollisionObject.h"
#include "physics/PhysicsSeams.h"
#include "physics/PhysicsWorld.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"

namespace
{

using terraintest::TerrainLevelTest;

CLightList* g_lights = nullptr;

// A world whose level is the test's, lit by the test's light list.
class LitLevelWorld : public CGameWorld
{
public:
    LitLevelWorld(CGameObject* level, CLightList* lights)
    {
        // The schemas are registered already; the test's data set stays the world's.
        auto& params = GetWorldSeams().params;
        const auto schemas = params.RegisterEngineSchemas;
        params.RegisterEngineSchemas = nullptr;
        CSourceDataSet* dataSet = GetWorldDataSet();
        Init(nullptr, nullptr, nullptr, false);
        params.RegisterEngineSchemas = schemas;
        SetWorldDataSet(dataSet);
        m_level = level;
        g_lights = lights;
        m_previous = GetWorldSeams().level.GetLightList;
        GetWorldSeams().level.GetLightList = [](CGameObject*) { return g_lights; };
    }
    ~LitLevelWorld() override
    {
        GetWorldSeams().level.GetLightList = m_previous;
        m_level = nullptr;
        g_lights = nullptr;
    }

    CLightList* (*m_previous)(CGameObject*) = nullptr;
};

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

// A world that has run for a while before the level comes.
class RunningWorld : public CGameWorld
{
public:
    explicit RunningWorld(double seconds)
    {
        Init(nullptr, nullptr, nullptr, false);
        m_worldTime = seconds;
    }
};

// A ticked object that asks for every patch of the terrain once in its tick.
class PatchQuerier : public CGameObject
{
public:
    PatchQuerier(CRenderablePatchGrid* terrain, int32_t count) : m_terrain(terrain), m_count(count)
    {
        SetFlags(OBJECT_FLAG_SUBCLASS_200);
    }
    void Tick(float) override
    {
        // Proxies kept alive hold their entries, as the terrain's own do.
        for (int32_t i = 0; i < m_count; ++i)
        {
            m_proxies.push_back(std::make_unique<CCachedPatchShape>(m_terrain, i));
            m_filled += m_proxies.back()->Acquire() != nullptr;
        }
    }
    CRenderablePatchGrid* m_terrain;
    int32_t m_count;
    int32_t m_filled = 0;
    std::vector<std::unique_ptr<CCachedPatchShape>> m_proxies;
};

// The caches count their grace period from the level's start: a level loaded into a world that has
// run for 30 s fills more patches than the pool holds in its first tick without calling it thrashing,
// and gives the caches back to the world's time when it goes.
TEST_F(TerrainLevelTest, TheCollisionCachesRunOnTheLevelsClock)
{
    const CLevelSeams saved = GetLevelSeams();
    const CWorldSeams savedWorld = GetWorldSeams();
    RegisterPhysics();
    FreeCollisionShapeCaches();
    {
        RunningWorld world(30.0);
        const std::string heights = m_folder / "wide.tga";
        terraintest::WriteHeightTarga(heights, 64, terraintest::GentleHill);
        CGameLevel& level = NewLevel("ProceduralTerrain = " + heights +
                                     "\nPatchDimensions = 256, 256, 8\nPatchSize = 16, 16\n"
                                     "PatchOrigin = 0, 0, 0\nPatchNumSections = 8\n");
        level.LoadTerrain();
        ASSERT_NE(level.m_physicsWorld, nullptr);
        ASSERT_NE(level.m_patchTerrain, nullptr);
        const uint32_t patches = GetLevelSeams().terrain.GetPatchCount(level.m_patchTerrain);
        ASSERT_GT(patches, COLLISION_CACHE_ENTRIES);
        EXPECT_EQ(GetCollisionCacheClock(), 0.0f) << "the level's time, not the world's 30 s";

        auto* querier = new PatchQuerier(level.m_patchTerrain, int32_t(COLLISION_CACHE_ENTRIES) + 1);
        level.AddObject(querier, 0);
        test::LogCapture log;
        level.Tick(1.0f / 30.0f);
        EXPECT_EQ(querier->m_filled, int32_t(COLLISION_CACHE_ENTRIES) + 1);
        EXPECT_FALSE(log.Contains("Dumping recently used entries")) << log.Text();
        EXPECT_FLOAT_EQ(GetCollisionCacheClock(), 1.0f / 30.0f);
        // The debug display reads the stamps by the same clock: every entry was used this tick.
        double age = -1.0;
        ASSERT_NE(GetWorldSeams().physics.GetPatchCacheAge, nullptr);
        EXPECT_TRUE(GetWorldSeams().physics.GetPatchCacheAge(world, age));
        EXPECT_EQ(age, 0.0);

        m_level.reset();
        EXPECT_EQ(GetCollisionCacheClock(), 30.0f) << "the world's time once the level is gone";
    }
    FreeCollisionShapeCaches();
    GetWorldSeams() = savedWorld;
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

// A body floating above the ground while the light data is made: the vertical rays pass it by, so
// the texels under it are those of the open ground (a point light above would light its top more).
TEST_F(TerrainLevelTest, ABodyAboveTheGroundLeavesNoMarkInTheLightmap)
{
    const CLevelSeams saved = GetLevelSeams();
    RegisterPhysics();
    CGameLevel& level = NewLevel(PatchText());
    level.LoadTerrain();
    ASSERT_NE(level.m_physicsWorld, nullptr);
    ASSERT_NE(level.m_patchTerrainCollision, nullptr);
    CRenderablePatchGrid& terrain = *level.m_patchTerrain;
    const C3DVector ground = terrain.GetPointAt(C3DVector(32, 32, 0));

    CLightList lights(nullptr);
    lights.AddLight(new CPointLight(C3DVector(1, 1, 1), ground + C3DVector(0, 0, 20),
                                    LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 40.0f, 0.0f, LIGHT_FALLOFF_LINEAR));
    LitLevelWorld world(&level, &lights);
    // Metres 30 to 34 in x and y, four texels a side; the rays start above the body.
    const CBox box(C3DVector(30, 30, -1), C3DVector(34, 34, 20));
    constexpr int32_t TILE = 4;
    uint32_t open[TILE * TILE] = {};
    terrain.ComputeLightmapTile(box, open, TILE);

    CRigidBodyDesc desc;
    desc.m_kind = 0;
    desc.m_shape = CSimulation::CreateSphereShape(C3DVector(), 1.5f);
    desc.m_initialTransform = CXForm(ground + C3DVector(0, 0, 5));
    auto* floating = new CCollisionObject();
    floating->SetCollisionBody(CSimulation::CreateRigidBody(desc));
    // The physics world itself sees the body in the way.
    RayInfo down;
    down.m_start = ground + C3DVector(0, 0, 19);
    down.m_end = ground - C3DVector(0, 0, 1);
    CCollisionBody* hit = nullptr;
    ASSERT_TRUE(GetLevelSeams().physics.IntersectRay(down, 0, false, true, &hit));
    EXPECT_EQ(hit, floating->GetCollisionBody());

    uint32_t covered[TILE * TILE] = {};
    terrain.ComputeLightmapTile(box, covered, TILE);
    for (int32_t k = 0; k < TILE * TILE; ++k)
    {
        EXPECT_NE(open[k] & 0xFFFFFFu, 0u) << k << " is lit";
        EXPECT_EQ(covered[k], open[k]) << "texel " << k;
    }
    DeleteCollisionObject(floating);
    m_level.reset();
    GetLevelSeams() = saved;
}

} // namespace
