// Objects that scripts drive (CAIGameObject: an alias, a health and one running action; bodies,
// creatures and vehicles derive from it) and the sensing and steering interface of creatures and
// vehicles (CAIControlInterface). The alias table of the AI manager points at these objects: an
// object leaves it when asked to be destroyed, when its alias changes and when it is deleted.
#pragma once

#include "app/GameObject.h"
#include "core/Vector.h"

#include <cstdint>
#include <string>
#include <vector>

class C3DPath;
class CAIActionScript;
class CCollisionBody;

// The type number every AI object answers with itself (besides 1).
constexpr int32_t OBJECT_TYPE_AI_GAME_OBJECT = 2;

class CAIGameObject : public CGameObject
{
public:
    // Idle, health 1.0, no alias.
    CAIGameObject();
    // Deletes the action, and leaves the alias table when still in it.
    ~CAIGameObject() override;

    // Types 1 and 2: the object itself; any other: null.
    void* QueryType(int32_t typeNumber) override;
    // Updates the action and deletes it once it is done; the base tick is not run.
    void Tick(float seconds) override;
    // Leaves the alias table first.
    void RequestDestroy() override;

    // Makes the action current (null: idle) and starts it with this host. With bDeletePrevious the
    // current action is deleted; otherwise it goes back to the caller. While this object is inside its
    // action's Start or Update the deletion waits until that call has returned: the action replaced
    // may be the composite whose child is making this very call.
    void SetAction(CAIActionScript* action, bool bDeletePrevious);
    // Re-registered under the new alias only when the old one was registered.
    void SetAlias(const char* alias);

    CAIActionScript* GetAction() const { return m_action; }
    // Replaced actions whose deletion waits for the running Start or Update to return.
    const std::vector<CAIActionScript*>& GetPendingDeletes() const { return m_pendingDeletes; }
    const std::string& GetAlias() const { return m_alias; }
    float GetHealth() const { return m_health; }
    void SetHealth(float health) { m_health = health; }

protected:
    CAIActionScript* m_action = nullptr;
    float m_health = 1.0f;
    std::string m_alias;
    // Depth of the action calls (Start, Update) this object is inside now.
    int32_t m_actionCallDepth = 0;
    std::vector<CAIActionScript*> m_pendingDeletes;

    // The manager renames objects while registering them.
    friend class CAIMan;

private:
    // Deletes the pending actions once no action call of this object is running.
    void FlushPendingDeletes();
};

// How AI logic senses the world from a controlled collision body and steers it. The queries go
// through the physics world of the level seams; without physics every passage counts as clear.
class CAIControlInterface
{
public:
    explicit CAIControlInterface(CCollisionBody* body = nullptr) : m_body(body) {}
    CAIControlInterface(const CAIControlInterface&) = delete;
    CAIControlInterface& operator=(const CAIControlInterface&) = delete;
    virtual ~CAIControlInterface() = default;

    // The body's position raised by 1.5.
    virtual void GetEyePosition(C3DVector& out);
    // Null in the base.
    virtual void* GetSensedObject();
    // No hit between the body and the target, both raised by 1.0 (group 18 ignored).
    virtual bool HasLineOfSight(const C3DVector& target);
    // A beam of the radius from the body to the target hits nothing (group 9 ignored).
    virtual bool CanMoveTo(const C3DVector& target, float radius);
    // The nearest node of the path, seen from the point, that a ray reaches unblocked; after tries
    // + 1 blocked nodes, outside the level's octree root box, or without a level: -1.
    virtual int32_t FindVisiblePathNode(C3DPath* path, const C3DVector& point, int32_t tries);
    // False in the base.
    virtual bool IsBusy();
    // Movement commands: nothing in the base; creatures and vehicles steer.
    virtual void Stop();
    virtual void SteerTo(const C3DVector& target, const C3DVector& targetVelocity, float unused,
                         float speedScale);
    virtual void SetMoveDirection(const C3DVector& direction, float unused, float speed);
    // The remaining angle; 0 in the base.
    virtual float MoveToward(const C3DVector& point, float unused, float speed);
    virtual float TurnToward(const C3DVector& direction, float unused, float speed);

    // The body's velocity by its kind; zero for a missing body or without physics.
    void GetBodyVelocity(C3DVector& out) const;
    CCollisionBody* GetBody() const { return m_body; }
    void SetBody(CCollisionBody* body) { m_body = body; }

protected:
    CCollisionBody* m_body = nullptr;
    void* m_second = nullptr;

    // The body's position; false without a body or without physics.
    bool GetBodyPosition(C3DVector& out) const;
    // A long, not nearest ray from start to end, both raised by 1.0, with the group-18 tag
    // ignored: true when it hits nothing.
    bool IsRayClear(const C3DVector& start, const C3DVector& end) const;
};

// The AI object of a game object, or null.
CAIGameObject* AsAIGameObject(CGameObject* object);
