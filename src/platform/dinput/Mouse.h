// The DirectInput 8 system mouse: relative motion only, summed from the pointer's motion events
// between two reads of the device state while the device is acquired.
#pragma once

#include <cstdint>

namespace platform
{

using HRESULT = int32_t;
constexpr HRESULT DI_OK = 0;
constexpr HRESULT DIERR_INVALIDPARAM = int32_t(0x80070057);
constexpr HRESULT DIERR_NOTACQUIRED = int32_t(0x8007000C);
constexpr HRESULT DIERR_INPUTLOST = int32_t(0x8007001E);
constexpr uint32_t DIRECTINPUT_VERSION = 0x0800;

constexpr const char* IID_IDirectInput8A = "{BF798030-483A-4DA2-AA99-5D64ED369700}";
constexpr const char* GUID_SysMouse = "{6F1D2B60-D5A0-11CF-BFC7-444553540000}";

constexpr uint32_t DISCL_EXCLUSIVE = 0x01;
constexpr uint32_t DISCL_NONEXCLUSIVE = 0x02;
constexpr uint32_t DISCL_FOREGROUND = 0x04;
constexpr uint32_t DISCL_BACKGROUND = 0x08;
constexpr uint32_t DISCL_NOWINKEY = 0x10;

// The standard mouse data format's 16-byte state: X, Y and Z motion, four button bytes.
struct DIMOUSESTATE
{
    int32_t lX = 0;
    int32_t lY = 0;
    int32_t lZ = 0;
    uint8_t rgbButtons[4] = {};
};
struct DIDATAFORMAT
{
    uint32_t dataSize;
};
extern const DIDATAFORMAT c_dfDIMouse;

class IDirectInputDevice8
{
public:
    HRESULT SetDataFormat(const DIDATAFORMAT* format);
    HRESULT SetCooperativeLevel(void* window, uint32_t flags);
    HRESULT Acquire();
    HRESULT Unacquire();
    // The motion since the previous read; a foreground device reads nothing while its window is
    // in the background.
    HRESULT GetDeviceState(uint32_t size, void* data);
    void Release();

private:
    friend class IDirectInput8;
    IDirectInputDevice8() = default;
    ~IDirectInputDevice8();
    void* m_window = nullptr;
    uint32_t m_flags = 0;
    uint32_t m_dataSize = 0;
    bool m_acquired = false;
};

class IDirectInput8
{
public:
    // Only the system mouse exists.
    HRESULT CreateDevice(const char* guid, IDirectInputDevice8** device, void* outer);
    void Release();

private:
    friend HRESULT DirectInput8Create(void*, uint32_t, const char*, IDirectInput8**, void*);
    IDirectInput8() = default;
};

HRESULT DirectInput8Create(void* instance, uint32_t version, const char* iid, IDirectInput8** out, void* outer);

// Called by the window layer for every pointer motion event.
void AddSystemMouseMotion(int32_t dx, int32_t dy, int32_t dz);

} // namespace platform
