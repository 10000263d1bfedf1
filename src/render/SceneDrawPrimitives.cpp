// The draw context's primitives: the screen batch and its building blocks (clip vertices, the
// near-plane clip, polygon clipping), screen rectangles and polygons, lines, triangles, 3-D quads,
// sprites, screen-aligned and oriented quads and beams, each by the rasterizer's batchers on the
// hardware path or projected into the screen batch on the software path.
#include "render/SceneDrawContext.h"

#include "core/Color.h"
#include "core/Log.h"
#include "image/Material.h"
#include "render/QZDTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Marks a projected point as lying behind the near plane. Behind compares it bit for bit, so the
// projection has to store exactly this value in the 1/w field.
constexpr float BEHIND_NEAR_PLANE_RHW = -3.4028235e38f;
// The same word FogWord gives for a visibility of 1: 255 in the top byte and zeros below.
constexpr uint32_t NO_FOG = 0xFF000000u;
// Triangle indices are stored as uint16_t, so a full batch of 65535 vertices uses indices 0 to
// 65534.
constexpr uint32_t MAX_BATCH_VERTICES = 65535;
// Bit of a material's m_renderFlags that sends a hardware quad to the deferred list instead of
// straight to the rasterizer.
constexpr uint32_t MATERIAL_TRANSLUCENT = 0x400000;
// Compared with m_renderFlags after masking by 0x700, so it matches only when bits 8 and 9 are set
// and bit 10 is clear.
constexpr uint32_t QUEUED_SPRITE_BLEND = 0x300;

// Colours pass through here once, when they are written into a vertex. DrawQuad undoes it with
// m_decode before handing a finished record to the software path, which encodes again.
uint32_t Encode(uint32_t color)
{
    return GetOverbrightMode().m_encode(color);
}

uint32_t LerpColor(uint32_t a, uint32_t b, float t)
{
    CColor color(a);
    color.Lerp(CColor(b), t);
    return color.m_value;
}

// Fog visibility 0..1 as the top byte of a specular word.
uint32_t FogWord(float visibility)
{
    // The clamp comes before the cast so that the shift can't carry a value outside 0..255. The
    // fraction is cut off: 0.5 gives 127.5, then 127, then 0x7F000000.
    return uint32_t(int32_t(std::clamp(visibility, 0.0f, 1.0f) * 255.0f)) << 24;
}

bool Behind(const CClipVertex& v)
{
    // An exact float comparison is right here because the value is a marker that is stored and
    // copied, not the result of arithmetic.
    return v.m_rhw == BEHIND_NEAR_PLANE_RHW;
}

// Where each corner of a quad about its centre lies.
enum class ECornerOrder
{
    Around, // +a-b, -a-b, -a+b, +a+b: the batchers' quads
    Rows,   // +a-b, -a-b, +a+b, -a+b: the screen batch's quads (see EmitScreenQuad)
};

// The corners centre +/- a +/- b of every sprite, rotated sprite, screen-aligned, oriented and beam
// quad on both paths. Negating by multiplying keeps every path's corners bit for bit as before.
template <class Vector>
void QuadCorners(const Vector& centre, const Vector& a, const Vector& b, ECornerOrder order, Vector* out)
{
    for (int i = 0; i < 4; ++i)
    {
        // In Around order (i + 1) & 2 is 0, 2, 2, 0 for i = 0..3, so a is negated for corners 1
        // and 2. In Rows order the odd corners negate it. In both orders b is negated for corners
        // 0 and 1.
        const bool negateA = order == ECornerOrder::Around ? ((i + 1) & 2) != 0 : (i & 1) != 0;
        out[i] = centre + (negateA ? a * -1.0f : a) + ((i & 2) ? b : b * -1.0f);
    }
}

// A batcher quad through the corners; no coordinates are zeros.
CQuadRecord QuadRecord(const C3DVector* corners, const uint32_t* colors, const float (*uv0)[2],
                       const float (*uv1)[2])
{
    // Fills one vertex per corner in the order given. The colours are expected unencoded, since
    // they are encoded here, and either coordinate array may be null.
    CQuadRecord record;
    for (int i = 0; i < 4; ++i)
    {
        CQuadVertex& v = record.m_vertices[i];
        v.m_x = corners[i].x;
        v.m_y = corners[i].y;
        v.m_z = corners[i].z;
        v.m_color = Encode(colors[i]);
        v.m_u0 = uv0 ? uv0[i][0] : 0.0f;
        v.m_v0 = uv0 ? uv0[i][1] : 0.0f;
        v.m_u1 = uv1 ? uv1[i][0] : 0.0f;
        v.m_v1 = uv1 ? uv1[i][1] : 0.0f;
    }
    return record;
}

// Corners in Around order; u runs u0..u1 along -a, v runs v0..v1 along b.
CQuadRecord QuadRecord(const C3DVector* corners, const uint32_t* colors, float u0, float v0, float u1,
                       float v1)
{
    // Corner 0 (+a-b) gets (u0, v0) and corner 1 (-a-b) gets (u1, v0), so the coordinates fit only
    // corners made in Around order. The second texture's coordinates become zero.
    const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    return QuadRecord(corners, colors, uv, nullptr);
}

CQuadRecord QuadRecord(const C3DVector* corners, uint32_t color, float u0, float v0, float u1, float v1)
{
    const uint32_t colors[4] = {color, color, color, color};
    return QuadRecord(corners, colors, u0, v0, u1, v1);
}

// A software-path vertex at a projected point (x, y, depth, 1/w).
void SetScreenVertex(CScreenVertex& v, const C4DVector& screen, uint32_t color, uint32_t fog)
{
    // Encodes the colour but stores the fog word as it is. Texture coordinates are left alone, so
    // callers set them afterwards or keep those the vertex already has.
    v.m_x = screen.x;
    v.m_y = screen.y;
    v.m_z = screen.z;
    v.m_rhw = screen.w;
    v.m_diffuse = Encode(color);
    v.m_specular = fog;
}

// A software-path sprite corner in Rows order at (x, y), at the depth of the projected centre.
void SetSpriteCorner(CScreenVertex& v, int i, float x, float y, const C4DVector& screen, uint32_t color,
                     uint32_t fog)
{
    // All four corners share the centre's depth and 1/w, so the sprite lies flat in the screen and
    // its texture is spread without perspective.
    SetScreenVertex(v, C4DVector(x, y, screen.z, screen.w), color, fog);
    v.m_u0 = (i & 1) ? 1.0f : 0.0f;
    v.m_v0 = (i & 2) ? 1.0f : 0.0f;
}

} // namespace

// --- Building blocks ---

bool CSceneDrawContext::HardwarePath() const
{
    // Also false when there is no rasterizer, so code on the software path still has to check
    // m_currentRasterizer before it draws.
    return m_currentRasterizer && m_currentRasterizer->HasHardwareTransform();
}

C3DVector CSceneDrawContext::WorldToView(const C3DVector& point) const
{
    C4DVector view = TransformHomogeneous(m_viewMatrix, point);
    return C3DVector(view.x, view.y, view.z);
}

C3DVector CSceneDrawContext::ObjectToView(const C3DVector& point) const
{
    // Object points go through world space to view space; the identity flag saves the first
    // transform. Points already in world space must use WorldToView instead, or they would be
    // moved twice.
    return WorldToView(m_worldIsIdentity ? point : m_worldTransform.TransformPoint(point));
}

// Returns an index rather than a reference because growing the vector moves its elements. Take
// references only after the last allocation from the same vector.
int32_t CSceneDrawContext::AllocClipVertex()
{
    // Grows to twice the count plus one, so an empty vector goes to 1, then 3, then 7 elements.
    // The plus one is what lets it start from zero.
    if (m_clipVertexCount >= m_clipVertices.size())
        m_clipVertices.resize(size_t(m_clipVertexCount) * 2 + 1);
    // Flushing resets only the count and keeps the storage, so a slot may hold values from an
    // earlier batch and has to be reset here.
    m_clipVertices[m_clipVertexCount] = CClipVertex{};
    return int32_t(m_clipVertexCount++);
}

// Works like AllocClipVertex on a separate vector: a reference to a clip vertex survives this
// call, one to a screen vertex may not.
int32_t CSceneDrawContext::AllocScreenVertex()
{
    if (m_screenVertexCount >= m_screenVertices.size())
        m_screenVertices.resize(size_t(m_screenVertexCount) * 2 + 1);
    m_screenVertices[m_screenVertexCount] = CScreenVertex{};
    return int32_t(m_screenVertexCount++);
}

// Reserves three consecutive indices, starting at the returned number times three. They aren't
// cleared, so the caller must write all three before the batch is flushed.
int32_t CSceneDrawContext::AllocTriangle()
{
    size_t used = size_t(m_triangleCount) * 3;
    if (m_triangleIndices.size() < used + 3)
        m_triangleIndices.resize(used * 2 + 3);
    return int32_t(m_triangleCount++);
}

// Call this before allocating anything for a primitive: a flush resets the vertex counts, and
// indices taken earlier would then point at reused slots.
void CSceneDrawContext::MakeRoom(uint32_t vertices, CMaterial* material, CMaterial* secondMaterial)
{
    // With 65527 vertices held, a request for 8 makes exactly 65535 and fits; with 65528 held, the
    // batch is flushed first.
    if (m_screenVertexCount + vertices <= MAX_BATCH_VERTICES)
        return;
    // 16-bit indices reach no further: what the batch holds is drawn and screen links are made anew.
    FlushTriangles(material, secondMaterial);
    ++m_transformStamp;
}

// Fills an already allocated clip vertex with its view-space position, fog and projection. It
// makes no screen vertex; the caller links one if the point is to be drawn.
void CSceneDrawContext::TransformVertex(int32_t clip, const C3DVector& point, float fogHeightFactor)
{
    CClipVertex& v = m_clipVertices[size_t(clip)];
    C3DVector view;
    // While a mesh transform is active, one combined matrix takes the point to view space.
    // Otherwise it goes through the world transform and the view matrix in turn.
    if (m_meshTransformActive)
    {
        C4DVector transformed = TransformHomogeneous(m_objectToView, point);
        view = C3DVector(transformed.x, transformed.y, transformed.z);
    }
    else
    {
        view = ObjectToView(point);
    }
    v.m_x = view.x;
    v.m_y = view.y;
    v.m_z = view.z;
    // No screen vertex yet. InsertClipVertex tests for this, whereas AddClipTriangle uses the link
    // as an index and needs it set.
    v.m_screen = -1;
    // Without an environment's fog state every point is fully visible.
    v.m_fog = FogWord(FogVisibility(fogHeightFactor, view.ApproxLength()));
    C4DVector screen;
    ProjectToScreen(view, screen);
    v.m_sx = screen.x;
    v.m_sy = screen.y;
    v.m_depth = screen.z;
    v.m_rhw = screen.w;
}

// Takes a point in world space, so the world transform isn't applied, and creates a clip vertex
// already linked to a screen vertex. The result is the clip index; the screen index is in its
// m_screen.
int32_t CSceneDrawContext::AddWorldVertex(const C3DVector& point, uint32_t color)
{
    int32_t index = AllocClipVertex();
    CClipVertex& clip = m_clipVertices[size_t(index)];
    C3DVector view = WorldToView(point);
    clip.m_x = view.x;
    clip.m_y = view.y;
    clip.m_z = view.z;
    C4DVector screen;
    ProjectToScreen(view, screen);
    clip.m_sx = screen.x;
    clip.m_sy = screen.y;
    clip.m_depth = screen.z;
    clip.m_rhw = screen.w;
    clip.m_screen = AllocScreenVertex();
    SetScreenVertex(m_screenVertices[size_t(clip.m_screen)], screen, color, clip.m_fog);
    return index;
}

// Writes the point where edge p-q meets the near plane, with t running from p to q. Both ends must
// have screen vertices, as colours and coordinates come from there. The target may be p's own
// screen vertex, as in DrawLine: each field is read before it is overwritten.
void CSceneDrawContext::InterpolateScreenVertex(int32_t screen, int32_t p, int32_t q, float t)
{
    const CClipVertex& P = m_clipVertices[size_t(p)];
    const CClipVertex& Q = m_clipVertices[size_t(q)];
    // The cut is found in view space, where positions and attributes vary linearly along the edge.
    // The screen position of an end behind the near plane couldn't be used for this.
    C3DVector X(P.m_x + (Q.m_x - P.m_x) * t, P.m_y + (Q.m_y - P.m_y) * t, P.m_z + (Q.m_z - P.m_z) * t);
    CScreenVertex& out = m_screenVertices[size_t(screen)];
    const CScreenVertex& a = m_screenVertices[size_t(P.m_screen)];
    const CScreenVertex& b = m_screenVertices[size_t(Q.m_screen)];
    float nearPlane = m_camera.GetNear();
    if (m_camera.IsOrthographic())
    {
        out.m_x = m_centerX - X.y * m_pixelsPerUnit;
        out.m_y = m_centerY - m_pixelAspect * X.z * m_pixelsPerUnit;
    }
    else
    {
        // The projection divides by the near distance rather than by X.x, so rounding in t can't
        // push the point off the plane. A near distance of zero gives r = 0 and puts the point at
        // the screen centre instead of dividing by zero.
        float r = nearPlane != 0.0f ? 1.0f / nearPlane : 0.0f;
        out.m_x = m_centerX - r * m_focalLength * X.y;
        out.m_y = m_centerY - r * m_focalLength * (m_pixelAspect * X.z);
    }
    // A point on the near plane has the viewport's smallest depth and the reciprocal of the near
    // distance as 1/w, so neither needs computing.
    out.m_z = m_viewport.m_min.z;
    out.m_rhw = m_inverseNear;
    out.m_u0 = a.m_u0 + (b.m_u0 - a.m_u0) * t;
    out.m_v0 = a.m_v0 + (b.m_v0 - a.m_v0) * t;
    out.m_u1 = a.m_u1 + (b.m_u1 - a.m_u1) * t;
    out.m_v1 = a.m_v1 + (b.m_v1 - a.m_v1) * t;
    out.m_diffuse = LerpColor(a.m_diffuse, b.m_diffuse, t);
    // The camera's transform leads from view space back to the world, where the fog's height
    // factor is evaluated.
    C3DVector world = m_camera.GetXForm().TransformPoint(X);
    // Only the low 24 bits are blended. The top byte is the fog, worked out afresh for the height
    // and distance of the cut point.
    out.m_specular = (LerpColor(a.m_specular, b.m_specular, t) & 0x00FFFFFFu) |
                     FogWord(FogVisibility(FogHeightFactor(world), X.ApproxLength()));
}

// Takes clip indices but stores the screen indices linked to them. Depending on how many corners
// lie behind the near plane, it adds one triangle, two or none, and up to two new screen vertices.
// The result is true even when nothing was added.
bool CSceneDrawContext::AddClipTriangle(int32_t i0, int32_t i1, int32_t i2)
{
    const int32_t ids[3] = {i0, i1, i2};
    int behind = 0;
    for (int32_t id : ids)
        behind += Behind(m_clipVertices[size_t(id)]) ? 1 : 0;
    auto triangle = [&](int32_t a, int32_t b, int32_t c)
    {
        int32_t t = AllocTriangle();
        m_triangleIndices[size_t(t) * 3] = uint16_t(a);
        m_triangleIndices[size_t(t) * 3 + 1] = uint16_t(b);
        m_triangleIndices[size_t(t) * 3 + 2] = uint16_t(c);
    };
    // Makes a new screen vertex on the near plane. Its references to clip vertices stay valid
    // because only the screen vector can grow here.
    auto cut = [&](int32_t from, int32_t to)
    {
        const CClipVertex& P = m_clipVertices[size_t(from)];
        const CClipVertex& Q = m_clipVertices[size_t(to)];
        // The share of the way from P to Q at which x reaches the near distance: with near 1, P at
        // -1 and Q at 3, t = 2 / 4 = 0.5. Equal x values would divide by zero, so they give 0.
        float t = Q.m_x != P.m_x ? (m_camera.GetNear() - P.m_x) / (Q.m_x - P.m_x) : 0.0f;
        int32_t screen = AllocScreenVertex();
        InterpolateScreenVertex(screen, from, to, t);
        return screen;
    };
    auto screenOf = [&](int32_t clip) { return m_clipVertices[size_t(clip)].m_screen; };
    if (behind == 0)
    {
        triangle(screenOf(i0), screenOf(i1), screenOf(i2));
    }
    else if (behind == 1 || behind == 2)
    {
        // P: the one behind (k = 1) or the one in front (k = 2); Q and R follow in cyclic order.
        int p = 0;
        // Looks for the one corner that differs from the other two. For corners {4, 5, 6} with
        // only 5 behind, p = 1, so P = 5, Q = 6 and R = 4; keeping the cyclic order keeps the
        // winding.
        for (int i = 0; i < 3; ++i)
            if (Behind(m_clipVertices[size_t(ids[i])]) == (behind == 1))
                p = i;
        int32_t P = ids[p], Q = ids[(p + 1) % 3], R = ids[(p + 2) % 3];
        // F lies on edge P-Q and G on edge P-R. Both are needed whether P is the corner cut off or
        // the only one kept.
        int32_t F = cut(P, Q), G = cut(P, R);
        if (behind == 1)
        {
            // Cutting off P leaves the quad F, Q, R, G, split along Q-G. Both triangles wind as P,
            // Q, R did.
            triangle(screenOf(R), G, screenOf(Q));
            triangle(screenOf(Q), G, F);
        }
        else
        {
            // Only the tip at P remains. G, P, F is P, F, G rotated, so the winding is again that
            // of the original.
            triangle(G, screenOf(P), F);
        }
    }
    return true;
}

// Adds a clip vertex at share t from u to v together with its screen vertex. The position is
// interpolated in view space and projected again, as screen positions don't vary linearly with t
// under perspective.
int32_t CSceneDrawContext::InsertClipVertex(int32_t u, int32_t v, float t)
{
    int32_t index = AllocClipVertex();
    // These references are taken after the allocation, which may have moved the whole vector.
    CClipVertex& out = m_clipVertices[size_t(index)];
    const CClipVertex& a = m_clipVertices[size_t(u)];
    const CClipVertex& b = m_clipVertices[size_t(v)];
    out.m_x = a.m_x + (b.m_x - a.m_x) * t;
    out.m_y = a.m_y + (b.m_y - a.m_y) * t;
    out.m_z = a.m_z + (b.m_z - a.m_z) * t;
    // The fog words are unsigned, so a falling value would wrap if subtracted directly. In 64
    // bits, 0xFF000000 to 0x7F000000 at t = 0.5 gives 0xBF000000.
    out.m_fog = uint32_t(int64_t(a.m_fog) + int64_t(float(int64_t(b.m_fog) - int64_t(a.m_fog)) * t));
    C4DVector screen;
    ProjectToScreen(C3DVector(out.m_x, out.m_y, out.m_z), screen);
    out.m_sx = screen.x;
    out.m_sy = screen.y;
    out.m_depth = screen.z;
    out.m_rhw = screen.w;
    int32_t s = AllocScreenVertex();
    out.m_screen = s;
    CScreenVertex& sv = m_screenVertices[size_t(s)];
    // Clip vertices fresh from TransformVertex have no screen vertex. If either end lacks one, the
    // new vertex keeps its initial coordinates and colours, and only the position is filled in
    // below.
    if (a.m_screen >= 0 && b.m_screen >= 0)
    {
        const CScreenVertex& sa = m_screenVertices[size_t(a.m_screen)];
        const CScreenVertex& sb = m_screenVertices[size_t(b.m_screen)];
        sv.m_u0 = sa.m_u0 + (sb.m_u0 - sa.m_u0) * t;
        sv.m_v0 = sa.m_v0 + (sb.m_v0 - sa.m_v0) * t;
        sv.m_u1 = sa.m_u1 + (sb.m_u1 - sa.m_u1) * t;
        sv.m_v1 = sa.m_v1 + (sb.m_v1 - sa.m_v1) * t;
        sv.m_diffuse = LerpColor(sa.m_diffuse, sb.m_diffuse, t);
        sv.m_specular = LerpColor(sa.m_specular, sb.m_specular, t);
    }
    sv.m_x = out.m_sx;
    sv.m_y = out.m_sy;
    sv.m_z = out.m_depth;
    sv.m_rhw = out.m_rhw;
    return index;
}

// Clips against one plane by walking the edges in order, starting with the closing edge from last
// to first. The input needs at least one vertex, because in[count - 1] is read at once, and out
// must be a different buffer with room for one more.
void CSceneDrawContext::ClipPolygonToPlane(const int32_t* in, int32_t count, int32_t* out, int32_t& outCount,
                                           const CPlane& plane)
{
    outCount = 0;
    auto distance = [&](int32_t index)
    {
        const CClipVertex& v = m_clipVertices[size_t(index)];
        return plane.m_normal.x * v.m_x + plane.m_normal.y * v.m_y + plane.m_normal.z * v.m_z + plane.m_d;
    };
    int32_t u = in[count - 1];
    float du = distance(u);
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t v = in[i];
        float dv = distance(v);
        // Inside means a negative distance, so the plane normals point out of the kept region. A
        // vertex exactly on the plane counts as outside.
        bool uInside = du < 0.0f, vInside = dv < 0.0f;
        if (uInside && vInside)
            out[outCount++] = v;
        else if (uInside != vInside)
        {
            // The ends lie on different sides, so du - dv can't be zero. With du = -1 and dv = 3,
            // t = -1 / -4 = 0.25. An edge coming in emits the crossing and then v, an edge going
            // out only the crossing, which keeps the vertices in order.
            out[outCount++] = InsertClipVertex(u, v, du / (du - dv));
            if (vInside)
                out[outCount++] = v;
        }
        u = v;
        du = dv;
    }
}

// Runs the polygon through every clip plane, swapping two work buffers. The result points into a
// static buffer and holds only until the next call. Null with a count of 0 means nothing is left.
const int32_t* CSceneDrawContext::ClipPolygon(const int32_t* indices, int32_t count, int32_t& outCount)
{
    // Every plane can add a vertex: the work buffers hold the input and one more per plane.
    static std::vector<int32_t> buffers[2];
    // For a convex polygon a plane crosses at most two edges, so each pass adds at most one
    // vertex: 4 corners and 5 planes get 10 slots. The max keeps a negative count from becoming a
    // huge size.
    size_t capacity = size_t(std::max(count, 0)) + m_clipPlanes.size() + 1;
    // The buffers are cleared before the input is copied, so indices must not be a pointer
    // returned by an earlier call.
    buffers[0].assign(capacity, 0);
    buffers[1].assign(capacity, 0);
    outCount = 0;
    if (count <= 0 || !indices)
        return nullptr;
    std::copy(indices, indices + count, buffers[0].begin());
    int32_t current = count;
    int which = 0;
    for (const CPlane& plane : m_clipPlanes)
    {
        // Stops as soon as no area is left, which also keeps ClipPolygonToPlane from being called
        // with an empty polygon. The count reported stays 0.
        if (current < 3)
            return nullptr;
        int32_t produced = 0;
        ClipPolygonToPlane(buffers[which].data(), current, buffers[1 - which].data(), produced, plane);
        current = produced;
        which = 1 - which;
    }
    if (current < 3)
        return nullptr;
    outCount = current;
    return buffers[which].data();
}

// Draws what the batch holds and empties it. The counts are reset even if nothing could be drawn,
// so clip, screen and triangle indices obtained before are void afterwards. The vectors keep their
// storage for the next batch.
void CSceneDrawContext::FlushTriangles(CMaterial* material, CMaterial* secondMaterial)
{
    if (m_triangleCount > 0 && m_currentRasterizer)
        m_currentRasterizer->DrawScreenTriangles(m_screenVertices.data(), int32_t(m_screenVertexCount),
                                                 m_triangleIndices.data(), int32_t(m_triangleCount), material,
                                                 secondMaterial, 1.0f);
    m_screenVertexCount = 0;
    m_triangleCount = 0;
    m_clipVertexCount = 0;
}

// Shifts every vertex now in the batch, so it has to run after they are added and before the
// flush. A positive bias lowers the depth value.
void CSceneDrawContext::OffsetDepth(float bias)
{
    bool orthographic = m_camera.IsOrthographic();
    for (uint32_t i = 0; i < m_screenVertexCount; ++i)
    {
        float& depth = m_screenVertices[i].m_z;
        // Perspective depth crowds towards 1 in the distance, so the shift shrinks with what is
        // left up to 1. A bias of 0.5 at depth 0.9 gives 0.85 in perspective and 0.895 in an
        // orthographic view.
        depth = orthographic ? depth - bias * 0.01f : depth - bias * (1.0f - depth);
    }
}

// Passes the estimated size on screen to the hardware texture as its priority. Materials without a
// primary bitmap are ignored.
void CSceneDrawContext::RequestTextureSize(CMaterial* material, float size)
{
    if (!material || !material->GetPrimaryBitmap())
        return;
    CTextureBitmap* bitmap = material->GetPrimaryBitmap();
    if (!bitmap->GetHardwareTexture() && m_currentRasterizer)
        m_currentRasterizer->LoadMaterialTextures(material);
    // Asked for again because loading may just have created the texture; it can still be null
    // here.
    if (QZDTexture* texture = bitmap->GetHardwareTexture())
        texture->SetPriority(size);
}

// The order array holds offsets from the quad's first vertex, three for each of the two triangles.
// The flush happens at once and takes along whatever else the batch holds.
void CSceneDrawContext::FlushScreenQuad(int32_t first, const int (&order)[6], CMaterial* material)
{
    for (int t = 0; t < 2; ++t)
    {
        int32_t triangle = AllocTriangle();
        for (int k = 0; k < 3; ++k)
            m_triangleIndices[size_t(triangle) * 3 + size_t(k)] = uint16_t(first + order[t * 3 + k]);
    }
    FlushTriangles(material, nullptr);
}

// --- Screen primitives ---

void CSceneDrawContext::DrawScreenRect(float left, float top, float right, float bottom, float uLeft,
                                       float vTop, float uRight, float vBottom, CMaterial* material,
                                       uint32_t color)
{
    // The flush at the end reuses the screen vertices, so the new stamp makes links made earlier
    // count as outdated.
    ++m_transformStamp;
    RequestTextureSize(material, std::max(right - left, bottom - top));
    MakeRoom(4, material, nullptr);
    // Read only after MakeRoom, which may have set the count back to zero.
    int32_t first = int32_t(m_screenVertexCount);
    const float xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
    const float us[4] = {uLeft, uRight, uRight, uLeft}, vs[4] = {vTop, vTop, vBottom, vBottom};
    uint32_t encoded = Encode(color);
    for (int i = 0; i < 4; ++i)
    {
        CScreenVertex& v = m_screenVertices[size_t(AllocScreenVertex())];
        v.m_x = xs[i];
        v.m_y = ys[i];
        v.m_z = 0.0f;
        // The same 1/w at all corners means the texture is spread evenly, without perspective.
        v.m_rhw = m_inverseNear;
        v.m_diffuse = encoded;
        v.m_specular = NO_FOG;
        v.m_u0 = us[i];
        v.m_v0 = vs[i];
    }
    // Corners run left top, right top, right bottom, left bottom. The triangles share the diagonal
    // 3-1 and wind the same way.
    const int order[6] = {3, 1, 2, 3, 0, 1};
    FlushScreenQuad(first, order, material);
}

void CSceneDrawContext::DrawScreenPolygon(const CScreenPolygonVertex* vertices, CMaterial* material,
                                          int32_t count, CMaterial* secondMaterial)
{
    // Fewer than three vertices make no triangle.
    if (!vertices || count < 3)
        return;
    ++m_transformStamp;
    // Estimates the size of the whole texture in pixels from the most stretched edge: 256 pixels
    // over 0.5 of the texture make 512. Edges with no change in coordinates are skipped to avoid
    // dividing by zero, and the closing edge isn't measured.
    float size = 0.0f;
    for (int32_t i = 0; i + 1 < count; ++i)
    {
        const CScreenPolygonVertex& a = vertices[i];
        const CScreenPolygonVertex& b = vertices[i + 1];
        float texture = std::fabs(b.m_u0 - a.m_u0) + std::fabs(b.m_v0 - a.m_v0);
        if (texture > 0.0f)
            size = std::max(size, (std::fabs(b.m_x - a.m_x) + std::fabs(b.m_y - a.m_y)) / texture);
    }
    RequestTextureSize(material, size);
    auto put = [&](const CScreenPolygonVertex& in)
    {
        int32_t index = AllocScreenVertex();
        CScreenVertex& v = m_screenVertices[size_t(index)];
        v.m_x = in.m_x;
        v.m_y = in.m_y;
        v.m_z = 0.0f;
        v.m_rhw = m_inverseNear;
        v.m_diffuse = Encode(in.m_color);
        v.m_specular = NO_FOG;
        v.m_u0 = in.m_u0;
        v.m_v0 = in.m_v0;
        v.m_u1 = in.m_u1;
        v.m_v1 = in.m_v1;
        return index;
    };
    // A fan around the last vertex; more than 16-bit indices can reach is drawn in several fans.
    int32_t last = count - 1;
    int32_t start = 0;
    while (start + 1 < last)
    {
        // Asking for a full batch flushes whenever it holds anything, so every fan starts at index
        // 0 with the whole range free.
        MakeRoom(MAX_BATCH_VERTICES, material, secondMaterial);
        // A run takes at most 65534 vertices, and the shared last vertex brings it to 65535.
        int32_t end = std::min<int32_t>(last, start + int32_t(MAX_BATCH_VERTICES) - 1);
        int32_t first = int32_t(m_screenVertexCount);
        for (int32_t i = start; i < end; ++i)
            put(vertices[i]);
        int32_t l = put(vertices[last]);
        int32_t runLength = end - start;
        // Goes from the end of the run to its start. For a quad, l = 3 and the triangles are (3,
        // 1, 2) and (3, 0, 1), the same as in DrawScreenRect.
        for (int32_t j = 0; j + 1 < runLength; ++j)
        {
            int32_t triangle = AllocTriangle();
            m_triangleIndices[size_t(triangle) * 3] = uint16_t(l);
            m_triangleIndices[size_t(triangle) * 3 + 1] = uint16_t(first + runLength - 2 - j);
            m_triangleIndices[size_t(triangle) * 3 + 2] = uint16_t(first + runLength - 1 - j);
        }
        FlushTriangles(material, secondMaterial);
        // The next run begins with this run's final vertex; otherwise the triangle between the two
        // runs would be missing.
        start = end - 1;
    }
}

void CSceneDrawContext::DrawLine(const C3DVector& from, const C3DVector& to, uint32_t color)
{
    if (HardwarePath())
    {
        m_currentRasterizer->AddLine(from, to, color, color);
        return;
    }
    // The line uses the batch as scratch space and empties it before and after without drawing it,
    // so anything still needed must be flushed before this call.
    m_screenVertexCount = m_triangleCount = m_clipVertexCount = 0;
    int32_t clip[2], screen[2];
    const C3DVector* ends[2] = {&from, &to};
    for (int i = 0; i < 2; ++i)
    {
        clip[i] = AddWorldVertex(*ends[i], color);
        screen[i] = m_clipVertices[size_t(clip[i])].m_screen;
    }
    bool behind0 = Behind(m_clipVertices[size_t(clip[0])]), behind1 = Behind(m_clipVertices[size_t(clip[1])]);
    if (!(behind0 && behind1) && m_currentRasterizer)
    {
        // At most one end is behind here. Its own screen vertex is overwritten with the near-plane
        // point, so the index pair stays the same.
        for (int i = 0; i < 2; ++i)
        {
            if (!Behind(m_clipVertices[size_t(clip[i])]))
                continue;
            const CClipVertex& P = m_clipVertices[size_t(clip[i])];
            const CClipVertex& Q = m_clipVertices[size_t(clip[1 - i])];
            float t = Q.m_x != P.m_x ? (m_camera.GetNear() - P.m_x) / (Q.m_x - P.m_x) : 0.0f;
            InterpolateScreenVertex(screen[i], clip[i], clip[1 - i], t);
        }
        const uint16_t pair[2] = {uint16_t(screen[0]), uint16_t(screen[1])};
        m_currentRasterizer->DrawLineStrip(m_screenVertices.data(), 2, pair, 1);
    }
    m_screenVertexCount = m_triangleCount = m_clipVertexCount = 0;
}

void CSceneDrawContext::DrawTriangle(const C3DVector& a, const C3DVector& b, const C3DVector& c,
                                     uint32_t color, CMaterial* material)
{
    // Three corners and at most two near-plane cuts need five vertices, so seven are enough to
    // keep the batch from overflowing halfway.
    MakeRoom(7, material, nullptr);
    const C3DVector* points[3] = {&a, &b, &c};
    const float uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    int32_t clips[3];
    for (int i = 0; i < 3; ++i)
    {
        clips[i] = AddWorldVertex(*points[i], color);
        CScreenVertex& v = m_screenVertices[size_t(m_clipVertices[size_t(clips[i])].m_screen)];
        // Both textures get the same coordinates: (0, 0) at a, (1, 0) at b and (0, 1) at c.
        v.m_u0 = v.m_u1 = uv[i][0];
        v.m_v0 = v.m_v1 = uv[i][1];
    }
    AddClipTriangle(clips[0], clips[1], clips[2]);
    FlushTriangles(material, nullptr);
}

// --- 3-D quads ---

void CSceneDrawContext::DrawQuadCorners(const C3DVector* corners, const uint32_t* colors, CMaterial* material,
                                        CMaterial* secondMaterial, const float (*uv0)[2],
                                        const float (*uv1)[2], bool deferrable)
{
    for (CMaterial* m : {material, secondMaterial})
        if (m && m->GetPrimaryBitmap())
            RequestTextureSize(m, float(m->GetPrimaryBitmap()->GetWidth()));
    // A quad that isn't deferrable takes the software route below even on hardware that
    // transforms, and is drawn at once.
    if (HardwarePath() && deferrable)
    {
        // Translucent quads go through DrawQuad to be queued. While the queue itself is being
        // drawn this is skipped, or they would be queued again.
        if (material && (material->m_renderFlags & MATERIAL_TRANSLUCENT) && !m_flushingDeferred)
        {
            DrawQuad(QuadRecord(corners, colors, uv0, uv1), material, secondMaterial, true);
            return;
        }
        const float zero[2] = {0, 0};
        m_currentRasterizer->AddQuadCorners(corners[0], corners[1], corners[2], corners[3], colors[0],
                                            colors[1], colors[2], colors[3], material, secondMaterial,
                                            uv0 ? uv0[0] : zero, uv0 ? uv0[1] : zero, uv0 ? uv0[2] : zero,
                                            uv0 ? uv0[3] : zero, uv1 ? uv1[0] : zero, uv1 ? uv1[1] : zero,
                                            uv1 ? uv1[2] : zero, uv1 ? uv1[3] : zero);
        return;
    }
    ++m_transformStamp;
    // Four corners plus two cuts for each of the two triangles make eight at most.
    MakeRoom(8, material, secondMaterial);
    int32_t clips[4];
    int behind = 0;
    for (int i = 0; i < 4; ++i)
    {
        clips[i] = AllocClipVertex();
        // Corners are in object space. The fog worked out here is replaced by NO_FOG just below,
        // so these quads are drawn without fog on this path.
        TransformVertex(clips[i], corners[i], 0.0f);
        CClipVertex& clip = m_clipVertices[size_t(clips[i])];
        clip.m_fog = NO_FOG;
        clip.m_screen = AllocScreenVertex();
        CScreenVertex& v = m_screenVertices[size_t(clip.m_screen)];
        SetScreenVertex(v, C4DVector(clip.m_sx, clip.m_sy, clip.m_depth, clip.m_rhw), colors[i], NO_FOG);
        v.m_u0 = uv0 ? uv0[i][0] : 0.0f;
        v.m_v0 = uv0 ? uv0[i][1] : 0.0f;
        v.m_u1 = uv1 ? uv1[i][0] : 0.0f;
        v.m_v1 = uv1 ? uv1[i][1] : 0.0f;
        behind += Behind(clip) ? 1 : 0;
    }
    if (behind < 4)
    {
        // The two triangles share the diagonal 1-3 and are clipped separately, so an edge of both
        // may get a cut vertex from each.
        AddClipTriangle(clips[0], clips[1], clips[3]);
        AddClipTriangle(clips[1], clips[2], clips[3]);
        FlushTriangles(material, secondMaterial);
    }
    // Needed when all four corners are behind, since no flush has then emptied the batch.
    m_screenVertexCount = m_triangleCount = m_clipVertexCount = 0;
}

void CSceneDrawContext::DrawQuadCornersUV(const C3DVector* corners, const uint32_t* colors,
                                          CMaterial* material, CMaterial* secondMaterial,
                                          const float (*uv)[2], bool deferrable)
{
    DrawQuadCorners(corners, colors, material, secondMaterial, uv, uv, deferrable);
}

void CSceneDrawContext::DrawColoredQuadUV(const C3DVector* corners, uint32_t color, CMaterial* material,
                                          CMaterial* secondMaterial, const float (*uv)[2], bool deferrable)
{
    const uint32_t colors[4] = {color, color, color, color};
    DrawQuadCorners(corners, colors, material, secondMaterial, uv, uv, deferrable);
}

void CSceneDrawContext::DrawColoredQuad(const C3DVector* corners, uint32_t color, CMaterial* material,
                                        CMaterial* secondMaterial, bool deferrable)
{
    const uint32_t colors[4] = {color, color, color, color};
    DrawGradientQuad(corners, colors, material, secondMaterial, deferrable);
}

void CSceneDrawContext::DrawGradientQuad(const C3DVector* corners, const uint32_t* colors,
                                         CMaterial* material, CMaterial* secondMaterial, bool deferrable)
{
    // Corner 0 gets (0, 0), followed by (1, 0), (1, 1) and (0, 1), so the corners must run around
    // the quad, not in rows.
    static const float UV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    DrawQuadCorners(corners, colors, material, secondMaterial, UV, UV, deferrable);
}

void CSceneDrawContext::DrawQuad(const CQuadRecord& quad, CMaterial* material, CMaterial* secondMaterial,
                                 bool deferrable)
{
    // Unpacks the record for the software path. Passing false for deferrable ends the mutual calls
    // with DrawQuadCorners, which would otherwise send a translucent quad back here.
    if (!HardwarePath() || !deferrable)
    {
        C3DVector corners[4];
        uint32_t colors[4];
        float uv0[4][2], uv1[4][2];
        for (int i = 0; i < 4; ++i)
        {
            const CQuadVertex& v = quad.m_vertices[i];
            corners[i] = C3DVector(v.m_x, v.m_y, v.m_z);
            // Records hold encoded colours and SetScreenVertex encodes again, so they are decoded
            // here to avoid applying it twice.
            colors[i] = GetOverbrightMode().m_decode(v.m_color);
            uv0[i][0] = v.m_u0;
            uv0[i][1] = v.m_v0;
            uv1[i][0] = v.m_u1;
            uv1[i][1] = v.m_v1;
        }
        DrawQuadCorners(corners, colors, material, secondMaterial, uv0, uv1, false);
        return;
    }
    for (CMaterial* m : {material, secondMaterial})
        if (m && m->GetPrimaryBitmap())
            RequestTextureSize(m, float(m->GetPrimaryBitmap()->GetWidth()));
    // The rasterizer places batched quads by the world transform it was given.
    if (!material || !(material->m_renderFlags & MATERIAL_TRANSLUCENT) || m_flushingDeferred)
    {
        m_currentRasterizer->AddQuad(quad.m_vertices, material, secondMaterial);
        return;
    }
    // A queued quad is four consecutive entries in m_deferredQuads, and the record stores the
    // index of the first.
    uint32_t first = uint32_t(m_deferredQuads.size());
    C3DVector mean;
    for (const CQuadVertex& in : quad.m_vertices)
    {
        CQuadVertex v = in;
        C3DVector p(v.m_x, v.m_y, v.m_z);
        // Queued corners are kept in world space, because the world transform may be a different
        // one by the time the queue is drawn.
        if (!m_worldIsIdentity)
            p = m_worldTransform.TransformPoint(p);
        v.m_x = p.x;
        v.m_y = p.y;
        v.m_z = p.z;
        mean = mean + p * 0.25f;
        m_deferredQuads.push_back(v);
    }
    C3DVector offset = mean - m_camera.GetXForm().m_position;
    CDeferredRecord& record = AddDeferredRecord();
    record.m_type = DEFERRED_QUAD;
    // The squared distance from the camera to the mean of the corners. It orders quads just as the
    // distance would and needs no square root.
    record.m_key = offset.LengthSquared();
    // Copies the float's bits, not its converted value: a key of 1.0 is stored as 0x3F800000.
    std::memcpy(&record.m_p1, &record.m_key, 4);
    record.m_p2 = first;
    record.m_p3 = AddDeferredMaterial(material);
    record.m_p4 = AddDeferredMaterial(secondMaterial);
}

// --- Sprites and camera-facing quads ---

void CSceneDrawContext::EmitScreenQuad(const CScreenVertex* corners, CMaterial* material, float key)
{
    // Sprites with this blend are queued as finished screen vertices, so later camera changes
    // don't affect them. During the queue's own drawing they go straight to the batch.
    if (material && (material->m_renderFlags & 0x700) == QUEUED_SPRITE_BLEND && !m_flushingDeferred)
    {
        uint32_t first = uint32_t(m_deferredScreenVertices.size());
        m_deferredScreenVertices.insert(m_deferredScreenVertices.end(), corners, corners + 4);
        CDeferredRecord& record = AddDeferredRecord();
        record.m_type = DEFERRED_SCREEN_QUAD;
        record.m_key = key;
        std::memcpy(&record.m_p1, &key, 4);
        record.m_p2 = first;
        record.m_p3 = AddDeferredMaterial(material);
        return;
    }
    MakeRoom(4, material, nullptr);
    int32_t first = int32_t(m_screenVertexCount);
    for (int i = 0; i < 4; ++i)
        m_screenVertices[size_t(AllocScreenVertex())] = corners[i];
    // Fits corners in Rows order: the triangles share the diagonal 1-2 and wind the same way.
    // Corners in Around order would give a twisted shape.
    const int order[6] = {3, 2, 1, 0, 1, 2};
    FlushScreenQuad(first, order, material);
}

void CSceneDrawContext::DrawSprite(const C3DVector& centre, float s, CMaterial* material, uint32_t color)
{
    const COrientation& camera = m_camera.GetXForm().m_orientation;
    if (HardwarePath())
    {
        C3DVector corners[4];
        // The camera's second and third rows are its side and up axes in the world, so the quad
        // faces the view. s is half the edge length.
        QuadCorners(centre, camera.m_rows[1] * s, camera.m_rows[2] * s, ECornerOrder::Around, corners);
        DrawQuad(QuadRecord(corners, color, 0.0f, 0.0f, 1.0f, 1.0f), material, nullptr, true);
        return;
    }
    C3DVector view = WorldToView(centre);
    // Tested at the centre only: such a sprite is dropped whole, not clipped.
    if (view.x < m_camera.GetNear())
        return;
    C4DVector screen;
    ProjectToScreen(view, screen);
    // Half the edge in pixels. With s = 2, a focal length of 500 and 1/w of 0.01 this is 10, so
    // the sprite is 20 pixels wide.
    float size = m_camera.IsOrthographic() ? s * m_pixelsPerUnit : s * m_focalLength * screen.w;
    RequestTextureSize(material, 2.0f * size);
    const uint32_t fog = FogWord(FogVisibilityAt(centre));
    C2DVector at[4];
    QuadCorners(C2DVector(screen.x, screen.y), C2DVector(-size, 0.0f), C2DVector(0.0f, -size),
                ECornerOrder::Rows, at);
    CScreenVertex corners[4];
    for (int i = 0; i < 4; ++i)
        SetSpriteCorner(corners[i], i, at[i].x, at[i].y, screen, color, fog);
    // The squared distance from the camera, the same kind of key DrawQuad gives to queued quads.
    EmitScreenQuad(corners, material, view.LengthSquared());
}

void CSceneDrawContext::DrawRotatedSprite(const C3DVector& centre, const C2DVector& a, const C2DVector& b,
                                          CMaterial* material, uint32_t color)
{
    const COrientation& camera = m_camera.GetXForm().m_orientation;
    if (HardwarePath())
    {
        C3DVector A = camera.m_rows[1] * a.x + camera.m_rows[2] * a.y;
        C3DVector B = camera.m_rows[1] * b.x + camera.m_rows[2] * b.y;
        C3DVector corners[4];
        // Both axes are negated because view y and z grow towards smaller screen x and y, while a
        // and b are given in screen directions. This makes both paths show the same corner in the
        // same place.
        QuadCorners(centre, A * -1.0f, B * -1.0f, ECornerOrder::Around, corners);
        DrawQuad(QuadRecord(corners, color, 0.0f, 0.0f, 1.0f, 1.0f), material, nullptr, true);
        return;
    }
    C3DVector view = WorldToView(centre);
    if (view.x < m_camera.GetNear())
        return;
    C4DVector screen;
    ProjectToScreen(view, screen);
    // Pixels per sprite unit at the centre's depth. An orthographic view has the same scale at
    // every depth.
    float k = m_camera.IsOrthographic() ? m_pixelsPerUnit : m_focalLength * screen.w;
    RequestTextureSize(material, 2.0f * k);
    const uint32_t fog = FogWord(FogVisibilityAt(centre));
    // Offsets in sprite units, scaled to pixels afterwards; -0 leaves the first addend as it is.
    C2DVector offsets[4];
    QuadCorners(C2DVector(-0.0f, -0.0f), a, b, ECornerOrder::Rows, offsets);
    CScreenVertex corners[4];
    for (int i = 0; i < 4; ++i)
        SetSpriteCorner(corners[i], i, screen.x + k * offsets[i].x, screen.y + k * offsets[i].y, screen,
                        color, fog);
    EmitScreenQuad(corners, material, view.LengthSquared());
}

void CSceneDrawContext::DrawScreenAlignedQuad(const C3DVector& centre, const C3DVector& a, const C3DVector& b,
                                              CMaterial* material, uint32_t color)
{
    DrawScreenAlignedQuadUV(centre, a, b, material, 0.0f, 0.0f, 1.0f, 1.0f, color);
}

void CSceneDrawContext::DrawScreenAlignedQuadUV(const C3DVector& centre, const C3DVector& a,
                                                const C3DVector& b, CMaterial* material, float u0, float v0,
                                                float u1, float v1, uint32_t color)
{
    const COrientation& camera = m_camera.GetXForm().m_orientation;
    if (HardwarePath())
    {
        C3DVector corners[4];
        // a and b are given along the camera's axes. The batcher takes world positions, so they
        // are rotated here, while the software path adds them directly to the view-space centre.
        QuadCorners(centre, camera.RotateVector(a), camera.RotateVector(b), ECornerOrder::Around, corners);
        DrawQuad(QuadRecord(corners, color, u0, v0, u1, v1), material, nullptr, true);
        return;
    }
    const uint32_t colors[4] = {color, color, color, color};
    DrawViewQuad(centre, a, b, material, u0, v0, u1, v1, colors);
}

// The centre is in world space, but a and b are in view space. Corners are projected one by one,
// so a tilted quad gets the right perspective, and colours must follow Rows order.
void CSceneDrawContext::DrawViewQuad(const C3DVector& centre, const C3DVector& a, const C3DVector& b,
                                     CMaterial* material, float u0, float v0, float u1, float v1,
                                     const uint32_t* colors)
{
    C3DVector view = WorldToView(centre);
    if (view.x < m_camera.GetNear())
        return;
    // One height factor, taken at the centre, serves all corners; only the distance part of the
    // fog differs between them.
    const float heightFactor = FogHeightFactor(centre);
    C3DVector at[4];
    QuadCorners(view, a, b, ECornerOrder::Rows, at);
    CScreenVertex corners[4];
    for (int i = 0; i < 4; ++i)
    {
        const C3DVector& corner = at[i];
        // A quad with any corner not beyond the near plane is dropped, not clipped. Nothing has
        // been emitted yet, as the corners are still local. Written this way, the test also
        // rejects a corner whose x is not a number.
        if (!(corner.x > m_camera.GetNear()))
            return;
        C4DVector screen;
        ProjectToScreen(corner, screen);
        float size = (std::fabs(a.x + b.x) + std::fabs(a.y + b.y) + std::fabs(a.z + b.z)) *
                     (m_camera.IsOrthographic() ? m_pixelsPerUnit : m_focalLength * screen.w);
        RequestTextureSize(material, size);
        CScreenVertex& v = corners[i];
        SetScreenVertex(v, screen, colors[i], FogWord(FogVisibility(heightFactor, corner.ApproxLength())));
        v.m_u0 = (i & 1) ? u1 : u0;
        v.m_v0 = (i & 2) ? v1 : v0;
    }
    EmitScreenQuad(corners, material, view.LengthSquared());
}

void CSceneDrawContext::DrawOrientedQuad(const C3DVector& centre, const C3DVector& a, const C3DVector& b,
                                         CMaterial* material, uint32_t color, float u0, float v0, float u1,
                                         float v1)
{
    if (HardwarePath())
    {
        C3DVector corners[4];
        QuadCorners(centre, a, b, ECornerOrder::Around, corners);
        DrawQuad(QuadRecord(corners, color, u0, v0, u1, v1), material, nullptr, true);
        return;
    }
    const COrientation& camera = m_camera.GetXForm().m_orientation;
    // World-space axes are turned into the camera's frame, as the software branch of that method
    // expects.
    DrawScreenAlignedQuadUV(centre, camera.InverseRotateVector(a), camera.InverseRotateVector(b), material,
                            u0, v0, u1, v1, color);
}

void CSceneDrawContext::DrawBeam(const C3DVector& from, const C3DVector& to, float width, CMaterial* material,
                                 uint32_t endColor, uint32_t startColor, float u0, float v0, float u1,
                                 float v1)
{
    // h is half the beam, so m - h is the start and m + h the end. It serves as axis b of the
    // quad.
    C3DVector h = (to - from) * 0.5f;
    C3DVector m = from + h;
    // Perpendicular to both the beam and the line from the eye to its middle, which turns the flat
    // side towards the viewer.
    C3DVector x = (m - m_camera.GetXForm().m_position).Cross(h);
    float length = x.ApproxLength();
    // Scales x to the given width, which is therefore half the visible one: a cross product of
    // length 50 and a width of 2 give a factor of 0.04 and a beam 4 units across. For a beam
    // pointing at the eye the length is near zero, and dividing by 1 avoids a blow-up.
    x = x * (width / (length < 1e-6f ? 1.0f : length));
    // Corners 0 and 1 lie at the start, 2 and 3 at the end.
    const uint32_t colors[4] = {startColor, startColor, endColor, endColor};
    if (HardwarePath())
    {
        C3DVector corners[4];
        QuadCorners(m, x, h, ECornerOrder::Around, corners);
        DrawQuad(QuadRecord(corners, colors, u0, v0, u1, v1), material, nullptr, true);
        return;
    }
    const C3DVector& direction = m_camera.GetXForm().m_orientation.m_rows[0];
    const C3DVector& eye = m_camera.GetXForm().m_position;
    float nearPlane = m_camera.GetNear();
    // Dropped early if, for both ends, the depth along the view direction less the width falls
    // short of the near plane. DrawViewQuad then applies its own, stricter test to each corner.
    if ((from - eye).Dot(direction) - width < nearPlane && (to - eye).Dot(direction) - width < nearPlane)
        return;
    // As an oriented quad in view space, fogged and queued like every other camera-facing quad;
    // corners 0 and 1 lie at the start there too.
    const COrientation& camera = m_camera.GetXForm().m_orientation;
    DrawViewQuad(m, camera.InverseRotateVector(x), camera.InverseRotateVector(h), material, u0, v0, u1, v1,
                 colors);
}
