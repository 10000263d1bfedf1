/*
 * Reads time from the steady clock unless a replacement source is installed for the clock being
 * asked. The two sources are independent, so one clock can be scripted while the other runs; Sleep
 * heeds neither.
 */
#include "platform/winmm/Time.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform
{

namespace
{
std::atomic<PerformanceCounterSource> g_counterSource{nullptr};
std::atomic<MillisecondClockSource> g_millisecondSource{nullptr};
}

uint32_t timeGetTime()
{
    // Loaded once into a local, so a reset to null cannot fall between the test and the call.
    if (MillisecondClockSource source = g_millisecondSource.load(std::memory_order_relaxed))
        return source();
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Keeps the low 32 bits, which wrap after about 49.7 days.
    return uint32_t(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

int64_t QueryPerformanceCounter()
{
    if (PerformanceCounterSource source = g_counterSource.load(std::memory_order_relaxed))
        return source();
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

int64_t QueryPerformanceFrequency()
{
    // Matches the nanosecond count above; a scripted source is read against this rate too.
    return 1000000000;
}

void SetPerformanceCounterSource(PerformanceCounterSource source)
{
    g_counterSource.store(source, std::memory_order_relaxed);
}

PerformanceCounterSource GetPerformanceCounterSource()
{
    return g_counterSource.load(std::memory_order_relaxed);
}

void SetMillisecondClockSource(MillisecondClockSource source)
{
    g_millisecondSource.store(source, std::memory_order_relaxed);
}

void Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
