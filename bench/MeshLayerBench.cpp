// Mesh layers: 1,000 layers of 8 quad strips drawn per frame on the hardware path (the layers' own
// lift, fade and fan into the quad batcher of a rasterizer that draws nothing) against a plain loop
// handing the same quads to the draw context; and the pool's allocation with attaching churned.
#include "NullRasterizer.h"

#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

// Times a frame of quads pushed through a CSceneDrawContext into a rasterizer that only counts
// them, so the figures hold processor work and no drawing. Scene hangs 1,000 layers of 8 one-quad
// strips on a single target. One benchmark draws the layers themselves, another draws quads copied
// out of the same strips before timing starts, both between BeginScene and EndScene. The third
// uses no Scene: it takes layers from the pool, attaches and fills them, and empties the pool at
// the end.
constexpr uint32_t LAYERS = 1000;
constexpr uint32_t STRIPS = 8;

// Takes quads in world space, as a transforming device would, and draws nothing.
class NullHardwareRasterizer : public NullRasterizer
{
public:
    bool HasHardwareTransform() override { return true; }
    void AddQuad(const CQuadVertex* vertices, CMaterial*, CMaterial*) override
    {
        benchmark::DoNotOptimize(vertices);
        ++m_quads;
    }
    void FlushQuads() override {}
    // Adds up over all frames of a run and is not reset by FlushQuads, so a per-frame figure needs
    // dividing by the iteration count.
    uint64_t m_quads = 0;
};

// Members are destroyed in reverse order: the layers go before the target they are attached to,
// and the context before the rasterizer it was given by pointer.
struct Scene
{
    Scene()
    {
        context.Attach(&rasterizer, nullptr);
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetFar(1000.0f);
        context.SetCamera(camera, nullptr);
        // Sized once before any Attach, so no attached layer is moved by the vector growing.
        layers.resize(LAYERS);
        for (uint32_t l = 0; l < LAYERS; ++l)
        {
            layers[l].Attach(&target, nullptr, 1.0f);
            for (uint32_t s = 0; s < STRIPS; ++s)
            {
                // Layers form a grid of 50 along x and 20 along z, with strips stacked along y.
                // Layer 123, strip 2 starts at x = 5 + 23 = 28, y = -2, z = 2 * 0.5 - 5 = -4.
                const float x = 5.0f + float(l % 50), y = float(s) - 4.0f, z = float(l / 50) * 0.5f - 5.0f;
                const CMeshLayerVertex corners[4] = {
                    {C3DVector(x, y, z), 0, 0, 0, 0xFFFFFFFFu},
                    {C3DVector(x, y + 0.5f, z), 1, 0, 0, 0xFFFFFFFFu},
                    {C3DVector(x, y + 0.5f, z + 0.5f), 1, 1, 0, 0xFFFFFFFFu},
                    {C3DVector(x, y, z + 0.5f), 0, 1, 0, 0xFFFFFFFFu},
                };
                layers[l].AppendStrip(s, corners, 4);
            }
        }
    }
    NullHardwareRasterizer rasterizer;
    CSceneDrawContext context;
    CRenderableInstance target;
    std::vector<CMeshLayer> layers;
};

void BM_LayersOnTheHardwarePath(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        scene.context.BeginScene(nullptr, nullptr, true);
        for (CMeshLayer& layer : scene.layers)
            scene.context.DrawMeshLayer(&layer);
        scene.context.EndScene();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * LAYERS * STRIPS);
    // Counted at the rasterizer: one quad per strip gives 1,000 * 8 = 8,000, and any other value
    // means the items figure does not match what was drawn.
    state.counters["quads/frame"] = double(scene.rasterizer.m_quads) / double(state.iterations());
}
BENCHMARK(BM_LayersOnTheHardwarePath)->Unit(benchmark::kMillisecond);

void BM_SameQuadsInAPlainLoop(benchmark::State& state)
{
    Scene scene;
    // The quads the layers issue, taken once.
    std::vector<CQuadRecord> quads;
    for (const CMeshLayer& layer : scene.layers)
        for (const CMeshLayerStrip& strip : layer.m_strips)
        {
            CQuadRecord quad;
            // Corners are taken last to first: with m_firstVertex 8, the quad receives vertices
            // 11, 10, 9 and 8.
            const int order[4] = {3, 2, 1, 0};
            for (int k = 0; k < 4; ++k)
            {
                const CMeshLayerVertex& v = layer.m_vertices[strip.m_firstVertex + uint32_t(order[k])];
                quad.m_vertices[k] = {v.m_position.x, v.m_position.y, v.m_position.z, v.m_color, v.m_u, v.m_v,
                                      0.0f, 0.0f};
            }
            quads.push_back(quad);
        }
    for (auto _ : state)
    {
        scene.context.BeginScene(nullptr, nullptr, true);
        for (const CQuadRecord& quad : quads)
            scene.context.DrawQuad(quad, nullptr, nullptr, true);
        scene.context.EndScene();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(quads.size()));
}
BENCHMARK(BM_SameQuadsInAPlainLoop)->Unit(benchmark::kMillisecond);

void BM_AllocatePooledAndAttach(benchmark::State& state)
{
    auto mesh = BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(), 1.0f)), 0);
    FinishShadedMesh(*mesh, nullptr);
    CMeshInstance instances[4];
    for (CMeshInstance& instance : instances)
        instance.Init(mesh.get(), nullptr, nullptr);
    const CMeshLayerVertex corners[4] = {
        {C3DVector(0, 0, 0), 0, 0, 0, 0xFFFFFFFFu},
        {C3DVector(0, 1, 0), 1, 0, 0, 0xFFFFFFFFu},
        {C3DVector(0, 1, 1), 1, 1, 0, 0xFFFFFFFFu},
        {C3DVector(0, 0, 1), 0, 1, 0, 0xFFFFFFFFu},
    };
    uint32_t i = 0;
    for (auto _ : state)
    {
        CMeshLayer* layer = CMeshLayer::AllocatePooled();
        // The low two bits step through the instances 0, 1, 2, 3, 0 and stay in sequence when the
        // unsigned counter wraps.
        layer->Attach(&instances[i++ & 3], nullptr, 1.0f);
        layer->AppendStrip(0, corners, 4);
        benchmark::DoNotOptimize(layer);
    }
    // Emptied while the instances the layers were attached to still exist; those are destroyed on
    // return.
    CMeshLayer::ClearPool();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AllocatePooledAndAttach);

} // namespace
