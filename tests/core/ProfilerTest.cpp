/*
 * Times named sections with a CProfiler and short intervals with a CStopwatch, against the live
 * performance counter except where one test feeds in scripted readings. A profiler is started with
 * a mask, sections are begun and ended under it, and the samples they leave are read back through
 * FindSection or compared with the printed report; BusyFor supplies elapsed time where an amount
 * matters. Because real durations vary, the tests use bounds or recompute the expected value from
 * the recorded samples. The stopwatch's mode and read cost are shared by all stopwatches, so its
 * tests reset them.
 */
#include "core/Profiler.h"

#include "platform/winmm/Time.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace
{
// Keeps the counter busy for at least the given seconds, measured by the counter itself.
void BusyFor(double seconds)
{
    int64_t start = platform::QueryPerformanceCounter();
    // The product is cut to whole counts. For 0 seconds the loop condition fails at its first
    // check.
    auto counts = int64_t(seconds * double(platform::QueryPerformanceFrequency()));
    while (platform::QueryPerformanceCounter() - start < counts)
    {
    }
}

void RunSection(CProfiler& profiler, const char* name, uint16_t mask, double seconds = 0.0)
{
    profiler.BeginSection(name, mask);
    BusyFor(seconds);
    profiler.EndSection(name, mask);
}

size_t SampleCount(const CProfiler& profiler, const char* name)
{
    const CProfileSection* section = profiler.FindSection(name);
    return section ? section->m_samples.size() : 0;
}

TEST(Profiler, MeasuresOnlyMatchingSections)
{
    // With the exact flag a section has to carry every active bit, so TICK alone is not measured
    // while TICK | RENDER is active. Without the flag one shared bit is enough, and the same
    // section is measured.
    struct Case
    {
        uint16_t m_active;
        bool m_exact;
        uint16_t m_section;
        bool m_measured;
    };
    const Case cases[] = {
        {PROFILE_TICK, true, PROFILE_TICK | PROFILE_RENDER, true},
        {PROFILE_TICK, true, PROFILE_RENDER, false},
        {PROFILE_TICK | PROFILE_RENDER, false, PROFILE_TICK, true},
        {PROFILE_TICK | PROFILE_RENDER, false, PROFILE_RENDER, true},
        {PROFILE_TICK | PROFILE_RENDER, false, PROFILE_LOADING, false},
        {PROFILE_TICK | PROFILE_RENDER, true, PROFILE_TICK, false},
        {PROFILE_TICK | PROFILE_RENDER, true, 0xFFFF, true},
        {0xFFFF, false, PROFILE_TERRAIN_PATCHES, true},
    };
    CProfiler profiler;
    for (const Case& c : cases)
    {
        // Starting again drops the samples of the previous case; otherwise the count of 1 expected
        // below would grow from case to case.
        profiler.Start(c.m_active, c.m_exact);
        RunSection(profiler, "Section", c.m_section);
        EXPECT_EQ(SampleCount(profiler, "Section"), c.m_measured ? 1u : 0u)
            << c.m_active << (c.m_exact ? " exact " : " any ") << c.m_section;
    }
}

TEST(Profiler, IdleProfilerMeasuresNothing)
{
    CProfiler profiler;
    EXPECT_FALSE(profiler.IsActive());
    profiler.BeginSection("GameWorld::Tick", 0xFFFF);
    EXPECT_EQ(profiler.EndSection("GameWorld::Tick", 0xFFFF), 0.0f);
    // The idle begin must not leave an entry behind either.
    EXPECT_EQ(profiler.FindSection("GameWorld::Tick"), nullptr);
}

TEST(Profiler, OverheadOfNestedSectionsIsSubtracted)
{
    CProfiler profiler;
    float overhead = profiler.GetNestedOverhead();
    EXPECT_GT(overhead, 0.0f);

    profiler.Start(PROFILE_TICK, false);
    profiler.BeginSection("Outer", PROFILE_TICK);
    for (int i = 0; i < 10; ++i)
        RunSection(profiler, "Inner", PROFILE_TICK);
    float raw = profiler.EndSection("Outer", PROFILE_TICK);
    EXPECT_GT(raw, 0.0f);

    const CProfileSection* outer = profiler.FindSection("Outer");
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->m_samples.size(), 1u);
    // EndSection returns the raw time, while the stored sample has one overhead taken off for each
    // of the ten sections run inside.
    EXPECT_FLOAT_EQ(outer->m_samples[0].m_seconds, raw - 10.0f * overhead);
    // The count goes back to 0 when the section ends; if it did not, the next run of Outer would
    // be charged for the same ten again.
    EXPECT_EQ(outer->m_nestedCount, 0);
    EXPECT_FALSE(outer->m_running);
    EXPECT_EQ(SampleCount(profiler, "Inner"), 10u);

    // Without inner sections this run is not corrected.
    profiler.BeginSection("Outer", PROFILE_TICK);
    raw = profiler.EndSection("Outer", PROFILE_TICK);
    EXPECT_FLOAT_EQ(outer->m_samples[1].m_seconds, raw);
}

TEST(Profiler, RecursiveSectionKeepsItsFirstStart)
{
    CProfiler profiler;
    profiler.Start(PROFILE_TICK, true);
    profiler.BeginSection("Recurse", PROFILE_TICK);
    // This millisecond lies between the two begins. If the second begin restarted the section, the
    // inner time would miss it and come out near 0.
    BusyFor(0.001);
    profiler.BeginSection("Recurse", PROFILE_TICK);
    float inner = profiler.EndSection("Recurse", PROFILE_TICK);
    float outer = profiler.EndSection("Recurse", PROFILE_TICK);
    // Both ends measure from the first begin.
    EXPECT_GE(inner, 0.0009f);
    EXPECT_GE(outer, inner);
    EXPECT_EQ(SampleCount(profiler, "Recurse"), 2u);
}

TEST(Profiler, SectionsAreFoundWithoutRegardToCase)
{
    CProfiler profiler;
    profiler.Start(PROFILE_TICK, false);
    RunSection(profiler, "LogicLayer::Tick", PROFILE_TICK);
    RunSection(profiler, "LOGICLAYER::TICK", PROFILE_TICK);
    const CProfileSection* section = profiler.FindSection("logiclayer::tick");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->m_name, "LogicLayer::Tick");
    EXPECT_EQ(section->m_samples.size(), 2u);
    EXPECT_EQ(profiler.FindSection("LogicLayer::Tock"), nullptr);
}

TEST(Profiler, MismatchedEndShowsMessageAndPopsTheOpenSection)
{
    CProfiler profiler;
    profiler.Start(PROFILE_TICK, false);
    profiler.BeginSection("A", PROFILE_TICK);
    testing::internal::CaptureStderr();
    profiler.EndSection("B", PROFILE_TICK);
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("MessageBox: B: Profile Section Mismatch!"), std::string::npos) << shown;
    // The time goes to A, the section that was open, and the name passed to the end creates no
    // entry.
    EXPECT_EQ(SampleCount(profiler, "A"), 1u);
    EXPECT_EQ(profiler.FindSection("B"), nullptr);

    // The end check compares exact bytes even though lookup ignores case.
    profiler.BeginSection("Patch", PROFILE_TICK);
    testing::internal::CaptureStderr();
    profiler.EndSection("patch", PROFILE_TICK);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Profile Section Mismatch!"), std::string::npos);

    // Nothing is open any more: ending returns 0 and records nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(profiler.EndSection("A", PROFILE_TICK), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(SampleCount(profiler, "A"), 1u);
}

TEST(Profiler, StartWhileSectionsAreOpenDiscardsThem)
{
    CProfiler profiler;
    profiler.Start(PROFILE_TICK, false);
    profiler.BeginSection("Open", PROFILE_TICK);
    profiler.Start(PROFILE_TICK, false);
    EXPECT_EQ(profiler.FindSection("Open"), nullptr);
    EXPECT_EQ(profiler.EndSection("Open", PROFILE_TICK), 0.0f);
    profiler.Stop(false);
    EXPECT_FALSE(profiler.IsActive());
}

// Rebuilds one report line from the recorded samples. The from argument skips those an earlier
// report has counted, and largest divides the share column, so a section whose sum equals it shows
// 1.0000000. The name is cut to 29 characters in a field of 30, which keeps at least one blank
// before the share.
std::string ExpectedLine(const CProfileSection& section, float largest, size_t from)
{
    uint32_t count = 0;
    float sum = 0, minimum = 0, maximum = 0;
    for (size_t i = from; i < section.m_samples.size(); ++i)
    {
        float s = section.m_samples[i].m_seconds;
        // The first sample sets both extremes. Starting from 0 instead would leave the minimum at
        // 0 for positive times.
        minimum = count ? std::min(minimum, s) : s;
        maximum = count ? std::max(maximum, s) : s;
        sum += s;
        ++count;
    }
    char line[256];
    std::snprintf(line, sizeof(line), "%-30.29s%1.7f %9.6f %7u %15.6f %11.6f %11.6f\n", section.m_name.c_str(),
                  double(sum / largest), double(sum), count, double(count ? sum / float(count) : 0.0f),
                  double(minimum), double(maximum));
    return line;
}

float Total(const CProfileSection& section)
{
    float total = 0;
    for (const CProfileSample& sample : section.m_samples)
        total += sample.m_seconds;
    return total;
}

TEST(Profiler, ReportListsSectionsLargestFirstInTheFixedFormat)
{
    const char* longName = "CSceneDrawContext::RenderDeferredQueue";
    CProfiler profiler;
    profiler.Start(PROFILE_RENDER, false);
    RunSection(profiler, "Small", PROFILE_RENDER);
    RunSection(profiler, longName, PROFILE_RENDER, 0.002);
    RunSection(profiler, longName, PROFILE_RENDER, 0.001);
    RunSection(profiler, "Middle", PROFILE_RENDER, 0.0005);

    std::vector<const CProfileSection*> sections = {profiler.FindSection("Small"), profiler.FindSection(longName),
                                                    profiler.FindSection("Middle")};
    // The order comes from the measured totals, since a delay during a short section can make it
    // the longest.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const CProfileSection* a, const CProfileSection* b) { return Total(*a) > Total(*b); });
    std::string expected = "\nProfile Results:              Percent:  TotalTime:  Calls:    AverageTime:    MinTime:    MaxTime:\n"
                           "----------------------------------------------------------------------------------------\n";
    for (const CProfileSection* section : sections)
        expected += ExpectedLine(*section, Total(*sections[0]), 0);
    expected += "Done Profile Report!\n\n";

    test::LogCapture log;
    profiler.Report();
    EXPECT_EQ(log.Text(), expected);
    // The long name is cut to 29 characters and a blank (its share depends on the machine's timing).
    EXPECT_TRUE(log.Contains("\nCSceneDrawContext::RenderDefe "));
}

TEST(Profiler, SecondReportCountsOnlyNewSamples)
{
    CProfiler profiler;
    profiler.Start(PROFILE_LOADING, false);
    for (int i = 0; i < 3; ++i)
        RunSection(profiler, "Load", PROFILE_LOADING, 0.0001);
    const CProfileSection& section = *profiler.FindSection("Load");
    {
        test::LogCapture log;
        profiler.Report();
        EXPECT_TRUE(log.Contains(ExpectedLine(section, Total(section), 0))) << log.Text();
        // The count is right-aligned in seven columns after a separating blank, hence seven blanks
        // before the digit.
        EXPECT_TRUE(log.Contains("       3 ")) << log.Text();
    }
    for (int i = 0; i < 2; ++i)
        RunSection(profiler, "Load", PROFILE_LOADING, 0.0001);
    // Built before Stop, after which the section can no longer be found. The sum covers the two
    // new samples but the divisor all five, so the share is below 1.
    std::string second = ExpectedLine(section, Total(section), 3);
    test::LogCapture log;
    profiler.Stop(true);
    EXPECT_TRUE(log.Contains(second)) << log.Text();
    EXPECT_TRUE(log.Contains("       2 ")) << log.Text();
    EXPECT_FALSE(profiler.IsActive());
    EXPECT_EQ(profiler.FindSection("Load"), nullptr);
}

TEST(Profiler, ReportWithoutTimeListsNoSections)
{
    CProfiler profiler;
    profiler.Start(PROFILE_TICK, false);
    test::LogCapture log;
    profiler.Report();
    EXPECT_TRUE(log.Contains("Profile Results:"));
    // No section has run, so the report has no time to share out; it prints its heading and leaves
    // out the closing line.
    EXPECT_FALSE(log.Contains("Done Profile Report!"));
}

TEST(Profiler, ProcessWideProfilerIsMadeOnce)
{
    CProfiler& profiler = GetProfiler();
    EXPECT_EQ(&profiler, &GetProfiler());
    EXPECT_FALSE(profiler.IsActive());
    EXPECT_GT(profiler.GetNestedOverhead(), 0.0f);
}

TEST(Stopwatch, CalibratesAndSubtractsTheReadCost)
{
    CStopwatch stopwatch;
    stopwatch.Calibrate();
    EXPECT_EQ(CStopwatch::GetMode(), CStopwatch::MODE_PERFORMANCE_COUNTER);
    EXPECT_GE(CStopwatch::GetMinimumReadCost(), 0);
    EXPECT_LE(CStopwatch::GetMinimumReadCost(), 200);

    CStopwatch::ResetCalibration();
    EXPECT_EQ(CStopwatch::GetMode(), CStopwatch::MODE_NOT_CALIBRATED);
    // Start calibrates by itself when no calibration has been made.
    stopwatch.Start();
    EXPECT_EQ(CStopwatch::GetMode(), CStopwatch::MODE_PERFORMANCE_COUNTER);
    BusyFor(0.002);
    double seconds = stopwatch.Stop();
    // Stop takes off at most 200 counts for the read, so the bound is lowered by that much.
    EXPECT_GE(seconds, 0.002 - 200.0 / double(platform::QueryPerformanceFrequency()));
}

// Counter readings the stopwatch takes in turn.
std::vector<int64_t> g_readings;
size_t g_nextReading = 0;
// The counter source is set as a plain function pointer, so the script lives in globals. Once it
// is used up the last reading repeats; it must not be empty.
int64_t NextReading()
{
    return g_nextReading < g_readings.size() ? g_readings[g_nextReading++] : g_readings.back();
}

TEST(Stopwatch, TheCheapestCounterReadIsTakenOffEveryMeasurement)
{
    // Calibration reads 20 back-to-back pairs and keeps the smallest non-negative difference of their
    // low 32 bits, starting from 200.
    g_readings.clear();
    for (int pair = 0; pair < 20; ++pair)
    {
        const int64_t at = 1000000 * (pair + 1);
        int64_t cost = 90 + pair; // all above the 7 below
        if (pair == 3)
            cost = 7;
        if (pair == 5)
            cost = -3; // the counter went back: not a cost
        g_readings.push_back(at);
        g_readings.push_back(at + cost);
    }
    // Across a wrap of the low 32 bits the difference is negative too, although the whole values
    // are 5 apart.
    g_readings[14] = 0x1FFFFFFFEll;
    // The low halves are 0xFFFFFFFE and 3. Subtracted with 32-bit wrapping they would give 5 and
    // beat the 7 of pair 3.
    g_readings[15] = 0x200000003ll;
    g_readings.push_back(50000000); // Start
    g_readings.push_back(50000500); // Stop: 500 counts later
    g_nextReading = 0;

    platform::SetPerformanceCounterSource(&NextReading);
    CStopwatch::ResetCalibration();
    CStopwatch stopwatch;
    stopwatch.Start();
    const double seconds = stopwatch.Stop();
    // The real source goes back before the checks, so a later test can't read the script.
    platform::SetPerformanceCounterSource(nullptr);

    // Start needed calibration after the reset and took 40 readings for it, then one for itself;
    // Stop took the last, 42 in all.
    EXPECT_EQ(g_nextReading, g_readings.size());
    EXPECT_EQ(CStopwatch::GetMode(), CStopwatch::MODE_PERFORMANCE_COUNTER);
    EXPECT_EQ(CStopwatch::GetMinimumReadCost(), 7);
    EXPECT_DOUBLE_EQ(seconds, (500.0 - 7.0) / double(platform::QueryPerformanceFrequency()));

    // With no cheaper read than 200 counts the cost stays 200.
    for (size_t i = 0; i + 1 < 40; i += 2)
        g_readings[i + 1] = g_readings[i] + 250;
    // Without the rewind the used-up script would repeat its last reading, and each pair would
    // cost 0.
    g_nextReading = 0;
    platform::SetPerformanceCounterSource(&NextReading);
    stopwatch.Calibrate();
    platform::SetPerformanceCounterSource(nullptr);
    EXPECT_EQ(CStopwatch::GetMinimumReadCost(), 200);
    // Forgets the scripted cost so that the next stopwatch measures the real counter.
    CStopwatch::ResetCalibration();
}

} // namespace
