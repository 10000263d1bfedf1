/*
 * Steps and queries the bodies of one global physics world. A step first advances the animated
 * nodes of kinetic bodies and derives velocities for those near the camera, then integrates,
 * sweeps and pushes out the enabled simple bodies, and last lets the kinetic bodies take their
 * pose. Bodies are filed in three lists by kind; adding or removing one also keeps its owner in
 * the spatial hierarchy, through which the ray and box queries find their candidates. The group
 * matrix copied at construction filters the box query.
 */
#include "physics/PhysicsWorld.h"

#include "anim/XFormNode.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/IntersectionResult.h"
#include "core/Profiler.h"
#include "mesh/MeshInstance.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/SimpleBody.h"
#include "physics/TreeShapes.h"
#include "scene/Intersection.h"
#include "scene/SpatialHierarchy.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{

constexpr uint16_t PROFILE_PHYSICS = 2;

CPhysicsWorld* g_physicsWorld = nullptr;

// The position of the world's current camera; false without a world, a camera or a way to ask.
bool GetCameraPosition(C3DVector& out)
{
    const CGameWorld* world = GetGameWorld();
    if (!world)
        return false;
    CControllableObject* camera = world->GetCurrentCamera();
    // A seam function pointer, which may still be empty; that counts as having no camera.
    const auto getTransform = GetWorldSeams().level.GetCameraTransform;
    if (!camera || !getTransform)
        return false;
    const CXForm* transform = getTransform(camera);
    if (!transform)
        return false;
    out = transform->m_position;
    return true;
}

CCollisionBody* BodyOf(CBoundedObject* object)
{
    // The cast yields null for a null object and for one that is not a collision object, so
    // callers need only test the result.
    auto* holder = dynamic_cast<CCollisionObject*>(object);
    return holder ? holder->GetCollisionBody() : nullptr;
}

} // namespace

float TakeStepTime(double& remainder, float dt)
{
    // The remainder can be negative. With dt 1.0 and 7e-8 carried, the sum rounds up to about
    // 1.00000012 and about -4.9e-8 is carried on; with 3e-8 carried, the step is 1.0 and the 3e-8
    // stays.
    const double sum = remainder + double(dt);
    const float step = float(sum);
    remainder = sum - double(step);
    return step;
}

CPhysicsWorld::CPhysicsWorld(const CPhysicsWorldSettings& settings) : m_settings(settings)
{
    InitCollisionGroups();
}

// The level geometry's caches live as long as the world.
CPhysicsWorld::~CPhysicsWorld()
{
    FreeCollisionShapeCaches();
}

std::vector<CCollisionBody*>* CPhysicsWorld::ListOf(int32_t kind)
{
    // Placed bodies and vehicles share the dynamic list with the kinetic ones, so loops over that
    // list must check the kind. A kind outside 0 to 6 gives null, which makes AddBody and
    // RemoveBody do nothing.
    switch (kind)
    {
    case BODY_KIND_RIGID_OTHER:
    case BODY_KIND_STATIC:
        return &m_staticBodies;
    case BODY_KIND_KINETIC:
    case BODY_KIND_PLACED:
    case BODY_KIND_VEHICLE:
        return &m_dynamicBodies;
    case BODY_KIND_SIMPLE:
    case BODY_KIND_CREATURE:
        return &m_simpleBodies;
    default:
        return nullptr;
    }
}

void CPhysicsWorld::InitCollisionGroups()
{
    std::copy_n(GetCollisionGroupMatrix(), COLLISION_GROUP_COUNT, m_groupMatrix);
}

int32_t CPhysicsWorld::NextBodyIndex()
{
    return ++m_bodyCounter;
}

void CPhysicsWorld::AddBody(CCollisionBody* body)
{
    if (!body)
        return;
    std::vector<CCollisionBody*>* list = ListOf(body->m_kind);
    if (!list)
        return;
    // Erasing first keeps a body added twice from being listed, and so stepped, twice. The list
    // follows the current m_kind, so the kind must stay the same until RemoveBody, or the old list
    // keeps the pointer.
    std::erase(*list, body);
    list->push_back(body);
    CCollisionObject* owner = body->GetOwner();
    // The second argument is true for kinds 2 to 6 and false for kinds 0 and 1.
    if (m_settings.m_hierarchy && owner && !owner->IsInHierarchy())
        m_settings.m_hierarchy->InsertObject(owner, body->m_kind >= BODY_KIND_KINETIC);
}

void CPhysicsWorld::RemoveBody(CCollisionBody* body)
{
    if (!body)
        return;
    std::vector<CCollisionBody*>* list = ListOf(body->m_kind);
    if (!list)
        return;
    std::erase(*list, body);
    CCollisionObject* owner = body->GetOwner();
    if (m_settings.m_hierarchy && owner && owner->IsInHierarchy())
        m_settings.m_hierarchy->RemoveObject(owner);
    // Every simple body is visited, since any of them may hold a contact with the body, and
    // RemoveAndDeleteBody frees it right after this.
    for (CCollisionBody* entry : m_simpleBodies)
        if (CSimpleBody* simple = AsSimpleBody(entry))
            simple->ForgetContacts(body);
}

void CPhysicsWorld::RemoveAndDeleteBody(CCollisionBody* body)
{
    // Removal reads the body's kind and owner, so it has to come before the delete. A null body
    // passes through both calls harmlessly.
    RemoveBody(body);
    delete body;
}

bool CPhysicsWorld::Intersect(GenericIntersection& query, CCollisionBody** body, int32_t tag, bool bLong,
                              bool bNearest)
{
    query.m_ignoredTag = tag;
    // Both flags are set or cleared to match the arguments, so whatever the caller left in them is
    // overwritten; other flags survive.
    query.m_flags = bLong ? query.m_flags | INTERSECT_LONG : query.m_flags & ~INTERSECT_LONG;
    query.m_flags = bNearest ? query.m_flags | INTERSECT_NEAREST : query.m_flags & ~INTERSECT_NEAREST;
    CSpacialHeirarchy* hierarchy = m_settings.m_hierarchy;
    if (!hierarchy)
        return false;
    CBoundedObject* object = nullptr;
    // On a miss *body keeps its old value, so callers must test the return value before reading
    // it.
    const bool bHit = hierarchy->IntersectsObject(query, &object, PHYSICS_OBJECT_MASK, true);
    if (bHit && object && body)
        *body = BodyOf(object);
    return bHit;
}

void CPhysicsWorld::GetCollidingBodies(const CBox& box, std::vector<CCollisionBody*>& out, int32_t tag)
{
    CSpacialHeirarchy* hierarchy = m_settings.m_hierarchy;
    if (!hierarchy)
        return;
    hierarchy->CollectInBox(box, nullptr, PHYSICS_OBJECT_MASK, 0);
    const uint32_t index = GetCollisionTagIndex(tag);
    // The tag's group becomes one bit of a row: group 3 gives 8. The group must stay below 32 for
    // the shift to be defined.
    const uint32_t groupBit = 1u << GetCollisionTagGroup(tag);
    // This walks the hierarchy's own result list, so nothing in the loop may start another
    // collection there.
    for (CBoundedObject* object : hierarchy->m_resultList)
    {
        CCollisionBody* body = BodyOf(object);
        if (!body)
            continue;
        const int32_t bodyTag = body->GetCollisionTag();
        // The candidate's row: only group 0 makes this differ from the tag's own row.
        if (GetCollisionTagIndex(bodyTag) != index && (m_groupMatrix[GetCollisionTagGroup(bodyTag)] & groupBit))
            out.push_back(body);
    }
}

void CPhysicsWorld::GetMeshSurfaceVelocity(C3DVector& out, const CIntersectionResult& hit) const
{
    // Zeroed first, so that each early return below answers no surface motion.
    out = C3DVector();
    // Hit owners are renderable instances (meshes, terrain) or nothing.
    auto* renderable = static_cast<CRenderableInstance*>(hit.m_owner);
    auto* mesh = dynamic_cast<CMeshInstance*>(renderable);
    if (!mesh || hit.m_subIndex < 0)
        return;
    mesh->GetSurfaceVelocity(uint32_t(hit.m_subIndex), hit.m_weight1, hit.m_weight2, out, m_stepTime,
                             m_inverseStepTime);
}

bool CPhysicsWorld::NoteSolverLimit(uint32_t& held)
{
    constexpr double SOLVER_REPORT_INTERVAL = 1.0;
    // World time is compared, not real time. If the first call comes at 0.5, it returns true with
    // held 0 and sets the next report to 1.5; thirty calls before then are only counted, and a
    // call at 1.5 returns true with held 30.
    if (m_clock < m_nextSolverReport)
    {
        ++m_solverLimitsHeld;
        return false;
    }
    held = m_solverLimitsHeld;
    m_solverLimitsHeld = 0;
    m_nextSolverReport = m_clock + SOLVER_REPORT_INTERVAL;
    return true;
}

void CPhysicsWorld::Update(float dt)
{
    // The step keeps 1/dt: nothing else would make sense of it.
    if (!(dt > 0.0f) || !std::isfinite(dt))
        return;
    // Stored before any body moves, because GetMeshSurfaceVelocity reads both values during the
    // step. A dt of 0.02 gives an inverse of 50.
    m_stepTime = dt;
    m_inverseStepTime = 1.0f / dt;
    m_clock += dt;

    KineticSetup(dt);

    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("CPhysicsWorld::SimpleBodies", PROFILE_PHYSICS);
    for (CCollisionBody* entry : m_simpleBodies)
    {
        if (entry->m_disabled)
            continue;
        // Disabled bodies are skipped before this, so their remainder waits unchanged until they
        // are enabled again.
        const float step = TakeStepTime(entry->m_stepRemainder, dt);
        CSimpleBody* body = AsSimpleBody(entry);
        if (!body)
            continue;
        // Kept so that PostStep receives the whole displacement of the step, from integration,
        // sweep and push-out together.
        const C3DVector before = body->GetTransform().m_position;
        body->ValidateContacts();
        body->Integrate(step);
        body->UpdateRestTimer(step);
        // Asked after the rest timer has run. An inactive body skips the sweep and the push-out
        // but still gets its PostStep.
        if (body->IsActive())
        {
            const bool bEndedFree = MoveWithCollision(body, step, true);
            PushOut(body, step, bEndedFree);
        }
        body->PostStep(step, body->GetTransform().m_position - before);
    }
    profiler.EndSection("CPhysicsWorld::SimpleBodies", PROFILE_PHYSICS);

    profiler.BeginSection("CPhysicsWorld::KineticUpdate", PROFILE_PHYSICS);
    // No distance test here: kinetic bodies beyond the camera range take their pose too, though
    // KineticSetup skipped their velocities.
    for (CCollisionBody* body : m_dynamicBodies)
        if (!body->m_disabled && body->m_kind == BODY_KIND_KINETIC)
            if (auto* rigid = dynamic_cast<CRigidBody*>(body))
                rigid->KineticUpdate();
    profiler.EndSection("CPhysicsWorld::KineticUpdate", PROFILE_PHYSICS);
}

void CPhysicsWorld::KineticSetup(float dt)
{
    C3DVector camera;
    const bool bHasCamera = GetCameraPosition(camera);
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("CPhysicsWorld::KineticSetup", PROFILE_PHYSICS);

    const float rangeSquared = PHYSICS_KINETIC_RANGE * PHYSICS_KINETIC_RANGE;
    for (CCollisionBody* body : m_dynamicBodies)
    {
        if (body->m_disabled || body->m_kind != BODY_KIND_KINETIC)
            continue;
        if (body->m_meshInstance)
        {
            // Climbs from the mesh to the root, advancing the flagged nodes. This happens whatever
            // the distance to the camera; the range below only limits the velocities.
            for (CXFormNode* node = body->m_meshInstance; node; node = node->GetParent())
            {
                if (!(node->m_ownFlags & XFORM_KINETIC))
                    continue;
                m_kineticNodes.push_back(node);
                node->AdvanceOwnedOps(dt, true);
                // A node shared by several bodies advances once.
                node->m_ownFlags &= uint16_t(~XFORM_KINETIC);
            }
        }
        const C3DVector offset = body->GetTransform().m_position - camera;
        auto* rigid = dynamic_cast<CRigidBody*>(body);
        // Squared lengths avoid a root: the limit is 10000, and a body exactly 100 away still
        // counts. Without a camera the offset is meaningless and is not tested.
        if (rigid && (!bHasCamera || offset.Dot(offset) <= rangeSquared))
            rigid->KineticSetup();
    }

    // Flags return only after all bodies have been walked, or a shared parent would advance twice.
    // Left cleared, the nodes would not advance in the next step.
    for (CXFormNode* node : m_kineticNodes)
        node->m_ownFlags |= XFORM_KINETIC;
    m_kineticNodes.clear();
    profiler.EndSection("CPhysicsWorld::KineticSetup", PROFILE_PHYSICS);
}

CPhysicsWorld* CreatePhysicsWorld(const CPhysicsWorldSettings* settings)
{
    const CPhysicsWorldSettings zero;
    g_physicsWorld = new (std::nothrow) CPhysicsWorld(settings ? *settings : zero);
    return g_physicsWorld;
}

CPhysicsWorld* GetPhysicsWorld()
{
    return g_physicsWorld;
}

void DestroyPhysicsWorld(CPhysicsWorld* world)
{
    delete world;
    g_physicsWorld = nullptr;
}
