/*
 * Runs the real game inside a test, frame by frame. StartWith copies the game's data to a
 * temporary folder, points the environment, working folder, sound and world seams at test
 * versions, then creates the app and draws one frame. Step advances a hand-driven clock and ticks
 * the app; mouse and key calls only queue events, so their effect shows after the next Step.
 * Clock, quit flag, first mesh and draw action are file-wide, so only one driver may run at a
 * time. Stop puts the process back as it was found.
 */
#include "support/ScreenDriver.h"

#include "anim/AnimSeams.h"
#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "image/Material.h"
#include "media/MediaSeams.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/VBGeometry.h"
#include "params/ParamSeams.h"
#include "platform/bink/Bink.h"
#include "platform/d3d9/D3D9GL.h"
#include "platform/dsound/RecordingBackend.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"
#include "render/RenderSeams.h"
#include "support/Pixels.h"
#include "ui/UIActionLayer.h"
#include "ui/UIElement.h"
#include "ui/UIManager.h"
#include "ui/UISeams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace test
{

namespace
{

// Milliseconds, matching the rate of 1000 per second given to SetCounterSource. Only Step moves
// it, and it is not reset between drivers, so time never runs backwards within a test program.
int64_t g_clock = 0;
int64_t ReadClock()
{
    return g_clock;
}
// Movies pace themselves on the same clock, in microseconds.
uint64_t ReadMovieClock()
{
    // A step of 20 ms moves the movies on by 20000 microseconds.
    return uint64_t(g_clock) * 1000u;
}

// The mesh the first screen shows; the seam that makes it takes no arguments.
std::string g_firstMesh;
// Whether a quit message went through the queue since the start.
bool g_quitSeen = false;

// What a test does while the next frame draws, and the renderer's own present it runs before.
std::function<void()> g_duringDraw;
void (*g_present)(CSceneDrawContext*) = nullptr;

// Stands in for the scene's Present seam, so the action runs after the frame's drawing and before
// it is shown.
void PresentAfterDrawAction(CSceneDrawContext* context)
{
    if (g_duringDraw)
    {
        // Taken out and cleared before it runs, so it happens once, and an action that calls
        // DuringNextDraw sets up the following frame instead of being wiped.
        std::function<void()> action = std::move(g_duringDraw);
        g_duringDraw = nullptr;
        action();
    }
    if (g_present)
        g_present(context);
}

// Empties the message queue. A quit message is noted in g_quitSeen, as it would otherwise be gone
// once dispatched, and is still passed on.
void Pump()
{
    platform::MSG message;
    while (platform::PeekMessage(message))
    {
        if (message.message == platform::WM_QUIT)
            g_quitSeen = true;
        platform::DispatchMessageA(message);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CScreenTestLayer

CScreenTestLayer::CScreenTestLayer(std::string meshPath) : m_meshPath(std::move(meshPath)) {}

// Defined here, where the full C3DUIManager type is included, because deleting the manager through
// its smart pointer needs it.
CScreenTestLayer::~CScreenTestLayer() = default;

// The interface is loaded on the first call only; later activations keep the same manager and so
// the state of its elements. Until then the other methods find no manager and skip it.
void CScreenTestLayer::Activate(bool bActive)
{
    CGameActionLayer::Activate(bActive);
    if (m_manager)
        return;
    m_manager = std::make_unique<C3DUIManager>();
    m_manager->Load(m_meshPath.c_str(), true);
}

void CScreenTestLayer::Tick(float seconds)
{
    CGameActionLayer::Tick(seconds);
    if (m_manager)
        m_manager->Update(seconds);
}

void CScreenTestLayer::Render(CSceneDrawContext* context, bool& /*backBufferLocked*/)
{
    if (m_manager && context)
        m_manager->Render(*context);
}

void CScreenTestLayer::HandleInput(CInputEvent& event)
{
    if (m_manager)
        m_manager->HandleInput(event);
}

// ---------------------------------------------------------------------------------------------
// ScreenDriver

ScreenDriver::ScreenDriver() = default;

ScreenDriver::~ScreenDriver()
{
    // Covers a test that returns early after a failed assertion; after an explicit Stop it does
    // nothing.
    Stop();
}

bool ScreenDriver::Start(const std::string& gameFolder, const std::string& meshPath, int32_t width, int32_t height)
{
    return StartWith(gameFolder, meshPath, nullptr, width, height);
}

bool ScreenDriver::StartGame(const std::string& gameFolder, void (*registerGame)(), int32_t width, int32_t height)
{
    return StartWith(gameFolder, "", registerGame, width, height);
}

bool ScreenDriver::StartWith(const std::string& gameFolder, const std::string& meshPath, void (*registerGame)(),
                             int32_t width, int32_t height)
{
    m_dir = std::make_unique<TempDir>();
    m_workFolder = m_dir->Path();
    // Games run over the build's own data (through a link) write its texture caches beside their
    // sources, a file written beside and renamed: one listed by the copy may be gone when it is read.
    std::error_code error;
    // Only a file that vanished during the copy is worth another try, up to five in all. Each try
    // starts from an empty folder, so no half-made copy is left; another error, or success, ends
    // the loop at once.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        std::filesystem::remove_all(m_workFolder + "/data", error);
        error.clear();
        std::filesystem::copy(gameFolder + "/data", m_workFolder + "/data",
                              std::filesystem::copy_options::recursive, error);
        if (error != std::errc::no_such_file_or_directory)
            break;
    }
    if (error)
    {
        ADD_FAILURE() << "cannot copy " << gameFolder << "/data: " << error.message();
        return false;
    }
    // The window size the game reads at start-up.
    {
        // Replaces the copied settings file. The inner block closes the stream, so the text is on
        // disk before the game reads it.
        std::ofstream rez(m_workFolder + "/data/Rez.ini", std::ios::trunc);
        rez << "[VideoResolution]\nWidth=" << width << "\nHeight=" << height << "\n";
    }
    // These must be set before the window is made, since SDL reads its video driver from the
    // environment when video starts; "offscreen" needs no display.
    m_env.push_back(std::make_unique<ScopedEnv>("HOME", m_workFolder.c_str()));
    m_env.push_back(std::make_unique<ScopedEnv>("XDG_DOCUMENTS_DIR", nullptr));
    m_env.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_workFolder.c_str()));
    m_env.push_back(std::make_unique<ScopedEnv>("SDL_VIDEODRIVER", "offscreen"));
    // Remembered before the change so that Stop can go back.
    m_previousFolder = std::filesystem::current_path(error).string();
    std::filesystem::current_path(m_workFolder, error);
    if (error)
    {
        ADD_FAILURE() << "cannot work in " << m_workFolder;
        return false;
    }

    g_quitSeen = false;
    platform::SetBinkClock(ReadMovieClock);
    m_sound = std::make_shared<platform::CRecordingDSBackend>();
    platform::SetDirectSoundBackend(m_sound);
    // The current table is saved and a blank one put in its place, so hooks registered by an
    // earlier test cannot act in this one.
    m_savedSeams = std::make_unique<CWorldSeams>(GetWorldSeams());
    GetWorldSeams() = CWorldSeams{};
    GetWorldSeams().app.SetSettings = SetSettings;
    g_firstMesh = meshPath;
    GetWorldSeams().app.CreateFirstScreen = []() -> CGameActionLayer* { return new CScreenTestLayer(g_firstMesh); };
    // What the game's start-up registers for a screen: input, parameters (the sound banks are read
    // through them), sound, the renderer, meshes and the interface.
    InstallAppSeams();
    InstallInputSeams();
    RegisterParamSeams();
    RegisterMediaSeams();
    RegisterRenderer();
    RegisterMeshGeometry();
    RegisterVBGeometry();
    RegisterUserInterface();
    RegisterShadedMeshAssetType();
    RegisterImageAssetTypes();
    RegisterAnimation();
    if (m_registerMore)
        m_registerMore();
    // Runs after the standard registrations, so the game can replace what they installed, the
    // first screen included.
    if (registerGame)
        registerGame();
    g_duringDraw = nullptr;
    // Wrapped only now: a registration above that sets Present would overwrite an earlier wrapper,
    // and the function kept must be the one finally installed.
    g_present = GetWorldSeams().scene.Present;
    GetWorldSeams().scene.Present = PresentAfterDrawAction;
    platform::SetCommandLine("zentaro");
    // Set before the app exists, so that a failure from here on is still undone by Stop.
    m_started = true;

    m_app = std::make_unique<CWinGameApp>();
    m_app->LoadSettings();
    // Changed after loading, which would overwrite it, and before the window is created from it.
    m_app->GetSettings()->m_video.m_fullScreen = 0;
    // An absolute pointer: the window's pointer position is the game's.
    m_app->GetSettings()->m_audio.m_hardwareCursor = 1;
    if (!m_app->RegisterWindowClass() || !m_app->CreateGameWindow(platform::SW_SHOWNORMAL))
    {
        ADD_FAILURE() << "the game window could not be made";
        return false;
    }
    Pump();
    if (!m_app->Initialize())
    {
        ADD_FAILURE() << "the game did not start";
        return false;
    }
    Pump();
    platform::SetWindowCapture(true);
    m_app->SetCounterSource(ReadClock, 1000);
    Step(1);
    // Needs the frame just stepped, in which the first screen can load its mesh. A game with its
    // own registration is let through, as it may open without an interface.
    if (!registerGame && !GetManager())
    {
        ADD_FAILURE() << "the first screen has no interface";
        return false;
    }
    return true;
}

// The app shuts down first, while its seams, sound back end and folder are still in place; only
// then are those taken away. The early return makes a second call harmless.
void ScreenDriver::Stop()
{
    if (!m_started)
        return;
    m_started = false;
    platform::SetWindowCapture(false);
    if (m_app)
    {
        m_app->Shutdown();
        m_app.reset();
        // Handles the messages that closing the window left behind, so they do not reach the next
        // driver.
        Pump();
    }
    if (m_savedSeams)
        GetWorldSeams() = *m_savedSeams;
    m_savedSeams.reset();
    g_duringDraw = nullptr;
    g_present = nullptr;
    platform::SetOpenGLWindows(false);
    platform::SetBinkClock(nullptr);
    platform::SetCommandLine("");
    platform::SetDirectSoundBackend(nullptr);
    m_sound.reset();
    std::error_code error;
    // Must come before the temporary folder is dropped below, or the process would be left in a
    // deleted folder.
    if (!m_previousFolder.empty())
        std::filesystem::current_path(m_previousFolder, error);
    // Undone in reverse order of setting, so a variable set twice ends with its first value.
    while (!m_env.empty())
        m_env.pop_back();
    m_dir.reset();
}

// The time passes before each tick, so the tick sees it: Step(3, 20) runs three frames, 60 ms in
// all. The pump after the tick picks up messages the frame itself posted, such as a quit.
void ScreenDriver::Step(int32_t frames, int32_t milliseconds)
{
    if (!m_app)
        return;
    for (int32_t frame = 0; frame < frames; ++frame)
    {
        // The queued input reaches the window's messages before the tick reads them.
        Pump();
        g_clock += milliseconds;
        AdvanceSound(milliseconds);
        m_app->Tick();
        Pump();
    }
}

// Plays the part of the sound device, moving each running voice's cursor by the bytes that fit the
// time. At 176400 bytes per second, 20 ms is 3528 bytes; fractions of a byte are dropped.
void ScreenDriver::AdvanceSound(int32_t milliseconds)
{
    if (!m_sound)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_sound->Mutex());
    for (uint32_t id = 1; id <= m_sound->GetLastBufferId(); ++id)
    {
        platform::CRecordingDSBackend::VoiceState* voice = m_sound->Find(id);
        if (!voice || !voice->alive || !voice->playing || voice->size == 0)
            continue;
        const uint64_t bytes = uint64_t(voice->format.avgBytesPerSec) * uint64_t(milliseconds) / 1000u;
        // Added in 64 bits, so it cannot wrap. For a buffer of 1000 bytes, 900 + 250 gives 1150: a
        // looping voice goes on at 150, another stops at 1000 and no longer plays.
        const uint64_t cursor = voice->cursor + bytes;
        if (cursor < voice->size)
            voice->cursor = uint32_t(cursor);
        else if (voice->looping)
            voice->cursor = uint32_t(cursor % voice->size);
        else
        {
            voice->cursor = voice->size;
            voice->playing = false;
        }
    }
}

void ScreenDriver::DuringNextDraw(std::function<void()> action)
{
    // Replaces an action that is still waiting; they do not queue up.
    g_duringDraw = std::move(action);
}

bool ScreenDriver::QuitPosted() const
{
    return g_quitSeen;
}

void ScreenDriver::ClearQuit()
{
    g_quitSeen = false;
}

CScreenTestLayer* ScreenDriver::GetScreen() const
{
    CGameWorld* world = m_app ? m_app->GetWorld() : nullptr;
    if (!world)
        return nullptr;
    const std::vector<CGameActionLayer*>& layers = world->GetLayers();
    // Searched from the end of the list, so the screen added last is found first.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (auto* screen = dynamic_cast<CScreenTestLayer*>(*it))
            return screen;
    return nullptr;
}

// A test screen takes precedence, even when its manager is still null. Otherwise the last
// interface layer that has a manager and is neither closing nor withdrawn is used.
C3DUIManager* ScreenDriver::GetManager() const
{
    C3DUIManager* manager = nullptr;
    if (CScreenTestLayer* screen = GetScreen())
        manager = screen->GetManager();
    else if (CGameWorld* world = m_app ? m_app->GetWorld() : nullptr)
    {
        const std::vector<CGameActionLayer*>& layers = world->GetLayers();
        for (auto it = layers.rbegin(); it != layers.rend() && !manager; ++it)
            if (auto* layer = dynamic_cast<C3DUIActionLayer*>(*it);
                layer && !layer->IsClosing() && !layer->IsWithdrawn())
                manager = layer->GetUIManager();
    }
    // A manager without carriers counts as none, and layers beneath it are not tried instead.
    return manager && manager->GetCarrierCount() > 0 ? manager : nullptr;
}

C3DUIElement* ScreenDriver::Find(const char* id) const
{
    C3DUIManager* manager = GetManager();
    return manager ? manager->FindElementDeep(id) : nullptr;
}

bool ScreenDriver::ScreenPoint(C3DUIElement* element, int32_t& x, int32_t& y) const
{
    C3DUIManager* manager = GetManager();
    return manager && ScreenPointIn(*manager, element, x, y);
}

// Aims at the centre of the element's world box as the interface camera projects it. Fails without
// a camera or collision node, or when the point has no positive depth or lies outside the window.
bool ScreenDriver::ScreenPointIn(C3DUIManager& manager, C3DUIElement* element, int32_t& x, int32_t& y) const
{
    CCamera* camera = manager.GetCamera();
    CMeshInstance* node = element ? element->GetCollisionNode() : nullptr;
    if (!camera || !node || !m_app)
        return false;
    const CBox box = node->GetExactWorldBounds(false);
    const C3DVector centre = (box.m_min + box.m_max) * 0.5f;
    const float width = float(m_app->GetWindowWidth());
    const float height = float(m_app->GetWindowHeight());
    const C3DVector screen = camera->ProjectToScreen(centre, width, height);
    if (screen.z <= 0.0f || screen.x < 0.0f || screen.y < 0.0f || screen.x >= width || screen.y >= height)
        return false;
    x = int32_t(screen.x);
    y = int32_t(screen.y);
    // The element has the last word, since the middle of its box may miss its shape. On false here
    // x and y are already set.
    return element->HitTest(x, y);
}

bool ScreenDriver::MoveTo(int32_t x, int32_t y)
{
    if (!m_app)
        return false;
    // Sends the distance from the last position as well: from (100, 50) to (130, 40) is +30, -10.
    // The new position is kept for Press and Release, which take none of their own.
    const bool ok = platform::sdl::PushMouseMotion(m_app->GetWindow(), x, y, x - m_x, y - m_y);
    m_x = x;
    m_y = y;
    return ok;
}

bool ScreenDriver::Press(int clicks)
{
    return m_app && platform::sdl::PushMouseButton(m_app->GetWindow(), 1, true, m_x, m_y, clicks);
}

bool ScreenDriver::Release(int clicks)
{
    return m_app && platform::sdl::PushMouseButton(m_app->GetWindow(), 1, false, m_x, m_y, clicks);
}

bool ScreenDriver::TypeKey(int virtualKey)
{
    // Both halves are queued before any frame runs, so one Step receives the press and the release
    // together.
    return platform::sdl::PushKey(virtualKey, true) && platform::sdl::PushKey(virtualKey, false);
}

bool ScreenDriver::Capture(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height) const
{
    return platform::GetCapturedWindow(pixels, width, height);
}

// Returns 0 without a captured frame or outside it. Each call fetches the whole frame, so a test
// that reads many pixels does better with one Capture.
uint32_t ScreenDriver::PixelAt(int32_t x, int32_t y) const
{
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    if (!Capture(pixels, width, height) || x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height)
        return 0;
    return pixels[size_t(y) * width + size_t(x)];
}

// Writes the raw pixels beside the target, has ImageMagick's convert turn them into a PNG, and
// removes the helper files. The raw format carries no size, so the command states it.
bool ScreenDriver::SavePng(const std::string& path) const
{
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    if (!Capture(pixels, width, height))
        return false;
    // Raw BGRA bytes (0xAARRGGBB little-endian) handed to ImageMagick.
    const std::string raw = path + ".bgra";
    {
        // The block closes the file, so all bytes are written out before convert reads them.
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
        if (!out.good())
            return false;
    }
    const std::string messages = path + ".log";
    const std::string command = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                                " -depth 8 bgra:'" + raw + "' -alpha off 'png:" + path + "' 2>'" + messages + "'";
    const int result = std::system(command.c_str());
    std::error_code error;
    std::filesystem::remove(raw, error);
    if (result != 0)
    {
        // Read before the log is removed, so the test failure can quote what convert said.
        std::ifstream in(messages);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        ADD_FAILURE() << "ImageMagick could not write " << path << " (" << result << "): " << text;
    }
    std::filesystem::remove(messages, error);
    return result == 0 && std::filesystem::exists(path);
}

int32_t WordPixelsAround(const ScreenDriver& driver, int32_t x, int32_t y, int32_t halfWidth, int32_t halfHeight,
                         uint32_t* face)
{
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    // -1 means no frame was captured, as against 0 for a frame without words there; *face is then
    // left untouched.
    if (!driver.Capture(pixels, width, height))
        return -1;
    return WordPixels(pixels, width, height, x, y, halfWidth, halfHeight, face);
}

} // namespace test
