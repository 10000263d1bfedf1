// Small bit helpers shared by the texture and art code.
#pragma once

#include <cstdint>

// How many bits of value are set.
int32_t CountSetBits(uint32_t value);
// Index of the highest set bit; -1 for 0.
int32_t HighestBitIndex(uint32_t value);
