/*
 * Reads the keyboard, the mouse and two joysticks and turns changes into event groups for the
 * input manager. Keys arrive through a keyboard hook, and mouse buttons, wheel and moves through
 * window messages, both queued at once; mouse motion and joystick changes are found when Sample
 * runs, by comparing a new reading with the last one. GetValue answers from the present or last
 * known state. The samplers register themselves in file-level pointers, through which the hook and
 * the joystick poll, both free functions, reach them. They find the manager through GetInputMan(),
 * without which no event is queued.
 */
#include "app/InputSamplers.h"

#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/WorldSeams.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Messages.h"
#include "platform/winmm/Time.h"

#include <algorithm>
#include <cstdlib>

// Base

void CDeviceSampler::Sample(float) {}

float CDeviceSampler::GetValue(int32_t)
{
    return 0.0f;
}

void CDeviceSampler::SetActive(bool) {}

namespace
{

uint8_t ModifierFlags(bool shift, bool ctrl, bool alt)
{
    return uint8_t((shift ? INPUT_FLAG_SHIFT : 0) | (ctrl ? INPUT_FLAG_CTRL : 0) |
                   (alt ? INPUT_FLAG_ALT : 0));
}

bool IsKeyDown(int virtualKey)
{
    return (platform::GetAsyncKeyState(virtualKey) & 0x8000) != 0;
}

// Not owned: set by the constructors, and cleared by the destructor of the sampler that is still
// registered.
CWin32KeyboardSampler* g_keyboard = nullptr;
CWin32MouseSampler* g_mouse = nullptr;
CWin32JoystickSampler* g_joysticks[2] = {};
bool g_joystickPolling = false;
uint32_t g_lastJoystickPoll = 0;
bool g_joystickPolledOnce = false;
OffsetScreenPointFn g_offsetScreenPoint = nullptr;

} // namespace

// Keyboard

CWin32KeyboardSampler::CWin32KeyboardSampler()
{
    CInputMan* input = GetInputMan();
    // The thread id limits the hook to key messages of the thread that builds the sampler, which
    // must be the one running the message loop.
    m_hook =
        platform::SetWindowsHookExA(platform::WH_KEYBOARD, KeyboardHookProc,
                                    input ? input->GetInstance() : nullptr, platform::GetCurrentThreadId());
    g_keyboard = this;
}

CWin32KeyboardSampler::~CWin32KeyboardSampler()
{
    platform::UnhookWindowsHookEx(m_hook);
    if (g_keyboard == this)
        g_keyboard = nullptr;
}

CWin32KeyboardSampler* CWin32KeyboardSampler::GetRegistered()
{
    return g_keyboard;
}

float CWin32KeyboardSampler::GetValue(int32_t virtualKey)
{
    return IsKeyDown(virtualKey) ? 1.0f : 0.0f;
}

// A press gives a raw event followed by its bound actions in one group, so consuming either
// consumes both. A release gives only the bound actions, and nothing is queued when the key has
// none.
void CWin32KeyboardSampler::OnKey(int32_t virtualKey, uint32_t keyData, bool bRelease)
{
    CInputMan* input = GetInputMan();
    if (!input)
        return;
    bool shift = IsKeyDown(platform::VK_SHIFT);
    bool ctrl = IsKeyDown(platform::VK_CONTROL);
    bool alt = IsKeyDown(platform::VK_MENU) || (keyData & platform::KEY_DATA_ALT);
    uint8_t flags = ModifierFlags(shift, ctrl, alt);

    CInputEventGroup group;
    if (!bRelease)
    {
        CInputEvent raw;
        raw.m_code = 0;
        // The raw event carries the key in x and its character in y: with Caps Lock off the A key
        // gives 65 and 97, or 65 and 65 with Shift.
        raw.m_x = float(virtualKey);
        raw.m_value = 1.0f;
        raw.m_flags = flags;
        uint8_t state[256];
        uint16_t character = 0;
        platform::GetKeyboardState(state);
        // Only a result of 1 is a single character; for dead keys and keys without a character, y
        // stays 0. The upper word of the key data holds the scan code.
        if (platform::ToAscii(uint32_t(virtualKey), keyData >> 16, state, &character, 0) == 1)
            raw.m_y = float(character & 0xFF);
        group.m_events.push_back(raw);
        // A repeat sends the raw event again but not the bound actions, which are pressed once.
        if (keyData & platform::KEY_DATA_REPEAT)
        {
            input->QueueEventGroup(group);
            return;
        }
    }
    input->AddBindingEvents(group, INPUT_SLOT_KEYBOARD, virtualKey, flags, bRelease, 0.0f, 0.0f, 1.0f);
    if (!group.m_events.empty())
        input->QueueEventGroup(group);
}

intptr_t KeyboardHookProc(int code, uintptr_t virtualKey, intptr_t keyData)
{
    CWin32KeyboardSampler* keyboard = g_keyboard;
    // Code 0 is a message being taken from the queue. Others, such as a message only peeked at,
    // are just passed on, so a key is not counted twice.
    if (code == 0 && keyboard)
        keyboard->OnKey(int32_t(virtualKey), uint32_t(keyData),
                        (uint32_t(keyData) & platform::KEY_DATA_RELEASE) != 0);
    return platform::CallNextHookEx(keyboard ? keyboard->GetHook() : nullptr, code, virtualKey, keyData);
}

// Mouse

void SetOffsetScreenPoint(OffsetScreenPointFn offset)
{
    g_offsetScreenPoint = offset;
}

namespace
{

void* GameWindow()
{
    CInputMan* input = GetInputMan();
    return input ? input->GetWindow() : nullptr;
}

bool IsGameWindowForeground()
{
    return platform::GetForegroundWindow() == GameWindow();
}

// No world or no cursor counts as a visible cursor.
bool IsCursorVisible()
{
    CGameWorld* world = GetGameWorld();
    CMouseCursor* cursor = world ? world->GetMouseCursor() : nullptr;
    const CWorldSeams& seams = GetWorldSeams();
    return !cursor || !seams.cursor.IsVisible || seams.cursor.IsVisible(cursor);
}

void ScreenSize(int32_t& width, int32_t& height)
{
    CGameWorld* world = GetGameWorld();
    width = world ? world->GetScreenWidth() : 0;
    height = world ? world->GetScreenHeight() : 0;
}

} // namespace

CWin32MouseSampler::CWin32MouseSampler()
{
    ReadPointer(m_pointerX, m_pointerY);
    m_cursorX = float(m_pointerX);
    m_cursorY = float(m_pointerY);
    g_mouse = this;

    CInputMan* input = GetInputMan();
    using namespace platform;
    // When either DirectInput call fails, m_device stays null: motion reads as 0, while the
    // pointer and the buttons, which come from messages, still work.
    if (DirectInput8Create(input ? input->GetInstance() : nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                           &m_directInput, nullptr) != DI_OK)
        return;
    if (m_directInput->CreateDevice(GUID_SysMouse, &m_device, nullptr) != DI_OK)
        return;
    m_device->SetDataFormat(&c_dfDIMouse);
    m_device->SetCooperativeLevel(GameWindow(), DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY);
    m_device->Acquire();
}

CWin32MouseSampler::~CWin32MouseSampler()
{
    if (m_device)
    {
        m_device->Unacquire();
        m_device->Release();
    }
    if (m_directInput)
        m_directInput->Release();
    // Only the registered sampler lets go of the pointer, so deleting a replaced one does not undo
    // the capture of its successor.
    if (g_mouse == this)
    {
        g_mouse = nullptr;
        if (m_captured)
            platform::SetPointerRelative(false);
    }
}

void CWin32MouseSampler::SetCaptured(bool captured)
{
    m_captured = captured;
    platform::SetPointerRelative(captured);
}

CWin32MouseSampler* CWin32MouseSampler::GetRegistered()
{
    return g_mouse;
}

void CWin32MouseSampler::ReadPointer(int32_t& x, int32_t& y) const
{
    // Screen to client coordinates, then the optional offset with true; WarpCursor applies the
    // opposite steps in reverse order, with false.
    platform::POINT point;
    platform::GetCursorPos(point);
    platform::ScreenToClient(GameWindow(), point);
    if (g_offsetScreenPoint)
        g_offsetScreenPoint(point.x, point.y, true);
    x = point.x;
    y = point.y;
}

void CWin32MouseSampler::Sample(float)
{
    float x, y;
    UpdateCursor(x, y);
    PollMotion();
    m_rawMotionX = 0;
    m_rawMotionY = 0;
}

float CWin32MouseSampler::GetValue(int32_t code)
{
    if (code >= MOUSE_CODE_LEFT && code <= MOUSE_CODE_RIGHT)
        return m_buttons[code - 1] ? 1.0f : 0.0f;
    if (code >= MOUSE_CODE_MOTION_LEFT && code <= MOUSE_CODE_MOTION_DOWN)
        return MouseDirectionValue(code, m_motionX, m_motionY);
    // Wheel codes 4 and 5 have no held state and end up here.
    return 0.0f;
}

void CWin32MouseSampler::SetActive(bool active)
{
    if (!m_device)
        return;
    if (active)
        m_device->Acquire();
    else
        m_device->Unacquire();
}

// Uncaptured, the cursor is the pointer. Captured, it sums the pointer's moves while the pointer
// is put back to the centre: on a 640 by 480 screen a pointer going from 320 to 325 moves the
// cursor right by 5, and the next move is measured from 320 again.
void CWin32MouseSampler::UpdateCursor(float& x, float& y)
{
    int32_t lastX = m_pointerX, lastY = m_pointerY;
    ReadPointer(m_pointerX, m_pointerY);
    if (!m_captured)
    {
        m_cursorX = float(m_pointerX);
        m_cursorY = float(m_pointerY);
    }
    else
    {
        int32_t width, height;
        ScreenSize(width, height);
        // The max with 0 keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; with no world the cursor is held at 0.
        m_cursorX = std::clamp(m_cursorX + float(m_pointerX - lastX), 0.0f, float(std::max(width, 0)));
        m_cursorY = std::clamp(m_cursorY + float(m_pointerY - lastY), 0.0f, float(std::max(height, 0)));
        if (IsGameWindowForeground())
            CentreCursor();
    }
    x = m_cursorX;
    y = m_cursorY;
}

// Scales the counts since the last poll, compares each of the four directions with the previous
// motion and queues bound events for those that crossed 0.2. At sensitivity 0.5 the divisor is
// 125, so 50 counts give 0.4.
void CWin32MouseSampler::PollMotion()
{
    platform::DIMOUSESTATE state;
    if (m_device && m_device->GetDeviceState(sizeof(state), &state) == platform::DI_OK)
    {
        m_rawMotionX = state.lX;
        m_rawMotionY = state.lY;
    }
    else
    {
        m_rawMotionX = m_rawMotionY = 0;
        // The device can be lost when the window loses the foreground; acquire it for the next
        // poll and report no motion now.
        if (m_device)
            m_device->Acquire();
    }

    // With sensitivity 1, 50 counts make 1.0; with 0, 200 counts.
    float x = float(m_rawMotionX) / (200.0f - 150.0f * std::abs(m_horizontalSensitivity));
    float y = float(m_rawMotionY) / (200.0f - 150.0f * std::abs(m_verticalSensitivity));
    if (m_horizontalSensitivity < 0.0f)
        x = -x;
    if (m_verticalSensitivity < 0.0f)
        y = -y;
    if (IsCursorVisible())
    {
        // The pointer is on screen: only a drag moves the view, and the other way.
        bool dragging = m_buttons[0] || m_buttons[1] || m_buttons[2];
        x = dragging ? -x : 0.0f;
        y = dragging ? -y : 0.0f;
    }

    CInputMan* input = GetInputMan();
    CInputEventGroup group;
    for (int32_t code = MOUSE_CODE_MOTION_LEFT; code <= MOUSE_CODE_MOTION_DOWN; ++code)
    {
        // Going from x -0.3 to 0.4 releases the left code and presses the right one, in the same
        // group.
        bool on = MouseDirectionValue(code, x, y) >= 0.2f;
        bool wasOn = MouseDirectionValue(code, m_motionX, m_motionY) >= 0.2f;
        if (on == wasOn || !input)
            continue;
        if (wasOn)
            input->AddBindingEvents(group, INPUT_SLOT_MOUSE, code, 0, true, 0.0f, 0.0f, 1.0f);
        if (on)
            input->AddBindingEvents(group, INPUT_SLOT_MOUSE, code, 0, false, 0.0f, 0.0f, 1.0f);
    }
    if (input && !group.m_events.empty())
        input->QueueEventGroup(group);
    // Stored after the loop, which needs the old values; GetValue reads these until the next poll.
    m_motionX = x;
    m_motionY = y;
}

// Turns one window message into at most one group: the raw event first, then the bound actions.
// Raw events carry the modifier flags, bound ones do not.
intptr_t CWin32MouseSampler::OnMouseMessage(void*, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    CInputMan* input = GetInputMan();
    if (!input || !g_mouse)
        return 0;
    using namespace platform;
    uint8_t flags = ModifierFlags((wParam & MK_SHIFT) != 0, (wParam & MK_CONTROL) != 0, IsKeyDown(VK_MENU));
    int32_t x, y;
    if (m_captured)
    {
        // While captured the pointer keeps returning to the centre, so the position in the message
        // does not tell where the cursor is.
        x = int32_t(m_cursorX);
        y = int32_t(m_cursorY);
    }
    else
    {
        x = GetXParam(lParam);
        y = GetYParam(lParam);
        if (g_offsetScreenPoint)
            g_offsetScreenPoint(x, y, true);
    }

    // Message, raw code, button (1 left, 2 middle, 3 right), release.
    struct ButtonMessage
    {
        uint32_t message;
        int32_t rawCode;
        int32_t button;
        bool release;
    };
    static constexpr ButtonMessage BUTTON_MESSAGES[] = {
        {WM_LBUTTONDOWN, RAW_MOUSE_LEFT_DOWN, MOUSE_CODE_LEFT, false},
        {WM_LBUTTONUP, -RAW_MOUSE_LEFT_DOWN, MOUSE_CODE_LEFT, true},
        {WM_RBUTTONDOWN, RAW_MOUSE_RIGHT_DOWN, MOUSE_CODE_RIGHT, false},
        {WM_RBUTTONUP, -RAW_MOUSE_RIGHT_DOWN, MOUSE_CODE_RIGHT, true},
        {WM_MBUTTONDOWN, RAW_MOUSE_MIDDLE_DOWN, MOUSE_CODE_MIDDLE, false},
        {WM_MBUTTONUP, -RAW_MOUSE_MIDDLE_DOWN, MOUSE_CODE_MIDDLE, true},
    };

    CInputEventGroup group;
    CInputEvent raw;
    raw.m_x = float(x);
    raw.m_y = float(y);
    raw.m_value = 1.0f;
    raw.m_flags = flags;
    raw.m_device = 0;
    for (const ButtonMessage& entry : BUTTON_MESSAGES)
    {
        if (entry.message != message)
            continue;
        raw.m_code = entry.rawCode;
        if (entry.release)
            raw.m_flags |= INPUT_FLAG_ALWAYS_DELIVERED;
        group.m_events.push_back(raw);
        // This state is what GetValue and the drag test in PollMotion see.
        m_buttons[entry.button - 1] = entry.release ? 0 : 1;
        input->AddBindingEvents(group, INPUT_SLOT_MOUSE, entry.button, 0, entry.release, float(x), float(y),
                                1.0f);
    }
    if (message == WM_MOUSEWHEEL)
    {
        // Two notches up, a delta of 240, give one raw event of value 2 and two press and release
        // pairs, as a wheel cannot be held. Zero notches give the raw event alone.
        int32_t notches = GetWheelDelta(wParam) / WHEEL_DELTA;
        raw.m_code = RAW_MOUSE_WHEEL;
        raw.m_value = float(notches);
        group.m_events.push_back(raw);
        int32_t code = notches > 0 ? MOUSE_CODE_WHEEL_UP : MOUSE_CODE_WHEEL_DOWN;
        for (int32_t notch = 0; notch < std::abs(notches); ++notch)
        {
            input->AddBindingEvents(group, INPUT_SLOT_MOUSE, code, 0, false, float(x), float(y), 1.0f);
            input->AddBindingEvents(group, INPUT_SLOT_MOUSE, code, 0, true, float(x), float(y), 1.0f);
        }
    }
    else if (message == WM_MOUSEMOVE)
    {
        raw.m_code = (wParam & MK_LBUTTON) ? RAW_MOUSE_DRAG : RAW_MOUSE_MOVE;
        raw.m_flags |= INPUT_FLAG_ALWAYS_DELIVERED;
        group.m_events.push_back(raw);
    }
    if (!group.m_events.empty())
        input->QueueEventGroup(group);
    return 0;
}

void CWin32MouseSampler::WarpCursor(int32_t x, int32_t y)
{
    if (!IsGameWindowForeground())
        return;
    platform::POINT point{x, y};
    if (g_offsetScreenPoint)
        g_offsetScreenPoint(point.x, point.y, false);
    platform::ClientToScreen(GameWindow(), point);
    platform::SetCursorPos(point.x, point.y);
    // Reading the pointer back hides the warp from UpdateCursor, which would otherwise take the
    // jump to the centre for motion.
    ReadPointer(m_pointerX, m_pointerY);
}

void CWin32MouseSampler::CentreCursor()
{
    if (!IsGameWindowForeground())
        return;
    int32_t width, height;
    ScreenSize(width, height);
    WarpCursor(width / 2, height / 2);
}

// Gives the size of the motion in the asked direction and 0 for the opposite one; y grows
// downwards, so up is negative y.
float MouseDirectionValue(int32_t code, float x, float y)
{
    switch (code)
    {
    case MOUSE_CODE_MOTION_LEFT:
        return x < 0.0f ? -x : 0.0f;
    case MOUSE_CODE_MOTION_RIGHT:
        return x > 0.0f ? x : 0.0f;
    case MOUSE_CODE_MOTION_UP:
        return y < 0.0f ? -y : 0.0f;
    case MOUSE_CODE_MOTION_DOWN:
        return y > 0.0f ? y : 0.0f;
    default:
        return 0.0f;
    }
}

// Joystick

namespace
{

// Logical code -> physical code: buttons 1..16 are button numbers, 17..39 axis halves and the hat.
constexpr int32_t JOYSTICK_CODE_MAP[JOYSTICK_CODE_COUNT] = {
    0,  1,  2,  3,  4, 5, 6, // buttons 1 to 6
    33, 35,                  // Z high, R high
    36, 37, 38, 39,          // hat up, down, left, right
    9,  10, 7,  8,           // buttons 9, 10, 7, 8
    17, 18, 20, 19,          // X low, X high, Y high, Y low
    23, 24, 22, 21,          // V low, V high, U high, U low
};

constexpr int32_t FIRST_AXIS_CODE = 17;
constexpr int32_t LAST_AXIS_CODE = 39;

struct JoystickDevice
{
    int32_t slot;
    uint32_t joystickId;
};
constexpr JoystickDevice JOYSTICK_DEVICES[2] = {{INPUT_SLOT_JOYSTICK1, platform::JOYSTICKID1},
                                                {INPUT_SLOT_JOYSTICK2, platform::JOYSTICKID2}};

bool ReadJoystick(uint32_t joystickId, platform::JOYINFOEX& reading)
{
    reading = platform::JOYINFOEX{};
    reading.dwFlags = platform::JOY_RETURNALL;
    return platform::joyGetPosEx(joystickId, &reading) == platform::JOYERR_NOERROR;
}

bool HatIs(uint32_t angle, uint32_t a, uint32_t b, uint32_t c)
{
    return angle == a || angle == b || angle == c;
}

} // namespace

// Any index but 1 becomes 0, so m_index always fits the two-entry tables.
CWin32JoystickSampler::CWin32JoystickSampler(int32_t index) : m_index(index == 1 ? 1 : 0)
{
    g_joysticks[m_index] = this;
    m_pending.reserve(20);
    std::copy(std::begin(JOYSTICK_CODE_MAP), std::end(JOYSTICK_CODE_MAP), m_codeMap);
    const JoystickDevice& device = JOYSTICK_DEVICES[m_index];
    m_present = IsJoystickPresent(device.slot) ? 1 : 0;
    platform::joyGetDevCapsA(device.joystickId, &m_caps, sizeof(m_caps));
    // The first poll compares with the stick as it is, not with an all-zero reading that would
    // read as axes at their minimum.
    if (m_present)
        ReadJoystick(device.joystickId, m_lastReading);
    // Polling starts with the first sampler built while a stick answers; clearing the second flag
    // makes the next Sample poll at once.
    if (!g_joystickPolling && IsAnyJoystickPresent())
    {
        g_joystickPolling = true;
        g_joystickPolledOnce = false;
    }
}

CWin32JoystickSampler::~CWin32JoystickSampler()
{
    if (g_joysticks[m_index] == this)
        g_joysticks[m_index] = nullptr;
    if (!g_joysticks[0] && !g_joysticks[1])
        g_joystickPolling = false;
}

CWin32JoystickSampler* CWin32JoystickSampler::GetRegistered(int32_t index)
{
    return index == 0 || index == 1 ? g_joysticks[index] : nullptr;
}

bool CWin32JoystickSampler::IsPolling()
{
    return g_joystickPolling;
}

int32_t CWin32JoystickSampler::GetDeviceSlot() const
{
    return JOYSTICK_DEVICES[m_index].slot;
}

void CWin32JoystickSampler::Sample(float)
{
    // SDL's joysticks are read on the main thread: the poll keeps its period by the clock here.
    uint32_t now = platform::timeGetTime();
    // One call polls both sticks, so the first sampler to find the period over does it for both.
    // The unsigned difference stays right when the millisecond clock wraps.
    if (g_joystickPolling && (!g_joystickPolledOnce || now - g_lastJoystickPoll >= JOYSTICK_POLL_PERIOD_MS))
    {
        g_lastJoystickPoll = now;
        g_joystickPolledOnce = true;
        JoystickPollTimerProc();
    }

    CInputMan* input = GetInputMan();
    if (input)
    {
        for (int32_t code : m_pending)
        {
            // Each change gets its own group, so consuming one leaves the others.
            CInputEventGroup group;
            input->AddBindingEvents(group, GetDeviceSlot(), std::abs(code), 0, code < 0, 0.0f, 0.0f, 1.0f);
            if (!group.m_events.empty())
                input->QueueEventGroup(group);
        }
    }
    // Dropped even without a manager, so that old changes are not sent later.
    m_pending.clear();
}

float CWin32JoystickSampler::GetValue(int32_t code)
{
    if (code < 0 || !m_present)
        return 0.0f;
    // Logical 19 is looked up as physical 20, the upper half of Y; a code past the end of the map
    // is taken as physical already.
    int32_t physical = code < JOYSTICK_CODE_COUNT ? m_codeMap[code] : code;
    // Codes below 17 are buttons: button 3 is bit 2. The test for above 0 keeps code 0 from
    // shifting by a negative amount.
    if (physical < FIRST_AXIS_CODE)
        return physical > 0 && (m_lastReading.dwButtons & (1u << (physical - 1))) ? 1.0f : 0.0f;
    return JoystickPhysicalValue(physical, m_caps, m_lastReading);
}

// Reverses the map that GetValue applies: physical 20 is queued as 19, the number that bindings
// are matched against. A code the map lacks, such as 32, keeps its number. A negative sign marks a
// release.
void CWin32JoystickSampler::QueueCode(int32_t physicalCode, bool bRelease)
{
    int32_t logical = physicalCode;
    for (int32_t code = 1; code < JOYSTICK_CODE_COUNT; ++code)
    {
        if (m_codeMap[code] == physicalCode)
        {
            logical = code;
            break;
        }
    }
    m_pending.push_back(bRelease ? -logical : logical);
}

// Queues a code for each button or axis half that changed between the last reading and this one.
// No event is made here; Sample turns the codes into events.
void CWin32JoystickSampler::Poll(const platform::JOYINFOEX& reading)
{
    // Always the first 16 buttons, whatever the capability record counts (some drivers report
    // fewer, or none); buttons above 16 would alias the axis codes.
    for (uint32_t button = 0; button < JOYSTICK_POLLED_BUTTONS; ++button)
    {
        bool was = (m_lastReading.dwButtons >> button) & 1;
        bool now = (reading.dwButtons >> button) & 1;
        if (was != now)
            QueueCode(int32_t(button + 1), was);
    }
    for (int32_t code = FIRST_AXIS_CODE; code <= LAST_AXIS_CODE; ++code)
    {
        // 0.5 lies halfway between the threshold of an axis half and its end: on a range of 0 to
        // 100 the upper half counts as pressed from about 77.5.
        bool was = JoystickPhysicalValue(code, m_caps, m_lastReading) >= 0.5f;
        bool now = JoystickPhysicalValue(code, m_caps, reading) >= 0.5f;
        if (was == now)
            continue;
        if (was)
            QueueCode(code, true);
        if (now)
            QueueCode(code, false);
    }
    m_lastReading = reading;
}

// Rises from 0 at 45% of the range to 0.99 at the minimum. On 0 to 100 the threshold is 45, and
// position 20 gives -25 / -45, about 0.56.
float JoystickAxisLowValue(float minimum, float maximum, float position)
{
    if (!(maximum > minimum))
        return 0.0f; // a range of nothing reads as centred
    float threshold = minimum + (maximum - minimum) * 0.45f;
    if (position > threshold)
        return 0.0f;
    return std::min((position - threshold) / (minimum - threshold), 0.99f);
}

// The mirror image, starting at 55%, so the middle tenth of the range is 0 in both directions: on
// 0 to 100, position 80 gives 25 / 45, about 0.56.
float JoystickAxisHighValue(float minimum, float maximum, float position)
{
    if (!(maximum > minimum))
        return 0.0f;
    float threshold = minimum + (maximum - minimum) * 0.55f;
    if (position < threshold)
        return 0.0f;
    return std::min((position - threshold) / (maximum - threshold), 0.99f);
}

// Value of one physical code in a reading: 17 to 24 and 32 to 35 are axis halves, 36 to 39 hat
// directions. U, V, Z and R count only when the capabilities list them, so a missing axis is not
// taken for one at its minimum.
float JoystickPhysicalValue(int32_t code, const platform::JOYCAPSA& caps, const platform::JOYINFOEX& reading)
{
    using namespace platform;
    auto low = [](uint32_t minimum, uint32_t maximum, uint32_t position)
    { return JoystickAxisLowValue(float(minimum), float(maximum), float(position)); };
    auto high = [](uint32_t minimum, uint32_t maximum, uint32_t position)
    { return JoystickAxisHighValue(float(minimum), float(maximum), float(position)); };
    bool hasU = caps.wCaps & JOYCAPS_HASU, hasV = caps.wCaps & JOYCAPS_HASV;
    bool hasZ = caps.wCaps & JOYCAPS_HASZ, hasR = caps.wCaps & JOYCAPS_HASR;
    uint32_t pov = reading.dwPOV;
    switch (code)
    {
    case 17:
        return low(caps.wXmin, caps.wXmax, reading.dwXpos);
    case 18:
        return high(caps.wXmin, caps.wXmax, reading.dwXpos);
    case 19:
        return low(caps.wYmin, caps.wYmax, reading.dwYpos);
    case 20:
        return high(caps.wYmin, caps.wYmax, reading.dwYpos);
    case 21:
        return hasU ? low(caps.wUmin, caps.wUmax, reading.dwUpos) : 0.0f;
    case 22:
        return hasU ? high(caps.wUmin, caps.wUmax, reading.dwUpos) : 0.0f;
    case 23:
        return hasV ? low(caps.wVmin, caps.wVmax, reading.dwVpos) : 0.0f;
    case 24:
        return hasV ? high(caps.wVmin, caps.wVmax, reading.dwVpos) : 0.0f;
    case 32:
        return hasZ ? low(caps.wZmin, caps.wZmax, reading.dwZpos) : 0.0f;
    case 33:
        return hasZ ? high(caps.wZmin, caps.wZmax, reading.dwZpos) : 0.0f;
    case 34:
        return hasR ? low(caps.wRmin, caps.wRmax, reading.dwRpos) : 0.0f;
    case 35:
        return hasR ? high(caps.wRmin, caps.wRmax, reading.dwRpos) : 0.0f;
    case 36:
        // Angles are hundredths of a degree. A diagonal belongs to two directions: 4500 is both up
        // and right. The centred value matches none.
        return HatIs(pov, 0, 4500, 31500) ? 1.0f : 0.0f;
    case 37:
        return HatIs(pov, 13500, 18000, 22500) ? 1.0f : 0.0f;
    case 38:
        return HatIs(pov, 22500, 27000, 31500) ? 1.0f : 0.0f;
    case 39:
        return HatIs(pov, 4500, 9000, 13500) ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

// A stick that fails to answer keeps its last reading, so no change is queued for it.
void JoystickPollTimerProc()
{
    if (platform::joyGetNumDevs() == 0)
        return;
    for (int32_t index = 0; index < 2; ++index)
    {
        CWin32JoystickSampler* sampler = g_joysticks[index];
        platform::JOYINFOEX reading;
        if (sampler && ReadJoystick(JOYSTICK_DEVICES[index].joystickId, reading))
            sampler->Poll(reading);
    }
}

// Presence is tested by an actual read; slots other than those of the two joysticks give false.
bool IsJoystickPresent(int32_t deviceSlot)
{
    for (const JoystickDevice& device : JOYSTICK_DEVICES)
    {
        platform::JOYINFOEX reading;
        if (device.slot == deviceSlot)
            return ReadJoystick(device.joystickId, reading);
    }
    return false;
}

bool IsAnyJoystickPresent()
{
    platform::JOYINFOEX reading;
    return ReadJoystick(platform::JOYSTICKID1, reading) || ReadJoystick(platform::JOYSTICKID2, reading);
}
