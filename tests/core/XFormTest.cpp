/*
 * Checks a transform made of three orientation rows and a position: building it, mapping points,
 * inverting, concatenating, aiming at a target, converting to a matrix and interpolating. Two
 * fixtures feed many of the tests, a rigid transform and a scaled, mirrored one, because the rigid
 * inverses hold only for the first. Results are often checked by a round trip or by mapping a
 * point in two ways rather than by listing expected numbers. A tolerance of zero marks the places
 * where a result must be identical, such as untouched transforms and calls whose output is also an
 * input.
 */
#include "core/XForm.h"

#include "MathExpect.h"

#include <cmath>
#include <limits>

namespace
{

CXForm Rigid()
{
    return CXForm(AxisAngle(C3DVector(1, -2, 0.5f), 0.7f), C3DVector(3, -1, 2));
}

// A transform with unequal scale and a reflection, which only the general inverse undoes.
CXForm Scaled()
{
    // The factors multiply to 2 * 0.5 * -3 = -3, so the volume changes and handedness flips. The
    // final false leaves the position unscaled.
    CXForm x = Rigid();
    x.ScaleAxes(2, 0.5f, -3, false);
    return x;
}

// Compares rows and position with one tolerance; passing 0 demands equal values.
void ExpectNear(const CXForm& actual, const CXForm& expected, float tolerance = 1e-5f)
{
    ExpectNear(actual.m_orientation, expected.m_orientation, tolerance);
    ExpectNear(actual.m_position, expected.m_position, tolerance);
}

} // namespace

TEST(XForm, ConstructionAndIdentity)
{
    EXPECT_TRUE(CXForm().IsIdentity(0));
    const CXForm at(C3DVector(1, 2, 3));
    EXPECT_TRUE(at.m_orientation.IsEqual(COrientation()));
    EXPECT_EQ(at.m_position, C3DVector(1, 2, 3));
    CXForm x = Rigid();
    x.SetIdentity();
    EXPECT_TRUE(x.IsIdentity(0));
    x.Assign(Rigid());
    ExpectNear(x, Rigid(), 0);
}

TEST(XForm, TransformPointAndItsInverse)
{
    const CXForm x(COrientation({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), C3DVector(10, 20, 30));
    // 1*(0, 1, 0) + 2*(-1, 0, 0) + 3*(0, 0, 1) = (-2, 1, 3), and adding the position gives (8, 21,
    // 33).
    EXPECT_EQ(x.TransformPoint(C3DVector(1, 2, 3)), C3DVector(8, 21, 33));
    EXPECT_EQ(x.InverseTransformPoint(C3DVector(8, 21, 33)), C3DVector(1, 2, 3));
    // The 2D form treats z as 0 and drops the resulting z, so x and y match the 3D case above.
    const C2DVector uv = x.TransformPoint2D(1, 2);
    EXPECT_EQ(uv, C2DVector(8, 21));

    const CXForm r = Rigid();
    ExpectNear(r.InverseTransformPoint(r.TransformPoint(C3DVector(-4, 5, 0.5f))), C3DVector(-4, 5, 0.5f));
}

TEST(XForm, IsIdentityWithZeroToleranceIsExact)
{
    CXForm x;
    x.m_position.z = 1e-9f;
    EXPECT_FALSE(x.IsIdentity(0));
    EXPECT_TRUE(x.IsIdentity(1e-6f));
    x.m_position.z = 0;
    x.m_orientation.m_rows[2].z = 1.0f + 2e-6f;
    EXPECT_FALSE(x.IsIdentity(1e-6f));
    EXPECT_TRUE(x.IsIdentity(1e-5f));
}

TEST(XForm, IsNearlyEqualComparesPositionAndEachRow)
{
    const CXForm a;
    CXForm b;
    // The offset has length 0.5. The limits 0.51 and 0.49 show that distance is compared:
    // component by component, 0.3 and 0.4 would both pass at 0.49.
    b.m_position = C3DVector(0.3f, 0.4f, 0);
    EXPECT_TRUE(a.IsNearlyEqual(b, 0.51f, 0));
    EXPECT_FALSE(a.IsNearlyEqual(b, 0.49f, 1));
    b.m_position = C3DVector();
    b.m_orientation.m_rows[1] = C3DVector(0, 1, 0.1f);
    EXPECT_TRUE(a.IsNearlyEqual(b, 0, 0.11f));
    // A generous position limit does not make up for a row that is too far off.
    EXPECT_FALSE(a.IsNearlyEqual(b, 1, 0.09f));
}

TEST(XForm, ScaleAxesScalesRowsAndOptionallyThePosition)
{
    CXForm x(C3DVector(1, 1, 1));
    x.ScaleAxes(2, 3, 4, false);
    EXPECT_EQ(x.m_orientation.m_rows[0], C3DVector(2, 0, 0));
    EXPECT_EQ(x.m_orientation.m_rows[1], C3DVector(0, 3, 0));
    EXPECT_EQ(x.m_orientation.m_rows[2], C3DVector(0, 0, 4));
    EXPECT_EQ(x.m_position, C3DVector(1, 1, 1));
    x.ScaleAxes(1, 1, 1, false);
    // The position is still (1, 1, 1) here, so each of its components simply becomes its own
    // factor.
    x.ScaleAxes(2, 3, 4, true);
    EXPECT_EQ(x.m_position, C3DVector(2, 3, 4));
}

TEST(XForm, IsValidSpotsANaNInAnyOfTheTwelveFloats)
{
    EXPECT_TRUE(Rigid().IsValid());
    for (int i = 0; i < 12; ++i)
    {
        CXForm x = Rigid();
        // Indices 0 to 8 select a row and a component, 9 to 11 the position: 7 is row 2, y, and 10
        // is position y. The reference makes the write land in x itself.
        C3DVector& v = i < 9 ? x.m_orientation.m_rows[i / 3] : x.m_position;
        v[i % 3] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_FALSE(x.IsValid()) << i;
    }
}

TEST(XForm, RigidInversesUndoAnOrthonormalTransform)
{
    const CXForm x = Rigid();
    ExpectNear(x.Concatenate(x.GetInverse()), CXForm());
    ExpectNear(x.GetInverse().Concatenate(x), CXForm());
    CXForm rigid;
    x.GetRigidInverse(rigid);
    // Both ways of getting the rigid inverse must agree exactly, not just closely.
    ExpectNear(rigid, x.GetInverse(), 0);
}

TEST(XForm, InvertHandlesScaleAndRefusesSingular)
{
    CXForm x = Scaled();
    ASSERT_TRUE(x.Invert());
    // x now holds the inverse, so the original is built afresh for the comparison.
    ExpectNear(Scaled().Concatenate(x), CXForm());
    const C3DVector p(1, 2, 3);
    ExpectNear(x.TransformPoint(Scaled().TransformPoint(p)), p);

    CXForm flat = Rigid();
    // A zero row makes the determinant zero. Invert must then report failure and leave the
    // transform as it was, which the exact comparison below checks.
    flat.m_orientation.m_rows[2] = C3DVector();
    const CXForm before = flat;
    EXPECT_FALSE(flat.Invert());
    ExpectNear(flat, before, 0);
}

TEST(XForm, ConcatenationAppliesTheChildFirst)
{
    const CXForm parent = Scaled();
    const CXForm child(AxisAngle(C3DVector(0, 0, 1), 0.4f), C3DVector(1, 0, -2));
    const C3DVector p(0.5f, -1, 2);
    const C3DVector expected = parent.TransformPoint(child.TransformPoint(p));

    ExpectNear(parent.Concatenate(child).TransformPoint(p), expected);
    CXForm out;
    ConcatenateXForms(parent, child, out);
    ExpectNear(out.TransformPoint(p), expected);
    // The output is first the child and then the parent. Both must match the separate-output
    // result exactly, so no input may be read after it has been overwritten.
    CXForm aliased = child;
    aliased.SetConcatenation(parent, aliased);
    ExpectNear(aliased, out, 0);
    aliased = parent;
    aliased.SetConcatenation(aliased, child);
    ExpectNear(aliased, out, 0);
}

TEST(XForm, GetRelativeExpressesAnotherTransformInLocalSpace)
{
    const CXForm frame = Rigid();
    const CXForm other = CXForm(AxisAngle(C3DVector(0, 1, 1), 1.3f), C3DVector(-5, 2, 7));
    const CXForm relative = frame.GetRelative(other);
    // The relative transform acts as the child: putting it back under the frame must give the
    // other transform.
    ExpectNear(frame.Concatenate(relative), other);
}

TEST(XForm, LookAtKeepsZNearUpAndThePosition)
{
    CXForm x(C3DVector(1, 1, 0));
    // Forward is (0, 4, 0) normalised to (0, 1, 0). Up cross forward gives the left row (-1, 0,
    // 0), and the up row stays (0, 0, 1).
    x.LookAt(C3DVector(1, 5, 0), C3DVector(0, 0, 1));
    ExpectNear(x.m_orientation, COrientation({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}));
    EXPECT_EQ(x.m_position, C3DVector(1, 1, 0));

    // Up along the view direction: the nudged up still gives an orthonormal frame.
    const struct
    {
        C3DVector target;
        C3DVector up;
    } parallel[] = {{{0, 0, 10}, {0, 0, 1}}, {{0, 0, -10}, {0, 0, 1}}, {{0, 10, 0}, {0, 5, 0}}, {{0, 0, 0.001f}, {0, 0, -3}}};
    for (const auto& c : parallel)
    {
        CXForm y;
        y.LookAt(c.target, c.up);
        EXPECT_TRUE(y.m_orientation.IsOrthonormal(1e-5f));
        // Only up may be nudged; the forward row must still point at the target.
        ExpectNear(y.m_orientation.m_rows[0], c.target * (1.0f / c.target.Length()));
    }

    CXForm same = Rigid();
    // A target at the transform's own position gives no direction, so nothing may change.
    same.LookAt(same.m_position, C3DVector(0, 0, 1));
    ExpectNear(same, Rigid(), 0);
}

TEST(XForm, TurnTowardKeepingZUp)
{
    CXForm x = Rigid();
    x.m_position = C3DVector();
    // Keeping Z up rebuilds all rows from the new forward, so the tilt that Rigid started with is
    // lost.
    x.TurnToward(C3DVector(0, 5, 0), true);
    ExpectNear(x.m_orientation, COrientation({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}));

    // Straight above: the normalisation of a zero left gives (1, 0, 0).
    x.TurnToward(C3DVector(0, 0, 3), true);
    // Up is then forward cross left: (0, 0, 1) x (1, 0, 0) = (0, 1, 0).
    ExpectNear(x.m_orientation, COrientation({0, 0, 1}, {1, 0, 0}, {0, 1, 0}));
}

TEST(XForm, TurnTowardByTheSmallestTurn)
{
    CXForm x;
    x.m_orientation = AxisAngle(C3DVector(1, 0, 0), 0.3f); // rolled about forward
    const COrientation before = x.m_orientation;
    x.TurnToward(C3DVector(0, 2, 0), false);
    // A quarter turn about Z in parent space, the roll kept.
    COrientation expected = before;
    // Forward (1, 0, 0) and the target direction (0, 1, 0) are 90 degrees apart, and their cross
    // product is the Z axis.
    expected.RotateAboutAxis(C3DVector(0, 0, 1), 1.5707964f);
    ExpectNear(x.m_orientation, expected);
    ExpectNear(x.m_orientation.m_rows[0], C3DVector(0, 1, 0));
}

TEST(XForm, TurnTowardATargetBehindNegatesRowZeroAlone)
{
    CXForm x;
    // Opposite directions have a zero cross product and so no unique turning axis. The expected
    // result flips the forward row only, which changes the handedness.
    x.TurnToward(C3DVector(-3, 0, 0), false);
    ExpectNear(x.m_orientation, COrientation({-1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 0);
    EXPECT_TRUE(x.m_orientation.IsMirrored());
}

TEST(XForm, TurnTowardLeavesTheTransformForATargetAheadOrAtItsPosition)
{
    const CXForm start = Rigid();
    for (bool keepZUp : {false, true})
    {
        CXForm x = start;
        x.TurnToward(start.m_position, keepZUp);
        ExpectNear(x, start, 0);
    }
    CXForm x = start;
    // A point four units straight ahead needs no turn, so only rounding is tolerated. The mode
    // that keeps Z up is left out here, since it would also level this transform's roll.
    x.TurnToward(start.m_position + start.m_orientation.m_rows[0] * 4, false);
    ExpectNear(x, start, 1e-6f);
}

TEST(XForm, MatrixRoundTrip)
{
    const CXForm x = Scaled();
    // Rows 0 to 2 hold the axes and row 3 the position, so the last column must be (0, 0, 0, 1).
    const CMatrix4x4 m = x.GetMatrix();
    EXPECT_EQ(m.At(0, 3), 0.0f);
    EXPECT_EQ(m.At(1, 3), 0.0f);
    EXPECT_EQ(m.At(2, 3), 0.0f);
    EXPECT_EQ(m.At(3, 3), 1.0f);
    EXPECT_EQ(m.At(3, 1), x.m_position.y);
    EXPECT_EQ(m.At(2, 0), x.m_orientation.m_rows[2].x);
    CXForm back;
    back.SetFromMatrix(m);
    ExpectNear(back, x, 0);
    // Points agree with the homogeneous product.
    const C4DVector h = TransformHomogeneous(m, C3DVector(1, 2, 3));
    ExpectNear(C3DVector(h.x, h.y, h.z), x.TransformPoint(C3DVector(1, 2, 3)));
}

TEST(XForm, InterpolateBlendsPositionLinearlyAndRotationBySlerp)
{
    const CXForm a(AxisAngle(C3DVector(0, 0, 1), 0.0f), C3DVector(0, 0, 0));
    const CXForm b(AxisAngle(C3DVector(0, 0, 1), 1.2f), C3DVector(4, -2, 8));
    CXForm x;
    x.Interpolate(a, b, 0.25f, false);
    // A quarter of the way: (4, -2, 8) / 4 = (1, -0.5, 2), and the angle is 1.2 / 4 = 0.3.
    ExpectNear(x.m_position, C3DVector(1, -0.5f, 2));
    ExpectNear(x.m_orientation, AxisAngle(C3DVector(0, 0, 1), 0.3f));
    CXForm aliased = a;
    // The start transform doubles as the output and must still give the same result.
    aliased.Interpolate(aliased, b, 0.25f, false);
    ExpectNear(aliased, x, 0);
}
