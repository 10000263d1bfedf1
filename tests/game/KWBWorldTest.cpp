/*
 * Drives CKWBWorld through fake screens, logic and movie cache, and checks its popup stack, layer
 * stack, game start and end, music and choice of model set. The fixture installs factories in the
 * process-wide seams; each makes a FakeLayer named after the call that produced it, so a layer's
 * name tells which factory ran and with what arguments. Creations, deletions and service calls go
 * into one shared list, while the recording sound manager keeps a list of its own. SetUp fills the
 * seams before it builds the world and clears both lists after Init, so a test finds only its own
 * calls there.
 */
#include "game/KWBWorld.h"

#include "app/WorldSeams.h"
#include "core/StringTable.h"
#include "game/ScoreCard.h"
#include "support/RecordingSoundMan.h"
#include "platform/crt/Random.h"
#include "platform/win32/Messages.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Every fake screen, logic and service call writes one line here.
std::vector<std::string>& Calls()
{
    // Shared by the whole process, so entries outlive a test until SetUp or the next test's own
    // clear() removes them.
    static std::vector<std::string> calls;
    return calls;
}

// A screen, popup or logic layer standing in for the real one; named after its constructor call.
class FakeLayer : public CGameActionLayer
{
public:
    // The log line is built from m_name because the parameter has already been moved from.
    explicit FakeLayer(std::string name) : m_name(std::move(name)) { Calls().push_back("new " + m_name); }
    // Closing a layer only marks it; this line appears when the object is really deleted, which
    // lets a test tell the two apart.
    ~FakeLayer() override { Calls().push_back("delete " + m_name); }
    // The pointer leads into m_name and is valid only while the layer lives.
    const char* GetName() override { return m_name.c_str(); }

    std::string m_name;
};

// Joins the arguments with commas. An empty argument after a filled one keeps its place, so {"a",
// "", "0"} gives "a,,0", but leading empty ones leave no trace: {"", "a"} gives just "a".
std::string Args(std::initializer_list<std::string> args)
{
    std::string text;
    for (const std::string& arg : args)
        text += (text.empty() ? "" : ",") + arg;
    return text;
}

// Returns a raw pointer that passes to the world, which deletes the layer after it has closed.
// Without arguments the name still ends in brackets, as in "AreYouSure()".
CGameActionLayer* Make(const char* kind, std::initializer_list<std::string> args = {})
{
    return new FakeLayer(std::string(kind) + "(" + Args(args) + ")");
}

// Only the address is used: cast to the cache or draw context type, it gives the world a handle
// that is not null. Nothing may read through it as that type.
int g_drawContext;
// Makes the logic factory return null, to test a start that fails after the mode was accepted;
// SetUp switches it off again.
bool g_logicFails = false;

void FillScreenSeams()
{
    auto& screens = GetKWBWorldSeams().screens;
    screens.CreateHelperPopup = [](int32_t helper) { return Make("Helper", {std::to_string(helper)}); };
    screens.CreatePlayerTurn = [](int32_t variant) { return Make("PlayerTurn", {std::to_string(variant)}); };
    screens.CreateMessagePopup =
        [](const char* message, const char* title, int32_t large, int32_t startButton, int32_t centred)
    {
        // Five of ShowMessage's seven arguments arrive here: ShowMessage("Well done", "Title", 1,
        // true, 2, false, 3) ends up as "Message(Well done,Title,1,2,3)". The two flags steer the
        // world itself. Message and title must not be null, since each becomes a std::string.
        return Make("Message", {message, title, std::to_string(large), std::to_string(startButton),
                                std::to_string(centred)});
    };
    screens.CreateTitlePopup = [](const char* title) { return Make("Title", {title}); };
    screens.CreateAreYouSure = []() { return Make("AreYouSure"); };
    screens.CreateBankerOffer = []() { return Make("BankerOffer"); };
    screens.CreateMiniGameResults = [](int32_t table, int32_t fromGame) {
        return Make("Results", {std::to_string(table), std::to_string(fromGame)});
    };
    screens.CreateInitialsPopup = [](int32_t table, int32_t place) {
        return Make("Initials", {std::to_string(table), std::to_string(place)});
    };
    screens.CreateMainScreen = [](int32_t argument)
    { return Make("MainScreen", {std::to_string(argument)}); };
    screens.CreateShellBackground = []() { return Make("Background"); };
}

// Gives each test an initialised world without a renderer, with fake screens and a sound manager
// that knows five cues.
class KWBWorldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Calls().clear();
        g_logicFails = false;
        // The seams are process-wide, so both sets start from their defaults; a function left from
        // another test would otherwise still be called.
        GetWorldSeams() = CWorldSeams{};
        GetKWBWorldSeams() = CKWBWorldSeams{};
        FillScreenSeams();
        auto& seams = GetKWBWorldSeams();
        seams.logic.CreateLogic = [](int32_t mode, int32_t modelSet) -> CGameActionLayer*
        {
            if (g_logicFails)
                return nullptr;
            return Make("Logic", {std::to_string(mode), std::to_string(modelSet)});
        };
        // Logs whether GetGameLogic already returns this logic. The world has to register the
        // logic before it calls this, and the log line is the evidence for that order.
        seams.logic.BeginLogic = [](CGameActionLayer* logic, int32_t mode)
        {
            // What the logic's boards would see of the world while it begins.
            CKWBWorld* world = GetKWBWorld();
            const bool bKnown = world && world->GetGameLogic() == logic;
            Calls().push_back("begin " + std::string(logic->GetName()) + " mode " + std::to_string(mode) +
                              (bKnown ? " as the world's logic" : " unknown to the world"));
        };
        seams.movies.Create = [](uint32_t budget)
        {
            Calls().push_back("movie cache " + std::to_string(budget));
            return reinterpret_cast<CMovieFileCache*>(&g_drawContext);
        };
        seams.movies.Trim = [](CMovieFileCache*) { Calls().push_back("trim movie cache"); };
        seams.movies.Destroy = [](CMovieFileCache*) { Calls().push_back("destroy movie cache"); };

        sound = std::make_unique<test::RecordingSoundMan>();
        sound->AddBank("misc",
                       {"shell_ui_rollover", "shell_ui_downclick", "main_theme", "music_ingame", "boo"});
        world = std::make_unique<CKWBWorld>();
        world->Init(nullptr, nullptr, nullptr);
        Calls().clear();
        sound->calls.clear();
    }
    void TearDown() override
    {
        // The world goes first because its destructor still calls movies.Destroy; with the seams
        // already reset, that call would not reach the fake.
        world.reset();
        sound.reset();
        GetWorldSeams() = CWorldSeams{};
        GetKWBWorldSeams() = CKWBWorldSeams{};
    }

    // "none" stands for no popup, so that a test can compare names without checking for null.
    std::string PopupName() const
    {
        CGameActionLayer* popup = world->GetCurrentPopup();
        return popup ? popup->GetName() : "none";
    }
    // The names of the layers that are not closing, bottom first.
    std::vector<std::string> OpenLayers() const
    {
        // Closing layers stay in the stack until a tick deletes them, so they have to be filtered
        // out here.
        std::vector<std::string> names;
        for (CGameActionLayer* layer : world->GetLayers())
            if (!layer->IsClosing())
                names.push_back(layer->GetName());
        return names;
    }
    // Compares whole log lines, so the arguments have to match too.
    bool Called(const std::string& call) const
    {
        return std::find(Calls().begin(), Calls().end(), call) != Calls().end();
    }
    int CountCalls(const std::string& call) const
    {
        return int(std::count(Calls().begin(), Calls().end(), call));
    }

    // The order of these members matters: documents reads dir's path in its initialiser, so dir
    // has to be declared first. While a test runs, the documents directory is the temporary one.
    test::TempDir dir;
    test::ScopedEnv documents{"XDG_DOCUMENTS_DIR", dir.Path().c_str()};
    std::unique_ptr<test::RecordingSoundMan> sound;
    std::unique_ptr<CKWBWorld> world;
};

TEST_F(KWBWorldTest, ConstructionAndInitSetUpTheFrontEnd)
{
    // The fixture's world has been through Init already; a new one is needed to see what the
    // constructor alone sets.
    world.reset();
    Calls().clear();
    world = std::make_unique<CKWBWorld>();
    EXPECT_EQ(world->GetScoreCard(), nullptr);
    EXPECT_EQ(world->GetModelSet(), 1);
    EXPECT_EQ(world->GetPendingInitialsTable(), -1);
    EXPECT_EQ(world->GetPendingInitialsPlace(), -1);
    const std::vector<CPrizeEntry>& prizes = world->GetCustomPrizes();
    ASSERT_EQ(prizes.size(), 26u);
    EXPECT_EQ(prizes[25].m_label, "$1,000,000");

    world->Init(nullptr, nullptr, nullptr);
    EXPECT_EQ(GetKWBWorld(), world.get());
    EXPECT_EQ(world->GetGameMode(), GAME_MODE_NONE);
    EXPECT_EQ(world->GetMode(), WORLD_MODE_STANDALONE); // the network mode is not the game mode
    EXPECT_TRUE(world->IsMenuMusic());
    EXPECT_NE(world->GetStringTable(), nullptr);
    EXPECT_STREQ(TranslateString("KEY"), "KEY");
    ASSERT_NE(world->GetScoreCard(), nullptr);
    EXPECT_EQ(world->GetScoreCard()->GetTopScore(SCORE_TABLE_TV_GAME), 900000.0);
    EXPECT_NE(world->GetMovieFileCache(), nullptr);
    // The budget is 128 x 1024 x 1024. Comparing the whole list also fixes the order, creation
    // before trimming, and shows that Init makes no screen by itself.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"movie cache 134217728", "trim movie cache"}));
    EXPECT_EQ(world->GetGameLogic(), nullptr);
    EXPECT_EQ(world->GetTopPopupId(), 0);

    Calls().clear();
    world.reset();
    // The destructor gives the cache back exactly once and takes the world out of GetKWBWorld.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"destroy movie cache"}));
    EXPECT_EQ(GetKWBWorld(), nullptr);
}

TEST_F(KWBWorldTest, PopupNumbersMakeTheirPopups)
{
    // Helper numbers map to number - 1 and player turns to number - 4, so 3 gives Helper(2) and 7
    // gives PlayerTurn(3). 15 and 16 share one results table, as do 17 and 18. 20 gets -1,-1
    // because no initials are pending. 9 is absent because it makes no popup.
    const struct
    {
        int32_t number;
        const char* popup;
    } cases[] = {
        {1, "Helper(0)"},        {2, "Helper(1)"},
        {3, "Helper(2)"},        {4, "PlayerTurn(0)"},
        {5, "PlayerTurn(1)"},    {6, "PlayerTurn(2)"},
        {7, "PlayerTurn(3)"},    {8, "Message(Error - unable to complete action.,,0,0,0)"},
        {10, "AreYouSure()"},    {11, "Message(Congratulations.  You set the new High Score!,,0,0,0)"},
        {12, "BankerOffer()"},   {13, "Results(2,1)"},
        {14, "Results(1,1)"},    {15, "Results(0,1)"},
        {16, "Results(0,1)"},    {17, "Results(3,1)"},
        {18, "Results(3,1)"},    {19, "Results(4,1)"},
        {20, "Initials(-1,-1)"},
    };
    for (const auto& c : cases)
    {
        // Passing false replaces the stack, which is why the depth stays 1 without closing
        // anything between rounds. The numbers must differ from one round to the next, as the
        // number already on top is ignored.
        world->ShowPopup(c.number, false);
        EXPECT_EQ(PopupName(), c.popup) << c.number;
        EXPECT_EQ(world->GetTopPopupId(), c.number);
        EXPECT_EQ(world->GetPopupDepth(), 1);
        EXPECT_EQ(OpenLayers().back(), c.popup); // on top of the layer stack
    }
}

TEST_F(KWBWorldTest, PopupBackReopensThePopupBelow)
{
    world->ShowPopup(POPUP_BANKER_OFFER, true);
    CGameActionLayer* offer = world->GetCurrentPopup();
    world->ShowPopup(POPUP_PLAYER2_BANKER, true);
    EXPECT_EQ(world->GetPopupDepth(), 2);
    EXPECT_EQ(world->GetTopPopupId(), POPUP_PLAYER2_BANKER);
    EXPECT_EQ(PopupName(), "PlayerTurn(3)");
    // Only the top popup has a live layer; the one below survives as a number on the stack.
    EXPECT_TRUE(offer->IsClosing());

    // Drops the top number and makes a new popup from the one below it, so whatever the first
    // offer layer held is not carried over.
    world->PopupBack();
    EXPECT_EQ(world->GetPopupDepth(), 1);
    EXPECT_EQ(world->GetTopPopupId(), POPUP_BANKER_OFFER);
    EXPECT_EQ(PopupName(), "BankerOffer()");
    // No tick has run, so the old layer still occupies its address and the two pointers cannot be
    // equal by chance.
    EXPECT_NE(world->GetCurrentPopup(), offer); // made again
    EXPECT_EQ(CountCalls("new BankerOffer()"), 2);
    EXPECT_EQ(OpenLayers(), (std::vector<std::string>{"BankerOffer()"}));

    world->PopupBack();
    EXPECT_EQ(world->GetPopupDepth(), 0);
    EXPECT_EQ(world->GetCurrentPopup(), nullptr);
    EXPECT_TRUE(OpenLayers().empty());

    world->PopupBack(); // nothing left: harmless
    EXPECT_EQ(world->GetPopupDepth(), 0);
}

TEST_F(KWBWorldTest, ShowPopupIgnoresZeroAndTheNumberOnTop)
{
    world->ShowPopup(POPUP_NONE, false);
    EXPECT_EQ(world->GetCurrentPopup(), nullptr);
    EXPECT_TRUE(Calls().empty());

    world->ShowPopup(POPUP_ARE_YOU_SURE, false);
    CGameActionLayer* popup = world->GetCurrentPopup();
    // Repeating the top number does nothing with either value of the flag: no second layer, and
    // the first is not closed.
    world->ShowPopup(POPUP_ARE_YOU_SURE, false);
    world->ShowPopup(POPUP_ARE_YOU_SURE, true);
    EXPECT_EQ(world->GetCurrentPopup(), popup);
    EXPECT_FALSE(popup->IsClosing());
    EXPECT_EQ(CountCalls("new AreYouSure()"), 1);
}

TEST_F(KWBWorldTest, KeepStackDecidesWhetherTheNumbersBelowStay)
{
    world->ShowPopup(1, true);
    world->ShowPopup(2, true);
    world->ShowPopup(3, true);
    EXPECT_EQ(world->GetPopupDepth(), 3);
    // With true the numbers pile up to 3; with false they are dropped before 4 is pushed, so going
    // back would not lead to 3.
    world->ShowPopup(4, false);
    EXPECT_EQ(world->GetPopupDepth(), 1);
    EXPECT_EQ(world->GetTopPopupId(), 4);
}

TEST_F(KWBWorldTest, NumbersThatMakeNothingLeaveTheStackAsStepThreeLeftIt)
{
    for (int32_t number : {9, 21, -3})
    {
        world->ShowPopup(POPUP_BANKER_OFFER, false);
        // The number is not pushed when no popup comes of it, so the offer's number stays on top
        // although its layer is closing. The stack and the screen disagree here, and the
        // expectations below hold on to that.
        world->ShowPopup(number, true);
        EXPECT_EQ(world->GetCurrentPopup(), nullptr) << number; // the old popup closed anyway
        EXPECT_EQ(world->GetTopPopupId(), POPUP_BANKER_OFFER);
        // With false the stack is emptied even though nothing replaces it. The next round depends
        // on this: with the offer's number still on top, showing the offer again would be ignored.
        world->ShowPopup(number, false);
        EXPECT_EQ(world->GetPopupDepth(), 0);
    }

    // Without the screens nothing is made and nothing pushed.
    GetKWBWorldSeams().screens = {};
    world->ShowPopup(POPUP_ARE_YOU_SURE, true);
    EXPECT_EQ(world->GetPopupDepth(), 0);
    world->ShowMessage("text", "", 0, true, 0, false, 0);
    EXPECT_EQ(world->GetPopupDepth(), 0);
    world->ShowInitialsPopup(SCORE_TABLE_TV_GAME, 3, true);
    EXPECT_EQ(world->GetPopupDepth(), 0);
}

TEST_F(KWBWorldTest, InitialsPopupTakesThePendingPlaceOnce)
{
    // ShowPopup takes this pair when it makes the initials popup and sets both back to -1, so a
    // later popup cannot reuse an old place.
    world->SetPendingInitials(SCORE_TABLE_TV_GAME, 4);
    world->ShowPopup(POPUP_INITIALS, false);
    EXPECT_EQ(PopupName(), "Initials(3,4)");
    EXPECT_EQ(world->GetPendingInitialsTable(), -1);
    EXPECT_EQ(world->GetPendingInitialsPlace(), -1);

    // The empty-initials round trip: message over the initials popup, back to a rebuilt one.
    world->SetPendingInitials(SCORE_TABLE_TV_GAME, 4);
    // The message goes on top without touching the pending pair. PopupBack then rebuilds the
    // initials popup from its number alone and takes the pair; had it not been set again, the
    // result would be "Initials(-1,-1)".
    world->ShowMessage("Please enter your initials.", "", 0, true, 0, false, 0);
    EXPECT_EQ(world->GetPopupDepth(), 2);
    EXPECT_EQ(world->GetTopPopupId(), POPUP_MESSAGE);
    world->PopupBack();
    EXPECT_EQ(PopupName(), "Initials(3,4)");
    EXPECT_EQ(world->GetPopupDepth(), 1);
    EXPECT_EQ(world->GetTopPopupId(), POPUP_INITIALS);
}

TEST_F(KWBWorldTest, ShowInitialsPopupOnlyForPlacesOneToTen)
{
    world->ShowPopup(POPUP_ARE_YOU_SURE, false);
    // A place outside 1 to 10 is refused before anything is closed, so the popup on screen stays.
    // That differs from ShowPopup with a number that makes nothing, which closes the old popup
    // anyway.
    for (int32_t place : {0, 11, -1})
    {
        world->ShowInitialsPopup(SCORE_TABLE_MONTE, place, false);
        EXPECT_EQ(PopupName(), "AreYouSure()") << place;
        EXPECT_EQ(world->GetPopupDepth(), 1);
    }
    world->ShowInitialsPopup(SCORE_TABLE_MONTE, 10, true);
    EXPECT_EQ(PopupName(), "Initials(2,10)");
    EXPECT_EQ(world->GetPopupDepth(), 2);
    EXPECT_EQ(world->GetTopPopupId(), POPUP_INITIALS);
    // The initials number is already on top, yet the call is not ignored as it would be in
    // ShowPopup: the stack shrinks from 2 to 1.
    world->ShowInitialsPopup(SCORE_TABLE_MONTE, 1, false);
    EXPECT_EQ(world->GetPopupDepth(), 1);
}

TEST_F(KWBWorldTest, ShowMessageMakesATitleOrAMessagePopup)
{
    // A title alone is not enough; an empty or null message makes no popup.
    world->ShowMessage("", "title", 1, false, 0, false, 0);
    world->ShowMessage(nullptr, "title", 1, false, 0, false, 0);
    EXPECT_TRUE(Calls().empty());

    world->ShowPopup(POPUP_BANKER_OFFER, false);
    // The fourth argument keeps the stack, so the message lands above the offer and the depth
    // becomes 2.
    world->ShowMessage("Well done", "Title", 1, true, 2, false, 3);
    EXPECT_EQ(PopupName(), "Message(Well done,Title,1,2,3)");
    EXPECT_EQ(world->GetPopupDepth(), 2);
    EXPECT_EQ(world->GetTopPopupId(), POPUP_MESSAGE);

    // The sixth argument asks for a title popup, which receives the message text and not the
    // title. The fourth is false this time, so the offer and the earlier message leave the stack.
    world->ShowMessage("Round 2", "ignored", 1, false, 0, true, 0);
    EXPECT_EQ(PopupName(), "Title(Round 2)");
    EXPECT_EQ(world->GetPopupDepth(), 1);

    // Number 9 cannot be made again: going back past it drops it.
    world->ShowPopup(POPUP_ERROR, true);
    // The stack holds the message's number with the error above it. Going back removes the error,
    // then the message's number as well because nothing can be made from it, so the depth falls
    // from 2 to 0 in one call.
    world->PopupBack();
    EXPECT_EQ(world->GetPopupDepth(), 0);
    EXPECT_EQ(world->GetCurrentPopup(), nullptr);
}

TEST_F(KWBWorldTest, CloseAllPopupsEmptiesTheStack)
{
    world->ShowPopup(1, true);
    world->ShowPopup(2, true);
    CGameActionLayer* popup = world->GetCurrentPopup();
    world->CloseAllPopups();
    EXPECT_TRUE(popup->IsClosing());
    EXPECT_EQ(world->GetPopupDepth(), 0);
    EXPECT_EQ(world->GetCurrentPopup(), nullptr);
}

TEST_F(KWBWorldTest, APopupThatClosesItselfIsForgottenBeforeItIsDeleted)
{
    world->ShowPopup(POPUP_ARE_YOU_SURE, false);
    // The popup closes without going through PopupBack or CloseAllPopups, so the world has to drop
    // its pointer during the tick that deletes the layer.
    world->GetCurrentPopup()->RequestDestroy();
    world->Tick(0.05f);
    EXPECT_TRUE(Called("delete AreYouSure()"));
    EXPECT_EQ(world->GetCurrentPopup(), nullptr);
    world->ShowPopup(POPUP_BANKER_OFFER, false); // would touch the deleted popup otherwise
    EXPECT_EQ(PopupName(), "BankerOffer()");
}

TEST_F(KWBWorldTest, StartGameAddsTheLogicWithTheInGameMusic)
{
    world->ShowShellBackground(true);
    CGameActionLayer* background = world->GetShellBackground();
    // The set chosen here reaches the logic factory, hence the 3 in "Logic(1,3)".
    world->SetModelSet(3);
    world->StartGame(GAME_MODE_CHALLENGE);

    ASSERT_NE(world->GetGameLogic(), nullptr);
    EXPECT_STREQ(world->GetGameLogic()->GetName(), "Logic(1,3)");
    EXPECT_EQ(CountCalls("begin Logic(1,3) mode 1 as the world's logic"), 1);
    EXPECT_EQ(world->GetGameMode(), GAME_MODE_CHALLENGE);
    EXPECT_EQ(world->GetMode(), WORLD_MODE_STANDALONE);
    EXPECT_TRUE(background->IsClosing());
    EXPECT_EQ(world->GetShellBackground(), nullptr);
    EXPECT_EQ(OpenLayers(), (std::vector<std::string>{"Logic(1,3)"}));
    EXPECT_EQ(sound->calls, (std::vector<std::string>{"play music_ingame"}));
    EXPECT_FALSE(world->IsMenuMusic());

    // A new session sets the network mode only.
    world->StartSession(WORLD_MODE_STANDALONE);
    EXPECT_EQ(world->GetGameMode(), GAME_MODE_CHALLENGE);
}

TEST_F(KWBWorldTest, HeadToHeadDrawsItsModelsFirst)
{
    // A fixed seed makes the draw the same in each run.
    platform::srand(7);
    world->StartGame(GAME_MODE_HEAD_TO_HEAD);
    ASSERT_NE(world->GetGameLogic(), nullptr);
    // The name holds the set passed at creation. If the draw came after the logic was made, the
    // name would carry the earlier set and differ from GetModelSet.
    EXPECT_EQ(world->GetGameLogic()->GetName(), "Logic(6," + std::to_string(world->GetModelSet()) + ")");
    // The draw happened: the next draw never repeats it.
    const int32_t drawn = world->GetModelSet();
    EXPECT_NE(world->PickRandomModel(), drawn);
}

TEST_F(KWBWorldTest, ModesWithoutLogicLeaveTheFrontEnd)
{
    // The fake factory would make a layer for any number, so it is the world itself that has to
    // turn these modes down.
    for (int32_t mode : {9, 7, -1})
    {
        world->StartGame(mode);
        EXPECT_EQ(world->GetGameLogic(), nullptr);
        EXPECT_EQ(world->GetGameMode(), GAME_MODE_NONE);
    }
    // Now the mode is valid but the factory returns null. The start must leave no trace: no layer,
    // no cue, and the menu music still counted as playing.
    g_logicFails = true;
    world->StartGame(GAME_MODE_TV_SHOW);
    EXPECT_EQ(world->GetGameMode(), GAME_MODE_NONE);
    EXPECT_TRUE(world->GetLayers().empty());
    EXPECT_TRUE(sound->calls.empty());
    EXPECT_TRUE(world->IsMenuMusic());
}

TEST_F(KWBWorldTest, AModeWithoutLogicNeverAddsTheRunningLogicAgain)
{
    world->StartGame(GAME_MODE_TV_SHOW);
    CGameActionLayer* logic = world->GetGameLogic();
    ASSERT_NE(logic, nullptr);
    world->StartGame(9);
    // Counts in the full layer list and not in OpenLayers, so that a closing entry would be found
    // as well.
    EXPECT_EQ(std::count(world->GetLayers().begin(), world->GetLayers().end(), logic), 1)
        << "a layer twice in the stack is deleted twice";
    EXPECT_EQ(world->GetGameMode(), GAME_MODE_NONE);
}

TEST_F(KWBWorldTest, EndGameClosesEverythingAndReturnsToTheMenu)
{
    // This layer is registered as the message layer, the one that EndGame must leave open; the
    // plain "Board" layer below is there to be closed.
    auto* messages = new FakeLayer("MessageLayer");
    world->AddLayer(messages);
    CGameWorld::SetMessageLayer(messages);
    world->StartGame(GAME_MODE_TV_SHOW);
    CGameActionLayer* logic = world->GetGameLogic();
    world->ShowPopup(POPUP_BANKER_OFFER, true);
    CGameActionLayer* popup = world->GetCurrentPopup();
    auto* board = new FakeLayer("Board");
    world->AddLayer(board);
    // Adds a voice beside the music StartGame began, so that stopping only one sound would leave
    // too many voices.
    const int32_t music = sound->PlayCue(sound->FindCue("music_ingame"), SOUND_EMITTER_NONE, 0, 0);
    sound->calls.clear();

    world->EndGame(nullptr);
    EXPECT_EQ(world->GetGameLogic(), nullptr);
    EXPECT_TRUE(logic->IsClosing());
    EXPECT_TRUE(popup->IsClosing());
    EXPECT_TRUE(board->IsClosing());
    EXPECT_FALSE(messages->IsClosing());
    EXPECT_EQ(world->GetPopupDepth(), 0);
    EXPECT_EQ(world->GetCurrentPopup(), nullptr);
    // Every sound stopped (the in-game music StartGame played too), then the menu music.
    EXPECT_FALSE(sound->IsSoundPlaying(music));
    ASSERT_EQ(sound->voices.size(), 1u);
    EXPECT_STREQ(sound->GetCueName(sound->voices.begin()->second.cue), "main_theme");
    EXPECT_EQ(sound->calls.back(), "play main_theme");
    EXPECT_TRUE(world->IsMenuMusic());
    // The front end is rebuilt above the surviving message layer, with the background below the
    // main screen.
    EXPECT_EQ(OpenLayers(), (std::vector<std::string>{"MessageLayer", "Background()", "MainScreen(0)"}));
    EXPECT_EQ(world->GetGameMode(), GAME_MODE_NONE);

    // The memory the game freed goes back to the system after the tick that deletes its layers.
    EXPECT_TRUE(world->IsHeapReleasePending());
    world->Tick(0.05f);
    // Mode 0 with the model set 1 that a new world starts with.
    EXPECT_TRUE(Called("delete Logic(0,1)"));
    EXPECT_TRUE(Called("delete BankerOffer()"));
    EXPECT_FALSE(world->IsHeapReleasePending());
    // The pointer is static in CGameWorld while the layer belongs to this test's world, so it has
    // to be cleared before that world goes.
    CGameWorld::SetMessageLayer(nullptr);
}

TEST_F(KWBWorldTest, EndGameAddsTheGivenScreenAndFlushesTexturesOnlyWithARenderer)
{
    CWorldSeams& seams = GetWorldSeams();
    seams.scene.FlushTextureCache = [](CSceneDrawContext*) { Calls().push_back("flush textures"); };
    seams.scene.ReleaseCustomTextures = [](CSceneDrawContext*)
    { Calls().push_back("release custom textures"); };
    world->StartGame(GAME_MODE_TV_SHOW);
    // The given layer takes the main screen's place; the background is made in either case.
    world->EndGame(Make("Results"));
    EXPECT_FALSE(Called("flush textures")); // no renderer in this world
    EXPECT_EQ(OpenLayers(), (std::vector<std::string>{"Background()", "Results()"}));
    EXPECT_FALSE(Called("new MainScreen(0)"));

    // A world with a renderer.
    world.reset();
    // Has to be set before the new world is built and initialised, because the fixture's first
    // world found no renderer to create.
    seams.scene.Create = [](CSettings*) { return reinterpret_cast<CSceneDrawContext*>(&g_drawContext); };
    world = std::make_unique<CKWBWorld>();
    world->Init(nullptr, nullptr, nullptr);
    Calls().clear();
    world->EndGame(nullptr);
    ASSERT_GE(Calls().size(), 2u);
    // Both calls head the list, so the textures are released before the new screens are made.
    EXPECT_EQ(Calls()[0], "flush textures");
    EXPECT_EQ(Calls()[1], "release custom textures");
}

TEST_F(KWBWorldTest, MusicAndButtonCuesNeedASoundManager)
{
    // The flag picks menu or in-game music, and a cue name replaces the default cue. Null and an
    // empty name both mean the default, so the three calls play music_ingame, main_theme and boo.
    world->PlayMusic(false, nullptr);
    EXPECT_FALSE(world->IsMenuMusic());
    world->PlayMusic(true, "");
    world->PlayMusic(true, "boo");
    EXPECT_TRUE(world->IsMenuMusic());
    EXPECT_EQ(sound->calls, (std::vector<std::string>{"play music_ingame", "play main_theme", "play boo"}));

    const int32_t rollover = sound->FindCue("shell_ui_rollover");
    const int32_t click = sound->FindCue("shell_ui_downclick");
    ASSERT_NE(rollover, SOUND_CUE_NONE);
    // Sounds 0 and 2 share the rollover cue, 1 and 3 the click; numbers outside 0 to 3 have none.
    EXPECT_EQ(world->GetUISoundCue(0), rollover);
    EXPECT_EQ(world->GetUISoundCue(2), rollover);
    EXPECT_EQ(world->GetUISoundCue(1), click);
    EXPECT_EQ(world->GetUISoundCue(3), click);
    EXPECT_EQ(world->GetUISoundCue(4), SOUND_CUE_NONE);
    EXPECT_EQ(world->GetUISoundCue(-1), SOUND_CUE_NONE);
    EXPECT_EQ(sound->calls.size(), 3u); // the cues are looked up, not played

    // The world goes on without a sound manager from here; looking up cues, playing music and
    // starting and ending a game must all cope with that.
    sound.reset();
    EXPECT_EQ(world->GetUISoundCue(0), SOUND_CUE_NONE);
    world->PlayMusic(false, nullptr);
    // Still true from the calls above: without a manager PlayMusic leaves the flag alone as well.
    EXPECT_TRUE(world->IsMenuMusic()); // nothing happens without a manager
    world->StartGame(GAME_MODE_TV_SHOW);
    world->EndGame(nullptr);
    EXPECT_EQ(world->GetGameMode(), GAME_MODE_NONE);
}

TEST_F(KWBWorldTest, PickRandomModelNeverRepeatsAndCoversEverySet)
{
    platform::srand(12345);
    // No set has the number 0, so the first draw passes the comparison with the previous one.
    int32_t previous = 0;
    // Indexed by set number with slot 0 unused, so the array has room for sets 1 to 4.
    int counts[5] = {};
    for (int i = 0; i < 2000; ++i)
    {
        const int32_t model = world->PickRandomModel();
        // These range checks assert, and so end the test, because the model is used as an index
        // into counts further down.
        ASSERT_GE(model, 1);
        ASSERT_LE(model, MODEL_SET_COUNT);
        ASSERT_NE(model, previous);
        EXPECT_EQ(world->GetModelSet(), model);
        ++counts[model];
        previous = model;
    }
    // With four sets an even share of the 2000 draws would be 500; the bound of 300 leaves room
    // for chance but catches a set that is rarely drawn.
    for (int model = 1; model <= MODEL_SET_COUNT; ++model)
        EXPECT_GT(counts[model], 300) << model;
}

TEST_F(KWBWorldTest, ShellBackgroundIsMadeOnceOnTopOrAtTheBottom)
{
    world->AddLayer(Make("Screen"));
    world->ShowShellBackground(false);
    CGameActionLayer* background = world->GetShellBackground();
    // The background exists already, so asking for it on top neither makes a second one nor moves
    // the first from the bottom.
    world->ShowShellBackground(true);
    EXPECT_EQ(world->GetShellBackground(), background);
    EXPECT_EQ(CountCalls("new Background()"), 1);
    EXPECT_EQ(OpenLayers(), (std::vector<std::string>{"Background()", "Screen()"}));

    world->CloseShellBackground();
    EXPECT_TRUE(background->IsClosing());
    EXPECT_EQ(world->GetShellBackground(), nullptr);
    // Closing cleared the world's pointer, so a new background is made, this time on top. The old
    // one is still in the stack but closing, and OpenLayers leaves it out.
    world->ShowShellBackground(true);
    EXPECT_EQ(OpenLayers(), (std::vector<std::string>{"Screen()", "Background()"}));
}

TEST_F(KWBWorldTest, PostQuitPostsTheQuitMessage)
{
    world->PostQuit();
    platform::MSG message;
    ASSERT_TRUE(platform::PeekMessage(message));
    EXPECT_EQ(message.message, platform::WM_QUIT);
    // For WM_QUIT this field carries the exit code, here 0.
    EXPECT_EQ(message.wParam, 0u);
}

} // namespace
