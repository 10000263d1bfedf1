// Ray tests of rigid meshes read the geometry's arrays and stored face normals directly: the answers
// equal a plain reference loop over the geometry interface face by face, and the stored normal (not
// one recomputed from the corners) decides the side a one-sided test hits.
#include "mesh/MeshInstance.h"

#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/Intersection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

constexpr uint32_t QUERY_TWO_SIDED = 0x20;

RayInfo Segment(const C3DVector& start, const C3DVector& end, uint32_t flags)
{
    RayInfo ray;
    ray.m_start = start;
    ray.m_end = end;
    ray.m_flags |= flags;
    ray.UpdateBounds();
    return ray;
}

// The nearest hit of the segment (local space) over every face, each face's normal recomputed from
// its corners: -1 when nothing is hit.
int32_t ReferenceNearest(const CGeometryBuffer& geometry, RayInfo& ray, bool twoSided)
{
    CIntersectionResult best;
    int32_t bestFace = -1;
    for (uint32_t f = 0; f < geometry.GetFaceCount(); ++f)
    {
        C3DVector c[3];
        for (uint32_t k = 0; k < 3; ++k)
            geometry.GetVertexPosition(geometry.GetFaceVertex(f, k), c[k]);
        const C3DVector a = c[2] - c[0];
        const C3DVector b = c[1] - c[0];
        C3DVector n(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
        const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        n = length < 1e-6f ? C3DVector(1, 0, 0) : n * (1.0f / length);
        const bool hit = twoSided ? ray.IntersectTriangleTwoSided(c[0], c[1], c[2], n, TRIANGLE_ALL, nullptr)
                                  : ray.IntersectTriangle(c[0], c[1], c[2], n, TRIANGLE_ALL, nullptr);
        if (hit && ray.m_hit.m_t < best.m_t)
        {
            best = ray.m_hit;
            bestFace = int32_t(f);
        }
    }
    ray.m_hit = best;
    return bestFace;
}

TEST(PickStoredNormals, SampleSphereAnswersAsThePlainLoop)
{
    auto sphere = BuildSampleSphereMesh();
    CMeshInstance instance;
    instance.Init(sphere.get(), nullptr, nullptr);
    const CGeometryBuffer& geometry = *sphere->GetGeometryBuffer();
    int hits = 0;
    for (uint32_t twoSided = 0; twoSided < 2; ++twoSided)
        for (int i = 0; i < 40; ++i)
        {
            // Segments through and beside the sphere (radius 2) from many directions.
            const float angle = 0.37f * float(i);
            const C3DVector start(5.0f * std::cos(angle), 5.0f * std::sin(angle), 0.9f * float(i % 7) - 2.7f);
            const C3DVector end(-start.x * 0.8f, -start.y * 1.1f, 0.3f * float(i % 5) - 0.6f);
            const uint32_t flags = INTERSECT_NEAREST | (twoSided ? QUERY_TWO_SIDED : 0);
            RayInfo picked = Segment(start, end, flags);
            const bool hit = instance.IntersectRay(picked, false);
            RayInfo reference = Segment(start, end, flags);
            const int32_t face = ReferenceNearest(geometry, reference, twoSided != 0);
            SCOPED_TRACE(testing::Message() << "ray " << i << " two-sided " << twoSided);
            ASSERT_EQ(hit, face >= 0);
            if (!hit)
                continue;
            ++hits;
            EXPECT_EQ(picked.m_hit.m_subIndex, face);
            EXPECT_EQ(picked.m_hit.m_t, reference.m_hit.m_t);
            EXPECT_EQ(picked.m_hit.m_point.x, reference.m_hit.m_point.x);
            EXPECT_EQ(picked.m_hit.m_normal.x, reference.m_hit.m_normal.x);
            EXPECT_EQ(picked.m_hit.m_normal.y, reference.m_hit.m_normal.y);
            EXPECT_EQ(picked.m_hit.m_normal.z, reference.m_hit.m_normal.z);
            EXPECT_EQ(picked.m_hit.m_weight1, reference.m_hit.m_weight1);
        }
    EXPECT_GT(hits, 40);
}

TEST(PickStoredNormals, TheStoredNormalDecidesTheSideOfAOneSidedTest)
{
    // One triangle in the z = 0 plane; its corners wind to face -z.
    std::vector<MeshTriangle> triangles(1);
    triangles[0].m_positions[0] = C3DVector(0, 0, 0);
    triangles[0].m_positions[1] = C3DVector(1, 0, 0);
    triangles[0].m_positions[2] = C3DVector(0, 1, 0);
    auto mesh = BuildShadedMesh("Flat", BuildGeometryFromTriangles(triangles, 1), 0);
    auto* geometry = dynamic_cast<CMeshGeometry*>(mesh->GetGeometryBuffer());
    ASSERT_NE(geometry, nullptr);
    geometry->ComputeFaceNormals();
    const C3DVector computed = geometry->FaceNormals()[0];
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);

    // A segment coming from the side the computed normal faces hits; one from the back does not.
    const C3DVector front = computed * 2.0f + C3DVector(0.2f, 0.2f, 0.0f);
    const C3DVector back = computed * -2.0f + C3DVector(0.2f, 0.2f, 0.0f);
    RayInfo fromFront = Segment(front, back, INTERSECT_NEAREST);
    EXPECT_TRUE(instance.IntersectRay(fromFront, false));
    RayInfo fromBack = Segment(back, front, INTERSECT_NEAREST);
    EXPECT_FALSE(instance.IntersectRay(fromBack, false));

    // With the stored normal turned over, the stored one decides.
    geometry->FaceNormals()[0] = computed * -1.0f;
    RayInfo turnedFront = Segment(front, back, INTERSECT_NEAREST);
    EXPECT_FALSE(instance.IntersectRay(turnedFront, false));
    RayInfo turnedBack = Segment(back, front, INTERSECT_NEAREST);
    ASSERT_TRUE(instance.IntersectRay(turnedBack, false));
    EXPECT_FLOAT_EQ(turnedBack.m_hit.m_normal.z, -computed.z);

    // Without stored normals they are worked out from the corners again.
    geometry->FreeFaceNormals();
    RayInfo again = Segment(front, back, INTERSECT_NEAREST);
    EXPECT_TRUE(instance.IntersectRay(again, false));
}

} // namespace
