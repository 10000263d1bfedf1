// The UI action layers on the world's stack with input from SDL's queue: the start-up wait of the
// 2-D interface, pointer events over a screen's mesh consumed and others passed on, a modal popup,
// suspension, registered elements, the freeze switch, closing, and the sharing of the frame's
// back-buffer lock (on a rasterizer of memory pixels that counts its locks).
#include "support/RecordingSoundMan.h"
#include "support/TempDir.h"

#include "MemoryRasterizer.h"
#include "UITestTree.h"
#include "anim/AnimSeams.h"
#include "app/GameWorld.h"
#include "app/SessionManager.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Messages.h"
#include "platform/winmm/Time.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "ui/ArtSet.h"
#include "ui/UIActionLayer.h"
#include "ui/UIManager.h"
#include "ui/UIManager2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace uitest;

namespace
{

constexpr int32_t WIDTH = MemoryRasterizer::WIDTH;
constexpr int32_t HEIGHT = MemoryRasterizer::HEIGHT;

// A 2-D element that records what reaches it and, drawn, what it finds in the surface.
class Probe2D : public CUIElement
{
public:
    // The log is held by reference and belongs to the test body. Layers handed to the world are
    // still there when that body has ended, so this class must not write to the log from a
    // destructor.
    explicit Probe2D(std::vector<std::string>& log) : m_log(log) {}
    void Draw(CDrawSurface& surface, int32_t x, int32_t y) override
    {
        m_log.push_back("draw " + std::to_string(x) + "," + std::to_string(y) + " " +
                        (surface.m_pixels ? "pixels" : "none") + " " + std::to_string(surface.m_bitsPerPixel));
        m_surfaces.push_back(surface.m_pixels);
    }
    // Adding 0.5 before the cut to an integer rounds the value, so a product that lands just under
    // 100 is still logged as 100.
    void Update(float ms) override { m_log.push_back("update " + std::to_string(int(ms + 0.5f))); }
    void HandleInput(CInputEvent& event) override { m_log.push_back("input " + std::to_string(event.m_code)); }

    std::vector<std::string>& m_log;
    std::vector<void*> m_surfaces;
};

// A layer below the screens that notes every event that reaches it.
class BottomLayer : public CGameActionLayer
{
public:
    void HandleInput(CInputEvent& event) override
    {
        // Events marked as always delivered are left out, so m_codes tells only of events that a
        // layer above could have kept for itself.
        if (!event.IsAlwaysDelivered())
            m_codes.push_back(event.m_code);
    }
    std::vector<int32_t> m_codes;
};

// A popup with one button, OK, over the screen's button A: selecting it answers the popup, which
// withdraws as the game's popups do.
class AnsweringPopup : public C3DUIActionLayer
{
public:
    void Tick(float seconds) override
    {
        // While this returns true the popup is on its way out: the normal tick is skipped and the
        // selection is not read again, so Withdraw is not called a second time.
        if (TickWithdrawal())
            return;
        // The selection is read after the base tick, so the tick that handles the button's release
        // also answers the popup. The tests rely on this when they check IsWithdrawn right after a
        // click.
        C3DUIActionLayer::Tick(seconds);
        std::vector<std::string> ids;
        if (GetUIManager())
            GetUIManager()->GetSelectedIDs(ids);
        if (!ids.empty())
            Withdraw();
    }
};

// Runs a real CGameWorld on SDL's dummy driver with a clock moved by hand and a rasterizer in
// memory. Tests push SDL events, call Tick to pump them and advance clock and world together, then
// inspect the layers, the logs and the rasterizer's lock counters. The scene seams make the world
// draw through the fixture's own context.
class UIActionLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Real time follows the ticks, as it does when frames come at their pace.
        s_clockNanoseconds = 0;
        // The source reads a static because the lambda captures nothing. The same holds for the
        // scene seams below, which reach the context through s_context.
        platform::SetPerformanceCounterSource([] { return s_clockNanoseconds; });
        ASSERT_TRUE(platform::sdl::InitInput());
        // Messages already in the queue are taken off before the world exists, so its first tick
        // sees just what the test pushes.
        Pump();
        CWorldSeams& seams = GetWorldSeams();
        // The tables are reset before anything is put into them. Done later, the reset would wipe
        // the functions assigned below.
        seams = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{}; // another test may have registered the interface
        InstallInputSeams();
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        // The world gets the fixture's context instead of one of its own, so everything it draws
        // shows up in the counters of m_rasterizer.
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return WIDTH; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return HEIGHT; };
        // The memory rasterizer reports a held lock by a non-null m_bits, so this pointer is the
        // only record of the lock that the seams need.
        seams.scene.IsBackBufferLocked = [](CSceneDrawContext* context)
        { return context->GetDefaultRasterizer()->GetBackBufferInfo().m_bits != nullptr; };
        seams.scene.UnlockBackBuffer = [](CSceneDrawContext* context)
        { context->GetDefaultRasterizer()->UnlockBackBuffer(); };
        m_settings.SetDefaultBindings();
        m_world = std::make_unique<CGameWorld>();
        // Init comes after the seams, the key bindings and the attached rasterizer, since the
        // world takes its settings and its drawing context from them.
        m_world->Init(nullptr, nullptr, &m_settings, true);
        ASSERT_NE(GetInputMan(), nullptr);
        // LoadUI reads meshes back from files in these tests, so the asset types are registered
        // and a data set is in place before any layer loads one.
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterAnimation();
        SetWorldDataSet(&m_dataSet);
    }
    void TearDown() override
    {
        Pump();
        // The world goes first, while the settings, data set, input and seams it was set up with
        // are still in place. Each of those is withdrawn after it.
        m_world.reset();
        SetWorldDataSet(nullptr);
        SetSettings(nullptr);
        platform::sdl::ShutdownInput();
        GetWorldSeams() = CWorldSeams{};
        m_context.ReplaceRasterizer(nullptr);
        platform::SetPerformanceCounterSource(nullptr);
    }

    static void Pump()
    {
        platform::MSG message;
        // There is no window procedure here, so mouse messages are handed to the registered
        // sampler directly. The null test matters because SetUp pumps once before the world has
        // been initialised.
        while (platform::PeekMessage(message))
        {
            if (message.message >= platform::WM_MOUSEMOVE && message.message <= platform::WM_MOUSEWHEEL &&
                CWin32MouseSampler::GetRegistered())
                CWin32MouseSampler::GetRegistered()->OnMouseMessage(message.hwnd, message.message,
                                                                    message.wParam, message.lParam);
        }
    }
    // Queued messages are pumped first so that this tick already sees them. The clock then moves
    // by the same time the world is given: 0.1 s adds about 100,000,000 ns.
    void Tick(float seconds = 0.1f)
    {
        Pump();
        s_clockNanoseconds += int64_t(double(seconds) * 1e9);
        m_world->Tick(seconds);
    }
    // Press and release fall into separate ticks, so a click takes 0.2 s of test time: the press
    // is handled after 0.1 s and the release after 0.2 s. The double-click tests below count on
    // these times.
    void Click(Pixel at)
    {
        platform::sdl::PushMouseMotion(nullptr, at.x, at.y, 1, 1);
        platform::sdl::PushMouseButton(nullptr, 1, true, at.x, at.y);
        Tick();
        platform::sdl::PushMouseButton(nullptr, 1, false, at.x, at.y);
        Tick();
    }
    // Two buttons: A at the left of the centre (pixel 480, 300), B at the right (320, 300).
    std::string ScreenMesh()
    {
        UIMeshDesc desc;
        UIMeshNode a = ButtonNode("ANode", "type=button, ID=A", -2);
        // Only A gets the full set of clips. Its node then moves with its state, which the test of
        // the suspended screen reads back as a position.
        a.m_clips = AllButtonClips();
        desc.m_nodes.push_back(a);
        desc.m_nodes.push_back(ButtonNode("BNode", "type=button, ID=B", 2));
        auto mesh = BuildUIMesh(desc);
        // Each call writes the same file again, so two screens in one test are loaded from
        // identical meshes.
        const std::string path = m_dir / "screen.mesh";
        EXPECT_TRUE(mesh->SaveToFile(path.c_str()));
        return path;
    }
    AnsweringPopup* AddPopup()
    {
        UIMeshDesc desc;
        // OK has the same place as A in the screen's mesh, so one pixel lies over both buttons and
        // the layer order decides which of them gets the click.
        desc.m_nodes.push_back(ButtonNode("OKNode", "type=button, ID=OK", -2));
        const std::string path = m_dir / "popup.mesh";
        EXPECT_TRUE(BuildUIMesh(desc)->SaveToFile(path.c_str()));
        auto* popup = new AnsweringPopup();
        EXPECT_TRUE(popup->LoadUI(path.c_str()));
        m_world->AddLayer(popup);
        return popup;
    }
    // The layer must have loaded its interface, since the manager is used here without a null
    // test.
    static bool IsSelected(C3DUIActionLayer& screen, const char* id)
    {
        std::vector<std::string> ids;
        screen.GetUIManager()->GetSelectedIDs(ids);
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    // Only pointer values are compared and the layer is not touched, so this may be asked about a
    // layer that the world has already erased.
    bool HasLayer(const CGameActionLayer* layer) const
    {
        const auto& layers = m_world->GetLayers();
        return std::find(layers.begin(), layers.end(), layer) != layers.end();
    }
    C3DUIActionLayer* AddScreen()
    {
        auto* screen = new C3DUIActionLayer();
        EXPECT_TRUE(screen->LoadUI(ScreenMesh().c_str()));
        m_world->AddLayer(screen);
        return screen;
    }
    // The code an event carries for a press of the left button. The release has a code of its own,
    // 0x80000001 taken as a signed number, so counting this one counts presses alone.
    static constexpr int32_t LEFT_DOWN = 0x7FFFFFFF;

    inline static CSceneDrawContext* s_context = nullptr;
    inline static int64_t s_clockNanoseconds = 0;
    // As a member it is set before SetUp runs, so SDL already finds the dummy driver when
    // InitInput starts it and needs no display.
    test::ScopedEnv m_driver{"SDL_VIDEODRIVER", "dummy"};
    test::TempDir m_dir;
    test::RecordingSoundMan m_sound;
    MemoryRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    CGameSettings m_settings;
    CSourceDataSet m_dataSet;
    // Declared last and so destroyed first, ahead of the context, settings and data set it points
    // to, even if TearDown did not reach it.
    std::unique_ptr<CGameWorld> m_world;
};

TEST_F(UIActionLayerTest, AClickHeldFromTheScreenBeforeDoesNotMoveTheNewInterfaceUntilTwoTicksWithTheButtonUp)
{
    platform::sdl::PushMouseButton(nullptr, 1, true, 10, 10);
    Tick();
    ASSERT_TRUE(GetInputMan()->IsMouseButtonDown(1));

    std::vector<std::string> log;
    auto* layer = new CUIActionLayer();
    layer->Get2DUIManager()->AddElement(new Probe2D(log));
    m_world->AddLayer(layer);
    EXPECT_FALSE(layer->IsUpdated());
    // Three ticks would be enough to start the updates if the button were up. With it held the
    // count stays at 0, while the updated flag is set all the same.
    for (int i = 0; i < 3; ++i)
        Tick();
    EXPECT_EQ(layer->GetStartupCount(), 0) << "the button is still held";
    EXPECT_TRUE(layer->IsUpdated());
    // rfind with position 0 tests the start of the line only. Input lines may be in the log by
    // now, but no update line.
    for (const std::string& line : log)
        EXPECT_EQ(line.rfind("update", 0), std::string::npos) << line;

    platform::sdl::PushMouseButton(nullptr, 1, false, 10, 10);
    log.clear();
    Tick(); // the release: input reaches the interface (it has ticked), the count starts
    EXPECT_EQ(layer->GetStartupCount(), 1);
    EXPECT_NE(std::find(log.begin(), log.end(), "input " + std::to_string(int32_t(0x80000001u))), log.end());
    Tick();
    EXPECT_EQ(layer->GetStartupCount(), 2);
    log.clear();
    // The two ticks before raised the count to 1 and 2 without an update. This third one passes
    // its 0.25 s on as 250.
    Tick(0.25f);
    EXPECT_EQ(log, (std::vector<std::string>{"update 250"})) << "milliseconds from the third tick up";
}

TEST_F(UIActionLayerTest, InputReachesTheInterfaceOnlyAfterTheFirstTickAndNeverWhileSuspendedOrFrozen)
{
    std::vector<std::string> log;
    // The layer is not on the world's stack, so the test alone decides when it ticks, draws and
    // gets input.
    CUIActionLayer layer;
    layer.Get2DUIManager()->AddElement(new Probe2D(log));
    CInputEvent event;
    event.m_code = LEFT_DOWN;
    layer.HandleInput(event);
    EXPECT_TRUE(log.empty()) << "not ticked yet";
    layer.Suspend();
    // A suspended tick sets the updated flag but leaves the start-up count alone. Input stays
    // blocked by the suspension itself, as the next call shows.
    layer.Tick(0.1f);
    EXPECT_TRUE(layer.IsUpdated()) << "the updated flag is set while suspended too";
    EXPECT_EQ(layer.GetStartupCount(), 0);
    layer.HandleInput(event);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(layer.IsSuspended());
    layer.Resume();
    // Input passes at once although the start-up count is still 0: it waits for the first tick
    // only, while updates wait for the count.
    layer.HandleInput(event);
    EXPECT_EQ(log, (std::vector<std::string>{"input " + std::to_string(LEFT_DOWN)}));

    log.clear();
    m_world->SetUIFrozen(true);
    // Four ticks are more than the start-up wait needs, so a count of 0 afterwards shows that
    // frozen ticks are not counted. Render takes no lock either.
    for (int i = 0; i < 4; ++i)
        layer.Tick(0.1f);
    layer.HandleInput(event);
    bool locked = false;
    layer.Render(&m_context, locked);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(layer.GetStartupCount(), 0);
    EXPECT_FALSE(locked);
    m_world->SetUIFrozen(false);
    // The wait starts from 0 after the freeze: the first two ticks only count, and the third sends
    // the single update of 100 ms.
    for (int i = 0; i < 3; ++i)
        layer.Tick(0.1f);
    EXPECT_EQ(log, (std::vector<std::string>{"update 100"}));
}

TEST_F(UIActionLayerTest, TheFreezeKeyNeedsEngineDebugAndControl)
{
    // EngineDebug is a global switch, so its value is kept and put back for the tests that follow.
    const bool saved = EngineDebug;
    CInputEvent key;
    // The event has code 0 and carries the key itself in m_x.
    key.m_code = 0;
    key.m_x = 'U';
    key.m_flags = INPUT_FLAG_CTRL;
    EngineDebug = false;
    m_world->HandleDebugInput(key);
    EXPECT_FALSE(m_world->IsUIFrozen());
    EngineDebug = true;
    m_world->HandleDebugInput(key);
    EXPECT_TRUE(m_world->IsUIFrozen());
    // The world is left frozen for this step, so a key that wrongly worked without Ctrl would show
    // up as a thaw. With Ctrl the same key then switches the freeze off.
    key.m_flags = 0;
    m_world->HandleDebugInput(key);
    EXPECT_TRUE(m_world->IsUIFrozen()) << "without Ctrl nothing changes";
    key.m_flags = INPUT_FLAG_CTRL;
    m_world->HandleDebugInput(key);
    EXPECT_FALSE(m_world->IsUIFrozen());
    EngineDebug = saved;
}

TEST_F(UIActionLayerTest, AClickOverAButtonIsConsumedAndOneOverEmptySpaceReachesTheLayerBelow)
{
    auto* bottom = new BottomLayer();
    // Layers added later lie on top and see input first, so the bottom layer has to go in before
    // the screen.
    m_world->AddLayer(bottom);
    C3DUIActionLayer* screen = AddScreen();
    ASSERT_NE(screen->GetUIManager(), nullptr);
    EXPECT_FALSE(screen->CapturesInput()) << "no cursor shown, no capture flag";

    Click(PixelOf(-2, 0));
    EXPECT_EQ(std::count(bottom->m_codes.begin(), bottom->m_codes.end(), LEFT_DOWN), 0);
    std::vector<std::string> ids;
    screen->GetUIManager()->GetSelectedIDs(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"A"})) << "the screen's button took the click";

    // This point lies over neither button. The count is exactly 1 because the release arrives
    // under another code.
    Click(PixelOf(0, 5));
    EXPECT_EQ(std::count(bottom->m_codes.begin(), bottom->m_codes.end(), LEFT_DOWN), 1);
}

TEST_F(UIActionLayerTest, ACapturingPopupStarvesEveryLayerBelow)
{
    auto* bottom = new BottomLayer();
    m_world->AddLayer(bottom);
    C3DUIActionLayer* screen = AddScreen();
    // The popup loads no interface, so the flag alone has to hold back the input.
    auto* popup = new C3DUIActionLayer();
    popup->m_capturePointer = true;
    m_world->AddLayer(popup);
    EXPECT_TRUE(popup->CapturesInput()) << "even without an interface";

    Click(PixelOf(0, 5));
    // Despite the name of the flag, keys are held back along with the pointer events.
    platform::sdl::PushKey('K', true);
    Tick();
    platform::sdl::PushKey('K', false);
    Tick();
    EXPECT_TRUE(bottom->m_codes.empty());
    Click(PixelOf(-2, 0));
    std::vector<std::string> ids;
    screen->GetUIManager()->GetSelectedIDs(ids);
    EXPECT_TRUE(ids.empty()) << "the screen below the popup saw nothing either";

    // Close deletes the popup's art set at once, but the layer stays on the stack until the next
    // tick. The pointer may be used up to that tick and not after it.
    popup->Close();
    EXPECT_TRUE(popup->IsClosing());
    EXPECT_EQ(popup->GetArtSet(), nullptr) << "closing deletes the art set";
    Tick(); // the world erases the popup
    Click(PixelOf(0, 5));
    EXPECT_EQ(std::count(bottom->m_codes.begin(), bottom->m_codes.end(), LEFT_DOWN), 1);
}

// Ticks of 0.1 s: the popup answered by a click keeps the presses where it lay until a double
// click after that click is over, while a press beside it acts at once.
TEST_F(UIActionLayerTest, AnAnsweredPopupTakesTheSecondClickOfADoubleClickOnlyWhereItLay)
{
    C3DUIActionLayer* screen = AddScreen();
    AnsweringPopup* popup = AddPopup();
    // The clock starts at 0. This tick ends at 0.1 s, the click on OK is pressed at 0.2 s and
    // released at 0.3 s, and that release is the answer from which the times below are counted.
    Tick();
    const Pixel onOk = PixelOf(-2, 0);
    Click(onOk); // its release answers the popup
    ASSERT_TRUE(popup->IsWithdrawn());
    EXPECT_FALSE(popup->CapturesInput());
    // Rendering does not move the clock, so these frames add nothing to the time since the answer.
    m_world->Render(&m_context, 0.0f);
    m_world->Render(&m_context, 0.0f);
    Tick(); // the popup's picture is gone

    Click(PixelOf(2, 0)); // pressed 0.2 s after the answer
    EXPECT_TRUE(IsSelected(*screen, "B")) << "B, beside the popup, acts at once";
    // Withdrawn does not mean erased: the popup is still on the stack here, which is how it can
    // take the next press on its old place.
    ASSERT_TRUE(HasLayer(popup));
    Click(onOk); // 0.4 s after the answer
    EXPECT_FALSE(IsSelected(*screen, "A")) << "A, under the popup, took the second click";
    // The press at 0.4 s was still taken and this one at 0.6 s is not, so the guarded time ends
    // between the two. By then the popup has left the stack as well.
    Click(onOk); // 0.6 s after the answer
    EXPECT_TRUE(IsSelected(*screen, "A"));
    EXPECT_FALSE(HasLayer(popup));
}

// The answer ends the screen: every layer is closed and the next screen comes, under the popup that
// withdrew, which still keeps the presses where it lay.
TEST_F(UIActionLayerTest, AScreenThatFollowsTheAnswerTakesNoPressOfItsDoubleClick)
{
    AddScreen();
    AnsweringPopup* popup = AddPopup();
    Tick();
    const Pixel onOk = PixelOf(-2, 0);
    Click(onOk);
    ASSERT_TRUE(popup->IsWithdrawn());
    // This marks the layers for closing but passes over the popup, which has to stay to guard its
    // place against the second click.
    m_world->RequestCloseAllLayers();
    EXPECT_FALSE(popup->IsClosing()) << "a withdrawn layer closes itself";
    C3DUIActionLayer* next = AddScreen();
    EXPECT_EQ(m_world->GetLayers().back(), popup) << "the next screen comes below the popup";
    m_world->Render(&m_context, 0.0f);
    m_world->Render(&m_context, 0.0f);

    // Pressed 0.1 s after the answer. The new screen's A lies under the popup's old place and must
    // not react, although this screen did not exist when the popup was answered.
    Click(onOk);
    EXPECT_FALSE(IsSelected(*next, "A"));
    // The click above ended 0.2 s after the answer. Three more ticks bring that to 0.5 s, so the
    // next press comes at 0.6 s, after the guarded time.
    Tick();
    Tick();
    Tick();
    Click(onOk);
    EXPECT_TRUE(IsSelected(*next, "A"));
    EXPECT_FALSE(HasLayer(popup));
}

TEST_F(UIActionLayerTest, ASuspendedScreenTakesNoInputButItsAnimationsRun)
{
    auto* bottom = new BottomLayer();
    m_world->AddLayer(bottom);
    C3DUIActionLayer* screen = AddScreen();
    // The node's position shows which clip is playing, because ClipStep gives the x that belongs
    // to a clip's name.
    CMeshInstance* node = screen->GetUIManager()->GetCarrier(0)->GetRootNode()->FindInstance("ANode", false);
    ASSERT_NE(node, nullptr);
    Tick();
    EXPECT_FLOAT_EQ(node->GetWorldXForm().m_position.x, ClipStep("Normal_idle"));
    screen->Suspend();
    // The state is set directly, since a suspended screen would not get the mouse move that
    // normally brings it about.
    screen->GetUIManager()->FindElementDeep("A")->SetState(UI_STATE_OVER);
    // Five ticks, half a second, are enough for the transition to finish, so the node stands in
    // the idle clip of the new state.
    for (int i = 0; i < 5; ++i)
        Tick();
    EXPECT_FLOAT_EQ(node->GetWorldXForm().m_position.x, ClipStep("Over_idle"))
        << "the transition ran while suspended";

    // The same click on A is consumed by an active screen. Here it falls through to the bottom
    // layer and selects nothing.
    Click(PixelOf(-2, 0));
    EXPECT_EQ(std::count(bottom->m_codes.begin(), bottom->m_codes.end(), LEFT_DOWN), 1) << "passed through";
    std::vector<std::string> ids;
    screen->GetUIManager()->GetSelectedIDs(ids);
    EXPECT_TRUE(ids.empty());
}

TEST_F(UIActionLayerTest, RegisteredElementsShowOneAtATime)
{
    C3DUIActionLayer* screen = AddScreen();
    C3DUIElement* a = screen->GetUIManager()->FindElementDeep("A");
    C3DUIElement* b = screen->GetUIManager()->FindElementDeep("B");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(screen->RegisterElement(nullptr), -1);
    // Registering returns the element's index and hides it by setting state 0, so nothing is shown
    // until an index is asked for. A null element takes no index.
    EXPECT_EQ(screen->RegisterElement(a), 0);
    EXPECT_EQ(screen->RegisterElement(b), 1);
    EXPECT_EQ(a->m_state, 0);
    EXPECT_EQ(b->m_state, 0);
    EXPECT_EQ(screen->GetShownIndex(), -1);

    // The steps build on each other. Showing one element hides the other, while -1 and the index
    // 2, one past the end, hide both and leave -1 as the shown index. The last step checks that
    // showing still works after an index out of range.
    const struct
    {
        int32_t index, a, b, shown;
    } cases[] = {{1, 0, 1, 1}, {0, 1, 0, 0}, {-1, 0, 0, -1}, {2, 0, 0, -1}, {1, 0, 1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        screen->ShowRegisteredElement(c.index);
        EXPECT_EQ(a->m_state, c.a);
        EXPECT_EQ(b->m_state, c.b);
        EXPECT_EQ(screen->GetShownIndex(), c.shown);
    }
    // Clearing only empties the list of registered elements. Their states are not touched, so B
    // stays shown.
    screen->ClearRegisteredElements();
    EXPECT_TRUE(screen->GetRegisteredElements().empty());
    EXPECT_EQ(b->m_state, 1) << "the elements stay as they were, in the tree";
    EXPECT_EQ(screen->GetUIManager()->FindElementDeep("B"), b);
}

TEST_F(UIActionLayerTest, LoadUIOfAMissingMeshChangesNothing)
{
    C3DUIActionLayer screen;
    EXPECT_FALSE(screen.LoadUI((m_dir / "missing.mesh").c_str()));
    EXPECT_FALSE(screen.LoadUI(nullptr));
    EXPECT_EQ(screen.GetUIManager(), nullptr);
    ASSERT_TRUE(screen.LoadUI(ScreenMesh().c_str()));
    C3DUIManager* loaded = screen.GetUIManager();
    ASSERT_NE(loaded, nullptr);
    // A failed load must leave the present interface as it is, so both the manager's pointer and
    // its elements are checked against the first load.
    EXPECT_FALSE(screen.LoadUI((m_dir / "missing.mesh").c_str()));
    EXPECT_EQ(screen.GetUIManager(), loaded);
    EXPECT_NE(loaded->FindElementDeep("A"), nullptr);

    // Without an interface every operation is harmless.
    C3DUIActionLayer empty;
    CInputEvent event;
    event.m_code = LEFT_DOWN;
    empty.HandleInput(event);
    // An event that nobody handled must stay unconsumed, or the layers below would lose it.
    EXPECT_FALSE(event.IsConsumed());
    EXPECT_FALSE(empty.CapturesInput());
    empty.Tick(0.1f);
    bool locked = false;
    empty.Render(&m_context, locked);
    empty.RequestDestroy();
    EXPECT_EQ(empty.GetArtSet(), nullptr);
}

TEST_F(UIActionLayerTest, TwoLayersDrawnInSoftwareShareOneLockAndAThreeDLayerReleasesIt)
{
    std::vector<std::string> log;
    auto* first = new CUIActionLayer();
    auto* firstProbe = new Probe2D(log);
    first->Get2DUIManager()->AddElement(firstProbe);
    // Only the first layer gets an offset, so the log shows that each layer draws with its own.
    first->m_drawOffsetX = 3;
    first->m_drawOffsetY = 4;
    auto* second = new CUIActionLayer();
    auto* secondProbe = new Probe2D(log);
    second->Get2DUIManager()->AddElement(secondProbe);
    m_world->AddLayer(first);
    m_world->AddLayer(second);

    m_world->Render(&m_context, 0.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"draw 3,4 pixels 32", "draw 0,0 pixels 32"}));
    EXPECT_EQ(m_rasterizer.m_locks, 1) << "one lock for both layers";
    EXPECT_EQ(m_rasterizer.m_unlocks, 1) << "the world unlocks after the last layer";
    // Both probes were given the same address, the start of the rasterizer's pixels, so the second
    // layer drew into the lock that the first one took.
    EXPECT_EQ(firstProbe->m_surfaces.back(), secondProbe->m_surfaces.back());
    EXPECT_EQ(firstProbe->m_surfaces.back(), m_rasterizer.m_pixels.data());

    // A 3-D layer on top releases the lock before it draws.
    auto* screen = new C3DUIActionLayer();
    m_world->AddLayer(screen);
    // Calling the layers by hand, with one flag passed from each to the next, shows the state
    // between them. The first layer takes the lock and sets the flag, and the second finds it set
    // and takes none. Together with the frame above that makes two locks.
    bool locked = false;
    first->Render(&m_context, locked);
    second->Render(&m_context, locked);
    EXPECT_TRUE(locked);
    EXPECT_EQ(m_rasterizer.m_locks, 2);
    // The 3-D layer unlocks and clears the flag, which tells a later 2-D layer that it has to lock
    // again.
    screen->Render(&m_context, locked);
    EXPECT_FALSE(locked);
    EXPECT_EQ(m_rasterizer.m_unlocks, 2);
    EXPECT_EQ(m_rasterizer.GetBackBufferInfo().m_bits, nullptr);

    // A failed lock skips the drawing of the frame.
    log.clear();
    // The flag is false from the step before, so the layer has to try for a lock itself. When that
    // fails, the flag must stay false, or a later layer would draw without pixels.
    m_rasterizer.m_failLocks = true;
    first->Render(&m_context, locked);
    EXPECT_FALSE(locked);
    EXPECT_TRUE(log.empty());
}

TEST_F(UIActionLayerTest, TheGreenMaskSetsThe2DPixelFormat)
{
    CUIActionLayer layer;
    const struct
    {
        uint32_t greenMask;
        int32_t bytes;
        int32_t format;
    } cases[] = {{0x7E0, 2, 16}, {0xFF00, 4, 16}, {0x3E0, 2, 15}, {0xFF00, 4, 15}, {0x7E0, 2, 16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.greenMask);
        m_rasterizer.m_info.m_greenMask = c.greenMask;
        m_rasterizer.m_info.m_bytesPerPixel = uint32_t(c.bytes);
        bool locked = false;
        layer.Render(&m_context, locked);
        EXPECT_TRUE(locked);
        // No world draws this layer, so the test gives the lock back itself before the next case
        // asks for one.
        m_rasterizer.UnlockBackBuffer();
        EXPECT_EQ(Get2DPixelFormat(), c.format) << "other masks leave it unchanged";
    }
}

TEST_F(UIActionLayerTest, TheClearFlagReleasesTheLockAndClearsInAScene)
{
    std::vector<std::string> log;
    CUIActionLayer layer;
    layer.Get2DUIManager()->AddElement(new Probe2D(log));
    layer.m_clearScreen = true;
    bool locked = false;
    ASSERT_NE(m_rasterizer.LockBackBuffer(), nullptr);
    // The layer goes by this flag, so it is set to match the lock just taken. That lock is the
    // first of the two counted below.
    locked = true;
    const int32_t scenes = m_rasterizer.m_scenes;
    layer.Render(&m_context, locked);
    EXPECT_EQ(m_rasterizer.m_unlocks, 1) << "the held lock is given up for the clear";
    // The clear runs in exactly one scene of its own, after the unlock and before the new lock.
    EXPECT_EQ(m_rasterizer.m_scenes, scenes + 1);
    EXPECT_EQ(m_rasterizer.m_locks, 2) << "and taken again for the 2-D drawing";
    EXPECT_TRUE(locked);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(UIActionLayerTest, ASceneThatFailsToBeginIsEndedAndNothingIsDrawnThroughIt)
{
    std::vector<std::string> log;
    // Every scene begun from here on fails, yet the context must not be left in one, because the
    // next layer would find it still open.
    m_rasterizer.m_beginSucceeds = false;
    {
        // The clear's scene: ended; the 2-D drawing into the locked back buffer goes on.
        CUIActionLayer layer;
        layer.Get2DUIManager()->AddElement(new Probe2D(log));
        layer.m_clearScreen = true;
        bool locked = false;
        layer.Render(&m_context, locked);
        EXPECT_FALSE(m_context.IsInScene());
        // The 2-D drawing goes through the locked pixels and does not need the scene, so the
        // failed clear costs no drawing.
        EXPECT_EQ(log.size(), 1u);
        // Given back by hand so that the second block starts without a lock.
        m_rasterizer.UnlockBackBuffer();
    }
    {
        // A hardware art set draws through the scene: nothing is drawn, and the scene is ended.
        log.clear();
        CUIActionLayer layer;
        layer.Get2DUIManager()->AddElement(new Probe2D(log));
        // The second argument asks for hardware textures. No file is needed for that, as the check
        // below confirms, and it is enough to send the drawing through a scene.
        layer.GetArtSet()->LoadFile(nullptr, true);
        ASSERT_TRUE(layer.GetArtSet()->HasHardwareTextures());
        bool locked = false;
        layer.Render(&m_context, locked);
        EXPECT_FALSE(m_context.IsInScene());
        // The same probe that drew once in the block above draws nothing here, since this path
        // depends on the scene that could not begin.
        EXPECT_TRUE(log.empty());
    }
    m_rasterizer.m_beginSucceeds = true;
}

} // namespace
