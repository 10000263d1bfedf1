// Per-draw constants of a linked shader (two directional lights, range fog, a texture transform) on
// the OpenGL device, headless: all of a lit draw's constants (SetObjectConstants, then SetSectionState)
// for 1,000 instances, of a plain source and of a wave-warped one under the weather's two waves (the
// warp should add under a tenth), against sending the plain draws' registers with values worked out
// beforehand.
#include "ShaderFragmentLibrary.h"
#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/Settings.h"
#include "image/Material.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/VertexWarps.h"
#include "platform/win32/Window.h"
#include "render/D3DRasterizer.h"
#include "render/DynamicShader.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace platform;

namespace
{

// Both benchmarks share one Setup, created on first use, which brings up a device in a hidden
// environment, links a plain and a waved shader, and prepares a matching set of lit instances for
// each. Setup draws the constants of all instances once and reads the plain shader's registers
// back from the device into a flat list. One benchmark then repeats the full computation and the
// other replays that list. If any part of the device or shader setup fails, started stays false
// and the benchmarks report an error instead of running.
constexpr int INSTANCES = 1000;

// What the wind controller's two wave nodes give: one along x at full weight, one along y at half.
CWindWave g_waves[2];
// Ignores its argument and returns static storage, so the pointer stays valid for as long as the
// seam is installed.
const CWindWave* GetBenchWaves(CWeatherManager*)
{
    return g_waves;
}

struct Setup
{
    Setup()
    {
        for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
            temp.WriteFile(file.name, file.text);
        // The fragment files are written first and their folder made current before the device is
        // initialized, so that relative file names resolve there.
        folder = std::make_unique<test::ScopedCurrentFolder>(temp.Path());
        // SDL reads this variable when its video system starts, so it has to be set before the
        // window is created. The offscreen driver needs no display.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SetOpenGLWindows(true);
        WNDCLASSA windowClass;
        windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
        windowClass.lpszClassName = "ShaderConstantsBench";
        RegisterClassA(windowClass);
        window = CreateWindowExA(0, "ShaderConstantsBench", "bench", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                 nullptr, nullptr);
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = video.m_height = 64;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        rasterizer = std::make_unique<CD3DRasterizer>();
        // Leaving early here or below keeps started false. The destructor still runs for the
        // finished object, so it has to cope with members that were not filled.
        if (!window || !rasterizer->Init(window, video, false, true) || !GetShaderLinker())
            return;
        CShaderDescription description;
        description.m_directionalLights = 2;
        description.m_fogMode = 1;
        description.m_textureTransform = 1;
        shader = std::make_unique<CDynamicShader>(*rasterizer, description, 2);
        shader->Init();
        // Copied from the plain description so that the wave warp is the one difference between
        // the two shaders.
        CShaderDescription waved = description;
        waved.m_waveWarp = 1;
        waveShader = std::make_unique<CDynamicShader>(*rasterizer, waved, 2);
        waveShader->Init();
        if (!shader->IsAvailable() || !waveShader->IsAvailable())
            return;

        // Both kinds of draw under the same environment: a weather object with two waves.
        g_waves[0].m_weight = 1.0f;
        // A quarter turn about z: the first axis points along y and the second along negative x.
        g_waves[1].m_transform.m_orientation =
            COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
        g_waves[1].m_weight = 0.5f;
        // The seam is global, so its former value is kept for the destructor.
        previousWaves = GetAnimSeams().weather.GetWaves;
        GetAnimSeams().weather.GetWaves = GetBenchWaves;
        // GetBenchWaves does not look at the pointer it receives, so the address of an int serves
        // as the weather object. Code that dereferenced it as a CWeatherManager would read invalid
        // memory.
        environment.m_weather = reinterpret_cast<CWeatherManager*>(&weatherObject);
        rasterizer->SetEnvironmentContext(&environment);

        mesh = MakeBall("Ball");
        waveMesh = MakeBall("WavingBall");
        auto block = std::make_unique<CWarpParameters>();
        block->m_waveSpeed = 4.0f;
        block->m_wavePeriod = 6.0f;
        // Must remain the reciprocal of m_wavePeriod; change the two together.
        block->m_inversePeriod = 1.0f / 6.0f;
        block->m_maxSlope = 0.05f;
        block->m_direction1 = C3DVector(1, 0, 0);
        block->m_direction2 = C3DVector(0, 1, 0);
        waveMesh->SetWarpParameters(std::move(block));
        for (int i = 0; i < INSTANCES; ++i)
        {
            instances.push_back(MakeLitInstance(mesh.get(), i));
            waveInstances.push_back(MakeLitInstance(waveMesh.get(), i));
        }
        // The registers the shader uses, with each instance's values, for the direct sends.
        IDirect3DDevice9* device = rasterizer->GetDevice().GetDevice();
        std::vector<int32_t> used;
        for (int32_t i = 0; i < SHADER_CONSTANT_COUNT; ++i)
            if (shader->GetConstantRegister(i) >= 0)
                used.push_back(shader->GetConstantRegister(i));
        // The bound of two lights matches m_directionalLights in the description, and each light
        // has up to two registers.
        for (int32_t light = 0; light < 2; ++light)
            for (int32_t k = 0; k < 2; ++k)
                if (shader->GetDirLightRegister(light, k) >= 0)
                    used.push_back(shader->GetDirLightRegister(light, k));
        // Every instance drawn once before timing: a first draw also builds its receiver's light
        // candidates.
        for (auto& instance : waveInstances)
        {
            waveShader->SetObjectConstants(instance.get());
            waveShader->SetSectionState(instance.get(), 0, instance->GetMaterial(0));
        }
        // The plain instances come second, and each one's registers are read back straight after
        // its own two calls, because the next instance overwrites them.
        for (auto& instance : instances)
        {
            shader->SetObjectConstants(instance.get());
            shader->SetSectionState(instance.get(), 0, instance->GetMaterial(0));
            for (int32_t reg : used)
            {
                Register r;
                r.reg = uint32_t(reg);
                device->GetVertexShaderConstantF(r.reg, r.value.data(), 1);
                // The list grows by one entry per used register and instance: with 10 registers in
                // use, 1,000 instances would give 10,000 entries.
                direct.push_back(r);
            }
        }
        // Set last, so a true value means that the shaders, instances and recorded registers are
        // all ready.
        started = true;
    }
    // Takes things down in the reverse order of their dependence: the environment is detached
    // while it still exists, instances go before the meshes they were initialized with, shaders
    // before the rasterizer they were built on, and the rasterizer before its window. The window
    // class can be unregistered once its window is gone.
    ~Setup()
    {
        if (rasterizer)
            rasterizer->SetEnvironmentContext(nullptr);
        environment.m_weather = nullptr;
        if (previousWaves)
            GetAnimSeams().weather.GetWaves = previousWaves;
        waveInstances.clear();
        instances.clear();
        waveMesh.reset();
        mesh.reset();
        waveShader.reset();
        shader.reset();
        rasterizer.reset();
        DestroyWindow(window);
        UnregisterClassA("ShaderConstantsBench", nullptr);
        folder.reset();
    }

    // A coarse sphere with a plain 4 by 4 white texture is enough, because the benchmarks send
    // constants and draw no triangles.
    static std::unique_ptr<CShadedMesh> MakeBall(const char* name)
    {
        auto ball = BuildShadedMesh(name, BuildSphereGeometry(1.0f, 4, 6), 0);
        auto* material = new CMaterial();
        uint32_t pixels[16];
        std::fill(pixels, pixels + 16, 0xFFFFFFFFu);
        material->CreateFromPixels(pixels, 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "White", true);
        ball->SetMaterials({material});
        FinishShadedMesh(*ball, nullptr);
        return ball;
    }
    // Instance i of a 40-wide grid under an ambient and two directional lights.
    static std::unique_ptr<CMeshInstance> MakeLitInstance(CShadedMesh* source, int i)
    {
        auto instance = std::make_unique<CMeshInstance>();
        // The remainder gives the column and the integer division the row: instance 85 stands at x
        // = 5, y = 2. The 1,000 instances fill 25 rows.
        CXForm xform(C3DVector(float(i % 40), float(i / 40), 0.0f));
        instance->Init(source, &xform, nullptr);
        if (CLightReceiver* receiver = instance->m_lightReceiver)
        {
            receiver->AddLocalLight(
                new CAmbientLight(C3DVector(0.2f, 0.2f, 0.2f), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
            // The two lights differ in their y position alone, and their number matches the two
            // directional lights the shaders were linked for.
            for (float y : {-1.0f, 1.0f})
                receiver->AddLocalLight(new CDirectionalLight(C3DVector(0.5f, 0.4f, 0.3f),
                                                              CXForm(C3DVector(-10, y, 0)), LIGHT_ON, 0, 0, 0, 0));
        }
        return instance;
    }

    // One shader constant register holds four floats, which is what a count of 1 means in the
    // device calls.
    struct Register
    {
        uint32_t reg = 0;
        std::array<float, 4> value{};
    };
    test::TempDir temp;
    std::unique_ptr<test::ScopedCurrentFolder> folder;
    void* window = nullptr;
    std::unique_ptr<CD3DRasterizer> rasterizer;
    std::unique_ptr<CDynamicShader> shader;
    std::unique_ptr<CDynamicShader> waveShader;
    CEnvironmentContext environment;
    int weatherObject = 0; // the renderer reaches the weather only through the seam
    const CWindWave* (*previousWaves)(CWeatherManager*) = nullptr;
    std::unique_ptr<CShadedMesh> mesh;
    std::unique_ptr<CShadedMesh> waveMesh;
    std::vector<std::unique_ptr<CMeshInstance>> instances;
    std::vector<std::unique_ptr<CMeshInstance>> waveInstances;
    std::vector<Register> direct;
    bool started = false;
};

Setup& GetSetup()
{
    // A local static, because the library may call a benchmark function several times while it
    // settles on an iteration count, and the setup should run just once.
    static Setup setup;
    return setup;
}

// The same code for both kinds of draw, so that the pair's ratio is the warp's share alone.
void BM_LitDrawConstants(benchmark::State& state)
{
    Setup& setup = GetSetup();
    if (!setup.started)
    {
        state.SkipWithError("no linked shader on this device");
        return;
    }
    const bool waves = state.range(0) != 0;
    CDynamicShader& shader = waves ? *setup.waveShader : *setup.shader;
    const auto& instances = waves ? setup.waveInstances : setup.instances;
    for (auto _ : state)
        for (const auto& instance : instances)
        {
            shader.SetObjectConstants(instance.get());
            shader.SetSectionState(instance.get(), 0, instance->GetMaterial(0));
        }
    // Counts draws rather than registers, as the direct benchmark does, so the two rates can be
    // compared per instance.
    state.SetItemsProcessed(state.iterations() * INSTANCES);
}
BENCHMARK(BM_LitDrawConstants)->ArgName("waves")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SameRegistersSentDirectly(benchmark::State& state)
{
    Setup& setup = GetSetup();
    if (!setup.started)
    {
        state.SkipWithError("no linked shader on this device");
        return;
    }
    IDirect3DDevice9* device = setup.rasterizer->GetDevice().GetDevice();
    // Replays the recorded values in instance order with one device call per register, leaving out
    // the work of computing them.
    for (auto _ : state)
        for (const Setup::Register& r : setup.direct)
            device->SetVertexShaderConstantF(r.reg, r.value.data(), 1);
    state.SetItemsProcessed(state.iterations() * INSTANCES);
}
BENCHMARK(BM_SameRegistersSentDirectly)->Unit(benchmark::kMillisecond);

} // namespace
