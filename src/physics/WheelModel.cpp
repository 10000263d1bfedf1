// The vehicle body's wheel model: a rigid chassis carried by raycast wheels. Each step casts one ray
// per wheel down its suspension; the springs and dampers push the chassis up along the hit normals,
// the engine and brakes act at the contacts, and the tyres' grip is solved as impulses clipped to
// each wheel's friction circle. The chassis then moves by semi-implicit Euler, its sphere leaves
// swept against the world. Everything runs in a fixed order on floats, so the same inputs replay
// bit for bit.
#include "physics/CollisionBody.h"

#include "anim/XFormNode.h"
#include "core/Log.h"
#include "mesh/MeshInstance.h"
#include "physics/CollisionShape.h"
#include "scene/Intersection.h"
#include "scene/SpatialHierarchy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace
{

// Long steps are cut to what a frame may last and run as sub-steps no longer than this.
constexpr float VEHICLE_MAX_SUBSTEP = 1.0f / 60.0f;
constexpr float VEHICLE_MAX_ELAPSED = 0.5f;
// Gauss-Seidel passes over the tyre contacts.
constexpr int TYRE_ITERATIONS = 8;
// Sweeps of one move: each hit sends the chassis on with the time left.
constexpr int SWEEP_PASSES = 4;
// How far short of a hit a swept sphere stops, so the next sweep starts clear of the surface.
constexpr float SWEEP_BACK_OFF = 0.001f;
constexpr float SWEEP_MIN_TRAVEL = 1e-7f;
// The most a sphere found inside a surface is pushed out of it in one step.
constexpr float SWEEP_MAX_PUSH_OUT = 0.05f;
// Below this forward speed an opposing throttle drives the other way instead of braking.
constexpr float BRAKE_SPEED = 0.1f;
// The drive fades out over the last share of the top speed.
constexpr float TOP_SPEED_FADE = 0.05f;
constexpr float RPM_PER_RADIAN_PER_SECOND = 60.0f / 6.28318531f;
constexpr float TWO_PI = 6.28318531f;
// A suspension reaching farther than this (a hostile record) is cut short, so that its ray stays
// a segment of finite points.
constexpr float MAX_SUSPENSION_REACH = 1.0e4f;
// Angles (radians) between a hit's normal and the suspension's up (or the world's) over which a
// wheel's hold on the ground fades out: steeper surfaces (a wall's face) are no ground, so the
// chassis meets them with its bounds instead of being lifted up them. The end is the creatures'
// steepest ground.
constexpr float WHEEL_GROUND_FADE_START = 0.7f;
constexpr float WHEEL_GROUND_FADE_END = 0.8f;
// The chassis' friction against a wall (surfaces steeper than the wheels' ground), and the sliding
// speed below which it has nothing to take away.
constexpr float VEHICLE_CHASSIS_FRICTION = 0.5f;
constexpr float VEHICLE_MIN_SLIDE = 1e-4f;
// A wheel lighter than this still has some inertia to spin.
constexpr float MIN_WHEEL_INERTIA = 0.01f;
constexpr float MIN_GEAR_RATIO = 1e-4f;
// The brake torque of a locked wheel.
constexpr float LOCKED_BRAKE = FLT_MAX;

bool IsFinite(const C3DVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool IsFinite(const CQuaternion& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// A drive input: NaN reads 0, everything else is held to -1..1.
float DriveInput(float value)
{
    return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
}

// a to b as t goes from 0 to 1 over [begin, end]; a range that is empty gives b.
float Blend(float value, float begin, float end, float a, float b)
{
    if (!(end > begin))
        return b;
    const float t = std::clamp((value - begin) / (end - begin), 0.0f, 1.0f);
    return a + (b - a) * t;
}

// Inverse inertia (diagonal in the chassis frame) applied to a world vector.
// The share of a wheel's load a surface takes, by the cosine of its normal's angle to the
// suspension's up: whole up to the fade's start, none past its end.
float GroundShare(float cosine)
{
    static const float full = std::cos(WHEEL_GROUND_FADE_START);
    static const float none = std::cos(WHEEL_GROUND_FADE_END);
    if (!(cosine > none))
        return 0.0f;
    return cosine >= full ? 1.0f : (cosine - none) / (full - none);
}

C3DVector ApplyInverseInertia(const COrientation& r, const C3DVector& diagonal, const C3DVector& v)
{
    const C3DVector local = r.InverseRotateVector(v);
    return r.RotateVector(C3DVector(local.x * diagonal.x, local.y * diagonal.y, local.z * diagonal.z));
}

// 1 / (the velocity change along dir at the arm per unit impulse along dir).
float EffectiveMass(float inverseMass, const COrientation& r, const C3DVector& inverseInertia,
                    const C3DVector& arm, const C3DVector& dir)
{
    const C3DVector turn = arm.Cross(dir);
    const float k = inverseMass + turn.Dot(ApplyInverseInertia(r, inverseInertia, turn));
    return k > 0.0f ? 1.0f / k : 0.0f;
}

// The orientation advanced by the world angular velocity over dt, renormalised.
CQuaternion Advance(const CQuaternion& q, const C3DVector& omega, float dt)
{
    const CQuaternion spin(omega.x, omega.y, omega.z, 0.0f);
    const CQuaternion rate = spin * q;
    const float half = 0.5f * dt;
    CQuaternion out(q.x + rate.x * half, q.y + rate.y * half, q.z + rate.z * half, q.w + rate.w * half);
    out.Normalize();
    return out;
}

// Normalised linear blend along the shorter arc.
CQuaternion Blend(const CQuaternion& a, const CQuaternion& b, float t)
{
    const float sign = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f ? -1.0f : 1.0f;
    const float u = 1.0f - t;
    CQuaternion out(a.x * u + b.x * sign * t, a.y * u + b.y * sign * t, a.z * u + b.z * sign * t,
                    a.w * u + b.w * sign * t);
    out.Normalize();
    return out;
}

// One wheel on the ground during a step's tyre solve.
struct TyreContact
{
    uint32_t m_wheel;
    C3DVector m_arm; // contact point - chassis position
    C3DVector m_forward;
    C3DVector m_lateral;
    C3DVector m_groundVelocity;
    float m_forwardMass;
    float m_lateralMass;
    // Impulse limits over the step: the grip circle and the brake (with rolling drag).
    float m_gripLimit;
    float m_brakeLimit;
    // The drive's impulse along the forward direction.
    float m_driveImpulse;
    // Accumulated impulses: the brake's share, and all that was applied along and across.
    float m_brakeImpulse;
    float m_alongImpulse;
    float m_lateralImpulse;
    float m_skid;
};

// One step at a time: the scratch is shared, steps never interleave.
struct StepScratch
{
    std::vector<TyreContact> m_contacts;
    // Each wheel's drive torque, then each wheel's brake torque.
    std::vector<float> m_torques;
};

StepScratch& Scratch()
{
    static StepScratch scratch;
    return scratch;
}

} // namespace

void CVehicleBody::Step(float dt)
{
    // Nothing to advance over (a pending change waits for a real step); a disabled body stays.
    if (!(dt > 0.0f) || !std::isfinite(dt) || m_disabled)
        return;
    // The record may have been edited since the last step.
    RefreshSettings();
    const float elapsed = std::min(dt, VEHICLE_MAX_ELAPSED);
    const int steps = std::max(1, int(std::ceil(elapsed / VEHICLE_MAX_SUBSTEP - 1e-4f)));
    const float step = elapsed / float(steps);
    for (int i = 0; i < steps; ++i)
        StepOnce(step);
    m_angularChange = C3DVector();
}

void CVehicleBody::AddAngularVelocityChange(const C3DVector& change)
{
    if (IsFinite(change))
        m_angularChange += change;
}

bool CVehicleBody::IsWheelInContact(uint32_t wheel) const
{
    return wheel < m_wheelCount && m_wheels[wheel].m_inContact;
}

float CVehicleBody::GetWheelSkid(uint32_t wheel) const
{
    return wheel < m_wheelCount ? m_wheels[wheel].m_skid : 0.0f;
}

float CVehicleBody::GetEngineRPM() const
{
    return m_engineRPM;
}

float CVehicleBody::GetWheelCompression(uint32_t wheel) const
{
    return wheel < m_wheelCount ? m_wheels[wheel].m_compression : 0.0f;
}

void CVehicleBody::UpdateDrivetrain(float dt, float forwardSpeed, float* driveTorque, float* brakeTorque)
{
    const CVehicleSettings& s = m_settings;
    const float throttle = DriveInput(m_driveValues[0]);

    // The engine turns with the driven wheels.
    float spinSum = 0.0f, weightSum = 0.0f;
    for (uint32_t i = 0; i < m_wheelCount; ++i)
    {
        const float share = s.m_wheels[i].m_engineTorqueScalar;
        if (share > 0.0f)
        {
            spinSum += std::fabs(m_wheels[i].m_spin) * share;
            weightSum += share;
        }
    }
    const float wheelSpin = weightSum > 0.0f ? spinSum / weightSum : 0.0f;

    // A throttle against the motion brakes; otherwise it drives, forward or in reverse.
    const bool bBraking =
        (throttle < 0.0f && forwardSpeed > BRAKE_SPEED) || (throttle > 0.0f && forwardSpeed < -BRAKE_SPEED);
    const bool bDriving = throttle != 0.0f && !bBraking;
    if (bDriving && (throttle < 0.0f) != m_reverse)
    {
        m_reverse = throttle < 0.0f;
        m_gear = 0;
        m_clutchTimer = s.m_clutchDelayTime;
    }
    const int32_t gearCount = int32_t(s.m_gears.size());
    m_gear = gearCount > 0 ? std::clamp(m_gear, 0, gearCount - 1) : 0;

    // Gear ratios are speeds relative to the primary: the engine turns primary / ratio times per
    // wheel turn, so the first (smallest) ratio pulls hardest.
    auto engineRatio = [&](int32_t gear)
    {
        const float ratio = m_reverse ? s.m_reverseGearRatio : gearCount > 0 ? s.m_gears[size_t(gear)] : 0.0f;
        return ratio > MIN_GEAR_RATIO ? m_primaryRatio / ratio : 0.0f;
    };
    // The gearbox shifts by road speed, so that spinning wheels do not shift it up.
    const float roadSpin = m_drivenRadius > 0.0f ? std::fabs(forwardSpeed) / m_drivenRadius : 0.0f;
    if (!m_reverse && m_clutchTimer <= 0.0f)
    {
        const float roadRPM = roadSpin * RPM_PER_RADIAN_PER_SECOND * engineRatio(m_gear);
        if (roadRPM > s.m_upshiftRPM && m_gear + 1 < gearCount)
        {
            ++m_gear;
            m_clutchTimer = s.m_clutchDelayTime;
        }
        else if (roadRPM < s.m_downshiftRPM && m_gear > 0)
        {
            --m_gear;
            m_clutchTimer = s.m_clutchDelayTime;
        }
    }
    const float rpm = wheelSpin * RPM_PER_RADIAN_PER_SECOND * engineRatio(m_gear);
    const bool bEngaged = m_clutchTimer <= 0.0f;
    m_clutchTimer = std::max(0.0f, m_clutchTimer - dt);
    m_engineRPM = m_wheelCount > 0 ? std::max(s.m_minRPM, std::isfinite(rpm) ? rpm : 0.0f) : s.m_minRPM;

    // The torque curve: the minimum's factor rising to full at the optimum, falling to the
    // maximum's factor and cut beyond the maximum.
    const float r = m_engineRPM;
    float torqueFactor = 0.0f, resistance = s.m_resistanceFactorAtMaxRPM;
    if (r <= s.m_optRPM)
    {
        torqueFactor = Blend(r, s.m_minRPM, s.m_optRPM, s.m_torqueFactorAtMinRPM, 1.0f);
        resistance =
            Blend(r, s.m_minRPM, s.m_optRPM, s.m_resistanceFactorAtMinRPM, s.m_resistanceFactorAtOptRPM);
    }
    else if (r <= s.m_maxRPM)
    {
        torqueFactor = Blend(r, s.m_optRPM, s.m_maxRPM, 1.0f, s.m_torqueFactorAtMaxRPM);
        resistance =
            Blend(r, s.m_optRPM, s.m_maxRPM, s.m_resistanceFactorAtOptRPM, s.m_resistanceFactorAtMaxRPM);
    }
    const float topSpeed = s.m_topSpeedKPH / 3.6f;
    const float governor =
        topSpeed > 0.0f
            ? std::clamp((topSpeed - std::fabs(forwardSpeed)) / (TOP_SPEED_FADE * topSpeed), 0.0f, 1.0f)
            : 0.0f;
    const float ratio = bEngaged ? engineRatio(m_gear) : 0.0f;
    m_racingSpinLimit = ratio > 0.0f ? s.m_maxRPM / (RPM_PER_RADIAN_PER_SECOND * ratio) : 0.0f;
    if (!std::isfinite(m_racingSpinLimit))
        m_racingSpinLimit = 0.0f;
    const float engineTorque = bDriving ? s.m_torque * std::fabs(throttle) * torqueFactor * governor : 0.0f;
    const float wheelTorque = engineTorque * ratio * (m_reverse ? -1.0f : 1.0f);
    const float engineBraking = s.m_torque * resistance * ratio;

    const bool bHandbrake = m_driveFlag;
    const float footBrake = bBraking ? std::fabs(throttle) : 0.0f;
    for (uint32_t i = 0; i < m_wheelCount; ++i)
    {
        const CWheelConstants& w = s.m_wheels[i];
        driveTorque[i] = wheelTorque * w.m_engineTorqueScalar;
        // The handbrake locks its wheels: they pass on whatever the tyres grip.
        brakeTorque[i] = bHandbrake && w.m_handbrakeEnable
                             ? LOCKED_BRAKE
                             : footBrake * w.m_maxBrakingTorque + engineBraking * w.m_engineTorqueScalar;
    }
}

void CVehicleBody::StepOnce(float dt)
{
    CPhysicsWorld* world = GetPhysicsWorld();
    const CVehicleSettings& s = m_settings;
    const C3DVector savedPosition = m_position;
    const CQuaternion savedOrientation = m_orientation;

    COrientation frame;
    m_orientation.GetOrientation(frame);
    const C3DVector forwardAxis = frame.m_rows[0];
    const float forwardSpeed = m_linearVelocity.Dot(forwardAxis);

    StepScratch& scratch = Scratch();
    scratch.m_torques.assign(size_t(m_wheelCount) * 2, 0.0f);
    float* driveTorque = scratch.m_torques.data();
    float* brakeTorque = driveTorque + m_wheelCount;
    UpdateDrivetrain(dt, forwardSpeed, driveTorque, brakeTorque);

    // Forces of the step: gravity and the suspensions.
    C3DVector force;
    C3DVector torque;
    if (world)
        force = world->GetGravity() * (s.m_chassis.m_gravityScalar * m_mass);
    const float steering = DriveInput(m_driveValues[1]);
    const float massShare = m_wheelCount > 0 ? m_mass / float(m_wheelCount) : 0.0f;

    std::vector<TyreContact>& contacts = scratch.m_contacts;
    contacts.clear();
    C3DVector worldUp = world ? -world->GetGravity() : C3DVector();
    if (!IsFinite(worldUp) || !worldUp.Normalize())
        worldUp = C3DVector();
    for (uint32_t i = 0; i < m_wheelCount; ++i)
    {
        const CWheelConstants& w = s.m_wheels[i];
        CWheelState& state = m_wheels[i];
        state.m_steerAngle = steering * s.m_maxTurnRadians * w.m_steerDirectionMultiplier;
        state.m_inContact = false;
        state.m_compression = 0.0f;
        state.m_load = 0.0f;
        state.m_skid = 0.0f;
        m_wheelContacts[i] = CIntersectionResult();

        C3DVector down = w.m_suspensionDirection;
        if (!IsFinite(down) || !down.Normalize())
            down = C3DVector(0.0f, 0.0f, -1.0f);
        const float reach =
            std::min(std::max(0.0f, w.m_maxExtension) + std::max(0.0f, w.m_radius), MAX_SUSPENSION_REACH);
        if (!world || !(reach > 0.0f))
            continue;
        RayInfo ray;
        ray.m_start = m_position + frame.RotateVector(w.m_chassisAttachPoint);
        ray.m_end = ray.m_start + frame.RotateVector(down) * reach;
        CCollisionBody* ground = nullptr;
        if (!world->Intersect(ray, &ground, m_tag, reach > SPATIAL_SHORT_QUERY_LENGTH, true))
            continue;

        C3DVector normal = ray.m_hit.m_normal;
        const C3DVector up = frame.RotateVector(-down);
        if (!IsFinite(normal) || !normal.Normalize())
            normal = up;
        // Steep against the suspension or against the world's up: a chassis rearing up a wall
        // would otherwise find the wall square under its front wheels and drive up it.
        float steepest = normal.Dot(up);
        if (worldUp.LengthSquared() > 0.0f)
            steepest = std::min(steepest, normal.Dot(worldUp));
        const float hold = GroundShare(steepest);
        if (!(hold > 0.0f))
            continue;
        CIntersectionResult& hit = m_wheelContacts[i];
        hit = ray.m_hit;
        hit.m_normal = normal;
        if (ground)
            ground->GetPointVelocity(hit.m_point, hit.m_velocity);
        else
            hit.m_velocity = C3DVector();

        const float travel = std::clamp(hit.m_t, 0.0f, 1.0f) * reach;
        const float compression = reach - travel;
        const C3DVector arm = hit.m_point - m_position;
        const C3DVector pointVelocity = m_linearVelocity + m_angularVelocity.Cross(arm) - hit.m_velocity;
        // The shock's rate: positive while it closes.
        const float closing = -pointVelocity.Dot(normal);
        const float damping = closing > 0.0f ? w.m_dampingCompression : w.m_dampingExtension;
        const float load =
            std::max(0.0f, massShare * (w.m_shockStrength * compression + damping * closing)) * hold;
        force += normal * load;
        torque += arm.Cross(normal * load);
        state.m_inContact = true;
        state.m_compression = compression;
        state.m_load = load;

        // The steered wheel's heading laid into the ground plane.
        COrientation steer;
        steer.SetAxisAngle(-down, state.m_steerAngle);
        C3DVector heading = frame.RotateVector(steer.m_rows[0]);
        heading -= normal * heading.Dot(normal);
        if (!heading.Normalize())
            heading = forwardAxis;
        C3DVector lateral = normal.Cross(heading);
        lateral.Normalize();

        TyreContact contact{};
        contact.m_wheel = i;
        contact.m_arm = arm;
        contact.m_forward = heading;
        contact.m_lateral = lateral;
        contact.m_groundVelocity = hit.m_velocity;
        contact.m_gripLimit = std::max(0.0f, w.m_friction) * load * dt;
        contact.m_brakeLimit = brakeTorque[i] >= LOCKED_BRAKE ? FLT_MAX
                               : w.m_radius > 0.0f ? (brakeTorque[i] / w.m_radius + w.m_drag * load) * dt
                                                   : 0.0f;
        contact.m_driveImpulse = w.m_radius > 0.0f ? driveTorque[i] / w.m_radius * dt : 0.0f;
        contacts.push_back(contact);
    }

    // Semi-implicit Euler: the velocities first, with the dampings per second and the handed-in
    // rate of change of the spin.
    m_linearVelocity += force * (m_inverseMass * dt);
    m_angularVelocity += ApplyInverseInertia(frame, m_inverseInertia, torque) * dt + m_angularChange * dt;
    m_linearVelocity *= std::max(0.0f, 1.0f - s.m_chassis.m_linearDamping * dt);
    m_angularVelocity *= std::max(0.0f, 1.0f - s.m_chassis.m_angularDamping * dt);

    // The tyres: each contact cancels its sideways slip and, up to its brake, its rolling; the drive
    // pushes; the sum stays inside the grip circle, and what the circle cut is the skid.
    for (TyreContact& c : contacts)
    {
        c.m_forwardMass = EffectiveMass(m_inverseMass, frame, m_inverseInertia, c.m_arm, c.m_forward);
        c.m_lateralMass = EffectiveMass(m_inverseMass, frame, m_inverseInertia, c.m_arm, c.m_lateral);
    }
    for (int pass = 0; pass < TYRE_ITERATIONS; ++pass)
    {
        for (TyreContact& c : contacts)
        {
            const C3DVector v = m_linearVelocity + m_angularVelocity.Cross(c.m_arm) - c.m_groundVelocity;
            const float brake = std::clamp(c.m_brakeImpulse - v.Dot(c.m_forward) * c.m_forwardMass,
                                           -c.m_brakeLimit, c.m_brakeLimit);
            float along = c.m_driveImpulse + brake;
            float across = c.m_lateralImpulse - v.Dot(c.m_lateral) * c.m_lateralMass;
            const float size = std::sqrt(along * along + across * across);
            c.m_skid = 0.0f;
            if (size > c.m_gripLimit)
            {
                const float keep = size > 0.0f ? c.m_gripLimit / size : 0.0f;
                along *= keep;
                across *= keep;
                c.m_skid = 1.0f - keep;
            }
            const C3DVector impulse =
                c.m_forward * (along - c.m_alongImpulse) + c.m_lateral * (across - c.m_lateralImpulse);
            c.m_brakeImpulse = std::clamp(along - c.m_driveImpulse, -c.m_brakeLimit, c.m_brakeLimit);
            c.m_alongImpulse = along;
            c.m_lateralImpulse = across;
            m_linearVelocity += impulse * m_inverseMass;
            m_angularVelocity += ApplyInverseInertia(frame, m_inverseInertia, c.m_arm.Cross(impulse));
        }
    }

    // The wheels' spin: rolling with the ground, locked by a brake that slides, racing ahead when
    // the drive slips; in the air, the drive, brake and drag act on the wheel alone.
    size_t next = 0;
    for (uint32_t i = 0; i < m_wheelCount; ++i)
    {
        const CWheelConstants& w = s.m_wheels[i];
        CWheelState& state = m_wheels[i];
        const float inertia = std::max(MIN_WHEEL_INERTIA, 0.5f * w.m_mass * w.m_radius * w.m_radius);
        if (next < contacts.size() && contacts[next].m_wheel == i)
        {
            const TyreContact& c = contacts[next++];
            state.m_skid = std::clamp(c.m_skid, 0.0f, 1.0f);
            const C3DVector v = m_linearVelocity + m_angularVelocity.Cross(c.m_arm) - c.m_groundVelocity;
            const float rolling = w.m_radius > 0.0f ? v.Dot(c.m_forward) / w.m_radius : 0.0f;
            if (state.m_skid > 0.0f && brakeTorque[i] > std::fabs(driveTorque[i]))
                state.m_spin = 0.0f;
            else if (state.m_skid > 0.0f && driveTorque[i] != 0.0f)
            {
                // Spun up by the drive beyond what the grip passes on, never slower than rolling.
                const float passed = c.m_alongImpulse / dt * w.m_radius;
                float raced = state.m_spin + (driveTorque[i] - passed) / inertia * dt;
                // The engine's limiter holds a racing wheel at the maximum's spin.
                if (m_racingSpinLimit > 0.0f)
                    raced = std::clamp(raced, -m_racingSpinLimit, m_racingSpinLimit);
                state.m_spin = driveTorque[i] > 0.0f ? std::max(raced, rolling) : std::min(raced, rolling);
            }
            else
                state.m_spin = rolling;
        }
        else
        {
            state.m_spin += driveTorque[i] / inertia * dt;
            const float stop = brakeTorque[i] / inertia * dt;
            state.m_spin = state.m_spin > 0.0f ? std::max(0.0f, state.m_spin - stop)
                                               : std::min(0.0f, state.m_spin + stop);
            state.m_spin *= std::max(0.0f, 1.0f - w.m_drag * dt);
        }
        if (!std::isfinite(state.m_spin))
            state.m_spin = 0.0f;
        state.m_spinAngle = std::remainder(state.m_spinAngle + state.m_spin * dt, TWO_PI);
        if (!std::isfinite(state.m_spinAngle))
            state.m_spinAngle = 0.0f;
    }

    MoveChassis(dt);

    // Constants far out of range can overflow the state: the vehicle stops where it was.
    if (!IsFinite(m_position) || !IsFinite(m_orientation) || !IsFinite(m_linearVelocity) ||
        !IsFinite(m_angularVelocity))
    {
        DebugPrintf("CVehicleBody::Step - State is not finite, vehicle stopped\n");
        m_linearVelocity = C3DVector();
        m_angularVelocity = C3DVector();
        PlaceChassis(savedPosition, savedOrientation);
    }
    PlaceWheelNodes();
}

void CVehicleBody::MoveChassis(float dt)
{
    CPhysicsWorld* world = GetPhysicsWorld();
    C3DVector position = m_position;
    CQuaternion orientation = m_orientation;
    if (!world || m_spheres.empty())
    {
        PlaceChassis(position + m_linearVelocity * dt, Advance(orientation, m_angularVelocity, dt));
        return;
    }

    C3DVector worldUp = -world->GetGravity();
    if (!IsFinite(worldUp) || !worldUp.Normalize())
        worldUp = C3DVector();

    // Takes away the approach of the chassis' point against the surface (restitution 0); true when
    // it approached.
    auto collide =
        [&](const C3DVector& point, const C3DVector& normal, CCollisionBody* other, const COrientation& at)
    {
        const C3DVector arm = point - position;
        C3DVector surface;
        if (other)
            other->GetPointVelocity(point, surface);
        const float approach = (m_linearVelocity + m_angularVelocity.Cross(arm) - surface).Dot(normal);
        if (!(approach < 0.0f))
            return false;
        const float impulse = -approach * EffectiveMass(m_inverseMass, at, m_inverseInertia, arm, normal);
        m_linearVelocity += normal * (impulse * m_inverseMass);
        m_angularVelocity += ApplyInverseInertia(at, m_inverseInertia, arm.Cross(normal * impulse));
        // The chassis scrapes along what is no ground for its wheels: friction, up to its share of
        // the push, takes the sliding at the point away, so a nose pressed against a wall does not
        // glide up it. On the ground it slides freely, so that the corrective spins can turn a
        // buggy lying on its roof back over.
        const float ground = worldUp.LengthSquared() > 0.0f ? GroundShare(normal.Dot(worldUp)) : 0.0f;
        const float friction = VEHICLE_CHASSIS_FRICTION * (1.0f - ground);
        C3DVector sliding = m_linearVelocity + m_angularVelocity.Cross(arm) - surface;
        sliding -= normal * sliding.Dot(normal);
        const float speed = sliding.Length();
        if (friction > 0.0f && speed > VEHICLE_MIN_SLIDE)
        {
            const C3DVector along = sliding * (1.0f / speed);
            const float stop = speed * EffectiveMass(m_inverseMass, at, m_inverseInertia, arm, along);
            const float scrape = std::min(stop, friction * impulse);
            m_linearVelocity -= along * (scrape * m_inverseMass);
            m_angularVelocity -= ApplyInverseInertia(at, m_inverseInertia, arm.Cross(along * scrape));
        }
        return true;
    };

    // Spheres that start the step in a surface (a turn's curve can end a move a little inside) are
    // pushed out and stop approaching it.
    {
        COrientation from, to;
        orientation.GetOrientation(from);
        Advance(orientation, m_angularVelocity, dt).GetOrientation(to);
        const C3DVector target = position + m_linearVelocity * dt;
        for (const CSphereCollisionShape* sphere : m_spheres)
        {
            BeamInfo beam;
            beam.m_flags |= INTERSECT_START_INSIDE;
            beam.m_start = position + from.RotateVector(sphere->m_localCentre);
            beam.m_end = target + to.RotateVector(sphere->m_localCentre);
            beam.m_radius = sphere->m_localRadius;
            CCollisionBody* other = nullptr;
            const bool bLong = (beam.m_end - beam.m_start).Length() > SPATIAL_SHORT_QUERY_LENGTH;
            if (!world->Intersect(beam, &other, m_tag, bLong, true) || beam.m_hit.m_t != 0.0f ||
                !(beam.m_hit.m_depth > 0.0f))
                continue;
            C3DVector normal = beam.m_hit.m_normal;
            if (!IsFinite(normal) || !normal.Normalize())
                continue;
            collide(beam.m_start - normal * sphere->m_localRadius, normal, other, from);
            position += normal * std::min(beam.m_hit.m_depth, SWEEP_MAX_PUSH_OUT);
        }
    }

    float remaining = dt;
    for (int pass = 0; pass < SWEEP_PASSES && remaining > 0.0f; ++pass)
    {
        const C3DVector target = position + m_linearVelocity * remaining;
        const CQuaternion turned = Advance(orientation, m_angularVelocity, remaining);
        COrientation from, to;
        orientation.GetOrientation(from);
        turned.GetOrientation(to);

        // The first hit that any sphere approaches on its way.
        CIntersectionResult best;
        CCollisionBody* bestBody = nullptr;
        float bestTravel = 0.0f, bestRadius = 0.0f;
        C3DVector bestLocal;
        for (const CSphereCollisionShape* sphere : m_spheres)
        {
            BeamInfo beam;
            beam.m_start = position + from.RotateVector(sphere->m_localCentre);
            beam.m_end = target + to.RotateVector(sphere->m_localCentre);
            beam.m_radius = sphere->m_localRadius;
            const float travel = (beam.m_end - beam.m_start).Length();
            if (!(travel > SWEEP_MIN_TRAVEL))
                continue;
            CCollisionBody* other = nullptr;
            if (!world->Intersect(beam, &other, m_tag, travel > SPATIAL_SHORT_QUERY_LENGTH, true) ||
                !(beam.m_hit.m_t < best.m_t))
                continue;
            // A sphere sliding along a surface it touches (its velocity there is not into it) goes on.
            C3DVector normal = beam.m_hit.m_normal;
            if (!IsFinite(normal) || !normal.Normalize())
                continue;
            const C3DVector arm = beam.m_start - normal * sphere->m_localRadius - position;
            C3DVector surface;
            if (other)
                other->GetPointVelocity(beam.m_hit.m_point, surface);
            if (!((m_linearVelocity + m_angularVelocity.Cross(arm) - surface).Dot(normal) < 0.0f))
                continue;
            best = beam.m_hit;
            best.m_normal = normal;
            bestBody = other;
            bestTravel = travel;
            bestRadius = sphere->m_localRadius;
            bestLocal = sphere->m_localCentre;
        }
        if (!(best.m_t <= 1.0f))
        {
            position = target;
            orientation = turned;
            remaining = 0.0f;
            break;
        }

        // Back to just short of the hit, where the approach at the contact is taken away.
        const float t = std::clamp(best.m_t - SWEEP_BACK_OFF / bestTravel, 0.0f, 1.0f);
        position = position + (target - position) * t;
        orientation = Blend(orientation, turned, t);
        remaining *= 1.0f - t;
        COrientation at;
        orientation.GetOrientation(at);
        collide(position + at.RotateVector(bestLocal) - best.m_normal * bestRadius, best.m_normal, bestBody,
                at);
    }
    PlaceChassis(position, orientation);
}

void CVehicleBody::PlaceChassis(const C3DVector& position, const CQuaternion& orientation)
{
    CQuaternion q = orientation;
    q.Normalize();
    COrientation rows;
    q.GetOrientation(rows);
    CRigidBody::SetTransform(CXForm(rows, position));
    // The integrated quaternion is kept, not the one the rows give back.
    m_orientation = q;
}

void CVehicleBody::PlaceWheelNodes()
{
    const CVehicleSettings& s = m_settings;
    for (uint32_t i = 0; i < m_wheelCount; ++i)
    {
        CXFormNode* node = m_wheelMeshes[i];
        if (!node)
            continue;
        const CWheelConstants& w = s.m_wheels[i];
        const CWheelState& state = m_wheels[i];
        C3DVector down = w.m_suspensionDirection;
        if (!IsFinite(down) || !down.Normalize())
            down = C3DVector(0.0f, 0.0f, -1.0f);
        // The wheel's centre hangs below the attach point by the extension left.
        const float extension = std::max(0.0f, w.m_maxExtension) - state.m_compression;
        const C3DVector centre = w.m_chassisAttachPoint + down * extension;
        COrientation spin, steer, rows;
        spin.SetAxisAngle(C3DVector(0.0f, 1.0f, 0.0f), state.m_spinAngle);
        steer.SetAxisAngle(-down, state.m_steerAngle);
        spin.Multiply(steer, rows);
        const CXForm inChassis(rows, centre);

        // A node hung below other nodes of the chassis gets the pose relative to its parent.
        CXFormNode* parent = node->GetParent();
        if (!m_meshInstance || !parent || parent == m_meshInstance)
        {
            node->SetLocalTransform(inChassis);
            continue;
        }
        m_meshInstance->UpdateWorldTransform();
        parent->UpdateWorldTransform();
        const CXForm parentInChassis = m_meshInstance->GetWorldXForm().GetRelative(parent->GetWorldXForm());
        node->SetLocalTransform(parentInChassis.GetInverse().Concatenate(inChassis));
    }
}
