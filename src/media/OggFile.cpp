/*
 * Plays Ogg Vorbis sounds from memory-mapped files through DirectSound, decoding with vorbisfile
 * over memory callbacks. COggFile checks the header once; CreateSound then decodes a short sound
 * whole or gives a long one a ring buffer that a detached StreamThread keeps filling. Voice and
 * thread share a CVorbisStream: the voice sets flags and signals the event, and the thread seeks,
 * refills, restarts the buffer or leaves. The thread deletes that record, but only after
 * stopRequested is set. A process-wide count of threads lets shutdown wait for them.
 */
#include "media/OggFile.h"

#include "core/Log.h"
#include "media/SoundManDX8.h"
#include "platform/win32/Thread.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace
{

// The most the whole-sound decode asks of ov_read at once; the streaming thread asks for the rest
// of its segment instead.
constexpr uint32_t OGG_READ_CHUNK = 4096;
// A decoder that keeps failing the same way is at its end: retrying would spin for ever.
constexpr int32_t OGG_READ_ERROR_LIMIT = 64;

// Decoding threads alive in the process; the manager waits for them when it goes. Never
// destroyed: a thread that has just counted itself out may still be leaving while the process ends.
struct CThreadRegistry
{
    std::mutex mutex;
    std::condition_variable changed;
    int32_t count = 0;
};

// Built once on first use, even when two threads arrive together.
CThreadRegistry& Threads()
{
    static auto* registry = new CThreadRegistry();
    return *registry;
}

// StartStream counts a thread before creating it, so a wait begun in between does not see zero.
void ThreadStarted()
{
    std::lock_guard<std::mutex> lock(Threads().mutex);
    ++Threads().count;
}

void ThreadEnded()
{
    std::lock_guard<std::mutex> lock(Threads().mutex);
    --Threads().count;
    Threads().changed.notify_all();
}

// The null is the close callback: ov_clear leaves the bytes alone, since they belong to the
// mapping.
const ov_callbacks s_memoryCallbacks = {OggMemoryRead, OggMemorySeek, nullptr, OggMemoryTell};

} // namespace

// In-memory callbacks

size_t OggMemoryRead(void* out, size_t size, size_t count, void* opaque)
{
    auto* source = static_cast<COggMemorySource*>(opaque);
    // vorbisfile tells a read error from the end of the data by errno when nothing comes back.
    // Setting it makes a decode or seek under way give up soon after a stop is requested.
    if (source->stopRequested && source->stopRequested->load())
    {
        errno = EIO;
        return 0;
    }
    if (size == 0 || count == 0)
        return 0;
    const size_t total = source->GetSize();
    const size_t available = total > source->readPosition ? total - source->readPosition : 0;
    // Only whole elements are handed out, as fread counts them: with size 4, count 10 and 30 bytes
    // left, 7 elements (28 bytes) are copied and 2 bytes stay unread.
    const size_t elements = std::min(count, available / size);
    size_t bytes = elements * size;
    auto* target = static_cast<uint8_t*>(out);
    size_t position = source->readPosition;
    // Prefix and body read as one run of bytes. With a prefix of 100 and the position at 90, a
    // read of 30 takes 10 bytes from the prefix and 20 from the start of the body.
    if (position < source->prefixSize && bytes > 0)
    {
        const size_t part = std::min(bytes, source->prefixSize - position);
        std::memcpy(target, source->prefix + position, part);
        target += part;
        position += part;
        bytes -= part;
    }
    if (bytes > 0)
    {
        std::memcpy(target, source->body + (position - source->prefixSize), bytes);
        position += bytes;
    }
    source->readPosition = position;
    return elements;
}

int OggMemorySeek(void* opaque, int64_t offset, int origin)
{
    auto* source = static_cast<COggMemorySource*>(opaque);
    const int64_t size = int64_t(source->GetSize());
    int64_t target = 0;
    switch (origin)
    {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = int64_t(source->readPosition) + offset;
        break;
    case SEEK_END:
        // The library seeks to the end and asks for the position to learn the size, so a target
        // equal to the size has to be accepted.
        target = size + offset;
        break;
    default:
        return -1;
    }
    // The decoder counts any answer but -1 as done; a place outside the bytes must stay refused.
    if (target < 0 || target > size)
        return -1;
    source->readPosition = size_t(target);
    return 0;
}

long OggMemoryTell(void* opaque)
{
    return long(static_cast<COggMemorySource*>(opaque)->readPosition);
}

// Reads the headers at once and answers 0 on success. The decoder keeps the source pointer, so the
// source must outlive it; after a failure there is nothing for ov_clear to free.
int OggMemoryOpen(OggVorbis_File* file, COggMemorySource* source)
{
    return ov_open_callbacks(source, file, nullptr, 0, s_memoryCallbacks);
}

// CVorbisStream

bool CVorbisStream::WaitForAllThreads(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(Threads().mutex);
    // False when the time runs out with threads still alive. The count is tested before waiting,
    // so with no threads this returns at once. A thread leaves only after its stream is told to
    // stop, so the voices must be released first.
    return Threads().changed.wait_for(lock, timeout, [] { return Threads().count == 0; });
}

int32_t CVorbisStream::GetThreadCount()
{
    std::lock_guard<std::mutex> lock(Threads().mutex);
    return Threads().count;
}

namespace
{

bool IsBufferPlaying(IDirectSoundBuffer* buffer)
{
    uint32_t status = 0;
    // A status that cannot be read counts as not playing.
    return !DSFailed(buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

bool Inside(uint32_t cursor, uint32_t segment, uint32_t segmentBytes)
{
    // The end is exclusive: with segments of 1000 bytes, segment 1 covers 1000 to 1999.
    return cursor >= segment * segmentBytes && cursor < (segment + 1) * segmentBytes;
}

// Leaving: waits for the voice to let go, then frees what the thread owns and the record.
void FinishStream(CVorbisStream* stream)
{
    // The data may have played out while the voice still points at the record, so it must live
    // until stopRequested is set. The buffer's position notifications signal the same event, hence
    // the test after every wake.
    while (!stream->stopRequested.load())
        stream->event->Wait();
    if (stream->buffer)
        stream->buffer->Release();
    stream->buffer = nullptr;
    // Deleted before the thread counts itself out, so its share of the mapping is gone by the time
    // WaitForAllThreads sees zero.
    delete stream;
    ThreadEnded();
}

} // namespace

// Each pass decodes one segment into scratch, waits until the buffer signals progress, and copies
// the segment in ahead of the cursors. Stop and seek flags are tested again after each step that
// can take long, because the voice may set them at any time.
void StreamThread(CVorbisStream* stream)
{
    // A late refill lets the play cursor run into old bytes, so the thread is given a raised
    // priority.
    SetThreadPriority(THREAD_PRIORITY_HIGHEST);
    const uint32_t segmentBytes = stream->bufferSize / VORBIS_STREAM_SEGMENTS;
    std::vector<uint8_t> scratch(stream->bufferSize);
    uint32_t nextSegment = 0;
    bool bFirstFill = true;

    if (stream->seekRequested.load())
        stream->restartPending = 1;
    if (stream->stopRequested.load())
    {
        DebugPrintf("The thread has stopped before it started.  Bail really early.");
        stream->finished = 1;
        FinishStream(stream);
        return;
    }

    COggMemorySource source;
    source.body = stream->data;
    source.bodySize = stream->dataSize;
    // Lets a stop break off a read from inside the decoder, not just between passes.
    source.stopRequested = &stream->stopRequested;
    OggVorbis_File decoder;
    const bool bOpen = OggMemoryOpen(&decoder, &source) == 0;
    if (!bOpen)
    {
        // Nothing to play: the voice ends instead of waiting for a refill that never comes.
        DebugPrintf("Vorbis - the stream could not be opened.\n");
        stream->playing = 0;
        stream->restartPending = 0;
        stream->buffer->Stop();
    }
    if (stream->bLooping)
        stream->streamFlags |= VORBIS_STREAM_LOOP_FOREVER;
    // The first play uses up one of the count: 3 leaves 2, which means two rewinds and three
    // plays.
    stream->loopCount -= 1;

    IDirectSoundBuffer* buffer = stream->buffer;
    int32_t lastDataSegment = -1;
    bool bEndReached = false;
    bool bReadSinceRewind = false;

    while (bOpen && !stream->stopRequested.load())
    {
        // The last data has played and the buffer was stopped: the voice ends.
        if (bEndReached && !stream->restartPending.load() && !stream->seekRequested.load() &&
            stream->playing.load() && !IsBufferPlaying(buffer))
        {
            stream->playing = 0;
            buffer->Stop();
            break;
        }
        if (stream->seekRequested.load())
        {
            // The restart is marked pending before the buffer stops, so the stop is not taken for
            // the end of the data. The request is cleared before seekTime is read, so a seek
            // arriving later raises it again and gets its own pass.
            stream->restartPending = 1;
            buffer->Stop();
            stream->seekRequested = 0;
            bFirstFill = true;
            nextSegment = 0;
            lastDataSegment = -1;
            bEndReached = false;
            ov_time_seek(&decoder, stream->seekTime.load());
        }

        // Fill one segment.
        const double segmentTime = ov_time_tell(&decoder);
        uint32_t filled = 0;
        bool bStoppedAtEnd = false;
        int32_t errors = 0;
        bEndReached = false;
        while (filled < segmentBytes && !stream->stopRequested.load())
        {
            int bitstream = 0;
            // The arguments ask for little-endian, 2-byte, signed samples, matching m_format. One
            // call often returns less than asked, hence the loop.
            const long read = ov_read(&decoder, reinterpret_cast<char*>(scratch.data()) + filled,
                                      int(segmentBytes - filled), 0, 2, 1, &bitstream);
            if (read > 0)
            {
                filled += uint32_t(read);
                bReadSinceRewind = true;
                errors = 0;
                continue;
            }
            // A hole is a gap in the data that decoding can pass, so it does not count as an
            // error.
            if (read == OV_HOLE)
                continue;
            // The count restarts after each good read, so only 64 failures with no data between
            // them end the stream.
            if (read < 0 && ++errors < OGG_READ_ERROR_LIMIT)
                continue;
            if (read == 0 && (stream->loopCount > 0 || (stream->streamFlags & VORBIS_STREAM_LOOP_FOREVER)))
            {
                DebugPrintf("Looping: %d loops left\n", stream->loopCount);
                const bool bRewound = ov_pcm_seek(&decoder, 0) == 0;
                // If the rewind fails, or nothing was decoded since the last one, endless looping
                // is switched off; an empty stream would otherwise rewind for ever.
                if (!bRewound || !bReadSinceRewind)
                    stream->streamFlags &= uint16_t(~VORBIS_STREAM_LOOP_FOREVER);
                bReadSinceRewind = false;
                if (stream->loopCount > 0)
                    --stream->loopCount;
                continue;
            }
            bEndReached = true;
            // Passes with data move lastDataSegment along, so the two meet only after the ring has
            // come round on silence. With four segments and the last data in 2, segments 3, 0 and
            // 1 get silence, then 2 is next again and the buffer stops.
            if (int32_t(nextSegment) == lastDataSegment && !stream->restartPending.load())
            {
                buffer->Stop();
                bStoppedAtEnd = true;
            }
            break;
        }
        if (bStoppedAtEnd)
        {
            // A paused voice at its end waits for a seek, a resume or its release.
            if (!stream->playing.load())
                stream->event->Wait();
            continue;
        }
        // Without this the tail of a short segment would repeat sound left in scratch by an
        // earlier pass.
        std::memset(scratch.data() + filled, 0, segmentBytes - filled);

        // The first fill and a pending restart have a stopped buffer, which would send no
        // notification to end the wait.
        if (!bFirstFill && !stream->restartPending.load())
            stream->event->Wait();
        if (stream->stopRequested.load())
            break;
        // The segment just decoded belongs to the old place, so it is dropped and the seek is
        // served first.
        if (stream->seekRequested.load())
            continue;

        // The segment to write: the one the cursors leave free.
        uint32_t segment = nextSegment;
        // Bytes between the play and write cursors are already on their way out. The target moves
        // one segment on when only the write cursor is inside it, and two on when the play cursor
        // is partway through it.
        if (!bFirstFill)
        {
            uint32_t play = 0;
            uint32_t write = 0;
            buffer->GetCurrentPosition(&play, &write);
            if (!Inside(play, segment, segmentBytes) && Inside(write, segment, segmentBytes))
                segment = (segment + 1) % VORBIS_STREAM_SEGMENTS;
            else if (Inside(play, segment, segmentBytes) && play != segment * segmentBytes)
                segment = (segment + 2) % VORBIS_STREAM_SEGMENTS;
        }
        // A segment of pure silence does not count, so lastDataSegment keeps marking where the
        // sound ends.
        if (filled > 0)
            lastDataSegment = int32_t(segment);
        nextSegment = (segment + 1) % VORBIS_STREAM_SEGMENTS;

        void* part1 = nullptr;
        void* part2 = nullptr;
        uint32_t bytes1 = 0;
        uint32_t bytes2 = 0;
        // A whole segment lies inside the buffer and does not wrap, so the lock returns it in one
        // part and only part1 is filled.
        if (DSFailed(buffer->Lock(segment * segmentBytes, segmentBytes, &part1, &bytes1, &part2, &bytes2, 0)))
        {
            DebugPrintf("Vorbis - Thread2 - Lock failed");
        }
        else
        {
            std::memcpy(part1, scratch.data(), std::min(bytes1, segmentBytes));
            stream->segmentTimes[segment] = segmentTime;
            if (DSFailed(buffer->Unlock(part1, bytes1, part2, bytes2)))
                DebugPrintf("Vorbis - Thread2 - Unlock failed");
        }

        if (bFirstFill)
        {
            // Signals from before the restart are dropped, so the next wait does not end on one of
            // them. A stop or seek whose signal is lost here is still found by its flag at the top
            // of the loop.
            stream->event->Reset();
            nextSegment = 1;
            buffer->SetCurrentPosition(0);
            bFirstFill = false;
        }
        // A seek asked for meanwhile keeps the restart pending until its own refill.
        if (stream->restartPending.load() && !stream->seekRequested.load())
        {
            stream->restartPending = 0;
            // A paused voice stays silent with its buffer filled; Resume then starts the buffer
            // itself, as no restart is pending any more.
            if (stream->playing.load())
                buffer->Play(0, 0, stream->playFlags.load());
        }
    }

    // Set before the wait in FinishStream, so that the voice stops expecting a refill and Play
    // knows to start a new thread.
    stream->finished = 1;
    if (bOpen)
        ov_clear(&decoder);
    FinishStream(stream);
}

// CVorbisActiveSound

CVorbisActiveSound::~CVorbisActiveSound()
{
    Release();
}

// Gives the record up to the thread, which frees it, and does not wait for that. The signal wakes
// a thread asleep on the event.
void CVorbisActiveSound::DetachStream()
{
    if (!m_stream)
        return;
    CVorbisStream* stream = m_stream;
    m_stream = nullptr;
    stream->stopRequested = 1;
    stream->event->Set();
}

void CVorbisActiveSound::Pause()
{
    if (m_desc.m_paused)
        return;
    m_desc.m_paused = 1;
    // Cleared before the buffer stops, or the thread could take the pause for the end of the data.
    if (m_stream)
        m_stream->playing = 0;
    // With a restart pending the buffer is left to the thread, which reads the playing flag after
    // its refill and leaves a paused voice stopped.
    if (m_desc.m_buffer && !IsRestartPending())
        m_desc.m_buffer->Stop();
}

void CVorbisActiveSound::Resume()
{
    if (!m_desc.m_paused)
        return;
    m_desc.m_paused = 0;
    if (!m_stream)
        return;
    m_stream->playing = 1;
    // Starting the buffer during a pending restart would sound old bytes; the thread starts it
    // after the refill instead.
    if (m_desc.m_buffer && !IsRestartPending())
        m_desc.m_buffer->Play(0, 0, m_stream->playFlags.load());
}

bool CVorbisActiveSound::IsRestartPending() const
{
    // A finished thread refills nothing, so a flag it left set must not hold the voice back.
    return m_stream && m_stream->restartPending.load() && !m_stream->finished.load();
}

void CVorbisActiveSound::Play()
{
    // A stream whose thread has ended (its data played out) starts again with a new one.
    if (m_stream && m_stream->finished.load())
        if (auto* file = dynamic_cast<COggFile*>(m_owner))
            file->StartStream(this);
    if (!m_stream)
        return;
    // This normally leaves a restart pending, so the thread starts the sound after its refill. The
    // direct calls below run only when none is pending, as when the refill is already done or the
    // thread has finished.
    SetPosition(0.0f);
    if (m_desc.m_buffer && !IsRestartPending())
        m_desc.m_buffer->SetCurrentPosition(0);
    m_stream->playing = 1;
    if (m_desc.m_buffer && !IsRestartPending())
    {
        const HRESULT result = m_desc.m_buffer->Play(0, 0, m_stream->playFlags.load());
        if (DSFailed(result))
            DebugPrintf("Soundman Error in Play: %s", GetDirectSoundErrorText(result));
    }
}

// Does not rewind: the next Play seeks to the start itself.
void CVorbisActiveSound::Stop()
{
    if (m_stream)
        m_stream->playing = 0;
    if (m_desc.m_buffer && !IsRestartPending())
        m_desc.m_buffer->Stop();
}

void CVorbisActiveSound::Release()
{
    Stop();
    // The thread is let go before the voice drops its buffer; the thread's own reference keeps the
    // buffer alive until it leaves.
    DetachStream();
    if (IDirectSoundBuffer* buffer = m_desc.m_buffer)
    {
        const HRESULT stopped = buffer->Stop();
        if (DSFailed(stopped))
            DebugPrintf("SoundMan Error in Stop: %s", GetDirectSoundErrorText(stopped));
        if (m_notify)
            m_notify->Release();
        // The thread may still hold its own reference; it lets go when it leaves.
        buffer->Release();
        m_desc.m_buffer = nullptr;
    }
    else if (m_notify)
    {
        m_notify->Release();
    }
    m_notify = nullptr;
    // Leaves the owner's list.
    CActiveSound::Release();
}

bool CVorbisActiveSound::IsPlaying()
{
    // During a pending restart the buffer is stopped although the voice is about to sound, so the
    // playing flag answers instead of the buffer.
    if (IsRestartPending())
        return m_stream->playing.load() != 0;
    return CActiveSound::IsPlaying();
}

// The time of the segment under the play cursor plus the cursor's way into it: a segment starting
// at 12 s with the cursor 44100 bytes in, at 176400 bytes a second, gives 12.25. Answers -1 when
// there is no stream, buffer or readable cursor.
float CVorbisActiveSound::GetPosition()
{
    if (!m_stream || !m_desc.m_buffer)
        return -1.0f;
    uint32_t play = 0;
    if (DSFailed(m_desc.m_buffer->GetCurrentPosition(&play, nullptr)))
        return -1.0f;
    const uint32_t bytesPerSecond = m_stream->bytesPerSecond.load();
    const uint32_t segmentBytes = m_stream->bufferSize / VORBIS_STREAM_SEGMENTS;
    if (bytesPerSecond == 0 || segmentBytes == 0)
        return -1.0f;
    // The limit keeps the index inside segmentTimes if the buffer does not divide evenly into
    // segments.
    const uint32_t segment = std::min(play / segmentBytes, VORBIS_STREAM_SEGMENTS - 1);
    return float(m_stream->segmentTimes[segment].load() +
                 double(play - segment * segmentBytes) / double(bytesPerSecond));
}

bool CVorbisActiveSound::SetPosition(float seconds)
{
    if (!m_stream)
        return false;
    m_stream->playFlags |= m_desc.m_looping ? DSBPLAY_LOOPING : 0u;
    // Pending before the buffer stops, so that the thread never takes the stop for the end of the
    // data and no call before the refill plays the old bytes. The playing flag is left alone: the
    // refill restarts the buffer from it.
    const bool bAlreadyPending = IsRestartPending();
    m_stream->restartPending = 1;
    // Stored before the request is raised, so the thread that sees the request reads this time and
    // not an older one.
    m_stream->seekTime = double(seconds);
    m_stream->seekRequested = 1;
    if (m_desc.m_buffer && !bAlreadyPending)
        m_desc.m_buffer->Stop();
    m_stream->event->Set();
    return false;
}

// Uses the seek path without a new time: the thread decodes again from the last seekTime stored.
void CVorbisActiveSound::RequestRefill()
{
    if (!m_stream)
        return;
    m_stream->seekRequested = 1;
    m_stream->event->Set();
}

// DirectSound gives a lost buffer its memory back but not its contents, so the thread has to fill
// it again.
bool CVorbisActiveSound::Restore()
{
    if (m_desc.m_buffer)
        m_desc.m_buffer->Restore();
    RequestRefill();
    return false;
}

// COggFile

COggFile::~COggFile()
{
    // Voices go before the mapping; a thread still running holds its own share of it.
    ReleaseAllSounds();
}

bool COggFile::OpenOggFile(const char* path)
{
    // Cleared first, so a failed open does not leave an earlier file's format and length behind.
    m_format = WAVEFORMATEX();
    m_totalFrames = 0;
    auto mapping = std::make_shared<FileMapping>();
    if (!mapping->Open(path))
    {
        DebugPrintf("COggFile: could not map %s\n", path ? path : "(null)");
        return false;
    }
    m_mapping = mapping;
    COggMemorySource source;
    source.body = mapping->GetData();
    source.bodySize = mapping->GetSize();
    OggVorbis_File decoder;
    if (OggMemoryOpen(&decoder, &source) != 0)
    {
        DebugPrintf("COggFile: %s is not an Ogg Vorbis file!\n", path);
        return false;
    }
    // The info belongs to the decoder, so channels and rate are copied out before ov_clear frees
    // it.
    const vorbis_info* info = ov_info(&decoder, -1);
    const ogg_int64_t total = ov_pcm_total(&decoder, -1);
    const int channels = info ? info->channels : 0;
    const long rate = info ? info->rate : 0;
    ov_clear(&decoder);
    // The length comes from the file: it must be known and its PCM must fit a 32-bit size.
    if (channels <= 0 || channels > 0xFFFF || rate <= 0 || total <= 0 ||
        uint64_t(total) * uint64_t(channels) * 2 > 0xFFFFFFFFull)
    {
        // For stereo the size limit allows 1073741823 samples, about 6.7 hours at 44100 Hz.
        DebugPrintf("COggFile: %s has an unusable length or format (%lld samples, %d channels, %ld Hz)!\n",
                    path, static_cast<long long>(total), channels, rate);
        return false;
    }
    m_format.formatTag = WAVE_FORMAT_PCM;
    m_format.channels = uint16_t(channels);
    m_format.samplesPerSec = uint32_t(rate);
    // Stereo at 44100 Hz gives 176400 bytes a second in blocks of 4.
    m_format.avgBytesPerSec = uint32_t(rate) * uint32_t(channels) * 2;
    m_format.blockAlign = uint16_t(channels * 2);
    m_format.bitsPerSample = 16;
    m_format.extraSize = 0;
    m_totalFrames = total;
    return true;
}

CActiveSound* COggFile::CreateSound(ActiveSoundDesc& desc, CSoundManDX8* manager)
{
    if (!manager || !manager->GetDirectSound() || !HasData() || !HasFormat())
        return nullptr;
    // A short sound costs a buffer of its full size but no thread; a longer one keeps a fixed ring
    // buffer and a thread of its own.
    if (GetPcmSize() <= OGG_STATIC_PCM_LIMIT)
        return CreateStaticSound(desc, manager);
    return CreateStreamedSound(desc, manager);
}

CActiveSound* COggFile::CreateStaticSound(ActiveSoundDesc& desc, CSoundManDX8* manager)
{
    const uint32_t size = uint32_t(GetPcmSize());
    if (size == 0)
        return nullptr;
    COggMemorySource source;
    source.body = m_mapping->GetData();
    source.bodySize = m_mapping->GetSize();
    OggVorbis_File decoder;
    if (OggMemoryOpen(&decoder, &source) != 0)
        return nullptr;
    // Whatever the decode does not reach stays silent.
    std::vector<uint8_t> pcm(size, 0);
    uint32_t filled = 0;
    int32_t errors = 0;
    while (filled < size)
    {
        int bitstream = 0;
        const long read = ov_read(&decoder, reinterpret_cast<char*>(pcm.data()) + filled,
                                  int(std::min(size - filled, OGG_READ_CHUNK)), 0, 2, 1, &bitstream);
        // Up to 63 holes are passed over in the whole decode; the end of the data, another error
        // or one more hole ends it, and the voice still gets the full size.
        if (read > 0)
            filled += uint32_t(read);
        else if (read == OV_HOLE && ++errors < OGG_READ_ERROR_LIMIT)
            continue;
        else
            break;
    }
    ov_clear(&decoder);
    return CreateWholeVoice(desc, manager, m_format, pcm.data(), size);
}

CActiveSound* COggFile::CreateStreamedSound(ActiveSoundDesc& desc, CSoundManDX8* manager)
{
    DSBUFFERDESC bufferDesc;
    // Position notifications have to be asked for here, or StartStream could not get the notify
    // interface from the buffer. Pan control is left out for category 1.
    bufferDesc.flags =
        DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
    if (desc.m_category != 1)
        bufferDesc.flags |= DSBCAPS_CTRLPAN;
    bufferDesc.bufferBytes = VORBIS_STREAM_BUFFER_SIZE;
    bufferDesc.format = &m_format;
    // Silence until the thread decodes the first segments.
    if (!CreateVoiceBuffer(desc, manager, bufferDesc, nullptr))
        return nullptr;
    auto* voice = new CVorbisActiveSound(desc);
    // Recorded like any file's voice, so that the bank's unload finds it before the mapping goes.
    AddActiveSound(voice);
    // Comes after the voice holds its buffer, because StartStream shares that buffer with the
    // thread.
    StartStream(voice);
    return voice;
}

// Gives a voice a new record and thread, both when it is created and when Play finds the old
// thread finished. Does nothing without a buffer or data.
void COggFile::StartStream(CVorbisActiveSound* voice)
{
    if (!voice || !voice->m_desc.m_buffer || !HasData())
        return;
    // The old record is left to its own thread, which waits for this stop before freeing it.
    if (voice->m_stream)
    {
        CVorbisStream* old = voice->m_stream;
        voice->m_stream = nullptr;
        old->stopRequested = 1;
        old->event->Set();
    }
    auto* stream = new CVorbisStream();
    stream->event = std::make_shared<Event>(false, true);
    // The thread holds its own share, so the bytes stay mapped even if the file object goes first.
    stream->mapping = m_mapping;
    stream->data = m_mapping->GetData();
    stream->dataSize = uint32_t(std::min<size_t>(m_mapping->GetSize(), 0xFFFFFFFFu));
    stream->bufferSize = VORBIS_STREAM_BUFFER_SIZE;
    stream->voice = voice;
    // Starting with a seek to 0 sends the first fill down the same path as later seeks: restart
    // pending, segment 0 first, then playback if the voice is meant to play.
    stream->seekRequested = 1;
    stream->seekTime = 0.0;
    stream->bLooping = voice->m_desc.m_looping != 0;
    stream->bytesPerSecond = m_format.avgBytesPerSec;
    const uint32_t segmentBytes = VORBIS_STREAM_BUFFER_SIZE / VORBIS_STREAM_SEGMENTS;
    // The buffer signals the event as the play cursor reaches each segment's start, which paces
    // the refills.
    for (uint32_t i = 0; i < VORBIS_STREAM_SEGMENTS; ++i)
        stream->notifications[i] = DSBPOSITIONNOTIFY{i * segmentBytes, stream->event};
    stream->buffer = voice->m_desc.m_buffer;
    // The thread's own reference, released in FinishStream.
    stream->buffer->AddRef();

    if (!voice->m_notify)
    {
        void* notify = nullptr;
        const HRESULT result = voice->m_desc.m_buffer->QueryInterface(IID_IDirectSoundNotify, &notify);
        if (DSFailed(result))
            DebugPrintf("%s", GetDirectSoundErrorText(result));
        voice->m_notify = static_cast<IDirectSoundNotify*>(notify);
    }
    // The interface is kept across restarts, but the positions are set each time because every
    // stream has its own event. DirectSound takes them only while the buffer is stopped.
    if (voice->m_notify)
    {
        const HRESULT result =
            voice->m_notify->SetNotificationPositions(VORBIS_STREAM_SEGMENTS, stream->notifications);
        if (DSFailed(result))
            DebugPrintf("%s", GetDirectSoundErrorText(result));
    }
    voice->m_stream = stream;
    ThreadStarted();
    // Nobody joins the thread: its end shows only in the count raised just before.
    std::thread(StreamThread, stream).detach();
}

bool COggFile::RefillSound(CActiveSound* voice)
{
    // A voice that was decoded whole is not of this type and has no thread to refill it, so the
    // answer is false.
    auto* streamed = dynamic_cast<CVorbisActiveSound*>(voice);
    if (!streamed)
        return false;
    streamed->RequestRefill();
    return true;
}
