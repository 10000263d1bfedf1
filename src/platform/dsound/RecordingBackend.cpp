/*
 * Stands in for a sound device by keeping a plain record for each buffer instead of playing
 * anything. CreateVoice stores a VoiceState in the back end's map and hands out a voice that holds
 * just the back end and the buffer's id, so the voice and the test read and write the same record.
 * A record outlives its voice, marked as not alive. Time does not pass by itself: the play cursor
 * stands still until SetPlayCursor or MoveCursor changes it, and MoveCursor also fires the
 * notifications on the way.
 */
#include "platform/dsound/RecordingBackend.h"

namespace platform
{

namespace
{

using VoiceStateRef = const CRecordingDSBackend::VoiceState&;

class CRecordingVoice final : public CDSVoice
{
public:
    CRecordingVoice(CRecordingDSBackend& backend, uint32_t id) : m_backend(backend), m_id(id) {}
    ~CRecordingVoice() override
    {
        // Looked up with Find rather than State(), whose operator[] would add an empty record if
        // the test had erased this one.
        if (CRecordingDSBackend::VoiceState* state = m_backend.Find(m_id))
        {
            state->alive = false;
            state->playing = false;
        }
    }

    void Upload(const uint8_t* data, uint32_t size) override
    {
        State().data.assign(data, data + size);
        ++State().uploads;
    }
    void Play(bool bLooping) override
    {
        State().playing = true;
        State().looping = bLooping;
    }
    void Stop() override { State().playing = false; }
    bool IsPlaying() override { return State().playing; }
    uint32_t GetPlayCursor() override { return State().cursor; }
    uint32_t GetWriteCursor() override
    {
        // The lead wraps around the ring: with size 1000, cursor 900 and lead 200 the write cursor
        // is 100. A zero size returns the play cursor, since the remainder by zero is undefined.
        const VoiceStateRef state = State();
        return state.size ? (state.cursor + state.writeLead) % state.size : state.cursor;
    }
    void SetNotifications(const std::vector<DSBPOSITIONNOTIFY>& notifications) override
    {
        // The base class gets the list too; the copy in the record is the one MoveCursor fires
        // from.
        CDSVoice::SetNotifications(notifications);
        State().notifications = notifications;
    }
    void SetPlayCursor(uint32_t position) override { State().cursor = position; }
    bool IsLost() override { return State().lost; }
    bool IsTerminated() override { return State().terminated; }
    bool Restore() override
    {
        // A refused restore leaves the lost flag as it was, so the buffer still reports itself
        // lost.
        if (State().restoreFails)
            return false;
        State().lost = false;
        return true;
    }
    void Apply2D(float leftGain, float rightGain) override
    {
        State().leftGain = leftGain;
        State().rightGain = rightGain;
    }
    void Apply3D(float gain, const DS3DBUFFER& parameters, bool bMuted) override
    {
        State().gain = gain;
        State().parameters = parameters;
        State().muted = bMuted;
    }

private:
    CRecordingDSBackend::VoiceState& State() { return m_backend.voices[m_id]; }

    CRecordingDSBackend& m_backend;
    uint32_t m_id;
};

} // namespace

HRESULT CRecordingDSBackend::Open()
{
    calls.push_back("Open");
    return openResult;
}

std::unique_ptr<CDSVoice> CRecordingDSBackend::CreateVoice(const WAVEFORMATEX& format, uint32_t flags,
                                                           uint32_t bufferBytes, uint32_t bufferId)
{
    VoiceState state;
    state.size = bufferBytes;
    state.format = format;
    state.flags = flags;
    state.b3D = (flags & DSBCAPS_CTRL3D) != 0;
    // The record must be in the map before the voice is used, because State() would otherwise
    // create a blank one with size 0. An id used again starts from a fresh record.
    voices[bufferId] = state;
    m_lastId = bufferId;
    return std::make_unique<CRecordingVoice>(*this, bufferId);
}

HRESULT CRecordingDSBackend::GetFailure(const char* operation)
{
    // Operations that have no entry in the map succeed with DS_OK.
    auto it = failures.find(operation);
    return it == failures.end() ? DS_OK : it->second;
}

CRecordingDSBackend::VoiceState* CRecordingDSBackend::Find(uint32_t bufferId)
{
    auto it = voices.find(bufferId);
    return it == voices.end() ? nullptr : &it->second;
}

void CRecordingDSBackend::Finish(uint32_t bufferId)
{
    if (VoiceState* state = Find(bufferId))
        state->playing = false;
}

void CRecordingDSBackend::SetLost(uint32_t bufferId, bool lost)
{
    if (VoiceState* state = Find(bufferId))
        state->lost = lost;
}

void CRecordingDSBackend::MoveCursor(uint32_t bufferId, uint32_t position)
{
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    VoiceState* state = Find(bufferId);
    if (!state || !state->alive || !state->playing || state->size == 0)
        return;
    position %= state->size;
    // The way forward around the ring: from cursor 900 to position 100 in a buffer of 1000 bytes
    // it is (100 + 1000 - 900) % 1000 = 200. Moving to the current position gives 0, not a full
    // turn.
    const uint32_t distance = (position + state->size - state->cursor) % state->size;
    const uint32_t from = state->cursor;
    state->cursor = position;
    FirePositionNotifications(state->notifications, from, distance, state->size);
}

std::vector<uint8_t> CRecordingDSBackend::GetData(uint32_t bufferId)
{
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    VoiceState* state = Find(bufferId);
    return state ? state->data : std::vector<uint8_t>();
}

std::vector<std::string> CRecordingDSBackend::CallsStartingWith(const std::string& prefix) const
{
    // The cast lets this const method take the same lock as Record.
    std::lock_guard<std::recursive_mutex> lock(const_cast<CRecordingDSBackend*>(this)->Mutex());
    std::vector<std::string> out;
    for (const std::string& call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            out.push_back(call);
    return out;
}

} // namespace platform
