// The 3x3 rotation: row 0 is the local X (forward) axis in the parent space, row 1 the local Y
// (left), row 2 the local Z (up). v * R = v.x * row0 + v.y * row1 + v.z * row2. Rows may carry
// scale or a reflection; operations that assume orthonormal rows say so.
#pragma once

#include "core/Vector.h"

struct COrientation
{
    C3DVector m_rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    // Starts as the identity.
    constexpr COrientation() = default;
    constexpr COrientation(const C3DVector& row0, const C3DVector& row1, const C3DVector& row2)
        : m_rows{row0, row1, row2}
    {
    }

    void SetIdentity();
    COrientation& operator+=(const COrientation& other);
    // Every element within 0.00001 of the other's.
    bool IsEqual(const COrientation& other) const;

    // v * R.
    C3DVector RotateVector(const C3DVector& v) const;
    void RotateVector(const C3DVector& v, C3DVector& out) const;
    // The vector in local axes: its dot products with the three rows (exact for orthonormal rows).
    C3DVector InverseRotateVector(const C3DVector& v) const;

    // Right-handed rotation about a unit axis: (1, 0, 0) about +Z by t gives (cos t, sin t, 0).
    void SetAxisAngle(const C3DVector& axis, float angle);
    // R = E * R, E an elementary rotation in local axes. These turn the opposite way to
    // SetAxisAngle: RotateZ(a) of the identity has the forward axis (cos a, -sin a, 0).
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    // R = R * AxisAngle(axis, angle): a rotation about an axis given in parent space.
    void RotateAboutAxis(const C3DVector& axis, float angle);

    // Unit columns, unit rows, then a right-handed frame, each within the tolerance.
    bool IsOrthonormal(float tolerance) const;
    // 0 unit row lengths, 1 uniform scale, 2 otherwise (within the tolerance).
    int GetScaleKind(float tolerance) const;
    // True when the determinant is negative.
    bool IsMirrored() const;
    // Rebuilds orthonormal rows from the forward row and the up row; logs and resets to the
    // identity when that fails.
    void Orthonormalize();
    // The columns rebuilt from the first and third: each divided by its approximate length (a length
    // below 0.000001 counts as 1), so the columns come out orthogonal but only close to unit length.
    // Logs and resets to the identity when the first or second column is zero or the third comes
    // out zero.
    void OrthonormalizeColumns();

    float GetDeterminant() const;
    // The transposed cofactor matrix.
    COrientation GetAdjugate() const;
    // False, unchanged, when abs(determinant) is not above epsilon.
    bool InvertGeneral(double epsilon);
    // out = this * b; out may be this orientation or b.
    void Multiply(const COrientation& b, COrientation& out) const;
    // out = this - b element-wise.
    void Subtract(const COrientation& b, COrientation& out) const;
    // Solves M * x = b for column vectors by Cramer's rule; false when the determinant is exactly 0.
    bool Solve(C3DVector& x, const C3DVector& b) const;
};

// out = the rotation between R1 and R2 by quaternion slerp; with keepResidual, the scale and shear
// of the two (their difference from the pure rotation) is interpolated linearly and added back.
void InterpolateOrientations(COrientation& out, const COrientation& r1, const COrientation& r2, float t,
                             bool keepResidual);
