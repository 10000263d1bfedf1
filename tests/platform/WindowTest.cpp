/*
 * These tests drive the platform layer's Win32-style window calls on top of SDL and check what
 * callers can observe: the foreground window, the message queue, the failure text when no display
 * answers, and whether the cursor shows. Each test sets the SDL driver variable before it creates
 * a window, registers a class under its own name, creates a 64 by 48 popup of that class, and
 * unregisters the class last. The foreground window, message queue and cursor counter outlive a
 * single call, so steps within a test build on each other.
 */
#include "platform/sdl/Video.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Window.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// Answers 0 to whatever it is sent and keeps no state, so the results come from the platform layer
// alone.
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
    // Establishes that the window really held the foreground; without this the null expected after
    // destruction would prove nothing.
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
    // Empties the queue of anything window creation left there, since one leftover message would
    // end the wait below early and make it return true.
    while (platform::PeekMessage(message))
    {
    }

    EXPECT_FALSE(platform::WaitMessage(20)) << "nothing arrived";
    ASSERT_TRUE(platform::PostMessageA(window, 0x0400, 7, 0));
    // A wait far longer than any test returns at once for the message already queued.
    EXPECT_TRUE(platform::WaitMessage(600000));
    // Waiting leaves the message queued, so it is still here to be taken; the 7 identifies it as
    // the one posted above.
    ASSERT_TRUE(platform::PeekMessage(message));
    EXPECT_EQ(message.wParam, 7u);

    ASSERT_TRUE(platform::DestroyWindow(window));
    while (platform::PeekMessage(message))
    {
    }
    platform::UnregisterClassA("WaitTest", nullptr);
}

// A display named but not answering is not replaced by the offscreen driver: the window is not made,
// and the failure names the display.
TEST(PlatformWindow, ANamedDisplayThatDoesNotAnswerIsNotReplacedByAnother)
{
    struct Case
    {
        const char* x11;
        const char* wayland;
        // The text expected between "no display answered at " and " (" in the failure; with both
        // variables set, Wayland comes first.
        const char* named;
    };
    const Case cases[] = {
        {":197", nullptr, "DISPLAY=:197"},
        {nullptr, "zentaro-no-such-display", "WAYLAND_DISPLAY=zentaro-no-such-display"},
        {":197", "zentaro-no-such-display", "WAYLAND_DISPLAY=zentaro-no-such-display or DISPLAY=:197"},
    };
    // No driver is named here, because the dummy one needs no display and would let the window be
    // made.
    test::ScopedEnv driver("SDL_VIDEODRIVER", nullptr);
    platform::WNDCLASSA windowClass;
    windowClass.lpfnWndProc = IgnoringProc;
    windowClass.lpszClassName = "DisplayTest";
    ASSERT_TRUE(platform::RegisterClassA(windowClass));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.named);
        // Scoped to the loop body, so one case's display names end before the next case begins.
        test::ScopedEnv x11("DISPLAY", c.x11);
        test::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        void* window = platform::CreateWindowExA(0, "DisplayTest", "DisplayTest", platform::WS_POPUP, 0, 0, 64, 48,
                                                 nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(window, nullptr);
        if (window)
            platform::DestroyWindow(window);
        const std::string failure = platform::GetDisplayFailure();
        // The closing " (" pins the end of the name: the second case would not match the third's
        // text, where " or DISPLAY=:197" follows.
        EXPECT_NE(failure.find(std::string("no display answered at ") + c.named + " ("), std::string::npos)
            << failure;
        EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
    }
    platform::UnregisterClassA("DisplayTest", nullptr);
}

// The game clears the window's cursor and shows the device's pointer image in its place, then
// raises the display counter whenever the pointer enters: the image must stay on screen.
TEST(PlatformWindow, TheDevicesPointerImageShowsOverAClearedWindowCursor)
{
    test::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    platform::WNDCLASSA windowClass;
    windowClass.lpfnWndProc = IgnoringProc;
    windowClass.lpszClassName = "CursorTest";
    ASSERT_TRUE(platform::RegisterClassA(windowClass));
    void* window = platform::CreateWindowExA(0, "CursorTest", "CursorTest", platform::WS_POPUP, 0, 0, 64, 48, nullptr,
                                             nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Keeps the previous cursor so that it can be put back at the end.
    void* arrow = platform::SetCursor(nullptr);
    EXPECT_FALSE(platform::IsCursorShown()) << "no cursor, no image";
    platform::ShowColorCursor(true);
    platform::ShowCursor(true);
    EXPECT_TRUE(platform::IsCursorShown());
    // Two calls are needed because the counter was raised once above: from 0 it went to 1, and now
    // goes to 0 and then -1, which hides.
    platform::ShowCursor(false);
    platform::ShowCursor(false);
    EXPECT_FALSE(platform::IsCursorShown()) << "the counter hides the image too";
    // Brings the counter back to 0, so that the next check fails to show a cursor for want of an
    // image, not because of the counter.
    platform::ShowCursor(true);
    platform::ShowColorCursor(false);
    EXPECT_FALSE(platform::IsCursorShown());
    platform::SetCursor(arrow);
    EXPECT_TRUE(platform::IsCursorShown());
    ASSERT_TRUE(platform::DestroyWindow(window));
    platform::UnregisterClassA("CursorTest", nullptr);
}
