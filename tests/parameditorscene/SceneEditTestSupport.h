// Pieces the scene editor tests share: widgets kept in memory (a group of named elements with
// states, texts and list rows), a mouse whose buttons, motion and pointer the test scripts, and a
// world with a level, a camera, a screen size and a clock the test sets.
#pragma once

#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "app/WorldSeams.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "level/ParamEditorScene.h"
#include "params/BasicParamDefs.h"
#include "params/ParamEditor.h"
#include "platform/win32/Messages.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "scene/ObserverCam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scenetest
{

// Test code reads and writes these fields directly, while the editor sees only an opaque
// C3DUIElement pointer to the same object. Such a pointer may go only to FakeWidgets, because no
// real element lies behind it.
struct FakeElement
{
    std::string m_id;
    int32_t m_state = PARAM_WIDGET_NORMAL;
    std::string m_text;
    bool m_enabled = true;
    bool m_numeric = false;
    std::vector<std::string> m_rows;
    int32_t m_listRow = -1;
    // The row last passed to ScrollListToRow, or -1 before the first call; ClearList leaves it
    // alone.
    int32_t m_scrolledTo = -1;
    // Children are held through unique_ptr, so handles given out stay valid while more elements
    // are added.
    std::map<std::string, std::unique_ptr<FakeElement>> m_children;

    // Adding an id that already exists replaces the element and destroys the old one with its
    // children, so earlier pointers to it become invalid.
    FakeElement* Add(const std::string& id)
    {
        auto& slot = m_children[id];
        slot = std::make_unique<FakeElement>();
        slot->m_id = id;
        return slot.get();
    }
    // Searches with find, so asking for an unknown id gives null and does not create an entry.
    FakeElement* operator[](const std::string& id) const
    {
        auto it = m_children.find(id);
        return it == m_children.end() ? nullptr : it->second.get();
    }
    C3DUIElement* Handle() { return reinterpret_cast<C3DUIElement*>(this); }
    // States 4, 5 and 6 count as selected, while IsDown takes 3, 5 and 6. So 3 is down only, 4 is
    // selected only, and 5 and 6 are both.
    bool IsSelected() const { return m_state == 4 || m_state == 5 || m_state == 6; }
};

// Undoes Handle. The cast is valid only for pointers that came from a FakeElement.
inline FakeElement* Fake(C3DUIElement* element)
{
    return reinterpret_cast<FakeElement*>(element);
}

// Registers itself as the editor's widget access for as long as it lives. Groups, states, texts
// and lists work on FakeElement; panels, trees and sounds give empty answers. Element arguments
// are dereferenced unchecked, so they must not be null.
class FakeWidgets : public CParamEditorWidgets
{
public:
    FakeWidgets() { SetParamEditorWidgets(this); }
    ~FakeWidgets() override { SetParamEditorWidgets(nullptr); }

    CGameActionLayer* CreatePanelLayer(const char*) override { return nullptr; }
    void DestroyPanelLayer(CGameActionLayer*) override {}
    C3DUIElement* FindPanelElement(CGameActionLayer*, const char*) override { return nullptr; }
    C3DUIElement* FindChild(C3DUIElement* group, const char* id) override
    {
        // Looks at direct children only, not at deeper levels.
        FakeElement* child = (*Fake(group))[id];
        return child ? child->Handle() : nullptr;
    }
    C3DUIElement* GetCurrentTextField(C3DUIElement*) override { return nullptr; }
    C3DUIElement* FindTree(C3DUIElement*) override { return nullptr; }
    int32_t GetState(C3DUIElement* element) override { return Fake(element)->m_state; }
    void SetState(C3DUIElement* element, int32_t state) override { Fake(element)->m_state = state; }
    bool IsSelected(C3DUIElement* element) override { return Fake(element)->IsSelected(); }
    bool IsDown(C3DUIElement* element) override
    {
        const int32_t s = Fake(element)->m_state;
        return s == 3 || s == 5 || s == 6;
    }
    void SetInputEnabled(C3DUIElement* element, bool bEnabled) override { Fake(element)->m_enabled = bEnabled; }
    std::string GetText(C3DUIElement* field) override { return Fake(field)->m_text; }
    void SetText(C3DUIElement* field, const char* text) override { Fake(field)->m_text = text; }
    void SetNumericInput(C3DUIElement* field, bool bNumeric) override { Fake(field)->m_numeric = bNumeric; }
    void ScrollToFirstLine(C3DUIElement*) override {}
    void ClearList(C3DUIElement* list) override
    {
        Fake(list)->m_rows.clear();
        Fake(list)->m_listRow = -1;
    }
    void AppendListRow(C3DUIElement* list, const char* text, uint32_t) override { Fake(list)->m_rows.push_back(text); }
    // Scrolling clears the highlighted row, as the scroll list does.
    void ScrollListToRow(C3DUIElement* list, int32_t row) override
    {
        // Remembers the row so a test can check where the list was scrolled, which the cleared
        // highlight no longer tells.
        Fake(list)->m_scrolledTo = row;
        Fake(list)->m_listRow = -1;
    }
    int32_t GetListRow(C3DUIElement* list) override { return Fake(list)->m_listRow; }
    TreeItem* GetTreeRoot(C3DUIElement*) override { return nullptr; }
    TreeItem* InsertTreeItem(C3DUIElement*, TreeItem*, const char*, void*) override { return nullptr; }
    void SetTreeItemText(TreeItem*, const char*) override {}
    void DeleteTreeItem(C3DUIElement*, TreeItem*) override {}
    void ClearTree(C3DUIElement*) override {}
    void SetTreeItemExpanded(C3DUIElement*, TreeItem*, bool) override {}
    void SelectTreeItem(C3DUIElement*, TreeItem*) override {}
    TreeItem* GetSelectedTreeItem(C3DUIElement*) override { return nullptr; }
    TreeItem* GetTreeItemParent(TreeItem*) override { return nullptr; }
    int32_t GetTreeItemChildCount(TreeItem*) override { return 0; }
    TreeItem* GetTreeItemChild(TreeItem*, int32_t) override { return nullptr; }
    void* GetTreeItemData(TreeItem*) override { return nullptr; }
    void GetSoundCues(std::vector<int32_t>&) override {}
    const char* GetSoundCueName(int32_t) override { return nullptr; }
    int32_t GetSoundCueCategory(int32_t) override { return 0; }
    int32_t PlaySoundCue(int32_t) override { return -1; }
    void StopSoundVoice(int32_t) override {}
};

// Buttons and motion as the test sets them; the pointer through the platform's cursor.
class ScriptedMouse : public CWin32MouseSampler
{
public:
    float GetValue(int32_t code) override
    {
        // The button codes from left to right are taken as consecutive, so the offset from the
        // left code is the index into m_buttons.
        if (code >= MOUSE_CODE_LEFT && code <= MOUSE_CODE_RIGHT)
            return m_buttons[code - MOUSE_CODE_LEFT] ? 1.0f : 0.0f;
        // One signed motion is split over two codes that never go negative: m_motionX = -3 reads
        // as 0 to the right and 3 to the left.
        if (code == MOUSE_CODE_MOTION_RIGHT)
            return m_motionX > 0.0f ? m_motionX : 0.0f;
        if (code == MOUSE_CODE_MOTION_LEFT)
            return m_motionX < 0.0f ? -m_motionX : 0.0f;
        return 0.0f;
    }
    // Client pixels: a window's position on the screen is taken off.
    static void PointAt(int32_t x, int32_t y)
    {
        // Placing the cursor at the screen's origin and reading it back gives the offset between
        // screen and client pixels. For a window at (100, 50) that reads (-100, -50), so client
        // (10, 10) becomes screen (110, 60).
        platform::SetCursorPos(0, 0);
        int32_t originX = 0, originY = 0;
        // Without an input manager the offset stays 0 and the position is used as a screen
        // position.
        if (GetInputMan())
            GetInputMan()->GetMousePos(originX, originY);
        platform::SetCursorPos(x - originX, y - originY);
    }

    bool m_buttons[3] = {};
    float m_motionX = 0.0f;
};

constexpr int32_t SCREEN_WIDTH = 800;
constexpr int32_t SCREEN_HEIGHT = 600;

// A world that holds a level with one observer camera, an 800 x 600 screen and a settable clock.
class SceneWorld : public CGameWorld
{
public:
    SceneWorld()
    {
        auto& seams = GetWorldSeams();
        // Saved before the two size functions are replaced, so the destructor can restore the
        // seam.
        m_savedScene = seams.scene;
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return SCREEN_WIDTH; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return SCREEN_HEIGHT; };
        InstallGameLevelSeams();
        Init(nullptr, nullptr, nullptr, false);
        // This and m_level below point at members of this object, not at heap objects, which is
        // why the destructor has to clear them.
        m_sceneDrawContext = &m_context;
        m_camera = new CObserverCam();
        m_levelObject.AddCamera(m_camera);
        // The camera just added is the level's first, hence index 0.
        m_levelObject.SetActiveCamera(0);
        m_level = &m_levelObject;
    }
    ~SceneWorld() override
    {
        // The base destructor runs after this class's members are gone, so the pointers to them
        // are cleared here. The AI manager is dropped without being deleted; it stays with whoever
        // set it.
        m_level = nullptr;
        m_aiManager = nullptr;
        m_sceneDrawContext = nullptr;
        GetWorldSeams().scene = m_savedScene;
    }
    void SetTime(double seconds) { m_worldTime = seconds; }
    // Camera() keeps working afterwards, because it goes through m_camera and not through the
    // level.
    void DropLevel() { m_level = nullptr; }
    void SetAIManager(CAIMan* ai) { m_aiManager = ai; }
    CCamera& Camera() { return m_camera->m_camera; }
    // Looks from the eye along the forward row with Z up.
    void Look(const C3DVector& eye, const C3DVector& target)
    {
        CXForm xform(eye);
        xform.LookAt(target, C3DVector(0, 0, 1));
        Camera().SetXForm(xform);
        // Near, far and aspect are reset on each call, so a test that wants other values must set
        // them after Look.
        Camera().SetNear(0.5f);
        Camera().SetFar(100.0f);
        // The aspect of the scene view, not of the whole screen: 544 / 414, about 1.31.
        Camera().SetAspect(float(SCREEN_WIDTH) * 0.68f / (float(SCREEN_HEIGHT) * 0.69f));
    }

    CGameLevel m_levelObject;
    CObserverCam* m_camera = nullptr;

private:
    decltype(CWorldSeams::scene) m_savedScene;
    CSceneDrawContext m_context;
};

// The pointer at the scene view's fractions (u across, v down).
inline void PointAtView(float u, float v)
{
    const CBox view = GetEditorSceneView(float(SCREEN_WIDTH), float(SCREEN_HEIGHT));
    // The casts drop fractions, so the pointer lands on a whole pixel. With the view at 0 to 544
    // and 186 to 600, u = v = 0.5 comes out at about (272, 393).
    ScriptedMouse::PointAt(int32_t(view.m_min.x + u * (view.m_max.x - view.m_min.x)),
                           int32_t(view.m_min.y + v * (view.m_max.y - view.m_min.y)));
}

inline CInputEvent Event(int32_t code)
{
    CInputEvent event;
    event.m_code = code;
    return event;
}

// What the fake ray seam saw and answers.
struct FakeRay
{
    int32_t calls = 0;
    int32_t tag = 0;
    C3DVector start, end;
    bool hit = false;
    C3DVector point, normal;
};
// Lives at namespace scope so that the seam's captureless lambdas can reach it; inline keeps it a
// single object however many test sources include this header.
inline FakeRay g_ray;

inline void InstallFakeRay()
{
    // Clears the call count and the answers left by an earlier test.
    g_ray = FakeRay();
    // Nothing here saves the old functions. SceneEditFixture does that in SetUp, so call this
    // after it.
    auto& physics = GetLevelSeams().physics;
    physics.MakeCollisionTag = [](int32_t group, int32_t index) { return index * 32 + group; };
    physics.IntersectRay = [](RayInfo& ray, int32_t tag, bool, bool, CCollisionBody**)
    {
        ++g_ray.calls;
        g_ray.tag = tag;
        g_ray.start = ray.m_start;
        g_ray.end = ray.m_end;
        // Point and normal are written on a miss too; only the return value tells the caller
        // whether they count.
        ray.m_hit.m_point = g_ray.point;
        ray.m_hit.m_normal = g_ray.normal;
        return g_ray.hit;
    };
}

inline bool Near(const C3DVector& a, const C3DVector& b, float tolerance)
{
    // Compares each axis by itself and includes the limit, so a tolerance of 0 demands equal
    // components.
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The arguments appear again in the failure message, so on a failure a call such as
// PickScenePoint() runs several more times and raises g_ray.calls.
#define EXPECT_VEC_NEAR(a, b, tol)                                                                              \
    EXPECT_TRUE(scenetest::Near(a, b, tol)) << "(" << (a).x << ", " << (a).y << ", " << (a).z << ") vs (" << (b).x \
                                            << ", " << (b).y << ", " << (b).z << ")"

// Installs the input manager with a scripted mouse, the widgets and the scene editor.
class SceneEditFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto device = std::make_unique<ScriptedMouse>();
        // The raw pointer is taken before the move hands the device to m_input; afterwards it is
        // the test's only way to script the buttons.
        m_mouse = device.get();
        m_input.SetDevice(INPUT_SLOT_MOUSE, std::move(device));
        m_world = std::make_unique<SceneWorld>();
        // Read after SceneWorld has installed the level seams, so TearDown returns to the state
        // the world's constructor left.
        m_savedPhysics = GetLevelSeams().physics;
        SetParamEditorScene(&m_scene);
        // Needs m_input with its mouse device in place, because PointAt asks the input manager for
        // the window's offset.
        PointAtView(0.5f, 0.5f);
    }
    void TearDown() override
    {
        // The global scene pointer is cleared while m_scene still exists, and the world goes last,
        // after the seams are restored.
        SetParamEditorScene(nullptr);
        GetLevelSeams().physics = m_savedPhysics;
        m_world.reset();
    }
    // A group with the named elements.
    FakeElement& Group(std::initializer_list<const char*> ids)
    {
        // Elements from earlier calls stay in the group, but a repeated id starts again as a fresh
        // element.
        for (const char* id : ids)
            m_group.Add(id);
        return m_group;
    }
    // The id must have been added through Group first, since an unknown one yields null here and
    // in Selected.
    void Select(const char* id) { m_group[id]->m_state = PARAM_WIDGET_SELECTED; }
    bool Selected(const char* id) { return m_group[id]->IsSelected(); }

    // Declared first and so destroyed last: the widget access stays registered until the other
    // members are gone.
    FakeWidgets m_widgets;
    CInputMan m_input;
    ScriptedMouse* m_mouse = nullptr;
    std::unique_ptr<SceneWorld> m_world;
    CParamEditorSceneView m_scene;
    FakeElement m_group;
    decltype(CLevelSeams::physics) m_savedPhysics;
};

} // namespace scenetest
