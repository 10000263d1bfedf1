/*
 * Builds a network of animation operations on a mesh instance's root bone and steers it from a
 * parameter record. The constructor resolves the record's schemas, then stacks, level by level,
 * walk cycles blended by speed with a custom slot over them, next a blend across the levels, and
 * last a global custom slot. Callers set targets for speed, twist, tilt and custom weights, and
 * Tick moves the current values toward them at limited rates and writes them into the operations.
 * Playing a sequence pushes new operations at the marker of a slot. Private retainer nodes hold
 * the operations the controller keeps pointers to.
 */
#include "anim/BipedAnim.h"

#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "anim/XFormNode.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "core/Orientation.h"
#include "mesh/MeshInstance.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/VectorParamDef.h"
#include "platform/crt/Random.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

// Member indexes, in each record's order.
enum : int32_t
{
    WALK_SEQUENCE_NAME,
    WALK_SPEED,
};
enum : int32_t
{
    IDLE_CUSTOM_INDEX,
    IDLE_WEIGHT,
};
// These values are passed to GetMember, so their order has to equal the order of the AddParam
// calls in CMixLevelConstDef. A member inserted in one place alone shifts the later reads onto the
// wrong fields. The same holds for the other enums here and their definitions.
enum : int32_t
{
    LEVEL_HEADER_NAME,
    LEVEL_WALK_CYCLES,
    LEVEL_MIN_IDLE_TRIGGER_TIME,
    LEVEL_MAX_IDLE_TRIGGER_TIME,
    LEVEL_CUSTOM_IDLES,
    LEVEL_MAX_BLEND_ACCELERATION,
    LEVEL_BLEND_CLAMP_PERCENT,
    LEVEL_MAX_SPINE_TWIST_MOVING,
    LEVEL_MAX_SPINE_TWIST_TURNING,
    LEVEL_MAX_SPINE_TILT,
    LEVEL_MAX_TORSO_BLEND_SPEED,
    LEVEL_TWIST_AXIS,
    LEVEL_TILT_AXIS,
};
enum : int32_t
{
    CUSTOM_SEQUENCE_NAME,
    CUSTOM_ALLOW_TILT,
    CUSTOM_ALLOW_TWIST,
    CUSTOM_BLEND_ACROSS_STATES,
    CUSTOM_MIX_IN_OUT_BLEND,
    CUSTOM_MULTI_SEQUENCE_MODE,
    CUSTOM_BLEND_TIME,
};
enum : int32_t
{
    BIPED_MIX_LEVELS,
    BIPED_MAX_LEVEL_BLEND_SPEED,
    BIPED_TORSO_NODES,
    BIPED_PHYSICS_STATE_MAP,
    BIPED_CUSTOM_SEQUENCES,
};

class CWalkCycleConstDef final : public CMultiParamDef
{
public:
    CWalkCycleConstDef() : CMultiParamDef("WalkCycleConst")
    {
        AddParam(FindParamDef("String"), "SequenceName", "", 0);
        AddParam(FindParamDef("Number"), "Speed",
                 "Positive value heading forward, negative value heading backward", 0);
    }
    const char* GetClassNameText() const override { return "class CWalkCycleConstDef"; }
};

class CCustomIdleEntryDef final : public CMultiParamDef
{
public:
    CCustomIdleEntryDef() : CMultiParamDef("CustomIdleEntry")
    {
        AddParam(FindParamDef("Integer"), "CustomIndex",
                 "Index of sequence, which must be in the Custom List", 0);
        AddParam(FindParamDef("Number"), "Weight", "Chance to play relative to other sequences in the list",
                 0);
    }
    const char* GetClassNameText() const override { return "class CCustomIdleEntryDef"; }
};

class CMixLevelConstDef final : public CMultiParamDef
{
public:
    // The two vector types are passed in because they must be registered before this definition
    // can refer to them. The basic types are looked up by name.
    CMixLevelConstDef(CParamDef* walkCycles, CParamDef* customIdles) : CMultiParamDef("MixLevelConst")
    {
        CParamDef* number = FindParamDef("Number");
        CParamDef* vector = FindParamDef("3DVector");
        AddParam(FindParamDef("String"), "HeaderName", "", 0);
        AddParam(walkCycles, "WalkCylces", "Walk Cycles and Idles in order of speed (backward/idle/forward)",
                 0);
        AddParam(number, "MinIdleTriggerTime", "Min Time Idle to trigger an Idle Custom Sequence", 0);
        AddParam(number, "MaxIdleTriggerTime", "Max Time Idle to trigger an Idle Custom Sequence", 0);
        AddParam(customIdles, "CustomIdles",
                 "Custom Idle Sequence (must also appear in the Custom Sequences List)", 0);
        AddParam(number, "MaxBlendAcceleration",
                 "Max acceleration when target walk speed changes (meters/sec2)", 0);
        AddParam(number, "BlendClampPercent", "0 == all blending, 1 == clamp to discreet cycles.", 0);
        AddParam(number, "MaxSpineTwistMoving", "Max Allowed Spine Twist Angle", 0);
        AddParam(number, "MaxSpineTwistTurning", "Max Allowed Spine Twist Angle", 0);
        AddParam(number, "MaxSpineTilt", "Max Allowed Spine Tilt Angle", 0);
        AddParam(number, "MaxTorsoBlendSpeed", "Max Blend Speed between torso angles (rads/section)", 0);
        AddParam(vector, "TwistAxis", "Local Twist Axis in the joint", 0);
        AddParam(vector, "TiltAxis", "Local Tilt Axis in the joint", 0);
    }
    const char* GetClassNameText() const override { return "class CMixLevelConstDef"; }
};

class CCustomSequenceDef final : public CMultiParamDef
{
public:
    explicit CCustomSequenceDef(CParamDef* mode) : CMultiParamDef("CustomSequenceConst")
    {
        CParamDef* boolean = FindParamDef("Boolean");
        AddParam(FindParamDef("String"), "SequenceName", "", 0);
        AddParam(boolean, "AllowTilt", "True to all Up/Down spine tilting with this sequence", 0);
        AddParam(boolean, "AllowTwist", "True to all Left/Right spine twisting with this sequence", 0);
        AddParam(
            boolean, "BlendAcrossStates",
            "If true, sequences in anim block will be prefixed by the mixlevel name, and will be blended "
            "smoothly across the mix levels.",
            0);
        AddParam(boolean, "MixInOutBlend",
                 "True to blend back to the previous sequence when this one is finished", 0);
        AddParam(mode, "MultiSequenceMode", "Behavior mixing multiple sequences", 0);
        AddParam(FindParamDef("Number"), "BlendTime", "Time to blend into this sequence", 0);
        // The name is the key PlayCustomSequenceByName searches by. It must also stay the first
        // member, because that search passes a pointer to a bare name in place of a whole record.
        SetKeyMember(CUSTOM_SEQUENCE_NAME);
    }
    void InitInstance(void* data) const override
    {
        // The base goes first because it initialises the whole record, and the default blend time
        // has to be stored on top of that.
        CMultiParamDef::InitInstance(data);
        StoreParamField(data, BIPED_DEFAULT_BLEND_TIME, GetMember(CUSTOM_BLEND_TIME)->m_offset);
    }
    const char* GetClassNameText() const override { return "class CCustomSequenceDef"; }
};

class CBipedAnimConstDef final : public CMultiParamDef
{
public:
    CBipedAnimConstDef(CParamDef* mixLevels, CParamDef* customSequences) : CMultiParamDef("BipedAnimConst")
    {
        AddParam(mixLevels, "MixLevels",
                 "Levels of animation that share similar animations, for example: stand, crouch, crawl", 0);
        AddParam(FindParamDef("Number"), "MaxLevelBlendSpeed",
                 "Max Blend Speed between mix levels (levels/second)", 0);
        AddParam(FindParamDef("StringVector"), "TorsoNodes", "Name of Torso nodes, in heirarchy order", 0);
        AddParam(FindParamDef("IntegerVector"), "PhysicsStateToBipedLevelMap",
                 "Maps physics move state index to anim mix level index.", 0);
        AddParam(customSequences, "CustomSequences", "Additional Animation Sequences.", 0);
    }
    const char* GetClassNameText() const override { return "class CBipedAnimConstDef"; }
};

// Registers the definition, or deletes it when the name is taken; the registered one either way.
CParamDef* Register(CParamManager& manager, CParamDef* def)
{
    // Copied before registration, since def may be deleted before the name is used for the lookup.
    const std::string name = def->GetTypeName();
    if (!manager.RegisterParamDef(def))
        delete def;
    return manager.FindParamDef(name.c_str());
}

// A record and its vector type.
CParamDef* RegisterWithVector(CParamManager& manager, CParamDef* record, CParamDef** vector)
{
    CParamDef* registered = Register(manager, record);
    CParamDef* vectorDef = registered ? Register(manager, new CVectorParamDef(registered)) : nullptr;
    if (vector)
        *vector = vectorDef;
    return registered;
}

const CMultiParamDef* ElementOf(const CMultiParamDef* record, int32_t member)
{
    // Null passes straight through, so ResolveLayout can chain these calls and test the results
    // once at the end.
    const ParamMember* m = record ? record->GetMember(member) : nullptr;
    const auto* vector = m ? dynamic_cast<const CVectorParamDef*>(m->m_definition) : nullptr;
    return vector ? dynamic_cast<const CMultiParamDef*>(vector->GetElementDef()) : nullptr;
}

// Every definition reached from the registered "BipedAnimConst" by its members, or none at all when
// a name was taken by another schema.
BipedAnimLayout ResolveLayout()
{
    BipedAnimLayout layout;
    // The casts to the classes defined above prove that the registered schemas were built here, so
    // the member indexes fit them. A different definition under the same name fails the cast.
    const auto* biped = dynamic_cast<const CBipedAnimConstDef*>(RegisterBipedAnimSchemas());
    if (!biped)
        return layout;
    const auto* level = dynamic_cast<const CMixLevelConstDef*>(ElementOf(biped, BIPED_MIX_LEVELS));
    const auto* custom = dynamic_cast<const CCustomSequenceDef*>(ElementOf(biped, BIPED_CUSTOM_SEQUENCES));
    const auto* walk = dynamic_cast<const CWalkCycleConstDef*>(ElementOf(level, LEVEL_WALK_CYCLES));
    const auto* idle = dynamic_cast<const CCustomIdleEntryDef*>(ElementOf(level, LEVEL_CUSTOM_IDLES));
    // The layout is filled completely or left empty. The constructor therefore needs to test
    // m_biped alone before it trusts the parameter record.
    if (!level || !custom || !walk || !idle)
        return layout;
    layout.m_biped = biped;
    layout.m_level = level;
    layout.m_walk = walk;
    layout.m_idle = idle;
    layout.m_custom = custom;
    layout.m_customVector =
        dynamic_cast<const CVectorParamDef*>(biped->GetMember(BIPED_CUSTOM_SEQUENCES)->m_definition);
    return layout;
}

// The element size of a vector member.
uint32_t ElementSize(const CMultiParamDef* def, int32_t member)
{
    // The unchecked cast relies on ResolveLayout having accepted the definition, and on the caller
    // naming a member that is a vector.
    const auto* vector = static_cast<const CVectorParamDef*>(def->GetMember(member)->m_definition);
    return vector->GetElementDef()->GetInstanceSize();
}

const uint8_t* Field(const void* record, const CMultiParamDef* def, int32_t member)
{
    return static_cast<const uint8_t*>(record) + def->GetMember(member)->m_offset;
}

float Number(const void* record, const CMultiParamDef* def, int32_t member)
{
    return LoadParamField<float>(Field(record, def, member));
}

int32_t Integer(const void* record, const CMultiParamDef* def, int32_t member)
{
    return LoadParamField<int32_t>(Field(record, def, member));
}

const char* Text(const void* record, const CMultiParamDef* def, int32_t member)
{
    return CStringParamDef::GetText(Field(record, def, member));
}

C3DVector Vector3(const void* record, const CMultiParamDef* def, int32_t member)
{
    const uint8_t* field = Field(record, def, member);
    return C3DVector(LoadParamField<float>(field, 0), LoadParamField<float>(field, 4),
                     LoadParamField<float>(field, 8));
}

// The count of a vector member; 0 when its block is missing.
uint32_t Count(const void* record, const CMultiParamDef* def, int32_t member)
{
    const uint8_t* vector = Field(record, def, member);
    return CVectorParamDef::GetElements(vector) ? CVectorParamDef::GetCount(vector) : 0;
}

// Element i of a vector member whose elements are elementSize bytes; the caller checks the count.
const void* Element(const void* record, const CMultiParamDef* def, int32_t member, uint32_t index,
                    uint32_t elementSize)
{
    return CVectorParamDef::GetElements(Field(record, def, member)) + size_t(index) * elementSize;
}

float BlendRate(float blendTime)
{
    // The rate is weight per second: a blend time of 0.25 s gives 4, which moves a weight by about
    // 0.133 in a tick of 1/30 s. Zero and negative times take the instant rate and avoid the
    // division.
    return blendTime > 0.0f ? 1.0f / blendTime : BIPED_INSTANT_BLEND_RATE;
}

// Moves the value toward the target by at most step, never past it (a step below 0 moves
// nothing); true when the value changed.
bool MoveToward(float& value, float target, float step)
{
    const float before = value;
    // The min and max below land exactly on the target: 0.9 moved toward 1 by 0.133 gives 1, not
    // 1.033. Tick depends on this when it compares weights with 1.0f for equality.
    step = std::max(step, 0.0f);
    if (value < target)
        value = std::min(value + step, target);
    else if (value > target)
        value = std::max(value - step, target);
    return value != before;
}

float ClampRange(float value, float low, float high)
{
    // If low exceeds high, the result is high. std::clamp would be undefined for such a range,
    // which badly ordered walk speeds can produce.
    return std::min(std::max(value, low), high);
}

// A level index from the level blend's index value, limited to 0..last.
uint32_t LevelIndex(float value, uint32_t last)
{
    // Written as a negated comparison so that NaN also gives 0 and does not reach the integer
    // conversion. With last = 2, a value of 1.9 gives 1 and 5.7 gives 2.
    if (!(value > 0.0f))
        return 0;
    return value >= float(last) ? last : uint32_t(value);
}

float RandomFraction()
{
    return float(platform::rand()) / BIPED_RAND_MAXIMUM;
}

} // namespace

CMultiParamDef* RegisterBipedAnimSchemas()
{
    CParamManager* manager = GetParamManager();
    if (!manager)
        return nullptr;
    // Each controller's constructor comes through here, so after the first registration this is
    // just a lookup. The result is null if the name belongs to a definition of another kind.
    if (CParamDef* existing = manager->FindParamDef("BipedAnimConst"))
        return dynamic_cast<CMultiParamDef*>(existing);
    // The members' own types come first; without them nothing is registered yet.
    for (const char* type :
         {"String", "Number", "Integer", "Boolean", "3DVector", "StringVector", "IntegerVector"})
        if (!manager->FindParamDef(type))
            return nullptr;
    // PlayCustomSequence compares the stored mode with the BIPED_SEQUENCE constants, so the names
    // and their order must stay in step with those.
    if (!manager->FindParamDef("MultiSequenceModeEnum"))
    {
        auto* mode = new CEnumParamDef("MultiSequenceModeEnum");
        for (const char* name : {"Single", "Random_Once", "Random_ForceLoop", "Simultaneous_Parts"})
            mode->AddValue(name);
        Register(*manager, mode);
    }
    CParamDef* walkCycles = nullptr;
    CParamDef* customIdles = nullptr;
    CParamDef* mixLevels = nullptr;
    CParamDef* customSequences = nullptr;
    // Registered from the inside out: the level definition needs the walk and idle vectors, and
    // the biped definition needs the level and custom sequence vectors.
    RegisterWithVector(*manager, new CWalkCycleConstDef(), &walkCycles);
    RegisterWithVector(*manager, new CCustomIdleEntryDef(), &customIdles);
    RegisterWithVector(*manager, new CMixLevelConstDef(walkCycles, customIdles), &mixLevels);
    RegisterWithVector(*manager, new CCustomSequenceDef(manager->FindParamDef("MultiSequenceModeEnum")),
                       &customSequences);
    CParamDef* biped =
        RegisterWithVector(*manager, new CBipedAnimConstDef(mixLevels, customSequences), nullptr);
    return dynamic_cast<CMultiParamDef*>(biped);
}

// ---------------------------------------------------------------------------------------------
// Construction

CBipedAnimController::CBipedAnimController(CMeshInstance* owner, const void* parameters)
    : m_owner(owner), m_parameters(parameters), m_layout(ResolveLayout())
{
    // Without an owner no operation is created, so m_mixLevels stays empty and the operation
    // pointers are not set here. Methods that reach for the owner test it or run after a test.
    if (!m_owner)
        return;
    // Without a matching layout the record cannot be read, so it is dropped. The accessors then
    // report no levels and no custom sequences, and the network shrinks to the global idle slot.
    if (!m_layout.m_biped)
        m_parameters = nullptr;
    const std::vector<CSkeletonNodeInstance*>& bones = m_owner->GetSkeletonNodes();
    CXFormNode* skeletonRoot = bones.empty() ? nullptr : bones[0];
    // Without bones the network drives the owner itself.
    m_rootBone = skeletonRoot ? skeletonRoot : m_owner;
    CXFormNode* root = m_rootBone;
    const CAnimationInfo* table = m_owner->m_animationTable;

    // The operation is adopted by the owner, pushed on the root's stack, and pushed again on a
    // private node by Retain. That second place keeps it on a stack when a later push drops it
    // from the root, so the controller's pointer stays usable.
    auto install = [&](CXFormControlOp* op, bool bDropCovered)
    {
        op->m_coversTree = 1;
        m_owner->AdoptControlOp(op);
        root->PushControlOp(op, -1, bDropCovered, true);
        Retain(op);
    };
    auto installIdle = [&](const CAnimationSequence* idle)
    {
        CKeySequenceXForm* op = CKeySequenceXForm::Create();
        op->SetSequence(idle, 0.0f, 1.0f);
        install(op, false);
    };

    // The idle every slot shows until something plays there.
    const CAnimationSequence* idle = table ? table->FindSequence("idle", false) : nullptr;

    // Per level: walk cycles under a blend by speed, and the level's custom slot over them.
    int32_t markerId = BIPED_FIRST_MARKER_ID;
    const uint32_t levelCount = m_parameters ? Count(m_parameters, m_layout.m_biped, BIPED_MIX_LEVELS) : 0;
    for (uint32_t i = 0; i < levelCount; ++i)
    {
        const void* params =
            Element(m_parameters, m_layout.m_biped, BIPED_MIX_LEVELS, i, m_layout.m_level->GetInstanceSize());
        BipedMixLevel level;
        const uint32_t walkCount = Count(params, m_layout.m_level, LEVEL_WALK_CYCLES);
        for (uint32_t w = 0; w < walkCount; ++w)
        {
            const void* walk =
                Element(params, m_layout.m_level, LEVEL_WALK_CYCLES, w, m_layout.m_walk->GetInstanceSize());
            const CAnimationSequence* sequence =
                table ? table->FindSequence(Text(walk, m_layout.m_walk, WALK_SEQUENCE_NAME), false) : nullptr;
            // Names the table does not have are skipped, so an index into m_walkEntries need not
            // equal the index of the walk cycle in the parameters.
            if (!sequence)
                continue;
            CKeySequenceXForm* op = CKeySequenceXForm::Create();
            // Started at speed 0 because UpdateWalkCycles sets the time of blended walks itself. A
            // walk that is alone in its level gets speed 1 there instead.
            op->SetSequence(sequence, 0.0f, 0.0f);
            install(op, false);
            level.m_walkEntries.push_back(
                BipedWalkEntry{op, Number(walk, m_layout.m_walk, WALK_SPEED), 0.0f});
        }
        // The factor turns a speed difference into a 0 to 1 position between neighbours. Speeds
        // -1, 0 and 3 give 1 and 1/3, and the last entry keeps 0. Neighbours that are equal or
        // descending also keep 0, which avoids dividing by zero but stops the pair search at them,
        // so speeds should ascend.
        for (size_t k = 0; k + 1 < level.m_walkEntries.size(); ++k)
        {
            const float step = level.m_walkEntries[k + 1].m_speed - level.m_walkEntries[k].m_speed;
            if (step > 0.0f)
                level.m_walkEntries[k].m_inverseSpeedStep = 1.0f / step;
        }
        // The operations are pushed operands first and blend last, so the multi blend must
        // directly follow the walks it takes as inputs, and its input count must equal the number
        // pushed.
        if (level.m_walkEntries.size() >= 2)
        {
            level.m_walkBlend = new CXFormMultiBlendOperation(uint32_t(level.m_walkEntries.size()));
            install(level.m_walkBlend, false);
        }
        // This idle is the initial content of the level's custom slot, and the marker pushed
        // behind it is where PlayAcrossMixLevels later inserts. A level without walks consists of
        // this slot alone and therefore gets no blend. Either way the level leaves one result on
        // the stack for the blend across the levels.
        installIdle(idle);
        root->PushMarker(markerId, true, -1);
        level.m_markerId = markerId++;
        if (!level.m_walkEntries.empty())
        {
            level.m_levelCustomBlend = new CXFormManualBlendOperation();
            install(level.m_levelCustomBlend, false);
        }
        m_mixLevels.push_back(std::move(level));
    }

    // The blend across the levels.
    if (m_mixLevels.size() > 1)
    {
        // One input per level in the order of m_mixLevels, so the blend's index value can be
        // compared directly with m_currentMixLevel.
        m_levelBlend = new CXFormMultiBlendOperation(uint32_t(m_mixLevels.size()));
        install(m_levelBlend, false);
    }

    // The global custom slot.
    installIdle(idle);
    // The counter has moved past the markers of the levels, so the global slot gets an id of its
    // own: with two levels it is the first id plus 2.
    m_customMarkerId = markerId;
    root->PushMarker(m_customMarkerId, true, -1);

    // Custom slot (weight 1) over the level animation (weight 0); what it covers is dropped.
    if (!m_mixLevels.empty())
    {
        m_customBlend = new CXFormManualBlendOperation();
        install(m_customBlend, true);
    }

    // Torso nodes: a manual rotation placed in the space of the node's animation (applied first).
    auto pushManual = [&](CXFormNode* node)
    {
        // The multiply combines the manual transform with what the node's stack already yields, so
        // it has to be pushed second. The manual operation alone is retained, because UpdateTorso
        // writes to it later and nothing here touches the multiply again.
        auto* manual = new CManualXForm();
        m_owner->AdoptControlOp(manual);
        node->PushControlOp(manual, -1, false, false);
        auto* multiply = new CXFormMultiplyOperation();
        m_owner->AdoptControlOp(multiply);
        node->PushControlOp(multiply, -1, false, false);
        Retain(manual);
        return manual;
    };
    CXFormNode* lastTorso = nullptr;
    const uint32_t torsoCount = m_parameters ? Count(m_parameters, m_layout.m_biped, BIPED_TORSO_NODES) : 0;
    const uint32_t stringSize = m_parameters ? ElementSize(m_layout.m_biped, BIPED_TORSO_NODES) : 0;
    for (uint32_t i = 0; i < torsoCount; ++i)
    {
        const char* name = CStringParamDef::GetText(
            Element(m_parameters, m_layout.m_biped, BIPED_TORSO_NODES, i, stringSize));
        CXFormNode* node = m_owner->FindNode(name, false);
        // Names without a node are skipped, and UpdateTorso divides by the number of transforms
        // collected here, so the angle is shared among the nodes that exist.
        if (!node)
            continue;
        m_torsoTransforms.push_back(pushManual(node));
        lastTorso = node;
    }

    // The root bone carries the whole twist.
    if (!m_torsoTransforms.empty() && skeletonRoot)
        m_torsoRootTransform = pushManual(skeletonRoot);

    if (EngineDebug && lastTorso)
        lastTorso->DumpOpStack();
}

CBipedAnimController::~CBipedAnimController() = default;

void CBipedAnimController::Retain(CXFormControlOp* op)
{
    // A node of its own per operation, kept for the controller's lifetime, so retained operations
    // do not affect each other's stacks.
    m_retainers.push_back(std::make_unique<CXFormNode>());
    m_retainers.back()->PushControlOp(op, -1, false, false);
}

void CBipedAnimController::RetainOnly(CXFormNode& retainer, CXFormControlOp* op)
{
    // Clearing first lets go of the operation retained before, so a slot's retainer holds just its
    // latest sequence. The old one may still be in use on the target's stack while it blends out.
    retainer.ClearOpStack(false);
    retainer.PushControlOp(op, -1, false, false);
}

// ---------------------------------------------------------------------------------------------
// Parameters

const void* CBipedAnimController::GetLevelParams(uint32_t level) const
{
    // Checked against both the record and the levels that were built. Callers use a non-null
    // result as proof that m_mixLevels can be indexed with the same number.
    if (!m_parameters || level >= Count(m_parameters, m_layout.m_biped, BIPED_MIX_LEVELS) ||
        level >= m_mixLevels.size())
        return nullptr;
    return Element(m_parameters, m_layout.m_biped, BIPED_MIX_LEVELS, level,
                   m_layout.m_level->GetInstanceSize());
}

const void* CBipedAnimController::GetCurrentMixLevel() const
{
    return GetLevelParams(m_currentMixLevel);
}

int32_t CBipedAnimController::GetMixLevelForMoveState(int32_t moveState) const
{
    // The sign is tested before the cast, as -1 would otherwise become a huge unsigned index. The
    // result is also -1 when the map names a level that was not built.
    if (!m_parameters || moveState < 0 ||
        uint32_t(moveState) >= Count(m_parameters, m_layout.m_biped, BIPED_PHYSICS_STATE_MAP))
        return -1;
    const int32_t level = LoadParamField<int32_t>(Element(m_parameters, m_layout.m_biped, BIPED_PHYSICS_STATE_MAP,
                                                          uint32_t(moveState),
                                                          ElementSize(m_layout.m_biped, BIPED_PHYSICS_STATE_MAP)));
    return level >= 0 && uint32_t(level) < m_mixLevels.size() ? level : -1;
}

const void* CBipedAnimController::GetCurrentCustomSequence() const
{
    return GetCustomSequence(m_currentCustomIndex);
}

bool CBipedAnimController::CustomSequenceAllowsTilt(const void* entry) const
{
    return entry && m_layout.m_custom && Integer(entry, m_layout.m_custom, CUSTOM_ALLOW_TILT) != 0;
}

bool CBipedAnimController::CustomSequenceAllowsTwist(const void* entry) const
{
    return entry && m_layout.m_custom && Integer(entry, m_layout.m_custom, CUSTOM_ALLOW_TWIST) != 0;
}

float CBipedAnimController::GetMaxSpineTwistMoving() const
{
    const void* level = GetCurrentMixLevel();
    return level ? Number(level, m_layout.m_level, LEVEL_MAX_SPINE_TWIST_MOVING) : 0.0f;
}

float CBipedAnimController::GetMaxSpineTwistTurning() const
{
    const void* level = GetCurrentMixLevel();
    return level ? Number(level, m_layout.m_level, LEVEL_MAX_SPINE_TWIST_TURNING) : 0.0f;
}

C3DVector CBipedAnimController::GetTorsoDirection() const
{
    if (!m_owner)
        return C3DVector(1.0f, 0.0f, 0.0f);
    // Uses the twist reached so far, not the target, so the direction turns gradually along with
    // the torso. Row 0 of the orientation is the direction returned, matching the X axis given
    // when there is no owner.
    COrientation orientation = m_owner->GetWorldXForm().m_orientation;
    if (m_torsoRootTransform)
        orientation.RotateZ(m_currentTwist);
    return orientation.m_rows[0];
}

uint32_t CBipedAnimController::GetCustomSequenceCount() const
{
    return m_parameters ? Count(m_parameters, m_layout.m_biped, BIPED_CUSTOM_SEQUENCES) : 0;
}

const void* CBipedAnimController::GetCustomSequence(int32_t index) const
{
    // Index -1, the value for no custom sequence, ends here as null, so callers can pass
    // m_currentCustomIndex without a test.
    if (index < 0 || uint32_t(index) >= GetCustomSequenceCount())
        return nullptr;
    return Element(m_parameters, m_layout.m_biped, BIPED_CUSTOM_SEQUENCES, uint32_t(index),
                   m_layout.m_custom->GetInstanceSize());
}

// ---------------------------------------------------------------------------------------------
// Owner inputs

void CBipedAnimController::SetTargetSpeed(float speed)
{
    if (speed != m_targetSpeed)
        m_targetSpeed = speed;
}

void CBipedAnimController::SetTargetTwist(float angle)
{
    m_targetTwist = ClampRange(angle, -BIPED_MAX_TWIST, BIPED_MAX_TWIST);
}

void CBipedAnimController::SetTargetTilt(float angle)
{
    const void* level = GetCurrentMixLevel();
    // The limit comes from the current level, so without one the previous target stays. With a
    // limit of 0.5, an angle of -0.8 is stored as -0.5.
    if (!level)
        return;
    const float limit = Number(level, m_layout.m_level, LEVEL_MAX_SPINE_TILT);
    m_targetTilt = std::min(std::max(angle, -limit), limit);
}

void CBipedAnimController::BlendOutCustomSequence(float blendTime)
{
    // Changes targets and leaves the weights to Tick, so the sequence fades instead of vanishing.
    // The global slot and the level slots share one rate, and the latest play or blend-out call
    // sets it for both kinds. m_currentCustomIndex is left to the caller.
    m_customWeightTarget = 0.0f;
    for (BipedMixLevel& level : m_mixLevels)
        level.m_customWeightTarget = 0.0f;
    m_customBlendRate = BlendRate(blendTime);
}

// ---------------------------------------------------------------------------------------------
// Tick

void CBipedAnimController::Tick(float seconds)
{
    const void* levelParams = GetCurrentMixLevel();
    // Read before the level blend advances, so the idle test and the speed clamp below both see
    // the position of the previous tick.
    const float levelIndex = m_levelBlend ? m_levelBlend->m_indexValue : 0.0f;

    // Idle detection.
    const bool idle =
        m_currentCustomIndex == m_idleCustomIndex && std::fabs(m_currentSpeed) < BIPED_IDLE_TOLERANCE &&
        std::fabs(m_targetSpeed) < BIPED_IDLE_TOLERANCE &&
        std::fabs(m_currentTilt - m_targetTilt) < BIPED_IDLE_TOLERANCE &&
        std::fabs(m_currentTwist - m_targetTwist) < BIPED_IDLE_TOLERANCE &&
        (!m_levelBlend || std::fabs(float(m_currentMixLevel) - levelIndex) < BIPED_IDLE_TOLERANCE);
    // Being idle requires the playing custom index to equal the idle one. Both are -1 when nothing
    // custom plays, and both hold the same index during an idle sequence, so a sequence started by
    // the owner ends the idle state.
    if (!idle)
    {
        m_idleTime = 0.0f;
        if (m_idleCustomIndex != -1)
        {
            // The sequence is stopped if it is still the one this code started. If the owner has
            // put another in its place, that one goes on.
            if (m_currentCustomIndex == m_idleCustomIndex)
                PlayCustomSequence(-1);
            m_idleCustomIndex = -1;
        }
    }
    else if (m_idleCustomIndex == -1)
    {
        m_idleTime += seconds;
        if (levelParams && Count(levelParams, m_layout.m_level, LEVEL_CUSTOM_IDLES) > 0)
        {
            const float minimum = Number(levelParams, m_layout.m_level, LEVEL_MIN_IDLE_TRIGGER_TIME);
            const float maximum = Number(levelParams, m_layout.m_level, LEVEL_MAX_IDLE_TRIGGER_TIME);
            // The wait lies between the two limits at the fraction drawn last time. With limits 4
            // and 10 and a fraction of 0.5, the idle starts once more than 7 seconds have passed.
            if (m_idleTime >= minimum && m_idleTime > (maximum - minimum) * m_idleTriggerFraction + minimum)
            {
                // An idle that leaves no index to watch (one that blends back by itself, or none
                // at all) waits a whole trigger time again instead of starting anew every tick.
                if (!TriggerIdleSequence())
                    m_idleTime = 0.0f;
            }
        }
    }
    else
    {
        const CKeySequenceXForm* op = GetCurrentSequenceOp();
        // With no operation to watch, the idle counts as ended, so m_idleCustomIndex cannot remain
        // set for good.
        if (!op || op->IsFinished())
        {
            m_idleTime = 0.0f;
            PlayCustomSequence(-1);
            m_idleCustomIndex = -1;
        }
    }

    // Speed.
    if (levelParams)
    {
        const std::vector<BipedWalkEntry>& walks = m_mixLevels[m_currentMixLevel].m_walkEntries;
        // The clamp waits until the level blend has arrived. Going from a run at 5 to a level
        // whose fastest walk is 1.5, the speed is kept during the change and then drops to 1.5.
        if (!walks.empty() && std::fabs(levelIndex - float(m_currentMixLevel)) <= BIPED_IDLE_TOLERANCE)
            m_currentSpeed = ClampRange(m_currentSpeed, walks.front().m_speed, walks.back().m_speed);
        // The limit is in speed per second: with an acceleration of 3, a tick of 1/30 s changes
        // the speed by at most 0.1.
        MoveToward(m_currentSpeed, m_targetSpeed,
                   seconds * Number(levelParams, m_layout.m_level, LEVEL_MAX_BLEND_ACCELERATION));
    }

    // Level blend.
    if (m_levelBlend && m_levelBlend->m_indexValue != float(m_currentMixLevel))
    {
        float value = m_levelBlend->m_indexValue;
        // The index value passes through the levels in between: from 0 to 2 at two levels per
        // second takes one second and shows level 1 on the way.
        MoveToward(value, float(m_currentMixLevel),
                   seconds * Number(m_parameters, m_layout.m_biped, BIPED_MAX_LEVEL_BLEND_SPEED));
        m_levelBlend->SetWeight(value);
    }

    // Global custom blend.
    bool bWalk = true;
    if (m_customBlend)
    {
        float weight = m_customBlend->m_weight;
        if (MoveToward(weight, m_customWeightTarget, seconds * m_customBlendRate))
            m_customBlend->SetWeight(weight);
        // At exactly 1 the global slot hides the level animation, so the level blends and walk
        // cycles below are skipped and stand still until it starts to fade.
        bWalk = m_customBlend->m_weight != 1.0f;
    }

    // Level custom blends; the last one decides whether the walks run.
    if (bWalk)
    {
        bool bLastFull = false;
        for (BipedMixLevel& level : m_mixLevels)
        {
            if (!level.m_levelCustomBlend)
                continue;
            float weight = level.m_levelCustomBlend->m_weight;
            if (MoveToward(weight, level.m_customWeightTarget, seconds * m_customBlendRate))
                level.m_levelCustomBlend->SetWeight(weight);
            bLastFull = level.m_levelCustomBlend->m_weight == 1.0f;
        }
        bWalk = !bLastFull;
    }

    // Walk cycles of the levels the level blend touches.
    if (bWalk && !m_mixLevels.empty())
    {
        const uint32_t last = uint32_t(m_mixLevels.size() - 1);
        const float value = m_levelBlend ? m_levelBlend->m_indexValue : 0.0f;
        // A value of 0.4 lies between levels 0 and 1 and updates both, while a settled value of 1
        // updates level 1 alone. Levels the blend does not show keep their walk phase.
        const uint32_t first = LevelIndex(std::floor(value), last);
        const uint32_t end = LevelIndex(std::ceil(value), last);
        for (uint32_t level = first; level <= end; ++level)
            UpdateWalkCycles(level, seconds);
    }

    // Torso.
    if (!m_torsoTransforms.empty() && levelParams)
        UpdateTorso(levelParams, seconds);

    // A force-looping sequence picks a new candidate whenever one ends.
    if (const void* custom = GetCustomSequence(m_currentCustomIndex))
    {
        if (Integer(custom, m_layout.m_custom, CUSTOM_MULTI_SEQUENCE_MODE) ==
                BIPED_SEQUENCE_RANDOM_FORCE_LOOP &&
            m_currentCustomOperation && m_currentCustomOperation->IsFinished())
        {
            const int32_t index = m_currentCustomIndex;
            // PlayCustomSequence returns at once for the index already playing, so the index is
            // cleared to make it choose again.
            m_currentCustomIndex = -1;
            PlayCustomSequence(index);
        }
    }
}

void CBipedAnimController::UpdateWalkCycles(uint32_t levelIndex, float seconds)
{
    BipedMixLevel& level = m_mixLevels[levelIndex];
    std::vector<BipedWalkEntry>& walks = level.m_walkEntries;
    if (walks.empty())
        return; // a level without walk cycles has no pair to blend
    if (walks.size() == 1)
    {
        // Nothing to synchronise with, so the walk runs on its own clock. The constructor started
        // it at speed 0.
        walks[0].m_operation->SetSpeed(1.0f);
        return;
    }
    const size_t lastPair = walks.size() - 2;
    size_t k = 0;
    float u = 0.0f;
    // Finds the pair of walks around the speed. With speeds -1, 0 and 3 and a current speed of
    // 1.5, the first pair gives 2.5 and is passed, and the second gives 0.5 and is taken. Stopping
    // at lastPair keeps k + 1 inside the vector, and speeds beyond either end are handled by the
    // clamp below.
    for (;; ++k)
    {
        u = (m_currentSpeed - walks[k].m_speed) * walks[k].m_inverseSpeedStep;
        if (u < 1.0f || k == lastPair)
            break;
    }
    float f = ClampRange(u, 0.0f, 1.0f);
    const void* params = GetLevelParams(levelIndex);
    const float percent = params ? Number(params, m_layout.m_level, LEVEL_BLEND_CLAMP_PERCENT) : 0.0f;
    if (percent > 0.0f)
    {
        // Cuts a dead zone of half the percentage from both ends and stretches the rest. At 0.4, f
        // = 0.1 becomes 0, 0.85 becomes 1, and 0.3 becomes 0.1 / 0.6, about 0.17. At 1 the two
        // zones meet at 0.5 and no blending is left.
        const float half = percent * 0.5f;
        if (f <= half)
            f = 0.0f;
        else if (f >= 1.0f - half)
            f = 1.0f;
        else
            f = percent >= 1.0f ? 0.0f : (f - half) / (1.0f - percent);
    }
    if (level.m_walkBlend)
        level.m_walkBlend->SetWeight(float(k) + f);

    CKeySequenceXForm* from = walks[k].m_operation;
    CKeySequenceXForm* to = walks[k + 1].m_operation;
    const float fromDuration = from->m_sequence ? from->m_sequence->m_duration : 0.0f;
    const float toDuration = to->m_sequence ? to->m_sequence->m_duration : 0.0f;
    // The phase counts cycles, not seconds. With durations 1.0 and 0.6 and f = 0.5, a cycle takes
    // 0.8 s, so a tick of 1/30 s adds about 0.042. Both walks are set to the same fraction of
    // their own length, which keeps their steps together, and the phase carries over when the pair
    // changes. The epsilon keeps the divisor above zero when neither walk has a sequence.
    level.m_walkPhase += seconds / ((toDuration - fromDuration) * f + fromDuration + BIPED_PHASE_EPSILON);
    from->SetTime(fromDuration * level.m_walkPhase);
    to->SetTime(toDuration * level.m_walkPhase);
}

void CBipedAnimController::UpdateTorso(const void* levelParams, float seconds)
{
    const float step = seconds * Number(levelParams, m_layout.m_level, LEVEL_MAX_TORSO_BLEND_SPEED);
    // Two separate statements, because joining the calls with a logical or would skip the tilt
    // whenever the twist had changed.
    const bool bTwisted = MoveToward(m_currentTwist, m_targetTwist, step);
    const bool bTilted = MoveToward(m_currentTilt, m_targetTilt, step);
    if (bTwisted && m_torsoRootTransform)
    {
        // The root transform depends on the twist alone, so a change of tilt leaves it as it is.
        COrientation turn;
        turn.RotateZ(m_currentTwist);
        m_torsoRootTransform->m_transform = CXForm(turn, C3DVector(0, 0, 0));
        m_torsoRootTransform->InvalidateNodes();
    }
    if (!bTwisted && !bTilted)
        return;
    const float count = float(m_torsoTransforms.size());
    // The twist is shared with the opposite sign. For a twist of 0.6 and three torso nodes, the
    // root bone turns by 0.6 and the nodes by -0.2 each, adding up to -0.6. The tilt is shared
    // with its own sign.
    const float twistShare = -(m_currentTwist / count);
    const float tiltShare = m_currentTilt / count;
    const C3DVector twistAxis = Vector3(levelParams, m_layout.m_level, LEVEL_TWIST_AXIS);
    const C3DVector tiltAxis = Vector3(levelParams, m_layout.m_level, LEVEL_TILT_AXIS);
    COrientation share;
    // The axis components act as factors on the angles, and an axis with both components at zero
    // is skipped. The X, Y, Z order matters, since rotations about different axes do not commute.
    if (tiltAxis.x != 0.0f || twistAxis.x != 0.0f)
        share.RotateX(tiltAxis.x * tiltShare + twistAxis.x * twistShare);
    if (tiltAxis.y != 0.0f || twistAxis.y != 0.0f)
        share.RotateY(tiltAxis.y * tiltShare + twistAxis.y * twistShare);
    if (tiltAxis.z != 0.0f || twistAxis.z != 0.0f)
        share.RotateZ(tiltAxis.z * tiltShare + twistAxis.z * twistShare);
    for (CManualXForm* manual : m_torsoTransforms)
    {
        // The transform is written directly into the operation, so InvalidateNodes has to follow
        // for the change to reach the nodes using it.
        manual->m_transform = CXForm(share, C3DVector(0, 0, 0));
        manual->InvalidateNodes();
    }
}

// ---------------------------------------------------------------------------------------------
// Custom sequences

void CBipedAnimController::PlayCustomSequence(int32_t index)
{
    // Asking for the sequence already playing does not restart it. To restart it,
    // m_currentCustomIndex has to be cleared first, as Tick does for force-looping sequences.
    if (index == m_currentCustomIndex)
        return;
    // Anything but a valid index stops the custom sequence.
    const void* custom = GetCustomSequence(index);
    if (!custom)
    {
        BlendOutCustomSequence(BIPED_DEFAULT_BLEND_TIME);
        m_currentCustomIndex = -1;
        return;
    }
    // A sequence that blends back by itself leaves the current index alone.
    const bool bMixInOut = Integer(custom, m_layout.m_custom, CUSTOM_MIX_IN_OUT_BLEND) != 0;
    if (!bMixInOut)
        m_currentCustomIndex = index;
    const char* name = Text(custom, m_layout.m_custom, CUSTOM_SEQUENCE_NAME);
    if (Integer(custom, m_layout.m_custom, CUSTOM_BLEND_ACROSS_STATES) != 0)
    {
        // This path uses the default blend time and one sequence per level, so the record's own
        // blend time and multi-sequence mode have no effect on it.
        PlayAcrossMixLevels(name, 0.0f, BIPED_DEFAULT_BLEND_TIME, 1.0f);
        return;
    }
    // Candidates: every sequence the name starts, or the name exactly.
    const CAnimationInfo* table = m_owner ? m_owner->m_animationTable : nullptr;
    if (!table)
        return;
    const int32_t mode = Integer(custom, m_layout.m_custom, CUSTOM_MULTI_SEQUENCE_MODE);
    std::vector<const CAnimationSequence*> candidates;
    if (mode != BIPED_SEQUENCE_SINGLE)
        table->FindSequencesByPrefix(name, candidates);
    else if (const CAnimationSequence* exact = table->FindSequence(name, false))
        candidates.push_back(exact);
    if (candidates.empty())
        return;
    std::vector<const CAnimationSequence*> chosen;
    // Playing the parts together works because PlaySequence looks up a target node for each
    // sequence, so parts whose clips name different nodes land on different stacks. Both random
    // modes pick one candidate here, and Tick adds the repeating for the force-looping one.
    if (mode == BIPED_SEQUENCE_SIMULTANEOUS_PARTS)
        chosen = candidates;
    else if (mode == BIPED_SEQUENCE_RANDOM_ONCE || mode == BIPED_SEQUENCE_RANDOM_FORCE_LOOP)
        chosen.push_back(candidates[size_t(platform::rand()) % candidates.size()]);
    else
        chosen.push_back(candidates.front());
    const float blendTime = Number(custom, m_layout.m_custom, CUSTOM_BLEND_TIME);
    for (const CAnimationSequence* sequence : chosen)
    {
        if (bMixInOut)
        {
            // In over the blend time, held, and back out to the previous animation by the end.
            const float hold =
                blendTime > 0.0f ? ClampRange(sequence->m_duration / blendTime * 0.5f, 1.0f, 8.0f) : 1000.0f;
            // The hold is half the number of blend times that fit in the sequence: 2 s with a
            // blend of 0.25 s gives 4. It is kept within 1 to 8, and a blend time of zero uses
            // 1000. This call leaves the custom weights and m_currentCustomOperation alone.
            m_owner->PlaySequenceCurved(sequence, 0.0f, 1.0f, sequence->m_duration, 0.0f, hold, hold, 0.0f,
                                        true, -1);
        }
        else
        {
            PlaySequence(sequence, 0.0f, blendTime, 1.0f);
        }
    }
}

CXFormNode* CBipedAnimController::FindPlayTarget(const CAnimationSequence* entry) const
{
    // The name of the first clip says which node to animate. An entry without a clip, or with an
    // unnamed one, goes to the root bone. A name that matches no node gives null, and both callers
    // then play nothing.
    const CAnimationSequence* clip = entry ? entry->FindSubSequence(ANIM_SEQUENCE_KIND_CLIP, 0) : nullptr;
    if (!clip || clip->GetNameLength() == 0)
        return m_rootBone;
    // Built with an explicit length because a name of 64 characters has no terminating zero.
    const std::string name(clip->m_name, clip->GetNameLength());
    CXFormNode* node = m_owner->FindNode(name.c_str(), false);
    if (!node)
        DebugPrintf("CBipedAnimController: Specified Child Node '%s' does not exist!\n", name.c_str());
    return node;
}

// Starts a sequence in the slot at the marker and returns its operation, which the caller must
// retain before relying on the pointer. The target must not be null, and the owner must exist.
CKeySequenceXForm* CBipedAnimController::PushCustomSequence(const CAnimationSequence* entry, float startTime,
                                                            float speed, bool bAutoBlend, float blendTime,
                                                            int32_t markerId, CXFormNode* target)
{
    CKeySequenceXForm* sequence = CKeySequenceXForm::Create();
    sequence->SetSequence(entry, startTime, speed);
    m_owner->AdoptControlOp(sequence);
    CXFormAutoBlendOperation* blend = nullptr;
    if (bAutoBlend)
    {
        blend = CXFormAutoBlendOperation::Create(blendTime);
        m_owner->AdoptControlOp(blend);
    }
    const uint8_t coversTree = target == m_owner ? 1 : 0;
    sequence->m_coversTree = coversTree;
    if (blend)
        blend->m_coversTree = coversTree;
    // Without a blend the new sequence replaces the slot's content at once.
    target->PushControlOp(sequence, markerId, blend == nullptr, true);
    // The blend is pushed after the sequence, so it finds the slot's earlier content and the new
    // sequence beneath it as its two inputs. That is why the sequence push above must not drop
    // what it covers in this case.
    if (blend)
        target->PushControlOp(blend, markerId, true, true);
    return sequence;
}

void CBipedAnimController::PlaySequence(const CAnimationSequence* entry, float startTime, float blendTime,
                                        float speed)
{
    if (!m_owner)
        return;
    // Read before the target changes. If the slot was already wanted, the new sequence cross-fades
    // from the one playing there. If not, it replaces the slot's content at once and the rising
    // slot weight does the fading, so the two fades do not add up.
    const bool bWasWanted = m_customWeightTarget != 0.0f;
    m_customWeightTarget = 1.0f;
    m_customBlendRate = BlendRate(blendTime);
    CXFormNode* target = FindPlayTarget(entry);
    if (!target)
        return;
    m_currentCustomOperation = PushCustomSequence(entry, startTime, speed, blendTime > 0.0f && bWasWanted,
                                                  blendTime, m_customMarkerId, target);
    RetainOnly(m_customRetainer, m_currentCustomOperation);
}

void CBipedAnimController::PlayAcrossMixLevels(const char* name, float startTime, float blendTime,
                                               float speed)
{
    if (!name || !m_owner)
        return;
    // The global slot lies over the levels and would hide their custom slots, so it is faded out.
    m_customWeightTarget = 0.0f;
    m_customBlendRate = BlendRate(blendTime);
    const CAnimationInfo* table = m_owner->m_animationTable;
    for (uint32_t i = 0; i < m_mixLevels.size(); ++i)
    {
        BipedMixLevel& level = m_mixLevels[i];
        const void* params = GetLevelParams(i);
        // Composed whole: a name too long for the table simply matches nothing.
        const std::string full =
            std::string(params ? Text(params, m_layout.m_level, LEVEL_HEADER_NAME) : "") + "_" + name;
        // The level's header name comes first: a level named stand and the name wave look for
        // stand_wave. Levels without such a sequence keep their slot and its weight target.
        const CAnimationSequence* sequence = table ? table->FindSequence(full.c_str(), false) : nullptr;
        if (!sequence)
            continue;
        // Taken from this level's own target, so one level may cross-fade while another starts
        // fresh in the same call.
        const bool bWasWanted = level.m_customWeightTarget != 0.0f;
        level.m_customWeightTarget = 1.0f;
        CXFormNode* target = FindPlayTarget(sequence);
        if (!target)
            return;
        level.m_customOperation = PushCustomSequence(
            sequence, startTime, speed, blendTime > 0.0f && bWasWanted, blendTime, level.m_markerId, target);
        RetainOnly(*level.m_customRetainer, level.m_customOperation);
    }
}

bool CBipedAnimController::PlayCustomSequenceByName(const char* name)
{
    // A null or empty name is a request to stop, and it counts as success.
    if (!name || !*name)
    {
        PlayCustomSequence(-1);
        return true;
    }
    if (!m_parameters || !m_layout.m_customVector)
        return false;
    const uint8_t* customs = Field(m_parameters, m_layout.m_biped, BIPED_CUSTOM_SEQUENCES);
    if (!CVectorParamDef::GetElements(customs))
        return false;
    // The key is the first member, so a pointer to the bare name is a probe.
    const char* probe = name;
    int32_t low = -1;
    int32_t high = -1;
    // The bisection needs the list in ascending order of its key, the sequence name. A result
    // other than one index from 0 up means nothing to play.
    if (!m_layout.m_customVector->SearchSorted(customs, &probe, low, high) || low != high || low < 0)
        return false;
    // The bisection stops at one match; a neighbour with the same name makes it ambiguous.
    const uint32_t count = CVectorParamDef::GetCount(customs);
    // Equal names stand side by side in a sorted list, so looking one place to either side is
    // enough: with a match at 4, a second one would be at 3 or 5.
    for (int32_t neighbour : {low - 1, low + 1})
        if (neighbour >= 0 && uint32_t(neighbour) < count &&
            m_layout.m_custom->CompareValues(GetCustomSequence(neighbour), &probe) == 0)
            return false;
    PlayCustomSequence(low);
    return true;
}

bool CBipedAnimController::TriggerIdleSequence()
{
    const void* level = GetCurrentMixLevel();
    const uint32_t count = level ? Count(level, m_layout.m_level, LEVEL_CUSTOM_IDLES) : 0;
    if (count == 0)
        return false;
    const uint32_t size = m_layout.m_idle->GetInstanceSize();
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
        sum += Number(Element(level, m_layout.m_level, LEVEL_CUSTOM_IDLES, i, size), m_layout.m_idle,
                      IDLE_WEIGHT);
    if (sum == 0.0f)
        return false;
    // A weighted draw: for weights 1 and 3 the sum is 4, and a fraction of 0.5 gives 2. The
    // running sum reaches 1 and then 4, so the second entry is chosen, as it is for picks above 1.
    const float pick = RandomFraction() * sum;
    // The last entry is the fallback in case the running sum does not reach the pick.
    uint32_t chosen = count - 1;
    float running = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        running += Number(Element(level, m_layout.m_level, LEVEL_CUSTOM_IDLES, i, size), m_layout.m_idle,
                          IDLE_WEIGHT);
        if (running >= pick)
        {
            chosen = i;
            break;
        }
    }
    PlayCustomSequence(Integer(Element(level, m_layout.m_level, LEVEL_CUSTOM_IDLES, chosen, size),
                               m_layout.m_idle, IDLE_CUSTOM_INDEX));
    // Taken from the current index, not from the chosen entry, because a sequence that blends back
    // by itself does not set it. The index is then still -1 and the result false, which makes Tick
    // start a new wait.
    m_idleCustomIndex = m_currentCustomIndex;
    m_idleTriggerFraction = RandomFraction();
    return m_currentCustomIndex != -1;
}

CKeySequenceXForm* CBipedAnimController::GetCurrentSequenceOp() const
{
    const void* levelParams = GetCurrentMixLevel();
    // The weight targets decide, not the weights, so a sequence is reported from the moment it
    // starts fading in. Without usable levels the global operation is the answer, and it may be
    // null.
    if (m_customWeightTarget == 1.0f || m_mixLevels.empty() || !levelParams)
        return m_currentCustomOperation;
    const BipedMixLevel& level = m_mixLevels[m_currentMixLevel];
    if (level.m_customWeightTarget == 1.0f || level.m_walkEntries.empty())
        return level.m_customOperation;
    if (level.m_walkEntries.size() == 1)
        return level.m_walkEntries[0].m_operation;
    const float value = level.m_walkBlend ? level.m_walkBlend->m_indexValue : 0.0f;
    // Rounds to the nearer walk: a blend value of 1.4 gives entry 1, and 1.5 gives entry 2.
    // LevelIndex keeps the result within the list.
    return level.m_walkEntries[LevelIndex(std::floor(value + 0.5f), uint32_t(level.m_walkEntries.size() - 1))]
        .m_operation;
}
