// 2-, 3- and 4-component single-precision vectors and the small scalar helpers beside them.
// Engine axes: X forward, Y left, Z up; vectors are rows multiplied on the left of matrices.
#pragma once

#include <cmath>

struct COrientation;

// Below this length a vector has no direction to normalise to.
constexpr float VECTOR_SHORTEST_LENGTH = 1e-6f;
struct CMatrix4x4;

struct C2DVector
{
    float x = 0.0f;
    float y = 0.0f;

    constexpr C2DVector() = default;
    constexpr C2DVector(float x_, float y_) : x(x_), y(y_) {}

    constexpr C2DVector operator+(const C2DVector& v) const { return {x + v.x, y + v.y}; }
    constexpr C2DVector operator-(const C2DVector& v) const { return {x - v.x, y - v.y}; }
    constexpr C2DVector operator*(float f) const { return {x * f, y * f}; }
    constexpr bool operator==(const C2DVector& v) const = default;
};

struct C3DVector
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr C3DVector() = default;
    constexpr C3DVector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // Component 0, 1 or 2.
    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }

    constexpr C3DVector operator+(const C3DVector& v) const { return {x + v.x, y + v.y, z + v.z}; }
    constexpr C3DVector operator-(const C3DVector& v) const { return {x - v.x, y - v.y, z - v.z}; }
    constexpr C3DVector operator-() const { return {-x, -y, -z}; }
    constexpr C3DVector operator*(float f) const { return {x * f, y * f, z * f}; }
    constexpr C3DVector& operator+=(const C3DVector& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    constexpr C3DVector& operator-=(const C3DVector& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    constexpr C3DVector& operator*=(float f)
    {
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    // True unless every component is within 0.00001 of the other's (a NaN difference is unequal).
    bool operator!=(const C3DVector& v) const;
    // The negation of operator!=, with the same tolerance.
    bool operator==(const C3DVector& v) const { return !(*this != v); }

    constexpr float Dot(const C3DVector& v) const { return x * v.x + y * v.y + z * v.z; }
    // out = this x v. Cross, Length and Normalize sit here so that the per-frame loops of the terrain,
    // physics and particles inline them.
    void Cross(const C3DVector& v, C3DVector& out) const { out = Cross(v); }
    constexpr C3DVector Cross(const C3DVector& v) const
    {
        return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
    }
    constexpr float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSquared()); }
    // Largest absolute component plus a quarter of the other two: no square root, within -13%..+6%.
    float ApproxLength() const;
    // Unit length and true; a vector shorter than 1e-6 becomes (1, 0, 0) and the answer is false.
    bool Normalize()
    {
        const float length = Length();
        if (length < VECTOR_SHORTEST_LENGTH)
        {
            *this = C3DVector(1.0f, 0.0f, 0.0f);
            return false;
        }
        *this *= 1.0f / length;
        return true;
    }
    // Divides by the length; a vector shorter than 1e-6 is left unchanged.
    void NormalizeSafe();
    // out = (x, y, z, 1) * matrix, keeping x, y, z without division by w.
    void TransformByMatrix(const CMatrix4x4& matrix, C3DVector& out) const;
    // out = x * row 0 + y * row 1 + z * row 2.
    void RotateByOrientation(const COrientation& orientation, C3DVector& out) const;
};

constexpr C3DVector operator*(float f, const C3DVector& v)
{
    return v * f;
}

struct C4DVector
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr C4DVector() = default;
    constexpr C4DVector(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    constexpr bool operator==(const C4DVector& v) const = default;

    // out = (x, y, z, w) * matrix.
    void Transform(const CMatrix4x4& matrix, C4DVector& out) const;
};

// a + (b - a) * t per component; t is not clamped.
C3DVector InterpolateVectors(const C3DVector& a, const C3DVector& b, float t);
// min when value < min, else max when value > max, else value.
float Clamp(float value, float min, float max);
// The largest of three (the first of equal values).
float Max3(float a, float b, float c);
