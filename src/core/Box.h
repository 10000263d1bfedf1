// The axis-aligned box (minimum corner, then maximum corner) and the plane.
// A valid box has min <= max on every axis; most operations assume it.
#pragma once

#include "core/Vector.h"

struct CXForm;

struct CBox
{
    C3DVector m_min;
    C3DVector m_max;

    // All six floats 0.
    constexpr CBox() = default;
    // From two opposite corners in any order.
    CBox(const C3DVector& a, const C3DVector& b);
    // The cube centre -/+ halfSize on every axis.
    CBox(const C3DVector& centre, float halfSize);

    void SetFromTriangle(const C3DVector& p, const C3DVector& q, const C3DVector& r);
    // Bounds of the points; a count of 0 leaves the box unchanged.
    void SetFromPoints(const C3DVector* points, int count);
    void SetUnion(const CBox& a, const CBox& b);
    void AddBox(const CBox& other);
    void AddPoint(const C3DVector& p);
    // out = the overlap; true only when it has positive extent on all three axes.
    bool Intersect(const CBox& other, CBox& out) const;

    // Corner 0..7: bit 0 picks max x, bit 1 max y, bit 2 max z.
    C3DVector GetCornerByIndex(int index) const;
    C3DVector GetCorner(bool maxX, bool maxY, bool maxZ) const;
    // min + (max - min) * fractions per axis.
    C3DVector GetPointAtFractions(const C3DVector& fractions) const;
    // Per axis how far the point lies outside the box (0 inside).
    C3DVector GetOutsideOffset(const C3DVector& p) const;
    // The nearest point of the box, and optionally its distance from p.
    void GetClosestPoint(const C3DVector& p, C3DVector& point, float* distance = nullptr) const;
    // Each coordinate wrapped periodically into [min, max] of its axis.
    C3DVector WrapPoint(const C3DVector& p) const;

    void Translate(const C3DVector& v);
    // min -= v, max += v.
    void Expand(const C3DVector& v);
    // Scaled about the centre by a factor per axis.
    void ScaleAboutCenter(const C3DVector& factors);
    // Bounds of the eight corners mapped by the transform.
    CBox GetTransformed(const CXForm& xform) const;
    // Bounds of the eight corners mapped into the transform's local space.
    CBox GetInverseTransformed(const CXForm& xform) const;

    C3DVector GetSize() const { return m_max - m_min; }
    C3DVector GetCenter() const { return (m_min + m_max) * 0.5f; }
    // Overlap with touching counted.
    bool Overlaps(const CBox& other) const;
    // Bounds included.
    bool ContainsPoint(const C3DVector& p) const;
    bool ContainsBox(const CBox& other) const;
};

struct CPlane
{
    C3DVector m_normal;
    float m_d = 0.0f;

    // (normal, -normal.point).
    void SetFromPointNormal(const C3DVector& point, const C3DVector& normal);
};

// normal.p + d: positive on the side the normal points to.
float DistanceToPlane(const C3DVector& p, const CPlane& plane);
