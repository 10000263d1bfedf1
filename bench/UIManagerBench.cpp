// A screen change's hitch and a screen's frame: loading a 100-element interface mesh into the
// interface manager against the data set's load of the same file alone; one Update + Render of
// the manager against ticking and drawing its mesh instances directly (null rasterizer).
#include "NullRasterizer.h"

#include "anim/AnimSeams.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "render/SceneDrawContext.h"
#include "ui/UIManager.h"
#include "ui/UIMeshBuilder.h"
#include "ui/UIMeshCarrier.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

// The scene creator installed below is a lambda without captures, so it reaches the context
// through this global.
CSceneDrawContext* g_context = nullptr;

// A world drawing through the null rasterizer, and the interface mesh saved into a folder removed
// at exit: ten rows of ten buttons.
struct BenchScreen
{
    // The context and the scene creator are in place before the world is initialised, and the
    // asset types are registered before the mesh is built, saved and later loaded.
    BenchScreen()
    {
        m_context.Attach(&m_rasterizer, nullptr);
        g_context = &m_context;
        GetWorldSeams().scene.Create = [](CSettings*) { return g_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterAnimation();

        // The process ID in the name keeps benchmark processes running side by side out of each
        // other's folder, which the destructor deletes as a whole.
        m_folder = std::filesystem::temp_directory_path() / ("zentaro-ui-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        m_path = (m_folder / "screen.mesh").string();
        UIMeshDesc desc;
        for (int i = 0; i < 100; ++i)
        {
            UIMeshNode button;
            button.m_name = "B" + std::to_string(i);
            // i % 10 is the column along y and i / 10, an integer division, the row along z.
            // Button 37 lands at y = 7 * 1.2 - 6 = 2.4 and z = 3 * 1.2 - 6 = -2.4.
            button.m_position = C3DVector(0, float(i % 10) * 1.2f - 6.0f, float(i / 10) * 1.2f - 6.0f);
            button.m_texts = {"type=button, ID=" + button.m_name};
            button.m_clips = {UIMeshClip{"Normal_idle", C3DVector(), C3DVector(0.1f, 0, 0), 0.5f, 1}};
            desc.m_nodes.push_back(button);
        }
        BuildUIMesh(desc)->SaveToFile(m_path.c_str());
    }
    // The world is destroyed explicitly while the context and the rasterizer are alive. Then the
    // seams return to their defaults and the context lets go of the rasterizer, so neither keeps
    // pointing at a member about to vanish.
    ~BenchScreen()
    {
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        m_context.ReplaceRasterizer(nullptr);
        std::filesystem::remove_all(m_folder);
    }

    NullRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
    std::filesystem::path m_folder;
    std::string m_path;
};

// Built on first use and shared by the benchmarks here, which call it before their timed loops;
// the folder and the mesh file are written once per run.
BenchScreen& Screen()
{
    static BenchScreen screen;
    return screen;
}

// Each load reads the file: the data set keeps what it loaded, so every iteration gets a new one.
void BM_ManagerLoad(benchmark::State& state)
{
    BenchScreen& screen = Screen();
    for (auto _ : state)
    {
        // Creating the data set and the manager is kept out of the measurement; only Load and the
        // element count are timed.
        state.PauseTiming();
        auto dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(dataSet.get());
        auto manager = std::make_unique<C3DUIManager>();
        state.ResumeTiming();
        manager->Load(screen.m_path.c_str(), true);
        benchmark::DoNotOptimize(manager->GetElementCount());
        state.PauseTiming();
        // The manager goes first, as it may still refer to assets of the data set. The world's
        // pointer is cleared before the data set is freed, so it never dangles.
        manager.reset();
        SetWorldDataSet(nullptr);
        dataSet.reset();
        // The timer has to run again at the end of the body, because the next iteration starts by
        // pausing it.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ManagerLoad)->Unit(benchmark::kMillisecond);

void BM_DataSetLoadAlone(benchmark::State& state)
{
    BenchScreen& screen = Screen();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto dataSet = std::make_unique<CSourceDataSet>();
        state.ResumeTiming();
        // Loads the same file with no manager involved. What BM_ManagerLoad takes beyond this is
        // the manager's own share.
        benchmark::DoNotOptimize(dataSet->GetAssetByName(screen.m_path.c_str()));
        state.PauseTiming();
        dataSet.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DataSetLoadAlone)->Unit(benchmark::kMillisecond);

// Keeps the screen loaded for the length of one benchmark. The data set is declared before the
// manager and so outlives it, and the destructor unloads before it detaches the data set from the
// world.
struct LoadedScreen
{
    LoadedScreen()
    {
        SetWorldDataSet(&m_dataSet);
        // Calling Screen() here also makes sure that the world and the asset types exist before
        // the load.
        m_manager.Load(Screen().m_path.c_str(), true);
    }
    ~LoadedScreen()
    {
        m_manager.Unload();
        SetWorldDataSet(nullptr);
    }
    CSourceDataSet m_dataSet;
    C3DUIManager m_manager;
};

void BM_ManagerUpdateRender(benchmark::State& state)
{
    BenchScreen& screen = Screen();
    LoadedScreen loaded;
    for (auto _ : state)
    {
        loaded.m_manager.Update(1.0f / 60.0f);
        loaded.m_manager.Render(screen.m_context);
    }
}
BENCHMARK(BM_ManagerUpdateRender)->Unit(benchmark::kMicrosecond);

void BM_DirectTickAndDraw(benchmark::State& state)
{
    BenchScreen& screen = Screen();
    LoadedScreen loaded;
    // The instances are those the manager loaded, so both benchmarks handle the same nodes. The
    // carrier owns the root, so loaded has to live through the loop; the camera is a copy.
    CMeshInstance* root = loaded.m_manager.GetCarrier(0)->GetRootNode();
    CCamera camera = *loaded.m_manager.GetCamera();
    CSceneDrawContext& context = screen.m_context;
    for (auto _ : state)
    {
        // The tick uses the same 1/60 second step as the manager's Update and comes before the
        // draw. The camera is set before BeginScene, and deferred work is flushed while the scene
        // is still open.
        root->AdvanceOwnedOps(1.0f / 60.0f);
        context.SetCamera(camera, nullptr);
        context.BeginScene(nullptr, nullptr, true);
        context.DrawMeshInstance(root);
        context.FlushDeferred();
        context.EndScene();
    }
}
BENCHMARK(BM_DirectTickAndDraw)->Unit(benchmark::kMicrosecond);

} // namespace
