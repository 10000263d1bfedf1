// The prize editors on screen: the real application on the generated data, clicked and typed into
// through the window's input and read back in pixels. A set named by typing, with one prize typed,
// is accepted, the guests are assigned and the customised game's value board draws the set's
// labels; a quantity and a duration prize are accepted into their games the same way. Numbers and
// names typed over what the boxes hold, accented letters typed as the window system's text, and
// what is made before the window closes, are read back from the stored files' bytes.
#include "popups/PopupTestWorld.h"

#include "app/GameApp.h"
#include "app/WorldSeams.h"
#include "core/Files.h"
#include "game/TVShowLogic.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/GuestSetup.h"
#include "screens/ModeSelect.h"
#include "screens/PrizeListEditor.h"
#include "screens/Popups.h"
#include "screens/PrizeSetEditor.h"
#include "platform/sdl/Input.h"
#include "support/ScreenDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{

constexpr const char* BACKGROUND_MESH = "DATA/UI/shell/shell_background/shell_background.mesh";
constexpr int VK_BACK = 8;
constexpr int VK_SPACE = 32;
constexpr int VK_MINUS = 0xBD;
constexpr int VK_PERIOD = 0xBE;
constexpr int VK_END = 35;

class PrizeEditorsOnScreenTest : public ::testing::Test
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
    // One frame per key, or all of them before the next frame, as a fast typist's keys come.
    void Type(const char* keys, bool bOneFrame = false)
    {
        for (const char* c = keys; *c; ++c)
        {
            m_driver.TypeKey(*c == ' '    ? VK_SPACE
                             : *c == '\b' ? VK_BACK
                                          : std::toupper(static_cast<unsigned char>(*c)));
            if (!bOneFrame)
                m_driver.Step();
        }
        if (bOneFrame)
            m_driver.Step();
    }
    // Text as a keyboard under X types it: each ASCII character is its key's press followed by the
    // window system's text of it; any other character comes as text alone (a composed or remapped
    // key that has no key code of its own).
    void TypeText(const char* utf8)
    {
        for (const char* c = utf8; *c;)
        {
            const auto lead = static_cast<unsigned char>(*c);
            size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            const std::string character(c, length);
            if (lead < 0x80)
                m_driver.TypeKey(lead == ' '    ? VK_SPACE
                                 : lead == '\b' ? VK_BACK
                                 : lead == '-'  ? VK_MINUS
                                 : lead == '.'  ? VK_PERIOD
                                                : std::toupper(lead));
            if (lead >= ' ')
                platform::sdl::PushText(character.c_str());
            m_driver.Step();
            c += length;
        }
    }
    std::string ReadUserFile(const std::string& name) const
    {
        std::ifstream in(UserData() + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    template <class T> T* FindLayer()
    {
        for (CGameActionLayer* layer : World()->GetLayers())
            if (auto* found = dynamic_cast<T*>(layer); found && !layer->IsClosing())
                return found;
        return nullptr;
    }
    std::string UserData() const
    {
        std::string folder;
        GetUserDataFolder(folder);
        return folder + "data/";
    }
    // Assigns three guests and accepts, which starts the game of the setup's mode.
    void AcceptGuests(int32_t mode)
    {
        m_driver.Step(3);
        CGuestSetup* setup = FindLayer<CGuestSetup>();
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup->m_gameMode, mode);
        for (int32_t i = 0; i < GUEST_PLACES; ++i)
            ASSERT_TRUE(Click(setup, "BUT_ASSIGN")) << i;
        ASSERT_TRUE(Click(setup, "BUT_ACCEPT"));
        ASSERT_NE(World()->GetGameLogic(), nullptr);
        EXPECT_EQ(World()->GetGameMode(), mode);
    }
    // Pixels of a box around the point, as wide as a value field, that differ between two frames.
    int32_t Changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int32_t x,
                    int32_t y) const
    {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        m_driver.Capture(pixels, width, height);
        int32_t count = 0;
        for (int32_t dy = -6; dy <= 6; ++dy)
            for (int32_t dx = -90; dx <= 90; ++dx)
            {
                const int32_t px = x + dx, py = y + dy;
                if (px < 0 || py < 0 || uint32_t(px) >= width || uint32_t(py) >= height)
                    continue;
                const size_t at = size_t(py) * width + size_t(px);
                if (at < a.size() && at < b.size() && (a[at] & 0xFFFFFF) != (b[at] & 0xFFFFFF))
                    ++count;
            }
        return count;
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

TEST_F(PrizeEditorsOnScreenTest, EveryKeyTypedWithinOneFrameReachesTheSetName)
{
    auto* editor = new CCustomPrizes();
    World()->AddLayer(editor);
    m_driver.Step(3);
    ASSERT_NE(editor->m_mainGroup, nullptr);
    ASSERT_TRUE(Click(editor, "but_CreateSet"));
    ASSERT_EQ(editor->m_nameEntryField->GetState(), UI_STATE_SELECTED);
    // The proposed name erased and a new one typed, Backspaces among the letters, in one frame.
    const std::string erase(FieldFirstLine(editor->m_nameEntryField).size(), '\b');
    Type((erase + "bingx\bo nitr\b\bght").c_str(), true);
    EXPECT_EQ(FieldFirstLine(editor->m_nameEntryField), "bingo night");
}

TEST_F(PrizeEditorsOnScreenTest, ATypedSetIsPlayedOnTheValueBoard)
{
    auto* editor = new CCustomPrizes();
    World()->AddLayer(editor);
    m_driver.Step(3);
    ASSERT_NE(editor->m_mainGroup, nullptr);
    // The first visit brought the built-in sets.
    EXPECT_TRUE(std::filesystem::exists(UserData() + "sets/A_Chores.ini"));

    ASSERT_TRUE(Click(editor, "but_CreateSet"));
    ASSERT_EQ(editor->m_mode, 1);
    ASSERT_EQ(editor->m_nameEntryField->GetState(), UI_STATE_SELECTED);
    for (int32_t i = int32_t(FieldFirstLine(editor->m_nameEntryField).size()); i > 0; --i)
        Type("\b");
    Type("family fun");
    EXPECT_EQ(FieldFirstLine(editor->m_nameEntryField), "family fun");
    ASSERT_TRUE(Click(editor, "but_Create"));
    ASSERT_TRUE(std::filesystem::exists(UserData() + "sets/family fun.ini"));
    EXPECT_EQ(FieldFirstLine(editor->m_setNameField), "family fun");

    // The first prize is being edited: its old text goes, the new one is typed, a click elsewhere
    // ends the edit and saves the set.
    C3DUITextField* first = editor->m_prizeFields[0];
    ASSERT_EQ(first->GetState(), UI_STATE_SELECTED);
    for (int32_t i = int32_t(FieldFirstLine(first).size()); i > 0; --i)
        Type("\b");
    Type("cake");
    ASSERT_TRUE(Click(editor, "titlebar"));
    EXPECT_EQ(first->GetState(), UI_STATE_NORMAL);
    std::ifstream in(UserData() + "sets/family fun.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Prizes]\r\nprize1=cake\r\nprize2=Click to change\r\n"), std::string::npos)
        << text.str();

    ASSERT_TRUE(Click(editor, "BUT_ACCEPT"));
    EXPECT_EQ(World()->GetCustomPrizes()[0].m_label, "cake");
    EXPECT_EQ(World()->GetCustomPrizes()[1].m_label, "Default Prize 2");
    AcceptGuests(GAME_MODE_CUSTOM_PRIZES);

    // The game stands still with its value board in front.
    auto* logic = dynamic_cast<CTVShowLogic*>(World()->GetGameLogic());
    ASSERT_NE(logic, nullptr);
    logic->m_active = false;
    CDealBoard* board = logic->GetDealBoard();
    ASSERT_NE(board, nullptr);
    if (CCaseSelect* cases = logic->GetCaseSelect())
        cases->m_active = false;
    board->m_active = true;
    board->RefreshValueBoard();
    m_driver.Step(3);
    auto* label = dynamic_cast<C3DUITextField*>(ManagerOf(board)->FindElementDeep("textField_0"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(FieldFirstLine(label), "cake");
    EXPECT_EQ(logic->GetPrizeEntry(0).m_label, "cake");
    int32_t x = 0, y = 0;
    ASSERT_TRUE(PointOf(board, "textField_0", x, y));
    const std::vector<uint32_t> withLabel = Frame();
    // Without its text the field's pixels change: what was drawn there was the label.
    for (const char* id : {"textField_0", "textField_0_D"})
        if (auto* field = dynamic_cast<C3DUITextField*>(ManagerOf(board)->FindElementDeep(id)))
            field->ClearLines();
    m_driver.Step(2);
    EXPECT_GT(Changed(withLabel, Frame(), x, y), 10);
}

// A new quantity prize as a quick typist makes it: the name entry has the keyboard as it opens and
// shows in front of the panel; several keys pressed and released between two frames all arrive,
// in order, replacing the prompt; a box typed into and left in the frame of its last key keeps
// what was typed.
TEST_F(PrizeEditorsOnScreenTest, ANewQuantityPrizeIsTypedIntoVisibleBoxesAndTakenAsTheyAreLeft)
{
    auto* editor = new CDurationPrizes();
    editor->m_durationFlag = 0;
    World()->AddLayer(editor);
    m_driver.Step(3);
    ASSERT_NE(editor->m_mainGroup, nullptr);
    ASSERT_NE(editor->m_nameEntryField, nullptr);
    ASSERT_TRUE(Click(editor, "but_CreatePrize"));
    ASSERT_EQ(editor->m_createMode, 1);
    EXPECT_EQ(editor->m_nameEntryField->GetState(), UI_STATE_SELECTED);

    // All keys of the name between two frames.
    for (const char c : std::string("cookies"))
        m_driver.TypeKey(std::toupper(static_cast<unsigned char>(c)));
    m_driver.Step();
    EXPECT_EQ(FieldFirstLine(editor->m_nameEntryField), "cookies");
    m_driver.Step(2);
    EXPECT_EQ(editor->m_edit.m_name, "cookies");

    // The typed name is on screen: without it the box's pixels change.
    int32_t nameX = 0, nameY = 0;
    ASSERT_TRUE(PointOf(editor, "textfield_CustomPrizes_Popup", nameX, nameY));
    const std::vector<uint32_t> withName = Frame();
    editor->m_nameEntryField->ClearLines();
    m_driver.Step(2);
    EXPECT_GT(Changed(withName, Frame(), nameX + 40, nameY), 10);
    editor->m_nameEntryField->AppendText("cookies", true);
    m_driver.Step(2);

    // The minimum: clicked, emptied and typed, then left by pressing Create in the same frame.
    ASSERT_TRUE(Click(editor, "textfield_AmountMin"));
    ASSERT_EQ(editor->m_amountMinField->GetState(), UI_STATE_SELECTED);
    for (int32_t i = 0; i < 8; ++i)
        m_driver.TypeKey(VK_BACK);
    for (const char c : std::string("75"))
        m_driver.TypeKey(c);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(PointOf(editor, "but_Create", x, y));
    m_driver.MoveTo(x, y);
    m_driver.Press();
    m_driver.Step();
    m_driver.Release();
    m_driver.Step(3);
    EXPECT_EQ(editor->m_createMode, 0);
    ASSERT_FALSE(editor->m_prizes.empty());
    EXPECT_EQ(editor->m_prizes.back().m_name, "cookies");
    EXPECT_EQ(editor->m_prizes.back().m_minAmount, 75.0);
}

// Numbers typed into the boxes of a new prize, each box clicked while it holds the shown prize's
// value: what is typed replaces it; a time part keeps two characters and digits; one that is no
// number from 0 to 99 is held at the range's end; an amount keeps seven characters and digits, and
// one below 0 is refused. Whatever was cut, refused or held is said on a message with the value kept
// once the box is left; the stored list holds exactly the values kept. A box left by a click into
// another has its message shown over that one: once the message is closed, a click into that box
// is its first, and what is typed still replaces its value.
TEST_F(PrizeEditorsOnScreenTest, NumbersTypedIntoTheBoxesReplaceTheirValuesAndAreStoredInRange)
{
    struct Case
    {
        const char* field;
        const char* typed;
        const char* shown;  // what the box holds once left
        const char* stored; // the key's line in the stored list; null when a later row changes it
        const char* said;   // the message once the box is left; null for none
        // The box clicked to leave this one, which the next row clicks again once the message is
        // closed; null for a click on the title bar.
        const char* leftInto = nullptr;
    };
    const std::vector<Case> durations = {
        {"textfield_timemin_mins", "30", "30", "MinMinutes=30\r\n", nullptr},
        {"textfield_timemax_hrs", "10", "10", nullptr, nullptr},
        {"textfield_timemax_hrs", "100", "10", "MaxHours=10\r\n",
         "Days, hours, minutes and seconds take whole numbers from 0 to 99: 10 was kept."},
        {"textfield_timemax_secs", "120", "12", "MaxSeconds=12\r\n",
         "Days, hours, minutes and seconds take whole numbers from 0 to 99: 12 was kept."},
        {"textfield_timemin_days", "-1", "0", "MinDays=0\r\n",
         "Days, hours, minutes and seconds take whole numbers from 0 to 99: 0 was kept."},
        {"textfield_timemax_mins", "150", "15", nullptr,
         "Days, hours, minutes and seconds take whole numbers from 0 to 99: 15 was kept."},
        {"textfield_timemax_mins", "7q", "7", "MaxMinutes=7\r\n",
         "Days, hours, minutes and seconds take digits only: 7 was kept."},
        {"textfield_timemax_days", "2.5", "2", "MaxDays=2\r\n",
         "Days, hours, minutes and seconds take whole numbers from 0 to 99: 2 was kept."},
        {"textfield_timemin_secs", "ab", "0", nullptr,
         "Days, hours, minutes and seconds take digits only: 0 was kept."},
        {"textfield_timemin_secs", "07", "07", "MinSeconds=7\r\n", nullptr},
    };
    const std::vector<Case> amounts = {
        {"textfield_AmountMin", "10", "10", nullptr, nullptr},
        {"textfield_AmountMin", "4x2", "42", "MinAmount=42.000000\r\n",
         "Amounts take digits only: 42 was kept."},
        {"textfield_AmountMax", "250", "250", nullptr, nullptr},
        {"textfield_AmountMin", "-5", "42", nullptr, "Amounts cannot be below 0: 42 was kept.",
         "textfield_AmountMax"},
        {"textfield_AmountMax", "123456789", "1234567", "MaxAmount=1234567.000000\r\n",
         "Amounts take at most 7 characters: 1234567 was kept."},
    };
    for (int32_t flag : {1, 0})
    {
        SCOPED_TRACE(flag);
        auto* editor = new CDurationPrizes();
        editor->m_durationFlag = flag;
        World()->AddLayer(editor);
        m_driver.Step(3);
        ASSERT_NE(editor->m_mainGroup, nullptr);
        // The prize shown is the list's first; the new one starts as its copy (1 hour or 1 to 52).
        ASSERT_TRUE(Click(editor, "but_CreatePrize"));
        TypeText("nap");
        for (const Case& c : flag ? durations : amounts)
        {
            SCOPED_TRACE(std::string(c.field) + " " + c.typed);
            ASSERT_TRUE(Click(editor, c.field));
            auto* field = dynamic_cast<C3DUITextField*>(ManagerOf(editor)->FindElementDeep(c.field));
            ASSERT_NE(field, nullptr);
            ASSERT_EQ(field->GetState(), UI_STATE_SELECTED);
            EXPECT_FALSE(FieldFirstLine(field).empty()) << "the box holds a value before it is typed over";
            TypeText(c.typed);
            EXPECT_EQ(FindLayer<CMessagePopup>(), nullptr) << "nothing is said while the box is edited";
            // Left by a click elsewhere on the screen: on the editor's title bar, or into another box.
            ASSERT_TRUE(Click(editor, c.leftInto ? c.leftInto : "node_titlebar"));
            EXPECT_NE(field->GetState(), UI_STATE_SELECTED);
            m_driver.Step(2);
            EXPECT_EQ(FieldFirstLine(field), c.shown);
            CMessagePopup* message = FindLayer<CMessagePopup>();
            EXPECT_EQ(message ? message->m_message : std::string(), c.said ? c.said : "");
            World()->CloseAllPopups();
            m_driver.Step(2);
            EXPECT_EQ(FindLayer<CMessagePopup>(), nullptr) << "said once";
        }
        ASSERT_TRUE(Click(editor, "but_Create"));
        EXPECT_EQ(editor->m_prizes.back().m_name, "nap");
        ASSERT_TRUE(Click(editor, "BUT_BACK"));
        const std::string stored = ReadUserFile(flag ? "DurationSets.ini" : "AmountSets.ini");
        const size_t section = stored.find("\r\nName=nap\r\n");
        ASSERT_NE(section, std::string::npos) << stored;
        for (const Case& c : flag ? durations : amounts)
            if (c.stored)
            {
                EXPECT_NE(stored.find(c.stored, section), std::string::npos) << c.stored << stored;
            }
        if (CCustomGames* games = FindLayer<CCustomGames>())
            games->RequestDestroy();
        m_driver.Step(3);
    }
}

// Names as a player types them: a second new set's name replaces the name the entry proposes;
// accented letters, typed as the window system's UTF-8 text, are stored as the code page's bytes
// that the fonts draw; a prize field that reads "Click to change" takes what is typed in its place.
TEST_F(PrizeEditorsOnScreenTest, TypedNamesReplaceTheProposalAndKeepTheirAccents)
{
    auto* editor = new CCustomPrizes();
    World()->AddLayer(editor);
    m_driver.Step(3);
    ASSERT_NE(editor->m_mainGroup, nullptr);
    struct Case
    {
        const char* typed;
        const char* file;    // the set's file name, as stored
        const char* setName; // its name line
    };
    const Case cases[] = {
        {"family fun", "family fun.ini", "SetName=family fun\r\n"},
        {"holiday set", "holiday set.ini", "SetName=holiday set\r\n"},
        // The euro sign is no letter for a name; the last character is none the code page holds.
        {"th\xC3\xA9\xC3\xA2tre\xE2\x82\xAC\xE4\xB8\xAD", "th\xE9\xE2tre.ini", "SetName=th\xE9\xE2tre\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Click(editor, "but_CreateSet"));
        ASSERT_EQ(editor->m_nameEntryField->GetState(), UI_STATE_SELECTED);
        TypeText(c.typed);
        ASSERT_TRUE(Click(editor, "but_Create"));
        ASSERT_TRUE(std::filesystem::exists(UserData() + "sets/" + c.file)) << FieldFirstLine(editor->m_setNameField);
        EXPECT_EQ(ReadUserFile(std::string("sets/") + c.file).rfind(std::string("[SetName]\r\n") + c.setName, 0), 0u);
        // The new set's first prize has the keyboard.
        ASSERT_EQ(editor->m_prizeFields[0]->GetState(), UI_STATE_SELECTED);
        ASSERT_TRUE(Click(editor, "titlebar"));
    }
    // A prize reading "Click to change", clicked and typed over.
    ASSERT_TRUE(Click(editor, "textfield_1"));
    TypeText("cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e");
    ASSERT_TRUE(Click(editor, "titlebar"));
    const std::string stored = ReadUserFile("sets/th\xE9\xE2tre.ini");
    EXPECT_NE(stored.find("prize1=Click to change\r\nprize2=cr\xE8me br\xFBl\xE9" "e\r\n"), std::string::npos) << stored;
}

// A click on the new prize's panel beside its boxes, before the name is typed, leaves the keyboard
// with the name: the prize is stored under the typed name.
// What a box proposes (the new prize's "Enter Prize", the new set's "Foot Rub", a new set's first
// "Click to change") has the keyboard as the box opens; a player clicks into it before typing, and
// what is typed still replaces it. A second click into the box places the caret to edit its text.
TEST_F(PrizeEditorsOnScreenTest, AProposalClickedIntoGivesWayToWhatIsTyped)
{
    const auto clickAndType = [&](CGameActionLayer* layer, C3DUITextField* field, const char* id, const char* typed)
    {
        EXPECT_EQ(field->GetState(), UI_STATE_SELECTED) << id;
        EXPECT_TRUE(Click(layer, id)) << id;
        TypeText(typed);
        return FieldFirstLine(field);
    };
    auto* prizes = new CDurationPrizes();
    prizes->m_durationFlag = 1;
    World()->AddLayer(prizes);
    m_driver.Step(3);
    ASSERT_NE(prizes->m_mainGroup, nullptr);
    ASSERT_TRUE(Click(prizes, "but_CreatePrize"));
    ASSERT_EQ(FieldFirstLine(prizes->m_nameEntryField), PRIZE_ENTER_NAME);
    EXPECT_EQ(clickAndType(prizes, prizes->m_nameEntryField, "textfield_CustomPrizes_Popup", "nap"), "nap");
    ASSERT_TRUE(Click(prizes, "but_Create"));
    ASSERT_TRUE(Click(prizes, "BUT_BACK"));
    EXPECT_NE(ReadUserFile("DurationSets.ini").find("\r\nName=nap\r\n"), std::string::npos);
    if (CCustomGames* games = FindLayer<CCustomGames>())
        games->RequestDestroy();
    m_driver.Step(3);

    auto* sets = new CCustomPrizes();
    World()->AddLayer(sets);
    m_driver.Step(3);
    ASSERT_NE(sets->m_mainGroup, nullptr);
    for (const char* name : {"golf", "hike"})
    {
        ASSERT_TRUE(Click(sets, "but_CreateSet"));
        if (std::string(name) == "hike")
        {
            ASSERT_EQ(FieldFirstLine(sets->m_nameEntryField), PRIZE_SET_DEFAULT_NAME);
        }
        EXPECT_EQ(clickAndType(sets, sets->m_nameEntryField, "textfield_CustomPrizes_Popup", name), name);
        ASSERT_TRUE(Click(sets, "but_Create"));
        ASSERT_EQ(FieldFirstLine(sets->m_setNameField), name);
        ASSERT_EQ(FieldFirstLine(sets->m_prizeFields[0]), PRIZE_SET_EMPTY_PRIZE);
        EXPECT_EQ(clickAndType(sets, sets->m_prizeFields[0], "textfield_0", "spa"), "spa");
        // Clicked again: the caret goes where the click is, after the short text, and typing adds.
        EXPECT_EQ(clickAndType(sets, sets->m_prizeFields[0], "textfield_0", "s"), "spas");
        ASSERT_TRUE(Click(sets, "titlebar"));
        const std::string stored = ReadUserFile(std::string("sets/") + name + ".ini");
        EXPECT_EQ(stored.rfind(std::string("[SetName]\r\nSetName=") + name +
                                   "\r\n[Prizes]\r\nprize1=spas\r\nprize2=Click to change\r\n",
                               0),
                  0u)
            << stored;
    }
}

// Typing into a prize that holds a name: the first click into its box makes what is typed replace
// the name; a second click places the caret, which is drawn there at once, and what is typed goes
// in where it stands. The caret is read off the screen as the pixels that its drawing changes.
TEST_F(PrizeEditorsOnScreenTest, AClickIntoAPrizeReplacesItAndASecondPlacesAVisibleCaret)
{
    auto* editor = new CCustomPrizes();
    World()->AddLayer(editor);
    m_driver.Step(3);
    ASSERT_NE(editor->m_mainGroup, nullptr);
    C3DUITextField* field = editor->m_prizeFields[0];
    ASSERT_NE(field, nullptr);
    struct Case
    {
        int32_t clicks;
        const char* held;
    };
    const Case cases[] = {{1, "Pizza Night"}, {1, "Thing 1"}, {2, "Pizza Night"}, {2, "Thing 1"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.clicks) + " " + c.held);
        field->ClearLines();
        field->AppendText(c.held, true);
        m_driver.Step(2);
        for (int32_t i = 0; i < c.clicks; ++i)
            ASSERT_TRUE(Click(editor, "textfield_0"));
        ASSERT_EQ(field->GetState(), UI_STATE_SELECTED);
        const int32_t column = field->m_caretColumn;
        int32_t x = 0, y = 0;
        ASSERT_TRUE(PointOf(editor, "textfield_0", x, y));
        // The first pixel of the prize's row, left to right, that differs between two frames.
        const auto firstChange = [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
        {
            constexpr int32_t WIDTH = 800;
            for (int32_t px = std::max(x - 140, 0); px <= std::min(x + 140, WIDTH - 1); ++px)
                for (int32_t py = y - 8; py <= y + 8; ++py)
                    if (const size_t at = size_t(py) * WIDTH + size_t(px);
                        at < a.size() && at < b.size() && (a[at] & 0xFFFFFF) != (b[at] & 0xFFFFFF))
                        return px;
            return -1;
        };
        std::vector<uint32_t> hidden;
        int32_t caretX = -1;
        if (c.clicks == 2)
        {
            // The caret as drawn now, and the same frame without it.
            const std::vector<uint32_t> shown = Frame();
            field->m_caretShown = false;
            field->m_caretTimer = 10.0f;
            m_driver.Step();
            hidden = Frame();
            field->m_caretTimer = 0.0f;
            uint32_t width = 0, height = 0;
            std::vector<uint32_t> pixels;
            ASSERT_TRUE(m_driver.Capture(pixels, width, height));
            ASSERT_EQ(width, 800u);
            // Within the prize's row: the caret is the only thing that changes there.
            int32_t left = int32_t(width), right = -1, top = int32_t(height), bottom = -1;
            for (int32_t py = y - 8; py <= y + 8; ++py)
                for (int32_t px = std::max(x - 140, 0); px <= std::min(x + 140, int32_t(width) - 1); ++px)
                {
                    const size_t at = size_t(py) * width + size_t(px);
                    if ((shown[at] & 0xFFFFFF) == (hidden[at] & 0xFFFFFF))
                        continue;
                    left = std::min(left, px);
                    right = std::max(right, px);
                    top = std::min(top, py);
                    bottom = std::max(bottom, py);
                }
            ASSERT_GE(right, 0) << "no caret drawn";
            EXPECT_LE(right - left, 2) << "a thin upright line";
            EXPECT_EQ(top, y - 8) << "as tall as the line of text";
            EXPECT_EQ(bottom, y + 8);
            caretX = left;
            EXPECT_EQ(firstChange(shown, hidden), caretX);
        }
        TypeText("pasta");
        // What is typed goes in where the caret was drawn.
        if (c.clicks == 2)
        {
            EXPECT_NEAR(firstChange(hidden, Frame()), caretX, 3);
        }
        const std::string held = c.held;
        EXPECT_EQ(FieldFirstLine(field),
                  c.clicks == 1 ? std::string("pasta") : held.substr(0, size_t(column)) + "pasta" + held.substr(size_t(column)));
        ASSERT_TRUE(Click(editor, "titlebar"));
    }
}

TEST_F(PrizeEditorsOnScreenTest, ANameTypedAfterAClickOnThePanelNamesThePrize)
{
    auto* editor = new CDurationPrizes();
    editor->m_durationFlag = 1;
    World()->AddLayer(editor);
    m_driver.Step(3);
    ASSERT_NE(editor->m_mainGroup, nullptr);
    ASSERT_TRUE(Click(editor, "but_CreatePrize"));
    ASSERT_TRUE(Click(editor, "node_amountTime"));
    TypeText("siesta");
    EXPECT_EQ(FieldFirstLine(editor->m_nameEntryField), "siesta");
    // A time box typed into, a curve chosen, then more of the box's number.
    ASSERT_TRUE(Click(editor, "textfield_timemax_mins"));
    TypeText("4");
    ASSERT_TRUE(Click(editor, "CheckBox02"));
    TypeText("5");
    ASSERT_TRUE(Click(editor, "but_Create"));
    ASSERT_TRUE(Click(editor, "BUT_BACK"));
    const std::string stored = ReadUserFile("DurationSets.ini");
    EXPECT_NE(stored.find("\r\nName=siesta\r\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("MaxMinutes=45\r\n"), std::string::npos) << stored;
}

// The window closed from an editor: the program's quit message, then its ending as the game's loop
// ends it. A duration prize created, and a prize being typed into a set, are in the stored files.
TEST_F(PrizeEditorsOnScreenTest, ADurationPrizeCreatedIsStoredWhenTheWindowCloses)
{
    auto* editor = new CDurationPrizes();
    editor->m_durationFlag = 1;
    World()->AddLayer(editor);
    m_driver.Step(3);
    ASSERT_NE(editor->m_mainGroup, nullptr);
    const size_t before = editor->m_prizes.size();
    ASSERT_TRUE(Click(editor, "but_CreatePrize"));
    TypeText("back rub");
    ASSERT_TRUE(Click(editor, "but_Create"));
    ASSERT_EQ(editor->m_prizes.size(), before + 1);
    ASSERT_TRUE(platform::sdl::PushQuit());
    m_driver.Step();
    ASSERT_TRUE(m_driver.QuitPosted());
    // What the game's loop does on the quit message.
    m_driver.GetApp()->Shutdown();
    const std::string stored = ReadUserFile("DurationSets.ini");
    const std::string count = "[LAST_PRIZE_PLAYED]\r\nPrizeNum=" + std::to_string(before) +
                              "\r\n[NUM_PRIZES]\r\nNUM=" + std::to_string(before + 1) + "\r\n";
    EXPECT_NE(stored.find(count), std::string::npos) << stored;
    EXPECT_NE(stored.find("[Prize" + std::to_string(before) + "]\r\nName=back rub\r\n"), std::string::npos) << stored;
}

TEST_F(PrizeEditorsOnScreenTest, APrizeBeingTypedIntoASetIsStoredWhenTheWindowCloses)
{
    auto* editor = new CCustomPrizes();
    World()->AddLayer(editor);
    m_driver.Step(3);
    ASSERT_NE(editor->m_mainGroup, nullptr);
    ASSERT_TRUE(Click(editor, "textfield_0"));
    m_driver.TypeKey(VK_END);
    for (size_t i = FieldFirstLine(editor->m_prizeFields[0]).size(); i > 0; --i)
        TypeText("\b");
    TypeText("breakfast");
    ASSERT_LT(editor->m_currentSet, int32_t(editor->m_sets.size()));
    const std::string path = editor->m_sets[size_t(editor->m_currentSet)].m_path;
    ASSERT_TRUE(platform::sdl::PushQuit());
    m_driver.Step();
    ASSERT_TRUE(m_driver.QuitPosted());
    m_driver.GetApp()->Shutdown();
    std::ifstream in(path, std::ios::binary);
    std::stringstream set;
    set << in.rdbuf();
    EXPECT_NE(set.str().find("[Prizes]\r\nprize1=breakfast\r\n"), std::string::npos) << set.str();
}

TEST_F(PrizeEditorsOnScreenTest, QuantityAndDurationPrizesStartTheirGames)
{
    struct Case
    {
        int32_t flag;
        int32_t mode;
        const char* first;
        const char* last;
    };
    for (const Case& c : {Case{0, GAME_MODE_QUANTITY_PRIZE, "1 Jellybeans", "52 Jellybeans"},
                          Case{1, GAME_MODE_DURATION_PRIZE, "Foot rub - 00:00", "Foot rub - 01:00:00"}})
    {
        SCOPED_TRACE(c.mode);
        auto* editor = new CDurationPrizes();
        editor->m_durationFlag = c.flag;
        World()->AddLayer(editor);
        m_driver.Step(3);
        ASSERT_NE(editor->m_mainGroup, nullptr);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(PointOf(editor, "textfield_25", x, y));
        ASSERT_TRUE(Click(editor, "BUT_ACCEPT"));
        EXPECT_EQ(World()->GetCustomPrizes()[0].m_label, c.first);
        EXPECT_EQ(World()->GetCustomPrizes()[25].m_label, c.last);
        EXPECT_TRUE(std::filesystem::exists(UserData() + (c.flag ? "DurationSets.ini" : "AmountSets.ini")));
        AcceptGuests(c.mode);
        World()->EndGame(nullptr);
        m_driver.Step(3);
    }
}

} // namespace
