// Asynchronous key state by virtual-key code, fed by the window layer's key events.
#pragma once

namespace platform
{

// Bit 0x8000: down now; bit 1: pressed since the previous query of this key (the query clears it).
short GetAsyncKeyState(int virtualKey);
void SetAsyncKeyDown(int virtualKey, bool down);

} // namespace platform
