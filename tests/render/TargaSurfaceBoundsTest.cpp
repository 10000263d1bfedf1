// A run-length Targa handed to D3DX is bounded by its own bytes before any pixel is allocated: a
// packet of a header byte and one pixel gives at most 128 pixels.
#include "support/RecordingFixture.h"

#include "platform/d3dx/LoadSurface.h"

#include <string>

using namespace platform;

namespace
{

std::string RunLengthTarga(uint16_t width, uint16_t height, const std::string& packets)
{
    std::string b(18, '\0');
    b[2] = 10;
    b[12] = char(width & 0xFF);
    b[13] = char(width >> 8);
    b[14] = char(height & 0xFF);
    b[15] = char(height >> 8);
    b[16] = 24;
    b[17] = 0x20;
    return b + packets;
}

class TargaSurfaceBoundsTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_device = m_rasterizer.GetDevice().GetDevice();
    }
    HRESULT Load(const std::string& file, uint32_t width, uint32_t height)
    {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface),
                  D3D_OK);
        HRESULT result = D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, file.data(),
                                                         uint32_t(file.size()), nullptr, D3DX_FILTER_NONE, 0,
                                                         nullptr);
        surface->Release();
        return result;
    }

    CD3DRasterizer m_rasterizer;
    IDirect3DDevice9* m_device = nullptr;
};

} // namespace

TEST_F(TargaSurfaceBoundsTest, PicturesLargerThanTheirPacketsAreRefusedFirst)
{
    struct Case
    {
        uint16_t width, height;
        std::string packets;
    };
    // The largest picture, 16384 x 16384 from 19 bytes, comes last.
    const Case cases[] = {
        {4096, 4096, "\xFF"},
        {129, 1, std::string("\xFF\x01\x02\x03", 4)},
        {16384, 16384, "\xFF"},
    };
    for (const Case& c : cases)
    {
        test::LogCapture log;
        EXPECT_EQ(Load(RunLengthTarga(c.width, c.height, c.packets), 8, 8), D3DXERR_INVALIDDATA) << c.width;
        ASSERT_TRUE(log.Contains("D3DX: Targa data is shorter than its " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " picture"))
            << log.Text();
    }
    // One run packet does fill 128 pixels.
    EXPECT_EQ(Load(RunLengthTarga(128, 1, std::string("\xFF\x01\x02\x03", 4)), 128, 1), D3D_OK);
}
