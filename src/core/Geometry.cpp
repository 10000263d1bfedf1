#include "core/Geometry.h"

#include <cmath>

float WrapToRange(float x, float low, float high)
{
    const float range = high - low;
    if (range == 0.0f)
        return low;
    if (x < low)
        return x + range * std::ceil((low - x) / range);
    if (x >= high)
        return x - range * std::ceil((x - high) / range);
    return x;
}
