/*
 * Wraps the standard bit functions for 32-bit values.
 */
#include "core/Bits.h"

#include <bit>

int32_t CountSetBits(uint32_t value)
{
    return int32_t(std::popcount(value));
}

int32_t HighestBitIndex(uint32_t value)
{
    // For 0x50, 25 leading zeros give index 6.
    return value == 0 ? -1 : int32_t(31 - std::countl_zero(value));
}
