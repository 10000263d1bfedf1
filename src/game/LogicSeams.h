// Hands the game's world the makers of the logic layers and of the movie file cache.
#pragma once

// Fills the logic and movie-cache seams of the game's world; call once at start-up (tests too).
void RegisterLogicSeams();
