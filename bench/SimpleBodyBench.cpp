// Simple bodies: a world step of 100, 1,000 and 10,000 balls falling onto a floor and each other,
// whose moves find their candidates through the octree, beside a brute-force step that sweeps each
// ball against every leaf of every body and a plain uniform-grid step (the same body step, its
// candidates from a grid of the balls, with no hierarchy at all); and the candidate collection
// alone, per body. The scene is put back to its start every 120 steps (outside the timing), so a
// step is the average over the first two seconds of the drop: falling, landing and piling up.
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/CollisionShape.h"
#include "physics/PhysicsWorld.h"
#include "physics/SimpleBody.h"
#include "scene/Intersection.h"
#include "scene/Octree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr float STEP = 1.0f / 60.0f;
constexpr int STEPS_PER_DROP = 120;
constexpr float RADIUS = 0.3f;
constexpr float SPACING = 1.0f;

class Scene
{
public:
    explicit Scene(int balls)
    {
        m_octree.CreateRoot(CBox(C3DVector(-512, -512, -512), C3DVector(512, 512, 512)));
        CPhysicsWorldSettings settings;
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        settings.m_hierarchy = &m_octree;
        m_world = CreatePhysicsWorld(&settings);

        auto* floor = new CContainerShape();
        auto* triangle = new CPolygonCollsionShape();
        triangle->Set(C3DVector(-400, -400, 0), C3DVector(400, -400, 0), C3DVector(0, 400, 0), C3DVector(0, 0, 1),
                      nullptr, 0, 0);
        floor->AddChildren({triangle});
        CRigidBodyDesc floorDesc;
        floorDesc.m_kind = 0;
        floorDesc.m_shape = floor;
        Add(new CRigidBody(floorDesc));

        // Columns on a square grid, four balls high, each a little off the column so they collide.
        const int side = std::max(1, int(std::ceil(std::sqrt(float(balls) / 4.0f))));
        std::mt19937 random(7);
        std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
        for (int i = 0; i < balls; ++i)
        {
            const int column = i / 4;
            const C3DVector place(float(column % side) * SPACING - float(side) * SPACING / 2 + jitter(random),
                                  float(column / side) * SPACING - float(side) * SPACING / 2 + jitter(random),
                                  1.0f + float(i % 4) * 0.8f);
            CSimpleBodyDesc desc;
            desc.m_shape = new CSphereCollisionShape(C3DVector(), RADIUS);
            desc.m_initialTransform = CXForm(place);
            auto* ball = new CSimpleBody(desc);
            Add(ball);
            m_balls.push_back(ball);
            m_starts.push_back(place);
            m_startVelocities.emplace_back(jitter(random), jitter(random), 0.0f);
        }
        Reset();
    }
    ~Scene()
    {
        m_objects.clear();
        DestroyPhysicsWorld(m_world);
    }

    void Reset()
    {
        for (size_t i = 0; i < m_balls.size(); ++i)
        {
            CSimpleBody* ball = m_balls[i];
            ball->ForgetContacts(nullptr);
            ball->PlaceShape(CXForm(m_starts[i]));
            ball->SetVelocity(m_startVelocities[i]);
            ball->m_restTimer = 0.0f;
        }
    }

    // Every leaf of every body, for the brute-force step.
    std::vector<std::pair<CCollisionBody*, QZCollisionShape*>> AllLeaves()
    {
        std::vector<std::pair<CCollisionBody*, QZCollisionShape*>> out;
        const CBox everything(C3DVector(-1e6f, -1e6f, -1e6f), C3DVector(1e6f, 1e6f, 1e6f));
        for (const auto& object : m_objects)
        {
            CCollisionBody* body = object->GetCollisionBody();
            std::vector<QZCollisionShape*> leaves;
            body->GetShape()->CollectShapesInBox(everything, leaves);
            for (QZCollisionShape* leaf : leaves)
                out.emplace_back(body, leaf);
        }
        return out;
    }

    COctree m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::vector<std::unique_ptr<CCollisionObject>> m_objects;
    std::vector<CSimpleBody*> m_balls;
    std::vector<C3DVector> m_starts;
    std::vector<C3DVector> m_startVelocities;

private:
    void Add(CCollisionBody* body)
    {
        m_objects.push_back(std::make_unique<CCollisionObject>());
        m_objects.back()->SetCollisionBody(body);
    }
};

void BM_WorldStep(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    int step = 0;
    for (auto _ : state)
    {
        if (++step % STEPS_PER_DROP == 0)
        {
            state.PauseTiming();
            scene.Reset();
            state.ResumeTiming();
        }
        scene.m_world->Update(STEP);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same body step, but every move sweeps against every leaf of the scene, stamped afresh.
void BruteForceMove(CPhysicsWorld& world, CSimpleBody* body, float dt,
                    std::vector<std::pair<CCollisionBody*, QZCollisionShape*>>& leaves, uint16_t& stamp)
{
    ++stamp;
    for (auto& candidate : leaves)
        candidate.second->m_passStamp = stamp;
    bool bFirst = true;
    bool bFree = false;
    for (int sweeps = 0; sweeps < 64; ++sweeps)
    {
        CXForm target = body->GetTransform();
        target.m_position = target.m_position + body->m_velocity * dt;
        GenericIntersection* sweep = body->GetShape()->GetSweepQuery(target);
        sweep->m_ignoredTag = body->GetCollisionTag();
        if (!bFirst && sweep->m_length < 0.01f)
            break;
        CSimpleContact* contact = world.FindFirstHit(body, *sweep, leaves, stamp);
        if (!contact)
        {
            body->PlaceShape(target);
            bFree = true;
            break;
        }
        const float moved = dt * sweep->m_hit.m_t;
        CXForm advanced = body->GetTransform();
        advanced.m_position = advanced.m_position + body->m_velocity * moved;
        body->PlaceShape(advanced);
        world.ApplyCollisionResponse(body, contact);
        dt -= moved;
        bFirst = false;
    }
    world.PushOut(body, dt, bFree);
}

void BM_BruteForceStep(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    auto leaves = scene.AllLeaves();
    uint16_t stamp = 0x8000;
    int step = 0;
    for (auto _ : state)
    {
        if (++step % STEPS_PER_DROP == 0)
        {
            state.PauseTiming();
            scene.Reset();
            state.ResumeTiming();
        }
        for (CSimpleBody* ball : scene.m_balls)
        {
            ball->ValidateContacts();
            ball->Integrate(STEP);
            ball->UpdateRestTimer(STEP);
            if (ball->IsActive())
                BruteForceMove(*scene.m_world, ball, STEP, leaves, stamp);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The peer broad phase: balls by the cell of their centre in a plain uniform grid of 1 m cells (a
// ball is 0.6 m across), kept up to date after each move; the floor is always a candidate.
class BallGrid
{
public:
    static constexpr float CELL = 1.0f;
    static constexpr int SIDE = 160;
    static constexpr int LAYERS = 48;
    static constexpr float ORIGIN_XY = -80.0f;
    static constexpr float ORIGIN_Z = -8.0f;

    explicit BallGrid(const std::vector<CSimpleBody*>& balls) : m_balls(balls), m_cells(SIDE * SIDE * LAYERS)
    {
        m_cellOf.assign(balls.size(), -1);
        m_slot.assign(balls.size(), 0);
        for (size_t i = 0; i < balls.size(); ++i)
            Update(int(i));
    }

    void Update(int ball)
    {
        const int cell = CellOf(m_balls[size_t(ball)]->GetTransform().m_position);
        if (cell == m_cellOf[size_t(ball)])
            return;
        if (m_cellOf[size_t(ball)] >= 0)
        {
            std::vector<int>& old = m_cells[size_t(m_cellOf[size_t(ball)])];
            const int slot = m_slot[size_t(ball)];
            old[size_t(slot)] = old.back();
            m_slot[size_t(old[size_t(slot)])] = slot;
            old.pop_back();
        }
        m_cellOf[size_t(ball)] = cell;
        m_slot[size_t(ball)] = int(m_cells[size_t(cell)].size());
        m_cells[size_t(cell)].push_back(ball);
    }

    // Balls whose box overlaps the box; a ball's centre lies within half a ball of its box.
    template <typename Visit> void ForEachInBox(const CBox& box, Visit visit) const
    {
        const float reach = RADIUS;
        const int x0 = Clamp(int(std::floor((box.m_min.x - reach - ORIGIN_XY) / CELL)), SIDE);
        const int x1 = Clamp(int(std::floor((box.m_max.x + reach - ORIGIN_XY) / CELL)), SIDE);
        const int y0 = Clamp(int(std::floor((box.m_min.y - reach - ORIGIN_XY) / CELL)), SIDE);
        const int y1 = Clamp(int(std::floor((box.m_max.y + reach - ORIGIN_XY) / CELL)), SIDE);
        const int z0 = Clamp(int(std::floor((box.m_min.z - reach - ORIGIN_Z) / CELL)), LAYERS);
        const int z1 = Clamp(int(std::floor((box.m_max.z + reach - ORIGIN_Z) / CELL)), LAYERS);
        for (int z = z0; z <= z1; ++z)
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    for (int ball : m_cells[size_t((z * SIDE + y) * SIDE + x)])
                        visit(ball);
    }

private:
    static int Clamp(int i, int n) { return std::min(std::max(i, 0), n - 1); }
    static int CellOf(const C3DVector& p)
    {
        const int x = Clamp(int(std::floor((p.x - ORIGIN_XY) / CELL)), SIDE);
        const int y = Clamp(int(std::floor((p.y - ORIGIN_XY) / CELL)), SIDE);
        const int z = Clamp(int(std::floor((p.z - ORIGIN_Z) / CELL)), LAYERS);
        return (z * SIDE + y) * SIDE + x;
    }

    const std::vector<CSimpleBody*>& m_balls;
    std::vector<std::vector<int>> m_cells;
    std::vector<int> m_cellOf;
    std::vector<int> m_slot;
};

// The same body step with the grid's candidates: collected for the first sweep's box grown by 0.1,
// again whenever a later sweep leaves that box.
void GridMove(CPhysicsWorld& world, CSimpleBody* body, float dt, const BallGrid& grid,
              const std::vector<CSimpleBody*>& balls, CCollisionBody* floor,
              std::vector<std::pair<CCollisionBody*, QZCollisionShape*>>& candidates,
              std::vector<QZCollisionShape*>& leaves, uint16_t& stamp)
{
    ++stamp;
    CBox cached;
    bool bCached = false;
    bool bFirst = true;
    bool bFree = false;
    for (int sweeps = 0; sweeps < 64; ++sweeps)
    {
        CXForm target = body->GetTransform();
        target.m_position = target.m_position + body->m_velocity * dt;
        GenericIntersection* sweep = body->GetShape()->GetSweepQuery(target);
        sweep->m_ignoredTag = body->GetCollisionTag();
        if (!bFirst && sweep->m_length < 0.01f)
            break;
        if (!bCached || !cached.ContainsBox(sweep->m_bounds))
        {
            cached = sweep->m_bounds;
            cached.Expand(C3DVector(0.1f, 0.1f, 0.1f));
            bCached = true;
            candidates.clear();
            auto take = [&](CCollisionBody* other) {
                leaves.clear();
                other->GetShape()->CollectShapesInBox(cached, leaves);
                for (QZCollisionShape* leaf : leaves)
                {
                    leaf->m_passStamp = stamp;
                    candidates.emplace_back(other, leaf);
                }
            };
            take(floor);
            grid.ForEachInBox(cached, [&](int ball) { take(balls[size_t(ball)]); });
        }
        CSimpleContact* contact = world.FindFirstHit(body, *sweep, candidates, stamp);
        if (!contact)
        {
            body->PlaceShape(target);
            bFree = true;
            break;
        }
        const float moved = dt * sweep->m_hit.m_t;
        CXForm advanced = body->GetTransform();
        advanced.m_position = advanced.m_position + body->m_velocity * moved;
        body->PlaceShape(advanced);
        world.ApplyCollisionResponse(body, contact);
        dt -= moved;
        bFirst = false;
    }
    world.PushOut(body, dt, bFree);
}

void BM_UniformGridStep(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    // Out of the hierarchy: the balls' moves only store their boxes.
    scene.m_octree.Clear();
    CCollisionBody* floor = scene.m_objects.front()->GetCollisionBody();
    BallGrid grid(scene.m_balls);
    std::vector<std::pair<CCollisionBody*, QZCollisionShape*>> candidates;
    std::vector<QZCollisionShape*> leaves;
    uint16_t stamp = 0x8000;
    int step = 0;
    for (auto _ : state)
    {
        if (++step % STEPS_PER_DROP == 0)
        {
            state.PauseTiming();
            scene.Reset();
            for (size_t i = 0; i < scene.m_balls.size(); ++i)
                grid.Update(int(i));
            state.ResumeTiming();
        }
        for (size_t i = 0; i < scene.m_balls.size(); ++i)
        {
            CSimpleBody* ball = scene.m_balls[i];
            ball->ValidateContacts();
            ball->Integrate(STEP);
            ball->UpdateRestTimer(STEP);
            if (ball->IsActive())
            {
                GridMove(*scene.m_world, ball, STEP, grid, scene.m_balls, floor, candidates, leaves, stamp);
                grid.Update(int(i));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What a move's first sweep collects: the objects in the sweep's box grown by 0.1, then their leaves
// in it. Items are bodies, so the rate is per body.
void BM_CandidateCollection(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    // A moment into the drop, so the balls are falling past each other.
    for (int i = 0; i < 20; ++i)
        scene.m_world->Update(STEP);
    std::vector<QZCollisionShape*> leaves;
    std::vector<std::pair<CCollisionBody*, QZCollisionShape*>> candidates;
    size_t collected = 0;
    for (auto _ : state)
    {
        for (CSimpleBody* ball : scene.m_balls)
        {
            CXForm target = ball->GetTransform();
            target.m_position = target.m_position + ball->m_velocity * STEP;
            CBox box = ball->GetShape()->GetSweepQuery(target)->m_bounds;
            box.Expand(C3DVector(0.1f, 0.1f, 0.1f));
            candidates.clear();
            scene.m_octree.CollectInBox(box, nullptr, PHYSICS_OBJECT_MASK, 0);
            for (CBoundedObject* object : scene.m_octree.m_resultList)
            {
                auto* holder = static_cast<CCollisionObject*>(object);
                CCollisionBody* body = holder->GetCollisionBody();
                leaves.clear();
                body->GetShape()->CollectShapesInBox(box, leaves);
                for (QZCollisionShape* leaf : leaves)
                    candidates.emplace_back(body, leaf);
            }
            collected += candidates.size();
        }
        benchmark::DoNotOptimize(collected);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["candidates/body"] =
        benchmark::Counter(double(collected) / double(state.iterations() * state.range(0)));
}

} // namespace

// The world and grid steps run one whole drop each, so both average the same falling, landing and
// piling up.
BENCHMARK(BM_WorldStep)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(STEPS_PER_DROP)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteForceStep)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UniformGridStep)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(STEPS_PER_DROP)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CandidateCollection)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
