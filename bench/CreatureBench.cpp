// Creatures: one physics step of 1,000 walking creature bodies on a flat floor, beside the step of
// 1,000 plain simple bodies resting on the same floor.
#include "core/Box.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/ParamManager.h"
#include "physics/CollisionObject.h"
#include "physics/CreatureBody.h"
#include "physics/CreatureConstants.h"
#include "physics/PhysicsWorld.h"
#include "physics/SimpleBody.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "scene/Octree.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

// Times a physics world's update with 1,000 bodies of one kind on a floor. Floor builds the world,
// the floor and the bodies, creatures or spheres by its flag, and runs 30 steps, half a second, to
// settle them before any timing. The benchmarks then time nothing but Step. The clock behind the
// collision cache is shared by the whole process and isn't reset between Floors, so its time never
// runs backwards.
constexpr int BODIES = 1000;
constexpr float STEP = 1.0f / 60.0f;
constexpr float HALF = 100.0f;

// Kept as a double so that adding many small steps loses little precision; only the value handed
// out is narrowed to float.
double g_clock = 0.0;
float Clock()
{
    return float(g_clock);
}

// A floor of 200 x 200 m, the bodies on a 32 m grid of 1 m cells above it.
struct Floor
{
    explicit Floor(bool bCreatures)
    {
        m_params.RegisterBasicTypes();
        SetCollisionCacheClock(Clock);
        m_octree.CreateRoot(CBox(C3DVector(-128, -128, -64), C3DVector(128, 128, 64)));
        CPhysicsWorldSettings settings;
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        settings.m_hierarchy = &m_octree;
        m_world = CreatePhysicsWorld(&settings);
        // The slab reaches from -1 to 0 in z, so its top, where the bodies rest, is at height 0.
        m_floorMesh = BuildShadedMesh("floor", BuildBoxGeometry(CBox(C3DVector(-HALF, -HALF, -1), C3DVector(HALF, HALF, 0))), 0);
        FinishShadedMesh(*m_floorMesh, nullptr);
        m_floorInstance.Init(m_floorMesh.get(), nullptr, nullptr);
        m_floor = CreateMeshCollision({&m_floorInstance});

        CMultiParamDef* def = GetCreatureConstantsDef();
        // One constants record serves all the creatures, so it has to outlive them.
        m_record = def->NewInstance();
        for (int i = 0; i < BODIES; ++i)
        {
            // Bodies stand 2 units apart, 32 to a row: body 100 starts at (-24, -26). The grid
            // spans -32 to 30 both ways, far from the floor's edges at 100.
            const C3DVector at(float(i % 32) * 2.0f - 32.0f, float(i / 32) * 2.0f - 32.0f, 0.01f);
            CCollisionBody* body = nullptr;
            if (bCreatures)
            {
                CCreatureBodyDesc desc;
                desc.m_constants = m_record;
                desc.m_initialTransform = CXForm(at);
                // The capsule's lower centre is one radius above the origin, so its lowest point
                // is the origin itself, 0.01 above the floor at the start.
                desc.m_shape = CSimulation::CreateCapsuleShape(C3DVector(0, 0, 0.4f), C3DVector(0, 0, 1.4f), 0.4f);
                auto* creature = new CCreatureBody(desc);
                // The inputs are set once here; Step doesn't renew them.
                creature->SetMoveInput(C3DVector(0.2f, 0.0f, 0.0f));
                creature->SetTurnInput(0.1f, 0.0f);
                body = creature;
            }
            else
            {
                CSimpleBodyDesc desc;
                // The sphere is centred on its origin, so raising it by its radius gives it the
                // same 0.01 gap as the capsule.
                desc.m_initialTransform = CXForm(at + C3DVector(0, 0, 0.4f));
                desc.m_shape = CSimulation::CreateSphereShape(C3DVector(), 0.4f);
                body = new CSimpleBody(desc);
            }
            auto* object = new CCollisionObject();
            object->SetCollisionBody(body);
            m_objects.push_back(object);
        }
        // Everything lands first.
        for (int i = 0; i < 30; ++i)
            Step();
    }
    ~Floor()
    {
        // Objects go first, then the constants the creatures were given, then the world. The
        // octree and floor mesh are members and so outlast all of these.
        for (CCollisionObject* object : m_objects)
            DeleteCollisionObject(object);
        DeleteCollisionObject(m_floor);
        GetCreatureConstantsDef()->DeleteInstance(&m_record);
        DestroyPhysicsWorld(m_world);
        SetCollisionCacheClock(nullptr);
    }
    void Step()
    {
        // The clock moves on before the update, so cache lookups during the step see the new time.
        g_clock += STEP;
        m_world->Update(STEP);
    }

    CParamManager m_params;
    COctree m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::unique_ptr<CShadedMesh> m_floorMesh;
    CMeshInstance m_floorInstance;
    CCollisionObject* m_floor = nullptr;
    void* m_record = nullptr;
    std::vector<CCollisionObject*> m_objects;
};

void BM_WalkingCreatures(benchmark::State& state)
{
    Floor floor(true);
    for (auto _ : state)
        floor.Step();
    state.SetItemsProcessed(state.iterations() * BODIES);
}
BENCHMARK(BM_WalkingCreatures)->Unit(benchmark::kMillisecond);

void BM_PlainSimpleBodies(benchmark::State& state)
{
    Floor floor(false);
    for (auto _ : state)
        floor.Step();
    state.SetItemsProcessed(state.iterations() * BODIES);
}
BENCHMARK(BM_PlainSimpleBodies)->Unit(benchmark::kMillisecond);

} // namespace
