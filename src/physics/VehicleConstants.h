// The "VehicleConstants" record that tunes a vehicle: the chassis' rigid-body constants, steering
// and keyboard control, the engine's torque curve, the transmission and one record per wheel.
// Only the top-level record is registered by name; its "ControlConstants" lives inside it and never
// meets the creature record of that name. Readers decode the packed record into the plain structs
// below, whose member initialisers are the record's defaults.
#pragma once

#include "core/Vector.h"
#include "physics/BodyConstants.h"
#include "physics/CreatureConstants.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMeshInstance;

// The packed record as it lies in a parameter block; only readers look inside.
struct CVehicleConstants;

struct CWheelConstants
{
    int32_t m_axleNumber = 0;
    float m_radius = 0.4f;
    float m_width = 0.2f;
    float m_mass = 8.0f;
    float m_friction = 2.0f;
    float m_drag = 0.05f;
    C3DVector m_chassisAttachPoint;
    C3DVector m_suspensionDirection = {0.0f, 0.0f, -1.0f};
    float m_maxExtension = 0.35f;
    float m_shockStrength = 50.0f;
    float m_dampingCompression = 3.0f;
    float m_dampingExtension = 3.0f;
    float m_maxBrakingTorque = 1200.0f;
    bool m_handbrakeEnable = true;
    float m_engineTorqueScalar = 1.0f;
    float m_steerDirectionMultiplier = 1.0f;
};

struct CVehicleSettings
{
    CRigidBodyConstants m_chassis = {0, 0.05f, 0.05f, 750.0f, 0.0f, 1.0f};
    // Control.
    float m_maxTurnRadians = 1.2f;
    float m_turnLimiterCurve[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float m_keyboardTurnRate = 1.0f;
    float m_keyboardTurnRecoveryRate = 2.0f;
    float m_keyboardThrottleRampRate = 1.0f;
    float m_joyInitialTurnRampSlope = 0.6f;
    float m_joyInitialTRSInputLevel = 0.5f;
    // Engine.
    float m_torque = 800.0f;
    float m_minRPM = 1000.0f;
    float m_optRPM = 4000.0f;
    float m_maxRPM = 6000.0f;
    float m_torqueFactorAtMinRPM = 1.0f;
    float m_torqueFactorAtMaxRPM = 1.0f;
    float m_resistanceFactorAtMinRPM = 0.0f;
    float m_resistanceFactorAtOptRPM = 0.0f;
    float m_resistanceFactorAtMaxRPM = 0.0f;
    // Transmission.
    float m_downshiftRPM = 3000.0f;
    float m_upshiftRPM = 5000.0f;
    float m_topSpeedKPH = 200.0f;
    float m_clutchDelayTime = 0.0f;
    float m_reverseGearRatio = 0.75f;
    std::vector<float> m_gears = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f};
    std::vector<CWheelConstants> m_wheels;
};

// Where each record's members lie (every record is packed, no padding).
namespace VehicleLayout
{
constexpr uint32_t WHEEL_SIZE = 80;
constexpr uint32_t CONTROL_SIZE = 40;
constexpr uint32_t ENGINE_SIZE = 36;
constexpr uint32_t TRANSMISSION_GEARS = 20;
constexpr uint32_t TRANSMISSION_SIZE = TRANSMISSION_GEARS + VECTOR_INSTANCE_SIZE;
constexpr uint32_t CHASSIS = 0;
constexpr uint32_t CONTROL = CHASSIS + 4 * RIGID_MEMBER_COUNT;
constexpr uint32_t ENGINE = CONTROL + CONTROL_SIZE;
constexpr uint32_t TRANSMISSION = ENGINE + ENGINE_SIZE;
constexpr uint32_t WHEELS = TRANSMISSION + TRANSMISSION_SIZE;
constexpr uint32_t VEHICLE_SIZE = WHEELS + VECTOR_INSTANCE_SIZE;
} // namespace VehicleLayout

class CWheelConstDef : public CCreatureRecordDef
{
public:
    CWheelConstDef();
    const char* GetClassNameText() const override { return "class CWheelConstDef"; }
};

class CEngineConstDef : public CCreatureRecordDef
{
public:
    CEngineConstDef();
    const char* GetClassNameText() const override { return "class CEngineConstDef"; }
};

// Five plain members and the gear ratios ("NumberVector").
class CTransmissionConstDef : public CCreatureRecordDef
{
public:
    CTransmissionConstDef();
    // The plain defaults, then the five default gears.
    void InitInstance(void* data) const override;
    const char* GetClassNameText() const override { return "class CTransmissionConstDef"; }
};

class CVehicleControlConstDef : public CCreatureRecordDef
{
public:
    CVehicleControlConstDef();
    const char* GetClassNameText() const override { return "class CVehicleControlConstDef"; }
};

// The whole vehicle; owns its member records and the wheel vector.
class CVehicleConstantsDef : public CMultiParamDef
{
public:
    // Needs the registered "RigidBodyConstants" and basic types.
    CVehicleConstantsDef();
    // Every member's defaults, the chassis mass 750, no wheels.
    void InitInstance(void* data) const override;
    const char* GetClassNameText() const override { return "class CVehicleConstantsDef"; }

    CVectorParamDef* GetWheelsDef() const { return m_wheels.get(); }

private:
    std::unique_ptr<CVehicleControlConstDef> m_control;
    std::unique_ptr<CEngineConstDef> m_engine;
    std::unique_ptr<CTransmissionConstDef> m_transmission;
    std::unique_ptr<CWheelConstDef> m_wheel;
    std::unique_ptr<CVectorParamDef> m_wheels;
};

// The registered "VehicleConstants", built and registered on first request; null without a
// parameter manager or before its basic types exist.
CMultiParamDef* GetVehicleConstantsDef();

// Fills a "VehicleConstants" record (already allocated, not yet initialised) from a vehicle mesh:
// one wheel per consecutive "JOINT_Wheel_%d" node, sized from its "Wheel_%d" mesh.
void BuildDefaultVehicleConstants(void* record, CMeshInstance* mesh);

// The number of wheels in the record (0 for null).
uint32_t GetVehicleWheelCount(const CVehicleConstants* record);
// The bytes the decoder reads (the record, its gear ratios, its wheels) in one run, replacing
// out's contents: equal runs decode alike. Empty for null.
void SnapshotVehicleConstants(const CVehicleConstants* record, std::vector<uint8_t>& out);
// Decodes the record; false (with the defaults) for null. Values that are not finite read as 0.
bool ReadVehicleConstants(const CVehicleConstants* record, CVehicleSettings& out);
// The chassis' "RigidBodyConstants" (the record's first six words).
bool ReadVehicleChassisConstants(const CVehicleConstants* record, CRigidBodyConstants& out);
