// A local ray test without the nearest flag ends at the first face, in face order, that the segment
// meets; with the flag it goes on to the nearest.
#include "mesh/MeshInstance.h"

#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/Intersection.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

constexpr uint32_t QUERY_TWO_SIDED = 0x20;

// Squares (two triangles each, facing +z) at the given heights, their faces in exactly that order.
std::unique_ptr<CShadedMesh> Stack(const std::vector<float>& heights)
{
    const uint32_t squares = uint32_t(heights.size());
    auto geometry = std::make_unique<CMeshGeometry>(nullptr, 4 * squares, 2 * squares, 1, 0);
    for (uint32_t s = 0; s < squares; ++s)
    {
        const float h = heights[s];
        const C3DVector p[4] = {{0, 0, h}, {1, 0, h}, {1, 1, h}, {0, 1, h}};
        for (uint32_t k = 0; k < 4; ++k)
            geometry->Positions()[4 * s + k] = p[k];
        // Wound so that the face normal, (c2 - c0) x (c1 - c0), points up.
        const uint16_t corners[2][3] = {{0, 2, 1}, {0, 3, 2}};
        for (uint32_t t = 0; t < 2; ++t)
            for (uint32_t c = 0; c < 3; ++c)
                geometry->Faces()[2 * s + t].m_vertices[c] = uint16_t(4 * s + corners[t][c]);
    }
    return BuildShadedMesh("Stack", std::move(geometry), 0);
}

RayInfo Down(uint32_t flags)
{
    // (0.75, 0.25) lies in each square's first triangle; the segment runs from z 10 to z -10.
    RayInfo ray;
    ray.m_start = C3DVector(0.75f, 0.25f, 10);
    ray.m_end = C3DVector(0.75f, 0.25f, -10);
    ray.m_flags |= flags;
    ray.UpdateBounds();
    return ray;
}

TEST(PickFirstHit, WithoutTheNearestFlagTheFirstFaceInOrderAnswers)
{
    struct Case
    {
        std::vector<float> heights;
        uint32_t flags;
        int32_t face;
        float z;
    };
    const Case cases[] = {
        // The lowest square first: the first accepted hit ends the loop.
        {{-2, 3, 5}, QUERY_TWO_SIDED, 0, -2},
        {{-2, 3, 5}, QUERY_TWO_SIDED | INTERSECT_NEAREST, 4, 5},
        {{3, -2, 5}, QUERY_TWO_SIDED, 0, 3},
        {{3, -2, 5}, QUERY_TWO_SIDED | INTERSECT_NEAREST, 4, 5},
        {{-2, 5, 3}, 0, 0, -2},
        {{-2, 5, 3}, INTERSECT_NEAREST, 2, 5},
        {{1, 2}, 0, 0, 1},
        {{2, 1}, 0, 0, 2},
    };
    for (const Case& c : cases)
    {
        auto mesh = Stack(c.heights);
        // Face 2k lies in square k.
        const CGeometryBuffer* geometry = mesh->GetGeometryBuffer();
        ASSERT_EQ(geometry->GetFaceCount(), 2 * c.heights.size());
        for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
        {
            C3DVector p;
            geometry->GetVertexPosition(geometry->GetFaceVertex(f, 0), p);
            ASSERT_EQ(p.z, c.heights[f / 2]) << "face " << f;
        }
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        RayInfo ray = Down(c.flags);
        int32_t face = -2;
        ASSERT_TRUE(instance.IntersectRayLocal(ray, &face));
        EXPECT_EQ(face, c.face) << "flags " << c.flags << ", first square at " << c.heights[0];
        EXPECT_NEAR(ray.m_hit.m_t, (10.0f - c.z) / 20.0f, 1e-5f);
        EXPECT_NEAR(ray.m_hit.m_point.z, c.z, 1e-4f);
    }
}

} // namespace
