// The "CreatureConstants" record that tunes a walking character: gravity, mass, the starting move
// state and one block of control, power, friction, contact and transition constants per move state.
// Only the top-level record is registered by name; its member records live inside it, so its
// "ControlConstants" never meets another record of that name. Readers decode the packed record
// into the plain structs below, whose member initialisers are the record's defaults.
#pragma once

#include "core/Vector.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"
#include "params/VectorParamDef.h"

#include <cstdint>
#include <memory>
#include <vector>

// "OrientType": how a creature's mesh follows the ground.
enum CreatureOrientType : int32_t
{
    CREATURE_ORIENT_FORCE_VERTICAL = 0,
    CREATURE_ORIENT_PITCH_CONTACT = 1,
    CREATURE_ORIENT_ROLL_CONTACT = 2,
    CREATURE_ORIENT_NO_CHANGE = 3,
};

// One move state, decoded.
struct CCreatureMoveConstants
{
    // Control.
    C3DVector m_moveInputRampRate;
    float m_airInputScalar = 0.0f;
    // First value for positive input, second for negative.
    C2DVector m_inputScalarForwardBack = {1.0f, 1.0f};
    C2DVector m_inputScalarLeftRight = {1.0f, 1.0f};
    C2DVector m_inputScalarUpDown = {0.0f, 0.0f};
    C2DVector m_rotationalAcceleration = {100.0f, 50.0f};
    C2DVector m_maxRotationalSpeed = {15.0f, 5.0f};
    float m_pitchMaxValue = 1.2f;
    float m_rollFactor = 0.0f;
    float m_turnSpeedCurve[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Power.
    C3DVector m_powerAxisScalar = {1.0f, 1.0f, 0.0f};
    float m_accelForce = 40.0f;
    float m_autoDecelerateFactor = 1.0f;
    float m_maxSpeedBegin = 16.0f;
    float m_maxSpeedEnd = 20.0f;
    float m_contactAngleFactorBegin = 0.6f;
    float m_contactAngleFactorEnd = 0.7f;
    // Friction.
    float m_viscousDragAir = 0.02f;
    float m_viscousDragGroundFront = 0.02f;
    float m_viscousDragGroundSide = 0.02f;
    float m_contactFrictionFactor = 0.0f;
    // Contact.
    float m_contactValidTime = 0.3f;
    int32_t m_contactOrientType = CREATURE_ORIENT_FORCE_VERTICAL;
    float m_orientationBlendBuffer = 0.0f;
    float m_maxGroundAngleThreshold = 0.8f;
    float m_maxBlendTransitionAngle = 0.0f;
    float m_precontactDistanceCheck = 0.0f;
    C3DVector m_refPointsRaytraceDist;
    bool m_applyPitchToMesh = false;
    // Transition.
    C3DVector m_initialImpulse;
    float m_blendTime = 0.0f;
    float m_duration = -1.0f;
    float m_powerScalarCurve[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float m_inputScalarCurve[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

// The whole creature's own members, decoded.
struct CCreatureConstants
{
    float m_gravityScalar = 2.0f;
    float m_mass = 100.0f;
    bool m_applyRotationsToCollisionBody = false;
    int32_t m_initialMoveState = 0;
    uint32_t m_moveStateCount = 0;
};

// Where each record's members lie (every record is packed, no padding).
namespace CreatureLayout
{
constexpr uint32_t CONTROL_SIZE = 80;
constexpr uint32_t POWER_SIZE = 36;
constexpr uint32_t FRICTION_SIZE = 16;
constexpr uint32_t CONTACT_SIZE = 40;
constexpr uint32_t TRANSITION_SIZE = 52;
constexpr uint32_t MOVE_NAME = 0;
constexpr uint32_t MOVE_CONTROL = MOVE_NAME + sizeof(char*);
constexpr uint32_t MOVE_POWER = MOVE_CONTROL + CONTROL_SIZE;
constexpr uint32_t MOVE_FRICTION = MOVE_POWER + POWER_SIZE;
constexpr uint32_t MOVE_CONTACT = MOVE_FRICTION + FRICTION_SIZE;
constexpr uint32_t MOVE_TRANSITION = MOVE_CONTACT + CONTACT_SIZE;
constexpr uint32_t MOVE_SIZE = MOVE_TRANSITION + TRANSITION_SIZE;
constexpr uint32_t CREATURE_GRAVITY = 0;
constexpr uint32_t CREATURE_MASS = 4;
constexpr uint32_t CREATURE_APPLY_ROTATIONS = 8;
constexpr uint32_t CREATURE_INITIAL_STATE = 12;
constexpr uint32_t CREATURE_MOVE_STATES = 16;
constexpr uint32_t CREATURE_SIZE = CREATURE_MOVE_STATES + VECTOR_INSTANCE_SIZE;
} // namespace CreatureLayout

// One row of a creature record's member table.
enum class CreatureMemberKind
{
    Number,      // the registered "Number"
    Limited,     // 0 to the largest float
    LimitedUnit, // 0 to 1
    Vector2,
    Vector3,
    Vector4,
    Boolean,
    Integer,
    OrientType, // the "OrientType" enumeration, default value index in the first number
};

struct CreatureMemberRow
{
    const char* m_name;
    CreatureMemberKind m_kind;
    float m_default[4];
    const char* m_description;
};

// A record of plain members built from a table; it owns its bounded members.
class CCreatureRecordDef : public CMultiParamDef
{
public:
    CCreatureRecordDef(const char* name, const CreatureMemberRow* rows, int32_t count);
    // The members' own initialisation, then the table's defaults.
    void InitInstance(void* data) const override;

protected:
    // Adds one row as a member (bounded members are made here and kept).
    void AddRow(const CreatureMemberRow& row);
    // Writes one row's default at the member's offset.
    void StoreDefault(void* data, int32_t member, const CreatureMemberRow& row) const;

    const CreatureMemberRow* m_rows;
    int32_t m_rowCount;
    std::vector<std::unique_ptr<CParamDef>> m_owned;
};

class CCreatureFrictionConstDef : public CCreatureRecordDef
{
public:
    CCreatureFrictionConstDef();
    const char* GetClassNameText() const override { return "class CCreatureFrictionConstDef"; }
};

class CCreaturePowerConstDef : public CCreatureRecordDef
{
public:
    CCreaturePowerConstDef();
    const char* GetClassNameText() const override { return "class CCreaturePowerConstDef"; }
};

class CCreatureControlConstDef : public CCreatureRecordDef
{
public:
    CCreatureControlConstDef();
    const char* GetClassNameText() const override { return "class CCreatureControlConstDef"; }
};

class CCreatureTransitionConstDef : public CCreatureRecordDef
{
public:
    CCreatureTransitionConstDef();
    const char* GetClassNameText() const override { return "class CCreatureTransitionConstDef"; }
};

// "Contact": its orientation member is the "OrientType" enumeration, which it owns.
class CCreatureContactConstDef : public CCreatureRecordDef
{
public:
    CCreatureContactConstDef();
    const char* GetClassNameText() const override { return "class CCreatureContactConstDef"; }
};

// One move state: its name (the label) and the five constant records, which it owns.
class CCreatureMoveConstDef : public CMultiParamDef
{
public:
    CCreatureMoveConstDef();
    // The name "Walk", then every member record's defaults.
    void InitInstance(void* data) const override;
    // "MoveMode: " and the name.
    void WriteDisplayText(const void* data, std::string& out) const override;
    const char* GetClassNameText() const override { return "class CCreatureMoveConstDef"; }

private:
    CCreatureControlConstDef m_control;
    CCreaturePowerConstDef m_power;
    CCreatureFrictionConstDef m_friction;
    CCreatureContactConstDef m_contact;
    CCreatureTransitionConstDef m_transition;
};

// The whole creature; owns its move-state record and the vector of them.
class CCreatureConstantsDef : public CMultiParamDef
{
public:
    // Needs the registered basic types.
    CCreatureConstantsDef();
    // Gravity 2, mass 100, no rotations, state 0, one default move state.
    void InitInstance(void* data) const override;
    const char* GetClassNameText() const override { return "class CCreatureConstantsDef"; }

private:
    std::unique_ptr<CLimitNumberParamDef> m_gravity;
    std::unique_ptr<CLimitNumberParamDef> m_mass;
    std::unique_ptr<CCreatureMoveConstDef> m_moveState;
    std::unique_ptr<CVectorParamDef> m_moveStates;
};

// The registered "CreatureConstants", built and registered on first request; null without a
// parameter manager or before its basic types exist.
CMultiParamDef* GetCreatureConstantsDef();

// Decodes the record's own members; false (with the defaults) for a null record.
bool ReadCreatureConstants(const void* record, CCreatureConstants& out);
// Decodes move state `index` of the record; false (with the defaults) when there is no such state.
// Values that are not finite numbers read as 0.
bool ReadCreatureMoveConstants(const void* record, int32_t index, CCreatureMoveConstants& out);
// The move state's name, or null when there is no such state.
const char* GetCreatureMoveStateName(const void* record, int32_t index);
