// Vehicles: one wheel-model step of the physics test level's buggy on the level's floor (standing,
// and driving a curve), beside one world step of a single simple body sliding on the same floor.
// The moving cases are put back to their start every 240 steps, outside the timing.
#include "PhysicsLevel.h"

#include "core/SourceDataSet.h"
#include "mesh/MeshInstance.h"
#include "params/ParamManager.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/PhysicsWorld.h"
#include "physics/SimpleBody.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "scene/Octree.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

constexpr float STEP = 1.0f / 60.0f;
constexpr int STEPS_PER_RUN = 240;
const CXForm BUGGY_START(C3DVector(0, -5, 0.23f));
const C3DVector BALL_START(-5, 20, 0.3f);

double g_clock = 0.0;
float Clock()
{
    return float(g_clock);
}

struct Scene
{
    Scene()
    {
        m_params.RegisterBasicTypes();
        SetWorldDataSet(&m_dataSet);
        SetCollisionCacheClock(Clock);
        m_octree.CreateRoot(CBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64)));
        CPhysicsWorldSettings settings;
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        settings.m_hierarchy = &m_octree;
        m_world = CreatePhysicsWorld(&settings);
        m_groundMesh = BuildPhysicsGroundMesh();
        m_groundInstance.Init(m_groundMesh.get(), nullptr, nullptr);
        m_ground = CreateMeshCollision({&m_groundInstance});

        // The buggy as the game makes it: through the body builder, held by a collision object, so
        // that its own shape sits in the hierarchy its rays search.
        m_buggyMesh = BuildPhysicsBuggyMesh((m_folder / "buggy.vconst").c_str());
        m_buggyInstance.Init(m_buggyMesh.get(), nullptr, nullptr);
        m_buggyInstance.SetLocalTransform(BUGGY_START);
        m_buggyInstance.UpdateWorldTransform();
        m_buggy = dynamic_cast<CVehicleBody*>(
            CSimulation::CreateBodyFromMesh(&m_buggyInstance, nullptr, &m_dataSet));
        m_buggyObject = new CCollisionObject();
        m_buggyObject->SetCollisionBody(m_buggy);

        CSimpleBodyDesc desc;
        desc.m_initialTransform = CXForm(BALL_START);
        desc.m_shape = CSimulation::CreateSphereShape(C3DVector(), 0.3f);
        m_ball = new CSimpleBody(desc);
        m_ballObject = new CCollisionObject();
        m_ballObject->SetCollisionBody(m_ball);
    }
    ~Scene()
    {
        DeleteCollisionObject(m_ballObject);
        DeleteCollisionObject(m_buggyObject);
        DeleteCollisionObject(m_ground);
        DestroyPhysicsWorld(m_world);
        SetCollisionCacheClock(nullptr);
        SetWorldDataSet(nullptr);
    }

    void ResetBuggy()
    {
        m_buggy->SetTransform(BUGGY_START);
        m_buggy->SetLinearVelocity(C3DVector());
        m_buggy->SetAngularVelocity(C3DVector());
        for (int i = 0; i < 60; ++i)
            StepBuggy(0.0f, 0.0f);
    }
    void StepBuggy(float throttle, float steering)
    {
        g_clock += STEP;
        m_buggy->SetDriveValues(throttle, steering);
        m_buggy->Step(STEP);
    }
    void ResetBall()
    {
        m_ball->ForgetContacts(nullptr);
        m_ball->PlaceShape(CXForm(BALL_START));
        m_ball->SetVelocity(C3DVector(3, 0, 0));
        m_ball->m_restTimer = 0.0f;
    }

    CParamManager m_params;
    CSourceDataSet m_dataSet;
    test::TempDir m_folder;
    COctree m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::unique_ptr<CShadedMesh> m_groundMesh;
    CMeshInstance m_groundInstance;
    CCollisionObject* m_ground = nullptr;
    std::unique_ptr<CShadedMesh> m_buggyMesh;
    CMeshInstance m_buggyInstance;
    CVehicleBody* m_buggy = nullptr;
    CCollisionObject* m_buggyObject = nullptr;
    CSimpleBody* m_ball = nullptr;
    CCollisionObject* m_ballObject = nullptr;
};

// range(0): 0 standing on its wheels, 1 driving a curve at half throttle.
void BM_VehicleStep(benchmark::State& state)
{
    Scene scene;
    const bool bDriving = state.range(0) != 0;
    scene.ResetBuggy();
    int step = 0;
    for (auto _ : state)
    {
        if (bDriving && ++step % STEPS_PER_RUN == 0)
        {
            state.PauseTiming();
            scene.ResetBuggy();
            state.ResumeTiming();
        }
        scene.StepBuggy(bDriving ? 0.5f : 0.0f, bDriving ? 0.3f : 0.0f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VehicleStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The world's step with one simple body sliding over the same floor.
void BM_SimpleBodyStep(benchmark::State& state)
{
    Scene scene;
    scene.ResetBall();
    int step = 0;
    for (auto _ : state)
    {
        if (++step % STEPS_PER_RUN == 0)
        {
            state.PauseTiming();
            scene.ResetBall();
            state.ResumeTiming();
        }
        g_clock += STEP;
        scene.m_world->Update(STEP);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimpleBodyStep)->Unit(benchmark::kMicrosecond);

} // namespace
