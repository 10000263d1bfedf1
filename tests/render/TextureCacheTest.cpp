// The size-class texture cache and its custom textures over the recording device.
#include "support/RecordingFixture.h"

#include "core/Files.h"
#include "core/MobFile.h"
#include "image/ColorQuantizer.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9Formats.h"
#include "render/TextureCache.h"

#include <squish.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

using namespace platform;

namespace
{

// Drives the size-class texture cache and the custom texture table of a rasterizer whose device
// records its calls and takes its caps, memory and failures from Config(). A typical test makes a
// bitmap, starts a frame, asks the cache for its texture and then checks the slot class, the log
// text, the recorded calls or texels read back. Device settings must be in place before Init, so
// tests of other caps build a second rasterizer after ResetRecording. The recording is cleared
// just before the step under test, so that counts leave out the calls of the set-up. Class index c
// stands for size 2^c: class 2 is 4x4 and class 6 is 64x64.
constexpr uint32_t FRAME_MS = 512;

// A square or rectangular 32-bit bitmap with mip levels, pixels from the colour function.
std::unique_ptr<CTextureBitmap> MakeBitmap(uint32_t width, uint32_t height,
                                           uint32_t (*color)(uint32_t, uint32_t), uint32_t flags = CREATE_MIPMAPS)
{
    // The width is widened before the multiplication, so the pixel count is worked out in size_t
    // and not in 32 bits.
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = color(x, y);
    auto bitmap = std::make_unique<CTextureBitmap>();
    bitmap->InitFromPixels(pixels.data(), 4, width, height, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                           ARGB_ALPHA_MASK, flags, true);
    // The flag is added to those InitFromPixels has set, not put in their place.
    // DirtyBitmapsAreRefilled depends on it: that test writes to the bitmap's pixels after they
    // have been uploaded.
    bitmap->SetFlags(bitmap->GetFlags() | BITMAP_KEEP_PIXELS);
    return bitmap;
}

// Blue where x + y is even, so texel (0,0) is 0xFF0000FF. Any aligned 2x2 block holds two reds and
// two blues, which makes the box average of every smaller level the one colour 0xFF800080.
uint32_t Checker(uint32_t x, uint32_t y)
{
    return ((x ^ y) & 1) ? 0xFFFF0000u : 0xFF0000FFu;
}

// Opaque and the same at every position, so its average has the same value and the result can't
// depend on where it is sampled.
uint32_t Grey(uint32_t, uint32_t)
{
    return 0xFF808080u;
}

// Gives each test a rasterizer that is already initialised and its texture cache. GoogleTest
// builds a new fixture object for each test, so slots, frames and custom entries don't carry over
// from one to the next.
class TextureCacheTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        // Set after the base SetUp and before Init. With 512 = 2^9 as the largest side, the cache
        // can have the ten classes 0 to 9.
        Config().caps.MaxTextureWidth = Config().caps.MaxTextureHeight = 512;
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_cache = m_rasterizer.GetTextureCache();
        ASSERT_NE(m_cache, nullptr);
    }
    // One slot in each class from 4 up to 64, A8R8G8B8 standard textures.
    void OneSlotPerClass()
    {
        // The budgets and limits only take effect in slots when EnsureAllocated runs, so it comes
        // last. The limit of one slot per class makes textures compete for known places, which the
        // promotion and demotion tests need.
        m_cache->SetCompression(false);
        m_cache->SetSizeClassBudgets(1, 600, {1, 1, 1, 1, 1, 1, 1});
        m_cache->SetMaxCounts({0, 0, 1, 1, 1, 1, 1});
        m_cache->EnsureAllocated();
        // Starts at 2 because the classes for sizes 1 and 2 are given no slots.
        for (size_t c = 2; c < 7; ++c)
            ASSERT_EQ(m_cache->GetSlotCount(c), 1u) << c;
    }
    // Null when the bitmap has no hardware texture, and also when it has one of another type, such
    // as a CCustomTextureEntry.
    CCachedTexture* Cached(CTextureBitmap& bitmap)
    {
        return dynamic_cast<CCachedTexture*>(bitmap.GetHardwareTexture());
    }
    // Turns a frame number into a time, 512 ms apart: Frame(3) begins at 1536. Tests jump ahead by
    // passing a larger number, as Frame(20) does to make a texture stale.
    void Frame(uint32_t frame) { m_cache->BeginFrame(frame * FRAME_MS); }

    CD3DRasterizer m_rasterizer;
    // Belongs to m_rasterizer. Tests that build a rasterizer of their own must use that one's
    // cache and not this pointer.
    CFixedTextureCache* m_cache = nullptr;
};

TEST_F(TextureCacheTest, BitmapsMustBeSquareAndAtLeastFourWide)
{
    test::LogCapture log;
    auto wide = MakeBitmap(256, 128, Checker);
    EXPECT_EQ(m_cache->GetTextureForBitmap(wide.get()), nullptr);
    EXPECT_TRUE(log.Contains("TextureCache: Texture must be at least 4x4 square!\n"));
    EXPECT_EQ(wide->GetHardwareTexture(), nullptr);
    EXPECT_FALSE(m_cache->IsCritical()) << "the critical flag is cleared on every return";

    // The smallest size accepted. The full chain 4, 2, 1 gives m_levelCount 3, while the system
    // copy stops at 4x4 and so has a single level.
    auto tiny = MakeBitmap(4, 4, Checker);
    GetRecordingLog().clear();
    ASSERT_NE(m_cache->GetTextureForBitmap(tiny.get()), nullptr);
    CCachedTexture* cached = Cached(*tiny);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->m_systemTexture->GetLevelCount(), 1u);
    EXPECT_EQ(cached->m_levelCount, 3);
    EXPECT_EQ(cached->m_fullSize, 4u);
    // pool=2 is D3DPOOL_SYSTEMMEM, so this counts the system copy and not the texture of the slot.
    EXPECT_EQ(Count("CreateTexture 4x4 levels=1 usage=0 format=" +
                    std::to_string(m_cache->GetStandardFormat()) + " pool=2"),
              1u);
}

// Weight j belongs to size 2^j. The list is cut after the largest texture size, the weights of
// sizes 1 and 2 are set to zero, and zeros at the end are dropped. So {3, 3, 5, 1, 0, 0} becomes
// {0, 0, 5, 1}, and a limit of 256 = 2^8 leaves nine weights, 0 to 8.
TEST_F(TextureCacheTest, WeightsAreCutToTheLargestTextureAndTrailingZeros)
{
    struct Case
    {
        uint32_t maxWidth;
        std::vector<float> weights;
        std::vector<float> expected;
    };
    const std::vector<float> init(std::begin(DEFAULT_SIZE_CLASS_WEIGHTS),
                                  std::end(DEFAULT_SIZE_CLASS_WEIGHTS));
    const Case cases[] = {
        {256, init, {0, 0, 16, 16, 20, 32, 20, 20, 18}},
        {2048, init, {0, 0, 16, 16, 20, 32, 20, 20, 18, 4}},
        {2048, {0, 0, 5, 0, 0}, {0, 0, 5}},
        {2048, {3, 3, 5, 1, 0, 0}, {0, 0, 5, 1}},
    };
    for (const Case& c : cases)
    {
        ResetRecording();
        // The caps have to be changed between ResetRecording and Init, and each case needs a new
        // rasterizer to see them.
        Config().caps.MaxTextureWidth = Config().caps.MaxTextureHeight = c.maxWidth;
        // A desktop as wide as the largest texture needs no probe.
        Config().adapters[0].desktop.Width = c.maxWidth;
        CD3DRasterizer rasterizer;
        ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        rasterizer.GetTextureCache()->SetSizeClassBudgets(120, 600, c.weights);
        EXPECT_EQ(rasterizer.GetTextureCache()->GetWeights(), c.expected) << c.maxWidth;
    }
}

TEST_F(TextureCacheTest, AFailedProbeHalvesTheLargestTexture)
{
    ResetRecording();
    Config().caps.MaxTextureWidth = Config().caps.MaxTextureHeight = 4096;
    Config().adapters[0].desktop.Width = 800;
    // Two failures are queued and the probe starts at 4096: the first failure halves it to 2048,
    // the second to 1024, and the third attempt succeeds. The desktop of 800 is narrower than the
    // largest texture, which is what makes the probe run.
    Config().answers["CreateTexture"] = {D3DERR_OUTOFVIDEOMEMORY, D3DERR_OUTOFVIDEOMEMORY};
    test::LogCapture log;
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
    EXPECT_TRUE(log.Contains("TextureSize = 4096, 4096\n"));
    EXPECT_TRUE(log.Contains("CFixedTextureCache: Reducing Max Texture Size to 2048!\n"));
    EXPECT_TRUE(log.Contains("CFixedTextureCache: Reducing Max Texture Size to 1024!\n"));
    EXPECT_EQ(rasterizer.GetTextureCache()->GetCaps().MaxTextureWidth, 1024u);
    EXPECT_EQ(rasterizer.GetTextureCache()->GetWeights().size(), 10u) << "sizes 1 to 512 of the ten weights";
}

// The expected counts equal three quarters of the budget's units, since a full mip chain adds a
// third to the top level: 100 units give 75 slots per class and 4 units give 3. The total over all
// classes is then held to the maximum, and per-class limits are applied.
TEST_F(TextureCacheTest, SlotCountsFollowTheBudget)
{
    // A8R8G8B8 slots: sum over sizes 4 to 64 of 4^j x 4 bytes = 21824 bytes per unit of scale.
    struct Case
    {
        uint32_t budget; // bytes above the reserve
        // Total number of slots over all classes below which the largest class is given up.
        uint32_t minimum;
        // Upper limit for the total over all classes: with 10 and five classes in use, each gets
        // 2.
        uint32_t maximum;
        // Limit per class; an empty list sets none. A limit of 0 still leaves one slot in a class
        // from size 4 up, as the last class of the fourth case shows.
        std::vector<int32_t> maxCounts;
        std::vector<size_t> expected; // slots per class
    };
    // In the last case one unit gives 3/4 of a slot for each of five sizes, too few for the
    // minimum of 6. Without size 64 a unit of scale costs (16 + 64 + 256 + 1024) x 4 = 5440 bytes,
    // and 21824 / 5440 x 3/4 is just over 3, so the four remaining sizes get 3 each.
    const Case cases[] = {
        {21824 * 100, 6, 600, {}, {0, 0, 75, 75, 75, 75, 75}},
        {21824 * 4, 6, 600, {}, {0, 0, 3, 3, 3, 3, 3}},
        {21824 * 100, 6, 10, {}, {0, 0, 2, 2, 2, 2, 2}},
        {21824 * 100, 6, 600, {0, 0, 5, 75, 75, 1, 0}, {0, 0, 5, 75, 75, 1, 1}},
        // Too few at seven classes: the largest is given up and the scale found again for six.
        {21824, 6, 600, {}, {0, 0, 3, 3, 3, 3}},
    };
    for (const Case& c : cases)
    {
        // Starts each case without slots, so that EnsureAllocated shares out the new memory figure
        // and doesn't keep the slots of the case before.
        m_cache->FlushAll();
        Config().textureMemory = 2000000 + c.budget;
        m_cache->SetCompression(false);
        m_cache->SetSizeClassBudgets(c.minimum, c.maximum, {1, 1, 1, 1, 1, 1, 1});
        // Called in every case, even with an empty list: the last case follows one with limits,
        // and would keep its limit of 1 for class 5 if they were not cleared.
        m_cache->SetMaxCounts(c.maxCounts);
        m_cache->EnsureAllocated();
        std::vector<size_t> counts;
        // Asks the cache for its class count, because the last case ends with six classes although
        // seven weights were given.
        for (size_t j = 0; j < m_cache->GetClassCount(); ++j)
            counts.push_back(m_cache->GetSlotCount(j));
        EXPECT_EQ(counts, c.expected) << c.budget;
    }
}

// With 1000 bytes, sizes 4, 8 and 16 cost 1344 bytes per unit, a scale of 1000 / 1344 x 3/4 =
// 0.56. Sizes 4 and 8 alone cost 320, and a scale found again for them would be 2.3, or two slots
// each. One slot each shows that the scale of the five-class step is still in use.
TEST_F(TextureCacheTest, FiveClassScaleStaysWhenFourClassesRemain)
{
    Config().textureMemory = 2000000 + 1000;
    m_cache->SetCompression(false);
    m_cache->SetSizeClassBudgets(120, 600, {1, 1, 1, 1, 1, 1, 1, 1});
    test::LogCapture log;
    m_cache->EnsureAllocated();
    ASSERT_EQ(m_cache->GetClassCount(), 4u);
    EXPECT_EQ(m_cache->GetSlotCount(0), 0u);
    EXPECT_EQ(m_cache->GetSlotCount(1), 0u);
    EXPECT_EQ(m_cache->GetSlotCount(2), 1u);
    EXPECT_EQ(m_cache->GetSlotCount(3), 1u);
    EXPECT_TRUE(log.Contains("Texture Pixel Size: 4 bytes.\n"));
    EXPECT_TRUE(log.Contains("Standard Ratio: ( 0 0 1 1 )\nTotal Standard Textures: 2\n"));
}

TEST_F(TextureCacheTest, ZeroWeightsOrNoMemoryGiveNoSlotsButTheSmallestOnes)
{
    m_cache->SetSizeClassBudgets(120, 600, {0, 0, 0, 0, 0, 0, 0, 0});
    m_cache->EnsureAllocated();
    ASSERT_EQ(m_cache->GetClassCount(), 3u) << "all-zero weights shrink to three classes";
    EXPECT_EQ(m_cache->GetSlotCount(2), 1u) << "only the one slot every class from size 4 keeps";

    m_cache->FlushAll();
    // Far below the 2000000 bytes of reserve that SlotCountsFollowTheBudget adds to its budgets,
    // so nothing is left to share out. The slots were flushed first, so the next EnsureAllocated
    // has to look at the memory again.
    Config().textureMemory = 1000;
    test::LogCapture log;
    m_cache->SetSizeClassBudgets(120, 600, {1, 1, 1, 1, 1, 1});
    m_cache->EnsureAllocated();
    EXPECT_TRUE(log.Contains("CFixedTextureCache reports not enough TextureMemory! 1000 avail\n"));
}

TEST_F(TextureCacheTest, AnUnchangedClassCountFlushesWithoutTheChangeLine)
{
    m_cache->EnsureAllocated();
    ASSERT_TRUE(m_cache->HasSlots());
    test::LogCapture log;
    // As many weights as before but with another value. Slots are flushed even so; only the
    // message about a changed cache size depends on the number of classes.
    std::vector<float> same(m_cache->GetWeights().size(), 3.0f);
    m_cache->SetSizeClassBudgets(120, 600, same);
    EXPECT_FALSE(m_cache->HasSlots());
    EXPECT_FALSE(log.Contains("Changing Maximum Cache Size"));
    EXPECT_TRUE(log.Contains("CFixedTextureCache: Flushing All Textures From Hardware!\n"));

    // Fills the slots again so that the second call has something to flush. Five weights change
    // the class count, and this time the change line must appear.
    m_cache->EnsureAllocated();
    log.Clear();
    m_cache->SetSizeClassBudgets(120, 600, {1, 1, 1, 1, 1});
    EXPECT_TRUE(log.Contains("CFixedTextureCache: Changing Maximum Cache Size - Flushing All Textures!\n"));
}

TEST_F(TextureCacheTest, TexturesLoadIntoTheClassOfTheirRequestAndCopyTheMatchingLevels)
{
    OneSlotPerClass();
    auto bitmap = MakeBitmap(64, 64, Checker);
    Frame(1);
    ASSERT_NE(m_cache->GetTextureForBitmap(bitmap.get()), nullptr);
    CCachedTexture* cached = Cached(*bitmap);
    EXPECT_EQ(cached->m_classIndex, 6) << "a new texture is asked for at its full size";
    // The bitmap's own chain is 64, 32, 16, 8, 4, 2, 1, which makes seven levels. The two below
    // 4x4 are left out of the system copy.
    EXPECT_EQ(cached->m_levelCount, 7);
    EXPECT_EQ(cached->m_systemTexture->GetLevelCount(), 5u) << "64 down to 4";

    // The slot of class 6 has levels 64 to 4: five copies.
    GetRecordingLog().clear();
    // A 16x16 bitmap goes to class 4 and copies 16, 8 and 4. The two counts check both ends of
    // that chain.
    auto second = MakeBitmap(16, 16, Grey);
    m_cache->GetTextureForBitmap(second.get());
    EXPECT_EQ(Count("UpdateSurface 16x16 -> 16x16"), 1u);
    EXPECT_EQ(Count("UpdateSurface 4x4 -> 4x4"), 1u);
    EXPECT_EQ(Cached(*second)->m_classIndex, 4);
    // Both textures were loaded with no new BeginFrame in between, so the counter holds the two
    // uploads together.
    EXPECT_EQ(m_cache->GetUploadsThisFrame(), 2u);
}

TEST_F(TextureCacheTest, LevelsTheBitmapLacksAreTheBoxAverageOfItsFirst)
{
    // A bitmap of one level (as the value frames are) in a mipmapped texture: its smaller levels
    // were left black, which every minified draw showed.
    OneSlotPerClass();
    // Passing 0 for the flags leaves out CREATE_MIPMAPS, so the bitmap has its 64x64 level and no
    // other, while the texture still needs five.
    auto bitmap = MakeBitmap(64, 64, Checker, 0);
    ASSERT_EQ(bitmap->GetLevelCount(), 1u);
    Frame(1);
    ASSERT_NE(m_cache->GetTextureForBitmap(bitmap.get()), nullptr);
    IDirect3DTexture9* system = Cached(*bitmap)->m_systemTexture;
    ASSERT_NE(system, nullptr);
    ASSERT_EQ(system->GetLevelCount(), 5u);
    for (uint32_t level = 1; level < system->GetLevelCount(); ++level)
    {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(system->LockRect(level, locked, nullptr, D3DLOCK_READONLY), D3D_OK) << level;
        const uint32_t side = 64u >> level;
        // Rows are found through the pitch of the lock, because a locked row can be longer than
        // its pixels.
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
                EXPECT_EQ(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                            size_t(y) * locked.Pitch)[x],
                          0xFF800080u)
                    << level << " " << x << "," << y;
        system->UnlockRect(level);
    }
}

// Follows one texture through three cases: a request too small to climb, a next class that is in
// use, and a climb of several classes in one frame. The steps depend on each other, because each
// starts from the slots the one before has left.
TEST_F(TextureCacheTest, PromotionRules)
{
    OneSlotPerClass();
    auto bitmap = MakeBitmap(64, 64, Checker);
    Frame(1);
    // Creates the cache entry without loading it, so that the request can be set before the first
    // load. GetTextureForBitmap on a new bitmap would ask for the full 64.
    m_cache->CreateCachedTexture(bitmap.get());
    CCachedTexture* texture = Cached(*bitmap);
    // Asked at 2: no slots of size 2, so a size-4 slot at value 0.5, which is never promoted.
    texture->m_requestThisFrame = 2.0f;
    m_cache->GetTextureForBitmap(bitmap.get());
    ASSERT_EQ(texture->m_classIndex, 2);
    // Value is the requested size divided by the slot size: 2 / 4 = 0.5.
    EXPECT_EQ(m_cache->GetSlotValue(2, 0), 0.5f);
    Frame(2);
    m_cache->GetTextureForBitmap(bitmap.get());
    EXPECT_EQ(texture->m_classIndex, 2);

    // Another texture in use this frame owns the cheapest slot of the next class: no promotion.
    auto other = MakeBitmap(8, 8, Grey);
    texture->SetPriority(64.0f);
    Frame(3);
    // The 8x8 texture has to be asked for first. That marks it as in use in frame 3 and puts it in
    // the only slot of class 3, which the larger texture needs for its first step up.
    m_cache->GetTextureForBitmap(other.get());
    ASSERT_EQ(Cached(*other)->m_classIndex, 3);
    m_cache->GetTextureForBitmap(bitmap.get());
    EXPECT_EQ(texture->m_classIndex, 2);
    EXPECT_EQ(m_cache->GetPromotionsThisFrame(), 0u);

    // In the next frame the other texture is no longer in use: the texture climbs to the top at once.
    texture->SetPriority(64.0f);
    Frame(4);
    m_cache->GetTextureForBitmap(bitmap.get());
    EXPECT_EQ(texture->m_classIndex, 6);
    // One promotion for each class climbed: 2 to 3, 3 to 4, 4 to 5 and 5 to 6, all within a single
    // request.
    EXPECT_EQ(m_cache->GetPromotionsThisFrame(), 4u);
    EXPECT_EQ(Cached(*other)->m_classIndex, 2) << "the recent owner it displaced moved into its old slot";
}

// The loser of the slot was used one frame earlier, so it is recent but not in use in frame 3. It
// therefore keeps a place one class lower, at size 32, and doesn't have to be loaded anew.
// AStaleTextureIsDroppedNotDemoted shows the other outcome.
TEST_F(TextureCacheTest, ARecentTextureThatLosesItsSlotGoesOneClassDown)
{
    OneSlotPerClass();
    auto first = MakeBitmap(64, 64, Checker);
    auto second = MakeBitmap(64, 64, Grey);
    Frame(1);
    m_cache->GetTextureForBitmap(first.get());
    ASSERT_EQ(Cached(*first)->m_classIndex, 6);
    Cached(*first)->SetPriority(32.0f);
    Frame(2);
    m_cache->GetTextureForBitmap(first.get());

    test::LogCapture log;
    Frame(3);
    m_cache->GetTextureForBitmap(second.get());
    EXPECT_EQ(Cached(*second)->m_classIndex, 6);
    EXPECT_EQ(Cached(*first)->m_classIndex, 5);
    // The number in the log line is the class the texture leaves, not the one it moves to.
    EXPECT_TRUE(log.Contains("Tex6--; "));
}

TEST_F(TextureCacheTest, AStaleTextureIsDroppedNotDemoted)
{
    OneSlotPerClass();
    auto first = MakeBitmap(64, 64, Checker);
    auto second = MakeBitmap(64, 64, Grey);
    Frame(1);
    m_cache->GetTextureForBitmap(first.get());
    // Nineteen frames after the last use, so the owner's slot counts for nothing and can be taken
    // without moving the owner down.
    Frame(20);
    EXPECT_EQ(m_cache->GetSlotValue(6, 0), 0.0f) << "stale after four frames";
    test::LogCapture log;
    m_cache->GetTextureForBitmap(second.get());
    EXPECT_EQ(Cached(*second)->m_classIndex, 6);
    EXPECT_FALSE(Cached(*first)->HasSlot());
    EXPECT_FALSE(log.Contains("--; "));
}

// A small request first holds the texture in class 2. After its priority is raised, one ForceAll
// must take it to class 6 with no call to Frame, because ForceAll moves the frame counter on by
// itself.
TEST_F(TextureCacheTest, ForceAllPromotesWithTheLargerBudgetAndAdvancesTheFrame)
{
    OneSlotPerClass();
    auto bitmap = MakeBitmap(64, 64, Checker);
    Frame(1);
    m_cache->CreateCachedTexture(bitmap.get());
    Cached(*bitmap)->m_requestThisFrame = 4.0f;
    m_cache->GetTextureForBitmap(bitmap.get());
    ASSERT_EQ(Cached(*bitmap)->m_classIndex, 2);
    Cached(*bitmap)->SetPriority(64.0f);
    int32_t frame = m_cache->GetFrame();
    m_cache->ForceAll();
    EXPECT_EQ(m_cache->GetFrame(), frame + 1);
    EXPECT_EQ(Cached(*bitmap)->m_classIndex, 6);
}

TEST_F(TextureCacheTest, ReleasingATextureFreesItsSlotAndUnlinksTheBitmap)
{
    OneSlotPerClass();
    auto bitmap = MakeBitmap(16, 16, Checker);
    m_cache->GetTextureForBitmap(bitmap.get());
    ASSERT_NE(m_cache->GetSlotOwner(4, 0), nullptr);
    // The link is undone on all sides: the bitmap forgets the texture, the slot loses its owner,
    // and the cache's list drops the entry. If one of them stayed, it would point to a released
    // texture.
    bitmap->ReleaseHardwareTexture();
    EXPECT_EQ(bitmap->GetHardwareTexture(), nullptr);
    EXPECT_EQ(m_cache->GetSlotOwner(4, 0), nullptr);
    EXPECT_TRUE(m_cache->GetCachedTextures().empty());

    m_cache->GetTextureForBitmap(bitmap.get());
    test::LogCapture log;
    // Slots are flushed before the system copies are deleted. In this order no texture still holds
    // a slot when its copy goes, so the \"Still on Hardware\" line must not appear.
    m_cache->FlushAll();
    m_cache->DeleteAllSystemSurfaces();
    EXPECT_EQ(bitmap->GetHardwareTexture(), nullptr);
    EXPECT_FALSE(log.Contains("Still on Hardware"));
}

TEST_F(TextureCacheTest, DirtyBitmapsAreRefilled)
{
    auto bitmap = MakeBitmap(8, 8, Checker);
    m_cache->SetCompression(false);
    m_cache->GetTextureForBitmap(bitmap.get());
    uint32_t before = 0;
    Cached(*bitmap)->GetTexelColor(before, 0.0f, 0.0f, 0);
    EXPECT_EQ(before, 0xFF0000FFu);
    // Fills level 0 and nothing else, 8 x 8 pixels of 4 bytes. The alpha bytes become 0x40 too,
    // yet the texel is read back with alpha 0xFF.
    std::memset(bitmap->GetMipData(0), 0x40, 8 * 8 * 4);
    // Whoever writes to the pixels has to set this flag to have them uploaded again. The next
    // request refills the texture and clears the flag.
    bitmap->SetFlags(bitmap->GetFlags() | BITMAP_DIRTY);
    GetRecordingLog().clear();
    m_cache->GetTextureForBitmap(bitmap.get());
    uint32_t after = 0;
    Cached(*bitmap)->GetTexelColor(after, 0.0f, 0.0f, 0);
    EXPECT_EQ(after, 0xFF404040u) << "a bitmap without alpha bits reads opaque";
    EXPECT_FALSE(bitmap->GetFlags() & BITMAP_DIRTY);
    EXPECT_GE(Count("UpdateSurface"), 1u);
}

// Compression is off so that texels can be compared exactly. In the first case 0x00F04010 has red
// 0x10 in its low byte, green 0x40 and blue 0xF0, which gives 0xFF1040F0 once the missing alpha is
// read as opaque.
TEST_F(TextureCacheTest, BitmapsOfOtherChannelLayoutsAreWidenedNotLeftBlack)
{
    m_cache->SetCompression(false);
    struct Case
    {
        const char* name;
        uint32_t bytes;
        uint32_t red, green, blue, alpha;
        uint32_t pixel;
        uint32_t expected;
    };
    const Case cases[] = {
        // The bitmap-file importer's layout: red in the low byte, no alpha.
        {"red low, no alpha", 4, 0xFFu, 0xFF00u, 0xFF0000u, 0, 0x00F04010u, 0xFF1040F0u},
        {"red low with alpha", 4, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u, 0x80F04010u, 0x801040F0u},
        {"5:6:5", 2, 0xF800u, 0x7E0u, 0x1Fu, 0, 0xF800u, 0xFFFF0000u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels(8 * 8 * c.bytes);
        // Writes the pixel value lowest byte first, so 0xF800 is stored as 00 F8. All 64 texels
        // are alike, so the place sampled below doesn't matter.
        for (size_t i = 0; i < 64; ++i)
            for (uint32_t b = 0; b < c.bytes; ++b)
                pixels[i * c.bytes + b] = uint8_t(c.pixel >> (8 * b));
        CTextureBitmap bitmap;
        bitmap.InitFromPixels(pixels.data(), c.bytes, 8, 8, c.red, c.green, c.blue, c.alpha, CREATE_MIPMAPS, true);
        bitmap.SetFlags(bitmap.GetFlags() | BITMAP_KEEP_PIXELS);
        ASSERT_NE(m_cache->GetTextureForBitmap(&bitmap), nullptr);
        uint32_t color = 0;
        Cached(bitmap)->GetTexelColor(color, 0.5f, 0.5f, 0);
        EXPECT_EQ(color, c.expected) << std::hex << color;
        // The bitmap ends with this pass of the loop while the cache lives on, so its texture has
        // to be given up first.
        bitmap.ReleaseHardwareTexture();
    }
}

TEST_F(TextureCacheTest, TheTexelReaderWrapsAnyCoordinate)
{
    m_cache->SetCompression(false);
    // Each texel holds its own position, x in the green byte and y in the blue, so a wrong read
    // shows which texel was taken. The lambda captures nothing, which lets it pass as a plain
    // function pointer.
    auto bitmap = MakeBitmap(8, 8, [](uint32_t x, uint32_t y) { return 0xFF000000u | x << 8 | y; });
    m_cache->GetTextureForBitmap(bitmap.get());
    struct Case
    {
        float u, v;
        uint32_t x, y;
    };
    // The fraction of the coordinate times 8 selects the texel: -0.125 wraps to 0.875 and gives 7,
    // and 2.5 gives 4. A float as large as 1e30 has no fraction, so it lands on 0. NaN and
    // infinity must give 0 as well and never an index outside the surface.
    const Case cases[] = {{0.5f, 0.25f, 4, 2},   {1.0f, 1.0f, 0, 0}, {-0.125f, 0.0f, 7, 0},
                          {-3.0f, 2.5f, 0, 4},   {NAN, 0.0f, 0, 0},  {1.0e30f, -1.0e30f, 0, 0},
                          {INFINITY, 0.0f, 0, 0}};
    for (const Case& c : cases)
    {
        uint32_t color = 0;
        Cached(*bitmap)->GetTexelColor(color, c.u, c.v, 0);
        EXPECT_EQ(color, 0xFF000000u | c.x << 8 | c.y) << c.u << " " << c.v;
    }
}

TEST_F(TextureCacheTest, TheDxtTexelReaderMatchesTheReferenceDecoder)
{
    // A fixed seed makes the same blocks on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // 16x16 texels are 4 x 4 blocks, and a DXT3 block takes 16 bytes: 256 bytes in all.
    std::vector<uint8_t> blocks(4 * 4 * 16);
    for (uint8_t& b : blocks)
        b = uint8_t(random());
    IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_DXT3, D3DPOOL_SYSTEMMEM, &texture), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, 0), D3D_OK);
    // Copying all blocks at once relies on a pitch of exactly 64 bytes, one row of four blocks
    // with no padding between rows.
    std::memcpy(locked.pBits, blocks.data(), blocks.size());
    texture->UnlockRect(0);
    std::vector<uint8_t> rgba(16 * 16 * 4);
    squish::DecompressImage(rgba.data(), 16, 16, blocks.data(), squish::kDxt3);
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            // Half a texel is added to sample at the centre, where rounding can't fall into the
            // neighbour.
            uint32_t color = ReadSurfaceTexel(surface, (float(x) + 0.5f) / 16.0f, (float(y) + 0.5f) / 16.0f);
            const uint8_t* expected = &rgba[(size_t(y) * 16 + x) * 4];
            // DXT3 stores alpha explicitly for each texel, so it has to match exactly. Colours are
            // interpolated between two end points and may differ by one step of rounding. squish
            // writes bytes in the order red, green, blue, alpha, while the texel has red in bits
            // 16 to 23.
            EXPECT_EQ(color >> 24, expected[3]);
            EXPECT_NEAR(double((color >> 16) & 0xFF), expected[0], 1.0);
            EXPECT_NEAR(double((color >> 8) & 0xFF), expected[1], 1.0);
            EXPECT_NEAR(double(color & 0xFF), expected[2], 1.0);
        }
    // GetSurfaceLevel adds a reference, which has to be released as well as the texture's own.
    surface->Release();
    texture->Release();
}

TEST_F(TextureCacheTest, ACubeMapWithoutItsCustomTextureIsRefusedAndFlushesStayPossible)
{
    CCubemap cube;
    test::LogCapture log;
    EXPECT_EQ(m_cache->GetTextureForBitmap(&cube), nullptr);
    EXPECT_TRUE(
        log.Contains("CFixedTextureCache: Cubemap must be associated with a custom map before rendering!\n"));
    log.Clear();
    // The refusal leaves the request early. A critical flag left set by it would show up here as a
    // \"critical op\" line in place of the flush.
    m_cache->FlushAll();
    EXPECT_FALSE(log.Contains("critical op"));
    EXPECT_TRUE(log.Contains("Flushing All Textures From Hardware"));
}

// POW2 alone allows no 300x200 texture. Together with NONPOW2CONDITIONAL it does, under conditions
// such as having a single level, which is what is asked for here; without either bit, sizes are
// free. A refusal is reported as a negative index.
TEST_F(TextureCacheTest, NonPowerOfTwoTargetsFollowTheCaps)
{
    struct Case
    {
        uint32_t caps;
        bool created;
    };
    const Case cases[] = {{D3DPTEXTURECAPS_POW2, false},
                          {D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, true},
                          {0, true}};
    for (const Case& c : cases)
    {
        ResetRecording();
        Config().caps.TextureCaps = c.caps | D3DPTEXTURECAPS_MIPMAP;
        CD3DRasterizer rasterizer;
        ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        GetRecordingLog().clear();
        int32_t index = rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 300, 200, 1, true, true,
                                                       false, false, false);
        EXPECT_EQ(index >= 0, c.created) << c.caps;
        if (c.created)
        {
            // usage=1 is D3DUSAGE_RENDERTARGET, format=21 is D3DFMT_A8R8G8B8 and pool=0 is
            // D3DPOOL_DEFAULT.
            EXPECT_EQ(Last("CreateTexture"), "CreateTexture 300x200 levels=1 usage=1 format=21 pool=0");
            EXPECT_EQ(rasterizer.GetCustomTextureStatusByIndex(index), 1) << "created, not yet drawn into";
        }
    }
}

TEST_F(TextureCacheTest, ASquareTargetGetsADepthSurfaceOfItsSize)
{
    GetRecordingLog().clear();
    int32_t index = m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 128, 128, 1, true, false,
                                                     false, false, false);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(Logged("CreateDepthStencilSurface 128x128"));
    // Depth surfaces are looked up by their exact size, so the one of 128 is not offered for 64.
    EXPECT_NE(m_cache->GetDepthSurface(128), nullptr);
    EXPECT_EQ(m_cache->GetDepthSurface(64), nullptr);
}

TEST_F(TextureCacheTest, AReleasedEntryIsReplacedByTheNextOne)
{
    int32_t first = m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 64, 64, 1, false, true, false,
                                                     false, true);
    int32_t second = m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 32, 32, 1, false, true, false,
                                                      false, true);
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    // Releasing an entry leaves its place in the table, so the second entry keeps index 1. The
    // next creation takes place 0 again and the count stays at 2. An index kept after the release
    // would therefore name another texture.
    m_cache->GetEntry(first)->Release();
    EXPECT_EQ(m_rasterizer.GetCustomTextureStatusByIndex(first), 2);
    test::LogCapture log;
    int32_t third =
        m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 16, 8, 1, false, true, false, false, true);
    EXPECT_EQ(third, first);
    EXPECT_TRUE(log.Contains("CreateCustomTextureEntry: Replacing Released Entry (64x64) with new (16x8)\n"));
    EXPECT_EQ(m_cache->GetCustomCount(), 2u);
}

TEST_F(TextureCacheTest, ABitmapBoundToAnEntryKeepsIt)
{
    auto bitmap = MakeBitmap(16, 16, Checker);
    int32_t index = m_rasterizer.CreateCustomTexture(bitmap.get(), D3DFMT_A8R8G8B8, 16, 16, 1, false, true,
                                                     false, false, true);
    ASSERT_GE(index, 0);
    // The binding counts for more than the arguments: asking again with another format returns the
    // entry the bitmap already has.
    EXPECT_EQ(m_rasterizer.CreateCustomTexture(bitmap.get(), D3DFMT_R5G6B5, 16, 16, 1, false, true, false,
                                               false, true),
              index);
    EXPECT_EQ(m_rasterizer.GetCustomTextureStatus(bitmap.get()), 0) << "filled when attached";
    uint32_t color = 0;
    bitmap->GetHardwareTexture()->GetTexelColor(color, 0.0f, 0.0f, 0);
    EXPECT_EQ(color, 0xFF0000FFu);
    auto other = MakeBitmap(8, 8, Grey);
    // Status 2 stands both for a bitmap with no entry and for a released one; 0 means filled and 1
    // created but not yet drawn into.
    EXPECT_EQ(m_rasterizer.GetCustomTextureStatus(other.get()), 2);

    // The list is tried in order. D3DFMT_UNKNOWN can't be created, so the second format is the one
    // used.
    std::vector<uint32_t> formats{D3DFMT_UNKNOWN, D3DFMT_X8R8G8B8};
    int32_t listed =
        m_rasterizer.CreateCustomTextures(other.get(), formats, 8, 8, 1, false, false, false, false, true);
    ASSERT_GE(listed, 0);
    EXPECT_EQ(m_cache->GetEntry(listed)->m_format, D3DFMT_X8R8G8B8) << "the first format the device takes";
}

TEST_F(TextureCacheTest, EqualPalettesAreSharedAndFreedWithTheirLastUser)
{
    CQuantizedPalette palette({0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u});
    auto first = MakeBitmap(8, 8, Checker);
    auto second = MakeBitmap(8, 8, Grey);
    first->ConvertToPalettized(palette);
    second->ConvertToPalettized(palette);
    ASSERT_TRUE(first->GetFlags() & BITMAP_PALETTIZED);
    GetRecordingLog().clear();
    ASSERT_NE(m_cache->GetTextureForBitmap(first.get()), nullptr);
    ASSERT_NE(m_cache->GetTextureForBitmap(second.get()), nullptr);
    auto* a = dynamic_cast<CCustomTextureEntry*>(first->GetHardwareTexture());
    auto* b = dynamic_cast<CCustomTextureEntry*>(second->GetHardwareTexture());
    ASSERT_TRUE(a && b) << "palettized bitmaps become P8 custom textures";
    EXPECT_EQ(a->m_format, D3DFMT_P8);
    EXPECT_EQ(a->m_paletteIndex, b->m_paletteIndex);
    // Two bitmaps with equal colours lead to one upload of the palette and two references to it.
    EXPECT_EQ(Count("SetPaletteEntries"), 1u);
    EXPECT_EQ(m_rasterizer.GetPaletteTable().GetReferences(a->m_paletteIndex), 2);
    EXPECT_EQ(Count("SetCurrentTexturePalette 0"), 1u) << "the stage cache knows it is current";
    // Nothing is sent to the device here because the stage still holds this palette.
    // ClearStageCache drops that knowledge, so the request after it must set the palette again.
    m_cache->GetTextureForBitmap(first.get());
    EXPECT_EQ(Count("SetCurrentTexturePalette 0"), 1u);
    m_rasterizer.ClearStageCache();
    m_cache->GetTextureForBitmap(first.get());
    EXPECT_EQ(Count("SetCurrentTexturePalette 0"), 2u) << "a new scene forgets it";

    // Read before the release, because the entry must not be used afterwards.
    int32_t shared = a->m_paletteIndex;
    first->ReleaseHardwareTexture();
    second->ReleaseHardwareTexture();
    EXPECT_EQ(m_rasterizer.GetPaletteTable().GetReferences(shared), 0);
    // A palette of another colour, so getting the same index proves that the place is reused and
    // not that an equal palette was found.
    uint32_t other[] = {0xFF00FF00u};
    EXPECT_EQ(m_rasterizer.GetPaletteTable().Add(other, 1, nullptr), shared)
        << "the freed place is taken again";
}

TEST_F(TextureCacheTest, PalettesTakeAtMost256Colours)
{
    // 300 colours are more than a palette can hold. Entry 255 is the last place, and the 44
    // colours beyond it are left out.
    std::vector<uint32_t> colors(300, 0xFF112233u);
    CTexturePaletteTable table;
    int32_t index = table.Add(colors.data(), int32_t(colors.size()), nullptr);
    const PALETTEENTRY* entries = table.GetEntries(index);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries[255].peRed, 0x11);
    EXPECT_EQ(table.Add(colors.data(), -5, nullptr), 1) << "no colours: all black, another palette";
    EXPECT_EQ(table.GetEntries(1)[0].peRed, 0);
    // Direct3D 9 reads peFlags as the alpha of a palette entry, so these entries are opaque black.
    EXPECT_EQ(table.GetEntries(1)[0].peFlags, 255);
    test::LogCapture log;
    // Just two palettes were added, so index 9 is out of range. The call must log this and change
    // nothing.
    table.Remove(9);
    EXPECT_TRUE(log.Contains("Removing an invalid Palette.\n"));
}

TEST_F(TextureCacheTest, ADynamicTextureWithoutDeviceSupportGoesThroughItsProxy)
{
    ResetRecording();
    // Takes away D3DCAPS2_DYNAMICTEXTURES. The entry then gets a second texture in system memory,
    // which is locked in place of the real one.
    Config().caps.Caps2 = 0;
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
    auto bitmap = MakeBitmap(8, 8, Grey);
    GetRecordingLog().clear();
    int32_t index = rasterizer.CreateCustomTexture(bitmap.get(), D3DFMT_A8R8G8B8, 8, 8, 1, false, false, true,
                                                   false, false);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(Logged("CreateTexture 8x8 levels=1 usage=0 format=21 pool=2")) << "the proxy";
    CLockedSurfaceInfo info;
    ASSERT_TRUE(rasterizer.LockTexture(bitmap.get(), 0, info, true));
    ASSERT_NE(info.m_bits, nullptr);
    EXPECT_EQ(info.m_width, 8u);
    static_cast<uint32_t*>(info.m_bits)[0] = 0xFF123456u;
    CLockedSurfaceInfo again;
    // A level can be locked once at a time; a second lock fails until UnlockTexture is called.
    EXPECT_FALSE(rasterizer.LockTexture(bitmap.get(), 0, again, true)) << "already locked";
    GetRecordingLog().clear();
    // The pixels written above reach the device texture at this point, by a copy from the proxy.
    // Until then the change exists only in system memory.
    EXPECT_TRUE(rasterizer.UnlockTexture(bitmap.get(), 0));
    EXPECT_TRUE(Logged("UpdateSurface 8x8 -> 8x8"));
    uint32_t color = 0;
    bitmap->GetHardwareTexture()->GetTexelColor(color, 0.0f, 0.0f, 0);
    EXPECT_EQ(color, 0xFF123456u);

    auto plain = MakeBitmap(8, 8, Grey);
    rasterizer.GetTextureCache()->GetTextureForBitmap(plain.get());
    // LockTexture works on custom textures. A texture of the size-class cache is refused although
    // it has a system copy of its own.
    EXPECT_FALSE(rasterizer.LockTexture(plain.get(), 0, info, true)) << "not a custom texture";
}

// The target is chosen by a material, or by a custom texture index when the material is null. Null
// together with -1 goes back to the back buffer. Switches that succeed must be undone this way, or
// later drawing goes on into the texture.
TEST_F(TextureCacheTest, SwitchingToATextureTarget)
{
    CMaterial material;
    CTextureBitmap* bitmap = nullptr;
    {
        std::vector<uint32_t> pixels(64 * 64, 0xFF000000u);
        material.CreateFromPixels(pixels.data(), 4, 64, 64, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                                  ARGB_ALPHA_MASK, 0, "target", true);
        bitmap = material.GetPrimaryBitmap();
    }
    ASSERT_NE(bitmap, nullptr);
    int32_t index = m_rasterizer.CreateCustomTexture(bitmap, D3DFMT_A8R8G8B8, 64, 64, 1, true, false, false,
                                                     false, false);
    ASSERT_GE(index, 0);
    GetRecordingLog().clear();
    ASSERT_TRUE(m_rasterizer.SwitchRenderTarget(&material, -1, 0, true));
    EXPECT_EQ(Last("SetRenderTarget"), "SetRenderTarget 0 64x64");
    EXPECT_EQ(Last("SetDepthStencilSurface"), "SetDepthStencilSurface surface");
    // The back buffer info follows the current target: 64 while the texture is bound and 640 again
    // after the switch back.
    EXPECT_EQ(m_rasterizer.GetBackBufferInfo().m_width, 64u);
    EXPECT_EQ(m_rasterizer.GetCustomTextureStatusByIndex(index), 0) << "marked valid";
    m_rasterizer.Clear(false, true, 0xFF00FF00u);
    EXPECT_TRUE(m_rasterizer.SwitchRenderTarget(nullptr, -1, 0, false));
    EXPECT_EQ(m_rasterizer.GetBackBufferInfo().m_width, 640u);

    // A texture that is no render target is refused.
    CMaterial plain;
    std::vector<uint32_t> pixels(16 * 16, 0xFF000000u);
    plain.CreateFromPixels(pixels.data(), 4, 16, 16, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                           ARGB_ALPHA_MASK, 0, "plain", true);
    m_rasterizer.CreateCustomTexture(plain.GetPrimaryBitmap(), D3DFMT_A8R8G8B8, 16, 16, 1, false, false,
                                     false, false, true);
    test::LogCapture log;
    EXPECT_FALSE(m_rasterizer.SwitchRenderTarget(&plain, -1, 0, false));
    EXPECT_TRUE(log.Contains("Not A Render Target!\n"));

    // Cube faces by index.
    int32_t cube = m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 32, 32, 1, true, false, false,
                                                    true, false);
    ASSERT_GE(cube, 0);
    EXPECT_TRUE(m_rasterizer.SwitchRenderTarget(nullptr, cube, 3, true));
    EXPECT_EQ(Last("SetRenderTarget"), "SetRenderTarget 0 32x32");
    // A face number makes sense only for a cube map, so the index of the flat 64x64 texture is
    // refused.
    EXPECT_FALSE(m_rasterizer.SwitchRenderTarget(nullptr, index, 3, true)) << "not a cube map";
    EXPECT_TRUE(m_rasterizer.SwitchRenderTarget(nullptr, -1, 0, false));
}

TEST_F(TextureCacheTest, ConvertPixelDataAppendsRowsOrBlocks)
{
    std::vector<uint32_t> pixels(8 * 8);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | uint32_t(i * 3);
    // One byte is already there, to show that the conversion adds to the vector and doesn't
    // replace its contents.
    std::vector<uint8_t> out{0xAB};
    ASSERT_TRUE(
        m_rasterizer.ConvertPixelData(pixels.data(), 8, 8, 32, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, out));
    ASSERT_EQ(out.size(), 1u + 8 * 8 * 2);
    EXPECT_EQ(out[0], 0xAB) << "appended";
    // The 16-bit pixel is stored low byte first, after the byte that was already there.
    EXPECT_EQ(out[1] | out[2] << 8, 0xF000);
    out.clear();
    ASSERT_TRUE(m_rasterizer.ConvertPixelData(pixels.data(), 8, 8, 32, D3DFMT_A8R8G8B8, D3DFMT_DXT3, out));
    // 8x8 pixels are four blocks of 4x4, at 16 bytes each in DXT3.
    EXPECT_EQ(out.size(), 4u * 16);
    out.clear();
    // Two pixels are narrower than a 4x4 block, so compression is refused.
    EXPECT_FALSE(m_rasterizer.ConvertPixelData(pixels.data(), 2, 8, 32, D3DFMT_A8R8G8B8, D3DFMT_DXT1, out));

    // The bitmaps' DXT3 conversion goes through it.
    auto bitmap = MakeBitmap(16, 16, Checker);
    bitmap->ConvertToDXT3(&m_rasterizer);
    EXPECT_TRUE(bitmap->GetFlags() & BITMAP_DXT3);
}

// Adds a temporary folder for tests that write files. The fixture object is new for each test, so
// files of one test can't be read by another.
class TextureFileTest : public TextureCacheTest
{
protected:
    test::TempDir m_dir;
};

TEST_F(TextureFileTest, ACubeMapSavedUnderContainerIndexThreeWritesEntriesThreeToEight)
{
    int32_t cube =
        m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 8, 8, 1, false, false, false, true, true);
    ASSERT_GE(cube, 0);
    std::string path = m_dir / "cube.mob";
    // Makes the temporary folder the current one until the end of the test.
    test::ScopedCurrentFolder here(m_dir.Path());
    CFileReference reference(path.c_str(), 3, -1);
    ASSERT_TRUE(m_rasterizer.LoadOrSaveCustomTexture(cube, &reference, 0, true));
    EXPECT_EQ(CountMobEntries(path.c_str(), -1), 6u);
    for (int32_t face = 0; face < 6; ++face)
    {
        CFileReference entry(path.c_str(), face, -1);
        uint32_t size = 0;
        char* bytes = entry.LoadData(&size);
        // The loaded buffer belongs to the caller and has to be given back with FileFreeBuffer.
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(bytes, 4), "DDS ");
        FileFreeBuffer(bytes);
    }
}

TEST_F(TextureFileTest, ACubeMapMissingItsFourthFaceLoadsThreeAndFails)
{
    // Six faces saved as entries 0 to 5, each another colour, then a container with only three.
    int32_t source =
        m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 8, 8, 1, false, false, false, true, true);
    CCustomTextureEntry* entry = m_cache->GetEntry(source);
    for (uint32_t face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = entry->GetSurface(face, 0);
        D3DLOCKED_RECT locked;
        surface->LockRect(locked, nullptr, 0);
        // The product wraps in 32 bits: face 0 gets 0xFF000010, face 1 0xFE000020, face 2
        // 0xFD000030. All six differ, so a face loaded into the wrong place is noticed. The check
        // below uses the same formula.
        for (int i = 0; i < 64; ++i)
            static_cast<uint32_t*>(locked.pBits)[i] = 0xFF000010u * (face + 1);
        surface->UnlockRect();
        surface->Release();
    }
    test::ScopedCurrentFolder here(m_dir.Path());
    std::string path = m_dir / "faces.mob";
    CFileReference whole(path.c_str(), -1, -1);
    ASSERT_TRUE(m_rasterizer.LoadOrSaveCustomTexture(source, &whole, 0, true));
    std::string three = m_dir / "three.mob";
    {
        std::vector<std::string> data;
        for (int32_t face = 0; face < 3; ++face)
        {
            CFileReference entryRef(path.c_str(), face, -1);
            uint32_t size = 0;
            char* bytes = entryRef.LoadData(&size);
            ASSERT_NE(bytes, nullptr);
            data.emplace_back(bytes, size);
            FileFreeBuffer(bytes);
        }
        // Pointers are taken only after the vector is complete, because its growth could move the
        // strings and their bytes.
        const void* buffers[] = {data[0].data(), data[1].data(), data[2].data()};
        uint32_t sizes[] = {uint32_t(data[0].size()), uint32_t(data[1].size()), uint32_t(data[2].size())};
        int32_t ids[] = {0, 1, 2};
        int32_t types[] = {-1, -1, -1};
        ASSERT_TRUE(UpdateMobFile(three.c_str(), 3, buffers, sizes, ids, nullptr, types));
    }
    int32_t target =
        m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 8, 8, 1, false, false, false, true, true);
    CFileReference partial(three.c_str(), -1, -1);
    // Loading stops at the missing fourth face and reports failure, but the three faces read so
    // far are kept. Callers can't take a failed load to mean an unchanged texture.
    EXPECT_FALSE(m_rasterizer.LoadOrSaveCustomTexture(target, &partial, 0, false));
    CCustomTextureEntry* loaded = m_cache->GetEntry(target);
    for (uint32_t face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = loaded->GetSurface(face, 0);
        uint32_t color = ReadSurfaceTexel(surface, 0.0f, 0.0f);
        surface->Release();
        EXPECT_EQ(color, face < 3 ? 0xFF000010u * (face + 1) : 0u) << face;
    }

    // Opaque black becomes transparent when a texture is loaded.
    int32_t flat =
        m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 8, 8, 1, false, false, false, false, true);
    // The same surface is held over the save and the load, so the reads below also show that
    // loading fills the existing texture and doesn't put a new one in its place.
    IDirect3DSurface9* surface = m_cache->GetEntry(flat)->GetSurface(0, 0);
    D3DLOCKED_RECT locked;
    surface->LockRect(locked, nullptr, 0);
    // One black texel among grey ones shows that the change to transparent touches the black and
    // leaves other colours alone.
    for (int i = 0; i < 64; ++i)
        static_cast<uint32_t*>(locked.pBits)[i] = i == 0 ? 0xFF000000u : 0xFF808080u;
    surface->UnlockRect();
    CFileReference file((m_dir / "flat.dds").c_str(), -1, -1);
    ASSERT_TRUE(m_rasterizer.LoadOrSaveCustomTexture(flat, &file, 0, true));
    ASSERT_TRUE(m_rasterizer.LoadOrSaveCustomTexture(flat, &file, 0, false));
    EXPECT_EQ(ReadSurfaceTexel(surface, 0.0f, 0.0f), 0u);
    EXPECT_EQ(ReadSurfaceTexel(surface, 0.5f, 0.5f), 0xFF808080u);
    surface->Release();
    CFileReference missing((m_dir / "missing.dds").c_str(), -1, -1);
    EXPECT_FALSE(m_rasterizer.LoadOrSaveCustomTexture(flat, &missing, 0, false));
}

TEST_F(TextureFileTest, TargaDumpsOfTexturesAndCubeFaces)
{
    auto bitmap = MakeBitmap(8, 8, Checker);
    m_cache->SetCompression(false);
    m_cache->GetTextureForBitmap(bitmap.get());
    std::string path = m_dir / "dump.tga";
    m_rasterizer.SaveTextureToTarga(bitmap.get(), path.c_str());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A Targa header takes 18 bytes and the pixels 256. More is allowed, since a Targa file may
    // carry extra data after the picture.
    ASSERT_GE(bytes.size(), 18u + 8 * 8 * 4);
    EXPECT_EQ(bytes[2], 2) << "uncompressed true colour";
    EXPECT_EQ(uint8_t(bytes[16]), 32);

    int32_t cube =
        m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 8, 8, 1, false, false, false, true, true);
    // The path is a stem without extension. One file is written for each face, with the number and
    // axis of the face added, in the order of the D3DCUBEMAP_FACES values.
    m_rasterizer.SaveCustomTextureToTarga(cube, (m_dir / "sky").c_str());
    for (const char* suffix :
         {"_0_posX.tga", "_1_negX.tga", "_2_posY.tga", "_3_negY.tga", "_4_posZ.tga", "_5_negZ.tga"})
        EXPECT_TRUE(std::ifstream(m_dir / (std::string("sky") + suffix)).good()) << suffix;
}

} // namespace
