// What the physics registers for the libraries below it: the lights' shadow segments through the
// real world, the mesh layers' body queries and the level's world, queries and velocities.
#include "PhysicsWorldFixture.h"

#include "anim/AnimSeams.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "level/LevelSeams.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsSeams.h"
#include "scene/Intersection.h"

#include <gtest/gtest.h>

#include <string>

using namespace physicstest;

namespace
{

// Calls the callbacks RegisterPhysics puts into the anim, mesh and level seams, using them as the
// libraries below do but against a real world. SetUp saves the three global seam tables,
// registers, and lets the base fixture build the world; TearDown works back in reverse. The first
// test reaches the shadow query through a light's intensity and then directly, the second asks the
// mesh seam about one body, and the third runs a world's whole life through the level seam,
// leaving a new world in m_world for TearDown to destroy.
class PhysicsSeams : public PhysicsWorldFixture
{
protected:
    void SetUp() override
    {
        m_anim = GetAnimSeams();
        m_mesh = GetMeshSeams();
        m_level = GetLevelSeams();
        // Must follow the three copies above, or they would already hold what is registered here
        // and TearDown would restore that.
        RegisterPhysics();
        PhysicsWorldFixture::SetUp();
    }
    void TearDown() override
    {
        PhysicsWorldFixture::TearDown();
        GetAnimSeams() = m_anim;
        GetMeshSeams() = m_mesh;
        GetLevelSeams() = m_level;
    }

    CAnimSeams m_anim;
    CMeshSeams m_mesh;
    CLevelSeams m_level;
};

} // namespace

TEST_F(PhysicsSeams, APointBehindASphereBodyIsShadowedAndOneBesideItLit)
{
    CCollisionObject* blocker = AddSphere(C3DVector(0, 0, 5), 1.0f, 0);
    const C3DVector lightPosition(0, 0, 10);
    // Every point tested lies within about 13 units of the light and the unblocked ones expect a
    // full 1, so a result of 0 comes from the shadow and not from distance.
    CPointLight light(C3DVector(1, 1, 1), lightPosition, LIGHT_ON | LIGHT_CASTS_SHADOWS | LIGHT_EXPLICIT_EXTENT,
                      100.0f, 100.0f, LIGHT_FALLOFF_INVERSE);
    const int32_t shadowTag = MakeCollisionTag(COLLISION_GROUP_SHADOW_RAY, 0);
    CPhysicsWorld* physics = GetShadowPhysicsWorld(shadowTag);
    // With a null world no segment hits anything, and the lit cases would pass for the wrong
    // reason.
    ASSERT_EQ(physics, m_world);
    struct Case
    {
        C3DVector point;
        bool bFourSegments;
        float intensity;
        const char* what;
    };
    // The sphere covers z 4 to 6 on the axis. The segment from (0, 0, 0) to the light crosses it,
    // the one from (0.5, 0.5, -3) passes about 0.27 from its centre, the one from (5, 0, 0) about
    // 2.2 from it, and (0, 0, 7) already lies above its top.
    const Case cases[] = {
        {C3DVector(0, 0, 0), false, 0.0f, "behind"},
        {C3DVector(0.5f, 0.5f, -3), true, 0.0f, "behind, four segments"},
        {C3DVector(5, 0, 0), false, 1.0f, "beside"},
        {C3DVector(0, 0, 7), false, 1.0f, "between the sphere and the light"},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(light.ComputeIntensityAt(c.point, physics, CXForm(lightPosition), c.bFourSegments, shadowTag),
                        c.intensity)
            << c.what;

    // The owner the lights learn of is the body that was hit.
    RayInfo ray;
    ray.m_start = C3DVector(0, 0, 0);
    ray.m_end = lightPosition;
    void* owner = nullptr;
    ASSERT_TRUE(GetAnimSeams().physics.Intersect(physics, ray, &owner, shadowTag, true, true));
    EXPECT_EQ(owner, blocker->GetCollisionBody());
    // Without a world nothing is hit, and nothing is written.
    EXPECT_FALSE(GetAnimSeams().physics.Intersect(nullptr, ray, &owner, shadowTag, true, true));

    // A body of the light's own index casts no shadow on the light's receiver.
    blocker->GetCollisionBody()->SetCollisionTag(MakeCollisionTag(1, 12));
    EXPECT_FLOAT_EQ(light.ComputeIntensityAt(C3DVector(0, 0, 0), physics, CXForm(lightPosition), false,
                                             MakeCollisionTag(COLLISION_GROUP_SHADOW_RAY, 12)),
                    1.0f);
}

TEST_F(PhysicsSeams, MeshLayersReachBodiesTheirKindsShapesAndRenderables)
{
    CMeshInstance mesh;
    auto* face = new CPolygonCollsionShape();
    face->Set(C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 0, 1), &mesh, 17, 0);
    CCollisionObject* floor = Add(face, 0);
    floor->GetCollisionBody()->m_meshInstance = &mesh;
    const auto& seams = GetMeshSeams().physics;
    ASSERT_NE(seams.GetCollidingBodies, nullptr);
    std::vector<CCollisionBody*> bodies;
    // The float is a half extent, so the box runs from -0.3 to 0.7 in x and y and straddles the
    // face, which lies at z 0.
    seams.GetCollidingBodies(CBox(C3DVector(0.2f, 0.2f, 0), 0.5f), 0x10, bodies);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(seams.GetBodyKind(bodies[0]), BODY_KIND_STATIC);
    EXPECT_EQ(seams.GetBodyKind(nullptr), -1);
    EXPECT_EQ(seams.GetShapeFlags(bodies[0]), 0);
    floor->GetCollisionBody()->GetShape()->m_flags = SHAPE_FLAG_FROM_POLYGONS;
    EXPECT_EQ(seams.GetShapeFlags(bodies[0]), SHAPE_FLAG_FROM_POLYGONS);
    EXPECT_EQ(seams.GetShapeFlags(nullptr), 0);
    EXPECT_EQ(seams.GetBodyRenderable(bodies[0]), &mesh);
    EXPECT_EQ(seams.GetBodyRenderable(nullptr), nullptr);
    std::vector<CMeshContactEntry> entries;
    seams.CollectContactShapes(bodies[0], CBox(C3DVector(0.2f, 0.2f, 0), 0.5f), 0x10, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].m_renderable, &mesh);
    EXPECT_EQ(entries[0].m_faceKey, 17);
    // A null body adds nothing and does not clear the vector either: the entry from the call above
    // stays.
    seams.CollectContactShapes(nullptr, CBox(), 0x10, entries);
    EXPECT_EQ(entries.size(), 1u);
    // The terrain body is the patch collision object's: none made here.
    ASSERT_NE(seams.GetTerrainBody, nullptr);
    EXPECT_EQ(seams.GetTerrainBody(), nullptr);
    // The mesh is a local and dies before TearDown destroys the body, so the body's link to it is
    // cut first.
    floor->GetCollisionBody()->m_meshInstance = nullptr;
}

TEST_F(PhysicsSeams, TheLevelCreatesStepsQueriesAndDestroysTheWorld)
{
    const auto& seams = GetLevelSeams().physics;
    EXPECT_EQ(seams.MakeCollisionTag(9, 5), 169);

    // A static body: the sight rays' group 18 reaches group 1.
    CCollisionObject* sphere = AddSphere(C3DVector(0, 0, 0), 1.0f, 0);
    RayInfo ray;
    ray.m_start = C3DVector(-30, 0, 0);
    ray.m_end = C3DVector(30, 0, 0);
    CCollisionBody* body = nullptr;
    EXPECT_TRUE(seams.IntersectRay(ray, MakeCollisionTag(18, 0), true, false, &body));
    EXPECT_EQ(body, sphere->GetCollisionBody());
    EXPECT_TRUE(ray.m_flags & INTERSECT_LONG);
    BeamInfo beam;
    // The beam's axis passes 0.2 outside the unit sphere: a radius of 0.5 reaches it, the 0.1
    // tried afterwards does not.
    beam.m_start = C3DVector(-5, 1.2f, 0);
    beam.m_end = C3DVector(5, 1.2f, 0);
    beam.m_radius = 0.5f;
    // Cleared so that the check below cannot pass on the ray's result.
    body = nullptr;
    EXPECT_TRUE(seams.IntersectBeam(beam, MakeCollisionTag(9, 0), true, false, &body));
    EXPECT_EQ(body, sphere->GetCollisionBody());
    beam.m_radius = 0.1f;
    EXPECT_FALSE(seams.IntersectBeam(beam, MakeCollisionTag(9, 0), true, false, nullptr));

    CCollisionObject* placed = AddSphere(C3DVector(0, 40, 0), 1.0f, 2);
    static_cast<CRigidBody*>(placed->GetCollisionBody())->SetLinearVelocity(C3DVector(1, 2, 3));
    C3DVector velocity;
    seams.GetBodyVelocity(placed->GetCollisionBody(), velocity);
    EXPECT_EQ(velocity.z, 3.0f);
    // Sight rays do not see placed bodies (row 9 lacks group 18).
    ray.m_start = C3DVector(-30, 40, 0);
    ray.m_end = C3DVector(30, 40, 0);
    EXPECT_FALSE(seams.IntersectRay(ray, MakeCollisionTag(18, 0), true, false, &body));
    // The output still holds 3 in z from the placed body, so the zero shows that a null body is
    // written as no motion.
    seams.GetBodyVelocity(nullptr, velocity);
    EXPECT_EQ(velocity.z, 0.0f);

    seams.Update(m_world, 0.02f);
    EXPECT_FLOAT_EQ(m_world->GetStepTime(), 0.02f);
    seams.Update(nullptr, 0.02f);
    // Objects go before their world, as in the fixture's TearDown, which then finds the list
    // empty.
    m_objects.clear();
    seams.Destroy(m_world);
    m_world = nullptr;
    EXPECT_EQ(GetPhysicsWorld(), nullptr);
    EXPECT_FALSE(seams.IntersectRay(ray, MakeCollisionTag(18, 0), true, false, &body));

    CPhysicsWorld* created = seams.CreateWorld(CBox(C3DVector(), 50.0f), C3DVector(0, 0, -9.8f), m_octree.get());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(GetPhysicsWorld(), created);
    EXPECT_EQ(created->GetHierarchy(), m_octree.get());
    EXPECT_EQ(created->GetGravity().z, -9.8f);
    EXPECT_EQ(created->GetSettings().m_bounds.m_max.x, 50.0f);
    // Hands the new world to TearDown, which destroys it before the octree it points to.
    m_world = created;
}
