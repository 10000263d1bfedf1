// D3DX surface loading: every format pair through memory, surfaces, and image files written by a
// real peer (ImageMagick) or by us; hostile files fail cleanly.
#include "support/RecordingFixture.h"
#include "support/Pixels.h"

#include "platform/d3d9/D3D9Formats.h"
#include "platform/d3dx/LoadSurface.h"
#include "platform/d3dx/SaveSurface.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace platform;

namespace
{

// Exercises D3DX surface loading by filling scratch surfaces from memory or file bytes, reading
// them back as 32-bit ARGB and comparing the result with computed values, with ImageMagick's
// decoding of the same file, or with an expected error code. The fixture starts a rasterizer on
// the recording device and lends its device to the helpers. Read-back goes through D3DX as well,
// so a format check covers the conversion into the format and out of it again. Files pass between
// the two programs through the fixture's temporary folder. Tests release each surface themselves.
const char* const CONVERT = "/usr/bin/convert";

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error, so callers notice it by a failed load or a wrong pixel count.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command goes to the shell as it stands, so callers supply any quoting, such as the 'i/w'
// expression below. Output is thrown away and only the status is left to check; 0 means success.
int RunTool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class LoadSurfaceTest : public RecordingTest
{
protected:
    // A fatal failure here makes googletest skip the test body, so tests may use m_device without
    // checking it.
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_device = m_rasterizer.GetDevice().GetDevice();
    }
    // The caller owns the surface and must release it. In Direct3D 9 the scratch pool is not
    // limited to formats the device supports, which suits tests that need R3G3B2 or P8. A failed
    // creation is recorded, but the pointer is still returned.
    IDirect3DSurface9* Scratch(uint32_t width, uint32_t height, D3DFORMAT format)
    {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SCRATCH, &surface),
                  D3D_OK);
        return surface;
    }
    // The surface read back as 32-bit ARGB through D3DX.
    std::vector<uint32_t> Pixels(IDirect3DSurface9* surface, const PALETTEENTRY* palette = nullptr)
    {
        D3DSURFACE_DESC desc;
        surface->GetDesc(desc);
        IDirect3DSurface9* argb = Scratch(desc.Width, desc.Height, D3DFMT_A8R8G8B8);
        // The palette goes in as the source palette and matters only when the surface holds
        // indices. Both surfaces have the same size, so no filter is needed.
        EXPECT_EQ(D3DXLoadSurfaceFromSurface(argb, nullptr, nullptr, surface, palette, nullptr,
                                             D3DX_FILTER_NONE, 0),
                  D3D_OK);
        std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
        D3DLOCKED_RECT locked;
        argb->LockRect(locked, nullptr, D3DLOCK_READONLY);
        // Rows are copied one by one because the locked pitch may be larger than Width * 4. The
        // result has no padding: pixel (x, y) is at y * Width + x.
        for (uint32_t y = 0; y < desc.Height; ++y)
            std::memcpy(&pixels[size_t(y) * desc.Width],
                        static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                        desc.Width * 4);
        argb->UnlockRect();
        argb->Release();
        return pixels;
    }
    // ImageMagick's reading of a file as 32-bit ARGB.
    std::vector<uint32_t> PeerPixels(const std::string& file, uint32_t count)
    {
        std::string raw = m_dir / "peer.rgba";
        // The rgba: output is raw bytes without a header, four per pixel at depth 8. -auto-orient
        // turns the picture upright first, so that its rows compare with ours from the top down.
        EXPECT_EQ(RunTool(std::string(CONVERT) + " " + file + " -auto-orient -depth 8 rgba:" + raw), 0);
        std::string bytes = ReadFile(raw);
        std::vector<uint32_t> pixels;
        // The file holds R, G, B, A, so bytes 10 20 30 FF become 0xFF102030. The cast to uint8_t
        // comes first because a signed char of 0x80 or more would spread its sign into the higher
        // channels. An incomplete last pixel is dropped.
        for (size_t i = 0; i + 3 < bytes.size() && pixels.size() < count; i += 4)
            pixels.push_back(uint32_t(uint8_t(bytes[i + 3])) << 24 | uint32_t(uint8_t(bytes[i])) << 16 |
                             uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]));
        return pixels;
    }
    // Hands back the result unchecked, because some tests expect success and others a failure. A
    // key of 0 turns colour keying off.
    HRESULT LoadFile(IDirect3DSurface9* surface, const std::string& bytes, uint32_t key = 0)
    {
        return D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, bytes.data(),
                                               uint32_t(bytes.size()), nullptr, D3DX_FILTER_NONE, key,
                                               nullptr);
    }

    CD3DRasterizer m_rasterizer;
    // Borrowed from m_rasterizer, so the fixture does not release it.
    IDirect3DDevice9* m_device = nullptr;
    test::TempDir m_dir;
};

TEST_F(LoadSurfaceTest, EveryFormatKeepsWhatItsChannelsCanHold)
{
    // Colours in 4x4 blocks of one colour each, so that the DXT formats can hold them exactly
    // up to their 5:6:5 end points.
    const uint32_t colors[4] = {0xFFFF0000u, 0x8000FF00u, 0x400000FFu, 0xFFFFFFFFu};
    std::vector<uint32_t> source(8 * 8);
    // Picks the colour by quadrant: pixel (5, 2) gives 0 * 2 + 1, the green with alpha 0x80.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            source[y * 8 + x] = colors[(y / 4) * 2 + x / 4];
    struct Case
    {
        D3DFORMAT format;
        int alphaBits, redBits, greenBits, blueBits; // 0: channel absent (alpha reads 255)
        // The colour channels all carry the luminance, so the three colour bit counts are not used
        // for these formats.
        bool grey;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 8, 8, 8, 8, false}, {D3DFMT_X8R8G8B8, 0, 8, 8, 8, false},
        {D3DFMT_R8G8B8, 0, 8, 8, 8, false},   {D3DFMT_R5G6B5, 0, 5, 6, 5, false},
        {D3DFMT_X1R5G5B5, 0, 5, 5, 5, false}, {D3DFMT_A1R5G5B5, 1, 5, 5, 5, false},
        {D3DFMT_A4R4G4B4, 4, 4, 4, 4, false}, {D3DFMT_X4R4G4B4, 0, 4, 4, 4, false},
        {D3DFMT_R3G3B2, 0, 3, 3, 2, false},   {D3DFMT_A8R3G3B2, 8, 3, 3, 2, false},
        {D3DFMT_L8, 0, 8, 8, 8, true},        {D3DFMT_A8L8, 8, 8, 8, 8, true},
        {D3DFMT_DXT1, 1, 5, 6, 5, false},     {D3DFMT_DXT3, 4, 5, 6, 5, false},
        {D3DFMT_DXT5, 8, 5, 6, 5, false},
    };
    RECT whole{0, 0, 8, 8};
    for (const Case& c : cases)
    {
        IDirect3DSurface9* surface = Scratch(8, 8, c.format);
        // 32 is the source pitch: 8 pixels of 4 bytes.
        ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, source.data(), D3DFMT_A8R8G8B8, 32,
                                            nullptr, &whole, D3DX_FILTER_NONE, 0),
                  D3D_OK)
            << c.format;
        std::vector<uint32_t> back = Pixels(surface);
        for (size_t i = 0; i < back.size(); ++i)
        {
            uint32_t in = source[i];
            // Only the blue block, with alpha 0x40, falls below 128 and must read back as 0 in all
            // channels. Green at 0x80 is exactly 128, so it stays and goes on to the colour
            // checks.
            if (c.format == D3DFMT_DXT1 && test::Channel(in, 24) < 128)
            {
                EXPECT_EQ(back[i], 0u) << "DXT1 keeps one bit of alpha: transparent black";
                continue;
            }
            // Half a quantization step plus one for rounding. Five bits give 255 / 31 = 8, then 8
            // / 2 + 1 = 5; two bits give 85 / 2 + 1 = 43. Eight bits must match exactly.
            auto tolerance = [](int bits) { return bits >= 8 ? 0 : 255 / ((1 << bits) - 1) / 2 + 1; };
            if (c.alphaBits == 0)
            {
                EXPECT_EQ(test::Channel(back[i], 24), 255) << c.format;
            }
            else if (c.format != D3DFMT_DXT1)
            {
                // With one bit, alpha 0x80 may become 0 or 255, at most 128 away. The same
                // tolerance still rejects 0xFF turning into 0, or 0x40 turning into 255.
                EXPECT_NEAR(test::Channel(back[i], 24), test::Channel(in, 24),
                            c.alphaBits == 1 ? 128 : tolerance(c.alphaBits))
                    << c.format;
            }
            if (c.grey)
            {
                // Pure red gives 0.2125 * 255 + 0.5, cut to 54; pure green gives 182. Only the red
                // channel of the result is compared.
                int luminance = int(0.2125 * test::Channel(in, 16) + 0.7154 * test::Channel(in, 8) +
                                    0.0721 * test::Channel(in, 0) + 0.5);
                EXPECT_NEAR(test::Channel(back[i], 16), luminance, 1) << c.format;
                continue;
            }
            EXPECT_NEAR(test::Channel(back[i], 16), test::Channel(in, 16), tolerance(c.redBits))
                << c.format << " " << i;
            EXPECT_NEAR(test::Channel(back[i], 8), test::Channel(in, 8), tolerance(c.greenBits))
                << c.format << " " << i;
            EXPECT_NEAR(test::Channel(back[i], 0), test::Channel(in, 0), tolerance(c.blueBits))
                << c.format << " " << i;
        }
        surface->Release();
    }

    // A8 keeps only the alpha.
    IDirect3DSurface9* alpha = Scratch(8, 8, D3DFMT_A8);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(alpha, nullptr, nullptr, source.data(), D3DFMT_A8R8G8B8, 32, nullptr,
                                        &whole, D3DX_FILTER_NONE, 0),
              D3D_OK);
    // Index 4 is the first pixel of the green block. Its alpha 0x80 survives and the colour reads
    // as black.
    EXPECT_EQ(Pixels(alpha)[4], 0x80000000u);
    alpha->Release();
}

TEST_F(LoadSurfaceTest, PalettizedSurfacesTakeTheNearestEntry)
{
    // Entries 3 to 255 stay zero, which is black with alpha 0. The dark red below must still
    // choose the opaque black of entry 0 and not one of these.
    PALETTEENTRY palette[256] = {};
    palette[0] = PALETTEENTRY{0, 0, 0, 255};
    palette[1] = PALETTEENTRY{255, 0, 0, 255};
    palette[2] = PALETTEENTRY{0, 0, 255, 255};
    const uint32_t source[4] = {0xFFF00000u, 0xFF0000E0u, 0xFF100000u, 0xFFFF0010u};
    RECT whole{0, 0, 4, 1};
    IDirect3DSurface9* surface = Scratch(4, 1, D3DFMT_P8);
    // Here the palette belongs to the destination. 0xFF100000 is 16 away from black but 239 from
    // red, so it becomes index 0, while 0xFFFF0010 stays with red at index 1.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, palette, nullptr, source, D3DFMT_A8R8G8B8, 16, nullptr,
                                        &whole, D3DX_FILTER_NONE, 0),
              D3D_OK);
    D3DLOCKED_RECT locked;
    surface->LockRect(locked, nullptr, D3DLOCK_READONLY);
    const auto* indices = static_cast<const uint8_t*>(locked.pBits);
    // The indices are copied into a vector while the surface is locked, since the pointer is good
    // only until UnlockRect. With a single row the pitch does not matter.
    EXPECT_EQ(std::vector<int>(indices, indices + 4), (std::vector<int>{1, 2, 0, 1}));
    surface->UnlockRect();
    EXPECT_EQ(Pixels(surface, palette),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFF0000FFu, 0xFF000000u, 0xFFFF0000u}));
    EXPECT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, source, D3DFMT_A8R8G8B8, 16, nullptr,
                                        &whole, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL)
        << "a palettized target needs its palette";
    surface->Release();
}

TEST_F(LoadSurfaceTest, ColourKeysRectanglesAndSizeChanges)
{
    const uint32_t source[4] = {0xFF000000u, 0xFF204060u, 0xFF000000u, 0xFF406080u};
    RECT whole{0, 0, 2, 2};
    IDirect3DSurface9* surface = Scratch(4, 4, D3DFMT_A8R8G8B8);
    // A 2x2 source fills a 4x4 target, with opaque black as the key. Pixel 2 of the first row
    // comes from source column 1, and pixel 15, the last corner, from source pixel (1, 1).
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, source, D3DFMT_A8R8G8B8, 8, nullptr,
                                        &whole, D3DX_FILTER_NONE, 0xFF000000u),
              D3D_OK);
    std::vector<uint32_t> nearest = Pixels(surface);
    EXPECT_EQ(nearest[0], 0u) << "opaque black became transparent";
    EXPECT_EQ(nearest[2], 0xFF204060u);
    EXPECT_EQ(nearest[15], 0xFF406080u);

    // Right and bottom are exclusive, so this is the 2x2 area starting at (2, 2). Pixel (3, 2)
    // then receives source pixel (1, 0), and pixel 0 outside the area must still be 0.
    RECT corner{2, 2, 4, 4};
    IDirect3DSurface9* small = Scratch(4, 4, D3DFMT_A8R8G8B8);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(small, nullptr, &corner, source, D3DFMT_A8R8G8B8, 8, nullptr, &whole,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    std::vector<uint32_t> placed = Pixels(small);
    EXPECT_EQ(placed[0], 0u);
    EXPECT_EQ(placed[2 * 4 + 3], 0xFF204060u);

    IDirect3DSurface9* one = Scratch(1, 1, D3DFMT_A8R8G8B8);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(one, nullptr, nullptr, source, D3DFMT_A8R8G8B8, 8, nullptr, &whole,
                                        D3DX_FILTER_BOX, 0),
              D3D_OK);
    // Red is (0 + 0x20 + 0 + 0x40) / 4 = 0x18; green and blue give 0x28 and 0x38 in the same way.
    EXPECT_EQ(Pixels(one)[0], 0xFF182838u) << "the box average of the four";
    // Reaches beyond the 1x1 target, so the call must be refused, not clipped.
    RECT outside{0, 0, 5, 5};
    EXPECT_EQ(D3DXLoadSurfaceFromMemory(one, nullptr, &outside, source, D3DFMT_A8R8G8B8, 8, nullptr, &whole,
                                        D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    one->Release();
    small->Release();
    surface->Release();
}

TEST_F(LoadSurfaceTest, PeerFilesLoad)
{
    std::string png = m_dir / "source.png";
    // Colour runs from red at the top to blue at the bottom, and alpha rises from 0 at the left to
    // 15/16 at the right. A picture that is flipped or has swapped channels therefore cannot match
    // by chance.
    ASSERT_EQ(RunTool(std::string(CONVERT) +
                      " -size 16x8 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel " + png),
              0);
    struct Case
    {
        const char* name;
        const char* options;
        // Largest difference allowed in a channel. Each row asks for 0, so even the DXT decoding
        // must equal the peer's bit for bit.
        int tolerance;
        bool alpha;
    };
    const Case cases[] = {
        {"plain.dds", "-define dds:compression=none -define dds:mipmaps=0", 0, true},
        {"dxt1.dds", "-alpha off -define dds:compression=dxt1 -define dds:mipmaps=0", 0, false},
        {"dxt5.dds", "-define dds:compression=dxt5 -define dds:mipmaps=0", 0, true},
        {"rle.tga", "-compress RLE", 0, true},
        {"plain.tga", "-compress None", 0, true},
        {"top.tga", "-orient TopLeft -compress None", 0, true},
        {"rgb.bmp", "-alpha off", 0, false},
        {"bmp3.bmp", "-alpha off -type Palette", 0, false},
    };
    for (const Case& c : cases)
    {
        std::string file = m_dir / c.name;
        // The BMP3: prefix makes ImageMagick write the version 3 header, which the file extension
        // alone does not ask for.
        std::string target =
            std::string(c.name).find(".bmp") != std::string::npos && std::string(c.name) == "bmp3.bmp"
                ? "BMP3:" + file
                : file;
        ASSERT_EQ(RunTool(std::string(CONVERT) + " " + png + " " + c.options + " " + target), 0) << c.name;
        IDirect3DSurface9* surface = Scratch(16, 8, D3DFMT_A8R8G8B8);
        D3DXIMAGE_INFO info;
        std::string bytes = ReadFile(file);
        ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, bytes.data(),
                                                  uint32_t(bytes.size()), nullptr, D3DX_FILTER_NONE, 0,
                                                  &info),
                  D3D_OK)
            << c.name;
        EXPECT_EQ(info.Width, 16u);
        EXPECT_EQ(info.Height, 8u);
        std::vector<uint32_t> ours = Pixels(surface);
        // The peer decodes the converted file, not the PNG, so whatever the compression lost is
        // lost on both sides.
        std::vector<uint32_t> theirs = PeerPixels(file, 16 * 8);
        // Must stop the test here: a failed peer run leaves a shorter vector, and the loop below
        // indexes both by the same i.
        ASSERT_EQ(theirs.size(), ours.size()) << c.name;
        for (size_t i = 0; i < ours.size(); ++i)
        {
            for (int shift : {0, 8, 16, 24})
                EXPECT_NEAR(test::Channel(ours[i], shift), test::Channel(theirs[i], shift), c.tolerance)
                    << c.name << " pixel " << i << " shift " << shift;
        }
        surface->Release();
    }
}

TEST_F(LoadSurfaceTest, OurDdsFilesReadInThePeer)
{
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT5})
    {
        std::vector<uint32_t> source(8 * 8);
        // i % 8 is the column, so the left half is red and the right half blue. Each 4x4 DXT block
        // then has a single opaque colour that 5:6:5 holds exactly, which is why the comparisons
        // below can demand equality for the compressed formats too.
        for (uint32_t i = 0; i < source.size(); ++i)
            source[i] = (i % 8) < 4 ? 0xFFFF0000u : 0xFF0000FFu;
        RECT whole{0, 0, 8, 8};
        IDirect3DSurface9* surface = Scratch(8, 8, format);
        ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, source.data(), D3DFMT_A8R8G8B8, 32,
                                            nullptr, &whole, D3DX_FILTER_NONE, 0),
                  D3D_OK);
        std::string file = m_dir / "ours.dds";
        ASSERT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_DDS, surface, nullptr, nullptr), D3D_OK);
        EXPECT_EQ(PeerPixels(file, 64), source) << format;
        // And back through our own reader.
        IDirect3DSurface9* again = Scratch(8, 8, D3DFMT_A8R8G8B8);
        EXPECT_EQ(LoadFile(again, ReadFile(file)), D3D_OK);
        EXPECT_EQ(Pixels(again), source);
        again->Release();
        surface->Release();
    }
}

TEST_F(LoadSurfaceTest, HostileFilesFailWithALogLine)
{
    // Low byte first, so 0x1234 becomes 34 12. The value must fit in 16 bits, hence the split in
    // u32. The braces build the string from a list of characters, which keeps zero bytes.
    auto u16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    // An 18-byte header. The identifier length in its first byte is 0, so the palette or the
    // pixels follow directly; the last byte, 0x20, puts the first row at the top.
    auto targa = [&](uint8_t mapType, uint8_t type, uint16_t mapLength, uint8_t mapBits, uint16_t w,
                     uint16_t h, uint8_t bits)
    {
        return std::string{0, char(mapType), char(type)} + u16(0) + u16(mapLength) +
               std::string{char(mapBits)} + u16(0) + u16(0) + u16(w) + u16(h) + std::string{char(bits), 0x20};
    };
    // The magic and a 124-byte header, 128 bytes in all. Height comes before width. Pixel flags
    // 0x4 select the four-character code, and 0x41 plain RGB with alpha, described by the bit
    // count and masks.
    auto ddsHeader = [&](uint32_t w, uint32_t h, uint32_t flags, uint32_t fourCC, uint32_t bits)
    {
        std::string header = "DDS " + u32(124) + u32(0x1007) + u32(h) + u32(w) + u32(0) + u32(0) + u32(1);
        header += std::string(44, '\0');
        header += u32(32) + u32(flags) + u32(fourCC) + u32(bits) + u32(0xFF0000) + u32(0xFF00) + u32(0xFF) +
                  u32(0xFF000000u);
        header += std::string(20, '\0');
        return header;
    };
    // A 14-byte file header and a 40-byte info header, so pixels or a palette start at byte 54,
    // the offset most cases pass.
    auto bmp = [&](int32_t w, int32_t h, uint16_t bits, uint32_t colors, uint32_t offset)
    {
        return std::string("BM") + u32(0) + u32(0) + u32(offset) + u32(40) + u32(uint32_t(w)) +
               u32(uint32_t(h)) + u16(1) + u16(bits) + u32(0) + u32(0) + u32(0) + u32(0) + u32(colors) +
               u32(0);
    };
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // Each case aims at one check. The 64x64 DXT1 picture needs 16 * 16 blocks of 8 bytes, 2048,
    // but has 4. The huge size overflows 32-bit arithmetic. Run byte 0xFF means 128 pixels in a
    // picture of 4, and 0x81 supplies 2 of 64. The 300-entry palette has all its 900 bytes, so
    // only the count can be refused. Zero bytes are added with std::string(n, '\0') because an
    // appended literal ends at its first zero.
    const Case cases[] = {
        {"truncated DDS header", std::string("DDS ") + u32(124) + "xx"},
        {"DDS data shorter than its size",
         ddsHeader(64, 64, 0x4, MakeFourCC('D', 'X', 'T', '1'), 0) + "abcd"},
        {"DDS plain data shorter", ddsHeader(16, 16, 0x41, 0, 32) + std::string(100, '\0')},
        {"DDS huge size", ddsHeader(0x7FFFFFFF, 0x7FFFFFFF, 0x41, 0, 32)},
        {"truncated Targa header", std::string(10, '\0')},
        {"Targa data shorter than its size", targa(0, 2, 0, 0, 64, 64, 32) + std::string(100, '\x7F')},
        {"Targa run past the picture", targa(0, 10, 0, 0, 2, 2, 24) + "\xFF\x01\x02\x03"},
        {"Targa runs ending early", targa(0, 10, 0, 0, 8, 8, 24) + "\x81\x01\x02"},
        {"Targa palette over 256", targa(1, 1, 300, 24, 2, 2, 8) + std::string(900 + 4, '\0')},
        {"Targa palette past the end", targa(1, 1, 256, 24, 2, 2, 8) + std::string(30, '\0')},
        {"Targa zero size", targa(0, 2, 0, 0, 0, 4, 32)},
        {"truncated BMP header", std::string("BM") + std::string(20, '\0')},
        {"BMP data shorter than its size", bmp(64, 64, 24, 0, 54) + std::string(100, '\0')},
        {"BMP palette over 256", bmp(2, 2, 8, 1000, 54) + std::string(5000, '\0')},
        {"BMP offset past the end", bmp(2, 2, 24, 0, 0x7FFFFFF0) + std::string(64, '\0')},
    };
    IDirect3DSurface9* surface = Scratch(8, 8, D3DFMT_A8R8G8B8);
    for (const Case& c : cases)
    {
        // A new capture for each case, so a line logged by an earlier file cannot satisfy the
        // check for this one.
        test::LogCapture log;
        EXPECT_EQ(LoadFile(surface, c.bytes), D3DXERR_INVALIDDATA) << c.what;
        EXPECT_TRUE(log.Contains("D3DX: ")) << c.what;
    }
    surface->Release();
}

} // namespace
