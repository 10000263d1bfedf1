/*
 * Keeps a table of 256 atomic key bytes and answers the Win32 keyboard queries from it.
 * DispatchKey is the way in for key events: it updates the table, builds the key data and only
 * then runs the calling thread's hooks, so a hook that queries the keyboard sees the new state.
 * GetAsyncKeyState clears the pressed bit it reports, GetKeyboardState copies the down and toggle
 * bits without clearing, and ToAscii works only from the state array passed in. The hook list is
 * shared under a lock, while the position in a running chain belongs to each thread.
 */
#include "platform/win32/Keyboard.h"

#include "platform/sdl/DisplayKeys.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

#include <sys/syscall.h>

namespace platform
{

namespace
{
std::atomic<unsigned char> g_keys[256]; // bit 0: down, bit 1: pressed since the last query, bit 2: toggled

constexpr int VK_SCROLL = 0x91;

struct Hook
{
    HOOKPROC proc;
    uint32_t threadId;
};
// Guards g_hooks and the Hook objects it owns; it is not recursive, so it must not be held while a
// hook runs.
std::mutex g_hookLock;
std::vector<Hook*> g_hooks;            // newest first
thread_local int g_chainPosition = -1; // the next hook to run while a key is dispatched

bool IsDown(int virtualKey)
{
    return (g_keys[virtualKey].load() & 1) != 0;
}

std::atomic<DisplayKeyQuery> g_displayKeyQuery{IsKeyHeldOnDisplay};

// Shifted and plain characters of the keys that type one.
struct CharacterKey
{
    uint8_t virtualKey;
    char plain;
    char shifted;
};

// Letters and numpad digits are absent because ToAscii settles them earlier, with Caps Lock and
// Num Lock.
constexpr CharacterKey CHARACTER_KEYS[] = {
    {'0', '0', ')'},      {'1', '1', '!'},         {'2', '2', '@'},         {'3', '3', '#'},
    {'4', '4', '$'},      {'5', '5', '%'},         {'6', '6', '^'},         {'7', '7', '&'},
    {'8', '8', '*'},      {'9', '9', '('},         {0x20, ' ', ' '},        {0xBA, ';', ':'},
    {0xBB, '=', '+'},     {0xBC, ',', '<'},        {0xBD, '-', '_'},        {0xBE, '.', '>'},
    {0xBF, '/', '?'},     {0xC0, '`', '~'},        {0xDB, '[', '{'},        {0xDC, '\\', '|'},
    {0xDD, ']', '}'},     {0xDE, '\'', '"'},       {0xE2, '\\', '|'},       {VK_MULTIPLY, '*', '*'},
    {VK_ADD, '+', '+'},   {VK_SUBTRACT, '-', '-'}, {VK_DIVIDE, '/', '/'},   {VK_BACK, '\b', '\b'},
    {VK_TAB, '\t', '\t'}, {VK_RETURN, '\r', '\r'}, {VK_ESCAPE, 0x1B, 0x1B},
};

} // namespace

short GetAsyncKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey > 255)
        return 0;
    // Reads and clears bit 1 in one atomic step, so a press made by another thread meanwhile shows
    // in this query or the next.
    unsigned char state = g_keys[virtualKey].fetch_and(~2);
    bool down = (state & 1) != 0;
    if (!down && !SDL_WasInit(SDL_INIT_VIDEO))
        down = g_displayKeyQuery.load()(virtualKey);
    return short((down ? 0x8000 : 0) | ((state & 2) ? 1 : 0));
}

DisplayKeyQuery SetDisplayKeyQuery(DisplayKeyQuery query)
{
    // Null is never stored, because GetAsyncKeyState calls the pointer without a check.
    return g_displayKeyQuery.exchange(query ? query : IsKeyHeldOnDisplay);
}

void SetAsyncKeyDown(int virtualKey, bool down)
{
    if (virtualKey < 0 || virtualKey > 255)
        return;
    // A press sets down and pressed together; a release clears only down, so a tap that ends
    // before the next query still gives 1.
    if (down)
        g_keys[virtualKey] |= 3;
    else
        g_keys[virtualKey] &= ~1;
}

bool GetKeyboardState(uint8_t state[256])
{
    if (!state)
        return false;
    for (int key = 0; key < 256; ++key)
    {
        unsigned char bits = g_keys[key].load();
        state[key] = uint8_t(((bits & 1) ? 0x80 : 0) | ((bits & 4) ? 1 : 0));
    }
    return true;
}

int ToAscii(uint32_t virtualKey, uint32_t scanCode, const uint8_t state[256], uint16_t* out, uint32_t)
{
    if (!state || !out || virtualKey > 255 || (scanCode & 0x8000))
        return 0;
    if (virtualKey == uint32_t(VK_PACKET))
    {
        *out = uint16_t(scanCode & 0xFF);
        return *out ? 1 : 0;
    }
    bool shift = (state[VK_SHIFT] & 0x80) != 0;
    bool ctrl = (state[VK_CONTROL] & 0x80) != 0;
    bool alt = (state[VK_MENU] & 0x80) != 0;
    if (virtualKey >= 'A' && virtualKey <= 'Z')
    {
        // Ctrl+C gives 'C' - 'A' + 1 = 3; with Alt held as well the letter is translated as usual.
        if (ctrl && !alt)
        {
            *out = uint16_t(virtualKey - 'A' + 1);
            return 1;
        }
        // Shift and Caps Lock cancel each other: both on give lower case.
        bool upper = shift != ((state[VK_CAPITAL] & 1) != 0);
        *out = uint16_t(upper ? virtualKey : virtualKey - 'A' + 'a');
        return 1;
    }
    if (virtualKey >= uint32_t(VK_NUMPAD0) && virtualKey <= uint32_t(VK_NUMPAD0 + 9))
    {
        if (!(state[VK_NUMLOCK] & 1))
            return 0;
        *out = uint16_t('0' + virtualKey - VK_NUMPAD0);
        return 1;
    }
    if (virtualKey == uint32_t(VK_DECIMAL))
    {
        if (!(state[VK_NUMLOCK] & 1))
            return 0;
        *out = '.';
        return 1;
    }
    if (ctrl && !alt)
        return 0;
    for (const CharacterKey& key : CHARACTER_KEYS)
    {
        if (key.virtualKey == virtualKey)
        {
            *out = uint16_t(uint8_t(shift ? key.shifted : key.plain));
            return 1;
        }
    }
    return 0;
}

HHOOK SetWindowsHookExA(int hookType, HOOKPROC proc, void*, uint32_t threadId)
{
    if (hookType != WH_KEYBOARD || !proc)
        return nullptr;
    std::lock_guard<std::mutex> hold(g_hookLock);
    Hook* hook = new Hook{proc, threadId};
    g_hooks.insert(g_hooks.begin(), hook);
    return hook;
}

bool UnhookWindowsHookEx(HHOOK handle)
{
    std::lock_guard<std::mutex> hold(g_hookLock);
    for (auto it = g_hooks.begin(); it != g_hooks.end(); ++it)
    {
        if (*it == handle)
        {
            delete *it;
            g_hooks.erase(it);
            return true;
        }
    }
    return false;
}

intptr_t CallNextHookEx(HHOOK, int code, uintptr_t wParam, intptr_t lParam)
{
    // As on Windows the handle is not needed: the chain position is that of the call in progress.
    if (g_chainPosition < 0)
        return 0;
    // The position moves past a hook before that hook is called, so its own CallNextHookEx resumes
    // at the one after it. Hooks of other threads are skipped. The call is made after the lock is
    // released, since the nested call takes the same lock.
    HOOKPROC next = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_hookLock);
        uint32_t thread = GetCurrentThreadId();
        while (size_t(g_chainPosition) < g_hooks.size() && !next)
        {
            Hook* hook = g_hooks[size_t(g_chainPosition++)];
            if (hook->threadId == thread)
                next = hook->proc;
        }
    }
    return next ? next(code, wParam, lParam) : 0;
}

uint32_t GetCurrentThreadId()
{
    return uint32_t(syscall(SYS_gettid));
}

uint32_t DispatchKey(int virtualKey, uint32_t scanCode, bool bExtended, bool bDown, bool bRepeat)
{
    if (virtualKey <= 0 || virtualKey > 255)
        return 0;

    // The sided modifiers keep their own state; the generic code is down while either side is.
    static constexpr int SIDES[][3] = {{VK_SHIFT, VK_LSHIFT, VK_RSHIFT},
                                       {VK_CONTROL, VK_LCONTROL, VK_RCONTROL},
                                       {VK_MENU, VK_LMENU, VK_RMENU}};
    bool sided = false;
    for (const auto& side : SIDES)
    {
        if (virtualKey != side[0])
            continue;
        bool right = bExtended || (virtualKey == VK_SHIFT && scanCode == 0x36);
        SetAsyncKeyDown(right ? side[2] : side[1], bDown);
        bool either = IsDown(side[1]) || IsDown(side[2]);
        // With both Shift keys held, releasing one leaves the generic code down and untouched:
        // setting it again would raise its pressed bit without a press.
        if (either != IsDown(side[0]) || bDown)
            SetAsyncKeyDown(side[0], either);
        sided = true;
    }
    if (!sided)
        SetAsyncKeyDown(virtualKey, bDown);
    // Only the first press flips the lock; auto-repeat while the key is held would otherwise flip
    // it back and forth.
    if (bDown && !bRepeat &&
        (virtualKey == VK_CAPITAL || virtualKey == VK_NUMLOCK || virtualKey == VK_SCROLL))
        g_keys[virtualKey] ^= 4;

    // With Alt up, pressing a plain key of scan code 0x1E gives 0x001E0001; its release adds bits
    // 30 and 31, giving 0xC01E0001.
    uint32_t keyData = 1 | ((scanCode & 0xFF) << 16);
    if (bExtended)
        keyData |= KEY_DATA_EXTENDED;
    if (IsDown(VK_MENU))
        keyData |= KEY_DATA_ALT;
    if (bRepeat || !bDown)
        keyData |= KEY_DATA_REPEAT;
    if (!bDown)
        keyData |= KEY_DATA_RELEASE;
    // Position 0 starts at the newest hook; -1 afterwards makes a CallNextHookEx outside a
    // dispatch return 0.
    g_chainPosition = 0;
    CallNextHookEx(nullptr, 0, uintptr_t(virtualKey), intptr_t(keyData));
    g_chainPosition = -1;
    return keyData;
}

} // namespace platform
