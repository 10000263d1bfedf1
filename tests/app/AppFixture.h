// A headless application for tests: a temporary home, runtime and working folder, SDL's offscreen
// video driver, the world seams empty but for the settings, the focus test and what a test adds
// (a world of its own, a first screen, a fake rasterizer recording its calls).
#pragma once

#include "app/GameApp.h"
#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace test
{

// What the fake rasterizer was asked; the device it reports.
struct FakeRasterizer
{
    CRasterizerDeviceInfo info{1024, 1024, 0, 64000000};
    bool initResult = true;
    int failingInit = 0; // the Init call (counted from 1) that fails; 0 for none
    int inits = 0;
    int32_t anisotropy = 0;
    bool compressedMaterial = true;
    int32_t bytesPerPixel = 4;
    uint32_t greenMask = 0xFF00;
    int32_t displayWidth = 1024;
    int32_t displayHeight = 768;

    int created = 0;
    int destroyed = 0;
    bool attached = false;
    bool hardwareTransformDisabled = false;
    bool compressionDisabled = false;
    float mipLodBias = 99.0f;
    std::vector<float> weights;
    std::vector<int32_t> counts;
    std::vector<std::string> screenshots;

    static FakeRasterizer& Get();
    // Fills the scene and rasterizer seams with this fake.
    void Install();
};

// A layer that stays on the stack and counts its ticks.
class CountingLayer : public CGameActionLayer
{
public:
    void Tick(float) override { ++m_ticks; }
    int m_ticks = 0;
};

class AppTest : public ::testing::Test
{
protected:
    AppTest();
    ~AppTest() override;

    // Settings, window class and window; the window is shown and has taken the focus.
    void StartWindow(bool bFullScreen = false);
    // StartWindow, then Initialize; false when Initialize was.
    bool StartApp(bool bFullScreen = false);
    // Dispatches every waiting message.
    static void Pump();

    TempDir dir;
    ScopedEnv home{"HOME", dir.Path().c_str()};
    ScopedEnv documents{"XDG_DOCUMENTS_DIR", nullptr};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path().c_str()};
    ScopedEnv video{"SDL_VIDEODRIVER", "offscreen"};
    ScopedCurrentFolder folder{dir.Path()};
    std::unique_ptr<CWinGameApp> app;
};

} // namespace test
