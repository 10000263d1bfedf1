/*
 * Checks scalar ranges, nearest points, angles, intersections, intercept times and texture
 * coordinates against small tables worked out by hand. A typical test walks its table, calls the
 * function and compares, with vectors going through ExpectVector or ExpectVector2D. Output
 * arguments are often set to values no answer can have, so that a failed call can be seen to leave
 * them alone. The quad functions work as a pair: CalcQuadUVEquations fills two matrices once per
 * quad, and CalcUVFromPointInQuad then solves for one point at a time.
 */
#include "core/Geometry.h"

#include "support/TempDir.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace
{

constexpr float PI = 3.14159265f;

// Compares component by component with an absolute tolerance, so one wrong axis is reported by
// itself and the test goes on. The default suits coordinates of a few units; tests that pass
// through a matrix give a wider one.
void ExpectVector(const C3DVector& actual, const C3DVector& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The same check for two components, with the same default tolerance.
void ExpectVector2D(const C2DVector& actual, const C2DVector& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

} // namespace

TEST(Geometry, WrapToRangeIntoTheClosedRange)
{
    struct Case
    {
        // The range is closed, so both ends are possible answers. Whole widths are added or taken
        // away until x fits: 12.5 - 10 = 2.5, and 3.5 - 2 * 2 = -0.5. A value that would land on a
        // bound stops at the one it reaches first, so 20 gives 10 but -20 gives 0.
        float x, low, high, expected;
    } cases[] = {
        {10, 0, 10, 10}, {-10, 0, 10, 0}, {12.5f, 0, 10, 2.5f},  {-2.5f, 0, 10, 7.5f},
        {5, 0, 10, 5},   {0, 0, 10, 0},   {20, 0, 10, 10},       {-20, 0, 10, 0},
        {7, -1, 1, 1},   {-3, -1, 1, -1}, {-2.5f, -1, 1, -0.5f}, {3.5f, -1, 1, -0.5f},
        {3, 2, 2, 2}, // empty range: low, no division by zero
        {-100, 2, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(WrapToRange(c.x, c.low, c.high), c.expected)
            << c.x << " in " << c.low << ".." << c.high;
}

TEST(Geometry, IsInRangeTakesTheBoundsInEitherOrder)
{
    struct Case
    {
        // The bounds may be given in either order and both belong to the range. A comparison with
        // NaN is false, so the NaN case passes only if the function asks whether the value is
        // inside, not whether it is outside.
        float value, bound1, bound2;
        bool expected;
    } cases[] = {
        {0.5f, 0, 1, true},
        {0.5f, 1, 0, true},
        {1, 0, 1, true},
        {0, 1, 0, true},
        {1.01f, 1, 0, false},
        {-0.1f, 0, 1, false},
        {-0.1f, -0.1f, 1.1f, true},
        {NAN, 0, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInRange(c.value, c.bound1, c.bound2), c.expected)
            << c.value << " " << c.bound1 << " " << c.bound2;
}

TEST(Geometry, InterpolateTriangle)
{
    // The weights run along the edges from p0, as p0 + u(p1 - p0) + v(p2 - p0). For (0.25, 0.5)
    // that is x = 1 + 0.25 * 4 = 2, y = 2 + 0.5 * 4 = 4 and z = 3 + 0.5 * 4 = 5.
    const C3DVector p0(1, 2, 3), p1(5, 2, 3), p2(1, 6, 7);
    ExpectVector(InterpolateTriangle(C2DVector(0, 0), p0, p1, p2), p0);
    ExpectVector(InterpolateTriangle(C2DVector(1, 0), p0, p1, p2), p1);
    ExpectVector(InterpolateTriangle(C2DVector(0, 1), p0, p1, p2), p2);
    ExpectVector(InterpolateTriangle(C2DVector(0.25f, 0.5f), p0, p1, p2), C3DVector(2, 4, 5));
}

TEST(Geometry, EnforceMinimumSlope)
{
    struct Case
    {
        C3DVector v;
        // The least |z| per unit of horizontal length. (3, 4) is 5 long, so slope 0.5 asks for
        // 2.5. A smaller z is raised to that and keeps its sign, with zero going up; a steeper one
        // is left alone. A vector without horizontal part needs no height, so it stays as it is,
        // even when it is null.
        float slope;
        C3DVector expected;
    } cases[] = {
        {{3, 4, 1}, 0.5f, {3, 4, 2.5f}}, {{3, 4, -1}, 0.5f, {3, 4, -2.5f}},
        {{3, 4, 0}, 0.5f, {3, 4, 2.5f}}, {{3, 4, 5}, 0.5f, {3, 4, 5}},
        {{3, 4, -5}, 0.5f, {3, 4, -5}},  {{0, 0, 0.25f}, 0.5f, {0, 0, 0.25f}},
        {{0, 0, 0}, 0.5f, {0, 0, 0}},    {{3, 4, 1}, 0, {3, 4, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.v.x << " " << c.v.y << " " << c.v.z << " slope " << c.slope);
        ExpectVector(EnforceMinimumSlope(c.v, c.slope), c.expected);
    }
}

TEST(Geometry, ClosestPointsOnLinesAndSegments)
{
    const C3DVector a(0, 0, 0), b(10, 0, 0);
    struct Case
    {
        C3DVector p;
        // Position along the line in lengths of a-b, not clamped: x = 15 on a line of length 10
        // gives 1.5. The line version uses it as it is, the segment version holds it to 0..1 and
        // so ends at b.
        float t;
        C3DVector onLine, onSegment;
    } cases[] = {
        {{5, 3, 0}, 0.5f, {5, 0, 0}, {5, 0, 0}},
        {{15, 1, 2}, 1.5f, {15, 0, 0}, {10, 0, 0}},
        {{-3, 2, 0}, -0.3f, {-3, 0, 0}, {0, 0, 0}},
        {{10, 7, 0}, 1.0f, {10, 0, 0}, {10, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y << " " << c.p.z);
        EXPECT_FLOAT_EQ(ProjectOntoLine(a, b, c.p), c.t);
        ExpectVector(ClosestPointOnLine(a, b, c.p), c.onLine);
        ExpectVector(ClosestPointOnSegment(a, b, c.p), c.onSegment);

        // The line lies in the plane z = 0, so dropping z changes neither t nor the nearest point,
        // and the 2-D functions can share the table.
        const C2DVector a2(a.x, a.y), b2(b.x, b.y), p2(c.p.x, c.p.y);
        EXPECT_FLOAT_EQ(ProjectOntoLine2D(a2, b2, p2), c.t);
        ExpectVector2D(ClosestPointOnLine2D(a2, b2, p2), C2DVector(c.onLine.x, c.onLine.y));
        ExpectVector2D(ClosestPointOnSegment2D(a2, b2, p2), C2DVector(c.onSegment.x, c.onSegment.y));
    }
}

TEST(Geometry, SegmentEndsAreReturnedExactly)
{
    const C3DVector a(0.1f, 0.7f, 0.3f), b(1.3f, -0.9f, 2.1f);
    // About 0.37 of a length past b and slightly off the line, so the projection has to be clamped
    // to the end.
    const C3DVector beyondB = b + (b - a) * 0.37f + C3DVector(0.01f, 0.02f, 0.0f);
    const C3DVector atB = ClosestPointOnSegment(a, b, beyondB);
    // Compared exactly on purpose of the contract: a + (b - a) * 1 can differ from b in the last
    // bit, so a clamped result has to be the end point itself.
    EXPECT_EQ(atB.x, b.x);
    EXPECT_EQ(atB.y, b.y);
    EXPECT_EQ(atB.z, b.z);
    // Here the projection is negative: -4.1 * 1.2 + 4.3 * -1.6 = -11.8, so the answer is the
    // start, again bit for bit.
    const C2DVector atA =
        ClosestPointOnSegment2D(C2DVector(0.1f, 0.7f), C2DVector(1.3f, -0.9f), C2DVector(-4, 5));
    EXPECT_EQ(atA.x, 0.1f);
    EXPECT_EQ(atA.y, 0.7f);
}

TEST(Geometry, DegenerateLinesProjectToTheirStart)
{
    const C3DVector p(4, 5, 6);
    // Equal end points would mean a division by a zero length. The answer is t = 0, so both
    // nearest-point functions return the start.
    EXPECT_EQ(ProjectOntoLine(C3DVector(1, 2, 3), C3DVector(1, 2, 3), p), 0.0f);
    ExpectVector(ClosestPointOnLine(C3DVector(1, 2, 3), C3DVector(1, 2, 3), p), C3DVector(1, 2, 3));
    ExpectVector(ClosestPointOnSegment(C3DVector(1, 2, 3), C3DVector(1, 2, 3), p), C3DVector(1, 2, 3));

    // 5e-4 apart: below the 3-D limit (squared 2.5e-7 < 1e-6), above the 2-D one (1e-8).
    EXPECT_EQ(ProjectOntoLine(C3DVector(0, 0, 0), C3DVector(5e-4f, 0, 0), C3DVector(1e-3f, 0, 0)), 0.0f);
    EXPECT_FLOAT_EQ(ProjectOntoLine2D(C2DVector(0, 0), C2DVector(5e-4f, 0), C2DVector(1e-3f, 0)), 2.0f);
    // 5e-5 squared is 2.5e-9, below the 2-D limit as well, so this line too counts as a single
    // point.
    EXPECT_EQ(ProjectOntoLine2D(C2DVector(0, 0), C2DVector(5e-5f, 0), C2DVector(1e-3f, 0)), 0.0f);
}

TEST(Geometry, TriangleArea)
{
    // Half the length of the cross product of two edges: 4 * 3 / 2 = 6. The next triangle has base
    // 4 along z and height 3 along y, so its area is also 6. Points on one line or on top of each
    // other give 0.
    EXPECT_FLOAT_EQ(TriangleArea(C3DVector(0, 0, 0), C3DVector(4, 0, 0), C3DVector(0, 3, 0)), 6.0f);
    EXPECT_FLOAT_EQ(TriangleArea(C3DVector(1, 1, 1), C3DVector(1, 1, 5), C3DVector(1, 4, 3)), 6.0f);
    EXPECT_FLOAT_EQ(TriangleArea(C3DVector(0, 0, 0), C3DVector(1, 1, 1), C3DVector(3, 3, 3)), 0.0f);
    EXPECT_FLOAT_EQ(TriangleArea(C3DVector(2, 2, 2), C3DVector(2, 2, 2), C3DVector(3, 0, 0)), 0.0f);
}

TEST(Geometry, AnglesBetweenVectors)
{
    struct Case
    {
        C3DVector a, b;
        // The angle has no sign and lies between 0 and PI, whatever the lengths. A null vector has
        // no direction, and the answer is then 0 instead of a division by zero.
        float expected;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, PI / 2}, {{2, 0, 0}, {3, 0, 0}, 0}, {{1, 0, 0}, {-5, 0, 0}, PI},
        {{1, 1, 0}, {0, 3, 0}, PI / 4}, {{0, 0, 0}, {1, 0, 0}, 0}, {{1, 0, 0}, {0, 0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(AngleBetweenVectors(c.a, c.b), c.expected, 1e-6f);

    EXPECT_NEAR(AngleBetweenUnitVectors(C3DVector(0, 1, 0), C3DVector(0, 0, 1)), PI / 2, 1e-6f);
    // Rounding that pushes the dot product past 1 is clamped, not a NaN.
    EXPECT_EQ(AngleBetweenUnitVectors(C3DVector(1.0001f, 0, 0), C3DVector(1.0001f, 0, 0)), 0.0f);
    // The same at the other end: a dot product of about -1.0002 is held to -1, which gives PI.
    EXPECT_NEAR(AngleBetweenUnitVectors(C3DVector(1.0001f, 0, 0), C3DVector(-1.0001f, 0, 0)), PI, 1e-6f);
}

TEST(Geometry, IsPointRightOfLine2D)
{
    const C2DVector a(0, 0), b(0, 1); // pointing up: +x is to the right
    EXPECT_TRUE(IsPointRightOfLine2D(a, b, C2DVector(1, 0.5f)));
    EXPECT_FALSE(IsPointRightOfLine2D(a, b, C2DVector(-1, 0.5f)));
    EXPECT_FALSE(IsPointRightOfLine2D(a, b, C2DVector(0, 7))); // on the line
    // Turning the line round swaps the sides. A point exactly on it is right of neither direction.
    EXPECT_TRUE(IsPointRightOfLine2D(b, a, C2DVector(-1, 0.5f)));
}

TEST(Geometry, IntersectSegments2D)
{
    struct Case
    {
        C2DVector a1, b1, a2, b2;
        bool expected;
        // Both positions are also reported when the segments miss, as long as their lines cross.
        // In the fourth case the second line reaches y = 0 at 1 + 2 * t2 = 0, so t2 = -0.5 while
        // t1 = 1 / 4. Parallel lines, even overlapping ones, and a segment of no length give
        // FLT_MAX twice.
        float t1, t2;
        C2DVector point;
    } cases[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true, 0.5f, 0.5f, {1, 1}},        // crossing
        {{0, 0}, {1, 0}, {1, 0}, {1, 1}, true, 1, 0, {1, 0}},              // touching at the ends
        {{0, 0}, {1, 0}, {2, -1}, {2, 1}, false, 2, 0.5f, {2, 0}},         // lines cross beyond b1
        {{0, 0}, {4, 0}, {1, 1}, {1, 3}, false, 0.25f, -0.5f, {1, 0}},     // before a2
        {{0, 0}, {1, 0}, {0, 1}, {1, 1}, false, FLT_MAX, FLT_MAX, {9, 9}}, // parallel
        {{0, 0}, {2, 0}, {1, 0}, {3, 0}, false, FLT_MAX, FLT_MAX, {9, 9}}, // collinear, overlapping
        {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0.5f, 0.5f}, false, FLT_MAX, FLT_MAX, {9, 9}}, // a point
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a2.x << "," << c.a2.y << " - " << c.b2.x << "," << c.b2.y);
        // No two lines of the table cross at (9, 9), so finding it afterwards in the parallel
        // cases shows that the point was not written. The -1 in t1 and t2, in contrast, has to be
        // replaced in every case.
        C2DVector point(9, 9);
        float t1 = -1, t2 = -1;
        EXPECT_EQ(IntersectSegments2D(c.a1, c.b1, c.a2, c.b2, point, t1, t2), c.expected);
        EXPECT_FLOAT_EQ(t1, c.t1);
        EXPECT_FLOAT_EQ(t2, c.t2);
        ExpectVector2D(point, c.point);
    }
}

TEST(Geometry, IsPointOverTriangleIncludesTheEdgesAndEitherWinding)
{
    // The point is moved along the direction onto the triangle's plane and tested there, so its
    // height does not matter.
    const C3DVector a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), up(0, 0, 1);
    struct Case
    {
        C3DVector p;
        bool expected;
    } cases[] = {
        {{0.2f, 0.2f, 5}, true},   {{0.2f, 0.2f, -5}, true},   {{0.5f, 0, 3}, true},
        {{0, 0, 1}, true},         {{0.5f, 0.5f, 1}, true},    {{1, 1, 0}, false},
        {{-0.1f, 0.5f, 0}, false}, {{0.3f, -1e-3f, 9}, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.p.x << " " << k.p.y << " " << k.p.z);
        EXPECT_EQ(IsPointOverTriangle(k.p, a, b, c, up), k.expected);
        // b and c swapped: the winding turns round but the answer must not.
        EXPECT_EQ(IsPointOverTriangle(k.p, a, c, b, up), k.expected);
        // Neither the sign nor the length of the direction may matter, so it need not be a unit
        // vector.
        EXPECT_EQ(IsPointOverTriangle(k.p, a, b, c, C3DVector(0, 0, -2)), k.expected);
    }
    // Along a slanted direction the shadow moves: (2.2, 0.2, 2) - 2 * (1, 0, 1) lies inside.
    EXPECT_TRUE(IsPointOverTriangle(C3DVector(2.2f, 0.2f, 2), a, b, c, C3DVector(1, 0, 1)));
    // Straight above the triangle, but moved by -2 * (1, 0, 1) it lands at (-1.8, 0.2, 0),
    // outside.
    EXPECT_FALSE(IsPointOverTriangle(C3DVector(0.2f, 0.2f, 2), a, b, c, C3DVector(1, 0, 1)));
}

TEST(Geometry, ClosestPointOnTriangle)
{
    const C3DVector a(0, 0, 0), b(2, 0, 0), c(0, 2, 0), normal(0, 0, 1);
    struct Case
    {
        // Off the face the answer lies on the nearest edge or corner. (2, 2, 1) first drops to (2,
        // 2, 0), and the nearest point on the edge x + y = 2 is then (1, 1, 0).
        C3DVector p, expected;
    } cases[] = {
        {{0.5f, 0.5f, 3}, {0.5f, 0.5f, 0}}, // over the face: dropped onto it
        {{0.5f, 0.5f, -3}, {0.5f, 0.5f, 0}},
        {{2, 2, 1}, {1, 1, 0}},   // beside edge b-c
        {{1, -3, 0}, {1, 0, 0}},  // beside edge a-b
        {{-1, 1, 4}, {0, 1, 0}},  // beside edge c-a
        {{-1, -1, 0}, {0, 0, 0}}, // beyond corner a
        {{5, -1, 0}, {2, 0, 0}},  // beyond corner b
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.p.x << " " << k.p.y << " " << k.p.z);
        ExpectVector(ClosestPointOnTriangle(k.p, a, b, c, normal), k.expected);
    }
}

TEST(Geometry, CalcInterceptTime)
{
    struct Case
    {
        C3DVector start, velocity;
        float speed;
        bool expected;
        // The time when the target's distance from the origin equals speed * t, so 100 + 64t² =
        // 100t² gives t = 10 / 6. A target moving off at 10 against a shot of 5 has only the roots
        // -2 and -2/3, both in the past. With sideways speed 10 against 1, 100 + 100t² = t² has no
        // root. Equal speeds are answered with false, whether the target approaches or leaves.
        float t;
    } cases[] = {
        {{10, 0, 0}, {0, 0, 0}, 5, true, 2},      // standing still
        {{10, 0, 0}, {3, 0, 0}, 5, true, 5},      // running away, slower than the shot
        {{10, 0, 0}, {-5, 0, 0}, 15, true, 0.5f}, // running toward the origin
        {{0, 10, 0}, {8, 0, 0}, 10, true, 10.0f / 6.0f},
        {{10, 0, 0}, {10, 0, 0}, 5, false, 0}, // faster than the shot: only a past meeting
        {{0, 10, 0}, {10, 0, 0}, 1, false, 0}, // no meeting at all (negative discriminant)
        {{10, 0, 0}, {5, 0, 0}, 5, false, 0},  // equal speeds
        {{10, 0, 0}, {-5, 0, 0}, 5, false, 0}, // equal speeds, approaching
        {{0, 0, 0}, {0, 0, 0}, 5, false, 0},   // already there: t = 0 is not after the start
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.velocity.x << " " << c.velocity.y << " speed " << c.speed);
        float t = -7.0f;
        EXPECT_EQ(CalcInterceptTime(c.start, c.velocity, C3DVector(0, 0, 0), c.speed, t), c.expected);
        if (c.expected)
        {
            EXPECT_FLOAT_EQ(t, c.t);
            // Checks the time without relying on the table: where the target is at t, the shot
            // must have travelled exactly that far.
            const C3DVector target = c.start + c.velocity * t;
            EXPECT_NEAR(target.Length(), c.speed * t, 1e-4f);
        }
        else
        {
            EXPECT_EQ(t, -7.0f); // untouched
        }
    }
    float t = 0;
    // The target is 10 away from the given origin, not from zero, so t = 10 / 4.
    EXPECT_TRUE(CalcInterceptTime(C3DVector(11, 2, 3), C3DVector(0, 0, 0), C3DVector(1, 2, 3), 4, t));
    EXPECT_FLOAT_EQ(t, 2.5f); // measured from the origin given
}

TEST(Geometry, CalcUVToPositionMatrixMapsTheCorners)
{
    const C2DVector uv[3] = {{0.1f, 0.2f}, {0.9f, 0.3f}, {0.4f, 0.8f}};
    const C3DVector p[3] = {{1, 2, 3}, {4, 2, 3}, {1, 6, 8}};
    // Three corners fix the mapping completely. The uv point is passed as (u, v, 1), and the
    // constant 1 lets a plain matrix product add the offset that moves the uv origin to its
    // position.
    const COrientation m = CalcUVToPositionMatrix(uv[0], p[0], uv[1], p[1], uv[2], p[2]);
    for (int i = 0; i < 3; ++i)
        ExpectVector(m.RotateVector(C3DVector(uv[i].x, uv[i].y, 1)), p[i], 1e-4f);
    // The map is linear, so halfway along a uv edge must come out halfway along the edge in space;
    // the corners alone would not show that.
    const C2DVector mid((uv[0].x + uv[1].x) / 2, (uv[0].y + uv[1].y) / 2);
    ExpectVector(m.RotateVector(C3DVector(mid.x, mid.y, 1)), (p[0] + p[1]) * 0.5f, 1e-4f);
}

TEST(Geometry, CalcTriangleInverseBasisGivesEdgeAndNormalCoordinates)
{
    const C3DVector a(1, 1, 1), b(3, 1, 2), c(1, 4, 1);
    // Not scaled to unit length, so the third coordinate counts multiples of this vector, (3, 0,
    // -6). The order of the product matters: (b - a) x (c - a) would turn the sign of that
    // coordinate.
    const C3DVector normal = (c - a).Cross(b - a);
    const COrientation m = CalcTriangleInverseBasis(a, b, c);
    // Built from known shares of the two edges and the normal, which the matrix has to give back.
    // The matrix holds no position, so a is subtracted before it is applied.
    const C3DVector q = a + (b - a) * 0.25f + (c - a) * 0.5f + normal * 0.1f;
    ExpectVector(m.RotateVector(q - a), C3DVector(0.25f, 0.5f, 0.1f));
    ExpectVector(m.RotateVector(c - a), C3DVector(0, 1, 0));
}

TEST(Geometry, IsPointInsideEdge2D)
{
    const C2DVector a(0, 0), b(1, 0); // side true is below the edge (negative cross product)
    struct Case
    {
        C2DVector p;
        bool side;
        // Compared with the squared distance to the line, so no root is needed. A point on the
        // wrong side still passes if it is nearer than this: distance 1 passes with 1.21 but not
        // with 1.0. With tolerance 0 a point on the line belongs to side false only, so the two
        // sides never both claim it.
        float toleranceSquared;
        bool expected;
    } cases[] =
        {
            {{0.5f, -1}, true, 0, true},       {{0.5f, 1}, true, 0, false},
            {{0.5f, 1}, false, 0, true},       {{0.5f, 1}, true, 1.21f, true},
            {{0.5f, 1}, true, 1.0f, false}, // below the tolerance, strictly
            {{0.5f, 0}, true, 0, false},       {{0.5f, 0}, false, 0, true},
            {{0.5f, 0}, true, 1e-6f, true},    {{7, 0.01f}, true, 1e-4f, false},
            {{7, 0.01f}, true, 1.1e-4f, true}, // distance to the line, not segment
        };
    for (const Case& c : cases)
        EXPECT_EQ(IsPointInsideEdge2D(a, b, c.p, c.side, c.toleranceSquared), c.expected)
            << c.p.x << "," << c.p.y << " side " << c.side << " tol " << c.toleranceSquared;
}

TEST(Geometry, TrianglesCross2D)
{
    // An equilateral triangle of side 4, its middle at (2, 1.1547). The star case is the same
    // triangle turned half round about that middle, so its corners stick out 1.1547 beyond the
    // base's edges.
    const C2DVector base[3] = {{0, 0}, {4, 0}, {2, 3.4641016f}};
    struct Case
    {
        const char* name;
        C2DVector other[3];
        // How far the triangles have to reach through each other to count. The star's 1.1547 is
        // more than 0.05 but less than 2.0, which is why the same shape gives both answers.
        float tolerance;
        bool expected;
    } cases[] = {
        {"star", {{4, 2.3094011f}, {0, 2.3094011f}, {2, -1.1547005f}}, 0.05f, true},
        {"star within a wide tolerance", {{4, 2.3094011f}, {0, 2.3094011f}, {2, -1.1547005f}}, 2.0f, false},
        {"far apart", {{10, 10}, {11, 10}, {10, 11}}, 0.05f, false},
        {"inside", {{1.5f, 0.5f}, {2.5f, 0.5f}, {2, 1.5f}}, 0.05f, false},
        {"sharing an edge", {{4, 0}, {0, 0}, {2, -3}}, 0, false},
        {"crossing one edge", {{3, -1}, {5, -1}, {3, 1}}, 0.05f, false},
        {"same", {{0, 0}, {4, 0}, {2, 3.4641016f}}, 0, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(TrianglesCross2D(base, c.other, c.tolerance), c.expected) << c.name;
        // Neither triangle is special, so exchanging them must not change the answer.
        EXPECT_EQ(TrianglesCross2D(c.other, base, c.tolerance), c.expected) << c.name << " swapped";
    }
}

// Overlap, unlike crossing, includes a triangle inside the other, on top of it or folded over its
// neighbour; sharing an edge or touching within the tolerance is no overlap.
TEST(Geometry, TrianglesOverlap2D)
{
    const C2DVector base[3] = {{0, 0}, {4, 0}, {2, 3.4641016f}};
    struct Case
    {
        const char* name;
        C2DVector other[3];
        // The depth of overlap that is still forgiven. The triangle reaching 0.03 over the base's
        // lower edge is no overlap with 0.05, but is one with 0.01.
        float tolerance;
        // Containment, identical triangles and a single corner poking in are true here and false
        // for TrianglesCross2D; the star is true for both.
        bool expected;
    } cases[] = {
        {"star", {{4, 2.3094011f}, {0, 2.3094011f}, {2, -1.1547005f}}, 0.05f, true},
        {"far apart", {{10, 10}, {11, 10}, {10, 11}}, 0.05f, false},
        {"inside", {{1.5f, 0.5f}, {2.5f, 0.5f}, {2, 1.5f}}, 0.05f, true},
        {"same", {{0, 0}, {4, 0}, {2, 3.4641016f}}, 0.05f, true},
        {"same, turned round", {{4, 0}, {0, 0}, {2, 3.4641016f}}, 0, true},
        {"folded over the shared edge", {{4, 0}, {0, 0}, {2, 1}}, 0.05f, true},
        {"sharing an edge", {{4, 0}, {0, 0}, {2, -3}}, 0, false},
        {"sharing an edge, with a tolerance", {{4, 0}, {0, 0}, {2, -3}}, 0.05f, false},
        {"a corner past an edge", {{3, -1}, {5, -1}, {3, 1}}, 0.05f, true},
        {"reaching 0.03 in, within the tolerance", {{0, 0.03f}, {4, 0.03f}, {2, -3}}, 0.05f, false},
        {"reaching 0.03 in, beyond the tolerance", {{0, 0.03f}, {4, 0.03f}, {2, -3}}, 0.01f, true},
        // Corner to corner, the edges in line with the other's beyond their ends (diagonal cells of
        // a grid): touching, whatever the distance along the lines.
        {"touching at a corner, edges in line", {{4, 0}, {8, 0}, {6, -3.4641016f}}, 0.05f, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(TrianglesOverlap2D(base, c.other, c.tolerance), c.expected) << c.name;
        EXPECT_EQ(TrianglesOverlap2D(c.other, base, c.tolerance), c.expected) << c.name << " swapped";
    }
}

TEST(Geometry, ConvexPolygonsOverlap2D)
{
    const std::vector<C2DVector> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    // The same square with its corners in the opposite order, since the outward side of an edge
    // must not be assumed from the winding.
    const std::vector<C2DVector> clockwiseSquare = {{0, 0}, {0, 2}, {2, 2}, {2, 0}};
    struct Case
    {
        const char* name;
        std::vector<C2DVector> triangle; // exactly three corners: a fourth read would be caught
        // Works the other way round from TrianglesOverlap2D: a gap up to this size still counts as
        // overlap. The gap of 0.01 is therefore false with 0 and true with 0.05.
        float tolerance;
        bool expected;
    } cases[] = {
        {"overlapping", {{1, 1}, {3, 1}, {1, 3}}, 0, true},
        {"inside", {{0.5f, 0.5f}, {1, 0.5f}, {0.5f, 1}}, 0, true},
        {"around", {{-10, -10}, {10, -10}, {0, 20}}, 0, true},
        {"touching an edge", {{2, 0}, {3, 0}, {2, 2}}, 1e-3f, true},
        {"small gap", {{2.01f, 0}, {3, 0}, {2.01f, 2}}, 0, false},
        {"small gap within tolerance", {{2.01f, 0}, {3, 0}, {2.01f, 2}}, 0.05f, true},
        {"far apart", {{5, 5}, {6, 5}, {5, 6}}, 0.05f, false},
        {"beside a corner",
         {{2.5f, 1.5f}, {3.5f, 2.5f}, {1.5f, 3.5f}},
         0,
         false}, // separated by its own edge
    };
    for (const Case& c : cases)
    {
        const C2DVector* t = c.triangle.data();
        EXPECT_EQ(ConvexPolygonsOverlap2D(square.data(), 4, t, 3, c.tolerance), c.expected) << c.name;
        // Exchanged, so that the edges of both polygons have to be tried. The "beside a corner"
        // triangle overlaps the square in x and in y; only its own edge separates them, as 2x + y
        // is at most 6 on the square and at least 6.5 on the triangle.
        EXPECT_EQ(ConvexPolygonsOverlap2D(t, 3, square.data(), 4, c.tolerance), c.expected)
            << c.name << " swapped";
        EXPECT_EQ(ConvexPolygonsOverlap2D(clockwiseSquare.data(), 4, t, 3, c.tolerance), c.expected)
            << c.name << " clockwise";
    }
    // A polygon without corners or without data overlaps nothing, however wide the tolerance.
    EXPECT_FALSE(ConvexPolygonsOverlap2D(square.data(), 4, square.data(), 0, 1));
    EXPECT_FALSE(ConvexPolygonsOverlap2D(nullptr, 3, square.data(), 4, 1));
}

TEST(Geometry, QuadUVOfTheUnitSquareIsThePointItself)
{
    // Q2 = (0, 0), Q3 = (1, 0), Q1 = (0, 1), Q0 = (1, 1).
    const C3DVector quad[4] = {{1, 1, 1}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
    COrientation m1, m2;
    // Prepares the quad once; the loop then reuses both matrices for every point. The corners lie
    // in the plane z = 1, and the points are given with the same 1.
    CalcQuadUVEquations(quad, m1, m2);
    test::LogCapture log;
    const C2DVector points[] = {{0.25f, 0.75f}, {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 0.5f}, {0.9f, 0.1f}};
    for (const C2DVector& p : points)
    {
        // Well outside 0..1, so a result left unset cannot pass for a coordinate.
        C2DVector uv(-9, -9);
        ASSERT_TRUE(CalcUVFromPointInQuad(C3DVector(p.x, p.y, 1), m1, m2, uv));
        ExpectVector2D(uv, p);
    }
    // An empty log shows that no point, not even a corner, had two plausible solutions.
    EXPECT_EQ(log.Text(), "");
}

TEST(Geometry, QuadUVRoundTripInAnIrregularQuad)
{
    // No two sides are parallel, so u and v cannot be found by simple scaling along the sides as
    // in the square.
    const C3DVector q0(3, 2, 1), q1(1, 3, 1), q2(0, 0, 1), q3(4, 0, 1);
    const C3DVector quad[4] = {q0, q1, q2, q3};
    COrientation m1, m2;
    CalcQuadUVEquations(quad, m1, m2);
    test::LogCapture log;
    const C2DVector cases[] = {{0.5f, 0.5f}, {0.1f, 0.9f}, {0.8f, 0.3f}, {0, 0}, {1, 1}, {0.3f, 0}};
    for (const C2DVector& c : cases)
    {
        // The bilinear point: between Q2 + u(Q3 - Q2) at v = 0 and Q1 + u(Q0 - Q1) at v = 1.
        const C3DVector bottom = q2 + (q3 - q2) * c.x;
        // The point is built from a known (u, v), which the solver has to recover. For (0.5, 0.5)
        // the bottom point is (2, 0) and the top point (2, 2.5), so the solver gets (2, 1.25).
        const C3DVector top = q1 + (q0 - q1) * c.x;
        C2DVector uv;
        ASSERT_TRUE(CalcUVFromPointInQuad(bottom + (top - bottom) * c.y, m1, m2, uv));
        ExpectVector2D(uv, c, 1e-4f);
    }
    EXPECT_EQ(log.Text(), "");
}

TEST(Geometry, QuadUVWithoutASolution)
{
    // Every corner the same: no equation left to solve.
    const C3DVector point[4] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    COrientation m1, m2;
    CalcQuadUVEquations(point, m1, m2);
    // Has to survive the failed call unchanged, as the checks below show.
    C2DVector uv(-9, -9);
    EXPECT_FALSE(CalcUVFromPointInQuad(C3DVector(0.5f, 0.5f, 1), m1, m2, uv));
    EXPECT_EQ(uv.x, -9.0f);
    EXPECT_EQ(uv.y, -9.0f);
}

TEST(Geometry, QuadUVWarnsOfTwoPlausibleRootsAndTakesTheOneNearerTheMiddle)
{
    // A bow tie: Q1 and Q0 swapped, so the v lines cross inside.
    const C3DVector quad[4] = {{0, 1, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1}};
    COrientation m1, m2;
    CalcQuadUVEquations(quad, m1, m2);
    // Starts after the equations are set up, so the text holds only what the solve itself reports.
    test::LogCapture log;
    C2DVector uv;
    ASSERT_TRUE(CalcUVFromPointInQuad(C3DVector(0.25f, 0.25f, 1), m1, m2, uv));
    // Checked with an absolute tolerance, because a relative one around an expected zero would
    // allow almost no rounding.
    EXPECT_NEAR(uv.x, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(uv.y, 0.5f);
    EXPECT_TRUE(log.Text().starts_with("CalcUVFromPointInQuad: Warning multiple possible solutions: (u - "))
        << log.Text();
    // Both candidates for v are named, and 0.5 is the one returned above. Only the start and end
    // of the text are compared, leaving the printed u values out.
    EXPECT_TRUE(log.Text().ends_with("(v - 0.250000 or 0.500000)\n")) << log.Text();
}

TEST(Geometry, QuadUVOfANearlyRectangularQuadKeepsItsPrecision)
{
    // A decal quad laid far from the origin whose sides are parallel but for a thousandth: the
    // quadratic's leading term nearly vanishes and must not swallow the root.
    const C3DVector q2(1.892f, 3.5960f, 1), q3(2.282f, 3.5955f, 1), q1(1.892f, 3.1960f, 1), q0(2.282f, 3.1955f, 1);
    // The sides are about 0.39 and 0.4 long, and the upper and lower ones drop by only 0.0005 from
    // end to end.
    const C3DVector quad[4] = {q0, q1, q2, q3};
    COrientation m1, m2;
    CalcQuadUVEquations(quad, m1, m2);
    for (const C2DVector& c : {C2DVector(0.28f, 0.5f), C2DVector(0.72f, 0.1f), C2DVector(0.5f, 0.9f)})
    {
        const C3DVector bottom = q2 + (q3 - q2) * c.x;
        // For (0.28, 0.5) bottom is (2.0012, 3.59586) and top (2.0012, 3.19586), so the solver is
        // given (2.0012, 3.39586). v grows here as y falls.
        const C3DVector top = q1 + (q0 - q1) * c.x;
        C2DVector uv(-9, -9);
        ASSERT_TRUE(CalcUVFromPointInQuad(bottom + (top - bottom) * c.y, m1, m2, uv));
        // Wider than in the other quad tests, since small differences of coordinates near 3.6 lose
        // digits in float, yet tight enough to notice a lost root.
        ExpectVector2D(uv, c, 1e-3f);
    }
}
