/*
 * Turns sound files into playable voices and keeps loaded files in a per-bank cache. A request to
 * the bank returns a cached file or loads one outside the lock, and the preload task takes the
 * same route ahead of use. A WAV is parsed into PCM held in memory; its first play fills a
 * DirectSound buffer and each voice then gets a duplicate of it. The file owns its voices, so they
 * are dropped from the manager and deleted before the file goes.
 */
#include "media/SoundFile.h"

#include "core/Files.h"
#include "core/Log.h"
#include "media/ActiveSound.h"
#include "media/CompressedSound.h"
#include "media/OggFile.h"
#include "media/SoundBank.h"
#include "media/SoundManDX8.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

using namespace platform;

std::atomic<uint32_t> CWaveFile::s_loadCount{0};

namespace
{

// Assembles a little-endian value byte by byte, so p needs no alignment. The bytes 44 AC 00 00
// give 0x0000AC44, which is 44100. Each byte is widened before its shift, because shifting a top
// byte of 0x80 or more by 24 as a signed int would overflow.
uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t ReadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Needs at least four characters, the length of a dot and a three-letter extension. "shot.wav"
// with "_hi.wav" becomes "shot_hi.wav".
std::string ReplaceLastFour(const std::string& text, const char* with)
{
    return text.substr(0, text.size() - 4) + with;
}

// The bank lock as condition_variable_any waits on it: held once, released while waiting.
struct CLockAdapter
{
    // Borrowed from the bank; the adapter lives just for one wait.
    CBaseQZThreadLock* held;
    void lock() { held->Lock(true); }
    void unlock() { held->Unlock(); }
};

} // namespace

// CSoundFile

CSoundFile::~CSoundFile()
{
    // Voices go before the filled buffers their own buffers were duplicated from.
    ReleaseAllSounds();
    ReleaseSampleBuffers();
}

// From here on the file owns the voice and deletes it in ReleaseAllSounds, unless
// RemoveActiveSound takes it off the list first.
void CSoundFile::AddActiveSound(CActiveSound* voice)
{
    if (!voice)
        return;
    m_activeSounds.push_back(voice);
    voice->m_owner = this;
}

void CSoundFile::ReleaseAllSounds()
{
    // The list is emptied by the swap before the walk, so a voice that takes itself off the list
    // while being deleted cannot disturb the loop.
    std::vector<CActiveSound*> voices;
    voices.swap(m_activeSounds);
    for (CActiveSound* voice : voices)
    {
        // A file that is in no bank falls back to the process-wide manager; the cast gives null
        // when there is none or it is of another type, and the forgetting step is then skipped.
        CSoundManDX8* manager = m_bank ? m_bank->GetManager() : dynamic_cast<CSoundManDX8*>(GetSoundMan());
        if (manager)
            manager->ForgetSound(voice);
        // With the owner cleared, the dying voice no longer points back at this file.
        voice->m_owner = nullptr;
        delete voice;
    }
}

// The base class holds no samples, so it has nothing to play; file types with PCM override this.
CActiveSound* CSoundFile::CreateSound(ActiveSoundDesc&, CSoundManDX8*)
{
    return nullptr;
}

// Drops just the voices. CWaveFile overrides it to free its PCM and filled buffers as well.
void CSoundFile::Unload()
{
    ReleaseAllSounds();
}

bool CSoundFile::RefillSound(CActiveSound*)
{
    return false;
}

// Takes the pointer off the list without deleting it or touching its owner field. A voice that is
// not listed changes nothing.
void CSoundFile::RemoveActiveSound(CActiveSound* voice)
{
    m_activeSounds.erase(std::remove(m_activeSounds.begin(), m_activeSounds.end(), voice),
                         m_activeSounds.end());
}

// CWaveFile

CWaveFile::~CWaveFile()
{
    // Voices go while m_pcm still exists, since members are destroyed after this body. The base
    // destructor then finds an empty list and releases the filled buffers.
    ReleaseAllSounds();
}

void CWaveFile::Unload()
{
    m_pcm.reset();
    m_dataSize = 0;
    ReleaseAllSounds();
    // The filled buffers hold a copy of the old PCM; kept, they would make later voices play the
    // previous file's samples.
    ReleaseSampleBuffers();
}

// A file that cannot be read leaves the present PCM and voices alone, because Unload runs only
// after the read succeeded. Once it was read, the old contents are gone even if parsing then
// fails.
bool CWaveFile::LoadWaveFile(const char* path, const char* compressedPath)
{
    uint32_t size = 0;
    char* file = FileLoad(path, &size);
    if (!file)
        return false;
    // Counts files read, including those the parser then rejects. The counter is atomic because
    // the preload thread loads files too.
    ++s_loadCount;
    Unload();
    const bool bParsed = ParseWaveHeader(reinterpret_cast<const uint8_t*>(file), size, path);
    // The parser copies the samples into m_pcm, so the raw file buffer can go at once whether
    // parsing worked or not.
    FileFreeBuffer(file);
    if (!bParsed)
    {
        m_pcm.reset();
        m_dataSize = 0;
        return false;
    }
    if (m_format.channels == 0 || (m_format.bitsPerSample != 8 && m_format.bitsPerSample != 16))
        return false;
    // 8-bit PCM is played as it is; only 16-bit PCM gets a compressed file.
    if (compressedPath && m_format.bitsPerSample == 16)
        WriteCompressedFileByName(*this, compressedPath);
    return true;
}

// Walks the chunks after the 12-byte RIFF header and stops at the first "data" chunk. A "fmt "
// chunk must come before it, since the data is cut to whole frames by block align. Chunks of other
// kinds are skipped, as is a second "fmt ".
bool CWaveFile::ParseWaveHeader(const uint8_t* file, uint32_t size, const char* path)
{
    // The chunks are walked and every size is held to the file: a header is never trusted to
    // say where the data lies.
    if (size < 12 || std::memcmp(file, "RIFF", 4) != 0 || std::memcmp(file + 8, "WAVE", 4) != 0)
    {
        DebugPrintf("CWaveFile: %s is not a RIFF WAVE file!\n", path);
        return false;
    }
    std::memcpy(m_chunkId, file, 4);
    m_riffSize = ReadU32(file + 4);
    std::memcpy(m_form, file + 8, 4);
    bool bFormat = false;
    uint32_t offset = 12;
    // Offset is compared first because size - offset is unsigned and would wrap if offset were
    // larger. Eight bytes are the chunk's id and size.
    while (offset <= size && size - offset >= 8)
    {
        const uint8_t* chunk = file + offset;
        const uint32_t chunkSize = ReadU32(chunk + 4);
        const uint32_t available = size - offset - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !bFormat)
        {
            // The fields read below fill 16 bytes; a longer chunk is accepted and its remaining
            // bytes are ignored.
            if (chunkSize < 16 || chunkSize > available)
            {
                DebugPrintf("CWaveFile: Bad format chunk in file %s!\n", path);
                return false;
            }
            std::memcpy(m_formatId, chunk, 4);
            m_formatSize = chunkSize;
            const uint8_t* f = chunk + 8;
            m_format.formatTag = ReadU16(f);
            m_format.channels = ReadU16(f + 2);
            m_format.samplesPerSec = ReadU32(f + 4);
            m_format.avgBytesPerSec = ReadU32(f + 8);
            // Stereo 16-bit sound must give 2 * 16 / 8 = 4 here, mono 8-bit sound 1. Zero is
            // refused below because block align is used as a divisor for the data size.
            m_format.blockAlign = ReadU16(f + 12);
            m_format.bitsPerSample = ReadU16(f + 14);
            m_format.extraSize = 0;
            if (m_format.channels == 0 || m_format.samplesPerSec == 0 || m_format.blockAlign == 0)
            {
                DebugPrintf("CWaveFile: Bad format in file %s! (channels:%d, rate:%u, block align:%d)\n",
                            path, int32_t(m_format.channels), m_format.samplesPerSec,
                            int32_t(m_format.blockAlign));
                return false;
            }
            // Frames are walked by block align and samples by channels and sample size (the
            // encoder, the sound buffer); the two must agree or the data is read past its end.
            if (uint32_t(m_format.blockAlign) != uint32_t(m_format.channels) * m_format.bitsPerSample / 8)
            {
                DebugPrintf("CWaveFile: Bad block align in file %s! (block align:%d, channels:%d, bits:%d)\n",
                            path, int32_t(m_format.blockAlign), int32_t(m_format.channels),
                            int32_t(m_format.bitsPerSample));
                return false;
            }
            bFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            if (!bFormat)
            {
                DebugPrintf("CWaveFile: No format before the data in file %s!\n", path);
                return false;
            }
            std::memcpy(m_dataId, chunk, 4);
            uint32_t dataSize = chunkSize;
            // A data size larger than the file is cut to the bytes present and the sound still
            // loads, unlike a bad format chunk, which rejects the file.
            if (dataSize > available)
            {
                DebugPrintf("CWaveFile: Bad Header Length in file %s! (header:%d bytes, actual: %d bytes)\n",
                            path, int32_t(chunkSize), int32_t(available));
                dataSize = available;
            }
            // Drops a partial last frame: 1003 bytes at block align 4 become 1000.
            dataSize -= dataSize % m_format.blockAlign;
            m_dataSize = dataSize;
            // At least one byte is allocated, so an empty data chunk still leaves m_pcm non-null,
            // which CreateSound and RefillSound take to mean "loaded".
            m_pcm.reset(new uint8_t[std::max<uint32_t>(dataSize, 1)]);
            std::memcpy(m_pcm.get(), chunk + 8, dataSize);
            return true;
        }
        // Chunks are padded to an even size.
        const uint64_t next = uint64_t(offset) + 8 + chunkSize + (chunkSize & 1);
        if (next > size)
            break;
        offset = uint32_t(next);
    }
    DebugPrintf("CWaveFile: No data chunk in file %s!\n", path);
    return false;
}

CActiveSound* CWaveFile::CreateSound(ActiveSoundDesc& desc, CSoundManDX8* manager)
{
    if (!manager || !m_pcm || !manager->GetDirectSound())
        return nullptr;
    return CreateSharedVoice(desc, manager, m_format, m_pcm.get(), m_dataSize);
}

// Copies the PCM again into a buffer the voice already has; false when either side is missing or
// the lock fails.
bool CWaveFile::RefillSound(CActiveSound* voice)
{
    if (!voice || !voice->m_desc.m_buffer || !m_pcm)
        return false;
    return FillBuffer(voice->m_desc.m_buffer, m_pcm.get(), m_dataSize);
}

// The read path every file's voices share

DSBUFFERDESC CSoundFile::WholeBufferDesc(const ActiveSoundDesc& desc, CSoundManDX8* manager,
                                         const WAVEFORMATEX& format, uint32_t size)
{
    DSBUFFERDESC bufferDesc;
    // DirectSound takes only mono sound in a 3-D buffer and does not combine pan with 3-D control,
    // so a stereo sound that asks for 3-D gets the 2-D kind with pan.
    if (desc.m_is3D && format.channels == 1)
    {
        bufferDesc.flags =
            DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_MUTE3DATMAXDISTANCE | DSBCAPS_LOCSOFTWARE;
        bufferDesc.algorithm3D = manager->IsPlain3D() ? DS3DALG_NO_VIRTUALIZATION : DS3DALG_HRTF_FULL;
    }
    else
    {
        bufferDesc.flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_LOCSOFTWARE;
    }
    bufferDesc.bufferBytes = size;
    // The description keeps a pointer to the caller's format, which must outlive the buffer's
    // creation.
    bufferDesc.format = &format;
    return bufferDesc;
}

CActiveSound* CSoundFile::MakeVoice(ActiveSoundDesc& desc, CSoundManDX8* manager, IDirectSoundBuffer* buffer)
{
    // The buffer enters the description before ModifySound sees it, and the voice is built last,
    // from the adjusted description.
    desc.m_buffer = buffer;
    manager->ModifySound(desc, false);
    auto* voice = new CActiveSound(desc);
    AddActiveSound(voice);
    return voice;
}

CActiveSound* CSoundFile::CreateWholeVoice(ActiveSoundDesc& desc, CSoundManDX8* manager,
                                           const WAVEFORMATEX& format, const uint8_t* pcm, uint32_t size)
{
    if (!CreateVoiceBuffer(desc, manager, WholeBufferDesc(desc, manager, format, size), pcm))
        return nullptr;
    auto* voice = new CActiveSound(desc);
    AddActiveSound(voice);
    return voice;
}

// Each slot remembers the device, flags and 3-D algorithm its buffer was made with. A play that
// needs other values releases that buffer and fills a new one, for instance after the manager's
// plain 3-D setting changed.
CActiveSound* CSoundFile::CreateSharedVoice(ActiveSoundDesc& desc, CSoundManDX8* manager,
                                            const WAVEFORMATEX& format, const uint8_t* pcm, uint32_t size)
{
    const DSBUFFERDESC bufferDesc = WholeBufferDesc(desc, manager, format, size);
    IDirectSound8* device = manager->GetDirectSound();
    CSampleBuffer& shared = m_sampleBuffers[(bufferDesc.flags & DSBCAPS_CTRL3D) ? 1 : 0];
    auto release = [&shared]()
    {
        if (shared.buffer)
            shared.buffer->Release();
        shared = {};
    };
    if (shared.device != device || shared.flags != bufferDesc.flags || shared.algorithm != bufferDesc.algorithm3D)
        release();
    // A second pass when the filled buffer belongs to a device that went away.
    for (int pass = 0; pass < 2; ++pass)
    {
        if (!shared.buffer)
        {
            IDirectSoundBuffer* buffer = nullptr;
            if (DSFailed(device->CreateSoundBuffer(&bufferDesc, &buffer, nullptr)) || !buffer)
            {
                DebugPrintf("Failed to create sound buffer.\n");
                return nullptr;
            }
            // A buffer that could not be filled plays once, as its own voice, and is not shared.
            if (!FillBuffer(buffer, pcm, size))
                return MakeVoice(desc, manager, buffer);
            shared = {device, bufferDesc.flags, bufferDesc.algorithm3D, buffer};
        }
        IDirectSoundBuffer* duplicate = nullptr;
        // A duplicate shares the sample memory of the original but has its own play position and
        // volume, so many voices can overlap on one copy.
        const HRESULT result = device->DuplicateSoundBuffer(shared.buffer, &duplicate);
        if (!DSFailed(result) && duplicate)
            return MakeVoice(desc, manager, duplicate);
        // Only this result leads to a refill and a second try; other failures would not be cured
        // by a new buffer.
        if (result != DSERR_INVALIDCALL)
            break;
        release();
    }
    DebugPrintf("Failed to duplicate sound buffer.\n");
    return nullptr;
}

void CSoundFile::ReleaseSampleBuffers()
{
    for (CSampleBuffer& shared : m_sampleBuffers)
    {
        if (shared.buffer)
            shared.buffer->Release();
        shared = {};
    }
}

bool CSoundFile::CreateVoiceBuffer(ActiveSoundDesc& desc, CSoundManDX8* manager,
                                   const DSBUFFERDESC& bufferDesc, const uint8_t* pcm)
{
    IDirectSoundBuffer* buffer = nullptr;
    if (DSFailed(manager->GetDirectSound()->CreateSoundBuffer(&bufferDesc, &buffer, nullptr)) || !buffer)
    {
        DebugPrintf("Failed to create sound buffer.\n");
        return false;
    }
    FillBuffer(buffer, pcm, bufferDesc.bufferBytes);
    desc.m_buffer = buffer;
    manager->ModifySound(desc, false);
    return true;
}

// DirectSound may hand the locked range out in two parts. With size 1000 and parts of 600 and 400
// bytes, the first takes PCM bytes 0 to 599 and the second 600 to 999. Both copies are capped by
// size, so the PCM is not read past its end even if the buffer is larger.
bool CSoundFile::FillBuffer(IDirectSoundBuffer* buffer, const uint8_t* pcm, uint32_t size)
{
    void* part1 = nullptr;
    void* part2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    if (DSFailed(buffer->Lock(0, size, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER)))
    {
        DebugPrintf("Lock failed");
        return false;
    }
    auto put = [pcm](void* to, size_t from, size_t bytes)
    {
        if (pcm)
            std::memcpy(to, pcm + from, bytes);
        else
            std::memset(to, 0, bytes);
    };
    const uint32_t first = std::min(bytes1, size);
    if (part1 && first)
        put(part1, 0, first);
    if (part2 && bytes2 && first < size)
        put(part2, first, std::min(bytes2, size - first));
    if (DSFailed(buffer->Unlock(part1, bytes1, part2, bytes2)))
        DebugPrintf("Unlock failed");
    return true;
}

// The bank's file cache

CSoundFile* CSoundBank::GetSoundFile(const char* requested, float soundQuality)
{
    if (!requested)
        return nullptr;
    const std::string path = requested;
    Lock();
    // Reads the shared slots, so it must run with the lock held.
    auto loadingNow = [&]
    {
        for (int slot = 0; slot < 2; ++slot)
            if (m_loadingUsed[slot] && strcasecmp(m_loading[slot].c_str(), path.c_str()) == 0)
                return true;
        return false;
    };
    // The other thread loads it: wait with the lock released, then take what it cached.
    while (loadingNow())
    {
        DebugPrintf("Already loading %s\n", path.c_str());
        if (!m_lock)
            break;
        CLockAdapter adapter{m_lock.get()};
        m_loadDone.wait(adapter);
    }
    if (auto it = m_fileCache.find(path); it != m_fileCache.end())
    {
        CSoundFile* file = it->second.get();
        Unlock();
        return file;
    }
    // The slot is taken before the lock is dropped, so a second request for this path waits
    // instead of loading it twice.
    const int slot = !m_loadingUsed[0] ? 0 : 1;
    m_loading[slot] = path;
    m_loadingUsed[slot] = true;
    Unlock();

    std::unique_ptr<CSoundFile> made;
    const size_t dot = path.rfind('.');
    const char* extension = dot == std::string::npos ? "" : path.c_str() + dot + 1;
    if (strcasecmp(extension, "wav") == 0 || strcasecmp(extension, "vgg") == 0)
    {
        std::string loadPath = path;
        // Above 0.1 the "_hi" variant is preferred: "shot.wav" looks for "shot_hi.vgg" and
        // "shot_hi.wav", and either one selects the ".wav" name for the loader. With neither
        // present the plain path is kept.
        if (soundQuality > 0.1f && path.size() > 4)
        {
            const std::string compressed = ReplaceLastFour(path, "_hi.vgg");
            const std::string wave = ReplaceLastFour(path, "_hi.wav");
            if (FileExists(compressed.c_str()) || FileExists(wave.c_str()))
                loadPath = wave;
        }
        else if (soundQuality > 0.1f)
        {
            loadPath.clear();
        }
        if (!loadPath.empty())
        {
            auto compressed = std::make_unique<COTFOggFile>();
            if (compressed->LoadWaveOrCompressed(loadPath.c_str(), false))
                made = std::move(compressed);
            else
                DebugPrintf("CSoundFile: %s does not exist!\n", loadPath.c_str());
        }
    }
    else if (strcasecmp(extension, "ogg") == 0)
    {
        std::string loadPath = path;
        // Unlike the WAV branch, the variant is tried only at a quality of exactly 1.
        if (soundQuality == 1.0f)
        {
            if (path.size() < 4)
                loadPath.clear();
            else if (const std::string variant = ReplaceLastFour(path, "_hi.ogg");
                     FileExists(variant.c_str()))
                loadPath = variant;
        }
        if (!loadPath.empty())
        {
            // Kept even when it cannot be opened: it then makes no voice.
            auto ogg = std::make_unique<COggFile>();
            ogg->OpenOggFile(loadPath.c_str());
            made = std::move(ogg);
        }
    }

    Lock();
    CSoundFile* file = nullptr;
    // Nothing is cached when no file was made, so the next request for the path tries again.
    if (made)
    {
        // Set before the file enters the cache, as ReleaseAllSounds reaches the manager through
        // it.
        made->m_bank = this;
        file = made.get();
        m_fileCache[path] = std::move(made);
    }
    // Freed under the lock and before the notify, so a woken waiter sees the slot clear and goes
    // on to the cache.
    m_loadingUsed[slot] = false;
    m_loading[slot].clear();
    Unlock();
    m_loadDone.notify_all();
    return file;
}

// CPreloadTask

void CPreloadTask::Run(float)
{
    if (m_queue.empty())
    {
        SetFinished();
        return;
    }
    CSoundBank* bank = m_queue.front();
    const float quality = m_soundQuality.load();
    int32_t done = 0;
    while (done < 5 && m_nextCue < bank->GetCueCount())
    {
        const CSoundCueRecord* cue = bank->GetCue(m_nextCue);
        for (size_t entry = 0; entry < cue->m_files.size(); ++entry)
            if (const std::vector<std::string>* paths = bank->GetFileList(m_nextCue, int32_t(entry)))
                for (const std::string& path : *paths)
                    bank->GetSoundFile(path.c_str(), quality);
        ++m_nextCue;
        ++done;
    }
    if (m_nextCue >= bank->GetCueCount())
    {
        m_queue.pop_front();
        m_nextCue = 0;
        if (m_queue.empty())
            SetFinished();
    }
}

void CPreloadTask::RemoveBank(CSoundBank* bank)
{
    if (!m_queue.empty() && m_queue.front() == bank)
    {
        // The progress belongs to the front bank, so the next bank has to start from cue 0.
        // Removing a bank further back leaves it alone.
        m_nextCue = 0;
        m_queue.pop_front();
        return;
    }
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), bank), m_queue.end());
}

void CPreloadTask::ClearQueue()
{
    m_queue.clear();
    m_nextCue = 0;
}

bool CPreloadTask::IsQueued(const CSoundBank* bank) const
{
    return std::find(m_queue.begin(), m_queue.end(), bank) != m_queue.end();
}
