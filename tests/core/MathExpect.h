// Tolerant comparisons of the math records for the core tests.
#pragma once

#include "core/Orientation.h"
#include "core/Quaternion.h"
#include "core/Vector.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this overload by argument type and uses it to print a vector in a failure
// message.
inline void PrintTo(const C3DVector& v, std::ostream* out)
{
    *out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

// The tolerance is absolute and applies to each component by itself, not to the distance between
// the vectors.
inline void ExpectNear(const C3DVector& actual, const C3DVector& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline void ExpectNear(const COrientation& actual, const COrientation& expected, float tolerance = 1e-5f)
{
    for (int row = 0; row < 3; ++row)
    {
        // Adds the row number to a failure reported by the vector overload, which knows only x, y
        // and z.
        SCOPED_TRACE(row);
        ExpectNear(actual.m_rows[row], expected.m_rows[row], tolerance);
    }
}

// Equal up to sign, since q and -q are the same rotation.
inline void ExpectSameRotation(const CQuaternion& actual, const CQuaternion& expected, float tolerance = 1e-5f)
{
    // A negative dot product means opposite signs. For (0, 0, 0, -1) against (0, 0, 0, 1) it is
    // -1, so w is compared with -1 and matches.
    const float dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    const float sign = dot < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(actual.x, sign * expected.x, tolerance);
    EXPECT_NEAR(actual.y, sign * expected.y, tolerance);
    EXPECT_NEAR(actual.z, sign * expected.z, tolerance);
    EXPECT_NEAR(actual.w, sign * expected.w, tolerance);
}

inline COrientation AxisAngle(const C3DVector& axis, float angle)
{
    // The axis need not have unit length: a copy is normalized, so (0, 0, 2) acts as (0, 0, 1).
    C3DVector unit = axis;
    unit.Normalize();
    COrientation r;
    r.SetAxisAngle(unit, angle);
    return r;
}
