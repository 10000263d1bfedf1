// Bodies: a tick of 10,000 moving bodies in bounds modes 1 (moving cube), 3 (exact bounds, rebuilt
// every tick) and 4 (padded box), counting the moves into the spatial hierarchy, beside a plain loop
// that sets each box from the mesh's world bounds.
#include "anim/XFormNode.h"
#include "core/Box.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/Body.h"
#include "scene/Octree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Both benchmarks build their own Scene, then in each iteration push the parent nodes along their
// circles and bring the boxes of the bodies below up to date. The timing therefore covers the node
// moves as well as the box work. Box changes that reach the octree as MoveObject calls are counted
// there, and the count divided by the iterations is reported next to the time.
constexpr int BODIES = 10000;
constexpr float STEP = 1.0f / 60.0f;

class CountingOctree : public COctree
{
public:
    // Counts calls, not changes of octree node, and then lets the real octree do the work, so its
    // cost stays in the measurement.
    void MoveObject(CBoundedObject* object, const CBox& box) override
    {
        ++m_moves;
        COctree::MoveObject(object, box);
    }
    int64_t m_moves = 0;
};

// Bodies on a 100 x 100 grid, each under a parent node that the benchmark moves in a circle.
struct Scene
{
    explicit Scene(int32_t mode)
    {
        m_octree.CreateRoot(CBox(C3DVector(-1024, -1024, -64), C3DVector(1024, 1024, 64)));
        m_mesh = BuildShadedMesh("box", BuildBoxGeometry(CBox(C3DVector(), 0.5f)), 0);
        FinishShadedMesh(*m_mesh, nullptr);
        m_parents.resize(BODIES);
        for (int i = 0; i < BODIES; ++i)
        {
            auto body = std::make_unique<CBody>();
            auto* instance = new CMeshInstance();
            instance->Init(m_mesh.get(), nullptr, nullptr);
            m_parents[i] = std::make_unique<CXFormNode>();
            m_parents[i]->SetLocalTransform(CXForm(Place(i, 0.0f)));
            m_parents[i]->AddChild(instance);
            body->AttachMeshInstance(instance, nullptr, false);
            body->m_boundsMode = mode;
            // The parent was placed at time 0 above, so the body has bounds for its start position
            // before it enters the octree.
            body->UpdateBounds();
            m_octree.InsertObject(static_cast<CCollisionObject*>(body.get()), true);
            m_bodies.push_back(std::move(body));
        }
    }
    ~Scene()
    {
        // Bodies leave the octree while they still exist, and are destroyed before the nodes, mesh
        // and octree.
        for (auto& body : m_bodies)
            m_octree.RemoveObject(static_cast<CCollisionObject*>(body.get()));
        m_bodies.clear();
    }
    static C3DVector Place(int i, float t)
    {
        // Adding i shifts the phase, so the bodies don't all move the same way at once. Body 250
        // at time 0 circles the point (0, -192) with radius 1.
        const float angle = t * 2.0f + float(i);
        return C3DVector(float(i % 100) * 4.0f - 200.0f + std::cos(angle),
                         float(i / 100) * 4.0f - 200.0f + std::sin(angle), 0.0f);
    }
    void Move(float t)
    {
        for (int i = 0; i < BODIES; ++i)
            m_parents[i]->SetLocalTransform(CXForm(Place(i, t)));
    }

    CountingOctree m_octree;
    std::unique_ptr<CShadedMesh> m_mesh;
    std::vector<std::unique_ptr<CXFormNode>> m_parents;
    std::vector<std::unique_ptr<CBody>> m_bodies;
};

void BM_BodyTick(benchmark::State& state)
{
    Scene scene(int32_t(state.range(0)));
    float t = 0.0f;
    // Read after the scene is built, so moves made during setup don't count.
    const int64_t movesBefore = scene.m_octree.m_moves;
    for (auto _ : state)
    {
        t += STEP;
        scene.Move(t);
        for (auto& body : scene.m_bodies)
        {
            body->Tick(STEP);
            // In moving-cube mode the loop leaves the bounds to Tick alone.
            if (body->GetBoundsMode() != BODY_BOUNDS_MOVING_CUBE)
                body->UpdateBounds();
        }
    }
    // If every body moved once per tick, this would read 10000.
    state.counters["moves/tick"] =
        benchmark::Counter(double(scene.m_octree.m_moves - movesBefore) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * BODIES);
}
BENCHMARK(BM_BodyTick)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PlainWorldBounds(benchmark::State& state)
{
    Scene scene(BODY_BOUNDS_EXACT);
    float t = 0.0f;
    const int64_t movesBefore = scene.m_octree.m_moves;
    for (auto _ : state)
    {
        t += STEP;
        scene.Move(t);
        for (auto& body : scene.m_bodies)
            body->SetBounds(body->GetMeshInstance()->GetWorldBounds(true));
    }
    state.counters["moves/tick"] =
        benchmark::Counter(double(scene.m_octree.m_moves - movesBefore) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * BODIES);
}
BENCHMARK(BM_PlainWorldBounds)->Unit(benchmark::kMillisecond);

} // namespace
