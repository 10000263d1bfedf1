/*
 * Defines the parameter record of a creature's movement constants and reads such records back into
 * plain structs. Static tables give each small record its member names, kinds and defaults; the
 * record definitions turn those rows into members, and the move state and creature definitions
 * nest them. GetCreatureConstantsDef builds and registers the outermost definition on first need,
 * while the InitInstance methods fill a new record. The readers then work on raw bytes at fixed
 * layout offsets, without asking the definitions, so the order and kinds of members in the tables
 * and constructors must agree with the offsets the readers use.
 */
#include "physics/CreatureConstants.h"

#include "params/ParamManager.h"

#include <cmath>

namespace
{

// Serves both as the name the definition registers under and as the key it is looked up by, so the
// two cannot drift apart.
constexpr const char* CREATURE_CONSTANTS = "CreatureConstants";
constexpr const char* DEFAULT_MOVE_STATE_NAME = "Walk";
constexpr const char* MOVE_MODE_PREFIX = "MoveMode: ";
// The order matters: AddRow adds the values to the enum in this order, while the record stores
// just an integer, which the reader passes on as it stands. Reordering would change the meaning of
// records already stored.
constexpr const char* ORIENT_TYPE_NAMES[] = {"Force Vertical", "Pitch Contact", "Roll Contact", "No Change"};

using K = CreatureMemberKind;

// Row order is byte order: ReadCreatureMoveConstants reads these four floats at 0, 4, 8 and 12
// from the start of the friction record. A row added, moved or changed in size needs the same
// change in the reader.
const CreatureMemberRow FRICTION_ROWS[] = {
    {"ViscousDragAir", K::Limited, {0.02f},
     "Drag which is always applied and proportional to velocity. 0 -> no drag, 1 -> stop in a second"},
    {"ViscousDragGroundFront", K::Limited, {0.02f},
     "Drag applied proportional to velocity in the forward direction when on the ground. 0 -> no drag, 1 -> stop in "
     "a second."},
    {"ViscousDragGroundSide", K::Limited, {0.02f},
     "Drag applied proportional to velocity in the side direction when on the ground. 0 -> no drag, 1 -> stop in a "
     "second."},
    {"ContactFrictionFactor", K::LimitedUnit, {0.0f},
     "0 -> preserve velocity after contact, 1.0 -> loose all velocity in the contact direction."},
};

// The axis vector takes 12 bytes, so AccelForce is read at 12 and the floats after it follow in
// steps of 4, up to ContactAngleFactorEnd at 32.
const CreatureMemberRow POWER_ROWS[] = {
    {"PowerAxisScalar", K::Vector3, {1.0f, 1.0f, 0.0f},
     "Axis in which the power can be applied (forward/back, left/right, up/down)."},
    {"AccelForce", K::Limited, {40.0f}, "Acceleration in m/s2"},
    {"AutoDecelerateFactor", K::LimitedUnit, {1.0f},
     "Percentage of our accel force to use if our input level is less than our current speed."},
    {"MaxSpeedBegin", K::Limited, {16.0f}, "Max speed up to which we apply full acceleration, in m/s"},
    {"MaxSpeedEnd", K::Limited, {20.0f}, "Max speed where no acceleration is applied, in m/s"},
    {"ContactAngleFactorBegin", K::Limited, {0.6f},
     "Max contact angle (in radians) up to which we apply full acceleration, (.78 is a 45 degree slope)."},
    {"ContactAngleFactorEnd", K::Limited, {0.7f},
     "Max slope where no acceleration is applied, (.78 is a 45 degree slope).This should be placed above the static "
     "friction so that the character slides back down to a level where power can be regained."},
};

// Read as packed 4-byte floats: the ramp rate fills 0 to 11, AirInputScalar sits at 12, the five
// two-component rows start at 16, 24, 32, 40 and 48, the pitch limit and roll factor at 56 and 60,
// and the curve at 64.
const CreatureMemberRow CONTROL_ROWS[] = {
    {"MoveInputRampRate", K::Vector3, {0.0f, 0.0f, 0.0f},
     "If non-zero, treat movement inputs as deltas (Forward/Back, Left/Right, Up/Down)"},
    {"AirInputScalar", K::LimitedUnit, {0.0f}, "How much to scale movement control when in air."},
    {"InputScalarForwardBack", K::Vector2, {1.0f, 1.0f}, "Scale movement input in individual directions"},
    {"InputScalarLeftRight", K::Vector2, {1.0f, 1.0f}, "Scale movement input in individual directions"},
    {"InputScalarUpDown", K::Vector2, {0.0f, 0.0f}, "Scale movement input in individual directions"},
    {"RotationalAcceleration", K::Vector2, {100.0f, 50.0f}, "Rotational Acceleration, (left/right, up/down)"},
    {"MaxRotationalSpeed", K::Vector2, {15.0f, 5.0f}, "Max Rotation Speed, (left/right, up/down)"},
    {"PitchMaxValue", K::Number, {1.2f}, "Pitch Max Value."},
    {"RollFactor", K::Number, {0.0f}, "Roll Angle, scaled by turning velocity."},
    {"TurnSpeedCurve", K::Vector4, {1.0f, 1.0f, 1.0f, 1.0f},
     "Scale MaxRotationalSpeed and RotationalAcceleration with the creature's current speed.(use 4 values like "
     "control points on a curve.The first value corresponds to zero speed, the last value corresponds to "
     "MaxSpeedEnd.)"},
};

// Duration is a plain Number because its default of -1 means no fixed length, and the Limited
// kinds start at 0. The reader expects the impulse at 0, BlendTime at 12, Duration at 16 and the
// two curves at 20 and 36.
const CreatureMemberRow TRANSITION_ROWS[] = {
    {"InitialImpulse", K::Vector3, {0.0f, 0.0f, 0.0f},
     "Initial velocity boost applied when this state is set. Specify m/s in local coordinates.For example, use this "
     "for a lunge, jump, or other special-move type sequence."},
    {"BlendTime", K::Number, {0.0f},
     "Time over which to blend parameters from last movement state. This may help smooth out bumps if they happen at "
     "state transitions."},
    {"Duration", K::Number, {-1.0f},
     "Default Length of this movement state. If the length is arbitrary, use a non-positive number."},
    {"PowerScalarCurve", K::Vector4, {1.0f, 1.0f, 1.0f, 1.0f},
     "Use 4 values to specify control points on a curve over the Duration of the state.Accelerations are scaled by "
     "this amount over time. Use this to vary the power of motion over time."},
    {"InputScalarCurve", K::Vector4, {1.0f, 1.0f, 1.0f, 1.0f},
     "Use 4 values to specify control points on a curve over the Duration of the state.Input is scaled by this "
     "amount. Use this to lock out input for parts of the motion to make the creature move in a predefined manner."},
};

// ContactOrientType and ApplyPitchToMesh are stored as 32-bit integers, although their defaults
// are written as floats here. They still take 4 bytes each, so the reference point vector starts
// at 24 and the last flag at 36.
const CreatureMemberRow CONTACT_ROWS[] = {
    {"ContactValidTime", K::Limited, {0.3f}, "Time in which the contact normal remains valid."},
    {"ContactOrientType", K::OrientType, {0.0f}, "Method of snapping ourselves to the ground."},
    {"OrientationBlendBuffer", K::Limited, {0.0f},
     "How large of a buffer (in time) to average contact orientations across to smooth out the bumps."},
    {"MaxGroundAngleThreshold", K::Limited, {0.8f},
     "Maximum angle (radians) from up vector that upon immediate contact that we will blend into. I.e. we may not "
     "want to immediately stick to a wall if we are going along the flats."},
    {"MaxBlendTransitionAngle", K::Limited, {0.0f},
     "Allows the character to blend into angles above the MaxSlopeThreshold if it follows smooth transition angles "
     "(in radians) to get there."},
    {"PrecontactDistanceCheck", K::Limited, {0.0f},
     "Allows mesh to start blending into the ground before contact is actually made."},
    {"RefPointsRaytraceDist", K::Vector3, {0.0f, 0.0f, 0.0f},
     "Allows more accurate snapping to the ground by ratracing reference points in the mesh. (forward/back, "
     "left/right, down)"},
    {"ApplyPitchToMesh", K::Boolean, {0.0f}, "Orient the mesh using the pitch value"},
};

// Takes the array by reference so that its length is deduced; a table passed as a pointer would
// not compile instead of giving a wrong count.
template <size_t N> constexpr int32_t Count(const CreatureMemberRow (&)[N])
{
    return int32_t(N);
}

// Turns NaN and both infinities into 0, so that one bad number in a record cannot spread through
// later arithmetic. Finite values pass unchanged, which means the limits declared in the tables
// are not applied on reading.
float Finite(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}

float LoadFloat(const uint8_t* data, uint32_t offset)
{
    return Finite(LoadParamField<float>(data, offset));
}

C2DVector Load2(const uint8_t* data, uint32_t offset)
{
    return {LoadFloat(data, offset), LoadFloat(data, offset + 4)};
}

// Each component is checked on its own: a stored (NaN, 1, 2) comes back as (0, 1, 2), not as a
// zero vector.
C3DVector Load3(const uint8_t* data, uint32_t offset)
{
    return {LoadFloat(data, offset), LoadFloat(data, offset + 4), LoadFloat(data, offset + 8)};
}

void Load4(const uint8_t* data, uint32_t offset, float out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = LoadFloat(data, offset + 4 * uint32_t(i));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Table-driven records

CCreatureRecordDef::CCreatureRecordDef(const char* name, const CreatureMemberRow* rows, int32_t count)
    : CMultiParamDef(name), m_rows(rows), m_rowCount(count)
{
    // Members are added in row order, so member i belongs to row i; InitInstance relies on this
    // when it pairs defaults with members.
    for (int32_t i = 0; i < count; ++i)
        AddRow(rows[i]);
}

// Picks the definition for a row's kind. Shared kinds are looked up by name among the registered
// definitions, while limited numbers and the enum are created here and kept in m_owned, since the
// member refers to them by plain pointer.
void CCreatureRecordDef::AddRow(const CreatureMemberRow& row)
{
    CParamDef* definition = nullptr;
    switch (row.m_kind)
    {
    case K::Number:
        definition = FindParamDef("Number");
        break;
    case K::Limited:
    case K::LimitedUnit:
    {
        // Both limited kinds start at 0; only the upper end differs. ContactFrictionFactor, a
        // LimitedUnit, gets 0 to 1, while AccelForce, a Limited, may go up to the largest float.
        const float maximum = row.m_kind == K::LimitedUnit ? 1.0f : CLimitNumberParamDef::LARGEST_FLOAT;
        m_owned.push_back(std::make_unique<CLimitNumberParamDef>(0.0f, maximum));
        definition = m_owned.back().get();
        break;
    }
    case K::Vector2:
        definition = FindParamDef("2DVector");
        break;
    case K::Vector3:
        definition = FindParamDef("3DVector");
        break;
    case K::Vector4:
        definition = FindParamDef("4DVector");
        break;
    case K::Boolean:
        definition = FindParamDef("Boolean");
        break;
    case K::Integer:
        definition = FindParamDef("Integer");
        break;
    case K::OrientType:
    {
        auto orient = std::make_unique<CEnumParamDef>("OrientType");
        for (const char* value : ORIENT_TYPE_NAMES)
            orient->AddValue(value);
        // The pointer is taken before the move into m_owned, which leaves orient empty. The object
        // itself stays where it is on the heap, so the pointer remains valid even when the vector
        // grows.
        definition = orient.get();
        m_owned.push_back(std::move(orient));
        break;
    }
    }
    // Reached even when the lookup by name found nothing, so definition may be null here;
    // StoreDefault skips a member that has no definition.
    AddParam(definition, row.m_name, row.m_description, 0);
}

// Writes one row's default at the offset the definition gave the member, rather than at a fixed
// offset. The kind decides how many bytes are written and whether they hold floats or an integer.
void CCreatureRecordDef::StoreDefault(void* data, int32_t member, const CreatureMemberRow& row) const
{
    const ParamMember* entry = GetMember(member);
    if (!entry || !entry->m_definition)
        return;
    const size_t offset = entry->m_offset;
    switch (row.m_kind)
    {
    case K::Number:
    case K::Limited:
    case K::LimitedUnit:
        StoreParamField<float>(data, row.m_default[0], offset);
        break;
    case K::Vector2:
    case K::Vector3:
    case K::Vector4:
    {
        // A vector is stored as consecutive floats: a Vector4 at offset 20 writes its components
        // at 20, 24, 28 and 32.
        const int count = row.m_kind == K::Vector2 ? 2 : row.m_kind == K::Vector3 ? 3 : 4;
        for (int i = 0; i < count; ++i)
            StoreParamField<float>(data, row.m_default[i], offset + 4 * size_t(i));
        break;
    }
    case K::Boolean:
    case K::Integer:
    case K::OrientType:
        // The integer kinds keep their default as a float in the row, so it is converted first;
        // storing the float's bits would give a wrong number for anything but 0.
        StoreParamField<int32_t>(data, int32_t(row.m_default[0]), offset);
        break;
    }
}

void CCreatureRecordDef::InitInstance(void* data) const
{
    if (!data)
        return;
    // The base initialisation comes first, because the row defaults must be what remains in the
    // record afterwards.
    CMultiParamDef::InitInstance(data);
    for (int32_t i = 0; i < m_rowCount && i < GetMemberCount(); ++i)
        StoreDefault(data, i, m_rows[i]);
}

CCreatureFrictionConstDef::CCreatureFrictionConstDef()
    : CCreatureRecordDef("FrictionConstants", FRICTION_ROWS, Count(FRICTION_ROWS))
{
}

CCreaturePowerConstDef::CCreaturePowerConstDef() : CCreatureRecordDef("PowerConstants", POWER_ROWS, Count(POWER_ROWS))
{
}

CCreatureControlConstDef::CCreatureControlConstDef()
    : CCreatureRecordDef("ControlConstants", CONTROL_ROWS, Count(CONTROL_ROWS))
{
}

CCreatureTransitionConstDef::CCreatureTransitionConstDef()
    : CCreatureRecordDef("TransitionConstants", TRANSITION_ROWS, Count(TRANSITION_ROWS))
{
}

CCreatureContactConstDef::CCreatureContactConstDef()
    : CCreatureRecordDef("ContactConstants", CONTACT_ROWS, Count(CONTACT_ROWS))
{
}

// ---------------------------------------------------------------------------------------------
// Move state and creature

CCreatureMoveConstDef::CCreatureMoveConstDef() : CMultiParamDef("CreatureMoveConstants")
{
    // The name must stay the first member: the label, InitInstance and WriteDisplayText all
    // address it as index 0.
    AddParam(FindParamDef("String"), "Name",
             "A Name for this movement mode. The default implementation of a creature will attempt to play an "
             "animation of the same name whenever the movement mode is entered. Most of the move mode transitions "
             "and animation however will be handled by code. ",
             0);
    // The nested definitions are fields of this object and are passed by address, so this
    // definition has to stay in one place for as long as its members are used.
    AddParam(&m_control, "Control", "Control related parameters.", 0);
    AddParam(&m_power, "Power", "Power related parameters.", 0);
    AddParam(&m_friction, "Friction", "Friction related parameters.", 0);
    AddParam(&m_contact, "Contact", "Contact related parameters.", 0);
    AddParam(&m_transition, "Transition", "Movemode state transition related parameters.", 0);
    // The name labels the state even when the registered "String" is missing.
    SetLabelMember(0);
}

// Sets the name after the base initialisation so that it is not overwritten. Without a text
// definition for the member the name is left as the base made it.
void CCreatureMoveConstDef::InitInstance(void* data) const
{
    if (!data)
        return;
    CMultiParamDef::InitInstance(data);
    const ParamMember* name = GetMember(0);
    if (name && name->m_definition)
        CStringParamDef::SetText(static_cast<uint8_t*>(data) + name->m_offset, DEFAULT_MOVE_STATE_NAME);
}

// Appends to the text already in out and does not clear it. A freshly initialised state adds
// "MoveMode: Walk"; null data adds the prefix alone.
void CCreatureMoveConstDef::WriteDisplayText(const void* data, std::string& out) const
{
    out += MOVE_MODE_PREFIX;
    const ParamMember* name = GetMember(0);
    if (data && name && name->m_definition)
        out += CStringParamDef::GetText(static_cast<const uint8_t*>(data) + name->m_offset);
}

CCreatureConstantsDef::CCreatureConstantsDef() : CMultiParamDef(CREATURE_CONSTANTS)
{
    m_gravity = std::make_unique<CLimitNumberParamDef>(0.0f, CLimitNumberParamDef::LARGEST_FLOAT);
    m_mass = std::make_unique<CLimitNumberParamDef>(0.0f, CLimitNumberParamDef::LARGEST_FLOAT);
    m_moveState = std::make_unique<CCreatureMoveConstDef>();
    // The array definition is built on the move state definition, which therefore has to be
    // created first.
    m_moveStates = std::make_unique<CVectorParamDef>(m_moveState.get());
    AddParam(m_gravity.get(), "GravityScalar",
             "Scalar to the world gravity (usually set to -9.8 in the Z. Set higher than 1.0 for a 'heavier and "
             "faster' feel, and lower than 1.0 for a 'feathery and slower' feel.Warning: This parameter will have "
             "widescale behavior changes.",
             0);
    AddParam(m_mass.get(), "Mass",
             "This parameter only has an affect when we react with other bodies. A larger mass will tend to push "
             "something else out of the way. Use a reasonable value, i.e. 100 Kg",
             0);
    AddParam(FindParamDef("Boolean"), "ApplyRotationsToCollisionBody", "Orient the collision body using rotations",
             0);
    AddParam(FindParamDef("Integer"), "InitialMoveState", "Which of the following move states do we start at?", 0);
    AddParam(m_moveStates.get(), "MoveStates",
             "An Array of all possible move states this creature can enter. Move states can represent anything from "
             "walking, running, sneaking, to special moves, like jumps and lunge attacks, or even reactions like "
             "crashing or getting hit. Move states are independent of constraints, such as following paths, going up "
             "ladders, or climbing walls. Animation is handled on a case-by-case basis, but often, each movestate "
             "will have its own animation. ",
             0);
}

// The defaults below go to fixed offsets, which fit only a record of the expected size. With any
// other size the record is left entirely untouched, without even the base initialisation.
void CCreatureConstantsDef::InitInstance(void* data) const
{
    if (!data || GetInstanceSize() != CreatureLayout::CREATURE_SIZE)
        return;
    CMultiParamDef::InitInstance(data);
    using namespace CreatureLayout;
    StoreParamField<float>(data, 2.0f, CREATURE_GRAVITY);
    StoreParamField<float>(data, 100.0f, CREATURE_MASS);
    StoreParamField<int32_t>(data, 0, CREATURE_APPLY_ROTATIONS);
    StoreParamField<int32_t>(data, 0, CREATURE_INITIAL_STATE);
    // Gives the new record a move state to start with, so that the initial state index 0 stored
    // above has an element to refer to.
    m_moveStates->InsertElement(static_cast<uint8_t*>(data) + CREATURE_MOVE_STATES, -1);
}

// Returns the registered definition, creating it on the first successful call. Failures are not
// remembered, so a call made too early returns null and a later one tries again.
CMultiParamDef* GetCreatureConstantsDef()
{
    CParamDef* found = FindParamDef(CREATURE_CONSTANTS);
    if (!found)
    {
        CParamManager* manager = GetParamManager();
        // The move state's name and its curves need these two definitions. Building without them
        // would leave members undefined, so nothing is created until both are registered.
        if (!manager || !manager->FindParamDef("String") || !manager->FindParamDef("4DVector"))
            return nullptr;
        auto* def = new CCreatureConstantsDef();
        // A layout other than the readers' would make them read the wrong bytes.
        if (def->GetInstanceSize() != CreatureLayout::CREATURE_SIZE || !manager->RegisterParamDef(def))
        {
            // Until registration succeeds the definition still belongs to this function, so both a
            // size mismatch and a refused registration have to free it.
            delete def;
            return nullptr;
        }
        found = FindParamDef(CREATURE_CONSTANTS);
    }
    // Gives null when the name is registered to a definition of some other type.
    return dynamic_cast<CMultiParamDef*>(found);
}

// ---------------------------------------------------------------------------------------------
// Readers

bool ReadCreatureConstants(const void* record, CCreatureConstants& out)
{
    // The result is reset before any check, so a caller that ignores a false return still holds
    // the struct's defaults and nothing from an earlier read.
    out = CCreatureConstants();
    if (!record)
        return false;
    using namespace CreatureLayout;
    const auto* data = static_cast<const uint8_t*>(record);
    out.m_gravityScalar = LoadFloat(data, CREATURE_GRAVITY);
    out.m_mass = LoadFloat(data, CREATURE_MASS);
    out.m_applyRotationsToCollisionBody = LoadParamField<int32_t>(data, CREATURE_APPLY_ROTATIONS) != 0;
    out.m_initialMoveState = LoadParamField<int32_t>(data, CREATURE_INITIAL_STATE);
    out.m_moveStateCount = CVectorParamDef::GetCount(data + CREATURE_MOVE_STATES);
    // A count without an element array is reported as 0, so a nonzero count means there are
    // elements to read.
    if (!CVectorParamDef::GetElements(data + CREATURE_MOVE_STATES))
        out.m_moveStateCount = 0;
    return true;
}

// Finds the bytes of one move state, or null for a null record, an empty array or an index outside
// it. With two states, index 1 gives the address MOVE_SIZE bytes after the first element, and
// index 2 gives null.
static const uint8_t* MoveState(const void* record, int32_t index)
{
    if (!record || index < 0)
        return nullptr;
    const auto* vector = static_cast<const uint8_t*>(record) + CreatureLayout::CREATURE_MOVE_STATES;
    const uint8_t* elements = CVectorParamDef::GetElements(vector);
    // The cast to unsigned is sound because negative indices were turned away above.
    if (!elements || uint32_t(index) >= CVectorParamDef::GetCount(vector))
        return nullptr;
    return elements + size_t(index) * CreatureLayout::MOVE_SIZE;
}

// Copies one state into the struct, group by group, each group read relative to the start of its
// nested record. On failure out holds the struct's defaults, which is what a creature whose record
// has no states works with.
bool ReadCreatureMoveConstants(const void* record, int32_t index, CCreatureMoveConstants& out)
{
    out = CCreatureMoveConstants();
    const uint8_t* state = MoveState(record, index);
    if (!state)
        return false;
    using namespace CreatureLayout;
    const uint8_t* c = state + MOVE_CONTROL;
    out.m_moveInputRampRate = Load3(c, 0);
    out.m_airInputScalar = LoadFloat(c, 12);
    out.m_inputScalarForwardBack = Load2(c, 16);
    out.m_inputScalarLeftRight = Load2(c, 24);
    out.m_inputScalarUpDown = Load2(c, 32);
    out.m_rotationalAcceleration = Load2(c, 40);
    out.m_maxRotationalSpeed = Load2(c, 48);
    out.m_pitchMaxValue = LoadFloat(c, 56);
    out.m_rollFactor = LoadFloat(c, 60);
    Load4(c, 64, out.m_turnSpeedCurve);

    const uint8_t* p = state + MOVE_POWER;
    out.m_powerAxisScalar = Load3(p, 0);
    out.m_accelForce = LoadFloat(p, 12);
    out.m_autoDecelerateFactor = LoadFloat(p, 16);
    out.m_maxSpeedBegin = LoadFloat(p, 20);
    out.m_maxSpeedEnd = LoadFloat(p, 24);
    out.m_contactAngleFactorBegin = LoadFloat(p, 28);
    out.m_contactAngleFactorEnd = LoadFloat(p, 32);

    const uint8_t* f = state + MOVE_FRICTION;
    out.m_viscousDragAir = LoadFloat(f, 0);
    out.m_viscousDragGroundFront = LoadFloat(f, 4);
    out.m_viscousDragGroundSide = LoadFloat(f, 8);
    out.m_contactFrictionFactor = LoadFloat(f, 12);

    const uint8_t* k = state + MOVE_CONTACT;
    out.m_contactValidTime = LoadFloat(k, 0);
    // Read as an integer, not through LoadFloat, which would reinterpret the bits of a small
    // number such as 2 as a tiny float.
    out.m_contactOrientType = LoadParamField<int32_t>(k, 4);
    out.m_orientationBlendBuffer = LoadFloat(k, 8);
    out.m_maxGroundAngleThreshold = LoadFloat(k, 12);
    out.m_maxBlendTransitionAngle = LoadFloat(k, 16);
    out.m_precontactDistanceCheck = LoadFloat(k, 20);
    out.m_refPointsRaytraceDist = Load3(k, 24);
    out.m_applyPitchToMesh = LoadParamField<int32_t>(k, 36) != 0;

    const uint8_t* t = state + MOVE_TRANSITION;
    out.m_initialImpulse = Load3(t, 0);
    out.m_blendTime = LoadFloat(t, 12);
    out.m_duration = LoadFloat(t, 16);
    Load4(t, 20, out.m_powerScalarCurve);
    Load4(t, 36, out.m_inputScalarCurve);
    return true;
}

// Null means there is no such state, which lets a caller tell a missing state from one whose name
// is empty.
const char* GetCreatureMoveStateName(const void* record, int32_t index)
{
    const uint8_t* state = MoveState(record, index);
    return state ? CStringParamDef::GetText(state + CreatureLayout::MOVE_NAME) : nullptr;
}
