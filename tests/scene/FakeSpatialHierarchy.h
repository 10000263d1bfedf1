// A spatial hierarchy for tests: one flat list, searched by brute force with the shared mask rule
// and pass stamps. Insert, move and remove keep the flags and memberships as the real index does;
// dynamic objects get an empty membership array since there are no nodes to list them.
#pragma once

#include "scene/BoundedObject.h"
#include "scene/Intersection.h"
#include "scene/SpatialHierarchy.h"
#include "scene/SpatialQuery.h"

#include <algorithm>
#include <cfloat>
#include <memory>
#include <vector>

namespace test
{

// Holds plain pointers and owns none of the objects. Each listed object must stay alive until it
// is removed or this hierarchy is destroyed, because the destructor writes to all that are still
// listed.
class FakeSpatialHierarchy : public CSpacialHeirarchy
{
public:
    explicit FakeSpatialHierarchy(const CBox& extent = CBox({-1000, -1000, -1000}, {1000, 1000, 1000}))
    {
        // The extent is visible only through GetRoot(); inserted objects are not checked against
        // it.
        m_root.m_box = extent;
    }
    ~FakeSpatialHierarchy() override
    {
        for (CBoundedObject* object : m_objects)
        {
            object->m_flags &= ~BOUNDED_IN_HIERARCHY;
            if (object->m_memberships)
                object->m_memberships->clear();
        }
    }

    bool IntersectRay(GenericIntersection& query, CBoundedObject** object, uint32_t mask, bool bNearest,
                      uint32_t excludeMask) override
    {
        ++m_rayWalks;
        // A new pass number lets TakeForPass accept an object once per walk, so an object listed
        // twice is still tested once.
        const int32_t pass = NewPass();
        CIntersectionResult best;
        CBoundedObject* bestObject = nullptr;
        for (CBoundedObject* candidate : m_objects)
        {
            // The order matters: an object that fails the masks is not stamped for this pass.
            if (!Qualifies(*candidate, mask, excludeMask) || !TakeForPass(*candidate, pass))
                continue;
            if (m_ignoredOwner && candidate->m_owner == m_ignoredOwner)
                continue;
            // The box test leaves its entry distance in m_hit.m_t. A box entered at or beyond the
            // best hit cannot hold a nearer one, so the costlier object test is skipped.
            if (!query.IntersectBox(candidate->m_box) || query.m_hit.m_t >= best.m_t)
                continue;
            // Replaces the box's entry distance with the best distance so far before the object
            // itself is tested.
            query.m_hit.m_t = best.m_t;
            if (!candidate->IntersectQuery(query))
                continue;
            if (!bNearest)
            {
                best = query.m_hit;
                bestObject = candidate;
                break;
            }
            // Compared again because a query may report a hit farther than the one already held.
            if (query.m_hit.m_t < best.m_t)
            {
                best = query.m_hit;
                bestObject = candidate;
            }
        }
        if (object)
            *object = bestObject;
        // Written back on a miss too, so the caller gets a fresh record and not the remains of a
        // box test. The object pointer is then null.
        query.m_hit = best;
        return bestObject != nullptr;
    }

    CBoundedBase* GetRoot() override { return &m_root; }

    void InsertObject(CBoundedObject* object, bool bDynamic) override
    {
        // Must come first, because IsStatic() below decides whether the object keeps a membership
        // array.
        object->SetDynamic(bDynamic);
        object->m_flags |= BOUNDED_IN_HIERARCHY;
        if (object->IsStatic())
            object->m_memberships.reset();
        else if (!object->m_memberships)
            object->m_memberships = std::make_unique<std::vector<CNodeMembership>>();
        m_objects.push_back(object);
    }

    void MoveObject(CBoundedObject* object, const CBox& box) override
    {
        ++m_moves;
        // Taking the object out and inserting it again moves it to the end of the list. That
        // changes the order of collected results, and which object is found first when bNearest is
        // false.
        Unlist(object);
        object->m_box = box;
        InsertObject(object, !object->IsStatic());
    }

    void OptimizeStaticObjects() override {}

    void RemoveObject(CBoundedObject* object) override
    {
        // The object is already off the list and its flag cleared when the removal is announced.
        Unlist(object);
        NotifyObjectRemoved(object);
    }

    void CollectAll(std::vector<CBoundedObject*>* list, uint32_t mask, bool) override
    {
        std::vector<CBoundedObject*>& out = ResultList(list);
        const int32_t pass = NewPass();
        for (CBoundedObject* object : m_objects)
            if (Qualifies(*object, mask) && TakeForPass(*object, pass))
                out.push_back(object);
    }

    void CollectInBox(const CBox& box, std::vector<CBoundedObject*>* list, uint32_t mask,
                      uint32_t excludeMask) override
    {
        std::vector<CBoundedObject*>& out = ResultList(list);
        const int32_t pass = NewPass();
        for (CBoundedObject* object : m_objects)
            if (Qualifies(*object, mask, excludeMask) && TakeForPass(*object, pass) &&
                object->m_box.Overlaps(box))
                out.push_back(object);
    }

    void CollectByQuery(CSpatialQueryExpr& expression, std::vector<CBoundedObject*>* list,
                        uint32_t mask) override
    {
        std::vector<CBoundedObject*>& out = ResultList(list);
        const int32_t pass = NewPass();
        CSpatialQueryContext& context = GetSpatialQueryContext();
        for (CBoundedObject* object : m_objects)
        {
            if (!Qualifies(*object, mask) || !TakeForPass(*object, pass))
                continue;
            // Evaluate() takes no argument: it finds the object in the shared context, so the
            // object must be set before each call.
            context.SetCurrent(object);
            if (expression.Evaluate())
                out.push_back(object);
        }
    }

    // Erases every entry of the object and does nothing to the list if it has none. Only the list,
    // the flag and the memberships change; the object's box and static state stay for MoveObject.
    void Unlist(CBoundedObject* object)
    {
        object->m_flags &= ~BOUNDED_IN_HIERARCHY;
        if (object->m_memberships)
            object->m_memberships->clear();
        m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), object), m_objects.end());
    }

    bool Lists(const CBoundedObject* object) const
    {
        return std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end();
    }

    CBoundedBase m_root;
    std::vector<CBoundedObject*> m_objects;
    // Counters for tests: MoveObject calls and IntersectRay calls. Nothing here resets them.
    int m_moves = 0;
    int m_rayWalks = 0;
};

} // namespace test
