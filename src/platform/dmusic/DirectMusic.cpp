/*
 * Hands out reference-counted DirectMusic objects: a loader that only remembers its folder, and a
 * performance whose InitAudio opens DirectSound. Both creation functions set the output to null
 * and then consult g_available, so a refused creation leaves the caller with a null pointer.
 */
#include "platform/dmusic/DirectMusic.h"

#include <atomic>

namespace platform
{

namespace
{

std::atomic<bool> g_available{true};

// Supplies the counting for the class behind each interface. An object starts with one reference
// for its creator and deletes itself when the last one is released.
template <typename Interface> class CRefCounted : public Interface
{
public:
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        const uint32_t count = m_refs > 0 ? --m_refs : 0;
        if (count == 0)
            delete this;
        return count;
    }

private:
    uint32_t m_refs = 1;
};

class CDirectMusic final : public CRefCounted<IDirectMusic8>
{
};

class CLoader final : public CRefCounted<IDirectMusicLoader8>
{
public:
    HRESULT SetSearchDirectory(const char* path) override
    {
        if (!path)
            return DSERR_INVALIDPARAM;
        m_folder = path;
        return DS_OK;
    }
    const std::string& GetSearchDirectory() const override { return m_folder; }

private:
    std::string m_folder;
};

class CPerformance final : public CRefCounted<IDirectMusicPerformance8>
{
public:
    HRESULT InitAudio(IDirectMusic8** music, IDirectSound8** sound, void*, uint32_t, uint32_t channels,
                      uint32_t) override
    {
        if (m_bOpen)
            return DSERR_ALREADYINITIALIZED;
        if (channels == 0)
            return DSERR_INVALIDPARAM;
        // The device is created even when sound is null, so an audio failure still fails the call.
        // m_bOpen then stays false and InitAudio can be tried again.
        IDirectSound8* device = nullptr;
        if (HRESULT result = DirectSoundCreate8(nullptr, &device, nullptr); DSFailed(result))
            return result;
        if (sound)
            *sound = device;
        else
            device->Release();
        if (music)
            *music = new CDirectMusic();
        m_bOpen = true;
        return DS_OK;
    }
    HRESULT CloseDown() override
    {
        // Only makes a new InitAudio possible; the device and the music object belong to the
        // caller and live on.
        m_bOpen = false;
        return DS_OK;
    }

private:
    bool m_bOpen = false;
};

} // namespace

HRESULT CreateDirectMusicLoader(IDirectMusicLoader8** out)
{
    if (!out)
        return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!g_available.load())
        return DSERR_NOINTERFACE;
    *out = new CLoader();
    return DS_OK;
}

HRESULT CreateDirectMusicPerformance(IDirectMusicPerformance8** out)
{
    if (!out)
        return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!g_available.load())
        return DSERR_NOINTERFACE;
    *out = new CPerformance();
    return DS_OK;
}

void SetDirectMusicAvailable(bool available)
{
    g_available.store(available);
}

} // namespace platform
