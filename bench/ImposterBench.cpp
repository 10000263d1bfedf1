// One imposter update of 1,000 far members with an unchanged camera (selection only, no texture
// rendering) against the same frame drawing every member as a mesh on the software path.
#include "NullRasterizer.h"
#include "core/Camera.h"
#include "image/Material.h"
#include "mesh/ImposterSet.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

// Scene sets up 1,000 instances of one box mesh, enters them in an imposter set and places a
// camera far off. Its constructor renders the set once, so the first benchmark times only repeat
// calls in which nothing has moved. The second leaves the set aside and draws each member itself
// between BeginScene and EndScene.
constexpr int MEMBERS = 1000;

struct Scene
{
    Scene()
    {
        context.Attach(&rasterizer, nullptr);
        mesh = BuildShadedMesh("Block", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
        mesh->SetMaterials({BuildCheckerMaterial("Block", 8, CColor(200, 100, 40), CColor(90, 90, 90))});
        FinishShadedMesh(*mesh, nullptr);
        set = std::make_unique<CImposterSet>(16, 64, 256, 70.0f, 0.1f, nullptr);
        // As the level's set, members leave it when they go.
        SetLevelImposterSet(set.get());
        for (int i = 0; i < MEMBERS; ++i)
        {
            auto instance = std::make_unique<CMeshInstance>();
            // Forty to a row, 3 units apart: member 85 stands at x = 15, y = 6.
            CXForm at(C3DVector(float(i % 40) * 3.0f, float(i / 40) * 3.0f, 0.0f));
            instance->Init(mesh.get(), &at, nullptr);
            set->AddObject(instance.get());
            // The set was given a raw pointer. Ownership moves to the vector, but the instance
            // keeps its address even when the vector grows.
            members.push_back(std::move(instance));
        }
        camera.SetXForm(CXForm(C3DVector(-1000.0f, 60.0f, 20.0f)));
        context.SetCamera(camera, nullptr);
        set->Render(context, camera, nullptr, 0.0f);
    }
    // Runs before any field is destroyed, so the context lets go of the rasterizer while both
    // still exist.
    ~Scene() { context.ReplaceRasterizer(nullptr); }

    // Fields are destroyed in reverse order, so the members go while the set and the mesh they
    // refer to are still alive. Keep members below both.
    NullRasterizer rasterizer;
    CSceneDrawContext context;
    std::unique_ptr<CShadedMesh> mesh;
    std::unique_ptr<CImposterSet> set;
    std::vector<std::unique_ptr<CMeshInstance>> members;
    CCamera camera;
};

void BM_ImposterRenderUnchangedCamera(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        scene.set->Render(scene.context, scene.camera, nullptr, 0.0f);
        benchmark::DoNotOptimize(scene.set->m_sectionsInUse);
    }
}
BENCHMARK(BM_ImposterRenderUnchangedCamera)->Unit(benchmark::kMicrosecond);

void BM_EveryMemberDrawnAsAMesh(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        scene.context.BeginScene(nullptr, nullptr, true);
        for (auto& member : scene.members)
            scene.context.DrawMeshInstance(member.get());
        scene.context.EndScene();
    }
}
BENCHMARK(BM_EveryMemberDrawnAsAMesh)->Unit(benchmark::kMicrosecond);

} // namespace
