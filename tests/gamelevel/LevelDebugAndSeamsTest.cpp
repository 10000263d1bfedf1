// The level render's imposter skip, its debug keys (cull camera, debug views, object report) and
// the seams through which the world, the session and the animation system reach a level.
#include "LevelTestSupport.h"

#include "anim/AnimSeams.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "level/LevelSeams.h"
#include "platform/win32/Keyboard.h"
#include "render/SceneDrawContext.h"
#include "scene/ObserverCam.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace leveltest;

namespace
{

// The octree's root box. Everything the debug tests place, at most 30 units from the origin, lies
// well inside it.
const CBox EXTENT(C3DVector(-128, -128, -128), C3DVector(128, 128, 128));
// Function keys have consecutive virtual key codes, so F8 is F1 plus 7 and F10 is F1 plus 9.
constexpr int VK_F8 = platform::VK_F1 + 7;
constexpr int VK_F10 = platform::VK_F1 + 9;

// The static lives behind a function so that the captureless lambda given to the message seam can
// reach it. It outlives each test, which is why SetUp empties it.
std::vector<std::string>& Messages()
{
    static std::vector<std::string> messages;
    return messages;
}

// Builds a level that can really render: a recording rasterizer, an empty visibility network and a
// camera at its default transform, which looks along +x. Tests add boxes, set key states and then
// call Render, which is where the level polls the keys. EngineDebug, the key states and the
// message seam are global, so TearDown puts them back.
class LevelDebugTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Log().clear();
        Messages().clear();
        m_savedDebug = EngineDebug;
        m_context.Attach(&m_rasterizer, nullptr);
        m_volumesMesh = VolumesMesh({});
        m_volumes = std::make_unique<CMeshInstance>();
        m_volumes->Init(m_volumesMesh.get(), nullptr, nullptr);
        m_level = std::make_unique<CGameLevel>();
        // The visibility network is built from m_volumes, so that instance has to be initialised
        // before this call and must stay alive as long as the level.
        PrepareLevelScene(*m_level, EXTENT, m_volumes.get());
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        // The angle is pi/2, a 90 degree view. With the near and far planes at 1 and 100, boxes 10
        // to 30 units ahead are in range.
        camera.SetFieldOfView(1.5707964f);
        m_context.SetCamera(camera, &m_viewBox);
        m_red = SolidBoxMesh("Red", CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)), 0xFFFF0000u);
        m_red->AddFileRefName("red.mesh");
    }
    void TearDown() override
    {
        for (int key : {platform::VK_CONTROL, platform::VK_SHIFT, VK_F8, VK_F10, int('O')})
        {
            // Press leaves a key press latched after the key is up. Releasing the key and then
            // reading it once uses up such a press, so that the next test's first frame does not
            // see it.
            platform::SetAsyncKeyDown(key, false);
            platform::GetAsyncKeyState(key);
        }
        EngineDebug = m_savedDebug;
        // The level goes first, because its visibility network and the mesh instances of its
        // objects still point at m_volumes and m_red.
        m_level.reset();
        m_volumes.reset();
        m_red.reset();
        m_context.ReplaceRasterizer(nullptr);
        GetSessionSeams().messages = {};
    }
    // Passes a new object to the level and returns the pointer only for the test to inspect. The
    // box is set in the constructor because SetMesh places the instance at the box's centre.
    BoxGameObject* AddBox(const char* name, const C3DVector& centre)
    {
        auto* object = new BoxGameObject(name, CBox(centre, 1.0f));
        object->SetMesh(m_red.get());
        m_level->AddObject(object, 0);
        return object;
    }
    // The key is already up when the next Render runs, so the level has to notice a press made
    // since the last poll, not a key that is held.
    static void Press(int key)
    {
        platform::SetAsyncKeyDown(key, true);
        platform::SetAsyncKeyDown(key, false);
    }
    static void HoldCtrlShift(bool down)
    {
        platform::SetAsyncKeyDown(platform::VK_CONTROL, down);
        platform::SetAsyncKeyDown(platform::VK_SHIFT, down);
    }
    // The level's log is read back from standard output, so a test sees the lines of exactly one
    // frame. Captures cannot be nested.
    std::string RenderCapturingLog(uint32_t flags = 0x77F)
    {
        testing::internal::CaptureStdout();
        m_level->Render(m_context, m_viewBox, flags);
        return testing::internal::GetCapturedStdout();
    }

    bool m_savedDebug = false;
    RecordingRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    // Declared before m_level, so it is destroyed after it. The mesh must outlive the level, and
    // TearDown does not reset it.
    std::unique_ptr<CShadedMesh> m_volumesMesh;
    std::unique_ptr<CMeshInstance> m_volumes;
    std::unique_ptr<CShadedMesh> m_red;
    std::unique_ptr<CGameLevel> m_level;
    // Matches the 64 by 64 back buffer that RecordingRasterizer reports, with a depth range of 0
    // to 1.
    CBox m_viewBox = CBox(C3DVector(0, 0, 0), C3DVector(64, 64, 1));
};

TEST_F(LevelDebugTest, ImposterMembersAreLeftToTheSetWhileReflectiveObjectsStillDraw)
{
    BoxGameObject* plain = AddBox("plain", C3DVector(10, 3, 0));
    BoxGameObject* reflective = AddBox("reflective", C3DVector(12, -3, 0));
    BoxGameObject* member = AddBox("member", C3DVector(14, 0, 3));
    reflective->m_instance->m_reflectionMap = 0;
    // Slot 0 is a real slot: writing it is enough to make the instance a member. The plain box
    // keeps its default and is drawn.
    member->m_instance->m_imposterSlot = 0;

    // Each object draws its instance alone: count which ones reached the rasterizer.
    auto drawnAlone = [&](BoxGameObject* object)
    {
        // All three boxes share the red material and the rasterizer records materials, not
        // instances. One render with everything shown could not tell them apart, so the other two
        // are hidden each time.
        for (BoxGameObject* other : {plain, reflective, member})
            other->m_instance->m_hidden = other != object;
        m_rasterizer.m_drawnMaterials.clear();
        m_level->Render(m_context, m_viewBox, 0x77F);
        return !m_rasterizer.m_drawnMaterials.empty();
    };
    EXPECT_TRUE(drawnAlone(plain));
    EXPECT_TRUE(drawnAlone(reflective)) << "only the reflection passes skip reflective instances";
    EXPECT_FALSE(drawnAlone(member)) << "the imposter set stands for its members";
    EXPECT_FALSE(m_context.IsSkippingImposterMembers()) << "cleared when the scene ends";
    // Outside the level's scene the member draws again.
    member->m_instance->m_hidden = 0;
    m_rasterizer.m_drawnMaterials.clear();
    ASSERT_TRUE(m_context.BeginScene(&m_viewBox, nullptr, true));
    // Drawing through the context directly bypasses the level's Render, and with it the skipping
    // of members.
    m_context.DrawMeshInstance(member->m_instance.get());
    m_context.EndScene();
    EXPECT_FALSE(m_rasterizer.m_drawnMaterials.empty());
}

// The box is added only after the camera is frozen, then the real camera turns its back on it. Its
// presence in the draw list therefore tells which of the two cameras does the culling.
TEST_F(LevelDebugTest, F8FreezesTheCullCameraOnlyWithTheEngineDebugSwitch)
{
    auto& messages = GetSessionSeams().messages;
    // Any non-null layer will do, as the SetMessage below ignores it.
    messages.GetRegistered = []() { return reinterpret_cast<CGameActionLayer*>(0x10); };
    messages.SetMessage = [](CGameActionLayer*, const char* text, int32_t) { Messages().push_back(text); };
    // With a sky, the colour is cleared only while the cull camera is on.
    m_level->m_skyMesh = new CMeshInstance();
    m_level->m_skyMesh->Init(m_red.get(), nullptr, nullptr);

    EngineDebug = false;
    Press(VK_F8);
    m_level->Render(m_context, m_viewBox, 0x77F);
    EXPECT_FALSE(m_level->IsCullCameraEnabled());
    EXPECT_TRUE(Messages().empty());

    EngineDebug = true;
    Press(VK_F8);
    // Forgets the calls of earlier frames, so that the colour clear found below belongs to this
    // one.
    m_rasterizer.m_calls.clear();
    m_level->Render(m_context, m_viewBox, 0x77F);
    EXPECT_TRUE(m_level->IsCullCameraEnabled());
    EXPECT_NE(std::find(m_rasterizer.m_calls.begin(), m_rasterizer.m_calls.end(), "Clear depth colour"),
              m_rasterizer.m_calls.end());

    // The frozen camera keeps culling from where it was: turning away still shows the box ahead.
    BoxGameObject* ahead = AddBox("ahead", C3DVector(10, 0, 0));
    CCamera turned = m_context.GetCamera();
    CXForm away(C3DVector(0, 0, 0));
    // The real camera now faces -x from the origin, with the box at x = 10 directly behind it.
    away.LookAt(C3DVector(-10, 0, 0), C3DVector(0, 0, 1));
    turned.SetXForm(away);
    m_context.SetCamera(turned, &m_viewBox);
    m_level->Render(m_context, m_viewBox, 0x77F);
    const auto& list = m_level->GetDrawList();
    EXPECT_NE(std::find(list.begin(), list.end(), ahead), list.end());

    Press(VK_F8);
    m_level->Render(m_context, m_viewBox, 0x77F);
    EXPECT_FALSE(m_level->IsCullCameraEnabled());
    EXPECT_EQ(m_level->GetDrawList().size(), 0u) << "culled by the real camera again";
    // Two messages for three presses: the one made with the switch off left none.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Cull Cam Enabled.\n", "Cull Cam Disabled.\n"}));
}

// Five views, 0 to 4, then off, then 0 again: the seventh press shows that the cycle restarts.
// Each press needs its own frame, since a frame handles the key once.
TEST_F(LevelDebugTest, CtrlShiftF10StepsThroughTheDebugViewsThenTurnsThemOff)
{
    EngineDebug = true;
    HoldCtrlShift(true);
    const char* expected[] = {"CGameLevel: Setting Debug Draw to 0!\n", "CGameLevel: Setting Debug Draw to 1!\n",
                              "CGameLevel: Setting Debug Draw to 2!\n", "CGameLevel: Setting Debug Draw to 3!\n",
                              "CGameLevel: Setting Debug Draw to 4!\n", "CGameLevel: Disabling Debug Draw!\n",
                              "CGameLevel: Setting Debug Draw to 0!\n"};
    for (const char* line : expected)
    {
        Press(VK_F10);
        const std::string log = RenderCapturingLog();
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_TRUE(m_level->IsDebugDrawOn());
    // Without Ctrl and Shift the key does nothing.
    HoldCtrlShift(false);
    Press(VK_F10);
    EXPECT_EQ(RenderCapturingLog().find("Debug Draw"), std::string::npos);
    // Still the view that the seventh press selected.
    EXPECT_EQ(m_level->GetDebugDrawMode(), 0);
}

TEST_F(LevelDebugTest, CtrlShiftOReportsTheDrawListInOrder)
{
    // The far box is added first, so a report in insertion order would fail. The distances are the
    // x positions of the centres, seen from a camera at the origin.
    AddBox("far", C3DVector(30, 0, 0));
    AddBox("near", C3DVector(10, 0, 0));
    EngineDebug = true;
    HoldCtrlShift(true);
    platform::SetAsyncKeyDown('O', true);
    const std::string log = RenderCapturingLog();
    const size_t header = log.find("************* Object Render Report! *************\n");
    ASSERT_NE(header, std::string::npos) << log;
    // Searching from the header on keeps earlier log lines from satisfying the check.
    const size_t nearLine = log.find("Mesh: red.mesh, Dist: 10.000000\n", header);
    const size_t farLine = log.find("Mesh: red.mesh, Dist: 30.000000\n", header);
    EXPECT_NE(nearLine, std::string::npos) << log;
    EXPECT_NE(farLine, std::string::npos) << log;
    EXPECT_LT(nearLine, farLine);
    // The keys are still held here, so the switch alone must silence the report.
    EngineDebug = false;
    EXPECT_EQ(RenderCapturingLog().find("Object Render Report"), std::string::npos);
}

// --- Seams ---

class LevelSeamsTest : public testing::Test
{
protected:
    // Saves the three global seam tables before installing the level's own. The other way round,
    // TearDown would restore the installed ones and leak them into later tests.
    void SetUp() override
    {
        m_world = GetWorldSeams().level;
        m_session = GetSessionSeams().level;
        m_anim = GetAnimSeams().level;
        InstallGameLevelSeams();
    }
    void TearDown() override
    {
        GetWorldSeams().level = m_world;
        GetSessionSeams().level = m_session;
        GetAnimSeams().level = m_anim;
    }
    decltype(CWorldSeams::level) m_world;
    decltype(CSessionSeams::level) m_session;
    decltype(CAnimSeams::level) m_anim;
};

TEST_F(LevelSeamsTest, TheWorldSessionAndAnimationReachTheLevelThroughTheirSeams)
{
    CGameLevel level;
    level.GetOctree()->CreateRoot(EXTENT);
    CGameObject* asObject = &level;
    const auto& world = GetWorldSeams().level;
    // Only this object has flag 0x1. GetObjects counts it alone, while CollectObjects further down
    // finds the passive one too.
    auto* dynamic = new LoggedObject("dynamic", 0x1);
    world.AddObject(asObject, dynamic, 8);
    world.AddObject(asObject, new LoggedObject("passive"), 0);
    EXPECT_EQ(world.FindObject(asObject, 8), dynamic);
    EXPECT_EQ(world.GetObjects(asObject)->size(), 1u);
    EXPECT_EQ(world.GetOctree(asObject), level.GetOctree());
    EXPECT_EQ(world.GetLightList(asObject), level.m_lightList);
    EXPECT_EQ(world.GetReflectionManager(asObject), level.m_reflectionManager);
    EXPECT_EQ(world.GetWeatherManager(asObject), level.m_weather);
    level.Init("Key = Value", 0);
    EXPECT_STREQ(world.GetLevelText(asObject), "Key = Value");
    CControllableObject* camera = world.GetActiveCamera(asObject);
    // The seam returns the base class, so the level's camera is converted to it before the
    // pointers are compared.
    ASSERT_EQ(camera, static_cast<CControllableObject*>(level.GetActiveCamera()));
    EXPECT_EQ(world.GetCameraRecord(camera), &level.GetActiveCamera()->m_camera);
    EXPECT_EQ(world.GetCameraTransform(camera), &level.GetActiveCamera()->m_camera.GetXForm());
    EXPECT_TRUE(world.IsHookEnabled(asObject)) << "the loading screen stays until the next frame";
    world.RunHook(asObject);
    EXPECT_FALSE(world.IsHookEnabled(asObject)) << "the frame's hook closed the loading screen";

    std::vector<CGameObject*> objects;
    GetSessionSeams().level.CollectObjects(asObject, objects);
    EXPECT_EQ(objects.size(), 2u);
    EXPECT_FLOAT_EQ(GetSessionSeams().level.GetFieldOfView(camera),
                    level.GetActiveCamera()->m_camera.GetFieldOfView());

    const auto& anim = GetAnimSeams().level;
    EXPECT_FALSE(anim.HasSkyMesh(&level));
    EXPECT_EQ(anim.GetTerrain(&level), nullptr);
    EXPECT_EQ(anim.GetImposterSet(&level), nullptr);
    EXPECT_EQ(anim.GetCurrentLevel(), nullptr) << "no world, no current level";

    // Objects are removed by the id given to AddObject, here 8, not by pointer.
    world.DeleteObject(asObject, 8);
    EXPECT_EQ(world.FindObject(asObject, 8), nullptr);
    // Anything that is not a level is refused quietly.
    LoggedObject stranger("stranger");
    EXPECT_EQ(world.FindObject(&stranger, 8), nullptr);
    EXPECT_EQ(world.GetOctree(&stranger), nullptr);
}

TEST_F(LevelSeamsTest, ClassFiveOfTheFactoryIsALevel)
{
    // The factory returns a bare pointer that the caller must delete, hence the unique_ptr.
    // QueryType then proves the class without a cast.
    std::unique_ptr<CGameObject> object(CreateGameLevelObject());
    ASSERT_NE(object, nullptr);
    EXPECT_NE(object->QueryType(OBJECT_TYPE_LEVEL), nullptr);
}

} // namespace
