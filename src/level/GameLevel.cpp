/*
 * Owns the parts of a running level, from objects and cameras to octree, fog and terrain, and
 * adds, ticks and frees them. AddObject sorts objects by their flags into a dynamic map, a ticked
 * list and a passive list, and files the bounded ones in the octree. Tick runs meshes, AI,
 * objects, physics and effects in that order. Subsystems are called through tables of functions
 * that may be unfilled, so each entry is tested before use. InstallGameLevelSeams fills tables in
 * the other direction, through which the world, session, animation and mesh code reach the level;
 * it has to run before they rely on those entries.
 */
#include "level/GameLevel.h"

#include "anim/AnimSeams.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/Reflection.h"
#include "app/GameWorld.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "core/Log.h"
#include "core/Profiler.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/AIManager.h"
#include "level/LevelSeams.h"
#include "level/SleepableObjects.h"
#include "mesh/ImposterSet.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "scene/ObserverCam.h"
#include "scene/Octree.h"
#include "scene/Visibility.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{

constexpr float REFLECTION_SKY_FACTOR = 0.25f;
constexpr float REFLECTION_LIGHT_FACTOR = 1.0f;
// Floor for the divisor in ScaleForDistance, so a point at the camera's own position does not
// divide by zero.
constexpr float MINIMUM_SCALE_DISTANCE = 0.1f;

// Scope guard: the profiler section closes when the block ends, however it is left. It keeps the
// name's pointer and not a copy, so the text must outlive the guard, as a string literal does.
struct TickSection
{
    explicit TickSection(const char* name) : m_name(name)
    {
        GetProfiler().BeginSection(name, LEVEL_TICK_PROFILE_MASK);
    }
    ~TickSection() { GetProfiler().EndSection(m_name, LEVEL_TICK_PROFILE_MASK); }
    const char* m_name;
};

CSceneDrawContext* WorldDrawContext()
{
    const CGameWorld* world = GetGameWorld();
    return world ? world->GetSceneDrawContext() : nullptr;
}

CBoundedObject* AsBounded(CGameObject* object)
{
    return dynamic_cast<CBoundedObject*>(object);
}

// Asks by type number instead of a dynamic_cast. A null object gives null, so the table functions
// below can pass on whatever they were handed.
CGameLevel* AsLevel(CGameObject* object)
{
    return object ? static_cast<CGameLevel*>(object->QueryType(OBJECT_TYPE_LEVEL)) : nullptr;
}

// A cast across to the level from its environment face; null for a null context or one that is not
// a level.
CGameLevel* AsLevel(CEnvironmentContext* context)
{
    return dynamic_cast<CGameLevel*>(context);
}

} // namespace

// --- Construction and teardown ---

CGameLevel::CGameLevel()
{
    m_lightList = new CLightList(this);
    m_fogState = new CFogState();
    COctree* octree = new COctree();
    // Held by its base type. GetOctree casts it back without a check, so nothing but a COctree may
    // be stored here.
    m_spatialHierarchy = octree;
    const CLevelSeams& levelSeams = GetLevelSeams();
    if (levelSeams.groundShadows.Create)
        m_groundShadows = levelSeams.groundShadows.Create();
    const CGameWorld* world = GetGameWorld();
    CSourceDataSet* assets = world ? world->GetSourceDataSet() : nullptr;
    CMaterial* glow = assets ? dynamic_cast<CMaterial*>(assets->GetAssetByName(GLOW_MATERIAL_NAME)) : nullptr;
    m_reflectionManager = new CReflectionManager();
    // Comes after the octree is made, because Init takes it. The glow material is null without a
    // world, without a data set, or when the asset is not a material.
    m_reflectionManager->Init(WorldDrawContext(), octree, glow, REFLECTION_SKY_FACTOR, REFLECTION_LIGHT_FACTOR);
    const CAnimSeams& animSeams = GetAnimSeams();
    if (animSeams.weather.Create)
        m_weather = animSeams.weather.Create(this);

    m_skyFog = new CFogState();
    if (levelSeams.contactEffects.Create)
        m_contactEffects = levelSeams.contactEffects.Create();

    const float width = world ? float(world->GetScreenWidth()) : 0.0f;
    const float height = world ? float(world->GetScreenHeight()) : 0.0f;
    m_currentViewBox = CBox();
    // The far corner is the world's screen size with depth 1: a 1024 by 768 screen gives (1024,
    // 768, 1), and no world gives (0, 0, 1).
    m_currentViewBox.m_max = C3DVector(width, height, 1.0f);

    // The destructor takes this back, but only from a context that still names this level.
    if (CSceneDrawContext* context = WorldDrawContext())
        context->SetEnvironmentContext(this);
    m_flags = 0;
}

// Takes the level apart in order of dependence: objects first, then the octree and what is left in
// it, then terrain, cameras and effects, and the physics world near the end. Pointers are nulled
// as their targets go, so a destructor that reaches back into the level finds null and not freed
// memory.
CGameLevel::~CGameLevel()
{
    const CLevelSeams& levelSeams = GetLevelSeams();
    COctree* octree = GetOctree();

    // Loading still under way is finished first, before any member is freed.
    if (m_loadingScreen)
        FinishLoading();

    for (CGameObject* object : m_tickedStaticObjects)
    {
        // Out of the octree before the delete. Otherwise the octree would keep a dangling pointer,
        // and the collection of leftovers further down would find the object again and delete it
        // twice.
        RemoveFromOctree(object);
        delete object;
    }
    m_tickedStaticObjects.clear();
    CMeshLayer::ClearPool();
    for (CGameObject* object : m_passiveObjects)
    {
        RemoveFromOctree(object);
        delete object;
    }
    m_passiveObjects.clear();
    DeleteAllObjects();

    // The call takes the patch terrain as well, so it has to come before the terrain is deleted
    // below.
    if (m_groundDetailDrawInterface && levelSeams.groundDetail.DeleteDrawInterface)
        levelSeams.groundDetail.DeleteDrawInterface(m_patchTerrain, m_groundDetailDrawInterface);
    m_groundDetailDrawInterface = nullptr;
    // Walks the addresses of the two members so that each can be nulled in place. Both go while
    // the physics world still exists.
    for (CCollisionObject** collision : {&m_terrainMeshCollision, &m_patchTerrainCollision})
    {
        if (*collision && levelSeams.physics.DeleteCollisionObject)
            levelSeams.physics.DeleteCollisionObject(*collision);
        *collision = nullptr;
    }

    // What is still in the octree belongs to the level unless its owner is elsewhere.
    std::vector<CBoundedObject*> leftovers;
    // Gathered while the octree still exists, since after its deletion nothing else leads to these
    // objects. The deletes wait until it is gone.
    if (octree)
        octree->CollectAll(&leftovers, 0, true);
    // The reflection manager listens to the octree's removals, so it goes before the octree.
    delete m_reflectionManager;
    m_reflectionManager = nullptr;
    delete octree;
    // Nulled before the leftovers are deleted, so a destructor that comes back through
    // RemoveFromOctree finds no octree and does nothing.
    m_spatialHierarchy = nullptr;
    for (CBoundedObject* object : leftovers)
        if ((object->m_flags & BOUNDED_OWNED_ELSEWHERE) == 0)
            delete object;
    FreeScriptRecords();

    for (CMeshInstance* mesh : m_terrainMeshes)
        delete mesh;
    m_terrainMeshes.clear();
    delete m_skyMesh;
    m_skyMesh = nullptr;
    // The shared pointer is cleared only when it names this level's set; a set installed by
    // another level stays.
    if (GetLevelImposterSet() == m_imposterSet)
        SetLevelImposterSet(nullptr);
    delete m_imposterSet;
    m_imposterSet = nullptr;
    if (m_groundDetail && levelSeams.groundDetail.Delete)
        levelSeams.groundDetail.Delete(m_groundDetail);
    m_groundDetail = nullptr;
    if (m_patchTerrain && levelSeams.terrain.Delete)
        levelSeams.terrain.Delete(m_patchTerrain);
    m_patchTerrain = nullptr;
    // The level owns the cameras given to AddCamera, including those cut scenes add, so their
    // makers must not delete them.
    for (CGenericCam* camera : m_cameras)
        delete camera;
    m_cameras.clear();

    if (m_contactEffects && levelSeams.contactEffects.Delete)
        levelSeams.contactEffects.Delete(m_contactEffects);
    m_contactEffects = nullptr;
    const CAnimSeams& animSeams = GetAnimSeams();
    if (m_weather && animSeams.weather.Delete)
        animSeams.weather.Delete(m_weather);
    m_weather = nullptr;
    // The level table's Delete is preferred, and the animation table's is used when the level
    // table has none.
    if (m_groundShadows)
    {
        if (levelSeams.groundShadows.Delete)
            levelSeams.groundShadows.Delete(m_groundShadows);
        else if (animSeams.groundShadows.Delete)
            animSeams.groundShadows.Delete(m_groundShadows);
    }
    m_groundShadows = nullptr;
    delete m_lightList;
    m_lightList = nullptr;
    if (m_fogState)
        m_fogState->DeleteFogTexture();
    delete m_fogState;
    m_fogState = nullptr;
    if (m_skyFog)
        m_skyFog->DeleteFogTexture();
    delete m_skyFog;
    m_skyFog = nullptr;

    delete m_sleepableObjects;
    m_sleepableObjects = nullptr;

    // The world's context, and the one the level was last drawn through, forget the level.
    for (CSceneDrawContext* context : {WorldDrawContext(), m_drawContext})
        if (context && context->GetEnvironmentContext() == this)
            context->SetEnvironmentContext(nullptr);
    m_drawContext = nullptr;
    delete m_visibilityNetwork;
    m_visibilityNetwork = nullptr;
    if (m_physicsWorld && levelSeams.physics.Destroy)
        levelSeams.physics.Destroy(m_physicsWorld);
    m_physicsWorld = nullptr;
    // Guarded by the flag, so a level that did not install the clock leaves the current one alone.
    if (m_bCacheClockInstalled && levelSeams.physics.SetCacheClock)
        levelSeams.physics.SetCacheClock(nullptr);
    m_bCacheClockInstalled = false;
    m_drawList.clear();
    m_drawList.shrink_to_fit();
}

COctree* CGameLevel::GetOctree() const
{
    return static_cast<COctree*>(m_spatialHierarchy);
}

// The pointer handed back is that of the CGameLevel itself, which AsLevel relies on when it casts
// from void. The address of one of the bases could differ from it.
void* CGameLevel::QueryType(int32_t typeNumber)
{
    return typeNumber == OBJECT_TYPE_LEVEL ? this : CGameObject::QueryType(typeNumber);
}

// --- Slots filled by loading and the terrain hookup ---

void CGameLevel::RenderForeground(CSceneDrawContext&, const CBox&) {}
void CGameLevel::RenderAfterTerrain(CSceneDrawContext&) {}
void CGameLevel::RenderBackground(CSceneDrawContext&) {}

void CGameLevel::AnimateLevelMeshes(float dt)
{
    if (m_skyMesh)
        m_skyMesh->AdvanceOwnedOps(dt);
    // The list may hold null entries, which are skipped.
    for (CMeshInstance* mesh : m_terrainMeshes)
        if (mesh)
            mesh->AdvanceOwnedOps(dt);
}

// Knows the wind trigger alone. Any other identifier gives 0, as does a level without weather or
// without a wind function.
float CGameLevel::GetTriggerValue(int32_t id)
{
    const CAnimSeams& seams = GetAnimSeams();
    if (id == LEVEL_WIND_TRIGGER_ID && m_weather && seams.weather.GetWindStrength)
        return seams.weather.GetWindStrength(m_weather);
    return 0.0f;
}

int32_t CGameLevel::GetWindTriggerId()
{
    return LEVEL_WIND_TRIGGER_ID;
}

// --- Objects ---

void CGameLevel::InsertIntoOctree(CGameObject* object, bool bOnlyWhenOutside)
{
    // Objects without a bounded face have no place in space and are passed over quietly, so
    // AddObject can call this for every object.
    CBoundedObject* bounded = AsBounded(object);
    COctree* octree = GetOctree();
    if (!bounded || !octree || (bOnlyWhenOutside && bounded->IsInHierarchy()))
        return;
    // The second argument is true for objects that can move, that is, those not marked static.
    octree->InsertObject(bounded, !bounded->IsStatic());
}

// Does nothing for an object that is not bounded or not filed, so callers need not test first.
void CGameLevel::RemoveFromOctree(CGameObject* object)
{
    CBoundedObject* bounded = AsBounded(object);
    if (bounded && bounded->IsInHierarchy() && m_spatialHierarchy)
        m_spatialHierarchy->RemoveObject(bounded);
}

// The level takes ownership. The dynamic flag is tested first, so an object that also has the
// ticked flag counts as dynamic. Only dynamic objects use the identifier, and it is returned for
// them; ticked, passive and null objects give 0.
int32_t CGameLevel::AddObject(CGameObject* object, int32_t id)
{
    if (!object)
        return 0;
    if (object->HasFlags(LEVEL_OBJECT_DYNAMIC))
    {
        object->SetId(id);
        m_dynamicObjects[id] = object;
        InsertIntoOctree(object, true);
        // When this set exists Tick leaves the dynamic objects to it, so a new one has to be filed
        // here as well as in the map.
        if (m_sleepableObjects)
            m_sleepableObjects->FileObject(object);
        return id;
    }
    if (object->HasFlags(LEVEL_OBJECT_TICKED))
    {
        m_tickedStaticObjects.push_back(object);
        InsertIntoOctree(object, true);
    }
    else
    {
        m_passiveObjects.push_back(object);
        // False asks for the insertion even when the object is already in a hierarchy; the other
        // two kinds are then left where they are.
        InsertIntoOctree(object, false);
    }
    // Reached by ticked and passive objects; the dynamic branch has returned before this.
    object->Activate(true);
    return 0;
}

// A closing object counts as gone although it stays in the map until it is deleted, so callers do
// not take hold of something about to die.
CGameObject* CGameLevel::GetObject(int32_t id) const
{
    auto found = m_dynamicObjects.find(id);
    if (found == m_dynamicObjects.end() || !found->second || found->second->IsClosing())
        return nullptr;
    return found->second;
}

void CGameLevel::DeleteObject(int32_t id)
{
    auto found = m_dynamicObjects.find(id);
    if (found == m_dynamicObjects.end())
        return;
    CGameObject* object = found->second;
    // Erased before the delete, so a destructor that looks up or deletes its own identifier finds
    // no entry and cannot free the object twice. Both the octree and the sleepable set drop it
    // before it dies.
    m_dynamicObjects.erase(found);
    RemoveFromOctree(object);
    if (m_sleepableObjects)
        m_sleepableObjects->RemoveObject(object);
    delete object;
}

void CGameLevel::DeleteAllObjects()
{
    // Destructors may reach back into the level: take the map over first.
    CGameObjectTable objects;
    // After the swap the level's map is empty. A destructor that calls DeleteObject finds nothing
    // there, and one that adds an object does not disturb this loop.
    objects.swap(m_dynamicObjects);
    for (auto& [id, object] : objects)
    {
        RemoveFromOctree(object);
        delete object;
    }
    if (m_sleepableObjects)
        m_sleepableObjects->Clear();
}

// --- Cameras ---

int32_t CGameLevel::AddCamera(CGenericCam* camera)
{
    // The returned index is the position in the list, starting at 0, and it is what
    // SetActiveCamera expects.
    m_cameras.push_back(camera);
    return int32_t(m_cameras.size()) - 1;
}

// Never null: a negative index, one past the end or an empty slot gives the default camera.
// ScaleForDistance uses the result without a test.
CGenericCam* CGameLevel::GetActiveCamera() const
{
    if (m_activeCamera >= 0 && size_t(m_activeCamera) < m_cameras.size() && m_cameras[size_t(m_activeCamera)])
        return m_cameras[size_t(m_activeCamera)];
    // One observer for the whole process, made on first use, destroyed at exit.
    static CObserverCam s_defaultCamera;
    return &s_defaultCamera;
}

void CGameLevel::SetActiveCamera(int32_t index)
{
    m_activeCamera = index;
    // An index outside the cameras copies nothing; GetActiveCamera then answers the default.
    if (index < 0 || size_t(index) >= m_cameras.size() || !m_cameras[size_t(index)])
        return;
    if (CSceneDrawContext* context = WorldDrawContext())
        context->SetCamera(m_cameras[size_t(index)]->m_camera, &context->GetViewport());
}

// With a perspective camera the result shrinks with distance. For a screen factor of 2 and a value
// of 10, a distance of 5 gives 4, and a distance of 0 is raised to 0.1 and gives 200. An
// orthographic camera ignores distance and gives 20.
float CGameLevel::ScaleForDistance(const C3DVector& point, float value) const
{
    const CCamera& camera = GetActiveCamera()->m_camera;
    if (camera.IsOrthographic())
        return value * m_screenSizeFactor;
    const float distance = std::max((point - camera.GetXForm().m_position).Length(), MINIMUM_SCALE_DISTANCE);
    return value * m_screenSizeFactor / distance;
}

// --- Tick ---

void CGameLevel::Tick(float dt)
{
    // Closed by hand at the end of the function, so an early return added in between would leave
    // the section open.
    GetProfiler().BeginSection("GameLevel::Tick", LEVEL_TICK_PROFILE_MASK);
    m_levelTime += dt;
    AnimateLevelMeshes(dt);

    const CWorldSeams& worldSeams = GetWorldSeams();
    CGameWorld* world = GetGameWorld();
    {
        TickSection section("AIMan::Tick");
        if (world && world->GetAIManager() && worldSeams.ai.Tick)
            worldSeams.ai.Tick(world->GetAIManager(), dt);
    }
    {
        TickSection section("GameLevel::DynamicObjects");
        if (m_sleepableObjects)
            m_sleepableObjects->Tick(dt);
        else
        {
            // Objects die and spawn while ticking: walk the identifiers present at the start.
            std::vector<int32_t> ids;
            ids.reserve(m_dynamicObjects.size());
            for (const auto& entry : m_dynamicObjects)
                ids.push_back(entry.first);
            for (int32_t id : ids)
            {
                // Looked up afresh for each identifier, because an earlier object's tick may have
                // deleted this one. An object spawned under a new identifier is not in the list
                // and waits for the next tick.
                auto found = m_dynamicObjects.find(id);
                if (found == m_dynamicObjects.end() || !found->second)
                    continue;
                CGameObject* object = found->second;
                object->Tick(dt);
                // Tested after the tick, so an object that closes itself during its own step is
                // removed in that same step.
                if (!object->IsClosing())
                    continue;
                // The world is asked only when this is its current level. A level ticked on its
                // own removes the object itself.
                if (world && world->GetLevel() == this)
                    world->DestroyObjectById(id);
                else
                    DeleteObject(id);
            }
        }
    }
    {
        TickSection section("GameLevel::StaticObjects");
        for (auto it = m_tickedStaticObjects.begin(); it != m_tickedStaticObjects.end();)
        {
            CGameObject* object = *it;
            // Tested before the tick, unlike for dynamic objects: one that closes during its tick
            // stays in the list and is deleted on the next level tick.
            if (object->IsClosing())
            {
                // Off the list before the delete, so the list never holds a freed pointer. The
                // iterator returned already stands on the next object, which is why this branch
                // does not advance it.
                it = m_tickedStaticObjects.erase(it);
                RemoveFromOctree(object);
                delete object;
                continue;
            }
            object->Tick(dt);
            ++it;
        }
    }
    const CLevelSeams& levelSeams = GetLevelSeams();
    // A step of zero skips the physics alone; objects and effects still get their call with that
    // step.
    if (dt > 0.0f)
    {
        TickSection section("GameLevel::Physics");
        if (m_physicsWorld && levelSeams.physics.Update)
            levelSeams.physics.Update(m_physicsWorld, dt);
    }
    if (levelSeams.particles.CheckReloadKey)
        levelSeams.particles.CheckReloadKey();
    {
        TickSection section("GameLevel::MiscEffects");
        // Runs after the objects have ticked, so lights they moved are noticed in the same step.
        if (m_lightList)
            m_lightList->CheckMovedLights();
        if (m_imposterSet)
            m_imposterSet->FadeTick(dt);
        const CAnimSeams& animSeams = GetAnimSeams();
        if (m_weather && animSeams.weather.Tick)
            animSeams.weather.Tick(m_weather, dt);
        if (m_contactEffects && levelSeams.contactEffects.Update)
            levelSeams.contactEffects.Update(m_contactEffects, dt);
    }
    GetProfiler().EndSection("GameLevel::Tick", LEVEL_TICK_PROFILE_MASK);
}

// --- Seams ---

CGameObject* CreateGameLevelObject()
{
    return new CGameLevel();
}

namespace
{

// Cameras cross the tables as controllable objects. One that is not a camera gives null here, and
// the functions using this answer null or 0.
CGenericCam* AsCamera(CControllableObject* camera)
{
    return dynamic_cast<CGenericCam*>(camera);
}

// Lets the world use a level it knows only as a game object. Each entry turns its object back with
// AsLevel; for anything that is not a level, queries answer null, 0 or false and commands do
// nothing.
void FillWorldSeams()
{
    auto& level = GetWorldSeams().level;
    level.GetActiveCamera = [](CGameObject* object) -> CControllableObject*
    {
        CGameLevel* self = AsLevel(object);
        return self ? self->GetActiveCamera() : nullptr;
    };
    // The result points into the camera itself, as does that of GetCameraRecord below, so it must
    // not be used after the camera is deleted.
    level.GetCameraTransform = [](CControllableObject* camera) -> const CXForm*
    {
        CGenericCam* cam = AsCamera(camera);
        return cam ? &cam->m_camera.GetXForm() : nullptr;
    };
    level.GetCameraRecord = [](CControllableObject* camera) -> const CCamera*
    {
        CGenericCam* cam = AsCamera(camera);
        return cam ? &cam->m_camera : nullptr;
    };
    level.ScaleForDistance = [](CGameObject* object, const C3DVector& point, float value)
    {
        CGameLevel* self = AsLevel(object);
        return self ? self->ScaleForDistance(point, value) : 0.0f;
    };
    level.AddObject = [](CGameObject* object, CGameObject* added, int32_t id)
    {
        if (CGameLevel* self = AsLevel(object))
            self->AddObject(added, id);
    };
    level.FindObject = [](CGameObject* object, int32_t id) -> CGameObject*
    {
        CGameLevel* self = AsLevel(object);
        return self ? self->GetObject(id) : nullptr;
    };
    level.DeleteObject = [](CGameObject* object, int32_t id)
    {
        if (CGameLevel* self = AsLevel(object))
            self->DeleteObject(id);
    };
    level.GetWeatherManager = [](CGameObject* object) -> CWeatherManager*
    {
        CGameLevel* self = AsLevel(object);
        return self ? self->m_weather : nullptr;
    };
    level.GetLightList = [](CGameObject* object) -> CLightList*
    {
        CGameLevel* self = AsLevel(object);
        return self ? self->m_lightList : nullptr;
    };
    level.GetReflectionManager = [](CGameObject* object) -> CReflectionManager*
    {
        CGameLevel* self = AsLevel(object);
        return self ? self->m_reflectionManager : nullptr;
    };
    level.GetOctree = [](CGameObject* object) -> COctree*
    {
        CGameLevel* self = AsLevel(object);
        return self ? self->GetOctree() : nullptr;
    };
    // Hands out the level's own table and not a copy. Erasing an entry there would skip the octree
    // and sleepable set removal that DeleteObject does.
    level.GetObjects = [](CGameObject* object) -> CGameObjectTable*
    {
        CGameLevel* self = AsLevel(object);
        return self ? &self->GetDynamicObjects() : nullptr;
    };
    level.GetLevelText = [](CGameObject* object) -> const char*
    {
        CGameLevel* self = AsLevel(object);
        return self ? self->GetLevelText().c_str() : nullptr;
    };
    // The hook stands for the end of loading: it is enabled as long as a loading screen exists,
    // and RunHook then calls FinishLoading.
    level.IsHookEnabled = [](CGameObject* object) -> bool
    {
        CGameLevel* self = AsLevel(object);
        return self && self->m_loadingScreen != nullptr;
    };
    level.RunHook = [](CGameObject* object)
    {
        if (CGameLevel* self = AsLevel(object))
            self->FinishLoading();
    };
}

void FillSessionSeams()
{
    auto& level = GetSessionSeams().level;
    // Appends to the caller's list without clearing it: dynamic objects first, then ticked, then
    // passive. Closing objects are included, unlike in GetObject.
    level.CollectObjects = [](CGameObject* object, std::vector<CGameObject*>& objects)
    {
        CGameLevel* self = AsLevel(object);
        if (!self)
            return;
        for (const auto& entry : self->GetDynamicObjects())
            objects.push_back(entry.second);
        for (CGameObject* ticked : self->GetTickedStaticObjects())
            objects.push_back(ticked);
        for (CGameObject* passive : self->GetPassiveObjects())
            objects.push_back(passive);
    };
    level.GetFieldOfView = [](CControllableObject* camera) -> float
    {
        CGenericCam* cam = AsCamera(camera);
        return cam ? cam->m_camera.GetFieldOfView() : 0.0f;
    };
}

void FillAnimSeams()
{
    auto& level = GetAnimSeams().level;
    // The level is looked up on each call, so a change of level needs no new installation.
    level.GetCurrentLevel = []() -> CEnvironmentContext*
    {
        const CGameWorld* world = GetGameWorld();
        return world ? AsLevel(world->GetLevel()) : nullptr;
    };
    level.HasSkyMesh = [](CEnvironmentContext* context) -> bool
    {
        CGameLevel* self = AsLevel(context);
        return self && self->m_skyMesh;
    };
    level.RenderSky = [](CEnvironmentContext* context, CSceneDrawContext& draw, const CBox& viewport)
    {
        if (CGameLevel* self = AsLevel(context))
            self->RenderSky(draw, viewport);
    };
    level.RenderTerrain = [](CEnvironmentContext* context, CSceneDrawContext& draw)
    {
        if (CGameLevel* self = AsLevel(context))
            self->RenderTerrain(draw);
    };
    level.GetTerrain = [](CEnvironmentContext* context) -> CRenderablePatchGrid*
    {
        CGameLevel* self = AsLevel(context);
        return self ? self->m_patchTerrain : nullptr;
    };
    level.GetImposterSet = [](CEnvironmentContext* context) -> CImposterSet*
    {
        CGameLevel* self = AsLevel(context);
        return self ? self->m_imposterSet : nullptr;
    };
    // This entry and the other three that take an imposter set use it without a test.
    // GetImposterSet can answer null, so callers have to check before they pass its result on.
    level.MarkAllImposterSectionsDirty = [](CImposterSet* set) { set->MarkAllSectionsDirty(); };
    level.RenderImposters = [](CImposterSet* set, CSceneDrawContext& context, const CCamera& camera, float time)
    { set->Render(context, camera, nullptr, time); };
    level.DrawVisibleImposterObjects = [](CImposterSet* set, CSceneDrawContext& context)
    { set->DrawVisibleObjects(context, nullptr); };
    level.DrawImposters = [](CImposterSet* set, CSceneDrawContext& context)
    { context.DrawMeshInstanceSections(set, MESH_DRAW_OPAQUE | MESH_DRAW_QUEUE_INSTANCE); };
    level.GetSkyFogState = [](CEnvironmentContext* context) -> CFogState*
    {
        CGameLevel* self = AsLevel(context);
        return self ? self->m_skyFog : nullptr;
    };
    level.GetSkyMesh = [](CEnvironmentContext* context) -> CMeshInstance*
    {
        CGameLevel* self = AsLevel(context);
        return self ? self->m_skyMesh : nullptr;
    };
    level.GetTerrainMeshes = [](CEnvironmentContext* context, std::vector<CMeshInstance*>& out)
    {
        // Cleared first, so a context that is not a level leaves an empty list and not the
        // caller's old entries. The pointers are copied, but the meshes still belong to the level.
        out.clear();
        if (CGameLevel* self = AsLevel(context))
            out = self->m_terrainMeshes;
    };
}

// The world's level's folder for the AI manager's paths and the meshes' lightmap containers; null
// without a level.
const char* GetLoadedLevelFolder()
{
    const CGameWorld* world = GetGameWorld();
    const CGameLevel* level = world ? AsLevel(world->GetLevel()) : nullptr;
    // Points into the level's own string, so it holds only until the level is deleted or its
    // folder changes. Callers that need it longer must copy the text.
    return level ? level->m_levelFolder.c_str() : nullptr;
}

} // namespace

// Plain assignments throughout, so a second call writes the same entries again. The AI manager and
// the meshes get the same folder query and therefore agree on the folder.
void InstallGameLevelSeams()
{
    FillWorldSeams();
    FillSessionSeams();
    FillAnimSeams();
    CAIMan::SetLevelFolderQuery(GetLoadedLevelFolder);
    GetMeshSeams().level.GetLevelFolder = GetLoadedLevelFolder;
}
