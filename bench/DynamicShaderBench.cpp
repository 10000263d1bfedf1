// Linked vertex shaders: one skinned shader with two point and two directional lights, range fog and
// a reflection, built cold from the engine's fragment files (linked, adjusted, assembled, written to
// its cache file and translated for the OpenGL device, headless) against the same shader loaded from
// its cache file (read, checked and translated).
#include "ShaderFragmentLibrary.h"
#include "app/Settings.h"
#include "core/Files.h"
#include "platform/d3d9/D3D9VertexShader.h"
#include "platform/win32/Window.h"
#include "render/D3DRasterizer.h"
#include "render/DynamicShader.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace platform;

namespace
{

// A temporary folder with the fragment files as the current folder, and a started GL rasterizer.
struct Setup
{
    Setup()
    {
        for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
            temp.WriteFile(file.name, file.text);
        folder = std::make_unique<test::ScopedCurrentFolder>(temp.Path());
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SetOpenGLWindows(true);
        WNDCLASSA windowClass;
        windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
        windowClass.lpszClassName = "DynamicShaderBench";
        RegisterClassA(windowClass);
        window = CreateWindowExA(0, "DynamicShaderBench", "bench", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                 nullptr, nullptr);
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = video.m_height = 64;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        rasterizer = std::make_unique<CD3DRasterizer>();
        started = window && rasterizer->Init(window, video, false, true) && GetShaderLinker();
        description.m_bones = 2;
        description.m_pointLights = description.m_directionalLights = 2;
        description.m_fogMode = 1;
        description.m_reflection = 1;
        cacheName = GetShaderCacheName(CalcShaderId(description, KIND), "bin");
    }
    ~Setup()
    {
        rasterizer.reset();
        DestroyWindow(window);
        UnregisterClassA("DynamicShaderBench", nullptr);
        folder.reset();
    }
    // One shader made available as a fresh start would make it; false when it is not.
    bool MakeShader()
    {
        GetVertexProgramCache().Clear();
        CDynamicShader shader(*rasterizer, description, KIND);
        shader.Init();
        return shader.IsAvailable();
    }

    static constexpr int32_t KIND = 3;
    test::TempDir temp;
    std::unique_ptr<test::ScopedCurrentFolder> folder;
    void* window = nullptr;
    std::unique_ptr<CD3DRasterizer> rasterizer;
    bool started = false;
    CShaderDescription description;
    std::string cacheName;
};

void BM_BuildShaderCold(benchmark::State& state)
{
    Setup setup;
    if (!setup.started)
    {
        state.SkipWithError("no GL device or no linker");
        return;
    }
    for (auto _ : state)
    {
        FileDelete(setup.cacheName.c_str());
        if (!setup.MakeShader())
        {
            state.SkipWithError("the shader was not built");
            break;
        }
    }
}
BENCHMARK(BM_BuildShaderCold);

void BM_LoadShaderFromCacheFile(benchmark::State& state)
{
    Setup setup;
    if (!setup.started || !setup.MakeShader())
    {
        state.SkipWithError("no GL device, no linker or no shader");
        return;
    }
    for (auto _ : state)
        if (!setup.MakeShader())
        {
            state.SkipWithError("the shader was not loaded");
            break;
        }
}
BENCHMARK(BM_LoadShaderFromCacheFile);

} // namespace
