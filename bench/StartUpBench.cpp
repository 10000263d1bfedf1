// The game's start-up: from starting the program to the first frame of the main menu presented,
// without the intro clips (the menu comes up as it does once they end: the background below it and
// the comets in its movie box). Each start is a process of its own (this program run again with
// --start-up), on the generated sample data copied to a temporary folder, with the window on the
// display the environment names (SDL's offscreen driver without one) and OpenAL Soft's null output.
// "First" starts on a fresh copy each time, as a new installation does; "Again" starts on a copy a
// first start has already run in, with whatever the game keeps there from one start to the next.
// Wall time is measured from the spawn; the CPU counter is the child's, all its threads.
#include "app/GameApp.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "game/KWBWorld.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"
#include "screens/MainScreen.h"
#include "startup/StartUp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

constexpr const char* CHILD_SWITCH = "--start-up";
constexpr int32_t WIDTH = 800;
constexpr int32_t HEIGHT = 600;

// --- the child: the game's own start-up up to its first menu frame -------------------------------

// Seconds of the monotonic clock, which parent and child share, and of this process's CPU.
double MonotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// What a start reports: wall seconds from the spawn and CPU seconds of the child, at the first
// frame presented and at the first frame of the menu (the same frame without the intro).
struct StartTimes
{
    double firstWall = 0.0;
    double firstCpu = 0.0;
    double menuWall = 0.0;
    double menuCpu = 0.0;
};

int g_reportFd = -1;
double g_spawnTime = 0.0;
bool g_firstPresented = false;
bool g_menuPresented = false;
StartTimes g_times;
CWinGameApp* g_app = nullptr;
void (*g_present)(CSceneDrawContext*) = nullptr;

bool MenuShows()
{
    CGameWorld* world = g_app ? g_app->GetWorld() : nullptr;
    if (!world)
        return false;
    for (CGameActionLayer* layer : world->GetLayers())
        if (auto* menu = dynamic_cast<CMainScreen*>(layer))
            return !menu->GetIntroMovie();
    return false;
}

void PresentAndReport(CSceneDrawContext* context)
{
    g_present(context);
    if (g_menuPresented)
        return;
    if (!g_firstPresented)
    {
        g_firstPresented = true;
        g_times.firstWall = MonotonicSeconds() - g_spawnTime;
        g_times.firstCpu = ProcessCpuSeconds();
    }
    if (!MenuShows())
        return;
    g_menuPresented = true;
    g_times.menuWall = MonotonicSeconds() - g_spawnTime;
    g_times.menuCpu = ProcessCpuSeconds();
    if (g_reportFd >= 0 && write(g_reportFd, &g_times, sizeof(g_times)) != sizeof(g_times))
        std::perror("StartUpBench: report");
    platform::PostQuitMessage(0);
}

bool Pump()
{
    platform::MSG message;
    while (platform::PeekMessage(message))
    {
        if (message.message == platform::WM_QUIT)
            return false;
        platform::TranslateMessage(message);
        platform::DispatchMessageA(message);
    }
    return true;
}

// What the game's entry point registers; then the game's start-up (WinMain) in a window. Without
// the intro the menu is pushed as the intro's end leaves it: the background below it, the comets in
// its movie box.
int RunStartUp(int reportFd, double spawnTime, bool bIntro, char** argv)
{
    g_reportFd = reportFd;
    g_spawnTime = spawnTime;
    platform::SetCommandLine(1, argv);
    RegisterEngine();
    RegisterGame();
    if (!bIntro)
        GetWorldSeams().app.CreateFirstScreen = []() -> CGameActionLayer* { return new CMainScreen(false); };
    g_present = GetWorldSeams().scene.Present;
    if (!g_present)
        return 2;
    GetWorldSeams().scene.Present = PresentAndReport;

    auto app = std::make_unique<CWinGameApp>();
    g_app = app.get();
    app->LoadSettings();
    app->GetSettings()->m_video.m_fullScreen = 0;
    if (!app->RegisterWindowClass() || !app->CreateGameWindow(platform::SW_SHOWNORMAL) || !Pump() ||
        !app->Initialize())
        return 3;
    if (auto* world = dynamic_cast<CKWBWorld*>(app->GetWorld()); world && !bIntro)
        world->ShowShellBackground(false);
    while (Pump() && app->Tick())
        platform::WaitMessage(app->GetIdleMilliseconds());
    app->Shutdown();
    Pump();
    g_app = nullptr;
    app.reset();
    platform::ReleaseWindowClassClaims();
    return g_menuPresented ? 0 : 4;
}

// --- the parent: one timed start per iteration ------------------------------------------------

std::string GameFolder()
{
    // build/<config>/bench/bench_StartUpBench -> build/<config>/src/main
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "src" / "main").string();
}

// A folder holding a copy of the game's data and the home the game writes its settings into.
class StartFolder
{
public:
    StartFolder()
    {
        char pattern[] = "/tmp/zentaro-startup-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~StartFolder()
    {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    StartFolder(const StartFolder&) = delete;
    StartFolder& operator=(const StartFolder&) = delete;

    bool Fill()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path + "/data", error);
        std::filesystem::remove_all(m_path + "/home", error);
        std::filesystem::create_directories(m_path + "/home/run", error);
        std::filesystem::copy(GameFolder() + "/data", m_path + "/data", std::filesystem::copy_options::recursive,
                              error);
        if (error)
            return false;
        std::ofstream rez(m_path + "/data/Rez.ini", std::ios::trunc);
        rez << "[VideoResolution]\nWidth=" << WIDTH << "\nHeight=" << HEIGHT << "\n";
        return bool(rez);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Starts the game in the folder and waits for its menu frame and its end; false when it failed.
bool TimeOneStart(const std::string& folder, bool bIntro, StartTimes& times)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::vector<std::string> env = {"HOME=" + folder + "/home", "XDG_RUNTIME_DIR=" + folder + "/home/run",
                                    "ALSOFT_DRIVERS=null"};
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_", 0) != 0 && text.rfind("ALSOFT_DRIVERS=", 0) != 0)
            env.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    char spawnTime[64];
    std::snprintf(spawnTime, sizeof(spawnTime), "%.9f", MonotonicSeconds());
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string childSwitch = CHILD_SWITCH;
    std::string fd = std::to_string(fds[1]);
    std::string spawned = spawnTime;
    std::string mode = bIntro ? "intro" : "menu";
    char* argv[] = {exe.data(), childSwitch.data(), fd.data(), spawned.data(), mode.data(), nullptr};

    // The log goes to a file (the terminal's speed is not the game's); the data is found through
    // the working folder.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder + "/start.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::error_code error;
    const std::filesystem::path previous = std::filesystem::current_path(error);
    std::filesystem::current_path(folder, error);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    std::filesystem::current_path(previous, error);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (result != 0)
    {
        close(fds[0]);
        return false;
    }
    const bool reported = read(fds[0], &times, sizeof(times)) == sizeof(times);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One start per iteration; "First" on a fresh copy of the data each time, "Again" on one that a
// start has already run in.
void RunStarts(benchmark::State& state, bool bFreshEachTime, bool bIntro)
{
    StartFolder folder;
    if (folder.Path().empty() || !folder.Fill())
    {
        state.SkipWithError("the sample data could not be copied (build the target game_data)");
        return;
    }
    StartTimes times;
    if (!bFreshEachTime && !TimeOneStart(folder.Path(), bIntro, times))
    {
        state.SkipWithError("the game did not start (see start.log in the folder)");
        return;
    }
    double cpu = 0.0;
    double firstWall = 0.0;
    double firstCpu = 0.0;
    for (auto _ : state)
    {
        if (bFreshEachTime)
        {
            state.PauseTiming();
            folder.Fill();
            state.ResumeTiming();
        }
        if (!TimeOneStart(folder.Path(), bIntro, times))
        {
            state.SkipWithError("the game did not start");
            return;
        }
        state.SetIterationTime(times.menuWall);
        cpu += times.menuCpu;
        firstWall += times.firstWall;
        firstCpu += times.firstCpu;
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    if (bIntro)
    {
        // The intro's first frame comes once the menu behind it is set up.
        state.counters["first_frame_s"] = benchmark::Counter(firstWall, benchmark::Counter::kAvgIterations);
        state.counters["first_frame_cpu_s"] = benchmark::Counter(firstCpu, benchmark::Counter::kAvgIterations);
    }
}

void BM_StartUpFirst(benchmark::State& state)
{
    RunStarts(state, true, false);
}
BENCHMARK(BM_StartUpFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_StartUpAgain(benchmark::State& state)
{
    RunStarts(state, false, false);
}
BENCHMARK(BM_StartUpAgain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// The whole start as the player sees it: the five clips play to their ends by themselves.
void BM_StartUpWithIntro(benchmark::State& state)
{
    RunStarts(state, false, true);
}
BENCHMARK(BM_StartUpWithIntro)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

// The benchmark's own main: the same program is the game started for each measurement.
int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], CHILD_SWITCH) == 0)
        return RunStartUp(std::atoi(argv[2]), std::atof(argv[3]), std::strcmp(argv[4], "intro") == 0, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
