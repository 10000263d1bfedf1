// The result screens over their generated meshes: the challenge's rows, total and records, its
// high-score and initials popups after the fifth game; the single game's record by prize kind; the
// high-score popup's paging and its table of ten.
#include "ResultsTestWorld.h"

#include "core/IOStream.h"
#include "game/ScoreCard.h"
#include "screens/HighScores.h"
#include "screens/MainScreen.h"
#include "screens/Popups.h"
#include "screens/ResultsScreens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{

using test::ResultsTestWorld;
using test::StillChallenge;

// Builds a screen or popup in a test world, presses its buttons or calls its handlers, then reads
// back element states, field texts, the popup stack and the score card. The world, its layers and
// the card are the shared state: a screen reports its score to the card, and the popups read their
// lines from it. A press takes effect in a later tick, so tests tick between pressing a button and
// checking the outcome. Filling a screen happens as it is added, so its texts can be read at once.
class ResultScreensTest : public ::testing::Test
{
protected:
    CKWBWorld& World() { return m_world.World(); }
    CScoreCard& Card() { return *World().GetScoreCard(); }

    // The challenge's results screen after the game, with the five results given.
    CChallengeResults* OpenChallenge(int32_t gameNumber, const std::array<double, CHALLENGE_GAMES>& results)
    {
        // A failed start is passed on as a null screen, which each caller asserts on before using
        // it.
        StillChallenge* logic = m_world.Start<StillChallenge>(GAME_MODE_CHALLENGE);
        if (!logic)
            return nullptr;
        logic->SetGameNumber(gameNumber);
        auto* screen = new CChallengeResults();
        // The results must be in place before AddLayer, because the fields are already filled when
        // it returns: callers read them without a tick in between.
        std::copy(results.begin(), results.end(), screen->m_results);
        World().AddLayer(screen);
        return screen;
    }

    // An id that is not found gives -1 instead of a null dereference.
    static int32_t StateOf(CGameActionLayer* layer, const char* id)
    {
        C3DUIElement* element = ResultsTestWorld::Find(layer, id);
        return element ? element->GetState() : -1;
    }
    // Every line of a text field, joined by line breaks.
    static std::string AllLines(CGameActionLayer* layer, const char* id)
    {
        auto* field = ResultsTestWorld::Find<C3DUITextField>(layer, id);
        std::string text;
        // The field is tested in the loop condition, so a missing field yields an empty string.
        // Every line gets a break, the last one included, and expected texts must count it.
        for (int32_t i = 0; field && i < field->GetLineCount(); i++)
            text += std::string(field->GetLineText(i)) + "\n";
        return text;
    }
    bool HasScore(int32_t table, double score, const char* initials)
    {
        const std::vector<CScoreEntry>& entries = Card().GetTable(table);
        // Scores are compared exactly. That works because the fractions used in these tests, such
        // as .5 and .25, have exact binary forms and add up without rounding.
        return std::any_of(entries.begin(), entries.end(), [&](const CScoreEntry& entry)
                           { return entry.m_score == score && entry.m_initials == initials; });
    }

    ResultsTestWorld m_world;
};

// ---------------------------------------------------------------------------------------------
// The challenge

TEST_F(ResultScreensTest, ChallengeAfterGameThreeShowsThreeRowsAndTheirTotal)
{
    // A result of 0.0 is a game played for nothing and still gets its row, while -1.0 fills the
    // slots of games not played. The total must leave those out: adding both would give 1249998
    // instead of 1250000.
    CChallengeResults* screen = OpenChallenge(3, {250000.0, 0.0, 1000000.0, -1.0, -1.0});
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->m_mainGroup, nullptr);
    const char* texts[] = {"$250,000.00", "$0.00", "$1,000,000.00", "", ""};
    for (int32_t game = 1; game <= CHALLENGE_GAMES; game++)
    {
        SCOPED_TRACE(game);
        const std::string node = "node_game" + std::to_string(game);
        const std::string field = "textfield_game" + std::to_string(game);
        EXPECT_EQ(StateOf(screen, node.c_str()), game <= 3 ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
        EXPECT_EQ(ResultsTestWorld::FieldText(screen, field.c_str()), texts[game - 1]);
    }
    EXPECT_EQ(screen->m_total, 1250000.0);
    EXPECT_EQ(ResultsTestWorld::FieldText(screen, "textfield_total"), "$1,250,000.00");
    // The best of the default challenge table, with cents.
    EXPECT_EQ(ResultsTestWorld::FieldText(screen, "textfield_highscore"), "$2,250,000.00");
    // Two games remain after the third, so the button for going on is still offered.
    EXPECT_EQ(StateOf(screen, "BUT_NEXTGAME"), UI_STATE_NORMAL);
}

TEST_F(ResultScreensTest, ChallengeLeftEarlyRecordsItsTotalWithoutInitials)
{
    CChallengeResults* screen = OpenChallenge(2, {1500000.5, 900000.0, -1.0, -1.0, -1.0});
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(ResultsTestWorld::Press(screen, "BUT_MAINMENU"));
    m_world.Tick();
    EXPECT_TRUE(screen->m_finishing);
    // 1500000.5 + 900000.0 = 2400000.5. The entry is on the card one tick after the press, under
    // the initials AAA, since nobody was asked for any.
    EXPECT_TRUE(HasScore(SCORE_TABLE_CHALLENGE, 2400000.5, "AAA"));
    EXPECT_EQ(World().GetPopupDepth(), 0) << "no initials before the fifth game";
    // The next tick ends the game and saves the card.
    m_world.Tick(2);
    EXPECT_EQ(World().GetGameLogic(), nullptr);
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
    std::string path;
    ASSERT_TRUE(CScoreCard::GetFilePath(path));
    // This checks that the file is there, not what it contains.
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(ResultScreensTest, ChallengeWithoutATotalFieldStillRecordsTheRightTotal)
{
    // A results mesh whose main group lacks "textfield_total" (the single game's).
    ASSERT_TRUE(m_world.OverlayDataFile("ui/Shell/Results/Results.mesh", "ui/Shell/Results_singlegame/Results_singlegame.mesh"));
    // The materials are swapped together with the mesh so that the two match, and both must be in
    // place before OpenChallenge builds the screen.
    ASSERT_TRUE(m_world.OverlayDataFile("ui/Shell/Results/Results_materials.mob",
                                        "ui/Shell/Results_singlegame/Results_singlegame_materials.mob"));
    CChallengeResults* screen = OpenChallenge(3, {3000000.0, 250.25, 10.0, -1.0, -1.0});
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->m_mainGroup, nullptr);
    // Proves that the swapped mesh was really used; with the field present the checks below would
    // show nothing new.
    EXPECT_EQ(screen->m_totalField, nullptr);
    // Called directly, so the test does not depend on the swapped mesh having this button.
    screen->PressMainMenu();
    EXPECT_TRUE(HasScore(SCORE_TABLE_CHALLENGE, 3000260.25, "AAA"));
    // An entry of 0.0 would mean that the recorded total hangs on the field that displays it.
    EXPECT_FALSE(HasScore(SCORE_TABLE_CHALLENGE, 0.0, "AAA"));
}

TEST_F(ResultScreensTest, ChallengeAfterTheFifthGameAsksForInitialsThenEnds)
{
    // The results add up to 3000000.0, above the default best of 2250000.0, so the total takes
    // first place.
    CChallengeResults* screen = OpenChallenge(5, {1000000.0, 1000000.0, 500000.0, 300000.0, 200000.0});
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(StateOf(screen, "BUT_NEXTGAME"), UI_STATE_HIDDEN);
    ASSERT_TRUE(ResultsTestWorld::Press(screen, "BUT_MAINMENU"));
    m_world.Tick();
    // The challenge table under the initials for its first place.
    EXPECT_EQ(World().GetTopPopupId(), POPUP_INITIALS);
    EXPECT_EQ(World().GetPopupDepth(), 2);
    auto* initials = dynamic_cast<CInitialsPopup*>(World().GetCurrentPopup());
    ASSERT_NE(initials, nullptr);
    EXPECT_EQ(initials->m_table, SCORE_TABLE_CHALLENGE);
    // Places count from 1 while the table's entries count from 0, so place 1 is entry 0 below. The
    // score is already in the table before any initials are typed.
    EXPECT_EQ(initials->m_place, 1);
    EXPECT_EQ(Card().GetTable(SCORE_TABLE_CHALLENGE)[0].m_score, 3000000.0);

    // While the popups are open the game goes on.
    m_world.Tick(3);
    EXPECT_NE(World().GetGameLogic(), nullptr);
    // Going back closes the initials and uncovers the table that was opened beneath them; going
    // back once more empties the stack, and then the game can end.
    World().PopupBack();
    m_world.Tick();
    auto* table = dynamic_cast<CMiniGameResults*>(World().GetCurrentPopup());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->m_table, SCORE_TABLE_CHALLENGE);
    EXPECT_NE(World().GetGameLogic(), nullptr);
    World().PopupBack();
    m_world.Tick(2);
    EXPECT_EQ(World().GetGameLogic(), nullptr);
    EXPECT_EQ(World().GetGameMode(), GAME_MODE_NONE);
}

TEST_F(ResultScreensTest, ChallengeTotalOutsideTheTopTenAsksForNothing)
{
    CChallengeResults* screen = OpenChallenge(5, {10.0, 10.0, 10.0, 10.0, 10.0});
    ASSERT_NE(screen, nullptr);
    screen->PressNextGame(); // the sixth game does not exist: the challenge finishes
    // No tick is needed here: the handler sets the flag itself.
    EXPECT_TRUE(screen->m_finishing);
    EXPECT_EQ(World().GetPopupDepth(), 0);
    EXPECT_FALSE(HasScore(SCORE_TABLE_CHALLENGE, 50.0, "AAA"));
}

// ---------------------------------------------------------------------------------------------
// The single game of the players' own prizes and the money modes

TEST_F(ResultScreensTest, SingleGameRecordsOnlyMoney)
{
    struct Case
    {
        int32_t mode;
        bool custom;
        CPrizeEntry winnings;
        bool recorded;
    };
    // The first and last cases share the value 600000.0, so the difference in recording comes from
    // the kind of prize and not from the size of the score. The money case must stay last, as it
    // adds the very entry that the first case requires to be absent.
    const Case cases[] = {
        {GAME_MODE_CUSTOM_PRIZES, true, CPrizeEntry(600000.0, "A week in Paris"), false},
        {GAME_MODE_DURATION_PRIZE, true, CPrizeEntry(800000.0, "3 Months"), false},
        {GAME_MODE_HEAD_TO_HEAD, false, CPrizeEntry(600000.0, "$600,000"), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        ASSERT_NE(m_world.Start<test::StillShow>(c.mode), nullptr);
        // A copy rather than a reference, so that it keeps the scores from before the screen was
        // added.
        const std::vector<CScoreEntry> before = Card().GetTable(SCORE_TABLE_TV_GAME);
        auto* screen = new CTVShowResults(c.winnings, c.custom);
        World().AddLayer(screen);
        ASSERT_NE(screen->m_mainGroup, nullptr);
        EXPECT_EQ(ResultsTestWorld::FieldText(screen, "textfield_winnings"), c.winnings.m_label);
        EXPECT_EQ(StateOf(screen, "node_highscore"), c.custom ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
        EXPECT_EQ(StateOf(screen, "textfield_highscore"), c.custom ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
        // The best before this game, without cents.
        EXPECT_EQ(ResultsTestWorld::FieldText(screen, "textfield_highscore"), c.custom ? "" : "$900,000");
        EXPECT_EQ(HasScore(SCORE_TABLE_TV_GAME, c.winnings.m_value, "AAA"), c.recorded);
        if (!c.recorded)
        {
            const std::vector<CScoreEntry>& after = Card().GetTable(SCORE_TABLE_TV_GAME);
            // Equal sizes are asserted first because the loop indexes both tables with the same i.
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); i++)
                EXPECT_EQ(after[i].m_score, before[i].m_score);
        }
        // Ends this round's game with no screen to follow, so the next case starts afresh.
        World().EndGame(nullptr);
        m_world.Tick();
    }
}

TEST_F(ResultScreensTest, SingleGameAcceptLeadsToTheMainMenu)
{
    ASSERT_NE(m_world.Start<test::StillShow>(GAME_MODE_CUSTOM_PRIZES), nullptr);
    auto* screen = new CTVShowResults(CPrizeEntry(1.0, "A pen"), true);
    World().EndGame(screen);
    m_world.Tick();
    ASSERT_TRUE(ResultsTestWorld::Press(screen, "BUT_ACCEPT"));
    m_world.Tick();
    // One tick after the press the screen is closing but not yet destroyed, so the pointer can
    // still be read.
    EXPECT_TRUE(screen->IsClosing());
    const auto& layers = World().GetLayers();
    // Layers on their way out are skipped: the main menu must be there to stay.
    EXPECT_TRUE(std::any_of(layers.begin(), layers.end(), [](CGameActionLayer* layer)
                            { return dynamic_cast<CMainScreen*>(layer) && !layer->IsClosing(); }));
}

// ---------------------------------------------------------------------------------------------
// The high-score popup

TEST_F(ResultScreensTest, HighScoresPageWithinTheirTables)
{
    struct Case
    {
        int32_t popup;
        int32_t firstTable;
        bool arrows;
        std::vector<int32_t> steps;  // the deltas pressed in turn
        std::vector<int32_t> tables; // the table after each
    };
    // Paging stops at the ends and does not wrap. Popup 16 covers tables 0 to 2: from 0, a step of
    // -1 stays at 0, three steps of 1 give 1, 2 and 2, and -1 returns to 1. Popup 17 covers 3 and
    // 4; popups 13 and 19 hold a single table each.
    const Case cases[] = {
        {16, 0, true, {-1, 1, 1, 1, -1}, {0, 1, 2, 2, 1}},
        {17, 3, true, {-1, 1, 1, -1}, {3, 4, 4, 3}},
        {13, 2, false, {1, -1}, {2, 2}},
        {19, 4, false, {-1}, {4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.popup);
        World().ShowPopup(c.popup, false);
        auto* popup = dynamic_cast<CMiniGameResults*>(World().GetCurrentPopup());
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->m_table, c.firstTable);
        EXPECT_EQ(StateOf(popup, "BUT_LEFT"), c.arrows ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
        EXPECT_EQ(StateOf(popup, "BUT_RIGHT"), c.arrows ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
        for (size_t i = 0; i < c.steps.size(); i++)
        {
            // Without arrows there is nothing to press, so PageTable is called directly to show
            // that the table stays put even then.
            if (c.arrows)
            {
                ASSERT_TRUE(ResultsTestWorld::Press(popup, c.steps[i] < 0 ? "BUT_LEFT" : "BUT_RIGHT"));
                m_world.Tick();
                // The arrow stays visible at the first and last table too, where pressing it
                // changes nothing.
                EXPECT_EQ(StateOf(popup, c.steps[i] < 0 ? "BUT_LEFT" : "BUT_RIGHT"), UI_STATE_NORMAL);
            }
            else
                popup->PageTable(c.steps[i]);
            EXPECT_EQ(popup->m_table, c.tables[i]) << i;
            EXPECT_EQ(ResultsTestWorld::FieldText(popup, "textfield_title"),
                      CScoreCard::GetTableTitle(c.tables[i]));
        }
        ASSERT_TRUE(ResultsTestWorld::Press(popup, "BUT_CLOSE"));
        m_world.Tick();
        EXPECT_EQ(World().GetCurrentPopup(), nullptr);
        EXPECT_EQ(World().GetPopupDepth(), 0);
    }
}

TEST_F(ResultScreensTest, HighScoresShowMoneyWithCentsOnlyForTheShowTables)
{
    Card().AddScore(SCORE_TABLE_TV_GAME, 1234567.5, "BIG");
    Card().AddScore(SCORE_TABLE_PUZZLE, 150.5, "PUZ"); // the puzzle counts lower as better
    World().ShowPopup(17, false);
    auto* popup = dynamic_cast<CMiniGameResults*>(World().GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    // The field holds a line per entry and FieldText gives the first, so this checks the best
    // score. 1234567.5 beats the default best of 900000.
    EXPECT_EQ(ResultsTestWorld::FieldText(popup, "textfield_Results"), "$1,234,567.50");
    EXPECT_EQ(ResultsTestWorld::FieldText(popup, "textfield_initials"), "BIG");
    // Popup 17 cannot page to the puzzle table, so the table is set by hand. FillTable must
    // follow, since the assignment alone does not rewrite the fields.
    popup->m_table = SCORE_TABLE_PUZZLE;
    popup->FillTable();
    EXPECT_EQ(ResultsTestWorld::FieldText(popup, "textfield_Results"), "150.5");
    EXPECT_EQ(ResultsTestWorld::FieldText(popup, "textfield_initials"), "PUZ");
    // Three initials and a line break make 4 characters, so 12 characters cover the first three
    // entries.
    EXPECT_EQ(AllLines(popup, "textfield_initials").substr(0, 12), "PUZ\nKAT\nRAY\n");
}

// The score card of a file may hold more than ten entries in a table; the popup shows ten.
TEST_F(ResultScreensTest, HighScoresShowTenOfTwelveEntries)
{
    std::string bytes;
    // Writes the low byte first: 12 becomes the bytes 12, 0, 0, 0.
    auto put32 = [&](uint32_t value)
    {
        for (int i = 0; i < 4; i++)
            bytes += char((value >> (8 * i)) & 0xFF);
    };
    bytes += char(0); // version
    put32(SCORE_TABLE_COUNT);
    for (int32_t table = 0; table < SCORE_TABLE_COUNT; table++)
    {
        // Each table needs its count in the file, even an empty one, or the reader would lose its
        // place.
        const uint32_t count = table == SCORE_TABLE_MONTE ? 12 : 0;
        put32(count);
        for (uint32_t i = 0; i < count; i++)
        {
            bytes += char(1); // a double score
            const std::string initials = "E" + std::to_string(i + 10);
            put32(uint32_t(initials.size()));
            bytes += initials;
            // Scores run from 100 down to 89 and initials from E10 to E21, so the entries are
            // already best first and each line can be told apart.
            double score = 100.0 - double(i);
            char raw[8];
            std::memcpy(raw, &score, sizeof(raw));
            bytes.append(raw, sizeof(raw));
        }
    }
    std::string path;
    ASSERT_TRUE(CScoreCard::GetFilePath(path));
    // The folder may not exist yet, and the stream would then fail to open without any error
    // raised here.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // Load reads them.
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_TRUE(Card().Load());
    // Loading keeps all twelve, so the limit of ten tested below is the popup's own.
    ASSERT_EQ(Card().GetTable(SCORE_TABLE_MONTE).size(), 12u);

    World().ShowPopup(POPUP_MONTE_SCORES, false);
    auto* popup = dynamic_cast<CMiniGameResults*>(World().GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    std::string scores;
    std::string initials;
    for (int32_t i = 0; i < HIGH_SCORE_LINES; i++)
    {
        // Whole scores are expected without decimals: 100 down to 91, beside E10 to E19.
        scores += std::to_string(100 - i) + "\n";
        initials += "E" + std::to_string(i + 10) + "\n";
    }
    // Each entry ends its line, so the last line is empty.
    EXPECT_EQ(AllLines(popup, "textfield_Results"), scores + "\n");
    EXPECT_EQ(AllLines(popup, "textfield_initials"), initials + "\n");
}

TEST_F(ResultScreensTest, HighScoresConsumeEveryEvent)
{
    World().ShowPopup(16, false);
    CGameActionLayer* popup = World().GetCurrentPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->CapturesInput());
    CInputEvent event = ResultsTestWorld::Action(5);
    popup->HandleInput(event);
    EXPECT_TRUE(event.IsConsumed());
}

} // namespace
