// Mesh instances: setting up the attach-point mesh tree, and reading every vertex of a skinned strip
// through the skeleton (vertex by vertex and in one batch) against reading the same positions
// straight from the geometry and against a flat skinning loop doing the same arithmetic.
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/SkinWeights.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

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

// The batch fetch: validated once per call, each bone's transform looked up once. The engine's
// whole-mesh readers (exact bounds, vertex fog, the software mesh path) fetch this way, in runs; the
// flat loop's counterpart is this one, not the vertex-by-vertex fetch above, which serves single
// lookups (corner positions, lighting sample points).
void BM_BlendedBatchFetchSkinnedStrip(benchmark::State& state)
{
    Strip& strip = SharedStrip();
    const uint32_t count = strip.m_mesh->GetGeometryBuffer()->GetVertexCount();
    std::vector<C3DVector> positions(count);
    CVertexFetchInterface& fetch = *strip.m_instance.GetVertexFetch();
    for (auto _ : state)
    {
        fetch.GetVertexPositions(0, count, positions.data());
        C3DVector sum(0, 0, 0);
        for (const C3DVector& p : positions)
            sum += p;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.counters["vertices"] = count;
}
BENCHMARK(BM_BlendedBatchFetchSkinnedStrip);

// The peer: plain float arrays of the same positions, influences (bone, weight) and bone matrices
// (three rows and the translation), set up beforehand; per vertex the same weighted sum of
// transformed points, written into a position array.
void BM_FlatSkinningLoop(benchmark::State& state)
{
    Strip& strip = SharedStrip();
    const CMeshGeometry* geometry = dynamic_cast<const CMeshGeometry*>(strip.m_mesh->GetGeometryBuffer());
    const CSkinWeights* skin = geometry->GetSkin();
    const uint32_t count = geometry->GetVertexCount();
    std::vector<float> source;
    for (uint32_t v = 0; v < count; ++v)
        source.insert(source.end(), {geometry->Positions()[v].x, geometry->Positions()[v].y,
                                     geometry->Positions()[v].z});
    std::vector<uint32_t> first(skin->m_first.begin(), skin->m_first.end());
    std::vector<uint32_t> bonesOf;
    std::vector<float> weights;
    for (const SkinInfluence& influence : skin->m_influences)
    {
        bonesOf.push_back(influence.m_bone);
        weights.push_back(influence.m_weight);
    }
    // Brought up to date by a fetch; copied out as plain matrices.
    C3DVector warm;
    strip.m_instance.GetVertexFetch()->GetVertexPosition(count - 1, warm);
    std::vector<float> matrices;
    for (CSkeletonNodeInstance* node : strip.m_instance.GetSkeletonNodes())
    {
        const CXForm& t = node->m_skinTransform;
        for (const C3DVector& row : t.m_orientation.m_rows)
            matrices.insert(matrices.end(), {row.x, row.y, row.z});
        matrices.insert(matrices.end(), {t.m_position.x, t.m_position.y, t.m_position.z});
    }
    std::vector<float> positions(size_t(count) * 3);
    for (auto _ : state)
    {
        for (uint32_t v = 0; v < count; ++v)
        {
            const float px = source[v * 3], py = source[v * 3 + 1], pz = source[v * 3 + 2];
            float sx = 0.0f, sy = 0.0f, sz = 0.0f;
            for (uint32_t k = first[v]; k < first[v + 1]; ++k)
            {
                const float* m = &matrices[size_t(bonesOf[k]) * 12];
                const float w = weights[k];
                sx = sx + (m[0] * px + m[3] * py + m[6] * pz + m[9]) * w;
                sy = sy + (m[1] * px + m[4] * py + m[7] * pz + m[10]) * w;
                sz = sz + (m[2] * px + m[5] * py + m[8] * pz + m[11]) * w;
            }
            positions[v * 3] = sx;
            positions[v * 3 + 1] = sy;
            positions[v * 3 + 2] = sz;
        }
        float sx = 0.0f, sy = 0.0f, sz = 0.0f;
        for (uint32_t v = 0; v < count; ++v)
        {
            sx += positions[v * 3];
            sy += positions[v * 3 + 1];
            sz += positions[v * 3 + 2];
        }
        benchmark::DoNotOptimize(sx + sy + sz);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.counters["vertices"] = count;
}
BENCHMARK(BM_FlatSkinningLoop);

} // namespace
