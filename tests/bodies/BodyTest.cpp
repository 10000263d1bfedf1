// Bodies: how their boxes follow their meshes, the parts of kinetic meshes, leaving the world,
// contacts with the avatar, the level's body seams and the collision display switch.
#include "PhysicsLevel.h"

#include "anim/KeyTracks.h"
#include "anim/XFormNode.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/ParamManager.h"
#include "physics/Body.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionShape.h"
#include "physics/CollisionTags.h"
#include "physics/Creature.h"
#include "physics/PhysicsSeams.h"
#include "physics/PhysicsWorld.h"
#include "physics/SimpleBody.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "physics/Vehicle.h"
#include "platform/win32/Keyboard.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "scene/Octree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Drives game bodies through a small live physics world and checks what their boxes, meshes, tags
// and contacts do. The Bodies fixture registers physics, builds an octree, a world on that octree
// and a ground; Place makes a body through the level's seams and lists it, and Step advances the
// clock, the world and then the listed objects. The seam tables, the cache clock, the key states
// and the debug switches are global, so they are put back after use. Objects have to go before the
// world, and the world before its octree.
constexpr float kStep = 1.0f / 60.0f;
const CBox kRootBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64));

// Simulated seconds, set to zero in SetUp and advanced by Step. The collision cache reads them
// through the free function Clock, which has no fixture to ask, so the value lives at file level.
// Time then depends on the steps taken and not on the speed of the machine.
float g_clock = 0.0f;
float Clock()
{
    return g_clock;
}

// Compares the two corners axis by axis, with the tolerance itself still counting as equal. A
// tolerance of zero asks for an unchanged box, which is how the padding test tells a stored box
// from a renewed one. A NaN in either box makes the answer false.
bool SameBox(const CBox& a, const CBox& b, float tolerance = 1e-4f)
{
    const C3DVector d0 = a.m_min - b.m_min;
    const C3DVector d1 = a.m_max - b.m_max;
    return std::fabs(d0.x) <= tolerance && std::fabs(d0.y) <= tolerance && std::fabs(d0.z) <= tolerance &&
           std::fabs(d1.x) <= tolerance && std::fabs(d1.y) <= tolerance && std::fabs(d1.z) <= tolerance;
}

// Counts the moves of objects inside it.
class CountingOctree : public COctree
{
public:
    void MoveObject(CBoundedObject* object, const CBox& box) override
    {
        // Counts calls, not changes of place in the tree, so a caller that passes an unchanged box
        // is counted too.
        ++m_moves;
        COctree::MoveObject(object, box);
    }
    int m_moves = 0;
};

// The octree seam is filled with a lambda that captures nothing, so it reaches the test's local
// octree through this pointer. The test that sets it clears it again before that octree goes out
// of scope.
COctree* g_levelOctree = nullptr;

// A world whose level the test sets; its octree comes from the seam.
struct LevelWorld : CGameWorld
{
    // Stores the pointer only. The test's level is a local declared after the world and is
    // destroyed first, so the test passes null at its end to keep the world from pointing at a
    // dead level.
    void SetLevel(CGameObject* level) { m_level = level; }
};

// A world with the physics test level's ground; bodies are made through the level's seams.
class Bodies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both tables are copied before RegisterPhysics runs, so TearDown restores what stood
        // before the test, including any seam a test replaces itself.
        m_savedWorldSeams = GetWorldSeams();
        m_savedLevelSeams = GetLevelSeams();
        RegisterPhysics();
        m_params.RegisterBasicTypes();
        g_clock = 0.0f;
        SetCollisionCacheClock(Clock);
        m_octree = std::make_unique<CountingOctree>();
        m_octree->CreateRoot(kRootBox);
        CPhysicsWorldSettings settings;
        settings.m_bounds = kRootBox;
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        // The world gets a plain pointer to the fixture's counting octree. The fixture keeps
        // ownership, so the octree may be reset only after the world is destroyed.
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
        // Objects first: the world must outlive every collision body.
        for (CGameObject* object : m_objects)
            delete object;
        m_objects.clear();
        // The ground is a collision object of this world too, so it also leaves before the world
        // is destroyed. The octree follows last because the world was built on it.
        DeleteCollisionObject(m_ground);
        DestroyPhysicsWorld(m_world);
        m_world = nullptr;
        m_octree.reset();
        SetCollisionCacheClock(nullptr);
        GetLevelSeams() = m_savedLevelSeams;
        GetWorldSeams() = m_savedWorldSeams;
    }

    // A body of class 0 made and given its mesh through the seams.
    CBody* Place(CShadedMesh* mesh, const C3DVector& at, bool bPhysics = true, const char* text = nullptr)
    {
        const auto& seams = GetLevelSeams().bodies;
        CGameObject* object = seams.Create(0);
        EXPECT_NE(object, nullptr);
        // Listed before the mesh is attached, so TearDown deletes the object even when a later
        // expectation fails. The list owns it: a test that deletes a body itself must also take it
        // off the list.
        m_objects.push_back(object);
        // Made with new because a body that accepts the instance keeps it. When attaching is
        // refused the instance stays with the caller, as the seam test shows by deleting it.
        auto* instance = new CMeshInstance();
        const CXForm local(at);
        instance->Init(mesh, &local, nullptr);
        EXPECT_TRUE(seams.AttachMeshInstance(object, instance, text, bPhysics));
        return AsBody(object);
    }

    // The order within a step matters: the clock moves first, the world then moves the collision
    // shapes, and the objects' Tick runs last so that it sees the new positions. Step(60) is one
    // simulated second.
    void Step(int steps)
    {
        for (int n = 0; n < steps; ++n)
        {
            g_clock += kStep;
            m_world->Update(kStep);
            for (CGameObject* object : m_objects)
                object->Tick(kStep);
        }
    }

    CWorldSeams m_savedWorldSeams;
    CLevelSeams m_savedLevelSeams;
    CParamManager m_params;
    std::unique_ptr<CountingOctree> m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::unique_ptr<CShadedMesh> m_groundMesh;
    // Declared after m_groundMesh and so destroyed before it; the instance does not outlive the
    // mesh it was initialised with.
    CMeshInstance m_groundInstance;
    CCollisionObject* m_ground = nullptr;
    std::vector<CGameObject*> m_objects;
};

// A lift whose platform carries a second part hung on an attach point.
std::unique_ptr<CShadedMesh> BuildTwoPartLift()
{
    auto mesh = BuildPhysicsLiftMesh();
    // The count taken before the new attach point is added is that point's index: with n points in
    // the table, the new one becomes number n. AddSubMesh below hangs the part on it.
    const uint32_t point = mesh->GetAttachTable().GetCount();
    mesh->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
    auto part = BuildShadedMesh(
        "liftrail", BuildBoxGeometry(CBox(C3DVector(1.0f, -1.5f, 0), C3DVector(1.5f, 1.5f, 0.5f))), 0);
    mesh->AddSubMesh(std::move(part), point);
    // Finishing comes after the second part is in, so that it covers the whole mesh.
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// The bounds derive from both ends, so they are updated after the ends are set. The tests build a
// new ray for each query and do not reuse one that Intersect has already been given.
RayInfo Ray(const C3DVector& start, const C3DVector& end)
{
    RayInfo ray;
    ray.m_start = start;
    ray.m_end = end;
    ray.UpdateBounds();
    return ray;
}

} // namespace

TEST_F(Bodies, SeamsMakeClassesZeroToTwoAndAnswerForBodiesOnly)
{
    const auto& seams = GetLevelSeams().bodies;
    CGameObject* creature = seams.Create(1);
    EXPECT_NE(AsCreature(creature), nullptr);
    delete creature;
    CGameObject* vehicle = seams.Create(2);
    EXPECT_NE(AsVehicle(vehicle), nullptr);
    EXPECT_EQ(AsCreature(vehicle), nullptr);
    delete vehicle;
    // A class number without a maker gives null and no default object.
    EXPECT_EQ(seams.Create(7), nullptr);
    CGameObject plain;
    auto* instance = new CMeshInstance();
    // A plain game object is not a body, so the seam refuses the mesh and the test still owns the
    // instance.
    EXPECT_FALSE(seams.AttachMeshInstance(&plain, instance, nullptr, true));
    delete instance;
    EXPECT_EQ(seams.GetNode(&plain), nullptr);
    EXPECT_EQ(seams.GetNode(nullptr), nullptr);
    EXPECT_FALSE(GetLevelSeams().physics.IsInContact(nullptr, &plain));

    auto crate = BuildPhysicsCrateMesh();
    CBody* body = Place(crate.get(), C3DVector(0, 0, 5));
    EXPECT_EQ(seams.GetNode(body), body->GetMeshInstance());
    EXPECT_STREQ(body->GetName(), "<CBody>");
    EXPECT_EQ(body->QueryType(3), static_cast<CAttachObjectCarrier*>(body));
    for (int32_t type : {4, 5, 6})
        EXPECT_EQ(body->QueryType(type), static_cast<void*>(body));
    // QueryType returns an untyped pointer, and with several base classes a base may sit at
    // another address than the body. The inner cast picks the base whose address is expected;
    // comparing with the body itself would only work for bases at its start.
    EXPECT_EQ(body->QueryType(2), static_cast<void*>(static_cast<CAIGameObject*>(body)));
    EXPECT_EQ(body->QueryType(8), nullptr);
}

TEST_F(Bodies, AStillMeshGetsExactVertexBounds)
{
    auto pillar = BuildPhysicsPillarMesh();
    CBody* body = Place(pillar.get(), C3DVector(3, 4, 0), false, "EnableLM = 1");
    EXPECT_EQ(body->GetBoundsMode(), BODY_BOUNDS_EXACT);
    EXPECT_EQ(body->GetCollisionBody(), nullptr);
    EXPECT_TRUE(SameBox(body->CCollisionObject::m_box, body->GetMeshInstance()->GetExactWorldBounds(true)));
    // Fixed numbers back up the comparison with the mesh's own answer: placed at (3, 4, 0), a
    // pillar 0.6 wide and 3 high spans 2.7 to 3.3, 3.7 to 4.3 and 0 to 3.
    EXPECT_TRUE(
        SameBox(body->CCollisionObject::m_box, CBox(C3DVector(2.7f, 3.7f, 0), C3DVector(3.3f, 4.3f, 3))));
    const uint32_t flags = body->CCollisionObject::m_flags;
    // Comparing the masked value with the mask requires both bits; a bare test of the masked value
    // would pass with only one of them set.
    EXPECT_EQ(flags & 0x10200u, 0x10200u);
    EXPECT_TRUE(flags & BODY_BOUNDED_LIGHTMAPPED);
    EXPECT_TRUE(body->CGameObject::HasFlags(BODY_OBJECT_TICKED));
    EXPECT_FALSE(body->CGameObject::HasFlags(BODY_OBJECT_DYNAMIC));
}

TEST_F(Bodies, AMeshUnderAnAnimatedParentRebuildsItsCubeOnlyPastDistanceOne)
{
    auto crate = BuildPhysicsCrateMesh();
    CNodeKeyTracks tracks;
    tracks.m_positionKeys = {CPositionKey{0.0f, 1.0f, C3DVector()},
                             CPositionKey{1.0f, 0.0f, C3DVector(0, 0, 1)}};
    tracks.m_hasTransformKeys = 1;
    CXFormNode parent;
    parent.SetKeyTracks(&tracks);
    auto* instance = new CMeshInstance();
    instance->Init(crate.get(), nullptr, nullptr);
    // The instance is hung under the animated parent before the body takes it, because the bounds
    // mode is chosen when the mesh is attached.
    parent.AddChild(instance);
    auto* body = static_cast<CBody*>(AsBody(GetLevelSeams().bodies.Create(0)));
    m_objects.push_back(body);
    ASSERT_TRUE(body->AttachMeshInstance(instance, nullptr, false));
    ASSERT_EQ(body->GetBoundsMode(), BODY_BOUNDS_MOVING_CUBE);
    // The cube reaches the mesh's total radius along every axis, so it holds the mesh however the
    // parent turns it.
    const float half = crate->GetTotalRadius();
    const CBox first(C3DVector(-half, -half, -half), C3DVector(half, half, half));
    EXPECT_TRUE(SameBox(body->CCollisionObject::m_box, first));

    // The distance counts from the place of the last rebuild, and exactly 1 is not enough. From 0,
    // the steps to 0.9 and 1.0 keep the cube and 1.05 moves it. Then 1.9 is only 0.85 away and
    // keeps it, while 2.1 is 1.05 away and moves it again.
    const struct
    {
        float x;
        bool bRebuilt;
        float centre;
    } rows[] = {{0.9f, false, 0.0f},
                {1.0f, false, 0.0f},
                {1.05f, true, 1.05f},
                {1.9f, false, 1.05f},
                {2.1f, true, 2.1f}};
    for (const auto& row : rows)
    {
        parent.SetLocalTransform(CXForm(C3DVector(row.x, 0, 0)));
        body->Tick(kStep);
        EXPECT_NEAR(body->CCollisionObject::m_box.GetCenter().x, row.centre, 1e-4f) << row.x;
    }
    // The mesh instance hangs under a node that is a local of this test, and locals die before
    // TearDown runs. The body is therefore deleted here, and the list is emptied so that TearDown
    // does not delete it a second time.
    m_objects.clear();
    delete body;
}

TEST_F(Bodies, APaddedBoxTouchesTheHierarchyOnlyWhenTheMeshLeavesIt)
{
    auto crate = BuildPhysicsCrateMesh();
    CBody* body = Place(crate.get(), C3DVector(0, 0, 4));
    ASSERT_NE(body->GetCollisionBody(), nullptr);
    ASSERT_EQ(body->GetBoundsMode(), BODY_BOUNDS_PADDED);
    EXPECT_TRUE(body->CGameObject::HasFlags(BODY_OBJECT_DYNAMIC));
    // The box the new body gave first already holds the mesh: it stays unpadded.
    EXPECT_TRUE(SameBox(body->CCollisionObject::m_box, body->GetCollisionBounds()));

    // The box that the stored one must hold at this moment: the mesh's bounds joined with those of
    // the collision shape, since the two can differ within a step.
    auto current = [&]()
    {
        CBox box = body->GetMeshInstance()->GetWorldBounds(true);
        box.AddBox(body->GetCollisionBounds());
        return box;
    };
    // The crate falls onto the floor and slides to rest.
    static_cast<CSimpleBody*>(body->GetCollisionBody())->SetVelocity(C3DVector(2, 0, 0));
    int changes = 0;
    for (int n = 0; n < 180; ++n)
    {
        const CBox before = body->CCollisionObject::m_box;
        const int moves = m_octree->m_moves;
        Step(1);
        const CBox after = body->CCollisionObject::m_box;
        // Zero tolerance separates two cases. An unchanged box must not have touched the octree
        // and must still hold the body; a changed box must have cost exactly one move.
        if (SameBox(before, after, 0.0f))
        {
            EXPECT_EQ(m_octree->m_moves, moves) << n;
            EXPECT_TRUE(after.ContainsBox(current())) << n;
            continue;
        }
        ++changes;
        EXPECT_EQ(m_octree->m_moves, moves + 1) << n;
        // Stored grown by 0.3 per axis (the world moves the shape before the mesh follows, so the
        // box may also hold the mesh's previous place).
        const C3DVector grown = after.GetSize() - current().GetSize();
        // The size includes the pad at both ends of an axis, hence twice BODY_BOUNDS_PAD. The
        // smallest of the three axes is tested, so one well padded axis cannot hide another that
        // was missed.
        EXPECT_TRUE(after.ContainsBox(current())) << n;
        EXPECT_GE(std::min(grown.x, std::min(grown.y, grown.z)), 2.0f * BODY_BOUNDS_PAD - 1e-4f) << n;
    }
    // At least two changes show that the box does follow the crate. Fewer than 60 in 180 steps
    // show that the padding pays: the octree is left alone in more than two steps out of three.
    EXPECT_GT(changes, 1);
    EXPECT_LT(changes, 60);
}

// A crate's mesh is drawn where its simple body is, with the orientation it was last placed with:
// as made from its mesh, once moved to a transform, while it falls or slides, at rest, and when its
// body is made again from the mesh where it stands.
TEST_F(Bodies, ASimpleBodysMeshIsDrawnWhereItsBodyIs)
{
    auto crate = BuildPhysicsCrateMesh();
    // The rows of axes are a quarter turn about z and a tilt about x. The tilt uses 0.6 and 0.8
    // because 0.36 + 0.64 = 1, so its axes have unit length without normalising.
    const COrientation turned(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
    const COrientation tilted(C3DVector(1, 0, 0), C3DVector(0, 0.6f, 0.8f), C3DVector(0, -0.8f, 0.6f));
    const struct
    {
        const char* name;
        // The mesh's transform when its body is made, then where the body is moved to.
        CXForm made;
        CXForm placed;
        C3DVector velocity;
        bool bMoves;
    } rows[] = {
        {"made at the origin, lifted onto the floor", CXForm(), CXForm(C3DVector(0, 0, 0.5f)), C3DVector(), false},
        {"offset, resting", CXForm(C3DVector(6, 12, 3)), CXForm(C3DVector(4, 15, 0.5f)), C3DVector(), false},
        {"turned, falling and sliding", CXForm(turned, C3DVector(-6, 12, 3)), CXForm(turned, C3DVector(-4, 15, 2)),
         C3DVector(1.5f, 0, 0), true},
        {"tilted, sliding", CXForm(tilted, C3DVector(8, 20, 1)), CXForm(tilted, C3DVector(8, 18, 0.5f)),
         C3DVector(0, 2, 0), true},
    };
    const float tolerance = 1e-4f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CGameObject* object = GetLevelSeams().bodies.Create(0);
        // Bodies of earlier rows stay in the world until TearDown, which is why the rows use
        // separate spots on the floor.
        m_objects.push_back(object);
        CBody* body = AsBody(object);
        ASSERT_TRUE(body->CreateMeshInstance(crate.get(), row.made, nullptr, true));
        CMeshInstance* node = body->GetMeshInstance();
        auto* simple = AsSimpleBody(body->GetCollisionBody());
        ASSERT_NE(simple, nullptr);
        EXPECT_NEAR((simple->GetTransform().m_position - row.made.m_position).Length(), 0.0f, tolerance);
        EXPECT_TRUE(node->GetWorldXForm().IsNearlyEqual(row.made, tolerance, tolerance));

        simple->SetTransform(row.placed);
        // The simple body keeps only the position and has no rotation of its own, while the mesh
        // below shows the full placement. Code that needs the orientation must ask the mesh, not
        // the body.
        EXPECT_TRUE(simple->GetTransform().IsNearlyEqual(CXForm(row.placed.m_position), 0.0f, 0.0f));
        EXPECT_TRUE(node->GetWorldXForm().IsNearlyEqual(row.placed, tolerance, tolerance));

        simple->SetVelocity(row.velocity);
        float travelled = 0.0f;
        for (int n = 0; n < 240; ++n)
        {
            const C3DVector before = simple->GetTransform().m_position;
            Step(1);
            // Adds up the length of every step, so a body that drifts away and comes back still
            // counts as moved. A total up to 0.01 passes as resting.
            travelled += (simple->GetTransform().m_position - before).Length();
            const CXForm expected(row.placed.m_orientation, simple->GetTransform().m_position);
            ASSERT_TRUE(node->GetWorldXForm().IsNearlyEqual(expected, tolerance, tolerance)) << n;
        }
        EXPECT_EQ(travelled > 0.01f, row.bMoves) << travelled;
        // After 240 steps, four simulated seconds, even the sliding rows must have come to rest.
        // Both sides are squared, which spares the root.
        EXPECT_LE(simple->GetVelocity().LengthSquared(), SIMPLE_REST_SPEED_SQUARED);

        body->CreatePhysicsBodies();
        // Making the bodies again replaces the collision body, so the pointer from before must not
        // be used and is fetched anew.
        simple = AsSimpleBody(body->GetCollisionBody());
        ASSERT_NE(simple, nullptr);
        const CXForm resting(row.placed.m_orientation, simple->GetTransform().m_position);
        EXPECT_TRUE(node->GetWorldXForm().IsNearlyEqual(resting, tolerance, tolerance));
        Step(1);
        EXPECT_TRUE(
            node->GetWorldXForm().IsNearlyEqual(CXForm(row.placed.m_orientation, simple->GetTransform().m_position),
                                                tolerance, tolerance));
    }
}

TEST_F(Bodies, ABodyLeavingTheLevelWarnsOnceAndIsRemoved)
{
    LevelWorld world;
    world.Init(nullptr, nullptr, nullptr, false);
    CGameObject level;
    world.SetLevel(&level);
    COctree levelOctree;
    // This root is much smaller than the physics world's: a pillar at x = 30 lies outside the
    // level's 10 but inside the world's 64, so only the level's octree can report it as gone.
    levelOctree.CreateRoot(CBox(C3DVector(-10, -10, -10), C3DVector(10, 10, 10)));
    g_levelOctree = &levelOctree;
    GetWorldSeams().level.GetOctree = [](CGameObject*) { return g_levelOctree; };

    auto pillar = BuildPhysicsPillarMesh();
    pillar->AddFileRefName("data/meshes/pillar.mesh");
    CBody* inside = Place(pillar.get(), C3DVector(0, 0, 0), false);
    CBody* outside = Place(pillar.get(), C3DVector(30, 0, 0), false);
    outside->SetId(17);
    // Capturing starts after the bodies are placed, so the log holds only what the ticks write.
    // Three ticks and a comparison with one whole line prove that the warning is not repeated.
    test::LogCapture log;
    for (int i = 0; i < 3; ++i)
    {
        inside->Tick(kStep);
        outside->Tick(kStep);
    }
    EXPECT_FALSE(inside->IsClosing());
    EXPECT_TRUE(outside->IsClosing());
    const std::string line =
        "<CBody> Warning! ObjectID 17 has left the world - Terminating! Meshname = data/meshes/pillar.mesh\n";
    EXPECT_EQ(log.Text(), line);

    // A body without a mesh sits at the origin, which this root does not hold; it has no file.
    levelOctree.CreateRoot(CBox(C3DVector(20, 20, 20), C3DVector(30, 30, 30)));
    CBody bare;
    bare.SetId(3);
    log.Clear();
    bare.Tick(kStep);
    EXPECT_EQ(log.Text(), "<CBody> Warning! ObjectID 3 has left the world - Terminating! Meshname = \n");
    world.SetLevel(nullptr);
    g_levelOctree = nullptr;
}

TEST_F(Bodies, ThePartsOfAKineticBodyShareOneTagAndItsRaysPassThemAll)
{
    auto lift = BuildTwoPartLift();
    CBody* body = Place(lift.get(), C3DVector(10, 10, 2));
    auto crate = BuildPhysicsCrateMesh();
    CBody* below = Place(crate.get(), C3DVector(11.2f, 10, 0.5f));
    CCollisionBody* main = body->GetCollisionBody();
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->m_kind, BODY_KIND_KINETIC);
    ASSERT_EQ(body->GetExtraCollisionObjects().size(), 1u);
    CCollisionObject* part = body->GetExtraCollisionObjects()[0];
    ASSERT_NE(part->GetCollisionBody(), nullptr);
    // The shared tag is what ties the parts together for queries: a ray given this tag passes both
    // the platform and the rail.
    EXPECT_EQ(part->GetCollisionBody()->GetCollisionTag(), main->GetCollisionTag());
    EXPECT_EQ(part->m_ownerBody, body);
    // The part's leaves carry the tag's index too (their group follows their material): sweeps
    // and leaf tests read the leaves' own tags.
    std::vector<QZCollisionShape*> leaves;
    ASSERT_NE(part->GetCollisionBody()->GetShape(), nullptr);
    // A box far larger than the level makes the shape tree give up all its leaves.
    part->GetCollisionBody()->GetShape()->CollectShapesInBox(
        CBox(C3DVector(-1000, -1000, -1000), C3DVector(1000, 1000, 1000)), leaves);
    ASSERT_FALSE(leaves.empty());
    for (const QZCollisionShape* leaf : leaves)
        EXPECT_EQ(GetCollisionTagIndex(leaf->m_tag), GetCollisionTagIndex(main->GetCollisionTag()));

    // Down onto the rail; with the lift's tag through the rail and the platform onto the crate.
    RayInfo down = Ray(C3DVector(11.2f, 10, 5), C3DVector(11.2f, 10, -1));
    CCollisionBody* hit = nullptr;
    // A tag of 0 excludes neither part, so the nearest one answers. The rail covers x from 11 to
    // 11.5 with the lift at x = 10, and the ray falls at 11.2.
    ASSERT_TRUE(m_world->Intersect(down, &hit, 0, true, true));
    EXPECT_EQ(hit, part->GetCollisionBody());
    RayInfo own = Ray(C3DVector(11.2f, 10, 5), C3DVector(11.2f, 10, -1));
    hit = nullptr;
    ASSERT_TRUE(m_world->Intersect(own, &hit, main->GetCollisionTag(), true, true));
    EXPECT_EQ(hit, below->GetCollisionBody());

    // Rebuilding replaces every part.
    body->CreatePhysicsBodies();
    // Still one part: the old one was dropped before the new one was added, otherwise there would
    // be two.
    EXPECT_EQ(body->GetExtraCollisionObjects().size(), 1u);
}

TEST_F(Bodies, AStaticBodyWithABlobShadowIsRetaggedAsPlacedDownToItsShape)
{
    // A still mesh without body text is level static; one that casts a blob shadow becomes a
    // placed static, so that rays of a group reaching the level but not placed statics (group 12)
    // pass it. The shape's leaves answer those rays: the new tag must reach them.
    auto post = BuildShadedMesh("post", BuildBoxGeometry(CBox(C3DVector(-0.5f, -0.5f, 0), C3DVector(0.5f, 0.5f, 2))), 0);
    FinishShadedMesh(*post, nullptr);
    CMaterial disc;
    const auto& seams = GetLevelSeams().bodies;
    for (const bool bShadow : {false, true})
    {
        SCOPED_TRACE(bShadow ? "blob shadow" : "no shadow");
        // The first post stays in the world during the second pass. The posts span 15.5 to 16.5
        // and 19.5 to 20.5, and the rays 13 to 19 and 17 to 23, so neither ray can meet the other
        // post.
        const float x = bShadow ? 20.0f : 16.0f;
        CGameObject* object = seams.Create(0);
        ASSERT_NE(object, nullptr);
        m_objects.push_back(object);
        auto* instance = new CMeshInstance();
        const CXForm local(C3DVector(x, 20, 0));
        instance->Init(post.get(), &local, nullptr);
        // Set before attaching, because the collision group is settled while the mesh is attached.
        if (bShadow)
            instance->m_shadowMaterial = &disc;
        ASSERT_TRUE(seams.AttachMeshInstance(object, instance, nullptr, true));
        CCollisionBody* body = AsBody(object)->GetCollisionBody();
        ASSERT_NE(body, nullptr);
        ASSERT_EQ(body->m_kind, BODY_KIND_STATIC);
        const int32_t group = bShadow ? COLLISION_GROUP_PLACED_STATIC : COLLISION_GROUP_LEVEL_STATIC;
        EXPECT_EQ(GetCollisionTagGroup(body->GetCollisionTag()), group);
        ASSERT_NE(body->GetShape(), nullptr);
        EXPECT_EQ(body->GetShape()->m_tag, body->GetCollisionTag());

        const int32_t rayTag = MakeCollisionTag(12, 0x3FFFFFF);
        RayInfo across = Ray(C3DVector(x - 3, 20, 1), C3DVector(x + 3, 20, 1));
        CCollisionBody* hit = nullptr;
        // The same ray meets the level static and passes the placed one; hit stays null when
        // nothing is met.
        EXPECT_EQ(m_world->Intersect(across, &hit, rayTag, true, true), !bShadow);
        EXPECT_EQ(hit, bShadow ? nullptr : body);
        RayInfo shadow = Ray(C3DVector(x - 3, 20, 1), C3DVector(x + 3, 20, 1));
        hit = nullptr;
        EXPECT_TRUE(m_world->Intersect(shadow, &hit, MakeCollisionTag(COLLISION_GROUP_SHADOW_RAY, 0x3FFFFFF), true, true))
            << "shadow rays still meet it";
        EXPECT_EQ(hit, body);
        // The material is a local of the test and dies before TearDown deletes the body, so the
        // instance must let go of it here.
        instance->m_shadowMaterial = nullptr;
    }
}

TEST_F(Bodies, ThePhysicsLevelsBodiesStayInsideTheirBoxesAndLeaveTheWorldEmpty)
{
    auto crate = BuildPhysicsCrateMesh();
    auto ball = BuildPhysicsBallMesh();
    auto pillar = BuildPhysicsPillarMesh();
    auto lift = BuildPhysicsLiftMesh();
    std::vector<CBody*> bodies = {
        Place(crate.get(), C3DVector(0, 0, 2)), Place(ball.get(), C3DVector(4, 0, 3)),
        Place(pillar.get(), C3DVector(8, 0, 0)), Place(lift.get(), C3DVector(12, 0, 1))};
    // Sends the ball along y = 0 towards the pillar at x = 8, so the boxes are also checked
    // through a collision and not only while falling.
    static_cast<CSimpleBody*>(bodies[1]->GetCollisionBody())->SetVelocity(C3DVector(6, 0, 0));
    for (int n = 0; n < 300; ++n)
    {
        Step(1);
        for (CBody* body : bodies)
        {
            ASSERT_NE(body->GetCollisionBody(), nullptr);
            CBox shape;
            body->GetCollisionBody()->GetShapeBounds(shape);
            ASSERT_TRUE(body->CCollisionObject::m_box.ContainsBox(shape))
                << body->GetMeshInstance()->GetName() << n;
        }
    }
    // Deleted here rather than in TearDown because the world's lists can only be checked while the
    // world still exists.
    for (CGameObject* object : m_objects)
        delete object;
    m_objects.clear();
    EXPECT_TRUE(m_world->GetDynamicBodies().empty());
    EXPECT_TRUE(m_world->GetSimpleBodies().empty());
    // Only the ground stays.
    EXPECT_EQ(m_world->GetStaticBodies().size(), 1u);
}

TEST_F(Bodies, TheAvatarTouchesACrateAndThePartOfAKineticBody)
{
    auto crate = BuildPhysicsCrateMesh();
    auto ball = BuildPhysicsBallMesh();
    auto lift = BuildTwoPartLift();
    CBody* box = Place(crate.get(), C3DVector(0, 0, 0.55f));
    CBody* onBox = Place(crate.get(), C3DVector(0, 0, 1.6f));
    CBody* platform = Place(lift.get(), C3DVector(10, 10, 1));
    CBody* onRail = Place(ball.get(), C3DVector(11.25f, 10, 1.85f));
    // The crates and the ball start slightly above their supports: a crate rests at 0.5 on the
    // floor and this one starts at 0.55. One second lets them land, and contacts exist only after
    // that.
    Step(60);
    const auto isInContact = GetLevelSeams().physics.IsInContact;
    EXPECT_TRUE(isInContact(onBox, box));
    EXPECT_FALSE(isInContact(onBox, platform));
    // The ball lies on the rail, at 10 + 1.25 along x, and the rail is an extra part with its own
    // collision object. Touching a part counts as touching the body that owns it.
    EXPECT_TRUE(isInContact(onRail, platform));
    EXPECT_FALSE(isInContact(onRail, box));
    // A static pillar keeps no contacts of its own.
    EXPECT_FALSE(isInContact(platform, onRail));
}

TEST(BodyGDI, WithoutAGroundJointItStillDrawsShadows)
{
    auto pillar = BuildPhysicsPillarMesh();
    CBody body;
    body.CreateMeshInstance(pillar.get(), CXForm(), nullptr, false);
    CBodyGDI gdi(&body);
    EXPECT_EQ(gdi.m_groundInstance, nullptr);
    EXPECT_EQ(gdi.m_groundMesh, 0);
    EXPECT_EQ(gdi.m_castsShadow, 1);
    EXPECT_EQ(gdi.m_lowDetailGround, 1);
    EXPECT_EQ(gdi.m_overlay, 0);
    EXPECT_EQ(gdi.m_lowDetailShadow, 0);
}

TEST(BodyGDI, TheGroundJointIsFoundByContainsAndHiddenWithItsDescendants)
{
    auto mesh = BuildPhysicsPillarMesh();
    const uint32_t point = mesh->GetAttachTable().GetCount();
    mesh->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
    // The name has text before and after the joint's own word, so neither a full match nor a match
    // at the start would find it.
    auto ground = BuildShadedMesh("Pillar_joint_ground01", BuildBoxGeometry(CBox(C3DVector(), 0.5f)), 0);
    mesh->AddSubMesh(std::move(ground), point);
    FinishShadedMesh(*mesh, nullptr);
    CBody body;
    body.CreateMeshInstance(mesh.get(), CXForm(), nullptr, false);
    CBodyGDI gdi(&body);
    ASSERT_NE(gdi.m_groundInstance, nullptr);
    EXPECT_STREQ(gdi.m_groundInstance->GetName(), "Pillar_joint_ground01");
    EXPECT_EQ(gdi.m_groundMesh, 1);
    // Building the CBodyGDI is what hides the instance; the effect is on the body's mesh and not
    // only on the new object.
    EXPECT_FALSE(gdi.m_groundInstance->IsVisible());
}

TEST(BodyRender, KeypadSevenTogglesTheDisplayOnlyUnderEngineDebug)
{
    CSceneDrawContext context;
    CBody body;
    // The accessor returns a reference to a switch shared by all bodies, so the test sets a known
    // start and clears it again at the end.
    BodyCollisionDisplay() = false;
    const bool savedDebug = EngineDebug;
    EngineDebug = false;
    platform::SetAsyncKeyDown(platform::VK_NUMPAD0 + 7, true);
    body.Render(context);
    EXPECT_FALSE(BodyCollisionDisplay());
    EngineDebug = true;
    // Released and pressed again, because a toggle needs a new press and the key is still down
    // from the part without debug.
    platform::SetAsyncKeyDown(platform::VK_NUMPAD0 + 7, false);
    platform::SetAsyncKeyDown(platform::VK_NUMPAD0 + 7, true);
    body.Render(context);
    EXPECT_TRUE(BodyCollisionDisplay());
    // Held down, not pressed again: no second toggle.
    body.Render(context);
    EXPECT_TRUE(BodyCollisionDisplay());
    platform::SetAsyncKeyDown(platform::VK_NUMPAD0 + 7, false);
    EngineDebug = savedDebug;
    BodyCollisionDisplay() = false;
}

// The level deletes its objects before its physics world: bodies leave a living world.
TEST(BodyLevel, TheLevelsTeardownDeletesItsBodiesBeforeItsPhysicsWorld)
{
    // This test runs without the fixture, so it saves and restores the seam tables itself. The
    // meshes stand outside the inner block, so they outlive the level whose bodies use them.
    const CLevelSeams savedLevelSeams = GetLevelSeams();
    const CWorldSeams savedWorldSeams = GetWorldSeams();
    RegisterPhysics();
    CParamManager params;
    params.RegisterBasicTypes();
    auto crate = BuildPhysicsCrateMesh();
    auto pillar = BuildPhysicsPillarMesh();
    {
        auto* level = new CGameLevel();
        level->GetOctree()->CreateRoot(kRootBox);
        level->m_physicsWorld =
            GetLevelSeams().physics.CreateWorld(kRootBox, C3DVector(0, 0, -9.8f), level->GetOctree());
        ASSERT_NE(level->m_physicsWorld, nullptr);
        int32_t id = 1;
        for (CShadedMesh* mesh : {crate.get(), pillar.get(), crate.get()})
        {
            CGameObject* object = GetLevelSeams().bodies.Create(0);
            ASSERT_TRUE(GetLevelSeams().bodies.AttachMeshInstance(
                object, [&] {
                    auto* instance = new CMeshInstance();
                    // The id is still the current one here and is raised only by AddObject below:
                    // ids 1, 2 and 3 stand at x = 3, 6 and 9, clear of each other.
                    const CXForm at(C3DVector(float(id) * 3.0f, 0, 2));
                    instance->Init(mesh, &at, nullptr);
                    return instance;
                }(),
                nullptr, true));
            level->AddObject(object, id++);
        }
        ASSERT_EQ(GetPhysicsWorld(), level->m_physicsWorld);
        // Two of the three: the crates become simple bodies and the pillar does not.
        EXPECT_EQ(level->m_physicsWorld->GetSimpleBodies().size(), 2u);
        level->m_physicsWorld->Update(kStep);
        // Under ASan: a body deleted after its world would touch freed lists.
        delete level;
    }
    // The level has destroyed its world, and the global pointer was cleared with it.
    EXPECT_EQ(GetPhysicsWorld(), nullptr);
    GetLevelSeams() = savedLevelSeams;
    GetWorldSeams() = savedWorldSeams;
}

// The world's spawn looks the record's asset up by identity and hands it on as a mesh: anything
// else (or nothing registered) spawns nothing.
TEST_F(Bodies, TheSpawnSeamFindsMeshesByIdentityOnly)
{
    const auto find = GetWorldSeams().assets.FindSpawnAsset;
    ASSERT_NE(find, nullptr);
    CSourceDataSet dataSet;
    // Only the first byte differs between identities. The bytes not listed are zero, so the same
    // argument gives the same identity each time.
    auto identity = [](uint8_t first) {
        const uint8_t digest[16] = {first, 1, 2, 3};
        CHashID id;
        id.SetDigest(digest);
        return id;
    };
    CShadedMesh* crate = BuildPhysicsCrateMesh().release();
    crate->SetID(identity(7));
    ASSERT_EQ(dataSet.SetHashID(crate, false), crate);
    auto* other = new CSourceAsset(ASSET_TYPE_MATERIAL);
    other->SetID(identity(8));
    ASSERT_EQ(dataSet.SetHashID(other, false), other);

    CSpawnRecord record;
    record.m_assetId = identity(7);
    // The seam returns an untyped asset pointer, so the test casts it back; the address must be
    // that of the mesh itself.
    EXPECT_EQ(reinterpret_cast<CShadedMesh*>(find(&dataSet, record)), crate);
    record.m_assetId = identity(8);
    EXPECT_EQ(find(&dataSet, record), nullptr) << "not a mesh";
    record.m_assetId = identity(9);
    EXPECT_EQ(find(&dataSet, record), nullptr) << "not registered";
    EXPECT_EQ(find(nullptr, record), nullptr);

    // The spawned body takes the mesh found at the placement.
    record.m_assetId = identity(7);
    record.m_placement = CXForm(C3DVector(1, 2, 5));
    std::unique_ptr<CGameObject> object(GetLevelSeams().bodies.Create(OBJECT_CLASS_BODY_OBJECT));
    // The mesh comes from the asset that was found and the place from the record, so both are
    // passed on.
    ASSERT_TRUE(GetWorldSeams().level.InitSpawnedObject(object.get(), find(&dataSet, record), record));
    CBody* body = AsBody(object.get());
    ASSERT_NE(body->GetMeshInstance(), nullptr);
    EXPECT_EQ(body->GetMeshInstance()->GetMesh(), crate);
    EXPECT_FLOAT_EQ(body->GetMeshInstance()->GetWorldXForm().m_position.z, 5.0f);

    // The body goes first, while the data set in which its mesh is registered still exists.
    object.reset();
    dataSet.ReleaseAsset(other, true);
}
