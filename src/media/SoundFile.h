// Sound files: a loaded file makes a voice for each play and keeps the list of its voices; the
// WAV file holds its PCM in memory and copies it into each voice's buffer. Files live in their
// bank's cache. The preload task loads a bank's files on a thread of its own ahead of use.
#pragma once

#include "core/TaskManager.h"
#include "platform/dsound/DirectSound.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class ActiveSoundDesc;
class CActiveSound;
class CSoundBank;
class CSoundManDX8;

class CSoundFile
{
public:
    CSoundFile() = default;
    // Releases every voice first.
    virtual ~CSoundFile();
    CSoundFile(const CSoundFile&) = delete;
    CSoundFile& operator=(const CSoundFile&) = delete;

    // Appends the voice and makes this file its owner; null is ignored.
    virtual void AddActiveSound(CActiveSound* voice);
    // The manager forgets each voice (without deleting it), then the voice is deleted.
    virtual void ReleaseAllSounds();
    virtual CActiveSound* CreateSound(ActiveSoundDesc& desc, CSoundManDX8* manager);
    virtual void Unload();
    virtual bool RefillSound(CActiveSound* voice);

    // A voice leaving the list on its own (its Release).
    void RemoveActiveSound(CActiveSound* voice);
    const std::vector<CActiveSound*>& GetActiveSounds() const { return m_activeSounds; }

    std::vector<CActiveSound*> m_activeSounds;
    CSoundBank* m_bank = nullptr;

protected:
    // The read path every file's voices share. A voice playing PCM whole from a buffer of its own
    // (3-D only for a mono sound that asks for it), recorded as this file's; null when the buffer
    // cannot be made.
    CActiveSound* CreateWholeVoice(ActiveSoundDesc& desc, CSoundManDX8* manager,
                                   const platform::WAVEFORMATEX& format, const uint8_t* pcm, uint32_t size);
    // Makes the voice's buffer, fills it with the PCM (silence when pcm is null) and hands it to the
    // description with the manager's settings, ready for a voice; false (logged) when it cannot be made.
    static bool CreateVoiceBuffer(ActiveSoundDesc& desc, CSoundManDX8* manager,
                                  const platform::DSBUFFERDESC& bufferDesc, const uint8_t* pcm);
    // Copies size bytes of the PCM into the whole buffer, silence when pcm is null; false (logged)
    // when the lock fails.
    static bool FillBuffer(platform::IDirectSoundBuffer* buffer, const uint8_t* pcm, uint32_t size);
    // As CreateWholeVoice, for PCM the file keeps: the file fills one buffer of each kind (2-D, 3-D)
    // once and every voice plays a duplicate of it, so a play copies no samples.
    CActiveSound* CreateSharedVoice(ActiveSoundDesc& desc, CSoundManDX8* manager,
                                    const platform::WAVEFORMATEX& format, const uint8_t* pcm, uint32_t size);
    // Releases the filled buffers; call when the PCM goes.
    void ReleaseSampleBuffers();

private:
    struct CSampleBuffer
    {
        platform::IDirectSound8* device = nullptr;
        uint32_t flags = 0;
        platform::DS3DAlgorithm algorithm = platform::DS3DALG_DEFAULT;
        platform::IDirectSoundBuffer* buffer = nullptr;
    };

    static platform::DSBUFFERDESC WholeBufferDesc(const ActiveSoundDesc& desc, CSoundManDX8* manager,
                                                  const platform::WAVEFORMATEX& format, uint32_t size);
    // Hands the buffer to the description with the manager's settings and makes the voice.
    CActiveSound* MakeVoice(ActiveSoundDesc& desc, CSoundManDX8* manager, platform::IDirectSoundBuffer* buffer);

    CSampleBuffer m_sampleBuffers[2];
};

class CWaveFile : public CSoundFile
{
public:
    ~CWaveFile() override;
    CActiveSound* CreateSound(ActiveSoundDesc& desc, CSoundManDX8* manager) override;
    // Frees the PCM, then releases every voice.
    void Unload() override;
    bool RefillSound(CActiveSound* voice) override;

    // Reads a WAV file; false (logged) when it cannot be read or is not a PCM WAV we can play.
    // With a compressed path, a 16-bit WAV that was accepted is also written in compressed form.
    bool LoadWaveFile(const char* path, const char* compressedPath);

    const platform::WAVEFORMATEX& GetFormat() const { return m_format; }
    const uint8_t* GetData() const { return m_pcm.get(); }
    uint32_t GetDataSize() const { return m_dataSize; }

    // How many WAV files were read in this process (tests count loads with it).
    static uint32_t GetLoadCount() { return s_loadCount.load(); }

    char m_chunkId[4] = {};
    uint32_t m_riffSize = 0;
    char m_form[4] = {};
    char m_formatId[4] = {};
    uint32_t m_formatSize = 0;
    platform::WAVEFORMATEX m_format;
    char m_dataId[4] = {};
    uint32_t m_dataSize = 0;
    std::unique_ptr<uint8_t[]> m_pcm;

private:
    bool ParseWaveHeader(const uint8_t* file, uint32_t size, const char* path);

    static std::atomic<uint32_t> s_loadCount;
};

class CPreloadTask : public CTaskObject
{
public:
    ~CPreloadTask() override = default;
    // Loads up to five cues of the front bank; finishes itself when the queue is empty.
    void Run(float elapsedSeconds) override;

    // The queue changes only under the task's lock (Run holds it; others use GetLockedTask).
    void AddBank(CSoundBank* bank) { m_queue.push_back(bank); }
    void RemoveBank(CSoundBank* bank);
    void ClearQueue();
    bool IsQueued(const CSoundBank* bank) const;
    size_t GetQueueSize() const { return m_queue.size(); }

    // Quality of the "_hi" choice, read by the task thread.
    std::atomic<float> m_soundQuality{1.0f};

private:
    int32_t m_nextCue = 0;
    std::deque<CSoundBank*> m_queue;
};
