// The application: settings and the window size, the window, the rasterizer step, the command-line
// switches, the window procedure and the whole life of the process run headless.
#include "app/AppFixture.h"
#include "app/Settings.h"
#include "app/SessionManager.h"
#include "core/Files.h"
#include "platform/win32/Files.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"
#include "ui/ArtSet.h"
#include "ui/UISeams.h"

#include <cstring>
#include <filesystem>

namespace
{

using test::AppTest;
using test::FakeRasterizer;

// Stores settings with the given full-screen choice and size, as a previous run would have.
void StoreSettings(bool bFullScreen, int32_t width, int32_t height, uint8_t safeMode = 0)
{
    // Loads before it changes anything, so the fields not named here keep their stored values. The
    // global pointer is cleared at the end because it would otherwise lead to a local object that
    // is gone.
    CGameSettings settings;
    SetSettings(&settings);
    settings.Load();
    settings.m_video.m_fullScreen = bFullScreen ? 1 : 0;
    settings.m_video.m_width = width;
    settings.m_video.m_height = height;
    settings.m_video.m_safeMode = safeMode;
    settings.Save();
    SetSettings(nullptr);
}

// Reads the file again into a fresh object, so the answer is what was saved and not what a running
// application holds in memory. It leaves the global settings pointer null, even if an application
// had set it.
CVideoSettings StoredVideo()
{
    CGameSettings settings;
    SetSettings(&settings);
    settings.Load();
    SetSettings(nullptr);
    return settings.m_video;
}

// Width and height are the size expected after loading. The warning is expected for a file whose
// values are unusable, not for one that is absent or lacks a key.
struct RezCase
{
    const char* name;
    const char* rezIni; // null: no file
    bool bFullScreen;
    int32_t width;
    int32_t height;
    bool bWarning;
};

TEST_F(AppTest, WindowSizeComesFromRezIni)
{
    // The stored size is 1280 by 1024 in every row. Windowed, it is ignored and a missing key
    // falls back by itself: width 1024 without a height gives 1024 by 600. An unusable value
    // discards both keys: width 1024 with height 0 gives 800 by 600, not 1024 by 600.
    const RezCase cases[] = {
        {"no file, windowed", nullptr, false, 800, 600, false},
        {"no file, full screen keeps the stored size", nullptr, true, 1280, 1024, false},
        {"both keys", "[VideoResolution]\r\nWidth=1024\r\nHeight=768\r\n", false, 1024, 768, false},
        {"both keys, full screen", "[VideoResolution]\nWidth=1024\nHeight=768\n", true, 1024, 768, false},
        {"missing height", "[VideoResolution]\nWidth=1024\n", false, 1024, 600, false},
        {"empty file", "", false, 800, 600, false},
        {"width not a number", "[VideoResolution]\nWidth=wide\nHeight=768\n", false, 800, 600, true},
        {"zero height", "[VideoResolution]\nWidth=1024\nHeight=0\n", false, 800, 600, true},
        {"negative width", "[VideoResolution]\nWidth=-640\nHeight=480\n", false, 800, 600, true},
    };
    for (const RezCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The previous row's file has to go first, or a row without a file would read it.
        platform::DeleteFile(REZ_INI_PATH);
        if (c.rezIni)
            dir.WriteFile(REZ_INI_PATH, c.rezIni);
        StoreSettings(c.bFullScreen, 1280, 1024);

        test::LogCapture log;
        CWinGameApp app;
        app.LoadSettings();
        const CVideoSettings& video = app.GetSettings()->m_video;
        EXPECT_EQ(video.m_width, c.width);
        EXPECT_EQ(video.m_height, c.height);
        if (!c.bFullScreen)
        {
            EXPECT_EQ(app.GetWindowWidth(), c.width);
            EXPECT_EQ(app.GetWindowHeight(), c.height);
        }
        // Compared with the flag, so a warning where none belongs fails as well as a missing one.
        EXPECT_EQ(log.Contains("holds no usable size"), c.bWarning);
    }
}

TEST_F(AppTest, EveryStartResetsTheQualityValues)
{
    CGameSettings stored;
    SetSettings(&stored);
    stored.Load();
    // Both values differ from those expected below, so the test passes only if the start replaces
    // what was stored.
    stored.m_video.m_optionFlags = 2;
    stored.m_video.m_textureQuality = 0.25f;
    stored.Save();
    SetSettings(nullptr);

    CWinGameApp app;
    app.LoadSettings();
    EXPECT_EQ(app.GetSettings()->m_video.m_optionFlags, 13u);
    EXPECT_EQ(app.GetSettings()->m_video.m_textureQuality, 1.0f);
    EXPECT_EQ(GetGameSettings(), app.GetSettings());
}

TEST_F(AppTest, F12AtStartTogglesFullScreenAndSavesIt)
{
    StoreSettings(false, 800, 600);
    platform::SetAsyncKeyDown(platform::VK_F12, true);
    {
        // The block ends the first application before the second one loads, so the two do not hold
        // the global settings at once.
        test::LogCapture log;
        CWinGameApp app;
        app.LoadSettings();
        EXPECT_TRUE(app.GetSettings()->m_video.m_fullScreen);
        EXPECT_TRUE(log.Contains("Switching to Fullscreen Mode!\n"));
    }
    // Let go before the next start, which would otherwise switch the choice back.
    platform::SetAsyncKeyDown(platform::VK_F12, false);
    CWinGameApp next;
    next.LoadSettings();
    EXPECT_TRUE(next.GetSettings()->m_video.m_fullScreen);
}

// The display's answer before the window exists, as the keyboard stand-in asks it.
bool g_f12HeldOnDisplay = false;
// Counts the questions about F12 alone; each row sets it back to 0 before its start.
int g_f12Questions = 0;
bool F12OnDisplay(int virtualKey)
{
    // Other keys are reported as up and are not counted, so the start may ask about them without
    // disturbing the test.
    if (virtualKey != platform::VK_F12)
        return false;
    ++g_f12Questions;
    return g_f12HeldOnDisplay;
}

// F12 held on the display while the game starts switches the stored choice once per start and
// saves it; without F12 nothing changes, and the next start keeps what was saved.
TEST_F(AppTest, F12HeldOnTheDisplayAtStartSwitchesTheModeOncePerStart)
{
    struct Case
    {
        bool bStoredFullScreen;
        bool bHeld;
        bool bFullScreenAfter;
        const char* line; // null: none
    };
    // The four combinations of stored choice and key. Held, the result is the opposite of the
    // stored choice, with its line in the log; not held, it is the stored choice and neither line
    // may appear.
    const Case cases[] = {
        {true, true, false, "Switching to Windowed Mode!\n"},
        {false, true, true, "Switching to Fullscreen Mode!\n"},
        {true, false, true, nullptr},
        {false, false, false, nullptr},
    };
    const platform::DisplayKeyQuery previous = platform::SetDisplayKeyQuery(F12OnDisplay);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "stored " << c.bStoredFullScreen << ", held " << c.bHeld);
        StoreSettings(c.bStoredFullScreen, 800, 600);
        std::string stored;
        ASSERT_TRUE(CGameSettings().GetFilePath(stored));
        // Taken after StoreSettings wrote the file, so a later time can only come from the start
        // under test.
        const auto before = std::filesystem::last_write_time(stored);
        g_f12HeldOnDisplay = c.bHeld;
        g_f12Questions = 0;
        {
            test::LogCapture log;
            CWinGameApp app;
            app.LoadSettings();
            EXPECT_EQ(app.GetSettings()->m_video.m_fullScreen != 0, c.bFullScreenAfter);
            // With no expected line the right side is false, so both this check and the next one
            // demand that the log has neither line.
            EXPECT_EQ(log.Contains("Switching to Windowed Mode!\n"),
                      c.line && std::strcmp(c.line, "Switching to Windowed Mode!\n") == 0);
            EXPECT_EQ(log.Contains("Switching to Fullscreen Mode!\n"),
                      c.line && std::strcmp(c.line, "Switching to Fullscreen Mode!\n") == 0);
            EXPECT_EQ(g_f12Questions, 1) << "asked once per start";
        }
        // Asked after the block, when the application is gone: StoredVideo sets and clears the
        // global settings pointer itself.
        EXPECT_EQ(StoredVideo().m_fullScreen != 0, c.bFullScreenAfter) << "saved";
        // The time is checked only where nothing may be written. For the other rows the saved
        // value, which differs from the stored one, shows that the file was written.
        if (!c.bHeld)
        {
            EXPECT_EQ(std::filesystem::last_write_time(stored), before) << "not written";
        }

        // The next start without F12 keeps the saved choice.
        g_f12HeldOnDisplay = false;
        // A new capture, so the first start's line cannot be taken for one of this start. The
        // shared beginning "Switching to" covers both modes.
        test::LogCapture log;
        CWinGameApp next;
        next.LoadSettings();
        EXPECT_EQ(next.GetSettings()->m_video.m_fullScreen != 0, c.bFullScreenAfter);
        EXPECT_FALSE(log.Contains("Switching to"));
    }
    // The query is set for the whole process, so the earlier one is put back for the tests that
    // follow.
    platform::SetDisplayKeyQuery(previous);
}

TEST_F(AppTest, WindowedClientAreaIsExactlyTheSize)
{
    dir.WriteFile(REZ_INI_PATH, "[VideoResolution]\nWidth=1024\nHeight=768\n");
    StartWindow();
    platform::RECT client;
    // A client rectangle starts at 0, 0, so its right and bottom are the width and height of the
    // drawing area without border and title bar.
    ASSERT_TRUE(platform::GetClientRect(app->GetWindow(), client));
    EXPECT_EQ(client.right, 1024);
    EXPECT_EQ(client.bottom, 768);
    EXPECT_EQ(platform::GetWindowText(app->GetWindow()), "Zentaro");
    EXPECT_EQ(platform::FindWindowA(GAME_WINDOW_CLASS, nullptr), app->GetWindow());
}

TEST_F(AppTest, FullScreenWindowTakesTheDisplayModeSize)
{
    FakeRasterizer::Get().Install();
    // The capture begins before the start, because the line about SetWindowPos is written during
    // it.
    test::LogCapture log;
    ASSERT_TRUE(StartApp(true));
    platform::RECT client;
    ASSERT_TRUE(platform::GetClientRect(app->GetWindow(), client));
    EXPECT_EQ(client.right, 1024);
    EXPECT_EQ(client.bottom, 768);
    EXPECT_TRUE(log.Contains("SetProperVideoModeForRender: Successed SetWindowPos call.\n"));
}

struct SwitchCase
{
    const char* commandLine;
    uint8_t stored;
    uint8_t expected;
};

TEST_F(AppTest, SafeModeSwitchesAreWholeWordsOfAnyCase)
{
    // Where a switch has to work, the stored value is the opposite of the expected one: "-dynamic"
    // takes 1 to 0 and "-safemode" 0 to 1. Longer words such as "-safemodes" leave the stored
    // value alone. With "-dynamic" first and "-safemode" after it, the result is 1.
    const SwitchCase cases[] = {
        {"zentaro -SAFEMODE", 0, 1}, {"zentaro -safemodes", 0, 0},       {"zentaro -dynamic -safemode", 0, 1},
        {"zentaro -Dynamic", 1, 0},  {"zentaro -dynamically", 1, 1},     {"zentaro", 1, 1},
        // Started by a path: the path's slashes must not hide the switches after it.
        {"/opt/zentaro/zentaro -safemode", 0, 1},
        {"./zentaro -dynamic", 1, 0},
        {"\"/opt/my games/zentaro\" -SafeMode", 0, 1},
        {"/opt/zentaro/zentaro", 0, 0},
        // A switch inside the program path is no switch.
        {"/opt/-safemode/zentaro", 0, 0},
        {"\"./-safemode dir/zentaro\" -dynamic", 1, 0},
    };
    for (const SwitchCase& c : cases)
    {
        SCOPED_TRACE(c.commandLine);
        StoreSettings(false, 800, 600, c.stored);
        // The command line must be in place before the start, which reads the switches.
        platform::SetCommandLine(c.commandLine);
        ASSERT_TRUE(StartApp());
        EXPECT_EQ(app->GetSettings()->m_video.m_safeMode, c.expected);
        EXPECT_EQ(StoredVideo().m_safeMode, c.expected); // saved
        // The application is ended and its remaining messages delivered before the next row starts
        // another one.
        app.reset();
        Pump();
    }
}

// Created is the number of rasterizers one start makes: 2 when the first is given up after a
// warning. Classes is the number of texture classes that get a weight and a count.
struct DeviceCase
{
    const char* name;
    uint32_t textureMemory;
    uint32_t maxTextureSize;
    int created;
    bool bLowMemory;
    size_t classes;
};

TEST_F(AppTest, RasterizerStepWarnsAndBudgetsByTheDevice)
{
    // The rows lie on both sides of the limits without fixing them: low memory begins somewhere
    // between 64,000,000 and 28,000,000 bytes, the warning between 28,000,000 and 20,000,000.
    // Small textures cause the warning too, but do not count as low memory, so ten classes remain.
    const DeviceCase cases[] = {
        {"plenty", 64000000, 2048, 1, false, 10},
        {"28,000,000 bytes: low, no warning", 28000000, 2048, 1, true, 9},
        {"20,000,000 bytes: very low, warned and made again", 20000000, 2048, 2, true, 9},
        {"no textures above 512: warned and made again", 64000000, 512, 2, false, 10},
    };
    for (const DeviceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeRasterizer& fake = FakeRasterizer::Get();
        // Install comes first and the row's values after it. The counts checked below are those of
        // this one start.
        fake.Install();
        fake.info.m_availableTextureMemory = c.textureMemory;
        fake.info.m_maxTextureWidth = fake.info.m_maxTextureHeight = c.maxTextureSize;
        ASSERT_TRUE(StartApp());
        EXPECT_EQ(fake.created, c.created);
        // Each rasterizer but the last must have been destroyed: none when one was made, one when
        // two were.
        EXPECT_EQ(fake.destroyed, c.created - 1);
        EXPECT_EQ(app->GetSettings()->m_video.m_lowTextureMemory, c.bLowMemory);
        // These stop the test on a wrong size, because the checks below index into both lists.
        ASSERT_EQ(fake.weights.size(), c.classes);
        ASSERT_EQ(fake.counts.size(), c.classes);
        EXPECT_EQ(fake.weights[8], 32.0f);
        EXPECT_EQ(fake.counts[2], 64);
        // The tenth class exists only with enough texture memory; a low-memory start ends its
        // lists at index 8.
        if (c.classes == 10)
        {
            EXPECT_EQ(fake.weights[9], 4.0f);
            EXPECT_EQ(fake.counts[9], 4);
        }
        EXPECT_TRUE(fake.attached);
        app.reset();
        Pump();
    }
}

TEST_F(AppTest, RasterizerStepSetsBiasTransformCompressionAndPixelDepth)
{
    struct BiasCase
    {
        int32_t anisotropy;
        float bias;
    };
    // The anisotropy also picks the row's other properties below, so four starts cover the bias
    // and the transform, compression and depth choices together.
    for (const BiasCase& c : {BiasCase{0, -1.0f}, BiasCase{1, -1.0f}, BiasCase{2, -0.25f}, BiasCase{8, 0.0f}})
    {
        FakeRasterizer& fake = FakeRasterizer::Get();
        fake.Install();
        fake.anisotropy = c.anisotropy;
        fake.info.m_textureCaps = c.anisotropy == 8 ? 0x2 : 0x102; // power of two only, or conditional
        // Only the row with anisotropy 2 has no compressed material, and it is the one that must
        // disable compression and log it.
        fake.compressedMaterial = c.anisotropy != 2;
        // The green mask tells two 16-bit formats apart: 0x3E0 has five bits, for a depth of 15,
        // and 0x7E0 has six, for 16.
        fake.greenMask = c.anisotropy == 1 ? 0x3E0 : 0x7E0;
        fake.bytesPerPixel = 2;
        static int32_t s_depth;
        // The static is initialised once for all rows, so it is reset here; otherwise a start that
        // did not report a depth could pass with the previous row's value.
        s_depth = 0;
        GetWorldSeams().ui.Set2DPixelDepth = [](int32_t depth) { s_depth = depth; };
        test::LogCapture log;
        ASSERT_TRUE(StartApp());
        EXPECT_EQ(fake.mipLodBias, c.bias);
        // Expected in the row whose texture caps are 0x2 alone; the caps 0x102 of the other rows
        // leave the hardware transform on.
        EXPECT_EQ(fake.hardwareTransformDisabled, c.anisotropy == 8);
        EXPECT_EQ(fake.compressionDisabled, c.anisotropy == 2);
        EXPECT_EQ(log.Contains("CD3DRasterizer: Disabling Compressed Textures for Standard Format!\n"),
                  c.anisotropy == 2);
        EXPECT_EQ(s_depth, c.anisotropy == 1 ? 15 : 16);
        app.reset();
        Pump();
    }
}

// The interface's own registration: its art sets are decoded in the back buffer's format from the start.
TEST_F(AppTest, RasterizerStartGivesTheInterfaceTheBackBuffersPixelFormat)
{
    struct DepthCase
    {
        int32_t bytesPerPixel;
        uint32_t greenMask;
        int32_t before;
        int32_t expected;
    };
    // In the first two rows the format set before the start differs from the expected one, so the
    // start itself must change it. In the third both are 16, which shows that a 32-bit back buffer
    // leaves the value as it was.
    const DepthCase cases[] = {
        {2, 0x7E0, 15, 16}, // 5-6-5
        {2, 0x3E0, 16, 15}, // 5-5-5
        {4, 0xFF00, 16, 16}, // 32 bits: no interface format, left as it was
    };
    // Saved before the interface registers itself and put back at the end, so its registration
    // does not reach later tests.
    const CSessionSeams savedSession = GetSessionSeams();
    RegisterUserInterface();
    for (const DepthCase& c : cases)
    {
        SCOPED_TRACE(c.greenMask);
        FakeRasterizer& fake = FakeRasterizer::Get();
        fake.Install();
        fake.bytesPerPixel = c.bytesPerPixel;
        fake.greenMask = c.greenMask;
        // Set before the start, which is the step that may replace it.
        Set2DPixelFormat(c.before);
        ASSERT_TRUE(StartApp());
        EXPECT_EQ(Get2DPixelFormat(), c.expected);
        app.reset();
        Pump();
    }
    // The format outlives the test, so it is left at a fixed value and not at whatever the last
    // row produced.
    Set2DPixelFormat(15);
    GetSessionSeams() = savedSession;
}

TEST_F(AppTest, FailedRasterizerStartEndsWithAnErrorCode)
{
    FakeRasterizer::Get().Install();
    // Set after Install, as with the other properties of the fake, and before the start that has
    // to fail.
    FakeRasterizer::Get().initResult = false;
    EXPECT_FALSE(StartApp());
    // The application object remains after a failed start, so its exit code can still be asked.
    EXPECT_EQ(app->GetExitCode(), EXIT_CODE_STARTUP_FAILED);
    // A rasterizer whose start failed must still be destroyed, and only once.
    EXPECT_EQ(FakeRasterizer::Get().destroyed, 1);
}

TEST_F(AppTest, FailedRasterizerStartAfterTheVideoWarningsEndsWithAnErrorCode)
{
    // The same two devices that cause a warning above. No classes are expected, because the start
    // fails before any budget is given out.
    const DeviceCase cases[] = {
        {"20,000,000 bytes: very low", 20000000, 2048, 2, true, 0},
        {"no textures above 512", 64000000, 512, 2, false, 0},
    };
    for (const DeviceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeRasterizer& fake = FakeRasterizer::Get();
        fake.Install();
        fake.info.m_availableTextureMemory = c.textureMemory;
        fake.info.m_maxTextureWidth = fake.info.m_maxTextureHeight = c.maxTextureSize;
        fake.failingInit = 2; // the one made again after the warnings
        EXPECT_FALSE(StartApp());
        EXPECT_EQ(app->GetExitCode(), EXIT_CODE_STARTUP_FAILED);
        // The first start succeeds and is given up after the warning, the second fails. Both
        // rasterizers are destroyed, so here the count equals the number made, where a successful
        // start keeps one.
        EXPECT_EQ(fake.inits, 2);
        EXPECT_EQ(fake.created, c.created);
        EXPECT_EQ(fake.destroyed, 2);
        EXPECT_FALSE(fake.attached);
        EXPECT_TRUE(fake.weights.empty());
        app.reset();
        Pump();
    }
}

TEST_F(AppTest, WorkingDirectoryIsTheExecutablesFolder)
{
    // A slash inside an argument must not move the working folder.
    platform::SetCommandLine("\"/opt/other place/zentaro\" -level=maps/one/two");
    CWinGameApp app;
    app.SetWorkingDirectory();
    std::string executable = platform::GetModuleFileName();
    // Everything before the last slash of the executable's path: "/a/b/zentaro" would give "/a/b".
    EXPECT_EQ(platform::GetCurrentFolder(), executable.substr(0, executable.rfind('/')));
}

TEST_F(AppTest, ActivationFollowsTheKeyboardFocus)
{
    ASSERT_TRUE(StartApp());
    CGameWorld* world = app->GetWorld();
    EXPECT_TRUE(world->IsWindowActive());

    test::LogCapture log;
    // Queued only; the world still counts as active until Pump delivers the message.
    platform::QueueActivation(app->GetWindow(), false);
    Pump();
    EXPECT_FALSE(world->IsWindowActive());
    EXPECT_TRUE(log.Contains("GGameWorld: Deactivating Window.\n"));
    platform::QueueActivation(app->GetWindow(), true);
    Pump();
    EXPECT_TRUE(world->IsWindowActive());
}

TEST_F(AppTest, ClosingTheWindowShutsDownOnce)
{
    ASSERT_TRUE(StartApp());
    test::LogCapture log;
    platform::PostMessageA(app->GetWindow(), platform::WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(app->GetWindow(), nullptr);
    EXPECT_EQ(app->GetWorld(), nullptr);
    EXPECT_FALSE(app->Tick());
    // The close message already shut the application down, and Tick was refused after it. This
    // second call must do nothing more, which the single log line proves.
    app->Shutdown();
    size_t first = log.Text().find("Program should quit normally now...");
    ASSERT_NE(first, std::string::npos);
    // The search goes on one character after the first find, so it can only meet a second copy of
    // the line.
    EXPECT_EQ(log.Text().find("Program should quit normally now...", first + 1), std::string::npos);
}

// The whole process life, as the executable runs it.
class WinMainTest : public AppTest
{
protected:
    // WinMain ends at once without a data folder beside the executable: the test gives it one.
    WinMainTest()
        : m_folder(platform::GetCurrentFolder()),
          m_data(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "data"),
          m_madeData(std::filesystem::create_directories(m_data))
    {
    }
    // Removes the data folder only if the constructor made it. create_directories returns false
    // for a folder that already exists, so one that belongs to a build is left alone with its
    // contents.
    ~WinMainTest() override
    {
        if (m_madeData)
            std::filesystem::remove_all(m_data);
    }
    test::ScopedCurrentFolder m_folder; // WinMain moves to the executable's folder
    // Must stay declared before m_madeData: members are initialised in the order of declaration,
    // and creating the folder needs this path.
    std::filesystem::path m_data;
    bool m_madeData;
};

TEST_F(WinMainTest, EmptyLayerStackEndsTheProcessCleanly)
{
    test::LogCapture log;
    // No first screen is set, so the layer stack is empty from the start and the loop ends by
    // itself. That is a normal end, with code 0 and not the startup error.
    EXPECT_EQ(WinMain(nullptr, nullptr, "zentaro", platform::SW_SHOWNORMAL), 0);
    EXPECT_TRUE(log.Contains("CGameApp::CreateFirstScreen -- no first screen; the layer stack stays empty.\n"));
    EXPECT_TRUE(log.Contains("Program should quit normally now...\n"));
    // The application, the world, the settings and the window must all be gone once WinMain
    // returns, since a later run in the same process would find them.
    EXPECT_EQ(GetGameApp(), nullptr);
    EXPECT_EQ(GetGameWorld(), nullptr);
    EXPECT_EQ(GetSettings(), nullptr);
    EXPECT_EQ(platform::FindWindowA(GAME_WINDOW_CLASS, nullptr), nullptr);
    platform::ReleaseWindowClassClaims();
}

TEST_F(WinMainTest, LastLayerClosingEndsTheLoop)
{
    // The first screen closes itself after its third tick, as a screen leaving the game would.
    GetWorldSeams().app.CreateFirstScreen = []() -> CGameActionLayer* {
        class ClosingLayer : public test::CountingLayer
        {
            void Tick(float seconds) override
            {
                // The base class counts first, so m_ticks includes this tick. The comparison is
                // for equality, so the request is made once, in the third tick.
                CountingLayer::Tick(seconds);
                if (m_ticks == 3)
                    RequestDestroy();
            }
        };
        return new ClosingLayer();
    };
    test::LogCapture log;
    EXPECT_EQ(WinMain(nullptr, nullptr, "zentaro", platform::SW_SHOWNORMAL), 0);
    // Shows that the world took the layer off its stack, which is what leaves it empty and ends
    // the loop.
    EXPECT_TRUE(log.Contains("Erasing Layer\n"));
    size_t first = log.Text().find("Program should quit normally now...");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.Text().find("Program should quit normally now...", first + 1), std::string::npos);
}

TEST_F(WinMainTest, FailedRasterizerStartReturnsTheErrorCode)
{
    FakeRasterizer::Get().Install();
    FakeRasterizer::Get().initResult = false;
    // The startup error must come out as WinMain's own result, and no world may be left behind by
    // the failed start.
    EXPECT_EQ(WinMain(nullptr, nullptr, "zentaro", platform::SW_SHOWNORMAL), EXIT_CODE_STARTUP_FAILED);
    EXPECT_EQ(GetGameWorld(), nullptr);
}

} // namespace
