/*
 * Keeps the pointer to the registered index, tells listeners about removed objects, and runs the
 * segment search that implementations share. A search refreshes the query's bounds, then either
 * hands the query to the virtual ray walk or tests the entries of the own result list one by one.
 * Collecting first replaces that list's contents.
 */
#include "scene/SpatialHierarchy.h"

#include "core/IntersectionResult.h"
#include "platform/win32/Process.h"
#include "scene/Intersection.h"

#include <cfloat>

CSpacialHeirarchy* CSpacialHeirarchy::s_global = nullptr;

CSpacialHeirarchy::CSpacialHeirarchy()
{
    s_global = this;
}

CSpacialHeirarchy::~CSpacialHeirarchy()
{
    // Destroying an older instance must leave a newer one registered.
    if (s_global == this)
        s_global = nullptr;
}

void CSpacialHeirarchy::AddRemovalListener(RemovalNotice notice, void* listener)
{
    if (notice)
        m_removalListeners.emplace_back(notice, listener);
}

void CSpacialHeirarchy::RemoveRemovalListener(void* listener)
{
    std::erase_if(m_removalListeners, [listener](const auto& entry) { return entry.second == listener; });
}

void CSpacialHeirarchy::NotifyObjectRemoved(CBoundedObject* object)
{
    // A copy: a listener may unregister itself while being told.
    const auto listeners = m_removalListeners;
    for (const auto& [notice, listener] : listeners)
        notice(listener, object);
}

bool CSpacialHeirarchy::IntersectsObject(GenericIntersection& query, CBoundedObject** object, uint32_t mask,
                                         bool bCollectFirst)
{
    query.UpdateBounds();
    query.m_hit.m_t = FLT_MAX;

    // A length of exactly 20 still counts as short. The flag set here stays on the caller's query.
    if (query.m_length > SPATIAL_SHORT_QUERY_LENGTH && !(query.m_flags & INTERSECT_LONG))
    {
        platform::OutputDebugString(
            "CSpacialHeirarchy::IntersectsObject - Intersection Test should be set to Long!\n");
        query.m_flags |= INTERSECT_LONG;
    }

    if (query.m_flags & INTERSECT_LONG)
    {
        CBoundedObject* scratch = nullptr;
        return IntersectRay(query, object ? object : &scratch, mask, (query.m_flags & INTERSECT_NEAREST) != 0,
                            0);
    }

    // On the short path the mask applies only here; a list left by the caller is tested as it
    // stands.
    if (bCollectFirst)
        CollectInBox(query.m_bounds, nullptr, mask, 0);

    const bool bNearest = (query.m_flags & INTERSECT_NEAREST) != 0;
    CIntersectionResult best;
    float bestDistance = FLT_MAX;
    CBoundedObject* bestObject = nullptr;
    for (size_t i = 0; i < m_resultList.size(); ++i)
    {
        CBoundedObject* candidate = m_resultList[i];
        if (!candidate)
            continue;
        // Reset so that an earlier candidate's parameter is not carried into this test.
        query.m_hit.m_t = FLT_MAX;
        if (!candidate->IntersectQuery(query))
            continue;
        // Parameter 5 with depth 1 gives 4 and beats parameter 4.5 with depth 0.
        const float distance = query.m_hit.m_t - query.m_hit.m_depth;
        if (distance < bestDistance)
        {
            best = query.m_hit;
            bestDistance = distance;
            bestObject = candidate;
            if (!bNearest)
                break;
        }
    }

    if (!bestObject)
        return false;
    // Later candidates may have overwritten the query's hit, so the winner's copy goes back.
    query.m_hit = best;
    if (object)
        *object = bestObject;
    return true;
}
