/*
 * Runs one scripted action per game object and answers sight and movement queries for a controlled
 * collision body. Tick drives the current action and SetAction swaps it; both count how deep they
 * are inside action calls, so an action replaced with deletion during such a call is parked in a
 * pending list until the outermost call has returned. Alias changes and destruction go through the
 * current AI manager, whose table is keyed by the alias text. The sensing half builds rays and
 * beams for the physics hooks and treats a missing hook as no obstacle.
 */
#include "level/AIGameObject.h"

#include "app/GameWorld.h"
#include "level/AIManager.h"
#include "level/LevelSeams.h"
#include "scene/Intersection.h"
#include "scene/Octree.h"
#include "scene/Path.h"

namespace
{

constexpr float EYE_HEIGHT = 1.5f;
constexpr float SIGHT_HEIGHT = 1.0f;
constexpr int32_t SIGHT_TAG_GROUP = 18;
constexpr int32_t PASSAGE_TAG_GROUP = 9;

int32_t MakeTag(int32_t group)
{
    const auto& physics = GetLevelSeams().physics;
    return physics.MakeCollisionTag ? physics.MakeCollisionTag(group, 0) : group;
}

} // namespace

CAIGameObject* AsAIGameObject(CGameObject* object)
{
    // The cast from void* is valid only because QueryType returns this as a CAIGameObject; an
    // override that returned another base's address would give a wrong pointer here.
    return object ? static_cast<CAIGameObject*>(object->QueryType(OBJECT_TYPE_AI_GAME_OBJECT)) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// CAIGameObject

CAIGameObject::CAIGameObject() = default;

CAIGameObject::~CAIGameObject()
{
    delete m_action;
    m_action = nullptr;
    for (CAIActionScript* pending : m_pendingDeletes)
        delete pending;
    m_pendingDeletes.clear();
    // An object deleted without a destroy request must not stay behind in the alias table.
    if (CAIMan* manager = GetAIMan())
        manager->RemoveAlias(this);
}

void* CAIGameObject::QueryType(int32_t typeNumber)
{
    if (typeNumber == OBJECT_TYPE_GAME_OBJECT || typeNumber == OBJECT_TYPE_AI_GAME_OBJECT)
        return this;
    return nullptr;
}

void CAIGameObject::Tick(float seconds)
{
    CAIActionScript* action = m_action;
    if (!action)
        return;
    // Update may call SetAction on this object. The raised depth makes that call park the running
    // action instead of deleting it while its Update is still on the stack.
    ++m_actionCallDepth;
    const bool bDone = action->Update(seconds);
    --m_actionCallDepth;
    // An update may hand the object another action; only the one that finished is deleted.
    if (bDone && m_action == action)
    {
        m_action = nullptr;
        delete action;
    }
    FlushPendingDeletes();
}

void CAIGameObject::RequestDestroy()
{
    if (CAIMan* manager = GetAIMan())
        manager->RemoveAlias(this);
    CGameObject::RequestDestroy();
}

void CAIGameObject::SetAction(CAIActionScript* action, bool bDeletePrevious)
{
    // Passing the current action again only restarts it: the inequality keeps it from being
    // deleted and then started.
    if (bDeletePrevious && m_action && m_action != action)
    {
        if (m_actionCallDepth > 0)
            m_pendingDeletes.push_back(m_action);
        else
            delete m_action;
    }
    // An action handed back before its deletion came due is the object's again.
    std::erase(m_pendingDeletes, action);
    m_action = action;
    if (!action)
        return;
    // Start may itself call SetAction. The nested call sees a depth above zero, so its flush
    // returns at once and the outermost call does the deleting.
    ++m_actionCallDepth;
    action->Start(this);
    --m_actionCallDepth;
    FlushPendingDeletes();
}

void CAIGameObject::FlushPendingDeletes()
{
    if (m_actionCallDepth > 0)
        return;
    // Deleting one may run code that replaces actions again; take the list first.
    while (!m_pendingDeletes.empty())
    {
        std::vector<CAIActionScript*> pending;
        pending.swap(m_pendingDeletes);
        for (CAIActionScript* action : pending)
            if (action != m_action)
                delete action;
    }
}

void CAIGameObject::SetAlias(const char* alias)
{
    CAIMan* manager = GetAIMan();
    // The entry has to go before m_alias changes, because RemoveAlias finds it by the old text.
    const bool bRegistered = manager && manager->RemoveAlias(this);
    m_alias = alias ? alias : "";
    if (bRegistered)
        manager->RegisterAlias(this);
}

// ---------------------------------------------------------------------------------------------
// CAIControlInterface

bool CAIControlInterface::GetBodyPosition(C3DVector& out) const
{
    const auto& bodies = GetLevelSeams().bodies;
    return m_body && bodies.GetBodyPosition && bodies.GetBodyPosition(m_body, out);
}

void CAIControlInterface::GetEyePosition(C3DVector& out)
{
    C3DVector position;
    GetBodyPosition(position);
    out = position;
    out.z += EYE_HEIGHT;
}

void* CAIControlInterface::GetSensedObject()
{
    return nullptr;
}

bool CAIControlInterface::IsRayClear(const C3DVector& start, const C3DVector& end) const
{
    const auto& physics = GetLevelSeams().physics;
    if (!physics.IntersectRay)
        return true;
    RayInfo ray;
    ray.m_flags = INTERSECT_DETAILS;
    ray.m_start = start;
    ray.m_start.z += SIGHT_HEIGHT;
    ray.m_end = end;
    ray.m_end.z += SIGHT_HEIGHT;
    ray.UpdateBounds();
    return !physics.IntersectRay(ray, MakeTag(SIGHT_TAG_GROUP), true, false, nullptr);
}

bool CAIControlInterface::HasLineOfSight(const C3DVector& target)
{
    C3DVector position;
    GetBodyPosition(position);
    return IsRayClear(position, target);
}

bool CAIControlInterface::CanMoveTo(const C3DVector& target, float radius)
{
    const auto& physics = GetLevelSeams().physics;
    if (!physics.IntersectBeam)
        return true;
    // Unlike the sight ray, the beam uses both ends as given, without raising them.
    BeamInfo beam;
    beam.m_flags = INTERSECT_DETAILS;
    GetBodyPosition(beam.m_start);
    beam.m_end = target;
    beam.m_radius = radius;
    beam.UpdateBounds();
    return !physics.IntersectBeam(beam, MakeTag(PASSAGE_TAG_GROUP), true, false, nullptr);
}

int32_t CAIControlInterface::FindVisiblePathNode(C3DPath* path, const C3DVector& point, int32_t tries)
{
    CGameWorld* world = GetGameWorld();
    COctree* octree = world ? world->GetLevelOctree() : nullptr;
    COctreeNode* root = octree ? octree->GetRootNode() : nullptr;
    if (!path || !root || !root->m_box.ContainsPoint(point))
        return -1;
    std::vector<int32_t> excluded;
    // With tries at 2 the list may hold 0, 1 or 2 blocked nodes, so up to three nodes are tested.
    // The signed 64-bit comparison lets a negative tries skip the loop and return -1.
    while (int64_t(excluded.size()) <= int64_t(tries))
    {
        const int32_t node = path->FindNearestNode(point, &excluded);
        const CPathNode* found = path->GetNode(node);
        if (!found)
            return -1;
        if (IsRayClear(point, found->m_position))
            return node;
        // Excluding the blocked node makes the next search yield the next nearest one; a null node
        // above ends the search early.
        excluded.push_back(node);
    }
    return -1;
}

bool CAIControlInterface::IsBusy()
{
    return false;
}

void CAIControlInterface::Stop() {}

void CAIControlInterface::SteerTo(const C3DVector&, const C3DVector&, float, float) {}

void CAIControlInterface::SetMoveDirection(const C3DVector&, float, float) {}

float CAIControlInterface::MoveToward(const C3DVector&, float, float)
{
    return 0.0f;
}

float CAIControlInterface::TurnToward(const C3DVector&, float, float)
{
    return 0.0f;
}

void CAIControlInterface::GetBodyVelocity(C3DVector& out) const
{
    const auto& physics = GetLevelSeams().physics;
    out = C3DVector();
    if (m_body && physics.GetBodyVelocity)
        physics.GetBodyVelocity(m_body, out);
}
