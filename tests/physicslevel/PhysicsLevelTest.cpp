// The physics test level: each mesh gets the body its attach points ask for, and simple bodies move
// over the floor, ramps and walls through the soup bowls and their pool.
#include "PhysicsLevel.h"

#include "anim/AnimSeams.h"
#include "anim/XFormNode.h"
#include "media/SoundTriggers.h"
#include "media/TriggeredSound.h"
#include "mesh/AttachObjects.h"
#include "app/WorldSeams.h"
#include "level/LevelSeams.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"
#include "mesh/MeshInstance.h"
#include "params/ParamManager.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/PhysicsSeams.h"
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
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace
{

// Runs the physics test level in a live world: SetUp builds the clock, octree, world and ground,
// Place adds a mesh with the body made from its attach points, and Run advances the clock and the
// world together. The motion tests then read positions, velocities and the active flag, and
// compare them with geometry worked out from the level's constants. TearDown takes the parts down
// in an order that keeps the pointers between them valid. Later tests cover the buggy's sound
// record, the files written by the level tool and decals projected onto the ground.
constexpr float kStep = 1.0f / 60.0f;
constexpr float kDegrees = 3.14159265f / 180.0f;

// Seconds handed to the collision caches. Run moves it along with the world, and a test may set it
// ahead; only SetUp puts it back to 0.
float g_clock = 0.0f;
float LevelClock()
{
    return g_clock;
}

// Members are destroyed in reverse: the object with its body, then the instance it points to, then
// the mesh. All three are on the heap, so moving a Placed into the deque leaves the pointers
// between them valid.
struct Placed
{
    std::unique_ptr<CShadedMesh> mesh;
    std::unique_ptr<CMeshInstance> instance;
    std::unique_ptr<CCollisionObject> object;
};

class PhysicsLevel : public ::testing::Test
{
protected:
    // The clock is installed before the world and its shapes exist, so no cache entry is stamped
    // by another one. If an ASSERT fails here, gtest skips the test body but still runs TearDown.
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
    // The order matters: placed bodies and the ground go while the world still exists, and the
    // octree goes after the world that was given its raw pointer. The ground's mesh and instance
    // are members and outlive them all.
    void TearDown() override
    {
        m_placed.clear();
        DeleteCollisionObject(m_ground);
        DestroyPhysicsWorld(m_world);
        m_octree.reset();
        SetCollisionCacheClock(nullptr);
    }

    // Gives the mesh an instance at the position and lets CreateBodyFromMesh choose the body. The
    // reference stays valid until m_placed is cleared, since push_back on a deque does not move
    // its elements. A missing body is reported with EXPECT, because ASSERT cannot be used in a
    // function that returns a value.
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

    // Rounds to the nearest number of steps: 2 s in steps of 1/60 can come out just under 120 in
    // float, and plain truncation would then run one step less. The clock moves before the update,
    // so shapes fetched in a step carry that step's time.
    void Run(float seconds, float step = kStep)
    {
        for (int n = int(seconds / step + 0.5f); n > 0; --n)
        {
            g_clock += step;
            m_world->Update(step);
        }
    }

    static C3DVector Position(const Placed& placed) { return placed.object->GetCollisionBody()->GetTransform().m_position; }

    // The centre of a sphere of the radius resting on the middle of ramp i at distance along it.
    static C3DVector OnRamp(int ramp, float along, float radius)
    {
        // along is measured horizontally from the foot of the ramp, which rises towards +x, so the
        // surface height there is along x tan(slope).
        const float slope = PHYSICS_LEVEL_RAMP_DEGREES[ramp] * kDegrees;
        const C3DVector surface(PHYSICS_LEVEL_RAMP_X + along,
                                PHYSICS_LEVEL_RAMP_Y[ramp] + PHYSICS_LEVEL_RAMP_WIDTH * 0.5f,
                                along * std::tan(slope));
        // Moves out along the surface normal, not straight up, and leaves a gap of 0.01. For 10
        // degrees, along 4 and radius 0.5 the surface is at z = 0.705; the normal (-0.174, 0,
        // 0.985) times 0.51 shifts x by -0.089 and puts the centre at z = 1.208.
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
    // Index 1 is the ball because m_placed fills in the order of the cases; reordering the table
    // would break this cast.
    auto* ball = static_cast<CSimpleBody*>(m_placed[1].object->GetCollisionBody());
    EXPECT_FLOAT_EQ(ball->m_restitution, 0.8f);
}

// Saves each mesh, loads it into a new object and compares the number of attach points and the
// presence of transform keys, but not the contents of either.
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

// The ramps rise towards +x, so sliding down shows as smaller x and z. The gentle crate is allowed
// 0.1 m for closing its gap and settling; the steep one must travel more than 1 m back and 0.5 m
// down in two seconds.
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

// Friction can slow the ball but not turn it round, so a negative x velocity shows that the wall
// reversed it. Its last position has to be on the inner side of the wall.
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
    // The pools report no thrashing before 10 s of clock, so the run begins there.
    g_clock = 10.0f;
    Run(4.0f);
    EXPECT_FALSE(log.Contains("Warning, Dumping recently used entries")) << log.Text();
    // From -25 at 6 m/s the ball could cover 24 m in four seconds; passing -15 shows that it
    // crossed at least 10 m of floor.
    EXPECT_GT(Position(a).x, -15.0f);
    EXPECT_GT(GetSoupCacheOldestUse(), -1.0f);
}

TEST_F(PhysicsLevel, TheLiftCarriesACrateThatSleepsOnItAndWakesWhenItMoves)
{
    Placed& lift = Place(BuildPhysicsLiftMesh(), C3DVector(10.0f, 0.0f, 0.5f));
    ASSERT_EQ(lift.object->GetCollisionBody()->m_kind, BODY_KIND_KINETIC);
    // The crate's radius is 0.5 and it comes to rest at about z = 1.0, so it starts 2 cm above the
    // platform.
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
    // One step at a time, because both signs can pass: the crate may fall asleep again, and the
    // looping clip may bring the lift down before the end. Run with the length of one step makes
    // one update, as int(1 + 0.5) = 1.
    for (int n = 0; n < int(2.0f / kStep); ++n)
    {
        Run(kStep);
        bWoke = bWoke || body->IsActive();
        highest = std::max(highest, Position(crate).z);
    }
    EXPECT_TRUE(bWoke);
    EXPECT_GT(highest, 2.5f);
}

TEST_F(PhysicsLevel, StackedCratesAndBallsFallAsleep)
{
    // Crates (radius 0.5) and balls (radius 0.3) are bare bounds spheres; each rests on another
    // simple body, whose record of the contact must find the sphere again to hold it.
    constexpr float kCrate = 0.5f;
    constexpr float kBall = 0.3f;
    constexpr float kGap = 0.01f;
    for (const float step : {kStep, 0.25f})
    {
        SCOPED_TRACE(step);
        m_placed.clear();
        // Pointers into the deque, which stay valid while more bodies are placed and end with the
        // clear at the start of the next round.
        std::vector<Placed*> stack;
        std::vector<Placed*> balls;
        // Two crates, three crates, and a ball on each of two single crates.
        for (int i = 0; i < 2; ++i)
            stack.push_back(&Place(BuildPhysicsCrateMesh(), C3DVector(0.0f, 5.0f, kCrate + i * (2 * kCrate + kGap))));
        // Centres start at 0.5, 1.51 and 2.52, so the gaps between the crates have to close before
        // the pile can come to rest.
        for (int i = 0; i < 3; ++i)
            stack.push_back(&Place(BuildPhysicsCrateMesh(), C3DVector(4.0f, 5.0f, kCrate + i * (2 * kCrate + kGap))));
        for (const float x : {8.0f, 12.0f})
        {
            stack.push_back(&Place(BuildPhysicsCrateMesh(), C3DVector(x, 5.0f, kCrate)));
            // The ball starts at 1.31 and rests at 1.30, the crate's diameter of 1 plus the ball's
            // radius of 0.3. The gap is ten times the tolerance checked below, so a ball left
            // hanging at its start height fails.
            balls.push_back(&Place(BuildPhysicsBallMesh(), C3DVector(x, 5.0f, 2 * kCrate + kBall + kGap)));
        }
        Run(4.0f, step);
        for (size_t i = 0; i < stack.size(); ++i)
        {
            EXPECT_FALSE(stack[i]->object->GetCollisionBody()->IsActive()) << "crate " << i;
            EXPECT_GT(Position(*stack[i]).z, 0.0f) << "crate " << i;
        }
        // The bouncy balls (restitution 0.8) too: a quarter second of gravity pressed into the
        // crate must not be thrown back as a bounce that leaves the contact, and they sleep on the
        // crate, not at the top of their last small bounce.
        for (size_t i = 0; i < balls.size(); ++i)
        {
            EXPECT_FALSE(balls[i]->object->GetCollisionBody()->IsActive()) << "ball " << i;
            EXPECT_NEAR(Position(*balls[i]).z, 2 * kCrate + kBall, 0.001f) << "ball " << i;
        }
    }
}

TEST_F(PhysicsLevel, LongFramesBringCratesAndBallsToRestOnTheFloorAndTheRamps)
{
    // Crates (radius 0.5, restitution 0.1, friction 0.5) and balls (radius 0.3, restitution 0.8,
    // friction 0.2) dropped from 1 m onto the floor and set on the ramps their friction holds them
    // on: the balls on the 10 degree ramp, the crates on the 10 and 20 degree ones.
    struct Body
    {
        std::unique_ptr<CShadedMesh> (*build)();
        float radius;
        int ramps;
    };
    // The last number is how many ramps the body can rest on: it holds where the tangent of the
    // slope is below its friction. tan 10 = 0.176 is under the ball's 0.2; tan 20 = 0.364 is over
    // that but under the crate's 0.5.
    const Body bodies[] = {{BuildPhysicsCrateMesh, 0.5f, 2}, {BuildPhysicsBallMesh, 0.3f, 1}};
    // A fall of 1 m takes about 0.45 s under this gravity, so with the two longer steps the whole
    // drop and the contact fall within one update.
    for (const float step : {0.25f, 0.5f, 1.0f})
    {
        for (const Body& body : bodies)
        {
            m_placed.clear();
            Placed& dropped = Place(body.build(), C3DVector(0.0f, 5.0f, body.radius + 1.0f));
            SCOPED_TRACE(testing::Message() << dropped.mesh->GetName() << ", steps of " << step << " s");
            std::vector<Placed*> onRamps;
            std::vector<C3DVector> starts;
            for (int ramp = 0; ramp < body.ramps; ++ramp)
            {
                onRamps.push_back(&Place(body.build(), OnRamp(ramp, 4.0f, body.radius)));
                starts.push_back(Position(*onRamps.back()));
            }
            Run(8.0f, step);
            EXPECT_FALSE(dropped.object->GetCollisionBody()->IsActive());
            EXPECT_NEAR(Position(dropped).z, body.radius, 0.001f) << "on the floor, not above it";
            for (size_t ramp = 0; ramp < onRamps.size(); ++ramp)
            {
                EXPECT_FALSE(onRamps[ramp]->object->GetCollisionBody()->IsActive()) << "ramp " << ramp;
                EXPECT_LT((Position(*onRamps[ramp]) - starts[ramp]).Length(), 0.2f) << "ramp " << ramp;
            }
        }
    }
}

TEST_F(PhysicsLevel, ABallRollsOver200PatchesOfTerrain)
{
    // A strip of 50 x 4 patches of 2 m, gently rolling. The ball slides on it with its friction,
    // so it starts fast enough to cross more than half of it.
    CPatchGroup strip;
    const uint32_t columns = 101, rows = 9;
    std::vector<uint32_t> pixels(columns * rows);
    // The height depends on x alone, so the waves run along the strip and do not push the ball
    // sideways.
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < columns; ++x)
            pixels[y * columns + x] = uint32_t(2000000.0 * (1.0 + std::sin(x * 0.3)));
    strip.BuildFromHeightfield(CHeightImage{pixels.data(), columns, rows}, C3DVector(100, 8, 1), 50, 4,
                               C3DVector(-50, 40, 0));
    CCollisionObject* terrain = CreatePatchCollision(&strip);
    ASSERT_NE(terrain, nullptr);
    // One metre in from the strip's end at x = -50 and on its middle line, as the strip covers y
    // from 40 to 48.
    Placed& ball = Place(BuildPhysicsBallMesh(), C3DVector(-49.0f, 44.0f, 1.5f));
    auto* body = static_cast<CSimpleBody*>(ball.object->GetCollisionBody());
    body->SetVelocity(C3DVector(12.0f, 0.0f, 0.0f));
    test::LogCapture log;
    Run(9.9f);
    EXPECT_FALSE(log.Contains("Warning, Dumping recently used entries")) << log.Text();
    EXPECT_GT(Position(ball).x, 0.0f);
    // Always above the surface under it.
    EXPECT_GT(Position(ball).z, strip.GetPointAt(Position(ball)).z);
    EXPECT_FALSE(GetPatchCacheRecency().empty());
    // The terrain was made from a pointer to strip, so it is deleted while strip is still alive.
    DeleteCollisionObject(terrain);
}

namespace
{

// The "sound" records of the mesh's effect points, in attach-point order.
std::vector<const CTriggeredSoundConstants*> SoundRecords(CShadedMesh& mesh)
{
    std::vector<const CTriggeredSoundConstants*> records;
    const CAttachTable& table = mesh.GetAttachTable();
    for (uint32_t i = 0; i < table.GetCount(); ++i)
        if (auto* effect = dynamic_cast<const CEffectAttachPoint*>(table.GetAttachPoint(i)))
            for (uint32_t e = 0; e < effect->GetEntryCount(); ++e)
                if (auto* sound = dynamic_cast<const CTriggeredSoundConstants*>(effect->GetEntry(e)))
                    records.push_back(sound);
    return records;
}

// What a command wrote to its standard output.
std::string Output(const std::string& command)
{
    std::string out;
    // The exit status is dropped, and a pipe that cannot be opened gives an empty string, so a
    // missing tool shows up as a mismatch in the caller's checks.
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A file that cannot be opened also gives an empty string, so two missing files would compare
// equal; the caller checks for content first.
std::string FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(PhysicsLevel, TheBuggyCarriesItsEngineOnlyWithTheSoundRecordTypeRegistered)
{
    RegisterAttachSourceDataType("sound", nullptr);
    auto bare = BuildPhysicsBuggyMesh();
    EXPECT_TRUE(SoundRecords(*bare).empty());

    // The registrations come before the second build, because the builder adds the engine's attach
    // point only when the record type is known.
    RegisterTriggeredSounds();
    RegisterAttachPointType(ATTACH_EFFECT, CreateEffectAttachPoint);
    RegisterMeshGeometry();
    auto buggy = BuildPhysicsBuggyMesh();
    EXPECT_EQ(buggy->GetAttachTable().GetCount(), bare->GetAttachTable().GetCount() + 1);
    test::TempDir folder;
    const std::string path = folder / "buggy.mesh";
    ASSERT_TRUE(buggy->SaveToFile(path.c_str()));
    CShadedMesh loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    for (CShadedMesh* mesh : {buggy.get(), &loaded})
    {
        const auto records = SoundRecords(*mesh);
        ASSERT_EQ(records.size(), 1u);
        const CTriggeredSoundConstants& engine = *records[0];
        EXPECT_EQ(engine.m_trigger.m_localTriggerId, PHYSICS_LEVEL_BUGGY_ENGINE_TRIGGER);
        ASSERT_EQ(engine.GetFileCount(), 1u);
        EXPECT_EQ(engine.m_files[0].m_name, PHYSICS_LEVEL_BUGGY_ENGINE_CUE);
        EXPECT_EQ(engine.m_looping, 1);
        EXPECT_EQ(engine.m_moving, 1);
        EXPECT_GT(engine.m_maxRadius, 0.0f);
    }
    RegisterAttachPointType(ATTACH_EFFECT, nullptr);
    RegisterAttachSourceDataType("sound", nullptr);
}

// Needs no fixture, because the level tool runs as a process of its own. It writes into two
// separate folders, and equal bytes mean that nothing such as a time or an address gets into the
// files.
TEST(PhysicsLevelTool, WritesTheBuggyWithItsEngineAndADarkTreadTextureTheSameEveryRun)
{
    test::TempDir first;
    test::TempDir second;
    for (const test::TempDir* folder : {&first, &second})
    {
        // Single quotes keep the shell from splitting paths at spaces; the tool's output is
        // discarded and success is judged by the exit status.
        const std::string command =
            std::string("'") + PHYSICS_LEVEL_EXECUTABLE + "' '" + folder->Path() + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    for (const char* file : {"data/levels/physics/buggy.mesh", "data/levels/physics/buggy.vconst",
                             PHYSICS_LEVEL_SKID_TEXTURE})
    {
        const std::string bytes = FileBytes(first / file);
        EXPECT_FALSE(bytes.empty()) << file;
        EXPECT_EQ(bytes, FileBytes(second / file)) << file;
    }
    const std::string texture = first / PHYSICS_LEVEL_SKID_TEXTURE;
    const std::vector<uint8_t> encoded = EncodePhysicsSkidMarkTexture();
    EXPECT_EQ(FileBytes(texture), std::string(encoded.begin(), encoded.end()));

    // ImageMagick reads it as 32 x 32 with alpha: every texel dark, the tread's bars more opaque
    // than its grooves, both kinds present.
    EXPECT_EQ(Output("identify -format '%wx%h %[channels]' '" + texture + "'").substr(0, 5), "32x32");
    // Raw RGBA at 8 bits makes 4 bytes a texel, 4,096 in all, with no header to skip.
    const std::string rgba = Output("convert '" + texture + "' -depth 8 rgba:-");
    ASSERT_EQ(rgba.size(), size_t(32 * 32 * 4));
    int bars = 0, grooves = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        // char may be signed, in which case 255 would read as -1; the casts restore the range 0 to
        // 255 before the comparisons.
        const auto red = uint8_t(rgba[i]), green = uint8_t(rgba[i + 1]), blue = uint8_t(rgba[i + 2]);
        const auto alpha = uint8_t(rgba[i + 3]);
        EXPECT_LT(std::max({red, green, blue}), 64) << i / 4;
        EXPECT_GE(alpha, 128) << i / 4;
        (alpha == 255 ? bars : grooves) += 1;
        if (alpha == 255)
        {
            EXPECT_LT(red, 32);
        }
    }
    EXPECT_GT(bars, 0);
    EXPECT_GT(grooves, 0);
}

// The floor and the ramps face up the way the engine winds its meshes, so decals (skid marks) lie
// on them: a quad projected down onto the floor and onto each ramp's slope gives a strip there.
TEST_F(PhysicsLevel, DecalsLieOnTheFloorAndTheRamps)
{
    // RegisterPhysics writes to global tables, so whole copies are kept and put back at the end.
    // The checks in between use EXPECT, which does not leave the function, so the restore is
    // reached even after a failure.
    const CMeshSeams savedMeshSeams = GetMeshSeams();
    const CLevelSeams savedLevelSeams = GetLevelSeams();
    const CWorldSeams savedWorldSeams = GetWorldSeams();
    RegisterPhysics();
    std::vector<C3DVector> centres = {C3DVector(1.0f, 1.0f, 0.0f)};
    for (int ramp = 0; ramp < 3; ++ramp)
    {
        // Used for x and y only: OnRamp adds 0.01 along the normal even for radius 0, so z is
        // worked out again. For the 10 degree ramp it is 4 x tan 10 = 0.705.
        const C3DVector on = OnRamp(ramp, 4.0f, 0.0f);
        centres.push_back(C3DVector(on.x, on.y, 4.0f * std::tan(PHYSICS_LEVEL_RAMP_DEGREES[ramp] * kDegrees)));
    }
    for (const C3DVector& centre : centres)
    {
        // A square of 0.4 x 0.4 one metre above the centre, counterclockwise seen from above,
        // projected straight down.
        C3DVector quad[4] = {centre + C3DVector(-0.2f, 0.2f, 1.0f), centre + C3DVector(-0.2f, -0.2f, 1.0f),
                             centre + C3DVector(0.2f, -0.2f, 1.0f), centre + C3DVector(0.2f, 0.2f, 1.0f)};
        std::vector<CMeshLayer*> layers;
        CMeshLayer::BuildQuadLayers(quad, C3DVector(0, 0, -1), 4.0f, 13, nullptr, &layers);
        size_t strips = 0;
        for (CMeshLayer* layer : layers)
        {
            EXPECT_EQ(layer->m_target, static_cast<CRenderableInstance*>(&m_groundInstance));
            strips += layer->m_strips.size();
            delete layer;
        }
        EXPECT_GT(strips, 0u) << centre.x << ", " << centre.y << ", " << centre.z;
    }
    GetWorldSeams() = savedWorldSeams;
    GetLevelSeams() = savedLevelSeams;
    GetMeshSeams() = savedMeshSeams;
}
