// The loading screen's stage model without drawing: end fractions, the bar's pace in and beyond a
// stage's expected time, stages that never go back, the pace-scaled durations of the threaded model,
// the slideshow (by time, by progress, shuffled with the runtime's generator) and the cases where
// earlier stages expect nothing or there is no slideshow.
#include "support/TempDir.h"

#include "LoadingScreenKit.h"
#include "platform/crt/Random.h"
#include "ui/UI2DElement.h"
#include "ui/UIActionLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

using namespace loadingtest;

namespace
{

// The longest step that Tick counts in full, so ticking with it keeps the screen's elapsed time
// equal to the seconds asked for.
constexpr float STEP = 0.05f;

// Make builds a started screen, Run advances it in fixed steps and ShownSlide reads the visible
// frame. Time moves only through these ticks, so the results do not depend on the machine's speed.
class LoadingScreenTest : public testing::Test
{
protected:
    // Stages of the expected seconds; with slides, an art set whose slideshow has that many frames.
    std::unique_ptr<LoadingProbe> Make(const std::vector<float>& stages, int32_t slides = 0, bool threaded = false,
                                       float interval = -1.0f, bool shuffle = false)
    {
        auto screen = std::make_unique<LoadingProbe>();
        // Set before Start, because the slide order is already in place when Start returns.
        screen->SetSlideshow(shuffle, interval);
        for (float seconds : stages)
            screen->AddStage(seconds, "stage");
        std::vector<std::string> paths;
        if (slides > 0)
        {
            std::vector<RGB> colors;
            for (int32_t i = 0; i < slides; ++i)
                colors.push_back(RGB{uint8_t(i * 40), 0, 0});
            const std::string path = m_dir / "slides.art";
            // EXPECT rather than ASSERT, since a failing gtest ASSERT returns without a value and
            // cannot be used in a function that has a result.
            EXPECT_TRUE(WriteLoadingArt(path, {{"SLIDESHOW", 4, 4, colors}}));
            paths.push_back(path);
        }
        screen->Start(&paths, false);
        screen->SetThreaded(threaded);
        return screen;
    }
    // The step count is rounded, so a quotient just under a whole number does not lose a step: 9 s
    // gives 180 steps.
    static void Run(CLoadingScreen& screen, float seconds)
    {
        for (int32_t steps = int32_t(std::lround(seconds / STEP)); steps > 0; --steps)
            screen.Tick(STEP);
    }
    // Gives the sprite's frame, not the position in the slide order; the two differ once the order
    // is shuffled. The screen must have a slideshow.
    static int32_t ShownSlide(const LoadingProbe& screen)
    {
        return screen.GetSlideshow()->m_sprite->GetFrame();
    }

    test::TempDir m_dir;
};

} // namespace

TEST_F(LoadingScreenTest, EndFractionsAreSharesOfTheTotal)
{
    // The total is 20 s, so the stages end at 9 / 20 = 0.45, 14 / 20 = 0.7 and 20 / 20 = 1.
    auto screen = Make({9.0f, 5.0f, 6.0f});
    ASSERT_EQ(screen->GetStages().size(), 3u);
    const float want[] = {0.45f, 0.7f, 1.0f};
    const float cumulative[] = {9.0f, 14.0f, 20.0f};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(screen->GetStages()[i].m_endFraction, want[i], 1e-6f) << i;
        EXPECT_FLOAT_EQ(screen->GetStages()[i].m_cumulativeTime, cumulative[i]) << i;
    }
    // AddStage returns the number of stages, the new one included.
    EXPECT_EQ(screen->AddStage(1.0f, "more"), 4);
}

TEST_F(LoadingScreenTest, BarCoversEightyPercentInTheExpectedTimeThenCreeps)
{
    auto screen = Make({9.0f, 5.0f, 6.0f}, 0, true);
    screen->SetCurrentStage(0);
    EXPECT_FLOAT_EQ(screen->GetStageDuration(), 9.0f);
    // At its expected time the stage has covered 80 % of its share: 0.8 x 0.45 = 0.36.
    Run(*screen, 9.0f);
    EXPECT_NEAR(screen->GetProgress(), 0.8f * 0.45f, 1e-3f);
    // A stage that is not the last reaches its end at five times its expected time.
    Run(*screen, 27.0f);
    // After 36 s in all, three of the four extra spans of 9 s have passed, so three quarters of
    // the last fifth are added: 0.45 x 0.95 = 0.4275.
    EXPECT_NEAR(screen->GetProgress(), 0.45f * (0.8f + 0.2f * 3.0f / 4.0f), 1e-3f);
    Run(*screen, 9.0f);
    EXPECT_NEAR(screen->GetProgress(), 0.45f, 1e-4f);
    Run(*screen, 20.0f);
    EXPECT_FLOAT_EQ(screen->GetProgress(), 0.45f);
}

TEST_F(LoadingScreenTest, LastStageEndsAtThreeTimesItsExpectedTime)
{
    auto screen = Make({4.0f}, 0, true);
    screen->SetCurrentStage(0);
    const struct
    {
        float seconds;
        float progress;
    } table[] = {{2.0f, 0.4f}, {2.0f, 0.8f}, {4.0f, 0.9f}, {4.0f, 1.0f}, {8.0f, 1.0f}};
    // The seconds add up from row to row: 2, 4, 8, 12 and 20. At 8 s half of the 8 s allowed
    // beyond the expected time has gone, so the bar is at 0.8 + 0.1 = 0.9.
    for (const auto& row : table)
    {
        Run(*screen, row.seconds);
        EXPECT_NEAR(screen->GetProgress(), row.progress, 2e-3f) << screen->GetElapsed();
    }
}

TEST_F(LoadingScreenTest, TickStepIsCappedAtFiftyMilliseconds)
{
    auto screen = Make({9.0f}, 0, true);
    screen->SetCurrentStage(0);
    // Ten seconds count as 0.05, so one long stall cannot make the bar jump.
    screen->Tick(10.0f);
    EXPECT_FLOAT_EQ(screen->GetElapsed(), 0.05f);
    // Negative and NaN steps add nothing; a NaN let into the elapsed time would stay in every
    // later sum.
    screen->Tick(-1.0f);
    screen->Tick(std::nanf(""));
    EXPECT_FLOAT_EQ(screen->GetElapsed(), 0.05f);
    EXPECT_TRUE(std::isfinite(screen->GetProgress()));
}

TEST_F(LoadingScreenTest, ThreadedStageContinuesFromTheBarAtThePaceSoFar)
{
    auto screen = Make({9.0f, 5.0f, 6.0f}, 0, true);
    screen->SetCurrentStage(0);
    // Stage 0 takes 18 s instead of 9 and leaves the bar at 0.45 x (0.8 + 0.2 / 4) = 0.3825, short
    // of its end at 0.45.
    Run(*screen, 18.0f);
    const float before = screen->GetProgress();
    screen->SetCurrentStage(1);
    EXPECT_EQ(screen->GetCurrentStage(), 1);
    EXPECT_NEAR(screen->GetStages()[0].m_finishedAt, 18.0f, 1e-3f);
    EXPECT_FLOAT_EQ(screen->GetStages()[1].m_finishedAt, 0.0f);
    // The new stage runs from where the bar stands to its own end, 0.3825 to 0.7, so the bar does
    // not jump to 0.45 first.
    EXPECT_FLOAT_EQ(screen->GetStageStart(), before);
    EXPECT_FLOAT_EQ(screen->GetStageEnd(), 0.7f);
    // Twice as slow as expected so far: 5 s expected become 5 / 9 x 18.
    EXPECT_NEAR(screen->GetStageDuration(), 10.0f, 1e-3f);
    EXPECT_FLOAT_EQ(screen->GetTimeInStage(), 0.0f);
    screen->Tick(STEP);
    EXPECT_GT(screen->GetProgress(), before);
}

TEST_F(LoadingScreenTest, StagesNeverGoBackAndStopAtTheLast)
{
    for (bool threaded : {false, true})
    {
        auto screen = Make({9.0f, 5.0f, 6.0f}, 0, threaded);
        screen->SetCurrentStage(2);
        screen->SetCurrentStage(1);
        EXPECT_EQ(screen->GetCurrentStage(), 2) << threaded;
        // A negative number counts as going back and is ignored, while one past the end, the 7
        // below, is taken as the last stage.
        screen->SetCurrentStage(-5);
        EXPECT_EQ(screen->GetCurrentStage(), 2) << threaded;
        auto other = Make({9.0f, 5.0f, 6.0f}, 0, threaded);
        other->SetCurrentStage(7);
        EXPECT_EQ(other->GetCurrentStage(), 2) << threaded;
    }
}

TEST_F(LoadingScreenTest, StageChangesAreLogged)
{
    auto screen = Make({1.0f, 1.0f});
    test::LogCapture log;
    screen->SetCurrentStage(1);
    EXPECT_TRUE(log.Contains("CLoadingScreen::SetCurrentStage() - stage 1, time ")) << log.Text();
    log.Clear();
    // The pointer is released first, or the unique_ptr would delete the screen a second time.
    screen.release()->DoneLoading(); // deletes itself
    EXPECT_TRUE(log.Contains("CLoadingScreen::DoneLoading() - time ")) << log.Text();
}

TEST_F(LoadingScreenTest, UnthreadedStageShowsItsSlideAndTheEarlierStagesShare)
{
    auto screen = Make({9.0f, 5.0f, 6.0f}, 5);
    ASSERT_NE(screen->GetSlideshow(), nullptr);
    EXPECT_EQ(screen->GetSlideOrder(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ShownSlide(*screen), 0);
    EXPECT_FLOAT_EQ(screen->GetProgress(), 0.0f);
    // No tick is needed here: the stage change alone picks the slide with the stage's number and
    // sets the bar to the end of the stage before, 0.45 for stage 1.
    screen->SetCurrentStage(1);
    EXPECT_EQ(ShownSlide(*screen), 1);
    EXPECT_FLOAT_EQ(screen->GetProgress(), 0.45f);
    screen->SetCurrentStage(2);
    EXPECT_EQ(ShownSlide(*screen), 2);
    EXPECT_FLOAT_EQ(screen->GetProgress(), 0.7f);
}

TEST_F(LoadingScreenTest, TimedSlideshowChangesEveryIntervalAndWraps)
{
    auto screen = Make({100.0f}, 3, true, 3.0f);
    screen->SetCurrentStage(0);
    const struct
    {
        float seconds;
        int32_t slide;
    } table[] = {{1.5f, 0}, {3.0f, 1}, {3.0f, 2}, {3.0f, 0}, {3.0f, 1}};
    // The checks fall in mid-interval, at 1.5, 4.5, 7.5, 10.5 and 13.5 s, so rounding in the
    // summed steps cannot carry a slide change past one. At 10.5 s three intervals have passed,
    // and 3 mod 3 brings back slide 0.
    for (const auto& row : table)
    {
        Run(*screen, row.seconds);
        EXPECT_EQ(ShownSlide(*screen), row.slide) << screen->GetElapsed();
    }
}

TEST_F(LoadingScreenTest, UntimedSlideshowFollowsProgressUpward)
{
    // Make's default interval of -1 lets the slides follow the bar instead of the clock.
    auto screen = Make({1.0f, 1.0f, 1.0f, 1.0f}, 4, true);
    screen->SetCurrentStage(0);
    EXPECT_EQ(ShownSlide(*screen), 0);
    screen->SetCurrentStage(3);
    Run(*screen, 20.0f);
    EXPECT_FLOAT_EQ(screen->GetProgress(), 1.0f);
    EXPECT_EQ(screen->GetSlideIndex(), 3); // min(frames - 1, frames x progress)
    EXPECT_EQ(ShownSlide(*screen), 3);
}

TEST_F(LoadingScreenTest, ShuffleSwapsWithTheRuntimeGenerator)
{
    platform::srand(1234);
    std::vector<int32_t> want(6);
    std::iota(want.begin(), want.end(), 0);
    for (int32_t i = 0; i < 6; ++i)
    {
        // Each of the six swaps takes two draws, in this order. Draws of 8 and 3, for example,
        // would swap slots 2 and 3.
        const int32_t first = platform::rand();
        const int32_t second = platform::rand();
        std::swap(want[size_t(second % 6)], want[size_t(first % 6)]);
    }
    // Reseeded right before Make so that the screen gets the same draws; a draw in between would
    // shift the whole order.
    platform::srand(1234);
    auto screen = Make({1.0f}, 6, false, -1.0f, true);
    EXPECT_EQ(screen->GetSlideOrder(), want);
    std::vector<int32_t> sorted = screen->GetSlideOrder();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ShownSlide(*screen), want[0]);
}

TEST_F(LoadingScreenTest, EarlierStagesExpectingNothingKeepTheStagesOwnTime)
{
    auto screen = Make({0.0f, 0.0f, 5.0f}, 0, true);
    screen->SetCurrentStage(0);
    Run(*screen, 1.0f);
    screen->SetCurrentStage(2);
    // One second has passed where none was expected, so there is no pace to scale by and the last
    // stage keeps its own 5 s.
    EXPECT_FLOAT_EQ(screen->GetStageDuration(), 5.0f);
    Run(*screen, 5.0f);
    EXPECT_TRUE(std::isfinite(screen->GetProgress()));
    EXPECT_NEAR(screen->GetProgress(), screen->GetStageStart() + 0.8f * (1.0f - screen->GetStageStart()), 1e-3f);
}

TEST_F(LoadingScreenTest, NothingExpectedAtAllKeepsTheBarAtZero)
{
    // The total is 0, so no share can be formed by division; the end fractions stay 0 and the bar
    // with them.
    auto screen = Make({0.0f, 0.0f}, 0, true);
    screen->SetCurrentStage(1);
    Run(*screen, 2.0f);
    EXPECT_FLOAT_EQ(screen->GetProgress(), 0.0f);
    for (const CLoadingStage& stage : screen->GetStages())
        EXPECT_FLOAT_EQ(stage.m_endFraction, 0.0f);
}

TEST_F(LoadingScreenTest, UnthreadedStageWithoutSlideshowShowsNoSlide)
{
    auto screen = Make({1.0f, 1.0f, 2.0f});
    EXPECT_EQ(screen->GetSlideshow(), nullptr);
    EXPECT_TRUE(screen->GetSlideOrder().empty());
    // There is no sprite to switch, yet the stage and the bar still move on: (1 + 1) / 4 = 0.5.
    screen->SetCurrentStage(2);
    EXPECT_EQ(screen->GetCurrentStage(), 2);
    EXPECT_FLOAT_EQ(screen->GetProgress(), 0.5f);
}

TEST_F(LoadingScreenTest, SlideshowWithoutFramesAndMissingFilesAreSkipped)
{
    const std::string empty = m_dir / "empty.art";
    // A slideshow with no frames must count as absent; the spinner in the same file shows that the
    // file itself was read.
    ASSERT_TRUE(WriteLoadingArt(empty, {{"SLIDESHOW", 4, 4, {}}, {"SPINNER", 4, 4, {{1, 2, 3}}}}));
    const std::string corrupt = m_dir.WriteFile("corrupt.art", std::string(40, '\x7f'));
    std::vector<std::string> paths{m_dir / "missing.art", corrupt, empty};
    // Lives on the stack, so it is closed with Unload; DoneLoading would try to delete it.
    LoadingProbe screen;
    screen.AddStage(1.0f, "only");
    screen.Start(&paths, false);
    // The missing file is skipped; the damaged one (if the reader takes it at all) offers no sprite.
    EXPECT_GE(screen.GetArtSets().size(), 1u);
    EXPECT_LE(screen.GetArtSets().size(), 2u);
    EXPECT_EQ(screen.GetSlideshow(), nullptr);
    ASSERT_NE(screen.GetSpinner(), nullptr);
    EXPECT_EQ(screen.GetSpinner()->m_id, LOADING_ID_SPINNER);
    EXPECT_EQ(screen.GetBackground(), nullptr);
    EXPECT_EQ(screen.GetProgressBar(), nullptr);
    ASSERT_NE(screen.GetLayer(), nullptr);
    EXPECT_TRUE(screen.GetLayer()->m_clearScreen);
    screen.Unload();
    EXPECT_EQ(screen.GetLayer(), nullptr);
    EXPECT_TRUE(screen.GetArtSets().empty());
    // Without a layer, stage changes and ticks do nothing.
    screen.SetCurrentStage(0);
    screen.Tick(STEP);
    EXPECT_FLOAT_EQ(screen.GetElapsed(), 0.0f);
}
