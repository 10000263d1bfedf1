/*
 * Supplies fallback answers and shared geometry maths for classes that store mesh data. The
 * virtual queries here return neutral values or are assembled from the pure virtual readers, so a
 * derived class overrides only what it really stores. Bounds, centroid, radius and
 * texture-coordinate interpolation reach the data through those same readers and keep no state
 * between calls.
 */
#include "mesh/GeometryBuffer.h"

#include <cmath>

void CGeometryBuffer::GetVertexNormalCode(uint32_t, C3DVector&) const {}

void CGeometryBuffer::GetVertexFacingVector(uint32_t, C3DVector& out) const
{
    out = C3DVector();
}

CColor* CGeometryBuffer::GetVertexColor(CColor* out, uint32_t) const
{
    *out = CColor(0u);
    return out;
}

uint32_t CGeometryBuffer::GetVertexBlend(uint32_t, uint32_t, uint32_t&, uint32_t&) const
{
    return 0;
}

bool CGeometryBuffer::HasChannel(uint32_t channel) const
{
    return GetChannelEntryCount(channel) != 0;
}

bool CGeometryBuffer::GetUV(uint32_t, C2DVector&, uint32_t) const
{
    return false;
}

// The base has no skin, so the nodes are ignored and the stored position is returned.
void CGeometryBuffer::GetSkinnedPosition(uint32_t vertex, CSkeletonNodeInstance* const*, uint32_t,
                                         C3DVector& out) const
{
    GetVertexPosition(vertex, out);
}

int32_t CGeometryBuffer::GetFaceTexture(uint32_t face, uint32_t channel) const
{
    return GetSectionTexture(GetFaceSection(face), channel);
}

void CGeometryBuffer::GetFaceVertices(uint32_t face, uint16_t out[3]) const
{
    // Indices are narrowed to 16 bits, so the result is exact only for vertex numbers up to 65535.
    for (uint32_t corner = 0; corner < 3; ++corner)
        out[corner] = uint16_t(GetFaceVertex(face, corner));
}

void CGeometryBuffer::FaceCentroid(uint32_t face, C3DVector& out) const
{
    C3DVector p2, p1, p0;
    GetVertexPosition(GetFaceVertex(face, 2), p2);
    GetVertexPosition(GetFaceVertex(face, 1), p1);
    GetVertexPosition(GetFaceVertex(face, 0), p0);
    out = (p0 + p1 + p2) * GEOMETRY_CENTROID_FACTOR;
}

void CGeometryBuffer::GetSectionFaceCentroid(uint32_t section, uint32_t n, C3DVector& out) const
{
    FaceCentroid(GetSectionFirstFace(section) + n, out);
}

CBox CGeometryBuffer::GetBounds() const
{
    uint32_t count = GetVertexCount();
    if (count == 0)
        return CBox();
    C3DVector p;
    GetVertexPosition(0, p);
    // Starting from vertex 0 keeps the origin out of a box whose vertices all lie elsewhere.
    CBox box(p, p);
    for (uint32_t v = 0; v < count; ++v)
    {
        GetVertexPosition(v, p);
        box.AddPoint(p);
    }
    return box;
}

C3DVector CGeometryBuffer::GetCentroid() const
{
    uint32_t count = GetVertexCount();
    if (count == 0)
        return C3DVector();
    C3DVector sum;
    for (uint32_t v = 0; v < count; ++v)
    {
        C3DVector p;
        GetVertexPosition(v, p);
        sum += p;
    }
    return sum * (1.0f / float(count));
}

float CGeometryBuffer::GetRadiusAbout(const C3DVector& point) const
{
    float largest = 0.0f;
    uint32_t count = GetVertexCount();
    for (uint32_t v = 0; v < count; ++v)
    {
        C3DVector p;
        GetVertexPosition(v, p);
        // Squared distances order the same way as distances, so one square root at the end is
        // enough.
        float d = (p - point).LengthSquared();
        if (d > largest)
            largest = d;
    }
    return std::sqrt(largest);
}

C2DVector CGeometryBuffer::GetFaceUVAt(uint32_t face, float s, float t, uint32_t channel) const
{
    if (!HasChannel(channel))
        return C2DVector();
    float f = s == 1.0f ? 0.0f : t / (1.0f - s);
    C2DVector uv[3];
    for (uint32_t corner = 0; corner < 3; ++corner)
    {
        // A missing corner entry of -1 turns into the largest unsigned index; an entry that GetUV
        // refuses counts as the default vector.
        if (!GetUV(uint32_t(GetFaceCornerUV(face, corner, channel)), uv[corner], channel))
            uv[corner] = C2DVector();
    }
    // p and q are the points at s on the edges 0-1 and 2-1, and f moves between them. With s = 0.5
    // and t = 0.25, f is 0.5 and the corners weigh 0.25, 0.5 and 0.25.
    C2DVector p = uv[0] + (uv[1] - uv[0]) * s;
    C2DVector q = uv[2] + (uv[1] - uv[2]) * s;
    return p + (q - p) * f;
}

CBox CGeometryBuffer::GetTransformedBounds(const CXForm& xform, bool includeOrigin) const
{
    uint32_t count = GetVertexCount();
    if (count == 0)
        return CBox(xform.m_position, xform.m_position);
    C3DVector p;
    GetVertexPosition(0, p);
    // With includeOrigin the box grows from the local origin; otherwise from the first vertex, so
    // the origin gets in only if the vertices surround it.
    C3DVector start = includeOrigin ? C3DVector() : xform.InverseTransformPoint(p);
    CBox box(start, start);
    for (uint32_t v = 0; v < count; ++v)
    {
        GetVertexPosition(v, p);
        box.AddPoint(xform.InverseTransformPoint(p));
    }
    return box;
}
