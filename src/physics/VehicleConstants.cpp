/*
 * Defines the parameter layout of a vehicle's constants and turns records of that layout into
 * plain settings. The row tables give each member's name, kind, default and help text; the
 * definition classes build the record's sections from them, and one whole-vehicle definition is
 * registered by name on first request. A record is filled with defaults, optionally fitted to a
 * mesh's wheels, and later read back at fixed byte offsets. Those offsets repeat the order of the
 * rows and of the AddParam calls, so tables, constructors and readers must change together.
 */
#include "physics/VehicleConstants.h"

#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "params/ParamManager.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace
{

constexpr const char* VEHICLE_CONSTANTS = "VehicleConstants";
// Written over the rigid body definition's own default mass, which the chassis section would
// otherwise keep.
constexpr float CHASSIS_MASS = 750.0f;
constexpr float DEFAULT_GEARS[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f};

using K = CreatureMemberKind;

// Row order decides the byte offsets that ReadWheel and BuildDefaultVehicleConstants use. Six
// four-byte members fill bytes 0 to 23, the two vectors start at 24 and 36, MaxExtension follows
// at 48, and SteerDirectionMultiplier is last at 76. A row inserted in the middle shifts
// everything after it.
const CreatureMemberRow WHEEL_ROWS[] = {
    {"AxleNumber", K::Integer, {0.0f}, "Axle number for this wheel, starting with zero in the front."},
    {"Radius", K::Limited, {0.4f}, "Wheel Collision Radius"},
    {"Width", K::Limited, {0.2f}, "Wheel Collision Width"},
    {"Mass", K::Limited, {8.0f}, "Wheel Mass"},
    {"Friction",
     K::Limited,
     {2.0f},
     "Wheel Friction, controls surface grip and thus maximum allowable acceleration, as well as skidding and "
     "cornering. Values typically between 1.0 and 2.0"},
    {"Drag", K::LimitedUnit, {0.05f}, "Drag - rolling friction in the spinning of the wheels."},
    {"ChassisAttachPoint",
     K::Vector3,
     {0.0f, 0.0f, 0.0f},
     "Position of the top of the wheel at its highest point. Must be inside the chassis. This is specified "
     "in "
     "chassis coordinates. "},
    {"SuspensionDirection",
     K::Vector3,
     {0.0f, 0.0f, -1.0f},
     "Direction of wheel suspension down from the wheel attach point. This is specified in Chassis "
     "Coordinates."},
    {"MaxExtension", K::Limited, {0.35f}, "Max Shock Extension"},
    {"ShockStrength", K::Limited, {50.0f}, "Shock Strength"},
    {"DampingCompression",
     K::Limited,
     {3.0f},
     "Damping value when shocks come together. Small values tend to oscillate."},
    {"DampingExtension",
     K::Limited,
     {3.0f},
     "Damping value when shocks separate. Small values tend to oscillate."},
    {"MaxBrakingTorque", K::Limited, {1200.0f}, "Max Braking Torque."},
    {"HandbrakeEnable", K::Boolean, {1.0f}, "Is this wheel connected to the handbrake?"},
    {"EngineTorqueScalar", K::Limited, {1.0f}, "Is this wheel powered by the engine? (2WD vs 4WD)."},
    {"SteerDirectionMultiplier",
     K::Limited,
     {1.0f},
     "1.0 == full steering. 0 == fixed. -1.0 == opposite direction."},
};

// Nine four-byte members, read back in this order at offsets 0 to 32.
const CreatureMemberRow ENGINE_ROWS[] = {
    {"Torque", K::Limited, {800.0f}, "Maximum Engine Power (at optimum RPM)."},
    {"MinRPM", K::Limited, {1000.0f}, "Minimum RPM"},
    {"OptRPM", K::Limited, {4000.0f}, "Optimum RPM"},
    {"MaxRPM", K::Limited, {6000.0f}, "Maximum RPM"},
    {"TorqueFactorAtMinRPM", K::LimitedUnit, {1.0f}, "Percentage Max Torque at MinRPM"},
    {"TorqueFactorAtMaxRPM", K::LimitedUnit, {1.0f}, "Percentage Max Torque at MaxRPM"},
    {"ResistanceFactorAtMinRPM", K::LimitedUnit, {0.0f}, "Resistance Factor at MinRPM"},
    {"ResistanceFactorAtOptRPM", K::LimitedUnit, {0.0f}, "Resistance Factor at OptRPM"},
    {"ResistanceFactorAtMaxRPM", K::LimitedUnit, {0.0f}, "Resistance Factor at MaxRPM"},
};

// These five rows take bytes 0 to 19. The gear vector is not a row; the constructor of
// CTransmissionConstDef adds it behind them.
const CreatureMemberRow TRANSMISSION_ROWS[] = {
    {"DownshiftRPM", K::Limited, {3000.0f}, "If the RPM gets below this point, we downshift."},
    {"UpshiftRPM", K::Limited, {5000.0f}, "If the RPM gets above this point, we upshift."},
    {"TopSpeedKPH",
     K::Limited,
     {200.0f},
     "Top Speed in KPH - this is used to calculate the primary transmission ratio, which is a scalar for all "
     "the "
     "gear ratios. A gear ratio of 1 will have the engine running at maxRPM at this top speed."},
    {"ClutchDelayTime", K::Limited, {0.0f}, "Simulate a delay for shifting"},
    {"ReverseGearRatio", K::Limited, {0.75f}, "Gear ratio (relative to primary) for reverse."},
};

// The curve takes four floats, so it covers bytes 4 to 19 and KeyboardTurnRate is read at 20.
const CreatureMemberRow CONTROL_ROWS[] = {
    {"MaxTurnRadians", K::Limited, {1.2f}, "Maximum Wheel Turning Angle."},
    {"TurnLimiterCurve",
     K::Vector4,
     {1.0f, 1.0f, 1.0f, 1.0f},
     "Limit the max turning amount of the wheels using a 4 point function from zero to TopSpeedKPH (in "
     "transmission params).Set the value to 1.0 to get the maximum turn amount in the wheels."},
    {"KeyboardTurnRate", K::Limited, {1.0f}, "Keyboard Turn rate."},
    {"KeyboardTurnRecoveryRate", K::Limited, {2.0f}, "Keyboard Turn recovery rate."},
    {"KeyboardThrottleRampRate", K::Limited, {1.0f}, "Keyboard time to max throttle."},
    {"JoyInitialTurnRampSlope", K::Limited, {0.6f}, ""},
    {"JoyInitialTRSInputLevel", K::Limited, {0.5f}, ""},
};

// Takes the length from the array type, so a table can grow without a separate count to maintain.
template <size_t N> constexpr int32_t Count(const CreatureMemberRow (&)[N])
{
    return int32_t(N);
}

// A NaN or infinity in the record is read as 0, which keeps it out of the settings. Integer
// members bypass this and are loaded directly.
float LoadFloat(const uint8_t* data, uint32_t offset)
{
    const float value = LoadParamField<float>(data, offset);
    return std::isfinite(value) ? value : 0.0f;
}

// Each component is filtered on its own, so one bad component becomes 0 and the other two survive.
C3DVector Load3(const uint8_t* data, uint32_t offset)
{
    return {LoadFloat(data, offset), LoadFloat(data, offset + 4), LoadFloat(data, offset + 8)};
}

const uint8_t* Bytes(const CVehicleConstants* record)
{
    return reinterpret_cast<const uint8_t*>(record);
}

// Expects a pointer to the start of one wheel element, not to the record; the offsets are relative
// to that element.
void ReadWheel(const uint8_t* w, CWheelConstants& out)
{
    out.m_axleNumber = LoadParamField<int32_t>(w, 0);
    out.m_radius = LoadFloat(w, 4);
    out.m_width = LoadFloat(w, 8);
    out.m_mass = LoadFloat(w, 12);
    out.m_friction = LoadFloat(w, 16);
    out.m_drag = LoadFloat(w, 20);
    out.m_chassisAttachPoint = Load3(w, 24);
    out.m_suspensionDirection = Load3(w, 36);
    out.m_maxExtension = LoadFloat(w, 48);
    out.m_shockStrength = LoadFloat(w, 52);
    out.m_dampingCompression = LoadFloat(w, 56);
    out.m_dampingExtension = LoadFloat(w, 60);
    out.m_maxBrakingTorque = LoadFloat(w, 64);
    out.m_handbrakeEnable = LoadParamField<int32_t>(w, 68) != 0;
    out.m_engineTorqueScalar = LoadFloat(w, 72);
    out.m_steerDirectionMultiplier = LoadFloat(w, 76);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Member records

CWheelConstDef::CWheelConstDef() : CCreatureRecordDef("WheelConstants", WHEEL_ROWS, Count(WHEEL_ROWS)) {}

CEngineConstDef::CEngineConstDef() : CCreatureRecordDef("EngineConstants", ENGINE_ROWS, Count(ENGINE_ROWS)) {}

CTransmissionConstDef::CTransmissionConstDef()
    : CCreatureRecordDef("TransmissionConstants", TRANSMISSION_ROWS, Count(TRANSMISSION_ROWS))
{
    // Added after the base constructor has taken the rows, so the gears' member index equals
    // m_rowCount, which InitInstance relies on.
    AddParam(FindParamDef("NumberVector"), "Gears",
             "An Array of gears and their gear ratios (relative to the primary)", 0);
}

void CTransmissionConstDef::InitInstance(void* data) const
{
    if (!data)
        return;
    // The base call must come first: it sets up the members, and the gears are then appended to
    // the vector.
    CCreatureRecordDef::InitInstance(data);
    // Rows occupy indices 0 to m_rowCount - 1, so this index is the first member behind them, the
    // gear vector.
    const ParamMember* gears = GetMember(m_rowCount);
    auto* vectorDef = gears ? dynamic_cast<CVectorParamDef*>(gears->m_definition) : nullptr;
    if (!vectorDef)
        return;
    uint8_t* vector = static_cast<uint8_t*>(data) + gears->m_offset;
    for (float ratio : DEFAULT_GEARS)
    {
        // Index -1 appends, and the result is the new element count. The element pointer is
        // fetched again after each insert, so the loop does not depend on the array staying where
        // it was.
        const uint32_t count = vectorDef->InsertElement(vector, -1);
        uint8_t* elements = CVectorParamDef::GetElements(vector);
        // A count of 0 means nothing was inserted; without this test count - 1 would wrap to a
        // huge index.
        if (count == 0 || !elements)
            return;
        // The new element is the last one: for the ratio 1.0 the count is 3, so it is stored at
        // byte 8.
        StoreParamField<float>(elements, ratio, size_t(count - 1) * sizeof(float));
    }
}

CVehicleControlConstDef::CVehicleControlConstDef()
    : CCreatureRecordDef("ControlConstants", CONTROL_ROWS, Count(CONTROL_ROWS))
{
}

// ---------------------------------------------------------------------------------------------
// The whole vehicle

CVehicleConstantsDef::CVehicleConstantsDef() : CMultiParamDef(VEHICLE_CONSTANTS)
{
    // This object owns the section definitions and AddParam gets bare pointers to them, so they
    // have to live as long as the definition itself.
    m_control = std::make_unique<CVehicleControlConstDef>();
    m_engine = std::make_unique<CEngineConstDef>();
    m_transmission = std::make_unique<CTransmissionConstDef>();
    m_wheel = std::make_unique<CWheelConstDef>();
    // The vector definition is built around the wheel definition, which therefore has to exist
    // first.
    m_wheels = std::make_unique<CVectorParamDef>(m_wheel.get());
    // The order of these calls is the order of the sections in the record and has to agree with
    // VehicleLayout. The chassis definition is fetched from outside and not owned here.
    AddParam(GetRigidBodyConstantsDef(), "ChassisBody", "", 0);
    AddParam(m_control.get(), "ControlConstants", "", 0);
    AddParam(m_engine.get(), "EngineConstants", "", 0);
    AddParam(m_transmission.get(), "TransmissionConstants", "", 0);
    AddParam(m_wheels.get(), "Wheels", "", 0);
}

void CVehicleConstantsDef::InitInstance(void* data) const
{
    // With a different instance size the VehicleLayout offsets would not fit, so the record is
    // left untouched.
    if (!data || GetInstanceSize() != VehicleLayout::VEHICLE_SIZE)
        return;
    CMultiParamDef::InitInstance(data);
    // Stored after the base initialization, which would otherwise overwrite it. The factor 4 turns
    // a member index into a byte offset.
    StoreParamField<float>(data, CHASSIS_MASS, VehicleLayout::CHASSIS + 4 * RIGID_MASS_TOTAL);
}

CMultiParamDef* GetVehicleConstantsDef()
{
    // Later calls end here with the registered definition; only the first successful call builds
    // one.
    CParamDef* found = FindParamDef(VEHICLE_CONSTANTS);
    if (!found)
    {
        CParamManager* manager = GetParamManager();
        // The sections are built from these definitions, so nothing is created until they can be
        // found. A call that comes too early returns null and a later one can still succeed.
        if (!manager || !manager->FindParamDef("NumberVector") || !manager->FindParamDef("4DVector") ||
            !GetRigidBodyConstantsDef())
            return nullptr;
        auto* def = new CVehicleConstantsDef();
        // A layout other than the readers' would make them read the wrong bytes.
        if (def->GetInstanceSize() != VehicleLayout::VEHICLE_SIZE || !manager->RegisterParamDef(def))
        {
            // On failure the definition is still ours to delete; after a successful registration
            // it is not deleted here.
            delete def;
            return nullptr;
        }
        found = FindParamDef(VEHICLE_CONSTANTS);
    }
    // Gives null when the name belongs to a definition of another kind.
    return dynamic_cast<CMultiParamDef*>(found);
}

// ---------------------------------------------------------------------------------------------
// Default record from a mesh

void BuildDefaultVehicleConstants(void* record, CMeshInstance* mesh)
{
    // The concrete type is needed for GetWheelsDef further down.
    auto* def = dynamic_cast<CVehicleConstantsDef*>(GetVehicleConstantsDef());
    if (!record || !def)
        return;
    // Done before the mesh is looked at, so a null mesh still leaves a record with the defaults,
    // just without wheels added from nodes.
    def->InitInstance(record);
    if (!mesh)
        return;

    char text[48];
    // Counts consecutive joint names from 0 and stops at the first gap: joints 0, 1 and 3 give a
    // count of 2.
    uint32_t count = 0;
    for (;; ++count)
    {
        std::snprintf(text, sizeof(text), "JOINT_Wheel_%u", count);
        if (!mesh->FindNode(text, false))
            break;
    }

    // Splits the engine torque evenly, so four wheels get 0.25 each and the scalars add up to 1.
    // The test avoids dividing by zero on a mesh without wheel joints.
    const float share = count > 0 ? 1.0f / float(count) : 0.0f;
    uint8_t* wheels = static_cast<uint8_t*>(record) + VehicleLayout::WHEELS;
    for (uint32_t j = 0; j < count; ++j)
    {
        const uint32_t n = def->GetWheelsDef()->InsertElement(wheels, -1);
        uint8_t* elements = CVectorParamDef::GetElements(wheels);
        // The wheel vector must have started empty and grown by exactly one, or j would not
        // address the new element. Wheels already written stay in the record.
        if (n != j + 1 || !elements)
            return;
        uint8_t* w = elements + size_t(j) * VehicleLayout::WHEEL_SIZE;
        // Wheels are paired by number: 0 and 1 are on axle 0, 2 and 3 on axle 1. Only the first
        // pair steers; the others get a multiplier of 0.
        StoreParamField<int32_t>(w, int32_t(j / 2), 0);
        StoreParamField<float>(w, j < 2 ? 1.0f : 0.0f, 76);
        StoreParamField<float>(w, share, 72);

        std::snprintf(text, sizeof(text), "Wheel_%u", j);
        CXFormNode* node = mesh->FindNode(text, true);
        // Without a wheel node the wheel keeps its default size and attach point.
        if (!node)
            continue;
        // Starts from the default radius in the new element, which still serves the attach point
        // below when the node is not a mesh instance.
        float radius = LoadFloat(w, 4);
        if (auto* instance = dynamic_cast<CMeshInstance*>(node); instance && instance->GetMesh())
        {
            const CBox& box = instance->GetMesh()->m_localBounds;
            // Half the height of the mesh's local box: z from -0.4 to 0.4 gives a radius of 0.4.
            radius = 0.5f * (box.m_max.z - box.m_min.z);
            StoreParamField<float>(w, radius, 4);
            StoreParamField<float>(w, 0.5f * (box.m_max.y - box.m_min.y), 8);
        }
        C3DVector attach = node->GetLocalTransform().m_position;
        // Lifts the attach point above the node's local position by 0.3 of the radius, 0.12 for a
        // radius of 0.4.
        attach.z += 0.3f * radius;
        StoreParamField<float>(w, attach.x, 24);
        StoreParamField<float>(w, attach.y, 28);
        StoreParamField<float>(w, attach.z, 32);
        StoreParamField<float>(w, 0.0f, 36);
        StoreParamField<float>(w, 0.0f, 40);
        StoreParamField<float>(w, -1.0f, 44);
    }
}

// ---------------------------------------------------------------------------------------------
// Readers

uint32_t GetVehicleWheelCount(const CVehicleConstants* record)
{
    if (!record)
        return 0;
    const uint8_t* wheels = Bytes(record) + VehicleLayout::WHEELS;
    // A vector without an element array counts as empty whatever its count says, so callers can
    // index up to the result.
    return CVectorParamDef::GetElements(wheels) ? CVectorParamDef::GetCount(wheels) : 0;
}

bool ReadVehicleChassisConstants(const CVehicleConstants* record, CRigidBodyConstants& out)
{
    // Reset first, so the caller holds complete defaults even when the answer is false, and any
    // field not read below keeps its default.
    out = CVehicleSettings().m_chassis;
    if (!record)
        return false;
    const uint8_t* c = Bytes(record) + VehicleLayout::CHASSIS;
    out.m_materialType = LoadParamField<int32_t>(c, 0);
    out.m_linearDamping = LoadFloat(c, 4);
    out.m_angularDamping = LoadFloat(c, 8);
    out.m_massTotal = LoadFloat(c, 12);
    out.m_lockStrength = LoadFloat(c, 16);
    out.m_gravityScalar = LoadFloat(c, 20);
    return true;
}

void SnapshotVehicleConstants(const CVehicleConstants* record, std::vector<uint8_t>& out)
{
    out.clear();
    if (!record)
        return;
    using namespace VehicleLayout;
    const uint8_t* bytes = Bytes(record);
    // The record has a fixed size and the gears and wheels lie outside it, so their bytes are
    // appended after it. A changed gear ratio or wheel value thus changes the snapshot even where
    // the record's own bytes stay the same.
    out.insert(out.end(), bytes, bytes + VEHICLE_SIZE);
    const uint8_t* gearVector = bytes + TRANSMISSION + TRANSMISSION_GEARS;
    if (const uint8_t* gears = CVectorParamDef::GetElements(gearVector))
        out.insert(out.end(), gears, gears + size_t(CVectorParamDef::GetCount(gearVector)) * 4);
    if (const uint8_t* wheels = CVectorParamDef::GetElements(bytes + WHEELS))
        out.insert(out.end(), wheels, wheels + size_t(GetVehicleWheelCount(record)) * WHEEL_SIZE);
}

bool ReadVehicleConstants(const CVehicleConstants* record, CVehicleSettings& out)
{
    // Drops whatever the caller's object held before; a null record leaves it at the defaults with
    // a false result.
    out = CVehicleSettings();
    if (!record)
        return false;
    using namespace VehicleLayout;
    ReadVehicleChassisConstants(record, out.m_chassis);
    const uint8_t* c = Bytes(record) + CONTROL;
    out.m_maxTurnRadians = LoadFloat(c, 0);
    // Control point i lies at 4 + 4 * i, so the last one is at byte 16, just before the turn rate
    // at 20.
    for (int i = 0; i < 4; ++i)
        out.m_turnLimiterCurve[i] = LoadFloat(c, 4 + 4 * uint32_t(i));
    out.m_keyboardTurnRate = LoadFloat(c, 20);
    out.m_keyboardTurnRecoveryRate = LoadFloat(c, 24);
    out.m_keyboardThrottleRampRate = LoadFloat(c, 28);
    out.m_joyInitialTurnRampSlope = LoadFloat(c, 32);
    out.m_joyInitialTRSInputLevel = LoadFloat(c, 36);

    const uint8_t* e = Bytes(record) + ENGINE;
    out.m_torque = LoadFloat(e, 0);
    out.m_minRPM = LoadFloat(e, 4);
    out.m_optRPM = LoadFloat(e, 8);
    out.m_maxRPM = LoadFloat(e, 12);
    out.m_torqueFactorAtMinRPM = LoadFloat(e, 16);
    out.m_torqueFactorAtMaxRPM = LoadFloat(e, 20);
    out.m_resistanceFactorAtMinRPM = LoadFloat(e, 24);
    out.m_resistanceFactorAtOptRPM = LoadFloat(e, 28);
    out.m_resistanceFactorAtMaxRPM = LoadFloat(e, 32);

    const uint8_t* t = Bytes(record) + TRANSMISSION;
    out.m_downshiftRPM = LoadFloat(t, 0);
    out.m_upshiftRPM = LoadFloat(t, 4);
    out.m_topSpeedKPH = LoadFloat(t, 8);
    out.m_clutchDelayTime = LoadFloat(t, 12);
    out.m_reverseGearRatio = LoadFloat(t, 16);
    // The record's gears replace any already in the settings rather than extending them, so a
    // record without gears yields an empty list.
    out.m_gears.clear();
    const uint8_t* gears = CVectorParamDef::GetElements(t + TRANSMISSION_GEARS);
    const uint32_t gearCount = gears ? CVectorParamDef::GetCount(t + TRANSMISSION_GEARS) : 0;
    for (uint32_t i = 0; i < gearCount; ++i)
        out.m_gears.push_back(LoadFloat(gears, 4 * i));

    const uint8_t* wheels = CVectorParamDef::GetElements(Bytes(record) + WHEELS);
    const uint32_t wheelCount = GetVehicleWheelCount(record);
    // Sized once to the record's count, then each wheel is filled in place, keeping the wheel
    // order of the record.
    out.m_wheels.resize(wheelCount);
    for (uint32_t i = 0; i < wheelCount && wheels; ++i)
        ReadWheel(wheels + size_t(i) * WHEEL_SIZE, out.m_wheels[i]);
    return true;
}
