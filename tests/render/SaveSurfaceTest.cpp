/*
 * Saves small surfaces with known pixels through D3DXSaveSurfaceToFileA and checks the resulting
 * files byte by byte. The fixture sets up a rasterizer for its device, fills a 3x2 surface in the
 * wanted format, and the tests read the file back as a string and pick header fields and pixels
 * out at fixed offsets. Bitmaps are checked for row order, padding and channel widening, DDS files
 * for an unconverted copy of the surface. The last test covers refused requests and saving a part
 * of the surface.
 */
#include "support/RecordingFixture.h"

#include "platform/d3dx/SaveSurface.h"

#include <fstream>
#include <iterator>

using namespace platform;

namespace
{

// A file that cannot be opened gives an empty string, the same as an empty file, so an empty
// result means that nothing was stored.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Assembles a little-endian value. The casts through uint8_t matter because char may be signed,
// and a byte such as 0x80 would otherwise spread its sign over the higher bits. There is no range
// check: at + 3 must lie inside the string.
uint32_t Read32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

class SaveSurfaceTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_device = m_rasterizer.GetDevice().GetDevice();
    }
    // A 3x2 surface whose pixels are written as given (row 0 first).
    IDirect3DSurface9* Surface(D3DFORMAT format, const std::vector<uint32_t>& pixels)
    {
        // The caller owns the returned surface and has to Release it.
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(3, 2, format, D3DPOOL_SCRATCH, &surface), D3D_OK);
        D3DLOCKED_RECT locked;
        surface->LockRect(locked, nullptr, 0);
        // The two 16-bit formats take 2 bytes a pixel; any other format passed in is treated as 4.
        uint32_t bytes = format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 ? 2 : 4;
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            // Pixel 4 lands in row 4 / 3 = 1, column 4 % 3 = 1. Rows advance by the locked pitch,
            // since it may exceed the width times the pixel size.
            uint8_t* at =
                static_cast<uint8_t*>(locked.pBits) + (i / 3) * size_t(locked.Pitch) + (i % 3) * bytes;
            // Lowest byte first, so 0xF800 is stored as 00 F8.
            for (uint32_t b = 0; b < bytes; ++b)
                at[b] = uint8_t(pixels[i] >> (8 * b));
        }
        surface->UnlockRect();
        return surface;
    }

    CD3DRasterizer m_rasterizer;
    IDirect3DDevice9* m_device = nullptr;
    test::TempDir m_dir;
};

TEST_F(SaveSurfaceTest, BitmapsStoreRowsBottomUpAsBlueGreenRed)
{
    struct Case
    {
        D3DFORMAT format;
        std::vector<uint32_t> pixels;
        uint32_t bitsPerPixel;
        // Expected bytes of the first pixel of the top row and of the bottom row.
        std::vector<uint8_t> top, bottom;
    };
    // The bottom row starts at pixel index 3. In 0x041F the green field is (0x041F >> 5) & 0x3F =
    // 32, and 32 * 255 / 63 is about 129.5, stored as 130 or 0x82.
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, {0x00112233, 0, 0, 0x00445566, 0, 0}, 24, {0x33, 0x22, 0x11}, {0x66, 0x55, 0x44}},
        {D3DFMT_A8R8G8B8,
         {0x80112233, 0, 0, 0x7F445566, 0, 0},
         32,
         {0x33, 0x22, 0x11, 0x80},
         {0x66, 0x55, 0x44, 0x7F}},
        // 5-6-5: full channels widen to 0xFF, a middle green 0x20 of 63 to 0x82.
        {D3DFMT_R5G6B5, {0xF800, 0, 0, 0x041F, 0, 0}, 24, {0x00, 0x00, 0xFF}, {0xFF, 0x82, 0x00}},
        {D3DFMT_X1R5G5B5, {0x7C00, 0, 0, 0x001F, 0, 0}, 24, {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        IDirect3DSurface9* surface = Surface(c.format, c.pixels);
        std::string path = m_dir / "shot.bmp";
        ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr), D3D_OK);
        surface->Release();
        std::string bytes = ReadFile(path);
        uint32_t pixelBytes = c.bitsPerPixel / 8;
        // Bitmap rows are padded to a multiple of 4 bytes: three 24-bit pixels take 9 bytes and
        // are stored as 12, three 32-bit pixels take exactly 12.
        uint32_t row = (3 * pixelBytes + 3) & ~3u;
        ASSERT_EQ(bytes.size(), 54u + 2u * row);
        // The width is at offset 18, the height at 22 and the bit count at 28. A positive height
        // is what marks the rows as bottom-up.
        EXPECT_EQ(Read32(bytes, 18), 3u);
        EXPECT_EQ(Read32(bytes, 22), 2u);
        EXPECT_EQ(uint32_t(uint8_t(bytes[28])), c.bitsPerPixel);
        for (size_t i = 0; i < c.top.size(); ++i)
        {
            // The surface's top row is the second one in the file, one padded row after the 54
            // header bytes.
            EXPECT_EQ(uint8_t(bytes[54 + row + i]), c.top[i]) << i;
            EXPECT_EQ(uint8_t(bytes[54 + i]), c.bottom[i]) << i;
        }
    }
}

TEST_F(SaveSurfaceTest, DdsKeepsTheSurfaceFormat)
{
    IDirect3DSurface9* surface = Surface(D3DFMT_R5G6B5, {0xF800, 0x07E0, 0x001F, 1, 2, 3});
    std::string path = m_dir / "shot.dds";
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_DDS, surface, nullptr, nullptr), D3D_OK);
    std::string bytes = ReadFile(path);
    // The magic takes 4 bytes and the header 124; the 12 bytes of pixels follow with no row
    // padding.
    ASSERT_EQ(bytes.size(), 128u + 3u * 2u * 2u);
    EXPECT_EQ(bytes.substr(0, 4), "DDS ");
    EXPECT_EQ(Read32(bytes, 4), 124u);
    EXPECT_EQ(Read32(bytes, 12), 2u); // height
    EXPECT_EQ(Read32(bytes, 16), 3u); // width
    EXPECT_EQ(Read32(bytes, 20), 6u); // pitch
    // Bit count, then the red, green, blue and alpha masks. A zero alpha mask fits a format
    // without alpha.
    EXPECT_EQ(Read32(bytes, 88), 16u);
    EXPECT_EQ(Read32(bytes, 92), 0xF800u);
    EXPECT_EQ(Read32(bytes, 96), 0x7E0u);
    EXPECT_EQ(Read32(bytes, 100), 0x1Fu);
    EXPECT_EQ(Read32(bytes, 104), 0u);
    EXPECT_EQ(uint8_t(bytes[128]), 0x00);
    EXPECT_EQ(uint8_t(bytes[129]), 0xF8);
    // Each row takes 6 bytes, so row 1 starts at 128 + 6 = 134 with the pixel value 1.
    EXPECT_EQ(uint8_t(bytes[134]), 0x01) << "second row follows the first";
    surface->Release();
}

TEST_F(SaveSurfaceTest, BadRequestsWriteNothing)
{
    IDirect3DSurface9* surface = Surface(D3DFMT_X8R8G8B8, {1, 2, 3, 4, 5, 6});
    IDirect3DSurface9* depth = nullptr;
    // A depth surface is a valid object whose format neither file type accepts here.
    ASSERT_EQ(m_device->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, 0, 0, false, &depth), D3D_OK);
    std::string path = m_dir / "bad.bmp";
    EXPECT_NE(D3DXSaveSurfaceToFileA(nullptr, D3DXIFF_BMP, surface, nullptr, nullptr), D3D_OK);
    EXPECT_NE(D3DXSaveSurfaceToFileA("", D3DXIFF_BMP, surface, nullptr, nullptr), D3D_OK);
    EXPECT_NE(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_NE(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, surface, nullptr, nullptr), D3D_OK);
    EXPECT_NE(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, depth, nullptr, nullptr), D3D_OK);
    EXPECT_NE(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_DDS, depth, nullptr, nullptr), D3D_OK);
    // The right edge 4 exceeds the surface width of 3; the request is refused, not clipped.
    RECT outside{0, 0, 4, 2};
    EXPECT_NE(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, &outside), D3D_OK);
    // Left equals right, so the rectangle has no width.
    RECT empty{1, 1, 1, 2};
    EXPECT_NE(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, &empty), D3D_OK);
    EXPECT_TRUE(ReadFile(path).empty());
    EXPECT_NE(D3DXSaveSurfaceToFileA((m_dir / "missing/folder.bmp").c_str(), D3DXIFF_BMP, surface, nullptr,
                                     nullptr),
              D3D_OK);

    // A rectangle saves only its part; an existing file is replaced whole.
    RECT part{1, 0, 3, 1};
    // Columns 1 and 2 of row 0 hold the values 2 and 3. Their blue bytes come first in each 3-byte
    // pixel, hence offsets 54 and 57.
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, &part), D3D_OK);
    std::string bytes = ReadFile(path);
    EXPECT_EQ(Read32(bytes, 18), 2u);
    EXPECT_EQ(Read32(bytes, 22), 1u);
    EXPECT_EQ(uint8_t(bytes[54]), 2);
    EXPECT_EQ(uint8_t(bytes[57]), 3);
    depth->Release();
    surface->Release();
}

} // namespace
