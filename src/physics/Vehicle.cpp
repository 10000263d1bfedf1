/*
 * Turns a player's controls or a steering target into throttle, steering and handbrake values for
 * a wheeled body, and derives skid marks, sounds and trigger values from the body's state. Tick
 * feeds in the player's controls, applies the corrective actions, steps the body, then updates
 * marks and engine sound. SteerTo writes the same drive values for a vehicle heading to a point.
 * Both paths limit the steering by speed through GetTurnLimit. The two corrective actions are
 * globals shared between vehicles and are pointed at a body before each use.
 */
#include "physics/Vehicle.h"

#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "core/SourceDataSet.h"
#include "core/XForm.h"
#include "image/Material.h"
#include "level/AIManager.h"
#include "media/SoundMan.h"
#include "media/TriggeredSound.h"
#include "mesh/MeshInstance.h"
#include "physics/CollisionBody.h"
#include "physics/SkidMarks.h"
#include "physics/VehicleConstants.h"
#include "platform/win32/Keyboard.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// Shared by every vehicle; made by the first player-driven tick, deleted by any vehicle's destructor.
CVehicleAirbornCorrectionAction* g_airbornCorrection = nullptr;
CVehicleFlipOverOnCommandAction* g_flipOverCorrection = nullptr;

constexpr float KPH_PER_METRE_PER_SECOND = 3.6f;

// The value of a control action over every player's devices.
float ControlValue(int32_t action)
{
    CGameWorld* world = GetGameWorld();
    // The world's own input manager is preferred to the global one; with neither, every action
    // reads 0.
    CInputMan* input = world && world->GetInputMan() ? world->GetInputMan() : GetInputMan();
    return input ? input->GetActionValue(action, -1, 0xFFFFFFFFu) : 0.0f;
}

// The vehicle's constants as its body decoded them (the defaults without a body).
const CVehicleSettings& SettingsOf(const CVehicleBody* body)
{
    static const CVehicleSettings defaults;
    return body ? body->GetSettings() : defaults;
}

} // namespace

float VehicleTurnLimiterCurve(const float p[4], float s)
{
    const float u = 1.0f - s;
    return u * u * u * p[0] + 3.0f * u * u * s * p[1] + 3.0f * u * s * s * p[2] + s * s * s * p[3];
}

// Places the RPM between the two ends: with 1000 and 7000, 4000 gives 0.5 and 8000 is held at 1.
// Equal ends give 0 instead of a division by zero.
float VehicleRPMFraction(float rpm, float minRPM, float maxRPM)
{
    const float range = maxRPM - minRPM;
    if (range == 0.0f)
        return 0.0f;
    const float fraction = (rpm - minRPM) / range;
    // NaN (from a NaN RPM) reads as 0.
    if (!(fraction > 0.0f))
        return 0.0f;
    return std::min(fraction, 1.0f);
}

CVehicle* AsVehicle(CGameObject* object)
{
    return object ? static_cast<CVehicle*>(object->QueryType(OBJECT_TYPE_VEHICLE)) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Corrective actions

void CVehicleGenericCorrectionAction::Apply()
{
    if (!m_body || !ShouldApply())
        return;
    const float time = GetCorrectionTime();
    if (!(time > 0.0f))
        return;
    // Scales both corrections: a spin of 2 with response 0.1 and time 0.5 gets a change of -0.4.
    const float response = m_body->GetResponseFactor();

    // 1. Cancel the spin over the correction time.
    m_body->AddAngularVelocityChange(m_body->GetAngularVelocity() * (-response / time));

    // 2. Turn the up axis onto the target up over the same time.
    const COrientation& orientation = m_body->GetTransform().m_orientation;
    const C3DVector up = orientation.m_rows[2];
    const C3DVector target = GetTargetUp();
    C3DVector axis = up.Cross(target);
    // The clamp keeps a rounded product such as 1.0000001 from turning acos into NaN.
    const float angle = std::acos(std::clamp(up.Dot(target), -1.0f, 1.0f));
    // The cross product vanishes when the axes are parallel or opposite. Upside down, the body
    // then turns about its own first axis; upright, the angle is near 0 and the axis hardly
    // matters.
    if (axis.Length() < VEHICLE_MIN_TILT_AXIS)
        axis = orientation.m_rows[0];
    axis.Normalize();
    m_body->AddAngularVelocityChange(axis * (angle / time * response));
}

// One wheel in contact rules it out, and a body without wheels counts as off the ground. The
// height is the z of the body's position, not its distance from the ground.
bool CVehicleAirbornCorrectionAction::ShouldApply()
{
    if (!m_body)
        return false;
    for (uint32_t wheel = 0; wheel < m_body->GetWheelCount(); ++wheel)
        if (m_body->IsWheelInContact(wheel))
            return false;
    return m_body->GetTransform().m_position.z >= VEHICLE_AIRBORNE_MIN_HEIGHT;
}

// m_flipping keeps the state between calls. The control starts a flip only at low speed; the flip
// then runs on without the key until the body is both upright and hardly spinning, since one that
// merely swings through upright has not settled.
bool CVehicleFlipOverOnCommandAction::ShouldApply()
{
    if (!m_body)
        return m_flipping;
    if (!m_flipping)
    {
        if (ControlValue(VEHICLE_ACTION_FLIP) != 0.0f &&
            m_body->GetLinearVelocity().LengthSquared() < VEHICLE_FLIP_MAX_SPEED_SQUARED)
            m_flipping = true;
    }
    else
    {
        const C3DVector& up = m_body->GetTransform().m_orientation.m_rows[2];
        if (up.Dot(GetTargetUp()) > VEHICLE_FLIP_UPRIGHT_DOT &&
            m_body->GetAngularVelocity().ApproxLength() < VEHICLE_FLIP_STILL_SPIN)
            m_flipping = false;
    }
    return m_flipping;
}

// ---------------------------------------------------------------------------------------------
// The vehicle

CVehicle::CVehicle() = default;

// The shared actions go with whichever vehicle is destroyed first. The null pointers make
// ApplyCorrections create new ones for the vehicles that remain.
CVehicle::~CVehicle()
{
    delete g_airbornCorrection;
    g_airbornCorrection = nullptr;
    delete g_flipOverCorrection;
    g_flipOverCorrection = nullptr;
    DeleteSkidStrips();
    m_engineSound = nullptr;
}

CVehicleAirbornCorrectionAction* CVehicle::GetAirbornCorrection()
{
    return g_airbornCorrection;
}

CVehicleFlipOverOnCommandAction* CVehicle::GetFlipOverCorrection()
{
    return g_flipOverCorrection;
}

void CVehicle::DeleteSkidStrips()
{
    m_skidStrips.reset();
    m_skidStripCount = 0;
}

void* CVehicle::QueryType(int32_t typeNumber)
{
    if (typeNumber == OBJECT_TYPE_VEHICLE)
        return this;
    return CBody::QueryType(typeNumber);
}

// Null without a body and for a body of another kind; the kind is tested because static_cast does
// not check it.
CVehicleBody* CVehicle::GetVehicleBody() const
{
    CCollisionBody* body = m_collisionBody;
    return body && body->m_kind == BODY_KIND_VEHICLE ? static_cast<CVehicleBody*>(body) : nullptr;
}

CSkidMarkStrip* CVehicle::GetSkidStrip(uint32_t wheel) const
{
    return wheel < m_skidStripCount ? &m_skidStrips[wheel] : nullptr;
}

bool CVehicle::InitFromAsset(CShadedMesh* mesh, const CXForm& spawn, const char* properties)
{
    // 1.
    if (!CreateMeshInstance(mesh, spawn, properties, true))
        return false;

    // 2. The control interface steers the collision body and looks from the mesh.
    SetBody(GetCollisionBody());
    m_second = m_meshInstance;

    // 3. One skid strip per wheel.
    DeleteSkidStrips();
    CVehicleBody* body = GetVehicleBody();
    const uint32_t wheels = body ? body->GetWheelCount() : 0;
    if (wheels > 0)
    {
        CSourceDataSet* dataSet = GetWorldDataSet();
        // Without the texture the strips are laid without a material.
        auto* material = dataSet ? dynamic_cast<CMaterial*>(dataSet->GetAssetByName(VEHICLE_SKID_MATERIAL)) : nullptr;
        const CVehicleSettings& constants = SettingsOf(body);
        m_skidStrips = std::make_unique<CSkidMarkStrip[]>(wheels);
        m_skidStripCount = wheels;
        for (uint32_t i = 0; i < wheels; ++i)
        {
            // The section reaches w to either side of the centre, so a width of 0.15 spans 0.3.
            const float w = constants.m_wheels[i].m_width;
            const std::vector<C3DVector> crossSection = {C3DVector(0.0f, w, 0.0f), C3DVector(0.0f, -w, 0.0f),
                                                         C3DVector(w, 0.0f, 0.0f), C3DVector(-w, 0.0f, 0.0f)};
            m_skidStrips[i].Init(VEHICLE_SKID_MAX_AGE, material, crossSection, C3DVector(0.0f, 0.0f, -1.0f),
                                 VEHICLE_SKID_DEPTH);
        }
    }

    // 4. The engine sound: the last attach object sounding on the engine's trigger.
    m_skidTimer = 0.0f;
    m_skidIntensity = 0.0f;
    m_engineSound = nullptr;
    // There is no break, so the last match stays. The pointer is only borrowed from the attach
    // objects, which is why FindEngineSound looks it up again before use.
    for (const std::unique_ptr<CAttachObject>& object : GetAttachObjects())
    {
        auto* sound = dynamic_cast<CTriggeredSound*>(object.get());
        if (sound && sound->GetSourceData() &&
            sound->GetSourceData()->m_trigger.m_localTriggerId == VEHICLE_TRIGGER_ENGINE)
            m_engineSound = sound;
    }
    return true;
}

// Reads the limiter curve at the share of top speed: 20 m/s is 72 km/h, which at a top speed of
// 144 gives s = 0.5. Player steering is clamped to plus or minus the result, so the curve must not
// fall below 0.
float CVehicle::GetTurnLimit() const
{
    const CVehicleBody* body = GetVehicleBody();
    const CVehicleSettings& constants = SettingsOf(body);
    const float speed = body ? body->GetLinearVelocity().ApproxLength() : 0.0f;
    float s = speed * KPH_PER_METRE_PER_SECOND / constants.m_topSpeedKPH;
    // A top speed of 0 gives NaN at rest (the first value) and infinity when moving (the last).
    if (!(s > 0.0f))
        s = 0.0f;
    s = std::min(s, 1.0f);
    return VehicleTurnLimiterCurve(constants.m_turnLimiterCurve, s);
}

void CVehicle::Tick(float seconds)
{
    // The controls go in before Step so that the wheels act on them in the same tick; skid marks
    // and engine sound come afterwards and read the stepped body.
    CVehicleBody* body = GetVehicleBody();
    if (body)
    {
        const CVehicleSettings& constants = SettingsOf(body);
        // 1. The driving player's controls and the corrective actions.
        if (GetControllingLocalPlayer() != -1)
            ApplyPlayerControl(seconds, *body, constants);
        // The wheel model runs whether or not anyone drives.
        if (!body->IsDisabled())
            body->Step(seconds);
        // 2.
        UpdateSkidMarks(seconds, *body);
        // 3.
        UpdateEngineSound(*body, constants);
    }
    // 4.
    CBody::Tick(seconds);
}

void CVehicle::ApplyPlayerControl(float seconds, CVehicleBody& body, const CVehicleSettings& constants)
{
    // 1. Requests.
    float throttleRequest = 0.0f;
    float steeringRequest = 0.0f;
    // With a scale of 0 or less both requests stay 0: the throttle drops at once, while the
    // steering returns to the middle gradually.
    if (m_controlScale > 0.0f)
    {
        throttleRequest = (ControlValue(VEHICLE_ACTION_FORWARD) - ControlValue(VEHICLE_ACTION_BACK)) * m_controlScale;
        steeringRequest = (ControlValue(VEHICLE_ACTION_LEFT) - ControlValue(VEHICLE_ACTION_RIGHT)) * m_controlScale;
    }

    // 2.
    const float limit = GetTurnLimit();
    // Both rates scale with the limit, so going from the middle to the limit takes equally long at
    // any speed.
    const float turnStep = limit * constants.m_keyboardTurnRate;
    const float recoveryStep = limit * constants.m_keyboardTurnRecoveryRate;

    // 3. Only a full key press ramps.
    float throttle = throttleRequest;
    // From 0.2 at a rate of 2, a tick of 0.05 s gives 0.3. The lower bound of 0 drops any leftover
    // reverse at once. With a scale of 0.5 a full press requests 0.5 and is passed on without a
    // ramp.
    if (throttleRequest == 1.0f)
        throttle = std::clamp(body.GetDriveValue(0) + seconds * constants.m_keyboardThrottleRampRate, 0.0f, 1.0f);

    // 4.
    float steering = std::clamp(body.GetDriveValue(1), -limit, limit);
    // The held value has just been cut to the present limit, which may have shrunk with speed;
    // from there it moves one step and stops at the limit.
    if (steeringRequest == -1.0f)
        steering = std::max(steering - seconds * turnStep, -limit);
    else if (steeringRequest == 1.0f)
        steering = std::min(steering + seconds * turnStep, limit);
    else if (steeringRequest == 0.0f)
    {
        // Stops at the middle: 0.03 with a recovery of 0.05 becomes 0, not -0.02.
        const float recovery = seconds * recoveryStep;
        steering = steering > 0.0f ? std::max(steering - recovery, 0.0f) : std::min(steering + recovery, 0.0f);
    }

    // 5.
    body.SetDriveValues(throttle, steering);
    body.SetDriveFlag(ControlValue(VEHICLE_ACTION_HANDBRAKE) != 0.0f);

    // 6.
    ApplyCorrections(body);
}

void CVehicle::ApplyCorrections(CVehicleBody& body)
{
    // A new action starts working from the next tick on.
    if (g_airbornCorrection)
    {
        g_airbornCorrection->SetBody(&body);
        g_airbornCorrection->Apply();
    }
    else
        g_airbornCorrection = new CVehicleAirbornCorrectionAction(&body);
    if (g_flipOverCorrection)
    {
        g_flipOverCorrection->SetBody(&body);
        g_flipOverCorrection->Apply();
    }
    else
        g_flipOverCorrection = new CVehicleFlipOverOnCommandAction(&body);
}

// Works in fixed steps, at most one per call, and carries the remainder over, so a long tick is
// caught up in later calls. Between steps m_skidIntensity keeps its value for GetTriggerValue.
void CVehicle::UpdateSkidMarks(float seconds, CVehicleBody& body)
{
    m_skidTimer += seconds;
    if (!(m_skidTimer >= VEHICLE_SKID_STEP))
        return;
    m_skidTimer -= VEHICLE_SKID_STEP;
    m_skidIntensity = 0.0f;
    const CXForm& chassis = body.GetTransform();
    const uint32_t wheels = std::min(m_skidStripCount, body.GetWheelCount());
    for (uint32_t i = 0; i < wheels; ++i)
    {
        const float skid = body.GetWheelSkid(i);
        m_skidIntensity = std::max(m_skidIntensity, skid);
        const CIntersectionResult* contact = body.GetWheelContact(i);
        // Includes the null test that the next line needs before it reads the contact point.
        const bool bSkidding = body.IsWheelInContact(i) && skid > 0.0f && contact;
        C3DVector point = bSkidding ? contact->m_point : chassis.m_position;
        C3DVector velocity;
        body.GetPointVelocity(point, velocity);
        point += velocity * VEHICLE_SKID_STEP;
        m_skidStrips[i].Update(VEHICLE_SKID_STEP, bSkidding, CXForm(chassis.m_orientation, point), velocity);
    }
}

// Compares addresses only, so a pointer to a deleted sound is never followed.
CTriggeredSound* CVehicle::FindEngineSound() const
{
    if (!m_engineSound)
        return nullptr;
    // A replaced mesh took its attach objects with it.
    for (const std::unique_ptr<CAttachObject>& object : GetAttachObjects())
        if (object.get() == m_engineSound)
            return m_engineSound;
    return nullptr;
}

void CVehicle::UpdateEngineSound(const CVehicleBody& body, const CVehicleSettings& constants)
{
    CTriggeredSound* sound = FindEngineSound();
    CSoundMan* soundMan = GetSoundMan();
    if (!sound || !soundMan || sound->GetHandle() == SOUND_HANDLE_NONE || !soundMan->IsSoundPlaying(sound->GetHandle()))
        return;
    CSoundParameter parameter;
    parameter.m_name = VEHICLE_RPM_PARAMETER;
    parameter.m_value = VehicleRPMFraction(body.GetEngineRPM(), constants.m_minRPM, constants.m_maxRPM);
    soundMan->SetSoundParameter(sound->GetHandle(), &parameter, 0);
}

// Reverse throttle also counts as braking: -0.5 gives 1 for both triggers. Without a vehicle body
// both read 0, while the engine trigger still reads 1.
float CVehicle::GetTriggerValue(int32_t localTriggerId) const
{
    const CVehicleBody* body = GetVehicleBody();
    const float throttle = body ? body->GetDriveValue(0) : 0.0f;
    const bool bHandbrake = body && body->GetDriveFlag();
    switch (localTriggerId)
    {
    case VEHICLE_TRIGGER_ENGINE:
        return 1.0f;
    case VEHICLE_TRIGGER_ACCELERATING:
        return throttle > 0.0f ? 1.0f : 0.0f;
    case VEHICLE_TRIGGER_REVERSING:
        return throttle < 0.0f ? 1.0f : 0.0f;
    case VEHICLE_TRIGGER_BRAKING:
        return bHandbrake || throttle < 0.0f ? 1.0f : 0.0f;
    case VEHICLE_TRIGGER_SKIDDING:
        return m_skidIntensity;
    default:
        return CAttachObjectCarrier::GetTriggerValue(localTriggerId);
    }
}

void CVehicle::Render(CSceneDrawContext& context)
{
    CBody::Render(context);
    if (m_action && (platform::GetAsyncKeyState(VEHICLE_DEBUG_KEY) & 0x8000))
        m_action->DrawDebug(&context);
}

// The wheel angle grows with the angle to the target and, the faster the vehicle goes, with how
// quickly that angle changes. The change is multiplied by the tick rate, so it is a true rate only
// with one call per tick.
void CVehicle::SteerTo(const C3DVector& target, const C3DVector&, float, float throttle)
{
    CVehicleBody* body = GetVehicleBody();
    if (!body || !m_meshInstance)
        return;
    const CVehicleSettings& constants = SettingsOf(body);

    // 1.
    const float maximum = GetTurnLimit() * constants.m_maxTurnRadians;
    const CXForm& mesh = m_meshInstance->GetWorldXForm();
    bool bHandbrake = false;
    float steer = 0.0f;

    if ((target - mesh.m_position).ApproxLength() > VEHICLE_STEER_ARRIVE_DISTANCE)
    {
        // 2.1 The angle to the target and how fast it changes.
        const C3DVector local = mesh.InverseTransformPoint(target);
        const float angle = std::atan2(local.y, local.x);
        CGameWorld* world = GetGameWorld();
        // A move from 0.28 to 0.30 at 30 ticks a second is 0.6 radians a second. Without a world
        // this term is 0.
        const float rate = world ? world->GetTickRate() : 0.0f;
        const float change = (angle - m_previousSteeringAngle) * rate;
        m_previousSteeringAngle = angle;

        // 2.2-2.3
        C3DVector velocity;
        GetBodyVelocity(velocity);
        const float speed = velocity.ApproxLength();
        // Negative for a target on the positive y side; the final division by the maximum negates
        // it again, so the drive value is positive there, the sign that left has in
        // ApplyPlayerControl.
        steer = -((speed * VEHICLE_STEER_SPEED_GAIN * VEHICLE_STEER_ANGLE_GAIN + 1.0f) * angle +
                  speed * VEHICLE_STEER_SPEED_GAIN * VEHICLE_STEER_RATE_GAIN * change);

        // 2.4 Beyond the lock: brake into the turn when moving forward, else back up.
        if (steer > maximum || steer < -maximum)
        {
            steer = std::clamp(steer, -maximum, maximum);
            if (mesh.m_orientation.m_rows[0].Dot(velocity) > VEHICLE_STEER_FORWARD_SPEED)
                bHandbrake = true;
            else
            {
                throttle = -throttle;
                // Backing up swings the nose the other way, so the wheels are mirrored. Nearly
                // behind, the angle can jump between plus and minus pi at a slight turn, and one
                // fixed side keeps the wheels from changing over each time.
                steer = -(std::fabs(angle) > VEHICLE_STEER_BEHIND_ANGLE ? maximum : steer);
            }
        }
    }
    else
    {
        // 3. Arrived.
        throttle = 0.0f;
        bHandbrake = true;
        steer = 0.0f;
    }

    // 4. A vehicle that cannot steer (maximum 0) keeps its wheels straight.
    const float steering = maximum != 0.0f ? -(steer / maximum) : 0.0f;
    body->SetDriveFlag(bHandbrake);
    // The scale weakens throttle and steering but not the handbrake, which still holds at a scale
    // of 0.
    body->SetDriveValues(throttle * m_controlScale, steering * m_controlScale);
}
