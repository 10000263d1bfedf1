// The collision body of a walking character: a simple body whose velocity is driven every step by
// the creature's move and turn input through the constants of its current move state, which then
// decides whether it stands on ground and turns and places its mesh to follow that ground. The
// constants record is a parameter asset the body reads but never owns; the body keeps its heading
// and pitch itself and shows them through the mesh's animated transform.
#pragma once

#include "core/IntersectionResult.h"
#include "core/Vector.h"
#include "core/XForm.h"
#include "physics/CreatureConstants.h"
#include "physics/SimpleBody.h"

#include <cstdint>
#include <vector>

class CRigidBody;

// Static friction before the initial move state sets its own.
constexpr float CREATURE_INITIAL_STATIC_FRICTION = 0.1f;
// Squared input under which a resting creature stays at rest.
constexpr float CREATURE_INPUT_REST_SQUARED = 0.001f;
// A yaw change of the step smaller than this leaves the mesh unturned.
constexpr float CREATURE_MIN_YAW_CHANGE = 0.00005f;
// Squared sliding speed at or under which the creature counts as not sliding.
constexpr float CREATURE_SLIDING_SQUARED = 0.05f;
// Squared move that counts as moving, and how long without moving a steep contact needs.
constexpr float CREATURE_MOVED_SQUARED = 0.001f;
constexpr float CREATURE_STEEP_CONTACT_STILL_SECONDS = 0.25f;
// A contact separating faster than this along its normal is being left.
constexpr float CREATURE_LEAVING_SPEED = 0.001f;
// Seconds since ground contact at creation and after the ground is dropped.
constexpr float CREATURE_NO_GROUND_SECONDS = 10.0f;
// |pitch| under which a heading's pitch reads as 0.
constexpr float CREATURE_LEVEL_PITCH_Z = 0.01f;
// The samples of the normal history: at least 2, at most 256.
constexpr uint32_t CREATURE_MIN_NORMAL_SAMPLES = 2;
constexpr uint32_t CREATURE_MAX_NORMAL_SAMPLES = 256;
// Roll Contact keeps the orientation when heading and up are nearer parallel than this.
constexpr float CREATURE_ROLL_PARALLEL_DOT = 0.98f;
// Debug view of the ground probe.
constexpr float CREATURE_DEBUG_PROBE_RADIUS = 0.5f;
constexpr uint32_t CREATURE_DEBUG_PROBE_COLOUR = 0xFF00FF00u;

// What CSimulation::CreateBodyFromMesh builds a creature body from.
struct CCreatureBodyDesc
{
    // A "CreatureConstants" record; not owned.
    const void* m_constants = nullptr;
    CXForm m_initialTransform;
    // The body takes ownership.
    QZCollisionShape* m_shape = nullptr;
};

class CCreatureBody : public CSimpleBody
{
public:
    // Kind 6, a fresh tag of group 9, the initial move state, placed at the initial transform.
    explicit CCreatureBody(const CCreatureBodyDesc& desc);

    // Virtual operations in slot order (those not listed are inherited).
    ~CCreatureBody() override;
    // The whole transform with ApplyRotationsToCollisionBody, else the position (the mesh the whole
    // transform); yaw and pitch are read from the forward axis and the turn limits are cleared.
    void SetTransform(const CXForm& xform) override;
    // The four ground-probe points, then the simple body's drawing.
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;
    // The driven movement of one physics step.
    void Integrate(float dt) override;
    // Ground contact, the time without moving and the debug log line.
    void PostStep(float dt, const C3DVector& displacement) override;
    void PlaceShape(const CXForm& xform) override;
    // Drops the ground when it was carried by a contact with the body (any contact for null).
    void ForgetContacts(CCollisionBody* body) override;

    void SetMoveInput(const C3DVector& input) { m_moveInput = input; }
    void SetTurnInput(float yaw, float pitch);
    // The angle limits become the current angles plus and minus the ranges.
    void SetTurnLimits(float yawRange, float pitchRange);
    // The current state's constants (the defaults when the record holds no states).
    const CCreatureMoveConstants& GetMoveStateConstants() const { return m_state; }
    // An index out of range selects state 0; entering the current state again does nothing.
    void SetMoveState(int32_t index);
    void UpdateGroundContact(float dt);

    const void* GetConstantsRecord() const { return m_constantsRecord; }
    const CCreatureConstants& GetConstants() const { return m_constants; }
    const C3DVector& GetMoveInput() const { return m_moveInput; }
    const C3DVector& GetRampedInput() const { return m_rampedInput; }
    float GetYaw() const { return m_angles[0]; }
    float GetPitch() const { return m_angles[1]; }
    float GetTurnSpeed(int axis) const { return m_turnSpeed[axis]; }
    const float* GetTurnInput() const { return m_turnInput; }
    const float* GetAngleMinimum() const { return m_angleMinimum; }
    const float* GetAngleMaximum() const { return m_angleMaximum; }
    int32_t GetMoveState() const { return m_moveState; }
    float GetTimeInState() const { return m_timeInState; }
    bool IsOnGround() const { return m_onGround; }
    float GetTimeOnGround() const { return m_timeOnGround; }
    float GetTimeSinceGroundContact() const { return m_timeSinceGroundContact; }
    float GetContactAngle() const { return m_contactAngle; }
    const CIntersectionResult& GetGroundHit() const { return m_groundHit; }
    const C3DVector& GetSlidingVelocity() const { return m_slidingVelocity; }
    float GetTimeWithoutMoving() const { return m_timeWithoutMoving; }
    size_t GetNormalHistorySize() const { return m_normalHistory.size(); }
    const C3DVector* GetProbePoints() const { return m_probePoints; }

private:
    // The mesh's world orientation, else the body's.
    COrientation GetMeshOrientation();
    C3DVector GetMeshPosition();
    void DropGround();
    // The smoothed up direction of the history ring.
    C3DVector SmoothUp(const C3DVector& up);

    const void* m_constantsRecord = nullptr;
    CCreatureConstants m_constants;
    CCreatureMoveConstants m_state;
    C3DVector m_moveInput;
    C3DVector m_rampedInput;
    float m_turnInput[2] = {0.0f, 0.0f};
    float m_angleMinimum[2] = {-FLT_MAX, -FLT_MAX};
    float m_angleMaximum[2] = {FLT_MAX, FLT_MAX};
    int32_t m_moveState = -1;
    float m_timeInState = 0.0f;
    float m_turnSpeed[2] = {0.0f, 0.0f};
    // Yaw (in the convention of COrientation::RotateZ) and pitch.
    float m_angles[2] = {0.0f, 0.0f};
    bool m_onGround = false;
    float m_timeOnGround = 0.0f;
    float m_timeSinceGroundContact = CREATURE_NO_GROUND_SECONDS;
    C3DVector m_upVector = {0.0f, 0.0f, 1.0f};
    float m_contactAngle = 0.0f;
    CIntersectionResult m_groundHit;
    // The rigid body under the creature, found from the ground contact; null for other ground.
    CRigidBody* m_groundBody = nullptr;
    C3DVector m_slidingVelocity;
    std::vector<C3DVector> m_normalHistory;
    uint32_t m_normalWriteCount = 0;
    C3DVector m_lastPosition;
    float m_timeWithoutMoving = 0.0f;
    C3DVector m_probePoints[4];
};

// The creature body behind a body of kind 6, or null.
CCreatureBody* AsCreatureBody(CCollisionBody* body);
// The cubic Bezier of four control points at t.
float EvaluateCreatureCurve(const float points[4], float t);
