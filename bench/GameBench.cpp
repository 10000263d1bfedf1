// A whole headless game of the television show (mode 0, every offer refused), from a fresh world to
// its destruction. Time is the wall clock, CPU the process's CPU time over every thread: the gap is
// time spent waiting (the task manager's worker, timers), not working.
#include "../tests/game/GameTestSupport.h"
#include "../tests/game/HeadlessDriver.h"

#include "core/DebugSwitches.h"
#include "platform/crt/Random.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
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
