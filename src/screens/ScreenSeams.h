// Hands the game's world the makers of the screens and popups, which live in this library.
#pragma once

// Fills the screen seams of the game's world; call once at start-up (tests call it too).
void RegisterGameScreens();
