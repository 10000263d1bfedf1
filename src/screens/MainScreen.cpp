/*
 * Runs the main menu with its optional run of intro clips, and the looping background movie behind
 * the menus. Activate loads the menu at once and starts the first clip; after that Tick, at a
 * clip's end, and HandleInput, on a skip, raise the index and call NextIntroMovie, which swaps the
 * clips. A held m_introMovie is the switch between the two states: Render draws it instead of the
 * menu, and HandleInput keeps events from the menu. Once the list runs out, NextIntroMovie starts
 * the comets in the menu's movie box. Tick answers the menu's buttons, each of which leaves this
 * screen.
 */
#include "screens/MainScreen.h"

#include "app/InputEvent.h"
#include "core/Log.h"
#include "game/KWBWorld.h"
#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "screens/Credits.h"
#include "screens/ModeSelect.h"
#include "screens/Options.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"

namespace
{

constexpr const char* SHELL_BACKGROUND_MESH = "DATA/UI/shell/shell_background/shell_background.mesh";
constexpr const char* BACKGROUND_MOVIE = "data/bink/Background_FallingLights.bik";
constexpr const char* COMETS_MOVIE = "data/bink/comets_foreground.bik";
constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;

constexpr const char* INTRO_MOVIES[MAIN_SCREEN_INTRO_COUNT] = {
    "data/bink/Legalize.bik", "data/bink/e_splash.bik", "data/bink/vk.bik", "data/bink/Quorvane.bik",
    "data/bink/Zentaro_IntroVideo.bik",
};

// The order must match MAIN_SCREEN_BUTTONS, because Tick compares the record index of a pressed
// button with these values: "BUT_OPTIONS" is record 3 and BUTTON_OPTIONS is 3.
enum MainButton
{
    BUTTON_SINGLE_PLAYER,
    BUTTON_TWO_PLAYERS,
    BUTTON_MINI_GAMES,
    BUTTON_OPTIONS,
    BUTTON_CREDITS,
    BUTTON_EXIT,
};

constexpr ButtonNameRecord MAIN_SCREEN_BUTTONS[] = {
    {"BUT_SINGLEPLAYER"}, {"BUT_TWOPLAYERS"}, {"BUT_MINIGAMES"}, {"BUT_OPTIONS"}, {"BUT_CREDITS"}, {"BUT_EXIT"},
};

void PreloadMovie(const char* path)
{
    CKWBWorld* world = GetKWBWorld();
    if (CMovieFileCache* cache = world ? world->GetMovieFileCache() : nullptr)
        cache->Preload(path);
}

void StartMenuMusic()
{
    if (CKWBWorld* world = GetKWBWorld())
        world->PlayMusic(true, nullptr);
}

void PostQuit()
{
    if (CKWBWorld* world = GetKWBWorld())
        world->PostQuit();
}

} // namespace

std::span<const char* const> GetIntroMovies()
{
    return INTRO_MOVIES;
}

std::span<const ButtonNameRecord> GetMainScreenButtons()
{
    return MAIN_SCREEN_BUTTONS;
}

// ---------------------------------------------------------------------------------------------
// CMainScreen

CMainScreen::CMainScreen(bool bPlayIntro) : m_introIndex(bPlayIntro ? 0 : -1) {}

CMainScreen::~CMainScreen() = default;

void CMainScreen::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    // The background layer underneath clears the screen; clearing here as well would wipe out its
    // movie.
    m_clearScreen = false;
    LoadUI(MAIN_SCREEN_MESH);
    PreloadMovie(BACKGROUND_MOVIE);
    PreloadMovie(COMETS_MOVIE);
    m_mainGroup = SetUpScreenButtons(*this, MAIN_SCREEN_BUTTONS);
    NextIntroMovie();
    // Without the intro the index is -1 and NextIntroMovie returns without touching the box, so it
    // is set up here. With the intro the comets wait until the last clip is dropped.
    if (!m_introMovie)
        SetUpMovieBox();
}

void CMainScreen::NextIntroMovie()
{
    // Read before the reset, since it tells the end of the intro from a menu that never had one;
    // only the former has to bring in the background here.
    const bool bWasHeld = m_introMovie != nullptr;
    m_introMovie.reset();
    // The watch starts afresh, so that the end of the last clip is not taken for the end of the
    // next.
    m_introEnd.Reset();

    // Skipping or finishing the fifth clip raises the index from 4 to 5, which ends the intro
    // here.
    if (m_introIndex < 0 || m_introIndex >= MAIN_SCREEN_INTRO_COUNT)
    {
        if (bWasHeld)
        {
            if (CKWBWorld* world = GetKWBWorld())
                world->ShowShellBackground(false);
            SetUpMovieBox();
        }
        return;
    }

    m_clearScreen = false;
    m_introMovie = std::make_unique<QZCachedBinkMovie>();
    // A clip that fails to open stays held all the same, and the intro goes on only through
    // another call of this method.
    if (m_introMovie->Open(INTRO_MOVIES[m_introIndex], true))
        m_introMovie->Play(false);
    // The next clip is read while this one plays.
    if (m_introIndex + 1 < MAIN_SCREEN_INTRO_COUNT)
        PreloadMovie(INTRO_MOVIES[m_introIndex + 1]);
}

void CMainScreen::SetUpMovieBox()
{
    if (!m_mainGroup)
        return;
    auto* box = dynamic_cast<CUIMovie*>(m_mainGroup->FindElement("moviebox"));
    // A box that already has a movie is left alone, so a repeated call does not start a second
    // one.
    if (!box || box->GetMovie())
        return;
    auto* movie = new QZCachedBinkMovie();
    if (movie->Open(COMETS_MOVIE, true))
        movie->Play(true);
    box->SetMovie(movie);
}

void CMainScreen::Tick(float seconds)
{
    if (m_mainGroup)
    {
        // The delay counts only while the title clip is held. With ticks of 0.1 seconds the 4.76
        // seconds fall below zero on the 48th tick, and the 49th starts the music.
        if (m_introIndex == MAIN_SCREEN_TITLE_CLIP)
        {
            if (m_themeCountdown <= 0.0f && !m_themeStarted)
            {
                StartMenuMusic();
                m_themeStarted = true;
            }
            else
                m_themeCountdown -= seconds;
        }

        C3DUIActionLayer::Tick(seconds);

        // Each button's case returns at once: the screen is on its way out, and a second id
        // selected in the same tick must not open another one.
        for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
        {
            switch (FindButtonRecord(MAIN_SCREEN_BUTTONS, id))
            {
            case BUTTON_SINGLE_PLAYER:
                ChangeScreen(*this, new CSinglePlayer());
                return;
            case BUTTON_TWO_PLAYERS:
                ChangeScreen(*this, new CTwoPlayer());
                return;
            case BUTTON_MINI_GAMES:
                ChangeScreen(*this, new CMiniGameSelect());
                return;
            case BUTTON_OPTIONS:
                ChangeScreen(*this, new COptions());
                return;
            case BUTTON_CREDITS:
                ChangeScreen(*this, new CCredits());
                return;
            case BUTTON_EXIT:
                RequestDestroy();
                PostQuit();
                return;
            default:
                break;
            }
        }
    }

    // Kept outside the check for the main group, so the intro runs on even when the menu mesh gave
    // no buttons.
    if (m_introMovie)
    {
        if (m_introEnd.HasEnded(*m_introMovie))
        {
            // The index goes up first, because NextIntroMovie opens the clip the index names.
            ++m_introIndex;
            NextIntroMovie();
        }
        else
        {
            m_introMovie->Update(seconds);
            m_introEnd.Update(*m_introMovie);
        }
    }
}

void CMainScreen::HandleInput(CInputEvent& event)
{
    if (m_introMovie)
    {
        // Other events are neither consumed nor passed on to the menu.
        if (event.m_code != 0 && event.m_code != UI_POINTER_LEFT_UP)
            return;
        event.Consume();
        // Tick starts the music only during this clip, so skipping it before the delay is over
        // would otherwise leave the menu silent.
        if (m_introIndex == MAIN_SCREEN_TITLE_CLIP)
        {
            StartMenuMusic();
            m_themeStarted = true;
        }
        ++m_introIndex;
        NextIntroMovie();
        return;
    }

    C3DUIActionLayer::HandleInput(event);
    // The base class sees the event first and may already have begun closing the layer; the check
    // avoids closing and quitting a second time.
    if (event.m_code == INPUT_CODE_QUIT && !IsClosing())
    {
        RequestDestroy();
        PostQuit();
    }
}

void CMainScreen::Render(CSceneDrawContext* context, bool& backBufferLocked)
{
    if (!m_introMovie)
    {
        C3DUIActionLayer::Render(context, backBufferLocked);
        return;
    }
    CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr;
    if (!rasterizer)
        return;
    // The back buffer has to be unlocked before the clear. The flag is the caller's, so it must
    // follow the buffer's state, and the clip then gets it too.
    if (backBufferLocked)
    {
        rasterizer->UnlockBackBuffer();
        backBufferLocked = false;
    }
    context->Clear(true, true, OPAQUE_BLACK);
    m_introMovie->Render(context, &backBufferLocked, nullptr);
}

void CMainScreen::RequestDestroy()
{
    m_mainGroup = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CShellBackground

void CShellBackground::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_clearScreen = true;
    LoadUI(SHELL_BACKGROUND_MESH);
    C3DUIManager* manager = GetUIManager();
    auto* box = manager ? dynamic_cast<CUIMovie*>(manager->FindElement("Moviebox")) : nullptr;
    if (!box)
        return;
    auto* movie = new QZCachedBinkMovie();
    if (!movie->Open(BACKGROUND_MOVIE, true))
    {
        // The movie has not been handed to the box yet, so it has to be deleted here; the box then
        // stays without one.
        delete movie;
        return;
    }
    movie->Play(true);
    box->SetMovie(movie);
}
