// Cost of the lazy world-transform recomputation over a large hierarchy against the bare arithmetic,
// and of key-track sampling with and without reuse of the sample's validity interval.
#include "anim/KeyTracks.h"
#include "anim/XFormNode.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Two pairs of benchmarks. The first pair moves the root of a large tree and brings the world
// transforms up to date, once through CXFormNode objects and once with plain arrays laid out by
// the same parent rule and filled by the same MakeXForm. The second pair plays one key track at
// sixty frames a second, sampling on each frame or just when the time leaves the interval returned
// by the last sample.
constexpr int TREE_NODES = 10000;
constexpr int TREE_BRANCHING = 4;

// Deterministic, so the node tree and the arrays get equal values. For i = 10 the axis is (1, -2,
// 3.5) before normalising, the angle 0.01 and the position (0, 1, 1). The axis cannot have zero
// length, since its x and y are fixed.
CXForm MakeXForm(int i)
{
    COrientation r;
    C3DVector axis(1, -2, 0.5f + float(i % 7));
    axis.Normalize();
    r.SetAxisAngle(axis, 0.001f * float(i % 97));
    return CXForm(r, C3DVector(float(i % 5), float(i % 3), 1.0f));
}

// Node i hangs under node (i - 1) / 4: a tree of depth seven, parents before children.
struct Tree
{
    Tree()
    {
        for (int i = 0; i < TREE_NODES; ++i)
        {
            nodes.push_back(std::make_unique<CXFormNode>());
            const CXForm local = MakeXForm(i);
            // The parent index is below i, so that node already exists: nodes 1 to 4 go under node
            // 0, and node 5 under node 1.
            if (i > 0)
                nodes[size_t((i - 1) / TREE_BRANCHING)]->AddChild(nodes.back().get(), &local);
            else
                nodes[0]->SetLocalTransform(local);
            // The offset of 11 makes this differ from the local transform, at least in x, which
            // repeats every 5.
            nodes.back()->SetAnimatedTransform(MakeXForm(i + 11));
        }
    }
    ~Tree()
    {
        // Children first, so no node walks an orphaned subtree on its way out.
        while (!nodes.empty())
            nodes.pop_back();
    }
    std::vector<std::unique_ptr<CXFormNode>> nodes;
};

void BM_UpdateWorldTransformAfterMovingRoot(benchmark::State& state)
{
    Tree tree;
    CXFormNode& root = *tree.nodes[0];
    int frame = 0;
    for (auto _ : state)
    {
        // The new root placement affects the whole tree. The loop below asks parents before
        // children, so a node finds its parent already brought up to date.
        root.SetLocalTransform(MakeXForm(++frame));
        for (const auto& node : tree.nodes)
            benchmark::DoNotOptimize(node->UpdateWorldTransform());
    }
    state.SetItemsProcessed(state.iterations() * TREE_NODES);
}
BENCHMARK(BM_UpdateWorldTransformAfterMovingRoot);

void BM_ConcatenateXFormsLoop(benchmark::State& state)
{
    std::vector<CXForm> local(TREE_NODES), animated(TREE_NODES), world(TREE_NODES);
    for (int i = 0; i < TREE_NODES; ++i)
    {
        local[size_t(i)] = MakeXForm(i);
        animated[size_t(i)] = MakeXForm(i + 11);
    }
    int frame = 0;
    for (auto _ : state)
    {
        local[0] = MakeXForm(++frame);
        // The root has no parent, so it takes one concatenation; the others take two, 19,999 in
        // all.
        ConcatenateXForms(local[0], animated[0], world[0]);
        for (int i = 1; i < TREE_NODES; ++i)
        {
            CXForm placed;
            ConcatenateXForms(local[size_t(i)], animated[size_t(i)], placed);
            ConcatenateXForms(world[size_t((i - 1) / TREE_BRANCHING)], placed, world[size_t(i)]);
        }
        benchmark::DoNotOptimize(world.data());
        // Makes the compiler treat the array writes as observed, so the loop cannot be removed.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * TREE_NODES);
}
BENCHMARK(BM_ConcatenateXFormsLoop);

// 1,000 position and rotation keys one second apart; every other segment holds still.
std::unique_ptr<CNodeKeyTracks> MakeTrack()
{
    auto tracks = std::make_unique<CNodeKeyTracks>();
    constexpr int keys = 1000;
    for (int i = 0; i < keys; ++i)
    {
        // Integer division gives keys in pairs: keys 0 and 1 share step 0, keys 2 and 3 share step
        // 1. Segment 0 to 1 is still, and segment 1 to 2 moves one unit and turns 0.01 radians.
        const float step = float(i / 2);
        tracks->m_positionKeys.push_back({float(i), 1.0f, C3DVector(step, 0, 0)});
        CQuaternion q;
        q.SetAxisAngle(C3DVector(0, 0, 1), 0.01f * step);
        tracks->m_rotationKeys.push_back({float(i), 1.0f, q});
    }
    return tracks;
}

constexpr float FRAME_STEP = 1.0f / 60.0f;

void BM_SampleTransformEveryFrame(benchmark::State& state)
{
    const auto tracks = MakeTrack();
    float t = 0.0f;
    CXForm out;
    CKeyInterval interval;
    for (auto _ : state)
    {
        // Restarts before 999, the time of the last key, so samples stay within the keyed range.
        t = t + FRAME_STEP >= 999.0f ? 0.0f : t + FRAME_STEP;
        tracks->SampleTransform(t, out, interval);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SampleTransformEveryFrame);

void BM_SampleTransformWithCachedInterval(benchmark::State& state)
{
    const auto tracks = MakeTrack();
    float t = 0.0f;
    CXForm cached, out;
    // An end before the start contains no time, so the first frame samples and fills the cached
    // transform before it is copied.
    CKeyInterval interval{0.0f, -1.0f};
    for (auto _ : state)
    {
        t = t + FRAME_STEP >= 999.0f ? 0.0f : t + FRAME_STEP;
        if (!interval.Contains(t))
            tracks->SampleTransform(t, cached, interval);
        out = cached;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SampleTransformWithCachedInterval);

} // namespace
