// Keys typed faster than the frames come: every press of a frame reaches the name field, in order,
// through the whole path from the window system's queue to the field.
#include "BoardTestSupport.h"

#include "game/KWBWorld.h"
#include "platform/win32/Keyboard.h"
#include "screens/Popups.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using test::BoardScreen;

TEST(TypingTest, EveryKeyOfAFrameReachesTheInitialsInOrder)
{
    // Eight presses with Backspaces among them; the initials keep three letters at most.
    const std::vector<int> keys = {'Z', 'Q', platform::VK_BACK, platform::VK_BACK, 'J', 'O', platform::VK_BACK, 'E'};
    for (int32_t perFrame : {1, int32_t(keys.size())})
    {
        SCOPED_TRACE(perFrame);
        BoardScreen* screen = BoardScreen::Get();
        ASSERT_NE(screen, nullptr);
        CKWBWorld* world = GetKWBWorld();
        ASSERT_NE(world, nullptr);
        world->CloseAllPopups();
        world->SetPendingInitials(0, 1);
        world->ShowPopup(POPUP_INITIALS, false);
        screen->Step(2);
        auto* popup = dynamic_cast<CInitialsPopup*>(world->GetCurrentPopup());
        ASSERT_NE(popup, nullptr);
        ASSERT_NE(popup->m_initialsField, nullptr);
        for (size_t i = 0; i < keys.size(); ++i)
        {
            ASSERT_TRUE(screen->Driver().TypeKey(keys[i]));
            if ((i + 1) % size_t(perFrame) == 0)
                screen->Step(1);
        }
        screen->Step(1);
        EXPECT_EQ(test::FirstLine(popup->m_initialsField), "je");
        world->CloseAllPopups();
        screen->Step(1);
    }
}

} // namespace
