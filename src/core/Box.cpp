/*
 * Implements axis-aligned boxes, kept as a minimum and a maximum corner, and the signed distance
 * to a plane. Boxes are built by seeding both corners with one point and growing them through
 * AddPoint, which the transforms also do with the eight moved corners. The containment and overlap
 * tests include the faces, while Intersect asks for a real volume.
 */
#include "core/Box.h"

#include "core/Geometry.h"
#include "core/XForm.h"

#include <cmath>

CBox::CBox(const C3DVector& a, const C3DVector& b)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        m_min[axis] = a[axis] < b[axis] ? a[axis] : b[axis];
        m_max[axis] = a[axis] < b[axis] ? b[axis] : a[axis];
    }
}

// The corners are not sorted here, so halfSize must not be negative. Each edge is twice halfSize
// long.
CBox::CBox(const C3DVector& centre, float halfSize)
    : m_min(centre - C3DVector(halfSize, halfSize, halfSize)), m_max(centre + C3DVector(halfSize, halfSize, halfSize))
{
}

void CBox::SetFromTriangle(const C3DVector& p, const C3DVector& q, const C3DVector& r)
{
    // AddPoint only ever grows the box, so it is seeded from a point to drop the previous extent.
    m_min = m_max = p;
    AddPoint(q);
    AddPoint(r);
}

void CBox::SetFromPoints(const C3DVector* points, int count)
{
    // With no points the box keeps its previous extent.
    if (points == nullptr || count <= 0)
        return;
    m_min = m_max = points[0];
    for (int i = 1; i < count; ++i)
        AddPoint(points[i]);
}

void CBox::SetUnion(const CBox& a, const CBox& b)
{
    // The result is built apart, so either operand may be this box, as in AddBox.
    CBox result;
    for (int axis = 0; axis < 3; ++axis)
    {
        result.m_min[axis] = std::fmin(a.m_min[axis], b.m_min[axis]);
        result.m_max[axis] = std::fmax(a.m_max[axis], b.m_max[axis]);
    }
    *this = result;
}

void CBox::AddBox(const CBox& other)
{
    SetUnion(*this, other);
}

void CBox::AddPoint(const C3DVector& p)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        if (p[axis] > m_max[axis])
            m_max[axis] = p[axis];
        // Not an else branch: if the minimum starts above the maximum, one point can move both.
        if (p[axis] < m_min[axis])
            m_min[axis] = p[axis];
    }
}

bool CBox::Intersect(const CBox& other, CBox& out) const
{
    CBox overlap;
    bool positive = true;
    for (int axis = 0; axis < 3; ++axis)
    {
        overlap.m_min[axis] = std::fmax(m_min[axis], other.m_min[axis]);
        overlap.m_max[axis] = std::fmin(m_max[axis], other.m_max[axis]);
        // Ranges 0..2 and 2..4 share only the value 2, so the extent is 0 and the result false,
        // though Overlaps accepts them. The overlap is stored in out either way.
        if (!(overlap.m_max[axis] - overlap.m_min[axis] > 0.0f))
            positive = false;
    }
    out = overlap;
    return positive;
}

C3DVector CBox::GetCornerByIndex(int index) const
{
    // Bits 0, 1 and 2 pick the maximum of x, y and z: index 5 is maximum x, minimum y, maximum z.
    return GetCorner(index & 1, index & 2, index & 4);
}

C3DVector CBox::GetCorner(bool maxX, bool maxY, bool maxZ) const
{
    return {maxX ? m_max.x : m_min.x, maxY ? m_max.y : m_min.y, maxZ ? m_max.z : m_min.z};
}

C3DVector CBox::GetPointAtFractions(const C3DVector& fractions) const
{
    const C3DVector size = GetSize();
    // Fraction 0 gives the minimum and 1 the maximum; values beyond that range land outside the
    // box.
    return {m_min.x + size.x * fractions.x, m_min.y + size.y * fractions.y, m_min.z + size.z * fractions.z};
}

C3DVector CBox::GetOutsideOffset(const C3DVector& p) const
{
    // An axis on which p lies within the range is not assigned and keeps its default value. For a
    // range of 0..10, 13 gives 3 and -2 gives -2.
    C3DVector offset;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (p[axis] < m_min[axis])
            offset[axis] = p[axis] - m_min[axis];
        else if (p[axis] > m_max[axis])
            offset[axis] = p[axis] - m_max[axis];
    }
    return offset;
}

void CBox::GetClosestPoint(const C3DVector& p, C3DVector& point, float* distance) const
{
    const C3DVector offset = GetOutsideOffset(p);
    // Taking the offset away puts each outlying axis on the nearest face: 13 - 3 = 10.
    point = p - offset;
    if (distance != nullptr)
        *distance = offset.Length();
}

C3DVector CBox::WrapPoint(const C3DVector& p) const
{
    return {WrapToRange(p.x, m_min.x, m_max.x), WrapToRange(p.y, m_min.y, m_max.y),
            WrapToRange(p.z, m_min.z, m_max.z)};
}

void CBox::Translate(const C3DVector& v)
{
    m_min += v;
    m_max += v;
}

void CBox::Expand(const C3DVector& v)
{
    // Both sides move, so the size grows by twice v.
    m_min -= v;
    m_max += v;
}

void CBox::ScaleAboutCenter(const C3DVector& factors)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        // Half the change in size goes to each side, which keeps the centre: size 4 with factor
        // 1.5 gives e = 1 and size 6.
        const float e = (m_max[axis] - m_min[axis]) * (factors[axis] - 1.0f) / 2;
        m_min[axis] -= e;
        m_max[axis] += e;
    }
}

CBox CBox::GetTransformed(const CXForm& xform) const
{
    const C3DVector first = xform.TransformPoint(GetCornerByIndex(0));
    CBox bounds(first, first);
    // A rotation can make any corner the extreme one, so all eight are needed. The result encloses
    // the turned box and may be larger than it.
    for (int corner = 1; corner < 8; ++corner)
        bounds.AddPoint(xform.TransformPoint(GetCornerByIndex(corner)));
    return bounds;
}

CBox CBox::GetInverseTransformed(const CXForm& xform) const
{
    const C3DVector first = xform.InverseTransformPoint(GetCornerByIndex(0));
    CBox bounds(first, first);
    for (int corner = 1; corner < 8; ++corner)
        bounds.AddPoint(xform.InverseTransformPoint(GetCornerByIndex(corner)));
    return bounds;
}

bool CBox::Overlaps(const CBox& other) const
{
    return m_min.x <= other.m_max.x && m_max.x >= other.m_min.x && m_min.y <= other.m_max.y &&
           m_max.y >= other.m_min.y && m_min.z <= other.m_max.z && m_max.z >= other.m_min.z;
}

bool CBox::ContainsPoint(const C3DVector& p) const
{
    return p.x >= m_min.x && p.x <= m_max.x && p.y >= m_min.y && p.y <= m_max.y && p.z >= m_min.z &&
           p.z <= m_max.z;
}

bool CBox::ContainsBox(const CBox& other) const
{
    return other.m_min.x >= m_min.x && other.m_min.y >= m_min.y && other.m_min.z >= m_min.z &&
           other.m_max.x <= m_max.x && other.m_max.y <= m_max.y && other.m_max.z <= m_max.z;
}

void CPlane::SetFromPointNormal(const C3DVector& point, const C3DVector& normal)
{
    m_normal = normal;
    // Chosen so that the point itself gets distance 0: normal (0, 0, 1) through z = 5 gives -5.
    m_d = -normal.Dot(point);
}

float DistanceToPlane(const C3DVector& p, const CPlane& plane)
{
    // Positive on the side the normal points to, and a true length only for a unit normal. With
    // that plane, z = 8 gives 3.
    return plane.m_normal.Dot(p) + plane.m_d;
}
