// Art sets a fuzzer found hurting the sprite reader, kept as they were found behind the byte that
// picked how the set is opened (bit 0 read rather than mapped, bit 1 texture chunks, bit 2 the 2-D
// format switched): sprites whose offsets and sizes pass 32 bits when placed on the screen.
#include "support/ByteRecords.h"
#include "support/TempDir.h"

#include "render/ImageDesc.h"
#include "ui/ArtSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Sprite "x": one layer of 0 .. 2^31 - 16 across, drawn 1,879,048,192 pixels right of its hot spot.
constexpr const char* WIDE_LAYER_FAR_OFF = R"(
    000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
    00000000000000000000000000000000000000000000000000000000000000000000000000010000005c000000780000
    000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
    0000000000000000000000000001000000a400000000000000000000000000000000000000cdcccc3d01000000000000
    00c40000000000000000000000f0ffff7f00000000000000700000000000000000)";
// Sprite "x": one layer of -2 .. 2^31 - 1 across, wider than 32 bits can count.
constexpr const char* LAYER_WIDER_THAN_32_BITS = R"(
    000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
    00000000000000000000000000000000000000000000000000000000000000000000000000010000005c000000780000
    000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
    0000000000000000000000000001000000a400000000000000000000000000000000000000cdcccc3d01000000000000
    00c4000000feffffff00000000ffffff7f00000000000000000000000000000000)";

} // namespace

TEST(FuzzedArtSetTest, EveryFindingPlacesItsSpriteWithoutOverflow)
{
    const struct
    {
        const char* name;
        const char* hex;
        int32_t width;     // the frame width, at most the largest 32-bit count
        CArtRect screen;   // where the sprite lies, each side stopped at the 32-bit range
    } findings[] = {
        {"a wide layer far off", WIDE_LAYER_FAR_OFF, 2147483633, {1879048192, 0, INT32_MAX, 0}},
        {"a layer wider than 32 bits", LAYER_WIDER_THAN_32_BITS, INT32_MAX, {0, 0, INT32_MAX, 0}},
    };
    test::TempDir dir;
    for (const auto& finding : findings)
    {
        SCOPED_TRACE(finding.name);
        const testbytes::Bytes input = testbytes::FromHex(finding.hex);
        const std::string path =
            dir.WriteFile("found.art", std::string(input.begin() + 1, input.end()));
        for (const bool bMapped : {true, false})
        {
            SCOPED_TRACE(bMapped ? "mapped" : "read");
            CArtSet set;
            ASSERT_TRUE(bMapped ? set.MapFile(path.c_str()) : set.LoadFile(path.c_str(), (input[0] & 2) != 0));
            CArtSprite* sprite = set.CreateSprite("x");
            ASSERT_NE(sprite, nullptr);
            EXPECT_EQ(sprite->GetFrameWidth(), finding.width);
            EXPECT_EQ(sprite->GetFrameHeight(), 1);
            CArtRect rect;
            sprite->GetScreenRect(rect);
            EXPECT_EQ(rect.x0, finding.screen.x0);
            EXPECT_EQ(rect.y0, finding.screen.y0);
            EXPECT_EQ(rect.x1, finding.screen.x1);
            EXPECT_EQ(rect.y1, finding.screen.y1);
            // Moved as far as a sprite goes, the bounds and the rectangle stop at the range too.
            sprite->m_positionX = 3.0e9f;
            sprite->m_positionY = -3.0e9f;
            sprite->GetScreenRect(rect);
            EXPECT_EQ(rect.x1, INT32_MAX);
            EXPECT_EQ(rect.y0, INT32_MIN);
            CArtRect bounds;
            ASSERT_TRUE(sprite->GetBounds(bounds));
            EXPECT_EQ(bounds.x0, INT32_MAX);
            EXPECT_EQ(bounds.y1, INT32_MIN);
            std::vector<uint16_t> pixels(16);
            const CImageDesc surface{pixels.data(), 4, 4, 8, 15, nullptr, 0};
            sprite->Draw(surface, 0, 0, false, 0);
            sprite->Update(0.05f);
        }
    }
}
