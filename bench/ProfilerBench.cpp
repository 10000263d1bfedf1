/*
 * Measures what a BeginSection and EndSection pair costs when the profiler is stopped, when it
 * records another category, and when it records the section's own, singly and nested. All four
 * work on the one profiler from GetProfiler(), so each sets the mode it needs before its loop, and
 * those that start it stop it afterwards, leaving nothing running for the next.
 */
#include "core/Profiler.h"

#include <benchmark/benchmark.h>

static void BM_IdleSection(benchmark::State& state)
{
    CProfiler& profiler = GetProfiler();
    profiler.Stop(false);
    for (auto _ : state)
    {
        profiler.BeginSection("GameWorld::Tick", PROFILE_TICK);
        benchmark::DoNotOptimize(profiler.EndSection("GameWorld::Tick", PROFILE_TICK));
    }
}
BENCHMARK(BM_IdleSection);

// A section of a category that is not being profiled: still only the mask test.
static void BM_UnmatchedSection(benchmark::State& state)
{
    CProfiler& profiler = GetProfiler();
    profiler.Start(PROFILE_RENDER, true);
    for (auto _ : state)
    {
        profiler.BeginSection("GameWorld::Tick", PROFILE_TICK);
        benchmark::DoNotOptimize(profiler.EndSection("GameWorld::Tick", PROFILE_TICK));
    }
    profiler.Stop(false);
}
BENCHMARK(BM_UnmatchedSection);

static void BM_ActiveSection(benchmark::State& state)
{
    CProfiler& profiler = GetProfiler();
    profiler.Start(PROFILE_TICK, false);
    int64_t sinceReset = 0;
    for (auto _ : state)
    {
        profiler.BeginSection("GameWorld::Tick", PROFILE_TICK);
        benchmark::DoNotOptimize(profiler.EndSection("GameWorld::Tick", PROFILE_TICK));
        // Samples pile up one per run; start afresh now and then to keep memory flat.
        if (++sinceReset == (1 << 20))
        {
            // Every 1,048,576 iterations the profiler is started again, with the clock paused so
            // that dropping the samples is not charged to the sections.
            state.PauseTiming();
            profiler.Start(PROFILE_TICK, false);
            sinceReset = 0;
            state.ResumeTiming();
        }
    }
    profiler.Stop(false);
}
BENCHMARK(BM_ActiveSection);

static void BM_ActiveNestedSections(benchmark::State& state)
{
    CProfiler& profiler = GetProfiler();
    profiler.Start(PROFILE_TICK, false);
    int64_t sinceReset = 0;
    for (auto _ : state)
    {
        profiler.BeginSection("GameWorld::Tick", PROFILE_TICK);
        profiler.BeginSection("LogicLayer::Tick", PROFILE_TICK);
        // Sections close in reverse order, the inner one before the outer, with the same name and
        // category they were opened with.
        profiler.EndSection("LogicLayer::Tick", PROFILE_TICK);
        benchmark::DoNotOptimize(profiler.EndSection("GameWorld::Tick", PROFILE_TICK));
        // Counts iterations, not sections; with two sections in each, twice as many have run by
        // the time of a restart as in the single case.
        if (++sinceReset == (1 << 20))
        {
            state.PauseTiming();
            profiler.Start(PROFILE_TICK, false);
            sinceReset = 0;
            state.ResumeTiming();
        }
    }
    profiler.Stop(false);
}
BENCHMARK(BM_ActiveNestedSections);
