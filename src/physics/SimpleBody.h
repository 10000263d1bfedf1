// Simple bodies: moving objects that translate but never rotate under the physics (balls, loose
// props, and through their subclass the walking characters). Integration is semi-implicit Euler,
// velocity first (gravity, damping, then the contacts' velocity constraints), then a swept move by
// v x dt in the world (SimpleMove.cpp); collisions change the velocity along the contact normal.
// A body owns its contact records; a record made against another simple body has a reciprocal
// partner in that body's list, and removing either removes both.
#pragma once

#include "core/IntersectionResult.h"
#include "core/Vector.h"
#include "core/XForm.h"
#include "physics/BodyConstants.h"
#include "physics/CollisionBody.h"

#include <cstdint>
#include <list>

// A "SimpleBodyConstants" record in memory: every member 32 bits, in member order, with the
// defaults the record's initialisation writes.
struct CSimpleBodyConstants
{
    float m_friction = 0.2f;
    float m_restitution = 0.5f;
    float m_damping = 0.05f;
    float m_mass = 20.0f;
    float m_gravityScalar = 1.0f;
};
static_assert(sizeof(CSimpleBodyConstants) == 4 * SIMPLE_MEMBER_COUNT);

struct CSimpleBodyDesc
{
    CXForm m_initialTransform;
    // The body takes ownership.
    QZCollisionShape* m_shape = nullptr;
    CSimpleBodyConstants m_constants;
};

// Squared speed above which a new velocity counts as a change that wakes the integration.
constexpr float SIMPLE_VELOCITY_CHANGE_SQUARED = 0.001f;
// Squared speed under which a body on a held contact counts as resting.
constexpr float SIMPLE_REST_SPEED_SQUARED = 0.0001f;
// Squared sliding speed under which sliding friction does nothing.
constexpr float SIMPLE_SLIDE_SPEED_SQUARED = 0.0001f;
// Solver passes with two or more contacts (one contact takes one pass).
constexpr int SIMPLE_SOLVER_PASSES = 20;
// A contact still approaching faster than this after a pass asks for another pass.
constexpr float SIMPLE_SOLVER_APPROACH_LIMIT = -0.04f;

// Debug view.
constexpr float SIMPLE_DEBUG_CONTACT_RADIUS = 0.5f;
constexpr uint32_t SIMPLE_DEBUG_CONTACT_COLOUR = 0xFF800000u;
constexpr float SIMPLE_DEBUG_NORMAL_LENGTH = 3.0f;
constexpr uint32_t SIMPLE_DEBUG_NORMAL_COLOUR = 0xFFFF0000u;
constexpr float SIMPLE_DEBUG_SURFACE_VELOCITY_LENGTH = 1.0f;
constexpr uint32_t SIMPLE_DEBUG_SURFACE_VELOCITY_COLOUR = 0xFF00FFFFu;
constexpr float SIMPLE_DEBUG_VELOCITY_LENGTH = 1.0f;
constexpr uint32_t SIMPLE_DEBUG_VELOCITY_COLOUR = 0xFFFFFF00u;
constexpr float SIMPLE_DEBUG_BEAM_RADIUS = 0.395f;
constexpr float SIMPLE_DEBUG_BEAM_REACH = 2.0f;
constexpr uint32_t SIMPLE_DEBUG_BEAM_HIT_COLOUR = 0xFFFF6464u;
constexpr uint32_t SIMPLE_DEBUG_BEAM_MISS_COLOUR = 0xFF64FF64u;
constexpr float SIMPLE_DEBUG_HIT_NORMAL_LENGTH = 2.0f;

// One contact of a simple body with another body.
struct CSimpleContact
{
    CCollisionBody* m_otherBody = nullptr;
    // Normal from the other body towards this one; the velocity is the other surface's at the point.
    CIntersectionResult m_hit;
    // 0 on a body's own records; on a reciprocal record the owner id of its partner's hit.
    int32_t m_pairWord = 0;
    // The hit code when made; on a reciprocal record the sub id of its partner's hit.
    int32_t m_key = 0;
    // The contact point in this body's frame.
    C3DVector m_localPoint;
    // The reciprocal record on the other simple body, or null.
    CSimpleContact* m_partner = nullptr;
    // Static friction held the body on this contact in the last solve.
    bool m_held = false;
    // The body bounced off it: until a sweep meets the surface again, the solve at a step's start
    // neither stops nor holds the body on it, or the top of a small bounce (within the contact
    // test's reach) would become the body's resting place, above the surface.
    bool m_left = false;
};

class CSimpleBody : public CCollisionBody
{
public:
    // Zero friction, restitution and damping, gravity scalar 1, no mass, kind 5, changed.
    CSimpleBody();
    // Constants from the record, kind 5, a fresh tag of group 9, placed at the initial transform.
    explicit CSimpleBody(const CSimpleBodyDesc& desc);

    // Virtual operations in slot order (the first inherited).
    // Removes every contact, and with them their partners on other bodies.
    ~CSimpleBody() override;
    // Awake while the rest timer is 0 or below.
    bool IsActive() const override;
    // The position only; the mesh node shows the whole transform, its animated transform taking
    // the rest of it beyond the local transform (the orientation).
    void SetTransform(const CXForm& xform) override;
    // The shape, the contacts, the velocity and four probing beams around the body.
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;
    // Gravity, damping and the contacts; only while active or changed.
    virtual void Integrate(float dt);
    // After the move; nothing here.
    virtual void PostStep(float dt, const C3DVector& displacement);
    // The body, its shape and its mesh node take the position with an identity orientation.
    virtual void PlaceShape(const CXForm& xform);
    // The contacts with the body (all of them for null); marks the body changed when any went.
    virtual void ForgetContacts(CCollisionBody* body);

    // Stores the velocity (zero when it is not finite); a change above the threshold marks the body
    // changed.
    void SetVelocity(const C3DVector& velocity);
    const C3DVector& GetVelocity() const { return m_velocity; }
    // Keeps the body awake for that many seconds.
    void WakeFor(float seconds) { m_restTimer = -seconds; }

    // Adds the contact (or updates the record of the same identity) and, against another simple
    // body, its reciprocal; returns the record.
    CSimpleContact* AddContact(CCollisionBody* other, const CIntersectionResult& hit);
    // Removes the approach along every contact normal, then friction in the first pass.
    void SolveContacts(bool bNoSlidingFriction);
    // Drops the contacts that their shapes no longer confirm.
    void ValidateContacts();
    // Refreshes the record's normal, depth, point and surface velocity; false when it no longer touches.
    bool RefreshContact(CSimpleContact& contact);
    void UpdateRestTimer(float dt);

    // Seconds at rest above 0 (asleep); 0 or below awake, a negative value for that long.
    float m_restTimer = 0.0f;
    // Contacts or velocity changed since the last integration.
    bool m_changed = true;
    float m_mass = 0.0f;
    float m_inverseMass = 0.0f;
    float m_gravityScalar = 1.0f;
    C3DVector m_velocity;
    float m_staticFriction = 0.0f;
    float m_slidingFriction = 0.0f;
    float m_restitution = 0.0f;
    // Fraction of the velocity lost per second.
    float m_damping = 0.0f;
    // Newest first; reciprocal records are appended. Nodes never move, so partners may point at them.
    std::list<CSimpleContact> m_contacts;

protected:
    // Unlinks and deletes the record and its partner (marking the partner's body changed).
    std::list<CSimpleContact>::iterator RemoveContact(std::list<CSimpleContact>::iterator contact);
};

// The simple body behind a body of kind 5 or 6; null for any other kind or class.
CSimpleBody* AsSimpleBody(CCollisionBody* body);
const CSimpleBody* AsSimpleBody(const CCollisionBody* body);
