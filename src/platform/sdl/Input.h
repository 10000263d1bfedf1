// SDL2 behind the input stand-ins: starting its video, events and joystick subsystems, the key
// table between SDL's scan codes and Windows virtual-key and scan codes, and what tests use to
// drive input through SDL's own queue (synthetic events, virtual joysticks, dummy windows).
#pragma once

#include <cstdint>

namespace platform::sdl
{

// Starts SDL's video (SDL_VIDEODRIVER picks the driver; "dummy" runs headless), events and
// joysticks; counted, so every call needs a ShutdownInput. False when SDL cannot start.
bool InitInput();
void ShutdownInput();

struct KeyCodes
{
    int virtualKey = 0;
    uint32_t scanCode = 0; // the keyboard's set-1 code
    bool extended = false;
};
// The Windows codes of an SDL scan code; virtualKey 0 for keys without one.
KeyCodes TranslateScancode(int sdlScancode);
// The SDL scan code of a virtual key, 0 when none.
int ScancodeFromVirtualKey(int virtualKey, bool extended);

// Synthetic events through SDL's queue, taken by PeekMessage like real ones.
bool PushKey(int virtualKey, bool down, bool repeat = false, bool extended = false);
// Buttons 1 left, 2 middle, 3 right; clicks 2 is the second press of a double click.
bool PushMouseButton(void* window, int button, bool down, int32_t x, int32_t y, int clicks = 1);
bool PushMouseMotion(void* window, int32_t x, int32_t y, int32_t dx, int32_t dy);
bool PushMouseWheel(void* window, int32_t notches);
// Text as the window system's text input gives it (UTF-8, at most 31 bytes).
bool PushText(const char* utf8);
bool PushQuit();

// A window of the current video driver, hidden; returns the handle or null.
void* CreateTestWindow(int32_t x, int32_t y, int32_t width, int32_t height);
void DestroyTestWindow(void* window);

// A virtual joystick with the given axes, buttons and hats; returns its device index or -1.
int AttachVirtualJoystick(int axes, int buttons, int hats);
bool DetachVirtualJoystick(int deviceIndex);
bool SetVirtualJoystickAxis(int deviceIndex, int axis, int16_t value);
bool SetVirtualJoystickButton(int deviceIndex, int button, bool down);
// Hat values are SDL's: 0 centred, 1 up, 2 right, 4 down, 8 left, or'ed for diagonals.
bool SetVirtualJoystickHat(int deviceIndex, int hat, uint8_t value);

} // namespace platform::sdl
