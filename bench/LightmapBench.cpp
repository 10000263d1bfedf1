// Lightmap building: unwrapping a large sphere into lightmap coordinates, computing the lightmaps
// of a generated room, and the clipped texel coverage against a plain triangle area.
#include "LightTestWorld.h"
#include "LightmapRoom.h"
#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "anim/LightmapCompute.h"
#include "anim/LightmapPacker.h"
#include "core/Geometry.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"

#include <benchmark/benchmark.h>

namespace
{

// Channel corners are 16-bit entry indices with an entry of their own per corner before welding,
// so 21,845 faces is the most a mesh can be unwrapped with: 2 x 104 x 104 = 21,632 faces.
constexpr uint32_t SPHERE_RINGS = 105;
constexpr uint32_t SPHERE_SEGMENTS = 104;

void BM_UnwrapLightmapUVs(benchmark::State& state)
{
    auto mesh = BuildShadedMesh("Sphere", BuildSphereGeometry(10.0f, SPHERE_RINGS, SPHERE_SEGMENTS), 0);
    FinishShadedMesh(*mesh, nullptr);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    LightmapPackParams params;
    params.m_maxTextureSize = 256;
    params.m_minTextureSize = 16;
    params.m_metresPerTexel = 0.05f;
    for (auto _ : state)
        instance.UnwrapLightmapUVs(params);
    const CTexCoordChannel* channel = mesh->GetGeometry()->GetChannel(2);
    state.counters["faces"] = double(mesh->GetGeometry()->GetFaceCount());
    state.counters["textures"] = channel ? double(channel->GetTextureCount()) : 0.0;
}
BENCHMARK(BM_UnwrapLightmapUVs)->Unit(benchmark::kMillisecond)->Iterations(3);

// A point light that counts the surface samples it lights.
class CCountingPointLight : public CPointLight
{
public:
    using CPointLight::CPointLight;
    void GetLightingAt(C3DVector& out, const C3DVector& normal, const C3DVector& point,
                       const CXForm& lightXForm) override
    {
        ++m_samples;
        CPointLight::GetLightingAt(out, normal, point, lightXForm);
    }
    uint64_t m_samples = 0;
};

// The room lit by one point light under its ceiling, built into one texture of the given side.
void BM_BuildLightmapsRoom(benchmark::State& state)
{
    animtest::LightTestWorld world;
    CEnvironmentContext environment;
    environment.m_lightList = new CLightList(nullptr);
    world.DrawContext().SetEnvironmentContext(&environment);
    auto* light = new CCountingPointLight(C3DVector(1, 1, 1), C3DVector(2, 2, 2.5f),
                                          LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 20, 20, 2);
    environment.m_lightList->AddLight(light);

    auto room = test::BuildLightmapRoom();
    CMeshInstance instance;
    instance.Init(room.get(), nullptr, nullptr);
    LightmapPackParams params;
    params.m_maxTextureSize = uint32_t(state.range(0));
    params.m_minTextureSize = 16;
    params.m_metresPerTexel = 6.0f / float(state.range(0));
    params.m_bSingleTexture = true;
    instance.UnwrapLightmapUVs(params);
    uint64_t samples = 0;
    for (auto _ : state)
    {
        light->m_samples = 0;
        instance.BuildLightmaps(nullptr, nullptr);
        samples = light->m_samples;
        for (CMaterial* lightmap : instance.m_lightmaps)
            delete lightmap;
        instance.m_lightmaps.clear();
    }
    state.counters["lit_samples"] = double(samples);
    state.counters["faces"] =
        double(room->GetGeometry()->GetFaceCount() + room->GetSubMesh(0)->GetGeometry()->GetFaceCount());
    world.DrawContext().SetEnvironmentContext(nullptr);
}
BENCHMARK(BM_BuildLightmapsRoom)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// Texel-space triangles of a few texels, at varied offsets from the texel centre.
std::vector<C2DVector> CoverageTriangles()
{
    std::vector<C2DVector> corners;
    for (int i = 0; i < 64; ++i)
    {
        const float dx = float(i % 8) * 0.25f - 1.0f, dy = float(i / 8) * 0.25f - 1.0f;
        corners.push_back(C2DVector(dx, dy));
        corners.push_back(C2DVector(dx + 2.3f, dy + 0.4f));
        corners.push_back(C2DVector(dx + 0.6f, dy + 1.9f));
    }
    return corners;
}

void BM_TexelCoverageClip(benchmark::State& state)
{
    const std::vector<C2DVector> corners = CoverageTriangles();
    const bool wide = state.range(0) != 0;
    for (auto _ : state)
        for (size_t i = 0; i < corners.size(); i += 3)
            benchmark::DoNotOptimize(ComputeTexelCoverage(&corners[i], C2DVector(0.5f, 0.5f), wide));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(corners.size() / 3));
}
BENCHMARK(BM_TexelCoverageClip)->Arg(0)->Arg(1);

// The same triangles' whole areas: what the coverage costs beyond the area itself.
void BM_TexelCoveragePlainArea(benchmark::State& state)
{
    const std::vector<C2DVector> corners = CoverageTriangles();
    for (auto _ : state)
        for (size_t i = 0; i < corners.size(); i += 3)
            benchmark::DoNotOptimize(TriangleArea(C3DVector(corners[i].x, corners[i].y, 0),
                                                  C3DVector(corners[i + 1].x, corners[i + 1].y, 0),
                                                  C3DVector(corners[i + 2].x, corners[i + 2].y, 0)));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(corners.size() / 3));
}
BENCHMARK(BM_TexelCoveragePlainArea);

} // namespace
