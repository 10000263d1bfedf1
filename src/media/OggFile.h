// Ogg Vorbis sound files played straight from their mapped bytes. A short sound (at most 0x18000
// bytes of PCM) is decoded whole into each voice's buffer; a longer one streams: the voice owns a
// ring of three 32768-byte segments and a decoding thread of its own refills each segment as the
// play cursor leaves it. The thread shares only the CVorbisStream record with its voice: it keeps
// its own reference to the buffer and to the mapped file, never touches the voice, and deletes the
// record once the voice has told it to stop.
#pragma once

#include "media/ActiveSound.h"
#include "media/SoundFile.h"
#include "platform/dsound/DirectSound.h"
#include "platform/win32/Event.h"
#include "platform/win32/FileMapping.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

struct OggVorbis_File;

constexpr uint32_t OGG_STATIC_PCM_LIMIT = 0x18000;
constexpr uint32_t VORBIS_STREAM_BUFFER_SIZE = 0x18000;
constexpr uint32_t VORBIS_STREAM_SEGMENTS = 3;
constexpr uint16_t VORBIS_STREAM_LOOP_FOREVER = 1;

// The bytes vorbisfile reads through the in-memory callbacks: an optional prefix (cached header
// pages) followed by the body. Reading fails once the stop flag, when given, is set.
struct COggMemorySource
{
    const uint8_t* prefix = nullptr;
    size_t prefixSize = 0;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    size_t readPosition = 0;
    const std::atomic<uint8_t>* stopRequested = nullptr;

    size_t GetSize() const { return prefixSize + bodySize; }
};

// Opens vorbisfile over the source with the in-memory callbacks; ov_open_callbacks' result.
int OggMemoryOpen(OggVorbis_File* file, COggMemorySource* source);
// The callbacks. A seek to a place outside the bytes keeps the position and answers -1.
size_t OggMemoryRead(void* out, size_t size, size_t count, void* source);
int OggMemorySeek(void* source, int64_t offset, int origin);
long OggMemoryTell(void* source);

class CVorbisActiveSound;

// Shared by a streamed voice and its decoding thread; deleted by the thread.
class CVorbisStream
{
public:
    std::atomic<uint8_t> stopRequested{0};
    std::atomic<uint8_t> seekRequested{0};
    std::atomic<uint8_t> restartPending{0};
    // The thread has left its loop: it plays nothing more and only waits to be let go.
    std::atomic<uint8_t> finished{0};
    std::atomic<double> seekTime{0.0};
    // Auto-reset, created set: DirectSound sets it at each segment boundary, the voice whenever the
    // thread has to look at the record.
    std::shared_ptr<platform::Event> event;
    std::shared_ptr<platform::FileMapping> mapping;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    uint32_t bufferSize = VORBIS_STREAM_BUFFER_SIZE;
    std::atomic<uint8_t> playing{0};
    std::atomic<uint32_t> playFlags{platform::DSBPLAY_LOOPING};
    // Never dereferenced by the thread.
    CVorbisActiveSound* voice = nullptr;
    platform::DSBPOSITIONNOTIFY notifications[VORBIS_STREAM_SEGMENTS];
    int32_t loopCount = 1;
    uint16_t streamFlags = 0;
    uint32_t readPosition = 0;

    // The thread's own reference to the voice's buffer, released when it leaves.
    platform::IDirectSoundBuffer* buffer = nullptr;
    bool bLooping = false;
    // Decoder seconds at the start of each segment's data (for GetPosition).
    std::atomic<double> segmentTimes[VORBIS_STREAM_SEGMENTS];
    std::atomic<uint32_t> bytesPerSecond{0};

    // Waits until no decoding thread is left in the process; false when the time ran out.
    static bool WaitForAllThreads(std::chrono::milliseconds timeout);
    static int32_t GetThreadCount();
};

// The decoding thread's body.
void StreamThread(CVorbisStream* stream);

class CVorbisActiveSound : public CActiveSound
{
public:
    explicit CVorbisActiveSound(const ActiveSoundDesc& desc) : CActiveSound(desc) {}
    ~CVorbisActiveSound() override;

    void Pause() override;
    void Resume() override;
    void Play() override;
    void Stop() override;
    void Release() override;
    bool IsPlaying() override;
    // The decoder time of the segment being played plus the offset into it.
    float GetPosition() override;
    // Restarts the stream from the time; answers false.
    bool SetPosition(float seconds) override;
    // Refills from the last seek time; answers false.
    bool Restore() override;

    // Asks the thread to refill from the last seek time.
    void RequestRefill();

    platform::IDirectSoundNotify* m_notify = nullptr;
    CVorbisStream* m_stream = nullptr;

private:
    // Tells the stream to stop and forgets it.
    void DetachStream();
    // A refill is under way: the thread, not the voice, plays and stops the buffer.
    bool IsRestartPending() const;
};

class COggFile : public CSoundFile
{
public:
    COggFile() = default;
    ~COggFile() override;

    // Maps the file and reads its format and length; false (logged) when it cannot be played.
    bool OpenOggFile(const char* path);
    CActiveSound* CreateSound(ActiveSoundDesc& desc, CSoundManDX8* manager) override;
    bool RefillSound(CActiveSound* voice) override;

    // Makes the stream record, its notifications and its thread for a voice.
    void StartStream(CVorbisActiveSound* voice);

    bool HasData() const { return m_mapping && m_mapping->IsOpen(); }
    bool HasFormat() const { return m_format.formatTag != 0; }
    const platform::WAVEFORMATEX& GetFormat() const { return m_format; }
    int64_t GetTotalFrames() const { return m_totalFrames; }
    // Bytes of 16-bit PCM the whole stream decodes to.
    uint64_t GetPcmSize() const { return uint64_t(m_format.channels) * 2 * uint64_t(m_totalFrames); }

    std::shared_ptr<platform::FileMapping> m_mapping;
    platform::WAVEFORMATEX m_format;
    int64_t m_totalFrames = 0;

private:
    CActiveSound* CreateStaticSound(ActiveSoundDesc& desc, CSoundManDX8* manager);
    CActiveSound* CreateStreamedSound(ActiveSoundDesc& desc, CSoundManDX8* manager);
};
