// Clocks: the millisecond clock (wraps at 32 bits like timeGetTime) and the high-resolution counter.
#pragma once

#include <cstdint>

namespace platform
{

uint32_t timeGetTime();
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
void Sleep(uint32_t milliseconds);

} // namespace platform
