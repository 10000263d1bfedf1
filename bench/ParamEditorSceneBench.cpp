// Scene picking of the parameter editor on the physics test level's ground: PickScenePoint (the
// mouse in the scene view, the camera's pick segment, the ray seam) beside the physics world's own
// Intersect of the same segments.
#include "PhysicsLevel.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "level/ParamEditorScene.h"
#include "mesh/MeshInstance.h"
#include "params/ParamManager.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsWorld.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "scene/ObserverCam.h"
#include "scene/Octree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Size of the ring of views; both benchmarks wrap their index by it, so they cycle through the
// same 64 directions.
constexpr int VIEWS = 64;

// A clock that stands still, so the collision cache sees no time pass between picks.
float Clock()
{
    return 0.0f;
}

// A game world with just a level, one active camera and a draw context, enough for the editor's
// pick to find its view without a window.
class BenchWorld : public CGameWorld
{
public:
    BenchWorld()
    {
        auto& seams = GetWorldSeams();
        // A fixed 800 x 600 screen that ignores the context passed in, so pick segments do not
        // depend on a real display.
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return 800; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return 600; };
        InstallGameLevelSeams();
        Init(nullptr, nullptr, nullptr, false);
        m_sceneDrawContext = &m_context;
        m_camera = new CObserverCam();
        m_levelObject.AddCamera(m_camera);
        m_levelObject.SetActiveCamera(0);
        m_level = &m_levelObject;
    }
    // The context and the level are members, destroyed after this body but before the base class
    // destructor. Clearing the base's pointers here keeps it from seeing objects that are already
    // gone.
    ~BenchWorld() override
    {
        m_level = nullptr;
        m_sceneDrawContext = nullptr;
    }
    CSceneDrawContext m_context;
    CGameLevel m_levelObject;
    CObserverCam* m_camera = nullptr;
};

// The ground in a physics world, a world with a level and a ring of views down onto the floor.
struct Scene
{
    // Members are constructed before this body, so BenchWorld has already called
    // InstallGameLevelSeams when the physics seams are assigned below.
    Scene()
    {
        m_params.RegisterBasicTypes();
        SetCollisionCacheClock(Clock);
        m_octree.CreateRoot(CBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64)));
        CPhysicsWorldSettings settings;
        settings.m_bounds = CBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64));
        // The physics world is given a pointer to the octree, so the octree has to outlive it; the
        // destructor destroys the physics world while the member still exists.
        settings.m_hierarchy = &m_octree;
        m_physics = CreatePhysicsWorld(&settings);
        m_groundMesh = BuildPhysicsGroundMesh();
        m_groundInstance.Init(m_groundMesh.get(), nullptr, nullptr);
        m_ground = CreateMeshCollision({&m_groundInstance});
        auto& physics = GetLevelSeams().physics;
        physics.MakeCollisionTag = [](int32_t group, int32_t index) { return MakeCollisionTag(group, index); };
        // The seam and Intersect order their arguments differently: body comes last here but
        // second there. With no physics world the ray simply reports no hit.
        physics.IntersectRay = [](RayInfo& ray, int32_t tag, bool bLong, bool bNearest, CCollisionBody** body)
        { return GetPhysicsWorld() && GetPhysicsWorld()->Intersect(ray, body, tag, bLong, bNearest); };
        for (int i = 0; i < VIEWS; ++i)
        {
            // The views share an eye 4 units up and differ in angle. View 16 is a quarter turn,
            // 6.283 * 16 / 64 = 1.571, and looks at about (0, 12, 0), roughly 18 degrees below the
            // horizontal.
            const float angle = 6.2831853f * float(i) / float(VIEWS);
            CXForm xform(C3DVector(0, 0, 4));
            xform.LookAt(C3DVector(12.0f * std::cos(angle), 12.0f * std::sin(angle), 0), C3DVector(0, 0, 1));
            m_views.push_back(xform);
        }
    }
    // The collision object goes first, then the world it was made in; the meshes, octree and
    // parameters are members and go after this body.
    ~Scene()
    {
        DeleteCollisionObject(m_ground);
        DestroyPhysicsWorld(m_physics);
        SetCollisionCacheClock(nullptr);
    }
    void View(int i) { m_world.m_camera->m_camera.SetXForm(m_views[size_t(i % VIEWS)]); }

    CParamManager m_params;
    COctree m_octree;
    CPhysicsWorld* m_physics = nullptr;
    std::unique_ptr<CShadedMesh> m_groundMesh;
    CMeshInstance m_groundInstance;
    CCollisionObject* m_ground = nullptr;
    BenchWorld m_world;
    std::vector<CXForm> m_views;
};

// PickScenePoint takes no arguments: it works from the state Scene has set up, so moving the
// camera is what changes the pick. That move is inside the timed loop.
void BM_PickScenePoint(benchmark::State& state)
{
    Scene scene;
    int i = 0;
    for (auto _ : state)
    {
        scene.View(i++);
        benchmark::DoNotOptimize(PickScenePoint());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PickScenePoint);

void BM_PhysicsIntersectSameSegments(benchmark::State& state)
{
    Scene scene;
    // Segments are worked out beforehand from the same views, which leaves only the ray test in
    // the timed loop.
    std::vector<std::pair<C3DVector, C3DVector>> segments;
    for (int i = 0; i < VIEWS; ++i)
    {
        scene.View(i);
        C3DVector start, end;
        GetEditorPickSegment(start, end);
        segments.emplace_back(start, end);
    }
    const int32_t tag = MakeCollisionTag(0, EDITOR_PICK_IGNORED_OBJECT);
    int i = 0;
    for (auto _ : state)
    {
        const auto& segment = segments[size_t(i++ % VIEWS)];
        // A new ray each time, so no hit carries over from the previous segment. UpdateBounds has
        // to follow the assignment of both ends.
        RayInfo ray;
        ray.m_start = segment.first;
        ray.m_end = segment.second;
        ray.UpdateBounds();
        // Called on the world directly, without the seam. By the seam's parameter names the last
        // two arguments mean not long, and nearest hit.
        benchmark::DoNotOptimize(scene.m_physics->Intersect(ray, nullptr, tag, false, true));
        benchmark::DoNotOptimize(ray.m_hit.m_point);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhysicsIntersectSameSegments);

} // namespace
