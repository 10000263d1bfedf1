// DDS files the D3DX layer writes are files it reads back: every format the writer takes returns
// the surface it was saved from.
#include "support/RecordingFixture.h"

#include "platform/d3d9/D3D9Formats.h"
#include "platform/d3dx/LoadSurface.h"
#include "platform/d3dx/SaveSurface.h"

#include <fstream>
#include <iterator>
#include <vector>

using namespace platform;

namespace
{

// Writes a byte pattern into a 5x3 scratch surface, saves it as DDS through the D3DX layer, loads
// the file into a second surface and compares the two. Rows leaves out the pitch padding, so only
// picture bytes are compared. The two palette tests read round.dds again after RoundTrip has
// written it, so that call must come first. The size is chosen to be awkward: 5x3 is no whole
// number of 4x4 blocks, and rows of one or three bytes a pixel have odd lengths.
constexpr uint32_t WIDTH = 5, HEIGHT = 3;

std::vector<uint8_t> ReadFile(const std::string& path)
{
    // Binary mode leaves newline bytes alone, and the buffer iterator skips no whitespace. A file
    // that cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class DdsRoundTripTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_device = m_rasterizer.GetDevice().GetDevice();
    }
    // The caller releases the returned surface. Failure is noted with EXPECT because ASSERT needs
    // a function that returns void.
    IDirect3DSurface9* Surface(D3DFORMAT format)
    {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(WIDTH, HEIGHT, format, D3DPOOL_SCRATCH, &surface), D3D_OK);
        return surface;
    }
    // The surface's rows (of blocks for DXT) without their padding.
    static std::vector<uint8_t> Rows(IDirect3DSurface9* surface)
    {
        D3DSURFACE_DESC desc;
        surface->GetDesc(desc);
        D3DLOCKED_RECT locked;
        EXPECT_EQ(surface->LockRect(locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<uint8_t> out;
        const uint32_t rowBytes = SurfacePitch(desc.Format, desc.Width);
        for (uint32_t row = 0; row < SurfaceRows(desc.Format, desc.Height); ++row)
        {
            // Rows start one locked pitch apart, yet only rowBytes of each are copied: 5 x 3 = 15
            // for R8G8B8.
            const auto* at = static_cast<const uint8_t*>(locked.pBits) + size_t(row) * size_t(locked.Pitch);
            out.insert(out.end(), at, at + rowBytes);
        }
        surface->UnlockRect();
        return out;
    }
    // Fills the surface with distinct bytes.
    static void Fill(IDirect3DSurface9* surface)
    {
        D3DSURFACE_DESC desc;
        surface->GetDesc(desc);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(surface->LockRect(locked, nullptr, 0), D3D_OK);
        // Row 1, byte 2 gets 71 + 26 + 5 = 102. Sums past 255 wrap, but no value repeats at this
        // picture size, so a shifted or swapped row shows.
        for (uint32_t row = 0; row < SurfaceRows(desc.Format, desc.Height); ++row)
            for (uint32_t i = 0; i < SurfacePitch(desc.Format, desc.Width); ++i)
                static_cast<uint8_t*>(locked.pBits)[size_t(row) * size_t(locked.Pitch) + i] =
                    uint8_t(row * 71 + i * 13 + 5);
        surface->UnlockRect();
    }
    // Saves the surface as DDS and loads the file into a new surface of the format given.
    IDirect3DSurface9* RoundTrip(IDirect3DSurface9* surface, D3DFORMAT into, const PALETTEENTRY* palette,
                                 HRESULT& loaded)
    {
        // Every call overwrites the same file, which holds the last surface saved. The load result
        // goes out through loaded, and the surface is returned even when the load fails.
        const std::string path = m_dir / "round.dds";
        EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_DDS, surface, palette, nullptr), D3D_OK);
        const std::vector<uint8_t> file = ReadFile(path);
        IDirect3DSurface9* back = Surface(into);
        loaded = D3DXLoadSurfaceFromFileInMemory(back, nullptr, nullptr, file.data(), uint32_t(file.size()),
                                                 nullptr, D3DX_FILTER_NONE, 0, nullptr);
        return back;
    }

    CD3DRasterizer m_rasterizer;
    IDirect3DDevice9* m_device = nullptr;
    test::TempDir m_dir;
};

} // namespace

TEST_F(DdsRoundTripTest, EveryFormatTheWriterTakesReadsBackEqual)
{
    const D3DFORMAT formats[] = {
        D3DFMT_L8,       D3DFMT_A8,       D3DFMT_A8L8,     D3DFMT_R3G3B2,   D3DFMT_A8R3G3B2, D3DFMT_P8,
        D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8,   D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
        D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5,
    };
    for (D3DFORMAT format : formats)
    {
        SCOPED_TRACE(format);
        IDirect3DSurface9* surface = Surface(format);
        ASSERT_NE(surface, nullptr);
        Fill(surface);
        HRESULT loaded = E_FAIL;
        IDirect3DSurface9* back = RoundTrip(surface, format, nullptr, loaded);
        ASSERT_EQ(loaded, D3D_OK);
        std::vector<uint8_t> saved = Rows(surface), read = Rows(back);
        // Bits outside the channels (the X formats) are not kept.
        uint32_t a = 0, r = 0, g = 0, b = 0;
        // Only the saved side is masked, so the loaded surface must hold zeros in its unused bits.
        // For X8R8G8B8 the used bits are 0xFFFFFF: byte 3 is masked with 0xFFFFFF >> 24 = 0, the
        // other three with 0xFF. Formats without masks are compared whole.
        if (FormatMasks(format, a, r, g, b))
        {
            const uint32_t used = a | r | g | b, bytes = FormatBytes(format);
            for (size_t i = 0; i < saved.size(); ++i)
                saved[i] &= uint8_t(used >> (8 * (i % bytes)));
        }
        EXPECT_EQ(read, saved);
        back->Release();
        surface->Release();
    }
}

TEST_F(DdsRoundTripTest, PalettizedFilesCarryTheirPalette)
{
    PALETTEENTRY palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = PALETTEENTRY{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 255};
    IDirect3DSurface9* surface = Surface(D3DFMT_P8);
    Fill(surface);
    HRESULT loaded = E_FAIL;
    IDirect3DSurface9* back = RoundTrip(surface, D3DFMT_A8R8G8B8, palette, loaded);
    ASSERT_EQ(loaded, D3D_OK);
    const std::vector<uint8_t> indices = Rows(surface), colors = Rows(back);
    ASSERT_EQ(colors.size(), indices.size() * 4);
    for (size_t i = 0; i < indices.size(); ++i)
    {
        // A8R8G8B8 lies in memory as blue, green, red, alpha, and peFlags serves as alpha. Index 5
        // has the entry {5, 250, 15, 255} and must read 15, 250, 5, 255.
        const PALETTEENTRY& e = palette[indices[i]];
        EXPECT_EQ(colors[4 * i], e.peBlue) << i;
        EXPECT_EQ(colors[4 * i + 1], e.peGreen) << i;
        EXPECT_EQ(colors[4 * i + 2], e.peRed) << i;
        EXPECT_EQ(colors[4 * i + 3], e.peFlags) << i;
    }
    back->Release();

    // The file: 1,024 bytes of palette after the 128-byte header, then one index a pixel.
    const std::vector<uint8_t> file = ReadFile(m_dir / "round.dds");
    // That is 1,167 bytes. Entries are stored red first, unlike the pixels above: entry 7 starts
    // with 7, then 255 - 7 = 248.
    ASSERT_EQ(file.size(), 128u + 1024u + WIDTH * HEIGHT);
    EXPECT_EQ(file[80], 0x20) << "palette-indexed";
    EXPECT_EQ(file[88], 8);
    EXPECT_EQ(file[128 + 4 * 7], 7);
    EXPECT_EQ(file[128 + 4 * 7 + 1], 248);
    surface->Release();
}

TEST_F(DdsRoundTripTest, ShortPalettizedFilesAreRefused)
{
    IDirect3DSurface9* surface = Surface(D3DFMT_P8);
    Fill(surface);
    HRESULT loaded = E_FAIL;
    IDirect3DSurface9* back = RoundTrip(surface, D3DFMT_P8, nullptr, loaded);
    // The whole file must load first, so that the refusals below can only come from the missing
    // bytes.
    ASSERT_EQ(loaded, D3D_OK);
    back->Release();
    const std::vector<uint8_t> file = ReadFile(m_dir / "round.dds");
    test::LogCapture log;
    // The cuts leave the header alone, a palette one byte short, and a full palette with the last
    // index missing.
    for (size_t cut : {size_t(128), size_t(128 + 1023), file.size() - 1})
    {
        IDirect3DSurface9* target = Surface(D3DFMT_P8);
        EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(target, nullptr, nullptr, file.data(), uint32_t(cut), nullptr,
                                                  D3DX_FILTER_NONE, 0, nullptr),
                  D3DXERR_INVALIDDATA)
            << cut;
        target->Release();
    }
    EXPECT_TRUE(log.Contains("D3DX: DDS palette or indices do not fit the 5x3 picture")) << log.Text();
    surface->Release();
}
