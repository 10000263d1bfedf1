/*
 * Exercises C3DPath, a graph whose directed edges are linked into one ring per start node, through
 * its searches, edits, look-ups, stream format and debug drawing. Results are mostly compared with
 * independent answers: a plain Dijkstra, brute-force scans, a separate renumbering for Compact,
 * and streams that Fixture writes byte by byte. ExpectSoundRings is the shared check that an edit
 * left the ring links consistent, and CheckRoute does the same for a route returned by FindPath.
 * Random tests use fixed seeds, so a failure can be repeated.
 */
#include "scene/Path.h"

#include "core/Geometry.h"
#include "core/IOStream.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>
#include <random>
#include <set>
#include <vector>

namespace
{

// Little-endian fixture bytes written field by field.
struct Bytes
{
    std::vector<uint8_t> data;
    // Shifting puts the low byte first whatever the host's byte order: 0xABCD1234 becomes 34 12 CD
    // AB.
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back(uint8_t(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F32(float f)
    {
        // The float's bits are copied rather than converted, so the loaded value can later be
        // compared exactly.
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Raw(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
};

// Returns the result of Load, which these tests expect to equal the number of edge names on
// success and 0 on failure.
int32_t LoadBytes(C3DPath& path, const std::vector<uint8_t>& bytes)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    return path.Load(stream);
}

// The path is not const because saving gives it a new identity. A failed save is only recorded by
// the EXPECT; the bytes written so far are still returned.
std::vector<uint8_t> SaveBytes(C3DPath& path)
{
    CMemoryIOStream stream;
    EXPECT_TRUE(path.Save(stream));
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// Two nodes joined both ways, a third joined to the second, names "a" and "b".
struct Fixture
{
    struct Node
    {
        // Index of one edge that starts at this node, the entry into its ring; -1 means the node
        // has no edges.
        int32_t first;
        float x, y, z;
    };
    struct Edge
    {
        // All six are indices. next and previous link the edges that share the same from node,
        // reverse is the edge running the other way, and name is -1 for an unnamed edge.
        int32_t from, to, reverse, next, previous, name;
        float length;
    };
    std::vector<Node> nodes = {{0, 0, 0, 0}, {1, 3, 4, 0}, {3, 3, 4, 2}};
    // Node 1 owns the ring 1 -> 2 -> 1, while edges 0 and 3 are alone in their rings and so link
    // to themselves. The lengths follow from the positions: (0,0,0) to (3,4,0) is 5, and (3,4,0)
    // to (3,4,2) is 2.
    std::vector<Edge> edges = {
        {0, 1, 1, 0, 0, 0, 5}, {1, 0, 0, 2, 2, -1, 5}, {1, 2, 3, 1, 1, 1, 2}, {2, 1, 2, 3, 3, 1, 2}};
    std::vector<std::string> names = {"a", "b"};

    // Writes a header of 20 bytes and an identity of 16, then nodes, edges and names. A node takes
    // 44 bytes in version 100 and 16 later; an edge takes 28 bytes in version 102 and 32 before.
    std::vector<uint8_t> Write(uint32_t version) const
    {
        Bytes b;
        b.U32(version);
        b.U32(0xABCD1234u);
        b.U32(uint32_t(nodes.size()));
        b.U32(uint32_t(edges.size()));
        b.U32(uint32_t(names.size()));
        // The identity is simply 0 to 15, so a reader that is off by a byte shows up in the check
        // of its last byte.
        for (uint8_t i = 0; i < 16; ++i)
            b.data.push_back(i);
        for (const Node& n : nodes)
        {
            if (version == 100)
            {
                // These filler words are not zero, so a reader that took one for a real field
                // would fail ExpectMatches.
                b.U32(0xDEAD0001u);
                b.U32(0xDEAD0002u);
            }
            b.I32(n.first);
            if (version == 100)
                for (int i = 0; i < 5; ++i)
                    b.U32(0xBEEF0000u + uint32_t(i));
            b.F32(n.x);
            b.F32(n.y);
            b.F32(n.z);
        }
        for (const Edge& e : edges)
        {
            // Versions 100 and 101 carry one extra word before each edge; version 102 dropped it.
            if (version != 102)
                b.U32(0xFEEDu);
            b.I32(e.from);
            b.I32(e.to);
            b.I32(e.reverse);
            b.I32(e.next);
            b.I32(e.previous);
            b.I32(e.name);
            b.F32(e.length);
        }
        for (const std::string& s : names)
        {
            // Version 102 stores a length and then the characters without a terminator. The older
            // versions store the terminating zero instead, hence size + 1 below.
            if (version == 102)
            {
                b.U32(uint32_t(s.size()));
                b.Raw(s.data(), s.size());
            }
            else
                b.Raw(s.c_str(), s.size() + 1);
        }
        return b.data;
    }

    void ExpectMatches(const C3DPath& path) const
    {
        // The counts are asserted first because the loops below use the fixture's indices on the
        // path. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(path.GetNodeCount(), int32_t(nodes.size()));
        ASSERT_EQ(path.GetEdgeCount(), int32_t(edges.size()));
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            const CPathNode* n = path.GetNode(int32_t(i));
            EXPECT_EQ(n->m_firstEdge, nodes[i].first);
            EXPECT_EQ(n->m_position.x, nodes[i].x);
            EXPECT_EQ(n->m_position.y, nodes[i].y);
            EXPECT_EQ(n->m_position.z, nodes[i].z);
        }
        for (size_t k = 0; k < edges.size(); ++k)
        {
            const CPathEdge* e = path.GetEdge(int32_t(k));
            const Edge& x = edges[k];
            EXPECT_EQ(e->m_from, x.from);
            EXPECT_EQ(e->m_to, x.to);
            EXPECT_EQ(e->m_reverse, x.reverse);
            EXPECT_EQ(e->m_next, x.next);
            EXPECT_EQ(e->m_previous, x.previous);
            EXPECT_EQ(e->m_name, x.name);
            EXPECT_EQ(e->m_length, x.length);
        }
        EXPECT_EQ(path.GetEdgeNames(), names);
    }
};

void ExpectEmpty(const C3DPath& path)
{
    EXPECT_EQ(path.GetNodeCount(), 0);
    EXPECT_EQ(path.GetEdgeCount(), 0);
    EXPECT_TRUE(path.GetEdgeNames().empty());
}

// A grid of side n, spacing 1 with a small jitter, each neighbour pair joined by AddSegment.
void BuildGrid(C3DPath& path, int n, std::mt19937& rng, float jitter)
{
    std::uniform_real_distribution<float> j(-jitter, jitter);
    // All positions are drawn before any segment is added, so segments meeting at a corner pass
    // the identical point and merge there. Corners must stay more than the merge radius 0.1 apart:
    // with a jitter of 0.3, neighbours are still at least 1 - 0.6 = 0.4 apart.
    std::vector<C3DVector> points;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            points.push_back(C3DVector(float(x) + j(rng), float(y) + j(rng), j(rng)));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const C3DVector& p = points[size_t(y * n + x)];
            if (x + 1 < n)
                path.AddSegment(p, points[size_t(y * n + x + 1)], nullptr, 0.1f, 0);
            if (y + 1 < n)
                path.AddSegment(p, points[size_t((y + 1) * n + x)], nullptr, 0.1f, 0);
        }
}

// The test's own shortest route costs over the live edges.
std::vector<double> Dijkstra(const C3DPath& path, int32_t start)
{
    // Infinity marks a node not reached, which callers test with isfinite.
    std::vector<double> dist(size_t(path.GetNodeCount()), std::numeric_limits<double>::infinity());
    using Item = std::pair<double, int32_t>;
    // std::greater turns the queue into a min-heap, so the nearest node comes out first.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    dist[size_t(start)] = 0;
    queue.push({0, start});
    while (!queue.empty())
    {
        auto [d, u] = queue.top();
        queue.pop();
        // Costs are never updated inside the queue; a cheaper way to a node is pushed as a second
        // entry. The older entry then comes out with a larger cost than the recorded one and is
        // skipped.
        if (d > dist[size_t(u)])
            continue;
        // Scanning all edges instead of walking the node's ring is slow but keeps the reference
        // independent of the ring links under test.
        for (const CPathEdge& e : path.GetEdges())
        {
            if (e.m_from != u)
                continue;
            const double nd = d + e.m_length;
            if (nd < dist[size_t(e.m_to)])
            {
                dist[size_t(e.m_to)] = nd;
                queue.push({nd, e.m_to});
            }
        }
    }
    return dist;
}

// The route from its end back to the start, each edge leading from the next entry's node to this one's.
double CheckRoute(const C3DPath& path, const std::vector<CGraphStep>& route, int32_t start, int32_t goal)
{
    // ASSERT macros need a void function, so the checks that later lines depend on are an EXPECT
    // followed by a return of -1, a cost no real route can have.
    EXPECT_FALSE(route.empty());
    if (route.empty())
        return -1;
    EXPECT_EQ(path.IndexOfNode(route.front().m_node), goal);
    EXPECT_EQ(path.IndexOfNode(route.back().m_node), start);
    EXPECT_EQ(route.back().m_edge, nullptr);
    double cost = 0;
    // The last entry is the start and has no edge, so it is left out. A route whose start is its
    // goal has one entry and costs 0.
    for (size_t i = 0; i + 1 < route.size(); ++i)
    {
        const int32_t k = path.IndexOfEdge(route[i].m_edge);
        EXPECT_NE(k, -1);
        if (k == -1)
            return -1;
        const CPathEdge* e = path.GetEdge(k);
        EXPECT_FALSE(e->IsRemoved());
        EXPECT_EQ(e->m_to, path.IndexOfNode(route[i].m_node));
        EXPECT_EQ(e->m_from, path.IndexOfNode(route[i + 1].m_node));
        cost += e->m_length;
    }
    return cost;
}

// Every ring closes through inverse links and holds exactly the live edges of its node.
void ExpectSoundRings(const C3DPath& path)
{
    // Each edge met on a walk must start at the node that owns the ring, so no edge can belong to
    // the rings of two nodes. With that, equal totals mean that no live edge is left outside the
    // rings.
    size_t inRings = 0, live = 0;
    for (const CPathEdge& e : path.GetEdges())
        live += e.IsRemoved() ? 0 : 1;
    for (int32_t i = 0; i < path.GetNodeCount(); ++i)
    {
        const int32_t first = path.GetNode(i)->m_firstEdge;
        if (first == -1)
            continue;
        int32_t k = first;
        size_t steps = 0;
        do
        {
            const CPathEdge* e = path.GetEdge(k);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->m_from, i);
            // Checking that the next edge points back here catches a removal or insertion that
            // updated only one direction of the links.
            EXPECT_EQ(path.GetEdge(e->m_next)->m_previous, k);
            // Bounds the walk: a ring whose links never lead back to its first edge would
            // otherwise loop forever.
            ASSERT_LE(++steps, path.GetEdges().size());
            ++inRings;
            k = e->m_next;
        } while (k != first);
    }
    EXPECT_EQ(inRings, live);
}

} // namespace

TEST(PathSearch, EdgeCases)
{
    C3DPath path;
    // A line 0 - 1 - 2 of length 2 each way.
    path.AddSegment({0, 0, 0}, {2, 0, 0}, nullptr, 0.1f, 0);
    path.AddSegment({2, 0, 0}, {4, 0, 0}, nullptr, 0.1f, 0);
    CGraphNode* n0 = path.GetNode(0);
    CGraphNode* n2 = path.GetNode(2);
    struct Case
    {
        const char* name;
        CGraphNode* start;
        CGraphNode* goal;
        float costLimit;
        uint32_t expansionLimit;
        bool partial;
        bool found;
        // The number of entries FindPath should add to the out array, one for each node on the
        // route.
        size_t appended;
    };
    const Case cases[] = {
        {"start is goal", n0, n0, 0.0f, 1, false, true, 1},
        {"expansion limit 0 with start as goal", n0, n0, 10.0f, 0, true, false, 0},
        {"goal beyond the cost limit", n0, n2, 3.0f, 100, false, false, 0},
        {"goal at the cost limit", n0, n2, 4.0f, 100, false, true, 3},
        {"missing start", nullptr, n2, 10.0f, 100, false, false, 0},
        {"missing goal", n0, nullptr, 10.0f, 100, false, false, 0},
    };
    // The direct route from node 0 to node 2 costs 2 + 2 = 4. A limit of 3 therefore refuses it
    // and a limit of exactly 4 accepts it, so the limit is inclusive. An expansion limit of 0
    // fails even when the start is already the goal.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A marker entry shows that the out array is appended to, not emptied.
        std::vector<CGraphStep> out = {{nullptr, nullptr}};
        EXPECT_EQ(path.FindPath(c.start, c.goal, &out, c.costLimit, c.expansionLimit, c.partial), c.found);
        ASSERT_EQ(out.size(), 1 + c.appended);
        EXPECT_EQ(out[0].m_node, nullptr);
        if (c.appended > 0)
        {
            // The route is written backwards: the goal comes first and the start last, without an
            // edge leading into it.
            EXPECT_EQ(out[1].m_node, c.goal);
            EXPECT_EQ(out.back().m_node, c.start);
            EXPECT_EQ(out.back().m_edge, nullptr);
        }
    }
    // The goal is well within both limits here, so the missing out array alone makes the search
    // fail.
    EXPECT_FALSE(path.FindPath(n0, n2, nullptr, 10.0f, 100, false));
}

TEST(PathSearch, PartialRouteEndsAtTheSmallestEstimate)
{
    // A line of ten nodes toward the goal at x = 9.
    C3DPath path;
    // The end of each segment merges with the start of the next, so node i lies at x = i.
    for (int i = 0; i < 9; ++i)
        path.AddSegment({float(i), 0, 0}, {float(i + 1), 0, 0}, nullptr, 0.1f, 0);
    struct Case
    {
        float costLimit;
        uint32_t expansionLimit;
        bool partial;
        int32_t bestNode;
    };
    // Expansion limit 3: nodes 0..2 expand, node 3 is queued and popped as the fourth; the cost limit
    // 2.5 stops at node 3 (g = 3), queued by node 2.
    const Case cases[] = {{100.0f, 3, true, 3}, {2.5f, 100, true, 3}, {100.0f, 3, false, -1}};
    for (const Case& c : cases)
    {
        std::vector<CGraphStep> out;
        EXPECT_FALSE(
            path.FindPath(path.GetNode(0), path.GetNode(9), &out, c.costLimit, c.expansionLimit, c.partial));
        if (c.bestNode == -1)
        {
            EXPECT_TRUE(out.empty());
            continue;
        }
        // The route holds the start as well, so a route ending at node 3 has the 4 entries 3, 2,
        // 1, 0.
        ASSERT_EQ(out.size(), size_t(c.bestNode + 1));
        EXPECT_EQ(path.IndexOfNode(out.front().m_node), c.bestNode);
        CheckRoute(path, out, 0, c.bestNode);
    }
    // The count belongs to the last search alone, the one with the expansion limit 3. It includes
    // the node whose pop ran into the limit, hence 4 and not 3.
    EXPECT_EQ(path.GetExpansionCount(), 4);
}

TEST(PathSearch, APartialRouteKeepsTheFirstOfEqualEstimates)
{
    // Two neighbours of the start lie equally far from the goal; the one queued first stays best.
    const C3DVector start(0, 0, 0), left(-1, 0, 0), right(1, 0, 0);
    // Running both orders shows that the order of queueing decides, not the position. Whichever
    // side is added first becomes node 1, so the expected answer is 1 both times.
    for (const bool bLeftFirst : {true, false})
    {
        C3DPath path;
        path.AddSegment(start, bLeftFirst ? left : right, nullptr, 0.1f, 0);
        path.AddSegment(start, bLeftFirst ? right : left, nullptr, 0.1f, 0);
        // The goal, node 3, has no link to the start, so only a partial route is possible. Both
        // neighbours are the square root of 26, about 5.1, away from it. The start is nearer at 5,
        // yet the expected route still moves on to node 1, so the start does not compete.
        path.AddSegment({0, 5, 0}, {0, 6, 0}, nullptr, 0.1f, 0);
        ASSERT_EQ(path.GetNodeCount(), 5);
        std::vector<CGraphStep> out;
        EXPECT_FALSE(path.FindPath(path.GetNode(0), path.GetNode(3), &out, 100.0f, 1, true));
        ASSERT_EQ(out.size(), 2u) << bLeftFirst;
        EXPECT_EQ(path.IndexOfNode(out.front().m_node), 1) << bLeftFirst;
    }
}

TEST(PathSearch, MatchesDijkstraOnRandomGridsWithRemovedEdges)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        C3DPath path;
        BuildGrid(path, 12, rng, 0.3f);
        // Cut about a fifth of the edges, some one way only.
        std::uniform_int_distribution<int32_t> pick(0, path.GetEdgeCount() - 1);
        // The 12 by 12 grid has 264 neighbour pairs and so 528 edge slots, which makes 105 picks.
        // A slot picked twice is removed once, and RemoveEdge leaves the opposite edge in place.
        for (int i = 0; i < path.GetEdgeCount() / 5; ++i)
            path.RemoveEdge(pick(rng));
        ExpectSoundRings(path);
        std::uniform_int_distribution<int32_t> node(0, path.GetNodeCount() - 1);
        for (int q = 0; q < 20; ++q)
        {
            const int32_t s = node(rng), g = node(rng);
            const std::vector<double> dist = Dijkstra(path, s);
            std::vector<CGraphStep> out;
            const bool found = path.FindPath(path.GetNode(s), path.GetNode(g), &out, FLT_MAX, 1000000, false);
            // FindPath must succeed exactly when the reference reaches the goal. The limits are
            // too large to stop a search on 144 nodes.
            ASSERT_EQ(found, std::isfinite(dist[size_t(g)]));
            // Costs are compared, not nodes, since several routes may be equally short. The
            // tolerance allows for rounding between nearly equal routes.
            if (found)
                EXPECT_NEAR(CheckRoute(path, out, s, g), dist[size_t(g)], 1e-3);
            else
                EXPECT_TRUE(out.empty());
        }
    }
}

TEST(PathSearch, OpenListEmptiedWhenASearchStopsAtALimit)
{
    // A search stopped at a limit leaves queued nodes; the path dies, and the next search on another
    // path must not touch them (the sanitizer sees any write through a dead node).
    {
        // Held by pointer and confined to this block, so the path and its nodes are destroyed
        // before the second search begins.
        auto doomed = std::make_unique<C3DPath>();
        std::mt19937 rng(1);
        BuildGrid(*doomed, 5, rng, 0.0f);
        std::vector<CGraphStep> out;
        // Nodes are numbered in the order segments first use them, and the far corner of the 5 by
        // 5 grid comes last, as node 24. Three expansions cannot reach it, so the search stops
        // with nodes still queued.
        EXPECT_FALSE(doomed->FindPath(doomed->GetNode(0), doomed->GetNode(24), &out, FLT_MAX, 3, true));
        EXPECT_FALSE(out.empty());
    }
    C3DPath other;
    other.AddSegment({0, 0, 0}, {1, 0, 0}, nullptr, 0.1f, 0);
    std::vector<CGraphStep> out;
    EXPECT_TRUE(other.FindPath(other.GetNode(0), other.GetNode(1), &out, FLT_MAX, 10, false));
    EXPECT_EQ(out.size(), 2u);
}

TEST(PathEdit, AddNodeMerging)
{
    struct Case
    {
        C3DVector point;
        float radius;
        // The index AddNode should return: an existing node it merged with, or 3 for a newly added
        // one.
        int32_t expected;
    };
    // Nodes 0 (0,0,0), 1 (0.5,0,0), 2 (10,10,10).
    const Case cases[] = {
        {{0.2f, 0, 0}, 1.0f, 0},     // within both: the first by index
        {{0.4f, 0, 0}, 0.3f, 1},     // only node 1 within the radius
        {{0, 0, 0}, -1.0f, 3},       // a negative radius never merges
        {{0, 0, 0}, 0.0f, 3},        // strictly below a zero radius: nothing
        {{-0.6f, 0.6f, 0}, 0.7f, 3}, // x and y each below 0.7, distance 0.85 not
        {{10, 10, 10.5f}, 0.6f, 2},  // a height difference alone within the radius
        {{10, 10, 11}, 1.0f, 3},     // exactly at the radius: not below it
    };
    for (const Case& c : cases)
    {
        // Each case gets a fresh path, so a node added by one case cannot attract the point of the
        // next. The set-up uses a negative radius to keep nodes 0 and 1 apart.
        C3DPath path;
        path.AddNode({0, 0, 0}, -1.0f);
        path.AddNode({0.5f, 0, 0}, -1.0f);
        path.AddNode({10, 10, 10}, -1.0f);
        EXPECT_EQ(path.AddNode(c.point, c.radius), c.expected) << c.point.x << " " << c.radius;
        // The bounds always grow by the point.
        EXPECT_TRUE(path.m_box.ContainsPoint(c.point));
        // The set-up nodes put the lower bound at x = 0, so only a point with a negative x, here
        // -0.6, can move it.
        EXPECT_EQ(path.m_box.m_min.x, std::min(0.0f, c.point.x));
    }
    C3DPath first;
    first.AddNode({3, 4, 5}, 1.0f);
    // The first node alone defines the bounds. A box that started at the origin would give a
    // minimum of 0 instead of 3.
    EXPECT_EQ(first.m_box.m_min.x, 3.0f);
    EXPECT_EQ(first.m_box.m_max.z, 5.0f);
}

TEST(PathEdit, SegmentsRingsAndReverses)
{
    C3DPath path;
    EXPECT_FALSE(path.m_ownsRecords);
    // The ends are 0.05 apart, within the merge radius 0.1, so both become node 0 and there is no
    // edge to add. The name is registered all the same, as the list of names below shows.
    EXPECT_EQ(path.AddSegment({0, 0, 0}, {0.05f, 0, 0}, "x", 0.1f, 0), -1);
    EXPECT_EQ(path.GetEdgeCount(), 0);
    EXPECT_TRUE(path.m_ownsRecords);

    // AddSegment returns the forward edge; the backward one takes the next slot. That is why
    // successive calls give 0, 2, 4 and 6.
    EXPECT_EQ(path.AddSegment({0, 0, 0}, {3, 4, 0}, "road", 0.1f, 0), 0);
    EXPECT_EQ(path.AddSegment({0, 0, 0}, {3, 4, 0}, "road", 0.1f, 0), 2);
    EXPECT_EQ(path.AddSegment({3, 4, 0}, {3, 8, 0}, "Road", 0.1f, 0), 4);
    EXPECT_EQ(path.AddSegment({3, 8, 0}, {3, 9, 0}, nullptr, 0.1f, 0), 6);
    // A repeated name is stored once, and names that differ only in case stay separate.
    EXPECT_EQ(path.GetEdgeNames(), (std::vector<std::string>{"x", "road", "Road"}));
    struct Expected
    {
        // Repeating a segment crosses the partners: edge 2 pairs with edge 1 and edge 3 with edge
        // 0. A reverse edge must therefore be read from its field and not assumed to be the
        // neighbouring slot.
        int32_t from, to, reverse, next, previous, name;
        float length;
    };
    // Node 0 ring: 0, 2; node 1 ring: 1, 4, 3 (each new edge goes right after the first).
    const Expected expected[] = {
        {0, 1, 3, 2, 2, 1, 5}, {1, 0, 2, 4, 3, 1, 5}, {0, 1, 1, 0, 0, 1, 5},  {1, 0, 0, 1, 4, 1, 5},
        {1, 2, 5, 3, 1, 2, 4}, {2, 1, 4, 6, 6, 2, 4}, {2, 3, 7, 5, 5, -1, 1}, {3, 2, 6, 7, 7, -1, 1},
    };
    ASSERT_EQ(path.GetEdgeCount(), 8);
    for (int32_t k = 0; k < 8; ++k)
    {
        SCOPED_TRACE(k);
        const CPathEdge* e = path.GetEdge(k);
        const Expected& x = expected[k];
        EXPECT_EQ(e->m_from, x.from);
        EXPECT_EQ(e->m_to, x.to);
        EXPECT_EQ(e->m_reverse, x.reverse);
        EXPECT_EQ(e->m_next, x.next);
        EXPECT_EQ(e->m_previous, x.previous);
        EXPECT_EQ(e->m_name, x.name);
        EXPECT_FLOAT_EQ(e->m_length, x.length);
    }
    EXPECT_EQ(path.FindEdgeTo(1, 2), 4);
    EXPECT_EQ(path.FindEdgeTo(1, 3), -1);
    // Node 9 does not exist; the look-up answers -1, as it does when there is no such edge.
    EXPECT_EQ(path.FindEdgeTo(9, 0), -1);
    // Adding an edge to a missing node must change nothing. A live edge left half linked would
    // upset the totals in ExpectSoundRings below.
    EXPECT_EQ(path.AddEdge(0, 7, path.NewEdge(), 0), -1);
    ExpectSoundRings(path);
}

TEST(PathEdit, RemoveEdgeClosesTheRing)
{
    C3DPath path;
    path.AddSegment({0, 0, 0}, {1, 0, 0}, nullptr, 0.1f, 0); // 0: 0->1, 1: 1->0
    path.AddSegment({0, 0, 0}, {0, 1, 0}, nullptr, 0.1f, 0); // 2: 0->2, 3: 2->0
    path.RemoveEdge(0);
    // The removed edge keeps its slot with its links cleared, so the indices of the other edges
    // stay valid until Compact renumbers them.
    const CPathEdge* e = path.GetEdge(0);
    EXPECT_TRUE(e->IsRemoved());
    EXPECT_EQ(e->m_to, -1);
    EXPECT_EQ(e->m_next, -1);
    EXPECT_EQ(e->m_previous, -1);
    EXPECT_EQ(e->m_reverse, -1);
    // Edge 0 was the entry into node 0's ring, so the node must move on to edge 2, which is now
    // alone and links to itself.
    EXPECT_EQ(path.GetNode(0)->m_firstEdge, 2);
    EXPECT_EQ(path.GetEdge(2)->m_next, 2);
    // The partner forgets the removed edge, so compaction cannot hand it another edge's slot.
    EXPECT_EQ(path.GetEdge(1)->m_reverse, -1);
    path.RemoveEdge(0); // twice: nothing
    path.RemoveEdge(99);
    path.RemoveEdge(2);
    // Removing the last edge of a ring leaves the node unlinked, not pointing at a dead slot.
    EXPECT_EQ(path.GetNode(0)->m_firstEdge, -1);
    ExpectSoundRings(path);
    // The search no longer leaves node 0.
    std::vector<CGraphStep> out;
    EXPECT_FALSE(path.FindPath(path.GetNode(0), path.GetNode(1), &out, FLT_MAX, 100, false));
}

TEST(PathEdit, CompactMatchesAReferenceRenumbering)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        C3DPath path;
        BuildGrid(path, 6, rng, 0.2f);
        path.AddNode({50, 50, 50}, -1.0f); // an unlinked node
        std::uniform_int_distribution<int32_t> node(0, path.GetNodeCount() - 1);
        // The same node may be picked twice, in which case the second call finds no edges left
        // there.
        for (int i = 0; i < 4; ++i)
            path.RemoveNodeEdgesAt(node(rng));
        // The reference: live edges and linked nodes keep their order, every index renumbered.
        std::vector<int32_t> nodeMap(size_t(path.GetNodeCount()), -1),
            edgeMap(size_t(path.GetEdgeCount()), -1);
        int32_t n = 0, k = 0;
        for (int32_t i = 0; i < path.GetNodeCount(); ++i)
            if (path.GetNode(i)->m_firstEdge != -1)
                nodeMap[size_t(i)] = n++;
        for (int32_t i = 0; i < path.GetEdgeCount(); ++i)
            if (!path.GetEdge(i)->IsRemoved())
                edgeMap[size_t(i)] = k++;
        // -1 means no edge and must stay -1; it cannot be used as an index into the map.
        auto mapEdge = [&](int32_t i) { return i == -1 ? -1 : edgeMap[size_t(i)]; };
        std::vector<CPathEdge> edges;
        for (const CPathEdge& e : path.GetEdges())
        {
            if (e.IsRemoved())
                continue;
            CPathEdge x = e;
            // The reference has no pruning step, so it relies on each remaining edge joining two
            // linked nodes. Dead ends are covered by the next test.
            x.m_from = nodeMap[size_t(e.m_from)];
            x.m_to = nodeMap[size_t(e.m_to)];
            x.m_next = mapEdge(e.m_next);
            x.m_previous = mapEdge(e.m_previous);
            x.m_reverse = mapEdge(e.m_reverse);
            edges.push_back(x);
        }
        std::vector<std::pair<int32_t, C3DVector>> nodes;
        for (int32_t i = 0; i < path.GetNodeCount(); ++i)
            if (nodeMap[size_t(i)] != -1)
                nodes.push_back({mapEdge(path.GetNode(i)->m_firstEdge), path.GetNode(i)->m_position});

        // The capture starts before Compact, so an empty text means that it found no damaged
        // record to report.
        test::LogCapture log;
        path.Compact();
        EXPECT_EQ(log.Text(), "");
        ASSERT_EQ(path.GetNodeCount(), int32_t(nodes.size()));
        ASSERT_EQ(path.GetEdgeCount(), int32_t(edges.size()));
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            EXPECT_EQ(path.GetNode(int32_t(i))->m_firstEdge, nodes[i].first);
            EXPECT_EQ(path.GetNode(int32_t(i))->m_position.x, nodes[i].second.x);
        }
        for (size_t i = 0; i < edges.size(); ++i)
        {
            const CPathEdge* e = path.GetEdge(int32_t(i));
            EXPECT_EQ(e->m_from, edges[i].m_from);
            EXPECT_EQ(e->m_to, edges[i].m_to);
            EXPECT_EQ(e->m_next, edges[i].m_next);
            EXPECT_EQ(e->m_previous, edges[i].m_previous);
            EXPECT_EQ(e->m_reverse, edges[i].m_reverse);
        }
        ExpectSoundRings(path);
    }
}

TEST(PathEdit, CompactPrunesDeadEndsInTurn)
{
    // 0 <-> 1, then one-way 1 -> 2 -> 3 where 3 has no edges: 2 -> 3 goes, then 1 -> 2.
    C3DPath path;
    path.AddSegment({0, 0, 0}, {1, 0, 0}, nullptr, 0.1f, 0);
    const int32_t n2 = path.AddNode({2, 0, 0}, -1.0f);
    const int32_t n3 = path.AddNode({3, 0, 0}, -1.0f);
    // AddEdge links a single direction, unlike AddSegment, which adds both. That is how the
    // one-way tail is made.
    path.AddEdge(1, n2, path.NewEdge(), 0);
    path.AddEdge(n2, n3, path.NewEdge(), 0);
    test::LogCapture log;
    path.Compact();
    EXPECT_EQ(log.Text(), "");
    // One pass would not do: node 2 becomes a dead end only once its edge to node 3 is gone. Nodes
    // 0 and 1 with their two edges remain.
    EXPECT_EQ(path.GetNodeCount(), 2);
    EXPECT_EQ(path.GetEdgeCount(), 2);
    ExpectSoundRings(path);
}

TEST(PathLookup, AgainstBruteForce)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-20.0f, 20.0f);
    C3DPath path;
    for (int i = 0; i < 60; ++i)
    {
        const C3DVector a(coord(rng), coord(rng), coord(rng) * 0.2f);
        const C3DVector b(coord(rng), coord(rng), coord(rng) * 0.2f);
        path.AddSegment(a, b, nullptr, 1.0f, 0);
    }
    for (int i = 0; i < 20; ++i)
        path.AddNode({coord(rng), coord(rng), 0}, -1.0f); // unlinked
    // The step of 3 takes 15 slots from 15 different pairs, so one direction of a segment goes
    // while the other can still be found.
    for (int i = 0; i < 15; ++i)
        path.RemoveEdge(i * 3);

    for (int q = 0; q < 200; ++q)
    {
        const C3DVector p(coord(rng), coord(rng), coord(rng) * 0.2f);
        // The radius runs from 2 to 8 and the exclusions below from none to four. As 7 and 5 share
        // no factor, 200 queries cover each combination.
        const float radius = 2.0f + float(q % 7);
        std::vector<int32_t> excludedNodes, excludedEdges;
        for (int i = 0; i < q % 5; ++i)
        {
            excludedNodes.push_back(int32_t(rng() % uint32_t(path.GetNodeCount())));
            excludedEdges.push_back(int32_t(rng() % uint32_t(path.GetEdgeCount())));
        }
        excludedNodes.push_back(9999); // out of range: ignored
        // Random picks may repeat an index; the sets make the reference treat a repeated exclusion
        // as a single one.
        const std::set<int32_t> exNodes(excludedNodes.begin(), excludedNodes.end());
        const std::set<int32_t> exEdges(excludedEdges.begin(), excludedEdges.end());

        int32_t nearest = -1;
        float nearestSquared = FLT_MAX;
        // Indexed by the two flags of FindNodesNear: whether unlinked nodes count, and whether
        // height is ignored.
        std::vector<int32_t> near[2][2];
        for (int32_t i = 0; i < path.GetNodeCount(); ++i)
        {
            const CPathNode* n = path.GetNode(i);
            if (exNodes.count(i))
                continue;
            const C3DVector d = n->m_position - p;
            const bool linked = n->m_firstEdge != -1;
            // The strict comparison keeps the lowest index when two nodes are equally near, which
            // FindNearestNode must do too.
            if (linked && d.LengthSquared() < nearestSquared)
            {
                nearestSquared = d.LengthSquared();
                nearest = i;
            }
            for (int unlinked = 0; unlinked < 2; ++unlinked)
                for (int horizontal = 0; horizontal < 2; ++horizontal)
                {
                    // The horizontal variant leaves z out, so a node far above the point still
                    // counts if it is close in plan.
                    const float squared = horizontal ? d.x * d.x + d.y * d.y : d.LengthSquared();
                    // A node exactly at the radius is included here, unlike in the edge search
                    // below and in AddNode's merging.
                    if ((linked || unlinked) && std::fabs(d.x) <= radius && std::fabs(d.y) <= radius &&
                        squared <= radius * radius)
                        near[unlinked][horizontal].push_back(i);
                }
        }
        EXPECT_EQ(path.FindNearestNode(p, &excludedNodes), nearest);
        for (int unlinked = 0; unlinked < 2; ++unlinked)
            for (int horizontal = 0; horizontal < 2; ++horizontal)
            {
                // The marker must be gone afterwards: FindNodesNear and FindEdgesNear replace the
                // contents of the array, whereas FindPath appends to it.
                std::vector<int32_t> out = {-7};
                path.FindNodesNear(p, radius, out, &excludedNodes, unlinked != 0, horizontal != 0);
                EXPECT_EQ(out, near[unlinked][horizontal]);
            }

        int32_t nearestEdge = -1;
        float edgeSquared = FLT_MAX;
        std::vector<int32_t> nearEdges;
        for (int32_t k = 0; k < path.GetEdgeCount(); ++k)
        {
            const CPathEdge* e = path.GetEdge(k);
            if (e->IsRemoved() || exEdges.count(k))
                continue;
            // The distance is taken to the segment between the end nodes, not to the infinite
            // line, so a point past one end is measured to that end.
            const C3DVector c = ClosestPointOnSegment(path.GetNode(e->m_from)->m_position,
                                                      path.GetNode(e->m_to)->m_position, p);
            const float squared = (c - p).LengthSquared();
            // The two directions of a segment cover the same line, so ties are common; the lower
            // index wins.
            if (squared < edgeSquared)
            {
                edgeSquared = squared;
                nearestEdge = k;
            }
            // Strictly below the radius, so an edge exactly at that distance is left out.
            if (squared < radius * radius)
                nearEdges.push_back(k);
        }
        EXPECT_EQ(path.FindNearestEdge(p, &excludedEdges), nearestEdge);
        std::vector<int32_t> out = {-7};
        path.FindEdgesNear(p, radius, out, &excludedEdges);
        EXPECT_EQ(out, nearEdges);
    }
    // Exclusions last for one look-up only.
    const int32_t nearest = path.FindNearestNode({0, 0, 0}, nullptr);
    const std::vector<int32_t> excluded = {nearest};
    EXPECT_NE(path.FindNearestNode({0, 0, 0}, &excluded), nearest);
    // The same answer as before the excluded query shows that no exclusion mark was left behind on
    // the node.
    EXPECT_EQ(path.FindNearestNode({0, 0, 0}, nullptr), nearest);
}

TEST(PathLookup, NearestNodeIgnoresUnlinkedNodes)
{
    C3DPath path;
    path.AddSegment({10, 0, 0}, {20, 0, 0}, nullptr, 0.1f, 0);
    path.AddNode({0.1f, 0, 0}, -1.0f);
    // The unlinked node lies only 0.1 away, yet node 0 at distance 10 is the answer, since no
    // route can start from a node without edges.
    EXPECT_EQ(path.FindNearestNode({0, 0, 0}, nullptr), 0);
    C3DPath empty;
    EXPECT_EQ(empty.FindNearestNode({0, 0, 0}, nullptr), -1);
    EXPECT_EQ(empty.FindNearestEdge({0, 0, 0}, nullptr), -1);
}

TEST(PathEdit, TranslateMovesNodesAndBounds)
{
    C3DPath path;
    path.AddSegment({0, 0, 0}, {1, 2, 3}, nullptr, 0.1f, 0);
    path.Translate({10, 20, 30});
    EXPECT_EQ(path.GetNode(1)->m_position.y, 22.0f);
    // The bounds move with the nodes: x starts at 0 + 10 = 10 and z ends at 3 + 30 = 33.
    EXPECT_EQ(path.m_box.m_min.x, 10.0f);
    EXPECT_EQ(path.m_box.m_max.z, 33.0f);
}

TEST(PathStream, ConstructionValues)
{
    C3DPath a, b;
    EXPECT_EQ(a.m_version, 102u);
    EXPECT_EQ(a.m_headerValue, 0u);
    EXPECT_EQ(a.m_name, "3DPath");
    EXPECT_EQ(a.m_debugDrawMode, 3);
    // Only this one bit is checked; other flags may be set as well.
    EXPECT_EQ(a.m_flags & BOUNDED_PATH, BOUNDED_PATH);
    EXPECT_EQ(a.GetLastPathSearchStamp(), -1);
    // Each path gets its own identity on construction, even two made side by side.
    EXPECT_NE(std::memcmp(a.m_identity.bytes, b.m_identity.bytes, 16), 0);
    const CPathEdge edge = a.NewEdge();
    EXPECT_EQ(edge.m_from, -1);
    EXPECT_EQ(edge.m_name, -1);
    EXPECT_EQ(edge.m_visitStamp, 0);
    EXPECT_EQ(edge.m_length, 0.0f);
    EXPECT_EQ(a.NewNode()->m_firstEdge, -1);
    EXPECT_EQ(a.NewNode()->m_group, -1);
}

TEST(PathStream, EveryVersionReadsToTheSamePath)
{
    const Fixture fixture;
    for (uint32_t version : {100u, 101u, 102u})
    {
        SCOPED_TRACE(version);
        C3DPath path;
        EXPECT_EQ(LoadBytes(path, fixture.Write(version)), 2);
        fixture.ExpectMatches(path);
        EXPECT_EQ(path.m_headerValue, 0xABCD1234u);
        EXPECT_EQ(path.m_identity.bytes[15], 15);
        EXPECT_TRUE(path.m_ownsRecords);
        // The stream holds no bounds, so Load has to work them out from the node positions. Nodes
        // 1 and 2 give the maximum y of 4, and node 2 the maximum z of 2.
        EXPECT_EQ(path.m_box.m_min.x, 0.0f);
        EXPECT_EQ(path.m_box.m_max.y, 4.0f);
        EXPECT_EQ(path.m_box.m_max.z, 2.0f);
        // The loaded path searches.
        std::vector<CGraphStep> out;
        EXPECT_TRUE(path.FindPath(path.GetNode(0), path.GetNode(2), &out, FLT_MAX, 100, false));
        EXPECT_EQ(out.size(), 3u);
    }
}

TEST(PathStream, UnknownVersionsStayEmpty)
{
    for (uint32_t version : {0u, 99u, 103u, 0xFFFFFFFFu})
    {
        Fixture fixture;
        // Everything after the version is a valid version 102 stream, so the version word alone
        // can cause the refusal.
        std::vector<uint8_t> bytes = fixture.Write(102);
        bytes[0] = uint8_t(version);
        bytes[1] = uint8_t(version >> 8);
        bytes[2] = uint8_t(version >> 16);
        bytes[3] = uint8_t(version >> 24);
        C3DPath path;
        test::LogCapture log;
        EXPECT_EQ(LoadBytes(path, bytes), 0);
        ExpectEmpty(path);
        EXPECT_TRUE(log.Contains("unknown version"));
    }
}

TEST(PathStream, SaveLoadRoundTripWithAFreshIdentity)
{
    std::mt19937 rng(5);
    C3DPath path;
    BuildGrid(path, 4, rng, 0.2f);
    path.AddSegment({9, 9, 9}, {10, 9, 9}, "ramp", 0.1f, 0);
    path.AddSegment({10, 9, 9}, {11, 9, 9}, "ramp", 0.1f, 0);
    path.RemoveEdge(3);
    path.m_headerValue = 77;
    const platform::Guid before = path.m_identity;
    const std::vector<uint8_t> first = SaveBytes(path);
    // Save stores the new identity in the path itself. Copies are taken between the saves because
    // each one overwrites the last.
    const platform::Guid once = path.m_identity;
    const std::vector<uint8_t> second = SaveBytes(path);
    EXPECT_NE(std::memcmp(before.bytes, once.bytes, 16), 0);
    EXPECT_NE(std::memcmp(once.bytes, path.m_identity.bytes, 16), 0);
    ASSERT_EQ(first.size(), second.size());
    // Offset 36 skips the 20 header bytes and the 16 identity bytes. The identity differs between
    // the saves; everything after it must not.
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 36, first.end()),
              std::vector<uint8_t>(second.begin() + 36, second.end()));
    // 36 bytes before the records, 16 for each node, 28 for each edge, then one name: 4 bytes of
    // length and the 4 characters of "ramp", stored once although two segments use it.
    EXPECT_EQ(first.size(), 36 + 16 * size_t(path.GetNodeCount()) + 28 * size_t(path.GetEdgeCount()) + 4 + 4);

    C3DPath loaded;
    EXPECT_EQ(LoadBytes(loaded, second), 1);
    // The second stream was loaded, so its identity is the one the path holds now.
    EXPECT_EQ(std::memcmp(loaded.m_identity.bytes, path.m_identity.bytes, 16), 0);
    EXPECT_EQ(loaded.m_headerValue, 77u);
    ASSERT_EQ(loaded.GetNodeCount(), path.GetNodeCount());
    ASSERT_EQ(loaded.GetEdgeCount(), path.GetEdgeCount());
    for (int32_t k = 0; k < path.GetEdgeCount(); ++k)
    {
        EXPECT_EQ(loaded.GetEdge(k)->m_next, path.GetEdge(k)->m_next);
        EXPECT_EQ(loaded.GetEdge(k)->m_reverse, path.GetEdge(k)->m_reverse);
        EXPECT_EQ(loaded.GetEdge(k)->m_length, path.GetEdge(k)->m_length);
        EXPECT_EQ(loaded.GetEdge(k)->m_name, path.GetEdge(k)->m_name);
    }
    for (int32_t i = 0; i < path.GetNodeCount(); ++i)
        EXPECT_EQ(loaded.GetNode(i)->m_position.z, path.GetNode(i)->m_position.z);
    EXPECT_EQ(loaded.GetEdgeNames(), path.GetEdgeNames());
    // Loading replaces what the path held.
    EXPECT_EQ(LoadBytes(loaded, Fixture().Write(101)), 2);
    Fixture().ExpectMatches(loaded);
}

TEST(PathStream, CutAtEveryByteLeavesThePathEmpty)
{
    const Fixture fixture;
    for (uint32_t version : {100u, 101u, 102u})
    {
        const std::vector<uint8_t> whole = fixture.Write(version);
        // The full length is left out, since that stream is good. The three versions give 300, 216
        // and 206 bytes, so 722 cuts in all.
        for (size_t cut = 0; cut < whole.size(); ++cut)
        {
            SCOPED_TRACE(cut);
            C3DPath path;
            // An earlier, good path is replaced by nothing.
            LoadBytes(path, whole);
            // Capturing begins after the good load, so the message found below comes from the cut
            // stream.
            test::LogCapture log;
            EXPECT_EQ(LoadBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut))), 0);
            ExpectEmpty(path);
            EXPECT_TRUE(log.Contains("C3DPath::Load"));
        }
    }
}

TEST(PathStream, HostileStreams)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. It is null for
        // the cases that change only a count.
        void (*damage)(Fixture& f);
        uint32_t nodeCount, edgeCount, nameCount; // 0: as written
    };
    const Case cases[] = {
        {"node count beyond the stream", nullptr, 0x7FFFFFF0u, 0, 0},
        {"edge count beyond the stream", nullptr, 0, 0xFFFFFFFFu, 0},
        {"name count beyond the stream", nullptr, 0, 0, 0x40000000u},
        {"first edge out of range", [](Fixture& f) { f.nodes[1].first = 4; }, 0, 0, 0},
        {"first edge negative", [](Fixture& f) { f.nodes[1].first = -2; }, 0, 0, 0},
        {"end node out of range", [](Fixture& f) { f.edges[0].to = 3; }, 0, 0, 0},
        {"start node out of range", [](Fixture& f) { f.edges[3].from = 7; }, 0, 0, 0},
        {"next out of range", [](Fixture& f) { f.edges[2].next = 1000000; }, 0, 0, 0},
        {"reverse out of range", [](Fixture& f) { f.edges[2].reverse = 4; }, 0, 0, 0},
        {"name out of range", [](Fixture& f) { f.edges[2].name = 2; }, 0, 0, 0},
        {"ring that never closes",
         [](Fixture& f)
         {
             // 1 -> 2 -> 2 -> ...: the walk from edge 1 never comes back.
             f.edges[1].next = 2;
             f.edges[2].next = 2;
             f.edges[2].previous = 2;
         },
         0, 0, 0},
        {"ring with another node's edge",
         [](Fixture& f)
         {
             // The links between edges 1 and 3 agree with each other, but edge 3 starts at node 2
             // and so has no place in node 1's ring.
             f.edges[1].next = 3;
             f.edges[3].previous = 1;
         },
         0, 0, 0},
        {"edge outside every ring", [](Fixture& f) { f.nodes[2].first = -1; }, 0, 0, 0},
        // Node 1's ring 1 -> 2 -> 1 walks well by its next links; edge 1 names itself as previous.
        {"previous link that disagrees with the next links", [](Fixture& f) { f.edges[1].previous = 1; }, 0, 0, 0},
        {"live edge without an end", [](Fixture& f) { f.edges[0].to = -1; }, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        if (c.damage)
            c.damage(fixture);
        std::vector<uint8_t> bytes = fixture.Write(102);
        // Overwrites four bytes of the finished stream, low byte first; 0 leaves them alone. Write
        // takes its counts from the arrays, so a count that disagrees with them can only be put in
        // afterwards.
        auto put = [&](size_t at, uint32_t v)
        {
            if (v)
                for (int i = 0; i < 4; ++i)
                    bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        // The counts follow the version and the header value, so nodes, edges and names are at 8,
        // 12 and 16.
        put(8, c.nodeCount);
        put(12, c.edgeCount);
        put(16, c.nameCount);
        C3DPath path;
        test::LogCapture log;
        EXPECT_EQ(LoadBytes(path, bytes), 0);
        ExpectEmpty(path);
        EXPECT_TRUE(log.Contains("C3DPath::Load -- bad path stream")) << log.Text();
    }
}

namespace
{

// Stands in for the rasterizer and keeps each line it is given, so a test can count and inspect
// what was drawn. The remaining methods do nothing or return empty values.
class LineRecorder : public CRasterizerInterface
{
public:
    struct Line
    {
        C3DVector from, to;
        uint32_t color;
    };
    CLockedSurfaceInfo GetBackBufferInfo() override { return {}; }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    // Points at real storage inside the recorder, so drawing code can write its counters through
    // it.
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
    }
    bool HasHardwareTransform() override { return true; }
    // Only the colour at the first end is kept; the tests do not look at the second one.
    void AddLine(const C3DVector& from, const C3DVector& to, uint32_t colorFrom, uint32_t) override
    {
        m_lines.push_back({from, to, colorFrom});
    }
    std::vector<Line> m_lines;

private:
    uint32_t m_stats[8] = {};
    int32_t m_secondary[8] = {};
};

} // namespace

TEST(PathDebugDraw, ModesAndColours)
{
    C3DPath path;
    path.AddSegment({0, 0, 0}, {4, 0, 0}, nullptr, 0.1f, 0);
    path.AddSegment({4, 0, 0}, {4, 30, 0}, nullptr, 0.1f, 0);
    path.AddNode({1, 1, 1}, -1.0f);
    path.GetNode(0)->m_group = 3;
    std::vector<CGraphStep> out;
    // This search closes nodes 0 and 1 but not node 2, which the arrow colours below depend on. It
    // runs before edge 2 is removed.
    ASSERT_TRUE(path.FindPath(path.GetNode(0), path.GetNode(1), &out, FLT_MAX, 100, false));
    path.RemoveEdge(2);

    CCamera camera;
    struct Case
    {
        // The mode combines bits: 2 draws edges, 1 the nodes near the camera and 4 all nodes. Mode
        // 7 expects four spheres and not seven, so a near node is not drawn a second time.
        uint8_t mode;
        size_t arrows;  // three lines each
        size_t spheres; // 24 lines each
    };
    // Node 2 at y = 30 lies outside the cube of half size 10 around the camera at the origin.
    const Case cases[] = {{0, 0, 0}, {2, 3, 0}, {1, 0, 3}, {4, 0, 4}, {3, 3, 3}, {7, 3, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.mode));
        LineRecorder rasterizer;
        CSceneDrawContext context;
        context.Attach(&rasterizer, nullptr);
        context.SetCamera(camera, nullptr);
        path.m_debugDrawMode = c.mode;
        path.OnVisible(context);
        // Mode 7 gives 3 * 3 + 4 * 24 = 105 lines. The arrows come first, so the indices below
        // hold whether or not spheres follow.
        ASSERT_EQ(rasterizer.m_lines.size(), c.arrows * 3 + c.spheres * 24);
        if (c.arrows == 0)
            continue;
        // Edge 0 from node 0 (group 3, closed by the last search): blue 127 * 3 = 381 -> 0x7D, red 128.
        EXPECT_EQ(rasterizer.m_lines[0].color, 0xFF80407Du);
        EXPECT_FLOAT_EQ(rasterizer.m_lines[0].from.z, 0.125f);
        EXPECT_FLOAT_EQ(rasterizer.m_lines[0].to.x, 4.0f);
        EXPECT_FLOAT_EQ(rasterizer.m_lines[0].to.z, 0.125f);
        // Edge 1 from node 1 (group -1 -> blue 0x81; closed too); edge 3 from node 2, never closed.
        EXPECT_EQ(rasterizer.m_lines[3].color, 0xFF804081u);
        EXPECT_EQ(rasterizer.m_lines[6].color, 0xFF004081u);
    }

    // The highlighted node is drawn once, white and larger, even outside the near cube.
    for (const int32_t highlighted : {0, 2})
    {
        SCOPED_TRACE(highlighted);
        LineRecorder rasterizer;
        CSceneDrawContext context;
        context.Attach(&rasterizer, nullptr);
        context.SetCamera(camera, nullptr);
        path.m_debugDrawMode = PATH_DRAW_NEAR_NODES;
        path.m_highlightedNode = highlighted;
        path.OnVisible(context);
        // Nodes 0 and 1 near the camera, node 2 (y = 30) only when highlighted.
        ASSERT_EQ(rasterizer.m_lines.size(), size_t(highlighted == 2 ? 4 : 3) * 24);
        size_t white = 0;
        for (const LineRecorder::Line& line : rasterizer.m_lines)
        {
            if (line.color != 0xFFFFFFFFu)
                continue;
            ++white;
            const C3DVector centre = path.GetNode(highlighted)->m_position;
            // Each line of the highlighted sphere must start 0.375 from the node's centre.
            EXPECT_NEAR((line.from - centre).Length(), 0.375f, 1e-4f);
        }
        EXPECT_EQ(white, 24u);
    }
    // None, or an index past the nodes: no highlight.
    for (const int32_t highlighted : {-1, 99})
    {
        LineRecorder rasterizer;
        CSceneDrawContext context;
        context.Attach(&rasterizer, nullptr);
        context.SetCamera(camera, nullptr);
        path.m_highlightedNode = highlighted;
        path.OnVisible(context);
        // The mode is still the near-nodes one set in the loop above, so three spheres are
        // expected, none of them white.
        EXPECT_EQ(rasterizer.m_lines.size(), 3u * 24);
        for (const LineRecorder::Line& line : rasterizer.m_lines)
            EXPECT_NE(line.color, 0xFFFFFFFFu);
    }
}

namespace
{

// Reaches the records to damage them the way no checked stream or edit can.
class DamagedPath : public C3DPath
{
public:
    // Hands out the stored record itself without a range check, so k must be an existing slot.
    CPathEdge& Edge(int32_t k) { return m_edges[size_t(k)]; }
    CPathNode& Node(int32_t i) { return *m_nodes[size_t(i)]; }
};

} // namespace

TEST(PathEdit, ValidateAndCompactReportDamagedRecords)
{
    DamagedPath path;
    path.AddSegment({0, 0, 0}, {1, 0, 0}, nullptr, 0.1f, 0); // edges 0, 1
    path.AddSegment({1, 0, 0}, {2, 0, 0}, nullptr, 0.1f, 0); // edges 2, 3
    // The path has 3 nodes and 4 edges, so 9, 7 and -5 are all out of range. -5 is used because -1
    // is the regular value for none.
    path.Node(0).m_firstEdge = 9;
    path.Edge(2).m_to = 7;
    path.Edge(3).m_from = -5;
    {
        test::LogCapture log;
        path.Validate(4);
        // One message for each damaged record, ending in the number that was passed to Validate.
        EXPECT_EQ(log.Text(), "Bad edge index data 4.\nBad next node  data 4.\nBad node  data 4.\n");
    }
    // An unlinked node that an edge still starts from (the edge into it goes as a dead end first).
    DamagedPath dangling;
    dangling.AddSegment({0, 0, 0}, {1, 0, 0}, nullptr, 0.1f, 0);
    dangling.AddSegment({1, 0, 0}, {2, 0, 0}, nullptr, 0.1f, 0);
    // No edge refers to this node, so Compact drops it without a message; the single message below
    // is about node 0.
    dangling.AddNode({5, 5, 5}, -1.0f);
    dangling.Node(0).m_firstEdge = -1; // edge 0 still starts at node 0, edge 1 still ends there
    {
        test::LogCapture log;
        dangling.Compact();
        EXPECT_EQ(log.Text(), "Deleting a node that has an edge still referencing it.  Bad.\n");
    }
    for (const CPathEdge& e : dangling.GetEdges())
    {
        // After the report, no edge may keep the index of a dropped node: each end is either
        // cleared to -1 or within the renumbered nodes.
        EXPECT_TRUE(e.m_from == -1 || (e.m_from >= 0 && e.m_from < dangling.GetNodeCount()));
        EXPECT_TRUE(e.m_to == -1 || (e.m_to >= 0 && e.m_to < dangling.GetNodeCount()));
    }
}
