// Window messages, the system pointer and the foreground window as Win32 shows them, over SDL2's
// event queue. A window handle is the SDL window (SDL_Window*) as an opaque pointer; a null window
// stands for the screen itself (client and screen coordinates are then the same). PeekMessage
// turns key events into key messages after running the keyboard hooks (win32/Keyboard.h), and
// mouse events into mouse messages, summing relative motion for the system mouse (dinput/Mouse.h).
#pragma once

#include <cstdint>

namespace platform
{

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;

// Key bits of a mouse message's wParam.
constexpr uintptr_t MK_LBUTTON = 0x0001;
constexpr uintptr_t MK_RBUTTON = 0x0002;
constexpr uintptr_t MK_SHIFT = 0x0004;
constexpr uintptr_t MK_CONTROL = 0x0008;
constexpr uintptr_t MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

struct POINT
{
    int32_t x = 0;
    int32_t y = 0;
};

struct MSG
{
    void* hwnd = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// lParam of a mouse message: x in the low word, y in the high word, both signed 16-bit.
inline intptr_t MakePointParam(int32_t x, int32_t y)
{
    return intptr_t(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}
inline int32_t GetXParam(intptr_t lParam)
{
    return int16_t(uint16_t(uint32_t(lParam) & 0xFFFF));
}
inline int32_t GetYParam(intptr_t lParam)
{
    return int16_t(uint16_t(uint32_t(lParam) >> 16));
}
// The signed high word of a wheel message's wParam: the turn in multiples of WHEEL_DELTA.
inline int32_t GetWheelDelta(uintptr_t wParam)
{
    return int16_t(uint16_t(uint32_t(wParam) >> 16));
}

// Takes the next message from the queue; false when it is empty.
bool PeekMessage(MSG& message);
// Sleeps until a message is waiting or the time has passed; true when a message is waiting.
bool WaitMessage(uint32_t milliseconds);

bool GetCursorPos(POINT& point);
// Moves the system pointer; the pointer motion it causes is not mouse motion.
bool SetCursorPos(int32_t x, int32_t y);
// Relative pointer: the window holds the pointer and hides it, and every motion it reports moves
// the position GetCursorPos gives by exactly its distance; SetCursorPos then only sets that
// position, so a program that re-centres the pointer each frame loses no motion to the warp (a
// real warp races the motion still on its way). Off by default.
void SetPointerRelative(bool bRelative);
bool IsPointerRelative();
bool ScreenToClient(void* window, POINT& point);
bool ClientToScreen(void* window, POINT& point);
void* GetForegroundWindow();
bool SetForegroundWindow(void* window);

} // namespace platform
