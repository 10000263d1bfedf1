// Sound banks: a parameter file "data/sounds/<name>.ini" of type "SoundBank" whose sorted vector
// "Sounds" holds the cues. Cue index n is element n of that vector. A bank resolves every file
// entry of its cues to real paths once, when it loads, and caches the sound files it plays; the
// cache and the two loading slots are shared with the preload thread under the bank's lock.
#pragma once

#include "core/ThreadLock.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CSoundFile;
class CSoundManDX8;

// One "SoundFileEntry".
struct CSoundFileEntry
{
    std::string m_filename;
    float m_weight = 1.0f;
};

// One "SoundBankEntry" as the manager reads it (a typed copy of the parsed record).
struct CSoundCueRecord
{
    std::string m_cueName;
    std::vector<CSoundFileEntry> m_files;
    int32_t m_category = 0;
    float m_minRangePercent = 0.2f; // a fraction of "MaxRange"
    float m_maxRange = 30.0f;
    float m_minConeAngle = 360.0f;
    float m_maxConeAngle = 360.0f;
    bool m_looping = false;
    bool m_3DEnable = false;
    bool m_volumeAdjustEnable = false;
    bool m_pitchAdjustEnable = false;
    int32_t m_layerId = -1;
    float m_fadeInTime = 0.0f;
    float m_fadeOutTime = 0.0f;
};

// Registers "SoundCategory", "SoundFileEntry", "SoundBankEntry" and "SoundBank" (and their
// vectors) with the world's parameter manager when they are not registered yet.
void RegisterSoundSchemas();

class CSoundBank
{
public:
    // Reads "data/sounds/<name>.ini"; null when the file cannot be read (the reader logged it).
    static std::unique_ptr<CSoundBank> Load(const char* name);
    // Deletes every cached file (releasing its voices) and the parsed data.
    ~CSoundBank();
    CSoundBank(const CSoundBank&) = delete;
    CSoundBank& operator=(const CSoundBank&) = delete;

    const std::string& GetName() const { return m_name; }
    // The manager whose table holds the bank; its voices are forgotten there when files go.
    CSoundManDX8* GetManager() const { return m_manager; }
    void SetManager(CSoundManDX8* manager) { m_manager = manager; }
    const std::string& GetPath() const { return m_path; }
    int32_t GetCueCount() const { return int32_t(m_cues.size()); }
    // Null for an index out of range.
    const CSoundCueRecord* GetCue(int32_t index) const;
    // The cue's index by the ordered search of "Sounds", or -1.
    int32_t FindCue(const char* name) const;
    // The paths file entry 'entry' of cue 'cue' may play; null out of range.
    const std::vector<std::string>* GetFileList(int32_t cue, int32_t entry) const;
    // The path index played last (-1 before the first play); main thread only.
    int32_t& LastPick(int32_t cue, int32_t entry) { return m_lastPicks[size_t(cue)][size_t(entry)]; }

    // The cached file for the path, loading it once (with the lock released while it loads).
    CSoundFile* GetSoundFile(const char* path, float soundQuality);
    // The cached file of a path, or null; takes the lock.
    CSoundFile* FindCachedFile(const std::string& path);
    // Every cached file, for the manager's walks; main thread only.
    std::vector<CSoundFile*> GetCachedFiles();

private:
    CSoundBank() = default;
    void ResolveEntry(const std::string& filename, std::vector<std::string>& out);
    void Lock();
    void Unlock();

    std::unique_ptr<CBaseQZThreadLock> m_lock;
    // Paths being loaded now; empty when free.
    std::string m_loading[2];
    bool m_loadingUsed[2] = {false, false};
    std::condition_variable_any m_loadDone;
    void* m_data = nullptr;
    std::string m_path;
    std::string m_name;
    std::vector<std::vector<std::vector<std::string>>> m_fileLists;
    std::vector<std::vector<int32_t>> m_lastPicks;
    std::unordered_map<std::string, std::unique_ptr<CSoundFile>> m_fileCache;
    std::vector<CSoundCueRecord> m_cues;
    CSoundManDX8* m_manager = nullptr;
};
