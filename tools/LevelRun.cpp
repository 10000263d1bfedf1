// level_run: loads a level text into the engine's world and runs it. The engine registers itself as
// the game does (without the game show's world and screens), the application starts headless when
// there is no display, the level layer runs the world's level, and frames advance on a fixed clock
// of 1/30 s. The working folder is the game folder: the level's paths are relative to it. Ctrl+C and
// SIGTERM end the run between two frames, without a shot.
#include "ToolOptions.h"
#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "image/GenericDib.h"
#include "level/GameLevel.h"
#include "level/LevelLayer.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"
#include "render/SceneDrawContext.h"
#include "scene/ObserverCam.h"
#include "startup/StartUp.h"

#include <png.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr const char* USAGE =
    "usage: level_run [--debug] [--view <view>] [--light-build <metres>] <level file> [frames = 90]\n"
    "                 [shot.bmp | shot.png]\n"
    "Loads the level text into a headless world from the current folder (the game folder), runs the\n"
    "frames at 1/30 s each and, when a file is named, saves the last frame there as a BMP or PNG\n"
    "picture, by the name's ending.\n"
    "  --debug        turns the engine debug switch on (the game's own switch word QvfVkeyd on the\n"
    "                 command line), so the level's debug keys work in a window: Ctrl+Shift+F10\n"
    "                 steps through the debug views, Ctrl+Shift+F9 shows the lights, Ctrl+Shift+F4\n"
    "                 to F7 compute the light data, Ctrl+Shift+F11 draws wireframe, F8 freezes the\n"
    "                 culling camera and shows what it lets through\n"
    "  --view <view>  turns the debug switch on and draws one debug view from the first frame on:\n"
    "                 0 collision, 1 visible boxes, 2 hierarchy boxes, 3 octree nodes, 4 ground\n"
    "                 detail, lights the lights, cull the culling camera frozen at the start view\n"
    "                 with the volumes it lets through\n"
    "  --light-build <metres>  computes and writes the level's light data once it has loaded, as\n"
    "                 Ctrl+Shift+F4 to F7 do, at that many metres per texel in textures of 64 texels\n"
    "                 a side, then runs the frames\n"
    "Ctrl+C or SIGTERM ends the run before its next frame: no shot is written and the exit code is\n"
    "128 plus the signal's number (130, 143).\n";

// The game's own word that turns every debug switch on.
constexpr const char* DEBUG_SWITCH_WORD = "QvfVkeyd";
// The --view value of the lights' view.
constexpr const char* LIGHTS_VIEW = "lights";
// The --view value of the frozen culling camera.
constexpr const char* CULL_VIEW = "cull";
constexpr int32_t NO_VIEW = -1;
constexpr int32_t LIGHTS_VIEW_NUMBER = LEVEL_DEBUG_VIEWS;
constexpr int32_t CULL_VIEW_NUMBER = LEVEL_DEBUG_VIEWS + 1;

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

// The first stop signal asks the frame loop to end; a second one (a load that hangs) ends the
// process at once, as the signal would without a handler.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signal)
{
    if (g_stopSignal != 0)
    {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_stopSignal = signal;
}

// Installed before the window library starts: it keeps a handler it finds in place of its own.
void InstallStopHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM})
        sigaction(signal, &action, nullptr);
}

bool EndsWithNoCase(const std::string& text, const char* ending)
{
    const size_t length = std::strlen(ending);
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, ending) == 0;
}

// The options before the arguments are taken; TOOL_OPTIONS_READ to go on, else the exit code.
struct RunOptions
{
    bool m_debug = false;
    int32_t m_view = NO_VIEW;
    float m_lightBuild = 0.0f; // metres per texel; 0 for no light build
};

// The side of the light build's textures: small enough for a quick run.
constexpr int32_t LIGHT_BUILD_TEXTURE_SIZE = 64;

int ReadRunOptions(int& argc, char** argv, RunOptions& options)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--debug") == 0)
        {
            options.m_debug = true;
            continue;
        }
        if (std::strcmp(argv[i], "--light-build") == 0)
        {
            const char* value = i + 1 < argc ? argv[++i] : nullptr;
            char* end = nullptr;
            const float metres = value ? std::strtof(value, &end) : 0.0f;
            if (!value || !*value || !end || *end != '\0' || !(metres > 0.0f) || !std::isfinite(metres))
            {
                std::fprintf(stderr, "level_run: --light-build takes metres per texel above 0, not '%s'\n%s",
                             value ? value : "", USAGE);
                return TOOL_EXIT_USAGE;
            }
            options.m_lightBuild = metres;
            continue;
        }
        if (std::strcmp(argv[i], "--view") == 0)
        {
            const char* value = i + 1 < argc ? argv[++i] : nullptr;
            char* end = nullptr;
            const long number = value ? std::strtol(value, &end, 10) : -1;
            if (value && strcasecmp(value, LIGHTS_VIEW) == 0)
                options.m_view = LIGHTS_VIEW_NUMBER;
            else if (value && strcasecmp(value, CULL_VIEW) == 0)
                options.m_view = CULL_VIEW_NUMBER;
            else if (value && *value && end && *end == '\0' && number >= 0 && number < LEVEL_DEBUG_VIEWS)
                options.m_view = int32_t(number);
            else
            {
                std::fprintf(stderr, "level_run: --view takes 0 to %d, %s or %s, not '%s'\n%s",
                             LEVEL_DEBUG_VIEWS - 1, LIGHTS_VIEW, CULL_VIEW, value ? value : "", USAGE);
                return TOOL_EXIT_USAGE;
            }
            options.m_debug = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    return ReadToolOptions(argc, argv, "level_run", USAGE);
}

// The BMP the renderer saved, written again as a PNG file; false with a line when it fails.
bool WritePngFromBitmap(const std::string& bitmapPath, const char* pngPath)
{
    std::string bytes;
    if (!ReadWholeFile(bitmapPath.c_str(), bytes) || bytes.empty())
        return false;
    QZGenericDibImpl bitmap(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    int32_t width = 0;
    int32_t height = 0;
    bitmap.GetSize(&width, &height);
    if (width <= 0 || height <= 0)
        return false;
    // Rows of red, green and blue bytes, top row first; the library answers 0x00BBGGRR.
    const uint32_t stride = uint32_t(width) * 3;
    std::vector<uint8_t> pixels(size_t(stride) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const uint32_t colour = uint32_t(bitmap.GetPixel(x, y));
            uint8_t* pixel = &pixels[size_t(y) * stride + size_t(x) * 3];
            pixel[0] = uint8_t(colour);
            pixel[1] = uint8_t(colour >> 8);
            pixel[2] = uint8_t(colour >> 16);
        }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = PNG_FORMAT_RGB;
    const bool ok =
        png_image_write_to_file(&image, pngPath, 0, pixels.data(), png_int_32(stride), nullptr) != 0;
    if (!ok)
        std::fprintf(stderr, "level_run: %s\n", image.message);
    png_image_free(&image);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    RunOptions options;
    if (int exitCode = ReadRunOptions(argc, argv, options); exitCode != TOOL_OPTIONS_READ)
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
    const bool bPng = shot && EndsWithNoCase(shot, ".png");
    if (shot && !bPng && !EndsWithNoCase(shot, ".bmp"))
    {
        std::fprintf(stderr, "level_run: the shot %s must be named .bmp or .png\n", shot);
        return TOOL_EXIT_USAGE;
    }
    // The renderer saves bitmaps: a PNG shot is saved beside its name first, then converted.
    const std::string savedShot = bPng ? std::string(shot) + ".part.bmp" : std::string(shot ? shot : "");
    std::error_code error;
    if (shot)
    {
        // A shot left by an earlier run must not stand in for this one.
        std::filesystem::remove(shot, error);
        std::filesystem::remove(savedShot, error);
    }
    // What is no level is refused before the engine starts: a run of nothing must not pass.
    if (std::filesystem::is_directory(argv[1], error))
    {
        std::fprintf(stderr, "level_run: the level file %s is a folder, not a file\n", argv[1]);
        return 1;
    }
    std::string text;
    if (!ReadWholeFile(argv[1], text))
    {
        std::fprintf(stderr, "level_run: cannot read the level file %s\n", argv[1]);
        return 1;
    }
    if (text.empty())
    {
        std::fprintf(stderr, "level_run: the level file %s is empty\n", argv[1]);
        return 1;
    }
    if (!NamesAnyLevelKey(text.c_str()))
    {
        std::fprintf(stderr, "level_run: the level file %s names no level key\n", argv[1]);
        return 1;
    }

    InstallStopHandlers();
    // Headless unless a display is there; sound on the null output unless chosen otherwise.
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!std::getenv("ALSOFT_DRIVERS"))
        setenv("ALSOFT_DRIVERS", "null", 1);
    // The world reads its debug switches from the command line when it starts.
    platform::SetCommandLine(options.m_debug ? std::string("level_run ") + DEBUG_SWITCH_WORD : "level_run");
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
    // The game loads only its own banks at start-up, but a level's scripts and meshes may name the
    // cues of any bank of the game folder, and they are looked up by name as the level is read.
    const auto& sound = GetWorldSeams().sound;
    if (CSoundManDX8* manager = app->GetWorld() ? app->GetWorld()->GetSoundManager() : nullptr;
        manager && sound.LoadBank)
        sound.LoadBank(manager, nullptr, true);

    CGameWorld* world = app->GetWorld();
    // The level's lines name the file they are about.
    SetNextLevelFileName(argv[1]);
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
    if (level && options.m_view == LIGHTS_VIEW_NUMBER)
        level->SetLightingDebug(true);
    else if (level && options.m_view == CULL_VIEW_NUMBER)
        level->SetCullCamera(&level->GetActiveCamera()->m_camera);
    else if (level && options.m_view != NO_VIEW)
        level->SetDebugDrawMode(options.m_view);
    std::printf("level_run: loaded %s\n", argv[1]);
    std::fflush(stdout);
    if (level && options.m_lightBuild > 0.0f)
        level->GenerateLightData(options.m_lightBuild, LIGHT_BUILD_TEXTURE_SIZE, 0, 1);

    const auto& rasterizer = GetWorldSeams().rasterizer;
    int32_t ran = 0;
    for (; ran < frames && g_stopSignal == 0; ++ran)
    {
        if (shot && ran + 1 == frames && rasterizer.RequestScreenshot && rasterizer.GetAttached)
            rasterizer.RequestScreenshot(rasterizer.GetAttached(world->GetSceneDrawContext()),
                                         savedShot.c_str());
        ++g_frame;
        app->Tick();
        Pump();
    }
    const int stopSignal = g_stopSignal;
    if (stopSignal != 0)
        std::printf("level_run: stopped by signal %d after %d frames\n", stopSignal, ran);
    else
        std::printf("level_run: ran %d frames\n", frames);
    std::fflush(stdout);
    app->Shutdown();
    Pump();
    if (stopSignal != 0)
    {
        // A shot taken while the signal came in is not the run's last frame.
        if (shot)
        {
            std::filesystem::remove(savedShot, error);
            std::filesystem::remove(shot, error);
        }
        return 128 + stopSignal;
    }
    // The shot is saved while the last frame is shown; a folder that is missing or cannot be written
    // leaves no file, which must not pass for success.
    if (shot && !std::filesystem::is_regular_file(savedShot))
    {
        std::fprintf(stderr, "level_run: could not write the screenshot %s\n", shot);
        return 1;
    }
    if (bPng)
    {
        const bool ok = WritePngFromBitmap(savedShot, shot);
        std::filesystem::remove(savedShot, error);
        if (!ok)
        {
            std::filesystem::remove(shot, error);
            std::fprintf(stderr, "level_run: could not write the screenshot %s\n", shot);
            return 1;
        }
    }
    return 0;
}
