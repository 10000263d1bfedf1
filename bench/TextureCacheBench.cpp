// Texture transfer: D3DX conversion of a 256x256 A8R8G8B8 surface to DXT3 against a bare libsquish
// call and to A4R4G4B4 against a plain loop, and 200 slot loads of the texture cache in one frame on
// the OpenGL back end (headless) against the same levels sent with raw glTexSubImage2D calls.
#include "app/Settings.h"
#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9Recording.h"
#include "platform/d3dx/LoadSurface.h"
#include "platform/win32/Window.h"
#include "render/D3DRasterizer.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <squish.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 256;

std::vector<uint32_t> RandomPixels(uint32_t width, uint32_t height)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    uint32_t seed = 12345;
    for (uint32_t& pixel : pixels)
    {
        seed = seed * 1103515245u + 12345u;
        pixel = seed ^ seed >> 15;
    }
    return pixels;
}

// A scratch surface of the recording device.
struct Scratch
{
    explicit Scratch(D3DFORMAT format)
    {
        ResetRecording();
        UseRecordingDirect3D();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS parameters;
        parameters.Windowed = true;
        parameters.BackBufferWidth = parameters.BackBufferHeight = 16;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, parameters, &device);
        device->CreateOffscreenPlainSurface(SIZE, SIZE, format, D3DPOOL_SCRATCH, &surface);
    }
    ~Scratch()
    {
        surface->Release();
        device->Release();
        d3d->Release();
        SetDirect3DFactory(nullptr);
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DSurface9* surface = nullptr;
};

void LoadInto(benchmark::State& state, D3DFORMAT format)
{
    Scratch scratch(format);
    std::vector<uint32_t> pixels = RandomPixels(SIZE, SIZE);
    RECT whole{0, 0, int32_t(SIZE), int32_t(SIZE)};
    for (auto _ : state)
    {
        D3DXLoadSurfaceFromMemory(scratch.surface, nullptr, nullptr, pixels.data(), D3DFMT_A8R8G8B8, SIZE * 4,
                                  nullptr, &whole, D3DX_FILTER_NONE, 0);
        GetRecordingLog().clear();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIZE * SIZE);
}

void BM_D3DXToDXT3(benchmark::State& state)
{
    LoadInto(state, D3DFMT_DXT3);
}
BENCHMARK(BM_D3DXToDXT3);

void BM_RawSquishDXT3(benchmark::State& state)
{
    std::vector<uint32_t> pixels = RandomPixels(SIZE, SIZE);
    std::vector<uint8_t> rgba(size_t(SIZE) * SIZE * 4), blocks(size_t(SIZE) * SIZE);
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        rgba[i * 4] = uint8_t(pixels[i] >> 16);
        rgba[i * 4 + 1] = uint8_t(pixels[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(pixels[i]);
        rgba[i * 4 + 3] = uint8_t(pixels[i] >> 24);
    }
    for (auto _ : state)
    {
        squish::CompressImage(rgba.data(), SIZE, SIZE, blocks.data(), squish::kDxt3);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIZE * SIZE);
}
BENCHMARK(BM_RawSquishDXT3);

void BM_D3DXToA4R4G4B4(benchmark::State& state)
{
    LoadInto(state, D3DFMT_A4R4G4B4);
}
BENCHMARK(BM_D3DXToA4R4G4B4);

void BM_LoopToA4R4G4B4(benchmark::State& state)
{
    std::vector<uint32_t> pixels = RandomPixels(SIZE, SIZE);
    std::vector<uint16_t> out(pixels.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            uint32_t p = pixels[i];
            out[i] = uint16_t((p >> 28) << 12 | ((p >> 20) & 0xF) << 8 | ((p >> 12) & 0xF) << 4 |
                              ((p >> 4) & 0xF));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIZE * SIZE);
}
BENCHMARK(BM_LoopToA4R4G4B4);

// 400 bitmaps of 64x64 over 200 slots of that size: each frame the other half is asked for, after
// the first half went stale, so every lookup fills a slot (five levels each).
void BM_SlotLoadsInOneGLFrame(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SetOpenGLWindows(true);
    WNDCLASSA windowClass;
    windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
    windowClass.lpszClassName = "TextureCacheBench";
    RegisterClassA(windowClass);
    void* window = CreateWindowExA(0, "TextureCacheBench", "bench", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                   nullptr, nullptr);
    {
        CD3DRasterizer rasterizer;
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = video.m_height = 64;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        if (!window || !rasterizer.Init(window, video, false, true))
        {
            state.SkipWithError("no GL device");
            return;
        }
        CFixedTextureCache* cache = rasterizer.GetTextureCache();
        cache->SetCompression(false);
        cache->SetSizeClassBudgets(1, 1000, {0, 0, 0, 0, 0, 0, 1});
        cache->SetMaxCounts({0, 0, 1, 1, 1, 1, 200});
        std::vector<std::unique_ptr<CTextureBitmap>> bitmaps;
        std::vector<uint32_t> pixels = RandomPixels(64, 64);
        for (int i = 0; i < 400; ++i)
        {
            bitmaps.push_back(std::make_unique<CTextureBitmap>());
            bitmaps.back()->InitFromPixels(pixels.data(), 4, 64, 64, ARGB_RED_MASK, ARGB_GREEN_MASK,
                                           ARGB_BLUE_MASK, ARGB_ALPHA_MASK, CREATE_MIPMAPS, true);
        }
        uint32_t frame = 0;
        for (auto _ : state)
        {
            frame += 8;
            cache->BeginFrame(frame << 9);
            size_t half = (frame / 8) % 2;
            for (size_t i = 0; i < 200; ++i)
            {
                CTextureBitmap* bitmap = bitmaps[half * 200 + i].get();
                if (QZDTexture* texture = bitmap->GetHardwareTexture())
                    texture->SetPriority(64.0f);
                benchmark::DoNotOptimize(cache->GetTextureForBitmap(bitmap));
            }
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * 200);
        cache->BeginFrame((frame + 8) << 9);
        state.counters["uploads_per_frame"] =
            benchmark::Counter(double(cache->GetTotalUploads()) / double(state.iterations()));
        bitmaps.clear();
    }
    DestroyWindow(window);
    UnregisterClassA("TextureCacheBench", nullptr);
}
BENCHMARK(BM_SlotLoadsInOneGLFrame)->Unit(benchmark::kMillisecond);

// The slot loads' work in raw GL: 200 textures of 64x64 with five levels, each level sent from
// memory with glTexSubImage2D, from the other half of 400 sources every frame.
void BM_RawGLTexSubImageLoads(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SetOpenGLWindows(true);
    WNDCLASSA windowClass;
    windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
    windowClass.lpszClassName = "TextureCacheBench";
    RegisterClassA(windowClass);
    void* window = CreateWindowExA(0, "TextureCacheBench", "bench", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                   nullptr, nullptr);
    {
        CD3DRasterizer rasterizer;
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = video.m_height = 64;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        if (!window || !rasterizer.Init(window, video, false, true))
        {
            state.SkipWithError("no GL device");
            return;
        }
        constexpr int LEVELS = 5;
        std::vector<std::vector<uint32_t>> sources;
        for (int i = 0; i < 400; ++i)
            for (int level = 0; level < LEVELS; ++level)
                sources.push_back(RandomPixels(64u >> level, 64u >> level));
        std::vector<GLuint> textures(200);
        glGenTextures(GLsizei(textures.size()), textures.data());
        for (GLuint texture : textures)
        {
            glBindTexture(GL_TEXTURE_2D, texture);
            for (int level = 0; level < LEVELS; ++level)
                glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, 64 >> level, 64 >> level, 0, GL_BGRA,
                             GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, LEVELS - 1);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        size_t half = 0;
        for (auto _ : state)
        {
            half ^= 1;
            for (size_t i = 0; i < textures.size(); ++i)
            {
                glBindTexture(GL_TEXTURE_2D, textures[i]);
                for (int level = 0; level < LEVELS; ++level)
                    glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, 64 >> level, 64 >> level, GL_BGRA,
                                    GL_UNSIGNED_INT_8_8_8_8_REV,
                                    sources[(half * 200 + i) * LEVELS + size_t(level)].data());
            }
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(GLsizei(textures.size()), textures.data());
        state.SetItemsProcessed(int64_t(state.iterations()) * 200);
    }
    DestroyWindow(window);
    UnregisterClassA("TextureCacheBench", nullptr);
}
BENCHMARK(BM_RawGLTexSubImageLoads)->Unit(benchmark::kMillisecond);

} // namespace
