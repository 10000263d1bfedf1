/*
 * Checks how CMaterial imports Targa, bitmap and compressed-texture files, and how it writes Targa
 * files. A typical test builds the file's bytes in memory, puts them in its own temporary
 * directory, loads them through a CFileReference and compares the primary bitmap with values
 * worked out by hand. Targa is also checked against PIL in both directions: a Python script and
 * the test exchange pictures as raw RGBA .bin files, which FromRGBA turns into the same 0xAARRGGBB
 * words that Colors returns. Row order matters throughout, because the importer keeps the file's
 * order and the expected rows are flipped where the file starts at the bottom.
 */
#include "image/Material.h"

#include "MaterialTestSupport.h"
#include "app/Settings.h"
#include "core/Files.h"
#include "core/MobFile.h"
#include "image/ColorQuantizer.h"
#include "image/GenericDib.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace materialtest;

namespace
{

// Bit of the descriptor, the last header byte at offset 17, that says the first stored row is the
// top one. When it is clear, the bottom row comes first.
constexpr uint32_t TARGA_ORIGIN_TOP = 0x20;

// An 18-byte Targa header.
Bytes TargaHeader(uint8_t type, uint32_t width, uint32_t height, uint8_t depth, uint8_t idLength = 0)
{
    Bytes b;
    // The fields add up to 18 bytes: 1+1+1 for id length, colour map type and image type, 2+2+1
    // for the colour map, 2+2 for the origin, 2+2 for the size, 1+1 for depth and descriptor.
    // Width and height are stored in 16 bits. The descriptor is 0, so files made here claim a
    // bottom origin and no alpha bits.
    b.U8(idLength).U8(0).U8(type).U16(0).U16(0).U8(0).U16(0).U16(0).U16(width).U16(height).U8(depth).U8(0);
    return b;
}

bool LoadTargaFile(CMaterial& material, const std::string& path, uint32_t flags = 0)
{
    CFileReference reference(path.c_str(), -1, -1);
    return material.LoadTarga(reference, flags);
}

// Colours of the picture in file row order, as 0xAARRGGBB.
std::vector<uint32_t> Colors(const CTextureBitmap& bitmap)
{
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y)
        for (uint32_t x = 0; x < bitmap.GetWidth(); ++x)
            out.push_back(bitmap.GetPixelColor(int32_t(x), int32_t(y)));
    return out;
}

// RGBA bytes, top row first, as 0xAARRGGBB words.
std::vector<uint32_t> FromRGBA(const std::string& bytes)
{
    std::vector<uint32_t> out;
    // Going through uint8_t first matters where char is signed: a byte 0xFF would otherwise widen
    // to 0xFFFFFFFF and swamp the other channels. Bytes 10 20 30 FF (hex) become 0xFF102030. Fewer
    // than four bytes left at the end are dropped.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        out.push_back(uint32_t(uint8_t(bytes[i + 3])) << 24 | uint32_t(uint8_t(bytes[i])) << 16 |
                      uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]));
    return out;
}

// Reverses the order of rows and leaves each row's pixels as they are. The width must not be zero
// and should divide the pixel count: 91 pixels at width 13 give 7 rows, and the first one copied
// starts at pixel 78.
std::vector<uint32_t> FlipRows(const std::vector<uint32_t>& pixels, uint32_t width)
{
    std::vector<uint32_t> out;
    // The test runs before the decrement, so the unsigned counter visits rows-1 down to 0 and the
    // loop ends without wrapping. An empty picture gives no pass at all.
    for (size_t row = pixels.size() / width; row-- > 0;)
        out.insert(out.end(), pixels.begin() + ptrdiff_t(row * width),
                   pixels.begin() + ptrdiff_t((row + 1) * width));
    return out;
}

// Writes the script into the test's directory as peer.py and passes that directory as sys.argv[1],
// where both sides leave their files. A result of 0 means that Python ran to its end; callers
// assert this before they read any .bin file.
int RunScript(const test::TempDir& dir, const std::string& python, const std::string& script)
{
    const std::string path = dir.WriteFile("peer.py", script);
    return std::system((python + " '" + path + "' '" + dir.Path() + "'").c_str());
}

} // namespace

// ---- Targa import ----

TEST(TargaImport, RunLengthPacketsRepeatAndCopy)
{
    test::TempDir dir;
    Bytes b = TargaHeader(10, 7, 1, 24);
    // The top bit of a packet head marks a run, and the low seven bits hold the count less one:
    // 0x83 is a run of 3 + 1 = 4 pixels, 0x02 a literal packet of 2 + 1 = 3. Together they fill
    // the width of 7 exactly.
    b.U8(0x83).U8(10).U8(20).U8(30);                                  // one pixel, four times
    b.U8(0x02).U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).U8(7).U8(8).U8(9); // three pixels
    const std::string path = dir.WriteFile("dir/rle.tga", b.String());
    CMaterial material;
    ASSERT_TRUE(LoadTargaFile(material, path));
    EXPECT_STREQ(material.GetName(), "rle.tga");
    EXPECT_EQ(material.m_materialFlags & 0x8800u, 0x8800u);
    const CTextureBitmap& bitmap = *material.GetPrimaryBitmap();
    ASSERT_EQ(bitmap.GetBitsPerPixel(), 32u);
    // File pixels are blue, green, red, so 10 20 30 turns into red 0x1E, green 0x14, blue 0x0A. A
    // 24-bit source has no alpha, and the import fills it with 0xFF.
    const std::vector<uint32_t> expected = {0xFF1E140A, 0xFF1E140A, 0xFF1E140A, 0xFF1E140A,
                                            0xFF030201, 0xFF060504, 0xFF090807};
    EXPECT_EQ(Colors(bitmap), expected);
    EXPECT_EQ(bitmap.GetAlphaMask(), ARGB_ALPHA_MASK);
}

TEST(TargaImport, RawPixelsStartAfterTheIdAndKeepFileRowOrder)
{
    test::TempDir dir;
    Bytes b = TargaHeader(2, 2, 2, 32, 3);
    // Three id bytes, matching the idLength of 3 in the header. If the reader did not skip them,
    // every colour below would be off by three bytes.
    b.U8('i').U8('d').U8('!');
    b.U32(0x80010203).U32(0x00040506).U32(0xFF070809).U32(0x7F0A0B0C);
    const std::string path = dir.WriteFile("raw32.tga", b.String());
    CMaterial material;
    ASSERT_TRUE(LoadTargaFile(material, path));
    EXPECT_EQ(Colors(*material.GetPrimaryBitmap()),
              (std::vector<uint32_t>{0x80010203, 0x00040506, 0xFF070809, 0x7F0A0B0C}));
    EXPECT_TRUE(material.m_renderFlags & RENDER_HAS_ALPHA);

    // 24 bits without alpha; the data set's flags make it 8 x 8 ARGB with a chain.
    Bytes c = TargaHeader(2, 2, 1, 24);
    c.U8(1).U8(2).U8(3).U8(4).U8(5).U8(6);
    const std::string path24 = dir.WriteFile("raw24.tga", c.String());
    // The same material is loaded a second time on purpose: the first picture set
    // RENDER_HAS_ALPHA, and the check at the end shows that the new import clears it. The 2 x 1
    // picture grows to 8 x 8, whose chain is 8, 4, 2 and 1 texels wide, hence four levels.
    ASSERT_TRUE(LoadTargaFile(material, path24, CREATE_IMPORT));
    const CTextureBitmap& bitmap = *material.GetPrimaryBitmap();
    EXPECT_EQ(bitmap.GetWidth(), 8u);
    EXPECT_EQ(bitmap.GetLevelCount(), 4u);
    EXPECT_EQ(bitmap.GetPixelColor(0, 0), 0xFF030201u);
    EXPECT_FALSE(material.m_renderFlags & RENDER_HAS_ALPHA);
}

TEST(TargaImport, WrongTypesAreRefusedWithTheBoxOnlyWhenWindowed)
{
    test::TempDir dir;
    struct Case
    {
        uint8_t type;
        uint8_t depth;
    };
    // Types 1 and 9 are palettized and 3 and 11 grey, so the type itself is refused. Types 2 and
    // 10 are true colour, but come here with depths other than 24 or 32. The last entry has
    // neither a picture type nor a depth.
    const Case cases[] = {{1, 8}, {3, 8}, {9, 8}, {11, 8}, {2, 16}, {10, 8}, {2, 15}, {0, 0}};
    for (const Case& c : cases)
    {
        // Packs both values into one number for the failure message: type 2 with depth 16 shows as
        // 216.
        SCOPED_TRACE(int(c.type) * 100 + c.depth);
        Bytes b = TargaHeader(c.type, 1, 1, c.depth);
        // Four bytes of pixel data are enough for the single pixel at each depth listed, so the
        // refusal comes from the header and not from a short file.
        b.U32(0);
        const std::string path = dir.WriteFile("bad.tga", b.String());
        CMaterial material;
        test::LogCapture log;
        // No settings are installed during this loop, and the empty stderr shows that no box
        // appears then. Each capture has to be ended by GetCapturedStderr before the next one
        // starts, since the framework allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(LoadTargaFile(material, path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(log.Contains("Error Loading Targa - Must be 24 or 32 bit true color (no palletes)!\n"));
        EXPECT_EQ(material.GetPrimaryBitmap(), nullptr);
    }

    const std::string path = dir.WriteFile("palette.tga", TargaHeader(1, 1, 1, 8).String());
    CSettings settings;
    SetSettings(&settings);
    for (bool fullScreen : {false, true})
    {
        GetVideoSettings()->m_fullScreen = fullScreen ? 1 : 0;
        CMaterial material;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(LoadTargaFile(material, path));
        const std::string shown = testing::internal::GetCapturedStderr();
        // Compares two booleans: the box text must be present when windowed and absent in full
        // screen. The load itself fails in both modes.
        EXPECT_EQ(shown.find("MessageBox: " + path +
                             ": Targa must be uncompressed true color! (24 or 32 bit)") != std::string::npos,
                  !fullScreen)
            << shown;
    }
    // The settings object is a local of this test, so its address must not stay installed after
    // the test returns. The checks in the loop are EXPECT, which carry on after a failure, so this
    // reset is still reached; an ASSERT there would return early and skip it.
    SetSettings(nullptr);
}

TEST(TargaImport, ShortFilesFail)
{
    test::TempDir dir;
    Bytes rle = TargaHeader(10, 4, 2, 32);
    // Head 0x87 is a run of 7 + 1 = 8 pixels, which covers the whole 4 x 2 picture with one 32-bit
    // colour. The complete file is 18 + 5 = 23 bytes.
    rle.U8(0x87).U32(0x11223344);
    Bytes raw = TargaHeader(2, 4, 2, 24);
    // 4 x 2 pixels of 3 bytes need 24 bytes, so the complete file is 42 bytes long.
    for (int i = 0; i < 24; ++i)
        raw.U8(i);
    for (const Bytes& whole : {rle, raw})
    {
        // Tries each proper prefix, from the empty file to one byte short, so cuts fall inside the
        // header, at its end and inside the pixel data. The whole file is loaded afterwards to
        // prove that the cut alone caused the failures.
        for (size_t cut = 0; cut < whole.data.size(); ++cut)
        {
            const std::string path = dir.WriteFile(
                "cut.tga", std::string(whole.data.begin(), whole.data.begin() + ptrdiff_t(cut)));
            CMaterial material;
            test::LogCapture log;
            EXPECT_FALSE(LoadTargaFile(material, path)) << cut;
        }
        const std::string path = dir.WriteFile("whole.tga", whole.String());
        CMaterial material;
        EXPECT_TRUE(LoadTargaFile(material, path));
    }
    CMaterial material;
    test::LogCapture log;
    EXPECT_FALSE(LoadTargaFile(material, dir / "missing.tga"));
    // A width of 0 with an otherwise valid header must fail too, rather than produce a bitmap
    // without pixels.
    const std::string empty = dir.WriteFile("empty.tga", TargaHeader(2, 0, 5, 24).String());
    EXPECT_FALSE(LoadTargaFile(material, empty));
}

TEST(TargaImport, FilesWrittenByPilImportWithEqualPixels)
{
    const std::string python = PythonWith("PIL.Image");
    if (python.empty())
        FAIL() << "python3 with PIL is missing (./test installs it)";
    test::TempDir dir;
    // Saves each picture plain and run-length coded, along with its RGBA bytes from the top row
    // down as the reference. The RGB version goes through convert('RGBA'), which makes its alpha
    // 255, the same value the importer fills in. The size of 13 x 7 must agree with the width
    // given to FlipRows below.
    const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
w, h = 13, 7
rgba = Image.new('RGBA', (w, h))
for y in range(h):
    for x in range(w):
        a = 255 if x < 6 else (x * 40) % 256
        # runs of equal pixels give the run-length coder something to do
        rgba.putpixel((x, y), ((x // 3) * 50 % 256, y * 30 % 256, (x + y) * 9 % 256, a))
rgb = rgba.convert('RGB')
for name, image in (('rgb', rgb), ('rgba', rgba)):
    image.save(d + '/' + name + '.tga')
    image.save(d + '/' + name + '_rle.tga', compression='tga_rle')
    open(d + '/' + name + '.bin', 'wb').write(image.convert('RGBA').tobytes())
)";
    ASSERT_EQ(RunScript(dir, python, script), 0);
    for (const char* name : {"rgb", "rgba"})
    {
        const std::vector<uint32_t> expected = FromRGBA(dir.ReadFile(std::string(name) + ".bin"));
        for (const char* suffix : {"", "_rle"})
        {
            SCOPED_TRACE(std::string(name) + suffix);
            const std::string file = std::string(name) + suffix + ".tga";
            const std::string bytes = dir.ReadFile(file);
            ASSERT_GT(bytes.size(), 18u);
            // Byte 2 is the image type. Checking it proves that PIL really produced a run-length
            // file for the "_rle" names; otherwise both passes could test the same plain format.
            EXPECT_EQ(uint8_t(bytes[2]), *suffix ? 10 : 2);
            CMaterial material;
            ASSERT_TRUE(LoadTargaFile(material, dir / file));
            // The importer keeps the file's row order; PIL wrote the bottom row first unless told.
            const bool topFirst = (uint8_t(bytes[17]) & TARGA_ORIGIN_TOP) != 0;
            EXPECT_EQ(Colors(*material.GetPrimaryBitmap()), topFirst ? expected : FlipRows(expected, 13));
        }
    }
}

// ---- Targa writer ----

TEST(TargaWriter, HeaderAndPixelsByteForByte)
{
    test::TempDir dir;
    auto material = MakeMaterial(3, 2, 0, Pattern);
    const std::string path = dir / "out.tga";
    ASSERT_TRUE(material->SaveTarga(path.c_str(), false, 0));
    const std::string bytes = dir.ReadFile("out.tga");
    ASSERT_EQ(bytes.size(), 18u + 3 * 2 * 4);
    const Bytes header = TargaHeader(2, 3, 2, 32);
    // The descriptor is left out of this comparison because TargaHeader writes 0 there, while the
    // writer stores 8, the number of alpha bits, with the origin bit clear.
    EXPECT_EQ(bytes.substr(0, 17), header.String().substr(0, 17));
    EXPECT_EQ(uint8_t(bytes[17]), 8);
    uint32_t first;
    std::memcpy(&first, bytes.data() + 18, 4);
    EXPECT_EQ(first, Pattern(0, 0));
    // The writer must leave no ".writing" file next to the finished one after a successful save.
    EXPECT_FALSE(FileExists((path + ".writing").c_str()));

    // Saving over the existing file with the flip set puts the last row first. The picture has two
    // rows, so the first stored pixel is now the one at (0, 1).
    ASSERT_TRUE(material->SaveTarga(path.c_str(), true, 0));
    std::memcpy(&first, dir.ReadFile("out.tga").data() + 18, 4);
    EXPECT_EQ(first, Pattern(0, 1));
}

TEST(TargaWriter, FailuresLeaveTheOldFile)
{
    test::TempDir dir;
    auto material = MakeMaterial(4, 4, 0, Pattern);
    test::LogCapture log;
    EXPECT_FALSE(material->SaveTarga((dir / "no/such/folder/x.tga").c_str(), false, 0));
    EXPECT_TRUE(log.Contains("Error Creating File - Check Path and File Exists!\n"));
    const std::string kept = dir.WriteFile("kept.tga", "old");
    EXPECT_FALSE(material->SaveTarga(kept.c_str(), false, 3)); // no such level
    // Read before the next save attempt, so it shows the effect of the missing level alone: the
    // old content survives.
    EXPECT_EQ(dir.ReadFile("kept.tga"), "old");
    CMaterial empty;
    EXPECT_FALSE(empty.SaveTarga(kept.c_str(), false, 0));
}

TEST(TargaWriter, OtherFormatsAreConvertedAndFreedPixelsReloaded)
{
    test::TempDir dir;
    // 24 bits: the writer makes it 32-bit ARGB first.
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
    CMaterial material;
    material.CreateFromPixels(pixels.data(), 3, 2, 1, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, 0, 0,
                              "rgb", true);
    const std::string tex = dir / "rgb.tex";
    ASSERT_TRUE(material.WriteFile(tex.c_str()));
    // The material gets a file name to reload from before its pixels are freed. SaveTarga then has
    // to fetch them from the .tex file, as nothing is left in memory to write.
    material.AddFileRefName(tex.c_str());
    material.GetPrimaryBitmap()->FreePixelData();
    ASSERT_TRUE(material.SaveTarga((dir / "rgb.tga").c_str(), false, 0));
    const std::string bytes = dir.ReadFile("rgb.tga");
    ASSERT_EQ(bytes.size(), 18u + 8);
    EXPECT_EQ(uint8_t(bytes[16]), 32);
    uint32_t second;
    // Offset 22 is the header's 18 bytes plus one 4-byte pixel. The second source pixel is 4, 5, 6
    // in blue, green, red order, which gives 0xFF060504 once opaque alpha is added.
    std::memcpy(&second, bytes.data() + 22, 4);
    EXPECT_EQ(second, 0xFF060504u);
}

TEST(TargaWriter, PilReadsOurFilesWithEqualPixels)
{
    const std::string python = PythonWith("PIL.Image");
    if (python.empty())
        FAIL() << "python3 with PIL is missing (./test installs it)";
    test::TempDir dir;
    const uint32_t width = 8, height = 4;
    // The alpha term reaches at most 7 * 30 + 3 = 213, so it fits in the top byte without
    // overflow.
    auto color = [](uint32_t x, uint32_t y) { return (x * 30 + y) << 24 | Pattern(x, y); };
    auto truecolor = MakeMaterial(width, height, 0, color);
    // Four colours by quadrant, indexed through a palette.
    const std::vector<uint32_t> quads = {0xFF102030, 0x80405060, 0xFF708090, 0x40A0B0C0};
    // Column half plus twice the row half picks the colour: (5, 3) gives 1 + 1 * 2 = 3, hence
    // 0x40A0B0C0. The lambda refers to quads, which has to stay alive while the lambda is in use.
    auto quad = [&](uint32_t x, uint32_t y) { return quads[(x / 4) + (y / 2) * 2]; };
    auto palettized = MakeMaterial(width, height, 0, quad);
    // The palette holds exactly the four colours of the picture, so the conversion loses nothing
    // and the comparison below can demand equal pixels.
    palettized->GetPrimaryBitmap()->ConvertToPalettized(CQuantizedPalette(quads));
    ASSERT_TRUE(palettized->GetPrimaryBitmap()->GetFlags() & BITMAP_PALETTIZED);

    std::vector<std::string> names;
    for (bool flip : {false, true})
    {
        for (CMaterial* m : {truecolor.get(), palettized.get()})
        {
            names.push_back(std::string(m == truecolor.get() ? "true" : "index") + (flip ? "_flip" : ""));
            ASSERT_TRUE(m->SaveTarga((dir / (names.back() + ".tga")).c_str(), flip, 0));
        }
    }
    // The names in the script must match those collected by the loop above; a new variant has to
    // be added in both places. The output is plain RGBA, so true-colour and palettized files are
    // compared in the same way.
    const std::string script = R"(
import sys
from PIL import Image, ImagePalette
d = sys.argv[1]
for name in ('true', 'index', 'true_flip', 'index_flip'):
    image = Image.open(d + '/' + name + '.tga')
    # This PIL reads a 32-bit colour map but cannot apply it in its blue-first order: reorder it.
    if image.mode == 'P' and image.palette.rawmode == 'BGRA':
        raw = image.palette.palette
        rgba = b''.join(bytes((raw[i + 2], raw[i + 1], raw[i], raw[i + 3])) for i in range(0, len(raw), 4))
        image.palette = ImagePalette.raw('RGBA', rgba)
    open(d + '/' + name + '.bin', 'wb').write(image.convert('RGBA').tobytes())
)";
    ASSERT_EQ(RunScript(dir, python, script), 0);
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        const bool flip = name.find("flip") != std::string::npos;
        std::vector<uint32_t> ours;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                ours.push_back(name[0] == 't' ? color(x, y) : quad(x, y));
        // Descriptor 8 puts the origin at the bottom: PIL shows our rows upside down unless flipped.
        EXPECT_EQ(FromRGBA(dir.ReadFile(name + ".bin")), flip ? ours : FlipRows(ours, width));
    }
}

// ---- image-library import ----

TEST(BitmapFileImport, BmpFromTheImageLibrary)
{
    test::TempDir dir;
    CImage image = CreateImage(5, 3, 24);
    auto* dib = static_cast<QZGenericDibImpl*>(image.GetImpl());
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
        {
            uint8_t* p = dib->PixelAt(x, y);
            // Each channel follows a different formula, and red runs from 100 to 114 with a
            // separate value for each pixel, so swapped channels, rows or columns would show up.
            p[0] = uint8_t(x * 10); // blue
            p[1] = uint8_t(y * 20);
            p[2] = uint8_t(x + y * 5 + 100);
        }
    const std::vector<uint8_t> bmp = dib->EncodeBmp();
    const std::string path = dir.WriteFile("pic.bmp", std::string(bmp.begin(), bmp.end()));
    CMaterial material;
    CFileReference reference(path.c_str(), -1, -1);
    ASSERT_TRUE(material.LoadBitmapFile(reference, 0));
    EXPECT_STREQ(material.GetName(), "pic.bmp");
    EXPECT_TRUE(material.m_materialFlags & MATERIAL_FROM_BITMAP_FILE);
    const CTextureBitmap& bitmap = *material.GetPrimaryBitmap();
    // Red sits in the lowest byte and blue in the third, the reverse of the Targa import. The raw
    // texel at (2, 1) is therefore 0x14146B, while GetPixelColor puts the channels in the usual
    // order and reports 0xFF6B1414, opaque because there is no alpha mask.
    EXPECT_EQ(bitmap.GetRedMask(), 0xFFu);
    EXPECT_EQ(bitmap.GetBlueMask(), 0xFF0000u);
    EXPECT_EQ(bitmap.GetAlphaMask(), 0u);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
        {
            EXPECT_EQ(Texel(bitmap, 0, uint32_t(x), uint32_t(y)),
                      uint32_t(x + y * 5 + 100) | uint32_t(y * 20) << 8 | uint32_t(x * 10) << 16);
            EXPECT_EQ(bitmap.GetPixelColor(x, y), 0xFF000000u | uint32_t(x + y * 5 + 100) << 16 |
                                                      uint32_t(y * 20) << 8 | uint32_t(x * 10));
        }

    // The importers' flags also convert it to standard ARGB.
    test::LogCapture log;
    ASSERT_TRUE(material.LoadBitmapFile(reference, CREATE_IMPORT));
    EXPECT_TRUE(log.Contains("CMaterial: Converting input into standard 32bit ARGB format.\n"));
    EXPECT_EQ(material.GetPrimaryBitmap()->GetPixelColor(0, 0), 0xFF640000u);
}

TEST(BitmapFileImport, OtherDepthsAndGarbageFail)
{
    test::TempDir dir;
    CImage image = CreateImage(4, 4, 16);
    const std::vector<uint8_t> bmp = static_cast<QZGenericDibImpl*>(image.GetImpl())->EncodeBmp();
    const std::string path = dir.WriteFile("deep.bmp", std::string(bmp.begin(), bmp.end()));
    // The material starts out with a picture, so the null check below can tell a released bitmap
    // from one that was never there.
    auto material = SolidMaterial(2, 2, 0xFF00FF00);
    test::LogCapture log;
    CFileReference reference(path.c_str(), -1, -1);
    EXPECT_FALSE(material->LoadBitmapFile(reference, 0));
    EXPECT_TRUE(log.Contains("Bitmap Must be 24 or 32 bit color!"));
    EXPECT_EQ(material->GetPrimaryBitmap(), nullptr); // released before loading

    for (const std::string& bytes : {std::string("BM garbage"), std::string(), std::string(100, '\xff')})
    {
        const std::string garbage = dir.WriteFile("garbage.bmp", bytes);
        CFileReference bad(garbage.c_str(), -1, -1);
        EXPECT_FALSE(material->LoadBitmapFile(bad, 0));
    }
}

// ---- compressed-image import ----

namespace
{
// Fields of the short header, with defaults that describe a valid 8 x 8 dxt1 file with one level:
// 2 x 2 blocks of 8 bytes, so 32 bytes of data. The tests change just the fields they are about.
// The magic must point to at least four readable bytes, because the terminating zero is written as
// its fourth.
struct Compressed
{
    const char* magic = "dds";
    uint32_t width = 8, height = 8, levels = 1, pixelFlags = 0x4, bits = 0;
    char code[4] = {'d', 'x', 't', '1'};
    uint32_t masks[4] = {0, 0, 0, 0};
};

std::vector<uint8_t> CompressedFile(const Compressed& c, const std::vector<uint8_t>& data)
{
    Bytes b;
    b.Raw(c.magic, 4);
    // 27 words plus the 4-byte magic make a header of 112 bytes, where the data begins. Words not
    // set below stay zero.
    uint32_t words[27] = {};
    words[2] = c.height;
    words[3] = c.width;
    words[6] = c.levels;
    words[15] = c.pixelFlags;
    std::memcpy(&words[16], c.code, 4);
    words[17] = c.bits;
    std::memcpy(&words[18], c.masks, 16);
    for (uint32_t w : words)
        b.U32(w);
    b.Raw(data);
    return b.data;
}

// The step of 7 is odd, so the values do not repeat within 256 bytes. Data read from a wrong
// offset therefore fails the comparison.
std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = uint8_t(i * 7 + 1);
    return data;
}

bool LoadCompressed(CMaterial& material, const test::TempDir& dir, const std::vector<uint8_t>& bytes)
{
    // Each call overwrites the same file, and its last path part is the material name that the
    // tests expect.
    const std::string path = dir.WriteFile("tex/image.dds", std::string(bytes.begin(), bytes.end()));
    CFileReference reference(path.c_str(), -1, -1);
    return material.LoadCompressedTexture(reference);
}
} // namespace

TEST(CompressedImport, BlockAndPlainLevels)
{
    test::TempDir dir;
    struct Case
    {
        const char* what;
        Compressed header;
        std::vector<uint32_t> offsets;
        uint32_t total;
        uint32_t flag;
        uint32_t bits;
    };
    std::vector<Case> cases;
    {
        Compressed c;
        c.levels = 3; // 8 x 8, 4 x 4, 2 x 2: 4 blocks, 1 block, at least 1 block
        // Blocks of 8 bytes give levels of 32, 8 and 8 bytes. The 2 x 2 level still takes a full
        // block, so the total is 48.
        cases.push_back({"dxt1", c, {0, 32, 40}, 48, BITMAP_DXT1, 0});
    }
    {
        Compressed c;
        std::memcpy(c.code, "dxt5", 4);
        c.magic = "DDS";
        c.width = 4;
        c.height = 12;
        c.levels = 2; // 4 x 12 (3 blocks), 2 x 6 (2 blocks)
        // Blocks of 16 bytes: 3 * 16 = 48 for the first level and 2 * 16 = 32 for the second,
        // since a height of 6 rounds up to two blocks.
        cases.push_back({"dxt5, upper-case magic", c, {0, 48}, 80, BITMAP_DXT5, 8});
    }
    {
        Compressed c;
        std::memcpy(c.code, "dxt3", 4);
        c.width = c.height = 4;
        cases.push_back({"dxt3", c, {0}, 16, BITMAP_DXT3, 8});
    }
    {
        Compressed c;
        c.pixelFlags = 0x40;
        c.bits = 32;
        c.width = 4;
        c.height = 2;
        c.levels = 3; // 4 x 2, 2 x 1, 1 x 1
        const uint32_t argb[4] = {ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK};
        std::memcpy(c.masks, argb, 16);
        // At 4 bytes a texel the levels take 32, 8 and 4 bytes. The height is already 1 at the
        // second level and stays there instead of dropping to 0.
        cases.push_back({"plain 32 bits", c, {0, 32, 40}, 44, 0, 32});
    }
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        const std::vector<uint8_t> data = Counting(k.total);
        CMaterial material;
        ASSERT_TRUE(LoadCompressed(material, dir, CompressedFile(k.header, data)));
        EXPECT_STREQ(material.GetName(), "image.dds");
        const CTextureBitmap& bitmap = *material.GetPrimaryBitmap();
        EXPECT_EQ(bitmap.GetFlags() & BITMAP_DXT_FORMATS, k.flag);
        EXPECT_EQ(bitmap.GetBitsPerPixel(), k.bits);
        EXPECT_EQ(bitmap.GetWidth(), k.header.width);
        EXPECT_EQ(bitmap.GetHeight(), k.header.height);
        ASSERT_EQ(bitmap.GetLevelCount(), k.offsets.size());
        ASSERT_EQ(bitmap.GetDataSize(), k.total);
        for (size_t i = 0; i < k.offsets.size(); ++i)
            EXPECT_EQ(bitmap.GetLevelOffsets()[i], k.offsets[i]);
        EXPECT_EQ(std::memcmp(bitmap.GetPixelData(), data.data(), k.total), 0);
        EXPECT_EQ(bitmap.GetAlphaMask(), k.header.masks[3]);
    }
}

// The full 124-byte header that surface writers put after the magic, data at 128.
std::vector<uint8_t> FullHeaderFile(uint32_t width, uint32_t height, uint32_t levels, bool levelsFlag,
                                    const char* code, uint32_t bits, const uint32_t masks[4],
                                    const std::vector<uint8_t>& data)
{
    Bytes b;
    b.Raw("DDS ", 4);
    // 31 words are the 124 bytes named in the first of them, and with the magic the data starts at
    // 128. The pixel format fields lie four words later than in the short header: flags at 19
    // instead of 15, masks at 22 instead of 18.
    uint32_t words[31] = {};
    words[0] = 124;
    words[1] = 0x1007 | (levelsFlag ? 0x20000u : 0u);
    words[2] = height;
    words[3] = width;
    words[6] = levels;
    words[18] = 32;
    // A null code selects plain pixels described by the bit count and masks; otherwise the
    // four-character code decides the format.
    words[19] = code ? 0x4 : 0x40;
    if (code)
        std::memcpy(&words[20], code, 4);
    words[21] = bits;
    for (int i = 0; i < 4; ++i)
        words[22 + i] = masks[i];
    words[26] = 0x1000;
    for (uint32_t w : words)
        b.U32(w);
    b.Raw(data);
    return b.data;
}

TEST(CompressedImport, TheFullHeaderOfSurfaceWritersLoadsToo)
{
    test::TempDir dir;
    const uint32_t none[4] = {0, 0, 0, 0};
    const uint32_t xrgb[4] = {ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, 0};
    struct Case
    {
        const char* what;
        std::vector<uint8_t> file;
        uint32_t flag, bits, levels, total, alphaMask;
    };
    const std::vector<uint8_t> blocks = Counting(48);
    const std::vector<uint8_t> plain = Counting(4 * 2 * 4);
    // The second case reuses the 48 bytes of the first, but without the flag the count of 3 is
    // ignored and 32 bytes are taken. The third has a count of 0, also unflagged, and still yields
    // one level.
    const Case cases[] = {
        {"DXT1 with three levels", FullHeaderFile(8, 8, 3, true, "DXT1", 0, none, blocks), BITMAP_DXT1, 0, 3, 48,
         0},
        {"a level count without its flag is one level", FullHeaderFile(8, 8, 3, false, "DXT1", 0, none, blocks),
         BITMAP_DXT1, 0, 1, 32, 0},
        {"plain 32 bits without alpha", FullHeaderFile(4, 2, 0, false, nullptr, 32, xrgb, plain), 0, 32, 1, 32, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        CMaterial material;
        ASSERT_TRUE(LoadCompressed(material, dir, k.file));
        const CTextureBitmap& bitmap = *material.GetPrimaryBitmap();
        EXPECT_EQ(bitmap.GetFlags() & BITMAP_DXT_FORMATS, k.flag);
        EXPECT_EQ(bitmap.GetBitsPerPixel(), k.bits);
        EXPECT_EQ(bitmap.GetLevelCount(), k.levels);
        ASSERT_EQ(bitmap.GetDataSize(), k.total);
        EXPECT_EQ(std::memcmp(bitmap.GetPixelData(), k.file.data() + 128, k.total), 0) << "data starts at 128";
        EXPECT_EQ(bitmap.GetAlphaMask(), k.alphaMask);
    }
    // Our short header with the same words still reads its data at 112.
    Compressed shortHeader;
    CMaterial material;
    ASSERT_TRUE(LoadCompressed(material, dir, CompressedFile(shortHeader, Counting(32))));
    EXPECT_EQ(material.GetPrimaryBitmap()->GetPixelData()[0], Counting(32)[0]);
    // A full header cut inside its data, or with an unknown code, fails.
    EXPECT_FALSE(LoadCompressed(material, dir, FullHeaderFile(8, 8, 1, true, "DXT1", 0, none, Counting(31))));
    EXPECT_FALSE(LoadCompressed(material, dir, FullHeaderFile(8, 8, 1, true, "DXT6", 0, none, Counting(64))));
}

TEST(CompressedImport, BadFilesFail)
{
    test::TempDir dir;
    struct Case
    {
        const char* what;
        Compressed header;
        size_t dataSize;
    };
    std::vector<Case> cases;
    cases.push_back({"data one byte short", Compressed{}, 31});
    {
        Compressed c;
        c.magic = "bmp";
        cases.push_back({"other magic", c, 32});
    }
    {
        Compressed c;
        std::memcpy(c.code, "DXT1", 4);
        // The short header accepts lower-case codes; the same "DXT1" is valid in the full header
        // tested above.
        cases.push_back({"upper-case code", c, 32});
    }
    {
        Compressed c;
        std::memcpy(c.code, "dxt6", 4);
        cases.push_back({"unknown code", c, 32});
    }
    {
        Compressed c;
        c.pixelFlags = 0;
        c.bits = 12;
        // 8 x 8 texels of 12 bits would take 96 bytes, so with 1000 at hand the depth is the
        // reason for the failure.
        cases.push_back({"twelve bits", c, 1000});
    }
    {
        Compressed c;
        c.width = 0;
        cases.push_back({"no width", c, 32});
    }
    {
        Compressed c;
        c.levels = 40;
        // An 8 x 8 picture has four levels down to 1 x 1. Even 40 levels at one block each after
        // the first would fit, 32 + 39 * 8 = 344 bytes, so the level count itself must be
        // rejected.
        cases.push_back({"forty levels", c, 4096});
    }
    {
        Compressed c;
        c.width = c.height = 0x40000;
        // 0x10000 x 0x10000 blocks of 8 bytes are 2^35 bytes, which wraps to 0 in 32-bit
        // arithmetic. The size must not pass as small enough for the 32 bytes supplied.
        cases.push_back({"huge", c, 32});
    }
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        CMaterial material;
        test::LogCapture log;
        EXPECT_FALSE(LoadCompressed(material, dir, CompressedFile(k.header, Counting(k.dataSize))));
        EXPECT_EQ(material.GetPrimaryBitmap(), nullptr);
    }
    const std::vector<uint8_t> whole = CompressedFile(Compressed{}, Counting(32));
    // The header takes 112 bytes, so each cut from 0 to 110 ends inside it, and the load must fail
    // before any pixel data is reached.
    for (size_t cut = 0; cut < 112; cut += 5)
    {
        CMaterial material;
        test::LogCapture log;
        EXPECT_FALSE(LoadCompressed(material, dir,
                                    std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(cut))));
    }
}
