/*
 * Answers joystick capability and position queries from SDL's joystick state. Both queries check
 * their arguments, then fetch a device handle from one table indexed by joystick number; the
 * handle is opened on first use and kept between calls. Nothing here starts SDL's joystick
 * subsystem: until it is initialised the device count is 0 and well-formed queries report an
 * unplugged device.
 */
#include "platform/winmm/Joystick.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace platform
{

namespace
{

constexpr uint32_t MAX_JOYSTICKS = 16;
constexpr uint32_t AXIS_MAX = 65535;
constexpr uint32_t BUTTON_BITS = 32;

// Handles owned by this table, one per device index; null means the next query tries to open the
// device.
SDL_Joystick* g_open[MAX_JOYSTICKS] = {};

// The open handle of joystick n, reopened when the device at that index changed; null when none.
SDL_Joystick* OpenJoystick(uint32_t joystickId)
{
    if (joystickId >= MAX_JOYSTICKS || !SDL_WasInit(SDL_INIT_JOYSTICK))
        return nullptr;
    SDL_Joystick*& open = g_open[joystickId];
    // The device list no longer reaches this index, so a handle kept from before is closed.
    if (int(joystickId) >= SDL_NumJoysticks())
    {
        if (open)
            SDL_JoystickClose(open);
        open = nullptr;
        return nullptr;
    }
    // An index can pass to another device, while the instance id stays with the one that was
    // opened; comparing ids catches a stale handle.
    SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(int(joystickId));
    if (open && (!SDL_JoystickGetAttached(open) || SDL_JoystickInstanceID(open) != instance))
    {
        SDL_JoystickClose(open);
        open = nullptr;
    }
    // A failed open leaves null in the table, so the next query tries again.
    if (!open)
        open = SDL_JoystickOpen(int(joystickId));
    return open;
}

// Shifts SDL's signed range up by 32768: -32768 gives 0, 0 gives 32768 and 32767 gives 65535. An
// axis the device lacks reads 32768, the centre.
uint32_t AxisPosition(SDL_Joystick* joystick, int axis)
{
    if (axis >= SDL_JoystickNumAxes(joystick))
        return AXIS_MAX / 2 + 1;
    return uint32_t(int32_t(SDL_JoystickGetAxis(joystick, axis)) + 32768);
}

uint32_t HatAngle(uint8_t hat)
{
    switch (hat)
    {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return JOY_POVCENTERED;
    }
}

} // namespace

uint32_t joyGetNumDevs()
{
    if (!SDL_WasInit(SDL_INIT_JOYSTICK))
        return 0;
    int count = SDL_NumJoysticks();
    return count > 0 ? uint32_t(count) : 0;
}

MMRESULT joyGetDevCapsA(uint32_t joystickId, JOYCAPSA* caps, uint32_t size)
{
    if (!caps || size < sizeof(JOYCAPSA) || joystickId >= MAX_JOYSTICKS)
        return JOYERR_PARMS;
    SDL_Joystick* joystick = OpenJoystick(joystickId);
    if (!joystick)
        return JOYERR_UNPLUGGED;
    *caps = JOYCAPSA{};
    const char* name = SDL_JoystickName(joystick);
    std::snprintf(caps->szPname, sizeof(caps->szPname), "%s", name ? name : "");
    int axes = SDL_JoystickNumAxes(joystick);
    uint32_t* ranges[] = {&caps->wXmax, &caps->wYmax, &caps->wZmax, &caps->wRmax, &caps->wUmax, &caps->wVmax};
    for (uint32_t* max : ranges)
        *max = AXIS_MAX;
    // X and Y have no capability bit; a device with four axes gets HASZ and HASR, 0x03.
    static constexpr uint32_t AXIS_CAPS[] = {0, 0, JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
    for (int axis = 2; axis < axes && axis < 6; ++axis)
        caps->wCaps |= AXIS_CAPS[axis];
    if (SDL_JoystickNumHats(joystick) > 0)
        caps->wCaps |= JOYCAPS_HASPOV | JOYCAPS_POV4DIR;
    int buttons = SDL_JoystickNumButtons(joystick);
    caps->wNumButtons = buttons > 0 ? uint32_t(buttons) : 0;
    caps->wMaxButtons = BUTTON_BITS;
    caps->wNumAxes = axes > 0 ? uint32_t(axes) : 0;
    caps->wMaxAxes = 6;
    return JOYERR_NOERROR;
}

MMRESULT joyGetPosEx(uint32_t joystickId, JOYINFOEX* info)
{
    if (!info || info->dwSize != sizeof(JOYINFOEX) || joystickId >= MAX_JOYSTICKS)
        return JOYERR_PARMS;
    SDL_Joystick* joystick = OpenJoystick(joystickId);
    if (!joystick)
        return JOYERR_UNPLUGGED;
    // The update can discover that the device has gone, so attachment is tested again after it.
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(joystick))
        return JOYERR_UNPLUGGED;
    uint32_t flags = info->dwFlags;
    info->dwXpos = AxisPosition(joystick, 0);
    info->dwYpos = AxisPosition(joystick, 1);
    info->dwZpos = AxisPosition(joystick, 2);
    info->dwRpos = AxisPosition(joystick, 3);
    info->dwUpos = AxisPosition(joystick, 4);
    info->dwVpos = AxisPosition(joystick, 5);
    info->dwButtons = 0;
    info->dwButtonNumber = 0;
    int buttons = SDL_JoystickNumButtons(joystick);
    // The bound also keeps the shift below 32; later buttons are not reported.
    for (int button = 0; button < buttons && button < int(BUTTON_BITS); ++button)
    {
        if (SDL_JoystickGetButton(joystick, button))
        {
            // Buttons 0 and 3 held give a mask of 0x09 and a count of 2.
            info->dwButtons |= 1u << button;
            ++info->dwButtonNumber;
        }
    }
    info->dwPOV = SDL_JoystickNumHats(joystick) > 0 ? HatAngle(SDL_JoystickGetHat(joystick, 0)) : JOY_POVCENTERED;
    info->dwFlags = flags;
    return JOYERR_NOERROR;
}

} // namespace platform
