// 8-bit BMP files: an image read from one is saved with its colour table, so that our reader and
// Python's PIL read the same colours back.
#include "ImageTestSupport.h"

#include "core/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imagetest;

namespace
{

// 7 x 5 indices of a 256-colour palette, written by PIL, with the colours each pixel shows.
const char* const kPilScript = R"(import sys
from PIL import Image
d = sys.argv[1]
w, h = 7, 5
im = Image.new('P', (w, h))
palette = []
for i in range(256):
    palette += [(i * 7) & 255, (255 - i * 3) & 255, (i * 13 + 40) & 255]
im.putpalette(palette)
for y in range(h):
    for x in range(w):
        im.putpixel((x, y), (x * 31 + y * 57 + 3) & 255)
im.save(d + '/pil.bmp')
with open(d + '/pil.txt', 'w') as f:
    rgb = im.convert('RGB')
    for y in range(h):
        for x in range(w):
            f.write('%d %d %d\n' % rgb.getpixel((x, y)))
)";

// The colours PIL sees in a file, one "r g b" line a pixel, top row first.
const char* const kPilReadScript = R"(import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/ours.bmp')
with open(d + '/mode.txt', 'w') as f:
    f.write(im.mode)
rgb = im.convert('RGB')
with open(d + '/ours.txt', 'w') as f:
    for y in range(rgb.height):
        for x in range(rgb.width):
            f.write('%d %d %d\n' % rgb.getpixel((x, y)))
)";

// Our colours of the image, as the lines PIL writes.
std::string OurColors(const CImage& image)
{
    std::string text;
    CImageImpl* impl = image.GetImpl();
    for (int32_t y = 0; y < impl->m_height; ++y)
        for (int32_t x = 0; x < impl->m_width; ++x)
        {
            uint32_t c = uint32_t(impl->GetPixel(x, y)); // 0x00BBGGRR
            text += std::to_string(c & 0xFF) + " " + std::to_string((c >> 8) & 0xFF) + " " +
                    std::to_string((c >> 16) & 0xFF) + "\n";
        }
    return text;
}

CImage Load(const std::string& path)
{
    return LoadImageFile(path.c_str());
}

} // namespace

TEST(IndexedBmp, SavedWithItsColourTableAndReadBackByUsAndPil)
{
    const std::string python = PythonWithPil();
    if (python.empty())
        FAIL() << "python3 with PIL is missing (./test installs it)";
    test::TempDir dir;
    ASSERT_EQ(RunPython(dir, kPilScript, python), 0);
    const std::string expected = dir.ReadFile("pil.txt");

    CImage image = Load(dir / "pil.bmp");
    ASSERT_FALSE(image.IsEmpty());
    ASSERT_TRUE(image.GetImpl()->m_flags & IMAGE_VALID);
    ASSERT_EQ(image.GetImpl()->m_colorBits, 8);
    ASSERT_EQ(OurColors(image), expected);

    ASSERT_TRUE(image.GetImpl()->SaveFile((dir / "ours.bmp").c_str()));
    const std::vector<uint8_t> file = Bytes(dir.ReadFile("ours.bmp"));
    // Headers, the 1,024-byte table, then rows of 7 indices padded to 8.
    ASSERT_EQ(file.size(), 54u + 1024u + 8u * 5u);
    EXPECT_EQ(file[10] | file[11] << 8, 1078);
    EXPECT_EQ(file[28], 8);
    // Entry 1 of the table: blue, green, red, zero.
    EXPECT_EQ(file[58], 53);
    EXPECT_EQ(file[59], 252);
    EXPECT_EQ(file[60], 7);
    EXPECT_EQ(file[61], 0);

    CImage back = Load(dir / "ours.bmp");
    ASSERT_FALSE(back.IsEmpty());
    ASSERT_TRUE(back.GetImpl()->m_flags & IMAGE_VALID);
    EXPECT_EQ(back.GetImpl()->m_colorBits, 8);
    EXPECT_EQ(OurColors(back), expected);

    ASSERT_EQ(RunPython(dir, kPilReadScript, python), 0);
    EXPECT_EQ(dir.ReadFile("mode.txt"), "P");
    EXPECT_EQ(dir.ReadFile("ours.txt"), expected);
}
