// DirectSound 8 as the sound manager calls it: a device, its primary buffer and 3-D listener,
// secondary buffers and their 3-D interfaces, with DirectSound's numbers. The objects keep their
// state here; a back end (OpenAL Soft, or a recorder for tests) makes the sound. Every interface
// has its own reference count, and an object lives until all of its interfaces are released.
// Every call on a device's objects runs under its back end's lock, so a streaming thread may lock
// and fill a buffer while the main thread commits volumes.
#pragma once

#include "platform/win32/Event.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform
{

using HRESULT = int32_t;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_GENERIC = int32_t(0x80004005);
constexpr HRESULT DSERR_UNSUPPORTED = int32_t(0x80004001);
constexpr HRESULT DSERR_NOINTERFACE = int32_t(0x80004002);
constexpr HRESULT DSERR_NOAGGREGATION = int32_t(0x80040110);
constexpr HRESULT DSERR_OUTOFMEMORY = int32_t(0x8007000E);
constexpr HRESULT DSERR_INVALIDPARAM = int32_t(0x80070057);
constexpr HRESULT DSERR_ALLOCATED = int32_t(0x8878000A);
constexpr HRESULT DSERR_CONTROLUNAVAIL = int32_t(0x8878001E);
constexpr HRESULT DSERR_INVALIDCALL = int32_t(0x88780032);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = int32_t(0x88780046);
constexpr HRESULT DSERR_BADFORMAT = int32_t(0x88780064);
constexpr HRESULT DSERR_NODRIVER = int32_t(0x88780078);
constexpr HRESULT DSERR_ALREADYINITIALIZED = int32_t(0x88780082);
constexpr HRESULT DSERR_BUFFERLOST = int32_t(0x88780096);
constexpr HRESULT DSERR_OTHERAPPHASPRIO = int32_t(0x887800A0);
constexpr HRESULT DSERR_UNINITIALIZED = int32_t(0x887800AA);

inline bool DSFailed(HRESULT result)
{
    return result < 0;
}

constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr uint32_t DSBCAPS_LOCSOFTWARE = 0x8;
constexpr uint32_t DSBCAPS_CTRL3D = 0x10;
constexpr uint32_t DSBCAPS_CTRLPAN = 0x40;
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x80;
constexpr uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
constexpr uint32_t DSBCAPS_MUTE3DATMAXDISTANCE = 0x20000;

// A notification offset that fires when the buffer stops.
constexpr uint32_t DSBPN_OFFSETSTOP = 0xFFFFFFFF;

constexpr uint32_t DSBPLAY_LOOPING = 0x1;
constexpr uint32_t DSBPLAY_TERMINATEBY_DISTANCE = 0x10;
constexpr uint32_t DSBPLAY_TERMINATEBY_PRIORITY = 0x20;

constexpr uint32_t DSBSTATUS_PLAYING = 0x1;
constexpr uint32_t DSBSTATUS_BUFFERLOST = 0x2;
constexpr uint32_t DSBSTATUS_LOOPING = 0x4;
constexpr uint32_t DSBSTATUS_TERMINATED = 0x20;

constexpr uint32_t DSBLOCK_FROMWRITECURSOR = 0x1;
constexpr uint32_t DSBLOCK_ENTIREBUFFER = 0x2;

constexpr uint32_t DSSCL_NORMAL = 1;

constexpr uint32_t DS3D_IMMEDIATE = 0;
constexpr uint32_t DS3D_DEFERRED = 1;

constexpr uint32_t DS3DMODE_NORMAL = 0;
constexpr uint32_t DS3DMODE_HEADRELATIVE = 1;
constexpr uint32_t DS3DMODE_DISABLE = 2;

constexpr int32_t DSBVOLUME_MIN = -10000;
constexpr int32_t DSBVOLUME_MAX = 0;
constexpr int32_t DSBPAN_LEFT = -10000;
constexpr int32_t DSBPAN_RIGHT = 10000;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// The 3-D algorithms a buffer may ask for (identities on the platform, numbers here).
enum DS3DAlgorithm : int32_t
{
    DS3DALG_DEFAULT = 0,
    DS3DALG_NO_VIRTUALIZATION = 1,
    DS3DALG_HRTF_FULL = 2,
    DS3DALG_HRTF_LIGHT = 3,
};

// The interfaces QueryInterface hands out.
enum DSInterfaceId : int32_t
{
    IID_IDirectSound3DBuffer = 1,
    IID_IDirectSound3DListener = 2,
    IID_IDirectSoundNotify = 3,
};

// The PCM wave format; its first eighteen bytes are the platform's layout.
struct WAVEFORMATEX
{
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

struct DSVECTOR
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct DSBUFFERDESC
{
    uint32_t size = sizeof(DSBUFFERDESC);
    uint32_t flags = 0;
    uint32_t bufferBytes = 0;
    uint32_t reserved = 0;
    const WAVEFORMATEX* format = nullptr;
    DS3DAlgorithm algorithm3D = DS3DALG_DEFAULT;
};

struct DSBCAPS
{
    uint32_t size = sizeof(DSBCAPS);
    uint32_t flags = 0;
    uint32_t bufferBytes = 0;
    uint32_t unlockTransferRate = 0;
    uint32_t playCpuOverhead = 0;
};

// The 3-D parameter block of a buffer, 64 bytes in the platform's layout.
struct DS3DBUFFER
{
    uint32_t size = 64;
    DSVECTOR position;
    DSVECTOR velocity;
    uint32_t insideConeAngle = 360;
    uint32_t outsideConeAngle = 360;
    DSVECTOR coneOrientation{0.0f, 0.0f, 1.0f};
    int32_t coneOutsideVolume = 0;
    float minDistance = 1.0f;
    float maxDistance = 1000000000.0f;
    uint32_t mode = DS3DMODE_NORMAL;
};
static_assert(sizeof(DS3DBUFFER) == 64);

// One position notification: the event is set when the play cursor passes the offset. The event
// is shared so that a notification firing late never outlives it.
struct DSBPOSITIONNOTIFY
{
    uint32_t offset = 0;
    std::shared_ptr<Event> event;
};

class IDirectSoundNotify
{
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // Replaces the buffer's notifications; DSERR_INVALIDCALL while the buffer plays,
    // DSERR_INVALIDPARAM for an offset outside the buffer (other than DSBPN_OFFSETSTOP).
    virtual HRESULT SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) = 0;

protected:
    virtual ~IDirectSoundNotify() = default;
};

// Sets the event of every notification whose offset lies in [from, from + distance) around a ring
// of size bytes; a distance of size or more passes them all.
void FirePositionNotifications(const std::vector<DSBPOSITIONNOTIFY>& notifications, uint32_t from,
                               uint32_t distance, uint32_t size);

class IDirectSound3DBuffer
{
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual HRESULT GetAllParameters(DS3DBUFFER* out) = 0;
    virtual HRESULT SetAllParameters(const DS3DBUFFER* parameters, uint32_t apply) = 0;
    virtual HRESULT SetPosition(float x, float y, float z, uint32_t apply) = 0;
    virtual HRESULT SetVelocity(float x, float y, float z, uint32_t apply) = 0;
    virtual HRESULT SetMinDistance(float distance, uint32_t apply) = 0;
    virtual HRESULT SetMaxDistance(float distance, uint32_t apply) = 0;
    virtual HRESULT SetMode(uint32_t mode, uint32_t apply) = 0;
    virtual HRESULT SetConeAngles(uint32_t inside, uint32_t outside, uint32_t apply) = 0;
    virtual HRESULT SetConeOrientation(float x, float y, float z, uint32_t apply) = 0;
    virtual HRESULT SetConeOutsideVolume(int32_t volume, uint32_t apply) = 0;

protected:
    virtual ~IDirectSound3DBuffer() = default;
};

class IDirectSound3DListener
{
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual HRESULT SetPosition(float x, float y, float z, uint32_t apply) = 0;
    virtual HRESULT SetVelocity(float x, float y, float z, uint32_t apply) = 0;
    // front, then top.
    virtual HRESULT SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz,
                                   uint32_t apply) = 0;
    // Applies every deferred setting of the listener and of the device's 3-D buffers.
    virtual HRESULT CommitDeferredSettings() = 0;

protected:
    virtual ~IDirectSound3DListener() = default;
};

class IDirectSoundBuffer
{
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // IID_IDirectSound3DBuffer of a buffer made with DSBCAPS_CTRL3D, IID_IDirectSound3DListener of a
    // primary buffer made with it, IID_IDirectSoundNotify of a buffer made with
    // DSBCAPS_CTRLPOSITIONNOTIFY; DSERR_NOINTERFACE otherwise.
    virtual HRESULT QueryInterface(DSInterfaceId id, void** out) = 0;
    virtual HRESULT GetCaps(DSBCAPS* caps) = 0;
    virtual HRESULT GetFormat(WAVEFORMATEX* format, uint32_t size, uint32_t* written) = 0;
    virtual HRESULT GetStatus(uint32_t* status) = 0;
    virtual HRESULT GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) = 0;
    virtual HRESULT SetCurrentPosition(uint32_t position) = 0;
    virtual HRESULT GetVolume(int32_t* volume) = 0;
    virtual HRESULT SetVolume(int32_t volume) = 0;
    virtual HRESULT GetPan(int32_t* pan) = 0;
    virtual HRESULT SetPan(int32_t pan) = 0;
    // Two parts when the span wraps past the end of the buffer; the second is null otherwise.
    virtual HRESULT Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                         uint32_t* bytes2, uint32_t flags) = 0;
    virtual HRESULT Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) = 0;
    virtual HRESULT Play(uint32_t reserved, uint32_t priority, uint32_t flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Restore() = 0;

protected:
    virtual ~IDirectSoundBuffer() = default;
};

class IDirectSound8
{
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual HRESULT SetCooperativeLevel(void* window, uint32_t level) = 0;
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer) = 0;
    // A buffer sharing the original's samples, format and flags, with the original's volume, pan and
    // 3-D settings but a cursor and playing state of its own; its notifications are none. The two
    // share the samples until one of them is locked: that one takes a copy of its own.
    // DSERR_INVALIDCALL for a primary buffer or a buffer of another device.
    virtual HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) = 0;

protected:
    virtual ~IDirectSound8() = default;
};

// What a back end makes of one secondary buffer.
class CDSVoice
{
public:
    virtual ~CDSVoice() = default;
    // The buffer's bytes changed (after Unlock).
    virtual void Upload(const uint8_t* data, uint32_t size) = 0;
    virtual void Play(bool bLooping) = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() = 0;
    virtual uint32_t GetPlayCursor() = 0;
    // Where the buffer may be written again: bytes between the cursors are already on their way out.
    virtual uint32_t GetWriteCursor() { return GetPlayCursor(); }
    virtual void SetPlayCursor(uint32_t position) = 0;
    // The buffer's position notifications; the back end fires them as its cursor moves.
    virtual void SetNotifications(const std::vector<DSBPOSITIONNOTIFY>& notifications)
    {
        m_notifications = notifications;
    }
    // The buffer was stopped: notifications at DSBPN_OFFSETSTOP fire.
    void FireStopNotifications()
    {
        for (const DSBPOSITIONNOTIFY& notification : m_notifications)
            if (notification.offset == DSBPN_OFFSETSTOP && notification.event)
                notification.event->Set();
    }
    // Takes what the voice needs to sound (a back end may wait until the voice is to play, so that
    // buffers that only hold samples cost none of the device's voices); false when none are left.
    virtual bool AcquireResources() { return true; }
    virtual bool IsLost() { return false; }
    // The platform ended the voice early (by distance or priority).
    virtual bool IsTerminated() { return false; }
    // False when the memory cannot be had back.
    virtual bool Restore() { return true; }
    // 2-D: gain of the left and right channel. 3-D: the source (DirectSound's own axes).
    virtual void Apply2D(float leftGain, float rightGain) = 0;
    virtual void Apply3D(float gain, const DS3DBUFFER& parameters, bool bMuted) = 0;

protected:
    std::vector<DSBPOSITIONNOTIFY> m_notifications;
};

// The listener as the back end receives it (DirectSound's own axes).
struct DSListenerState
{
    DSVECTOR position;
    DSVECTOR velocity;
    DSVECTOR front{0.0f, 0.0f, 1.0f};
    DSVECTOR top{0.0f, 1.0f, 0.0f};
};

class CDSBackend
{
public:
    virtual ~CDSBackend() = default;
    // DS_OK, or DSERR_NODRIVER when the back end has no output; a second call changes nothing.
    virtual HRESULT Open() = 0;
    // Null when the back end cannot make the voice. A buffer made with DSBCAPS_CTRLPOSITIONNOTIFY
    // is a ring that may be written while it plays.
    virtual std::unique_ptr<CDSVoice> CreateVoice(const WAVEFORMATEX& format, uint32_t flags,
                                                  uint32_t bufferBytes, uint32_t bufferId) = 0;
    // A voice playing what the original voice plays, sharing its samples; null when the back end
    // cannot share them, and the device makes a voice and uploads the shared bytes instead.
    virtual std::unique_ptr<CDSVoice> DuplicateVoice(CDSVoice&, uint32_t /*bufferId*/) { return nullptr; }
    virtual void ApplyListener(const DSListenerState& listener) = 0;
    // Recorders get every call as text and may answer it with a failure.
    virtual bool IsRecording() const { return false; }
    virtual void Record(const std::string&) {}
    virtual HRESULT GetFailure(const char*) { return DS_OK; }

    // The lock every call on the device's objects holds (recursive).
    std::recursive_mutex& Mutex() { return m_mutex; }
    // Buffer unlocks so far; tests wait for a writer thread with WaitForUploadCount.
    void NoteUpload();
    uint64_t GetUploadCount();
    // False when the time ran out before the count was reached.
    bool WaitForUploadCount(uint64_t atLeast, std::chrono::milliseconds timeout);

private:
    std::recursive_mutex m_mutex;
    std::mutex m_uploadMutex;
    std::condition_variable m_uploaded;
    uint64_t m_uploads = 0;
};

// The back end the next device is made with; null restores OpenAL Soft on the default device.
void SetDirectSoundBackend(std::shared_ptr<CDSBackend> backend);
std::shared_ptr<CDSBackend> GetDirectSoundBackend();

// A device on the default output; DSERR_NODRIVER when there is none.
HRESULT DirectSoundCreate8(const void* device, IDirectSound8** out, void* outer);

// DirectSound attenuation (hundredths of a decibel) as a gain factor; -10000 and below are silent.
float DSAttenuationToGain(int32_t attenuation);

} // namespace platform
