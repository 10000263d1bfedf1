// The fixed shaders on the OpenGL back end (headless): binding each of the seven in turn, which
// applies its render and stage states, and the same with a small draw through each one.
#include "app/Settings.h"
#include "platform/win32/Window.h"
#include "render/BufferFormats.h"
#include "render/D3DDevice.h"
#include "render/D3DRasterizer.h"
#include "render/Shaders.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <vector>

using namespace platform;

namespace
{

constexpr int BINDS = 700;
constexpr int DRAWS = 70;
constexpr int TRIANGLES = 2;

// A headless window and a started GL rasterizer for one benchmark.
struct Device
{
    Device()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SetOpenGLWindows(true);
        WNDCLASSA windowClass;
        windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
        windowClass.lpszClassName = "FixedShaderBench";
        RegisterClassA(windowClass);
        window = CreateWindowExA(0, "FixedShaderBench", "bench", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                 nullptr, nullptr);
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = video.m_height = 64;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        rasterizer = new CD3DRasterizer();
        started = window && rasterizer->Init(window, video, false, true);
        if (!started)
            return;
        for (int32_t id = 0; id < FIXED_SHADER_COUNT; ++id)
            if (CShaderInterface* shader = FindShader(rasterizer->GetShaderTable(), id);
                shader && shader->IsAvailable())
                shaders.push_back(shader);
    }
    ~Device()
    {
        delete rasterizer;
        DestroyWindow(window);
        UnregisterClassA("FixedShaderBench", nullptr);
    }
    void* window = nullptr;
    CD3DRasterizer* rasterizer = nullptr;
    std::vector<CShaderInterface*> shaders;
    bool started = false;
};

void BM_BindFixedShaders(benchmark::State& state)
{
    Device device;
    if (!device.started || device.shaders.empty())
    {
        state.SkipWithError("no GL device");
        return;
    }
    for (auto _ : state)
    {
        for (int bind = 0; bind < BINDS; ++bind)
            device.rasterizer->BindShaderAndStreams(device.shaders[size_t(bind) % device.shaders.size()],
                                                    nullptr, nullptr);
        device.rasterizer->BindShaderAndStreams(nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * BINDS);
}
BENCHMARK(BM_BindFixedShaders);

// Every bind is followed by two triangles in the shader's vertex format, drawn from memory.
void BM_DrawFixedShaders(benchmark::State& state)
{
    Device device;
    if (!device.started || device.shaders.empty())
    {
        state.SkipWithError("no GL device");
        return;
    }
    IDirect3DDevice9* d3d = device.rasterizer->GetDevice().GetDevice();
    std::vector<uint8_t> vertices(size_t(TRIANGLES) * 3 * 256, 0);
    // A frame: DRAWS binds, each followed by its draw. The first one, untimed, lets the driver
    // build its programs for every shader's states.
    auto frame = [&]
    {
        device.rasterizer->BeginScene();
        for (int draw = 0; draw < DRAWS; ++draw)
        {
            CShaderInterface* shader = device.shaders[size_t(draw) % device.shaders.size()];
            device.rasterizer->BindShaderAndStreams(shader, nullptr, nullptr);
            const CBufferInterface* format = GetBufferFormat(shader->GetVertexFormat());
            d3d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, TRIANGLES, vertices.data(),
                                 format ? format->GetStride() : 16);
        }
        device.rasterizer->BindShaderAndStreams(nullptr, nullptr, nullptr);
        device.rasterizer->EndScene();
        glFinish();
    };
    frame();
    for (auto _ : state)
        frame();
    state.SetItemsProcessed(int64_t(state.iterations()) * DRAWS);
}
BENCHMARK(BM_DrawFixedShaders)->Unit(benchmark::kMicrosecond);

} // namespace
