/*
 * Builds a chain of smaller images by filtering in floating point and packing each finished level
 * back into words. CreateMipMaps splits the source into four planes of squared values, then takes
 * each level from planes up to three levels above it: one halving with a wide kernel from
 * GetMipKernel, then point halvings that pick one sample of each pair. The float planes of every
 * level are kept until the call ends, because later levels read them instead of the rounded
 * output. Kernels live in a process-wide cache that fills in level order.
 */
#include "image/MipFilter.h"

#include "core/Log.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>

namespace
{

constexpr int32_t CACHED_KERNEL_LEVELS = 3;
constexpr double KAISER_BETA = 4.0;
// Just above 1/255: a full channel squared, filtered and square-rooted lands on 255 again, not 254.
const float CHANNEL_SCALE = std::bit_cast<float>(0x3B808083u);
// Bounds the value before the square root, so the cast to int32_t stays in range: at most 10 x 255
// = 2550.
constexpr float PLANE_LIMIT = 100.0f;

// Four planes red, green, blue, alpha of one level.
struct FloatImage
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> planes[4];
};

// Folds an index back into [0, n). Below zero it reflects about sample 0 without repeating it;
// past the end it repeats the last sample: with n = 4, -1 gives 1, 4 gives 3 and 5 gives 2. It
// loops because a wide kernel on a tiny plane can overshoot on both sides in turn.
int32_t Mirror(int32_t a, int32_t n)
{
    while (a < 0 || a >= n)
        a = a < 0 ? -a : 2 * n - a - 1;
    return a;
}

// Halves one plane: horizontal pass, then vertical, the kernel centred between the two samples that
// each output replaces. Every output is summed over the taps in order; the loops run tap by tap
// over whole rows so that the compiler can vectorise them.
std::vector<float> HalvePlane(const std::vector<float>& source, int32_t width, int32_t height,
                              const CKaiserKernel& kernel)
{
    const int32_t taps = kernel.GetTapCount();
    const float* tap = kernel.GetTaps();
    const int32_t halfWidth = width / 2;
    const int32_t halfHeight = height / 2;

    std::vector<float> temp(size_t(halfWidth) * size_t(height), 0.0f);
    for (int32_t k = 0; k < taps; ++k)
    {
        // Output o reads source column 2o + shift; inside [first, end) no mirroring is needed.
        const int32_t shift = 1 - taps / 2 + k;
        // With 10 taps, shift runs from -4 to 5. For width 16 and shift -4, first is 2, since
        // output 2 reads column 0; for shift 5, end is 6, since output 5 reads column 15 and
        // output 6 would read 17.
        const int32_t first = std::clamp((-shift + 1) / 2, 0, halfWidth);
        const int32_t end = std::clamp(shift < width ? (width - 1 - shift) / 2 + 1 : 0, first, halfWidth);
        const float weight = tap[k];
        for (int32_t y = 0; y < height; ++y)
        {
            const float* row = source.data() + size_t(y) * size_t(width);
            float* out = temp.data() + size_t(y) * size_t(halfWidth);
            for (int32_t o = 0; o < first; ++o)
                out[o] += row[Mirror(2 * o + shift, width)] * weight;
            for (int32_t o = first; o < end; ++o)
                out[o] += row[2 * o + shift] * weight;
            for (int32_t o = end; o < halfWidth; ++o)
                out[o] += row[Mirror(2 * o + shift, width)] * weight;
        }
    }

    std::vector<float> result(size_t(halfWidth) * size_t(halfHeight), 0.0f);
    for (int32_t y = 0; y < halfHeight; ++y)
    {
        float* out = result.data() + size_t(y) * size_t(halfWidth);
        for (int32_t k = 0; k < taps; ++k)
        {
            const float* in =
                temp.data() + size_t(Mirror(2 * y + 1 - taps / 2 + k, height)) * size_t(halfWidth);
            const float weight = tap[k];
            for (int32_t column = 0; column < halfWidth; ++column)
                out[column] += in[column] * weight;
        }
    }
    return result;
}

FloatImage Halve(const FloatImage& source, const CKaiserKernel& kernel)
{
    FloatImage result;
    result.width = source.width / 2;
    result.height = source.height / 2;
    for (int plane = 0; plane < 4; ++plane)
        result.planes[plane] = HalvePlane(source.planes[plane], source.width, source.height, kernel);
    return result;
}

uint32_t PlaneToByte(float value)
{
    value = std::clamp(value, 0.0f, PLANE_LIMIT);
    const float scaled = std::sqrt(value) * 255.0f;
    return uint32_t(std::clamp(int32_t(scaled), 0, 255));
}

std::vector<std::unique_ptr<CKaiserKernel>>& KernelCache()
{
    static std::vector<std::unique_ptr<CKaiserKernel>> cache;
    return cache;
}

} // namespace

// Adds the squares of (x / 2)^k / k!, each term derived from the one before. For x = 2 the sum
// goes 1, 2, 2.25, 2.2778 and ends once a square no longer matters at double precision.
double BesselI0(double x)
{
    const double half = x / 2.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1;; ++k)
    {
        term = term * half / k;
        const double squared = term * term;
        sum += squared;
        if (squared <= sum * 1e-16)
            break;
    }
    return sum;
}

void CKaiserKernel::Build(int32_t level)
{
    const int32_t count = 10 << (level - 1);
    const float half = float(count / 2);
    const float scale = std::pow(0.5f, float(level));
    const double normaliser = BesselI0(KAISER_BETA);

    m_taps.assign(size_t(count), 0.0f);
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        // Distance from the kernel centre in pixels of the target level: at level 1 the source
        // samples lie 0.5 apart, so x runs from -2.25 to 2.25.
        const float x = (float(i) - half + 0.5f) * scale;
        const float ratio = x / half;
        const float window =
            float(BesselI0(KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - double(ratio) * ratio))) / normaliser);
        const float sinc =
            x == 0.0f ? 1.0f : float(std::sin(std::numbers::pi * double(x)) / (std::numbers::pi * double(x)));
        m_taps[size_t(i)] = window * sinc;
        sum += m_taps[size_t(i)];
    }
    // Taps that sum to 1 let a flat area keep its value.
    if (sum != 0.0f)
    {
        for (float& tap : m_taps)
            tap /= sum;
    }
}

void CKaiserKernel::BuildPoint()
{
    m_taps = {0.0f, 1.0f};
}

const CKaiserKernel& GetMipKernel(int32_t level)
{
    level = std::clamp(level, 1, CACHED_KERNEL_LEVELS);
    auto& cache = KernelCache();
    while (int32_t(cache.size()) < level)
    {
        // The vector may move its pointers as it grows, but the kernels stay where they are, so
        // references returned earlier remain valid.
        auto kernel = std::make_unique<CKaiserKernel>();
        kernel->Build(int32_t(cache.size()) + 1);
        cache.push_back(std::move(kernel));
    }
    return *cache[size_t(level - 1)];
}

void CreateMipMaps(const uint32_t* pixels, int32_t width, int32_t height, uint32_t* const* buffers,
                   int32_t bufferCount)
{
    if (pixels == nullptr || buffers == nullptr || bufferCount <= 0 || width <= 0 || height <= 0)
    {
        if (bufferCount > 0)
            DebugPrintf("CreateMipMaps: Error - mipmap level is too low!\n");
        return;
    }
    GetMipKernel(std::min(bufferCount, CACHED_KERNEL_LEVELS));

    std::vector<FloatImage> levels;
    levels.reserve(size_t(bufferCount) + 1);
    FloatImage& top = levels.emplace_back();
    top.width = width;
    top.height = height;
    const size_t count = size_t(width) * size_t(height);
    for (int plane = 0; plane < 4; ++plane)
        top.planes[plane].resize(count);
    static constexpr int BYTE_SHIFT[4] = {16, 8, 0, 24}; // red, green, blue, alpha
    for (size_t i = 0; i < count; ++i)
    {
        for (int plane = 0; plane < 4; ++plane)
        {
            const float value = float((pixels[i] >> BYTE_SHIFT[plane]) & 0xFF) * CHANNEL_SCALE;
            top.planes[plane][i] = value * value;
        }
    }

    CKaiserKernel point;
    point.BuildPoint();
    for (int32_t level = 1; level <= bufferCount; ++level)
    {
        if ((width >> level) == 0 || (height >> level) == 0)
        {
            DebugPrintf("CreateMipMaps: Error - mipmap level is too low!\n");
            break;
        }
        // Level 2 starts at the top image with the 20-tap kernel and one point halving; level 5
        // starts at level 2 with the 40-tap kernel and two.
        const int32_t steps = std::min(level, CACHED_KERNEL_LEVELS);
        FloatImage image = Halve(levels[size_t(level - steps)], GetMipKernel(steps));
        for (int32_t step = 1; step < steps; ++step)
            image = Halve(image, point);

        uint32_t* out = buffers[level - 1];
        const size_t outCount = size_t(image.width) * size_t(image.height);
        for (size_t i = 0; i < outCount; ++i)
        {
            uint32_t word = 0;
            for (int plane = 0; plane < 4; ++plane)
                word |= PlaneToByte(image.planes[plane][i]) << BYTE_SHIFT[plane];
            out[i] = word;
        }
        // Stored unclamped, so overshoot from the negative kernel lobes reaches later levels; only
        // the output bytes are clamped.
        levels.push_back(std::move(image));
    }
}
