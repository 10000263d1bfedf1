#include "platform/win32/Keyboard.h"

#include <atomic>

namespace platform
{

namespace
{
std::atomic<unsigned char> g_keys[256]; // bit 0: down, bit 1: pressed since the last query
}

short GetAsyncKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey > 255)
        return 0;
    unsigned char state = g_keys[virtualKey].fetch_and(1);
    return short(((state & 1) ? 0x8000 : 0) | ((state & 2) ? 1 : 0));
}

void SetAsyncKeyDown(int virtualKey, bool down)
{
    if (virtualKey < 0 || virtualKey > 255)
        return;
    if (down)
        g_keys[virtualKey] |= 3;
    else
        g_keys[virtualKey] &= 2;
}

} // namespace platform
