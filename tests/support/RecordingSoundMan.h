// A sound manager for tests: banks are lists of cue names given by the test, voices are entries of
// a map that live until stopped, and every call that plays, stops or pauses is written to a call
// log ("play main_theme", "stop 3"). It registers itself as the process-wide manager.
#pragma once

#include "media/SoundMan.h"

#include <map>
#include <string>
#include <vector>

namespace test
{

// A cue id packs a bank's slot in banks with the cue's place in that bank, and FindCueRecord turns
// it back into a record for the name, category and play calls. PlayCueAt logs the request and, for
// a known cue, enters a voice under a new handle; the queries by handle, emitter and category then
// read that map. StopSound and Finish both remove the voice, but only StopSound is logged. The
// tables are public, so a test can set up or check them directly.
class RecordingSoundMan : public CSoundMan
{
public:
    struct Cue
    {
        std::string name;
        int32_t category = SOUND_CATEGORY_EFFECTS;
    };
    // An empty name marks a free slot: lookups skip it and AddBank may fill it.
    struct Bank
    {
        std::string name;
        std::vector<Cue> cues;
    };
    struct Voice
    {
        int32_t cue = SOUND_CUE_NONE;
        int32_t emitter = SOUND_EMITTER_NONE;
        bool paused = false;
    };

    // Makes this object the process-wide manager as soon as it is constructed, so code that looks
    // the manager up reaches it without further set-up.
    RecordingSoundMan() { RegisterProcessWide(); }

    // Adds a bank in the next table slot (or in the first empty one); cues are Effects.
    void AddBank(const std::string& name, const std::vector<std::string>& cueNames)
    {
        Bank bank{name, {}};
        for (const std::string& cue : cueNames)
            bank.cues.push_back({cue, SOUND_CATEGORY_EFFECTS});
        // Filling a free slot leaves the other banks' indices alone. With banks a, b and c,
        // unloading b frees slot 1, c stays at 2, and the next bank takes 1; an old id of b then
        // names a cue of the new bank.
        for (Bank& slot : banks)
        {
            if (slot.name.empty())
            {
                slot = bank;
                return;
            }
        }
        banks.push_back(bank);
    }

    // Null for an index out of range or a freed slot. The pointer leads into banks, so it must not
    // be kept across AddBank or UnloadBank.
    const Cue* FindCueRecord(int32_t cueId) const
    {
        const int32_t bank = GetCueBankIndex(cueId);
        const int32_t cue = GetCueIndex(cueId);
        if (bank < 0 || bank >= int32_t(banks.size()) || banks[bank].name.empty())
            return nullptr;
        if (cue < 0 || cue >= int32_t(banks[bank].cues.size()))
            return nullptr;
        return &banks[bank].cues[cue];
    }

    void Tick(const CCamera* const*, bool bHasCamera, double seconds) override
    {
        // std::to_string writes six decimals: half a second with a camera is logged as "tick
        // camera 0.500000".
        calls.push_back(std::string("tick ") + (bHasCamera ? "camera " : "none ") + std::to_string(seconds));
    }
    const CXForm* GetListenerTransform() override { return nullptr; }
    float GetCategoryVolume(int32_t category) override
    {
        // A category outside the table reads as silent, and SetCategoryVolume ignores it.
        return category >= 0 && category < SOUND_CATEGORY_COUNT ? volumes[category] : 0.0f;
    }
    void SetCategoryVolume(int32_t category, float volume) override
    {
        if (category >= 0 && category < SOUND_CATEGORY_COUNT)
            volumes[category] = volume;
    }
    void ApplyAudioSettings(const CSettings&) override {}
    void SetAppActive(bool bActive) override { calls.push_back(bActive ? "active" : "inactive"); }
    // The bank gets no cues, so FindCue finds nothing in it; a test that needs cues calls AddBank.
    // Loading a name twice takes two slots.
    void LoadBank(const char* bankName, bool) override
    {
        if (bankName)
            AddBank(bankName, {});
    }
    // Blanks each slot of that name instead of erasing it, since erasing would shift later banks
    // and change their cue ids. Voices already playing from the bank stay in the map.
    void UnloadBank(const char* bankName) override
    {
        for (Bank& bank : banks)
            if (bankName && bank.name == bankName)
                bank = Bank{};
    }
    void ReloadBanks() override {}
    void SetSoundParameter(int32_t, const CSoundParameter*, int32_t) override {}
    bool ReservedQuery(int32_t, int32_t) override { return false; }
    void GetBankNames(std::vector<std::string>& names) override
    {
        for (const Bank& bank : banks)
            if (!bank.name.empty())
                names.push_back(bank.name);
    }
    // A null bank name asks for the cues of all loaded banks. Ids are appended; what the vector
    // held before stays.
    void GetCueIds(std::vector<int32_t>& cueIds, const char* bankName) override
    {
        for (size_t b = 0; b < banks.size(); ++b)
        {
            if (banks[b].name.empty() || (bankName && banks[b].name != bankName))
                continue;
            for (size_t c = 0; c < banks[b].cues.size(); ++c)
                cueIds.push_back(MakeCueId(int32_t(b), int32_t(c)));
        }
    }
    const char* GetCueBankName(int32_t cueId) override
    {
        return FindCueRecord(cueId) ? banks[GetCueBankIndex(cueId)].name.c_str() : nullptr;
    }
    const char* GetCueName(int32_t cueId) override
    {
        const Cue* cue = FindCueRecord(cueId);
        return cue ? cue->name.c_str() : nullptr;
    }
    // The first match in slot order wins when two banks hold a cue of the same name.
    int32_t FindCue(const char* cueName) override
    {
        if (!cueName)
            return SOUND_CUE_NONE;
        for (size_t b = 0; b < banks.size(); ++b)
        {
            if (banks[b].name.empty())
                continue;
            for (size_t c = 0; c < banks[b].cues.size(); ++c)
                if (banks[b].cues[c].name == cueName)
                    return MakeCueId(int32_t(b), int32_t(c));
        }
        return SOUND_CUE_NONE;
    }
    int32_t GetSoundEmitter(int32_t handle) override
    {
        auto it = voices.find(handle);
        return it == voices.end() ? SOUND_EMITTER_NONE : it->second.emitter;
    }
    // Asking for SOUND_EMITTER_NONE finds nothing, even though voices without an emitter carry
    // that value. The handles are optional, and come in ascending order because the map is sorted.
    bool GetEmitterSounds(int32_t emitterKey, std::vector<int32_t>* handles) override
    {
        bool any = false;
        for (const auto& [handle, voice] : voices)
        {
            if (emitterKey == SOUND_EMITTER_NONE || voice.emitter != emitterKey)
                continue;
            any = true;
            if (handles)
                handles->push_back(handle);
        }
        return any;
    }
    int32_t GetSoundCue(int32_t handle) override
    {
        auto it = voices.find(handle);
        return it == voices.end() ? SOUND_CUE_NONE : it->second.cue;
    }
    bool GetCategorySounds(int32_t category, std::vector<int32_t>* handles) override
    {
        bool any = false;
        for (const auto& [handle, voice] : voices)
        {
            // A voice whose bank has been unloaded counts as Effects here, as GetCueCategory falls
            // back to that for an unknown cue.
            if (category != SOUND_CATEGORY_ALL && GetCueCategory(voice.cue) != category)
                continue;
            any = true;
            if (handles)
                handles->push_back(handle);
        }
        return any;
    }
    bool IsCueLooping(int32_t) override { return false; }
    bool IsCue3D(int32_t) override { return false; }
    float GetCueMaxRange(int32_t cueId) override { return FindCueRecord(cueId) ? 30.0f : 0.0f; }
    int32_t GetCueCategory(int32_t cueId) override
    {
        const Cue* cue = FindCueRecord(cueId);
        return cue ? cue->category : SOUND_CATEGORY_EFFECTS;
    }
    // The request is logged before the cue is checked, so an unknown one shows as "play -1" and
    // returns no handle. The position and the last two arguments are ignored.
    int32_t PlayCueAt(int32_t cueId, int32_t emitterKey, C3DVector, int32_t, int32_t) override
    {
        const Cue* cue = FindCueRecord(cueId);
        calls.push_back("play " + (cue ? cue->name : std::string("-1")));
        if (!cue)
            return SOUND_HANDLE_NONE;
        const int32_t handle = NewSoundHandle();
        // Without a handle there is no voice to enter, though the log already holds the play call.
        if (handle != SOUND_HANDLE_NONE)
            voices[handle] = Voice{cueId, emitterKey, false};
        return handle;
    }
    int32_t PlayCue(int32_t cueId, int32_t emitterKey, int32_t a, int32_t b) override
    {
        return PlayCueAt(cueId, emitterKey, C3DVector{}, a, b);
    }
    void StopSound(int32_t handle) override
    {
        // Logged even when the handle is unknown or already finished, so the log shows what was
        // asked, not what was playing.
        calls.push_back("stop " + std::to_string(handle));
        voices.erase(handle);
    }
    void PauseSound(int32_t handle, bool bPause) override
    {
        calls.push_back((bPause ? "pause " : "resume ") + std::to_string(handle));
        if (auto it = voices.find(handle); it != voices.end())
            it->second.paused = bPause;
    }
    // A paused voice still counts as playing; only its removal from the map ends it.
    bool IsSoundPlaying(int32_t handle) override { return voices.count(handle) != 0; }
    void SetSoundVolume(int32_t, float) override {}
    void SetEmitterPosition(int32_t, const C3DVector*, const C3DVector*) override {}
    void SetEmitterPose(int32_t, const C3DVector*, const C3DVector*, const C3DVector*) override {}
    void SetEmitterRegion(int32_t, const CXForm*, const CBox*, const C3DVector*) override {}

    // Ends a voice as if its sound had finished.
    void Finish(int32_t handle) { voices.erase(handle); }

    std::vector<Bank> banks;
    std::map<int32_t, Voice> voices;
    std::vector<std::string> calls;
    // Full volume for four categories; with a larger SOUND_CATEGORY_COUNT the rest would start at
    // zero.
    float volumes[SOUND_CATEGORY_COUNT] = {1.0f, 1.0f, 1.0f, 1.0f};
};

} // namespace test
