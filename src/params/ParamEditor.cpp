/*
 * Runs the parameter panel: it turns an edited value into a tree of child items and routes frames
 * and input to the definition of the selected one. Open builds the layer and the items; Update
 * then follows the tree's selection, and a change reported by the definition's editor leads to
 * Refresh, which rebuilds the part below the changed item. Items own nothing they point to, so the
 * edited data and its definitions must outlive the panel's use of them. The toolkit pointer is
 * shared with the value editors and has to be set before Open, which otherwise returns false.
 */
#include "params/ParamEditor.h"

#include "app/GameObject.h"
#include "app/InputEvent.h"
#include "params/BasicParamDefs.h"
#include "params/ParamDef.h"

namespace
{

// Borrowed, not owned: nothing here deletes it, so whoever registers it keeps it alive while a
// panel is open.
CParamEditorWidgets* g_widgets = nullptr;

// Editor names of the groups the panel hides when it opens.
const char* const kEditorGroups[] = {"BooleanEdit", "SingleValue",  "File",          "EnumEdit",
                                     "VectorEdit",  "RGBEdit",      "4DVectorEdit",  "3DVectorEdit",
                                     "OrientationEdit", "BoxEdit",  "PathEdit"};

} // namespace

CParamEditorWidgets* GetParamEditorWidgets()
{
    return g_widgets;
}

void SetParamEditorWidgets(CParamEditorWidgets* widgets)
{
    g_widgets = widgets;
}

CParamEditorPanel::CParamEditorPanel() = default;

CParamEditorPanel::~CParamEditorPanel()
{
    Close();
}

C3DUIElement* CParamEditorPanel::FindGroup(const char* editorName) const
{
    if (!g_widgets || !m_layer || !editorName)
        return nullptr;
    return g_widgets->FindPanelElement(m_layer, editorName);
}

bool CParamEditorPanel::Open(const char* meshPath, CParamDef* def, void* data)
{
    Close();
    if (!g_widgets || !def || !data)
        return false;
    m_layer = g_widgets->CreatePanelLayer(meshPath);
    if (!m_layer)
        return false;
    m_tree = g_widgets->FindPanelElement(m_layer, PARAM_PANEL_TREE);
    m_title = g_widgets->FindPanelElement(m_layer, PARAM_PANEL_TITLE);
    m_description = g_widgets->FindPanelElement(m_layer, PARAM_PANEL_DESCRIPTION);
    if (!m_tree)
    {
        // The layer already exists at this point, so Close has to destroy it. A missing title or
        // description is tolerated instead.
        Close();
        return false;
    }
    // With these groups hidden at the start, SelectItem only has to show one group and hide it
    // again later. Groups the mesh lacks are skipped.
    for (const char* name : kEditorGroups)
        if (C3DUIElement* group = FindGroup(name))
            g_widgets->SetState(group, PARAM_WIDGET_HIDDEN);
    // The root stands for the edited value itself. It gets no tree item, and because it is pushed
    // first it is what GetRootItem returns.
    auto root = std::make_unique<CParamEditorItem>();
    root->m_def = def;
    root->m_data = data;
    m_items.push_back(std::move(root));
    AddChildren(m_items.front().get(), g_widgets->GetTreeRoot(m_tree));
    return true;
}

// The item itself survives, so m_selected stays valid when Update and HandleInput pass it in. The
// root has no parent to label it and no tree item, so its label is skipped and its children hang
// from the tree's own root.
void CParamEditorPanel::Refresh(CParamEditorItem* item)
{
    if (item->m_treeItem && item->m_parent)
    {
        std::string label;
        item->m_parent->m_def->WriteChildLabel(item->m_parent->m_data, item->m_childIndex, label);
        item->m_def->WriteDisplayText(item->m_data, label);
        g_widgets->SetTreeItemText(item->m_treeItem, label.c_str());
    }
    // The old children may point into storage the change has freed.
    auto below = [item](const CParamEditorItem* other)
    {
        for (const CParamEditorItem* up = other->m_parent; up; up = up->m_parent)
            if (up == item)
                return true;
        return false;
    };
    // Deleting the direct children is enough, since DeleteTreeItem takes the subtree along.
    for (const auto& other : m_items)
        if (other->m_parent == item && other->m_treeItem)
            g_widgets->DeleteTreeItem(m_tree, other->m_treeItem);
    std::erase_if(m_items, [&](const std::unique_ptr<CParamEditorItem>& other) { return below(other.get()); });
    AddChildren(item, item->m_treeItem ? item->m_treeItem : g_widgets->GetTreeRoot(m_tree));
}

// Adds items depth first, parent before child. Each item is its own heap object, so the raw
// pointers in m_parent and in the tree's user data hold when m_items grows. A child without
// definition or data is left out, while m_childIndex keeps the definition's numbering: of three
// children with the middle one missing, the items have indices 0 and 2.
void CParamEditorPanel::AddChildren(CParamEditorItem* parent, TreeItem* parentItem)
{
    const int32_t count = parent->m_def->GetChildCount(parent->m_data);
    for (int32_t i = 0; i < count; ++i)
    {
        CParamDef* childDef = parent->m_def->GetChildDef(parent->m_data, i);
        void* childData = parent->m_def->GetChildData(parent->m_data, i);
        if (!childDef || !childData)
            continue;
        auto owned = std::make_unique<CParamEditorItem>();
        CParamEditorItem* item = owned.get();
        item->m_def = childDef;
        item->m_data = childData;
        item->m_parent = parent;
        item->m_childIndex = i;
        m_items.push_back(std::move(owned));
        std::string label;
        parent->m_def->WriteChildLabel(parent->m_data, i, label);
        childDef->WriteDisplayText(childData, label);
        item->m_treeItem = g_widgets->InsertTreeItem(m_tree, parentItem, label.c_str(), item);
        AddChildren(item, item->m_treeItem);
    }
}

// The old edit ends before the new one begins because a definition keeps the bound widgets in
// itself, and two items may share one definition. In the other order EndEdit would forget the
// widgets just bound.
void CParamEditorPanel::SelectItem(CParamEditorItem* item)
{
    if (!g_widgets)
        return;
    if (m_selected)
    {
        CParamDef* def = m_selected->m_def;
        if (C3DUIElement* group = def->GetEditWidgetGroup())
            g_widgets->SetState(group, PARAM_WIDGET_HIDDEN);
        def->SetEditWidgetGroup(nullptr);
        def->EndEdit(m_selected->m_data);
    }
    m_selected = item;
    if (m_title)
        g_widgets->SetText(m_title, "");
    if (m_description)
        g_widgets->SetText(m_description, "");
    if (!item)
        return;

    CParamDef* def = item->m_def;
    C3DUIElement* group = FindGroup(def->GetEditorName());
    // The group must be set before BeginEdit, which looks up its widgets in it.
    def->SetEditWidgetGroup(group);
    if (group)
        g_widgets->SetState(group, PARAM_WIDGET_NORMAL);
    const char* description = nullptr;
    // The child is matched by its data address. The parent's text for that member wins over the
    // definition's general text.
    if (CParamEditorItem* parent = item->m_parent)
    {
        const int32_t count = parent->m_def->GetChildCount(parent->m_data);
        for (int32_t i = 0; i < count; ++i)
            if (parent->m_def->GetChildData(parent->m_data, i) == item->m_data)
            {
                description = parent->m_def->GetChildDescription(parent->m_data, i);
                break;
            }
    }
    if (!description)
        description = def->GetDescription();
    if (m_description)
    {
        g_widgets->SetText(m_description, description ? description : "");
        g_widgets->ScrollToFirstLine(m_description);
    }
    def->BeginEdit(item->m_data);
    if (m_title)
        g_widgets->SetText(m_title, def->GetTypeName());
}

void CParamEditorPanel::Close()
{
    if (!m_layer)
    {
        m_items.clear();
        return;
    }
    // The edit has to end while the item and the layer's widgets still exist; the file editor, for
    // one, clears its browse tree in EndEdit. The tree is emptied before m_items because its items
    // point at them.
    SelectItem(nullptr);
    if (g_widgets && m_tree)
        g_widgets->ClearTree(m_tree);
    m_items.clear();
    if (g_widgets)
        g_widgets->DestroyPanelLayer(m_layer);
    m_layer = nullptr;
    m_tree = nullptr;
    m_title = nullptr;
    m_description = nullptr;
}

void CParamEditorPanel::Draw(CSceneDrawContext* context)
{
    if (!m_layer || !context)
        return;
    if (m_selected)
    {
        // A record's members show together; a vector's elements only one at a time.
        CParamEditorItem* parent = m_selected->m_parent;
        CParamEditorItem* shown = parent && parent->m_def->GetTypeId() != PARAM_TYPE_VECTOR ? parent : m_selected;
        shown->m_def->DrawGizmos(context, shown->m_data);
        m_selected->m_def->DrawEditorView(context, m_selected->m_data);
    }
    const CParamEditorView& view = GetParamEditorView();
    if (view.m_hasChosenObject)
        if (CParamEditorScene* scene = GetParamEditorScene())
            scene->DrawChosenBounds(context, view.m_chosenBounds);
}

bool CParamEditorPanel::Update(float seconds)
{
    if (!m_layer || !g_widgets)
        return false;
    m_layer->Tick(seconds);
    TreeItem* current = g_widgets->GetSelectedTreeItem(m_tree);
    // The user data is the CParamEditorItem given to InsertTreeItem. Without a current tree item
    // this is null, which ends the running edit. A new selection is already polled in this same
    // frame.
    auto* item = current ? static_cast<CParamEditorItem*>(g_widgets->GetTreeItemData(current)) : nullptr;
    if (item != m_selected)
        SelectItem(item);
    if (!m_selected || !m_selected->m_def->UpdateEdit(m_selected->m_data, seconds))
        return false;
    Refresh(m_selected);
    return true;
}

bool CParamEditorPanel::HandleInput(CInputEvent& event)
{
    if (!m_layer)
        return false;
    // The interface sees the event first, and its result is not used: the selected definition gets
    // the same event either way.
    m_layer->HandleInput(event);
    if (!m_selected || !m_selected->m_def->HandleEditorMessage(m_selected->m_data, event))
        return false;
    Refresh(m_selected);
    return true;
}
