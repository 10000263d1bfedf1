// Test helpers of the game rules: a scripted generator (seeds found for wanted draws), a sound
// manager that knows a list of cue names and records what plays, and a world with the game's seams.
#pragma once

#include "game/KWBWorld.h"
#include "media/SoundMan.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test
{

// Seeds the engine generator so that, after `skip` draws, the next draw returns `value` (0..32767).
void ScriptNextRand(int32_t value, int32_t skip = 0);

class FakeSoundMan : public CSoundMan
{
public:
    // Cue names that the banks hold; a name's layer is given by layers (default -1).
    explicit FakeSoundMan(std::vector<std::string> cues, std::map<std::string, int32_t> layers = {});

    std::vector<std::string> m_cues;
    std::map<std::string, int32_t> m_layers;
    std::vector<std::string> m_played;  // every cue started, in order
    std::vector<std::string> m_stopped; // the cues of every handle stopped
    std::map<int32_t, int32_t> m_playing; // handle -> cue

    void Tick(const CCamera* const*, bool, double) override {}
    const CXForm* GetListenerTransform() override { return nullptr; }
    float GetCategoryVolume(int32_t) override { return 1.0f; }
    void SetCategoryVolume(int32_t, float) override {}
    void ApplyAudioSettings(const CSettings&) override {}
    void SetAppActive(bool) override {}
    void LoadBank(const char*, bool) override {}
    void UnloadBank(const char*) override {}
    void ReloadBanks() override {}
    void SetSoundParameter(int32_t, const CSoundParameter*, int32_t) override {}
    bool ReservedQuery(int32_t, int32_t) override { return false; }
    void GetBankNames(std::vector<std::string>&) override {}
    void GetCueIds(std::vector<int32_t>&, const char*) override {}
    const char* GetCueBankName(int32_t) override { return nullptr; }
    const char* GetCueName(int32_t cueId) override;
    int32_t FindCue(const char* cueName) override;
    int32_t GetSoundEmitter(int32_t) override { return -1; }
    bool GetEmitterSounds(int32_t, std::vector<int32_t>*) override { return false; }
    int32_t GetSoundCue(int32_t handle) override;
    bool GetCategorySounds(int32_t, std::vector<int32_t>*) override { return false; }
    bool IsCueLooping(int32_t) override { return false; }
    bool IsCue3D(int32_t) override { return false; }
    float GetCueMaxRange(int32_t) override { return 0.0f; }
    int32_t GetCueCategory(int32_t) override { return 0; }
    int32_t GetCueLayer(int32_t cueId) override;
    int32_t PlayCueAt(int32_t cueId, int32_t emitterKey, C3DVector, int32_t a, int32_t b) override;
    int32_t PlayCue(int32_t cueId, int32_t emitterKey, int32_t a, int32_t b) override;
    void StopSound(int32_t handle) override;
    void PauseSound(int32_t, bool) override {}
    bool IsSoundPlaying(int32_t handle) override { return m_playing.count(handle) != 0; }
    void SetSoundVolume(int32_t, float) override {}
    void SetEmitterPosition(int32_t, const C3DVector*, const C3DVector*) override {}
    void SetEmitterPose(int32_t, const C3DVector*, const C3DVector*, const C3DVector*) override {}
    void SetEmitterRegion(int32_t, const CXForm*, const CBox*, const C3DVector*) override {}

    // Ends every playing sound, as if they had all run out.
    void FinishAll() { m_playing.clear(); }
    std::string LastPlayed() const { return m_played.empty() ? std::string() : m_played.back(); }

private:
    int32_t m_handle = 1;
};

// A game world with the logic, movie and screen seams filled; empties them again at the end.
class GameWorldFixture
{
public:
    GameWorldFixture();
    ~GameWorldFixture();
    CKWBWorld& World() { return *m_world; }

private:
    std::unique_ptr<CKWBWorld> m_world;
};

} // namespace test
