// Every sound cue and movie path the show can ask for, in one place: the sample-data generator
// writes exactly these, and the tests check a game asks for nothing else. Names keep the spelling
// the logic and screens use; paths may mix cases and separators as the callers do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every cue name the television show and its modes can play (no "_custom" variants): the fixed names
// and the ones built from case numbers, values, offers, brackets and streaks.
std::vector<std::string> ShowCueNames();
// The "_custom" variants the host's voice looks for first in customised-prize games: one for every
// cue of ShowCueNames that the host or the models speak.
std::vector<std::string> ShowCustomCueNames();
// The cues only the screens play: interface clicks, menu and mini-game music and effects.
std::vector<std::string> ScreenCueNames();

// What kind of sound a cue is, by its name: music, the crowd, the host's and models' voices or an
// interface effect (the bank categories "Music", "Ambient", "Voice", "Effects").
enum class ECueKind
{
    Effect,
    Music,
    Ambient,
    Voice,
};
ECueKind GetShowCueKind(const std::string& cueName);
// Music themes and the crowd's loop play until stopped.
bool IsShowCueLooping(const std::string& cueName);

struct CShowMovie
{
    std::string m_path;
    // Played by the full-screen movie layer (or before the menu), not inside a screen's movie box.
    bool m_fullScreen = false;
};
// Every movie path the game can open: the show's sequences for every model set (1 to 4) and host
// outfit (1, 2), the deal board's, case selection's, menu's and mini-games' movies and the
// fallbacks they turn to.
std::vector<CShowMovie> ShowMoviePaths();
