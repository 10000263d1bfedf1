// Simple bodies in a physics world over a real octree: balls and capsules (containers of spheres)
// in collision objects, and floors and slopes of large triangles, stepped at 1/60 under (0, 0, -9.8).
#pragma once

#include "PhysicsWorldFixture.h"

#include "physics/SimpleBody.h"

#include <cmath>
#include <string>

namespace physicstest
{

constexpr float kStep = 1.0f / 60.0f;
constexpr float kGravity = 9.8f;

inline bool IsFiniteVector(const C3DVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A ball's constants: the record's defaults unless changed.
inline CSimpleBodyConstants Constants(float friction, float restitution, float damping = 0.0f)
{
    CSimpleBodyConstants constants;
    constants.m_friction = friction;
    constants.m_restitution = restitution;
    constants.m_damping = damping;
    return constants;
}

// Spheres of the radius along Z from the centre, in a container (the children's index is their
// leaf id, as bodies built from meshes have).
inline CContainerShape* Capsule(float radius, float height, int spheres)
{
    auto* container = new CContainerShape();
    std::vector<QZCollisionShape*> children;
    for (int i = 0; i < spheres; ++i)
    {
        const float z = spheres > 1 ? height * float(i) / float(spheres - 1) : 0.0f;
        children.push_back(new CSphereCollisionShape(C3DVector(0, 0, z), radius));
    }
    container->AddChildren(children);
    return container;
}

class SimpleBodyFixture : public PhysicsWorldFixture
{
protected:
    CSimpleBody* AddSimple(QZCollisionShape* shape, const C3DVector& at, const CSimpleBodyConstants& constants)
    {
        CSimpleBodyDesc desc;
        desc.m_shape = shape;
        desc.m_initialTransform = CXForm(at);
        desc.m_constants = constants;
        auto* body = new CSimpleBody(desc);
        auto object = std::make_unique<CCollisionObject>();
        object->SetCollisionBody(body);
        m_objects.push_back(std::move(object));
        return body;
    }
    CSimpleBody* AddBall(const C3DVector& at, float radius, const CSimpleBodyConstants& constants)
    {
        return AddSimple(new CSphereCollisionShape(C3DVector(), radius), at, constants);
    }
    // A static triangle large enough that nothing in a test leaves it.
    CRigidBody* AddTriangle(const C3DVector& a, const C3DVector& b, const C3DVector& c)
    {
        return static_cast<CRigidBody*>(Add(Triangle(a, b, c), 0)->GetCollisionBody());
    }
    CRigidBody* AddFloor(float z = 0.0f)
    {
        return AddTriangle(C3DVector(-400, -400, z), C3DVector(400, -400, z), C3DVector(0, 400, z));
    }
    // A closed box of triangles from (lo, lo, 0) to (hi, hi, height), two triangles a side.
    void AddClosedBox(float lo, float hi, float height)
    {
        const C3DVector p[8] = {{lo, lo, 0},      {hi, lo, 0},      {hi, hi, 0},      {lo, hi, 0},
                                {lo, lo, height}, {hi, lo, height}, {hi, hi, height}, {lo, hi, height}};
        const int quads[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
        for (const auto& q : quads)
        {
            AddTriangle(p[q[0]], p[q[1]], p[q[2]]);
            AddTriangle(p[q[0]], p[q[2]], p[q[3]]);
        }
    }
    void Step(int count, float dt = kStep)
    {
        for (int i = 0; i < count; ++i)
            m_world->Update(dt);
    }
    static float Z(const CSimpleBody* body) { return body->GetTransform().m_position.z; }
};

} // namespace physicstest
