/*
 * Turns a player's controls or steering requests into move and turn input for the creature body,
 * then poses the skeleton from what that body reports. Each tick applies the player's control
 * first, updates the animation second and ticks the base body last. The steering calls write to
 * the same body inputs as the player step, so a later call replaces the turn input of an earlier
 * one. The torso heading and the shuffle timer carry over from one animation update to the next
 * and decide when a standing creature takes a shuffle step.
 */
#include "physics/Creature.h"

#include "anim/BipedAnim.h"
#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "app/Settings.h"
#include "core/Geometry.h"
#include "core/PropertyText.h"
#include "core/SourceDataSet.h"
#include "core/XForm.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "physics/CreatureBody.h"
#include "scene/ObserverCam.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr float PI = 3.14159265358979f;
// The straight response: B(x) = x.
constexpr float LINEAR_RESPONSE[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};

float Sign(float value)
{
    return value > 0.0f ? 1.0f : value < 0.0f ? -1.0f : 0.0f;
}

} // namespace

float CreatureWalkSpeed(float speed)
{
    const float size = std::fabs(speed);
    if (size < CREATURE_MIN_WALK_SPEED)
        return 0.0f;
    // The easing meets both neighbours without a jump: 0.1 gives 0, 0.15 gives 0.1 and 0.2 would
    // give 0.2. The sign is put back because the size was taken first, so -0.15 gives -0.1.
    if (size < CREATURE_EASED_WALK_SPEED)
        return (size - CREATURE_MIN_WALK_SPEED) * 2.0f * Sign(speed);
    return speed;
}

const char* CreatureStandingTwist(const C3DVector& facing, const C3DVector& left, float maxTurning, float seconds,
                                  C3DVector& torsoHeading, float& shuffleTimer, float& twist)
{
    const float w = AngleBetweenVectors(facing, torsoHeading);
    // The side is read before the heading is re-centred below, since the name of the shuffle
    // depends on where the torso was.
    const bool bTorsoLeft = torsoHeading.Dot(left) > 0.0f;
    // With maxTurning 1.0 a difference of 1.2 shuffles at once, 0.3 does so once the timer is past
    // its limit, and 0.2 never does. The timer grows on every standing update that does not
    // shuffle, whatever the angle.
    if (w > maxTurning || (w > maxTurning * 0.25f && shuffleTimer > CREATURE_SHUFFLE_SECONDS))
    {
        twist = 0.0f;
        torsoHeading = facing;
        shuffleTimer = 0.0f;
        return bTorsoLeft ? "shuffle_left" : "shuffle_right";
    }
    twist = bTorsoLeft ? -w : w;
    shuffleTimer += seconds;
    return nullptr;
}

float CreatureLookResponse(const float p[4], float x)
{
    // A cubic Bezier whose weights add up to 1. Points 0, 0, 0, 1 turn an input of 0.5 into 0.125,
    // while evenly spaced points give the input back.
    const auto bezier = [p](float t) {
        const float u = 1.0f - t;
        return u * u * u * p[0] + 3.0f * u * u * t * p[1] + 3.0f * u * t * t * p[2] + t * t * t * p[3];
    };
    // Negative input uses the same curve mirrored, so the points describe one direction only. An
    // input of 0 takes the second branch and gives -p[0], which is 0 for a curve that starts at 0.
    return x > 0.0f ? bezier(x) : -bezier(-x);
}

CCreature* AsCreature(CGameObject* object)
{
    // QueryType answers with a void pointer made from a CCreature pointer, so the cast must name
    // exactly that type; with several base classes another type could end up at a wrong address.
    return object ? static_cast<CCreature*>(object->QueryType(OBJECT_TYPE_CREATURE)) : nullptr;
}

CBipedAnimController* GetCreatureBipedController(CGameObject* object)
{
    CCreature* creature = AsCreature(object);
    return creature ? creature->GetAnimController() : nullptr;
}

CCreature::CCreature() = default;

CCreature::~CCreature()
{
    delete m_animController;
    m_animController = nullptr;
}

void* CCreature::QueryType(int32_t typeNumber)
{
    if (typeNumber == OBJECT_TYPE_CREATURE)
        return this;
    return CBody::QueryType(typeNumber);
}

bool CCreature::InitFromAsset(CShadedMesh* mesh, const CXForm& spawn, const char* properties)
{
    // 1. A level heading.
    CXForm placed = spawn;
    // Without its z part the forward axis gives a point at the spawn's own height, so a forward of
    // (0.6, 0, 0.8) becomes a heading along x.
    const C3DVector& forward = spawn.m_orientation.m_rows[0];
    placed.TurnToward(spawn.m_position + C3DVector(forward.x, forward.y, 0.0f), true);

    // 2. The mesh with its creature body, casting a blob shadow.
    if (!CreateMeshInstance(mesh, placed, properties, true))
        return false;
    m_meshInstance->m_castsShadow = 1;

    // 3. The torso faces where the mesh does.
    m_torsoHeading = m_meshInstance->GetWorldXForm().m_orientation.m_rows[0];
    m_shuffleTimer = 0.0f;

    // 4. The controller the attach point's "animation" names.
    const int32_t point = mesh ? mesh->GetAttachTable().FindStringAttachPoint("creature") : -1;
    const char* text = point >= 0 ? mesh->GetAttachTable().GetAttachPointText(uint32_t(point)) : nullptr;
    if (text)
    {
        const char* animation = GetPropertyString(text, "animation", false, false, nullptr);
        CSourceDataSet* dataSet = GetWorldDataSet();
        // A missing text, name, data set, asset or record is no failure: the creature is still
        // placed, and UpdateAnimation returns early while there is no controller.
        if (animation && dataSet && AssetExists(animation))
        {
            if (const void* record = dataSet->GetParameters(animation, RegisterBipedAnimSchemas()))
                SetAnimation(record);
        }
    }

    // 5. Copies for the control interface.
    m_creatureBody = AsCreatureBody(GetCollisionBody());
    SetBody(GetCollisionBody());
    m_mesh = m_meshInstance;
    return true;
}

void CCreature::SetAnimation(const void* animation)
{
    delete m_animController;
    // Cleared before the conditions below are tested, so a null record or a missing mesh leaves no
    // controller instead of a pointer to the deleted one.
    m_animController = nullptr;
    if (animation && m_meshInstance)
        m_animController = new CBipedAnimController(m_meshInstance, animation);
}

void CCreature::Tick(float seconds)
{
    const int32_t player = GetControllingLocalPlayer();
    // With -1 no local player is in control, and the body's input stays as the steering calls left
    // it.
    if (player != -1)
        ApplyPlayerControl(seconds, player);
    UpdateAnimation(seconds);
    CBody::Tick(seconds);
}

void CCreature::MarkControlTime()
{
    CGameWorld* world = GetGameWorld();
    // Without a world the time becomes 0, not the FLT_MAX a new creature starts with.
    m_controlTime = world ? world->GetWorldTime() : 0.0;
}

void CCreature::ApplyPlayerControl(float, int32_t player)
{
    // Null until InitFromAsset has succeeded, and also when the collision body is not of the
    // creature kind.
    if (!m_creatureBody)
        return;
    // Zeros are written out instead of just returning, because the body keeps using its last input
    // until it is given another.
    if (m_controlScale <= 0.0f)
    {
        m_creatureBody->SetMoveInput(C3DVector());
        m_creatureBody->SetTurnInput(0.0f, 0.0f);
        return;
    }
    CGameWorld* world = GetGameWorld();
    // The world's own input manager comes before the global one. With neither, each control reads
    // 0 and the creature gets zero input.
    CInputMan* input = world && world->GetInputMan() ? world->GetInputMan() : GetInputMan();
    const auto value = [input, player](int32_t action) {
        return input ? input->GetActionValue(action, player, 0xFFFFFFFFu) : 0.0f;
    };

    // Forward and side together are no faster than either alone.
    float forward = value(CREATURE_ACTION_FORWARD) - value(CREATURE_ACTION_BACK);
    float side = value(CREATURE_ACTION_LEFT) - value(CREATURE_ACTION_RIGHT);
    const float length = std::sqrt(forward * forward + side * side);
    // Full forward and full left (1, 1) have length 1.414 and become 0.707 each. Shorter input
    // from a half-pushed stick keeps its size.
    if (length > 1.0f)
    {
        forward /= length;
        side /= length;
    }
    // The control scale comes after the length limit and slows the move only; the turn input below
    // is not scaled by it.
    const C3DVector move(forward * m_controlScale, side * m_controlScale, 0.0f);

    CSessionManager* session = world ? world->GetSession() : nullptr;
    const CPlayer* owner = session && player >= 0 ? session->GetPlayer(uint32_t(player)) : nullptr;
    const CSettings* settings = GetSettings();
    float yaw = 0.0f;
    float pitch = 0.0f;
    for (int32_t device = 0; device < PLAYER_LOOK_DEVICES; ++device)
    {
        const int32_t* actions = CREATURE_LOOK_ACTIONS[device];
        // A missing session, a negative player number or a missing player falls back to the
        // straight response.
        const float* curve = owner ? owner->m_lookResponse[device] : LINEAR_RESPONSE;
        const float yawDifference = value(actions[0]) - value(actions[1]);
        float pitchDifference = value(actions[2]) - value(actions[3]);
        if (device == CREATURE_INVERTED_LOOK_DEVICE && settings && settings->m_audio.m_invertVertical)
            pitchDifference = -pitchDifference;
        // The devices add up with no limit here: two of them at full deflection on the straight
        // curve give 2.
        yaw += CreatureLookResponse(curve, yawDifference);
        pitch += CreatureLookResponse(curve, pitchDifference);
    }
    m_creatureBody->SetMoveInput(move);
    m_creatureBody->SetTurnInput(yaw, pitch);
}

void CCreature::UpdateAnimation(float seconds)
{
    CBipedAnimController* controller = m_animController;
    if (!controller || !m_creatureBody || !m_mesh)
        return;
    // The move state picks the mix level (stand, crouch, crawl) before its limits are read; a state
    // the map leaves out keeps the level it has.
    const int32_t mixLevel = controller->GetMixLevelForMoveState(m_creatureBody->GetMoveState());
    if (mixLevel >= 0)
        controller->SetCurrentMixLevel(uint32_t(mixLevel));
    // The limits are read after the mix level is set, so they are asked of the controller in the
    // state the body is in now.
    const float maxMoving = controller->GetMaxSpineTwistMoving();
    const float maxTurning = controller->GetMaxSpineTwistTurning();
    const void* custom = controller->GetCurrentCustomSequence();
    const COrientation& orientation = m_mesh->GetWorldXForm().m_orientation;
    const C3DVector facing = orientation.m_rows[0];
    const C3DVector left = orientation.m_rows[1];

    // 1. Tilt follows the pitch.
    const float tilt = custom && !controller->CustomSequenceAllowsTilt(custom) ? 0.0f : m_creatureBody->GetPitch();

    // 2-3. Standing or moving, and whether the spine may twist.
    const bool bOnGround = m_creatureBody->IsOnGround();
    // On the ground the sliding velocity counts. The body measures it relative to the ground, so a
    // creature at rest on a moving platform is standing, not moving.
    const C3DVector v = bOnGround ? m_creatureBody->GetSlidingVelocity() : m_creatureBody->GetVelocity();
    const bool bStanding = v.Length() <= CREATURE_STANDING_SPEED;
    bool bTwist = custom ? controller->CustomSequenceAllowsTwist(custom)
                         : (bStanding ? maxTurning > 0.0f : maxMoving > 0.0f);

    float twist = 0.0f;
    if (bTwist && bStanding)
    {
        // 4. Turning in place twists the spine until a shuffle step re-centres it.
        if (const char* shuffle =
                CreatureStandingTwist(facing, left, maxTurning, seconds, m_torsoHeading, m_shuffleTimer, twist))
            controller->PlayCustomSequenceByName(shuffle);
    }
    else if (bTwist)
    {
        // 5. Moving: the legs follow the motion, the torso the facing.
        C3DVector d(v.x, v.y, 0.0f);
        // Motion that is nearly vertical has no usable heading, and the twist then stays 0.
        if (d.Length() > CREATURE_MIN_DIRECTION_LENGTH)
        {
            d.Normalize();
            const float w = AngleBetweenUnitVectors(facing, d);
            // Motion within maxMoving of straight back counts as walking backward. With maxMoving
            // 1.0 an angle of 2.5 is above 2.14 and twists by 0.64; an angle of 1.8 is not, and is
            // held at 1.0.
            const bool bBackward = w > PI - maxMoving;
            twist = std::clamp(bBackward ? PI - w : w, -maxMoving, maxMoving);
            const float dLeft = d.Dot(left);
            // Walking backward, the legs point opposite to the motion, so the side that negates
            // the twist is the other one.
            if ((!bBackward && dLeft > 0.0f) || (bBackward && dLeft < 0.0f))
                twist = -twist;
        }
        // Keeping the controller's torso direction lets the standing case, once the creature
        // stops, measure its twist from where the torso really points.
        m_torsoHeading = controller->GetTorsoDirection();
        m_shuffleTimer = 0.0f;
    }
    else
    {
        // 6.
        m_torsoHeading = facing;
        m_shuffleTimer = 0.0f;
    }

    // 7. Walk speed.
    float speed = 0.0f;
    if (bOnGround)
    {
        const C3DVector& sliding = m_creatureBody->GetSlidingVelocity();
        const bool bRoll =
            m_creatureBody->GetMoveStateConstants().m_contactOrientType == CREATURE_ORIENT_ROLL_CONTACT;
        // With a spine that twists, the part of the motion along the torso is the speed, and it
        // turns negative by itself when walking backward. The other case takes the full length and
        // has to add the sign.
        if (bTwist && maxMoving > 0.0f && !bRoll)
            speed = controller->GetTorsoDirection().Dot(sliding);
        else
        {
            speed = sliding.Length();
            if (facing.Dot(sliding) < CREATURE_BACKWARD_DOT)
                speed = -speed;
        }
        speed = CreatureWalkSpeed(speed);
    }

    // 8.
    m_lastTilt = tilt;
    m_lastTwist = twist;
    m_lastWalkSpeed = speed;
    // The targets go in before the controller's Tick, so the pose advances with the values of this
    // update.
    controller->SetTargetTilt(tilt);
    controller->SetTargetTwist(twist);
    controller->SetTargetSpeed(speed);
    controller->Tick(seconds);
}

void CCreature::GetEyeTransform(CXForm& out, float* value)
{
    if (!m_mesh)
    {
        out = CXForm();
        return;
    }
    // This is the answer when no primary camera point is found; value then keeps what the caller
    // had in it.
    out = m_mesh->GetWorldXForm();
    // The eye may sit on any mesh of the tree (a head below the body).
    std::vector<std::pair<CMeshInstance*, uint32_t>> cameras;
    m_mesh->CollectAttachPoints(ATTACH_CAMERA, cameras);
    for (const auto& [instance, index] : cameras)
    {
        CShadedMesh* source = instance->GetMesh();
        const auto* camera =
            source ? dynamic_cast<const CCameraAttachInfo*>(source->GetAttachTable().GetAttachPoint(index)) : nullptr;
        // The first camera point marked primary wins, in the order CollectAttachPoints lists them.
        if (!camera || camera->m_primary != 1)
            continue;
        instance->GetAttachPointWorldXForm(index, out);
        if (value)
            *value = camera->m_fieldOfView;
        break;
    }
    if (m_creatureBody)
        out.m_orientation.RotateY(m_creatureBody->GetPitch());
}

void CCreature::Render(CSceneDrawContext& context)
{
    CGameWorld* world = GetGameWorld();
    CSessionManager* session = world ? world->GetSession() : nullptr;
    CPlayer* first = session ? session->GetFirstLocalPlayer() : nullptr;
    // Health must be above 0, so the first player's creature is drawn in the hidden view too once
    // it has died.
    if (first && first->GetCurrentAvatar() == static_cast<CGameObject*>(this) && GetHealth() > 0.0f)
    {
        auto* camera = dynamic_cast<CGenericCam*>(world->GetCurrentCamera());
        if (camera && camera->GetViewMode() == CREATURE_HIDDEN_VIEW_MODE)
            return;
    }
    CBody::Render(context);
}

CColor CCreature::GetGroundColor(CColor& out)
{
    if (!m_creatureBody || !m_creatureBody->IsOnGround())
    {
        out = CColor(0xFFFFFFFFu);
        return out;
    }
    const CIntersectionResult& hit = m_creatureBody->GetGroundHit();
    // The colour is looked up again after the ground point has moved by more than about 0.32: a
    // move of 0.3 (0.09 squared) keeps it, 0.4 (0.16) does not.
    if ((hit.m_point - m_groundColorPoint).LengthSquared() > CREATURE_GROUND_COLOUR_MOVE_SQUARED)
    {
        auto* renderable = static_cast<CRenderableInstance*>(hit.m_owner);
        // A hit without a mesh or face keeps the old colour and the old point, so the next call
        // tries again.
        if (auto* mesh = dynamic_cast<CMeshInstance*>(renderable); mesh && hit.m_subIndex >= 0)
        {
            m_groundColor = mesh->GetColorAt(uint32_t(hit.m_subIndex), hit.m_weight1, hit.m_weight2);
            m_groundColorPoint = hit.m_point;
        }
    }
    out = m_groundColor;
    return out;
}

void CCreature::SetMoveDirection(const C3DVector& direction, float, float speed)
{
    if (!m_creatureBody || !m_mesh)
        return;
    C3DVector move = direction;
    // A direction shorter than 0.1 goes through without being normalised, so a zero vector stops
    // the creature instead of dividing by zero.
    if (move.LengthSquared() > CREATURE_MOVING_TARGET_SQUARED)
    {
        move.Normalize();
        move *= speed;
    }
    // The body takes its move input along the mesh's axes, x forward and y left, so the world
    // direction is turned into them.
    m_creatureBody->SetMoveInput(m_mesh->GetWorldXForm().m_orientation.InverseRotateVector(move));
}

float CCreature::MoveToward(const C3DVector& point, float unused, float speed)
{
    if (!m_mesh)
        return 0.0f;
    // This only turns the creature: the move input is left alone and the result is the angle still
    // to turn.
    return TurnToward(point - m_mesh->GetWorldXForm().m_position, unused, speed);
}

float CCreature::TurnToward(const C3DVector& direction, float, float speed)
{
    if (!m_creatureBody || !m_mesh)
        return 0.0f;
    C3DVector local = m_mesh->GetWorldXForm().m_orientation.InverseRotateVector(direction);
    local.Normalize();
    if (std::fabs(local.x - 1.0f) + std::fabs(local.y) + std::fabs(local.z) < CREATURE_TURN_DONE_TOLERANCE)
    {
        m_creatureBody->SetTurnInput(0.0f, 0.0f);
        return 0.0f;
    }
    const CCreatureMoveConstants& state = m_creatureBody->GetMoveStateConstants();
    const float angles[2] = {std::atan2(local.y, local.x), std::atan2(local.z, local.x)};
    // The body's yaw angle is the negative of atan2(y, x), so a target on the left needs a
    // negative input. Pitch has the same sign on both sides.
    const float signs[2] = {-1.0f, 1.0f};
    const float maxSpeed[2] = {state.m_maxRotationalSpeed.x, state.m_maxRotationalSpeed.y};
    const float acceleration[2] = {state.m_rotationalAcceleration.x, state.m_rotationalAcceleration.y};
    float inputs[2] = {0.0f, 0.0f};
    float ranges[2] = {0.0f, 0.0f};
    for (int axis = 0; axis < 2; ++axis)
    {
        // An axis that cannot turn keeps input 0 and range 0. The limits below then hold its angle
        // still, and it adds nothing to the result.
        if (maxSpeed[axis] == 0.0f || acceleration[axis] == 0.0f || speed == 0.0f)
            continue;
        const float top = speed * maxSpeed[axis];
        // The angle turned while braking from the top speed.
        const float braking = top * top / (2.0f * acceleration[axis]);
        const float angle = angles[axis];
        // Full input until the braking angle is reached, then less in proportion. A top speed of 2
        // with acceleration 4 brakes over 0.5, so an angle of 1.0 gives full input and 0.25 gives
        // half.
        inputs[axis] = std::fabs(angle) > braking ? signs[axis] * Sign(angle) : signs[axis] * angle / braking;
        ranges[axis] = std::fabs(angle);
    }
    m_creatureBody->SetTurnInput(inputs[0], inputs[1]);
    // The limits sit one remaining angle to either side of the present one, so a long step cannot
    // turn past the target.
    m_creatureBody->SetTurnLimits(ranges[0], ranges[1]);
    return ranges[0] + ranges[1];
}

void CCreature::SteerTo(const C3DVector& target, const C3DVector& targetVelocity, float, float speedScale)
{
    if (!m_creatureBody || !m_mesh)
        return;
    const CCreatureMoveConstants& state = m_creatureBody->GetMoveStateConstants();
    const float topSpeed = speedScale * state.m_maxSpeedEnd;
    const CXForm meshWorld = m_mesh->GetWorldXForm();

    // 1. Lead a moving target.
    C3DVector aim = target;
    C3DVector localVelocity;
    if (targetVelocity.LengthSquared() >= CREATURE_MOVING_TARGET_SQUARED)
    {
        float t = 0.0f;
        // The aim moves ahead only for a meeting time after now; otherwise the creature heads for
        // the target's present place.
        if (ComputeInterceptTime(target, targetVelocity, m_creatureBody->GetTransform().m_position, topSpeed, t) &&
            t > 0.0f)
            aim = target + targetVelocity * t;
        localVelocity = meshWorld.m_orientation.InverseRotateVector(targetVelocity);
    }

    // 2. Distance and the distance it takes to stop.
    const C3DVector offset = meshWorld.InverseTransformPoint(aim);
    const float distance = offset.Length();
    // A top speed of 4 with force 8 stops in 16 / 16 = 1. Without a force the distance is FLT_MAX,
    // so every target counts as near.
    const float stopping =
        state.m_accelForce > 0.0f ? topSpeed * topSpeed / (2.0f * state.m_accelForce) : FLT_MAX;

    // 3. Far away: straight at it.
    C3DVector direction;
    // Closer than this the division below would blow up. The direction stays zero and just the
    // target's own motion is matched, which for a still target means zero input.
    if (distance >= CREATURE_MIN_STEER_DISTANCE)
    {
        direction = offset * (1.0f / distance) * speedScale;
        if (distance > stopping)
        {
            m_creatureBody->SetMoveInput(direction);
            return;
        }
        if (distance == stopping)
            return;
    }

    // 4. Near: match the target's motion, blended toward the direction by the distance left.
    const float targetSpeed = localVelocity.Length();
    C3DVector matched;
    if (targetSpeed > 0.0f)
        matched = localVelocity * (std::min(topSpeed / targetSpeed, speedScale) / targetSpeed);
    C3DVector move = matched;
    if (distance >= CREATURE_MIN_STEER_DISTANCE && stopping > 0.0f)
        move = InterpolateVectors(matched, direction, distance / stopping);
    m_creatureBody->SetMoveInput(move);
}
