// Ray tests of mesh-instance trees: each instance moves the segment into its local space and tests
// the faces of its ray-test target with the query's own triangle tests; the ray keeps the nearest
// accepted hit in world space. Alpha-tested materials are honoured through the sampled texel.
#include "core/Matrix.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/TexCoordChannel.h"
#include "scene/Intersection.h"

#include <climits>
#include <typeinfo>
#include <cmath>
#include <vector>

namespace
{
// Texture flags of a texture with transparent texels.
constexpr uint32_t BITMAP_HAS_TRANSPARENCY = BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL;
// A face whose cross product is shorter than this has no direction of its own.
constexpr float DEGENERATE_NORMAL_LENGTH = 1e-6f;

C3DVector ToPoint(const C4DVector& v)
{
    return C3DVector(v.x, v.y, v.z);
}

// The source mesh's own material of a face, without instance overrides.
CMaterial* MeshFaceMaterial(const CShadedMesh& mesh, const CGeometryBuffer& geometry, uint32_t face)
{
    const int32_t texture = geometry.GetFaceTexture(face, 0);
    return texture < 0 ? nullptr : mesh.GetMaterial(uint32_t(texture));
}
// (c2 - c0) x (c1 - c0), the face's direction before it is made unit length.
[[gnu::always_inline]] inline C3DVector FaceCross(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2)
{
    const C3DVector a = c2 - c0;
    const C3DVector b = c1 - c0;
    return C3DVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// The unit face normal as the geometry computes it, from FaceCross: the side from which a one-sided
// test hits the face. Written out here because it runs once per face of every ray test.
[[gnu::always_inline]] inline C3DVector UnitFaceNormal(const C3DVector& n)
{
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length < DEGENERATE_NORMAL_LENGTH)
        return C3DVector(1.0f, 0.0f, 0.0f);
    return n * (1.0f / length);
}
C3DVector FaceNormal(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2)
{
    return UnitFaceNormal(FaceCross(c0, c1, c2));
}

// Whether the plain one-sided triangle test of the segment against a face with the unnormalised
// direction cross is certain to fail: both ends lie on one side of the face's plane by far more than
// rounding can move them (a ten-thousandth of the terms, where rounding moves a few millionths), and
// the far end is not so near the plane that the hit parameter could round to 1. Undecided cases go
// to the full test.
[[gnu::always_inline]] inline bool SurelyMissesOneSided(const C3DVector& start, const C3DVector& end,
                                                        const C3DVector& c0, const C3DVector& cross)
{
    // Near-degenerate faces take the fixed normal, not this direction.
    if (!(cross.x * cross.x + cross.y * cross.y + cross.z * cross.z > 1e-10f))
        return false;
    const C3DVector v0 = start - c0;
    const C3DVector v1 = end - c0;
    const float x0 = v0.x * cross.x, y0 = v0.y * cross.y, z0 = v0.z * cross.z;
    const float x1 = v1.x * cross.x, y1 = v1.y * cross.y, z1 = v1.z * cross.z;
    const float d0 = x0 + y0 + z0;
    const float d1 = x1 + y1 + z1;
    const float slack0 = 1e-4f * (std::fabs(x0) + std::fabs(y0) + std::fabs(z0));
    const float slack1 = 1e-4f * (std::fabs(x1) + std::fabs(y1) + std::fabs(z1));
    // Both behind: the parameter is negative (kept well away from underflowing to zero).
    if (d0 < -slack0 && d1 < -slack1 && d0 < 1e-20f * d1)
        return true;
    // Both in front: the parameter is above 1.
    return d0 > slack0 && d1 > slack1 && d1 > 1e-4f * d0;
}
// Whether the box of the face's corners meets the (padded) box of the segment. The face's box is
// padded by a few millionths of its size, as the one-sided test accepts weights that far outside.
[[gnu::always_inline]] inline bool FaceBoxMeetsSegment(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                                       const C3DVector& low, const C3DVector& high)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        const float a = c0[axis], b = c1[axis], c = c2[axis];
        const float most = std::max(a, std::max(b, c));
        const float least = std::min(a, std::min(b, c));
        const float slack = 1e-5f * (most - least);
        if (most + slack < low[axis] || least - slack > high[axis])
            return false;
    }
    return true;
}
} // namespace

CMeshInstance* CMeshInstance::GetRayTestTarget() const
{
    return IsPart() && m_parentInstance ? m_parentInstance->m_rayTestTarget : m_rayTestTarget;
}

void CMeshInstance::SetRayTestTarget(CMeshInstance* target)
{
    (IsPart() && m_parentInstance ? m_parentInstance : this)->m_rayTestTarget = target;
}

bool CMeshInstance::IntersectRay(RayInfo& ray, bool bRecursive)
{
    // The ray itself carries the local segments, so that a derived query's own triangle tests
    // answer; its segment and incoming result come back afterwards.
    const C3DVector worldStart = ray.m_start;
    const C3DVector worldEnd = ray.m_end;
    const CIntersectionResult incoming = ray.m_hit;
    const bool bNearest = (ray.m_flags & INTERSECT_NEAREST) != 0;

    CIntersectionResult best;
    std::vector<CMeshInstance*> stack{this};
    while (!stack.empty())
    {
        CMeshInstance* instance = stack.back();
        stack.pop_back();
        if (bRecursive)
            for (auto& [child, attachIndex] : instance->m_childEntries)
                if (child)
                    stack.push_back(child);

        const CXForm& world = instance->GetWorldXForm();
        CMatrix4x4 inverse = world.GetMatrix();
        // A zero-scale instance has no local space to test in.
        if (!inverse.Invert(0.0))
            continue;
        CMeshInstance* target = instance->GetRayTestTarget();
        if (!target)
            continue;
        ray.m_hit = incoming;
        ray.m_start = ToPoint(TransformHomogeneous(inverse, worldStart));
        ray.m_end = ToPoint(TransformHomogeneous(inverse, worldEnd));
        int32_t face = -1;
        if (target->IntersectRayLocal(ray, &face) && ray.m_hit.m_t < best.m_t)
        {
            best = ray.m_hit;
            best.m_point = world.TransformPoint(ray.m_hit.m_point);
            best.m_normal = world.m_orientation.RotateVector(ray.m_hit.m_normal);
            best.m_owner = target;
            best.m_subIndex = face;
            if (!bNearest)
                break;
        }
    }
    ray.m_start = worldStart;
    ray.m_end = worldEnd;
    ray.m_hit = best;
    return best.m_t <= 1.0f;
}

bool CMeshInstance::IntersectRayLocal(RayInfo& query, int32_t* faceOut)
{
    const uint32_t flags = query.m_flags;
    if (!(flags & INTERSECT_INCLUDE_HIDDEN) && !IsVisible())
        return false;

    CIntersectionResult best;
    int32_t bestFace = -1;
    CGeometryBuffer* geometry = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    if (geometry)
    {
        const bool bEndRead = geometry->BeginRead();
        const bool bSkinned = !GetSkeletonNodes().empty() && m_vertexFetch;
        const uint32_t vertexCount = geometry->GetVertexCount();
        const uint32_t faceCount = geometry->GetFaceCount();
        // A rigid source mesh is read straight from its arrays, with the face normals it stores.
        const CMeshGeometry* meshGeometry = bSkinned ? nullptr : dynamic_cast<const CMeshGeometry*>(geometry);
        const C3DVector* positions = nullptr;
        const MeshFace* faces = nullptr;
        const C3DVector* storedNormals = nullptr;
        const CTexCoordChannel* textures = nullptr;
        if (meshGeometry && meshGeometry->Positions().size() >= vertexCount &&
            meshGeometry->Faces().size() >= faceCount)
        {
            positions = meshGeometry->Positions().data();
            faces = meshGeometry->Faces().data();
            if (meshGeometry->FaceNormals().size() >= faceCount)
                storedNormals = meshGeometry->FaceNormals().data();
            textures = meshGeometry->GetChannel(0);
            // A channel that does not cover every face is read through the interface as before.
            if (textures && textures->GetFaceCount() < faceCount)
                faces = nullptr;
        }

        // A query of the plain type answers with its own triangle test, which the loop may call
        // directly and skip where it surely fails; a derived query is asked about every face.
        const bool bPlainQuery = typeid(query) == typeid(RayInfo);
        // The plain query's tests hit only at a point of the segment inside the face, so a face
        // whose box stays clear of the segment's box cannot be hit. Both boxes are padded far
        // beyond what rounding can move a hit point (a hundred-thousandth of the segment's reach).
        C3DVector segmentLow, segmentHigh;
        bool bCullByBox = false;
        if (bPlainQuery)
        {
            const C3DVector& a = query.m_start;
            const C3DVector& b = query.m_end;
            float reach = 0.0f;
            for (int axis = 0; axis < 3; ++axis)
                reach += std::fabs(b[axis] - a[axis]) + std::fmax(std::fabs(a[axis]), std::fabs(b[axis]));
            const float pad = 1e-5f * reach + 1e-20f;
            bCullByBox = pad <= 1e30f;
            for (int axis = 0; axis < 3; ++axis)
            {
                segmentLow[axis] = std::fmin(a[axis], b[axis]) - pad;
                segmentHigh[axis] = std::fmax(a[axis], b[axis]) + pad;
            }
        }
        // The material's flags hold for every face with its texture: sections of one texture are
        // settled once, not per face.
        int32_t settledTexture = INT32_MIN;
        bool bTwoSided = false;
        bool bAlphaTested = false;
        uint32_t alphaReference = 0;
        for (uint32_t f = 0; f < faceCount; ++f)
        {
            const int32_t texture = faces ? (textures ? int32_t(textures->GetFace(f).m_texture) : -1)
                                          : geometry->GetFaceTexture(f, 0);
            if (texture != settledTexture)
            {
                settledTexture = texture;
                const CMaterial* material = texture < 0 ? nullptr : m_mesh->GetMaterial(uint32_t(texture));
                bTwoSided = (flags & INTERSECT_TWO_SIDED) ||
                            (material && (material->m_materialFlags & MATERIAL_TWO_SIDED));
                bAlphaTested = material && (material->m_renderFlags & RENDER_HAS_ALPHA) &&
                               (flags & INTERSECT_ALPHA_TEST) &&
                               (material->m_renderFlags & RENDER_BLEND_MODE) != BLEND_MODE_OPACITY;
                alphaReference = material ? material->m_renderFlags & RENDER_ALPHA_REFERENCE : 0;
            }

            // The corners are read in place from the vertex array on the direct path (copies on the
            // stack would be stored and loaded again per face), and copied only through the interface.
            C3DVector copies[3];
            const C3DVector* c0 = &copies[0];
            const C3DVector* c1 = &copies[1];
            const C3DVector* c2 = &copies[2];
            C3DVector normal;
            if (faces)
            {
                const MeshFace& face = faces[f];
                if (face.m_vertices[0] >= vertexCount || face.m_vertices[1] >= vertexCount ||
                    face.m_vertices[2] >= vertexCount)
                    continue;
                c0 = &positions[face.m_vertices[0]];
                c1 = &positions[face.m_vertices[1]];
                c2 = &positions[face.m_vertices[2]];
                if (bCullByBox && !FaceBoxMeetsSegment(*c0, *c1, *c2, segmentLow, segmentHigh))
                    continue;
                if (storedNormals)
                    normal = storedNormals[f];
                else
                {
                    const C3DVector cross = FaceCross(*c0, *c1, *c2);
                    // The plain query's one-sided test cannot hit a face whose plane the segment
                    // stays clear of; its failed test leaves nothing that is kept.
                    if (bPlainQuery && !bTwoSided && SurelyMissesOneSided(query.m_start, query.m_end, *c0, cross))
                        continue;
                    normal = UnitFaceNormal(cross);
                }
            }
            else
            {
                bool bCornersValid = true;
                for (uint32_t c = 0; c < 3; ++c)
                {
                    copies[c] = C3DVector(0.0f, 0.0f, 0.0f);
                    if (bSkinned)
                        m_vertexFetch->GetCornerPosition(f, c, copies[c]);
                    else if (const uint32_t vertex = geometry->GetFaceVertex(f, c); vertex < vertexCount)
                        geometry->GetVertexPosition(vertex, copies[c]);
                    else
                        bCornersValid = false;
                }
                if (!bCornersValid)
                    continue;
                normal = FaceNormal(copies[0], copies[1], copies[2]);
            }

            bool bHit;
            if (bTwoSided)
                bHit = query.IntersectTriangleTwoSided(*c0, *c1, *c2, normal, TRIANGLE_ALL, nullptr);
            else if (bPlainQuery)
                bHit = query.RayInfo::IntersectTriangle(*c0, *c1, *c2, normal, TRIANGLE_ALL, nullptr);
            else
                bHit = query.IntersectTriangle(*c0, *c1, *c2, normal, TRIANGLE_ALL, nullptr);
            if (!bHit || !(query.m_hit.m_t < best.m_t))
                continue;
            if (bAlphaTested)
            {
                if (flags & INTERSECT_SKIP_BLENDED_ALPHA_TESTS)
                    if (const CMaterial* shown = GetFaceMaterial(f);
                        shown && (shown->m_renderFlags & RENDER_ALPHA_BLEND))
                        continue;
                const uint32_t alpha =
                    SampleFaceColour(f, query.m_hit.m_weight1, query.m_hit.m_weight2, true) >> 24;
                if (alpha < alphaReference)
                    continue;
            }
            best = query.m_hit;
            bestFace = int32_t(f);
            if (!(flags & INTERSECT_NEAREST))
                break;
        }
        if (bEndRead)
            geometry->EndRead();
    }

    query.m_hit = best;
    if (faceOut)
        *faceOut = bestFace;
    if (bestFace < 0)
        return false;
    const uint32_t face = uint32_t(bestFace);
    if (flags & INTERSECT_SAMPLE_COLOUR)
        query.m_hit.m_color = CColor(SampleFaceColour(face, best.m_weight1, best.m_weight2, true));
    else if (flags & INTERSECT_SAMPLE_ALPHA_TEXTURES)
    {
        const CMaterial* material = MeshFaceMaterial(*m_mesh, *geometry, face);
        const CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
        if (bitmap && (bitmap->GetFlags() & BITMAP_HAS_TRANSPARENCY))
            query.m_hit.m_color = CColor(SampleFaceColour(face, best.m_weight1, best.m_weight2, true));
        else
            query.m_hit.m_color.SetAlpha(255);
    }
    return true;
}
