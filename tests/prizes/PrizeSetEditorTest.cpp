// The prize-set editor over its generated mesh: the first-visit copy of the built-in sets, the set
// list and its buttons, set files byte for byte as edits save them, creating and deleting sets, bad
// and missing set files, failed saves, and accepting a set into the world's custom prizes.
#include "popups/PopupTestWorld.h"

#include "anim/AnimationInfo.h"
#include "app/Settings.h"
#include "core/IniFile.h"
#include "mesh/MeshInstance.h"
#include "screens/GuestSetup.h"
#include "screens/ModeSelect.h"
#include "screens/Popups.h"
#include "screens/PrizeListEditor.h"
#include "screens/PrizeSetEditor.h"
#define TEST_READ_ONLY_FOLDER_WRAPPERS
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

// Windows virtual-key code of Backspace. Type sends it with a character value of 0.
constexpr int32_t VK_BACK = 8;

// The expected file, written out independently of the editor.
std::string SetFile(const std::string& name, const std::vector<std::string>& prizes)
{
    // Every line ends in CR LF and no blank line parts the sections, because the tests compare
    // whole files byte for byte.
    std::string text = "[SetName]\r\nSetName=" + name + "\r\n[Prizes]\r\n";
    // The vector counts from 0 and the keys from 1, so prizes[25] is written as prize26.
    for (size_t i = 0; i < prizes.size(); ++i)
        text += "prize" + std::to_string(i + 1) + "=" + prizes[i] + "\r\n";
    return text;
}

// Gives the 26 prizes a full set holds, numbered from 1: Numbered("b") runs from b1 to b26. The
// word tells which set a field was filled from.
std::vector<std::string> Numbered(const char* word)
{
    std::vector<std::string> prizes;
    for (int32_t i = 1; i <= 26; ++i)
        prizes.push_back(word + std::to_string(i));
    return prizes;
}

class PrizeSetEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Visited already, so the folder holds only what a test puts there.
        m_settings.m_customPrizesVisited = 1;
        // The settings are installed by address, so a test may still change m_settings before it
        // opens a screen, and can read back what the screen wrote there.
        SetSettings(&m_settings);
    }
    // Takes the pointer back before the fixture, and m_settings with it, is destroyed.
    void TearDown() override { SetSettings(nullptr); }

    CKWBWorld& World() { return m_world.World(); }
    // The result ends in a slash, so callers append a bare file name.
    std::string Sets() const { return m_world.UserData() + "sets/"; }
    void WriteSet(const std::string& file, const std::string& bytes) const
    {
        // An output stream does not create folders, so the folder has to exist first.
        std::filesystem::create_directories(Sets());
        // Binary mode keeps the CR LF pairs and odd bytes as given. The stream is a temporary, so
        // the file is closed and complete when the statement ends.
        std::ofstream(Sets() + file, std::ios::binary | std::ios::trunc) << bytes;
    }
    // A file that cannot be opened reads as an empty string. Tests that care whether a file is
    // there ask std::filesystem::exists instead.
    std::string ReadSet(const std::string& file) const
    {
        std::ifstream in(Sets() + file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Adds the editor without a tick. Tests read m_sets and the fields straight afterwards, so the
    // list must be loaded by the time AddLayer returns.
    CCustomPrizes* Open()
    {
        auto* screen = new CCustomPrizes();
        World().AddLayer(screen);
        return screen;
    }
    bool Press(CGameActionLayer* layer, const char* id)
    {
        // The result tells whether the button took the press. The tick after it lets the layer act
        // on the press before the test looks at anything.
        const bool pressed = test::PopupTestWorld::Press(layer, id);
        m_world.Tick();
        return pressed;
    }
    static std::string Text(const C3DUITextField* field) { return FieldFirstLine(field); }
    // Replaces the text directly, past HandleInput, so what the keyboard filter would refuse can
    // still be put into a field. Type goes through the filter.
    static void SetText(C3DUITextField* field, const std::string& text)
    {
        field->ClearLines();
        field->AppendText(text.c_str(), true);
    }
    // Clicks into the field, replaces its text and leaves it, a tick for each.
    void Edit(CCustomPrizes* screen, int32_t prize, const std::string& text)
    {
        C3DUITextField* field = screen->m_prizeFields[prize];
        // The editor notices a change of state on a tick. Without the tick between selecting and
        // leaving, it would never see the field being edited.
        field->SetState(UI_STATE_SELECTED);
        m_world.Tick();
        SetText(field, text);
        // Leaving the field, followed by a tick, is what sets off the save.
        field->SetState(UI_STATE_NORMAL);
        m_world.Tick();
    }
    // Key presses with the virtual-key code of each character of a US keyboard.
    static void Type(C3DUITextField* field, const std::string& keys)
    {
        for (char c : keys)
        {
            // Letters, digits and the blank have their upper-case character value as key code: 'k'
            // gives 75. The cast is needed because toupper is undefined for negative values.
            int32_t key = std::toupper(static_cast<unsigned char>(c));
            // Punctuation needs its own codes, since its character values are other keys: '\'' is
            // 39, the right arrow, and '.' is 46, Delete.
            switch (c)
            {
            case '\b':
                key = VK_BACK;
                break;
            case '\'':
                key = 222;
                break;
            case '-':
                key = 189;
                break;
            case '.':
                key = 190;
                break;
            case '/':
                key = 191;
                break;
            case '[':
                key = 219;
                break;
            case ']':
                key = 221;
                break;
            case '!':
                // On a US keyboard '!' is typed on the 1 key, so the key code is that of '1' while
                // the character stays '!'.
                key = '1';
                break;
            default:
                break;
            }
            CInputEvent event;
            event.m_code = 0;
            // The event carries the key code in m_x and the character in m_y: '[' goes out as 219
            // and 91.
            event.m_x = float(key);
            event.m_y = c == '\b' ? 0.0f : float(static_cast<unsigned char>(c));
            field->HandleInput(event);
        }
    }
    // A null element gives -1 instead of being dereferenced, so the test fails on a comparison
    // rather than crashing.
    static int32_t State(C3DUIElement* element) { return element ? element->GetState() : -1; }
    CMessagePopup* Message()
    {
        // A closed popup can stay among the layers for a while, so closing ones are skipped;
        // otherwise an old message would be taken for a new one. Null means no message is open.
        for (CGameActionLayer* layer : World().GetLayers())
            if (auto* popup = dynamic_cast<CMessagePopup*>(layer); popup && !layer->IsClosing())
                return popup;
        return nullptr;
    }
    template <class T> T* FindLayer()
    {
        // Finds the first layer of the type that is not closing. A screen that has been told to
        // close therefore counts as gone, even while it is still listed.
        for (CGameActionLayer* layer : World().GetLayers())
            if (auto* found = dynamic_cast<T*>(layer); found && !layer->IsClosing())
                return found;
        return nullptr;
    }

    // Declared before m_world, so it is destroyed after it.
    CGameSettings m_settings;
    test::PopupTestWorld m_world;
};

TEST_F(PrizeSetEditorTest, TheFirstVisitCopiesTheBuiltInSetsOnceAndNeverOverwrites)
{
    // Undoes the value from SetUp, so that this opening is the first visit.
    m_settings.m_customPrizesVisited = 0;
    // Has the file name of a built-in set but other contents, so an overwriting copy would show.
    WriteSet("A_Chores.ini", SetFile("Mine", Numbered("mine")));
    CCustomPrizes* screen = Open();
    EXPECT_EQ(m_settings.m_customPrizesVisited, 1);
    EXPECT_EQ(ReadSet("A_Chores.ini"), SetFile("Mine", Numbered("mine")));
    for (const char* name : {"B_Couples.ini", "D_Parent to child.ini", "E_New Parents.ini"})
        EXPECT_EQ(ReadSet(name), m_world.Folder().ReadFile(std::string("data/sets/") + name)) << name;
    // The file written above plus three copies. A_Chores.ini counts as built in although its
    // contents are the test's own, so the file name decides, not what is inside.
    ASSERT_EQ(screen->m_sets.size(), 4u);
    for (const CPrizeSetEntry& entry : screen->m_sets)
        EXPECT_EQ(entry.m_custom, 0) << entry.m_path;
    // The four built-in sets never offer deletion.
    for (int32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(State(screen->m_deleteSetButton), UI_STATE_HIDDEN) << i;
        // The result is ignored because the fourth press comes on the last set, where there is no
        // right arrow to take it.
        Press(screen, "BUT_ARROW_R");
    }
    // The screen has to go before the second visit, which now finds the visited flag at 1 and must
    // not bring the removed set back.
    screen->RequestDestroy();
    m_world.Tick();

    std::filesystem::remove(Sets() + "B_Couples.ini");
    Open();
    EXPECT_FALSE(std::filesystem::exists(Sets() + "B_Couples.ini"));
}

TEST_F(PrizeSetEditorTest, AnEmptyFolderGetsTheDefaultSet)
{
    CCustomPrizes* screen = Open();
    // The folder was marked as visited, so no built-in set is copied and the editor has to make a
    // set of its own to have something to show.
    EXPECT_EQ(ReadSet("default.ini"), SetFile("default", Numbered("prize")));
    ASSERT_EQ(screen->m_sets.size(), 1u);
    EXPECT_EQ(screen->m_sets[0].m_custom, 1);
    EXPECT_EQ(Text(screen->m_prizeFields[25]), "prize26");
    EXPECT_EQ(Text(screen->m_setNameField), "default");
    // One set: no arrows; a set of the players' own may be deleted.
    EXPECT_EQ(State(screen->m_leftArrow), UI_STATE_HIDDEN);
    EXPECT_EQ(State(screen->m_rightArrow), UI_STATE_HIDDEN);
    EXPECT_EQ(State(screen->m_deleteSetButton), UI_STATE_NORMAL);
}

TEST_F(PrizeSetEditorTest, TheListIsSortedWithoutCaseAndTheArrowsHideAtItsEnds)
{
    // The order tells the two ways of sorting apart: by plain character values 'C' (67) would come
    // before 'b' (98), without case b.ini comes first.
    WriteSet("b.ini", SetFile("b", Numbered("b")));
    WriteSet("E_New Parents.ini", SetFile("Parents", Numbered("p")));
    WriteSet("C.ini", SetFile("C", Numbered("c")));
    CCustomPrizes* screen = Open();
    ASSERT_EQ(screen->m_sets.size(), 3u);
    EXPECT_EQ(screen->m_sets[0].m_path, Sets() + "b.ini");
    EXPECT_EQ(screen->m_sets[1].m_path, Sets() + "C.ini");
    EXPECT_EQ(screen->m_sets[2].m_custom, 0);
    // One press and what must show after it: the set's name and the states of the left arrow, the
    // right arrow and the delete button. A null button checks the screen as it opened.
    struct Step
    {
        const char* button;
        const char* name;
        int32_t left, right, remove;
    };
    // Walks the indices 0, 1, 2 and back to 1. The third set is a built-in one, so the delete
    // button hides there and must return on the way back.
    const Step steps[] = {
        {nullptr, "b", UI_STATE_HIDDEN, UI_STATE_NORMAL, UI_STATE_NORMAL},
        {"BUT_ARROW_R", "C", UI_STATE_NORMAL, UI_STATE_NORMAL, UI_STATE_NORMAL},
        {"BUT_ARROW_R", "Parents", UI_STATE_NORMAL, UI_STATE_HIDDEN, UI_STATE_HIDDEN},
        {"BUT_ARROW_L", "C", UI_STATE_NORMAL, UI_STATE_NORMAL, UI_STATE_NORMAL},
    };
    for (const Step& step : steps)
    {
        if (step.button)
        {
            ASSERT_TRUE(Press(screen, step.button));
        }
        EXPECT_EQ(Text(screen->m_setNameField), step.name);
        EXPECT_EQ(State(screen->m_leftArrow), step.left) << step.name;
        EXPECT_EQ(State(screen->m_rightArrow), step.right) << step.name;
        EXPECT_EQ(State(screen->m_deleteSetButton), step.remove) << step.name;
    }
    // The walk ended on C, so the prizes must have followed the name back.
    EXPECT_EQ(Text(screen->m_prizeFields[0]), "c1");
}

// The set name is shown, never typed into: nothing on the screen offers to edit it.
TEST_F(PrizeSetEditorTest, TheSetNameIsNotOfferedAsAButton)
{
    WriteSet("b.ini", SetFile("b", Numbered("b")));
    CCustomPrizes* screen = Open();
    ASSERT_NE(screen->m_mainGroup, nullptr);
    // Searches the whole tree under the main group, so a button nested deeper would be found too.
    EXPECT_EQ(screen->m_mainGroup->FindElementDeep("BUT_SETNAME"), nullptr);
    EXPECT_EQ(Text(screen->m_setNameField), "b");
    EXPECT_FALSE(test::PopupTestWorld::Press(screen, "BUT_SETNAME"));
}

TEST_F(PrizeSetEditorTest, EditsSaveWithParenthesesAndEmptiedPrizesAsClickToChange)
{
    WriteSet("Mine.ini", SetFile("Mine", Numbered("m")));
    CCustomPrizes* screen = Open();
    // Square brackets mark sections in an INI file. Each one becomes a parenthesis, paired or not,
    // both in the file and in the field.
    Edit(screen, 2, "Go [to] bed]");
    std::vector<std::string> expected = Numbered("m");
    expected[2] = "Go (to) bed)";
    EXPECT_EQ(ReadSet("Mine.ini"), SetFile("Mine", expected));
    EXPECT_EQ(Text(screen->m_prizeFields[2]), "Go (to) bed)");

    Edit(screen, 4, "");
    expected[4] = "Click to change";
    EXPECT_EQ(ReadSet("Mine.ini"), SetFile("Mine", expected));
    EXPECT_EQ(Text(screen->m_prizeFields[4]), "Click to change");

    // A prize is cut to 22 characters while it is edited.
    Edit(screen, 6, "abcdefghijklmnopqrstuvwxyz");
    // Edit leaves the field without a tick while the long text is in it, so the field is selected
    // again and ticked. Of the 26 letters, a to v remain.
    screen->m_prizeFields[6]->SetState(UI_STATE_SELECTED);
    m_world.Tick();
    EXPECT_EQ(Text(screen->m_prizeFields[6]), "abcdefghijklmnopqrstuv");
}

TEST_F(PrizeSetEditorTest, TwoPrizesLeftInOneTickSaveOnce)
{
    WriteSet("Mine.ini", SetFile("Mine", Numbered("m")));
    CCustomPrizes* screen = Open();
    // Both fields are selected before the tick, so two edits are open at once and m_editingCount
    // must reach 2.
    for (int32_t i : {0, 1})
        screen->m_prizeFields[i]->SetState(UI_STATE_SELECTED);
    m_world.Tick();
    EXPECT_EQ(screen->m_editingCount, 2);
    SetText(screen->m_prizeFields[0], "first");
    SetText(screen->m_prizeFields[1], "second");
    // The write fails, so that each save says so once.
    std::filesystem::create_directory(Sets() + "Mine.ini.writing");
    test::LogCapture log;
    for (int32_t i : {0, 1})
        screen->m_prizeFields[i]->SetState(UI_STATE_NORMAL);
    // Both edits end in the first tick. The second would show a save that is repeated later.
    m_world.Tick();
    m_world.Tick();
    size_t saves = 0;
    for (size_t at = log.Text().find("could not be saved"); at != std::string::npos;
         at = log.Text().find("could not be saved", at + 1))
        ++saves;
    EXPECT_EQ(saves, 1u);
    EXPECT_EQ(screen->m_editingCount, 0);

    std::filesystem::remove(Sets() + "Mine.ini.writing");
    // No text changes in this round, yet the file must end up with both prizes. A failed save
    // therefore has to leave them counted as unsaved.
    for (int32_t i : {0, 1})
        screen->m_prizeFields[i]->SetState(UI_STATE_SELECTED);
    m_world.Tick();
    for (int32_t i : {0, 1})
        screen->m_prizeFields[i]->SetState(UI_STATE_NORMAL);
    m_world.Tick();
    std::vector<std::string> expected = Numbered("m");
    expected[0] = "first";
    expected[1] = "second";
    EXPECT_EQ(ReadSet("Mine.ini"), SetFile("Mine", expected));
}

TEST_F(PrizeSetEditorTest, AFailedSaveSaysUnableToSaveAndKeepsTheOldFile)
{
    WriteSet("Mine.ini", SetFile("Mine", Numbered("m")));
    CCustomPrizes* screen = Open();
    // A folder now holds the name the save writes to first, so the save fails before Mine.ini is
    // touched.
    std::filesystem::create_directory(Sets() + "Mine.ini.writing");
    Edit(screen, 0, "lost?");
    EXPECT_EQ(ReadSet("Mine.ini"), SetFile("Mine", Numbered("m")));
    CMessagePopup* message = Message();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->m_message, "Unable to save.");
    EXPECT_EQ(World().GetTopPopupId(), POPUP_MESSAGE);
}

// A documents folder that cannot be written: each refused action says so once, on its own
// message; paging through sets that were not changed writes nothing and says nothing; a prize typed
// and refused stays on screen as typed.
TEST_F(PrizeSetEditorTest, OnAReadOnlyFolderEachRefusalIsSaidOnceAndBrowsingSaysNothing)
{
    for (const char* name : {"a", "b", "c"})
        WriteSet(std::string(name) + ".ini", SetFile(name, Numbered(name)));
    CCustomPrizes* screen = Open();
    // Comes after the set files are written and the editor is open, as both need a folder that can
    // be written.
    test::readonly::ScopedReadOnlyFolder readOnly(Sets());
    // The message of the action, or "" without one; the message is then closed.
    auto said = [&]()
    {
        CMessagePopup* message = Message();
        // The text is copied before the popups are closed, because the popup may be gone
        // afterwards.
        const std::string text = message ? message->m_message : "";
        World().CloseAllPopups();
        // Lets the closing finish, and gives the editor a chance to repeat a refused action, which
        // the next call would then report.
        m_world.Tick();
        return text;
    };

    ASSERT_TRUE(Press(screen, "but_CreateSet"));
    SetText(screen->m_nameEntryField, "new");
    ASSERT_TRUE(Press(screen, "but_Create"));
    EXPECT_EQ(said(), "Unable to save.") << "the new set";
    EXPECT_FALSE(std::filesystem::exists(Sets() + "new.ini"));
    // The click on the arrow ends the edit of the first prize, which the refused set left it in.
    screen->m_prizeFields[0]->SetState(UI_STATE_NORMAL);
    ASSERT_TRUE(Press(screen, "BUT_ARROW_R"));
    EXPECT_EQ(said(), "") << "browsing";
    EXPECT_EQ(Text(screen->m_setNameField), "b");
    // A prize clicked into and left as it was is not written either.
    Edit(screen, 1, "b2");
    EXPECT_EQ(said(), "") << "a prize left unchanged";

    Edit(screen, 1, "typed prize");
    EXPECT_EQ(said(), "Unable to save.") << "the typed prize";
    EXPECT_EQ(Text(screen->m_prizeFields[1]), "typed prize");
    EXPECT_EQ(ReadSet("b.ini"), SetFile("b", Numbered("b")));

    // Starts after the refused saves, so that the log holds only what the deletion adds.
    test::LogCapture log;
    ASSERT_TRUE(Press(screen, "but_DeleteSet"));
    EXPECT_EQ(said(), "Unable to delete.") << "the deleted set";
    // One attempt and one message: the closed message does not bring the deletion back.
    for (int32_t tick = 0; tick < 10; ++tick)
        EXPECT_EQ(said(), "") << "tick " << tick << " after the refused deletion";
    size_t attempts = 0;
    for (size_t at = log.Text().find("could not be deleted."); at != std::string::npos;
         at = log.Text().find("could not be deleted.", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 1u);
    EXPECT_TRUE(std::filesystem::exists(Sets() + "b.ini"));
    EXPECT_EQ(screen->m_sets.size(), 3u);
    EXPECT_EQ(Text(screen->m_setNameField), "b");
    // The file still says "b2", so reloading the set after the refused deletion would show here as
    // a lost edit.
    EXPECT_EQ(Text(screen->m_prizeFields[1]), "typed prize");
    // The editor answers the next click.
    ASSERT_TRUE(Press(screen, "BUT_ARROW_R"));
    EXPECT_EQ(said(), "");
    EXPECT_EQ(Text(screen->m_setNameField), "c");
}

TEST_F(PrizeSetEditorTest, ANewSetIsNamedByTypingAndAnEmptyNameIsFootRub)
{
    WriteSet("A_Chores.ini", SetFile("Chores", Numbered("c")));
    CCustomPrizes* screen = Open();
    ASSERT_TRUE(Press(screen, "but_CreateSet"));
    // The mode is 1 while a name is being entered and returns to 0 once the set is created.
    EXPECT_EQ(screen->m_mode, 1);
    EXPECT_EQ(State(screen->m_nameEntryField), UI_STATE_SELECTED);
    EXPECT_EQ(State(screen->m_createButton), UI_STATE_NORMAL);
    EXPECT_EQ(State(screen->m_acceptButton), UI_STATE_HIDDEN);
    // The name entry opens with its "set" animation.
    ASSERT_NE(screen->m_nameEntryNode, nullptr);
    const CAnimationSequence* opening = screen->m_nameEntryNode->GetNode()->m_animState.GetPrimarySequence();
    ASSERT_NE(opening, nullptr);
    EXPECT_STREQ(opening->m_name, "set");
    // Only letters, digits, blanks, '-' and '\'' are taken; the name is cut to 15 characters.
    SetText(screen->m_nameEntryField, "");
    // Dropping '[', ']', '/' and both dots leaves "Kid's list-2 and more"; its first 15 characters
    // are "Kid's list-2 an".
    Type(screen->m_nameEntryField, "Kid's [list]/..-2 and more");
    m_world.Tick();
    EXPECT_EQ(Text(screen->m_nameEntryField), "Kid's list-2 an");
    ASSERT_TRUE(Press(screen, "but_Create"));
    EXPECT_EQ(ReadSet("Kid's list-2 an.ini"),
              SetFile("Kid's list-2 an", std::vector<std::string>(26, "Click to change")));
    EXPECT_EQ(screen->m_mode, 0);
    ASSERT_EQ(screen->m_sets.size(), 2u);
    // The new set is sorted in after A_Chores.ini, at index 1, and becomes the current one, with
    // its first prize already selected for editing.
    EXPECT_EQ(screen->m_currentSet, 1);
    EXPECT_EQ(Text(screen->m_setNameField), "Kid's list-2 an");
    EXPECT_EQ(State(screen->m_deleteSetButton), UI_STATE_NORMAL);
    EXPECT_EQ(State(screen->m_prizeFields[0]), UI_STATE_SELECTED);

    // The first round creates Foot Rub.ini from an empty name. The second arrives at the same name
    // and must be refused, leaving three sets and the name in the entry field.
    for (int32_t round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(Press(screen, "but_CreateSet"));
        SetText(screen->m_nameEntryField, "");
        ASSERT_TRUE(Press(screen, "but_Create"));
    }
    EXPECT_EQ(ReadSet("Foot Rub.ini"), SetFile("Foot Rub", std::vector<std::string>(26, "Click to change")));
    ASSERT_EQ(screen->m_sets.size(), 3u);
    CMessagePopup* message = Message();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->m_message, "Prize Set already exists.");
    EXPECT_EQ(Text(screen->m_nameEntryField), "Foot Rub");
}

TEST_F(PrizeSetEditorTest, DeletingTheFirstLeavesTheSecondOfTheRestCurrent)
{
    for (const char* name : {"a", "b", "c"})
        WriteSet(std::string(name) + ".ini", SetFile(name, Numbered(name)));
    CCustomPrizes* screen = Open();
    ASSERT_TRUE(Press(screen, "but_DeleteSet"));
    EXPECT_FALSE(std::filesystem::exists(Sets() + "a.ini"));
    ASSERT_EQ(screen->m_sets.size(), 2u);
    // The index becomes 1 rather than staying at 0: with a gone, b is at 0 and c at 1, so c is
    // shown.
    EXPECT_EQ(screen->m_currentSet, 1);
    EXPECT_EQ(Text(screen->m_setNameField), "c");
    EXPECT_EQ(Text(screen->m_prizeFields[0]), "c1");
}

TEST_F(PrizeSetEditorTest, BadSetFilesShowSafely)
{
    WriteSet("a.ini", SetFile("a", Numbered("a")));
    // Cut short after two prizes, then a value longer than the reader takes.
    WriteSet("b.ini", "[SetName]\r\nSetName=Short\r\n[Prizes]\r\nprize1=one\r\nprize2=" +
                          std::string(300, 'x') + "\r\nprize3=thr");
    // The length of 20 is given because the text contains zero bytes; without it the string would
    // end at the first one and the file would be empty.
    WriteSet("c.ini", std::string("\0\xff[Prizes\r\nprize1\0=\x01", 20));
    CCustomPrizes* screen = Open();

    Press(screen, "BUT_ARROW_R");
    EXPECT_EQ(Text(screen->m_setNameField), "Short");
    EXPECT_EQ(Text(screen->m_prizeFields[0]), "one");
    // The long value is cut to 127 characters, and the rest of its line must not spill into
    // prize3, which is read whole even without a line end.
    EXPECT_EQ(Text(screen->m_prizeFields[1]).size(), 127u);
    EXPECT_EQ(Text(screen->m_prizeFields[2]), "thr");
    // A key missing from a readable file shows as an empty field, unlike a file that cannot be
    // read, where every prize shows "Click to change".
    EXPECT_EQ(Text(screen->m_prizeFields[3]), "");
    Press(screen, "BUT_ARROW_R");
    EXPECT_EQ(Text(screen->m_prizeFields[0]), "");

    // A set that went missing since the list was read cannot be read at all.
    std::filesystem::remove(Sets() + "a.ini");
    // Two steps back from c, over b, to the set whose file is gone. It is still in the list, so it
    // can still be reached.
    Press(screen, "BUT_ARROW_L");
    Press(screen, "BUT_ARROW_L");
    EXPECT_EQ(screen->m_currentSet, 0);
    for (C3DUITextField* field : screen->m_prizeFields)
        EXPECT_EQ(Text(field), "Click to change");
    EXPECT_EQ(Text(screen->m_setNameField), "");
}

// A set file far too large for one is refused unread, and the screen looks at it once for its 27
// keys, not once a key.
TEST_F(PrizeSetEditorTest, ASetOverTheSizeCapIsRefusedOnceAndShowsEmpty)
{
    WriteSet("a.ini", SetFile("a", Numbered("a")));
    // One byte over the limit, the smallest size that must be refused.
    std::filesystem::resize_file(Sets() + "a.ini", INI_MAX_FILE_SIZE + 1u); // sparse
    // Has to be in place before the editor opens, since opening is what reads the file.
    test::LogCapture log;
    CCustomPrizes* screen = Open();
    ASSERT_EQ(screen->m_currentSet, 0);
    for (C3DUITextField* field : screen->m_prizeFields)
        EXPECT_EQ(Text(field), "Click to change");
    EXPECT_EQ(Text(screen->m_setNameField), "");
    const std::string refused = "INI file '" + Sets() + "a.ini' is larger than 67108864 bytes; it is not read.";
    size_t times = 0;
    for (size_t at = log.Text().find(refused); at != std::string::npos; at = log.Text().find(refused, at + 1))
        ++times;
    EXPECT_EQ(times, 1u) << log.Text();
}

TEST_F(PrizeSetEditorTest, AcceptGivesTheWorldTheLabelsAndOpensTheGuestSetup)
{
    std::vector<std::string> prizes = Numbered("p");
    prizes[0] = "Click to change";
    // Differs from the placeholder only in case. The comparison is exact, so this one counts as a
    // real prize and is kept, while the one before it becomes "Default Prize 1".
    prizes[1] = "click to change";
    prizes[25] = "Last one";
    WriteSet("Mine.ini", SetFile("Mine", prizes));
    CCustomPrizes* screen = Open();
    ASSERT_TRUE(Press(screen, "BUT_ACCEPT"));
    const std::vector<CPrizeEntry>& labels = World().GetCustomPrizes();
    ASSERT_EQ(labels.size(), 26u);
    EXPECT_EQ(labels[0].m_label, "Default Prize 1");
    EXPECT_EQ(labels[1].m_label, "click to change");
    EXPECT_EQ(labels[2].m_label, "p3");
    EXPECT_EQ(labels[25].m_label, "Last one");
    CGuestSetup* setup = FindLayer<CGuestSetup>();
    ASSERT_NE(setup, nullptr);
    // The guest setup has to know which kind of game it was opened for, and the editor must have
    // closed behind it.
    EXPECT_EQ(setup->m_gameMode, GAME_MODE_CUSTOM_PRIZES);
    EXPECT_EQ(FindLayer<CCustomPrizes>(), nullptr);
}

TEST_F(PrizeSetEditorTest, WithoutADocumentsFolderNothingIsWrittenAtTheRoot)
{
    // The check at the end means something only if the folder was not there to begin with.
    ASSERT_FALSE(std::filesystem::exists("/My Games"));
    test::ScopedEnv noHome("HOME", nullptr);
    // Both editors are on their first visit, when they would create their files, so each is
    // tempted to write without a home folder.
    m_settings.m_customPrizesVisited = 0;
    m_settings.m_durationPrizesVisited = 0;
    CCustomPrizes* screen = Open();
    // Even with nothing on disk the editor has one set to show, and it can be edited; only the
    // save is refused.
    ASSERT_EQ(screen->m_sets.size(), 1u);
    Edit(screen, 0, "kept nowhere");
    CMessagePopup* message = Message();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->m_message, "Unable to save.");
    ASSERT_TRUE(Press(screen, "BUT_BACK"));

    auto* prizes = new CDurationPrizes();
    World().AddLayer(prizes);
    EXPECT_EQ(prizes->m_prizes.size(), 2u);
    ASSERT_TRUE(Press(prizes, "BUT_BACK"));
    EXPECT_FALSE(std::filesystem::exists("/My Games"));
}

TEST_F(PrizeSetEditorTest, BackLeadsToTheCustomisedGamesWhichLeadToBothEditors)
{
    CCustomPrizes* screen = Open();
    ASSERT_TRUE(Press(screen, "BUT_BACK"));
    CCustomGames* menu = FindLayer<CCustomGames>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Press(menu, "BUT_CUSTOMPRIZES"));
    ASSERT_NE(FindLayer<CCustomPrizes>(), nullptr);

    struct Case
    {
        const char* button;
        int32_t flag;
    };
    // Each button opens the same editor class, told apart by its flag: 0 for quantity prizes, 1
    // for duration prizes.
    for (const Case& c : {Case{"BUT_QUANTITYPRIZE", 0}, Case{"BUT_DURATIONPRIZE", 1}})
    {
        auto* again = new CCustomGames();
        World().AddLayer(again);
        ASSERT_TRUE(Press(again, c.button));
        CDurationPrizes* editor = FindLayer<CDurationPrizes>();
        ASSERT_NE(editor, nullptr) << c.button;
        EXPECT_EQ(editor->m_durationFlag, c.flag);
        EXPECT_EQ(editor->m_listIsDuration, c.flag != 0);
        // Closed before the next round, because FindLayer returns the first open editor and would
        // otherwise find this one again.
        editor->RequestDestroy();
        m_world.Tick();
    }
}

} // namespace
