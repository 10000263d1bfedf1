// The guest setup over its generated mesh: the guest rules (random guests, gender, paging), the
// assignment of the three places, accepting into a game (the hot seat player by player), the way
// back per mode, the debug keys, and the guest files, byte-exact and under bad input.
#include "PopupTestWorld.h"

#include "core/DebugSwitches.h"
#include "core/IniFile.h"
#include "game/HotSeatLogic.h"
#include "game/TVShowLogic.h"
#include "platform/crt/Random.h"
#include "screens/GuestSetup.h"
#include "screens/Popups.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>
#include <sstream>

namespace
{

// Three guests in the exact bytes that FormatGuestFile writes, carriage returns included. It
// serves both as a file to read and as the expected result of a save, so any change to the layout
// must be made here too. The "truncated" case cuts it at 60 characters, so its length up to there
// matters as well.
const char* const GUEST_FILE_3_GUESTS = "[Guest1]\r\nMale=true\r\nPersonality=0\r\nProfile=40\r\n"
                                        "[Guest2]\r\nMale=false\r\nPersonality=2\r\nProfile=28\r\n"
                                        "[Guest3]\r\nMale=true\r\nPersonality=1\r\nProfile=58\r\n";

// A screen the way back leads to, named for the test.
class MenuMarker : public CGameActionLayer
{
public:
    // The pointer is kept, not the text, so the name must outlive the layer; the callers pass
    // string literals.
    explicit MenuMarker(const char* name) : m_name(name) {}
    const char* m_name;
};

// Google Test builds a new fixture object for each test, so no test sees the world of another. The
// menu creators are held outside the fixture and have to be reset by hand.
class GuestSetupTest : public ::testing::Test
{
protected:
    // The menu creators live behind a global reference. Resetting them before and after each test
    // keeps the lambdas of the way-back test from reaching another one.
    void SetUp() override { GetGuestSetupMenus() = CGuestSetupMenus{}; }
    void TearDown() override { GetGuestSetupMenus() = CGuestSetupMenus{}; }

    CKWBWorld& World() { return m_world.World(); }

    // Any player but 2 gets the first file, so the -1 of the modes without a hot seat shares
    // "helpers1.ini" with player 1. The name is appended directly, so UserData() must end in a
    // separator.
    std::string GuestFile(int32_t player) const
    {
        return m_world.UserData() + (player == 2 ? "helpers2.ini" : "helpers1.ini");
    }
    // The folder comes first because an ofstream does not create one. Binary mode matters: text
    // mode on Windows would turn each "\n" into "\r\n" and spoil the byte-exact cases.
    void WriteGuestFile(int32_t player, const std::string& bytes) const
    {
        std::filesystem::create_directories(m_world.UserData());
        std::ofstream out(GuestFile(player), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Reads in binary mode, so that carriage returns reach the comparison unchanged. A file that
    // cannot be opened gives an empty string, not a failure of its own.
    std::string ReadGuestFile(int32_t player) const
    {
        std::ifstream in(GuestFile(player), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A guest setup added to the world, which activates it.
    CGuestSetup* Open(int32_t mode, int32_t player)
    {
        // The new layer is handed to the world and the tests never delete it; those that need it
        // gone call RequestDestroy and tick. The player is -1 except in the hot seat, which starts
        // with player 1.
        auto* setup = new CGuestSetup(mode, player);
        World().AddLayer(setup);
        return setup;
    }
    // A radio button is clicked through its group, which lets go of the others.
    bool Choose(CGuestSetup* setup, const char* group, const char* id)
    {
        // The group is looked up by name and type. If it is missing, the false result fails the
        // caller's ASSERT_TRUE instead of a null pointer being followed.
        auto* buttons = test::PopupTestWorld::Find<C3DUIButtonGroup>(setup, group);
        if (!buttons)
            return false;
        buttons->SelectButton(id, false);
        m_world.Tick();
        return true;
    }
    bool Press(CGuestSetup* setup, const char* id)
    {
        // The result says only that the button could be pressed; what the press did is for the
        // caller to check. The tick after it gives the screen a frame to act on the click, so
        // callers need none of their own.
        const bool pressed = test::PopupTestWorld::Press(setup, id);
        m_world.Tick();
        return pressed;
    }
    // Without a button this gives -1 rather than following a null pointer, so a mesh that lacks it
    // shows up as a failed comparison.
    static int32_t AcceptState(CGuestSetup* setup)
    {
        return setup->m_acceptButton ? setup->m_acceptButton->GetState() : -1;
    }
    template <class T> T* FindLayer()
    {
        // Returns the first layer of the type that is not closing. A layer asked to close may
        // still be in the list, and without the second condition it could be taken for the screen
        // just opened.
        for (CGameActionLayer* layer : World().GetLayers())
            if (auto* found = dynamic_cast<T*>(layer); found && !layer->IsClosing())
                return found;
        return nullptr;
    }

    test::PopupTestWorld m_world;
};

// ---------------------------------------------------------------------------------------------
// Guest rules

TEST_F(GuestSetupTest, RandomGuestsAvoidTheCaninesAndSplitThePersonalities)
{
    // This setup is never added to the world: RandomGuest works on m_edited alone, so it can be
    // called directly, without a mesh or ticks.
    CGuestSetup setup(GAME_MODE_TV_SHOW, -1);
    // Seeded after the constructor, so the draws below begin at the same point whatever random
    // numbers the construction used up.
    platform::srand(78);
    int32_t personalities[3] = {};
    const int32_t draws = 3000;
    for (int32_t i = 0; i < draws; ++i)
    {
        setup.RandomGuest();
        const CGuest& guest = setup.m_edited;
        // A random guest lies from 1 to 57, so the end portraits 0 and 58, which paging does
        // reach, are not drawn. Inside the range 10 and 28 are left out too. 28 and 58 are the
        // portraits that get personality 3 when the game starts.
        ASSERT_GE(guest.m_profile, 1);
        ASSERT_LE(guest.m_profile, 57);
        ASSERT_NE(guest.m_profile, 10);
        ASSERT_NE(guest.m_profile, 28);
        // The portrait alone decides the gender: up to 28 is female (0), from 29 on is male (1).
        EXPECT_EQ(guest.m_gender, guest.m_profile > 28 ? 1 : 0) << guest.m_profile;
        // These two checks must be fatal, because the personality is used as an array index right
        // after them.
        ASSERT_GE(guest.m_personality, 0);
        ASSERT_LE(guest.m_personality, 2);
        personalities[guest.m_personality]++;
    }
    // One draw above 0.66 is aggressive; otherwise a second draw below 0.33 is passive.
    EXPECT_NEAR(personalities[0] / double(draws), 0.34, 0.03);
    // Passive needs both draws: 0.66 * 0.33 is about 0.218, or some 653 of 3000 guests. Neutral
    // takes the rest, 0.66 * 0.67, about 0.442 or 1327 guests. The tolerance of 0.03 allows 90
    // guests either way.
    EXPECT_NEAR(personalities[2] / double(draws), 0.66 * 0.33, 0.03);
    EXPECT_NEAR(personalities[1] / double(draws), 0.66 * 0.67, 0.03);
}

TEST_F(GuestSetupTest, PagingAndGenderStayWithinTheGendersPortraits)
{
    enum Op
    {
        Left,
        Right,
        Toggle
    };
    // The starting profile may lie outside the range of its gender on purpose, to show that the
    // result is brought back into it.
    struct Case
    {
        uint8_t gender;
        int32_t profile;
        Op op;
        uint8_t wantGender;
        int32_t wantProfile;
    };
    // Female portraits run from 0 to 28 and male ones from 29 to 58, and paging wraps round within
    // the gender. Toggling moves the profile by 29 and then clamps it to the new range: male 40
    // becomes 11, female 5 becomes 34. Male 10 would become -19 and is held at 0; female -3 would
    // become 26 and is raised to 29; female 40 would become 69 and is held at 58.
    const Case cases[] = {
        {0, 0, Left, 0, 28},   {1, 58, Right, 1, 29}, {0, 28, Right, 0, 0},  {1, 29, Left, 1, 58},
        {0, 5, Right, 0, 6},   {1, 40, Left, 1, 39},  {1, 40, Toggle, 0, 11}, {1, 29, Toggle, 0, 0},
        {1, 10, Toggle, 0, 0}, {0, 5, Toggle, 1, 34}, {0, 28, Toggle, 1, 57}, {0, -3, Toggle, 1, 29},
        {0, 40, Toggle, 1, 58}, // a female guest beyond her range: the last portrait, not one past it
    };
    // One setup serves all cases, since each case overwrites both fields that the two methods work
    // on.
    CGuestSetup setup(GAME_MODE_TV_SHOW, -1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.gender) << " " << c.profile << " " << int(c.op));
        setup.m_edited.m_gender = c.gender;
        setup.m_edited.m_profile = c.profile;
        if (c.op == Toggle)
            setup.ToggleGender();
        else
            setup.StepProfile(c.op == Left ? -5 : 5); // clamped to one step
        EXPECT_EQ(setup.m_edited.m_gender, c.wantGender);
        EXPECT_EQ(setup.m_edited.m_profile, c.wantProfile);
    }
}

TEST_F(GuestSetupTest, AssigningFillsThePlacesInOrderThenShowsAccept)
{
    // No guest file is written before this, so the places start empty and the accept button starts
    // hidden.
    CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
    ASSERT_NE(setup->m_mainGroup, nullptr);
    ASSERT_NE(setup->m_acceptButton, nullptr);
    EXPECT_EQ(AcceptState(setup), UI_STATE_HIDDEN);
    // Outside the hot seat no turn banner is opened over the setup.
    EXPECT_EQ(World().GetPopupDepth(), 0);
    for (int32_t place = 0; place < GUEST_PLACES; ++place)
    {
        SCOPED_TRACE(place);
        EXPECT_TRUE(setup->m_guests[place].IsEmpty());
        EXPECT_EQ(test::PopupTestWorld::Find(setup, place == 0 ? "MiniPortrait01" : place == 1 ? "MiniPortrait02" : "MiniPortrait03")->GetState(),
                  UI_STATE_HIDDEN);
    }

    // The current place moves on after the first and second assignment and then stays at 2, the
    // last one, so a fourth assignment replaces the third guest.
    const int32_t wantCurrent[] = {1, 2, 2};
    for (int32_t assign = 0; assign < GUEST_PLACES; ++assign)
    {
        SCOPED_TRACE(assign);
        // The tick after an assignment shows a new guest for the next place.
        m_world.Tick();
        // Taken as a copy before the press, because the shown guest is replaced once the next
        // place is up.
        const CGuest edited = setup->m_edited;
        ASSERT_TRUE(Press(setup, "BUT_ASSIGN"));
        EXPECT_EQ(setup->m_guests[assign].m_profile, edited.m_profile);
        EXPECT_EQ(setup->m_guests[assign].m_personality, edited.m_personality);
        EXPECT_EQ(setup->m_currentPlace, wantCurrent[assign]);
        // Accept appears only with the third guest, when no place is empty any more.
        EXPECT_EQ(AcceptState(setup), assign < 2 ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
        // The button is set back from pressed to "over" once the click is handled, so one click
        // assigns one guest and the button can be pressed again.
        EXPECT_EQ(test::PopupTestWorld::Find<C3DUIButton>(setup, "BUT_ASSIGN")->GetState(), UI_STATE_OVER);
        EXPECT_EQ(test::PopupTestWorld::Find(setup, assign == 0 ? "MiniPortrait01" : assign == 1 ? "MiniPortrait02" : "MiniPortrait03")->GetState(),
                  UI_STATE_NORMAL);
    }

    // Reassigning with every place filled keeps the accept button and the place.
    ASSERT_TRUE(Press(setup, "BUT_RIGHT"));
    // Read after paging and before assigning: it differs from the guest already in place 2, so the
    // check below proves that the place was really overwritten.
    const int32_t paged = setup->m_edited.m_profile;
    ASSERT_TRUE(Press(setup, "BUT_ASSIGN"));
    EXPECT_EQ(setup->m_guests[2].m_profile, paged);
    EXPECT_EQ(setup->m_currentPlace, 2);
    EXPECT_EQ(AcceptState(setup), UI_STATE_NORMAL);
}

TEST_F(GuestSetupTest, GenderAndPersonalityButtonsEditTheShownGuest)
{
    WriteGuestFile(1, GUEST_FILE_3_GUESTS);
    CGuestSetup* setup = Open(GAME_MODE_CHALLENGE, -1);
    // The last guest read stays in the large portrait: male, neutral.
    EXPECT_EQ(setup->m_edited.m_profile, 58);
    // The choice is shown by the clip queued on these nodes: "showing" on the chosen one and
    // "idle" on the others. The file's third guest is male with personality 1, hence male and
    // neutral.
    auto* male = test::PopupTestWorld::Find<CUINode>(setup, "MALE_SELECTED");
    auto* neutral = test::PopupTestWorld::Find<CUINode>(setup, "NEUTRAL_SELECTED");
    auto* passive = test::PopupTestWorld::Find<CUINode>(setup, "PASSIVE_SELECTED");
    ASSERT_NE(male, nullptr);
    EXPECT_EQ(male->GetQueuedClip(), "showing");
    EXPECT_EQ(neutral->GetQueuedClip(), "showing");
    EXPECT_EQ(passive->GetQueuedClip(), "idle");

    ASSERT_TRUE(Choose(setup, "ButG_Gender", "BUT_FEMALE"));
    EXPECT_EQ(setup->m_edited.m_gender, 0);
    // Profile 58 less 29 would be 29, one past the last female portrait, so it is held at 28.
    EXPECT_EQ(setup->m_edited.m_profile, 28);
    ASSERT_TRUE(Choose(setup, "ButG_Personality", "BUT_PASSIVE"));
    EXPECT_EQ(setup->m_edited.m_personality, 2);
    // Either selected state will do: whether the pointer counts as being over the button is of no
    // interest here.
    EXPECT_EQ(test::PopupTestWorld::Find<C3DUIButton>(setup, "BUT_PASSIVE")->GetState() == UI_STATE_SELECTED ||
                  test::PopupTestWorld::Find<C3DUIButton>(setup, "BUT_PASSIVE")->GetState() == UI_STATE_SELECTED_OVER,
              true);

    // The first small portrait shows its guest in the large portrait.
    ASSERT_TRUE(Choose(setup, "butg_smallportraits", "BUT_mini01"));
    // Picking a small portrait makes its place the current one and loads its guest for editing.
    // The female, passive guest edited above was never assigned, so it is replaced by the first
    // guest of the file.
    EXPECT_EQ(setup->m_currentPlace, 0);
    EXPECT_EQ(setup->m_shownPlace, 0);
    EXPECT_EQ(setup->m_edited.m_profile, 40);
    EXPECT_EQ(setup->m_edited.m_personality, 0);
    EXPECT_EQ(setup->m_edited.m_gender, 1);
}

TEST_F(GuestSetupTest, AcceptStartsTheGameWithTheGuestsAndTheCaninesPlayCanine)
{
    WriteGuestFile(1, GUEST_FILE_3_GUESTS);
    CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
    // The file fills all three places, so accept is ready without a single assignment.
    EXPECT_EQ(AcceptState(setup), UI_STATE_NORMAL);
    ASSERT_TRUE(Press(setup, "BUT_ACCEPT"));
    auto* logic = dynamic_cast<CTVShowLogic*>(World().GetGameLogic());
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_TV_SHOW);
    // The screen only asks to be closed; its object is still there after the tick, which is why
    // the test can go on looking at it.
    EXPECT_TRUE(setup->IsClosing());
    // Given as gender, personality and portrait. Portraits 28 and 58 go into the game with
    // personality 3 in place of the 2 and 1 from the file, while portrait 40 keeps its 0.
    const CHelperRecord want[] = {{1, 0, 40}, {0, 3, 28}, {1, 3, 58}};
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(logic->GetHelperInfo(i).m_gender, want[i].m_gender);
        EXPECT_EQ(logic->GetHelperInfo(i).m_personality, want[i].m_personality);
        EXPECT_EQ(logic->GetHelperInfo(i).m_portrait, want[i].m_portrait);
    }
    // The file keeps the personalities as chosen, written as it was read.
    EXPECT_EQ(ReadGuestFile(1), GUEST_FILE_3_GUESTS);
}

TEST_F(GuestSetupTest, AcceptWithAnEmptyPlaceAsksForAllThree)
{
    CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
    ASSERT_TRUE(Press(setup, "BUT_ASSIGN"));
    // Called directly, because with one place filled the accept button is still hidden and could
    // not be clicked.
    setup->Accept();
    auto* message = dynamic_cast<CMessagePopup*>(World().GetCurrentPopup());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->m_message, "Please create all three of your guests.");
    // The refusal must leave everything as it was: no game is started and the setup stays open
    // behind the message.
    EXPECT_EQ(World().GetGameLogic(), nullptr);
    EXPECT_FALSE(setup->IsClosing());
}

TEST_F(GuestSetupTest, TheHotSeatTakesEachPlayersGuestsInTurn)
{
    // Written in the same layout that a save produces, since the bytes are compared again after
    // player 2 accepts.
    const std::string second = "[Guest1]\r\nMale=false\r\nPersonality=1\r\nProfile=3\r\n"
                               "[Guest2]\r\nMale=false\r\nPersonality=0\r\nProfile=4\r\n"
                               "[Guest3]\r\nMale=true\r\nPersonality=2\r\nProfile=30\r\n";
    WriteGuestFile(2, second);
    // Player 1 has no file, so his three guests have to be assigned by hand; player 2's are found
    // in the file above.
    CGuestSetup* setup = Open(GAME_MODE_HOT_SEAT, 1);
    EXPECT_EQ(World().GetTopPopupId(), POPUP_PLAYER1_TURN);
    EXPECT_NE(dynamic_cast<CPlayerTurn*>(World().GetCurrentPopup()), nullptr);
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
        ASSERT_TRUE(Press(setup, "BUT_ASSIGN"));
    // Copied now, because accepting loads player 2's guests into the same three places.
    CGuest first[GUEST_PLACES];
    std::copy(std::begin(setup->m_guests), std::end(setup->m_guests), std::begin(first));

    ASSERT_TRUE(Press(setup, "BUT_ACCEPT"));
    // The first accept saves player 1's file and turns the same screen over to player 2, with a
    // banner to announce him. The game has to wait until both players are done.
    EXPECT_EQ(setup->m_player, 2);
    EXPECT_FALSE(setup->IsClosing());
    EXPECT_EQ(World().GetGameLogic(), nullptr);
    EXPECT_EQ(World().GetTopPopupId(), POPUP_PLAYER2_TURN);
    CGuest saved[GUEST_PLACES];
    std::copy(std::begin(first), std::end(first), std::begin(saved));
    EXPECT_EQ(ReadGuestFile(1), FormatGuestFile(saved));
    // Player 2's guests come from his own file.
    EXPECT_EQ(setup->m_guests[0].m_profile, 3);
    EXPECT_EQ(setup->m_guests[2].m_profile, 30);
    EXPECT_EQ(AcceptState(setup), UI_STATE_NORMAL);

    ASSERT_TRUE(Press(setup, "BUT_ACCEPT"));
    auto* hotSeat = dynamic_cast<CHotSeatLogic*>(World().GetGameLogic());
    ASSERT_NE(hotSeat, nullptr);
    // The player number moves one past the last player when the second accept starts the game.
    EXPECT_EQ(setup->m_player, 3);
    EXPECT_EQ(ReadGuestFile(2), second);
    // The game number selects whose guests the logic returns: player 1's in game 1 and player 2's
    // in game 2. The setup still holds player 2's, so only the first set needed a copy.
    for (int32_t game : {1, 2})
    {
        hotSeat->SetGameNumber(game);
        for (int32_t i = 0; i < GUEST_PLACES; ++i)
        {
            SCOPED_TRACE(testing::Message() << "game " << game << " guest " << i);
            const CGuest& guest = game == 1 ? first[i] : setup->m_guests[i];
            EXPECT_EQ(hotSeat->GetHelperInfo(i).m_portrait, guest.m_profile);
            EXPECT_EQ(hotSeat->GetHelperInfo(i).m_gender, guest.m_gender);
        }
    }
}

TEST_F(GuestSetupTest, BackLeadsToTheMenuOfTheMode)
{
    // Each creator returns a marker with a name of its own, so the name found afterwards tells
    // which creator was called.
    GetGuestSetupMenus().CreateSinglePlayer = []() -> CGameActionLayer* { return new MenuMarker("single"); };
    GetGuestSetupMenus().CreateTwoPlayer = []() -> CGameActionLayer* { return new MenuMarker("two"); };
    GetGuestSetupMenus().CreateCustomGames = []() -> CGameActionLayer* { return new MenuMarker("custom"); };
    // The main screen is made through the world's own hooks, not through the setup's menus. It is
    // where a mode without an entry in those menus leads, here head to head.
    GetKWBWorldSeams().screens.CreateMainScreen = [](int32_t) -> CGameActionLayer* { return new MenuMarker("main"); };
    const std::pair<int32_t, const char*> cases[] = {
        {GAME_MODE_TV_SHOW, "single"},  {GAME_MODE_CHALLENGE, "single"},        {GAME_MODE_CUSTOM_PRIZES, "custom"},
        {GAME_MODE_QUANTITY_PRIZE, "custom"}, {GAME_MODE_DURATION_PRIZE, "custom"}, {GAME_MODE_HOT_SEAT, "two"},
        {GAME_MODE_HEAD_TO_HEAD, "main"},
    };
    for (const auto& [mode, menu] : cases)
    {
        SCOPED_TRACE(mode);
        // The hot seat opens a turn banner over its setup; this clears it before the next mode is
        // tried.
        World().CloseAllPopups();
        CGuestSetup* setup = Open(mode, mode == GAME_MODE_HOT_SEAT ? 1 : -1);
        ASSERT_TRUE(Press(setup, "BUT_BACK"));
        EXPECT_TRUE(setup->IsClosing());
        MenuMarker* marker = FindLayer<MenuMarker>();
        ASSERT_NE(marker, nullptr);
        EXPECT_STREQ(marker->m_name, menu);
        // The marker and the setup are both removed here. Otherwise the next round could find the
        // marker of this one first.
        for (CGameActionLayer* layer : World().GetLayers())
            layer->RequestDestroy();
        m_world.Tick();
    }
}

TEST_F(GuestSetupTest, TheHelpersNodeNamesTheModeAndTheConstructorDrawsAModel)
{
    // Indexed by the mode number, so the order must follow the mode constants from 0 to 5. Head to
    // head, mode 6, has no clip and its node is hidden instead.
    const char* clips[] = {"TVGAME", "CHALLENGE", "CUSTOMPRIZES", "QUANTITYPRIZES", "DURATIONPRIZES", "HOTSEAT"};
    for (int32_t mode = 0; mode <= GAME_MODE_HEAD_TO_HEAD; ++mode)
    {
        SCOPED_TRACE(mode);
        // Read before the setup is built, because the constructor is what draws the new model. The
        // first mode is not compared, as no setup has drawn a model in this world yet.
        const int32_t before = World().GetModelSet();
        CGuestSetup* setup = Open(mode, mode == GAME_MODE_HOT_SEAT ? 1 : -1);
        if (mode > 0)
        {
            EXPECT_NE(World().GetModelSet(), before) << "a new model, never the previous one";
        }
        auto* helpers = test::PopupTestWorld::Find<CUINode>(setup, "node_helpers");
        ASSERT_NE(helpers, nullptr);
        if (mode < 6)
        {
            EXPECT_EQ(helpers->GetState(), UI_STATE_NORMAL);
            EXPECT_EQ(helpers->GetQueuedClip(), clips[mode]);
        }
        else
            EXPECT_EQ(helpers->GetState(), UI_STATE_HIDDEN);
        setup->RequestDestroy();
        World().CloseAllPopups();
        m_world.Tick();
    }
}

TEST_F(GuestSetupTest, DebugKeysPickTheModelOnlyWithEveryDebugSwitchOn)
{
    CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
    // The switches are globals that outlive the test, so their values are put back at its end.
    const bool saved[] = {EngineDebug, GameDebug, EnableCheats, MovieCapture};
    World().SetModelSet(1);
    // Key 124 would pick model 3, so the model staying at 1 shows that the key was ignored.
    CInputEvent key = test::PopupTestWorld::Action(124);
    setup->HandleInput(key);
    EXPECT_EQ(World().GetModelSet(), 1);
    EngineDebug = GameDebug = EnableCheats = MovieCapture = true;
    // The keys run in step with the models: the code less 121 is the model, so 122 gives 1 and 125
    // gives 4.
    const std::pair<int32_t, int32_t> keys[] = {{122, 1}, {123, 2}, {124, 3}, {125, 4}};
    for (const auto& [code, model] : keys)
    {
        CInputEvent event = test::PopupTestWorld::Action(code);
        setup->HandleInput(event);
        EXPECT_EQ(World().GetModelSet(), model) << code;
    }
    // One switch off is enough to disable the keys: 122 would pick model 1, but model 4 stays.
    GameDebug = false;
    CInputEvent off = test::PopupTestWorld::Action(122);
    setup->HandleInput(off);
    EXPECT_EQ(World().GetModelSet(), 4);
    EngineDebug = saved[0];
    GameDebug = saved[1];
    EnableCheats = saved[2];
    MovieCapture = saved[3];
}

// ---------------------------------------------------------------------------------------------
// Guest files

TEST_F(GuestSetupTest, TheGuestFileIsWrittenByteForByteWithCarriageReturns)
{
    // The fields are gender, personality and profile, in that order; the file lists them under the
    // same order of keys.
    const CGuest guests[GUEST_PLACES] = {{1, 0, 40}, {0, 2, 28}, {1, 1, 58}};
    EXPECT_EQ(FormatGuestFile(guests), GUEST_FILE_3_GUESTS);

    CGuestSetup* setup = Open(GAME_MODE_CUSTOM_PRIZES, -1);
    std::copy(std::begin(guests), std::end(guests), std::begin(setup->m_guests));
    setup->SaveGuests();
    EXPECT_EQ(ReadGuestFile(1), GUEST_FILE_3_GUESTS);
    // A setup without a player number writes the first file only and leaves player 2's alone.
    EXPECT_FALSE(std::filesystem::exists(GuestFile(2)));
}

TEST_F(GuestSetupTest, GuestFilesAreReadAsTheyStandAndBadGuestsLeaveTheirPlaceEmpty)
{
    struct Case
    {
        const char* name;
        // A std::string rather than a plain pointer, because the garbage case begins with a zero
        // byte, which would end a C string.
        std::string bytes;
        // Per place: profile, or -1 for an empty place.
        int32_t profiles[GUEST_PLACES];
        uint8_t genders[GUEST_PLACES];
        // Whether the log must speak of a value out of range. An empty place alone is no reason
        // for that, as the case with personality 4 shows.
        bool logged;
    };
    // Only the exact text "true" reads as male; "TRUE", "True" and "true" with a trailing space
    // all read as female. Personality 4 marks an empty place silently, while 7, -1, profile 59 and
    // profile -5 empty it with a log line. 4294967298 is 2^32 + 2 and must not wrap round to
    // portrait 2. Missing keys read as 0: the 60 characters of the truncated file end two letters
    // into the second guest's Male line, so guests 2 and 3 become female portrait 0, not empty
    // places.
    const Case cases[] = {
        {"as written", GUEST_FILE_3_GUESTS, {40, 28, 58}, {1, 0, 1}, false},
        {"capital TRUE reads female",
         "[Guest1]\r\nMale=TRUE\r\nPersonality=1\r\nProfile=40\r\n[Guest2]\r\nMale=True\r\nPersonality=1\r\n"
         "Profile=41\r\n[Guest3]\r\nMale=true \r\nPersonality=1\r\nProfile=42\r\n",
         {40, 41, 42}, {0, 0, 0}, false},
        {"line feeds alone", "[Guest1]\nMale=true\nPersonality=2\nProfile=33\n[Guest2]\nMale=false\nPersonality=0\nProfile=3\n"
                             "[Guest3]\nMale=true\nPersonality=1\nProfile=44\n",
         {33, 3, 44}, {1, 0, 1}, false},
        {"personality 4 is an empty place",
         "[Guest1]\r\nMale=true\r\nPersonality=4\r\nProfile=40\r\n[Guest2]\r\nMale=false\r\nPersonality=0\r\n"
         "Profile=2\r\n[Guest3]\r\nMale=false\r\nPersonality=0\r\nProfile=3\r\n",
         {-1, 2, 3}, {0, 0, 0}, false},
        {"out of range",
         "[Guest1]\r\nMale=true\r\nPersonality=7\r\nProfile=40\r\n[Guest2]\r\nMale=false\r\nPersonality=0\r\n"
         "Profile=59\r\n[Guest3]\r\nMale=false\r\nPersonality=-1\r\nProfile=-5\r\n",
         {-1, -1, -1}, {0, 0, 0}, true},
        {"numbers too large", "[Guest1]\r\nPersonality=99999999999999999999\r\nProfile=1\r\n"
                              "[Guest2]\r\nProfile=4294967298\r\n[Guest3]\r\nProfile=7\r\n",
         {-1, -1, 7}, {0, 0, 0}, true},
        {"truncated", std::string(GUEST_FILE_3_GUESTS).substr(0, 60), {40, 0, 0}, {1, 0, 0}, false},
        {"garbage", std::string("\0\xff", 2) + "[Guest1\r\n=\r\n[[[]]]\r\nProfile==\r\n", {0, 0, 0}, {0, 0, 0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteGuestFile(1, c.bytes);
        // Made before the setup opens, as the file is read during opening, and made anew for each
        // case.
        test::LogCapture log;
        CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
        for (int32_t place = 0; place < GUEST_PLACES; ++place)
        {
            SCOPED_TRACE(place);
            // For an empty place the other fields carry no meaning, so the expected gender is not
            // looked at.
            if (c.profiles[place] < 0)
            {
                EXPECT_TRUE(setup->m_guests[place].IsEmpty());
                continue;
            }
            EXPECT_FALSE(setup->m_guests[place].IsEmpty());
            EXPECT_EQ(setup->m_guests[place].m_profile, c.profiles[place]);
            EXPECT_EQ(setup->m_guests[place].m_gender, c.genders[place]);
        }
        EXPECT_EQ(log.Contains("out of range"), c.logged) << log.Text();
        // The shown guest is always a portrait there is.
        EXPECT_GE(setup->m_edited.m_profile, 0);
        EXPECT_LE(setup->m_edited.m_profile, GUEST_LAST_PROFILE);
        // The setup has to go before the next round, which writes another file and opens a new
        // screen to read it.
        setup->RequestDestroy();
        m_world.Tick();
    }
}

TEST_F(GuestSetupTest, WithoutAGuestFileThePlacesStartEmptyAndTheGuestIsRandom)
{
    CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
    for (const CGuest& guest : setup->m_guests)
        EXPECT_TRUE(guest.IsEmpty());
    // A guest left at its zero defaults would fail the check for 1 or more, so the shown guest
    // must have been drawn.
    EXPECT_NE(setup->m_edited.m_profile, 10);
    EXPECT_GE(setup->m_edited.m_profile, 1);
    EXPECT_TRUE(std::filesystem::is_directory(m_world.UserData())) << "the folder is made for the save";
}

TEST_F(GuestSetupTest, AnUnwritableGuestFileSkipsTheSaveAndTheGameStarts)
{
    // A plain file where the "data" folder belongs: nothing can be written below it.
    const std::string userData = m_world.UserData();
    // Without the trailing separator the path names the folder itself, so a file can be put in its
    // place.
    const std::string blocked = userData.substr(0, userData.size() - 1); // ".../data"
    std::filesystem::create_directories(std::filesystem::path(blocked).parent_path());
    {
        // The inner scope closes the stream, so the blocking file is on the disk before the setup
        // looks for its folder.
        std::ofstream block(blocked);
        block << "not a folder";
    }
    test::LogCapture log;
    CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
        ASSERT_TRUE(Press(setup, "BUT_ASSIGN"));
    ASSERT_TRUE(Press(setup, "BUT_ACCEPT"));
    EXPECT_NE(World().GetGameLogic(), nullptr);
    EXPECT_TRUE(log.Contains("could not be saved")) << log.Text();
}

// Saving over a longer file leaves no tail of it: the new file replaces it whole.
TEST_F(GuestSetupTest, ASaveOverALongerFileLeavesNothingOfItsTail)
{
    std::string longer = GUEST_FILE_3_GUESTS;
    // Adds the sections Guest4 to Guest203. If a save merely wrote over the start of the file,
    // most of them would still follow the three new guests.
    for (int i = 0; i < 200; ++i)
        longer += "[Guest" + std::to_string(4 + i) + "]\r\nMale=false\r\nPersonality=2\r\nProfile=12\r\n";
    WriteGuestFile(1, longer);
    CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
    const CGuest guests[GUEST_PLACES] = {{0, 1, 3}, {1, 0, 30}, {0, 2, 5}};
    std::copy(std::begin(guests), std::end(guests), std::begin(setup->m_guests));
    setup->SaveGuests();
    // The whole file is compared, so a single leftover byte fails the test.
    EXPECT_EQ(ReadGuestFile(1), FormatGuestFile(guests));
}

// A read-only guest file is kept as it is; the game starts all the same.
TEST_F(GuestSetupTest, AReadOnlyGuestFileIsKeptAndTheGameStarts)
{
    WriteGuestFile(1, GUEST_FILE_3_GUESTS);
    // Replaces the permissions outright, which leaves nobody the right to write.
    std::filesystem::permissions(GuestFile(1), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
    test::LogCapture log;
    CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
    // Another guest in the first place, so that a save would change the file.
    setup->m_guests[0] = CGuest{0, 1, 3};
    ASSERT_TRUE(Press(setup, "BUT_ACCEPT"));
    EXPECT_NE(World().GetGameLogic(), nullptr);
    EXPECT_EQ(ReadGuestFile(1), GUEST_FILE_3_GUESTS);
    EXPECT_TRUE(log.Contains("could not be saved")) << log.Text();
    // The right to write is given back, since Windows refuses to delete a read-only file.
    std::filesystem::permissions(GuestFile(1), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

// A guest file far too large for one is not read: the places stay empty, as without a file.
TEST_F(GuestSetupTest, AGuestFileOverTheSizeCapIsNotRead)
{
    WriteGuestFile(1, GUEST_FILE_3_GUESTS);
    // One byte over the cap is the smallest size that is refused. The three valid guests still
    // stand at the start of the file, so they would fill the places if it were read after all.
    std::filesystem::resize_file(GuestFile(1), INI_MAX_FILE_SIZE + 1u); // sparse
    test::LogCapture log;
    CGuestSetup* setup = Open(GAME_MODE_TV_SHOW, -1);
    for (const CGuest& guest : setup->m_guests)
        EXPECT_TRUE(guest.IsEmpty());
    // The screen looks at its file once for all nine keys, not once a key.
    const std::string refused = "is larger than 67108864 bytes; it is not read.";
    // Counts every occurrence by searching on from one past the last match. A plain Contains could
    // not tell one refusal from nine, one for each of the three keys of three guests.
    size_t times = 0;
    for (size_t at = log.Text().find(refused); at != std::string::npos; at = log.Text().find(refused, at + 1))
        ++times;
    EXPECT_EQ(times, 1u) << log.Text();
}

} // namespace
