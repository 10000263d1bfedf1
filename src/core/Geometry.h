// Free geometry functions over the vectors, boxes and planes: periodic wrapping and the like.
// None keeps state; all are single-precision.
#pragma once

// x wrapped periodically into the closed range [low, high]: high and whole ranges above it give
// high, whole ranges below low give low. An empty range (low == high) gives low.
float WrapToRange(float x, float low, float high);
