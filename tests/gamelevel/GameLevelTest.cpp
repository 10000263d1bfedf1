// The level's objects, cameras, tick and teardown, and its render over a recording rasterizer.
#include "LevelTestSupport.h"

#include "anim/AnimSeams.h"
#include "anim/Fog.h"
#include "anim/Reflection.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/Profiler.h"
#include "level/LevelSeams.h"
#include "level/SleepableObjects.h"
#include "render/SceneDrawContext.h"
#include "scene/ObserverCam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace leveltest;

namespace
{

// The cube is 256 units wide and centred on the origin. The objects the tests place sit at most 40
// units from the origin on an axis, so they land well inside the root built from it.
const CBox EXTENT(C3DVector(-128, -128, -128), C3DVector(128, 128, 128));

CBox BoxAt(const C3DVector& centre, float half = 1.0f)
{
    return CBox(centre, half);
}

// Seams record their calls here.
std::vector<std::string>& SeamCalls()
{
    // The lambdas that tests put into the seam tables capture nothing, so they need a list
    // reachable through a free function. Being a static, it keeps its entries from one test to the
    // next until SetUp clears it.
    static std::vector<std::string> calls;
    return calls;
}

// The seam tables, the two call lists and the profiler are global, so whatever one test leaves in
// them would be seen by the next. The fixture resets the seams on both sides of a test, clears the
// lists before it and stops the profiler after it.
class GameLevelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Log().clear();
        SeamCalls().clear();
        // Assigning a freshly constructed table drops every replaced seam at once, so a test works
        // with the defaults plus whatever it installs itself.
        GetLevelSeams() = CLevelSeams();
        GetAnimSeams() = CAnimSeams();
    }
    void TearDown() override
    {
        // This runs after the test body has returned, so a level that is a local of the body has
        // already been destroyed through the seams the test installed. Resetting earlier would
        // send that teardown to the defaults.
        GetLevelSeams() = CLevelSeams();
        GetAnimSeams() = CAnimSeams();
        // Some render tests start the profiler and never stop it, and a failed ASSERT leaves a
        // body early, so the stop has to happen here.
        GetProfiler().Stop(false);
    }

    // Compares whole entries of the form event:name, so "tick:a" does not match an entry such as
    // "tick:ab".
    static bool Logged(const std::string& entry)
    {
        return std::find(Log().begin(), Log().end(), entry) != Log().end();
    }
    static ptrdiff_t Position(const std::string& entry)
    {
        auto found = std::find(Log().begin(), Log().end(), entry);
        return found == Log().end() ? -1 : found - Log().begin();
    }
};

// --- Cameras ---

TEST_F(GameLevelTest, LevelsWithoutCamerasShareOneDefaultObserverCamera)
{
    // Kept beyond the inner scope to compare it with the second level's camera. After the first
    // level is gone only the address is used.
    CGenericCam* first = nullptr;
    {
        CGameLevel level;
        first = level.GetActiveCamera();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(dynamic_cast<CObserverCam*>(first), nullptr);
    }
    CGameLevel second;
    EXPECT_EQ(second.GetActiveCamera(), first) << "the default camera outlives a level";
}

// With two cameras only indices 0 and 1 lie in the vector. Index 2 probes the first place past the
// end, -7 a negative number and 1000 one far outside; these three must give the same camera the
// level answered before any was added.
TEST_F(GameLevelTest, ActiveCameraFollowsTheIndexAndFallsBackOutsideTheVector)
{
    CGameLevel level;
    CGenericCam* fallback = level.GetActiveCamera();
    auto* a = new CObserverCam();
    auto* b = new CObserverCam();
    EXPECT_EQ(level.AddCamera(a), 0);
    EXPECT_EQ(level.AddCamera(b), 1);
    EXPECT_EQ(level.GetActiveCamera(), fallback) << "no index chosen yet";
    struct Case
    {
        int32_t index;
        CGenericCam* expected;
    };
    for (const Case& c : {Case{1, b}, Case{0, a}, Case{2, fallback}, Case{-7, fallback}, Case{1000, fallback}})
    {
        SCOPED_TRACE(c.index);
        level.SetActiveCamera(c.index);
        // The level keeps an index as it was set, even one that names no camera: after setting
        // 1000 it reads back 1000. The fallback shows in the lookup, not in the stored index.
        EXPECT_EQ(level.GetActiveCameraIndex(), c.index);
        EXPECT_EQ(level.GetActiveCamera(), c.expected);
    }
}

// --- Objects ---

TEST_F(GameLevelTest, AddObjectFilesEachObjectByItsFlags)
{
    // One row per combination of flags. Bit 0x1 puts an object in the map and wins over 0x200, as
    // the 0x201 row shows; 0x200 alone puts it in the ticked list, and with neither it is passive.
    // The bounded flags do not change the list, only how the box enters the octree.
    struct Case
    {
        const char* name;
        uint32_t objectFlags;
        uint32_t boundedFlags;
        bool dynamic;
        bool ticked;
        bool passive;
        bool inOctree;
        bool dynamicInOctree;
    };
    const Case cases[] = {
        {"dynamic", 0x1, BOUNDED_RENDERABLE, true, false, false, true, true},
        {"dynamic and ticked", 0x201, BOUNDED_RENDERABLE, true, false, false, true, true},
        {"dynamic static box", 0x1, BOUNDED_RENDERABLE | BOUNDED_STATIC, true, false, false, true, false},
        {"ticked", 0x200, BOUNDED_RENDERABLE, false, true, false, true, true},
        {"ticked static box", 0x200, BOUNDED_STATIC, false, true, false, true, false},
        {"passive", 0x0, BOUNDED_RENDERABLE, false, false, true, true, true},
        {"passive sleepable", 0x40000, 0, false, false, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log().clear();
        CGameLevel level;
        // The root is created before the object is added, so that there is a tree for its box to
        // go into.
        level.GetOctree()->CreateRoot(EXTENT);
        auto* object = new BoxGameObject(c.name, BoxAt(C3DVector(5, 5, 5)), c.objectFlags, c.boundedFlags);
        const int32_t answer = level.AddObject(object, 42);
        // Only a dynamic object gets the id that was passed in. The others answer 0 and keep id 0,
        // although 42 was asked for, so callers cannot look them up later.
        EXPECT_EQ(answer, c.dynamic ? 42 : 0);
        EXPECT_EQ(level.GetObject(42), c.dynamic ? object : nullptr);
        EXPECT_EQ(object->GetId(), c.dynamic ? 42 : 0);
        const auto& ticked = level.GetTickedStaticObjects();
        const auto& passive = level.GetPassiveObjects();
        EXPECT_EQ(std::find(ticked.begin(), ticked.end(), object) != ticked.end(), c.ticked);
        EXPECT_EQ(std::find(passive.begin(), passive.end(), object) != passive.end(), c.passive);
        EXPECT_EQ(object->IsInHierarchy(), c.inOctree);
        // Memberships are present on a box inserted as dynamic and null on one inserted as static.
        // With BOUNDED_STATIC the object is therefore in the hierarchy while this pointer stays
        // null, even if its object flags make it dynamic.
        EXPECT_EQ(object->m_memberships != nullptr, c.dynamicInOctree) << "inserted as dynamic";
        EXPECT_EQ(Logged(std::string("activate:") + c.name), !c.dynamic) << "only filed objects are activated";
    }
}

TEST_F(GameLevelTest, AnObjectWithoutABoxIsFiledWithoutTheOctree)
{
    CGameLevel level;
    level.GetOctree()->CreateRoot(EXTENT);
    auto* plain = new LoggedObject("plain", 0x1);
    EXPECT_EQ(level.AddObject(plain, 9), 9);
    EXPECT_EQ(level.GetObject(9), plain);
    // Adding null is tolerated and answers 0, the same answer a non-dynamic object gets, so 0
    // alone does not tell a caller which of the two happened.
    EXPECT_EQ(level.AddObject(nullptr, 3), 0);
}

// A closing object counts as gone for lookups while it is still in the map. DeleteObject must not
// rely on GetObject to find its target, because GetObject(5) is already null when DeleteObject(5)
// has to remove the object.
TEST_F(GameLevelTest, GetObjectAnswersNullForClosingAndUnknownObjects)
{
    CGameLevel level;
    auto* object = new LoggedObject("a", 0x1);
    level.AddObject(object, 5);
    EXPECT_EQ(level.GetObject(5), object);
    EXPECT_EQ(level.GetObject(6), nullptr);
    object->SetFlags(OBJECT_FLAG_CLOSING);
    EXPECT_EQ(level.GetObject(5), nullptr);
    level.DeleteObject(6); // unknown: nothing happens
    EXPECT_FALSE(Logged("delete:a"));
    level.DeleteObject(5);
    EXPECT_TRUE(Logged("delete:a"));
    EXPECT_TRUE(level.GetDynamicObjects().empty());
}

TEST_F(GameLevelTest, DeleteObjectTakesABoxOutOfTheOctree)
{
    CGameLevel level;
    level.GetOctree()->CreateRoot(EXTENT);
    level.AddObject(new BoxGameObject("box", BoxAt(C3DVector(1, 1, 1)), 0x1), 7);
    // The vector holds plain pointers and is emptied before the second collection, so that a
    // pointer gathered before the deletion cannot be taken for one still in the tree.
    std::vector<CBoundedObject*> all;
    level.GetOctree()->CollectAll(&all, 0, true);
    ASSERT_EQ(all.size(), 1u);
    level.DeleteObject(7);
    all.clear();
    level.GetOctree()->CollectAll(&all, 0, true);
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(Logged("delete:box"));
}

TEST_F(GameLevelTest, DeleteObjectTakesTheObjectOutOfTheSleepableSets)
{
    CGameLevel level;
    // The manager is set before any object is added, because AddObject is what enters the objects
    // in it. Both then appear in the always-awake list.
    level.m_sleepableObjects = new CSleepableObjectManager();
    level.AddObject(new LoggedObject("a", 0x1), 5);
    level.AddObject(new LoggedObject("b", 0x1), 6);
    ASSERT_EQ(level.m_sleepableObjects->GetAlwaysAwakeList().size(), 2u);
    level.DeleteObject(5);
    ASSERT_EQ(level.m_sleepableObjects->GetAlwaysAwakeList().size(), 1u) << "no pointer to the deleted object";
    EXPECT_EQ(level.m_sleepableObjects->GetAlwaysAwakeList().front(), level.GetObject(6));
    // The manager ticks what it lists: only the object that is left.
    Log().clear();
    // With a manager present the tick goes through its lists, so a pointer left behind for object
    // 5 would be used here after the object was destroyed.
    level.Tick(0.1f);
    EXPECT_TRUE(Logged("tick:b"));
    EXPECT_FALSE(Logged("tick:a"));
}

// --- Tick ---

TEST_F(GameLevelTest, AnObjectAddedWithFlag0x200OnlyIsTickedButNeverInTheMap)
{
    CGameLevel level;
    auto* object = new LoggedObject("ticked", 0x200);
    // The object carries id 11 and is added under 11 as well, yet GetObject(11) finds nothing:
    // being filed in the map depends on flag 0x1, not on having an id.
    object->SetId(11);
    level.AddObject(object, 11);
    level.Tick(0.1f);
    level.Tick(0.1f);
    // Two ticks must give exactly two entries, which catches both a missed tick and an object
    // walked twice in one tick.
    EXPECT_EQ(std::count(Log().begin(), Log().end(), "tick:ticked"), 2);
    EXPECT_EQ(level.GetObject(11), nullptr);
    EXPECT_TRUE(level.GetDynamicObjects().empty());
}

TEST_F(GameLevelTest, PassiveObjectsAreNeverTicked)
{
    CGameLevel level;
    level.AddObject(new LoggedObject("passive"), 0);
    level.Tick(0.1f);
    EXPECT_FALSE(Logged("tick:passive"));
}

// The flag is raised while the object is being ticked, so the level has to look at it again once
// that call returns. A check made only before the tick would keep the object alive until the
// following one.
TEST_F(GameLevelTest, ADynamicObjectClosingInItsOwnTickIsDestroyedInTheSameTick)
{
    CGameLevel level;
    level.GetOctree()->CreateRoot(EXTENT);
    auto* object = new BoxGameObject("dies", BoxAt(C3DVector(2, 2, 2)), 0x1);
    object->m_onTick = [](LoggedObject& self) { self.SetFlags(OBJECT_FLAG_CLOSING); };
    level.AddObject(object, 3);
    level.AddObject(new LoggedObject("lives", 0x1), 4);
    level.Tick(0.1f);
    EXPECT_TRUE(Logged("delete:dies"));
    // The map is examined directly, because GetObject answers null for a closing object anyway and
    // could not show whether the entry was removed.
    EXPECT_EQ(level.GetDynamicObjects().count(3), 0u);
    EXPECT_EQ(level.GetDynamicObjects().count(4), 1u);
    std::vector<CBoundedObject*> all;
    level.GetOctree()->CollectAll(&all, 0, true);
    EXPECT_TRUE(all.empty()) << "the dead box left the octree";
}

// The map changes underneath the walk in both directions. After the first tick it holds spawner 1
// and child 100. The second tick adds child 101 and asks again for the deletion of object 2, which
// is now unknown and does nothing, so three objects remain.
TEST_F(GameLevelTest, ObjectsSpawnedAndDestroyedDuringTheWalkAreHandledSafely)
{
    CGameLevel level;
    // The spawner adds a new object and destroys its victim while the map is walked.
    auto* victim = new LoggedObject("victim", 0x1);
    auto* spawner = new LoggedObject("spawner", 0x1);
    int spawned = 0;
    spawner->m_onTick = [&](LoggedObject&)
    {
        level.AddObject(new LoggedObject("child" + std::to_string(spawned), 0x1), 100 + spawned);
        ++spawned;
        level.DeleteObject(2);
    };
    level.AddObject(victim, 2);
    level.AddObject(spawner, 1);
    level.Tick(0.1f);
    // Only the deletion is checked. Whether the victim had its own tick before the spawner
    // destroyed it is left open.
    EXPECT_TRUE(Logged("delete:victim"));
    EXPECT_EQ(level.GetDynamicObjects().size(), 2u) << "spawner and its first child";
    EXPECT_FALSE(Logged("tick:child0")) << "a child spawned this tick waits for the next";
    level.Tick(0.1f);
    EXPECT_TRUE(Logged("tick:child0"));
    EXPECT_EQ(level.GetDynamicObjects().size(), 3u);
}

// Here the flag is already set when the walk reaches the object, so it is deleted without a last
// tick. A dynamic object that closes itself, in contrast, is caught after its tick.
TEST_F(GameLevelTest, AClosingTickedStaticObjectIsDeletedInsteadOfTicked)
{
    CGameLevel level;
    level.GetOctree()->CreateRoot(EXTENT);
    auto* object = new BoxGameObject("static", BoxAt(C3DVector(3, 3, 3)), 0x200);
    level.AddObject(object, 0);
    object->SetFlags(OBJECT_FLAG_CLOSING);
    level.Tick(0.1f);
    EXPECT_FALSE(Logged("tick:static"));
    EXPECT_TRUE(Logged("delete:static"));
    EXPECT_TRUE(level.GetTickedStaticObjects().empty());
    std::vector<CBoundedObject*> all;
    level.GetOctree()->CollectAll(&all, 0, true);
    EXPECT_TRUE(all.empty());
}

TEST_F(GameLevelTest, TickRunsItsStepsInOrderAndSkipsOnlyThePhysicsAtZeroDt)
{
    CLevelSeams& seams = GetLevelSeams();
    seams.physics.Update = [](CPhysicsWorld*, float dt) { SeamCalls().push_back("physics " + std::to_string(dt)); };
    seams.physics.Destroy = [](CPhysicsWorld*) {};
    seams.particles.CheckReloadKey = [] { SeamCalls().push_back("particles"); };
    // The handles are bare numbers cast to pointers, with no object behind them. The replacement
    // seams ignore the pointer they receive, so create, update and delete have to be replaced
    // together.
    seams.contactEffects.Create = [] { return reinterpret_cast<CContactEffects*>(0x10); };
    seams.contactEffects.Update = [](CContactEffects*, float) { SeamCalls().push_back("contacts"); };
    seams.contactEffects.Delete = [](CContactEffects*) {};
    CAnimSeams& anim = GetAnimSeams();
    anim.weather.Create = [](CEnvironmentContext*) { return reinterpret_cast<CWeatherManager*>(0x20); };
    anim.weather.Delete = [](CWeatherManager*) {};
    anim.weather.Tick = [](CWeatherManager*, float) { SeamCalls().push_back("weather"); };

    // At 0.25 the expected list is dynamic, ticked, "physics 0.250000", particles, weather,
    // contacts. At 0 the physics entry is missing and the rest still run in the same order.
    struct Case
    {
        float dt;
        bool physics;
    };
    for (const Case& c : {Case{0.25f, true}, Case{0.0f, false}})
    {
        SCOPED_TRACE(c.dt);
        SeamCalls().clear();
        // Started anew for each case, because the second one expects no physics section and would
        // fail if the section from the first were still found.
        GetProfiler().Start(LEVEL_TICK_PROFILE_MASK, false);
        CGameLevel level;
        level.m_physicsWorld = reinterpret_cast<CPhysicsWorld*>(0x30);
        auto* dynamic = new LoggedObject("dynamic", 0x1);
        auto* ticked = new LoggedObject("ticked", 0x200);
        // The objects write to the same list as the seams instead of to the log, so that one
        // sequence shows where object ticks fall relative to the other steps.
        dynamic->m_onTick = [](LoggedObject&) { SeamCalls().push_back("dynamic"); };
        ticked->m_onTick = [](LoggedObject&) { SeamCalls().push_back("ticked"); };
        level.AddObject(dynamic, 1);
        level.AddObject(ticked, 0);
        level.Tick(c.dt);
        std::vector<std::string> expected = {"dynamic", "ticked"};
        if (c.physics)
            expected.push_back("physics " + std::to_string(c.dt));
        for (const char* step : {"particles", "weather", "contacts"})
            expected.push_back(step);
        EXPECT_EQ(SeamCalls(), expected);
        // Each case has a fresh level, so after a single tick the level time equals dt itself.
        EXPECT_FLOAT_EQ(level.GetLevelTime(), c.dt);
        for (const char* name : {"GameLevel::Tick", "AIMan::Tick", "GameLevel::DynamicObjects",
                                 "GameLevel::StaticObjects", "GameLevel::MiscEffects"})
            EXPECT_NE(GetProfiler().FindSection(name), nullptr) << name;
        EXPECT_EQ(GetProfiler().FindSection("GameLevel::Physics") != nullptr, c.physics);
        GetProfiler().Stop(false);
        // Cleared before the level goes out of scope, so that its teardown finds no physics world
        // to destroy.
        level.m_physicsWorld = nullptr;
    }
}

// The trigger id 1000 leads to the weather's wind strength, while an id the level does not know,
// such as 999, gives 0 rather than an error.
TEST_F(GameLevelTest, TheWindTriggerAnswersTheWeathersWindStrength)
{
    CAnimSeams& anim = GetAnimSeams();
    anim.weather.Create = [](CEnvironmentContext*) { return reinterpret_cast<CWeatherManager*>(0x20); };
    anim.weather.Delete = [](CWeatherManager*) {};
    anim.weather.GetWindStrength = [](CWeatherManager*) { return 0.75f; };
    CGameLevel level;
    EXPECT_EQ(level.GetWindTriggerId(), 1000);
    EXPECT_FLOAT_EQ(level.GetTriggerValue(1000), 0.75f);
    EXPECT_FLOAT_EQ(level.GetTriggerValue(999), 0.0f);
    EXPECT_EQ(static_cast<CGameLevel*>(level.QueryType(12)), &level);
    // The answer is an untyped pointer, so the expected one is converted to the base class first.
    // In a class with several bases, the address of a base can differ from that of the whole
    // object.
    EXPECT_EQ(level.QueryType(1), static_cast<void*>(static_cast<CGameObject*>(&level)));
    EXPECT_EQ(level.QueryType(10), nullptr);
}

// --- Teardown ---

TEST_F(GameLevelTest, TeardownDeletesInOrderAndSparesWhatIsOwnedElsewhere)
{
    CLevelSeams& seams = GetLevelSeams();
    seams.contactEffects.Create = [] { return reinterpret_cast<CContactEffects*>(0x10); };
    seams.contactEffects.Delete = [](CContactEffects*) { SeamCalls().push_back("contacts"); };
    seams.groundShadows.Create = [] { return reinterpret_cast<CGroundShadowManager*>(0x40); };
    seams.groundShadows.Delete = [](CGroundShadowManager*) { SeamCalls().push_back("shadows"); };
    seams.physics.Destroy = [](CPhysicsWorld*) { SeamCalls().push_back("physics"); };
    seams.terrain.Delete = [](CRenderablePatchGrid*) { SeamCalls().push_back("terrain"); };
    CAnimSeams& anim = GetAnimSeams();
    anim.weather.Create = [](CEnvironmentContext*) { return reinterpret_cast<CWeatherManager*>(0x20); };
    anim.weather.Delete = [](CWeatherManager*) { SeamCalls().push_back("weather"); };

    // Declared outside the inner scope so that it outlives the level. The flag tells the teardown
    // not to delete it, and the unique_ptr does so at the end of the test.
    auto survivor = std::make_unique<LoggedBox>("elsewhere", BoxAt(C3DVector(9, 9, 9)), BOUNDED_OWNED_ELSEWHERE);
    {
        CGameLevel level;
        level.GetOctree()->CreateRoot(EXTENT);
        level.AddObject(new BoxGameObject("ticked", BoxAt(C3DVector(1, 1, 1)), 0x200), 0);
        level.AddObject(new BoxGameObject("passive", BoxAt(C3DVector(2, 2, 2))), 0);
        level.AddObject(new BoxGameObject("dynamic", BoxAt(C3DVector(3, 3, 3)), 0x1), 5);
        // This box goes straight into the octree and is in none of the level's object lists. Its
        // deletion shows that the teardown also destroys what is still in the tree once the listed
        // objects are gone.
        level.GetOctree()->InsertObject(new LoggedBox("leftover", BoxAt(C3DVector(4, 4, 4)), 0), false);
        level.GetOctree()->InsertObject(survivor.get(), false);
        level.AddCamera(new CObserverCam());
        level.m_physicsWorld = reinterpret_cast<CPhysicsWorld*>(0x30);
        level.m_patchTerrain = reinterpret_cast<CRenderablePatchGrid*>(0x50);
    }
    // The order is ticked, passive, dynamic, then whatever the octree still holds. No activation
    // is logged for the dynamic object, and no deletion for the box owned elsewhere.
    EXPECT_EQ(Log(), (std::vector<std::string>{"activate:ticked", "activate:passive", "delete:ticked",
                                               "delete:passive", "delete:dynamic", "delete:leftover"}));
    // Seams and objects record into separate lists, so the test fixes the order within each list
    // but not how the two interleave.
    EXPECT_EQ(SeamCalls(), (std::vector<std::string>{"terrain", "contacts", "weather", "shadows", "physics"}));
    EXPECT_FALSE(survivor->IsInHierarchy()) << "the octree let it go";
}

// --- Render over the recording rasterizer ---

class LevelRenderTest : public GameLevelTest
{
protected:
    // Attaches the context to the recording rasterizer, builds a prepared level and gives the
    // context a camera. A derived fixture that replaces the level must prepare the new one again,
    // but can keep the context and camera.
    void SetUp() override
    {
        GameLevelTest::SetUp();
        m_context.Attach(&m_rasterizer, nullptr);
        m_volumesMesh = VolumesMesh({});
        m_volumes = std::make_unique<CMeshInstance>();
        m_volumes->Init(m_volumesMesh.get(), nullptr, nullptr);
        m_level = std::make_unique<CGameLevel>();
        PrepareLevelScene(*m_level, EXTENT, m_volumes.get());
        m_camera.SetNear(1.0f);
        m_camera.SetFar(100.0f);
        // This is 90 degrees. With an aspect of 1 the view reaches as far to each side as it does
        // forward: at x = 20 it spans -20 to 20. The tests rely on the camera standing at the
        // origin and looking along +x.
        m_camera.SetFieldOfView(1.5707964f);
        m_camera.SetAspect(1.0f);
        m_context.SetCamera(m_camera, &m_viewBox);
    }
    void TearDown() override
    {
        // The level goes first because it refers to the volumes instance, and its objects and sky
        // refer to the meshes. The base TearDown comes last, so that the level is still destroyed
        // through the seams the test installed.
        m_level.reset();
        m_volumes.reset();
        m_meshes.clear();
        m_context.ReplaceRasterizer(nullptr);
        GameLevelTest::TearDown();
    }
    // Added with id 0 and no object flags given, so the box is not looked up by id; tests use the
    // returned pointer, while the object itself is handed to the level.
    BoxGameObject* AddBox(const char* name, CShadedMesh* mesh, const C3DVector& centre)
    {
        auto* object = new BoxGameObject(name, BoxAt(centre));
        object->SetMesh(mesh);
        m_level->AddObject(object, 0);
        return object;
    }
    // The fixture keeps ownership and hands out a plain pointer. Growing the vector moves the
    // unique_ptrs and not the meshes, so pointers returned earlier stay valid.
    CShadedMesh* Mesh(const char* name, uint32_t colour)
    {
        m_meshes.push_back(SolidBoxMesh(name, CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)), colour));
        return m_meshes.back().get();
    }
    // Reduces the recording to the calls that frame a scene. The rfind with position 0 is a prefix
    // test, so "Clear depth" and "Clear depth colour" both pass with their full text and can be
    // told apart.
    std::vector<std::string> SceneCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string& call : m_rasterizer.m_calls)
            if (call == "BeginScene" || call == "EndScene" || call.rfind("Clear", 0) == 0)
                calls.push_back(call);
        return calls;
    }

    RecordingRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::unique_ptr<CShadedMesh> m_volumesMesh;
    std::unique_ptr<CMeshInstance> m_volumes;
    std::unique_ptr<CGameLevel> m_level;
    CCamera m_camera;
    CBox m_viewBox = CBox(C3DVector(0, 0, 0), C3DVector(64, 64, 1));
};

// Without a rasterizer Render has to return before it opens its profile section or registers the
// level as the environment; the two checks show that neither happened.
TEST_F(LevelRenderTest, NothingHappensWithoutARasterizer)
{
    CSceneDrawContext bare;
    GetProfiler().Start(LEVEL_RENDER_PROFILE_MASK, false);
    m_level->Render(bare, m_viewBox, 0x77F);
    EXPECT_EQ(GetProfiler().FindSection("RenderEnvironment"), nullptr);
    EXPECT_EQ(bare.GetEnvironmentContext(), nullptr);
}

// EndScene is still called after a failed BeginScene, and the state that Render opened is closed
// again. The environment context has been set by then, unlike in the case without a rasterizer.
TEST_F(LevelRenderTest, AFailedBeginSceneDrawsNothingEndsTheSceneAndClosesTheSection)
{
    AddBox("box", Mesh("Red", 0xFFFF0000u), C3DVector(10, 0, 0));
    m_rasterizer.m_beginSucceeds = false;
    GetProfiler().Start(LEVEL_RENDER_PROFILE_MASK, false);
    m_level->Render(m_context, m_viewBox, 0x77F);
    EXPECT_EQ(SceneCalls(), (std::vector<std::string>{"BeginScene", "EndScene"}));
    EXPECT_FALSE(m_context.IsInScene());
    EXPECT_TRUE(m_rasterizer.m_drawnMaterials.empty());
    const CProfileSection* section = GetProfiler().FindSection("RenderEnvironment");
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->m_running) << "the section was closed";
    EXPECT_FALSE(m_context.IsSkippingImposterMembers());
    EXPECT_EQ(m_context.GetEnvironmentContext(), m_level.get());
}

// A pool of one reflection map and two regions, the first out of view: the one in view holds the map.
TEST_F(LevelRenderTest, OnlyARegionInViewTakesAReflectionMap)
{
    // The level's manager, drawing through this test's context.
    delete m_level->m_reflectionManager;
    m_level->m_reflectionManager = new CReflectionManager();
    CReflectionManager& manager = *m_level->m_reflectionManager;
    manager.Init(&m_context, m_level->GetOctree(), nullptr, 0.0f, 0.0f);
    // Declared before the carriers and therefore destroyed after them, since each instance was
    // initialised with a pointer to its mesh.
    std::vector<std::unique_ptr<CShadedMesh>> meshes;
    std::vector<std::unique_ptr<CMeshInstance>> carriers;
    for (const C3DVector& at : {C3DVector(-20, 0, 0), C3DVector(20, 0, 0)})
    {
        auto mesh = SolidBoxMesh("Carrier", CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)), 0xFF808080u);
        auto box = std::make_unique<CBoxAttachment>();
        box->m_box = CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1));
        box->m_attachType = ATTACH_BOX;
        box->m_text = "reflection";
        const int32_t attach = mesh->AddAttachPoint(std::move(box), false, -1);
        auto carrier = std::make_unique<CMeshInstance>();
        const CXForm placed(at);
        carrier->Init(mesh.get(), &placed, nullptr);
        manager.AddCustomRegion(carrier.get(), attach);
        meshes.push_back(std::move(mesh));
        carriers.push_back(std::move(carrier));
    }
    const uint32_t fingerprint[4] = {1, 2, 3, 4};
    // One map is allocated for two regions. The region behind the camera was added first, so
    // handing maps out in order of registration would give it the only one and fail the test.
    manager.AllocateCustomMaps(1, fingerprint, nullptr);

    m_level->Render(m_context, m_viewBox, 0x77F);
    ASSERT_EQ(manager.m_regions.size(), 2u);
    EXPECT_EQ(manager.m_regions[0].m_mapIndex, -1) << "behind the camera";
    EXPECT_EQ(manager.m_regions[1].m_mapIndex, 0);
    // The manager was given carriers that are locals of this test, so it is deleted while they
    // still exist. The null keeps the level's own teardown from deleting it again.
    delete m_level->m_reflectionManager;
    m_level->m_reflectionManager = nullptr;
}

TEST_F(LevelRenderTest, TheFrameIsClearedByTheSkyAndKeepFrameRules)
{
    CShadedMesh* skyMesh = Mesh("Sky", 0xFF0000FFu);
    // Colour is cleared unless the sky is going to be drawn, which takes both a sky mesh and bit
    // 0x100, the bit in which 0x77F and 0x67F differ. Bit 0x800 suppresses the clear altogether,
    // with or without a sky; the last row sets it alone.
    struct Case
    {
        const char* name;
        bool sky;
        uint32_t flags;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no sky mesh", false, 0x77F, {"BeginScene", "Clear depth colour", "EndScene"}},
        {"sky mesh and sky pass", true, 0x77F, {"BeginScene", "Clear depth", "EndScene"}},
        {"sky mesh without the sky pass", true, 0x67F, {"BeginScene", "Clear depth colour", "EndScene"}},
        {"keep the frame", true, 0xFFF, {"BeginScene", "EndScene"}},
        {"keep the frame without sky", false, 0x800, {"BeginScene", "EndScene"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_rasterizer.m_calls.clear();
        // The level carries over from row to row, so the sky instance is made or dropped only when
        // a row needs the other state. Rows two to four share one instance.
        if (c.sky && !m_level->m_skyMesh)
        {
            m_level->m_skyMesh = new CMeshInstance();
            m_level->m_skyMesh->Init(skyMesh, nullptr, nullptr);
        }
        else if (!c.sky && m_level->m_skyMesh)
        {
            delete m_level->m_skyMesh;
            m_level->m_skyMesh = nullptr;
        }
        m_level->Render(m_context, m_viewBox, c.flags);
        EXPECT_EQ(SceneCalls(), c.expected);
    }
}

TEST_F(LevelRenderTest, TheSceneTakesTheMiddleDepthSliceAndTheSkyTheFarOne)
{
    m_meshes.push_back(SolidBoxMesh("Sky", CBox(C3DVector(-50, -50, -50), C3DVector(50, 50, 50)), 0xFF0000FFu));
    m_level->m_skyMesh = new CMeshInstance();
    m_level->m_skyMesh->Init(m_meshes.back().get(), nullptr, nullptr);
    // Turned on so that the render has a wireframe mode to leave; the test then looks for the call
    // that switches it off.
    m_level->m_wireframeView = true;
    for (bool skyFirst : {true, false})
    {
        SCOPED_TRACE(skyFirst);
        m_level->m_renderSkyFirst = skyFirst;
        m_rasterizer.m_depthRanges.clear();
        m_rasterizer.m_calls.clear();
        m_level->Render(m_context, m_viewBox, 0x77F);
        // The same three ranges are expected whether the sky is drawn first or last: the scene's
        // slice, the far slice for the sky, then the scene's slice again. A missing third entry
        // would mean that later drawing stays in the sky's slice.
        const std::vector<std::pair<float, float>> expected = {{0.05f, 0.95f}, {0.95f, 1.0f}, {0.05f, 0.95f}};
        ASSERT_EQ(m_rasterizer.m_depthRanges.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_NEAR(m_rasterizer.m_depthRanges[i].first, expected[i].first, 1e-6f) << i;
            EXPECT_NEAR(m_rasterizer.m_depthRanges[i].second, expected[i].second, 1e-6f) << i;
        }
        EXPECT_NE(std::find(m_rasterizer.m_calls.begin(), m_rasterizer.m_calls.end(), "Wireframe off"),
                  m_rasterizer.m_calls.end());
        // The far plane and the level fog are the scene's again afterwards.
        EXPECT_FLOAT_EQ(m_context.GetCamera().GetFar(), 100.0f);
        EXPECT_EQ(m_level->m_fogState != m_level->m_skyFog, true);
    }
}

// The distances are about 6.7 for near green, 10.2 for near red, 20.4 for mid green and 40 for far
// red. Sorting by distance alone would alternate the colours, so the pairs come out adjacent only
// if mesh comes before distance. Which mesh leads is left open.
TEST_F(LevelRenderTest, TheDrawListGroupsByMeshAndDrawsNearestFirst)
{
    CShadedMesh* red = Mesh("Red", 0xFFFF0000u);
    CShadedMesh* green = Mesh("Green", 0xFF00FF00u);
    BoxGameObject* farRed = AddBox("far red", red, C3DVector(40, 0, 0));
    BoxGameObject* nearGreen = AddBox("near green", green, C3DVector(6, 3, 0));
    BoxGameObject* nearRed = AddBox("near red", red, C3DVector(10, -2, 0));
    BoxGameObject* midGreen = AddBox("mid green", green, C3DVector(20, 0, 4));
    // Behind the camera: not visible, never drawn.
    AddBox("behind", red, C3DVector(-20, 0, 0));
    m_level->Render(m_context, m_viewBox, 0x77F);

    const std::vector<CBoundedObject*>& list = m_level->GetDrawList();
    ASSERT_EQ(list.size(), 4u);
    auto index = [&](CBoundedObject* object) { return std::find(list.begin(), list.end(), object) - list.begin(); };
    EXPECT_EQ(index(nearRed) + 1, index(farRed)) << "one mesh together, nearest first";
    EXPECT_EQ(index(nearGreen) + 1, index(midGreen));
    // Neighbours with the same material count once, so four objects on two meshes give two
    // entries. The order is taken from the draw list itself, which ties the recorded drawing to
    // that list.
    std::vector<CMaterial*> expected;
    for (CBoundedObject* object : list)
    {
        CMaterial* material = static_cast<CMeshInstance*>(object->m_owner)->GetMesh()->GetMaterial(0);
        if (expected.empty() || expected.back() != material)
            expected.push_back(material);
    }
    EXPECT_EQ(m_rasterizer.m_drawnMaterials, expected);
}

TEST_F(LevelRenderTest, WithoutHardwareClipPlanesEveryVisibleObjectGetsItsCrossedFaceMask)
{
    CShadedMesh* red = Mesh("Red", 0xFFFF0000u);
    // Fully inside, and across the left edge of the 90-degree view.
    BoxGameObject* inside = AddBox("inside", red, C3DVector(20, 0, 0));
    // With a 90-degree view the side plane runs along y = x, so the centre (20, 20, 0) lies right
    // on it and the box is cut. The other box sits on the view axis, well away from the sides.
    BoxGameObject* edge = new BoxGameObject("edge", CBox(C3DVector(20, 20, 0), 15.0f));
    edge->SetMesh(red);
    m_level->AddObject(edge, 0);
    for (bool capability : {false, true})
    {
        SCOPED_TRACE(capability);
        m_rasterizer.m_clipPlaneCapability = capability;
        m_rasterizer.m_clipMasks.clear();
        // A marker value shows whether the render wrote the hint. Without the capability both are
        // overwritten, the inner one with 0; with it both must still read 0xAB.
        inside->m_planeHints[7] = 0xAB;
        edge->m_planeHints[7] = 0xAB;
        m_level->Render(m_context, m_viewBox, 0x77F);
        if (capability)
        {
            EXPECT_EQ(inside->m_planeHints[7], 0xAB) << "untouched with hardware clip planes";
            EXPECT_TRUE(m_rasterizer.m_clipMasks.empty());
            continue;
        }
        // The expected masks are computed from the context's own camera after the render, so they
        // follow the geometry instead of being written out. The hint is a byte, hence the
        // narrowing of the mask before the comparison.
        CCamera camera = m_context.GetCamera();
        CPolyhedron* wide = camera.GetWideFrustum();
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(inside->m_planeHints[7], uint8_t(wide->GetCrossedFaceMask(inside->m_box)));
        EXPECT_EQ(edge->m_planeHints[7], uint8_t(wide->GetCrossedFaceMask(edge->m_box)));
        EXPECT_EQ(inside->m_planeHints[7], 0);
        EXPECT_NE(edge->m_planeHints[7], 0);
        // Enabled with every plane, then each object's own mask as it is drawn.
        ASSERT_FALSE(m_rasterizer.m_clipMasks.empty());
        EXPECT_NE(std::find(m_rasterizer.m_clipMasks.begin(), m_rasterizer.m_clipMasks.end(),
                            uint32_t(edge->m_planeHints[7])),
                  m_rasterizer.m_clipMasks.end());
    }
}

TEST_F(LevelRenderTest, TheActiveCamerasViewSetsTheScaleForDistance)
{
    auto* camera = new CObserverCam();
    // The level's active camera gets the same settings as the context's camera, so the frame
    // counts as one seen through the active camera and updates the factor.
    camera->m_camera = m_camera;
    m_level->AddCamera(camera);
    m_level->SetActiveCamera(0);
    EXPECT_FLOAT_EQ(m_level->GetScreenSizeFactor(), 0.0f);
    m_level->Render(m_context, m_viewBox, 0x77F);
    // Half of 64 over tan(45 degrees).
    EXPECT_NEAR(m_level->GetScreenSizeFactor(), 32.0f, 1e-3f);
    EXPECT_NEAR(m_level->GetCurrentViewBox().m_max.x, 64.0f, 1e-6f);
    // The size is multiplied by the factor and divided by the distance: 2 * 32 / 10 = 6.4. In the
    // next check the distance 0.01 is raised to 0.1, giving 1 * 32 / 0.1 = 320 instead of 3200.
    EXPECT_NEAR(m_level->ScaleForDistance(C3DVector(10, 0, 0), 2.0f), 6.4f, 1e-4f);
    EXPECT_NEAR(m_level->ScaleForDistance(C3DVector(0.01f, 0, 0), 1.0f), 320.0f, 1e-2f) << "at least 0.1 away";

    // A frame from another camera leaves the factor alone.
    CCamera other = m_camera;
    other.SetXForm(CXForm(C3DVector(5, 0, 0)));
    // Computed from this narrower view the factor would be about 125, so a value still at 32 shows
    // that the frame did not touch it.
    other.SetFieldOfView(0.5f);
    m_context.SetCamera(other, &m_viewBox);
    m_level->Render(m_context, m_viewBox, 0x77F);
    EXPECT_NEAR(m_level->GetScreenSizeFactor(), 32.0f, 1e-3f);
}

} // namespace

namespace
{

// Separate from the list used by the tick and teardown tests. The base fixture does not clear it,
// so LevelPassTest does so itself.
std::vector<std::string>& PassCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

// Every seam the render calls, recording its name; the ground detail answers the kind it is given.
void InstallRecordingRenderSeams(bool bTranslucentDetail)
{
    static bool s_translucent = false;
    // A separate assignment, because the initialiser of a static runs only on the first call and
    // later calls would keep the first value. The variable is static so that a lambda without
    // captures can read it.
    s_translucent = bTranslucentDetail;
    CLevelSeams& seams = GetLevelSeams();
    // The question mark is recorded when the arguments are not the expected ones, here a single
    // camera and a visibility query. The name then differs from the expected entry and the case
    // fails. The detail seams use the same device.
    seams.terrain.Prepare = [](CRenderablePatchGrid*, CSceneDrawContext&, const std::vector<CCamera>& cameras,
                               CSpatialQueryExpr* visibility, float)
    { PassCalls().push_back(cameras.size() == 1 && visibility ? "terrain prepare" : "terrain prepare?"); };
    seams.terrain.UpdateVisibility = [](CRenderablePatchGrid*, CSpatialQueryExpr*)
    { PassCalls().push_back("terrain visibility"); };
    seams.terrain.Delete = [](CRenderablePatchGrid*) {};
    seams.groundDetail.Prepare = [](CGroundDetail*, CSceneDrawContext&, const CCamera&, CSpatialQueryExpr*,
                                    CRenderablePatchGrid* terrain)
    { PassCalls().push_back(terrain ? "detail prepare" : "detail prepare?"); };
    seams.groundDetail.IsReady = [](CGroundDetail*) { return true; };
    seams.groundDetail.UpdateVisibility = [](CGroundDetail*, const CCamera&, CSpatialQueryExpr*)
    { PassCalls().push_back("detail visibility"); };
    // Visibility and opacity stay fixed, so translucency is the only thing that varies between the
    // cases.
    seams.groundDetail.GetDrawState = [](CGroundDetail*, bool& bVisible, float& opacity, bool& bTranslucent)
    {
        bVisible = true;
        opacity = 1.0f;
        bTranslucent = s_translucent;
    };
    // Records a mismatch if the draw happens while the context is flushing its deferred items, so
    // even translucent detail has to be drawn outside that flush.
    seams.groundDetail.Draw = [](CGroundDetail*, CSceneDrawContext& context)
    { PassCalls().push_back(context.IsFlushingDeferred() ? "detail draw?" : "detail draw"); };
    seams.groundDetail.Delete = [](CGroundDetail*) {};
    seams.groundShadows.Create = [] { return reinterpret_cast<CGroundShadowManager*>(0x40); };
    seams.groundShadows.PrepareShadows = [](CGroundShadowManager*) { PassCalls().push_back("shadows"); };
    seams.groundShadows.Delete = [](CGroundShadowManager*) {};
    seams.contactEffects.Create = [] { return reinterpret_cast<CContactEffects*>(0x10); };
    seams.contactEffects.Render = [](CContactEffects*, CSceneDrawContext&) { PassCalls().push_back("contacts"); };
    seams.contactEffects.Delete = [](CContactEffects*) {};
    CAnimSeams& anim = GetAnimSeams();
    anim.weather.Create = [](CEnvironmentContext*) { return reinterpret_cast<CWeatherManager*>(0x20); };
    anim.weather.Delete = [](CWeatherManager*) {};
    anim.weather.ApplyCurrentState = [](CWeatherManager*)
    {
        PassCalls().push_back("weather state");
        // The render must take this as the far plane. It differs from the 100 that SetUp gives the
        // camera, so the check cannot pass by accident.
        return 250.0f;
    };
    anim.weather.RenderPrecipitation = [](CWeatherManager*, CSceneDrawContext&)
    { PassCalls().push_back("precipitation"); };
}

class LevelPassTest : public LevelRenderTest
{
protected:
    void SetUp() override
    {
        LevelRenderTest::SetUp();
        PassCalls().clear();
    }
    // A fresh level over the recording seams, with a patch terrain and ground detail standing in.
    void MakeLevel(bool bTranslucentDetail)
    {
        // The old level is destroyed before the seams change, so its teardown uses the same table
        // it was working with.
        m_level.reset();
        InstallRecordingRenderSeams(bTranslucentDetail);
        m_level = std::make_unique<CGameLevel>();
        PrepareLevelScene(*m_level, EXTENT, m_volumes.get());
        // Both pointers are bare numbers with no object behind them. Their delete seams do
        // nothing, so a level can be torn down with them still set.
        m_level->m_patchTerrain = reinterpret_cast<CRenderablePatchGrid*>(0x50);
        m_level->m_groundDetail = reinterpret_cast<CGroundDetail*>(0x60);
    }
};

// Weather state and contacts appear in every row, whatever the flags. Bit 0x20 brings in terrain
// and detail: with 0x4 they are prepared, without it only their visibility is updated, and 0x4
// alone adds nothing. Bit 0x1 adds the shadows and 0x200 the precipitation. Translucent detail
// moves from before the precipitation to the end, after the contacts.
TEST_F(LevelPassTest, PassFlagsSelectThePreparationAndDrawingSteps)
{
    struct Case
    {
        const char* name;
        uint32_t flags;
        bool translucent;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"everything, opaque grass", 0x77F, false,
         {"weather state", "shadows", "terrain prepare", "detail prepare", "detail draw", "precipitation",
          "contacts"}},
        {"everything, translucent grass", 0x77F, true,
         {"weather state", "shadows", "terrain prepare", "detail prepare", "precipitation", "contacts",
          "detail draw"}},
        {"terrain without preparation", 0x20, false,
         {"weather state", "terrain visibility", "detail visibility", "detail draw", "contacts"}},
        {"preparation without terrain", 0x4, false, {"weather state", "contacts"}},
        {"objects only", 0x40, false, {"weather state", "contacts"}},
        {"shadows and precipitation", 0x201, true, {"weather state", "shadows", "precipitation", "contacts"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MakeLevel(c.translucent);
        // Cleared after the level is built, so that only calls made by Render are compared.
        PassCalls().clear();
        m_level->Render(m_context, m_viewBox, c.flags);
        EXPECT_EQ(PassCalls(), c.expected);
        EXPECT_FLOAT_EQ(m_context.GetCamera().GetFar(), 250.0f) << "the weather's far clip plane";
    }
    m_level->m_patchTerrain = nullptr;
    m_level->m_groundDetail = nullptr;
}

} // namespace
