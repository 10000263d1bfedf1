// The value editors of the built-in definitions: each binds the widgets of its group when an edit
// begins, polls them every frame and forgets them when the edit ends. A missing group or widget
// leaves the editor without that control and the value unchanged.
#include "app/InputEvent.h"
#include "core/Color.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/ParamEditor.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

namespace
{

// A held button steps at once, again after this delay, and from then on at most every
// REPEAT_NEXT_SECONDS, about 20 times a second.
constexpr float REPEAT_FIRST_SECONDS = 0.3f;
constexpr float REPEAT_NEXT_SECONDS = 0.05f;
constexpr uint32_t ENUM_ROW_COLOR = 0x282828u; // (40, 40, 40)
constexpr int32_t VECTOR_INSERT_CODE = 95;

// Row colours of the Sound editor by cue category; "NONE" and other categories are black.
constexpr uint32_t kSoundCategoryColors[] = {
    0xFF0000u, // Effects
    0x00FF00u, // Music
    0x0000FFu, // Ambient
    0x00FFFFu, // Voice
};

// Fetched anew on each use, so the helpers below do nothing or return an empty result while no
// toolkit is registered.
CParamEditorWidgets* Widgets()
{
    return GetParamEditorWidgets();
}

// A null group gives a null child, so BeginEdit can look up nested widgets without checks. The
// null then passes through the other helpers without effect.
C3DUIElement* Child(C3DUIElement* group, const char* id)
{
    return Widgets() && group ? Widgets()->FindChild(group, id) : nullptr;
}

C3DUIElement* CurrentField(C3DUIElement* group)
{
    return Widgets() && group ? Widgets()->GetCurrentTextField(group) : nullptr;
}

void SetState(C3DUIElement* element, int32_t state)
{
    if (Widgets() && element)
        Widgets()->SetState(element, state);
}

bool IsSelected(C3DUIElement* element)
{
    return Widgets() && element && Widgets()->IsSelected(element);
}

bool IsDown(C3DUIElement* element)
{
    return Widgets() && element && Widgets()->IsDown(element);
}

// Held: down but not latched selected (a press in progress).
bool IsHeld(C3DUIElement* element)
{
    // By the widget contract, down covers states 3, 5 and 6 and selected covers 4, 5 and 6, so
    // this is true in state 3 alone.
    return IsDown(element) && !IsSelected(element);
}

std::string FieldText(C3DUIElement* field)
{
    return Widgets() && field ? Widgets()->GetText(field) : std::string();
}

void SetFieldText(C3DUIElement* field, const char* text)
{
    if (Widgets() && field)
        Widgets()->SetText(field, text);
}

void SetNumeric(C3DUIElement* field, bool bNumeric)
{
    if (Widgets() && field)
        Widgets()->SetNumericInput(field, bNumeric);
}

std::string Format(const char* format, double value)
{
    // The longest finite float has 39 digits before the point; with sign, point and three decimals
    // it still fits. Anything longer would be cut off by snprintf, not overflow.
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

std::string FormatInt(int32_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%d", value);
    return text;
}

int32_t ReadInt(C3DUIElement* field)
{
    // Reads the leading number and ignores what follows: "12abc" gives 12. An empty or missing
    // field gives 0, so a caller for which 0 matters has to check the field itself.
    return int32_t(std::strtol(FieldText(field).c_str(), nullptr, 10));
}

float ReadFloat(C3DUIElement* field)
{
    return float(std::strtod(FieldText(field).c_str(), nullptr));
}

// One frame of the auto-repeat: +1 or -1 when a held button steps now, else 0.
int32_t RepeatStep(C3DUIElement* inc, C3DUIElement* dec, float elapsed, float& timer, bool& firstStep)
{
    if (!IsDown(inc) && !IsDown(dec))
    {
        // A timer of zero makes the next press step in its first frame, and firstStep makes the
        // long delay follow that step.
        timer = 0.0f;
        firstStep = true;
        return 0;
    }
    // With frames of 0.016 s a fresh press takes the timer from 0 to -0.016 and steps at once. The
    // timer is then 0.3, so the next step comes after about 0.3 s of holding, and later ones after
    // 0.05 s each.
    timer -= elapsed;
    if (timer > 0.0f)
        return 0;
    timer = firstStep ? REPEAT_FIRST_SECONDS : REPEAT_NEXT_SECONDS;
    firstStep = false;
    int32_t direction = 0;
    // If both buttons are held, the increase wins. The button goes back to the OVER state after
    // its step, so it has to read as down again for the repeat to go on; a frame in which neither
    // button does resets the timer above.
    if (IsHeld(inc))
    {
        direction = 1;
        SetState(inc, PARAM_WIDGET_OVER);
    }
    else if (IsHeld(dec))
    {
        direction = -1;
        SetState(dec, PARAM_WIDGET_OVER);
    }
    return direction;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Boolean

void CBoolParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    m_labelWidget = Child(group, "Label");
    m_checkboxWidget = Child(group, "BooleanCheckbox");
    // The value is stored as a 32-bit integer, and any nonzero number counts as true.
    const bool value = LoadParamField<int32_t>(data) != 0;
    SetFieldText(m_labelWidget, value ? "True" : "False");
    SetState(m_checkboxWidget, value ? PARAM_WIDGET_SELECTED : PARAM_WIDGET_NORMAL);
}

bool CBoolParamDef::UpdateEdit(void* data, float)
{
    if (!m_checkboxWidget)
        return false;
    const bool checked = IsSelected(m_checkboxWidget);
    // Both sides are compared as truth values, so a stored 7 with a ticked box is no change and
    // stays 7. Only a real toggle writes 1 or 0.
    if (checked == (LoadParamField<int32_t>(data) != 0))
        return false;
    StoreParamField<int32_t>(data, checked ? 1 : 0);
    SetFieldText(m_labelWidget, checked ? "True" : "False");
    return true;
}

void CBoolParamDef::EndEdit(void*)
{
    m_labelWidget = nullptr;
    m_checkboxWidget = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Integer and Number

void CIntegerParamDef::BeginEdit(void* data)
{
    // Slot 0 is the text field, slot 1 the increase button and slot 2 the decrease button;
    // UpdateEdit relies on this order, here and in the number editor.
    C3DUIElement* group = GetEditWidgetGroup();
    m_editWidgets[0] = CurrentField(group);
    m_editWidgets[1] = Child(group, "IncButton");
    m_editWidgets[2] = Child(group, "DecButton");
    SetNumeric(m_editWidgets[0], true);
    SetFieldText(m_editWidgets[0], FormatInt(LoadParamField<int32_t>(data)).c_str());
}

// The field's text is the working value. Typing changes it directly, while a button step starts
// from the number now in the field and is written back to it. The data is touched only when the
// result differs from what is stored.
bool CIntegerParamDef::UpdateEdit(void* data, float elapsedSeconds)
{
    C3DUIElement* field = m_editWidgets[0];
    if (!field)
        return false;
    int32_t value = ReadInt(field);
    if (const int32_t direction = RepeatStep(m_editWidgets[1], m_editWidgets[2], elapsedSeconds, s_repeatTimer,
                                             s_firstStep))
    {
        // A step is a tenth of the value but at least 1, and the result is cut towards zero. From
        // 25 an increase gives 27.5, so 27; a decrease from there gives 24.3, so 24. From 5 it
        // gives 6. The minimum keeps small values, and 0, moving.
        const double step = std::max(std::fabs(double(value)) * 0.1, 1.0);
        const double stepped = std::trunc(double(value) + direction * step);
        // The sum is formed and clamped as a double because converting a number outside the 32-bit
        // range to int32_t is undefined. At the limit next equals value and the field is left
        // alone.
        const int32_t next = int32_t(std::clamp(stepped, double(INT32_MIN), double(INT32_MAX)));
        if (next != value)
        {
            value = next;
            SetFieldText(field, FormatInt(value).c_str());
        }
    }
    if (value == LoadParamField<int32_t>(data))
        return false;
    StoreParamField<int32_t>(data, value);
    return true;
}

void CIntegerParamDef::EndEdit(void*)
{
    // With the field pointer gone, UpdateEdit returns false at its first check, so a definition
    // without a running edit leaves the data alone.
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
}

void CNumberParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    m_editWidgets[0] = CurrentField(group);
    m_editWidgets[1] = Child(group, "IncButton");
    m_editWidgets[2] = Child(group, "DecButton");
    SetNumeric(m_editWidgets[0], true);
    SetFieldText(m_editWidgets[0], Format("%.3f", LoadParamField<float>(data)).c_str());
}

bool CNumberParamDef::UpdateEdit(void* data, float elapsedSeconds)
{
    C3DUIElement* field = m_editWidgets[0];
    if (!field)
        return false;
    // As in the integer editor, typed text and button steps meet in the field, and the step starts
    // from what the field shows.
    float value = ReadFloat(field);
    if (const int32_t direction = RepeatStep(m_editWidgets[1], m_editWidgets[2], elapsedSeconds, s_repeatTimer,
                                             s_firstStep))
    {
        // A tenth of the value, but at least 0.01: 2.0 steps to 2.2, and 0.05 steps to 0.06. The
        // minimum is large enough to show in the field's three decimals and lets a value leave 0.
        const float step = std::max(std::fabs(value) * 0.1f, 0.01f);
        float next = value + float(direction) * step;
        // The limited kind shares this method, so its range is found at run time and applied to
        // the stepped value. At a limit next equals value and nothing is rewritten.
        if (const auto* limited = dynamic_cast<const CLimitNumberParamDef*>(this))
            next = std::clamp(next, limited->GetMinimum(), limited->GetMaximum());
        if (next != value)
        {
            value = next;
            SetFieldText(field, Format("%.3f", value).c_str());
        }
    }
    if (value == LoadParamField<float>(data))
        return false;
    StoreParamField<float>(data, value);
    return true;
}

void CNumberParamDef::EndEdit(void*)
{
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
}

// ---------------------------------------------------------------------------------------------
// String and StringTableID

void CStringParamDef::BeginEdit(void* data)
{
    m_fieldWidget = CurrentField(GetEditWidgetGroup());
    // Numeric input is a setting of the widget, and the number editors turn it on, so a text edit
    // turns it off explicitly.
    SetNumeric(m_fieldWidget, false);
    SetFieldText(m_fieldWidget, GetText(data));
}

bool CStringParamDef::UpdateEdit(void* data, float)
{
    if (!m_fieldWidget)
        return false;
    const std::string text = FieldText(m_fieldWidget);
    // GetText must return a real string here, as the comparison reads through the pointer. Equal
    // text ends the poll, so SetText runs only on a change.
    if (text == GetText(data))
        return false;
    SetText(data, text.c_str());
    return true;
}

void CStringParamDef::EndEdit(void*)
{
    m_fieldWidget = nullptr;
}

// ---------------------------------------------------------------------------------------------
// File

namespace
{

// Slots of m_editWidgets in the file editor. The OK and Cancel buttons and the tree are looked up
// inside the menu, so without a menu they are null too.
enum FileWidget
{
    FILE_NAME,
    FILE_BROWSE,
    FILE_MENU,
    FILE_OK,
    FILE_CANCEL,
    FILE_TREE,
};

// The item whose stored path equals the path, case ignored, depth first; null when none does.
TreeItem* FindPathItem(TreeItem* item, const char* path)
{
    CParamEditorWidgets* widgets = Widgets();
    const int32_t count = widgets->GetTreeItemChildCount(item);
    for (int32_t i = 0; i < count; ++i)
    {
        TreeItem* child = widgets->GetTreeItemChild(item, i);
        const auto* stored = static_cast<const char*>(widgets->GetTreeItemData(child));
        // An item without a stored path cannot match, but its children are still searched below.
        if (stored && strcasecmp(stored, path) == 0)
            return child;
        if (TreeItem* found = FindPathItem(child, path))
            return found;
    }
    return nullptr;
}

// Frees the strings that FillBrowseTree made with strdup. Tree items carry them as plain user
// data, so this has to run before ClearTree drops the only pointers to them. The root's own data
// is not touched.
void FreeStoredPaths(TreeItem* item)
{
    CParamEditorWidgets* widgets = Widgets();
    const int32_t count = widgets->GetTreeItemChildCount(item);
    for (int32_t i = 0; i < count; ++i)
    {
        TreeItem* child = widgets->GetTreeItemChild(item, i);
        FreeStoredPaths(child);
        std::free(widgets->GetTreeItemData(child));
    }
}

bool IsLinkToFolder(const std::string& path)
{
    std::error_code error;
    // With the error code the test does not throw; a path that cannot be examined counts as no
    // link. The check is for links in general, and the caller passes only folders.
    return std::filesystem::is_symlink(platform::ResolvePath(path), error);
}

} // namespace

// Lists a folder's files first and then its subfolders, each followed by its own contents through
// recursion. Each item shows the bare name and carries the full path, built from the folder given:
// "data/" with a subfolder "a" stores "data/a", and the call for that folder adds the missing
// slash itself.
void CFileParamDef::FillBrowseTree(C3DUIElement* tree, const char* folder, const char* filter, TreeItem* parent)
{
    CParamEditorWidgets* widgets = Widgets();
    if (!widgets || !tree || !folder)
        return;
    std::string base = folder;
    if (base.empty() || (base.back() != '/' && base.back() != '\\'))
        base += '/';

    std::vector<platform::FindData> files;
    // The filter is appended to the folder as a file pattern; a null or empty one becomes "*",
    // which lists every file.
    platform::FindFiles((base + (filter && *filter ? filter : "*")).c_str(), files);
    for (const platform::FindData& entry : files)
        if (!entry.isFolder)
            widgets->InsertTreeItem(tree, parent, entry.name.c_str(), strdup((base + entry.name).c_str()));

    std::vector<platform::FindData> folders;
    // Folders need a second search with "*", because a file filter such as "*.txt" would drop
    // folders whose names do not match it.
    platform::FindFiles((base + "*").c_str(), folders);
    for (const platform::FindData& entry : folders)
    {
        // Names that start with a dot are left out. This covers "." and "..", which would
        // otherwise send the recursion round in circles.
        if (!entry.isFolder || entry.name.empty() || entry.name[0] == '.')
            continue;
        const std::string path = base + entry.name;
        // A link back to a folder above would recurse without end.
        if (IsLinkToFolder(path))
            continue;
        TreeItem* item = widgets->InsertTreeItem(tree, parent, entry.name.c_str(), strdup(path.c_str()));
        FillBrowseTree(tree, path.c_str(), filter, item);
    }
}

void CFileParamDef::ClearBrowseTree(C3DUIElement* tree)
{
    CParamEditorWidgets* widgets = Widgets();
    if (!widgets || !tree)
        return;
    // The paths are freed first, while the items can still be walked. Between this call and
    // ClearTree the items hold dangling pointers, so nothing may read their data there.
    FreeStoredPaths(widgets->GetTreeRoot(tree));
    widgets->ClearTree(tree);
}

// The tree is filled on each opening, so it shows the files as they are now. Setting the buttons
// to normal also makes them visible, since CloseBrowser hid them.
void CFileParamDef::OpenBrowser()
{
    for (int32_t w : {FILE_MENU, FILE_OK, FILE_CANCEL})
        SetState(m_editWidgets[w], PARAM_WIDGET_NORMAL);
    if (C3DUIElement* tree = m_editWidgets[FILE_TREE])
        FillBrowseTree(tree, "data/", GetFilter(), Widgets()->GetTreeRoot(tree));
    // Set even when there is no tree, so that OK or Cancel can still close the menu.
    m_browserOpen = true;
}

// Also used by BeginEdit to bring the menu to its closed state, so it must work when nothing was
// open. Hiding OK and Cancel replaces their selected state too, and a press therefore counts once.
void CFileParamDef::CloseBrowser()
{
    for (int32_t w : {FILE_MENU, FILE_OK, FILE_CANCEL})
        SetState(m_editWidgets[w], PARAM_WIDGET_HIDDEN);
    ClearBrowseTree(m_editWidgets[FILE_TREE]);
    m_browserOpen = false;
}

void CFileParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    // The name field is a text field inside the "Filename" element, so it takes two lookups; if
    // that element is missing, CurrentField gets null and returns null.
    m_editWidgets[FILE_NAME] = CurrentField(Child(group, "Filename"));
    m_editWidgets[FILE_BROWSE] = Child(group, "BrowseButton");
    m_editWidgets[FILE_MENU] = Child(group, "BrowseMenu");
    m_editWidgets[FILE_OK] = Child(m_editWidgets[FILE_MENU], "OKButton");
    m_editWidgets[FILE_CANCEL] = Child(m_editWidgets[FILE_MENU], "CancelButton");
    m_editWidgets[FILE_TREE] =
        Widgets() && m_editWidgets[FILE_MENU] ? Widgets()->FindTree(m_editWidgets[FILE_MENU]) : nullptr;
    SetNumeric(m_editWidgets[FILE_NAME], false);
    SetFieldText(m_editWidgets[FILE_NAME], GetText(data));
    SetState(m_editWidgets[FILE_BROWSE], PARAM_WIDGET_NORMAL);
    // Comes last because it works on the widgets bound above.
    CloseBrowser();
}

// A press on the browse button opens the menu with the current path preselected. OK copies the
// chosen path to the name field, Cancel leaves the field as it is, and both close the menu. The
// data is then always taken from the name field, whether the text was typed or chosen, so the
// browser never writes to it directly.
bool CFileParamDef::UpdateEdit(void* data, float)
{
    C3DUIElement* tree = m_editWidgets[FILE_TREE];
    if (!m_browserOpen && IsSelected(m_editWidgets[FILE_BROWSE]))
    {
        OpenBrowser();
        if (tree)
            if (TreeItem* item = FindPathItem(Widgets()->GetTreeRoot(tree), GetText(data)))
            {
                // Expands the found item and its parents up to the top, so that the item is listed
                // when it is made the current one.
                for (TreeItem* up = item; up; up = Widgets()->GetTreeItemParent(up))
                    Widgets()->SetTreeItemExpanded(tree, up, true);
                Widgets()->SelectTreeItem(tree, item);
            }
    }
    if (m_browserOpen)
    {
        const bool ok = IsSelected(m_editWidgets[FILE_OK]);
        // The path belongs to the tree item, so it has to be used before CloseBrowser below frees
        // it. With no current item the field keeps its text.
        if (ok && tree)
            if (TreeItem* current = Widgets()->GetSelectedTreeItem(tree))
                if (const auto* path = static_cast<const char*>(Widgets()->GetTreeItemData(current)))
                    SetFieldText(m_editWidgets[FILE_NAME], path);
        if (ok || IsSelected(m_editWidgets[FILE_CANCEL]))
        {
            CloseBrowser();
            SetState(m_editWidgets[FILE_BROWSE], PARAM_WIDGET_NORMAL);
        }
    }
    if (!m_editWidgets[FILE_NAME])
        return false;
    const std::string name = FieldText(m_editWidgets[FILE_NAME]);
    // Compared before SetText, since afterwards both sides would be equal. The text is stored in
    // any case, but a difference in upper and lower case alone is not reported as a change.
    const bool changed = strcasecmp(name.c_str(), GetText(data)) != 0;
    SetText(data, name.c_str());
    return changed;
}

void CFileParamDef::EndEdit(void*)
{
    // An open browser still owns the stored paths, and CloseBrowser reaches the tree through
    // m_editWidgets, so this has to come before the slots are cleared.
    if (m_browserOpen)
        CloseBrowser();
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Enumerations

void CEnumParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    m_editWidgets[0] = Child(group, "ListBox");
    m_editWidgets[1] = Child(group, "CurrentValue");
    m_editWidgets[2] = Child(group, "ChangeButton");
    m_infoWidgets[0] = Child(group, "Info1");
    m_infoWidgets[1] = Child(group, "Info2");
    const int32_t value = LoadParamField<int32_t>(data);
    // Rows are added in the order of m_values, so a row number is the enumeration value itself:
    // the value 2 scrolls to the third name, and UpdateEdit stores the row without a conversion.
    if (C3DUIElement* list = m_editWidgets[0])
    {
        Widgets()->ClearList(list);
        for (const std::string& name : m_values)
            Widgets()->AppendListRow(list, name.c_str(), ENUM_ROW_COLOR);
        Widgets()->ScrollListToRow(list, value);
    }
    SetFieldText(m_infoWidgets[0], "");
    SetFieldText(m_infoWidgets[1], "");
    SetFieldText(m_editWidgets[1], GetValueName(value));
    SetState(m_editWidgets[2], PARAM_WIDGET_NORMAL);
}

bool CEnumParamDef::UpdateEdit(void* data, float)
{
    // Moving the highlight changes nothing by itself; only the change button applies it. The
    // button stays selected after a click, so it is set back to normal here, or the same press
    // would count again in the next frame.
    if (!IsSelected(m_editWidgets[2]))
        return false;
    SetState(m_editWidgets[2], PARAM_WIDGET_NORMAL);
    if (!m_editWidgets[0])
        return false;
    const int32_t row = Widgets()->GetListRow(m_editWidgets[0]);
    if (row == LoadParamField<int32_t>(data))
        return false;
    StoreParamField<int32_t>(data, row);
    SetFieldText(m_editWidgets[1], GetValueName(row));
    return true;
}

void CEnumParamDef::EndEdit(void*)
{
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
    std::fill(std::begin(m_infoWidgets), std::end(m_infoWidgets), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Polymorphic types

void CPolyParamDef::ShowCurrentValue(const void* data)
{
    // Cleared first, so a value without an object, index -1, leaves the field empty.
    SetFieldText(m_editWidgets[1], "");
    const int32_t index = GetIndex(data);
    if (index == -1)
        return;
    SetFieldText(m_editWidgets[1], GetSubtypeName(index));
    if (ShowsSubtypeGroup())
    {
        const char* group = GetSubtypeGroup(index);
        SetFieldText(m_infoWidgets[1], group ? group : "");
    }
}

void CPolyParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    m_editWidgets[0] = Child(group, "ListBox");
    m_editWidgets[1] = Child(group, "CurrentValue");
    m_editWidgets[2] = Child(group, "ChangeButton");
    m_infoWidgets[0] = Child(group, "Info1");
    m_infoWidgets[1] = Child(group, "Info2");
    // When null is allowed, a "NULL" row comes first and the subtypes move down by one. Subtype 2
    // is then row 3, and a null value with index -1 lands on row 0.
    const int32_t offset = AllowsNull() ? 1 : 0;
    if (C3DUIElement* list = m_editWidgets[0])
    {
        Widgets()->ClearList(list);
        if (AllowsNull())
            Widgets()->AppendListRow(list, "NULL", 0);
        for (int32_t i = 0; i < GetSubtypeCount(); ++i)
        {
            CColor color;
            GetSubtypeColor(color, i);
            // Rows take colours as 0x00RRGGBB, so the top byte of the subtype's colour is masked
            // off.
            Widgets()->AppendListRow(list, GetSubtypeName(i), color.m_value & 0x00FFFFFFu);
        }
        Widgets()->ScrollListToRow(list, GetIndex(data) + offset);
    }
    SetFieldText(m_infoWidgets[0], ShowsSubtypeGroup() ? "Category:" : "");
    ShowCurrentValue(data);
    SetState(m_editWidgets[2], PARAM_WIDGET_NORMAL);
}

bool CPolyParamDef::UpdateEdit(void* data, float)
{
    if (!IsSelected(m_editWidgets[2]))
        return false;
    SetState(m_editWidgets[2], PARAM_WIDGET_NORMAL);
    if (!m_editWidgets[0])
        return false;
    // Undoes the row offset of BeginEdit: with null allowed, row 0 gives -1 for null and row 3
    // gives subtype 2. AllowsNull must therefore answer the same in both places.
    const int32_t index = Widgets()->GetListRow(m_editWidgets[0]) - (AllowsNull() ? 1 : 0);
    if (index == GetIndex(data))
        return false;
    SetSubtype(data, index);
    ShowCurrentValue(data);
    // The new object may have other members than the old one. Returning true makes the panel
    // rebuild the children below this value, whose items may still point into the old object.
    return true;
}

void CPolyParamDef::EndEdit(void*)
{
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
    std::fill(std::begin(m_infoWidgets), std::end(m_infoWidgets), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Sound

namespace
{

const char* CueLabel(int32_t cue)
{
    // No cue, a cue without a name and a missing toolkit all give the same label, so the caller
    // always gets a string to show.
    const char* name = Widgets() && cue != CSoundParamDef::NO_CUE ? Widgets()->GetSoundCueName(cue) : nullptr;
    return name ? name : "Invalid Sound";
}

} // namespace

void CSoundParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    m_editWidgets[0] = Child(group, "ListBox");
    m_editWidgets[1] = Child(group, "CurrentValue");
    m_editWidgets[2] = Child(group, "ChangeButton");
    m_previewVoice = -1;
    // The list starts with the entry for no cue before the toolkit is asked for its cues. Without
    // a toolkit that entry is the only one.
    m_listCues.assign(1, NO_CUE);
    if (Widgets())
        Widgets()->GetSoundCues(m_listCues);
    const int32_t value = LoadParamField<int32_t>(data);
    int32_t row = 0;
    if (C3DUIElement* list = m_editWidgets[0])
    {
        Widgets()->ClearList(list);
        // Row i always stands for m_listCues[i], and UpdateEdit depends on that, so each cue needs
        // its row even when it has no name. If the stored cue is not in the list, row stays 0.
        for (size_t i = 0; i < m_listCues.size(); ++i)
        {
            const int32_t cue = m_listCues[i];
            uint32_t color = 0;
            const char* name = "NONE";
            if (cue != NO_CUE)
            {
                const int32_t category = Widgets()->GetSoundCueCategory(cue);
                // Categories outside the colour table, negative ones included, keep the black set
                // above.
                if (category >= 0 && category < int32_t(std::size(kSoundCategoryColors)))
                    color = kSoundCategoryColors[category];
                name = Widgets()->GetSoundCueName(cue);
            }
            Widgets()->AppendListRow(list, name ? name : "", color);
            if (cue == value)
                row = int32_t(i);
        }
        Widgets()->ScrollListToRow(list, row);
        // Taken from the list after the scroll, so the first poll sees no movement and opening the
        // editor does not play a sound.
        m_lastRow = Widgets()->GetListRow(list);
    }
    SetFieldText(m_editWidgets[1], CueLabel(value));
}

bool CSoundParamDef::UpdateEdit(void* data, float)
{
    C3DUIElement* list = m_editWidgets[0];
    if (!list)
        return false;
    const int32_t row = Widgets()->GetListRow(list);
    // A row outside the list, such as -1 for no highlight, maps to NO_CUE. The "NONE" row gives
    // NO_CUE as well, which is why the button's branch tests the row again before it stores
    // anything.
    const int32_t cue = row >= 0 && size_t(row) < m_listCues.size() ? m_listCues[size_t(row)] : NO_CUE;
    if (IsSelected(m_editWidgets[2]))
    {
        SetState(m_editWidgets[2], PARAM_WIDGET_NORMAL);
        if (row < 0 || size_t(row) >= m_listCues.size() || cue == LoadParamField<int32_t>(data))
            return false;
        StoreParamField<int32_t>(data, cue);
        SetFieldText(m_editWidgets[1], CueLabel(cue));
        return true;
    }
    // A moved highlight plays the cue as a preview without changing the value. The voice before it
    // is stopped first, so previews do not overlap, and a row without a cue only brings silence.
    if (row != m_lastRow)
    {
        m_lastRow = row;
        if (m_previewVoice != -1)
            Widgets()->StopSoundVoice(m_previewVoice);
        m_previewVoice = cue != NO_CUE ? Widgets()->PlaySoundCue(cue) : -1;
    }
    return false;
}

void CSoundParamDef::EndEdit(void*)
{
    // A running preview would otherwise go on after another item is selected or the panel closes,
    // as its handle is forgotten here.
    if (m_previewVoice != -1 && Widgets())
        Widgets()->StopSoundVoice(m_previewVoice);
    m_previewVoice = -1;
    m_lastRow = -1;
    m_listCues.clear();
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Vectors

namespace
{

// Slots of m_editWidgets in the vector editor. The names in BeginEdit's ids array have to stand in
// the same order, because they are bound by position.
enum VectorWidget
{
    VECTOR_COUNT,
    VECTOR_INSERT_AT,
    VECTOR_DELETE_AT,
    VECTOR_INSERT,
    VECTOR_DELETE,
    VECTOR_CLEAR,
};

std::string CountText(uint32_t count)
{
    char text[48];
    std::snprintf(text, sizeof(text), "Num Elements: %d", int32_t(count));
    return text;
}

} // namespace

void CVectorParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    const char* ids[] = {"NumElements", "InsertPosition", "DeletePosition", "InsertButton", "DeleteButton",
                         "ClearButton"};
    for (size_t i = 0; i < std::size(ids); ++i)
        m_editWidgets[i] = Child(group, ids[i]);
    SetNumeric(m_editWidgets[VECTOR_INSERT_AT], true);
    SetNumeric(m_editWidgets[VECTOR_DELETE_AT], true);
    SetFieldText(m_editWidgets[VECTOR_COUNT], CountText(GetCount(data)).c_str());
    SetFieldText(m_editWidgets[VECTOR_INSERT_AT], "-1");
    SetFieldText(m_editWidgets[VECTOR_DELETE_AT], "0");
}

// At most one structural change happens per poll: an insert comes before the other two, and a
// clear is looked at only if nothing was deleted. The change moves or frees elements, so returning
// true matters: the panel then replaces child items that may point into the old storage.
bool CVectorParamDef::UpdateEdit(void* data, float)
{
    bool changed = false;
    if (IsSelected(m_editWidgets[VECTOR_INSERT]))
    {
        SetState(m_editWidgets[VECTOR_INSERT], PARAM_WIDGET_NORMAL);
        // Without a position field the insert uses -1, the same number BeginEdit writes into the
        // field. A field that was emptied reads as 0.
        const int32_t at = m_editWidgets[VECTOR_INSERT_AT] ? ReadInt(m_editWidgets[VECTOR_INSERT_AT]) : -1;
        InsertElement(data, at);
        changed = true;
    }
    else
    {
        if (IsSelected(m_editWidgets[VECTOR_DELETE]))
        {
            SetState(m_editWidgets[VECTOR_DELETE], PARAM_WIDGET_NORMAL);
            const int32_t at = ReadInt(m_editWidgets[VECTOR_DELETE_AT]);
            // The sign is tested before the cast, as -1 would otherwise become a huge unsigned
            // index. With 3 elements the positions 0 to 2 are accepted; anything else, or a vector
            // that is empty, only resets the button.
            if (m_editWidgets[VECTOR_DELETE_AT] && at >= 0 && uint32_t(at) < GetCount(data))
            {
                RemoveElement(data, at);
                changed = true;
            }
        }
        if (!changed && IsSelected(m_editWidgets[VECTOR_CLEAR]))
        {
            SetState(m_editWidgets[VECTOR_CLEAR], PARAM_WIDGET_NORMAL);
            if (GetCount(data) > 0)
            {
                ClearElements(data);
                changed = true;
            }
        }
    }
    if (changed)
        SetFieldText(m_editWidgets[VECTOR_COUNT], CountText(GetCount(data)).c_str());
    return changed;
}

// Inserts at position 0 whatever the position field says. It is reached from the panel's
// HandleInput, outside the poll, so it has to update the count text itself.
bool CVectorParamDef::HandleEditorMessage(void* data, const CInputEvent& message)
{
    if (message.m_code != VECTOR_INSERT_CODE)
        return false;
    InsertElement(data, 0);
    SetFieldText(m_editWidgets[VECTOR_COUNT], CountText(GetCount(data)).c_str());
    return true;
}

void CVectorParamDef::EndEdit(void*)
{
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Color, 2DVector and 4DVector

namespace
{

const char* const kAxisFields[] = {"EditX", "EditY", "EditZ", "EditW"};

// Binds X, Y, Z and W to slots 0 to 3. The colour editor uses the same four fields for its
// channels. The array is taken by reference with its size, so a member of another length does not
// compile.
void BindAxisFields(C3DUIElement* group, C3DUIElement* (&fields)[4])
{
    for (size_t i = 0; i < 4; ++i)
    {
        fields[i] = Child(group, kAxisFields[i]);
        SetNumeric(fields[i], true);
    }
}

void BeginVectorEdit(C3DUIElement* group, C3DUIElement* (&fields)[4], const void* data, int32_t used)
{
    BindAxisFields(group, fields);
    for (int32_t i = 0; i < 4; ++i)
    {
        // Fields beyond the used components do not take input: a 2D vector turns off Z and W and
        // leaves their text alone.
        if (Widgets() && fields[i])
            Widgets()->SetInputEnabled(fields[i], i < used);
        // Components lie one after another as floats, so component 1 is read at byte 4 and
        // component 3 at byte 12.
        if (i < used)
            SetFieldText(fields[i], Format("%.2f", LoadParamField<float>(data, size_t(i) * sizeof(float))).c_str());
    }
}

// Nothing is written while no field is selected. The fields show only two decimals, so this keeps
// a value such as 1.2345 as it is when it is merely looked at. While a field is selected each poll
// returns true, whether or not a number differs.
bool UpdateVectorEdit(C3DUIElement* (&fields)[4], void* data, int32_t used)
{
    bool anySelected = false;
    for (int32_t i = 0; i < used; ++i)
        if (fields[i])
        {
            // Needs no check of the toolkit: a field is only non-null if the toolkit was there
            // when BeginVectorEdit bound it.
            Widgets()->SetInputEnabled(fields[i], true);
            anySelected = anySelected || IsSelected(fields[i]);
        }
    if (!anySelected)
        return false;
    for (int32_t i = 0; i < used; ++i)
        if (fields[i])
            StoreParamField<float>(data, ReadFloat(fields[i]), size_t(i) * sizeof(float));
    return true;
}

} // namespace

void C2DVectorParamDef::BeginEdit(void* data)
{
    BeginVectorEdit(GetEditWidgetGroup(), m_editWidgets, data, 2);
}

bool C2DVectorParamDef::UpdateEdit(void* data, float)
{
    return UpdateVectorEdit(m_editWidgets, data, 2);
}

void C2DVectorParamDef::EndEdit(void*)
{
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
}

void C4DVectorParamDef::BeginEdit(void* data)
{
    BeginVectorEdit(GetEditWidgetGroup(), m_editWidgets, data, 4);
}

bool C4DVectorParamDef::UpdateEdit(void* data, float)
{
    return UpdateVectorEdit(m_editWidgets, data, 4);
}

void C4DVectorParamDef::EndEdit(void*)
{
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
}

void CColorParamDef::BeginEdit(void* data)
{
    BindAxisFields(GetEditWidgetGroup(), m_editWidgets);
    // Each channel is one byte of the stored number, and the shifts pick them in the order of the
    // fields. 0xFF804020 shows 128, 64 and 32 in the first three and 255 for alpha in the last.
    const uint32_t color = LoadParamField<uint32_t>(data);
    // Red, green, blue, alpha.
    const int32_t shifts[4] = {16, 8, 0, 24};
    for (int32_t i = 0; i < 4; ++i)
        SetFieldText(m_editWidgets[i], FormatInt(int32_t((color >> shifts[i]) & 0xFFu)).c_str());
    // The picker starts from a fresh state and takes its hue, saturation and value from the stored
    // colour, so nothing carries over from the edit before.
    m_picker = CColorPickerState();
    RGBToHSV(color, m_picker.m_hue, m_picker.m_saturation, m_picker.m_value);
}

bool CColorParamDef::UpdateEdit(void* data, float)
{
    // The picker goes first, and a change it reports ends this poll. Otherwise the numbers in the
    // fields would be merged over its colour in the same frame.
    if (UpdatePicker(data))
        return true;
    const int32_t shifts[4] = {16, 8, 0, 24};
    uint32_t color = LoadParamField<uint32_t>(data);
    for (int32_t i = 0; i < 4; ++i)
    {
        if (!m_editWidgets[i])
            continue;
        // A number beyond 0..255 would spill into the other channels.
        const uint32_t channel = uint32_t(std::clamp(ReadInt(m_editWidgets[i]), 0, 255));
        // Clears the channel's byte and puts the new one in, leaving the others alone. With
        // 0xFF804020 and 300 typed for green, the clamp gives 255 and the result is 0xFF80FF20. A
        // missing field keeps its channel, while an emptied one reads as 0.
        color = (color & ~(0xFFu << shifts[i])) | channel << shifts[i];
    }
    if (color == LoadParamField<uint32_t>(data))
        return false;
    StoreParamField<uint32_t>(data, color);
    // Typed numbers have to reach the picker as well, or it would go on from the hue, saturation
    // and value of the old colour.
    RGBToHSV(color, m_picker.m_hue, m_picker.m_saturation, m_picker.m_value);
    return true;
}

void CColorParamDef::EndEdit(void*)
{
    // Only the fields are dropped. The picker's state stays until the next BeginEdit replaces it.
    std::fill(std::begin(m_editWidgets), std::end(m_editWidgets), nullptr);
}
