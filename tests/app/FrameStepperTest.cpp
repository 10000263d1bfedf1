// The frame function and the world's frame stepper, driven by an injected counter in milliseconds.
#include "app/AppFixture.h"
#include "app/Settings.h"
#include "core/DebugSwitches.h"
#include "core/Profiler.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Window.h"
#include "platform/winmm/Time.h"

#include <numeric>

namespace
{

// The scripted time in milliseconds. Frame adds to it and FakeCounter hands it out, so no real
// time passes into the steps that these tests check.
int64_t g_nowMs = 0;
int64_t FakeCounter()
{
    return g_nowMs;
}

// Records what the stepper asks of it; every tick "takes" m_tickCost seconds of tick time.
class StepWorld : public CGameWorld
{
public:
    bool Render(CSceneDrawContext* context, float seconds) override
    {
        // Recorded before the base class renders, in whole milliseconds, so that a test can
        // compare the list with plain integers.
        m_renders.push_back(Ms(seconds));
        return CGameWorld::Render(context, seconds);
    }
    bool Tick(float seconds) override
    {
        m_ticks.push_back(Ms(seconds));
        // The scripted cost stands in for a measured one, so a test decides how fast the tick
        // budget is spent. The base class's Tick is not called here, so a frame does not tick or
        // erase the world's layers.
        m_lastTickTime = m_tickCost;
        // The size already includes this tick, so it is at least 1 here and a failing tick of 0
        // matches nothing.
        return m_ticks.size() != m_failingTick;
    }
    // Adds a half before the cut to int, so a float a little under its value, such as 39.99999 for
    // 40 ms, still reads 40 and not 39.
    static int Ms(float seconds) { return int(seconds * 1000.0f + 0.5f); }

    std::vector<int> m_renders;
    std::vector<int> m_ticks;
    float m_tickCost = 0.001f;
    size_t m_failingTick = 0; // 1-based; 0 never fails
};

// The world made last by the factory in SetUp. The factory captures nothing, so it passes its
// object to the fixture through this global. The fixture does not delete it.
StepWorld* g_stepWorld = nullptr;

class FrameStepperTest : public test::AppTest
{
protected:
    void SetUp() override
    {
        CWorldSeams& seams = GetWorldSeams();
        // Both seams are set before StartApp, because the application makes its world and first
        // screen through them while it starts.
        seams.app.CreateGameWorld = [](void* window, void* instance, CSettings* settings) -> CGameWorld* {
            g_stepWorld = new StepWorld();
            g_stepWorld->Init(window, instance, settings, false);
            return g_stepWorld;
        };
        seams.app.CreateFirstScreen = []() -> CGameActionLayer* { return new test::CountingLayer(); };
        test::FakeRasterizer::Get().Install();
        ASSERT_TRUE(StartApp());
        // The clock is set before the source is handed over: at 1000 counts a second one count is
        // one millisecond, and the first frame is measured from 1000.
        g_nowMs = 1000;
        app->SetCounterSource(FakeCounter, 1000);
        world = g_stepWorld;
    }
    void TearDown() override
    {
        // Both switches are globals that outlive the fixture. Left on, they would change what the
        // next test's frames do.
        EngineDebug = false;
        MovieCapture = false;
    }

    // Advances the counter and runs one frame function.
    void Frame(int64_t realMs, float timeScale = 1.0f)
    {
        // The scale is set and the old records are dropped before the frame runs, so what a test
        // reads afterwards belongs to this frame alone.
        world->SetTimeScale(timeScale);
        world->m_renders.clear();
        world->m_ticks.clear();
        g_nowMs += realMs;
        ASSERT_TRUE(app->Tick());
    }
    static void Press(int key)
    {
        // Down and up again before any frame runs. The next frame still sees the key, because the
        // press is remembered until it is queried.
        platform::SetAsyncKeyDown(key, true);
        platform::SetAsyncKeyDown(key, false);
    }

    StepWorld* world = nullptr;
};

struct FrameCase
{
    const char* name;
    int64_t realMs;
    float timeScale;
    std::vector<int> renders;
    std::vector<int> ticks;
};

TEST_F(FrameStepperTest, RendersOnceAndTicksInClampedSteps)
{
    // The rows run in order on one clock and depend on each other: the second reaches 40 ms only
    // with the first row's 20. 500 ms at scale 2.5 is 1250 ms, rendered once as 500 and ticked as
    // 500, 500 and 250. 448 ms at 2.25 is 1008, and the 8 left after two ticks are below the 32 ms
    // step, so they are dropped.
    const FrameCase cases[] = {
        {"20 ms is below the minimum step", 20, 1.0f, {}, {}},
        {"the time accumulates to 40 ms", 20, 1.0f, {40}, {40}},
        {"700 ms is clamped to 500", 700, 1.0f, {500}, {500}},
        {"scale 2.5 gives 1250 ms", 500, 2.5f, {500}, {500, 500, 250}},
        {"scale 2.125 with 496 ms gives 1054 ms", 496, 2.125f, {500}, {500, 500, 54}},
        {"scale 2.25 with 448 ms drops 8 ms", 448, 2.25f, {500}, {500, 500}},
        {"the dropped 8 ms are not carried over", 40, 1.0f, {40}, {40}},
        {"exactly one minimum step", 32, 1.0f, {32}, {32}},
    };
    for (const FrameCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Frame(c.realMs, c.timeScale);
        EXPECT_EQ(world->m_renders, c.renders);
        EXPECT_EQ(world->m_ticks, c.ticks);
    }
}

TEST_F(FrameStepperTest, TickBudgetCutsTheFrame)
{
    world->m_tickCost = 0.3f; // two ticks spend 600 ms, past the 500 ms budget
    // After one tick 300 ms are spent and the second may still run; after it 600 are, so the last
    // 250 ms are not ticked. The result is the time that was ticked, 1000 of 1250.
    EXPECT_EQ(world->StepFrame(1250, 32, 500, 500), 1000u);
    EXPECT_EQ(world->m_ticks, (std::vector<int>{500, 500}));
}

TEST_F(FrameStepperTest, FailedTickEndsTheFrame)
{
    world->m_failingTick = 2;
    // The first tick's 500 ms had succeeded, yet the result is 0, and the third step is not tried.
    EXPECT_EQ(world->StepFrame(1250, 32, 500, 500), 0u);
    EXPECT_EQ(world->m_ticks.size(), 2u);
    world->m_failingTick = 0;
    world->m_ticks.clear();
    EXPECT_EQ(world->StepFrame(40, 32, 500, 500), 40u);
}

TEST_F(FrameStepperTest, NegativeElapsedSkipsWithoutMovingTheClock)
{
    // The counter goes from 1000 to 900 and the last frame stays at 1000. The next 140 ms lead to
    // 1040, a step of 40; had the clock followed back, it would be 140.
    Frame(-100);
    EXPECT_TRUE(world->m_renders.empty());
    Frame(140); // 40 ms after the last frame: the clock did not move
    EXPECT_EQ(world->m_ticks, (std::vector<int>{40}));
}

TEST_F(FrameStepperTest, BackgroundTimeIsThrownAway)
{
    // The activation is only queued here; the world learns of it when Pump delivers the message.
    platform::QueueActivation(app->GetWindow(), false);
    Pump();
    ASSERT_EQ(platform::GetFocus(), nullptr);
    EXPECT_FALSE(world->IsWindowActive());
    Frame(400);
    EXPECT_TRUE(world->m_renders.empty());

    platform::QueueActivation(app->GetWindow(), true);
    Pump();
    EXPECT_TRUE(world->IsWindowActive());
    // The step is 40 and not 440: the frame run in the background moved the clock past its 400 ms.
    Frame(40);
    EXPECT_EQ(world->m_ticks, (std::vector<int>{40}));
}

// The message loop sleeps for what the frame function says is left; a spin would show as 0 here.
TEST_F(FrameStepperTest, IdleTimeIsWhatIsLeftBeforeTheNextFrame)
{
    struct IdleCase
    {
        const char* name;
        int64_t realMs;
        float timeScale;
        uint32_t idle;
    };
    // The rows share one clock. The wait is the unfilled part of the 32 ms step divided by the
    // scale, at most 32. The scale applies to all the time since the last step: in the last row 4
    // and 6 ms make 10, at double speed 20, so 12 are left and take 6.
    const IdleCase cases[] = {
        {"a frame that stepped leaves nothing to wait", 40, 1.0f, 0},
        {"20 ms into the 32 ms step", 20, 1.0f, 12},
        {"one millisecond short", 11, 1.0f, 1},
        {"the step is due", 1, 1.0f, 0},
        {"at half speed the 30 ms left take 60, but no more than a step is waited", 4, 0.5f, 32},
        {"at double speed the 12 ms left take 6", 6, 2.0f, 6},
    };
    for (const IdleCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Frame(c.realMs, c.timeScale);
        EXPECT_EQ(app->GetIdleMilliseconds(), c.idle);
    }

    platform::QueueActivation(app->GetWindow(), false);
    Pump();
    Frame(5);
    EXPECT_GE(app->GetIdleMilliseconds(), 100u) << "the background waits for messages, not frames";
    EXPECT_LE(app->GetIdleMilliseconds(), 1000u) << "but still looks up within a second";
}

TEST_F(FrameStepperTest, WindowedTitleShowsTheStatistics)
{
    // 1250 ms of world time make three ticks, 500, 500 and 250, which is the number the title has
    // to show.
    Frame(500, 2.5f);
    std::string title = platform::GetWindowText(app->GetWindow());
    EXPECT_EQ(title.rfind("Time To Render=", 0), 0u) << title;
    EXPECT_NE(title.find("NumTicksPerRender = 3"), std::string::npos) << title;
}

TEST_F(FrameStepperTest, CaptureAdvancesTwoMinimumStepsPerFrame)
{
    MovieCapture = true;
    Press(0x2C); // Print Screen
    std::vector<int> ticks;
    for (int frame = 0; frame < 30; ++frame)
    {
        Frame(frame % 2 ? 35 : 480); // whatever the real time
        ticks.insert(ticks.end(), world->m_ticks.begin(), world->m_ticks.end());
    }
    // Two steps of 32 ms are 64 a frame, and 30 frames make 1920. The sum is compared, so the
    // split into ticks is left open.
    EXPECT_EQ(std::accumulate(ticks.begin(), ticks.end(), 0), 1920);
    EXPECT_EQ(platform::GetWindowText(app->GetWindow()), "Capturing");

    const std::vector<std::string>& shots = test::FakeRasterizer::Get().screenshots;
    ASSERT_EQ(shots.size(), 30u);
    // The six characters of "c:\Scr" come before the number. The first number is read from the
    // picture itself, so the test does not depend on where the numbering starts.
    int first = std::atoi(shots[0].c_str() + 6);
    char expected[32];
    std::snprintf(expected, sizeof(expected), "c:\\Scr%05i.bmp", first + 29);
    EXPECT_EQ(shots.back(), expected);

    Press(0x2C); // stops
    Frame(100);
    EXPECT_EQ(world->m_ticks, (std::vector<int>{100}));
    EXPECT_EQ(shots.size(), 30u);

    // With Ctrl held the capture writes DDS files.
    platform::SetAsyncKeyDown(platform::VK_CONTROL, true);
    // Ctrl stays down until the frame has run, because the frame is what looks at the keys.
    Press(0x2C);
    Frame(100);
    platform::SetAsyncKeyDown(platform::VK_CONTROL, false);
    ASSERT_EQ(shots.size(), 31u);
    EXPECT_NE(shots.back().find(".dds"), std::string::npos);
    Press(0x2C);
    Frame(100);
}

// A BMP capture also records its numbered pictures into a video at the world's frame rate: the
// picture asked for in one frame is taken once the next present wrote it, and the press that stops
// the capture takes the last one and closes the video.
TEST_F(FrameStepperTest, ABmpCaptureRecordsItsPicturesIntoAVideo)
{
    // Static, so that the two seam functions, which capture nothing, can reach it; cleared because
    // it outlives one run of the test.
    static std::vector<std::string> calls;
    calls.clear();
    CWorldSeams& seams = GetWorldSeams();
    seams.sound.BeginVideoCapture = [](CSoundManDX8*, const char* path, int32_t fps, const char* picture)
    {
        calls.push_back(std::string(path) + " " + std::to_string(fps) + " " + picture);
        return int32_t(1);
    };
    seams.sound.EndVideoCapture = [](CSoundManDX8*) { calls.push_back("end"); };
    int sound = 0;
    // The address merely serves as a sound manager that is not null. The seam functions above
    // ignore it.
    world->SetSoundManager(reinterpret_cast<CSoundManDX8*>(&sound));
    // Presents 40 ms apart: the world runs at 25 frames a second.
    platform::SetPerformanceCounterSource([] { return g_nowMs * 1000000; });
    for (int frame = 0; frame < 12; ++frame)
        Frame(40);
    EXPECT_TRUE(calls.empty());

    MovieCapture = true;
    Press(0x2C);
    const size_t frames = 5;
    for (size_t frame = 0; frame < frames; ++frame)
        Frame(40);
    const std::vector<std::string>& shots = test::FakeRasterizer::Get().screenshots;
    ASSERT_EQ(shots.size(), frames);
    // Five pictures were asked for, but each is recorded one present later, so four calls have
    // come. The stopping frame adds the fifth and then "end", which makes six.
    EXPECT_EQ(calls.size(), frames - 1) << "the last picture is written by the next present";
    Press(0x2C);
    Frame(40);
    ASSERT_EQ(calls.size(), frames + 1);
    // The video takes the first picture's name, with its last four characters, ".bmp", replaced.
    const std::string video = shots[0].substr(0, shots[0].size() - 4) + ".avi";
    for (size_t i = 0; i < frames; ++i)
        EXPECT_EQ(calls[i], video + " 25 " + shots[i]);
    EXPECT_EQ(calls.back(), "end");

    // Closed once; a DDS capture writes pictures the video cannot read, and records none.
    Frame(40);
    platform::SetAsyncKeyDown(platform::VK_CONTROL, true);
    Press(0x2C);
    Frame(40);
    platform::SetAsyncKeyDown(platform::VK_CONTROL, false);
    Press(0x2C);
    Frame(40);
    EXPECT_EQ(shots.size(), frames + 1);
    EXPECT_EQ(calls.size(), frames + 1);
    // The pointer leads to a local variable, so the world must let go of it before the test
    // returns.
    world->SetSoundManager(nullptr);
    platform::SetPerformanceCounterSource(nullptr);
}

TEST_F(FrameStepperTest, PrintScreenWithoutTheSwitchDoesNothing)
{
    Press(0x2C);
    Frame(100);
    EXPECT_EQ(world->m_ticks, (std::vector<int>{100}));
    EXPECT_TRUE(test::FakeRasterizer::Get().screenshots.empty());
    MovieCapture = true; // the pressed bit was cleared by the query
    Frame(100);
    EXPECT_TRUE(test::FakeRasterizer::Get().screenshots.empty());
}

TEST_F(FrameStepperTest, ProfilingKeysStartAndStopTheProfiler)
{
    EngineDebug = true;
    test::LogCapture log;
    for (int key : {platform::VK_CONTROL, platform::VK_SHIFT, int('P')})
        platform::SetAsyncKeyDown(key, true);
    Press('2');
    Frame(40);
    EXPECT_TRUE(log.Contains("Profiling Game Render!\n"));
    EXPECT_TRUE(GetProfiler().IsActive());
    EXPECT_TRUE(GetProfiler().Matches(PROFILE_RENDER));

    Press('4');
    Frame(40);
    EXPECT_FALSE(GetProfiler().IsActive());
    for (int key : {platform::VK_CONTROL, platform::VK_SHIFT, int('P')})
        platform::SetAsyncKeyDown(key, false);
}

TEST_F(FrameStepperTest, EmptyLayerStackShutsTheApplicationDown)
{
    world->RequestCloseAllLayers();
    // Named with its class to pass by StepWorld's Tick, which would record the call and leave the
    // layer in place.
    world->CGameWorld::Tick(0.04f); // erases the closed layer
    ASSERT_FALSE(world->HasLayers());

    test::LogCapture log;
    // The counter is moved by hand because Frame expects the application's Tick to return true,
    // and this one must return false.
    g_nowMs += 40;
    EXPECT_FALSE(app->Tick());
    EXPECT_EQ(app->GetWorld(), nullptr);
    EXPECT_EQ(app->GetSettings(), nullptr);
    EXPECT_EQ(GetGameWorld(), nullptr);
    EXPECT_TRUE(log.Contains("Program should quit normally now...\n"));
    EXPECT_FALSE(app->Tick());

    // The quit message ends the loop.
    platform::MSG message;
    bool quit = false;
    // The whole queue is drained and the answer kept, since other messages may stand before or
    // after the quit message.
    while (platform::PeekMessage(message))
        quit = quit || message.message == platform::WM_QUIT;
    EXPECT_TRUE(quit);
}

} // namespace
