// The visibility network: regions (rooms, the outdoors), portals (openings between regions) and
// occluders (solid blockers) built from a level's convex attach points, and the per-frame query that
// turns the camera into one spatial query expression for the octree. The network owns its
// connections (with their portals) and occluders; the regions it creates live in the hierarchy and
// are deleted with the hierarchy's other leftovers, never by the network. Main thread only.
#pragma once

#include "core/PriorityQueue.h"
#include "scene/BoundedObject.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"

#include <cstdint>
#include <memory>
#include <vector>

class CCamera;
class CMeshInstance;
class CRegionConnection;
class CSpacialHeirarchy;
class CVisibilityNetwork;

// Plane-hint slots the network hands out (0 to 6); slot 7 stays free for other users of the hints.
constexpr int32_t VIS_HINT_SLOTS = 7;
// Text of a convex attach point (any case) that makes it a region, an occluder or a portal.
constexpr const char* VIS_REGION_KEY = "region";
constexpr const char* VIS_OCCLUDER_KEY = "occluder";
constexpr const char* VIS_PORTAL_KEY = "portal";
// How far inside every face plane a volume's vertices must lie for "contains with margin".
constexpr float VIS_CONTAINS_MARGIN = -0.08f;
// Region and occluder bounds grow by this much of the volume's diagonal on every side.
constexpr float VIS_BOUNDS_GROWTH = 0.001f;
// Portals are tested with their boxes enlarged by 1 %.
constexpr float VIS_PORTAL_SCALE = 1.01f;
// Past this expression node index a region walks no further portals of a kind.
constexpr int32_t VIS_QUERY_NODE_CAP = 100;
constexpr uint32_t VIS_DEBUG_COLOR = 0xFFFFFFFFu;

// A convex volume of the network with the volume rebuilt per query: for occluders and regions what
// they hide from the eye, for portals what is seen through them.
class COcclusionPolyhedron : public CBoundedObject
{
public:
    // Draws the working volume while the engine's debug switch is on.
    void OnVisible(CSceneDrawContext& context) override;

    CPolyhedron m_volume;
    CPolyhedron m_workingVolume;
};

class COccluder : public COcclusionPolyhedron
{
public:
    // Copies the volume; bounds grown, renderable visibility volume.
    void SetVolume(const CPolyhedron& volume);

    int32_t m_hintSlot = -1;
    // Apparent size from the current eye, recomputed per query.
    float m_importance = 0.0f;
};

class CPortal : public COcclusionPolyhedron
{
public:
    // Copies the volume; bounds are its box, not grown.
    CPortal(CRegionConnection* connection, const CPolyhedron& volume);

    // Portals never get a hint slot.
    int32_t m_hintSlot = -1;
    CRegionConnection* m_connection = nullptr;
};

class CVisRegion : public COcclusionPolyhedron
{
public:
    // Copies the volume; bounds grown, visibility volume, order forgotten.
    void SetVolume(const CPolyhedron& volume);
    // Adds this region's view through slot a (and what it sees through its portals) to the network's
    // expression; answers the index of the region's node.
    int32_t GenerateOcclusionQuery(CVisibilityNetwork& network, int32_t slot, const CCamera& camera);

    int32_t m_hintSlot = -1;
    // To regions of the same nesting level.
    std::vector<CRegionConnection*> m_siblingConnections;
    std::vector<COccluder*> m_occluders;
    // Breadth-first from the outermost regions inward; -1 before the tree is built.
    int32_t m_order = -1;
    // Steps up to the outer region; -1 when the regions around do not form a tree.
    int32_t m_nestingLevel = -1;
    std::vector<CVisRegion*> m_containedRegions;
    std::vector<CVisRegion*> m_containingRegions;
    // This region is the outer side.
    std::vector<CRegionConnection*> m_inwardConnections;
    // This region is the inner side.
    std::vector<CRegionConnection*> m_outwardConnections;
};

// Two regions and the openings between them; owns the portals.
class CRegionConnection
{
public:
    CRegionConnection(CVisRegion* first, CVisRegion* second) : m_firstRegion(first), m_secondRegion(second) {}
    CRegionConnection(const CRegionConnection&) = delete;
    CRegionConnection& operator=(const CRegionConnection&) = delete;

    CPortal* AddPortal(const CPolyhedron& volume);
    // The region on the other side from the given one.
    CVisRegion* GetOther(const CVisRegion* region) const
    {
        return region == m_firstRegion ? m_secondRegion : m_firstRegion;
    }

    std::vector<std::unique_ptr<CPortal>> m_portals;
    // For a nest-level connection the inner region.
    CVisRegion* m_firstRegion = nullptr;
    CVisRegion* m_secondRegion = nullptr;
};

// One view volume of a query: the frustum as narrowed by a chain of portals. A value: copied when
// the slot array grows.
struct CVisQuerySlot
{
    // The slot's index modulo 7: the plane-hint slot of its leaves.
    int32_t m_slotNumber = 0;
    CPolyhedron m_viewVolume;
    // The view volume clipped to the region the chain reached.
    CPolyhedron m_regionViewVolume;
    // Null for the camera's own slot.
    CPortal* m_throughPortal = nullptr;
    int32_t m_parentSlot = -1;
};

// A hint-slot counter: the priority queue offers the least used slot, lowest number first.
class CQI : public CQueueableObject
{
public:
    bool IsOrderedBefore(const CQueueableObject& other) const override;

    int32_t m_slotNumber = 0;
    int32_t m_useCount = 0;
};

class CVisibilityNetwork
{
public:
    CVisibilityNetwork() = default;
    // Deletes the connections (with their portals) and the occluders; regions stay.
    ~CVisibilityNetwork();
    CVisibilityNetwork(const CVisibilityNetwork&) = delete;
    CVisibilityNetwork& operator=(const CVisibilityNetwork&) = delete;

    // The outer region around the hierarchy, then the regions, occluders and portals of the
    // instances' convex attach points; nesting tree, connections and hint slots.
    void Build(CSpacialHeirarchy* hierarchy, const std::vector<CMeshInstance*>& instances);
    // The expression of what the camera can see, valid until the next query; null when nothing can
    // be seen (or the network was never built).
    CSpatialQueryExpr* Query(CCamera& camera);

    // Regions overlapping the volume: those containing it with margin by order (innermost first),
    // then those merely intersecting it; with clipped volumes, each region's overlap with it.
    void FindOverlappingRegions(const CPolyhedron& volume, std::vector<CVisRegion*>& regions,
                                std::vector<CPolyhedron>* clippedVolumes);
    void BuildRegionTree();
    // Gives the occluder to the innermost regions it lies in or touches.
    void AddOccluder(COccluder* occluder);
    // False (logged) when the volume does not join exactly two regions properly.
    bool ConnectPortals(const CPolyhedron& portalVolume);
    // Connects the region with overlapping siblings through their common volume.
    void ConnectRegion(CVisRegion* region);
    // Hands out hint slots so that connected regions differ.
    void BuildGraph();
    int32_t NewQuerySlot();
    // False when the volume's box (scaled about its centre) lies outside the slot's region view or
    // entirely inside the working volume of a listed occluder or extra volume.
    bool IsVolumeVisible(COcclusionPolyhedron& volume, int32_t slot, const COccluder* const* occluders,
                         size_t occluderCount, const std::vector<CVisRegion*>* extraVolumes, float scale);

    CSpacialHeirarchy* m_hierarchy = nullptr;
    int32_t m_passStamp = 0;
    // Entry 0 is the outer region.
    std::vector<CVisRegion*> m_regions;
    std::vector<std::unique_ptr<CRegionConnection>> m_connections;
    std::vector<std::unique_ptr<COccluder>> m_occluders;
    std::vector<CSpatialQueryExpr> m_expressionNodes;
    std::vector<COccluder*> m_occludersInView;
    std::vector<CVisQuerySlot> m_querySlots;
    CSpatialQueryExpr* m_result = nullptr;

private:
    friend class CVisRegion;

    // What a node names while the arrays still grow: operand nodes and the slot whose region view
    // volume a leaf tests, by index (-1 none).
    struct NodeLinks
    {
        int32_t m_left = -1;
        int32_t m_right = -1;
        int32_t m_slot = -1;
    };
    int32_t AppendNode(int32_t kind, int32_t left, int32_t right, CPolyhedron* polyhedron, int32_t slot,
                       int32_t hintSlot);
    // The hierarchy's pass counter advanced by two: a stamp no search pass takes.
    int32_t NewVisitStamp();
    bool Contains(const CVisRegion& outer, const CVisRegion& inner) const;

    std::vector<NodeLinks> m_nodeLinks;
};
