// The choice of OpenAL Soft's output when the user has not made one: with no device that opens,
// the null output plays, without the drivers' errors on standard error. OpenAL Soft chooses once
// per process, so each case runs in a fresh process of its own.
#include "platform/dsound/OpenALBackend.h"
#include "platform/win32/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

constexpr const char* FALLBACK_LINE =
    "DirectSound: no sound output device opens; OpenAL Soft's null output plays instead.\n";

// Opens the default back end and reports on standard error what came of it, and then nothing else.
[[noreturn]] void OpenAndReport()
{
    std::string log;
    {
        test::LogCapture capture;
        std::shared_ptr<platform::CDSBackend> backend = platform::CreateOpenALBackend();
        platform::HRESULT result = backend->Open();
        const char* drivers = std::getenv("ALSOFT_DRIVERS");
        std::fprintf(stderr, "open %s, drivers %s, log [%s]", result == platform::DS_OK ? "ok" : "failed",
                     drivers ? drivers : "unset", capture.Text().c_str());
        std::fflush(stderr);
    }
    _exit(0);
}

class SoundOutputTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // No device opens: ALSA has a configuration without devices, and no sound server answers.
    test::TempDir dir;
    std::string noDevices = dir.WriteFile("asound.conf", "");
    test::ScopedEnv alsa{"ALSA_CONFIG_PATH", noDevices.c_str()};
    test::ScopedEnv pulse{"PULSE_SERVER", (dir / "no-server").c_str()};
    test::ScopedEnv pipewire{"PIPEWIRE_REMOTE", (dir / "no-server").c_str()};
    test::ScopedEnv jack{"JACK_NO_START_SERVER", "1"};
};

TEST_F(SoundOutputTest, NoDeviceGivesTheNullOutputQuietlyWithOneLogLine)
{
    test::ScopedEnv drivers{"ALSOFT_DRIVERS", nullptr};
    EXPECT_EXIT(OpenAndReport(), ::testing::ExitedWithCode(0),
                std::string("^open ok, drivers null, log \\[") + FALLBACK_LINE + "]$");
}

TEST_F(SoundOutputTest, DriversTheUserChoseAreLeftAsTheyAre)
{
    test::ScopedEnv drivers{"ALSOFT_DRIVERS", "null"};
    EXPECT_EXIT(OpenAndReport(), ::testing::ExitedWithCode(0), "^open ok, drivers null, log \\[]$");
}

// A fatal message box ends the process through exit() with the sound objects alive. Standard error
// gets the box's one line; the device is closed on the way out, so OpenAL Soft has nothing to add
// as it unloads.
TEST_F(SoundOutputTest, AFatalMessageBoxLeavesOneLineAndTheDeviceIsClosedOnExit)
{
    test::ScopedEnv drivers{"ALSOFT_DRIVERS", "null"};
    EXPECT_EXIT(
        {
            // Held from a global, as the game's objects are when exit() comes: never destroyed.
            static auto* kept = new std::shared_ptr<platform::CDSBackend>(platform::CreateOpenALBackend());
            if ((*kept)->Open() != platform::DS_OK)
                std::exit(7);
            platform::MessageBox("Environment not found - data/rooms.mesh\n", "Error");
            std::exit(EXIT_FAILURE);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "^MessageBox: Error: Environment not found - data/rooms\\.mesh\n$");
}

} // namespace
