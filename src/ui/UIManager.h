// The root of one screen's 3-D user interface: it loads user-interface meshes into carriers, builds
// the element tree from their nodes, takes its camera from the main mesh (or a "Camera" element),
// reads the button sounds that lie beside the mesh, and updates, draws and picks the interface. It
// is also the environment (lights, fog, weather) its meshes are drawn in.
#pragma once

#include "anim/Environment.h"
#include "core/Box.h"
#include "ui/UIContainer.h"

#include <memory>
#include <vector>

class CCamera;
class CInputEvent;
class CSceneDrawContext;
class CUIMeshCarrier;

// The draw context's state that the interface replaces while it draws.
struct CUISavedEnvironment
{
    CEnvironmentContext* m_environment = nullptr;
    bool m_sceneBegun = false;
};

constexpr int32_t UI_MEMORY_CATEGORY = 13;
constexpr uint32_t UI_PICK_QUERY_FLAGS = 0x4404u;

class C3DUIManager : public CEnvironmentContext, public CBaseUIContainer
{
public:
    // The viewport is the back buffer of the world's draw context as it is now.
    C3DUIManager();
    ~C3DUIManager() override;

    virtual void Update(float seconds);
    virtual void OnIdle() {}
    virtual void SetInputDisabled(bool bDisabled) { m_inputEnabled = !bDisabled; }
    virtual void HandleInput(CInputEvent& event);
    // Loads the mesh into a new carrier and creates its elements; the index of that carrier. With
    // bFreshScene everything loaded before is replaced.
    virtual int32_t Load(const char* meshPath, bool bFreshScene);
    virtual void Render(CSceneDrawContext& context);

    void AddMeshCarrier(CUIMeshCarrier* carrier) override;
    void AddElement(C3DUIElement* element) override;
    CCamera* GetCamera() override { return m_currentCamera; }
    const CBox* GetViewport() override { return m_hasViewport ? &m_viewport : nullptr; }
    CBaseUIContainer* GetRootManager() override { return this; }

    // Whether the pointer is over any geometry of any carrier.
    bool PickAt(int32_t x, int32_t y);
    void Unload();
    // The camera of the root's child at the index, else the default camera (index -1).
    void SelectCamera(int32_t index);
    // Hangs the carrier on the attach-point element it names and re-binds its elements.
    void AttachCarrier(CUIMeshCarrier* carrier);
    // False (nothing to draw) without a camera or when no scene could be begun.
    bool SetupEnvironment(CSceneDrawContext& context, CUISavedEnvironment& saved);
    void RestoreEnvironment(CSceneDrawContext& context, const CUISavedEnvironment& saved);
    // The cues of the ".bsnd" file; null derives its path from the first carrier's mesh.
    void LoadButtonSounds(const char* path);

    int32_t GetCarrierCount() const { return int32_t(m_carriers.size()); }
    CUIMeshCarrier* GetCarrier(int32_t index) const;
    int32_t GetCameraElementIndex() const { return m_cameraElementIndex; }
    CCamera* GetDefaultCamera() const { return m_defaultCamera.get(); }

    bool m_clearDepth = true;
    bool m_inputEnabled = true;

private:
    void BuildDefaultCamera();

    std::vector<std::unique_ptr<CUIMeshCarrier>> m_carriers;
    CCamera* m_currentCamera = nullptr;
    std::unique_ptr<CCamera> m_defaultCamera;
    int32_t m_cameraElementIndex = -1;
    CBox m_viewport;
    bool m_hasViewport = false;
};
