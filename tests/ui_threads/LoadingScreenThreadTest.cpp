// The threaded loading screen for real: the task manager's shared worker ticks it and draws frames
// with the device handed to it while the loading thread only waits; stage changes reach the worker
// under the task's lock; DoneLoading removes the task and the loading thread draws again.
#include "LoadingScreenGLFixture.h"

#include "core/TaskManager.h"

#include <chrono>
#include <thread>

using namespace loadingtest;

namespace
{

class LoadingScreenThreadTest : public LoadingScreenGLTest
{
};

// Waits (without drawing) until the worker has presented more frames than given; false after a
// generous limit, so that a worker that never draws fails rather than hangs.
bool WaitForPresents(const CountingRasterizer& rasterizer, int32_t count)
{
    for (int32_t i = 0; i < 3000 && rasterizer.m_presents.load() <= count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return rasterizer.m_presents.load() > count;
}

} // namespace

TEST_F(LoadingScreenThreadTest, WorkerPresentsFramesWhileTheLoaderWaits)
{
    std::vector<std::string> paths{WriteFullArt()};
    auto* screen = new CLoadingScreen2D();
    screen->AddStage(0.2f, "first");
    screen->AddStage(0.2f, "second");
    const int32_t before = m_rasterizer.m_presents.load();
    screen->Start(&paths, true);
    ASSERT_TRUE(screen->IsThreaded());
    EXPECT_EQ(m_rasterizer.m_presents.load(), before) << "threaded, the stage change does not draw";
    const int32_t id = screen->GetId();
    ASSERT_GE(id, 0);

    ASSERT_TRUE(WaitForPresents(m_rasterizer, before + 2));
    ASSERT_TRUE(Capture());
    EXPECT_TRUE(Is(400, 300, BLUE)) << std::hex << Pixel(400, 300);
    EXPECT_TRUE(Is(220, 170, RED));

    screen->SetCurrentStage(1);
    const int32_t afterStage = m_rasterizer.m_presents.load();
    ASSERT_TRUE(WaitForPresents(m_rasterizer, afterStage + 2));

    test::LogCapture log;
    screen->DoneLoading();
    EXPECT_TRUE(log.Contains("CLoadingScreen::DoneLoading() - time ")) << log.Text();
    EXPECT_EQ(m_world->GetTaskManager()->GetLockedTask(id), nullptr) << "the task is gone";

    // The device is this thread's again.
    PresentColor(0xFF102030u);
    ASSERT_TRUE(Capture());
    EXPECT_TRUE(Is(400, 300, 0xFF102030u)) << std::hex << Pixel(400, 300);
}

TEST_F(LoadingScreenThreadTest, DoneLoadingRightAfterStartLeavesNothingBehind)
{
    auto* screen = new CLoadingScreen2D();
    screen->AddStage(1.0f, "only");
    screen->Start(nullptr, true);
    screen->DoneLoading();
    PresentColor(0xFF203040u);
    ASSERT_TRUE(Capture());
    EXPECT_TRUE(Is(10, 10, 0xFF203040u));
}
