// A platform animated by key tracks in the kinetic pass: the world advances its node once per step
// however many bodies hang below it, derives the bodies' velocities from the mesh, collects the
// simple body in its way for waking, and moves the bodies after the simple bodies stepped.
#include "PhysicsWorldFixture.h"

#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "anim/KeyTracks.h"
#include "anim/XFormNode.h"
#include "mesh/MeshInstance.h"
#include "physics/CollisionTags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace physicstest;

namespace
{

constexpr float kRate = 30.0f;
constexpr float kSpeed = 2.0f;

void ExpectNear(const C3DVector& a, const C3DVector& b, float tolerance, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// The platform node: key tracks moving along x at kSpeed over 100 seconds, played by a key sequence
// that the node owns and advances in the kinetic pass.
class Platform
{
public:
    Platform()
    {
        m_tracks.m_rate = kRate;
        m_tracks.m_inverseRate = 1.0f / kRate;
        m_tracks.m_positionKeys = {CPositionKey{0, 0.01f, C3DVector(0, 0, 0)},
                                   CPositionKey{100, 0, C3DVector(100 * kSpeed, 0, 0)}};
        m_tracks.m_hasTransformKeys = 1;
        m_clip.SetName("");
        m_clip.m_kind = ANIM_SEQUENCE_KIND_CLIP;
        m_clip.m_wrapMode = WRAP_CLAMP;
        m_clip.m_firstFrame = 0;
        m_clip.m_frameCount = 3000;
        m_clip.m_framesPerSecond = kRate;
        m_clip.m_duration = 100.0f;
        m_clip.m_inverseDuration = 0.01f;
        m_node.SetKeyTracks(&m_tracks);
        CKeySequenceXForm* op = CKeySequenceXForm::Create();
        op->SetSequence(&m_clip, 0.0f, 1.0f);
        m_node.PushControlOp(op, -1, false, false);
        m_node.AdoptControlOp(op);
        m_node.m_ownFlags |= XFORM_KINETIC;
    }
    ~Platform() { m_node.ClearOpStack(false); }

    CNodeKeyTracks m_tracks;
    CAnimationSequence m_clip;
    CXFormNode m_node;
};

// A kinetic body on a mesh hung below the platform at an offset.
struct Rider
{
    Rider(Platform& platform, const C3DVector& offset)
    {
        platform.m_node.AddChild(&mesh, nullptr);
        mesh.SetLocalTransform(CXForm(offset));
        object = std::make_unique<CCollisionObject>();
        object->m_meshInstance = &mesh;
        body = new CRigidBody(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 1, CXForm(offset)));
        body->m_meshInstance = &mesh;
        object->SetCollisionBody(body);
    }
    ~Rider()
    {
        object.reset();
        mesh.Detach();
    }

    CMeshInstance mesh;
    std::unique_ptr<CCollisionObject> object;
    CRigidBody* body = nullptr;
};

} // namespace

using KineticPlatform = PhysicsWorldFixture;

TEST_F(KineticPlatform, VelocitiesFromTheAnimatedMeshAndTheBodyInItsWayWoken)
{
    Platform platform;
    Rider front(platform, C3DVector(0, 0, 0));
    Rider back(platform, C3DVector(-10, 0, 0));
    // A simple body just ahead of the front rider, one far away, and a static body ahead too.
    CCollisionObject* ahead = AddWithKind(new CSphereCollisionShape(C3DVector(), 0.5f), BODY_KIND_SIMPLE,
                                          MakeCollisionTag(9, 900), CXForm(C3DVector(1.6f, 0, 0)));
    CCollisionObject* far = AddWithKind(new CSphereCollisionShape(C3DVector(), 0.5f), BODY_KIND_SIMPLE,
                                        MakeCollisionTag(9, 901), CXForm(C3DVector(40, 0, 0)));
    AddSphere(C3DVector(1.6f, 2.0f, 0), 0.5f, 0);

    const float dt = 0.1f;
    for (int step = 1; step <= 5; ++step)
    {
        const std::string what = "step " + std::to_string(step);
        m_world->Update(dt);
        // The node advanced once per step, not once per rider.
        const float x = kSpeed * dt * float(step);
        ExpectNear(platform.m_node.GetWorldXForm().m_position, C3DVector(x, 0, 0), 1e-4f, what);
        EXPECT_TRUE(platform.m_node.m_ownFlags & XFORM_KINETIC) << what;
        for (Rider* rider : {&front, &back})
        {
            ExpectNear(rider->body->GetLinearVelocity(), C3DVector(kSpeed, 0, 0), 1e-3f, what);
            ExpectNear(rider->body->GetAngularVelocity(), C3DVector(), 1e-4f, what);
            // After the simple bodies the riders take the mesh's pose.
            ExpectNear(rider->body->GetPosition(), rider->mesh.GetWorldXForm().m_position, 1e-5f, what);
        }
        ExpectNear(front.object->m_box.GetCenter(), C3DVector(x, 0, 0), 1e-4f, what);
    }
    // The last set-up was the back rider's, whose swept box holds nothing; the front rider's holds
    // the simple body ahead (and the static body, which is not woken but is collected by tag).
    std::vector<CCollisionBody*> frontWay;
    CBox swept = front.body->GetShape()->m_box;
    swept.Expand(C3DVector(0.25f + kSpeed * dt, 0.25f, 0.25f));
    m_world->GetCollidingBodies(swept, frontWay, front.body->GetCollisionTag());
    EXPECT_NE(std::find(frontWay.begin(), frontWay.end(), ahead->GetCollisionBody()), frontWay.end());
    EXPECT_EQ(std::find(frontWay.begin(), frontWay.end(), far->GetCollisionBody()), frontWay.end());

    // Alone, the front rider's set-up collects the body ahead of it.
    back.body->SetDisabled(true);
    m_world->Update(dt);
    const auto& scratch = m_world->m_collidingScratch;
    EXPECT_NE(std::find(scratch.begin(), scratch.end(), ahead->GetCollisionBody()), scratch.end());
    EXPECT_EQ(std::find(scratch.begin(), scratch.end(), far->GetCollisionBody()), scratch.end());
    const size_t simple = size_t(std::count_if(scratch.begin(), scratch.end(), [](const CCollisionBody* body) {
        return body->m_kind == BODY_KIND_SIMPLE || body->m_kind == BODY_KIND_CREATURE;
    }));
    EXPECT_EQ(simple, 1u);
    // The disabled rider's mesh still moved with the node, but its body stayed behind.
    const float x = kSpeed * dt * 6.0f;
    ExpectNear(back.mesh.GetWorldXForm().m_position, C3DVector(x - 10, 0, 0), 1e-4f, "disabled mesh");
    ExpectNear(back.body->GetPosition(), C3DVector(x - kSpeed * dt - 10, 0, 0), 1e-4f, "disabled body");
}
