// Fills the world's sound seams with the DirectSound manager; the game's entry point calls it.
#pragma once

void RegisterMediaSeams();
