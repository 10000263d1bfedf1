// The title screen and main menu, and the animated background that stays at the bottom of the layer
// stack behind every front-end menu. The main menu pushed at start-up first plays the five intro
// clips full screen; while a clip is held the menu is loaded and ticked but neither drawn nor given
// input. Every other way back to the menu constructs it without the intro.
#pragma once

#include "media/MovieEnd.h"
#include "screens/ScreenPattern.h"
#include "ui/UIActionLayer.h"

#include <cstdint>
#include <memory>
#include <span>

class C3DUIButtonGroup;
class QZCachedBinkMovie;

// The main menu's interface mesh: without it the game has nothing to show.
constexpr const char* MAIN_SCREEN_MESH = "DATA/UI/Shell/MainScreen/MainScreen.mesh";
constexpr int32_t MAIN_SCREEN_INTRO_COUNT = 5;
// The clip during which the menu music starts.
constexpr int32_t MAIN_SCREEN_TITLE_CLIP = 4;
constexpr float MAIN_SCREEN_THEME_DELAY = 4.76f;
// The key bindings' quit action (Esc).
constexpr int32_t INPUT_CODE_QUIT = 121;

// The intro clips in playing order.
std::span<const char* const> GetIntroMovies();
// The menu's button table.
std::span<const ButtonNameRecord> GetMainScreenButtons();

class CMainScreen : public C3DUIActionLayer
{
public:
    explicit CMainScreen(bool bPlayIntro);
    // Deletes an intro clip still held.
    ~CMainScreen() override;

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // While a clip is held only a typed character or a left release counts (it skips the clip);
    // otherwise the menu's input, and the quit action closes the game.
    void HandleInput(CInputEvent& event) override;
    // A held clip full screen on black instead of the menu.
    void Render(CSceneDrawContext* context, bool& backBufferLocked) override;
    // Forgets the main button group, so that the closed menu's ticks do nothing.
    void RequestDestroy() override;

    // Drops the held clip and starts the one at the intro index; past the list, a clip that was
    // just dropped ends the intro: the background goes behind the menu and its movie box starts.
    void NextIntroMovie();
    // The comets in the menu's movie box, unless it already has a movie.
    void SetUpMovieBox();

    int32_t GetIntroIndex() const { return m_introIndex; }
    QZCachedBinkMovie* GetIntroMovie() const { return m_introMovie.get(); }
    C3DUIButtonGroup* GetMainGroup() const { return m_mainGroup; }
    bool IsThemeStarted() const { return m_themeStarted; }

private:
    C3DUIButtonGroup* m_mainGroup = nullptr;
    std::unique_ptr<QZCachedBinkMovie> m_introMovie; // held even when it did not open
    CMovieEndWatch m_introEnd;
    int32_t m_introIndex = -1; // 0 to 4 while the intro plays, 5 after it, -1 without it
    float m_themeCountdown = MAIN_SCREEN_THEME_DELAY;
    bool m_themeStarted = false;
};

// The falling lights looping behind the menus; the world creates it once and closes it when a game
// or a mini-game starts.
class CShellBackground : public C3DUIActionLayer
{
public:
    CShellBackground() = default;

    // Clears the screen first (it is the bottom layer) and starts its movie.
    void Activate(bool bActive) override;
};
