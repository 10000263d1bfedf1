// Element trees for the interface tests: a mesh from the UI-mesh builder placed in a carrier and
// turned into elements under a test root that answers camera and viewport as the interface's root
// does. The camera sits at (-10, 0, 0) looking along +x with a 90-degree view over an 800 x 600
// viewport, so a point (0, y, z) shows at pixel (400 - 40 y, 300 - 40 z).
#pragma once

#include "anim/AnimationInfo.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "core/Box.h"
#include "core/Camera.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "ui/UIButton.h"
#include "ui/UIContainer.h"
#include "ui/UIMeshBuilder.h"
#include "ui/UIMeshCarrier.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace uitest
{

class TestRoot : public CBaseUIContainer
{
public:
    CCamera* GetCamera() override { return m_camera; }
    const CBox* GetViewport() override { return m_hasViewport ? &m_viewport : nullptr; }
    CBaseUIContainer* GetRootManager() override { return this; }
    void AddMeshCarrier(CUIMeshCarrier* carrier) override
    {
        if (std::find(m_carriers.begin(), m_carriers.end(), carrier) == m_carriers.end())
            m_carriers.push_back(carrier);
    }

    CCamera* m_camera = nullptr;
    bool m_hasViewport = true;
    CBox m_viewport = CBox(C3DVector(0, 0, 0), C3DVector(800, 600, 1));
    std::vector<CUIMeshCarrier*> m_carriers;
};

struct Pixel
{
    int32_t x;
    int32_t y;
};

// Where a point of the plane x = 0 shows.
inline Pixel PixelOf(float y, float z)
{
    return Pixel{int32_t(400.0f - 40.0f * y), int32_t(300.0f - 40.0f * z)};
}

// A button node: a unit cube at (0, y, z) with the given property text and, optionally, clips.
inline UIMeshNode ButtonNode(const char* name, const std::string& text, float y, float z = 0.0f,
                             const std::string& parent = "")
{
    UIMeshNode node;
    node.m_name = name;
    node.m_parent = parent;
    node.m_position = C3DVector(0.0f, y, z);
    node.m_texts = {text};
    return node;
}

// The clips of a button that has every idle and transition clip; each moves the node along x by a
// step of its own, so a pose tells which clip ran.
inline std::vector<UIMeshClip> AllButtonClips(bool bSelectedOver = true)
{
    std::vector<UIMeshClip> clips;
    const char* names[] = {"Hidden_idle",  "Disabled_idle",  "Normal_idle",          "Over_idle",
                           "Selected_idle", "SelectedOver_idle", "Unhide",             "Hide",
                           "Normal_Over",  "Normal_Selected", "Normal_SelectedOver", "Over_Normal",
                           "Over_Selected", "Over_SelectedOver", "Selected_Normal",   "Selected_Over",
                           "Selected_SelectedOver", "SelectedOver_Normal", "SelectedOver_Over",
                           "SelectedOver_Selected"};
    float step = 0.0f;
    for (const char* name : names)
    {
        step += 0.01f;
        if (!bSelectedOver && std::string(name).find("SelectedOver") != std::string::npos)
            continue;
        clips.push_back(UIMeshClip{name, C3DVector(step, 0, 0), C3DVector(step, 0, 0), 0.2f, 0});
    }
    return clips;
}

// The x offset a clip of AllButtonClips leaves its node at.
inline float ClipStep(const char* clip)
{
    const char* names[] = {"Hidden_idle",  "Disabled_idle",  "Normal_idle",          "Over_idle",
                           "Selected_idle", "SelectedOver_idle", "Unhide",             "Hide",
                           "Normal_Over",  "Normal_Selected", "Normal_SelectedOver", "Over_Normal",
                           "Over_Selected", "Over_SelectedOver", "Selected_Normal",   "Selected_Over",
                           "Selected_SelectedOver", "SelectedOver_Normal", "SelectedOver_Over",
                           "SelectedOver_Selected"};
    for (size_t i = 0; i < std::size(names); ++i)
        if (std::string(names[i]) == clip)
            return 0.01f * float(i + 1);
    return -1.0f;
}

class Tree
{
public:
    // prepare, when given, changes the mesh before its elements are made.
    explicit Tree(const UIMeshDesc& desc, const std::function<void(CShadedMesh&)>& prepare = {})
    {
        m_mesh = BuildUIMesh(desc);
        if (prepare)
            prepare(*m_mesh);
        m_carrier.m_rootNode = std::make_unique<CMeshInstance>();
        m_carrier.m_rootNode->Init(m_mesh.get(), nullptr, nullptr);
        const CAttachTable& table = m_mesh->GetAttachTable();
        const int32_t cameraPoint = table.FindAttachPointOfType(ATTACH_CAMERA);
        if (cameraPoint >= 0)
        {
            const auto* info = dynamic_cast<const CCameraAttachInfo*>(table.GetAttachPoint(uint32_t(cameraPoint)));
            m_camera.SetFieldOfView(info->m_fieldOfView);
            m_camera.SetNear(info->m_near);
            m_camera.SetFar(info->m_far);
            m_camera.SetXForm(info->m_xform);
            m_camera.SetAspect(CAMERA_DEFAULT_ASPECT);
            m_root.m_camera = &m_camera;
        }
        m_root.CreateElementsRecursive(&m_carrier, m_carrier.GetRootNode());
    }
    ~Tree() { m_root.RemoveAllElements(); }

    CMeshInstance* Root() { return m_carrier.GetRootNode(); }
    CMeshInstance* Node(const char* name) { return Root()->FindInstance(name, false); }
    C3DUIButton* Button(const char* id) { return dynamic_cast<C3DUIButton*>(m_root.FindElementDeep(id)); }
    // Runs the clips for the time, then the elements' updates.
    void Advance(float seconds)
    {
        Root()->AdvanceOwnedOps(seconds);
        for (int32_t i = 0; i < m_root.GetElementCount(); ++i)
            m_root.GetElementAt(i)->Update(seconds);
    }
    // The node's world x: its clips move it off the plane x = 0.
    float PoseX(CMeshInstance* node) { return node->GetWorldXForm().m_position.x; }

    std::unique_ptr<CShadedMesh> m_mesh;
    CUIMeshCarrier m_carrier;
    CCamera m_camera;
    TestRoot m_root;
};

// A mouse whose left button the test holds.
class FakeMouse : public CDeviceSampler
{
public:
    float GetValue(int32_t code) override { return code == MOUSE_CODE_LEFT && m_held ? 1.0f : 0.0f; }
    void Sample(float) override {}
    void SetActive(bool) override {}
    bool m_held = false;
};

inline CInputEvent PointerEvent(int32_t code, Pixel at)
{
    CInputEvent event;
    event.m_code = code;
    event.m_x = float(at.x);
    event.m_y = float(at.y);
    return event;
}

inline CInputEvent KeyEvent(int32_t code)
{
    CInputEvent event;
    event.m_code = code;
    return event;
}

} // namespace uitest
