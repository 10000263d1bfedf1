// Keys held on the display before any window exists: a virtual X server is started, xdotool holds
// a key on it, and the keyboard stand-in's asynchronous state must report it where SDL would open
// that display, and nowhere else.
#include "platform/win32/Keyboard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

using namespace platform;

// Xvfb on the first free display number, which it writes to the pipe once it takes connections. It
// must not reset when its last client leaves: a reset lets go of the held key.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"),       const_cast<char*>("-displayfd"),
                        const_cast<char*>("3"),          const_cast<char*>("-screen"),
                        const_cast<char*>("0"),          const_cast<char*>("320x240x24"),
                        const_cast<char*>("-nolisten"),  const_cast<char*>("tcp"),
                        const_cast<char*>("-noreset"),
                        nullptr};
        if (posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (m_pid > 0 && poll(&wait, 1, 20000) == 1)
        {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty())
            m_name = ":" + number;
    }
    ~VirtualDisplay()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status;
        waitpid(m_pid, &status, 0);
    }
    // ":<n>", empty when the server did not come up.
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

bool F12Down()
{
    return GetAsyncKeyState(VK_F12) < 0;
}

TEST(DisplayKeys, AKeyHeldOnTheXDisplayCountsBeforeAnyWindowAndOnlyWhereSDLWouldOpenIt)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    test::TempDir streams;
    test::ScopedEnv name("DISPLAY", display.Name().c_str());
    test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    test::ScopedEnv driver("SDL_VIDEODRIVER", nullptr);

    EXPECT_FALSE(F12Down()) << "nothing held yet";
    ASSERT_EQ(test::RunProgram("xdotool", {"keydown", "F12"}, streams), 0) << streams.ReadFile("error.txt");
    EXPECT_TRUE(F12Down());
    EXPECT_EQ(GetAsyncKeyState(VK_F12) & 1, 0) << "no press was seen as an event";
    EXPECT_FALSE(GetAsyncKeyState(VK_F1 + 10) < 0) << "F11 is not held";
    EXPECT_FALSE(GetAsyncKeyState('Q') < 0);

    struct Case
    {
        const char* driver;  // SDL_VIDEODRIVER, null: unset
        const char* wayland; // WAYLAND_DISPLAY, null: unset
        bool bHeld;
    };
    const Case cases[] = {
        {"x11", nullptr, true},
        {"X11,offscreen", nullptr, true},
        {"offscreen", nullptr, false},
        {"dummy", nullptr, false},
        {"wayland", nullptr, false},
        {nullptr, "wayland-0", false},
        {"x11", "wayland-0", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.driver ? c.driver : "no driver") << ", "
                                        << (c.wayland ? c.wayland : "no Wayland"));
        test::ScopedEnv chosen("SDL_VIDEODRIVER", c.driver);
        test::ScopedEnv named("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(F12Down(), c.bHeld);
    }

    {
        // A display that does not answer holds nothing.
        test::ScopedEnv gone("DISPLAY", ":4093");
        EXPECT_FALSE(F12Down());
    }
    {
        test::ScopedEnv none("DISPLAY", nullptr);
        EXPECT_FALSE(F12Down());
    }
    EXPECT_TRUE(F12Down()) << "asked again on the display it came back to";

    ASSERT_EQ(test::RunProgram("xdotool", {"keyup", "F12"}, streams), 0) << streams.ReadFile("error.txt");
    EXPECT_FALSE(F12Down());
}

} // namespace
