// What the front-end tests share: the game's folder with the generated sample data, the game's own
// start-up through the screen driver, and clicks on the screen that is on top.
#pragma once

#include "support/ScreenDriver.h"

#include <cstdint>
#include <string>
#include <vector>

class CGameActionLayer;
class CKWBWorld;
class C3DUIElement;

namespace test
{

// The game's folder of this build (holding "data/"), found from the test program's own place;
// fails the calling test when the sample data is missing.
const std::string& FrontEndGameFolder();

// What the game's entry point registers of the game: its world, its logic and its screens.
void RegisterFrontEndGame();
// Empties the game's seams again.
void ClearFrontEndGame();

// The world as the game's world.
CKWBWorld* FrontEndWorld(ScreenDriver& driver);
// The topmost layer that is not closing or withdrawn, the message layer left out; null for none.
CGameActionLayer* TopLayer(ScreenDriver& driver);

// The element of the topmost interface layer.
C3DUIElement* FindOnTop(ScreenDriver& driver, const char* id);
// Moves onto the element of the top screen and clicks it: press in one frame, release in the next
// (the release is acted on in that frame's tick). False when it is not on screen.
bool ClickOn(ScreenDriver& driver, const char* id);
// Moves onto the element and runs one frame.
bool HoverOn(ScreenDriver& driver, const char* id);

// The handles of the sounds of the cue that the sound manager holds now (each play a new handle).
std::vector<int32_t> SoundsOfCue(const char* cueName);

// The colours the sample data gives a movie (by path) and an interface element (by ID): the
// generator's rule, so that a frame tells which movie or element it shows.
uint32_t SampleMovieColor(const std::string& moviePath);
uint32_t SampleElementColor(const std::string& id);

} // namespace test
