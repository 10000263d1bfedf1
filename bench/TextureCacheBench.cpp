// Texture transfer: D3DX conversion of a 256x256 A8R8G8B8 surface to DXT3 against a bare libsquish
// call and to A4R4G4B4 against a plain loop, and 200 slot loads of the texture cache in one frame on
// the OpenGL back end (headless) against the same mip chain sent 200 times into one texture with raw
// glTexSubImage2D calls.
#include "HeadlessGLDevice.h"

#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9Recording.h"
#include "platform/d3dx/LoadSurface.h"
#include "render/D3DRasterizer.h"
#include "render/TextureCache.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <squish.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace platform;

namespace
{

// DXT3 packs each 4x4 block of pixels into 16 bytes, one byte per pixel, so SIZE * SIZE is also
// the byte count of the compressed image. SIZE has to stay a multiple of 4 for that to hold.
constexpr uint32_t SIZE = 256;

// A linear congruential generator with a fixed seed: the same dimensions give the same pixels on
// each call, so the benchmarks that are compared with each other work on identical input.
std::vector<uint32_t> RandomPixels(uint32_t width, uint32_t height)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    uint32_t seed = 12345;
    for (uint32_t& pixel : pixels)
    {
        seed = seed * 1103515245u + 12345u;
        // The shift binds tighter than the xor. It folds high bits of the seed into the low ones,
        // which repeat after short periods in a generator modulo 2^32.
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
        // The scratch pool is not bound by the device's format support, so one path serves both
        // DXT3 and A4R4G4B4.
        device->CreateOffscreenPlainSurface(SIZE, SIZE, format, D3DPOOL_SCRATCH, &surface);
    }
    // Releases in the reverse order of creation, surface, device, then the Direct3D object. The
    // factory is reset last, when nothing obtained through it is held here any more.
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

// Shared body of the two D3DX benchmarks. Surface and source pixels are made once before the loop,
// so the timing covers the conversion and the clearing of the log.
void LoadInto(benchmark::State& state, D3DFORMAT format)
{
    Scratch scratch(format);
    std::vector<uint32_t> pixels = RandomPixels(SIZE, SIZE);
    RECT whole{0, 0, int32_t(SIZE), int32_t(SIZE)};
    for (auto _ : state)
    {
        // The null destination rectangle means the whole surface. The source pitch is 256 * 4 =
        // 1024 bytes, and as source and target have the same size, D3DX_FILTER_NONE copies without
        // scaling. The final 0 turns colour keying off.
        D3DXLoadSurfaceFromMemory(scratch.surface, nullptr, nullptr, pixels.data(), D3DFMT_A8R8G8B8, SIZE * 4,
                                  nullptr, &whole, D3DX_FILTER_NONE, 0);
        // Emptied in each iteration so that recorded calls cannot pile up over a long run and slow
        // down the later iterations.
        GetRecordingLog().clear();
    }
    // An item is one pixel, 65,536 per iteration, the same unit as in the raw counterparts, so the
    // rates compare directly.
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
        // libsquish reads bytes in the order R, G, B, A, while the pixels are 0xAARRGGBB words:
        // 0x80FF4020 becomes FF, 40, 20, 80. The reordering happens before the timed loop and does
        // not count.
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
            // Keeps the top four bits of each channel, cutting off the rest without rounding.
            // 0x80FF4020 gives 8, F, 4 and 2, packed as 0x8F42.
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
    HeadlessGLDevice device("TextureCacheBench", 64);
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    {
        CD3DRasterizer& rasterizer = *device.rasterizer;
        CFixedTextureCache* cache = rasterizer.GetTextureCache();
        // Uncompressed 32-bit texels match the GL_RGBA8 texture of the raw GL benchmark.
        cache->SetCompression(false);
        cache->SetSizeClassBudgets(1, 1000, {0, 0, 0, 0, 0, 0, 1});
        // The last entry, index 6, belongs to 64x64 textures (1 << 6 = 64) and allows 200 of them,
        // half as many as there are bitmaps.
        cache->SetMaxCounts({0, 0, 1, 1, 1, 1, 200});
        std::vector<std::unique_ptr<CTextureBitmap>> bitmaps;
        std::vector<uint32_t> pixels = RandomPixels(64, 64);
        for (int i = 0; i < 400; ++i)
        {
            // Each bitmap lives in its own allocation, so the pointers handed to the cache stay
            // valid while the vector grows.
            bitmaps.push_back(std::make_unique<CTextureBitmap>());
            bitmaps.back()->InitFromPixels(pixels.data(), 4, 64, 64, ARGB_RED_MASK, ARGB_GREEN_MASK,
                                           ARGB_BLUE_MASK, ARGB_ALPHA_MASK, CREATE_MIPMAPS, true);
        }
        uint32_t frame = 0;
        for (auto _ : state)
        {
            frame += 8;
            cache->BeginFrame(frame << 9);
            // frame grows by 8 per iteration, so this alternates between 1 and 0: the first frame
            // (8) asks for bitmaps 200 to 399, the second (16) for 0 to 199, and so on.
            size_t half = (frame / 8) % 2;
            for (size_t i = 0; i < 200; ++i)
            {
                CTextureBitmap* bitmap = bitmaps[half * 200 + i].get();
                // A bitmap may have no hardware texture before its first lookup, so null is
                // skipped here and only an existing texture gets the priority.
                if (QZDTexture* texture = bitmap->GetHardwareTexture())
                    texture->SetPriority(64.0f);
                benchmark::DoNotOptimize(cache->GetTextureForBitmap(bitmap));
            }
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * 200);
        cache->BeginFrame((frame + 8) << 9);
        state.counters["uploads_per_frame"] =
            benchmark::Counter(double(cache->GetTotalUploads()) / double(state.iterations()));
        // The bitmaps go while the cache and the device still exist; the device is declared
        // outside this block and outlives it.
        bitmaps.clear();
    }
}
BENCHMARK(BM_SlotLoadsInOneGLFrame)->Unit(benchmark::kMillisecond);

// The slot loads' work in raw GL: the five levels of the same 64x64 mip chain the cache's bitmaps
// hold, sent 200 times a frame with glTexSubImage2D into the levels of one texture.
void BM_RawGLTexSubImageLoads(benchmark::State& state)
{
    HeadlessGLDevice device("TextureCacheBench", 64);
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    {
        CD3DRasterizer& rasterizer = *device.rasterizer;
        // The texels of a bitmap made as the slot-load benchmark makes its 400, read from the
        // cache's own system-memory chain.
        CFixedTextureCache* cache = rasterizer.GetTextureCache();
        // The same cache settings as in the slot-load benchmark, so that the chain read below has
        // the same format and levels.
        cache->SetCompression(false);
        cache->SetSizeClassBudgets(1, 1000, {0, 0, 0, 0, 0, 0, 1});
        cache->SetMaxCounts({0, 0, 1, 1, 1, 1, 200});
        std::vector<uint32_t> pixels = RandomPixels(64, 64);
        CTextureBitmap bitmap;
        bitmap.InitFromPixels(pixels.data(), 4, 64, 64, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                              ARGB_ALPHA_MASK, CREATE_MIPMAPS, true);
        cache->BeginFrame(1 << 9);
        // The lookup is made for its side effect: it gives the bitmap the cached texture that the
        // next line fetches.
        cache->GetTextureForBitmap(&bitmap);
        // The cast yields null both for a missing texture and for one of another type; the check
        // below handles the two alike.
        auto* cached = dynamic_cast<CCachedTexture*>(bitmap.GetHardwareTexture());
        // Sizes 64, 32, 16, 8 and 4. One load is 4096 + 1024 + 256 + 64 + 16 = 5456 texels, or
        // 21,824 bytes.
        constexpr int LEVELS = 5;
        if (!cached || cached->m_levelSurfaces.size() < size_t(LEVELS))
        {
            state.SkipWithError("the bitmap has no mip chain in the cache");
            return;
        }
        std::vector<std::vector<uint32_t>> levels;
        for (int level = 0; level < LEVELS; ++level)
        {
            const uint32_t size = 64u >> level;
            levels.emplace_back(size_t(size) * size);
            D3DLOCKED_RECT locked;
            if (FAILED(cached->m_levelSurfaces[size_t(level)]->LockRect(locked, nullptr, D3DLOCK_READONLY)))
            {
                state.SkipWithError("the mip chain cannot be read");
                return;
            }
            // Copied row by row because the pitch of a locked surface may exceed size * 4, whereas
            // glTexSubImage2D reads the rows below as tightly packed.
            for (uint32_t row = 0; row < size; ++row)
                std::memcpy(&levels.back()[size_t(row) * size],
                            static_cast<const uint8_t*>(locked.pBits) + size_t(row) * size_t(locked.Pitch),
                            size_t(size) * 4);
            cached->m_levelSurfaces[size_t(level)]->UnlockRect();
        }
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // A null pointer only allocates the level's storage. With this done up front, the timed
        // loop replaces texels and never allocates. GL_BGRA with the reversed 8888 type is the
        // layout of a 0xAARRGGBB word.
        for (int level = 0; level < LEVELS; ++level)
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, 64 >> level, 64 >> level, 0, GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        // The chain ends at 4x4. Without this limit GL would expect 2x2 and 1x1 levels too and
        // treat the texture as incomplete for mipmapping.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, LEVELS - 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (auto _ : state)
        {
            // 200 loads of five levels are 1000 calls per iteration. GL has taken the client
            // memory by the time each call returns, so the same level buffers can be sent again.
            for (int load = 0; load < 200; ++load)
                for (int level = 0; level < LEVELS; ++level)
                    glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, 64 >> level, 64 >> level, GL_BGRA,
                                    GL_UNSIGNED_INT_8_8_8_8_REV, levels[size_t(level)].data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &texture);
        state.SetItemsProcessed(int64_t(state.iterations()) * 200);
    }
}
BENCHMARK(BM_RawGLTexSubImageLoads)->Unit(benchmark::kMillisecond);

} // namespace
