/*
 * Converts rotations between axis and angle, matrix and quaternion form, and multiplies and blends
 * them. The methods work on the four components alone and share no other state. Nothing is
 * normalised on the way in: a unit result needs a unit axis in SetAxisAngle and a pure rotation
 * matrix in SetFromOrientation. Slerp finishes with Normalize, while products are left as
 * computed.
 */
#include "core/Quaternion.h"

#include "core/Orientation.h"

#include <cmath>

void CQuaternion::SetIdentity()
{
    *this = CQuaternion();
}

// The axis is scaled as given. A half turn about (0, 0, 1) gives (0, 0, 1, 0), up to rounding.
void CQuaternion::SetAxisAngle(const C3DVector& axis, float angle)
{
    const float s = std::sin(angle / 2);
    x = axis.x * s;
    y = axis.y * s;
    z = axis.z * s;
    w = std::cos(angle / 2);
}

void CQuaternion::GetAxisAngle(C3DVector& axis, float& angle) const
{
    // Rounding can leave w slightly outside -1 to 1, where acos would return NaN.
    angle = 2.0f * std::acos(Clamp(w, -1.0f, 1.0f));
    // A turn beyond pi is a shorter one the other way: w = -0.5 gives 4.19, then -2.09, returned
    // as 2.09 about the reversed axis.
    if (angle > 3.1415927f)
        angle -= 6.2831855f;
    axis = C3DVector(x, y, z);
    axis.Normalize();
    if (angle < 0.0f)
    {
        angle = -angle;
        axis = -axis;
    }
}

void CQuaternion::SetFromOrientation(const COrientation& orientation)
{
    auto r = [&](int row, int column) { return orientation.m_rows[row][column]; };
    const float trace = r(0, 0) + r(1, 1) + r(2, 2);
    // The trace of a rotation matrix is 4 * w * w - 1, so s is 2 * w and far enough from zero to
    // divide by.
    if (trace > 0.0f)
    {
        const float s = std::sqrt(trace + 1.0f);
        w = s / 2;
        x = (r(1, 2) - r(2, 1)) * 0.5f / s;
        y = (r(2, 0) - r(0, 2)) * 0.5f / s;
        z = (r(0, 1) - r(1, 0)) * 0.5f / s;
        return;
    }
    // With w near zero the largest diagonal element chooses the component to take from the root. A
    // half turn about x has the diagonal 1, -1, -1: i is 0, h is 2 and q[0] is 1.
    int i = r(1, 1) > r(0, 0) ? 1 : 0;
    if (r(2, 2) > r(i, i))
        i = 2;
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    float q[3];
    float h = std::sqrt(r(i, i) - (r(k, k) + r(j, j)) + 1.0f);
    q[i] = h / 2;
    if (h != 0.0f)
        h = 0.5f / h;
    w = h * (r(j, k) - r(k, j));
    q[j] = h * (r(i, j) + r(j, i));
    q[k] = h * (r(i, k) + r(k, i));
    x = q[0];
    y = q[1];
    z = q[2];
}

void CQuaternion::GetOrientation(COrientation& out) const
{
    out.m_rows[0] = C3DVector(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
    out.m_rows[1] = C3DVector(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
    out.m_rows[2] = C3DVector(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
}

CQuaternion CQuaternion::GetConjugate() const
{
    // For a unit quaternion this is the inverse rotation.
    return {-x, -y, -z, w};
}

CQuaternion CQuaternion::operator*(const CQuaternion& other) const
{
    return MultiplyQuaternions(*this, other);
}

void CQuaternion::Normalize()
{
    const float length = std::sqrt(x * x + y * y + z * z + w * w);
    if (length < 1e-6f)
    {
        *this = CQuaternion(1, 0, 0, 0);
        return;
    }
    x /= length;
    y /= length;
    z /= length;
    w /= length;
}

void CQuaternion::Slerp(const CQuaternion& a, const CQuaternion& b, float t)
{
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    float sign = 1.0f;
    // A quaternion and its negative are the same rotation, so a negative dot product means that -b
    // lies nearer to a.
    if (d < 0.0f)
    {
        sign = -1.0f;
        d = -d;
    }
    float wa = 1.0f - t;
    float wb = t;
    // For nearly equal inputs sinTheta approaches zero; the linear weights set above are used
    // instead.
    if (1.0f - d > 0.001f)
    {
        const float theta = std::acos(d);
        const float sinTheta = std::sin(theta);
        wa = std::sin((1.0f - t) * theta) / sinTheta;
        wb = std::sin(t * theta) / sinTheta;
    }
    wb *= sign;
    // a or b may be this quaternion: read both before writing.
    const CQuaternion result(wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w);
    *this = result;
    Normalize();
}

CQuaternion MultiplyQuaternions(const CQuaternion& a, const CQuaternion& b)
{
    const C3DVector av(a.x, a.y, a.z);
    const C3DVector bv(b.x, b.y, b.z);
    const C3DVector v = bv * a.w + av * b.w + av.Cross(bv);
    return {v.x, v.y, v.z, a.w * b.w - av.Dot(bv)};
}
