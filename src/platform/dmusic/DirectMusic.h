// DirectMusic as far as start-up uses it: a loader with its search folder, and a performance
// whose audio initialisation yields the DirectSound 8 device. No DirectMusic content is played.
#pragma once

#include "platform/dsound/DirectSound.h"

#include <string>

namespace platform
{

constexpr uint32_t DMUS_APATH_DYNAMIC_STEREO = 8;
constexpr uint32_t DMUS_AUDIOF_ALL = 0x3F;

class IDirectMusic8
{
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    virtual ~IDirectMusic8() = default;
};

class IDirectMusicLoader8
{
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // The folder searched for every kind of content.
    virtual HRESULT SetSearchDirectory(const char* path) = 0;
    virtual const std::string& GetSearchDirectory() const = 0;

protected:
    virtual ~IDirectMusicLoader8() = default;
};

class IDirectMusicPerformance8
{
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // Opens the audio for the window: the DirectMusic object and a DirectSound 8 device, each
    // with a reference for the caller.
    virtual HRESULT InitAudio(IDirectMusic8** music, IDirectSound8** sound, void* window, uint32_t pathType,
                              uint32_t channels, uint32_t features) = 0;
    virtual HRESULT CloseDown() = 0;

protected:
    virtual ~IDirectMusicPerformance8() = default;
};

HRESULT CreateDirectMusicLoader(IDirectMusicLoader8** out);
HRESULT CreateDirectMusicPerformance(IDirectMusicPerformance8** out);

// Off: creating the loader fails, as on a machine without DirectMusic (for tests). On by default.
void SetDirectMusicAvailable(bool available);

} // namespace platform
