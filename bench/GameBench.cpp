// A whole headless game of the television show (mode 0, every offer refused), from a fresh world to
// its destruction. Time is the wall clock, CPU the process's CPU time over every thread: the gap is
// time spent waiting (the task manager's worker, timers), not working.
#include "../tests/game/GameTestSupport.h"
#include "../tests/game/HeadlessDriver.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/Profiler.h"
#include "platform/crt/Random.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <unistd.h>

static void BM_WholeTVShowGame(benchmark::State& state)
{
    test::TempDir home;
    test::ScopedEnv homeEnv("HOME", home.Path().c_str());
    test::ScopedEnv documentsEnv("XDG_DOCUMENTS_DIR", home.Path().c_str());
    EnableCheats = true;
    // The game logs every state; keep the figures readable.
    const int savedOut = ::dup(1);
    std::fflush(stdout);
    (void)!std::freopen("/dev/null", "w", stdout);
    int64_t ticks = 0;
    for (auto _ : state)
    {
        platform::srand(1234);
        test::GameWorldFixture fixture;
        test::GameScript script;
        script.openOrder = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
        test::HeadlessDriver driver(fixture.World(), script);
        if (!driver.StartGame(0) || !driver.Run())
            state.SkipWithError("the game did not end");
        ticks += driver.m_ticks;
    }
    std::fflush(stdout);
    ::dup2(savedOut, 1);
    ::close(savedOut);
    EnableCheats = false;
    state.counters["ticks"] = benchmark::Counter(double(ticks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WholeTVShowGame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One frame of an empty headless world (a tick and a render), as the game loop runs it: the frame
// clock's own cost, with nothing else to do.
static void BM_EmptyWorldFrame(benchmark::State& state)
{
    const CWorldSeams saved = GetWorldSeams();
    GetWorldSeams() = CWorldSeams{};
    {
        CGameWorld world;
        world.Init(nullptr, nullptr, nullptr, true);
        for (auto _ : state)
        {
            world.Tick(0.033f);
            benchmark::DoNotOptimize(world.Render(nullptr, 0.033f));
        }
    }
    GetWorldSeams() = saved;
}
BENCHMARK(BM_EmptyWorldFrame);

// The peer: the two measurements a frame takes (tick and render), each a start and a stop read of
// the steady clock.
static void BM_PlainFrameTiming(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (int measurement = 0; measurement < 2; ++measurement)
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(start);
            const auto stop = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize((stop - start).count());
        }
    }
}
BENCHMARK(BM_PlainFrameTiming);
