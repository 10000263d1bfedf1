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
    // Only arguments that are empty or hold a blank gain quotes, and a quote inside one gains a
    // backslash.
    EXPECT_EQ(platform::GetCommandLine(), "/opt/game/zentaro -safemode \"two words\" \"\" \"say \\\"hi\\\"\"");
}

// EXPECT_EXIT runs each replacement in a child process, so the test runner survives. sh gets "9;
// exit 3" as $0, rejects it as a number and ends with 2; parsed again by a shell, it would end
// with 9.
TEST(PlatformProcess, ReplacingTheProcessRunsTheProgramWithoutAShell)
{
    // Shell syntax in an argument reaches the program as it stands.
    EXPECT_EXIT(platform::ReplaceProcess("/bin/sh", {"/bin/sh", "-c", "exit \"$0\"", "9; exit 3"}),
                ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(platform::ReplaceProcess("/bin/sh", {"/bin/sh", "-c", "exit 4"}), ::testing::ExitedWithCode(4), "");
    // Cleared first so that ENOENT can only come from the failed call, which must return here in
    // the runner itself.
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
    // 0x80 and 0x99 move to other code points, while 0x81, which has no character in the code
    // page, keeps its value.
    EXPECT_EQ(platform::AnsiToWide("A\x80\x99\xE9\x81"), (std::u16string{u'A', 0x20AC, 0x2122, 0x00E9, 0x0081}));
}

// Typed text to the code page the fonts draw and the files hold: every byte's character maps back
// to that byte; what the code page lacks, and malformed UTF-8, give nothing.
TEST(PlatformText, WideToAnsiRoundTripsTheCodePageAndDropsTheRest)
{
    // The counter is an int because a byte would wrap from 255 to 0 and never end the loop.
    for (int byte = 0; byte < 256; ++byte)
    {
        const char ansi = char(byte);
        const std::u16string wide = platform::AnsiToWide(std::string_view(&ansi, 1));
        char back = 0;
        ASSERT_TRUE(platform::WideCharToAnsi(wide[0], back)) << byte;
        EXPECT_EQ(static_cast<unsigned char>(back), byte);
    }
    char out = 0;
    // Cutting a value to its low byte would wrongly accept these: 0x4E2D would become 0x2D, a
    // hyphen.
    for (char32_t missing : {char32_t(0x0100), char32_t(0x0394), char32_t(0x4E2D), char32_t(0x1F600)})
        EXPECT_FALSE(platform::WideCharToAnsi(missing, out)) << uint32_t(missing);

    struct Case
    {
        const char* utf8;
        std::u32string codePoints;
    };
    // Some literals are split because a hex escape takes every hex digit after it: "\xAFb" would
    // be one escape.
    const Case cases[] = {
        {"Th\xC3\xA9\xC3\xA2tre", U"Th\u00E9\u00E2tre"},
        {"\xE2\x82\xAC \xC5\x92\xF0\x9F\x98\x80", U"\u20AC \u0152\U0001F600"},
        {"a\xC3", U"a"},                   // cut short
        {"\xC0\xAF" "b", U"b"},              // overlong slash
        {"\xED\xA0\x80" "c", U"c"},         // a surrogate
        {"\xFF\x80\xC3\xA9", U"\u00E9"}, // stray bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::Utf8ToCodePoints(c.utf8), c.codePoints) << c.utf8;

    for (int letter : {int('a'), int('Z'), 0xC0, 0xE9, 0xFF, 0x8A, 0x9C})
        EXPECT_TRUE(platform::IsCharAlphaA(char(letter))) << letter;
    // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the accented
    // letters.
    for (int other : {int('1'), int(' '), int('-'), 0xD7, 0xF7, 0xA9, 0x80, 0xBF})
        EXPECT_FALSE(platform::IsCharAlphaA(char(other))) << other;
}

TEST(PlatformGuid, TwoGuidsDiffer)
{
    // Both start zeroed, so a call that succeeds without filling its bytes fails the comparison.
    platform::Guid a{}, b{};
    ASSERT_TRUE(platform::CoCreateGuid(a));
    ASSERT_TRUE(platform::CoCreateGuid(b));
    EXPECT_NE(std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)), 0);
}

TEST(PlatformKeyboard, PressedSinceLastQueryIsClearedByTheQuery)
{
    platform::SetAsyncKeyDown('Q', true);
    // 0x8000 means down now, 0x0001 pressed since the last query; asking clears only the latter.
    EXPECT_EQ(platform::GetAsyncKeyState('Q'), short(0x8001));
    EXPECT_EQ(platform::GetAsyncKeyState('Q'), short(0x8000));
    platform::SetAsyncKeyDown('Q', false);
    EXPECT_EQ(platform::GetAsyncKeyState('Q'), 0);
    platform::SetAsyncKeyDown('Q', true);
    platform::SetAsyncKeyDown('Q', false);
    // A press and release between two queries still leaves the low bit.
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
    // Lowering may be refused, and the class must then still read as normal.
    bool bLowered = platform::SetPriorityClass(platform::IDLE_PRIORITY_CLASS);
    EXPECT_EQ(platform::GetPriorityClass(),
              bLowered ? platform::IDLE_PRIORITY_CLASS : platform::NORMAL_PRIORITY_CLASS);
    EXPECT_TRUE(platform::SetPriorityClass(platform::NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(platform::GetPriorityClass(), platform::NORMAL_PRIORITY_CLASS);
    EXPECT_FALSE(platform::SetPriorityClass(0x1234));
}
