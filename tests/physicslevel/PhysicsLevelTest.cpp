// The physics test level: each mesh gets the body its attach points ask for, and simple bodies move
// over the floor, ramps and walls through the soup bowls and their pool.
#include "PhysicsLevel.h"

#include "anim/AnimSeams.h"
#include "anim/XFormNode.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "params/ParamManager.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/PhysicsWorld.h"
#include "physics/Simulation.h"
#include "physics/SimpleBody.h"
#include "physics/TreeShapes.h"
#include "scene/Octree.h"
#include "support/TempDir.h"
#include "terrain/PatchGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace
{

constexpr float kStep = 1.0f / 60.0f;
constexpr float kDegrees = 3.14159265f / 180.0f;

float g_clock = 0.0f;
float LevelClock()
{
    return g_clock;
}

struct Placed
{
    std::unique_ptr<CShadedMesh> mesh;
    std::unique_ptr<CMeshInstance> instance;
    std::unique_ptr<CCollisionObject> object;
};

class PhysicsLevel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_params.RegisterBasicTypes();
        g_clock = 0.0f;
        SetCollisionCacheClock(LevelClock);
        m_octree = std::make_unique<COctree>();
        m_octree->CreateRoot(CBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64)));
        CPhysicsWorldSettings settings;
        settings.m_bounds = CBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64));
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        settings.m_hierarchy = m_octree.get();
        m_world = CreatePhysicsWorld(&settings);
        ASSERT_NE(m_world, nullptr);
        m_groundMesh = BuildPhysicsGroundMesh();
        m_groundInstance.Init(m_groundMesh.get(), nullptr, nullptr);
        m_ground = CreateMeshCollision({&m_groundInstance});
        ASSERT_NE(m_ground, nullptr);
    }
    void TearDown() override
    {
        m_placed.clear();
        DeleteCollisionObject(m_ground);
        DestroyPhysicsWorld(m_world);
        m_octree.reset();
        SetCollisionCacheClock(nullptr);
    }

    Placed& Place(std::unique_ptr<CShadedMesh> mesh, const C3DVector& at)
    {
        Placed placed;
        placed.mesh = std::move(mesh);
        placed.instance = std::make_unique<CMeshInstance>();
        const CXForm local(at);
        placed.instance->Init(placed.mesh.get(), &local, nullptr);
        placed.object = std::make_unique<CCollisionObject>();
        placed.object->m_meshInstance = placed.instance.get();
        CCollisionBody* body = CSimulation::CreateBodyFromMesh(placed.instance.get(), placed.object.get(), nullptr);
        EXPECT_NE(body, nullptr);
        if (body)
            placed.object->SetCollisionBody(body);
        m_placed.push_back(std::move(placed));
        return m_placed.back();
    }

    void Run(float seconds)
    {
        for (int n = int(seconds / kStep); n > 0; --n)
        {
            g_clock += kStep;
            m_world->Update(kStep);
        }
    }

    static C3DVector Position(const Placed& placed) { return placed.object->GetCollisionBody()->GetTransform().m_position; }

    // The centre of a sphere of the radius resting on the middle of ramp i at distance along it.
    static C3DVector OnRamp(int ramp, float along, float radius)
    {
        const float slope = PHYSICS_LEVEL_RAMP_DEGREES[ramp] * kDegrees;
        const C3DVector surface(PHYSICS_LEVEL_RAMP_X + along,
                                PHYSICS_LEVEL_RAMP_Y[ramp] + PHYSICS_LEVEL_RAMP_WIDTH * 0.5f,
                                along * std::tan(slope));
        return surface + C3DVector(-std::sin(slope), 0.0f, std::cos(slope)) * (radius + 0.01f);
    }

    CParamManager m_params;
    std::unique_ptr<COctree> m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::unique_ptr<CShadedMesh> m_groundMesh;
    CMeshInstance m_groundInstance;
    CCollisionObject* m_ground = nullptr;
    // Stable addresses: tests keep references to what they placed.
    std::deque<Placed> m_placed;
};

} // namespace

TEST_F(PhysicsLevel, EachMeshGetsTheBodyItsAttachPointsAskFor)
{
    ASSERT_NE(m_ground->GetCollisionBody(), nullptr);
    EXPECT_EQ(m_ground->GetCollisionBody()->m_kind, BODY_KIND_STATIC);
    EXPECT_NE(dynamic_cast<CBSPContainerShape*>(m_ground->GetCollisionBody()->GetShape()), nullptr);

    struct Case
    {
        std::unique_ptr<CShadedMesh> (*build)();
        int32_t kind;
    };
    const Case cases[] = {{BuildPhysicsCrateMesh, BODY_KIND_SIMPLE},
                          {BuildPhysicsBallMesh, BODY_KIND_SIMPLE},
                          {BuildPhysicsPillarMesh, BODY_KIND_PLACED},
                          {BuildPhysicsLiftMesh, BODY_KIND_KINETIC}};
    float x = 0.0f;
    for (const Case& c : cases)
    {
        Placed& placed = Place(c.build(), C3DVector(x += 4.0f, 0, 1));
        ASSERT_NE(placed.object->GetCollisionBody(), nullptr);
        EXPECT_EQ(placed.object->GetCollisionBody()->m_kind, c.kind) << placed.mesh->GetName();
        EXPECT_EQ(placed.object->GetCollisionBody()->m_meshInstance, placed.instance.get());
    }
    auto* ball = static_cast<CSimpleBody*>(m_placed[1].object->GetCollisionBody());
    EXPECT_FLOAT_EQ(ball->m_restitution, 0.8f);
}

TEST_F(PhysicsLevel, SavedMeshesLoadWithTheirAttachPoints)
{
    RegisterMeshGeometry();
    RegisterAnimation();
    test::TempDir folder;
    for (auto build : {BuildPhysicsCrateMesh, BuildPhysicsPillarMesh, BuildPhysicsLiftMesh})
    {
        std::unique_ptr<CShadedMesh> mesh = build();
        const std::string path = folder / (std::string(mesh->GetName()) + ".mesh");
        ASSERT_TRUE(mesh->SaveToFile(path.c_str()));
        CShadedMesh loaded;
        ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
        EXPECT_EQ(loaded.GetAttachTable().GetCount(), mesh->GetAttachTable().GetCount());
        EXPECT_EQ(loaded.HasTransformKeys(false), mesh->HasTransformKeys(false));
    }
}

TEST_F(PhysicsLevel, ACrateRestsOnTheGentleRampAndSlidesDownTheSteepOne)
{
    Placed& gentle = Place(BuildPhysicsCrateMesh(), OnRamp(0, 4.0f, 0.5f));
    Placed& steep = Place(BuildPhysicsCrateMesh(), OnRamp(2, 6.0f, 0.5f));
    const C3DVector gentleStart = Position(gentle);
    const C3DVector steepStart = Position(steep);
    Run(2.0f);
    EXPECT_LT((Position(gentle) - gentleStart).Length(), 0.1f);
    EXPECT_LT(Position(steep).x, steepStart.x - 1.0f);
    EXPECT_LT(Position(steep).z, steepStart.z - 0.5f);
    // Nothing fell through the level.
    EXPECT_GT(Position(gentle).z, 0.0f);
    EXPECT_GT(Position(steep).z, 0.0f);
}

TEST_F(PhysicsLevel, ABallBouncesOffAWall)
{
    Placed& ball = Place(BuildPhysicsBallMesh(), C3DVector(26.0f, 0.0f, 1.0f));
    auto* body = static_cast<CSimpleBody*>(ball.object->GetCollisionBody());
    body->SetVelocity(C3DVector(10.0f, 0.0f, 0.0f));
    Run(1.0f);
    EXPECT_LT(body->GetVelocity().x, 0.0f);
    EXPECT_LT(Position(ball).x, PHYSICS_LEVEL_HALF_SIZE - PHYSICS_LEVEL_WALL_THICKNESS);
    EXPECT_GT(Position(ball).z, 0.0f);
}

TEST_F(PhysicsLevel, ABallRollingOverTheFloorDoesNotThrashTheCache)
{
    // Two bodies far apart keep their few runs; nothing is evicted in the frame it was used.
    Placed& a = Place(BuildPhysicsBallMesh(), C3DVector(-25.0f, 20.0f, 0.4f));
    Placed& b = Place(BuildPhysicsBallMesh(), C3DVector(20.0f, -25.0f, 0.4f));
    static_cast<CSimpleBody*>(a.object->GetCollisionBody())->SetVelocity(C3DVector(6.0f, 0.0f, 0.0f));
    static_cast<CSimpleBody*>(b.object->GetCollisionBody())->SetVelocity(C3DVector(0.0f, 6.0f, 0.0f));
    test::LogCapture log;
    g_clock = 10.0f;
    Run(4.0f);
    EXPECT_FALSE(log.Contains("Warning, Dumping recently used entries")) << log.Text();
    EXPECT_GT(Position(a).x, -15.0f);
    EXPECT_GT(GetSoupCacheOldestUse(), -1.0f);
}

TEST_F(PhysicsLevel, TheLiftCarriesACrateThatSleepsOnItAndWakesWhenItMoves)
{
    Placed& lift = Place(BuildPhysicsLiftMesh(), C3DVector(10.0f, 0.0f, 0.5f));
    ASSERT_EQ(lift.object->GetCollisionBody()->m_kind, BODY_KIND_KINETIC);
    Placed& crate = Place(BuildPhysicsCrateMesh(), C3DVector(10.0f, 0.0f, 1.02f));
    auto* body = static_cast<CSimpleBody*>(crate.object->GetCollisionBody());
    // Standing still, the crate settles and sleeps on the platform.
    Run(3.0f);
    EXPECT_NEAR(Position(crate).z, 1.0f, 0.1f);
    EXPECT_FALSE(body->IsActive());
    // The lift's clip raises it: the crate wakes and rides up with it.
    ASSERT_NE(lift.instance->SetAnimation("Idle", true, 1.0f, 0.0f, 0.0f), nullptr);
    // Its owner hands the clip to the physics step, as a level's animated object does.
    lift.instance->m_ownFlags |= XFORM_KINETIC;
    float highest = Position(crate).z;
    bool bWoke = false;
    for (int n = 0; n < int(2.0f / kStep); ++n)
    {
        Run(kStep);
        bWoke = bWoke || body->IsActive();
        highest = std::max(highest, Position(crate).z);
    }
    EXPECT_TRUE(bWoke);
    EXPECT_GT(highest, 2.5f);
}

TEST_F(PhysicsLevel, ABallRollsOver200PatchesOfTerrain)
{
    // A strip of 50 x 4 patches of 2 m, gently rolling.
    CPatchGroup strip;
    const uint32_t columns = 101, rows = 9;
    std::vector<uint32_t> pixels(columns * rows);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < columns; ++x)
            pixels[y * columns + x] = uint32_t(2000000.0 * (1.0 + std::sin(x * 0.3)));
    strip.BuildFromHeightfield(CHeightImage{pixels.data(), columns, rows}, C3DVector(100, 8, 1), 50, 4,
                               C3DVector(-50, 40, 0));
    CCollisionObject* terrain = CreatePatchCollision(&strip);
    ASSERT_NE(terrain, nullptr);
    Placed& ball = Place(BuildPhysicsBallMesh(), C3DVector(-49.0f, 44.0f, 1.5f));
    auto* body = static_cast<CSimpleBody*>(ball.object->GetCollisionBody());
    body->SetVelocity(C3DVector(10.0f, 0.0f, 0.0f));
    test::LogCapture log;
    Run(9.9f);
    EXPECT_FALSE(log.Contains("Warning, Dumping recently used entries")) << log.Text();
    EXPECT_GT(Position(ball).x, 0.0f);
    // Always above the surface under it.
    EXPECT_GT(Position(ball).z, strip.GetPointAt(Position(ball)).z);
    EXPECT_FALSE(GetPatchCacheRecency().empty());
    DeleteCollisionObject(terrain);
}
