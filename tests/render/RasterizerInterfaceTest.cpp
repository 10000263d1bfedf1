/*
 * Pins down what a renderer inherits when it implements just the pure operations of the rasterizer
 * interface. A minimal subclass is built on the stack, so its constructor and destructor drive the
 * global instance pointer, and calls on it reach the base class's default answers. The other tests
 * use no rasterizer: they convert a locked surface to an image description and fix the byte layout
 * of the vertex records. The tests share that one global pointer, so a rasterizer left alive by
 * one of them would break the first assertion of the lifetime test.
 */
#include "render/RasterizerInterface.h"
#include "core/ThreadLock.h"

#include <gtest/gtest.h>

namespace
{

// Supplies only the pure operations; everything else keeps the base's default.
class MinimalRasterizer : public CRasterizerInterface
{
public:
    CLockedSurfaceInfo GetBackBufferInfo() override { return {}; }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
    }

private:
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// Scope ends do the work here: a second instance neither takes over the global pointer nor clears
// it when destroyed. Once the first has gone the pointer is null, and the next one constructed is
// registered again.
TEST(RasterizerInterface, FirstConstructedIsTheGlobalInstanceUntilItGoes)
{
    ASSERT_EQ(GetRasterizerInterface(), nullptr);
    {
        MinimalRasterizer first;
        EXPECT_EQ(GetRasterizerInterface(), &first);
        {
            MinimalRasterizer second;
            EXPECT_EQ(GetRasterizerInterface(), &first);
        }
        EXPECT_EQ(GetRasterizerInterface(), &first) << "destroying the second must not clear the first";
    }
    EXPECT_EQ(GetRasterizerInterface(), nullptr);
    MinimalRasterizer later;
    EXPECT_EQ(GetRasterizerInterface(), &later);
}

TEST(RasterizerInterface, BaseDefaultsAreTheHarmlessAnswers)
{
    MinimalRasterizer r;
    ASSERT_NE(r.GetThreadLock(), nullptr);
    EXPECT_TRUE(r.BeginScene());
    EXPECT_FALSE(r.IsInScene());
    EXPECT_EQ(r.LockDepthBuffer(), nullptr);
    CLockedSurfaceInfo info;
    EXPECT_FALSE(r.LockTexture(nullptr, 0, info, false));
    EXPECT_FALSE(r.SwitchRenderTarget(nullptr, -1, 0, true));
    EXPECT_FALSE(r.IsLetterboxed());
    EXPECT_TRUE(r.NeedsSoftwareDraw(nullptr));
    EXPECT_FALSE(r.HasHardwareTransform());
    EXPECT_FALSE(r.HasCapability(8));
    EXPECT_TRUE(r.IsCullingEnabled());
    EXPECT_EQ(r.GetTextureCacheFrame(), -1);
    EXPECT_EQ(r.GetZCompareFunction(), 4u);
    EXPECT_TRUE(r.IsWindowed());
    EXPECT_EQ(r.GetReservedValue(), 0u);
    EXPECT_EQ(r.GetCustomTextureStatusByIndex(3), 2);
    EXPECT_EQ(r.GetCustomTextureStatus(nullptr), 2);
    EXPECT_EQ(r.CreateCustomTexture(nullptr, 21, 64, 64, 1, true, false, false, false, false), 0);
    // The list is passed as a modifiable argument and comes back empty even though the call
    // answers 0, so a caller cannot reuse it for a second try.
    std::vector<uint32_t> formats{21, 25};
    EXPECT_EQ(r.CreateCustomTextures(nullptr, formats, 64, 64, 1, true, false, false, false, false), 0);
    EXPECT_TRUE(formats.empty()) << "the base frees the list";
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(r.ConvertPixelData(nullptr, 1, 1, 4, 21, 23, bytes));

    // Starts at a value different from the input, so the checks prove that the base writes the
    // output and copies the point unchanged in both directions.
    CScreenPoint out{7, 7};
    const CScreenPoint in{140, 128};
    for (bool subtract : {true, false})
    {
        r.OffsetScreenPoint(out, in, subtract);
        EXPECT_EQ(out.x, 140);
        EXPECT_EQ(out.y, 128);
    }
}

TEST(RasterizerInterface, LockedSurfaceDescribesItselfAsAnImage)
{
    struct Case
    {
        uint32_t bytes, colorBits, expectedBits;
    };
    // The image depth follows the storage size where the two differ: 24 color bits in a 4-byte
    // pixel give 32. A 2-byte pixel keeps its color bits, so 15 and 16 stay distinct.
    const Case cases[] = {
        {2, 15, 15}, // X1R5G5B5
        {2, 16, 16}, // R5G6B5 and A1R5G5B5
        {4, 24, 32}, // X8R8G8B8
        {4, 32, 32}, // A8R8G8B8
    };
    uint8_t pixels[16] = {};
    for (const Case& c : cases)
    {
        CLockedSurfaceInfo info;
        info.m_bits = pixels;
        info.m_width = 3;
        info.m_height = 2;
        info.m_pitch = 8;
        info.m_bytesPerPixel = c.bytes;
        info.m_colorBits = c.colorBits;
        CImageDesc desc;
        // A stale value that the conversion must overwrite with 0.
        desc.m_flags = 99;
        info.ToImageDesc(desc);
        EXPECT_EQ(desc.m_bitsPerPixel, int32_t(c.expectedBits)) << c.bytes << "/" << c.colorBits;
        EXPECT_EQ(desc.m_bits, pixels);
        EXPECT_EQ(desc.m_width, 3);
        EXPECT_EQ(desc.m_height, 2);
        EXPECT_EQ(desc.m_pitch, 8);
        EXPECT_EQ(desc.m_palette, nullptr);
        EXPECT_EQ(desc.m_flags, 0u);
    }
}

// Offsets fix the field order as well as the size. In the 40-byte record rhw follows 12 bytes, the
// two colors sit at 16 and 20, and m_u1 at 32 leaves 8 bytes up to the end.
TEST(RasterizerInterface, VertexRecordsHaveTheDeviceLayouts)
{
    EXPECT_EQ(sizeof(CScreenVertex), 40u);
    EXPECT_EQ(offsetof(CScreenVertex, m_rhw), 12u);
    EXPECT_EQ(offsetof(CScreenVertex, m_diffuse), 16u);
    EXPECT_EQ(offsetof(CScreenVertex, m_specular), 20u);
    EXPECT_EQ(offsetof(CScreenVertex, m_u1), 32u);
    EXPECT_EQ(sizeof(CQuadVertex), 32u);
    EXPECT_EQ(offsetof(CQuadVertex, m_color), 12u);
    EXPECT_EQ(offsetof(CQuadVertex, m_u0), 16u);
}

} // namespace
