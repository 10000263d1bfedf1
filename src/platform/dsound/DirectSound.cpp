/*
 * Implements DirectSound 8 devices, buffers and the 3-D listener on top of a replaceable back end
 * whose voices make the sound. A device and everything created from it share one core with the
 * listener state, the set of buffers and the back end. A typical call takes the back end's lock
 * through CDSGuard, records itself, asks whether the operation is to fail, then changes stored
 * state and passes it to the voice. Sound bytes are written through Lock and reach the voice at
 * Unlock. 3-D changes apply at once or wait for the listener's CommitDeferredSettings.
 */
#include "platform/dsound/DirectSound.h"

#include "platform/dsound/OpenALBackend.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace platform
{

namespace
{

// Guards the g_backend pointer only. DirectSoundCreate8 works on a copy of the pointer, so this
// lock is no longer held while a back end is opened.
std::mutex g_backendMutex;
// While this is null, each DirectSoundCreate8 makes an OpenAL back end of its own. Once set,
// devices created afterwards share this one; existing devices keep the back end they started with.
std::shared_ptr<CDSBackend> g_backend;

class CDSBuffer;

// What a device's buffers and listener share; it outlives the device interface while any of them lives.
struct CDSCore
{
    // Must be set before any object uses the core, since CDSGuard reaches the mutex through it.
    std::shared_ptr<CDSBackend> backend;
    DSListenerState listener;
    // The complete listener state as it will be after the next commit. It means something only
    // while bListenerDeferred is set; the first deferred change fills it from listener.
    DSListenerState deferredListener;
    bool bListenerDeferred = false;
    // Pointers without ownership: a buffer enters itself in its constructor and leaves in its
    // destructor. Primary buffers are not in here.
    std::set<CDSBuffer*> buffers;
    // Taken before the voice is created, so a creation that fails for lack of a voice leaves a gap
    // in the numbers. Primary buffers take none.
    uint32_t nextBufferId = 1;

    bool Recording() const { return backend->IsRecording(); }
    // Returns before any formatting when the back end is not recording. Text beyond 255 characters
    // is cut off, as vsnprintf keeps the last byte for the terminator. The attribute counts the
    // hidden this as argument 1, hence 2 for the format and 3 for its first value.
    void Record(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!backend->IsRecording())
            return;
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        backend->Record(text);
    }
    // The back end decides by operation name whether a call is to fail. Callers ask before they
    // change buffer or listener state, so a failed operation leaves that state as it was.
    HRESULT Failure(const char* operation) { return backend->GetFailure(operation); }
    void CommitAll();
};

// Holds the back end's lock and the core that owns it, so an object may delete itself under it.
struct CDSGuard
{
    explicit CDSGuard(const std::shared_ptr<CDSCore>& core_) : core(core_), lock(core_->backend->Mutex()) {}
    // The order of these two fields matters. Members are destroyed last to first, so the mutex is
    // unlocked while core still keeps the back end alive; the other way round, the last Release
    // could unlock a mutex that is already gone.
    std::shared_ptr<CDSCore> core;
    std::unique_lock<std::recursive_mutex> lock;
};

// Every value but DS3D_DEFERRED counts as immediate. Change3D and the listener's Change make the
// same test, so the record agrees with what was done.
const char* ApplyText(uint32_t apply)
{
    return apply == DS3D_DEFERRED ? "deferred" : "immediate";
}

class CDSBuffer final : public IDirectSoundBuffer
{
public:
    // Needs a desc.format that is not null, which CreateSoundBuffer checks beforehand. The sample
    // memory starts as zeros. The two interface parts only store a reference to the unfinished
    // buffer, so they may be built here.
    CDSBuffer(std::shared_ptr<CDSCore> core, const DSBUFFERDESC& desc, std::unique_ptr<CDSVoice> voice,
              uint32_t id)
        : m_core(std::move(core)), m_flags(desc.flags), m_format(*desc.format),
          m_data(std::make_shared<std::vector<uint8_t>>(desc.bufferBytes)), m_voice(std::move(voice)), m_id(id),
          m_3d(*this), m_notify(*this)
    {
        m_core->buffers.insert(this);
        // Comes last because it reads the mix fields and talks to the voice, which must all be in
        // place.
        ApplyMix();
    }

    // A duplicate: the original's memory, format, flags and mix settings.
    CDSBuffer(const CDSBuffer& original, std::unique_ptr<CDSVoice> voice, uint32_t id)
        : m_core(original.m_core), m_flags(original.m_flags), m_format(original.m_format), m_data(original.m_data),
          m_voice(std::move(voice)), m_id(id), m_3d(*this), m_notify(*this), m_volume(original.m_volume),
          m_pan(original.m_pan), m_parameters(original.m_parameters)
    {
        // Playing, locked and deferred state are not taken over: a duplicate starts stopped,
        // unlocked, with no pending 3-D change and with one reference of its own.
        m_core->buffers.insert(this);
        ApplyMix();
    }

    // Runs under the lock held by the Release that caused it, so no commit or listener change can
    // walk the set and meet a half-destroyed buffer.
    ~CDSBuffer() override { m_core->buffers.erase(this); }

    CDSVoice& Voice() { return *m_voice; }
    const WAVEFORMATEX& Format() const { return m_format; }
    uint32_t Flags() const { return m_flags; }
    const std::shared_ptr<std::vector<uint8_t>>& Data() const { return m_data; }
    const std::shared_ptr<CDSCore>& Core() const { return m_core; }

    uint32_t AddRef() override
    {
        CDSGuard guard(m_core);
        return ++m_refs;
    }
    // Drops one reference of the buffer interface alone. If the caller still holds the 3-D
    // interface, m_refs reaches 0 while m_3dRefs is 1: the voice stops, but the object lives on
    // until that interface is released too.
    uint32_t Release() override
    {
        CDSGuard guard(m_core);
        m_core->Record("Release %u", m_id);
        // At 0 the count stays 0; counting down further would wrap to a huge value and the buffer
        // would never be deleted.
        const uint32_t count = m_refs > 0 ? --m_refs : 0;
        // A buffer that goes now takes its voice with it; one its other interfaces keep falls silent.
        if (count == 0 && (m_3dRefs || m_notifyRefs))
            m_voice->Stop();
        // The object may be gone after this call, so only the local count is used from here on.
        DeleteWhenUnused();
        return count;
    }

    // Both extra interfaces are members of the buffer, so nothing is allocated: the call raises
    // that interface's own count and returns the member's address. An interface can be had only if
    // the buffer was created with the matching flag.
    HRESULT QueryInterface(DSInterfaceId id, void** out) override
    {
        CDSGuard guard(m_core);
        if (!out)
            return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (id == IID_IDirectSoundNotify && (m_flags & DSBCAPS_CTRLPOSITIONNOTIFY))
        {
            ++m_notifyRefs;
            *out = static_cast<IDirectSoundNotify*>(&m_notify);
            return DS_OK;
        }
        if (id != IID_IDirectSound3DBuffer || !(m_flags & DSBCAPS_CTRL3D))
            return DSERR_NOINTERFACE;
        ++m_3dRefs;
        *out = static_cast<IDirectSound3DBuffer*>(&m_3d);
        return DS_OK;
    }

    HRESULT GetCaps(DSBCAPS* caps) override
    {
        CDSGuard guard(m_core);
        if (!caps)
            return DSERR_INVALIDPARAM;
        caps->flags = m_flags;
        caps->bufferBytes = uint32_t(m_data->size());
        return DS_OK;
    }

    // Serves two uses. With a null format it only reports the structure's size through written;
    // otherwise it copies at most size bytes, so a caller with a shorter structure gets the front
    // part of it.
    HRESULT GetFormat(WAVEFORMATEX* format, uint32_t size, uint32_t* written) override
    {
        CDSGuard guard(m_core);
        if (HRESULT failure = m_core->Failure("GetFormat"); DSFailed(failure))
            return failure;
        if (written)
            *written = sizeof(WAVEFORMATEX);
        if (!format)
            return written ? DS_OK : DSERR_INVALIDPARAM;
        std::memcpy(format, &m_format, std::min<size_t>(size, sizeof(WAVEFORMATEX)));
        return DS_OK;
    }

    HRESULT GetStatus(uint32_t* status) override
    {
        CDSGuard guard(m_core);
        if (!status)
            return DSERR_INVALIDPARAM;
        if (HRESULT failure = m_core->Failure("GetStatus"); DSFailed(failure))
            return failure;
        *status = 0;
        if (m_voice->IsLost())
        {
            // A lost buffer keeps the playing state it had; it makes no sound until restored.
            *status = DSBSTATUS_BUFFERLOST | (m_bPlaying ? DSBSTATUS_PLAYING : 0u);
            return DS_OK;
        }
        // A sound that is not looped ends without a call from the program. The flag is brought
        // into line with the voice here, so the status stops reporting it as playing.
        if (m_bPlaying && !m_voice->IsPlaying())
            m_bPlaying = false;
        if (m_bPlaying)
            *status |= DSBSTATUS_PLAYING | (m_bLooping ? DSBSTATUS_LOOPING : 0u);
        if (m_voice->IsTerminated())
            *status |= DSBSTATUS_TERMINATED;
        return DS_OK;
    }

    HRESULT GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override
    {
        CDSGuard guard(m_core);
        if (HRESULT failure = m_core->Failure("GetCurrentPosition"); DSFailed(failure))
            return failure;
        const uint32_t size = uint32_t(m_data->size());
        // The remainder keeps the cursor inside the buffer: with 1000 bytes, a voice cursor of
        // 1000 reads as 0. The test for an empty buffer prevents a division by zero.
        const uint32_t play = size == 0 ? 0 : m_voice->GetPlayCursor() % size;
        if (playCursor)
            *playCursor = play;
        // A buffer not marked as playing reports the play cursor for both positions.
        if (writeCursor)
            *writeCursor = size == 0 ? 0 : (m_bPlaying ? m_voice->GetWriteCursor() % size : play);
        return DS_OK;
    }

    HRESULT SetCurrentPosition(uint32_t position) override
    {
        CDSGuard guard(m_core);
        m_core->Record("SetCurrentPosition %u %u", m_id, position);
        if (HRESULT failure = m_core->Failure("SetCurrentPosition"); DSFailed(failure))
            return failure;
        if (position >= m_data->size())
            return DSERR_INVALIDPARAM;
        // Playback has to start on a whole sample frame, so the position is rounded down: with a
        // blockAlign of 4, position 1003 becomes 1000. The minimum of 1 prevents a division by
        // zero.
        const uint32_t align = std::max<uint32_t>(m_format.blockAlign, 1);
        m_voice->SetPlayCursor(position - position % align);
        return DS_OK;
    }

    HRESULT GetVolume(int32_t* volume) override
    {
        CDSGuard guard(m_core);
        if (!volume)
            return DSERR_INVALIDPARAM;
        if (!(m_flags & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        if (HRESULT failure = m_core->Failure("GetVolume"); DSFailed(failure))
            return failure;
        *volume = m_volume;
        return DS_OK;
    }

    // The missing control is reported before a bad range, and m_volume changes only after all
    // checks have passed, so a refused call leaves the sound as it was. SetPan works the same way.
    HRESULT SetVolume(int32_t volume) override
    {
        CDSGuard guard(m_core);
        m_core->Record("SetVolume %u %d", m_id, volume);
        if (!(m_flags & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        if (HRESULT failure = m_core->Failure("SetVolume"); DSFailed(failure))
            return failure;
        m_volume = volume;
        ApplyMix();
        return DS_OK;
    }

    HRESULT GetPan(int32_t* pan) override
    {
        CDSGuard guard(m_core);
        if (!pan)
            return DSERR_INVALIDPARAM;
        if (!(m_flags & DSBCAPS_CTRLPAN))
            return DSERR_CONTROLUNAVAIL;
        *pan = m_pan;
        return DS_OK;
    }

    HRESULT SetPan(int32_t pan) override
    {
        CDSGuard guard(m_core);
        m_core->Record("SetPan %u %d", m_id, pan);
        if (!(m_flags & DSBCAPS_CTRLPAN))
            return DSERR_CONTROLUNAVAIL;
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT)
            return DSERR_INVALIDPARAM;
        if (HRESULT failure = m_core->Failure("SetPan"); DSFailed(failure))
            return failure;
        m_pan = pan;
        ApplyMix();
        return DS_OK;
    }

    // Hands out pointers straight into m_data. What the caller writes there is not passed to the
    // voice until Unlock uploads it.
    HRESULT Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                 uint32_t* bytes2, uint32_t flags) override
    {
        CDSGuard guard(m_core);
        m_core->Record("Lock %u %u %u 0x%x", m_id, offset, bytes, flags);
        if (!part1 || !bytes1)
            return DSERR_INVALIDPARAM;
        *part1 = nullptr;
        *bytes1 = 0;
        if (part2)
            *part2 = nullptr;
        if (bytes2)
            *bytes2 = 0;
        if (m_voice->IsLost())
            return DSERR_BUFFERLOST;
        if (HRESULT failure = m_core->Failure("Lock"); DSFailed(failure))
            return failure;
        const uint32_t size = uint32_t(m_data->size());
        if (flags & DSBLOCK_FROMWRITECURSOR)
            offset = m_voice->GetPlayCursor();
        if (flags & DSBLOCK_ENTIREBUFFER)
            bytes = size;
        // A range longer than the buffer is refused, but one that only runs past the end is
        // accepted and continues at the start.
        if (size == 0 || offset >= size || bytes == 0 || bytes > size)
            return DSERR_INVALIDPARAM;
        // Duplicates share their bytes until one of them is written.
        if (m_data.use_count() > 1)
            m_data = std::make_shared<std::vector<uint8_t>>(*m_data);
        // Bytes that fit before the end; the rest wraps into the second part. With 1000 bytes,
        // offset 900 and 300 requested, the first part has 100 bytes and the second has 200 from
        // the start of the buffer.
        const uint32_t first = std::min(bytes, size - offset);
        *part1 = m_data->data() + offset;
        *bytes1 = first;
        if (first < bytes)
        {
            if (!part2 || !bytes2)
                return DSERR_INVALIDPARAM;
            *part2 = m_data->data();
            *bytes2 = bytes - first;
        }
        m_bLocked = true;
        return DS_OK;
    }

    // Ignores the ranges passed in and uploads the whole buffer: the caller wrote directly into
    // m_data, so all changes are already there. Without a preceding Lock the call is refused.
    HRESULT Unlock(void*, uint32_t, void*, uint32_t) override
    {
        CDSGuard guard(m_core);
        m_core->Record("Unlock %u", m_id);
        if (HRESULT failure = m_core->Failure("Unlock"); DSFailed(failure))
            return failure;
        if (!m_bLocked)
            return DSERR_INVALIDCALL;
        m_bLocked = false;
        m_voice->Upload(m_data->data(), uint32_t(m_data->size()));
        // Counted after the upload, so a thread that wakes from WaitForUploadCount finds the bytes
        // already handed to the voice.
        m_core->backend->NoteUpload();
        return DS_OK;
    }

    // A lost buffer must be restored before it can play. The priority is only recorded.
    HRESULT Play(uint32_t, uint32_t priority, uint32_t flags) override
    {
        CDSGuard guard(m_core);
        m_core->Record("Play %u %u 0x%x", m_id, priority, flags);
        if (m_voice->IsLost())
            return DSERR_BUFFERLOST;
        if (HRESULT failure = m_core->Failure("Play"); DSFailed(failure))
            return failure;
        // The voice gets its resources before any state changes, so a refusal leaves the playing
        // and looping flags as they were.
        if (!m_voice->AcquireResources())
            return DSERR_OUTOFMEMORY;
        m_bLooping = (flags & DSBPLAY_LOOPING) != 0;
        m_bPlaying = true;
        m_voice->Play(m_bLooping);
        return DS_OK;
    }

    HRESULT Stop() override
    {
        CDSGuard guard(m_core);
        m_core->Record("Stop %u", m_id);
        if (HRESULT failure = m_core->Failure("Stop"); DSFailed(failure))
            return failure;
        // Remembered before the flag is cleared, because stop events are fired only for a buffer
        // marked as playing; a second Stop in a row fires none. The voice is stopped first, so a
        // thread woken by such an event runs after that.
        const bool bWasPlaying = m_bPlaying;
        m_bPlaying = false;
        m_voice->Stop();
        if (bWasPlaying)
            m_voice->FireStopNotifications();
        return DS_OK;
    }

    // Leaves m_data and the playing flag alone; the voice alone answers whether the buffer is
    // usable again.
    HRESULT Restore() override
    {
        CDSGuard guard(m_core);
        m_core->Record("Restore %u", m_id);
        if (HRESULT failure = m_core->Failure("Restore"); DSFailed(failure))
            return failure;
        if (!m_voice->Restore())
            return DSERR_BUFFERLOST;
        return DS_OK;
    }

    // Sends the volume, pan or 3-D state to the back end.
    void ApplyMix()
    {
        // Without the volume control m_volume cannot be changed by SetVolume, and the buffer plays
        // at full gain.
        const float gain = (m_flags & DSBCAPS_CTRLVOLUME) ? DSAttenuationToGain(m_volume) : 1.0f;
        // Positioned buffers return before the pan is looked at; CreateSoundBuffer refuses to
        // combine the two controls.
        if (m_flags & DSBCAPS_CTRL3D)
        {
            m_voice->Apply3D(gain, m_parameters, IsMutedByDistance());
            return;
        }
        // The far side loses |pan| hundredths of a decibel.
        const float left = m_pan > 0 ? gain * DSAttenuationToGain(-m_pan) : gain;
        // With m_pan at -2000 the right side is multiplied by DSAttenuationToGain(-2000), which is
        // 0.1, while the left keeps the full gain. At 0 both sides are equal.
        const float right = m_pan < 0 ? gain * DSAttenuationToGain(m_pan) : gain;
        m_voice->Apply2D(left, right);
    }

    // True when deferred settings were applied.
    bool CommitDeferred()
    {
        if (!m_bDeferred)
            return false;
        // m_deferred is a complete set and not a list of changes, so it replaces the current one
        // as a whole. Change3D keeps it up to date for this.
        m_parameters = m_deferred;
        m_bDeferred = false;
        ApplyMix();
        return true;
    }

    bool Is3D() const { return (m_flags & DSBCAPS_CTRL3D) != 0; }

private:
    // The 3-D interface: its own count, the buffer's state.
    class C3DPart final : public IDirectSound3DBuffer
    {
    public:
        explicit C3DPart(CDSBuffer& owner) : m_owner(owner) {}
        uint32_t AddRef() override
        {
            CDSGuard guard(m_owner.m_core);
            return ++m_owner.m_3dRefs;
        }
        // May delete the buffer and this part with it. The result is therefore held in a local,
        // and the guard keeps its own reference to the core for unlocking afterwards.
        uint32_t Release() override
        {
            CDSGuard guard(m_owner.m_core);
            const uint32_t count = m_owner.m_3dRefs > 0 ? --m_owner.m_3dRefs : 0;
            m_owner.DeleteWhenUnused();
            return count;
        }
        // Returns the settings in force; deferred changes stay invisible here until they are
        // committed.
        HRESULT GetAllParameters(DS3DBUFFER* out) override
        {
            CDSGuard guard(m_owner.m_core);
            if (!out)
                return DSERR_INVALIDPARAM;
            *out = m_owner.m_parameters;
            return DS_OK;
        }
        HRESULT SetAllParameters(const DS3DBUFFER* parameters, uint32_t apply) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetAllParameters %u %s", m_owner.m_id, ApplyText(apply));
            if (!parameters)
                return DSERR_INVALIDPARAM;
            return m_owner.Change3D("SetAllParameters", apply,
                                    [&](DS3DBUFFER& p)
                                    {
                                        // The stored size field survives the copy, so the caller's
                                        // value for it is never taken over.
                                        const uint32_t size = p.size;
                                        p = *parameters;
                                        p.size = size;
                                    });
        }
        HRESULT SetPosition(float x, float y, float z, uint32_t apply) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetPosition %u %.2f %.2f %.2f %s", m_owner.m_id, x, y, z,
                                   ApplyText(apply));
            return m_owner.Change3D("SetPosition", apply, [&](DS3DBUFFER& p) { p.position = {x, y, z}; });
        }
        HRESULT SetVelocity(float x, float y, float z, uint32_t apply) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetVelocity %u %.2f %.2f %.2f %s", m_owner.m_id, x, y, z,
                                   ApplyText(apply));
            return m_owner.Change3D("SetVelocity", apply, [&](DS3DBUFFER& p) { p.velocity = {x, y, z}; });
        }
        HRESULT SetMinDistance(float distance, uint32_t apply) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetMinDistance %u %.2f %s", m_owner.m_id, distance, ApplyText(apply));
            return m_owner.Change3D("SetMinDistance", apply,
                                    [&](DS3DBUFFER& p) { p.minDistance = distance; });
        }
        HRESULT SetMaxDistance(float distance, uint32_t apply) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetMaxDistance %u %.2f %s", m_owner.m_id, distance, ApplyText(apply));
            return m_owner.Change3D("SetMaxDistance", apply,
                                    [&](DS3DBUFFER& p) { p.maxDistance = distance; });
        }
        HRESULT SetMode(uint32_t mode, uint32_t apply) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetMode %u %u %s", m_owner.m_id, mode, ApplyText(apply));
            // DS3DMODE_DISABLE is the highest mode accepted. A higher value is refused here,
            // before it can reach the current or the deferred set.
            if (mode > DS3DMODE_DISABLE)
                return DSERR_INVALIDPARAM;
            return m_owner.Change3D("SetMode", apply, [&](DS3DBUFFER& p) { p.mode = mode; });
        }
        HRESULT SetConeAngles(uint32_t inside, uint32_t outside, uint32_t apply) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetConeAngles %u %u %u %s", m_owner.m_id, inside, outside,
                                   ApplyText(apply));
            return m_owner.Change3D("SetConeAngles", apply,
                                    [&](DS3DBUFFER& p)
                                    {
                                        p.insideConeAngle = inside;
                                        p.outsideConeAngle = outside;
                                    });
        }
        HRESULT SetConeOrientation(float x, float y, float z, uint32_t apply) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetConeOrientation %u %.2f %.2f %.2f %s", m_owner.m_id, x, y, z,
                                   ApplyText(apply));
            return m_owner.Change3D("SetConeOrientation", apply,
                                    [&](DS3DBUFFER& p) {
                                        p.coneOrientation = {x, y, z};
                                    });
        }
        HRESULT SetConeOutsideVolume(int32_t volume, uint32_t apply) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetConeOutsideVolume %u %d %s", m_owner.m_id, volume, ApplyText(apply));
            return m_owner.Change3D("SetConeOutsideVolume", apply,
                                    [&](DS3DBUFFER& p) { p.coneOutsideVolume = volume; });
        }

    private:
        CDSBuffer& m_owner;
    };

    // The notification interface: its own count, the buffer's state.
    class CNotifyPart final : public IDirectSoundNotify
    {
    public:
        explicit CNotifyPart(CDSBuffer& owner) : m_owner(owner) {}
        uint32_t AddRef() override
        {
            CDSGuard guard(m_owner.m_core);
            return ++m_owner.m_notifyRefs;
        }
        uint32_t Release() override
        {
            CDSGuard guard(m_owner.m_core);
            const uint32_t count = m_owner.m_notifyRefs > 0 ? --m_owner.m_notifyRefs : 0;
            m_owner.DeleteWhenUnused();
            return count;
        }
        HRESULT SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) override
        {
            CDSGuard guard(m_owner.m_core);
            m_owner.m_core->Record("SetNotificationPositions %u %u", m_owner.m_id, count);
            if (count > 0 && !positions)
                return DSERR_INVALIDPARAM;
            if (HRESULT failure = m_owner.m_core->Failure("SetNotificationPositions"); DSFailed(failure))
                return failure;
            // Positions cannot change while the buffer sounds. Both tests are needed: m_bPlaying
            // stays set after a sound has run out until GetStatus clears it, and on its own it
            // would refuse a buffer that is already silent.
            if (m_owner.m_bPlaying && m_owner.m_voice->IsPlaying())
                return DSERR_INVALIDCALL;
            // The whole list is checked before any of it reaches the voice, so one bad entry
            // refuses all of them. In a buffer of 1000 bytes offset 999 is accepted and 1000 is
            // not, unless the value is DSBPN_OFFSETSTOP, which stands for the stop and not for a
            // position.
            std::vector<DSBPOSITIONNOTIFY> list(positions, positions + count);
            for (const DSBPOSITIONNOTIFY& notification : list)
                if (!notification.event ||
                    (notification.offset != DSBPN_OFFSETSTOP && notification.offset >= m_owner.m_data->size()))
                    return DSERR_INVALIDPARAM;
            m_owner.m_voice->SetNotifications(list);
            return DS_OK;
        }

    private:
        CDSBuffer& m_owner;
    };

    // The common path of all 3-D setters: change edits a parameter set, and apply decides which
    // one. Deferred edits collect in m_deferred without reaching the voice; immediate ones go into
    // m_parameters and are sent at once through ApplyMix.
    template <typename Change> HRESULT Change3D(const char* operation, uint32_t apply, Change change)
    {
        if (HRESULT failure = m_core->Failure(operation); DSFailed(failure))
            return failure;
        if (apply == DS3D_DEFERRED)
        {
            // The first deferred change starts from the settings in force, so values that are not
            // touched before the commit keep their current state. Later ones build on the pending
            // set; copying again would lose the earlier changes.
            if (!m_bDeferred)
                m_deferred = m_parameters;
            change(m_deferred);
            m_bDeferred = true;
            return DS_OK;
        }
        change(m_parameters);
        // A pending set must get the immediate change as well. Suppose a position is deferred and
        // the minimum distance is then set to 5 at once: without this line the commit would bring
        // back the old distance along with the new position.
        if (m_bDeferred)
            change(m_deferred);
        ApplyMix();
        return DS_OK;
    }

    // Tells whether the buffer lies beyond its maximum distance and asked to be muted there. It
    // reads the settings in force on both sides, so a deferred move of buffer or listener has no
    // effect before the commit.
    bool IsMutedByDistance() const
    {
        if (!(m_flags & DSBCAPS_MUTE3DATMAXDISTANCE) || m_parameters.mode == DS3DMODE_DISABLE)
            return false;
        DSVECTOR p = m_parameters.position;
        // In normal mode the position is in world space and the listener's is subtracted. In the
        // remaining mode, relative to the listener's head, it is already an offset and is used as
        // it is.
        if (m_parameters.mode == DS3DMODE_NORMAL)
        {
            const DSVECTOR& l = m_core->listener.position;
            p = {p.x - l.x, p.y - l.y, p.z - l.z};
        }
        // Comparing squares saves the square root. An offset of (3, 4, 0) gives 25: it is muted
        // with a maximum distance of 4, since 25 is above 16, but not with 5, since the limit
        // itself still counts as inside.
        return p.x * p.x + p.y * p.y + p.z * p.z > m_parameters.maxDistance * m_parameters.maxDistance;
    }

    // The three interfaces are counted apart but share one object, which goes only when all three
    // counts are 0. Callers must hold the guard and must not touch a member afterwards.
    void DeleteWhenUnused()
    {
        if (m_refs == 0 && m_3dRefs == 0 && m_notifyRefs == 0)
            delete this;
    }

    // Declared first and so destroyed last: the voice and the sample memory go while the core and
    // its back end still exist.
    std::shared_ptr<CDSCore> m_core;
    uint32_t m_flags;
    WAVEFORMATEX m_format;
    // Shared with duplicates until one of them is locked; that buffer then gets a copy of its own,
    // and the others keep the old bytes.
    std::shared_ptr<std::vector<uint8_t>> m_data;
    std::unique_ptr<CDSVoice> m_voice;
    uint32_t m_id;
    C3DPart m_3d;
    CNotifyPart m_notify;
    // Starts at 1 for the creator's pointer. The other two counts start at 0 and first rise
    // through QueryInterface.
    uint32_t m_refs = 1;
    uint32_t m_3dRefs = 0;
    uint32_t m_notifyRefs = 0;
    int32_t m_volume = 0;
    int32_t m_pan = 0;
    // Set by Play and cleared by Stop, or by GetStatus once the voice has finished. Between those
    // calls it can be true although the sound is over.
    bool m_bPlaying = false;
    bool m_bLooping = false;
    bool m_bLocked = false;
    DS3DBUFFER m_parameters;
    // Valid only while m_bDeferred is set; otherwise it holds leftovers of an earlier commit or
    // the defaults.
    DS3DBUFFER m_deferred;
    bool m_bDeferred = false;
};

// Puts all pending changes of a device into force, the listener's first, because the buffers'
// distance muting is worked out from the listener's new position. The caller must hold the guard.
void CDSCore::CommitAll()
{
    bool bListenerMoved = false;
    if (bListenerDeferred)
    {
        // Has to be compared before the next line overwrites the old position. A change of
        // velocity or orientation alone leaves this false, as muting does not depend on them.
        bListenerMoved = std::memcmp(&listener.position, &deferredListener.position, sizeof(DSVECTOR)) != 0;
        listener = deferredListener;
        bListenerDeferred = false;
        backend->ApplyListener(listener);
    }
    // Distance muting depends on the listener: when it moved, every 3-D buffer is looked at again.
    std::vector<CDSBuffer*> all(buffers.begin(), buffers.end());
    for (CDSBuffer* buffer : all)
    {
        if (!buffer->Is3D())
            continue;
        // CommitDeferred already sends the mix when it had something to apply, so ApplyMix is
        // called here only for buffers without pending changes, and each buffer is updated at most
        // once.
        if (!buffer->CommitDeferred() && bListenerMoved)
            buffer->ApplyMix();
    }
}

// Holds no listener state of its own: all listener objects of a device edit the one state in the
// core, so each sees the changes of the others, pending ones included.
class CDSListener final : public IDirectSound3DListener
{
public:
    explicit CDSListener(std::shared_ptr<CDSCore> core) : m_core(std::move(core)) {}

    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        CDSGuard guard(m_core);
        const uint32_t count = m_refs > 0 ? --m_refs : 0;
        if (count == 0)
            delete this;
        return count;
    }
    HRESULT SetPosition(float x, float y, float z, uint32_t apply) override
    {
        CDSGuard guard(m_core);
        m_core->Record("Listener.SetPosition %.2f %.2f %.2f %s", x, y, z, ApplyText(apply));
        return Change("Listener.SetPosition", apply, [&](DSListenerState& l) { l.position = {x, y, z}; });
    }
    HRESULT SetVelocity(float x, float y, float z, uint32_t apply) override
    {
        CDSGuard guard(m_core);
        m_core->Record("Listener.SetVelocity %.2f %.2f %.2f %s", x, y, z, ApplyText(apply));
        return Change("Listener.SetVelocity", apply, [&](DSListenerState& l) { l.velocity = {x, y, z}; });
    }
    HRESULT SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz,
                           uint32_t apply) override
    {
        CDSGuard guard(m_core);
        m_core->Record("Listener.SetOrientation %.2f %.2f %.2f %.2f %.2f %.2f %s", fx, fy, fz, tx, ty, tz,
                       ApplyText(apply));
        return Change("Listener.SetOrientation", apply,
                      [&](DSListenerState& l)
                      {
                          l.front = {fx, fy, fz};
                          l.top = {tx, ty, tz};
                      });
    }
    HRESULT CommitDeferredSettings() override
    {
        CDSGuard guard(m_core);
        m_core->Record("Listener.CommitDeferredSettings");
        // A failure here leaves the deferred settings pending, and a later commit can still apply
        // them.
        if (HRESULT failure = m_core->Failure("Listener.CommitDeferredSettings"); DSFailed(failure))
            return failure;
        m_core->CommitAll();
        return DS_OK;
    }

private:
    // The listener's counterpart of Change3D, working on the two states in the core. A deferred
    // change touches neither the back end nor the buffers; an immediate one updates both before it
    // returns.
    template <typename F> HRESULT Change(const char* operation, uint32_t apply, F change)
    {
        if (HRESULT failure = m_core->Failure(operation); DSFailed(failure))
            return failure;
        if (apply == DS3D_DEFERRED)
        {
            if (!m_core->bListenerDeferred)
                m_core->deferredListener = m_core->listener;
            change(m_core->deferredListener);
            m_core->bListenerDeferred = true;
            return DS_OK;
        }
        change(m_core->listener);
        // Keeps a pending state from undoing this change when it is committed later.
        if (m_core->bListenerDeferred)
            change(m_core->deferredListener);
        m_core->backend->ApplyListener(m_core->listener);
        // A new listener position can bring buffers into or out of their maximum distance, so
        // their mix is sent again. Unlike CommitAll, this does so for every kind of immediate
        // listener change.
        std::vector<CDSBuffer*> all(m_core->buffers.begin(), m_core->buffers.end());
        for (CDSBuffer* buffer : all)
            if (buffer->Is3D())
                buffer->ApplyMix();
        return DS_OK;
    }

    std::shared_ptr<CDSCore> m_core;
    uint32_t m_refs = 1;
};

// The primary buffer: only its listener interface does anything.
class CDSPrimaryBuffer final : public IDirectSoundBuffer
{
public:
    // Takes neither a voice nor a buffer number and is not entered in the core's set, so commits
    // and listener changes pass it by.
    CDSPrimaryBuffer(std::shared_ptr<CDSCore> core, uint32_t flags) : m_core(std::move(core)), m_flags(flags)
    {
    }

    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        CDSGuard guard(m_core);
        m_core->Record("Release primary");
        const uint32_t count = m_refs > 0 ? --m_refs : 0;
        if (count == 0)
            delete this;
        return count;
    }
    HRESULT QueryInterface(DSInterfaceId id, void** out) override
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        *out = nullptr;
        // The listener is available only from a primary buffer created with 3-D control. Each
        // successful call makes a new listener object with its own count, which may outlive this
        // buffer because it holds the core.
        if (id != IID_IDirectSound3DListener || !(m_flags & DSBCAPS_CTRL3D))
            return DSERR_NOINTERFACE;
        CDSGuard guard(m_core);
        if (HRESULT failure = m_core->Failure("GetListener"); DSFailed(failure))
            return failure;
        *out = static_cast<IDirectSound3DListener*>(new CDSListener(m_core));
        return DS_OK;
    }
    HRESULT GetCaps(DSBCAPS* caps) override
    {
        if (!caps)
            return DSERR_INVALIDPARAM;
        caps->flags = m_flags;
        caps->bufferBytes = 0;
        return DS_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* format, uint32_t, uint32_t* written) override
    {
        if (written)
            *written = sizeof(WAVEFORMATEX);
        // A fixed answer that is consistent in itself: two channels of 16 bits make frames of 4
        // bytes, and 44100 frames a second make 176400 bytes. The size argument is not looked at,
        // so the caller must provide a whole WAVEFORMATEX.
        if (format)
            *format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        return DS_OK;
    }
    HRESULT GetStatus(uint32_t* status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        *status = DSBSTATUS_PLAYING;
        return DS_OK;
    }
    HRESULT GetCurrentPosition(uint32_t* play, uint32_t* write) override
    {
        if (play)
            *play = 0;
        if (write)
            *write = 0;
        return DS_OK;
    }
    HRESULT SetCurrentPosition(uint32_t) override { return DSERR_INVALIDCALL; }
    HRESULT GetVolume(int32_t* volume) override
    {
        if (!volume)
            return DSERR_INVALIDPARAM;
        *volume = 0;
        return DS_OK;
    }
    HRESULT SetVolume(int32_t) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT GetPan(int32_t* pan) override
    {
        if (!pan)
            return DSERR_INVALIDPARAM;
        *pan = 0;
        return DS_OK;
    }
    HRESULT SetPan(int32_t) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT Lock(uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*, uint32_t) override
    {
        return DSERR_INVALIDCALL;
    }
    HRESULT Unlock(void*, uint32_t, void*, uint32_t) override { return DSERR_INVALIDCALL; }
    // Play, Stop and Restore succeed without doing anything, so programs that keep the primary
    // buffer running get no error; GetStatus reports it as playing in any case.
    HRESULT Play(uint32_t, uint32_t, uint32_t) override { return DS_OK; }
    HRESULT Stop() override { return DS_OK; }
    HRESULT Restore() override { return DS_OK; }

private:
    std::shared_ptr<CDSCore> m_core;
    uint32_t m_flags;
    uint32_t m_refs = 1;
};

// Creates buffers but keeps no reference to them; each holds the core itself. Releasing the device
// therefore neither stops nor frees a buffer that is still in use.
class CDSDevice final : public IDirectSound8
{
public:
    explicit CDSDevice(std::shared_ptr<CDSCore> core) : m_core(std::move(core)) {}

    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        CDSGuard guard(m_core);
        m_core->Record("Device.Release");
        const uint32_t count = m_refs > 0 ? --m_refs : 0;
        if (count == 0)
            delete this;
        return count;
    }
    // The level is recorded and has no other effect; the result is whatever the back end answers
    // for this operation.
    HRESULT SetCooperativeLevel(void*, uint32_t level) override
    {
        CDSGuard guard(m_core);
        m_core->Record("SetCooperativeLevel %u", level);
        return m_core->Failure("SetCooperativeLevel");
    }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer) override
    {
        CDSGuard guard(m_core);
        if (!desc || !out)
            return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (outer)
            return DSERR_NOAGGREGATION;
        // Records the number the buffer will get if it succeeds. The number is taken only after
        // the checks below, so a refused description leaves it for the next buffer.
        m_core->Record("CreateSoundBuffer %u 0x%x %u", m_core->nextBufferId, desc->flags, desc->bufferBytes);
        if (HRESULT failure = m_core->Failure("CreateSoundBuffer"); DSFailed(failure))
            return failure;
        if (desc->flags & DSBCAPS_PRIMARYBUFFER)
        {
            // A primary buffer has no size or format of its own choosing, so a description giving
            // either is refused.
            if (desc->bufferBytes != 0 || desc->format)
                return DSERR_INVALIDPARAM;
            *out = new CDSPrimaryBuffer(m_core, desc->flags);
            return DS_OK;
        }
        const WAVEFORMATEX* format = desc->format;
        if (!format || desc->bufferBytes == 0)
            return DSERR_INVALIDPARAM;
        // Accepts PCM with one or two channels of 8 or 16 bits and a block size that fits them:
        // 16-bit stereo needs 2 * 16 / 8 = 4. The non-zero block size that follows is what
        // SetCurrentPosition aligns to.
        if (format->formatTag != WAVE_FORMAT_PCM || format->channels < 1 || format->channels > 2 ||
            (format->bitsPerSample != 8 && format->bitsPerSample != 16) || format->samplesPerSec == 0 ||
            format->blockAlign != format->channels * format->bitsPerSample / 8)
            return DSERR_BADFORMAT;
        // A positioned buffer is mono and has no pan.
        if ((desc->flags & DSBCAPS_CTRL3D) && (format->channels != 1 || (desc->flags & DSBCAPS_CTRLPAN)))
            return DSERR_INVALIDPARAM;
        const uint32_t id = m_core->nextBufferId++;
        std::unique_ptr<CDSVoice> voice =
            m_core->backend->CreateVoice(*format, desc->flags, desc->bufferBytes, id);
        if (!voice)
            return DSERR_OUTOFMEMORY;
        *out = new CDSBuffer(m_core, *desc, std::move(voice), id);
        return DS_OK;
    }
    HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override
    {
        CDSGuard guard(m_core);
        if (!original || !duplicate)
            return DSERR_INVALIDPARAM;
        *duplicate = nullptr;
        // The cast turns away primary buffers, and comparing the cores turns away buffers of
        // another device, whose voices may belong to a different back end.
        auto* source = dynamic_cast<CDSBuffer*>(original);
        if (!source || source->Core() != m_core)
            return DSERR_INVALIDCALL;
        m_core->Record("DuplicateSoundBuffer %u", m_core->nextBufferId);
        if (HRESULT failure = m_core->Failure("DuplicateSoundBuffer"); DSFailed(failure))
            return failure;
        const uint32_t id = m_core->nextBufferId++;
        // The back end may decline to duplicate by returning null. An ordinary voice is then
        // created and given the bytes, so the duplicate starts with the same sound either way.
        std::unique_ptr<CDSVoice> voice = m_core->backend->DuplicateVoice(source->Voice(), id);
        if (!voice)
        {
            voice = m_core->backend->CreateVoice(source->Format(), source->Flags(),
                                                 uint32_t(source->Data()->size()), id);
            if (!voice)
                return DSERR_OUTOFMEMORY;
            voice->Upload(source->Data()->data(), uint32_t(source->Data()->size()));
        }
        // A duplicate is made to play: it takes its voice now or is refused.
        if (!voice->AcquireResources())
            return DSERR_OUTOFMEMORY;
        *duplicate = new CDSBuffer(*source, std::move(voice), id);
        return DS_OK;
    }

private:
    std::shared_ptr<CDSCore> m_core;
    uint32_t m_refs = 1;
};

} // namespace

void SetDirectSoundBackend(std::shared_ptr<CDSBackend> backend)
{
    std::lock_guard<std::mutex> guard(g_backendMutex);
    g_backend = std::move(backend);
}

std::shared_ptr<CDSBackend> GetDirectSoundBackend()
{
    std::lock_guard<std::mutex> guard(g_backendMutex);
    return g_backend;
}

// Opens the back end first and builds the core and device only if that succeeds; on failure the
// caller's pointer stays null. Each call makes a new core, so devices share no listener or buffers
// even on one back end.
HRESULT DirectSoundCreate8(const void*, IDirectSound8** out, void* outer)
{
    if (!out)
        return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer)
        return DSERR_NOAGGREGATION;
    std::shared_ptr<CDSBackend> backend = GetDirectSoundBackend();
    if (!backend)
        backend = CreateOpenALBackend();
    if (HRESULT result = backend->Open(); DSFailed(result))
        return result;
    auto core = std::make_shared<CDSCore>();
    // The back end has to be in the core before a device gets it, as the device's first guarded
    // call locks through it.
    core->backend = std::move(backend);
    *out = new CDSDevice(std::move(core));
    return DS_OK;
}

// Sets the event of each notification the play cursor passed on its way from from over distance
// bytes, wrapping at size. The start is included and the end is not, so consecutive stretches fire
// a position on their border once.
void FirePositionNotifications(const std::vector<DSBPOSITIONNOTIFY>& notifications, uint32_t from,
                               uint32_t distance, uint32_t size)
{
    if (size == 0 || distance == 0)
        return;
    for (const DSBPOSITIONNOTIFY& notification : notifications)
    {
        // Stop markers belong to FireStopNotifications and are no positions; entries without an
        // event or outside the buffer are passed over.
        if (notification.offset == DSBPN_OFFSETSTOP || !notification.event || notification.offset >= size)
            continue;
        // Bytes from the start of the stretch forward to the notification. With size 1000, from
        // 900 and offset 50 this is (50 + 1000 - 900) % 1000 = 150, so a distance of 200 fires it
        // and one of 150 does not. Adding size first keeps the unsigned subtraction from going
        // below zero.
        const uint32_t ahead = (notification.offset + size - from % size) % size;
        // A stretch of a full round or more passes every position, yet each event is set only once
        // per call.
        if (distance >= size || ahead < distance)
            notification.event->Set();
    }
}

// Uses a mutex of its own, so a thread waiting for uploads does not hold up the sound calls. The
// waiters are woken after it is released and can take it at once.
void CDSBackend::NoteUpload()
{
    {
        std::lock_guard<std::mutex> lock(m_uploadMutex);
        ++m_uploads;
    }
    m_uploaded.notify_all();
}

uint64_t CDSBackend::GetUploadCount()
{
    std::lock_guard<std::mutex> lock(m_uploadMutex);
    return m_uploads;
}

// Returns at once if the count is already reached, and false if the time runs out first. The
// condition is tested again at every wake-up, so a spurious one does no harm.
bool CDSBackend::WaitForUploadCount(uint64_t atLeast, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_uploadMutex);
    return m_uploaded.wait_for(lock, timeout, [&] { return m_uploads >= atLeast; });
}

// Turns hundredths of a decibel into an amplitude factor: 0 gives 1, -600 gives about 0.5 and
// -2000 gives 0.1.
float DSAttenuationToGain(int32_t attenuation)
{
    // The lowest volume means silence, whereas the formula would leave a small remainder.
    if (attenuation <= DSBVOLUME_MIN)
        return 0.0f;
    // Positive values are cut to 0, so the result never exceeds 1 and no sound is amplified.
    return std::pow(10.0f, float(std::min(attenuation, 0)) / 2000.0f);
}

} // namespace platform
