/*
 * Builds, combines and inverts 4x4 matrices and solves 2x2 systems. The determinant, the adjugate
 * and through them the inverse all rest on one signed 3x3 minor helper. Results that may land in a
 * matrix still being read are built in a local first and copied out last.
 */
#include "core/Matrix.h"

#include "core/Orientation.h"

#include <cmath>

namespace
{

// Determinant of the 3x3 minor left after removing one row and one column.
float Minor(const CMatrix4x4& m, int skipRow, int skipColumn)
{
    // The kept indices stay in ascending order: skipping row 1 leaves rows 0, 2 and 3. Both skip
    // arguments must lie in 0..3, or a fourth index would be written past the arrays.
    int rows[3];
    int columns[3];
    for (int i = 0, r = 0, c = 0; i < 4; ++i)
    {
        if (i != skipRow)
            rows[r++] = i;
        if (i != skipColumn)
            columns[c++] = i;
    }
    auto a = [&](int r, int c) { return m.At(rows[r], columns[c]); };
    return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
           a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

float Cofactor(const CMatrix4x4& m, int row, int column)
{
    const float minor = Minor(m, row, column);
    // The signs form a checkerboard: row 1, column 2 sums to 3, which is odd, so that minor is
    // negated.
    return ((row + column) & 1) ? -minor : minor;
}

} // namespace

void CMatrix4x4::SetIdentity()
{
    *this = CMatrix4x4();
}

void CMatrix4x4::SetFromOrientation(const COrientation& orientation)
{
    SetIdentity();
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            At(row, column) = orientation.m_rows[row][column];
}

void CMatrix4x4::Multiply(CMatrix4x4& out, const CMatrix4x4& rhs) const
{
    CMatrix4x4 product;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            product.At(row, column) = At(row, 0) * rhs.At(0, column) + At(row, 1) * rhs.At(1, column) +
                                      At(row, 2) * rhs.At(2, column) + At(row, 3) * rhs.At(3, column);
    out = product;
}

void CMatrix4x4::PostTranslate(const C3DVector& v)
{
    // Each row's own w weighs the translation, so this also holds for projection matrices, whose
    // column 3 is not 0, 0, 0, 1.
    for (int row = 0; row < 4; ++row)
    {
        const float w = At(row, 3);
        At(row, 0) += w * v.x;
        At(row, 1) += w * v.y;
        At(row, 2) += w * v.z;
    }
}

void CMatrix4x4::PostScale(const C3DVector& v)
{
    for (int row = 0; row < 4; ++row)
    {
        At(row, 0) *= v.x;
        At(row, 1) *= v.y;
        At(row, 2) *= v.z;
    }
}

void CMatrix4x4::PostViewportScale(float width, float height)
{
    // The shift must come before the scale. With a width of 640, x = -1 becomes 0 and stays 0,
    // while x = 1 becomes 2 and then 640.
    PostTranslate(C3DVector(1.0f, 1.0f, 0.0f));
    PostScale(C3DVector(width / 2, height / 2, 1.0f));
}

float CMatrix4x4::GetDeterminant() const
{
    // Expansion along the first column.
    float determinant = 0.0f;
    for (int row = 0; row < 4; ++row)
        determinant += At(row, 0) * Cofactor(*this, row, 0);
    return determinant;
}

void CMatrix4x4::GetAdjugate(CMatrix4x4& out) const
{
    CMatrix4x4 adjugate;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            adjugate.At(column, row) = Cofactor(*this, row, column);
    out = adjugate;
}

bool CMatrix4x4::Invert(double tolerance)
{
    // The adjugate and the determinant are both taken before any element is overwritten.
    CMatrix4x4 adjugate;
    GetAdjugate(adjugate);
    const float determinant = GetDeterminant();
    // "Not above" so that a NaN determinant is refused too.
    if (!(std::fabs(double(determinant)) > tolerance))
        return false;
    const float inverse = 1.0f / determinant;
    for (int i = 0; i < 16; ++i)
        m_elements[i] = adjugate.m_elements[i] * inverse;
    return true;
}

C4DVector TransformHomogeneous(const CMatrix4x4& matrix, const C3DVector& point)
{
    C4DVector result;
    C4DVector(point.x, point.y, point.z, 1.0f).Transform(matrix, result);
    return result;
}

bool CMatrix2x2::Solve(const C2DVector& b, C2DVector& out) const
{
    const float m00 = m_elements[0], m01 = m_elements[1], m10 = m_elements[2], m11 = m_elements[3];
    const float determinant = m00 * m11 - m01 * m10;
    if (determinant == 0.0f)
        return false;
    // Rows (2, 0) and (0, 4) with b = (2, 8) have determinant 8 and give (8 / 8, 16 / 8) = (1, 2).
    out = C2DVector((m11 * b.x - m01 * b.y) / determinant, (m00 * b.y - m10 * b.x) / determinant);
    return true;
}
