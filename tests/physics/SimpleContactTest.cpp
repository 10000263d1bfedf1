// Simple bodies' construction, contact records (identity, reciprocals, removal), the contact
// solver's friction and passes, push-out, sleep-time refreshing, and the world's links to them
// (removal, disabling, point velocity, kinetic wake-up).
#include "SimpleBodyFixture.h"

#include "mesh/MeshInstance.h"
#include "physics/CollisionTags.h"
#include "support/TempDir.h"

#include <string>

using namespace physicstest;

namespace
{

using SimpleContacts = SimpleBodyFixture;

CIntersectionResult Hit(const C3DVector& point, const C3DVector& normal, int32_t subId = 0, uint16_t code = 0)
{
    CIntersectionResult hit;
    hit.m_point = point;
    hit.m_normal = normal;
    hit.m_subIndex = subId;
    hit.m_code = code;
    hit.m_t = 0.0f;
    return hit;
}

// A placed rigid body moving at the velocity.
CRigidBody* Moving(CCollisionObject* object, const C3DVector& velocity)
{
    auto* body = static_cast<CRigidBody*>(object->GetCollisionBody());
    body->SetLinearVelocity(velocity);
    return body;
}

} // namespace

TEST_F(SimpleContacts, BuiltFromTheConstantsOrBareForCreatures)
{
    CSimpleBodyConstants constants;
    constants.m_friction = 0.3f;
    constants.m_restitution = 0.7f;
    constants.m_damping = 0.1f;
    constants.m_mass = 4.0f;
    constants.m_gravityScalar = 2.0f;
    const int32_t expectedIndex = m_world->NextBodyIndex() + 1;
    CSimpleBody* body = AddBall(C3DVector(1, 2, 3), 0.5f, constants);
    EXPECT_EQ(body->m_kind, BODY_KIND_SIMPLE);
    EXPECT_EQ(body->GetCollisionTag(), MakeCollisionTag(COLLISION_GROUP_MOVING, expectedIndex));
    EXPECT_EQ(body->GetShape()->m_tag, body->GetCollisionTag());
    EXPECT_EQ(body->m_staticFriction, 0.3f);
    EXPECT_EQ(body->m_slidingFriction, 0.3f);
    EXPECT_EQ(body->m_restitution, 0.7f);
    EXPECT_EQ(body->m_damping, 0.1f);
    EXPECT_EQ(body->m_mass, 4.0f);
    EXPECT_EQ(body->m_inverseMass, 0.25f);
    EXPECT_EQ(body->m_gravityScalar, 2.0f);
    EXPECT_TRUE(body->m_changed);
    EXPECT_TRUE(body->IsActive());
    EXPECT_EQ(body->m_restTimer, 0.0f);
    EXPECT_EQ(body->GetVelocity().LengthSquared(), 0.0f);
    EXPECT_EQ(body->GetTransform().m_position.z, 3.0f);

    for (float mass : {0.0f, -5.0f})
    {
        constants.m_mass = mass;
        EXPECT_EQ(AddBall(C3DVector(), 0.5f, constants)->m_inverseMass, 0.0f) << mass;
    }

    CSimpleBody bare;
    EXPECT_EQ(bare.m_kind, BODY_KIND_SIMPLE);
    EXPECT_EQ(bare.m_staticFriction, 0.0f);
    EXPECT_EQ(bare.m_slidingFriction, 0.0f);
    EXPECT_EQ(bare.m_restitution, 0.0f);
    EXPECT_EQ(bare.m_damping, 0.0f);
    EXPECT_EQ(bare.m_gravityScalar, 1.0f);
    EXPECT_TRUE(bare.m_changed);
}

// The body takes the position only; the mesh node shows the whole transform: its local transform
// holds the position and its animated transform the orientation, so the position counts once.
TEST_F(SimpleContacts, SetTransformPlacesThePositionAndAnimatesTheMesh)
{
    CMeshInstance mesh;
    CSimpleBody* body = AddBall(C3DVector(), 0.5f, CSimpleBodyConstants());
    body->m_meshInstance = &mesh;
    const CXForm turned(COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1)), C3DVector(4, 5, 6));
    body->SetTransform(turned);
    EXPECT_TRUE(body->GetTransform().IsNearlyEqual(CXForm(C3DVector(4, 5, 6)), 0.0f, 0.0f));
    EXPECT_TRUE(mesh.GetLocalTransform().IsNearlyEqual(CXForm(C3DVector(4, 5, 6)), 0.0f, 0.0f));
    EXPECT_TRUE(mesh.GetAnimatedTransform().IsNearlyEqual(CXForm(turned.m_orientation, C3DVector()), 1e-6f, 1e-6f));
    EXPECT_TRUE(mesh.GetWorldXForm().IsNearlyEqual(turned, 1e-6f, 1e-6f));
    auto* sphere = static_cast<CSphereCollisionShape*>(body->GetShape());
    EXPECT_EQ(sphere->m_centre.x, 4.0f);
    EXPECT_TRUE(body->GetOwner()->m_box.ContainsPoint(C3DVector(4, 5, 6)));
    body->m_meshInstance = nullptr;
}

TEST_F(SimpleContacts, SetVelocityMarksAChangeAboveTheThreshold)
{
    CSimpleBody* body = AddBall(C3DVector(), 0.5f, CSimpleBodyConstants());
    struct Case
    {
        float speed;
        bool bChanged;
    };
    for (const Case& c : {Case{0.03f, false}, Case{0.04f, true}})
    {
        body->m_changed = false;
        body->SetVelocity(C3DVector(c.speed, 0, 0));
        EXPECT_EQ(body->GetVelocity().x, c.speed);
        EXPECT_EQ(body->m_changed, c.bChanged) << c.speed;
    }
}

// The friction cases on a level floor at world step 0.05 (threshold 0.098).
TEST_F(SimpleContacts, FrictionHoldsOrSlowsBySpeedAtStepFiveHundredths)
{
    CRigidBody* floor = AddFloor();
    CRigidBody* belt = Moving(Add(Triangle(C3DVector(-9, -9, -3), C3DVector(9, -9, -3), C3DVector(0, 9, -3)), 2),
                                  C3DVector(0.3f, 0, 0));
    m_world->Update(0.05f);
    ASSERT_EQ(m_world->GetStepTime(), 0.05f);

    struct Case
    {
        float staticFriction, slidingFriction;
        CRigidBody* surface;
        C3DVector normal;
        float speed;
        bool bHeldBefore;
        bool bNoSliding;
        float expected;
        bool bHeld;
        const char* what;
    };
    const C3DVector up(0, 0, 1), down(0, 0, -1);
    const Case cases[] = {
        {0.2f, 0.0f, floor, up, 0.09f, false, false, 0.0f, true, "static: below the threshold stops and holds"},
        {0.2f, 0.0f, floor, up, 0.1f, false, false, 0.1f, false, "static: above it nothing changes"},
        {0.0f, 0.2f, floor, up, 0.5f, false, false, 0.402f, false, "sliding: slowed by 0.098"},
        {0.0f, 0.2f, floor, up, 0.05f, false, false, 0.0f, false, "sliding: slower takes the floor's velocity"},
        {0.2f, 0.2f, floor, up, 0.1f, false, false, 0.0f, true, "both: slowed to 0.002 then held"},
        {0.0f, 0.2f, belt, up, 0.35f, false, false, 0.3f, false, "sliding on a moving floor takes its velocity"},
        {0.0f, 0.2f, floor, up, 0.5f, true, false, 0.5f, true, "no static friction: held flag untouched, "
                                                                "and a held contact does not slide"},
        {0.0f, 0.2f, floor, up, 0.5f, false, true, 0.5f, false, "no sliding friction when asked"},
        {0.2f, 0.2f, floor, down, 0.01f, true, false, 0.01f, false, "a ceiling never holds"},
    };
    for (const Case& c : cases)
    {
        CSimpleBody* body = AddBall(C3DVector(0, 0, 20), 0.5f, CSimpleBodyConstants());
        body->m_staticFriction = c.staticFriction;
        body->m_slidingFriction = c.slidingFriction;
        body->SetVelocity(C3DVector(c.speed, 0, 0));
        CSimpleContact* contact = body->AddContact(c.surface, Hit(C3DVector(0, 0, 0), c.normal));
        contact->m_held = c.bHeldBefore;
        body->SolveContacts(c.bNoSliding);
        EXPECT_NEAR(body->GetVelocity().x, c.expected, 1e-6f) << c.what;
        EXPECT_EQ(contact->m_held, c.bHeld) << c.what;
        m_world->RemoveBody(body);
    }
}

// One contact takes one pass; two that cannot both be met use up the 20 passes, log, and take the
// first (newest) contact's surface velocity. Two that can are met without the warning.
TEST_F(SimpleContacts, SolverPassesAndTheMaxIterationsWarning)
{
    CRigidBody* left = Moving(AddSphere(C3DVector(-5, 0, 0), 1.0f, 2), C3DVector(1, 0, 0));
    CRigidBody* right = Moving(AddSphere(C3DVector(5, 0, 0), 1.0f, 2), C3DVector(-1, 0, 0));
    CRigidBody* floor = AddFloor();
    m_world->Update(kStep);

    {
        test::LogCapture log;
        CSimpleBody* squeezed = AddBall(C3DVector(0, 0, 20), 0.5f, Constants(0.0f, 0.0f));
        squeezed->AddContact(left, Hit(C3DVector(-0.5f, 0, 0), C3DVector(1, 0, 0)));
        squeezed->AddContact(right, Hit(C3DVector(0.5f, 0, 0), C3DVector(-1, 0, 0)));
        squeezed->SolveContacts(false);
        EXPECT_TRUE(log.Contains("MaxIterations Reached! Body , NumContacts 2\n")) << log.Text();
        EXPECT_EQ(squeezed->GetVelocity().x, -1.0f) << "the newest contact's surface velocity";
        m_world->RemoveBody(squeezed);
    }
    {
        test::LogCapture log;
        CSimpleBody* wedged = AddBall(C3DVector(0, 0, 20), 0.5f, Constants(0.0f, 0.0f));
        const C3DVector n1(0.6f, 0, 0.8f), n2(-0.6f, 0, 0.8f);
        wedged->AddContact(floor, Hit(C3DVector(0, 0, 0), n1, 0, 0));
        wedged->AddContact(floor, Hit(C3DVector(0, 0, 0), n2, 0, 1));
        wedged->SetVelocity(C3DVector(0.3f, 0, -2));
        wedged->SolveContacts(false);
        EXPECT_FALSE(log.Contains("MaxIterations")) << log.Text();
        EXPECT_GE(wedged->GetVelocity().Dot(n1), -0.04f);
        EXPECT_GE(wedged->GetVelocity().Dot(n2), -0.04f);
        m_world->RemoveBody(wedged);
    }
    {
        test::LogCapture log;
        CSimpleBody* single = AddBall(C3DVector(0, 0, 20), 0.5f, CSimpleBodyConstants());
        single->AddContact(floor, Hit(C3DVector(0, 0, 0), C3DVector(0.6f, 0, 0.8f)));
        single->SetVelocity(C3DVector(-3, 1, -5));
        single->SolveContacts(false);
        EXPECT_FALSE(log.Contains("MaxIterations"));
        EXPECT_GE(single->GetVelocity().Dot(C3DVector(0.6f, 0, 0.8f)), -1e-5f);
        m_world->RemoveBody(single);
    }
}

// A pile runs out of passes every step: the warning comes once per second of world time, with the
// count of those it held back, so the log stays readable.
TEST_F(SimpleContacts, TheMaxIterationsWarningIsHeldToOncePerSecond)
{
    CRigidBody* left = Moving(AddSphere(C3DVector(-5, 0, 0), 1.0f, 2), C3DVector(1, 0, 0));
    CRigidBody* right = Moving(AddSphere(C3DVector(5, 0, 0), 1.0f, 2), C3DVector(-1, 0, 0));
    m_world->Update(kStep);
    auto squeeze = [&] {
        CSimpleBody* squeezed = AddBall(C3DVector(0, 0, 20), 0.5f, Constants(0.0f, 0.0f));
        squeezed->AddContact(left, Hit(C3DVector(-0.5f, 0, 0), C3DVector(1, 0, 0)));
        squeezed->AddContact(right, Hit(C3DVector(0.5f, 0, 0), C3DVector(-1, 0, 0)));
        squeezed->SolveContacts(false);
        EXPECT_EQ(squeezed->GetVelocity().x, -1.0f) << "held back or not, the solver's result stands";
        m_world->RemoveBody(squeezed);
    };
    auto count = [](const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };

    test::LogCapture log;
    for (int i = 0; i < 5; ++i)
        squeeze();
    EXPECT_EQ(count(log.Text(), "MaxIterations Reached! Body"), 1u) << log.Text();

    for (int i = 0; i < 70; ++i) // a little over a second at 60 Hz
        m_world->Update(1.0f / 60.0f);
    log.Clear();
    squeeze();
    EXPECT_EQ(count(log.Text(), "MaxIterations Reached! Body , NumContacts 2\n"), 1u) << log.Text();
    EXPECT_TRUE(log.Contains("MaxIterations Reached 4 more times since the last report\n")) << log.Text();
}

TEST_F(SimpleContacts, AContactOfTheSameIdentityIsUpdatedInPlace)
{
    CRigidBody* floor = AddFloor();
    CRigidBody* other = AddTriangle(C3DVector(-9, -9, -1), C3DVector(9, -9, -1), C3DVector(0, 9, -1));
    CSimpleBody* body = AddBall(C3DVector(0, 0, 0.5f), 0.5f, CSimpleBodyConstants());
    CSimpleContact* first = body->AddContact(floor, Hit(C3DVector(0, 0, 0), C3DVector(0, 0, 1), 0, 0));
    body->m_changed = false;
    CIntersectionResult moved = Hit(C3DVector(0.1f, 0, 0), C3DVector(0, 0.6f, 0.8f), 0, 0);
    moved.m_depth = 0.02f;
    EXPECT_EQ(body->AddContact(floor, moved), first);
    EXPECT_TRUE(body->m_changed);
    ASSERT_EQ(body->m_contacts.size(), 1u);
    EXPECT_EQ(first->m_hit.m_normal.y, 0.6f);
    EXPECT_EQ(first->m_hit.m_depth, 0.02f);
    EXPECT_NEAR(first->m_localPoint.x, 0.1f, 1e-6f);
    EXPECT_NEAR(first->m_localPoint.z, -0.5f, 1e-6f);

    // Any part of the identity differing makes a new record, at the front.
    CSimpleContact* byCode = body->AddContact(floor, Hit(C3DVector(), C3DVector(0, 0, 1), 0, 1));
    CSimpleContact* bySub = body->AddContact(floor, Hit(C3DVector(), C3DVector(0, 0, 1), 1, 0));
    CSimpleContact* byBody = body->AddContact(other, Hit(C3DVector(), C3DVector(0, 0, 1), 0, 0));
    ASSERT_EQ(body->m_contacts.size(), 4u);
    auto it = body->m_contacts.begin();
    EXPECT_EQ(&*it++, byBody);
    EXPECT_EQ(&*it++, bySub);
    EXPECT_EQ(&*it++, byCode);
    EXPECT_EQ(&*it++, first);
    EXPECT_EQ(byCode->m_key, 1);
    EXPECT_EQ(first->m_partner, nullptr) << "no reciprocal on a rigid body";
}

// Against another simple body the contact gets a reciprocal partner; removing either side removes
// both and marks the other body changed.
TEST_F(SimpleContacts, ReciprocalContactsAreMadeAndRemovedTogether)
{
    CRigidBody* floor = AddFloor();
    CSimpleBody* a = AddSimple(Capsule(0.5f, 0.0f, 1), C3DVector(0, 0, 1.5f), CSimpleBodyConstants());
    CSimpleBody* b = AddSimple(Capsule(0.5f, 0.0f, 1), C3DVector(0, 0, 0.5f), CSimpleBodyConstants());
    CSimpleContact* onFloor = b->AddContact(floor, Hit(C3DVector(0, 0, 0), C3DVector(0, 0, 1)));
    b->m_changed = false;

    CSimpleContact* record = a->AddContact(b, Hit(C3DVector(0, 0, 1), C3DVector(0, 0, 1), 0, 0));
    ASSERT_EQ(a->m_contacts.size(), 1u);
    ASSERT_EQ(b->m_contacts.size(), 2u);
    EXPECT_TRUE(b->m_changed);
    EXPECT_EQ(&b->m_contacts.front(), onFloor) << "reciprocals are appended";
    const CSimpleContact& reciprocal = b->m_contacts.back();
    EXPECT_EQ(record->m_partner, &reciprocal);
    EXPECT_EQ(reciprocal.m_partner, record);
    EXPECT_EQ(reciprocal.m_otherBody, a);
    EXPECT_EQ(reciprocal.m_hit.m_normal.z, -1.0f);
    EXPECT_EQ(reciprocal.m_pairWord, 0);
    EXPECT_EQ(reciprocal.m_key, 0);
    EXPECT_EQ(reciprocal.m_hit.m_owner, nullptr);
    EXPECT_EQ(reciprocal.m_hit.m_subIndex, record->m_key);
    EXPECT_NEAR(reciprocal.m_localPoint.z, 0.5f, 1e-6f);
    EXPECT_NEAR(record->m_localPoint.z, -0.5f, 1e-6f);

    // Both still touch: validation keeps both records.
    a->ValidateContacts();
    b->ValidateContacts();
    EXPECT_EQ(a->m_contacts.size(), 1u);
    EXPECT_EQ(b->m_contacts.size(), 2u);

    // Forgetting the partner's body removes the reciprocal too.
    b->m_changed = false;
    a->ForgetContacts(b);
    EXPECT_TRUE(a->m_contacts.empty());
    ASSERT_EQ(b->m_contacts.size(), 1u);
    EXPECT_EQ(&b->m_contacts.front(), onFloor);
    EXPECT_TRUE(b->m_changed);

    // A contact that no longer touches is dropped with its partner.
    a->AddContact(b, Hit(C3DVector(0, 0, 1), C3DVector(0, 0, 1)));
    ASSERT_EQ(b->m_contacts.size(), 2u);
    a->PlaceShape(CXForm(C3DVector(0, 0, 5)));
    a->m_changed = false;
    b->m_changed = false;
    a->ValidateContacts();
    EXPECT_TRUE(a->m_contacts.empty());
    EXPECT_EQ(b->m_contacts.size(), 1u);
    EXPECT_TRUE(a->m_changed);
    EXPECT_TRUE(b->m_changed);

    // Removing the record from the partner's side works the same way.
    a->PlaceShape(CXForm(C3DVector(0, 0, 1.5f)));
    a->AddContact(b, Hit(C3DVector(0, 0, 1), C3DVector(0, 0, 1)));
    b->ForgetContacts(a);
    EXPECT_TRUE(a->m_contacts.empty());
    EXPECT_EQ(b->m_contacts.size(), 1u);

    // A deleted body takes its reciprocals with it.
    a->AddContact(b, Hit(C3DVector(0, 0, 1), C3DVector(0, 0, 1)));
    ASSERT_EQ(b->m_contacts.size(), 2u);
    a->GetOwner()->SetCollisionBody(nullptr);
    EXPECT_EQ(b->m_contacts.size(), 1u);

    // The world's removal of a body makes every simple body forget it.
    b->m_changed = false;
    floor->GetOwner()->SetCollisionBody(nullptr);
    EXPECT_TRUE(b->m_contacts.empty());
    EXPECT_TRUE(b->m_changed);
}

TEST_F(SimpleContacts, ForgetContactsOfNothingRemovesAllAndAlwaysMarksAChange)
{
    CRigidBody* floor = AddFloor();
    CSimpleBody* body = AddBall(C3DVector(0, 0, 0.5f), 0.5f, CSimpleBodyConstants());
    body->m_changed = false;
    body->ForgetContacts(nullptr);
    EXPECT_TRUE(body->m_changed);
    body->AddContact(floor, Hit(C3DVector(), C3DVector(0, 0, 1), 0, 0));
    body->AddContact(floor, Hit(C3DVector(), C3DVector(0, 0, 1), 0, 1));
    body->m_changed = false;
    body->ForgetContacts(body);
    EXPECT_FALSE(body->m_changed) << "nothing to forget";
    EXPECT_EQ(body->m_contacts.size(), 2u);
    body->ForgetContacts(nullptr);
    EXPECT_TRUE(body->m_contacts.empty());
    EXPECT_TRUE(body->m_changed);
}

// While neither body is active a contact is kept as it stands; once awake it is refreshed.
TEST_F(SimpleContacts, ContactsOfSleepingBodiesAreKeptUntouched)
{
    CRigidBody* floor = AddFloor();
    CSimpleBody* body = AddBall(C3DVector(0, 0, 0.5f), 0.5f, CSimpleBodyConstants());
    CSimpleContact* contact = body->AddContact(floor, Hit(C3DVector(0, 0, 0), C3DVector(0, 0, 1)));
    body->m_restTimer = 1.0f;
    body->PlaceShape(CXForm(C3DVector(0.2f, 0, 0.48f)));
    body->ValidateContacts();
    ASSERT_EQ(body->m_contacts.size(), 1u);
    EXPECT_EQ(contact->m_hit.m_depth, 0.0f);
    EXPECT_EQ(contact->m_hit.m_point.x, 0.0f);

    body->WakeFor(1.0f);
    EXPECT_EQ(body->m_restTimer, -1.0f);
    body->ValidateContacts();
    ASSERT_EQ(body->m_contacts.size(), 1u);
    EXPECT_NEAR(contact->m_hit.m_depth, 0.02f, 1e-5f);
    EXPECT_NEAR(contact->m_hit.m_point.x, 0.2f, 1e-6f);
    EXPECT_EQ(contact->m_hit.m_normal.z, 1.0f);

    // Asleep far above the floor the contact stays; awake it goes, and the body is changed.
    body->m_restTimer = 1.0f;
    body->PlaceShape(CXForm(C3DVector(0, 0, 3)));
    body->ValidateContacts();
    EXPECT_EQ(body->m_contacts.size(), 1u);
    body->m_restTimer = 0.0f;
    body->m_changed = false;
    body->ValidateContacts();
    EXPECT_TRUE(body->m_contacts.empty());
    EXPECT_TRUE(body->m_changed);
}

TEST_F(SimpleContacts, RestTimerRunsOnlyOnAHeldContactAtRest)
{
    CRigidBody* floor = AddFloor();
    CSimpleBody* body = AddBall(C3DVector(0, 0, 0.5f), 0.5f, CSimpleBodyConstants());
    body->UpdateRestTimer(0.1f);
    EXPECT_EQ(body->m_restTimer, 0.0f) << "no contact";
    CSimpleContact* contact = body->AddContact(floor, Hit(C3DVector(), C3DVector(0, 0, 1)));
    contact->m_held = true;
    body->SetVelocity(C3DVector(0.01f, 0, 0));
    body->UpdateRestTimer(0.1f);
    EXPECT_FLOAT_EQ(body->m_restTimer, 0.1f);
    EXPECT_FALSE(body->IsActive());
    body->SetVelocity(C3DVector(0.0101f, 0, 0));
    body->UpdateRestTimer(0.1f);
    EXPECT_EQ(body->m_restTimer, 0.0f) << "too fast: awake";
    body->WakeFor(0.5f);
    body->UpdateRestTimer(0.1f);
    EXPECT_EQ(body->m_restTimer, -0.5f) << "a negative timer stays while moving";
}

// Push-out: the deepest depth, clamped at 0.1, at 10 x 0.05 per second along the summed normals.
TEST_F(SimpleContacts, PushOutBySmallAndLargeDepths)
{
    CRigidBody* floor = AddFloor();
    const float dt = 0.1f;
    struct Case
    {
        float depth;
        bool bEndedFree;
        bool bPushed;
        float distance;
    };
    const Case cases[] = {
        {0.0005f, true, false, 0.0f},
        {0.0005f, false, true, 0.0005f * 0.5f * dt},
        {0.5f, true, true, 0.1f * 0.5f * dt},
        {0.05f, true, true, 0.05f * 0.5f * dt},
    };
    for (const Case& c : cases)
    {
        CSimpleBody* body = AddBall(C3DVector(0, 0, 0.5f), 0.5f, CSimpleBodyConstants());
        CIntersectionResult hit = Hit(C3DVector(), C3DVector(0, 0, 1));
        hit.m_depth = c.depth;
        body->AddContact(floor, hit);
        EXPECT_EQ(m_world->PushOut(body, dt, c.bEndedFree), c.bPushed) << c.depth;
        EXPECT_NEAR(Z(body) - 0.5f, c.distance, 1e-7f) << c.depth;
        m_world->RemoveBody(body);
    }

    // Opposite normals cancel: the push goes along x.
    CSimpleBody* body = AddBall(C3DVector(0, 0, 0.5f), 0.5f, CSimpleBodyConstants());
    CIntersectionResult up = Hit(C3DVector(), C3DVector(0, 0, 1), 0, 0);
    CIntersectionResult down = Hit(C3DVector(), C3DVector(0, 0, -1), 0, 1);
    up.m_depth = down.m_depth = 0.01f;
    body->AddContact(floor, up);
    body->AddContact(floor, down);
    EXPECT_TRUE(m_world->PushOut(body, dt, true));
    EXPECT_NEAR(body->GetTransform().m_position.x, 0.01f * 0.5f * dt, 1e-7f);
    body->ForgetContacts(nullptr);
    EXPECT_FALSE(m_world->PushOut(body, dt, false)) << "no contacts";
}

// A ball on the floor driven into a wall meets the wall; the floor it touches on the way becomes a
// contact first, so the wall's record is the newest.
TEST_F(SimpleContacts, TouchingHitsBeforeTheFirstHitBecomeContactsFirst)
{
    CRigidBody* floor = AddFloor();
    CRigidBody* wall = AddTriangle(C3DVector(1, -50, -10), C3DVector(1, 50, -10), C3DVector(1, 0, 50));
    CSimpleBody* ball = AddBall(C3DVector(0, 0, 0.5f), 0.5f, Constants(0.0f, 0.0f));
    ball->SetVelocity(C3DVector(3, 0, 0));
    // Stopped at the wall with time left, the rest of the move is too short: it ends short.
    EXPECT_FALSE(m_world->MoveWithCollision(ball, 0.5f, true));
    ASSERT_EQ(ball->m_contacts.size(), 2u);
    EXPECT_EQ(ball->m_contacts.front().m_otherBody, wall);
    EXPECT_EQ(ball->m_contacts.back().m_otherBody, floor);
    EXPECT_NEAR(ball->GetTransform().m_position.x, 0.5f, 1e-4f);
    EXPECT_NEAR(ball->GetVelocity().x, 0.0f, 1e-6f);
}

// A body of kind 0 is never an obstacle; a ball falls through it onto the floor below.
TEST_F(SimpleContacts, BodiesOfKindZeroAreSkipped)
{
    AddFloor();
    CCollisionObject* ghost = Add(Triangle(C3DVector(-9, -9, 2), C3DVector(9, -9, 2), C3DVector(0, 9, 2)), 7);
    ASSERT_EQ(ghost->GetCollisionBody()->m_kind, BODY_KIND_RIGID_OTHER);
    CSimpleBody* ball = AddBall(C3DVector(0, 0, 4), 0.5f, Constants(0.2f, 0.0f));
    Step(90);
    EXPECT_NEAR(Z(ball), 0.5f, 0.005f);
}

TEST_F(SimpleContacts, DisablingStopsASimpleBodyAndPointVelocityIsItsVelocity)
{
    CSimpleBody* body = AddBall(C3DVector(0, 0, 10), 0.5f, CSimpleBodyConstants());
    body->SetVelocity(C3DVector(1, 2, 3));
    C3DVector velocity;
    body->GetPointVelocity(C3DVector(50, 50, 50), velocity);
    EXPECT_EQ(velocity.y, 2.0f);
    body->SetDisabled(false);
    EXPECT_EQ(body->GetVelocity().z, 3.0f);
    body->SetDisabled(true);
    EXPECT_EQ(body->GetVelocity().LengthSquared(), 0.0f);
    // Disabled, the world does not step it.
    body->SetVelocity(C3DVector(1, 0, 0));
    Step(5);
    EXPECT_EQ(body->GetTransform().m_position.x, 0.0f);
    EXPECT_EQ(Z(body), 10.0f);
}

// A kinetic body moving toward a sleeping ball wakes it for 0.16 seconds.
TEST_F(SimpleContacts, KineticBodiesWakeTheSimpleBodiesInTheirWay)
{
    CMeshInstance mesh;
    mesh.SetLocalTransform(CXForm(C3DVector(0, 0, 0)));
    auto object = std::make_unique<CCollisionObject>();
    object->m_meshInstance = &mesh;
    auto* kinetic = new CRigidBody(Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 1, CXForm(C3DVector())));
    kinetic->m_meshInstance = &mesh;
    object->SetCollisionBody(kinetic);
    CSimpleBody* near = AddBall(C3DVector(1.8f, 0, 0), 0.5f, CSimpleBodyConstants());
    CSimpleBody* far = AddBall(C3DVector(30, 0, 0), 0.5f, CSimpleBodyConstants());
    near->m_restTimer = far->m_restTimer = 2.0f;
    near->m_gravityScalar = far->m_gravityScalar = 0.0f;
    mesh.SetLocalTransform(CXForm(C3DVector(0.3f, 0, 0)));
    m_world->KineticSetup(0.1f);
    EXPECT_EQ(near->m_restTimer, -KINETIC_WAKE_SECONDS);
    EXPECT_EQ(far->m_restTimer, 2.0f);
    object.reset();
}

// A sweep's hit record keeps fields that a test does not write (the depth of the move's previous
// hit): every test starts from a clean record, so a face met from outside has no depth. The ball
// starts 0.05 into a wall it moves toward, stops against it, then falls onto the floor.
TEST_F(SimpleContacts, EachHitOfAMoveStartsFromACleanRecord)
{
    CRigidBody* floor = AddFloor();
    CRigidBody* wall = AddTriangle(C3DVector(0.45f, -50, -10), C3DVector(0.45f, 50, -10), C3DVector(0.45f, 0, 50));
    CSimpleBody* ball = AddBall(C3DVector(0, 0, 1), 0.5f, Constants(0.0f, 0.0f));
    ball->SetVelocity(C3DVector(5, 0, -60));
    m_world->MoveWithCollision(ball, kStep, true);
    ASSERT_EQ(ball->m_contacts.size(), 2u);
    const CSimpleContact& onFloor = ball->m_contacts.front();
    const CSimpleContact& onWall = ball->m_contacts.back();
    ASSERT_EQ(onFloor.m_otherBody, floor);
    ASSERT_EQ(onWall.m_otherBody, wall);
    EXPECT_EQ(onFloor.m_hit.m_depth, 0.0f);
    EXPECT_NEAR(onWall.m_hit.m_depth, 0.05f, 1e-5f);
    EXPECT_NEAR(Z(ball), 0.5f, 1e-4f);
}
