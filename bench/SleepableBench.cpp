// Sleep sets: one tick of 10,000 dynamic objects spread over 12 sets of which one is awake, beside
// a plain loop that ticks all 10,000. Glows: RenderGlows of 1,000 seen glows through the null
// rasterizer, the world clock advancing a 60 Hz frame per iteration.
#include "NullRasterizer.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/GlowEmitter.h"
#include "level/SleepableObjects.h"
#include "render/SceneDrawContext.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Times ticking through the sleep set manager against ticking a flat list, and separately the
// drawing of glows under a moving clock. MakeObjects gives both tick benchmarks the same objects,
// so they differ in how the objects are reached. BenchWorld routes the level's camera lookups to
// the global g_camera, which the benchmarks using that world position before their timed loops.
// The glow benchmark also switches to a temporary folder, because its texture is written by
// relative path.
constexpr int OBJECT_COUNT = 10000;
constexpr int GLOW_COUNT = 1000;

// Tick is a single addition, so the time measured is mostly the cost of reaching each object.
class CountingObject : public CGameObject
{
public:
    void Tick(float seconds) override { m_time += seconds; }
    float m_time = 0.0f;
};

CCamera g_camera;

// A world whose level is a bare object and whose current camera is g_camera.
class BenchWorld : public CGameWorld
{
public:
    BenchWorld()
    {
        Init(nullptr, nullptr, nullptr, false);
        m_level = &m_levelObject;
        auto& level = GetWorldSeams().level;
        // The returned pointer is really the camera's address and serves only as a token:
        // GetCameraRecord ignores its argument and returns g_camera. Nothing may use it as a
        // controllable object.
        level.GetActiveCamera = [](CGameObject*)
        { return reinterpret_cast<CControllableObject*>(&g_camera); };
        level.GetCameraRecord = [](CControllableObject*) -> const CCamera* { return &g_camera; };
    }
    ~BenchWorld() override
    {
        // m_levelObject is destroyed before the base class destructor runs, so the base must not
        // be left pointing at it.
        m_level = nullptr;
        GetWorldSeams() = CWorldSeams{};
    }
    void SetWorldTime(double seconds) { m_worldTime = seconds; }

private:
    CGameObject m_levelObject;
};

std::vector<std::unique_ptr<CountingObject>> MakeObjects()
{
    std::vector<std::unique_ptr<CountingObject>> objects;
    for (int i = 0; i < OBJECT_COUNT; ++i)
    {
        objects.push_back(std::make_unique<CountingObject>());
        objects.back()->SetFlags(OBJECT_FLAG_SLEEPABLE);
        // One bit per set, dealt out in turn: with 12 sets, the first four get 834 objects and the
        // others 833.
        objects.back()->SetSleepSet(uint16_t(1u << (i % SLEEP_SET_COUNT)));
        objects.back()->SetId(i + 1);
    }
    return objects;
}

void BM_SleepableTickOneSetAwake(benchmark::State& state)
{
    BenchWorld world;
    auto objects = MakeObjects();
    CSleepableObjectManager manager(world.GetLevel());
    for (int i = 0; i < SLEEP_SET_COUNT; ++i)
        manager.AddRegion(CBox(C3DVector(float(i) * 100.0f, 0, 0), 10.0f));
    for (auto& object : objects)
        manager.AddSleepable(object.get(), true);
    // The regions lie 100 apart along x, so a camera at the origin is at region 0 only. It has to
    // be placed before UpdateSets, which is called once here, outside the timed loop.
    g_camera.SetXForm(CXForm(C3DVector(0, 0, 0)));
    manager.UpdateSets();
    for (auto _ : state)
        manager.Tick(0.016f);
    state.counters["awake"] = double(manager.GetAwakeList().size());
}
BENCHMARK(BM_SleepableTickOneSetAwake);

void BM_PlainTickAll(benchmark::State& state)
{
    auto objects = MakeObjects();
    for (auto _ : state)
        for (auto& object : objects)
            object->Tick(0.016f);
    benchmark::DoNotOptimize(objects.front()->m_time);
}
BENCHMARK(BM_PlainTickAll);

void BM_RenderGlows(benchmark::State& state)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zentaro_glow_bench";
    std::filesystem::create_directories(folder / "data/textures");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    RegisterImageAssetTypes();
    {
        std::vector<uint32_t> pixels(16 * 16, 0x80FFFFFFu);
        CMaterial flare;
        flare.CreateFromPixels(pixels.data(), 4, 16, 16, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "flare",
                               true);
        flare.SaveTarga("data/textures/flare.tga", false, 0);
    }
    {
        BenchWorld world;
        NullRasterizer rasterizer;
        CSceneDrawContext context;
        context.Attach(&rasterizer, nullptr);
        g_camera.SetXForm(CXForm());
        context.SetCamera(g_camera, nullptr);
        std::vector<std::unique_ptr<CGlowEmitter>> glows;
        for (int i = 0; i < GLOW_COUNT; ++i)
        {
            glows.push_back(std::make_unique<CGlowEmitter>());
            glows.back()->Init(nullptr, nullptr, 0, "glow = flare.tga\nfov = 1\nsize = 0.2");
            // A 10 by 10 by 10 block with no two glows in one place: glow 237 lands at (45, -2,
            // -3).
            glows.back()->m_transform.m_position =
                C3DVector(10.0f + float(i % 10) * 5.0f, float(i / 10 % 10) - 5.0f, float(i / 100) - 5.0f);
        }
        double time = 1.0;
        for (auto _ : state)
        {
            time += 1.0 / 60.0;
            world.SetWorldTime(time);
            // RenderGlows is static and is passed no list of glows, so each one is reported
            // through OnVisible first; that cost is part of the timing.
            for (auto& glow : glows)
                glow->OnVisible(context);
            context.BeginScene(nullptr, nullptr, true);
            CGlowEmitter::RenderGlows(context);
            context.EndScene();
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * GLOW_COUNT);
        // The glows go while the rasterizer is still attached; only then does the context let go
        // of it.
        glows.clear();
        context.ReplaceRasterizer(nullptr);
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RenderGlows);

} // namespace
