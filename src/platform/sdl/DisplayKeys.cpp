#include "platform/sdl/DisplayKeys.h"

#include "platform/win32/Keyboard.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace platform
{

namespace
{

// The keys the display is asked about by name; letters, digits, the keypad digits and the
// function keys follow their ranges. A generic modifier is down while either side is.
struct NamedKey
{
    int virtualKey;
    KeySym keys[2];
};

constexpr NamedKey NAMED_KEYS[] = {
    {VK_BACK, {XK_BackSpace, NoSymbol}},
    {VK_TAB, {XK_Tab, NoSymbol}},
    {VK_RETURN, {XK_Return, XK_KP_Enter}},
    {VK_SHIFT, {XK_Shift_L, XK_Shift_R}},
    {VK_CONTROL, {XK_Control_L, XK_Control_R}},
    {VK_MENU, {XK_Alt_L, XK_Alt_R}},
    {VK_CAPITAL, {XK_Caps_Lock, NoSymbol}},
    {VK_ESCAPE, {XK_Escape, NoSymbol}},
    {VK_SPACE, {XK_space, NoSymbol}},
    {VK_LEFT, {XK_Left, NoSymbol}},
    {VK_UP, {XK_Up, NoSymbol}},
    {VK_RIGHT, {XK_Right, NoSymbol}},
    {VK_DOWN, {XK_Down, NoSymbol}},
    {VK_MULTIPLY, {XK_KP_Multiply, NoSymbol}},
    {VK_ADD, {XK_KP_Add, NoSymbol}},
    {VK_SUBTRACT, {XK_KP_Subtract, NoSymbol}},
    {VK_DECIMAL, {XK_KP_Decimal, NoSymbol}},
    {VK_DIVIDE, {XK_KP_Divide, NoSymbol}},
    {VK_NUMLOCK, {XK_Num_Lock, NoSymbol}},
    {VK_LSHIFT, {XK_Shift_L, NoSymbol}},
    {VK_RSHIFT, {XK_Shift_R, NoSymbol}},
    {VK_LCONTROL, {XK_Control_L, NoSymbol}},
    {VK_RCONTROL, {XK_Control_R, NoSymbol}},
    {VK_LMENU, {XK_Alt_L, NoSymbol}},
    {VK_RMENU, {XK_Alt_R, NoSymbol}},
};

constexpr int FUNCTION_KEY_COUNT = 24;

// The key symbols of a virtual key; false for a key the display is not asked about.
bool KeySymsOf(int virtualKey, KeySym (&keys)[2])
{
    keys[0] = keys[1] = NoSymbol;
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        keys[0] = XK_a + KeySym(virtualKey - 'A');
    else if (virtualKey >= '0' && virtualKey <= '9')
        keys[0] = XK_0 + KeySym(virtualKey - '0');
    else if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9)
        keys[0] = XK_KP_0 + KeySym(virtualKey - VK_NUMPAD0);
    else if (virtualKey >= VK_F1 && virtualKey < VK_F1 + FUNCTION_KEY_COUNT)
        keys[0] = XK_F1 + KeySym(virtualKey - VK_F1);
    else
    {
        for (const NamedKey& named : NAMED_KEYS)
        {
            if (named.virtualKey == virtualKey)
            {
                keys[0] = named.keys[0];
                keys[1] = named.keys[1];
                break;
            }
        }
    }
    return keys[0] != NoSymbol;
}

// The X display SDL would open, empty when it would open another kind (or none): a driver chosen
// by name decides, else Wayland comes first, as when video starts.
std::string XDisplayName()
{
    const char* driver = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (driver && *driver)
    {
        // A list of drivers is tried in order: the first one is what opens.
        const size_t length = std::strcspn(driver, ",");
        if (length != 3 || strncasecmp(driver, "x11", 3) != 0)
            return "";
    }
    else if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        return "";
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

} // namespace

bool IsKeyHeldOnDisplay(int virtualKey)
{
    KeySym keys[2];
    if (!KeySymsOf(virtualKey, keys))
        return false;
    const std::string name = XDisplayName();
    if (name.empty())
        return false;
    // A connection of its own for each question, closed at once: none is left open for the
    // display to drop (Xlib ends the process when a connection it holds is lost).
    ::Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return false;
    char keymap[32];
    XQueryKeymap(display, keymap);
    bool bHeld = false;
    for (KeySym key : keys)
    {
        const KeyCode code = key == NoSymbol ? 0 : XKeysymToKeycode(display, key);
        if (code != 0 && (uint8_t(keymap[code / 8]) & (1u << (code % 8))) != 0)
            bHeld = true;
    }
    XCloseDisplay(display);
    return bHeld;
}

} // namespace platform
