/*
 * Tests ray, beam and combined intersection queries against boxes, spheres and triangles. A query
 * is filled with its end points, prepared by UpdateBounds and then asked about one shape at a
 * time; the answer is the return value and the details are left in m_hit. Distances in m_hit.m_t
 * are fractions of the way from start to end. Small cases are worked out by hand, and two random
 * tests compare the float code with double-precision references. Because a test writes to m_hit
 * even when it fails, most cases build a new query.
 */
#include "scene/Intersection.h"

#include "core/Geometry.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

namespace
{

const C3DVector kUp(0, 0, 1);
// The unit right triangle in the z = 0 plane, facing +z.
const C3DVector kC0(0, 0, 0), kC1(1, 0, 0), kC2(0, 1, 0);

// The extra flags are added to the defaults, so INTERSECT_DETAILS stays set. UpdateBounds comes
// last because it derives direction, length and bounds from the end points.
RayInfo MakeRay(const C3DVector& start, const C3DVector& end, uint32_t extraFlags = 0)
{
    RayInfo ray;
    ray.m_start = start;
    ray.m_end = end;
    ray.m_flags |= extraFlags;
    ray.UpdateBounds();
    return ray;
}

// The radius has to be set before UpdateBounds, since the bounds are widened by it.
BeamInfo MakeBeam(const C3DVector& start, const C3DVector& end, float radius, uint32_t extraFlags = 0)
{
    BeamInfo beam;
    beam.m_start = start;
    beam.m_end = end;
    beam.m_radius = radius;
    beam.m_flags |= extraFlags;
    beam.UpdateBounds();
    return beam;
}

void ExpectVector(const C3DVector& actual, const C3DVector& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(IntersectionQuery, ConstructionAndBounds)
{
    RayInfo ray;
    EXPECT_EQ(ray.m_kind, INTERSECTION_RAY);
    EXPECT_EQ(ray.m_flags, INTERSECT_DETAILS);
    EXPECT_EQ(ray.m_ignoredTag, 0);
    EXPECT_EQ(ray.m_hit.m_t, FLT_MAX);
    EXPECT_EQ(ray.m_hit.m_subIndex, -1);
    EXPECT_EQ(ray.m_hit.m_color.m_value, 0xFFFFFFFFu);
    ExpectVector(ray.m_bounds.m_max, C3DVector());
    EXPECT_EQ(BeamInfo().m_kind, INTERSECTION_BEAM);
    EXPECT_EQ(CMultiIntersection().m_kind, INTERSECTION_MULTI);

    ray = MakeRay({3, 0, 1}, {0, 4, 1});
    EXPECT_EQ(ray.m_flags, INTERSECT_DETAILS | INTERSECT_DIRECTION_VALID | INTERSECT_BOUNDS_VALID);
    EXPECT_FLOAT_EQ(ray.m_length, 5.0f);
    // A ray from (3, 0) to (0, 4) has length 5. The inverse uses 5 + 1e-6, which keeps a
    // zero-length ray from dividing by zero but leaves the direction very slightly shorter than a
    // unit vector.
    EXPECT_FLOAT_EQ(ray.m_inverseLength, 1.0f / (5.0f + 1e-6f));
    ExpectVector(ray.m_direction, C3DVector(-0.6f, 0.8f, 0) * (5.0f / (5.0f + 1e-6f)));
    // The bounds get a margin of 0.1 on each side: x from 0 to 3 becomes -0.1 to 3.1, and the flat
    // z = 1 becomes 0.9 to 1.1.
    ExpectVector(ray.m_bounds.m_min, {-0.1f, -0.1f, 0.9f});
    ExpectVector(ray.m_bounds.m_max, {3.1f, 4.1f, 1.1f});

    const BeamInfo beam = MakeBeam({0, 0, 0}, {1, 0, 0}, 0.5f);
    // Radius 0.5 plus the margin 0.1 widens the segment's bounds by 0.6.
    ExpectVector(beam.m_bounds.m_min, {-0.6f, -0.6f, -0.6f});
    ExpectVector(beam.m_bounds.m_max, {1.6f, 0.6f, 0.6f});

    RayInfo copy(ray);
    EXPECT_EQ(copy.m_end.y, 4.0f);
    EXPECT_EQ(copy.m_flags, ray.m_flags);
}

struct BoxCase
{
    const char* name;
    C3DVector start, end;
    bool hit;
    float t;
    C3DVector normal;
};

TEST(IntersectionQuery, RayAgainstBox)
{
    const CBox unit({0, 0, 0}, {1, 1, 1});
    // Along x from 5 to -5 the face x = 1 is met at (5 - 1) / 10 = 0.4 and x = 0 at 0.5, so 0.4
    // wins. From z = 3 to 0.5 the face z = 1 is met at 2 / 2.5 = 0.8. A start inside or on a face
    // gives t = 0 with the fixed normal (1, 0, 0), whatever the direction.
    const BoxCase cases[] = {
        {"start inside, any direction", {0.5f, 0.5f, 0.5f}, {-3, 7, 2}, true, 0.0f, {1, 0, 0}},
        {"start on a face counts as inside", {1, 0.5f, 0.5f}, {5, 0.5f, 0.5f}, true, 0.0f, {1, 0, 0}},
        {"two faces: the nearer, normal into the box",
         {5, 0.5f, 0.5f},
         {-5, 0.5f, 0.5f},
         true,
         0.4f,
         {-1, 0, 0}},
        {"entering through the minimum y face", {0.5f, -1, 0.5f}, {0.5f, 3, 0.5f}, true, 0.25f, {0, 1, 0}},
        {"one crossing: the end lies inside", {0.5f, 0.5f, 3}, {0.5f, 0.5f, 0.5f}, true, 0.8f, {0, 0, -1}},
        {"in the max-x face plane: never the x face", {1, -1, 0.5f}, {1, 2, 0.5f}, true, 1.0f / 3, {0, 1, 0}},
        {"both ends below on one axis", {-1, -1, 0.5f}, {-2, 3, 0.5f}, false, 0, {}},
        {"passing beside", {2, -1, 0.5f}, {2, 3, 0.5f}, false, 0, {}},
        {"stopping short", {5, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, false, 0, {}},
        {"zero length outside", {2, 2, 2}, {2, 2, 2}, false, 0, {}},
    };
    for (const BoxCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RayInfo ray = MakeRay(c.start, c.end);
        ASSERT_EQ(ray.IntersectBox(unit), c.hit);
        if (!c.hit)
            continue;
        EXPECT_NEAR(ray.m_hit.m_t, c.t, 1e-6f);
        ExpectVector(ray.m_hit.m_normal, c.normal);
        // The reported point must agree with t along the segment; for a start inside that is the
        // start itself.
        ExpectVector(ray.m_hit.m_point, c.start + (c.end - c.start) * c.t);
    }
}

TEST(IntersectionQuery, BeamAgainstBoxUsesTheGrownBox)
{
    const CBox unit({0, 0, 0}, {1, 1, 1});
    BeamInfo beam = MakeBeam({5, 0.5f, 0.5f}, {-5, 0.5f, 0.5f}, 0.5f);
    ASSERT_TRUE(beam.IntersectBox(unit));
    // The box grown by 0.5 has its face at x = 1.5, met at (5 - 1.5) / 10 = 0.35. The reported
    // point lies on the grown box, not on the original one.
    EXPECT_NEAR(beam.m_hit.m_t, 0.35f, 1e-6f);
    ExpectVector(beam.m_hit.m_point, {1.5f, 0.5f, 0.5f});
    // The grown box reaches y = 1.5, so a beam at y = 1.4 hits and one at 1.6 misses.
    beam = MakeBeam({0.5f, 1.4f, 5}, {0.5f, 1.4f, -5}, 0.5f);
    EXPECT_TRUE(beam.IntersectBox(unit));
    beam = MakeBeam({0.5f, 1.6f, 5}, {0.5f, 1.6f, -5}, 0.5f);
    EXPECT_FALSE(beam.IntersectBox(unit));
}

// The one-sided and two-sided tests have separate expectations because they differ for a ray from
// behind and for a point a hair outside the edge. The weights are compared only after a hit.
struct TriangleCase
{
    const char* name;
    C3DVector start, end;
    uint32_t flags;
    bool oneSided, twoSided;
    float w1, w2;
};

TEST(IntersectionQuery, RayAgainstTriangle)
{
    // With corners at the origin, (1, 0, 0) and (0, 1, 0), the weights of c1 and c2 are just the x
    // and y of the crossing. The one-sided test accepts a sum of 1.0000005, the two-sided one does
    // not. Flag 0x100 limits each weight on its own and not their sum, so (0.9, 0.9) hits and
    // (1.1, 0.5) misses.
    const TriangleCase cases[] = {
        {"through the middle from the front",
         {0.25f, 0.25f, 1},
         {0.25f, 0.25f, -1},
         255,
         true,
         true,
         0.25f,
         0.25f},
        {"from behind: two-sided only",
         {0.25f, 0.25f, -1},
         {0.25f, 0.25f, 1},
         255,
         false,
         true,
         0.25f,
         0.25f},
        {"on the edge c0-c1", {0.5f, 0, 1}, {0.5f, 0, -1}, 255, true, true, 0.5f, 0},
        {"on the hypotenuse", {0.5f, 0.5f, 1}, {0.5f, 0.5f, -1}, 255, true, true, 0.5f, 0.5f},
        {"on a corner", {1, 0, 1}, {1, 0, -1}, 255, true, true, 1, 0},
        {"weights summing to 1.0000005",
         {0.5f, 0.5000005f, 1},
         {0.5f, 0.5000005f, -1},
         255,
         true,
         false,
         0.5f,
         0.5000005f},
        {"outside the hypotenuse", {0.6f, 0.6f, 1}, {0.6f, 0.6f, -1}, 255, false, false, 0.6f, 0.6f},
        {"parallelogram (0.9, 0.9)", {0.9f, 0.9f, 1}, {0.9f, 0.9f, -1}, 0x100 | 255, true, true, 0.9f, 0.9f},
        {"beyond the parallelogram", {1.1f, 0.5f, 1}, {1.1f, 0.5f, -1}, 0x100, false, false, 1.1f, 0.5f},
        {"stopping short of the plane", {0.25f, 0.25f, 2}, {0.25f, 0.25f, 1}, 255, false, false, 0, 0},
        {"parallel to the plane", {0.25f, 0.25f, 1}, {0.5f, 0.25f, 1}, 255, false, false, 0, 0},
    };
    for (const TriangleCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RayInfo ray = MakeRay(c.start, c.end);
        const bool oneSided = ray.IntersectTriangle(kC0, kC1, kC2, kUp, c.flags, nullptr);
        EXPECT_EQ(oneSided, c.oneSided);
        if (oneSided)
        {
            EXPECT_EQ(ray.m_hit.m_kind, HIT_KIND_FACE);
            EXPECT_FLOAT_EQ(ray.m_hit.m_weight1, c.w1);
            EXPECT_FLOAT_EQ(ray.m_hit.m_weight2, c.w2);
            ExpectVector(ray.m_hit.m_normal, kUp);
        }
        // Uses its own ray, since the one-sided test has already written to the record of the
        // first.
        RayInfo twoSidedRay = MakeRay(c.start, c.end);
        const bool twoSided = twoSidedRay.IntersectTriangleTwoSided(kC0, kC1, kC2, kUp, c.flags, nullptr);
        EXPECT_EQ(twoSided, c.twoSided);
        if (twoSided)
        {
            EXPECT_NEAR(twoSidedRay.m_hit.m_weight1, c.w1, 1e-6f);
            EXPECT_NEAR(twoSidedRay.m_hit.m_weight2, c.w2, 1e-6f);
            // The normal faces the start.
            ExpectVector(twoSidedRay.m_hit.m_normal, c.start.z > 0 ? kUp : -kUp);
            EXPECT_NEAR(twoSidedRay.m_hit.m_point.z, 0.0f, 1e-6f);
        }
    }
}

TEST(IntersectionQuery, AFailedTestStillOverwritesTheRecord)
{
    // The ray crosses the plane halfway, at (0.6, 0.6), where the weights sum to 1.2. The test
    // fails, yet t changes from 0.1 to 0.5, so a caller that wants to keep its best hit must save
    // it first.
    RayInfo ray = MakeRay({0.6f, 0.6f, 1}, {0.6f, 0.6f, -1});
    ray.m_hit.m_t = 0.1f;
    EXPECT_FALSE(ray.IntersectTriangle(kC0, kC1, kC2, kUp, 255, nullptr));
    EXPECT_FLOAT_EQ(ray.m_hit.m_t, 0.5f);
    // A hit farther than the one held is still reported: keeping the nearest is the caller's work.
    ray = MakeRay({0.25f, 0.25f, 1}, {0.25f, 0.25f, -1});
    ray.m_hit.m_t = 0.1f;
    EXPECT_TRUE(ray.IntersectTriangle(kC0, kC1, kC2, kUp, 255, nullptr));
    EXPECT_FLOAT_EQ(ray.m_hit.m_t, 0.5f);
}

TEST(IntersectionQuery, RayAgainstSphere)
{
    const C3DVector centre(0, 0, 0);
    RayInfo ray = MakeRay({-5, 0, 0}, {5, 0, 0});
    ASSERT_TRUE(ray.IntersectSphere(centre, 1));
    // The near side of the sphere is at x = -1, reached after 4 of 10 units.
    EXPECT_NEAR(ray.m_hit.m_t, 0.4f, 1e-6f);
    ExpectVector(ray.m_hit.m_point, {-1, 0, 0});
    ExpectVector(ray.m_hit.m_normal, {-1, 0, 0});
    EXPECT_EQ(ray.m_hit.m_kind, HIT_KIND_SPHERE);

    // Without details only the fact of a hit.
    ray = MakeRay({-5, 0, 0}, {5, 0, 0});
    // Without details t is 0 and the kind stays empty, so such a query cannot rank hits by
    // distance.
    ray.m_flags &= ~INTERSECT_DETAILS;
    ASSERT_TRUE(ray.IntersectSphere(centre, 1));
    EXPECT_EQ(ray.m_hit.m_t, 0.0f);
    EXPECT_EQ(ray.m_hit.m_kind, HIT_KIND_NONE);

    // Starting inside: no hit unless asked for.
    ray = MakeRay({0.25f, 0, 0}, {5, 0, 0});
    EXPECT_FALSE(ray.IntersectSphere(centre, 1));
    ray = MakeRay({0.25f, 0, 0}, {5, 0, 0}, INTERSECT_START_INSIDE);
    ASSERT_TRUE(ray.IntersectSphere(centre, 1));
    EXPECT_EQ(ray.m_hit.m_t, 0.0f);
    // The depth is how far the start lies below the surface: 1 - 0.25 = 0.75. The normal points
    // from the centre towards the start.
    EXPECT_NEAR(ray.m_hit.m_depth, 0.75f, 1e-6f);
    ExpectVector(ray.m_hit.m_normal, {1, 0, 0}, 1e-5f);

    EXPECT_FALSE(MakeRay({-5, 1.5f, 0}, {5, 1.5f, 0}).IntersectSphere(centre, 1)) << "passes beside";
    EXPECT_FALSE(MakeRay({-5, 0, 0}, {-2, 0, 0}).IntersectSphere(centre, 1)) << "stops short";
    EXPECT_FALSE(MakeRay({2, 0, 0}, {5, 0, 0}).IntersectSphere(centre, 1)) << "moves away";
}

TEST(IntersectionQuery, BeamAgainstSphere)
{
    BeamInfo beam = MakeBeam({-5, 0, 0}, {5, 0, 0}, 0.5f);
    ASSERT_TRUE(beam.IntersectSphere({0, 0, 0}, 1));
    // The sphere is treated as if its radius were 1 + 0.5, so the beam's centre stops at x = -1.5,
    // and (5 - 1.5) / 10 = 0.35.
    EXPECT_NEAR(beam.m_hit.m_t, 0.35f, 1e-6f);
    // The point on the sphere's own surface.
    ExpectVector(beam.m_hit.m_point, {-1, 0, 0});

    beam = MakeBeam({0.2f, 0, 0}, {5, 0, 0}, 0.5f, INTERSECT_START_INSIDE);
    ASSERT_TRUE(beam.IntersectSphere({0, 0, 0}, 1));
    EXPECT_NEAR(beam.m_hit.m_depth, 0.8f, 1e-5f) << "1.5 - 0.2 reduced by the radius";
}

// The field t is compared only for face hits, so edge and corner cases carry a 0 there.
struct BeamCase
{
    const char* name;
    C3DVector start, end;
    float radius;
    uint32_t queryFlags;
    bool hit;
    uint16_t kind;
    float t;
};

TEST(IntersectionQuery, BeamAgainstTriangle)
{
    const float r = 0.1f;
    // The beam's line passes the corner c0 diagonally at a distance d.
    const auto pastCorner = [](float d) { return C3DVector(-d / std::sqrt(2.0f), -d / std::sqrt(2.0f), 0); };
    // Face contact happens when the centre is r above the plane: from z = 1 to -1 that is (1 -
    // 0.1) / 2 = 0.45. Edges and corners use 0.95 * 0.1 = 0.095 instead, so offsets of 0.09 hit
    // while 0.096 and 0.097 miss. The sliding beam is within reach of the plane from its start and
    // meets the edge at x = 0 before it gets over the face.
    const BeamCase cases[] = {
        {"the face, touching at the radius",
         {0.25f, 0.25f, 1},
         {0.25f, 0.25f, -1},
         r,
         0,
         true,
         HIT_KIND_FACE,
         0.45f},
        {"outside the face, within R but not 0.95 R of a corner", pastCorner(0.97f * r) + C3DVector(0, 0, 1),
         pastCorner(0.97f * r) + C3DVector(0, 0, -1), r, 0, false, 0, 0},
        {"outside the face, within 0.95 R of a corner", pastCorner(0.9f * r) + C3DVector(0, 0, 1),
         pastCorner(0.9f * r) + C3DVector(0, 0, -1), r, 0, true, HIT_KIND_SPHERE, 0},
        {"beside the edge c0-c1 within 0.95 R",
         {0.5f, -0.09f, 1},
         {0.5f, -0.09f, -1},
         r,
         0,
         true,
         HIT_KIND_EDGE,
         0},
        {"beside the edge c0-c1 beyond 0.95 R", {0.5f, -0.096f, 1}, {0.5f, -0.096f, -1}, r, 0, false, 0, 0},
        {"sliding along the plane into the face",
         {-1, 0.5f, 0.05f},
         {1, 0.5f, 0.05f},
         r,
         0,
         true,
         HIT_KIND_EDGE,
         0},
        {"starting inside the face's reach: no contact without the flag",
         {0.25f, 0.25f, 0.05f},
         {0.25f, 0.25f, -1},
         r,
         0,
         false,
         0,
         0},
        {"starting inside the face's reach with the flag",
         {0.25f, 0.25f, 0.05f},
         {0.25f, 0.25f, -1},
         r,
         INTERSECT_START_INSIDE,
         true,
         HIT_KIND_FACE,
         0.0f},
    };
    for (const BeamCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        BeamInfo beam = MakeBeam(c.start, c.end, c.radius, c.queryFlags);
        const bool hit = beam.IntersectTriangle(kC0, kC1, kC2, kUp, TRIANGLE_ALL, nullptr);
        ASSERT_EQ(hit, c.hit);
        // Checked before the early continue, so the radius must be unchanged after a miss as well.
        EXPECT_EQ(beam.m_radius, c.radius) << "the radius is restored";
        if (!hit)
            continue;
        EXPECT_EQ(beam.m_hit.m_kind, c.kind);
        if (c.kind == HIT_KIND_FACE)
        {
            EXPECT_NEAR(beam.m_hit.m_t, c.t, 1e-5f);
        }
    }
}

TEST(IntersectionQuery, BeamEdgeHitGivesTriangleWeights)
{
    // Beside edge 1 (c1-c2) at its middle: weights (1 - s, s) with s = 0.5.
    const C3DVector outward = C3DVector(1, 1, 0) * (0.05f / std::sqrt(2.0f));
    // The beam runs 0.05 outside the long edge: its centre passes the face by, but the edge is
    // within 0.095.
    BeamInfo beam = MakeBeam(C3DVector(0.5f, 0.5f, 1) + outward, C3DVector(0.5f, 0.5f, -1) + outward, 0.1f);
    // Shifting TRIANGLE_EDGE0 by one selects the next edge, c1-c2, and nothing else.
    ASSERT_TRUE(beam.IntersectTriangle(kC0, kC1, kC2, kUp, TRIANGLE_EDGE0 << 1, nullptr));
    EXPECT_EQ(beam.m_hit.m_kind, HIT_KIND_EDGE);
    EXPECT_NEAR(beam.m_hit.m_weight1, 0.5f, 1e-4f);
    EXPECT_NEAR(beam.m_hit.m_weight2, 0.5f, 1e-4f);
    // The touched point lies on the edge.
    ExpectVector(beam.m_hit.m_point, {0.5f, 0.5f, 0}, 1e-4f);

    // Unflagged edges and corners are not tested.
    beam = MakeBeam(C3DVector(0.5f, 0.5f, 1) + outward, C3DVector(0.5f, 0.5f, -1) + outward, 0.1f);
    // Only c0-c1 is flagged now, and the beam passes far from it, so nothing is hit.
    EXPECT_FALSE(beam.IntersectTriangle(kC0, kC1, kC2, kUp, TRIANGLE_EDGE0, nullptr));
}

TEST(IntersectionQuery, BeamTwoSidedFacesTheStart)
{
    BeamInfo beam = MakeBeam({0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, 0.1f);
    // From behind, the one-sided face test finds nothing. The two-sided test turns the normal
    // towards the start and meets the plane's reach at z = -0.1, after 0.9 of 2 units. Its flags
    // are 0, so the face is tested even when no edge or corner is chosen.
    EXPECT_FALSE(beam.IntersectFace(kC0, kC1, kC2, kUp));
    beam = MakeBeam({0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, 0.1f);
    ASSERT_TRUE(beam.IntersectTriangleTwoSided(kC0, kC1, kC2, kUp, 0, nullptr));
    ExpectVector(beam.m_hit.m_normal, -kUp);
    EXPECT_NEAR(beam.m_hit.m_t, 0.45f, 1e-5f);
}

// A query that reports a fixed hit, counting its calls.
class FixedQuery : public RayInfo
{
public:
    FixedQuery(float t, bool hits, const CBox& bounds, int* destroyed = nullptr)
        : m_fixedT(t), m_hits(hits), m_destroyed(destroyed)
    {
        // Set by hand because CMultiIntersection compares these bounds with a box to decide which
        // sub-queries to ask.
        m_bounds = bounds;
    }
    ~FixedQuery() override
    {
        // The counter lives outside the object, so it can still be read after the deletion.
        if (m_destroyed)
            ++*m_destroyed;
    }
    bool IntersectBox(const CBox&) override { return Report(); }
    bool IntersectSphere(const C3DVector&, float) override { return Report(); }
    bool IntersectTriangle(const C3DVector&, const C3DVector&, const C3DVector&, const C3DVector&, uint32_t,
                           const CBox*) override
    {
        return Report();
    }

    int m_calls = 0;

private:
    bool Report()
    {
        ++m_calls;
        // The distance is written even when the query reports a miss, so a combined query that
        // looked at t alone would pick the wrong one.
        m_hit.m_t = m_fixedT;
        return m_hits;
    }
    float m_fixedT;
    bool m_hits;
    int* m_destroyed;
};

TEST(IntersectionQuery, MultipleQueries)
{
    const CBox near({0, 0, 0}, {1, 1, 1});
    const CBox far({10, 0, 0}, {11, 1, 1});
    struct Case
    {
        const char* name;
        uint32_t flags;
        uint16_t index;
        float t;
    } cases[] = {{"first hit in list order", 0, 1, 0.7f}, {"nearest hit", INTERSECT_NEAREST, 2, 0.2f}};
    // List order is a miss at 0.1, a hit at 0.7, a hit at 0.2 and a far query at 0.05. Without
    // INTERSECT_NEAREST the first hit wins, index 1 at 0.7. With it index 2 at 0.2 wins, because
    // 0.1 belongs to a miss and 0.05 to a query whose bounds are elsewhere.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMultiIntersection multi;
        multi.m_flags |= c.flags;
        // multi owns these once they are added and deletes them at the end of each round, so their
        // call counts must be read before that.
        auto* misses = new FixedQuery(0.1f, false, near);
        auto* first = new FixedQuery(0.7f, true, near);
        auto* nearer = new FixedQuery(0.2f, true, near);
        auto* elsewhere = new FixedQuery(0.05f, true, far);
        for (GenericIntersection* q :
             {static_cast<GenericIntersection*>(misses), static_cast<GenericIntersection*>(first),
              static_cast<GenericIntersection*>(nearer), static_cast<GenericIntersection*>(elsewhere)})
            multi.Add(q);
        // Called after the last Add so that the union covers all four queries.
        multi.UpdateBounds();
        ExpectVector(multi.m_bounds.m_max, {11, 1, 1});
        // The box only touches the near queries' bounds: touching counts.
        ASSERT_TRUE(multi.IntersectBox(CBox({1, 1, 1}, {2, 2, 2})));
        // m_code holds the position in the list of the sub-query that gave the hit.
        EXPECT_EQ(multi.m_hit.m_code, c.index);
        EXPECT_FLOAT_EQ(multi.m_hit.m_t, c.t);
        EXPECT_EQ(elsewhere->m_calls, 0) << "bounds apart are skipped";
        // Without INTERSECT_NEAREST the walk stops at the first hit, so the query after it is not
        // called.
        EXPECT_EQ(nearer->m_calls, c.flags ? 1 : 0);

        // A triangle without a box reaches every sub-query.
        const int before = elsewhere->m_calls;
        // A null box switches off the bounds check. In first-hit mode the walk still ends at index
        // 1, so the far query gains a call only in nearest mode.
        multi.IntersectTriangle(kC0, kC1, kC2, kUp, 255, nullptr);
        EXPECT_EQ(elsewhere->m_calls, before + (c.flags ? 1 : 0));
    }
}

TEST(IntersectionQuery, MultipleQueryOwnership)
{
    int destroyed = 0;
    {
        CMultiIntersection multi;
        EXPECT_FALSE(multi.IntersectBox(CBox({0, 0, 0}, {1, 1, 1}))) << "empty";
        EXPECT_FALSE(multi.IntersectSphere({0, 0, 0}, 1));
        EXPECT_FALSE(multi.IntersectTriangle(kC0, kC1, kC2, kUp, 255, nullptr));
        multi.UpdateBounds();
        EXPECT_EQ(multi.m_flags & INTERSECT_BOUNDS_VALID, 0u) << "an empty list changes nothing";
        multi.Add(new FixedQuery(0.5f, true, CBox(), &destroyed));
        // Adding null is allowed, and the destructor must cope with it: the count below stays at
        // 1.
        multi.Add(nullptr);
    }
    EXPECT_EQ(destroyed, 1) << "the destructor deletes the sub-queries";

    // This query lives on the stack, so Clear(false) has to drop it undeleted before multi goes
    // away. It is declared after the counter and therefore destroyed before it, which keeps its
    // pointer valid to the end.
    FixedQuery kept(0.5f, true, CBox(), &destroyed);
    {
        CMultiIntersection multi;
        multi.Add(&kept);
        multi.Clear(false);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(IntersectionQuery, SmallGeometricTests)
{
    C3DVector point;
    // The arguments are a plane point, the plane normal, a line point and a line direction. From
    // (1, 1, 0) along (0, 0, 4) the plane z = 2 is reached halfway, at (1, 1, 2). The second line
    // runs parallel to the plane and gives false.
    ASSERT_TRUE(IntersectLinePlane({0, 0, 2}, {0, 0, 1}, {1, 1, 0}, {0, 0, 4}, point));
    ExpectVector(point, {1, 1, 2});
    EXPECT_FALSE(IntersectLinePlane({0, 0, 2}, {0, 0, 1}, {1, 1, 0}, {1, 0, 0}, point));

    const CBox box({0, 0, 0}, {1, 1, 1});
    // The box point nearest to x = 2 is at x = 1, exactly one radius away, and that counts. With
    // the centre at (2, 2) the distance is the square root of 2 and the sphere misses.
    EXPECT_TRUE(SphereTouchesBox({2, 0.5f, 0.5f}, 1, box, 3)) << "touching";
    EXPECT_FALSE(SphereTouchesBox({2, 2, 0.5f}, 1, box, 3));
    EXPECT_TRUE(SphereTouchesBox({0.5f, 0.5f, 9}, 1, box, 2)) << "z ignored with two axes";
    EXPECT_FALSE(SphereTouchesBox({0.5f, 0.5f, 9}, 1, box, 3));
}

TEST(IntersectionQuery, DegenerateAndNonFiniteInputNeverHit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const C3DVector nanPoint(nan, 0, 0);
    const CBox unit({0, 0, 0}, {1, 1, 1});
    struct Segment
    {
        const char* name;
        C3DVector start, end;
    } segments[] = {
        {"zero length", {0.25f, 0.25f, 1}, {0.25f, 0.25f, 1}},
        {"NaN start", nanPoint, {0.25f, 0.25f, -1}},
        {"NaN end", {0.25f, 0.25f, 1}, nanPoint},
        {"infinite end", {0.25f, 0.25f, 1}, {0.25f, 0.25f, -inf}},
    };
    for (const Segment& s : segments)
    {
        SCOPED_TRACE(s.name);
        // INTERSECT_START_INSIDE opens a further way to report a hit, so bad input is tried with
        // it and without it.
        for (uint32_t flags : {0u, INTERSECT_START_INSIDE})
        {
            RayInfo ray = MakeRay(s.start, s.end, flags);
            EXPECT_FALSE(ray.IntersectTriangle(kC0, kC1, kC2, kUp, 255, nullptr));
            EXPECT_FALSE(ray.IntersectTriangleTwoSided(kC0, kC1, kC2, kUp, 255, nullptr));
            // The sphere is far from each finite start, so the start-inside flag cannot give a
            // genuine hit here.
            EXPECT_FALSE(ray.IntersectSphere({5, 5, 5}, 1));
            // Moved by 5 along x because the usual start, (0.25, 0.25, 1), lies on a face of the
            // unit box and would rightly count as inside.
            EXPECT_FALSE(
                MakeRay(s.start + C3DVector(5, 0, 0), s.end + C3DVector(5, 0, 0)).IntersectBox(unit));
            BeamInfo beam = MakeBeam(s.start, s.end, 0.1f, flags);
            EXPECT_FALSE(beam.IntersectTriangle(kC0, kC1, kC2, kUp, TRIANGLE_ALL, nullptr));
            EXPECT_FALSE(beam.IntersectSphere({5, 5, 5}, 1));
        }
    }

    // Degenerate and non-finite triangles.
    const C3DVector triangles[][3] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
        {{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}},
    };
    // In turn: all corners in one point, corners on one line, a NaN corner and an infinite corner.
    for (const auto& tri : triangles)
    {
        // With the valid normal the rejection has to come from the corners themselves; the NaN
        // normal checks the plane test as well.
        for (const C3DVector& n : {kUp, C3DVector(nan, nan, nan)})
        {
            RayInfo ray = MakeRay({0.25f, 0.25f, 1}, {0.25f, 0.25f, -1});
            EXPECT_FALSE(ray.IntersectTriangle(tri[0], tri[1], tri[2], n, 255, nullptr));
            EXPECT_FALSE(ray.IntersectTriangleTwoSided(tri[0], tri[1], tri[2], n, 255, nullptr));
            BeamInfo beam = MakeBeam({0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}, 0.1f);
            EXPECT_FALSE(beam.IntersectTriangle(tri[0], tri[1], tri[2], n, TRIANGLE_ALL, nullptr));
        }
    }
    EXPECT_FALSE(MakeRay({-5, 0, 0}, {5, 0, 0}).IntersectSphere({nan, 0, 0}, 1));
    EXPECT_FALSE(MakeRay({-5, 0, 0}, {5, 0, 0}).IntersectSphere({0, 0, 0}, nan));
}

// Double-precision references.
struct DVec
{
    double x, y, z;
};
// Widening a float to double is exact, so the references work on the very values that the tested
// code receives.
DVec D(const C3DVector& v)
{
    return {v.x, v.y, v.z};
}
DVec operator-(DVec a, DVec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
DVec operator+(DVec a, DVec b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
DVec operator*(DVec a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
double Dot(DVec a, DVec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(DVec a)
{
    return std::sqrt(Dot(a, a));
}

// Barycentric weights (w1, w2) of p in the triangle's plane.
void Weights(DVec p, DVec a, DVec b, DVec c, double& w1, double& w2)
{
    // Writes q as w1 * e1 + w2 * e2, takes dot products with e1 and e2 and solves the two
    // equations. For the unit right triangle and p = (0.25, 0.5, 0), d11 = d22 = 1 and d12 = 0,
    // giving 0.25 and 0.5. A p off the plane gets the weights of its projection. det is 0 for a
    // triangle without area, so callers drop thin ones first.
    const DVec e1 = b - a, e2 = c - a, q = p - a;
    const double d11 = Dot(e1, e1), d12 = Dot(e1, e2), d22 = Dot(e2, e2);
    const double q1 = Dot(q, e1), q2 = Dot(q, e2);
    const double det = d11 * d22 - d12 * d12;
    w1 = (d22 * q1 - d12 * q2) / det;
    w2 = (d11 * q2 - d12 * q1) / det;
}

// The closest point of the triangle to p.
DVec ClosestOnTriangle(DVec p, DVec a, DVec b, DVec c)
{
    double w1, w2;
    Weights(p, a, b, c, w1, w2);
    // If the projection of p lies in the triangle, it is the closest point. Otherwise the closest
    // point is on the border, and the nearest of the three edge points is taken.
    if (w1 >= 0 && w2 >= 0 && w1 + w2 <= 1)
        return a + (b - a) * w1 + (c - a) * w2;
    const auto onSegment = [&](DVec s, DVec e)
    {
        const DVec d = e - s;
        double t = Dot(p - s, d) / Dot(d, d);
        // Clamping to the ends of the segment makes the corners candidates too.
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        return s + d * t;
    };
    DVec best = onSegment(a, b);
    for (DVec candidate : {onSegment(b, c), onSegment(c, a)})
        if (Length(candidate - p) < Length(best - p))
            best = candidate;
    return best;
}

// The fixed seed repeats the sequence on each run. All draws share one engine, so adding or
// skipping a draw changes every later case. The braces in Point make x, y and z be drawn in that
// order.
class RandomGeometry
{
public:
    C3DVector Point(float range)
    {
        std::uniform_real_distribution<float> d(-range, range);
        return {d(m_engine), d(m_engine), d(m_engine)};
    }
    float Uniform(float low, float high)
    {
        return std::uniform_real_distribution<float>(low, high)(m_engine);
    }

private:
    std::mt19937 m_engine{20261214};
};

TEST(IntersectionQuery, RayMatchesDoublePrecisionReferences)
{
    RandomGeometry random;
    int triangleHits = 0, sphereHits = 0;
    for (int i = 0; i < 12000; ++i)
    {
        const C3DVector c0 = random.Point(2), c1 = random.Point(2), c2 = random.Point(2);
        C3DVector n = (c1 - c0).Cross(c2 - c0);
        // The length of the cross product is twice the triangle's area. Thin triangles are left
        // out because their weights are too sensitive to rounding.
        if (n.Length() < 0.1f)
            continue;
        n.Normalize();
        const C3DVector start = random.Point(4), end = random.Point(4);

        const DVec s = D(start), e = D(end), a = D(c0), b = D(c1), c = D(c2), dn = D(n);
        const double d0 = Dot(s - a, dn), d1 = Dot(e - a, dn);
        // Keeps only segments that run from the front side towards the back, and drops those
        // nearly parallel to the plane.
        if (d0 - d1 > 1e-3)
        {
            const double t = d0 / (d0 - d1);
            double w1, w2;
            Weights(s + (e - s) * t, a, b, c, w1, w2);
            // The smallest distance to any limit of a hit; positive means a hit. With t = 0.4, w1
            // = 0.2 and w2 = 0.3 it is 0.2. Cases within 0.001 of the border are skipped, as float
            // and double may disagree there.
            const double margin = std::min({t, 1 - t, w1, w2, 1 - w1 - w2});
            if (std::fabs(margin) > 1e-3)
            {
                RayInfo ray = MakeRay(start, end);
                const bool hit = ray.IntersectTriangle(c0, c1, c2, n, 255, nullptr);
                ASSERT_EQ(hit, margin > 0) << i;
                if (hit)
                {
                    ++triangleHits;
                    EXPECT_NEAR(ray.m_hit.m_t, t, 1e-4) << i;
                    EXPECT_NEAR(ray.m_hit.m_weight1, w1, 1e-3) << i;
                    EXPECT_NEAR(ray.m_hit.m_weight2, w2, 1e-3) << i;
                }
                // The reversed segment crosses the same point from behind, so the two-sided test
                // must give the same answer.
                RayInfo twoSided = MakeRay(end, start);
                ASSERT_EQ(twoSided.IntersectTriangleTwoSided(c0, c1, c2, n, 255, nullptr), margin > 0) << i;
            }
        }

        const C3DVector centre = random.Point(2);
        const float radius = random.Uniform(0.2f, 1.5f);
        const DVec w = s - D(centre), dir = (e - s) * (1 / Length(e - s));
        // Solves |w + dir * x| = radius for the distance x, whose roots are -bq plus or minus the
        // square root of disc. A positive cq means that the start is outside the sphere.
        const double bq = Dot(w, dir), cq = Dot(w, w) - double(radius) * radius;
        const double disc = bq * bq - cq;
        const double length = Length(e - s);
        // Skips starts inside or almost on the sphere, and lines that nearly graze it, where
        // rounding would decide the result.
        if (cq < 1e-3 || std::fabs(disc) < 1e-3)
            continue;
        const double t1 = disc > 0 ? -bq - std::sqrt(disc) : -1;
        if (disc > 0 && (std::fabs(t1) < 1e-3 || std::fabs(t1 - length) < 1e-3))
            continue;
        const bool expected = disc > 0 && t1 > 0 && t1 < length;
        RayInfo ray = MakeRay(start, end);
        ASSERT_EQ(ray.IntersectSphere(centre, radius), expected) << i;
        if (expected)
        {
            ++sphereHits;
            // t1 is a distance along the ray, while m_t is a fraction of its length.
            EXPECT_NEAR(ray.m_hit.m_t, t1 / length, 1e-4) << i;
        }
    }
    // Guards against a run in which the filters above skip nearly everything and the test passes
    // without comparing much.
    EXPECT_GT(triangleHits, 100);
    EXPECT_GT(sphereHits, 100);
}

TEST(IntersectionQuery, BeamFaceContactsMatchBisection)
{
    RandomGeometry random;
    int faceHits = 0, misses = 0;
    for (int i = 0; i < 3000; ++i)
    {
        const C3DVector c0 = random.Point(2), c1 = random.Point(2), c2 = random.Point(2);
        C3DVector n = (c1 - c0).Cross(c2 - c0);
        if (n.Length() < 0.5f)
            continue;
        n.Normalize();
        const float radius = random.Uniform(0.05f, 0.4f);
        // Aimed near the triangle so that about half the beams touch it.
        const C3DVector start = random.Point(4);
        const C3DVector target =
            c0 + (c1 - c0) * random.Uniform(-0.3f, 1.0f) + (c2 - c0) * random.Uniform(-0.3f, 1.0f);
        // The end lies between 0.8 and 2 times the way to the target, so some beams stop before
        // the plane and others pass through.
        const C3DVector end = start + (target - start) * random.Uniform(0.8f, 2.0f);
        const DVec s = D(start), e = D(end), a = D(c0), b = D(c1), c = D(c2);
        // Keeps beams that start in front of the plane and clear of its reach, so the gap is
        // positive at t = 0 and the search below starts outside.
        if (Dot(s - a, D(n)) <= radius + 0.01 || Length(e - s) < 1.0)
            continue;

        // First contact of the swept centre with the triangle, by stepping then bisection.
        const auto gap = [&](double t)
        {
            // The gap is the distance from the centre to the triangle minus the radius: positive
            // while apart, zero at contact and negative when overlapping.
            const DVec p = s + (e - s) * t;
            return Length(p - ClosestOnTriangle(p, a, b, c)) - radius;
        };
        double contact = -1;
        const int steps = 2000;
        for (int k = 1; k <= steps && contact < 0; ++k)
        {
            double lo = double(k - 1) / steps, hi = double(k) / steps;
            if (gap(hi) > 0)
                continue;
            // The step before did not touch, so the contact lies between lo and hi. Sixty halvings
            // of that interval reach the limit of double precision, and hi stays on the touching
            // side.
            for (int iteration = 0; iteration < 60; ++iteration)
            {
                const double mid = (lo + hi) / 2;
                (gap(mid) > 0 ? lo : hi) = mid;
            }
            contact = hi;
        }

        BeamInfo beam = MakeBeam(start, end, radius);
        const bool hit = beam.IntersectTriangle(c0, c1, c2, n, TRIANGLE_ALL, nullptr);
        if (contact < 0)
        {
            // Edges and corners use 0.95 of the radius, so no contact at the full radius means none.
            ASSERT_FALSE(hit) << i;
            ++misses;
            continue;
        }
        // Contacts on the face, away from its edges.
        const DVec centre = s + (e - s) * contact;
        const DVec touched = ClosestOnTriangle(centre, a, b, c);
        double w1, w2;
        Weights(touched, a, b, c, w1, w2);
        // Contacts near an edge are left out because edges are tested with a smaller radius and
        // touch later than the reference says. Contacts at the very end of the path could go
        // either way.
        if (std::min({w1, w2, 1 - w1 - w2}) < 0.01 || contact > 0.999)
            continue;
        ASSERT_TRUE(hit) << i;
        EXPECT_EQ(beam.m_hit.m_kind, HIT_KIND_FACE) << i;
        EXPECT_NEAR(beam.m_hit.m_t, contact, 1e-4) << i;
        ++faceHits;
    }
    // Both outcomes must occur often enough, or the filters would have left one of the two
    // branches unchecked.
    EXPECT_GT(faceHits, 50);
    EXPECT_GT(misses, 50);
}

} // namespace
