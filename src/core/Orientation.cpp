/*
 * Works on 3x3 matrices whose rows are the images of the x, y and z axes, with vectors multiplied
 * from the left as rows. RotateVector and Multiply set that convention, and building, repairing,
 * testing and inverting follow it. Multiply finishes its product before storing it, so the turning
 * methods can pass the same object as input and output. Blending two orientations goes through
 * quaternions.
 */
#include "core/Orientation.h"

#include "core/Log.h"
#include "core/Quaternion.h"

#include <cmath>

namespace
{

constexpr float ORIENTATION_EQUAL_TOLERANCE = 0.00001f;
constexpr float ORTHONORMALIZE_MIN_LENGTH = 0.000001f;

float Determinant3(const C3DVector& r0, const C3DVector& r1, const C3DVector& r2)
{
    return r0.Dot(r1.Cross(r2));
}

} // namespace

void COrientation::SetIdentity()
{
    *this = COrientation();
}

COrientation& COrientation::operator+=(const COrientation& other)
{
    for (int row = 0; row < 3; ++row)
        m_rows[row] += other.m_rows[row];
    return *this;
}

// The negated comparison makes a NaN entry count as unequal.
bool COrientation::IsEqual(const COrientation& other) const
{
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            if (!(std::fabs(m_rows[row][column] - other.m_rows[row][column]) <= ORIENTATION_EQUAL_TOLERANCE))
                return false;
    return true;
}

C3DVector COrientation::RotateVector(const C3DVector& v) const
{
    return m_rows[0] * v.x + m_rows[1] * v.y + m_rows[2] * v.z;
}

void COrientation::RotateVector(const C3DVector& v, C3DVector& out) const
{
    out = RotateVector(v);
}

// Multiplies by the transpose, which undoes RotateVector only while the rows are orthonormal; with
// scale, InvertGeneral gives the true inverse.
C3DVector COrientation::InverseRotateVector(const C3DVector& v) const
{
    return {v.Dot(m_rows[0]), v.Dot(m_rows[1]), v.Dot(m_rows[2])};
}

// The axis must have unit length. For axis (0, 0, 1) and 90 degrees, c = 0, s = 1 and t = 1 make
// row 0 (0, 1, 0), so x turns to y.
void COrientation::SetAxisAngle(const C3DVector& a, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    if (a.y * a.y + a.z * a.z > 0.0f)
    {
        // Rodrigues' matrix, transposed for row vectors.
        const float t = 1.0f - c;
        m_rows[0] = C3DVector(t * a.x * a.x + c, t * a.x * a.y + s * a.z, t * a.x * a.z - s * a.y);
        m_rows[1] = C3DVector(t * a.x * a.y - s * a.z, t * a.y * a.y + c, t * a.y * a.z + s * a.x);
        m_rows[2] = C3DVector(t * a.x * a.z + s * a.y, t * a.y * a.z - s * a.x, t * a.z * a.z + c);
        return;
    }
    m_rows[0] = C3DVector(1, 0, 0);
    m_rows[1] = C3DVector(0, c, a.x * s);
    m_rows[2] = C3DVector(0, -a.x * s, c);
}

// The new rotation is the left factor, so it acts before the present orientation, about its own x
// axis; RotateY and RotateZ work alike. The sense is opposite to SetAxisAngle's: RotateZ by 90
// degrees takes the identity's row 0 to (0, -1, 0).
void COrientation::RotateX(float angle)
{
    const float k = std::cos(angle);
    const float n = std::sin(angle);
    COrientation(C3DVector(1, 0, 0), C3DVector(0, k, -n), C3DVector(0, n, k)).Multiply(*this, *this);
}

void COrientation::RotateY(float angle)
{
    const float k = std::cos(angle);
    const float n = std::sin(angle);
    COrientation(C3DVector(k, 0, n), C3DVector(0, 1, 0), C3DVector(-n, 0, k)).Multiply(*this, *this);
}

void COrientation::RotateZ(float angle)
{
    const float k = std::cos(angle);
    const float n = std::sin(angle);
    COrientation(C3DVector(k, -n, 0), C3DVector(n, k, 0), C3DVector(0, 0, 1)).Multiply(*this, *this);
}

// Here the new rotation acts after the present one, so the axis is given in the outer frame; it
// must be a unit vector, as for SetAxisAngle.
void COrientation::RotateAboutAxis(const C3DVector& axis, float angle)
{
    COrientation rotation;
    rotation.SetAxisAngle(axis, angle);
    Multiply(rotation, *this);
}

bool COrientation::IsOrthonormal(float tolerance) const
{
    for (int column = 0; column < 3; ++column)
    {
        const C3DVector c(m_rows[0][column], m_rows[1][column], m_rows[2][column]);
        if (!(std::fabs(c.Length() - 1.0f) <= tolerance))
            return false;
    }
    for (const C3DVector& row : m_rows)
        if (!(std::fabs(row.Length() - 1.0f) <= tolerance))
            return false;
    // Unit lengths alone would pass a mirrored matrix. Rows (1, 0, 0), (0, 1, 0), (0, 0, -1) fail
    // here: the first two cross to (0, 0, 1), 2 away from the third.
    for (int i = 0; i < 3; ++i)
    {
        const C3DVector& a = m_rows[i];
        const C3DVector& b = m_rows[(i + 1) % 3];
        const C3DVector& c = m_rows[(i + 2) % 3];
        if (!((a.Cross(b) - c).Length() <= tolerance))
            return false;
    }
    return true;
}

// 0 means rows of about unit length, 1 a uniform scale, 2 differing lengths: with a tolerance of
// 0.01, lengths 2, 2, 2 give 1 and 1, 1, 2 give 2. Mirroring does not show in lengths; IsMirrored
// tells it.
int COrientation::GetScaleKind(float tolerance) const
{
    const float l0 = m_rows[0].Length();
    const float l1 = m_rows[1].Length();
    const float l2 = m_rows[2].Length();
    const float largest = std::fmax(l0, std::fmax(l1, l2));
    const float smallest = std::fmin(l0, std::fmin(l1, l2));
    if (std::fabs(largest - 1.0f) < tolerance && std::fabs(smallest - 1.0f) < tolerance)
        return 0;
    if (largest - smallest < tolerance)
        return 1;
    return 2;
}

bool COrientation::IsMirrored() const
{
    return GetDeterminant() < 0.0f;
}

// Row 0 keeps its direction, row 2 fixes the plane, and row 1 is replaced without being read. The
// result is right-handed: rows (1, 0, 0), (0, 1, 0), (0, 0, -1) become (1, 0, 0), (0, -1, 0), (0,
// 0, -1).
void COrientation::Orthonormalize()
{
    C3DVector forward = m_rows[0];
    forward.Normalize();
    C3DVector left = m_rows[2].Cross(forward);
    left.Normalize();
    const C3DVector up = forward.Cross(left);
    // An exact test, not the vectors' tolerant comparison.
    auto isZero = [](const C3DVector& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; };
    if (isZero(forward) || isZero(left) || isZero(up))
    {
        DebugPrintf("COrientation: Error in Orthonormalization! - resetting to identity!\n");
        SetIdentity();
        return;
    }
    m_rows[0] = forward;
    m_rows[1] = left;
    m_rows[2] = up;
}

// The scheme of Orthonormalize on columns: 0 keeps its direction, 2 fixes the plane, and 1 is only
// tested for zero before being replaced. Vectors shorter than the minimum length stay unscaled
// rather than being divided by almost nothing.
void COrientation::OrthonormalizeColumns()
{
    auto column = [this](int c) { return C3DVector(m_rows[0][c], m_rows[1][c], m_rows[2][c]); };
    auto isZero = [](const C3DVector& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; };
    auto scaled = [](const C3DVector& v)
    {
        const float length = v.ApproxLength();
        return length < ORTHONORMALIZE_MIN_LENGTH ? v : C3DVector(v.x / length, v.y / length, v.z / length);
    };
    const C3DVector first = column(0);
    if (isZero(first) || isZero(column(1)))
    {
        DebugPrintf("TMatrix: Error in Orthonormalization! - resetting to identity!\n");
        SetIdentity();
        return;
    }
    const C3DVector c0 = scaled(first);
    const C3DVector c1 = scaled(column(2).Cross(c0));
    const C3DVector c2 = scaled(c0.Cross(c1));
    // A zero c1, from columns 0 and 2 being parallel, makes c2 zero as well, so this one test
    // covers both.
    if (isZero(c2))
    {
        DebugPrintf("TMatrix: Error in Orthonormalization! - resetting to identity!\n");
        SetIdentity();
        return;
    }
    for (int row = 0; row < 3; ++row)
        m_rows[row] = C3DVector(c0[row], c1[row], c2[row]);
}

float COrientation::GetDeterminant() const
{
    return Determinant3(m_rows[0], m_rows[1], m_rows[2]);
}

COrientation COrientation::GetAdjugate() const
{
    // Row i of the adjugate is column i of the cofactor matrix: the cross products of the rows.
    const C3DVector c0 = m_rows[1].Cross(m_rows[2]);
    const C3DVector c1 = m_rows[2].Cross(m_rows[0]);
    const C3DVector c2 = m_rows[0].Cross(m_rows[1]);
    return COrientation(C3DVector(c0.x, c1.x, c2.x), C3DVector(c0.y, c1.y, c2.y), C3DVector(c0.z, c1.z, c2.z));
}

// On false the matrix is unchanged. The epsilon is compared with the determinant, which goes with
// the cube of the scale: a uniform scale of 0.1 gives only 0.001.
bool COrientation::InvertGeneral(double epsilon)
{
    const float determinant = GetDeterminant();
    if (!(std::fabs(double(determinant)) > epsilon))
        return false;
    const COrientation adjugate = GetAdjugate();
    for (int row = 0; row < 3; ++row)
        m_rows[row] = adjugate.m_rows[row] * (1.0f / determinant);
    return true;
}

void COrientation::Multiply(const COrientation& b, COrientation& out) const
{
    // Row i of the product is row i of this turned by b.
    const COrientation product(b.RotateVector(m_rows[0]), b.RotateVector(m_rows[1]), b.RotateVector(m_rows[2]));
    out = product;
}

void COrientation::Subtract(const COrientation& b, COrientation& out) const
{
    out = COrientation(m_rows[0] - b.m_rows[0], m_rows[1] - b.m_rows[1], m_rows[2] - b.m_rows[2]);
}

// Cramer's rule for the x whose dot products with the rows give b, so it undoes
// InverseRotateVector, not RotateVector. Diagonal 2, 4, 5 with b = (2, 8, 5) has determinant 40
// and yields 40/40, 80/40 and 40/40, so x = (1, 2, 1).
bool COrientation::Solve(C3DVector& x, const C3DVector& b) const
{
    const float determinant = GetDeterminant();
    if (determinant == 0.0f)
        return false;
    C3DVector solution;
    for (int column = 0; column < 3; ++column)
    {
        COrientation replaced = *this;
        for (int row = 0; row < 3; ++row)
            replaced.m_rows[row][column] = b[row];
        solution[column] = replaced.GetDeterminant() / determinant;
    }
    x = solution;
    return true;
}

void InterpolateOrientations(COrientation& out, const COrientation& r1, const COrientation& r2, float t,
                             bool keepResidual)
{
    CQuaternion q1;
    CQuaternion q2;
    q1.SetFromOrientation(r1);
    q2.SetFromOrientation(r2);
    CQuaternion between;
    between.Slerp(q1, q2, t);

    COrientation result;
    between.GetOrientation(result);
    // A quaternion carries rotation alone. What each matrix has beyond that, such as scale, is
    // blended linearly and added back, so t = 0 gives r1 and t = 1 gives r2, up to rounding.
    if (keepResidual)
    {
        COrientation pure1;
        COrientation pure2;
        q1.GetOrientation(pure1);
        q2.GetOrientation(pure2);
        COrientation residual1;
        COrientation residual2;
        r1.Subtract(pure1, residual1);
        r2.Subtract(pure2, residual2);
        for (int row = 0; row < 3; ++row)
            result.m_rows[row] += residual1.m_rows[row] + (residual2.m_rows[row] - residual1.m_rows[row]) * t;
    }
    // Written last, so out may be r1 or r2 itself.
    out = result;
}
