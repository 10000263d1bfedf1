// The biped animation controller: a fixed network of control operations built once on a creature's
// skeleton (walk cycles blended by speed per mix level, a custom slot per level, a blend across the
// levels, a global custom slot, manual torso rotations), then steered every tick toward the targets
// its owner sets. The operations belong to the owner's mesh instance, never to the controller.
#pragma once

#include "anim/XFormNode.h"

#include <cstdint>
#include <memory>
#include <vector>

class CKeySequenceXForm;
class CManualXForm;
class CXFormControlOp;
class CMeshInstance;
class CMultiParamDef;
class CVectorParamDef;
class CXFormManualBlendOperation;
class CXFormMultiBlendOperation;
struct CAnimationSequence;

// Marker ids: level i is 200 + i, the global custom slot 200 + the number of levels.
constexpr int32_t BIPED_FIRST_MARKER_ID = 200;
constexpr float BIPED_MAX_TWIST = 1.5707964f;
// Blend time of stopping a custom sequence and of playing one across the levels.
constexpr float BIPED_DEFAULT_BLEND_TIME = 0.2f;
// Blend rate of a blend time that is not above 0.
constexpr float BIPED_INSTANT_BLEND_RATE = 3.4028235e38f;
// Speeds, angles and level differences below this count as standing still.
constexpr float BIPED_IDLE_TOLERANCE = 0.01f;
// Added to the blended stride duration when the walk phase advances.
constexpr float BIPED_PHASE_EPSILON = 0.001f;
constexpr float BIPED_RAND_MAXIMUM = 32767.0f;

// "MultiSequenceModeEnum".
enum : int32_t
{
    BIPED_SEQUENCE_SINGLE = 0,
    BIPED_SEQUENCE_RANDOM_ONCE = 1,
    BIPED_SEQUENCE_RANDOM_FORCE_LOOP = 2,
    BIPED_SEQUENCE_SIMULTANEOUS_PARTS = 3,
};

// The "BipedAnimConst" definition; the first call registers it with every schema it uses (and a
// vector type of each record). Null without a parameter manager.
CMultiParamDef* RegisterBipedAnimSchemas();

// Where the members of the controller's records lie, taken from the registered definitions.
struct BipedAnimLayout
{
    const CMultiParamDef* m_biped = nullptr;
    const CMultiParamDef* m_level = nullptr;
    const CMultiParamDef* m_walk = nullptr;
    const CMultiParamDef* m_idle = nullptr;
    const CMultiParamDef* m_custom = nullptr;
    const CVectorParamDef* m_customVector = nullptr;
};

struct BipedWalkEntry
{
    CKeySequenceXForm* m_operation = nullptr;
    float m_speed = 0.0f;
    // 1 / (next entry's speed - this one's) when that difference is above 0, else 0.
    float m_inverseSpeedStep = 0.0f;
};

struct BipedMixLevel
{
    // The walk animation (weight 0) against the level's custom slot (weight 1); null without walks.
    CXFormManualBlendOperation* m_levelCustomBlend = nullptr;
    int32_t m_markerId = 0;
    CKeySequenceXForm* m_customOperation = nullptr;
    // Null with fewer than two walk entries.
    CXFormMultiBlendOperation* m_walkBlend = nullptr;
    // The walk cycles found in the sequence table, in "WalkCylces" order.
    std::vector<BipedWalkEntry> m_walkEntries;
    float m_customWeightTarget = 0.0f;
    // Strides played; keeps neighbouring walk cycles at the same point of their stride.
    float m_walkPhase = 0.0f;
    // Keeps the level's custom operation alive (see CBipedAnimController::Retain).
    std::unique_ptr<CXFormNode> m_customRetainer = std::make_unique<CXFormNode>();
};

class CBipedAnimController
{
public:
    // Builds the network on the owner's skeleton from a "BipedAnimConst" record (not owned).
    CBipedAnimController(CMeshInstance* owner, const void* parameters);
    // The operations stay with the owner.
    ~CBipedAnimController();
    CBipedAnimController(const CBipedAnimController&) = delete;
    CBipedAnimController& operator=(const CBipedAnimController&) = delete;

    // Moves speeds, weights and torso angles toward their targets, keeps the walk cycles in phase
    // and runs the idle logic. The owner advances the operations themselves.
    void Tick(float seconds);

    // Null or empty stops the custom sequence; otherwise true only for a name "CustomSequences"
    // holds exactly once, which is then played.
    bool PlayCustomSequenceByName(const char* name);
    // An index into "CustomSequences"; any other value stops the custom sequence.
    void PlayCustomSequence(int32_t index);
    // Plays an entry in the global custom slot.
    void PlaySequence(const CAnimationSequence* entry, float startTime, float blendTime, float speed);
    // Plays "<HeaderName>_<name>" in the custom slot of every level that has it.
    void PlayAcrossMixLevels(const char* name, float startTime, float blendTime, float speed);
    // Starts a weighted random idle of the current level; true when a custom sequence now plays.
    bool TriggerIdleSequence();
    // The key sequence that dominates the animation now, or null.
    CKeySequenceXForm* GetCurrentSequenceOp() const;

    // Owner inputs.
    void SetTargetSpeed(float speed);
    // Clamped to plus or minus BIPED_MAX_TWIST.
    void SetTargetTwist(float angle);
    // Clamped to plus or minus the current level's "MaxSpineTilt"; ignored without a current level.
    void SetTargetTilt(float angle);
    // An index into "MixLevels"; an index past the last level leaves the controller without a
    // current level (the steps that read it are skipped) until it is set again.
    void SetCurrentMixLevel(uint32_t level) { m_currentMixLevel = level; }
    // The "MixLevelConst" record of the current level, or null.
    const void* GetCurrentMixLevel() const;
    // The mix level "PhysicsStateToBipedLevelMap" gives a physics move state, or -1 when the map
    // has no entry for the state or its entry names no level.
    int32_t GetMixLevelForMoveState(int32_t moveState) const;
    // Every custom slot blends out over the time (at once when it is not above 0).
    void BlendOutCustomSequence(float blendTime);
    // The "CustomSequenceConst" entry being played, or null.
    const void* GetCurrentCustomSequence() const;
    // The entry's "AllowTilt" and "AllowTwist"; false for null.
    bool CustomSequenceAllowsTilt(const void* entry) const;
    bool CustomSequenceAllowsTwist(const void* entry) const;
    // The current level's "MaxSpineTwistMoving" and "MaxSpineTwistTurning"; 0 without a level.
    float GetMaxSpineTwistMoving() const;
    float GetMaxSpineTwistTurning() const;
    // The world direction the torso faces: the owner's forward axis turned by the twist the root
    // bone carries, or the owner's forward axis when the network has no torso rotation.
    C3DVector GetTorsoDirection() const;

    CMeshInstance* m_owner;
    const void* m_parameters;
    CXFormManualBlendOperation* m_customBlend = nullptr;
    int32_t m_customMarkerId = 0;
    CKeySequenceXForm* m_currentCustomOperation = nullptr;
    CXFormMultiBlendOperation* m_levelBlend = nullptr;
    float m_customWeightTarget = 0.0f;
    float m_customBlendRate = 0.0f;
    std::vector<BipedMixLevel> m_mixLevels;
    uint32_t m_currentMixLevel = 0;
    CManualXForm* m_torsoRootTransform = nullptr;
    std::vector<CManualXForm*> m_torsoTransforms;
    float m_targetTwist = 0.0f;
    float m_targetTilt = 0.0f;
    float m_targetSpeed = 0.0f;
    float m_currentTwist = 0.0f;
    float m_currentTilt = 0.0f;
    float m_currentSpeed = 0.0f;
    int32_t m_currentCustomIndex = -1;
    float m_idleTime = 0.0f;
    float m_idleTriggerFraction = 0.0f;
    int32_t m_idleCustomIndex = -1;

private:
    // The "MixLevelConst" record of level i, or null.
    const void* GetLevelParams(uint32_t level) const;
    // The "CustomSequenceConst" record at the index, or null.
    const void* GetCustomSequence(int32_t index) const;
    uint32_t GetCustomSequenceCount() const;
    // The root bone, or the node the entry's clip names (logged and null when it is missing).
    CXFormNode* FindPlayTarget(const CAnimationSequence* entry) const;
    // A key sequence (and an auto blend when asked) pushed on the target under the marker.
    CKeySequenceXForm* PushCustomSequence(const CAnimationSequence* entry, float startTime, float speed,
                                          bool bAutoBlend, float blendTime, int32_t markerId,
                                          CXFormNode* target);
    // The owner deletes operations that drive no node, and an animation played over the network
    // (a curved play on nodes without key tracks, a play that drops what it covers) can take one
    // off every stack. Each operation the controller points to also sits on a node of its own, which
    // nothing evaluates, until the controller lets go of it.
    void Retain(CXFormControlOp* op);
    // The retainer then holds this operation only.
    static void RetainOnly(CXFormNode& retainer, CXFormControlOp* op);
    void UpdateWalkCycles(uint32_t level, float seconds);
    void UpdateTorso(const void* levelParams, float seconds);

    BipedAnimLayout m_layout;
    // The first skeleton node, or the owner itself when it has none.
    CXFormNode* m_rootBone = nullptr;
    std::vector<std::unique_ptr<CXFormNode>> m_retainers;
    CXFormNode m_customRetainer;
};
