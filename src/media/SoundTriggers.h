// Sounds started by animations: the ".sndt" file beside a mesh names, per record, a cue, the
// sequence and the moment of it that starts the cue, and the node it sits on. Each carrier instance
// whose mesh holds records gets one group, an attach object that watches the node's op stack and
// starts, moves and stops the records' voices. Records belong to the mesh; states to their group.
#pragma once

#include "core/Vector.h"
#include "mesh/AttachObjects.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class CBipedAnimController;
class CShadedMesh;
class CSoundTrigger;
class CSoundTriggerGroup;
class CXFormControlOp;
class CXFormNode;
struct CAnimationSequence;

// Marks the crossing test leaves after a wrap, so the next test passes on the far side.
constexpr float SOUND_TRIGGER_BACKWARD_WRAP_MARK = 10000000.0f;
constexpr float SOUND_TRIGGER_FORWARD_WRAP_MARK = -1.0f;
// A time jump larger than this against the play direction is a wrap.
constexpr float SOUND_TRIGGER_WRAP_MARGIN = 0.1f;
// A group not drawn for longer than this (world seconds) falls silent.
constexpr float SOUND_TRIGGER_UNSEEN_SECONDS = 1.0f;

// Reads "<mesh path without its last four characters>sndt" into records hung on the tree's nodes.
// Nothing when the tree already holds records or the path is null or shorter than four
// characters; without the file or a sound manager the root's list is cleared.
void LoadSoundTriggers(CShadedMesh* root, const char* meshPath);
// The records of a trigger file's text, hung on the tree; the sound manager names the cues.
void ParseSoundTriggers(CShadedMesh& root, const char* text);

// How a blend walk ended: the animation's share of the node's blend, no share (the animation lies
// under no blend), or not found on the stack.
enum class BlendShareResult
{
    Share,
    NoShare,
    NotFound,
};
// The share of the named sequence in the node's blend, walking the op stack from the top.
BlendShareResult ComputeBlendShare(const CXFormNode& node, const char* animationName, float& share);
// True when the sequence's name is exactly the text.
bool SequenceNameEquals(const CAnimationSequence& sequence, const char* name);

// One record watched by one group; holds the voices started for it.
class CSoundTriggerState
{
public:
    explicit CSoundTriggerState(const CSoundTrigger* record);
    // Stops the voices only of a looping record or one that ends with its animation.
    ~CSoundTriggerState();
    CSoundTriggerState(const CSoundTriggerState&) = delete;
    CSoundTriggerState& operator=(const CSoundTriggerState&) = delete;

    // Whether the sequence at local time t (wrap mode from the sequence) just passed the record's
    // trigger time; keeps the last time seen.
    bool CrossingTest(const CAnimationSequence& sequence, float t);
    // Moves and ends the voices, starts new ones on crossings, and ends voices with the animation.
    void Update(CMeshInstance* node, CBipedAnimController* biped, const C3DVector& listener);
    // StopSound on every voice; the list is cleared.
    void StopAll();
    // The carrier's value of the record's event (1 without a group).
    float GetTriggerWeight() const;

    bool HasHandles() const { return !m_handles.empty(); }
    const std::vector<int32_t>& GetHandles() const { return m_handles; }
    const CSoundTrigger* GetRecord() const { return m_record; }
    int32_t GetEmitterKey() const { return m_emitterKey; }

    CSoundTriggerGroup* m_group = nullptr;
    float m_lastTime = -1.0f;

private:
    void UpdateVoices(CMeshInstance* node, const C3DVector& listener, float& weight, bool& weighed);
    void TestOperation(CMeshInstance* node, CXFormControlOp* op, float& weight, bool& weighed);

    const CSoundTrigger* m_record;
    std::vector<int32_t> m_handles;
    // The state's own emitter for 3-D voices, from the world's counter.
    int32_t m_emitterKey;
};

// The attach object of one mesh instance whose mesh holds records.
class CSoundTriggerGroup : public CAttachObject
{
public:
    CSoundTriggerGroup() = default;
    ~CSoundTriggerGroup() override;

    // Rebuilds the lists when the op stack changed; stops everything while the carrier stops or
    // the group has not been drawn for a second; else updates active, then lingering states.
    void Update(float seconds) override;
    // Remembers the world time; draws nothing.
    void Render(CSceneDrawContext& context) override;
    void CollectTriggerIds(std::set<int32_t>& ids) override;
    // Keeps carrier and node; the other two arguments are not used.
    void Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
              CAttachObjectSourceData* data) override;
    // Takes the state and makes the lists be rebuilt.
    void AddTrigger(std::unique_ptr<CSoundTriggerState> state);

    CAttachObjectCarrier* GetCarrier() const { return m_carrier; }
    const std::vector<std::unique_ptr<CSoundTriggerState>>& GetStates() const { return m_states; }
    const std::list<CSoundTriggerState*>& GetActiveStates() const { return m_active; }
    const std::list<CSoundTriggerState*>& GetLingeringStates() const { return m_lingering; }

private:
    // The creature's biped controller when the carrier is one, else null.
    CBipedAnimController* GetBiped() const;
    void RebuildLists(CBipedAnimController* biped);

    std::list<CSoundTriggerState*> m_active;
    std::list<CSoundTriggerState*> m_lingering;
    std::vector<std::unique_ptr<CSoundTriggerState>> m_states;
    float m_lastDrawTime = 0.0f;
    CAttachObjectCarrier* m_carrier = nullptr;
    CMeshInstance* m_node = nullptr;
    uint32_t m_seenVersion = 0;
};

// The carrier hook: a group with one state per record of the instance's mesh, or null.
std::unique_ptr<CAttachObject> CreateSoundTriggerGroup(CAttachObjectCarrier* carrier,
                                                       CMeshInstance* instance);
// Registers "sound", the trigger-file loader and the carrier's sound-trigger hook.
void RegisterTriggeredSounds();
