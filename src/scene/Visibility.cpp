/*
 * Builds a graph of regions joined by portals from convex attach points, then walks it from the
 * camera's region to produce one spatial query expression. Build has to run before Query, and its
 * steps depend on each other: nesting orders and levels come first, because attaching occluders
 * and joining regions read them. A query recurses from region to region, narrowing the view at
 * each portal, while the network's shared arrays collect slots, nodes and occluders. Those arrays
 * grow during the walk, so nodes refer to their operands by index until the end. Stamps drawn from
 * the hierarchy's counter tell what the current query has already handled.
 */
#include "scene/Visibility.h"

#include "core/Camera.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "core/StringUtils.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "scene/SpatialHierarchy.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace
{

// The volume's box grown on every side by a small part of its diagonal.
CBox GrownBounds(const CPolyhedron& volume)
{
    // The growth is relative to size: a volume with a diagonal of 10 gains 0.01 on each side. A
    // flat volume's box therefore still gets some thickness.
    CBox box = volume.m_bounds;
    const float grow = (box.m_max - box.m_min).Length() * VIS_BOUNDS_GROWTH;
    box.Expand(C3DVector(grow, grow, grow));
    return box;
}

bool ContainsWithMargin(const CPolyhedron& outer, const CPolyhedron& inner)
{
    // The margin is negative, so touching a face from inside is not enough, and a volume does not
    // contain itself or an equal copy. The nesting code relies on this strictness to stay free of
    // cycles.
    return outer.ContainsVerticesOf(inner, VIS_CONTAINS_MARGIN);
}

// out = a copy of a clipped by b; false when nothing is left.
bool Intersect(const CPolyhedron& a, const CPolyhedron& b, CPolyhedron& out)
{
    // The copy is made before the clip, so out must not be the same object as b. It is overwritten
    // even when the result is false.
    out = a;
    return out.ClipByPolyhedron(b) && out.GetFaceCount() > 0;
}

template <typename T> void EraseValue(std::vector<T*>& list, const T* value)
{
    // Compares addresses, removes repeats of the value and does nothing when it is absent, so
    // callers may ask for the same removal twice.
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

template <typename T> bool HasValue(const std::vector<T*>& list, const T* value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The hint byte of a slot the network hands out; none for any other slot.
uint8_t* HintByte(CBoundedBase& bounds, int32_t hintSlot)
{
    // The byte belongs to the volume being tested, while the slot number comes from the occluder
    // or region tested against it. Two blockers with different slots thus do not overwrite each
    // other's hint on the same volume.
    return hintSlot >= 0 && hintSlot < VIS_HINT_SLOTS ? &bounds.m_planeHints[hintSlot] : nullptr;
}

// The convex attach points of the instance's mesh whose text holds the key, in table order.
std::vector<uint32_t> ConvexPointsWithText(const CMeshInstance& instance, const char* key)
{
    std::vector<uint32_t> found;
    const CShadedMesh* mesh = instance.GetMesh();
    if (!mesh)
        return found;
    const CAttachTable& table = mesh->GetAttachTable();
    std::vector<uint32_t> convex;
    table.FindAttachPointsOfType(ATTACH_CONVEX, convex);
    for (uint32_t index : convex)
    {
        const char* text = table.GetAttachPointText(index);
        // This is a substring match, so a text holding two of the keys makes the same attach point
        // count for both roles.
        if (text && StrStrNoCase(text, key))
            found.push_back(index);
    }
    return found;
}

// Whether outer holds inner anywhere below it in the nesting.
bool ContainsIndirectly(const CVisRegion* outer, const CVisRegion* inner)
{
    // Climbs the containing links from the inner region, so a direct parent counts as well. The
    // seen list keeps a region reachable through two parents from being expanded twice.
    std::vector<const CVisRegion*> open = {inner};
    std::vector<const CVisRegion*> seen;
    while (!open.empty())
    {
        const CVisRegion* region = open.back();
        open.pop_back();
        for (const CVisRegion* up : region->m_containingRegions)
        {
            if (up == outer)
                return true;
            if (std::find(seen.begin(), seen.end(), up) == seen.end())
            {
                seen.push_back(up);
                open.push_back(up);
            }
        }
    }
    return false;
}

} // namespace

// --- The volumes ---

void COcclusionPolyhedron::OnVisible(CSceneDrawContext& context)
{
    if (EngineDebug)
        m_workingVolume.DebugDraw(context, VIS_DEBUG_COLOR);
}

void COccluder::SetVolume(const CPolyhedron& volume)
{
    // Only the box is grown; the volume keeps its exact planes, which later shape what the
    // occluder hides.
    m_volume = volume;
    SetBounds(GrownBounds(m_volume));
    m_flags |= BOUNDED_VISIBILITY_VOLUME | BOUNDED_RENDERABLE;
}

CPortal::CPortal(CRegionConnection* connection, const CPolyhedron& volume) : m_connection(connection)
{
    m_volume = volume;
    SetBounds(m_volume.m_bounds);
}

void CVisRegion::SetVolume(const CPolyhedron& volume)
{
    m_volume = volume;
    SetBounds(GrownBounds(m_volume));
    m_flags |= BOUNDED_VISIBILITY_VOLUME;
    // BuildRegionTree takes a negative order to mean not yet placed, so a region has to enter it
    // with the order reset.
    m_order = -1;
}

CPortal* CRegionConnection::AddPortal(const CPolyhedron& volume)
{
    // Each portal is allocated on its own, so its address survives growth of the list; query slots
    // keep plain pointers to portals. The returned pointer stays owned by the connection.
    m_portals.push_back(std::make_unique<CPortal>(this, volume));
    return m_portals.back().get();
}

bool CQI::IsOrderedBefore(const CQueueableObject& other) const
{
    // The cast is unchecked, so a queue using this order may hold nothing but these counters. With
    // use counts 1, 0, 0 for slots 0, 1, 2, slot 1 comes first.
    const CQI& q = static_cast<const CQI&>(other);
    if (m_useCount != q.m_useCount)
        return m_useCount < q.m_useCount;
    return m_slotNumber < q.m_slotNumber;
}

// --- Building the network ---

// The connections take their portals along; the regions are never touched here, since the level
// may have freed them already.
CVisibilityNetwork::~CVisibilityNetwork() = default;

int32_t CVisibilityNetwork::NewVisitStamp()
{
    // Needs a hierarchy. Stamps grow from call to call, so "older than the query's start" can be
    // tested with a plain less-than.
    m_hierarchy->m_passCounter += 2;
    return m_hierarchy->m_passCounter;
}

bool CVisibilityNetwork::Contains(const CVisRegion& outer, const CVisRegion& inner) const
{
    // Looks at the direct list only. While BuildRegionTree reduces a region, the lists of the
    // regions inside it are still unreduced, so deeper nesting is found there too.
    return HasValue(outer.m_containedRegions, &inner);
}

void CVisibilityNetwork::Build(CSpacialHeirarchy* hierarchy, const std::vector<CMeshInstance*>& instances)
{
    m_hierarchy = hierarchy;
    // Leaving here keeps the region list empty, which Query takes as the sign that there is
    // nothing to search.
    if (!hierarchy || !hierarchy->GetRoot())
        return;

    C3DVector corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = hierarchy->GetRoot()->m_box.GetCornerByIndex(i);
    CPolyhedron outerVolume;
    outerVolume.SetFromPoints(corners, 8);
    auto* outer = new CVisRegion;
    outer->SetVolume(outerVolume);
    // The outer region must be entered first: the nesting walk ends at entry 0, and Query falls
    // back on it when no region holds the eye.
    m_regions.push_back(outer);
    hierarchy->InsertObject(outer, false);

    CPolyhedron volume;
    for (CMeshInstance* instance : instances)
    {
        if (!instance)
            continue;
        for (uint32_t index : ConvexPointsWithText(*instance, VIS_REGION_KEY))
        {
            if (!volume.SetFromAttachPoint(*instance, index))
                continue;
            auto* region = new CVisRegion;
            region->SetVolume(volume);
            m_regions.push_back(region);
            hierarchy->InsertObject(region, false);
        }
    }

    // Has to wait until all regions are in the hierarchy, and has to precede occluders and
    // portals, since placing those compares orders and nesting levels.
    BuildRegionTree();

    for (CMeshInstance* instance : instances)
    {
        if (!instance)
            continue;
        for (uint32_t index : ConvexPointsWithText(*instance, VIS_OCCLUDER_KEY))
        {
            if (!volume.SetFromAttachPoint(*instance, index))
                continue;
            auto occluder = std::make_unique<COccluder>();
            occluder->SetVolume(volume);
            m_occluders.push_back(std::move(occluder));
        }
    }
    for (const std::unique_ptr<COccluder>& occluder : m_occluders)
        AddOccluder(occluder.get());

    for (CMeshInstance* instance : instances)
    {
        if (!instance)
            continue;
        for (uint32_t index : ConvexPointsWithText(*instance, VIS_PORTAL_KEY))
            if (volume.SetFromAttachPoint(*instance, index))
                ConnectPortals(volume);
    }

    // Connecting may append connections but never regions.
    for (size_t i = 0; i < m_regions.size(); ++i)
        ConnectRegion(m_regions[i]);

    // Comes last because the slots are chosen from finished connections and occluder lists; a
    // connection added later would not be taken into account.
    BuildGraph();
}

void CVisibilityNetwork::FindOverlappingRegions(const CPolyhedron& volume, std::vector<CVisRegion*>& regions,
                                                std::vector<CPolyhedron>* clippedVolumes)
{
    std::vector<CBoundedObject*> collected;
    // The box search only preselects. Occluders carry the same flag as regions, so the cast below
    // sorts out anything that is not a region, and the exact volumes decide the rest.
    m_hierarchy->CollectInBox(volume.m_bounds, &collected, BOUNDED_VISIBILITY_VOLUME, 0);
    for (CBoundedObject* object : collected)
    {
        auto* s = dynamic_cast<CVisRegion*>(object);
        if (!s)
            continue;
        // Containment is tested before intersection, since a containing region would pass both
        // tests and be listed in the wrong place.
        if (ContainsWithMargin(s->m_volume, volume))
        {
            // Higher order means further in, so the region goes before the first entry of lower
            // order: with 5 and 2 listed, a region of order 3 lands between them. The clipped list
            // gets its entry at the same position, so both lists must have equal length on entry.
            size_t at = 0;
            while (at < regions.size() && regions[at]->m_order >= s->m_order)
                ++at;
            regions.insert(regions.begin() + std::ptrdiff_t(at), s);
            if (clippedVolumes)
                clippedVolumes->insert(clippedVolumes->begin() + std::ptrdiff_t(at), s->m_volume);
            continue;
        }
        CPolyhedron overlap;
        if (Intersect(s->m_volume, volume, overlap))
        {
            regions.push_back(s);
            if (clippedVolumes)
                clippedVolumes->push_back(std::move(overlap));
        }
    }
}

void CVisibilityNetwork::BuildRegionTree()
{
    std::vector<CBoundedObject*> collected;
    for (CVisRegion* region : m_regions)
    {
        // A region never contains itself: it stays out of its own search.
        region->m_flags &= ~BOUNDED_VISIBILITY_VOLUME;
        collected.clear();
        // Finds containment at any depth, so a region two levels down is at first listed under
        // both of the regions around it. The walk below thins this out.
        m_hierarchy->CollectInBox(region->m_box, &collected, BOUNDED_VISIBILITY_VOLUME, 0);
        for (CBoundedObject* object : collected)
        {
            auto* inner = dynamic_cast<CVisRegion*>(object);
            if (inner && inner != region && ContainsWithMargin(region->m_volume, inner->m_volume))
            {
                region->m_containedRegions.push_back(inner);
                inner->m_containingRegions.push_back(region);
            }
        }
        region->m_flags |= BOUNDED_VISIBILITY_VOLUME;
    }

    // Breadth-first from the outermost regions; only direct nesting is kept.
    std::deque<CVisRegion*> open;
    // Regions with nothing around them start the walk. Normally that is the outer region alone,
    // but a region reaching to the outer box's edge fails the margin test and starts here as well.
    for (CVisRegion* region : m_regions)
        if (region->m_containingRegions.empty())
            open.push_back(region);
    int32_t nextOrder = 0;
    while (!open.empty())
    {
        CVisRegion* popped = open.front();
        open.pop_front();
        popped->m_order = nextOrder++;
        std::vector<CVisRegion*>& contained = popped->m_containedRegions;
        // Whichever of a pair holds the other keeps it: the search order of the hierarchy must not
        // decide which one counts as nested directly.
        std::vector<CVisRegion*> indirect;
        // The pairs are only noted here and erased afterwards, because erasing would shift the
        // indices of both loops. For example, if A lists B and C and B also lists C, then C is
        // dropped from A and keeps B as its only parent.
        for (size_t j = 0; j < contained.size(); ++j)
            for (size_t k = j + 1; k < contained.size(); ++k)
            {
                if (Contains(*contained[j], *contained[k]))
                    indirect.push_back(contained[k]);
                else if (Contains(*contained[k], *contained[j]))
                    indirect.push_back(contained[j]);
            }
        for (CVisRegion* dropped : indirect)
        {
            EraseValue(contained, dropped);
            // Both directions of the link must go together; the readiness test and the level walk
            // read the upward list.
            EraseValue(dropped->m_containingRegions, popped);
        }
        for (CVisRegion* inner : contained)
        {
            // A region is queued only once all its remaining parents have an order, so it gets a
            // higher number than each of them. With two parents, the one taken later does the
            // queueing.
            const bool bReady = std::all_of(inner->m_containingRegions.begin(), inner->m_containingRegions.end(),
                                            [](const CVisRegion* r) { return r->m_order >= 0; });
            if (bReady && inner->m_order < 0 && std::find(open.begin(), open.end(), inner) == open.end())
                open.push_back(inner);
        }
    }

    if (m_regions.empty())
        return;
    for (CVisRegion* region : m_regions)
        region->m_nestingLevel = 0;
    // Counts the steps up to entry 0: a closet in a room in the outer region gets level 2. The
    // walk needs exactly one parent per step; no parent, or two overlapping ones, gives level -1.
    for (size_t i = 1; i < m_regions.size(); ++i)
    {
        CVisRegion* region = m_regions[i];
        const CVisRegion* current = region;
        int32_t level = 0;
        // Containment with margin is strict, so a walk longer than the region count cannot happen.
        while (current != m_regions[0] && level <= int32_t(m_regions.size()))
        {
            if (current->m_containingRegions.size() != 1)
            {
                DebugPrintf("CVisibilityNetwork: Warning! Nested Regions Do Not Form a Tree!\n");
                level = -1;
                break;
            }
            ++level;
            current = current->m_containingRegions[0];
        }
        region->m_nestingLevel = level;
    }
}

void CVisibilityNetwork::AddOccluder(COccluder* occluder)
{
    std::vector<CVisRegion*> regions;
    FindOverlappingRegions(occluder->m_volume, regions, nullptr);
    for (size_t i = 0; i < regions.size(); ++i)
    {
        const CVisRegion* inner = regions[i];
        // Each entry removes the later ones that hold it at any depth. An occluder well inside a
        // room finds the room first and the outer region after it, so only the room keeps it,
        // while one touching two neighbouring rooms is given to both.
        regions.erase(std::remove_if(regions.begin() + std::ptrdiff_t(i) + 1, regions.end(),
                                     [inner](const CVisRegion* r) { return ContainsIndirectly(r, inner); }),
                      regions.end());
    }
    for (CVisRegion* region : regions)
        region->m_occluders.push_back(occluder);
}

bool CVisibilityNetwork::ConnectPortals(const CPolyhedron& portalVolume)
{
    std::vector<CVisRegion*> regions;
    FindOverlappingRegions(portalVolume, regions, nullptr);
    if (regions.size() < 2)
    {
        DebugPrintf("CVisibilityNetwork: Portal Must Intersect 2 Regions!\n");
        return false;
    }
    // Puts the deepest regions first, so the first two entries decide the kind of portal. Levels
    // 1, 1, 0 mean a door between two rooms; levels 1, 0 mean a door from a room to its
    // surroundings. The sort is stable, so equal levels keep the order in which they were found.
    std::stable_sort(regions.begin(), regions.end(), [](const CVisRegion* a, const CVisRegion* b) {
        return a->m_nestingLevel > b->m_nestingLevel;
    });
    CVisRegion* q = regions[0];
    CVisRegion* r = regions[1];
    const bool bSibling = q->m_nestingLevel == r->m_nestingLevel;
    if (bSibling)
    {
        // A third region at the same level would leave it open which two the portal joins, so the
        // portal is refused.
        if (regions.size() > 2 && regions[2]->m_nestingLevel == q->m_nestingLevel)
        {
            DebugPrintf("CVisibilityNetwork: Portal Intersects Too Many Regions!\n");
            return false;
        }
    }
    else
    {
        // The region directly around the portal's inner side: the innermost one that holds it.
        r = nullptr;
        // The list runs from deep to shallow, so the first region holding the portal with margin
        // is the closest one around it. Regions that merely touch the portal are passed over.
        for (size_t i = 1; i < regions.size() && !r; ++i)
            if (ContainsWithMargin(regions[i]->m_volume, portalVolume))
                r = regions[i];
        if (!r)
        {
            DebugPrintf("CVisibilityNetwork: Portal Improperly Connects Nest Levels!\n");
            return false;
        }
    }

    CRegionConnection* connection = nullptr;
    if (!bSibling)
    {
        // A second opening between the same pair joins the existing connection. This matters in
        // the query, which skips the whole connection it arrived through, not just one portal.
        for (CRegionConnection* c : q->m_outwardConnections)
            if (c->m_secondRegion == r)
                connection = c;
        if (!connection)
        {
            // The inner region goes in first and the outer second; the lookup above and the inward
            // portal test in the query depend on that order.
            m_connections.push_back(std::make_unique<CRegionConnection>(q, r));
            connection = m_connections.back().get();
            q->m_outwardConnections.push_back(connection);
            r->m_inwardConnections.push_back(connection);
        }
    }
    else
    {
        for (CRegionConnection* c : q->m_siblingConnections)
            if (c->GetOther(q) == r)
                connection = c;
        if (!connection)
        {
            m_connections.push_back(std::make_unique<CRegionConnection>(q, r));
            connection = m_connections.back().get();
            q->m_siblingConnections.push_back(connection);
            r->m_siblingConnections.push_back(connection);
        }
    }
    connection->AddPortal(portalVolume);
    return true;
}

void CVisibilityNetwork::ConnectRegion(CVisRegion* region)
{
    std::vector<CVisRegion*> regions;
    std::vector<CPolyhedron> clipped;
    FindOverlappingRegions(region->m_volume, regions, &clipped);
    // Runs after the explicit portals, so a pair already joined by one gets no extra opening for
    // its overlap. The new connection is entered on both sides, so the pair is found connected
    // when the other region's turn comes.
    for (size_t i = 0; i < regions.size(); ++i)
    {
        CVisRegion* other = regions[i];
        if (other == region || other->m_nestingLevel != region->m_nestingLevel)
            continue;
        const bool bConnected =
            std::any_of(region->m_siblingConnections.begin(), region->m_siblingConnections.end(),
                        [&](const CRegionConnection* c) { return c->GetOther(region) == other; });
        if (bConnected)
            continue;
        m_connections.push_back(std::make_unique<CRegionConnection>(region, other));
        CRegionConnection* connection = m_connections.back().get();
        // The clipped list runs parallel to the region list, so the same index gives the overlap
        // with this neighbour.
        connection->AddPortal(clipped[i]);
        region->m_siblingConnections.push_back(connection);
        other->m_siblingConnections.push_back(connection);
    }
}

void CVisibilityNetwork::BuildGraph()
{
    for (CVisRegion* start : m_regions)
    {
        // A walk gives slots to the whole group it can reach, so a new one starts only for regions
        // not connected to any earlier group.
        if (start->m_hintSlot != -1)
            continue;
        CQI counters[VIS_HINT_SLOTS];
        CPriorityQueue queue;
        for (int32_t i = 0; i < VIS_HINT_SLOTS; ++i)
        {
            // The queue holds pointers into this local array, and a changed count must be followed
            // by an update, or the queue would go on using the old order.
            counters[i].m_slotNumber = i;
            queue.Push(&counters[i]);
        }
        auto countUse = [&](int32_t slot) {
            if (slot < 0 || slot >= VIS_HINT_SLOTS)
                return;
            ++counters[slot].m_useCount;
            queue.Update(&counters[slot]);
        };
        auto takeTop = [&]() {
            const int32_t slot = static_cast<CQI*>(queue.Top())->m_slotNumber;
            countUse(slot);
            return slot;
        };

        const int32_t stamp = NewVisitStamp();
        start->m_queryStamp = stamp;
        std::deque<CVisRegion*> open = {start};
        while (!open.empty())
        {
            CVisRegion* p = open.front();
            open.pop_front();
            // Counts start afresh for each region, so only its own surroundings matter. If its
            // neighbours hold slots 0 and 1, the region takes 2 and its first two occluders take 3
            // and 4. With more users than slots, the least used slot is shared.
            for (CQI& counter : counters)
            {
                counter.m_useCount = 0;
                queue.Update(&counter);
            }
            for (const std::vector<CRegionConnection*>* list :
                 {&p->m_siblingConnections, &p->m_inwardConnections, &p->m_outwardConnections})
                for (CRegionConnection* connection : *list)
                {
                    CVisRegion* other = connection->GetOther(p);
                    if (other->m_hintSlot != -1)
                        countUse(other->m_hintSlot);
                    if (other->m_queryStamp != stamp)
                    {
                        other->m_queryStamp = stamp;
                        open.push_back(other);
                    }
                }
            p->m_hintSlot = takeTop();
            for (COccluder* occluder : p->m_occluders)
            {
                // An occluder listed in several regions keeps the slot from its first one; here it
                // is only counted, so that the following occluders avoid it.
                if (occluder->m_hintSlot == -1)
                    occluder->m_hintSlot = takeTop();
                else
                    countUse(occluder->m_hintSlot);
            }
        }
    }
}

// --- The query ---

int32_t CVisibilityNetwork::NewQuerySlot()
{
    const int32_t index = int32_t(m_querySlots.size());
    // Growing the array can move the slots, so references to slots taken before this call must not
    // be used after it.
    m_querySlots.emplace_back();
    m_querySlots.back().m_slotNumber = index % VIS_HINT_SLOTS;
    return index;
}

int32_t CVisibilityNetwork::AppendNode(int32_t kind, int32_t left, int32_t right, CPolyhedron* polyhedron,
                                       int32_t slot, int32_t hintSlot)
{
    m_expressionNodes.emplace_back();
    // The pointers stay empty because the node array may still move. The links are appended in
    // step, so node and links share one index until Query joins them. An occluder's volume can be
    // passed directly, since it does not live in a growing array.
    m_expressionNodes.back().Set(kind, nullptr, nullptr, polyhedron, hintSlot);
    m_nodeLinks.push_back({left, right, slot});
    return int32_t(m_expressionNodes.size()) - 1;
}

bool CVisibilityNetwork::IsVolumeVisible(COcclusionPolyhedron& volume, int32_t slot,
                                         const COccluder* const* occluders, size_t occluderCount,
                                         const std::vector<CVisRegion*>* extraVolumes, float scale)
{
    CBox box = volume.m_box;
    box.ScaleAboutCenter(C3DVector(scale, scale, scale));
    // Only a box completely outside is rejected here. Partly covered boxes also pass the tests
    // below, so a true result means possibly visible, not certainly visible.
    if (m_querySlots[size_t(slot)].m_regionViewVolume.ClassifyBox(box, false, nullptr) == -1)
        return false;
    for (size_t i = 0; i < occluderCount; ++i)
    {
        // The listed occluders must have their working volume built for this query already;
        // otherwise the box would be tested against an earlier eye position.
        CPolyhedron& hidden = const_cast<COccluder*>(occluders[i])->m_workingVolume;
        if (hidden.ClassifyBox(box, true, HintByte(volume, occluders[i]->m_hintSlot)) == 1)
            return false;
    }
    if (extraVolumes)
        for (CVisRegion* extra : *extraVolumes)
            if (extra->m_workingVolume.ClassifyBox(box, true, HintByte(volume, extra->m_hintSlot)) == 1)
                return false;
    return true;
}

CSpatialQueryExpr* CVisibilityNetwork::Query(CCamera& camera)
{
    m_result = nullptr;
    // A network never built has no outer region to fall back on: nothing can be seen.
    if (m_regions.empty() || !m_hierarchy)
        return nullptr;

    const C3DVector eye = camera.GetXForm().m_position;
    std::vector<CBoundedObject*> collected;
    m_hierarchy->CollectInBox(CBox(eye, eye), &collected, BOUNDED_VISIBILITY_VOLUME, 0);
    CVisRegion* region = nullptr;
    float regionDistance = 0.0f;
    for (CBoundedObject* object : collected)
    {
        auto* candidate = dynamic_cast<CVisRegion*>(object);
        if (!candidate)
            continue;
        const float distance = candidate->m_volume.GetMaxPlaneDistance(eye);
        // The largest plane distance is negative only strictly inside the volume, so an eye
        // exactly on a face does not count as inside. The negated form also turns away a distance
        // that is not a number.
        if (!(distance < 0.0f))
            continue;
        // The deepest nesting wins, and between equal levels the region the eye is further inside:
        // -3 beats -0.5.
        if (!region || candidate->m_nestingLevel > region->m_nestingLevel ||
            (candidate->m_nestingLevel == region->m_nestingLevel && distance < regionDistance))
        {
            region = candidate;
            regionDistance = distance;
        }
    }
    if (!region)
        region = m_regions[0];

    // Taken before any region draws its own stamp, so a stamp below this value means untouched in
    // this query. Clearing the arrays next ends the life of the previous expression.
    m_passStamp = NewVisitStamp();
    m_expressionNodes.clear();
    m_nodeLinks.clear();
    m_occludersInView.clear();
    m_querySlots.clear();
    camera.BuildFrustum(false);
    const CPolyhedron* frustum = camera.GetFrustum();
    if (!frustum || frustum->GetFaceCount() == 0)
        return nullptr;

    const int32_t first = NewQuerySlot();
    CVisQuerySlot& slot = m_querySlots[size_t(first)];
    slot.m_viewVolume = *frustum;
    // In the outer region the frustum is used whole, so objects reaching beyond the outer box are
    // not cut off.
    if (region == m_regions[0])
        slot.m_regionViewVolume = *frustum;
    else if (!Intersect(region->m_volume, *frustum, slot.m_regionViewVolume))
        return nullptr;

    int32_t root = region->GenerateOcclusionQuery(*this, first, camera);

    // Each occluder is joined to the finished union, so it hides things in all regions, not just
    // its own. With two regions and one occluder the nodes are leaf 0, leaf 1, their OR 2, the
    // occluder leaf 3 and the AND 4, which becomes the root.
    for (COccluder* occluder : m_occludersInView)
    {
        if (occluder->m_workingVolume.GetFaceCount() == 0)
            continue;
        const int32_t leaf =
            AppendNode(SPATIAL_QUERY_NOT_INSIDE, -1, -1, &occluder->m_workingVolume, -1, occluder->m_hintSlot);
        root = AppendNode(SPATIAL_QUERY_AND, root, leaf, nullptr, -1, 0);
    }

    // The arrays are complete: indices become pointers.
    for (size_t i = 0; i < m_expressionNodes.size(); ++i)
    {
        CSpatialQueryExpr& node = m_expressionNodes[i];
        const NodeLinks& links = m_nodeLinks[i];
        if (links.m_left >= 0)
            node.m_left = &m_expressionNodes[size_t(links.m_left)];
        if (links.m_right >= 0)
            node.m_right = &m_expressionNodes[size_t(links.m_right)];
        if (links.m_slot >= 0)
            node.m_polyhedron = &m_querySlots[size_t(links.m_slot)].m_regionViewVolume;
    }
    m_result = &m_expressionNodes[size_t(root)];
    return m_result;
}

int32_t CVisRegion::GenerateOcclusionQuery(CVisibilityNetwork& network, int32_t slot, const CCamera& camera)
{
    const int32_t J = network.NewVisitStamp();
    m_queryStamp = J;
    // Marks where this region's own occluders begin. Those before it came from regions walked
    // earlier and already have their volumes built.
    const size_t k = network.m_occludersInView.size();
    const C3DVector eye = camera.GetXForm().m_position;

    for (COccluder* occluder : m_occluders)
    {
        // Only the first k occluders are used as blockers, because the ones added in this loop
        // have no volume for this eye yet. A rejected occluder keeps its old stamp, so it may
        // still be accepted when another view reaches it.
        if (occluder->m_queryStamp < network.m_passStamp &&
            network.IsVolumeVisible(*occluder, slot, network.m_occludersInView.data(), k, nullptr, 1.0f))
        {
            network.m_occludersInView.push_back(occluder);
            occluder->m_queryStamp = J;
        }
    }

    // Larger apparent sizes first: the smaller occluders behind them are dropped unbuilt.
    for (size_t i = k; i < network.m_occludersInView.size(); ++i)
    {
        COccluder* occluder = network.m_occludersInView[i];
        const C3DVector size = occluder->m_box.GetSize();
        const float s = size.ApproxLength();
        float m = 1.0f;
        // The distance is measured roughly to the near side and kept at 1 or more, which avoids
        // dividing by zero when the eye is close. Size 4 at distance 10 gives 4 / 8 = 0.5; size 10
        // at distance 45 gives 10 / 40 = 0.25. Without perspective, size alone decides.
        if (!camera.IsOrthographic())
            m = std::max(1.0f, (occluder->m_box.GetCenter() - eye).ApproxLength() - s * 0.5f);
        occluder->m_importance = s / m;
    }
    std::stable_sort(network.m_occludersInView.begin() + std::ptrdiff_t(k), network.m_occludersInView.end(),
                     [](const COccluder* a, const COccluder* b) { return a->m_importance > b->m_importance; });
    for (size_t i = k; i < network.m_occludersInView.size(); ++i)
    {
        COccluder* occluder = network.m_occludersInView[i];
        occluder->m_workingVolume.BuildOcclusionVolume(camera, occluder->m_volume);
        auto later = network.m_occludersInView.begin() + std::ptrdiff_t(i) + 1;
        // Only entries after the current one are erased, so the loop index stays valid. The
        // dropped occluders keep their new stamp and are not tried again in this query.
        network.m_occludersInView.erase(
            std::remove_if(later, network.m_occludersInView.end(),
                           [occluder](COccluder* behind) {
                               return occluder->m_workingVolume.ClassifyBox(behind->m_box, true, nullptr) == 1;
                           }),
            network.m_occludersInView.end());
    }

    const CPortal* through = network.m_querySlots[size_t(slot)].m_throughPortal;
    const CRegionConnection* ownConnection = through ? through->m_connection : nullptr;
    const CVisRegion* behind = ownConnection ? ownConnection->GetOther(this) : nullptr;

    std::vector<CVisRegion*> nested;
    for (CVisRegion* inner : m_containedRegions)
    {
        // The region the view came from is not treated as a blocker, since the view is looking out
        // of it.
        if (inner == behind)
            continue;
        if (!network.IsVolumeVisible(*inner, slot, network.m_occludersInView.data(),
                                     network.m_occludersInView.size(), nullptr, 1.0f))
            continue;
        if (inner->m_queryStamp < network.m_passStamp)
            inner->m_workingVolume.BuildOcclusionVolume(camera, inner->m_volume);
        // This stamp also marks the region as seen from here: the inward portals below are
        // considered only if both ends carry it.
        inner->m_queryStamp = J;
        nested.push_back(inner);
    }

    auto portalVisible = [&](CPortal& portal) {
        return network.IsVolumeVisible(portal, slot, network.m_occludersInView.data(),
                                       network.m_occludersInView.size(), &nested, VIS_PORTAL_SCALE);
    };
    // Both portal lists are completed before any recursion, because deeper calls restamp regions
    // and append occluders, which would change the tests in midway.
    std::vector<CPortal*> inwardPortals;
    for (CRegionConnection* connection : m_inwardConnections)
    {
        if (connection == ownConnection || connection->m_firstRegion->m_queryStamp != J ||
            connection->m_secondRegion->m_queryStamp != J)
            continue;
        // The second test drops openings on the far side of the nested region: if all of the
        // portal's vertices lie in what the region hides from the eye, the region's own body
        // blocks the way in.
        for (const std::unique_ptr<CPortal>& portal : connection->m_portals)
            if (portalVisible(*portal) &&
                !connection->m_firstRegion->m_workingVolume.ContainsVerticesOf(portal->m_volume, 0.0f))
                inwardPortals.push_back(portal.get());
    }
    std::vector<CPortal*> adjacentPortals;
    for (const std::vector<CRegionConnection*>* list : {&m_outwardConnections, &m_siblingConnections})
        for (CRegionConnection* connection : *list)
        {
            if (connection == ownConnection)
                continue;
            for (const std::unique_ptr<CPortal>& portal : connection->m_portals)
                if (portalVisible(*portal))
                    adjacentPortals.push_back(portal.get());
        }

    // The leaf names the slot by index, as the recursion below can move the slot array. W always
    // holds the root of this region's part and is replaced each time a portal adds a branch.
    int32_t W = network.AppendNode(SPATIAL_QUERY_NOT_OUTSIDE, -1, -1, nullptr, slot, m_hintSlot);

    struct PortalKind
    {
        const std::vector<CPortal*>* m_portals;
        const char* m_capMessage;
    };
    const PortalKind kinds[] = {
        {&adjacentPortals,
         "GenerateOcclusionQuery: Warning Query Count High (Adjacent or Outside) - aborting recursion!\n"},
        {&inwardPortals, "GenerateOcclusionQuery: Warning Query Count High (Nested Portals)- aborting recursion!\n"},
    };
    for (const PortalKind& kind : kinds)
    {
        for (CPortal* portal : *kind.m_portals)
        {
            // A region can be reached again by another chain of portals, so this limit is what
            // bounds such loops. Once indices pass it, a newly entered region adds its own leaf
            // and returns. The break leaves one kind only, but the next kind meets the same test.
            if (W > VIS_QUERY_NODE_CAP)
            {
                DebugPrintf("%s", kind.m_capMessage);
                break;
            }
            // The volume seen through a portal depends only on the eye, so it is built once per
            // query and reused by later chains.
            if (portal->m_queryStamp != network.m_passStamp)
            {
                portal->m_queryStamp = network.m_passStamp;
                portal->m_workingVolume.BuildOcclusionVolume(camera, portal->m_volume);
            }
            // The new slot is made before the two references are taken, since making it may move
            // the array. Neither reference may be used after the recursive call below.
            const int32_t b = network.NewQuerySlot();
            CVisQuerySlot& next = network.m_querySlots[size_t(b)];
            const CVisQuerySlot& from = network.m_querySlots[size_t(slot)];
            next.m_throughPortal = portal;
            next.m_parentSlot = slot;
            // An eye too close to the portal sees no narrower volume through it.
            if (portal->m_workingVolume.GetFaceCount() == 0)
                next.m_viewVolume = from.m_viewVolume;
            else
                Intersect(from.m_viewVolume, portal->m_workingVolume, next.m_viewVolume);
            // Skipping here or at the next test adds no node, so W stays as it was; the unused
            // slot simply remains in the array.
            if (next.m_viewVolume.GetFaceCount() == 0)
                continue;
            CVisRegion* D = portal->m_connection->GetOther(this);
            // The full view volume is kept apart from its clipped copy: the copy serves the
            // region's leaf and visibility tests, while the next portals narrow the unclipped one.
            if (!Intersect(next.m_viewVolume, D->m_volume, next.m_regionViewVolume))
                continue;
            const int32_t s = D->GenerateOcclusionQuery(network, b, camera);
            W = network.AppendNode(SPATIAL_QUERY_OR, W, s, nullptr, -1, 0);
        }
    }
    return W;
}
