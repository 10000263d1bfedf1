// Lightmap building: unwrapping a large sphere into lightmap coordinates.
#include "anim/LightmapPacker.h"
#include "core/Log.h"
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

} // namespace
