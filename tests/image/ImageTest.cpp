/*
 * Exercises the image library from the outside: it recognises types from leading bytes, loads from
 * memory and disk, shares images through counted handles, and checks the blend tables. Bytes go
 * through type detection to a loader, which hands back a handle that is either empty or holds an
 * implementation. An implementation may still be unusable, so validity is checked separately from
 * emptiness. Failure lines are read through a log capture opened before the failing call.
 */
#include "ImageTestSupport.h"

#include "image/PalettizedImage.h"
#include "platform/win32/Process.h"

#include <gtest/gtest.h>

using namespace imagetest;

TEST(ImageTypes, DetectionOrderAndHeaders)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        int32_t type;
    };
    // Zero-fills a signature up to a chosen length, so a case can sit on a size limit: a TIFF mark
    // passes at 8 bytes and fails at 7, a Targa at 18 and 17.
    auto padded = [](std::vector<uint8_t> bytes, size_t size)
    {
        bytes.resize(size, 0);
        return bytes;
    };
    std::vector<Case> cases = {
        // "BM" wins even when byte 2 would make it a Targa.
        {padded({'B', 'M', 2}, 60), IMAGE_TYPE_BMP},
        {padded({'Q', 'Z'}, 40), IMAGE_TYPE_PALETTIZED},
        {padded({'M', 'M'}, 8), IMAGE_TYPE_TIFF},
        {padded({'I', 'I'}, 8), IMAGE_TYPE_TIFF},
        {padded({'C', '2'}, 8), IMAGE_TYPE_C2},
        {padded({0, 0, 2}, 18), IMAGE_TYPE_TARGA},
        {padded({0, 0, 10}, 18), IMAGE_TYPE_TARGA_RLE},
        // An id field or a colour map is not recognised.
        {padded({1, 0, 2}, 18), IMAGE_TYPE_OTHER},
        {padded({0, 1, 2}, 18), IMAGE_TYPE_OTHER},
        {padded({0, 0, 3}, 18), IMAGE_TYPE_OTHER},
        // Shorter than the header: other.
        {padded({'B', 'M'}, 53), IMAGE_TYPE_OTHER},
        {padded({'Q', 'Z'}, 32), IMAGE_TYPE_OTHER},
        {padded({'I', 'I'}, 7), IMAGE_TYPE_OTHER},
        {padded({0, 0, 2}, 17), IMAGE_TYPE_OTHER},
        {{'B'}, IMAGE_TYPE_OTHER},
        {{}, IMAGE_TYPE_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectImageType(c.bytes.data(), uint32_t(c.bytes.size())), c.type) << c.bytes.size();
    // The non-zero size shows that the null pointer itself must be caught before any byte is read.
    EXPECT_EQ(DetectImageType(nullptr, 100), IMAGE_TYPE_OTHER);
}

// C2 data is recognised by the detector yet has no loader result, so callers must test the handle
// even after a known type.
TEST(ImageTypes, SecondPalettizedFormatAndOtherDataGiveEmptyHandles)
{
    std::vector<uint8_t> c2 = {'C', '2', 1, 2, 3, 4};
    EXPECT_TRUE(LoadImageFromMemory(c2.data(), uint32_t(c2.size())).IsEmpty());
    std::vector<uint8_t> other(64, 0x55);
    EXPECT_TRUE(LoadImageFromMemory(other.data(), uint32_t(other.size())).IsEmpty());
}

namespace
{
int g_deleted = 0;
class CountingImpl : public CImageImpl
{
public:
    ~CountingImpl() override { ++g_deleted; }
};
} // namespace

TEST(ImageHandle, CountsReferences)
{
    // Reset here so a repeated run in the same process starts from zero.
    g_deleted = 0;
    {
        CImage a(new CountingImpl);
        EXPECT_EQ(a.GetImpl()->m_refCount, 1);
        CImage b = a;
        EXPECT_EQ(a.GetImpl()->m_refCount, 2);
        CImage c;
        c = b;
        EXPECT_EQ(a.GetImpl()->m_refCount, 3);
        // Assigning an empty handle releases c's share, taking the count from 3 to 2.
        c = CImage();
        // A move passes on b's share, so the count stays 2; a copy would make it 3.
        CImage moved = std::move(b);
        EXPECT_EQ(a.GetImpl()->m_refCount, 2);
        EXPECT_EQ(g_deleted, 0);
    }
    EXPECT_EQ(g_deleted, 1);
}

TEST(ImageFiles, LoadImageFileOwnsTheDataAndFailsWithItsLine)
{
    test::TempDir dir;
    CImage image = MakeImage24(3, 2, Pattern);
    ASSERT_TRUE(image.GetImpl()->SaveFile((dir / "a.bmp").c_str()));
    {
        CImage loaded = LoadImageFile((dir / "a.bmp").c_str());
        ASSERT_FALSE(loaded.IsEmpty());
        EXPECT_TRUE(loaded.GetImpl()->m_flags & IMAGE_OWNS_DATA);
        EXPECT_NE(loaded.GetImpl()->m_sourceData, nullptr);
        CImage second = loaded;
        // The last handle frees the file data (the leak checker sees it otherwise).
    }
    test::LogCapture log;
    EXPECT_TRUE(LoadImageFile((dir / "missing.bmp").c_str()).IsEmpty());
    EXPECT_TRUE(log.Contains("Failed File Open"));
    std::string junk = dir.WriteFile("junk.bin", "not an image at all, really");
    EXPECT_TRUE(LoadImageFile(junk.c_str()).IsEmpty());
}

TEST(ImageTables, EntriesRoundDown)
{
    InitImageTables();
    // b + (a t) / 32 - (b t) / 32 with divisions rounding down.
    EXPECT_EQ(g_imageBlendTable[16][31][0], 15);
    EXPECT_EQ(g_imageBlendTable[16][0][31], 16);
    EXPECT_EQ(g_imageBlendTable[0][31][7], 7);
    EXPECT_EQ(g_imageBlendTable[31][31][0], 30);
    // Each product is divided separately: 15 / 32 is 0 and 45 / 32 is 1, giving 8. One truncating
    // division of the difference, -30 / 32, would give 9.
    EXPECT_EQ(g_imageBlendTable[5][3][9], 9 + 15 / 32 - 45 / 32);
    // Quarter rows 0 and 2 match blend weights 8 and 24 of 32.
    EXPECT_EQ(g_imageQuarterTable[0][31][0], g_imageBlendTable[8][31][0]);
    EXPECT_EQ(g_imageQuarterTable[2][20][10], g_imageBlendTable[24][20][10]);
    // Shading scales by (31 - shade) / 32: 31 * 31 / 32 is 30, and shade 31 gives 0.
    EXPECT_EQ(g_imageShadeTable[0][31], 30);
    EXPECT_EQ(g_imageShadeTable[31][31], 0);
    EXPECT_EQ(g_imageShadeTable[15][10], (16 * 10) / 32);
}

TEST(ImageImpl, BaseSlotsAreNoOpsAndCheckValidLogs)
{
    CImage blank = CreateImage(2, 2, 24);
    CImageImpl* impl = blank.GetImpl();
    EXPECT_EQ(impl->SetColorBits(16), 0);
    EXPECT_EQ(impl->GetPalette(nullptr), nullptr);
    EXPECT_EQ(impl->SaveToMemory(nullptr), 0u);
    EXPECT_EQ(impl->WriteRowsChunked("x"), 0);
    EXPECT_FALSE(impl->FindPixel(0, 0, nullptr, nullptr));
    CImageRect bounds;
    impl->GetBounds(bounds);
    // Bounds are inclusive, so a width of 2 ends at 1.
    EXPECT_EQ(bounds.x1, 1);
    EXPECT_EQ(bounds.y1, 1);
    int32_t w = 0, h = 0;
    impl->GetSize(&w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_TRUE(impl->CheckValid());
    // An 18-byte header and one 24-bit pixel: the handle gets an implementation, but CheckValid
    // refuses it.
    std::vector<uint8_t> targa(18 + 3, 0);
    targa[2] = 2;
    targa[12] = 1;
    targa[14] = 1;
    targa[16] = 24;
    CImage fromTarga = LoadImageFromMemory(targa.data(), uint32_t(targa.size()));
    test::LogCapture log;
    EXPECT_FALSE(fromTarga.GetImpl()->CheckValid());
    EXPECT_TRUE(log.Contains("Invalid DIB"));
    // A generic image asked to read palettized data logs and holds nothing.
    std::vector<uint8_t> qz(40, 0);
    qz[0] = 'Q';
    qz[1] = 'Z';
    log.Clear();
    QZGenericDibImpl generic(qz.data(), uint32_t(qz.size()));
    EXPECT_TRUE(log.Contains("Generic dib trying to load from palettized data."));
    // Exact equality also proves that neither the valid nor the owns-data flag is set.
    EXPECT_EQ(generic.m_flags, IMAGE_PALETTIZED);
}

TEST(ImagePriority, QuantisingNeverLeavesTheProcessLowered)
{
    CImage source = MakeImage24(8, 8, Pattern);
    CImage target = CreatePalettizedImage();
    ASSERT_EQ(source.GetImpl()->BltToAll(target), 1);
    // Compares with the normal class, not a saved value, so the test process must itself start at
    // normal priority.
    EXPECT_EQ(platform::GetPriorityClass(), platform::NORMAL_PRIORITY_CLASS);
}
