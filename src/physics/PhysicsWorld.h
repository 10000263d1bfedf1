// The physics world: every collision body of the loaded level in three lists by kind, the step that
// moves the moving ones, and the ray and region queries, which all run through the level's spatial
// hierarchy. At most one world exists, reached through GetPhysicsWorld. The world never owns a body:
// bodies belong to the collision objects that hold them and leave through RemoveAndDeleteBody.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"
#include "physics/CollisionTags.h"

#include <cstdint>
#include <utility>
#include <vector>

class CCollisionBody;
class CSimpleBody;
class CSpacialHeirarchy;
struct CSimpleContact;
class CXFormNode;
class GenericIntersection;
class QZCollisionShape;
struct CIntersectionResult;

// Body kinds: which list a body lives in and what steps it.
enum : int32_t
{
    BODY_KIND_RIGID_OTHER = 0, // rigid body of an unknown description kind; static list
    BODY_KIND_STATIC = 1,
    BODY_KIND_KINETIC = 2, // follows its animated mesh
    BODY_KIND_PLACED = 3,  // moved by its owner
    BODY_KIND_VEHICLE = 4,
    BODY_KIND_SIMPLE = 5,
    BODY_KIND_CREATURE = 6,
    BODY_KIND_COUNT = 7
};

// Penetration depth beyond which push-out stops correcting, and the push-out speed factors.
constexpr float PHYSICS_PENETRATION_CLAMP = 0.1f;
constexpr float PHYSICS_CORRECTION_RATE = 10.0f;
constexpr float PHYSICS_CORRECTION_FRACTION = 0.05f;
// Kinetic bodies farther from the camera than this keep their last velocities and wake nothing.
constexpr float PHYSICS_KINETIC_RANGE = 100.0f;

// Object-flag mask under which the hierarchy lists objects that hold a collision body.
constexpr uint32_t PHYSICS_OBJECT_MASK = 0x8;

// Copied whole into the world; every field zero by default.
struct CPhysicsWorldSettings
{
    // The level's extent; kept, not used by the step.
    CBox m_bounds;
    C3DVector m_gravity;
    int32_t m_reserved[5] = {};
    // Every query runs through it; not owned.
    CSpacialHeirarchy* m_hierarchy = nullptr;
};

class CPhysicsWorld
{
public:
    explicit CPhysicsWorld(const CPhysicsWorldSettings& settings);
    // Releases the lists; deletes no body.
    ~CPhysicsWorld();
    CPhysicsWorld(const CPhysicsWorld&) = delete;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    // One step: the kinetic set-up, the simple bodies, then the kinetic bodies take their new
    // pose. A dt that is not a finite number above 0 does nothing: the step keeps 1/dt.
    void Update(float dt);
    // Advances the kinetic nodes of the kinetic bodies once each and derives the velocities of the
    // kinetic bodies near the camera (every one of them without a camera).
    void KineticSetup(float dt);

    // Into the list of its kind, once; the owner enters the hierarchy when not in it yet.
    void AddBody(CCollisionBody* body);
    // Out of its list and the hierarchy; the simple bodies forget their contacts with it.
    void RemoveBody(CCollisionBody* body);
    void RemoveAndDeleteBody(CCollisionBody* body);
    // 1, 2, 3, ...
    int32_t NextBodyIndex();

    // The shapes' test: (query tag, shape tag).
    static bool CanCollide(int32_t tagA, int32_t tagB) { return ::CanCollide(tagA, tagB); }
    // The query as an ignore tag, long and nearest: true on a hit, with the hit body in *body (left
    // untouched otherwise) and the hit in the query's record.
    bool Intersect(GenericIntersection& query, CCollisionBody** body, int32_t tag, bool bLong, bool bNearest);
    // Appends the bodies whose boxes overlap the box and whose row holds the tag's group (indices
    // differing).
    void GetCollidingBodies(const CBox& box, std::vector<CCollisionBody*>& out, int32_t tag);
    // The velocity the hit mesh's scrolling material gives the hit point over the current step;
    // zero for any other owner.
    void GetMeshSurfaceVelocity(C3DVector& out, const CIntersectionResult& hit) const;
    void InitCollisionGroups();

    // The simple bodies' move (SimpleMove.cpp). Sweeps the body along v x dt, stopping at the first
    // approaching hit, bouncing and sweeping on with the time left; true when the move ended free.
    bool MoveWithCollision(CSimpleBody* body, float dt, bool bFirst);
    // The nearest approaching hit among the candidates still carrying the pass stamp, as a contact
    // of the body (touching hits before it become contacts too); null when nothing approaches.
    CSimpleContact* FindFirstHit(CSimpleBody* body, GenericIntersection& sweep,
                                 const std::vector<std::pair<CCollisionBody*, QZCollisionShape*>>& candidates,
                                 uint16_t stamp);
    // Reflects the approach along the contact normal by the restitution; false for null.
    bool ApplyCollisionResponse(CSimpleBody* body, CSimpleContact* contact);
    // Moves the body a little out of the deepest penetration of its contacts; true when it moved.
    bool PushOut(CSimpleBody* body, float dt, bool bMoveEndedFree);

    const CPhysicsWorldSettings& GetSettings() const { return m_settings; }
    CSpacialHeirarchy* GetHierarchy() const { return m_settings.m_hierarchy; }
    const C3DVector& GetGravity() const { return m_settings.m_gravity; }
    float GetStepTime() const { return m_stepTime; }
    float GetInverseStepTime() const { return m_inverseStepTime; }
    const std::vector<CCollisionBody*>& GetDynamicBodies() const { return m_dynamicBodies; }
    const std::vector<CCollisionBody*>& GetSimpleBodies() const { return m_simpleBodies; }
    const std::vector<CCollisionBody*>& GetStaticBodies() const { return m_staticBodies; }
    const uint32_t* GetGroupMatrix() const { return m_groupMatrix; }
    // Counts a simple body's solver running out of passes; true when the warning is due: the first
    // time, then once per second of world time (a pile repeats it every step). `held` answers how
    // many went unreported since the last warning.
    bool NoteSolverLimit(uint32_t& held);

    float m_penetrationClamp = PHYSICS_PENETRATION_CLAMP;
    float m_correctionRate = PHYSICS_CORRECTION_RATE;
    float m_correctionFraction = PHYSICS_CORRECTION_FRACTION;
    // What the last kinetic set-up collected in a moving body's way (kinds 5 and 6 are woken).
    std::vector<CCollisionBody*> m_collidingScratch;

private:
    // The list of the kind; null above 6.
    std::vector<CCollisionBody*>* ListOf(int32_t kind);

    CPhysicsWorldSettings m_settings;
    float m_stepTime = 0.0f;
    float m_inverseStepTime = 0.0f;
    int32_t m_bodyCounter = 0;
    double m_clock = 0.0; // world time stepped so far
    double m_nextSolverReport = 0.0;
    uint32_t m_solverLimitsHeld = 0;
    uint32_t m_groupMatrix[COLLISION_GROUP_COUNT] = {};
    std::vector<CCollisionBody*> m_dynamicBodies;
    std::vector<CCollisionBody*> m_simpleBodies;
    std::vector<CCollisionBody*> m_staticBodies;
    // Nodes whose kinetic flag the set-up cleared; empty between steps.
    std::vector<CXFormNode*> m_kineticNodes;
};

// Makes the world from the settings (zero settings for null) and makes it the global one; null,
// with the global cleared, when it cannot be allocated.
CPhysicsWorld* CreatePhysicsWorld(const CPhysicsWorldSettings* settings);
// Null while no world exists.
CPhysicsWorld* GetPhysicsWorld();
// Deletes the world (when not null) and clears the global.
void DestroyPhysicsWorld(CPhysicsWorld* world);

// The step of a body that the world steps one by one: dt plus the carried remainder, rounded to
// single precision; the remainder keeps what the rounding lost.
float TakeStepTime(double& remainder, float dt);
