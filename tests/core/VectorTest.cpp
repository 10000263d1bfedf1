/*
 * Checks the 3D and 4D vector operations against small hand-worked inputs. Most tests are tables
 * of cases or single calls, and they share no state. Several comparisons use the vector's own ==,
 * which one test shows to carry a small absolute tolerance, so EXPECT_EQ on vectors is not a
 * bitwise check. Where an operation writes to an output argument or treats short, NaN or
 * signed-zero input specially, that behaviour is pinned as well.
 */
#include "core/Matrix.h"
#include "core/Orientation.h"
#include "core/Vector.h"

#include "MathExpect.h"

#include <cmath>
#include <limits>

TEST(Vector, NormalizeTurnsShortVectorsIntoTheXAxis)
{
    struct Case
    {
        C3DVector input;
        C3DVector expected;
        bool result;
    } cases[] = {
        {{0, 0, 1e-7f}, {1, 0, 0}, false},
        {{0, 0, 0}, {1, 0, 0}, false},
        {{3, 4, 0}, {0.6f, 0.8f, 0}, true},
        {{0, 0, -2}, {0, 0, -1}, true},
    };
    for (const Case& c : cases)
    {
        C3DVector v = c.input;
        EXPECT_EQ(v.Normalize(), c.result);
        ExpectNear(v, c.expected, 1e-6f);
    }
}

TEST(Vector, NormalizeSafeLeavesShortVectorsAndDividesByTheExactLength)
{
    // Unlike Normalize, which would turn this input into (1, 0, 0), the short vector must come
    // back unchanged, so the components are compared exactly.
    C3DVector tiny(0, 0, 1e-7f);
    tiny.NormalizeSafe();
    EXPECT_EQ(tiny.z, 1e-7f);
    EXPECT_EQ(tiny.x, 0.0f);

    // Exact length, not the estimate: the estimate of (0, 3, 4) is 4.75 and would give 0.63, 0.84.
    C3DVector v(0, 3, 4);
    v.NormalizeSafe();
    EXPECT_FLOAT_EQ(v.y, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
}

TEST(Vector, ApproxLengthIsLargestPlusAQuarterOfTheOthers)
{
    // Magnitudes are used, not signed values: (-5, 2, -2) gives 5 + (2 + 2) / 4 = 6.
    struct Case
    {
        C3DVector v;
        float expected;
    } cases[] = {
        {{3, 4, 0}, 4.75f}, {{0, 0, -2}, 2.0f}, {{1, 1, 1}, 1.5f}, {{1, 0.25f, 0.25f}, 1.125f}, {{-5, 2, -2}, 6.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.v.ApproxLength(), c.expected);
}

TEST(Vector, CrossFollowsTheRightHandRule)
{
    const C3DVector x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    EXPECT_EQ(x.Cross(y), z);
    EXPECT_EQ(y.Cross(z), x);
    EXPECT_EQ(y.Cross(x), -z);
    C3DVector out;
    // By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6, 1*5 - 2*4 = -3.
    C3DVector(1, 2, 3).Cross(C3DVector(4, 5, 6), out);
    EXPECT_EQ(out, C3DVector(-3, 6, -3));
    // The output may be the receiver.
    C3DVector a(1, 2, 3);
    // Storing x before computing y would break this: y would become 3*4 - (-3)*6 = 30 instead of
    // 6.
    a.Cross(C3DVector(4, 5, 6), a);
    EXPECT_EQ(a, C3DVector(-3, 6, -3));
}

TEST(Vector, InequalityHasAnAbsoluteToleranceAndTreatsNaNAsUnequal)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The tolerance does not grow with the values: 100 and 100.01 differ by one part in ten
    // thousand and still count as unequal. Comparisons with NaN are false, so a plain "difference
    // > tolerance" test would wrongly report the NaN rows as equal.
    struct Case
    {
        C3DVector a;
        C3DVector b;
        bool unequal;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, false},
        {{0, 0, 0}, {0.00001f, 0, 0}, false}, // a difference of exactly the tolerance is equal
        {{0, 0, 0}, {0, -0.00001f, 0}, false},
        {{0, 0, 0}, {0, 0, 0.0000101f}, true},
        {{100, 0, 0}, {100.01f, 0, 0}, true},
        {{nan, 0, 0}, {nan, 0, 0}, true},
        {{0, 0, 0}, {0, 0, nan}, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.a != c.b, c.unequal);
        EXPECT_EQ(c.a == c.b, !c.unequal);
    }
}

TEST(Vector, ArithmeticAndScaling)
{
    C3DVector v(1, -2, 3);
    EXPECT_EQ(v + C3DVector(1, 1, 1), C3DVector(2, -1, 4));
    EXPECT_EQ(v - C3DVector(1, 1, 1), C3DVector(0, -3, 2));
    EXPECT_EQ(v * 2.0f, C3DVector(2, -4, 6));
    EXPECT_EQ(2.0f * v, C3DVector(2, -4, 6));
    C3DVector& same = (v *= -1.0f);
    EXPECT_EQ(&same, &v);
    EXPECT_EQ(v, C3DVector(-1, 2, -3));
    v += C3DVector(1, 1, 1);
    EXPECT_EQ(v, C3DVector(0, 3, -2));
    EXPECT_FLOAT_EQ(v.LengthSquared(), 13.0f);
    EXPECT_FLOAT_EQ(C3DVector(2, 3, 6).Length(), 7.0f);
    EXPECT_FLOAT_EQ(C3DVector(1, 2, 3).Dot(C3DVector(4, -5, 6)), 12.0f);
}

TEST(Vector, TransformByMatrixKeepsXYZWithoutDividingByW)
{
    CMatrix4x4 m;
    m.At(0, 3) = 2.0f; // w column: w would be 1 + 2x
    m.At(3, 0) = 10.0f;
    m.At(1, 1) = 3.0f;
    C3DVector out;
    // Vectors are rows multiplied from the left, with row 3 as the translation: x = 1 + 10 = 11, y
    // = 2*3 = 6. Here w would be 3, and dividing by it would change all three results.
    C3DVector(1, 2, 3).TransformByMatrix(m, out);
    EXPECT_EQ(out, C3DVector(11, 6, 3));

    C4DVector h;
    C4DVector(1, 2, 3, 0).Transform(m, h); // w = 0: a direction ignores the translation
    EXPECT_EQ(h, C4DVector(1, 6, 3, 2));
}

TEST(Vector, RotateByOrientationCombinesTheRows)
{
    const COrientation r(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 2));
    C3DVector out;
    // 1*(0, 1, 0) + 2*(-1, 0, 0) + 3*(0, 0, 2) = (-2, 1, 6).
    C3DVector(1, 2, 3).RotateByOrientation(r, out);
    EXPECT_EQ(out, C3DVector(-2, 1, 6));
}

TEST(Vector, InterpolateClampAndMax3)
{
    EXPECT_EQ(InterpolateVectors(C3DVector(0, 0, 0), C3DVector(2, 4, 6), 0.5f), C3DVector(1, 2, 3));
    EXPECT_EQ(InterpolateVectors(C3DVector(0, 0, 0), C3DVector(2, 4, 6), 2.0f), C3DVector(4, 8, 12)); // not clamped
    EXPECT_EQ(Clamp(-1, 0, 1), 0.0f);
    EXPECT_EQ(Clamp(2, 0, 1), 1.0f);
    EXPECT_EQ(Clamp(0.5f, 0, 1), 0.5f);
    EXPECT_EQ(Max3(1, 3, 2), 3.0f);
    EXPECT_EQ(Max3(-1, -3, -2), -1.0f);
    // Of equal values the first wins: +0 and -0 tell them apart.
    EXPECT_FALSE(std::signbit(Max3(0.0f, -0.0f, -1.0f)));
    // Both zeros compare equal, so only the sign bit shows which argument was returned.
    EXPECT_TRUE(std::signbit(Max3(-0.0f, 0.0f, -1.0f)));
}
