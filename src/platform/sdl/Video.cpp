/*
 * Opens SDL's video together with other subsystems, retrying the displays named in the environment
 * and recording why none answered. StartVideo and GetDisplayFailure share the failure text under
 * one mutex, so a query made during the retries waits for them to finish.
 */
#include "platform/sdl/Video.h"

#include <SDL.h>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace platform
{

namespace
{

// A display server still starting (or a loaded machine) is given about a second and a half.
constexpr int DISPLAY_ATTEMPTS = 5;
// Five attempts have four waits between them, 1.4 seconds in all.
constexpr auto DISPLAY_RETRY_DELAY = std::chrono::milliseconds(350);

std::mutex g_lock;
std::string g_displayFailure;

// An empty variable counts as unset.
const char* Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The pointers are borrowed from literals and the environment.
struct Display
{
    const char* driver;
    const char* variable;
    const char* value;
};

} // namespace

bool StartVideo(uint32_t otherSubsystems)
{
    std::lock_guard<std::mutex> hold(g_lock);
    const uint32_t flags = SDL_INIT_VIDEO | otherSubsystems;
    std::vector<Display> displays;
    // Running video or a chosen driver leaves the list empty, so SDL decides alone.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !Environment("SDL_VIDEODRIVER"))
    {
        if (const char* wayland = Environment("WAYLAND_DISPLAY"))
            displays.push_back({"wayland", "WAYLAND_DISPLAY", wayland});
        if (const char* x11 = Environment("DISPLAY"))
            displays.push_back({"x11", "DISPLAY", x11});
    }
    if (displays.empty())
        return SDL_InitSubSystem(flags) == 0;

    std::string errors;
    for (int attempt = 0; attempt < DISPLAY_ATTEMPTS; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(DISPLAY_RETRY_DELAY);
        // Only the last round's errors reach the message.
        errors.clear();
        for (const Display& display : displays)
        {
            // The hint stays: a later start of video (after every window closed) opens the same driver.
            SDL_SetHint(SDL_HINT_VIDEODRIVER, display.driver);
            if (SDL_InitSubSystem(flags) == 0)
            {
                g_displayFailure.clear();
                return true;
            }
            errors += std::string(errors.empty() ? "" : "; ") + display.driver + ": " + SDL_GetError();
        }
    }
    // Later starts are not tied to the last driver tried.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    std::string named;
    for (const Display& display : displays)
        named += std::string(named.empty() ? "" : " or ") + display.variable + "=" + display.value;
    g_displayFailure = "no display answered at " + named + " (" + errors +
                       "); SDL_VIDEODRIVER=offscreen runs without one";
    // Passed through "%s" because display names may contain percent signs.
    SDL_SetError("%s", g_displayFailure.c_str());
    return false;
}

std::string GetDisplayFailure()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_displayFailure;
}

} // namespace platform
