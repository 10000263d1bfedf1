// The driveable body: a body whose collision body is a vehicle body. Every tick the driving
// player's controls (or an action script's steering requests) become the vehicle body's throttle,
// steering and handbrake, the vehicle body steps its wheel model, each wheel feeds its skid-mark
// strip and the engine sound follows the engine's RPM. Two corrective actions (righting in the air,
// flipping back onto the wheels on command) exist once for all vehicles: the first player-driven
// tick creates them, every player-driven tick binds them to its own body and applies them, and
// deleting any vehicle deletes them.
#pragma once

#include "app/GameObject.h"
#include "core/Vector.h"
#include "level/AIGameObject.h"
#include "physics/Body.h"

#include <cstdint>
#include <memory>

class CCollisionBody;
class CShadedMesh;
class CSkidMarkStrip;
class CTriggeredSound;
class CVehicleBody;
struct CVehicleSettings;
struct CXForm;

// The type number a vehicle answers with itself (its object class is OBJECT_CLASS_VEHICLE).
constexpr int32_t OBJECT_TYPE_VEHICLE = 9;

// Control actions of the driving controls.
constexpr int32_t VEHICLE_ACTION_FORWARD = 47;
constexpr int32_t VEHICLE_ACTION_BACK = 48;
constexpr int32_t VEHICLE_ACTION_LEFT = 49;
constexpr int32_t VEHICLE_ACTION_RIGHT = 50;
constexpr int32_t VEHICLE_ACTION_HANDBRAKE = 68;
constexpr int32_t VEHICLE_ACTION_FLIP = 70;

// Local trigger ids the vehicle answers.
constexpr int32_t VEHICLE_TRIGGER_ENGINE = 41;
constexpr int32_t VEHICLE_TRIGGER_ACCELERATING = 42;
constexpr int32_t VEHICLE_TRIGGER_REVERSING = 43;
constexpr int32_t VEHICLE_TRIGGER_BRAKING = 44;
constexpr int32_t VEHICLE_TRIGGER_SKIDDING = 48;

// Skid marks: the fixed update step, the strips' life in updates, their material, depth and
// projection.
constexpr float VEHICLE_SKID_STEP = 0.066f;
constexpr uint32_t VEHICLE_SKID_MAX_AGE = 100;
constexpr const char* VEHICLE_SKID_MATERIAL = "data/textures/skidmarks.tga";
constexpr float VEHICLE_SKID_DEPTH = 1.0f;

// The engine sound's parameter, 0 at MinRPM and 1 at MaxRPM.
constexpr const char* VEHICLE_RPM_PARAMETER = "RPM";

// Steering toward a point: nearer than this the vehicle stops; a forward speed above this (along
// the mesh's forward axis) takes the handbrake instead of backing up; a target angle beyond this
// counts as behind (0.9 pi).
constexpr float VEHICLE_STEER_ARRIVE_DISTANCE = 2.0f;
constexpr float VEHICLE_STEER_FORWARD_SPEED = 2.0f;
constexpr float VEHICLE_STEER_BEHIND_ANGLE = 2.8274334f;
// The steering gains per unit of speed (the angle's and the angle rate's).
constexpr float VEHICLE_STEER_SPEED_GAIN = 0.025f;
constexpr float VEHICLE_STEER_ANGLE_GAIN = 0.8f;
constexpr float VEHICLE_STEER_RATE_GAIN = 0.3f;

// Debug view of the current action script while this key is held.
constexpr int VEHICLE_DEBUG_KEY = 'P';

// Corrective actions: the airborne correction acts from this chassis height up; the flip-over
// starts below this squared speed and ends when upright beyond this dot product and turning slower
// than this.
constexpr float VEHICLE_AIRBORNE_MIN_HEIGHT = 1.0f;
constexpr float VEHICLE_FLIP_MAX_SPEED_SQUARED = 0.2f;
constexpr float VEHICLE_FLIP_UPRIGHT_DOT = 0.9f;
constexpr float VEHICLE_FLIP_STILL_SPIN = 0.1f;
constexpr float VEHICLE_AIRBORNE_CORRECTION_SECONDS = 0.1f;
constexpr float VEHICLE_FLIP_CORRECTION_SECONDS = 0.5f;
// Under this length the tilt axis is taken from the forward axis.
constexpr float VEHICLE_MIN_TILT_AXIS = 0.001f;

// An action that pushes bodies.
class CForceAction
{
public:
    CForceAction() = default;
    CForceAction(const CForceAction&) = delete;
    CForceAction& operator=(const CForceAction&) = delete;
    virtual ~CForceAction() = default;
    // The number of bodies the action pushes.
    virtual int32_t GetBodyCount() const = 0;
};

// An action on one body.
class CUnaryAction : public CForceAction
{
public:
    int32_t GetBodyCount() const override { return 1; }
};

// Turns a vehicle body toward an upright pose over the correction time, as long as ShouldApply
// holds. The changes go to the body as rates (CVehicleBody::AddAngularVelocityChange).
class CVehicleGenericCorrectionAction : public CUnaryAction
{
public:
    explicit CVehicleGenericCorrectionAction(CVehicleBody* body) : m_body(body) {}

    virtual CVehicleBody* GetBody() const { return m_body; }
    // When ShouldApply holds: the spin is cancelled and the up axis turned onto the target up over
    // the correction time, both scaled by the body's response factor.
    virtual void Apply();
    virtual bool ShouldApply() = 0;
    virtual float GetCorrectionTime() const = 0;
    virtual C3DVector GetTargetUp() const { return C3DVector(0.0f, 0.0f, 1.0f); }

    // The shared actions correct the body of the vehicle that ticks.
    void SetBody(CVehicleBody* body) { m_body = body; }

protected:
    CVehicleBody* m_body = nullptr;
};

// Rights a vehicle whose wheels are all off the ground at a height of 1 or more.
class CVehicleAirbornCorrectionAction : public CVehicleGenericCorrectionAction
{
public:
    using CVehicleGenericCorrectionAction::CVehicleGenericCorrectionAction;
    bool ShouldApply() override;
    float GetCorrectionTime() const override { return VEHICLE_AIRBORNE_CORRECTION_SECONDS; }
};

// Flips a nearly still vehicle back onto its wheels while the flip control is pressed, until it is
// upright and still.
class CVehicleFlipOverOnCommandAction : public CVehicleGenericCorrectionAction
{
public:
    using CVehicleGenericCorrectionAction::CVehicleGenericCorrectionAction;
    // Starts and ends the flip; answers whether it is flipping.
    bool ShouldApply() override;
    float GetCorrectionTime() const override { return VEHICLE_FLIP_CORRECTION_SECONDS; }

    bool IsFlipping() const { return m_flipping; }

private:
    bool m_flipping = false;
};

class CVehicle : public CBody, public CControllableObject, public CAIControlInterface
{
public:
    CVehicle();
    // Deletes both shared corrective actions (the next vehicle tick makes them again), then the
    // skid strips, then the other parts.
    ~CVehicle() override;

    // Places the vehicle: the mesh with its vehicle body, one skid strip per wheel and the engine
    // sound (the last attach object sounding on trigger 41). False when the mesh cannot be placed.
    bool InitFromAsset(CShadedMesh* mesh, const CXForm& spawn, const char* properties);

    // Game-object part.
    void* QueryType(int32_t typeNumber) override;
    void Tick(float seconds) override;
    const char* GetName() override { return "<Vehicle>"; }
    void Activate(bool) override {}
    // The render slot.
    void OnVisible(CSceneDrawContext& context) override { Render(context); }

    // The collision body as a vehicle body; null when the mesh gave none.
    virtual CVehicleBody* GetVehicleBody() const;

    // The body, then the action script's debug view while P is held.
    void Render(CSceneDrawContext& context);

    // Carrier part: engine running, accelerating, reversing, braking and skidding.
    float GetTriggerValue(int32_t localTriggerId) const override;

    // Control-interface part: throttle and steering toward the target point.
    void SteerTo(const C3DVector& target, const C3DVector& unused, float unusedToo, float throttle) override;

    // The steering limit at the body's speed: the turn limiter curve from rest to top speed.
    float GetTurnLimit() const;

    CSkidMarkStrip* GetSkidStrip(uint32_t wheel) const;
    uint32_t GetSkidStripCount() const { return m_skidStripCount; }
    float GetSkidTimer() const { return m_skidTimer; }
    float GetSkidIntensity() const { return m_skidIntensity; }
    CTriggeredSound* GetEngineSound() const { return m_engineSound; }
    float GetPreviousSteeringAngle() const { return m_previousSteeringAngle; }

    // The shared corrective actions; null until a player-driven tick made them.
    static CVehicleAirbornCorrectionAction* GetAirbornCorrection();
    static CVehicleFlipOverOnCommandAction* GetFlipOverCorrection();

private:
    void ApplyPlayerControl(float seconds, CVehicleBody& body, const CVehicleSettings& constants);
    void ApplyCorrections(CVehicleBody& body);
    void UpdateSkidMarks(float seconds, CVehicleBody& body);
    void UpdateEngineSound(const CVehicleBody& body, const CVehicleSettings& constants);
    // The engine sound while it is still one of the carrier's attach objects.
    CTriggeredSound* FindEngineSound() const;
    void DeleteSkidStrips();

    std::unique_ptr<CSkidMarkStrip[]> m_skidStrips;
    uint32_t m_skidStripCount = 0;
    float m_skidTimer = 0.0f;
    float m_skidIntensity = 0.0f;
    CTriggeredSound* m_engineSound = nullptr;
    float m_previousSteeringAngle = 0.0f;
};

// The vehicle of a game object, or null.
CVehicle* AsVehicle(CGameObject* object);
// The fraction of the engine's RPM between MinRPM (0) and MaxRPM (1), clamped; 0 when the two
// are equal.
float VehicleRPMFraction(float rpm, float minRPM, float maxRPM);
// The cubic Bezier of the four curve values at s.
float VehicleTurnLimiterCurve(const float points[4], float s);
