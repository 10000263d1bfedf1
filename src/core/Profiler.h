// The named-section profiler and its stopwatch. Sections are opened and closed in pairs under a
// category mask; only sections matching the active mask are timed, one sample per run, and the
// cost of the sections nested inside is subtracted. Main thread only. Idle costs one mask test.
#pragma once

#include "core/StringUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Categories of profiler sections.
constexpr uint16_t PROFILE_CALIBRATION = 0x1;
constexpr uint16_t PROFILE_TICK = 0x2;
constexpr uint16_t PROFILE_RENDER = 0x4;
constexpr uint16_t PROFILE_LOADING = 0x8;
constexpr uint16_t PROFILE_TERRAIN_PATCHES = 0x2000;

// A high-resolution timer that subtracts the cost of one counter read from every measurement.
// The calibration (mode and read cost) is shared by every stopwatch of the process.
class CStopwatch
{
public:
    enum Mode : int32_t
    {
        MODE_NOT_CALIBRATED = 0,
        MODE_PERFORMANCE_COUNTER = 1,
        MODE_MILLISECONDS = 2,
    };

    CStopwatch();
    // Calibrates first when the calibration was reset or the counter source changed since.
    void Start();
    // Seconds since Start.
    double Stop();
    // Chooses the clock and measures the smallest cost of a counter read (at most 200 counts).
    void Calibrate();

    // Makes the next Start of any stopwatch calibrate again.
    static void ResetCalibration();
    static Mode GetMode();
    static int64_t GetMinimumReadCost();

private:
    int64_t m_frequency;
    int64_t m_startCount = 0;
    double m_secondsPerCount;
};

struct CProfileSample
{
    uint32_t m_time; // timeGetTime at the end of the run
    float m_seconds;
};

struct CProfileSection
{
    std::string m_name;
    uint16_t m_categoryMask;
    std::vector<CProfileSample> m_samples;
    // Sections begun while this one was open.
    int32_t m_nestedCount = 0;
    bool m_running = false;
    CStopwatch m_stopwatch;
    // Samples already covered by a report.
    size_t m_reportedCount = 0;
};

class CProfiler
{
public:
    // Measures the cost of one nested section, then stays idle.
    CProfiler();

    // Discards every section and measures the sections matching mask: any shared bit, or with
    // bExactMatch every bit of mask.
    void Start(uint16_t mask, bool bExactMatch);
    // Writes the report to the log when bReport, discards every section and goes idle.
    void Stop(bool bReport);

    void BeginSection(const char* name, uint16_t mask)
    {
        if (Matches(mask))
            BeginMeasured(name, mask);
    }
    // The section's raw seconds; 0 when it is not measured or nothing is open. A name other than
    // the open section's shows "Profile Section Mismatch!" and still closes the open one.
    float EndSection(const char* name, uint16_t mask) { return Matches(mask) ? EndMeasured(name) : 0.0f; }

    // Deletes every section and its samples.
    void Reset();
    // Logs every section, largest total first, with the samples taken since the last report.
    void Report();

    bool Matches(uint16_t mask) const
    {
        return m_activeMask != 0 && (m_exactMatch ? (m_activeMask & mask) == m_activeMask : (m_activeMask & mask) != 0);
    }
    bool IsActive() const { return m_activeMask != 0; }
    float GetNestedOverhead() const { return m_nestedOverhead; }
    // The section of that name, case ignored; null when none.
    const CProfileSection* FindSection(const char* name) const;

private:
    struct NameHash
    {
        using is_transparent = void;
        size_t operator()(const char* name) const { return HashStringNoCase(name); }
        size_t operator()(const std::string& name) const { return HashStringNoCase(name.c_str()); }
    };
    struct NameEqual
    {
        using is_transparent = void;
        bool operator()(const char* a, const char* b) const;
        bool operator()(const std::string& a, const std::string& b) const { return (*this)(a.c_str(), b.c_str()); }
        bool operator()(const char* a, const std::string& b) const { return (*this)(a, b.c_str()); }
        bool operator()(const std::string& a, const char* b) const { return (*this)(a.c_str(), b); }
    };

    void BeginMeasured(const char* name, uint16_t mask);
    float EndMeasured(const char* name);

    std::unordered_map<std::string, std::unique_ptr<CProfileSection>, NameHash, NameEqual> m_sections;
    std::vector<CProfileSection*> m_openSections;
    uint32_t m_startTime = 0;
    uint16_t m_activeMask = 0;
    uint32_t m_lastReportTime = 0;
    float m_nestedOverhead = 0.0f;
    bool m_exactMatch = false;
};

// The process-wide profiler, made on first use.
CProfiler& GetProfiler();
