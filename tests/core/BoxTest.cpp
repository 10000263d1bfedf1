/*
 * Pins down axis-aligned box arithmetic, plus the signed distance to a plane and the initial
 * values of a hit record. Most box tests start from one shared constant box, copy it when they
 * need to change it, and compare both corners through a common helper. A tolerance of 0 is used
 * where the float arithmetic comes out exact, and a small one where rotations round. Edge
 * behaviour is covered too: empty point sets, touching faces, flat ranges and fractions beyond 1.
 */
#include "core/Box.h"

#include "core/IntersectionResult.h"
#include "core/XForm.h"

#include "MathExpect.h"

#include <cfloat>
#include <cmath>

namespace
{

void ExpectBox(const CBox& box, const C3DVector& min, const C3DVector& max, float tolerance = 1e-5f)
{
    ExpectNear(box.m_min, min, tolerance);
    ExpectNear(box.m_max, max, tolerance);
}

// The three extents differ, so a result with two axes swapped cannot pass by accident.
const CBox UNIT_BOX(C3DVector(0, 0, 0), C3DVector(1, 2, 3));

} // namespace

TEST(Box, Construction)
{
    ExpectBox(CBox(), C3DVector(), C3DVector(), 0);
    // The corners may come in mixed order: each axis is sorted by itself, so x 3 and -3 become
    // -3..3 while y and z stay.
    ExpectBox(CBox(C3DVector(3, -1, 2), C3DVector(-3, 1, 5)), C3DVector(-3, -1, 2), C3DVector(3, 1, 5), 0);
    // With a scalar, the arguments are a centre and a half extent: 1 - 0.5 and 1 + 0.5 on x.
    ExpectBox(CBox(C3DVector(1, 2, 3), 0.5f), C3DVector(0.5f, 1.5f, 2.5f), C3DVector(1.5f, 2.5f, 3.5f), 0);
    ExpectBox(CBox(C3DVector(1, 2, 3), 0.0f), C3DVector(1, 2, 3), C3DVector(1, 2, 3), 0);
}

TEST(Box, BoundsOfPointsTrianglesAndBoxes)
{
    CBox box = UNIT_BOX;
    box.SetFromPoints(nullptr, 0);
    const C3DVector none[1] = {};
    box.SetFromPoints(none, 0); // no points: unchanged
    ExpectBox(box, UNIT_BOX.m_min, UNIT_BOX.m_max, 0);

    const C3DVector points[] = {{1, 5, -1}, {-2, 0, 0}, {0, 7, 3}};
    box.SetFromPoints(points, 3);
    ExpectBox(box, C3DVector(-2, 0, -1), C3DVector(1, 7, 3), 0);
    box.SetFromTriangle(points[2], points[0], points[1]);
    ExpectBox(box, C3DVector(-2, 0, -1), C3DVector(1, 7, 3), 0);

    // Grows only the sides the point lies beyond: max x goes from 1 to 5 and min z from -1 to -4,
    // while y 1 is already inside 0..7.
    box.AddPoint(C3DVector(5, 1, -4));
    ExpectBox(box, C3DVector(-2, 0, -4), C3DVector(5, 7, 3), 0);

    CBox unionBox;
    unionBox.SetUnion(UNIT_BOX, CBox(C3DVector(-1, 1, 1), C3DVector(0.5f, 4, 2)));
    ExpectBox(unionBox, C3DVector(-1, 0, 0), C3DVector(1, 4, 3), 0);
    CBox grown = UNIT_BOX;
    grown.AddBox(CBox(C3DVector(-1, 1, 1), C3DVector(0.5f, 4, 2)));
    ExpectBox(grown, unionBox.m_min, unionBox.m_max, 0);
}

TEST(Box, IntersectNeedsPositiveExtentOnEveryAxis)
{
    CBox out;
    EXPECT_TRUE(UNIT_BOX.Intersect(CBox(C3DVector(0.5f, -1, 1), C3DVector(4, 1, 2)), out));
    ExpectBox(out, C3DVector(0.5f, 0, 1), C3DVector(1, 1, 2), 0);

    // Touching on a face: the flat overlap is written, the answer is false.
    EXPECT_FALSE(UNIT_BOX.Intersect(CBox(C3DVector(1, 0, 0), C3DVector(2, 2, 3)), out));
    ExpectBox(out, C3DVector(1, 0, 0), C3DVector(1, 2, 3), 0);
    EXPECT_FALSE(UNIT_BOX.Intersect(CBox(C3DVector(5, 5, 5), C3DVector(6, 6, 6)), out));
}

TEST(Box, CornersAndFractions)
{
    // Bit 0 of the index selects max x, bit 1 max y and bit 2 max z, so index 5 is (1, 0, 3).
    const C3DVector expected[8] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {1, 2, 0},
                                   {0, 0, 3}, {1, 0, 3}, {0, 2, 3}, {1, 2, 3}};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(UNIT_BOX.GetCornerByIndex(i), expected[i]) << i;
        EXPECT_EQ(UNIT_BOX.GetCorner(i & 1, i & 2, i & 4), expected[i]) << i;
    }
    // Fractions are not clamped: 2 on the z extent of 3 gives 6, outside the box.
    EXPECT_EQ(UNIT_BOX.GetPointAtFractions(C3DVector(0.5f, 0.25f, 2)), C3DVector(0.5f, 0.5f, 6));
    EXPECT_EQ(UNIT_BOX.GetSize(), C3DVector(1, 2, 3));
    EXPECT_EQ(UNIT_BOX.GetCenter(), C3DVector(0.5f, 1, 1.5f));
}

TEST(Box, OutsideOffsetAndClosestPoint)
{
    // The offset leads from the closest box point to p and the distance is its length. For (4, 6,
    // -12) the closest point is (1, 2, 0), the offset (3, 4, -12) and the length sqrt(9 + 16 +
    // 144) = 13.
    struct Case
    {
        C3DVector p;
        C3DVector offset;
        float distance;
    } cases[] = {
        {{0.5f, 1, 1}, {0, 0, 0}, 0},     // inside: the point itself
        {{1, 2, 3}, {0, 0, 0}, 0},        // on a corner
        {{4, 1, 1}, {3, 0, 0}, 3},        // beyond max x
        {{-3, -4, 1}, {-3, -4, 0}, 5},    // below min x and y
        {{4, 6, -12}, {3, 4, -12}, 13},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(UNIT_BOX.GetOutsideOffset(c.p), c.offset);
        C3DVector point;
        float distance = -1;
        UNIT_BOX.GetClosestPoint(c.p, point, &distance);
        EXPECT_EQ(point, c.p - c.offset);
        EXPECT_FLOAT_EQ(distance, c.distance);
        UNIT_BOX.GetClosestPoint(c.p, point); // the distance is optional
    }
}

TEST(Box, WrapPointWrapsEachAxisIntoTheClosedRange)
{
    const CBox box(C3DVector(0, -1, 10), C3DVector(10, 1, 10));
    // x wraps down by the range of 10 to 2.5, and y wraps up by the range of 2 to 0.5.
    const C3DVector wrapped = box.WrapPoint(C3DVector(12.5f, -1.5f, 3));
    EXPECT_FLOAT_EQ(wrapped.x, 2.5f);
    EXPECT_FLOAT_EQ(wrapped.y, 0.5f);
    EXPECT_FLOAT_EQ(wrapped.z, 10.0f); // an empty range gives its low end
    // The upper bound belongs to the range, so x 10 stays 10 and does not become 0.
    EXPECT_EQ(box.WrapPoint(C3DVector(10, 1, 10)), C3DVector(10, 1, 10));
}

TEST(Box, TranslateExpandAndScale)
{
    CBox box = UNIT_BOX;
    box.Translate(C3DVector(1, 1, 1));
    ExpectBox(box, C3DVector(1, 1, 1), C3DVector(2, 3, 4), 0);
    box.Expand(C3DVector(1, 0, 0.5f));
    ExpectBox(box, C3DVector(0, 1, 0.5f), C3DVector(3, 3, 4.5f), 0);
    box = UNIT_BOX;
    // The centre (0.5, 1, 1.5) stays put: the x half extent 0.5 becomes 1.5, giving -1..2, and a
    // factor of 0 flattens z onto 1.5.
    box.ScaleAboutCenter(C3DVector(3, 1, 0));
    ExpectBox(box, C3DVector(-1, 0, 1.5f), C3DVector(2, 2, 1.5f), 0);
}

TEST(Box, TransformedBounds)
{
    // Rotation comes before translation: y 0..2 turns into x -2..0, and adding 10 gives 8..10.
    const CXForm quarterTurn(AxisAngle(C3DVector(0, 0, 1), 1.5707964f), C3DVector(10, 0, 0));
    const CBox moved = UNIT_BOX.GetTransformed(quarterTurn);
    // x forward turns to y, y turns to -x.
    ExpectBox(moved, C3DVector(8, 0, 0), C3DVector(10, 1, 3));
    ExpectBox(moved.GetInverseTransformed(quarterTurn), UNIT_BOX.m_min, UNIT_BOX.m_max);

    // A rotated box grows to hold all eight corners.
    const CXForm eighth(AxisAngle(C3DVector(0, 0, 1), 0.7853982f), C3DVector());
    const CBox cube(C3DVector(), 1.0f);
    const float r = std::sqrt(2.0f);
    ExpectBox(cube.GetTransformed(eighth), C3DVector(-r, -r, -1), C3DVector(r, r, 1));
}

TEST(Box, OverlapAndContainmentIncludeTheBounds)
{
    EXPECT_TRUE(UNIT_BOX.Overlaps(CBox(C3DVector(1, 2, 3), C3DVector(5, 5, 5)))); // touching a corner
    EXPECT_FALSE(UNIT_BOX.Overlaps(CBox(C3DVector(1.01f, 0, 0), C3DVector(5, 5, 5))));
    EXPECT_TRUE(UNIT_BOX.Overlaps(CBox(C3DVector(-1, -1, -1), C3DVector(5, 5, 5)))); // enclosing
    EXPECT_TRUE(UNIT_BOX.ContainsPoint(C3DVector(1, 0, 3)));
    EXPECT_FALSE(UNIT_BOX.ContainsPoint(C3DVector(1, -0.001f, 3)));
    EXPECT_TRUE(UNIT_BOX.ContainsBox(UNIT_BOX));
    // This box spans exactly 0..1 on each axis and fits flush; a half extent of 0.6 reaches -0.1
    // and sticks out.
    EXPECT_TRUE(UNIT_BOX.ContainsBox(CBox(C3DVector(0.5f, 0.5f, 0.5f), 0.5f)));
    EXPECT_FALSE(UNIT_BOX.ContainsBox(CBox(C3DVector(0.5f, 0.5f, 0.5f), 0.6f)));
}

TEST(Plane, SignedDistance)
{
    CPlane plane;
    // m_d is minus the dot product of normal and point, so the distance at z 7 is 7 - 2 = 5,
    // positive on the normal's side.
    plane.SetFromPointNormal(C3DVector(0, 0, 2), C3DVector(0, 0, 1));
    EXPECT_EQ(plane.m_d, -2.0f);
    EXPECT_FLOAT_EQ(DistanceToPlane(C3DVector(5, -3, 7), plane), 5.0f);
    EXPECT_FLOAT_EQ(DistanceToPlane(C3DVector(5, -3, 0), plane), -2.0f);
    EXPECT_FLOAT_EQ(DistanceToPlane(C3DVector(1, 1, 2), plane), 0.0f);
}

TEST(IntersectionResult, StartsEmpty)
{
    const CIntersectionResult hit;
    EXPECT_EQ(hit.m_t, FLT_MAX);
    EXPECT_EQ(hit.m_t, 3.4028235e38f);
    EXPECT_EQ(hit.m_subIndex, -1);
    EXPECT_EQ(hit.m_color.m_value, 0xFFFFFFFFu);
    EXPECT_EQ(hit.m_owner, nullptr);
    EXPECT_EQ(hit.m_kind, HIT_KIND_NONE);
    EXPECT_EQ(hit.m_code, 0);
    EXPECT_EQ(hit.m_weight1, 0.0f);
    EXPECT_EQ(hit.m_weight2, 0.0f);
    EXPECT_EQ(hit.m_depth, 0.0f);
    EXPECT_EQ(hit.m_point, C3DVector());
    EXPECT_EQ(hit.m_normal, C3DVector());
    EXPECT_EQ(hit.m_velocity, C3DVector());
}
