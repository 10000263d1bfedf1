// The in-game parameter editor's contract. The definitions edit values through widgets of the 3-D
// interface, which this subsystem may not include: they reach them through CParamEditorWidgets, an
// interface the interface toolkit fills at start-up (RegisterUserInterface). Widgets and tree items
// are opaque handles here. CParamEditorPanel is the least panel the contract needs: a layer over a
// widget mesh with a title, a description box, a tree of the edited value's children and one widget
// group per editor name; nothing in the game opens it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class C3DUIElement;
class CGameActionLayer;
class CInputEvent;
class CParamDef;
class CSceneDrawContext;
struct TreeItem;

// Element states the editors set and read.
constexpr int32_t PARAM_WIDGET_HIDDEN = 0;
constexpr int32_t PARAM_WIDGET_NORMAL = 1;
constexpr int32_t PARAM_WIDGET_OVER = 2;
constexpr int32_t PARAM_WIDGET_SELECTED = 5;

// IDs of the panel's own elements in its widget mesh.
constexpr const char* PARAM_PANEL_TITLE = "Title";
constexpr const char* PARAM_PANEL_DESCRIPTION = "Description";
constexpr const char* PARAM_PANEL_TREE = "Tree";

class CParamEditorWidgets
{
public:
    virtual ~CParamEditorWidgets() = default;

    // The panel's layer over the widget mesh; null when the mesh cannot be loaded.
    virtual CGameActionLayer* CreatePanelLayer(const char* meshPath) = 0;
    virtual void DestroyPanelLayer(CGameActionLayer* layer) = 0;
    // The element with the ID anywhere in the layer's interface, or null.
    virtual C3DUIElement* FindPanelElement(CGameActionLayer* layer, const char* id) = 0;

    // The element with the ID inside a container element (every level), or null.
    virtual C3DUIElement* FindChild(C3DUIElement* group, const char* id) = 0;
    // The group's first text field (itself when it is one), or null.
    virtual C3DUIElement* GetCurrentTextField(C3DUIElement* group) = 0;
    // The group's first tree control, or null.
    virtual C3DUIElement* FindTree(C3DUIElement* group) = 0;
    virtual int32_t GetState(C3DUIElement* element) = 0;
    virtual void SetState(C3DUIElement* element, int32_t state) = 0;
    // Selected: states 4, 5, 6. Down: states 3, 5, 6.
    virtual bool IsSelected(C3DUIElement* element) = 0;
    virtual bool IsDown(C3DUIElement* element) = 0;
    virtual void SetInputEnabled(C3DUIElement* element, bool bEnabled) = 0;

    // Text fields: the text of the first line, and replacing all lines by a text.
    virtual std::string GetText(C3DUIElement* field) = 0;
    virtual void SetText(C3DUIElement* field, const char* text) = 0;
    // Numeric fields take only digits, "." and "-".
    virtual void SetNumericInput(C3DUIElement* field, bool bNumeric) = 0;
    virtual void ScrollToFirstLine(C3DUIElement* field) = 0;

    // Scroll list boxes: rows are the lines of the list's text field, colour 0x00RRGGBB.
    virtual void ClearList(C3DUIElement* list) = 0;
    virtual void AppendListRow(C3DUIElement* list, const char* text, uint32_t color) = 0;
    virtual void ScrollListToRow(C3DUIElement* list, int32_t row) = 0;
    // The highlighted (current) row, -1 without one.
    virtual int32_t GetListRow(C3DUIElement* list) = 0;

    // Tree controls.
    virtual TreeItem* GetTreeRoot(C3DUIElement* tree) = 0;
    virtual TreeItem* InsertTreeItem(C3DUIElement* tree, TreeItem* parent, const char* text, void* userData) = 0;
    virtual void SetTreeItemText(TreeItem* item, const char* text) = 0;
    // Deletes the item with its subtree.
    virtual void DeleteTreeItem(C3DUIElement* tree, TreeItem* item) = 0;
    virtual void ClearTree(C3DUIElement* tree) = 0;
    virtual void SetTreeItemExpanded(C3DUIElement* tree, TreeItem* item, bool bExpanded) = 0;
    // Makes a listed item the tree's current one.
    virtual void SelectTreeItem(C3DUIElement* tree, TreeItem* item) = 0;
    virtual TreeItem* GetSelectedTreeItem(C3DUIElement* tree) = 0;
    virtual TreeItem* GetTreeItemParent(TreeItem* item) = 0;
    virtual int32_t GetTreeItemChildCount(TreeItem* item) = 0;
    virtual TreeItem* GetTreeItemChild(TreeItem* item, int32_t index) = 0;
    virtual void* GetTreeItemData(TreeItem* item) = 0;

    // The sound manager's cues, for the Sound editor; a voice handle of -1 is none.
    virtual void GetSoundCues(std::vector<int32_t>& cues) = 0;
    virtual const char* GetSoundCueName(int32_t cue) = 0;
    virtual int32_t GetSoundCueCategory(int32_t cue) = 0;
    virtual int32_t PlaySoundCue(int32_t cue) = 0;
    virtual void StopSoundVoice(int32_t voice) = 0;
};

// Null until the interface toolkit registers its widgets; the editors then do nothing.
CParamEditorWidgets* GetParamEditorWidgets();
void SetParamEditorWidgets(CParamEditorWidgets* widgets);

// What a tree item of the panel stands for: a value and the value it belongs to.
struct CParamEditorItem
{
    CParamDef* m_def = nullptr;
    void* m_data = nullptr;
    CParamEditorItem* m_parent = nullptr;
    // Index among the parent's children; -1 for the edited value itself.
    int32_t m_childIndex = -1;
    TreeItem* m_treeItem = nullptr;
};

class CParamEditorPanel
{
public:
    CParamEditorPanel();
    ~CParamEditorPanel();
    CParamEditorPanel(const CParamEditorPanel&) = delete;
    CParamEditorPanel& operator=(const CParamEditorPanel&) = delete;

    // Loads the widget mesh, hides every editor group and shows the value's children as the tree;
    // false (the panel stays closed) without widgets, mesh or tree.
    bool Open(const char* meshPath, CParamDef* def, void* data);
    bool IsOpen() const { return m_layer != nullptr; }
    // Ends the previous item's edit and begins the new one's; null selects nothing.
    void SelectItem(CParamEditorItem* item);
    // Selects nothing, empties the tree and deletes the panel's interface.
    void Close();
    // The selected value's gizmos (with its record's other members), its view in front of its
    // widget group, and the outline of the chosen scene object.
    void Draw(CSceneDrawContext* context);
    // Follows the tree's selection and polls the selected value's editor; true when it changed.
    bool Update(float seconds);
    // To the panel's interface, then to the selected value's editor; true when the value changed.
    bool HandleInput(CInputEvent& event);

    CParamEditorItem* GetSelectedItem() const { return m_selected; }
    CParamEditorItem* GetRootItem() const { return m_items.empty() ? nullptr : m_items.front().get(); }
    const std::vector<std::unique_ptr<CParamEditorItem>>& GetItems() const { return m_items; }
    CGameActionLayer* GetLayer() const { return m_layer; }
    C3DUIElement* GetTree() const { return m_tree; }
    C3DUIElement* GetTitle() const { return m_title; }
    C3DUIElement* GetDescription() const { return m_description; }
    // The group of the editor name in the panel's interface, or null.
    C3DUIElement* FindGroup(const char* editorName) const;

private:
    void AddChildren(CParamEditorItem* parent, TreeItem* parentItem);
    // The label again and, since a changed value may have new children, its subtree again.
    void Refresh(CParamEditorItem* item);

    CGameActionLayer* m_layer = nullptr;
    C3DUIElement* m_tree = nullptr;
    C3DUIElement* m_title = nullptr;
    C3DUIElement* m_description = nullptr;
    CParamEditorItem* m_selected = nullptr;
    std::vector<std::unique_ptr<CParamEditorItem>> m_items;
};
