// A 100 x 100 grid path: the A* search corner to corner beside a plain Dijkstra over an adjacency
// list with std::priority_queue (same edge costs), and the nearest-node look-up beside a brute-force
// loop over every node.
#include "scene/Path.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <functional>
#include <queue>
#include <random>
#include <vector>

namespace
{

// Nodes per side, so the graph has 10,000 nodes.
constexpr int kSide = 100;
constexpr int kQueries = 256;

// The graph and query points shared by the four benchmarks. The same network is held twice, as the
// C3DPath under test and as adjacency lists for the plain search, so both searches work on the
// same nodes and lengths.
struct Grid
{
    Grid()
    {
        // The fixed seed repeats the same jitter and queries on each run, so timings of separate
        // runs can be compared.
        std::mt19937 rng(42);
        // With at most 0.2 of jitter per axis, neighbours stay at least 0.6 apart, so no two
        // points coincide. The longest edge is below 1.46, from offsets of 1.4 and 0.4.
        std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
        std::vector<C3DVector> points;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                points.push_back(C3DVector(float(x) + jitter(rng), float(y) + jitter(rng), 0.0f));
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
            {
                // Each point links only to the next in its row and the one in the row above, so a
                // neighbouring pair is added once: 2 * 100 * 99 = 19,800 segments. Segments meet
                // because they pass exactly the same coordinates. Point (99, 99) first appears in
                // the last vertical segment, after every other point, which is why the searches
                // take the last node as the far corner.
                const C3DVector& p = points[size_t(y * kSide + x)];
                if (x + 1 < kSide)
                    path.AddSegment(p, points[size_t(y * kSide + x + 1)], nullptr, 0.1f, 0);
                if (y + 1 < kSide)
                    path.AddSegment(p, points[size_t((y + 1) * kSide + x)], nullptr, 0.1f, 0);
            }
        adjacency.resize(size_t(path.GetNodeCount()));
        // Indexed by the path's own node numbers, not by y * kSide + x, so the plain search can
        // use node 0 and the last node as its ends too.
        for (const CPathEdge& e : path.GetEdges())
            adjacency[size_t(e.m_from)].push_back({e.m_to, e.m_length});
        // From -5 to 105, so some queries fall outside the grid, where the nearest node lies on
        // the border. Their heights run from -0.5 to 10.5 above a flat graph.
        std::uniform_real_distribution<float> coord(-5.0f, float(kSide) + 5.0f);
        for (int i = 0; i < kQueries; ++i)
            queries.push_back(C3DVector(coord(rng), coord(rng), coord(rng) * 0.1f));
    }

    C3DPath path;
    std::vector<std::vector<std::pair<int32_t, float>>> adjacency;
    std::vector<C3DVector> queries;
};

Grid& GetGrid()
{
    // Built on the first call and kept, so no benchmark's timed loop includes the construction.
    static Grid grid;
    return grid;
}

void BM_PathFindPath(benchmark::State& state)
{
    Grid& grid = GetGrid();
    CGraphNode* start = grid.path.GetNode(0);
    CGraphNode* goal = grid.path.GetNode(grid.path.GetNodeCount() - 1);
    std::vector<CGraphStep> route;
    for (auto _ : state)
    {
        route.clear();
        benchmark::DoNotOptimize(grid.path.FindPath(start, goal, &route, FLT_MAX, 0xFFFFFFFFu, false));
    }
    state.counters["expanded"] = grid.path.GetExpansionCount();
}
BENCHMARK(BM_PathFindPath)->Unit(benchmark::kMicrosecond);

// Dijkstra with repeated pushes instead of a decrease-key step. The distances are refilled and the
// queue rebuilt in each iteration, so that set-up is timed as well. The parents need no reset,
// since an entry is written whenever its node's distance improves.
void BM_PlainDijkstra(benchmark::State& state)
{
    Grid& grid = GetGrid();
    const size_t n = grid.adjacency.size();
    std::vector<float> dist(n);
    std::vector<int32_t> parent(n);
    using Item = std::pair<float, int32_t>;
    for (auto _ : state)
    {
        std::fill(dist.begin(), dist.end(), FLT_MAX);
        // std::greater turns the default max-heap into a min-heap; pairs compare by distance
        // first, then by node number.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        dist[0] = 0.0f;
        queue.push({0.0f, 0});
        const int32_t goal = int32_t(n - 1);
        while (!queue.empty())
        {
            const auto [d, u] = queue.top();
            queue.pop();
            // Edge lengths are not negative, so the first time the goal is popped its distance is
            // final and the rest of the queue can be dropped.
            if (u == goal)
                break;
            // A leftover entry for a node that was reached more cheaply later. If v is pushed at
            // 3.0 and again at 2.5, the 2.5 entry is expanded first and the 3.0 one is skipped
            // here, since 3.0 > 2.5.
            if (d > dist[size_t(u)])
                continue;
            for (const auto& [v, w] : grid.adjacency[size_t(u)])
                if (d + w < dist[size_t(v)])
                {
                    dist[size_t(v)] = d + w;
                    parent[size_t(v)] = u;
                    queue.push({d + w, v});
                }
        }
        benchmark::DoNotOptimize(dist[n - 1]);
    }
}
BENCHMARK(BM_PlainDijkstra)->Unit(benchmark::kMicrosecond);

void BM_PathFindNearestNode(benchmark::State& state)
{
    Grid& grid = GetGrid();
    for (auto _ : state)
        for (const C3DVector& p : grid.queries)
            benchmark::DoNotOptimize(grid.path.FindNearestNode(p, nullptr));
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_PathFindNearestNode);

void BM_BruteForceNearestNode(benchmark::State& state)
{
    Grid& grid = GetGrid();
    for (auto _ : state)
        for (const C3DVector& p : grid.queries)
        {
            int32_t best = -1;
            float bestSquared = FLT_MAX;
            for (int32_t i = 0; i < grid.path.GetNodeCount(); ++i)
            {
                const CPathNode* node = grid.path.GetNode(i);
                // Nodes without an edge are passed over; -1 marks an empty edge list.
                if (node->m_firstEdge == -1)
                    continue;
                const float squared = (node->m_position - p).LengthSquared();
                // Squared lengths order the same way as lengths and save the root. The strict
                // comparison keeps the lowest index on a tie, and best stays -1 if no node
                // qualifies.
                if (squared < bestSquared)
                {
                    bestSquared = squared;
                    best = i;
                }
            }
            benchmark::DoNotOptimize(best);
        }
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_BruteForceNearestNode);

} // namespace
