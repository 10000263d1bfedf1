// The game's start-up on screen: the main menu comes up with its five intro clips drawn full screen,
// a left release skips a clip and nothing else does, a clip that does not open moves the intro on,
// and once the intro ends the background lies at the bottom of the stack and the menu shows.
#include "FrontEndSupport.h"

#include "game/KWBWorld.h"
#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "platform/sdl/Input.h"
#include "screens/MainScreen.h"
#include "support/Pixels.h"
#include "support/TempDir.h"
#include "app/GameApp.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace
{

constexpr int32_t WIDTH = 800;
constexpr int32_t HEIGHT = 600;

// Holds a movie on its first frame.
class FrozenTimer : public CBaseMovieTimer
{
public:
    void Reset() override {}
    float GetTime() override { return 0.0f; }
};

// How many of a few points around (x, y) show the colour: the sample movies carry a moving mark.
int32_t PointsOfColour(test::ScreenDriver& driver, int32_t x, int32_t y, uint32_t colour)
{
    int32_t count = 0;
    for (const auto& [dx, dy] : {std::pair{0, 0}, {-20, -15}, {20, -15}, {-20, 15}, {20, 15}})
        count += test::ColorDifference(driver.PixelAt(x + dx, y + dy), colour) < 24;
    return count;
}

class FrontEndIntroTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        m_driver.reset();
        test::ClearFrontEndGame();
    }

    bool Start()
    {
        m_driver = std::make_unique<test::ScreenDriver>();
        return m_driver->StartGame(test::FrontEndGameFolder(), test::RegisterFrontEndGame, WIDTH, HEIGHT);
    }

    CMainScreen* Menu() { return dynamic_cast<CMainScreen*>(test::TopLayer(*m_driver)); }
    CKWBWorld* World() { return test::FrontEndWorld(*m_driver); }

    std::unique_ptr<test::ScreenDriver> m_driver;
};

TEST_F(FrontEndIntroTest, StartUpPlaysTheIntroAndALeftReleaseSkipsEachClip)
{
    ASSERT_TRUE(Start());
    ASSERT_NE(World(), nullptr);
    CMainScreen* menu = Menu();
    ASSERT_NE(menu, nullptr) << "the first screen is the main menu";
    EXPECT_EQ(menu->GetIntroIndex(), 0);
    ASSERT_NE(menu->GetIntroMovie(), nullptr);
    EXPECT_TRUE(menu->GetIntroMovie()->IsOpen());
    EXPECT_EQ(World()->GetShellBackground(), nullptr) << "no background before the intro ends";
    EXPECT_NE(menu->GetMainGroup(), nullptr) << "the menu is loaded behind the intro";

    // The clip, at the game's size, fills the screen; the menu is not drawn at all. (Short frames: a
    // sample clip lasts 0.4 s and must not end by itself before the clicks.)
    m_driver->Step(1, 10);
    const std::span<const char* const> clips = GetIntroMovies();
    EXPECT_GE(PointsOfColour(*m_driver, WIDTH / 2, HEIGHT / 2, test::SampleMovieColor(clips[0])), 3);
    for (const auto& [x, y] : {std::pair{30, 25}, std::pair{WIDTH - 30, 25}, std::pair{30, HEIGHT - 25},
                               std::pair{WIDTH - 30, HEIGHT - 25}})
        EXPECT_GE(PointsOfColour(*m_driver, x, y, test::SampleMovieColor(clips[0])), 3) << x << ", " << y;

    // Motion, the left press, the right button and the wheel change nothing.
    void* window = m_driver->GetApp()->GetWindow();
    const QZCachedBinkMovie* first = menu->GetIntroMovie();
    const std::vector<std::pair<const char*, std::function<bool()>>> ignored = {
        {"motion", [&] { return m_driver->MoveTo(300, 200); }},
        {"left press", [&] { return m_driver->Press(); }},
        {"right press", [&] { return platform::sdl::PushMouseButton(window, 3, true, 300, 200); }},
        {"right release", [&] { return platform::sdl::PushMouseButton(window, 3, false, 300, 200); }},
        {"wheel", [&] { return platform::sdl::PushMouseWheel(window, 1); }},
    };
    for (const auto& [name, push] : ignored)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(push());
        m_driver->Step(1, 10);
        EXPECT_EQ(menu->GetIntroIndex(), 0);
        EXPECT_EQ(menu->GetIntroMovie(), first);
    }

    // Each left release ends the clip on screen and starts the next in the same frame; the fifth
    // starts the menu music and ends the intro.
    for (int32_t clip = 0; clip < MAIN_SCREEN_INTRO_COUNT; ++clip)
    {
        SCOPED_TRACE(clip);
        const size_t themes = test::SoundsOfCue("main_theme").size();
        ASSERT_TRUE(m_driver->Release());
        m_driver->Step();
        ASSERT_EQ(Menu(), menu);
        EXPECT_EQ(menu->GetIntroIndex(), clip + 1);
        if (clip + 1 < MAIN_SCREEN_INTRO_COUNT)
        {
            ASSERT_NE(menu->GetIntroMovie(), nullptr);
            EXPECT_TRUE(menu->GetIntroMovie()->IsOpen());
            EXPECT_EQ(test::SoundsOfCue("main_theme").size(), themes);
            EXPECT_FALSE(menu->IsThemeStarted());
            EXPECT_EQ(World()->GetShellBackground(), nullptr);
            m_driver->Step();
            EXPECT_GE(PointsOfColour(*m_driver, WIDTH / 2, HEIGHT / 2, test::SampleMovieColor(clips[size_t(clip) + 1])), 3);
        }
        else
        {
            EXPECT_EQ(menu->GetIntroMovie(), nullptr);
            EXPECT_TRUE(menu->IsThemeStarted());
            EXPECT_EQ(test::SoundsOfCue("main_theme").size(), themes + 1) << "the fifth starts the menu music";
        }
    }

    // The background lies at the bottom, the menu's movie box plays the comets.
    m_driver->Step(2);
    CGameActionLayer* background = World()->GetShellBackground();
    ASSERT_NE(dynamic_cast<CShellBackground*>(background), nullptr);
    ASSERT_FALSE(World()->GetLayers().empty());
    EXPECT_EQ(World()->GetLayers().front(), background);
    EXPECT_EQ(test::TopLayer(*m_driver), menu);
    auto* box = dynamic_cast<CUIMovie*>(m_driver->Find("moviebox"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->GetMovie(), nullptr);
    EXPECT_TRUE(box->GetMovie()->IsOpen());

    // The menu shows its six buttons in their colours, above their captions.
    for (const ButtonNameRecord& button : GetMainScreenButtons())
    {
        SCOPED_TRACE(button.id);
        C3DUIElement* element = m_driver->Find(button.id);
        ASSERT_NE(element, nullptr);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(m_driver->ScreenPoint(element, x, y));
        EXPECT_LT(test::ColorDifference(m_driver->PixelAt(x, y - 13), test::SampleElementColor(button.id)), 24);
    }
    // Behind the menu, the background draws its falling lights.
    menu->m_visible = false;
    m_driver->Step();
    EXPECT_GE(PointsOfColour(*m_driver, WIDTH / 2, HEIGHT / 2,
                             test::SampleMovieColor("data/bink/Background_FallingLights.bik")),
              3);
    menu->m_visible = true;
    EXPECT_TRUE(m_driver->SavePng("frontend_menu_background.png"));
}

TEST_F(FrontEndIntroTest, AClipThatDoesNotOpenMovesTheIntroOnAtItsFirstUpdate)
{
    ASSERT_TRUE(Start());
    ASSERT_NE(Menu(), nullptr);
    // The third clip is gone before anything read it.
    const std::string third = GetIntroMovies()[2];
    ASSERT_FALSE(GetMovieFileCache()->Contains(third.c_str()));
    std::error_code error;
    ASSERT_TRUE(std::filesystem::remove(m_driver->GetWorkFolder() + "/" + third, error)) << error.message();

    CMainScreen* menu = Menu();
    ASSERT_TRUE(m_driver->Release());
    m_driver->Step();
    ASSERT_EQ(menu->GetIntroIndex(), 1);

    // Skipped to, it is held without a decoder and counted as finished at its first update, in the
    // same frame; the next frame moves on.
    test::LogCapture log;
    ASSERT_TRUE(m_driver->Release());
    m_driver->Step();
    ASSERT_EQ(menu->GetIntroIndex(), 2);
    ASSERT_NE(menu->GetIntroMovie(), nullptr) << "held although it did not open";
    EXPECT_FALSE(menu->GetIntroMovie()->IsOpen());
    EXPECT_TRUE(log.Contains("Movie " + third + " did not open: counted as finished\n")) << log.Text();
    m_driver->Step();
    EXPECT_EQ(menu->GetIntroIndex(), 3);
    ASSERT_NE(menu->GetIntroMovie(), nullptr);
    EXPECT_TRUE(menu->GetIntroMovie()->IsOpen());

    // Left alone, a clip (0.4 s) ends by itself and the next starts.
    m_driver->Step(12);
    ASSERT_EQ(menu->GetIntroIndex(), MAIN_SCREEN_TITLE_CLIP);

    // A title clip held longer than 4.76 s starts the menu music by itself; skipping it then starts
    // the music once more.
    ASSERT_NE(menu->GetIntroMovie(), nullptr);
    menu->GetIntroMovie()->SetTimer(new FrozenTimer(), true);
    const size_t themes = test::SoundsOfCue("main_theme").size();
    for (int32_t second = 0; second < 8 && !menu->IsThemeStarted(); ++second)
        m_driver->Step(10, 100);
    EXPECT_TRUE(menu->IsThemeStarted());
    EXPECT_EQ(menu->GetIntroIndex(), MAIN_SCREEN_TITLE_CLIP);
    EXPECT_EQ(test::SoundsOfCue("main_theme").size(), themes + 1);
    ASSERT_TRUE(m_driver->Release());
    m_driver->Step();
    EXPECT_EQ(test::SoundsOfCue("main_theme").size(), themes + 2);
    EXPECT_EQ(menu->GetIntroIndex(), MAIN_SCREEN_INTRO_COUNT);
    EXPECT_NE(World()->GetShellBackground(), nullptr);
}

} // namespace
