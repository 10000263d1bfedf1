// Level loading through the world's LoadLevel: the keys and their defaults, the process-wide XRef
// switch, the shadow lists and texture budgets by the video settings, the cut-scene list, the weather
// block and the XRef bodies with and without an alias (on fake bodies).
#include "LevelLoadSupport.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "anim/ShadowColor.h"
#include "core/IOStream.h"
#include "effects/EffectsSeams.h"
#include "effects/ParticleSystemInstance.h"
#include "level/AIGameObject.h"
#include "level/AIManager.h"
#include "level/ActionScripts.h"
#include "level/CutScene.h"
#include "level/Weather.h"
#include "params/ParamManager.h"
#include "scene/BezierSpline.h"
#include "scene/ObserverCam.h"
#include "scene/Octree.h"
#include "scene/Path.h"
#include "scene/Visibility.h"
#include "support/RecordingSoundMan.h"

#include <gtest/gtest.h>

#include "anim/AnimSeams.h"
#include "mesh/MeshSeams.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainSeams.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace levelload;

namespace
{

// Feeds level texts to a headless world's LoadLevel and compares what the level keeps, logs and
// hands to other systems with expected values. The fixture installs fakes before the world is
// made; they write what a load gives them into the process-wide lists Shadows(), Budgets() and
// FakeBodies(), which the tests read back. Those lists grow with each load, so a test that loads
// several texts and checks for one entry empties them between loads. Settings have to be changed
// before Load, since the load is what reads them. The missing-file tests put the real terrain in
// place but keep the recording ground shadows.
class LevelLoadTest : public LevelWorldFixture
{
};

TEST_F(LevelLoadTest, AnEmptyTextGivesDefaultLightsNoTerrainSkyOrCamerasAndTheDefaultShadowList)
{
    CGameLevel* level = Load("");
    ASSERT_NE(level, nullptr);
    EXPECT_FALSE(level->m_lightList->m_lights.empty()) << "the default lights";
    EXPECT_TRUE(level->m_terrainMeshes.empty());
    EXPECT_EQ(level->m_skyMesh, nullptr);
    EXPECT_TRUE(level->GetCameras().empty());
    EXPECT_NE(dynamic_cast<CObserverCam*>(level->GetActiveCamera()), nullptr) << "the shared default camera";
    ASSERT_NE(level->m_weather, nullptr);
    EXPECT_TRUE(level->m_weather->GetEventQueue().empty());
    ASSERT_EQ(Shadows().size(), 1u);
    // Slot n holds the number of shadows of size 2 to the power n, as the graded texts of the
    // shadow list test show. The default is therefore 8 shadows of size 128 (slot 7) and 8 of size
    // 256 (slot 8).
    EXPECT_EQ(Shadows()[0].counts, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 8, 8, 0}));
    // 40 is the factor used when the text has no ShadowSettings block.
    EXPECT_EQ(Shadows()[0].factor, 40.0f);
    // The terrain stand-in: the unit world box and a network without volumes.
    ASSERT_NE(level->GetOctree()->GetRoot(), nullptr);
    EXPECT_EQ(level->GetOctree()->GetRoot()->m_box.m_min, C3DVector(-1, -1, -1));
    EXPECT_EQ(level->GetOctree()->GetRoot()->m_box.m_max, C3DVector(1, 1, 1));
    EXPECT_NE(level->m_visibilityNetwork, nullptr);
    EXPECT_EQ(level->m_levelFolder, "");
    // The path is the level folder followed by the file name, so with an empty folder the bare
    // name is left.
    EXPECT_EQ(level->GetAssetDatabasePath(), "AssetDatabase.qzb");
    const std::string& log = m_log->Text();
    const size_t lights = log.find("Init: Adding Lights...\n");
    const size_t defaults = log.find("Init: Adding Default Lights...\n");
    // Both lines have to be found before their order is compared: npos is the largest size_t, so a
    // missing default-lights line would otherwise pass the less-than check.
    ASSERT_NE(lights, std::string::npos);
    ASSERT_NE(defaults, std::string::npos);
    EXPECT_LT(lights, defaults);
    // The loading screen stays until the world's next frame.
    EXPECT_NE(level->m_loadingScreen, nullptr);
    // A step of zero seconds is enough, because it is the frame and not the elapsed time that ends
    // the loading screen.
    m_world->Tick(0.0f);
    EXPECT_EQ(level->m_loadingScreen, nullptr);
}

// The default lights stand in only for a terrain that brings no light: a terrain mesh without
// vertex lighting whose light attach point filled the list keeps the list as it is.
TEST_F(LevelLoadTest, DefaultLightsComeOnlyWhenTheTerrainBringsNoLight)
{
    // Kept outside the loop because an instance works on a mesh it does not own. The first turn's
    // mesh has to live until the second turn's Load has replaced the first level, and both have to
    // live until the unload at the end.
    std::vector<std::unique_ptr<CShadedMesh>> meshes;
    for (bool bWithLight : {false, true})
    {
        SCOPED_TRACE(bWithLight ? "with a light" : "without a light");
        auto mesh = BuildShadedMesh("block", BuildBoxGeometry(CBox(C3DVector(), 1.0f)), 0);
        if (bWithLight)
        {
            // The lamp is written through its own Serialize into a memory stream, and those bytes
            // become the attach point's data. AddLights then has to read the light back from
            // serialized form instead of being handed a ready light.
            CLightDescription lamp;
            lamp.m_kind = LIGHT_POINT;
            lamp.m_flags = LIGHT_ON;
            lamp.m_range = 10.0f;
            CMemoryIOStream stream;
            stream.Open(nullptr, true);
            lamp.Serialize(stream, true);
            auto point = CreateAttachPoint(ATTACH_LIGHT);
            point->m_attachType = ATTACH_LIGHT;
            point->m_xform = CXForm(C3DVector(0, 0, 2));
            static_cast<CLightAttachPoint&>(*point).SetData(stream.GetSize(), stream.GetBuffer());
            mesh->AddAttachPoint(std::move(point), false, -1);
        }
        CGameLevel* level = Load("");
        ASSERT_NE(level, nullptr);
        // Ownership passes to the level with the push into m_terrainMeshes, so the test doesn't
        // delete the instance.
        auto* instance = new CMeshInstance();
        instance->Init(mesh.get(), nullptr, nullptr);
        instance->SetVertexLighting(false);
        level->m_terrainMeshes.push_back(instance);
        meshes.push_back(std::move(mesh));
        // Loading the empty text has already filled the list with default lights and logged their
        // line. Both are wiped so that what is checked below comes from this one AddLights call.
        level->m_lightList->Clear();
        m_log->Clear();
        level->AddLights();
        // The log line and the lamp exclude each other: without a lamp the line must appear, with
        // one it must not.
        EXPECT_EQ(m_log->Contains("Init: Adding Default Lights...\n"), !bWithLight) << m_log->Text();
        if (bWithLight)
            EXPECT_EQ(level->m_lightList->m_lights.size(), 1u) << "the mesh's lamp alone";
        else
            EXPECT_FALSE(level->m_lightList->m_lights.empty()) << "the default lights";
    }
    // The instances go with the level, before their meshes.
    m_world->UnloadLevel(false);
}

// Each row is loaded into the same world, so the last row, which has none of the keys, also shows
// that the defaults come back after a level that set them.
TEST_F(LevelLoadTest, KeysReachTheirSettingsAndTheFolderGetsItsSeparator)
{
    struct Case
    {
        const char* text;
        const char* folder;
        C3DVector multiplier;
        int32_t modulateMode;
        bool skyFirst;
    };
    // The first folder ends without a separator and gains a slash. The second already ends in a
    // backslash and stays as written. The last row names no folder, and nothing is appended to the
    // empty name. The factor 2.9 becomes mode 2, an explicit 0 stays 0, and a missing key gives 1.
    const Case cases[] = {
        {"AuxillaryFolder = data/levels/my level\nLightMultiplier = 0.5, 2, 1.5\nGlobalLightModulateFactor = "
         "2.9\n"
         "RenderSkydomeFirst = true",
         "data/levels/my level/", C3DVector(0.5f, 2, 1.5f), 2, true},
        {"AuxillaryFolder = data\\levels\\\nGlobalLightModulateFactor = 0\nRenderSkydomeFirst = yes",
         "data\\levels\\", C3DVector(1, 1, 1), 0, true},
        {"", "", C3DVector(1, 1, 1), 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // An earlier level's multiplier never leaks into one without the key.
        SetLightColorScale(3, 3, 3);
        CGameLevel* level = Load(c.text);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->m_levelFolder, c.folder);
        // The file name is simply appended to the folder, which is why the separator matters: the
        // first row gives data/levels/my level/AssetDatabase.qzb.
        EXPECT_EQ(level->GetAssetDatabasePath(), std::string(c.folder) + "AssetDatabase.qzb");
        const float* scale = GetLightModulateState().m_lightColorScale;
        EXPECT_EQ(C3DVector(scale[0], scale[1], scale[2]), c.multiplier);
        EXPECT_EQ(GetLightModulateMode(), c.modulateMode) << "the float as an integer, truncated";
        EXPECT_EQ(level->m_renderSkyFirst, c.skyFirst) << "any text but false or 0 is true";
    }
}

TEST_F(LevelLoadTest, TheXRefSwitchOutlivesTheLevelThatSetIt)
{
    struct Step
    {
        const char* text;
        bool expected;
    };
    // The rows depend on their order, since each load starts from the switch the one before it
    // left. Rows two and three have neither key and keep the false of row one. LoadXRefs and
    // LoadTerrainXRefs both act on the same switch, and with 0 for the first and true for the
    // second it ends up on.
    const Step steps[] = {
        {"LoadXRefs = false", false},
        {"", false},
        {"SkyMesh = nothing.mesh", false},
        {"LoadTerrainXRefs = 1", true},
        {"LoadXRefs = 0\nLoadTerrainXRefs = true", true},
        {"LoadTerrainXRefs = 0", false},
        {"LoadXRefs = true", true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.text);
        ASSERT_NE(Load(step.text), nullptr);
        EXPECT_EQ(IsXRefLoadingEnabled(), step.expected);
    }
}

TEST_F(LevelLoadTest, XRefsCreateNoBodyWhileTheSwitchIsOff)
{
    // Set before the load, whose text has neither switch key and so leaves it off. TearDown turns
    // it on again for the tests that follow.
    SetXRefLoadingEnabled(false);
    CGameLevel* level = Load("");
    // One point for each walk: with the switch on, the empty alias would give a body in the object
    // walk and the alias guard one in the script walk. Running both operations on both points
    // shows that neither route gets past the switch.
    m_holder = std::make_unique<XRefHolder>(m_dir, std::vector<std::string>{"Alias = \"\"", "Alias = guard"});
    for (uint32_t i = 0; i < 2; ++i)
    {
        level->CreateObjectFromAttachPoint(m_holder->Instance(), int32_t(i), m_holder->Point(i));
        level->CreateScriptedObjectFromAttachPoint(m_holder->Instance(), int32_t(i), m_holder->Point(i));
    }
    EXPECT_TRUE(FakeBodies().empty());
}

TEST_F(LevelLoadTest, AnXRefWithoutAliasIsABodyOfTheObjectWalkOnlyAndOneWithAnAliasOfTheScriptWalkOnly)
{
    CGameLevel* level = Load("");
    // A text's place in this list is the index of its attach point. The four cover no alias, an
    // alias with a known behaviour, an alias with an unknown behaviour, and an alias with a class
    // but no behaviour.
    m_holder = std::make_unique<XRefHolder>(
        m_dir, std::vector<std::string>{
                   "Alias = \"\"\nUsePhysics = true",
                   "Alias = guard\nBehavior = {\n type = \"Action Sequence\"\n data = { NumElements = 0 }\n}",
                   "Alias = lost\nBehavior = {\n type = \"No Such Action\"\n}",
                   "Alias = crate\nclass = Body"});
    XRefHolder& holder = *m_holder;

    // The object walk's operation: only the point without an alias makes a body.
    for (uint32_t i = 0; i < 4; ++i)
        level->CreateObjectFromAttachPoint(holder.Instance(), int32_t(i), holder.Point(i));
    // The object walk passes over points 1 to 3 because they have an alias. FakeBody enters itself
    // in the list when constructed, so the size counts the bodies alive.
    ASSERT_EQ(FakeBodies().size(), 1u);
    FakeBody* plain = FakeBodies()[0];
    EXPECT_TRUE(plain->m_usePhysics);
    EXPECT_EQ(plain->m_text, "Alias = \"\"\nUsePhysics = true");
    EXPECT_TRUE(plain->GetAlias().empty());
    EXPECT_FALSE(plain->HasFlags(LEVEL_OBJECT_DYNAMIC)) << "filed among the level's static objects";
    EXPECT_NE(std::find(level->GetPassiveObjects().begin(), level->GetPassiveObjects().end(), plain),
              level->GetPassiveObjects().end());

    // The script walk's operation: only the points with an alias; the first class, Body, is built as
    // a body like a point without a class, not spawned.
    for (uint32_t i = 0; i < 4; ++i)
        level->CreateScriptedObjectFromAttachPoint(holder.Instance(), int32_t(i), holder.Point(i));
    // One body from the object walk and three from the script walk. The list is in creation order,
    // so guard, lost and crate stand at 1, 2 and 3 behind the plain body.
    ASSERT_EQ(FakeBodies().size(), 4u);
    EXPECT_EQ(FakeBodies()[3]->GetAlias(), "crate");
    EXPECT_TRUE(FakeBodies()[3]->m_instance != nullptr);
    FakeBody* guard = FakeBodies()[1];
    FakeBody* lost = FakeBodies()[2];
    EXPECT_EQ(guard->GetAlias(), "guard");
    EXPECT_FALSE(guard->m_usePhysics) << "UsePhysics is false when absent";
    EXPECT_TRUE(guard->HasFlags(LEVEL_OBJECT_DYNAMIC));
    // A dynamic object can be looked up by its id in the level and by its alias in the AI manager;
    // both have to lead to the same body.
    EXPECT_EQ(level->GetObject(guard->GetId()), guard);
    CAIMan* ai = m_world->GetAIManager();
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ai->FindByAlias("guard"), guard);
    ASSERT_NE(guard->GetAction(), nullptr);
    EXPECT_STREQ(guard->GetAction()->GetDisplayName(), "Action Sequence");
    EXPECT_EQ(lost->GetAlias(), "lost");
    EXPECT_EQ(lost->GetAction(), nullptr) << "no such action: the record is deleted, the body has none";
    // Only guard's record remains: the unknown action's record was deleted, and neither the plain
    // body nor crate has a behaviour.
    ASSERT_EQ(level->m_scriptRecords.size(), 1u) << "the level keeps the record the action runs on";
    // The pointers are compared, not the contents: the action works directly on the data inside
    // the level's record, so that record has to live as long as the action does.
    EXPECT_EQ(guard->GetAction()->GetParams(), CPolyParamDef::GetData(level->m_scriptRecords[0]));
}

// The cue names of the recording sound manager, for "SoundCue" members read from text.
class RecordedCues : public CSoundCueSource
{
public:
    // Both lookups are passed on to the sound manager, so a cue name in a behaviour text resolves
    // to a cue of the bank the test added.
    explicit RecordedCues(CSoundMan& sound) : m_sound(sound) {}
    int32_t FindCue(const char* name) const override { return m_sound.FindCue(name); }
    const char* GetCueName(int32_t cue) const override { return m_sound.GetCueName(cue); }
    // Not owned: the sound manager has to outlive this source.
    CSoundMan& m_sound;
};

// A creature spawned from an attach point runs on the level's copy of its behaviour: the spawn record
// it was made from is gone before the first tick, and composites whose children were made and started
// from it keep running them.
TEST_F(LevelLoadTest, AScriptedCreatureRunsItsBehaviorFromTheLevelsCopy)
{
    test::RecordingSoundMan sound;
    sound.AddBank("world", {"hum"});
    RecordedCues cues(sound);
    // The source is registered process-wide by pointer while the object is a local of this test.
    // It has to be in place before a behaviour text is read and taken out again before the test
    // returns.
    CSoundParamDef::SetCueSource(&cues);
    // Any asset will do for the fake creatures.
    GetWorldSeams().assets.FindSpawnAsset = [](CSourceDataSet*, const CSpawnRecord&)
    { return reinterpret_cast<CAsset*>(&FakeBodies()); };
    // The fixture's fake builds class number 0 alone. Numbers up to 2 are accepted here so that
    // the Creature and Vehicle texts get a FakeBody as well. TearDown puts the saved seams back.
    GetLevelSeams().bodies.Create = [](int32_t classNumber) -> CGameObject*
    { return classNumber <= 2 ? new FakeBody() : nullptr; };

    // A tracked cue reads its record on every tick.
    const std::string cue = "{\n type = \"SoundCue\"\n data = {\n  SoundCue = hum\n  ActiveTrack = true\n"
                            "  EmitterType = Point\n }\n}";
    struct Case
    {
        const char* name;
        std::string text;
    };
    // The same tracked cue is nested in three kinds of composite. The state machine and the dice
    // roll each run one child and the simultaneous action runs two, so the voices expected are 1,
    // 2 and 1.
    const Case cases[] = {
        {"State Machine", "Alias = guard\nclass = Creature\nBehavior = {\n type = \"State Machine\"\n data = {\n"
                          "  NumElements = 1\n  Elem0 = {\n   Name = idle\n   Action = " + cue + "\n  }\n }\n}"},
        {"Simultaneous Actions", "Alias = car\nclass = Vehicle\nBehavior = {\n type = \"Simultaneous Actions\"\n"
                                 " data = {\n  NumElements = 2\n  Elem0 = " + cue + "\n  Elem1 = " + cue + "\n }\n}"},
        {"Diceroll Action", "Alias = dice\nclass = Creature\nBehavior = {\n type = \"Diceroll Action\"\n data = {\n"
                            "  NumElements = 1\n  Elem0 = {\n   Action = " + cue + "\n   Weight = 1\n  }\n }\n}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The new level is loaded before m_holder is replaced, so the previous level is gone by
        // the time the mesh and attach points it was fed from are freed.
        CGameLevel* level = Load("");
        ASSERT_NE(level, nullptr);
        m_holder = std::make_unique<XRefHolder>(m_dir, std::vector<std::string>{c.text});
        sound.voices.clear();
        // Creatures of earlier turns may still be alive, so the new one is found by the growth of
        // the list and taken from its end.
        const size_t before = FakeBodies().size();
        level->CreateScriptedObjectFromAttachPoint(m_holder->Instance(), 0, m_holder->Point(0));
        ASSERT_EQ(FakeBodies().size(), before + 1);
        FakeBody* creature = FakeBodies().back();
        CAIActionScript* action = creature->GetAction();
        ASSERT_NE(action, nullptr);
        EXPECT_STREQ(action->GetDisplayName(), c.name);
        ASSERT_EQ(level->m_scriptRecords.size(), 1u);
        // As with bodies, the spawned creature's action points into the record the level keeps,
        // not into the short-lived spawn record.
        EXPECT_EQ(action->GetParams(), CPolyParamDef::GetData(level->m_scriptRecords[0]));
        // The composites share no child accessor here, so each type is tried by cast. Only the
        // cast that matches adds children, and the check for an empty list catches an action that
        // matches none.
        std::vector<CAIActionScript*> children;
        if (auto* machine = dynamic_cast<CStateMachineAction*>(action))
            children.push_back(machine->GetCurrentChild());
        if (auto* dice = dynamic_cast<CDicerollAction*>(action))
            children.push_back(dice->GetCurrentChild());
        if (auto* simul = dynamic_cast<CSimulAction*>(action))
            for (uint32_t i = 0; i < simul->GetChildCount(); ++i)
                children.push_back(simul->GetChild(i));
        ASSERT_FALSE(children.empty());
        for (CAIActionScript* child : children)
        {
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->GetHost(), creature) << "started";
        }
        EXPECT_EQ(sound.voices.size(), children.size()) << "every cue played";
        // The first tick comes after the spawn record is gone, so the tracked cues now read the
        // level's copy. The same action pointer and an unchanged voice count afterwards mean that
        // nothing ended and no cue was started a second time.
        creature->Tick(1.0f / 30.0f);
        EXPECT_EQ(creature->GetAction(), action) << "the tracked cues keep it running";
        EXPECT_EQ(sound.voices.size(), children.size());
    }
    // The tracked cues stop while their sound manager is still there.
    m_world->GetAIManager()->DestroySpawnedObjects();
    // The source is about to go out of scope, and the process-wide pointer must not be left on it.
    CSoundParamDef::SetCueSource(nullptr);
}

TEST_F(LevelLoadTest, SevenCutSceneTokensMakeTwoScenesAndThePartialTripleIsSaidAndDropped)
{
    // The live count is process-wide, so only the difference from this starting value belongs to
    // the level.
    const int32_t before = CCutScene::GetLiveCount();
    // Commas, blanks, tabs and line ends in any mix separate the tokens. Seven tokens are
    // intro.mesh 3 0, then outro.mesh 7 1, then extra.mesh alone: two full triples and one field
    // left over.
    CGameLevel* level = Load("CutScenes = {\n\tintro.mesh 3 0,\r\n outro.mesh,7,1\n  extra.mesh\n}");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(CCutScene::GetLiveCount() - before, 2);
    // The scenes are gathered from the passive, the ticked static and the dynamic objects, so the
    // test doesn't depend on which list the level files them in.
    std::vector<CCutScene*> scenes;
    for (CGameObject* object : level->GetPassiveObjects())
        if (auto* scene = dynamic_cast<CCutScene*>(object))
            scenes.push_back(scene);
    for (CGameObject* object : level->GetTickedStaticObjects())
        if (auto* scene = dynamic_cast<CCutScene*>(object))
            scenes.push_back(scene);
    for (const auto& [id, object] : level->GetDynamicObjects())
        if (auto* scene = dynamic_cast<CCutScene*>(object))
            scenes.push_back(scene);
    ASSERT_EQ(scenes.size(), 2u);
    // Sorting by number gives a fixed order whatever list and position a scene came from.
    std::sort(scenes.begin(), scenes.end(),
              [](CCutScene* a, CCutScene* b) { return a->m_number < b->m_number; });
    EXPECT_EQ(scenes[0]->m_sceneFileName, "intro.mesh");
    EXPECT_EQ(scenes[0]->m_number, 3);
    EXPECT_EQ(scenes[0]->m_flag, 0);
    EXPECT_EQ(scenes[1]->m_sceneFileName, "outro.mesh");
    EXPECT_EQ(scenes[1]->m_number, 7);
    EXPECT_EQ(scenes[1]->m_flag, 1);
    EXPECT_TRUE(m_log->Contains("Adding cut scene \"intro.mesh\"\n"));
    EXPECT_TRUE(m_log->Contains("Adding cut scene \"outro.mesh\"\n"));
    // The partial triple makes no scene, and says so.
    EXPECT_TRUE(m_log->Contains("CutScenes entry \"extra.mesh\" has 1 of its 3 fields (mesh, number, flag); no cut "
                                "scene is made of it\n"))
        << m_log->Text();
    // Unloaded within the test so that the live count can be compared with its starting value
    // while the world still exists.
    m_world->UnloadLevel(false);
    EXPECT_EQ(CCutScene::GetLiveCount(), before) << "the level owns its scenes";
}

TEST_F(LevelLoadTest, ShadowCheckFactorIsReadAtItsFirstOccurrenceAndIsZeroWithoutAValue)
{
    struct Case
    {
        const char* text;
        float factor;
    };
    // Whether the block is there decides if the key is read at all; after that its first
    // occurrence in the whole text wins, so the 7 ahead of the block beats the 12 inside it. A key
    // with nothing after it gives 0, while a block without the key keeps 40.
    const Case cases[] = {
        {"", 40.0f},
        {"ShadowSettings = { NumShadowsHD_64 = 3 }", 40.0f},
        {"ShadowSettings = {\n ShadowCheckFactor = \n}", 0.0f},
        {"ShadowSettings = {\n ShadowCheckFactor = 12.5\n}", 12.5f},
        {"ShadowCheckFactor = 7\nShadowSettings = {\n ShadowCheckFactor = 12\n}", 7.0f},
        // Outside the block the key still counts, but only with the block present.
        {"ShadowCheckFactor = 7", 40.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The list collects one entry per load, and the size check below expects exactly this
        // load's entry.
        Shadows().clear();
        ASSERT_NE(Load(c.text), nullptr);
        ASSERT_EQ(Shadows().size(), 1u);
        EXPECT_EQ(Shadows()[0].factor, c.factor);
    }
}

TEST_F(LevelLoadTest, BudgetsAndShadowListsFollowTheVideoSettings)
{
    struct Case
    {
        float terrainDetail;
        float shadowDetail;
        const char* text;
        std::vector<float> budgets;
        std::vector<int32_t> shadows;
    };
    // The eight weights each row starts with; only the tail after them changes with the settings.
    const std::vector<float> base = {0, 0, 110, 120, 140, 130, 110, 100};
    // Copies the common weights and appends the row's tail, so with({100, 30}) has ten entries and
    // with({50}) has nine.
    auto with = [&](std::initializer_list<float> tail)
    {
        std::vector<float> list = base;
        list.insert(list.end(), tail);
        return list;
    };
    // Each grade sets two sizes of its own, so the filled slots tell which grade was read.
    // NumShadowsHD_512 = 2.9 also shows that a count is cut to a whole number, here 2.
    const char* graded =
        "ShadowSettings = {\n NumShadowsHD_4 = 1\n NumShadowsHD_512 = 2.9\n NumShadowsMD_8 = 3\n"
        " NumShadowsMD_256 = 4\n NumShadowsLD_16 = 5\n NumShadowsLD_128 = 6\n ShadowIntensity = 0.5\n}";
    // The first four rows have no ShadowSettings block: detail 1 gives the 8 and 8 default, 0.99
    // and 0.5 give 2 shadows of size 64, and 0.3 gives none. With the graded block, 0.95 reads the
    // HD keys, 0.9 and 0.41 the MD keys, and 0.4 the LD keys. The HD row thus has 1 in slot 2
    // (size 4) and 2 in slot 9 (size 512).
    const Case cases[] = {
        {1.0f, 1.0f, "", with({100, 30}), {0, 0, 0, 0, 0, 0, 0, 8, 8, 0}},
        {0.5f, 0.5f, "", with({100, 50}), {0, 0, 0, 0, 0, 0, 2, 0, 0, 0}},
        {0.75f, 0.99f, "", with({50}), {0, 0, 0, 0, 0, 0, 2, 0, 0, 0}},
        {0.0f, 0.3f, "", with({50}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1.0f, 0.95f, graded, with({100, 30}), {0, 0, 1, 0, 0, 0, 0, 0, 0, 2}},
        {1.0f, 0.9f, graded, with({100, 30}), {0, 0, 0, 3, 0, 0, 0, 0, 4, 0}},
        {1.0f, 0.41f, graded, with({100, 30}), {0, 0, 0, 3, 0, 0, 0, 0, 4, 0}},
        {1.0f, 0.4f, graded, with({100, 30}), {0, 0, 0, 0, 5, 0, 0, 6, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.terrainDetail << " " << c.shadowDetail << " " << c.text);
        // The fixture has given the address of m_settings to SetSettings, so a value written here
        // reaches the next load without registering again. The table's terrainDetail is the
        // texture quality and its shadowDetail the shadow quality.
        m_settings.m_video.m_textureQuality = c.terrainDetail;
        m_settings.m_video.m_shadowQuality = c.shadowDetail;
        Shadows().clear();
        Budgets().clear();
        ASSERT_NE(Load(c.text), nullptr);
        ASSERT_EQ(Budgets().size(), 1u);
        EXPECT_EQ(Budgets()[0].minimum, 500);
        EXPECT_EQ(Budgets()[0].maximum, 800);
        EXPECT_EQ(Budgets()[0].weights, c.budgets);
        ASSERT_EQ(Shadows().size(), 1u);
        EXPECT_EQ(Shadows()[0].counts, c.shadows);
    }
    // Left by the last row, whose graded block sets ShadowIntensity to 0.5.
    EXPECT_EQ(GetShadowIntensity(), 0.5f);
}

TEST_F(LevelLoadTest, HostileTextsLoadSafely)
{
    struct Case
    {
        const char* text;
        std::vector<int32_t> shadows;
        int32_t modulateMode;
    };
    const std::vector<int32_t> defaults = {0, 0, 0, 0, 0, 0, 0, 8, 8, 0};
    // Unterminated blocks count as absent and leave the defaults. In the row with odd counts the
    // block is complete, so it replaces the defaults: 1e30 ends at the limit of 256 in slot 6
    // (size 64), while -5 and nan end at 0. A modulate factor of 1e30 or -1e30 is still a number
    // and gives mode 0; only the word abc falls back to 1.
    const Case cases[] = {
        {"CutScenes = {\n a.mesh 1 0 b.mesh", defaults, 1},
        {"weather = { Temperature = ", defaults, 1},
        {"ShadowSettings = {", defaults, 1}, // unterminated: no block
        {"ShadowSettings = { NumShadowsHD_64 = 1e30 NumShadowsHD_128 = -5 NumShadowsHD_4 = nan }",
         {0, 0, 0, 0, 0, 0, 256, 0, 0, 0},
         1},
        {"GlobalLightModulateFactor = 1e30", defaults, 0},
        {"GlobalLightModulateFactor = -1e30\nAuxillaryFolder =", defaults, 0},
        // A word would read as 0: the default is used.
        {"GlobalLightModulateFactor = abc", defaults, 1},
        {"AuxillaryFolder = \"\nSkyMesh = \"\nLogicScript = {\n", defaults, 1},
        {"\x01\x02{{{{}}}}=,,,\xff\xfe LightMultiplier = , , ,", defaults, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Shadows().clear();
        // A name serves a single load, so it is given again each turn. The log lines checked after
        // the loop carry it.
        SetNextLevelFileName("hostile.level");
        CGameLevel* level = Load(c.text);
        ASSERT_NE(level, nullptr);
        ASSERT_EQ(Shadows().size(), 1u);
        EXPECT_EQ(Shadows()[0].counts, c.shadows);
        EXPECT_EQ(GetLightModulateMode(), c.modulateMode);
    }
    // The log shows the count after its conversion to an integer: 1e30 has become 2147483647, the
    // largest int32_t, before the range check brings it down to 256.
    EXPECT_TRUE(m_log->Contains("CGameLevel: hostile.level: NumShadowsHD_64 = 2147483647 is out of range, using 256\n"));
    EXPECT_TRUE(m_log->Contains("CGameLevel: hostile.level: NumShadowsHD_128 = -5 is out of range, using 0\n"));
    EXPECT_TRUE(m_log->Contains(
        "CGameLevel: hostile.level: GlobalLightModulateFactor \"abc\" is no number; the default 1 is used\n"));
}

TEST_F(LevelLoadTest, CorruptPathAndSplineBlocksLeaveEmptyObjectsAndALogLine)
{
    // The level itself is plain; the broken mesh is not part of it and is handed to the attach
    // point walk directly further down.
    CGameLevel* level = Load("");
    auto mesh = BuildShadedMesh("broken", BuildBoxGeometry(CBox(C3DVector(), 1.0f)), 0);
    FinishShadedMesh(*mesh, nullptr);
    auto path = std::make_unique<CPathAttachment>();
    path->m_attachType = ATTACH_PATH;
    path->m_block = {102, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    mesh->AddAttachPoint(std::move(path), false, -1);
    auto spline = std::make_unique<CSplineAttachment>();
    spline->m_attachType = ATTACH_SPLINE;
    spline->m_block = {1, 2, 3};
    mesh->AddAttachPoint(std::move(spline), false, -1);
    // Declared after the mesh, so it is destroyed before the mesh it was set up with.
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // The load has already logged lines of its own; without this the check for a non-empty log
    // would pass even if the readers said nothing.
    m_log->Clear();
    level->WalkEffectAttachPoints(&instance);
    EXPECT_FALSE(m_log->Text().empty()) << "the readers say what was wrong";
    std::vector<CBoundedObject*> all;
    // The walk files its path and spline in the octree, so they are looked for there among the
    // level's other objects.
    level->GetOctree()->CollectAll(&all, 0, true);
    size_t found = 0;
    for (CBoundedObject* object : all)
    {
        if (auto* p = dynamic_cast<C3DPath*>(object))
        {
            ++found;
            EXPECT_EQ(p->GetNodeCount(), 0);
        }
        if (dynamic_cast<CBezierSpline*>(object))
            ++found;
    }
    // One path and one spline: a block that cannot be read still gives its object, and the path
    // then has no nodes.
    EXPECT_EQ(found, 2u);
}

// The settings say 1 for high detail; the particles weigh their counts from high (0) to low (1).
TEST_F(LevelLoadTest, TheParticleDetailComesFromTheSettingsBeforeAnythingElse)
{
    // Static so that the lambda can write it without a capture. It starts at -1, outside the range
    // of details, so a seam that is never called cannot pass for a result.
    static float s_detail = -1.0f;
    GetLevelSeams().particles.SetDetailLevel = [](float level) { s_detail = level; };
    m_settings.m_video.m_detailLevel = 0.25f;
    ASSERT_NE(Load(""), nullptr);
    // The scale is turned round: 1 minus the setting of 0.25 is 0.75.
    EXPECT_EQ(s_detail, 0.75f);
}

// The sample puff (60 particles at high detail, 20 at low) in a world with the game's particles.
TEST_F(LevelLoadTest, HighDetailSettingsGiveTheParticlesTheirHighDetailCount)
{
    // The helper program gets the temporary folder as its argument and has to leave the sample
    // effect there. The quotes keep a path with blanks in one piece for the shell, and anything
    // but exit code 0 stops the test.
    ASSERT_EQ(std::system((std::string("'") + SAMPLE_EFFECTS_EXECUTABLE + "' '" + m_dir.Path() + "' > /dev/null").c_str()), 0);
    // The fixture's world was made before the effects were registered. It is dropped and made anew
    // so that its Init runs with the game's particles in place.
    m_world.reset();
    RegisterEffects();
    m_world = std::make_unique<CGameWorld>();
    m_world->Init(nullptr, nullptr, nullptr, false);
    // The effect is named by a relative path, so the folder the sample was written to has to be
    // the current one.
    test::ScopedCurrentFolder current(m_dir.Path());
    // The count runs evenly from 20 at detail 0 to 60 at detail 1, so 0.5 gives 20 + 0.5 * 40 =
    // 40.
    const std::pair<float, int32_t> cases[] = {{1.0f, 60}, {0.5f, 40}, {0.0f, 20}};
    for (const auto& [detail, count] : cases)
    {
        SCOPED_TRACE(detail);
        m_settings.m_video.m_detailLevel = detail;
        ASSERT_NE(Load(""), nullptr);
        // Created after the load, because it is the load that passes the detail on to the
        // particles.
        CParticleSystemInstance puff;
        ASSERT_TRUE(puff.InitByName("data/particles/puff.psys", nullptr, CXForm(), 1.0f, true));
        EXPECT_EQ(puff.GetMaxCount(), count);
    }
}

TEST_F(LevelLoadTest, TheWeatherBlockStartsFromTheInitialValuesAndIsAppliedAtOnce)
{
    CGameLevel* level = Load("weather = {\n Temperature = 3\n SkyAnim = Storm\n TransitionTime = 0\n}\n");
    ASSERT_NE(level, nullptr);
    // This refers to the level's live queue, so the record is examined before the tick that
    // applies it.
    const std::deque<CWeatherRecord>& queue = level->m_weather->GetEventQueue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].m_temperature, 3.0f);
    EXPECT_EQ(queue[0].m_skyAnim, "Storm");
    EXPECT_EQ(queue[0].m_affectFog, 1) << "the record's initial value, not the schema's default";
    // With a transition time of zero the change has no duration, which is why a single tick of 0.1
    // seconds reaches the full temperature below.
    EXPECT_EQ(queue[0].m_transitionTime, 0.0f);
    EXPECT_EQ(queue[0].m_forecastTime, 0.0f);
    // One tick makes it the current state.
    level->Tick(0.1f);
    EXPECT_EQ(level->m_weather->GetCurrentState().m_temperature, 3.0f);
}

TEST_F(LevelLoadTest, TheObserverCameraSitsAtTheCentreOfTheWorldBox)
{
    CGameLevel* level = Load("AddDefaultObserverCamera = true");
    ASSERT_EQ(level->GetCameras().size(), 1u);
    // A reference into the first level; it must not be used after the second Load at the end,
    // which replaces that level.
    const CCamera& camera = level->GetCameras()[0]->m_camera;
    // A level without terrain has the world box from -1 to 1 on each axis, and its centre is the
    // origin.
    EXPECT_EQ(camera.GetXForm().m_position, C3DVector(0, 0, 0));
    // The angle is in radians: 65 degrees * pi / 180 = 1.134464.
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 1.134464f);
    EXPECT_EQ(Load("AddDefaultObserverCamera = false")->GetCameras().size(), 0u);
}

TEST_F(LevelLoadTest, AMissingSkyOrDatabaseIsSkipped)
{
    // EnableDatabaseLoad asks for nowhere/AssetDatabase.qzb in a folder that does not exist, while
    // SkyMesh names a file in the same absent folder. Neither may keep the level from loading.
    CGameLevel* level =
        Load("SkyMesh = nowhere/sky.mesh\nAuxillaryFolder = nowhere\nEnableDatabaseLoad = true");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->m_skyMesh, nullptr);
}

// A level that names files which are not there: the terrain as the game registers it (its mesh and
// animation seams kept for the tests after this one), and the ground detail read.
class MissingFileTest : public LevelWorldFixture
{
protected:
    // The mesh and animation seams are saved after the base has made its own registrations and
    // before RegisterTerrain changes them. The base's recording ground shadows are copied out and
    // put back around that call, so the tests keep the fakes instead of a real shadow manager.
    void SetUp() override
    {
        LevelWorldFixture::SetUp();
        m_savedMeshSeams = GetMeshSeams();
        m_savedAnimSeams = GetAnimSeams();
        const auto shadows = GetLevelSeams().groundShadows;
        RegisterTerrain();
        GetLevelSeams().groundShadows = shadows;
        m_settings.m_video.m_lightingQuality = 1.0f;
    }
    // The base goes first because it destroys the world and its level, which still need the
    // terrain's seams. Only then are the saved mesh and animation seams restored.
    void TearDown() override
    {
        LevelWorldFixture::TearDown();
        GetMeshSeams() = m_savedMeshSeams;
        GetAnimSeams() = m_savedAnimSeams;
    }

    // A 4 x 4 flat 24-bit Targa: a height image, a ground map or a foliage map.
    std::string WriteTarga(const char* name)
    {
        // A Targa header is 18 bytes. With 4 * 4 pixels of 3 bytes behind it the file has 18 + 48
        // = 66 bytes, and since the pixels all have the same value a height image made from it is
        // flat.
        std::vector<uint8_t> file(18, 0);
        // Type 2 is uncompressed true colour. Bytes 12 and 14 are the low bytes of width and
        // height, whose high bytes stay zero, and byte 16 is the number of bits per pixel.
        file[2] = 2, file[12] = 4, file[14] = 4, file[16] = 24;
        file.resize(file.size() + 4 * 4 * 3, 0x40);
        const std::string path = m_dir / name;
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete when the path is returned. A folder within the name has to exist already.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return path;
    }

    CMeshSeams m_savedMeshSeams;
    CAnimSeams m_savedAnimSeams;
};

// Every key that names a file that is not there (or cannot be read) says so in one line on standard
// error and in the log, naming the file, the key and the level file, and the level loads without it.
// Light data not built yet is no fault of the data: the log says it.
TEST_F(MissingFileTest, EveryKeyNamingAMissingFileSaysSoInOneLine)
{
    const std::string heights = WriteTarga("heights.tga");
    // A patch terrain that loads. The rows for ground map, ground types, foliage and ground detail
    // begin with it, so that the missing file is the only thing wrong with them.
    const std::string ground = "ProceduralTerrain = " + heights + "\nPatchDimensions = 16, 16, 2\nPatchSize = 4, 4\n";
    const std::string foliageIni = m_dir / "foliage.ini";
    std::ofstream(foliageIni) << "[General]\nNumTypes = 0\n";
    const std::string damaged = m_dir / "damaged.mesh";
    std::ofstream(damaged) << "not a mesh";
    // A cut scene saved halfway, a script saved halfway (its blocks left open), a ground detail
    // record of junk.
    const std::string truncated = m_dir / "truncated.mesh";
    {
        // A valid mesh is saved first and the file then cut to half its size, so the reader meets
        // a proper beginning and runs out of data later, unlike the junk text in damaged.mesh.
        auto mesh = BuildShadedMesh("scene", BuildBoxGeometry(CBox(C3DVector(), 1.0f)), 0);
        FinishShadedMesh(*mesh, nullptr);
        ASSERT_TRUE(mesh->SaveToFile(truncated.c_str()));
        std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
    }
    const std::string cutScript = m_dir / "cut.script";
    std::ofstream(cutScript, std::ios::binary)
        << "Script = {\r\n\ttype = \"Conditional\"\r\n\tdata = {\r\n\t\tEndCondition = {\r\n\t\t\ttype = \"Never\"\r\n";
    const std::string junkDetail = m_dir / "grass.param";
    std::ofstream(junkDetail) << "garbage";
    // An asset database whose two records are junk.
    const std::string databaseFolder = m_dir / "database";
    std::filesystem::create_directories(databaseFolder);
    // The length of 16 is given because the text holds zero bytes; built from the pointer alone,
    // the string would end at the first of them.
    std::ofstream(databaseFolder + "/AssetDatabase.qzb", std::ios::binary)
        << std::string("\x04\0\0\0QzDB\0\0\0\0\x02\0\0\0", 16) << "junk, no record";
    std::error_code error;
    // The messages name the current folder as the place searched, so the expected line needs it.
    const std::string folder = std::filesystem::current_path(error).string();
    struct Case
    {
        std::string text;
        std::string key, file, outcome;
        bool patchTerrain; // whether the level still has its patch terrain
    };
    const std::string nowhere = m_dir / "nowhere";
    // The expected line is put together from key, file and outcome. Rows whose file exists on disk
    // cover damaged data and the others missing data. Only the rows that start with the working
    // ground keep their patch terrain.
    const Case cases[] = {
        {"SkyMesh = " + nowhere + "/sky.mesh", "SkyMesh", nowhere + "/sky.mesh", "the level goes on without a sky", false},
        {"SkyMesh = " + damaged, "SkyMesh", damaged, "the level goes on without a sky", false},
        {"LogicScript = " + nowhere + "/logic.script", "LogicScript", nowhere + "/logic.script",
         "the level goes on without its script", false},
        {"CutScenes = {\n\t" + nowhere + "/intro.mesh, 0, 1\n}", "CutScenes", nowhere + "/intro.mesh",
         "that cut scene shows nothing when it plays", false},
        {"ProceduralTerrain = " + nowhere + "/heights.tga", "ProceduralTerrain", nowhere + "/heights.tga",
         "the level goes on without its patch terrain", false},
        {ground + "ProceduralGroundMap = " + nowhere + "/map.tga", "ProceduralGroundMap", nowhere + "/map.tga",
         "the ground goes on without its ground map", true},
        {ground + "ProceduralGroundInfo = " + nowhere + "/info.ini", "ProceduralGroundInfo", nowhere + "/info.ini",
         "the ground goes on without its ground types", true},
        {ground + "ProceduralFoliageMap = " + nowhere + "/foliage.tga\nProceduralFoliageIni = " + foliageIni,
         "ProceduralFoliageMap", nowhere + "/foliage.tga", "the ground goes on without its foliage", true},
        {ground + "ProceduralFoliageMap = " + heights + "\nProceduralFoliageIni = " + nowhere + "/foliage.ini",
         "ProceduralFoliageIni", nowhere + "/foliage.ini", "the ground goes on without its foliage", true},
        {ground + "GroundDetail = " + nowhere + "/grass.param", "GroundDetail", nowhere + "/grass.param",
         "the ground goes on without its ground detail", true},
        {ground + "GroundDetail = " + junkDetail, "GroundDetail", junkDetail,
         "the ground goes on without its ground detail", true},
        {"CutScenes = {\n\t" + damaged + ", 0, 1\n}", "CutScenes", damaged,
         "that cut scene shows nothing when it plays", false},
        {"CutScenes = {\n\t" + truncated + ", 0, 1\n}", "CutScenes", truncated,
         "that cut scene shows nothing when it plays", false},
        {"LogicScript = " + cutScript, "LogicScript", cutScript, "the level goes on without its script", false},
        {"AuxillaryFolder = " + databaseFolder + "\nEnableDatabaseLoad = true", "AuxillaryFolder",
         databaseFolder + "/AssetDatabase.qzb", "the level goes on with the records that read", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        m_log->Clear();
        SetNextLevelFileName("missing.level");
        testing::internal::CaptureStderr();
        CGameLevel* level = Load(c.text.c_str());
        // The capture ends before the first assertion, since a failing ASSERT leaves the function
        // and a capture still running would stand in the way of the next one.
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->m_patchTerrain != nullptr, c.patchTerrain);
        // The wording is chosen by whether the file is on disk: SkyMesh with damaged.mesh expects
        // damaged and could not be read in, with nowhere/sky.mesh missing and not found in.
        const bool bThere = std::filesystem::exists(c.file);
        const std::string line = std::string("Zentaro: data ") + (bThere ? "damaged" : "missing") + ": \"" + c.file +
                                 "\" " + (bThere ? "could not be read in " : "not found in ") + folder + "; " +
                                 c.key + " of missing.level names it; " + c.outcome + ".\n";
        // The whole of standard error is compared, so a second line about the same file would fail
        // as well. In the log the line only has to occur among others.
        EXPECT_EQ(said, line);
        EXPECT_TRUE(m_log->Contains(line)) << m_log->Text();
    }

    // A key with no value names no file: nothing is said.
    for (const char* empty : {"SkyMesh = ,", "LogicScript = ,"})
    {
        SCOPED_TRACE(empty);
        testing::internal::CaptureStderr();
        ASSERT_NE(Load(empty), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

    // A cut scenes entry short of its three fields makes no scene, and says so.
    m_log->Clear();
    SetNextLevelFileName("missing.level");
    // A complete entry followed by one of two fields: the short one is counted from its own mesh
    // name, hence 2 of 3.
    CGameLevel* shortEntry = Load(("CutScenes = {\n\t" + truncated + ", 0, 1\n\tintro.mesh, 2\n}").c_str());
    ASSERT_NE(shortEntry, nullptr);
    EXPECT_TRUE(m_log->Contains("CGameLevel: missing.level: CutScenes entry \"intro.mesh\" has 2 of its 3 fields "
                                "(mesh, number, flag); no cut scene is made of it\n"))
        << m_log->Text();

    m_log->Clear();
    SetNextLevelFileName("missing.level");
    testing::internal::CaptureStderr();
    CGameLevel* level = Load((ground + "PatchLightmapFile = " + nowhere + "/ground_LtMap.mob").c_str());
    // Standard error stays empty here, unlike for the keys above; the absent light data are
    // mentioned in the log alone and the patch terrain is kept.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(level, nullptr);
    EXPECT_NE(level->m_patchTerrain, nullptr);
    EXPECT_TRUE(m_log->Contains("CGameLevel: missing.level: PatchLightmapFile " + nowhere +
                                "/ground_LtMap.mob is not there (the light-data build writes it); the patch terrain "
                                "goes on without light data\n"))
        << m_log->Text();

    // The name goes with the level it was given for: a level loaded after it has none.
    testing::internal::CaptureStderr();
    // No SetNextLevelFileName comes before this load, so the message falls back to <level text>
    // instead of repeating missing.level.
    ASSERT_NE(Load(("SkyMesh = " + nowhere + "/sky.mesh").c_str()), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SkyMesh of <level text> names it"), std::string::npos);
}

// Every key that names a file or folder reads the whole name, from a folder whose name holds
// spaces and letters beyond ASCII: the files there are found, written or named whole in what the
// level says (a trailing comment, blanks and the items after a comma are no part of the name). A
// name holding brackets or a comma is read whole when quoted.
TEST_F(MissingFileTest, EveryKeyNamingAFileReadsTheWholeName)
{
    // The letters beyond ASCII are written as their UTF-8 bytes. Each run of escapes is followed
    // by a character that is no hex digit, which is what ends it.
    const std::string folder = m_dir / "My L\xC3\xA9vel \xC3\xB1 2";
    std::filesystem::create_directories(folder);
    // This name holds brackets and a comma. The comma would end an unquoted name, as the row with
    // a second item after sky.mesh shows, so the row that uses this folder puts its name in
    // quotes.
    const std::string bracketed = m_dir / "My L\xC3\xA9vel (\xC3\xB1), 2";
    std::filesystem::create_directories(bracketed);
    // The image goes into the folder created above, since WriteTarga makes no folders itself.
    const std::string heights = WriteTarga("My L\xC3\xA9vel \xC3\xB1 2/heights.tga");
    const std::string rooms = folder + "/rooms.mesh";
    {
        auto mesh = BuildShadedMesh("rooms", BuildBoxGeometry(CBox(C3DVector(), 1.0f)), 0);
        ASSERT_TRUE(FinishShadedMesh(*mesh, rooms.c_str()));
    }
    // The height image is followed by blanks and a comment, so the rows built on this text also
    // show that neither becomes part of the name.
    const std::string ground =
        "ProceduralTerrain = " + heights + "   // the hills\nPatchDimensions = 16, 16, 2\nPatchSize = 4, 4\n";
    // The messages put the file name in quotes. Searching for it with both quotes makes a name cut
    // at a blank, or one with extra text at its end, fail to match.
    const auto quoted = [&](const char* name) { return "\"" + folder + "/" + name + "\""; };
    struct Case
    {
        std::string text;
        std::vector<std::string> said; // what the log and standard error hold
        // Called after the messages are checked; null where the messages are the whole proof.
        std::function<void(CGameLevel&)> check;
    };
    // Rows whose files exist are proved by what the level holds or writes, the others by the full
    // name in the messages. The second SkyMesh row has another key behind a comma, and the name
    // has to stop before it.
    const Case cases[] = {
        {"AuxillaryFolder = " + folder + "\nNumTerrainMeshes = 1\nTerrainMesh0 = " + rooms + "\t\n",
         {},
         [&](CGameLevel& level)
         {
             EXPECT_EQ(level.m_levelFolder, folder + "/");
             EXPECT_EQ(level.m_terrainMeshes.size(), 1u);
             // The skeleton is written into the level's folder, so its presence shows that the
             // whole folder name was used for writing too.
             EXPECT_TRUE(std::filesystem::exists(folder + "/skeleton.bin"));
         }},
        {"SkyMesh = " + folder + "/sky.mesh // the sky", {quoted("sky.mesh")}, nullptr},
        {"SkyMesh = " + folder + "/sky.mesh, AddDefaultObserverCamera = true", {quoted("sky.mesh")}, nullptr},
        {"SkyMesh = \"" + bracketed + "/sky.mesh\"", {"\"" + bracketed + "/sky.mesh\""}, nullptr},
        {"LogicScript = " + folder + "/logic.script", {quoted("logic.script")}, nullptr},
        {ground,
         {},
         [&](CGameLevel& level)
         {
             // ASSERT_NE returns only from this lambda, which is enough to keep the next line from
             // following a null pointer.
             ASSERT_NE(level.m_patchTerrain, nullptr);
             EXPECT_GT(level.m_patchTerrain->GetSquareCount(), 0u);
         }},
        {ground + "ProceduralGroundCache = " + folder + "/ground.cache\n",
         {},
         [&](CGameLevel&) { EXPECT_TRUE(std::filesystem::exists(folder + "/ground.cache")); }},
        {ground + "PatchLightmapFile = " + folder + "/ground_LtMap.mob\n",
         {"PatchLightmapFile " + folder + "/ground_LtMap.mob is not there"},
         nullptr},
        {ground + "ProceduralGroundInfo = " + folder + "/groundinfo.ini\n",
         {quoted("groundinfo.ini")},
         nullptr},
        {ground + "ProceduralGroundMap = " + folder + "/groundmap.tga\n", {quoted("groundmap.tga")}, nullptr},
        {ground + "ProceduralFoliageMap = " + folder + "/foliage.tga\nProceduralFoliageIni = " + folder +
             "/foliage.ini\n",
         {quoted("foliage.tga"), quoted("foliage.ini")},
         nullptr},
        {ground + "GroundDetail = " + folder + "/grass.param\n", {quoted("grass.param")}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        m_log->Clear();
        testing::internal::CaptureStderr();
        CGameLevel* level = Load(c.text.c_str());
        // Both outputs are joined because some messages, such as the one for PatchLightmapFile, go
        // to the log alone.
        const std::string said = testing::internal::GetCapturedStderr() + m_log->Text();
        ASSERT_NE(level, nullptr);
        for (const std::string& part : c.said)
            EXPECT_NE(said.find(part), std::string::npos) << part << " in\n" << said;
        EXPECT_EQ(said.find("names neither"), std::string::npos) << said;
        if (c.check)
            c.check(*level);
    }
}

} // namespace
