// The three mini-games on screen: the real application on the generated data, each game reached from
// the main menu through the mini-game menu with the pointer, played a little by clicks and read back
// in pixels, and left for the menu again.
#include "MiniGameTestSupport.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "game/LogicSeams.h"
#include "platform/crt/Random.h"
#include "screens/FiveCaseMonty.h"
#include "screens/MainScreen.h"
#include "screens/MemoryGame.h"
#include "screens/ModeSelect.h"
#include "screens/PicturePuzzle.h"
#include "screens/Popups.h"
#include "screens/ScreenSeams.h"
#include "support/Pixels.h"
#include "support/ScreenDriver.h"
#include "ui/MessageLayer.h"
#include "ui/UIManager.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// The generator's colour of an element or a multi-texture frame by its name.
uint32_t SampleColor(const std::string& name)
{
    uint32_t hash = 2166136261u;
    for (char c : name)
    {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    auto channel = [&](int shift) { return 48u + ((hash >> shift) & 0xFFu) * 191u / 255u; };
    return 0xFF000000u | (channel(0) << 16) | (channel(8) << 8) | channel(16);
}

void RegisterGame()
{
    RegisterKWBWorld();
    RegisterLogicSeams();
    RegisterGameScreens();
}

class MiniGamesOnScreenTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_driver = std::make_unique<test::ScreenDriver>();
        if (!s_driver->StartGame(test::GameFolder(), RegisterGame))
            s_driver.reset();
    }
    static void TearDownTestSuite()
    {
        s_driver.reset();
        GetKWBWorldSeams() = CKWBWorldSeams{};
        GetMiniGameMakers() = CMiniGameMakers{};
    }
    void SetUp() override { ASSERT_NE(s_driver, nullptr); }

    static CKWBWorld* World() { return dynamic_cast<CKWBWorld*>(s_driver->GetApp()->GetWorld()); }
    static void Step(int32_t frames = 1) { s_driver->Step(frames, 40); }

    // The topmost layer of the type that is not closing, or null.
    template <class T> static T* Top()
    {
        const std::vector<CGameActionLayer*>& layers = World()->GetLayers();
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (auto* layer = dynamic_cast<T*>(*it); layer && !layer->IsClosing())
                return layer;
        return nullptr;
    }
    static C3DUIManager* ManagerOf(CGameActionLayer* layer)
    {
        auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
        return ui ? ui->GetUIManager() : nullptr;
    }
    static bool PointOf(CGameActionLayer* layer, const char* id, int32_t& x, int32_t& y)
    {
        C3DUIManager* manager = ManagerOf(layer);
        C3DUIElement* element = manager ? manager->FindElementDeep(id) : nullptr;
        return element && s_driver->ScreenPointIn(*manager, element, x, y);
    }
    // Moves onto the element, presses and releases, and lets the layer act.
    static bool Click(CGameActionLayer* layer, const std::string& id)
    {
        int32_t x = 0, y = 0;
        if (!PointOf(layer, id.c_str(), x, y))
            return false;
        s_driver->MoveTo(x, y);
        Step(2);
        s_driver->Press();
        Step(2);
        s_driver->Release();
        Step(2);
        return true;
    }
    // The colour at the element's window point is the named colour.
    static void ExpectColorAt(CGameActionLayer* layer, const std::string& id, const std::string& colorName)
    {
        int32_t x = 0, y = 0;
        ASSERT_TRUE(PointOf(layer, id.c_str(), x, y)) << id;
        EXPECT_LT(test::ColorDifference(s_driver->PixelAt(x, y), SampleColor(colorName)), 24)
            << id << " shows " << std::hex << s_driver->PixelAt(x, y) << " for " << colorName;
    }
    // The main menu without its intro, then the mini-game menu through its button.
    static CMiniGameSelect* MiniGameMenu()
    {
        World()->EndGame(nullptr);
        Step(2);
        CMainScreen* menu = Top<CMainScreen>();
        if (!menu || !Click(menu, "BUT_MINIGAMES"))
            return nullptr;
        Step();
        return Top<CMiniGameSelect>();
    }
    template <class T> static bool StepUntil(T predicate, int32_t limit)
    {
        for (int32_t i = 0; i < limit && !predicate(); ++i)
            Step();
        return predicate();
    }
    // Back to the main menu through the game's own button.
    static void Leave(CGameActionLayer* game, const char* button)
    {
        ASSERT_TRUE(Click(game, button));
        Step(2);
        EXPECT_NE(Top<CMainScreen>(), nullptr);
        EXPECT_EQ(World()->GetPopupDepth(), 0);
    }

    static std::unique_ptr<test::ScreenDriver> s_driver;
};

std::unique_ptr<test::ScreenDriver> MiniGamesOnScreenTest::s_driver;

TEST_F(MiniGamesOnScreenTest, FiveCasesRevealTheMillionTakeARightAndAWrongPickAndTheInitials)
{
    CMiniGameSelect* menu = MiniGameMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Click(menu, "BUT_CaseCollector"));
    auto* game = Top<C5CaseMonty>();
    ASSERT_NE(game, nullptr);
    auto* title = dynamic_cast<CTitlePopup*>(World()->GetCurrentPopup());
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(Click(title, "BUT_START"));
    Step(2);
    ASSERT_EQ(game->m_gameState, MONTY_STATE_NEW_ROUND);

    // The million shows in the fifth place, the others are empty.
    ExpectColorAt(game, "Value05", "Million");
    for (const char* id : {"Value01", "Value02", "Value03", "Value04"})
        ExpectColorAt(game, id, "EmptyCase");

    // A short shuffle, then the right case.
    auto shuffleShort = [&]() {
        if (!StepUntil([&] { return game->m_gameState == MONTY_STATE_SHUFFLE; }, 400))
            return false;
        game->m_swapsLeft = 3;
        return StepUntil([&] { return game->m_gameState == MONTY_STATE_PICK; }, 600);
    };
    ASSERT_TRUE(shuffleShort());
    const int32_t million = game->GetMillionPosition();
    ASSERT_TRUE(Click(game, "But_0" + std::to_string(million)));
    EXPECT_EQ(game->m_roundsWon, 1);
    // The reveal, then at once the pause: the round's timer ran out long ago.
    EXPECT_TRUE(game->m_gameState == MONTY_STATE_REVEAL || game->m_gameState == MONTY_STATE_PAUSE);
    EXPECT_TRUE(game->m_largeCaseOpen);
    Step(2);
    for (int32_t position = 1; position <= MONTY_CASES; ++position)
        ExpectColorAt(game, "Value0" + std::to_string(position), position == million ? "Million" : "EmptyCase");

    // The next round, then a wrong case: a first place asks for the initials.
    ASSERT_TRUE(shuffleShort());
    const_cast<std::vector<CScoreEntry>&>(World()->GetScoreCard()->GetTable(SCORE_TABLE_MONTE)).clear();
    ASSERT_TRUE(Click(game, "But_0" + std::to_string(game->GetMillionPosition() % 5 + 1)));
    EXPECT_EQ(game->m_roundsWon, 0);
    auto* initials = dynamic_cast<CInitialsPopup*>(World()->GetCurrentPopup());
    ASSERT_NE(initials, nullptr);
    EXPECT_EQ(initials->m_table, SCORE_TABLE_MONTE);
    ASSERT_TRUE(Click(initials, "textfield_initials"));
    for (int key : {'Z', 'E', 'N'})
    {
        ASSERT_TRUE(s_driver->TypeKey(key));
        Step();
    }
    ASSERT_TRUE(Click(initials, "but_close"));
    const std::vector<CScoreEntry>& table = World()->GetScoreCard()->GetTable(SCORE_TABLE_MONTE);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].m_score, 0.0) << "one round won scores nothing";
    EXPECT_EQ(table[0].m_initials, "zen");
    EXPECT_EQ(World()->GetTopPopupId(), POPUP_MONTE_SCORES) << "the table comes back";
    World()->PopupBack();
    ASSERT_TRUE(StepUntil([&] { return game->m_gameState == MONTY_STATE_NEW_ROUND; }, 200));
    Leave(game, "BUT_Quit");
}

TEST_F(MiniGamesOnScreenTest, MemoryBoardOneSolvedByItsPairsLeadsToTheNextBoard)
{
    CMiniGameSelect* menu = MiniGameMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Click(menu, "BUT_Memory"));
    auto* board = Top<CMemoryMiniGame>();
    ASSERT_NE(board, nullptr);
    Step(2);
    ASSERT_FALSE(board->m_dealPending);
    for (int32_t pair = 0; pair < board->m_caseCount / 2; ++pair)
    {
        SCOPED_TRACE(pair);
        int32_t positions[2] = {-1, -1};
        for (int32_t position = 0, found = 0; position < board->m_caseCount && found < 2; ++position)
            if (board->m_board[position] == pair)
                positions[found++] = position;
        for (int32_t position : positions)
        {
            char id[32];
            std::snprintf(id, sizeof(id), "But_Briefcase_%02d", position + 1);
            ASSERT_TRUE(Click(board, id));
        }
        EXPECT_EQ(board->m_board[positions[0]], -1) << "a match";
    }
    EXPECT_EQ(board->m_moves, 8);
    EXPECT_GT(board->m_noticeTimer, 0.0f);
    EXPECT_EQ(board->GetUIManager()->FindElementDeep("ButG_Notice")->GetState(), UI_STATE_NORMAL);

    // A click during the notice brings board 2 at once.
    s_driver->MoveTo(400, 300);
    Step();
    s_driver->Press();
    Step();
    s_driver->Release();
    Step(2);
    auto* next = Top<CMemoryMiniGame>();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->m_round, 2);
    EXPECT_EQ(next->m_moves, 8);
    Step(2);
    // The sample cases are silver with their numbers in the middle.
    for (const char* id : {"But_Briefcase_01", "But_Briefcase_28"})
    {
        int32_t x = 0, y = 0;
        ASSERT_TRUE(PointOf(next, id, x, y)) << id;
        EXPECT_LT(test::ColorDifference(s_driver->PixelAt(x, y - 14), 0xFFC0C0C8u), 24) << id;
    }
    Leave(next, "BUT_Exit");
}

TEST_F(MiniGamesOnScreenTest, ThePuzzleStartsAndATileSlidesIntoTheGap)
{
    CMiniGameSelect* menu = MiniGameMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Click(menu, "BUT_10CaseMonty"));
    auto* puzzle = Top<CPicturePuzzle>();
    ASSERT_NE(puzzle, nullptr);
    Step(2);
    // The whole picture, picture 2 of the sample's four.
    ExpectColorAt(puzzle, "Tile01", "puzzle2_tile01");
    // The same shuffle whichever tests ran before: the colour checks below depend on its tiles.
    platform::srand(3);
    ASSERT_TRUE(Click(puzzle, "But_Start"));
    Step(2);
    ASSERT_FALSE(puzzle->m_idle);
    ASSERT_EQ(puzzle->m_board[15], PUZZLE_GAP);
    const int32_t tile = puzzle->m_board[14];
    char id[16], frame[32];
    std::snprintf(id, sizeof(id), "Tile%02d", tile);
    std::snprintf(frame, sizeof(frame), "puzzle2_tile%02d", tile);
    ExpectColorAt(puzzle, id, frame);
    std::vector<uint32_t> before;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(s_driver->Capture(before, width, height));

    ASSERT_TRUE(Click(puzzle, id));
    Step(10);
    EXPECT_EQ(puzzle->m_moves, 1);
    EXPECT_EQ(puzzle->m_board[15], tile);
    // The tile now stands where the gap was: its colour there, which the gap did not show.
    int32_t x = 0, y = 0;
    ASSERT_TRUE(PointOf(puzzle, id, x, y));
    EXPECT_LT(test::ColorDifference(s_driver->PixelAt(x, y), SampleColor(frame)), 24);
    EXPECT_GT(test::ColorDifference(before[size_t(y) * width + size_t(x)], SampleColor(frame)), 24);
    EXPECT_EQ(test::PopupTestWorld::FieldText(puzzle, "textfield_YourScore"), "1");
    Leave(puzzle, "Quit");
}

} // namespace
