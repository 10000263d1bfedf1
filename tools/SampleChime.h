// The sample sounding mesh: data/effects/chime.mesh (a bell node spinning on a looping 2 s "spin",
// with an effect point carrying a positional "sound" record), its trigger file chime.sndt ("tick"
// at 0.5 s of "spin", on the bell), and the bank data/sounds/effects.ini with the two synthesized
// cues it names.
#pragma once

#include <filesystem>

// Where the bell hangs on the chime's root, in metres (on the +Y side: the listener's left).
constexpr float SAMPLE_CHIME_BELL_OFFSET = 3.0f;

// Writes the files below the game folder; false (logged) when one cannot be written.
bool WriteSampleChime(const std::filesystem::path& gameFolder);
