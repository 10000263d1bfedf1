#include "platform/com/Guid.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Process.h"
#include "platform/win32/Text.h"
#include "platform/winmm/Time.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

TEST(PlatformProcess, CommandLineIsJoinedAsWindowsGivesIt)
{
    const char* argv[] = {"/opt/game/zentaro", "-safemode", "two words", "", "say \"hi\""};
    platform::SetCommandLine(5, argv);
    EXPECT_EQ(platform::GetCommandLine(), "/opt/game/zentaro -safemode \"two words\" \"\" \"say \\\"hi\\\"\"");
}

TEST(PlatformProcess, ReplacingTheProcessRunsTheProgramWithoutAShell)
{
    // Shell syntax in an argument reaches the program as it stands.
    EXPECT_EXIT(platform::ReplaceProcess("/bin/sh", {"/bin/sh", "-c", "exit \"$0\"", "9; exit 3"}),
                ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(platform::ReplaceProcess("/bin/sh", {"/bin/sh", "-c", "exit 4"}), ::testing::ExitedWithCode(4), "");
    errno = 0;
    EXPECT_FALSE(platform::ReplaceProcess("/nonexistent/updater", {"/nonexistent/updater"}));
    EXPECT_EQ(errno, ENOENT);
}

TEST(PlatformProcess, MessageBoxReturnsAtOnce)
{
    EXPECT_EQ(platform::MessageBox("text", "caption"), platform::MessageBoxOk);
}

TEST(PlatformText, AnsiToWideUsesWindows1252)
{
    EXPECT_EQ(platform::AnsiToWide("A\x80\x99\xE9\x81"), (std::u16string{u'A', 0x20AC, 0x2122, 0x00E9, 0x0081}));
}

TEST(PlatformGuid, TwoGuidsDiffer)
{
    platform::Guid a{}, b{};
    ASSERT_TRUE(platform::CoCreateGuid(a));
    ASSERT_TRUE(platform::CoCreateGuid(b));
    EXPECT_NE(std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)), 0);
}

TEST(PlatformKeyboard, PressedSinceLastQueryIsClearedByTheQuery)
{
    platform::SetAsyncKeyDown('Q', true);
    EXPECT_EQ(platform::GetAsyncKeyState('Q'), short(0x8001));
    EXPECT_EQ(platform::GetAsyncKeyState('Q'), short(0x8000));
    platform::SetAsyncKeyDown('Q', false);
    EXPECT_EQ(platform::GetAsyncKeyState('Q'), 0);
    platform::SetAsyncKeyDown('Q', true);
    platform::SetAsyncKeyDown('Q', false);
    EXPECT_EQ(platform::GetAsyncKeyState('Q'), 1);
    EXPECT_EQ(platform::GetAsyncKeyState(-1), 0);
    EXPECT_EQ(platform::GetAsyncKeyState(4096), 0);
}

TEST(PlatformTime, CountersAdvance)
{
    int64_t before = platform::QueryPerformanceCounter();
    uint32_t beforeMs = platform::timeGetTime();
    platform::Sleep(2);
    EXPECT_GT(platform::QueryPerformanceCounter(), before);
    EXPECT_GE(uint32_t(platform::timeGetTime() - beforeMs), 1u); // wraps at 32 bits, so compare differences
    EXPECT_EQ(platform::QueryPerformanceFrequency(), 1000000000);
}

TEST(PlatformProcess, IdlePriorityIsUndoneByNormal)
{
    bool bLowered = platform::SetPriorityClass(platform::IDLE_PRIORITY_CLASS);
    EXPECT_EQ(platform::GetPriorityClass(),
              bLowered ? platform::IDLE_PRIORITY_CLASS : platform::NORMAL_PRIORITY_CLASS);
    EXPECT_TRUE(platform::SetPriorityClass(platform::NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(platform::GetPriorityClass(), platform::NORMAL_PRIORITY_CLASS);
    EXPECT_FALSE(platform::SetPriorityClass(0x1234));
}
