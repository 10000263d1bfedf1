/*
 * Advances the velocity of a body that only translates, and keeps the contact records that
 * constrain it. Integrate applies gravity and damping, then SolveContacts corrects the result
 * using the normals and surface velocities stored in the records. AddContact fills those records
 * from sweep hits, and ValidateContacts renews them against the other body's shape or drops them.
 * m_changed ties the parts together: contact and velocity changes set it, Integrate clears it, and
 * while it is set even a sleeping body is integrated. Records between two simple bodies are linked
 * in pairs, so removal must go through RemoveContact, which erases both ends.
 */
#include "physics/SimpleBody.h"

#include "core/Log.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsWorld.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"

#include <algorithm>
#include <cmath>

namespace
{

bool IsFinite(const C3DVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The velocity gravity presses into a level surface over one world step: the friction thresholds'
// unit. Zero without a world.
float GravityStepSpeed(float gravityScalar)
{
    const CPhysicsWorld* world = GetPhysicsWorld();
    if (!world)
        return 0.0f;
    // The minus sign makes the result positive for gravity along negative Z: z = -10, a step of
    // 0.02 and a scalar of 1 give 0.2.
    return -(world->GetStepTime() * gravityScalar * world->GetGravity().z);
}

// Adds the scrolling of the mesh surface, when there is a world, to the other body's own motion at
// the hit point. The hit's m_point must be set beforehand. Both callers pass the hit's own
// m_velocity as out, so that field already holds the point velocity when the world reads the hit.
void SurfaceVelocity(CCollisionBody* other, const CIntersectionResult& hit, C3DVector& out)
{
    other->GetPointVelocity(hit.m_point, out);
    if (const CPhysicsWorld* world = GetPhysicsWorld())
    {
        C3DVector scrolling;
        world->GetMeshSurfaceVelocity(scrolling, hit);
        out += scrolling;
    }
}

uint32_t HitKindColour(uint16_t kind)
{
    switch (kind)
    {
    case HIT_KIND_FACE:
        return 0xFFFF0000u;
    case HIT_KIND_EDGE:
        return 0xFF00FF00u;
    case HIT_KIND_SPHERE:
        return 0xFF0000FFu;
    default:
        return 0xFF000000u;
    }
}

} // namespace

CSimpleBody* AsSimpleBody(CCollisionBody* body)
{
    // The kind test spares other bodies the dynamic_cast; the cast still has the last word, so a
    // matching kind on another class gives null.
    if (!body || (body->m_kind != BODY_KIND_SIMPLE && body->m_kind != BODY_KIND_CREATURE))
        return nullptr;
    return dynamic_cast<CSimpleBody*>(body);
}

const CSimpleBody* AsSimpleBody(const CCollisionBody* body)
{
    // The cast selects the non-const overload, so this does not call itself; the result becomes
    // const again on return.
    return AsSimpleBody(const_cast<CCollisionBody*>(body));
}

CSimpleBody::CSimpleBody()
{
    m_kind = BODY_KIND_SIMPLE;
}

CSimpleBody::CSimpleBody(const CSimpleBodyDesc& desc)
{
    m_shape.reset(desc.m_shape);
    const CSimpleBodyConstants& constants = desc.m_constants;
    m_staticFriction = constants.m_friction;
    m_slidingFriction = constants.m_friction;
    m_restitution = constants.m_restitution;
    m_damping = constants.m_damping;
    m_mass = constants.m_mass;
    // A mass of zero or below gets an inverse of 0 instead of a division by zero; a mass of 20
    // gives 0.05.
    m_inverseMass = m_mass > 0.0f ? 1.0f / m_mass : 0.0f;
    m_gravityScalar = constants.m_gravityScalar;
    m_kind = BODY_KIND_SIMPLE;
    CPhysicsWorld* world = GetPhysicsWorld();
    SetCollisionTag(MakeCollisionTag(COLLISION_GROUP_MOVING, world ? world->NextBodyIndex() : 0));
    // Comes after the shape is stored, so that the shape takes the initial position too.
    CSimpleBody::SetTransform(desc.m_initialTransform);
}

CSimpleBody::~CSimpleBody()
{
    // Clearing the list directly would leave reciprocal records in other bodies' lists pointing at
    // this destroyed body; RemoveContact erases them as well.
    for (auto it = m_contacts.begin(); it != m_contacts.end();)
        it = RemoveContact(it);
}

bool CSimpleBody::IsActive() const
{
    return m_restTimer <= 0.0f;
}

void CSimpleBody::SetTransform(const CXForm& xform)
{
    // Must come first: it moves the local transform that the relative one below is computed from.
    // It refuses a position that is not finite without telling the caller, hence the second test
    // below.
    PlaceShape(xform);
    // The node draws its animated transform inside its local one, which the body keeps at its own
    // placement (the position, and every later move): the animated transform carries only what
    // the local one lacks, or the position would count twice.
    if (m_meshInstance && IsFinite(xform.m_position))
        m_meshInstance->SetAnimatedTransform(m_meshInstance->GetLocalTransform().GetRelative(xform));
}

void CSimpleBody::PlaceShape(const CXForm& xform)
{
    // A place that is not a number would spread through the hierarchy into every query near it.
    if (!IsFinite(xform.m_position))
    {
        DebugPrintf("CSimpleBody::PlaceShape - Position is not finite, body stays where it is\n");
        return;
    }
    // The base class is named explicitly because a virtual call would reach
    // CSimpleBody::SetTransform, which calls PlaceShape again without end.
    CCollisionBody::SetTransform(CXForm(xform.m_position));
}

void CSimpleBody::PostStep(float, const C3DVector&) {}

void CSimpleBody::SetVelocity(const C3DVector& velocity)
{
    if (!IsFinite(velocity))
    {
        DebugPrintf("CSimpleBody::SetVelocity - Velocity is not finite, body stopped\n");
        m_velocity = C3DVector();
        m_changed = true;
        return;
    }
    m_velocity = velocity;
    // The test is on the new velocity itself, not on its difference from the old one: a speed of
    // 0.04 squares to 0.0016 and marks the body, while 0.03 squares to 0.0009 and does not.
    if (velocity.LengthSquared() > SIMPLE_VELOCITY_CHANGE_SQUARED)
        m_changed = true;
}

void CSimpleBody::Integrate(float dt)
{
    if (!IsActive() && !m_changed)
        return;
    // Gravity goes in before the contacts are solved, so the solver can take out the part that
    // presses into a surface. Of the sum, a damping of 0.05 with a dt of 0.02 keeps 0.999.
    if (const CPhysicsWorld* world = GetPhysicsWorld())
        m_velocity += world->GetGravity() * (dt * m_gravityScalar);
    // A damping above 1/dt would reverse the velocity every step and grow it: at most all of it goes.
    m_velocity *= std::max(0.0f, 1.0f - dt * m_damping);
    SolveContacts(false);
    // A velocity that overflowed (or came in broken) would carry the body to no place at all.
    if (!IsFinite(m_velocity))
    {
        DebugPrintf("CSimpleBody::Integrate - Velocity is not finite, body stopped\n");
        m_velocity = C3DVector();
    }
    // Cleared only after the solve; a contact added by the sweep that follows sets it again for
    // the next step.
    m_changed = false;
}

void CSimpleBody::SolveContacts(bool bNoSlidingFriction)
{
    // Also guarantees that front() at the end of the method has a record to read.
    if (m_contacts.empty())
        return;
    // Correcting the velocity for one contact can push it into another, so several contacts are
    // gone through repeatedly until none is approached too fast. A single contact has no other to
    // disturb it.
    const int passes = m_contacts.size() == 1 ? 1 : SIMPLE_SOLVER_PASSES;
    const float pressSpeed = GravityStepSpeed(m_gravityScalar);
    // Contacts the body bounced off are passed over at the step's start, where the coming sweep
    // meets their surfaces again; inside a move (the collision response's solve, the one without
    // sliding friction) they still stop the body, since the move has spent their leaves.
    const bool bPassLeft = !bNoSlidingFriction;
    for (int pass = 0; pass < passes; ++pass)
    {
        for (CSimpleContact& contact : m_contacts)
        {
            if (contact.m_left && bPassLeft)
            {
                contact.m_held = false;
                continue;
            }
            const C3DVector& n = contact.m_hit.m_normal;
            const C3DVector& surface = contact.m_hit.m_velocity;
            C3DVector rel = m_velocity - surface;
            // The normal points towards this body, so a negative value means approach. With a unit
            // normal (0,0,1) and a relative velocity (1,0,-3), d is -3; adding 3 along the normal
            // leaves (1,0,0), and the motion along the surface is untouched.
            const float d = rel.Dot(n);
            if (d < 0.0f)
            {
                m_velocity += n * std::fabs(d);
                rel = m_velocity - surface;
            }
            // Friction belongs to the first pass alone; repeating it would multiply its effect by
            // the number of passes.
            if (pass != 0)
                continue;
            // m_held is still the result of the previous solve here: a contact that held the body
            // then leaves the work to static friction below.
            if (m_slidingFriction > 0.0f && !bNoSlidingFriction && !contact.m_held && n.z > 0.0f)
            {
                // The most speed sliding friction may take in one step. With a pressSpeed of 0.2,
                // a friction of 0.2 and a level surface it is 0.04: a relative speed of 1 drops to
                // 0.96, and one of 0.03 goes entirely. The speed is relative to the surface, so a
                // moving surface drags the body along.
                const float limit = pressSpeed * m_slidingFriction * n.z;
                const float s2 = rel.LengthSquared();
                if (s2 > SIMPLE_SLIDE_SPEED_SQUARED)
                {
                    const float s = std::sqrt(s2);
                    if (s < limit)
                        m_velocity -= rel;
                    else
                        m_velocity -= rel * (limit / s);
                    rel = m_velocity - surface;
                }
            }
            if (m_staticFriction > 0.0f)
            {
                if (n.z < 0.0f)
                    contact.m_held = false;
                else
                {
                    // Below this speed the body takes on the surface's velocity. On a vertical
                    // wall n.z is 0, so hold is 0 and nothing is held. With gravity along negative
                    // Z and damping aside, a body already held on a slope gains pressSpeed times
                    // the sine of the angle each step, so it stays while the tangent is below the
                    // friction: about 11 degrees for 0.2.
                    const float hold = pressSpeed * n.z * m_staticFriction;
                    if (rel.LengthSquared() < hold * hold)
                    {
                        m_velocity -= rel;
                        contact.m_held = true;
                    }
                    else
                        contact.m_held = false;
                }
            }
        }
        // Needs a loop of its own, since contacts handled late in the pass may have spoiled
        // earlier ones. Contacts passed over above are left out here too, or their uncorrected
        // approach would use up every pass.
        bool bApproaching = false;
        for (const CSimpleContact& contact : m_contacts)
            if (!(contact.m_left && bPassLeft) &&
                (m_velocity - contact.m_hit.m_velocity).Dot(contact.m_hit.m_normal) < SIMPLE_SOLVER_APPROACH_LIMIT)
                bApproaching = true;
        if (!bApproaching)
            return;
    }
    uint32_t held = 0;
    CPhysicsWorld* world = GetPhysicsWorld();
    // The world decides whether this failure is reported and fills in how many went unreported;
    // without a world each one is printed.
    if (!world || world->NoteSolverLimit(held))
    {
        const char* name = m_meshInstance ? m_meshInstance->GetName() : nullptr;
        DebugPrintf("MaxIterations Reached! Body %s, NumContacts %d\n", name ? name : "",
                    int(m_contacts.size()));
        if (held)
            DebugPrintf("MaxIterations Reached %u more times since the last report\n", held);
    }
    // No velocity found within the passes suits all contacts, so the body moves along with the
    // surface of the first record in its list.
    m_velocity = m_contacts.front().m_hit.m_velocity;
}

void CSimpleBody::UpdateRestTimer(float dt)
{
    const bool bHeld = std::any_of(m_contacts.begin(), m_contacts.end(),
                                   [](const CSimpleContact& contact) { return contact.m_held; });
    // Rest needs both a holding contact and a speed of at most 0.01, measured in the world, so a
    // body riding a faster surface stays awake. A negative timer from WakeFor climbs only during
    // rest and is not reset by motion: after WakeFor(2) the body must rest for more than 2 seconds
    // to fall asleep.
    if (bHeld && m_velocity.LengthSquared() <= SIMPLE_REST_SPEED_SQUARED)
        m_restTimer += dt;
    else if (m_restTimer > 0.0f)
        m_restTimer = 0.0f;
}

bool CSimpleBody::RefreshContact(CSimpleContact& contact)
{
    CCollisionBody* other = contact.m_otherBody;
    // With both bodies asleep the record is kept as it stands, without a shape test.
    if (!IsActive() && !other->IsActive())
        return true;
    const C3DVector p = m_transform.TransformPoint(contact.m_localPoint);
    QZCollisionShape* shape = other->GetShape();
    // Copied out first, because the hit these ids come from is also the output of the test.
    const CollisionShapeId ids{contact.m_hit.m_owner, contact.m_hit.m_subIndex};
    if (!shape || !shape->ContactTest(p, ids, contact.m_hit))
        return false;
    // The point must be stored before the call below, which reads it to find the surface velocity.
    contact.m_hit.m_point = p;
    SurfaceVelocity(other, contact.m_hit, contact.m_hit.m_velocity);
    return true;
}

void CSimpleBody::ValidateContacts()
{
    for (auto it = m_contacts.begin(); it != m_contacts.end();)
    {
        if (RefreshContact(*it))
        {
            ++it;
            continue;
        }
        it = RemoveContact(it);
        // Lets a sleeping body that lost a support be integrated again, so that gravity can act on
        // it.
        m_changed = true;
    }
}

std::list<CSimpleContact>::iterator CSimpleBody::RemoveContact(std::list<CSimpleContact>::iterator contact)
{
    if (CSimpleContact* partner = contact->m_partner)
    {
        // The partner lives in the list of the body this record touches.
        if (CSimpleBody* other = AsSimpleBody(contact->m_otherBody))
        {
            // Erasing needs an iterator while the record holds only an address, so the other list
            // is searched for that address. Erasing one list node leaves the addresses of the
            // others valid, and with them the remaining partner links.
            auto& list = other->m_contacts;
            auto found = std::find_if(list.begin(), list.end(),
                                      [partner](const CSimpleContact& record) { return &record == partner; });
            if (found != list.end())
            {
                found->m_partner = nullptr;
                list.erase(found);
                other->m_changed = true;
            }
        }
    }
    return m_contacts.erase(contact);
}

void CSimpleBody::ForgetContacts(CCollisionBody* body)
{
    bool bRemoved = false;
    for (auto it = m_contacts.begin(); it != m_contacts.end();)
    {
        if (body && it->m_otherBody != body)
        {
            ++it;
            continue;
        }
        it = RemoveContact(it);
        bRemoved = true;
    }
    // A null body marks this one changed even when the list was already empty.
    if (bRemoved || !body)
        m_changed = true;
}

CSimpleContact* CSimpleBody::AddContact(CCollisionBody* other, const CIntersectionResult& hit)
{
    CIntersectionResult h = hit;
    SurfaceVelocity(other, h, h.m_velocity);
    m_changed = true;

    const int32_t key = int32_t(h.m_code);
    for (CSimpleContact& record : m_contacts)
    {
        // The same body, hit code, owner and sub index make it the same contact: the record is
        // refreshed in place instead of duplicated, and its partner's copy of the hit is not
        // touched. Clearing m_left lets the next step's solve stop the body here again.
        if (record.m_otherBody == other && record.m_key == key && record.m_hit.m_owner == h.m_owner &&
            record.m_hit.m_subIndex == h.m_subIndex)
        {
            record.m_hit = h;
            record.m_localPoint = m_transform.InverseTransformPoint(h.m_point);
            record.m_left = false;
            return &record;
        }
    }

    CSimpleContact& record = m_contacts.emplace_front();
    record.m_otherBody = other;
    record.m_hit = h;
    record.m_key = key;
    record.m_localPoint = m_transform.InverseTransformPoint(h.m_point);

    // The other body gets a mirrored record with the normal reversed and the point in its own
    // frame, so its solver sees the contact too. Marking it changed gets it integrated even if it
    // sleeps.
    if (CSimpleBody* otherSimple = AsSimpleBody(other))
    {
        otherSimple->m_changed = true;
        CSimpleContact& reciprocal = otherSimple->m_contacts.emplace_back();
        reciprocal.m_otherBody = this;
        reciprocal.m_hit = h;
        reciprocal.m_hit.m_normal = -h.m_normal;
        reciprocal.m_localPoint = other->GetTransform().InverseTransformPoint(h.m_point);
        // The pair word and key keep the partner's leaf; the reciprocal's hit names the leaf of
        // this body that swept into the other, as this body's shape names it, so that the other
        // body's refresh finds it again.
        reciprocal.m_pairWord = int32_t(reinterpret_cast<intptr_t>(h.m_owner));
        reciprocal.m_key = h.m_subIndex;
        const CollisionShapeId own = GetShape() ? GetShape()->GetSweepLeaf(h.m_code) : CollisionShapeId{};
        reciprocal.m_hit.m_owner = own.m_owner;
        reciprocal.m_hit.m_subIndex = own.m_subId;
        record.m_partner = &reciprocal;
        reciprocal.m_partner = &record;
    }
    return &record;
}

void CSimpleBody::DebugDraw(CSceneDrawContext& context, uint32_t colour)
{
    CCollisionBody::DebugDraw(context, colour);
    for (const CSimpleContact& contact : m_contacts)
    {
        const CIntersectionResult& hit = contact.m_hit;
        DebugDrawSphere(context, CXForm(hit.m_point), SIMPLE_DEBUG_CONTACT_RADIUS, SIMPLE_DEBUG_CONTACT_COLOUR);
        DebugDrawArrow(context, hit.m_point, hit.m_normal, SIMPLE_DEBUG_NORMAL_LENGTH, SIMPLE_DEBUG_NORMAL_COLOUR);
        DebugDrawArrow(context, hit.m_point, hit.m_velocity, SIMPLE_DEBUG_SURFACE_VELOCITY_LENGTH,
                       SIMPLE_DEBUG_SURFACE_VELOCITY_COLOUR);
    }
    const C3DVector position = m_transform.m_position;
    DebugDrawArrow(context, position, m_velocity, SIMPLE_DEBUG_VELOCITY_LENGTH, SIMPLE_DEBUG_VELOCITY_COLOUR);

    CPhysicsWorld* world = GetPhysicsWorld();
    // Built from the moving group and this body's own index, whatever group m_tag itself carries.
    const int32_t tag = MakeCollisionTag(COLLISION_GROUP_MOVING, int32_t(GetCollisionTagIndex(m_tag)));
    // The beams share a start above the body and fan out downwards: for a body at (0,0,10) with a
    // reach of 2, the first runs from (0,0,12) to (2,0,8).
    const C3DVector start = position + C3DVector(0.0f, 0.0f, SIMPLE_DEBUG_BEAM_REACH);
    // Quarter turns about Z.
    const float directions[4][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}, {0.0f, -1.0f}};
    for (const auto& direction : directions)
    {
        const C3DVector end = position + C3DVector(direction[0] * SIMPLE_DEBUG_BEAM_REACH,
                                                   direction[1] * SIMPLE_DEBUG_BEAM_REACH, -SIMPLE_DEBUG_BEAM_REACH);
        BeamInfo beam;
        beam.m_start = start;
        beam.m_end = end;
        beam.m_radius = SIMPLE_DEBUG_BEAM_RADIUS;
        beam.UpdateBounds();
        // Without a world every beam is drawn at full length as a miss.
        if (world && world->Intersect(beam, nullptr, tag, false, true))
        {
            const CIntersectionResult& hit = beam.m_hit;
            context.DrawLine(start, hit.m_point, SIMPLE_DEBUG_BEAM_HIT_COLOUR);
            DebugDrawSphere(context, CXForm(hit.m_point), SIMPLE_DEBUG_BEAM_RADIUS, SIMPLE_DEBUG_BEAM_HIT_COLOUR);
            DebugDrawArrow(context, hit.m_point, hit.m_normal, SIMPLE_DEBUG_HIT_NORMAL_LENGTH,
                           HitKindColour(hit.m_kind));
        }
        else
            context.DrawLine(start, end, SIMPLE_DEBUG_BEAM_MISS_COLOUR);
    }
}
