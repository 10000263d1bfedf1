/*
 * Pins down the conventions of a 3x3 orientation matrix and how its methods treat input they
 * cannot handle. Rows are the local axes in parent space, so rotating a unit vector returns the
 * matching row, and a.Multiply(b) applies a first. The first test checks AxisAngle against plain
 * sines and cosines; later rotation tests then use it as their reference. On degenerate input the
 * orthonormalizing methods log and reset to identity, while InvertGeneral and Solve return false
 * and leave their target unchanged.
 */
#include "core/Orientation.h"

#include "support/TempDir.h"

#include "MathExpect.h"

#include <cmath>

namespace
{

// Relies on the default constructor giving the identity, as do the tests that rotate a fresh
// matrix.
const COrientation IDENTITY;

// A rotation with no special axis, for tests that must not pass by symmetry.
COrientation Tilted()
{
    // The axis is about 2.29 long, not 1, yet the "tilted" case below expects a true rotation, so
    // the length must not leak into the result.
    return AxisAngle(C3DVector(1, -2, 0.5f), 0.7f);
}

} // namespace

TEST(Orientation, SetAxisAngleTurnsRightHanded)
{
    const float t = 0.4f;
    // Right-handed means Z turns X toward Y, X turns Y toward Z, and Y turns Z toward X.
    ExpectNear(AxisAngle(C3DVector(0, 0, 1), t).RotateVector(C3DVector(1, 0, 0)), C3DVector(std::cos(t), std::sin(t), 0));
    ExpectNear(AxisAngle(C3DVector(1, 0, 0), t).RotateVector(C3DVector(0, 1, 0)), C3DVector(0, std::cos(t), std::sin(t)));
    ExpectNear(AxisAngle(C3DVector(0, 1, 0), t).RotateVector(C3DVector(0, 0, 1)), C3DVector(std::sin(t), 0, std::cos(t)));
    // A general axis stays fixed and the result is a rotation.
    const C3DVector axis = C3DVector(1, 2, 2) * (1.0f / 3.0f);
    const COrientation r = AxisAngle(axis, 1.1f);
    ExpectNear(r.RotateVector(axis), axis);
    EXPECT_TRUE(r.IsOrthonormal(1e-5f));
}

TEST(Orientation, SetAxisAngleAlongXUsesTheSignOfX)
{
    const float t = 0.3f, c = std::cos(t), s = std::sin(t);
    COrientation r;
    // Turning by t about -X equals turning by -t about +X, so only the signs of s differ between
    // the two results. Reusing r also shows that the call replaces the old matrix instead of
    // adding to it.
    r.SetAxisAngle(C3DVector(-1, 0, 0), t);
    ExpectNear(r, COrientation(C3DVector(1, 0, 0), C3DVector(0, c, -s), C3DVector(0, s, c)));
    r.SetAxisAngle(C3DVector(1, 0, 0), t);
    ExpectNear(r, COrientation(C3DVector(1, 0, 0), C3DVector(0, c, s), C3DVector(0, -s, c)));
}

TEST(Orientation, ElementaryRotationsTurnOppositeToSetAxisAngle)
{
    const float a = 0.6f, k = std::cos(a), n = std::sin(a);
    COrientation z;
    // Starting from the identity leaves the elementary matrix itself. Its sense is the reverse of
    // SetAxisAngle, so swapping one call for the other needs a negated angle.
    z.RotateZ(a);
    ExpectNear(z.m_rows[0], C3DVector(k, -n, 0)); // X row toward -Y
    ExpectNear(z, AxisAngle(C3DVector(0, 0, 1), -a));
    COrientation y;
    y.RotateY(a);
    ExpectNear(y.m_rows[0], C3DVector(k, 0, n)); // X row toward +Z
    ExpectNear(y, AxisAngle(C3DVector(0, 1, 0), -a));
    COrientation x;
    x.RotateX(a);
    ExpectNear(x.m_rows[1], C3DVector(0, k, -n)); // Y row toward -Z
    ExpectNear(x, AxisAngle(C3DVector(1, 0, 0), -a));
}

TEST(Orientation, ElementaryRotationsTurnAboutTheLocalAxis)
{
    // E * R: the local Z row stays, the X and Y rows turn within their own plane.
    const COrientation r = Tilted();
    COrientation turned = r;
    turned.RotateZ(0.9f);
    ExpectNear(turned.m_rows[2], r.m_rows[2]);
    // The new X row mixes only the old X and Y rows, with the same k and -n weights as the
    // elementary matrix above.
    ExpectNear(turned.m_rows[0], r.m_rows[0] * std::cos(0.9f) - r.m_rows[1] * std::sin(0.9f));
    turned = r;
    turned.RotateX(0.9f);
    ExpectNear(turned.m_rows[0], r.m_rows[0]);
}

TEST(Orientation, RotateAboutAxisUsesAParentSpaceAxis)
{
    // R * AxisAngle: every row turns about the parent-space axis.
    const COrientation r = Tilted();
    COrientation turned = r;
    turned.RotateAboutAxis(C3DVector(0, 0, 1), 0.5f);
    const COrientation about = AxisAngle(C3DVector(0, 0, 1), 0.5f);
    // Multiplying on the right rotates each row as if it were a vector. Unlike RotateZ, a positive
    // angle here turns the same way as AxisAngle.
    for (int row = 0; row < 3; ++row)
        ExpectNear(turned.m_rows[row], about.RotateVector(r.m_rows[row]));
}

TEST(Orientation, RotateAndInverseRotate)
{
    const COrientation r = Tilted();
    const C3DVector v(0.3f, -4, 2);
    ExpectNear(r.InverseRotateVector(r.RotateVector(v)), v);
    C3DVector out;
    r.RotateVector(v, out);
    ExpectNear(out, r.RotateVector(v));
}

TEST(Orientation, IsOrthonormalTestsColumnsRowsThenHandedness)
{
    // Each failing case gets past the checks before the one it targets. The "unit columns, short
    // rows" matrix has columns of length 1, but its first row is only about 0.85 long. The last
    // two have unit rows and columns at right angles and fail on a determinant of -1. Within
    // tolerance, 1.0005 is off by 0.0005, although its square is off by slightly more than 0.001.
    struct Case
    {
        const char* name;
        COrientation r;
        float tolerance;
        bool expected;
    } cases[] = {
        {"identity", IDENTITY, 0.0f, true},
        {"tilted", Tilted(), 1e-5f, true},
        {"scaled row", COrientation({2, 0, 0}, {0, 1, 0}, {0, 0, 1}), 0.01f, false},
        {"scale within tolerance", COrientation({1.0005f, 0, 0}, {0, 1, 0}, {0, 0, 1}), 0.001f, true},
        {"unit columns, short rows", COrientation({0.6f, 0.6f, 0}, {0.8f, 0.8f, 0}, {0, 0, 1}), 0.01f, false},
        {"mirrored", COrientation({1, 0, 0}, {0, 1, 0}, {0, 0, -1}), 0.01f, false},
        {"rows swapped", COrientation({0, 1, 0}, {1, 0, 0}, {0, 0, 1}), 0.01f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.r.IsOrthonormal(c.tolerance), c.expected) << c.name;
}

TEST(Orientation, ScaleKindAndMirroring)
{
    struct Case
    {
        COrientation r;
        // 0 for unit scale, 1 for one scale common to the axes, 2 for differing scales. The sign
        // does not count: (2, -2, 2) is uniform and also mirrored.
        int kind;
        bool mirrored;
    } cases[] = {
        {IDENTITY, 0, false},
        {COrientation({1.0001f, 0, 0}, {0, 1, 0}, {0, 0, 0.9999f}), 0, false},
        {COrientation({2, 0, 0}, {0, -2, 0}, {0, 0, 2}), 1, true},
        {COrientation({1, 0, 0}, {0, 2, 0}, {0, 0, 1}), 2, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.r.GetScaleKind(0.001f), c.kind);
        EXPECT_EQ(c.r.IsMirrored(), c.mirrored);
    }
}

TEST(Orientation, OrthonormalizeKeepsForwardAndBuildsARightHandedFrame)
{
    COrientation r({2, 0, 0}, {0.3f, 5, 0}, {0.2f, 0, 3});
    r.Orthonormalize();
    ExpectNear(r, IDENTITY);

    // The second row is zero, yet the frame comes out whole: the result matches the third row
    // crossed with the first, (0, 0, 1) x (h, h, 0) = (-h, h, 0). The first row is only scaled to
    // unit length.
    COrientation skewed({1, 1, 0}, {0, 0, 0}, {0, 0, 1});
    skewed.Orthonormalize();
    const float h = std::sqrt(0.5f);
    ExpectNear(skewed, COrientation({h, h, 0}, {-h, h, 0}, {0, 0, 1}));
    EXPECT_TRUE(skewed.IsOrthonormal(1e-5f));
}

TEST(Orientation, OrthonormalizeOfADegenerateMatrixLogsAndResets)
{
    test::LogCapture log;
    COrientation r({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    r.Orthonormalize();
    EXPECT_TRUE(log.Contains("COrientation: Error in Orthonormalization! - resetting to identity!\n"));
    // A tolerance of 0 demands the exact identity, not a nearly repaired matrix.
    ExpectNear(r, IDENTITY, 0);
}

TEST(Orientation, AdjugateAndGeneralInverse)
{
    const COrientation m({2, 1, 0}, {0, 3, 1}, {1, 0, 4});
    EXPECT_FLOAT_EQ(m.GetDeterminant(), 25.0f);
    COrientation product;
    // A matrix times its adjugate is the determinant times the identity, hence 25 on the diagonal.
    m.Multiply(m.GetAdjugate(), product);
    ExpectNear(product, COrientation({25, 0, 0}, {0, 25, 0}, {0, 0, 25}));

    COrientation inverse = m;
    EXPECT_TRUE(inverse.InvertGeneral(0.0));
    m.Multiply(inverse, product);
    ExpectNear(product, IDENTITY);

    // Refused, unchanged: a singular matrix, a determinant not above epsilon.
    const COrientation singular({1, 2, 3}, {4, 5, 6}, {5, 7, 9});
    COrientation s = singular;
    EXPECT_FALSE(s.InvertGeneral(0.0));
    ExpectNear(s, singular, 0);
    COrientation small = m;
    // The determinant is exactly 25, so the comparison with epsilon must be strict.
    EXPECT_FALSE(small.InvertGeneral(25.0));
    ExpectNear(small, m, 0);
}

TEST(Orientation, MultiplySubtractAddAndEquality)
{
    const COrientation a = Tilted();
    const COrientation b = AxisAngle(C3DVector(0, 0, 1), 0.3f);
    COrientation ab;
    a.Multiply(b, ab);
    ExpectNear(ab.RotateVector(C3DVector(1, 2, 3)), b.RotateVector(a.RotateVector(C3DVector(1, 2, 3))));
    COrientation aliased = a;
    // The output is also the left operand, so no row may be overwritten while it is still needed.
    // The result must match the unaliased one exactly.
    aliased.Multiply(b, aliased);
    ExpectNear(aliased, ab, 0);

    COrientation difference;
    ab.Subtract(a, difference);
    difference += a;
    ExpectNear(difference, ab);

    COrientation near;
    near.m_rows[1].z = 0.00001f; // exactly the tolerance still counts as equal
    EXPECT_TRUE(near.IsEqual(IDENTITY));
    near.m_rows[1].z = 0.0000101f;
    EXPECT_FALSE(near.IsEqual(IDENTITY));
}

TEST(Orientation, SolveByCramersRule)
{
    // Columns are the unknowns' coefficients: M x = b.
    const COrientation m({2, 1, 0}, {0, 3, 1}, {1, 0, 4});
    const C3DVector x(1, -2, 0.5f);
    // Multiplied out by hand, row by row: b = (0, -5.5, 3). The vector stands to the right of the
    // matrix here, unlike in RotateVector.
    const C3DVector b(2 * x.x + x.y, 3 * x.y + x.z, x.x + 4 * x.z);
    C3DVector solution;
    ASSERT_TRUE(m.Solve(solution, b));
    ExpectNear(solution, x);

    C3DVector untouched(7, 7, 7);
    // The second row is twice the first, so the determinant is zero.
    EXPECT_FALSE(COrientation({1, 2, 3}, {2, 4, 6}, {0, 0, 1}).Solve(untouched, b));
    EXPECT_EQ(untouched, C3DVector(7, 7, 7));
}

TEST(Orientation, InterpolateOrientationsSlerpsAndCarriesResidual)
{
    const COrientation a = AxisAngle(C3DVector(0, 0, 1), 0.2f);
    const COrientation b = AxisAngle(C3DVector(0, 0, 1), 1.0f);
    COrientation out;
    InterpolateOrientations(out, a, b, 0.0f, false);
    ExpectNear(out, a);
    InterpolateOrientations(out, a, b, 1.0f, false);
    ExpectNear(out, b);
    // A quarter of the way from 0.2 to 1.0 is 0.4.
    InterpolateOrientations(out, a, b, 0.25f, false);
    ExpectNear(out, AxisAngle(C3DVector(0, 0, 1), 0.4f));

    // Uniform scale 2 is not rotation: only the residual form carries it along.
    const COrientation scaled({2, 0, 0}, {0, 2, 0}, {0, 0, 2});
    InterpolateOrientations(out, scaled, IDENTITY, 0.5f, false);
    ExpectNear(out, IDENTITY);
    // Without its rotation part, the scaled matrix leaves a residual of 1 on the diagonal. Half of
    // that remains at 0.5, giving 1.5.
    InterpolateOrientations(out, scaled, IDENTITY, 0.5f, true);
    ExpectNear(out, COrientation({1.5f, 0, 0}, {0, 1.5f, 0}, {0, 0, 1.5f}));
}

namespace
{

C3DVector Column(const COrientation& r, int c)
{
    return {r.m_rows[0][c], r.m_rows[1][c], r.m_rows[2][c]};
}

} // namespace

TEST(Orientation, OrthonormalizeColumnsDividesByTheApproximateLengths)
{
    struct Case
    {
        const char* name;
        COrientation r;
        C3DVector columns[3];
    };
    // Column 0 (3, 0, 0) has approximate length 3; column 2 (0, 0, 2) crossed with it gives (0, 2, 0)
    // before its own division. A diagonal first column keeps its direction but not unit length:
    // (1, 1, 0) has approximate length 1.25.
    const Case cases[] = {
        {"axis aligned", COrientation({3, 0, 0}, {0, 7, 0}, {0, 0, 2}), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"skewed second column", COrientation({3, 5, 0}, {0, 1, 0}, {0, 0, 2}), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"diagonal first column", COrientation({1, 0, 0}, {1, 1, 0}, {0, 0, 1}),
         {{0.8f, 0.8f, 0}, {-0.8f, 0.8f, 0}, {0, 0, 1}}},
    };
    // The second column is rebuilt from the other two, so the skew in (5, 1, 0) vanishes. In the
    // diagonal case (1, 1, 0) / 1.25 = (0.8, 0.8, 0), and (0, 0, 1) crossed with that is (-0.8,
    // 0.8, 0). Both have a true length of about 1.13, so the result is not strictly orthonormal.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        COrientation r = c.r;
        r.OrthonormalizeColumns();
        for (int i = 0; i < 3; ++i)
            ExpectNear(Column(r, i), c.columns[i], 1e-6f);
    }
}

TEST(Orientation, OrthonormalizeColumnsOfADegenerateMatrixLogsAndResets)
{
    struct Case
    {
        const char* name;
        COrientation r;
    };
    // A zero second column is refused although its direction would be discarded anyway. In the
    // last case no column is zero, but the third crossed with the first is.
    const Case cases[] = {
        {"zero first column", COrientation({0, 1, 0}, {0, 0, 1}, {0, 0, 0})},
        {"zero second column", COrientation({1, 0, 0}, {0, 0, 1}, {0, 0, 0})},
        {"zero third column", COrientation({1, 0, 0}, {0, 1, 0}, {0, 0, 0})},
        {"third parallel to first", COrientation({1, 0, 1}, {0, 1, 0}, {0, 0, 0})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        COrientation r = c.r;
        r.OrthonormalizeColumns();
        // The prefix differs from the one Orthonormalize logs, so the text shows which of the two
        // methods reset the matrix.
        EXPECT_TRUE(log.Contains("TMatrix: Error in Orthonormalization! - resetting to identity!\n"));
        ExpectNear(r, IDENTITY, 0);
    }
}
