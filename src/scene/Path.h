// Networks of points that characters and vehicles move along: a best-first search over an abstract
// directed graph, and the 3-D path that stores nodes, directed edges in per-node rings and edge names.
// Removed edges keep their slots until Compact, so edge indices held by callers stay valid until then.
// The search's open list is one process-wide queue: searches run on the main thread, one at a time.
#pragma once

#include "core/PriorityQueue.h"
#include "core/Vector.h"
#include "platform/com/Guid.h"
#include "scene/BoundedObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CIOStream;
class CSceneDrawContext;

// What a graph's edges are seen as by the search; the graph knows their real type.
struct CGraphEdge
{
};

class CGraphNode : public CQueueableObject
{
public:
    // The lowest total leaves the open list first.
    bool IsOrderedBefore(const CQueueableObject& other) const override;

    float m_costSoFar = 0.0f; // g
    float m_estimate = 0.0f;  // h
    float m_total = 0.0f;     // f = g + h
    // Stamp of the search that closed the node, or of the look-up that excluded it.
    int32_t m_visitStamp = 0;
    // Only colours the node in the debug drawing.
    int32_t m_group = -1;
    CGraphNode* m_parent = nullptr;
    CGraphEdge* m_parentEdge = nullptr;
};

// One step of a route or one outgoing edge: the node reached and the edge that leads to it.
struct CGraphStep
{
    CGraphNode* m_node = nullptr;
    CGraphEdge* m_edge = nullptr;
};

class CDirectedGraph
{
public:
    CDirectedGraph() = default;
    virtual ~CDirectedGraph() = default;

    // Appends (neighbour, edge) for every usable edge leaving the node.
    virtual void GetOutgoingEdges(CGraphNode* node, std::vector<CGraphStep>& out) = 0;
    virtual float GetEdgeCost(CGraphNode* from, CGraphNode* to, CGraphEdge* edge);
    // Must never overestimate for the route to be the cheapest.
    virtual float EstimateCost(CGraphNode* node, CGraphNode* goal);
    // A* from start to goal. Appends the route from the goal back to the start (the start without an
    // edge) and answers true; at a limit, appends the route to the node with the smallest estimate
    // when partial is set and answers false. The out array is not emptied first.
    virtual bool FindPath(CGraphNode* start, CGraphNode* goal, std::vector<CGraphStep>* out, float costLimit,
                          uint32_t expansionLimit, bool bPartial);

    int32_t GetSearchStamp() const { return m_searchStamp; }
    int32_t GetLastPathSearchStamp() const { return m_lastPathSearchStamp; }
    int32_t GetExpansionCount() const { return m_expansionCount; }

protected:
    // Takes a new stamp for a search or look-up that marks nodes or edges.
    // Wraps instead of overflowing after 2^31 searches.
    int32_t NewSearchStamp() { return m_searchStamp = int32_t(uint32_t(m_searchStamp) + 1u); }

    int32_t m_searchStamp = 0;
    int32_t m_lastPathSearchStamp = -1;
    int32_t m_expansionCount = 0;

private:
    static void AppendRoute(CGraphNode* node, std::vector<CGraphStep>& out);
};

class CPathNode : public CGraphNode
{
public:
    // Index into the path's edges; -1 while the node has no outgoing edge.
    int32_t m_firstEdge = -1;
    C3DVector m_position;
};

// Every index is -1 when unset; from = -1 marks a removed edge.
struct CPathEdge : CGraphEdge
{
    int32_t m_visitStamp = 0;
    int32_t m_from = -1;
    int32_t m_to = -1;
    int32_t m_reverse = -1;
    int32_t m_next = -1;
    int32_t m_previous = -1;
    int32_t m_name = -1;
    float m_length = 0.0f;

    bool IsRemoved() const { return m_from == -1; }
};

constexpr uint32_t PATH_VERSION = 102;
constexpr uint32_t PATH_OLDEST_VERSION = 100;

// Debug drawing mode bits.
constexpr uint8_t PATH_DRAW_NEAR_NODES = 0x1;
constexpr uint8_t PATH_DRAW_EDGES = 0x2;
constexpr uint8_t PATH_DRAW_ALL_NODES = 0x4;

class C3DPath : public CDirectedGraph, public CBoundedObject
{
public:
    // Empty, with a fresh identity.
    C3DPath();
    ~C3DPath() override;
    C3DPath(const C3DPath&) = delete;
    C3DPath& operator=(const C3DPath&) = delete;

    void GetOutgoingEdges(CGraphNode* node, std::vector<CGraphStep>& out) override;
    // The edge's length.
    float GetEdgeCost(CGraphNode* from, CGraphNode* to, CGraphEdge* edge) override;
    // The straight-line distance.
    float EstimateCost(CGraphNode* node, CGraphNode* goal) override;

    virtual CPathEdge NewEdge();
    virtual std::unique_ptr<CPathNode> NewNode();
    // Grows the bounds by the point; answers the first node within the merge radius (a negative
    // radius never merges), else appends a node at the point.
    virtual int32_t AddNode(const C3DVector& point, float mergeRadius);
    // Kept empty.
    virtual void Reserved();
    // Replaces the path with the stream's (versions 100 to 102). Answers the number of edge names;
    // a stream that is cut short or inconsistent leaves the path empty, logged, and answers 0.
    virtual int32_t Load(CIOStream& stream);
    virtual int32_t FindNearestEdge(const C3DVector& point, const std::vector<int32_t>* excludedEdges);
    // Edges whose closest point lies strictly within the radius.
    virtual void FindEdgesNear(const C3DVector& point, float radius, std::vector<int32_t>& out,
                               const std::vector<int32_t>* excludedEdges);
    // The nearest node that has edges; -1 when none.
    virtual int32_t FindNearestNode(const C3DVector& point, const std::vector<int32_t>* excludedNodes);
    // Nodes within the radius (inclusive), measured in the horizontal plane when asked.
    virtual void FindNodesNear(const C3DVector& point, float radius, std::vector<int32_t>& out,
                               const std::vector<int32_t>* excludedNodes, bool bIncludeUnlinked,
                               bool bHorizontal);
    // Links the edge from node `from` to node `to` into from's ring after its first edge and pairs it
    // with the first opposite edge; -1 (nothing added) for a node index out of range.
    virtual int32_t AddEdge(int32_t from, int32_t to, const CPathEdge& edge, int32_t unused);
    // Removes every edge leaving the node and the reverse of each.
    virtual void RemoveNodeEdges(CPathNode* node);
    // Marks the edge removed and closes its ring; its slot stays until Compact.
    virtual void RemoveEdge(int32_t edge);
    // Prunes dead-end edges, then erases removed edges and unlinked nodes, renumbering the rest.
    virtual void Compact();

    void OnVisible(CSceneDrawContext& context) override;

    // Writes version 102 with a fresh identity; false when the stream refused a write.
    bool Save(CIOStream& stream);
    // A pair of edges between the two points' nodes; -1 when both points fall on one node.
    int32_t AddSegment(const C3DVector& a, const C3DVector& b, const char* name, float mergeRadius,
                       int32_t passOn);
    void RemoveNodeEdgesAt(int32_t node);
    int32_t FindEdgeTo(int32_t node, int32_t target) const;
    void Translate(const C3DVector& offset);
    // Logs every node and edge index that points nowhere, each line with the code.
    void Validate(int32_t code) const;

    int32_t GetNodeCount() const { return int32_t(m_nodes.size()); }
    int32_t GetEdgeCount() const { return int32_t(m_edges.size()); }
    CPathNode* GetNode(int32_t i) const { return IsNodeIndex(i) ? m_nodes[size_t(i)].get() : nullptr; }
    const CPathEdge* GetEdge(int32_t i) const { return IsEdgeIndex(i) ? &m_edges[size_t(i)] : nullptr; }
    const std::vector<CPathEdge>& GetEdges() const { return m_edges; }
    const std::vector<std::string>& GetEdgeNames() const { return m_edgeNames; }
    int32_t IndexOfEdge(const CGraphEdge* edge) const;
    int32_t IndexOfNode(const CGraphNode* node) const;

    uint32_t m_version = PATH_VERSION;
    // Saved and loaded unchanged.
    uint32_t m_headerValue = 0;
    platform::Guid m_identity{};
    std::string m_name = "3DPath";
    uint8_t m_debugDrawMode = PATH_DRAW_NEAR_NODES | PATH_DRAW_EDGES;
    // Set once the records came from a stream or an edit.
    bool m_ownsRecords = false;
    // The path editor's selected node (-1 for none): drawn apart from the others, wherever it is.
    int32_t m_highlightedNode = -1;

protected:
    // The records; only the stream reader and the editing operations keep their links sound.
    std::vector<CPathEdge> m_edges;
    std::vector<std::unique_ptr<CPathNode>> m_nodes;
    std::vector<std::string> m_edgeNames;

private:
    bool IsNodeIndex(int32_t i) const { return i >= 0 && size_t(i) < m_nodes.size(); }
    bool IsEdgeIndex(int32_t i) const { return i >= 0 && size_t(i) < m_edges.size(); }
    void GrowBounds(const C3DVector& point);
    void Clear();
    // Marks the listed indices (in range) with the stamp.
    void MarkExcludedNodes(const std::vector<int32_t>* excluded, int32_t stamp);
    void MarkExcludedEdges(const std::vector<int32_t>* excluded, int32_t stamp);
    void EraseRemovedEdges();
    void EraseUnlinkedNodes();
};
