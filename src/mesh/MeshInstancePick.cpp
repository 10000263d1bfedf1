// Ray tests of mesh-instance trees: each instance moves the segment into its local space and tests
// the faces of its ray-test target with the query's own triangle tests; the ray keeps the nearest
// accepted hit in world space. Alpha-tested materials are honoured through the sampled texel.
#include "core/Matrix.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "scene/Intersection.h"

#include <cmath>
#include <vector>

namespace
{
// Query flag bits a mesh instance honours beside INTERSECT_NEAREST.
constexpr uint32_t INTERSECT_ALPHA_TEST = 0x8;
constexpr uint32_t INTERSECT_SAMPLE_COLOUR = 0x10;
constexpr uint32_t INTERSECT_TWO_SIDED = 0x20;
constexpr uint32_t INTERSECT_SAMPLE_ALPHA_TEXTURES = 0x80;
constexpr uint32_t INTERSECT_SKIP_BLENDED_ALPHA_TESTS = 0x2000;
constexpr uint32_t INTERSECT_INCLUDE_HIDDEN = 0x4000;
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
// The unit face normal as the geometry computes it, (c2 - c0) x (c1 - c0): the side from which a
// one-sided test hits the face. Written out here because it runs once per face of every ray test.
C3DVector FaceNormal(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2)
{
    const C3DVector a = c2 - c0;
    const C3DVector b = c1 - c0;
    const C3DVector n(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length < DEGENERATE_NORMAL_LENGTH)
        return C3DVector(1.0f, 0.0f, 0.0f);
    return n * (1.0f / length);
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
        for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
        {
            const CMaterial* material = MeshFaceMaterial(*m_mesh, *geometry, f);
            const bool bTwoSided = (flags & INTERSECT_TWO_SIDED) ||
                                   (material && (material->m_materialFlags & MATERIAL_TWO_SIDED));
            const bool bAlphaTested = material && (material->m_renderFlags & RENDER_HAS_ALPHA) &&
                                      (flags & INTERSECT_ALPHA_TEST) &&
                                      (material->m_renderFlags & RENDER_BLEND_MODE) != BLEND_MODE_OPACITY;
            const uint32_t alphaReference = material ? material->m_renderFlags & RENDER_ALPHA_REFERENCE : 0;

            C3DVector corners[3];
            bool bCornersValid = true;
            for (uint32_t c = 0; c < 3; ++c)
            {
                corners[c] = C3DVector(0.0f, 0.0f, 0.0f);
                if (bSkinned)
                    m_vertexFetch->GetCornerPosition(f, c, corners[c]);
                else if (const uint32_t vertex = geometry->GetFaceVertex(f, c); vertex < vertexCount)
                    geometry->GetVertexPosition(vertex, corners[c]);
                else
                    bCornersValid = false;
            }
            if (!bCornersValid)
                continue;
            const C3DVector normal = FaceNormal(corners[0], corners[1], corners[2]);

            const bool bHit = bTwoSided ? query.IntersectTriangleTwoSided(corners[0], corners[1], corners[2],
                                                                          normal, TRIANGLE_ALL, nullptr)
                                        : query.IntersectTriangle(corners[0], corners[1], corners[2], normal,
                                                                  TRIANGLE_ALL, nullptr);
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
