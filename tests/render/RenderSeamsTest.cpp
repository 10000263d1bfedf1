/*
 * Drives the renderer the way the world code does, through the function tables that
 * RegisterRenderer fills in, and checks the effects in a log of recorded device calls. The main
 * test follows one context from creation through attaching a rasterizer, clearing, presenting and
 * locking to its destruction, which also ends the rasterizer. The second asks the machine probe
 * for texture memory, with and without a device that can be created. The tables are process-wide,
 * so the fixture saves and restores them around each test.
 */
#include "support/RecordingFixture.h"

#include "app/WorldSeams.h"
#include "core/MemoryManager.h"
#include "platform/win32/Window.h"
#include "render/RenderSeams.h"
#include "render/SceneDrawContext.h"

using namespace platform;

namespace
{

// Holds copies of the seams and the probe, not references, so that they survive the overwriting
// done by RegisterRenderer.
class RenderSeamsTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        // Both copies must be taken before RegisterRenderer runs; afterwards the previous entries
        // could no longer be restored.
        m_seams = GetWorldSeams();
        m_probe = GetMachineProbe();
        RegisterRenderer();
    }
    void TearDown() override
    {
        GetWorldSeams() = m_seams;
        GetMachineProbe() = m_probe;
        SetSecondaryStatsSource(nullptr);
        SetOpenGLWindows(false);
        RecordingTest::TearDown();
    }

    CWorldSeams m_seams;
    CMachineProbe m_probe{};
};

TEST_F(RenderSeamsTest, TheWorldReachesTheRendererThroughItsSeams)
{
    const auto& scene = GetWorldSeams().scene;
    const auto& r = GetWorldSeams().rasterizer;
    EXPECT_TRUE(GetOpenGLWindows());

    CSettings settings;
    settings.m_video.SetTextureQuality(0.5f);
    CSceneDrawContext* context = scene.Create(&settings);
    ASSERT_NE(context, nullptr);
    EXPECT_FLOAT_EQ(context->GetScreenDrawValue(), 0.5f);
    // Before a rasterizer is attached the context still answers: null for the rasterizer and 0 for
    // the width.
    EXPECT_EQ(r.GetAttached(context), nullptr);
    EXPECT_EQ(scene.GetScreenWidth(context), 0);

    CRasterizerInterface* rasterizer = r.Create();
    ASSERT_NE(rasterizer, nullptr);
    CVideoSettings video = Video(true, 1024, 768);
    // The sole mode is larger than the requested 1024 x 768, so the picture is centred in it:
    // (1280 - 1024) / 2 = 128 and (1024 - 768) / 2 = 128, the origin that the later Clear record
    // shows.
    SetModes({D3DDISPLAYMODE{1280, 1024, 60, D3DFMT_X8R8G8B8}});
    ASSERT_TRUE(r.Init(rasterizer, nullptr, &video, false, true));
    r.Attach(context, rasterizer);
    EXPECT_EQ(r.GetAttached(context), rasterizer);
    EXPECT_EQ(context->GetCurrentRasterizer(), rasterizer);

    int32_t width = 0, height = 0;
    r.GetDisplayMode(rasterizer, width, height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1024);
    EXPECT_EQ(scene.GetScreenWidth(context), 1024) << "the picture, not the mode";
    EXPECT_EQ(scene.GetScreenHeight(context), 768);
    EXPECT_FALSE(r.IsWindowed(rasterizer));
    int32_t bytesPerPixel = 0;
    uint32_t greenMask = 0;
    ASSERT_TRUE(r.GetBackBufferInfo(rasterizer, bytesPerPixel, greenMask));
    EXPECT_EQ(bytesPerPixel, 4);
    EXPECT_EQ(greenMask, 0xFF00u);
    CRasterizerDeviceInfo info;
    Config().textureMemory = 40000000;
    r.GetDeviceInfo(rasterizer, info);
    EXPECT_EQ(info.m_maxTextureWidth, 2048u);
    EXPECT_EQ(info.m_availableTextureMemory, 40000000u);
    r.DisableHardwareTransform(rasterizer, true);
    EXPECT_FALSE(rasterizer->HasHardwareTransform());

    // Written through the rasterizer and read back through the memory manager, which proves that
    // both use the same counters.
    rasterizer->GetSecondaryStats()[1] = 7;
    CMemoryManager memory;
    EXPECT_EQ(memory.GetCurrentStats().m_values[1], 7);

    // A frame with nothing drawn: black, presented; the device's begin and end wait for a scene.
    GetRecordingLog().clear();
    scene.Clear(context);
    EXPECT_EQ(Last("Clear"), "Clear 128 128 1024 768 flags=3 color=ff000000 z=1");
    test::TempDir dir;
    r.RequestScreenshot(rasterizer, (dir / "seam.bmp").c_str());
    scene.Present(context);
    EXPECT_EQ(Count("Present"), 1u);
    EXPECT_FALSE(dir.ReadFile("seam.bmp").empty());
    // Unlike the scene's clear, the blank frame covers the full 1280 x 1024 mode, borders
    // included, and its color has zero alpha.
    scene.PresentBlankFrame(context);
    EXPECT_EQ(Last("Clear"), "Clear 0 0 1280 1024 flags=3 color=00000000 z=1");

    // Locked directly on the rasterizer but queried and unlocked through the scene table, so the
    // two routes must share one lock state.
    ASSERT_NE(rasterizer->LockBackBuffer(), nullptr);
    EXPECT_TRUE(scene.IsBackBufferLocked(context));
    scene.UnlockBackBuffer(context);
    EXPECT_FALSE(scene.IsBackBufferLocked(context));

    r.ShowCursor(rasterizer, true);
    EXPECT_EQ(Last("ShowCursor"), "ShowCursor 1");
    scene.ResetDeviceObjects(context);
    EXPECT_EQ(Last("SetCursorProperties"), "SetCursorProperties 0 0 0x0");

    // The context's end deletes the rasterizer first.
    scene.Destroy(context);
    // The test must not touch or delete its rasterizer pointer after this.
    EXPECT_EQ(GetRasterizerInterface(), nullptr);
}

TEST_F(RenderSeamsTest, TheMachineProbeReadsTextureMemory)
{
    Config().textureMemory = 30000000;
    uint32_t bytes = 0;
    ASSERT_TRUE(GetMachineProbe().GetAvailableTextureMemory(bytes));
    EXPECT_EQ(bytes, 30000000u);
    EXPECT_EQ(GetRasterizerInterface(), nullptr) << "the probe's rasterizer is gone";
    // With device creation failing, the probe must report failure instead of a size.
    Config().createDeviceResult = D3DERR_NOTAVAILABLE;
    EXPECT_FALSE(GetMachineProbe().GetAvailableTextureMemory(bytes));
}

} // namespace
