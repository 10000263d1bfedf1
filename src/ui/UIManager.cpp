/*
 * Runs one screen's interface from loading through update, input, drawing and picking. Load puts a
 * mesh into a new carrier, creates elements from its nodes, then settles camera, lights,
 * attachment and button sounds, in that order because each step uses the earlier ones. The manager
 * owns the carriers and the default camera, while m_currentCamera only points at that camera or at
 * one held by a "Camera" element. Rendering needs a current camera and swaps this manager in as
 * the draw context's environment, putting the previous one back afterwards.
 */
#include "ui/UIManager.h"

#include "anim/AnimSeams.h"
#include "anim/Light.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "core/Camera.h"
#include "core/MemoryManager.h"
#include "core/SourceDataSet.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "ui/ButtonSounds.h"
#include "ui/UIMeshCarrier.h"
#include "ui/UINode.h"

#include <algorithm>
#include <filesystem>

namespace
{

CSceneDrawContext* WorldDrawContext()
{
    const CGameWorld* world = GetGameWorld();
    return world ? world->GetSceneDrawContext() : nullptr;
}

// Charges what is made meanwhile to the interface's memory category while the world exists.
class CUIMemoryScope
{
public:
    CUIMemoryScope()
    {
        const CGameWorld* world = GetGameWorld();
        m_manager = world ? world->GetMemoryManager() : nullptr;
        if (m_manager)
            m_manager->PushCategory(UI_MEMORY_CATEGORY);
    }
    // Pops from the manager that was pushed to, remembered in m_manager, so the pair stays
    // balanced on every way out of the scope.
    ~CUIMemoryScope()
    {
        if (m_manager)
            m_manager->PopCategory();
    }
    // A copy would pop the category a second time.
    CUIMemoryScope(const CUIMemoryScope&) = delete;
    CUIMemoryScope& operator=(const CUIMemoryScope&) = delete;

private:
    CMemoryManager* m_manager = nullptr;
};

} // namespace

// The size is taken once, here. Without a rasterizer or with an empty back buffer GetViewport
// returns null, and SetupEnvironment falls back to the default aspect.
C3DUIManager::C3DUIManager()
{
    CSceneDrawContext* context = WorldDrawContext();
    CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr;
    if (rasterizer)
    {
        const CLockedSurfaceInfo info = rasterizer->GetBackBufferInfo();
        m_viewport = CBox(C3DVector(0, 0, 0), C3DVector(float(info.m_width), float(info.m_height), 1));
        m_hasViewport = info.m_width > 0 && info.m_height > 0;
    }
}

C3DUIManager::~C3DUIManager()
{
    Unload();
}

CUIMeshCarrier* C3DUIManager::GetCarrier(int32_t index) const
{
    return index >= 0 && index < int32_t(m_carriers.size()) ? m_carriers[size_t(index)].get() : nullptr;
}

void C3DUIManager::Update(float seconds)
{
    const CAnimSeams& seams = GetAnimSeams();
    if (m_weather && seams.weather.Tick)
        seams.weather.Tick(m_weather, seconds);
    // The count is read again on each pass and null entries are skipped, so the list may change
    // length while elements update.
    for (int32_t i = 0; i < GetElementCount(); ++i)
        if (C3DUIElement* element = GetElementAt(i))
            element->Update(seconds);
    for (auto& carrier : m_carriers)
        carrier->Update(seconds);
}

void C3DUIManager::HandleInput(CInputEvent& event)
{
    if (!m_inputEnabled)
        return;
    // The loop does not stop at an element that used the event; each later element still receives
    // it.
    for (int32_t i = 0; i < GetElementCount(); ++i)
        if (C3DUIElement* element = GetElementAt(i))
            element->HandleInput(event);
}

// Changes three pieces of outer state for the duration of the load: the reduced-texture switch,
// the memory category and the draw context's environment. The first and last are put back by hand
// at the end, so an early return added in between would leave them changed.
int32_t C3DUIManager::Load(const char* meshPath, bool bFreshScene)
{
    const bool savedReduction = IsReducedTextureSwitchOn();
    SetReducedTextureSwitch(false);
    CUIMemoryScope memory;
    CSceneDrawContext* context = WorldDrawContext();
    CEnvironmentContext* savedEnvironment = context ? context->SetEnvironmentContext(this) : nullptr;

    if (bFreshScene)
    {
        Unload();
        CreateParts(false);
    }

    // Taken before the new carrier is appended, so it is that carrier's index: 0 after a fresh
    // load, 2 when two were already held.
    const int32_t result = int32_t(m_carriers.size());
    auto* carrier = new CUIMeshCarrier();
    carrier->LoadMesh(meshPath);
    if (CMeshInstance* root = carrier->GetRootNode())
        root->SetForcedLOD(0, true);
    m_carriers.emplace_back(carrier);

    CreateElementsRecursive(carrier, carrier->GetRootNode());

    // Runs after the elements exist, because it looks for a "Camera" element among them. Meshes
    // added later do not replace the default camera.
    if (bFreshScene)
        BuildDefaultCamera();

    if (CMeshInstance* root = carrier->GetRootNode())
    {
        root->CreateLocalLights();
        if (m_lightList)
            root->CreateWorldLights(m_lightList, true);
    }

    // The first carrier holds the main mesh and hangs on nothing; later ones look for their attach
    // point among the elements already created.
    if (m_carriers.size() > 1)
        AttachCarrier(carrier);

    const std::string soundPath = ButtonSoundPathForMesh(meshPath);
    // The path is passed as non-null even when none was derived, since null would make
    // LoadButtonSounds fall back to the first carrier's mesh.
    LoadButtonSounds(soundPath.empty() ? "" : soundPath.c_str());

    if (context)
        context->SetEnvironmentContext(savedEnvironment);
    SetReducedTextureSwitch(savedReduction);
    return result;
}

// Takes the camera from the first carrier's mesh. If that has no camera attach point, no default
// camera is made, and Render draws nothing unless a "Camera" element supplies one.
void C3DUIManager::BuildDefaultCamera()
{
    CMeshInstance* root = m_carriers.empty() ? nullptr : m_carriers.front()->GetRootNode();
    const CShadedMesh* mesh = root ? root->GetMesh() : nullptr;
    if (!mesh)
        return;
    const CAttachTable& table = mesh->GetAttachTable();
    const int32_t index = table.FindAttachPointOfType(ATTACH_CAMERA);
    const auto* info =
        index >= 0 ? dynamic_cast<const CCameraAttachInfo*>(table.GetAttachPoint(uint32_t(index))) : nullptr;
    if (!info)
        return;
    m_defaultCamera = std::make_unique<CCamera>();
    // Only a starting value: SetupEnvironment sets the aspect from the viewport before each
    // drawing.
    m_defaultCamera->SetAspect(CAMERA_DEFAULT_ASPECT);
    m_defaultCamera->SetFieldOfView(info->m_fieldOfView);
    m_defaultCamera->SetXForm(info->m_xform);
    m_defaultCamera->SetNear(info->m_near);
    m_defaultCamera->SetFar(info->m_far);
    // A "Camera" element made from the mesh keeps precedence over the default camera.
    SelectCamera(IndexOfElement("Camera"));
}

void C3DUIManager::Unload()
{
    CUIMemoryScope memory;
    // Elements go first because they hold plain pointers to nodes and carriers that are destroyed
    // further down.
    RemoveAllElements();
    m_cameraElementIndex = -1;
    m_currentCamera = nullptr;
    m_defaultCamera.reset();
    DestroyParts();
    // The last carrier first: later meshes may hang below earlier ones.
    while (!m_carriers.empty())
        m_carriers.pop_back();
}

// An index that names no camera element, or one without a camera object, selects the default
// camera. If there is no default either, the current selection stays.
void C3DUIManager::SelectCamera(int32_t index)
{
    if (auto* camera = dynamic_cast<CUICamera*>(GetElementAt(index)))
    {
        if (camera->GetCameraObject())
        {
            m_currentCamera = camera->GetCameraObject();
            m_cameraElementIndex = index;
            return;
        }
    }
    if (m_defaultCamera)
    {
        m_currentCamera = m_defaultCamera.get();
        m_cameraElementIndex = -1;
    }
}

void C3DUIManager::AddElement(C3DUIElement* element)
{
    // The base class must add the element first, or the index lookup below would not find it.
    CBaseUIContainer::AddElement(element);
    if (element && UIEqualIDs(element->m_id.c_str(), "Camera"))
        SelectCamera(IndexOfElement("Camera"));
}

// Takes ownership of the carrier. One already held is ignored, because a second owning pointer to
// it would delete it twice.
void C3DUIManager::AddMeshCarrier(CUIMeshCarrier* carrier)
{
    if (!carrier)
        return;
    for (auto& held : m_carriers)
        if (held.get() == carrier)
            return;
    m_carriers.emplace_back(carrier);
    AttachCarrier(carrier);
}

void C3DUIManager::AttachCarrier(CUIMeshCarrier* carrier)
{
    if (!carrier)
        return;
    const std::string location = carrier->GetAttachTarget();
    CMeshInstance* root = carrier->GetRootNode();
    // Detaching first lets this be called again for a carrier that already hangs somewhere. If it
    // names no target, or no attach-point element has that name, the root stays detached.
    if (root)
        root->Detach();
    if (!location.empty() && root)
    {
        if (auto* point = dynamic_cast<CUIAttachPoint*>(FindElementDeep(location.c_str())))
        {
            root->m_animState.m_separateAnimRoot = 1;
            point->AttachCarrier(carrier);
        }
    }
    // Done even when nothing was attached, so the carrier's elements are bound again in every
    // case.
    RefreshOwnerBindings(carrier);
}

// On success the caller must finish with RestoreEnvironment. On failure everything is already
// undone here and the caller must not call it.
bool C3DUIManager::SetupEnvironment(CSceneDrawContext& context, CUISavedEnvironment& saved)
{
    saved = CUISavedEnvironment{};
    if (!m_currentCamera)
        return false;
    saved.m_environment = context.SetEnvironmentContext(this);
    const CBox* viewport = GetViewport();
    float aspect = CAMERA_DEFAULT_ASPECT;
    // A 1920 by 1080 viewport gives about 1.78; the height test avoids dividing by zero.
    if (viewport && viewport->m_max.y - viewport->m_min.y > 0.0f)
        aspect = (viewport->m_max.x - viewport->m_min.x) / (viewport->m_max.y - viewport->m_min.y);
    m_currentCamera->SetAspect(aspect);
    context.SetCamera(*m_currentCamera, viewport);
    saved.m_sceneBegun = context.BeginScene(viewport, nullptr, true);
    if (!saved.m_sceneBegun)
    {
        context.EndScene();
        context.SetEnvironmentContext(saved.m_environment);
        return false;
    }
    return true;
}

void C3DUIManager::RestoreEnvironment(CSceneDrawContext& context, const CUISavedEnvironment& saved)
{
    // Deferred drawing is flushed while the scene is open and this manager is still the
    // environment, so it is drawn before the previous environment returns.
    context.FlushDeferred();
    context.EndScene();
    context.SetEnvironmentContext(saved.m_environment);
}

void C3DUIManager::Render(CSceneDrawContext& context)
{
    // Runs before the camera check, so elements are prepared even in a frame where nothing can be
    // drawn.
    for (int32_t i = 0; i < GetElementCount(); ++i)
        if (C3DUIElement* element = GetElementAt(i))
            element->PrepareRender();
    CUISavedEnvironment saved;
    if (!SetupEnvironment(context, saved))
        return;
    if (m_clearDepth)
        context.Clear(true, false, 0xFF000000u);
    for (auto& carrier : m_carriers)
        carrier->Render(context);
    for (int32_t i = 0; i < GetElementCount(); ++i)
        if (C3DUIElement* element = GetElementAt(i))
            element->DrawDebugBounds(&context);
    RestoreEnvironment(context, saved);
}

// Tests whole carriers rather than elements, so geometry that belongs to no element counts as
// well. The first hit ends the search.
bool C3DUIManager::PickAt(int32_t x, int32_t y)
{
    if (!m_currentCamera)
        return false;
    RayInfo ray;
    MakePickRay(x, y, ray);
    // Set after MakePickRay so that these flags are the ones the query uses.
    ray.m_flags = UI_PICK_QUERY_FLAGS;
    for (auto& carrier : m_carriers)
    {
        CMeshInstance* root = carrier->GetRootNode();
        if (root && root->IntersectRay(ray, true))
            return true;
    }
    return false;
}

void C3DUIManager::LoadButtonSounds(const char* path)
{
    // Declared outside the block because path points into it until the end of the method.
    std::string derived;
    if (!path)
    {
        CMeshInstance* root = m_carriers.empty() ? nullptr : m_carriers.front()->GetRootNode();
        const CShadedMesh* mesh = root ? root->GetMesh() : nullptr;
        // Prefers the root mesh's file reference and uses the mesh's own only when it has no root.
        const CShadedMesh* holder = mesh && mesh->GetRoot() ? mesh->GetRoot() : mesh;
        const char* name = holder ? holder->GetFileRef() : nullptr;
        derived = ButtonSoundPathForMesh(name);
        path = derived.c_str();
    }
    // A path without ".mesh" has no button-sound file: reading it would read the mesh itself.
    if (!path || !*path)
        return;
    std::error_code error;
    // Accepts either a known asset or a plain file on disk. A missing file is no error, and the
    // error_code form keeps the disk check from throwing.
    if (!AssetExists(path) && !std::filesystem::is_regular_file(path, error))
        return;
    std::vector<UIButtonSoundEntry> entries;
    if (ReadButtonSoundFile(path, entries))
        ApplyButtonSounds(this, entries);
}
