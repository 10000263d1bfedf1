// Vertex programs: one 60-instruction skinning and lighting program assembled and translated to
// GLSL from its text, against fetching the same program from the cache by its bytes; and 10,000
// vertices skinned by a two-bone program on the OpenGL back end (headless), against the same
// vertices drawn through the fixed-function stages.
#include "app/Settings.h"
#include "platform/d3d9/VertexProgram.h"
#include "platform/d3dx/ShaderAssembler.h"
#include "platform/win32/Window.h"
#include "render/D3DRasterizer.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <string>

using namespace platform;

namespace
{

// Two-bone skinning, a normal, two directional lights, fog and texture coordinates: 60 instructions.
std::string SixtyInstructions()
{
    // A bone takes three constant registers from c20 on, hence the multiplication by c95.x, which
    // is 3: index 2 becomes 6 and reads c26 to c28. Both bones' positions and normals are weighted
    // by v11.x and v11.y, and the normal is made unit length again with dp3, rsq and mul before
    // the lights use it.
    std::string text = "vs.1.1\n"
                       "dcl_position0 v0\ndcl_normal0 v3\ndcl_texcoord0 v2\n"
                       "dcl_blendweight0 v11\ndcl_blendindices0 v12\n"
                       "def c95, 3, 1, 0, 0.5\n"
                       "mul r0, v12.zyxw, c95.x\n"
                       "mov a0.x, r0.x\n"
                       "m4x3 r1.xyz, v0, c[a0.x + 20]\n"
                       "m3x3 r2.xyz, v3, c[a0.x + 20]\n"
                       "mov a0.x, r0.y\n"
                       "m4x3 r3.xyz, v0, c[a0.x + 20]\n"
                       "m3x3 r4.xyz, v3, c[a0.x + 20]\n"
                       "mul r1.xyz, r1, v11.x\n"
                       "mad r1.xyz, r3, v11.y, r1\n"
                       "mul r2.xyz, r2, v11.x\n"
                       "mad r2.xyz, r4, v11.y, r2\n"
                       "mov r1.w, c95.y\n"
                       "dp3 r2.w, r2, r2\n"
                       "rsq r2.w, r2.w\n"
                       "mul r2.xyz, r2, r2.w\n"
                       "m4x4 oPos, r1, c0\n";
    // Lights and fog: plain arithmetic to the count.
    const char* tail[] = {
        "dp3 r5.x, r2, c4",      "max r5.x, r5.x, c95.z",   "mul r6, r5.x, c5",      "dp3 r5.y, r2, c6",
        "max r5.y, r5.y, c95.z", "mad r6, r5.y, c7, r6",    "add r6, r6, c8",        "min r6, r6, c95.y",
        "mov oD0, r6",           "dp4 r7.x, r1, c2",        "add r7.x, r7.x, -c9.x", "mul r7.x, r7.x, c9.y",
        "sge r7.y, r7.x, c95.z", "slt r7.z, r7.x, c95.y",   "mul r7.x, r7.x, r7.y",  "mov oFog.x, r7.x",
        "mov oT0.xy, v2",        "mad oT1.xy, v2, c10, r6", "mov r8, c12",           "dp3 r9.x, r2, r8",
        "mul r9.yzw, r2, r9.x",  "add r9, r9, r9",          "sub r9, r8, r9",        "mov oT2.xyz, r9",
        "rcp r10.x, c13.x",      "mul r10, r10.x, c14",     "lit r11, r6",           "mul r11, r11.y, c15",
        "add r11, r11, c16",     "frc r10.xy, r10",         "expp r9, c17.x",        "logp r9, c17.y",
        "exp r9, c17.z",         "log r9, c17.w",           "dst r9, r9, r10",       "mad r9, r9, c18, r11",
        "mov oD1, r9",           "max r10, r10, c19",       "mov oT3, r10",          "nop",
        "add r8, r8, c12",       "mul r8, r8, c12",         "mov oT3.w, r8.x",       "mov oT2.w, c95.y",
    };
    // The 16 instructions above and these 44 make 60, with macros such as m4x4 counted once
    // although they expand to several.
    for (const char* line : tail)
        text += std::string(line) + "\n";
    return text;
}

const std::string& Text()
{
    // Built on the first call and kept; the benchmarks call this ahead of their loops, so the
    // string work is not timed.
    static const std::string text = SixtyInstructions();
    return text;
}

void BM_AssembleAndTranslateCold(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state)
    {
        std::vector<uint32_t> words;
        std::string errors;
        if (FAILED(D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors)))
        {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError(errors.c_str());
            break;
        }
        // A new cache in each iteration starts empty, so Get has to translate the program. Moved
        // out of the loop, it would turn this into the fetch benchmark from the second iteration
        // on.
        VertexProgramCache cache;
        auto program = cache.Get(words.data(), words.size() * 4);
        benchmark::DoNotOptimize(program->glsl.data());
    }
}
BENCHMARK(BM_AssembleAndTranslateCold);

void BM_FetchFromProgramCache(benchmark::State& state)
{
    const std::string& text = Text();
    std::vector<uint32_t> words;
    std::string errors;
    if (FAILED(D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors)))
    {
        state.SkipWithError(errors.c_str());
        return;
    }
    VertexProgramCache cache;
    // Fills the cache before timing, so the loop measures lookups of bytes already known. The size
    // is in bytes, four to a word.
    cache.Get(words.data(), words.size() * 4);
    for (auto _ : state)
    {
        auto program = cache.Get(words.data(), words.size() * 4);
        benchmark::DoNotOptimize(program.get());
    }
}
BENCHMARK(BM_FetchFromProgramCache);

// A headless window and a started GL rasterizer for one benchmark.
struct Device
{
    Device()
    {
        // SDL reads this variable when its video part starts, so it has to be set before the
        // window is made. The last argument replaces a value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SetOpenGLWindows(true);
        WNDCLASSA windowClass;
        windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
        windowClass.lpszClassName = "VertexShaderBench";
        RegisterClassA(windowClass);
        window = CreateWindowExA(0, "VertexShaderBench", "bench", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                 nullptr, nullptr);
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = video.m_height = 64;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        rasterizer = new CD3DRasterizer();
        // Without a window Init is not tried. In either failure started stays false and device
        // null, which is why the benchmarks test started before they draw.
        started = window && rasterizer->Init(window, video, false, true);
        device = started ? rasterizer->GetDevice().GetDevice() : nullptr;
        if (device)
        {
            // Depth test, culling and lighting are off, so triangles are not dropped for their
            // depth or winding, and the fixed-function path takes its colour from the vertices.
            device->SetRenderState(D3DRS_ZENABLE, 0);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            device->SetRenderState(D3DRS_LIGHTING, 0);
        }
    }
    ~Device()
    {
        // Goes in reverse order of creation: the rasterizer before the window it draws to, and the
        // window before its class, which cannot be unregistered while a window still uses it.
        delete rasterizer;
        DestroyWindow(window);
        UnregisterClassA("VertexShaderBench", nullptr);
    }
    void* window = nullptr;
    CD3DRasterizer* rasterizer = nullptr;
    IDirect3DDevice9* device = nullptr;
    bool started = false;
};

// Has to stay a multiple of 3, or VERTICES / 3 in the draw calls would leave out vertices that the
// item count includes.
constexpr uint32_t VERTICES = 10002; // 3,334 triangles

// The layout is repeated by hand in the vertex declaration: weights at byte 12, indices at 20,
// colour at 24, 28 bytes in all. A change here needs the same change there.
struct SkinVertex
{
    float x, y, z;
    float weights[2];
    uint8_t indices[4];
    uint32_t color;
};

// Must match D3DFVF_XYZ | D3DFVF_DIFFUSE: 12 bytes of position, then the colour.
struct PlainVertex
{
    float x, y, z;
    uint32_t color;
};

template <class Vertex> std::vector<Vertex> Vertices()
{
    std::vector<Vertex> vertices(VERTICES);
    for (uint32_t i = 0; i < VERTICES; ++i)
    {
        Vertex& v = vertices[i];
        // Both x and y run from -1 to just under 0.98, inside the clip range under an identity
        // projection. Vertex 100 gets 3 / 48.5 - 1, about -0.94, for x.
        v.x = float(i % 97) / 48.5f - 1.0f;
        v.y = float(i % 89) / 44.5f - 1.0f;
        v.z = 0.5f;
        // The unsigned product wraps, and the shift leaves 24 bits for the colour, so the alpha
        // byte stays at 255.
        v.color = 0xFF000000u | (i * 2654435761u >> 8);
        // Has to be decided at compile time, because PlainVertex has no weights or indices and an
        // ordinary if would not compile for it.
        if constexpr (std::is_same_v<Vertex, SkinVertex>)
        {
            // The two weights add up to 1, and the two bones differ and stay below the palette
            // size of 20. Vertex 15 has weights 0 and 1 and bones 15 and 2.
            v.weights[0] = float(i % 5) / 4.0f;
            v.weights[1] = 1.0f - v.weights[0];
            v.indices[0] = uint8_t(i % 20);
            v.indices[1] = uint8_t((i + 7) % 20);
            v.indices[2] = v.indices[3] = 0;
        }
    }
    return vertices;
}

void BM_DrawSkinnedWithProgram(benchmark::State& state)
{
    Device device;
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    IDirect3DDevice9* d = device.device;
    // The indices arrive as D3DCOLOR, which divides a byte by 255 and swaps the first and third,
    // so zyxw restores their order. Multiplying by 765.01, which is 3 * 255 and a little more,
    // gives three registers per bone; the excess keeps the round-down in the move to a0.x from
    // landing one too low. Bone 7 gives about 21.0003, so 21, and reads c31 to c33.
    const std::string text = "vs.1.1\n"
                             "dcl_position v0\ndcl_blendweight v1\ndcl_blendindices v2\ndcl_color v3\n"
                             "def c95, 765.01, 1, 0, 0\n"
                             "mul r0, v2.zyxw, c95.x\n"
                             "mov a0.x, r0.x\n"
                             "m4x3 r1.xyz, v0, c[a0.x + 10]\n"
                             "mov a0.x, r0.y\n"
                             "m4x3 r2.xyz, v0, c[a0.x + 10]\n"
                             "mul r1.xyz, r1, v1.x\n"
                             "mad r1.xyz, r2, v1.y, r1\n"
                             "mov r1.w, c95.y\n"
                             "m4x4 oPos, r1, c0\n"
                             "mov oD0, v3\n";
    std::vector<uint32_t> words;
    std::string errors;
    IDirect3DVertexShader9* shader = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                          {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_BLENDINDICES, 0},
                                          {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END};
    // The steps depend on each other in this order, and the chain stops at the first that fails.
    if (FAILED(D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors)) ||
        FAILED(d->CreateVertexShader(words.data(), uint32_t(words.size() * 4), &shader)) ||
        FAILED(d->CreateVertexDeclaration(elements, &declaration)))
    {
        state.SkipWithError("no program");
        return;
    }
    d->SetVertexShader(shader);
    d->SetVertexDeclaration(declaration);
    // A palette of 20 bones, each a small move; an identity projection.
    for (uint32_t bone = 0; bone < 20; ++bone)
    {
        // Three rows of four, with the move in the last column, as m4x3 takes a dot product with
        // each row. Bone 5 shifts x by 0.05 and y by -0.05.
        const float rows[12] = {1, 0, 0, float(bone) * 0.01f, 0, 1, 0, -float(bone) * 0.01f, 0, 0, 1, 0};
        // The palette fills c10 to c69, clear of the projection in c0 to c3 and of c95, which the
        // program defines itself.
        d->SetVertexShaderConstantF(10 + bone * 3, rows, 3);
    }
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    d->SetVertexShaderConstantF(0, identity, 4);
    std::vector<SkinVertex> vertices = Vertices<SkinVertex>();
    for (auto _ : state)
    {
        // The vertices are passed from program memory on each call, so handing them over is part
        // of the time.
        d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, VERTICES / 3, vertices.data(), sizeof(SkinVertex));
        // Waits until GL has finished drawing; otherwise the loop would time little more than the
        // queueing of commands.
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
    // Unbound first, so that the device is not left with a shader this function is about to
    // release.
    d->SetVertexShader(nullptr);
    shader->Release();
    declaration->Release();
}
BENCHMARK(BM_DrawSkinnedWithProgram)->Unit(benchmark::kMicrosecond);

void BM_DrawFixedFunction(benchmark::State& state)
{
    Device device;
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    IDirect3DDevice9* d = device.device;
    // With no vertex shader set, the vertex format below selects the fixed-function stages.
    // Positions and colours come from the same generator as in the skinned case, which keeps the
    // two comparable.
    d->SetVertexShader(nullptr);
    d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    D3DMATRIX identity;
    d->SetTransform(D3DTS_WORLD, identity);
    d->SetTransform(D3DTS_VIEW, identity);
    d->SetTransform(D3DTS_PROJECTION, identity);
    std::vector<PlainVertex> vertices = Vertices<PlainVertex>();
    for (auto _ : state)
    {
        d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, VERTICES / 3, vertices.data(), sizeof(PlainVertex));
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
}
BENCHMARK(BM_DrawFixedFunction)->Unit(benchmark::kMicrosecond);

} // namespace
