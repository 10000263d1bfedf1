// The case selection's cost per frame: one world tick and frame of the board with its 26 model
// movies playing, against the same with the movies stopped. Runs the application on the generated
// sample data (the game's folder of this build) through the screen driver.
#include "support/ScreenDriver.h"

#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "media/MovieLayer.h"
#include "screens/CaseSelect.h"
#include "startup/StartUp.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace
{

// Ended by the last benchmark's teardown, before the platform's statics go at exit.
test::ScreenDriver* g_driver = nullptr;

// Starts the application and a television game showing the case selection; null when it failed.
CCaseSelect* CaseSelect()
{
    if (!g_driver)
    {
        // build/<config>/bench/bench_CaseSelectBench -> build/<config>/src/main
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
        const std::string folder = (exe.parent_path().parent_path() / "src" / "main").string();
        g_driver = new test::ScreenDriver();
        g_driver->m_registerMore = RegisterGame;
        if (!g_driver->Start(folder, "DATA/UI/ingame/Briefcase_select/Briefcase_select.mesh"))
        {
            delete g_driver;
            g_driver = nullptr;
            return nullptr;
        }
        GetKWBWorld()->StartGame(GAME_MODE_TV_SHOW);
    }
    auto* logic = dynamic_cast<CTVShowLogic*>(GetKWBWorld()->GetGameLogic());
    if (!logic || !logic->GetCaseSelect())
        return nullptr;
    // Only the board runs: the logic and the full-screen movies wait.
    logic->m_active = false;
    if (logic->GetMovieLayer())
        logic->GetMovieLayer()->m_active = false;
    logic->GetCaseSelect()->m_active = true;
    return logic->GetCaseSelect();
}

void Run(benchmark::State& state, bool bPlaying)
{
    CCaseSelect* cases = CaseSelect();
    if (!cases || !cases->m_mainGroup)
    {
        state.SkipWithError("the case selection did not start");
        return;
    }
    cases->SetMoviesPaused(!bPlaying);
    for (auto _ : state)
        g_driver->Step(1, 40);
    cases->SetMoviesPaused(false);
}

void BM_CaseSelectMoviesPlaying(benchmark::State& state)
{
    Run(state, true);
}
BENCHMARK(BM_CaseSelectMoviesPlaying)->Unit(benchmark::kMillisecond);

void BM_CaseSelectMoviesStopped(benchmark::State& state)
{
    Run(state, false);
}
void EndApplication(const benchmark::State&)
{
    delete g_driver;
    g_driver = nullptr;
}

BENCHMARK(BM_CaseSelectMoviesStopped)->Unit(benchmark::kMillisecond)->Teardown(EndApplication);

} // namespace
