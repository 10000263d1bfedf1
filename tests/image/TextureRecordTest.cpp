/*
 * Builds bitmap and material records byte by byte, reads them through the serializers, and checks
 * the fields, pixels and log text that result. A BitmapHeader turns into bytes through
 * HeaderBytes, a Chain adds mip data and level offsets, and RawRecord or LzoRecord joins them in
 * one of the two pixel layouts. The bitmap tests compare what was read with the bytes of the Chain
 * or of a source bitmap, then damage or shorten such records and expect a refusal. The material
 * tests wrap bitmaps in records of several versions, with and without a data set. The
 * reduced-texture switch and the data set are held by scoped objects, which must be alive while a
 * record is read.
 */
#include "image/Material.h"

#include "MaterialTestSupport.h"
#include "anim/KeyTracks.h"
#include "core/Serialize.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace materialtest;

namespace
{

// The header fields of a bitmap record, written as a version 2 (or 1) record would hold them.
struct BitmapHeader
{
    uint16_t version = 2;
    uint16_t code = TEXTURE_CODE_RAW;
    // Version 2 stores bits per pixel here, while version 1 stores bytes per pixel in the same
    // place, so a 32-bit image has 32 or 4.
    uint32_t width = 0, height = 0, bits = 32;
    uint32_t masks[4] = {ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK};
    uint32_t flags = 0;
    // Must match width and height, since the reader refuses a record whose log2 width is wrong.
    // The zeros fit a 1 x 1 image.
    int32_t log2Width = 0, log2Height = 0;
    uint32_t levels = 1, level0 = 0, dataSize = 0;
    // Written only when flags contains BITMAP_PALETTIZED; otherwise neither the count nor the
    // colours appear in the record.
    std::vector<uint32_t> palette;
};

// Writes the fields in stored order and stops before the level table, so the caller must append
// the offsets or the LZO end table and then the pixels. Without a palette the result is 12 + 4 +
// 13 * 4 = 68 bytes. Nothing is checked here, which lets tests write headers that contradict
// themselves.
Bytes HeaderBytes(const BitmapHeader& h)
{
    Bytes b;
    b.U32(0).U32(0).U32(0).U16(h.version).U16(h.code);
    b.U32(h.width).U32(h.height).U32(h.bits);
    for (uint32_t mask : h.masks)
        b.U32(mask);
    b.U32(h.flags)
        .U32(uint32_t(h.log2Width))
        .U32(uint32_t(h.log2Height))
        .U32(h.levels)
        .U32(h.level0)
        .U32(h.dataSize);
    // The palette sits between the fixed fields and the level table, so its size moves everything
    // after it.
    if (h.flags & BITMAP_PALETTIZED)
    {
        b.U32(uint32_t(h.palette.size()));
        for (uint32_t c : h.palette)
            b.U32(c);
    }
    return b;
}

// A square 32-bit chain of `levels` levels whose level 0 is `size` wide; each byte tells its level.
struct Chain
{
    // Can be changed apart from data and offsets, which is how the tests make a record disagree
    // with itself.
    BitmapHeader header;
    std::vector<uint8_t> data;
    // Start of each level within data. A raw record stores this table as it is; an LZO record
    // leaves it out and CompressLevels uses it to find the source bytes.
    std::vector<uint32_t> offsets;
    // Byte size of each level when it is not level-0 size >> 2i (block-compressed chains).
    std::vector<uint32_t> sizes;
};

// Size must be a power of two and levels at most log2(size) + 1, or the last levels would have no
// bytes. MakeChain(8, 4) gives levels of 256, 64, 16 and 4 bytes at offsets 0, 256, 320 and 336,
// 340 bytes in all.
Chain MakeChain(uint32_t size, uint32_t levels)
{
    Chain c;
    c.header.width = c.header.height = size;
    // For a power of two, bit_width is one more than the exponent: bit_width(16) is 5, so the log2
    // is 4.
    c.header.log2Width = c.header.log2Height = int32_t(std::bit_width(size)) - 1;
    c.header.levels = levels;
    c.header.level0 = size * size * 4;
    c.header.flags = BITMAP_SQUARE | BITMAP_POW2 | BITMAP_MIPMAPPED | BITMAP_HAS_COLOR | BITMAP_ARGB32;
    for (uint32_t i = 0; i < levels; ++i)
    {
        c.offsets.push_back(uint32_t(c.data.size()));
        // Halving both sides leaves a quarter of the pixels, hence two bits of shift per level.
        const uint32_t bytes = c.header.level0 >> (2 * i);
        // Level i holds values from i * 40 to i * 40 + 6, so level 0 uses 0 to 6 and level 1 uses
        // 40 to 46. Up to six levels fit in a byte without sharing a value, so data taken from the
        // wrong level shows up in a comparison.
        for (uint32_t k = 0; k < bytes; ++k)
            c.data.push_back(uint8_t(i * 40 + k % 7));
    }
    c.header.dataSize = uint32_t(c.data.size());
    return c;
}

// Lays out header, level offsets and pixels. The table is as long as c.offsets and not
// header.levels, so a test that changes the level count leaves the other bytes where they were.
std::vector<uint8_t> RawRecord(const Chain& c)
{
    Bytes b = HeaderBytes(c.header);
    for (uint32_t o : c.offsets)
        b.U32(o);
    b.Raw(c.data);
    return b.data;
}

// LZO1X-1 blocks of each level, as the writer makes them.
std::vector<std::vector<uint8_t>> CompressLevels(const Chain& c)
{
    // LZO must be initialised before its other calls, and a repeated call does no harm.
    EXPECT_EQ(lzo_init(), LZO_E_OK);
    std::vector<std::vector<uint8_t>> blocks;
    // Scratch memory for the compressor, which keeps nothing between levels that the next call
    // needs, so one buffer serves the whole loop.
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS + 64);
    for (uint32_t i = 0; i < c.header.levels; ++i)
    {
        // Block-compressed chains give their sizes outright because their smallest levels stop
        // shrinking at one block; other chains use the quartering rule.
        const uint32_t size = i < c.sizes.size() ? c.sizes[i] : c.header.level0 >> (2 * i);
        // LZO can make data that does not compress slightly longer, and this is its worst-case
        // bound. A 4-byte level gets 4 + 0 + 64 + 3 = 71 bytes, and the resize below cuts the
        // buffer to the true length.
        std::vector<uint8_t> out(size + size / 16 + 64 + 3);
        lzo_uint length = 0;
        lzo1x_1_compress(c.data.data() + c.offsets[i], size, out.data(), &length, work.data());
        out.resize(length);
        blocks.push_back(out);
    }
    return blocks;
}

// Takes the chain by value because it changes the compression code. After the header comes one end
// position per block, counted from the start of the first block, then the blocks themselves. The
// uncompressed level offsets are not stored, so the reader has to work them out.
std::vector<uint8_t> LzoRecord(Chain c, const std::vector<std::vector<uint8_t>>& blocks)
{
    c.header.code = TEXTURE_CODE_LZO;
    Bytes b = HeaderBytes(c.header);
    // Running total of the block sizes: blocks of 50, 30 and 20 bytes would give the table 50, 80,
    // 100.
    uint32_t end = 0;
    for (const auto& block : blocks)
        b.U32(end += uint32_t(block.size()));
    for (const auto& block : blocks)
        b.Raw(block);
    return b.data;
}

// Copies size bytes starting at a level. The bitmap is not asked how long the level is, so size
// must not exceed what it holds from there on.
std::vector<uint8_t> LevelBytes(const CTextureBitmap& bitmap, uint32_t level, uint32_t size)
{
    const uint8_t* at = bitmap.GetMipData(level);
    return std::vector<uint8_t>(at, at + size);
}

// The second argument of Serialize selects the direction, false for reading. Tests that check how
// many bytes are left make their own stream, as this one is not handed back.
bool ReadBitmap(CTextureBitmap& bitmap, const std::vector<uint8_t>& bytes)
{
    return bitmap.Serialize(*Reader(bytes), false);
}

// A complete bitmap asset record (header, hashed identity) of a solid colour.
std::vector<uint8_t> BitmapAssetRecord(uint32_t color, uint32_t size = 4)
{
    // The local keeps the material alive while its bitmap is being written.
    auto material = SolidMaterial(size, size, color);
    return Written([&](CIOStream& s) { return material->GetPrimaryBitmap()->WriteRecord(s, false, true); });
}

} // namespace

// ---- bitmap records ----

TEST(BitmapRecord, RawRoundTripKeepsEveryField)
{
    auto material = MakeMaterial(20, 12, CREATE_IMPORT, Pattern);
    const CTextureBitmap& source = *material->GetPrimaryBitmap();
    ASSERT_EQ(source.GetLevelCount(), 6u);
    std::vector<uint8_t> bytes =
        Written([&](CIOStream& s) { return material->GetPrimaryBitmap()->Serialize(s, true); });
    // Version 2, code 0 after the three reserved words.
    EXPECT_EQ(bytes[12], 2);
    EXPECT_EQ(bytes[14], 0);
    // Three reserved words, version and code, 13 header words and six level offsets make 92 bytes
    // before the pixels. There is no palette part.
    EXPECT_EQ(bytes.size(), 12 + 4 + 13 * 4 + 6 * 4 + size_t(source.GetDataSize()));

    CTextureBitmap copy;
    ASSERT_TRUE(ReadBitmap(copy, bytes));
    EXPECT_EQ(copy.GetWidth(), source.GetWidth());
    EXPECT_EQ(copy.GetHeight(), source.GetHeight());
    EXPECT_EQ(copy.GetBitsPerPixel(), 32u);
    EXPECT_EQ(copy.GetAlphaMask(), ARGB_ALPHA_MASK);
    // Reading adds this one flag; the rest must come back as they were.
    EXPECT_EQ(copy.GetFlags(), source.GetFlags() | BITMAP_FROM_RECORD);
    EXPECT_EQ(copy.GetLevelCount(), 6u);
    EXPECT_EQ(copy.GetDataSize(), source.GetDataSize());
    ASSERT_NE(copy.GetPixelData(), nullptr);
    EXPECT_EQ(std::memcmp(copy.GetPixelData(), source.GetPixelData(), source.GetDataSize()), 0);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(copy.GetLevelOffsets()[i], source.GetLevelOffsets()[i]);
}

TEST(BitmapRecord, LzoRoundTripThroughTheWriter)
{
    // Dividing by 8 repeats each pattern value over an 8 x 8 tile, so the pixels compress well.
    // The size check further down relies on that.
    auto material =
        MakeMaterial(32, 32, CREATE_IMPORT, [](uint32_t x, uint32_t y) { return Pattern(x / 8, y / 8); });
    CTextureBitmap& source = *material->GetPrimaryBitmap();
    // WritePixelData produces only the end table and the blocks, so the header in front of them is
    // put together by hand from the source bitmap.
    BitmapHeader h;
    h.code = TEXTURE_CODE_LZO;
    h.width = h.height = 32;
    h.log2Width = h.log2Height = 5;
    h.flags = source.GetFlags();
    h.levels = source.GetLevelCount();
    h.level0 = source.GetLevel0Size();
    h.dataSize = source.GetDataSize();
    bool ok = false;
    std::vector<uint8_t> pixels =
        Written([&](CIOStream& s) { return source.WritePixelData(s, TEXTURE_CODE_LZO); }, &ok);
    ASSERT_TRUE(ok);
    // The written part includes the 4-byte table entries, so the blocks must save more than the
    // table costs.
    ASSERT_LT(pixels.size(), source.GetDataSize());
    Bytes record = HeaderBytes(h);
    record.Raw(pixels);
    CTextureBitmap copy;
    ASSERT_TRUE(ReadBitmap(copy, record.data));
    EXPECT_EQ(std::memcmp(copy.GetPixelData(), source.GetPixelData(), source.GetDataSize()), 0);
    // These offsets are not in the record; they come from the reader's own sum of the level sizes.
    for (uint32_t i = 0; i < source.GetLevelCount(); ++i)
        EXPECT_EQ(copy.GetLevelOffsets()[i], source.GetLevelOffsets()[i]);
}

TEST(BitmapRecord, LzoLevelsLandAtTheirOffsets)
{
    // 16 x 16 x 32 bits: levels of 1024, 256, 64, 16 and 4 bytes.
    Chain c = MakeChain(16, 5);
    CTextureBitmap bitmap;
    ASSERT_TRUE(ReadBitmap(bitmap, LzoRecord(c, CompressLevels(c))));
    const uint32_t sizes[] = {1024, 256, 64, 16, 4};
    // Each offset is the sum of the sizes before it: 1024, then 1024 + 256 = 1280, 1280 + 64 =
    // 1344 and 1344 + 16 = 1360.
    const uint32_t offsets[] = {0, 1024, 1280, 1344, 1360};
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(bitmap.GetLevelOffsets()[i], offsets[i]);
        EXPECT_EQ(LevelBytes(bitmap, i, sizes[i]),
                  std::vector<uint8_t>(c.data.begin() + offsets[i], c.data.begin() + offsets[i] + sizes[i]));
    }
}

TEST(BitmapRecord, VersionOneCountsBytesPerPixel)
{
    Chain c = MakeChain(4, 1);
    c.header.version = 1;
    // Four bytes per pixel, which the reader must turn into 32 bits. The 4 x 4 level then takes 4
    // * 4 * 4 = 64 bytes.
    c.header.bits = 4;
    CTextureBitmap bitmap;
    ASSERT_TRUE(ReadBitmap(bitmap, RawRecord(c)));
    EXPECT_EQ(bitmap.GetBitsPerPixel(), 32u);
    EXPECT_EQ(bitmap.GetDataSize(), 64u);

    c.header.bits = 5; // no pixel has five bytes
    test::LogCapture log;
    EXPECT_FALSE(ReadBitmap(bitmap, RawRecord(c)));
    // The same object held pixels from the read above, so this also shows that a failed read drops
    // the old pixels.
    EXPECT_EQ(bitmap.GetPixelData(), nullptr);
}

TEST(BitmapRecord, PalettesTravelWithTheRecord)
{
    BitmapHeader h;
    h.width = h.height = 2;
    h.bits = 8;
    h.log2Width = h.log2Height = 1;
    // The pixels are palette indices, so there are no colour channels to mask.
    h.masks[0] = h.masks[1] = h.masks[2] = h.masks[3] = 0;
    h.flags = BITMAP_PALETTIZED;
    h.level0 = h.dataSize = 4;
    h.palette = {0xFF112233, 0x80445566};
    Bytes record = HeaderBytes(h);
    // One level offset of 0, then the four indices: 0 1 in the first row and 1 0 in the second.
    record.U32(0).U8(0).U8(1).U8(1).U8(0);
    CTextureBitmap bitmap;
    ASSERT_TRUE(ReadBitmap(bitmap, record.data));
    ASSERT_EQ(bitmap.GetPaletteCount(), 2u);
    EXPECT_EQ(bitmap.GetPalette()[1], 0x80445566u);
    // On a 2 x 2 image u = 0.75 falls in column 1 and v = 0.25 in row 0. The index there is 1,
    // which selects the second colour.
    EXPECT_EQ(bitmap.Sample(0.75f, 0.25f, 0, 0), 0x80445566u);

    std::vector<uint8_t> again = Written([&](CIOStream& s) { return bitmap.Serialize(s, true); });
    // The bitmap came from a record, so writing it again stores this flag too. Apart from it the
    // bytes must equal the ones read.
    h.flags |= BITMAP_FROM_RECORD;
    Bytes expected = HeaderBytes(h);
    expected.U32(0).U8(0).U8(1).U8(1).U8(0);
    EXPECT_EQ(again, expected.data);
}

TEST(BitmapRecord, ReducedTexturesDropTheLargestLevel)
{
    // The cases keep pointers to these two chains, so both must outlive the loop.
    Chain six = MakeChain(32, 6);
    Chain four = MakeChain(8, 4);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> record;
        const Chain* chain;
        bool dropped;
    };
    const Case cases[] = {
        {"raw, 6 levels", RawRecord(six), &six, true},
        {"lzo, 6 levels", LzoRecord(six, CompressLevels(six)), &six, true},
        {"raw, 4 levels", RawRecord(four), &four, false},
        {"lzo, 4 levels", LzoRecord(four, CompressLevels(four)), &four, false},
    };
    // Must come before the reads, since the switch acts while a record is being read.
    ScopedReducedTextures reduced(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTextureBitmap bitmap;
        auto stream = Reader(c.record);
        ASSERT_TRUE(bitmap.Serialize(*stream, false));
        // The dropped level has to be skipped in the stream as well, or whatever follows the
        // bitmap would be read from the wrong place.
        EXPECT_EQ(stream->GetBytesLeft(), 0u);
        // Set even for the four-level chains, which keep their largest level: the flag says the
        // reduction was applied, not that a level went.
        EXPECT_TRUE(bitmap.GetFlags() & BITMAP_TOP_LEVEL_DROPPED);
        const uint32_t skip = c.dropped ? 1 : 0;
        const uint32_t size = c.chain->header.width >> skip;
        EXPECT_EQ(bitmap.GetWidth(), size);
        EXPECT_EQ(bitmap.GetHeight(), size);
        EXPECT_EQ(bitmap.GetLevelCount(), c.chain->header.levels - skip);
        EXPECT_EQ(bitmap.GetLog2Width(), c.chain->header.log2Width - int32_t(skip));
        // For 32 x 32 the data shrinks from 5460 to 5460 - 4096 = 1364 bytes; the 8 x 8 chain
        // keeps its 340.
        EXPECT_EQ(bitmap.GetDataSize(), c.chain->header.dataSize - (c.dropped ? c.chain->header.level0 : 0));
        for (uint32_t i = 0; i < bitmap.GetLevelCount(); ++i)
        {
            const uint32_t bytes = bitmap.GetLevel0Size() >> (2 * i);
            // Level i of the reduced bitmap is level i + 1 of the chain, so the source offset
            // moves by skip.
            const auto from = c.chain->data.begin() + c.chain->offsets[i + skip];
            EXPECT_EQ(LevelBytes(bitmap, i, bytes), std::vector<uint8_t>(from, from + bytes)) << i;
        }
    }
}

// Block-compressed chains: level 0 of a DXT1 bitmap holds 8 bytes per 4x4 block although its
// stored level-0 size is 0 (half a byte per pixel rounds down), so dropping it must skip the blocks.
TEST(BitmapRecord, ReducedBlockCompressedChainsDropTheirLargestBlocks)
{
    struct Format
    {
        const char* what;
        // The bits value is what the record stores: 0 for DXT1, whose 4 bits per pixel do not fill
        // a byte, and 8 for the others. Real sizes come from blockBytes.
        uint32_t flag, bits, blockBytes;
    };
    const Format formats[] = {{"dxt1", BITMAP_DXT1, 0, 8}, {"dxt3", BITMAP_DXT3, 8, 16}, {"dxt5", BITMAP_DXT5, 8, 16}};
    for (const Format& format : formats)
    {
        // 32 x 32 with 6 levels: 32, 16, 8, 4, 2 and 1 texels, the last two one block each.
        Chain c;
        c.header.width = c.header.height = 32;
        c.header.log2Width = c.header.log2Height = 5;
        c.header.levels = 6;
        c.header.bits = format.bits;
        std::fill(std::begin(c.header.masks), std::end(c.header.masks), 0u);
        // Gives 0 for DXT1 and 1024 for DXT3 and DXT5, so for DXT1 this field cannot tell the
        // reader how much to skip.
        c.header.level0 = 32 * 32 * format.bits / 8;
        c.header.flags = BITMAP_SQUARE | BITMAP_POW2 | BITMAP_MIPMAPPED | format.flag;
        for (uint32_t i = 0; i < c.header.levels; ++i)
        {
            // Blocks along one side: 8, 4, 2, 1, and then 2 / 4 and 1 / 4 round to 0 and are
            // raised to 1. DXT1 levels are thus 512, 128, 32, 8, 8 and 8 bytes, where plain
            // quartering would shrink the last two further.
            const uint32_t blocks = std::max(1u, (32u >> i) / 4);
            c.sizes.push_back(blocks * blocks * format.blockBytes);
            c.offsets.push_back(uint32_t(c.data.size()));
            for (uint32_t k = 0; k < c.sizes.back(); ++k)
                c.data.push_back(uint8_t(i * 40 + k % 7));
        }
        c.header.dataSize = uint32_t(c.data.size());
        const std::vector<uint32_t>& sizes = c.sizes;
        const std::vector<uint8_t> records[] = {RawRecord(c), LzoRecord(c, CompressLevels(c))};
        ScopedReducedTextures reduced(true);
        for (size_t r = 0; r < std::size(records); ++r)
        {
            SCOPED_TRACE(std::string(format.what) + (r == 0 ? " raw" : " lzo"));
            CTextureBitmap bitmap;
            auto stream = Reader(records[r]);
            ASSERT_TRUE(bitmap.Serialize(*stream, false));
            EXPECT_EQ(stream->GetBytesLeft(), 0u);
            EXPECT_EQ(bitmap.GetWidth(), 16u);
            EXPECT_EQ(bitmap.GetLevelCount(), 5u);
            // Subtracts the real block bytes and not header.level0, which is 0 for DXT1. There 696
            // - 512 = 184 bytes remain; for DXT3 and DXT5 it is 1392 - 1024 = 368.
            EXPECT_EQ(bitmap.GetDataSize(), c.header.dataSize - sizes[0]);
            for (uint32_t i = 0; i < bitmap.GetLevelCount(); ++i)
            {
                const auto from = c.data.begin() + c.offsets[i + 1];
                EXPECT_EQ(LevelBytes(bitmap, i, sizes[i + 1]), std::vector<uint8_t>(from, from + sizes[i + 1])) << i;
            }
        }
    }
}

TEST(BitmapRecord, TheDroppedFlagSticks)
{
    Chain c = MakeChain(32, 6);
    CTextureBitmap bitmap;
    {
        ScopedReducedTextures reduced(true);
        ASSERT_TRUE(ReadBitmap(bitmap, RawRecord(c)));
    }
    // Reloaded with the switch off: the bitmap remembers it was reduced.
    ASSERT_TRUE(ReadBitmap(bitmap, RawRecord(c)));
    // The record is 32 wide and the switch is off, so 16 can only come from the flag left in this
    // bitmap by the first read.
    EXPECT_EQ(bitmap.GetWidth(), 16u);
    EXPECT_TRUE(bitmap.GetFlags() & BITMAP_TOP_LEVEL_DROPPED);

    // A record that says it was reduced already is read whole, switch or not.
    Chain stored = MakeChain(16, 5);
    stored.header.flags |= BITMAP_TOP_LEVEL_DROPPED;
    ScopedReducedTextures reduced(true);
    // A new object, so the flag that stops the reduction comes from the record and not from an
    // earlier read.
    CTextureBitmap fresh;
    ASSERT_TRUE(ReadBitmap(fresh, RawRecord(stored)));
    // Five levels and width 16 are what the record holds; a second reduction would give 8 and four
    // levels.
    EXPECT_EQ(fresh.GetWidth(), 16u);
    EXPECT_EQ(fresh.GetLevelCount(), 5u);
}

TEST(BitmapRecord, CompressionCodesWithoutPixels)
{
    Chain c = MakeChain(4, 1);
    c.header.code = TEXTURE_CODE_NO_PIXELS;
    CTextureBitmap bitmap;
    // The record ends after the header. This code makes the read report failure, unlike the
    // unknown code below.
    EXPECT_FALSE(ReadBitmap(bitmap, HeaderBytes(c.header).data));
    EXPECT_EQ(bitmap.GetPixelData(), nullptr);

    // A code the reader does not know is logged, yet the read succeeds and leaves a bitmap marked
    // as having no pixels.
    c.header.code = 0x1000;
    test::LogCapture log;
    EXPECT_TRUE(ReadBitmap(bitmap, HeaderBytes(c.header).data));
    EXPECT_TRUE(log.Contains("CMaterial: Unknown Texture Compression Format!\n"));
    EXPECT_EQ(bitmap.GetPixelData(), nullptr);
    EXPECT_TRUE(bitmap.GetFlags() & BITMAP_NO_PIXELS);

    auto material = SolidMaterial(4, 4, 0xFF123456);
    bool ok = false;
    // Writing with this code puts out no bytes at all and still counts as success.
    EXPECT_TRUE(Written([&](CIOStream& s)
                        { return material->GetPrimaryBitmap()->WritePixelData(s, TEXTURE_CODE_NO_PIXELS); },
                        &ok)
                    .empty());
    EXPECT_TRUE(ok);
}

TEST(BitmapRecord, OtherVersionsCarryNoHeaderFields)
{
    Bytes b;
    // The stream is just these 16 bytes. A reader that went on to the width and height for version
    // 3 would run past the end.
    b.U32(0).U32(0).U32(0).U16(3).U16(TEXTURE_CODE_RAW);
    CTextureBitmap bitmap;
    auto stream = Reader(b.data);
    EXPECT_TRUE(bitmap.Serialize(*stream, false));
    EXPECT_EQ(stream->GetBytesLeft(), 0u);
    EXPECT_EQ(bitmap.GetWidth(), 0u);
    EXPECT_EQ(bitmap.GetPixelData(), nullptr);
}

TEST(BitmapRecord, WritingFreedPixelsFails)
{
    auto material = SolidMaterial(4, 4, 0xFF123456);
    material->GetPrimaryBitmap()->FreePixelData();
    test::LogCapture log;
    // Starts as true so that the false expected below must come from the failed write.
    bool ok = true;
    Written([&](CIOStream& s) { return material->GetPrimaryBitmap()->Serialize(s, true); }, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("no pixel data to write")) << log.Text();
}

// ---- hostile bitmap records ----

TEST(BitmapRecord, EveryCutFailsCleanly)
{
    Chain c = MakeChain(8, 4);
    // Both layouts are cut, because a raw record has an offset table and an LZO record an end
    // table, and each can break off partway.
    for (const std::vector<uint8_t>& whole : {RawRecord(c), LzoRecord(c, CompressLevels(c))})
    {
        test::LogCapture log;
        // Runs from an empty stream to one byte short of the record, so the complete one, which
        // would load, is left out.
        for (size_t cut = 0; cut < whole.size(); ++cut)
        {
            CTextureBitmap bitmap;
            std::vector<uint8_t> part(whole.begin(), whole.begin() + ptrdiff_t(cut));
            EXPECT_FALSE(ReadBitmap(bitmap, part)) << cut;
            EXPECT_EQ(bitmap.GetPixelData(), nullptr) << cut;
        }
    }
}

TEST(BitmapRecord, HostileHeadersAreRefused)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(Chain&);
    };
    // Most cases change one field of a valid 8 x 8 chain with four levels. An offset equal to the
    // data size points to the first byte past the end. An offset of 0xFFFFFFF0 plus the 64 bytes
    // of level 1 wraps to 48 in 32 bits, so a check that simply adds the two would accept it.
    const Case cases[] = {
        {"33 levels", [](Chain& c) { c.header.levels = 33; }},
        {"no levels with data", [](Chain& c) { c.header.levels = 0; }},
        {"level-0 size too small", [](Chain& c) { c.header.level0 = 16; }},
        {"level-0 size too large", [](Chain& c) { c.header.level0 = 0x10000000; }},
        {"data size beyond the stream", [](Chain& c) { c.header.dataSize = 0x7FFFFFF0; }},
        {"data size below level 0", [](Chain& c) { c.header.dataSize = 100; }},
        {"40 bits per pixel",
         [](Chain& c)
         {
             c.header.bits = 40;
             // 8 * 8 * 5 = 320 bytes agrees with 40 bits per pixel and still fits in the 340 bytes
             // of data, leaving the pixel size itself as the reason to refuse.
             c.header.level0 = 8 * 8 * 5;
         }},
        {"wrong log2 width", [](Chain& c) { c.header.log2Width = 9; }},
        {"level offset outside the data", [](Chain& c) { c.offsets[3] = c.header.dataSize; }},
        {"level offset near 4 GB", [](Chain& c) { c.offsets[1] = 0xFFFFFFF0; }},
        {"huge image",
         [](Chain& c)
         {
             // 65536 * 65536 pixels is 2^32, which is 0 in 32-bit arithmetic. The log2 fields are
             // set to match, so they do not give the record away first.
             c.header.width = c.header.height = 0x10000;
             c.header.log2Width = c.header.log2Height = 16;
         }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // Built anew for each case so that one change does not carry over to the next.
        Chain c = MakeChain(8, 4);
        k.spoil(c);
        CTextureBitmap bitmap;
        test::LogCapture log;
        EXPECT_FALSE(ReadBitmap(bitmap, RawRecord(c)));
        EXPECT_EQ(bitmap.GetPixelData(), nullptr);
        EXPECT_EQ(bitmap.GetLevelOffsets(), nullptr);
        EXPECT_TRUE(bitmap.GetFlags() & BITMAP_NO_PIXELS);
        EXPECT_TRUE(log.Contains("CTextureBitmap: Error")) << log.Text();
    }

    BitmapHeader h;
    h.width = h.height = 1;
    h.bits = 8;
    h.level0 = h.dataSize = 1;
    h.flags = BITMAP_PALETTIZED;
    // One colour more than an 8-bit index can reach. The record stops after the palette, so the
    // log text is checked to show that the count was the reason for the refusal.
    h.palette.assign(257, 0);
    CTextureBitmap bitmap;
    test::LogCapture log;
    EXPECT_FALSE(ReadBitmap(bitmap, HeaderBytes(h).data));
    EXPECT_TRUE(log.Contains("palette of 257 colours")) << log.Text();
}

TEST(BitmapRecord, CorruptLzoIsRefused)
{
    Chain c = MakeChain(16, 5);
    const auto blocks = CompressLevels(c);
    // Position of the end table, right behind the header. Its five entries take 20 bytes, so the
    // first block starts at table + 20.
    const size_t table = HeaderBytes(c.header).data.size();
    struct Case
    {
        const char* what;
        std::vector<uint8_t> record;
    };
    std::vector<Case> cases;
    {
        auto r = LzoRecord(c, blocks);
        // End table entry 2 below entry 1.
        const uint32_t low = uint32_t(blocks[0].size());
        // Entries are 4 bytes, so table + 8 is entry 2. Entry 1 is the sum of the first two blocks
        // and therefore larger than the first block alone.
        std::memcpy(&r[table + 8], &low, 4);
        cases.push_back({"decreasing end table", r});
    }
    {
        auto r = LzoRecord(c, blocks);
        const uint32_t far = 0x10000000;
        // Entry 4, the last one, now claims 256 MB of blocks while the earlier entries stay valid.
        std::memcpy(&r[table + 16], &far, 4);
        cases.push_back({"end past the stream", r});
    }
    {
        auto r = LzoRecord(c, blocks);
        // Changes every third byte of the first block from its third byte on, and leaves the table
        // alone, so the fault is only found while decompressing.
        for (size_t i = table + 20 + 2; i < table + 20 + blocks[0].size(); i += 3)
            r[i] ^= 0x5A;
        cases.push_back({"scrambled level 0", r});
    }
    {
        // Level 1 holds level 0's block: it decompresses to more than its 256 bytes.
        auto swapped = blocks;
        // LzoRecord computes the end table from the swapped blocks, so the table is right and only
        // the decompressed length, 1024 instead of 256, is wrong.
        swapped[1] = blocks[0];
        cases.push_back({"level longer than its size", LzoRecord(c, swapped)});
    }
    {
        auto swapped = blocks;
        // The opposite case: the block yields 256 bytes where level 0 needs 1024, which would
        // leave the rest unfilled.
        swapped[0] = blocks[1];
        cases.push_back({"level shorter than its size", LzoRecord(c, swapped)});
    }
    {
        Chain big = c;
        // Claims 1 GB of uncompressed data with the blocks unchanged.
        big.header.dataSize = 0x40000000;
        cases.push_back({"data size far beyond the stream", LzoRecord(big, blocks)});
    }
    {
        Chain none = c;
        // The data size is cleared too, so the two fields agree and the record is refused for
        // having no levels.
        none.header.levels = 0;
        none.header.dataSize = 0;
        cases.push_back({"no levels", LzoRecord(none, {})});
    }
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        CTextureBitmap bitmap;
        test::LogCapture log;
        EXPECT_FALSE(ReadBitmap(bitmap, k.record));
        EXPECT_EQ(bitmap.GetPixelData(), nullptr);
        EXPECT_TRUE(bitmap.GetFlags() & BITMAP_NO_PIXELS);
    }
}

// ---- the real peer: python3-lzo ----

TEST(BitmapRecord, LzoBlocksAgreeWithPythonLzo)
{
    const std::string python = PythonWith("lzo");
    // A machine without the module fails the test instead of skipping it, so the comparison cannot
    // drop out unnoticed.
    if (python.empty())
        FAIL() << "python3 with the lzo module is missing (./test installs it)";
    test::TempDir dir;
    // The script has this size built in: five levels, the first of 1024 bytes, and a 20-byte end
    // table.
    auto material = MakeMaterial(16, 16, CREATE_IMPORT, Pattern);
    CTextureBitmap& bitmap = *material->GetPrimaryBitmap();
    std::vector<uint8_t> pixels =
        Written([&](CIOStream& s) { return bitmap.WritePixelData(s, TEXTURE_CODE_LZO); });
    // Built from a pair of iterators, so zero bytes in the data do not end the string.
    dir.WriteFile("ours.bin", std::string(pixels.begin(), pixels.end()));
    const uint8_t* data = bitmap.GetPixelData();
    dir.WriteFile("plain.bin", std::string(data, data + bitmap.GetDataSize()));

    // Python reads our blocks and writes its own LZO1X-1 blocks (no header) of the same levels.
    const std::string script = R"(
import lzo, struct, sys
d = sys.argv[1]
ours = open(d + '/ours.bin', 'rb').read()
plain = open(d + '/plain.bin', 'rb').read()
n = 5
ends = struct.unpack('<5I', ours[:20])
sizes = [1024 >> (2 * i) for i in range(n)]
offsets = [sum(sizes[:i]) for i in range(n)]
start = 0
for i in range(n):
    block = ours[20 + start:20 + ends[i]]
    start = ends[i]
    if lzo.decompress(block, False, sizes[i]) != plain[offsets[i]:offsets[i] + sizes[i]]:
        sys.exit(3)
blocks = [lzo.compress(plain[offsets[i]:offsets[i] + sizes[i]], 1, False) for i in range(n)]
out = b''
end = 0
for b in blocks:
    end += len(b)
    out += struct.pack('<I', end)
open(d + '/theirs.bin', 'wb').write(out + b''.join(blocks))
)";
    const std::string path = dir.WriteFile("peer.py", script);
    // The script exits with 3 when one of our blocks does not unpack to the plain level, so a
    // non-zero status means disagreement or a script that failed to run.
    ASSERT_EQ(std::system((python + " '" + path + "' '" + dir.Path() + "'").c_str()), 0);

    const std::string theirs = dir.ReadFile("theirs.bin");
    BitmapHeader h;
    h.code = TEXTURE_CODE_LZO;
    h.width = h.height = 16;
    h.log2Width = h.log2Height = 4;
    h.flags = bitmap.GetFlags();
    h.levels = 5;
    h.level0 = 1024;
    h.dataSize = bitmap.GetDataSize();
    Bytes record = HeaderBytes(h);
    // The script's output is an end table followed by blocks, just what belongs after the header,
    // so it is appended unchanged.
    record.Raw(theirs.data(), theirs.size());
    CTextureBitmap read;
    ASSERT_TRUE(ReadBitmap(read, record.data));
    EXPECT_EQ(std::memcmp(read.GetPixelData(), data, bitmap.GetDataSize()), 0);
}

// ---- material records ----

namespace
{
// A 4104 record with six faces, key tracks and every field set.
std::vector<uint8_t> FullRecord()
{
    CNodeKeyTracks tracks;
    std::strcpy(tracks.m_nodeRef.m_name, "uvscroll");
    CPositionKey key;
    key.m_time = 1.5f;
    key.m_position = C3DVector(1.0f, 2.0f, 3.0f);
    tracks.m_positionKeys.push_back(key);
    // The tracks are written by their own serializer, so this record follows their format without
    // repeating it here.
    std::vector<uint8_t> trackBytes = Written([&](CIOStream& s) { return tracks.Serialize(s, true); });

    Bytes b;
    // Version, the extra word, and 1 to say that six cube faces follow. Records without a cubemap
    // have 0 here and go straight on to the name.
    b.U16(4104).U32(0xABCD0001).U32(1);
    // Each face has its own grey, from 0xFF111111 to 0xFF666666, so faces read in the wrong order
    // are noticed.
    for (uint32_t face = 0; face < 6; ++face)
        b.Raw(BitmapAssetRecord(0xFF000000u | (face + 1) * 0x111111u));
    b.Text("chrome", MATERIAL_NAME_SIZE);
    // Material flags, render flags, mip bias, secondary blend and opacity, in that order.
    b.U32(MATERIAL_CLAMP_U | MATERIAL_TWO_SIDED | 0x3)
        .U32(0x200 | RENDER_OPAQUE)
        .F32(-1.25f)
        .U32(77)
        .F32(0.5f);
    // The extra value, then 1 to announce the key tracks. With 0 the primary bitmap would come
    // next.
    b.U32(0xFEED).U32(1).Raw(trackBytes);
    // The primary bitmap closes the record. It is 8 x 8 where the faces are 4 x 4, so the two
    // cannot be taken for each other.
    b.Raw(BitmapAssetRecord(0xFF808080u, 8));
    return b.data;
}

// Expects exactly the values FullRecord writes, so the two must be changed together. A failed
// ASSERT leaves only this helper; the calling test carries on.
void ExpectFullFields(const CMaterial& m)
{
    EXPECT_STREQ(m.GetName(), "chrome");
    EXPECT_EQ(m.m_extraWord, 0xABCD0001u);
    EXPECT_EQ(m.m_materialFlags, MATERIAL_CLAMP_U | MATERIAL_TWO_SIDED | 0x3);
    EXPECT_EQ(m.m_mipMapBias, -1.25f);
    EXPECT_EQ(m.m_secondaryBlend, 77u);
    EXPECT_EQ(m.m_opacity, 0.5f);
    EXPECT_EQ(m.m_extraValue, 0xFEEDu);
    ASSERT_NE(m.GetKeyTracks(), nullptr);
    EXPECT_STREQ(m.GetKeyTracks()->GetNodeName(), "uvscroll");
    ASSERT_EQ(m.GetKeyTracks()->m_positionKeys.size(), 1u);
    EXPECT_EQ(m.GetKeyTracks()->m_positionKeys[0].m_position.y, 2.0f);
    ASSERT_NE(m.GetCubemap(), nullptr);
    for (int face = 0; face < 6; ++face)
    {
        ASSERT_NE(m.GetCubemap()->GetFace(face), nullptr);
        EXPECT_EQ(Texel(*m.GetCubemap()->GetFace(face), 0, 1, 1), 0xFF000000u | (face + 1) * 0x111111u);
        EXPECT_EQ(m.GetCubemap()->GetFace(face)->GetOwner(), &m);
    }
    ASSERT_NE(m.GetPrimaryBitmap(), nullptr);
    EXPECT_EQ(m.GetPrimaryBitmap()->GetWidth(), 8u);
    EXPECT_EQ(Texel(*m.GetPrimaryBitmap(), 0, 7, 7), 0xFF808080u);
}
} // namespace

TEST(MaterialRecord, Version4104RoundTripsEveryField)
{
    for (bool shared : {false, true})
    {
        SCOPED_TRACE(shared ? "through the data set" : "private");
        // When held, the data set lasts for one pass of the loop, so the private and shared runs
        // do not mix.
        std::unique_ptr<ScopedDataSet> dataSet(shared ? new ScopedDataSet : nullptr);
        CMaterial first;
        ASSERT_TRUE(first.Serialize(*Reader(FullRecord()), false));
        ExpectFullFields(first);
        // An index of -1 means the bitmap is not in the data set, which must be so in the private
        // run and not in the shared one.
        EXPECT_EQ(first.GetPrimaryBitmap()->GetIndex() != -1, shared);

        bool ok = false;
        std::vector<uint8_t> written = Written([&](CIOStream& s) { return first.Serialize(s, true); }, &ok);
        ASSERT_TRUE(ok);
        CMaterial second;
        // Reads privately in both runs, so in the shared run the second copy is loaded from the
        // bytes and not looked up.
        ASSERT_TRUE(second.ReadRecordPrivate(*Reader(written), 1));
        ExpectFullFields(second);
        EXPECT_EQ(second.m_renderFlags, first.m_renderFlags);
        // Writing the second copy must repeat the same bytes, which also covers fields that
        // ExpectFullFields does not look at.
        EXPECT_EQ(Written([&](CIOStream& s) { return second.Serialize(s, true); }), written);
    }
}

TEST(MaterialRecord, Version4102ClearsTheOldBitmapBits)
{
    Bytes b;
    // In this version the name follows the version number directly, with no extra word and no
    // cubemap marker. The last 0 says there are no key tracks.
    b.U16(4102).Text("old", MATERIAL_NAME_SIZE).U32(0xFFFF).U32(0).F32(0).U32(0).F32(-3.0f).U32(0).U32(0);
    b.Raw(BitmapAssetRecord(0xFF00FF00u));
    CMaterial material;
    ASSERT_TRUE(material.Serialize(*Reader(b.data), false));
    EXPECT_EQ(material.m_materialFlags, 0xFFFFu & ~MATERIAL_OLD_BITMAP_FLAGS);
    // The record stores an opacity of -3, which comes back as 1.
    EXPECT_EQ(material.m_opacity, 1.0f);
    // After reading, the material carries the current version and not the 4102 it was stored with.
    EXPECT_EQ(material.m_version, MATERIAL_VERSION);
    EXPECT_EQ(material.GetCubemap(), nullptr);
    ASSERT_NE(material.GetPrimaryBitmap(), nullptr);
    EXPECT_EQ(Texel(*material.GetPrimaryBitmap(), 0, 0, 0), 0xFF00FF00u);

    Bytes c;
    // Version 4103 has the extra word but no cubemap marker, and keeps all the flag bits that 4102
    // clears.
    c.U16(4103)
        .U32(0)
        .Text("cube-less", MATERIAL_NAME_SIZE)
        .U32(0xFFFF)
        .U32(0)
        .F32(0)
        .U32(0)
        .F32(0)
        .U32(0)
        .U32(0);
    c.Raw(BitmapAssetRecord(0xFF00FF00u));
    CMaterial newer;
    ASSERT_TRUE(newer.Serialize(*Reader(c.data), false));
    EXPECT_EQ(newer.m_materialFlags, 0xFFFFu);
}

TEST(MaterialRecord, TooNewShowsTheBox)
{
    Bytes b;
    // One above the 4104 used elsewhere in these tests.
    b.U16(4105).U32(0);
    CMaterial material;
    // The message box text goes to stderr here. Capturing must begin before the read, and fetching
    // the text ends it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(material.Serialize(*Reader(b.data), false));
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("MessageBox: Version Waring: Texture Version is too new for this build!"),
              std::string::npos)
        << shown;
}

namespace
{
// An older record: the fields its version holds, then the inline 4 x 2 32-bit bitmap.
std::vector<uint8_t> OldRecord(uint16_t version, uint32_t renderFlags, uint32_t materialFlags)
{
    Bytes b;
    b.U16(version).U16(TEXTURE_CODE_RAW);
    // The parts below depend on the version: 4101 alone has this extra word, 4100 and 4101 have
    // the render fields, and 4098 onwards have opacity, extra value and source path. Later fields
    // move accordingly, so the order of these blocks matters.
    if (version == 4101)
        b.U32(0);
    if (version == 4100 || version == 4101)
        b.U32(renderFlags).F32(0.75f).U32(12);
    if (version >= 4098)
    {
        const std::string source = "C:\\art\\old.tga";
        // The path is stored with its closing zero, hence size + 1. The opacity of -2 should be
        // read as 1.
        b.F32(-2.0f).U32(0x5151).Raw(source.c_str(), source.size() + 1);
    }
    b.Text("legacy", MATERIAL_NAME_SIZE);
    // Width 4, height 2, and 4 bytes per pixel, which the bitmap reports as 32 bits.
    b.U32(4).U32(2).U32(4).U32(0xDEAD);
    b.U32(ARGB_RED_MASK).U32(ARGB_GREEN_MASK).U32(ARGB_BLUE_MASK).U32(ARGB_ALPHA_MASK);
    // One word holds the flags of both objects: with 0x10000 | 0x33 the material keeps 0x10000 and
    // the bitmap gets 0x33.
    b.U32(materialFlags).U32(0).U32(0);
    // Log2 sizes 2 and 1, one level, then level-0 size and data size, both 4 * 2 * 4 = 32 bytes.
    b.U32(2).U32(1).U32(1).U32(32).U32(32).U32(0).U32(0);
    b.U32(0);
    // Each pixel holds its own index, so the texel at column 3, row 1 is 1 * 4 + 3 = 7.
    for (uint32_t i = 0; i < 8; ++i)
        b.U32(0xFF000000u | i);
    return b.data;
}
} // namespace

TEST(MaterialRecord, OlderVersionsReadTheInlineBitmap)
{
    for (uint16_t version : {0, 4097, 4098, 4099, 4100, 4101})
    {
        SCOPED_TRACE(version);
        // Records before 4100 have no place for render flags, so they cannot mark the texture as
        // having alpha.
        const uint32_t render = version >= 4100 ? RENDER_HAS_ALPHA : 0;
        CMaterial material;
        ASSERT_TRUE(material.Serialize(*Reader(OldRecord(version, render, 0x10000 | 0x33)), false));
        EXPECT_STREQ(material.GetName(), "legacy");
        // Before 4098 the record has no opacity and the material reports 0; from 4098 on the
        // stored -2 becomes 1.
        EXPECT_EQ(material.m_opacity, version >= 4098 ? 1.0f : 0.0f);
        EXPECT_EQ(material.m_extraValue, version >= 4098 ? 0x5151u : 0u);
        EXPECT_EQ(material.m_mipMapBias, version >= 4100 ? 0.75f : 0.0f);
        EXPECT_EQ(material.m_secondaryBlend, version >= 4100 ? 12u : 0u);
        // No blend mode: alpha test at 30; an alpha texture marked in the render flags turns two-sided.
        EXPECT_EQ(material.m_renderFlags & RENDER_BLEND_MODE, BLEND_MODE_ALPHA_TEST);
        EXPECT_EQ((material.m_materialFlags & MATERIAL_TWO_SIDED) != 0, version >= 4100);
        EXPECT_EQ(material.m_materialFlags & ~MATERIAL_TWO_SIDED, 0x10000u);
        const CTextureBitmap* bitmap = material.GetPrimaryBitmap();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->GetOwner(), &material);
        // The bitmap is part of the material record and does not enter the data set.
        EXPECT_EQ(bitmap->GetIndex(), -1);
        EXPECT_EQ(bitmap->GetFlags(), 0x33u | BITMAP_FROM_RECORD);
        EXPECT_EQ(bitmap->GetBitsPerPixel(), 32u);
        EXPECT_EQ(bitmap->GetWidth(), 4u);
        EXPECT_EQ(Texel(*bitmap, 0, 3, 1), 0xFF000007u);
    }
}

TEST(MaterialRecord, UnknownOldVersionsAreLogged)
{
    Bytes b;
    b.U16(4000).U16(0);
    CMaterial material;
    test::LogCapture log;
    // The read counts as a success although nothing was decoded; the material gets a bitmap object
    // without pixels.
    EXPECT_TRUE(material.Serialize(*Reader(b.data), false));
    EXPECT_TRUE(log.Contains("CMaterial: Unknown Texture Data Format!\n"));
    ASSERT_NE(material.GetPrimaryBitmap(), nullptr);
    EXPECT_EQ(material.GetPrimaryBitmap()->GetPixelData(), nullptr);
}

TEST(MaterialRecord, OldRecordsHonourTheReducedSwitch)
{
    Chain c = MakeChain(32, 6);
    Bytes b;
    // The same layout as OldRecord for versions below 4098, but with a six-level chain, because a
    // single level would give the switch nothing to drop.
    b.U16(4097).U16(TEXTURE_CODE_RAW).Text("chain", MATERIAL_NAME_SIZE);
    b.U32(32)
        .U32(32)
        .U32(4)
        .U32(0)
        .U32(ARGB_RED_MASK)
        .U32(ARGB_GREEN_MASK)
        .U32(ARGB_BLUE_MASK)
        .U32(ARGB_ALPHA_MASK);
    b.U32(0).U32(0).U32(0).U32(5).U32(5).U32(6).U32(c.header.level0).U32(c.header.dataSize).U32(0).U32(0);
    for (uint32_t o : c.offsets)
        b.U32(o);
    b.Raw(c.data);
    ScopedReducedTextures reduced(true);
    CMaterial material;
    ASSERT_TRUE(material.Serialize(*Reader(b.data), false));
    EXPECT_EQ(material.GetPrimaryBitmap()->GetWidth(), 16u);
    EXPECT_EQ(material.GetPrimaryBitmap()->GetLevelCount(), 5u);
}

TEST(MaterialRecord, EveryCutReadsSafely)
{
    const std::vector<uint8_t> whole = FullRecord();
    for (bool shared : {false, true})
    {
        std::unique_ptr<ScopedDataSet> dataSet(shared ? new ScopedDataSet : nullptr);
        test::LogCapture log;
        // Steps by single bytes through the first 200 and then by 7, which keeps the number of
        // reads down in the long run of bitmap data.
        for (size_t cut = 0; cut < whole.size(); cut += (cut < 200 ? 1 : 7))
        {
            CMaterial material;
            std::vector<uint8_t> part(whole.begin(), whole.begin() + ptrdiff_t(cut));
            // The result is ignored because a material may report success without its bitmap. What
            // counts is that no pixels appear, since the primary bitmap comes last and each cut
            // leaves it incomplete.
            material.Serialize(*Reader(part), false);
            EXPECT_TRUE(material.GetPrimaryBitmap() == nullptr ||
                        material.GetPrimaryBitmap()->GetPixelData() == nullptr)
                << cut;
        }
        // One version for each step in what OldRecord writes: the bare layout, the one with
        // opacity and path, and the one with all the extra fields.
        for (uint16_t version : {0, 4098, 4101})
        {
            const std::vector<uint8_t> old = OldRecord(version, 0, 0);
            for (size_t cut = 0; cut < old.size(); ++cut)
            {
                CMaterial material;
                std::vector<uint8_t> part(old.begin(), old.begin() + ptrdiff_t(cut));
                material.Serialize(*Reader(part), false);
                EXPECT_TRUE(material.GetPrimaryBitmap() == nullptr ||
                            material.GetPrimaryBitmap()->GetPixelData() == nullptr)
                    << version << " " << cut;
            }
        }
    }
}

TEST(MaterialRecord, AFailedBitmapIsLoggedAndTheMaterialStaysUsable)
{
    Chain c = MakeChain(8, 4);
    // Forty levels for a chain of four, a count the bitmap reader refuses.
    c.header.levels = 40;
    // A material asset record where the bitmap belongs: the data set reads it, the slot refuses it.
    auto inner = SolidMaterial(2, 2, 0xFF00FF00);
    const std::vector<uint8_t> wrongType =
        Written([&](CIOStream& s) { return inner->WriteRecord(s, false, true); });
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bitmapRecord;
        bool shared;
    };
    const Case cases[] = {
        {"hostile level count, private", RawRecord(c), false},
        {"hostile level count, through the data set", RawRecord(c), true},
        {"a material in the bitmap slot of the data set", wrongType, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        std::unique_ptr<ScopedDataSet> dataSet(k.shared ? new ScopedDataSet : nullptr);
        Bytes b;
        // The second 0 says there is no cubemap, and the last 0 of the next line that there are no
        // key tracks, so the bitmap slot comes directly after them.
        b.U16(4104).U32(0).U32(0).Text("broken", MATERIAL_NAME_SIZE);
        b.U32(0).U32(0).F32(0).U32(0).F32(0).U32(0).U32(0);
        b.Raw(k.bitmapRecord);
        CMaterial material;
        test::LogCapture log;
        // A bitmap that fails to load does not fail the material; the log entry is the sign of it.
        EXPECT_TRUE(material.Serialize(*Reader(b.data), false));
        EXPECT_TRUE(log.Contains("Bitmap 0 failed to load from material broken!\n")) << log.Text();
        // Neither a private bitmap whose record failed nor nothing from the data set fills the slot.
        EXPECT_EQ(material.GetPrimaryBitmap(), nullptr);
        // Sampling a material without a bitmap gives opaque white.
        EXPECT_EQ(material.SampleTexture(0.5f, 0.5f, 0), 0xFFFFFFFFu);
    }
}
