// Texture inputs a fuzzer found hurting the bitmap record, kept as they were found behind the byte
// that picked the reader (2: a bitmap payload, 3: a compressed-texture file): each is read, then its
// pixels written back raw and LZO-packed and read again, and the save of what was loaded read again.
#include "image/Material.h"
#include "core/MobFile.h"
#include "image/MipFilter.h"
#include "image/TextureBitmap.h"
#include "support/ByteRecords.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// 17 one-pixel levels packed with LZO: levels past the 16th shift a 32-bit size by 32 and more.
constexpr const char* LZO_SEVENTEEN_LEVELS = R"(
    02000000000000000000000000020000300100000001000000200000000000ff0000ff0000ff000000000000ff000100
    000000000000000000110000000400000009000000080000000d000000100000001300000016000000190000001c0000
    001f0000002200000025000000280000002b0000002e0000003100000034000000370000003a00000015010203041100
    001209110000110000110000110000110000110000110000110000110000110000110000110000110000110000110000
    110000)";
// The same 17 levels stored raw; packing them with LZO shifts the same way.
constexpr const char* RAW_SEVENTEEN_LEVELS = R"(
    02000000000000000000000000020000000100000001000000200000000000ff0000ff0000ff000000000000ff000100
    000000000000000000110000000400000004000000000000000000000000000000000000000000000000000000000000
    000000000000000000000000000000000000000000000000000000000000000000000000000000000001020304)";
// A 2 x 2 imported bitmap whose level 1 starts at byte 17, inside the data but not on a pixel: its
// levels are built when it is written, a whole word at a time.
constexpr const char* LEVEL_OFF_ITS_PIXELS = R"(
    02000000000000000000000000020000000200000002000000200000000000ff0000ff0000ff000000000000ff130100
    0001000000010000000200000010000000150000000000000011000000000102030405060708090a0b0c0d0e0f101112
    1314)";

// A 4 x 3 compressed-texture file of three plain 32-bit levels (4 x 3, 2 x 1, 1 x 1): a level is not
// a quarter of the one before, so LZO levels cut at a quarter did not read back.
constexpr const char* FOUR_BY_THREE_PLAIN_A = R"(
    03444453207c000000000000fc0300000004000000000835000000000003000000000000000000000080000000000000
    000000000000000000000000000000000040000000000000002000000000000000001f0000000000000000050a0f14ff
    ffffffffffffffffffff3135434d656d6f7279494f537472ffffffffffffffffffffffffffffffffffffffffffffffff
    ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff191e23282d32363c647874000000000000
    000000000000000000000200000000040000000000000000000000000000000001ffffffffffffffffffffffffffffff
    fffffffff7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff00006c13
    13f08010c0f080f04020ff10c0f080f04013)";
// The same image behind other header flags.
constexpr const char* FOUR_BY_THREE_PLAIN_B = R"(
    03444453207c00000000fcffff0300000004000000000035000000000003000000000000000000000080000000000000
    000000000000000000000000000000000040000000000000002000000000000000001f0000000000000000050a0f1419
    1e23282d32373c6478007400000000000000000000000000000402000000000035000000000003000000000000000000
    00008000000000000000000000000000040200000000000000f000000100001000000000000000000000000000000810
    0000007603004060000073272d090810746578000060400008e9710000000000000000636865636b6572000065740001
    000080000200000000000000f080f04020ff11c0020000000000000000000051000000000000e6000093b0c5f0a98fab
    40c913)";
// A 2 x 5 file of three plain levels (2 x 5, 1 x 2, 1 x 1).
constexpr const char* TWO_BY_FIVE_PLAIN = R"(
    03444453207c0000000000000005000000020000000000000000000000030000000000000000000000800000ffff5f20
    0000ceb80000000000000000000000000040000000000000002000000095000000000000000000401e00000000000000
    000000000000005d0000ffffffffffffffff000000000000000000000000000000000010282d33383c41464b5055e05a
    090810005b0000000000ff5f206865630000ffff5f350001381000200000010000000000000000000000640000000000
    00fd7a001301134013)";

bool ReadPayload(CTextureBitmap& bitmap, const testbytes::Bytes& payload)
{
    testbytes::Reader reader(payload);
    return bitmap.Serialize(reader.m_stream, false);
}

// What the byte ahead of a finding picked by its low 3 bits.
constexpr uint8_t ENTRY_BITMAP_RECORD = 2;
constexpr uint8_t ENTRY_COMPRESSED_FILE = 3;

// The bytes of each level, as the level's own size gives them (plain formats only).
std::vector<testbytes::Bytes> Levels(const CTextureBitmap& bitmap)
{
    std::vector<testbytes::Bytes> levels;
    for (uint32_t level = 0; level < bitmap.GetLevelCount(); ++level)
    {
        const uint8_t* data = bitmap.GetMipData(level);
        const size_t size =
            size_t(bitmap.GetMipWidth(level)) * bitmap.GetMipHeight(level) * bitmap.GetBitsPerPixel() / 8;
        levels.push_back(data ? testbytes::Bytes(data, data + size) : testbytes::Bytes());
    }
    return levels;
}

} // namespace

TEST(FuzzedTextureTest, EveryFindingIsReadAndWrittenBackSafely)
{
    const struct
    {
        const char* name;
        const char* hex;
        bool bRead;
        // Whether its levels can be packed with LZO: packed levels follow one another, so a chain
        // whose levels overlap in the data is refused rather than written unreadable.
        bool bPacks;
        // An imported bitmap's levels are built as it is written: each level below the first then
        // holds what the mip filter makes of the first, wherever the level lies.
        bool bBuilt = false;
    } findings[] = {
        // Seventeen 1 x 1 levels of 4 bytes each cannot come from 9 bytes.
        {"17 LZO levels", LZO_SEVENTEEN_LEVELS, false, false},
        {"17 raw levels", RAW_SEVENTEEN_LEVELS, true, false},
        {"a level off its pixels", LEVEL_OFF_ITS_PIXELS, true, true, true},
        {"4 x 3 plain levels", FOUR_BY_THREE_PLAIN_A, true, true},
        {"4 x 3 plain levels, other flags", FOUR_BY_THREE_PLAIN_B, true, true},
        {"2 x 5 plain levels", TWO_BY_FIVE_PLAIN, true, true},
    };
    test::TempDir dir;
    for (const auto& finding : findings)
    {
        SCOPED_TRACE(finding.name);
        const testbytes::Bytes input = testbytes::FromHex(finding.hex);
        const uint8_t entry = input[0] & 7;
        ASSERT_TRUE(entry == ENTRY_BITMAP_RECORD || entry == ENTRY_COMPRESSED_FILE);
        const testbytes::Bytes payload(input.begin() + 1, input.end());
        test::LogCapture log;
        CMaterial material;
        CTextureBitmap record;
        CTextureBitmap* bitmap = &record;
        bool read = false;
        if (entry == ENTRY_BITMAP_RECORD)
        {
            read = ReadPayload(record, payload);
        }
        else
        {
            const std::string path = dir.WriteFile("image.dds", std::string(payload.begin(), payload.end()));
            CFileReference reference(path.c_str(), -1, -1);
            read = material.LoadCompressedTexture(reference);
            bitmap = material.GetPrimaryBitmap();
            ASSERT_TRUE(bitmap != nullptr || !read);
            if (bitmap == nullptr)
                continue;
        }
        EXPECT_EQ(read, finding.bRead) << log.Text();
        // Written back either way; a refused record holds no pixels, which may or may not write. What
        // was written reads back into a copy of the same bitmap with the same code, every level whole.
        for (const uint16_t code : {TEXTURE_CODE_RAW, TEXTURE_CODE_LZO})
        {
            SCOPED_TRACE(code);
            CMemoryIOStream out;
            const bool written = bitmap->WritePixelData(out, code);
            if (finding.bRead)
            {
                EXPECT_EQ(written, code == TEXTURE_CODE_RAW || finding.bPacks);
            }
            if (!written || !finding.bRead)
                continue;
            CTextureBitmap copy;
            copy.CopyFrom(*bitmap);
            testbytes::Reader reader(testbytes::Held(out));
            EXPECT_TRUE(copy.ReadPixelData(reader.m_stream, false, code)) << log.Text();
            EXPECT_EQ(copy.GetLevelCount(), bitmap->GetLevelCount());
            EXPECT_EQ(Levels(copy), Levels(*bitmap));
        }
        if (finding.bBuilt)
        {
            const uint32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
            std::vector<uint32_t> first(size_t(width) * height);
            std::memcpy(first.data(), bitmap->GetMipData(0), first.size() * 4);
            std::vector<std::vector<uint32_t>> lower;
            std::vector<uint32_t*> buffers;
            for (uint32_t level = 1; level < bitmap->GetLevelCount(); ++level)
                buffers.push_back(lower.emplace_back(size_t(width >> level) * (height >> level)).data());
            ASSERT_FALSE(buffers.empty());
            CreateMipMaps(first.data(), int32_t(width), int32_t(height), buffers.data(), int32_t(buffers.size()));
            for (uint32_t level = 1; level < bitmap->GetLevelCount(); ++level)
            {
                const size_t bytes = lower[level - 1].size() * 4;
                EXPECT_EQ(std::memcmp(bitmap->GetMipData(level), lower[level - 1].data(), bytes), 0) << "level " << level;
            }
        }
        CMemoryIOStream out;
        const bool saved = bitmap->Serialize(out, true);
        if (!finding.bRead)
            continue;
        EXPECT_TRUE(saved);
        // A save of what was loaded loads again.
        CTextureBitmap again;
        EXPECT_TRUE(ReadPayload(again, testbytes::Held(out))) << log.Text();
        EXPECT_EQ(again.GetLevelCount(), bitmap->GetLevelCount());
        EXPECT_EQ(Levels(again), Levels(*bitmap));
    }
}
