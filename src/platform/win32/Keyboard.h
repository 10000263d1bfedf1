// The keyboard as Win32 shows it: virtual-key codes, the asynchronous key state, the thread keyboard
// hook with its key data, the keyboard state and character translation (US layout). The window
// layer feeds it from its key events (see win32/Messages.h); before that, the display answers.
#pragma once

#include <cstdint>

namespace platform
{

// Virtual-key codes used by name; letters and digits are their upper-case ASCII codes.
// The mouse buttons share the asynchronous key table with the keys.
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
constexpr int VK_F1 = 0x70;
constexpr int VK_F12 = 0x7B;
// A character typed without a key of its own (text the window system composed); the key data's
// scan-code byte holds the character's ANSI byte.
constexpr int VK_PACKET = 0xE7;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;

// Bits of the hook's key data: repeat count in bits 0..15, scan code in 16..23.
constexpr uint32_t KEY_DATA_EXTENDED = 1u << 24;
constexpr uint32_t KEY_DATA_ALT = 1u << 29;
constexpr uint32_t KEY_DATA_REPEAT = 1u << 30; // the key was already down
constexpr uint32_t KEY_DATA_RELEASE = 1u << 31;

// Bit 0x8000: down now; bit 1: pressed since the previous query of this key (the query clears it).
// Until video starts no key event arrives, so a key held on the display counts as down then.
short GetAsyncKeyState(int virtualKey);
void SetAsyncKeyDown(int virtualKey, bool down);

// The question GetAsyncKeyState asks about a key not down in its table while video has not started:
// is it held on the display the game is about to open? Null restores the display's own answer;
// returns the question it replaced. Tests answer it themselves.
using DisplayKeyQuery = bool (*)(int virtualKey);
DisplayKeyQuery SetDisplayKeyQuery(DisplayKeyQuery query);

// Fills 256 bytes: 0x80 for a key down, bit 0 for Caps, Num and Scroll Lock toggled on.
bool GetKeyboardState(uint8_t state[256]);
// The character of the key under the US layout and the given state: 1 and *out, else 0. Bit 15 of
// the scan code marks a released key, which gives nothing. VK_PACKET gives the scan code's byte.
int ToAscii(uint32_t virtualKey, uint32_t scanCode, const uint8_t state[256], uint16_t* out,
            uint32_t menuFlags);

// The thread keyboard hook, called with code 0, the virtual key and the key data for every key
// message the thread takes from its queue. Hooks run newest first; each passes the call on.
constexpr int WH_KEYBOARD = 2;
using HHOOK = void*;
using HOOKPROC = intptr_t (*)(int code, uintptr_t wParam, intptr_t lParam);
HHOOK SetWindowsHookExA(int hookType, HOOKPROC proc, void* instance, uint32_t threadId);
bool UnhookWindowsHookEx(HHOOK hook);
intptr_t CallNextHookEx(HHOOK hook, int code, uintptr_t wParam, intptr_t lParam);
uint32_t GetCurrentThreadId();

// What the window layer calls for one key transition: updates the key state (the generic Shift,
// Ctrl and Alt codes follow either side) and runs the hooks; returns the key data it built.
uint32_t DispatchKey(int virtualKey, uint32_t scanCode, bool bExtended, bool bDown, bool bRepeat);

} // namespace platform
