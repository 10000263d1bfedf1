#include "core/Log.h"

#include "platform/win32/Process.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void DebugPrintf(const char* format, ...)
{
    if (!format)
        return;
    char buffer[DEBUG_PRINTF_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    platform::OutputDebugString(buffer);
    std::fputs(buffer, stdout);
    // Standard output sent to a file is held in blocks: a crash would lose the log's last lines.
    if (std::strchr(buffer, '\n'))
        std::fflush(stdout);
}

void ThrowBadFileException(const char* name)
{
    DebugPrintf("ThrowBadFileException: %s\n", name ? name : "(null)");
}
