// Bitmap records that fail: the bitmap keeps none of their sizes, its mip getters stay defined for
// any sizes, a material keeps no new bitmap whose record failed, and one it held stays as it was.
#include "image/Material.h"

#include "MaterialTestSupport.h"
#include "core/Hash.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace materialtest;

namespace
{

// A version 2 bitmap record of a 32-bit picture whose header says the sizes given.
struct Record
{
    uint16_t code = TEXTURE_CODE_RAW;
    uint32_t width = 8, height = 8;
    int32_t log2Width = 3, log2Height = 3;
    uint32_t levels = 1, level0 = 256, dataSize = 256;
    uint32_t flags = BITMAP_ARGB32;
    std::vector<uint32_t> palette;
    std::vector<uint32_t> offsets{0};
    size_t pixelBytes = 256;

    std::vector<uint8_t> Bytes() const
    {
        materialtest::Bytes b;
        b.U32(0).U32(0).U32(0).U16(2).U16(code).U32(width).U32(height).U32(32);
        b.U32(ARGB_RED_MASK).U32(ARGB_GREEN_MASK).U32(ARGB_BLUE_MASK).U32(ARGB_ALPHA_MASK);
        b.U32(flags).U32(uint32_t(log2Width)).U32(uint32_t(log2Height)).U32(levels).U32(level0).U32(dataSize);
        if (flags & BITMAP_PALETTIZED)
        {
            b.U32(uint32_t(palette.size()));
            for (uint32_t c : palette)
                b.U32(c);
        }
        for (uint32_t o : offsets)
            b.U32(o);
        b.Raw(std::vector<uint8_t>(pixelBytes, 0x5A));
        return b.data;
    }
};

// A version 4104 material record holding the bitmap records given: six cube faces when there are
// seven, then the primary bitmap.
std::vector<uint8_t> MaterialRecord(const std::vector<std::vector<uint8_t>>& bitmaps)
{
    materialtest::Bytes b;
    const bool cube = bitmaps.size() == 7;
    b.U16(4104).U32(0).U32(cube ? 1 : 0);
    for (size_t face = 0; cube && face < 6; ++face)
        b.Raw(bitmaps[face]);
    b.Text("broken", MATERIAL_NAME_SIZE);
    b.U32(0).U32(0).F32(0).U32(0).F32(0).U32(0).U32(0);
    b.Raw(bitmaps.back());
    return b.data;
}

void ExpectNoSizes(const CTextureBitmap& bitmap)
{
    EXPECT_EQ(bitmap.GetWidth(), 0u);
    EXPECT_EQ(bitmap.GetHeight(), 0u);
    EXPECT_EQ(bitmap.GetLog2Width(), -1);
    EXPECT_EQ(bitmap.GetLog2Height(), -1);
    EXPECT_EQ(bitmap.GetLevelCount(), 0u);
    EXPECT_EQ(bitmap.GetLevel0Size(), 0u);
    EXPECT_EQ(bitmap.GetDataSize(), 0u);
    EXPECT_EQ(bitmap.GetPixelData(), nullptr);
    for (uint32_t level = 0; level < 48; ++level)
    {
        EXPECT_EQ(bitmap.GetMipWidth(level), 0u) << level;
        EXPECT_EQ(bitmap.GetMipHeight(level), 0u) << level;
        EXPECT_EQ(bitmap.GetMipData(level), nullptr) << level;
    }
}

} // namespace

TEST(FailedBitmapRecord, ARefusedRecordLeavesNoSizes)
{
    struct Case
    {
        const char* what;
        Record record;
        size_t cut; // bytes kept of the record (0: all)
    };
    std::vector<Case> cases;
    Record wideLog2;
    wideLog2.log2Width = 40;
    wideLog2.log2Height = 45;
    wideLog2.levels = 3;
    cases.push_back({"log2 sizes past 31", wideLog2, 0});
    // The header is read up to the level count, then the record ends.
    cases.push_back({"cut after the log2 sizes", wideLog2, 12 + 4 + 4 * 9 + 8});
    Record shortPixels;
    shortPixels.pixelBytes = 100;
    cases.push_back({"pixels cut short", shortPixels, 0});
    Record outside;
    outside.levels = 2;
    outside.log2Width = outside.log2Height = 3;
    outside.offsets = {0, 300};
    outside.dataSize = 320;
    outside.pixelBytes = 320;
    cases.push_back({"level outside the data", outside, 0});
    Record noPixels;
    noPixels.code = TEXTURE_CODE_NO_PIXELS;
    cases.push_back({"no pixel part", noPixels, 0});
    Record palette;
    palette.flags = BITMAP_PALETTIZED;
    palette.palette.assign(257, 0);
    cases.push_back({"palette of 257 colours", palette, 0});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.record.Bytes();
        if (c.cut != 0)
            bytes.resize(c.cut);
        // A bitmap that held a picture before the read.
        auto material = SolidMaterial(16, 16, 0xFF336699);
        CTextureBitmap& bitmap = *material->GetPrimaryBitmap();
        test::LogCapture log;
        EXPECT_FALSE(bitmap.Serialize(*Reader(bytes), false));
        EXPECT_TRUE(bitmap.GetFlags() & BITMAP_NO_PIXELS);
        ExpectNoSizes(bitmap);
    }
}

// A raw part of no bytes is read as nothing at all, whatever sizes the header gives: the getters
// must not shift by them.
TEST(FailedBitmapRecord, MipGettersStayDefinedForAnyLog2Size)
{
    Record record;
    record.log2Width = 40;
    record.log2Height = 0x7FFFFFFF;
    record.levels = 3;
    record.dataSize = 0;
    record.offsets.clear();
    record.pixelBytes = 0;
    CTextureBitmap bitmap;
    ASSERT_TRUE(bitmap.Serialize(*Reader(record.Bytes()), false));
    // Level 0 would shift by 40 and by 2^31 - 1: no 32-bit size is that large.
    EXPECT_EQ(bitmap.GetMipWidth(0), 0u);
    EXPECT_EQ(bitmap.GetMipHeight(0), 0u);
    EXPECT_EQ(bitmap.GetMipWidth(40), 1u);
}

TEST(FailedBitmapRecord, AMaterialKeepsNoNewBitmapWhoseRecordFailed)
{
    Record good;
    Record bad;
    bad.levels = 40;
    const std::vector<uint8_t> goodBytes = good.Bytes(), badBytes = bad.Bytes();
    {
        // A new bitmap of the primary slot.
        CMaterial material;
        test::LogCapture log;
        EXPECT_TRUE(material.Serialize(*Reader(MaterialRecord({badBytes})), false));
        EXPECT_TRUE(log.Contains("Bitmap 0 failed to load from material broken!\n")) << log.Text();
        EXPECT_EQ(material.GetPrimaryBitmap(), nullptr);
        EXPECT_EQ(material.SampleTexture(0.5f, 0.5f, 0), 0xFFFFFFFFu);
    }
    {
        // A bitmap the slot held already, read again: it stays as it was, pixels and identity too.
        auto material = SolidMaterial(4, 4, 0xFF102030);
        CTextureBitmap* bitmap = material->GetPrimaryBitmap();
        CHashID identity;
        identity.SetDigest(std::array<uint8_t, 16>{1, 2, 3}.data());
        bitmap->SetID(identity);
        test::LogCapture log;
        EXPECT_TRUE(material->Serialize(*Reader(MaterialRecord({badBytes})), false));
        EXPECT_TRUE(log.Contains("Bitmap 0 failed to load from material broken!\n")) << log.Text();
        ASSERT_EQ(material->GetPrimaryBitmap(), bitmap);
        EXPECT_EQ(bitmap->GetWidth(), 4u);
        EXPECT_EQ(bitmap->GetHeight(), 4u);
        EXPECT_EQ(bitmap->GetID(), identity);
        EXPECT_EQ(material->SampleTexture(0.5f, 0.5f, 0), 0xFF102030u);
    }
    {
        // A cube face among good ones: a record without its pixel part fails where it ends, so the
        // records after it are read as they are.
        Record noPixels;
        noPixels.code = TEXTURE_CODE_NO_PIXELS;
        noPixels.offsets.clear();
        noPixels.pixelBytes = 0;
        const std::vector<uint8_t> noPixelBytes = noPixels.Bytes();
        CMaterial material;
        test::LogCapture log;
        EXPECT_TRUE(material.Serialize(
            *Reader(MaterialRecord({goodBytes, goodBytes, noPixelBytes, goodBytes, goodBytes, goodBytes, goodBytes})),
            false));
        EXPECT_TRUE(log.Contains("Bitmap 3 failed to load from material")) << log.Text();
        ASSERT_NE(material.GetCubemap(), nullptr);
        for (int face = 0; face < CUBEMAP_FACE_COUNT; ++face)
            EXPECT_EQ(material.GetCubemap()->GetFace(face) != nullptr, face != 2) << face;
        ASSERT_NE(material.GetPrimaryBitmap(), nullptr);
        EXPECT_EQ(material.GetPrimaryBitmap()->GetWidth(), 8u);
    }
}
