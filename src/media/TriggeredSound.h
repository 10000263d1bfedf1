// Sounds that effect attach points carry: the "sound" attachment record (cues with a weight and a
// delay each, a trigger block, volume, radii and limits) and the object it makes on a carrier, which
// starts a cue while its trigger is on and keeps the voice on the attach point. The record is shared
// by every instance of its mesh; the object owns at most one voice and stops it when destroyed.
#pragma once

#include "core/Vector.h"
#include "mesh/AttachObjects.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CIOStream;

// Record versions: 1003 is written; 1002 (names gathered after the entries) is still read.
constexpr uint32_t TRIGGERED_SOUND_VERSION = 1003;
constexpr uint32_t TRIGGERED_SOUND_OLDEST_VERSION = 1002;
// Keyboard key that shows the radii in debug mode ('S').
constexpr int TRIGGERED_SOUND_DEBUG_KEY = 83;

// One cue a record may start.
struct CTriggeredSoundFile
{
    std::string m_name;
    float m_probability = 1.0f;
    float m_delay = 0.0f;
};

// One entry's bytes: in version 1002 a word stands where the name goes (the names follow the
// entries); otherwise the name; then probability and delay.
bool SerializeSoundFileEntry(CTriggeredSoundFile& entry, uint32_t version, CIOStream& stream, bool bWrite);

// "sound": attach data naming the cues a triggered sound chooses from.
class CTriggeredSoundConstants : public CAttachObjectSourceData
{
public:
    // Version 1003 written; 1002 read; older versions are logged and refused.
    bool Serialize(CIOStream& stream, bool bWrite) override;
    const char* GetTypeName() const override { return "sound"; }
    // Radii only for a positional sound ("minRadius" and "dirMinRadius" are percentages); warns
    // when no cue is named. Always true.
    bool ParseText(const char* text, const AttachPointSource* buildNode,
                   const CXForm& attachTransform) override;
    std::unique_ptr<CAttachObject> CreateInstance(CAttachObjectCarrier* carrier, CMeshInstance* instance,
                                                  int32_t attachIndex) override;

    uint32_t GetFileCount() const { return uint32_t(m_files.size()); }

    CAttachTrigger m_trigger;
    int32_t m_class = 0;
    float m_volume = 0.0f;
    // Length along the attach point's third axis; 0 for a point source.
    float m_height = 0.0f;
    // Above 0 the sound is positional; the instance replaces it by its cues' largest range.
    float m_maxRadius = 0.0f;
    float m_minRadius = 0.0f;
    float m_dirMinRadius = 0.0f;
    float m_dirMaxRadius = 0.0f;
    uint8_t m_looping = 0;
    uint8_t m_moving = 0;
    // Longest play of one start in seconds; 0 or less for none.
    float m_playTime = 0.0f;
    // Most starts over the object's life, compared unsigned (-1 never limits).
    int32_t m_maxCount = 0;
    uint8_t m_random = 0;
    float m_totalProbability = 0.0f;
    std::vector<CTriggeredSoundFile> m_files;
};

// For RegisterAttachSourceDataType.
CAttachObjectSourceData* CreateTriggeredSoundConstants();

// The object a "sound" record places on an attach point of a carrier's mesh instance.
class CTriggeredSound : public CAttachObject
{
public:
    CTriggeredSound();
    // Stops the voice it still holds.
    ~CTriggeredSound() override;

    // Starts a cue when ready and triggered; follows, rescales and ends the running voice.
    void Update(float seconds) override;
    // The radii in debug mode while S is held.
    void Render(CSceneDrawContext& context) override;
    // The hearing cube around the attach point (stretched along its height); a zero box when silent.
    CBox GetBounds() override;
    void CollectTriggerIds(std::set<int32_t>& ids) override;
    // Without a "sound" record only the null record is kept. Otherwise the record's maxRadius is
    // rebuilt from the cues' ranges.
    void Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
              CAttachObjectSourceData* data) override;

    CTriggeredSoundConstants* GetSourceData() const { return m_sourceData; }
    int32_t GetHandle() const { return m_handle; }
    uint32_t GetPlayCount() const { return m_playCount; }
    uint32_t GetCurrentEntry() const { return m_currentEntry; }
    float GetTimer() const { return m_timer; }
    int32_t GetEmitterKey() const { return m_emitterKey; }
    const std::vector<int32_t>& GetCueIds() const { return m_cueIds; }

private:
    bool IsPositional() const { return m_sourceData->m_maxRadius > 0.0f; }
    void StartSound();
    void UpdateRunning(float seconds);
    float EvaluateIntensity() const;

    CTriggeredSoundConstants* m_sourceData = nullptr;
    CAttachObjectCarrier* m_carrier = nullptr;
    CMeshInstance* m_instance = nullptr;
    int32_t m_attachIndex = -1;
    std::vector<int32_t> m_cueIds;
    C3DVector m_lastPosition;
    uint8_t m_hasLastPosition = 0;
    int32_t m_handle = -1;
    uint32_t m_currentEntry = 0xFFFFFFFFu;
    uint32_t m_playCount = 0;
    // -1 ready; from 0 the time since the start (playing) or since the voice ended (waiting).
    float m_timer = -1.0f;
    // This object's own emitter, from the world's counter.
    int32_t m_emitterKey;
};
