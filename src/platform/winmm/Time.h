// Clocks: the millisecond clock (wraps at 32 bits like timeGetTime) and the high-resolution counter.
#pragma once

#include <cstdint>

namespace platform
{

uint32_t timeGetTime();
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
// Tests script the high-resolution counter: while set, every read returns the source's next value;
// null restores the clock.
using PerformanceCounterSource = int64_t (*)();
void SetPerformanceCounterSource(PerformanceCounterSource source);
// The source set now; null while the clock is read.
PerformanceCounterSource GetPerformanceCounterSource();
// Tests script the millisecond clock the same way; null restores the clock.
using MillisecondClockSource = uint32_t (*)();
void SetMillisecondClockSource(MillisecondClockSource source);
void Sleep(uint32_t milliseconds);

} // namespace platform
