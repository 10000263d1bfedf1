// The popups over their generated meshes: the Banker's offer with its ladder and its arrows, the
// initials, the text popups, the turn banner and the leave-game question, opened by number through
// the world's popup stack and answered through their buttons.
#include "PopupTestWorld.h"

#include "anim/AnimationInfo.h"
#include "game/HotSeatLogic.h"
#include "game/ScoreCard.h"
#include "game/TVShowLogic.h"
#include "mesh/MeshInstance.h"
#include "screens/BankerOffer.h"
#include "screens/Popups.h"
#include "screens/ResultsScreens.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace
{

// The action code of the leave-game key, sent straight to a popup's HandleInput.
constexpr int32_t CLOSE_KEY = 121;

// A television-show logic with the standard values, not added to the world.
class TestShowLogic : public CTVShowLogic
{
public:
    // The prize values are filled in here because no game is started that would do it; stepping
    // through custom prizes needs them.
    TestShowLogic() { m_values = MakeStandardPrizeTable(); }
};

// The same for the hot seat, whose logic knows a game number and keeps the best offer of each
// game.
class TestHotSeat : public CHotSeatLogic
{
public:
    TestHotSeat() { m_values = MakeStandardPrizeTable(); }
};

// Follows the node to its mesh instance and the clip running on it. If any link is missing the
// result is an empty string, so a test fails on the comparison and not on a null pointer. This is
// the clip actually playing, not the one queued.
std::string PlayingClip(CUINode* node)
{
    CMeshInstance* instance = node ? node->GetNode() : nullptr;
    const CAnimationSequence* clip = instance ? instance->m_animState.GetPrimarySequence() : nullptr;
    return clip ? clip->m_name : std::string();
}

class PopupTest : public ::testing::Test
{
protected:
    CKWBWorld& World() { return m_world.World(); }

    // Opens the Banker's popup by number, working for the logic given.
    CBankerOffer* OpenOffer(CTVShowLogic& logic)
    {
        // The popup is opened through the world as in the game, then pointed at the test's own
        // logic, through both of its pointers, since the world has no game running. They are plain
        // pointers, so the logic must live as long as the popup is used. A popup of another type
        // gives null.
        World().ShowPopup(POPUP_BANKER_OFFER, false);
        auto* offer = dynamic_cast<CBankerOffer*>(World().GetCurrentPopup());
        if (offer)
        {
            offer->m_logic = &logic;
            offer->m_showLogic = &logic;
        }
        return offer;
    }

    test::PopupTestWorld m_world;
};

// ---------------------------------------------------------------------------------------------
// The Banker's offer

TEST_F(PopupTest, TheOfferLadderHoldsItsRangesInOrder)
{
    const auto& ladder = GetBankerOfferLadder();
    ASSERT_EQ(ladder.size(), 143u);
    // The ladder starts with one cent, so the whole dollars from 1 to 20 sit at the index equal to
    // their amount. From index 21 on the steps are wider, beginning with 40.
    EXPECT_DOUBLE_EQ(ladder.front(), 0.01);
    EXPECT_EQ(ladder[1], 1.0);
    EXPECT_EQ(ladder[20], 20.0);
    EXPECT_EQ(ladder[21], 40.0);
    EXPECT_EQ(ladder.back(), 900000.0);
    // Strictly rising means no amount occurs twice, so a step away from the ends always changes
    // the offer.
    for (size_t i = 1; i < ladder.size(); ++i)
        EXPECT_LT(ladder[i - 1], ladder[i]) << i;
    // Found by exact comparison, which is sound here because whole amounts of this size have an
    // exact double.
    for (double amount : {100.0, 1000.0, 10000.0, 50000.0, 55000.0, 200000.0, 210000.0, 500000.0, 520000.0})
        EXPECT_NE(std::find(ladder.begin(), ladder.end(), amount), ladder.end()) << amount;
}

TEST_F(PopupTest, StepOfferMovesAlongTheLadder)
{
    struct Case
    {
        double from;
        int32_t delta;
        double to;
        const char* text;
    };
    // A step first snaps to the nearest entry, then moves by the delta and is held at both ends.
    // 12,345 snaps to 12,000 and moves up to 14,000. 13,000 lies halfway and takes the lower
    // entry, so it gives 14,000 upwards and 10,000 downwards. -50 snaps to one cent, where a step
    // down stays.
    const Case cases[] = {
        {0.01, -1, 0.01, "$0.01"},            // the bottom holds
        {900000.0, 1, 900000.0, "$900,000"},   // the top holds
        {12345.0, 1, 14000.0, "$14,000"},      // the first step starts at the nearest entry (12,000)
        {13500.0, 1, 16000.0, "$16,000"},      // nearer to 14,000
        {13000.0, 1, 14000.0, "$14,000"},      // halfway: the first of the two
        {13000.0, -1, 10000.0, "$10,000"},
        {20.0, 1, 40.0, "$40"},
        {0.0, 1, 1.0, "$1"},
        {5000000.0, -1, 880000.0, "$880,000"}, // beyond the top: the top is the nearest
        {-50.0, -1, 0.01, "$0.01"},
    };
    TestShowLogic logic;
    CBankerOffer* offer = OpenOffer(logic);
    ASSERT_NE(offer, nullptr);
    ASSERT_NE(offer->m_offerField, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.from);
        // The amount is set directly, so each case starts from its own value and does not build on
        // the one before.
        offer->m_chosenAmount = c.from;
        offer->StepOffer(c.delta);
        EXPECT_DOUBLE_EQ(offer->m_chosenAmount, c.to);
        // The shown text has to follow the amount, with separators between the thousands and cents
        // only where the amount has them.
        EXPECT_EQ(test::PopupTestWorld::FieldText(offer, "textfield_youroffer"), c.text);
    }
}

TEST_F(PopupTest, StepOfferInACustomGameGoesThroughTheGamesPrizes)
{
    TestShowLogic logic;
    // Custom prizes make the steps go through the game's own prize table instead of the ladder.
    logic.SetCustomPrizes(true);
    CBankerOffer* offer = OpenOffer(logic);
    ASSERT_NE(offer, nullptr);
    // The same table that the test logic holds, so the expected amounts and labels need no numbers
    // of their own here.
    const std::vector<CPrizeEntry> prizes = MakeStandardPrizeTable();
    struct Case
    {
        double from;
        int32_t delta;
        size_t to;
    };
    // The same rule as on the ladder, with table positions: snap to the nearest prize, then move
    // and hold at the ends. One dollar above prize 10 still snaps to prize 10, so a step up gives
    // prize 11.
    const Case cases[] = {
        {prizes[25].m_value, 1, 25}, // the top prize stays
        {prizes[0].m_value, -1, 0},  // below the first: the first
        {prizes[10].m_value, 1, 11},
        {prizes[10].m_value, -1, 9},
        {prizes[10].m_value + 1.0, 1, 11}, // from between, the nearest
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.from);
        offer->m_chosenAmount = c.from;
        offer->StepOffer(c.delta);
        EXPECT_EQ(offer->m_chosenAmount, prizes[c.to].m_value);
        // The text is the prize's own label, not one formatted from the amount.
        EXPECT_EQ(test::PopupTestWorld::FieldText(offer, "textfield_youroffer"), prizes[c.to].m_label);
    }
}

TEST_F(PopupTest, TheOfferIgnoresInputUntilItsSuggestionCame)
{
    TestShowLogic logic;
    CBankerOffer* offer = OpenOffer(logic);
    ASSERT_NE(offer, nullptr);
    // Until the suggestion arrives the key must pass through unconsumed and the popup must not
    // react to it.
    CInputEvent before = test::PopupTestWorld::Action(CLOSE_KEY);
    offer->HandleInput(before);
    EXPECT_FALSE(before.m_flags & INPUT_FLAG_CONSUMED);

    // The suggestion also becomes the player's starting offer, so both text fields show it.
    offer->SetSuggestedOffer(CPrizeEntry(12000.0, "$12,000"));
    EXPECT_EQ(offer->m_chosenAmount, 12000.0);
    EXPECT_EQ(test::PopupTestWorld::FieldText(offer, "textfield_youroffer"), "$12,000");
    EXPECT_EQ(test::PopupTestWorld::FieldText(offer, "textfield_Suggestedoffer"), "$12,000");
    // A fresh event, because the consumed mark is kept in the event itself.
    CInputEvent after = test::PopupTestWorld::Action(CLOSE_KEY);
    offer->HandleInput(after);
    EXPECT_TRUE(after.m_flags & INPUT_FLAG_CONSUMED);
}

TEST_F(PopupTest, EachArrowClickIsOneStepAndAcceptRecordsTheOffer)
{
    TestHotSeat logic;
    // Set before the offer is accepted, so that the offer is booked to game 3, as the last check
    // expects.
    logic.SetGameNumber(3);
    CBankerOffer* offer = OpenOffer(logic);
    ASSERT_NE(offer, nullptr);
    offer->SetSuggestedOffer(CPrizeEntry(12000.0, "$12,000"));

    ASSERT_TRUE(test::PopupTestWorld::Press(offer, "BUT_arrow_r"));
    m_world.Tick();
    EXPECT_EQ(offer->m_chosenAmount, 14000.0);
    EXPECT_EQ(offer->m_rightArrow->GetState(), UI_STATE_OVER) << "set back: the click is used up";
    // Further ticks without a new press must leave the amount alone: a click that was not used up
    // would step again on every frame.
    m_world.Tick(3);
    EXPECT_EQ(offer->m_chosenAmount, 14000.0);
    // Each click gets a tick of its own, so two clicks are two steps: 14,000 to 12,000 to 10,000.
    ASSERT_TRUE(test::PopupTestWorld::Press(offer, "BUT_arrow_L"));
    m_world.Tick();
    ASSERT_TRUE(test::PopupTestWorld::Press(offer, "BUT_arrow_L"));
    m_world.Tick();
    EXPECT_EQ(offer->m_chosenAmount, 10000.0);
    EXPECT_EQ(test::PopupTestWorld::FieldText(offer, "textfield_youroffer"), "$10,000");

    ASSERT_TRUE(test::PopupTestWorld::Press(offer, "BUT_ACCEPT"));
    m_world.Tick();
    EXPECT_EQ(World().GetCurrentPopup(), nullptr);
    EXPECT_EQ(World().GetPopupDepth(), 0);
    // Accepting closes the popup and records one offer, with the label as shown. The steps on the
    // way to it leave no record.
    ASSERT_EQ(logic.GetRecordedOffers().size(), 1u);
    EXPECT_EQ(logic.GetRecordedOffers()[0].m_value, 10000.0);
    EXPECT_EQ(logic.GetRecordedOffers()[0].m_label, "$10,000");
    EXPECT_EQ(logic.GetBestOfferOfGame(3), 10000.0);
}

TEST_F(PopupTest, AcceptWithAnEmptyOfferTextDoesNothing)
{
    TestShowLogic logic;
    CBankerOffer* offer = OpenOffer(logic);
    ASSERT_NE(offer, nullptr);
    // The amount is valid and only the text is empty, so this shows that accepting depends on the
    // text.
    offer->SetSuggestedOffer(CPrizeEntry(12000.0, ""));
    ASSERT_TRUE(test::PopupTestWorld::Press(offer, "BUT_ACCEPT"));
    m_world.Tick(2);
    EXPECT_EQ(World().GetCurrentPopup(), offer);
    EXPECT_TRUE(logic.GetRecordedOffers().empty());
}

// ---------------------------------------------------------------------------------------------
// Initials

TEST_F(PopupTest, InitialsKeepThreeCharactersAndGoToTheScoreCard)
{
    CScoreCard* card = World().GetScoreCard();
    ASSERT_NE(card, nullptr);
    // A score high enough to enter the table. The place returned counts from 1, and the check
    // after it guards the index used at the end of the test.
    const int32_t place = card->AddScore(SCORE_TABLE_TV_GAME, 5000000.0, nullptr);
    ASSERT_GE(place, 1);
    World().ShowInitialsPopup(SCORE_TABLE_TV_GAME, place, false);
    auto* popup = dynamic_cast<CInitialsPopup*>(World().GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->m_initialsField, nullptr);
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_Message"),
              "Congratulations.  You have placed in the Top Ten!");
    EXPECT_TRUE(popup->m_initialsField->m_nameInput);

    popup->m_initialsField->ClearLines();
    // Five characters go in and three must remain. The limit is checked after a tick, in the field
    // itself, and again in the table once the popup has closed.
    popup->m_initialsField->AppendText("ABCDE", true);
    m_world.Tick();
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_initials"), "ABC");

    ASSERT_TRUE(test::PopupTestWorld::Press(popup, "but_close"));
    m_world.Tick();
    EXPECT_EQ(World().GetCurrentPopup(), nullptr);
    // Places count from 1 and the table from 0, hence the minus one.
    EXPECT_EQ(card->GetTable(SCORE_TABLE_TV_GAME)[size_t(place - 1)].m_initials, "ABC");
}

// The popup exists to take initials: its field is being edited from the start, so keys typed
// before any click land in it, and the popup says what to type.
TEST_F(PopupTest, TheInitialsFieldHasTheKeyboardAsThePopupOpensAndThePopupSaysWhatToType)
{
    CScoreCard* card = World().GetScoreCard();
    ASSERT_NE(card, nullptr);
    const int32_t place = card->AddScore(SCORE_TABLE_TV_GAME, 4000000.0, nullptr);
    ASSERT_GE(place, 1);
    World().ShowInitialsPopup(SCORE_TABLE_TV_GAME, place, false);
    auto* popup = dynamic_cast<CInitialsPopup*>(World().GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->m_initialsField, nullptr);
    // Selected means that the field is being edited; no click came before this.
    EXPECT_EQ(popup->m_initialsField->GetState(), UI_STATE_SELECTED);

    // A typed character arrives as an event with code 0 and the character in both m_x and m_y.
    CInputEvent key;
    key.m_code = 0;
    key.m_x = float('J');
    key.m_y = float('J');
    popup->HandleInput(key);
    key.m_x = key.m_y = float('Q');
    popup->HandleInput(key);
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_initials"), "JQ");
    EXPECT_NE(test::PopupTestWorld::FieldText(popup, "textfield_InitialsPrompt").find("initials"),
              std::string::npos);
}

TEST_F(PopupTest, EmptyInitialsGiveTheMessageAndComeBack)
{
    // No score is added for this: the table and place 4 are just values that have to come back
    // unchanged after the message.
    World().ShowInitialsPopup(SCORE_TABLE_CHALLENGE, 4, false);
    auto* popup = dynamic_cast<CInitialsPopup*>(World().GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(test::PopupTestWorld::Press(popup, "but_close"));
    m_world.Tick();

    auto* message = dynamic_cast<CMessagePopup*>(World().GetCurrentPopup());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->m_message, "Please enter your initials.");
    EXPECT_EQ(test::PopupTestWorld::FieldText(message, "textfield_message"), "Please enter your initials.");
    EXPECT_EQ(World().GetTopPopupId(), POPUP_MESSAGE);
    // The initials popup is still counted below the message, so closing the message can bring it
    // back.
    EXPECT_EQ(World().GetPopupDepth(), 2);

    ASSERT_TRUE(test::PopupTestWorld::Press(message, "BUT_CLOSE"));
    m_world.Tick();
    // Looked up afresh, as the popup that returns need not be the object that was left.
    auto* again = dynamic_cast<CInitialsPopup*>(World().GetCurrentPopup());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_table, SCORE_TABLE_CHALLENGE);
    EXPECT_EQ(again->m_place, 4);
    EXPECT_EQ(World().GetTopPopupId(), POPUP_INITIALS);
    // The waiting place is used up when the popup returns, so that it cannot be opened a second
    // time for the same score.
    EXPECT_EQ(World().GetPendingInitialsPlace(), -1);
}

// ---------------------------------------------------------------------------------------------
// Text popups

TEST_F(PopupTest, MessagePopupsShowTheirButtonAndText)
{
    struct Case
    {
        int32_t large;
        int32_t startButton;
        int32_t centred;
        const char* shownButton;
        const char* hiddenButton;
        const char* title; // what the title field shows
    };
    // All three cases pass the same title, but only the large popup shows it. The start button
    // takes the place of the close button; the two are never shown together.
    const Case cases[] = {
        {0, 0, 0, "BUT_CLOSE", "BUT_START", ""},
        {0, 1, 1, "BUT_START", "BUT_CLOSE", ""},
        {1, 0, 1, "BUT_CLOSE", "BUT_START", "Title"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shownButton);
        // After the text and title come the large form, stacking on the popup below, the start
        // button, the title form and centring.
        World().ShowMessage("Line one", "Title", c.large, false, c.startButton, false, c.centred);
        auto* popup = dynamic_cast<CMessagePopup*>(World().GetCurrentPopup());
        ASSERT_NE(popup, nullptr);
        EXPECT_NE(test::PopupTestWorld::Find<C3DUIButton>(popup, c.shownButton)->GetState(), UI_STATE_HIDDEN);
        EXPECT_EQ(test::PopupTestWorld::Find<C3DUIButton>(popup, c.hiddenButton)->GetState(), UI_STATE_HIDDEN);
        EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_Title"), c.title);
        auto* text = test::PopupTestWorld::Find<C3DUITextField>(popup, "textfield_message");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text->GetLineText(0)), "Line one");
        EXPECT_EQ(text->m_justification, c.centred ? TEXT_JUSTIFY_CENTERED : TEXT_JUSTIFY_LEFT);
        // Whichever button is shown must close the popup, and this also leaves the stack empty for
        // the next case.
        ASSERT_TRUE(test::PopupTestWorld::Press(popup, c.shownButton));
        m_world.Tick();
        EXPECT_EQ(World().GetCurrentPopup(), nullptr);
    }

    // With the title form on, a different popup opens, which shows the first argument in its title
    // field.
    World().ShowMessage("The title", "", 0, false, 0, true, 0);
    auto* title = dynamic_cast<CTitlePopup*>(World().GetCurrentPopup());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(test::PopupTestWorld::FieldText(title, "textfield_Title"), "The title");
    ASSERT_TRUE(test::PopupTestWorld::Press(title, "BUT_START"));
    m_world.Tick();
    EXPECT_EQ(World().GetCurrentPopup(), nullptr);
}

TEST_F(PopupTest, TheLeaveGameKeyAnswersEveryPopupThatHasAnAnswer)
{
    // Each popup on top of a popup 8 below it, so that closing shows the one below.
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, because the lambdas capture nothing and get the
        // world as an argument.
        void (*open)(CKWBWorld& world);
        int32_t ticks; // to close after the key
    };
    // The turn banner plays its hide clip before it goes, so it gets up to 80 ticks, four seconds
    // at 0.05 a tick. The others must be gone after one.
    const Case cases[] = {
        {"are you sure", [](CKWBWorld& world) { world.ShowPopup(POPUP_ARE_YOU_SURE, true); }, 1},
        {"message", [](CKWBWorld& world) { world.ShowMessage("Text", "", 0, true, 0, false, 0); }, 1},
        {"start message", [](CKWBWorld& world) { world.ShowMessage("Text", "", 0, true, 1, false, 0); }, 1},
        {"title", [](CKWBWorld& world) { world.ShowMessage("Text", "", 0, true, 0, true, 0); }, 1},
        {"turn", [](CKWBWorld& world) { world.ShowPopup(POPUP_PLAYER2_TURN, true); }, 80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        World().CloseAllPopups();
        // This popup goes in first, without stacking; the one under test is opened with stacking
        // on, so closing it has something to return to.
        World().ShowPopup(POPUP_ERROR, false);
        c.open(World());
        CGameActionLayer* popup = World().GetCurrentPopup();
        ASSERT_NE(popup, nullptr);
        CInputEvent key = test::PopupTestWorld::Action(CLOSE_KEY);
        popup->HandleInput(key);
        EXPECT_TRUE(key.m_flags & INPUT_FLAG_CONSUMED);
        // The old pointer is only compared here, not followed, as the popup may have been
        // destroyed by then.
        for (int32_t i = 0; i < c.ticks && World().GetCurrentPopup() == popup; ++i)
            m_world.Tick();
        EXPECT_NE(World().GetCurrentPopup(), popup);
        EXPECT_EQ(World().GetTopPopupId(), POPUP_ERROR) << "the popup below is back";
        EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
    }
}

TEST_F(PopupTest, YesLeavesTheGameForANewMainMenu)
{
    // A running game is needed first, so that the checks at the end prove that it was really
    // ended.
    World().StartGame(GAME_MODE_TV_SHOW);
    ASSERT_NE(World().GetGameLogic(), nullptr);
    World().ShowPopup(POPUP_ARE_YOU_SURE, true);
    CGameActionLayer* question = World().GetCurrentPopup();
    ASSERT_NE(dynamic_cast<CAreYouSure*>(question), nullptr);
    ASSERT_TRUE(test::PopupTestWorld::Press(question, "BUT_YES"));
    m_world.Tick(2);
    EXPECT_EQ(World().GetGameLogic(), nullptr);
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
    EXPECT_EQ(World().GetPopupDepth(), 0);
}

// ---------------------------------------------------------------------------------------------
// The turn banner

TEST_F(PopupTest, TheTurnBannerShowsItsTurnAndClosesAboutThreeSecondsLater)
{
    struct Case
    {
        int32_t popup;
        const char* player;
        const char* banker;
        int32_t playerBackground;
        int32_t bankerBackground;
    };
    // On a player's turn the first node names him and the second is blank. On the Banker's turn
    // the first node says "banker" and the second names the player who takes that part. Just one
    // of the two backgrounds is shown each time.
    const Case cases[] = {
        {POPUP_PLAYER1_TURN, "player1", "blank", UI_STATE_NORMAL, UI_STATE_HIDDEN},
        {POPUP_PLAYER2_TURN, "player2", "blank", UI_STATE_NORMAL, UI_STATE_HIDDEN},
        {POPUP_PLAYER1_BANKER, "banker", "player1", UI_STATE_HIDDEN, UI_STATE_NORMAL},
        {POPUP_PLAYER2_BANKER, "banker", "player2", UI_STATE_HIDDEN, UI_STATE_NORMAL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.popup);
        World().ShowPopup(c.popup, false);
        auto* turn = dynamic_cast<CPlayerTurn*>(World().GetCurrentPopup());
        ASSERT_NE(turn, nullptr);
        // The turn is the popup number less the first of the four, so their constants must stay
        // consecutive and in this order, giving 0 to 3.
        EXPECT_EQ(turn->m_turn, c.popup - POPUP_PLAYER1_TURN);
        auto* player = test::PopupTestWorld::Find<CUINode>(turn, "node_player");
        auto* banker = test::PopupTestWorld::Find<CUINode>(turn, "node_Banker");
        ASSERT_NE(player, nullptr);
        ASSERT_NE(banker, nullptr);
        // Nothing played before them: the clips start as the banner opens, before its first frame.
        EXPECT_EQ(PlayingClip(player), c.player);
        EXPECT_EQ(PlayingClip(banker), c.banker);
        EXPECT_EQ(test::PopupTestWorld::Find(turn, "node_playerBG")->GetState(), c.playerBackground);
        EXPECT_EQ(test::PopupTestWorld::Find(turn, "node_BankerBG")->GetState(), c.bankerBackground);

        // Open for three seconds, then the hide clip: closed within a few seconds more.
        float open = 0.0f;
        // Time is counted at 0.05 seconds a tick. The limit of 10 seconds, some 200 ticks, ends
        // the loop if a banner never closes, and the check after it then fails.
        while (World().GetCurrentPopup() == turn && open < 10.0f)
        {
            m_world.Tick();
            open += 0.05f;
        }
        EXPECT_EQ(World().GetCurrentPopup(), nullptr);
        EXPECT_GT(open, 3.0f);
        EXPECT_LT(open, 5.0f);
    }
}

TEST_F(PopupTest, TheTurnBannersCloseButtonShortensItToTheHideClip)
{
    World().ShowPopup(POPUP_PLAYER1_TURN, false);
    auto* turn = dynamic_cast<CPlayerTurn*>(World().GetCurrentPopup());
    ASSERT_NE(turn, nullptr);
    m_world.Tick(4);
    ASSERT_TRUE(test::PopupTestWorld::Press(turn, "BUT_CLOSE"));
    // Starts at 0.2 for the four ticks already run. Left alone the banner stays for more than
    // three seconds, so closing in under two proves that the button cut it short.
    float open = 0.2f;
    while (World().GetCurrentPopup() == turn && open < 10.0f)
    {
        m_world.Tick();
        open += 0.05f;
    }
    EXPECT_EQ(World().GetCurrentPopup(), nullptr);
    EXPECT_LT(open, 2.0f);
}

TEST_F(PopupTest, ABannerThatCannotHideStillCloses)
{
    World().ShowPopup(POPUP_PLAYER1_TURN, false);
    auto* turn = dynamic_cast<CPlayerTurn*>(World().GetCurrentPopup());
    ASSERT_NE(turn, nullptr);
    turn->m_mainNode = nullptr; // as a mesh without "node_main"
    test::LogCapture log;
    float open = 0.0f;
    // The limit is wider than in the other banner tests, because this banner has to wait out its
    // full hide limit on top of its three seconds.
    while (World().GetCurrentPopup() == turn && open < 20.0f)
    {
        m_world.Tick();
        open += 0.05f;
    }
    EXPECT_EQ(World().GetCurrentPopup(), nullptr);
    // Without a main node there is no hide clip whose end could be awaited, so the banner closes
    // when the limit runs out. The bounds allow 0.2 seconds, four ticks, below that moment and
    // half a second above it.
    EXPECT_GT(open, 3.0f + PLAYER_TURN_HIDE_LIMIT_SECONDS - 0.2f);
    EXPECT_LT(open, 3.0f + PLAYER_TURN_HIDE_LIMIT_SECONDS + 0.5f);
    EXPECT_TRUE(log.Contains("did not hide itself"));
}

TEST_F(PopupTest, APopupWithoutItsMeshGivesWayAtItsFirstTick)
{
    // The data folder goes: no popup finds its mesh.
    std::filesystem::remove(m_world.Folder() / "data");
    for (int32_t number : {POPUP_ERROR, POPUP_ARE_YOU_SURE, POPUP_BANKER_OFFER, POPUP_PLAYER1_TURN})
    {
        SCOPED_TRACE(number);
        World().CloseAllPopups();
        World().ShowPopup(POPUP_ERROR, false);
        // Stacked on the error popup, which has no mesh either, so both have to give way in turn.
        World().ShowPopup(number, true);
        // Started after both popups were opened, so the message looked for has to come from the
        // ticks.
        test::LogCapture log;
        // It gives way to popup 8 below it, which gives way in turn.
        m_world.Tick(3);
        EXPECT_EQ(World().GetCurrentPopup(), nullptr);
        EXPECT_EQ(World().GetPopupDepth(), 0);
        EXPECT_TRUE(log.Contains("no interface to show"));
    }
}

} // namespace
