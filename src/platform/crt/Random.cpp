/*
 * Steps a per-thread 32-bit linear congruential state and returns its bits 16 to 30.
 */
#include "platform/crt/Random.h"

namespace platform
{

namespace
{
thread_local uint32_t t_state = 1;
}

int rand()
{
    t_state = t_state * 214013u + 2531011u;
    return int((t_state >> 16) & 0x7FFF);
}

void srand(uint32_t seed)
{
    t_state = seed;
}

} // namespace platform
