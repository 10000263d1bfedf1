// The log of one debug channel: a message is written only while the world's debug channel is the
// one it names (channel 0 when no world exists), so channel 0 is for messages always wanted.
#pragma once

#include <cstdint>

// Formats exactly as DebugPrintf does (at most 1023 characters) and logs the text.
void DebugChannelPrintf(int32_t channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
