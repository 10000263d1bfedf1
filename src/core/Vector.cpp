/*
 * Compares, measures, normalises and transforms vectors, and adds a few scalar helpers. Vectors
 * act as rows, so each output component of a matrix product sums the inputs times one matrix
 * column, with elements 12 to 14 holding the translation. The 3D matrix transform goes through a
 * four-component result and drops its w. No state is kept between calls.
 */
#include "core/Vector.h"

#include "core/Matrix.h"
#include "core/Orientation.h"

#include <cmath>

namespace
{

constexpr float VECTOR_EQUAL_TOLERANCE = 0.00001f;

} // namespace

bool C3DVector::operator!=(const C3DVector& v) const
{
    // Written as "not within" so that a NaN difference counts as unequal.
    return !(std::fabs(x - v.x) <= VECTOR_EQUAL_TOLERANCE && std::fabs(y - v.y) <= VECTOR_EQUAL_TOLERANCE &&
             std::fabs(z - v.z) <= VECTOR_EQUAL_TOLERANCE);
}

// For (3, 4, 0) the y branch gives 4 + 0.25 * 3 = 4.75, where the true length is 5.
float C3DVector::ApproxLength() const
{
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    const float az = std::fabs(z);
    if (ax >= ay && ax >= az)
        return ax + 0.25f * (ay + az);
    if (ay >= az)
        return ay + 0.25f * (ax + az);
    return az + 0.25f * (ax + ay);
}

void C3DVector::NormalizeSafe()
{
    const float length = Length();
    if (length < VECTOR_SHORTEST_LENGTH)
        return;
    x /= length;
    y /= length;
    z /= length;
}

void C3DVector::TransformByMatrix(const CMatrix4x4& matrix, C3DVector& out) const
{
    const C4DVector result = TransformHomogeneous(matrix, *this);
    out = C3DVector(result.x, result.y, result.z);
}

void C3DVector::RotateByOrientation(const COrientation& orientation, C3DVector& out) const
{
    out = orientation.RotateVector(*this);
}

void C4DVector::Transform(const CMatrix4x4& matrix, C4DVector& out) const
{
    const float* m = matrix.m_elements;
    const C4DVector v = *this; // out may be this vector
    out.x = v.x * m[0] + v.y * m[4] + v.z * m[8] + v.w * m[12];
    out.y = v.x * m[1] + v.y * m[5] + v.z * m[9] + v.w * m[13];
    out.z = v.x * m[2] + v.y * m[6] + v.z * m[10] + v.w * m[14];
    out.w = v.x * m[3] + v.y * m[7] + v.z * m[11] + v.w * m[15];
}

// A t outside 0 to 1 extrapolates: from 2 to 4, t = 1.5 gives 5.
C3DVector InterpolateVectors(const C3DVector& a, const C3DVector& b, float t)
{
    return a + (b - a) * t;
}

// A NaN value fails both comparisons and comes back unchanged.
float Clamp(float value, float min, float max)
{
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

float Max3(float a, float b, float c)
{
    float largest = a;
    if (b > largest)
        largest = b;
    if (c > largest)
        largest = c;
    return largest;
}
