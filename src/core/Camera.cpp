/*
 * Keeps one set of camera parameters and derives matrices, projected points and view-volume
 * corners from it on demand. Corner queries meet in GetCornerAtDistance; the perspective terms use
 * the stored half-angle tangent, so the field-of-view setters must keep tan, sin, cos and angle in
 * step. The two polyhedra are created, filled and destroyed through the process-wide hooks.
 * Parameter setters touch no derived data: the plain frustum stays as built until BuildFrustum or
 * FreeFrustum, the projector matrix until UpdateProjectorMatrix, while GetWideFrustum compares a
 * parameter hash on each call.
 */
#include "core/Camera.h"

#include "core/Hash.h"

#include <bit>
#include <cmath>

namespace
{

// Shared by all cameras. Polyhedra are released through the hooks in force at that moment, not
// those that created them, so a replacement set must be able to destroy existing ones.
CFrustumHooks g_frustumHooks;

bool FrustumHooksInstalled()
{
    return g_frustumHooks.create && g_frustumHooks.destroy && g_frustumHooks.setFromCamera;
}

void DestroyPolyhedron(CPolyhedron*& polyhedron)
{
    if (polyhedron && g_frustumHooks.destroy)
        g_frustumHooks.destroy(polyhedron);
    // The pointer is taken by reference and cleared, so a second call does nothing.
    polyhedron = nullptr;
}

// Appends the float's four bytes, little-endian.
uint8_t* PutFloat(uint8_t* out, float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    // Shifting the value rather than reading memory fixes the byte order: 1.0f, bits 0x3F800000,
    // is written as 00 00 80 3F.
    for (int i = 0; i < 4; ++i)
        *out++ = uint8_t(bits >> (8 * i));
    return out;
}

// Zero but for the x and y scales and the depth terms: depth 0 at the near plane, 1 at the far plane.
CMatrix4x4 PerspectiveMatrix(float xScale, float yScale, float nearDistance, float farDistance)
{
    CMatrix4x4 m;
    for (float& element : m.m_elements)
        element = 0.0f;
    // Points are row vectors, so z becomes z * depth - near * depth and w becomes z. With near 1
    // and far 5, depth is 1.25: z = 1 gives 0 / 1 = 0 and z = 5 gives 5 / 5 = 1. Near and far must
    // differ.
    const float depth = farDistance / (farDistance - nearDistance);
    m.At(0, 0) = xScale;
    m.At(1, 1) = yScale;
    m.At(2, 2) = depth;
    m.At(2, 3) = 1.0f;
    m.At(3, 2) = -nearDistance * depth;
    return m;
}

} // namespace

void SetFrustumHooks(const CFrustumHooks& hooks)
{
    g_frustumHooks = hooks;
}

CCamera::CCamera()
{
    SetFieldOfView(CAMERA_DEFAULT_FIELD_OF_VIEW);
}

CCamera::CCamera(const CCamera& other)
{
    // The polyhedron pointers keep their null defaults; sharing them would make both destructors
    // destroy the same object.
    CopyParameters(other);
}

CCamera& CCamera::operator=(const CCamera& other)
{
    // Without this test, self-assignment would throw away the camera's own frusta.
    if (this != &other)
    {
        // Our own frusta describe the old parameters; a copy starts without any.
        FreeFrustum();
        DestroyPolyhedron(m_wideFrustum);
        m_wideFrustumHash = 0;
        CopyParameters(other);
    }
    return *this;
}

CCamera::~CCamera()
{
    DestroyPolyhedron(m_frustum);
    DestroyPolyhedron(m_wideFrustum);
}

void CCamera::CopyParameters(const CCamera& other)
{
    m_xform = other.m_xform;
    m_near = other.m_near;
    m_far = other.m_far;
    m_fieldOfView = other.m_fieldOfView;
    m_aspect = other.m_aspect;
    m_orthographic = other.m_orthographic;
    m_orthographicWidth = other.m_orthographicWidth;
    m_viewportLeft = other.m_viewportLeft;
    m_viewportTop = other.m_viewportTop;
    m_viewportRight = other.m_viewportRight;
    m_viewportBottom = other.m_viewportBottom;
    // Copied rather than recomputed from the angle, because SetFieldOfViewFromExtent derives them
    // another way and rounding could differ.
    m_tanHalfFieldOfView = other.m_tanHalfFieldOfView;
    m_sinHalfFieldOfView = other.m_sinHalfFieldOfView;
    m_cosHalfFieldOfView = other.m_cosHalfFieldOfView;
    m_projectorMatrix = other.m_projectorMatrix;
}

void CCamera::SetFieldOfView(float angle)
{
    m_fieldOfView = angle;
    const float half = angle * 0.5f;
    m_tanHalfFieldOfView = std::tan(half);
    m_sinHalfFieldOfView = std::sin(half);
    m_cosHalfFieldOfView = std::cos(half);
}

void CCamera::SetFieldOfViewFromExtent(float distance, float extent)
{
    // Sine and cosine come straight from the right triangle: distance 4 and extent 3 give
    // hypotenuse 5, tan 0.75, sin 0.6 and cos 0.8. The distance must not be 0.
    const float hypotenuse = std::sqrt(distance * distance + extent * extent);
    m_tanHalfFieldOfView = extent / distance;
    m_sinHalfFieldOfView = extent / hypotenuse;
    m_cosHalfFieldOfView = distance / hypotenuse;
    m_fieldOfView = 2.0f * std::atan(m_tanHalfFieldOfView);
}

void CCamera::SetViewport(float left, float top, float right, float bottom)
{
    m_viewportLeft = left;
    m_viewportTop = top;
    m_viewportRight = right;
    m_viewportBottom = bottom;
}

uint32_t CCamera::GetParameterHash() const
{
    // Twelve transform floats, five projection floats and the flag make 69 bytes. Packing them by
    // hand keeps struct padding out of the hash; a new parameter needs both a larger array and its
    // own write.
    uint8_t bytes[12 * 4 + 5 * 4 + 1];
    uint8_t* out = bytes;
    for (const C3DVector& row : m_xform.m_orientation.m_rows)
        for (int i = 0; i < 3; ++i)
            out = PutFloat(out, row[i]);
    for (int i = 0; i < 3; ++i)
        out = PutFloat(out, m_xform.m_position[i]);
    out = PutFloat(out, m_near);
    out = PutFloat(out, m_far);
    out = PutFloat(out, m_fieldOfView);
    out = PutFloat(out, m_aspect);
    out = PutFloat(out, m_orthographicWidth);
    *out = m_orthographic ? 1 : 0;
    return UpdateCRC32(0, bytes, sizeof(bytes));
}

bool CCamera::BuildFrustum(bool flag)
{
    FreeFrustum();
    if (!FrustumHooksInstalled())
        return false;
    m_frustum = g_frustumHooks.create();
    if (!m_frustum)
        return false;
    // When the builder returns false the new polyhedron still sits in m_frustum, so callers must
    // go by the result, not by a non-null GetFrustum.
    return g_frustumHooks.setFromCamera(m_frustum, *this, flag || m_orthographic);
}

void CCamera::FreeFrustum()
{
    DestroyPolyhedron(m_frustum);
}

CPolyhedron* CCamera::GetWideFrustum()
{
    const uint32_t hash = GetParameterHash();
    if (!m_wideFrustum)
    {
        if (!FrustumHooksInstalled())
            return nullptr;
        m_wideFrustum = g_frustumHooks.create();
        if (!m_wideFrustum)
            return nullptr;
        m_wideFrustumHash = ~hash; // so that this first call builds it
    }
    if (hash == m_wideFrustumHash)
        return m_wideFrustum;

    // Restored exactly afterwards, so the camera and its hash stay as they were.
    const float fieldOfView = m_fieldOfView;
    const float tanHalf = m_tanHalfFieldOfView;
    const float sinHalf = m_sinHalfFieldOfView;
    const float cosHalf = m_cosHalfFieldOfView;
    const float width = m_orthographicWidth;
    // Doubles the tangent, not the angle: the default 120 degrees has tan 1.732, which becomes
    // 3.464, or about 148 degrees. Doubling the angle itself would pass 180.
    SetFieldOfViewFromExtent(1.0f, 2.0f * tanHalf);
    m_orthographicWidth = 2.0f * width;
    g_frustumHooks.setFromCamera(m_wideFrustum, *this, true);
    // This hash was taken before widening, so it stands for the camera's own parameters and
    // matches on the next call if they are unchanged.
    m_wideFrustumHash = hash;
    m_orthographicWidth = width;
    m_fieldOfView = fieldOfView;
    m_tanHalfFieldOfView = tanHalf;
    m_sinHalfFieldOfView = sinHalf;
    m_cosHalfFieldOfView = cosHalf;
    return m_wideFrustum;
}

C3DVector CCamera::GetNearCorner(int corner) const
{
    return GetCornerAtDistance(corner, m_near);
}

C3DVector CCamera::GetFarCorner(int corner) const
{
    return GetCornerAtDistance(corner, m_far);
}

C3DVector CCamera::GetCornerAtDistance(int corner, float distance) const
{
    // Bit 0 of the corner picks the right edge, bit 1 the bottom.
    const float fh = (corner & 1) ? m_viewportRight : m_viewportLeft;
    const float fv = (corner & 2) ? m_viewportBottom : m_viewportTop;
    if (m_orthographic)
    {
        const float w = m_orthographicWidth;
        return {distance, w * (0.5f - fh), (w / m_aspect) * (0.5f - fv)};
    }
    const float halfWidth = distance * m_tanHalfFieldOfView;
    // Left and up are positive, so fraction 0 gives +halfWidth and 1 gives -halfWidth. At distance
    // 10 with the default angle, aspect and full viewport, corner 0 is about (10, 17.32, 12.99).
    return {distance, halfWidth * (1.0f - 2.0f * fh), (halfWidth / m_aspect) * (1.0f - 2.0f * fv)};
}

C3DVector CCamera::GetViewVolumePoint(const C3DVector& fractions) const
{
    const float distance = m_near + (m_far - m_near) * fractions.x;
    // Corners 0 and 3 are diagonal opposites, so together they supply all four edges. Fractions
    // are not clamped; values outside 0..1 extrapolate.
    const C3DVector topLeft = GetCornerAtDistance(0, distance);
    const C3DVector bottomRight = GetCornerAtDistance(3, distance);
    return {distance, bottomRight.y + (topLeft.y - bottomRight.y) * fractions.y,
            bottomRight.z + (topLeft.z - bottomRight.z) * fractions.z};
}

C3DVector CCamera::GetWorldViewVolumePoint(const C3DVector& fractions) const
{
    return m_xform.TransformPoint(GetViewVolumePoint(fractions));
}

C4DVector CCamera::ProjectToRect(const C3DVector& p, const CBox& rect) const
{
    const C3DVector e = m_xform.InverseTransformPoint(p);
    // With a positive near distance this also keeps the division by e.x below away from zero. The
    // far plane is not tested: points beyond it get a depth past the rectangle's maximum.
    if (e.x <= m_near)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const C3DVector size = rect.GetSize();
    const float halfSide = 0.5f * (size.x > size.y ? size.x : size.y);
    const float depthScale = size.z / (m_far - m_near);
    C4DVector result;
    if (m_orthographic)
    {
        // Pixels per world unit: an 800 wide, 600 high rectangle and width 100 give 8, so a point
        // 50 to the left lands on x = 0.
        const float m = 2.0f * halfSide / m_orthographicWidth;
        result.x = size.x * 0.5f - m * e.y + rect.m_min.x;
        result.y = size.y * 0.5f - m * e.z + rect.m_min.y;
        result.z = depthScale * (e.x - m_near) + rect.m_min.z;
        result.w = m_near != 0.0f ? 1.0f / m_near : 0.0f;
        return result;
    }
    result.w = 1.0f / e.x;
    // For 800 by 600 and a half-angle tangent of 1, k is 400; a point 10 ahead and 5 left gets x =
    // 400 - 0.1 * 400 * 5 = 200.
    const float k = halfSide / m_tanHalfFieldOfView;
    result.x = size.x * 0.5f - result.w * k * e.y + rect.m_min.x;
    result.y = size.y * 0.5f - result.w * k * e.z + rect.m_min.y;
    // Depth follows 1/distance, as in the projection matrix: with near 1, far 5 and unit depth,
    // distance 2 already gives (5 - 2.5) / 4 = 0.625.
    result.z = depthScale * (m_far - result.w * m_far * m_near) + rect.m_min.z;
    return result;
}

C3DVector CCamera::ProjectToScreen(const C3DVector& p, float width, float height) const
{
    const C4DVector r = ProjectToRect(p, CBox(C3DVector(0.0f, 0.0f, 0.0f), C3DVector(width, height, 1.0f)));
    return {r.x, r.y, r.z};
}

CMatrix4x4 CCamera::GetProjectionMatrix() const
{
    if (!m_orthographic)
        return PerspectiveMatrix(1.0f / m_tanHalfFieldOfView, m_aspect / m_tanHalfFieldOfView, m_near, m_far);
    CMatrix4x4 m;
    ApplyOrthographic(m);
    return m;
}

CMatrix4x4 CCamera::CalcProjectorMatrix() const
{
    CMatrix4x4 m;
    // The eye is moved to the origin before the rotation, which turns about the origin; the
    // reverse order would need a rotated offset.
    m.At(3, 0) = -m_xform.m_position.x;
    m.At(3, 1) = -m_xform.m_position.y;
    m.At(3, 2) = -m_xform.m_position.z;

    // Columns -left, up, forward: world to device axes.
    const C3DVector* rows = m_xform.m_orientation.m_rows;
    CMatrix4x4 toDevice;
    for (int i = 0; i < 3; ++i)
    {
        // Each column is a dot product with one orientation row, which undoes the rotation only
        // while the rows are orthonormal.
        toDevice.At(i, 0) = -rows[1][i];
        toDevice.At(i, 1) = rows[2][i];
        toDevice.At(i, 2) = rows[0][i];
    }
    m.Multiply(m, toDevice);

    if (m_orthographic)
        ApplyOrthographic(m);
    else // no aspect factor, unlike the projection matrix: the projected texture is square
        m.Multiply(
            m, PerspectiveMatrix(1.0f / m_tanHalfFieldOfView, 1.0f / m_tanHalfFieldOfView, m_near, m_far));
    // Must come last, since it takes the projected -1..1 range to texture coordinates.
    m.PostViewportScale(1.0f, 1.0f);
    return m;
}

void CCamera::ApplyOrthographic(CMatrix4x4& m) const
{
    // The shift precedes the scale, so it is in world units. With near 10, far 110 and width 100,
    // depth 110 becomes 100 and then 1, and a side offset of 50 becomes 1.
    m.PostTranslate(C3DVector(0.0f, 0.0f, -m_near));
    m.PostScale(C3DVector(2.0f / m_orthographicWidth, 2.0f * m_aspect / m_orthographicWidth,
                          1.0f / (m_far - m_near)));
}

CMatrix4x4 CCamera::GetViewMatrix() const
{
    CMatrix4x4 m = m_xform.GetMatrix();
    m.Invert(0.0);
    return m;
}

CMatrix4x4 CCamera::GetDeviceViewMatrix() const
{
    // Engine X becomes device z, Y becomes -x, Z becomes y.
    CMatrix4x4 axes;
    // For row vectors the entries below send camera point (10, 2, 3) to device (-2, 3, 10).
    for (float& element : axes.m_elements)
        element = 0.0f;
    axes.At(0, 2) = 1.0f;
    axes.At(1, 0) = -1.0f;
    axes.At(2, 1) = 1.0f;
    axes.At(3, 3) = 1.0f;
    CMatrix4x4 m = GetViewMatrix();
    m.Multiply(m, axes);
    return m;
}
