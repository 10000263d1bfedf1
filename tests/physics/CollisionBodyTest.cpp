// Collision bodies: the rigid kinds, tags and indices, point velocities, disabling, the render
// transform, root bodies and contact shapes, the kinetic set-up and update against a mesh node,
// the vehicle body and the debug colours.
#include "PhysicsWorldFixture.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Orientation.h"
#include "core/Camera.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/CollisionTags.h"
#include "physics/SimpleBody.h"
#include "render/SceneDrawContext.h"
#include "support/LineRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <cmath>
#include <string>

using namespace physicstest;

namespace
{

constexpr float kPi = 3.14159265358979f;

// Compares component by component. A tolerance of 0 asks for exact equality, which suits values
// that are copied rather than computed.
void ExpectNear(const C3DVector& a, const C3DVector& b, float tolerance, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

CXForm TurnedAboutZ(float degrees, const C3DVector& position = C3DVector())
{
    CXForm xform(position);
    xform.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), degrees * kPi / 180.0f);
    return xform;
}

// A world whose level answers a camera at the given transform.
class CameraWorld : public CGameWorld
{
public:
    // Keeps the pointer without copying, so the camera transform has to outlive this world. The
    // seams are plain function pointers, and only lambdas without captures convert to those, so
    // the answer goes through the static s_camera.
    explicit CameraWorld(const CXForm* camera)
    {
        Init(nullptr, nullptr, nullptr, false);
        s_camera = camera;
        m_level = reinterpret_cast<CGameObject*>(&s_camera); // only compared with null
        auto& seams = GetWorldSeams().level;
        m_previousActive = seams.GetActiveCamera;
        m_previousTransform = seams.GetCameraTransform;
        // The address of s_camera serves as a non-null camera handle. The transform seam below
        // ignores its argument, so nothing in this class reads it as a CControllableObject.
        seams.GetActiveCamera = [](CGameObject*) { return reinterpret_cast<CControllableObject*>(&s_camera); };
        seams.GetCameraTransform = [](CControllableObject*) { return s_camera; };
    }
    ~CameraWorld() override
    {
        // The base destructor runs after this body, so the level pointer, which names no real
        // object, is cleared first. The saved seams go back so that later tests do not see this
        // camera.
        m_level = nullptr;
        auto& seams = GetWorldSeams().level;
        seams.GetActiveCamera = m_previousActive;
        seams.GetCameraTransform = m_previousTransform;
    }

private:
    static inline const CXForm* s_camera = nullptr;
    CControllableObject* (*m_previousActive)(CGameObject*) = nullptr;
    const CXForm* (*m_previousTransform)(CControllableObject*) = nullptr;
};

} // namespace

using RigidBodies = PhysicsWorldFixture;

TEST_F(RigidBodies, KindGroupAndIndexFollowTheDescription)
{
    struct Case
    {
        int32_t descKind;
        int32_t kind;
        int32_t group;
        bool bTagged;
        bool bActive;
    };
    // Description kinds 0, 1 and 2 become body kinds 1, 2 and 3 with groups 1, 10 and 9. The other
    // numbers tried, -1, 3 and 77, give kind 0 without a tag, yet still an active body; only
    // description kind 0 is inactive.
    const Case cases[] = {
        {0, 1, 1, true, false}, {1, 2, 10, true, true}, {2, 3, 9, true, true},
        {-1, 0, 0, false, true}, {3, 0, 0, false, true}, {77, 0, 0, false, true},
    };
    // NextBodyIndex draws an index itself, so indices advance by two per round: the first body
    // takes 1, the call returns 2 and index is 1; the second body takes 3, the call returns 4 and
    // index is 3, one more than the stored 2.
    int32_t previousIndex = 0;
    for (const Case& c : cases)
    {
        CRigidBody body(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), c.descKind));
        EXPECT_EQ(body.m_kind, c.kind) << c.descKind;
        EXPECT_EQ(body.IsActive(), c.bActive) << c.descKind;
        // An index is drawn for every body, tagged or not: the next body gets the next one.
        const int32_t index = m_world->NextBodyIndex() - 1;
        EXPECT_EQ(index, previousIndex + 1) << c.descKind;
        previousIndex = index + 1;
        if (c.bTagged)
        {
            EXPECT_EQ(body.GetCollisionTag(), MakeCollisionTag(c.group, index)) << c.descKind;
            EXPECT_EQ(body.GetShape()->m_tag, body.GetCollisionTag()) << c.descKind;
        }
        else
            EXPECT_EQ(body.GetCollisionTag(), 0) << c.descKind;
    }
}

TEST_F(RigidBodies, BodiesBuiltInARowTakeConsecutiveIndicesTaggedOrNot)
{
    CRigidBody first(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 0));
    CRigidBody untagged(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), -1));
    CRigidBody third(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 2));
    EXPECT_EQ(GetCollisionTagIndex(first.GetCollisionTag()), 1u);
    EXPECT_EQ(untagged.GetCollisionTag(), 0);
    // The untagged body used up index 2 although it shows no tag.
    EXPECT_EQ(GetCollisionTagIndex(third.GetCollisionTag()), 3u);
}

TEST_F(RigidBodies, TheDescriptionsDefaultsAndTheBodysStartingState)
{
    const CRigidBodyDesc desc;
    EXPECT_EQ(desc.m_responseFactor, 1.0f);
    EXPECT_TRUE(desc.m_initialTransform.IsIdentity(0.0f));
    EXPECT_EQ(desc.m_shape, nullptr);
    EXPECT_EQ(desc.m_kind, -1);
    EXPECT_EQ(desc.m_constants.m_materialType, 0);
    EXPECT_EQ(desc.m_constants.m_linearDamping, 0.05f);
    EXPECT_EQ(desc.m_constants.m_angularDamping, 0.05f);
    EXPECT_EQ(desc.m_constants.m_massTotal, 100.0f);
    EXPECT_EQ(desc.m_constants.m_lockStrength, 0.0f);
    EXPECT_EQ(desc.m_constants.m_gravityScalar, 1.0f);

    const CCollisionBody plain;
    EXPECT_EQ(plain.m_kind, 0);
    EXPECT_EQ(plain.GetCollisionTag(), 0);
    EXPECT_FALSE(plain.IsDisabled());
    EXPECT_FALSE(plain.IsActive());
    EXPECT_TRUE(plain.GetTransform().IsIdentity(0.0f));
    EXPECT_EQ(plain.GetShapeFlags(), 0);
    // Filled with a non-zero box so the check shows that GetShapeBounds overwrites it even when
    // the body has no shape.
    CBox box(C3DVector(1, 1, 1), 1.0f);
    plain.GetShapeBounds(box);
    EXPECT_EQ(box.m_max.x, 0.0f);

    CRigidBodyDesc placed = Desc(new CSphereCollisionShape(C3DVector(), 2.0f), 2, TurnedAboutZ(30, C3DVector(1, 2, 3)));
    placed.m_responseFactor = 0.5f;
    CRigidBody body(placed);
    EXPECT_EQ(body.GetResponseFactor(), 0.5f);
    // The body keeps a copy of the description but with the shape pointer cleared; the shape is
    // reached through the body alone, so the kept description does not name it a second time.
    EXPECT_EQ(body.GetDescription().m_shape, nullptr);
    ExpectNear(body.GetPosition(), C3DVector(1, 2, 3), 0.0f, "position");
    ExpectNear(body.GetLinearVelocity(), C3DVector(), 0.0f, "linear");
    ExpectNear(body.GetAngularVelocity(), C3DVector(), 0.0f, "angular");
    C3DVector axis;
    float angle = 0.0f;
    body.GetOrientation().GetAxisAngle(axis, angle);
    EXPECT_NEAR(angle, 30.0f * kPi / 180.0f, 1e-5f);
    ExpectNear(axis, C3DVector(0, 0, 1), 1e-5f, "axis");
    // The shape took the initial transform.
    body.GetShapeBounds(box);
    ExpectNear(box.GetCenter(), C3DVector(1, 2, 3), 1e-5f, "shape centre");
}

TEST_F(RigidBodies, PointVelocityByKind)
{
    struct Case
    {
        int32_t descKind;
        C3DVector linear;
        C3DVector expected;
    };
    const C3DVector position(4, 5, 6);
    const C3DVector point = position + C3DVector(1, 0, 0);
    // A point moves with the linear velocity plus the angular velocity crossed with its arm from
    // the body's position. Here the arm is (1, 0, 0) and the spin (0, 0, 1), which adds (0, 1, 0):
    // a linear (1, 2, 3) gives (1, 3, 3).
    const Case cases[] = {
        {2, C3DVector(), C3DVector(0, 1, 0)},
        {2, C3DVector(1, 2, 3), C3DVector(1, 3, 3)},
        {1, C3DVector(0.5f, 0, 0), C3DVector(0.5f, 1, 0)},
        // Kind 0 and 1 bodies are at rest whatever they hold.
        {0, C3DVector(1, 2, 3), C3DVector()},
        {-1, C3DVector(1, 2, 3), C3DVector()},
    };
    for (const Case& c : cases)
    {
        CRigidBody body(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), c.descKind, CXForm(position)));
        body.SetLinearVelocity(c.linear);
        body.SetAngularVelocity(C3DVector(0, 0, 1));
        C3DVector velocity(9, 9, 9);
        static_cast<CCollisionBody&>(body).GetPointVelocity(point, velocity);
        ExpectNear(velocity, c.expected, 1e-6f, "kind " + std::to_string(c.descKind));
    }
    CCollisionBody simple;
    // Only the kind is set; the object is still a plain CCollisionBody with no velocity to give,
    // and the result has to be zero rather than the old contents.
    simple.m_kind = BODY_KIND_SIMPLE;
    C3DVector velocity(9, 9, 9);
    simple.GetPointVelocity(point, velocity);
    ExpectNear(velocity, C3DVector(), 0.0f, "simple body without its own velocity");
}

TEST_F(RigidBodies, DisablingStopsMovingBodiesAndEnablingChangesNothing)
{
    for (int32_t descKind : {1, 2})
    {
        CRigidBody body(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), descKind));
        body.SetLinearVelocity(C3DVector(1, 2, 3));
        body.SetAngularVelocity(C3DVector(4, 5, 6));
        // Enabling a body that is already enabled must not touch its velocities; the stop belongs
        // to disabling alone.
        body.SetDisabled(false);
        ExpectNear(body.GetLinearVelocity(), C3DVector(1, 2, 3), 0.0f, "enabled linear");
        ExpectNear(body.GetAngularVelocity(), C3DVector(4, 5, 6), 0.0f, "enabled angular");
        EXPECT_FALSE(body.IsDisabled());
        body.SetDisabled(true);
        EXPECT_TRUE(body.IsDisabled());
        ExpectNear(body.GetLinearVelocity(), C3DVector(), 0.0f, "disabled linear");
        ExpectNear(body.GetAngularVelocity(), C3DVector(), 0.0f, "disabled angular");
    }
    CVehicleBodyDesc vehicleDesc;
    vehicleDesc.m_rigid = Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 2);
    CVehicleBody vehicle(vehicleDesc);
    vehicle.SetLinearVelocity(C3DVector(1, 0, 0));
    vehicle.SetDisabled(true);
    ExpectNear(vehicle.GetLinearVelocity(), C3DVector(), 0.0f, "vehicle");
}

TEST_F(RigidBodies, SyncRenderTransformMovesOnlyMeshesOfMovingBodies)
{
    struct Case
    {
        int32_t descKind;
        bool bMoves;
    };
    // The mesh follows for description kinds 2 and -1. Kinds 0 and 1 leave it where it is; for
    // kind 1 the mesh is the source of the motion, and the body follows it in the world's update.
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{-1, true}})
    {
        CMeshInstance mesh;
        CCollisionObject object;
        auto* body = new CRigidBody(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), c.descKind));
        object.SetCollisionBody(body);
        body->m_meshInstance = &mesh;
        const CXForm before(C3DVector(7, 7, 7));
        mesh.SetLocalTransform(before);
        // The pose is written straight into the member and the shape moved by hand, because
        // SetTransform would already move the mesh and hide what SyncRenderTransform does.
        body->m_transform = CXForm(C3DVector(1, 2, 3));
        body->GetShape()->SetTransform(body->m_transform);
        body->SyncRenderTransform();
        ExpectNear(mesh.GetLocalTransform().m_position, c.bMoves ? C3DVector(1, 2, 3) : C3DVector(7, 7, 7), 0.0f,
                   "kind " + std::to_string(c.descKind));
        // The owner refits its box either way.
        ExpectNear(object.m_box.GetCenter(), C3DVector(1, 2, 3), 1e-6f, "owner box");
        // Detaches the body while the mesh it points to is still alive.
        object.SetCollisionBody(nullptr);
    }
}

TEST_F(RigidBodies, SetTransformMovesShapeOwnerAndMesh)
{
    CMeshInstance mesh;
    CCollisionObject* object = AddSphere(C3DVector(), 1.0f, 1);
    auto* body = static_cast<CRigidBody*>(object->GetCollisionBody());
    body->m_meshInstance = &mesh;
    const CXForm to = TurnedAboutZ(90, C3DVector(10, 0, 0));
    body->SetTransform(to);
    ExpectNear(body->GetPosition(), C3DVector(10, 0, 0), 0.0f, "position");
    ExpectNear(object->m_box.GetCenter(), C3DVector(10, 0, 0), 1e-5f, "owner box");
    EXPECT_TRUE(mesh.GetLocalTransform().IsNearlyEqual(to, 0.0f, 0.0f));
    // Queries find it at its new place.
    std::vector<CCollisionBody*> found;
    // The query's tag uses index 999, which no body here has, so that it does not read as the body
    // asking about itself.
    m_world->GetCollidingBodies(CBox(C3DVector(10, 0, 0), 0.5f), found, MakeCollisionTag(9, 999));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], body);
}

TEST_F(RigidBodies, RootBodiesFollowOwnerBodyLinks)
{
    CCollisionBody loose;
    EXPECT_EQ(loose.GetRootBody(), &loose);

    CCollisionObject* top = AddSphere(C3DVector(), 1.0f, 1);
    CCollisionObject* middle = AddSphere(C3DVector(3, 0, 0), 1.0f, 1);
    CCollisionObject* leaf = AddSphere(C3DVector(6, 0, 0), 1.0f, 1);
    EXPECT_EQ(leaf->GetCollisionBody()->GetRootBody(), leaf->GetCollisionBody());
    middle->m_ownerBody = top;
    // The links run between objects, not bodies: leaf to middle to top. GetRootBody climbs them
    // and answers with the topmost object's body, two steps up for the leaf.
    leaf->m_ownerBody = middle;
    EXPECT_EQ(leaf->GetCollisionBody()->GetRootBody(), top->GetCollisionBody());
    EXPECT_EQ(middle->GetCollisionBody()->GetRootBody(), top->GetCollisionBody());
    // A broken chain that loops ends instead of spinning.
    top->m_ownerBody = middle;
    // Top and middle now point at each other. Which body comes back is left open; what counts is
    // that the walk ends and gives one.
    EXPECT_NE(leaf->GetCollisionBody()->GetRootBody(), nullptr);
    top->m_ownerBody = nullptr;
    // A topmost object without a body has no root body.
    CCollisionObject bodiless;
    middle->m_ownerBody = &bodiless;
    // The answer is null, not the last body passed on the way up, so callers must be ready for a
    // root that does not exist.
    EXPECT_EQ(leaf->GetCollisionBody()->GetRootBody(), nullptr);
    // The bodiless object is a local, so the link to it is dropped before it goes out of scope.
    middle->m_ownerBody = nullptr;
    leaf->m_ownerBody = nullptr;
}

TEST_F(RigidBodies, ContactShapesPassTheGivenTagAgainstEachLeaf)
{
    auto* container = new CContainerShape();
    container->AddChildren({new CSphereCollisionShape(C3DVector(0, 0, 0), 1.0f),
                            new CSphereCollisionShape(C3DVector(5, 0, 0), 1.0f),
                            new CSphereCollisionShape(C3DVector(10, 0, 0), 1.0f)});
    // Building the body puts its tag on the leaves, so the middle leaf can be given another tag
    // only after this.
    CCollisionObject* object = Add(container, 0);
    CCollisionBody* body = object->GetCollisionBody();
    // The middle leaf belongs to a group of its own.
    container->GetChild(1)->m_tag = MakeCollisionTag(20, 77);
    struct Case
    {
        CBox box;
        int32_t tag;
        std::vector<int32_t> subIds;
        const char* what;
    };
    // The big box is centred on the middle leaf and reaches the leaves at 0, 5 and 10, so in those
    // cases the tag alone decides. In the own-index case leaves 0 and 2 share the body's index and
    // are skipped, while leaf 1 has index 77 and stays.
    const std::vector<Case> cases = {
        {CBox(C3DVector(5, 0, 0), 20.0f), MakeCollisionTag(0, 999), {0, 1, 2}, "group 0 reaches every leaf"},
        {CBox(C3DVector(5, 0, 0), 20.0f), MakeCollisionTag(13, 999), {0, 2}, "group 13 not group 20"},
        {CBox(C3DVector(0, 0, 0), 0.5f), MakeCollisionTag(13, 999), {0}, "box around the first"},
        {CBox(C3DVector(5, 0, 0), 20.0f), MakeCollisionTag(0, int32_t(GetCollisionTagIndex(body->GetCollisionTag()))),
         {1},
         "the body's own index meets only the leaf of another"},
        {CBox(C3DVector(50, 0, 0), 1.0f), MakeCollisionTag(0, 999), {}, "nothing in the box"},
    };
    for (const Case& c : cases)
    {
        // An entry is already in the list, to show that results are appended after what the caller
        // had.
        std::vector<CollisionShapeId> ids{CollisionShapeId{nullptr, 42}};
        body->CollectContactShapes(c.box, ids, c.tag);
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(ids[0].m_subId, 42) << c.what;
        std::vector<int32_t> subIds;
        for (size_t i = 1; i < ids.size(); ++i)
            subIds.push_back(ids[i].m_subId);
        EXPECT_EQ(subIds, c.subIds) << c.what;
    }
    std::vector<CollisionShapeId> none;
    CCollisionBody().CollectContactShapes(CBox(C3DVector(), 100.0f), none, 0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(body->GetShapeFlags(), SHAPE_FLAG_CONTAINER);
}

using KineticBodies = PhysicsWorldFixture;

namespace
{

// A kinetic body on a mesh node that the test moves by hand between steps; the object (and its
// body) goes before the mesh.
struct KineticRig
{
    // The body starts at the mesh's pose, so an update sees no move until the test shifts the
    // mesh. Nothing here adds the object or body to the world by hand; building them is enough for
    // Update to reach them.
    explicit KineticRig(const CXForm& at)
    {
        mesh.SetLocalTransform(at);
        object = std::make_unique<CCollisionObject>();
        object->m_meshInstance = &mesh;
        body = new CRigidBody(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 1, at));
        body->m_meshInstance = &mesh;
        object->SetCollisionBody(body);
    }

    // Members are destroyed in reverse order, so declaring the mesh first keeps it alive until the
    // object is gone.
    CMeshInstance mesh;
    std::unique_ptr<CCollisionObject> object;
    CRigidBody* body = nullptr;
};

} // namespace

TEST_F(KineticBodies, AnUnmovedMeshGivesZeroVelocitiesAndWakesNobody)
{
    KineticRig rig(CXForm(C3DVector(0, 0, 0)));
    CCollisionObject* sleeper = AddWithKind(new CSphereCollisionShape(C3DVector(), 0.5f), 5, MakeCollisionTag(9, 500),
                                            CXForm(C3DVector(0.5f, 0, 0)));
    rig.body->SetLinearVelocity(C3DVector(5, 5, 5));
    rig.body->SetAngularVelocity(C3DVector(5, 5, 5));
    // Within 0.001 of the body's pose.
    rig.mesh.SetLocalTransform(CXForm(C3DVector(0.0009f, 0, 0)));
    m_world->m_collidingScratch = {sleeper->GetCollisionBody()};
    m_world->Update(0.1f);
    ExpectNear(rig.body->GetLinearVelocity(), C3DVector(), 0.0f, "linear");
    ExpectNear(rig.body->GetAngularVelocity(), C3DVector(), 0.0f, "angular");
    // The set-up stopped before its wake-up query: the scratch still holds what the test left.
    ASSERT_EQ(m_world->m_collidingScratch.size(), 1u);
    // And the body was not moved by the update.
    ExpectNear(rig.body->GetPosition(), C3DVector(), 0.0f, "not moved");

    // A move toward it collects it for waking; a far simple body is not collected.
    CCollisionObject* far = AddWithKind(new CSphereCollisionShape(C3DVector(), 0.5f), 5, MakeCollisionTag(9, 501),
                                        CXForm(C3DVector(40, 0, 0)));
    // The body is still at 0, since the tiny move was ignored, so the velocity is the full 0.3
    // over 0.1, which is 3, not 0.2991 over 0.1.
    rig.mesh.SetLocalTransform(CXForm(C3DVector(0.3f, 0, 0)));
    m_world->Update(0.1f);
    ExpectNear(rig.body->GetLinearVelocity(), C3DVector(3.0f, 0, 0), 1e-3f, "moved");
    // The entry planted earlier is not kept beside the new result: the query starts from an empty
    // list, so the sleeper appears once.
    EXPECT_EQ(m_world->m_collidingScratch, std::vector<CCollisionBody*>{sleeper->GetCollisionBody()});
    EXPECT_EQ(std::count(m_world->m_collidingScratch.begin(), m_world->m_collidingScratch.end(),
                         far->GetCollisionBody()),
              0);
}

TEST_F(KineticBodies, VelocitiesFromTheMeshsMoveOverTheStep)
{
    struct Case
    {
        CXForm from, to;
        float dt;
        C3DVector linear, angular;
        const char* what;
    };
    const float quarter = kPi / 2.0f;
    // Each case puts the body at from and the mesh at to, then expects the difference divided by
    // dt. The shift (0.5, 0, -1) over 0.5 gives (1, 0, -2). From 170 to -170 degrees the short way
    // is 20 degrees onward, 0.349 radians, or 3.49 per second over 0.1, and not 340 degrees back.
    const Case cases[] = {
        {CXForm(C3DVector(1, 2, 3)), CXForm(C3DVector(1.5f, 2, 2)), 0.5f, C3DVector(1, 0, -2), C3DVector(),
         "translation"},
        {TurnedAboutZ(0), TurnedAboutZ(90), 0.1f, C3DVector(), C3DVector(0, 0, quarter / 0.1f), "90 degrees in 0.1 s"},
        {TurnedAboutZ(-110), TurnedAboutZ(-130), 0.1f, C3DVector(), C3DVector(0, 0, -(kPi / 9.0f) / 0.1f),
         "-110 to -130: 20 degrees, not 340"},
        {TurnedAboutZ(170), TurnedAboutZ(-170), 0.1f, C3DVector(), C3DVector(0, 0, (kPi / 9.0f) / 0.1f),
         "across 180"},
    };
    for (const Case& c : cases)
    {
        KineticRig rig(c.from);
        rig.mesh.SetLocalTransform(c.to);
        // One update does both halves: it derives the velocities from the gap between body and
        // mesh, then, after the step, closes that gap by giving the body the mesh's pose.
        m_world->Update(c.dt);
        ExpectNear(rig.body->GetLinearVelocity(), c.linear, 1e-3f, c.what);
        ExpectNear(rig.body->GetAngularVelocity(), c.angular, 1e-3f, c.what);
        // After the step the body holds the mesh's pose.
        EXPECT_TRUE(rig.body->GetTransform().IsNearlyEqual(c.to, 1e-6f, 1e-6f)) << c.what;
        EXPECT_TRUE(rig.object->m_box.ContainsPoint(c.to.m_position)) << c.what;
    }
    // The named case: length 15.70796 along Z.
    KineticRig rig(TurnedAboutZ(0));
    rig.mesh.SetLocalTransform(TurnedAboutZ(90));
    m_world->Update(0.1f);
    EXPECT_NEAR(rig.body->GetAngularVelocity().Length(), 15.70796f, 1e-3f);
}

TEST_F(KineticBodies, PointVelocitiesCarryPointsWhereTheTurnTakesThem)
{
    // A small turn and a shift: each point's velocity times dt is its displacement, to first order.
    const C3DVector pivot(2, 3, 0);
    const CXForm from = TurnedAboutZ(10, pivot);
    // Half a degree is 0.00873 radians. Treating the arc as a straight line misses by about half
    // its square times the arm, 0.000076 for the arm of 2, which the tolerance of 0.0002 used
    // below covers.
    const CXForm to = TurnedAboutZ(10.5f, pivot + C3DVector(0.001f, 0.002f, 0));
    KineticRig rig(from);
    rig.mesh.SetLocalTransform(to);
    const float dt = 0.01f;
    m_world->Update(dt);
    for (const C3DVector& local : {C3DVector(1, 0, 0), C3DVector(0, 2, 0), C3DVector(-1, -1, 1)})
    {
        const C3DVector before = from.TransformPoint(local);
        const C3DVector moved = to.TransformPoint(local) - before;
        C3DVector velocity;
        // The body now holds the new pose; its velocities describe the step just taken about the
        // old position.
        const C3DVector oldPosition = from.m_position;
        // Worked out by hand and not through GetPointVelocity, which would measure the arm from
        // the position the body has after the step.
        velocity = rig.body->GetLinearVelocity() + rig.body->GetAngularVelocity().Cross(before - oldPosition);
        ExpectNear(velocity * dt, moved, 2e-4f, "point");
    }
}

TEST_F(KineticBodies, OnlyBodiesWithinOneHundredOfTheCameraAreSetUp)
{
    const CXForm camera(C3DVector(0, 0, 0));
    CameraWorld world(&camera);
    struct Case
    {
        float distance;
        bool bSetUp;
    };
    // The limit includes 100 itself. Distance is taken from the body's pose before the step, not
    // the mesh's: with the mesh at (100, 1, 0), about 100.005 away, the body at 100 is still set
    // up.
    for (const Case& c : {Case{100.0f, true}, Case{100.01f, false}, Case{50.0f, true}, Case{300.0f, false}})
    {
        KineticRig rig(CXForm(C3DVector(c.distance, 0, 0)));
        // A value no set-up here would produce: it survives where the body is skipped, while a
        // body that is set up gets the mesh's move of 1 in y over 0.5 seconds, which is 2.
        rig.body->SetLinearVelocity(C3DVector(0, 0, 42));
        rig.mesh.SetLocalTransform(CXForm(C3DVector(c.distance, 1, 0)));
        m_world->Update(0.5f);
        ExpectNear(rig.body->GetLinearVelocity(), c.bSetUp ? C3DVector(0, 2, 0) : C3DVector(0, 0, 42), 1e-4f,
                   std::to_string(c.distance));
        // Near or far, the body takes the mesh's pose after the step.
        ExpectNear(rig.body->GetPosition(), C3DVector(c.distance, 1, 0), 0.0f, "pose");
    }
}

TEST_F(KineticBodies, DisabledAndPlacedBodiesAreNotSetUp)
{
    KineticRig disabled{CXForm()};
    // Disabling does more than skip the velocities: the body does not take the mesh's pose after
    // the step either.
    disabled.body->SetDisabled(true);
    disabled.mesh.SetLocalTransform(CXForm(C3DVector(1, 0, 0)));
    CMeshInstance placedMesh;
    CCollisionObject* placed = AddSphere(C3DVector(), 1.0f, 2);
    auto* placedBody = static_cast<CRigidBody*>(placed->GetCollisionBody());
    placedBody->m_meshInstance = &placedMesh;
    placedMesh.SetLocalTransform(CXForm(C3DVector(1, 0, 0)));
    m_world->Update(0.1f);
    ExpectNear(disabled.body->GetLinearVelocity(), C3DVector(), 0.0f, "disabled");
    ExpectNear(disabled.body->GetPosition(), C3DVector(), 0.0f, "disabled stays");
    ExpectNear(placedBody->GetLinearVelocity(), C3DVector(), 0.0f, "placed");
    ExpectNear(placedBody->GetPosition(), C3DVector(), 0.0f, "placed stays");
    // The mesh is a local of this test, so the body's pointer to it is cleared before the mesh
    // goes.
    placedBody->m_meshInstance = nullptr;
}

TEST_F(KineticBodies, KineticUpdateRefitsTheRootBodysOwner)
{
    KineticRig part{CXForm()};
    CCollisionObject* root = AddSphere(C3DVector(20, 0, 0), 1.0f, 0);
    part.object->m_ownerBody = root;
    // The root's box was changed behind its back; the part's move makes it refit.
    root->SetBounds(CBox(C3DVector(100, 100, 100), 1.0f));
    part.mesh.SetLocalTransform(CXForm(C3DVector(0, 5, 0)));
    m_world->Update(0.1f);
    // The box returns to the root's own shape at (20, 0, 0); it is neither moved by the part's 5
    // in y nor widened to take the part in.
    ExpectNear(root->m_box.GetCenter(), C3DVector(20, 0, 0), 1e-5f, "root refitted");
    ExpectNear(part.object->m_box.GetCenter(), C3DVector(0, 5, 0), 1e-5f, "part refitted");
    part.object->m_ownerBody = nullptr;
}

TEST(VehicleBodies, WheelArraysAndTheWheelModelBeforeItsFirstStep)
{
    CPhysicsWorldSettings settings;
    // No fixture here, so the test makes the world itself and destroys it at the end; the bodies
    // are gone by then, since each lives inside one round of the loop.
    CPhysicsWorld* world = CreatePhysicsWorld(&settings);
    for (uint32_t wheels : {0u, 4u})
    {
        CVehicleBodyDesc desc;
        desc.m_rigid = Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 2);
        desc.m_wheelCount = wheels;
        CVehicleBody body(desc);
        EXPECT_EQ(body.m_kind, BODY_KIND_VEHICLE);
        EXPECT_EQ(GetCollisionTagGroup(body.GetCollisionTag()), COLLISION_GROUP_MOVING);
        EXPECT_EQ(body.GetWheelCount(), wheels);
        // Null for two reasons: with no wheels the index is out of range, with four no mesh has
        // been set.
        EXPECT_EQ(body.GetWheelMesh(0), nullptr);
        EXPECT_EQ(body.GetWheelContact(wheels), nullptr);
        for (uint32_t i = 0; i < wheels; ++i)
        {
            ASSERT_NE(body.GetWheelContact(i), nullptr);
            // FLT_MAX and -1 are what a wheel's contact holds before any step, and such a wheel
            // counts as not in contact.
            EXPECT_EQ(body.GetWheelContact(i)->m_t, FLT_MAX);
            EXPECT_EQ(body.GetWheelContact(i)->m_subIndex, -1);
            EXPECT_FALSE(body.IsWheelInContact(i));
            EXPECT_EQ(body.GetWheelSkid(i), 0.0f);
        }
        EXPECT_EQ(body.GetEngineRPM(), 0.0f);
        CXFormNode wheel;
        wheel.SetLocalTransform(TurnedAboutZ(40, C3DVector(1, 2, 3)));
        // One past the last wheel: the call is ignored and must leave the node's transform as it
        // was.
        body.SetWheelMesh(wheels, &wheel);
        EXPECT_FALSE(wheel.GetLocalTransform().IsIdentity(0.0f));
        if (wheels)
        {
            body.SetWheelMesh(wheels - 1, &wheel);
            EXPECT_EQ(body.GetWheelMesh(wheels - 1), &wheel);
            // Taking on a wheel mesh resets its local transform, so a placement the node had
            // before is lost.
            EXPECT_TRUE(wheel.GetLocalTransform().IsIdentity(0.0f));
        }
        body.SetDriveValues(0.25f, -0.5f);
        body.SetDriveFlag(true);
        EXPECT_EQ(body.GetDriveValue(0), 0.25f);
        EXPECT_EQ(body.GetDriveValue(1), -0.5f);
        EXPECT_TRUE(body.GetDriveFlag());
        C3DVector velocity;
        body.SetLinearVelocity(C3DVector(3, 0, 0));
        GetBodyVelocity(&body, velocity);
        ExpectNear(velocity, C3DVector(3, 0, 0), 0.0f, "vehicle velocity");
    }
    DestroyPhysicsWorld(world);
}

TEST(BodyVelocity, ByKind)
{
    C3DVector velocity(1, 1, 1);
    GetBodyVelocity(nullptr, velocity);
    ExpectNear(velocity, C3DVector(), 0.0f, "null");
    CCollisionBody simple;
    simple.m_kind = BODY_KIND_SIMPLE;
    velocity = C3DVector(1, 1, 1);
    GetBodyVelocity(&simple, velocity);
    ExpectNear(velocity, C3DVector(), 0.0f, "simple");
    CSimpleBody moving;
    moving.SetVelocity(C3DVector(0, 0, -4));
    GetBodyVelocity(&moving, velocity);
    ExpectNear(velocity, C3DVector(0, 0, -4), 0.0f, "a simple body moves at its velocity");
    // A base body claiming a rigid kind is no rigid body.
    CCollisionBody impostor;
    // Deciding on the kind alone would read rigid body members this object does not have, so the
    // real type has to count as well.
    impostor.m_kind = BODY_KIND_PLACED;
    velocity = C3DVector(1, 1, 1);
    GetBodyVelocity(&impostor, velocity);
    ExpectNear(velocity, C3DVector(), 0.0f, "impostor");
    for (int32_t descKind : {0, 1, 2})
    {
        CRigidBody body(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), descKind));
        body.SetLinearVelocity(C3DVector(0, 2, 0));
        GetBodyVelocity(&body, velocity);
        // Description kind 0 becomes body kind 1, which reports rest even though a velocity was
        // set on it.
        ExpectNear(velocity, descKind == 0 ? C3DVector() : C3DVector(0, 2, 0), 0.0f, std::to_string(descKind));
    }
}

namespace
{

class BodyDebugDraw : public PhysicsWorldFixture
{
protected:
    void SetUp() override
    {
        PhysicsWorldFixture::SetUp();
        m_context.Attach(&m_recorder, nullptr);
        m_context.SetCamera(CCamera(), nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    void TearDown() override
    {
        // Makes the context let go of the recorder before the base fixture is torn down.
        m_context.ReplaceRasterizer(nullptr);
        PhysicsWorldFixture::TearDown();
    }
    size_t Count(uint32_t colour) const
    {
        return size_t(std::count_if(m_recorder.m_lines.begin(), m_recorder.m_lines.end(),
                                    [colour](const test::Line& line) { return line.color == colour; }));
    }

    // Declared before the context that is attached to it, and so destroyed after it.
    test::LineRecorder m_recorder;
    CSceneDrawContext m_context;
};

} // namespace

TEST_F(BodyDebugDraw, TheShapeItsHalfBrightBoxAndAKineticBodysVelocities)
{
    constexpr uint32_t colour = 0xFF804020u;
    // Each colour byte is halved and alpha kept: hex 80, 40 and 20 become 40, 20 and 10.
    constexpr uint32_t halfBright = 0xFF402010u;
    CRigidBody placed(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 2));
    placed.DebugDraw(m_context, colour);
    // The sphere in the colour, the box's twelve edges at half brightness.
    EXPECT_GT(Count(colour), 0u);
    EXPECT_EQ(Count(halfBright), 12u);
    EXPECT_EQ(Count(KINETIC_DEBUG_BOX_COLOUR), 0u);

    // A kinetic body with a mesh adds the mesh's box and an arrow per corner along its velocity.
    m_recorder.m_lines.clear();
    // Has to stay alive while the mesh instance is in use, because that is given only the raw
    // pointer.
    std::unique_ptr<CShadedMesh> boxMesh = BuildSampleBoxMesh();
    CMeshInstance mesh;
    mesh.Init(boxMesh.get(), nullptr, nullptr);
    CRigidBody kinetic(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 1));
    kinetic.m_meshInstance = &mesh;
    kinetic.SetLinearVelocity(C3DVector(0, 0, 1));
    kinetic.DebugDraw(m_context, colour);
    EXPECT_EQ(Count(KINETIC_DEBUG_BOX_COLOUR), 12u);
    // Eight corners give at least eight lines; there can be more, since an arrow may be drawn from
    // several.
    EXPECT_GE(Count(KINETIC_DEBUG_VELOCITY_COLOUR), 8u);
    // The velocity has length 1, so the shafts are the lines about 1 long; the length test leaves
    // out shorter ones that belong to the arrow heads.
    for (const test::Line& line : m_recorder.m_lines)
        if (line.color == KINETIC_DEBUG_VELOCITY_COLOUR && (line.to - line.from).Length() > 0.99f)
            ExpectNear(line.to - line.from, C3DVector(0, 0, 1), 1e-4f, "arrow shaft");
    kinetic.m_meshInstance = nullptr;
    // A body without a shape draws nothing.
    m_recorder.m_lines.clear();
    CCollisionBody().DebugDraw(m_context, colour);
    EXPECT_TRUE(m_recorder.m_lines.empty());
}
