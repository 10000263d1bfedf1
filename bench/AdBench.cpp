// Advertisement slots measuring their visibility: 1,000 slots per frame through Render, against a
// plain loop that projects the same four corners of each slot with ProjectToScreen.
#include "NullRasterizer.h"

#include "core/Camera.h"
#include "image/Material.h"
#include "level/AdWrapper.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "scene/Polyhedron.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

// One scene fixture serves both benchmarks: a mesh with a single ad record on its attach point, a
// thousand instances of it, and a carrier holding the attach objects made for them. The first
// benchmark renders those objects through the scene context. The second takes the same instances,
// fetches the world transform of attach point 0 and projects box corners itself. The difference
// between the two is what Render does beyond the projection.
constexpr int SLOTS = 1000;
const CBox SLOT_BOX(C3DVector(0, -1, -1), C3DVector(0.05f, 1, 1));

// A 1,000-slot grid of panels facing the camera, 30 to 60 units away.
struct Scene
{
    Scene()
    {
        RegisterSceneFrustumHooks();
        mesh = BuildShadedMesh("Panel", BuildBoxGeometry(SLOT_BOX), 0);
        auto point = std::make_unique<CEffectAttachPoint>();
        // A half turn about z: x and y change sign and z stays, so the box corner (0.05, 1, 1)
        // ends up at (-0.05, -1, 1).
        point->m_xform = CXForm(COrientation(C3DVector(-1, 0, 0), C3DVector(0, -1, 0), C3DVector(0, 0, 1)),
                                C3DVector(0, 0, 0));
        auto record = std::make_unique<CMassiveAdConstants>();
        record->m_box = SLOT_BOX;
        record->m_name = "bench";
        point->AddEntry(std::move(record));
        mesh->AddAttachPoint(std::move(point), false, -1);
        for (int i = 0; i < SLOTS; ++i)
        {
            auto instance = std::make_unique<CMeshInstance>();
            // The digits of i pick the cell: i = 345 gives x = 30 + 5 * 3 = 45, y = 4 * 3 - 15 =
            // -3 and z = 3 * 3 - 15 = -6.
            const CXForm place(C3DVector(30.0f + float(i % 10) * 3.0f, float(i / 10 % 10) * 3.0f - 15.0f,
                                         float(i / 100) * 3.0f - 15.0f));
            instance->Init(mesh.get(), &place, nullptr);
            // The same carrier is used for all instances, so the render loop has one list to walk.
            carrier.CreateAttachObjectsForPoint(instance.get(), 0);
            instances.push_back(std::move(instance));
        }
        context.Attach(&rasterizer, nullptr);
        CCamera camera;
        camera.SetFieldOfView(1.6f);
        context.SetCamera(camera, nullptr);
        // Built last, because the frustum comes from the camera set just above.
        context.BuildCameraFrustum();
    }
    // Member order matters: destruction runs backwards, so the carrier's objects go before the
    // instances, the instances before their mesh, and the context before the rasterizer attached
    // to it.
    NullRasterizer rasterizer;
    CSceneDrawContext context;
    std::unique_ptr<CShadedMesh> mesh;
    std::vector<std::unique_ptr<CMeshInstance>> instances;
    CAttachObjectCarrier carrier;
};

void BM_AdRender(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        for (auto& object : scene.carrier.m_attachObjects)
            object->Render(scene.context);
        // The cast relies on the ad record being the one entry added to the point.
        benchmark::DoNotOptimize(static_cast<CMassiveAdInstance*>(scene.carrier.m_attachObjects[0].get())->m_projectedSize);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SLOTS);
}
BENCHMARK(BM_AdRender);

// The same corners through the attach transform and ProjectToScreen, with no other work.
void BM_PlainProjection(benchmark::State& state)
{
    Scene scene;
    const CXForm& eye = scene.context.GetCamera().GetXForm();
    for (auto _ : state)
    {
        float total = 0.0f;
        for (auto& instance : scene.instances)
        {
            CXForm world;
            instance->GetAttachPointWorldXForm(0, world);
            // Steps by two, so corners 0, 2, 4 and 6 are used: 4,000 projections per iteration.
            for (int corner = 0; corner < 8; corner += 2)
            {
                C4DVector screen;
                scene.context.ProjectToScreen(eye.InverseTransformPoint(world.TransformPoint(SLOT_BOX.GetCornerByIndex(corner))),
                                              screen);
                // Summing gives the projections a visible result, which keeps the compiler from
                // dropping them.
                total += screen.x;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SLOTS);
}
BENCHMARK(BM_PlainProjection);

} // namespace
