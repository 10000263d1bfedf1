// The simple bodies' swept move, first-hit search, collision response and push-out. The candidate
// leaves of a move are collected once into one shared scratch and reused while the sweep stays in
// the cached box; a leaf that made a contact loses the pass stamp, so each further sweep of the
// same move meets only other leaves.
#include "physics/PhysicsWorld.h"

#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/CollisionShape.h"
#include "physics/SimpleBody.h"
#include "scene/Intersection.h"
#include "scene/SpatialHierarchy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <typeinfo>

namespace
{

// Later sweeps of a move shorter than this end it.
constexpr float MOVE_MIN_SWEEP = 0.01f;
// How far the cached candidate box reaches beyond the first sweep's box.
constexpr float MOVE_CACHE_MARGIN = 0.1f;
// A hit advance below this places nothing.
constexpr float MOVE_MIN_ADVANCE = 1e-6f;
// A hit whose approach speed along its normal is slower than this only touches.
constexpr float MOVE_TOUCH_SPEED = -0.01f;
// Rebuilding the candidates restamps used leaves; a body ricocheting out of its cached box every
// sweep (absurd speeds) would otherwise never finish its move.
constexpr int MOVE_MAX_CACHE_REBUILDS = 64;
// Push-out: depths below this wait for the move to end short.
constexpr float PUSH_OUT_MIN_DEPTH = 0.001f;
constexpr float PUSH_OUT_MIN_DIRECTION = 1e-6f;

using Candidate = std::pair<CCollisionBody*, QZCollisionShape*>;

struct TouchingHit
{
    CCollisionBody* m_body;
    QZCollisionShape* m_leaf;
    CIntersectionResult m_hit;
};

// One copy for the program: moves never interleave.
struct MoveScratch
{
    uint16_t m_passStamp = 0;
    std::vector<Candidate> m_candidates;
    CBox m_cachedBox;
    const CSimpleBody* m_cacheBody = nullptr;
    bool m_cacheValid = false;
    std::vector<QZCollisionShape*> m_leaves;
    std::vector<TouchingHit> m_touching;
};

MoveScratch& Scratch()
{
    static MoveScratch scratch;
    return scratch;
}

// The candidates of the box: every leaf in it of every object of the hierarchy that holds a body
// with a shape, stamped for this pass.
void CollectCandidates(CSpacialHeirarchy* hierarchy, MoveScratch& scratch)
{
    scratch.m_candidates.clear();
    if (!hierarchy)
        return;
    hierarchy->CollectInBox(scratch.m_cachedBox, nullptr, PHYSICS_OBJECT_MASK, 0);
    for (CBoundedObject* object : hierarchy->m_resultList)
    {
        // Nearly every candidate is a plain collision object: the type compare spares the cast.
        auto* holder = typeid(*object) == typeid(CCollisionObject) ? static_cast<CCollisionObject*>(object)
                                                                    : dynamic_cast<CCollisionObject*>(object);
        CCollisionBody* body = holder ? holder->GetCollisionBody() : nullptr;
        QZCollisionShape* shape = body ? body->GetShape() : nullptr;
        if (!shape)
            continue;
        scratch.m_leaves.clear();
        shape->CollectShapesInBox(scratch.m_cachedBox, scratch.m_leaves);
        for (QZCollisionShape* leaf : scratch.m_leaves)
        {
            leaf->m_passStamp = scratch.m_passStamp;
            scratch.m_candidates.emplace_back(body, leaf);
        }
    }
}

} // namespace

bool CPhysicsWorld::MoveWithCollision(CSimpleBody* body, float dt, bool bFirst)
{
    if (!body)
        return false;
    MoveScratch& scratch = Scratch();
    int rebuilds = 0;
    // Each contact sends the body on with the time left; written as a loop, since a level mesh can
    // give thousands of contacts in one move.
    for (;;)
    {
        if (bFirst)
        {
            ++scratch.m_passStamp;
            scratch.m_cacheValid = false;
            scratch.m_cacheBody = body;
        }
        const CXForm& present = body->GetTransform();
        CXForm target = present;
        target.m_position = present.m_position + body->m_velocity * dt;

        QZCollisionShape* shape = body->GetShape();
        GenericIntersection* sweep = shape ? shape->GetSweepQuery(target) : nullptr;
        if (!sweep)
        {
            // Nothing that sweeps: the body goes where its velocity takes it.
            body->PlaceShape(target);
            return true;
        }
        sweep->m_ignoredTag = body->GetCollisionTag();
        if (!bFirst && sweep->m_length < MOVE_MIN_SWEEP)
            return false;

        if (!scratch.m_cacheValid || scratch.m_cacheBody != body || !scratch.m_cachedBox.ContainsBox(sweep->m_bounds))
        {
            if (!bFirst && ++rebuilds > MOVE_MAX_CACHE_REBUILDS)
                return false;
            scratch.m_cachedBox = sweep->m_bounds;
            scratch.m_cachedBox.Expand(C3DVector(MOVE_CACHE_MARGIN, MOVE_CACHE_MARGIN, MOVE_CACHE_MARGIN));
            scratch.m_cacheValid = true;
            scratch.m_cacheBody = body;
            CollectCandidates(m_settings.m_hierarchy, scratch);
        }

        CSimpleContact* contact = FindFirstHit(body, *sweep, scratch.m_candidates, scratch.m_passStamp);
        if (!contact)
        {
            body->PlaceShape(target);
            return true;
        }
        const float t = sweep->m_hit.m_t;
        const float moved = dt * t;
        if (sweep->m_length * t > MOVE_MIN_ADVANCE)
        {
            CXForm advanced = body->GetTransform();
            advanced.m_position = advanced.m_position + body->m_velocity * moved;
            body->PlaceShape(advanced);
        }
        ApplyCollisionResponse(body, contact);
        dt -= moved;
        bFirst = false;
    }
}

CSimpleContact* CPhysicsWorld::FindFirstHit(CSimpleBody* body, GenericIntersection& sweep,
                                            const std::vector<Candidate>& candidates, uint16_t stamp)
{
    MoveScratch& scratch = Scratch();
    scratch.m_touching.clear();
    CIntersectionResult best;
    CCollisionBody* bestBody = nullptr;
    QZCollisionShape* bestLeaf = nullptr;
    for (const Candidate& candidate : candidates)
    {
        CCollisionBody* other = candidate.first;
        QZCollisionShape* leaf = candidate.second;
        if (other->m_kind == BODY_KIND_RIGID_OTHER || leaf->m_passStamp != stamp)
            continue;
        // Queries leave fields of earlier hits in their record (depth, code): each test starts clean.
        sweep.m_hit = CIntersectionResult();
        if (!leaf->Intersect(sweep) || !(sweep.m_hit.m_t <= best.m_t))
            continue;
        other->GetPointVelocity(sweep.m_hit.m_point, sweep.m_hit.m_velocity);
        if ((body->m_velocity - sweep.m_hit.m_velocity).Dot(sweep.m_hit.m_normal) > MOVE_TOUCH_SPEED)
            scratch.m_touching.push_back({other, leaf, sweep.m_hit});
        else
        {
            best = sweep.m_hit;
            bestBody = other;
            bestLeaf = leaf;
        }
    }
    if (!bestBody)
        return nullptr;
    for (const TouchingHit& touching : scratch.m_touching)
    {
        if (!(touching.m_hit.m_t <= best.m_t))
            continue;
        --touching.m_leaf->m_passStamp;
        body->AddContact(touching.m_body, touching.m_hit);
    }
    --bestLeaf->m_passStamp;
    sweep.m_hit = best;
    return body->AddContact(bestBody, best);
}

bool CPhysicsWorld::ApplyCollisionResponse(CSimpleBody* body, CSimpleContact* contact)
{
    if (!body || !contact)
        return false;
    const C3DVector& n = contact->m_hit.m_normal;
    const float approach = std::fabs((body->m_velocity - contact->m_hit.m_velocity).Dot(n));
    // The speed that this step's gravity pressed into the surface is not bounced back: the step
    // adds it whole before the sweep, so a body resting on a surface (or bouncing lower than one
    // step of gravity) would otherwise be thrown up again every step, the longer the step the
    // higher, and never lie still.
    const float pressed = std::max(0.0f, -GetGravity().Dot(n) * body->m_gravityScalar * m_stepTime);
    const float bounce = std::max(0.0f, approach - pressed) * body->m_restitution;
    body->m_velocity += n * (approach + bounce);
    contact->m_left = bounce > 0.0f;
    body->SolveContacts(true);
    return true;
}

bool CPhysicsWorld::PushOut(CSimpleBody* body, float dt, bool bMoveEndedFree)
{
    if (!body)
        return false;
    float deepest = 0.0f;
    C3DVector sum;
    for (const CSimpleContact& contact : body->m_contacts)
    {
        deepest = std::max(deepest, contact.m_hit.m_depth);
        sum += contact.m_hit.m_normal * contact.m_hit.m_depth;
    }
    if (!(deepest > PUSH_OUT_MIN_DEPTH || (deepest > 0.0f && !bMoveEndedFree)))
        return false;
    const float length = sum.Length();
    const C3DVector direction = length < PUSH_OUT_MIN_DIRECTION ? C3DVector(1.0f, 0.0f, 0.0f) : sum * (1.0f / length);
    const float distance = std::min(deepest, m_penetrationClamp) * m_correctionRate * m_correctionFraction * dt;
    CXForm moved = body->GetTransform();
    moved.m_position = moved.m_position + direction * distance;
    body->PlaceShape(moved);
    return true;
}
