// The one list of start-up registrations that fill the seams through which lower subsystems reach
// higher ones. The game registers the engine, then the game show; level_run runs a bare level on the
// engine alone. The two parts fill separate seams, so neither depends on the other's order.
#pragma once

// Fills the seams of the engine's own subsystems, from the application frame to the effects.
void RegisterEngine();
// Fills the game show's seams: its world, its logic and its screens (the first screen is the main
// menu with its intro).
void RegisterGame();
