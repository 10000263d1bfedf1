// Texture inputs a fuzzer found hurting the bitmap record, kept as they were found behind the byte
// that picked the reader (2: a bitmap payload): each is read, then written back raw and LZO-packed
// as a save of what was loaded would, and the save read again.
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "support/ByteRecords.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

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

bool ReadPayload(CTextureBitmap& bitmap, const testbytes::Bytes& payload)
{
    testbytes::Reader reader(payload);
    return bitmap.Serialize(reader.m_stream, false);
}

} // namespace

TEST(FuzzedTextureTest, EveryFindingIsReadAndWrittenBackSafely)
{
    const struct
    {
        const char* name;
        const char* hex;
        bool bRead;
    } findings[] = {
        {"17 LZO levels", LZO_SEVENTEEN_LEVELS, true},
        {"17 raw levels", RAW_SEVENTEEN_LEVELS, true},
        {"a level off its pixels", LEVEL_OFF_ITS_PIXELS, true},
    };
    for (const auto& finding : findings)
    {
        SCOPED_TRACE(finding.name);
        const testbytes::Bytes input = testbytes::FromHex(finding.hex);
        ASSERT_EQ(input[0], 2);
        test::LogCapture log;
        CTextureBitmap bitmap;
        EXPECT_EQ(ReadPayload(bitmap, testbytes::Bytes(input.begin() + 1, input.end())), finding.bRead)
            << log.Text();
        // Written back either way; a refused record holds no pixels, which may or may not write.
        for (const uint16_t code : {TEXTURE_CODE_RAW, TEXTURE_CODE_LZO})
        {
            CMemoryIOStream out;
            const bool written = bitmap.WritePixelData(out, code);
            EXPECT_TRUE(written || !finding.bRead) << code;
        }
        CMemoryIOStream out;
        const bool saved = bitmap.Serialize(out, true);
        if (!finding.bRead)
            continue;
        EXPECT_TRUE(saved);
        // A save of what was loaded loads again.
        CTextureBitmap again;
        EXPECT_TRUE(ReadPayload(again, testbytes::Held(out))) << log.Text();
        EXPECT_EQ(again.GetLevelCount(), bitmap.GetLevelCount());
    }
}
