// AI objects and their actions, the control interface's queries over fake physics, the object
// factory, and spawning through a headless world with the manager's seams.
#include "AITestSupport.h"

#include "app/GameWorld.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "level/RegisterLevel.h"
#include "scene/Intersection.h"
#include "scene/Octree.h"
#include "scene/Path.h"
#include "support/TempDir.h"

namespace test
{
namespace
{

using AIGameObjectTest = AIFixture;

TEST_F(AIGameObjectTest, AFreshObjectIsIdleHealthyUnnamedAndAnswersTypesOneAndTwo)
{
    CAIGameObject object;
    EXPECT_EQ(object.GetHealth(), 1.0f);
    EXPECT_EQ(object.GetAlias(), "");
    EXPECT_EQ(object.GetAction(), nullptr);
    // Types 1 and 2 both answer with the object itself. The types in the next loop must give null,
    // since callers take a non-null answer as a match.
    for (int32_t type : {1, 2})
        EXPECT_EQ(object.QueryType(type), &object) << type;
    for (int32_t type : {0, 3, 4, 8, 12})
        EXPECT_EQ(object.QueryType(type), nullptr) << type;
    EXPECT_EQ(AsAIGameObject(&object), &object);
    // AsAIGameObject accepts a null pointer and an object of another kind, and gives null for
    // both.
    CGameObject plain;
    EXPECT_EQ(AsAIGameObject(&plain), nullptr);
    EXPECT_EQ(AsAIGameObject(nullptr), nullptr);
}

// SetAction starts the action at once. The tick then updates it, sees it report done, and deletes
// it before returning, so the pointer is dead after that tick.
TEST_F(AIGameObjectTest, AnActionDoneAtItsFirstUpdateRunsOnceAndIsDeletedInThatTick)
{
    CAIGameObject object;
    auto* action = new TestAction("Wave", nullptr);
    action->m_doneAfter = 0;
    object.SetAction(action, true);
    EXPECT_EQ(action->GetHost(), &object);
    object.Tick(0.1f);
    EXPECT_EQ(object.GetAction(), nullptr);
    EXPECT_EQ(Events(), (std::vector<std::string>{"start Wave", "update Wave", "delete Wave"}));
    // With no action left, a tick adds no event.
    object.Tick(0.1f);
    EXPECT_EQ(Events().size(), 3u);

    // With m_doneAfter at 2 the first two updates leave the action running and the third ends it.
    auto* longer = new TestAction("Walk", nullptr);
    longer->m_doneAfter = 2;
    object.SetAction(longer, true);
    object.Tick(0.1f);
    object.Tick(0.1f);
    EXPECT_EQ(object.GetAction(), longer);
    object.Tick(0.1f);
    EXPECT_EQ(object.GetAction(), nullptr);
}

// An action that hands its host a successor during its update and reports itself done.
class HandOverAction : public TestAction
{
public:
    HandOverAction() : TestAction("HandOver", nullptr) {}
    bool Update(float seconds) override
    {
        TestAction::Update(seconds);
        // Passes false so that the host does not delete this action, whose Update is still on the
        // stack.
        GetHost()->SetAction(new TestAction("Successor", nullptr), false);
        m_handedOver = true;
        // Reports done although the host already holds the successor. The host must notice that
        // its action changed during the call and keep the new one.
        return true;
    }
    bool m_handedOver = false;
};

TEST_F(AIGameObjectTest, AnActionThatHandsOverIsNotMistakenForItsSuccessor)
{
    CAIGameObject object;
    auto* first = new HandOverAction();
    // After the hand-over the host no longer holds the first action, so the test owns it. It is
    // declared after the object and therefore destroyed before it.
    std::unique_ptr<HandOverAction> owned(first);
    object.SetAction(first, true);
    object.Tick(0.1f);
    ASSERT_NE(object.GetAction(), nullptr);
    EXPECT_STREQ(object.GetAction()->GetDisplayName(), "Successor");
    // Reading the member also relies on the first action still being alive: the tick must not have
    // deleted it on seeing true.
    EXPECT_TRUE(first->m_handedOver) << "the finished action went back to whoever held it";
}

TEST_F(AIGameObjectTest, ReplacingAnActionDeletesTheOldOneOnlyWhenAsked)
{
    CAIGameObject object;
    auto* first = new TestAction("First", nullptr);
    object.SetAction(first, true);
    // The next SetAction passes false, so this pointer takes over the deletion of the first
    // action.
    std::unique_ptr<TestAction> kept(first);
    object.SetAction(new TestAction("Second", nullptr), false);
    // No delete event appears for First, and Second is started without waiting for a tick.
    EXPECT_EQ(Events(), (std::vector<std::string>{"start First", "start Second"}));

    Events().clear();
    object.SetAction(new TestAction("Third", nullptr), true);
    // The old action is deleted before the new one starts.
    EXPECT_EQ(Events(), (std::vector<std::string>{"delete Second", "start Third"}));

    // The same action again is neither deleted nor lost.
    Events().clear();
    object.SetAction(object.GetAction(), true);
    EXPECT_EQ(Events(), (std::vector<std::string>{"start Third"}));
    // A null action with the flag set just deletes the current one and starts nothing.
    object.SetAction(nullptr, true);
    EXPECT_EQ(Events(), (std::vector<std::string>{"start Third", "delete Third"}));
    EXPECT_EQ(kept->GetHost(), &object) << "the caller's action is untouched";
}

TEST_F(AIGameObjectTest, AliasChangesFollowTheTableOnlyForRegisteredObjects)
{
    CAIGameObject loose;
    // Setting an alias on an unregistered object only changes the object. The table does not learn
    // of it.
    loose.SetAlias("Loose");
    EXPECT_EQ(m_ai->FindByAlias("Loose"), nullptr);
    EXPECT_EQ(m_ai->GetAliasCount(), 0u);

    CAIGameObject guard, other;
    guard.SetAlias("Guard");
    other.SetAlias("Boss");
    m_ai->RegisterAlias(&guard);
    m_ai->RegisterAlias(&other);
    // Renaming a registered object moves its entry and applies the same uniqueness rule as
    // registration. Boss is taken, so the guard becomes Boss_1 and the key Guard disappears.
    guard.SetAlias("Boss");
    EXPECT_EQ(guard.GetAlias(), "Boss_1");
    EXPECT_EQ(m_ai->FindByAlias("Guard"), nullptr);
    EXPECT_EQ(m_ai->FindByAlias("Boss_1"), &guard);

    // The alias is dropped as soon as destruction is requested, while the object itself still
    // exists.
    guard.RequestDestroy();
    EXPECT_TRUE(guard.IsClosing());
    EXPECT_EQ(m_ai->FindByAlias("Boss_1"), nullptr);
    {
        // This object is destroyed without a RequestDestroy, so its destructor has to take the
        // entry out.
        CAIGameObject shortLived;
        shortLived.SetAlias("Brief");
        m_ai->RegisterAlias(&shortLived);
    }
    EXPECT_EQ(m_ai->FindByAlias("Brief"), nullptr) << "a deleted object leaves no dangling entry";
    // Only Boss is left: the guard and the short-lived object are gone, and the loose one was not
    // registered.
    EXPECT_EQ(m_ai->GetAliasCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The control interface over fake physics

struct RayCall
{
    int32_t kind;
    C3DVector start, end;
    // Zero for rays; for beams it is the radius the query carried.
    float radius;
    uint32_t flags;
    // Built by the fake MakeCollisionTag as index * 32 + group, so index 0 with group 18 gives 18.
    int32_t tag;
    bool bLong, bNearest;
};

// Stands in for the physics behind the level seams. It logs each query and decides hits from a
// list of x values. It is a single shared object because the seam functions capture nothing and
// could not reach a fixture member.
struct FakePhysics
{
    std::vector<RayCall> calls;
    // Rays ending at these x coordinates hit something.
    std::vector<float> blockedEndX;
    C3DVector bodyPosition;
    C3DVector bodyVelocity;

    static FakePhysics& Get()
    {
        static FakePhysics physics;
        return physics;
    }
    // Logs the query before deciding, so blocked rays are counted too. Only the end's x is
    // compared, and exactly, so tests use whole numbers that pass through float arithmetic
    // unchanged. True means that something was hit.
    static bool Record(RayInfo& query, int32_t tag, bool bLong, bool bNearest, float radius)
    {
        FakePhysics& self = Get();
        self.calls.push_back(
            {query.m_kind, query.m_start, query.m_end, radius, query.m_flags, tag, bLong, bNearest});
        for (float x : self.blockedEndX)
            if (query.m_end.x == x)
                return true;
        return false;
    }
};

// Only the address of this variable matters. It serves as the identity of a body and is compared
// but not read as one.
int g_body;
CCollisionBody* FakeBody()
{
    return reinterpret_cast<CCollisionBody*>(&g_body);
}

class ControlInterfaceTest : public AIFixture
{
protected:
    void SetUp() override
    {
        AIFixture::SetUp();
        // The fake is shared by the whole program, so recorded calls and blocked points from the
        // test before have to be wiped.
        FakePhysics::Get() = FakePhysics();
        CLevelSeams& seams = GetLevelSeams();
        // The seams are global. The copy is taken before they are changed here and is put back in
        // TearDown.
        m_saved = seams;
        seams.physics.IntersectRay =
            [](RayInfo& query, int32_t tag, bool bLong, bool bNearest, CCollisionBody**)
        { return FakePhysics::Record(query, tag, bLong, bNearest, 0.0f); };
        seams.physics.IntersectBeam =
            [](BeamInfo& query, int32_t tag, bool bLong, bool bNearest, CCollisionBody**)
        { return FakePhysics::Record(query, tag, bLong, bNearest, query.m_radius); };
        // With groups below 32 each pair of group and index gets its own number, so the tests can
        // tell from the tag what was asked for.
        seams.physics.MakeCollisionTag = [](int32_t group, int32_t index) { return index * 32 + group; };
        // A body other than the fake one, null included, has zero velocity.
        seams.physics.GetBodyVelocity = [](const CCollisionBody* body, C3DVector& out)
        { out = body == FakeBody() ? FakePhysics::Get().bodyVelocity : C3DVector(); };
        // For a null body the output is left alone and false is returned.
        seams.bodies.GetBodyPosition = [](const CCollisionBody* body, C3DVector& out)
        {
            if (body)
                out = FakePhysics::Get().bodyPosition;
            return body != nullptr;
        };
        // Must follow the reset of the fake above, which would set the position back to its
        // default.
        FakePhysics::Get().bodyPosition = C3DVector(1, 2, 3);
    }
    void TearDown() override
    {
        GetLevelSeams() = m_saved;
        AIFixture::TearDown();
    }

    std::vector<RayCall>& Calls() { return FakePhysics::Get().calls; }

    CLevelSeams m_saved;
};

void ExpectVector(const C3DVector& actual, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(actual.x, x);
    EXPECT_FLOAT_EQ(actual.y, y);
    EXPECT_FLOAT_EQ(actual.z, z);
}

TEST_F(ControlInterfaceTest, EyeSightPassageAndVelocityGoThroughTheBody)
{
    CAIControlInterface control(FakeBody());
    C3DVector eye;
    control.GetEyePosition(eye);
    // The eye lies 1.5 above the body: z 3 becomes 4.5.
    ExpectVector(eye, 1, 2, 4.5f);

    EXPECT_TRUE(control.HasLineOfSight(C3DVector(9, 8, 7)));
    ASSERT_EQ(Calls().size(), 1u);
    // A reference into the recorder's vector. The next query may reallocate it, so all checks on
    // this ray come before CanMoveTo is called.
    const RayCall& ray = Calls()[0];
    EXPECT_EQ(ray.kind, INTERSECTION_RAY);
    // Sight is tested one unit above both points: the body's z 3 gives 4 and the target's 7 gives
    // 8.
    ExpectVector(ray.start, 1, 2, 4);
    ExpectVector(ray.end, 9, 8, 8);
    // The two masked bits say that derived data of the query has been worked out, and this test
    // does not care whether they are set.
    EXPECT_EQ(ray.flags & ~(INTERSECT_DIRECTION_VALID | INTERSECT_BOUNDS_VALID), 0x400u);
    EXPECT_EQ(ray.tag, 18);
    EXPECT_TRUE(ray.bLong);
    // Any hit blocks the view, so the nearest one need not be searched for.
    EXPECT_FALSE(ray.bNearest);

    FakePhysics::Get().blockedEndX = {5};
    // The beam ends at x 5, which the fake reports as blocked, so the way is not free.
    EXPECT_FALSE(control.CanMoveTo(C3DVector(5, 0, 0), 0.75f));
    ASSERT_EQ(Calls().size(), 2u);
    const RayCall& beam = Calls()[1];
    EXPECT_EQ(beam.kind, INTERSECTION_BEAM);
    // Unlike the sight ray, the passage beam runs between the points as given, with nothing added
    // to their height.
    ExpectVector(beam.start, 1, 2, 3);
    ExpectVector(beam.end, 5, 0, 0);
    EXPECT_EQ(beam.radius, 0.75f);
    EXPECT_EQ(beam.flags & ~(INTERSECT_DIRECTION_VALID | INTERSECT_BOUNDS_VALID), 0x400u);
    EXPECT_EQ(beam.tag, 9);
    EXPECT_TRUE(beam.bLong);
    EXPECT_FALSE(beam.bNearest);
    // The same blocked x stops a sight ray too. This call adds a record, so the beam reference is
    // not used after it.
    EXPECT_FALSE(control.HasLineOfSight(C3DVector(5, 0, 0)));

    FakePhysics::Get().bodyVelocity = C3DVector(0, 4, 0);
    // Starts from a value that is not the answer, to show that the output is really written.
    C3DVector velocity(7, 7, 7);
    control.GetBodyVelocity(velocity);
    ExpectVector(velocity, 0, 4, 0);
    CAIControlInterface bodiless;
    velocity = C3DVector(7, 7, 7);
    bodiless.GetBodyVelocity(velocity);
    // Without a body the result is a zero vector rather than the caller's old value.
    ExpectVector(velocity, 0, 0, 0);

    // The base commands and queries do nothing.
    EXPECT_EQ(control.GetSensedObject(), nullptr);
    EXPECT_FALSE(control.IsBusy());
    EXPECT_EQ(control.MoveToward(C3DVector(), 1, 1), 0.0f);
    EXPECT_EQ(control.TurnToward(C3DVector(), 1, 1), 0.0f);
}

// A world with a level whose octree's root box is 100 m around the origin.
class VisiblePathNodeTest : public ControlInterfaceTest
{
protected:
    void SetUp() override
    {
        ControlInterfaceTest::SetUp();
        GetWorldSeams() = CWorldSeams{};
        CWorldSeams& seams = GetWorldSeams();
        // The level can be a plain object, since loading and the octree are answered by the two
        // seams below.
        seams.level.CreateGameObjectByClass = [](int32_t) -> CGameObject* { return new CGameObject(); };
        seams.level.Load = [](CGameObject*, const char*, int32_t) { return true; };
        // Reads a static because the lambda captures nothing. SetUp sets it before the level is
        // loaded, and TearDown clears it only after the world is gone.
        seams.level.GetOctree = [](CGameObject*) { return s_octree; };
        m_octree.CreateRoot(CBox(C3DVector(-50, -50, -50), C3DVector(50, 50, 50)));
        s_octree = &m_octree;
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(m_world->LoadLevel("level", 0, false));

        // Nodes at x = 10, 20, 30 (nearest first from the origin), each joined to the next.
        m_path.AddSegment(C3DVector(10, 0, 0), C3DVector(20, 0, 0), "a", 0.1f, 0);
        // Starts where the first segment ended, so the two segments share that node and the path
        // has three nodes, not four.
        m_path.AddSegment(C3DVector(20, 0, 0), C3DVector(30, 0, 0), "b", 0.1f, 0);
    }
    void TearDown() override
    {
        m_world.reset();
        s_octree = nullptr;
        GetWorldSeams() = CWorldSeams{};
        ControlInterfaceTest::TearDown();
    }

    static inline COctree* s_octree = nullptr;
    COctree m_octree;
    std::unique_ptr<CGameWorld> m_world;
    C3DPath m_path;
    CAIControlInterface m_control{FakeBody()};
};

// FindVisiblePathNode goes through the nodes from the nearest outwards and casts a ray to each
// until one is free. The first free node wins, and -1 means none was found.
TEST_F(VisiblePathNodeTest, TheNearestNodeAReachesWinsAfterAtMostTriesPlusOneRays)
{
    const C3DVector origin(0, 0, 0);
    // The columns are blocked x values, tries, expected node and expected rays. With 10 and 20
    // blocked and 2 tries, the rays to nodes 0 and 1 fail and the third reaches node 2. With 1 try
    // it stops after two rays and gives -1. Five tries on three nodes still cast just three rays,
    // and a negative count casts none.
    const struct
    {
        std::vector<float> blocked;
        int32_t tries;
        int32_t result;
        size_t rays;
    } rows[] = {
        {{}, 0, 0, 1},       {{10}, 0, -1, 1},         {{10}, 1, 1, 2},
        {{10, 20}, 2, 2, 3}, {{10, 20, 30}, 5, -1, 3}, {{10, 20}, 1, -1, 2},
        {{}, -1, -1, 0},
    };
    for (const auto& row : rows)
    {
        FakePhysics::Get().blockedEndX = row.blocked;
        // Cleared for each row so that the ray count belongs to that row alone.
        Calls().clear();
        EXPECT_EQ(m_control.FindVisiblePathNode(&m_path, origin, row.tries), row.result) << row.tries;
        ASSERT_EQ(Calls().size(), row.rays) << row.tries;
        for (const RayCall& ray : Calls())
        {
            // The rays start one unit above the given point, not at the body, which stands at (1,
            // 2, 3).
            ExpectVector(ray.start, 0, 0, 1);
            EXPECT_EQ(ray.tag, 18);
        }
    }
}

TEST_F(VisiblePathNodeTest, APointOutsideTheLevelOrAnEmptyPathFindsNothing)
{
    // The point has y 60 while the level's root box ends at 50.
    EXPECT_EQ(m_control.FindVisiblePathNode(&m_path, C3DVector(0, 60, 0), 3), -1);
    C3DPath empty;
    EXPECT_EQ(m_control.FindVisiblePathNode(&empty, C3DVector(), 3), -1);
    EXPECT_EQ(m_control.FindVisiblePathNode(nullptr, C3DVector(), 3), -1);
    // All three refusals happen before any ray is cast.
    EXPECT_TRUE(Calls().empty());
    // Uses the same path and a point inside the box, so the missing level is the one reason left
    // for failing.
    m_world->UnloadLevel(false);
    EXPECT_EQ(m_control.FindVisiblePathNode(&m_path, C3DVector(), 3), -1) << "no level";
}

// ---------------------------------------------------------------------------------------------
// The factory and spawning

class FakeBodyObject : public CAIGameObject
{
public:
    // Sets the world table flag at construction and counts itself, so tests can find the object by
    // its id and check that it was destroyed.
    explicit FakeBodyObject(int32_t classNumber) : m_class(classNumber)
    {
        SetFlags(OBJECT_FLAG_IN_WORLD_TABLE);
        ++s_live;
    }
    ~FakeBodyObject() override { --s_live; }
    int32_t m_class;
    static inline int s_live = 0;
};

// Classes 0 to 2 go to the bodies.Create seam, and 3, 4 and 5 build a player, a team and a level
// directly. Other numbers give null. There is no fixture here, so the seams are saved and restored
// by hand.
TEST(ObjectFactoryTest, PlayersTeamsBodiesAndLevelsByClassAndNothingElse)
{
    CLevelSeams saved = GetLevelSeams();
    for (int32_t classNumber : {0, 1, 2})
        EXPECT_EQ(CreateGameObjectByClass(classNumber), nullptr) << "no bodies yet";
    GetLevelSeams().bodies.Create = [](int32_t classNumber) -> CGameObject*
    { return new FakeBodyObject(classNumber); };
    for (int32_t classNumber : {0, 1, 2})
    {
        std::unique_ptr<CGameObject> object(CreateGameObjectByClass(classNumber));
        auto* body = dynamic_cast<FakeBodyObject*>(object.get());
        ASSERT_NE(body, nullptr);
        // The class number is passed on unchanged, so the body factory can tell the three kinds
        // apart.
        EXPECT_EQ(body->m_class, classNumber);
    }
    std::unique_ptr<CGameObject> player(CreateGameObjectByClass(3));
    ASSERT_NE(player, nullptr);
    EXPECT_NE(player->QueryType(OBJECT_TYPE_PLAYER), nullptr);
    std::unique_ptr<CGameObject> team(CreateGameObjectByClass(4));
    ASSERT_NE(team, nullptr);
    EXPECT_NE(team->QueryType(OBJECT_TYPE_TEAM), nullptr);
    std::unique_ptr<CGameObject> level(CreateGameObjectByClass(5));
    ASSERT_NE(level, nullptr);
    EXPECT_NE(level->QueryType(OBJECT_TYPE_LEVEL), nullptr);
    // The number just past the last class, a negative one and a large one.
    for (int32_t classNumber : {6, -1, 1000})
        EXPECT_EQ(CreateGameObjectByClass(classNumber), nullptr) << classNumber;
    GetLevelSeams() = saved;
}

// Its address serves as a non-null spawn asset and nothing in these tests reads it as one.
int g_asset;

class SpawnTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Events().clear();
        m_savedLevel = GetLevelSeams();
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        // Comes after the seams were reset, since a reset would wipe whatever the registration
        // installs.
        RegisterLevel();
        CWorldSeams& seams = GetWorldSeams();
        // The world gets a parameter manager that already knows the test record, because the
        // Patrol action registered below names TestActionParams as its type.
        seams.params.Create = []()
        {
            auto* manager = new CParamManager();
            manager->RegisterBasicTypes();
            RegisterTestActionParams(*manager);
            return manager;
        };
        seams.params.Destroy = [](CParamManager* manager) { delete manager; };
        // Returns a non-null asset for every record, so spawning does not depend on files.
        seams.assets.FindSpawnAsset = [](CSourceDataSet*, const CSpawnRecord&)
        { return reinterpret_cast<CAsset*>(&g_asset); };
        GetLevelSeams().bodies.Create = [](int32_t classNumber) -> CGameObject*
        { return new FakeBodyObject(classNumber); };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        m_ai = m_world->GetAIManager();
        ASSERT_NE(m_ai, nullptr);
        ASSERT_EQ(GetAIMan(), m_ai);
        ASSERT_TRUE(m_ai->RegisterAction(new TestAction("Patrol", "TestActionParams"), 3));
        // A Script value that selects Patrol. It is made once the world exists, because the Script
        // type is looked up in the world's parameter manager.
        m_behavior = FindParamDef("Script")->NewInstance();
        // The index is looked up after registration, since a record's place depends on its scope
        // and on the records already there.
        static_cast<CPolyParamDef*>(FindParamDef("Script"))->SetSubtype(m_behavior, m_ai->FindActionIndex("Patrol"));
    }
    void TearDown() override
    {
        // Deleted while the parameter manager still stands, because FindParamDef has to find the
        // Script type.
        FindParamDef("Script")->DeleteInstance(&m_behavior);
        m_world.reset();
        EXPECT_EQ(GetAIMan(), nullptr);
        // Destroying the world has to destroy the bodies it spawned, so no test may leave one
        // alive.
        EXPECT_EQ(FakeBodyObject::s_live, 0);
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        GetLevelSeams() = m_savedLevel;
    }

    // The record holds the fixture's behavior value itself, not a copy; with false it is null and
    // the spawned object gets no action.
    CSpawnRecord Record(int32_t kind, const char* alias, bool bBehavior)
    {
        CSpawnRecord record;
        record.m_kind = kind;
        record.m_aliasName = alias;
        record.m_behavior = bBehavior ? m_behavior : nullptr;
        return record;
    }

    CLevelSeams m_savedLevel;
    std::unique_ptr<CGameWorld> m_world;
    CAIMan* m_ai = nullptr;
    void* m_behavior = nullptr;
};

TEST_F(SpawnTest, ASpawnedObjectIsAliasedAndStartsItsBehavior)
{
    CGameObject* object = m_world->SpawnObject(Record(1, "Guard", true));
    auto* guard = dynamic_cast<FakeBodyObject*>(object);
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->m_class, 1);
    // The alias was given as Guard, so this lookup also ignores case.
    EXPECT_EQ(m_ai->FindByAlias("guard"), guard);
    auto* action = dynamic_cast<TestAction*>(guard->GetAction());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->GetHost(), guard);
    // The action reads its parameters in place, from the data inside the behavior value.
    EXPECT_EQ(action->GetParams(), CPolyParamDef::GetData(m_behavior));
    // Spawning starts the behavior itself. No tick has run yet.
    EXPECT_EQ(Events(), (std::vector<std::string>{"start Patrol"}));
    EXPECT_EQ(m_world->FindObject(guard->GetId()), guard);

    auto* second = AsAIGameObject(m_world->SpawnObject(Record(0, "Guard", false)));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetAlias(), "Guard_1");
    EXPECT_EQ(second->GetAction(), nullptr) << "no behavior";
    auto* unnamed = AsAIGameObject(m_world->SpawnObject(Record(2, "", false)));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->GetAlias(), "NoName");
    // Class 3 is the player, which the factory can build, yet spawning one this way is refused and
    // takes up no alias.
    EXPECT_EQ(m_world->SpawnObject(Record(3, "Player", true)), nullptr);
    // Guard, Guard_1 and NoName.
    EXPECT_EQ(m_ai->GetAliasCount(), 3u);
}

TEST_F(SpawnTest, ResetDestroysTheSpawnedObjectsThenThePaths)
{
    // The folder need not exist. It only has to be given, so that GetPath creates a path, which
    // stays empty without a file.
    CAIMan::SetLevelFolderQuery([] { return "/nonexistent-level-folder/"; });
    ASSERT_NE(m_ai->GetPath("patrol"), nullptr);
    // Keeps ids instead of pointers, because the objects are gone when they are looked up again.
    const int32_t first = m_world->SpawnObject(Record(1, "Guard", true))->GetId();
    const int32_t second = m_world->SpawnObject(Record(0, "Crate", false))->GetId();
    ASSERT_EQ(FakeBodyObject::s_live, 2);

    Events().clear();
    // Called through the seam, the way the world reaches the manager.
    GetWorldSeams().ai.Reset(m_ai);
    EXPECT_EQ(FakeBodyObject::s_live, 0);
    EXPECT_EQ(m_world->FindObject(first), nullptr);
    EXPECT_EQ(m_world->FindObject(second), nullptr);
    EXPECT_EQ(m_ai->GetAliasCount(), 0u);
    EXPECT_TRUE(m_ai->GetPaths().empty());
    // The crate had no behavior, so the guard's action is the only one to delete.
    EXPECT_EQ(Events(), (std::vector<std::string>{"delete Patrol"}));
    // The query is static and would otherwise carry over into later tests.
    CAIMan::SetLevelFolderQuery(nullptr);
}

TEST_F(SpawnTest, TheSessionReadsTheHealthOfAIObjectsOnly)
{
    auto* guard = AsAIGameObject(m_world->SpawnObject(Record(1, "Guard", false)));
    ASSERT_NE(guard, nullptr);
    guard->SetHealth(0.25f);
    // A value that health does not take here, so it shows whether the call wrote anything.
    float health = -1.0f;
    ASSERT_NE(GetSessionSeams().level.GetHealth, nullptr);
    EXPECT_TRUE(GetSessionSeams().level.GetHealth(guard, health));
    EXPECT_EQ(health, 0.25f);
    CGameObject plain;
    health = -1.0f;
    EXPECT_FALSE(GetSessionSeams().level.GetHealth(&plain, health));
    // When the object is refused, the output keeps its old value.
    EXPECT_EQ(health, -1.0f);
}

} // namespace
} // namespace test
