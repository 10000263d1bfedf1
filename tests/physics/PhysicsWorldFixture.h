// A physics world over a real octree, and bodies made of spheres and triangles inside collision
// objects. Objects are destroyed before the world, the world before the octree, as a level does.
#pragma once

#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/CollisionShape.h"
#include "physics/PhysicsWorld.h"
#include "scene/Octree.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace physicstest
{

inline CRigidBodyDesc Desc(QZCollisionShape* shape, int32_t kind, const CXForm& at = CXForm())
{
    CRigidBodyDesc desc;
    desc.m_shape = shape;
    desc.m_kind = kind;
    desc.m_initialTransform = at;
    return desc;
}

inline CContainerShape* Triangle(const C3DVector& a, const C3DVector& b, const C3DVector& c)
{
    auto* triangle = new CPolygonCollsionShape();
    const C3DVector normal = (b - a).Cross(c - a);
    C3DVector unit = normal;
    unit.Normalize();
    triangle->Set(a, b, c, unit, nullptr, 0, 0);
    auto* container = new CContainerShape();
    container->AddChildren({triangle});
    return container;
}

class PhysicsWorldFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_octree = std::make_unique<COctree>();
        m_octree->CreateRoot(CBox(C3DVector(-512, -512, -512), C3DVector(512, 512, 512)));
        CPhysicsWorldSettings settings;
        settings.m_bounds = CBox(C3DVector(-512, -512, -512), C3DVector(512, 512, 512));
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        settings.m_hierarchy = m_octree.get();
        m_world = CreatePhysicsWorld(&settings);
        ASSERT_NE(m_world, nullptr);
    }
    void TearDown() override
    {
        m_objects.clear();
        DestroyPhysicsWorld(m_world);
        m_octree.reset();
    }

    // A collision object holding a rigid body of the shape (owned from here on).
    CCollisionObject* Add(QZCollisionShape* shape, int32_t descKind, const CXForm& at = CXForm())
    {
        auto object = std::make_unique<CCollisionObject>();
        object->SetCollisionBody(new CRigidBody(Desc(shape, descKind, at)));
        m_objects.push_back(std::move(object));
        return m_objects.back().get();
    }
    CCollisionObject* AddSphere(const C3DVector& centre, float radius, int32_t descKind = 0)
    {
        return Add(new CSphereCollisionShape(C3DVector(), radius), descKind, CXForm(centre));
    }
    // A body of the given kind made by hand (simple and creature bodies have no class here).
    CCollisionObject* AddWithKind(QZCollisionShape* shape, int32_t kind, int32_t tag, const CXForm& at = CXForm())
    {
        auto* body = new CCollisionBody();
        body->SetShape(shape);
        body->m_kind = kind;
        body->SetCollisionTag(tag);
        body->SetTransform(at);
        auto object = std::make_unique<CCollisionObject>();
        object->SetCollisionBody(body);
        m_objects.push_back(std::move(object));
        return m_objects.back().get();
    }

    std::unique_ptr<COctree> m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::vector<std::unique_ptr<CCollisionObject>> m_objects;
};

} // namespace physicstest
