/*
 * Moves points and whole frames between a local space and its parent, using three axis rows and a
 * position. A local point is rotated by the rows and then offset by the position; the inverse
 * undoes these steps in reverse order. Concatenation, relative transforms and the transposed
 * inverse are built on these two point transforms. The aiming methods rebuild or turn the axes and
 * leave the position alone, while general inversion takes a detour through a 4x4 matrix.
 */
#include "core/XForm.h"

#include <cmath>

void CXForm::SetIdentity()
{
    *this = CXForm();
}

void CXForm::Assign(const CXForm& other)
{
    *this = other;
}

C3DVector CXForm::TransformPoint(const C3DVector& p) const
{
    return m_orientation.RotateVector(p) + m_position;
}

// The position must come off before the rotation is undone, because TransformPoint adds it last.
C3DVector CXForm::InverseTransformPoint(const C3DVector& p) const
{
    return m_orientation.InverseRotateVector(p - m_position);
}

// Treats the point as lying at z = 0, so row 2 has no part in it, and the resulting z is dropped.
C2DVector CXForm::TransformPoint2D(float x, float y) const
{
    const C3DVector* r = m_orientation.m_rows;
    return {x * r[0].x + y * r[1].x + m_position.x, x * r[0].y + y * r[1].y + m_position.y};
}

bool CXForm::IsIdentity(float tolerance) const
{
    const CXForm identity;
    const C3DVector* rows = m_orientation.m_rows;
    const C3DVector* identityRows = identity.m_orientation.m_rows;
    for (int i = 0; i < 4; ++i)
    {
        const C3DVector& a = i < 3 ? rows[i] : m_position;
        const C3DVector& b = i < 3 ? identityRows[i] : identity.m_position;
        for (int c = 0; c < 3; ++c)
        {
            const bool same = tolerance == 0.0f ? a[c] == b[c] : std::fabs(a[c] - b[c]) <= tolerance;
            if (!same)
                return false;
        }
    }
    return true;
}

// Compares squared distances, not single components: with a position tolerance of 0.1, an offset
// of (0.08, 0.08, 0) fails, since 0.0128 exceeds 0.01. The negated tests make a NaN count as
// different.
bool CXForm::IsNearlyEqual(const CXForm& other, float positionTolerance, float axisTolerance) const
{
    if (!((m_position - other.m_position).LengthSquared() <= positionTolerance * positionTolerance))
        return false;
    for (int row = 0; row < 3; ++row)
        if (!((m_orientation.m_rows[row] - other.m_orientation.m_rows[row]).LengthSquared() <=
              axisTolerance * axisTolerance))
            return false;
    return true;
}

// Looks for NaN only; infinities and axes that are scaled or not perpendicular pass.
bool CXForm::IsValid() const
{
    for (int i = 0; i < 4; ++i)
    {
        const C3DVector& v = i < 3 ? m_orientation.m_rows[i] : m_position;
        if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z))
            return false;
    }
    return true;
}

// Scaling a row stretches the local axis it stands for, whereas the position is scaled along the
// parent's axes.
void CXForm::ScaleAxes(float sx, float sy, float sz, bool scalePosition)
{
    m_orientation.m_rows[0] *= sx;
    m_orientation.m_rows[1] *= sy;
    m_orientation.m_rows[2] *= sz;
    if (scalePosition)
    {
        m_position.x *= sx;
        m_position.y *= sy;
        m_position.z *= sz;
    }
}

// The transposed rows are the inverse rotation only while the axes are perpendicular and of unit
// length. After ScaleAxes with factors other than 1, Invert is the one to use.
CXForm CXForm::GetInverse() const
{
    const C3DVector* r = m_orientation.m_rows;
    CXForm inverse;
    inverse.m_orientation = COrientation(C3DVector(r[0].x, r[1].x, r[2].x), C3DVector(r[0].y, r[1].y, r[2].y),
                                         C3DVector(r[0].z, r[1].z, r[2].z));
    // The parent's origin seen from local space: with unrotated axes and position (5, 0, 0) this
    // is (-5, 0, 0).
    inverse.m_position = InverseTransformPoint(C3DVector());
    return inverse;
}

void CXForm::GetRigidInverse(CXForm& out) const
{
    out = GetInverse();
}

// Works through the full matrix, so scaled axes are allowed. On failure this transform keeps its
// old value.
bool CXForm::Invert()
{
    CMatrix4x4 matrix = GetMatrix();
    if (!matrix.Invert(0.0))
        return false;
    SetFromMatrix(matrix);
    return true;
}

// The child applies first, then the parent. With the parent at (10, 0, 0) and its row 0 along +Y,
// a child at (1, 0, 0) ends up at (10, 1, 0).
void CXForm::SetConcatenation(const CXForm& parent, const CXForm& child)
{
    CXForm result;
    child.m_orientation.Multiply(parent.m_orientation, result.m_orientation);
    result.m_position = parent.TransformPoint(child.m_position);
    *this = result; // parent or child may be this transform
}

CXForm CXForm::Concatenate(const CXForm& child) const
{
    CXForm result;
    result.SetConcatenation(*this, child);
    return result;
}

// Expresses other in this transform's space; for unit, perpendicular axes, concatenating the
// result onto this transform gives other again. The axis rows are directions, so the position is
// not subtracted from them.
CXForm CXForm::GetRelative(const CXForm& other) const
{
    CXForm relative;
    relative.m_position = InverseTransformPoint(other.m_position);
    for (int row = 0; row < 3; ++row)
        relative.m_orientation.m_rows[row] = m_orientation.InverseRotateVector(other.m_orientation.m_rows[row]);
    return relative;
}

void CXForm::LookAt(const C3DVector& target, const C3DVector& up)
{
    const C3DVector d = target - m_position;
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f)
        return;
    C3DVector forward = d;
    forward.Normalize();
    // Up cross forward gives left in these axes: (0, 0, 1) x (1, 0, 0) = (0, 1, 0). The result
    // shrinks toward zero as up and forward line up, which the next test catches.
    C3DVector left = up.Cross(forward);
    if (left.LengthSquared() <= 1e-6f)
    {
        // Up runs along the view direction: nudge it off the line.
        C3DVector nudged = up;
        if (nudged.x != 0.0f)
            nudged.x += 0.001f;
        else
            nudged.y += 0.001f;
        left = nudged.Cross(forward);
    }
    left.Normalize();
    m_orientation = COrientation(forward, left, forward.Cross(left));
}

void CXForm::TurnToward(const C3DVector& target, bool keepZUp)
{
    if (target.x == m_position.x && target.y == m_position.y && target.z == m_position.z)
        return;
    C3DVector forward = target - m_position;
    forward.Normalize();
    if (keepZUp)
    {
        // Left comes out horizontal, so the frame has no roll about its forward axis.
        C3DVector left = C3DVector(0, 0, 1).Cross(forward);
        left.Normalize(); // a vertical forward gives (1, 0, 0)
        m_orientation = COrientation(forward, left, forward.Cross(left));
        return;
    }
    C3DVector& row0 = m_orientation.m_rows[0];
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN.
    const float angle = std::acos(Clamp(forward.Dot(row0), -1.0f, 1.0f));
    if (angle == 0.0f)
        return;
    // The new direction comes first in this product, so the axis points the opposite way and the
    // angle is negated below. Turning from +X to +Y gives the axis (0, 0, -1), and -90 degrees
    // about it equals +90 about +Z.
    C3DVector axis = forward.Cross(row0);
    if (axis.Length() > 0.0001f)
    {
        axis.Normalize();
        m_orientation.RotateAboutAxis(axis, -angle);
    }
    else
    {
        row0 = -row0; // straight behind: no unique axis
    }
}

// The fourth column is ignored, and any scale in the rows is carried over as it is.
void CXForm::SetFromMatrix(const CMatrix4x4& matrix)
{
    for (int row = 0; row < 3; ++row)
        m_orientation.m_rows[row] = C3DVector(matrix.At(row, 0), matrix.At(row, 1), matrix.At(row, 2));
    m_position = C3DVector(matrix.At(3, 0), matrix.At(3, 1), matrix.At(3, 2));
}

CMatrix4x4 CXForm::GetMatrix() const
{
    CMatrix4x4 matrix;
    matrix.SetFromOrientation(m_orientation);
    matrix.At(3, 0) = m_position.x;
    matrix.At(3, 1) = m_position.y;
    matrix.At(3, 2) = m_position.z;
    return matrix;
}

// The position runs along a straight line, and a t outside 0 to 1 carries it beyond a or b.
void CXForm::Interpolate(const CXForm& a, const CXForm& b, float t, bool keepResidual)
{
    const C3DVector position = InterpolateVectors(a.m_position, b.m_position, t);
    InterpolateOrientations(m_orientation, a.m_orientation, b.m_orientation, t, keepResidual);
    m_position = position;
}

void ConcatenateXForms(const CXForm& parent, const CXForm& child, CXForm& out)
{
    out.SetConcatenation(parent, child);
}
