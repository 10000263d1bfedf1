// The element tree of a 3-D user interface: CBaseUIContainer owns its elements in creation order and
// turns the property text of mesh nodes into elements; C3DUIContainer is an element that is also a
// container, with keyboard and joystick navigation between its children. Lookups descend only into
// transparent containers (FindElementDeep into all). The root answers camera, viewport and root.
#pragma once

#include "scene/Intersection.h"
#include "ui/UIElement.h"

#include <memory>
#include <string>
#include <vector>

class C3DUIManager;
struct CBox;

// Menu navigation codes of the key bindings.
constexpr int32_t UI_NAVIGATE_UP = 86;
constexpr int32_t UI_NAVIGATE_DOWN = 87;
constexpr int32_t UI_NAVIGATE_LEFT = 88;
constexpr int32_t UI_NAVIGATE_RIGHT = 89;
constexpr int32_t UI_NAVIGATE_UP_2 = 90;
constexpr int32_t UI_NAVIGATE_DOWN_2 = 91;
constexpr int32_t UI_NAVIGATE_LEFT_2 = 92;
constexpr int32_t UI_NAVIGATE_RIGHT_2 = 93;
constexpr int32_t UI_NAVIGATE_SELECT = 94;

// Navigation directions.
constexpr int32_t UI_DIRECTION_UP = 0;
constexpr int32_t UI_DIRECTION_DOWN = 1;
constexpr int32_t UI_DIRECTION_LEFT = 2;
constexpr int32_t UI_DIRECTION_RIGHT = 3;

// Flags a pick ray carries: the first hit ends the query, hidden collision nodes count.
constexpr uint32_t UI_PICK_RAY_FLAGS = INTERSECT_INCLUDE_HIDDEN | INTERSECT_UI_PICK;

class CBaseUIContainer
{
public:
    CBaseUIContainer() = default;
    CBaseUIContainer(const CBaseUIContainer&) = delete;
    CBaseUIContainer& operator=(const CBaseUIContainer&) = delete;

    virtual void SetParentContainer(CBaseUIContainer* container) { m_parentContainer = container; }
    // The node's control (the first block whose type names one), bound and initialised; null and
    // -1 when none.
    virtual C3DUIElement* CreateControlForNode(CUIMeshCarrier* carrier, CMeshInstance* node, int32_t& blockIndex);
    // One element for every block whose type names a plain element, added to this container.
    virtual void CreateElementsForNode(CUIMeshCarrier* carrier, CMeshInstance* node);
    // Passes the carrier up to the root, which keeps it.
    virtual void AddMeshCarrier(CUIMeshCarrier* carrier);
    virtual ~CBaseUIContainer();
    // Every element with the ID (not only the first), and inside every transparent child container.
    virtual void SetStateByID(const char* id, int32_t state);
    virtual void AddElement(C3DUIElement* element);
    virtual void RemoveAllElements();
    virtual bool IsElementSelected(const char* id);
    virtual std::string GetSelectedID();
    virtual void GetSelectedIDs(std::vector<std::string>& ids);
    virtual void GetSelectedElements(std::vector<C3DUIElement*>& elements);
    virtual std::string GetFirstSelectedID();
    virtual std::string GetHoveredID();
    virtual std::string GetIDInState(int32_t state);
    virtual CCamera* GetCamera();
    // The viewport rectangle in screen pixels; null without one.
    virtual const CBox* GetViewport();
    virtual CBaseUIContainer* GetRootManager();

    // The first element with the ID, searching transparent containers right after themselves.
    C3DUIElement* FindElement(const char* id);
    // The same through every child container.
    C3DUIElement* FindElementDeep(const char* id);
    int32_t IndexOfElement(const char* id) const;
    C3DUIElement* GetElementAt(int32_t index) const;
    int32_t GetElementCount() const { return int32_t(m_elements.size()); }
    // SetOwner(carrier, false) again on every element of the tree owned by the carrier.
    void RefreshOwnerBindings(CUIMeshCarrier* carrier);
    // The node's control, its other elements, then its children and the carrier's XRef instances
    // hanging below it; everything below a container node lands inside that container.
    void CreateElementsRecursive(CUIMeshCarrier* carrier, CMeshInstance* node);
    void ScreenToViewport(int32_t x, int32_t y, float& u, float& v);
    // A ray from the camera through the pixel to the far plane; false without a camera.
    bool MakePickRay(int32_t x, int32_t y, RayInfo& ray);

    CBaseUIContainer* GetParentContainer() const { return m_parentContainer; }

protected:
    // Whether the element is a container whose lookups the container above may enter.
    static CBaseUIContainer* TransparentChild(C3DUIElement* element);
    static CBaseUIContainer* ChildContainer(C3DUIElement* element);
    // The first element with the ID here or below: through transparent children, or every child
    // container when deep.
    C3DUIElement* FindElementBelow(const char* id, bool bDeep);

    std::vector<std::unique_ptr<C3DUIElement>> m_elements;
    CBaseUIContainer* m_parentContainer = nullptr;
};

class C3DUIContainer : public C3DUIElement, public CBaseUIContainer
{
public:
    C3DUIContainer();

    void SetContainer(CBaseUIContainer* container) override;
    const char* GetTypeName() const override { return "Generic UI Container"; }
    // Its own collision node, then any child's.
    bool HitTest(int32_t x, int32_t y) override;
    void PrepareRender() override;
    void DrawDebugBounds(CSceneDrawContext* context) override;
    // Every child first; then hides or shows its own nodes when the state changes.
    void SetState(int32_t state) override;
    // Input-first children, then the others, until the event is consumed; then navigation.
    void HandleInput(CInputEvent& event) override;
    void Update(float seconds) override;

    // Moves the navigation focus to the element: the old one leaves over, the new one enters it.
    void FocusElement(const char* id);
    // Follows the from element's link in the direction, over hidden and disabled elements.
    void Navigate(const char* fromID, int32_t direction);

    bool m_transparent = false;
    std::string m_focusID;

protected:
    // Whether the event stops before the next child: consumed (or its group handled) and not always
    // delivered.
    static bool IsEventStopped(const CInputEvent& event);
    void HideContainerNodes();
    void ShowContainerNodes(CMeshInstance* node);
};

// What a factory row creates.
using UIElementCreator = C3DUIElement* (*)();
struct UIElementType
{
    const char* m_name;
    UIElementCreator m_create;
};

// A block's "type" value with underscores read as spaces; empty without the key.
std::string ReadElementType(const char* text);
