// A DirectSound back end for tests: no sound, every call written to a log ("SetVolume 3 -600"),
// failures answered by operation name, and per buffer the state a test may change: playing,
// lost, terminated, the play cursor. Buffers are numbered 1, 2, 3 ... in creation order.
// While another thread uses the device, a test reads this state holding Mutex().
#pragma once

#include "platform/dsound/DirectSound.h"

#include <map>
#include <string>
#include <vector>

namespace platform
{

class CRecordingDSBackend : public CDSBackend
{
public:
    struct VoiceState
    {
        bool alive = true;
        bool b3D = false;
        uint32_t flags = 0;
        WAVEFORMATEX format;
        bool playing = false;
        bool looping = false;
        bool lost = false;
        bool terminated = false;
        // When set, Restore cannot get the memory back.
        bool restoreFails = false;
        uint32_t cursor = 0;
        // The write cursor runs this many bytes ahead of the play cursor while the buffer plays.
        uint32_t writeLead = 0;
        uint32_t size = 0;
        std::vector<DSBPOSITIONNOTIFY> notifications;
        uint32_t uploads = 0;
        std::vector<uint8_t> data;
        float leftGain = 1.0f;
        float rightGain = 1.0f;
        float gain = 1.0f;
        bool muted = false;
        DS3DBUFFER parameters;
    };

    HRESULT Open() override;
    std::unique_ptr<CDSVoice> CreateVoice(const WAVEFORMATEX& format, uint32_t flags, uint32_t bufferBytes,
                                          uint32_t bufferId) override;
    void ApplyListener(const DSListenerState& state) override { listener = state; }
    bool IsRecording() const override { return true; }
    void Record(const std::string& call) override
    {
        std::lock_guard<std::recursive_mutex> lock(Mutex());
        calls.push_back(call);
    }
    HRESULT GetFailure(const char* operation) override;

    // The buffer's state; null for an id never made.
    VoiceState* Find(uint32_t bufferId);
    // The last buffer made, 0 before the first.
    uint32_t GetLastBufferId() const { return m_lastId; }
    // The voice ends as a one-shot does at its end.
    void Finish(uint32_t bufferId);
    void SetLost(uint32_t bufferId, bool lost);
    // Moves the play cursor forward to the position (around the ring) as playing does, setting the
    // events of the notifications it passes. Nothing for a buffer that is not playing.
    void MoveCursor(uint32_t bufferId, uint32_t position);
    // A copy of the buffer's bytes as last unlocked (taken under the lock).
    std::vector<uint8_t> GetData(uint32_t bufferId);
    // The calls recorded since the last ClearCalls that begin with the prefix.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    void ClearCalls()
    {
        std::lock_guard<std::recursive_mutex> lock(Mutex());
        calls.clear();
    }

    std::vector<std::string> calls;
    // Operation name ("SetVolume", "CreateSoundBuffer", "Listener.SetPosition" ...) -> result.
    std::map<std::string, HRESULT> failures;
    HRESULT openResult = DS_OK;
    DSListenerState listener;
    std::map<uint32_t, VoiceState> voices;

private:
    uint32_t m_lastId = 0;
};

} // namespace platform
