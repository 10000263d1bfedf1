// The physics world: creation and the global, the tag rule, the lists by kind, the hierarchy it
// fills, the query entry points and the step's guards and step times.
#include "PhysicsWorldFixture.h"

#include "core/IntersectionResult.h"
#include "physics/CollisionTags.h"
#include "scene/Intersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

using namespace physicstest;

// Follows a physics world from creation to stepping: its settings and global pointer, the tag
// rule, the lists, the queries and the step times. The first test makes its own world and expects
// the global to be null beforehand, so a test must not leave a world behind. In the fixture tests
// a body enters its list and the hierarchy when a collision object takes it, and queries then find
// it only if the tags allow. Update keeps an accepted step time for the whole world, while each
// enabled simple body carries its own rounding remainder from step to step.
TEST(PhysicsWorldGlobal, CreateCopiesTheSettingsAndDestroyClearsTheGlobal)
{
    EXPECT_EQ(GetPhysicsWorld(), nullptr);
    COctree octree;
    CPhysicsWorldSettings settings;
    settings.m_bounds = CBox(C3DVector(-1, -2, -3), C3DVector(4, 5, 6));
    settings.m_gravity = C3DVector(0, 0, -9.8f);
    settings.m_reserved[4] = 7;
    settings.m_hierarchy = &octree;
    CPhysicsWorld* world = CreatePhysicsWorld(&settings);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(GetPhysicsWorld(), world);
    // Changed after creation, so the -9.8 read below shows that the world keeps a copy of the
    // settings and not a pointer to the caller's.
    settings.m_gravity = C3DVector(1, 1, 1);
    EXPECT_EQ(world->GetSettings().m_bounds.m_max.z, 6.0f);
    EXPECT_EQ(world->GetGravity().z, -9.8f);
    EXPECT_EQ(world->GetSettings().m_reserved[4], 7);
    EXPECT_EQ(world->GetHierarchy(), &octree);
    EXPECT_FLOAT_EQ(world->m_penetrationClamp, 0.1f);
    EXPECT_FLOAT_EQ(world->m_correctionRate, 10.0f);
    EXPECT_FLOAT_EQ(world->m_correctionFraction, 0.05f);
    EXPECT_EQ(world->GetStepTime(), 0.0f);
    EXPECT_EQ(world->GetInverseStepTime(), 0.0f);
    // The counter starts at 1, so a query tag with index 0 shares its index with no body numbered
    // from here.
    EXPECT_EQ(world->NextBodyIndex(), 1);
    EXPECT_EQ(world->NextBodyIndex(), 2);
    for (uint32_t row = 0; row < COLLISION_GROUP_COUNT; ++row)
        EXPECT_EQ(world->GetGroupMatrix()[row], GetCollisionGroupRow(int32_t(row))) << row;
    DestroyPhysicsWorld(world);
    EXPECT_EQ(GetPhysicsWorld(), nullptr);
    // Null is accepted, which the fixture's TearDown needs when SetUp could not make a world.
    DestroyPhysicsWorld(nullptr);

    // Without settings every field is zero.
    world = CreatePhysicsWorld(nullptr);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->GetHierarchy(), nullptr);
    EXPECT_EQ(world->GetGravity().z, 0.0f);
    DestroyPhysicsWorld(world);
}

TEST(PhysicsWorldTags, CanCollideCases)
{
    struct Case
    {
        int32_t a, b;
        bool expected;
        const char* what;
    };
    // Equal indices rule a pair out even where the groups allow it. Otherwise group 0 as the first
    // argument reaches the other groups tried, but as the second it is not reached by 9, so the
    // order of the arguments matters. The remaining pairs are decided by the group matrix.
    const Case cases[] = {
        {MakeCollisionTag(9, 5), MakeCollisionTag(10, 5), false, "same index, groups allowed"},
        {MakeCollisionTag(0, 1), MakeCollisionTag(1, 2), true, "group-0 query"},
        {MakeCollisionTag(0, 1), MakeCollisionTag(20, 2), true, "group-0 query reaches group 20"},
        {MakeCollisionTag(9, 1), MakeCollisionTag(0, 2), false, "nothing reaches group 0"},
        {MakeCollisionTag(9, 1), MakeCollisionTag(20, 2), false, "group 20 only for group 0"},
        {MakeCollisionTag(9, 1), MakeCollisionTag(10, 2), true, "(9, 10)"},
        {MakeCollisionTag(10, 1), MakeCollisionTag(9, 2), true, "(10, 9)"},
        {MakeCollisionTag(9, 1), MakeCollisionTag(13, 2), false, "(9, 13)"},
        {MakeCollisionTag(13, 1), MakeCollisionTag(6, 2), true, "(13, 6)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPhysicsWorld::CanCollide(c.a, c.b), c.expected) << c.what;
    // The index sits above five bits of group: 5 * 32 + 9 = 169. Dividing by 32 gives back 5, with
    // 9 left over.
    EXPECT_EQ(MakeCollisionTag(9, 5), 169);
    EXPECT_EQ(GetCollisionTagGroup(169), 9);
    EXPECT_EQ(GetCollisionTagIndex(169), 5u);
}

using PhysicsWorldLists = PhysicsWorldFixture;

TEST_F(PhysicsWorldLists, EachKindGoesToItsListOnceAndItsOwnerIntoTheHierarchy)
{
    struct Case
    {
        int32_t kind;
        // Points at the world's own list and not at a copy, so the sizes and last entries read
        // below follow each AddBody.
        const std::vector<CCollisionBody*>* list;
        bool bStatic;
    };
    const Case cases[] = {
        {0, &m_world->GetStaticBodies(), true},   {1, &m_world->GetStaticBodies(), true},
        {2, &m_world->GetDynamicBodies(), false}, {3, &m_world->GetDynamicBodies(), false},
        {4, &m_world->GetDynamicBodies(), false}, {5, &m_world->GetSimpleBodies(), false},
        {6, &m_world->GetSimpleBodies(), false},
    };
    for (const Case& c : cases)
    {
        // The object's taking of the body adds it to the world, with no AddBody call here.
        // AddWithKind sets the kind before that, since the kind picks the list.
        CCollisionObject* object = AddWithKind(new CSphereCollisionShape(C3DVector(), 1.0f), c.kind,
                                               MakeCollisionTag(9, 100 + c.kind), CXForm(C3DVector(float(c.kind), 0, 0)));
        CCollisionBody* body = object->GetCollisionBody();
        EXPECT_EQ(c.list->back(), body) << c.kind;
        EXPECT_TRUE(object->IsInHierarchy()) << c.kind;
        EXPECT_EQ(object->IsStatic(), c.bStatic) << c.kind;
        EXPECT_TRUE(object->m_flags & BOUNDED_HAS_COLLISION_BODY);

        // Adding again leaves one entry, at the end.
        const size_t before = c.list->size();
        // The body is already listed, so these are its second and third adds. A duplicate entry
        // would make a walk over the list meet the same body again.
        m_world->AddBody(body);
        m_world->AddBody(body);
        EXPECT_EQ(c.list->size(), before) << c.kind;
        EXPECT_EQ(std::count(c.list->begin(), c.list->end(), body), 1) << c.kind;
        EXPECT_EQ(c.list->back(), body);
    }
    EXPECT_EQ(m_world->GetStaticBodies().size(), 2u);
    EXPECT_EQ(m_world->GetDynamicBodies().size(), 3u);
    EXPECT_EQ(m_world->GetSimpleBodies().size(), 2u);
}

TEST_F(PhysicsWorldLists, KindsAboveSixAreIgnoredAndRemovalLeavesListAndHierarchy)
{
    // A local body with no collision object around it: no list takes kind 7, so adding and
    // removing it must both leave the lists alone.
    CCollisionBody stray;
    stray.m_kind = 7;
    m_world->AddBody(&stray);
    m_world->RemoveBody(&stray);
    m_world->AddBody(nullptr);
    m_world->RemoveAndDeleteBody(nullptr);
    EXPECT_TRUE(m_world->GetStaticBodies().empty());
    EXPECT_TRUE(m_world->GetDynamicBodies().empty());
    EXPECT_TRUE(m_world->GetSimpleBodies().empty());

    CCollisionObject* first = AddSphere(C3DVector(0, 0, 0), 1.0f, 2);
    CCollisionObject* second = AddSphere(C3DVector(5, 0, 0), 1.0f, 2);
    CCollisionObject* third = AddSphere(C3DVector(10, 0, 0), 1.0f, 2);
    const auto& dynamic = m_world->GetDynamicBodies();
    ASSERT_EQ(dynamic.size(), 3u);
    EXPECT_EQ(dynamic[0], first->GetCollisionBody());
    EXPECT_EQ(dynamic[2], third->GetCollisionBody());

    // Taking out the middle one of three shows that the order is kept: the third moves from slot 2
    // to slot 1. The body is not deleted, as its object still owns it, and it is added again
    // below.
    m_world->RemoveBody(second->GetCollisionBody());
    EXPECT_FALSE(second->IsInHierarchy());
    ASSERT_EQ(dynamic.size(), 2u);
    EXPECT_EQ(dynamic[1], third->GetCollisionBody());
    // Nothing finds it any more.
    std::vector<CCollisionBody*> found;
    // The box covers x 3 to 7, while the neighbours at 0 and 10 end at 1 and start at 9, so only
    // the removed body could turn up.
    m_world->GetCollidingBodies(CBox(C3DVector(5, 0, 0), 2.0f), found, MakeCollisionTag(9, 1000));
    EXPECT_TRUE(found.empty());
    // Adding it again puts the owner back.
    m_world->AddBody(second->GetCollisionBody());
    EXPECT_TRUE(second->IsInHierarchy());
    m_world->GetCollidingBodies(CBox(C3DVector(5, 0, 0), 2.0f), found, MakeCollisionTag(9, 1000));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], second->GetCollisionBody());
}

using PhysicsWorldQueries = PhysicsWorldFixture;

TEST_F(PhysicsWorldQueries, IntersectSetsTheQueryAndWritesTheBodyOnlyOnAHit)
{
    CCollisionObject* sphere = AddSphere(C3DVector(0, 0, 0), 1.0f, 0);
    struct Case
    {
        bool bLong, bNearest;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}, Case{true, false}, Case{false, true}})
    {
        RayInfo ray;
        // Where the call will ask for false, the bit is set beforehand, so the checks show that
        // Intersect also clears flags and does not merely add them.
        ray.m_flags |= c.bLong ? 0 : INTERSECT_LONG;
        ray.m_flags |= c.bNearest ? 0 : INTERSECT_NEAREST;
        ray.m_start = C3DVector(-5, 0, 0);
        ray.m_end = C3DVector(5, 0, 0);
        CCollisionBody* body = nullptr;
        EXPECT_TRUE(m_world->Intersect(ray, &body, MakeCollisionTag(13, 0), c.bLong, c.bNearest));
        EXPECT_EQ(body, sphere->GetCollisionBody());
        EXPECT_EQ(ray.m_ignoredTag, MakeCollisionTag(13, 0));
        EXPECT_EQ((ray.m_flags & INTERSECT_LONG) != 0, c.bLong);
        EXPECT_EQ((ray.m_flags & INTERSECT_NEAREST) != 0, c.bNearest);
        // The hit is a fraction of the segment and not a distance: from x -5 to the surface at x
        // -1 is 4 of 10 units, so 0.4.
        EXPECT_NEAR(ray.m_hit.m_t, 0.4f, 1e-5f);
        EXPECT_NEAR(ray.m_hit.m_point.x, -1.0f, 1e-5f);
    }

    // A miss, a tag that may not meet the body's (same index), and a group that does not reach it.
    CCollisionBody* sentinel = reinterpret_cast<CCollisionBody*>(&sphere);
    struct Miss
    {
        C3DVector start, end;
        int32_t tag;
        const char* what;
    };
    const int32_t ownIndex = int32_t(GetCollisionTagIndex(sphere->GetCollisionBody()->GetCollisionTag()));
    // The first two tags use group 0, which reaches the sphere's group, so only the position or
    // the index can cause the miss. The third ray is aimed straight at the sphere with index 0,
    // which leaves the group as the cause.
    const Miss misses[] = {
        {C3DVector(-5, 3, 0), C3DVector(5, 3, 0), MakeCollisionTag(0, 0), "beside"},
        {C3DVector(-5, 0, 0), C3DVector(5, 0, 0), MakeCollisionTag(0, ownIndex), "its own index"},
        {C3DVector(-5, 0, 0), C3DVector(5, 0, 0), MakeCollisionTag(7, 0), "group 7 does not touch group 1"},
    };
    for (const Miss& m : misses)
    {
        RayInfo ray;
        ray.m_start = m.start;
        ray.m_end = m.end;
        CCollisionBody* body = sentinel;
        EXPECT_FALSE(m_world->Intersect(ray, &body, m.tag, false, true)) << m.what;
        EXPECT_EQ(body, sentinel) << m.what;
    }
}

TEST_F(PhysicsWorldQueries, CollidingBodiesReadTheCandidatesRowAndAppend)
{
    CCollisionObject* staticSphere = AddSphere(C3DVector(0, 0, 0), 1.0f, 0);  // group 1
    CCollisionObject* kinetic = AddSphere(C3DVector(3, 0, 0), 1.0f, 1);       // group 10
    // AddSphere leaves the tag to the rigid body, so a body in group 0 has to be made by hand.
    CCollisionObject* groupZero = AddWithKind(new CSphereCollisionShape(C3DVector(), 1.0f), 3,
                                              MakeCollisionTag(0, 50), CXForm(C3DVector(6, 0, 0)));
    // Covers x -7 to 13 and so holds all three spheres: which of them are found depends on the
    // tags alone.
    const CBox all(C3DVector(3, 0, 0), 10.0f);
    struct Case
    {
        int32_t tag;
        std::vector<CCollisionObject*> expected;
        const char* what;
    };
    // The candidate's row is searched for the query's group, the reverse of a query reading its
    // own row. That is why a group-0 query finds only the group-0 body here, although CanCollide
    // lets group 0 reach group 1.
    const std::vector<Case> cases = {
        // Row 1 holds 9 and row 10 holds 9; row 0 holds every group.
        {MakeCollisionTag(9, 999), {staticSphere, kinetic, groupZero}, "group 9"},
        // Row 1 and row 10 hold no 0; row 0 does.
        {MakeCollisionTag(0, 999), {groupZero}, "group-0 query: only the group-0 candidate's row"},
        // Row 1 holds 13, row 10 does not.
        {MakeCollisionTag(13, 999), {staticSphere, groupZero}, "group 13"},
        // Same index as the kinetic body.
        {MakeCollisionTag(9, int32_t(GetCollisionTagIndex(kinetic->GetCollisionBody()->GetCollisionTag()))),
         {staticSphere, groupZero},
         "own index"},
    };
    for (const Case& c : cases)
    {
        // Placed in the vector before the query and expected to stay in front, which shows that
        // results are appended and nothing is cleared. It is never followed, and is erased before
        // the comparison.
        CCollisionBody* marker = reinterpret_cast<CCollisionBody*>(&m_objects);
        std::vector<CCollisionBody*> found{marker};
        m_world->GetCollidingBodies(all, found, c.tag);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0], marker) << c.what;
        found.erase(found.begin());
        std::vector<CCollisionBody*> expected;
        for (CCollisionObject* object : c.expected)
            expected.push_back(object->GetCollisionBody());
        // Both sides are sorted by address, so the order in which the query meets the bodies does
        // not matter.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.what;
    }
}

TEST_F(PhysicsWorldQueries, SurfaceVelocityIsZeroForHitsOnAnythingButAMesh)
{
    CIntersectionResult hit;
    // Starts non-zero, so the zero length below must have been written and cannot be a leftover.
    C3DVector velocity(1, 2, 3);
    m_world->GetMeshSurfaceVelocity(velocity, hit);
    EXPECT_EQ(velocity.Length(), 0.0f);
}

using PhysicsWorldStep = PhysicsWorldFixture;

TEST_F(PhysicsWorldStep, UpdateKeepsDtAndItsInverseAndRefusesBadSteps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A guard of dt <= 0 alone would let two of these through: NaN makes the comparison false, and
    // positive infinity is greater than zero.
    for (float bad : {0.0f, -0.1f, nan, inf, -inf})
    {
        m_world->Update(bad);
        EXPECT_EQ(m_world->GetStepTime(), 0.0f) << bad;
        EXPECT_EQ(m_world->GetInverseStepTime(), 0.0f) << bad;
    }
    m_world->Update(0.04f);
    EXPECT_FLOAT_EQ(m_world->GetStepTime(), 0.04f);
    EXPECT_FLOAT_EQ(m_world->GetInverseStepTime(), 25.0f);
    // A refused step leaves the last accepted one in place: 0.04 stays and is not reset to 0.
    m_world->Update(-1.0f);
    EXPECT_FLOAT_EQ(m_world->GetStepTime(), 0.04f);
}

TEST(PhysicsStepTime, TheRemainderCarriesWhatRoundingLost)
{
    struct Case
    {
        double remainder;
        float dt;
        float step;
    };
    const float sixtieth = 1.0f / 60.0f;
    // Floats near 0.5 lie about 6e-8 apart, so adding 1e-12 leaves the step at 0.5 and all of it
    // is carried on. Near 1/60 they lie about 1.9e-9 apart: 1e-9 is just over half of that, so the
    // step rounds up by one float and the new remainder is negative, about -0.9e-9.
    const Case cases[] = {
        {0.0, sixtieth, sixtieth},
        {0.25, 0.5f, 0.75f},
        {1e-12, 0.5f, 0.5f},
        {1e-9, sixtieth, float(1e-9 + double(sixtieth))},
        {-3e-9, 0.1f, float(-3e-9 + double(0.1f))},
    };
    for (const Case& c : cases)
    {
        double remainder = c.remainder;
        const float step = TakeStepTime(remainder, c.dt);
        EXPECT_EQ(step, c.step) << c.remainder;
        // Nothing is lost: the step and the new remainder add up to the sum exactly.
        EXPECT_EQ(double(step) + remainder, c.remainder + double(c.dt)) << c.remainder;
        EXPECT_LT(std::fabs(remainder), 1e-8) << c.remainder;
    }
}

TEST_F(PhysicsWorldStep, SimpleBodiesCarryTheirRemainderUnlessDisabled)
{
    CCollisionObject* awake = AddWithKind(new CSphereCollisionShape(C3DVector(), 0.5f), 5, MakeCollisionTag(9, 400));
    CCollisionObject* disabled =
        AddWithKind(new CSphereCollisionShape(C3DVector(), 0.5f), 6, MakeCollisionTag(9, 401));
    disabled->GetCollisionBody()->SetDisabled(true);
    // Both start from a non-zero remainder, so one that was left alone can be told from one reset
    // to 0.
    awake->GetCollisionBody()->m_stepRemainder = 1e-9;
    disabled->GetCollisionBody()->m_stepRemainder = 1e-9;
    double expected = 1e-9;
    // Repeats the world's three roundings beside it, because the remainder of one step feeds the
    // next. The result can then be compared exactly.
    for (int i = 0; i < 3; ++i)
    {
        m_world->Update(0.1f);
        TakeStepTime(expected, 0.1f);
    }
    EXPECT_EQ(awake->GetCollisionBody()->m_stepRemainder, expected);
    // Without this the test could pass with nothing carried. Floats near 0.1 lie about 7.5e-9
    // apart, so 1e-9 does not move the step, and the remainder changes only by the rounding of the
    // double sum, around 1e-17. A comparison with a tolerance would miss that.
    EXPECT_NE(expected, 1e-9);
    EXPECT_EQ(disabled->GetCollisionBody()->m_stepRemainder, 1e-9);
}
