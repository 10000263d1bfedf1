#include "physics/CollisionObject.h"

#include "mesh/MeshInstance.h"
#include "physics/CollisionBody.h"
#include "physics/PhysicsWorld.h"

namespace
{

// Through the world when there is one; a body outside any world is simply deleted, so that an
// object destroyed after its world does not leak its body.
void RemoveAndDelete(CCollisionBody* body)
{
    if (CPhysicsWorld* world = GetPhysicsWorld())
        world->RemoveAndDeleteBody(body);
    else
        delete body;
}

} // namespace

CCollisionObject::~CCollisionObject()
{
    CCollisionBody* body = m_collisionBody;
    m_collisionBody = nullptr;
    if (body)
        RemoveAndDelete(body);
}

void CCollisionObject::SetCollisionBody(CCollisionBody* body)
{
    if (body == m_collisionBody)
        return;
    if (CCollisionBody* old = m_collisionBody)
    {
        // The body leaves while this object still names it, so its owner leaves the hierarchy too.
        RemoveAndDelete(old);
        m_collisionBody = nullptr;
        m_flags &= ~BOUNDED_HAS_COLLISION_BODY;
    }
    if (!body)
        return;
    m_flags |= BOUNDED_HAS_COLLISION_BODY;
    m_collisionBody = body;
    body->SetOwner(this);
    if (CPhysicsWorld* world = GetPhysicsWorld())
        world->AddBody(body);
}

void CCollisionObject::UpdateBounds()
{
    if (m_collisionBody && m_collisionBody->GetShape())
    {
        CBox box;
        m_collisionBody->GetShapeBounds(box);
        SetBounds(box);
    }
}

bool CCollisionObject::IntersectQuery(GenericIntersection& query)
{
    CCollisionBody* body = m_collisionBody;
    QZCollisionShape* shape = body ? body->GetShape() : nullptr;
    if (!shape)
        return false;
    if (!CPhysicsWorld::CanCollide(query.m_ignoredTag, body->GetCollisionTag()))
        return false;
    // The instance that answers the mesh's ray tests is the level of detail in use; an instance
    // that was never set up has none.
    CMeshInstance* mesh = m_meshInstance;
    if (mesh && !mesh->GetRayTestTarget())
        return false;
    if (query.m_kind == INTERSECTION_RAY && (query.m_flags & INTERSECT_EXACT_MESH) && mesh &&
        (mesh->GetRayTestTarget() != mesh->GetLowDetailInstance() || !(shape->m_flags & SHAPE_FLAG_FROM_POLYGONS)))
        return mesh->IntersectRay(static_cast<RayInfo&>(query), true);
    return shape->Intersect(query);
}
