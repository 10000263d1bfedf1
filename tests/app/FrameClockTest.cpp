// The frame's stopwatches: every tick and every render measures the counter's read cost again,
// and a stopwatch calibrates again when the counter source changes under it.
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Profiler.h"
#include "platform/winmm/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

std::thread::id g_countedThread;
std::atomic<int64_t> g_reads{0};
std::atomic<int64_t> g_otherReads{0};
// How far the counter moves a read; a calibration measures it as the read cost.
std::atomic<int64_t> g_step{10};
std::atomic<int64_t> g_counter{0};

// A counter that moves g_step counts a read; reads of the test's own thread are counted.
int64_t CountedReading()
{
    if (std::this_thread::get_id() == g_countedThread)
        ++g_reads;
    return g_counter += g_step;
}

int64_t OtherReading()
{
    return 3 * ++g_otherReads;
}

class FrameClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_countedThread = std::this_thread::get_id();
        g_reads = 0;
        g_step = 10;
    }
    void TearDown() override
    {
        platform::SetPerformanceCounterSource(nullptr);
        CStopwatch::ResetCalibration();
    }
};

TEST_F(FrameClockTest, TicksAndRendersCalibrateAgain)
{
    GetWorldSeams() = CWorldSeams{};
    CGameWorld world;
    world.Init(nullptr, nullptr, nullptr, true);
    // The process-wide profiler measures its own sections when it is first made: made here, before
    // the counter is scripted.
    GetProfiler();
    platform::SetPerformanceCounterSource(&CountedReading);
    g_step = 10;
    CStopwatch first;
    first.Start();
    EXPECT_GE(g_reads, 40); // 20 pairs, then the start
    EXPECT_EQ(CStopwatch::GetMinimumReadCost(), 10);

    // Reads now cost 4 counts: the tick measures them again.
    g_step = 4;
    EXPECT_TRUE(world.Tick(0.033f));
    EXPECT_EQ(CStopwatch::GetMinimumReadCost(), 4);

    // And 7 counts: so does the render.
    g_step = 7;
    world.Render(nullptr, 0.033f);
    EXPECT_EQ(CStopwatch::GetMinimumReadCost(), 7);
    EXPECT_EQ(CStopwatch::GetMode(), CStopwatch::MODE_PERFORMANCE_COUNTER);
    g_step = 10;
}

TEST_F(FrameClockTest, AnotherCounterSourceIsCalibratedBeforeItsFirstMeasurement)
{
    platform::SetPerformanceCounterSource(&CountedReading);
    CStopwatch stopwatch;
    stopwatch.Start();
    EXPECT_EQ(CStopwatch::GetMinimumReadCost(), 10);

    // Started again on the same source: one read, no calibration.
    g_reads = 0;
    stopwatch.Start();
    EXPECT_EQ(g_reads, 1);

    // A source 3 counts a read: the next start measures it.
    platform::SetPerformanceCounterSource(&OtherReading);
    stopwatch.Start();
    EXPECT_EQ(CStopwatch::GetMinimumReadCost(), 3);
    EXPECT_EQ(CStopwatch::GetMode(), CStopwatch::MODE_PERFORMANCE_COUNTER);

    // Back on the first source, it is measured again.
    platform::SetPerformanceCounterSource(&CountedReading);
    stopwatch.Start();
    EXPECT_EQ(CStopwatch::GetMinimumReadCost(), 10);
}

} // namespace
