/*
 * Describes a DirectSound buffer and drives its playback. The descriptor keeps position, velocity,
 * cone and distances in DirectSound's own 3-D structure and marks changes to them in m_dirty; its
 * setters make no DirectSound calls themselves. The active sound works on the buffer held in that
 * descriptor and copes with having none. The setters decide whether a sound is 3-D only while no
 * buffer is attached. Release gives up the buffer first and then detaches the sound from its
 * owning sound file.
 */
#include "media/ActiveSound.h"

#include "core/Log.h"
#include "media/SoundFile.h"

#include <cmath>

using namespace platform;

// Searches the table in order. The texts end in a line break because the log formats that print
// them add none, so a new entry needs one too.
const char* GetDirectSoundErrorText(HRESULT result)
{
    struct Entry
    {
        HRESULT result;
        const char* text;
    };
    static const Entry table[] = {
        {DS_OK, " The request completed successfully. \n"},
        {DSERR_UNSUPPORTED, " The function called is not supported at this time. \n"},
        {DSERR_NOINTERFACE, " The requested COM interface is not available. \n"},
        {DSERR_GENERIC, " An undetermined error occurred inside the DirectSound subsystem. \n"},
        {DSERR_NOAGGREGATION, " The object does not support aggregation. \n"},
        {DSERR_OUTOFMEMORY, " The DirectSound subsystem could not allocate sufficient memory to complete the "
                            "caller's request. \n"},
        {DSERR_INVALIDPARAM, " An invalid parameter was passed to the returning function. \n"},
        {DSERR_ALLOCATED,
         " The request failed because resources, such as a priority level, were already in use by "
         "another caller. \n"},
        {DSERR_CONTROLUNAVAIL,
         " The buffer control (volume, pan, and so on) requested by the caller is not available. \n"},
        {DSERR_INVALIDCALL, " This function is not valid for the current state of this object. \n"},
        {DSERR_PRIOLEVELNEEDED,
         " The caller does not have the priority level required for the function to succeed. \n"},
        {DSERR_BADFORMAT, " The specified wave format is not supported. \n"},
        {DSERR_NODRIVER, " No sound driver is available for use. \n"},
        {DSERR_ALREADYINITIALIZED, " The object is already initialized. \n"},
        {DSERR_BUFFERLOST, " The buffer memory has been lost and must be restored. \n"},
        {DSERR_OTHERAPPHASPRIO,
         " Another application has a higher priority level, preventing this call from succeeding \n"},
        {DSERR_UNINITIALIZED,
         " The IDirectSound::Initialize method has not been called or has not been called "
         "successfully before other methods were called. \n"},
    };
    for (const Entry& entry : table)
        if (entry.result == result)
            return entry.text;
    // A code the table lacks lands here, failures included, so this text does not prove that a
    // call succeeded.
    return " No error found.\n";
}

// Maps a volume from 0 to 1 onto DirectSound's hundredths of a decibel along a parabola that is
// steepest near silence. 1.0 gives 0, 0.5 gives 5000 * 0.75 - 5000 = -1250, and values just above
// 0 approach -5000.
int32_t VolumeToAttenuation(float volume)
{
    // The curve bottoms out at -5000 (-50 dB), so exact zero is sent to DirectSound's minimum
    // instead.
    if (volume == 0.0f)
        return DSBVOLUME_MIN;
    const float inverse = 1.0f - volume;
    return int32_t(5000.0f * (1.0f - inverse * inverse) - 5000.0f);
}

namespace
{

// Mirrors the y axis to reach DirectSound's left-handed space. Negating y again reverses it, which
// is how GetWorldPosition gets the position back.
DSVECTOR ToDS(const C3DVector& v)
{
    return {v.x, -v.y, v.z};
}

} // namespace

ActiveSoundDesc::ActiveSoundDesc()
{
    ResetActiveSoundDesc();
    // The negative minimum asks for a tenth of the maximum, so a new descriptor has 5 to 50 where
    // a plain reset leaves 1 to 50.
    SetDistances(50.0f, -1.0f);
    m_dirty = SOUND_DIRTY_ALL;
}

void ActiveSoundDesc::Clear()
{
    m_emitterKind = SOUND_EMITTER_POINT;
    m_is3D = 0;
    m_regionFrame = CXForm();
    m_regionBox = CBox();
    m_ds3d = DS3DBUFFER();
    // Only forgets the pointer. A buffer still attached has to be released beforehand, as
    // CActiveSound::Release does.
    m_buffer = nullptr;
    m_attenuation = 0;
    m_volumeFactor = 1.0f;
    m_fadeTarget = 0.0f;
    m_fadeValue = 0.0f;
    m_fadeRate = 0.0f;
    m_looping = 0;
    m_persistent = 0;
    m_priority = 0;
    m_positionSource = nullptr;
    m_velocitySource = nullptr;
    m_coneSource = nullptr;
    m_category = 0;
    m_cueId = 0;
    m_paused = 0;
    ResetActiveSoundDesc();
}

// Resets the 3-D parameters alone; the emitter kind, m_is3D and the buffer keep their values.
void ActiveSoundDesc::ResetActiveSoundDesc()
{
    // DirectSound expects the structure's own byte size here.
    m_ds3d.size = 64;
    m_ds3d.position = {};
    m_ds3d.velocity = {};
    // Two full circles mean that no direction lies outside the cone, so the sound is equally loud
    // all round.
    m_ds3d.insideConeAngle = 360;
    m_ds3d.outsideConeAngle = 360;
    m_ds3d.coneOrientation = {1.0f, 0.0f, 0.0f};
    m_ds3d.coneOutsideVolume = 0;
    m_ds3d.minDistance = 1.0f;
    m_ds3d.maxDistance = 50.0f;
    m_ds3d.mode = DS3DMODE_NORMAL;
    m_dirty = SOUND_DIRTY_ALL;
}

void ActiveSoundDesc::SetPosition(const C3DVector& position)
{
    m_ds3d.position = ToDS(position);
    m_dirty |= SOUND_DIRTY_POSITION;
    // A DirectSound buffer gets its 3-D control when it is created, so the choice is frozen once
    // one is attached.
    if (!m_buffer)
        m_is3D = 1;
}

void ActiveSoundDesc::SetVelocity(const C3DVector& velocity)
{
    m_ds3d.velocity = ToDS(velocity);
    m_dirty |= SOUND_DIRTY_VELOCITY;
}

void ActiveSoundDesc::SetConeDirection(const C3DVector& direction)
{
    m_emitterKind = SOUND_EMITTER_CONE;
    m_ds3d.coneOrientation = ToDS(direction);
    m_dirty |= SOUND_DIRTY_CONE;
}

void ActiveSoundDesc::SetCone(const C3DVector& direction, int32_t insideDegrees, int32_t outsideDegrees,
                              float outsideVolume)
{
    m_ds3d.coneOrientation = ToDS(direction);
    // A cone open to 360 degrees both inside and outside has no direction and counts as a point.
    m_emitterKind = insideDegrees == 360 && outsideDegrees == 360 ? SOUND_EMITTER_POINT : SOUND_EMITTER_CONE;
    m_ds3d.insideConeAngle = uint32_t(insideDegrees);
    m_ds3d.outsideConeAngle = uint32_t(outsideDegrees);
    m_ds3d.coneOutsideVolume = VolumeToAttenuation(outsideVolume);
    m_dirty |= SOUND_DIRTY_CONE;
}

void ActiveSoundDesc::SetRange(float minimum, float maximum)
{
    // Keeps the minimum at no less than 1% of the maximum: a range of 0.1 to 50 becomes 0.5 to 50.
    m_ds3d.minDistance = std::fmax(minimum, 0.01f * maximum);
    m_ds3d.maxDistance = maximum;
    m_dirty |= SOUND_DIRTY_DISTANCES;
    if (!m_buffer)
        m_is3D = 1;
}

// A maximum of zero or less turns 3-D processing off and stores 50 and 3 as distances. A later
// positive maximum does not turn it back on; ResetActiveSoundDesc does.
void ActiveSoundDesc::SetDistances(float maximum, float minimum)
{
    if (maximum > 0.0f)
    {
        m_ds3d.maxDistance = maximum;
        m_ds3d.minDistance = minimum > 0.0f ? minimum : maximum * 0.1f;
    }
    else
    {
        m_ds3d.mode = DS3DMODE_DISABLE;
        m_ds3d.maxDistance = 50.0f;
        m_ds3d.minDistance = 3.0f;
        m_dirty |= SOUND_DIRTY_MODE;
    }
    m_dirty |= SOUND_DIRTY_DISTANCES;
}

void ActiveSoundDesc::SetRegion(const CXForm& frame, const CBox& box)
{
    m_regionFrame = frame;
    m_regionBox = box;
    // A box with no extent beyond 0.00001 on all three axes is handled as a point.
    bool bPoint = true;
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs(box.m_max[axis] - box.m_min[axis]) > 0.00001f)
            bPoint = false;
    m_emitterKind = bPoint ? SOUND_EMITTER_POINT : SOUND_EMITTER_REGION;
    if (!m_buffer)
        m_is3D = 1;
}

void ActiveSoundDesc::Set3D(bool b3D)
{
    if (!m_buffer)
        m_is3D = b3D ? 1 : 0;
}

C3DVector ActiveSoundDesc::GetWorldPosition() const
{
    return {m_ds3d.position.x, -m_ds3d.position.y, m_ds3d.position.z};
}

CActiveSound::~CActiveSound()
{
    Release();
}

// Stopping a DirectSound buffer leaves its play cursor in place, so Resume carries on from there.
void CActiveSound::Pause()
{
    if (m_desc.m_paused)
        return;
    m_desc.m_paused = 1;
    if (m_desc.m_buffer)
        m_desc.m_buffer->Stop();
}

void CActiveSound::Resume()
{
    if (!m_desc.m_paused)
        return;
    m_desc.m_paused = 0;
    if (!m_desc.m_buffer)
        return;
    uint32_t flags = m_desc.m_looping ? DSBPLAY_LOOPING : 0u;
    // Lets DirectSound cut off another buffer, chosen by distance and priority, when no hardware
    // voice is free.
    if (m_desc.m_is3D)
        flags |= DSBPLAY_TERMINATEBY_DISTANCE | DSBPLAY_TERMINATEBY_PRIORITY;
    m_desc.m_buffer->Play(0, uint32_t(m_desc.m_priority), flags);
}

void CActiveSound::Play()
{
    if (!m_desc.m_buffer)
        return;
    // Stop keeps the cursor where it was, so a fresh start has to rewind first.
    m_desc.m_buffer->SetCurrentPosition(0);
    const HRESULT result =
        m_desc.m_buffer->Play(0, uint32_t(m_desc.m_priority), m_desc.m_looping ? DSBPLAY_LOOPING : 0u);
    if (DSFailed(result))
        DebugPrintf("Soundman Error in Play: %s", GetDirectSoundErrorText(result));
}

void CActiveSound::Stop()
{
    if (m_desc.m_buffer)
        m_desc.m_buffer->Stop();
}

// May be called repeatedly, the destructor included: buffer and owner are cleared once handled, so
// a second call does nothing.
void CActiveSound::Release()
{
    if (IDirectSoundBuffer* buffer = m_desc.m_buffer)
    {
        const HRESULT stopped = buffer->Stop();
        if (DSFailed(stopped))
            DebugPrintf("SoundMan Error in Stop: %s", GetDirectSoundErrorText(stopped));
        void* interface3D = nullptr;
        // The query adds a reference of its own, which is given back at once; the count that
        // remains is logged if it is not zero.
        if (!DSFailed(buffer->QueryInterface(IID_IDirectSound3DBuffer, &interface3D)) && interface3D)
        {
            const uint32_t count = static_cast<IDirectSound3DBuffer*>(interface3D)->Release();
            if (count != 0)
                DebugPrintf("3DBuffer has %d references.\n", int32_t(count));
        }
        const uint32_t count = buffer->Release();
        if (count != 0)
            DebugPrintf("SoundMan Error in Release: %s", GetDirectSoundErrorText(HRESULT(count)));
        m_desc.m_buffer = nullptr;
    }
    if (m_owner)
    {
        CSoundFile* owner = m_owner;
        // Cleared before the call, so a Release entered again from the owner finds nothing left to
        // do.
        m_owner = nullptr;
        owner->RemoveActiveSound(this);
    }
}

bool CActiveSound::IsPlaying()
{
    uint32_t status = 0;
    return m_desc.m_buffer && !DSFailed(m_desc.m_buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

bool CActiveSound::IsTerminated()
{
    uint32_t status = 0;
    return m_desc.m_buffer && !DSFailed(m_desc.m_buffer->GetStatus(&status)) &&
           (status & DSBSTATUS_TERMINATED);
}

// Seconds into the buffer, or -1 when there is no buffer or it cannot be queried. With 4-byte
// frames at 44100 Hz, byte 88200 is frame 22050, or 0.5 seconds.
float CActiveSound::GetPosition()
{
    if (!m_desc.m_buffer)
        return -1.0f;
    WAVEFORMATEX format;
    uint32_t play = 0;
    if (DSFailed(m_desc.m_buffer->GetFormat(&format, sizeof(format), nullptr)) ||
        DSFailed(m_desc.m_buffer->GetCurrentPosition(&play, nullptr)) || format.blockAlign == 0 ||
        format.samplesPerSec == 0)
        return -1.0f;
    return float(play / format.blockAlign) / float(format.samplesPerSec);
}

// Returns true on failure, a missing buffer included.
bool CActiveSound::SetPosition(float seconds)
{
    if (!m_desc.m_buffer)
        return true;
    WAVEFORMATEX format;
    if (DSFailed(m_desc.m_buffer->GetFormat(&format, sizeof(format), nullptr)))
        return true;
    // Cutting to a whole frame before scaling to bytes keeps the cursor on a frame boundary.
    const uint32_t frame = uint32_t(std::trunc(seconds * float(format.samplesPerSec)));
    return DSFailed(m_desc.m_buffer->SetCurrentPosition(frame * format.blockAlign));
}

bool CActiveSound::IsBufferLost()
{
    uint32_t status = 0;
    return m_desc.m_buffer && !DSFailed(m_desc.m_buffer->GetStatus(&status)) &&
           (status & DSBSTATUS_BUFFERLOST);
}

// Returns true on failure. DirectSound's Restore brings back the memory but not the samples, so
// the owner has to refill them; without an owner the sound stays unusable.
bool CActiveSound::Restore()
{
    if (!m_desc.m_buffer || DSFailed(m_desc.m_buffer->Restore()))
        return true;
    if (!m_owner)
        return true;
    return !m_owner->RefillSound(this);
}
