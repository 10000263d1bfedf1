// The C runtime's random generator as the game rules expect it: range 0..32767 and the sequence of
// the Windows runtime. Engine code uses these, never the C library's rand (its range differs).
#pragma once

#include <cstdint>

namespace platform
{

constexpr int RAND_MAXIMUM = 0x7FFF;

// Per thread, like the Windows runtime; each thread starts as if seeded with 1.
int rand();
void srand(uint32_t seed);

} // namespace platform
