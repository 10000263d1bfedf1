/*
 * Provides the Win32 window calls on top of SDL, with the SDL_Window pointer as the window handle.
 * A class has to be registered before CreateWindowExA can make a window of it; the window then
 * keeps the class's procedure, which SendMessageA calls directly. Posted messages wait in g_posted
 * until TakePostedMessage removes them, and that call also serves requests from other processes
 * and moves the focus. FindWindowA enforces one instance per class name with a file lock: the
 * holder listens on a socket, and another process gets a RemoteWindow handle that sends requests
 * to it.
 */
#include "platform/win32/Window.h"

#include "platform/sdl/Video.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform
{

namespace
{

// The frame an overlapped window adds around its client area.
constexpr RECT OVERLAPPED_FRAME = {8, 31, 8, 8};

// Sender and receiver compare these texts whole, so both processes must agree on them, and each
// must fit the 16-byte buffer in ServeRequests.
constexpr std::string_view REQUEST_SHOW = "show";
constexpr std::string_view REQUEST_RAISE = "raise";

struct WindowClass
{
    WNDPROC proc = nullptr;
    void* instance = nullptr;
    uint32_t style = 0;
};

// The procedure is copied from the class, so a window keeps working after its class is
// unregistered.
struct Window
{
    std::string className;
    WNDPROC proc = nullptr;
    uint32_t style = 0;
};

// This process's hold on a class name: the locked file and the socket other instances write to.
struct Claim
{
    int lockFd = -1;
    int socketFd = -1;
    std::string socketPath;
};

// Another process's window, reached through its socket.
struct RemoteWindow
{
    std::string socketPath;
};

std::mutex g_queueLock; // PostMessageA may be called from any thread
// Taken in the order posted; touch it only while holding g_queueLock.
std::deque<MSG> g_posted;

std::map<std::string, WindowClass> g_classes;
// Map entries do not move, so a pointer from FindLocal stays good until that window's entry is
// erased.
std::map<SDL_Window*, Window> g_windows;
std::map<std::string, Claim> g_claims;
// The address of each RemoteWindow is the handle given out, so entries are held by pointer and are
// not erased.
std::map<std::string, std::unique_ptr<RemoteWindow>> g_remotes;
// Set when WM_SETFOCUS is taken from the queue, not when it is posted.
void* g_focus = nullptr;
void* g_cursor = reinterpret_cast<void*>(intptr_t(1)); // the arrow until SetCursor changes it
int g_showCount = 0;
bool g_openGLWindows = false;
std::string g_videoFailure;

// The driver SDL runs on, else the one asked for, for messages to the user.
std::string VideoDriverName()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver)
        driver = std::getenv("SDL_VIDEODRIVER");
    return driver && *driver ? driver : "default";
}

void NoteVideoFailure(const char* what)
{
    // Taken first: asking for the driver may set an error of its own.
    std::string error = SDL_GetError();
    while (!error.empty() && (error.back() == '.' || error.back() == ' ' || error.back() == '\n'))
        error.pop_back();
    g_videoFailure = "video driver \"" + VideoDriverName() + "\" " + what + ": " + error;
}
SDL_Cursor* g_colorCursor = nullptr;
bool g_colorCursorShown = false;

// SDL reads these attributes while it creates a window, so they have to be set before
// SDL_CreateWindow.
void SetOpenGLAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
}

Window* FindLocal(void* handle)
{
    // The handle is only compared as a key and not read through, so null or a remote handle simply
    // gives null.
    auto it = g_windows.find(static_cast<SDL_Window*>(handle));
    return it == g_windows.end() ? nullptr : &it->second;
}

bool IsOverlapped(uint32_t style)
{
    return (style & WS_POPUP) == 0;
}

// The device's pointer image shows in place of the window's cursor, which the game clears; the
// display counter hides either.
bool CursorVisible()
{
    return g_showCount >= 0 && (g_cursor || g_colorCursorShown);
}

void ApplyCursor()
{
    // Before video starts there is no pointer to change; CreateWindowExA calls this again once it
    // has a window, which applies what was set earlier.
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(CursorVisible() ? SDL_ENABLE : SDL_DISABLE);
}

void Post(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> hold(g_queueLock);
    g_posted.push_back(MSG{window, message, wParam, lParam});
}

// Without a window manager (SDL's offscreen and dummy drivers) nothing hands out the focus: a
// window that is shown takes it itself, as a newly shown window does on Windows.
bool HasWindowManager()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}


std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime && *runtime && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
        return runtime;
    std::string folder = "/tmp/zentaro-" + std::to_string(getuid());
    // The result is ignored because the folder usually exists already; the checks below decide.
    // They use lstat, which does not follow a symbolic link, so a link under this name is refused.
    // An empty result tells FindWindowA to go without a lock.
    mkdir(folder.c_str(), 0700);
    // Only a folder of our own, closed to others, may hold the lock.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        return {};
    return folder;
}

bool SendRequest(const std::string& socketPath, std::string_view request)
{
    sockaddr_un address{};
    // sun_path must also hold the closing NUL, so a path of exactly its size is already too long.
    if (socketPath.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // One datagram carries one request. Sending fails when no socket is bound at the path, for
    // instance when the other instance could not open its own.
    bool sent = sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                       sizeof(address)) == ssize_t(request.size());
    close(fd);
    return sent;
}

int OpenRequestSocket(const std::string& socketPath)
{
    sockaddr_un address{};
    if (socketPath.size() >= sizeof(address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Non-blocking, so that the recv loop in ServeRequests ends when nothing is waiting instead of
    // stalling the message loop.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(socketPath.c_str()); // left by an instance that died; we hold the lock now
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Serves what other instances asked of this process's windows.
void ServeRequests()
{
    for (auto& [className, claim] : g_claims)
    {
        if (claim.socketFd < 0)
            continue;
        char buffer[16];
        ssize_t size;
        // Drains every waiting request; -1 on an empty socket ends the loop.
        while ((size = recv(claim.socketFd, buffer, sizeof(buffer), 0)) > 0)
        {
            std::string_view request(buffer, size_t(size));
            for (auto& [sdlWindow, window] : g_windows)
            {
                if (window.className != className)
                    continue;
                if (request == REQUEST_SHOW)
                    ShowWindow(sdlWindow, SW_SHOWNORMAL);
                else if (request == REQUEST_RAISE)
                    SetForegroundWindow(sdlWindow);
            }
        }
    }
}

} // namespace

bool RegisterClassA(const WNDCLASSA& windowClass)
{
    // A name already registered is refused, so the first procedure stays in force until
    // UnregisterClassA.
    if (!windowClass.lpszClassName || !*windowClass.lpszClassName || !windowClass.lpfnWndProc ||
        g_classes.count(windowClass.lpszClassName))
        return false;
    g_classes[windowClass.lpszClassName] = WindowClass{windowClass.lpfnWndProc, windowClass.hInstance, windowClass.style};
    return true;
}

bool UnregisterClassA(const char* className, void*)
{
    return className && g_classes.erase(className) > 0;
}

void* CreateWindowExA(uint32_t, const char* className, const char* title, uint32_t style, int32_t x, int32_t y,
                      int32_t width, int32_t height, void*, void*, void*, void*)
{
    auto found = className ? g_classes.find(className) : g_classes.end();
    if (found == g_classes.end())
        return nullptr;
    // Callers give the outer size while SDL wants the client size: 656 x 519 becomes 640 x 480
    // once 8 + 8 and 31 + 8 are taken off.
    if (IsOverlapped(style))
    {
        width -= OVERLAPPED_FRAME.left + OVERLAPPED_FRAME.right;
        height -= OVERLAPPED_FRAME.top + OVERLAPPED_FRAME.bottom;
    }
    if (width <= 0 || height <= 0)
        return nullptr;
    if (!StartVideo())
    {
        NoteVideoFailure("could not start");
        return nullptr;
    }
    uint32_t flags = (style & WS_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (!IsOverlapped(style))
        flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* sdlWindow = nullptr;
    if (g_openGLWindows)
    {
        // Drivers without OpenGL refuse the flag; the window is then made without it.
        SetOpenGLAttributes();
        sdlWindow = SDL_CreateWindow(title ? title : "", x, y, width, height, flags | SDL_WINDOW_OPENGL);
        if (sdlWindow)
            g_videoFailure.clear();
        else
            NoteVideoFailure("offers no OpenGL 3.3 window");
    }
    // When the OpenGL attempt failed, its note is kept even if this one succeeds, so
    // GetVideoFailure can still say why the window has no OpenGL.
    if (!sdlWindow)
        sdlWindow = SDL_CreateWindow(title ? title : "", x, y, width, height, flags);
    if (!sdlWindow)
    {
        NoteVideoFailure("could not open a window");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // Recorded before WM_CREATE is sent, because the procedure may already call functions that
    // look the handle up with FindLocal.
    g_windows[sdlWindow] = Window{className, found->second.proc, style};
    ApplyCursor();
    found->second.proc(sdlWindow, WM_CREATE, 0, 0);
    // SDL has already shown the window; this call matters for the focus, which ShowWindow hands
    // over when there is no window manager.
    if (style & WS_VISIBLE)
        ShowWindow(sdlWindow, SW_SHOW);
    return sdlWindow;
}

bool DestroyWindow(void* handle)
{
    Window* window = FindLocal(handle);
    if (!window)
        return false;
    // Sent while the window is still recorded and alive, so the procedure can use the handle one
    // last time.
    window->proc(handle, WM_DESTROY, 0, 0);
    // The procedure may have destroyed the window itself.
    if (!FindLocal(handle))
        return true;
    if (g_focus == handle)
        g_focus = nullptr;
    // A destroyed window must not stay the target of cursor warps.
    if (GetForegroundWindow() == handle)
        SetForegroundWindow(nullptr);
    {
        // Drops what is still queued for the window; otherwise a later TakePostedMessage could
        // return a dead handle or, if SDL reuses the address, hand an old message to a new window.
        std::lock_guard<std::mutex> hold(g_queueLock);
        std::erase_if(g_posted, [handle](const MSG& message) { return message.hwnd == handle; });
    }
    g_windows.erase(static_cast<SDL_Window*>(handle));
    SDL_DestroyWindow(static_cast<SDL_Window*>(handle));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // SDL frees its cursors with the video subsystem.
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        g_colorCursor = nullptr;
    return true;
}

bool ShowWindow(void* handle, int showCommand)
{
    // For a remote window the result says whether the request was sent, not whether the window was
    // visible before. Hiding one is not supported.
    if (IsRemoteWindow(handle))
        return showCommand != SW_HIDE && SendRequest(static_cast<RemoteWindow*>(handle)->socketPath, REQUEST_SHOW);
    if (!FindLocal(handle))
        return false;
    SDL_Window* sdlWindow = static_cast<SDL_Window*>(handle);
    // Read before any change, since the result is the former visibility.
    bool wasVisible = (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_SHOWN) != 0;
    if (showCommand == SW_HIDE)
    {
        SDL_HideWindow(sdlWindow);
        return wasVisible;
    }
    SDL_ShowWindow(sdlWindow);
    if (showCommand == SW_SHOWNORMAL)
        SDL_RestoreWindow(sdlWindow);
    // A window that already has the focus is not activated a second time.
    if (!HasWindowManager() && g_focus != handle)
    {
        SetForegroundWindow(handle);
        QueueActivation(handle, true);
    }
    return wasVisible;
}

bool SetWindowTextA(void* handle, const char* text)
{
    if (!FindLocal(handle))
        return false;
    SDL_SetWindowTitle(static_cast<SDL_Window*>(handle), text ? text : "");
    return true;
}

std::string GetWindowText(void* handle)
{
    return FindLocal(handle) ? SDL_GetWindowTitle(static_cast<SDL_Window*>(handle)) : "";
}

bool SetWindowPos(void* handle, void* insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags)
{
    Window* window = FindLocal(handle);
    if (!window)
        return false;
    SDL_Window* sdlWindow = static_cast<SDL_Window*>(handle);
    if (!(flags & SWP_NOMOVE))
        SDL_SetWindowPosition(sdlWindow, x, y);
    if (!(flags & SWP_NOSIZE))
    {
        if (IsOverlapped(window->style))
        {
            width -= OVERLAPPED_FRAME.left + OVERLAPPED_FRAME.right;
            height -= OVERLAPPED_FRAME.top + OVERLAPPED_FRAME.bottom;
        }
        // The move above has already been made by now, so false does not mean that nothing
        // changed.
        if (width <= 0 || height <= 0)
            return false;
        SDL_SetWindowSize(sdlWindow, width, height);
    }
    // Other values of insertAfter leave the stacking order alone.
    if (insertAfter == HWND_TOPMOST)
        SDL_SetWindowAlwaysOnTop(sdlWindow, SDL_TRUE);
    return true;
}

// The reverse of what CreateWindowExA takes off: a client area of 0, 0, 640, 480 becomes -8, -31,
// 648, 488, which is 656 x 519 outside. Popup windows have no frame and keep the rectangle.
bool AdjustWindowRect(RECT& rect, uint32_t style, bool)
{
    if (IsOverlapped(style))
    {
        rect.left -= OVERLAPPED_FRAME.left;
        rect.top -= OVERLAPPED_FRAME.top;
        rect.right += OVERLAPPED_FRAME.right;
        rect.bottom += OVERLAPPED_FRAME.bottom;
    }
    return true;
}

bool GetClientRect(void* handle, RECT& rect)
{
    // Cleared first, so an unknown handle leaves an empty rectangle; left and top stay 0, which
    // makes right and bottom the width and height.
    rect = RECT{};
    if (!FindLocal(handle))
        return false;
    SDL_GetWindowSize(static_cast<SDL_Window*>(handle), &rect.right, &rect.bottom);
    return true;
}

bool IsWindowVisible(void* handle)
{
    return FindLocal(handle) && (SDL_GetWindowFlags(static_cast<SDL_Window*>(handle)) & SDL_WINDOW_SHOWN) != 0;
}

// Looks for a window of this process first, then tries to claim the class name. Null therefore
// means either that this process now holds the claim or that no claim could be made; a remote
// handle means that another process holds it. The title is not compared.
void* FindWindowA(const char* className, const char*)
{
    if (!className || !*className)
        return nullptr;
    for (auto& [sdlWindow, window] : g_windows)
    {
        if (window.className == className)
            return sdlWindow;
    }
    // The name is already ours. Opening the lock file again would give a second descriptor whose
    // flock conflicts with our own, and this process would look like another instance.
    if (g_claims.count(className))
        return nullptr;

    std::string folder = RuntimeFolder();
    if (folder.empty())
        return nullptr; // no safe place for the lock: run without the single-instance rule
    std::string base = folder + "/" + className;
    int lockFd = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return nullptr;
    // The kernel releases the lock when the holder ends, however it ends, so a lock file left on
    // disk does not block the next start.
    if (flock(lockFd, LOCK_EX | LOCK_NB) == 0)
    {
        Claim claim;
        claim.lockFd = lockFd;
        claim.socketPath = base + ".sock";
        // On failure this is -1: the claim still holds, but requests from other instances are not
        // received.
        claim.socketFd = OpenRequestSocket(claim.socketPath);
        g_claims[className] = claim;
        return nullptr;
    }
    // Saved at once because close may change errno.
    int error = errno;
    close(lockFd);
    // Only EWOULDBLOCK means that someone else holds the lock; any other error is treated as no
    // window found.
    if (error != EWOULDBLOCK)
        return nullptr;
    // The entry is reused, so repeated lookups of a class return the same handle.
    std::unique_ptr<RemoteWindow>& remote = g_remotes[className];
    if (!remote)
        remote = std::make_unique<RemoteWindow>();
    remote->socketPath = base + ".sock";
    return remote.get();
}

bool IsRemoteWindow(void* window)
{
    // Compares addresses without reading through the handle, so callers can test a handle of
    // either kind before casting it.
    for (auto& [className, remote] : g_remotes)
    {
        if (remote.get() == window)
            return true;
    }
    return false;
}

bool ActivateRemoteWindow(void* window)
{
    return IsRemoteWindow(window) && SendRequest(static_cast<RemoteWindow*>(window)->socketPath, REQUEST_RAISE);
}

void ReleaseWindowClassClaims()
{
    for (auto& [className, claim] : g_claims)
    {
        if (claim.socketFd >= 0)
        {
            close(claim.socketFd);
            // Removed while the lock is still held. Once the lock is dropped, another instance may
            // bind its own socket at this path, and a late unlink would delete that one.
            unlink(claim.socketPath.c_str());
        }
        close(claim.lockFd); // drops the lock
    }
    g_claims.clear();
}

void* GetFocus()
{
    return g_focus;
}

void* GetParent(void*)
{
    // CreateWindowExA ignores the parent it is given, so no window has one.
    return nullptr;
}

intptr_t DefWindowProcA(void*, uint32_t message, uintptr_t, intptr_t)
{
    // WM_CLOSE gets no special treatment, unlike on Windows: a procedure that wants the window
    // closed has to call DestroyWindow itself.
    return message == WM_NCHITTEST ? HTCLIENT : 0;
}

intptr_t SendMessageA(void* handle, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    Window* window = FindLocal(handle);
    return window ? window->proc(handle, message, wParam, lParam) : 0;
}

bool PostMessageA(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Reaches the windows of this process only, with a separate queue entry for each.
    if (window == HWND_BROADCAST)
    {
        for (const auto& entry : g_windows)
            Post(entry.first, message, wParam, lParam);
        return true;
    }
    // A null window is accepted: the message is queued without a target, and DispatchMessageA
    // returns 0 for it.
    if (window && !FindLocal(window))
        return false;
    Post(window, message, wParam, lParam);
    return true;
}

void PostQuitMessage(int exitCode)
{
    // Queued like any other message, so those posted earlier are taken before the quit.
    Post(nullptr, WM_QUIT, uintptr_t(exitCode), 0);
}

intptr_t DispatchMessageA(const MSG& message)
{
    return message.hwnd ? SendMessageA(message.hwnd, message.message, message.wParam, message.lParam) : 0;
}

bool TranslateMessage(const MSG&)
{
    return false;
}

void* SetCursor(void* cursor)
{
    // The value is only kept and tested for null, which hides the pointer; the shape shown does
    // not depend on it.
    void* previous = g_cursor;
    g_cursor = cursor;
    ApplyCursor();
    return previous;
}

int ShowCursor(bool show)
{
    // Calls add up: after two hides the count is -2, one show makes it -1 and still hidden, and
    // the second brings it to 0 and visible.
    g_showCount += show ? 1 : -1;
    ApplyCursor();
    return g_showCount;
}

bool IsCursorShown()
{
    return CursorVisible();
}

void SetOpenGLWindows(bool enable)
{
    // Read when a window is created, so existing windows are not affected.
    g_openGLWindows = enable;
}

std::string GetVideoFailure()
{
    return g_videoFailure;
}

bool GetOpenGLWindows()
{
    return g_openGLWindows;
}

bool SetColorCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t hotSpotX,
                    int32_t hotSpotY)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    // A driver without pointer images (offscreen, dummy) has nothing to show: not a failure.
    if (!SDL_GetDefaultCursor())
        return true;
    // Stays null for missing pixels or an empty size, which brings back the default pointer below.
    SDL_Cursor* cursor = nullptr;
    if (pixels && width > 0 && height > 0)
    {
        // The surface borrows the caller's pixels, so they have to last until the cursor is made
        // from it; pitch is the length of a row in bytes.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint32_t*>(pixels), width, height, 32, pitch, SDL_PIXELFORMAT_ARGB8888);
        if (!surface)
            return false;
        cursor = SDL_CreateColorCursor(surface, hotSpotX, hotSpotY);
        SDL_FreeSurface(surface);
        if (!cursor)
            return false;
    }
    // The new cursor is set before the old one is freed, so the one in use is not pulled away. The
    // failures above return earlier and keep the old cursor.
    SDL_SetCursor(cursor ? cursor : SDL_GetDefaultCursor());
    if (g_colorCursor)
        SDL_FreeCursor(g_colorCursor);
    g_colorCursor = cursor;
    return true;
}

bool ShowColorCursor(bool show)
{
    bool was = g_colorCursorShown;
    g_colorCursorShown = show;
    ApplyCursor();
    return was;
}

bool WantsDoubleClicks(void* window)
{
    const Window* local = FindLocal(window);
    if (!local)
        return false;
    // The style is looked up in the class each time, so a window whose class was unregistered no
    // longer gets double clicks.
    auto found = g_classes.find(local->className);
    return found != g_classes.end() && (found->second.style & CS_DBLCLKS);
}

bool TakePostedMessage(MSG& message)
{
    // Must run before the lock is taken: ShowWindow may queue an activation through Post, which
    // locks the same non-recursive mutex. What it queues can be returned by this very call.
    ServeRequests();
    {
        std::lock_guard<std::mutex> hold(g_queueLock);
        if (g_posted.empty())
            return false;
        message = g_posted.front();
        g_posted.pop_front();
    }
    // A late WM_KILLFOCUS for one window does not clear the focus if another has it by then.
    if (message.message == WM_SETFOCUS)
        g_focus = message.hwnd;
    else if (message.message == WM_KILLFOCUS && g_focus == message.hwnd)
        g_focus = nullptr;
    return true;
}

bool HasPostedMessageOrRequest()
{
    {
        std::lock_guard<std::mutex> hold(g_queueLock);
        if (!g_posted.empty())
            return true;
    }
    for (auto& [className, claim] : g_claims)
    {
        pollfd request{claim.socketFd, POLLIN, 0};
        // A zero timeout makes this a mere look; the request stays in the socket for
        // ServeRequests. True can therefore be followed by a TakePostedMessage that serves the
        // request and returns false.
        if (claim.socketFd >= 0 && poll(&request, 1, 0) > 0)
            return true;
    }
    return false;
}

void QueueActivation(void* window, bool active)
{
    if (!FindLocal(window))
        return;
    // The focus moves when WM_SETFOCUS is taken, after the activation has been handled.
    Post(window, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
    Post(window, active ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
}

bool TranslateWindowEvent(const SDL_Event& event, MSG& message)
{
    if (event.type != SDL_WINDOWEVENT)
        return false;
    SDL_Window* sdlWindow = SDL_GetWindowFromID(event.window.windowID);
    // Also covers an event for a window already destroyed, for which SDL returns null.
    if (!FindLocal(sdlWindow))
        return false;
    message = MSG{sdlWindow, 0, 0, 0};
    switch (event.window.event)
    {
    case SDL_WINDOWEVENT_CLOSE: message.message = WM_CLOSE; return true;
    case SDL_WINDOWEVENT_ENTER:
        message.message = WM_SETCURSOR;
        message.wParam = uintptr_t(sdlWindow);
        // The low word carries the hit test and the high word the mouse message that caused it.
        message.lParam = HTCLIENT | (intptr_t(WM_MOUSEMOVE) << 16);
        return true;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        message.message = WM_SIZE;
        // Width goes in the low word and height in the high word: 640 x 480 gives 0x01E00280. The
        // 16-bit casts keep the width from spilling into the height.
        message.lParam = intptr_t(uint32_t(uint16_t(event.window.data1)) | (uint32_t(uint16_t(event.window.data2)) << 16));
        return true;
    case SDL_WINDOWEVENT_EXPOSED: message.message = WM_PAINT; return true;
    default: return false;
    }
}

} // namespace platform
