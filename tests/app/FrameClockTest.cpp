// The frame's stopwatches share one calibration: a tick or a render reads the counter for its own
// timing only, and a stopwatch calibrates again when the counter source changes under it.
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

// A counter that moves 10 counts a read; only the test's own thread is counted.
int64_t CountedReading()
{
    if (std::this_thread::get_id() == g_countedThread)
        return 10 * ++g_reads;
    return 10 * ++g_otherReads;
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
    }
    void TearDown() override
    {
        platform::SetPerformanceCounterSource(nullptr);
        CStopwatch::ResetCalibration();
    }
};

TEST_F(FrameClockTest, TicksAndRendersDoNotCalibrateAgain)
{
    GetWorldSeams() = CWorldSeams{};
    CGameWorld world;
    world.Init(nullptr, nullptr, nullptr, true);
    platform::SetPerformanceCounterSource(&CountedReading);
    CStopwatch first;
    first.Start();
    const int64_t afterCalibration = g_reads;
    EXPECT_GE(afterCalibration, 40); // 20 pairs, then the start

    for (int frame = 0; frame < 5; ++frame)
    {
        const int64_t before = g_reads;
        EXPECT_TRUE(world.Tick(0.033f));
        world.Render(nullptr, 0.033f);
        // A calibration alone is 40 reads.
        EXPECT_LT(g_reads - before, 20) << "frame " << frame;
    }
    EXPECT_EQ(CStopwatch::GetMode(), CStopwatch::MODE_PERFORMANCE_COUNTER);
    EXPECT_EQ(CStopwatch::GetMinimumReadCost(), 10);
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
