/*
 * Checks the mipmap filter against a slow reference and against images whose result is known
 * beforehand. Channels are squared, filtered with the kernel of the level, and turned back by a
 * square root, so expected bytes follow that path and not a plain average. CreateMipMaps writes
 * into buffers supplied by the caller, one per level; the tests fill many of them with marker
 * values to show which ones were written. Constant, zero and two-colour images cover rounding,
 * negative weights and uneven sizes.
 */
#include "image/MipFilter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace
{

// Pseudo-random but repeatable: a fixed seed gives the same image on every run. The multiplication
// is meant to overflow, which for unsigned values wraps around.
uint32_t NextRandom(uint32_t& seed)
{
    seed = seed * 1103515245u + 12345u;
    return seed >> 8 ^ seed << 16;
}

// A straightforward halving of one channel with the level-1 kernel, in doubles.
std::vector<double> ReferenceHalve(const std::vector<double>& plane, int width, int height)
{
    // The filter is separable, so rows are halved into temp first and columns of temp afterwards,
    // with the same taps both times.
    const CKaiserKernel& kernel = GetMipKernel(1);
    const int taps = kernel.GetTapCount();
    // The two edges reflect differently. For n = 8, index -1 becomes 1, skipping the edge sample,
    // while 8 becomes 7, repeating it. A reflection can land outside again, hence the loop: -8
    // gives 8, then 7.
    auto mirror = [](int a, int n)
    {
        while (a < 0 || a >= n)
            a = a < 0 ? -a : 2 * n - a - 1;
        return a;
    };
    std::vector<double> temp(size_t(width / 2) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
        {
            // The taps are centred between the two source pixels being merged: with 10 taps and x
            // = 0 they run from -4 to 5, around 0.5.
            double sum = 0;
            for (int k = 0; k < taps; ++k)
                sum +=
                    plane[size_t(y) * width + mirror(2 * x + 1 - taps / 2 + k, width)] * kernel.GetTaps()[k];
            temp[size_t(y) * (width / 2) + x] = sum;
        }
    std::vector<double> out(size_t(width / 2) * (height / 2));
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x)
        {
            double sum = 0;
            // temp is already half as wide but still full height, so the row is mirrored against
            // height and the stride is width / 2.
            for (int k = 0; k < taps; ++k)
                sum += temp[size_t(mirror(2 * y + 1 - taps / 2 + k, height)) * (width / 2) + x] *
                       kernel.GetTaps()[k];
            out[size_t(y) * (width / 2) + x] = sum;
        }
    return out;
}

} // namespace

TEST(MipFilter, BesselSeries)
{
    // At 0 every term of the series after the first vanishes. The other results are rounded sums,
    // so they get a tolerance, wider for the larger value.
    EXPECT_DOUBLE_EQ(BesselI0(0.0), 1.0);
    EXPECT_NEAR(BesselI0(1.0), 1.2660658777520082, 1e-12);
    EXPECT_NEAR(BesselI0(4.0), 11.301921952136330, 1e-10);
}

TEST(MipFilter, KernelsAreNormalisedAndSymmetric)
{
    // The tap count doubles with each level, as one output pixel then covers twice as many source
    // pixels.
    const int expectedTaps[] = {10, 20, 40};
    for (int level = 1; level <= 3; ++level)
    {
        const CKaiserKernel& kernel = GetMipKernel(level);
        ASSERT_EQ(kernel.GetTapCount(), expectedTaps[level - 1]);
        const float* taps = kernel.GetTaps();
        // Weights that add up to 1 keep a flat area at its brightness. The start value 0.0 makes
        // the sum a double, so adding adds little error of its own.
        EXPECT_NEAR(std::accumulate(taps, taps + kernel.GetTapCount(), 0.0), 1.0, 1e-6) << level;
        for (int i = 0; i < kernel.GetTapCount(); ++i)
            EXPECT_FLOAT_EQ(taps[i], taps[kernel.GetTapCount() - 1 - i]) << level << " tap " << i;
    }
    // The middle pair dominates and the outer taps are small.
    const CKaiserKernel& first = GetMipKernel(1);
    // Of ten taps, 4 and 5 are the middle pair.
    EXPECT_GT(first.GetTaps()[4], 0.3f);
    EXPECT_LT(std::fabs(first.GetTaps()[0]), 0.05f);
}

TEST(MipFilter, FirstLevelIsTheSquaredChannelFilteredWithMirroredEdges)
{
    // Unequal sides, so that swapped axes would show.
    const int width = 8;
    const int height = 6;
    std::vector<uint32_t> pixels(width * height);
    uint32_t seed = 7;
    for (uint32_t& pixel : pixels)
        pixel = NextRandom(seed);
    std::vector<uint32_t> level1(4 * 3, 0xDEADBEEF);
    uint32_t* buffers[] = {level1.data()};
    CreateMipMaps(pixels.data(), width, height, buffers, 1);

    // Alpha is filtered in squared form just like the colours.
    const int shifts[4] = {16, 8, 0, 24};
    for (int shift : shifts)
    {
        std::vector<double> plane(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            const double value = ((pixels[i] >> shift) & 0xFF) / 255.0;
            plane[i] = value * value;
        }
        const std::vector<double> expected = ReferenceHalve(plane, width, height);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            // Negative weights can push a sum below 0, where the square root would not be a
            // number, so it is raised to 0 first.
            const double byte = std::sqrt(std::clamp(expected[i], 0.0, 100.0)) * 255.0;
            const int actual = int((level1[i] >> shift) & 0xFF);
            EXPECT_NEAR(actual, byte, 1.0) << "shift " << shift << " pixel " << i;
        }
    }
}

TEST(MipFilter, AveragesInSquaredSpace)
{
    // A per-pixel checkerboard of 0 and 255 averages to sqrt(1/2) x 255 = 180, not 127. Only pixels
    // whose taps stay clear of the right and bottom edges: mirroring there repeats the edge sample.
    std::vector<uint32_t> pixels(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pixels[size_t(y) * 16 + x] = (x + y) % 2 ? 0xFFFFFFFF : 0;
    std::vector<uint32_t> level1(8 * 8);
    uint32_t* buffers[] = {level1.data()};
    CreateMipMaps(pixels.data(), 16, 16, buffers, 1);
    // At x = 5 the taps cover columns 6 to 15, the last ones available; x = 6 would need column
    // 17. Mirroring on the left and top does no harm, because -1 and 1 have the same parity and
    // the checkerboard simply continues.
    for (int y = 0; y <= 5; ++y)
        for (int x = 0; x <= 5; ++x)
            EXPECT_EQ(level1[size_t(y) * 8 + x], 0xB4B4B4B4u) << x << ", " << y;
}

TEST(MipFilter, ConstantImageStaysConstantInEveryLevel)
{
    // Six levels: the fourth and later come from three levels up through the point kernel.
    for (uint32_t color : {0x80C0FF40u, 0xFFFFFFFFu, 0x01010101u, 0x00000000u})
    {
        // Level 6 is 2 x 1, the last one with no side of 0.
        const int width = 128;
        const int height = 64;
        std::vector<uint32_t> pixels(width * height, color);
        std::vector<std::vector<uint32_t>> levels;
        std::vector<uint32_t*> buffers;
        for (int level = 1; level <= 6; ++level)
            levels.emplace_back(size_t(width >> level) * (height >> level), 0x12345678);
        for (auto& level : levels)
            buffers.push_back(level.data());
        CreateMipMaps(pixels.data(), width, height, buffers.data(), int32_t(buffers.size()));
        // Equality is exact: squaring, filtering and taking the root must return each byte
        // unchanged, even one as small as 1.
        for (size_t level = 0; level < levels.size(); ++level)
            for (uint32_t pixel : levels[level])
                ASSERT_EQ(pixel, color) << std::hex << color << " level " << level + 1;
    }
}

TEST(MipFilter, ZeroChannelStaysZero)
{
    // Negative lobes must not leave anything but 0 where the channel is 0 everywhere.
    const int size = 64;
    std::vector<uint32_t> pixels(size * size);
    // The other channels are random, so anything leaking from them into red would show as well.
    uint32_t seed = 99;
    for (uint32_t& pixel : pixels)
        pixel = NextRandom(seed) & 0xFF00FFFF; // red 0
    std::vector<std::vector<uint32_t>> levels;
    std::vector<uint32_t*> buffers;
    for (int level = 1; level <= 6; ++level)
        levels.emplace_back(size_t(size >> level) * (size >> level));
    for (auto& level : levels)
        buffers.push_back(level.data());
    CreateMipMaps(pixels.data(), size, size, buffers.data(), int32_t(buffers.size()));
    for (size_t level = 0; level < levels.size(); ++level)
        for (uint32_t pixel : levels[level])
            ASSERT_EQ(pixel & 0x00FF0000, 0u) << "level " << level + 1;
}

TEST(MipFilter, TooLowLevelIsLoggedAndLaterBuffersStayUntouched)
{
    std::vector<uint32_t> pixels(16, 0xFF336699);
    uint32_t level1[4] = {1, 1, 1, 1};
    // Each buffer has its own marker, so a write to the wrong level can be told from no write.
    uint32_t level2[1] = {2};
    uint32_t level3[1] = {3};
    uint32_t* buffers[] = {level1, level2, level3};
    test::LogCapture log;
    CreateMipMaps(pixels.data(), 4, 4, buffers, 3);
    EXPECT_TRUE(log.Contains("CreateMipMaps: Error - mipmap level is too low!\n"));
    for (uint32_t pixel : level1)
        EXPECT_EQ(pixel, 0xFF336699u);
    // Levels 1 (2 x 2) and 2 (1 x 1) are finished before level 3 would have no pixels, so a
    // failure keeps the work done up to then.
    EXPECT_EQ(level2[0], 0xFF336699u);
    EXPECT_EQ(level3[0], 3u);

    // A 1-wide image has no level 1 at all.
    log.Clear();
    // Half of width 1 rounds down to 0, however tall the image is.
    CreateMipMaps(pixels.data(), 1, 16, buffers, 1);
    EXPECT_TRUE(log.Contains("too low"));
    EXPECT_EQ(level3[0], 3u);
}

TEST(MipFilter, NonSquareImagesHalveEachAxis)
{
    // 32 x 4: level 2 is 8 x 1, level 3 would be 0 high.
    std::vector<uint32_t> pixels(32 * 4);
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 4; ++y)
            pixels[size_t(y) * 32 + x] = x < 16 ? 0xFF000000 : 0xFFFFFFFF;
    std::vector<uint32_t> level1(16 * 2), level2(8), level3(4, 7);
    uint32_t* buffers[] = {level1.data(), level2.data(), level3.data()};
    test::LogCapture log;
    CreateMipMaps(pixels.data(), 32, 4, buffers, 3);
    EXPECT_TRUE(log.Contains("too low"));
    // The end pixels lie clear of the colour edge at column 16: 20 taps centred on columns 0 to 3
    // reach column 11 at most, so no white is mixed in.
    EXPECT_EQ(level2[0], 0xFF000000u);
    EXPECT_EQ(level2[7], 0xFFFFFFFFu);
    EXPECT_EQ(level3[0], 7u);
}
