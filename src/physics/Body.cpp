/*
 * Joins one mesh instance to the game world: it builds collision bodies from the mesh, keeps the
 * bounding box current, draws the mesh and its shadow, and asks for the object's destruction once
 * its box leaves the level octree's root box. AttachMeshInstance is the centre. It makes the
 * collision bodies first, because their group and kind then decide the flags, bounds mode, light
 * settings and ground drawing. Tick and Render work on what it set up. The body owns the mesh, the
 * extra part objects and the ground-draw interface, and replacing the mesh tears down whatever was
 * built around the old one.
 */
#include "physics/Body.h"

#include "anim/Light.h"
#include "app/GameWorld.h"
#include "core/Box.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "level/AIManager.h"
#include "level/GameLevel.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsWorld.h"
#include "physics/SimpleBody.h"
#include "physics/Simulation.h"
#include "platform/win32/Keyboard.h"
#include "render/SceneDrawContext.h"
#include "scene/Octree.h"
#include "terrain/GroundDraw.h"

#include <cfloat>

namespace
{

// One switch shared by all bodies; Render flips it, and BodyCollisionDisplay hands out a
// reference, so callers can set it as well as read it.
bool g_collisionDisplay = false;

// Null when the world, the level object or its grid is absent, so callers test the result each
// time instead of keeping the pointer.
CRenderablePatchGrid* GetLevelPatchGrid()
{
    CGameWorld* world = GetGameWorld();
    CGameObject* object = world ? world->GetLevel() : nullptr;
    auto* level = object ? static_cast<CGameLevel*>(object->QueryType(OBJECT_TYPE_LEVEL)) : nullptr;
    return level ? level->m_patchTerrain : nullptr;
}

// With no body the result is -1, which lets AttachMeshInstance compare groups without testing for
// a body first.
int32_t GroupOf(const CCollisionBody* body)
{
    return body ? GetCollisionTagGroup(body->GetCollisionTag()) : -1;
}

bool HasBlobShadow(const CMeshInstance* instance)
{
    return instance && instance->m_shadowMaterial;
}

} // namespace

bool& BodyCollisionDisplay()
{
    return g_collisionDisplay;
}

// FLT_MAX marks a position not yet sampled, so the first moving-cube update builds a box wherever
// the mesh stands.
CBody::CBody() : m_lastSampledPosition(FLT_MAX, FLT_MAX, FLT_MAX) {}

CBody::~CBody()
{
    // The extra objects point at instances inside the mesh tree, so they go while the tree still
    // exists.
    DeleteExtraObjects();
    // The attach objects and the collision body look at the mesh: both go before it.
    DestroyAttachObjects();
    SetCollisionBody(nullptr);
    CMeshInstance* mesh = m_meshInstance;
    m_meshInstance = nullptr;
    // This is a second pointer to the same instance, so it must be cleared along with
    // m_meshInstance before the delete.
    CBoundedObject::m_owner = nullptr;
    delete mesh;
    if (m_groundDraw)
    {
        // The grid was given this pointer, so it has to drop it before the delete. With no grid
        // loaded there is nothing to unregister, but the object is still freed.
        if (CRenderablePatchGrid* grid = GetLevelPatchGrid())
            grid->RemoveGroundDrawInterface(m_groundDraw);
        delete m_groundDraw;
        m_groundDraw = nullptr;
    }
}

// Clearing the list after the deletes lets this run again from the destructor, a mesh change or a
// physics rebuild without freeing anything twice.
void CBody::DeleteExtraObjects()
{
    for (CCollisionObject* object : m_extraObjects)
        delete object;
    m_extraObjects.clear();
}

void* CBody::QueryType(int32_t typeNumber)
{
    switch (typeNumber)
    {
    case OBJECT_TYPE_ATTACH_CARRIER:
        // The result travels as a void pointer, so the cast must happen here: a base class may sit
        // at a different address from the body itself.
        return static_cast<CAttachObjectCarrier*>(this);
    case OBJECT_TYPE_BODY:
    case OBJECT_TYPE_BODY_2:
    case OBJECT_TYPE_BODY_3:
        return this;
    default:
        return CAIGameObject::QueryType(typeNumber);
    }
}

const char* CBody::GetName()
{
    return "<CBody>";
}

bool CBody::CreateMeshInstance(CShadedMesh* mesh, const CXForm& transform, const char* properties,
                               bool bCreatePhysics)
{
    if (!mesh)
        return false;
    auto* instance = new CMeshInstance();
    instance->Init(mesh, &transform, nullptr);
    return AttachMeshInstance(instance, properties, bCreatePhysics);
}

// Takes ownership of the instance and returns false only for null, leaving the body untouched.
// Attaching the current instance again keeps the mesh but works out the flags, bounds mode and
// ground drawing anew.
bool CBody::AttachMeshInstance(CMeshInstance* instance, const char* properties, bool bCreatePhysics)
{
    if (!instance)
        return false;
    // A second mesh replaces the first: what was built around it goes with it.
    if (m_meshInstance && m_meshInstance != instance)
    {
        DeleteExtraObjects();
        SetCollisionBody(nullptr);
        DestroyAttachObjects();
        if (m_groundDraw)
        {
            if (CRenderablePatchGrid* grid = GetLevelPatchGrid())
                grid->RemoveGroundDrawInterface(m_groundDraw);
            delete m_groundDraw;
            m_groundDraw = nullptr;
        }
        delete m_meshInstance;
    }
    m_meshInstance = instance;
    // The bounded object's mesh-instance word: the level's draw-list sort, its light-data step and the
    // lights and shadows that look objects up in the hierarchy see the body through it.
    CBoundedObject::m_owner = instance;
    instance->RefreshTransformFlags();
    // Forgets the old mesh's position. Otherwise a new mesh placed 0.5 from the old one would
    // count as unmoved in UpdateBounds and keep the old box.
    m_lastSampledPosition = C3DVector(FLT_MAX, FLT_MAX, FLT_MAX);

    if (!GetPhysicsWorld())
        bCreatePhysics = false;
    CCollisionObject::m_flags |= BODY_BOUNDED_MESH | BOUNDED_RENDERABLE;
    if (bCreatePhysics)
        CreatePhysicsBodies();

    // Read after CreatePhysicsBodies, which may have changed the tag's group.
    const int32_t group = GroupOf(m_collisionBody);
    if (group == COLLISION_GROUP_MOVING || group == COLLISION_GROUP_KINETIC)
        CGameObject::SetFlags(BODY_OBJECT_DYNAMIC);
    CGameObject::SetFlags(BODY_OBJECT_TICKED);

    const bool bParentAnimated =
        instance->GetParent() && instance->GetParent()->HasKeyTracks(true, true, true);
    const bool bTestOne = bParentAnimated || group == COLLISION_GROUP_MOVING;
    const bool bTestTwo = group == COLLISION_GROUP_MOVING || group == COLLISION_GROUP_KINETIC ||
                          instance->HasLargeAnimatedExtent();
    // A moving-group body, or a mesh under an animated parent, takes the first branch outright; a
    // kinetic body or a large animated extent also needs an animation table. For example, a
    // kinetic body with a table gets padded bounds, while a mesh with no body under an animated
    // parent gets the moving cube.
    if (bTestOne || (instance->m_animationTable && bTestTwo))
        m_boundsMode = m_collisionBody ? BODY_BOUNDS_PADDED : BODY_BOUNDS_MOVING_CUBE;
    else if (instance->HasKeyTracks(false, false, true))
        m_boundsMode = BODY_BOUNDS_KEYFRAMES;
    else
        m_boundsMode = BODY_BOUNDS_EXACT;
    // Must come before the ground-draw registration below, which passes m_box to the grid.
    UpdateBounds();

    const bool bCreature = m_collisionBody && m_collisionBody->m_kind == BODY_KIND_CREATURE;
    if (HasBlobShadow(instance) && bCreature)
        CCollisionObject::m_flags |= BODY_BOUNDED_BLOB_CREATURE;
    if ((group == COLLISION_GROUP_LEVEL_STATIC || m_boundsMode == BODY_BOUNDS_EXACT) && properties &&
        GetPropertyBool(properties, "EnableLM", false))
        CCollisionObject::m_flags |= BODY_BOUNDED_LIGHTMAPPED;
    if (CLightReceiver* receiver = instance->m_lightReceiver)
    {
        // The tag to ignore keeps the collision body's index but moves it to the shadow group;
        // without a body the index is 0.
        const int32_t index =
            m_collisionBody ? int32_t(GetCollisionTagIndex(m_collisionBody->GetCollisionTag())) : 0;
        receiver->m_ignoreTag = MakeCollisionTag(BODY_SHADOW_TAG_GROUP, index);
        receiver->m_moveThreshold = bCreature ? BODY_CREATURE_LIGHT_THRESHOLD : BODY_LIGHT_THRESHOLD;
    }

    CreateAttachObjects(instance);

    // A change of mesh has already removed this above, so the block serves the case where the same
    // instance is attached again.
    if (m_groundDraw)
    {
        if (CRenderablePatchGrid* grid = GetLevelPatchGrid())
            grid->RemoveGroundDrawInterface(m_groundDraw);
        delete m_groundDraw;
        m_groundDraw = nullptr;
    }
    CRenderablePatchGrid* grid = GetLevelPatchGrid();
    // Ground drawing is for meshes that stay put: those with no body or a static one, outside the
    // moving-cube mode. A mesh with a blob shadow is left out because Render draws its disc
    // instead.
    if (grid && !HasBlobShadow(instance) && m_boundsMode != BODY_BOUNDS_MOVING_CUBE &&
        (!m_collisionBody || m_collisionBody->m_kind == BODY_KIND_STATIC))
    {
        m_groundDraw = new CBodyGDI(this);
        grid->AddGroundDrawInterface(m_groundDraw, CCollisionObject::m_box, false, true);
    }
    return true;
}

void CBody::CreatePhysicsBodies()
{
    // Old bodies go first, so a rebuild replaces them, and a failure further down leaves the
    // object with no collision body.
    SetCollisionBody(nullptr);
    DeleteExtraObjects();
    CPhysicsWorld* world = GetPhysicsWorld();
    if (!world || !m_meshInstance)
        return;
    CGameWorld* gameWorld = GetGameWorld();
    CSourceDataSet* dataSet = gameWorld ? gameWorld->GetSourceDataSet() : nullptr;
    CCollisionBody* body = CSimulation::CreateBodyFromMesh(m_meshInstance, this, dataSet);
    if (!body)
        return;
    SetCollisionBody(body);
    const int32_t index = int32_t(GetCollisionTagIndex(body->GetCollisionTag()));
    // Only the group changes here; the index taken from the original tag is kept.
    if (HasBlobShadow(m_meshInstance) && GroupOf(body) == COLLISION_GROUP_LEVEL_STATIC)
        body->SetCollisionTag(MakeCollisionTag(COLLISION_GROUP_PLACED_STATIC, index));
    if (body->m_kind != BODY_KIND_KINETIC)
        return;
    std::vector<CMeshInstance*> parts;
    m_meshInstance->FindInstances("", parts, false);
    // Starts at 1 because the main body was already made from the mesh itself: with four instances
    // found, entries 1 to 3 can get bodies of their own.
    for (size_t i = 1; i < parts.size(); ++i)
    {
        // The object is created before its body because the body is built with it as owner. If no
        // body results it is deleted, so the list holds just the parts that collide.
        auto* object = new CCollisionObject();
        object->m_meshInstance = parts[i];
        CCollisionBody* part = CSimulation::CreateBodyFromMesh(parts[i], object, dataSet);
        if (!part)
        {
            delete object;
            continue;
        }
        // One tag: the parts of one body never collide with each other.
        part->SetCollisionTag(body->GetCollisionTag());
        object->m_ownerBody = this;
        object->SetCollisionBody(part);
        m_extraObjects.push_back(object);
    }
}

CXForm CBody::GetMeshTransform()
{
    if (!m_meshInstance)
        return CXForm();
    // Without a parent the local transform is already the world transform.
    if (!m_meshInstance->GetParent())
        return m_meshInstance->GetLocalTransform();
    return m_meshInstance->GetWorldXForm();
}

CBox CBody::GetCollisionBounds()
{
    CBox box;
    if (m_collisionBody && m_collisionBody->GetShape())
    {
        m_collisionBody->GetShapeBounds(box);
        return box;
    }
    // With no shape, a small cube around the mesh position stands in, so the padded mode can add
    // this box without checking for a body.
    const C3DVector at = m_meshInstance ? m_meshInstance->GetWorldXForm().m_position : C3DVector();
    const C3DVector half(BODY_NO_COLLISION_HALF_SIDE, BODY_NO_COLLISION_HALF_SIDE,
                         BODY_NO_COLLISION_HALF_SIDE);
    return CBox(at - half, at + half);
}

// Needs a mesh instance, which UpdateBounds checks beforehand. The half side is radius times world
// scale: radius 2 at scale 1.5 gives 3, a cube 6 wide. Being built from a radius, it does not
// depend on the mesh's rotation.
CBox CBody::GetMovingCube()
{
    const C3DVector at = m_meshInstance->GetWorldXForm().m_position;
    CShadedMesh* source = m_meshInstance->GetMesh();
    const float half = m_meshInstance->GetWorldScale() * (source ? source->GetTotalRadius() : 0.0f);
    return CBox(at - C3DVector(half, half, half), at + C3DVector(half, half, half));
}

void CBody::UpdateBounds()
{
    // A negative mode, like a missing mesh, leaves the bounds to the base class.
    if (!m_meshInstance || m_boundsMode < 0)
    {
        CCollisionObject::UpdateBounds();
        return;
    }
    const bool bBody = m_collisionBody && m_collisionBody->GetShape();
    CBox box;
    switch (m_boundsMode)
    {
    case BODY_BOUNDS_COLLISION:
        box = GetCollisionBounds();
        break;
    case BODY_BOUNDS_MOVING_CUBE:
    {
        const C3DVector at = m_meshInstance->GetWorldXForm().m_position;
        if (!bBody)
        {
            const C3DVector moved = at - m_lastSampledPosition;
            // FLT_MAX minus a finite position overflows to infinity, which counts as far.
            const float distance = moved.x * moved.x + moved.y * moved.y + moved.z * moved.z;
            // The distance is squared, so the box stays until the mesh is more than one unit from
            // the last sample. A move of (1, 0, 0) gives 1 and returns; (1, 1, 0) gives 2 and
            // rebuilds the cube.
            if (!(distance > 1.0f) && m_lastSampledPosition.x != FLT_MAX)
                return;
            m_lastSampledPosition = at;
            box = GetMovingCube();
        }
        else
        {
            m_lastSampledPosition = at;
            box = GetMovingCube();
            box.AddBox(GetCollisionBounds());
        }
        break;
    }
    case BODY_BOUNDS_KEYFRAMES:
    {
        box = m_meshInstance->GetAnimatedLocalBounds();
        // The animated bounds are in the parent's space, so a parent's world transform has to be
        // applied before the world-space collision box is added.
        if (CXFormNode* parent = m_meshInstance->GetParent())
            box = box.GetTransformed(parent->GetWorldXForm());
        if (bBody)
            box.AddBox(GetCollisionBounds());
        break;
    }
    case BODY_BOUNDS_EXACT:
        box = m_meshInstance->GetExactWorldBounds(true);
        if (bBody)
            box.AddBox(GetCollisionBounds());
        break;
    case BODY_BOUNDS_PADDED:
    default:
        box = m_meshInstance->GetWorldBounds(true);
        box.AddBox(GetCollisionBounds());
        // The current box is kept while it still holds the tight one, and padding is added only
        // when a new box is needed. Small movements therefore stay inside the margin and do not
        // reach SetBounds on each update.
        if (CCollisionObject::m_box.ContainsBox(box))
            return;
        box.Expand(C3DVector(BODY_BOUNDS_PAD, BODY_BOUNDS_PAD, BODY_BOUNDS_PAD));
        break;
    }
    SetBounds(box);
}

void CBody::Tick(float seconds)
{
    CGameWorld* world = GetGameWorld();
    // In client mode the base tick is skipped, yet the mesh and attached objects below still
    // advance. Having no world does not count as client mode.
    if ((!world || world->GetMode() != WORLD_MODE_CLIENT) && m_scriptsEnabled)
        CAIGameObject::Tick(seconds);
    if (m_meshInstance)
        m_meshInstance->AdvanceOwnedOps(seconds, false);
    UpdateAttachObjects(seconds);
    // Runs before the octree test so that a mesh moving without a collision body is judged by its
    // new position.
    if (m_boundsMode == BODY_BOUNDS_MOVING_CUBE && !m_collisionBody)
        UpdateBounds();
    COctree* octree = world ? world->GetLevelOctree() : nullptr;
    const CBoundedBase* root = octree ? octree->GetRoot() : nullptr;
    // Touching the root box is enough to stay. Without an octree nothing is tested, and the
    // closing check keeps a body already on its way out from being reported again.
    if (root && !CCollisionObject::m_box.Overlaps(root->m_box) && !IsClosing())
        OnLeftWorld();
}

void CBody::OnLeftWorld()
{
    // The line names the file the mesh came from (its top mesh holds the name).
    CShadedMesh* source = m_meshInstance ? m_meshInstance->GetMesh() : nullptr;
    const char* file = source ? source->GetRoot()->GetFileRef() : nullptr;
    // A null pointer must not reach the %s, so a missing file name prints as empty text.
    DebugPrintf("<CBody> Warning! ObjectID %d has left the world - Terminating! Meshname = %s\n", GetId(),
                file ? file : "");
    RequestDestroy();
}

void CBody::Render(CSceneDrawContext& context)
{
    if (m_meshInstance)
    {
        if (HasBlobShadow(m_meshInstance))
            if (CRenderablePatchGrid* grid = GetLevelPatchGrid())
                DrawShadowDisc(context, grid, *m_meshInstance, -1);
        context.DrawMeshInstance(m_meshInstance);
    }
    if (EngineDebug)
    {
        // The low bit reports a press since the previous call, so the first body rendered after a
        // press consumes it and flips the shared switch once. Testing the key-down bit would flip
        // it once per body.
        if (platform::GetAsyncKeyState(platform::VK_NUMPAD0 + 7) & 1)
            g_collisionDisplay = !g_collisionDisplay;
        if (g_collisionDisplay)
        {
            if (m_action)
                m_action->DrawDebug(&context);
            if (m_collisionBody)
                m_collisionBody->DebugDraw(context, BODY_COLLISION_COLOUR);
            for (CCollisionObject* object : m_extraObjects)
                if (object->GetCollisionBody())
                    object->GetCollisionBody()->DebugDraw(context, BODY_COLLISION_COLOUR);
        }
    }
    RenderAttachObjects(context);
}

CBodyGDI::CBodyGDI(CBody* body) : m_body(body)
{
    m_castsShadow = 1;
    m_lowDetailGround = 1;
    CMeshInstance* mesh = body ? body->GetMeshInstance() : nullptr;
    // A part named JOINT_GROUND is taken out of normal drawing and hidden here; DrawOnGround shows
    // it just for its own pass.
    if (CMeshInstance* ground = mesh ? mesh->FindInstance("JOINT_GROUND", true) : nullptr)
    {
        m_groundInstance = ground;
        m_groundMesh = 1;
        // The print stands on the ground only while it is drawn there.
        ground->SetVisible(false, true);
    }
}

void CBodyGDI::DrawOnGround(CSceneDrawContext& context)
{
    if (!m_groundInstance)
        return;
    m_groundInstance->SetVisible(true, true);
    context.DrawMeshInstance(m_groundInstance);
    // The flush comes before the part is hidden again, so its deferred drawing is finished while
    // it is still visible.
    context.FlushDeferred();
    m_groundInstance->SetVisible(false, true);
}

void CBodyGDI::DrawShadow(CSceneDrawContext& context, CLight* light)
{
    if (m_castsShadow && m_body && m_body->GetMeshInstance())
        DrawPlanarShadow(context, light, m_body->GetMeshInstance());
}

// Relies on QueryType giving null for objects that are not bodies. The cast back is exact because
// CBody::QueryType returns its own pointer for this type.
CBody* AsBody(CGameObject* object)
{
    return object ? static_cast<CBody*>(object->QueryType(OBJECT_TYPE_BODY)) : nullptr;
}

// The node still belongs to the body and is deleted when another mesh is attached, so callers
// should not hold on to it.
CXFormNode* GetBodyNode(CGameObject* object)
{
    CBody* body = AsBody(object);
    return body ? body->GetMeshInstance() : nullptr;
}

// Looks only through the avatar's contacts, so swapping the arguments can change the answer. Both
// sides are compared by root body: touching any body that shares the host's root counts as
// touching the host.
bool IsBodyInContact(CGameObject* avatar, CGameObject* host)
{
    CBody* avatarBody = AsBody(avatar);
    CBody* hostBody = AsBody(host);
    CCollisionBody* mine = avatarBody ? avatarBody->GetCollisionBody() : nullptr;
    CCollisionBody* target =
        hostBody && hostBody->GetCollisionBody() ? hostBody->GetCollisionBody()->GetRootBody() : nullptr;
    if (!mine || !target)
        return false;
    // Only simple bodies (creatures among them) keep contact records.
    auto* simple = dynamic_cast<CSimpleBody*>(mine);
    if (!simple)
        return false;
    for (const CSimpleContact& contact : simple->m_contacts)
        if (contact.m_otherBody && contact.m_otherBody->GetRootBody() == target)
            return true;
    return false;
}
