// Collision objects: holding, replacing and releasing a body through the world, the box that follows
// the shape, the query test's steps, and destruction with and without a world.
#include "PhysicsWorldFixture.h"

#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/CollisionTags.h"
#include "scene/Intersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace physicstest;

namespace
{

// A body that counts its destructions.
class CountedBody : public CRigidBody
{
public:
    // The sphere is centred on the body's own origin, so while the body is untransformed the
    // object's box reaches exactly the radius along each axis. The tests read that number from
    // m_box.m_max.
    explicit CountedBody(int32_t descKind, float radius = 1.0f)
        : CRigidBody(Desc(new CSphereCollisionShape(C3DVector(), radius), descKind))
    {
    }
    ~CountedBody() override { ++s_deleted; }
    // The counter outlives a single test, so a test has to zero it before it creates its first
    // body.
    static inline int s_deleted = 0;
};

// Compares addresses and dereferences nothing, so it can be asked about a body that is already
// deleted, as the replacement test does with its first body.
bool Contains(const std::vector<CCollisionBody*>& list, const CCollisionBody* body)
{
    return std::find(list.begin(), list.end(), body) != list.end();
}

RayInfo Ray(const C3DVector& start, const C3DVector& end, int32_t tag, uint32_t flags = 0)
{
    RayInfo ray;
    ray.m_start = start;
    ray.m_end = end;
    ray.m_flags |= flags;
    ray.m_ignoredTag = tag;
    // The bounds are derived from the end points, so this has to follow the assignments to m_start
    // and m_end.
    ray.UpdateBounds();
    return ray;
}

} // namespace

using CollisionObjects = PhysicsWorldFixture;

TEST_F(CollisionObjects, ReplacingABodyRemovesAndDeletesTheOldOne)
{
    CountedBody::s_deleted = 0;
    auto object = std::make_unique<CCollisionObject>();
    EXPECT_EQ(object->m_meshInstance, nullptr);
    EXPECT_EQ(object->GetCollisionBody(), nullptr);
    EXPECT_EQ(object->m_ownerBody, nullptr);

    auto* first = new CountedBody(2, 1.0f);
    // From here the object owns the body: the test never deletes one itself and only watches the
    // counter.
    object->SetCollisionBody(first);
    EXPECT_TRUE(object->m_flags & BOUNDED_HAS_COLLISION_BODY);
    EXPECT_EQ(first->GetOwner(), object.get());
    EXPECT_TRUE(Contains(m_world->GetDynamicBodies(), first));
    EXPECT_TRUE(object->IsInHierarchy());
    EXPECT_FALSE(object->IsStatic());
    EXPECT_FLOAT_EQ(object->m_box.m_max.x, 1.0f);

    // The same body again is kept, not deleted.
    object->SetCollisionBody(first);
    // A setter that deleted the old body without comparing pointers first would leave the object
    // holding a dangling one here.
    EXPECT_EQ(CountedBody::s_deleted, 0);
    EXPECT_EQ(object->GetCollisionBody(), first);

    // The new body differs in kind as well as radius, so the swap must take one body out of the
    // dynamic list and put the other into the static list, and the object's own static state must
    // change with it.
    auto* second = new CountedBody(0, 3.0f);
    object->SetCollisionBody(second);
    EXPECT_EQ(CountedBody::s_deleted, 1);
    EXPECT_FALSE(Contains(m_world->GetDynamicBodies(), first));
    EXPECT_TRUE(Contains(m_world->GetStaticBodies(), second));
    EXPECT_TRUE(object->IsInHierarchy());
    EXPECT_TRUE(object->IsStatic());
    EXPECT_FLOAT_EQ(object->m_box.m_max.x, 3.0f);

    // Passing null is how a body is released, and releasing also deletes it: the count goes from 1
    // to 2 and the object leaves the hierarchy.
    object->SetCollisionBody(nullptr);
    EXPECT_EQ(CountedBody::s_deleted, 2);
    EXPECT_EQ(object->GetCollisionBody(), nullptr);
    EXPECT_FALSE(object->m_flags & BOUNDED_HAS_COLLISION_BODY);
    EXPECT_TRUE(m_world->GetStaticBodies().empty());
    EXPECT_FALSE(object->IsInHierarchy());
    // Without a body the box stays as it was.
    object->UpdateBounds();
    EXPECT_FLOAT_EQ(object->m_box.m_max.x, 3.0f);

    // The object is destroyed while it still holds a body, so its destructor has to do both jobs:
    // take the body out of the world and delete it, which makes three.
    object->SetCollisionBody(new CountedBody(1));
    object.reset();
    EXPECT_EQ(CountedBody::s_deleted, 3);
    EXPECT_TRUE(m_world->GetDynamicBodies().empty());
}

TEST(CollisionObjectsWithoutWorld, BodiesAreStillOwnedAndDeleted)
{
    CountedBody::s_deleted = 0;
    {
        // This test uses no fixture and so creates no world. The box must still be computed from
        // the radius, while the object joins no hierarchy.
        CCollisionObject object;
        object.SetCollisionBody(new CountedBody(0, 2.0f));
        EXPECT_FLOAT_EQ(object.m_box.m_max.z, 2.0f);
        EXPECT_FALSE(object.IsInHierarchy());
        object.SetCollisionBody(new CountedBody(0));
        EXPECT_EQ(CountedBody::s_deleted, 1);
    }
    // Replacement deleted the first body and leaving the scope deletes the second.
    EXPECT_EQ(CountedBody::s_deleted, 2);
}

TEST_F(CollisionObjects, TheBoxFollowsTheShape)
{
    CCollisionObject* object = AddSphere(C3DVector(1, 2, 3), 0.5f, 2);
    auto* body = static_cast<CRigidBody*>(object->GetCollisionBody());
    // Only the body is moved and nothing here calls UpdateBounds on the object, so the change must
    // travel from the body to its owner. With radius 0.5 about x = 30 the box runs from 29.5 to
    // 30.5.
    body->SetTransform(CXForm(C3DVector(30, 0, 0)));
    EXPECT_FLOAT_EQ(object->m_box.m_min.x, 29.5f);
    EXPECT_FLOAT_EQ(object->m_box.m_max.x, 30.5f);
    // The hierarchy moved it: a box search finds it at the new place only.
    std::vector<CCollisionBody*> found;
    m_world->GetCollidingBodies(CBox(C3DVector(1, 2, 3), 0.2f), found, MakeCollisionTag(9, 999));
    EXPECT_TRUE(found.empty());
    m_world->GetCollidingBodies(CBox(C3DVector(30, 0, 0), 0.2f), found, MakeCollisionTag(9, 999));
    EXPECT_EQ(found.size(), 1u);
}

TEST_F(CollisionObjects, QueryStepsInOrder)
{
    std::unique_ptr<CShadedMesh> boxMesh = BuildSampleBoxMesh();
    CMeshInstance initialised;
    initialised.Init(boxMesh.get(), nullptr, nullptr);
    // Never initialised, so it supplies the case of a mesh pointer that has no active instance
    // behind it.
    CMeshInstance bare;
    const CBox meshBox = initialised.GetExactWorldBounds(true);

    // A sphere of radius 3 about the mesh's centre, hit from -x: the sphere at centre.x - 3, the
    // mesh at its own face.
    const C3DVector centre = meshBox.GetCenter();
    const float sphereX = centre.x - 3.0f;
    const float meshX = meshBox.m_min.x;
    const int32_t query = MakeCollisionTag(0, 999);
    // The ray is 20 long and passes through the centre, so it meets the sphere after 7 units, at
    // centre.x - 3.
    const C3DVector start = centre - C3DVector(10, 0, 0);
    const C3DVector end = centre + C3DVector(10, 0, 0);

    struct Case
    {
        bool bBody, bShape;
        CMeshInstance* mesh;
        int32_t tag;
        uint32_t flags;
        uint8_t shapeFlags;
        bool bBeam;
        bool bHit;
        float x;
        const char* what;
    };
    // The rows follow the order of the query's decisions: body, shape, tag, mesh instance, and
    // finally whether the mesh or the shape answers.
    const Case cases[] = {
        {false, false, nullptr, query, 0, 0, false, false, 0, "no body"},
        {true, false, nullptr, query, 0, 0, false, false, 0, "a body without a shape"},
        {true, true, nullptr, MakeCollisionTag(9, 999), 0, 0, false, false, 0, "group 9 does not reach group 0"},
        {true, true, &bare, query, 0, 0, false, false, 0, "a mesh without an active instance"},
        {true, true, nullptr, query, INTERSECT_EXACT_MESH, 0, false, true, sphereX, "exact, but no mesh: the shape"},
        {true, true, &initialised, query, 0, 0, false, true, sphereX, "not exact: the shape"},
        {true, true, &initialised, query, INTERSECT_EXACT_MESH, 0, false, true, meshX, "exact: the mesh"},
        {true, true, &initialised, query, INTERSECT_EXACT_MESH, SHAPE_FLAG_FROM_POLYGONS, false, true, sphereX,
         "exact, shape built from this level of detail: the shape"},
        // A beam's hit lies on the sphere, not on the mesh inside it.
        {true, true, &initialised, query, INTERSECT_EXACT_MESH, 0, true, true, sphereX, "exact beam: the shape"},
    };
    for (const Case& c : cases)
    {
        CCollisionObject object;
        object.m_meshInstance = c.mesh;
        if (c.bBody)
        {
            auto* body = new CCollisionBody();
            body->m_kind = BODY_KIND_STATIC;
            if (c.bShape)
                body->SetShape(new CSphereCollisionShape(C3DVector(), 3.0f));
            body->SetTransform(CXForm(centre));
            // Index 5 differs from the queries' index 999, so no row is rejected for being the
            // body's own index and the group alone decides.
            body->SetCollisionTag(MakeCollisionTag(0, 5));
            // The flags are written to the shape directly, and the guard is needed because the
            // second row has a body with no shape.
            if (c.bShape)
                body->GetShape()->m_flags = c.shapeFlags;
            object.SetCollisionBody(body);
        }
        bool bHit = false;
        float x = 0.0f;
        if (c.bBeam)
        {
            BeamInfo beam;
            beam.m_start = start;
            beam.m_end = end;
            beam.m_radius = 0.5f;
            beam.m_flags |= c.flags;
            beam.m_ignoredTag = c.tag;
            beam.UpdateBounds();
            bHit = object.IntersectQuery(beam);
            x = beam.m_hit.m_point.x;
        }
        else
        {
            RayInfo ray = Ray(start, end, c.tag, c.flags);
            bHit = object.IntersectQuery(ray);
            x = ray.m_hit.m_point.x;
        }
        EXPECT_EQ(bHit, c.bHit) << c.what;
        if (c.bHit && bHit)
        {
            // The beam's tolerance is a little more than its radius of 0.5, since its hit point
            // can be offset from the point where a thin ray would enter.
            EXPECT_NEAR(x, c.x, c.bBeam ? 0.6f : 1e-3f) << c.what;
        }
        // Also runs for the row without a body, where releasing nothing must be harmless.
        object.SetCollisionBody(nullptr);
    }
}
