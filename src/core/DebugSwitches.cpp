/*
 * Sets four global switches from the command line; the two floating-point functions change only
 * the calling thread's control state.
 */
#include "core/DebugSwitches.h"

#include "core/StringUtils.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Process.h"

#include <cfenv>
#include <cstdint>

// These values hold until ReadDebugSwitches runs, which clears them first.
bool EngineDebug = true;
bool GameDebug = true;
bool EnableCheats = true;
bool MovieCapture = false;

void ReadDebugSwitches()
{
    // Querying each letter clears its pressed-since-last-query state.
    for (const char* word : {"EngineDebug", "GameDebug", "EnableCheats", "QvfVkeyd", "MovieCapture"})
        for (const char* c = word; *c; ++c)
            platform::GetAsyncKeyState((*c >= 'a' && *c <= 'z') ? *c - 32 : *c);

    EngineDebug = GameDebug = EnableCheats = MovieCapture = false;
    const char* commandLine = platform::GetCommandLine().c_str();
    if (StrStrNoCase(commandLine, "QvfVkeyd"))
    {
        EngineDebug = GameDebug = EnableCheats = MovieCapture = true;
        return;
    }
    if (StrStrNoCase(commandLine, "GameDebug"))
        GameDebug = true;
}

// A masked invalid operation or division by zero yields NaN or infinity and execution goes on.
void MaskFloatExceptions()
{
    fedisableexcept(FE_ALL_EXCEPT);
}

void SetFloatPrecision24()
{
#if defined(__x86_64__) || defined(__i386__)
    uint16_t control;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    // Only bits 8 and 9 change: 0x037F becomes 0x007F, keeping the exception masks and rounding.
    control = uint16_t(control & ~0x0300); // precision control 00 = 24 bits
    __asm__ __volatile__("fldcw %0" : : "m"(control));
#endif
}
