// The 4x4 matrix of view and projection and the small 2x2 solver.
// Row-major, row-vector convention: a point is (x, y, z, 1) * M, translation sits in row 3.
#pragma once

#include "core/Vector.h"

struct COrientation;

struct CMatrix4x4
{
    float m_elements[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // Starts as the identity.
    constexpr CMatrix4x4() = default;

    constexpr float& At(int row, int column) { return m_elements[row * 4 + column]; }
    constexpr float At(int row, int column) const { return m_elements[row * 4 + column]; }
    bool operator==(const CMatrix4x4& other) const = default;

    void SetIdentity();
    // Identity with the orientation in the upper 3x3.
    void SetFromOrientation(const COrientation& orientation);
    // out = this * rhs; out may be this matrix or rhs.
    void Multiply(CMatrix4x4& out, const CMatrix4x4& rhs) const;
    // M = M * Translation(v).
    void PostTranslate(const C3DVector& v);
    // M = M * Scale(v).
    void PostScale(const C3DVector& v);
    // Clip x, y in -1..1 become 0..width and 0..height, y not flipped.
    void PostViewportScale(float width, float height);
    float GetDeterminant() const;
    // The transposed cofactor matrix.
    void GetAdjugate(CMatrix4x4& out) const;
    // False, matrix unchanged, when abs(determinant) is not above the tolerance.
    bool Invert(double tolerance);
};

// (p.x, p.y, p.z, 1) * M.
C4DVector TransformHomogeneous(const CMatrix4x4& matrix, const C3DVector& point);

// Rows (m00, m01) and (m10, m11).
struct CMatrix2x2
{
    float m_elements[4] = {1, 0, 0, 1};

    constexpr CMatrix2x2() = default;
    constexpr CMatrix2x2(float m00, float m01, float m10, float m11) : m_elements{m00, m01, m10, m11} {}

    // Solves M * x = b (column vectors) by Cramer's rule; false, out untouched, when det is exactly 0.
    bool Solve(const C2DVector& b, C2DVector& out) const;
};
