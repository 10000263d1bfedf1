/*
 * Connects physics to the terrain, animation, mesh, level and world code by filling their tables
 * of function pointers, so they reach physics through those tables. RegisterPhysics does the
 * wiring, and the functions before it are adapters that reorder arguments, convert types and give
 * a plain answer when a world, body or asset is null. Spawning runs in two steps that must agree:
 * FindSpawnMesh picks the asset and InitSpawnedObject reads it back as a mesh. Two pointers are
 * kept between calls: the level's time and the spawn handler that was installed earlier.
 */
#include "physics/PhysicsSeams.h"

#include "anim/AnimSeams.h"
#include "app/EngineSchemaChain.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/SourceDataSet.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "physics/Body.h"
#include "physics/BodyConstants.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/Creature.h"
#include "physics/CreatureConstants.h"
#include "physics/VehicleConstants.h"
#include "physics/PhysicsMaterial.h"
#include "physics/PhysicsWorld.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "physics/Vehicle.h"
#include "scene/Intersection.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainSeams.h"

#include <cfloat>

namespace
{

// Called for the side effect: asking for a definition is what builds and registers it, so the
// returned pointers are dropped.
void RegisterEngineSchemas()
{
    GetRigidBodyConstantsDef();
    GetSimpleBodyConstantsDef();
    GetCreatureConstantsDef();
    GetVehicleConstantsDef();
}

// The lights' shadow segments: the owner they learn of is the body that was hit.
bool IntersectForLights(CPhysicsWorld* world, GenericIntersection& query, void** owner, int32_t ignoreTag,
                        bool bLong, bool bNearest)
{
    if (!world)
        return false;
    CCollisionBody* body = nullptr;
    const bool bHit = world->Intersect(query, &body, ignoreTag, bLong, bNearest);
    // The owner is written on a hit only; after a miss the caller's variable keeps its old value.
    if (bHit && owner)
        *owner = body;
    return bHit;
}

// The world is fetched on each call, so the adapter can be installed before a world exists; until
// then a query reports no hit.
bool IntersectCurrent(GenericIntersection& query, int32_t tag, bool bLong, bool bNearest, CCollisionBody** body)
{
    CPhysicsWorld* world = GetPhysicsWorld();
    return world && world->Intersect(query, body, tag, bLong, bNearest);
}

void CollidingBodies(const CBox& box, int32_t tag, std::vector<CCollisionBody*>& out)
{
    if (CPhysicsWorld* world = GetPhysicsWorld())
        world->GetCollidingBodies(box, out, tag);
}

// Shape ids are gathered in a local list, then appended to the output as mesh entries, so entries
// already there stay. The cast requires that each id's owner is a renderable instance.
void ContactShapes(const CCollisionBody* body, const CBox& box, int32_t tag, std::vector<CMeshContactEntry>& out)
{
    if (!body)
        return;
    std::vector<CollisionShapeId> ids;
    body->CollectContactShapes(box, ids, tag);
    for (const CollisionShapeId& id : ids)
        out.push_back({static_cast<CRenderableInstance*>(id.m_owner), id.m_subId});
}

// The accumulated time of the level whose physics world exists, while it has installed it.
const float* g_levelTime = nullptr;
// Reads through the pointer on each call, so the result follows the level's time as it advances;
// it is 0 when no level has installed one.
float LevelCacheClock()
{
    return g_levelTime ? *g_levelTime : 0.0f;
}

CPhysicsWorld* CreateWorld(const CBox& bounds, const C3DVector& gravity, CSpacialHeirarchy* hierarchy)
{
    CPhysicsWorldSettings settings;
    settings.m_bounds = bounds;
    settings.m_gravity = gravity;
    settings.m_hierarchy = hierarchy;
    return CreatePhysicsWorld(&settings);
}

// Spawned objects of other classes stay with whoever initialised them before.
bool (*PreviousInitSpawned)(CGameObject*, CAsset*, const CSpawnRecord&) = nullptr;

// A spawned body, creature or vehicle takes the spawn asset (the data set's mesh) at the spawn
// transform, with physics.
bool InitSpawnedObject(CGameObject* object, CAsset* asset, const CSpawnRecord& record)
{
    // The record's class number picks the branch and the As... call then checks the object itself.
    // A mismatch or a null asset fails the spawn here and is not passed on to the earlier handler.
    if (record.m_kind == OBJECT_CLASS_BODY_OBJECT)
    {
        CBody* body = AsBody(object);
        if (!body || !asset)
            return false;
        // This cast undoes the one in FindSpawnMesh, which stored a CShadedMesh address unchanged
        // in a CAsset pointer. Both must change together, since a converting cast on one side
        // alone could shift the address.
        return body->CreateMeshInstance(reinterpret_cast<CShadedMesh*>(asset), record.m_placement, nullptr, true);
    }
    if (record.m_kind == OBJECT_CLASS_CREATURE)
    {
        CCreature* creature = AsCreature(object);
        if (!creature || !asset)
            return false;
        return creature->InitFromAsset(reinterpret_cast<CShadedMesh*>(asset), record.m_placement, nullptr);
    }
    if (record.m_kind == OBJECT_CLASS_VEHICLE)
    {
        CVehicle* vehicle = AsVehicle(object);
        if (!vehicle || !asset)
            return false;
        return vehicle->InitFromAsset(reinterpret_cast<CShadedMesh*>(asset), record.m_placement, nullptr);
    }
    return PreviousInitSpawned ? PreviousInitSpawned(object, asset, record) : false;
}

// The terrain's lightmap rays meet the level's terrain collision object alone, so that the bodies
// standing on the ground when the light data is made are not baked into it.
int32_t IntersectLevelCollision(RayInfo& ray)
{
    // Each step passes null along, so a missing world, level or terrain collision ends in the same
    // -1 below. The results are -1 for nothing to test, 0 for a miss and 1 for a hit.
    CGameWorld* world = GetGameWorld();
    CGameObject* object = world ? world->GetLevel() : nullptr;
    auto* level = object ? static_cast<CGameLevel*>(object->QueryType(OBJECT_TYPE_LEVEL)) : nullptr;
    CCollisionObject* collision = level ? level->m_patchTerrainCollision : nullptr;
    if (!collision)
        return -1;
    // The ray is prepared here because the query goes straight to the collision object, not
    // through a physics world. The hit distance starts at FLT_MAX so that a result left from an
    // earlier query cannot stand in for the nearest one. These changes, the added flag included,
    // remain in the caller's ray.
    ray.UpdateBounds();
    ray.m_ignoredTag = 0;
    ray.m_flags |= INTERSECT_NEAREST;
    ray.m_hit.m_t = FLT_MAX;
    return collision->IntersectQuery(ray) ? 1 : 0;
}

// The spawn record's asset when it is a mesh: spawned bodies, creatures and vehicles take meshes only,
// and read the asset handed to them as one.
CAsset* FindSpawnMesh(CSourceDataSet* dataSet, const CSpawnRecord& record)
{
    CSourceAsset* asset = dataSet ? dataSet->FindAssetByID(record.m_assetId) : nullptr;
    // dynamic_cast gives null for an absent asset or one that is not a mesh, so InitSpawnedObject
    // can read a non-null result as a mesh without checking its type.
    return reinterpret_cast<CAsset*>(dynamic_cast<CShadedMesh*>(asset));
}

} // namespace

// Fills in the tables and creates no physics world; the adapters fetch or receive one when they
// are called.
void RegisterPhysics()
{
    GetTerrainSeams().physics.GetMaterialIndex = GetPhysicsMaterialIndex;
    GetTerrainSeams().level.IntersectCollision = IntersectLevelCollision;
    // Handed over as a callback and not run here, because the creature definition is null until
    // the parameter manager and its basic types exist.
    ChainEngineSchemas(RegisterEngineSchemas);

    auto& lights = GetAnimSeams().physics;
    lights.GetPhysicsWorld = GetPhysicsWorld;
    lights.Intersect = IntersectForLights;

    auto& meshes = GetMeshSeams().physics;
    meshes.GetCollidingBodies = CollidingBodies;
    meshes.GetBodyKind = [](const CCollisionBody* body) { return body ? body->m_kind : -1; };
    meshes.GetShapeFlags = [](const CCollisionBody* body) -> uint8_t { return body ? body->GetShapeFlags() : 0; };
    meshes.CollectContactShapes = ContactShapes;
    meshes.GetBodyRenderable = [](const CCollisionBody* body) -> CRenderableInstance* {
        return body ? body->m_meshInstance : nullptr;
    };
    meshes.GetTerrainBody = GetTerrainCollisionBody;
    meshes.GetBipedController = GetCreatureBipedController;

    auto& level = GetLevelSeams().physics;
    // Rays and beams share one path, as both are passed on as a GenericIntersection; the wrappers
    // also move the body argument to the end.
    level.IntersectRay = [](RayInfo& query, int32_t tag, bool bLong, bool bNearest, CCollisionBody** body) {
        return IntersectCurrent(query, tag, bLong, bNearest, body);
    };
    level.IntersectBeam = [](BeamInfo& query, int32_t tag, bool bLong, bool bNearest, CCollisionBody** body) {
        return IntersectCurrent(query, tag, bLong, bNearest, body);
    };
    level.MakeCollisionTag = [](int32_t group, int32_t index) { return MakeCollisionTag(group, index); };
    level.GetBodyVelocity = GetBodyVelocity;
    level.Update = [](CPhysicsWorld* world, float dt) {
        if (world)
            world->Update(dt);
    };
    level.Destroy = DestroyPhysicsWorld;
    level.CreateWorld = CreateWorld;
    // The level's terrain collision: static bodies added to the level's world.
    level.CreateMeshCollision = [](CPhysicsWorld* world, const std::vector<CMeshInstance*>& instances) {
        CCollisionObject* object = CreateMeshCollision(instances);
        // The object is returned even when there is no world or it has no body, so a non-null
        // result does not prove that the terrain was added to a world.
        if (object && world && object->GetCollisionBody())
            world->AddBody(object->GetCollisionBody());
        return object;
    };
    level.CreatePatchCollision = [](CPhysicsWorld* world, CRenderablePatchGrid* terrain) -> CCollisionObject* {
        CCollisionObject* object = terrain ? CreatePatchCollision(terrain) : nullptr;
        if (object && world && object->GetCollisionBody())
            world->AddBody(object->GetCollisionBody());
        return object;
    };
    level.DeleteCollisionObject = DeleteCollisionObject;
    level.DrawCollisionObject = [](CCollisionObject* object, CSceneDrawContext& context, uint32_t colour) {
        if (object && object->GetCollisionBody())
            object->GetCollisionBody()->DebugDraw(context, colour);
    };
    // For a null body the result is false and the output position is left untouched.
    GetLevelSeams().bodies.GetBodyPosition = [](const CCollisionBody* body, C3DVector& out) {
        if (body)
            out = body->GetTransform().m_position;
        return body != nullptr;
    };

    auto& bodies = GetLevelSeams().bodies;
    // The object comes from new as a plain pointer, so the caller takes it over; a class number
    // other than these three gives null.
    bodies.Create = [](int32_t classNumber) -> CGameObject* {
        if (classNumber == OBJECT_CLASS_CREATURE)
            return new CCreature();
        if (classNumber == OBJECT_CLASS_VEHICLE)
            return new CVehicle();
        return classNumber == OBJECT_CLASS_BODY_OBJECT ? new CBody() : nullptr;
    };
    bodies.AttachMeshInstance = [](CGameObject* object, CMeshInstance* instance, const char* text, bool bPhysics) {
        CBody* body = AsBody(object);
        return body && instance && body->AttachMeshInstance(instance, text, bPhysics);
    };
    bodies.GetNode = GetBodyNode;
    level.IsInContact = IsBodyInContact;
    auto& spawn = GetWorldSeams().level;
    // Without this test a second registration would save InitSpawnedObject as its own predecessor,
    // and spawning any other class would then call itself without end.
    if (spawn.InitSpawnedObject != InitSpawnedObject)
    {
        PreviousInitSpawned = spawn.InitSpawnedObject;
        spawn.InitSpawnedObject = InitSpawnedObject;
    }
    GetWorldSeams().assets.FindSpawnAsset = FindSpawnMesh;

    // The pointer is stored, not the value, so the level's time must stay alive until this is
    // called again with null, which also removes the clock from the collision cache.
    level.SetCacheClock = [](const float* levelTime) {
        g_levelTime = levelTime;
        SetCollisionCacheClock(levelTime ? LevelCacheClock : nullptr);
    };

    auto& caches = GetWorldSeams().physics;
    // The cache ages are not kept per game world, so the world argument is ignored and the answer
    // is always available.
    caches.GetPatchCacheAge = [](CGameWorld&, double& age) {
        age = GetPatchCacheAge();
        return true;
    };
    caches.GetSoupCacheAge = [](CGameWorld&, double& age) {
        age = GetSoupCacheAge();
        return true;
    };
}
