/*
 * Checks the generic image class with pictures built byte by byte: BMP, Targa and TIFF files go
 * through LoadImageFromMemory and the result is compared with Pattern, a colour computed from the
 * pixel's position. Spoiled and shortened copies follow, to see which ones load and which leave an
 * image without the valid flag. The blit and stretch tests then copy between bit depths and
 * compare with colours worked out by hand or by Quantised. The last part exchanges files with
 * Python's PIL, so reader and writer are not judged by each other alone. Colours appear in two
 * forms, the RGB struct and an integer with red in the low byte, and FromColorRef joins them.
 */
#include "ImageTestSupport.h"

#include "core/Files.h"
#include "image/PalettizedImage.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace imagetest;

namespace
{

// Stores the low 16 bits, low byte first. The vector is not grown, so it must already reach at +
// 2.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Low byte first, as BMP fields are stored. A negative number passed as uint32_t keeps its two's
// complement bits: -4 is written as FC FF FF FF.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A Targa header of type 2 or 10.
std::vector<uint8_t> TargaHeader(uint8_t type, int32_t width, int32_t height, uint8_t bits)
{
    // Bytes not set below stay 0, which means no id field, no colour map and, through the
    // descriptor in byte 17, bottom row first. The pixel data therefore starts right at byte 18.
    std::vector<uint8_t> b(18, 0);
    b[2] = type;
    Put16(b, 12, uint32_t(width));
    Put16(b, 14, uint32_t(height));
    b[16] = bits;
    return b;
}

// A 24-bit BMP with a 40-byte info header, pixels at the offset given (54 by default), bottom-up.
std::vector<uint8_t> MakeBmp24(int32_t width, int32_t height, uint32_t pixelOffset = 54)
{
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, and (15 + 3) & ~3
    // is 16.
    uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
    // Zero filling covers the row padding, the compression field at byte 30 and the gap left when
    // the pixel offset is past 54.
    std::vector<uint8_t> b(pixelOffset + rowBytes * uint32_t(height), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, pixelOffset);
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, 24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            RGB c = Pattern(x, y);
            // Turns the picture's row into the stored one: with height 3, row 0 at the top goes to
            // stored row 2, the last in the file.
            size_t at = pixelOffset + size_t(height - 1 - y) * rowBytes + size_t(x) * 3;
            b[at] = c.b;
            b[at + 1] = c.g;
            b[at + 2] = c.r;
        }
    return b;
}

// The order of the checks matters: the image must have an implementation before its flags are
// read, and the right size before its pixels are. A failed ASSERT leaves this helper but not the
// calling test, which carries on.
void ExpectPattern(const CImage& image, int32_t width, int32_t height)
{
    ASSERT_FALSE(image.IsEmpty());
    ASSERT_TRUE(image.GetImpl()->m_flags & IMAGE_VALID);
    ASSERT_EQ(image.GetImpl()->m_width, width);
    ASSERT_EQ(image.GetImpl()->m_height, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            ASSERT_EQ(Pixel24(image, x, y), Pattern(x, y)) << x << "," << y;
}

} // namespace

// ---- readers ----

TEST(GenericDibBmp, ReadsBottomUpRowsAtThePixelOffset)
{
    // 54 puts the pixels straight after the headers. 60 and 122 leave a gap of zeros, so a reader
    // that ignored the offset field would return shifted, partly black rows.
    for (uint32_t offset : {54u, 60u, 122u})
    {
        std::vector<uint8_t> data = MakeBmp24(5, 3, offset);
        CImage image = LoadImageFromMemory(data.data(), uint32_t(data.size()));
        EXPECT_TRUE(image.GetImpl()->m_flags & IMAGE_FROM_BMP);
        ExpectPattern(image, 5, 3);
    }
}

// Looks at the saved bytes themselves before loading them again, since a reader and a writer that
// shared a mistake would still round-trip.
TEST(GenericDibBmp, WriterRoundTripsAndDeclaresTheTrueSize)
{
    test::TempDir dir;
    CImage image = MakeImage24(5, 3, Pattern);
    ASSERT_TRUE(image.GetImpl()->SaveFile((dir / "out.bmp").c_str()));
    std::string file = dir.ReadFile("out.bmp");
    // 5 pixels of 3 bytes make 15, padded to 16. With pixels from byte 60 the file is 60 + 48 =
    // 108 bytes long.
    uint32_t rowBytes = 16;
    ASSERT_EQ(file.size(), 60 + rowBytes * 3);
    std::vector<uint8_t> bytes = Bytes(file);
    EXPECT_EQ(bytes[2] | bytes[3] << 8 | bytes[4] << 16, int(file.size()));
    EXPECT_EQ(bytes[10], 60);
    EXPECT_EQ(bytes[22], 3); // positive height: bottom row first
    // Byte 58 lies between the usual 54 bytes of headers and the pixels at 60.
    EXPECT_EQ(bytes[58], 40);
    // The first stored row is the picture's bottom row.
    RGB bottomLeft = Pattern(0, 2);
    // Comparing the first and third byte of the pixel shows blue stored first and red last.
    EXPECT_EQ(bytes[60], bottomLeft.b);
    EXPECT_EQ(bytes[62], bottomLeft.r);
    CImage back = LoadImageFromMemory(bytes.data(), uint32_t(bytes.size()));
    ExpectPattern(back, 5, 3);
}

TEST(GenericDibBmp, HostileDataLogsAndStaysInBounds)
{
    std::vector<uint8_t> good = MakeBmp24(4, 4);
    struct Case
    {
        const char* name;
        // Changes or shortens a copy of the good file in place.
        std::function<void(std::vector<uint8_t>&)> spoil;
        // Whether the loaded image must carry IMAGE_VALID. It is not looked at for the case cut
        // below 54 bytes, which must give an empty image.
        bool bValid;
    };
    // The good file is 102 bytes: 54 of headers and four rows of 12. The truncated case keeps 32
    // pixel bytes, two rows and part of a third, and still counts as valid. A negative height is
    // valid too, being the BMP way to store the top row first.
    std::vector<Case> cases = {
        {"pixel offset past the end", [](auto& b) { Put32(b, 10, 100000); }, false},
        {"truncated rows", [](auto& b) { b.resize(54 + 16 * 2); }, true},
        {"huge size",
         [](auto& b)
         {
             // 60000 x 60000 pixels of 3 bytes need 10.8 billion bytes, more than a 32-bit size
             // can hold.
             Put32(b, 18, 60000);
             Put32(b, 22, 60000);
         },
         false},
        {"zero width", [](auto& b) { Put32(b, 18, 0); }, false},
        {"odd bits", [](auto& b) { Put16(b, 28, 7); }, false},
        {"rle compression", [](auto& b) { Put32(b, 30, 1); }, false},
        {"negative height", [](auto& b) { Put32(b, 22, uint32_t(-4)); }, true},
        {"short header", [](auto& b) { b.resize(40); }, false},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> data = good;
        c.spoil(data);
        CImage image = LoadImageFromMemory(data.data(), uint32_t(data.size()));
        // Two kinds of refusal are told apart: data shorter than the headers gives an empty image,
        // while a complete header with unusable contents gives an image whose valid flag is clear.
        if (data.size() < 54)
        {
            EXPECT_TRUE(image.IsEmpty()) << c.name;
            continue;
        }
        ASSERT_FALSE(image.IsEmpty()) << c.name;
        EXPECT_EQ((image.GetImpl()->m_flags & IMAGE_VALID) != 0, c.bValid) << c.name;
    }
}

TEST(GenericDibTarga, ThirtyTwoBitsGiveAnAlphaPlaneAndTheLastRowOnTop)
{
    std::vector<uint8_t> data = TargaHeader(2, 2, 2, 32);
    // File rows bottom first: row 0 of the file is the bottom row.
    uint8_t pixels[] = {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 11, 12, 13, 40};
    // Targa pixels are stored blue, green, red, alpha, so the first four bytes are the colour (3,
    // 2, 1) with alpha 10.
    data.insert(data.end(), pixels, pixels + sizeof(pixels));
    CImage image = LoadImageFromMemory(data.data(), uint32_t(data.size()));
    QZGenericDibImpl* impl = Generic(image);
    ASSERT_TRUE(impl->m_flags & IMAGE_VALID);
    EXPECT_TRUE(impl->m_flags & IMAGE_HAS_ALPHA);
    EXPECT_TRUE(impl->m_flags & IMAGE_FROM_TARGA);
    // 24 although the file has 32 bits per pixel: the alpha bytes are moved to a plane of their
    // own.
    EXPECT_EQ(impl->m_colorBits, 24);
    // The top left pixel is the first one of the file's second row, bytes 7, 8, 9.
    EXPECT_EQ(Pixel24(image, 0, 0), (RGB{9, 8, 7}));
    EXPECT_EQ(Pixel24(image, 1, 1), (RGB{6, 5, 4}));
    // The plane has one byte per pixel with the picture's top row first, so the second file row
    // (30, 40) comes before the first (10, 20).
    EXPECT_EQ(impl->m_alpha, (std::vector<uint8_t>{30, 40, 10, 20}));
}

TEST(GenericDibTarga, RunLengthPacketsCrossRows)
{
    std::vector<uint8_t> data = TargaHeader(10, 3, 2, 24);
    // One run of 4 pixels crosses from the first file row into the second, then 2 raw pixels.
    uint8_t packets[] = {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
    // The low 7 bits of a packet's first byte hold the count less one, and the top bit marks a
    // run: 0x83 repeats one pixel 4 times, 0x01 announces 2 raw pixels. Together they fill the 6
    // pixels of the 3 x 2 picture.
    data.insert(data.end(), packets, packets + sizeof(packets));
    CImage image = LoadImageFromMemory(data.data(), uint32_t(data.size()));
    ASSERT_TRUE(image.GetImpl()->m_flags & IMAGE_VALID);
    // Bottom row (file row 0) is the run; the top row starts with the run's fourth pixel.
    for (int32_t x = 0; x < 3; ++x)
        EXPECT_EQ(Pixel24(image, x, 1), (RGB{3, 2, 1}));
    EXPECT_EQ(Pixel24(image, 0, 0), (RGB{3, 2, 1}));
    EXPECT_EQ(Pixel24(image, 1, 0), (RGB{6, 5, 4}));
    EXPECT_EQ(Pixel24(image, 2, 0), (RGB{9, 8, 7}));
}

// No result is demanded here: a case passes if loading it, and reading one pixel of whatever came
// back, neither crashes nor trips a memory checker.
TEST(GenericDibTarga, HostileDataStaysInBounds)
{
    std::vector<std::vector<uint8_t>> cases;
    auto rle = TargaHeader(10, 100, 100, 24);
    rle.push_back(0xFF); // a run packet without its pixel
    cases.push_back(rle);
    auto raw = TargaHeader(2, 100, 100, 32);
    // 50 bytes are 12 whole pixels and half of another, where 10000 are announced.
    raw.insert(raw.end(), 50, 7); // rows missing
    cases.push_back(raw);
    auto rawPackets = TargaHeader(10, 4, 4, 24);
    // The announced count is also larger than the whole 4 x 4 picture, so both the input and the
    // output could be overrun.
    rawPackets.push_back(0x7F); // 128 raw pixels announced, 2 bytes present
    rawPackets.push_back(1);
    rawPackets.push_back(2);
    cases.push_back(rawPackets);
    auto idLength = TargaHeader(2, 4, 4, 24);
    idLength[0] = 200; // id field beyond the data: not recognised as Targa at all
    cases.push_back(idLength);
    // The header ends the data here, yet it asks for 65535 x 65535 x 4 bytes, about 17 billion,
    // which overflows a 32-bit size.
    auto huge = TargaHeader(2, 65535, 65535, 32);
    cases.push_back(huge);
    auto depth = TargaHeader(2, 4, 4, 16);
    cases.push_back(depth);
    for (auto& data : cases)
    {
        CImage image = LoadImageFromMemory(data.data(), uint32_t(data.size()));
        if (!image.IsEmpty())
            image.GetImpl()->GetPixel(0, 0);
    }
}

TEST(GenericDibTiff, ReadsStripsInBothByteOrders)
{
    // With 3 rows, the strip heights give one strip, three strips, and two strips of which the
    // last is only one row high.
    for (bool bBig : {false, true})
        for (uint32_t rowsPerStrip : {3u, 1u, 2u})
        {
            const int32_t width = 3, height = 3;
            std::vector<uint8_t> b(8, 0);
            // put16 and put32 write in the byte order of the file being built, unlike Put16 and
            // Put32, and also need the vector to be long enough already.
            auto put16 = [&](size_t at, uint32_t v)
            {
                if (bBig)
                {
                    b[at] = uint8_t(v >> 8);
                    b[at + 1] = uint8_t(v);
                }
                else
                    Put16(b, at, v);
            };
            auto put32 = [&](size_t at, uint32_t v)
            {
                for (int i = 0; i < 4; ++i)
                    b[at + size_t(i)] = uint8_t(bBig ? v >> (24 - 8 * i) : v >> (8 * i));
            };
            b[0] = b[1] = bBig ? 'M' : 'I';
            put16(2, 42);
            // Pixels from byte 8, then the strip table, then the directory.
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                {
                    RGB c = Pattern(x, y);
                    b.push_back(c.r);
                    b.push_back(c.g);
                    b.push_back(c.b);
                }
            // Rounds up so that a shorter last strip is counted: (3 + 2 - 1) / 2 = 2.
            uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
            // The 27 pixel bytes end at 35, so the table and the directory after it start at odd
            // offsets; reading them must not depend on alignment.
            size_t table = b.size();
            b.resize(table + 4 * strips);
            // A row takes 9 bytes, so strips of two rows start at bytes 8 and 26.
            for (uint32_t s = 0; s < strips; ++s)
                put32(table + 4 * s, 8 + s * rowsPerStrip * width * 3);
            size_t directory = b.size();
            put32(4, uint32_t(directory));
            struct Entry
            {
                uint32_t tag, type, count, value;
            };
            // Tags are in rising order, as TIFF asks. A single strip offset fits in the entry's
            // value field and is stored there directly (8, where the pixels start); several do not
            // fit, so the field holds the position of the table instead. Bits per sample and strip
            // byte counts are left out, so the picture has to load without them.
            std::vector<Entry> entries = {
                {256, 3, 1, width}, {257, 3, 1, height},
                {259, 3, 1, 1},     {273, 4, strips, strips == 1 ? 8u : uint32_t(table)},
                {277, 3, 1, 3},     {278, 3, 1, rowsPerStrip}};
            // A 2-byte entry count, 12 bytes for each entry and 4 zero bytes that say no further
            // directory follows.
            b.resize(directory + 2 + 12 * entries.size() + 4, 0);
            put16(directory, uint32_t(entries.size()));
            for (size_t i = 0; i < entries.size(); ++i)
            {
                size_t at = directory + 2 + 12 * i;
                put16(at, entries[i].tag);
                put16(at + 2, entries[i].type);
                put32(at + 4, entries[i].count);
                // A 16-bit value sits in the first two bytes of the 4-byte field. Written as 32
                // bits in a big-endian file, a width of 3 would become 00 00 00 03 and read back
                // as 0.
                if (entries[i].type == 3)
                    put16(at + 8, entries[i].value);
                else
                    put32(at + 8, entries[i].value);
            }
            CImage image = LoadImageFromMemory(b.data(), uint32_t(b.size()));
            SCOPED_TRACE(testing::Message() << "big " << bBig << " rows per strip " << rowsPerStrip);
            EXPECT_TRUE(image.GetImpl()->m_flags & IMAGE_FROM_TIFF);
            ExpectPattern(image, width, height);

            // Every cut of the file stays in bounds.
            for (size_t cut = 8; cut < b.size(); cut += 5)
            {
                // The shortest cut keeps the 8-byte header, so the data is still recognised and
                // gives an image, even when the directory or the pixels are gone.
                CImage part = LoadImageFromMemory(b.data(), uint32_t(cut));
                ASSERT_FALSE(part.IsEmpty());
            }
        }
}

TEST(GenericDibTiff, CompressionShowsTheMessageBoxAndReadingGoesOn)
{
    // A little-endian file whose directory at byte 8 has one entry: tag 259, compression, with the
    // value 5 where 1 would mean none.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 3, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0};
    // The message box text is expected on stderr, so capturing must begin before the load.
    testing::internal::CaptureStderr();
    CImage image = LoadImageFromMemory(b.data(), uint32_t(b.size()));
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("Compressed Files Not Supproted"), std::string::npos) << shown;
    EXPECT_FALSE(image.GetImpl()->m_flags & IMAGE_VALID);
}

// ---- blits ----

namespace
{
// Writes the pattern through SetPixel, which reduces it to the image's depth. The seed shifts the
// pattern sideways: with 5, pixel (0, y) holds Pattern(5, y), so a target can be told from a
// source made with 0.
CImage MakeImageBits(int32_t bits, uint32_t seed)
{
    CImage image = CreateImage(4, 3, bits);
    QZGenericDibImpl* impl = Generic(image);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            RGB c = Pattern(x + int32_t(seed), y);
            impl->SetPixel(x, y, uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16);
        }
    return image;
}

// The colour a destination of these bits holds for an 8-bit colour (top bits kept).
RGB Quantised(RGB c, int32_t bits)
{
    // The top bits are repeated in the bits that were lost, so 0 stays 0 and 255 stays 255. 200
    // becomes 200 | 6 = 206 with 5 bits and 200 | 3 = 203 with 6.
    auto widen5 = [](uint8_t v) { return uint8_t((v & 0xF8) | (v >> 5)); };
    auto widen6 = [](uint8_t v) { return uint8_t((v & 0xFC) | (v >> 6)); };
    if (bits == 15)
        return RGB{widen5(c.r), widen5(c.g), widen5(c.b)};
    if (bits == 16)
        return RGB{widen5(c.r), widen6(c.g), widen5(c.b)};
    return c;
}
// Red is the low byte, so 0x332211 is red 0x11. The -1 that GetPixel returns outside the picture
// would come out as white.
RGB FromColorRef(int32_t v)
{
    return RGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
}
} // namespace

TEST(GenericDibBlit, TableOfBitDepthsCopiesThePixels)
{
    struct Case
    {
        int32_t source, dest;
    };
    for (Case c : {Case{24, 15}, Case{24, 16}, Case{24, 24}, Case{24, 32}, Case{16, 15}, Case{15, 16},
                   Case{15, 15}, Case{16, 16}, Case{16, 24}})
    {
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.dest);
        CImage source = MakeImageBits(c.source, 0);
        CImage dest = CreateImage(4, 3, c.dest);
        ASSERT_EQ(source.GetImpl()->BltToAll(dest), 1);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x)
            {
                // The colour is reduced twice, first by storing it in the source and then by the
                // blit.
                RGB expected = Quantised(Quantised(Pattern(x, y), c.source), c.dest);
                // This blit leaves the lost low bits at 0 instead of repeating the top ones: a red
                // of 200, read from the source as 206, arrives as 200.
                if (c.source == 16 && c.dest == 24)
                    expected = RGB{uint8_t(expected.r & 0xF8), uint8_t(expected.g & 0xFC),
                                   uint8_t(expected.b & 0xF8)};
                // A green of 255 is 31 in 5 bits and 62 in 6, which reads back as 248 | 3 = 251,
                // not 255.
                if (c.source == 15 && c.dest == 16)
                {
                    // Green's sixth bit stays 0.
                    uint32_t green6 = uint32_t(Pattern(x, y).g >> 3) << 1;
                    expected.g = uint8_t(green6 << 2 | green6 >> 4);
                }
                RGB got = FromColorRef(dest.GetImpl()->GetPixel(x, y));
                // Reducing expected once more changes nothing if it already has the target's form,
                // because the top bits alone decide the rest.
                if (c.dest == 24 || c.dest == 32)
                    EXPECT_EQ(got, expected) << x << "," << y;
                else
                    EXPECT_EQ(got, Quantised(expected, c.dest)) << x << "," << y;
            }
    }
}

TEST(GenericDibBlit, ColourKeySkipsMagentaInEveryDepth)
{
    for (int32_t dest : {15, 16, 24})
    {
        CImage source = MakeImage24(3, 1,
                                    [](int32_t x, int32_t) {
                                        return x == 1 ? RGB{255, 0, 255} : RGB{10, 200, 30};
                                    });
        // The top byte is 0, so the key is in force.
        source.GetImpl()->SetColorKey(0xFF00FF);
        CImage target = MakeImageBits(dest, 5);
        // Read back from the target before the blit, so the later comparison already includes the
        // rounding of its depth.
        int32_t before = target.GetImpl()->GetPixel(1, 0);
        ASSERT_EQ(source.GetImpl()->BltToAll(target), 1);
        EXPECT_EQ(target.GetImpl()->GetPixel(1, 0), before) << dest;
        EXPECT_EQ(FromColorRef(target.GetImpl()->GetPixel(0, 0)), Quantised(RGB{10, 200, 30}, dest)) << dest;
    }
    // A key whose top byte is 1 is off: magenta is copied.
    CImage source = MakeImage24(1, 1, [](int32_t, int32_t) { return RGB{255, 0, 255}; });
    source.GetImpl()->SetColorKey(0x01FF00FF);
    CImage target = CreateImage(1, 1, 24);
    source.GetImpl()->BltToAll(target);
    EXPECT_EQ(Pixel24(target, 0, 0), (RGB{255, 0, 255}));
}

TEST(GenericDibBlit, AlphaPlaneBlendsMasksAndFills)
{
    // A one-pixel source with a hand-made alpha plane. Both the plane and IMAGE_HAS_ALPHA are set,
    // as they are after loading a Targa file with alpha.
    auto makeSource = [](uint8_t alpha)
    {
        CImage source = MakeImage24(1, 1, [](int32_t, int32_t) { return RGB{200, 100, 0}; });
        Generic(source)->m_alpha = {alpha};
        source.GetImpl()->m_flags |= IMAGE_HAS_ALPHA;
        return source;
    };
    // 24 -> 24 blends by alpha / 256.
    CImage source = makeSource(128);
    CImage dest = MakeImage24(1, 1, [](int32_t, int32_t) { return RGB{0, 0, 200}; });
    source.GetImpl()->BltToAll(dest);
    // At 128 / 256 half of each side remains: red 200 / 2, green 100 / 2 and blue 200 / 2 from the
    // target.
    EXPECT_EQ(Pixel24(dest, 0, 0), (RGB{100, 50, 100}));
    // With flag 0x200 the alpha byte's top bit picks the source or the fill colour (the key's colour).
    for (uint8_t alpha : {uint8_t(0x80), uint8_t(0x7F)})
    {
        CImage masked = makeSource(alpha);
        masked.GetImpl()->m_flags |= IMAGE_ALPHA_MASK;
        masked.GetImpl()->SetColorKey(0x00010203);
        CImage target = CreateImage(1, 1, 24);
        masked.GetImpl()->BltToAll(target);
        // The fill takes red from bits 16 to 23 of the key, so 0x00010203 gives (1, 2, 3). That is
        // the reverse of SetPixel's order; a magenta key reads the same both ways and would not
        // show it.
        EXPECT_EQ(Pixel24(target, 0, 0), alpha & 0x80 ? (RGB{200, 100, 0}) : (RGB{1, 2, 3}));
    }
    // 24 -> 15 and 16 blend 5-bit channels with alpha / 8 as the level.
    for (int32_t bits : {15, 16})
    {
        CImage half = makeSource(128);
        CImage target = CreateImage(1, 1, bits);
        target.GetImpl()->SetPixel(0, 0, 0x00F80000); // blue 0xF8
        half.GetImpl()->BltToAll(target);
        RGB got = FromColorRef(target.GetImpl()->GetPixel(0, 0));
        // Red 200 is 25 in 5 bits and alpha 128 is level 16: 25 * 16 / 32 is 12 after rounding
        // down.
        EXPECT_EQ(got.r >> 3, (25 * 16) / 32) << bits;
        // The source has no blue, so the target loses 31 * 16 / 32 = 15 of its 31 and keeps 16.
        // Rounding the lost share down is why it is not 15.
        EXPECT_EQ(got.b >> 3, 31 - (31 * 16) / 32) << bits;
    }
}

TEST(GenericDibBlit, ClipsNegativeOriginsAndEdges)
{
    CImage source = MakeImage24(4, 4, Pattern);
    CImage dest = MakeImage24(3, 3, [](int32_t, int32_t) { return RGB{0, 0, 0}; });
    // The two rectangles differ by (+2, -1). Source column -1 does not exist and source row 0
    // would land on row -1, so what is left starts at source (0, 1).
    CImageRect from{-1, 0, 2, 3};
    CImageRect to{1, -1, 4, 2};
    ASSERT_EQ(source.GetImpl()->BltTo(dest, &from, &to), 1);
    // Source (-1, 0) lands on (1, -1): source (0, 1) lands on (2, 0).
    EXPECT_EQ(Pixel24(dest, 2, 0), Pattern(0, 1));
    // Source row 3 is copied, so a rectangle's bottom edge belongs to it: from covers rows 0 to 3.
    EXPECT_EQ(Pixel24(dest, 2, 2), Pattern(0, 3));
    // Column 0 lies left of the destination rectangle and must stay black.
    EXPECT_EQ(Pixel24(dest, 0, 0), (RGB{0, 0, 0}));
}

TEST(GenericDibBlit, UnsupportedDepthsShowTheMessageBox)
{
    // 54 bytes of headers, a palette of 256 entries of 4 bytes, and one row of a single index
    // padded to 4 bytes.
    std::vector<uint8_t> bmp(54 + 1024 + 4, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    Put32(bmp, 10, 54 + 1024);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, 1);
    Put32(bmp, 22, 1);
    Put16(bmp, 26, 1);
    Put16(bmp, 28, 8);
    // Palette entry 3 is stored as 56 34 12 00, blue first. GetPixel has red in the low byte and
    // so returns 0x563412.
    Put32(bmp, 54 + 4 * 3, 0x00123456);
    bmp[54 + 1024] = 3;
    CImage source = LoadImageFromMemory(bmp.data(), uint32_t(bmp.size()));
    ASSERT_EQ(source.GetImpl()->m_colorBits, 8);
    EXPECT_EQ(source.GetImpl()->GetPixel(0, 0), 0x563412);
    CImage dest = CreateImage(1, 1, 16);
    testing::internal::CaptureStderr();
    EXPECT_EQ(source.GetImpl()->BltToAll(dest), 0);
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("Unsupported blt: Source Dib = 8 Bpp, Dest Dib = 16 Bpp."), std::string::npos)
        << shown;
}

TEST(GenericDibStretch, EnlargingSamplesTheClampedLastPair)
{
    CImage source = MakeImage24(2, 2,
                                [](int32_t x, int32_t y) {
                                    return RGB{uint8_t(x ? 200 : 0), uint8_t(y ? 200 : 0), 50};
                                });
    CImage dest = CreateImage(4, 4, 24);
    // Null rectangles stand for the whole of both images.
    ASSERT_EQ(source.GetImpl()->StretchBltTo(dest, nullptr, nullptr), 1);
    EXPECT_EQ(Pixel24(dest, 0, 0), (RGB{0, 0, 50}));
    // Target pixel 1 lies at 1 * 2 / 4 = 0.5 in the source, halfway between 0 and 200.
    EXPECT_EQ(Pixel24(dest, 1, 0), (RGB{100, 0, 50}));
    // x = 1.5 with i clamped to 0 extrapolates and is clamped to 255.
    EXPECT_EQ(Pixel24(dest, 3, 3), (RGB{255, 255, 50}));
}

TEST(GenericDibStretch, HalvingAndAreaAverage)
{
    CImage source = MakeImage24(4, 2, [](int32_t x, int32_t) { return RGB{uint8_t(x * 60), 0, 0}; });
    CImage half = CreateImage(2, 1, 24);
    source.GetImpl()->StretchBltTo(half, nullptr, nullptr);
    // The four reds are 0, 60, 120 and 180, so the halves average to 30 and 150. Both rows are
    // alike, and joining them changes nothing.
    EXPECT_EQ(Pixel24(half, 0, 0).r, 30);
    EXPECT_EQ(Pixel24(half, 1, 0).r, 150);
    CImage third = CreateImage(3, 1, 24);
    source.GetImpl()->StretchBltTo(third, nullptr, nullptr);
    // Pixel 0 covers source 0..1.333: (0 + 60/3) / 1.333 = 15.
    EXPECT_EQ(Pixel24(third, 0, 0).r, 15);
    // Pixel 2 covers source 2.667 to 4: (120 / 3 + 180) / 1.333 = 165.
    EXPECT_EQ(Pixel24(third, 2, 0).r, 165);
}

TEST(GenericDib, FlipsGammaPixelsAndClone)
{
    CImage image = MakeImage24(3, 2, Pattern);
    image.GetImpl()->FlipVertical();
    EXPECT_EQ(Pixel24(image, 2, 0), Pattern(2, 1));
    // Works on the picture already flipped, so the pixel checked above at (2, 0) moves to (0, 0).
    image.GetImpl()->MirrorHorizontal();
    EXPECT_EQ(Pixel24(image, 0, 0), Pattern(2, 1));
    CImage copy = image.GetImpl()->Clone();
    // After both flips pixel (x, y) holds Pattern(2 - x, 1 - y), which makes (1, 1) Pattern(1, 0).
    EXPECT_EQ(Pixel24(copy, 1, 1), Pattern(1, 0));

    CImage grey = MakeImage24(2, 1, [](int32_t x, int32_t) { return x ? RGB{64, 64, 64} : RGB{0, 0, 0}; });
    grey.GetImpl()->ApplyGamma(0.5f);
    // 255 * (64 / 255) ^ 0.5 is 127.7, cut to 127: the argument is the exponent itself, not its
    // inverse.
    EXPECT_EQ(Pixel24(grey, 1, 0).r, 127);
    EXPECT_EQ(Pixel24(grey, 0, 0).r, 0);

    EXPECT_EQ(image.GetImpl()->GetPixel(3, 0), -1);
    EXPECT_EQ(image.GetImpl()->GetPixel(0, -1), -1);
    image.GetImpl()->SetPixel(0, 0, 0x00332211);
    EXPECT_EQ(image.GetImpl()->GetPixel(0, 0), 0x332211);
    EXPECT_EQ(Pixel24(image, 0, 0), (RGB{0x11, 0x22, 0x33}));
}

TEST(GenericDib, DrawsIntoDeviceContexts)
{
    CImage image = MakeImage24(3, 2, Pattern);
    CImage canvas = CreateImage(8, 8, 32);
    platform::HDC context = canvas.GetImpl()->GetDC();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(image.GetImpl()->Draw(context, 2, 3), 1);
    // Drawn at (2, 3), the image's last pixel (2, 1) lands on (4, 4).
    EXPECT_EQ(FromColorRef(int32_t(platform::GetPixel(context, 4, 4))), Pattern(2, 1));
    // Right and bottom edges are included: from is the whole 3 x 2 image and to is 6 x 4 pixels,
    // so its last pixel (5, 3) shows the image's last.
    CImageRect from{0, 0, 2, 1}, to{0, 0, 5, 3};
    EXPECT_EQ(image.GetImpl()->DrawStretched(context, from, to), 1);
    EXPECT_EQ(FromColorRef(int32_t(platform::GetPixel(context, 5, 3))), Pattern(2, 1));
    // Must follow the last use of context, since it drops the memory context behind it.
    canvas.GetImpl()->ReleaseDC();
    EXPECT_EQ(Generic(canvas)->m_memoryDC, nullptr);
}

TEST(GenericDib, BltRowIsRefusedWithItsLogLine)
{
    CImage image = CreateImage(2, 2, 24);
    // Has to exist before the call, or the log line would not be caught.
    test::LogCapture log;
    uint16_t row[2];
    EXPECT_EQ(image.GetImpl()->BltRow(row, 16, 0, 0, 2), 0);
    EXPECT_TRUE(log.Contains("QZGenericDibImpl: BltRow() not currently supported, use palettized bitmap\n"));
}

// ---- real peers ----

TEST(GenericDibPeers, PilReadsOurBmp)
{
    std::string python = PythonWithPil();
    // A missing PIL fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    if (python.empty())
        FAIL() << "python3 with PIL is missing (./test installs it)";
    test::TempDir dir;
    CImage image = MakeImage24(7, 5, Pattern);
    ASSERT_TRUE(image.GetImpl()->SaveFile((dir / "ours.bmp").c_str()));
    // Writes one line of red, green and blue per pixel, top row first, the same text that the loop
    // below builds. Seven pixels make 21 bytes, so the row padding is tested as well.
    std::string script = R"(import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/ours.bmp').convert('RGB')
with open(d + '/pixels.txt', 'w') as f:
    for y in range(im.height):
        for x in range(im.width):
            f.write('%d %d %d\n' % im.getpixel((x, y)))
)";
    ASSERT_EQ(RunPython(dir, script, python), 0);
    std::string text = dir.ReadFile("pixels.txt");
    std::string expected;
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
        {
            RGB c = Pattern(x, y);
            expected += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n";
        }
    EXPECT_EQ(text, expected);
}

TEST(GenericDibPeers, PilWrittenFilesLoadWithEqualPixelsAndAlpha)
{
    std::string python = PythonWithPil();
    if (python.empty())
        FAIL() << "python3 with PIL is missing (./test installs it)";
    test::TempDir dir;
    // colour must give the same values as Pattern, because the loaded files are compared with it.
    // The big-endian TIFF copies, two rows to a strip, are made if tiffcp is installed; the
    // HasTool check below has to agree with that.
    std::string script = R"(import sys, subprocess, shutil
from PIL import Image
d = sys.argv[1]
w, h = 7, 5
def colour(x, y):
    return ((x * 37 + y * 11) & 255, (x * 5 + y * 71) & 255, ((x * 19) ^ (y * 23)) & 255)
rgb = Image.new('RGB', (w, h))
rgba = Image.new('RGBA', (w, h))
for y in range(h):
    for x in range(w):
        rgb.putpixel((x, y), colour(x, y))
        rgba.putpixel((x, y), colour(x, y) + ((x * 40 + y) & 255,))
rgb.save(d + '/rgb.bmp')
rgba.save(d + '/rgba.bmp')
rgb.save(d + '/raw.tga')
rgba.save(d + '/rawa.tga')
rgb.save(d + '/rle.tga', compression='tga_rle')
rgba.save(d + '/rlea.tga', compression='tga_rle')
rgb.save(d + '/rgb.tif')
rgba.save(d + '/rgba.tif')
if shutil.which('tiffcp'):
    subprocess.check_call(['tiffcp', '-B', '-r', '2', d + '/rgb.tif', d + '/big.tif'])
    subprocess.check_call(['tiffcp', '-B', '-r', '2', d + '/rgba.tif', d + '/biga.tif'])
)";
    ASSERT_EQ(RunPython(dir, script, python), 0);
    struct Case
    {
        const char* name;
        bool bAlpha;
    };
    // rgba.bmp was saved with alpha but must load without an alpha plane, unlike the Targa and
    // TIFF files.
    std::vector<Case> cases = {{"rgb.bmp", false}, {"rgba.bmp", false}, {"raw.tga", false},
                               {"rawa.tga", true}, {"rle.tga", false},  {"rlea.tga", true},
                               {"rgb.tif", false}, {"rgba.tif", true}};
    if (HasTool("tiffcp"))
    {
        cases.push_back({"big.tif", false});
        cases.push_back({"biga.tif", true});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage image = LoadImageFile((dir / c.name).c_str());
        ExpectPattern(image, 7, 5);
        QZGenericDibImpl* impl = Generic(image);
        EXPECT_EQ((impl->m_flags & IMAGE_HAS_ALPHA) != 0, c.bAlpha);
        EXPECT_TRUE(impl->m_flags & IMAGE_OWNS_DATA);
        if (c.bAlpha)
        {
            // The script's alpha formula; it reaches at most 6 * 40 + 4 = 244 here and never
            // wraps.
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 7; ++x)
                    ASSERT_EQ(impl->m_alpha[size_t(y * 7 + x)], uint8_t(x * 40 + y)) << x << "," << y;
        }
    }
}

TEST(GenericDibBmp, SixteenBitFilesKeepTheirLayout)
{
    struct Case
    {
        bool bBitFields;
        // The depth expected after loading: the header says 16 in both cases, but the 5-5-5 layout
        // is reported as 15.
        int32_t colorBits;
        uint16_t pixel;
    };
    // Red 31 and blue 1 in each layout.
    for (Case c : {Case{false, 15, uint16_t(31 << 10 | 1)}, Case{true, 16, uint16_t(31 << 11 | 1)}})
    {
        // The three colour masks take the 12 bytes after the headers, so pixels start at 66. The
        // single 2-byte pixel is padded to a row of 4.
        std::vector<uint8_t> b(66 + 4, 0);
        b[0] = 'B';
        b[1] = 'M';
        Put32(b, 10, 66);
        Put32(b, 14, 40);
        Put32(b, 18, 1);
        Put32(b, 22, 1);
        Put16(b, 26, 1);
        Put16(b, 28, 16);
        // Compression 3 says that the masks follow. Without it 16 bits mean 5-5-5, and the bytes
        // from 54 to 65 are just a gap.
        if (c.bBitFields)
        {
            Put32(b, 30, 3);
            Put32(b, 54, 0xF800);
            Put32(b, 58, 0x07E0);
            Put32(b, 62, 0x001F);
        }
        Put16(b, 66, c.pixel);
        CImage image = LoadImageFromMemory(b.data(), uint32_t(b.size()));
        ASSERT_TRUE(image.GetImpl()->m_flags & IMAGE_VALID);
        EXPECT_EQ(image.GetImpl()->m_colorBits, c.colorBits);
        // The stored bytes must equal the file's, so the pixel was not converted on loading.
        EXPECT_EQ(image.GetImpl()->m_pixels[0] | image.GetImpl()->m_pixels[1] << 8, c.pixel);
        // Both layouts read as the same colour: red 31 widens to 0xFF, and blue 1 to 8, in the
        // third byte.
        EXPECT_EQ(image.GetImpl()->GetPixel(0, 0), 0x0800FF);
    }
}
