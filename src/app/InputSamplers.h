// The device samplers of the input manager: keyboard (a thread keyboard hook), mouse (pointer from
// the window, relative motion from the system mouse, buttons and wheel from the window's mouse
// messages) and joystick (the multimedia joystick API, polled every 20 ms on the main thread).
// Each turns its device's transitions into event groups of the input manager.
#pragma once

#include "platform/dinput/Mouse.h"
#include "platform/winmm/Joystick.h"

#include <cstdint>
#include <vector>

class CDeviceSampler
{
public:
    virtual void Sample(float seconds);
    virtual float GetValue(int32_t code);
    virtual void SetActive(bool active);
    virtual ~CDeviceSampler() = default;
};

class CWin32KeyboardSampler : public CDeviceSampler
{
public:
    // Installs the keyboard hook of the current thread; one keyboard sampler exists at a time.
    CWin32KeyboardSampler();
    ~CWin32KeyboardSampler() override;
    CWin32KeyboardSampler(const CWin32KeyboardSampler&) = delete;
    CWin32KeyboardSampler& operator=(const CWin32KeyboardSampler&) = delete;

    // 1 while the virtual key is down.
    float GetValue(int32_t virtualKey) override;
    // One key transition from the hook: the raw event on a press, the binding events unless it repeats.
    void OnKey(int32_t virtualKey, uint32_t keyData, bool bRelease);

    static CWin32KeyboardSampler* GetRegistered();
    void* GetHook() const { return m_hook; }

private:
    void* m_hook = nullptr;
};

intptr_t KeyboardHookProc(int code, uintptr_t virtualKey, intptr_t keyData);

// Turns a client point into a point of the picture (the letterbox offset removed) or, with the
// flag clear, a picture point back into a client point; null until the renderer sets it: no offset.
using OffsetScreenPointFn = void (*)(int32_t& x, int32_t& y, bool bToBackBuffer);
void SetOffsetScreenPoint(OffsetScreenPointFn offset);

class CWin32MouseSampler : public CDeviceSampler
{
public:
    CWin32MouseSampler();
    ~CWin32MouseSampler() override;
    CWin32MouseSampler(const CWin32MouseSampler&) = delete;
    CWin32MouseSampler& operator=(const CWin32MouseSampler&) = delete;

    // Updates the cursor, then queues the motion transitions.
    void Sample(float seconds) override;
    // 1..3 the buttons, 7..10 the motion directions of the last sample.
    float GetValue(int32_t code) override;
    void SetActive(bool active) override;

    // The cursor position in pixels: the pointer, or the virtual cursor while captured.
    void UpdateCursor(float& x, float& y);
    void PollMotion();
    // Turns one window mouse message into a group of events; returns 0.
    intptr_t OnMouseMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Moves the system pointer to the client point while the game window is in the foreground.
    void WarpCursor(int32_t x, int32_t y);
    void CentreCursor();

    // Captured, the system pointer is held relative (win32/Messages.h), so that re-centring it
    // loses none of its motion.
    void SetCaptured(bool captured);
    bool IsCaptured() const { return m_captured; }
    void SetSensitivityX(float sensitivity) { m_horizontalSensitivity = sensitivity; }
    void SetSensitivityY(float sensitivity) { m_verticalSensitivity = sensitivity; }
    // Motion of the last sample, x to the right, y downward.
    float GetMotionX() const { return m_motionX; }
    float GetMotionY() const { return m_motionY; }

    static CWin32MouseSampler* GetRegistered();

private:
    void ReadPointer(int32_t& x, int32_t& y) const;

    float m_verticalSensitivity = 1.0f;
    float m_horizontalSensitivity = 1.0f;
    bool m_captured = false;
    int32_t m_pointerX = 0;
    int32_t m_pointerY = 0;
    int32_t m_rawMotionX = 0;
    int32_t m_rawMotionY = 0;
    float m_motionX = 0.0f;
    float m_motionY = 0.0f;
    uint8_t m_buttons[3] = {};
    float m_cursorX = 0.0f;
    float m_cursorY = 0.0f;
    platform::IDirectInput8* m_directInput = nullptr;
    platform::IDirectInputDevice8* m_device = nullptr;
};

// 7 left, 8 right, 9 up, 10 down: the motion in that direction, 0 otherwise.
float MouseDirectionValue(int32_t code, float x, float y);

constexpr int32_t JOYSTICK_CODE_COUNT = 25;
constexpr uint32_t JOYSTICK_POLL_PERIOD_MS = 20;
constexpr uint32_t JOYSTICK_POLLED_BUTTONS = 16;

class CWin32JoystickSampler : public CDeviceSampler
{
public:
    // Index 0 is device slot 4 and the first joystick, index 1 slot 5 and the second.
    explicit CWin32JoystickSampler(int32_t index);
    ~CWin32JoystickSampler() override;
    CWin32JoystickSampler(const CWin32JoystickSampler&) = delete;
    CWin32JoystickSampler& operator=(const CWin32JoystickSampler&) = delete;

    // Polls the joysticks when a poll period has passed, then queues this joystick's transitions.
    void Sample(float seconds) override;
    // Logical codes 0..24 through the code map, larger codes as physical codes; 0 when absent.
    float GetValue(int32_t code) override;
    // Appends the logical code of the physical code (negated on release) to the pending list.
    void QueueCode(int32_t physicalCode, bool bRelease);
    // Compares a new reading with the last and queues every transition; the new one becomes the last.
    void Poll(const platform::JOYINFOEX& reading);

    int32_t GetIndex() const { return m_index; }
    int32_t GetDeviceSlot() const;
    bool IsPresent() const { return m_present != 0; }
    const std::vector<int32_t>& GetPendingCodes() const { return m_pending; }
    const platform::JOYCAPSA& GetCaps() const { return m_caps; }
    // Test seams: the capabilities and the last reading as a device would report them.
    void SetCaps(const platform::JOYCAPSA& caps) { m_caps = caps; }
    void SetPresent(bool present) { m_present = present ? 1 : 0; }

    static CWin32JoystickSampler* GetRegistered(int32_t index);
    // True while the shared poll runs (a joystick answered when a sampler was made).
    static bool IsPolling();

private:
    int32_t m_codeMap[JOYSTICK_CODE_COUNT];
    int32_t m_index = 0;
    platform::JOYINFOEX m_lastReading;
    platform::JOYCAPSA m_caps;
    uint8_t m_present = 0;
    std::vector<int32_t> m_pending;
};

// The value of a physical joystick code (17..39) in a reading.
float JoystickPhysicalValue(int32_t code, const platform::JOYCAPSA& caps, const platform::JOYINFOEX& reading);
// The low and high halves of an axis: 0 in the middle tenth, growing to 0.99 at the ends.
float JoystickAxisLowValue(float minimum, float maximum, float position);
float JoystickAxisHighValue(float minimum, float maximum, float position);
// Reads both joysticks and queues their transitions; the main thread calls it every 20 ms.
void JoystickPollTimerProc();
bool IsJoystickPresent(int32_t deviceSlot);
bool IsAnyJoystickPresent();
