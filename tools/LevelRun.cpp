// level_run: loads a level text into the engine's world and runs it. The engine registers itself as
// the game does (without the game show's world and screens), the application starts headless when
// there is no display, the level layer runs the world's level, and frames advance on a fixed clock
// of 1/30 s. The working folder is the game folder: the level's paths are relative to it.
#include "ToolOptions.h"
#include "anim/AnimSeams.h"
#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/SessionManager.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "effects/EffectsSeams.h"
#include "image/Material.h"
#include "level/GameLevel.h"
#include "level/LevelLayer.h"
#include "level/RegisterLevel.h"
#include "media/MediaSeams.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/VBGeometry.h"
#include "params/ParamSeams.h"
#include "physics/PhysicsSeams.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"
#include "render/RenderSeams.h"
#include "render/SceneDrawContext.h"
#include "scene/Polyhedron.h"
#include "terrain/TerrainSeams.h"
#include "ui/UISeams.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace
{

constexpr const char* USAGE =
    "usage: level_run <level file> [frames = 90] [shot.bmp]\n"
    "Loads the level text into a headless world from the current folder (the game folder), runs the\n"
    "frames at 1/30 s each and, when a file is named, saves the last frame there as a bitmap.\n";

constexpr int32_t DEFAULT_FRAMES = 90;
constexpr int64_t FRAMES_PER_SECOND = 30;
constexpr int32_t WINDOW_WIDTH = 640;
constexpr int32_t WINDOW_HEIGHT = 480;

// The frame clock, counted in frames.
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

// The application with default settings that it never saves: a run leaves the user's settings alone.
class CLevelRunApp : public CWinGameApp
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
        m_windowWidth = video.m_width = WINDOW_WIDTH;
        m_windowHeight = video.m_height = WINDOW_HEIGHT;
    }
};

// What the engine registers at start-up.
void RegisterEngine()
{
    InstallAppSeams();
    InstallInputSeams();
    RegisterSessionSeams();
    RegisterParamSeams();
    RegisterMediaSeams();
    RegisterSceneFrustumHooks();
    RegisterRenderer();
    RegisterMeshGeometry();
    RegisterVBGeometry();
    RegisterImageAssetTypes();
    RegisterAnimation();
    RegisterPhysics();
    RegisterShadedMeshAssetType();
    RegisterUserInterface();
    RegisterTerrain();
    RegisterEffects();
    RegisterLevel();
}

bool ReadWholeFile(const char* path, std::string& out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    out = text.str();
    return bool(file) || file.eof();
}

} // namespace

int main(int argc, char** argv)
{
    if (int exitCode = ReadToolOptions(argc, argv, "level_run", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    if (argc < 2 || argc > 4)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    int32_t frames = DEFAULT_FRAMES;
    if (argc >= 3)
    {
        char* end = nullptr;
        const long count = std::strtol(argv[2], &end, 10);
        if (!end || *end != '\0' || count < 1 || count > 1000000)
        {
            std::fprintf(stderr, "level_run: %s is no frame count\n", argv[2]);
            return TOOL_EXIT_USAGE;
        }
        frames = int32_t(count);
    }
    const char* shot = argc == 4 ? argv[3] : nullptr;
    if (shot)
    {
        // A shot left by an earlier run must not stand in for this one.
        std::error_code error;
        std::filesystem::remove(shot, error);
    }
    std::string text;
    if (!ReadWholeFile(argv[1], text))
    {
        std::fprintf(stderr, "level_run: cannot read the level file %s\n", argv[1]);
        return 1;
    }

    // Headless unless a display is there; sound on the null output unless chosen otherwise.
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!std::getenv("ALSOFT_DRIVERS"))
        setenv("ALSOFT_DRIVERS", "null", 1);
    platform::SetCommandLine("level_run");
    RegisterEngine();
    GetWorldSeams().app.CreateFirstScreen = []() -> CGameActionLayer* { return new CLevelLayer(); };

    auto app = std::make_unique<CLevelRunApp>();
    app->LoadSettings();
    if (!app->RegisterWindowClass() || !app->CreateGameWindow(platform::SW_SHOWNORMAL))
    {
        std::fputs("level_run: no window could be opened\n", stderr);
        return 1;
    }
    Pump();
    if (!app->Initialize())
    {
        std::fputs("level_run: the engine did not start\n", stderr);
        app->Shutdown();
        return 1;
    }
    Pump();
    app->SetCounterSource(ReadFrameClock, FRAMES_PER_SECOND);

    CGameWorld* world = app->GetWorld();
    if (!world || !world->LoadLevel(text.c_str(), 0, false))
    {
        std::fprintf(stderr, "level_run: %s did not load\n", argv[1]);
        app->Shutdown();
        return 1;
    }
    // A level that offers cameras is watched through its first one.
    auto* level = dynamic_cast<CGameLevel*>(world->GetLevel());
    if (level && level->GetActiveCameraIndex() < 0 && !level->GetCameras().empty())
        level->SetActiveCamera(0);
    std::printf("level_run: loaded %s\n", argv[1]);

    const auto& rasterizer = GetWorldSeams().rasterizer;
    for (int32_t frame = 0; frame < frames; ++frame)
    {
        if (shot && frame + 1 == frames && rasterizer.RequestScreenshot && rasterizer.GetAttached)
            rasterizer.RequestScreenshot(rasterizer.GetAttached(world->GetSceneDrawContext()), shot);
        ++g_frame;
        app->Tick();
        Pump();
    }
    std::printf("level_run: ran %d frames\n", frames);
    app->Shutdown();
    Pump();
    // The shot is saved while the last frame is shown; a folder that is missing or cannot be written
    // leaves no file, which must not pass for success.
    if (shot && !std::filesystem::is_regular_file(shot))
    {
        std::fprintf(stderr, "level_run: could not write the screenshot %s\n", shot);
        return 1;
    }
    return 0;
}
