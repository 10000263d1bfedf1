// Skid marks: four strips (a vehicle's wheels) updated 1,000 times while driving a circle over a
// floor, laying, stamping and ageing their decals, beside a plain loop that writes the same number
// of alphas into a vertex array per update.
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/CollisionShape.h"
#include "physics/PhysicsSeams.h"
#include "physics/PhysicsWorld.h"
#include "physics/SkidMarks.h"
#include "scene/Octree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Measures the cost of updating skid mark strips against a bare loop over a vertex array. Floor
// sets up a physics world with one triangle that is both a mesh and a collision polygon, WheelAt
// turns an update number into a pose and velocity, and the strip benchmark feeds those to the
// strips. The plain loop needs none of that setup but reports the same number of items per
// iteration, so the two rates compare.
constexpr float SKID_STEP = 0.066f;
constexpr int UPDATES = 1000;
constexpr int STRIPS = 4;

class Floor
{
public:
    Floor()
    {
        RegisterPhysics();
        m_octree.CreateRoot(CBox(C3DVector(-512, -512, -512), C3DVector(512, 512, 512)));
        CPhysicsWorldSettings settings;
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        settings.m_hierarchy = &m_octree;
        m_world = CreatePhysicsWorld(&settings);
        const C3DVector corners[3] = {C3DVector(-400, -400, 0), C3DVector(-400, 400, 0),
                                      C3DVector(400, -400, 0)};
        MeshTriangle triangle;
        for (int c = 0; c < 3; ++c)
        {
            triangle.m_positions[c] = corners[c];
            triangle.m_normals[c] = C3DVector(0, 0, 1);
        }
        m_mesh = BuildShadedMesh("Floor", BuildGeometryFromTriangles({&triangle, 1}, 1), 0);
        FinishShadedMesh(*m_mesh, nullptr);
        m_instance.Init(m_mesh.get(), nullptr, nullptr);
        auto* face = new CPolygonCollsionShape();
        face->Set(corners[0], corners[1], corners[2], C3DVector(0, 0, 1), &m_instance, 0, 0);
        auto* container = new CContainerShape();
        container->AddChildren({face});
        CRigidBodyDesc desc;
        desc.m_kind = 0;
        desc.m_shape = container;
        m_object.SetCollisionBody(new CRigidBody(desc));
        m_object.GetCollisionBody()->m_meshInstance = &m_instance;
        m_object.GetCollisionBody()->GetShape()->m_flags |= SHAPE_FLAG_FROM_POLYGONS;
    }
    ~Floor()
    {
        // The body is detached while the world still exists; left to m_object's own destructor,
        // that would come after the world is gone. The octree outlives both, since members are
        // destroyed after this destructor's body.
        m_object.SetCollisionBody(nullptr);
        DestroyPhysicsWorld(m_world);
    }

    COctree m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::unique_ptr<CShadedMesh> m_mesh;
    // Declared after m_mesh so that it is destroyed first, as it was initialised with a raw
    // pointer to that mesh.
    CMeshInstance m_instance;
    CCollisionObject m_object;
};

// Wheel i's place on a circle of radius 10 at update n, and its velocity.
void WheelAt(int wheel, int n, CXForm& at, C3DVector& velocity)
{
    // At 0.05 radians an update, a lap takes about 126 updates and 1,000 updates make about eight
    // laps.
    const float angle = float(n) * 0.05f;
    const float radius = 10.0f + float(wheel % 2) * 1.6f;
    at = CXForm(C3DVector(radius * std::cos(angle), radius * std::sin(angle), 0.0f));
    // The tangent scaled by arc length per update over the time step: at radius 10 that is 0.5 /
    // 0.066, about 7.6 units a second.
    velocity = C3DVector(-std::sin(angle), std::cos(angle), 0.0f) * (radius * 0.05f / SKID_STEP);
}

void BM_SkidStripUpdate(benchmark::State& state)
{
    Floor floor;
    size_t vertices = 0;
    for (auto _ : state)
    {
        // Strips are rebuilt in each iteration so that no marks carry over, which puts their
        // construction and destruction in the timing.
        std::vector<std::unique_ptr<CSkidMarkStrip>> strips;
        for (int i = 0; i < STRIPS; ++i)
        {
            strips.push_back(std::make_unique<CSkidMarkStrip>());
            strips.back()->Init(100, nullptr, {{0, 0.2f, 0}, {0, -0.2f, 0}, {0.2f, 0, 0}, {-0.2f, 0, 0}},
                                {0, 0, -1}, 1.0f);
        }
        for (int n = 0; n < UPDATES; ++n)
            for (int i = 0; i < STRIPS; ++i)
            {
                CXForm at;
                C3DVector velocity;
                WheelAt(i, n, at, velocity);
                strips[size_t(i)]->Update(SKID_STEP, true, at, velocity);
            }
        // Cleared each time, so the counter shows the last iteration's vertices and not a running
        // sum.
        vertices = 0;
        for (const auto& strip : strips)
            for (CMeshLayer* layer : strip->GetLayers())
                vertices += layer->m_vertices.size();
    }
    state.counters["live vertices"] = double(vertices);
    state.SetItemsProcessed(int64_t(state.iterations()) * UPDATES * STRIPS);
}
BENCHMARK(BM_SkidStripUpdate)->Unit(benchmark::kMillisecond);

// The same count of alphas per update written from a history, with no laying or projection.
void BM_PlainAlphaLoop(benchmark::State& state)
{
    // About what four strips keep alive in the steady state: 100 quads of 4 vertices each.
    std::vector<CMeshLayerVertex> vertices(size_t(STRIPS) * 100 * 4);
    std::vector<float> history(104, 0.5f);
    // Sixteen neighbouring vertices share a value, giving 100 groups; the added 0.001 keeps
    // ceil(a) one above floor(a).
    for (size_t v = 0; v < vertices.size(); ++v)
        vertices[v].m_w = float(v / 16) + 0.001f;
    for (auto _ : state)
    {
        for (int n = 0; n < UPDATES; ++n)
            for (CMeshLayerVertex& vertex : vertices)
            {
                const float a = vertex.m_w;
                // Adding 1,000 keeps fmod's argument positive, as n - ceil(a) can fall to -100: n
                // = 0 and a = 3.001 give 996, so k = 96. k is at most 99, so k + 1 stays inside
                // the 104 entries of history.
                const size_t k = size_t(std::fmod(float(n) - std::ceil(a) + 1000.0f, 100.0f));
                const float value = history[k] + (history[k + 1] - history[k]) * (a - std::floor(a));
                vertex.m_color = (vertex.m_color & 0x00FFFFFFu) | (uint32_t(255.0f * value) << 24);
            }
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * UPDATES * STRIPS);
}
BENCHMARK(BM_PlainAlphaLoop)->Unit(benchmark::kMillisecond);

} // namespace
