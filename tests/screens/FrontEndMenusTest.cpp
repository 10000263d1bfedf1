// The front-end menus on screen, driven through the game's own start-up: where each button leads,
// the quit paths, the hand-over of two buttons selected at once, the descriptions that follow the
// pointer, the first focus and keyboard of the customised-games menu, and the mini-game menu's hold
// on the input. One game runs for the whole suite; each case starts from a menu put up fresh.
#include "FrontEndSupport.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "game/KWBWorld.h"
#include "screens/Credits.h"
#include "screens/GuestSetup.h"
#include "screens/MainScreen.h"
#include "screens/ModeSelect.h"
#include "screens/Options.h"
#include "screens/PrizeListEditor.h"
#include "screens/PrizeSetEditor.h"
#include "support/TempDir.h"
#include "ui/UIButton.h"
#include "ui/UIContainer.h"
#include "ui/UIManager.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{

// Windows virtual-key numbers, the form in which TypeKey is given a key throughout this suite.
constexpr int32_t VK_TAB = 9;
constexpr int32_t VK_CAPITAL = 20;
constexpr int32_t VK_ESCAPE = 27;
constexpr int32_t VK_SPACE = 32;

// Stands in for a mini-game: a layer that remembers what it was made with.
class FakeMiniGame : public CGameActionLayer
{
public:
    // The name tells one fake from another: the mini-game test reads it back from the top layer to
    // learn which maker a button called.
    explicit FakeMiniGame(std::string name) : m_name(std::move(name)) {}
    std::string m_name;
};
int32_t g_memoryArguments[3] = {-1, -1, -1};
// The menu music's sounds before the click of a row.
size_t g_themesBefore = 0;

// Joins the wrapped lines with nothing between them. A null field gives the empty string, the same
// as a field without text, so the description test asserts that its fields exist before it
// compares against "".
std::string Lines(C3DUITextField* field)
{
    std::string text;
    for (int32_t line = 0; field && line < field->GetLineCount(); ++line)
        text += field->GetLineText(line);
    return text;
}

// Texts compared without the spaces that wrapping moves or drops.
std::string NoSpaces(const std::string& text)
{
    // Drops the space character alone; line breaks and other characters still count in the
    // comparison. "Hot Seat" becomes "HotSeat", wherever the wrap fell.
    std::string result;
    for (char c : text)
        if (c != ' ')
            result += c;
    return result;
}

// Shares one running game between the cases, so what a case leaves in global state reaches the
// next one unless SetUp or Show clears it.
class FrontEndMenusTest : public ::testing::Test
{
protected:
    // Runs once, before the first case. If the game does not start, the driver is dropped again,
    // so the null check in SetUp fails every case instead of letting it run on a half-started
    // game.
    static void SetUpTestSuite()
    {
        s_driver = std::make_unique<test::ScreenDriver>();
        if (!s_driver->StartGame(test::FrontEndGameFolder(), test::RegisterFrontEndGame))
            s_driver.reset();
    }
    // The driver, and the game with it, goes before the front-end registration is cleared, the
    // same order the intro tests keep in their TearDown.
    static void TearDownTestSuite()
    {
        s_driver.reset();
        test::ClearFrontEndGame();
    }
    // A fatal failure here makes GoogleTest skip the case's body, so the bodies can use s_driver
    // without checking it.
    void SetUp() override
    {
        ASSERT_NE(s_driver, nullptr);
        // The mini-game test installs makers in this global table. Emptying it lets the click
        // table count on missing mini-games whatever order the cases run in.
        GetMiniGameMakers() = CMiniGameMakers{};
        // The exit test leaves a quit posted, while the click table expects none after any of its
        // rows.
        s_driver->ClearQuit();
    }

    static CKWBWorld* World() { return test::FrontEndWorld(*s_driver); }

    // The screen alone over a new background with the menu music, the pointer off every button.
    template <class T> T* Show(T* screen)
    {
        // The pointer still lies where the last click left it. Moving it away and running a frame
        // before the new screen goes up keeps that screen from opening with a button already
        // hovered, which would change its description and button states.
        s_driver->MoveTo(2, 2);
        s_driver->Step();
        // The screen is handed to the world here and the tests never delete it. They go on using
        // the returned pointer after a click, while the closing screen is still in the layer list.
        World()->EndGame(screen);
        s_driver->Step();
        EXPECT_EQ(test::TopLayer(*s_driver), screen);
        return screen;
    }

    // Searches the given layer, not the top one, so a menu's buttons can still be read with a
    // popup or a new screen above it. Gives null for a null layer, a layer without a UI manager or
    // an unknown id.
    static C3DUIElement* FindIn(CGameActionLayer* screen, const char* id)
    {
        auto* layer = dynamic_cast<C3DUIActionLayer*>(screen);
        C3DUIManager* manager = layer ? layer->GetUIManager() : nullptr;
        return manager ? manager->FindElementDeep(id) : nullptr;
    }
    // Null both when the id is not found and when the element is not a text field.
    static C3DUITextField* Field(CGameActionLayer* screen, const char* id)
    {
        return dynamic_cast<C3DUITextField*>(FindIn(screen, id));
    }

    // Set between SetUpTestSuite and TearDownTestSuite, and null if the start failed.
    inline static std::unique_ptr<test::ScreenDriver> s_driver;
};

// What a click led to, checked on the layer now on top and the screen clicked.
using Outcome = std::function<void(CGameActionLayer* top, CGameActionLayer* clicked)>;

// Builds the check for a plain change of screen: the top layer has type T and is a new object, and
// the clicked menu is marked as closing. The clicked menu is read after the click, so the check
// has to run before further frames let the world erase it.
template <class T> Outcome Leads()
{
    return [](CGameActionLayer* top, CGameActionLayer* clicked)
    {
        EXPECT_NE(dynamic_cast<T*>(top), nullptr);
        EXPECT_NE(top, clicked) << "a fresh screen";
        EXPECT_TRUE(clicked->IsClosing());
    };
}

// Back to a menu: a fresh one in its initial state.
template <class T> Outcome BackTo()
{
    // Adds to Leads that no button's text is shown yet: description 0 is the general paragraph.
    return [](CGameActionLayer* top, CGameActionLayer* clicked)
    {
        Leads<T>()(top, clicked);
        if (auto* menu = dynamic_cast<T*>(top))
        {
            EXPECT_EQ(menu->GetShownDescription(), 0);
        }
    };
}

// To the guest setup of the mode, for the player (the hot seat's first player popup may lie on it).
Outcome LeadsToGuestSetup(int32_t mode, int32_t player)
{
    // Ignores the top layer and searches the stack, because a popup over the guest setup would
    // make a check of the top layer fail.
    return [mode, player](CGameActionLayer*, CGameActionLayer* clicked)
    {
        CGuestSetup* setup = nullptr;
        // Goes from the bottom of the stack to the top and keeps the last match, so the uppermost
        // setup wins. Closing ones are passed over, since a setup from an earlier row may still be
        // waiting to be erased.
        for (CGameActionLayer* layer : GetGameWorld()->GetLayers())
            if (auto* found = dynamic_cast<CGuestSetup*>(layer); found && !found->IsClosing())
                setup = found;
        ASSERT_NE(setup, nullptr);
        EXPECT_TRUE(clicked->IsClosing());
        EXPECT_EQ(setup->m_gameMode, mode);
        EXPECT_EQ(setup->m_player, player);
    };
}

// One click and what must follow. The menu is held as a function, so it is built when its row runs
// and a fresh one is put up for each row; m_menu is just a label for the failure trace.
struct ClickRow
{
    const char* m_menu;
    std::function<CGameActionLayer*()> m_make;
    const char* m_button;
    Outcome m_outcome;
    const char* m_log = nullptr; // a button whose screen is missing logs this
};

// Passes false so that the menu can be used at once: during the intro a left release skips a clip.
// This and the makers below return the base type so that one table can hold them all.
CGameActionLayer* MakeMain()
{
    return new CMainScreen(false);
}
CGameActionLayer* MakeSingle()
{
    return new CSinglePlayer();
}
CGameActionLayer* MakeTwo()
{
    return new CTwoPlayer();
}
CGameActionLayer* MakeCustom()
{
    return new CCustomGames();
}
CGameActionLayer* MakeMini()
{
    return new CMiniGameSelect();
}

// The outcome for a mini-game button with no maker installed: the same menu stays on top and
// remains open.
void Stays(CGameActionLayer* top, CGameActionLayer* clicked)
{
    EXPECT_EQ(top, clicked);
    EXPECT_FALSE(clicked->IsClosing());
}

// The index is -1 here, whereas a menu playing its intro counts up from 0. The music is compared
// with the count taken just before the click, so sounds started by putting up the clicked menu do
// not matter.
void BackToMainMenu(CGameActionLayer* top, CGameActionLayer* clicked)
{
    Leads<CMainScreen>()(top, clicked);
    auto* menu = dynamic_cast<CMainScreen*>(top);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetIntroIndex(), -1) << "no intro";
    EXPECT_EQ(menu->GetIntroMovie(), nullptr);
    EXPECT_EQ(test::SoundsOfCue("main_theme").size(), g_themesBefore) << "the menu music is not started again";
}

TEST_F(FrontEndMenusTest, EachButtonLeadsToItsScreen)
{
    // The guest setup rows give mode and player: the single-player modes pass player -1, the hot
    // seat starts with player 1. Quantity and duration prizes share one screen class, so both rows
    // name it. Buttons that open a popup, start a game or quit leave other traces and have their
    // own cases below.
    const std::vector<ClickRow> rows = {
        {"main", MakeMain, "BUT_SINGLEPLAYER", Leads<CSinglePlayer>()},
        {"main", MakeMain, "BUT_TWOPLAYERS", Leads<CTwoPlayer>()},
        {"main", MakeMain, "BUT_MINIGAMES", Leads<CMiniGameSelect>()},
        {"main", MakeMain, "BUT_OPTIONS", Leads<COptions>()},
        {"main", MakeMain, "BUT_CREDITS", Leads<CCredits>()},
        {"single", MakeSingle, "BUT_TVGAME", LeadsToGuestSetup(0, -1)},
        {"single", MakeSingle, "BUT_CHALLENGE", LeadsToGuestSetup(1, -1)},
        {"single", MakeSingle, "BUT_BACK", BackToMainMenu},
        {"two", MakeTwo, "BUT_CUSTOMIZEDGAMES", Leads<CCustomGames>()},
        {"two", MakeTwo, "BUT_HOTSEAT", LeadsToGuestSetup(5, 1)},
        {"two", MakeTwo, "BUT_BACK", BackToMainMenu},
        {"custom", MakeCustom, "BUT_CUSTOMPRIZES", Leads<CCustomPrizes>()},
        {"custom", MakeCustom, "BUT_QUANTITYPRIZE", Leads<CDurationPrizes>()},
        {"custom", MakeCustom, "BUT_DURATIONPRIZE", Leads<CDurationPrizes>()},
        {"custom", MakeCustom, "BUT_BACK", BackTo<CTwoPlayer>()},
        {"mini", MakeMini, "BUT_CaseCollector", Stays, "BUT_CaseCollector: the mini-game screen is missing"},
        {"mini", MakeMini, "BUT_10CaseMonty", Stays, "the mini-game screen is missing"},
        {"mini", MakeMini, "BUT_Memory", Stays, "the mini-game screen is missing"},
        {"mini", MakeMini, "BUT_Back", BackToMainMenu},
    };
    for (const ClickRow& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_menu) + " " + row.m_button);
        CGameActionLayer* menu = Show(row.m_make());
        // Capturing starts after Show, so the log holds what the click caused and nothing from
        // putting up the menu.
        test::LogCapture log;
        // Read after Show for the same reason: the music that comes with the fresh menu must
        // already be in the count.
        g_themesBefore = test::SoundsOfCue("main_theme").size();
        ASSERT_TRUE(test::ClickOn(*s_driver, row.m_button));
        row.m_outcome(test::TopLayer(*s_driver), menu);
        if (row.m_log)
        {
            EXPECT_TRUE(log.Contains(row.m_log)) << log.Text();
            // A missing screen: the button is put back and not acted on again.
            C3DUIElement* button = FindIn(menu, row.m_button);
            ASSERT_NE(button, nullptr);
            // Over, not normal, because the pointer still rests on the button after the click.
            EXPECT_EQ(button->GetState(), UI_STATE_OVER);
            log.Clear();
            // With the log cleared, two more frames would bring the message back if the button
            // were still selected.
            s_driver->Step(2);
            EXPECT_FALSE(log.Contains("missing")) << "logged once";
        }
        EXPECT_FALSE(s_driver->QuitPosted());
    }
}

TEST_F(FrontEndMenusTest, APressAtAButtonsTopEdgeOpensItsScreen)
{
    // Hovering raises a menu button and pressing drops it below where it began: a pointer pressing
    // at its top edge no longer lies over it when the button is let go.
    CGameActionLayer* menu = Show(MakeMain());
    C3DUIElement* button = FindIn(menu, "BUT_OPTIONS");
    ASSERT_NE(button, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(button, x, y));
    // Climbs from a point on the button, one pixel at a time, while the pixel above still hits. If
    // the point is at y 300 and the button begins at 281, top ends at 281. The check against 0
    // stops the climb at the window's edge.
    int32_t top = y;
    while (top > 0 && button->HitTest(x, top - 1))
        --top;
    ASSERT_TRUE(s_driver->MoveTo(x, top));
    // Ten frames give the hover time to raise the button before the press.
    s_driver->Step(10);
    ASSERT_EQ(button->GetState(), UI_STATE_OVER);
    ASSERT_TRUE(s_driver->Press());
    // The press is held for ten frames so that the button has dropped away from the pointer by the
    // time of the release; releasing at once would not test this case.
    s_driver->Step(10);
    ASSERT_TRUE(s_driver->Release());
    s_driver->Step();
    Leads<COptions>()(test::TopLayer(*s_driver), menu);
}

TEST_F(FrontEndMenusTest, HighScoreButtonsOpenTheirPopupKeepingTheStackAndComeBackNormal)
{
    struct Row
    {
        std::function<CGameActionLayer*()> m_make;
        const char* m_button;
        int32_t m_popup;
    };
    // The two menus open different popups, 17 for single player and 16 for the mini-games. The
    // second row again expects a depth of 1, so it also shows that putting up a new menu leaves no
    // popup from the first row.
    const Row rows[] = {{MakeSingle, "BUT_HIGHSCORES", 17}, {MakeMini, "BUT_HighScores", 16}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_button);
        CGameActionLayer* menu = Show(row.m_make());
        ASSERT_TRUE(test::ClickOn(*s_driver, row.m_button));
        EXPECT_EQ(World()->GetTopPopupId(), row.m_popup);
        EXPECT_EQ(World()->GetPopupDepth(), 1);
        ASSERT_NE(World()->GetCurrentPopup(), nullptr);
        EXPECT_EQ(test::TopLayer(*s_driver), World()->GetCurrentPopup());
        EXPECT_FALSE(menu->IsClosing());
        C3DUIElement* button = FindIn(menu, row.m_button);
        ASSERT_NE(button, nullptr);
        // Normal although the pointer has not moved, unlike a button whose screen is missing,
        // which goes back to over.
        EXPECT_EQ(button->GetState(), UI_STATE_NORMAL);
    }
}

TEST_F(FrontEndMenusTest, HeadToHeadStartsInTheSameFrameWithoutGuests)
{
    CGameActionLayer* menu = Show(new CTwoPlayer());
    ASSERT_TRUE(test::HoverOn(*s_driver, "BUT_HEADTOHEAD"));
    ASSERT_TRUE(s_driver->Press());
    s_driver->Step();
    // The press alone must not start the game. Checking between press and release ties the start
    // to the release and to the one frame after it.
    EXPECT_EQ(World()->GetGameMode(), GAME_MODE_NONE);
    ASSERT_TRUE(s_driver->Release());
    s_driver->Step();
    EXPECT_EQ(World()->GetGameMode(), GAME_MODE_HEAD_TO_HEAD);
    EXPECT_NE(World()->GetGameLogic(), nullptr);
    EXPECT_TRUE(menu->IsClosing());
    EXPECT_EQ(World()->GetShellBackground(), nullptr) << "the game closed the background";
    // The closed menu may still be in the list for a frame, so a two-player layer is accepted as
    // long as it is closing.
    for (CGameActionLayer* layer : World()->GetLayers())
        EXPECT_TRUE(!dynamic_cast<CTwoPlayer*>(layer) || layer->IsClosing()) << "no menu is left open";
}

TEST_F(FrontEndMenusTest, ExitAndEscapePostTheQuitMessage)
{
    CGameActionLayer* menu = Show(new CMainScreen(false));
    ASSERT_TRUE(test::ClickOn(*s_driver, "BUT_EXIT"));
    EXPECT_TRUE(s_driver->QuitPosted());
    EXPECT_TRUE(menu->IsClosing());

    // Without this the quit from the exit button would still be posted and the Escape half would
    // pass whatever the key did.
    s_driver->ClearQuit();
    menu = Show(new CMainScreen(false));
    ASSERT_TRUE(s_driver->TypeKey(VK_ESCAPE));
    s_driver->Step();
    EXPECT_TRUE(s_driver->QuitPosted());
    EXPECT_TRUE(menu->IsClosing());

}

TEST_F(FrontEndMenusTest, OfTwoButtonsSelectedInOneFrameTheFirstInTreeOrderWins)
{
    // Two buttons are marked selected before a single frame, so one walk over the tree meets both.
    // If the first closes the menu, the second must have no effect; if the first keeps it open,
    // the second is acted on too.
    struct Row
    {
        std::function<CGameActionLayer*()> m_make;
        const char* m_first;
        const char* m_second;
        std::function<bool(CGameActionLayer*)> m_isFirstsScreen;
        size_t m_added; // layers the walk adds
    };
    // The high scores keep the menu, so the walk goes on to the back button.
    const Row rows[] = {
        {MakeTwo, "BUT_CUSTOMIZEDGAMES", "BUT_BACK",
         [](CGameActionLayer* top) { return dynamic_cast<CCustomGames*>(top) != nullptr; }, 1},
        {MakeMain, "BUT_TWOPLAYERS", "BUT_MINIGAMES",
         [](CGameActionLayer* top) { return dynamic_cast<CTwoPlayer*>(top) != nullptr; }, 1},
        {MakeSingle, "BUT_HIGHSCORES", "BUT_BACK",
         [](CGameActionLayer* top) { return dynamic_cast<CMainScreen*>(top) != nullptr; }, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_first);
        CGameActionLayer* menu = Show(row.m_make());
        const size_t layers = World()->GetLayers().size();
        // The second button is set first, so a win for the first one comes from tree order and not
        // from the order of selection.
        FindIn(menu, row.m_second)->SetState(UI_STATE_SELECTED);
        FindIn(menu, row.m_first)->SetState(UI_STATE_SELECTED);
        s_driver->Step();
        EXPECT_TRUE(row.m_isFirstsScreen(test::TopLayer(*s_driver)));
        EXPECT_TRUE(menu->IsClosing());
        // The closing menu is still counted, so the list only grows: by 1 when a new screen
        // replaces the menu, and by 2 in the high score row, for the popup and the main menu that
        // the back button then opens.
        EXPECT_EQ(World()->GetLayers().size(), layers + row.m_added);

        // Ticked once more before the world erases it, the closed menu does nothing.
        const std::vector<CGameActionLayer*> before = World()->GetLayers();
        // Called directly, outside a frame, so that the world cannot erase the menu first. The
        // lists are compared layer by layer, so a screen swapped for another would show as well as
        // one added.
        menu->Tick(0.04f);
        EXPECT_EQ(World()->GetLayers(), before);
        s_driver->Step();
        // The high score row leaves its popup open; closing it gives the next row a stack with
        // none.
        World()->CloseAllPopups();
    }
}

TEST_F(FrontEndMenusTest, TheDescriptionFollowsThePointerAndIsWrittenOncePerChange)
{
    struct Menu
    {
        std::function<CGameActionLayer*()> m_make;
        std::span<const ButtonNameRecord> m_buttons;
        std::span<const ModeText> m_texts;
    };
    const Menu menus[] = {
        {MakeSingle, GetSinglePlayerButtons(), GetSinglePlayerTexts()},
        {MakeTwo, GetTwoPlayerButtons(), GetTwoPlayerTexts()},
        {MakeCustom, GetCustomGamesButtons(), GetCustomGamesTexts()},
        {MakeMini, GetMiniGameButtons(), GetMiniGameTexts()},
    };
    for (const Menu& menu : menus)
    {
        CGameActionLayer* screen = Show(menu.m_make());
        C3DUITextField* title = Field(screen, "textfield_title");
        C3DUITextField* description = Field(screen, "textfield_Description");
        ASSERT_NE(title, nullptr);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->GetVisibleLineCount(), MODE_DESCRIPTION_LINES);
        // Text 0 is the general paragraph, so the texts run one ahead of the buttons: button 0
        // goes with text 1, button 1 with text 2.
        for (size_t index = 1; index + 1 < menu.m_buttons.size(); ++index)
        {
            SCOPED_TRACE(menu.m_buttons[index - 1].id);
            ASSERT_TRUE(test::HoverOn(*s_driver, menu.m_buttons[index - 1].id));
            EXPECT_EQ(Lines(title), menu.m_texts[index].title);
            EXPECT_EQ(title->m_justification, TEXT_JUSTIFY_CENTERED);
            EXPECT_EQ(title->GetVisibleLineCount(), 1);
            EXPECT_EQ(NoSpaces(Lines(description)), NoSpaces(menu.m_texts[index].description));
            EXPECT_GT(description->GetLineCount(), 1) << "wrapped";

            // Nothing rewrites the texts while the button under the pointer stays the same.
            description->AppendText("#", false);
            // The "#" appended to the field serves as a marker. Had either frame written the
            // description again, the marker would be gone and the last character would be the
            // text's own.
            s_driver->Step(2);
            EXPECT_EQ(Lines(description).back(), '#');
        }
        // The back button has no texts of its own, and off every button the general paragraph shows.
        for (const char* place : {"back", "nothing"})
        {
            SCOPED_TRACE(place);
            if (std::string(place) == "back")
                ASSERT_TRUE(test::HoverOn(*s_driver, menu.m_buttons.back().id));
            else
            {
                // The same empty spot that Show uses, with a frame for the menu to notice that the
                // pointer has left the back button.
                s_driver->MoveTo(2, 2);
                s_driver->Step();
            }
            EXPECT_EQ(Lines(title), "");
            EXPECT_EQ(NoSpaces(Lines(description)), NoSpaces(menu.m_texts[0].description));
        }
    }
}

TEST_F(FrontEndMenusTest, OnlyOverAndPressedCountAsHovered)
{
    CGameActionLayer* screen = Show(new CTwoPlayer());
    auto* group = dynamic_cast<C3DUIButtonGroup*>(FindIn(screen, "ButG_Main"));
    ASSERT_NE(group, nullptr);
    C3DUIElement* hotSeat = group->FindElement("BUT_HOTSEAT");
    ASSERT_NE(hotSeat, nullptr);
    // Goes through the state values from hidden to entered, so a state that wrongly counts as
    // hovered is caught as well as one that wrongly does not.
    for (int32_t state = UI_STATE_HIDDEN; state <= UI_STATE_ENTERED; ++state)
    {
        SCOPED_TRACE(state);
        // Written straight into the field, and no frame is run inside the loop, so the pointer
        // cannot change the state before it is read.
        hotSeat->m_state = state;
        const bool bHovered = state == UI_STATE_OVER || state == UI_STATE_PRESSED;
        // The result is the button's place in the table counted from 1, which is also its index in
        // the texts: 2 is the hot seat, 0 means no button.
        EXPECT_EQ(FindHoveredMode(*group, GetTwoPlayerButtons()), bHovered ? 2 : 0);
        static_cast<CTwoPlayer*>(screen)->UpdateModeDescription();
        EXPECT_EQ(static_cast<CTwoPlayer*>(screen)->GetShownDescription(), bHovered ? 2 : 0);
        EXPECT_EQ(Lines(Field(screen, "textfield_title")), bHovered ? "Hot Seat" : "");
    }
    // Put back to normal so that the back button is the only one marked in the check that follows.
    hotSeat->m_state = UI_STATE_NORMAL;
    // The back button never counts.
    group->FindElement("BUT_BACK")->m_state = UI_STATE_OVER;
    EXPECT_EQ(FindHoveredMode(*group, GetTwoPlayerButtons()), 0);
    group->FindElement("BUT_BACK")->m_state = UI_STATE_NORMAL;
}

TEST_F(FrontEndMenusTest, TheCustomisedGamesMenuOpensOnCustomPrizesAndTheKeysMoveAlongItsLinks)
{
    auto* menu = Show(new CCustomGames());
    auto* group = dynamic_cast<C3DUIButtonGroup*>(FindIn(menu, "ButG_Main"));
    ASSERT_NE(group, nullptr);
    // The pointer is off every button, so this first description comes from the focus the menu
    // gives its first button on opening.
    EXPECT_EQ(menu->GetShownDescription(), 1);
    EXPECT_EQ(Lines(Field(menu, "textfield_title")), "Custom Prizes");
    EXPECT_EQ(FindIn(menu, "BUT_CUSTOMPRIZES")->GetState(), UI_STATE_OVER);

    // Tab goes down the generated links, Caps Lock up.
    struct Key
    {
        int32_t m_key;
        const char* m_focus;
        const char* m_title;
    };
    // Each key starts from the focus the one before it left, so the order of the rows matters. The
    // Caps Lock row goes back one step and the next Tab repeats it, before the last Tab reaches
    // the back button, which has no title.
    const Key keys[] = {
        {VK_TAB, "BUT_QUANTITYPRIZE", "Quantity Prize"},
        {VK_TAB, "BUT_DURATIONPRIZE", "Duration Prize"},
        {VK_CAPITAL, "BUT_QUANTITYPRIZE", "Quantity Prize"},
        {VK_TAB, "BUT_DURATIONPRIZE", "Duration Prize"},
        {VK_TAB, "BUT_BACK", ""},
    };
    for (const Key& key : keys)
    {
        SCOPED_TRACE(key.m_focus);
        ASSERT_TRUE(s_driver->TypeKey(key.m_key));
        s_driver->Step();
        EXPECT_EQ(group->m_focusID, key.m_focus);
        EXPECT_EQ(FindIn(menu, key.m_focus)->GetState(), UI_STATE_OVER);
        EXPECT_EQ(Lines(Field(menu, "textfield_title")), key.m_title);
    }
    // Space selects the focused button: back to the two-player menu.
    ASSERT_TRUE(s_driver->TypeKey(VK_SPACE));
    // Depends on the last row of the table having left the focus on the back button.
    s_driver->Step();
    EXPECT_NE(dynamic_cast<CTwoPlayer*>(test::TopLayer(*s_driver)), nullptr);
    EXPECT_TRUE(menu->IsClosing());
}

TEST_F(FrontEndMenusTest, TheMiniGameMenuKeepsTheInputFromTheBackground)
{
    auto* menu = Show(new CMiniGameSelect());
    CGameActionLayer* background = World()->GetShellBackground();
    ASSERT_NE(background, nullptr);
    // Show left the pointer at (2, 2), so going to (3, 3) is a real movement, still off the
    // buttons.
    s_driver->MoveTo(3, 3);
    s_driver->Step();
    EXPECT_TRUE(menu->CapturesInput());
    EXPECT_TRUE(background->m_inputTakenAbove);

    // Events consumed above reach none of its buttons, even those delivered to every layer.
    C3DUIElement* memory = FindIn(menu, "BUT_Memory");
    ASSERT_NE(memory, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(memory, x, y));
    CInputEvent event;
    event.m_code = int32_t(0x7FFFFFFB);
    event.m_x = float(x);
    event.m_y = float(y);
    // The first of two ways an event can be marked as used: the consumed flag on the event itself.
    // The always-delivered flag is set too, so the menu must turn the event down by itself.
    event.m_flags = INPUT_FLAG_CONSUMED | INPUT_FLAG_ALWAYS_DELIVERED;
    menu->HandleInput(event);
    EXPECT_EQ(memory->GetState(), UI_STATE_NORMAL);
    // The second way: the event carries no consumed flag, but the group that owns it is marked as
    // handled.
    CInputEventGroup handled;
    handled.m_handled = true;
    event.m_flags = INPUT_FLAG_ALWAYS_DELIVERED;
    event.m_owner = &handled;
    menu->HandleInput(event);
    EXPECT_EQ(memory->GetState(), UI_STATE_NORMAL);
    // Both marks are cleared while position and code stay the same. That the button now reacts
    // shows that the point does lie on it, so the two refusals above were not simply misses.
    event.m_owner = nullptr;
    event.m_flags = 0;
    menu->HandleInput(event);
    EXPECT_EQ(memory->GetState(), UI_STATE_OVER) << "the same event, not consumed, reaches the button";
}

TEST_F(FrontEndMenusTest, AMiniGameStartsWithItsMusicOverTheClosedMenuAndBackground)
{
    GetMiniGameMakers().CreateFiveCaseMonty = []() -> CGameActionLayer* { return new FakeMiniGame("monty"); };
    GetMiniGameMakers().CreatePicturePuzzle = []() -> CGameActionLayer* { return new FakeMiniGame("puzzle"); };
    // Records its arguments in the file-level array, since the fake layer keeps nothing but a
    // name. SetUp empties the maker table again before the next case.
    GetMiniGameMakers().CreateMemoryGame = [](int32_t round, int32_t moves, bool bReplay) -> CGameActionLayer*
    {
        g_memoryArguments[0] = round;
        g_memoryArguments[1] = moves;
        g_memoryArguments[2] = bReplay ? 1 : 0;
        return new FakeMiniGame("memory");
    };
    struct Row
    {
        const char* m_button;
        const char* m_game;
        const char* m_music;
    };
    // The button ids and the makers do not share names: BUT_CaseCollector must call
    // CreateFiveCaseMonty and BUT_10CaseMonty must call CreatePicturePuzzle. These rows hold that
    // pairing, and the music that goes with each.
    const Row rows[] = {{"BUT_CaseCollector", "monty", "monty_music"},
                        {"BUT_10CaseMonty", "puzzle", "puzzle_music"},
                        {"BUT_Memory", "memory", "memory_music"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_button);
        CGameActionLayer* menu = Show(new CMiniGameSelect());
        // Counted before the click, so exactly one new sound of the game's own cue is expected
        // from it.
        const size_t musics = test::SoundsOfCue(row.m_music).size();
        ASSERT_TRUE(test::ClickOn(*s_driver, row.m_button));
        auto* game = dynamic_cast<FakeMiniGame*>(test::TopLayer(*s_driver));
        ASSERT_NE(game, nullptr);
        EXPECT_EQ(game->m_name, row.m_game);
        EXPECT_TRUE(menu->IsClosing());
        EXPECT_EQ(World()->GetShellBackground(), nullptr);
        EXPECT_EQ(test::SoundsOfCue(row.m_music).size(), musics + 1);
        EXPECT_FALSE(World()->IsMenuMusic());
    }
    // Of the three makers just the memory one writes these, so they hold what its button passed:
    // round 1, no moves, no replay.
    EXPECT_EQ(g_memoryArguments[0], 1);
    EXPECT_EQ(g_memoryArguments[1], 0);
    EXPECT_EQ(g_memoryArguments[2], 0);
}

} // namespace
