// The sample level's frames with faces seen edge-on, against its default view. The level runs as
// level_run runs it (the engine registered as the game does, the level layer, a fixed clock of
// 1/30 s a frame, 640 x 480 headless) on a copy of this build's sample data, one frame an
// iteration after two that upload and composite the ground. The views: the default one; the patch
// ground moved across the start camera's eye (`PatchOrigin = 0, 0, 0`, what a mistyped origin
// falls back to, and `0, 0, -0.2`), where its sections lie at grazing angles; and the start camera
// moved to grass height over the lawn, along the rooms' north wall, and into the first room along
// its floor and under its roof, the sky's rim at the horizon in each. Each view reports "ratio", its
// CPU time a frame over the default view's. llvmpipe rasterizes on the calling thread
// (LP_NUM_THREADS=0 unless the environment sets it), so that the CPU time holds the drawing.
#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "level/GameLevel.h"
#include "level/LevelLayer.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Window.h"
#include "scene/ObserverCam.h"
#include "startup/StartUp.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace
{

constexpr int32_t WIDTH = 640;
constexpr int32_t HEIGHT = 480;
constexpr int64_t FRAMES_PER_SECOND = 30;
constexpr int32_t WARM_UP_FRAMES = 2;
// Frames of the first second: the cut scene that takes the camera away starts after it.
constexpr int32_t TIMED_FRAMES = 10;
constexpr const char* LEVEL_FILE = "data/levels/sample/Sample.level";

int64_t g_frame = 0;
int64_t ReadFrameClock()
{
    return g_frame;
}

void Pump()
{
    platform::MSG message;
    while (platform::PeekMessage(message))
        platform::DispatchMessageA(message);
}

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// build/<config>/bench/bench_EdgeOnFramesBench -> build/<config>/src/main
std::string GameFolder()
{
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "src" / "main").string();
}

// The text with the key's line given the value, or the text as it was when the key is missing.
std::string WithKey(const std::string& text, const std::string& key, const std::string& value)
{
    const size_t at = text.find("\n" + key + " =");
    if (at == std::string::npos)
        return text;
    const size_t end = text.find('\n', at + 1);
    return text.substr(0, at + 1) + key + " = " + value + (end == std::string::npos ? "" : text.substr(end));
}

// The text without the key: its line, or its block ("Key = {" to the line "}").
std::string WithoutKey(const std::string& text, const std::string& key)
{
    const size_t at = text.find("\n" + key + " =");
    if (at == std::string::npos)
        return text;
    const bool block = text.compare(at + key.size() + 3, 2, " {") == 0;
    const size_t end = text.find(block ? "\n}" : "\n", at + 1);
    return end == std::string::npos ? text.substr(0, at)
                                    : text.substr(0, at) + text.substr(end + (block ? 2 : 0));
}

// What a view changes: the ground's origin (with a ground cache and light map of its own), or where
// the start camera stands, still looking east (the intro's cut scene, whose camera the level
// starts with, and the script that plays it again then left out).
struct View
{
    const char* origin = nullptr;
    const char* tag = nullptr;
    bool moveCamera = false;
    C3DVector eye;
};

// The application with default settings that it never saves, as level_run's.
class CBenchApp : public CWinGameApp
{
public:
    void LoadSettings() override
    {
        m_settings = std::make_unique<CGameSettings>();
        SetSettings(m_settings.get());
        m_settings->SetDefaultBindings();
        CVideoSettings& video = m_settings->m_video;
        video.ResetQuality();
        video.m_optionFlags &= ~VIDEO_OPTION_BIT1;
        video.m_fullScreen = 0;
        m_windowWidth = video.m_width = WIDTH;
        m_windowHeight = video.m_height = HEIGHT;
    }
};

// The engine started once on a copy of the sample data, for every view; shut down by main while
// everything the level uses still lives.
class SampleLevelRun
{
public:
    SampleLevelRun();
    ~SampleLevelRun()
    {
        if (m_app)
        {
            m_app->Shutdown();
            Pump();
        }
    }
    SampleLevelRun(const SampleLevelRun&) = delete;
    SampleLevelRun& operator=(const SampleLevelRun&) = delete;

    bool Ready() const { return m_ready; }

    // Loads the level as the view changes it and runs the frames that upload it; false when it
    // does not load.
    bool Load(const View& view)
    {
        std::string text = m_text;
        if (view.moveCamera)
            text = WithoutKey(WithoutKey(text, "CutScenes"), "LogicScript");
        if (view.origin)
        {
            text = WithKey(text, "PatchOrigin", view.origin);
            text = WithKey(text, "ProceduralGroundCache",
                           std::string("data/levels/sample/ground_") + view.tag + ".cache");
            text = WithKey(text, "PatchLightmapFile",
                           std::string("data/levels/sample/ground_") + view.tag + "_LtMap.mob");
        }
        CGameWorld* world = m_app->GetWorld();
        SetNextLevelFileName(LEVEL_FILE);
        if (!world || !world->LoadLevel(text.c_str(), 0, false))
            return false;
        auto* level = dynamic_cast<CGameLevel*>(world->GetLevel());
        if (!level)
            return false;
        if (level->GetActiveCameraIndex() < 0 && !level->GetCameras().empty())
            level->SetActiveCamera(0);
        CGenericCam* camera = level->GetActiveCamera();
        if (view.moveCamera && camera)
        {
            CXForm xform = camera->m_camera.GetXForm();
            xform.m_position = view.eye;
            camera->m_camera.SetXForm(xform);
        }
        for (int32_t i = 0; i < WARM_UP_FRAMES; ++i)
            Frame();
        return true;
    }
    void Frame()
    {
        ++g_frame;
        m_app->Tick();
        Pump();
    }

private:
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_current;
    std::unique_ptr<CBenchApp> m_app;
    std::string m_text;
    bool m_ready = false;
};

SampleLevelRun::SampleLevelRun()
{
    std::error_code error;
    std::filesystem::copy(GameFolder() + "/data", m_folder / "data", std::filesystem::copy_options::recursive,
                          error);
    std::ifstream file(m_folder / LEVEL_FILE, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    m_text = text.str();
    if (error || m_text.empty())
        return;
    m_current = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("LP_NUM_THREADS", "0", 0);
    RegisterEngine();
    GetWorldSeams().app.CreateFirstScreen = []() -> CGameActionLayer* { return new CLevelLayer(); };
    m_app = std::make_unique<CBenchApp>();
    m_app->LoadSettings();
    if (!m_app->RegisterWindowClass() || !m_app->CreateGameWindow(platform::SW_SHOWNORMAL))
        return;
    Pump();
    if (!m_app->Initialize())
        return;
    Pump();
    m_app->SetCounterSource(ReadFrameClock, FRAMES_PER_SECOND);
    // A level's scripts and meshes may name the cues of any bank, as in level_run.
    const auto& sound = GetWorldSeams().sound;
    if (CSoundManDX8* manager = m_app->GetWorld() ? m_app->GetWorld()->GetSoundManager() : nullptr;
        manager && sound.LoadBank)
        sound.LoadBank(manager, nullptr, true);
    m_ready = true;
}

SampleLevelRun* g_run = nullptr;

// CPU seconds of a frame of the default view.
double g_defaultFrameSeconds = 0.0;

void BM_Frame(benchmark::State& state, View view)
{
    if (!g_run)
        g_run = new SampleLevelRun();
    SampleLevelRun& run = *g_run;
    if (!run.Ready())
    {
        state.SkipWithError("the engine did not start on the sample data (build the target game_data)");
        return;
    }
    // The default view first, when it was not run on its own.
    if (g_defaultFrameSeconds == 0.0 && view.tag)
    {
        if (!run.Load(View{}))
        {
            state.SkipWithError("the sample level did not load");
            return;
        }
        const double start = ThreadCpuSeconds();
        for (int32_t i = 0; i < TIMED_FRAMES; ++i)
            run.Frame();
        g_defaultFrameSeconds = (ThreadCpuSeconds() - start) / TIMED_FRAMES;
    }
    if (!run.Load(view))
    {
        state.SkipWithError("the sample level did not load");
        return;
    }
    const double start = ThreadCpuSeconds();
    for (auto _ : state)
        run.Frame();
    const double frameSeconds = (ThreadCpuSeconds() - start) / double(state.iterations());
    if (!view.tag)
        g_defaultFrameSeconds = frameSeconds;
    state.counters["ratio"] = frameSeconds / g_defaultFrameSeconds;
}

BENCHMARK_CAPTURE(BM_Frame, default_view, View{})->Iterations(TIMED_FRAMES)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, ground_origin_0_0_0, View{"0, 0, 0", "origin0", false, C3DVector()})
    ->Iterations(TIMED_FRAMES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, ground_origin_0_0_minus_0_2, View{"0, 0, -0.2", "origin02", false, C3DVector()})
    ->Iterations(TIMED_FRAMES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, grass_height_over_the_lawn,
                  View{nullptr, "lawn", true, C3DVector(-14.0f, 5.0f, 0.05f)})
    ->Iterations(TIMED_FRAMES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, along_the_north_wall, View{nullptr, "wall", true, C3DVector(1.0f, 10.9f, 2.0f)})
    ->Iterations(TIMED_FRAMES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, room_floor, View{nullptr, "floor", true, C3DVector(0.5f, 5.0f, 0.05f)})
    ->Iterations(TIMED_FRAMES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, room_roof, View{nullptr, "roof", true, C3DVector(0.5f, 5.0f, 3.95f)})
    ->Iterations(TIMED_FRAMES)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    delete g_run;
    g_run = nullptr;
    benchmark::Shutdown();
    return 0;
}
