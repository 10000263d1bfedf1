// A simple body's debug view on the OpenGL back end, found by its pixels: each contact's sphere,
// normal and surface velocity, the body's velocity, and the four probing beams (a miss in green, a
// hit in red with the hit's normal coloured by the hit kind).
#include "support/GLTopDownFixture.h"

#include "core/Color.h"
#include "physics/CollisionObject.h"
#include "physics/CollisionShape.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsWorld.h"
#include "physics/SimpleBody.h"
#include "render/SceneDrawContext.h"
#include "scene/Octree.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Builds a small physics scene, draws one simple body's debug view from above and looks for each
// line's colour at a point worked out from the scene. The fixture supplies an octree, a world that
// uses it, and the collision objects that hold the bodies. The test first runs the +x probing beam
// itself, because the hit it gets back tells where the red line and the hit's normal must appear.
// The pieces are spread over the ground plane so that one colour is not mistaken for another.
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t BODY_COLOUR = 0xFFFFFFFFu;

class GLSimpleBodyDebugDrawTest : public GLTopDownTest
{
protected:
    void SetUp() override
    {
        GLTopDownTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        // The root has to exist before the world is given the octree, and its box encloses all the
        // bodies placed below.
        m_octree.CreateRoot(CBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64)));
        CPhysicsWorldSettings settings;
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        settings.m_hierarchy = &m_octree;
        m_world = CreatePhysicsWorld(&settings);
    }
    void TearDown() override
    {
        // The collision objects go before the world, and the world before the base fixture;
        // m_octree is a member, so it outlives the world that points to it.
        m_objects.clear();
        DestroyPhysicsWorld(m_world);
        GLTopDownTest::TearDown();
    }
    void Add(CCollisionBody* body)
    {
        m_objects.push_back(std::make_unique<CCollisionObject>());
        m_objects.back()->SetCollisionBody(body);
    }
    CRigidBody* AddSphere(const C3DVector& at, float radius, int32_t kind)
    {
        CRigidBodyDesc desc;
        desc.m_kind = kind;
        desc.m_shape = new CSphereCollisionShape(C3DVector(), radius);
        desc.m_initialTransform = CXForm(at);
        auto* body = new CRigidBody(desc);
        Add(body);
        return body;
    }

    COctree m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::vector<std::unique_ptr<CCollisionObject>> m_objects;
};

TEST_F(GLSimpleBodyDebugDrawTest, ContactsVelocityAndProbingBeamsDraw)
{
    // Something for the +x beam to hit; a moving body the body touches, far to the side.
    CRigidBody* obstacle = AddSphere(C3DVector(2, 0.6f, -1), 0.5f, 0);
    CRigidBody* mover = AddSphere(C3DVector(-5.5f, 5, 0), 0.5f, 2);
    mover->SetLinearVelocity(C3DVector(0, -2, 0));

    CSimpleBodyDesc desc;
    desc.m_shape = new CSphereCollisionShape(C3DVector(), 0.2f);
    auto* body = new CSimpleBody(desc);
    Add(body);
    body->SetVelocity(C3DVector(2, 2, 0));
    CIntersectionResult hit;
    // The point is on the mover's surface, 0.5 from its centre at x = -5.5, and the normal points
    // away from the mover.
    hit.m_point = C3DVector(-5, 5, 0);
    hit.m_normal = C3DVector(1, 0, 0);
    body->AddContact(mover, hit);

    // Where the +x beam meets the obstacle, asked the way the view asks.
    BeamInfo beam;
    beam.m_start = C3DVector(0, 0, 2);
    beam.m_end = C3DVector(2, 0, -2);
    beam.m_radius = SIMPLE_DEBUG_BEAM_RADIUS;
    beam.UpdateBounds();
    CCollisionBody* hitBody = nullptr;
    // The beam's axis passes about 0.75 from the obstacle's centre, outside its 0.5 radius, so it
    // is the beam's own radius that makes the hit. The bounds must be updated after the ends and
    // radius are set.
    ASSERT_TRUE(m_world->Intersect(beam, &hitBody, MakeCollisionTag(COLLISION_GROUP_MOVING, 999), false, true));
    ASSERT_EQ(hitBody, obstacle);
    const CIntersectionResult beamHit = beam.m_hit;
    // The hit kind picks the normal's colour, so the last check's blue depends on this being a
    // sphere.
    ASSERT_EQ(beamHit.m_kind, HIT_KIND_SPHERE);

    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    body->DebugDraw(m_context, BODY_COLOUR);
    m_context.EndScene();

    EXPECT_TRUE(ShowsNear(C3DVector(-5, 5.5f, 0), SIMPLE_DEBUG_CONTACT_COLOUR)) << "contact sphere";
    // The normal runs from x = -5 to x = -2: -3.5 is its middle, and -1 lies past its end.
    EXPECT_TRUE(ShowsNear(C3DVector(-3.5f, 5, 0), SIMPLE_DEBUG_NORMAL_COLOUR)) << "contact normal, 3 long";
    EXPECT_FALSE(ShowsNear(C3DVector(-1.0f, 5, 0), SIMPLE_DEBUG_NORMAL_COLOUR)) << "not longer";
    EXPECT_TRUE(ShowsNear(C3DVector(-5, 3.6f, 0), SIMPLE_DEBUG_SURFACE_VELOCITY_COLOUR)) << "surface velocity";
    EXPECT_TRUE(ShowsNear(C3DVector(1.2f, 1.2f, 0), SIMPLE_DEBUG_VELOCITY_COLOUR)) << "body velocity";
    // A missing beam falls from z = 2 to z = -2 while moving 2 sideways, so halfway it is 1 out at
    // z = 0.
    EXPECT_TRUE(ShowsNear(C3DVector(-1, 0, 0), SIMPLE_DEBUG_BEAM_MISS_COLOUR)) << "-x beam misses";
    EXPECT_TRUE(ShowsNear(C3DVector(0, -1, 0), SIMPLE_DEBUG_BEAM_MISS_COLOUR)) << "-y beam misses";
    EXPECT_TRUE(ShowsNear(C3DVector(0, 1, 0), SIMPLE_DEBUG_BEAM_MISS_COLOUR)) << "+y beam misses";
    const C3DVector start(0, 0, 2);
    EXPECT_TRUE(ShowsNear(start + (beamHit.m_point - start) * 0.6f, SIMPLE_DEBUG_BEAM_HIT_COLOUR)) << "+x beam hits";
    EXPECT_FALSE(ShowsNear(start + (beamHit.m_point - start) * 0.6f, SIMPLE_DEBUG_BEAM_MISS_COLOUR));
    EXPECT_TRUE(ShowsNear(beamHit.m_point + beamHit.m_normal * 1.4f, 0xFF0000FFu)) << "sphere hit normal in blue";
}

} // namespace
