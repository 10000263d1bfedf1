/*
 * Times named sections and logs their statistics. BeginMeasured looks up or creates the section,
 * pushes it on the stack of open sections and starts its stopwatch; EndMeasured stops the one on
 * top and appends a sample that Report later sums. The stopwatches share one clock mode and read
 * cost, while each keeps its own start and scale. The constructor runs the profiler on itself to
 * learn what a nested section costs, so later samples can be corrected for it.
 */
#include "core/Profiler.h"

#include "core/Log.h"
#include "platform/win32/Process.h"
#include "platform/winmm/Time.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
constexpr int64_t kInitialReadCost = 200;
constexpr int32_t kCalibrationReads = 20;
constexpr int32_t kOverheadSections = 1000;

std::atomic<int32_t> g_stopwatchMode{CStopwatch::MODE_NOT_CALIBRATED};
std::atomic<int64_t> g_minimumReadCost{kInitialReadCost};
// The counter source the calibration measured; another one needs its own calibration.
std::atomic<platform::PerformanceCounterSource> g_calibratedSource{nullptr};

char LowerCase(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}
} // namespace

CStopwatch::CStopwatch() : m_frequency(platform::QueryPerformanceFrequency())
{
    m_secondsPerCount = m_frequency > 0 ? 1.0 / double(m_frequency) : 0.001;
}

void CStopwatch::ResetCalibration()
{
    g_stopwatchMode.store(MODE_NOT_CALIBRATED, std::memory_order_relaxed);
}

CStopwatch::Mode CStopwatch::GetMode()
{
    return Mode(g_stopwatchMode.load(std::memory_order_relaxed));
}

int64_t CStopwatch::GetMinimumReadCost()
{
    return g_minimumReadCost.load(std::memory_order_relaxed);
}

void CStopwatch::Calibrate()
{
    // Milliseconds are the fallback: set first, they stay in force when the frequency is not
    // positive and the function returns early.
    g_stopwatchMode.store(MODE_MILLISECONDS, std::memory_order_relaxed);
    g_calibratedSource.store(platform::GetPerformanceCounterSource(), std::memory_order_relaxed);
    m_frequency = platform::QueryPerformanceFrequency();
    if (m_frequency <= 0)
        return;
    m_secondsPerCount = 1.0 / double(m_frequency);
    int64_t minimum = kInitialReadCost;
    for (int32_t i = 0; i < kCalibrationReads; ++i)
    {
        // Only the low 32 bits are compared. If they wrap between the reads, say from 0xFFFFFFF0
        // to 0x10, the difference is negative and the test below drops the sample.
        uint32_t first = uint32_t(platform::QueryPerformanceCounter());
        uint32_t second = uint32_t(platform::QueryPerformanceCounter());
        int64_t cost = int64_t(second) - int64_t(first);
        if (cost >= 0 && cost < minimum)
            minimum = cost;
    }
    g_minimumReadCost.store(minimum, std::memory_order_relaxed);
    g_stopwatchMode.store(MODE_PERFORMANCE_COUNTER, std::memory_order_relaxed);
}

void CStopwatch::Start()
{
    if (GetMode() == MODE_NOT_CALIBRATED ||
        g_calibratedSource.load(std::memory_order_relaxed) != platform::GetPerformanceCounterSource())
        Calibrate();
    // The unit of m_startCount follows the mode, milliseconds or counts, and Stop reads the mode
    // again to interpret it.
    m_startCount = GetMode() == MODE_MILLISECONDS ? int64_t(platform::timeGetTime()) : platform::QueryPerformanceCounter();
}

double CStopwatch::Stop()
{
    // Unsigned subtraction survives the wrap of timeGetTime: a start of 0xFFFFFFF0 and an end of
    // 0x10 give 32 ms, so 0.032 seconds.
    if (GetMode() == MODE_MILLISECONDS)
        return double(uint32_t(platform::timeGetTime() - uint32_t(m_startCount))) * 0.001;
    int64_t counts = platform::QueryPerformanceCounter() - m_startCount - GetMinimumReadCost();
    return double(counts) * m_secondsPerCount;
}

bool CProfiler::NameEqual::operator()(const char* a, const char* b) const
{
    // Stops at the first difference or at the end of a; the last comparison then succeeds only
    // when both strings ended together.
    for (; *a && LowerCase(*a) == LowerCase(*b); ++a, ++b)
    {
    }
    return LowerCase(*a) == LowerCase(*b);
}

CProfiler::CProfiler()
{
    Start(PROFILE_CALIBRATION, true);
    BeginSection("base", PROFILE_CALIBRATION);
    for (int32_t i = 0; i < kOverheadSections; ++i)
    {
        BeginSection("test", PROFILE_CALIBRATION);
        EndSection("test", PROFILE_CALIBRATION);
    }
    // m_nestedOverhead is still 0 here and EndSection returns raw time, so this is the cost of one
    // begin and end pair: 0.002 seconds for 1000 pairs gives 0.000002.
    m_nestedOverhead = EndSection("base", PROFILE_CALIBRATION) * (1.0f / float(kOverheadSections));
    Stop(false);
}

void CProfiler::Start(uint16_t mask, bool bExactMatch)
{
    Reset();
    m_startTime = platform::timeGetTime();
    m_activeMask = mask;
    m_exactMatch = bExactMatch;
}

void CProfiler::Stop(bool bReport)
{
    // Report needs the samples that Reset deletes, so it must come first.
    if (bReport)
        Report();
    Reset();
    m_openSections.shrink_to_fit();
    m_activeMask = 0;
}

void CProfiler::Reset()
{
    // Open sections die with the table; their ends then find nothing open.
    m_openSections.clear();
    m_sections.clear();
}

void CProfiler::BeginMeasured(const char* name, uint16_t mask)
{
    if (!name)
        return;
    auto found = m_sections.find(name);
    if (found == m_sections.end())
    {
        auto section = std::make_unique<CProfileSection>();
        section->m_name = name;
        section->m_categoryMask = mask;
        CStopwatch::ResetCalibration();
        // The map owns the section through a unique_ptr, so its address stays the same when the
        // map rehashes and the pointers in m_openSections remain valid until Reset.
        found = m_sections.emplace(section->m_name, std::move(section)).first;
    }
    CProfileSection* section = found->second.get();
    // Every enclosing section counts this one, not just the nearest: with C inside B inside A, A
    // ends with 2 and B with 1.
    for (CProfileSection* open : m_openSections)
        ++open->m_nestedCount;
    m_openSections.push_back(section);
    // Begun again while open, a section keeps its first start.
    if (!section->m_running)
    {
        section->m_running = true;
        section->m_stopwatch.Start();
    }
}

float CProfiler::EndMeasured(const char* name)
{
    if (m_openSections.empty())
        return 0.0f;
    CProfileSection* section = m_openSections.back();
    float raw = float(section->m_stopwatch.Stop());
    // Only the cost of measuring the nested sections is taken off; their running time stays in. A
    // raw 0.005 with 3 nested sections and an overhead of 0.000002 is stored as 0.004994, while
    // the caller gets 0.005.
    section->m_samples.push_back({platform::timeGetTime(), raw - float(section->m_nestedCount) * m_nestedOverhead});
    section->m_running = false;
    section->m_nestedCount = 0;
    if (!name || section->m_name != name)
        platform::MessageBox("Profile Section Mismatch!", name ? name : "");
    m_openSections.pop_back();
    return raw;
}

const CProfileSection* CProfiler::FindSection(const char* name) const
{
    if (!name)
        return nullptr;
    auto found = m_sections.find(name);
    return found != m_sections.end() ? found->second.get() : nullptr;
}

void CProfiler::Report()
{
    DebugPrintf("\nProfile Results:              Percent:  TotalTime:  Calls:    AverageTime:    MinTime:    MaxTime:\n"
                "----------------------------------------------------------------------------------------\n");
    struct Total
    {
        CProfileSection* m_section;
        float m_total;
    };
    std::vector<Total> totals;
    // Ranking and the divisor of the first column use all samples since the last Reset, while the
    // other figures cover only those since the last report.
    float largest = 0.0f;
    for (auto& [name, section] : m_sections)
    {
        float total = 0.0f;
        for (const CProfileSample& sample : section->m_samples)
            total += sample.m_seconds;
        totals.push_back({section.get(), total});
        largest = std::max(largest, total);
    }
    if (!(largest > 0.0f))
        return;
    std::stable_sort(totals.begin(), totals.end(), [](const Total& a, const Total& b) { return a.m_total > b.m_total; });

    for (const Total& entry : totals)
    {
        CProfileSection& section = *entry.m_section;
        // Pads the name to 30 columns but cuts it at 29, which leaves a blank before the numbers.
        DebugPrintf("%-30.29s", section.m_name.c_str());
        // Samples are appended in time order, so the ones since the last report are the tail.
        uint32_t count = 0;
        float sum = 0.0f;
        float minimum = 0.0f;
        float maximum = 0.0f;
        for (size_t i = section.m_reportedCount; i < section.m_samples.size(); ++i)
        {
            float seconds = section.m_samples[i].m_seconds;
            // The first sample seeds both bounds; starting from 0 would hide a minimum above zero.
            minimum = count == 0 ? seconds : std::min(minimum, seconds);
            maximum = count == 0 ? seconds : std::max(maximum, seconds);
            sum += seconds;
            ++count;
        }
        section.m_reportedCount = section.m_samples.size();
        float average = count ? sum / float(count) : 0.0f;
        DebugPrintf("%1.7f %9.6f %7u %15.6f %11.6f %11.6f", sum / largest, sum, count, average, minimum, maximum);
        DebugPrintf("\n");
    }
    DebugPrintf("Done Profile Report!\n\n");
    m_lastReportTime = platform::timeGetTime();
}

CProfiler& GetProfiler()
{
    // Constructed by the first call, which therefore also pays for the 1000 calibration sections.
    static CProfiler profiler;
    return profiler;
}
