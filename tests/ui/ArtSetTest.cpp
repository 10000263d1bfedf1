// Art sets written by the art-set writer: animation, texture chunks and their red-blue swap, the 2-D
// format switch, software drawing into 15-, 16- and 32-bit surfaces, files that are cut short or lie
// about their records, and bitmap tables that repeat or overspend their records.
#include "support/TempDir.h"

#include "MemoryRasterizer.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Files.h"
#include "image/GenericDib.h"
#include "image/Material.h"
#include "image/PalettizedImage.h"
#include "image/TextureBitmap.h"
#include "render/ImageDesc.h"
#include "render/SceneDrawContext.h"
#include "ui/ArtSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Builds small art sets, some through the writer and some byte by byte, saves them to a temporary
// folder, and checks what CArtSet and its sprites make of them. The usual path is a list of frame
// descriptions and images turned into bytes, saved, loaded into a set, and then a sprite created
// by name to be stepped or drawn. The tests of damaged files change single words in those bytes
// before saving. The 2-D pixel format, the largest texture side and the world seams are global, so
// tests that change them put them back.
struct RGB
{
    uint8_t r, g, b;
};

// A 24-bit image; pixels whose colour function answers alpha 0 are transparent.
CImage MakeBitmap(int32_t w, int32_t h, const std::function<RGB(int32_t, int32_t)>& color,
                  const std::function<uint8_t(int32_t, int32_t)>& alpha = nullptr)
{
    CImage image = CreateImage(w, h, 24);
    auto* impl = static_cast<QZGenericDibImpl*>(image.GetImpl());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const RGB c = color(x, y);
            uint8_t* p = impl->PixelAt(x, y);
            // The 24-bit rows are stored blue first.
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    if (alpha)
    {
        // Transparency is a separate plane of one byte per pixel, and it counts only together with
        // the flag set below.
        impl->m_alpha.resize(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                impl->m_alpha[size_t(y) * size_t(w) + size_t(x)] = alpha(x, y);
        impl->m_flags |= IMAGE_HAS_ALPHA;
    }
    return image;
}

CImage Solid(int32_t w, int32_t h, RGB c)
{
    return MakeBitmap(w, h, [c](int32_t, int32_t) { return c; });
}

CArtSetFrameDesc Frame(float duration, int32_t w, int32_t h, uint32_t bitmap = 0, int32_t hotX = 0, int32_t hotY = 0)
{
    CArtSetFrameDesc frame;
    frame.duration = duration;
    // The rectangle includes its last column and row, hence w - 1 and h - 1.
    frame.layers.push_back({CArtRect{0, 0, w - 1, h - 1}, hotX, hotY, bitmap});
    return frame;
}

// Four frames of durations 0.1, 0.2, 0.3, 0.4 over one 4 x 4 bitmap.
std::vector<uint8_t> FourFrames()
{
    CArtSetSpriteDesc sprite{"Walker", {}};
    for (int i = 1; i <= 4; ++i)
        sprite.frames.push_back(Frame(0.1f * float(i), 4, 4));
    return WriteArtSet({sprite}, {Solid(4, 4, {255, 0, 0})});
}

std::string Save(const test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    // Built from iterators and not from a C string, so zero bytes inside the art set do not cut
    // the file short.
    return dir.WriteFile(name, std::string(bytes.begin(), bytes.end()));
}

// Writes the lowest byte first, whatever the host's byte order. The offset is not checked, so all
// four bytes must already exist.
void PutU32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + uint32_t(i)] = uint8_t(value >> (8 * i));
}

uint32_t GetU32(const std::vector<uint8_t>& bytes, uint32_t offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(bytes[offset + uint32_t(i)]) << (8 * i);
    return v;
}

class ArtSetTest : public testing::Test
{
protected:
    // The pixel format is global, so it is set to 15 on both sides of a test, whatever the test
    // leaves behind.
    void SetUp() override { Set2DPixelFormat(15); }
    void TearDown() override { Set2DPixelFormat(15); }
    test::TempDir m_dir;
};

TEST_F(ArtSetTest, SpritesAreFoundByNameIgnoringCase)
{
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "a.bin", FourFrames()).c_str(), false));
    EXPECT_EQ(set.CreateSprite("missing"), nullptr);
    CArtSprite* sprite = set.CreateSprite("WALKER");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->GetFrameCount(), 4);
    EXPECT_EQ(sprite->GetFrame(), 0);
    EXPECT_EQ(sprite->GetFrameWidth(), 4);
    EXPECT_EQ(sprite->GetFrameHeight(), 4);
    CArtSet empty;
    EXPECT_FALSE(empty.LoadFile(nullptr, false));
    EXPECT_FALSE(empty.LoadFile((m_dir / "none.bin").c_str(), false));
    EXPECT_EQ(empty.CreateSprite("walker"), nullptr);
}

TEST_F(ArtSetTest, SetFrameWrapsOrClamps)
{
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "a.bin", FourFrames()).c_str(), false));
    CArtSprite* sprite = set.CreateSprite("walker");
    ASSERT_NE(sprite, nullptr);
    struct Case
    {
        bool looping;
        int32_t asked, expected;
    };
    // Frame 4 of four wraps to 0 when looping and stops at 3 when not. Looping below zero is not a
    // modulo: -100 would come to 0 that way, but any negative request here gives the last frame.
    for (Case c : {Case{true, 4, 0}, Case{false, 4, 3}, Case{true, -1, 3}, Case{false, -1, 0}, Case{true, 2, 2},
                   Case{false, 100, 3}, Case{true, -100, 3}})
    {
        sprite->m_looping = c.looping;
        sprite->SetFrame(c.asked);
        EXPECT_EQ(sprite->GetFrame(), c.expected) << c.looping << " " << c.asked;
        EXPECT_FLOAT_EQ(sprite->GetFrameDuration(), 0.1f * float(c.expected + 1));
    }
}

TEST_F(ArtSetTest, UpdateStepsThroughFramesBothWays)
{
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "a.bin", FourFrames()).c_str(), false));
    CArtSprite* sprite = set.CreateSprite("walker");
    ASSERT_NE(sprite, nullptr);
    struct Case
    {
        int32_t start;
        float seconds, speed;
        int32_t expected;
    };
    // Durations 0.1, 0.2, 0.3, 0.4.
    for (Case c : {Case{0, 0.05f, 1, 0}, Case{0, 0.65f, 1, 3}, Case{0, 0.35f, 1, 2}, Case{1, 0.95f, 1, 0},
                   Case{0, 0.325f, 2, 3}, Case{3, 0.05f, -1, 2}, Case{3, 0.35f, -1, 1}, Case{0, 0.05f, -1, 3}})
    {
        sprite->SetFrame(c.start);
        // The cases share one sprite, so the time left over by the case before must be cleared.
        sprite->m_frameTime = 0.0f;
        sprite->m_speed = c.speed;
        sprite->Update(c.seconds);
        EXPECT_EQ(sprite->GetFrame(), c.expected) << c.start << " " << c.seconds << " " << c.speed;
        EXPECT_GE(sprite->m_frameTime, 0.0f);
    }
    // A step spanning three frame durations from frame 0 (0.1 + 0.2 + 0.3) lands on frame 3.
    sprite->SetFrame(0);
    sprite->m_frameTime = 0.0f;
    sprite->m_speed = 1.0f;
    sprite->Update(0.61f);
    EXPECT_EQ(sprite->GetFrame(), 3);
    EXPECT_NEAR(sprite->m_frameTime, 0.01f, 1e-4f);
}

TEST_F(ArtSetTest, UpdateMovesAndStopsWhenNotAnimating)
{
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "a.bin", FourFrames()).c_str(), false));
    CArtSprite* sprite = set.CreateSprite("walker");
    ASSERT_NE(sprite, nullptr);
    sprite->m_velocityX = 10.0f;
    sprite->m_accelerationY = 4.0f;
    sprite->Update(0.5f);
    EXPECT_FLOAT_EQ(sprite->m_positionX, 5.0f);
    // The position moves by the velocity from before this step, so the acceleration shows in y
    // only in the next update: 2 * 0.5 = 1.
    EXPECT_FLOAT_EQ(sprite->m_positionY, 0.0f);
    EXPECT_FLOAT_EQ(sprite->m_velocityY, 2.0f);
    sprite->Update(0.5f);
    EXPECT_FLOAT_EQ(sprite->m_positionY, 1.0f);
    sprite->m_animating = 0;
    // With animation off, even ten seconds change neither the frame nor the position of 10 reached
    // by two half seconds at speed 10.
    sprite->Update(10.0f);
    EXPECT_FLOAT_EQ(sprite->m_positionX, 10.0f);
    EXPECT_EQ(sprite->GetFrame(), 3);
}

TEST_F(ArtSetTest, FramesWithoutDurationDoNotStepForever)
{
    // None of these durations uses up any time, so a loop that steps until the time is spent would
    // not end. Coming back from Update is the main thing checked; the frame must also stay inside
    // the list.
    for (float duration : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        CArtSetSpriteDesc sprite{"s", {Frame(duration, 2, 2), Frame(duration, 2, 2), Frame(duration, 2, 2)}};
        CArtSet set;
        ASSERT_TRUE(set.LoadFile(Save(m_dir, "z.bin", WriteArtSet({sprite}, {Solid(2, 2, {0, 0, 255})})).c_str(),
                                 false));
        CArtSprite* s = set.CreateSprite("s");
        ASSERT_NE(s, nullptr);
        s->Update(1.0f);
        EXPECT_GE(s->GetFrame(), 0) << duration;
        EXPECT_LT(s->GetFrame(), 3) << duration;
        s->m_speed = -1.0f;
        s->Update(1.0f);
        EXPECT_LT(s->GetFrame(), 3) << duration;
    }
}

TEST_F(ArtSetTest, HotSpotBoundsAndScreenRect)
{
    CArtSetFrameDesc single = Frame(0.1f, 6, 3, 0, -2, -1);
    single.bounds = {1, 2, 5, 6};
    CArtSetFrameDesc two = Frame(0.1f, 6, 3, 0, 4, 5);
    two.layers.push_back({CArtRect{0, 0, 1, 1}, 0, 0, 0});
    two.bNoBounds = true;
    CArtSetFrameDesc unbounded = Frame(0.1f, 6, 3);
    CArtSetFrameDesc empty;
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(
        Save(m_dir, "h.bin", WriteArtSet({{"s", {single, two, unbounded, empty}}}, {Solid(6, 3, {1, 2, 3})})).c_str(),
        false));
    CArtSprite* s = set.CreateSprite("s");
    ASSERT_NE(s, nullptr);
    s->m_positionX = 10.7f;
    s->m_positionY = 20.2f;
    EXPECT_EQ(s->GetHotSpotX(), -2);
    EXPECT_EQ(s->GetHotSpotY(), -1);
    CArtRect r;
    ASSERT_TRUE(s->GetBounds(r));
    // The position loses its fraction, 10.7 becoming 10 and 20.2 becoming 20, before the frame's
    // bounds are added: 10 + 1 = 11 and 20 + 6 = 26.
    EXPECT_EQ(r.x0, 11);
    EXPECT_EQ(r.y1, 26);
    s->GetScreenRect(r);
    // The hot spot is added to the position: 10 - 2 = 8 and 20 - 1 = 19. The last column and row
    // are included, so a 6 x 3 frame ends at 13 and 21.
    EXPECT_EQ(r.x0, 8);
    EXPECT_EQ(r.y0, 19);
    EXPECT_EQ(r.x1, 13);
    EXPECT_EQ(r.y1, 21);
    s->SetFrame(1);
    EXPECT_EQ(s->GetHotSpotX(), 0); // two layers: no hot spot
    EXPECT_FALSE(s->GetBounds(r));
    s->SetFrame(2);
    EXPECT_FALSE(s->GetBounds(r)); // x0 = -1
    s->SetFrame(3);
    // A frame without layers has no size, and asking for it must not reach for a first layer.
    EXPECT_EQ(s->GetFrameWidth(), 0);
    EXPECT_EQ(s->GetFrameHeight(), 0);
}

TEST_F(ArtSetTest, ChunksFollowTheBitmapSize)
{
    struct Case
    {
        int32_t w, h, size, columns, rows;
    };
    // The columns and rows are the bitmap size divided by the chunk size, rounded up: 130 x 65 in
    // chunks of 64 needs 3 x 2. A 20 x 20 bitmap gets by with one chunk of 32, while 33 x 200
    // already takes 64.
    for (Case c : {Case{100, 40, 64, 2, 1}, Case{300, 300, 64, 5, 5}, Case{20, 20, 32, 1, 1}, Case{40, 100, 64, 1, 2},
                   Case{33, 200, 64, 1, 4}, Case{64, 64, 64, 1, 1}, Case{130, 65, 64, 3, 2}})
    {
        CArtSet set;
        const auto bytes = WriteArtSet({{"s", {Frame(0.1f, c.w, c.h)}}},
                                       {MakeBitmap(c.w, c.h, [](int32_t x, int32_t y) {
                                           return RGB{uint8_t(x * 8), uint8_t(y * 8), 0};
                                       })});
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(set.LoadFile(Save(m_dir, "c.bin", bytes).c_str(), true));
        ASSERT_EQ(set.GetChunkLists().size(), 1u);
        const auto& chunks = set.GetChunkLists()[0];
        ASSERT_EQ(chunks.size(), size_t(c.columns * c.rows)) << c.w << " x " << c.h;
        for (int32_t i = 0; i < c.columns * c.rows; ++i)
        {
            const auto& chunk = chunks[size_t(i)];
            EXPECT_EQ(chunk.size, c.size);
            // Chunks lie row by row, so the index modulo the columns gives the column and the
            // quotient gives the row.
            EXPECT_EQ(chunk.x, (i % c.columns) * c.size);
            EXPECT_EQ(chunk.y, (i / c.columns) * c.size);
            ASSERT_NE(chunk.material, nullptr);
            EXPECT_STREQ(chunk.material->GetName(), "QZBitmapChunk");
            EXPECT_EQ(chunk.material->m_materialFlags & 0x30000u, 0x30000u);
            ASSERT_NE(chunk.material->GetPrimaryBitmap(), nullptr);
            // The texture has the full chunk size even where the bitmap covers only a part of it.
            EXPECT_EQ(chunk.material->GetPrimaryBitmap()->GetWidth(), uint32_t(c.size));
        }
    }
}

TEST_F(ArtSetTest, ChunkPixelsCopyTheBitmapAndClearTheRest)
{
    // 100 x 40: the second chunk holds columns 64..99; beyond them it stays clear.
    CArtSet set;
    const auto bytes = WriteArtSet({{"s", {Frame(0.1f, 100, 40)}}},
                                   {MakeBitmap(100, 40, [](int32_t x, int32_t) {
                                       return x < 64 ? RGB{255, 0, 0} : RGB{0, 0, 255};
                                   })});
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "c.bin", bytes).c_str(), true));
    ASSERT_EQ(set.GetChunkLists()[0].size(), 2u);
    CMaterial* second = set.GetChunkLists()[0][1].material;
    // The half added to a texel index aims at its centre. The colour is 0xF8 and not 0xFF because
    // a channel keeps its top five bits.
    EXPECT_EQ(second->SampleTexture(0.5f / 64.0f, 0.5f / 64.0f, 0), 0xFF0000F8u);
    // Texel 35, 39 is bitmap pixel 99, 39, the last one of the image. The next two checks step one
    // texel past it, right and down, where alpha must be 0.
    EXPECT_EQ(second->SampleTexture(35.5f / 64.0f, 39.5f / 64.0f, 0), 0xFF0000F8u);
    EXPECT_EQ(second->SampleTexture(36.5f / 64.0f, 0.5f / 64.0f, 0) >> 24, 0u);
    EXPECT_EQ(second->SampleTexture(0.5f / 64.0f, 40.5f / 64.0f, 0) >> 24, 0u);
    CMaterial* first = set.GetChunkLists()[0][0].material;
    EXPECT_EQ(first->SampleTexture(63.5f / 64.0f, 0.5f / 64.0f, 0), 0xFFF80000u);
}

TEST_F(ArtSetTest, BitmapThatDoesNotLoadGetsNoChunks)
{
    auto bytes = WriteArtSet({{"s", {Frame(0.1f, 4, 4, 0), Frame(0.1f, 4, 4, 1)}}},
                             {Solid(4, 4, {255, 0, 0}), Solid(4, 4, {0, 255, 0})});
    // Spoil the first bitmap's image signature.
    const uint32_t first = GetU32(bytes, 88 + 4);
    // The image record begins 64 bytes after the bitmap's offset, and its first two bytes are the
    // signature.
    bytes[first + 64] = 'X';
    bytes[first + 65] = 'X';
    test::LogCapture log;
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "b.bin", bytes).c_str(), true));
    EXPECT_TRUE(log.Contains("Invalid Bitmap In Artset.\n"));
    // The spoiled bitmap keeps an empty list, so list numbers still agree with bitmap numbers.
    ASSERT_EQ(set.GetChunkLists().size(), 2u);
    EXPECT_TRUE(set.GetChunkLists()[0].empty());
    EXPECT_EQ(set.GetChunkLists()[1].size(), 1u);
}

// A back buffer with red in its low byte gets chunks whose palettes swapped red and blue.
TEST_F(ArtSetTest, ChunksSwapRedAndBlueForABackBufferWithRedInItsLowByte)
{
    // The lambda below captures nothing, so it reaches the context through this static.
    static CSceneDrawContext* s_context = nullptr;
    uitest::MemoryRasterizer rasterizer;
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    s_context = &context;
    GetWorldSeams() = CWorldSeams{};
    GetWorldSeams().scene.Create = [](CSettings*) { return s_context; };
    auto world = std::make_unique<CGameWorld>();
    world->Init(nullptr, nullptr, nullptr, false);
    const auto bytes = WriteArtSet({{"s", {Frame(0.1f, 4, 4)}}}, {Solid(4, 4, {255, 0, 0})});
    const std::string path = Save(m_dir, "rgb.bin", bytes);
    for (const auto& [redMask, texel] : {std::pair{0xFF0000u, 0xFFF80000u}, std::pair{0xFFu, 0xFF0000F8u}})
    {
        rasterizer.m_info.m_redMask = redMask;
        rasterizer.m_info.m_blueMask = redMask == 0xFFu ? 0xFF0000u : 0xFFu;
        // A fresh set for each pair of masks, because the chunks are coloured while the file
        // loads. The masks must therefore be set before LoadFile.
        CArtSet set;
        ASSERT_TRUE(set.LoadFile(path.c_str(), true));
        ASSERT_EQ(set.GetChunkLists().size(), 1u);
        ASSERT_EQ(set.GetChunkLists()[0].size(), 1u);
        EXPECT_EQ(set.GetChunkLists()[0][0].material->SampleTexture(0.5f / 32.0f, 0.5f / 32.0f, 0), texel)
            << std::hex << redMask;
    }
    // The world goes first, while the seams and the context it was built on are still in place.
    world.reset();
    GetWorldSeams() = CWorldSeams{};
    context.ReplaceRasterizer(nullptr);
}

// A 4 x 2 sprite: red, green, blue and a transparent pixel on top, white below; drawn at (1, 1).
struct SoftwareCase
{
    int32_t bits;
    bool bDouble;
};

std::vector<uint8_t> PatternArtSet()
{
    const RGB colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    // The pixel at (3, 0) is the only one with alpha 0. Its black would be plain to see on the
    // background if it were drawn.
    return WriteArtSet({{"p", {Frame(0.1f, 4, 2)}}},
                       {MakeBitmap(
                           4, 2, [&](int32_t x, int32_t y) { return y == 0 ? colors[x] : RGB{255, 255, 255}; },
                           [](int32_t x, int32_t y) { return uint8_t(y == 0 && x == 3 ? 0 : 255); })});
}

// The value a surface must hold for a colour. Channels keep five bits in all formats, so in 5-6-5
// the lowest green bit stays 0: white gives 0xFFDF there, 0x7FFF in 5-5-5 and 0xFFF8F8F8 in 32
// bits.
uint32_t Expected(int32_t bits, int32_t format, RGB c)
{
    if (bits == 32)
        return 0xFF000000u | uint32_t(c.r & 0xF8) << 16 | uint32_t(c.g & 0xF8) << 8 | uint32_t(c.b & 0xF8);
    if (format == 16)
        return uint32_t(c.r >> 3) << 11 | uint32_t(c.g >> 3) << 6 | uint32_t(c.b >> 3);
    return uint32_t(c.r >> 3) << 10 | uint32_t(c.g >> 3) << 5 | uint32_t(c.b >> 3);
}

TEST_F(ArtSetTest, SoftwareDrawingIntoSurfaces)
{
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "p.bin", PatternArtSet()).c_str(), false));
    CArtSprite* sprite = set.CreateSprite("p");
    ASSERT_NE(sprite, nullptr);
    const RGB colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    for (SoftwareCase c : {SoftwareCase{15, false}, SoftwareCase{16, false}, SoftwareCase{32, false},
                           SoftwareCase{15, true}, SoftwareCase{16, true}})
    {
        // The global format tells 15 from 16 bits. The 32-bit case leaves it at 15.
        const int32_t format = c.bits == 16 ? 16 : 15;
        Set2DPixelFormat(format);
        const int32_t bytes = c.bits == 32 ? 4 : 2;
        const int32_t W = 12, H = 8;
        const uint32_t background = c.bits == 32 ? 0x12345678u : 0x1234u;
        std::vector<uint8_t> pixels(size_t(W * H * bytes));
        auto at = [&](int32_t x, int32_t y) {
            uint32_t v = 0;
            std::memcpy(&v, &pixels[size_t((y * W + x) * bytes)], size_t(bytes));
            return v;
        };
        for (int32_t i = 0; i < W * H; ++i)
            std::memcpy(&pixels[size_t(i * bytes)], &background, size_t(bytes));
        CImageDesc surface;
        surface.m_bits = pixels.data();
        surface.m_width = W;
        surface.m_height = H;
        surface.m_pitch = W * bytes;
        surface.m_bitsPerPixel = c.bits;
        ASSERT_TRUE(sprite->Draw(surface, 1, 1, c.bDouble, 0));
        const int32_t scale = c.bDouble ? 2 : 1;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
            {
                // Maps a surface pixel back to the sprite pixel it came from: doubled, x = 3 gives
                // (3 - 1) / 2 = 1. Column 0 also divides to 0, because integer division rounds
                // toward zero, so the separate inside test is needed.
                const int32_t sx = (x - 1) / scale, sy = (y - 1) / scale;
                const bool inside = x >= 1 && y >= 1 && x < 1 + 4 * scale && y < 1 + 2 * scale;
                uint32_t expected = background;
                // The transparent pixel must leave the background as it was, and so must
                // everything outside the sprite.
                if (inside && !(sy == 0 && sx == 3))
                    expected = Expected(c.bits, format, sy == 0 ? colors[sx] : RGB{255, 255, 255});
                EXPECT_EQ(at(x, y), expected) << c.bits << (c.bDouble ? " double " : " ") << x << "," << y;
            }
    }
}

TEST_F(ArtSetTest, SoftwareDrawingIsClippedToSurfaceAndClipRectangle)
{
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "p.bin", PatternArtSet()).c_str(), false));
    CArtSprite* sprite = set.CreateSprite("p");
    ASSERT_NE(sprite, nullptr);
    const int32_t W = 3, H = 3;
    std::vector<uint16_t> pixels(W * H, 0x1234);
    CImageDesc surface{pixels.data(), W, H, W * 2, 15, nullptr, 0};
    // Partly off every edge, in both sizes: only pixels inside the surface change.
    for (int32_t x : {-3, -1, 1, 2, 50, -50})
        for (bool bDouble : {false, true})
            EXPECT_TRUE(sprite->Draw(surface, x, x, bDouble, 0));
    std::fill(pixels.begin(), pixels.end(), uint16_t(0x1234));
    // The clip rectangle, relative to the draw position, keeps only column 1 of the top row.
    sprite->m_clip = {1, 0, 1, 0};
    ASSERT_TRUE(sprite->Draw(surface, 0, 0, false, 0));
    EXPECT_EQ(pixels[0], 0x1234);
    EXPECT_EQ(pixels[1], Expected(15, 15, {0, 255, 0}));
    EXPECT_EQ(pixels[2], 0x1234);
    EXPECT_EQ(pixels[3 + 1], 0x1234);
    // Invisible sprites and surfaces without pixels (no hardware textures) draw nothing.
    sprite->m_clip = {0, 0, 1000000, 1000000};
    sprite->m_visible = 0;
    EXPECT_FALSE(sprite->Draw(surface, 0, 0, false, 0));
    sprite->m_visible = 1;
    CImageDesc none;
    EXPECT_FALSE(sprite->Draw(none, 0, 0, false, 0));
}

TEST_F(ArtSetTest, FormatSwitchReloadsMappedSetAndKeepsFrames)
{
    std::vector<uint8_t> bytes = FourFrames();
    const std::string path = Save(m_dir, "m.bin", bytes);
    CArtSet set;
    test::LogCapture log;
    ASSERT_TRUE(set.MapFile(path.c_str()));
    EXPECT_TRUE(log.Contains("Memory mapping " + path + ".\n"));
    EXPECT_TRUE(set.IsMapped());
    EXPECT_EQ(set.GetPixelFormat(), 15);
    CArtSprite* a = set.CreateSprite("walker");
    CArtSprite* b = set.CreateSprite("walker");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->SetFrame(2);
    b->SetFrame(3);
    const uint8_t* before = set.GetData();
    // The view is private: writing the bytes never reaches the file.
    const_cast<uint8_t*>(before)[0] = 0xAB;
    EXPECT_EQ(m_dir.ReadFile("m.bin"), std::string(bytes.begin(), bytes.end()));

    set.ReloadIfFormatChanged(); // same format: nothing
    // The marked byte is still there, so nothing was mapped again.
    EXPECT_EQ(set.GetData()[0], 0xAB);
    // The format starts at 15, so every step is a real change and must lead to a new mapping.
    for (int32_t format : {16, 15, 16})
    {
        Set2DPixelFormat(format);
        set.ReloadIfFormatChanged();
        EXPECT_EQ(set.GetPixelFormat(), format);
        EXPECT_TRUE(set.IsMapped());
        EXPECT_EQ(set.GetData()[0], 0); // mapped again from the file
        // Both sprites were created before the switch. They stay usable and keep their own frames
        // while the data under them is replaced.
        EXPECT_EQ(a->GetFrame(), 2);
        EXPECT_EQ(b->GetFrame(), 3);
        EXPECT_FLOAT_EQ(a->GetFrameDuration(), 0.3f);
        EXPECT_FLOAT_EQ(b->GetFrameDuration(), 0.4f);
        // Marks the new view as well, so the next round can tell a fresh mapping from an old one.
        const_cast<uint8_t*>(set.GetData())[0] = 0xAB;
    }
    // Drawing into a 16-bit surface after the switch gives 5-6-5 pixels.
    uint16_t pixel = 0;
    CImageDesc surface{&pixel, 1, 1, 2, 16, nullptr, 0};
    ASSERT_TRUE(a->Draw(surface, 0, 0, false, 0));
    EXPECT_EQ(pixel, 0xF800);
    Set2DPixelFormat(15);
    Set2DPixelFormat(24); // ignored
    EXPECT_EQ(Get2DPixelFormat(), 15);
    // The surface still claims 16 bits, yet red comes out as 0x7C00 and not 0xF800: the global
    // format decides the layout.
    ASSERT_TRUE(a->Draw(surface, 0, 0, false, 0));
    EXPECT_EQ(pixel, 0x7C00);
}

TEST_F(ArtSetTest, FormatSwitchReloadsReadSetWithChunks)
{
    const std::string path = Save(m_dir, "r.bin", FourFrames());
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(path.c_str(), true));
    CArtSprite* sprite = set.CreateSprite("walker");
    ASSERT_NE(sprite, nullptr);
    sprite->SetFrame(3);
    ASSERT_EQ(set.GetChunkLists().size(), 1u);
    // A loaded set keeps no path: the switch only records the format.
    Set2DPixelFormat(16);
    const uint8_t* before = set.GetData();
    set.ReloadIfFormatChanged();
    EXPECT_EQ(set.GetData(), before);
    EXPECT_EQ(set.GetPixelFormat(), 16);
    EXPECT_EQ(sprite->GetFrame(), 3);
    set.RebuildTextures();
    // Rebuilding replaces the lists; a rebuild that added to them would give 2.
    EXPECT_EQ(set.GetChunkLists().size(), 1u);
}

TEST_F(ArtSetTest, TruncatedFilesNeverReadPastTheirEnd)
{
    const std::vector<uint8_t> whole = PatternArtSet();
    // Tries every length through the first 200 bytes, then every seventh to keep the number of
    // files low.
    for (size_t length = 0; length < whole.size(); length += (length < 200 ? 1 : 7))
    {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(length));
        // A cut of length 0 is saved as a single zero byte.
        const std::string path = Save(m_dir, "t.bin", cut.empty() ? std::vector<uint8_t>{0} : cut);
        for (bool bHardware : {false, true})
        {
            CArtSet set;
            // The result is ignored, as some cuts may load and others may not. Whatever a sprite
            // then answers is not checked either; the calls only have to stay within the shortened
            // data and return.
            set.LoadFile(path.c_str(), bHardware);
            CArtSprite* sprite = set.CreateSprite("p");
            if (!sprite)
                continue;
            std::vector<uint32_t> pixels(16);
            CImageDesc surface{pixels.data(), 4, 4, 16, 32, nullptr, 0};
            sprite->Draw(surface, 0, 0, false, 0);
            sprite->Update(1.0f);
            CArtRect r;
            sprite->GetBounds(r);
            sprite->GetScreenRect(r);
        }
    }
}

TEST_F(ArtSetTest, HostileRecordsYieldNoSprite)
{
    const std::vector<uint8_t> good = PatternArtSet();
    // The records form a chain of file offsets: the word at 88 leads to the sprite, its word at 68
    // to the frame, the frame's word at 28 to the layer, and the layer's word at 24 to the bitmap.
    const uint32_t sprite = GetU32(good, 88);
    const uint32_t frame = GetU32(good, sprite + 68);
    const uint32_t layer = GetU32(good, frame + 28);
    struct Case
    {
        const char* what;
        uint32_t offset, value;
        bool bSprite;
    };
    // Still positive as a signed number, but adding 16 takes it past the signed range, so a bounds
    // check that adds before comparing would be fooled.
    const uint32_t huge = 0x7FFFFFF0u;
    for (Case c : {Case{"sprite count", 84, huge, false}, Case{"bitmap count", 80, huge, true},
                   Case{"sprite offset", 88, huge, false}, Case{"sprite near end", 88, uint32_t(good.size() - 10), false},
                   Case{"frame count", sprite + 64, huge, false}, Case{"negative frames", sprite + 64, 0xFFFFFFFFu, false},
                   Case{"frame offset", sprite + 68, huge, false}, Case{"layer count", frame + 20, huge, false},
                   Case{"negative layers", frame + 20, 0x80000000u, false}, Case{"layer offset", frame + 28, huge, false},
                   Case{"bitmap offset", layer + 24, huge, false},
                   Case{"bitmap near end", layer + 24, uint32_t(good.size() - 8), false}})
    {
        std::vector<uint8_t> bytes = good;
        // One word is changed per case, so the result can be laid to that word. Loading still
        // succeeds; the bad record shows when the sprite is asked for. Only the wrong bitmap count
        // leaves the sprite usable.
        PutU32(bytes, c.offset, c.value);
        test::LogCapture log;
        CArtSet set;
        ASSERT_TRUE(set.LoadFile(Save(m_dir, "h.bin", bytes).c_str(), true)) << c.what;
        CArtSprite* s = set.CreateSprite("p");
        EXPECT_EQ(s != nullptr, c.bSprite) << c.what;
        if (!c.bSprite)
        {
            EXPECT_FALSE(log.Text().empty()) << c.what;
        }
        if (s)
        {
            std::vector<uint16_t> pixels(16);
            CImageDesc surface{pixels.data(), 4, 4, 8, 15, nullptr, 0};
            s->Draw(surface, 0, 0, false, 0);
        }
    }
    // A name that fills its 64 bytes without an end still compares within them.
    std::vector<uint8_t> named = good;
    // Also overwrites the end mark of the name. The lookup must stop after 64 bytes instead of
    // running on into the words behind them.
    std::memset(&named[sprite], 'a', 64);
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "n.bin", named).c_str(), false));
    EXPECT_NE(set.CreateSprite(std::string(64, 'A').c_str()), nullptr);
    EXPECT_EQ(set.CreateSprite("p"), nullptr);
}

// A palettized record of plain indices, all 0, in one colour; its body is coded, and bitCount (when
// not 0) replaces the coded length. codedBytes cuts the coded body (-1 keeps it whole).
std::vector<uint8_t> CompressedRecord(uint16_t w, uint16_t h, size_t decodedBytes, uint32_t bitCount = 0,
                                      int32_t codedBytes = -1)
{
    // 33 header bytes and one palette entry of two bytes.
    std::vector<uint8_t> record(33 + 2, 0);
    record[0] = 'Q';
    record[1] = 'Z';
    // The size field counts the body as it is after decoding, one byte per pixel, whatever the
    // coded body really holds.
    PutU32(record, 2, uint32_t(33 + 2 + size_t(w) * h));
    PutU32(record, 6, uint32_t(w) | uint32_t(h) << 16);
    record[11] = 1;  // one palette entry
    record[13] = 15; // 5:5:5
    record[14] = 1;  // compressed
    record[33] = 0x1F;
    uint32_t codedBits = 0;
    std::vector<uint8_t> coded;
    // With nothing to decode there is no coded body and its bit count stays 0.
    if (decodedBytes > 0)
    {
        const std::vector<uint8_t> body(decodedBytes, 0);
        coded = EncodePalettizedBody(body.data(), uint32_t(body.size()), codedBits);
    }
    if (codedBytes >= 0 && size_t(codedBytes) < coded.size())
        coded.resize(size_t(codedBytes));
    record.resize(record.size() + 4);
    // The bit count stands right before the coded body. It still tells the uncut length when the
    // body is shortened, so the two then disagree.
    PutU32(record, uint32_t(record.size() - 4), bitCount != 0 ? bitCount : codedBits);
    record.insert(record.end(), coded.begin(), coded.end());
    return record;
}

// An art set of the records, whose bitmap table names them by the entries (indices into records),
// with one sprite "s" whose layer cuts a w x h area from the first entry's record.
std::vector<uint8_t> HandMadeArtSet(const std::vector<std::vector<uint8_t>>& records,
                                    const std::vector<uint32_t>& entries, int32_t w, int32_t h)
{
    // The header, one sprite offset and the bitmap table. The table is filled in later, once the
    // records' positions are known.
    std::vector<uint8_t> out(88 + 4 + 4 * entries.size(), 0);
    PutU32(out, 80, uint32_t(entries.size()));
    PutU32(out, 84, 1);
    std::vector<uint32_t> offsets;
    for (const auto& record : records)
    {
        offsets.push_back(uint32_t(out.size()));
        // A bitmap's offset points at these 64 zero bytes, and the image record follows them.
        out.resize(out.size() + 64);
        out.insert(out.end(), record.begin(), record.end());
    }
    // Several entries may name one record; they then hold the same offset.
    for (size_t i = 0; i < entries.size(); ++i)
        PutU32(out, uint32_t(92 + 4 * i), offsets[entries[i]]);
    const uint32_t sprite = uint32_t(out.size());
    // The sprite with its frame offset takes 72 bytes, the frame with its layer offset 32, and the
    // layer 28. These are the distances used to place the frame and the layer below.
    out.resize(out.size() + 68 + 4 + 28 + 4 + 28, 0);
    PutU32(out, 88, sprite);
    out[sprite] = 's';
    PutU32(out, sprite + 64, 1);
    const uint32_t frame = sprite + 72;
    PutU32(out, sprite + 68, frame);
    PutU32(out, frame, 0xFFFFFFFFu);
    PutU32(out, frame + 20, 1);
    const uint32_t layer = frame + 32;
    PutU32(out, frame + 28, layer);
    PutU32(out, layer + 8, uint32_t(w - 1));
    PutU32(out, layer + 12, uint32_t(h - 1));
    // The layer names its bitmap by file offset, not by its number in the table.
    PutU32(out, layer + 24, offsets[entries.empty() ? 0 : entries[0]]);
    return out;
}

size_t ChunkCount(const CArtSet& set)
{
    size_t count = 0;
    for (const auto& list : set.GetChunkLists())
        count += list.size();
    return count;
}

// Records whose compressed body stops before it fills the image its header claims are refused:
// an 8192 x 8191 image would take 16384 chunks, once for every entry of the table naming it.
TEST_F(ArtSetTest, ARecordRefusedPartWayBuildsNoChunks)
{
    const struct
    {
        const char* what;
        std::vector<uint8_t> record;
        size_t entries;
    } cases[] = {
        {"empty body", CompressedRecord(8192, 8191, 0), 20},
        {"body cut short", CompressedRecord(8192, 8191, 100000, 0, 40), 4},
        {"bits claimed beyond the file", CompressedRecord(8192, 8191, 20000, 1u << 30), 4},
        {"complete stream ending early", CompressedRecord(8192, 8191, 5000), 4},
    };
    // The device takes the claimed size, so each record is decoded and refused by its body.
    const uint32_t savedSide = GetLargestTextureSide();
    SetLargestTextureSide(8192);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto bytes = HandMadeArtSet({c.record}, std::vector<uint32_t>(c.entries, 0), 4, 4);
        // With 20 entries the file has 407 bytes, although its one record claims more than 67
        // million pixels.
        EXPECT_LT(bytes.size(), 1000u);
        test::LogCapture log;
        CArtSet set;
        const bool loaded = set.LoadFile(Save(m_dir, "r.bin", bytes).c_str(), true);
        // Put back before the ASSERT, which would leave the test at once and pass the changed
        // limit on to later tests. It is raised again for the next record.
        SetLargestTextureSide(savedSide);
        ASSERT_TRUE(loaded);
        SetLargestTextureSide(8192);
        EXPECT_TRUE(log.Contains("Invalid Bitmap In Artset.\n"));
        // Every table entry still gets a list, though an empty one.
        EXPECT_EQ(set.GetChunkLists().size(), c.entries);
        EXPECT_EQ(ChunkCount(set), 0u);
        EXPECT_NE(set.CreateSprite("s"), nullptr) << "the sprite record itself is sound";
    }
    SetLargestTextureSide(savedSide);
    // A whole compressed record still loads: 100 x 40 in two chunks.
    const auto bytes = HandMadeArtSet({CompressedRecord(100, 40, 4000)}, {0}, 100, 40);
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "w.bin", bytes).c_str(), true));
    ASSERT_EQ(set.GetChunkLists().size(), 1u);
    EXPECT_EQ(set.GetChunkLists()[0].size(), 2u);
}

// Entries naming one record share its chunks; all chunks together stay within the texels of the
// largest texture the device takes.
TEST_F(ArtSetTest, ChunksAreBuiltOncePerRecordWithinTheDeviceBudget)
{
    const std::vector<uint8_t> sharedBytes =
        HandMadeArtSet({CompressedRecord(100, 40, 4000)}, std::vector<uint32_t>(50, 0), 100, 40);
    CArtSet shared;
    ASSERT_TRUE(shared.LoadFile(Save(m_dir, "s.bin", sharedBytes).c_str(), true));
    ASSERT_EQ(shared.GetChunkLists().size(), 50u);
    EXPECT_EQ(shared.GetChunkLists()[0].size(), 2u);
    // The first entry owns both chunks and the other 49 lists are empty, so a layer has to be led
    // back to the first entry naming its record.
    EXPECT_EQ(ChunkCount(shared), 2u);
    EXPECT_EQ(shared.FindBitmapIndex(shared.GetBitmapOffset(49)), 0u) << "layers draw from the first entry";

    // 256 x 256 texels: records of 4, 8 and 4 chunks of 64 x 64 fill it; one more chunk does not fit,
    // and a record named again costs nothing.
    const uint32_t savedSide = GetLargestTextureSide();
    // The budget is 256 * 256 = 65536 texels, or 16 chunks of 64 x 64.
    SetLargestTextureSide(256);
    const std::vector<uint8_t> bytes =
        HandMadeArtSet({CompressedRecord(128, 128, 128 * 128), CompressedRecord(256, 128, 256 * 128),
                        CompressedRecord(64, 64, 64 * 64), CompressedRecord(128, 128, 128 * 128)},
                       {0, 1, 0, 3, 2, 1}, 4, 4);
    test::LogCapture log;
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "b.bin", bytes).c_str(), true));
    SetLargestTextureSide(savedSide);
    ASSERT_EQ(set.GetChunkLists().size(), 6u);
    // Entries 0, 1 and 3 use 4 + 8 + 4 = 16 chunks. Entries 2 and 5 repeat records already built.
    // Entry 4 needs one more chunk and is refused, so the log names it by its place in the table
    // and not by its record, 2.
    const size_t expected[] = {4, 8, 0, 4, 0, 0};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(set.GetChunkLists()[i].size(), expected[i]) << i;
    EXPECT_TRUE(log.Contains("Art set bitmap 4 of 64 x 64 is beyond what the device takes.\n")) << log.Text();
}

// A record whose header already passes the budget is refused from the header, before its body is
// decoded: records whose bodies would not decode show it, as decoding one would log its failure.
TEST_F(ArtSetTest, RecordsBeyondTheBudgetAreRefusedFromTheirHeaderBeforeDecoding)
{
    const uint32_t savedSide = GetLargestTextureSide();
    SetLargestTextureSide(256);
    std::vector<std::vector<uint8_t>> records = {CompressedRecord(128, 128, 128 * 128)};
    // Four records of different heights, 8191 down to 8188, so the messages can be told apart.
    // They have no body at all.
    for (uint16_t i = 0; i < 4; ++i)
        records.push_back(CompressedRecord(8192, uint16_t(8191 - i), 0));
    // This body would decode in full, so only its size, four times the budget, can be the reason
    // for refusing it.
    records.push_back(CompressedRecord(512, 512, 512 * 512));
    // The whole budget alone, but not on top of the first record's.
    records.push_back(CompressedRecord(256, 256, 0));
    const std::vector<uint8_t> bytes = HandMadeArtSet(records, {0, 1, 2, 3, 4, 5, 6}, 4, 4);
    test::LogCapture log;
    CArtSet set;
    ASSERT_TRUE(set.LoadFile(Save(m_dir, "big.bin", bytes).c_str(), true));
    SetLargestTextureSide(savedSide);
    ASSERT_EQ(set.GetChunkLists().size(), 7u);
    EXPECT_EQ(set.GetChunkLists()[0].size(), 4u);
    for (uint32_t i = 1; i < 7; ++i)
        EXPECT_TRUE(set.GetChunkLists()[i].empty()) << i;
    for (uint32_t i = 1; i < 5; ++i)
        EXPECT_TRUE(log.Contains("Art set bitmap " + std::to_string(i) + " of 8192 x " + std::to_string(8192 - i) +
                                 " is beyond what the device takes.\n"))
            << log.Text();
    EXPECT_TRUE(log.Contains("Art set bitmap 5 of 512 x 512 is beyond what the device takes.\n")) << log.Text();
    EXPECT_TRUE(log.Contains("Art set bitmap 6 of 256 x 256 is beyond what the device takes.\n")) << log.Text();
    // Neither message that a decoding attempt would leave may appear, which shows that the bodies
    // were not touched.
    EXPECT_FALSE(log.Contains("Invalid Bitmap In Artset.")) << log.Text();
    EXPECT_FALSE(log.Contains("decodes to")) << log.Text();
}

TEST_F(ArtSetTest, WriterRejectsBadInput)
{
    // The frame names bitmap 1 while there is only bitmap 0. Bad input gives an empty byte list.
    EXPECT_TRUE(WriteArtSet({{"s", {Frame(0.1f, 2, 2, 1)}}}, {Solid(2, 2, {1, 1, 1})}).empty());
    EXPECT_TRUE(WriteArtSet({}, {CImage()}).empty());
    EXPECT_FALSE(WriteArtSetFile(nullptr, {}, {}));
    // The test does not create the folder "sub" itself, yet the write must succeed.
    EXPECT_TRUE(WriteArtSetFile((m_dir / "sub/w.bin").c_str(), {{"s", {Frame(0.1f, 2, 2)}}}, {Solid(2, 2, {1, 1, 1})}));
    CArtSet set;
    ASSERT_TRUE(set.LoadFile((m_dir / "sub/w.bin").c_str(), false));
    EXPECT_NE(set.CreateSprite("s"), nullptr);
}

} // namespace
