// Voices: one DirectSound buffer each, with the parameter record that decides how it sounds.
// Parameters change freely on the record and are marked dirty; the manager's commit turns them
// into volume, pan and 3-D settings once per tick. Every vector stored here or given to
// DirectSound has its Y negated (world X forward, Y left, Z up seen through DirectSound's axes).
#pragma once

#include "core/Box.h"
#include "core/Vector.h"
#include "core/XForm.h"
#include "platform/dsound/DirectSound.h"

#include <cstdint>

class CSoundFile;

// Dirty bits of a desc: the 3-D groups that changed since the last commit.
enum : uint8_t
{
    SOUND_DIRTY_POSITION = 1,
    SOUND_DIRTY_VELOCITY = 2,
    SOUND_DIRTY_CONE = 4,
    SOUND_DIRTY_DISTANCES = 8,
    SOUND_DIRTY_MODE = 16,
    SOUND_DIRTY_ALL = 255,
};

enum : int32_t
{
    SOUND_EMITTER_POINT = 0,
    SOUND_EMITTER_CONE = 1,
    SOUND_EMITTER_REGION = 2,
};

// The text logged for a DirectSound result.
const char* GetDirectSoundErrorText(platform::HRESULT result);

// -10000 for exactly 0, else 5000 x (1 - (1 - v)^2) - 5000 truncated toward zero.
int32_t VolumeToAttenuation(float volume);

class ActiveSoundDesc
{
public:
    // A desc as a cue play makes it: fade at 1, distances 50 and 5.
    ActiveSoundDesc();
    virtual ~ActiveSoundDesc() = default;

    // Every field 0, volume factor 1, then the 3-D defaults, all dirty.
    virtual void Clear();
    virtual void SetPositionSource(const C3DVector* source) { m_positionSource = source; }

    void SetPosition(const C3DVector& position);
    void SetVelocity(const C3DVector& velocity);
    void SetConeDirection(const C3DVector& direction);
    void SetCone(const C3DVector& direction, int32_t insideDegrees, int32_t outsideDegrees,
                 float outsideVolume);
    void SetRange(float minimum, float maximum);
    // A positive maximum is taken, the minimum when positive else a tenth of it; otherwise the
    // voice is not positioned (mode 2) with distances 50 and 3.
    void SetDistances(float maximum, float minimum);
    void SetRegion(const CXForm& frame, const CBox& box);
    void Set3D(bool b3D);
    // The stored position with its Y restored (world axes).
    C3DVector GetWorldPosition() const;

    int32_t m_emitterKind = SOUND_EMITTER_POINT;
    uint8_t m_is3D = 0;
    CXForm m_regionFrame;
    CBox m_regionBox;
    uint8_t m_dirty = SOUND_DIRTY_ALL;
    platform::DS3DBUFFER m_ds3d;
    platform::IDirectSoundBuffer* m_buffer = nullptr;
    int32_t m_attenuation = 0;
    float m_volumeFactor = 1.0f;
    float m_fadeTarget = 1.0f;
    float m_fadeValue = 1.0f;
    float m_fadeRate = 0.0f;
    uint8_t m_looping = 0;
    uint8_t m_persistent = 0;
    int32_t m_priority = 0;
    const C3DVector* m_positionSource = nullptr;
    const C3DVector* m_velocitySource = nullptr;
    const C3DVector* m_coneSource = nullptr;
    int32_t m_category = 0;
    int32_t m_cueId = -1;
    uint8_t m_paused = 0;

private:
    void ResetActiveSoundDesc();
};

class CActiveSound
{
public:
    explicit CActiveSound(const ActiveSoundDesc& desc) : m_desc(desc) {}
    // Releases the buffer.
    virtual ~CActiveSound();
    CActiveSound(const CActiveSound&) = delete;
    CActiveSound& operator=(const CActiveSound&) = delete;

    virtual void Pause();
    virtual void Resume();
    virtual bool IsPaused() const { return m_desc.m_paused != 0; }
    // From the start.
    virtual void Play();
    virtual void Stop();
    // Stops and releases the buffer and leaves the owner's list.
    virtual void Release();
    virtual bool IsPlaying();
    virtual bool IsActive() { return IsPlaying() || IsPaused(); }
    virtual bool IsTerminated();
    // Seconds played; -1 when the format or the cursor cannot be read.
    virtual float GetPosition();
    // True on failure.
    virtual bool SetPosition(float seconds);
    virtual bool IsBufferLost();
    // True on failure: the buffer cannot be restored, there is no owner or it cannot refill.
    virtual bool Restore();

    ActiveSoundDesc m_desc;
    CSoundFile* m_owner = nullptr;
    int32_t m_emitterKey = -1;
    int32_t m_handle = -1;
};
