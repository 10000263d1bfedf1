// The log: printf-style text to standard output and the debugger output. One call formats at most
// 1023 characters; a longer message is cut there, never overflowed.
#pragma once

#include <cstddef>

constexpr size_t DEBUG_PRINTF_BUFFER_SIZE = 1024;

void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs "ThrowBadFileException: <name>"; throws nothing.
void ThrowBadFileException(const char* name);
