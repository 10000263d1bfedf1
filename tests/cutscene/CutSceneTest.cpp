// Cut scenes: loading the scene mesh and its camera, beginning and the one-at-a-time rule, the
// camera following its attach point, stopping and skipping, and the shared hold on the mesh.
#include "level/CutScene.h"

#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/WorldSeams.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/Octree.h"
#include "CutSceneTestSupport.h"
#include "render/SceneDrawContext.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A body of the faked body service: it owns the instance it is given and counts its ticks.
class FakeBody : public CGameObject, public CBoundedObject
{
public:
    void Tick(float) override { ++m_ticks; }
    void OnVisible(CSceneDrawContext&) override { ++m_visible; }
    // Set by the faked AttachMeshInstance, which is given a raw pointer; from then on deleting the
    // body also deletes the instance.
    std::unique_ptr<CMeshInstance> m_instance;
    int m_ticks = 0;
    int m_visible = 0;
};

// Plain, non-owning pointers in order of creation. Nothing takes a deleted body out of the list,
// so an entry may be followed only while its body still lives; SetUp empties the list so that no
// pointer carries over from the test before.
std::vector<FakeBody*>& LiveBodies()
{
    static std::vector<FakeBody*> bodies;
    return bodies;
}

// Fills in the two calls of the body service that the scene needs. It has to run after the
// fixture's SetUp, which empties the service, and before the scene loads, since that is when XRef
// instances are turned into bodies.
void InstallFakeBodies()
{
    CLevelSeams& seams = GetLevelSeams();
    seams.bodies.Create = [](int32_t classNumber) -> CGameObject*
    {
        // Class 0 is the one class the fake knows; a request for another number gets null and
        // leaves no entry in LiveBodies.
        if (classNumber != 0)
            return nullptr;
        auto* body = new FakeBody();
        LiveBodies().push_back(body);
        return body;
    };
    seams.bodies.AttachMeshInstance = [](CGameObject* object, CMeshInstance* instance, const char*, bool)
    {
        auto* body = dynamic_cast<FakeBody*>(object);
        // Refusing before the reset below leaves the instance with the caller, so a false return
        // means that ownership has not moved.
        if (!body || !instance)
            return false;
        body->m_instance.reset(instance);
        return true;
    };
}

// An effect record whose objects log their updates (with the carrier's stopping flag) and renders.
struct EffectLog
{
    // Each pair is the step in seconds and the carrier's stopping flag as it stood during that
    // update, in the order of the calls.
    std::vector<std::pair<float, int>> m_updates;
    int m_renders = 0;
};

// Holds the carrier and the log as plain pointers, so both must outlive the effect.
class LoggingEffect : public CAttachObject
{
public:
    LoggingEffect(CAttachObjectCarrier* carrier, EffectLog* log) : m_carrier(carrier), m_log(log) {}
    // The flag is read at each call rather than kept from construction, which lets a test tell the
    // last update of a stopping scene from the ordinary ones.
    void Update(float seconds) override { m_log->m_updates.emplace_back(seconds, m_carrier->m_stopping); }
    void Render(CSceneDrawContext&) override { ++m_log->m_renders; }
    CAttachObjectCarrier* m_carrier;
    EffectLog* m_log;
};

// Stands in for an effect record read from a mesh file. Tests add it to a point in code, so
// Serialize and ParseText accept anything and read nothing; CreateInstance is the part that
// matters.
class LoggingRecord : public CAttachObjectSourceData
{
public:
    explicit LoggingRecord(EffectLog* log) : m_log(log) {}
    bool Serialize(CIOStream&, bool) override { return true; }
    const char* GetTypeName() const override { return "text"; }
    bool ParseText(const char*, const AttachPointSource*, const CXForm&) override { return true; }
    // Every instance gets an effect of its own, but all effects of one record write to the same
    // log.
    std::unique_ptr<CAttachObject> CreateInstance(CAttachObjectCarrier* carrier, CMeshInstance*, int32_t) override
    {
        return std::make_unique<LoggingEffect>(carrier, m_log);
    }
    EffectLog* m_log;
};

class CutSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With the body service empty, a scene makes no bodies unless the test calls
        // InstallFakeBodies.
        GetLevelSeams().bodies = {};
        LiveBodies().clear();
        // The asset types are registered before the data set is created and before the box mesh is
        // saved, so both can rely on them.
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
        // The box goes to disk because a scene refers to it by path: Register passes this same
        // path to BuildScene.
        ASSERT_TRUE(BuildSampleBoxMesh()->SaveToFile((m_dir / "box.mesh").c_str()));
    }
    void TearDown() override
    {
        GetLevelSeams().bodies = {};
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
    }

    // Registers the scene under its name in the world's data set, which then owns it.
    CShadedMesh* Register(const SceneOptions& options, const char* name = SCENE_NAME)
    {
        // Takes the world's current data set instead of m_dataSet, because the level fixture drops
        // m_dataSet and works with the one in place after its level is loaded.
        CSourceDataSet* dataSet = GetWorldDataSet();
        CShadedMesh* mesh = BuildScene(options, m_dir / "box.mesh");
        // The same pointer has to come back, since tests go on to compare, reference and release
        // the mesh returned here.
        EXPECT_EQ(dataSet->SetHashID(mesh, false), mesh);
        EXPECT_TRUE(dataSet->AddFileReference(mesh, name, false));
        return mesh;
    }

    // Ticks in steps of dt until the scene leaves the playing state or the time runs out.
    static float PlayOut(CCutScene& scene, float dt, float limit)
    {
        float t = 0.0f;
        while (scene.IsPlaying() && t < limit)
        {
            scene.Tick(dt);
            t += dt;
        }
        return t;
    }

    test::TempDir m_dir;
    std::unique_ptr<CSourceDataSet> m_dataSet;
};

// Compares the scene camera with its attach point as it stands right now, so it can be called
// after each tick of a moving scene. The ASSERT lines leave only this helper; the calling test
// carries on after them.
void ExpectCameraOnPoint(CCutScene& scene)
{
    ASSERT_NE(scene.m_observerCam, nullptr);
    ASSERT_NE(scene.m_cameraNode, nullptr);
    CXForm point;
    scene.m_cameraNode->GetAttachPointWorldXForm(uint32_t(scene.m_cameraAttachIndex), point);
    const CXForm& view = scene.m_observerCam->m_camera.GetXForm();
    // The camera's axes are the point's axes in another order: row 0 is the point's row 1 negated,
    // row 1 is its row 0, and row 2 is unchanged. A point with identity rows thus expects
    // (0,-1,0), (1,0,0), (0,0,1).
    const C3DVector expected[3] = {-point.m_orientation.m_rows[1], point.m_orientation.m_rows[0],
                                   point.m_orientation.m_rows[2]};
    for (int row = 0; row < 3; ++row)
    {
        EXPECT_NEAR(view.m_orientation.m_rows[row].x, expected[row].x, 1e-5f) << "row " << row;
        EXPECT_NEAR(view.m_orientation.m_rows[row].y, expected[row].y, 1e-5f) << "row " << row;
        EXPECT_NEAR(view.m_orientation.m_rows[row].z, expected[row].z, 1e-5f) << "row " << row;
    }
    // Positions get a tolerance ten times wider than the rows, whose components stay within one
    // while positions can be larger and carry more rounding.
    EXPECT_NEAR(view.m_position.x, point.m_position.x, 1e-4f);
    EXPECT_NEAR(view.m_position.y, point.m_position.y, 1e-4f);
    EXPECT_NEAR(view.m_position.z, point.m_position.z, 1e-4f);
}

TEST(StateMachine, StatesResetTheirTimers)
{
    CStateMachine machine;
    machine.m_timeInState = 3.0f;
    machine.m_timeInSubState = 2.0f;
    // Changing the sub-state clears only the sub-state's timer; the 3.0 seconds of the main state
    // must survive.
    machine.SetSubState(5);
    EXPECT_EQ(machine.m_subState, 5);
    EXPECT_EQ(machine.m_timeInSubState, 0.0f);
    EXPECT_EQ(machine.m_timeInState, 3.0f);
    // Made non-zero again, so that the zero seen after SetState is its doing and not left over
    // from SetSubState.
    machine.m_timeInSubState = 1.0f;
    machine.SetState(2);
    EXPECT_EQ(machine.m_state, 2);
    EXPECT_EQ(machine.m_subState, 0);
    EXPECT_EQ(machine.m_timeInState, 0.0f);
    EXPECT_EQ(machine.m_timeInSubState, 0.0f);
}

TEST_F(CutSceneTest, ConstructionCountsTheSceneAndStartsCreated)
{
    // The count belongs to the class, not to one scene, so the test measures the change from this
    // starting value instead of expecting 1 and 0.
    const int32_t live = CCutScene::GetLiveCount();
    {
        std::string name = SCENE_NAME;
        CCutScene scene(name.c_str(), 3, true, false);
        // Overwriting the caller's string would show up in m_sceneFileName if the scene had kept
        // the pointer it was given.
        name = "changed";
        EXPECT_EQ(CCutScene::GetLiveCount(), live + 1);
        EXPECT_EQ(scene.m_sceneFileName, SCENE_NAME) << "the name is a copy";
        EXPECT_EQ(scene.m_state, CUTSCENE_STATE_CREATED);
        EXPECT_EQ(scene.m_number, 3);
        EXPECT_EQ(scene.m_flag, 1);
        EXPECT_EQ(scene.m_skippable, 0);
        EXPECT_NE(scene.CBoundedObject::m_flags & BOUNDED_RENDERABLE, 0u);
        EXPECT_TRUE(scene.CGameObject::HasFlags(OBJECT_FLAG_SUBCLASS_200));
        // Before it is added to a level the scene's box reaches 10000 units each way from the
        // origin; the octree test further down relies on this size.
        EXPECT_EQ(scene.m_box.m_min.x, -10000.0f);
        EXPECT_EQ(scene.m_box.m_max.z, 10000.0f);
        // All three indices start at -1, meaning that no attach point or camera has been chosen
        // yet.
        EXPECT_EQ(scene.m_cameraAttachIndex, -1);
        EXPECT_EQ(scene.m_levelCameraIndex, -1);
        EXPECT_EQ(scene.m_previousCameraIndex, -1);
        EXPECT_EQ(scene.m_observerCam, nullptr);
        EXPECT_EQ(scene.BuildControlMessage(), nullptr);
        EXPECT_EQ(scene.BuildUpdateMessage(), nullptr);
    }
    EXPECT_EQ(CCutScene::GetLiveCount(), live);
}

// A scene whose mesh cannot be found stays in the created state however often it is ticked, and
// Begin refuses because there is nothing loaded to play.
TEST_F(CutSceneTest, AMissingMeshNeverLeavesStateOne)
{
    CCutScene scene("missing.mesh", 0, false, true);
    for (int i = 0; i < 5; ++i)
        scene.Tick(0.1f);
    EXPECT_EQ(scene.m_state, CUTSCENE_STATE_CREATED);
    EXPECT_FALSE(CCutScene::IsAnyPlaying());
    EXPECT_FALSE(scene.Begin());
}

// A scene file that does not read is read once, not again on every tick: the reader's own line is
// logged once.
TEST_F(CutSceneTest, ADamagedMeshIsReadOnceNotEveryTick)
{
    // The file exists but its content is no mesh, so the reader gets as far as opening it, unlike
    // in the missing mesh test.
    const std::string path = m_dir / "junk.mesh";
    std::ofstream(path, std::ios::binary) << "not a mesh, not a mesh, not a mesh";
    CCutScene scene(path.c_str(), 0, false, true);
    test::LogCapture log;
    scene.Tick(0.1f);
    // The whole log after the first tick is kept. Comparing it with the log after 30 more ticks
    // fails on a single extra line, which is how a second read would be noticed.
    const std::string first = log.Text();
    EXPECT_FALSE(first.empty()) << "the reader says what it found";
    for (int i = 0; i < 30; ++i)
        scene.Tick(1.0f / 30.0f);
    EXPECT_EQ(log.Text(), first);
    EXPECT_EQ(scene.m_state, CUTSCENE_STATE_CREATED);
    EXPECT_FALSE(scene.Begin());
}

TEST_F(CutSceneTest, WithoutALevelTheSceneOwnsItsCamera)
{
    Register({});
    CCutScene scene(SCENE_NAME, 0, false, true);
    // LoadScene is called directly because Tick would go on to begin the scene, and the state
    // checked here is the one between loading and playing.
    scene.LoadScene();
    EXPECT_EQ(scene.m_state, CUTSCENE_STATE_LOADED);
    ASSERT_NE(scene.m_observerCam, nullptr);
    // With no level to take the camera the scene must delete it itself. The level test below
    // expects 0 here and a camera index of at least 2.
    EXPECT_EQ(scene.m_cameraOwned, 1);
    EXPECT_EQ(scene.m_levelCameraIndex, 0);
    EXPECT_EQ(scene.m_cameraAttachIndex, 0);
    EXPECT_EQ(scene.m_cameraNode, scene.m_sceneInstance.get());
    const CObserverCam& camera = *scene.m_observerCam;
    EXPECT_FALSE(camera.m_active) << "the player never steers the scene camera";
    EXPECT_FLOAT_EQ(camera.m_damping, 0.975f);
    EXPECT_FLOAT_EQ(camera.m_camera.GetFieldOfView(), 1.0f);
    // Both angle limits equal the field of view, which leaves no range between them.
    EXPECT_FLOAT_EQ(camera.m_minAngle, 1.0f);
    EXPECT_FLOAT_EQ(camera.m_maxAngle, 1.0f);
    EXPECT_FLOAT_EQ(camera.m_camera.GetFar(), 300.0f);
    EXPECT_NE(scene.m_sceneInstance->m_separateLightReceiver, 0);
}

// The limit itself counts as too small: 0.01 becomes 0.5 just as 0 and -2 do, while 0.02 is
// already kept as it is.
TEST_F(CutSceneTest, NearDistancesAtOrBelowOneCentimetreBecomeHalfAMetre)
{
    const struct
    {
        float m_near;
        float m_expected;
    } cases[] = {{0.0f, 0.5f}, {0.01f, 0.5f}, {-2.0f, 0.5f}, {0.02f, 0.02f}, {3.0f, 3.0f}};
    int n = 0;
    for (const auto& c : cases)
    {
        // Each case needs a name of its own, because scenes find their mesh in the data set by
        // name.
        const std::string name = "near" + std::to_string(n++) + ".mesh";
        SceneOptions options;
        options.m_near = c.m_near;
        Register(options, name.c_str());
        CCutScene scene(name.c_str(), 0, false, false);
        scene.LoadScene();
        ASSERT_NE(scene.m_observerCam, nullptr);
        EXPECT_FLOAT_EQ(scene.m_observerCam->m_camera.GetNear(), c.m_expected) << "near " << c.m_near;
    }
}

// Each case breaks one condition and keeps the other: the first two have the right sequence with a
// wrong camera kind, the last two the right kind with a wrong sequence. The name "idler" shows
// that a name merely starting with "idle" is not enough.
TEST_F(CutSceneTest, WithoutIdleOrAKindOneCameraTheSceneNeverPlays)
{
    const struct
    {
        uint32_t m_kind;
        const char* m_sequence;
    } cases[] = {{0, "idle"}, {2, "idle"}, {CUTSCENE_CAMERA_KIND, "idler"}, {CUTSCENE_CAMERA_KIND, "walk"}};
    int n = 0;
    for (const auto& c : cases)
    {
        const std::string name = "never" + std::to_string(n++) + ".mesh";
        SceneOptions options;
        options.m_cameraKind = c.m_kind;
        options.m_sequence = c.m_sequence;
        Register(options, name.c_str());
        CCutScene scene(name.c_str(), 0, false, true);
        for (int i = 0; i < 4; ++i)
            scene.Tick(0.1f);
        EXPECT_FALSE(scene.IsPlaying()) << c.m_kind << " " << c.m_sequence;
        EXPECT_EQ(scene.m_state, CUTSCENE_STATE_LOADED);
        EXPECT_FALSE(CCutScene::IsAnyPlaying());
    }
}

TEST_F(CutSceneTest, TheSceneCameraFollowsItsPointAndTheSceneStopsAtTwoSeconds)
{
    Register({});
    CCutScene scene(SCENE_NAME, 0, false, true);
    // A tick of zero length is enough to load the scene and begin it in the same call.
    scene.Tick(0.0f);
    ASSERT_TRUE(scene.IsPlaying());
    EXPECT_TRUE(CCutScene::IsAnyPlaying());
    EXPECT_EQ(CCutScene::GetTickingScene(), &scene);
    ExpectCameraOnPoint(scene);

    const float dt = 0.05f;
    float t = 0.01f; // Begin's own step
    C3DVector first = scene.m_observerCam->m_camera.GetXForm().m_position;
    while (scene.IsPlaying() && t < 3.0f)
    {
        // Trigger 7 is expected to be 1 from 0.5 seconds up to 1.0 and 0 outside that span.
        const float expected7 = (t >= 0.5f + 1e-3f && t < 1.0f - 1e-3f) ? 1.0f : 0.0f;
        // Samples within 2 ms of an edge are skipped, since rounding in the summed t could put
        // them on either side. With t = 0.01 + 0.05n the nearest samples are 0.46, 0.51, 0.96 and
        // 1.01, so the present step skips none; the guard matters when dt is changed.
        if (std::fabs(t - 0.5f) > 2e-3f && std::fabs(t - 1.0f) > 2e-3f)
        {
            EXPECT_EQ(scene.GetTriggerValue(7), expected7) << "at " << t;
        }
        // Triggers 0 and 8 hold constant values for the whole scene, which shows that the change
        // in trigger 7 is its own.
        EXPECT_EQ(scene.GetTriggerValue(0), 1.0f);
        EXPECT_EQ(scene.GetTriggerValue(8), 0.0f);
        scene.Tick(dt);
        t += dt;
        if (scene.IsPlaying())
            ExpectCameraOnPoint(scene);
    }
    EXPECT_EQ(scene.m_state, CUTSCENE_STATE_FINISHED);
    // The tick after the sequence's end stops it.
    EXPECT_GE(t, 2.0f);
    // Allows two steps past the end plus rounding, which is 2.101. Forty ticks bring t to 2.01 and
    // one more to 2.06, both within the limit.
    EXPECT_LE(t, 2.0f + 2.0f * dt + 1e-3f);
    EXPECT_FALSE(CCutScene::IsAnyPlaying());
    EXPECT_EQ(CCutScene::GetTickingScene(), nullptr);
    EXPECT_EQ(scene.m_stopping, 1);
    // The camera can still be read after the scene has finished, for it stays until the scene is
    // destroyed.
    const C3DVector last = scene.m_observerCam->m_camera.GetXForm().m_position;
    EXPECT_GT(last.x - first.x, 5.0f) << "the sequence carried the camera along";
}

TEST_F(CutSceneTest, ASecondSceneCannotBeginWhileOnePlays)
{
    Register({});
    CCutScene first(SCENE_NAME, 0, false, true);
    CCutScene second(SCENE_NAME, 0, false, true);
    first.Tick(0.0f);
    ASSERT_TRUE(first.IsPlaying());
    // The second scene loads its mesh, but its attempt to begin fails, so it waits in the loaded
    // state.
    second.Tick(0.0f);
    EXPECT_EQ(second.m_state, CUTSCENE_STATE_LOADED);
    EXPECT_FALSE(second.Begin());
    second.Tick(0.1f);
    EXPECT_EQ(second.m_state, CUTSCENE_STATE_LOADED);

    // Skipping the waiting scene stops it, but the playing one keeps the stage.
    CInputEvent skip;
    // Code 1 is one of the codes that skip a scene; the full set is checked in the test after this
    // one.
    skip.m_code = 1;
    second.HandleInput(skip);
    EXPECT_TRUE(CCutScene::IsAnyPlaying());
    EXPECT_TRUE(first.IsPlaying());

    first.Stop();
    // A new scene is needed here because the skip has already stopped the second one.
    CCutScene third(SCENE_NAME, 0, false, true);
    third.Tick(0.0f);
    EXPECT_TRUE(third.IsPlaying()) << "the next scene begins once none plays";
}

// Thirty scenes play in turn, 15 codes for each setting of skippable. A scene's end gives up its
// hold on the mesh, and the last hold unloads it, so the test takes a hold of its own for the
// whole run.
TEST_F(CutSceneTest, SkipCodesStopOnlyASkippableScene)
{
    CShadedMesh* mesh = Register({});
    m_dataSet->AddAssetRef(mesh); // kept across the scenes
    // The first five codes skip. The others are mostly their neighbours, with zero and negative
    // values added, to catch a range test or a dropped sign.
    const int32_t codes[] = {1, 2, 5, 78, 94, 0, 3, 4, 6, 77, 79, 93, 95, -1, -78};
    for (bool skippable : {true, false})
        for (int32_t code : codes)
        {
            CCutScene scene(SCENE_NAME, 0, false, skippable);
            scene.Tick(0.0f);
            ASSERT_TRUE(scene.IsPlaying());
            CInputEvent event;
            event.m_code = code;
            scene.HandleInput(event);
            // The event is consumed whether or not it skips, so a playing scene lets no input
            // through to others.
            EXPECT_TRUE(event.IsConsumed()) << code;
            const bool skip = skippable && (code == 1 || code == 2 || code == 5 || code == 78 || code == 94);
            EXPECT_EQ(scene.IsPlaying(), !skip) << "code " << code << " skippable " << skippable;
            // Also reached when the event has already stopped the scene, so a second Stop must do
            // no harm.
            scene.Stop();
        }
    m_dataSet->ReleaseAsset(mesh, true);
}

TEST_F(CutSceneTest, XRefInstancesBecomeBodiesThatTickWithTheScene)
{
    InstallFakeBodies();
    SceneOptions options;
    options.m_withXRef = true;
    Register(options);
    CCutScene scene(SCENE_NAME, 0, false, true);
    scene.Tick(0.0f);
    ASSERT_TRUE(scene.IsPlaying());
    ASSERT_EQ(scene.m_bodies.size(), 1u);
    ASSERT_EQ(LiveBodies().size(), 1u);
    FakeBody* body = LiveBodies()[0];
    ASSERT_NE(body->m_instance, nullptr);
    // The parent shows that the body received the scene's own child instance and not an unattached
    // one.
    EXPECT_EQ(body->m_instance->GetParent(), scene.m_sceneInstance.get());
    // Counted from here because beginning the scene may already have ticked the body.
    const int before = body->m_ticks;
    scene.Tick(0.1f);
    EXPECT_EQ(body->m_ticks, before + 1);
}

TEST_F(CutSceneTest, OnlyAPlayingSceneDrawsItsBodies)
{
    InstallFakeBodies();
    SceneOptions options;
    options.m_withXRef = true;
    Register(options);
    CCutScene scene(SCENE_NAME, 0, false, true);
    CSceneDrawContext context;
    scene.Tick(0.0f);
    ASSERT_TRUE(scene.IsPlaying());
    ASSERT_EQ(LiveBodies().size(), 1u);
    scene.OnVisible(context);
    EXPECT_EQ(LiveBodies()[0]->m_visible, 1);
    scene.Stop();
    ASSERT_FALSE(scene.IsPlaying());
    ASSERT_EQ(LiveBodies().size(), 1u);
    scene.OnVisible(context);
    EXPECT_EQ(LiveBodies()[0]->m_visible, 1) << "a finished scene draws nothing";
}

// Here SetUp's empty body service is left as it is. The scene must cope with having no Create to
// call and keep the instances itself, which is why m_bodies is empty.
TEST_F(CutSceneTest, WithoutTheBodyServiceXRefInstancesStayBareAndTheScenePlays)
{
    SceneOptions options;
    options.m_withXRef = true;
    Register(options);
    // Held on the heap so that the destruction can be placed inside the test.
    auto scene = std::make_unique<CCutScene>(SCENE_NAME, 0, false, true);
    scene->Tick(0.0f);
    EXPECT_TRUE(scene->IsPlaying());
    EXPECT_TRUE(scene->m_bodies.empty());
    scene->Tick(0.5f);
    scene.reset(); // the bare instances go with the scene (ASan watches)
}

TEST_F(CutSceneTest, EffectPointsUpdateWhilePlayingAndOnceMoreWhenStopped)
{
    // Declared before the scene so that it is destroyed after it; the effects keep a plain pointer
    // to it.
    EffectLog log;
    CShadedMesh* mesh = Register({});
    auto point = std::make_unique<CEffectAttachPoint>();
    point->AddEntry(std::make_unique<LoggingRecord>(&log));
    // The point must be on the mesh before LoadScene, which creates the attach objects from the
    // points it finds.
    mesh->AddAttachPoint(std::move(point), false, -1);

    CCutScene scene(SCENE_NAME, 0, false, true);
    scene.LoadScene();
    ASSERT_EQ(scene.GetAttachObjects().size(), 1u);
    EXPECT_EQ(scene.CAttachObjectCarrier::m_owner, static_cast<CGameObject*>(&scene));
    ASSERT_TRUE(scene.Begin());
    scene.Tick(0.25f);
    // Loading alone updates nothing: one entry comes from Begin and one from the tick.
    ASSERT_EQ(log.m_updates.size(), 2u);
    EXPECT_FLOAT_EQ(log.m_updates[0].first, 0.01f) << "Begin's own step";
    EXPECT_FLOAT_EQ(log.m_updates[1].first, 0.25f);

    scene.Stop();
    // Stop makes one more short update itself, after setting the stopping flag, so that effects
    // can react to the end.
    ASSERT_EQ(log.m_updates.size(), 3u);
    EXPECT_FLOAT_EQ(log.m_updates[2].first, 0.01f);
    EXPECT_EQ(log.m_updates[2].second, 1) << "the last update sees the stopping flag";
    scene.Tick(0.25f);
    EXPECT_EQ(log.m_updates.size(), 3u) << "a finished scene does nothing";
}

// Two scenes of one file, or a scene and another holder: the mesh goes only with the last hold.
TEST_F(CutSceneTest, TheSceneMeshIsUnloadedOnlyWithTheLastHold)
{
    // The two scenes differ in state, one playing and one merely loaded, so both orders of
    // destruction are tried.
    for (bool firstGoesFirst : {true, false})
    {
        // Registered again in each round because the round before ended with the mesh unloaded.
        CShadedMesh* mesh = Register({});
        auto first = std::make_unique<CCutScene>(SCENE_NAME, 0, false, true);
        auto second = std::make_unique<CCutScene>(SCENE_NAME, 0, false, true);
        first->Tick(0.0f);
        second->Tick(0.0f);
        ASSERT_TRUE(first->IsPlaying());
        ASSERT_EQ(second->m_state, CUTSCENE_STATE_LOADED);
        (firstGoesFirst ? first : second).reset();
        EXPECT_EQ(m_dataSet->FindAssetByName(SCENE_NAME), mesh);
        // Exactly one of the two pointers is null by now; this picks the other.
        CCutScene* remaining = first ? first.get() : second.get();
        remaining->Tick(0.1f);
        ASSERT_NE(remaining->m_sceneInstance, nullptr);
        EXPECT_EQ(remaining->m_sceneInstance->GetMesh(), mesh);
        (firstGoesFirst ? second : first).reset();
        EXPECT_EQ(m_dataSet->FindAssetByName(SCENE_NAME), nullptr) << "the last hold unloads";
        EXPECT_FALSE(CCutScene::IsAnyPlaying());
    }

    // Another holder's reference keeps the mesh past the scene.
    CShadedMesh* mesh = Register({});
    ASSERT_EQ(m_dataSet->AddAssetRef(mesh), mesh);
    {
        CCutScene scene(SCENE_NAME, 0, false, true);
        scene.Tick(0.0f);
        EXPECT_TRUE(scene.IsPlaying());
    }
    EXPECT_EQ(m_dataSet->FindAssetByName(SCENE_NAME), mesh);
    CMeshInstance instance;
    // Building a fresh instance checks that the mesh can still be used, not merely that its name
    // is still listed.
    instance.Init(mesh, nullptr, nullptr);
    EXPECT_EQ(instance.GetMesh(), mesh);
    m_dataSet->ReleaseAsset(mesh, true);
}

// A world whose level is a real game level, with a camera of its own active.
class CutSceneLevelTest : public CutSceneTest
{
protected:
    // Runs the base set-up for the asset types and the box file, then drops its data set so that
    // loading the level supplies the one the world uses.
    void SetUp() override
    {
        CutSceneTest::SetUp();
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        GetWorldSeams() = CWorldSeams{};
        CWorldSeams& seams = GetWorldSeams();
        seams.level.CreateGameObjectByClass = [](int32_t classNumber) -> CGameObject*
        { return classNumber == OBJECT_CLASS_LEVEL ? new CGameLevel() : nullptr; };
        // Reports success without reading anything, so the name "level" needs no file behind it.
        seams.level.Load = [](CGameObject*, const char*, int32_t) { return true; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(m_world->LoadLevel("level", 0, false));
        m_level = dynamic_cast<CGameLevel*>(m_world->GetLevel());
        ASSERT_NE(m_level, nullptr);
        ASSERT_NE(GetWorldDataSet(), nullptr);
        // These two cameras take indices 0 and 1, which is why a scene's own camera is expected at
        // 2 or above.
        m_level->AddCamera(new CObserverCam());
        m_level->AddCamera(new CObserverCam());
    }
    // Does the whole clean-up itself instead of calling the base version. The world is destroyed
    // first, while the seams it was built with are still in place.
    void TearDown() override
    {
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        GetLevelSeams().bodies = {};
        SetWorldDataSet(nullptr);
    }

    std::unique_ptr<CGameWorld> m_world;
    // Borrowed from m_world and valid only until that is reset.
    CGameLevel* m_level = nullptr;
};

TEST_F(CutSceneLevelTest, TheSceneCameraJoinsTheLevelAndStoppingRestoresTheOneActiveAtBegin)
{
    CShadedMesh* mesh = Register({});
    GetWorldDataSet()->AddAssetRef(mesh); // kept across the scenes
    // Camera 1, camera 0 and no active camera at all.
    for (int32_t active : {1, 0, -1})
    {
        m_level->SetActiveCamera(active);
        CCutScene scene(SCENE_NAME, 0, false, true);
        scene.LoadScene();
        ASSERT_NE(scene.m_observerCam, nullptr);
        EXPECT_EQ(scene.m_cameraOwned, 0);
        // At least 2 rather than exactly 2, so the check holds whether or not the cameras of
        // earlier rounds are still in the level.
        ASSERT_GE(scene.m_levelCameraIndex, 2);
        EXPECT_EQ(m_level->GetCameras()[size_t(scene.m_levelCameraIndex)], scene.m_observerCam);
        ASSERT_TRUE(scene.Begin());
        EXPECT_EQ(scene.m_previousCameraIndex, active);
        EXPECT_EQ(m_level->GetActiveCameraIndex(), scene.m_levelCameraIndex);
        EXPECT_EQ(m_level->GetActiveCamera(), scene.m_observerCam);
        // Another camera chosen meanwhile does not change what stopping restores.
        m_level->SetActiveCamera(0);
        scene.Tick(0.1f);
        // The round with 1 is the telling one: camera 0 is active by now, so ending on 1 proves
        // that the index saved by Begin was used. With -1 nothing was saved, and the choice of 0
        // stays.
        scene.Stop();
        if (active >= 0)
            EXPECT_EQ(m_level->GetActiveCameraIndex(), active);
        else
            EXPECT_EQ(m_level->GetActiveCameraIndex(), 0) << "no previous camera: nothing to restore";
    }
    GetWorldDataSet()->ReleaseAsset(mesh, true);
}

// The level files a new scene in its octree: below the root, unless the level lies wholly beside the
// scene's cube, and found anywhere in its box.
TEST_F(CutSceneLevelTest, TheLevelFilesTheSceneBelowTheOctreesRootWhereverTheLevelOverlapsItsCube)
{
    struct Case
    {
        const char* name;
        // What the octree is reset to cover, standing for the size of the level.
        CBox extent;
        // The box the scene should have once added: its cube cut down to the level's extent, or
        // the whole cube where the two do not meet.
        CBox box;
        bool atRoot;
    };
    // The second argument is half the edge, so the cube runs from -10000 to 10000 on each axis,
    // like the box of a new scene.
    const CBox cube(C3DVector(0, 0, 0), 10000.0f);
    const CBox small(C3DVector(-90, -40, -150), C3DVector(62, 50, 156));
    // In the second case the level spans -5000 to 15000 in x, and the cube cuts that off at 10000.
    // In the last it spans 29900 to 30100, past the cube's edge at 10000, so nothing is cut and
    // the scene lands in the root.
    const Case cases[] = {
        {"smaller than the cube", small, small, false},
        {"reaching past it", CBox(C3DVector(-5000, -5000, -100), C3DVector(15000, 5000, 100)),
         CBox(C3DVector(-5000, -5000, -100), C3DVector(10000, 5000, 100)), false},
        {"larger", CBox(C3DVector(0, 0, 0), 20000.0f), cube, false},
        {"beside it", CBox(C3DVector(30000, 0, 0), 100.0f), cube, true},
    };
    COctree* octree = m_level->GetOctree();
    ASSERT_NE(octree, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        octree->Reset(c.extent);
        // Opened anew for each case, so a root message from one case cannot be counted in the
        // next.
        test::LogCapture log;
        auto* scene = new CCutScene(SCENE_NAME, 0, false, true);
        m_level->AddObject(scene, 0);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_EQ(scene->m_box.m_min[axis], c.box.m_min[axis]) << axis;
            EXPECT_EQ(scene->m_box.m_max[axis], c.box.m_max[axis]) << axis;
        }
        ASSERT_TRUE(scene->IsInHierarchy());
        ASSERT_NE(scene->m_memberships, nullptr);
        ASSERT_FALSE(scene->m_memberships->empty());
        bool atRoot = false;
        // An object can be filed in several nodes, so a single membership of the root is enough to
        // count.
        for (const CNodeMembership& membership : *scene->m_memberships)
            atRoot = atRoot || membership.m_node == octree->GetRootNode();
        EXPECT_EQ(atRoot, c.atRoot);
        EXPECT_EQ(log.Contains("Renderable object added to root!"), c.atRoot) << log.Text();
        if (!c.atRoot)
        {
            std::vector<CBoundedObject*> found;
            // Probes the centre and two opposite corners with small boxes, since a scene filed
            // only around its middle would be missed at its ends.
            for (const C3DVector& point : {c.box.GetCenter(), c.box.m_min, c.box.m_max})
            {
                found.clear();
                octree->CollectInBox(CBox(point, 1.0f), &found, BOUNDED_RENDERABLE, 0);
                EXPECT_NE(std::find(found.begin(), found.end(), scene), found.end());
            }
        }
        // The level keeps the scene; the next extent is filed afresh.
        octree->RemoveObject(scene);
    }
}

// No Stop is called, so the destructor alone must give the camera back and clear both the playing
// and the ticking scene.
TEST_F(CutSceneLevelTest, DestroyingAPlayingSceneRestoresTheLevelCamera)
{
    Register({});
    m_level->SetActiveCamera(1);
    {
        CCutScene scene(SCENE_NAME, 0, false, true);
        scene.Tick(0.0f);
        ASSERT_TRUE(scene.IsPlaying());
        // Shows that the scene did take over the camera; without this the check for 1 at the end
        // would pass even if nothing had changed.
        EXPECT_NE(m_level->GetActiveCameraIndex(), 1);
    }
    EXPECT_EQ(m_level->GetActiveCameraIndex(), 1);
    EXPECT_FALSE(CCutScene::IsAnyPlaying());
    EXPECT_EQ(CCutScene::GetTickingScene(), nullptr);
}

} // namespace
