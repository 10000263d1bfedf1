// The world's frame stepper: one render, then ticks that catch up with the real time, with the
// frame statistics and the developer keys that hang on it (profiling, screenshot capture).
#include "app/GameWorld.h"

#include "app/GameApp.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/Profiler.h"
#include "platform/win32/Files.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Window.h"
#include "platform/winmm/Time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

constexpr int VK_SNAPSHOT = 0x2C;

enum CaptureState : int32_t
{
    CAPTURE_OFF = 0,
    CAPTURE_BMP = 1,
    CAPTURE_DDS = 2,
};

// Process-wide: capture persists across frames, and the screenshot counter never resets.
int32_t g_captureState = CAPTURE_OFF;
int32_t g_screenshotCounter = 0;
// A BMP capture also records a video of its frames: each numbered picture, saved by the present
// after it was asked for, is taken into the video once the next render has written it.
std::string g_videoPath;
std::string g_videoFramePicture;
// The picture asked for last frame, which the present of this frame saves.
std::string g_requestedPicture;
// The world whose capture the process's exit ends first.
CGameWorld* g_capturingWorld = nullptr;

// The capture folder stands for the drive's root, which always exists.
constexpr const char* CAPTURE_FOLDER = "c:\\";

// A path as it is found on this system, from the working folder.
std::string ShownPath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = platform::ResolvePath(path);
    const std::filesystem::path whole = std::filesystem::absolute(resolved, error);
    return (error ? resolved : whole).lexically_normal().string();
}

// The video is named after its first picture; a name an earlier video (of an earlier run) holds is
// never taken.
std::string NewVideoPath(int32_t firstPicture)
{
    char name[64];
    std::snprintf(name, sizeof(name), "c:\\Scr%05i.avi", int(firstPicture));
    std::string path = name;
    for (int32_t copy = 2; FileExists(path.c_str()) || FileExists((path + ".part").c_str()); ++copy)
    {
        std::snprintf(name, sizeof(name), "c:\\Scr%05i_%i.avi", int(firstPicture), int(copy));
        path = name;
    }
    return path;
}

void EndCaptureAtExit()
{
    if (g_capturingWorld)
        g_capturingWorld->EndFrameCapture();
}

struct ProfilingKey
{
    int key;
    const char* log;
    uint16_t mask;
};

constexpr ProfilingKey PROFILING_KEYS[] = {
    {'1', "Profiling Game Ticks!\n", PROFILE_TICK},
    {'2', "Profiling Game Render!\n", PROFILE_RENDER},
    {'3', "Profiling Game Loading!\n", PROFILE_LOADING},
    {'4', "Profiling Patches!\n", PROFILE_TERRAIN_PATCHES},
};

bool IsHeld(int key)
{
    return (platform::GetAsyncKeyState(key) & 0x8000) != 0;
}

// Querying the pressed-since-the-last-query bit clears it.
bool WasPressed(int key)
{
    return (platform::GetAsyncKeyState(key) & 1) != 0;
}

bool ProfilingChordHeld()
{
    return IsHeld(platform::VK_CONTROL) && IsHeld(platform::VK_SHIFT) && IsHeld('P');
}

} // namespace

uint32_t CGameWorld::StepFrame(uint32_t scaledMs, uint32_t minimumStep, uint32_t maximumStep, uint32_t budgetMs)
{
    const CWorldSeams& seams = GetWorldSeams();
    CProfiler& profiler = GetProfiler();

    if (EngineDebug && ProfilingChordHeld() && !profiler.IsActive())
    {
        for (const ProfilingKey& key : PROFILING_KEYS)
        {
            if (WasPressed(key.key))
            {
                DebugPrintf("%s", key.log);
                profiler.Start(key.mask, true);
                break;
            }
        }
    }

    if (scaledMs < minimumStep)
        return 0;

    // Without the switch the key is still queried, which clears its pressed bit.
    bool printScreen = WasPressed(VK_SNAPSHOT);
    if (MovieCapture && printScreen)
    {
        if (g_captureState != CAPTURE_OFF)
            g_captureState = CAPTURE_OFF;
        else
        {
            g_captureState = platform::GetAsyncKeyState(platform::VK_CONTROL) != 0 ? CAPTURE_DDS : CAPTURE_BMP;
            platform::CreateFolder(CAPTURE_FOLDER);
            // A program ended from outside (its display gone) keeps its video as a closed window does.
            static const bool exitHandled = std::atexit(EndCaptureAtExit) == 0;
            (void)exitHandled;
            g_capturingWorld = this;
        }
        if (g_captureState == CAPTURE_BMP)
            g_videoPath = NewVideoPath(g_screenshotCounter + 1);
    }
    // Every captured frame advances the game by the same time, so the pictures play back steadily.
    if (g_captureState != CAPTURE_OFF)
        scaledMs = 2 * minimumStep;

    Render(m_sceneDrawContext, float(std::min(maximumStep, scaledMs)) * 0.001f);
    CRasterizerInterface* rasterizer = m_sceneDrawContext && seams.rasterizer.GetAttached
                                           ? seams.rasterizer.GetAttached(m_sceneDrawContext)
                                           : nullptr;
    // The present saved last frame's picture (also on the frame that stopped the capture).
    if (!g_requestedPicture.empty())
    {
        const std::string picture = g_requestedPicture;
        g_requestedPicture.clear();
        const char* unsaved = rasterizer && seams.rasterizer.ScreenshotFailure
                                  ? seams.rasterizer.ScreenshotFailure(rasterizer)
                                  : nullptr;
        std::string why;
        if (unsaved)
            why = "\"" + ShownPath(picture) + "\" could not be saved (" + unsaved + ")";
        else if (!g_videoFramePicture.empty() && !CaptureVideoFrame(g_videoPath.c_str(), g_videoFramePicture.c_str(), why))
            why = "\"" + ShownPath(g_videoPath) + "\": " + why;
        g_videoFramePicture.clear();
        if (!why.empty())
            EndFailedCapture(why);
    }
    if (g_captureState != CAPTURE_BMP && !g_videoPath.empty())
    {
        EndVideoCapture();
        g_videoPath.clear();
    }

    uint32_t consumed = 0;
    uint32_t ticks = 0;
    float tickTime = 0.0f;
    while (consumed < scaledMs)
    {
        if (!(tickTime * 1000.0f < float(budgetMs)))
            break;
        uint32_t rest = scaledMs - consumed;
        if (rest < minimumStep)
            break; // dropped, never carried to the next frame
        uint32_t step = std::min(rest, maximumStep);
        if (step == 0)
            break;
        if (!Tick(float(step) * 0.001f))
            return 0;
        tickTime += m_lastTickTime;
        consumed += step;
        ++ticks;
    }

    float renderMs = m_lastRenderTime * 1000.0f;
    float timePerTick = ticks > 0 ? tickTime * 1000.0f / float(ticks) : tickTime * 1000.0f;

    int64_t frequency = platform::QueryPerformanceFrequency();
    if (m_presentTimes.size() > 1 && frequency > 0)
    {
        double span = double(m_presentTimes.back() - m_presentTimes.front()) / double(frequency);
        if (span > 0.0)
            m_framesPerSecond = float(double(m_presentTimes.size() - 1) / span);
    }

    CSettings* settings = GetSettings();
    if (settings && !settings->m_video.m_fullScreen && rasterizer && seams.rasterizer.IsWindowed &&
        seams.rasterizer.IsWindowed(rasterizer))
    {
        char title[256];
        std::snprintf(title, sizeof(title),
                      "Time To Render=%.2fms, Frame Rate = %.2f, Time Per Tick = %.2f, NumTicksPerRender = %d",
                      double(renderMs), double(m_framesPerSecond), double(timePerTick), int(ticks));
        platform::SetWindowTextA(m_window, title);
    }

    if (g_captureState != CAPTURE_OFF)
    {
        ++g_screenshotCounter;
        char fileName[64];
        std::snprintf(fileName, sizeof(fileName), g_captureState == CAPTURE_BMP ? "c:\\Scr%05i.bmp" : "c:\\Scr%05i.dds",
                      int(g_screenshotCounter));
        platform::SetWindowTextA(m_window, "Capturing");
        if (rasterizer && seams.rasterizer.RequestScreenshot)
        {
            seams.rasterizer.RequestScreenshot(rasterizer, fileName);
            g_requestedPicture = fileName;
            if (!g_videoPath.empty())
                g_videoFramePicture = fileName;
        }
    }

    if (EngineDebug && ProfilingChordHeld() && profiler.IsActive())
    {
        bool anyPressed = false;
        for (const ProfilingKey& key : PROFILING_KEYS)
            anyPressed = WasPressed(key.key) || anyPressed;
        if (anyPressed)
            profiler.Stop(true);
    }
    return consumed;
}

bool CGameWorld::CaptureVideoFrame(const char* videoPath, const char* pictureFile, std::string& why)
{
    const CWorldSeams& seams = GetWorldSeams();
    why.clear();
    // Without a sound manager there is no video to take the frame.
    if (!m_soundManager || !seams.sound.BeginVideoCapture || !videoPath || !pictureFile)
        return true;
    const bool taken =
        seams.sound.BeginVideoCapture(m_soundManager, videoPath, int32_t(m_framesPerSecond), pictureFile) != 0;
    const char* failure = seams.sound.VideoCaptureFailure ? seams.sound.VideoCaptureFailure(m_soundManager) : nullptr;
    if (failure && *failure)
        why = failure;
    else if (!taken)
        why = "the picture \"" + ShownPath(pictureFile) + "\" could not be read";
    return why.empty();
}

void CGameWorld::EndFailedCapture(const std::string& why)
{
    const std::string video = g_videoPath;
    g_videoFramePicture.clear();
    g_requestedPicture.clear();
    if (!g_videoPath.empty())
    {
        EndVideoCapture();
        g_videoPath.clear();
    }
    g_captureState = CAPTURE_OFF;
    g_capturingWorld = nullptr;
    std::string kept = "no video was being made";
    if (!video.empty())
        kept = FileExists(video.c_str()) ? "the video so far is kept as \"" + ShownPath(video) + "\""
                                         : "no video of it could be kept";
    const std::string line = "Zentaro: capture ended: " + why + "; " + kept + ".\n";
    SayProblem(line.c_str());
}

void CGameWorld::EndVideoCapture()
{
    const CWorldSeams& seams = GetWorldSeams();
    if (m_soundManager && seams.sound.EndVideoCapture)
        seams.sound.EndVideoCapture(m_soundManager);
}

void CGameWorld::EndFrameCapture()
{
    // The last picture is written by a present that will not come: taken only when it is there.
    std::string why;
    if (!g_videoPath.empty() && !g_videoFramePicture.empty() && FileExists(g_videoFramePicture.c_str()))
        CaptureVideoFrame(g_videoPath.c_str(), g_videoFramePicture.c_str(), why);
    g_videoFramePicture.clear();
    g_requestedPicture.clear();
    if (g_capturingWorld == this)
        g_capturingWorld = nullptr;
    if (!g_videoPath.empty())
    {
        EndVideoCapture();
        g_videoPath.clear();
    }
    g_captureState = CAPTURE_OFF;
}
