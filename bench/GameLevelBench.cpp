// The level's frame over a null rasterizer: Tick and Render of a level holding 10,000 renderable
// boxes (a fifth of them out of view), against a plain loop drawing the same visible instances
// through the draw context. The difference is what the level adds: the octree's visibility query,
// the draw list, its sort, the depth slices and the passes around the objects.
#include "NullRasterizer.h"

#include "app/GameObject.h"
#include "image/Material.h"
#include "level/GameLevel.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "scene/Octree.h"
#include "scene/Polyhedron.h"
#include "scene/Visibility.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

constexpr int32_t OBJECT_COUNT = 10000;
constexpr int32_t GRID = 100;
const CBox EXTENT(C3DVector(-512, -512, -512), C3DVector(512, 512, 512));
const CBox VIEW_BOX(C3DVector(0, 0, 0), C3DVector(640, 480, 1));

class BoxObject : public CGameObject, public CBoundedObject
{
public:
    BoxObject(CShadedMesh* mesh, const C3DVector& centre)
    {
        m_box = CBox(centre, 0.5f);
        CBoundedObject::m_flags = BOUNDED_RENDERABLE | BOUNDED_STATIC;
        m_instance.Init(mesh, nullptr, nullptr);
        m_instance.SetLocalTransform(CXForm(centre));
        m_owner = &m_instance;
    }
    CMeshInstance m_instance;
};

struct Scene
{
    Scene()
    {
        RegisterSceneFrustumHooks();
        context.Attach(&rasterizer, nullptr);
        for (int i = 0; i < 4; ++i)
        {
            auto mesh = BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(-0.5f, -0.5f, -0.5f),
                                                                     C3DVector(0.5f, 0.5f, 0.5f))),
                                        0);
            auto* material = new CMaterial();
            std::vector<uint32_t> pixels(16, 0xFF808080u + uint32_t(i));
            material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "Grey",
                                       true);
            mesh->SetMaterials({material});
            FinishShadedMesh(*mesh, nullptr);
            meshes.push_back(std::move(mesh));
        }
        volumesMesh = BuildShadedMesh("Volumes", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), 1.0f)), 0);
        FinishShadedMesh(*volumesMesh, nullptr);
        volumes.Init(volumesMesh.get(), nullptr, nullptr);

        level = std::make_unique<CGameLevel>();
        level->GetOctree()->CreateRoot(EXTENT);
        level->m_visibilityNetwork = new CVisibilityNetwork();
        level->m_visibilityNetwork->Build(level->GetOctree(), {&volumes});
        // A grid ahead of the camera; the last fifth of the rows lies behind it.
        for (int32_t i = 0; i < OBJECT_COUNT; ++i)
        {
            const int32_t row = i / GRID;
            const int32_t column = i % GRID;
            const float depth = row < GRID * 4 / 5 ? 5.0f + float(row) * 2.0f : -5.0f - float(row);
            const C3DVector centre(depth, float(column - GRID / 2) * 2.0f, float((i * 7) % 11) - 5.0f);
            level->AddObject(new BoxObject(meshes[size_t(i) % meshes.size()].get(), centre), 0);
        }
        camera.SetNear(1.0f);
        camera.SetFar(400.0f);
        camera.SetFieldOfView(1.5707964f);
        context.SetCamera(camera, &VIEW_BOX);
        // One frame finds what the level draws: the plain loop draws the same instances.
        level->Render(context, VIEW_BOX, 0x77F);
        for (CBoundedObject* object : level->GetDrawList())
            visible.push_back(static_cast<CMeshInstance*>(object->m_owner));
    }
    ~Scene()
    {
        level.reset();
        context.ReplaceRasterizer(nullptr);
    }

    NullRasterizer rasterizer;
    CSceneDrawContext context;
    std::vector<std::unique_ptr<CShadedMesh>> meshes;
    std::unique_ptr<CShadedMesh> volumesMesh;
    CMeshInstance volumes;
    std::unique_ptr<CGameLevel> level;
    CCamera camera;
    std::vector<CMeshInstance*> visible;
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

void BM_LevelTickAndRender(benchmark::State& state)
{
    Scene& scene = GetScene();
    for (auto _ : state)
    {
        scene.context.SetCamera(scene.camera, &VIEW_BOX);
        scene.level->Tick(1.0f / 60.0f);
        scene.level->Render(scene.context, VIEW_BOX, 0x77F);
    }
    state.counters["drawn"] = double(scene.level->GetDrawList().size());
}
BENCHMARK(BM_LevelTickAndRender)->Unit(benchmark::kMillisecond);

void BM_PlainDrawLoop(benchmark::State& state)
{
    Scene& scene = GetScene();
    for (auto _ : state)
    {
        scene.context.SetCamera(scene.camera, &VIEW_BOX);
        scene.context.BeginScene(&VIEW_BOX, nullptr, true);
        scene.context.Clear(true, true, 0xFF000000u);
        for (CMeshInstance* instance : scene.visible)
            scene.context.DrawMeshInstance(instance);
        scene.context.EndScene();
    }
    state.counters["drawn"] = double(scene.visible.size());
}
BENCHMARK(BM_PlainDrawLoop)->Unit(benchmark::kMillisecond);

} // namespace
