// The guests' advice, the result screens and the high-score tables on screen: the real application
// on the generated data, clicked with the pointer and read back in pixels. The portrait lands on the
// node's top face with the picture's corners where the face's corners are; the results screens lead
// from game to game and to the main menu by their buttons; the menus page through the tables.
#include "ResultsTestWorld.h"

#include "app/GameApp.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/Orientation.h"
#include "mesh/ShadedMesh.h"
#include "game/LogicSeams.h"
#include "game/ScoreCard.h"
#include "screens/DealBoard.h"
#include "screens/GuestAdvice.h"
#include "screens/HighScores.h"
#include "screens/MainScreen.h"
#include "screens/ModeSelect.h"
#include "screens/Popups.h"
#include "screens/ResultsScreens.h"
#include "support/Pixels.h"
#include "support/ScreenDriver.h"
#include "mesh/MeshInstance.h"
#include "ui/UIManager.h"
#include "ui/UIMeshCarrier.h"

#include "SampleData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr const char* BACKGROUND_MESH = "DATA/UI/shell/shell_background/shell_background.mesh";

// The head picture's quarters: top-left, top-right, bottom-right, bottom-left.
constexpr uint32_t QUARTER_COLORS[4] = {0xFFE02020u, 0xFF20E020u, 0xFF2020E0u, 0xFFE0E020u};
constexpr int32_t HEAD_PICTURE = 77;
constexpr int32_t MISSING_PICTURE = 98;
// The sample data's colour of the node "portrait" itself.
const uint32_t NODE_COLOR = GetSampleElementColor("portrait");

// A 64 x 64 Targa picture, 32 bits, rows from the top, one colour per quarter.
void WriteHeadPicture(const std::string& path)
{
    const int size = 64;
    std::string bytes(18, '\0');
    bytes[2] = 2; // uncompressed true colour
    bytes[12] = char(size);
    bytes[14] = char(size);
    bytes[16] = 32;
    bytes[17] = 0x28; // 8 alpha bits, first row at the top
    for (int y = 0; y < size; y++)
    {
        for (int x = 0; x < size; x++)
        {
            const bool right = x >= size / 2;
            const bool bottom = y >= size / 2;
            const uint32_t color = QUARTER_COLORS[bottom ? (right ? 2 : 3) : (right ? 1 : 0)];
            bytes += char(color & 0xFF);
            bytes += char((color >> 8) & 0xFF);
            bytes += char((color >> 16) & 0xFF);
            bytes += char((color >> 24) & 0xFF);
        }
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

bool Near(uint32_t a, uint32_t b, int tolerance = 48)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

class ResultsOnScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterLogicSeams();
        RegisterGameScreens();
        m_driver.m_registerMore = []() { RegisterKWBWorld(); };
        ASSERT_TRUE(m_driver.Start(test::GameFolder(), BACKGROUND_MESH));
        ASSERT_NE(World(), nullptr);
    }
    void TearDown() override
    {
        m_driver.Stop();
        GetKWBWorldSeams() = CKWBWorldSeams();
    }

    CKWBWorld* World() const
    {
        return m_driver.GetApp() ? dynamic_cast<CKWBWorld*>(m_driver.GetApp()->GetWorld()) : nullptr;
    }
    static C3DUIManager* ManagerOf(CGameActionLayer* layer)
    {
        auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
        return ui ? ui->GetUIManager() : nullptr;
    }
    bool PointOf(CGameActionLayer* layer, const char* id, int32_t& x, int32_t& y)
    {
        C3DUIManager* manager = ManagerOf(layer);
        C3DUIElement* element = manager ? manager->FindElementDeep(id) : nullptr;
        return element && m_driver.ScreenPointIn(*manager, element, x, y);
    }
    // Moves there, presses and releases, and lets the layer act.
    bool Click(CGameActionLayer* layer, const char* id)
    {
        int32_t x = 0, y = 0;
        if (!PointOf(layer, id, x, y))
            return false;
        m_driver.MoveTo(x, y);
        m_driver.Step(2);
        m_driver.Press();
        m_driver.Step(2);
        m_driver.Release();
        m_driver.Step(3);
        return true;
    }
    // A television game of the mode whose logic stands still, with the guests given.
    CTVShowLogic* StartStill(int32_t mode)
    {
        World()->StartGame(mode);
        auto* logic = dynamic_cast<CTVShowLogic*>(World()->GetGameLogic());
        if (logic)
            logic->m_active = false;
        m_driver.Step(2);
        return logic;
    }
    template <class T> T* TopLayer() const
    {
        const auto& layers = World()->GetLayers();
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (auto* layer = dynamic_cast<T*>(*it); layer && !layer->IsClosing())
                return layer;
        return nullptr;
    }

    test::ScreenDriver m_driver;
};

// The portrait node as the mesh places it: its top face (+z) looks at the interface camera.
CMeshInstance* FindPortrait(C3DUIManager& manager)
{
    CUIMeshCarrier* carrier = manager.GetCarrierCount() > 0 ? manager.GetCarrier(0) : nullptr;
    auto* node = carrier && carrier->GetRootNode()
                     ? dynamic_cast<CMeshInstance*>(carrier->GetRootNode()->FindNode("portrait", false))
                     : nullptr;
    return node && node->GetMesh() ? node : nullptr;
}

TEST_F(ResultsOnScreenTest, ThePortraitLandsOnTheNodesTopFace)
{
    WriteHeadPicture(m_driver.GetWorkFolder() + "/data/textures/helpers/head_77.tga");
    CTVShowLogic* logic = StartStill(GAME_MODE_TV_SHOW);
    ASSERT_NE(logic, nullptr);
    const CHelperRecord guests[HELPER_COUNT] = {{1, 0, HEAD_PICTURE}, {0, 1, MISSING_PICTURE}, {1, 2, 2}};
    logic->SetHelpers(guests);

    for (int32_t guest : {0, 1})
    {
        SCOPED_TRACE(guest);
        World()->ShowPopup(POPUP_HELPER_1 + guest, true);
        auto* popup = dynamic_cast<CHelperPopup*>(World()->GetCurrentPopup());
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->m_portrait != nullptr, guest == 0);
        CMeshInstance* node = FindPortrait(*ManagerOf(popup));
        ASSERT_NE(node, nullptr);
        m_driver.Step(3);

        // The face's corners (min x, min y), (max x, min y), (max x, max y), (min x, max y), a little
        // inward, through the interface camera.
        node->UpdateWorldTransform();
        const CXForm& world = node->GetWorldXForm();
        const CBox& box = node->GetMesh()->m_localBounds;
        const float z = box.m_max.z + 0.1f;
        const C3DVector corners[4] = {
            world.TransformPoint(C3DVector(box.m_min.x, box.m_min.y, z)),
            world.TransformPoint(C3DVector(box.m_max.x, box.m_min.y, z)),
            world.TransformPoint(C3DVector(box.m_max.x, box.m_max.y, z)),
            world.TransformPoint(C3DVector(box.m_min.x, box.m_max.y, z)),
        };
        const C3DVector centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
        CCamera* camera = ManagerOf(popup)->GetCamera();
        ASSERT_NE(camera, nullptr);
        for (int i = 0; i < 4; i++)
        {
            const C3DVector screen = camera->ProjectToScreen(corners[i] * 0.7f + centre * 0.3f, 800.0f, 600.0f);
            const uint32_t pixel = m_driver.PixelAt(int32_t(screen.x), int32_t(screen.y));
            if (guest == 0)
            {
                // Face corner i shows the picture's corner i: top-left, top-right, bottom-right, bottom-left.
                EXPECT_TRUE(Near(pixel, QUARTER_COLORS[i]))
                    << "corner " << i << " " << std::hex << pixel << " expected " << QUARTER_COLORS[i];
            }
            else
            {
                // No picture: the quad is still drawn over the node, without the picture's colours.
                EXPECT_FALSE(Near(pixel, NODE_COLOR)) << "corner " << i << " " << std::hex << pixel;
                for (uint32_t quarter : QUARTER_COLORS)
                    EXPECT_FALSE(Near(pixel, quarter)) << "corner " << i << " " << std::hex << pixel;
            }
        }
        ASSERT_TRUE(Click(popup, "BUT_CLOSE"));
        EXPECT_EQ(World()->GetCurrentPopup(), nullptr);
    }
}

TEST_F(ResultsOnScreenTest, TheShippedPortraitFacesTheCameraUpright)
{
    WriteHeadPicture(m_driver.GetWorkFolder() + "/data/textures/helpers/head_77.tga");
    CTVShowLogic* logic = StartStill(GAME_MODE_TV_SHOW);
    ASSERT_NE(logic, nullptr);
    const CHelperRecord guests[HELPER_COUNT] = {{1, 0, HEAD_PICTURE}, {0, 1, 1}, {1, 2, 2}};
    logic->SetHelpers(guests);
    World()->ShowPopup(POPUP_HELPER_1, true);
    auto* popup = dynamic_cast<CHelperPopup*>(World()->GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->m_portrait, nullptr);
    m_driver.Step(3);
    EXPECT_TRUE(m_driver.SavePng("advice_portrait.png"));
    // As the mesh ships: the portrait fills the node's place, 8 x 8 of the 40 x 30 screen units from
    // (7, 6), that is 160 x 160 pixels from (140, 120), each quarter of the picture in its own place.
    const int32_t points[4][2] = {{180, 160}, {260, 160}, {260, 240}, {180, 240}};
    for (int i = 0; i < 4; i++)
    {
        const uint32_t pixel = m_driver.PixelAt(points[i][0], points[i][1]);
        EXPECT_TRUE(Near(pixel, QUARTER_COLORS[i]))
            << "quarter " << i << " " << std::hex << pixel << " expected " << QUARTER_COLORS[i];
    }
    ASSERT_TRUE(Click(popup, "BUT_CLOSE"));
}

TEST_F(ResultsOnScreenTest, TheAdviceShowsTheGuestsFaceAndNoTestPattern)
{
    CTVShowLogic* logic = StartStill(GAME_MODE_TV_SHOW);
    ASSERT_NE(logic, nullptr);
    const CHelperRecord guests[HELPER_COUNT] = {{1, 0, 5}, {0, 1, 40}, {1, 2, 2}};
    logic->SetHelpers(guests);
    for (int32_t guest : {0, 1})
    {
        SCOPED_TRACE(guest);
        World()->ShowPopup(POPUP_HELPER_1 + guest, true);
        auto* popup = dynamic_cast<CHelperPopup*>(World()->GetCurrentPopup());
        ASSERT_NE(popup, nullptr);
        ASSERT_NE(popup->m_portrait, nullptr);
        m_driver.Step(3);
        const std::vector<uint32_t> face = PaintSampleFace(guests[guest].m_portrait, SAMPLE_FACE_SIZE);
        auto at = [&](float u, float v) {
            return face[size_t(v * SAMPLE_FACE_SIZE) * SAMPLE_FACE_SIZE + size_t(u * SAMPLE_FACE_SIZE)];
        };
        // The portrait fills 160 x 160 pixels from (140, 120): the picture's places land there.
        const float places[][2] = {{0.5f, 0.52f}, {0.05f, 0.05f}, {0.95f, 0.05f}, {0.05f, 0.95f}, {0.95f, 0.95f},
                                   {0.41f, 0.45f}};
        for (const auto& place : places)
        {
            const uint32_t pixel = m_driver.PixelAt(140 + int32_t(place[0] * 160.0f), 120 + int32_t(place[1] * 160.0f));
            EXPECT_TRUE(Near(pixel, at(place[0], place[1])))
                << place[0] << ", " << place[1] << ": " << std::hex << pixel << " expected " << at(place[0], place[1]);
            for (uint32_t mark : SAMPLE_PICTURE_CORNERS)
                EXPECT_FALSE(Near(pixel, mark, 24)) << "no test pattern";
        }
        EXPECT_TRUE(m_driver.SavePng("advice_face_" + std::to_string(guest) + ".png"));
        ASSERT_TRUE(Click(popup, "BUT_CLOSE"));
    }
}

TEST_F(ResultsOnScreenTest, AGuestButtonOfTheDealBoardOpensTheAdvice)
{
    CTVShowLogic* logic = StartStill(GAME_MODE_TV_SHOW);
    ASSERT_NE(logic, nullptr);
    const CHelperRecord guests[HELPER_COUNT] = {{1, 0, 0}, {0, 1, 1}, {1, 2, 2}};
    logic->SetHelpers(guests);
    CDealBoard* board = logic->GetDealBoard();
    ASSERT_NE(board, nullptr);
    // The player's decision: the board with its guests.
    board->m_active = true;
    board->ShowDealPanel(true);
    board->ShowHelperButtons(true);
    board->ClearMovieBox(board->m_mainBox);
    board->ClearMovieBox(board->m_dealButtonBox);
    m_driver.Step(3);
    const std::vector<uint32_t> before = [&] {
        std::vector<uint32_t> pixels;
        uint32_t w = 0, h = 0;
        m_driver.Capture(pixels, w, h);
        return pixels;
    }();

    ASSERT_TRUE(Click(board, "BUT_HELPER02"));
    auto* popup = dynamic_cast<CHelperPopup*>(World()->GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->m_guestIndex, 1);
    const std::string expected = ChooseAdvice(GetAdviceSeed(logic), logic->GetRound(), 1, 1,
                                              "data/ui/popup/dealboard_helpers/responses.ini")
                                     .m_text;
    EXPECT_FALSE(expected.empty());
    auto* description = test::PopupTestWorld::Find<C3DUITextField>(popup, "textfield_description");
    ASSERT_NE(description, nullptr);
    std::string shown;
    for (int32_t i = 0; i < description->GetLineCount(); i++)
        shown += description->GetLineText(i);
    EXPECT_EQ(shown, expected) << "the line wraps in the field";
    // The popup is drawn over the board.
    std::vector<uint32_t> after;
    uint32_t w = 0, h = 0;
    m_driver.Capture(after, w, h);
    size_t changed = 0;
    for (size_t i = 0; i < after.size() && i < before.size(); i++)
        changed += after[i] != before[i] ? 1 : 0;
    EXPECT_GT(changed, 1000u);

    // Escape, the leave-game key, closes it; the game does not see it.
    m_driver.TypeKey(27);
    m_driver.Step(3);
    EXPECT_EQ(World()->GetCurrentPopup(), nullptr);
    EXPECT_EQ(World()->GetPopupDepth(), 0);
    EXPECT_NE(World()->GetGameLogic(), nullptr);
}

TEST_F(ResultsOnScreenTest, TheChallengeGoesOnAndFinishesByItsButtons)
{
    auto* logic = dynamic_cast<CChallengeLogic*>(StartStill(GAME_MODE_CHALLENGE));
    ASSERT_NE(logic, nullptr);
    // After the first game: the next game by its button.
    World()->ShowShellBackground(true);
    auto* first = new CChallengeResults();
    World()->AddLayer(first);
    m_driver.Step(3);
    ASSERT_TRUE(Click(first, "BUT_NEXTGAME"));
    EXPECT_EQ(logic->GetGameNumber(), 2);
    EXPECT_EQ(logic->GetState(), 4);
    EXPECT_EQ(TopLayer<CChallengeResults>(), nullptr);
    EXPECT_EQ(World()->GetShellBackground(), nullptr);

    // After the fifth game: the table and the initials, then the main menu.
    logic->SetGameNumber(5);
    auto* last = new CChallengeResults();
    for (double& result : last->m_results)
        result = 1000000.0;
    World()->AddLayer(last);
    m_driver.Step(3);
    EXPECT_EQ(last->m_mainGroup->FindElement("BUT_NEXTGAME")->GetState(), UI_STATE_HIDDEN);
    ASSERT_TRUE(Click(last, "BUT_MAINMENU"));
    auto* initials = dynamic_cast<CInitialsPopup*>(World()->GetCurrentPopup());
    ASSERT_NE(initials, nullptr);
    test::PopupTestWorld::Find<C3DUITextField>(initials, "textfield_initials")->AppendText("ZEN", true);
    ASSERT_TRUE(Click(initials, "but_close"));
    auto* table = dynamic_cast<CMiniGameResults*>(World()->GetCurrentPopup());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(test::PopupTestWorld::FieldText(table, "textfield_initials"), "ZEN");
    EXPECT_EQ(test::PopupTestWorld::FieldText(table, "textfield_Results"), "$5,000,000.00");
    ASSERT_TRUE(Click(table, "BUT_CLOSE"));
    m_driver.Step(3);
    EXPECT_EQ(World()->GetGameLogic(), nullptr);
    EXPECT_NE(TopLayer<CMainScreen>(), nullptr);
}

// The initials popup over the finished challenge covers the whole results screen: nothing of the
// screen's title peeks out above it.
TEST_F(ResultsOnScreenTest, TheInitialsPopupHidesTheChallengeTitle)
{
    auto* logic = dynamic_cast<CChallengeLogic*>(StartStill(GAME_MODE_CHALLENGE));
    ASSERT_NE(logic, nullptr);
    World()->ShowShellBackground(true);
    logic->SetGameNumber(5);
    auto* last = new CChallengeResults();
    for (double& result : last->m_results)
        result = 1000000.0;
    World()->AddLayer(last);
    m_driver.Step(3);
    C3DUIElement* title = last->m_mainGroup ? last->m_mainGroup->FindElement("textfield_resultstitle") : nullptr;
    ASSERT_NE(title, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(PointOf(last, "textfield_resultstitle", x, y));
    ASSERT_GT(test::WordPixelsAround(m_driver, x, y, 100, 8), 30) << "the title reads without the popup";
    ASSERT_TRUE(Click(last, "BUT_MAINMENU"));
    ASSERT_NE(dynamic_cast<CInitialsPopup*>(World()->GetCurrentPopup()), nullptr);
    m_driver.MoveTo(5, 5);
    m_driver.Step(5);
    std::vector<uint32_t> over, without;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(m_driver.Capture(over, width, height));
    title->SetState(UI_STATE_HIDDEN);
    m_driver.Step(2);
    ASSERT_TRUE(m_driver.Capture(without, width, height));
    ASSERT_EQ(over.size(), without.size());
    // Over the title's width, from the window's top to well below the title.
    int32_t seen = 0;
    for (int32_t row = 0; row < y + 40; ++row)
        for (int32_t column = x - 320; column <= x + 320; ++column)
            seen += test::ColorDifference(over[size_t(row) * width + column], without[size_t(row) * width + column]) > 8;
    EXPECT_EQ(seen, 0) << "pixels of the title beside the popup";
}

// After the challenge's first game only its row shows: the rows of the games not yet played go with
// their nodes, and no empty bar of a result field or a "Game n" caption is left in their place. Row
// n lies 5 to 35 units across and 2 + 3 (n - 1) to 4.5 + 3 (n - 1) down (20 pixels a unit).
TEST_F(ResultsOnScreenTest, TheChallengesUnplayedGamesShowNoEmptyBars)
{
    auto* logic = dynamic_cast<CChallengeLogic*>(StartStill(GAME_MODE_CHALLENGE));
    ASSERT_NE(logic, nullptr);
    World()->ShowShellBackground(true);
    auto* screen = new CChallengeResults();
    screen->m_results[0] = 25000.0;
    for (int32_t game = 2; game <= 5; ++game)
        screen->m_results[game - 1] = -1.0;
    World()->AddLayer(screen);
    m_driver.Step(3);
    EXPECT_TRUE(m_driver.SavePng("challenge_results_first_game.png"));
    EXPECT_EQ(test::PopupTestWorld::FieldText(screen, "textfield_game1"), "$25,000.00");
    std::vector<uint32_t> frame;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(m_driver.Capture(frame, width, height));
    for (int32_t game = 1; game <= 5; ++game)
    {
        SCOPED_TRACE(game);
        char field[32], caption[32], node[32];
        std::snprintf(field, sizeof(field), "textfield_game%i", game);
        std::snprintf(caption, sizeof(caption), "textfield_gamelabel%i", game);
        std::snprintf(node, sizeof(node), "node_game%i", game);
        const uint32_t colors[3] = {GetSampleElementColor(field) | 0xFF000000u,
                                    GetSampleElementColor(caption) | 0xFF000000u,
                                    GetSampleElementColor(node) | 0xFF000000u};
        int32_t seen[3] = {};
        const int32_t top = 40 + (game - 1) * 60;
        for (int32_t y = top + 2; y <= top + 48; ++y)
            for (int32_t x = 102; x <= 698; ++x)
                for (int i = 0; i < 3; ++i)
                    seen[i] += test::ColorDifference(frame[size_t(y) * width + size_t(x)], colors[i]) < 24;
        if (game == 1)
        {
            EXPECT_GT(seen[0], 2000) << "the result's bar";
            EXPECT_GT(seen[1], 2000) << "the caption's bar";
            int32_t x = 0, y = 0;
            ASSERT_TRUE(PointOf(screen, field, x, y));
            EXPECT_GT(test::WordPixelsAround(m_driver, x, y, 100, 8), 30) << "the result on its bar";
            ASSERT_TRUE(PointOf(screen, caption, x, y));
            EXPECT_GT(test::WordPixelsAround(m_driver, x, y, 100, 8), 30) << "the caption on its bar";
        }
        else
        {
            EXPECT_EQ(seen[0], 0) << "an empty bar of the result field";
            EXPECT_EQ(seen[1], 0) << "a caption of a game not played";
            EXPECT_EQ(seen[2], 0) << "the game's node";
        }
    }
    screen->RequestDestroy();
    m_driver.Step(2);
}

TEST_F(ResultsOnScreenTest, TheHotSeatGoesOnThenQuits)
{
    auto* logic = dynamic_cast<CHotSeatLogic*>(StartStill(GAME_MODE_HOT_SEAT));
    ASSERT_NE(logic, nullptr);
    logic->SetGameNumber(2);
    auto* screen = new CHotSeatResults();
    World()->AddLayer(screen);
    m_driver.Step(3);
    EXPECT_EQ(screen->m_mainGroup->FindElement("But_Quit")->GetState(), UI_STATE_HIDDEN);
    ASSERT_TRUE(Click(screen, "But_startnextround"));
    EXPECT_EQ(logic->GetGameNumber(), 3);
    EXPECT_EQ(TopLayer<CHotSeatResults>(), nullptr);

    logic->SetGameNumber(6);
    auto* last = new CHotSeatResults();
    World()->AddLayer(last);
    m_driver.Step(3);
    EXPECT_EQ(last->m_mainGroup->FindElement("But_startnextround")->GetState(), UI_STATE_HIDDEN);
    ASSERT_TRUE(Click(last, "But_Quit"));
    m_driver.Step(2);
    EXPECT_EQ(World()->GetGameLogic(), nullptr);
    EXPECT_NE(TopLayer<CMainScreen>(), nullptr);
}

TEST_F(ResultsOnScreenTest, TheHotSeatResultsLabelTheirRowsAndNameTheWinner)
{
    auto* logic = dynamic_cast<CHotSeatLogic*>(StartStill(GAME_MODE_HOT_SEAT));
    ASSERT_NE(logic, nullptr);
    // Player 1 plays the odd games, player 2 the even ones, which bring more: each game's own case
    // holds $100, $50,000, $200, $75,000, $300 and $1,000 (value indices of the standard table).
    CDealBoard* board = logic->GetDealBoard();
    ASSERT_NE(board, nullptr);
    const int32_t ownValues[HOT_SEAT_GAMES] = {7, 17, 8, 18, 9, 13};
    for (int32_t game = 1; game <= HOT_SEAT_GAMES; ++game)
    {
        logic->SetGameNumber(game);
        board->m_revealedValueIndex = ownValues[game - 1];
        logic->SetState(60);
        logic->SetState(59);
        logic->RecordBestOffer(game, 20000.0);
    }
    logic->SetGameNumber(6);
    auto* screen = new CHotSeatResults();
    World()->AddLayer(screen);
    m_driver.Step(3);
    EXPECT_TRUE(m_driver.SavePng("/tmp/i150_hot_seat_results.png"));
    // The words' pixels in a band around the element's point, in the colour that reads on its face.
    auto textPixels = [&](const char* id, int32_t halfWidth, int32_t halfHeight) {
        int32_t x = 0, y = 0;
        if (!PointOf(screen, id, x, y))
            return -1;
        return test::WordPixelsAround(m_driver, x, y, halfWidth, halfHeight);
    };
    struct Label
    {
        const char* id;
        const char* text;
        // The words' pixels that say it can be read: the roles' small black words count few.
        int32_t ink = 20;
    };
    // Each amount says what it is to its player: the contestant's winnings or the Banker player's
    // best offer.
    const Label labels[] = {{"textfield_gamelabel1", "Game 1"},
                            {"textfield_gamelabel6", "Game 6"},
                            {"textfield_role1_game1", "won", 4},
                            {"textfield_role2_game1", "best offer", 4},
                            {"textfield_role1_game2", "best offer", 4},
                            {"textfield_role2_game2", "won", 4},
                            {"textfield_role2_game6", "won", 4},
                            {"textfield_player1_title", "Player 1"},
                            {"textfield_player2_title", "Player 2"},
                            {"textfield_winner", "Player 2 wins the set!"}};
    for (const Label& label : labels)
    {
        SCOPED_TRACE(label.id);
        EXPECT_EQ(test::PopupTestWorld::FieldText(screen, label.id), label.text);
        EXPECT_GT(textPixels(label.id, 40, 8), label.ink) << "the label can be read";
    }
    // The headers stand clear of the background's frame along the top: the rows above each header's
    // face show the background's own colours, not the header's.
    for (const char* id : {"textfield_player1_title", "textfield_player2_title"})
    {
        SCOPED_TRACE(id);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(PointOf(screen, id, x, y));
        uint32_t face = 0;
        test::WordPixelsAround(m_driver, x, y, 60, 6, &face);
        for (int32_t row = 0; row <= 16; ++row)
            EXPECT_FALSE(Near(m_driver.PixelAt(x + 70, row), face, 8)) << "row " << row;
    }
    // The contestant's winnings under his column, the Banker player's best offer under the other's.
    EXPECT_EQ(test::PopupTestWorld::FieldText(screen, "textfield_player1_game1"), "$100.00");
    EXPECT_EQ(test::PopupTestWorld::FieldText(screen, "textfield_player2_game1"), "$20,000.00");
    EXPECT_EQ(test::PopupTestWorld::FieldText(screen, "textfield_player2_game2"), "$50,000.00");
    EXPECT_EQ(test::PopupTestWorld::FieldText(screen, "textfield_player2_total"), "$126,000.00");
    screen->RequestDestroy();
    m_driver.Step(2);

    // Before the last game, no verdict yet: nor an empty bar of the verdict's colour under the
    // totals, where it lies 5 to 35 units across and 21.5 to 23.3 down (20 pixels a unit).
    const uint32_t verdictColor = GetSampleElementColor("textfield_winner") | 0xFF000000u;
    for (int32_t game = 1; game <= HOT_SEAT_GAMES - 1; ++game)
    {
        SCOPED_TRACE(game);
        logic->SetGameNumber(game);
        auto* between = new CHotSeatResults();
        World()->AddLayer(between);
        m_driver.Step(3);
        EXPECT_EQ(test::PopupTestWorld::FieldText(between, "textfield_winner"), "");
        if (game == 1)
        {
            EXPECT_TRUE(m_driver.SavePng("hot_seat_results_game1.png"));
        }
        std::vector<uint32_t> frame;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(m_driver.Capture(frame, width, height));
        int32_t seen = 0;
        for (int32_t y = 432; y <= 464; ++y)
            for (int32_t x = 102; x <= 698; ++x)
                seen += test::ColorDifference(frame[size_t(y) * width + size_t(x)], verdictColor) < 24;
        EXPECT_EQ(seen, 0) << "an empty bar where the set's winner is named at its end";
        between->RequestDestroy();
        m_driver.Step(2);
    }
}

TEST_F(ResultsOnScreenTest, TheMenusPageThroughTheHighScores)
{
    auto* menu = new CSinglePlayer();
    World()->AddLayer(menu);
    m_driver.Step(3);
    ASSERT_TRUE(Click(menu, "BUT_HIGHSCORES"));
    auto* popup = dynamic_cast<CMiniGameResults*>(World()->GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(World()->GetTopPopupId(), 17);
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_title"), "TV Game");
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_Results"), "$900,000.00");
    ASSERT_TRUE(Click(popup, "BUT_RIGHT"));
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_title"), "Challenge");
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_initials"), "HOW");
    ASSERT_TRUE(Click(popup, "BUT_RIGHT"));
    EXPECT_EQ(popup->m_table, SCORE_TABLE_CHALLENGE);
    ASSERT_TRUE(Click(popup, "BUT_LEFT"));
    EXPECT_EQ(popup->m_table, SCORE_TABLE_TV_GAME);
    ASSERT_TRUE(Click(popup, "BUT_CLOSE"));
    EXPECT_EQ(World()->GetCurrentPopup(), nullptr);

    auto* miniGames = new CMiniGameSelect();
    menu->RequestDestroy();
    World()->AddLayer(miniGames);
    m_driver.Step(3);
    ASSERT_TRUE(Click(miniGames, "BUT_HighScores"));
    popup = dynamic_cast<CMiniGameResults*>(World()->GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(World()->GetTopPopupId(), 16);
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_title"), "Puzzle Game");
    ASSERT_TRUE(Click(popup, "BUT_RIGHT"));
    ASSERT_TRUE(Click(popup, "BUT_RIGHT"));
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_title"), "5-Case Monte");
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_Results"), "65"); // plain numbers, best first
    ASSERT_TRUE(Click(popup, "BUT_CLOSE"));
    EXPECT_EQ(World()->GetCurrentPopup(), nullptr);
}

TEST_F(ResultsOnScreenTest, TheSingleGameResultsAcceptToTheMenu)
{
    ASSERT_NE(StartStill(GAME_MODE_QUANTITY_PRIZE), nullptr);
    auto* screen = new CTVShowResults(CPrizeEntry(3.0, "3 Cars"), true);
    World()->EndGame(screen);
    m_driver.Step(3);
    EXPECT_EQ(test::PopupTestWorld::FieldText(screen, "textfield_winnings"), "3 Cars");
    ASSERT_TRUE(Click(screen, "BUT_ACCEPT"));
    EXPECT_NE(TopLayer<CMainScreen>(), nullptr);
}

// A custom game's results name the prize and have no high score: the high-score bar goes with its
// text, and no empty bar of the field's own colour is left. A money game shows the bar with the best
// score written on it. The bar lies 5 to 35 units across and 12 to 15 down (20 pixels a unit).
TEST_F(ResultsOnScreenTest, ACustomGamesResultsShowNoEmptyHighScoreBar)
{
    const uint32_t fieldColor = GetSampleElementColor("textfield_highscore") | 0xFF000000u;
    const uint32_t nodeColor = GetSampleElementColor("node_highscore") | 0xFF000000u;
    struct Case
    {
        int32_t mode;
        bool bCustom;
        CPrizeEntry winnings;
    };
    for (const Case& c : {Case{GAME_MODE_CUSTOM_PRIZES, true, CPrizeEntry(1.0, "A pen")},
                          Case{GAME_MODE_QUANTITY_PRIZE, true, CPrizeEntry(3.0, "3 Cars")},
                          // The screen reads only its flag: a money game's screen over a still game.
                          Case{GAME_MODE_TV_SHOW, false, CPrizeEntry(600000.0, "$600,000")}})
    {
        SCOPED_TRACE(c.mode);
        ASSERT_NE(StartStill(c.mode), nullptr);
        auto* screen = new CTVShowResults(c.winnings, c.bCustom);
        World()->EndGame(screen);
        m_driver.Step(3);
        EXPECT_TRUE(m_driver.SavePng("single_results_" + std::to_string(c.mode) + ".png"));
        std::vector<uint32_t> frame;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(m_driver.Capture(frame, width, height));
        int32_t ofField = 0, ofNode = 0;
        for (int32_t y = 242; y <= 298; ++y)
            for (int32_t x = 102; x <= 698; ++x)
            {
                const uint32_t pixel = frame[size_t(y) * width + size_t(x)];
                ofField += test::ColorDifference(pixel, fieldColor) < 24;
                ofNode += test::ColorDifference(pixel, nodeColor) < 24;
            }
        if (c.bCustom)
        {
            EXPECT_EQ(ofField, 0) << "an empty bar of the high-score field";
            EXPECT_EQ(ofNode, 0) << "the high-score node";
        }
        else
        {
            EXPECT_GT(ofField, 5000) << "the high-score bar";
            int32_t x = 0, y = 0;
            ASSERT_TRUE(PointOf(screen, "textfield_highscore", x, y));
            EXPECT_GT(test::WordPixelsAround(m_driver, x, y, 100, 12), 30) << "the best score on the bar";
        }
        ASSERT_TRUE(Click(screen, "BUT_ACCEPT"));
        EXPECT_NE(TopLayer<CMainScreen>(), nullptr);
    }
}

} // namespace
