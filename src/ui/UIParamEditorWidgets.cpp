/*
 * Translates the parameter editor's generic element handles into calls on the concrete interface
 * controls. Operations on text, lists and trees narrow the handle with a dynamic cast and do
 * nothing, or return a neutral value, when it is null or of another type. List operations reach
 * through the scroll list box to its text field, where one row is one line, so clearing, appending
 * and reading the current row share the same lines. Tree operations need the tree control itself,
 * which the panel lookup and FindTree supply.
 */
#include "ui/UIParamEditorWidgets.h"

#include "media/SoundMan.h"
#include "render/SceneDrawContext.h"
#include "ui/TextString.h"
#include "ui/UIActionLayer.h"
#include "ui/UIManager.h"
#include "ui/UIScrollBar.h"
#include "ui/UITextField.h"
#include "ui/UITreeControl.h"

#include <climits>

namespace
{

C3DUITextField* AsField(C3DUIElement* element)
{
    return dynamic_cast<C3DUITextField*>(element);
}

C3DUITreeControl* AsTree(C3DUIElement* element)
{
    return dynamic_cast<C3DUITreeControl*>(element);
}

// A list's rows live in the text field inside the scroll list box. Null means either that the
// handle is no list box or that its text element is no text field, so callers test one pointer for
// both.
C3DUITextField* ListLines(C3DUIElement* list)
{
    auto* box = dynamic_cast<C3DScrollListBox*>(list);
    return box ? AsField(box->GetTextElement()) : nullptr;
}

// The first element of the type at or below the element, depth first.
template <typename T> T* FindFirst(C3DUIElement* element)
{
    if (!element)
        return nullptr;
    // The element itself is tested before its children, so a matching parent wins over matches
    // nested inside it.
    if (auto* found = dynamic_cast<T*>(element))
        return found;
    auto* container = dynamic_cast<CBaseUIContainer*>(element);
    for (int32_t i = 0; container && i < container->GetElementCount(); ++i)
        if (T* found = FindFirst<T>(container->GetElementAt(i)))
            return found;
    return nullptr;
}

} // namespace

CGameActionLayer* CUIParamEditorWidgets::CreatePanelLayer(const char* meshPath)
{
    auto* layer = new C3DUIActionLayer();
    // A layer is handed out only with a loaded mesh and a manager, because FindPanelElement looks
    // IDs up through that manager. A half-built layer is deleted here, so on null the caller has
    // nothing to free.
    if (!layer->LoadUI(meshPath) || !layer->GetUIManager())
    {
        delete layer;
        return nullptr;
    }
    return layer;
}

void CUIParamEditorWidgets::DestroyPanelLayer(CGameActionLayer* layer)
{
    delete layer;
}

C3DUIElement* CUIParamEditorWidgets::FindPanelElement(CGameActionLayer* layer, const char* id)
{
    auto* panel = dynamic_cast<C3DUIActionLayer*>(layer);
    C3DUIManager* manager = panel ? panel->GetUIManager() : nullptr;
    C3DUIElement* element = manager && id ? manager->FindElementDeep(id) : nullptr;
    // The tree methods cast their handle to C3DUITreeControl, so the tree inside the scrolling
    // wrapper is returned, not the wrapper.
    if (auto* scrollTree = dynamic_cast<C3DUIScrollTreeControl*>(element))
        return scrollTree->m_tree;
    return element;
}

C3DUIElement* CUIParamEditorWidgets::FindChild(C3DUIElement* group, const char* id)
{
    auto* container = dynamic_cast<CBaseUIContainer*>(group);
    return container && id ? container->FindElementDeep(id) : nullptr;
}

// Despite the name no focus is consulted: the first text field in depth-first order is the answer,
// and the group itself can be it.
C3DUIElement* CUIParamEditorWidgets::GetCurrentTextField(C3DUIElement* group)
{
    return FindFirst<C3DUITextField>(group);
}

C3DUIElement* CUIParamEditorWidgets::FindTree(C3DUIElement* group)
{
    return FindFirst<C3DUITreeControl>(group);
}

int32_t CUIParamEditorWidgets::GetState(C3DUIElement* element)
{
    return element ? element->GetState() : UI_STATE_HIDDEN;
}

void CUIParamEditorWidgets::SetState(C3DUIElement* element, int32_t state)
{
    if (element)
        element->SetState(state);
}

bool CUIParamEditorWidgets::IsSelected(C3DUIElement* element)
{
    return element && IsSelectedState(element->GetState());
}

bool CUIParamEditorWidgets::IsDown(C3DUIElement* element)
{
    // The qualified call bypasses virtual dispatch, so C3DUIElement's own test runs whatever the
    // element's type.
    return element && element->C3DUIElement::IsDown();
}

void CUIParamEditorWidgets::SetInputEnabled(C3DUIElement* element, bool bEnabled)
{
    if (element)
        element->SetInputEnabled(bEnabled);
}

std::string CUIParamEditorWidgets::GetText(C3DUIElement* field)
{
    C3DUITextField* text = AsField(field);
    return text && text->GetLineCount() > 0 ? std::string(text->GetLineText(0)) : std::string();
}

void CUIParamEditorWidgets::SetText(C3DUIElement* field, const char* text)
{
    C3DUITextField* lines = AsField(field);
    if (!lines)
        return;
    // Resetting first makes the new text replace the old content instead of following it. The
    // field's own m_maxLines is handed back as the limit.
    lines->ResetLines(lines->m_maxLines);
    lines->AppendText(text ? text : "", true);
}

void CUIParamEditorWidgets::SetNumericInput(C3DUIElement* field, bool bNumeric)
{
    if (C3DUITextField* text = AsField(field))
        text->m_numericInput = bNumeric;
}

void CUIParamEditorWidgets::ScrollToFirstLine(C3DUIElement* field)
{
    if (C3DUITextField* text = AsField(field))
    {
        text->SetCurrentLine(0);
        text->SetScrollOffset(0.0f);
    }
}

void CUIParamEditorWidgets::ClearList(C3DUIElement* list)
{
    if (C3DUITextField* lines = ListLines(list))
        lines->ResetLines(lines->m_maxLines);
}

void CUIParamEditorWidgets::AppendListRow(C3DUIElement* list, const char* text, uint32_t color)
{
    C3DUITextField* lines = ListLines(list);
    if (!lines)
        return;
    // The emptied list's one empty line takes the first row; every later row is a line of its own.
    const bool first = lines->GetLineCount() == 1 && *lines->GetLineText(0) == '\0';
    // After a clear, "A" finds the single empty line and uses it, so the count stays 1. "B" then
    // finds text there, gets a new line, and the count becomes 2.
    if (!first)
        lines->m_lines.emplace_back();
    lines->AppendText(text ? text : "", true);
    // The colour is set after the text and on the last line only, so earlier rows keep theirs.
    lines->SetLineColor(lines->GetLineCount() - 1, color);
}

void CUIParamEditorWidgets::ScrollListToRow(C3DUIElement* list, int32_t row)
{
    // This makes the row the current line as well as bringing it into view, so it also changes
    // what GetListRow reports.
    if (auto* box = dynamic_cast<C3DScrollListBox*>(list))
        box->ScrollToLine(row);
}

int32_t CUIParamEditorWidgets::GetListRow(C3DUIElement* list)
{
    auto* box = dynamic_cast<C3DScrollListBox*>(list);
    return box ? box->GetCurrentLine() : -1;
}

TreeItem* CUIParamEditorWidgets::GetTreeRoot(C3DUIElement* tree)
{
    C3DUITreeControl* control = AsTree(tree);
    return control ? control->GetRoot() : nullptr;
}

TreeItem* CUIParamEditorWidgets::InsertTreeItem(C3DUIElement* tree, TreeItem* parent, const char* text, void* userData)
{
    C3DUITreeControl* control = AsTree(tree);
    return control ? control->InsertItem(parent, text, userData, INT32_MAX) : nullptr;
}

void CUIParamEditorWidgets::SetTreeItemText(TreeItem* item, const char* text)
{
    // An item without a text element has nothing to rename, and the call is ignored.
    if (item && item->m_text)
        item->m_text->SetText(text);
}

void CUIParamEditorWidgets::DeleteTreeItem(C3DUIElement* tree, TreeItem* item)
{
    if (C3DUITreeControl* control = AsTree(tree))
        control->DeleteItem(item);
}

void CUIParamEditorWidgets::ClearTree(C3DUIElement* tree)
{
    if (C3DUITreeControl* control = AsTree(tree))
        control->ClearTree();
}

void CUIParamEditorWidgets::SetTreeItemExpanded(C3DUIElement* tree, TreeItem* item, bool bExpanded)
{
    if (C3DUITreeControl* control = AsTree(tree))
        control->SetExpanded(item, bExpanded);
}

void CUIParamEditorWidgets::SelectTreeItem(C3DUIElement* tree, TreeItem* item)
{
    C3DUITreeControl* control = AsTree(tree);
    // The control selects by row number, not by item. An item with a negative row has no place to
    // select, so the selection stays as it is.
    if (control && item && item->m_row >= 0)
        control->Select(item->m_row);
}

TreeItem* CUIParamEditorWidgets::GetSelectedTreeItem(C3DUIElement* tree)
{
    C3DUITreeControl* control = AsTree(tree);
    return control ? control->GetSelectedItem() : nullptr;
}

TreeItem* CUIParamEditorWidgets::GetTreeItemParent(TreeItem* item)
{
    return item ? item->m_parent : nullptr;
}

int32_t CUIParamEditorWidgets::GetTreeItemChildCount(TreeItem* item)
{
    return item ? int32_t(item->m_children.size()) : 0;
}

TreeItem* CUIParamEditorWidgets::GetTreeItemChild(TreeItem* item, int32_t index)
{
    // Negative indexes are rejected before the cast to size_t. With 3 children, 0 to 2 are valid
    // and 3 gives null.
    if (!item || index < 0 || size_t(index) >= item->m_children.size())
        return nullptr;
    // The child stays owned by its parent's m_children; the caller must not delete it.
    return item->m_children[size_t(index)].get();
}

void* CUIParamEditorWidgets::GetTreeItemData(TreeItem* item)
{
    return item ? item->m_userData : nullptr;
}

void CUIParamEditorWidgets::GetSoundCues(std::vector<int32_t>& cues)
{
    // Without a sound manager the vector is left exactly as it came in, including old entries.
    if (CSoundMan* sound = GetSoundMan())
        sound->GetCueIds(cues, nullptr);
}

const char* CUIParamEditorWidgets::GetSoundCueName(int32_t cue)
{
    CSoundMan* sound = GetSoundMan();
    return sound ? sound->GetCueName(cue) : nullptr;
}

int32_t CUIParamEditorWidgets::GetSoundCueCategory(int32_t cue)
{
    CSoundMan* sound = GetSoundMan();
    return sound ? sound->GetCueCategory(cue) : -1;
}

int32_t CUIParamEditorWidgets::PlaySoundCue(int32_t cue)
{
    return PlayUISound(cue);
}

void CUIParamEditorWidgets::StopSoundVoice(int32_t voice)
{
    StopUISound(voice);
}
