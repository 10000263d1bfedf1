/*
 * Builds small A8R8G8B8 surfaces, compresses them to DXT blocks and checks what comes out. The
 * block bytes go back through squish and are compared with the source pixels, so the compressor is
 * tested against a separate decoder call. The other cases cover format codes, sizes that do not
 * fill whole blocks, and refused arguments.
 */
#include "platform/d3dx/TextureCompression.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cstdlib>
#include <vector>

using namespace platform::d3dx;

namespace
{

// b, g, r, a bytes of an A8R8G8B8 surface; colours lie near one line, as DXT blocks want.
std::vector<uint8_t> Surface(uint32_t width, uint32_t height, uint32_t pitch)
{
    // The fill marks row padding: at pitch 40 and width 8, the last 8 bytes of each row stay 0xCD.
    // The pitch must be at least width * 4, or the last row writes past the end.
    std::vector<uint8_t> bytes(size_t(pitch) * height, 0xCD);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            uint8_t* p = &bytes[size_t(y) * pitch + x * 4];
            // At x = 7 this gives 210, so widths up to 8 do not wrap in a byte.
            p[0] = uint8_t(x * 30);
            p[1] = uint8_t(x * 30 + y);
            p[2] = uint8_t(255 - x * 30);
            p[3] = uint8_t(x < 2 ? 0x33 : 0xCC);
        }
    return bytes;
}

} // namespace

TEST(TextureCompression, FormatCodes)
{
    EXPECT_EQ(D3DFMT_DXT1, 0x31545844u);
    EXPECT_EQ(D3DFMT_DXT3, 0x33545844u);
    EXPECT_EQ(D3DFMT_A8R8G8B8, 21u);
    EXPECT_EQ(GetBlockSize(D3DFMT_DXT1), 8u);
    EXPECT_EQ(GetBlockSize(D3DFMT_DXT5), 16u);
    EXPECT_TRUE(IsBlockFormat(D3DFMT_DXT2));
    EXPECT_FALSE(IsBlockFormat(D3DFMT_A8R8G8B8));
}

TEST(TextureCompression, BlocksDecodeToTheSourcePixels)
{
    // 8 x 4 with padded rows: two DXT3 blocks appended after what out already holds.
    const uint32_t pitch = 40;
    const std::vector<uint8_t> surface = Surface(8, 4, pitch);
    std::vector<uint8_t> out(3, 0xAB);
    ASSERT_TRUE(CompressSurfaceFromMemory(surface.data(), D3DFMT_A8R8G8B8, pitch, 8, 4, D3DFMT_DXT3, out));
    ASSERT_EQ(out.size(), 3u + 32u);
    EXPECT_EQ(out[0], 0xAB);
    for (uint32_t block = 0; block < 2; ++block)
    {
        uint8_t rgba[64];
        squish::Decompress(rgba, out.data() + 3 + block * 16, squish::kDxt3);
        for (uint32_t t = 0; t < 16; ++t)
        {
            // Texel t = 5 of block 1 is row 1, column 5, so byte 1 * 40 + 5 * 4 = 60.
            const uint8_t* source = &surface[(t / 4) * pitch + (block * 4 + t % 4) * 4];
            EXPECT_EQ(rgba[t * 4 + 3], source[3]); // 0x33 and 0xCC are exact in 4 bits
            // squish returns r, g, b, a while the surface holds b, g, r, a, hence index 0 against
            // 2.
            EXPECT_NEAR(rgba[t * 4 + 0], source[2], 12);
            EXPECT_NEAR(rgba[t * 4 + 1], source[1], 12);
            EXPECT_NEAR(rgba[t * 4 + 2], source[0], 12);
        }
    }
}

TEST(TextureCompression, PartialEdgeBlocksAndOpaqueSources)
{
    const std::vector<uint8_t> surface = Surface(5, 3, 20);
    std::vector<uint8_t> dxt1;
    ASSERT_TRUE(CompressSurfaceFromMemory(surface.data(), D3DFMT_X8R8G8B8, 20, 5, 3, D3DFMT_DXT1, dxt1));
    // 5 x 3 rounds up to 2 x 1 blocks.
    EXPECT_EQ(dxt1.size(), 2u * 8u);
    std::vector<uint8_t> dxt5;
    ASSERT_TRUE(CompressSurfaceFromMemory(surface.data(), D3DFMT_X8R8G8B8, 20, 5, 3, D3DFMT_DXT5, dxt5));
    ASSERT_EQ(dxt5.size(), 2u * 16u);
    uint8_t rgba[64];
    squish::Decompress(rgba, dxt5.data(), squish::kDxt5);
    // The source byte here is 0x33.
    EXPECT_EQ(rgba[3], 255); // X8R8G8B8: alpha ignored
}

TEST(TextureCompression, RefusesWhatItCannotEncode)
{
    const std::vector<uint8_t> surface = Surface(4, 4, 16);
    std::vector<uint8_t> out;
    EXPECT_FALSE(CompressSurfaceFromMemory(surface.data(), D3DFMT_A8R8G8B8, 16, 4, 4, D3DFMT_DXT2, out));
    EXPECT_FALSE(CompressSurfaceFromMemory(surface.data(), D3DFMT_A8R8G8B8, 16, 4, 4, D3DFMT_A8R8G8B8, out));
    EXPECT_FALSE(CompressSurfaceFromMemory(surface.data(), 20, 16, 4, 4, D3DFMT_DXT3, out));
    EXPECT_FALSE(CompressSurfaceFromMemory(nullptr, D3DFMT_A8R8G8B8, 16, 4, 4, D3DFMT_DXT3, out));
    EXPECT_FALSE(CompressSurfaceFromMemory(surface.data(), D3DFMT_A8R8G8B8, 16, 0, 4, D3DFMT_DXT3, out));
    // A row of 4 pixels needs 16 bytes, so pitch 12 is too short.
    EXPECT_FALSE(CompressSurfaceFromMemory(surface.data(), D3DFMT_A8R8G8B8, 12, 4, 4, D3DFMT_DXT3, out));
    EXPECT_TRUE(out.empty());
}
