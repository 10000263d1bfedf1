/*
 * Drives CGameWorld through ticks, renders and session starts, then checks what reached its
 * layers, its objects and the global accessors. Tests on the fixture use its world and recorder:
 * fake layers append their calls to rec.calls, and QueueGroup supplies the input that the next
 * Tick deals out. Such a test adds layers, calls Reset to drop what the setup logged, runs Tick or
 * Render and compares the log, where the exact order matters. Tests without the fixture clear the
 * global seams and build a world of their own.
 */
#include "WorldFixture.h"

#include "core/MemoryManager.h"
#include "core/Profiler.h"
#include "core/SaveableElement.h"
#include "core/StringTable.h"
#include "mesh/MeshGeometry.h"
#include "support/TempDir.h"

using test::FakeLayer;
using test::MakeEvent;

namespace
{

class GameWorldTest : public test::WorldTest
{
protected:
    // Puts a new layer on top of the stack and returns it for the test to configure. The world
    // deletes a closed layer unless it is persistent, so the pointer must not be used after the
    // tick that removes it.
    FakeLayer* Add(const char* name)
    {
        auto* layer = new FakeLayer(name);
        world->AddLayer(layer);
        return layer;
    }
    // The calls logged from now on.
    void Reset() { rec.calls.clear(); }
};

TEST_F(GameWorldTest, InitRunsHeadlessWithAStandaloneSession)
{
    EXPECT_EQ(GetGameWorld(), world);
    EXPECT_EQ(world->GetMode(), WORLD_MODE_STANDALONE);
    EXPECT_EQ(world->GetNextObjectId(), 2u);
    EXPECT_FLOAT_EQ(world->GetTickLength(), 0.033f);
    EXPECT_FLOAT_EQ(world->GetTimeScale(), 1.0f);
    EXPECT_NE(world->GetTaskManager(), nullptr);
    EXPECT_NE(world->GetMemoryManager(), nullptr);
    EXPECT_EQ(world->GetMemoryManager()->GetCurrentCategory(), 18);
    EXPECT_NE(world->GetMemoryManager()->GetPool(0), nullptr);
    EXPECT_NE(world->GetMemoryManager()->GetPool(1), nullptr);
    EXPECT_EQ(world->GetMouseCursor(), nullptr); // no art file
    EXPECT_EQ(world->GetLevel(), nullptr);
    EXPECT_FALSE(world->IsUIFrozen());
    EXPECT_EQ(TranslateString("KEY"), nullptr); // the base world has no string table
}

// Uses plain TEST, so the fixture installs nothing here. With every seam empty there is no session
// object, yet the mode is still standalone, ids still start at 2, and Tick and Render still run,
// even with a null draw context.
TEST(GameWorldHeadless, EmptySeamsStillGiveIdsAndModeAndTickAndRender)
{
    // The seams are global, so whatever an earlier test installed has to go before Init reads
    // them.
    GetWorldSeams() = CWorldSeams{};
    {
        CGameWorld world;
        world.Init(nullptr, nullptr, nullptr, true);
        EXPECT_EQ(world.GetSession(), nullptr);
        EXPECT_EQ(world.GetMode(), WORLD_MODE_STANDALONE);
        EXPECT_EQ(world.GetNextObjectId(), 2u);
        auto* layer = new FakeLayer("only");
        world.AddLayer(layer);
        EXPECT_TRUE(world.Tick(0.05f));
        EXPECT_FALSE(world.Render(nullptr, 0.05f));
        world.SetWindowActive(false);
        EXPECT_EQ(world.GetScreenWidth(), 0);
    }
    // The inner scope has ended by now, so this checks that the world's destructor clears the
    // global pointer.
    EXPECT_EQ(GetGameWorld(), nullptr);
    // The recorder outlives the test. Replacing it keeps the calls logged by the layer above out
    // of later tests.
    test::WorldRecorder::Get() = test::WorldRecorder();
}

// The registry of stored element classes lives no longer than the world; the engine registers again for
// the next one.
TEST(GameWorldHeadless, DeletingTheWorldReleasesTheSaveableRegistry)
{
    GetWorldSeams() = CWorldSeams{};
    // Registered before the world exists, to show that creating a world keeps earlier
    // registrations and that only its end drops them.
    RegisterMeshGeometry();
    ASSERT_NE(CreateSaveableElement("CMeshGeometry"), nullptr);
    {
        CGameWorld world;
        world.Init(nullptr, nullptr, nullptr, true);
        EXPECT_NE(CreateSaveableElement("CMeshGeometry"), nullptr) << "the world's life uses the registry";
    }
    EXPECT_EQ(CreateSaveableElement("CMeshGeometry"), nullptr);
    // Registering must work again after the release. It also leaves the class registered for tests
    // that run later in the same process.
    RegisterMeshGeometry();
    EXPECT_NE(CreateSaveableElement("CMeshGeometry"), nullptr);
    test::WorldRecorder::Get() = test::WorldRecorder();
}

// Layers were added in the order A, B, C, so C is on top. It ticks first, to get input before the
// others, and renders last, to be drawn over them.
TEST_F(GameWorldTest, TicksTopDownAndRendersBottomUp)
{
    Add("A");
    Add("B");
    Add("C");
    Reset();
    world->Tick(0.05f);
    // Each layer is asked whether it captures input right before its own tick, not in a separate
    // pass over the stack.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"captures? C", "tick C", "captures? B", "tick B", "captures? A",
                                                   "tick A"}));
    Reset();
    EXPECT_FALSE(world->Render(world->GetSceneDrawContext(), 0.05f));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"render A", "render B", "render C", "present"}));
    // One Tick and one Render have run. The count of 1 shows that rendering does not advance the
    // tick count or the world time.
    EXPECT_EQ(world->GetTickCount(), 1u);
    // The step is a float widened to double. The literal 0.05 would not match, because 0.05f
    // differs from it by far more than this comparison allows.
    EXPECT_DOUBLE_EQ(world->GetWorldTime(), double(0.05f));
    EXPECT_FLOAT_EQ(world->GetTickRate(), 1.0f / 0.05f);
    EXPECT_EQ(world->m_presentTimes.size(), 1u);
}

// A layer is skipped when it is either invisible or inactive. If that leaves nothing to draw, the
// frame is cleared first; otherwise the old picture would be presented again. A frame with drawn
// layers logs no clear.
TEST_F(GameWorldTest, FrameWithoutVisibleLayerIsClearedToBlackAndPresented)
{
    FakeLayer* hidden = Add("hidden");
    hidden->m_visible = false;
    FakeLayer* inactive = Add("inactive");
    inactive->m_active = false;
    Reset();
    EXPECT_FALSE(world->Render(world->GetSceneDrawContext(), 0.05f));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"clear", "present"}));
}

// The inactive layer lies on top, so this also shows that it does not hold input back: event 5
// passes it and reaches the layer below.
TEST_F(GameWorldTest, InactiveLayerGetsNoEventsAndNoTick)
{
    FakeLayer* below = Add("below");
    FakeLayer* inactive = Add("inactive");
    inactive->m_active = false;
    rec.QueueGroup({MakeEvent(5)});
    Reset();
    world->Tick(0.05f);
    EXPECT_TRUE(inactive->m_received.empty());
    EXPECT_EQ(below->m_received, std::vector<int32_t>{5});
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"captures? below", "tick below"}));
}

// A capturing layer takes ordinary events from everything below it, but an event flagged as always
// delivered passes through. Without that, a lower layer that saw a press before the modal one
// opened would miss the release.
TEST_F(GameWorldTest, ModalLayerConsumesEventsBelowButReleasesStillArrive)
{
    FakeLayer* below = Add("below");
    FakeLayer* modal = Add("modal");
    modal->m_captures = true;
    rec.QueueGroup({MakeEvent(5)});
    // A negative code is the release of the action with the same positive code. The flag has to be
    // set by hand here because the event does not come from a binding.
    rec.QueueGroup({MakeEvent(-5, INPUT_FLAG_ALWAYS_DELIVERED)});
    world->Tick(0.05f);
    EXPECT_EQ(modal->m_received, (std::vector<int32_t>{5, -5}));
    EXPECT_EQ(below->m_received, std::vector<int32_t>{-5});
    EXPECT_TRUE(below->m_inputTakenAbove);
    EXPECT_FALSE(modal->m_inputTakenAbove);
    EXPECT_TRUE(rec.inputQueue.empty()); // the world cleared the input manager's queue
}

// Consumption is a state of the group, not of one event. Top takes 0 and then consumes 7, so 8 is
// withheld from top itself, and below gets none of the three, not even the 0 that top left alone.
// Event 9 is in its own group and reaches both.
TEST_F(GameWorldTest, ConsumingOneEventConsumesItsWholeGroupForTheLayersBelow)
{
    FakeLayer* below = Add("below");
    FakeLayer* top = Add("top");
    top->m_consumeCode = 7;
    rec.QueueGroup({MakeEvent(0), MakeEvent(7), MakeEvent(8)}); // raw key and two bound actions
    rec.QueueGroup({MakeEvent(9)});
    world->Tick(0.05f);
    EXPECT_EQ(top->m_received, (std::vector<int32_t>{0, 7, 9})); // 8 shares the consumed group
    EXPECT_EQ(below->m_received, std::vector<int32_t>{9});
}

// Closing takes two ticks. In the first the layer gets its input and asks to close, after which it
// is neither asked about capturing nor ticked, so its capture has no effect. It stays in the stack
// until the next tick removes it before the others run.
TEST_F(GameWorldTest, LayerClosingInItsOwnInputIsNeitherAskedNorTickedAndLeavesNextTick)
{
    FakeLayer* below = Add("below");
    FakeLayer* closing = Add("closing");
    closing->m_captures = true;
    closing->m_closeOnInput = true;
    rec.QueueGroup({MakeEvent(5)});
    Reset();
    world->Tick(0.05f);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"captures? below", "tick below"}));
    EXPECT_EQ(below->m_received, std::vector<int32_t>{5}); // nothing was captured
    EXPECT_EQ(world->GetLayers().size(), 2u);

    // Capturing starts only now because the erase message belongs to the second tick.
    test::LogCapture log;
    Reset();
    world->Tick(0.05f);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"delete closing", "captures? below", "tick below"}));
    EXPECT_TRUE(log.Contains("Erasing Layer\n"));
    // The closing layer has been deleted, so the comparison uses only the surviving pointer.
    EXPECT_EQ(world->GetLayers(), std::vector<CGameActionLayer*>{below});
}

// The persistent flag changes what removal means: the layer leaves the stack but lives on, and its
// closing mark is cleared. If the mark stayed, the layer would be dropped again on the first tick
// after its return.
TEST_F(GameWorldTest, PersistentLayerLeavesTheStackWithoutBeingDeletedAndCanReturn)
{
    FakeLayer* persistent = Add("persistent");
    persistent->SetFlags(OBJECT_FLAG_PERSISTENT);
    persistent->RequestDestroy();
    Reset();
    world->Tick(0.05f);
    EXPECT_TRUE(world->GetLayers().empty());
    EXPECT_FALSE(world->HasLayers());
    EXPECT_FALSE(persistent->IsClosing());
    EXPECT_TRUE(persistent->HasFlags(OBJECT_FLAG_PERSISTENT));
    EXPECT_TRUE(rec.calls.empty()); // not deleted, not ticked

    world->AddLayer(persistent);
    Reset();
    world->Tick(0.05f);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"captures? persistent", "tick persistent"}));
    // The layer has to leave the stack before the test deletes it, or the world would keep a
    // dangling pointer. The world does not delete persistent layers, so the test owns this one.
    world->RequestCloseAllLayers();
    world->Tick(0.05f);
    delete persistent;
}

// A layer added or inserted while layers are ticking takes its place in the stack at once but is
// first ticked in the next pass. The inserted one goes directly below the layer being ticked,
// where the running pass would otherwise still meet it.
TEST_F(GameWorldTest, LayersAddedDuringThePassWaitForTheNextTick)
{
    Add("bottom");
    FakeLayer* middle = Add("middle");
    Add("top");
    FakeLayer* inserted = new FakeLayer("inserted");
    FakeLayer* added = new FakeLayer("added");
    middle->m_onTick = [&] {
        world->InsertLayerBelow(inserted);
        world->AddLayer(added);
        // Clearing the callback makes it run once. The second tick would otherwise put the same
        // two layers into the stack again.
        middle->m_onTick = nullptr;
    };
    Reset();
    world->Tick(0.05f);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"captures? top", "tick top", "captures? middle", "tick middle",
                                                   "captures? bottom", "tick bottom"}));
    std::vector<std::string> order;
    for (CGameActionLayer* layer : world->GetLayers())
        order.push_back(layer->GetName());
    EXPECT_EQ(order, (std::vector<std::string>{"bottom", "inserted", "middle", "top", "added"}));

    Reset();
    world->Tick(0.05f);
    // Each layer logs two calls, from the top down: added takes entries 0 and 1, top 2 and 3,
    // middle 4 and 5, inserted 6 and 7. The odd entries are the ticks.
    EXPECT_EQ(rec.calls[1], "tick added");
    EXPECT_EQ(rec.calls[7], "tick inserted");
}

// With no layer being ticked there is no place to insert below, so the new layer goes under the
// whole stack.
TEST_F(GameWorldTest, InsertLayerBelowOutsideATickGoesToTheBottom)
{
    Add("A");
    auto* low = new FakeLayer("low");
    world->InsertLayerBelow(low);
    EXPECT_EQ(world->GetLayers().front(), low);
}

TEST_F(GameWorldTest, CloseAllSparesTheMessageLayer)
{
    FakeLayer* messages = Add("messages");
    Add("screen");
    CGameWorld::SetMessageLayer(messages);
    world->RequestCloseAllLayers();
    world->Tick(0.05f);
    // The message layer is set through a static call, so it is not tied to this world and has to
    // be cleared before the next test.
    CGameWorld::SetMessageLayer(nullptr);
    EXPECT_EQ(world->GetLayers(), std::vector<CGameActionLayer*>{messages});
}

TEST_F(GameWorldTest, WindowActivityIsLogged)
{
    test::LogCapture log;
    world->SetWindowActive(false);
    EXPECT_FALSE(world->IsWindowActive());
    world->SetWindowActive(true);
    EXPECT_TRUE(log.Contains("GGameWorld: Deactivating Window.\n"));
    EXPECT_TRUE(log.Contains("GGameWorld: Activating Window.\n"));
}

// A new session starts from nothing: tick count and world time return to zero, the object table is
// emptied, and numbering begins at 2 again.
TEST_F(GameWorldTest, RestartingTheSessionResetsTimeAndIds)
{
    auto* object = new test::FakeObject();
    // Passing -1 lets the world choose the id, which is the next free one, here 2.
    EXPECT_EQ(world->RegisterObject(object, -1), 2);
    world->Tick(0.05f);
    world->Tick(0.05f);
    EXPECT_EQ(world->GetTickCount(), 2u);
    world->StartSession(WORLD_MODE_STANDALONE);
    EXPECT_EQ(world->GetTickCount(), 0u);
    EXPECT_DOUBLE_EQ(world->GetWorldTime(), 0.0);
    EXPECT_TRUE(world->GetObjectTable().empty()); // the old object was deleted
    EXPECT_EQ(world->RegisterObject(new test::FakeObject(), -1), 2);
}

// Each start replaces the network objects of the session before, so the server is gone once the
// client mode begins, and the client is gone after the return to standalone.
TEST_F(GameWorldTest, SessionStartSetsNetworkObjectsByMode)
{
    world->StartSession(WORLD_MODE_SERVER);
    EXPECT_EQ(world->GetMode(), WORLD_MODE_SERVER);
    EXPECT_NE(world->GetServer(), nullptr);
    world->StartSession(WORLD_MODE_CLIENT);
    EXPECT_EQ(world->GetMode(), WORLD_MODE_CLIENT);
    EXPECT_EQ(world->GetServer(), nullptr);
    EXPECT_NE(world->GetClient(), nullptr);
    // 7 is not a known mode and falls back to standalone instead of being stored.
    world->StartSession(7);
    EXPECT_EQ(world->GetMode(), WORLD_MODE_STANDALONE);
    EXPECT_EQ(world->GetClient(), nullptr);
    EXPECT_EQ(world->GetNextObjectId(), 2u);
}

TEST_F(GameWorldTest, NetworkTickDeletesClosingObjectsAndTicksTheRest)
{
    // Both objects count into the same variable, so the total shows how many of them were ticked.
    struct Counting : test::FakeObject
    {
        int* ticks;
        explicit Counting(int* t) : ticks(t) {}
        void Tick(float) override { ++*ticks; }
    };
    int ticks = 0;
    auto* staying = new Counting(&ticks);
    auto* leaving = new Counting(&ticks);
    int32_t stayId = world->RegisterObject(staying, -1);
    int32_t leaveId = world->RegisterObject(leaving, -1);
    leaving->RequestDestroy();
    world->Tick(0.05f);
    EXPECT_EQ(ticks, 1);
    // The object is looked up by its id because its own pointer is no longer valid after the tick.
    EXPECT_EQ(world->FindObject(leaveId), nullptr);
    EXPECT_EQ(world->FindObject(stayId), staying);
}

// With no factory to build a level, loading reports failure and leaves level, camera and octree
// null, with no half-loaded state.
TEST_F(GameWorldTest, LoadLevelWithoutALevelFactoryFails)
{
    EXPECT_FALSE(world->LoadLevel("levels/none.ini", 0, false));
    EXPECT_EQ(world->GetLevel(), nullptr);
    EXPECT_EQ(world->GetCurrentCamera(), nullptr);
    EXPECT_EQ(world->GetLevelOctree(), nullptr);
}

} // namespace

namespace
{

// Opens a way to give the world a string table, which the base world leaves unset.
class TranslatingWorld : public CGameWorld
{
public:
    void CreateStringTable() { m_stringTable = std::make_unique<CStringTable>(); }
};

// Two cases look alike but differ: with no table the result is null, while a table that lacks the
// key gives the key back.
TEST(GameWorldStrings, TranslateStringFallsBackToTheKey)
{
    GetWorldSeams() = CWorldSeams{};
    TranslatingWorld world;
    world.Init(nullptr, nullptr, nullptr, false);
    EXPECT_EQ(TranslateString("MENU_TITLE"), nullptr);
    world.CreateStringTable();
    const char* key = "MENU_TITLE";
    // Comparing two char pointers compares addresses, so this demands the very pointer passed in,
    // not an equal copy.
    EXPECT_EQ(TranslateString(key), key);
}

TEST_F(GameWorldTest, TickAndRenderAreProfiledInTheirSections)
{
    Add("layer");
    CProfiler& profiler = GetProfiler();
    // Both flags are needed, since the sections checked below cover ticking as well as rendering.
    profiler.Start(PROFILE_TICK | PROFILE_RENDER, false);
    world->Tick(0.05f);
    world->Render(world->GetSceneDrawContext(), 0.05f);
    // Sections are found by their exact names, and the render one has a single colon. One Tick and
    // one Render must give one sample in each.
    for (const char* name : {"GameWorld::Tick", "LogicLayer::Tick", "Network::Tick", "Sound::Tick", "GameWorld:Render"})
    {
        const CProfileSection* section = profiler.FindSection(name);
        ASSERT_NE(section, nullptr) << name;
        EXPECT_EQ(section->m_samples.size(), 1u) << name;
    }
    // The profiler is global and would go on sampling during later tests.
    profiler.Stop(false);
}

} // namespace
