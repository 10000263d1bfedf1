// Starting SDL's video on the display the user has. With DISPLAY or WAYLAND_DISPLAY set and no
// SDL_VIDEODRIVER chosen, only the drivers of those displays are tried: SDL would otherwise fall back
// to its offscreen driver without a word and the game would run where nobody can see it.
#pragma once

#include <cstdint>
#include <string>

namespace platform
{

// SDL_InitSubSystem of video and the other subsystems in flags; false when no driver opened (a
// display named but not answering after a few tries: GetDisplayFailure says which).
bool StartVideo(uint32_t otherSubsystems = 0);

// One line naming the display that did not answer, empty when none failed.
std::string GetDisplayFailure();

} // namespace platform
