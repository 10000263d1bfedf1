// Small things a player sees on the setup screens, read back in pixels from the real application on
// the generated data: a label that has nothing to say shows no empty box, each prize list editor is
// titled by its kind, no editor shows an empty title bar, and the message that the options were not
// saved stays clear of the menu.
#include "PopupTestWorld.h"

#include "app/GameApp.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Files.h"
#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "screens/GuestSetup.h"
#include "screens/MainScreen.h"
#include "screens/Options.h"
#include "screens/PrizeListEditor.h"
#include "screens/PrizeSetEditor.h"
#include "ui/MessageLayer.h"
#include "ui/UITextField2D.h"
#include "support/Pixels.h"
#include "support/ScreenDriver.h"

#include "SampleData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <vector>

namespace
{

constexpr const char* BACKGROUND_MESH = "DATA/UI/shell/shell_background/shell_background.mesh";

class SmallSightsTest : public ::testing::Test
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
    // The colour most of the box shows in the last frame.
    uint32_t DominantIn(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const
    {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        EXPECT_TRUE(m_driver.Capture(pixels, width, height));
        return test::DominantColor(pixels, width, height, x0, y0, x1, y1);
    }

    std::vector<uint32_t> Frame() const
    {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        EXPECT_TRUE(m_driver.Capture(pixels, width, height));
        return pixels;
    }
    template <class T> T* FindLayer() const
    {
        for (CGameActionLayer* layer : World()->GetLayers())
            if (auto* found = dynamic_cast<T*>(layer); found && !layer->IsClosing())
                return found;
        return nullptr;
    }
    bool PointOf(CGameActionLayer* layer, const char* id, int32_t& x, int32_t& y) const
    {
        auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
        C3DUIManager* manager = ui ? ui->GetUIManager() : nullptr;
        C3DUIElement* element = manager ? manager->FindElementDeep(id) : nullptr;
        return element && m_driver.ScreenPointIn(*manager, element, x, y);
    }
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

    test::ScreenDriver m_driver;
};

// The guest setup's line that names the choosing player is in the hot seat only; in every other game
// its box goes with it. The box lies 27.5 to 39 units across and 0.5 to 1.8 down of the 40 x 30 screen
// (20 pixels a unit); its top strip is read, above the hot seat's turn banner.
TEST_F(SmallSightsTest, TheChoosingPlayersBoxShowsOnlyInTheHotSeat)
{
    const uint32_t box = GetSampleElementColor("textfield_player") | 0xFF000000u;
    struct Case
    {
        int32_t mode;
        int32_t player;
        bool bShown;
    };
    for (const Case& c : {Case{GAME_MODE_CUSTOM_PRIZES, -1, false}, Case{GAME_MODE_TV_SHOW, -1, false},
                          Case{GAME_MODE_HOT_SEAT, 1, true}})
    {
        SCOPED_TRACE(c.mode);
        auto* setup = new CGuestSetup(c.mode, c.player);
        World()->AddLayer(setup);
        // Past the hot seat's turn banner opening over the screen.
        m_driver.Step(30);
        ASSERT_NE(setup->m_mainGroup, nullptr);
        const uint32_t seen = DominantIn(570, 9, 770, 13);
        EXPECT_EQ(test::ColorDifference(seen, box) < 24, c.bShown) << std::hex << seen << " box " << box;
        setup->RequestDestroy();
        m_driver.Step(3);
    }
}

// The quantity and the duration editor share the title bar's frame; the clip each plays names its
// kind over it, so the two bars read differently. The bar lies 20 to 38 units across and 0.5 to 2
// down; the words and the face they are written on are read there.
TEST_F(SmallSightsTest, EachPrizeListEditorIsTitledByItsKind)
{
    struct Case
    {
        int32_t durationFlag;
        const char* title;
    };
    std::vector<std::vector<uint32_t>> bars;
    for (const Case& c : {Case{0, "textfield_title_Quantity"}, Case{1, "textfield_title_Duration"}})
    {
        SCOPED_TRACE(c.title);
        auto* editor = new CDurationPrizes();
        editor->m_durationFlag = c.durationFlag;
        World()->AddLayer(editor);
        // Past the clip's half second.
        m_driver.Step(20);
        uint32_t face = 0;
        EXPECT_GT(test::WordPixelsAround(m_driver, 580, 25, 150, 8, &face), 100);
        const uint32_t own = GetSampleElementColor(c.title) | 0xFF000000u;
        EXPECT_LT(test::ColorDifference(face, own), 4) << std::hex << face << " own " << own;
        const std::vector<uint32_t> frame = Frame();
        std::vector<uint32_t> bar;
        for (int32_t y = 17; y <= 33; ++y)
            bar.insert(bar.end(), frame.begin() + y * 800 + 430, frame.begin() + y * 800 + 730);
        bars.push_back(std::move(bar));
        editor->RequestDestroy();
        m_driver.Step(3);
    }
    ASSERT_EQ(bars.size(), 2u);
    int32_t differing = 0;
    for (size_t i = 0; i < bars[0].size(); ++i)
        differing += test::ColorDifference(bars[0][i], bars[1][i]) > 64;
    EXPECT_GT(differing, 200);
}

// The prize-set editor and the list editor share one mesh with a title bar for each: each shows its
// own, with its title, and hides the other, so no empty bar of the title frames' own colour shows
// along the top (0.5 to 2 units down, 20 pixels a unit). The set editor's bar lies 1 to 19 units
// across, the list editor's 20 to 38.
TEST_F(SmallSightsTest, EachPrizeEditorShowsOnlyItsOwnTitleBar)
{
    struct Case
    {
        int32_t durationFlag; // -1 for the prize-set editor
        int32_t titleX;       // the middle of the title bar it shows
        const char* frame;    // the frame that bar shows
    };
    const uint32_t emptyBar = GetSampleElementColor("multitexture_mode") | 0xFF000000u;
    for (const Case& c : {Case{-1, 200, "mode_customprizes"}, Case{0, 580, "mode_amounttime"},
                          Case{1, 580, "mode_amounttime"}})
    {
        SCOPED_TRACE(c.durationFlag);
        CGameActionLayer* editor = nullptr;
        if (c.durationFlag < 0)
            editor = new CCustomPrizes();
        else
        {
            auto* list = new CDurationPrizes();
            list->m_durationFlag = c.durationFlag;
            editor = list;
        }
        World()->AddLayer(editor);
        // Past the title clip's half second.
        m_driver.Step(20);
        EXPECT_TRUE(
            m_driver.SavePng(std::string("editor_titles_") + std::to_string(c.durationFlag + 1) + ".png"));
        EXPECT_GT(test::WordPixelsAround(m_driver, c.titleX, 25, 150, 8), 100) << "the title's words";
        const std::vector<uint32_t> frame = Frame();
        int32_t empty = 0, otherTitle = 0;
        const uint32_t titleFace = GetSampleElementColor(c.frame) | 0xFF000000u;
        for (int32_t y = 12; y <= 38; ++y)
            for (int32_t x = 0; x < 800; ++x)
            {
                const uint32_t pixel = frame[size_t(y) * 800 + size_t(x)];
                empty += test::ColorDifference(pixel, emptyBar) < 24;
                // The frame's face beyond its own bar: the other bar showing this screen's frame.
                otherTitle += std::abs(x - c.titleX) > 200 && test::ColorDifference(pixel, titleFace) < 24;
            }
        EXPECT_EQ(empty, 0) << "an empty title bar";
        EXPECT_EQ(otherTitle, 0) << "the other editor's title bar";
        editor->RequestDestroy();
        m_driver.Step(3);
    }
}

// Accept on the options screen with a settings file that cannot be written says so in the message
// strip at the foot of the main menu it returns to (y 430 to 494 of 600, the message layer's own
// place); no button of the menu reaches into that strip.
TEST_F(SmallSightsTest, TheUnsavedOptionsMessageRunsIntoNoMenuButton)
{
    std::unique_ptr<CMessageManager> own;
    if (!CMessageManager::GetRegistered())
        own = std::make_unique<CMessageManager>();
    std::string path;
    ASSERT_NE(GetSettings(), nullptr);
    ASSERT_TRUE(GetSettings()->GetFilePath(path));
    ASSERT_TRUE(std::filesystem::create_directories(path + ".writing"));
    auto* options = new COptions();
    World()->AddLayer(options);
    m_driver.Step(5);
    ASSERT_TRUE(Click(options, "ACCEPT"));
    m_driver.Step(10);
    std::filesystem::remove_all(path + ".writing");
    CMainScreen* menu = FindLayer<CMainScreen>();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(CMessageManager::GetRegistered()->HasVisibleText());
    const std::vector<uint32_t> frame = Frame();
    constexpr int32_t STRIP_TOP = 430, STRIP_BOTTOM = 494;
    for (const char* id : {"BUT_SINGLEPLAYER", "BUT_TWOPLAYERS", "BUT_MINIGAMES", "BUT_OPTIONS", "BUT_CREDITS",
                           "BUT_EXIT"})
    {
        SCOPED_TRACE(id);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(PointOf(menu, id, x, y));
        // The button's face, read off its centre's row beside the caption.
        const uint32_t face = test::DominantColor(frame, 800, 600, x - 110, y, x + 110, y);
        int32_t inStrip = 0;
        for (int32_t py = STRIP_TOP; py <= STRIP_BOTTOM; ++py)
            for (int32_t px = x - 120; px <= x + 120; ++px)
                inStrip += test::ColorDifference(frame[size_t(py) * 800 + size_t(px)], face) < 8;
        EXPECT_EQ(inStrip, 0) << std::hex << face;
    }
}

// A documents folder whose files cannot be written: the high scores and the guests each say so
// once at the foot of the screen and in one line on standard error, however often they are saved;
// the old file stays, and the game goes on with what the player entered.
TEST_F(SmallSightsTest, APlayersFileThatCannotBeWrittenIsSaidOnceOnScreenAndOnStandardError)
{
    std::unique_ptr<CMessageManager> own;
    if (!CMessageManager::GetRegistered())
        own = std::make_unique<CMessageManager>();
    CMessageManager* messages = CMessageManager::GetRegistered();
    ASSERT_NE(messages, nullptr);
    CScoreCard* card = World()->GetScoreCard();
    ASSERT_NE(card, nullptr);
    std::string cardPath, guestPath;
    ASSERT_TRUE(CScoreCard::GetFilePath(cardPath));
    ASSERT_TRUE(GetGuestFilePath(-1, guestPath));
    struct Case
    {
        const char* name;
        std::string path;
        const char* message;
        std::function<void()> save; // saves more than once, as a game does
    };
    const Case cases[] = {
        {"score card", cardPath, SCORE_CARD_NOT_SAVED,
         [&]()
         {
             EXPECT_EQ(card->AddScore(SCORE_TABLE_TV_GAME, 50000000.0, nullptr), 1);
             card->SetInitials(SCORE_TABLE_TV_GAME, 1, "ROX");
             EXPECT_FALSE(card->Save(true));
             EXPECT_EQ(card->GetTopScore(SCORE_TABLE_TV_GAME), 50000000.0) << "the game goes on with it";
         }},
        {"guests", guestPath, GUESTS_NOT_SAVED,
         [&]()
         {
             auto* setup = new CGuestSetup(GAME_MODE_TV_SHOW, -1);
             World()->AddLayer(setup);
             m_driver.Step(3);
             for (int32_t i = 0; i < GUEST_PLACES; ++i)
                 setup->m_guests[i] = CGuest{0, 1, 3 + i};
             setup->SaveGuests();
             setup->SaveGuests();
             setup->RequestDestroy();
         }},
    };
    ASSERT_TRUE(card->Save(true));
    std::filesystem::create_directories(std::filesystem::path(guestPath).parent_path());
    {
        std::ofstream guests(guestPath, std::ios::binary);
        guests << "[Guest1]\r\nMale=false\r\nPersonality=1\r\nProfile=2\r\n";
    }
    const auto read = [](const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        messages->ClearAllMessages();
        const std::string before = read(c.path);
        std::filesystem::permissions(c.path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
        testing::internal::CaptureStderr();
        c.save();
        m_driver.Step(3);
        const std::string said = testing::internal::GetCapturedStderr();
        std::filesystem::permissions(c.path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        const std::string line = "Zentaro: not saved: \"" + c.path + "\" could not be written; ";
        EXPECT_EQ(said.find(line), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        std::string shown;
        if (CUITextField* field = messages->GetField(MESSAGE_FIELD_BOTTOM))
            for (int32_t row = 0; row < field->GetRowCount(); ++row)
                shown += field->GetRow(row);
        std::string once = c.message;
        once.pop_back();
        EXPECT_EQ(shown.find(once), 0u) << shown;
        EXPECT_EQ(shown.find(once, 1), std::string::npos) << "said once on screen: " << shown;
        EXPECT_TRUE(messages->HasVisibleText());
        EXPECT_EQ(read(c.path), before) << "the old file stays";
    }
    messages->ClearAllMessages();
}

} // namespace
