// Fills the world's sound seams with the DirectSound manager; the game's entry point calls it.
#pragma once

// Also registers the "sound" attachment record, the trigger-file loader and the group hook.
void RegisterMediaSeams();
