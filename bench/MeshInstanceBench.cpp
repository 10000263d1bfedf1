// Mesh instances: setting up the attach-point mesh tree, and reading every vertex of a skinned strip
// through the skeleton against reading the same positions straight from the geometry.
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/SkinWeights.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

void BM_InitAttachMeshTree(benchmark::State& state)
{
    auto mesh = BuildSampleAttachMesh(nullptr);
    for (auto _ : state)
    {
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        benchmark::DoNotOptimize(instance.m_lodCount);
    }
}
BENCHMARK(BM_InitAttachMeshTree);

// A strip of 4,999 quads: 10,000 vertices on two bones, the second turned.
struct Strip
{
    std::unique_ptr<CShadedMesh> m_mesh;
    CMeshInstance m_instance;

    Strip()
    {
        SkinnedStrip strip = BuildSkinnedStrip(4999);
        m_mesh = BuildShadedMesh("Strip", std::move(strip.m_geometry), 0);
        m_mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(strip.m_skeleton)));
        m_instance.Init(m_mesh.get(), nullptr, nullptr);
        CXForm turn;
        turn.m_orientation.RotateZ(0.5f);
        m_instance.GetSkeletonNodes()[1]->SetAnimatedTransform(turn);
    }
};

Strip& SharedStrip()
{
    static Strip strip;
    return strip;
}

void FetchAll(benchmark::State& state, CVertexFetchInterface& fetch, uint32_t count)
{
    for (auto _ : state)
    {
        C3DVector sum(0, 0, 0);
        for (uint32_t v = 0; v < count; ++v)
        {
            C3DVector p;
            fetch.GetVertexPosition(v, p);
            sum += p;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.counters["vertices"] = count;
}

void BM_BlendedFetchSkinnedStrip(benchmark::State& state)
{
    Strip& strip = SharedStrip();
    FetchAll(state, *strip.m_instance.GetVertexFetch(), strip.m_mesh->GetGeometryBuffer()->GetVertexCount());
}
BENCHMARK(BM_BlendedFetchSkinnedStrip);

void BM_RigidFetchSkinnedStrip(benchmark::State& state)
{
    Strip& strip = SharedStrip();
    CRigidVertexFetchInterface rigid(&strip.m_instance);
    FetchAll(state, rigid, strip.m_mesh->GetGeometryBuffer()->GetVertexCount());
}
BENCHMARK(BM_RigidFetchSkinnedStrip);

} // namespace
