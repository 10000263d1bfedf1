/*
 * Plays a scene mesh as a small state machine driven by Tick: a created scene loads its mesh, a
 * loaded one tries to begin, and a playing one advances animation, bodies, attach objects and
 * camera until the sequence finishes or a skip code arrives. LoadScene must have built the
 * instance and found a camera node before Begin can succeed. Begin saves the level's active camera
 * index so that Stop or the destructor can put it back. The scenes share a playing flag, which
 * keeps a second one from starting, and a pointer to the scene ticked last.
 */
#include "level/CutScene.h"

#include "anim/AnimationInfo.h"
#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "core/Box.h"
#include "core/SourceDataSet.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "render/SceneDrawContext.h"
#include "scene/Octree.h"

#include <algorithm>

namespace
{

int32_t g_liveCutScenes = 0;
bool g_cutScenePlaying = false;
// Set on each playing tick and left in place between ticks. Stop and the destructor clear it, but
// not when it already points at another scene.
CCutScene* g_tickingCutScene = nullptr;

// Null without a world, without a level, or when the level object is of another class. Callers
// take null as a run without a level.
CGameLevel* CurrentLevel()
{
    const CGameWorld* world = GetGameWorld();
    return world ? dynamic_cast<CGameLevel*>(world->GetLevel()) : nullptr;
}

CSceneDrawContext* CurrentDrawContext()
{
    const CGameWorld* world = GetGameWorld();
    return world ? world->GetSceneDrawContext() : nullptr;
}

// Input codes that end a skippable scene.
bool IsSkipCode(int32_t code)
{
    return code == 1 || code == 2 || code == 5 || code == 78 || code == 94;
}

} // namespace

void CStateMachine::SetSubState(int32_t value)
{
    m_subState = value;
    m_timeInSubState = 0.0f;
}

// Goes through the virtual SetSubState, so an override there also sees each change of state.
// Setting the state it already has restarts both clocks.
void CStateMachine::SetState(int32_t value)
{
    m_state = value;
    m_timeInState = 0.0f;
    SetSubState(0);
}

CCutScene::CCutScene(const char* sceneFileName, int32_t number, bool flag, bool skippable)
    : m_number(number), m_skippable(skippable ? 1 : 0), m_flag(flag ? 1 : 0),
      m_sceneFileName(sceneFileName ? sceneFileName : "")
{
    ++g_liveCutScenes;
    m_state = CUTSCENE_STATE_CREATED;
    m_subState = 0;
    CBoundedObject::m_flags |= BOUNDED_RENDERABLE;
    CGameObject::SetFlags(OBJECT_FLAG_SUBCLASS_200);
    CBox bounds(C3DVector(0.0f, 0.0f, 0.0f), CUTSCENE_BOUNDS_HALF_SIZE);
    // The cube stands for everything a level can show. Past a smaller level's extent it would go to
    // the octree's root, where only objects lost outside the level belong: it keeps to the extent,
    // so the scene is still found wherever the level is seen.
    const CGameLevel* level = CurrentLevel();
    COctree* octree = level ? level->GetOctree() : nullptr;
    if (const COctreeNode* root = octree ? octree->GetRootNode() : nullptr)
    {
        // The overlap goes into a box of its own, so the full cube stays when the two do not meet.
        // A root box from -4000 to 4000 on each axis cuts the cube of half size 10000 down to that
        // root box.
        CBox inside;
        if (bounds.Intersect(root->m_box, inside))
            bounds = inside;
    }
    SetBounds(bounds);
}

CCutScene::~CCutScene()
{
    --g_liveCutScenes;
    if (m_state == CUTSCENE_STATE_PLAYING)
    {
        CGameLevel* level = CurrentLevel();
        if (level && m_previousCameraIndex >= 0)
            level->SetActiveCamera(m_previousCameraIndex);
        g_cutScenePlaying = false;
    }
    if (g_tickingCutScene == this)
        g_tickingCutScene = nullptr;

    // The bodies and attach objects point into the instance tree: they go first.
    DestroyAttachObjects();
    DeleteBodies();
    m_sceneInstance.reset();
    m_cameraNode = nullptr;
    // Set when no level was there to take the camera. Otherwise the camera is in the level's list
    // and the level's destructor deletes it.
    if (m_cameraOwned)
        delete m_observerCam;
    m_observerCam = nullptr;

    // Another scene or the level may hold the same mesh: only the last hold unloads it.
    if (m_sceneAsset && m_sceneDataSet && m_sceneDataSet == GetWorldDataSet())
        m_sceneDataSet->ReleaseAsset(m_sceneAsset, true);
    m_sceneAsset = nullptr;
}

int32_t CCutScene::GetLiveCount()
{
    return g_liveCutScenes;
}

bool CCutScene::IsAnyPlaying()
{
    return g_cutScenePlaying;
}

CCutScene* CCutScene::GetTickingScene()
{
    return g_tickingCutScene;
}

// Begin calls this too, so a repeated attempt does not pile up props from the one before.
void CCutScene::DeleteBodies()
{
    for (CGameObject* body : m_bodies)
        delete body;
    m_bodies.clear();
    for (CMeshInstance* instance : m_looseInstances)
        delete instance;
    m_looseInstances.clear();
}

// Builds the instance at most once. Without a data set it returns and marks nothing, so the next
// tick tries again; a missing mesh is remembered and not asked for again.
void CCutScene::LoadScene()
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (!dataSet || m_sceneInstance || m_sceneMissing)
        return;
    auto* mesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(m_sceneFileName.c_str()));
    if (!mesh)
    {
        // A file that is not there or does not read stays so: the scene waits in its first state.
        m_sceneMissing = true;
        return;
    }
    if (dataSet->AddAssetRef(mesh))
    {
        m_sceneAsset = mesh;
        // Kept beside the asset so the destructor can compare it with the world's data set at that
        // time and release the mesh just when they match.
        m_sceneDataSet = dataSet;
    }

    m_sceneInstance = std::make_unique<CMeshInstance>();
    m_sceneInstance->SetSeparateLightReceivers();
    m_sceneInstance->Init(mesh, nullptr, nullptr);

    CreateAttachObjects(m_sceneInstance.get());

    CGameLevel* level = CurrentLevel();
    std::vector<CMeshInstance*> work{m_sceneInstance.get()};
    while (!work.empty())
    {
        CMeshInstance* instance = work.back();
        work.pop_back();
        for (const auto& entry : instance->m_childEntries)
            if (entry.first)
                work.push_back(entry.first);

        // Done before the camera test below, because nodes visited after the camera was found need
        // it as well.
        instance->SetKeySnapping(true, true);
        if (m_cameraNode || !instance->GetMesh())
            continue;
        const CAttachTable& table = instance->GetMesh()->GetAttachTable();
        for (uint32_t i = 0; i < table.GetCount(); ++i)
        {
            CAttachPoint* point = table.GetAttachPoint(i);
            if (!point || point->m_attachType != ATTACH_CAMERA)
                continue;
            auto* info = dynamic_cast<CCameraAttachInfo*>(point);
            if (!info || info->m_primary != CUTSCENE_CAMERA_KIND)
                continue;

            // The index counts in this node's own mesh table, so it means something only together
            // with m_cameraNode.
            m_cameraAttachIndex = int32_t(i);
            auto camera = std::make_unique<CObserverCam>();
            const float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            const float position[3] = {0, 0, 0};
            camera->Init(rotation, position, 0, CUTSCENE_CAMERA_DAMPING, 0);
            // The scene steers it, never the player.
            camera->m_active = false;
            camera->m_camera.SetFieldOfView(info->m_fieldOfView);
            camera->SetMinAngle(info->m_fieldOfView);
            camera->SetMaxAngle(info->m_fieldOfView);
            // A near distance of 0.01 or less is replaced: 0.005 becomes 0.5, while 0.02 stays.
            camera->m_camera.SetNear(info->m_near > CUTSCENE_MIN_NEAR ? info->m_near : CUTSCENE_DEFAULT_NEAR);
            camera->m_camera.SetFar(info->m_far);
            m_observerCam = camera.release();
            if (level)
            {
                m_levelCameraIndex = level->AddCamera(m_observerCam);
            }
            else
            {
                m_cameraOwned = 1;
                // There is no level list to index here; 0 just passes Begin's test for a negative
                // index.
                m_levelCameraIndex = 0;
            }
            m_cameraNode = instance;
            break;
        }
    }
    // Reached even when no camera node was found. Begin then refuses on every tick and the scene
    // stays in this state.
    SetState(CUTSCENE_STATE_LOADED);
}

// Returns false while another scene plays. Tick asks again on each tick in the loaded state, so a
// waiting scene starts once the other has ended.
bool CCutScene::Begin()
{
    if (g_cutScenePlaying || !m_sceneInstance || !m_cameraNode || m_levelCameraIndex < 0)
        return false;

    DeleteBodies();
    std::vector<CMeshInstance*> created;
    m_sceneInstance->CreateXRefInstances(created, true);
    const CLevelSeams& seams = GetLevelSeams();
    for (CMeshInstance* instance : created)
    {
        // Without the body service the props play on as bare instances.
        CGameObject* body = seams.bodies.Create ? seams.bodies.Create(0) : nullptr;
        // On success the body has the instance and it stays off the loose list. Otherwise the body
        // is deleted and the scene keeps the instance to delete itself.
        if (body && seams.bodies.AttachMeshInstance && seams.bodies.AttachMeshInstance(body, instance, nullptr, false))
        {
            m_bodies.push_back(body);
            continue;
        }
        delete body;
        m_looseInstances.push_back(instance);
    }

    const CAnimationInfo* table = m_sceneInstance->m_animationTable;
    const CAnimationSequence* idle = table ? table->FindSequence(CUTSCENE_SEQUENCE, false) : nullptr;
    if (!idle)
        return false;
    m_sceneInstance->PlaySequence(idle, 0.0f, 0.0f, true, 1.0f, -1);

    if (CGameLevel* level = CurrentLevel())
    {
        // Read before the switch; afterwards it would be the scene's own camera and Stop would
        // restore the wrong one.
        m_previousCameraIndex = level->GetActiveCameraIndex();
        level->SetActiveCamera(m_levelCameraIndex);
    }
    else if (CSceneDrawContext* context = CurrentDrawContext())
    {
        context->SetCamera(m_observerCam->m_camera, &context->GetViewport());
    }

    // State and flag come before the first step, since Tick acts on the state: only a playing
    // scene is advanced and gets its camera placed.
    SetState(CUTSCENE_STATE_PLAYING);
    g_cutScenePlaying = true;
    Tick(CUTSCENE_STEP_SECONDS);
    return true;
}

void CCutScene::PlaceCamera()
{
    if (!m_observerCam || !m_cameraNode || m_cameraAttachIndex < 0)
        return;
    CXForm point;
    m_cameraNode->GetAttachPointWorldXForm(uint32_t(m_cameraAttachIndex), point);
    // The attach point looks down its Y axis; the camera looks down its X axis.
    CXForm view;
    // The minus sign keeps the rotation from mirroring. For an unrotated point the rows become
    // (0,-1,0), (1,0,0), (0,0,1), a quarter turn about Z with determinant +1.
    view.m_orientation.m_rows[0] = -point.m_orientation.m_rows[1];
    view.m_orientation.m_rows[1] = point.m_orientation.m_rows[0];
    view.m_orientation.m_rows[2] = point.m_orientation.m_rows[2];
    view.m_position = point.m_position;
    m_observerCam->m_camera.SetXForm(view);
}

void CCutScene::Tick(float seconds)
{
    m_timeInState += seconds;
    m_timeInSubState += seconds;
    switch (m_state)
    {
    case CUTSCENE_STATE_CREATED:
        LoadScene();
        Begin();
        break;
    case CUTSCENE_STATE_LOADED:
        Begin();
        break;
    case CUTSCENE_STATE_PLAYING:
        // Tested before the advance, so the tick that reaches the end still updates everything and
        // the scene stops on the following one.
        if (!m_sceneInstance || m_sceneInstance->m_animState.IsPrimarySequenceFinished())
        {
            Stop();
            break;
        }
        g_tickingCutScene = this;
        // The instance advances first: PlaceCamera reads the camera node's world transform and
        // would lag a step behind if it ran earlier.
        m_sceneInstance->AdvanceOwnedOps(seconds, false);
        for (CGameObject* body : m_bodies)
            body->Tick(seconds);
        UpdateAttachObjects(seconds);
        PlaceCamera();
        break;
    default:
        break;
    }
}

void CCutScene::Stop()
{
    CGameLevel* level = CurrentLevel();
    // The index is -1 until Begin has switched cameras, so a scene that never played leaves the
    // level's camera alone.
    if (level && m_previousCameraIndex >= 0)
        level->SetActiveCamera(m_previousCameraIndex);
    // A scene stopped before it played leaves another scene's playing flag alone.
    if (m_state == CUTSCENE_STATE_PLAYING)
        g_cutScenePlaying = false;
    SetState(CUTSCENE_STATE_FINISHED);
    if (g_tickingCutScene == this)
        g_tickingCutScene = nullptr;
    // Raised before the last attach object update, so that whatever reads it during that step
    // finds it set.
    m_stopping = 1;
    UpdateAttachObjects(CUTSCENE_STEP_SECONDS);
}

void CCutScene::OnVisible(CSceneDrawContext& context)
{
    if (!IsPlaying() || !m_sceneInstance)
        return;
    context.DrawMeshInstance(m_sceneInstance.get());
    for (CGameObject* body : m_bodies)
        if (auto* bounded = dynamic_cast<CBoundedObject*>(body))
            bounded->OnVisible(context);
    RenderAttachObjects(context);
}

// Trigger 0 answers 1 in every state, even without an instance. Other identifiers are looked up as
// events of the primary sequence.
float CCutScene::GetTriggerValue(int32_t localTriggerId) const
{
    if (localTriggerId == 0)
        return 1.0f;
    if (!m_sceneInstance)
        return 0.0f;
    return m_sceneInstance->m_animState.IsPrimarySequenceEventActive(uint32_t(localTriggerId));
}

void CCutScene::HandleControlInput(CInputEvent& event)
{
    // Consumed whatever the code is, also when the scene cannot be skipped.
    event.Consume();
    if (m_skippable && IsSkipCode(event.m_code))
        Stop();
}
