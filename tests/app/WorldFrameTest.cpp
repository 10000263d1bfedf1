// The world's frame ends and its own end: the mouse cursor and a back buffer left locked in Render,
// the listener the sound tick gives, and the order in which the destructor lets its services go.
#include "WorldFixture.h"

#include "core/Camera.h"
#include "core/SaveableElement.h"

#include "support/TempDir.h"

using test::FakeLayer;

namespace
{

// These tags serve only as distinct non-null addresses, whereas g_camera is a real CCamera whose
// address the sound fake compares.
int g_cursor;
int g_sound;
int g_fonts;
int g_fontCache;
int g_lightMaps;
int g_params;
int g_ai;
CCamera g_camera;

template <class T> T* Handle(int& tag)
{
    return reinterpret_cast<T*>(&tag);
}

// What the fakes below share with the test.
struct FrameRecord
{
    bool bCursorVisible = true;
    bool bCursorDraws = true; // what the cursor's draw returns
    // LockingLayer sets this and the UnlockBackBuffer fake clears it, so it stands for the state
    // of the buffer itself.
    bool bBufferLocked = false;
    bool bHasCamera = false;
};

FrameRecord& Frame()
{
    static FrameRecord record;
    return record;
}

void Call(const std::string& call)
{
    test::WorldRecorder::Get().calls.push_back(call);
}

// Whether the probe class is still registered, as a suffix of the recorded call.
const char* Saveables()
{
    // Creating an element by name gives null once the registration has gone, so the result tells
    // whether the registry still holds it.
    return CreateSaveableElement("CWorldFrameProbe") ? " (saveables)" : "";
}

// A 2-D layer that locks the back buffer for its pixel writes and leaves it locked.
class LockingLayer : public FakeLayer
{
public:
    LockingLayer() : FakeLayer("locking") {}
    void Render(CSceneDrawContext*, bool& backBufferLocked) override
    {
        Call("render locking");
        // Both are set: the frame record is what IsBackBufferLocked reports, and the reference is
        // the layer's way to tell its caller about the lock.
        Frame().bBufferLocked = true;
        backBufferLocked = true;
    }
};

// Joins the two bases so that one object can be returned as the active camera's
// CControllableObject.
class CameraObject : public CGameObject, public CControllableObject
{
};

// A world built with every service of the seams below, in a folder holding the cursor's art.
class WorldFrameTest : public test::WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        // The base SetUp has to run first, since it resets the whole seam table, but the world it
        // built knows only the base seams. That world is dropped here and a new one is created
        // once the seams below are set.
        delete world;
        Frame() = FrameRecord();
        m_folder.WriteFile("data/ui/global/mousecursor.bin", "cursor");
        CWorldSeams& seams = GetWorldSeams();
        seams.cursor.Create = [](const char*, CSettings*) { return Handle<CMouseCursor>(g_cursor); };
        seams.cursor.Destroy = [](CMouseCursor*) { Call("destroy cursor"); };
        seams.cursor.IsVisible = [](CMouseCursor*) { return Frame().bCursorVisible; };
        seams.cursor.Draw = [](CMouseCursor*, CSceneDrawContext*, bool bScene, bool& backBufferLocked)
        {
            // Both flags go into the text: a draw in the scene with the buffer locked reads "draw
            // cursor in the scene over a locked buffer".
            Call(std::string("draw cursor") + (bScene ? " in the scene" : "") +
                 (backBufferLocked ? " over a locked buffer" : ""));
            return Frame().bCursorDraws;
        };
        // Answers from the frame record, so the world sees a lock until the unlock fake below has
        // run.
        seams.scene.IsBackBufferLocked = [](CSceneDrawContext*) { return Frame().bBufferLocked; };
        seams.scene.UnlockBackBuffer = [](CSceneDrawContext*)
        {
            Call("unlock");
            Frame().bBufferLocked = false;
        };
        // Replaces the base fake. The text tells whether the global world pointer is still set,
        // and the destructor test expects that it is at this point.
        seams.scene.Destroy = [](CSceneDrawContext*)
        { Call(GetGameWorld() ? "destroy scene" : "destroy scene without the world"); };
        seams.session.Destroy = [](CSessionManager*) { Call("destroy session"); };
        seams.sound.Tick = [](CSoundManDX8*, const CCamera* listener, bool bHasListener, double worldTime)
        {
            // The address decides the first word and the flag the second, so a disagreement
            // between them would show. With the camera at time 0.1 the entry is "sound tick camera
            // listener at 0.100000".
            Call(std::string("sound tick ") +
                 (listener == &g_camera ? "camera"
                  : listener            ? "other"
                                        : "none") +
                 (bHasListener ? " listener" : " no listener") + " at " + std::to_string(worldTime));
        };
        seams.sound.Destroy = [](CSoundManDX8*) { Call("destroy sound"); };
        seams.input.Destroy = [](CInputMan*) { Call("destroy input"); };
        seams.fonts.CreateRegistry = []() { return Handle<CFontRegistry>(g_fonts); };
        seams.fonts.DestroyRegistry = [](CFontRegistry*) { Call("destroy fonts"); };
        seams.fonts.CreateTextureFontCache = []() { return Handle<CTextureFontCache>(g_fontCache); };
        seams.fonts.DestroyTextureFontCache = [](CTextureFontCache*) { Call("destroy font cache"); };
        seams.lightmaps.Create = []() { return Handle<CLightMapManager>(g_lightMaps); };
        seams.lightmaps.Destroy = [](CLightMapManager*) { Call("destroy lightmaps"); };
        seams.params.Create = []() { return Handle<CParamManager>(g_params); };
        seams.params.Destroy = [](CParamManager*) { Call("destroy params"); };
        seams.ai.Create = []() { return Handle<CAIMan>(g_ai); };
        seams.ai.Destroy = [](CAIMan*) { Call("destroy ai"); };
        // Shares the tag of the AI fake, which does no harm because no test compares either
        // address.
        seams.ads.Get = []() { return Handle<CMassiveAdManager>(g_ai); };
        seams.ads.Release = []() { Call("release ads"); };
        // The counterpart of the scene fake: here the plain text means that the world pointer has
        // already been cleared.
        seams.shutdown.ReleaseParticleSystem = []()
        { Call(GetGameWorld() ? "release particles while the world is set" : "release particles"); };
        seams.shutdown.ReleaseTerrainBlendAtlas = []() { Call("release terrain atlas"); };
        seams.level.Load = [](CGameObject*, const char*, int32_t) { return true; };
        seams.level.GetActiveCamera = [](CGameObject*) -> CControllableObject*
        {
            // A static object keeps the returned pointer valid after the call; bHasCamera alone
            // decides whether it is handed out.
            static CameraObject camera;
            return Frame().bHasCamera ? &camera : nullptr;
        };
        seams.level.GetCameraRecord = [](CControllableObject*) -> const CCamera* { return &g_camera; };
        // Any class number gives a new FakeObject, through the creation seam that the base fixture
        // filled.
        rec.createObject = [](int32_t) -> CGameObject* { return new test::FakeObject(); };

        world = new CGameWorld();
        world->Init(nullptr, nullptr, nullptr, false);
        world->SetSoundManager(Handle<CSoundManDX8>(g_sound));
        // A world without a cursor would make the cursor tests meaningless, so the setup stops
        // here if none was created.
        ASSERT_NE(world->GetMouseCursor(), nullptr);
        // Forgets the calls made by deleting the first world and by building the second.
        rec.calls.clear();
    }
    void TearDown() override
    {
        // The base deletes the world, whose fakes may still read the frame record, so the record
        // is reset afterwards.
        WorldTest::TearDown();
        Frame() = FrameRecord();
    }

    std::vector<std::string> RenderCalls()
    {
        // Clearing first limits the result to the calls of this one frame.
        rec.calls.clear();
        world->Render(world->GetSceneDrawContext(), 0.05f);
        return rec.calls;
    }

    // The folder must be declared before m_current, which is initialised from its path.
    // Destruction runs in reverse, so the current-folder scope ends before the folder goes.
    test::TempDir m_folder;
    test::ScopedCurrentFolder m_current{m_folder.Path()};
};

TEST_F(WorldFrameTest, TheCursorIsDrawnLastOverTheLayers)
{
    world->AddLayer(new FakeLayer("menu"));
    EXPECT_EQ(RenderCalls(),
              (std::vector<std::string>{"render menu", "draw cursor in the scene", "present"}));
    // A hidden cursor must leave no draw call at all, while the layers and the present stay as
    // they were.
    Frame().bCursorVisible = false;
    EXPECT_EQ(RenderCalls(), (std::vector<std::string>{"render menu", "present"}));
}

TEST_F(WorldFrameTest, ABackBufferLeftLockedIsUnlockedBeforeThePresent)
{
    struct Case
    {
        const char* name;
        bool bVisible;
        // The answer holds for every draw in the frame. In the second case the draw after the
        // unlock fails as well, and the expected calls show no third attempt.
        bool bDraws;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"the cursor drawn over the locked buffer is not drawn again",
         true,
         true,
         {"render locking", "draw cursor in the scene over a locked buffer", "unlock", "present"}},
        {"a cursor that could not draw is drawn once the buffer is free",
         true,
         false,
         {"render locking", "draw cursor in the scene over a locked buffer", "unlock",
          "draw cursor in the scene", "present"}},
        {"a hidden cursor is drawn by neither", false, true, {"render locking", "unlock", "present"}},
    };
    // One layer serves all cases, since it locks the buffer again in each frame.
    world->AddLayer(new LockingLayer());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Frame().bCursorVisible = c.bVisible;
        Frame().bCursorDraws = c.bDraws;
        EXPECT_EQ(RenderCalls(), c.calls);
        // Checks the state as well as the log: the frame must not end with the buffer still
        // locked.
        EXPECT_FALSE(Frame().bBufferLocked);
    }
}

TEST_F(WorldFrameTest, TheSoundTickListensFromTheLevelsCamera)
{
    // Each sound tick carries the world time from before its own step is added. The first
    // therefore reports 0, the second 0.05 and the third 0.1, and loading the level in between
    // does not restart the clock.
    world->Tick(0.05f);
    ASSERT_TRUE(world->LoadLevel("level", 0, false));
    world->Tick(0.05f);
    Frame().bHasCamera = true;
    world->Tick(0.05f);
    // The fourth tick has no sound manager, so the expected list ends after three entries.
    world->SetSoundManager(nullptr);
    world->Tick(0.05f);

    // Other calls may stand between the ticks, so only entries that begin with "sound tick" are
    // kept; rfind with position 0 is a prefix test.
    std::vector<std::string> ticks;
    for (const std::string& call : rec.calls)
        if (call.rfind("sound tick", 0) == 0)
            ticks.push_back(call);
    EXPECT_EQ(ticks,
              (std::vector<std::string>{"sound tick none no listener at " + std::to_string(0.0),
                                        "sound tick none no listener at " + std::to_string(double(0.05f)),
                                        "sound tick camera listener at " + std::to_string(2.0 * 0.05f)}))
        << "without a level, with a level but no camera, with its camera; nothing without a sound manager";
}

TEST_F(WorldFrameTest, TheDestructorLetsItsServicesGoInOrder)
{
    world->AddLayer(new FakeLayer("bottom"));
    auto* persistent = new FakeLayer("persistent");
    // The world does not delete a layer with this flag. The expected calls name only "bottom" and
    // "top", and the test deletes this one itself.
    persistent->SetFlags(OBJECT_FLAG_PERSISTENT);
    world->AddLayer(persistent);
    world->AddLayer(new FakeLayer("top"));
    rec.calls.clear();
    // The saveable registry goes between the particle system and the parameter manager.
    CSaveableRegistrar probe("CWorldFrameProbe", []() -> CSaveableElement* { return new CSaveableElement(); });
    // Both fakes add the probe's suffix. It is expected on the particle call and missing from the
    // parameter call, which pins the clearing of the registry between the two.
    GetWorldSeams().shutdown.ReleaseParticleSystem = []() { Call(std::string("release particles") + Saveables()); };
    GetWorldSeams().params.Destroy = [](CParamManager*) { Call(std::string("destroy params") + Saveables()); };

    delete world;
    // TearDown deletes world again, which does nothing for a null pointer.
    world = nullptr;

    EXPECT_EQ(rec.calls, (std::vector<std::string>{
                             "delete bottom", "delete top", "destroy session", "destroy cursor",
                             "destroy fonts", "destroy font cache", "destroy ai", "destroy sound",
                             "destroy input", "destroy scene", "release particles (saveables)",
                             "destroy params", "destroy lightmaps", "release ads", "release terrain atlas"}));
    // The registrar is still in scope here, so it was the world's destructor that removed the
    // name.
    EXPECT_EQ(CreateSaveableElement("CWorldFrameProbe"), nullptr);
    EXPECT_EQ(GetGameWorld(), nullptr);
    // Deleted after the comparison, because its destructor adds a call to the log as well.
    delete persistent;
}

} // namespace
