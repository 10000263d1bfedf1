// What the user interface registers with the engine at start-up.
#pragma once

// Fills the world's seams that the interface toolkit serves.
void RegisterUserInterface();
