// Ray tests of a placed mesh: IntersectRay on the sample sphere (a hit through its middle and a
// miss beside it) against a plain loop of the query's one-sided triangle test over the same
// triangles, their corners and normals read beforehand.
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/Intersection.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

struct Sphere
{
    std::unique_ptr<CShadedMesh> m_mesh;
    CMeshInstance m_instance;
    // Three corners and the face normal per triangle.
    std::vector<C3DVector> m_triangles;

    Sphere()
    {
        m_mesh = BuildSampleSphereMesh();
        const CXForm placement(C3DVector(10, 0, 0));
        m_instance.Init(m_mesh.get(), &placement, nullptr);
        const CGeometryBuffer* geometry = m_mesh->GetGeometryBuffer();
        for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
        {
            C3DVector c[3];
            for (uint32_t k = 0; k < 3; ++k)
                geometry->GetVertexPosition(geometry->GetFaceVertex(f, k), c[k]);
            C3DVector n = (c[2] - c[0]).Cross(c[1] - c[0]);
            n.Normalize();
            m_triangles.insert(m_triangles.end(), {c[0], c[1], c[2], n});
        }
    }
};

Sphere& SharedSphere()
{
    static Sphere sphere;
    return sphere;
}

// World segments along x at height z: through the sphere's middle for 0, beside it for 5.
RayInfo WorldRay(float z)
{
    RayInfo ray;
    ray.m_start = C3DVector(0, 0.1f, z);
    ray.m_end = C3DVector(20, 0.1f, z);
    ray.m_flags |= INTERSECT_NEAREST;
    ray.UpdateBounds();
    return ray;
}

void BM_IntersectRay(benchmark::State& state)
{
    Sphere& sphere = SharedSphere();
    const RayInfo start = WorldRay(float(state.range(0)));
    for (auto _ : state)
    {
        RayInfo ray = start;
        benchmark::DoNotOptimize(sphere.m_instance.IntersectRay(ray, true));
        benchmark::DoNotOptimize(ray.m_hit.m_t);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sphere.m_triangles.size() / 4));
}
BENCHMARK(BM_IntersectRay)->Arg(0)->Arg(5);

// The same segment already in the sphere's local space, each triangle tested once, nearest kept.
void BM_PlainTriangleLoop(benchmark::State& state)
{
    Sphere& sphere = SharedSphere();
    RayInfo local = WorldRay(float(state.range(0)));
    local.m_start = local.m_start - C3DVector(10, 0, 0);
    local.m_end = local.m_end - C3DVector(10, 0, 0);
    const std::vector<C3DVector>& t = sphere.m_triangles;
    for (auto _ : state)
    {
        float best = 3.4028235e38f;
        for (size_t i = 0; i + 3 < t.size(); i += 4)
            if (local.IntersectTriangle(t[i], t[i + 1], t[i + 2], t[i + 3], TRIANGLE_ALL, nullptr) &&
                local.m_hit.m_t < best)
                best = local.m_hit.m_t;
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size() / 4));
}
BENCHMARK(BM_PlainTriangleLoop)->Arg(0)->Arg(5);

} // namespace
