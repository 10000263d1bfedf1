// Texture bitmap tools: the Kaiser mip chain against a plain box filter, the 32-bit to 5:6:5 fast
// path against the general per-channel path, and DXT3 conversion against a bare libsquish call.
#include "image/MipFilter.h"
#include "image/PixelFormat.h"
#include "image/TextureBitmap.h"
#include "platform/d3dx/TextureCompression.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <vector>

namespace
{

// A linear congruential generator with a fixed seed, so every call with the same size gives the
// same image. Unsigned arithmetic wraps by definition. The shift binds tighter than the xor and
// folds high bits into the low ones, which on their own repeat with short periods.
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

// The levels own the pixels and the buffers point into them. Moving a chain keeps the pointers
// valid, but a copy's buffers would still point into the original's levels.
struct MipChain
{
    std::vector<std::vector<uint32_t>> levels;
    std::vector<uint32_t*> buffers;
};

// Starts at half the size and ends with the 1 x 1 level: 1024 gives ten levels, 512 down to 1. The
// full-size image is not part of the chain. The size should be a power of two, as the box filter
// halves exactly.
MipChain MakeChain(uint32_t size)
{
    MipChain chain;
    for (uint32_t level = 1; (size >> level) != 0; ++level)
        chain.levels.emplace_back(size_t(size >> level) * (size >> level));
    for (auto& level : chain.levels)
        chain.buffers.push_back(level.data());
    return chain;
}

void BM_CreateMipMaps1024(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = RandomPixels(1024, 1024);
    MipChain chain = MakeChain(1024);
    for (auto _ : state)
    {
        CreateMipMaps(pixels.data(), 1024, 1024, chain.buffers.data(), int32_t(chain.buffers.size()));
        benchmark::DoNotOptimize(chain.levels.back()[0]);
    }
}
BENCHMARK(BM_CreateMipMaps1024)->Unit(benchmark::kMillisecond);

// Each level the byte average of the 2 x 2 pixels above it.
void BM_BoxFilter1024(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = RandomPixels(1024, 1024);
    MipChain chain = MakeChain(1024);
    for (auto _ : state)
    {
        // Each pass reads the level written just before it, so the buffers must be visited from
        // largest to smallest.
        const uint32_t* source = pixels.data();
        uint32_t size = 1024;
        for (uint32_t* out : chain.buffers)
        {
            const uint32_t half = size / 2;
            for (uint32_t y = 0; y < half; ++y)
                for (uint32_t x = 0; x < half; ++x)
                {
                    const uint32_t* p = source + size_t(2 * y) * size + 2 * x;
                    // A row is size pixels long, so p[size] is the pixel directly below p[0].
                    const uint32_t quad[4] = {p[0], p[1], p[size], p[size + 1]};
                    uint32_t result = 0;
                    for (int shift = 0; shift < 32; shift += 8)
                    {
                        // Each channel is shifted down before adding, so its sum, at most 1020,
                        // cannot carry into a neighbour. The division truncates: 1, 2, 2, 2 gives
                        // 7 / 4 = 1.
                        uint32_t sum = 0;
                        for (uint32_t q : quad)
                            sum += (q >> shift) & 0xFF;
                        result |= (sum / 4) << shift;
                    }
                    out[size_t(y) * half + x] = result;
                }
            source = out;
            size = half;
        }
        benchmark::DoNotOptimize(chain.levels.back()[0]);
    }
}
BENCHMARK(BM_BoxFilter1024)->Unit(benchmark::kMillisecond);

void BM_ConvertPixels32To565Fast(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = RandomPixels(1024, 1024);
    std::vector<uint16_t> out(pixels.size());
    for (auto _ : state)
    {
        // 4096 and 2048 are the bytes in a row of 1024 pixels at 32 and 16 bits. The masks keep
        // five, six and five bits per colour and no alpha.
        ConvertPixels(pixels.data(), out.data(), 1024, 1024, 4096, 2048, 32, 0xff0000, 0xff00, 0xff,
                      0xff000000, 16, 0xf800, 0x7e0, 0x1f, 0, nullptr, 255);
        benchmark::DoNotOptimize(out[12345]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_ConvertPixels32To565Fast)->Unit(benchmark::kMillisecond);

void BM_ConvertPixels32To565General(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = RandomPixels(1024, 1024);
    std::vector<uint16_t> out(pixels.size());
    for (auto _ : state)
    {
        // Takes the same image, pitches and masks as the fast benchmark, so the two times compare
        // directly.
        ConvertPixelsGeneral(pixels.data(), out.data(), 1024, 1024, 4096, 2048, 32, 0xff0000, 0xff00, 0xff,
                             0xff000000, 16, 0xf800, 0x7e0, 0x1f, 0);
        benchmark::DoNotOptimize(out[12345]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_ConvertPixels32To565General)->Unit(benchmark::kMillisecond);

// Adapts the converter's signature to CompressSurfaceFromMemory, which wants the source format and
// pitch ahead of the size. The rasterizer argument is ignored, so no graphics device is needed.
bool EncodeWithoutDevice(CRasterizerInterface*, const uint8_t* bits, uint32_t width, uint32_t height,
                         uint32_t pitch, uint32_t sourceFormat, uint32_t targetFormat,
                         std::vector<uint8_t>& out)
{
    return platform::d3dx::CompressSurfaceFromMemory(bits, sourceFormat, pitch, width, height, targetFormat,
                                                     out);
}

constexpr uint32_t DXT_SIZE = 256;

// A smooth image, as textures mostly are; one level.
std::vector<uint32_t> SmoothPixels()
{
    // x and y stay below 256, so each fits its own byte; a larger DXT_SIZE would spill into the
    // next channel. Pixel (10, 20) becomes 0xFF0A140F.
    std::vector<uint32_t> pixels(DXT_SIZE * DXT_SIZE);
    for (uint32_t y = 0; y < DXT_SIZE; ++y)
        for (uint32_t x = 0; x < DXT_SIZE; ++x)
            pixels[y * DXT_SIZE + x] = 0xFF000000u | x << 16 | y << 8 | ((x + y) / 2);
    return pixels;
}

void BM_ConvertToDXT3(benchmark::State& state)
{
    // The converter is set before the first conversion and cleared after the loop, so it does not
    // outlast this benchmark.
    SetPixelDataConverter(EncodeWithoutDevice);
    std::vector<uint32_t> pixels = SmoothPixels();
    // Only its address is used, as a non-null pointer. There is no CRasterizerInterface behind it,
    // so nothing may call through it.
    static int device;
    for (auto _ : state)
    {
        // The conversion replaces the bitmap's own pixels, so each iteration starts from a new
        // 32-bit bitmap, set up off the clock.
        state.PauseTiming();
        CTextureBitmap bitmap;
        bitmap.InitFromPixels(pixels.data(), 4, DXT_SIZE, DXT_SIZE, 0xff0000, 0xff00, 0xff, 0xff000000, 0,
                              true);
        state.ResumeTiming();
        bitmap.ConvertToDXT3(reinterpret_cast<CRasterizerInterface*>(&device));
        benchmark::DoNotOptimize(bitmap.GetPixelData());
    }
    SetPixelDataConverter(nullptr);
}
BENCHMARK(BM_ConvertToDXT3)->Unit(benchmark::kMillisecond);

void BM_RawSquishDXT3(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = SmoothPixels();
    // squish reads bytes in the order red, green, blue, alpha, while the pixels hold alpha in the
    // top byte: 0xFF0A140F becomes 0A 14 0F FF. Reordering once before the loop leaves only the
    // compression to be timed.
    std::vector<uint8_t> rgba(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        rgba[i * 4 + 0] = uint8_t(pixels[i] >> 16);
        rgba[i * 4 + 1] = uint8_t(pixels[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(pixels[i]);
        rgba[i * 4 + 3] = uint8_t(pixels[i] >> 24);
    }
    // DXT3 stores each 4 x 4 block in 16 bytes, so 64 * 64 blocks take 65,536 bytes.
    std::vector<uint8_t> blocks(size_t(squish::GetStorageRequirements(DXT_SIZE, DXT_SIZE, squish::kDxt3)));
    for (auto _ : state)
    {
        squish::CompressImage(rgba.data(), DXT_SIZE, DXT_SIZE, blocks.data(), squish::kDxt3);
        benchmark::DoNotOptimize(blocks[0]);
    }
}
BENCHMARK(BM_RawSquishDXT3)->Unit(benchmark::kMillisecond);

} // namespace
