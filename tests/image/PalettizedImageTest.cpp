/*
 * Checks palettized images from the body coder up to whole files: bit coding, row encoding and
 * drawing, reduction of true-colour pictures to a palette, and saving and loading. Hand-built
 * files go through the ordinary loader, and the results are compared with bytes and pixels worked
 * out by hand. Random data comes from fixed seeds, so a failure repeats, and the colour reduction
 * is compared with a plain exhaustive search. For damaged input most checks ask only that loading,
 * drawing and saving come to an end. Several calls change the image's colour depth, so the order
 * of steps within a test matters.
 */
#include "ImageTestSupport.h"

#include "image/PalettizedImage.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace imagetest;

namespace
{

// The cast is unchecked, so the image must be known to be palettized. The pointer is used only
// while the CImage it came from is alive.
CPalettizedImageImpl* Palettized(const CImage& image)
{
    return static_cast<CPalettizedImageImpl*>(image.GetImpl());
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Low byte first, overwriting in place: 100000 is stored as A0 86 01 00. Tests also use it to
// damage single fields of a finished file.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A "QZ" file image with operation streams, one per row.
std::vector<uint8_t> MakeStreamImage(int32_t width, const std::vector<uint16_t>& palette,
                                     const std::vector<std::vector<uint8_t>>& rows, int colorBits = 15)
{
    // A 33-byte header, two bytes per palette entry, then a table of four-byte row offsets. With
    // two entries the table starts at 37.
    size_t bodyOffset = 33 + 2 * palette.size();
    std::vector<uint8_t> b(bodyOffset + 4 * rows.size(), 0);
    b[0] = 'Q';
    b[1] = 'Z';
    Put16(b, 6, uint32_t(width));
    // The height follows from the number of streams, so a test that wants the two to disagree has
    // to patch bytes 8 and 9 afterwards.
    Put16(b, 8, uint32_t(rows.size()));
    b[10] = 1;
    Put16(b, 11, uint32_t(palette.size()));
    b[13] = uint8_t(colorBits);
    for (size_t i = 0; i < palette.size(); ++i)
        Put16(b, 33 + 2 * i, palette[i]);
    for (size_t r = 0; r < rows.size(); ++r)
    {
        // The table already has its full size, so the current end of the buffer is the offset of
        // the stream about to be appended.
        Put32(b, bodyOffset + 4 * r, uint32_t(b.size()));
        b.insert(b.end(), rows[r].begin(), rows[r].end());
    }
    Put32(b, 2, uint32_t(b.size()));
    return b;
}

CImage Load(const std::vector<uint8_t>& bytes)
{
    return LoadImageFromMemory(bytes.data(), uint32_t(bytes.size()));
}

// Reads the coder's bits back, least significant first.
struct Bits
{
    // Held by reference, so the coded bytes must outlive the reader. Get does not check for the
    // end of the data.
    const std::vector<uint8_t>& bytes;
    size_t position = 0;
    // The first bit read becomes bit 0 of the result: three bits from 0x42 (binary 01000010) give
    // 2. A count of 0 gives 0 and moves nothing, which the coder's empty contexts rely on.
    uint32_t Get(uint32_t count)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i, ++position)
            value |= uint32_t((bytes[position >> 3] >> (position & 7)) & 1) << i;
        return value;
    }
};

} // namespace

// ---- the body coder ----

TEST(PalettizedCoder, ThreeHundredEqualBytesCodeAsTheFirstByteAndTwoRuns)
{
    std::vector<uint8_t> body(300, 0x42);
    uint32_t bitCount = 0;
    std::vector<uint8_t> coded = EncodePalettizedBody(body.data(), uint32_t(body.size()), bitCount);
    Bits bits{coded};
    uint32_t k42 = 0;
    // The stream opens with one list per possible preceding byte: k in three bits, then 2^k - 1
    // bytes. That leaves one of the k-bit codes for the escape. All 256 lists must be read to
    // reach the body.
    for (int p = 0; p < 256; ++p)
    {
        uint32_t k = bits.Get(3);
        ASSERT_LE(k, 4u);
        if (p == 0x42)
            k42 = k;
        for (uint32_t j = 0; j < (1u << k) - 1; ++j)
            bits.Get(8);
    }
    EXPECT_EQ(bits.Get(8), 0x42u);
    // 0x42 never follows a different byte, so its context lists nothing (k = 0): each symbol is the
    // escape in no bits and the byte in 8, then the run.
    ASSERT_EQ(k42, 0u);
    EXPECT_EQ(bits.Get(8), 0x42u);
    EXPECT_EQ(bits.Get(2), 0u);
    EXPECT_EQ(bits.Get(4), 0u);
    // The eight-bit field holds the run length less 18, so 273 is the longest run it can express
    // (255 + 18). The coded byte counts within its run: 1 + 273 + 26 makes the 300 bytes.
    EXPECT_EQ(bits.Get(8), 273u - 18);
    EXPECT_EQ(bits.Get(8), 0x42u);
    EXPECT_EQ(bits.Get(2), 0u);
    EXPECT_EQ(bits.Get(4), 0u);
    EXPECT_EQ(bits.Get(8), 26u - 18);
    // The reader has to end exactly on the reported bit count, so no stray bits follow the last
    // run.
    EXPECT_EQ(bits.position, bitCount);

    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodePalettizedBody(coded.data(), uint32_t(coded.size()), bitCount, 1000, decoded));
    EXPECT_EQ(decoded, body);
}

TEST(PalettizedCoder, RoundTripsBodiesOfManyShapes)
{
    std::mt19937 random(7);
    // The smallest cases by hand: nothing at all, a first byte with no successor, one repeat, and
    // a mix of changes and a short run.
    std::vector<std::vector<uint8_t>> bodies = {{}, {9}, {1, 1}, {1, 2, 1, 2, 1, 1, 1, 1, 3}};
    for (int shape = 0; shape < 6; ++shape)
    {
        std::vector<uint8_t> body;
        while (body.size() < 3000)
        {
            // Shapes 0 to 2 draw from four values, which gives short follower lists; shapes 3 to 5
            // use all 256, which forces escapes. Odd shapes repeat each value 1 to 300 times, so
            // some runs need more than one code.
            uint8_t value = uint8_t(random() % (shape < 3 ? 4 : 256));
            size_t run = shape % 2 ? random() % 300 + 1 : 1;
            body.insert(body.end(), run, value);
        }
        bodies.push_back(body);
    }
    for (const auto& body : bodies)
    {
        uint32_t bitCount = 0;
        std::vector<uint8_t> coded = EncodePalettizedBody(body.data(), uint32_t(body.size()), bitCount);
        // The last byte may be partly used: 13 bits take (13 + 7) / 8 = 2 bytes.
        EXPECT_EQ(coded.size(), (bitCount + 7) / 8);
        std::vector<uint8_t> decoded;
        // The room is 512 bytes larger than the body, so the decoder has to stop because the bits
        // run out, not because the buffer is full.
        ASSERT_TRUE(DecodePalettizedBody(coded.data(), uint32_t(coded.size()), bitCount,
                                         uint32_t(body.size()) + 512, decoded));
        EXPECT_EQ(decoded, body) << body.size();
    }
}

TEST(PalettizedCoder, HostileStreamsStopAtTheirBounds)
{
    std::vector<uint8_t> body(5000, 3);
    uint32_t bitCount = 0;
    std::vector<uint8_t> coded = EncodePalettizedBody(body.data(), uint32_t(body.size()), bitCount);
    std::vector<uint8_t> decoded;
    // Output beyond the room given is refused, never written.
    EXPECT_FALSE(DecodePalettizedBody(coded.data(), uint32_t(coded.size()), bitCount, 100, decoded));
    EXPECT_LE(decoded.size(), 100u);
    // A bit count beyond the bytes is bounded by the bytes.
    EXPECT_FALSE(DecodePalettizedBody(coded.data(), 10, 0xFFFFFFFF, 100000, decoded));
    std::vector<uint8_t> junk(64, 0xFF);
    // All bits are set, so the first list size reads as 7, above the 4 seen from the encoder. The
    // result is ignored; the call only has to return.
    DecodePalettizedBody(junk.data(), uint32_t(junk.size()), 512, 100000, decoded);
}

// ---- row encoding ----

TEST(PalettizedRows, EncoderKindsAndCuts)
{
    // No entry but 0 is black, so a partial level on any other index must come out as a blend.
    std::vector<uint16_t> palette(256, 0x1234);
    palette[0] = 0; // black: partial levels on it are shadows
    // The two arrays must have equal length. Level 0 is transparent, 31 opaque, and anything
    // between is partial.
    auto encode = [&](const std::vector<uint8_t>& indices, const std::vector<uint8_t>& levels)
    {
        std::vector<uint8_t> out;
        EncodePalettizedRow(indices.data(), levels.data(), int32_t(indices.size()), palette.data(), out);
        return out;
    };
    // 70 equal opaque pixels: a run of 63, then one of 7.
    EXPECT_EQ(encode(std::vector<uint8_t>(70, 5), std::vector<uint8_t>(70, 31)),
              (std::vector<uint8_t>{0x80 + 63, 5, 0x80 + 7, 5, 0}));
    // 8 pixels alternating opaque and transparent: operation 6.
    std::vector<uint8_t> alternating = {31, 0, 31, 0, 31, 0, 31, 0};
    EXPECT_EQ(encode(std::vector<uint8_t>(8, 9), alternating), (std::vector<uint8_t>{6, 8, 0, 9, 0}));
    // Four pixels left: literals and skips instead.
    EXPECT_EQ(encode(std::vector<uint8_t>(4, 9), {31, 0, 31, 0}),
              (std::vector<uint8_t>{0xC1, 9, 1, 1, 0, 0xC1, 9, 1, 1, 0, 0}));
    // Literals, blends on colour, shadows on black, a uniform shadow run.
    EXPECT_EQ(encode({1, 2, 3, 3, 0, 0, 0, 0, 0, 0}, {31, 31, 12, 13, 7, 9, 9, 9, 9, 0}),
              (std::vector<uint8_t>{0xC2, 1, 2, 2, 2, 0, 3, 12, 3, 13, 4, 1, 0, 7, 5, 4, 0, 9, 1, 1, 0, 0}));
    // Literals stop at 63.
    std::vector<uint8_t> distinct(64);
    // Neighbours alternate between 2 and 1, so no run of equal pixels can form. The second literal
    // operation then sits at byte 64, after one operation byte and 63 indices.
    for (int i = 0; i < 64; ++i)
        distinct[size_t(i)] = uint8_t(i % 2 ? 1 : 2);
    std::vector<uint8_t> out = encode(distinct, std::vector<uint8_t>(64, 31));
    EXPECT_EQ(out[0], 0xC0 + 63);
    EXPECT_EQ(out[64], 0xC1);
}

TEST(PalettizedRows, BltRowIntoEveryDepthWithBlendAndShade)
{
    // The expected values below are read from the blend and shade tables, so these have to be
    // filled first.
    InitImageTables();
    // Palette 5:5:5: entry 1 red 31, entry 2 green 16.
    std::vector<uint16_t> palette = {0, 31 << 10, 16 << 5};
    // skip 1, blend index 1 at 16, shade 8, literal 2, run of 2 of entry 1, then alternate over 3.
    std::vector<uint8_t> row = {1, 1, 0, 2, 1, 0, 1, 16, 4, 1, 0, 8, 0xC1, 2, 0x82, 1, 6, 3, 0, 2, 0};
    std::vector<uint8_t> bytes = MakeStreamImage(9, palette, {row});
    CImage image = Load(bytes);
    CPalettizedImageImpl* impl = Palettized(image);
    ASSERT_TRUE(impl->HasStreams());

    // Destination 5:5:5 filled with blue 31 (0x001F).
    std::vector<uint16_t> dest15(9, 0x001F);
    ASSERT_EQ(impl->BltRow(dest15.data(), 15, 0, 0, 9), 1);
    EXPECT_EQ(dest15[0], 0x001F); // skipped
    // The table is indexed by level, source channel and destination channel. Red goes from 0
    // towards 31 and blue from 31 towards 0; green is 0 on both sides and is left out.
    EXPECT_EQ(dest15[1],
              uint16_t(g_imageBlendTable[16][31][0] << 10 | g_imageBlendTable[16][0][31])); // blend
    EXPECT_EQ(dest15[2], uint16_t(g_imageShadeTable[8][31]));                               // shade
    EXPECT_EQ(dest15[3], 16 << 5);
    EXPECT_EQ(dest15[4], 31 << 10);
    EXPECT_EQ(dest15[5], 31 << 10);
    EXPECT_EQ(dest15[6], 16 << 5); // alternate: first, third
    EXPECT_EQ(dest15[7], 0x001F);
    EXPECT_EQ(dest15[8], 16 << 5);

    // Starting inside the run: columns 5..7.
    std::vector<uint16_t> part(3, 0);
    // The destination starts at the requested column, so part[0] is column 5, the second pixel of
    // the run. Column 6 is the alternation's first pixel, and column 7 is skipped and keeps its 0.
    ASSERT_EQ(impl->BltRow(part.data(), 15, 0, 5, 3), 1);
    EXPECT_EQ(part, (std::vector<uint16_t>{31 << 10, 16 << 5, 0}));

    // 5:6:5 after switching the palette.
    impl->SetColorBits(16);
    // Green gains a sixth bit at the bottom: 16 becomes 32 in a field that starts at bit 5, which
    // equals 16 << 6.
    EXPECT_EQ(impl->GetPaletteEntry(2), 16 << 6);
    std::vector<uint16_t> dest16(9, 0x001F);
    impl->BltRow(dest16.data(), 16, 0, 0, 9);
    EXPECT_EQ(dest16[3], 16 << 6);
    EXPECT_EQ(dest16[4], 31 << 11);
    // Back to 5:5:5, because the doubled draw below expects colours in that layout.
    impl->SetColorBits(15);

    // 24 and 32 bits: channels << 3; 32-bit written pixels get alpha 0xFF.
    std::vector<uint8_t> dest24(27, 0xF8), dest32(36, 0);
    impl->BltRow(dest24.data(), 24, 0, 0, 9);
    impl->BltRow(dest32.data(), 32, 0, 0, 9);
    // Bytes lie in the order blue, green, red, so offset 2 of pixel 4 is red: 31 << 3 = 0xF8.
    EXPECT_EQ(dest24[3 * 4 + 2], 0xF8);
    EXPECT_EQ(dest24[3 * 4 + 1], 0);
    EXPECT_EQ(dest24[3 * 3 + 1], 16 << 3);
    // The destination byte 0xF8 is reduced to 31 before the table lookup, and the result is
    // shifted back up.
    EXPECT_EQ(dest24[3 * 2 + 0], g_imageShadeTable[8][31] << 3);
    EXPECT_EQ(dest32[4 * 4 + 2], 0xF8);
    EXPECT_EQ(dest32[4 * 4 + 3], 0xFF);
    EXPECT_EQ(dest32[4 * 0 + 3], 0);

    // Doubled: each pixel twice in the row and in the row below.
    std::vector<uint16_t> doubled(2 * 18, 0x001F);
    // The pitch is in bytes: 36 is 18 pixels. Columns 3 to 5 fill six pixels, so column 5 lands at
    // 4 and 5, and again in the row below at 22 and 23.
    ASSERT_EQ(impl->BltRowDoubled(doubled.data(), 36, 0, 3, 3), 1);
    EXPECT_EQ(doubled[0], 16 << 5);
    EXPECT_EQ(doubled[1], 16 << 5);
    EXPECT_EQ(doubled[18], 16 << 5);
    EXPECT_EQ(doubled[5], 31 << 10);
    EXPECT_EQ(doubled[19 + 4], 31 << 10);
}

TEST(PalettizedRows, PixelsBoundsAndFind)
{
    std::vector<uint16_t> palette = {0, 0x7C00};
    CImage image =
        Load(MakeStreamImage(6, palette, {{1, 6, 0, 0}, {1, 2, 0, 0x82, 1, 1, 2, 0, 0}, {1, 6, 0, 0}}));
    CPalettizedImageImpl* impl = Palettized(image);
    EXPECT_EQ(impl->GetPixel(0, 1), -1);
    EXPECT_EQ(impl->GetPixel(2, 1), 0x7C00);
    // A column outside the image answers like a transparent pixel.
    EXPECT_EQ(impl->GetPixel(6, 1), -1);
    CImageRect bounds;
    impl->GetBounds(bounds);
    EXPECT_EQ(bounds.x0, 2);
    EXPECT_EQ(bounds.x1, 3);
    EXPECT_EQ(bounds.y0, 1);
    EXPECT_EQ(bounds.y1, 1);
    const uint8_t* op = nullptr;
    int32_t offset = -1;
    // Finds the operation that covers the pixel and how far into it the pixel lies: the run starts
    // at column 2, so column 3 is offset 1.
    ASSERT_TRUE(impl->FindPixel(3, 1, &op, &offset));
    EXPECT_EQ(op[0], 0x82);
    EXPECT_EQ(offset, 1);
    EXPECT_EQ(impl->GetRowData(3), nullptr);
    EXPECT_EQ(impl->GetRowData(-1), nullptr);
}

TEST(PalettizedRows, HostileImagesStayInBounds)
{
    std::vector<uint16_t> palette = {0, 0x7C00};
    std::vector<std::vector<uint8_t>> cases;
    // Counts beyond the data and beyond the width, unknown operations.
    cases.push_back(MakeStreamImage(4, palette, {{3, 0xFF, 0xFF, 1}}));
    cases.push_back(MakeStreamImage(4, palette, {{0x80 + 63, 1, 2, 0xFF, 0xFF, 7}}));
    cases.push_back(MakeStreamImage(4, palette, {{7, 1, 1, 0}}));
    cases.push_back(MakeStreamImage(4, palette, {{5, 0xFF, 0xFF}}));
    cases.push_back(MakeStreamImage(4, palette, {{6, 0xFF, 0xFF, 1}}));
    cases.push_back(MakeStreamImage(4, palette, {{0xC0 + 63, 1}}));
    cases.push_back(MakeStreamImage(4, palette, {{2, 0xFF, 0xFF, 1, 1}}));
    cases.push_back(MakeStreamImage(4, palette, {{0x80 + 2, 200}})); // index beyond the palette
    // A row offset past the end.
    auto offset = MakeStreamImage(4, palette, {{0x84, 1, 0}});
    // With two palette entries the first row offset sits at 33 + 4.
    Put32(offset, 33 + 4, 100000);
    cases.push_back(offset);
    // Palette count beyond 256 and beyond the data, a total size beyond the data, a short header.
    auto count = MakeStreamImage(4, palette, {{0}});
    Put16(count, 11, 300);
    cases.push_back(count);
    auto total = MakeStreamImage(4, palette, {{0x84, 1, 0}});
    Put32(total, 2, 0x7FFFFFFF);
    cases.push_back(total);
    auto rows = MakeStreamImage(4, palette, {{0}});
    Put16(rows, 8, 5000); // more rows than offsets
    cases.push_back(rows);
    auto compressed = MakeStreamImage(4, palette, {{0x84, 1, 0}});
    // Byte 14 marks the body as coded, but the bytes behind it are ordinary streams, so the
    // decoder meets data it did not produce.
    compressed[14] = 1;
    cases.push_back(compressed);
    auto plain = MakeStreamImage(4, palette, {{0}});
    plain[10] = 0;
    Put16(plain, 8, 100); // 400 index bytes announced
    cases.push_back(plain);
    for (const auto& bytes : cases)
    {
        CImage image = Load(bytes);
        // A damaged file still gives an image here. The loop below uses the height as loaded,
        // which need not equal the one in the file.
        ASSERT_FALSE(image.IsEmpty());
        CPalettizedImageImpl* impl = Palettized(image);
        std::vector<uint32_t> dest(8, 0);
        for (int32_t y = 0; y < impl->m_height; ++y)
        {
            // Pixel values are not compared; reading each row and then the bounds and the save
            // size only has to finish.
            impl->BltRow(dest.data(), 32, y, 0, 4);
            impl->GetPixel(3, y);
        }
        CImageRect bounds;
        impl->GetBounds(bounds);
        impl->SaveToMemory(nullptr);
    }
    // Every cut of a good image is bounded too.
    auto good = MakeStreamImage(4, palette, {{0x84, 1, 0}, {2, 2, 0, 1, 9, 1, 4, 0}});
    // Cuts start at 0, so they pass through the header, the palette, the offset table and both
    // streams. Very short pieces may give no image and are passed over.
    for (size_t cut = 0; cut < good.size(); ++cut)
    {
        CImage image = LoadImageFromMemory(good.data(), uint32_t(cut));
        if (image.IsEmpty())
            continue;
        std::vector<uint32_t> dest(4, 0);
        // Row 1 is drawn because its stream is the last in the file and is the first to lose
        // bytes.
        image.GetImpl()->BltRow(dest.data(), 32, 1, 0, 4);
    }
}

// ---- quantising, saving, loading ----

TEST(PalettizedQuantiser, FewColoursStayExactAndPlainImagesAnswer768)
{
    CImage source = MakeImage24(
        6, 4,
        [](int32_t x, int32_t y) {
            return (x + y) % 3 == 0 ? RGB{255, 0, 0} : (x + y) % 3 == 1 ? RGB{0, 255, 0} : RGB{0, 0, 255};
        });
    CImage target = CreatePalettizedImage();
    ASSERT_EQ(source.GetImpl()->BltToAll(target), 1);
    CPalettizedImageImpl* impl = Palettized(target);
    EXPECT_FALSE(impl->HasStreams());
    int32_t count = 0;
    impl->GetPalette(&count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(impl->GetPixel(0, 0), 768);
    // Row 1 starts with x + y = 1, so the colours run green, blue, red.
    std::vector<uint16_t> row(6);
    ASSERT_EQ(impl->BltRow(row.data(), 15, 1, 0, 6), 1);
    EXPECT_EQ(row[0], 31 << 5);
    EXPECT_EQ(row[1], 31);
    EXPECT_EQ(row[2], 31 << 10);
    // ReplaceColor works on plain images: green pixels get red's index.
    uint8_t red = impl->GetRowData(0)[0];
    // The result is the number of pixels changed: two greens in each of four rows make 8. A colour
    // that is not in the picture changes none.
    EXPECT_EQ(impl->ReplaceColor(0x00FF00, red), 8);
    EXPECT_EQ(impl->ReplaceColor(0x123456, red), 0);
    // A 32-bit source is refused.
    CImage wide = CreateImage(2, 2, 32);
    EXPECT_EQ(wide.GetImpl()->BltToAll(target), 0);
}

TEST(PalettizedQuantiser, LimitsFixedColoursAndAlpha)
{
    // In five bits per channel blue follows from red and green, which leaves 32 * 32 = 1024
    // different colours, well above each limit tried below.
    CImage source = MakeImage24(64, 64,
                                [](int32_t x, int32_t y) {
                                    return RGB{uint8_t(x * 4), uint8_t(y * 4), uint8_t((x ^ y) * 4)};
                                });
    struct Case
    {
        uint16_t flags;
        int32_t limit;
        int32_t expected;
    };
    for (Case c : {Case{0, -1, 255}, Case{IMAGE_SYSTEM_COLORS_16, -1, 256},
                   Case{IMAGE_SYSTEM_COLORS_240, -1, 255}, Case{0, 40, 40}})
    {
        CImage target = CreatePalettizedImage();
        // Flags and limit are set before the conversion, since that is when the palette is built.
        target.GetImpl()->m_flags |= c.flags;
        target.GetImpl()->SetPaletteLimit(c.limit);
        ASSERT_EQ(source.GetImpl()->BltToAll(target), 1);
        int32_t count = 0;
        target.GetImpl()->GetPalette(&count);
        EXPECT_EQ(count, c.expected) << c.flags;
    }
    // An alpha plane makes streams: alpha below 8 is transparent, the rest blends by alpha >> 3.
    CImage withAlpha = MakeImage24(4, 1, [](int32_t, int32_t) { return RGB{255, 255, 255}; });
    // Shifted right by 3, these alphas give 0, 0, 16 and 31: two clear pixels, one blend and one
    // opaque pixel.
    Generic(withAlpha)->m_alpha = {0, 7, 128, 255};
    withAlpha.GetImpl()->m_flags |= IMAGE_HAS_ALPHA;
    CImage target = CreatePalettizedImage();
    ASSERT_EQ(withAlpha.GetImpl()->BltToAll(target), 1);
    CPalettizedImageImpl* impl = Palettized(target);
    // Skip 2, then one blend of index 0 at level 16, then a single literal whose index lies just
    // past the nine bytes compared.
    ASSERT_TRUE(impl->HasStreams());
    EXPECT_EQ(std::vector<uint8_t>(impl->GetRowData(0), impl->GetRowData(0) + 9),
              (std::vector<uint8_t>{1, 2, 0, 2, 1, 0, 0, 16, 0xC1}));
    CImageRect bounds;
    impl->GetBounds(bounds);
    // The blended pixel counts towards the box, which therefore starts at 2 and not at the opaque
    // pixel at 3.
    EXPECT_EQ(bounds.x0, 2);
    EXPECT_EQ(bounds.x1, 3);
}

TEST(PalettizedQuantiser, DitheringRoundsEveryOtherPixel)
{
    // Channel 100 (bit 2 set) rounds to 104 on even x + y; 104 >> 3 = 13 against 100 >> 3 = 12.
    CImage source = MakeImage24(2, 1, [](int32_t, int32_t) { return RGB{100, 100, 100}; });
    CImage target = CreatePalettizedImage();
    target.GetImpl()->m_flags |= IMAGE_DITHER;
    ASSERT_EQ(source.GetImpl()->BltToDithered(target, nullptr, nullptr), 1);
    CPalettizedImageImpl* impl = Palettized(target);
    std::vector<uint16_t> row(2);
    impl->BltRow(row.data(), 15, 0, 0, 2);
    // The palette holds only 12 (from the histogram); 13 matches it as nearest.
    EXPECT_EQ(row[0], row[1]);
    // Dithering changes only the colour being matched, not the palette, so both pixels end up on
    // the single entry.
    EXPECT_EQ(row[1], uint16_t(12 << 10 | 12 << 5 | 12));
}

TEST(PalettizedQuantiser, ReductionMatchesSearchingEveryPair)
{
    std::mt19937 random(3);
    for (int round = 0; round < 4; ++round)
    {
        std::vector<uint32_t> keys;
        std::vector<uint64_t> counts;
        std::set<uint32_t> seen;
        while (keys.size() < 120)
        {
            uint32_t key = random() & 0x7FFF;
            if (round % 2)
                key &= 0x3DEF; // a coarser grid: many equal distances
            // Keys must be distinct: a repeated one would have distance 0 to its twin and be
            // merged at no cost.
            if (!seen.insert(key).second)
                continue;
            keys.push_back(key);
            counts.push_back(random() % 5 + 1);
        }
        size_t limit = 10 + size_t(round) * 7;
        // Every pair searched again for every merge.
        std::vector<uint32_t> naiveKeys = keys;
        std::vector<uint64_t> naiveCounts = counts;
        // Squared distance over the three five-bit channels; pure red 0x7C00 against black gives
        // 31 * 31 = 961.
        auto distance = [](uint32_t a, uint32_t b)
        {
            int dr = int(a >> 10 & 31) - int(b >> 10 & 31), dg = int(a >> 5 & 31) - int(b >> 5 & 31),
                db = int(a & 31) - int(b & 31);
            return uint64_t(dr * dr + dg * dg + db * db);
        };
        while (naiveKeys.size() > limit)
        {
            size_t lightest = 0, into = 0;
            uint64_t lightestWeight = UINT64_MAX;
            for (size_t i = 0; i < naiveKeys.size(); ++i)
            {
                size_t nearest = i;
                uint64_t best = UINT64_MAX;
                for (size_t j = 0; j < naiveKeys.size(); ++j)
                    if (j != i && distance(naiveKeys[i], naiveKeys[j]) < best)
                    {
                        best = distance(naiveKeys[i], naiveKeys[j]);
                        nearest = j;
                    }
                // Merging costs distance times pixel count: distance 9 with count 1 weighs 9 and
                // goes before distance 4 with count 3, which weighs 12.
                if (best * naiveCounts[i] < lightestWeight)
                {
                    lightestWeight = best * naiveCounts[i];
                    lightest = i;
                    into = nearest;
                }
            }
            // The count moves over before the erase, because erasing shifts the later indices and
            // could make "into" point at another colour. The receiving key itself stays as it was.
            naiveCounts[into] += naiveCounts[lightest];
            naiveKeys.erase(naiveKeys.begin() + ptrdiff_t(lightest));
            naiveCounts.erase(naiveCounts.begin() + ptrdiff_t(lightest));
        }
        // The lists are compared in order, so the survivors must also keep their original
        // sequence.
        EXPECT_EQ(ReduceColors(keys, counts, limit, false), naiveKeys) << round;
    }
}

TEST(PalettizedFiles, CompressedFileReadsBackToTheSavedBytes)
{
    test::TempDir dir;
    CImage source = MakeImage24(200, 12,
                                [](int32_t x, int32_t y) {
                                    return x < 150 ? RGB{200, 10, 10} : RGB{uint8_t(y * 20), 90, uint8_t(x)};
                                });
    Generic(source)->m_alpha.assign(200 * 12, 255);
    // Every third pixel at the start of row 0 gets an alpha from 0 to 234, so the streams hold
    // skips and blends besides the opaque pixels.
    for (int32_t x = 0; x < 40; x += 3)
        Generic(source)->m_alpha[size_t(x)] = uint8_t(x * 6);
    source.GetImpl()->m_flags |= IMAGE_HAS_ALPHA;
    CImage image = CreatePalettizedImage();
    ASSERT_EQ(source.GetImpl()->BltToAll(image), 1);
    CPalettizedImageImpl* impl = Palettized(image);
    // The plain form is saved before IMAGE_COMPRESS is set and serves as the reference for the
    // file read back.
    std::vector<uint8_t> plain(impl->SaveToMemory(nullptr));
    impl->SaveToMemory(plain.data());
    EXPECT_EQ(plain[14], 0);
    EXPECT_EQ(plain[2] | plain[3] << 8 | plain[4] << 16, int(plain.size()));

    impl->m_flags |= IMAGE_COMPRESS;
    ASSERT_TRUE(impl->SaveFile((dir / "a.qz").c_str()));
    std::vector<uint8_t> file = Bytes(dir.ReadFile("a.qz"));
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(file[14], 1);

    CImage back = LoadImageFile((dir / "a.qz").c_str());
    ASSERT_FALSE(back.IsEmpty());
    const std::vector<uint8_t>& memory = Palettized(back)->GetFileImage();
    // The loaded buffer keeps spare bytes behind the decoded image, so only its first plain.size()
    // bytes are compared. Byte 14 is 0 again because the body is now held decoded.
    ASSERT_GE(memory.size(), plain.size() + kPalettizedDecodeSlack);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + ptrdiff_t(plain.size())), plain);
    EXPECT_EQ(memory[14], 0);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 200; ++x)
            ASSERT_EQ(back.GetImpl()->GetPixel(x, y), impl->GetPixel(x, y));
    // Saving where no file can be made shows the message box.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(impl->SaveFile((dir / "missing/folder/a.qz").c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed To Write File"), std::string::npos);
}

TEST(PalettizedFiles, PaletteAndRowFiles)
{
    test::TempDir dir;
    CImage source = MakeImage24(3, 130,
                                [](int32_t x, int32_t) {
                                    return x ? RGB{255, 0, 0} : RGB{0, 0, 255};
                                });
    CImage image = CreatePalettizedImage();
    ASSERT_EQ(source.GetImpl()->BltToAll(image), 1);
    CPalettizedImageImpl* impl = Palettized(image);
    ASSERT_FALSE(impl->HasStreams());
    ASSERT_TRUE(impl->WritePaletteFile((dir / "pal.bin").c_str()));
    std::vector<uint8_t> palette = Bytes(dir.ReadFile("pal.bin"));
    // All 256 entries are written at three bytes each, although the picture uses two colours. Byte
    // 6 opens the unused third entry and is 0.
    ASSERT_EQ(palette.size(), 768u);
    EXPECT_EQ(palette[6], 0);
    uint8_t first[3] = {palette[0], palette[1], palette[2]};
    // Either colour may come first in the palette, so both orders are accepted.
    EXPECT_TRUE((first[0] == 255 && first[2] == 0) || (first[0] == 0 && first[2] == 255));
    ASSERT_EQ(impl->WriteRows((dir / "rows.bin").c_str()), 1);
    // Each row takes 512 bytes in the file, although the image is only three pixels wide.
    EXPECT_EQ(dir.ReadFile("rows.bin").size(), 130u * 512);
    // The chunked form numbers its files in the first character of the name.
    test::ScopedCurrentFolder here(dir.Path());
    // The result is the number of files: 130 rows split into 128 and 2. The current folder is
    // switched first because the name's first character is replaced, which leaves no place for a
    // folder in front.
    EXPECT_EQ(impl->WriteRowsChunked("Xchunk.bin"), 2);
    EXPECT_EQ(dir.ReadFile("0chunk.bin").size(), 128u * 512);
    EXPECT_EQ(dir.ReadFile("1chunk.bin").size(), 2u * 512);
}

TEST(PalettizedFiles, PaletteOperations)
{
    std::vector<uint16_t> palette = {uint16_t(1 << 10 | 2 << 5 | 3)};
    CImage image = Load(MakeStreamImage(2, palette, {{0x82, 0, 0}}));
    CPalettizedImageImpl* impl = Palettized(image);
    impl->SwapRedBlue();
    // Red 1 and blue 3 change places while green stays.
    EXPECT_EQ(impl->GetPaletteEntry(0), 3 << 10 | 2 << 5 | 1);
    impl->SetColorBits(16);
    EXPECT_EQ(impl->GetPaletteEntry(0), 3 << 11 | 2 << 6 | 1);
    EXPECT_EQ(impl->GetFileImage()[13], 16);
    uint8_t rgb[3];
    impl->GetPaletteRGB(rgb);
    // Reading the palette as RGB puts the image back to 15 bits, a lasting change that the next
    // expected values depend on.
    EXPECT_EQ(impl->m_colorBits, 15);
    // Five bits widen to eight by repeating the top bits at the bottom: 3 gives 24, and 31 would
    // give the full 255.
    EXPECT_EQ(rgb[0], 3 << 3 | 3 >> 2);
    impl->ApplyGamma(1.0f);
    EXPECT_EQ(impl->GetPaletteEntry(0), 3 << 10 | 2 << 5 | 1);
    CImage copy = impl->Clone();
    EXPECT_EQ(copy.GetImpl()->GetPixel(1, 0), 3 << 10 | 2 << 5 | 1);
}

TEST(PalettizedFiles, DrawsIntoSixteenBitGenericImages)
{
    std::vector<uint16_t> palette = {0, 31 << 10};
    CImage sprite = Load(MakeStreamImage(3, palette, {{1, 1, 0, 0x82, 1, 0}, {0x83, 1, 0}}));
    CImage canvas = CreateImage(4, 3, 16);
    ASSERT_EQ(sprite.GetImpl()->BltToAll(canvas), 1);
    EXPECT_EQ(canvas.GetImpl()->GetPixel(0, 0), 0);
    EXPECT_EQ(canvas.GetImpl()->GetPixel(1, 0), 0x0000FF); // red, 0x00BBGGRR
    EXPECT_EQ(canvas.GetImpl()->GetPixel(0, 1), 0x0000FF);
    // Drawing into a 16-bit canvas leaves the sprite's own palette in 5:6:5, which is why it is
    // set back to 15 before the transfer below.
    EXPECT_EQ(Palettized(sprite)->m_colorBits, 16);
    // A 24-bit destination is not drawn into.
    CImage wide = CreateImage(4, 3, 24);
    // The capture has to start before the call, because the refusal is reported on stderr as well
    // as by the result 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sprite.GetImpl()->BltToAll(wide), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unsupported blt"), std::string::npos);
    // Art-set style transfer with a doubled destination.
    std::vector<uint16_t> surface(6 * 4, 0);
    Palettized(sprite)->SetColorBits(15);
    // Rectangles include their last column and row, so 3 by 2 pixels become 6 by 4. Column 1 of
    // row 0 fills columns 2 and 3 of the first two surface rows; the skipped column 0 leaves the
    // surface at 0.
    ASSERT_EQ(sprite.GetImpl()->TransferRowsScaled(surface.data(), 12, 15, CImageRect{0, 0, 2, 1},
                                                   CImageRect{0, 0, 5, 3}),
              1);
    EXPECT_EQ(surface[2], 31 << 10);
    EXPECT_EQ(surface[6 + 3], 31 << 10);
    EXPECT_EQ(surface[0], 0);
}

TEST(PalettizedFiles, HalvingTransferTakesEverySecondPixel)
{
    std::vector<uint16_t> palette = {1, 2, 3, 4};
    CImage sprite = Load(MakeStreamImage(4, palette, {{0xC4, 0, 1, 2, 3, 0}, {0x84, 3, 0}}));
    std::vector<uint16_t> surface(2, 0);
    // Four columns and two rows shrink to two columns and one row. Columns 0 and 2 of row 0 are
    // taken, and their entries hold 1 and 3.
    ASSERT_EQ(sprite.GetImpl()->TransferRowsScaled(surface.data(), 4, 15, CImageRect{0, 0, 3, 1},
                                                   CImageRect{0, 0, 1, 0}),
              1);
    EXPECT_EQ(surface, (std::vector<uint16_t>{1, 3}));
    // Other scales are refused.
    EXPECT_EQ(sprite.GetImpl()->TransferRowsScaled(surface.data(), 4, 15, CImageRect{0, 0, 3, 1},
                                                   CImageRect{0, 0, 2, 0}),
              0);
}
