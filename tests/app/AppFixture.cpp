/*
 * Runs the game application headless, with a recording rasterizer behind the world seams. The
 * fixture's constructor resets the seams; a test may then install the fake and its own world
 * before StartWindow or StartApp creates the application. Seam calls are answered from, and
 * recorded in, one shared FakeRasterizer that the test reads afterwards.
 */
#include "app/AppFixture.h"

#include "app/Settings.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"

namespace test
{

namespace
{
// Stands for the scene draw context and the rasterizer, which the application never looks into.
int g_fakeContext;
int g_fakeRasterizer;
CRasterizerInterface* Rasterizer()
{
    return reinterpret_cast<CRasterizerInterface*>(&g_fakeRasterizer);
}
} // namespace

FakeRasterizer& FakeRasterizer::Get()
{
    static FakeRasterizer fake;
    return fake;
}

// Resets all recorded values and settings first, so whatever a test wants the fake to report must
// be set after this call.
void FakeRasterizer::Install()
{
    *this = FakeRasterizer{};
    CWorldSeams& seams = GetWorldSeams();
    seams.scene.Create = [](CSettings*) { return reinterpret_cast<CSceneDrawContext*>(&g_fakeContext); };
    auto& r = seams.rasterizer;
    r.GetAttached = [](CSceneDrawContext*) { return Get().attached ? Rasterizer() : nullptr; };
    r.Create = [] {
        ++Get().created;
        return Rasterizer();
    };
    r.Destroy = [](CRasterizerInterface*) { ++Get().destroyed; };
    r.Init = [](CRasterizerInterface*, void*, CVideoSettings*, bool, bool) {
        // Counting comes before the comparison: with failingInit 2 the first call succeeds, the
        // second fails and a third succeeds again. 0 never matches, as the count is at least 1 by
        // then.
        ++Get().inits;
        return Get().initResult && Get().inits != Get().failingInit;
    };
    r.GetDeviceInfo = [](CRasterizerInterface*, CRasterizerDeviceInfo& info) { info = Get().info; };
    r.DisableHardwareTransform = [](CRasterizerInterface*, bool disable) { Get().hardwareTransformDisabled = disable; };
    r.GetAnisotropy = [](CRasterizerInterface*) { return Get().anisotropy; };
    r.SetMipLodBias = [](CRasterizerInterface*, float bias) { Get().mipLodBias = bias; };
    r.SetSizeClassBudgets = [](CRasterizerInterface*, int32_t, int32_t, const std::vector<float>& weights) {
        Get().weights = weights;
    };
    r.SetMaxCounts = [](CRasterizerInterface*, const std::vector<int32_t>& counts) { Get().counts = counts; };
    r.SetCompression = [](CRasterizerInterface*, bool enabled) { Get().compressionDisabled = !enabled; };
    r.HasCompressedMaterial = [](const char*) { return Get().compressedMaterial; };
    r.Attach = [](CSceneDrawContext*, CRasterizerInterface*) { Get().attached = true; };
    r.GetBackBufferInfo = [](CRasterizerInterface*, int32_t& bytesPerPixel, uint32_t& greenMask) {
        bytesPerPixel = Get().bytesPerPixel;
        greenMask = Get().greenMask;
        return true;
    };
    r.GetDisplayMode = [](CRasterizerInterface*, int32_t& width, int32_t& height) {
        width = Get().displayWidth;
        height = Get().displayHeight;
    };
    r.IsWindowed = [](CRasterizerInterface*) { return true; };
    r.RequestScreenshot = [](CRasterizerInterface*, const char* name) { Get().screenshots.push_back(name); };
}

AppTest::AppTest()
{
    GetWorldSeams() = CWorldSeams{};
    GetWorldSeams().app.SetSettings = SetSettings;
    InstallAppSeams();
    platform::SetCommandLine("zentaro");
}

AppTest::~AppTest()
{
    // The application goes while its seams are still in place, and the messages left behind are
    // drained after that.
    app.reset();
    Pump(); // nothing may be left for the next test
    GetWorldSeams() = CWorldSeams{};
    platform::SetCommandLine("");
}

void AppTest::StartWindow(bool bFullScreen)
{
    app = std::make_unique<CWinGameApp>();
    app->LoadSettings();
    // Set after loading, so the loaded settings cannot override the requested mode.
    app->GetSettings()->m_video.m_fullScreen = bFullScreen ? 1 : 0;
    ASSERT_TRUE(app->RegisterWindowClass());
    ASSERT_TRUE(app->CreateGameWindow(platform::SW_SHOWNORMAL));
    Pump();
    ASSERT_EQ(platform::GetFocus(), app->GetWindow());
}

bool AppTest::StartApp(bool bFullScreen)
{
    StartWindow(bFullScreen);
    // A failed assertion only returns from StartWindow, so the application and its window are
    // checked again before Initialize.
    return app && app->GetWindow() && app->Initialize();
}

void AppTest::Pump()
{
    platform::MSG message;
    // Messages posted by a handler are dispatched too; the loop ends once the queue is empty.
    while (platform::PeekMessage(message))
        platform::DispatchMessageA(message);
}

} // namespace test
