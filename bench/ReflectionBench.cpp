// The reflection manager's per-frame update over the recording Direct3D device: a frame in which
// nothing changed (eight regions with their maps, culled against the camera, nothing rendered)
// against one in which the default map is rendered again (six faces of sky and flares).
#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Reflection.h"
#include "app/Settings.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "platform/d3d9/D3D9Recording.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"
#include "scene/FakeSpatialHierarchy.h"
#include "scene/Polyhedron.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

// Each benchmark builds its own Scene outside the timed loop. The scene joins a rasterizer on the
// recording device, a draw context and a reflection manager, and points the global seams at
// g_level and RenderSky. It runs one update before timing, so the measured ones start after the
// initial work. The recording log is shared global state: the constructor empties it last, and the
// benchmarks then either count its entries or keep emptying it.
constexpr int REGIONS = 8;
const uint32_t FINGERPRINT[4] = {1, 2, 3, 4};

CEnvironmentContext g_level;

// A sky of twelve triangles around the camera.
void RenderSky(CEnvironmentContext*, CSceneDrawContext& context, const CBox&)
{
    const C3DVector eye = context.GetCamera().GetXForm().m_position;
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-100.0f, 100.0f})
        {
            C3DVector corners[4];
            for (int i = 0; i < 4; ++i)
            {
                C3DVector p(side, (i & 1) ? 100.0f : -100.0f, (i & 2) ? 100.0f : -100.0f);
                // Rotating the component index turns one face pattern into all three orientations:
                // the side value p[0] lands in x for axis 0, in z for axis 1 and in y for axis 2.
                corners[i] = eye + C3DVector(p[axis], p[(axis + 1) % 3], p[(axis + 2) % 3]);
            }
            // The bit pattern of i yields the corners row by row. Swapping the last two puts them
            // in order around the edge; otherwise the outline would cross itself.
            std::swap(corners[2], corners[3]);
            context.DrawColoredQuad(corners, 0xFF406080u, nullptr, nullptr, false);
        }
}

struct Scene
{
    Scene()
    {
        platform::ResetRecording();
        platform::SetDirect3DFactory(platform::CreateRecordingDirect3D);
        // The format and the factory must be in place before rasterizer.Init, which brings up the
        // device.
        platform::GetRecordingConfig().renderTargetTextureFormats.push_back(platform::D3DFMT_X8R8G8B8);
        CVideoSettings video;
        video.m_fullScreen = 1;
        video.m_width = 640;
        video.m_height = 480;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        rasterizer.Init(nullptr, video, false, true);
        RegisterSceneFrustumHooks();
        context.Attach(&rasterizer, nullptr);
        CCamera camera;
        context.SetCamera(camera, nullptr);

        CAnimSeams& seams = GetAnimSeams();
        seams.level.GetCurrentLevel = []() { return &g_level; };
        seams.level.HasSkyMesh = [](CEnvironmentContext*) { return true; };
        seams.level.RenderSky = RenderSky;

        for (int i = 0; i < REGIONS; ++i)
        {
            auto mesh = BuildShadedMesh("Mirror", BuildBoxGeometry(CBox(C3DVector(), 0.5f)), 0);
            auto box = std::make_unique<CBoxAttachment>();
            box->m_attachType = ATTACH_BOX;
            box->m_box = CBox(C3DVector(), 1.0f);
            box->m_text = "reflection\ntype=sky";
            const int32_t attach = mesh->AddAttachPoint(std::move(box), false, -1);
            FinishShadedMesh(*mesh, nullptr);
            auto instance = std::make_unique<CMeshInstance>();
            // The boxes step away along x and cycle through three y values: i = 4 gives x = 10 +
            // 12 = 22 and y = 1 - 1 = 0.
            const CXForm at(C3DVector(10.0f + 3.0f * float(i), float(i % 3) - 1.0f, 0));
            instance->Init(mesh.get(), &at, nullptr);
            manager.AddCustomRegion(instance.get(), attach);
            // The instance and the manager were given raw pointers. Moving the unique_ptr into the
            // vector, or growing the vector, leaves the object at the same address.
            meshes.push_back(std::move(mesh));
            instances.push_back(std::move(instance));
        }
        manager.Init(&context, &hierarchy, nullptr, 0.25f, 1.0f);
        manager.AllocateCustomMaps(-1, FINGERPRINT, nullptr);
        // This first update takes the initial work out of the measurements, and its device calls
        // are then dropped from the log.
        manager.Update(true);
        platform::GetRecordingLog().clear();
    }
    ~Scene()
    {
        // The seams are global, so the level and sky callbacks set by this scene are replaced with
        // defaults before the next scene is built.
        GetAnimSeams() = CAnimSeams();
        context.ReplaceRasterizer(nullptr);
        rasterizer.ReleaseDeviceObjects();
        ReleaseDirect3D();
    }

    test::TempDir folder;
    // Declared after folder, and so destroyed before it, while the directory still exists.
    test::ScopedCurrentFolder inFolder{folder.Path()};
    CD3DRasterizer rasterizer;
    CSceneDrawContext context;
    test::FakeSpatialHierarchy hierarchy;
    std::vector<std::unique_ptr<CShadedMesh>> meshes;
    std::vector<std::unique_ptr<CMeshInstance>> instances;
    CReflectionManager manager;
};

void BM_UpdateNothingChanged(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
        scene.manager.Update(true);
    // The log is not cleared inside the loop, so this is the total over all iterations, not a
    // figure per update.
    state.counters["device calls"] = double(platform::GetRecordingLog().size());
}
BENCHMARK(BM_UpdateNothingChanged);

void BM_UpdateRenderingTheDefaultMap(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        // These are the factors already passed to Init; the call is repeated in each iteration so
        // that the following update has the default map to render.
        scene.manager.SetDefaultFactors(0.25f, 1.0f);
        scene.manager.Update(true);
        // Emptying the log keeps it from growing with the iteration count, and pausing keeps that
        // cost out of the result.
        state.PauseTiming();
        platform::GetRecordingLog().clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UpdateRenderingTheDefaultMap);

} // namespace
