// The texture cache's downward search for a size class: each class down doubles the ratio of the
// request to the class size that is weighed against the cheapest slot of that class.
#include "support/RecordingFixture.h"

#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "render/TextureCache.h"

#include <memory>
#include <vector>

using namespace platform;

namespace
{

constexpr uint32_t FRAME_MS = 512;

std::unique_ptr<CTextureBitmap> MakeBitmap(uint32_t size, uint32_t color)
{
    std::vector<uint32_t> pixels(size_t(size) * size, color);
    auto bitmap = std::make_unique<CTextureBitmap>();
    bitmap->InitFromPixels(pixels.data(), 4, size, size, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                           ARGB_ALPHA_MASK, CREATE_MIPMAPS, true);
    bitmap->SetFlags(bitmap->GetFlags() | BITMAP_KEEP_PIXELS);
    return bitmap;
}

class TextureClassSearchTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        Config().caps.MaxTextureWidth = Config().caps.MaxTextureHeight = 512;
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_cache = m_rasterizer.GetTextureCache();
        ASSERT_NE(m_cache, nullptr);
        // One slot in each class from 4 up to 64.
        m_cache->SetCompression(false);
        m_cache->SetSizeClassBudgets(1, 600, {1, 1, 1, 1, 1, 1, 1});
        m_cache->SetMaxCounts({0, 0, 1, 1, 1, 1, 1});
        m_cache->EnsureAllocated();
        for (size_t c = 2; c < 7; ++c)
            ASSERT_EQ(m_cache->GetSlotCount(c), 1u) << c;
    }
    CCachedTexture* Cached(CTextureBitmap& bitmap)
    {
        return dynamic_cast<CCachedTexture*>(bitmap.GetHardwareTexture());
    }
    // Loads a 64-wide bitmap asked for at the given size in this frame; its class.
    int32_t LoadAt(CTextureBitmap& bitmap, float request)
    {
        m_cache->CreateCachedTexture(&bitmap);
        Cached(bitmap)->m_requestThisFrame = request;
        m_cache->GetTextureForBitmap(&bitmap);
        return Cached(bitmap)->m_classIndex;
    }

    CD3DRasterizer m_rasterizer;
    CFixedTextureCache* m_cache = nullptr;
};

TEST_F(TextureClassSearchTest, EachClassDownDoublesTheRatio)
{
    // Frame 1: X fills class 6 (64) at value 64/64 = 1. Y, asked at 48, finds X in use there, so it
    // settles in class 5 (32) at value 48/32 = 1.5.
    m_cache->BeginFrame(1 * FRAME_MS);
    auto x = MakeBitmap(64, 0xFF204060u);
    auto y = MakeBitmap(64, 0xFF806040u);
    ASSERT_EQ(LoadAt(*x, 64.0f), 6);
    ASSERT_EQ(LoadAt(*y, 48.0f), 5);
    ASSERT_FLOAT_EQ(m_cache->GetSlotValue(6, 0), 1.0f);
    ASSERT_FLOAT_EQ(m_cache->GetSlotValue(5, 0), 1.5f);

    // Frame 2: neither is in use. T asks for 64: ratio 64/64 = 1 does not beat X's 1 in class 6;
    // one class down the ratio is 64/32 = 2, which beats Y's 1.5, so T takes class 5 and Y, still
    // recent, moves down to class 4.
    m_cache->BeginFrame(2 * FRAME_MS);
    ASSERT_EQ(Cached(*x)->m_classIndex, 6) << "no promotion or demotion between the frames";
    ASSERT_EQ(Cached(*y)->m_classIndex, 5);
    auto t = MakeBitmap(64, 0xFF00FF00u);
    EXPECT_EQ(LoadAt(*t, 64.0f), 5);
    EXPECT_EQ(Cached(*y)->m_classIndex, 4);
    EXPECT_EQ(Cached(*x)->m_classIndex, 6);
}

TEST_F(TextureClassSearchTest, ARatioThatDoesNotBeatTheSlotGoesFurtherDown)
{
    // As above, but Y asked at 60 in frame 1: value 60/32 = 1.875. In frame 2 a texture asked at 56
    // has ratio 56/64 below X's 1, then 56/32 = 1.75, not above 1.875, then 56/16 = 3.5 against the
    // empty class 4: it lands there.
    m_cache->BeginFrame(1 * FRAME_MS);
    auto x = MakeBitmap(64, 0xFF204060u);
    auto y = MakeBitmap(64, 0xFF806040u);
    ASSERT_EQ(LoadAt(*x, 64.0f), 6);
    ASSERT_EQ(LoadAt(*y, 60.0f), 5);
    ASSERT_FLOAT_EQ(m_cache->GetSlotValue(5, 0), 1.875f);
    m_cache->BeginFrame(2 * FRAME_MS);
    auto t = MakeBitmap(64, 0xFF00FF00u);
    EXPECT_EQ(LoadAt(*t, 56.0f), 4);
    EXPECT_EQ(Cached(*y)->m_classIndex, 5);
    EXPECT_EQ(Cached(*x)->m_classIndex, 6);
}

} // namespace
