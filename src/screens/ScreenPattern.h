// What every screen, board, popup and mini-game shares: its static button table, the button sounds
// given in Activate, the poll of the selected IDs in Tick, and the hand-over to the next screen.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

class C3DUIActionLayer;
class C3DUIButtonGroup;
class CGameActionLayer;

// One entry of a screen's button table: only the ID is read.
struct ButtonNameRecord
{
    const char* id;
};

// IDs compare without case: the mini-game menu's "BUT_HighScores" answers to "BUT_HIGHSCORES".
bool IsButtonID(std::string_view id, std::string_view buttonID);

// The index of the table's record whose ID matches, -1 for none.
int FindButtonRecord(std::span<const ButtonNameRecord> table, std::string_view id);

// After LoadUI: finds "ButG_Main" on the interface's root, gives every button of the table found
// inside it the shell's pointer-over and click cues (not looping) and returns it; null when the
// mesh has no such button group, and then the screen stays idle.
C3DUIButtonGroup* SetUpScreenButtons(C3DUIActionLayer& layer, std::span<const ButtonNameRecord> table);

// Gives the buttons of the table found inside the group the shell's cues; missing ones are skipped.
void SetUpButtonSounds(C3DUIButtonGroup& group, std::span<const ButtonNameRecord> table);

// The IDs of the group's selected elements, in tree order.
std::vector<std::string> CollectSelectedIDs(C3DUIButtonGroup& group);

// A button whose screen is not registered (its maker is missing): says so, puts the button back to
// Over so that it is not acted on again, and the screen stays.
void ReportMissingScreen(C3DUIButtonGroup& group, std::string_view buttonID, const char* screenName);

// Pushes the next screen on the world's layer stack, which activates it in this tick, then closes
// the other one; the world deletes it at its next layer pass. A next screen whose interface cannot
// show gives way at once: it is said on standard error, it closes (with any popup it opened) and the
// closing screen stays, its pressed buttons back to Over. True when the next screen stays.
bool ChangeScreen(CGameActionLayer& closing, CGameActionLayer* next);

// Whether the layer's interface can show: its last mesh loaded and holds the screen's main button
// group ("ButG_Main"; the puzzle and the shell background place their elements on the root and
// need the mesh only). A layer that is no 3-D interface shows.
bool IsInterfaceShown(CGameActionLayer& layer);
// Says on standard error and in the log, one line, which mesh the layer could not show and what
// the game does instead.
void ReportInterfaceProblem(const C3DUIActionLayer& layer, const char* outcome);
