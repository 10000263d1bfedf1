// The button-sound file that may lie next to a user-interface mesh (".bsnd"): the sound cues of
// buttons by the buttons' IDs, nested like the element tree. Little-endian throughout: a header
// word (0: nothing follows), then the root's entry list. The file comes from outside: every length
// and count is checked against the bytes left and nesting is bounded, and a damaged file is taken
// as a whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CBaseUIContainer;

constexpr uint8_t BUTTON_SOUND_CONTAINER = 0;
constexpr uint8_t BUTTON_SOUND_BUTTON = 1;
// Deeper lists are taken as damage: no element tree nests that far.
constexpr int32_t BUTTON_SOUND_MAX_DEPTH = 32;

struct UIButtonSoundEntry
{
    // 0 container, 1 button; other kinds carry only their ID.
    uint8_t m_kind = BUTTON_SOUND_BUTTON;
    std::string m_id;
    std::vector<UIButtonSoundEntry> m_children;
    bool m_selectLoops = false;
    std::string m_select;
    bool m_overLoops = false;
    std::string m_over;
    std::string m_out;
    std::string m_deselect;
};

// The file beside the mesh: its first ".mesh" (any case) and what follows replaced by ".bsnd";
// empty when the path has no ".mesh".
std::string ButtonSoundPathForMesh(const char* meshPath);
// The whole file; false (with a log line and nothing in out) when it is missing or damaged. A
// header word of 0 reads as an empty file.
bool ReadButtonSoundFile(const char* path, std::vector<UIButtonSoundEntry>& out);
bool WriteButtonSoundFile(const char* path, const std::vector<UIButtonSoundEntry>& entries,
                          uint16_t headerWord = 1);
// Hands the entries' cues to the buttons they name, looked up in the container of their list.
void ApplyButtonSounds(CBaseUIContainer* container, const std::vector<UIButtonSoundEntry>& entries);
