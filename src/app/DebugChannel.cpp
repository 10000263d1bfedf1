/*
 * Checks the channel before formatting, so a message for another channel costs no formatting.
 */
#include "app/DebugChannel.h"

#include "app/GameWorld.h"
#include "core/Log.h"

#include <cstdarg>
#include <cstdio>

void DebugChannelPrintf(int32_t channel, const char* format, ...)
{
    const CGameWorld* world = GetGameWorld();
    if (!format || channel != (world ? world->GetDebugChannel() : 0))
        return;
    char buffer[DEBUG_PRINTF_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // Passed as an argument, so percent signs in the finished text stay literal.
    DebugPrintf("%s", buffer);
}
