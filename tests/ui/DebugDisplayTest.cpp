// The world's developer aids: Ctrl with numeric + or - from SDL's queue (key repeats included) moves
// the gamma in steps of 0.1 within its limits, saves it, hands it to the rasterizer and shows it in the
// message layer; a bound action 22 cycles the debug channel; action 23 profiles only with EngineDebug;
// the channel log writes only for the selected channel; and every channel's lines as text.
#include "support/TempDir.h"

#include "MemoryRasterizer.h"
#include "TextFieldKit.h"
#include "app/DebugChannel.h"
#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "app/NetStats.h"
#include "app/SessionManager.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/MemoryManager.h"
#include "core/Profiler.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Messages.h"
#include "render/SceneDrawContext.h"
#include "ui/DebugDisplay.h"
#include "ui/MessageLayer.h"
#include "ui/UISeams.h"
#include "ui/UITextField2D.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace fieldtest;

namespace
{

constexpr const char* DEFAULT_FACE = "Comic Sans MS";

// Remembers the gamma it was given.
class GammaRasterizer : public uitest::MemoryRasterizer
{
public:
    // Stores the value without calling the base class, so the size of m_gammas counts the calls
    // and its last entry is the latest gamma.
    void SetGamma(float gamma) override { m_gammas.push_back(gamma); }
    std::vector<float> m_gammas;
};

class DebugDisplayTest : public testing::Test
{
protected:
    // The order matters: the current folder changes first so that the font lands in the temporary
    // folder, and the seams are cleared before the Register and Install calls fill them. The scene
    // functions come last because an assignment of CWorldSeams{} would wipe them. The world is not
    // made here; each test calls StartWorld when its own preparations are done.
    void SetUp() override
    {
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        ASSERT_TRUE(WriteTestFont(DEFAULT_FACE, true));
        ASSERT_TRUE(platform::sdl::InitInput());
        // Empties the queue, so a test starts without messages left by the input start-up.
        Pump();
        CWorldSeams& seams = GetWorldSeams();
        seams = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        RegisterUserInterface();
        RegisterSessionSeams();
        InstallInputSeams();
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        // The lambda captures nothing, so it reaches the fixture's context through the static
        // s_context.
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return 800; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return 600; };
        m_settings.Reset(); // defaults, written
        m_settings.m_video.m_gamma = 1.0f;
    }
    // Kept apart from SetUp so that a test can change bindings or seams before the world's Init
    // runs, as the channel cycling and frame statistics tests do.
    void StartWorld()
    {
        SetSettings(&m_settings);
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, &m_settings, true);
        ASSERT_NE(GetInputMan(), nullptr);
    }
    // The world goes first, while the settings, input and seams it was started with are still in
    // place. Resetting the seams earlier would take their functions away from the world's own
    // destruction.
    void TearDown() override
    {
        Pump();
        // The asynchronous key state lives outside the fixture, so a Ctrl left down by one test
        // would otherwise still count as held in the next.
        platform::SetAsyncKeyDown(platform::VK_CONTROL, false);
        m_world.reset();
        SetSettings(nullptr);
        platform::sdl::ShutdownInput();
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        m_context.ReplaceRasterizer(nullptr);
        m_here.reset();
    }
    // Takes messages out until PeekMessage reports none. The loop body is empty because the tests
    // need no message contents.
    static void Pump()
    {
        platform::MSG message;
        while (platform::PeekMessage(message))
        {
        }
    }
    // Pumps before the world's step, so keys pushed by the test have passed through the message
    // queue when the world handles its input for this frame.
    void Tick()
    {
        Pump();
        m_world->Tick(1.0f / 30.0f);
    }
    // The gamma the settings file holds now.
    float SavedGamma()
    {
        // Loads into a fresh object, so the result comes from the file and not from the values in
        // m_settings. The fresh object is registered just for the load; m_settings must be
        // registered again before it goes out of scope, or a dangling pointer would remain.
        CGameSettings stored;
        SetSettings(&stored);
        stored.Load();
        const float gamma = stored.m_video.m_gamma;
        SetSettings(&m_settings);
        return gamma;
    }
    std::vector<std::string> Lines(int32_t channel)
    {
        std::vector<std::string> lines;
        GetDebugDisplayLines(*m_world, channel, lines);
        return lines;
    }

    inline static CSceneDrawContext* s_context = nullptr;
    // Members are built in the order of declaration, and m_home reads m_folder.Path(), so m_folder
    // has to stand before it. Destruction runs the other way round, so the folder outlives the
    // members that refer to its path.
    test::TempDir m_folder;
    test::ScopedEnv m_documents{"XDG_DOCUMENTS_DIR", nullptr};
    test::ScopedEnv m_home{"HOME", m_folder.Path().c_str()};
    test::ScopedEnv m_driver{"SDL_VIDEODRIVER", "dummy"};
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    GammaRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    CGameSettings m_settings;
    std::unique_ptr<CGameWorld> m_world;
};

} // namespace

TEST_F(DebugDisplayTest, CtrlNumericPlusAndMinusStepTheGammaSaveAndShowIt)
{
    StartWorld();
    // Ctrl stays down for the first two ticks of this test; its release is pushed further below.
    platform::sdl::PushKey(platform::VK_CONTROL, true);
    platform::sdl::PushKey(platform::VK_ADD, true);
    // The third argument marks a repeat. Each of the three key-downs counts as a step: 1.0, 1.1,
    // 1.2, 1.3.
    platform::sdl::PushKey(platform::VK_ADD, true, true); // a repeat
    platform::sdl::PushKey(platform::VK_ADD, true, true);
    test::LogCapture log;
    Tick();
    EXPECT_NEAR(m_settings.m_video.m_gamma, 1.3f, 1e-5f);
    // The steps are not merged within a tick: the rasterizer hears about each one.
    ASSERT_EQ(m_rasterizer.m_gammas.size(), 3u);
    EXPECT_NEAR(m_rasterizer.m_gammas.back(), 1.3f, 1e-5f);
    EXPECT_NEAR(SavedGamma(), 1.3f, 1e-5f);
    EXPECT_TRUE(log.Contains("Setting Gamma to 1.300000\n")) << log.Text();
    CMessageManager* messages = CMessageManager::GetRegistered();
    ASSERT_NE(messages, nullptr);
    ASSERT_NE(messages->GetField(MESSAGE_FIELD_BOTTOM), nullptr);
    // The rows are joined before the search, so the test does not depend on which row holds the
    // message.
    std::string shown;
    for (int32_t row = 0; row < messages->GetField(MESSAGE_FIELD_BOTTOM)->GetRowCount(); ++row)
        shown += messages->GetField(MESSAGE_FIELD_BOTTOM)->GetRow(row);
    EXPECT_NE(shown.find("Setting Gamma to 1.300000"), std::string::npos) << shown;

    platform::sdl::PushKey(platform::VK_ADD, false);
    // One step back from 1.3 gives 1.2, the fourth value handed to the rasterizer.
    platform::sdl::PushKey(platform::VK_SUBTRACT, true);
    platform::sdl::PushKey(platform::VK_SUBTRACT, false);
    Tick();
    EXPECT_NEAR(m_settings.m_video.m_gamma, 1.2f, 1e-5f);
    EXPECT_NEAR(SavedGamma(), 1.2f, 1e-5f);

    // Without Ctrl the keys do nothing.
    platform::sdl::PushKey(platform::VK_CONTROL, false);
    // Clears the asynchronous state as well as queueing the release, so no source still reports
    // Ctrl as held.
    platform::SetAsyncKeyDown(platform::VK_CONTROL, false);
    platform::sdl::PushKey(platform::VK_ADD, true);
    platform::sdl::PushKey(platform::VK_ADD, false);
    Tick();
    EXPECT_NEAR(m_settings.m_video.m_gamma, 1.2f, 1e-5f);
    // Three steps up and one down make four calls; the press without Ctrl adds none.
    EXPECT_EQ(m_rasterizer.m_gammas.size(), 4u);
}

TEST_F(DebugDisplayTest, GammaStaysWithinItsLimits)
{
    StartWorld();
    // The limits are 0.01 and 100. A step from 99.95 would reach 100.05 and ends at 100; a step
    // from 0.05 would reach -0.05 and ends at 0.01. Starting on a limit leaves the value there.
    const struct
    {
        float start;
        int32_t key;
        float want;
    } table[] = {
        {99.95f, platform::VK_ADD, 100.0f},
        {100.0f, platform::VK_ADD, 100.0f},
        {0.05f, platform::VK_SUBTRACT, 0.01f},
        {0.01f, platform::VK_SUBTRACT, 0.01f},
    };
    for (const auto& row : table)
    {
        // The start value is written straight into the settings and the event goes directly to
        // HandleDebugInput, so neither the queue nor a tick takes part.
        m_settings.m_video.m_gamma = row.start;
        CInputEvent key;
        key.m_code = 0;
        key.m_x = float(row.key | 0x100); // only the low 8 bits name the key
        // Ctrl comes from the event's flag here, with no key held in the queue.
        key.m_flags = INPUT_FLAG_CTRL;
        m_world->HandleDebugInput(key);
        EXPECT_NEAR(m_settings.m_video.m_gamma, row.want, 1e-5f) << row.start;
        // The handler acts on the key and still leaves the event for others to see.
        EXPECT_FALSE(key.IsConsumed());
        EXPECT_NEAR(SavedGamma(), row.want, 1e-5f);
    }
}

TEST_F(DebugDisplayTest, BoundActionCyclesTheDebugChannelThroughSeven)
{
    // The binding is made before StartWorld, so it is already in the settings that Init receives.
    m_settings.SetBinding(INPUT_SLOT_KEYBOARD, ACTION_CYCLE_DEBUG_CHANNEL, 'J', true);
    StartWorld();
    std::vector<int32_t> channels;
    // The world starts on channel 0. Six presses lead to 6, and the seventh wraps round to 0.
    for (int i = 0; i < 7; ++i)
    {
        platform::sdl::PushKey('J', true);
        // The release is queued before the tick, so the next round's key-down is a new press and
        // not a held key.
        platform::sdl::PushKey('J', false);
        Tick();
        channels.push_back(m_world->GetDebugChannel());
    }
    EXPECT_EQ(channels, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 0}));
}

TEST_F(DebugDisplayTest, ProfilingActionNeedsEngineDebug)
{
    StartWorld();
    // The switch and the profiler are global. The switch is saved for the end of the test, and a
    // running profiler is stopped so that the first action meets an inactive one.
    const bool saved = EngineDebug;
    CProfiler& profiler = GetProfiler();
    if (profiler.IsActive())
        profiler.Stop(false);
    CInputEvent action;
    action.m_code = ACTION_PROFILE_RENDER;
    test::LogCapture log;

    // With the switch off the action neither starts the profiler nor logs a line.
    EngineDebug = false;
    m_world->HandleDebugInput(action);
    EXPECT_FALSE(profiler.IsActive());
    EXPECT_EQ(log.Text(), "");

    EngineDebug = true;
    m_world->HandleDebugInput(action);
    EXPECT_TRUE(profiler.IsActive());
    EXPECT_TRUE(log.Contains("Profiling Game Render!\n"));
    log.Clear();
    // The same action toggles: sent while the profiler runs, it stops it.
    m_world->HandleDebugInput(action);
    EXPECT_FALSE(profiler.IsActive());
    EXPECT_TRUE(log.Contains("End Profiling Game Render!\n")) << log.Text();
    EXPECT_FALSE(action.IsConsumed());
    EngineDebug = saved;
}

TEST_F(DebugDisplayTest, ChannelLogWritesOnlyForTheSelectedChannel)
{
    {
        // Before a world exists the log behaves as if channel 0 were selected, so the line for
        // channel 3 is dropped.
        test::LogCapture log;
        DebugChannelPrintf(0, "no world %d\n", 1);
        DebugChannelPrintf(3, "never %d\n", 2);
        EXPECT_EQ(log.Text(), "no world 1\n");
    }
    StartWorld();
    test::LogCapture log;
    // A new world is on channel 0, so channel 3 stays silent until it is selected.
    DebugChannelPrintf(3, "channel %d\n", 3);
    DebugChannelPrintf(0, "always %s\n", "wanted");
    EXPECT_EQ(log.Text(), "always wanted\n");
    log.Clear();
    m_world->SetDebugChannel(3);
    DebugChannelPrintf(3, "channel %d, %.1f\n", 3, 2.5);
    // Channel 0 has no special standing: once 3 is selected its lines are dropped too.
    DebugChannelPrintf(0, "zero\n");
    EXPECT_EQ(log.Text(), "channel 3, 2.5\n");
}

TEST_F(DebugDisplayTest, FrameStatisticsLines)
{
    // The two seams cover both answers: true with an age, printed as 0.75 secs, and false, which
    // the display prints as 0.00 secs. They are set before StartWorld, in the seams that SetUp has
    // already filled.
    GetWorldSeams().physics.GetSoupCacheAge = [](CGameWorld&, double& age)
    {
        age = 0.75;
        return true;
    };
    GetWorldSeams().physics.GetPatchCacheAge = [](CGameWorld&, double&) { return false; };
    StartWorld();
    for (int i = 0; i < 30; ++i)
        m_world->Tick(1.0f / 30.0f);
    // Written after the ticks, so fixed values replace whatever was measured. 29.6 frames are
    // shown rounded as 30, and 0.0125 as 0.013.
    m_world->m_framesPerSecond = 29.6f;
    m_world->m_lastRenderTime = 0.0125f;
    m_world->m_lastTickTime = 0.002f;
    uint32_t* stats = m_rasterizer.GetFrameStats();
    // The display uses entries 0, 1, 2 and 4. Entries 3 and 5 hold 99, a number absent from the
    // expected lines, so reading a wrong index shows up.
    const uint32_t counters[6] = {120, 7, 3, 99, 5, 99};
    std::copy(counters, counters + 6, stats);
    const std::vector<std::string> want = {
        "FPS: 30",           "TTR: 0.013",         "TTT: 0.002",
        "Polys: 120",        "Quads: 7",           "Textures: 3",
        "Shaders: 5",        "NumActiveSounds: 0", "Num3DSoundEmitters: 0",
        "CollisionCachePolys: 0.75 secs",          "CollisionCachePatch: 0.00 secs",
    };
    EXPECT_EQ(Lines(1), want);
}

TEST_F(DebugDisplayTest, MemoryLinesByCategory)
{
    StartWorld();
    // A source with fixed figures makes the expected texture and buffer sizes independent of the
    // machine.
    SetSecondaryStatsSource(
        [](int32_t values[4])
        {
            values[0] = 2048;
            values[1] = 4096;
            values[2] = 1;
            values[3] = 1;
            return true;
        });
    // What the counters grew by is charged to the current category.
    CMemoryManager* manager = GetMemoryManager();
    ASSERT_NE(manager, nullptr);
    const int32_t current = manager->GetCurrentCategory();
    // Picks a category that is not the current one: 1, or 2 when 1 is current. It must stay at 0K,
    // which shows that the growth went to the current category alone.
    const int32_t other = current == 1 ? 2 : 1;
    const struct
    {
        int32_t channel;
        const char* title;
        const char* value;
    } table[] = {
        {2, "MEMORYSTATUS: TotalMem", ": 0K"},
        {3, "MEMORYSTATUS: Textures", ": 4K"},
        {4, "MEMORYSTATUS: VBuffers", ": 6K"},
    };
    for (const auto& row : table)
    {
        const std::vector<std::string> lines = Lines(row.channel);
        // The title takes index 0, so category c is found at index 1 + c.
        ASSERT_EQ(lines.size(), size_t(1 + MEMORY_CATEGORY_COUNT)) << row.channel;
        EXPECT_EQ(lines[0], row.title);
        EXPECT_EQ(lines[size_t(1 + current)], manager->GetCategoryName(current) + std::string(row.value));
        EXPECT_EQ(lines[size_t(1 + other)], manager->GetCategoryName(other) + std::string(": 0K"));
    }
    // The source is global, so it is taken out again before later tests run.
    SetSecondaryStatsSource(nullptr);
}

TEST_F(DebugDisplayTest, SessionAndNetworkLines)
{
    StartWorld();
    // The title is followed by a blank line, so the values start at index 2.
    const std::vector<std::string> session = Lines(5);
    ASSERT_EQ(session.size(), 5u);
    EXPECT_EQ(session[0], "SessionStats");
    EXPECT_EQ(session[1], "");
    EXPECT_EQ(session[2], std::string("State: ") + CSessionManager::GetStateName(m_world->GetSession()->GetState()));
    EXPECT_EQ(session[3], "Num Teams: 0");
    EXPECT_EQ(session[4], "Num Players: 0");

    EXPECT_EQ(Lines(6), (std::vector<std::string>{"Net Stats: SINGLEPLAYER"}));
    // The game's own modes share the word: without the object only the title shows.
    m_world->SetMode(WORLD_MODE_SERVER);
    EXPECT_EQ(Lines(6), (std::vector<std::string>{"Net Stats: SERVER"}));
    m_world->SetMode(WORLD_MODE_CLIENT);
    EXPECT_EQ(Lines(6), (std::vector<std::string>{"Net Stats: CLIENT"}));
    // Lines exist for channels 1 to 6; 0 and 7 lie just outside that range and give an empty list.
    EXPECT_TRUE(Lines(0).empty());
    EXPECT_TRUE(Lines(7).empty());
}
