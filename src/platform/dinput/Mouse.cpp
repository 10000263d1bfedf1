/*
 * Collects relative mouse motion for the acquired devices and hands it out when a device is read.
 * AddSystemMouseMotion adds each event to every entry of g_acquired, and GetDeviceState takes one
 * device's sum and sets it back to zero. A device needs SetDataFormat before Acquire and Acquire
 * before a read; g_lock guards the list that both sides share.
 */
#include "platform/dinput/Mouse.h"

#include "platform/win32/Messages.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform
{

const DIDATAFORMAT c_dfDIMouse = {sizeof(DIMOUSESTATE)};

namespace
{

constexpr HRESULT E_ACCESSDENIED = int32_t(0x80070005);

struct Motion
{
    int32_t x = 0, y = 0, z = 0;
};

std::mutex g_lock;
std::vector<std::pair<IDirectInputDevice8*, Motion>> g_acquired; // motion summed since each device's last read

// The caller must hold g_lock and must not keep the pointer once the lock is dropped or the list
// changes. Null means the device is not acquired.
Motion* FindMotion(IDirectInputDevice8* device)
{
    for (auto& entry : g_acquired)
    {
        if (entry.first == device)
            return &entry.second;
    }
    return nullptr;
}

} // namespace

IDirectInputDevice8::~IDirectInputDevice8()
{
    // An entry left behind would go on summing motion, and a later device at the same address
    // would inherit it.
    Unacquire();
}

HRESULT IDirectInputDevice8::SetDataFormat(const DIDATAFORMAT* format)
{
    if (!format || format->dataSize != sizeof(DIMOUSESTATE))
        return DIERR_INVALIDPARAM;
    m_dataSize = format->dataSize;
    return DI_OK;
}

HRESULT IDirectInputDevice8::SetCooperativeLevel(void* window, uint32_t flags)
{
    m_window = window;
    m_flags = flags;
    return DI_OK;
}

HRESULT IDirectInputDevice8::Acquire()
{
    if (m_dataSize == 0)
        return DIERR_INVALIDPARAM;
    if ((m_flags & DISCL_FOREGROUND) && GetForegroundWindow() != m_window)
        return E_ACCESSDENIED;
    std::lock_guard<std::mutex> hold(g_lock);
    // Acquiring again keeps the motion already summed instead of adding a second entry.
    if (!FindMotion(this))
        g_acquired.push_back({this, Motion{}});
    m_acquired = true;
    return DI_OK;
}

HRESULT IDirectInputDevice8::Unacquire()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_acquired.erase(std::remove_if(g_acquired.begin(), g_acquired.end(),
                                    [this](const auto& entry) { return entry.first == this; }),
                     g_acquired.end());
    m_acquired = false;
    return DI_OK;
}

HRESULT IDirectInputDevice8::GetDeviceState(uint32_t size, void* data)
{
    if (!data || size != m_dataSize || size != sizeof(DIMOUSESTATE))
        return DIERR_INVALIDPARAM;
    if (!m_acquired)
        return DIERR_NOTACQUIRED;
    // A foreground device loses the mouse while its window is in the background.
    if ((m_flags & DISCL_FOREGROUND) && GetForegroundWindow() != m_window)
    {
        // Unacquire locks g_lock itself and the mutex is not recursive, so this has to come before
        // the lock below. The motion summed so far is dropped.
        Unacquire();
        return DIERR_INPUTLOST;
    }
    // Starts as zeros, and the button bytes stay so. Events of +3 and -1 along x since the last
    // read give lX 2; a second read straight after gives 0.
    DIMOUSESTATE state;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Motion* motion = FindMotion(this);
        if (motion)
        {
            state.lX = motion->x;
            state.lY = motion->y;
            state.lZ = motion->z;
            *motion = Motion{};
        }
    }
    std::memcpy(data, &state, sizeof(state));
    return DI_OK;
}

void IDirectInputDevice8::Release()
{
    delete this;
}

HRESULT IDirectInput8::CreateDevice(const char* guid, IDirectInputDevice8** device, void*)
{
    if (!device || !guid || std::strcmp(guid, GUID_SysMouse) != 0)
        return DIERR_INVALIDPARAM;
    *device = new IDirectInputDevice8();
    return DI_OK;
}

void IDirectInput8::Release()
{
    delete this;
}

HRESULT DirectInput8Create(void*, uint32_t version, const char* iid, IDirectInput8** out, void*)
{
    if (!out || version != DIRECTINPUT_VERSION || !iid || std::strcmp(iid, IID_IDirectInput8A) != 0)
        return DIERR_INVALIDPARAM;
    *out = new IDirectInput8();
    return DI_OK;
}

void AddSystemMouseMotion(int32_t dx, int32_t dy, int32_t dz)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto& entry : g_acquired)
    {
        entry.second.x += dx;
        entry.second.y += dy;
        entry.second.z += dz;
    }
}

} // namespace platform
