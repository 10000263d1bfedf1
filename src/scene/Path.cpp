/*
 * Searches a directed graph for the cheapest route and keeps a 3D path network: nodes in space
 * joined by directed edges, with names, loading, saving, proximity queries, editing and debug
 * drawing. The generic search asks the graph for outgoing edges, edge costs and estimates, and the
 * path network answers from its records. Records refer to one another by index, with -1 for none,
 * and the edges leaving a node form a ring linked both ways. Searches and queries share visit
 * stamps on nodes and edges, so marks are made by writing the current stamp. Removing an edge only
 * empties its slot; compacting later closes the gaps and renumbers edges and nodes.
 */
#include "scene/Path.h"

#include "core/Geometry.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "core/XForm.h"
#include "mesh/DebugDraw.h"
#include "render/SceneDrawContext.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

// One open list for every search in the process.
CPriorityQueue& OpenList()
{
    // Because the queue is shared, searches cannot nest or overlap: a FindPath started from inside
    // GetEdgeCost or EstimateCost, or on another thread, would clear the entries of the one
    // already running.
    static CPriorityQueue queue;
    return queue;
}

// Empties the open list on every way out of a search, so no node of a graph that dies afterwards
// stays referenced by the queue.
struct COpenListGuard
{
    ~COpenListGuard() { OpenList().Clear(); }
};

// Added to the z of each arrow's start. The node spheres are drawn unlifted.
constexpr float PATH_DRAW_LIFT = 0.125f;
// Half the side of the box around the camera, so nodes up to 10 units away along each axis are
// drawn.
constexpr float PATH_DRAW_NEAR_HALF_SIZE = 10.0f;
constexpr float PATH_UNLINKED_NODE_RADIUS = 0.125f;
constexpr float PATH_LINKED_NODE_RADIUS = 0.25f;
// The highlighted node: larger than any other and white.
constexpr float PATH_HIGHLIGHTED_NODE_RADIUS = 0.375f;
constexpr uint32_t PATH_HIGHLIGHTED_NODE_COLOR = 0xFFFFFFFFu;

// Scatters neighbouring group numbers over different colours by an unsigned multiply that wraps,
// then keeps the top 24 bits under a full top byte. Group 0 gives 0xFF000000 and group 1 gives
// 0xFF9E3779.
uint32_t GroupColor(int32_t group)
{
    return 0xFF000000u | ((uint32_t(group) * 2654435761u) >> 8);
}

} // namespace

// Orders the open list by route cost plus estimate. The cast is unchecked, so only CGraphNode
// objects may be put in that queue.
bool CGraphNode::IsOrderedBefore(const CQueueableObject& other) const
{
    return m_total < static_cast<const CGraphNode&>(other).m_total;
}

// With this default and the zero estimate below, a search finds the route with the fewest edges. A
// graph with real distances overrides both.
float CDirectedGraph::GetEdgeCost(CGraphNode*, CGraphNode*, CGraphEdge*)
{
    return 1.0f;
}

float CDirectedGraph::EstimateCost(CGraphNode*, CGraphNode*)
{
    return 0.0f;
}

// Walks the parent links back from the node, so steps are appended in goal-to-start order. Each
// step holds a node and the edge that led to it; the start comes last with a null edge. Whatever
// is already in the vector stays in front.
void CDirectedGraph::AppendRoute(CGraphNode* node, std::vector<CGraphStep>& out)
{
    for (; node; node = node->m_parent)
        out.push_back({node, node->m_parentEdge});
}

// A* search. A node is open while it sits in the queue and closed once it carries this search's
// stamp. Returns true only when the goal is popped. With bPartial, hitting a limit still returns
// false but appends the route to the node with the smallest estimate so far, so callers must look
// at the output as well as the result.
bool CDirectedGraph::FindPath(CGraphNode* start, CGraphNode* goal, std::vector<CGraphStep>* out,
                              float costLimit, uint32_t expansionLimit, bool bPartial)
{
    if (!start || !goal || !out)
        return false;
    m_expansionCount = 0;
    CPriorityQueue& open = OpenList();
    open.Clear();
    COpenListGuard guard;
    const int32_t stamp = NewSearchStamp();
    // Kept apart from the current stamp, because later proximity queries take new stamps while
    // OnVisible still needs to recognise the nodes this search expanded.
    m_lastPathSearchStamp = stamp;

    // Values from earlier searches are still in the nodes, so the start is reset by hand. The null
    // parent is what ends the walk in AppendRoute.
    start->m_costSoFar = start->m_estimate = start->m_total = 0.0f;
    start->m_parent = nullptr;
    start->m_parentEdge = nullptr;
    open.Push(start);
    CGraphNode* best = nullptr;
    std::vector<CGraphStep> neighbours;

    while (!open.IsEmpty())
    {
        CGraphNode* node = static_cast<CGraphNode*>(open.Pop());
        ++m_expansionCount;
        node->m_visitStamp = stamp;
        // A cost equal to the limit still passes. The popped node is already counted, so with a
        // limit of 1 the start is expanded and the second pop stops the search, even if that node
        // is the goal.
        if (node->m_costSoFar > costLimit || uint32_t(m_expansionCount) > expansionLimit)
        {
            if (bPartial && best)
                AppendRoute(best, *out);
            return false;
        }
        // The goal is tested when popped rather than when first reached, because a cheaper route
        // to it may still turn up while it waits in the queue.
        if (node == goal)
        {
            AppendRoute(node, *out);
            return true;
        }
        neighbours.clear();
        GetOutgoingEdges(node, neighbours);
        for (const CGraphStep& step : neighbours)
        {
            CGraphNode* next = step.m_node;
            // Closed nodes are not reopened. The result is therefore cheapest only if the estimate
            // never drops by more than the cost of the edge being followed.
            if (!next || next->m_visitStamp == stamp)
                continue;
            const float cost = GetEdgeCost(node, next, step.m_edge) + node->m_costSoFar;
            // Not queued and not closed means first reached in this search. The costs left in the
            // node belong to an older search, so they are overwritten without being compared.
            if (next->GetHeapIndex() == -1)
            {
                next->m_costSoFar = cost;
                next->m_estimate = EstimateCost(next, goal);
                next->m_total = cost + next->m_estimate;
                next->m_parent = node;
                next->m_parentEdge = step.m_edge;
                open.Push(next);
                // The estimate does not depend on the route taken, so a node needs to be
                // considered as the partial target only once, here. The start is never considered,
                // so a search stopped at its first pop appends nothing.
                if (bPartial && (!best || best->m_estimate > next->m_estimate))
                    best = next;
            }
            else if (cost < next->m_costSoFar)
            {
                next->m_costSoFar = cost;
                next->m_parent = node;
                next->m_parentEdge = step.m_edge;
                // The estimate is reused and only the cost part changes: a cost falling from 9 to
                // 7 with estimate 4 moves the total from 13 to 11. The total must be set before
                // Update, which moves the node by it.
                next->m_total = cost + next->m_estimate;
                open.Update(next);
            }
        }
    }
    // The open list ran dry, so the goal cannot be reached. Nothing is appended here, even with
    // bPartial.
    return false;
}

C3DPath::C3DPath()
{
    m_flags |= BOUNDED_PATH;
    platform::CoCreateGuid(m_identity);
}

C3DPath::~C3DPath() = default;

// Works by address, since edges lie side by side in one vector. Edge pointers, including those in
// a found route, go stale as soon as that vector grows or is rebuilt, so turn them into indexes
// before editing the path.
int32_t C3DPath::IndexOfEdge(const CGraphEdge* edge) const
{
    if (!edge || m_edges.empty())
        return -1;
    const CPathEdge* p = static_cast<const CPathEdge*>(edge);
    if (p < m_edges.data() || p >= m_edges.data() + m_edges.size())
        return -1;
    return int32_t(p - m_edges.data());
}

// Nodes are allocated one by one, so their addresses say nothing about their index and the list
// must be searched. In return, a node pointer survives the addition of other nodes.
int32_t C3DPath::IndexOfNode(const CGraphNode* node) const
{
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].get() == node)
            return int32_t(i);
    return -1;
}

// Walks the node's ring once from its first edge. Edges carrying the current stamp, or without a
// valid end node, are left out.
void C3DPath::GetOutgoingEdges(CGraphNode* node, std::vector<CGraphStep>& out)
{
    const CPathNode* pathNode = static_cast<const CPathNode*>(node);
    const int32_t first = pathNode->m_firstEdge;
    if (!IsEdgeIndex(first))
        return;
    int32_t k = first;
    // A ring is at most every edge long; the bound keeps a damaged ring from looping.
    for (size_t steps = 0; steps < m_edges.size(); ++steps)
    {
        CPathEdge& edge = m_edges[size_t(k)];
        if (edge.m_visitStamp != m_searchStamp && IsNodeIndex(edge.m_to))
            out.push_back({m_nodes[size_t(edge.m_to)].get(), &edge});
        k = edge.m_next;
        if (k == first || !IsEdgeIndex(k))
            break;
    }
}

float C3DPath::GetEdgeCost(CGraphNode*, CGraphNode*, CGraphEdge* edge)
{
    return edge ? static_cast<const CPathEdge*>(edge)->m_length : 0.0f;
}

// The straight-line distance. It stays a lower bound for the remaining route as long as no edge's
// m_length is shorter than the gap between its two nodes.
float C3DPath::EstimateCost(CGraphNode* node, CGraphNode* goal)
{
    return (static_cast<CPathNode*>(goal)->m_position - static_cast<CPathNode*>(node)->m_position).Length();
}

CPathEdge C3DPath::NewEdge()
{
    return CPathEdge();
}

std::unique_ptr<CPathNode> C3DPath::NewNode()
{
    return std::make_unique<CPathNode>();
}

// Must run before the new node is stored: an empty node list is the sign that m_box holds nothing
// useful, so the box then starts from the point alone. Clear relies on this, as it leaves m_box
// untouched.
void C3DPath::GrowBounds(const C3DVector& point)
{
    CBox box(point, point);
    if (!m_nodes.empty())
    {
        box = m_box;
        box.AddPoint(point);
    }
    SetBounds(box);
}

// Returns the first node closer than mergeRadius, which need not be the nearest, or else adds a
// new one. The comparison is strict, so a radius of zero merges nothing, just like a negative one.
// With radius 0.5, a point offset by (0.3, 0.3, 0) merges (0.18 < 0.25), while one offset by (0.5,
// 0, 0) does not. The bounds grow to take in the point either way.
int32_t C3DPath::AddNode(const C3DVector& point, float mergeRadius)
{
    GrowBounds(point);
    if (mergeRadius >= 0.0f)
    {
        const float radiusSquared = mergeRadius * mergeRadius;
        for (size_t i = 0; i < m_nodes.size(); ++i)
        {
            const C3DVector d = m_nodes[i]->m_position - point;
            if (std::fabs(d.x) < mergeRadius && std::fabs(d.y) < mergeRadius &&
                d.LengthSquared() < radiusSquared)
                return int32_t(i);
        }
    }
    std::unique_ptr<CPathNode> node = NewNode();
    node->m_position = point;
    m_nodes.push_back(std::move(node));
    return int32_t(m_nodes.size() - 1);
}

void C3DPath::Reserved() {}

void C3DPath::Clear()
{
    m_edges.clear();
    m_nodes.clear();
    m_edgeNames.clear();
}

namespace
{

// The records of a stream before they are known to be sound.
struct CPathRecords
{
    std::vector<CPathEdge> edges;
    std::vector<std::unique_ptr<CPathNode>> nodes;
    std::vector<std::string> names;
};

bool ReadU32(CIOStream& stream, uint32_t& value)
{
    return SerializeUInt32(value, stream, false);
}

bool ReadI32(CIOStream& stream, int32_t& value)
{
    return SerializeUInt32(value, stream, false);
}

bool ReadFloat(CIOStream& stream, float& value)
{
    return SerializeUInt32(value, stream, false);
}

bool SkipWords(CIOStream& stream, int count)
{
    uint32_t ignored = 0;
    for (int i = 0; i < count; ++i)
        if (!ReadU32(stream, ignored))
            return false;
    return true;
}

// Every index points at a record or is -1, and each node's edges form one closed ring with next and
// previous inverse to each other, holding every live edge that starts at the node exactly once.
const char* CheckRecords(const CPathRecords& r)
{
    const int64_t n = int64_t(r.nodes.size());
    const int64_t e = int64_t(r.edges.size());
    const int64_t m = int64_t(r.names.size());
    auto inRange = [](int32_t i, int64_t count) { return i == -1 || (i >= 0 && i < count); };
    size_t liveEdges = 0;
    for (const CPathEdge& edge : r.edges)
    {
        if (!inRange(edge.m_from, n) || !inRange(edge.m_to, n) || !inRange(edge.m_reverse, e) ||
            !inRange(edge.m_next, e) || !inRange(edge.m_previous, e) || !inRange(edge.m_name, m))
            return "an edge index out of range";
        // A start of -1 marks a removed slot, which a saved path may contain. Its other fields
        // need only be in range.
        if (edge.m_from != -1)
        {
            if (edge.m_to == -1 || edge.m_next == -1 || edge.m_previous == -1)
                return "a live edge without its end or ring";
            ++liveEdges;
        }
    }
    size_t ringEdges = 0;
    for (size_t i = 0; i < r.nodes.size(); ++i)
    {
        const int32_t first = r.nodes[i]->m_firstEdge;
        if (!inRange(first, e))
            return "a first edge out of range";
        if (first == -1)
            continue;
        int32_t k = first;
        int64_t steps = 0;
        do
        {
            const CPathEdge& edge = r.edges[size_t(k)];
            // This test must come before m_next is used: a removed slot has start -1 and fails
            // here, whereas its m_next may be -1 and would index outside the vector.
            if (edge.m_from != int32_t(i))
                return "a ring holding another node's edge";
            if (r.edges[size_t(edge.m_next)].m_previous != k)
                return "a ring whose links disagree";
            if (++steps > e)
                return "a ring that never closes";
            ++ringEdges;
            k = edge.m_next;
        } while (k != first);
    }
    // Inverse links make each walk a cycle; equal counts mean no live edge is outside its ring.
    if (ringEdges != liveEdges)
        return "a live edge outside its node's ring";
    return nullptr;
}

} // namespace

// Returns the number of edge names. Zero therefore means either a failure or a sound path without
// names. The old contents are cleared first, so they are lost even when the stream turns out to be
// bad.
int32_t C3DPath::Load(CIOStream& stream)
{
    Clear();
    uint32_t version = 0;
    if (!ReadU32(stream, version))
    {
        DebugPrintf("C3DPath::Load -- the stream ends before the version; the path stays empty.\n");
        return 0;
    }
    if (version < PATH_OLDEST_VERSION || version > PATH_VERSION)
    {
        DebugPrintf("C3DPath::Load -- unknown version %u; the path stays empty.\n", version);
        return 0;
    }
    auto fail = [this](const char* why)
    {
        DebugPrintf("C3DPath::Load -- bad path stream (%s); the path stays empty.\n", why);
        Clear();
        return 0;
    };

    uint32_t headerValue = 0, nodeCount = 0, edgeCount = 0, nameCount = 0;
    platform::Guid identity{};
    if (!ReadU32(stream, headerValue) || !ReadU32(stream, nodeCount) || !ReadU32(stream, edgeCount) ||
        !ReadU32(stream, nameCount) || stream.Read(identity.bytes, 1, 16) != 16)
        return fail("cut short in the header");

    // Counts must fit in the bytes left before anything is allocated for them.
    const uint64_t nodeSize = version == 100 ? 44 : 16;
    const uint64_t edgeSize = version == 102 ? 28 : 32;
    const uint64_t nameSize = version == 102 ? 4 : 1;
    // The sizes are 64-bit, so the products of 32-bit counts cannot wrap. In version 102, 2 nodes,
    // 2 edges and 1 name need at least 32 + 56 + 4 = 92 bytes.
    const uint64_t needed = nodeCount * nodeSize + edgeCount * edgeSize + nameCount * nameSize;
    // Counts must also fit int32_t, because records refer to one another by signed 32-bit indexes.
    if (nodeCount > INT32_MAX || edgeCount > INT32_MAX || nameCount > INT32_MAX ||
        needed > stream.GetBytesLeft())
        return fail("counts beyond the stream");

    CPathRecords records;
    records.nodes.reserve(nodeCount);
    CBox bounds;
    for (uint32_t i = 0; i < nodeCount; ++i)
    {
        std::unique_ptr<CPathNode> node = NewNode();
        bool ok = true;
        if (version == 100)
            ok = SkipWords(stream, 2) && ReadI32(stream, node->m_firstEdge) && SkipWords(stream, 5);
        else
            ok = ReadI32(stream, node->m_firstEdge);
        ok = ok && ReadFloat(stream, node->m_position.x) && ReadFloat(stream, node->m_position.y) &&
             ReadFloat(stream, node->m_position.z);
        if (!ok)
            return fail("cut short in the nodes");
        if (i == 0)
            bounds = CBox(node->m_position, node->m_position);
        else
            bounds.AddPoint(node->m_position);
        records.nodes.push_back(std::move(node));
    }
    records.edges.reserve(edgeCount);
    for (uint32_t i = 0; i < edgeCount; ++i)
    {
        CPathEdge edge = NewEdge();
        if (version != 102 && !SkipWords(stream, 1))
            return fail("cut short in the edges");
        if (!ReadI32(stream, edge.m_from) || !ReadI32(stream, edge.m_to) ||
            !ReadI32(stream, edge.m_reverse) || !ReadI32(stream, edge.m_next) ||
            !ReadI32(stream, edge.m_previous) || !ReadI32(stream, edge.m_name) ||
            !ReadFloat(stream, edge.m_length))
            return fail("cut short in the edges");
        records.edges.push_back(edge);
    }
    records.names.reserve(nameCount);
    for (uint32_t i = 0; i < nameCount; ++i)
    {
        std::string name;
        if (!(version == 102 ? SerializeString(name, stream, false) : SerializeCString(name, stream, false)))
            return fail("cut short in the edge names");
        records.names.push_back(std::move(name));
    }
    // Later code uses the ends of live edges as indexes without checking, for instance m_from in
    // FindNearestEdge, so nothing may be moved into the path before this passes.
    if (const char* why = CheckRecords(records))
        return fail(why);

    m_version = version;
    m_headerValue = headerValue;
    m_identity = identity;
    m_edges = std::move(records.edges);
    m_nodes = std::move(records.nodes);
    m_edgeNames = std::move(records.names);
    m_ownsRecords = true;
    // Bounds are set only now, so a failed load leaves them alone. With no nodes the previous box
    // stays, and GrowBounds replaces it at the first point added.
    if (!m_nodes.empty())
        SetBounds(bounds);
    return int32_t(m_edgeNames.size());
}

// Writes the layout that Load reads as version 102, so a change here needs a matching one there,
// including its record sizes. Each call gives the path a new identity, even if writing then fails.
// Removed edge slots are written too; Compact beforehand drops them.
bool C3DPath::Save(CIOStream& stream)
{
    platform::CoCreateGuid(m_identity);
    uint32_t version = PATH_VERSION;
    uint32_t nodeCount = uint32_t(m_nodes.size());
    uint32_t edgeCount = uint32_t(m_edges.size());
    uint32_t nameCount = uint32_t(m_edgeNames.size());
    bool ok = SerializeUInt32(version, stream, true) && SerializeUInt32(m_headerValue, stream, true) &&
              SerializeUInt32(nodeCount, stream, true) && SerializeUInt32(edgeCount, stream, true) &&
              SerializeUInt32(nameCount, stream, true) && stream.Write(m_identity.bytes, 1, 16);
    for (size_t i = 0; ok && i < m_nodes.size(); ++i)
    {
        CPathNode& node = *m_nodes[i];
        ok = SerializeUInt32(node.m_firstEdge, stream, true) &&
             SerializeUInt32(node.m_position.x, stream, true) &&
             SerializeUInt32(node.m_position.y, stream, true) &&
             SerializeUInt32(node.m_position.z, stream, true);
    }
    for (size_t i = 0; ok && i < m_edges.size(); ++i)
    {
        CPathEdge& e = m_edges[i];
        ok = SerializeUInt32(e.m_from, stream, true) && SerializeUInt32(e.m_to, stream, true) &&
             SerializeUInt32(e.m_reverse, stream, true) && SerializeUInt32(e.m_next, stream, true) &&
             SerializeUInt32(e.m_previous, stream, true) && SerializeUInt32(e.m_name, stream, true) &&
             SerializeUInt32(e.m_length, stream, true);
    }
    for (size_t i = 0; ok && i < m_edgeNames.size(); ++i)
        ok = SerializeString(m_edgeNames[i], stream, true);
    m_version = PATH_VERSION;
    return ok;
}

// Writes the query's stamp into the listed nodes, so the scan tests one integer per node instead
// of searching the list. Indexes out of range are ignored. This replaces the stamp of the last
// path search, so edges starting at such nodes lose their red in OnVisible.
void C3DPath::MarkExcludedNodes(const std::vector<int32_t>* excluded, int32_t stamp)
{
    if (!excluded)
        return;
    for (int32_t i : *excluded)
        if (IsNodeIndex(i))
            m_nodes[size_t(i)]->m_visitStamp = stamp;
}

void C3DPath::MarkExcludedEdges(const std::vector<int32_t>* excluded, int32_t stamp)
{
    if (!excluded)
        return;
    for (int32_t i : *excluded)
        if (IsEdgeIndex(i))
            m_edges[size_t(i)].m_visitStamp = stamp;
}

// Tests every live edge and returns the index of the closest, or -1 if none qualifies. On an exact
// tie the lower index wins.
int32_t C3DPath::FindNearestEdge(const C3DVector& point, const std::vector<int32_t>* excludedEdges)
{
    const int32_t stamp = NewSearchStamp();
    MarkExcludedEdges(excludedEdges, stamp);
    int32_t best = -1;
    float bestSquared = FLT_MAX;
    for (size_t k = 0; k < m_edges.size(); ++k)
    {
        const CPathEdge& edge = m_edges[k];
        if (edge.IsRemoved() || edge.m_visitStamp == stamp || !IsNodeIndex(edge.m_to))
            continue;
        const C3DVector closest = ClosestPointOnSegment(m_nodes[size_t(edge.m_from)]->m_position,
                                                        m_nodes[size_t(edge.m_to)]->m_position, point);
        const float squared = (closest - point).LengthSquared();
        if (squared < bestSquared)
        {
            bestSquared = squared;
            best = int32_t(k);
        }
    }
    return best;
}

void C3DPath::FindEdgesNear(const C3DVector& point, float radius, std::vector<int32_t>& out,
                            const std::vector<int32_t>* excludedEdges)
{
    // The output is emptied before the exclusions are read, so the two must not be the same
    // vector.
    out.clear();
    const int32_t stamp = NewSearchStamp();
    MarkExcludedEdges(excludedEdges, stamp);
    const float radiusSquared = radius * radius;
    for (size_t k = 0; k < m_edges.size(); ++k)
    {
        const CPathEdge& edge = m_edges[k];
        if (edge.IsRemoved() || edge.m_visitStamp == stamp || !IsNodeIndex(edge.m_to))
            continue;
        const C3DVector closest = ClosestPointOnSegment(m_nodes[size_t(edge.m_from)]->m_position,
                                                        m_nodes[size_t(edge.m_to)]->m_position, point);
        // Strictly inside the radius, so radius 0 finds nothing. Both directions of a two-way
        // segment are reported as separate edges.
        if ((closest - point).LengthSquared() < radiusSquared)
            out.push_back(int32_t(k));
    }
}

// Returns the closest node that has at least one outgoing edge, or -1. Nodes without one are
// passed over.
int32_t C3DPath::FindNearestNode(const C3DVector& point, const std::vector<int32_t>* excludedNodes)
{
    const int32_t stamp = NewSearchStamp();
    MarkExcludedNodes(excludedNodes, stamp);
    int32_t best = -1;
    float bestSquared = FLT_MAX;
    float bestDistance = FLT_MAX;
    for (size_t i = 0; i < m_nodes.size(); ++i)
    {
        const CPathNode& node = *m_nodes[i];
        if (node.m_firstEdge == -1 || node.m_visitStamp == stamp)
            continue;
        const C3DVector d = node.m_position - point;
        // Either horizontal distance alone already rules the node out.
        if (!(std::fabs(d.x) < bestDistance) || !(std::fabs(d.y) < bestDistance))
            continue;
        const float squared = d.LengthSquared();
        if (squared < bestSquared)
        {
            bestSquared = squared;
            // The plain distance is kept beside its square so the quick test above can compare
            // single axes: with the best at 5, a node 6 away in x is dropped without computing its
            // full distance. The root is taken only on an improvement.
            bestDistance = std::sqrt(squared);
            best = int32_t(i);
        }
    }
    return best;
}

// Unlike FindEdgesNear, the radius itself counts as inside, so radius 0 finds nodes exactly at the
// point. With bHorizontal the height is ignored: for radius 5, a node offset by (3, 4, 10) is
// found (25 <= 25), but not in the full 3D test (125). The output must not double as the exclusion
// list, because it is cleared first.
void C3DPath::FindNodesNear(const C3DVector& point, float radius, std::vector<int32_t>& out,
                            const std::vector<int32_t>* excludedNodes, bool bIncludeUnlinked,
                            bool bHorizontal)
{
    out.clear();
    const int32_t stamp = NewSearchStamp();
    MarkExcludedNodes(excludedNodes, stamp);
    const float radiusSquared = radius * radius;
    for (size_t i = 0; i < m_nodes.size(); ++i)
    {
        const CPathNode& node = *m_nodes[i];
        if ((node.m_firstEdge == -1 && !bIncludeUnlinked) || node.m_visitStamp == stamp)
            continue;
        const C3DVector d = node.m_position - point;
        if (std::fabs(d.x) > radius || std::fabs(d.y) > radius)
            continue;
        const float squared = bHorizontal ? d.x * d.x + d.y * d.y : d.LengthSquared();
        if (squared <= radiusSquared)
            out.push_back(int32_t(i));
    }
}

// Appends a copy of the edge and links it into the start node's ring. The links in the given edge
// are overwritten; its name and length are kept. Returns the new index, or -1 if either node does
// not exist.
int32_t C3DPath::AddEdge(int32_t from, int32_t to, const CPathEdge& edge, int32_t)
{
    if (!IsNodeIndex(from) || !IsNodeIndex(to))
        return -1;
    const int32_t k = int32_t(m_edges.size());
    CPathEdge added = edge;
    added.m_from = from;
    added.m_to = to;
    added.m_reverse = -1;
    CPathNode& start = *m_nodes[size_t(from)];
    if (start.m_firstEdge == -1)
    {
        start.m_firstEdge = k;
        added.m_next = added.m_previous = k;
        m_edges.push_back(added);
    }
    else
    {
        // The new edge goes right after the first one: adding 5 to the ring 0, 2 gives 0, 5, 2. If
        // edge 0 is alone, it is also its own successor, so both writes below land on it and the
        // two edges point at each other. Indexes are used instead of references because push_back
        // may move the edges.
        const int32_t first = start.m_firstEdge;
        const int32_t after = m_edges[size_t(first)].m_next;
        added.m_previous = first;
        added.m_next = after;
        m_edges.push_back(added);
        m_edges[size_t(first)].m_next = k;
        m_edges[size_t(after)].m_previous = k;
    }
    // Pairs the edge with the first one found running the other way. With parallel edges, that one
    // may already have a partner, which then keeps a one-sided link; RemoveEdge allows for this.
    const int32_t back = FindEdgeTo(to, from);
    if (back != -1)
    {
        m_edges[size_t(k)].m_reverse = back;
        m_edges[size_t(back)].m_reverse = k;
    }
    return k;
}

// Adds both directions between a and b and returns the index of the one from a to b. Returns -1 if
// both points end up at the same node; the name and any new node stay in the path even then.
int32_t C3DPath::AddSegment(const C3DVector& a, const C3DVector& b, const char* name, float mergeRadius,
                            int32_t passOn)
{
    m_ownsRecords = true;
    CPathEdge edge = NewEdge();
    edge.m_name = -1;
    // Measured between the given points, not between the nodes they may merge into.
    edge.m_length = (b - a).Length();
    if (name)
    {
        int32_t index = -1;
        // Equal names share one entry, so edges can be grouped by their name index.
        for (size_t i = 0; i < m_edgeNames.size() && index == -1; ++i)
            if (m_edgeNames[i] == name)
                index = int32_t(i);
        if (index == -1)
        {
            m_edgeNames.emplace_back(name);
            index = int32_t(m_edgeNames.size() - 1);
        }
        edge.m_name = index;
    }
    const int32_t i = AddNode(a, mergeRadius);
    const int32_t j = AddNode(b, mergeRadius);
    if (i == j)
        return -1;
    const int32_t k = AddEdge(i, j, edge, passOn);
    CPathEdge back = NewEdge();
    back.m_name = edge.m_name;
    back.m_length = edge.m_length;
    // The first edge had no opposite when it was added; adding this one lets AddEdge find it and
    // link the pair.
    AddEdge(j, i, back, passOn);
    return k;
}

// Takes the edge out of its ring but leaves the slot in place, so the indexes of other edges stay
// valid until EraseRemovedEdges. Removing 5 from the ring 0, 5, 2 makes 0 and 2 neighbours again.
// Removing an edge twice does nothing.
void C3DPath::RemoveEdge(int32_t k)
{
    if (!IsEdgeIndex(k) || m_edges[size_t(k)].IsRemoved())
        return;
    m_ownsRecords = true;
    CPathEdge& edge = m_edges[size_t(k)];
    if (IsNodeIndex(edge.m_from))
    {
        CPathNode& start = *m_nodes[size_t(edge.m_from)];
        // An edge that is its own successor was the last in the ring, so the node becomes
        // unlinked.
        if (start.m_firstEdge == k)
            start.m_firstEdge = edge.m_next != k ? edge.m_next : -1;
    }
    if (IsEdgeIndex(edge.m_previous))
        m_edges[size_t(edge.m_previous)].m_next = edge.m_next;
    if (IsEdgeIndex(edge.m_next))
        m_edges[size_t(edge.m_next)].m_previous = edge.m_previous;
    // The partner must not keep pointing at a slot that Compact will hand to another edge.
    if (IsEdgeIndex(edge.m_reverse) && m_edges[size_t(edge.m_reverse)].m_reverse == k)
        m_edges[size_t(edge.m_reverse)].m_reverse = -1;
    // Cleared last, since the steps above still read these links.
    edge.m_reverse = edge.m_next = edge.m_to = edge.m_from = edge.m_previous = -1;
}

// Removes the node's outgoing edges and their reverse partners. An incoming edge without such a
// partner stays until Compact drops it as a dead end.
void C3DPath::RemoveNodeEdges(CPathNode* node)
{
    if (!node || !IsEdgeIndex(node->m_firstEdge))
        return;
    // Collected first because RemoveEdge resets m_next, which would cut the walk short. An index
    // listed twice is harmless, as the second removal is ignored.
    std::vector<int32_t> doomed;
    const int32_t first = node->m_firstEdge;
    int32_t k = first;
    for (size_t steps = 0; steps < m_edges.size(); ++steps)
    {
        doomed.push_back(k);
        if (m_edges[size_t(k)].m_reverse != -1)
            doomed.push_back(m_edges[size_t(k)].m_reverse);
        k = m_edges[size_t(k)].m_next;
        if (k == first || !IsEdgeIndex(k))
            break;
    }
    for (int32_t edge : doomed)
        RemoveEdge(edge);
}

void C3DPath::RemoveNodeEdgesAt(int32_t node)
{
    if (IsNodeIndex(node))
        RemoveNodeEdges(m_nodes[size_t(node)].get());
}

// Returns the first match in ring order, starting at the node's first edge, or -1. Parallel edges
// to the same target are not told apart.
int32_t C3DPath::FindEdgeTo(int32_t node, int32_t target) const
{
    if (!IsNodeIndex(node))
        return -1;
    const int32_t first = m_nodes[size_t(node)]->m_firstEdge;
    if (!IsEdgeIndex(first))
        return -1;
    int32_t k = first;
    for (size_t steps = 0; steps < m_edges.size(); ++steps)
    {
        if (m_edges[size_t(k)].m_to == target)
            return k;
        k = m_edges[size_t(k)].m_next;
        if (k == first || !IsEdgeIndex(k))
            break;
    }
    return -1;
}

// Closes the gaps left by removed edges and renumbers every link to match. With slot 1 of four
// removed, the new indexes are 0, -1, 1, 2. Edge indexes and pointers held by callers are invalid
// afterwards.
void C3DPath::EraseRemovedEdges()
{
    std::vector<int32_t> newIndex(m_edges.size(), -1);
    int32_t kept = 0;
    for (size_t k = 0; k < m_edges.size(); ++k)
        if (!m_edges[k].IsRemoved())
            newIndex[k] = kept++;
    if (size_t(kept) == m_edges.size())
        return;
    // Leaves -1 as it is and turns a link to a removed edge into -1.
    auto remap = [&](int32_t& index)
    {
        if (IsEdgeIndex(index))
            index = newIndex[size_t(index)];
    };
    std::vector<CPathEdge> edges;
    edges.reserve(size_t(kept));
    for (size_t k = 0; k < m_edges.size(); ++k)
    {
        if (newIndex[k] == -1)
            continue;
        CPathEdge edge = m_edges[k];
        remap(edge.m_next);
        remap(edge.m_previous);
        remap(edge.m_reverse);
        edges.push_back(edge);
    }
    for (auto& node : m_nodes)
        remap(node->m_firstEdge);
    m_edges = std::move(edges);
}

// Drops nodes without outgoing edges and renumbers the ends of all edges. Edges that still lead to
// such a node should be gone by now; the messages report any that remain, but the node is erased
// all the same.
void C3DPath::EraseUnlinkedNodes()
{
    std::vector<int32_t> newIndex(m_nodes.size(), -1);
    int32_t kept = 0;
    for (size_t i = 0; i < m_nodes.size(); ++i)
    {
        if (m_nodes[i]->m_firstEdge != -1)
        {
            newIndex[i] = kept++;
            continue;
        }
        for (const CPathEdge& edge : m_edges)
        {
            if (edge.m_from == int32_t(i))
                DebugPrintf("Deleting a node that has an edge still referencing it.  Bad.\n");
            if (edge.m_to == int32_t(i))
                DebugPrintf("Deleting a node that has an edge still referencing it2.  Bad.\n");
        }
    }
    if (size_t(kept) == m_nodes.size())
        return;
    // A reference to an erased node becomes -1 rather than naming whichever node moves into its place.
    for (CPathEdge& edge : m_edges)
    {
        if (IsNodeIndex(edge.m_from))
            edge.m_from = newIndex[size_t(edge.m_from)];
        if (IsNodeIndex(edge.m_to))
            edge.m_to = newIndex[size_t(edge.m_to)];
    }
    std::vector<std::unique_ptr<CPathNode>> nodes;
    nodes.reserve(size_t(kept));
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (newIndex[i] != -1)
            nodes.push_back(std::move(m_nodes[i]));
    m_nodes = std::move(nodes);
}

// Removes dead ends, then empty edge slots, then unlinked nodes. Edges go first so that none still
// names a node about to be erased. Node and edge indexes taken before this call are no longer
// valid.
void C3DPath::Compact()
{
    m_ownsRecords = true;
    Validate(1);
    // Dead ends: removing one edge can leave another node without edges, so start over each time.
    for (size_t k = 0; k < m_edges.size();)
    {
        const CPathEdge& edge = m_edges[k];
        // An edge is a dead end if its target has no way out. In a one-way chain A to B to C, the
        // edge to C goes first, which leaves B without edges, so the edge from A goes next.
        // Two-way segments survive, as each end has an edge back.
        if (IsNodeIndex(edge.m_to) && m_nodes[size_t(edge.m_to)]->m_firstEdge == -1)
        {
            if (edge.m_from != -1)
                RemoveEdge(int32_t(k));
            else
                EraseRemovedEdges();
            k = 0;
            continue;
        }
        ++k;
    }
    EraseRemovedEdges();
    Validate(2);
    EraseUnlinkedNodes();
    Validate(3);
}

// Only prints; nothing is repaired. The code tells the stage within Compact: 1 before any change,
// 2 after the edges are renumbered, 3 after the nodes are.
void C3DPath::Validate(int32_t code) const
{
    for (const auto& node : m_nodes)
        if (node->m_firstEdge != -1 && !IsEdgeIndex(node->m_firstEdge))
            DebugPrintf("Bad edge index data %i.\n", code);
    for (const CPathEdge& edge : m_edges)
    {
        if (edge.m_to != -1 && !IsNodeIndex(edge.m_to))
            DebugPrintf("Bad next node  data %i.\n", code);
        if (edge.m_from != -1 && !IsNodeIndex(edge.m_from))
            DebugPrintf("Bad node  data %i.\n", code);
    }
}

// Edge lengths do not change under a shift, so only the node positions and the box are moved.
void C3DPath::Translate(const C3DVector& offset)
{
    for (auto& node : m_nodes)
        node->m_position = node->m_position + offset;
    CBox box = m_box;
    box.Translate(offset);
    SetBounds(box);
}

void C3DPath::OnVisible(CSceneDrawContext& context)
{
    const C3DVector lift(0.0f, 0.0f, PATH_DRAW_LIFT);
    if (m_debugDrawMode & PATH_DRAW_EDGES)
    {
        for (const CPathEdge& edge : m_edges)
        {
            if (edge.IsRemoved() || !IsNodeIndex(edge.m_from) || !IsNodeIndex(edge.m_to))
                continue;
            const CPathNode& start = *m_nodes[size_t(edge.m_from)];
            const CPathNode& end = *m_nodes[size_t(edge.m_to)];
            // Colours follow the start node. Blue is the low byte of 127 times the group: 127 for
            // group 1, 254 for group 2, 125 for group 3. Red is added if the last path search
            // expanded that node.
            const uint32_t blue = uint32_t(127 * start.m_group) & 0xFFu;
            const uint32_t red = start.m_visitStamp == m_lastPathSearchStamp ? 128u : 0u;
            const uint32_t color = 0xFF000000u | (red << 16) | (64u << 8) | blue;
            const C3DVector delta = end.m_position - start.m_position;
            const float length = delta.Length();
            // Two nodes at the same position have no direction, so a fixed one avoids dividing by
            // zero.
            const C3DVector direction = length > 0.0f ? delta * (1.0f / length) : C3DVector(1, 0, 0);
            DebugDrawArrow(context, start.m_position + lift, direction, length, color);
        }
    }
    if (m_debugDrawMode & (PATH_DRAW_NEAR_NODES | PATH_DRAW_ALL_NODES))
    {
        const bool all = (m_debugDrawMode & PATH_DRAW_ALL_NODES) != 0;
        const CBox near(context.GetCamera().GetXForm().m_position, PATH_DRAW_NEAR_HALF_SIZE);
        const CPathNode* highlighted = GetNode(m_highlightedNode);
        for (const auto& node : m_nodes)
        {
            // The highlighted node is left out here and drawn once after the loop, whatever its
            // distance from the camera.
            if (node.get() == highlighted || (!all && !near.ContainsPoint(node->m_position)))
                continue;
            const float radius =
                node->m_firstEdge == -1 ? PATH_UNLINKED_NODE_RADIUS : PATH_LINKED_NODE_RADIUS;
            DebugDrawSphere(context, CXForm(node->m_position), radius, GroupColor(node->m_group));
        }
        if (highlighted)
            DebugDrawSphere(context, CXForm(highlighted->m_position), PATH_HIGHLIGHTED_NODE_RADIUS,
                            PATH_HIGHLIGHTED_NODE_COLOR);
    }
}
