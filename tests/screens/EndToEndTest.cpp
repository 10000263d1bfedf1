// The whole game on screen as a player meets it: the game's own start-up with its intro skipped by
// clicks, then only the pointer and the keys: a television game from the guests to the high-score
// initials, every other mode reached and left, options and credits, and the exit. Frames read back
// at the key moments are checked by their pixels; a few are kept as PNG files in the build tree.
#include "FrontEndSupport.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "game/TVShowLogic.h"
#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "platform/crt/Random.h"
#include "screens/CaseSelect.h"
#include "screens/Credits.h"
#include "screens/DealBoard.h"
#include "screens/GuestAdvice.h"
#include "screens/GuestSetup.h"
#include "screens/MainScreen.h"
#include "screens/ModeSelect.h"
#include "screens/Options.h"
#include "screens/Popups.h"
#include "screens/PreviousOffer.h"
#include "support/Pixels.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"
#include "ui/UIScrollBar.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int32_t VK_ESCAPE = 27;
// Frames of the game loop: long steps, so the frame stepper ticks several times per drawn frame.
constexpr int32_t LONG_FRAME_MS = 1000;
constexpr int32_t CLICK_FRAME_MS = 40;

std::string CaseButton(int32_t number)
{
    char id[32];
    std::snprintf(id, sizeof(id), "BUT_Briefcase%02d", number);
    return id;
}

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_artefacts = std::filesystem::current_path().string() + "/end_to_end";
        std::filesystem::create_directories(m_artefacts);
        ASSERT_TRUE(m_driver.StartGame(test::FrontEndGameFolder(), test::RegisterFrontEndGame));
        // After the start-up's own seed.
        platform::srand(11);
    }
    void TearDown() override
    {
        m_driver.Stop();
        test::ClearFrontEndGame();
    }

    CKWBWorld* World() { return test::FrontEndWorld(m_driver); }
    CGameActionLayer* Top() { return test::TopLayer(m_driver); }

    static C3DUIManager* ManagerOf(CGameActionLayer* layer)
    {
        auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
        return ui ? ui->GetUIManager() : nullptr;
    }
    static C3DUIElement* FindIn(CGameActionLayer* layer, const std::string& id)
    {
        C3DUIManager* manager = ManagerOf(layer);
        return manager ? manager->FindElementDeep(id.c_str()) : nullptr;
    }

    // Points at the element of the layer's interface, presses and releases it; false when it is
    // not on screen. A popup that withdrew still takes the clicks where it lay, as the second of a
    // double click: the click waits until it is gone.
    bool Click(CGameActionLayer* layer, const std::string& id)
    {
        WaitFor([&] { return !HasWithdrawnLayer(); }, 10);
        C3DUIManager* manager = ManagerOf(layer);
        C3DUIElement* element = manager ? manager->FindElementDeep(id.c_str()) : nullptr;
        int32_t x = 0, y = 0;
        if (!element || element->GetState() == UI_STATE_HIDDEN ||
            !m_driver.ScreenPointIn(*manager, element, x, y))
            return false;
        m_driver.MoveTo(x, y);
        m_driver.Step(1, CLICK_FRAME_MS);
        m_driver.Press();
        m_driver.Step(1, CLICK_FRAME_MS);
        m_driver.Release();
        m_driver.Step(1, CLICK_FRAME_MS);
        return true;
    }
    bool ClickOnTop(const std::string& id) { return Click(Top(), id); }
    // Whether a popup that withdrew is still among the world's layers.
    bool HasWithdrawnLayer()
    {
        for (CGameActionLayer* layer : World()->GetLayers())
            if (auto* ui = dynamic_cast<C3DUIActionLayer*>(layer); ui && ui->IsWithdrawn())
                return true;
        return false;
    }

    void Wait(int32_t frames = 1) { m_driver.Step(frames, LONG_FRAME_MS); }

    // Steps until the condition holds; false after the frames ran out.
    bool WaitFor(const std::function<bool()>& condition, int32_t frames = 200)
    {
        for (int32_t i = 0; i < frames; ++i)
        {
            if (condition())
                return true;
            Wait();
        }
        return condition();
    }
    template <class T> T* WaitForTop(int32_t frames = 200)
    {
        T* found = nullptr;
        WaitFor([&] { return (found = dynamic_cast<T*>(Top())) != nullptr; }, frames);
        return found;
    }

    void Save(const char* name) { EXPECT_TRUE(m_driver.SavePng(m_artefacts + "/" + name + ".png")) << name; }

    // Whether words show within the distances of the element's screen point, in the colour that
    // reads on the text field's face there.
    bool ShowsWordsNear(CGameActionLayer* layer, C3DUIElement* element, int32_t across, int32_t down)
    {
        C3DUIManager* manager = ManagerOf(layer);
        int32_t x = 0, y = 0;
        if (!manager || !element || !m_driver.ScreenPointIn(*manager, element, x, y))
            return false;
        return test::WordPixelsAround(m_driver, x, y, across, down) > 0;
    }

    // Whether the text field shows words. Lines start at the top of a field: look over most of its
    // box, clear of the title above.
    bool ShowsText(CGameActionLayer* layer, const std::string& id)
    {
        C3DUIManager* manager = ManagerOf(layer);
        return ShowsWordsNear(layer, manager ? manager->FindElementDeep(id.c_str()) : nullptr, 180, 150);
    }

    // How many of a few points along the element's face above its middle (where a button's caption
    // runs) show the colour.
    int32_t PointsOfColour(CGameActionLayer* layer, const std::string& id, uint32_t colour)
    {
        C3DUIManager* manager = ManagerOf(layer);
        C3DUIElement* element = manager ? manager->FindElementDeep(id.c_str()) : nullptr;
        int32_t x = 0, y = 0;
        if (!element || !m_driver.ScreenPointIn(*manager, element, x, y))
            return 0;
        int32_t count = 0;
        for (const auto& [dx, dy] : {std::pair{0, -13}, {-40, -13}, {40, -13}, {-80, -13}, {80, -13}})
            count += test::ColorDifference(m_driver.PixelAt(x + dx, y + dy), colour) < 40;
        return count;
    }

    void SkipIntro()
    {
        auto* menu = WaitForTop<CMainScreen>(20);
        ASSERT_NE(menu, nullptr);
        for (int32_t clip = 0; clip < MAIN_SCREEN_INTRO_COUNT && menu->GetIntroMovie(); ++clip)
        {
            m_driver.MoveTo(400, 300);
            m_driver.Press();
            Wait();
            m_driver.Release();
            Wait();
        }
        EXPECT_EQ(menu->GetIntroMovie(), nullptr);
        Wait(2);
    }

    // From the main menu to the mode's guest setup through the menus.
    void OpenMenuPath(std::initializer_list<const char*> buttons)
    {
        for (const char* id : buttons)
        {
            SCOPED_TRACE(id);
            ASSERT_TRUE(WaitFor([&] { return FindIn(Top(), id) != nullptr; }, 20));
            ASSERT_TRUE(ClickOnTop(id));
            Wait();
        }
    }

    // Assigns three guests and accepts on each guest setup (one per player) until the game starts;
    // a turn banner lying on a setup is clicked away.
    void AcceptGuests()
    {
        int32_t setups = 0;
        for (int32_t i = 0; i < 60 && !World()->GetGameLogic(); ++i)
        {
            if (CGameActionLayer* popup = World()->GetCurrentPopup())
            {
                if (!Click(popup, "BUT_CLOSE"))
                    Wait();
                continue;
            }
            auto* setup = dynamic_cast<CGuestSetup*>(Top());
            if (!setup)
            {
                Wait();
                continue;
            }
            for (int32_t place = 0; place < GUEST_PLACES; ++place)
                ASSERT_TRUE(Click(setup, "BUT_ASSIGN")) << place;
            Wait();
            ASSERT_TRUE(Click(setup, "BUT_ACCEPT"));
            ++setups;
            Wait();
        }
        EXPECT_GE(setups, 1);
        ASSERT_NE(World()->GetGameLogic(), nullptr);
    }

    // Leaves a running game through Escape and the question's yes (a turn banner first clicked away).
    void LeaveGame()
    {
        ASSERT_NE(World()->GetGameLogic(), nullptr);
        Wait(3);
        for (int32_t i = 0; i < 30 && World()->GetCurrentPopup(); ++i)
        {
            Click(World()->GetCurrentPopup(), "BUT_CLOSE");
            Wait();
        }
        m_driver.TypeKey(VK_ESCAPE);
        CAreYouSure* question = nullptr;
        WaitFor([&]
                { return (question = dynamic_cast<CAreYouSure*>(World()->GetCurrentPopup())) != nullptr; },
                5);
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(Click(question, "BUT_YES"));
        ASSERT_TRUE(WaitFor([&] { return World()->GetGameLogic() == nullptr; }, 20));
        ASSERT_NE(WaitForTop<CMainScreen>(20), nullptr);
    }

    test::ScreenDriver m_driver;
    std::string m_artefacts;
};

TEST_F(EndToEndTest, AWholeTelevisionGameAndEveryScreenByPointerAndKeys)
{
    SkipIntro();
    auto* menu = dynamic_cast<CMainScreen*>(Top());
    ASSERT_NE(menu, nullptr);
    // The menu's buttons in their sample colours.
    for (const char* id : {"BUT_SINGLEPLAYER", "BUT_EXIT"})
        EXPECT_GE(PointsOfColour(menu, id, test::SampleElementColor(id)), 3) << id;
    Save("main_menu");

    // A television game: guests, the own case, every offer refused, kept to the end.
    // An empty table: whatever the game wins is a high score.
    const_cast<std::vector<CScoreEntry>&>(World()->GetScoreCard()->GetTable(SCORE_TABLE_TV_GAME)).clear();
    OpenMenuPath({"BUT_SINGLEPLAYER", "BUT_TVGAME"});
    AcceptGuests();
    auto* logic = dynamic_cast<CTVShowLogic*>(World()->GetGameLogic());
    ASSERT_NE(logic, nullptr);
    bool sawCaseMovies = false, sawOffer = false, sawPreviousOffers = false, sawHighScore = false,
         sawInitials = false;
    // The board as it shows before its answer panel first opens: what lies behind the panel.
    std::vector<uint32_t> boardBehindPanel;
    uint32_t frameWidth = 0, frameHeight = 0;
    int32_t refusals = 0;
    double winnings = -1.0;
    for (int32_t frame = 0; frame < 3000 && World()->GetGameLogic(); ++frame)
    {
        if (CGameActionLayer* popup = World()->GetCurrentPopup())
        {
            if (World()->GetTopPopupId() == POPUP_TV_GAME_SCORES + 1 && !sawHighScore)
            {
                sawHighScore = true;
                Wait();
                EXPECT_TRUE(ShowsText(popup, "textfield_Results")) << "the table's scores";
                Save("high_score");
            }
            if (auto* initials = dynamic_cast<CInitialsPopup*>(popup))
            {
                sawInitials = true;
                Click(initials, "textfield_initials");
                for (int key : {'Z', 'E', 'N'})
                {
                    m_driver.TypeKey(key);
                    m_driver.Step(1, CLICK_FRAME_MS);
                }
                Save("initials");
                Click(initials, "but_close");
            }
            else if (!Click(popup, "BUT_CLOSE") && !Click(popup, "BUT_START"))
                Wait();
            continue;
        }
        CCaseSelect* cases = logic->GetCaseSelect();
        CDealBoard* board = logic->GetDealBoard();
        if (boardBehindPanel.empty() && board && board->m_active && board->m_clearScreen && board->m_centerGroup &&
            board->m_centerGroup->GetState() == UI_STATE_HIDDEN && logic->GetState() >= 10 &&
            logic->GetState() < 23)
        {
            m_driver.Step(1, CLICK_FRAME_MS);
            m_driver.Capture(boardBehindPanel, frameWidth, frameHeight);
        }
        switch (logic->GetState())
        {
        case 60:
        case 61:
            winnings = logic->GetWinnings().m_value;
            break;
        case 4:
            if (!sawCaseMovies && cases)
            {
                // The case boxes show their models' movie colours.
                m_driver.Step(1, CLICK_FRAME_MS);
                int32_t matching = 0;
                for (CUIMovie* box : cases->m_modelMovies)
                {
                    QZCachedBinkMovie* movie = box ? box->GetMovie() : nullptr;
                    int32_t x = 0, y = 0;
                    if (!movie || !m_driver.ScreenPointIn(*cases->GetUIManager(), box, x, y))
                        continue;
                    // The cache entry names a movie opened from memory.
                    const std::string name =
                        movie->GetMovieEntry() ? movie->GetMovieEntry()->GetName() : movie->GetName();
                    const uint32_t colour = test::SampleMovieColor(name);
                    bool found = false;
                    for (int32_t dy = -6; dy <= 6 && !found; dy += 3)
                        for (int32_t dx = -10; dx <= 10 && !found; dx += 5)
                            found = test::ColorDifference(m_driver.PixelAt(x + dx, y + dy), colour) < 36;
                    matching += found;
                }
                EXPECT_GE(matching, 20) << "of the 26 case boxes";
                sawCaseMovies = true;
                Save("case_select");
            }
            Click(cases, CaseButton(26));
            break;
        case 8:
            for (int32_t k = 1; k <= 25; ++k)
            {
                if (logic->GetCaseState(k) == CASE_CLOSED)
                {
                    Click(cases, CaseButton(k));
                    break;
                }
            }
            break;
        case 23:
            if (!sawOffer && board && board->m_offerText)
            {
                // The offer in its field, then a guest's advice opened and closed.
                EXPECT_NE(std::string(board->m_offerText->GetLineText(0)).find('$'), std::string::npos);
                EXPECT_TRUE(ShowsWordsNear(board, board->m_offerText, 60, 8)) << "the offer is readable";
                sawOffer = true;
                // The answer panel's buttons are drawn over what lay there before; the head-to-head
                // panel of the two-player mode stays away.
                ASSERT_FALSE(boardBehindPanel.empty());
                std::vector<uint32_t> frame;
                m_driver.Step(1, CLICK_FRAME_MS);
                m_driver.Capture(frame, frameWidth, frameHeight);
                auto changed = [&](const char* id)
                {
                    int32_t x = 0, y = 0;
                    EXPECT_TRUE(m_driver.ScreenPointIn(*board->GetUIManager(), FindIn(board, id), x, y)) << id;
                    const size_t at = size_t(y) * frameWidth + size_t(x);
                    return at < frame.size() ? test::ColorDifference(frame[at], boardBehindPanel[at]) : 0;
                };
                // The most a point around a button's centre changed: its caption's black strokes may
                // cover the centre, hardly darker than the board behind it.
                auto changedAround = [&](const char* id)
                {
                    int32_t x = 0, y = 0;
                    EXPECT_TRUE(m_driver.ScreenPointIn(*board->GetUIManager(), FindIn(board, id), x, y)) << id;
                    int most = 0;
                    for (int32_t dy : {-8, 0, 8})
                        for (int32_t dx : {-16, 0, 16})
                        {
                            const size_t at = size_t(y + dy) * frameWidth + size_t(x + dx);
                            if (at < frame.size())
                                most = std::max(most, test::ColorDifference(frame[at], boardBehindPanel[at]));
                        }
                    return most;
                };
                for (const char* id : {"BUT_DEAL", "BUT_NODEAL", "BUT_HELPER01", "BUT_HELPER02", "BUT_HELPER03"})
                    EXPECT_GT(changedAround(id), 40) << id << " is drawn";
                for (const char* id : {"HeadToHead", "textfield_headtohead"})
                    EXPECT_LT(changed(id), 8) << id << " belongs to the head-to-head game";
                {
                    // The board takes no click while its movie box plays the intro, and acts on a
                    // button once its highlight has run.
                    CHelperPopup* advice = nullptr;
                    WaitFor(
                        [&]
                        {
                            if ((advice = dynamic_cast<CHelperPopup*>(World()->GetCurrentPopup())))
                                return true;
                            Click(board, "BUT_HELPER01");
                            return false;
                        },
                        20);
                    EXPECT_NE(advice, nullptr);
                    Wait();
                    Save("guest_advice");
                    if (advice)
                    {
                        EXPECT_TRUE(Click(advice, "But_close"));
                    }
                    Wait();
                    EXPECT_EQ(World()->GetCurrentPopup(), nullptr);
                    Save("deal_board_offer");
                }
            }
            if (logic->GetRound() >= 3 && !sawPreviousOffers)
            {
                // The previous offers list the earlier offers.
                if (auto* row =
                        dynamic_cast<C3DUITextField*>(FindIn(logic->GetPreviousOffer(), "textfield_offer01")))
                    sawPreviousOffers = std::string(row->GetLineText(0)).find('$') != std::string::npos;
            }
            if (Click(board, "BUT_NODEAL"))
                ++refusals;
            break;
        case 57:
            Click(board, "BUT_KEEP");
            break;
        default:
            break;
        }
        Wait();
    }
    EXPECT_EQ(World()->GetGameLogic(), nullptr) << "the game ended";
    EXPECT_GE(refusals, 8);
    EXPECT_TRUE(sawPreviousOffers);
    EXPECT_TRUE(sawHighScore);
    EXPECT_TRUE(sawInitials);
    // The winnings are in the TV table under the typed initials.
    CScoreCard* scores = World()->GetScoreCard();
    ASSERT_NE(scores, nullptr);
    bool recorded = false;
    for (const CScoreEntry& entry : scores->GetTable(SCORE_TABLE_TV_GAME))
        recorded |= entry.m_initials == "zen" && entry.m_score == winnings;
    EXPECT_TRUE(recorded) << winnings;
    ASSERT_NE(WaitForTop<CMainScreen>(50), nullptr);

    // Every other mode reached and left.
    OpenMenuPath({"BUT_SINGLEPLAYER", "BUT_CHALLENGE"});
    AcceptGuests();
    LeaveGame();
    OpenMenuPath({"BUT_TWOPLAYERS", "BUT_HOTSEAT"});
    AcceptGuests();
    LeaveGame();
    OpenMenuPath({"BUT_TWOPLAYERS", "BUT_HEADTOHEAD"});
    LeaveGame();

    // The high-score tables from the single-player menu, paged, and closed.
    OpenMenuPath({"BUT_SINGLEPLAYER", "BUT_HIGHSCORES"});
    ASSERT_TRUE(WaitFor([&] { return World()->GetCurrentPopup() != nullptr; }, 10));
    EXPECT_EQ(World()->GetTopPopupId(), 17);
    Wait();
    EXPECT_TRUE(ShowsText(World()->GetCurrentPopup(), "textfield_Results"));
    Save("high_score_tables");
    EXPECT_TRUE(Click(World()->GetCurrentPopup(), "BUT_RIGHT"));
    EXPECT_TRUE(Click(World()->GetCurrentPopup(), "BUT_CLOSE"));
    ASSERT_TRUE(WaitFor([&] { return World()->GetCurrentPopup() == nullptr; }, 10));
    // A click on the closed popup's last picture is still the popup's: the menu is clicked once
    // that picture is gone.
    ASSERT_TRUE(WaitFor([&] { return !HasWithdrawnLayer(); }, 10));
    ASSERT_TRUE(ClickOnTop("BUT_BACK"));
    ASSERT_NE(WaitForTop<CMainScreen>(20), nullptr);

    // The three mini-games started and quit.
    const std::pair<const char*, const char*> miniGames[] = {
        {"BUT_CaseCollector", "BUT_Quit"}, {"BUT_Memory", "BUT_Exit"}, {"BUT_10CaseMonty", "Quit"}};
    for (const auto& [start, quit] : miniGames)
    {
        SCOPED_TRACE(start);
        OpenMenuPath({"BUT_MINIGAMES", start});
        Wait(2);
        // A title popup comes first where the game has one.
        for (int32_t i = 0; i < 5 && World()->GetCurrentPopup(); ++i)
            if (!Click(World()->GetCurrentPopup(), "BUT_START"))
                Wait();
        Wait(2);
        ASSERT_TRUE(WaitFor([&, quit = quit] { return ClickOnTop(quit); }, 20));
        ASSERT_NE(WaitForTop<CMainScreen>(20), nullptr);
    }

    // Options: a slider dragged, accepted.
    OpenMenuPath({"BUT_OPTIONS"});
    auto* options = WaitForTop<COptions>(20);
    ASSERT_NE(options, nullptr);
    auto* music = dynamic_cast<C3DScrollBar*>(FindIn(options, "HSCROLLMUSIC"));
    ASSERT_NE(music, nullptr);
    const float before = GetSettings()->m_audio.m_musicVolume;
    int32_t x = 0, y = 0;
    ASSERT_TRUE(m_driver.ScreenPointIn(
        *options->GetUIManager(),
        FindIn(options, "HSCROLLMUSIC_Nub") ? FindIn(options, "HSCROLLMUSIC_Nub") : music, x, y));
    m_driver.MoveTo(x, y);
    Wait();
    m_driver.Press();
    m_driver.Step(1, CLICK_FRAME_MS);
    for (int32_t step = 1; step <= 5; ++step)
    {
        m_driver.MoveTo(x + 30 * step, y);
        m_driver.Step(1, CLICK_FRAME_MS);
    }
    m_driver.Release();
    m_driver.Step(2, CLICK_FRAME_MS);
    EXPECT_NE(GetSettings()->m_audio.m_musicVolume, before) << "the drag moved the music volume";
    ASSERT_TRUE(ClickOnTop("ACCEPT"));
    ASSERT_NE(WaitForTop<CMainScreen>(20), nullptr);

    // Credits, moving, and back.
    OpenMenuPath({"BUT_CREDITS"});
    auto* credits = WaitForTop<CCredits>(20);
    ASSERT_NE(credits, nullptr);
    Wait(5);
    Save("credits_1");
    std::vector<uint32_t> first, second;
    uint32_t width = 0, height = 0;
    m_driver.Capture(first, width, height);
    Wait(5);
    m_driver.Capture(second, width, height);
    Save("credits_2");
    EXPECT_NE(first, second) << "the credits move";
    ASSERT_TRUE(ClickOnTop("but_mainmenu"));
    ASSERT_NE(WaitForTop<CMainScreen>(20), nullptr);

    ASSERT_TRUE(ClickOnTop("BUT_EXIT"));
    EXPECT_TRUE(m_driver.QuitPosted());
}

} // namespace
