// Drives the real application in-process for on-screen tests: SDL's offscreen video on llvmpipe, HOME
// in a temporary folder, the working folder a copy of a game folder's data (which the game writes
// into), a fixed clock (which the movies follow too), sound on the recording DirectSound back end with play cursors advanced by
// the ticks. It finds interface elements by ID, points, presses and releases at their screen point
// through SDL's queue (absolute pointer), types keys, and reads the presented frames back.
#pragma once

#include "app/GameObject.h"
#include "support/TempDir.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class C3DUIElement;
class C3DUIManager;
class CWinGameApp;
class CInputEvent;
class CSceneDrawContext;
struct CWorldSeams;

namespace platform
{
class CRecordingDSBackend;
}

namespace test
{

// A screen that shows one interface mesh through its own 3-D manager: loaded when the world
// activates the layer, updated in its tick, drawn in its render pass, given the world's input.
class CScreenTestLayer : public CGameActionLayer
{
public:
    explicit CScreenTestLayer(std::string meshPath);
    ~CScreenTestLayer() override;

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    void Render(CSceneDrawContext* context, bool& backBufferLocked) override;
    void HandleInput(CInputEvent& event) override;

    C3DUIManager* GetManager() const { return m_manager.get(); }
    const std::string& GetMeshPath() const { return m_meshPath; }

private:
    std::string m_meshPath;
    std::unique_ptr<C3DUIManager> m_manager;
};

class ScreenDriver
{
public:
    ScreenDriver();
    ~ScreenDriver();
    ScreenDriver(const ScreenDriver&) = delete;
    ScreenDriver& operator=(const ScreenDriver&) = delete;

    // Copies gameFolder's "data" into a temporary working folder, starts the application in a
    // window of the size with a first screen showing the mesh (a path relative to the working
    // folder), and runs one frame. False (with a test failure) when any step fails.
    bool Start(const std::string& gameFolder, const std::string& meshPath, int32_t width = 800, int32_t height = 600);
    // The same start-up with the game's own world and first screen: registerGame runs after the
    // engine's registrations and fills the world's seams as the game's entry point does.
    bool StartGame(const std::string& gameFolder, void (*registerGame)(), int32_t width = 800, int32_t height = 600);
    // Called by Start once the driver's own seams are registered, before the application starts: a
    // test registers more there (the game's world, logic and screens).
    std::function<void()> m_registerMore;
    // Runs frames of the given length on the fixed clock, delivering the queued input.
    void Step(int32_t frames = 1, int32_t milliseconds = 40);
    // Runs the action while the next frame draws, before that frame is shown: input it queues comes
    // as a player's does while the window still shows the frame before, and the game reads it in the
    // tick after the next one, as the game's own loop reads what came during a long draw.
    void DuringNextDraw(std::function<void()> action);
    // Whether the game posted its quit message since the start or the last ClearQuit; the driver
    // keeps running the frames.
    bool QuitPosted() const;
    void ClearQuit();
    // Ends the application (also done by the destructor).
    void Stop();

    CWinGameApp* GetApp() const { return m_app.get(); }
    CScreenTestLayer* GetScreen() const;
    // The first screen's interface; without a test screen, that of the topmost interface layer that
    // is not closing or withdrawn. Null before its mesh is loaded.
    C3DUIManager* GetManager() const;
    const std::string& GetWorkFolder() const { return m_workFolder; }
    platform::CRecordingDSBackend& GetSound() const { return *m_sound; }

    // The element with the ID anywhere in the screen's element tree; null when there is none.
    C3DUIElement* Find(const char* id) const;
    // The window pixel of the element: the centre of its collision node's world box through the
    // interface camera, confirmed by the element's own hit test. False when it has no node, is
    // behind the camera, off the window or the hit test misses.
    bool ScreenPoint(C3DUIElement* element, int32_t& x, int32_t& y) const;
    // The same for an element of another layer's interface (a screen or popup the game pushed).
    bool ScreenPointIn(C3DUIManager& manager, C3DUIElement* element, int32_t& x, int32_t& y) const;

    // Pointer and keys through SDL's queue; each takes effect at the next Step.
    bool MoveTo(int32_t x, int32_t y);
    // clicks counts the presses of a quick series as SDL does (2 for the second of a double click).
    bool Press(int clicks = 1);
    bool Release(int clicks = 1);
    // A virtual key down and up.
    bool TypeKey(int virtualKey);

    // The last frame the world presented (0xAARRGGBB, rows top down); false before any.
    bool Capture(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height) const;
    uint32_t PixelAt(int32_t x, int32_t y) const;

    // Writes the last presented frame as a PNG through ImageMagick.
    bool SavePng(const std::string& path) const;

private:
    bool StartWith(const std::string& gameFolder, const std::string& meshPath, void (*registerGame)(),
                   int32_t width, int32_t height);
    void AdvanceSound(int32_t milliseconds);

    std::unique_ptr<TempDir> m_dir;
    std::string m_workFolder;
    std::string m_previousFolder;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    std::unique_ptr<CWorldSeams> m_savedSeams;
    std::shared_ptr<platform::CRecordingDSBackend> m_sound;
    std::unique_ptr<CWinGameApp> m_app;
    int32_t m_x = 0;
    int32_t m_y = 0;
    bool m_started = false;
};

// The words' pixels of the last presented frame in a box around (x, y) on a text field's face, in the
// colour that reads on the face (see WordPixels); -1 before any frame.
int32_t WordPixelsAround(const ScreenDriver& driver, int32_t x, int32_t y, int32_t halfWidth, int32_t halfHeight,
                         uint32_t* face = nullptr);

} // namespace test
