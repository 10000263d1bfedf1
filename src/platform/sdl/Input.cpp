/*
 * Starts SDL's video, events and joysticks for input, converts between SDL's key codes and Windows
 * key codes, and feeds synthetic input into SDL's queue. One key table serves both directions of
 * the conversion, with letters and digits computed beside it, and PushKey goes through it to build
 * its event. The start count and the open virtual joysticks are shared state under one mutex. The
 * window and joystick calls rely on the subsystems InitInput starts, and each successful InitInput
 * is paired with a ShutdownInput.
 */
#include "platform/sdl/Input.h"

#include "platform/sdl/Video.h"

#include <SDL.h>

#include <cstring>
#include <map>
#include <mutex>

namespace platform::sdl
{

namespace
{

// Neither code is unique alone: Return and keypad Enter are both 0x0D with scan code 0x1C, and
// only extended tells them apart. Row order matters too, since the reverse lookup falls back to
// the first row of a virtual key.
struct KeyEntry
{
    SDL_Scancode scancode;
    int virtualKey;
    uint32_t scanCode;
    bool extended;
};

// SDL's scan codes name physical keys, as Windows' scan codes do; the virtual keys are those of
// the US layout. Letters and digits are filled in by code below the table.
constexpr KeyEntry KEY_TABLE[] = {
    {SDL_SCANCODE_RETURN, 0x0D, 0x1C, false},       {SDL_SCANCODE_ESCAPE, 0x1B, 0x01, false},
    {SDL_SCANCODE_BACKSPACE, 0x08, 0x0E, false},    {SDL_SCANCODE_TAB, 0x09, 0x0F, false},
    {SDL_SCANCODE_SPACE, 0x20, 0x39, false},        {SDL_SCANCODE_MINUS, 0xBD, 0x0C, false},
    {SDL_SCANCODE_EQUALS, 0xBB, 0x0D, false},       {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0x1B, false}, {SDL_SCANCODE_BACKSLASH, 0xDC, 0x2B, false},
    {SDL_SCANCODE_SEMICOLON, 0xBA, 0x27, false},    {SDL_SCANCODE_APOSTROPHE, 0xDE, 0x28, false},
    {SDL_SCANCODE_GRAVE, 0xC0, 0x29, false},        {SDL_SCANCODE_COMMA, 0xBC, 0x33, false},
    {SDL_SCANCODE_PERIOD, 0xBE, 0x34, false},       {SDL_SCANCODE_SLASH, 0xBF, 0x35, false},
    {SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A, false},     {SDL_SCANCODE_F1, 0x70, 0x3B, false},
    {SDL_SCANCODE_F2, 0x71, 0x3C, false},           {SDL_SCANCODE_F3, 0x72, 0x3D, false},
    {SDL_SCANCODE_F4, 0x73, 0x3E, false},           {SDL_SCANCODE_F5, 0x74, 0x3F, false},
    {SDL_SCANCODE_F6, 0x75, 0x40, false},           {SDL_SCANCODE_F7, 0x76, 0x41, false},
    {SDL_SCANCODE_F8, 0x77, 0x42, false},           {SDL_SCANCODE_F9, 0x78, 0x43, false},
    {SDL_SCANCODE_F10, 0x79, 0x44, false},          {SDL_SCANCODE_F11, 0x7A, 0x57, false},
    {SDL_SCANCODE_F12, 0x7B, 0x58, false},          {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0x37, true},
    {SDL_SCANCODE_SCROLLLOCK, 0x91, 0x46, false},   {SDL_SCANCODE_PAUSE, 0x13, 0x45, false},
    {SDL_SCANCODE_INSERT, 0x2D, 0x52, true},        {SDL_SCANCODE_HOME, 0x24, 0x47, true},
    {SDL_SCANCODE_PAGEUP, 0x21, 0x49, true},        {SDL_SCANCODE_DELETE, 0x2E, 0x53, true},
    {SDL_SCANCODE_END, 0x23, 0x4F, true},           {SDL_SCANCODE_PAGEDOWN, 0x22, 0x51, true},
    {SDL_SCANCODE_RIGHT, 0x27, 0x4D, true},         {SDL_SCANCODE_LEFT, 0x25, 0x4B, true},
    {SDL_SCANCODE_DOWN, 0x28, 0x50, true},          {SDL_SCANCODE_UP, 0x26, 0x48, true},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45, true},  {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0x35, true},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x37, false},  {SDL_SCANCODE_KP_MINUS, 0x6D, 0x4A, false},
    {SDL_SCANCODE_KP_PLUS, 0x6B, 0x4E, false},      {SDL_SCANCODE_KP_ENTER, 0x0D, 0x1C, true},
    {SDL_SCANCODE_KP_1, 0x61, 0x4F, false},         {SDL_SCANCODE_KP_2, 0x62, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x63, 0x51, false},         {SDL_SCANCODE_KP_4, 0x64, 0x4B, false},
    {SDL_SCANCODE_KP_5, 0x65, 0x4C, false},         {SDL_SCANCODE_KP_6, 0x66, 0x4D, false},
    {SDL_SCANCODE_KP_7, 0x67, 0x47, false},         {SDL_SCANCODE_KP_8, 0x68, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x69, 0x49, false},         {SDL_SCANCODE_KP_0, 0x60, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x53, false},    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0x56, false},
    {SDL_SCANCODE_APPLICATION, 0x5D, 0x5D, true},   {SDL_SCANCODE_LCTRL, 0x11, 0x1D, false},
    {SDL_SCANCODE_LSHIFT, 0x10, 0x2A, false},       {SDL_SCANCODE_LALT, 0x12, 0x38, false},
    {SDL_SCANCODE_LGUI, 0x5B, 0x5B, true},          {SDL_SCANCODE_RCTRL, 0x11, 0x1D, true},
    {SDL_SCANCODE_RSHIFT, 0x10, 0x36, false},       {SDL_SCANCODE_RALT, 0x12, 0x38, true},
    {SDL_SCANCODE_RGUI, 0x5C, 0x5C, true},
};

// Set-1 scan codes of the letters A to Z and the digits 1 to 9, 0 (SDL's order).
constexpr uint8_t LETTER_SCANCODES[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Guards the count and the map below. InitInput holds it while StartVideo takes its own mutex, so
// the order is this one first.
std::mutex g_lock;
int g_initCount = 0;
std::map<int, SDL_Joystick*> g_virtualJoysticks; // device index -> handle kept open to set values

// The caller holds g_lock and keeps it while using the handle, because DetachVirtualJoystick may
// close it otherwise.
SDL_Joystick* VirtualJoystick(int deviceIndex)
{
    auto it = g_virtualJoysticks.find(deviceIndex);
    return it == g_virtualJoysticks.end() ? nullptr : it->second;
}

// A null window gives 0, SDL's id for no window.
uint32_t WindowId(void* window)
{
    return window ? SDL_GetWindowID(static_cast<SDL_Window*>(window)) : 0;
}

} // namespace

// Only a call that finds the count at zero starts SDL. A failure leaves the count at zero, so it
// owes no ShutdownInput and the next call tries again.
bool InitInput()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_initCount == 0)
    {
        // Set before the subsystem starts, so joysticks still report while no window has the
        // focus.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (!platform::StartVideo(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK))
            return false;
        // Joysticks are read by polling; their events would only fill the queue.
        SDL_JoystickEventState(SDL_IGNORE);
    }
    ++g_initCount;
    return true;
}

void ShutdownInput()
{
    std::lock_guard<std::mutex> hold(g_lock);
    // After two starts the first call goes from 2 to 1 and returns, the second reaches 0 and shuts
    // down. A call at zero stops at the first test, so the count never turns negative.
    if (g_initCount == 0 || --g_initCount > 0)
        return;
    // The handles are closed while the joystick subsystem still runs.
    for (auto& [index, joystick] : g_virtualJoysticks)
        SDL_JoystickClose(joystick);
    g_virtualJoysticks.clear();
    // Video is listed because StartVideo adds it to the flags it is given; SDL counts starts per
    // subsystem, so each one taken is given back.
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_JOYSTICK);
}

// Letters and digits are computed from their runs in SDL's numbering; other keys are searched in
// the table. SDL_SCANCODE_C, for example, gives 'C' and entry 2 of the letters, 0x2E.
KeyCodes TranslateScancode(int scancode)
{
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return {'A' + scancode - SDL_SCANCODE_A, LETTER_SCANCODES[scancode - SDL_SCANCODE_A], false};
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0)
    {
        // Set-1 codes run on in the same order: '1' is 0x02 and '0', with digit 9, is 0x0B.
        int digit = scancode - SDL_SCANCODE_1; // 0 for '1' .. 9 for '0'
        return {digit == 9 ? '0' : '1' + digit, uint32_t(0x02 + digit), false};
    }
    for (const KeyEntry& entry : KEY_TABLE)
    {
        if (entry.scancode == scancode)
            return {entry.virtualKey, entry.scanCode, entry.extended};
    }
    return {};
}

// Virtual keys of letters and digits equal their ASCII codes and ignore extended.
int ScancodeFromVirtualKey(int virtualKey, bool extended)
{
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return SDL_SCANCODE_A + virtualKey - 'A';
    if (virtualKey >= '1' && virtualKey <= '9')
        return SDL_SCANCODE_1 + virtualKey - '1';
    if (virtualKey == '0')
        return SDL_SCANCODE_0;
    int fallback = 0;
    for (const KeyEntry& entry : KEY_TABLE)
    {
        if (entry.virtualKey != virtualKey)
            continue;
        if (entry.extended == extended)
            return entry.scancode;
        // No row matches extended so far, so the first row of the key is kept: 0x10 with extended
        // set ends as left Shift, and 0x25 without it still finds the left arrow.
        if (!fallback)
            fallback = entry.scancode;
    }
    return fallback;
}

bool PushKey(int virtualKey, bool down, bool repeat, bool extended)
{
    int scancode = ScancodeFromVirtualKey(virtualKey, extended);
    // 0 is SDL's unknown scan code, so a key without a row queues nothing.
    if (!scancode)
        return false;
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = SDL_Scancode(scancode);
    event.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(scancode));
    // SDL_PushEvent gives 1 when queued, 0 when an event filter drops it and a negative value on
    // error; only the first counts as success here.
    return SDL_PushEvent(&event) == 1;
}

bool PushMouseButton(void* window, int button, bool down, int32_t x, int32_t y, int clicks)
{
    // Index 0 is a filler so that buttons 1 to 3 index directly.
    static constexpr uint8_t BUTTONS[] = {0, SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT};
    if (button < 1 || button > 3)
        return false;
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = WindowId(window);
    event.button.button = BUTTONS[button];
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = uint8_t(clicks);
    event.button.x = x;
    event.button.y = y;
    return SDL_PushEvent(&event) == 1;
}

// The relative motion is sent as given, not worked out from the position, so the caller keeps the
// two consistent.
bool PushMouseMotion(void* window, int32_t x, int32_t y, int32_t dx, int32_t dy)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = WindowId(window);
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    return SDL_PushEvent(&event) == 1;
}

bool PushMouseWheel(void* window, int32_t notches)
{
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = WindowId(window);
    event.wheel.y = notches;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return SDL_PushEvent(&event) == 1;
}

bool PushText(const char* utf8)
{
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // The event's text array holds 32 bytes with the terminator, so 31 bytes pass and 32 are
    // refused; this check is what keeps the copy below in bounds.
    if (!utf8 || std::strlen(utf8) >= sizeof(event.text.text))
        return false;
    std::strcpy(event.text.text, utf8);
    return SDL_PushEvent(&event) == 1;
}

bool PushQuit()
{
    SDL_Event event{};
    event.type = SDL_QUIT;
    return SDL_PushEvent(&event) == 1;
}

void* CreateTestWindow(int32_t x, int32_t y, int32_t width, int32_t height)
{
    return SDL_CreateWindow("Zentaro", x, y, width, height, SDL_WINDOW_HIDDEN);
}

void DestroyTestWindow(void* window)
{
    if (window)
        SDL_DestroyWindow(static_cast<SDL_Window*>(window));
}

// The device is attached first and then opened, since values are set through an open handle. If
// opening fails the device is detached again, so -1 leaves nothing behind.
int AttachVirtualJoystick(int axes, int buttons, int hats)
{
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, hats);
    if (index < 0)
        return -1;
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (!joystick)
    {
        SDL_JoystickDetachVirtual(index);
        return -1;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    g_virtualJoysticks[index] = joystick;
    return index;
}

// The handle is closed and forgotten before the device goes away, and the lock is released before
// SDL detaches it. An index not in the map still reaches SDL, whose answer is returned.
bool DetachVirtualJoystick(int deviceIndex)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (SDL_Joystick* joystick = VirtualJoystick(deviceIndex))
            SDL_JoystickClose(joystick);
        g_virtualJoysticks.erase(deviceIndex);
    }
    return SDL_JoystickDetachVirtual(deviceIndex) == 0;
}

// False for an index that was not attached here or is already detached, as for the button and hat
// setters below.
bool SetVirtualJoystickAxis(int deviceIndex, int axis, int16_t value)
{
    std::lock_guard<std::mutex> hold(g_lock);
    SDL_Joystick* joystick = VirtualJoystick(deviceIndex);
    return joystick && SDL_JoystickSetVirtualAxis(joystick, axis, value) == 0;
}

bool SetVirtualJoystickButton(int deviceIndex, int button, bool down)
{
    std::lock_guard<std::mutex> hold(g_lock);
    SDL_Joystick* joystick = VirtualJoystick(deviceIndex);
    return joystick && SDL_JoystickSetVirtualButton(joystick, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool SetVirtualJoystickHat(int deviceIndex, int hat, uint8_t value)
{
    std::lock_guard<std::mutex> hold(g_lock);
    SDL_Joystick* joystick = VirtualJoystick(deviceIndex);
    return joystick && SDL_JoystickSetVirtualHat(joystick, hat, value) == 0;
}

} // namespace platform::sdl
