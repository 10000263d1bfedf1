// The mouse cursor's art set as the game opens it: the sprite by name, one frame, the arrow's tip
// at the pointer.
#include "SampleDataTestSupport.h"

#include "SampleData.h"
#include "ui/ArtSet.h"

#include <gtest/gtest.h>

namespace
{

TEST(SampleCursor, TheArrowOpensAsOneFrameWithItsTipAtThePointer)
{
    CArtSet art;
    ASSERT_TRUE(art.LoadFile((test::SampleDataFolder() + "/" + SAMPLE_CURSOR_PATH).c_str(), false));
    CArtSprite* sprite = art.CreateSprite("MouseCursor");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->GetFrameCount(), 1);
    EXPECT_EQ(sprite->GetFrameWidth(), 12);
    EXPECT_EQ(sprite->GetFrameHeight(), 12);
    EXPECT_EQ(sprite->GetHotSpotX(), 0);
    EXPECT_EQ(sprite->GetHotSpotY(), 0);
}

} // namespace
