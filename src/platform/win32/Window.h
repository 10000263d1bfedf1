// Windows, window classes, posted messages, the keyboard focus and the system cursor as Win32 shows
// them, over SDL2's video. A window handle is the SDL window as an opaque pointer. The message pump
// (win32/Messages.h) takes posted messages first and turns SDL's window events into window messages
// here. A window class name is also a single-instance name across processes: see FindWindowA.
#pragma once

#include "platform/win32/Messages.h"

#include <cstdint>
#include <string>

union SDL_Event;

namespace platform
{

constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_FONTCHANGE = 0x001D;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_DISPLAYCHANGE = 0x007E;
constexpr uint32_t WM_NCHITTEST = 0x0084;
constexpr uint32_t WM_NCRBUTTONUP = 0x00A5;

constexpr uintptr_t WA_INACTIVE = 0;
constexpr uintptr_t WA_ACTIVE = 1;
constexpr intptr_t HTCLIENT = 1;
constexpr intptr_t HTSYSMENU = 3;

constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;

constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// PostMessageA to this handle posts the message to every window of the process.
inline void* const HWND_BROADCAST = reinterpret_cast<void*>(intptr_t(0xFFFF));
// Insert-after handle of SetWindowPos that keeps the window above all others.
inline void* const HWND_TOPMOST = reinterpret_cast<void*>(intptr_t(-1));

using WNDPROC = intptr_t (*)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

struct WNDCLASSA
{
    uint32_t style = 0;
    WNDPROC lpfnWndProc = nullptr;
    void* hInstance = nullptr;
    const char* lpszMenuName = nullptr;
    const char* lpszClassName = nullptr;
};

struct RECT
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// False when the class name is empty or already registered in this process.
bool RegisterClassA(const WNDCLASSA& windowClass);
bool UnregisterClassA(const char* className, void* instance);

// Sends WM_CREATE before returning; null when the class is unknown or SDL cannot make the window.
// An overlapped window's size is the outer size AdjustWindowRect gives, so its client area is what
// was asked for; a pop-up window is borderless and its client area is the whole size.
void* CreateWindowExA(uint32_t exStyle, const char* className, const char* title, uint32_t style, int32_t x,
                      int32_t y, int32_t width, int32_t height, void* parent, void* menu, void* instance,
                      void* parameter);
// Sends WM_DESTROY, then frees the window.
bool DestroyWindow(void* window);
// For another process's window (see FindWindowA) asks that process to show its window.
bool ShowWindow(void* window, int showCommand);
bool SetWindowTextA(void* window, const char* text);
std::string GetWindowText(void* window);
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
bool SetWindowPos(void* window, void* insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags);
// Widens the client rectangle by the frame that the style adds.
bool AdjustWindowRect(RECT& rect, uint32_t style, bool bMenu);
bool GetClientRect(void* window, RECT& rect);
bool IsWindowVisible(void* window);

// A window of the class: first among this process's windows, then, through the class's lock in the
// per-user runtime folder ($XDG_RUNTIME_DIR, else a folder of the user's own under /tmp), the
// window of another running process. When no process holds the class the name is claimed for this
// one at once, so that of two processes started together exactly one finds nothing. The title is
// ignored.
void* FindWindowA(const char* className, const char* title);
// Whether the handle is another process's window returned by FindWindowA.
bool IsRemoteWindow(void* window);
// Asks that process to raise its window; what SetForegroundWindow does with such a handle.
bool ActivateRemoteWindow(void* window);
// Gives up the single-instance claims of this process (the process's end does it too).
void ReleaseWindowClassClaims();

// The window with the keyboard focus: it changes when WM_SETFOCUS or WM_KILLFOCUS is taken from the
// queue, after the WM_ACTIVATE that announces it, as on Windows.
void* GetFocus();
// Top-level windows only: always null.
void* GetParent(void* window);

intptr_t DefWindowProcA(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Calls the window's procedure now.
intptr_t SendMessageA(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool PostMessageA(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int exitCode);
// The procedure of the message's window; messages without a window go nowhere.
intptr_t DispatchMessageA(const MSG& message);
// Keys become characters through the keyboard hook instead; nothing to do.
bool TranslateMessage(const MSG& message);

// Null hides the pointer over the game's windows unless the device's pointer image is shown (see
// ShowColorCursor); the previous cursor is returned.
void* SetCursor(void* cursor);
// The display counter: the pointer shows while it is not negative. Returns the new count.
int ShowCursor(bool show);
bool IsCursorShown();

// Windows made from now on can carry an OpenGL 3.3 core context when the video driver offers
// OpenGL (offscreen and X11 do, dummy does not). Off by default: a GL window costs the driver's
// start-up even when nothing draws.
void SetOpenGLWindows(bool enable);
bool GetOpenGLWindows();
// Why the last window could not be made, or was made without the OpenGL it was asked for: the video
// driver and SDL's error ("video driver \"nonsense\" could not start: ..."); empty when nothing failed.
std::string GetVideoFailure();
// The pointer image over the game's windows: 32-bit 0xAARRGGBB rows (pitch in bytes) with its hot
// spot; null pixels return to the system arrow. False when SDL cannot make the cursor; true
// without doing anything on a driver that shows no pointer (offscreen, dummy).
bool SetColorCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t hotSpotX,
                    int32_t hotSpotY);
// Shows or hides that image; returns whether it was shown.
bool ShowColorCursor(bool show);

// For the pump: a posted message, or a request of another instance turned into one.
bool TakePostedMessage(MSG& message);
// For the wait: a posted message, or a request of another instance, is waiting.
bool HasPostedMessageOrRequest();
// For the pump: WM_ACTIVATE and then WM_SETFOCUS or WM_KILLFOCUS, posted when the window gains or
// loses the keyboard focus.
void QueueActivation(void* window, bool active);
// For the pump: the window message of an SDL window event other than the focus; false for others.
bool TranslateWindowEvent(const SDL_Event& event, MSG& message);
// For the pump: whether the window's class asked for double-click messages (CS_DBLCLKS); false
// for a window this layer did not make.
bool WantsDoubleClicks(void* window);

} // namespace platform
