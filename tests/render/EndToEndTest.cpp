// The application started headless with the real renderer: start-up opens the device on the game
// window, the world presents black frames while no layer draws, and a requested screenshot is written.
#include "app/GameApp.h"
#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "platform/d3d9/D3D9GL.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"
#include "render/RasterizerInterface.h"
#include "render/RenderSeams.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace
{

// Stays on the stack and draws nothing, so the world clears every frame itself.
class HiddenLayer : public CGameActionLayer
{
public:
    HiddenLayer() { m_visible = false; }
};

// A hand-driven counter: it moves only when the frame loop adds to it, so the time the application
// measures does not depend on how fast the machine runs.
int64_t g_clock = 0;
int64_t ReadClock()
{
    return g_clock;
}

// Dispatches until the queue is empty and then returns without waiting, so it can be called
// between steps even when nothing is pending.
void Pump()
{
    platform::MSG message;
    while (platform::PeekMessage(message))
        platform::DispatchMessageA(message);
}

TEST(EndToEnd, TheGamePresentsClearedFramesAndWritesAScreenshot)
{
    // Declared before the guards that use its path, so it is destroyed after them.
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.Path().c_str()};
    test::ScopedEnv documents{"XDG_DOCUMENTS_DIR", nullptr};
    test::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path().c_str()};
    test::ScopedEnv video{"SDL_VIDEODRIVER", "offscreen"};
    test::ScopedCurrentFolder folder{dir.Path()};
    // The seams and the probe are shared by the whole process, so copies are kept here and put
    // back at the end.
    CWorldSeams saved = GetWorldSeams();
    CMachineProbe savedProbe = GetMachineProbe();
    // Starts from default seams; this has to come before the assignments below, which it would
    // otherwise wipe.
    GetWorldSeams() = CWorldSeams{};
    GetWorldSeams().app.SetSettings = SetSettings;
    GetWorldSeams().app.CreateFirstScreen = []() -> CGameActionLayer* { return new HiddenLayer(); };
    InstallAppSeams();
    RegisterRenderer();
    platform::SetCommandLine("zentaro");

    {
        auto app = std::make_unique<CWinGameApp>();
        app->LoadSettings();
        // Set after loading, which could overwrite it, and before the window is created.
        app->GetSettings()->m_video.m_fullScreen = 0;
        ASSERT_TRUE(app->RegisterWindowClass());
        ASSERT_TRUE(app->CreateGameWindow(platform::SW_SHOWNORMAL));
        Pump();
        ASSERT_TRUE(app->Initialize());
        Pump();

        CRasterizerInterface* rasterizer = GetRasterizerInterface();
        ASSERT_NE(rasterizer, nullptr) << "start-up made the Direct3D rasterizer";
        CGameWorld* world = app->GetWorld();
        EXPECT_EQ(world->GetScreenWidth(), app->GetWindowWidth());
        EXPECT_EQ(world->GetScreenHeight(), app->GetWindowHeight());

        // Paint the back buffer so that only the world's own clear can make it black again.
        rasterizer->Clear(true, true, 0xFFFF0000);
        const std::string shot = dir / "frame.bmp";
        rasterizer->RequestScreenshot(shot.c_str());
        platform::SetWindowCapture(true);
        app->SetCounterSource(ReadClock, 1000);
        for (int frame = 0; frame < 3; ++frame)
        {
            // Advanced before the tick, so the three ticks find the counter at 40, 80 and 120.
            g_clock += 40;
            ASSERT_TRUE(app->Tick());
            Pump();
        }

        std::vector<uint32_t> window;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(platform::GetCapturedWindow(window, width, height)) << "the world presented";
        platform::SetWindowCapture(false);
        EXPECT_EQ(int32_t(width), app->GetWindowWidth());
        size_t black = 0;
        // The mask drops the top byte, so a pixel counts as black whatever its alpha.
        for (uint32_t pixel : window)
            black += (pixel & 0xFFFFFF) == 0;
        EXPECT_EQ(black, window.size());

        std::ifstream in(shot, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // A 54-byte BMP header, then three bytes per pixel: 800 by 600 would give 1440054. BMP
        // pads rows to four bytes, so the sum holds only for widths divisible by four.
        size_t expectedSize = 54 + size_t(app->GetWindowWidth()) * size_t(app->GetWindowHeight()) * 3;
        ASSERT_EQ(bytes.size(), expectedSize);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        EXPECT_EQ(bytes.find_first_not_of('\0', 54), std::string::npos)
            << "the screenshot is of a black frame";

        app->Shutdown();
        // The local rasterizer pointer dangles from here on, so the check asks the getter again.
        EXPECT_EQ(GetRasterizerInterface(), nullptr) << "the world's end deleted the rasterizer";
        app.reset();
        Pump();
    }
    // Restored only after the application is destroyed, so its teardown still runs with the test's
    // seams.
    GetWorldSeams() = saved;
    GetMachineProbe() = savedProbe;
    platform::SetOpenGLWindows(false);
    platform::SetCommandLine("");
}

} // namespace
