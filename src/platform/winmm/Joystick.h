// The multimedia joystick API over SDL2's joysticks: joystick n is SDL's device n. Axes read as
// 0..65535 in the order X, Y, Z, R, U, V; the first hat as a POV angle in hundredths of a degree,
// 65535 when centred. SDL's joystick calls are not thread-safe: call these on the main thread.
#pragma once

#include <cstdint>

namespace platform
{

using MMRESULT = uint32_t;
constexpr MMRESULT JOYERR_NOERROR = 0;
constexpr MMRESULT JOYERR_PARMS = 165;
constexpr MMRESULT JOYERR_UNPLUGGED = 167;

constexpr uint32_t JOYSTICKID1 = 0;
constexpr uint32_t JOYSTICKID2 = 1;

constexpr uint32_t JOY_RETURNALL = 0xFF;
constexpr uint32_t JOY_POVCENTERED = 0xFFFF;

// wCaps bits.
constexpr uint32_t JOYCAPS_HASZ = 0x01;
constexpr uint32_t JOYCAPS_HASR = 0x02;
constexpr uint32_t JOYCAPS_HASU = 0x04;
constexpr uint32_t JOYCAPS_HASV = 0x08;
constexpr uint32_t JOYCAPS_HASPOV = 0x10;
constexpr uint32_t JOYCAPS_POV4DIR = 0x20;

// The 52-byte position record.
struct JOYINFOEX
{
    uint32_t dwSize = sizeof(JOYINFOEX);
    uint32_t dwFlags = 0;
    uint32_t dwXpos = 0;
    uint32_t dwYpos = 0;
    uint32_t dwZpos = 0;
    uint32_t dwRpos = 0;
    uint32_t dwUpos = 0;
    uint32_t dwVpos = 0;
    uint32_t dwButtons = 0;
    uint32_t dwButtonNumber = 0;
    uint32_t dwPOV = JOY_POVCENTERED;
    uint32_t dwReserved1 = 0;
    uint32_t dwReserved2 = 0;
};

// The fields of the capability record that anything reads.
struct JOYCAPSA
{
    char szPname[32] = {};
    uint32_t wXmin = 0, wXmax = 0;
    uint32_t wYmin = 0, wYmax = 0;
    uint32_t wZmin = 0, wZmax = 0;
    uint32_t wRmin = 0, wRmax = 0;
    uint32_t wUmin = 0, wUmax = 0;
    uint32_t wVmin = 0, wVmax = 0;
    uint32_t wNumButtons = 0;
    uint32_t wMaxButtons = 0;
    uint32_t wNumAxes = 0;
    uint32_t wMaxAxes = 0;
    uint32_t wCaps = 0;
};

// The number of joysticks the system knows (attached ones here).
uint32_t joyGetNumDevs();
MMRESULT joyGetDevCapsA(uint32_t joystickId, JOYCAPSA* caps, uint32_t size);
MMRESULT joyGetPosEx(uint32_t joystickId, JOYINFOEX* info);

} // namespace platform
