/*
 * Builds a tree of interface elements from the property text on mesh nodes, then runs lookups,
 * state changes, input and picking over it. CreateElementsRecursive drives the building: a node
 * yields at most one control, then its plain elements, and AddElement takes ownership of them. A
 * control that is itself a container receives everything found below its node, so the element tree
 * follows the node tree. Requests for camera, viewport and carrier registration climb
 * m_parentContainer, while lookups descend through m_elements. Input goes to the children in two
 * passes, after which m_focusID decides where navigation codes lead.
 */
#include "ui/UIContainer.h"

#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/Box.h"
#include "core/Camera.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "ui/UIButton.h"
#include "ui/UICycleControl.h"
#include "ui/UIDropBox.h"
#include "ui/UIMeshCarrier.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"
#include "ui/UIScrollBar.h"
#include "ui/UITextField.h"
#include "ui/UITreeControl.h"

#include <algorithm>

namespace
{

// Gives every element class a factory of the same plain function type, so its address fits a table
// row. The new object belongs to the caller until AddElement takes it.
template <typename T> C3DUIElement* Create()
{
    return new T();
}

// Types of which a node has at most one, made before its other elements.
const UIElementType kControlTypes[] = {
    {"button", &Create<C3DUIButton>},
    {"button group", &Create<C3DUIButtonGroup>},
    {"node", &Create<CUINode>},
    {"scroll bar", &Create<C3DScrollBar>},
    {"scroll list box", &Create<C3DScrollListBox>},
    {"scroll tree control", &Create<C3DUIScrollTreeControl>},
    {"drop box", &Create<C3DDropBox>},
    {"cycle control", &Create<C3DCycleControl>},
};

// Types of which a node has one per block.
const UIElementType kElementTypes[] = {
    {"text field", &Create<C3DUITextField>},
    {"camera", &Create<CUICamera>},
    {"attach point", &Create<CUIAttachPoint>},
    {"movie", &Create<CUIMovie>},
    {"tree control", &Create<C3DUITreeControl>},
};

// Linear search in which the first matching row wins. Null means the type is empty or not in this
// table, and callers then skip the block.
UIElementCreator FindCreator(const UIElementType* table, size_t count, const std::string& type)
{
    if (type.empty())
        return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (table[i].m_name && UIEqualIDs(table[i].m_name, type.c_str()))
            return table[i].m_create;
    return nullptr;
}

// Binds and initialises a new element the way every factory does.
void BindElement(C3DUIElement* element, CUIMeshCarrier* carrier, CMeshInstance* node, const char* text,
                 int32_t blockIndex)
{
    // The node goes in before Init because an Init override may already use it: the cycle control
    // shows its default state from there. The element has no container yet at this point;
    // AddElement sets that later.
    element->AttachNode(node);
    element->SetOwner(carrier, false);
    element->Init(text, blockIndex);
}

// Null when there is no node or the node has no mesh, so both factories treat such nodes as having
// no blocks.
const CAttachTable* BlocksOf(CMeshInstance* node)
{
    const CShadedMesh* mesh = node ? node->GetMesh() : nullptr;
    return mesh ? &mesh->GetAttachTable() : nullptr;
}

} // namespace

std::string ReadElementType(const char* text)
{
    std::string type;
    ReadProperty(text, "type", &type);
    // Lets property text use either spelling: "scroll_list_box" becomes "scroll list box", the
    // form the factory tables hold.
    std::replace(type.begin(), type.end(), '_', ' ');
    return type;
}

// ---------------------------------------------------------------------------------------------
// CBaseUIContainer

CBaseUIContainer::~CBaseUIContainer()
{
    // A virtual call inside a destructor resolves to this class's own version, so an override in a
    // derived container does not run here.
    RemoveAllElements();
}

CBaseUIContainer* CBaseUIContainer::ChildContainer(C3DUIElement* element)
{
    if (!element || !element->m_isContainer)
        return nullptr;
    // C3DUIElement and CBaseUIContainer are unrelated bases that meet only in the derived class,
    // so only a dynamic_cast can cross between them. The flag test above spares plain elements
    // that cast.
    return dynamic_cast<CBaseUIContainer*>(element);
}

CBaseUIContainer* CBaseUIContainer::TransparentChild(C3DUIElement* element)
{
    if (!element || !element->m_isContainer)
        return nullptr;
    C3DUIContainer* container = dynamic_cast<C3DUIContainer*>(element);
    return container && container->m_transparent ? container : nullptr;
}

// Scans the blocks in order and stops at the first one that names a control. With the blocks
// "text_field", "button" and "scroll_bar", block 0 is passed over, the button is returned with
// blockIndex 1, and the scroll bar is never made. The caller must take ownership of the result.
C3DUIElement* CBaseUIContainer::CreateControlForNode(CUIMeshCarrier* carrier, CMeshInstance* node,
                                                     int32_t& blockIndex)
{
    blockIndex = -1;
    const CAttachTable* blocks = BlocksOf(node);
    if (!blocks)
        return nullptr;
    for (uint32_t i = 0; i < blocks->GetCount(); ++i)
    {
        const char* text = blocks->GetAttachPointText(i);
        if (!text)
            continue;
        UIElementCreator create =
            FindCreator(kControlTypes, std::size(kControlTypes), ReadElementType(text));
        if (!create)
            continue;
        C3DUIElement* control = create();
        BindElement(control, carrier, node, text, int32_t(i));
        blockIndex = int32_t(i);
        return control;
    }
    return nullptr;
}

// Does not stop at a match, so two text field blocks give two elements. A block that names a
// control finds no row in kElementTypes and is skipped, which keeps the node's control from being
// made twice.
void CBaseUIContainer::CreateElementsForNode(CUIMeshCarrier* carrier, CMeshInstance* node)
{
    const CAttachTable* blocks = BlocksOf(node);
    if (!blocks)
        return;
    for (uint32_t i = 0; i < blocks->GetCount(); ++i)
    {
        const char* text = blocks->GetAttachPointText(i);
        if (!text)
            continue;
        UIElementCreator create =
            FindCreator(kElementTypes, std::size(kElementTypes), ReadElementType(text));
        if (!create)
            continue;
        C3DUIElement* element = create();
        BindElement(element, carrier, node, text, int32_t(i));
        AddElement(element);
    }
}

// Climbs one container per call. A container without a parent drops the carrier here unless it
// overrides the method.
void CBaseUIContainer::AddMeshCarrier(CUIMeshCarrier* carrier)
{
    if (m_parentContainer)
        m_parentContainer->AddMeshCarrier(carrier);
}

void CBaseUIContainer::SetStateByID(const char* id, int32_t state)
{
    for (auto& element : m_elements)
    {
        if (!element)
            continue;
        if (UIEqualIDs(element->m_id.c_str(), id))
            element->SetState(state);
        // A transparent container that matched is still searched, so elements of the same ID
        // inside it get the state as well.
        if (CBaseUIContainer* child = TransparentChild(element.get()))
            child->SetStateByID(id, state);
    }
}

// Takes ownership of the element and appends it, so indices handed out earlier stay valid. The
// carrier is passed up through this container's own parent, so a container has to be attached to
// its parent before it is filled.
void CBaseUIContainer::AddElement(C3DUIElement* element)
{
    if (!element)
        return;
    element->SetContainer(this);
    m_elements.emplace_back(element);
    if (element->GetOwner())
        AddMeshCarrier(element->GetOwner());
}

void CBaseUIContainer::RemoveAllElements()
{
    // Moved out first: an element's destructor may still look at this container.
    std::vector<std::unique_ptr<C3DUIElement>> elements;
    elements.swap(m_elements);
    elements.clear();
}

bool CBaseUIContainer::IsElementSelected(const char* id)
{
    // Looks at direct children only, unlike FindElement; an ID that exists only inside a
    // transparent child gives false.
    const int32_t index = IndexOfElement(id);
    return index >= 0 && m_elements[size_t(index)]->IsSelected();
}

std::string CBaseUIContainer::GetSelectedID()
{
    std::string result;
    for (auto& element : m_elements)
    {
        if (!element)
            continue;
        if (element->IsSelected())
            result = element->m_id;
        if (CBaseUIContainer* child = TransparentChild(element.get()))
            result = child->GetSelectedID();
        if (!result.empty())
            break;
    }
    return result;
}

// Appends to the list without clearing it, with a container's own ID ahead of those inside it.
// Selected elements without an ID are left out; GetSelectedElements reports them.
void CBaseUIContainer::GetSelectedIDs(std::vector<std::string>& ids)
{
    for (auto& element : m_elements)
    {
        if (!element)
            continue;
        if (element->IsSelected() && !element->m_id.empty())
            ids.push_back(element->m_id);
        if (CBaseUIContainer* child = TransparentChild(element.get()))
            child->GetSelectedIDs(ids);
    }
}

void CBaseUIContainer::GetSelectedElements(std::vector<C3DUIElement*>& elements)
{
    for (auto& element : m_elements)
    {
        if (!element)
            continue;
        if (element->IsSelected())
            elements.push_back(element.get());
        if (CBaseUIContainer* child = TransparentChild(element.get()))
            child->GetSelectedElements(elements);
    }
}

// Stays on this level and ends at the first selected element even if its ID is empty, so an empty
// result does not prove that nothing is selected.
std::string CBaseUIContainer::GetFirstSelectedID()
{
    for (auto& element : m_elements)
        if (element && element->IsSelected())
            return element->m_id;
    return std::string();
}

std::string CBaseUIContainer::GetHoveredID()
{
    for (auto& element : m_elements)
    {
        if (!element)
            continue;
        // An element without an ID cannot be reported, so the search goes on past it, and into it
        // if it is a transparent container.
        if (IsOverState(element->m_state) && !element->m_id.empty())
            return element->m_id;
        if (CBaseUIContainer* child = TransparentChild(element.get()))
        {
            std::string found = child->GetHoveredID();
            if (!found.empty())
                return found;
        }
    }
    return std::string();
}

std::string CBaseUIContainer::GetIDInState(int32_t state)
{
    for (auto& element : m_elements)
    {
        if (!element)
            continue;
        if (element->m_state == state && !element->m_id.empty())
            return element->m_id;
        if (CBaseUIContainer* child = TransparentChild(element.get()))
        {
            std::string found = child->GetIDInState(state);
            if (!found.empty())
                return found;
        }
    }
    return std::string();
}

// Each container asks its parent, so the answer has to come from an override further up. A chain
// that ends without one gives null, which callers must expect; GetViewport and GetRootManager work
// the same way.
CCamera* CBaseUIContainer::GetCamera()
{
    return m_parentContainer ? m_parentContainer->GetCamera() : nullptr;
}

const CBox* CBaseUIContainer::GetViewport()
{
    return m_parentContainer ? m_parentContainer->GetViewport() : nullptr;
}

CBaseUIContainer* CBaseUIContainer::GetRootManager()
{
    return m_parentContainer ? m_parentContainer->GetRootManager() : nullptr;
}

C3DUIElement* CBaseUIContainer::FindElement(const char* id)
{
    return FindElementBelow(id, false);
}

C3DUIElement* CBaseUIContainer::FindElementDeep(const char* id)
{
    return FindElementBelow(id, true);
}

// Searches depth first, testing a container before its contents and its contents before its next
// sibling. If a transparent panel holding an "OK" precedes another "OK" on this level, the one
// inside the panel is returned.
C3DUIElement* CBaseUIContainer::FindElementBelow(const char* id, bool bDeep)
{
    if (!id)
        return nullptr;
    for (auto& element : m_elements)
    {
        if (!element)
            continue;
        if (UIEqualIDs(element->m_id.c_str(), id))
            return element.get();
        CBaseUIContainer* child = bDeep ? ChildContainer(element.get()) : TransparentChild(element.get());
        if (child)
            if (C3DUIElement* found = child->FindElementBelow(id, bDeep))
                return found;
    }
    return nullptr;
}

int32_t CBaseUIContainer::IndexOfElement(const char* id) const
{
    if (!id)
        return -1;
    for (size_t i = 0; i < m_elements.size(); ++i)
        if (m_elements[i] && UIEqualIDs(m_elements[i]->m_id.c_str(), id))
            return int32_t(i);
    return -1;
}

C3DUIElement* CBaseUIContainer::GetElementAt(int32_t index) const
{
    // Rejecting negative indices lets callers pass on the -1 of IndexOfElement and simply test the
    // result for null.
    if (index < 0 || size_t(index) >= m_elements.size())
        return nullptr;
    return m_elements[size_t(index)].get();
}

void CBaseUIContainer::RefreshOwnerBindings(CUIMeshCarrier* carrier)
{
    for (auto& element : m_elements)
    {
        if (!element)
            continue;
        if (element->GetOwner() == carrier)
            element->SetOwner(carrier, false);
        // Enters opaque containers too, and also containers owned by another carrier, because an
        // element of this carrier can sit below either.
        if (CBaseUIContainer* child = ChildContainer(element.get()))
            child->RefreshOwnerBindings(carrier);
    }
}

// Walks the node tree depth first and switches the target container on the way down. For a node
// with a "drop_box" and a "text_field" block, the drop box is added to this container and the text
// field to the drop box, as is everything from the nodes below.
void CBaseUIContainer::CreateElementsRecursive(CUIMeshCarrier* carrier, CMeshInstance* node)
{
    if (!node)
        return;
    int32_t blockIndex = -1;
    CBaseUIContainer* target = this;
    if (C3DUIElement* control = CreateControlForNode(carrier, node, blockIndex))
    {
        // Added before it is filled: carriers of the elements created below climb through the
        // control's parent link, which AddElement sets.
        AddElement(control);
        if (CBaseUIContainer* container = ChildContainer(control))
            target = container;
    }
    target->CreateElementsForNode(carrier, node);
    for (auto& [child, attachIndex] : node->m_childEntries)
        if (child)
            target->CreateElementsRecursive(carrier, child);
    // XRef instances are kept by the carrier and not in m_childEntries, so they are matched to
    // this node by their parent. A null carrier only skips this step.
    if (carrier)
        for (auto& xref : carrier->m_xrefInstances)
            if (xref && xref->GetParent() == node)
                target->CreateElementsRecursive(carrier, xref.get());
}

// Maps a pixel to coordinates around the viewport centre, with u from -1 at the left edge to 1 at
// the right. Both axes are divided by the width, so one unit is the same length on each: in an 800
// by 600 viewport at the origin, pixel (800, 600) gives u = 1 and v = 0.75.
void CBaseUIContainer::ScreenToViewport(int32_t x, int32_t y, float& u, float& v)
{
    const CBox* viewport = GetViewport();
    if (!viewport)
    {
        NormalizeScreenPoint(x, y, u, v);
        return;
    }
    const float left = viewport->m_min.x;
    const float top = viewport->m_min.y;
    const float width = viewport->m_max.x - left;
    const float height = viewport->m_max.y - top;
    // A viewport without width would divide by zero, so every pixel counts as the centre.
    if (width == 0.0f)
    {
        u = 0.0f;
        v = 0.0f;
        return;
    }
    u = (2.0f * (float(x) - left) - width) / width;
    v = (2.0f * (float(y) - top) - height) / width;
}

bool CBaseUIContainer::MakePickRay(int32_t x, int32_t y, RayInfo& ray)
{
    // The nearest-hit flag is taken out and the pick flags are put in; other flags set by the
    // caller survive.
    ray.m_flags = (ray.m_flags & ~INTERSECT_NEAREST) | UI_PICK_RAY_FLAGS;
    CCamera* camera = GetCamera();
    if (!camera)
    {
        // The ray still gets defined end points and bounds, so a caller that ignores the false
        // result does not read stale values.
        ray.m_start = C3DVector(0, 0, 0);
        ray.m_end = C3DVector(1, 0, 0);
        ray.UpdateBounds();
        return false;
    }
    float u = 0.0f;
    float v = 0.0f;
    ScreenToViewport(x, y, u, v);
    // One tangent serves both axes because ScreenToViewport scaled them both by the width.
    const float tangent = camera->GetTanHalfFieldOfView();
    u *= tangent;
    v *= tangent;
    const CXForm& xform = camera->GetXForm();
    const C3DVector* rows = xform.m_orientation.m_rows;
    // Row 0 points along the view. Rows 1 and 2 are subtracted because u grows to the right and v
    // grows downwards. With a tangent of 0.5, a pixel on the right edge at mid-height gives row 0
    // minus half of row 1.
    const C3DVector direction = rows[0] - rows[1] * u - rows[2] * v;
    ray.m_start = xform.m_position;
    // The direction is deliberately not of unit length: its part along the view axis is 1, so
    // scaling by the far distance ends the ray on the far plane for off-centre pixels too.
    ray.m_end = xform.m_position + direction * camera->GetFar();
    ray.UpdateBounds();
    return true;
}

// ---------------------------------------------------------------------------------------------
// C3DUIContainer

C3DUIContainer::C3DUIContainer()
{
    m_isContainer = true;
    m_hideWithState = false;
}

// The element side and the container side each keep their own link upwards. Both must name the
// same container, or camera lookups and carrier registration would climb a different path.
void C3DUIContainer::SetContainer(CBaseUIContainer* container)
{
    C3DUIElement::SetContainer(container);
    SetParentContainer(container);
}

bool C3DUIContainer::HitTest(int32_t x, int32_t y)
{
    if (C3DUIElement::HitTest(x, y))
        return true;
    for (auto& element : m_elements)
        if (element && element->HitTest(x, y))
            return true;
    return false;
}

void C3DUIContainer::PrepareRender()
{
    for (auto& element : m_elements)
        if (element)
            element->PrepareRender();
}

void C3DUIContainer::DrawDebugBounds(CSceneDrawContext* context)
{
    C3DUIElement::DrawDebugBounds(context);
    for (auto& element : m_elements)
        if (element)
            element->DrawDebugBounds(context);
}

// Hides the node, then the carrier's XRef instances at any depth below it, which the carrier holds
// in a list of its own.
void C3DUIContainer::HideContainerNodes()
{
    if (!m_node)
        return;
    m_node->SetVisible(false, true);
    if (m_owner)
        for (auto& xref : m_owner->m_xrefInstances)
            if (xref && m_node->IsAncestorOf(xref.get()))
                xref->SetVisible(false, true);
}

// Shows the branch node by node instead of all at once, because parts of it may have to stay as
// they are. Collision nodes are left out together with everything below them.
void C3DUIContainer::ShowContainerNodes(CMeshInstance* node)
{
    if (!node || IsCollisionNodeName(node->GetName()))
        return;
    // A child element that manages its own visibility keeps its whole branch. The container's own
    // node is exempt, since the walk starts there and would otherwise end at once.
    if (node != m_node)
        for (auto& element : m_elements)
            if (element && element->GetNode() == node && element->m_keepsOwnVisibility)
                return;
    node->SetVisible(true, false);
    for (auto& [child, attachIndex] : node->m_childEntries)
        ShowContainerNodes(child);
    if (m_owner)
        for (auto& xref : m_owner->m_xrefInstances)
            if (xref && xref->GetParent() == node)
                ShowContainerNodes(xref.get());
}

// The children take the state on every call, but the nodes are touched only when the container
// enters or leaves the hidden state. Going from normal to over therefore changes no visibility,
// and m_hidden records whether there is anything to show again.
void C3DUIContainer::SetState(int32_t state)
{
    for (auto& element : m_elements)
        if (element)
            element->SetState(state);
    if (state != m_state)
    {
        if (state == UI_STATE_HIDDEN)
        {
            HideContainerNodes();
            m_hidden = true;
        }
        else if (m_hidden)
        {
            ShowContainerNodes(m_node);
            m_hidden = false;
        }
    }
    m_state = state;
}

bool C3DUIContainer::IsEventStopped(const CInputEvent& event)
{
    const bool consumed = (event.m_flags & INPUT_FLAG_CONSUMED) || (event.m_owner && event.m_owner->m_handled);
    // The always-delivered flag outranks both marks, so such an event reaches every child.
    return consumed && !(event.m_flags & INPUT_FLAG_ALWAYS_DELIVERED);
}

void C3DUIContainer::HandleInput(CInputEvent& event)
{
    bool stopped = false;
    // The size and the pointer are read afresh on each pass, so a handler that adds elements does
    // not invalidate the loop.
    for (size_t i = 0; i < m_elements.size() && !stopped; ++i)
    {
        C3DUIElement* element = m_elements[i].get();
        if (!element || !element->m_inputFirst)
            continue;
        element->HandleInput(event);
        stopped = IsEventStopped(event);
    }
    for (size_t i = 0; i < m_elements.size() && !stopped; ++i)
    {
        C3DUIElement* element = m_elements[i].get();
        if (!element || element->m_inputFirst)
            continue;
        if (IsEventStopped(event))
            break;
        element->HandleInput(event);
    }

    // Reached even when a child has stopped the event. Without a focused element that can still be
    // found, navigation codes do nothing.
    if (m_focusID.empty() || !FindElement(m_focusID.c_str()))
        return;
    // A copy, because FocusElement assigns m_focusID while the navigation call is still running.
    const std::string focus = m_focusID;
    switch (event.m_code)
    {
    case UI_NAVIGATE_UP:
    case UI_NAVIGATE_UP_2:
        Navigate(focus.c_str(), UI_DIRECTION_UP);
        break;
    case UI_NAVIGATE_DOWN:
    case UI_NAVIGATE_DOWN_2:
        Navigate(focus.c_str(), UI_DIRECTION_DOWN);
        break;
    case UI_NAVIGATE_LEFT:
    case UI_NAVIGATE_LEFT_2:
        Navigate(focus.c_str(), UI_DIRECTION_LEFT);
        break;
    case UI_NAVIGATE_RIGHT:
    case UI_NAVIGATE_RIGHT_2:
        Navigate(focus.c_str(), UI_DIRECTION_RIGHT);
        break;
    case UI_NAVIGATE_SELECT:
        if (C3DUIElement* focused = FindElement(focus.c_str()))
            focused->SetSelected(!focused->IsSelected());
        break;
    default:
        break;
    }
}

void C3DUIContainer::Update(float seconds)
{
    C3DUIElement::Update(seconds);
    for (auto& element : m_elements)
        if (element)
            element->Update(seconds);
}

void C3DUIContainer::FocusElement(const char* id)
{
    C3DUIElement* old = FindElement(m_focusID.c_str());
    C3DUIElement* next = FindElement(id);
    if (!next)
        return;
    // Matching the ID alone is not enough to leave: a focused element that has since lost its over
    // state gets it back below.
    if (UIEqualIDs(id, m_focusID.c_str()) && IsOverState(next->m_state))
        return;
    if (old)
        old->SetState(old->m_state == UI_STATE_SELECTED_OVER ? UI_STATE_SELECTED : UI_STATE_NORMAL);
    m_focusID = id;
    // A selected element enters the selected-over state, so taking the focus does not cost it its
    // selection.
    next->SetState(next->m_state == UI_STATE_SELECTED ? UI_STATE_SELECTED_OVER : UI_STATE_OVER);
}

// Follows links until one leads to a usable element and focuses that. If "A" links down to hidden
// "B" and "B" to "C", moving down from "A" focuses "C". An empty link, an unknown ID or an unknown
// direction leaves the focus where it was.
void C3DUIContainer::Navigate(const char* fromID, int32_t direction)
{
    C3DUIElement* from = FindElement(fromID);
    // Hidden and disabled elements passed over so far: a chain that comes back to one has no end.
    std::vector<C3DUIElement*> skipped;
    while (from)
    {
        const std::string* link = nullptr;
        switch (direction)
        {
        case UI_DIRECTION_UP:
            link = &from->m_up;
            break;
        case UI_DIRECTION_DOWN:
            link = &from->m_down;
            break;
        case UI_DIRECTION_LEFT:
            link = &from->m_left;
            break;
        case UI_DIRECTION_RIGHT:
            link = &from->m_right;
            break;
        default:
            return;
        }
        if (link->empty())
            return;
        C3DUIElement* target = FindElement(link->c_str());
        if (!target)
            return;
        const int32_t state = target->m_state;
        if (state == UI_STATE_HIDDEN || state == UI_STATE_DISABLED || state == UI_STATE_DISABLED_OVER)
        {
            // Two hidden elements that link to each other would otherwise keep the loop running
            // forever.
            if (std::find(skipped.begin(), skipped.end(), target) != skipped.end())
                return;
            skipped.push_back(target);
            from = target;
            continue;
        }
        const std::string id = target->m_id;
        FocusElement(id.c_str());
        return;
    }
}
