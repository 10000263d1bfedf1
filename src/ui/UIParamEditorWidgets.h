// The widgets of the parameter editor as the definitions reach them: the interface toolkit's side of
// CParamEditorWidgets, registered by RegisterUserInterface.
#pragma once

#include "params/ParamEditor.h"

// Holds no state of its own: each call works on the handles passed in, so the editor can keep
// plain C3DUIElement and TreeItem pointers without knowing the concrete controls. A null element
// is accepted throughout and gives null, -1, false, empty text, the hidden state or no action.
class CUIParamEditorWidgets : public CParamEditorWidgets
{
public:
    // A 3-D action layer over the mesh; the caller owns it.
    CGameActionLayer* CreatePanelLayer(const char* meshPath) override;
    void DestroyPanelLayer(CGameActionLayer* layer) override;
    // A scroll tree control found by the ID answers with its tree.
    C3DUIElement* FindPanelElement(CGameActionLayer* layer, const char* id) override;

    C3DUIElement* FindChild(C3DUIElement* group, const char* id) override;
    C3DUIElement* GetCurrentTextField(C3DUIElement* group) override;
    C3DUIElement* FindTree(C3DUIElement* group) override;
    // A null element reads as hidden, so a panel that lacks an element looks the same as one that
    // hides it.
    int32_t GetState(C3DUIElement* element) override;
    void SetState(C3DUIElement* element, int32_t state) override;
    bool IsSelected(C3DUIElement* element) override;
    bool IsDown(C3DUIElement* element) override;
    void SetInputEnabled(C3DUIElement* element, bool bEnabled) override;

    std::string GetText(C3DUIElement* field) override;
    void SetText(C3DUIElement* field, const char* text) override;
    void SetNumericInput(C3DUIElement* field, bool bNumeric) override;
    void ScrollToFirstLine(C3DUIElement* field) override;

    void ClearList(C3DUIElement* list) override;
    void AppendListRow(C3DUIElement* list, const char* text, uint32_t color) override;
    void ScrollListToRow(C3DUIElement* list, int32_t row) override;
    // Gives -1 for a handle that is no list box and for a list box without a text field.
    int32_t GetListRow(C3DUIElement* list) override;

    TreeItem* GetTreeRoot(C3DUIElement* tree) override;
    TreeItem* InsertTreeItem(C3DUIElement* tree, TreeItem* parent, const char* text, void* userData) override;
    void SetTreeItemText(TreeItem* item, const char* text) override;
    // Only the tree handle is tested here; the item goes to the control as given.
    void DeleteTreeItem(C3DUIElement* tree, TreeItem* item) override;
    void ClearTree(C3DUIElement* tree) override;
    void SetTreeItemExpanded(C3DUIElement* tree, TreeItem* item, bool bExpanded) override;
    void SelectTreeItem(C3DUIElement* tree, TreeItem* item) override;
    TreeItem* GetSelectedTreeItem(C3DUIElement* tree) override;
    TreeItem* GetTreeItemParent(TreeItem* item) override;
    int32_t GetTreeItemChildCount(TreeItem* item) override;
    TreeItem* GetTreeItemChild(TreeItem* item, int32_t index) override;
    // Null for a null item and also for an item that carries null data, so the result alone can't
    // tell the two apart.
    void* GetTreeItemData(TreeItem* item) override;

    void GetSoundCues(std::vector<int32_t>& cues) override;
    const char* GetSoundCueName(int32_t cue) override;
    int32_t GetSoundCueCategory(int32_t cue) override;
    int32_t PlaySoundCue(int32_t cue) override;
    void StopSoundVoice(int32_t voice) override;
};
