/*
 * Runs the screen on which players browse, edit, create and delete prize set files and start a
 * game with the one shown. Activate looks up the mesh elements, and LoadSetList then fills m_sets
 * from the per-user folder. ShowSet copies the file at m_currentSet into the text fields and keeps
 * a snapshot in m_writtenTexts, against which WriteSet decides whether anything needs writing.
 * Tick drives the rest: it saves once a prize box is left, then acts on the selected buttons, and
 * Accept hands the field texts to the game world. A non-null m_mainGroup means the interface is
 * alive, and the other methods rely on it.
 */
#include "screens/PrizeSetEditor.h"

#include "app/Settings.h"
#include "core/Files.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "game/KWBWorld.h"
#include "mesh/MeshInstance.h"
#include "platform/win32/Files.h"
#include "screens/GuestSetup.h"
#include "screens/ModeSelect.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// These names serve twice: InstallBuiltInSets uses each one as both source and target file name,
// and IsBuiltInSet recognises the copies by it. A changed name must match the file under
// data/sets/, and copies under the old name would then count as custom and become deletable.
const char* const BUILT_IN_PRIZE_SETS[4] = {"A_Chores.ini", "B_Couples.ini", "D_Parent to child.ini",
                                            "E_New Parents.ini"};

namespace
{

constexpr const char* PRIZE_EDITOR_MESH = "DATA/UI/Shell/customprizes/customprizes.mesh";

const ButtonNameRecord MAIN_BUTTONS[] = {
    {"BUT_ACCEPT"}, {"BUT_BACK"},   {"BUT_ARROW_L"},     {"BUT_ARROW_R"},   {"BUT_TIME"},      {"BUT_AMOUNT"},
    {"BUT_CREATE"}, {"BUT_DELETE"}, {"but_SaveChanges"}, {"but_CreateSet"}, {"but_DeleteSet"},
};

// Activate walks this table and the next with one index from 0 to 3, so both need four entries.
const char* const TIME_FIELDS_MIN[] = {"textfield_timemin_days", "textfield_timemin_hrs",
                                       "textfield_timemin_mins", "textfield_timemin_secs"};
const char* const TIME_FIELDS_MAX[] = {"textfield_timemax_days", "textfield_timemax_hrs",
                                       "textfield_timemax_mins", "textfield_timemax_secs"};

// A null group, an unknown id and an element of another type all give null, so callers need a
// single test.
template <class T> T* Find(C3DUIButtonGroup* group, const char* id)
{
    return group ? dynamic_cast<T*>(group->FindElementDeep(id)) : nullptr;
}

void SetElementState(C3DUIElement* element, int32_t state)
{
    if (element)
        element->SetState(state);
}

void EmptyField(C3DUITextField* field)
{
    if (!field)
        return;
    field->ClearLines();
    field->AppendText("", true);
}

void SetFieldText(C3DUITextField* field, const std::string& text)
{
    if (!field)
        return;
    field->ClearLines();
    field->AppendText(text.c_str(), true);
}

// The path carries its folder, so the built-in name is searched for within it, without regard to
// case.
bool IsBuiltInSet(const std::string& path)
{
    for (const char* name : BUILT_IN_PRIZE_SETS)
        if (strcasestr(path.c_str(), name))
            return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Set files and fields

bool GetPrizeSetFolder(std::string& folder)
{
    const bool known = GetUserDataFolder(folder);
    // The subfolder is appended even when the documents folder is unknown. Callers that make
    // directories test the result first; LoadSetList and CreateSet use the path either way.
    folder += "data/sets/";
    return known;
}

// The name "default" with the one prize {1, "prize1"} gives the lines [SetName], SetName=default,
// [Prizes] and prize1=prize1. Texts go in as they are, which is why WriteSet passes prizes through
// ReplaceBrackets beforehand.
std::string FormatPrizeSet(const std::string& name, const std::vector<CNumberedPrize>& prizes)
{
    // CR LF written out: the files keep the line ends of their text-mode origin.
    std::string text = "[SetName]\r\nSetName=" + name + "\r\n[Prizes]\r\n";
    for (const CNumberedPrize& prize : prizes)
        text += "prize" + std::to_string(prize.m_number) + "=" + prize.m_text + "\r\n";
    return text;
}

// Square brackets mark sections in an ini file, so a prize such as "[Red] car" is stored as "(Red)
// car". The length stays the same, so a text within its limit remains so.
std::string ReplaceBrackets(std::string text)
{
    for (char& c : text)
    {
        if (c == '[')
            c = '(';
        else if (c == ']')
            c = ')';
    }
    return text;
}

// A null field and a field without lines both read as an empty string; several callers pass fields
// that may not have been found and rely on this.
std::string FieldFirstLine(const C3DUITextField* field)
{
    return field && field->GetLineCount() > 0 ? field->GetLineText(0) : "";
}

// With a length of 5, "abcdefg" becomes "abcde". A field of several lines is reduced to its first
// line even when that line is short enough.
void TruncateField(C3DUITextField* field, int32_t length)
{
    std::string line = FieldFirstLine(field);
    if (!field || (int32_t(line.size()) <= length && field->GetLineCount() <= 1))
        return; // rewriting an unchanged field would only move its caret
    if (length >= 0 && line.size() > size_t(length))
        line.resize(size_t(length));
    SetFieldText(field, line);
}

// ---------------------------------------------------------------------------------------------
// CCustomPrizes

CCustomPrizes::~CCustomPrizes()
{
    // Not closed by a button (RequestDestroy clears the group): the program is ending.
    if (!m_mainGroup)
        return;
    // Tick saves only when a box is left, so a box still selected at this point may hold typing
    // that has not reached the file.
    for (const C3DUITextField* field : m_prizeFields)
    {
        if (field && field->GetState() == UI_STATE_SELECTED)
        {
            // WriteSet is called rather than SaveSet, so a failure is logged without putting up a
            // message. It gathers all the prize fields, so the first selected one is reason enough
            // and the search ends.
            WriteSet();
            return;
        }
    }
}

void CCustomPrizes::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    LoadUI(PRIZE_EDITOR_MESH);
    auto* settings = dynamic_cast<CGameSettings*>(GetSettings());
    // The copies are made only while the visited flag is unset. Without settings there is no flag
    // to remember, so they are attempted on each activation, which leaves existing files alone.
    if (!settings || !settings->m_customPrizesVisited)
    {
        InstallBuiltInSets();
        if (settings)
            settings->SetCustomPrizesVisited(true);
    }
    m_mainGroup = SetUpScreenButtons(*this, MAIN_BUTTONS);
    // Without the main group the remaining members stay as they are, and Tick, ShowSet and StepSet
    // return at once on the same test.
    if (!m_mainGroup)
        return;

    m_titleBar = Find<CUINode>(m_mainGroup, "titlebar");
    auto* prizesGroup = Find<C3DUIButtonGroup>(m_mainGroup, "butg_CustomPrizes");
    m_durationGroup = Find<C3DUIButtonGroup>(m_mainGroup, "butg_duration");
    if (m_titleBar && prizesGroup && m_durationGroup)
    {
        m_titleBar->SetMultitextureIndex("multitexture_mode", 1);
        prizesGroup->SetState(UI_STATE_NORMAL);
        m_durationGroup->SetState(UI_STATE_HIDDEN);
    }
    // The list editor's title bar shares the mesh: it names nothing here, so it goes.
    SetElementState(Find<C3DUIElement>(m_mainGroup, "node_titlebar"), UI_STATE_HIDDEN);
    // Slot i holds prize i + 1 of the file: "Node_0" and "textfield_0" belong to the key prize1. A
    // missing element leaves null in its slot rather than shifting the later ones.
    for (int32_t i = 0; i < PRIZE_SET_PRIZES; ++i)
    {
        char id[32];
        std::snprintf(id, sizeof(id), "Node_%i", i);
        m_prizeNodes[i] = Find<CUINode>(m_mainGroup, id);
        std::snprintf(id, sizeof(id), "textfield_%i", i);
        m_prizeFields[i] = Find<C3DUITextField>(m_mainGroup, id);
        EmptyField(m_prizeFields[i]);
        // A prize clicked into is replaced by what is typed, as the number boxes are; a second click
        // places the caret to edit it.
        if (m_prizeFields[i])
            m_prizeFields[i]->SetReplaceOnEntry(true);
    }

    SetElementState(Find<C3DUIElement>(m_mainGroup, "but_CreatePrize"), UI_STATE_HIDDEN);
    m_createSetButton = Find<C3DUIButton>(m_mainGroup, "but_CreateSet");
    SetElementState(m_createSetButton, UI_STATE_NORMAL);
    SetElementState(Find<C3DUIElement>(m_mainGroup, "but_DeletePrize"), UI_STATE_HIDDEN);
    m_deleteSetButton = Find<C3DUIButton>(m_mainGroup, "but_DeleteSet");
    SetElementState(m_deleteSetButton, UI_STATE_NORMAL);
    m_saveButton = Find<C3DUIButton>(m_mainGroup, "but_SaveChanges");
    // Nothing in this class shows this button again, because leaving a prize box does the saving.
    SetElementState(m_saveButton, UI_STATE_HIDDEN);
    m_backButton = Find<C3DUIButton>(m_mainGroup, "but_Back");
    m_acceptButton = Find<C3DUIButton>(m_mainGroup, "but_Accept");
    m_nameEntryNode = Find<CUINode>(m_mainGroup, "node_entername");
    SetElementState(m_nameEntryNode, UI_STATE_HIDDEN);
    m_createButton = Find<C3DUIButton>(m_mainGroup, "but_Create");
    SetElementState(m_createButton, UI_STATE_HIDDEN);
    m_setNameNode = Find<CUINode>(m_mainGroup, "node_Setname");
    m_setNameField = Find<C3DUITextField>(m_mainGroup, "textfield_setname");
    // The set name is for display here; a new name is typed into the separate name entry field.
    if (m_setNameField)
        m_setNameField->SetInputEnabled(false);
    m_rightArrow = Find<C3DUIButton>(m_mainGroup, "BUT_ARROW_R");
    m_leftArrow = Find<C3DUIButton>(m_mainGroup, "BUT_ARROW_L");
    m_amountTimeNode = Find<CUINode>(m_mainGroup, "node_amountTime");
    m_amountMinNode = Find<CUINode>(m_mainGroup, "node_amountMin");
    m_amountMaxNode = Find<CUINode>(m_mainGroup, "node_amountMax");

    // The name entry field is looked up from the interface manager instead of the main group, so
    // both the manager and the field may be missing.
    C3DUIManager* root = GetUIManager();
    m_nameEntryField =
        root ? dynamic_cast<C3DUITextField*>(root->FindElementDeep("textfield_CustomPrizes_Popup")) : nullptr;
    if (m_nameEntryField)
    {
        m_nameEntryField->m_nameInput = true;
        m_nameEntryField->SetState(UI_STATE_HIDDEN);
    }
    m_amountMinField = Find<C3DUITextField>(m_mainGroup, "textfield_AmountMin");
    m_amountMaxField = Find<C3DUITextField>(m_mainGroup, "textfield_AmountMax");
    m_timeMinGroup = Find<C3DUIButtonGroup>(m_mainGroup, "ButG_TimeMin");
    m_timeMaxGroup = Find<C3DUIButtonGroup>(m_mainGroup, "ButG_TimeMax");
    // All four must exist before any is prepared; the loop over the amount fields below depends on
    // this and dereferences them without a test.
    if (m_amountMinField && m_amountMaxField && m_timeMinGroup && m_timeMaxGroup)
    {
        for (int32_t i = 0; i < 4; ++i)
        {
            for (auto* field : {Find<C3DUITextField>(m_timeMinGroup, TIME_FIELDS_MIN[i]),
                                Find<C3DUITextField>(m_timeMaxGroup, TIME_FIELDS_MAX[i])})
            {
                EmptyField(field);
                if (field)
                    field->m_numericInput = true;
            }
        }
        for (C3DUITextField* field : {m_amountMinField, m_amountMaxField})
        {
            EmptyField(field);
            field->m_numericInput = true;
        }
    }
    // This comes last because showing the first set writes into the fields and sets the arrow and
    // delete button states, all of which are looked up above.
    LoadSetList();
}

void CCustomPrizes::RequestDestroy()
{
    // Clearing this pointer shuts the class down: Tick, ShowSet, StepSet and DeleteSet return
    // early, CreateSet refuses, and the destructor writes nothing.
    m_mainGroup = nullptr;
    m_titleBar = nullptr;
    m_setNameField = nullptr;
    m_setNameNode = nullptr;
    m_durationGroup = nullptr;
    m_timeMinGroup = nullptr;
    m_timeMaxGroup = nullptr;
    m_amountTimeNode = nullptr;
    m_nameEntryNode = nullptr;
    m_amountMinNode = nullptr;
    m_amountMaxNode = nullptr;
    m_nameEntryField = nullptr;
    m_amountMinField = nullptr;
    m_amountMaxField = nullptr;
    // The interface goes with the layer, so no element is kept past it.
    for (int32_t i = 0; i < PRIZE_SET_PRIZES; ++i)
    {
        m_prizeNodes[i] = nullptr;
        m_prizeFields[i] = nullptr;
    }
    m_rightArrow = m_leftArrow = nullptr;
    m_createSetButton = m_deleteSetButton = m_saveButton = m_createButton = nullptr;
    m_acceptButton = m_backButton = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

void CCustomPrizes::InstallBuiltInSets()
{
    std::string folder;
    if (!GetPrizeSetFolder(folder))
    {
        // Never folders of our own at the root of the file system.
        DebugPrintf("Prize sets: no documents folder; the built-in sets are not copied.\n");
        return;
    }
    // The folder has to exist before the copies, since copying a file does not create its target
    // directory.
    CreatePathDirectories(folder.c_str());
    for (const char* name : BUILT_IN_PRIZE_SETS)
    {
        // Never over a set that is there: the players may have changed it.
        platform::CopyFileA((std::string("data/sets/") + name).c_str(), (folder + name).c_str(), true);
    }
}

void CCustomPrizes::LoadSetList()
{
    // The list is rebuilt but m_currentSet is kept, and DeleteSet relies on that by choosing the
    // index before it calls this.
    m_sets.clear();
    std::string folder;
    GetPrizeSetFolder(folder);
    std::vector<std::string> files;
    FileListSorted(folder.c_str(), "*.ini", files, false);
    // The first member is 0 for a built-in set and 1 for a custom one; only a 1 brings up the
    // delete button.
    for (const std::string& path : files)
        m_sets.push_back({IsBuiltInSet(path) ? 0 : 1, path});
    if (m_sets.empty())
        CreateDefaultSet();
    ShowSet();
    // A step of zero brings the index into the list and refreshes the arrows and the delete button
    // for the new list size.
    StepSet(0);
}

void CCustomPrizes::CreateDefaultSet()
{
    std::string folder;
    // A missing folder is made, so that the default set and its edits can be saved.
    if (GetPrizeSetFolder(folder))
        CreatePathDirectories(folder.c_str());
    const std::string path = folder + "default.ini";
    std::vector<CNumberedPrize> prizes;
    for (int32_t i = 1; i <= PRIZE_SET_PRIZES; ++i)
        prizes.push_back({i, "prize" + std::to_string(i)});
    const std::string text = FormatPrizeSet("default", prizes);
    if (!FileWrite(path.c_str(), text.data(), uint32_t(text.size()), 0, false, true))
        DebugPrintf("Prize sets: '%s' could not be written.\n", path.c_str());
    // The entry is added even after a failed write, so the list has a set to show and LoadSetList
    // never ends with an empty one.
    m_sets.push_back({1, path});
}

void CCustomPrizes::ShowSet()
{
    if (!m_mainGroup)
        return;
    // An index outside the list falls back to an empty path instead of reading past the vector.
    const char* path = m_currentSet >= 0 && m_currentSet < int32_t(m_sets.size())
                           ? m_sets[size_t(m_currentSet)].m_path.c_str()
                           : "";
    char value[PRIZE_SET_VALUE_SIZE];
    // One read of the file for its 27 keys.
    CIniText file;
    file.Load(path);
    for (int32_t i = 1; i <= PRIZE_SET_PRIZES; ++i)
    {
        C3DUITextField* field = m_prizeFields[i - 1];
        if (!field)
            continue;
        char key[16];
        std::snprintf(key, sizeof(key), "prize%i", i);
        const bool read = file.GetString("Prizes", key, "", value, sizeof(value)) != 0;
        // A key that yields nothing shows the placeholder text, which Accept later recognises and
        // replaces with a numbered name.
        SetFieldText(field, read ? value : PRIZE_SET_EMPTY_PRIZE);
    }
    if (m_setNameField)
    {
        file.GetString("SetName", "SetName", "", value, sizeof(value));
        SetFieldText(m_setNameField, value);
    }
    // The snapshot is taken from the fields and not from the file, so placeholders filled in for
    // absent prizes do not count as edits and merely looking at a set does not rewrite it.
    m_writtenTexts = FieldTexts();
}

// The set name comes first and the prizes follow in slot order. A missing field adds an empty
// string, so two snapshots have the same length and compare slot by slot.
std::vector<std::string> CCustomPrizes::FieldTexts() const
{
    std::vector<std::string> texts = {FieldFirstLine(m_setNameField)};
    for (const C3DUITextField* field : m_prizeFields)
        texts.push_back(FieldFirstLine(field));
    return texts;
}

void CCustomPrizes::SaveSet()
{
    if (!WriteSet())
        ShowMessage(PRIZE_SET_UNABLE_TO_SAVE);
}

// The result is false only when the write itself failed; an index outside the list and unchanged
// texts both count as success.
bool CCustomPrizes::WriteSet()
{
    if (m_currentSet < 0 || m_currentSet >= int32_t(m_sets.size()) || FieldTexts() == m_writtenTexts)
        return true;
    std::vector<CNumberedPrize> prizes;
    for (int32_t i = 0; i < PRIZE_SET_PRIZES; ++i)
    {
        C3DUITextField* field = m_prizeFields[i];
        if (!field)
            continue;
        // Corrections are put back into the field, so the screen shows what the file will hold:
        // "[a]" turns into "(a)", and a cleared box gets the placeholder.
        std::string prize = ReplaceBrackets(FieldFirstLine(field));
        if (prize.empty())
            prize = PRIZE_SET_EMPTY_PRIZE;
        if (prize != FieldFirstLine(field))
            SetFieldText(field, prize);
        // The number comes from the slot, not from the count so far. If the field of slot 2 were
        // missing, the file would hold prize1, prize2 and prize4.
        prizes.push_back({i + 1, prize});
    }
    const std::string text = FormatPrizeSet(FieldFirstLine(m_setNameField), prizes);
    const std::string& path = m_sets[size_t(m_currentSet)].m_path;
    if (!FileWrite(path.c_str(), text.data(), uint32_t(text.size()), 0, false, true))
    {
        // The old file stays as it was.
        DebugPrintf("Prize sets: '%s' could not be saved.\n", path.c_str());
        return false;
    }
    // Taken again because the loop above may have corrected fields. After a failed write the old
    // snapshot stays, so the next save still sees a difference and tries again.
    m_writtenTexts = FieldTexts();
    return true;
}

void CCustomPrizes::StepSet(int32_t delta)
{
    if (!m_mainGroup || !m_setNameField)
        return;
    // The upper bound is applied before the lower one. With five sets, a step of +1 from index 4
    // gives 5 and is held at 4; with no sets, last is -1 and the second test brings the index back
    // to 0.
    const int32_t last = int32_t(m_sets.size()) - 1;
    int32_t index = m_currentSet + delta;
    if (index > last)
        index = last;
    if (index < 0)
        index = 0;
    // ShowSet overwrites the fields, so it runs only when another set is reached; a step against
    // either end leaves the texts untouched.
    if (index != m_currentSet)
    {
        m_currentSet = index;
        ShowSet();
    }
    if (m_rightArrow && m_leftArrow)
    {
        // With three sets, index 0 shows only the right arrow, index 1 both and index 2 only the
        // left; a single set shows neither.
        m_rightArrow->SetState(m_currentSet >= last ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
        m_leftArrow->SetState(m_currentSet <= 0 ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
    }
    const bool custom =
        m_currentSet >= 0 && m_currentSet <= last && m_sets[size_t(m_currentSet)].m_custom == 1;
    SetElementState(m_deleteSetButton, custom ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
}

// Mode 1 swaps the browsing buttons for the name entry box and its Create button; any other value
// restores them. Only element states change here, so no set is loaded, saved or moved to.
void CCustomPrizes::SetMode(int32_t mode)
{
    m_mode = mode;
    if (mode == 1)
    {
        SetElementState(m_backButton, UI_STATE_HIDDEN);
        SetElementState(m_acceptButton, UI_STATE_HIDDEN);
        SetElementState(m_createSetButton, UI_STATE_HIDDEN);
        SetElementState(m_deleteSetButton, UI_STATE_HIDDEN);
        SetElementState(m_createButton, UI_STATE_NORMAL);
        if (m_nameEntryNode)
        {
            m_nameEntryNode->SetState(UI_STATE_NORMAL);
            if (CMeshInstance* node = m_nameEntryNode->GetNode())
                node->SetAnimation("set", true, 1.0f, 0.0f, 0.0f);
        }
        // Selected is the state of a box being edited, so the name can be typed without clicking
        // the box first.
        SetElementState(m_nameEntryField, UI_STATE_SELECTED);
        // The name shown (the one a set gets when none is typed) gives way to the first key typed.
        if (m_nameEntryField)
            m_nameEntryField->ArmReplace();
        return;
    }
    SetElementState(m_backButton, UI_STATE_NORMAL);
    SetElementState(m_acceptButton, UI_STATE_NORMAL);
    SetElementState(m_createSetButton, UI_STATE_NORMAL);
    // The same rule as in StepSet: leaving name entry must not bring the delete button back for a
    // built-in set.
    const bool custom = m_currentSet >= 0 && m_currentSet < int32_t(m_sets.size()) &&
                        m_sets[size_t(m_currentSet)].m_custom == 1;
    SetElementState(m_deleteSetButton, custom ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
    SetElementState(m_nameEntryNode, UI_STATE_HIDDEN);
    SetElementState(m_nameEntryField, UI_STATE_HIDDEN);
    SetElementState(m_createButton, UI_STATE_HIDDEN);
}

void CCustomPrizes::ShowMessage(const char* message)
{
    // Without a world the message is dropped.
    if (CKWBWorld* world = GetKWBWorld())
        world->ShowMessage(message, "", 0, true, 0, false, 0);
}

// The typed name becomes both the file name and the SetName entry. A refused or failed creation
// returns before m_sets and m_currentSet change, so the set shown so far remains current, and the
// typed name stays in the entry box.
void CCustomPrizes::CreateSet()
{
    if (!m_mainGroup)
    {
        ShowMessage(PRIZE_SET_UNABLE_TO_SAVE);
        return;
    }
    std::string name = FieldFirstLine(m_nameEntryField);
    if (name.empty())
    {
        name = PRIZE_SET_DEFAULT_NAME;
        SetFieldText(m_nameEntryField, name);
    }
    std::string folder;
    GetPrizeSetFolder(folder);
    const std::string path = folder + name + ".ini";
    // Tested before anything is written, so a new set cannot replace the file of an existing one.
    if (FileExists(path.c_str()))
    {
        ShowMessage(PRIZE_SET_EXISTS);
        return;
    }
    std::vector<CNumberedPrize> prizes;
    for (int32_t i = 0; i < PRIZE_SET_PRIZES; ++i)
        if (m_prizeFields[i])
            prizes.push_back({i + 1, PRIZE_SET_EMPTY_PRIZE});
    const std::string text = FormatPrizeSet(name, prizes);
    if (!FileWrite(path.c_str(), text.data(), uint32_t(text.size()), 0, false, true))
    {
        ShowMessage(PRIZE_SET_UNABLE_TO_SAVE);
        return;
    }
    // The new set goes to the end of the list whatever its name; sorted order returns with the
    // next LoadSetList. With three sets before, it gets index 3, which becomes the current one
    // below.
    m_sets.push_back({1, path});
    SetFieldText(m_nameEntryField, PRIZE_SET_DEFAULT_NAME);
    m_currentSet = int32_t(m_sets.size()) - 1;
    // Shown here: StepSet(0) shows a set only when the index moves.
    ShowSet();
    StepSet(0);
}

void CCustomPrizes::DeleteSet()
{
    if (!m_mainGroup || m_currentSet < 0 || m_currentSet >= int32_t(m_sets.size()))
        return;
    const std::string& path = m_sets[size_t(m_currentSet)].m_path;
    // A file that is already gone counts as deleted; only an existing file that cannot be removed
    // stops here.
    if (FileExists(path.c_str()) && !FileDelete(path.c_str()))
    {
        // The set stays, and stays shown.
        DebugPrintf("Prize sets: '%s' could not be deleted.\n", path.c_str());
        ShowMessage(PRIZE_SET_UNABLE_TO_DELETE);
        return;
    }
    // Stepping back, reloading and stepping forward lands on the set after the deleted one. In a
    // sorted list of five, deleting index 2 sets 1, the reload finds four sets, and the step
    // reaches 2, the former index 3. Deleting index 4 sets 3, and the step is held there. The path
    // reference above is invalid once LoadSetList clears the list.
    m_currentSet = m_currentSet > 0 ? m_currentSet - 1 : 0;
    LoadSetList();
    StepSet(+1);
}

// The result tells Tick whether this prize is being edited. A slot lacking its node or its field
// counts as not edited.
bool CCustomPrizes::UpdatePrizeMarker(CUINode* node, C3DUITextField* field)
{
    if (!node || !field)
        return false;
    if (field->GetState() == UI_STATE_SELECTED)
    {
        node->QueueClip("selected", false, 1.0f, false);
        // Cutting happens on each tick while the box is edited, so an overlong text is shortened
        // during typing and not only when it is saved.
        TruncateField(field, PRIZE_SET_PRIZE_LENGTH);
        return true;
    }
    node->QueueClip("idle", false, 1.0f, false);
    return false;
}

void CCustomPrizes::Accept()
{
    if (CKWBWorld* world = GetKWBWorld())
    {
        std::vector<CPrizeEntry>& prizes = world->GetCustomPrizes();
        // Bounded by both sizes, so a shorter list in the world is not overrun and entries beyond
        // the prize fields keep their labels.
        for (int32_t i = 0; i < PRIZE_SET_PRIZES && i < int32_t(prizes.size()); ++i)
        {
            // The labels come from the fields and not from the file, so the game gets the texts on
            // screen even if saving them failed.
            std::string label = FieldFirstLine(m_prizeFields[i]);
            // A prize left at the placeholder gets a name by position: slot 4 becomes "Default
            // Prize 5".
            if (label == PRIZE_SET_EMPTY_PRIZE)
            {
                char text[32];
                std::snprintf(text, sizeof(text), "Default Prize %d", i + 1);
                label = text;
            }
            prizes[size_t(i)].m_label = label;
        }
    }
    ChangeScreen(*this, new CGuestSetup(GAME_MODE_CUSTOM_PRIZES, -1));
}

void CCustomPrizes::Tick(float seconds)
{
    if (!m_mainGroup)
        return;
    C3DUIActionLayer::Tick(seconds);

    // A prize that stopped being edited since the last tick is saved, once however many stopped.
    int32_t editing = 0;
    for (int32_t i = 0; i < PRIZE_SET_PRIZES; ++i)
        if (UpdatePrizeMarker(m_prizeNodes[i], m_prizeFields[i]))
            ++editing;
    // Only a falling count saves. Going straight from one box to another keeps it at 1, and the
    // save follows when editing ends, writing all the boxes together. It has to run before the
    // buttons are handled, since an arrow or a deletion loads another set over the edited texts.
    if (editing < m_editingCount)
        SaveSet();
    m_editingCount = editing;

    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_ACCEPT"))
        {
            Accept();
            // Leaves Tick at once, as nothing further down may touch the elements of a screen
            // being replaced; the Back button does the same.
            return;
        }
        if (IsButtonID(id, "BUT_BACK"))
        {
            ChangeScreen(*this, new CCustomGames());
            return;
        }
        if (IsButtonID(id, "BUT_CREATE"))
        {
            // This button confirms the typed name, whereas but_CreateSet further down only opens
            // the name entry. Browsing mode returns even when the creation was refused, and that
            // hides the button, so it does not fire again.
            CreateSet();
            SetMode(0);
            SetElementState(m_prizeFields[0], UI_STATE_SELECTED);
            // After a refused creation the fields still show the earlier set, so the first key may
            // replace only a placeholder and not a real prize.
            if (m_prizeFields[0] && FieldFirstLine(m_prizeFields[0]) == PRIZE_SET_EMPTY_PRIZE)
                m_prizeFields[0]->ArmReplace();
            UpdatePrizeMarker(m_prizeNodes[0], m_prizeFields[0]);
            continue;
        }
        if (IsButtonID(id, "but_CreateSet"))
        {
            // Entering this mode hides the button that was clicked, so it needs no reset to Over.
            SetMode(1);
            break;
        }
        if (IsButtonID(id, "but_DeleteSet"))
        {
            // Back to Over first: a refused deletion leaves the button shown, and a button still
            // selected would try again on every tick.
            SetElementState(m_deleteSetButton, UI_STATE_OVER);
            DeleteSet();
            break;
        }
        if (IsButtonID(id, "BUT_SETNAME"))
        {
            // Handled buttons go back to Over, so that they stop counting as selected.
            SetElementState(m_mainGroup->FindElementDeep(id.c_str()), UI_STATE_OVER);
            break;
        }
        if (IsButtonID(id, "BUT_ARROW_L"))
        {
            // StepSet puts both arrows back to normal or hidden, which also ends the selected
            // state of the one clicked.
            StepSet(-1);
            break;
        }
        if (IsButtonID(id, "BUT_ARROW_R"))
        {
            StepSet(+1);
            break;
        }
    }
    // The name limit is applied on each tick while the entry box is open, as UpdatePrizeMarker
    // does for the prizes.
    if (m_mode == 1)
        TruncateField(m_nameEntryField, PRIZE_SET_NAME_LENGTH);
}
