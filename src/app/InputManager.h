// The input manager: owns the device samplers in eight numbered slots, maps device codes to game
// actions through the binding list, and queues the event groups the samplers build until the world
// collects them in its tick. Everything here runs on the main thread.
#pragma once

#include "app/InputEvent.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class CDeviceSampler;
struct CBox;

// Device slots.
constexpr int32_t INPUT_SLOT_COUNT = 8;
constexpr int32_t INPUT_SLOT_KEYBOARD = 1;
constexpr int32_t INPUT_SLOT_SECOND_KEYBOARD = 2;
constexpr int32_t INPUT_SLOT_MOUSE = 3;
constexpr int32_t INPUT_SLOT_JOYSTICK1 = 4;
constexpr int32_t INPUT_SLOT_JOYSTICK2 = 5;

// Mouse device codes of the binding table.
constexpr int32_t MOUSE_CODE_LEFT = 1;
constexpr int32_t MOUSE_CODE_MIDDLE = 2;
constexpr int32_t MOUSE_CODE_RIGHT = 3;
constexpr int32_t MOUSE_CODE_WHEEL_UP = 4;
constexpr int32_t MOUSE_CODE_WHEEL_DOWN = 5;
constexpr int32_t MOUSE_CODE_MOTION_LEFT = 7;
constexpr int32_t MOUSE_CODE_MOTION_RIGHT = 8;
constexpr int32_t MOUSE_CODE_MOTION_UP = 9;
constexpr int32_t MOUSE_CODE_MOTION_DOWN = 10;

// Codes of the raw mouse events; each release is the negated press.
constexpr int32_t RAW_MOUSE_LEFT_DOWN = 0x7FFFFFFF;
constexpr int32_t RAW_MOUSE_RIGHT_DOWN = 0x7FFFFFFE;
constexpr int32_t RAW_MOUSE_MIDDLE_DOWN = 0x7FFFFFFD;
constexpr int32_t RAW_MOUSE_WHEEL = 0x7FFFFFFC;
constexpr int32_t RAW_MOUSE_MOVE = 0x7FFFFFFB;
constexpr int32_t RAW_MOUSE_DRAG = -0x7FFFFFFB; // moved with the left button held

// One entry of the binding list.
struct CInputBinding
{
    int32_t m_slot = 0;
    int32_t m_code = 0;
    int32_t m_action = 0;
};

// What the world and the game's controls read input through.
class CControlInterface
{
public:
    virtual void CollectEvents(std::vector<CInputEvent>& events) = 0;
    virtual void ClearEvents() = 0;
    virtual float GetActionValue(int32_t action, int32_t player, uint32_t deviceMask) = 0;
    virtual ~CControlInterface() = default;
};

class CInputMan : public CControlInterface
{
public:
    // Registers the singleton; no devices, bindings or events yet.
    CInputMan();
    ~CInputMan() override;
    CInputMan(const CInputMan&) = delete;
    CInputMan& operator=(const CInputMan&) = delete;

    // Appends a copy of every queued event; the copies' owners stay valid until ClearEvents.
    void CollectEvents(std::vector<CInputEvent>& events) override;
    void ClearEvents() override;
    // The largest value of the action over the devices of the player (-1 every player) whose slot
    // bit is set in the mask; 0 when none.
    float GetActionValue(int32_t action, int32_t player, uint32_t deviceMask) override;

    // Keyboard in slot 1, mouse in slot 3, joysticks 0 and 1 in slots 4 and 5.
    void CreateDevices(void* instance, void* window);
    // Takes the sampler into the slot (deleting the one there); for devices made elsewhere.
    void SetDevice(int32_t slot, std::unique_ptr<CDeviceSampler> sampler);
    CDeviceSampler* GetDevice(int32_t slot) const;
    void* GetInstance() const { return m_instance; }
    void* GetWindow() const { return m_window; }

    // Samples slots 1 to 7 in order with the tick length.
    void SampleDevices(float seconds);
    // Tells every sampler that the window was activated or deactivated.
    void SetDevicesActive(bool active);

    // Appends one event per binding of (slot, code): the action, negated and always delivered on release.
    void AddBindingEvents(CInputEventGroup& group, int32_t slot, int32_t code, uint8_t flags, bool bRelease,
                          float x, float y, float value) const;
    void FindBindings(int32_t action, std::vector<CInputBinding>& bindings) const;
    void ClearBindings() { m_bindings.clear(); }
    void AddBinding(int32_t slot, int32_t code, int32_t action);
    const std::vector<CInputBinding>& GetBindings() const { return m_bindings; }

    void QueueEventGroup(const CInputEventGroup& group);
    size_t GetQueuedGroupCount() const { return m_queue.size(); }

    // Mouse queries: (0, 0) or false without a mouse sampler.
    void GetCursorPosition(float& x, float& y);
    void GetMousePos(int32_t& x, int32_t& y);
    // Rightward and upward motion of the last sample.
    void GetMouseMotion(float& x, float& y);
    bool IsMouseButtonDown(int32_t code);
    // The pointer's position in the rectangle as fractions 0..1; false outside it (unless clamped)
    // or when the rectangle is empty.
    bool GetMousePosInRect(const CBox& rect, float& x, float& y, bool bClamp);
    void SetMouseCaptured(bool captured);
    void SetMouseSensitivityX(float sensitivity);
    void SetMouseSensitivityY(float sensitivity);

    // The player a device slot belongs to.
    static int32_t GetSlotPlayer(int32_t slot);

private:
    void* m_instance = nullptr;
    void* m_window = nullptr;
    std::unique_ptr<CDeviceSampler> m_devices[INPUT_SLOT_COUNT];
    std::vector<CInputBinding> m_bindings;
    std::list<CInputEventGroup> m_queue; // oldest first; a list keeps the owners' addresses stable
};

CInputMan* GetInputMan();

// Pixel position to square units: ((2x - W) / s, (2y - H) / s) with s the larger screen side.
void NormalizeScreenPoint(int32_t x, int32_t y, float& outX, float& outY);

// Fills the world's input seams (and its settings seam) with the input manager of this file.
void InstallInputSeams();
