// The rotation quaternion: w = cos(angle / 2), (x, y, z) = axis * sin(angle / 2).
// Its rotations turn the same way as COrientation::SetAxisAngle.
#pragma once

#include "core/Vector.h"

struct COrientation;

struct CQuaternion
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    // Starts as the identity (0, 0, 0, 1).
    constexpr CQuaternion() = default;
    constexpr CQuaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    constexpr bool operator==(const CQuaternion& other) const = default;

    void SetIdentity();
    void SetAxisAngle(const C3DVector& axis, float angle);
    // A unit axis and a non-negative angle in radians (the axis flipped when needed).
    void GetAxisAngle(C3DVector& axis, float& angle) const;
    void SetFromOrientation(const COrientation& orientation);
    // The rotation matrix; a unit quaternion is assumed.
    void GetOrientation(COrientation& out) const;
    CQuaternion GetConjugate() const;
    // Hamilton product this * other.
    CQuaternion operator*(const CQuaternion& other) const;
    // Unit length; a quaternion shorter than 1e-6 becomes (1, 0, 0, 0).
    void Normalize();
    // This becomes the normalised spherical interpolation from a to b along the shorter arc.
    void Slerp(const CQuaternion& a, const CQuaternion& b, float t);
};

// Hamilton product a * b.
CQuaternion MultiplyQuaternions(const CQuaternion& a, const CQuaternion& b);
