// The animated character: a body whose collision body is a creature body and whose skeleton a biped
// animation controller drives. Every tick the controlling player's controls (or the steering
// requests of action scripts) become the body's move and turn input, and the animation follows
// the body: spine tilt from the pitch, spine twist from facing against moving, shuffle steps after
// turning in place, and the walk speed that selects the walk cycle. The creature owns its controller;
// the collision body and mesh it keeps are copies of the body's.
#pragma once

#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "core/Color.h"
#include "core/Vector.h"
#include "level/AIGameObject.h"
#include "physics/Body.h"

#include <cfloat>
#include <cstdint>

class CBipedAnimController;
class CCreatureBody;
class CMeshInstance;
class CShadedMesh;
struct CXForm;

// The type number a creature answers with itself (its object class is OBJECT_CLASS_CREATURE).
constexpr int32_t OBJECT_TYPE_CREATURE = 8;

// Control actions of the move and look controls.
constexpr int32_t CREATURE_ACTION_FORWARD = 47;
constexpr int32_t CREATURE_ACTION_BACK = 48;
constexpr int32_t CREATURE_ACTION_LEFT = 49;
constexpr int32_t CREATURE_ACTION_RIGHT = 50;
// Per look device: yaw (plus, minus) and pitch (plus, minus) actions.
constexpr int32_t CREATURE_LOOK_ACTIONS[3][4] = {{58, 57, 55, 56}, {62, 61, 59, 60}, {66, 65, 63, 64}};
// The look device whose pitch the settings' invert option negates (0-based).
constexpr int32_t CREATURE_INVERTED_LOOK_DEVICE = 1;

// Speeds at or under this count as standing.
constexpr float CREATURE_STANDING_SPEED = 0.1f;
// Horizontal motion at or under this gives no direction.
constexpr float CREATURE_MIN_DIRECTION_LENGTH = 0.01f;
// A twist held while standing longer than this shuffles at a quarter of the limit.
constexpr float CREATURE_SHUFFLE_SECONDS = 3.0f;
// Walk speeds: below the first 0; up to the second eased in.
constexpr float CREATURE_MIN_WALK_SPEED = 0.1f;
constexpr float CREATURE_EASED_WALK_SPEED = 0.2f;
// Facing against the velocity below this walks backward.
constexpr float CREATURE_BACKWARD_DOT = -0.25f;
// A direction this near to forward needs no turn.
constexpr float CREATURE_TURN_DONE_TOLERANCE = 0.01f;
// Squared target speed from which a target counts as moving, and the nearest distance steered to.
constexpr float CREATURE_MOVING_TARGET_SQUARED = 0.01f;
constexpr float CREATURE_MIN_STEER_DISTANCE = 0.01f;
// Squared move of the ground point that makes the ground colour stale.
constexpr float CREATURE_GROUND_COLOUR_MOVE_SQUARED = 0.1f;
// A camera that reports this view mode hides the first player's own creature.
constexpr int32_t CREATURE_HIDDEN_VIEW_MODE = 1;

class CCreature : public CBody, public CControllableObject, public CAIControlInterface
{
public:
    // No controller, control time FLT_MAX, ground colour opaque white.
    CCreature();
    // Deletes the controller, then the other parts.
    ~CCreature() override;

    // Places the creature: a level heading, the mesh with its creature body and a blob shadow,
    // and the controller the "creature" attach point's "animation" names.
    bool InitFromAsset(CShadedMesh* mesh, const CXForm& spawn, const char* properties);
    // Replaces the controller by one built from the record (none for null).
    void SetAnimation(const void* animation);

    // Game-object part.
    void* QueryType(int32_t typeNumber) override;
    void Tick(float seconds) override;
    const char* GetName() override { return "<Creature>"; }
    void Activate(bool) override {}
    // The render slot.
    void OnVisible(CSceneDrawContext& context) override { Render(context); }

    // Creature operations, in table order.
    virtual void MarkControlTime();
    virtual void ApplyPlayerControl(float seconds, int32_t player);
    virtual void ReservedOperation() {}
    virtual bool ReservedQuery() { return false; }
    virtual void UpdateAnimation(float seconds);
    // The mesh's (or its primary camera point's) world transform turned by the pitch; the camera
    // point's field of view goes to value when given.
    virtual void GetEyeTransform(CXForm& out, float* value);
    virtual CCreatureBody* GetCreatureBody() { return m_creatureBody; }

    // Hidden from its own player's first-person view.
    void Render(CSceneDrawContext& context);

    // Carrier part: effects take the colour of the ground.
    CColor GetEmitterColor(CColor& out) override { return GetGroundColor(out); }
    // -1 (opaque white) off the ground; else the colour of the mesh face under the creature.
    CColor GetGroundColor(CColor& out);

    // Control-interface part.
    bool HasLineOfSight(const C3DVector&) override { return false; }
    bool CanMoveTo(const C3DVector&, float) override { return false; }
    int32_t FindVisiblePathNode(C3DPath*, const C3DVector&, int32_t) override { return -1; }
    void SteerTo(const C3DVector& target, const C3DVector& targetVelocity, float unused, float speedScale) override;
    void SetMoveDirection(const C3DVector& direction, float unused, float speed) override;
    float MoveToward(const C3DVector& point, float unused, float speed) override;
    float TurnToward(const C3DVector& direction, float unused, float speed) override;

    CBipedAnimController* GetAnimController() const { return m_animController; }
    double GetControlTime() const { return m_controlTime; }
    const C3DVector& GetTorsoHeading() const { return m_torsoHeading; }
    float GetShuffleTimer() const { return m_shuffleTimer; }
    // What the last animation update handed the controller.
    float GetLastTilt() const { return m_lastTilt; }
    float GetLastTwist() const { return m_lastTwist; }
    float GetLastWalkSpeed() const { return m_lastWalkSpeed; }

private:
    double m_controlTime = FLT_MAX;
    CCreatureBody* m_creatureBody = nullptr;
    CMeshInstance* m_mesh = nullptr;
    CBipedAnimController* m_animController = nullptr;
    C3DVector m_torsoHeading;
    float m_shuffleTimer = 0.0f;
    CColor m_groundColor = 0xFFFFFFFFu;
    C3DVector m_groundColorPoint;
    float m_lastTilt = 0.0f;
    float m_lastTwist = 0.0f;
    float m_lastWalkSpeed = 0.0f;
};

// The creature of a game object, or null.
CCreature* AsCreature(CGameObject* object);
// The controller of a creature host, or null (the mesh seams' entry).
CBipedAnimController* GetCreatureBipedController(CGameObject* object);
// The spine twist of a creature standing still: the angle between facing and torso heading, negated
// with the torso on the left, while the shuffle timer grows; past the turning limit, or past a
// quarter of it after 3 seconds, twist 0, the torso re-centred, the timer reset and the name of
// the shuffle to play ("shuffle_left" with the torso on the left, else "shuffle_right").
const char* CreatureStandingTwist(const C3DVector& facing, const C3DVector& left, float maxTurning, float seconds,
                                  C3DVector& torsoHeading, float& shuffleTimer, float& twist);
// The walk speed a ground speed selects: 0 below 0.1, eased in up to 0.2, the speed itself beyond.
float CreatureWalkSpeed(float speed);
// The response of one look control through the four control points: B(x) for x above 0, -B(-x)
// otherwise.
float CreatureLookResponse(const float points[4], float x);
