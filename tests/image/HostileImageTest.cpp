// Hostile image files, each built here in a few bytes: sizes whose byte counts do not fit 32 bits,
// headers that promise more pixels than the file holds. Each is refused with a log line.
#include "ImageTestSupport.h"
#include "MaterialTestSupport.h"

#include "core/MobFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A 118-byte BMP: 54 bytes of headers and 64 bytes of pixels (and colours), one row of the width given.
std::vector<uint8_t> TinyBmp(uint32_t width, uint16_t bitCount)
{
    std::vector<uint8_t> b(118, 0x5A);
    std::memset(b.data(), 0, 54);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, width);
    Put32(b, 22, 1);
    Put16(b, 26, 1);
    Put16(b, 28, bitCount);
    // An 8-bit picture names one colour of its table.
    Put32(b, 46, bitCount == 8 ? 1 : 0);
    return b;
}

// A little-endian TIFF of one strip of RGB pixels: the directory at 8, a few pixel bytes after it.
std::vector<uint8_t> TinyTiff(uint32_t width, uint32_t height)
{
    const uint16_t entries = 4;
    const size_t pixels = 8 + 2 + 12 * entries + 4;
    std::vector<uint8_t> b(pixels + 12, 0x33);
    b[0] = 'I';
    b[1] = 'I';
    Put16(b, 2, 42);
    Put32(b, 4, 8);
    Put16(b, 8, entries);
    struct Entry
    {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry table[entries] = {{256, 4, width}, {257, 4, height}, {273, 4, uint32_t(pixels)}, {277, 3, 3}};
    for (uint16_t i = 0; i < entries; ++i)
    {
        size_t at = 10 + 12 * size_t(i);
        Put16(b, at, table[i].tag);
        Put16(b, at + 2, table[i].type);
        Put32(b, at + 4, 1);
        Put32(b, at + 8, table[i].value);
    }
    Put32(b, 10 + 12 * entries, 0);
    return b;
}

// An 18-byte Targa header (24 bits unless told) followed by the bytes given.
std::vector<uint8_t> Targa(uint8_t type, uint32_t width, uint32_t height, std::vector<uint8_t> body,
                           uint8_t depth = 24)
{
    std::vector<uint8_t> b(18, 0);
    b[2] = type;
    Put16(b, 12, width);
    Put16(b, 14, height);
    b[16] = depth;
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A 24-bit BMP of the size given, every pixel the colour given, cut to keep rows of its rows.
std::vector<uint8_t> SolidBmp(uint32_t width, uint32_t height, uint32_t keptRows, uint8_t grey = 0x40)
{
    const uint32_t rowBytes = (width * 3 + 3) & ~3u;
    std::vector<uint8_t> b(54 + size_t(rowBytes) * keptRows, grey);
    std::memset(b.data(), 0, 54);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, width);
    Put32(b, 22, height);
    Put16(b, 26, 1);
    Put16(b, 28, 24);
    return b;
}

std::string Write(const test::TempDir& dir, const char* name, const std::vector<uint8_t>& bytes)
{
    return dir.WriteFile(name, std::string(bytes.begin(), bytes.end()));
}

bool ImportTarga(CMaterial& material, const std::string& path, uint32_t flags)
{
    CFileReference reference(path.c_str(), -1, -1);
    return material.LoadTarga(reference, flags);
}

bool ImportBitmapFile(CMaterial& material, const std::string& path, uint32_t flags)
{
    CFileReference reference(path.c_str(), -1, -1);
    return material.LoadBitmapFile(reference, flags);
}

constexpr uint32_t PADDED_WITH_MIPS = CREATE_SQUARE | CREATE_POW2 | CREATE_MIPMAPS;

// The importers' largest texture side for one test.
class ScopedLargestTexture
{
public:
    explicit ScopedLargestTexture(uint32_t side) : m_previous(GetLargestTextureSide())
    {
        SetLargestTextureSide(side);
    }
    ~ScopedLargestTexture() { SetLargestTextureSide(m_previous); }

private:
    uint32_t m_previous;
};

} // namespace

// Widths whose width x bits wraps 32 bits to rows of 16, 4 or 0 bytes: the size guards passed and
// the pixel copy wrote whole rows past a section of a few bytes.
TEST(HostileImage, BmpWhoseRowSizeWraps32BitsIsRefused)
{
    struct Case
    {
        uint32_t width;
        uint16_t bits;
    };
    for (Case c : {Case{0x08000004, 32}, Case{0x0AAAAAAB, 24}, Case{0x10000000, 16}, Case{0x7FFFFFFF, 8}})
    {
        std::vector<uint8_t> file = TinyBmp(c.width, c.bits);
        test::LogCapture log;
        CImage image = LoadImageFromMemory(file.data(), uint32_t(file.size()));
        ASSERT_FALSE(image.IsEmpty());
        EXPECT_FALSE(image.GetImpl()->m_flags & IMAGE_VALID) << std::hex << c.width << " x " << std::dec << c.bits;
        EXPECT_TRUE(log.Contains("is too large")) << log.Text();
    }
}

TEST(HostileImage, TiffWhoseRowSizeWraps32BitsIsRefused)
{
    for (uint32_t width : {0x0AAAAAABu, 0x15555556u})
    {
        std::vector<uint8_t> file = TinyTiff(width, 2);
        test::LogCapture log;
        CImage image = LoadImageFromMemory(file.data(), uint32_t(file.size()));
        ASSERT_FALSE(image.IsEmpty());
        EXPECT_FALSE(image.GetImpl()->m_flags & IMAGE_VALID) << std::hex << width;
        EXPECT_TRUE(log.Contains("is too large")) << log.Text();
        // Nothing of the image is reachable: reads outside a valid image give -1.
        EXPECT_EQ(image.GetImpl()->GetPixel(int32_t(width - 1), 1), -1);
    }
}

// The same 118 bytes with a small width are a readable picture.
TEST(HostileImage, SmallBmpsStillLoad)
{
    std::vector<uint8_t> file = TinyBmp(4, 32);
    CImage image = LoadImageFromMemory(file.data(), uint32_t(file.size()));
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_TRUE(image.GetImpl()->m_flags & IMAGE_VALID);
    EXPECT_EQ(image.GetImpl()->m_width, 4);
}

// A run-length Targa's buffer was sized from its header before a packet was read: 19 bytes asked for
// 17 GB. A packet of a header byte and one pixel gives at most 128 pixels, so the file's size bounds
// the picture before anything is allocated.
TEST(HostileImport, RunLengthTargaLargerThanItsPacketsIsRefusedFirst)
{
    test::TempDir dir;
    struct Case
    {
        uint32_t width, height;
        std::vector<uint8_t> packets;
    };
    // Smaller pictures first: the last one is the 19-byte file of 65535 x 65535.
    const Case refused[] = {
        {2048, 2048, {0xFF}},
        {257, 1, {0xFF, 1, 2, 3, 0xFF, 4, 5, 6}},
        {65535, 65535, {0xFF}},
    };
    for (const Case& c : refused)
    {
        const std::string path = Write(dir, "rle.tga", Targa(10, c.width, c.height, c.packets));
        CMaterial material;
        test::LogCapture log;
        EXPECT_FALSE(ImportTarga(material, path, 0)) << c.width;
        ASSERT_TRUE(log.Contains("is cut short: " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                                 " pixels from " + std::to_string(18 + c.packets.size()) + " bytes"))
            << log.Text();
        EXPECT_EQ(material.GetPrimaryBitmap(), nullptr);
    }
    // Two packets of 128 do fill 256 pixels.
    const std::string path = Write(dir, "full.tga", Targa(10, 256, 1, {0xFF, 1, 2, 3, 0xFF, 4, 5, 6}));
    CMaterial material;
    ASSERT_TRUE(ImportTarga(material, path, 0));
    EXPECT_EQ(material.GetPrimaryBitmap()->GetWidth(), 256u);
    EXPECT_EQ(material.GetPrimaryBitmap()->GetPixelColor(255, 0), 0xFF060504u);
}

// The image library keeps what a short file holds and leaves the rest black; imported with padding
// that became a texture sized by the header alone (a 20-byte Targa of 11532 x 35: 16384 x 16384 with
// mips). The importer refuses a picture whose data is missing.
TEST(HostileImport, BitmapFilesMissingPixelsAreRefused)
{
    test::TempDir dir;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The last case is the 20-byte Targa; the small ones come first.
    const Case cases[] = {
        {"short.bmp", SolidBmp(64, 64, 2)},
        {"short.tif", TinyTiff(64, 64)},
        {"short.tga", Targa(2, 64, 64, std::vector<uint8_t>(300, 7))},
        {"shortrle.tga", Targa(10, 64, 64, {0xFF, 1, 2, 3})},
        {"wide.tga", Targa(10, 11532, 35, {0xFF, 1})},
    };
    for (const Case& c : cases)
    {
        const std::string path = Write(dir, c.name, c.bytes);
        CMaterial material;
        test::LogCapture log;
        EXPECT_FALSE(ImportBitmapFile(material, path, PADDED_WITH_MIPS)) << c.name;
        ASSERT_TRUE(log.Contains("holds less of its")) << c.name << ": " << log.Text();
        EXPECT_EQ(material.GetPrimaryBitmap(), nullptr) << c.name;
    }
    // The same picture whole imports.
    const std::string path = Write(dir, "whole.bmp", SolidBmp(64, 64, 64));
    CMaterial material;
    ASSERT_TRUE(ImportBitmapFile(material, path, PADDED_WITH_MIPS));
    EXPECT_EQ(material.GetPrimaryBitmap()->GetWidth(), 64u);
}

// Padding to squares and powers of two stops at the device's largest texture: a wider picture is
// scaled down to it first, whichever importer reads it.
TEST(HostileImport, PaddingStopsAtTheLargestTexture)
{
    test::TempDir dir;
    EXPECT_EQ(GetLargestTextureSide(), 2048u) << "before any device";
    {
        // One row one texel wider than the default limit.
        const std::string path = Write(dir, "row.tga", Targa(2, 2049, 1, std::vector<uint8_t>(2049 * 3, 9)));
        CMaterial material;
        test::LogCapture log;
        ASSERT_TRUE(ImportTarga(material, path, CREATE_POW2));
        const CTextureBitmap& bitmap = *material.GetPrimaryBitmap();
        EXPECT_EQ(bitmap.GetWidth(), 2048u);
        EXPECT_EQ(bitmap.GetHeight(), 1u);
        EXPECT_TRUE(log.Contains("of 2049 x 1 is scaled to 2048 x 1")) << log.Text();
    }
    // A device limit that is no power of two pads to the power below it.
    ScopedLargestTexture limit(100);
    EXPECT_EQ(GetLargestTextureSide(), 64u);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool bTarga;
        uint32_t flags, width, height;
    };
    std::vector<uint8_t> rgb(100 * 3 * 3, 0x20);
    const Case cases[] = {
        {"wide.bmp", SolidBmp(100, 3, 3), false, PADDED_WITH_MIPS, 64, 64},
        {"wide.tga", Targa(2, 100, 3, rgb), true, PADDED_WITH_MIPS, 64, 64},
        {"widerle.tga", Targa(10, 100, 3, {0xFF, 1, 2, 3, 0xFF, 1, 2, 3, 0xAB, 1, 2, 3}), true, CREATE_IMPORT,
         64, 64},
        {"plain.tga", Targa(2, 100, 3, rgb), true, 0, 64, 3},
        {"small.bmp", SolidBmp(40, 3, 3), false, PADDED_WITH_MIPS, 64, 64},
    };
    for (const Case& c : cases)
    {
        const std::string path = Write(dir, c.name, c.bytes);
        CMaterial material;
        ASSERT_TRUE(c.bTarga ? ImportTarga(material, path, c.flags) : ImportBitmapFile(material, path, c.flags))
            << c.name;
        EXPECT_EQ(material.GetPrimaryBitmap()->GetWidth(), c.width) << c.name;
        EXPECT_EQ(material.GetPrimaryBitmap()->GetHeight(), c.height) << c.name;
    }
}
