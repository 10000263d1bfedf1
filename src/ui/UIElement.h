// The element of a 3-D user interface: one node of a user-interface mesh that names a "type" in its
// property text. Elements read their settings from that text, keep one of the element states and
// pick against their collision node. Nodes, container and owner are never owned by the element.
#pragma once

#include <cstdint>
#include <string>

class CBaseUIContainer;
class CCamera;
class CInputEvent;
class CMeshInstance;
class CSceneDrawContext;
class CUIMeshCarrier;
struct CAnimationSequence;

// Element states.
constexpr int32_t UI_STATE_HIDDEN = 0;
constexpr int32_t UI_STATE_NORMAL = 1;
constexpr int32_t UI_STATE_OVER = 2;
constexpr int32_t UI_STATE_PRESSED = 3;
constexpr int32_t UI_STATE_SELECTED_PRESSED = 4;
constexpr int32_t UI_STATE_SELECTED = 5;
constexpr int32_t UI_STATE_SELECTED_OVER = 6;
constexpr int32_t UI_STATE_DISABLED = 7;
constexpr int32_t UI_STATE_DISABLED_OVER = 8;
constexpr int32_t UI_STATE_ENTERED = 9;

// Nodes whose names begin with this are pick geometry: hidden for good once bound.
constexpr const char* UI_COLLISION_NODE_PREFIX = "JOINT_COLLISION";
constexpr uint32_t UI_DEBUG_BOX_COLOR = 0xFF00FF00u;
constexpr float UI_DEBUG_BOX_SCALE = 1.05f;

// Whether the key is present in the property text; value (when given) receives its value, empty
// when the key is absent or has none. A null text has no keys.
bool ReadProperty(const char* text, const char* key, std::string* value);
// Up to count comma-separated numbers of the key's value (C-locale decimal); the remaining
// entries get the default. Whether the key is present.
bool ReadFloatList(const char* text, const char* key, float* out, int32_t count, float defaultValue);
// A colour list of up to four numbers 0 to 255 (missing ones 255) as fractions.
bool ReadColor(const char* text, const char* key, float (&out)[4]);
// The first "JOINT_COLLISION..." child (depth first, not below children that carry a "type" key),
// hidden with its subtree; null when there is none.
CMeshInstance* FindCollisionNode(CMeshInstance* node);
// Whether one of the mesh's property blocks has the key.
bool NodeHasPropertyKey(CMeshInstance* node, const char* key);
// The cue through the sound manager without an emitter; -1 without a sound manager.
int32_t PlayUISound(int32_t cue);
void StopUISound(int32_t handle);
bool IsUISoundLooping(int32_t cue);
// Case-insensitive comparison of IDs and names; null equals only null or empty.
bool UIEqualIDs(const char* a, const char* b);
// Whether the name begins with "JOINT_COLLISION" (any case).
bool IsCollisionNodeName(const char* name);

class C3DUIElement
{
public:
    C3DUIElement() = default;
    virtual ~C3DUIElement() = default;
    C3DUIElement(const C3DUIElement&) = delete;
    C3DUIElement& operator=(const C3DUIElement&) = delete;

    // Starts the sequence on the node (pushed on top of its operation stack).
    virtual void PlayClip(const CAnimationSequence* sequence, float startTime, float blendTime, bool bSubtree,
                          float speed);
    virtual void SetContainer(CBaseUIContainer* container);
    virtual const char* GetTypeName() const { return "Generic Control"; }
    // Reads ID, ParentID, Down, Up, Left and Right; subclasses call it first.
    virtual void Init(const char* text, int32_t blockIndex);
    virtual bool IsSelected() const;
    virtual bool IsDown() const;
    virtual bool IsInactive() const;
    // State 5 or 1 without any visual effect.
    virtual void SetSelected(bool bSelected);
    // Whether the pick ray at screen pixels hits the collision node or its descendants.
    virtual bool HitTest(int32_t x, int32_t y);
    virtual void PrepareRender() {}
    // A green box around a selected element while the engine's debug switches are on.
    virtual void DrawDebugBounds(CSceneDrawContext* context);
    virtual void SetState(int32_t state);
    virtual void HandleInput(CInputEvent& /*event*/) {}
    virtual void Update(float /*seconds*/) {}
    virtual void SetInputEnabled(bool bEnabled) { m_inputEnabled = bEnabled; }
    virtual void SetParentID(const char* id) { m_parentID = id ? id : ""; }
    // Binds the node and finds its collision node (the node itself when it has none).
    virtual void AttachNode(CMeshInstance* node);
    // With bBind, also attaches the carrier's root node.
    virtual void SetOwner(CUIMeshCarrier* carrier, bool bBind);

    // False without node, animation table or a clip of that name.
    bool PlayClipByName(const char* name, float startTime, float blendTime, bool bSubtree, float speed);
    std::string GetID() const { return m_id; }
    // The container's camera; null without container.
    CCamera* GetCamera() const;
    // Screen pixels to the container's viewport (both over its width), or the normalised screen.
    void ScreenToViewport(int32_t x, int32_t y, float& u, float& v) const;
    // Shows the node (the element's own for null) and its children, skipping collision nodes.
    void ShowNodeTree(CMeshInstance* node);
    void HideNodeTree(CMeshInstance* node);
    void SetMultitextureIndex(const char* attachmentName, int32_t index);

    int32_t GetState() const { return m_state; }
    CMeshInstance* GetNode() const { return m_node; }
    CMeshInstance* GetCollisionNode() const { return m_collisionNode; }
    CBaseUIContainer* GetContainer() const { return m_container; }
    CUIMeshCarrier* GetOwner() const { return m_owner; }

    int32_t m_state = UI_STATE_NORMAL;
    std::string m_down;
    std::string m_up;
    std::string m_left;
    std::string m_right;
    std::string m_id;
    std::string m_parentID;
    CBaseUIContainer* m_container = nullptr;
    CUIMeshCarrier* m_owner = nullptr;
    CMeshInstance* m_node = nullptr;
    CMeshInstance* m_collisionNode = nullptr;
    bool m_isContainer = false;
    bool m_inputEnabled = true;
    bool m_hideWithState = true;
    bool m_hidden = false;
    bool m_keepsOwnVisibility = true;
    bool m_inputFirst = false;
};

// A state's predicates, shared by the element and the widgets.
inline bool IsSelectedState(int32_t s)
{
    return s == UI_STATE_SELECTED_PRESSED || s == UI_STATE_SELECTED || s == UI_STATE_SELECTED_OVER;
}
inline bool IsOverState(int32_t s)
{
    return s == UI_STATE_OVER || s == UI_STATE_SELECTED_OVER;
}
inline bool IsInactiveState(int32_t s)
{
    return s == UI_STATE_HIDDEN || s == UI_STATE_DISABLED;
}
