// Keys held on the display the game is about to open, asked of the display itself: before the game's
// window exists no key event reaches the keyboard table, yet a key held at start must count. Only an
// X display answers; anywhere else (no display, SDL's offscreen or dummy driver, Wayland) no key is
// held.
#pragma once

namespace platform
{

// True when the display SDL would open reports the key (a virtual-key code) down; false for a key
// it is not asked about and when no X display answers.
bool IsKeyHeldOnDisplay(int virtualKey);

} // namespace platform
