// The 3x4 transform: a rotation (COrientation rows) then a position, twelve floats.
// A point p maps to p * R + T. Inverses that transpose the rows are exact only for orthonormal rows.
#pragma once

#include "core/Matrix.h"
#include "core/Orientation.h"
#include "core/Vector.h"

struct CXForm
{
    COrientation m_orientation;
    C3DVector m_position;

    // The identity.
    constexpr CXForm() = default;
    // Identity rotation at the position.
    constexpr explicit CXForm(const C3DVector& position) : m_position(position) {}
    constexpr CXForm(const COrientation& orientation, const C3DVector& position)
        : m_orientation(orientation), m_position(position)
    {
    }

    void SetIdentity();
    void Assign(const CXForm& other);

    // p * R + T.
    C3DVector TransformPoint(const C3DVector& p) const;
    // The point in local axes: the dot products of p - T with the three rows.
    C3DVector InverseTransformPoint(const C3DVector& p) const;
    // (x, y) through the X and Y parts of the transform (texture-coordinate transforms).
    C2DVector TransformPoint2D(float x, float y) const;

    // Tolerance 0 is an exact test; otherwise every element within the tolerance of the identity's.
    bool IsIdentity(float tolerance) const;
    // Squared position distance <= positionTolerance^2 and, per row, squared difference <= axisTolerance^2.
    bool IsNearlyEqual(const CXForm& other, float positionTolerance, float axisTolerance) const;
    // True when none of the twelve floats is NaN.
    bool IsValid() const;
    // Rows times sx, sy, sz; the position's components too when asked.
    void ScaleAxes(float sx, float sy, float sz, bool scalePosition);

    // Transposed rotation and the matching position (a rigid inverse).
    CXForm GetInverse() const;
    void GetRigidInverse(CXForm& out) const;
    // Inverts through the 4x4 matrix (any scale or shear); false, unchanged, when singular.
    bool Invert();

    // This becomes the child placed in the parent's space (child applied first, then parent).
    void SetConcatenation(const CXForm& parent, const CXForm& child);
    // The child placed in this transform's space.
    CXForm Concatenate(const CXForm& child) const;
    // The other transform expressed in this transform's local space (exact for orthonormal rows).
    CXForm GetRelative(const CXForm& other) const;

    // Turns the X axis toward the target with the Z axis as near to up as possible; the position stays.
    void LookAt(const C3DVector& target, const C3DVector& up);
    // Turns the X axis toward the target: rebuilt with Z up, or by the smallest turn of the current
    // rotation (a target exactly behind negates row 0 alone).
    void TurnToward(const C3DVector& target, bool keepZUp);

    void SetFromMatrix(const CMatrix4x4& matrix);
    CMatrix4x4 GetMatrix() const;
    // Position linear, rotation by quaternion slerp; keepResidual carries scale and shear along.
    void Interpolate(const CXForm& a, const CXForm& b, float t, bool keepResidual);
};

// out = the child placed in the parent's space.
void ConcatenateXForms(const CXForm& parent, const CXForm& child, CXForm& out);
