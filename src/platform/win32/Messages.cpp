/*
 * Turns SDL events into Win32-style messages and keeps the pointer position, held buttons and
 * foreground window that go with them. PeekMessage takes posted messages first, then polls SDL
 * until an event yields a message; on the way the translators update the key table, run the
 * keyboard hooks and pass mouse motion to the system mouse. The cursor is kept in screen
 * coordinates, and the window's position converts it to and from client points. In relative mode
 * the cursor follows motion distances instead of event positions. WaitMessage only waits: the
 * message itself is still fetched with PeekMessage.
 */
#include "platform/win32/Messages.h"

#include "platform/dinput/Mouse.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Process.h"
#include "platform/win32/Text.h"
#include "platform/win32/Window.h"

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace platform
{

namespace
{

// Guards the cursor, foreground window, warp and relative state. It is not recursive, so
// MovePointer, which takes it, must be called without it. g_buttons lies outside it and is touched
// only by the translators PeekMessage runs.
std::mutex g_lock;
POINT g_cursor; // screen coordinates
void* g_foreground = nullptr;
bool g_warpPending = false; // the motion event that a warp causes is not mouse motion
POINT g_warpTarget;
uintptr_t g_buttons = 0; // MK_ bits of the buttons held
bool g_relative = false;  // see SetPointerRelative

POINT WindowOrigin(void* window)
{
    POINT origin;
    if (window)
        SDL_GetWindowPosition(static_cast<SDL_Window*>(window), &origin.x, &origin.y);
    return origin;
}

void* WindowFromId(uint32_t id)
{
    return id ? SDL_GetWindowFromID(id) : nullptr;
}

// Joins the held buttons with Shift and Ctrl from the key table. It reads through GetKeyboardState
// because GetAsyncKeyState would clear the pressed bits that other callers look for.
uintptr_t MouseKeys()
{
    uint8_t keys[256];
    GetKeyboardState(keys);
    uintptr_t bits = g_buttons;
    if (keys[VK_SHIFT] & 0x80)
        bits |= MK_SHIFT;
    if (keys[VK_CONTROL] & 0x80)
        bits |= MK_CONTROL;
    return bits;
}

// The pointer moved to (x, y) in the window's client area; returns the client point. A relative
// pointer is moved by motion only: the event's point is where the held pointer sits, not ours.
POINT MovePointer(void* window, int32_t x, int32_t y)
{
    POINT origin = WindowOrigin(window);
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_relative)
        return POINT{g_cursor.x - origin.x, g_cursor.y - origin.y};
    g_cursor.x = origin.x + x;
    g_cursor.y = origin.y + y;
    return POINT{x, y};
}

bool TranslateKey(const SDL_KeyboardEvent& key, MSG& message)
{
    // A key without a virtual code yields no message and never reaches the hooks; PeekMessage goes
    // on to the next event.
    sdl::KeyCodes codes = sdl::TranslateScancode(key.keysym.scancode);
    if (codes.virtualKey == 0)
        return false;
    bool down = key.type == SDL_KEYDOWN;
    uint32_t keyData = DispatchKey(codes.virtualKey, codes.scanCode, codes.extended, down, key.repeat != 0);
    // When the last held Alt key is released, DispatchKey has already marked Alt up and leaves the
    // Alt bit out of the key data. The test for VK_MENU still makes that release a WM_SYSKEYUP.
    bool system = (keyData & KEY_DATA_ALT) != 0 || codes.virtualKey == VK_MENU;
    message.hwnd = WindowFromId(key.windowID);
    message.message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    message.wParam = uintptr_t(codes.virtualKey);
    message.lParam = intptr_t(keyData);
    return true;
}

// Characters the keys' own translation cannot give (accented letters, composed or typed by other
// means) reach the hooks as VK_PACKET presses carrying their ANSI byte. ASCII comes with its key;
// what the code page cannot hold is dropped.
void TranslateText(const SDL_TextInputEvent& text)
{
    constexpr char32_t FIRST_PRINTABLE_ABOVE_ASCII = 0xA0;
    for (char32_t codePoint : Utf8ToCodePoints(text.text))
    {
        char byte = 0;
        if (codePoint < FIRST_PRINTABLE_ABOVE_ASCII || !WideCharToAnsi(codePoint, byte))
            continue;
        const uint32_t scanCode = static_cast<unsigned char>(byte);
        // The pair produces no MSG; only the hooks see it. With Alt up, byte 0xE9 gives key data
        // 0x00E90001 for the press and 0xC0E90001 for the release. A hook that hands the high word
        // to ToAscii gets one character, because bit 15 of 0xC0E9 marks the release.
        DispatchKey(VK_PACKET, scanCode, false, true, false);
        DispatchKey(VK_PACKET, scanCode, false, false, false);
    }
}

bool TranslateButton(const SDL_MouseButtonEvent& button, MSG& message)
{
    struct ButtonMessages
    {
        uint8_t button;
        int virtualKey;
        uintptr_t bit;
        uint32_t down, up, doubleClick;
    };
    static constexpr ButtonMessages BUTTONS[] = {
        {SDL_BUTTON_LEFT, VK_LBUTTON, MK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
        {SDL_BUTTON_MIDDLE, VK_MBUTTON, MK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK},
        {SDL_BUTTON_RIGHT, VK_RBUTTON, MK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
    };
    for (const ButtonMessages& entry : BUTTONS)
    {
        if (entry.button != button.button)
            continue;
        bool down = button.type == SDL_MOUSEBUTTONDOWN;
        // Updated before MouseKeys is called below, so a press message carries its own button's
        // bit and a release message does not.
        if (down)
            g_buttons |= entry.bit;
        else
            g_buttons &= ~entry.bit;
        SetAsyncKeyDown(entry.virtualKey, down);
        message.hwnd = WindowFromId(button.windowID);
        POINT client = MovePointer(message.hwnd, button.x, button.y);
        // Only a class with CS_DBLCLKS gets the double click: any other window would see no press
        // at all for the second click of a quick pair.
        const bool doubleClick = button.clicks >= 2 && button.clicks % 2 == 0 && WantsDoubleClicks(message.hwnd);
        // SDL counts quick clicks on, so presses 2 and 4 become double clicks while 1 and 3 are
        // plain presses. A release is the same message in both cases.
        message.message = !down ? entry.up : doubleClick ? entry.doubleClick : entry.down;
        message.wParam = MouseKeys();
        message.lParam = MakePointParam(client.x, client.y);
        return true;
    }
    return false;
}

bool TranslateMotion(const SDL_MouseMotionEvent& motion, MSG& message)
{
    message.hwnd = WindowFromId(motion.windowID);
    POINT origin = WindowOrigin(message.hwnd);
    bool warp;
    bool relative;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        relative = g_relative;
        // The warp's own event is known by its screen point. With the window at (100, 50),
        // SetCursorPos(300, 200) warps to client (200, 150), and an event at that point matches
        // the target.
        warp = !relative && g_warpPending && g_warpTarget.x == origin.x + motion.x &&
               g_warpTarget.y == origin.y + motion.y;
        // The first motion event ends the wait whether it matched or not, so later real motion to
        // the same point still counts.
        g_warpPending = false;
        if (relative)
        {
            // Must come before MovePointer, which in relative mode returns the client point of
            // this cursor and ignores the event's position.
            g_cursor.x += motion.xrel;
            g_cursor.y += motion.yrel;
        }
    }
    if (!warp)
        AddSystemMouseMotion(motion.xrel, motion.yrel, 0);
    POINT client = MovePointer(message.hwnd, motion.x, motion.y);
    message.message = WM_MOUSEMOVE;
    message.wParam = MouseKeys();
    message.lParam = MakePointParam(client.x, client.y);
    return true;
}

bool TranslateWheel(const SDL_MouseWheelEvent& wheel, MSG& message)
{
    // A flipped wheel reports the opposite sign; undoing it keeps one direction of delta for both
    // settings.
    int32_t notches = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -wheel.y : wheel.y;
    if (notches == 0)
        return false;
    int32_t delta = notches * WHEEL_DELTA;
    AddSystemMouseMotion(0, 0, delta);
    message.hwnd = WindowFromId(wheel.windowID);
    message.message = WM_MOUSEWHEEL;
    // The casts keep the delta to 16 bits before the shift: one notch back with a WHEEL_DELTA of
    // 120 is -120, stored as 0xFF88 in the high word. A plain negative value would fill the bits
    // above it too.
    message.wParam = MouseKeys() | (uintptr_t(uint16_t(int16_t(delta))) << 16);
    std::lock_guard<std::mutex> hold(g_lock);
    message.lParam = MakePointParam(g_cursor.x, g_cursor.y); // screen coordinates, as Windows gives them
    return true;
}

} // namespace

bool PeekMessage(MSG& message)
{
    if (TakePostedMessage(message))
        return true;
    SDL_Event event;
    while (SDL_PollEvent(&event))
    {
        // Cleared for each event, so nothing a translator wrote before giving up leaks into the
        // next message.
        message = MSG{};
        switch (event.type)
        {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (TranslateKey(event.key, message))
                return true;
            break;
        case SDL_TEXTINPUT:
            // Text goes to the hooks only, so the loop polls on without returning a message.
            TranslateText(event.text);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (TranslateButton(event.button, message))
                return true;
            break;
        case SDL_MOUSEMOTION:
            // Motion that SDL makes up from touches is dropped and moves neither the cursor nor
            // the system mouse.
            if (event.motion.which != SDL_TOUCH_MOUSEID && TranslateMotion(event.motion, message))
                return true;
            break;
        case SDL_MOUSEWHEEL:
            if (TranslateWheel(event.wheel, message))
                return true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            {
                bool gained = event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
                message.hwnd = WindowFromId(event.window.windowID);
                {
                    std::lock_guard<std::mutex> hold(g_lock);
                    // A loss clears the foreground only if the losing window still holds it. If
                    // another window's gain was handled first, that window stays recorded.
                    if (gained)
                        g_foreground = message.hwnd;
                    else if (g_foreground == message.hwnd)
                        g_foreground = nullptr;
                }
                message.message = WM_ACTIVATEAPP;
                message.wParam = gained ? 1 : 0;
                QueueActivation(message.hwnd, gained);
                return true;
            }
            if (TranslateWindowEvent(event, message))
                return true;
            break;
        case SDL_QUIT:
            message.message = WM_QUIT;
            return true;
        default:
            break;
        }
    }
    return false;
}

bool WaitMessage(uint32_t milliseconds)
{
    // Other instances' requests come through a socket that SDL does not watch: the wait looks at it
    // between slices, which is soon enough for bringing a window to the front.
    constexpr uint32_t REQUEST_SLICE_MS = 100;
    uint64_t start = SDL_GetTicks64();
    for (;;)
    {
        // Checked before the time, so a wait of 0 ms still reports a message or request that is
        // already there.
        if (HasPostedMessageOrRequest())
            return true;
        uint64_t elapsed = SDL_GetTicks64() - start;
        if (elapsed >= milliseconds)
            return false;
        // A wait of 250 ms runs as slices of about 100, 100 and 50 ms. The null event pointer
        // below leaves the SDL event in the queue for PeekMessage.
        uint64_t slice = std::min<uint64_t>(REQUEST_SLICE_MS, milliseconds - elapsed);
        if (!SDL_WasInit(SDL_INIT_EVENTS))
            SDL_Delay(uint32_t(slice)); // no queue to wait on: SDL would return at once
        else if (SDL_WaitEventTimeout(nullptr, int(slice)))
            return true;
    }
}

bool GetCursorPos(POINT& point)
{
    std::lock_guard<std::mutex> hold(g_lock);
    point = g_cursor;
    return true;
}

bool SetCursorPos(int32_t x, int32_t y)
{
    void* window;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_cursor = POINT{x, y};
        // A held pointer is not warped; only the stored position changes, and later motion adds to
        // it.
        if (g_relative)
            return true;
        window = g_foreground;
        // Set before the warp is requested, so the motion event it causes finds the target in
        // place. Without a foreground window nothing is warped and no event is expected.
        g_warpPending = window != nullptr;
        g_warpTarget = g_cursor;
    }
    if (window)
    {
        POINT origin = WindowOrigin(window);
        SDL_WarpMouseInWindow(static_cast<SDL_Window*>(window), x - origin.x, y - origin.y);
    }
    return true;
}

void SetPointerRelative(bool bRelative)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_relative == bRelative)
            return;
        g_relative = bRelative;
        // A warp still awaited from the old mode is forgotten, so it cannot swallow real motion
        // after a switch.
        g_warpPending = false;
    }
    // Without a driver that can hold the pointer the motion events still carry their distances.
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_SetRelativeMouseMode(bRelative ? SDL_TRUE : SDL_FALSE) != 0 &&
        bRelative)
    {
        // Only a failed switch to relative mode is reported. g_relative stays true, so the cursor
        // goes on following the motion distances.
        std::string text = "The pointer cannot be held by the window (";
        text += SDL_GetError();
        text += "); it may leave the window.\n";
        OutputDebugString(text.c_str());
    }
}

bool IsPointerRelative()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_relative;
}

bool ScreenToClient(void* window, POINT& point)
{
    POINT origin = WindowOrigin(window);
    point.x -= origin.x;
    point.y -= origin.y;
    return true;
}

bool ClientToScreen(void* window, POINT& point)
{
    POINT origin = WindowOrigin(window);
    point.x += origin.x;
    point.y += origin.y;
    return true;
}

void* GetForegroundWindow()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_foreground;
}

bool SetForegroundWindow(void* window)
{
    // Tested before the cast below: a remote window's handle goes to ActivateRemoteWindow and
    // never to SDL, and g_foreground is left as it was.
    if (IsRemoteWindow(window))
        return ActivateRemoteWindow(window);
    if (window)
        SDL_RaiseWindow(static_cast<SDL_Window*>(window));
    std::lock_guard<std::mutex> hold(g_lock);
    // Recorded at once rather than on the focus event, so a SetCursorPos that follows directly
    // already warps in this window. Null clears the record.
    g_foreground = window;
    return true;
}

} // namespace platform
