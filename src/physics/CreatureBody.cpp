/*
 * Moves a creature's collision body by its stored input and stands its mesh on the ground.
 * Integrate works from the ground contact chosen by an earlier PostStep: it turns input into
 * angles and a velocity relative to that ground, then adds the ground's own motion back. PostStep
 * picks the ground anew from the contacts and moves the mesh toward the place and up direction
 * that ground asks for. Input and turn limits stay in force until they are set again, and the move
 * state's constants steer both halves.
 */
#include "physics/CreatureBody.h"

#include "core/DebugSwitches.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsWorld.h"
#include "platform/win32/Keyboard.h"
#include "scene/Intersection.h"

#include <algorithm>
#include <cmath>

namespace
{

bool IsFinite(const C3DVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Moves value toward target by at most step (step not negative).
float MoveToward(float value, float target, float step)
{
    const float difference = target - value;
    if (std::fabs(difference) <= step)
        return target;
    return value + (difference > 0.0f ? step : -step);
}

// The part of the difference no larger in size than the limit.
float LimitChange(float difference, float limit)
{
    return std::clamp(difference, -limit, limit);
}

// 1 up to begin, 0 from end, linear between; a range that is empty counts as its end.
float Ramp(float value, float begin, float end)
{
    if (value <= begin)
        return 1.0f;
    if (value >= end)
        return 0.0f;
    // The value lies strictly between the two here, so the divisor is above 0. With begin 2 and
    // end 4 a value of 3 gives 0.5.
    return (end - value) / (end - begin);
}

C3DVector NormalizedOr(const C3DVector& v, const C3DVector& fallback)
{
    C3DVector n = v;
    // A vector too short or not finite has no direction; normalising it would spread NaN into the
    // frames built from it.
    if (!IsFinite(n) || n.Length() < 0.000001f)
        return fallback;
    n.Normalize();
    return n;
}

// A frame whose up axis is the given one and whose heading is the forward axis turned about it.
COrientation FrameFromUp(const C3DVector& up, const C3DVector& forward)
{
    // Crossing twice drops the part of forward that points along up. A forward parallel to up
    // makes the product zero, and the fallback axis steps in.
    C3DVector left = NormalizedOr(up.Cross(forward), C3DVector(1.0f, 0.0f, 0.0f));
    C3DVector heading = NormalizedOr(left.Cross(up), C3DVector(1.0f, 0.0f, 0.0f));
    return COrientation(heading, left, up);
}

const char* MeshFileName(CMeshInstance* mesh)
{
    CShadedMesh* source = mesh ? mesh->GetMesh() : nullptr;
    const char* name = source ? source->GetRoot()->GetFileRef() : nullptr;
    return name ? name : "";
}

// The same hit keys and the same record.
bool SameHit(const CIntersectionResult& a, const CIntersectionResult& b)
{
    // Exact comparison of floats works because the ground hit is a copy of a contact's record, not
    // a value computed again.
    return a.m_owner == b.m_owner && a.m_subIndex == b.m_subIndex && a.m_t == b.m_t && a.m_kind == b.m_kind &&
           a.m_code == b.m_code && a.m_point.x == b.m_point.x && a.m_point.y == b.m_point.y &&
           a.m_point.z == b.m_point.z && a.m_normal.x == b.m_normal.x && a.m_normal.y == b.m_normal.y &&
           a.m_normal.z == b.m_normal.z;
}

} // namespace

float EvaluateCreatureCurve(const float p[4], float t)
{
    const float u = 1.0f - t;
    return u * u * u * p[0] + 3.0f * u * u * t * p[1] + 3.0f * u * t * t * p[2] + t * t * t * p[3];
}

CCreatureBody* AsCreatureBody(CCollisionBody* body)
{
    if (!body || body->m_kind != BODY_KIND_CREATURE)
        return nullptr;
    return dynamic_cast<CCreatureBody*>(body);
}

CCreatureBody::CCreatureBody(const CCreatureBodyDesc& desc)
{
    // The body takes over the shape from the description, so the caller must not delete it.
    m_shape.reset(desc.m_shape);
    m_constantsRecord = desc.m_constants;
    ReadCreatureConstants(m_constantsRecord, m_constants);
    m_kind = BODY_KIND_CREATURE;
    m_gravityScalar = m_constants.m_gravityScalar;
    m_staticFriction = CREATURE_INITIAL_STATIC_FRICTION;
    m_slidingFriction = 0.0f;
    m_restitution = 0.0f;
    // The constants must be read by now, since the index is checked against their state count.
    // Entering a state also replaces the static friction set above.
    SetMoveState(m_constants.m_initialMoveState);
    m_lastPosition = desc.m_initialTransform.m_position;
    CCreatureBody::SetTransform(desc.m_initialTransform);
    CPhysicsWorld* world = GetPhysicsWorld();
    // CanCollide never lets two tags with the same index touch, so the index has to come from the
    // world. Without a world it is 0.
    SetCollisionTag(MakeCollisionTag(COLLISION_GROUP_MOVING, world ? world->NextBodyIndex() : 0));
}

CCreatureBody::~CCreatureBody() = default;

void CCreatureBody::SetTurnInput(float yaw, float pitch)
{
    m_turnInput[0] = yaw;
    m_turnInput[1] = pitch;
}

void CCreatureBody::SetTurnLimits(float yawRange, float pitchRange)
{
    const float ranges[2] = {yawRange, pitchRange};
    for (int axis = 0; axis < 2; ++axis)
    {
        // The limits are angles, not distances: at angle 0.5 a range of 0.2 allows 0.3 to 0.7, and
        // a range of 0 freezes the axis. SetTransform opens them again.
        m_angleMinimum[axis] = m_angles[axis] - ranges[axis];
        m_angleMaximum[axis] = m_angles[axis] + ranges[axis];
    }
}

void CCreatureBody::SetMoveState(int32_t index)
{
    // A number outside the record's states means state 0, also when the record has none.
    if (index < 0 || uint32_t(index) >= m_constants.m_moveStateCount)
        index = 0;
    // Asking for the current state again changes nothing: its clock runs on and its impulse is not
    // given twice.
    if (index == m_moveState)
        return;
    m_moveState = index;
    m_timeInState = 0.0f;
    // A record without states moves by one state of defaults.
    ReadCreatureMoveConstants(m_constantsRecord, m_moveState, m_state);
    if (m_meshInstance)
    {
        // The impulse is given along the mesh's axes, so it is turned into world space first. A
        // body without a mesh gets none.
        m_velocity += GetMeshOrientation().RotateVector(m_state.m_initialImpulse);
        m_changed = true;
    }
    // A begin angle of 0.785 has a tangent of about 1 and gives a friction of 0.5.
    m_staticFriction = 0.5f * std::tan(m_state.m_contactAngleFactorBegin);
}

COrientation CCreatureBody::GetMeshOrientation()
{
    return m_meshInstance ? m_meshInstance->GetWorldXForm().m_orientation : m_transform.m_orientation;
}

C3DVector CCreatureBody::GetMeshPosition()
{
    return m_meshInstance ? m_meshInstance->GetWorldXForm().m_position : m_transform.m_position;
}

void CCreatureBody::SetTransform(const CXForm& xform)
{
    if (m_constants.m_applyRotationsToCollisionBody)
        CCollisionBody::SetTransform(xform);
    else
    {
        // In this mode the rotation is left to the mesh, and the collision body itself is not
        // turned.
        PlaceShape(xform);
        // The mesh shows the whole transform: its local transform holds the position only.
        if (m_meshInstance && IsFinite(xform.m_position))
            m_meshInstance->SetAnimatedTransform(m_meshInstance->GetLocalTransform().GetRelative(xform));
    }
    const C3DVector& forward = xform.m_orientation.m_rows[0];
    // The yaw angle runs opposite to atan2: a forward of (0, 1, 0) gives about -1.571. Integrate
    // and the steering code rely on this sign.
    m_angles[0] = -std::atan2(forward.y, forward.x);
    m_angles[1] = std::fabs(forward.z) < CREATURE_LEVEL_PITCH_Z
                      ? 0.0f
                      : std::atan2(forward.z, std::sqrt(forward.x * forward.x + forward.y * forward.y));
    for (int axis = 0; axis < 2; ++axis)
    {
        // Limits set around the old angles would pull the new ones back on the next step, so a new
        // placement removes them.
        m_angleMinimum[axis] = -FLT_MAX;
        m_angleMaximum[axis] = FLT_MAX;
    }
}

void CCreatureBody::PlaceShape(const CXForm& xform)
{
    if (m_constants.m_applyRotationsToCollisionBody)
        CCollisionBody::SetTransform(xform);
    else
        CSimpleBody::PlaceShape(xform);
}

void CCreatureBody::DropGround()
{
    m_onGround = false;
    m_timeSinceGroundContact = CREATURE_NO_GROUND_SECONDS;
    m_timeOnGround = 0.0f;
    m_groundBody = nullptr;
}

void CCreatureBody::ForgetContacts(CCollisionBody* body)
{
    if (body)
    {
        // The search comes before the base call because it needs the contact list to tell whether
        // the ground hit belongs to this body. Ground on another body is kept.
        for (const CSimpleContact& contact : m_contacts)
        {
            if (contact.m_otherBody != body)
                continue;
            if (SameHit(contact.m_hit, m_groundHit))
            {
                DropGround();
                break;
            }
        }
    }
    else
    {
        // A null body drops the ground without a search, whichever body it was on.
        DropGround();
        m_timeWithoutMoving = 0.0f;
    }
    CSimpleBody::ForgetContacts(body);
}

void CCreatureBody::DebugDraw(CSceneDrawContext& context, uint32_t colour)
{
    for (const C3DVector& point : m_probePoints)
        DebugDrawSphere(context, CXForm(point), CREATURE_DEBUG_PROBE_RADIUS, CREATURE_DEBUG_PROBE_COLOUR);
    CSimpleBody::DebugDraw(context, colour);
}

void CCreatureBody::Integrate(float dt)
{
    // 1. A resting creature without input does no work.
    const float turnSquared = m_turnInput[0] * m_turnInput[0] + m_turnInput[1] * m_turnInput[1];
    // Rest needs all of it: an inactive body, no pending change, and both move and turn input
    // below the threshold.
    if (!IsActive() && !m_changed && m_moveInput.LengthSquared() < CREATURE_INPUT_REST_SQUARED &&
        turnSquared < CREATURE_INPUT_REST_SQUARED)
    {
        m_changed = false;
        return;
    }
    m_changed = true;
    // The record may have been edited since the last step.
    ReadCreatureMoveConstants(m_constantsRecord, m_moveState, m_state);
    const CCreatureMoveConstants& state = m_state;

    // 2. Gravity, damping and the contacts.
    CSimpleBody::Integrate(dt);

    // 3. The ground contact refreshed from its record.
    m_groundBody = nullptr;
    // Owner and sub-index alone identify the contact, since its velocity and normal may have
    // changed on a moving ground. Without a match the old hit stays in use, but the ground body
    // remains null and adds no spin.
    if (m_onGround)
    {
        for (const CSimpleContact& contact : m_contacts)
        {
            if (contact.m_hit.m_owner != m_groundHit.m_owner || contact.m_hit.m_subIndex != m_groundHit.m_subIndex)
                continue;
            m_groundHit = contact.m_hit;
            CCollisionBody* other = contact.m_otherBody;
            if (other && other->m_kind >= BODY_KIND_RIGID_OTHER && other->m_kind <= BODY_KIND_VEHICLE)
                m_groundBody = dynamic_cast<CRigidBody*>(other);
            break;
        }
    }

    // 4. The state's timed curves.
    m_timeInState += dt;
    float inputScale = 1.0f;
    float powerScale = 1.0f;
    // A state without a duration leaves both scales at 1. With a duration of 2, half a second
    // gives t = 0.25, and after the end t stays 1, so the last curve point holds.
    if (state.m_duration > 0.0f)
    {
        const float t = std::clamp(m_timeInState / state.m_duration, 0.0f, 1.0f);
        inputScale = EvaluateCreatureCurve(state.m_inputScalarCurve, t);
        powerScale = EvaluateCreatureCurve(state.m_powerScalarCurve, t);
    }

    // 5. Velocity relative to the ground, and the ground's spin.
    C3DVector relative = m_velocity;
    // Power and drag below work on this difference, so a creature without input comes to rest on a
    // moving platform, not against the world. Step 17 adds the same velocity back.
    if (m_onGround)
        relative -= m_groundHit.m_velocity;
    const float groundSpin = m_groundBody ? m_groundBody->GetAngularVelocity().z : 0.0f;

    // 6. Turning scales with speed.
    const float speedFraction =
        state.m_maxSpeedEnd > 0.0f ? std::clamp(m_velocity.Length() / state.m_maxSpeedEnd, 0.0f, 1.0f) : 1.0f;
    // The fraction comes from the world velocity: a speed of 2 with a top speed of 8 reads the
    // curve at 0.25. A state without a top speed reads its end.
    const float turnCurve = EvaluateCreatureCurve(state.m_turnSpeedCurve, speedFraction);

    // 7-8. Yaw, then pitch; turning slows down without delay.
    const float maxSpeed[2] = {state.m_maxRotationalSpeed.x, state.m_maxRotationalSpeed.y};
    const float acceleration[2] = {state.m_rotationalAcceleration.x, state.m_rotationalAcceleration.y};
    float yawChange = 0.0f;
    for (int axis = 0; axis < 2; ++axis)
    {
        float target = maxSpeed[axis] * m_turnInput[axis] * turnCurve * inputScale;
        // The yaw angle runs against the usual sense about z, so subtracting the spin turns the
        // creature along with its ground.
        if (axis == 0)
            target -= groundSpin;
        const float allowed = dt * acceleration[axis];
        float& speed = m_turnSpeed[axis];
        // Only a target larger in size than the present speed is approached gradually. With
        // acceleration 10 and a step of 0.02 the speed gains 0.2 at most, while a drop from 3 to 1
        // happens at once.
        if (std::fabs(speed) < std::fabs(target))
            speed = MoveToward(speed, target, std::fabs(allowed));
        else
            speed = target;
        // One bad constant or input must not stay in the stored speed, where it would spoil the
        // following steps.
        if (!std::isfinite(speed))
            speed = 0.0f;
        const float before = m_angles[axis];
        float angle = before + dt * speed;
        angle = std::clamp(angle, m_angleMinimum[axis], m_angleMaximum[axis]);
        if (!std::isfinite(angle))
            angle = before;
        m_angles[axis] = angle;
        // Taken after the limits, so the mesh turns by what the angle really changed.
        if (axis == 0)
            yawChange = angle - before;
    }
    // The absolute value keeps the lower bound below the upper one, which std::clamp requires,
    // whatever sign the record holds.
    m_angles[1] = std::clamp(m_angles[1], -std::fabs(state.m_pitchMaxValue), std::fabs(state.m_pitchMaxValue));

    // 9-10. Ramped input by axis, first value for positive input, second for negative.
    const C2DVector pairs[3] = {state.m_inputScalarForwardBack, state.m_inputScalarLeftRight,
                                state.m_inputScalarUpDown};
    C3DVector desired;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float input = m_moveInput[axis];
        const float rate = state.m_moveInputRampRate[axis];
        float& ramped = m_rampedInput[axis];
        // Without a rate the input acts at once. With rate 2, input 1 and a step of 0.05 the
        // stored value grows by 0.1; at zero input it holds its value and does not fall back.
        if (rate == 0.0f)
            ramped = input * (input >= 0.0f ? pairs[axis].x : pairs[axis].y);
        else
            ramped = std::clamp(ramped + rate * input * dt, -pairs[axis].y, pairs[axis].x);
        if (!std::isfinite(ramped))
            ramped = 0.0f;
        // The curve scales the result and not the stored value, so it does not pile up from step
        // to step.
        desired[axis] = inputScale * ramped;
    }

    // 11. Acceleration factor and the local frame.
    float factor = 0.0f;
    COrientation frame;
    const COrientation meshOrientation = GetMeshOrientation();
    if (!m_onGround || state.m_contactOrientType == CREATURE_ORIENT_NO_CHANGE)
    {
        factor = state.m_airInputScalar;
        frame = meshOrientation;
    }
    else
    {
        // A steeper contact gives less push: with a range from 0.5 to 1.0 an angle of 0.75 leaves
        // half.
        factor = Ramp(m_contactAngle, state.m_contactAngleFactorBegin, state.m_contactAngleFactorEnd) * powerScale;
        // Ground stays valid for a time after the last contact; with no contacts left, straight up
        // replaces the old normal.
        const C3DVector up = m_contacts.empty() ? C3DVector(0.0f, 0.0f, 1.0f) : m_groundHit.m_normal;
        // Side and forward are laid into the ground plane, so forward input on a slope pushes
        // along the surface and not into it.
        const C3DVector side = NormalizedOr(up.Cross(meshOrientation.m_rows[0]), C3DVector(1.0f, 0.0f, 0.0f));
        frame = COrientation(side.Cross(up), side, up);
    }
    const C3DVector* axes = frame.m_rows;

    // 12. The relative velocity in the frame.
    C3DVector local(relative.Dot(axes[0]), relative.Dot(axes[1]), relative.Dot(axes[2]));

    // 13. Power by axis.
    for (int axis = 0; axis < 3; ++axis)
    {
        const float axisScalar = state.m_powerAxisScalar[axis];
        // An axis without power keeps its velocity, so what gravity and the contacts did along it
        // survives.
        if (axisScalar == 0.0f || factor == 0.0f)
            continue;
        float& v = local[axis];
        float target = desired[axis] * state.m_maxSpeedEnd;
        const bool bSameSign = (target >= 0.0f) == (v >= 0.0f);
        // Without input, or when already faster the same way, the target moves only part of the
        // way: speed 6, target 4 and factor 0.5 give 5. Factor 0 lets the creature coast.
        if (target == 0.0f || (std::fabs(target) <= std::fabs(v) && bSameSign))
            target = v + (target - v) * state.m_autoDecelerateFactor;
        float allowed = std::fabs(axisScalar * state.m_accelForce * factor * dt);
        // Speeding up fades out toward the top speed: between begin 2 and end 4 a speed of 3 gets
        // half the change. Braking and reversing keep all of it.
        if (bSameSign && std::fabs(target) > std::fabs(v))
            allowed *= Ramp(std::fabs(v), state.m_maxSpeedBegin, state.m_maxSpeedEnd);
        const float ramped = m_rampedInput[axis];
        const bool bFullYetFaster =
            (ramped > 0.95f && target > 0.0f && target < v) || (ramped < -0.95f && v < target && target < 0.0f);
        // Here the factor applies to the step as well: speed 6, target 5, allowed 0.4 and factor
        // 0.5 lower the speed by 0.2 to 5.8.
        if (bFullYetFaster)
            v += LimitChange(target - v, allowed) * state.m_autoDecelerateFactor;
        else
            v += LimitChange(target - v, allowed);
    }

    // 14. Drag; a drag that would reverse the velocity stops it.
    if (!m_onGround)
    {
        // A drag of 5 over a step of 0.02 keeps 0.9 of the velocity.
        local *= std::max(0.0f, 1.0f - state.m_viscousDragAir * dt);
    }
    else
    {
        // The part along the ground normal gets no drag here.
        local.x *= std::max(0.0f, 1.0f - state.m_viscousDragGroundFront * dt);
        local.y *= std::max(0.0f, 1.0f - state.m_viscousDragGroundSide * dt);
    }

    // 15. Back to world space.
    C3DVector world = axes[0] * local.x + axes[1] * local.y + axes[2] * local.z;

    // 16. Orientation.
    if (!m_constants.m_applyRotationsToCollisionBody)
    {
        if (std::fabs(yawChange) > CREATURE_MIN_YAW_CHANGE && m_meshInstance)
        {
            CXForm animated = m_meshInstance->GetAnimatedTransform();
            animated.m_orientation.RotateZ(yawChange);
            m_meshInstance->SetAnimatedTransform(animated);
            // The angle is read back from the mesh after the turn, so it follows the heading the
            // mesh really has, including what the ground alignment did to it.
            const C3DVector& forward = m_meshInstance->GetWorldXForm().m_orientation.m_rows[0];
            m_angles[0] = -std::atan2(forward.y, forward.x);
        }
    }
    else
    {
        COrientation orientation;
        orientation.RotateZ(m_angles[0]);
        if (state.m_applyPitchToMesh)
            orientation.RotateY(m_angles[1]);
        const C3DVector position =
            m_meshInstance ? m_meshInstance->GetLocalTransform().m_position : m_transform.m_position;
        // The base version is called on purpose: this class's own SetTransform would work the
        // angles out again and remove the turn limits.
        CCollisionBody::SetTransform(CXForm(orientation, position));
    }

    // 17. The new velocity, carried by the ground.
    if (m_onGround)
        world += m_groundHit.m_velocity;
    SetVelocity(world);
}

void CCreatureBody::PostStep(float dt, const C3DVector&)
{
    // This comes before the still time is updated, so the steep-contact test below sees the time
    // gathered up to the last step.
    UpdateGroundContact(dt);

    const C3DVector position = m_transform.m_position;
    // The reference position moves only with a large enough change, so slow creeping adds up and
    // finally counts as movement.
    if ((position - m_lastPosition).LengthSquared() > CREATURE_MOVED_SQUARED)
    {
        m_lastPosition = position;
        m_timeWithoutMoving = 0.0f;
    }
    else
        m_timeWithoutMoving += dt;

    // The top bit of the key state means that the key is down right now.
    if (EngineDebug && (platform::GetAsyncKeyState('O') & 0x8000))
        DebugPrintf("PZ: %.2f, V(%.3f, %.3f, %.3f), contact: %s, N(%.3f, %.3f, %.3f)\n", double(position.z),
                    double(m_velocity.x), double(m_velocity.y), double(m_velocity.z),
                    m_contacts.empty() ? "false" : "true", double(m_groundHit.m_normal.x),
                    double(m_groundHit.m_normal.y), double(m_groundHit.m_normal.z));
}

C3DVector CCreatureBody::SmoothUp(const C3DVector& up)
{
    const CPhysicsWorld* world = GetPhysicsWorld();
    const float stepsPerSecond = world ? world->GetInverseStepTime() : 0.0f;
    // A buffer of 0.25 at 60 steps per second needs 15 samples. The count stays a double until it
    // has passed the range check, because converting a huge or infinite value to an integer is
    // undefined.
    const double wanted = std::ceil(double(m_state.m_orientationBlendBuffer) * double(stepsPerSecond));
    uint32_t samples = CREATURE_MIN_NORMAL_SAMPLES;
    if (wanted > double(CREATURE_MAX_NORMAL_SAMPLES) || !std::isfinite(wanted))
    {
        // Once the history has reached its full size the message is not repeated.
        if (m_normalHistory.size() < CREATURE_MAX_NORMAL_SAMPLES)
            DebugPrintf("CCreatureBody: OrientationBlendBuffer %g needs %g samples, keeping %u\n",
                        double(m_state.m_orientationBlendBuffer), wanted, CREATURE_MAX_NORMAL_SAMPLES);
        samples = CREATURE_MAX_NORMAL_SAMPLES;
    }
    else if (wanted > double(samples))
        samples = uint32_t(wanted);
    // The history only ever grows. Growing wipes it, so the write count restarts and the blank
    // entries stay out of the sum.
    if (m_normalHistory.size() < samples)
    {
        m_normalHistory.assign(samples, C3DVector());
        m_normalWriteCount = 0;
    }
    const uint32_t size = uint32_t(m_normalHistory.size());
    m_normalHistory[m_normalWriteCount % size] = up;
    ++m_normalWriteCount;
    // Only directions already written are summed, and no more than this state asks for, even if an
    // earlier state left a longer history.
    const uint32_t count = std::min(m_normalWriteCount, samples);
    C3DVector sum;
    // Walks back from the newest entry: after 17 writes into 15 slots it starts at slot 1, then
    // takes 0, then 14. The sum needs no division, since it is normalised at the end.
    for (uint32_t i = 0; i < count; ++i)
        sum += m_normalHistory[(m_normalWriteCount - 1 - i) % size];
    return NormalizedOr(sum, C3DVector(1.0f, 0.0f, 0.0f));
}

void CCreatureBody::UpdateGroundContact(float dt)
{
    const CCreatureMoveConstants& state = m_state;

    // 1. The contact nearest to up among those not being left.
    const CSimpleContact* best = nullptr;
    float bestAngle = FLT_MAX;
    for (const CSimpleContact& contact : m_contacts)
    {
        const C3DVector& n = contact.m_hit.m_normal;
        // A surface the creature is leaving is no ground; otherwise the start of a jump would
        // count as standing again.
        if ((m_velocity - contact.m_hit.m_velocity).Dot(n) > CREATURE_LEAVING_SPEED)
            continue;
        const float angle = AngleBetweenUnitVectors(n, m_upVector);
        if (angle < bestAngle)
        {
            bestAngle = angle;
            best = &contact;
        }
    }
    bool bAccepted = false;
    if (best)
    {
        // Kept even when the contact is refused below; Integrate weakens its push by this angle.
        m_contactAngle = bestAngle;
        const bool bSteep = bestAngle >= state.m_maxGroundAngleThreshold;
        const bool bUnsmooth =
            AngleBetweenUnitVectors(best->m_hit.m_normal, m_groundHit.m_normal) >= state.m_maxBlendTransitionAngle;
        const bool bMoving = m_timeWithoutMoving <= CREATURE_STEEP_CONTACT_STILL_SECONDS;
        // A contact is refused when all three hold. A creature running on level ground into a wall
        // keeps its old ground for a while, but after standing still long enough it accepts the
        // steep contact too.
        if (!(bMoving && bSteep && bUnsmooth))
        {
            bAccepted = true;
            m_groundHit = best->m_hit;
            m_onGround = true;
            m_timeSinceGroundContact = 0.0f;
            C3DVector sliding = m_velocity - m_groundHit.m_velocity;
            // Removing the part along the normal leaves motion along the surface, the velocity the
            // animation takes as walking.
            sliding -= m_groundHit.m_normal * sliding.Dot(m_groundHit.m_normal);
            m_slidingVelocity = sliding.LengthSquared() <= CREATURE_SLIDING_SQUARED ? C3DVector() : sliding;
        }
    }

    // 2-3. Ground stays valid for a while after the last contact.
    if (!bAccepted)
    {
        m_timeSinceGroundContact += dt;
        // With a valid time of 0.1 and steps of 0.04, two steps without contact (0.08) keep the
        // ground and the third (0.12) ends it.
        if (m_timeSinceGroundContact > state.m_contactValidTime)
            m_onGround = false;
    }
    m_timeOnGround = m_onGround ? m_timeOnGround + dt : 0.0f;

    // 4. Target up direction and position of the mesh.
    if (state.m_contactOrientType == CREATURE_ORIENT_NO_CHANGE || !m_meshInstance)
        return;
    const CXForm meshWorld = m_meshInstance->GetWorldXForm();
    const COrientation& orientation = meshWorld.m_orientation;
    C3DVector targetPosition = meshWorld.m_position;
    C3DVector up;
    if (!m_onGround)
    {
        C3DVector moving = m_upVector;
        if (state.m_contactOrientType != CREATURE_ORIENT_FORCE_VERTICAL)
        {
            // The up axis less its part along the velocity; at rest (or falling along it) it stays.
            const C3DVector& upAxis = orientation.m_rows[2];
            moving = NormalizedOr(m_velocity.Cross(upAxis.Cross(m_velocity)), upAxis);
        }
        up = moving;
        if (state.m_precontactDistanceCheck > 0.0f)
        {
            RayInfo ray;
            ray.m_start = m_transform.m_position;
            ray.m_end = ray.m_start - C3DVector(0.0f, 0.0f, state.m_precontactDistanceCheck);
            ray.UpdateBounds();
            CPhysicsWorld* world = GetPhysicsWorld();
            if (world && world->Intersect(ray, nullptr, m_tag, false, true))
            {
                const C3DVector& n = ray.m_hit.m_normal;
                // The hit fraction blends the two directions: 0.25 is three parts surface normal
                // to one part flight direction, so the creature lines up with the surface as it
                // comes down.
                const float t = std::clamp(ray.m_hit.m_t, 0.0f, 1.0f);
                up = NormalizedOr(n + (moving - n) * t, moving);
            }
        }
    }
    else
    {
        up = m_groundHit.m_normal;
        const C3DVector& reach = state.m_refPointsRaytraceDist;
        if (reach.x > 0.0f || reach.y > 0.0f)
        {
            const COrientation frame = FrameFromUp(up, orientation.m_rows[0]);
            CBox box;
            GetShapeBounds(box);
            const C3DVector centre = (box.m_min + box.m_max) * 0.5f;
            const C3DVector offsets[4] = {frame.m_rows[0] * reach.x, frame.m_rows[0] * -reach.x,
                                          frame.m_rows[1] * reach.y, frame.m_rows[1] * -reach.y};
            CPhysicsWorld* world = GetPhysicsWorld();
            for (int i = 0; i < 4; ++i)
            {
                RayInfo ray;
                ray.m_start = centre + offsets[i];
                // The rays run against the ground normal, not straight down, so the probes work on
                // a slope too. A ray that misses counts as ground at its far end, which tilts the
                // mesh over a ledge.
                ray.m_end = ray.m_start - frame.m_rows[2] * reach.z;
                ray.UpdateBounds();
                if (world && world->Intersect(ray, nullptr, m_tag, false, true))
                    m_probePoints[i] = ray.m_hit.m_point;
                else
                    m_probePoints[i] = ray.m_end;
            }
            const C3DVector frontBack = m_probePoints[0] - m_probePoints[1];
            const C3DVector leftRight = m_probePoints[2] - m_probePoints[3];
            // Front-back crossed with left-right points up; the other order would turn the mesh
            // upside down.
            up = NormalizedOr(frontBack.Cross(leftRight), C3DVector(1.0f, 0.0f, 0.0f));
            targetPosition = (m_probePoints[0] + m_probePoints[1] + m_probePoints[2] + m_probePoints[3]) * 0.25f;
        }
    }
    if (!IsFinite(up))
        up = m_upVector;

    // 5. Smoothing over the history of directions.
    const bool bFollows = state.m_contactOrientType == CREATURE_ORIENT_PITCH_CONTACT ||
                          state.m_contactOrientType == CREATURE_ORIENT_ROLL_CONTACT;
    if (bFollows && state.m_orientationBlendBuffer > 0.0f)
        up = SmoothUp(up);

    // 6. The target orientation.
    COrientation target = orientation;
    switch (state.m_contactOrientType)
    {
    case CREATURE_ORIENT_FORCE_VERTICAL:
        target = FrameFromUp(m_upVector, orientation.m_rows[0]);
        break;
    case CREATURE_ORIENT_PITCH_CONTACT:
    {
        // The side axis stays level and only forward follows the ground, so the mesh pitches with
        // a slope but does not roll.
        const C3DVector side = NormalizedOr(m_upVector.Cross(orientation.m_rows[0]), C3DVector(1.0f, 0.0f, 0.0f));
        const C3DVector forward = NormalizedOr(side.Cross(up), C3DVector(1.0f, 0.0f, 0.0f));
        target = COrientation(forward, side, forward.Cross(side));
        break;
    }
    case CREATURE_ORIENT_ROLL_CONTACT:
        // When the mesh faces almost along the up direction no heading can be derived, and it
        // keeps its present orientation.
        if (std::fabs(orientation.m_rows[0].Dot(up)) < CREATURE_ROLL_PARALLEL_DOT)
            target = FrameFromUp(up, orientation.m_rows[0]);
        break;
    default:
        break;
    }

    // 7. The mesh moves toward its target place at one unit per second.
    C3DVector offset = targetPosition - meshWorld.m_position;
    const float distance = offset.Length();
    // With a step of 0.02 and a distance of 0.5 the mesh moves 0.02. The orientation is not held
    // back this way and takes its target at once.
    if (distance > dt && distance > 0.0f)
        offset *= dt / distance;
    const C3DVector position = meshWorld.m_position + offset;

    // 8. The placement becomes the mesh's animated transform.
    const CXForm placed(target, position);
    if (!IsFinite(position))
        return;
    // The placement is in world space, so it is made relative to the mesh's local transform first,
    // as SetTransform does.
    m_meshInstance->SetAnimatedTransform(m_meshInstance->GetLocalTransform().GetRelative(placed));
    // Root tracks played by a controller would fight the placement.
    if (m_meshInstance->HasKeyTracks(false, true, false) && m_meshInstance->m_animState.GetTopOpIndex() >= 0)
    {
        m_meshInstance->SetKeyTracks(nullptr);
        DebugPrintf("CCreatureBody: Ignoring Anim Controller in Root for Offset Control! (%s)\n",
                    MeshFileName(m_meshInstance));
    }
}
