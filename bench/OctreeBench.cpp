// The octree with 100,000 static and 10,000 dynamic boxes: box collection, view-volume collection
// and nearest ray hits, each beside a brute-force loop over every object, and moving every dynamic
// object once.
#include "scene/Intersection.h"
#include "scene/Octree.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr int kStatics = 100000;
constexpr int kDynamics = 10000;
constexpr float kWorld = 4096.0f;
constexpr int kQueries = 64;

class Box : public CBoundedObject
{
public:
    explicit Box(const CBox& box) { m_box = box; }
};

struct Scene
{
    COctree tree;
    std::vector<std::unique_ptr<Box>> objects;
    std::vector<Box*> dynamics;
    std::vector<CBox> queryBoxes;
    std::vector<RayInfo> rays;
    CPolyhedron view;
    CPolyhedron occlusion;
    CSpatialQueryExpr nodes[3];

    Scene()
    {
        tree.Reset(CBox(C3DVector(0, 0, 0), C3DVector(kWorld, kWorld, kWorld)));
        std::mt19937 engine(11);
        std::uniform_real_distribution<float> at(0, kWorld - 40), staticSize(1, 40), dynamicSize(0.5f, 6);
        for (int i = 0; i < kStatics + kDynamics; ++i)
        {
            const bool bDynamic = i >= kStatics;
            const C3DVector min(at(engine), at(engine), at(engine));
            const float s = bDynamic ? dynamicSize(engine) : staticSize(engine);
            objects.push_back(std::make_unique<Box>(CBox(min, min + C3DVector(s, s * 0.7f, s))));
            objects.back()->m_flags = BOUNDED_RENDERABLE;
            tree.InsertObject(objects.back().get(), bDynamic);
            if (bDynamic)
                dynamics.push_back(objects.back().get());
        }
        std::uniform_real_distribution<float> anywhere(0, kWorld);
        for (int i = 0; i < kQueries; ++i)
        {
            const C3DVector min(at(engine), at(engine), at(engine));
            queryBoxes.push_back(CBox(min, min + C3DVector(100, 100, 100)));
            RayInfo ray;
            ray.m_start = C3DVector(anywhere(engine), anywhere(engine), anywhere(engine));
            ray.m_end = C3DVector(anywhere(engine), anywhere(engine), anywhere(engine));
            ray.m_flags |= INTERSECT_LONG | INTERSECT_NEAREST;
            ray.UpdateBounds();
            rays.push_back(ray);
        }

        // A view pyramid from near a corner, and what an occluder in front of it hides.
        const C3DVector eye(200, 200, 2048);
        const C3DVector viewPoints[] = {eye,
                                        {2500, 1200, 1200},
                                        {2500, 2800, 1200},
                                        {2500, 1200, 2800},
                                        {2500, 2800, 2800},
                                        {1200, 2500, 1200},
                                        {2800, 2500, 2800}};
        view.SetFromPoints(viewPoints, 7);
        const C3DVector hiddenPoints[] = {{800, 800, 1900},   {800, 900, 2100},   {900, 800, 2100},
                                          {900, 900, 1900},   {2400, 2400, 1500}, {2400, 3000, 2600},
                                          {3000, 2400, 2600}, {3000, 3000, 1500}};
        occlusion.SetFromPoints(hiddenPoints, 8);
        nodes[1].Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &view, 0);
        nodes[2].Set(SPATIAL_QUERY_NOT_INSIDE, nullptr, nullptr, &occlusion, 1);
        nodes[0].Set(SPATIAL_QUERY_AND, &nodes[1], &nodes[2], nullptr, 0);
    }
    ~Scene() { tree.Clear(); }
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

void BM_CollectInBox_Octree(benchmark::State& state)
{
    Scene& scene = GetScene();
    size_t found = 0, i = 0;
    for (auto _ : state)
    {
        scene.tree.CollectInBox(scene.queryBoxes[i++ % kQueries], nullptr, 0, 0);
        found += scene.tree.m_resultList.size();
    }
    state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_CollectInBox_Octree);

void BM_CollectInBox_BruteForce(benchmark::State& state)
{
    Scene& scene = GetScene();
    std::vector<CBoundedObject*> list;
    size_t found = 0, i = 0;
    for (auto _ : state)
    {
        const CBox& box = scene.queryBoxes[i++ % kQueries];
        list.clear();
        for (const auto& object : scene.objects)
            if (object->m_box.Overlaps(box))
                list.push_back(object.get());
        found += list.size();
    }
    state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_CollectInBox_BruteForce);

void BM_CollectByQuery_Octree(benchmark::State& state)
{
    Scene& scene = GetScene();
    CSpatialQueryContext& context = GetSpatialQueryContext();
    const uint64_t start = context.m_classifications;
    size_t found = 0;
    for (auto _ : state)
    {
        scene.tree.CollectByQuery(scene.nodes[0], nullptr, BOUNDED_RENDERABLE);
        found = scene.tree.m_resultList.size();
    }
    state.counters["found"] = double(found);
    state.counters["classifications"] =
        double(context.m_classifications - start) / double(state.iterations());
}
BENCHMARK(BM_CollectByQuery_Octree)->Unit(benchmark::kMillisecond);

void BM_CollectByQuery_BruteForce(benchmark::State& state)
{
    Scene& scene = GetScene();
    CSpatialQueryContext& context = GetSpatialQueryContext();
    const uint64_t start = context.m_classifications;
    std::vector<CBoundedObject*> list;
    for (auto _ : state)
    {
        list.clear();
        for (const auto& object : scene.objects)
        {
            context.SetCurrent(object.get());
            if (scene.nodes[0].Evaluate())
                list.push_back(object.get());
        }
    }
    state.counters["found"] = double(list.size());
    state.counters["classifications"] =
        double(context.m_classifications - start) / double(state.iterations());
}
BENCHMARK(BM_CollectByQuery_BruteForce)->Unit(benchmark::kMillisecond);

void BM_IntersectRay_Octree(benchmark::State& state)
{
    Scene& scene = GetScene();
    size_t hits = 0, i = 0;
    for (auto _ : state)
    {
        RayInfo ray = scene.rays[i++ % kQueries];
        CBoundedObject* object = nullptr;
        hits += scene.tree.IntersectRay(ray, &object, 0, true, 0);
    }
    state.counters["hit rate"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_IntersectRay_Octree);

void BM_IntersectRay_BruteForce(benchmark::State& state)
{
    Scene& scene = GetScene();
    size_t hits = 0, i = 0;
    for (auto _ : state)
    {
        RayInfo ray = scene.rays[i++ % kQueries];
        float best = FLT_MAX;
        for (const auto& object : scene.objects)
            if (ray.IntersectBox(object->m_box) && ray.m_hit.m_t < best)
                best = ray.m_hit.m_t;
        hits += best < FLT_MAX;
    }
    state.counters["hit rate"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_IntersectRay_BruteForce);

// Every dynamic object moved once, back and forth by a few units.
void BM_MoveEveryDynamicObject(benchmark::State& state)
{
    Scene& scene = GetScene();
    float step = 3.0f;
    for (auto _ : state)
    {
        for (Box* object : scene.dynamics)
        {
            CBox box = object->m_box;
            box.Translate(C3DVector(step, step * 0.5f, -step));
            object->SetBounds(box);
        }
        step = -step;
    }
    state.counters["nodes"] = double(scene.tree.CountNodes(0));
}
BENCHMARK(BM_MoveEveryDynamicObject)->Unit(benchmark::kMillisecond);

} // namespace
