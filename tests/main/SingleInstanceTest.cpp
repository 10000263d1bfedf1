// The executable as a process: headless start and end, the single-instance rule between processes
// started together, and what start-up says when the video driver is of no use.
#include "platform/win32/Messages.h"
#include "platform/win32/Window.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

constexpr const char* GAME_CLASS = "Zentaro";

// Starts the game with its output in a file (its standard error in another when one is named); the
// pid, or -1.
pid_t StartGame(const std::string& outputPath, const std::string& errorPath = "")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errorPath.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(ZENTARO_EXECUTABLE), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, ZENTARO_EXECUTABLE, &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitForExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1000;
    return WEXITSTATUS(status);
}

class GameProcessTest : public ::testing::Test
{
protected:
    test::TempDir dir;
    test::TempDir home;
    test::ScopedEnv homeEnv{"HOME", home.Path().c_str()};
    test::ScopedEnv documents{"XDG_DOCUMENTS_DIR", nullptr};
    test::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path().c_str()};
    test::ScopedEnv video{"SDL_VIDEODRIVER", "offscreen"};
};

// Whether the process has a handler of its own for the signal (SDL installs one for SIGTERM that
// turns it into the window system's quit).
bool CatchesSignal(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// The game opens on its menu and stays there; a terminate signal reaches it as the quit message,
// which ends it with a zero exit code.
TEST_F(GameProcessTest, StartsHeadlessAndEndsNormallyOnTerminate)
{
    pid_t pid = StartGame(dir / "out.txt");
    ASSERT_GT(pid, 0);
    bool bCatches = false;
    for (int i = 0; i < 6000 && !bCatches; ++i)
    {
        usleep(10 * 1000);
        bCatches = CatchesSignal(pid, SIGTERM);
    }
    ASSERT_TRUE(bCatches);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid), 0);
    // The quit may come while the game still starts: it leaves as soon as its loop sees it.
    std::string output = dir.ReadFile("out.txt");
    EXPECT_NE(output.find("VideoMemoryAvailable"), std::string::npos) << output;
}

intptr_t RecordingProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return platform::DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(GameProcessTest, SecondInstancesOnlyRaiseTheRunningWindow)
{
    // This process is the running game: it holds the class and has a hidden window of it.
    ASSERT_EQ(platform::FindWindowA(GAME_CLASS, nullptr), nullptr);
    platform::WNDCLASSA windowClass;
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = GAME_CLASS;
    ASSERT_TRUE(platform::RegisterClassA(windowClass));
    void* window = platform::CreateWindowExA(0, GAME_CLASS, GAME_CLASS, platform::WS_POPUP, 0, 0, 320, 240, nullptr,
                                             nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(platform::IsWindowVisible(window));

    // Two more started together: both end at once with 0, create nothing and say why on standard error.
    pid_t first = StartGame(dir / "first.txt", dir / "first-error.txt");
    pid_t second = StartGame(dir / "second.txt", dir / "second-error.txt");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitForExit(first), 0);
    EXPECT_EQ(WaitForExit(second), 0);
    EXPECT_EQ(dir.ReadFile("first.txt"), "");
    EXPECT_EQ(dir.ReadFile("second.txt"), "");
    const std::string said = "Zentaro is already running: asked the running copy to come to the front.\n";
    EXPECT_EQ(dir.ReadFile("first-error.txt"), said);
    EXPECT_EQ(dir.ReadFile("second-error.txt"), said);
    EXPECT_EQ(access((home.Path() + "/Documents").c_str(), F_OK), -1) << "a second instance created files";

    // Their requests show the running window.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    platform::MSG message;
    while (!platform::IsWindowVisible(window) && std::chrono::steady_clock::now() < deadline)
    {
        while (platform::PeekMessage(message))
            platform::DispatchMessageA(message);
    }
    EXPECT_TRUE(platform::IsWindowVisible(window));

    platform::DestroyWindow(window);
    platform::UnregisterClassA(GAME_CLASS, nullptr);
    platform::ReleaseWindowClassClaims();
}

struct UnusableDriver
{
    const char* driver;
    const char* what; // what the game could not do with it
};

void PrintTo(const UnusableDriver& driver, std::ostream* out)
{
    *out << driver.driver;
}

class GameVideoDriverTest : public GameProcessTest, public ::testing::WithParamInterface<UnusableDriver>
{
};

TEST_P(GameVideoDriverTest, UnusableDriverIsNamedWithSDLsErrorAndTheExitIsNotZero)
{
    test::ScopedEnv driver{"SDL_VIDEODRIVER", GetParam().driver};
    pid_t pid = StartGame(dir / "out.txt", dir / "error.txt");
    ASSERT_GT(pid, 0);
    EXPECT_NE(WaitForExit(pid), 0);

    // The last lines of standard error: what failed, with the driver and SDL's own words, then the
    // variable that chooses another driver.
    std::string error = dir.ReadFile("error.txt");
    std::string expected =
        std::string("Zentaro ") + GetParam().what + ": video driver \"" + GetParam().driver + "\" ";
    size_t at = error.find(expected);
    ASSERT_NE(at, std::string::npos) << error;
    size_t colon = error.find(": ", at + expected.size());
    size_t end = error.find(".\n", at);
    ASSERT_NE(colon, std::string::npos) << error;
    ASSERT_NE(end, std::string::npos) << error;
    EXPECT_GT(end, colon + 2) << "no error from SDL: " << error;
    EXPECT_EQ(error.substr(end + 2),
              "SDL_VIDEODRIVER chooses the video driver: x11 or wayland on a desktop, offscreen without one.\n");
}

// With a display named and no driver chosen, the game tries that display only: when it does not
// answer, one line on standard error names it and the exit is not zero (no invisible offscreen game).
TEST_F(GameProcessTest, ADisplayThatDoesNotAnswerIsNamedInOneLineAndTheExitIsNotZero)
{
    test::ScopedEnv driver{"SDL_VIDEODRIVER", nullptr};
    test::ScopedEnv x11{"DISPLAY", ":197"};
    test::ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
    pid_t pid = StartGame(dir / "out.txt", dir / "error.txt");
    ASSERT_GT(pid, 0);
    EXPECT_NE(WaitForExit(pid), 0);
    const std::string error = dir.ReadFile("error.txt");
    const std::string start = "Zentaro cannot open its window: no display answered at DISPLAY=:197 (x11: ";
    const std::string end = "); SDL_VIDEODRIVER=offscreen runs without one.\n";
    ASSERT_EQ(error.compare(0, start.size(), start), 0) << error;
    ASSERT_GE(error.size(), start.size() + end.size()) << error;
    EXPECT_EQ(error.substr(error.size() - end.size()), end) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
}

INSTANTIATE_TEST_SUITE_P(Drivers, GameVideoDriverTest,
                         ::testing::Values(UnusableDriver{"nonsense", "cannot open its window"},
                                           UnusableDriver{"dummy", "cannot draw"}),
                         [](const auto& info) { return std::string(info.param.driver); });

} // namespace
