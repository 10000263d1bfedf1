// Mesh instances through the draw context on the OpenGL back end (headless): a lit sphere of 20,000
// triangles per frame on the hardware path (uploaded when placed: shared buffers and the shader the
// rasterizer chose) against the software path (transformed, lit and projected by the context,
// relit every frame); and the LOD choice for 10,000 instances.
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/Settings.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "platform/win32/Window.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 128;
// 2 x 100 segments x 100 ring gaps.
constexpr uint32_t RINGS = 101;
constexpr uint32_t SEGMENTS = 100;

struct Device
{
    Device()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SetOpenGLWindows(true);
        WNDCLASSA windowClass;
        windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
        windowClass.lpszClassName = "MeshDrawBench";
        RegisterClassA(windowClass);
        window = CreateWindowExA(0, "MeshDrawBench", "bench", WS_POPUP, 0, 0, SIZE, SIZE, nullptr, nullptr,
                                 nullptr, nullptr);
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = video.m_height = SIZE;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        rasterizer = std::make_unique<CD3DRasterizer>();
        started = window && rasterizer->Init(window, video, false, true);
        if (!started)
            return;
        context.Attach(rasterizer.get(), nullptr);
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        context.SetCamera(camera, nullptr);
    }
    ~Device()
    {
        instance.reset();
        if (mesh)
            rasterizer->ReleaseRenderableSource(mesh.get());
        mesh.reset();
        context.ReplaceRasterizer(nullptr);
        rasterizer.reset();
        DestroyWindow(window);
        UnregisterClassA("MeshDrawBench", nullptr);
    }
    // The lit sphere, uploaded into the shared buffers or left to the software path.
    void Build(bool hardware)
    {
        mesh = BuildShadedMesh("Ball", BuildSphereGeometry(2.0f, RINGS, SEGMENTS), 0);
        mesh->SetMaterials({BuildCheckerMaterial("Ball", 16, CColor(255, 255, 255), CColor(200, 200, 200))});
        FinishShadedMesh(*mesh, nullptr);
        // Without buffers and shaders, as a source whose shader choice found none.
        if (!hardware)
            mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        instance = std::make_unique<CMeshInstance>();
        CXForm xform(C3DVector(5, 0, 0));
        instance->Init(mesh.get(), &xform, nullptr);
        // The first scene makes the buffers of an uploaded mesh.
        context.BeginScene(nullptr, nullptr, true);
        context.EndScene();
        CLightReceiver* receiver = instance->m_lightReceiver;
        if (!receiver)
            return;
        receiver->AddLocalLight(
            new CAmbientLight(C3DVector(0.2f, 0.2f, 0.2f), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
        C3DVector direction(1.0f, -0.5f, -0.5f);
        direction.Normalize();
        C3DVector side = C3DVector(0, 0, 1).Cross(direction);
        side.Normalize();
        receiver->AddLocalLight(
            new CDirectionalLight(C3DVector(0.8f, 0.8f, 0.8f),
                                  CXForm(COrientation(direction, side, direction.Cross(side)),
                                         C3DVector(5, 0, 0) - direction * 20.0f),
                                  LIGHT_ON, 0, 0, 0, 0));
    }
    void Frame(bool relight)
    {
        if (relight)
            instance->RefreshLighting(false);
        context.BeginScene(nullptr, nullptr, true);
        context.Clear(true, true, 0xFF000000u);
        context.DrawMeshInstance(instance.get());
        context.EndScene();
        rasterizer->Present();
    }

    void* window = nullptr;
    std::unique_ptr<CD3DRasterizer> rasterizer;
    CSceneDrawContext context;
    std::unique_ptr<CShadedMesh> mesh;
    std::unique_ptr<CMeshInstance> instance;
    bool started = false;
};

void BM_LitMeshHardwarePath(benchmark::State& state)
{
    Device device;
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    device.Build(true);
    if (device.rasterizer->NeedsSoftwareDraw(device.mesh.get()))
    {
        state.SkipWithError("the sphere did not reach the shared buffers");
        return;
    }
    for (auto _ : state)
        device.Frame(false);
    state.SetItemsProcessed(int64_t(state.iterations()) * device.mesh->GetGeometryBuffer()->GetFaceCount());
}
BENCHMARK(BM_LitMeshHardwarePath)->Unit(benchmark::kMillisecond);

void BM_LitMeshSoftwarePath(benchmark::State& state)
{
    Device device;
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    device.Build(false);
    for (auto _ : state)
        device.Frame(true);
    state.SetItemsProcessed(int64_t(state.iterations()) * device.mesh->GetGeometryBuffer()->GetFaceCount());
}
BENCHMARK(BM_LitMeshSoftwarePath)->Unit(benchmark::kMillisecond);

// The LOD and shader choice alone, without a device: 10,000 placed boxes at growing distances.
void BM_SelectMeshLOD(benchmark::State& state)
{
    auto mesh = BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1))), 0);
    FinishShadedMesh(*mesh, nullptr);
    std::vector<std::unique_ptr<CMeshInstance>> instances;
    for (int i = 0; i < 10000; ++i)
    {
        auto instance = std::make_unique<CMeshInstance>();
        CXForm xform(C3DVector(5.0f + float(i % 100), float(i / 100) - 50.0f, 0.0f));
        instance->Init(mesh.get(), &xform, nullptr);
        instance->SetCullPixelSize(2.0f, false);
        instances.push_back(std::move(instance));
    }
    CSceneDrawContext context;
    CCamera camera;
    context.SetCamera(camera, nullptr);
    for (auto _ : state)
        for (auto& instance : instances)
            benchmark::DoNotOptimize(context.SelectMeshLOD(instance.get()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(instances.size()));
}
BENCHMARK(BM_SelectMeshLOD)->Unit(benchmark::kMillisecond);

} // namespace
