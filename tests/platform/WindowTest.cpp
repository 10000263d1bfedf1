#include "platform/win32/Messages.h"
#include "platform/win32/Window.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
intptr_t IgnoringProc(void*, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}
} // namespace

TEST(PlatformWindow, ADestroyedWindowIsNoLongerTheForegroundWindow)
{
    test::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    platform::WNDCLASSA windowClass;
    windowClass.lpfnWndProc = IgnoringProc;
    windowClass.lpszClassName = "ForegroundTest";
    ASSERT_TRUE(platform::RegisterClassA(windowClass));
    void* window = platform::CreateWindowExA(0, "ForegroundTest", "ForegroundTest", platform::WS_POPUP, 0, 0, 64,
                                             48, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    platform::SetForegroundWindow(window);
    EXPECT_EQ(platform::GetForegroundWindow(), window);

    ASSERT_TRUE(platform::DestroyWindow(window));
    EXPECT_EQ(platform::GetForegroundWindow(), nullptr);
    // A cursor warp afterwards must not reach the freed window.
    EXPECT_TRUE(platform::SetCursorPos(10, 20));
    platform::UnregisterClassA("ForegroundTest", nullptr);
}

TEST(PlatformWindow, WaitMessageEndsAtAPostedMessageOrAfterItsTime)
{
    test::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    platform::WNDCLASSA windowClass;
    windowClass.lpfnWndProc = IgnoringProc;
    windowClass.lpszClassName = "WaitTest";
    ASSERT_TRUE(platform::RegisterClassA(windowClass));
    void* window = platform::CreateWindowExA(0, "WaitTest", "WaitTest", platform::WS_POPUP, 0, 0, 64, 48, nullptr,
                                             nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    platform::MSG message;
    while (platform::PeekMessage(message))
    {
    }

    EXPECT_FALSE(platform::WaitMessage(20)) << "nothing arrived";
    ASSERT_TRUE(platform::PostMessageA(window, 0x0400, 7, 0));
    // A wait far longer than any test returns at once for the message already queued.
    EXPECT_TRUE(platform::WaitMessage(600000));
    ASSERT_TRUE(platform::PeekMessage(message));
    EXPECT_EQ(message.wParam, 7u);

    ASSERT_TRUE(platform::DestroyWindow(window));
    while (platform::PeekMessage(message))
    {
    }
    platform::UnregisterClassA("WaitTest", nullptr);
}
