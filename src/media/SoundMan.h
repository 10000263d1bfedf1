// The sound manager interface: everything that makes a sound goes through one process-wide
// CSoundMan reached with GetSoundMan. Cue ids are (bank index << 16) | cue index; sound handles
// count up from 1 and are never reused; -1 means "no cue", "nothing started" or "no emitter".
#pragma once

#include "core/Vector.h"

#include <cstdint>
#include <string>
#include <vector>

class CCamera;
class CSettings;
struct CBox;
struct CXForm;

constexpr int32_t SOUND_CUE_NONE = -1;
constexpr int32_t SOUND_HANDLE_NONE = -1;
constexpr int32_t SOUND_EMITTER_NONE = -1;
constexpr int32_t SOUND_CUE_INDEX_BITS = 16;
constexpr int32_t SOUND_CUE_INDEX_MASK = 0xFFFF;

// The cue records' "SoundCategory"; each has its own volume factor.
enum SoundCategory : int32_t
{
    SOUND_CATEGORY_ALL = -1, // only as a filter: every category
    SOUND_CATEGORY_EFFECTS = 0,
    SOUND_CATEGORY_MUSIC = 1,
    SOUND_CATEGORY_AMBIENT = 2,
    SOUND_CATEGORY_VOICE = 3,
    SOUND_CATEGORY_COUNT = 4,
};

inline int32_t MakeCueId(int32_t bankIndex, int32_t cueIndex)
{
    return int32_t((uint32_t(bankIndex) << SOUND_CUE_INDEX_BITS) |
                   (uint32_t(cueIndex) & SOUND_CUE_INDEX_MASK));
}
inline int32_t GetCueBankIndex(int32_t cueId)
{
    return cueId < 0 ? -1 : cueId >> SOUND_CUE_INDEX_BITS;
}
inline int32_t GetCueIndex(int32_t cueId)
{
    return cueId < 0 ? -1 : cueId & SOUND_CUE_INDEX_MASK;
}

// A continuous control value passed to the sounds of a handle ("rpm" 0..1 from a vehicle).
struct CSoundParameter
{
    float m_value = 0.0f;
    const char* m_name = nullptr;
};

class CSoundMan
{
public:
    CSoundMan() = default;
    // Clears the process-wide registration when this manager holds it.
    virtual ~CSoundMan();
    CSoundMan(const CSoundMan&) = delete;
    CSoundMan& operator=(const CSoundMan&) = delete;

    // The per-frame update; camera is the listener's camera when bHasCamera is set.
    virtual void Tick(const CCamera* const* camera, bool bHasCamera, double seconds) = 0;
    virtual const CXForm* GetListenerTransform() = 0;
    virtual float GetCategoryVolume(int32_t category) = 0;
    virtual void SetCategoryVolume(int32_t category, float volume) = 0;
    virtual void ApplyAudioSettings(const CSettings& settings) = 0;
    // Silences every voice while the application is inactive.
    virtual void SetAppActive(bool bActive) = 0;
    // A null name loads every bank file of "data/sounds", or unloads every bank.
    virtual void LoadBank(const char* bankName, bool bPreload) = 0;
    virtual void UnloadBank(const char* bankName) = 0;
    virtual void ReloadBanks() = 0;
    virtual void SetSoundParameter(int32_t sound, const CSoundParameter* parameter, int32_t flag) = 0;
    virtual bool ReservedQuery(int32_t a, int32_t b) = 0;
    virtual void GetBankNames(std::vector<std::string>& names) = 0;
    // Appends the ids of every cue of the bank, or of every bank when the name is null.
    virtual void GetCueIds(std::vector<int32_t>& cueIds, const char* bankName) = 0;
    virtual const char* GetCueBankName(int32_t cueId) = 0;
    virtual const char* GetCueName(int32_t cueId) = 0;
    // The cue of that name in the loaded bank with the lowest table index, or -1.
    virtual int32_t FindCue(const char* cueName) = 0;
    virtual int32_t GetSoundEmitter(int32_t handle) = 0;
    // Appends the handles of the emitter's sounds when handles is given.
    virtual bool GetEmitterSounds(int32_t emitterKey, std::vector<int32_t>* handles) = 0;
    virtual int32_t GetSoundCue(int32_t handle) = 0;
    // Category -1 takes every playing sound.
    virtual bool GetCategorySounds(int32_t category, std::vector<int32_t>* handles) = 0;
    virtual bool IsCueLooping(int32_t cueId) = 0;
    virtual bool IsCue3D(int32_t cueId) = 0;
    virtual float GetCueMaxRange(int32_t cueId) = 0;
    virtual int32_t GetCueCategory(int32_t cueId) = 0;
    // Cues of one layer cross-fade into each other; -1 for none.
    virtual int32_t GetCueLayer(int32_t cueId);
    // The new sound's handle, or -1; callers treat -1 as a sound that has already ended.
    virtual int32_t PlayCueAt(int32_t cueId, int32_t emitterKey, C3DVector position, int32_t a,
                              int32_t b) = 0;
    // PlayCueAt at the origin.
    virtual int32_t PlayCue(int32_t cueId, int32_t emitterKey, int32_t a, int32_t b) = 0;
    // May fade the voice out first; the handle stays known until the fade ends.
    virtual void StopSound(int32_t handle) = 0;
    virtual void PauseSound(int32_t handle, bool bPause) = 0;
    // True while the handle is known: the completion test of the game logic.
    virtual bool IsSoundPlaying(int32_t handle) = 0;
    virtual void SetSoundVolume(int32_t handle, float volume) = 0;
    virtual void SetEmitterPosition(int32_t emitterKey, const C3DVector* position,
                                    const C3DVector* velocity) = 0;
    virtual void SetEmitterPose(int32_t emitterKey, const C3DVector* position, const C3DVector* direction,
                                const C3DVector* velocity) = 0;
    virtual void SetEmitterRegion(int32_t emitterKey, const CXForm* frame, const CBox* region,
                                  const C3DVector* velocity) = 0;
    virtual void StopEmitter(int32_t emitterKey);
    virtual int32_t GetSoundCount();
    // The number of distinct emitter keys among the playing sounds (-1 is no key).
    virtual int32_t GetEmitterCount();
    virtual bool IsEmitterPlaying(int32_t emitterKey);
    virtual void PauseCategory(int32_t category, bool bPause);
    virtual void StopCategory(int32_t category);
    virtual void StopAll();
    // 0: no capture is available through the interface itself.
    virtual int32_t BeginVideoCapture(const char* path, int32_t framesPerSecond, void* firstFrame);
    virtual void EndVideoCapture();

protected:
    // Makes this manager the process-wide one unless one is registered already.
    void RegisterProcessWide();
    // The next handle: 1, 2, 3 ...; -1 once the numbers are used up, so none is ever given twice.
    int32_t NewSoundHandle();

private:
    int32_t m_nextHandle = 1;
};

// The process-wide sound manager, or null.
CSoundMan* GetSoundMan();

// An emitter key for a sound the world places (cue actions, triggered sounds): counted from
// 0x40000000, above every other emitter key, wrapping back there; never -1.
int32_t NewWorldEmitterKey();
