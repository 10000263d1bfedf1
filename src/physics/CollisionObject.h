// The collision object: the bounded object through which spatial queries find a collision body. It
// owns its body: a replaced body, and the body at destruction, leave the physics world and are
// deleted. Its box follows the body's shape.
#pragma once

#include "scene/BoundedObject.h"
#include "scene/Intersection.h"

#include <cstdint>

class CCollisionBody;
class CMeshInstance;

// Bounded-object flag: the object holds a collision body.
constexpr uint32_t BOUNDED_HAS_COLLISION_BODY = BOUNDED_PHYSICS_RAYS;

// Query flag (the interface's pick rays set it): a ray wants the mesh's own faces, not the collision
// shape built from its low detail.
constexpr uint32_t INTERSECT_EXACT_MESH = INTERSECT_UI_PICK;

class CCollisionObject : public CBoundedObject
{
public:
    // Virtual operations are declared in their slot order.
    // Bounded-object defaults; no mesh, body or owner body.
    CCollisionObject() = default;
    // The body's answer to the query: its tag must meet the query's, and exact rays ask the mesh.
    bool IntersectQuery(GenericIntersection& query) override;
    // Removes and deletes the body, then leaves the hierarchy.
    ~CCollisionObject() override;
    // The box becomes the shape's box; nothing without a body or shape.
    virtual void UpdateBounds();

    // The held body leaves the world and is deleted; a new body (not null) is owned, enters the
    // world and sets the box.
    void SetCollisionBody(CCollisionBody* body);
    CCollisionBody* GetCollisionBody() const { return m_collisionBody; }

    // Not owned; may be null.
    CMeshInstance* m_meshInstance = nullptr;
    CCollisionBody* m_collisionBody = nullptr;
    // For an extra collision object of a body: that body (itself a collision object); else null.
    CCollisionObject* m_ownerBody = nullptr;
};
