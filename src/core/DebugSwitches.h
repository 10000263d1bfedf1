// Process-wide debug switches, read from the command line once at start-up, and the floating-point
// control the renderer and level loader apply.
#pragma once

extern bool EngineDebug;  // engine debug keys and drawing
extern bool GameDebug;    // the game's debug keys
extern bool EnableCheats; // cheat keys of the game rules
extern bool MovieCapture; // Print Screen frame capture

// Clears all four, then "QvfVkeyd" anywhere on the command line (any case) sets all four and
// "GameDebug" sets GameDebug.
void ReadDebugSwitches();
// Masks every floating-point exception, so none ever traps.
void MaskFloatExceptions();
// Sets the x87 precision control to 24 bits (SSE arithmetic is unaffected).
void SetFloatPrecision24();
