// The physics world's queries over 1,000 bodies in the octree: 10,000 rays through
// CPhysicsWorld::Intersect (short and long, nearest) and 1,000 boxes through GetCollidingBodies,
// each beside a plain loop over every body.
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/CollisionShape.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsWorld.h"
#include "scene/Intersection.h"
#include "scene/Octree.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr int BODIES = 1000;
constexpr int RAYS = 10000;
constexpr int BOXES = 1000;
// Side of the square that holds the bodies and the ray starts, so places run from -200 to 200 on
// each axis.
constexpr float EXTENT = 400.0f;

// Spheres scattered over a 400 m square, a few metres high, in a world over an octree.
class Scene
{
public:
    // Builds everything from one seeded generator, so each benchmark gets the same bodies, rays
    // and boxes. The order counts: the octree gets its root before the world is given its address,
    // and the world exists before the first body is made. Adding or moving a draw from the
    // generator changes everything drawn after it.
    Scene()
    {
        // Large enough for all of the scene: a sphere reaches at most 200 + 3 = 203 from the
        // middle, and a long ray ends at most 200 + 150 = 350 from it.
        m_octree.CreateRoot(CBox(C3DVector(-512, -512, -512), C3DVector(512, 512, 512)));
        CPhysicsWorldSettings settings;
        settings.m_hierarchy = &m_octree;
        m_world = CreatePhysicsWorld(&settings);
        std::mt19937 random(42);
        std::uniform_real_distribution<float> place(-EXTENT / 2, EXTENT / 2);
        std::uniform_real_distribution<float> size(0.5f, 3.0f);
        for (int i = 0; i < BODIES; ++i)
        {
            CRigidBodyDesc desc;
            // Alternates between kinds 0 and 1, 500 bodies of each.
            desc.m_kind = i % 2;
            desc.m_shape = new CSphereCollisionShape(C3DVector(), size(random));
            // The height is a second draw from the size range, independent of the radius. The rays
            // run level at 1.5, so not every sphere can be hit: one of radius 0.5 at height 3 has
            // its lowest point at 2.5, above all of them.
            desc.m_initialTransform = CXForm(C3DVector(place(random), place(random), size(random)));
            auto object = std::make_unique<CCollisionObject>();
            object->SetCollisionBody(new CRigidBody(desc));
            m_objects.push_back(std::move(object));
        }
        for (int i = 0; i < RAYS; ++i)
        {
            const C3DVector start(place(random), place(random), 1.5f);
            const C3DVector direction(place(random), place(random), 0.0f);
            C3DVector unit = direction;
            // Scaled to unit length so that the lengths below are true distances whatever
            // direction was drawn.
            unit.Normalize();
            // Half the rays short (within 20 m), half long.
            const float length = i % 2 ? 15.0f : 150.0f;
            m_rays.emplace_back(start, start + unit * length);
        }
        for (int i = 0; i < BOXES; ++i)
            m_boxes.emplace_back(C3DVector(place(random), place(random), 1.5f), 5.0f);
    }
    // The objects go first, while the world still exists. Left to the member destructors they
    // would outlive it, because members are destroyed only after this body has run. The octree,
    // declared first, is destroyed last.
    ~Scene()
    {
        m_objects.clear();
        DestroyPhysicsWorld(m_world);
    }

    // Returns a fresh RayInfo each time, so flags, bounds and hit data from one query never reach
    // the next.
    RayInfo Ray(int i) const
    {
        RayInfo ray;
        ray.m_start = m_rays[size_t(i)].first;
        ray.m_end = m_rays[size_t(i)].second;
        return ray;
    }

    COctree m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::vector<std::unique_ptr<CCollisionObject>> m_objects;
    std::vector<std::pair<C3DVector, C3DVector>> m_rays;
    std::vector<CBox> m_boxes;
};

const int32_t QUERY_TAG = MakeCollisionTag(COLLISION_GROUP_SIGHT_RAY, 0);

} // namespace

static void BM_WorldIntersect(benchmark::State& state)
{
    // The scene is built outside the timed loop, once for each time the library calls this
    // function.
    Scene scene;
    for (auto _ : state)
    {
        int hits = 0;
        for (int i = 0; i < RAYS; ++i)
        {
            RayInfo ray = scene.Ray(i);
            CCollisionBody* body = nullptr;
            // The fourth argument is true for even i, which are the 150-unit rays, and false for
            // the 15-unit ones.
            hits += scene.m_world->Intersect(ray, &body, QUERY_TAG, i % 2 == 0, true) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * RAYS);
}
BENCHMARK(BM_WorldIntersect)->Unit(benchmark::kMillisecond);

static void BM_LoopIntersect(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        int hits = 0;
        for (int i = 0; i < RAYS; ++i)
        {
            RayInfo ray = scene.Ray(i);
            // The loop fills in by hand what the world query takes as arguments: the tag to ignore
            // and the nearest-hit flag. The bounds are updated last, after the ends are set.
            ray.m_ignoredTag = QUERY_TAG;
            ray.m_flags |= INTERSECT_NEAREST;
            ray.UpdateBounds();
            float best = FLT_MAX;
            for (const auto& object : scene.m_objects)
            {
                // Clears the previous body's hit, so that the m_t read below belongs to this body.
                // It is read only when Intersect returns true.
                ray.m_hit = CIntersectionResult();
                if (object->GetCollisionBody()->GetShape()->Intersect(ray) && ray.m_hit.m_t < best)
                    best = ray.m_hit.m_t;
            }
            // best is still FLT_MAX when nothing was hit, so a miss adds 0, and a ray adds 1 at
            // most however many spheres it meets.
            hits += best <= 1.0f ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * RAYS);
}
BENCHMARK(BM_LoopIntersect)->Unit(benchmark::kMillisecond);

static void BM_WorldCollidingBodies(benchmark::State& state)
{
    Scene scene;
    std::vector<CCollisionBody*> found;
    for (auto _ : state)
    {
        for (const CBox& box : scene.m_boxes)
        {
            // Emptied for each box so that results do not pile up; the vector keeps its capacity,
            // so later boxes rarely allocate.
            found.clear();
            scene.m_world->GetCollidingBodies(box, found, QUERY_TAG);
            benchmark::DoNotOptimize(found.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * BOXES);
}
BENCHMARK(BM_WorldCollidingBodies)->Unit(benchmark::kMillisecond);

static void BM_LoopCollidingBodies(benchmark::State& state)
{
    Scene scene;
    std::vector<CCollisionBody*> found;
    for (auto _ : state)
    {
        for (const CBox& box : scene.m_boxes)
        {
            found.clear();
            for (const auto& object : scene.m_objects)
            {
                CCollisionBody* body = object->GetCollisionBody();
                const int32_t tag = body->GetCollisionTag();
                // A body is kept when its box overlaps, its tag index differs from the query's,
                // and its group's row has the query group's bit set. The shift binds tighter than
                // the &, so the row is shifted first: for a query group of 3, a row of binary 1000
                // becomes 1 and passes. The box test comes first and spares most bodies the tag
                // look-ups.
                if (object->m_box.Overlaps(box) && GetCollisionTagIndex(tag) != GetCollisionTagIndex(QUERY_TAG) &&
                    (GetCollisionGroupRow(GetCollisionTagGroup(tag)) >> GetCollisionTagGroup(QUERY_TAG) & 1u))
                    found.push_back(body);
            }
            benchmark::DoNotOptimize(found.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * BOXES);
}
BENCHMARK(BM_LoopCollidingBodies)->Unit(benchmark::kMillisecond);
