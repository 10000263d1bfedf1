// The application: CGameApp knows the frame timing and owns the settings; CWinGameApp owns the game
// window and runs start-up and shut-down. Exactly one CWinGameApp exists; WinMain creates it and
// keeps it for the life of the process. The world it creates is the world singleton.
#pragma once

#include <cstdint>
#include <memory>

class CGameSettings;
class CGameWorld;

constexpr const char* GAME_WINDOW_CLASS = "Zentaro"; // also the window title and the accelerator table
constexpr const char* REZ_INI_PATH = "data/Rez.ini";
constexpr int32_t DEFAULT_WINDOW_WIDTH = 800;
constexpr int32_t DEFAULT_WINDOW_HEIGHT = 600;
// Exit code of a start-up that cannot go on (no rasterizer, a video warning cancelled).
constexpr int32_t EXIT_CODE_STARTUP_FAILED = -1;
// Exit code of a start-up whose data cannot show anything (no data folder, no main menu).
constexpr int32_t EXIT_CODE_DATA_MISSING = -2;
// The folder below the working folder that holds everything the game reads.
constexpr const char* DATA_FOLDER = "data";
// What a second copy says on standard error before it ends.
constexpr const char* ALREADY_RUNNING_TEXT =
    "Zentaro is already running: asked the running copy to come to the front.";

class CGameApp
{
public:
    CGameApp();
    // Deletes the settings when still present.
    virtual ~CGameApp();
    CGameApp(const CGameApp&) = delete;
    CGameApp& operator=(const CGameApp&) = delete;

    // Start-up after the window exists: world, sounds, rasterizer, first screen, frame clock.
    // False when the process must end (the exit code says with what).
    virtual bool Initialize() = 0;
    // Settings file, F12 full-screen toggle, window size from data/Rez.ini.
    virtual void LoadSettings() = 0;
    virtual void InitializeSounds() = 0;
    virtual void CreateFirstScreen() = 0;
    // Deletes the world and the settings and posts the quit message; later calls do nothing.
    virtual void Shutdown();
    // One pass of the frame function; false ends the message loop.
    virtual bool Tick();

    CGameSettings* GetSettings() const { return m_settings.get(); }
    CGameWorld* GetWorld() const { return m_world.get(); }
    int32_t GetWindowWidth() const { return m_windowWidth; }
    int32_t GetWindowHeight() const { return m_windowHeight; }
    int32_t GetExitCode() const { return m_exitCode; }

    // How long the message loop may sleep before the next pass has work: the time left until the
    // next frame is due, or a longer wait in the background (any message ends it sooner).
    uint32_t GetIdleMilliseconds() const { return m_idleMilliseconds; }

    // Restarts the frame clock on another counter (tests drive time through it).
    void SetCounterSource(int64_t (*counter)(), int64_t frequency);
    // Seconds on the frame clock: real time, which a slow frame does not hold back as it holds the
    // world's time.
    double GetClockSeconds() const { return double(m_readCounter()) / double(m_counterFrequency); }

protected:
    std::unique_ptr<CGameSettings> m_settings;
    std::unique_ptr<CGameWorld> m_world;
    int32_t m_minimumStep = 32;
    int32_t m_maximumStep = 500;
    int32_t m_maximumElapsed = 500;
    int32_t m_windowWidth = DEFAULT_WINDOW_WIDTH;
    int32_t m_windowHeight = DEFAULT_WINDOW_HEIGHT;
    int64_t m_lastCount = 0;
    int64_t m_counterFrequency = 1;
    int64_t (*m_readCounter)();
    int32_t m_exitCode = 0;
    uint32_t m_idleMilliseconds = 0;
};

class CWinGameApp : public CGameApp
{
public:
    // Becomes the application pointer until destroyed.
    CWinGameApp();
    ~CWinGameApp() override;

    bool Initialize() override;
    void LoadSettings() override;
    void InitializeSounds() override;
    void CreateFirstScreen() override;

    // Makes the executable's folder the working directory.
    void SetWorkingDirectory();
    bool RegisterWindowClass();
    bool CreateGameWindow(int showCommand);
    // WM_ACTIVATE: the world learns whether the window is becoming active.
    void OnActivate(void* window, uintptr_t wParam);
    // False when the process must end.
    bool InitializeRasterizer();
    // WM_DESTROY: shuts down and forgets the window.
    void OnDestroy(void* window);

    void SetInstance(void* instance) { m_instance = instance; }
    void* GetWindow() const { return m_window; }

private:
    void* m_window = nullptr;
    void* m_instance = nullptr;
};

// The whole life of the process: single instance, application, window, message loop, shut-down.
// Returns the process's exit code: 0, EXIT_CODE_STARTUP_FAILED when no window could be opened or
// the rasterizer could not start, or EXIT_CODE_DATA_MISSING without the data folder or a first
// screen that shows (each said on standard error).
int WinMain(void* instance, void* previousInstance, const char* commandLine, int showCommand);

intptr_t GameWindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Says in the log and on standard error, one line each, which data file (or folder) is missing or
// cannot be read, in which folder it was looked for, and what the game does without it. When a
// message box about the file has said it on standard error already, the line goes to the log only.
void ReportDataProblem(const char* path, const char* outcome);
// Says in the log that a file the game writes for itself (a cache, a compiled form) could not be
// written in the folder it was meant for, and what is done again for want of it; on standard error
// too, once a run for each file.
void ReportUnsavedFile(const char* path, const char* outcome);
// A message box about a data file that cannot be read: shown (its one line on standard error)
// unless a data line or an earlier box said that file there already; then it goes to the log only.
// An empty path shows the box.
int ShowFileMessageBox(const char* path, const char* text, const char* caption);
// While one lives on a thread, a reader there says the files it cannot read in data lines of its own:
// message boxes about files go to the log, and the data line is the file's one line on standard error.
class CDataLineScope
{
public:
    CDataLineScope();
    ~CDataLineScope();
    CDataLineScope(const CDataLineScope&) = delete;
    CDataLineScope& operator=(const CDataLineScope&) = delete;
};
// The same for a font face that no file of the font folder holds.
void ReportMissingFontFace(const char* folder, const char* face, const char* outcome);
// What a damaged player file is renamed to, after its own name.
constexpr const char* DAMAGED_FILE_SUFFIX = ".damaged";
// Says one line (ending in a newline) in the log and on standard error.
void SayProblem(const char* line);
// A player's file that cannot be read is moved to "<path>.damaged" (replacing an older one) before
// anything is written in its place, and one line names both, why and what the game does instead.
// False when it could not be moved: the caller must then leave the file as it is.
bool SetAsideDamagedFile(const char* path, const char* why, const char* outcome);

// The application while it exists, else null.
CGameApp* GetGameApp();
// The application's settings; null before the application exists.
CGameSettings* GetGameSettings();
// Fills the application's own seams: the keyboard-focus test of the world, and the data set's
// reporter of files that could not be written.
void InstallAppSeams();
