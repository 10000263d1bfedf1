// The three mini-games on screen: the real application on the generated data, each game reached from
// the main menu through the mini-game menu with the pointer, played a little by clicks and read back
// in pixels, and left for the menu again.
#include "MiniGameTestSupport.h"

#include "SampleMiniGames.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "game/LogicSeams.h"
#include "platform/crt/Random.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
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

#include "SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

namespace
{

// The generator's colour of an element or a multi-texture frame by its name.
uint32_t SampleColor(const std::string& name)
{
    return GetSampleElementColor(name);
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
    // Moves onto the point and presses and releases there within one frame, then lets the layer act.
    static void ClickAtOnce(int32_t x, int32_t y)
    {
        s_driver->MoveTo(x, y);
        s_driver->Press();
        s_driver->Release();
        Step(10);
    }
    // The window point of a point in the layer's world, false off screen.
    static bool Project(CGameActionLayer* layer, const C3DVector& point, int32_t& x, int32_t& y)
    {
        C3DUIManager* manager = ManagerOf(layer);
        CCamera* camera = manager ? manager->GetCamera() : nullptr;
        if (!camera)
            return false;
        const float width = float(s_driver->GetApp()->GetWindowWidth());
        const float height = float(s_driver->GetApp()->GetWindowHeight());
        const C3DVector screen = camera->ProjectToScreen(point, width, height);
        if (screen.z <= 0.0f || screen.x < 0.0f || screen.y < 0.0f || screen.x >= width || screen.y >= height)
            return false;
        x = int32_t(screen.x);
        y = int32_t(screen.y);
        return true;
    }
    // The middle of a puzzle cell on screen, from the board alone: where the puzzle places a tile in
    // the space of the tiles' parent.
    static bool CellPoint(CPicturePuzzle* puzzle, int32_t cell, int32_t& x, int32_t& y)
    {
        C3DUIElement* tile = test::PopupTestWorld::Find<C3DUIElement>(puzzle, "Tile01");
        CXFormNode* parent = tile && tile->GetNode() ? tile->GetNode()->GetParent() : nullptr;
        const C3DVector local = puzzle->GetCellPosition(cell / PUZZLE_SIDE, cell % PUZZLE_SIDE);
        return parent && Project(puzzle, parent->GetWorldXForm().TransformPoint(local), x, y);
    }
    static uint32_t PixelOf(CGameActionLayer* layer, const std::string& id)
    {
        int32_t x = 0, y = 0;
        EXPECT_TRUE(PointOf(layer, id.c_str(), x, y)) << id;
        return s_driver->PixelAt(x, y);
    }
    // The rules line of the mini-game is written and shown.
    static void ExpectRules(CGameActionLayer* game)
    {
        C3DUIElement* rules = test::PopupTestWorld::Find<C3DUIElement>(game, "textfield_rules");
        ASSERT_NE(rules, nullptr);
        EXPECT_GT(test::PopupTestWorld::FieldText(game, "textfield_rules").size(), 20u);
        EXPECT_TRUE(rules->GetNode() && rules->GetNode()->IsVisible());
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
    // 5-Case Monte from the mini-game menu, started from its title popup; null when a step failed.
    static C5CaseMonty* StartMonte()
    {
        CMiniGameSelect* menu = MiniGameMenu();
        if (!menu || !Click(menu, "BUT_CaseCollector"))
            return nullptr;
        auto* game = Top<C5CaseMonty>();
        auto* title = dynamic_cast<CTitlePopup*>(World()->GetCurrentPopup());
        if (!game || !title || !Click(title, "BUT_START"))
            return nullptr;
        Step(2);
        return game;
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

TEST_F(MiniGamesOnScreenTest, FiveCasesHideTheMillionWhileShufflingRevealItAndTellAWrongPick)
{
    C5CaseMonty* game = StartMonte();
    ASSERT_NE(game, nullptr);
    ASSERT_EQ(game->m_gameState, MONTY_STATE_NEW_ROUND);
    ExpectRules(game);

    // Where each value display stands: the million's shows once its case has opened, the four others
    // are covered by their cases, which all look alike.
    auto values = [&]() {
        std::vector<uint32_t> seen;
        for (int32_t position = 1; position <= MONTY_CASES; ++position)
            seen.push_back(PixelOf(game, "Value0" + std::to_string(position)));
        return seen;
    };
    auto expectOnlyOpen = [&](int32_t open) {
        const std::vector<uint32_t> seen = values();
        const uint32_t closed = seen[size_t(open % MONTY_CASES)];
        for (int32_t position = 1; position <= MONTY_CASES; ++position)
        {
            const int difference = test::ColorDifference(seen[size_t(position - 1)], closed);
            if (position == open)
                EXPECT_GT(difference, 40) << "the million's case stands open at " << position;
            else
                EXPECT_LT(difference, 8) << "a closed case at " << position;
        }
    };
    Step(15);
    ASSERT_EQ(game->m_gameState, MONTY_STATE_NEW_ROUND);
    expectOnlyOpen(5);

    // A short shuffle, then the cases wait for the pick: nothing tells where the million went.
    auto shuffleShort = [&]() {
        if (!StepUntil([&] { return game->m_gameState == MONTY_STATE_SHUFFLE; }, 400))
            return false;
        game->m_swapsLeft = 3;
        return StepUntil([&] { return game->m_gameState == MONTY_STATE_PICK; }, 600);
    };
    ASSERT_TRUE(shuffleShort());
    Step(2);
    expectOnlyOpen(0);
    const int32_t million = game->GetMillionPosition();
    ASSERT_TRUE(Click(game, "But_0" + std::to_string(million)));
    EXPECT_EQ(game->m_roundsWon, 1);
    // The reveal, then at once the pause: the round's timer ran out long ago.
    EXPECT_TRUE(game->m_gameState == MONTY_STATE_REVEAL || game->m_gameState == MONTY_STATE_PAUSE);
    EXPECT_TRUE(game->m_largeCaseOpen);
    Step(15);
    expectOnlyOpen(million);

    // The next round, then a wrong case: the game says so and opens the million's case; a first place
    // asks for the initials.
    ASSERT_TRUE(shuffleShort());
    const_cast<std::vector<CScoreEntry>&>(World()->GetScoreCard()->GetTable(SCORE_TABLE_MONTE)).clear();
    const int32_t lost = game->GetMillionPosition();
    ASSERT_TRUE(Click(game, "But_0" + std::to_string(lost % 5 + 1)));
    EXPECT_EQ(game->m_roundsWon, 0);
    EXPECT_EQ(test::PopupTestWorld::FieldText(game, "textfield_Rounds"), "Game Over");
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
    Step(2);
    expectOnlyOpen(lost);
    ASSERT_TRUE(StepUntil([&] { return game->m_gameState == MONTY_STATE_NEW_ROUND; }, 200));
    EXPECT_EQ(test::PopupTestWorld::FieldText(game, "textfield_Rounds"), "Round 1");
    Leave(game, "BUT_Quit");
}

// The rasterizer's figures of the frame being presented, read just before Present clears them.
struct FrameWork
{
    uint32_t triangles = 0;
    uint32_t materials = 0;
    bool presented = false;
};
FrameWork g_presented;
void (*g_present)(CSceneDrawContext*) = nullptr;

void PresentCounted(CSceneDrawContext* context)
{
    if (CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr)
        g_presented = {rasterizer->GetFrameStats()[0], rasterizer->GetFrameStats()[2], true};
    g_present(context);
}

// A faster shuffle with more swaps must not draw more: a runaway transform, scale or draw count
// shows as triangles, material changes or covered pixels beyond round 1's.
TEST_F(MiniGamesOnScreenTest, FiveCasesLaterRoundsDrawNoMoreThanRoundOne)
{
    C5CaseMonty* game = StartMonte();
    ASSERT_NE(game, nullptr);
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(s_driver->Capture(pixels, width, height));
    const uint32_t backdrop = test::DominantColor(pixels, width, height, 0, 0, int32_t(width), int32_t(height));
    ASSERT_TRUE(StepUntil([&] { return game->m_gameState == MONTY_STATE_SHUFFLE; }, 400));

    g_present = GetWorldSeams().scene.Present;
    ASSERT_NE(g_present, nullptr);
    GetWorldSeams().scene.Present = PresentCounted;
    struct Restore
    {
        ~Restore() { GetWorldSeams().scene.Present = g_present; }
    } restore;
    struct Round
    {
        int32_t roundsWon;
        int32_t steps = 0;
        int32_t frames = 0;
        uint32_t triangles = 0;
        uint32_t materials = 0;
        int32_t covered = 0;
    };
    Round rounds[] = {{0}, {21}};
    for (Round& round : rounds)
    {
        SCOPED_TRACE(round.roundsWon + 1);
        if (round.roundsWon > 0)
        {
            game->m_roundsWon = round.roundsWon;
            game->SetGameState(MONTY_STATE_SHUFFLE);
        }
        // Steps shorter than the application's minimum step: it draws once their time adds up to one.
        for (; round.steps < 6000 && game->m_gameState == MONTY_STATE_SHUFFLE; ++round.steps)
        {
            g_presented = {};
            s_driver->Step(1, 17);
            if (!g_presented.presented)
                continue;
            ++round.frames;
            ASSERT_TRUE(s_driver->Capture(pixels, width, height));
            const int32_t covered = int32_t(std::count_if(pixels.begin(), pixels.end(), [&](uint32_t pixel) {
                return (pixel | 0xFF000000u) != backdrop;
            }));
            ASSERT_GT(g_presented.triangles, 0u) << "frame " << round.frames;
            ASSERT_GT(g_presented.materials, 0u) << "frame " << round.frames;
            ASSERT_GT(covered, 0) << "frame " << round.frames;
            round.triangles = std::max(round.triangles, g_presented.triangles);
            round.materials = std::max(round.materials, g_presented.materials);
            round.covered = std::max(round.covered, covered);
        }
        ASSERT_EQ(game->m_gameState, MONTY_STATE_PICK);
        EXPECT_GT(round.frames, round.steps / 3);
    }

    const Round& first = rounds[0];
    for (const Round& round : rounds)
    {
        SCOPED_TRACE(round.roundsWon + 1);
        std::printf("round %d: %d frames, at most %u triangles, %u material changes, %d covered pixels\n",
                    round.roundsWon + 1, round.frames, round.triangles, round.materials, round.covered);
        EXPECT_LE(round.triangles, first.triangles * 3 / 2);
        EXPECT_LE(round.materials, first.materials * 3 / 2);
        EXPECT_LE(round.covered, first.covered * 3 / 2);
    }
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
    ExpectRules(board);
    auto caseID = [](int32_t position) {
        char id[32];
        std::snprintf(id, sizeof(id), "But_Briefcase_%02d", position + 1);
        return std::string(id);
    };
    // A closed case's face is read beside its number, in its upper left.
    auto faceOf = [&](int32_t position) {
        int32_t x = 0, y = 0;
        EXPECT_TRUE(PointOf(board, caseID(position).c_str(), x, y));
        return s_driver->PixelAt(x - 30, y - 30);
    };
    auto positionsOf = [&](int32_t pair) {
        std::vector<int32_t> positions;
        for (int32_t position = 0; position < board->m_caseCount; ++position)
            if (board->m_board[position] == pair)
                positions.push_back(position);
        return positions;
    };

    // A closed case hides its picture: it shows only once opened, and a wrong pair closes again.
    std::vector<uint32_t> closed;
    for (int32_t position = 0; position < board->m_caseCount; ++position)
        closed.push_back(faceOf(position));
    const int32_t first = positionsOf(0)[0], other = positionsOf(1)[0];
    const uint32_t closedFirst = closed[size_t(first)], closedOther = closed[size_t(other)];
    // A case opens within a few frames of its click.
    auto opens = [&](int32_t position, uint32_t before) {
        return StepUntil([&] { return test::ColorDifference(faceOf(position), before) > 20; }, 12);
    };
    ASSERT_TRUE(Click(board, caseID(first)));
    EXPECT_TRUE(opens(first, closedFirst)) << "the first case opened";
    ASSERT_TRUE(Click(board, caseID(other)));
    EXPECT_TRUE(opens(other, closedOther)) << "the second case opened";
    EXPECT_EQ(board->m_moves, 1);
    ASSERT_TRUE(StepUntil([&] { return board->m_firstPick == -1 && board->m_secondPick == -1; }, 100));
    // Off the cases, so that neither shows its "over" look.
    s_driver->MoveTo(700, 560);
    Step(3);
    EXPECT_LT(test::ColorDifference(faceOf(first), closedFirst), 8) << "closed again";
    EXPECT_LT(test::ColorDifference(faceOf(other), closedOther), 8) << "closed again";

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
        Step(15);
        // The pair stays open.
        for (int32_t position : positions)
            EXPECT_GT(test::ColorDifference(faceOf(position), closed[size_t(position)]), 20);
    }
    EXPECT_EQ(board->m_moves, 9);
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
    EXPECT_EQ(next->m_moves, 9);
    Step(2);
    // The sample cases are silver with their numbers in the middle: the face is read above the number.
    for (const char* id : {"But_Briefcase_01", "But_Briefcase_28"})
    {
        int32_t x = 0, y = 0;
        ASSERT_TRUE(PointOf(next, id, x, y)) << id;
        EXPECT_LT(test::ColorDifference(s_driver->PixelAt(x, y - 30), 0xFFC0C0C8u), 24) << id;
    }
    Leave(next, "BUT_Exit");
}

TEST_F(MiniGamesOnScreenTest, ThePuzzleShowsItsPictureAndTilesClickedBesideTheGapSlideIntoIt)
{
    CMiniGameSelect* menu = MiniGameMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Click(menu, "BUT_10CaseMonty"));
    auto* puzzle = Top<CPicturePuzzle>();
    ASSERT_NE(puzzle, nullptr);
    Step(2);
    ExpectRules(puzzle);

    // The whole picture, picture 2 of the sample's four: the middle of each cell shows the picture
    // there (cell k * 4 + r stands k cells down and r across), the last cell is empty.
    const std::vector<uint32_t> picture = PaintSamplePuzzlePicture(1);
    const int32_t cellPixels = SAMPLE_PUZZLE_PICTURE_SIZE / PUZZLE_SIDE;
    int32_t matching = 0;
    std::set<uint32_t> colours;
    for (int32_t cell = 0; cell < PUZZLE_TILES; ++cell)
    {
        int32_t x = 0, y = 0;
        ASSERT_TRUE(CellPoint(puzzle, cell, x, y));
        // The picture's pixels about the cell's middle: the texture is filtered and the cell's middle
        // on screen falls within a pixel or two of the texture's.
        const int32_t left = (cell % PUZZLE_SIDE) * cellPixels + cellPixels / 2;
        const int32_t top = (cell / PUZZLE_SIDE) * cellPixels + cellPixels / 2;
        const uint32_t seen = s_driver->PixelAt(x, y);
        int nearest = 255;
        for (int32_t dy = -3; dy <= 3; ++dy)
            for (int32_t dx = -3; dx <= 3; ++dx)
                nearest = std::min(nearest, test::ColorDifference(seen, picture[size_t((top + dy) * SAMPLE_PUZZLE_PICTURE_SIZE + left + dx)]));
        matching += nearest < 48;
        colours.insert(picture[size_t(top * SAMPLE_PUZZLE_PICTURE_SIZE + left)]);
    }
    EXPECT_EQ(matching, PUZZLE_TILES);
    EXPECT_GE(colours.size(), 3u) << "a picture, not one colour";
    int32_t gapX = 0, gapY = 0;
    ASSERT_TRUE(CellPoint(puzzle, PUZZLE_CELLS - 1, gapX, gapY));
    const uint32_t empty = s_driver->PixelAt(gapX, gapY);
    EXPECT_LT(test::ColorDifference(empty, SAMPLE_PUZZLE_BOARD_COLOR), 16);

    // The same shuffle whichever tests ran before.
    platform::srand(3);
    ASSERT_TRUE(Click(puzzle, "But_Start"));
    Step(2);
    ASSERT_FALSE(puzzle->m_idle);
    ASSERT_EQ(puzzle->m_board[15], PUZZLE_GAP);

    // A tile beside the gap, clicked where it stands (pointer moved, pressed and released at once),
    // slides into the gap; twice, the second time beside the gap the first slide left.
    int32_t gap = PUZZLE_CELLS - 1;
    for (const int32_t cell : {PUZZLE_CELLS - 2, PUZZLE_CELLS - 2 - PUZZLE_SIDE})
    {
        SCOPED_TRACE(cell);
        const int32_t tile = puzzle->m_board[cell];
        int32_t x = 0, y = 0;
        ASSERT_TRUE(CellPoint(puzzle, cell, x, y));
        ASSERT_TRUE(CellPoint(puzzle, gap, gapX, gapY));
        const uint32_t tileSeen = s_driver->PixelAt(x, y);
        EXPECT_LT(test::ColorDifference(s_driver->PixelAt(gapX, gapY), empty), 8) << "the gap is empty";
        const int32_t moves = puzzle->m_moves;
        ClickAtOnce(x, y);
        EXPECT_EQ(puzzle->m_moves, moves + 1);
        EXPECT_EQ(puzzle->m_board[gap], tile);
        EXPECT_LT(test::ColorDifference(s_driver->PixelAt(gapX, gapY), tileSeen), 8) << "the tile stands in the gap";
        EXPECT_LT(test::ColorDifference(s_driver->PixelAt(x, y), empty), 8) << "its cell is the gap now";
        gap = cell;
    }

    // The top-left cell is far from the gap: a click there moves nothing.
    int32_t cornerX = 0, cornerY = 0;
    ASSERT_TRUE(CellPoint(puzzle, 0, cornerX, cornerY));
    const std::vector<int32_t> board(std::begin(puzzle->m_board), std::end(puzzle->m_board));
    ClickAtOnce(cornerX, cornerY);
    EXPECT_EQ(puzzle->m_moves, 2);
    EXPECT_EQ(std::vector<int32_t>(std::begin(puzzle->m_board), std::end(puzzle->m_board)), board);

    // The moves are counted on screen.
    EXPECT_EQ(test::PopupTestWorld::FieldText(puzzle, "textfield_YourScore"), "2");
    for (const char* id : {"textfield_YourScore", "textfield_BestScore"})
    {
        C3DUIElement* field = test::PopupTestWorld::Find<C3DUIElement>(puzzle, id);
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->GetNode() && field->GetNode()->IsVisible()) << id;
    }
    Leave(puzzle, "Quit");
}

} // namespace
