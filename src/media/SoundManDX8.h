// The DirectSound sound manager: cue banks in a table (cue id = bank index << 16 | cue index),
// voices by handle (1, 2, 3 ..., never reused) and by emitter key, category volumes, the camera as
// 3-D listener, fades and layer crossfades, restarts of looping 3-D voices that come back into
// range, and lost-buffer restores. Main thread only, except the preload task's file loads.
#pragma once

#include "core/Camera.h"
#include "core/XForm.h"
#include "media/SoundMan.h"
#include "params/BasicParamDefs.h"
#include "platform/dmusic/DirectMusic.h"
#include "platform/dsound/DirectSound.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class ActiveSoundDesc;
class CActiveSound;
class CSettings;
class CSoundBank;
class CSoundFile;
class CTaskManager;
struct CSoundCueRecord;

// Fades: a value per second toward a target.
void SetFade(ActiveSoundDesc& desc, float target, float duration, float start);
// True when the voice has faded out (value exactly 0, rate not positive).
bool StepFade(ActiveSoundDesc& desc, float seconds);
// Where a region emitter is heard from: the region's point nearest the listener, drawn in to just
// below the listener within 2 m.
C3DVector RegionEmitterPoint(const CXForm& frame, const CBox& box, const CXForm& listener);

class CSoundManDX8 : public CSoundMan
{
public:
    // Opens DirectSound, registers the sound schemas, loads the bank "Default" and becomes the
    // "Sound" parameter type's cue source.
    CSoundManDX8(void* window, CSettings* settings);
    ~CSoundManDX8() override;

    void Tick(const CCamera* const* camera, bool bHasCamera, double seconds) override;
    const CXForm* GetListenerTransform() override { return &m_listenerTransform; }
    float GetCategoryVolume(int32_t category) override;
    void SetCategoryVolume(int32_t category, float volume) override;
    void ApplyAudioSettings(const CSettings& settings) override;
    void SetAppActive(bool bActive) override;
    // A null name loads every bank file of "data/sounds".
    void LoadBank(const char* bankName, bool bPreload) override;
    // A null name unloads every bank.
    void UnloadBank(const char* bankName) override;
    void ReloadBanks() override;
    void SetSoundParameter(int32_t, const CSoundParameter*, int32_t) override {}
    bool ReservedQuery(int32_t, int32_t) override { return false; }
    void GetBankNames(std::vector<std::string>& names) override;
    void GetCueIds(std::vector<int32_t>& cueIds, const char* bankName) override;
    const char* GetCueBankName(int32_t cueId) override;
    const char* GetCueName(int32_t cueId) override;
    int32_t FindCue(const char* cueName) override;
    int32_t GetSoundEmitter(int32_t handle) override;
    // False when no voice of the key is registered.
    bool GetEmitterSounds(int32_t emitterKey, std::vector<int32_t>* handles) override;
    int32_t GetSoundCue(int32_t handle) override;
    bool GetCategorySounds(int32_t category, std::vector<int32_t>* handles) override;
    bool IsCueLooping(int32_t cueId) override;
    bool IsCue3D(int32_t cueId) override;
    float GetCueMaxRange(int32_t cueId) override;
    int32_t GetCueCategory(int32_t cueId) override;
    int32_t GetCueLayer(int32_t cueId) override;
    int32_t PlayCueAt(int32_t cueId, int32_t emitterKey, C3DVector position, int32_t a, int32_t b) override;
    int32_t PlayCue(int32_t cueId, int32_t emitterKey, int32_t a, int32_t b) override;
    void StopSound(int32_t handle) override;
    void PauseSound(int32_t handle, bool bPause) override;
    bool IsSoundPlaying(int32_t handle) override;
    void SetSoundVolume(int32_t handle, float volume) override;
    void SetEmitterPosition(int32_t emitterKey, const C3DVector* position,
                            const C3DVector* velocity) override;
    void SetEmitterPose(int32_t emitterKey, const C3DVector* position, const C3DVector* direction,
                        const C3DVector* velocity) override;
    void SetEmitterRegion(int32_t emitterKey, const CXForm* frame, const CBox* region,
                          const C3DVector* velocity) override;
    void StopEmitter(int32_t emitterKey) override;
    int32_t GetSoundCount() override { return int32_t(m_handleMap.size()); }
    // Keys with at least one registered voice.
    int32_t GetEmitterCount() override { return int32_t(m_emitterMap.size()); }
    bool IsEmitterPlaying(int32_t emitterKey) override;
    void PauseCategory(int32_t category, bool bPause) override;
    void StopCategory(int32_t category) override;
    void StopAll() override;
    // The process-wide capture into an uncompressed AVI file (media/VideoCapture.h).
    int32_t BeginVideoCapture(const char* path, int32_t framesPerSecond, void* bitmap) override;
    void EndVideoCapture() override;

    // The commit of one voice: volume, pan and the dirty 3-D groups.
    void ModifySound(ActiveSoundDesc& desc, bool bDeferred);
    // Sends the dirty groups; true when every call succeeded.
    bool CommitDeferred3D(ActiveSoundDesc& desc, platform::IDirectSound3DBuffer* buffer3D, bool bDeferred);
    // Takes the voice out of the handle map and its key's list without deleting it.
    void ForgetSound(CActiveSound* voice);
    // Null for an id that names no loaded cue.
    const CSoundCueRecord* GetCueRecord(int32_t cueId) const;
    CSoundFile* GetSoundFile(CSoundBank* bank, const char* path);

    platform::IDirectSound8* GetDirectSound() const { return m_directSound; }
    bool HasListener() const { return m_listener != nullptr; }
    bool IsPlain3D() const;
    float GetSoundQuality() const;
    // The voice of a handle, or null.
    CActiveSound* FindSound(int32_t handle) const;
    CSoundBank* GetBank(int32_t index) const;
    int32_t GetPreloadTaskId() const { return m_preloadTaskId; }
    // The task manager the preload task runs on; the world's unless one is set.
    void SetTaskManager(CTaskManager* taskManager) { m_taskManager = taskManager; }
    const C3DVector& GetListenerVelocity() const { return m_listenerVelocity; }

private:
    class CCueSource final : public CSoundCueSource
    {
    public:
        explicit CCueSource(CSoundManDX8& manager) : m_manager(manager) {}
        int32_t FindCue(const char* name) const override { return m_manager.FindCue(name); }
        const char* GetCueName(int32_t cue) const override { return m_manager.GetCueName(cue); }

    private:
        CSoundManDX8& m_manager;
    };

    bool Init(void* window, CSettings* settings);
    void ReleaseDevices();
    void LoadOneBank(const char* name, bool bPreload);
    void UnloadAllBanks();
    void QueuePreload(CSoundBank* bank);
    CTaskManager* GetTaskManager() const;
    int32_t RegisterSound(CActiveSound* voice, int32_t emitterKey);
    // Stops, forgets and deletes the voice.
    void RemoveSound(CActiveSound* voice);
    void UpdateListener(const CCamera* camera, double seconds, bool bDeferred);
    void UpdateSounds(float seconds, bool bDeferred);
    // False when the voice is not to be committed this tick (removed, or out of range).
    bool UpdateVoice(int32_t handle, CActiveSound* voice);
    void SetAllMuted(bool bMute);
    int32_t PickWeightedFile(const CSoundCueRecord& cue) const;
    std::vector<CActiveSound*> GetEmitterVoices(int32_t emitterKey) const;

    std::vector<std::unique_ptr<CSoundBank>> m_banks;
    int32_t m_preloadTaskId = -1;
    int32_t m_nextHandle = 1;
    std::unordered_map<int32_t, CActiveSound*> m_handleMap;
    std::unordered_map<int32_t, std::vector<int32_t>> m_emitterMap;
    int32_t m_reapplyCountdown = 0;
    CCamera m_cameraCopy;
    float m_panScale = 1.0f;
    CXForm m_listenerTransform;
    C3DVector m_listenerVelocity;
    double m_lastListenerTime = 0.0;
    float m_accelerationLimit = 22000.0f;
    int32_t m_instanceLimit = 10;
    uint8_t m_orthographic = 0;
    float m_categoryVolumes[SOUND_CATEGORY_COUNT] = {1.0f, 1.0f, 1.0f, 1.0f};
    platform::IDirectSound8* m_directSound = nullptr;
    platform::IDirectMusic8* m_directMusic = nullptr;
    platform::IDirectMusicLoader8* m_loader = nullptr;
    platform::IDirectMusicPerformance8* m_performance = nullptr;
    platform::IDirectSound3DListener* m_listener = nullptr;
    platform::IDirectSoundBuffer* m_primaryBuffer = nullptr;

    CSettings* m_settings = nullptr;
    CTaskManager* m_taskManager = nullptr;
    CCueSource m_cueSource{*this};
};
