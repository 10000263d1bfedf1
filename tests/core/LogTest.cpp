/*
 * Checks what DebugPrintf writes and where, how ReadDebugSwitches sets four global flags from the
 * command line, and how the floating-point control functions change the processor state. Message
 * tests read the debug output back through a LogCapture, which has to exist before the message is
 * sent. Command line, key state, standard output and floating-point control belong to the whole
 * process, so a test prepares the state it needs before the call. Where a change could disturb
 * what follows, the test confines it to a child process or puts it back.
 */
#include "core/DebugSwitches.h"
#include "core/Log.h"

#include "platform/win32/Keyboard.h"
#include "platform/win32/Process.h"
#include "support/TempDir.h"

#include <cfenv>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

TEST(Log, FormatsToStdoutAndDebugOutput)
{
    test::LogCapture log;
    testing::internal::CaptureStdout();
    DebugPrintf("Class::Operation -- %s %d\n", "value", 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Class::Operation -- value 7\n");
    EXPECT_EQ(log.Text(), "Class::Operation -- value 7\n");
}

TEST(Log, ALongMessageIsCutNotOverflowed)
{
    // The input has to be longer than DEBUG_PRINTF_BUFFER_SIZE, or nothing would be cut. One
    // character less than the buffer size is expected, because the terminating NUL takes the last
    // place.
    test::LogCapture log;
    std::string longText(5000, 'x');
    DebugPrintf("%s", longText.c_str());
    EXPECT_EQ(log.Text(), std::string(DEBUG_PRINTF_BUFFER_SIZE - 1, 'x'));
}

// A process that ends without flushing (a crash) still leaves every finished line in the file its
// standard output went to; a line still being written may wait.
TEST(Log, EachFinishedLineReachesAFileAtOnce)
{
    test::TempDir dir;
    const std::string path = dir / "out.txt";
    // The child redirects its own standard output, so the test runner's stream stays as it was.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        if (!std::freopen(path.c_str(), "w", stdout))
            _exit(2);
        // A stream to a file is normally fully buffered, so these lines reach the file before
        // _exit only if DebugPrintf sees to it. The second line comes in two calls: its end, not
        // the end of a call, is what counts.
        DebugPrintf("first line\n");
        DebugPrintf("second ");
        DebugPrintf("line\nthird, unfinished");
        _exit(0); // no flush of the standard streams
    }
    int status = 0;
    // Waiting first makes sure the child has written all it will write before the file is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The unfinished part may or may not be in the file. If "third" is absent, find gives npos and
    // substr keeps the whole text, so both outcomes compare equal.
    EXPECT_EQ(text.substr(0, text.find("third")), "first line\nsecond line\n");
}

TEST(Log, ThrowBadFileExceptionOnlyLogs)
{
    test::LogCapture log;
    ThrowBadFileException("data/broken.mesh");
    EXPECT_EQ(log.Text(), "ThrowBadFileException: data/broken.mesh\n");
}

TEST(DebugSwitches, ReadFromTheCommandLine)
{
    // The word is found in either case and inside other text, as "-xQVFVKEYDx" shows. "gamedebug"
    // turns on one flag only, while the names of the other three flags turn on nothing.
    struct Case
    {
        const char* commandLine;
        bool engine, game, cheats, capture;
    } cases[] = {
        {"zentaro.exe", false, false, false, false},
        {"zentaro.exe qvfvkeyd", true, true, true, true},
        {"zentaro.exe -xQVFVKEYDx", true, true, true, true},
        {"zentaro.exe gamedebug", false, true, false, false},
        {"zentaro.exe GameDebug QvfVkeyd", true, true, true, true},
        {"zentaro.exe EngineDebug EnableCheats MovieCapture", false, false, false, false},
    };
    for (const Case& c : cases)
    {
        // All flags start true, so an expected false proves that ReadDebugSwitches writes the flag
        // and does not just leave it alone.
        EngineDebug = GameDebug = EnableCheats = MovieCapture = true;
        platform::SetCommandLine(c.commandLine);
        ReadDebugSwitches();
        EXPECT_EQ(EngineDebug, c.engine) << c.commandLine;
        EXPECT_EQ(GameDebug, c.game) << c.commandLine;
        EXPECT_EQ(EnableCheats, c.cheats) << c.commandLine;
        EXPECT_EQ(MovieCapture, c.capture) << c.commandLine;
    }
    platform::SetCommandLine("");
}

TEST(DebugSwitches, ReadingThemClearsThePressedLatchOfTheirLetters)
{
    // Every letter of the debug words is queried once (as its upper-case key); other keys, the
    // numeric-pad codes that equal lower-case letters among them, keep their latch.
    const std::string letters = "ENGIDBUAMCHLTSQVFKYOPR";
    // J, W, X and Z are the four letters missing from the list above. 0x67 and 0x69 are 'g' and
    // 'i' as characters but numeric pad 7 and 9 as key codes, so a query with a lower-case letter
    // would clear the wrong latch.
    const int untouched[] = {'J', 'W', 'X', 'Z', '0', 0x65 /* 'e', numeric pad 5 */, 0x67, 0x69};
    for (char letter : letters)
    {
        // Down and then up leaves the key released but its low "pressed since the last query" bit
        // set.
        platform::SetAsyncKeyDown(letter, true);
        platform::SetAsyncKeyDown(letter, false);
    }
    for (int key : untouched)
    {
        platform::SetAsyncKeyDown(key, true);
        platform::SetAsyncKeyDown(key, false);
    }
    platform::SetCommandLine("zentaro.exe");
    ReadDebugSwitches();
    // This query clears the latch too, so each key can be checked only once.
    for (char letter : letters)
        EXPECT_EQ(platform::GetAsyncKeyState(letter) & 1, 0) << letter;
    for (int key : untouched)
        EXPECT_EQ(platform::GetAsyncKeyState(key) & 1, 1) << key;
    platform::SetCommandLine("");
}

TEST(FloatControl, NoFloatingPointExceptionTraps)
{
    // Traps are switched on first, so that there is something to mask.
    feenableexcept(FE_DIVBYZERO | FE_INVALID);
    MaskFloatExceptions();
    EXPECT_EQ(fegetexcept(), 0);
    // volatile keeps the division at run time; a compiler could otherwise fold it and no trap
    // could occur.
    volatile float zero = 0.0f;
    volatile float inf = 1.0f / zero; // would trap if unmasked
    EXPECT_TRUE(std::isinf(inf));
}

#if defined(__x86_64__) || defined(__i386__)
TEST(FloatControl, PrecisionControlIs24Bits)
{
    uint16_t saved, control;
    // The x87 control word is saved because the precision setting would outlast this test.
    __asm__ __volatile__("fnstcw %0" : "=m"(saved));
    SetFloatPrecision24();
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    // Restored before the checks, so a failed expectation cannot leave the reduced precision
    // behind.
    __asm__ __volatile__("fldcw %0" : : "m"(saved));
    // Bits 8 and 9 select the precision, and 00 means a 24-bit significand. The low six bits are
    // the exception masks.
    EXPECT_EQ(control & 0x0300, 0);
    EXPECT_EQ(control & 0x003F, saved & 0x003F); // exception masks untouched
}
#endif
