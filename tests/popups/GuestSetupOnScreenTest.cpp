// The guest setup and the popups on screen: the real application on the generated data, clicked
// with the pointer and read back in pixels. Three guests assigned and accepted start the television
// game with them; Escape in the game and yes return to the menu; the Banker's arrows step the offer.
#include "PopupTestWorld.h"

#include "app/GameApp.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "game/HotSeatLogic.h"
#include "game/ScoreCard.h"
#include "game/TVShowLogic.h"
#include "mesh/MeshInstance.h"
#include "screens/BankerOffer.h"
#include "screens/GuestSetup.h"
#include "screens/Popups.h"
#include "support/Pixels.h"
#include "support/ScreenDriver.h"

#include "SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{

constexpr const char* BACKGROUND_MESH = "DATA/UI/shell/shell_background/shell_background.mesh";
constexpr const char* MAIN_MENU_MESH = "DATA/UI/Shell/MainScreen/MainScreen.mesh";
constexpr int VK_ESCAPE = 27;

class GuestSetupOnScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterLogicSeams();
        RegisterGameScreens();
        // The menu the game returns to: the main menu's mesh, so that it can be seen.
        GetKWBWorldSeams().screens.CreateMainScreen = [](int32_t) -> CGameActionLayer*
        { return new test::CScreenTestLayer(MAIN_MENU_MESH); };
        m_driver.m_registerMore = []() { RegisterKWBWorld(); };
        ASSERT_TRUE(m_driver.Start(test::GameFolder(), BACKGROUND_MESH));
        ASSERT_NE(World(), nullptr);
    }
    void TearDown() override
    {
        m_driver.Stop();
        GetKWBWorldSeams() = CKWBWorldSeams();
    }

    CKWBWorld* World() const { return m_driver.GetApp() ? dynamic_cast<CKWBWorld*>(m_driver.GetApp()->GetWorld()) : nullptr; }

    static C3DUIManager* ManagerOf(CGameActionLayer* layer)
    {
        auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
        return ui ? ui->GetUIManager() : nullptr;
    }

    // The window point of an element of a layer's interface.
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

    // The sum of the colour differences over a box of the last two captures.
    static int64_t Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
    {
        int64_t sum = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            for (int shift = 0; shift < 24; shift += 8)
                sum += std::abs(int32_t((a[i] >> shift) & 0xFF) - int32_t((b[i] >> shift) & 0xFF));
        return sum;
    }
    std::vector<uint32_t> Frame() const
    {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        m_driver.Capture(pixels, width, height);
        return pixels;
    }

    test::ScreenDriver m_driver;
};

TEST_F(GuestSetupOnScreenTest, EachAssignedFaceShowsOnItsGuestCard)
{
    auto* setup = new CGuestSetup(GAME_MODE_TV_SHOW, -1);
    World()->AddLayer(setup);
    m_driver.Step(3);
    ASSERT_NE(setup->m_mainGroup, nullptr);
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 48)
                return false;
        return true;
    };
    const char* const cards[GUEST_PLACES] = {"MiniPortrait01", "MiniPortrait02", "MiniPortrait03"};
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Click(setup, "BUT_ASSIGN"));
        m_driver.Step(2);
        const int32_t profile = setup->m_guests[i].m_profile;
        const std::vector<uint32_t> face = PaintSampleFace(profile, SAMPLE_FACE_SIZE);
        // The face's cheek and the picture's background beside the head, where the card shows them.
        const uint32_t cheek = face[size_t(SAMPLE_FACE_SIZE / 2) * SAMPLE_FACE_SIZE + SAMPLE_FACE_SIZE / 2];
        const uint32_t background = face[size_t(SAMPLE_FACE_SIZE / 2) * SAMPLE_FACE_SIZE + 2];
        int32_t x = 0, y = 0;
        ASSERT_TRUE(PointOf(setup, cards[i], x, y));
        EXPECT_TRUE(near(m_driver.PixelAt(x, y), cheek))
            << std::hex << m_driver.PixelAt(x, y) << " expected " << cheek;
        int32_t left = 0, top = 0;
        ASSERT_TRUE(PointOf(setup, "BUT_mini01", left, top));
        // Three quarters of the way to the card's left edge (the card is 4.7 of 40 units wide, 94 pixels).
        EXPECT_TRUE(near(m_driver.PixelAt(x - 36, y), background))
            << std::hex << m_driver.PixelAt(x - 36, y) << " expected " << background;
    }
    EXPECT_TRUE(m_driver.SavePng("guest_cards.png"));
}

// A guest card's words name an empty place only: once the place has a face, nothing of them shows
// beside the small portrait, on any of the three cards, selected or not.
TEST_F(GuestSetupOnScreenTest, ASmallPortraitCoversItsCardsCaption)
{
    auto* setup = new CGuestSetup(GAME_MODE_TV_SHOW, -1);
    World()->AddLayer(setup);
    m_driver.Step(3);
    ASSERT_NE(setup->m_mainGroup, nullptr);
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
        ASSERT_TRUE(Click(setup, "BUT_ASSIGN"));
    // The pointer off the cards, so that each shows its resting look.
    m_driver.MoveTo(5, 5);
    m_driver.Step(20);
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(m_driver.Capture(pixels, width, height));
    C3DUIManager* manager = ManagerOf(setup);
    ASSERT_NE(manager, nullptr);
    CCamera* camera = manager->GetCamera();
    ASSERT_NE(camera, nullptr);
    // The front face of an element's node in window pixels: left, top, right, bottom.
    auto face = [&](const char* id, float rect[4]) {
        C3DUIElement* element = manager->FindElementDeep(id);
        CMeshInstance* node = element ? element->GetNode() : nullptr;
        if (!node)
            return false;
        const CBox box = node->GetExactWorldBounds(false);
        const C3DVector topLeft =
            camera->ProjectToScreen(C3DVector(box.m_max.x, box.m_min.y, box.m_max.z), float(width), float(height));
        const C3DVector bottomRight =
            camera->ProjectToScreen(C3DVector(box.m_max.x, box.m_max.y, box.m_min.z), float(width), float(height));
        rect[0] = topLeft.x;
        rect[1] = topLeft.y;
        rect[2] = bottomRight.x;
        rect[3] = bottomRight.y;
        return rect[2] - rect[0] > 10.0f && rect[3] - rect[1] > 10.0f;
    };
    const char* const buttons[GUEST_PLACES] = {"BUT_mini01", "BUT_mini02", "BUT_mini03"};
    const char* const cards[GUEST_PLACES] = {"MiniPortrait01", "MiniPortrait02", "MiniPortrait03"};
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
    {
        SCOPED_TRACE(buttons[i]);
        float button[4] = {}, card[4] = {};
        ASSERT_TRUE(face(buttons[i], button));
        ASSERT_TRUE(face(cards[i], card));
        // The button's face inside its widest frame (the pointer's), and beside the portrait with a
        // pixel for the portrait's smoothed edge: where the caption's words would peek out.
        constexpr float FRAME = 5.0f;
        std::vector<uint32_t> beside;
        for (int32_t y = int32_t(std::ceil(button[1] + FRAME)); y < int32_t(button[3] - FRAME); ++y)
            for (int32_t x = int32_t(std::ceil(button[0] + FRAME)); x < int32_t(button[2] - FRAME); ++x)
            {
                if (x >= int32_t(card[0]) - 1 && x <= int32_t(card[2]) + 1 && y >= int32_t(card[1]) - 1 &&
                    y <= int32_t(card[3]) + 1)
                    continue;
                beside.push_back(pixels[size_t(y) * width + size_t(x)]);
            }
        // All of it one colour, the button's face: the words differ from it in every look.
        std::map<uint32_t, int32_t> counts;
        for (uint32_t pixel : beside)
            ++counts[pixel & 0xF8F8F8u];
        uint32_t plain = 0;
        int32_t most = 0;
        for (const auto& [colour, count] : counts)
            if (count > most)
            {
                most = count;
                plain = colour;
            }
        int32_t words = 0;
        for (uint32_t pixel : beside)
            words += test::ColorDifference(pixel, plain | 0xFF040404u) > 64;
        EXPECT_EQ(words, 0) << "pixels of the caption beside the portrait, of " << beside.size();
    }
    EXPECT_TRUE(m_driver.SavePng("guest_captions.png"));
}

// The initials popup's field is its only one: a click on the popup's background, or Escape, does
// not take the keyboard from it, and the keys typed after fill it.
TEST_F(GuestSetupOnScreenTest, AClickOnTheInitialsPopupsBackgroundLeavesTheKeyboardWithItsField)
{
    World()->ShowInitialsPopup(SCORE_TABLE_TV_GAME, 3, false);
    m_driver.Step(3);
    auto* popup = dynamic_cast<CInitialsPopup*>(World()->GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->m_initialsField, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(PointOf(popup, "textfield_initials", x, y));
    // Below the field, on the popup.
    int32_t below = y;
    while (below < 599 && popup->m_initialsField->HitTest(x, below))
        ++below;
    m_driver.MoveTo(x, below + 6);
    m_driver.Step(2);
    m_driver.Press();
    m_driver.Step(2);
    m_driver.Release();
    m_driver.Step(2);
    m_driver.TypeKey(VK_ESCAPE);
    m_driver.Step(2);
    for (int key : {'K', 'W'})
    {
        m_driver.TypeKey(key);
        m_driver.Step(2);
    }
    EXPECT_EQ(test::PopupTestWorld::FieldText(popup, "textfield_initials"), "kw") << "keys typed without shift";
}

// The guest setup's help reads as whole sentences: every word is kept in its field, and the words
// are drawn down to its last line, which says what Accept does.
TEST_F(GuestSetupOnScreenTest, TheHelpReadsAsWholeSentences)
{
    auto* setup = new CGuestSetup(GAME_MODE_TV_SHOW, -1);
    World()->AddLayer(setup);
    m_driver.Step(3);
    auto* help = test::PopupTestWorld::Find<C3DUITextField>(setup, "textfield_instructions");
    ASSERT_NE(help, nullptr);
    std::string text;
    for (int32_t i = 0; i < help->GetLineCount(); ++i)
        text += std::string(" ") + help->GetLineText(i);
    // The wrapping moves blanks: compare the words.
    std::string words;
    for (char c : text)
        if (c != ' ' || (!words.empty() && words.back() != ' '))
            words += c;
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    EXPECT_EQ(words, "Choose the three guests who advise you in the game. Pick a face with the arrows and set its "
                     "gender and personality. Click a guest below and press Assign to give it the face. Once all "
                     "three guests have faces, the Accept button appears; press it to start the game.");
    ASSERT_LE(help->GetLineCount(), help->m_visibleLines) << "every line shows";

    // The last line on screen: the field's lines run down from its top edge.
    int32_t x = 0, y = 0;
    ASSERT_TRUE(PointOf(setup, "textfield_instructions", x, y));
    int32_t top = y, bottom = y;
    while (top > 0 && help->HitTest(x, top - 1))
        --top;
    while (bottom < 599 && help->HitTest(x, bottom + 1))
        ++bottom;
    const int32_t lineHeight = (bottom - top) / help->m_visibleLines;
    const int32_t lastY = top + lineHeight * (help->GetLineCount() - 1) + lineHeight / 2;
    EXPECT_GT(test::WordPixelsAround(m_driver, x, lastY, 70, lineHeight / 3), 10) << "the last line is drawn";
}

// A message popup draws only the button its message uses, from its very first frame: a message with
// a close button shows no Start beside Close, one with a start button no Close beside Start.
TEST_F(GuestSetupOnScreenTest, AMessagePopupsFirstFrameDrawsOnlyItsButton)
{
    // Both buttons drawn, to know where each lies and how it looks.
    World()->ShowMessage("Player 1 wins!", "", 0, false, 0, false, 0);
    CGameActionLayer* popup = World()->GetCurrentPopup();
    ASSERT_NE(popup, nullptr);
    auto* start = test::PopupTestWorld::Find<C3DUIButton>(popup, "BUT_START");
    ASSERT_NE(start, nullptr);
    start->SetState(UI_STATE_NORMAL);
    m_driver.Step(3);
    int32_t points[2][2] = {};
    const char* const ids[2] = {"BUT_CLOSE", "BUT_START"};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(PointOf(popup, ids[i], points[i][0], points[i][1])) << ids[i];
    const std::vector<uint32_t> both = Frame();
    World()->CloseAllPopups();
    m_driver.Step(2);
    const std::vector<uint32_t> none = Frame();

    // Of the points of a grid over the button's face (where it differs from the screen without the
    // popup), the share in percent that show the face as drawn above; with bAny, those that show
    // anything over the screen.
    auto drawn = [&](const std::vector<uint32_t>& frame, int i, bool bAny = false)
    {
        int32_t same = 0, count = 0;
        for (int32_t dy : {-10, -5, 0, 5, 10})
            for (int32_t dx : {-40, -20, 0, 20, 40})
            {
                const size_t at = size_t(points[i][1] + dy) * 800 + size_t(points[i][0] + dx);
                if (at >= frame.size() || test::ColorDifference(both[at], none[at]) <= 40)
                    continue;
                ++count;
                same += bAny ? test::ColorDifference(frame[at], none[at]) > 40
                             : test::ColorDifference(frame[at], both[at]) <= 24;
            }
        return count > 0 ? same * 100 / count : -1;
    };
    for (int32_t startButton : {0, 1})
    {
        SCOPED_TRACE(startButton);
        World()->ShowMessage("Player 1 wins!", "", 0, false, startButton, false, 0);
        ASSERT_NE(World()->GetCurrentPopup(), nullptr);
        m_driver.Step(1);
        const std::vector<uint32_t> first = Frame();
        const int used = startButton ? 1 : 0;
        EXPECT_GE(drawn(first, used, true), 80) << ids[used] << " is drawn in the first frame";
        EXPECT_LE(drawn(first, 1 - used), 20) << ids[1 - used] << " is not drawn in the first frame";
        m_driver.Step(3);
        EXPECT_LE(drawn(Frame(), 1 - used), 20) << ids[1 - used] << " is not drawn later either";
        World()->CloseAllPopups();
        m_driver.Step(2);
    }
}

// The mode's title bar lies inside the screen's frame: the frame's edge above it looks the same
// with the bar as without, and the bar itself is drawn.
TEST_F(GuestSetupOnScreenTest, TheTitleBarStaysClearOfTheFramesEdge)
{
    auto* setup = new CGuestSetup(GAME_MODE_TV_SHOW, -1);
    World()->AddLayer(setup);
    m_driver.Step(3);
    ASSERT_NE(setup->m_mainGroup, nullptr);
    C3DUIElement* bar = setup->m_mainGroup->FindElement("node_helpers");
    ASSERT_NE(bar, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(PointOf(setup, "node_helpers", x, y));
    const std::vector<uint32_t> shown = Frame();
    bar->SetState(UI_STATE_HIDDEN);
    m_driver.Step(2);
    const std::vector<uint32_t> hidden = Frame();
    int32_t drawn = 0;
    for (int32_t column = x - 100; column <= x + 100; ++column)
        drawn += test::ColorDifference(shown[size_t(y) * 800 + column], hidden[size_t(y) * 800 + column]) > 40;
    ASSERT_GT(drawn, 100) << "the bar is drawn";
    // Down the bar's column from the window's top: the frame's band, then the screen inside it.
    const uint32_t outside = hidden[size_t(x)];
    int32_t band = 0;
    while (band < y && test::ColorDifference(hidden[size_t(band) * 800 + x], outside) <= 24)
        ++band;
    const uint32_t frame = hidden[size_t(band) * 800 + x];
    int32_t inner = band;
    while (inner < y && test::ColorDifference(hidden[size_t(inner) * 800 + x], frame) <= 24)
        ++inner;
    ASSERT_LT(band, inner) << "the frame's edge lies above the bar";
    ASSERT_LT(inner, y);
    int32_t over = 0;
    for (int32_t row = 0; row <= inner; ++row)
        for (int32_t column : {x - 100, x, x + 100})
            over += test::ColorDifference(shown[size_t(row) * 800 + column], hidden[size_t(row) * 800 + column]) > 8;
    EXPECT_EQ(over, 0) << "pixels of the bar over the frame's edge (rows 0 to " << inner << ")";
}

TEST_F(GuestSetupOnScreenTest, ThreeGuestsAcceptedStartTheGameAndEscapeYesLeavesIt)
{
    auto* setup = new CGuestSetup(GAME_MODE_TV_SHOW, -1);
    World()->AddLayer(setup);
    m_driver.Step(3);
    ASSERT_NE(setup->m_mainGroup, nullptr);

    // The accept button is hidden until the third guest is assigned.
    int32_t acceptX = 0, acceptY = 0;
    const std::vector<uint32_t> before = Frame();
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Click(setup, "BUT_ASSIGN"));
        EXPECT_FALSE(setup->m_guests[i].IsEmpty());
    }
    EXPECT_EQ(setup->m_acceptButton->GetState() != UI_STATE_HIDDEN, true);
    m_driver.Step(2);
    const std::vector<uint32_t> after = Frame();
    // The small portraits and the accept button appeared.
    EXPECT_GT(Difference(before, after), 1000);
    // The accept button now answers the pointer.
    ASSERT_TRUE(PointOf(setup, "BUT_ACCEPT", acceptX, acceptY));

    CGuest chosen[GUEST_PLACES];
    std::copy(std::begin(setup->m_guests), std::end(setup->m_guests), std::begin(chosen));
    ASSERT_TRUE(Click(setup, "BUT_ACCEPT"));
    auto* logic = dynamic_cast<CTVShowLogic*>(World()->GetGameLogic());
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(World()->GetGameMode(), GAME_MODE_TV_SHOW);
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
        EXPECT_EQ(logic->GetHelperInfo(i).m_portrait, chosen[i].m_profile) << i;
    m_driver.Step(5);

    // Escape is the leave-game key: the question comes up over the game.
    m_driver.TypeKey(VK_ESCAPE);
    m_driver.Step(3);
    auto* question = dynamic_cast<CAreYouSure*>(World()->GetCurrentPopup());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(World()->GetTopPopupId(), POPUP_ARE_YOU_SURE);
    ASSERT_TRUE(Click(question, "BUT_YES"));
    m_driver.Step(3);
    EXPECT_EQ(World()->GetGameLogic(), nullptr);
    EXPECT_EQ(World()->GetGameMode(), GAME_MODE_NONE);
    // The menu is the top screen; the question that withdrew lies above it for its double click.
    const auto& layers = World()->GetLayers();
    const auto top = std::find_if(layers.rbegin(), layers.rend(),
                                  [](CGameActionLayer* layer) { return !layer->IsWithdrawn(); });
    ASSERT_NE(top, layers.rend());
    auto* menu = dynamic_cast<test::CScreenTestLayer*>(*top);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetMeshPath(), MAIN_MENU_MESH);
}

TEST_F(GuestSetupOnScreenTest, TheHotSeatSaysWhosePlayersGuestsAreChosen)
{
    auto* setup = new CGuestSetup(GAME_MODE_HOT_SEAT, 1);
    World()->AddLayer(setup);
    m_driver.Step(3);
    ASSERT_NE(setup->m_mainGroup, nullptr);
    // The turn banner it opens passes over the line as it comes in: it is closed first.
    World()->CloseAllPopups();
    m_driver.Step(3);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(PointOf(setup, "textfield_player", x, y));
    // The words of the line beside the title, and the line's pixels as drawn.
    auto line = [&]() {
        const std::vector<uint32_t> frame = Frame();
        std::vector<uint32_t> part;
        for (int32_t row = y - 10; row <= y + 10; ++row)
            part.insert(part.end(), frame.begin() + (row * 800 + x - 100), frame.begin() + (row * 800 + x + 100));
        return part;
    };
    EXPECT_EQ(test::PopupTestWorld::FieldText(setup, "textfield_player"), "Player 1 chooses");
    EXPECT_GT(test::WordPixelsAround(m_driver, x, y, 100, 10), 60) << "the line can be read";
    const std::vector<uint32_t> first = line();

    // Player 1's three guests accepted: the same screen takes player 2's.
    World()->CloseAllPopups();
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
        setup->AssignGuest();
    setup->Accept();
    ASSERT_EQ(setup->m_player, 2);
    World()->CloseAllPopups();
    m_driver.Step(3);
    EXPECT_EQ(test::PopupTestWorld::FieldText(setup, "textfield_player"), "Player 2 chooses");
    EXPECT_GT(test::WordPixelsAround(m_driver, x, y, 100, 10), 60) << "the line can be read";
    EXPECT_GT(Difference(first, line()), 1000) << "the player's number changed on screen";
    setup->RequestDestroy();
    m_driver.Step(2);

    // Where one player chooses, the line is not there.
    auto* single = new CGuestSetup(GAME_MODE_TV_SHOW, -1);
    World()->AddLayer(single);
    m_driver.Step(3);
    ASSERT_NE(single->m_mainGroup, nullptr);
    C3DUIElement* hidden = single->m_mainGroup->FindElement("textfield_player");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(test::PopupTestWorld::FieldText(single, "textfield_player"), "");
}

TEST_F(GuestSetupOnScreenTest, TheBankersArrowsStepTheOfferInAHotSeatGame)
{
    World()->StartGame(GAME_MODE_HOT_SEAT);
    auto* hotSeat = dynamic_cast<CHotSeatLogic*>(World()->GetGameLogic());
    ASSERT_NE(hotSeat, nullptr);
    // The game stands still: only the popup is under test.
    hotSeat->m_active = false;
    World()->ShowPopup(POPUP_BANKER_OFFER, false);
    auto* offer = dynamic_cast<CBankerOffer*>(World()->GetCurrentPopup());
    ASSERT_NE(offer, nullptr);
    offer->SetSuggestedOffer(CPrizeEntry(12000.0, "$12,000"));
    m_driver.Step(3);
    int32_t fieldX = 0, fieldY = 0;
    ASSERT_TRUE(PointOf(offer, "node_YourOffer", fieldX, fieldY));
    const std::vector<uint32_t> suggested = Frame();
    // The suggestion bar says what it holds: its label reads on the same row, to its left.
    int32_t labelX = 0, labelY = 0, barX = 0, barY = 0;
    ASSERT_TRUE(PointOf(offer, "textfield_suggestedlabel", labelX, labelY));
    ASSERT_TRUE(PointOf(offer, "textfield_Suggestedoffer", barX, barY));
    EXPECT_EQ(test::PopupTestWorld::FieldText(offer, "textfield_suggestedlabel"), "Suggested offer:");
    EXPECT_GT(test::WordPixelsAround(m_driver, labelX, labelY, 90, 12), 60) << "the label can be read";
    EXPECT_GT(test::WordPixelsAround(m_driver, barX, barY, 100, 12), 30) << "the suggestion can be read";
    EXPECT_LT(labelX, barX);
    EXPECT_NEAR(labelY, barY, 4);

    ASSERT_TRUE(Click(offer, "BUT_arrow_r"));
    EXPECT_EQ(offer->m_chosenAmount, 14000.0);
    EXPECT_EQ(test::PopupTestWorld::FieldText(offer, "textfield_youroffer"), "$14,000");
    ASSERT_TRUE(Click(offer, "BUT_arrow_r"));
    EXPECT_EQ(offer->m_chosenAmount, 16000.0);
    ASSERT_TRUE(Click(offer, "BUT_arrow_L"));
    EXPECT_EQ(offer->m_chosenAmount, 14000.0);
    m_driver.Step(2);
    // The offer's text was drawn anew.
    EXPECT_GT(Difference(suggested, Frame()), 0);

    ASSERT_TRUE(Click(offer, "BUT_ACCEPT"));
    EXPECT_EQ(World()->GetCurrentPopup(), nullptr);
    ASSERT_FALSE(hotSeat->GetRecordedOffers().empty());
    EXPECT_EQ(hotSeat->GetRecordedOffers().back().m_value, 14000.0);
    EXPECT_EQ(hotSeat->GetRecordedOffers().back().m_label, "$14,000");
}

} // namespace
