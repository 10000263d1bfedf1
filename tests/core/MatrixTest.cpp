/*
 * Checks the 4x4 matrix operations and the 2x2 solver against small matrices whose results can be
 * worked out by hand. Matrices are written row by row and act on row vectors, so translation sits
 * in the last row and a product applies its left operand first. Operations with a direct form,
 * such as PostTranslate, are compared with the plain product, and the inverse and the adjugate are
 * checked by multiplying back. Functions that can refuse must also leave their output as it was.
 */
#include "core/Matrix.h"

#include "core/Orientation.h"

#include "MathExpect.h"

#include <cstring>
#include <limits>

namespace
{

// Fills the elements in storage order, four to a row. The list must not hold more than 16 values;
// after a shorter one the remaining elements keep what the constructor gave them.
CMatrix4x4 FromRows(std::initializer_list<float> values)
{
    CMatrix4x4 m;
    int i = 0;
    for (float v : values)
        m.m_elements[i++] = v;
    return m;
}

void ExpectNear(const CMatrix4x4& actual, const CMatrix4x4& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m_elements[i], expected.m_elements[i], tolerance) << "element " << i;
}

// Has no symmetry and an invertible value: expanding along the last column gives 13 + 25 = 38 as
// its determinant, the number the tests below rely on.
const CMatrix4x4 GENERAL = FromRows({2, 0, 1, 0, 1, 3, 0, 1, 0, 1, 4, 0, 5, -2, 1, 1});

} // namespace

TEST(Matrix, MultiplyIsTheRowMajorProduct)
{
    const CMatrix4x4 a = FromRows({1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1});
    const CMatrix4x4 b = FromRows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    CMatrix4x4 out;
    a.Multiply(out, b);
    // The first row of a is (1, 2, 0, 0), so the first row of the product is row 0 of b plus twice
    // row 1: (0, 1, 0, 0) + (2, 0, 0, 0) = (2, 1, 0, 0).
    EXPECT_EQ(out, FromRows({2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0, 1}));
    // Row vectors: p * (a * b) is p * a, then * b.
    const C4DVector p = TransformHomogeneous(out, C3DVector(1, 1, 1));
    C4DVector step;
    // With w = 1 the point becomes (4, 3, 1, 1) after a and (3, 4, 2, 1) after b, the same as one
    // step through the product.
    TransformHomogeneous(a, C3DVector(1, 1, 1)).Transform(b, step);
    EXPECT_EQ(p, step);
    // The output may be an operand.
    CMatrix4x4 aliased = a;
    // Holds only if Multiply has read all it needs from the operand before overwriting it.
    aliased.Multiply(aliased, b);
    EXPECT_EQ(aliased, out);
}

TEST(Matrix, PostTranslateAndPostScaleMultiplyOnTheRight)
{
    CMatrix4x4 translation;
    // A default matrix is the identity, so setting these three elements of the last row makes a
    // pure translation for row vectors.
    translation.At(3, 0) = 1;
    translation.At(3, 1) = -2;
    translation.At(3, 2) = 3;
    CMatrix4x4 expected;
    GENERAL.Multiply(expected, translation);
    CMatrix4x4 m = GENERAL;
    m.PostTranslate(C3DVector(1, -2, 3));
    ExpectNear(m, expected);

    CMatrix4x4 scale;
    scale.At(0, 0) = 2;
    scale.At(1, 1) = 3;
    scale.At(2, 2) = -1;
    GENERAL.Multiply(expected, scale);
    m = GENERAL;
    m.PostScale(C3DVector(2, 3, -1));
    ExpectNear(m, expected);
}

TEST(Matrix, PostViewportScaleMapsClipSpaceToPixels)
{
    CMatrix4x4 m;
    // x becomes (x + 1) * 320 and y becomes (y + 1) * 240, so -1 lands on 0 and 1 on the full
    // size. Depth and w pass through.
    m.PostViewportScale(640, 480);
    const C4DVector low = TransformHomogeneous(m, C3DVector(-1, -1, 0.5f));
    const C4DVector high = TransformHomogeneous(m, C3DVector(1, 1, 0.5f));
    EXPECT_EQ(low, C4DVector(0, 0, 0.5f, 1));
    EXPECT_EQ(high, C4DVector(640, 480, 0.5f, 1)); // y is not flipped
}

TEST(Matrix, SetFromOrientationFillsTheUpper3x3)
{
    const COrientation r({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    // Starting from a filled matrix shows that the last row and column are reset as well: 5, -2,
    // 1, 1 must turn into 0, 0, 0, 1.
    CMatrix4x4 m = GENERAL;
    m.SetFromOrientation(r);
    EXPECT_EQ(m, FromRows({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}));
}

TEST(Matrix, DeterminantAndAdjugate)
{
    EXPECT_FLOAT_EQ(FromRows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5}).GetDeterminant(), 120.0f);
    // The identity with its first two rows swapped; one swap flips the sign of the determinant.
    EXPECT_FLOAT_EQ(FromRows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}).GetDeterminant(), -1.0f);
    const float determinant = GENERAL.GetDeterminant();
    EXPECT_FLOAT_EQ(determinant, 38.0f);
    CMatrix4x4 adjugate;
    GENERAL.GetAdjugate(adjugate);
    CMatrix4x4 product;
    // A matrix times its adjugate is the determinant times the identity, hence 38 on the diagonal.
    // The tolerance is wider because the values are larger.
    GENERAL.Multiply(product, adjugate);
    ExpectNear(product, FromRows({38, 0, 0, 0, 0, 38, 0, 0, 0, 0, 38, 0, 0, 0, 0, 38}), 1e-4f);
}

TEST(Matrix, InvertGivesTheInverse)
{
    CMatrix4x4 inverse = GENERAL;
    // Invert works in place, so GENERAL itself stays available for multiplying back from both
    // sides.
    ASSERT_TRUE(inverse.Invert(0.0));
    CMatrix4x4 product;
    GENERAL.Multiply(product, inverse);
    ExpectNear(product, CMatrix4x4());
    inverse.Multiply(product, GENERAL);
    ExpectNear(product, CMatrix4x4());
}

TEST(Matrix, InvertRefusesAndLeavesTheMatrix)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first matrix is singular because its second row is twice its first. A determinant equal
    // to the tolerance is refused too, 38 against 38.0. NaN needs care: it compares false with
    // every number, so a plain "at most the tolerance" test would let it through.
    struct Case
    {
        const char* name;
        CMatrix4x4 m;
        double tolerance;
    } cases[] = {
        {"singular", FromRows({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 1}), 0.0},
        {"zero", FromRows({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0.0},
        {"determinant at the tolerance", GENERAL, 38.0},
        {"not a number", FromRows({nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 0.0},
    };
    for (const Case& c : cases)
    {
        CMatrix4x4 m = c.m;
        EXPECT_FALSE(m.Invert(c.tolerance)) << c.name;
        // Bytes are compared because NaN is not equal to itself, so an element comparison would
        // fail even for an untouched matrix.
        EXPECT_EQ(std::memcmp(&m, &c.m, sizeof m), 0) << c.name;
    }
}

TEST(Matrix, Solve2x2)
{
    const CMatrix2x2 m(2, 1, 1, 3);
    C2DVector x;
    // The determinant is 2 * 3 - 1 * 1 = 5, which gives (5 * 3 - 10 * 1) / 5 = 1 and (2 * 10 - 1 *
    // 5) / 5 = 3.
    ASSERT_TRUE(m.Solve(C2DVector(5, 10), x)); // 2a + b = 5, a + 3b = 10
    EXPECT_FLOAT_EQ(x.x, 1.0f);
    EXPECT_FLOAT_EQ(x.y, 3.0f);

    C2DVector untouched(7, 7);
    // Here the determinant is 1 * 4 - 2 * 2 = 0, so there is no single solution and the output
    // vector must keep its value.
    EXPECT_FALSE(CMatrix2x2(1, 2, 2, 4).Solve(C2DVector(1, 1), untouched));
    EXPECT_EQ(untouched, C2DVector(7, 7));
}
