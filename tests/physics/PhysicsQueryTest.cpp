// The world's ray and box queries over the real octree against plain loops over the test's own
// bodies: random rays (long and short, first and nearest) at sphere and triangle bodies, random
// boxes and tags, and rays that are not numbers or have no length.
#include "PhysicsWorldFixture.h"

#include "physics/CollisionTags.h"
#include "scene/Intersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace physicstest;

namespace
{

// Fills the world with seeded random bodies and puts the same question to it and to a loop that
// tests the bodies one by one, so that a body lost or wrongly added by the tree walk shows up.
// Populate must run first, because the loops read m_objects and the aimed rays pick their targets
// from it. The seeds are fixed, and each failure names its ray or box number so that it can be
// found again. The last test uses two hand-placed bodies and rays that must miss both.
constexpr int32_t kGroups[] = {1, 9, 10, 2, 5, 13};

class PhysicsQueries : public PhysicsWorldFixture
{
protected:
    // Even bodies are spheres and odd ones triangles. Heights are scaled by 0.2, which keeps
    // centres within 30 of the ground plane and packs the bodies closely enough for rays to meet
    // several.
    void Populate(uint32_t seed, int count)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> place(-150.0f, 150.0f);
        std::uniform_real_distribution<float> size(0.3f, 4.0f);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int i = 0; i < count; ++i)
        {
            const C3DVector centre(place(random), place(random), place(random) * 0.2f);
            QZCollisionShape* shape = nullptr;
            if (i % 2 == 0)
                shape = new CSphereCollisionShape(C3DVector(), size(random));
            else
            {
                const float s = size(random) * 2.0f;
                shape = Triangle(C3DVector(unit(random), unit(random), unit(random)) * s,
                                 C3DVector(unit(random), unit(random), unit(random)) * s,
                                 C3DVector(unit(random), unit(random), unit(random)) * s);
            }
            // Groups repeat every six bodies, so spheres get 1, 10 and 5 and triangles 9, 2 and
            // 13. The index 1000 + i is unique to the body, which lets a query tag exclude exactly
            // one.
            const int32_t group = kGroups[size_t(i) % std::size(kGroups)];
            AddWithKind(shape, i % 3 == 0 ? 1 : 3, MakeCollisionTag(group, 1000 + i), CXForm(centre));
        }
    }

    // The hit of a plain loop over every body: the nearest by (t - depth), or for a first-hit query
    // whether anything is hit at all. Returns the body, or null.
    CCollisionBody* BruteForce(const RayInfo& prototype, CIntersectionResult& best) const
    {
        CCollisionBody* bestBody = nullptr;
        float bestRank = FLT_MAX;
        for (const auto& object : m_objects)
        {
            CCollisionBody* body = object->GetCollisionBody();
            // Despite its name, m_ignoredTag is the query's own tag, so it goes first: its group
            // chooses the matrix row.
            if (!CanCollide(prototype.m_ignoredTag, body->GetCollisionTag()))
                continue;
            // Each body gets a fresh copy with a cleared hit, so an earlier hit cannot shorten or
            // alter the next test.
            RayInfo ray = prototype;
            ray.m_hit = CIntersectionResult();
            ray.UpdateBounds();
            if (!body->GetShape()->Intersect(ray))
                continue;
            const float rank = ray.m_hit.m_t - ray.m_hit.m_depth;
            // Depth moves a hit forward: t 0.50 with depth 0.10 ranks 0.40 and beats t 0.45 with
            // depth 0. On a tie the earlier body stays, and with no hit the caller's result is
            // left untouched.
            if (rank < bestRank)
            {
                bestRank = rank;
                best = ray.m_hit;
                bestBody = body;
            }
        }
        return bestBody;
    }
};

} // namespace

TEST_F(PhysicsQueries, RandomRaysFindWhatAPlainLoopFinds)
{
    Populate(1234, 400);
    std::mt19937 random(99);
    std::uniform_real_distribution<float> place(-160.0f, 160.0f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<size_t> pick(0, m_objects.size() - 1);
    int hits = 0;
    for (int i = 0; i < 10000; ++i)
    {
        const bool bLong = i % 2 == 0;
        // Together with bLong this goes through all four combinations in every four rays: long
        // nearest, short nearest, long first, short first.
        const bool bNearest = (i / 2) % 2 == 0;
        // Most rays are aimed through a body so that they hit something.
        const C3DVector target = i % 5 == 0 ? C3DVector(place(random), place(random), place(random) * 0.2f)
                                            : m_objects[pick(random)]->m_box.GetCenter();
        C3DVector direction(unit(random), unit(random), unit(random));
        // A random vector too short to normalize is replaced by +x, so that the ray keeps its
        // intended length.
        if (!direction.Normalize())
            direction = C3DVector(1, 0, 0);
        const float length = bLong ? 40.0f + 300.0f * std::fabs(unit(random)) : 2.0f + 17.0f * std::fabs(unit(random));
        RayInfo ray;
        // The target sits at 60% of the ray: with length 10, the ray starts 6 before it and ends 4
        // beyond.
        ray.m_start = target - direction * (length * 0.6f);
        ray.m_end = ray.m_start + direction * length;
        // Group 0 reaches all the bodies, while group 9 reaches all but those of 13. Group 13, set
        // on every seventh ray, reaches only those of 1 and 2. Index 7 belongs to no body, so the
        // groups alone filter.
        ray.m_ignoredTag = MakeCollisionTag(kGroups[size_t(i) % std::size(kGroups)] == 1 ? 0 : 9, 7);
        if (i % 7 == 0)
            ray.m_ignoredTag = MakeCollisionTag(13, 7);

        // Copied before the world's query, which writes its hit into ray. The world takes long and
        // nearest as arguments, but a shape called directly needs them as flags.
        RayInfo prototype = ray;
        prototype.m_flags |= (bLong ? INTERSECT_LONG : 0) | (bNearest ? INTERSECT_NEAREST : 0);
        CIntersectionResult expectedHit;
        CCollisionBody* expected = BruteForce(prototype, expectedHit);

        CCollisionBody* found = nullptr;
        const bool bHit = m_world->Intersect(ray, &found, ray.m_ignoredTag, bLong, bNearest);
        const std::string what = "ray " + std::to_string(i);
        // This holds for first-hit rays too: the loop finds a nearest body exactly when some body
        // is hit.
        ASSERT_EQ(bHit, expected != nullptr) << what;
        if (!bHit)
        {
            EXPECT_EQ(found, nullptr) << what;
            continue;
        }
        ++hits;
        if (bNearest)
        {
            EXPECT_EQ(found, expected) << what;
            EXPECT_NEAR(ray.m_hit.m_t, expectedHit.m_t, 1e-5f) << what;
        }
        else
        {
            // Any body the ray hits will do; it must be one, with its own parameter.
            ASSERT_NE(found, nullptr) << what;
            // The found body is tested alone, since the world may stop at a different body than
            // the loop's nearest.
            RayInfo check = prototype;
            check.m_hit = CIntersectionResult();
            check.UpdateBounds();
            ASSERT_TRUE(found->GetShape()->Intersect(check)) << what;
            EXPECT_TRUE(CanCollide(prototype.m_ignoredTag, found->GetCollisionTag())) << what;
            EXPECT_NEAR(ray.m_hit.m_t, check.m_hit.m_t, 1e-5f) << what;
        }
    }
    // The rays were aimed: most of them hit.
    EXPECT_GT(hits, 5000);
}

TEST_F(PhysicsQueries, RandomBoxesCollectWhatAPlainLoopCollects)
{
    Populate(777, 400);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> place(-160.0f, 160.0f);
    std::uniform_real_distribution<float> extent(0.0f, 30.0f);
    std::uniform_int_distribution<int32_t> group(0, 31);
    // 999 belongs to no body; the other values each match one body, which must then be left out
    // even if its box overlaps.
    std::uniform_int_distribution<int32_t> index(999, 1399);
    size_t total = 0;
    for (int i = 0; i < 1000; ++i)
    {
        const CBox box(C3DVector(place(random), place(random), place(random) * 0.2f), extent(random));
        const int32_t tag = MakeCollisionTag(group(random), index(random));
        std::vector<CCollisionBody*> expected;
        for (const auto& object : m_objects)
        {
            CCollisionBody* body = object->GetCollisionBody();
            const int32_t bodyTag = body->GetCollisionTag();
            // Here the row is the body's and the bit is the query's, the reverse of the ray test.
            // It matters only for group 0: no body's row has bit 0, so a box query with group 0
            // collects nothing. Only boxes are compared, not shapes.
            if (object->m_box.Overlaps(box) && GetCollisionTagIndex(bodyTag) != GetCollisionTagIndex(tag) &&
                (GetCollisionGroupRow(GetCollisionTagGroup(bodyTag)) >> GetCollisionTagGroup(tag) & 1u))
                expected.push_back(body);
        }
        std::vector<CCollisionBody*> found;
        m_world->GetCollidingBodies(box, found, tag);
        // The order in which the tree yields bodies is not part of the result, so both lists are
        // sorted by pointer before comparing.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(found, expected) << "box " << i;
        total += found.size();
    }
    // Guards against a run in which both lists are nearly always empty and agree without proving
    // anything.
    EXPECT_GT(total, 500u);
}

TEST_F(PhysicsQueries, RaysThatAreNotNumbersOrHaveNoLengthHitNothing)
{
    AddSphere(C3DVector(0, 0, 0), 2.0f, 0);
    Add(Triangle(C3DVector(10, -5, -5), C3DVector(10, 5, -5), C3DVector(10, 0, 5)), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        C3DVector start, end;
        const char* what;
    };
    // The point (10, 0, 0) lies inside the triangle, so touching a surface is not enough for a ray
    // without length; (5, 0, 0) lies between the sphere, which ends at x = 2, and the triangle.
    const Case cases[] = {
        {C3DVector(nan, 0, 0), C3DVector(5, 0, 0), "NaN start"},
        {C3DVector(-5, 0, 0), C3DVector(5, nan, 0), "NaN end"},
        {C3DVector(nan, nan, nan), C3DVector(nan, nan, nan), "all NaN"},
        {C3DVector(-inf, 0, 0), C3DVector(inf, 0, 0), "infinite"},
        {C3DVector(10, 0, 0), C3DVector(10, 0, 0), "zero length on the triangle"},
        {C3DVector(5, 0, 0), C3DVector(5, 0, 0), "zero length in the open"},
    };
    for (const Case& c : cases)
        for (bool bLong : {false, true})
            for (bool bNearest : {false, true})
            {
                RayInfo ray;
                ray.m_start = c.start;
                ray.m_end = c.end;
                CCollisionBody* body = nullptr;
                // The query is in group 0, whose row admits all groups, so a miss must come from
                // the ray itself and not from the matrix.
                EXPECT_FALSE(m_world->Intersect(ray, &body, MakeCollisionTag(0, 99), bLong, bNearest))
                    << c.what << " long " << bLong << " nearest " << bNearest;
                EXPECT_EQ(body, nullptr) << c.what;
            }
}
