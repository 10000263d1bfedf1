/*
 * Times projecting points through a camera, and pushing, popping and re-sorting nodes in a
 * priority queue. The generator is seeded with a fixed number before points or costs are drawn, so
 * repeated runs work on the same data. The queue is handed node addresses, so the vector that owns
 * the nodes must keep its size while they are queued.
 */
#include "core/Camera.h"
#include "core/PriorityQueue.h"

#include "platform/crt/Random.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace
{

float RandomFloat(float low, float high)
{
    return low + (high - low) * float(platform::rand()) / float(platform::RAND_MAXIMUM);
}

struct Node : CQueueableObject
{
    bool IsOrderedBefore(const CQueueableObject& other) const override
    {
        // The cast holds because these benchmarks queue nothing but Node objects.
        return cost < static_cast<const Node&>(other).cost;
    }
    float cost = 0;
};

std::vector<Node> MakeNodes(size_t count)
{
    platform::srand(7);
    std::vector<Node> nodes(count);
    for (Node& node : nodes)
        node.cost = RandomFloat(0, 1000);
    return nodes;
}

} // namespace

static void BM_ProjectToRect(benchmark::State& state)
{
    CCamera camera;
    COrientation rotation;
    rotation.SetAxisAngle(C3DVector(0, 0, 1), 0.4f);
    camera.SetXForm(CXForm(rotation, C3DVector(5, -3, 2)));
    camera.SetOrthographic(state.range(0) != 0);
    platform::srand(3);
    std::vector<C3DVector> points(1024);
    for (C3DVector& p : points)
        p = C3DVector(RandomFloat(-50, 400), RandomFloat(-300, 300), RandomFloat(-200, 200));
    const CBox screen(C3DVector(0, 0, 0), C3DVector(1280, 720, 1));
    for (auto _ : state)
        for (const C3DVector& p : points)
            benchmark::DoNotOptimize(camera.ProjectToRect(p, screen));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
}
BENCHMARK(BM_ProjectToRect)->Arg(0)->Arg(1);

static void BM_PriorityQueuePushPop(benchmark::State& state)
{
    std::vector<Node> nodes = MakeNodes(size_t(state.range(0)));
    CPriorityQueue queue;
    for (auto _ : state)
    {
        for (Node& node : nodes)
            queue.Push(&node);
        // Drains the queue until Pop gives null, so the next iteration can push the same nodes
        // again.
        while (queue.Pop())
        {
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PriorityQueuePushPop)->Arg(100000);

// Every element's key lowered or raised by a random step and re-sorted in place.
static void BM_PriorityQueueUpdate(benchmark::State& state)
{
    std::vector<Node> nodes = MakeNodes(size_t(state.range(0)));
    std::vector<float> steps(nodes.size());
    for (float& step : steps)
        step = RandomFloat(-100, 100);
    CPriorityQueue queue;
    for (Node& node : nodes)
        queue.Push(&node);
    for (auto _ : state)
    {
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            nodes[i].cost += steps[i];
            queue.Update(&nodes[i]);
        }
        // Turning the steps round keeps the costs from drifting: 500 with a step of 40 goes to
        // 540, then back to 500, so later iterations move keys by the same amounts.
        for (float& step : steps)
            step = -step;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PriorityQueueUpdate)->Arg(100000);
