/*
 * Runs the process from start-up to exit: it turns away a second instance, loads the settings,
 * opens the window, builds the world with its sound, rasterizer and first screen, then alternates
 * message pumping with Tick until one of them returns false. Sound, drawing and screens are
 * reached through the function pointers of GetWorldSeams, so the game can also run silent or
 * undrawn. The window procedure finds the application through g_app, and a failed start travels to
 * WinMain as m_exitCode. The problem reporters share lists of file names under one lock, which
 * decide whether a line goes to standard error or just to the log.
 */
#include "app/GameApp.h"

#include "app/GameWorld.h"
#include "app/InputSamplers.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Files.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Profiler.h"
#include "core/PropertyText.h"
#include "core/SourceDataSet.h"
#include "platform/crt/Random.h"
#include "platform/sdl/Video.h"
#include "platform/win32/Files.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"
#include "platform/winmm/Time.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Set by the CWinGameApp constructor and cleared by its destructor. It is null outside that span,
// so the window procedure and the accessors test it first.
CWinGameApp* g_app = nullptr;

constexpr int32_t MEMORY_CATEGORY_SOUND = 15;
constexpr const char* SOUND_BANKS[] = {"misc", "talbo_1", "talbo_2", "talbo_3"};

constexpr int32_t FULL_SCREEN_CREATE_WIDTH = 1600;
constexpr int32_t FULL_SCREEN_CREATE_HEIGHT = 1200;

// Device limits of the rasterizer step (decimal bytes, as the warnings count them).
constexpr uint32_t LARGE_TEXTURE_SIZE = 512;
// Decimal limits leave room below the binary sizes: a card reporting 32 MiB (33,554,432 bytes) is
// not low, and one reporting 24 MiB (25,165,824) is low but not very low.
constexpr uint32_t LOW_TEXTURE_MEMORY = 32000000;
constexpr uint32_t VERY_LOW_TEXTURE_MEMORY = 24000000;
constexpr int32_t VERY_LOW_TEXTURE_MEGS = 24;
constexpr uint32_t D3DPTEXTURECAPS_POW2 = 0x2;
constexpr uint32_t D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100;
constexpr int MESSAGE_BOX_CANCEL = 2;
// Nothing runs in the background; messages (the focus coming back among them) end the wait early.
constexpr uint32_t BACKGROUND_IDLE_MS = 250;

// Texture-cache size classes, one per power-of-two size from 1 to 256 texels; a tenth class for
// 512 texels is added when texture memory allows.
constexpr float SIZE_CLASS_WEIGHTS[] = {0, 0, 16, 16, 20, 24, 28, 30, 32};
// Runs parallel to SIZE_CLASS_WEIGHTS: index n stands for 2^n texels, so index 4 is the 16-texel
// class with weight 20 and at most 64. Both lists must keep the same length.
constexpr int32_t SIZE_CLASS_MAX_COUNTS[] = {0, 0, 64, 64, 64, 64, 64, 64, 64};
constexpr float LARGE_CLASS_WEIGHT = 4;
constexpr int32_t LARGE_CLASS_MAX_COUNT = 4;
constexpr int32_t TEXTURE_CACHE_BUDGET_A = 120;
constexpr int32_t TEXTURE_CACHE_BUDGET_B = 600;
constexpr const char* COMPRESSION_TEST_CONTAINER = "data/ui/minigames/memory/memory_28cases_materials.mob";

// A positive whole number from the text, else 0 (no usable size).
int32_t ParseSize(const char* text)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Trailing text is accepted, so "800px" gives 800, while "abc", "0" and "-5" give 0. The
    // INT_MAX test protects the narrowing below where long is wider than 32 bits.
    if (end == text || value <= 0 || value > INT_MAX)
        return 0;
    return int32_t(value);
}

// Handles waiting messages; false once WM_QUIT arrives.
bool PumpMessages()
{
    platform::MSG message;
    // Drains the queue without blocking, so Tick gets its turn as soon as it is empty. WM_QUIT
    // ends the loop at once, and messages behind it are not dispatched.
    while (platform::PeekMessage(message))
    {
        if (message.message == platform::WM_QUIT)
            return false;
        platform::TranslateMessage(message);
        platform::DispatchMessageA(message);
    }
    return true;
}

// The arguments after the program path: a path's slashes would read as a comment to the key search.
const char* SkipProgramPath(const char* commandLine)
{
    // For "C:\My Games\game.exe" -safemode, with the path in quotes, the result starts at the
    // space before -safemode. A command line without arguments gives an empty string.
    const char* p = commandLine;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '"')
    {
        ++p;
        // A backslash followed by a quote is stepped over as a pair, so an escaped quote does not
        // end the path.
        while (*p && *p != '"')
            p += (p[0] == '\\' && p[1] == '"') ? 2 : 1;
        if (*p)
            ++p;
    }
    // Takes an unquoted path, and also any text stuck to a closing quote, up to the next blank.
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    return p;
}

// Start-up ended before the game could show anything: the user learns why on standard error, in
// the video driver's terms rather than the device's.
void ReportVideoFailure(const char* what)
{
    // A display that is named but does not answer is the whole story: one line that names it.
    if (std::string display = platform::GetDisplayFailure(); !display.empty())
    {
        std::fprintf(stderr, "Zentaro %s: %s.\n", what, display.c_str());
        return;
    }
    std::string failure = platform::GetVideoFailure();
    std::fprintf(stderr, "Zentaro %s: %s.\n%s", what,
                 failure.empty() ? "the graphics device could not be made (see the log)" : failure.c_str(),
                 "SDL_VIDEODRIVER chooses the video driver: x11 or wayland on a desktop, offscreen without one.\n");
}

} // namespace

namespace
{

std::string WorkingFolder()
{
    // With an error code the call does not throw when the folder cannot be read; the reports then
    // show an empty folder name.
    std::error_code error;
    return std::filesystem::current_path(error).string();
}

} // namespace

// The line must bring its own newline, since fputs adds none. Passing it to DebugPrintf through
// "%s" keeps percent signs in file names literal.
void SayProblem(const char* line)
{
    DebugPrintf("%s", line);
    std::fputs(line, stderr);
}

// Renames the file to its own path plus DAMAGED_FILE_SUFFIX and says what happened. False means
// the file still lies under its old name. None of the three texts may be null, and a line too long
// for the buffer is cut.
bool SetAsideDamagedFile(const char* path, const char* why, const char* outcome)
{
    const std::string aside = std::string(path) + DAMAGED_FILE_SUFFIX;
    const bool moved = platform::RenameFile(path, aside.c_str());
    // Read directly after the rename, before another library call can overwrite it. The value has
    // a meaning just when the rename failed.
    const int error = errno;
    char line[DEBUG_PRINTF_BUFFER_SIZE];
    if (moved)
        std::snprintf(line, sizeof(line), "Zentaro: damaged file: \"%s\" %s; it is kept as \"%s\" and %s.\n", path,
                      why, aside.c_str(), outcome);
    else
        std::snprintf(line, sizeof(line),
                      "Zentaro: damaged file: \"%s\" %s and could not be set aside as \"%s\" (%s); it is left "
                      "as it is and %s.\n",
                      path, why, aside.c_str(), std::strerror(error), outcome);
    SayProblem(line);
    return moved;
}

namespace
{

// Standard error says a file's trouble once, whether a message box or a data line comes first:
// the files a box has said there, and those a data line has.
std::mutex g_saidLock;
// These lists and g_unsavedFiles are read and written under g_saidLock. They hold names in the
// form SaidName gives and are not emptied, so a file stays known for the life of the process.
std::vector<std::string> g_boxedFiles;
std::vector<std::string> g_reportedFiles;
// The files a line has said could not be written.
std::vector<std::string> g_unsavedFiles;

// The name a file is known by here: the content names files with either slash and in any case.
std::string SaidName(const char* path)
{
    // "Data\UI\Menu.mob" and "data/ui/menu.mob" both become "data/ui/menu.mob" and count as one
    // file. A null path becomes the empty name.
    std::string name = path ? path : "";
    for (char& c : name)
        c = c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Does not lock: the caller holds g_saidLock, and keeps it across Holds and Note so that two
// threads cannot both find a file new.
bool Holds(const std::vector<std::string>& files, const std::string& name)
{
    return std::find(files.begin(), files.end(), name) != files.end();
}

void Note(std::vector<std::string>& files, const std::string& name)
{
    if (!Holds(files, name))
        files.push_back(name);
}

} // namespace

// Whether the path exists picks the wording: "damaged" for a file that is there, "missing" for one
// that is not. The shown path gets forward slashes but keeps its case, unlike the name used for
// the lists.
void ReportDataProblem(const char* path, const char* outcome)
{
    std::string shown = path ? path : "";
    std::replace(shown.begin(), shown.end(), '\\', '/');
    const bool bThere = platform::PathExists(shown.c_str());
    char line[DEBUG_PRINTF_BUFFER_SIZE];
    std::snprintf(line, sizeof(line), "Zentaro: data %s: \"%s\" %s %s; %s.\n", bThere ? "damaged" : "missing",
                  shown.c_str(), bThere ? "could not be read in" : "not found in", WorkingFolder().c_str(), outcome);
    const std::string name = SaidName(path);
    bool bBoxed = false;
    {
        // The lock covers just the lists; formatting is done before it and output after it. The
        // name is noted even when a box came first, and from then on ShowFileMessageBox logs its
        // box for this file instead of opening it.
        std::lock_guard<std::mutex> hold(g_saidLock);
        bBoxed = Holds(g_boxedFiles, name);
        Note(g_reportedFiles, name);
    }
    // Two keys may name one missing file, each its own line; a box about the file said it already.
    if (bBoxed)
        DebugPrintf("%s", line);
    else
        SayProblem(line);
}

// InstallAppSeams registers this as the reporter for files that could not be written. Unlike
// ReportDataProblem, it sends a second line about the same file to the log alone.
void ReportUnsavedFile(const char* path, const char* outcome)
{
    std::string shown = path ? path : "";
    std::replace(shown.begin(), shown.end(), '\\', '/');
    char line[DEBUG_PRINTF_BUFFER_SIZE];
    std::snprintf(line, sizeof(line), "Zentaro: data not saved: \"%s\" could not be written in %s; %s.\n",
                  shown.c_str(), WorkingFolder().c_str(), outcome);
    const std::string name = SaidName(path);
    bool bSaid = false;
    {
        std::lock_guard<std::mutex> hold(g_saidLock);
        // Asked before the name is noted; the other way round, every file would look as if it had
        // been said already.
        bSaid = Holds(g_unsavedFiles, name);
        Note(g_unsavedFiles, name);
    }
    // Every load tries again: standard error hears of a file once.
    if (bSaid)
        DebugPrintf("%s", line);
    else
        SayProblem(line);
}

namespace
{
// A depth rather than a flag, so that leaving an inner scope does not end the outer one. Each
// thread has its own, so a reader on one thread does not silence the boxes of another.
thread_local int t_dataLineScopes = 0;
}

CDataLineScope::CDataLineScope()
{
    ++t_dataLineScopes;
}

// Must run on the thread that made the scope, because the counter it lowers belongs to the current
// thread.
CDataLineScope::~CDataLineScope()
{
    --t_dataLineScopes;
}

// Opens the box unless the file's trouble is covered elsewhere: by an open CDataLineScope on this
// thread, an earlier box or an earlier data line. A covered box goes to the log and returns
// MessageBoxOk, so the caller goes on as if the user had agreed. Without a path there is nothing
// to compare, and the box is shown each time.
int ShowFileMessageBox(const char* path, const char* text, const char* caption)
{
    bool bSaid = false;
    // The reader's data line names the file; the box would say the same without naming it.
    if (path && *path && t_dataLineScopes > 0)
        bSaid = true;
    else if (path && *path)
    {
        // A box held back by a scope does not come this way and is not noted as boxed. Otherwise
        // ReportDataProblem would take the file as said and keep its line from standard error.
        const std::string name = SaidName(path);
        std::lock_guard<std::mutex> hold(g_saidLock);
        bSaid = Holds(g_boxedFiles, name) || Holds(g_reportedFiles, name);
        Note(g_boxedFiles, name);
    }
    // The lock has been released by now, so other threads can report files while the box is open.
    if (!bSaid)
        return platform::MessageBox(text, caption);
    std::string shown = text ? text : "";
    // The log line adds its own newline, so those at the end of the box text are dropped.
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    DebugPrintf("MessageBox: %s: %s\n", caption ? caption : "", shown.c_str());
    return platform::MessageBoxOk;
}

// Keeps no list, so each call repeats its line on standard error. A null face or folder is shown
// as empty text.
void ReportMissingFontFace(const char* folder, const char* face, const char* outcome)
{
    char line[DEBUG_PRINTF_BUFFER_SIZE];
    std::snprintf(line, sizeof(line), "Zentaro: data missing: no font file of the face \"%s\" in \"%s\" in %s; %s.\n",
                  face ? face : "", folder ? folder : "", WorkingFolder().c_str(), outcome);
    SayProblem(line);
}

CGameApp* GetGameApp()
{
    return g_app;
}

CGameSettings* GetGameSettings()
{
    return g_app ? g_app->GetSettings() : nullptr;
}

CGameApp::CGameApp() : m_readCounter(platform::QueryPerformanceCounter) {}

CGameApp::~CGameApp()
{
    // The shared settings pointer is cleared here, before the members are destroyed and the object
    // it points to is freed. After Shutdown m_settings is empty and nothing is left to do.
    if (m_settings && GetSettings() == m_settings.get())
        SetSettings(nullptr);
}

void CGameApp::SetCounterSource(int64_t (*counter)(), int64_t frequency)
{
    // Tick divides by the frequency, so zero or less is refused together with a null counter, and
    // the present source stays.
    if (!counter || frequency <= 0)
        return;
    m_readCounter = counter;
    m_counterFrequency = frequency;
    // Takes a new starting point at once; a difference between readings of two unrelated counters
    // would mean nothing.
    m_lastCount = counter();
}

void CGameApp::Shutdown()
{
    // Tick, OnDestroy and WinMain can each call this in one run. The missing world makes the later
    // calls do nothing, so the quit message is posted once.
    if (!m_world)
        return;
    // The world goes first because it was given a pointer to the settings, which are freed further
    // down.
    m_world.reset();
    if (GetSettings() == m_settings.get())
        SetSettings(nullptr);
    m_settings.reset();
    DebugPrintf("Program should quit normally now...\n");
    platform::ShowCursor(true);
    // This is the WM_QUIT that makes PumpMessages return false and ends the main loop.
    platform::PostQuitMessage(0);
}

CWinGameApp::CWinGameApp()
{
    g_app = this;
}

CWinGameApp::~CWinGameApp()
{
    // Destroying the window sends WM_DESTROY, which reaches OnDestroy through g_app. That is why
    // g_app is cleared last, and why the class is unregistered after its window is gone.
    if (m_window)
        platform::DestroyWindow(m_window);
    m_window = nullptr;
    platform::UnregisterClassA(GAME_WINDOW_CLASS, m_instance);
    if (g_app == this)
        g_app = nullptr;
}

// Makes relative paths such as "data/ui/..." start at the executable's folder, so it must run
// before WinMain looks for the data folder and before the settings are loaded.
void CWinGameApp::SetWorkingDirectory()
{
    // The executable's own path: the command line's arguments may hold slashes of their own.
    std::string folder = platform::GetModuleFileName();
    size_t slash = folder.find_last_of("/\\");
    if (slash == std::string::npos)
        return;
    // "/opt/game/run" gives "/opt/game". For "/run" the slash itself is kept, since cutting at
    // position 0 would leave an empty path.
    folder.resize(slash == 0 ? 1 : slash);
    platform::SetCurrentFolder(folder.c_str());
}

void CWinGameApp::LoadSettings()
{
    m_settings = std::make_unique<CGameSettings>();
    SetSettings(m_settings.get());
    m_settings->Load();

    CVideoSettings& video = m_settings->m_video;
    video.ResetQuality();
    // Cleared after Load, so the bit is off here whatever the settings file held.
    video.m_optionFlags &= ~VIDEO_OPTION_BIT1;

    // The sign bit of the key state means the key is down now. Holding F12 while the game starts
    // switches between full screen and window.
    if (platform::GetAsyncKeyState(platform::VK_F12) < 0)
    {
        video.m_fullScreen = video.m_fullScreen ? 0 : 1;
        DebugPrintf(video.m_fullScreen ? "Switching to Fullscreen Mode!\n" : "Switching to Windowed Mode!\n");
        // Written before the sizes below are changed, so this save holds the new mode together
        // with the sizes that were loaded.
        m_settings->Save();
    }

    // The file's size applies in both modes. Without the file, a windowed game takes the
    // application's window size, while a full-screen game keeps the size from its settings.
    if (FileExists(REZ_INI_PATH))
    {
        char text[256];
        GetIniString("VideoResolution", "Width", "800", text, sizeof(text), REZ_INI_PATH);
        int32_t width = ParseSize(text);
        GetIniString("VideoResolution", "Height", "600", text, sizeof(text), REZ_INI_PATH);
        int32_t height = ParseSize(text);
        // One bad value replaces both: a width of 1024 with a height of "abc" gives the default
        // pair, not a mixture.
        if (width == 0 || height == 0)
        {
            DebugPrintf("CGameApp::LoadSettings -- Warning! %s holds no usable size; using %d x %d.\n", REZ_INI_PATH,
                        DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
            width = DEFAULT_WINDOW_WIDTH;
            height = DEFAULT_WINDOW_HEIGHT;
        }
        m_windowWidth = video.m_width = width;
        m_windowHeight = video.m_height = height;
    }
    else if (!video.m_fullScreen)
    {
        video.m_width = m_windowWidth;
        video.m_height = m_windowHeight;
    }
}

bool CWinGameApp::RegisterWindowClass()
{
    platform::WNDCLASSA windowClass;
    windowClass.style = platform::CS_HREDRAW | platform::CS_VREDRAW;
    windowClass.lpfnWndProc = GameWindowProc;
    windowClass.hInstance = m_instance;
    windowClass.lpszMenuName = GAME_WINDOW_CLASS;
    // WinMain looks for a window of this same class to detect a running instance, so the two uses
    // must keep one name.
    windowClass.lpszClassName = GAME_WINDOW_CLASS;
    return platform::RegisterClassA(windowClass);
}

bool CWinGameApp::CreateGameWindow(int showCommand)
{
    if (m_settings && m_settings->m_video.m_fullScreen)
    {
        // The true size follows once the rasterizer has chosen its display mode.
        m_window = platform::CreateWindowExA(0, GAME_WINDOW_CLASS, GAME_WINDOW_CLASS,
                                             platform::WS_POPUP | platform::WS_VISIBLE | platform::WS_SYSMENU, 0, 0,
                                             FULL_SCREEN_CREATE_WIDTH, FULL_SCREEN_CREATE_HEIGHT, nullptr, nullptr,
                                             m_instance, nullptr);
        if (!m_window)
            return false;
        platform::SetCursor(nullptr);
        showCommand = platform::SW_SHOWNORMAL;
    }
    else
    {
        // The edges are inclusive: 800 x 600 gives 0 to 799 and 0 to 599, and the + 1 below turns
        // them back into sizes. AdjustWindowRect adds the frame around them, so the inside keeps
        // the wanted size.
        platform::RECT rect{0, 0, m_windowWidth - 1, m_windowHeight - 1};
        platform::AdjustWindowRect(rect, platform::WS_OVERLAPPEDWINDOW, false);
        m_window = platform::CreateWindowExA(0, GAME_WINDOW_CLASS, GAME_WINDOW_CLASS, platform::WS_OVERLAPPEDWINDOW, 0,
                                             0, rect.right - rect.left + 1, rect.bottom - rect.top + 1, nullptr,
                                             nullptr, m_instance, nullptr);
        if (!m_window)
            return false;
    }
    platform::ShowWindow(m_window, showCommand);
    return true;
}

void CWinGameApp::OnActivate(void* window, uintptr_t)
{
    // Handled before the focus moves: the window is becoming active while it does not hold it yet.
    if (m_world)
        m_world->SetWindowActive(platform::GetFocus() != window);
}

void CWinGameApp::OnDestroy(void* window)
{
    // Forgotten here because the window is already going; otherwise the destructor would destroy
    // it a second time.
    if (window == m_window)
        m_window = nullptr;
    Shutdown();
}

bool CWinGameApp::Initialize()
{
    const CWorldSeams& seams = GetWorldSeams();
    CProfiler& profiler = GetProfiler();
    // Sections have to be closed on each way out: the failing returns below end "Initialize" and
    // stop the profiler with false, the good one with true.
    profiler.Start(PROFILE_LOADING, true);
    profiler.BeginSection("Initialize", PROFILE_LOADING);

    platform::srand(platform::timeGetTime());

    CGameWorld* world = seams.app.CreateGameWorld
                            ? seams.app.CreateGameWorld(m_window, m_instance, m_settings.get())
                            : nullptr;
    // Just the fallback world is given its Init here; a world from the seam is used as it was
    // returned.
    if (!world)
    {
        DebugPrintf("CGameApp::Initialize -- no game world registered; running the engine's world.\n");
        world = new CGameWorld();
        world->Init(m_window, m_instance, m_settings.get(), true);
    }
    // Must come before the three steps below: the sound manager is handed to this world, the
    // rasterizer is attached to its draw context and the first screen joins its layers.
    m_world.reset(world);

    profiler.BeginSection("InitializeSounds", PROFILE_LOADING);
    InitializeSounds();
    profiler.EndSection("InitializeSounds", PROFILE_LOADING);

    profiler.BeginSection("InitializeRasterizer", PROFILE_LOADING);
    bool rasterizerReady = InitializeRasterizer();
    profiler.EndSection("InitializeRasterizer", PROFILE_LOADING);
    if (!rasterizerReady)
    {
        profiler.EndSection("Initialize", PROFILE_LOADING);
        profiler.Stop(false);
        return false;
    }

    platform::SetCursor(nullptr);
    if (CMouseCursor* cursor = m_world->GetMouseCursor())
    {
        if (seams.cursor.SetFrame)
            seams.cursor.SetFrame(cursor, 0);
        if (seams.cursor.SetVisible)
            seams.cursor.SetVisible(cursor, true);
    }

    CreateFirstScreen();
    // CreateFirstScreen returns nothing and reports a screen that cannot show through the exit
    // code, so the code is what gets tested.
    if (m_exitCode == EXIT_CODE_DATA_MISSING)
    {
        profiler.EndSection("Initialize", PROFILE_LOADING);
        profiler.Stop(false);
        return false;
    }

    // The clock starts after loading, so the first Tick does not count the loading time as game
    // time.
    m_lastCount = m_readCounter();
    m_counterFrequency = platform::QueryPerformanceFrequency();
    platform::ShowWindow(m_window, platform::SW_SHOWNORMAL);

    profiler.EndSection("Initialize", PROFILE_LOADING);
    profiler.Stop(true);
    return true;
}

void CWinGameApp::InitializeSounds()
{
    const CWorldSeams& seams = GetWorldSeams();
    // Leaves before the memory category is pushed, so each push further down is matched by its
    // pop.
    if (!seams.sound.Create)
    {
        DebugPrintf("CGameApp::InitializeSounds -- no sound manager; the game is silent.\n");
        return;
    }
    CMemoryManager* memory = GetMemoryManager();
    if (memory)
        memory->PushCategory(MEMORY_CATEGORY_SOUND);
    CSoundManDX8* sound = seams.sound.Create(m_window, m_settings.get());
    if (m_world)
        m_world->SetSoundManager(sound);
    // A null manager has still been handed to the world; just the loading of the banks is skipped.
    if (sound && seams.sound.LoadBank)
    {
        // A bank that is missing or damaged is said by the bank's own load, as every other bank.
        for (const char* bank : SOUND_BANKS)
            seams.sound.LoadBank(sound, bank, true);
    }
    if (memory)
        memory->PopCategory();
}

void CWinGameApp::CreateFirstScreen()
{
    const CWorldSeams& seams = GetWorldSeams();
    CGameActionLayer* screen = seams.app.CreateFirstScreen ? seams.app.CreateFirstScreen() : nullptr;
    if (!screen)
    {
        // With no layer on the stack, Tick shuts the game down instead of running a frame.
        DebugPrintf("CGameApp::CreateFirstScreen -- no first screen; the layer stack stays empty.\n");
        return;
    }
    m_world->AddLayer(screen);
    // Asked after the screen has joined the layers. A false answer sets the exit code that makes
    // Initialize fail and WinMain return it.
    if (seams.app.FirstScreenShows && !seams.app.FirstScreenShows(screen))
        m_exitCode = EXIT_CODE_DATA_MISSING;
}

// Finds or makes a rasterizer, warns about a weak device, sets up its texture cache and attaches
// it to the world's draw context. Having no rasterizer at all is no failure and returns true; a
// failed Init or a Cancel in a warning box sets the exit code and returns false.
bool CWinGameApp::InitializeRasterizer()
{
    const auto& r = GetWorldSeams().rasterizer;
    CVideoSettings& video = m_settings->m_video;
    CSceneDrawContext* context = m_world->GetSceneDrawContext();

    CRasterizerInterface* rasterizer = nullptr;
    if (context && r.Create && r.Init)
    {
        rasterizer = r.GetAttached ? r.GetAttached(context) : nullptr;
        if (!rasterizer)
            rasterizer = r.Create();
    }
    if (!rasterizer)
    {
        DebugPrintf("CWinGameApp::InitializeRasterizer -- no rasterizer; nothing is drawn.\n");
    }
    else if (!r.Init(rasterizer, m_window, &video, false, true))
    {
        // One that the draw context already holds is left to it; one made here belongs to nobody
        // yet and has to be destroyed.
        if (r.Destroy && !(r.GetAttached && r.GetAttached(context) == rasterizer))
            r.Destroy(rasterizer);
        m_exitCode = EXIT_CODE_STARTUP_FAILED;
        return false;
    }

    bool lowTextureMemory = false;
    if (rasterizer)
    {
        CRasterizerDeviceInfo info;
        if (r.GetDeviceInfo)
            r.GetDeviceInfo(rasterizer, info);
        // The comparison is strict: a device limited to exactly 512 texels counts as lacking large
        // textures, one with 1024 passes.
        bool largeTextures = info.m_maxTextureWidth > LARGE_TEXTURE_SIZE && info.m_maxTextureHeight > LARGE_TEXTURE_SIZE;
        lowTextureMemory = info.m_availableTextureMemory < LOW_TEXTURE_MEMORY;
        bool veryLowTextureMemory = info.m_availableTextureMemory < VERY_LOW_TEXTURE_MEMORY;

        if (veryLowTextureMemory || !largeTextures)
        {
            // No full-screen device may cover the message boxes.
            if (r.Destroy)
                r.Destroy(rasterizer);
            rasterizer = nullptr;
            // Both warnings can follow each other when both limits are missed, and Cancel in
            // either one ends the start.
            if (!largeTextures &&
                platform::MessageBox("Warning! Your video card may not allow large textures necessary for rendering "
                                     "video. Certain elements may not appear correctly.",
                                     "Video Warning") == MESSAGE_BOX_CANCEL)
            {
                m_exitCode = EXIT_CODE_STARTUP_FAILED;
                return false;
            }
            if (veryLowTextureMemory)
            {
                char text[512];
                std::snprintf(text, sizeof(text),
                              "Warning! Your video card has less than %d megs of texture memory. Certain elements "
                              "may not appear correctly. Please close any other applications that may be using "
                              "memory or check that your video card and/or drivers are up to date!",
                              VERY_LOW_TEXTURE_MEGS);
                if (platform::MessageBox(text, "Video Warning") == MESSAGE_BOX_CANCEL)
                {
                    m_exitCode = EXIT_CODE_STARTUP_FAILED;
                    return false;
                }
            }
            // Create needs no test here: a rasterizer existed, which required both Create and Init
            // to be set.
            rasterizer = r.Create();
            if (!rasterizer)
            {
                DebugPrintf("CWinGameApp::InitializeRasterizer -- no rasterizer; nothing is drawn.\n");
            }
            else if (!r.Init(rasterizer, m_window, &video, false, true))
            {
                // Its own message has been shown: a rasterizer without a device would draw nothing.
                if (r.Destroy)
                    r.Destroy(rasterizer);
                m_exitCode = EXIT_CODE_STARTUP_FAILED;
                return false;
            }
        }

        if (rasterizer && r.GetDeviceInfo && r.DisableHardwareTransform)
        {
            // Read afresh, since the rasterizer may be a new one made after the warnings.
            CRasterizerDeviceInfo caps;
            r.GetDeviceInfo(rasterizer, caps);
            // Capabilities of 0x2 mean textures must have power-of-two sizes, and hardware
            // transform is turned off. With 0x102 other sizes are allowed under conditions, and it
            // stays on.
            if ((caps.m_textureCaps & D3DPTEXTURECAPS_POW2) && !(caps.m_textureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))
                r.DisableHardwareTransform(rasterizer, true);
        }
    }
    // Comes from the first device query, before any rebuild, and is 0 when there is no rasterizer.
    video.m_lowTextureMemory = lowTextureMemory ? 1 : 0;

    const char* commandLine = SkipProgramPath(platform::GetCommandLine().c_str());
    // Tested first, so it wins when both switches are given. Either choice is saved and holds for
    // later runs; without a switch the loaded value stays.
    if (PropertyTextHasKey(commandLine, "-safemode"))
    {
        video.m_safeMode = 1;
        m_settings->Save();
    }
    else if (PropertyTextHasKey(commandLine, "-dynamic"))
    {
        video.m_safeMode = 0;
        m_settings->Save();
    }

    if (rasterizer)
    {
        std::vector<float> weights(std::begin(SIZE_CLASS_WEIGHTS), std::end(SIZE_CLASS_WEIGHTS));
        std::vector<int32_t> counts(std::begin(SIZE_CLASS_MAX_COUNTS), std::end(SIZE_CLASS_MAX_COUNTS));
        // Low memory leaves nine classes, up to 256 texels. Otherwise both lists grow together to
        // ten.
        if (!lowTextureMemory)
        {
            weights.push_back(LARGE_CLASS_WEIGHT);
            counts.push_back(LARGE_CLASS_MAX_COUNT);
        }

        if (r.SetMipLodBias)
        {
            int32_t anisotropy = r.GetAnisotropy ? r.GetAnisotropy(rasterizer) : 0;
            // A negative bias picks more detailed mip levels. Anisotropy 0 or 1 gives -1, 2 gives
            // -0.25, and higher values such as 4 give 0.
            r.SetMipLodBias(rasterizer, anisotropy <= 1 ? -1.0f : anisotropy == 2 ? -0.25f : 0.0f);
        }
        if (r.SetSizeClassBudgets)
            r.SetSizeClassBudgets(rasterizer, TEXTURE_CACHE_BUDGET_A, TEXTURE_CACHE_BUDGET_B, weights);
        if (r.SetMaxCounts)
            r.SetMaxCounts(rasterizer, counts);

        // One known container stands for the whole data set: if it holds no compressed material,
        // compression is switched off for the rasterizer.
        if (r.HasCompressedMaterial && !r.HasCompressedMaterial(COMPRESSION_TEST_CONTAINER))
        {
            DebugPrintf("CD3DRasterizer: Disabling Compressed Textures for Standard Format!\n");
            if (r.SetCompression)
                r.SetCompression(rasterizer, false);
        }

        // From here on, code that asks the draw context, such as the cursor handling in
        // GameWindowProc, finds this rasterizer.
        if (r.Attach)
            r.Attach(context, rasterizer);

        int32_t bytesPerPixel = 0;
        uint32_t greenMask = 0;
        const auto& ui = GetWorldSeams().ui;
        // A green mask of 0x3E0 has five bits, which marks the 15-bit format although its pixels
        // take two bytes. A mask of 0x7E0 with two bytes gives 16, and four bytes give 32.
        if (r.GetBackBufferInfo && r.GetBackBufferInfo(rasterizer, bytesPerPixel, greenMask) && ui.Set2DPixelDepth)
            ui.Set2DPixelDepth(greenMask == 0x3E0 ? 15 : 8 * bytesPerPixel);

        if (video.m_fullScreen)
        {
            DebugPrintf("SetProperVideoModeForRender: SetWindowPos w = %d, h = %d\n", m_world->GetScreenWidth(),
                        m_world->GetScreenHeight());
            int32_t width = 0;
            int32_t height = 0;
            if (r.GetDisplayMode)
                r.GetDisplayMode(rasterizer, width, height);
            // Replaces the provisional size the window was created with. A failure is just logged,
            // and start-up goes on.
            if (platform::SetWindowPos(m_window, platform::HWND_TOPMOST, 0, 0, width, height, 0))
                DebugPrintf("SetProperVideoModeForRender: Successed SetWindowPos call.\n");
            else
                DebugPrintf("SetProperVideoModeForRender: Failed SetWindowPos call.\n");
        }
    }
    platform::ShowWindow(m_window, platform::SW_SHOWNORMAL);
    return true;
}

// Turns the time since m_lastCount into one StepFrame call. It returns false when there is no
// world or no layer left, which ends the main loop; a skipped frame returns true.
// m_idleMilliseconds tells that loop how long it may sleep, and 0 is left after a frame was run.
bool CGameApp::Tick()
{
    m_idleMilliseconds = 0;
    CGameWorld* world = m_world.get();
    if (!world)
        return false;
    if (!world->HasLayers())
    {
        Shutdown();
        return false;
    }

    int64_t now = m_readCounter();
    double milliseconds = double(now - m_lastCount) / double(m_counterFrequency) * 1000.0;
    if (milliseconds <= -1.0)
        return true; // the counter went back: skip the frame without moving the clock
    // Compared as a double before the cast, so a very long gap cannot overflow the integer. A
    // small step back, between -1 and 0 ms, becomes 0.
    int32_t clamped = milliseconds >= double(m_maximumElapsed) ? m_maximumElapsed : int32_t(milliseconds);

    float scaledFloat = float(clamped) * world->GetTimeScale();
    // 20 ms at a time scale of 0.5 gives 10. Zero, negative and not-a-number results all become 0,
    // and large ones stop at INT_MAX.
    uint32_t scaled = scaledFloat >= float(INT_MAX) ? uint32_t(INT_MAX) : scaledFloat > 0.0f ? uint32_t(scaledFloat) : 0;

    // In the background nothing runs, and the time spent there is thrown away.
    void* window = world->GetWindow();
    // The focus may also sit in a child or grandchild of the game window; these count as the
    // foreground too.
    void* focus = platform::GetFocus();
    void* parent = platform::GetParent(focus);
    void* grandParent = platform::GetParent(parent);
    if (!window || (focus != window && parent != window && grandParent != window))
    {
        // Moves the clock along, so that coming back to the window does not produce one long step.
        m_lastCount = now;
        m_idleMilliseconds = BACKGROUND_IDLE_MS;
        return true;
    }

    // Below one minimum step the time keeps accumulating; the loop sleeps until the step is due.
    if (scaled < uint32_t(m_minimumStep))
    {
        // The wait is real time, so the missing game time is divided by the scale. With a minimum
        // step of 10 and 4 reached, scale 2 waits 3 ms; scale 0.5 would need 12 and is held to 10.
        // The lower bound of 1 keeps the loop from spinning, and a stopped clock waits a whole
        // step.
        float timeScale = world->GetTimeScale();
        float left = timeScale > 0.0f ? float(uint32_t(m_minimumStep) - scaled) / timeScale : float(m_minimumStep);
        m_idleMilliseconds = uint32_t(std::clamp(std::ceil(left), 1.0f, float(m_minimumStep)));
        return true;
    }

    // The longest elapsed time also serves as the budget for the ticks of one frame. The returned
    // time is not used, so what StepFrame leaves over is dropped.
    world->StepFrame(scaled, uint32_t(m_minimumStep), uint32_t(m_maximumStep), uint32_t(m_maximumElapsed));
    // Uses the reading taken before the frame, so the time spent rendering and ticking counts
    // towards the next one.
    m_lastCount = now;
    return true;
}

intptr_t GameWindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    using namespace platform;
    switch (message)
    {
    case WM_CREATE:
    case WM_SIZE:
    case WM_DISPLAYCHANGE:
    case WM_SYSKEYUP: // no system menu from the keyboard
        return 0;
    case WM_DESTROY:
        if (g_app)
            g_app->OnDestroy(window);
        return 0;
    case WM_ACTIVATE:
        if (g_app)
            g_app->OnActivate(window, wParam);
        return 0;
    case WM_PAINT:      // the rasterizer presents every frame
    case WM_ERASEBKGND: return 1;
    case WM_CLOSE:
    // Starts the normal way out: the destroyed window gets WM_DESTROY, OnDestroy calls Shutdown,
    // and that posts the quit message.
    case WM_QUIT: DestroyWindow(window); return 0;
    case WM_SETCURSOR:
    {
        // The system's cursor image is removed each time; whether a cursor shows follows the
        // game's own cursor, passed on to the rasterizer and the platform below.
        SetCursor(nullptr);
        const CWorldSeams& seams = GetWorldSeams();
        CGameWorld* world = g_app ? g_app->GetWorld() : nullptr;
        CMouseCursor* cursor = world ? world->GetMouseCursor() : nullptr;
        CRasterizerInterface* rasterizer = world && world->GetSceneDrawContext() && seams.rasterizer.GetAttached
                                               ? seams.rasterizer.GetAttached(world->GetSceneDrawContext())
                                               : nullptr;
        if (cursor && rasterizer && seams.cursor.IsVisible)
        {
            bool visible = seams.cursor.IsVisible(cursor);
            if (seams.rasterizer.ShowCursor)
                seams.rasterizer.ShowCursor(rasterizer, visible);
            ShowCursor(visible);
        }
        // A non-zero answer tells the system the cursor is settled, so it does not put its own
        // back.
        return 1;
    }
    case WM_NCRBUTTONUP:
        // Just a right click on the window's menu icon gets the default handling; elsewhere on the
        // frame it is swallowed.
        if (SendMessageA(window, WM_NCHITTEST, 0, lParam) == HTSYSMENU)
            return DefWindowProcA(window, message, wParam, lParam);
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
        // The sampler's answer becomes the message's result. Before a sampler is registered, mouse
        // messages are dropped.
        if (CWin32MouseSampler* mouse = CWin32MouseSampler::GetRegistered())
            return mouse->OnMouseMessage(window, message, wParam, lParam);
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

int WinMain(void* instance, void*, const char*, int showCommand)
{
    // A running instance is shown and brought to the front; this process creates nothing.
    if (void* running = platform::FindWindowA(GAME_WINDOW_CLASS, nullptr))
    {
        platform::ShowWindow(running, platform::SW_SHOWNORMAL);
        platform::SetForegroundWindow(running);
        std::fprintf(stderr, "%s\n", ALREADY_RUNNING_TEXT);
        // Handing over to the running game counts as success, hence 0.
        return 0;
    }

    auto app = std::make_unique<CWinGameApp>();
    app->SetInstance(instance);
    app->SetWorkingDirectory();
    // Checked before the window exists, so missing data ends the process with a line of text and
    // no flash of a window.
    if (!platform::IsFolder(DATA_FOLDER))
    {
        ReportDataProblem(DATA_FOLDER, "nothing can be shown, so the game ends");
        return EXIT_CODE_DATA_MISSING;
    }
    app->LoadSettings();

    // No keyboard accelerators are translated, so no table is loaded.
    int exitCode = 0;
    // The class has to be registered before a window of it can be created; the short circuit skips
    // the second step when the first fails.
    if (!app->RegisterWindowClass() || !app->CreateGameWindow(showCommand))
    {
        ReportVideoFailure("cannot open its window");
        exitCode = EXIT_CODE_STARTUP_FAILED;
    }
    else if (PumpMessages())
    {
        if (!app->Initialize())
        {
            // A data problem has said its own line.
            if (app->GetExitCode() != EXIT_CODE_DATA_MISSING)
                ReportVideoFailure("cannot draw");
            exitCode = app->GetExitCode();
        }
        else if (app->Tick())
        {
            // Messages go first, so a quit request stops the loop before another frame runs. The
            // wait is the idle time set by the Tick just made.
            while (PumpMessages() && app->Tick())
                platform::WaitMessage(app->GetIdleMilliseconds());
        }
        // Does nothing if Tick or the closing window has shut the game down already; it matters
        // after a failed Initialize, when the world may still exist.
        app->Shutdown();
    }
    // Destroyed by hand so that the window and its class are gone before the claims on the class
    // are released. The exit code was copied out earlier.
    app.reset();
    platform::ReleaseWindowClassClaims();
    return exitCode;
}

void InstallAppSeams()
{
    RegisterUnsavedFileReporter(ReportUnsavedFile);
    // The window is tested as well because GetFocus can return null, and a null window would then
    // seem to hold the focus.
    GetWorldSeams().app.HasKeyboardFocus = [](void* window) { return window && platform::GetFocus() == window; };
}
