/*
 * Ties the device samplers, the binding list and the event queue together behind one registered
 * manager. Samplers turn device changes into groups, from messages or during SampleDevices, using
 * AddBindingEvents to translate device codes into actions and QueueEventGroup to store a copy.
 * CollectEvents then hands the events out and ClearEvents drops them after use. Held values take
 * another path: GetActionValue asks the settings for a binding and the sampler for its present
 * value. InstallInputSeams connects all this to the world.
 */
#include "app/InputManager.h"

#include "app/GameWorld.h"
#include "app/InputSamplers.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Box.h"

#include <algorithm>
#include <cmath>

namespace
{

CInputMan* g_inputMan = nullptr;

// The player of each device slot; slot 0 holds no device.
constexpr int32_t SLOT_PLAYERS[INPUT_SLOT_COUNT] = {-1, 0, 1, 0, 0, 1, 2, 3};

// Null when the slot is empty or holds another kind of sampler, and the cursor calls below then do
// nothing or give (0, 0). GetMouseMotion and IsMouseButtonDown use the base interface instead and
// work with whatever sampler is there.
CWin32MouseSampler* Mouse(const CInputMan& input)
{
    return dynamic_cast<CWin32MouseSampler*>(input.GetDevice(INPUT_SLOT_MOUSE));
}

} // namespace

CInputMan::CInputMan()
{
    // Registered before any sampler exists, because sampler constructors look the manager up
    // through GetInputMan().
    g_inputMan = this;
}

CInputMan::~CInputMan()
{
    // Samplers go while the manager is still registered; left to member destruction, they would go
    // after the pointer was cleared.
    for (std::unique_ptr<CDeviceSampler>& device : m_devices)
        device.reset();
    if (g_inputMan == this)
        g_inputMan = nullptr;
}

CInputMan* GetInputMan()
{
    return g_inputMan;
}

int32_t CInputMan::GetSlotPlayer(int32_t slot)
{
    return slot >= 0 && slot < INPUT_SLOT_COUNT ? SLOT_PLAYERS[slot] : -1;
}

void CInputMan::CollectEvents(std::vector<CInputEvent>& events)
{
    for (const CInputEventGroup& group : m_queue)
        events.insert(events.end(), group.m_events.begin(), group.m_events.end());
}

void CInputMan::ClearEvents()
{
    m_queue.clear();
}

// Reads the bindings of the settings, not the m_bindings list that events use. Player 0 covers
// slots 1, 3 and 4; a mask of 0x18 then leaves the mouse and the first joystick, and if they give
// 0.3 and 0.8 the result is 0.8.
float CInputMan::GetActionValue(int32_t action, int32_t player, uint32_t deviceMask)
{
    CSettings* settings = GetSettings();
    float result = 0.0f;
    if (!settings)
        return result;
    for (int32_t slot = 1; slot < INPUT_SLOT_COUNT; ++slot)
    {
        if (player != -1 && GetSlotPlayer(slot) != player)
            continue;
        if (!(deviceMask & (1u << slot)) || !m_devices[slot])
            continue;
        int32_t code = settings->GetBinding(slot, action);
        if (code == 0)
            continue;
        float value = m_devices[slot]->GetValue(code);
        if (value >= result)
            result = value;
    }
    return result;
}

void CInputMan::CreateDevices(void* instance, void* window)
{
    // Both handles must be set before the samplers are made: the keyboard and mouse constructors
    // read them back through GetInputMan().
    m_instance = instance;
    m_window = window;
    m_devices[INPUT_SLOT_KEYBOARD] = std::make_unique<CWin32KeyboardSampler>();
    m_devices[INPUT_SLOT_MOUSE] = std::make_unique<CWin32MouseSampler>();
    m_devices[INPUT_SLOT_JOYSTICK1] = std::make_unique<CWin32JoystickSampler>(0);
    m_devices[INPUT_SLOT_JOYSTICK2] = std::make_unique<CWin32JoystickSampler>(1);
}

void CInputMan::SetDevice(int32_t slot, std::unique_ptr<CDeviceSampler> sampler)
{
    if (slot >= 0 && slot < INPUT_SLOT_COUNT)
        m_devices[slot] = std::move(sampler);
}

CDeviceSampler* CInputMan::GetDevice(int32_t slot) const
{
    return slot >= 0 && slot < INPUT_SLOT_COUNT ? m_devices[slot].get() : nullptr;
}

void CInputMan::SampleDevices(float seconds)
{
    for (int32_t slot = 1; slot < INPUT_SLOT_COUNT; ++slot)
    {
        if (m_devices[slot])
            m_devices[slot]->Sample(seconds);
    }
}

void CInputMan::SetDevicesActive(bool active)
{
    for (std::unique_ptr<CDeviceSampler>& device : m_devices)
    {
        if (device)
            device->SetActive(active);
    }
}

// Every matching binding adds its own event, so one key can drive several actions; they share the
// group, and consuming one consumes the rest.
void CInputMan::AddBindingEvents(CInputEventGroup& group, int32_t slot, int32_t code, uint8_t flags,
                                 bool bRelease, float x, float y, float value) const
{
    for (const CInputBinding& binding : m_bindings)
    {
        if (binding.m_slot != slot || binding.m_code != code)
            continue;
        CInputEvent event;
        // The group passed in is still being built; the copy made by QueueEventGroup sets the
        // owner.
        event.m_owner = nullptr;
        event.m_code = bRelease ? -binding.m_action : binding.m_action;
        event.m_x = x;
        event.m_y = y;
        event.m_value = value;
        event.m_flags = bRelease ? uint8_t(flags | INPUT_FLAG_ALWAYS_DELIVERED) : flags;
        event.m_device = slot;
        group.m_events.push_back(event);
    }
}

void CInputMan::FindBindings(int32_t action, std::vector<CInputBinding>& bindings) const
{
    for (const CInputBinding& binding : m_bindings)
    {
        if (binding.m_action == action)
            bindings.push_back(binding);
    }
}

void CInputMan::AddBinding(int32_t slot, int32_t code, int32_t action)
{
    m_bindings.push_back(CInputBinding{slot, code, action});
}

void CInputMan::QueueEventGroup(const CInputEventGroup& group)
{
    m_queue.push_back(group); // the copy points its events at itself
}

void CInputMan::GetCursorPosition(float& x, float& y)
{
    x = y = 0.0f;
    if (CWin32MouseSampler* mouse = Mouse(*this))
        mouse->UpdateCursor(x, y);
}

void CInputMan::GetMousePos(int32_t& x, int32_t& y)
{
    float fx, fy;
    GetCursorPosition(fx, fy);
    x = int32_t(fx);
    y = int32_t(fy);
}

void CInputMan::GetMouseMotion(float& x, float& y)
{
    CDeviceSampler* mouse = GetDevice(INPUT_SLOT_MOUSE);
    if (!mouse)
    {
        x = y = 0.0f;
        return;
    }
    // With the Win32 mouse sampler at least one value of each pair is 0, so the difference is the
    // signed motion: 0.4 to the left gives -0.4.
    x = mouse->GetValue(MOUSE_CODE_MOTION_RIGHT) - mouse->GetValue(MOUSE_CODE_MOTION_LEFT);
    y = mouse->GetValue(MOUSE_CODE_MOTION_UP) - mouse->GetValue(MOUSE_CODE_MOTION_DOWN);
}

bool CInputMan::IsMouseButtonDown(int32_t code)
{
    CDeviceSampler* mouse = GetDevice(INPUT_SLOT_MOUSE);
    return mouse && mouse->GetValue(code) != 0.0f;
}

// A pointer at x 60 in a rectangle from 10 to 110 gives 0.5. Unclamped, the edges count as inside.
bool CInputMan::GetMousePosInRect(const CBox& rect, float& x, float& y, bool bClamp)
{
    int32_t px, py;
    GetMousePos(px, py);
    float minX = rect.m_min.x, minY = rect.m_min.y, maxX = rect.m_max.x, maxY = rect.m_max.y;
    if (!bClamp)
    {
        if (float(px) < minX || float(px) > maxX || float(py) < minY || float(py) > maxY)
            return false;
    }
    else
    {
        // Bounds truncated first; a reversed rectangle fails the size test below.
        int32_t lowX = int32_t(minX), highX = int32_t(maxX), lowY = int32_t(minY), highY = int32_t(maxY);
        // Min before max stays defined when low exceeds high, where std::clamp would not.
        px = std::max(lowX, std::min(px, highX));
        py = std::max(lowY, std::min(py, highY));
    }
    float width = maxX - minX, height = maxY - minY;
    // The negated tests also reject NaN and keep the divisions below from a zero size.
    if (!(width > 0.0f) || !(height > 0.0f))
        return false;
    x = (float(px) - minX) / width;
    y = (float(py) - minY) / height;
    return true;
}

void CInputMan::SetMouseCaptured(bool captured)
{
    if (CWin32MouseSampler* mouse = Mouse(*this))
        mouse->SetCaptured(captured);
}

void CInputMan::SetMouseSensitivityX(float sensitivity)
{
    if (CWin32MouseSampler* mouse = Mouse(*this))
        mouse->SetSensitivityX(sensitivity);
}

void CInputMan::SetMouseSensitivityY(float sensitivity)
{
    if (CWin32MouseSampler* mouse = Mouse(*this))
        mouse->SetSensitivityY(sensitivity);
}

// On an 800 by 600 screen the corner (0, 0) becomes (-1, -0.75) and the centre (0, 0), so a unit
// has the same length on both axes. Without a world or a screen size both results are 0.
void NormalizeScreenPoint(int32_t x, int32_t y, float& outX, float& outY)
{
    CGameWorld* world = GetGameWorld();
    float width = world ? float(world->GetScreenWidth()) : 0.0f;
    float height = world ? float(world->GetScreenHeight()) : 0.0f;
    float side = std::max(width, height);
    if (side <= 0.0f)
    {
        outX = outY = 0.0f;
        return;
    }
    outX = (2.0f * float(x) - width) / side;
    outY = (2.0f * float(y) - height) / side;
}

void InstallInputSeams()
{
    CWorldSeams& seams = GetWorldSeams();
    seams.app.SetSettings = SetSettings;
    seams.input.Create = [](void* window, void* instance, CSettings* settings,
                            bool bCreateInput) -> CInputMan*
    {
        // Owned by the caller until it is passed to Destroy. Without bCreateInput it has no
        // devices or bindings, but the calls below still work on it.
        CInputMan* input = new CInputMan();
        if (bCreateInput)
        {
            input->CreateDevices(instance, window);
            if (settings)
            {
                settings->ApplyBindings(*input);
                // The pointer is never held, whichever cursor shows it: a held pointer (SDL's
                // relative mode) never sees absolute moves (tablets, remote desktops), and the drawn
                // cursor follows the pointer as the hardware one does, so the option switches at once.
                input->SetMouseCaptured(false);
            }
        }
        return input;
    };
    seams.input.Destroy = [](CInputMan* input) { delete input; };
    seams.input.Sample = [](CInputMan* input, float seconds) { input->SampleDevices(seconds); };
    seams.input.CollectEvents = [](CInputMan* input, std::vector<CInputEvent>& events)
    { input->CollectEvents(events); };
    seams.input.ClearEvents = [](CInputMan* input) { input->ClearEvents(); };
    seams.input.SetDevicesActive = [](CInputMan* input, bool active) { input->SetDevicesActive(active); };
}
