// The octree with 100,000 static and 10,000 dynamic boxes: box collection, view-volume collection
// and nearest ray hits, each beside a brute-force loop over every object, the nearest ray hits also
// beside a plain bounding-volume hierarchy over the same boxes, and moving every dynamic object
// once. Then a smaller scene of 2,483 boxes whose view frustum is collected by the octree beside a
// flat loop testing every box against the frustum's six planes.
#include "scene/Intersection.h"
#include "scene/Octree.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr int kStatics = 100000;
constexpr int kDynamics = 10000;
constexpr float kWorld = 4096.0f;
// The queries and rays are made once and used in turn through a modulo, so each benchmark meets
// the same sequence.
constexpr int kQueries = 64;

class Box : public CBoundedObject
{
public:
    // Sets the bounds directly: the object is in no tree yet, so there is nothing to tell about
    // the change.
    explicit Box(const CBox& box) { m_box = box; }
};

// A level-sized scene: 2,483 static boxes over a 1,024 m square, a camera's view frustum (six
// planes) over part of it, and the frustum's planes for the flat loop.
constexpr int kFrustumBoxes = 2483;

struct FrustumScene
{
    COctree tree;
    std::vector<std::unique_ptr<Box>> objects;
    CPolyhedron frustum;
    CSpatialQueryExpr query;
    std::vector<CPlane> planes;

    FrustumScene()
    {
        // Room for every box below: the largest x is 1000 + 24, and the largest z is 30 + 1.5 * 24
        // = 66.
        tree.Reset(CBox(C3DVector(0, 0, -512), C3DVector(1024, 1024, 512)));
        // A fixed seed, so every run builds the same boxes and timings can be compared.
        std::mt19937 engine(23);
        std::uniform_real_distribution<float> at(0, 1000), height(0, 30), size(1, 24);
        for (int i = 0; i < kFrustumBoxes; ++i)
        {
            const C3DVector min(at(engine), at(engine), height(engine));
            const float s = size(engine);
            objects.push_back(std::make_unique<Box>(CBox(min, min + C3DVector(s, s * 0.8f, s * 1.5f))));
            objects.back()->m_flags = BOUNDED_RENDERABLE;
            tree.InsertObject(objects.back().get(), false);
        }
        // From (60, 80, 20) towards +x +y, 90 degrees across, 60 up and down, 1 to 700 m.
        const C3DVector eye(60, 80, 20);
        const C3DVector forward = C3DVector(1, 0.8f, -0.05f) * (1.0f / C3DVector(1, 0.8f, -0.05f).Length());
        // Perpendicular to forward, as 0.8 * 1 - 1 * 0.8 = 0. Both have unit length, so their
        // cross product needs no scaling.
        const C3DVector right = C3DVector(0.8f, -1, 0) * (1.0f / C3DVector(0.8f, -1, 0).Length());
        const C3DVector up = right.Cross(forward);
        C3DVector points[8];
        int n = 0;
        // The four near corners, then the four far ones. The half width equals the distance, which
        // makes 90 degrees, and 0.577 is about the tangent of 30 degrees, half of the 60. At 700 m
        // the far face reaches 700 to each side and about 404 up and down.
        for (const float distance : {1.0f, 700.0f})
            for (const float u : {-1.0f, 1.0f})
                for (const float v : {-1.0f, 1.0f})
                    points[n++] = eye + forward * distance + right * (u * distance) + up * (v * distance * 0.577f);
        frustum.SetFromPoints(points, 8);
        query.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &frustum, 7);
        // The flat loop gets the planes of the very polyhedron the octree's query uses, so both
        // test the same volume.
        for (const CPolyFace& face : frustum.m_faces)
            planes.push_back(face.m_plane);
    }
    // The tree holds plain pointers to boxes owned by the vector, so it is emptied while they
    // still exist.
    ~FrustumScene() { tree.Clear(); }
};

struct Scene
{
    // Built first, so the big scene's octree is the global hierarchy its moves go through.
    FrustumScene frustumScene;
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
        // A corner is at most 4096 - 40 and a box at most 40 wide, so each box stays inside the
        // tree's bounds.
        std::uniform_real_distribution<float> at(0, kWorld - 40), staticSize(1, 40), dynamicSize(0.5f, 6);
        for (int i = 0; i < kStatics + kDynamics; ++i)
        {
            // The first 100,000 boxes are static and the rest dynamic. The dynamic ones are also
            // listed separately for BM_MoveEveryDynamicObject.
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
            // Both ends are drawn from the whole world, so the rays vary widely in length and
            // direction.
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
        // The root, nodes[0], keeps an object that is not outside the view and also not wholly
        // inside the occluded volume, so a box only partly hidden stays. It is given the addresses
        // of the other two nodes and they those of the polyhedra, all members of this same scene.
        nodes[1].Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &view, 0);
        nodes[2].Set(SPATIAL_QUERY_NOT_INSIDE, nullptr, nullptr, &occlusion, 1);
        nodes[0].Set(SPATIAL_QUERY_AND, &nodes[1], &nodes[2], nullptr, 0);
    }
    // Emptied before the vector that owns the boxes is destroyed.
    ~Scene() { tree.Clear(); }
};

// The peer: a plain bounding-volume hierarchy over the same boxes (median split on the longest axis,
// up to four boxes a leaf), walked front to back with a slab test, stopping at the nearest hit.
class PlainBvh
{
public:
    // Keeps a reference to the boxes, not a copy, so the caller's vector must outlive the
    // hierarchy and stay unchanged. It must not be empty, as Build reads the first box without
    // checking.
    explicit PlainBvh(const std::vector<CBox>& boxes) : m_boxes(boxes)
    {
        m_order.resize(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            m_order[i] = int(i);
        // Build fills a node that already exists, so the root gets its place at index 0 first.
        m_nodes.emplace_back();
        Build(0, 0, int(boxes.size()));
    }

    // The nearest entry parameter of the segment into any box, or FLT_MAX.
    float Nearest(const C3DVector& start, const C3DVector& end) const
    {
        const C3DVector delta = end - start;
        float inverse[3];
        // A segment that doesn't move along an axis gets an infinite inverse. Starting at 5
        // against a slab from 10 to 20, both parameters become +infinity and the box is rejected.
        // Starting at 15 they are infinities of opposite sign and don't limit the range.
        for (int axis = 0; axis < 3; ++axis)
            inverse[axis] = 1.0f / delta[axis];
        float best = FLT_MAX;
        // Each popped inner node pushes at most two children, so the stack grows by at most one
        // entry a level. Halving 110,000 boxes down to leaves of four takes about 15 levels, well
        // within 64.
        int stack[64];
        int top = 0;
        stack[top++] = 0;
        while (top > 0)
        {
            const Node& node = m_nodes[size_t(stack[--top])];
            float t;
            // The box was tested when it was pushed, but best may have dropped since then, and
            // this second test discards nodes that now start too far away.
            if (!Slab(node.m_box, start, inverse, best, t))
                continue;
            if (node.m_count > 0)
            {
                // Slab accepts only an entry below best, so best can only get smaller.
                for (int i = node.m_first; i < node.m_first + node.m_count; ++i)
                    if (Slab(m_boxes[size_t(m_order[size_t(i)])], start, inverse, best, t))
                        best = t;
                continue;
            }
            // The children are tested before being pushed, which keeps missed ones off the stack
            // and gives the entry parameters for their order.
            float tLeft, tRight;
            const bool bLeft = Slab(m_nodes[size_t(node.m_first)].m_box, start, inverse, best, tLeft);
            const bool bRight = Slab(m_nodes[size_t(node.m_first + 1)].m_box, start, inverse, best, tRight);
            if (bLeft && bRight)
            {
                // Nearer child on top.
                const bool bLeftFirst = tLeft <= tRight;
                // The farther child goes in first, so the nearer one is popped next and can lower
                // best before the farther one is tested again.
                stack[top++] = node.m_first + (bLeftFirst ? 1 : 0);
                stack[top++] = node.m_first + (bLeftFirst ? 0 : 1);
            }
            else if (bLeft)
                stack[top++] = node.m_first;
            else if (bRight)
                stack[top++] = node.m_first + 1;
        }
        return best;
    }

private:
    struct Node
    {
        CBox m_box;
        // Leaf: the first box in the order and the count; inner: the left child, count 0.
        int m_first = 0;
        int m_count = 0;
    };

    // Narrows the segment's range 0 to 1 to the part inside the box on all three axes. A segment
    // from x = 0 to 10 has inverse 0.1, so a box from 2 to 4 is crossed from 0.2 to 0.4 and t
    // becomes 0.2. A start inside the box gives 0. An entry equal to the limit is refused, so a
    // tie keeps the earlier hit. t is written even when the result is false.
    static bool Slab(const CBox& box, const C3DVector& start, const float inverse[3], float limit, float& t)
    {
        float near = 0.0f, far = 1.0f;
        for (int axis = 0; axis < 3; ++axis)
        {
            float t0 = (box.m_min[axis] - start[axis]) * inverse[axis];
            float t1 = (box.m_max[axis] - start[axis]) * inverse[axis];
            // A segment running towards lower values meets the maximum side first.
            if (t0 > t1)
                std::swap(t0, t1);
            near = std::max(near, t0);
            far = std::min(far, t1);
        }
        t = near;
        return near <= far && near < limit;
    }

    // Fills node index (already allocated) with the boxes first .. first + count of the order.
    void Build(int index, int first, int count)
    {
        CBox box = m_boxes[size_t(m_order[size_t(first)])];
        for (int i = first + 1; i < first + count; ++i)
        {
            const CBox& other = m_boxes[size_t(m_order[size_t(i)])];
            for (int axis = 0; axis < 3; ++axis)
            {
                box.m_min[axis] = std::min(box.m_min[axis], other.m_min[axis]);
                box.m_max[axis] = std::max(box.m_max[axis], other.m_max[axis]);
            }
        }
        m_nodes[size_t(index)].m_box = box;
        // A leaf's count is never 0, since the halves of a larger range have at least two boxes
        // each. That lets Nearest tell leaves from inner nodes by the count alone.
        if (count <= 4)
        {
            m_nodes[size_t(index)].m_first = first;
            m_nodes[size_t(index)].m_count = count;
            return;
        }
        const C3DVector size = box.GetSize();
        // Equal sizes go to x before y and y before z.
        const int axis = size.x >= size.y && size.x >= size.z ? 0 : size.y >= size.z ? 1 : 2;
        const int half = count / 2;
        // Only puts the median in its place, with smaller centres before it and larger ones after
        // it, which is cheaper than a full sort. Minimum plus maximum is twice the centre and
        // gives the same order without halving.
        std::nth_element(m_order.begin() + first, m_order.begin() + first + half, m_order.begin() + first + count,
                         [&](int a, int b) {
                             return m_boxes[size_t(a)].m_min[axis] + m_boxes[size_t(a)].m_max[axis] <
                                    m_boxes[size_t(b)].m_min[axis] + m_boxes[size_t(b)].m_max[axis];
                         });
        // Children side by side: the left one at m_first, the right one after it.
        const int left = int(m_nodes.size());
        // Adding nodes may move the whole array, so nodes are addressed by index here and no
        // reference is held across these calls.
        m_nodes.emplace_back();
        m_nodes.emplace_back();
        m_nodes[size_t(index)].m_first = left;
        Build(left, first, half);
        // The right half takes the odd box: a count of 5 splits into 2 and 3.
        Build(left + 1, first + half, count - half);
    }

    const std::vector<CBox>& m_boxes;
    std::vector<int> m_order;
    std::vector<Node> m_nodes;
};

Scene& GetScene()
{
    // Built at the first call and shared by all benchmarks that follow. Each one calls this before
    // its timed loop, so the build is not measured.
    static Scene scene;
    return scene;
}

void BM_CollectInBox_Octree(benchmark::State& state)
{
    Scene& scene = GetScene();
    size_t found = 0, i = 0;
    for (auto _ : state)
    {
        // The matches are left in the tree's m_resultList, which is read right after the call.
        scene.tree.CollectInBox(scene.queryBoxes[i++ % kQueries], nullptr, 0, 0);
        found += scene.tree.m_resultList.size();
    }
    // The average per query, because the 64 boxes find different numbers of objects.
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
        // Clearing keeps the capacity, so after the first passes the list no longer allocates.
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
    // The counter is a running total in the shared context, so its value before the loop is
    // subtracted afterwards.
    const uint64_t start = context.m_classifications;
    size_t found = 0;
    for (auto _ : state)
    {
        scene.tree.CollectByQuery(scene.nodes[0], nullptr, BOUNDED_RENDERABLE);
        // The query is the same in each pass, so the last count is enough and no average is
        // needed.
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
            // Evaluate takes no object of its own: it judges the one set here, so this call must
            // come first.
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
        // A copy, because the box test writes its hit into the ray and the same ray comes round
        // again after 64 iterations.
        RayInfo ray = scene.rays[i++ % kQueries];
        float best = FLT_MAX;
        // No early exit is possible: the boxes are in no useful order, so the nearest hit is known
        // only after all of them.
        for (const auto& object : scene.objects)
            if (ray.IntersectBox(object->m_box) && ray.m_hit.m_t < best)
                best = ray.m_hit.m_t;
        hits += best < FLT_MAX;
    }
    state.counters["hit rate"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_IntersectRay_BruteForce);

void BM_IntersectRay_PlainBvh(benchmark::State& state)
{
    Scene& scene = GetScene();
    std::vector<CBox> boxes;
    for (const auto& object : scene.objects)
        boxes.push_back(object->m_box);
    // Built outside the timed loop, so only the walk is measured. The boxes are declared before it
    // and outlive it, as its reference requires.
    const PlainBvh bvh(boxes);
    size_t hits = 0, i = 0;
    for (auto _ : state)
    {
        // A reference will do here, as Nearest only reads the two end points.
        const RayInfo& ray = scene.rays[i++ % kQueries];
        hits += bvh.Nearest(ray.m_start, ray.m_end) < FLT_MAX;
    }
    state.counters["hit rate"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_IntersectRay_PlainBvh);

// Every dynamic object moved once, back and forth by a few units.
void BM_MoveEveryDynamicObject(benchmark::State& state)
{
    Scene& scene = GetScene();
    float step = 3.0f;
    for (auto _ : state)
    {
        for (Box* object : scene.dynamics)
        {
            // Changes a copy and hands it to SetBounds, so the object's place in the tree follows
            // the move. Editing m_box in place would leave the tree unaware of it.
            CBox box = object->m_box;
            box.Translate(C3DVector(step, step * 0.5f, -step));
            object->SetBounds(box);
        }
        // The next pass takes every object back, so they don't drift across the world however many
        // iterations run.
        step = -step;
    }
    // Counted after the loop, so it shows the tree as the moves left it.
    state.counters["nodes"] = double(scene.tree.CountNodes(0));
}
BENCHMARK(BM_MoveEveryDynamicObject)->Unit(benchmark::kMillisecond);

void BM_FrustumCollect_Octree(benchmark::State& state)
{
    // This scene has its own tree and boxes, so the moves in BM_MoveEveryDynamicObject don't
    // change them.
    FrustumScene& scene = GetScene().frustumScene;
    size_t found = 0;
    for (auto _ : state)
    {
        scene.tree.CollectByQuery(scene.query, nullptr, BOUNDED_RENDERABLE);
        found = scene.tree.m_resultList.size();
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_FrustumCollect_Octree)->Unit(benchmark::kMicrosecond);

// Every box against the six planes: outside as soon as its nearest corner to a plane lies beyond it.
void BM_FrustumCollect_FlatPlanes(benchmark::State& state)
{
    FrustumScene& scene = GetScene().frustumScene;
    std::vector<CBoundedObject*> list;
    for (auto _ : state)
    {
        list.clear();
        for (const auto& object : scene.objects)
        {
            const CBox& box = object->m_box;
            bool bOutside = false;
            for (const CPlane& plane : scene.planes)
            {
                // The normals point out of the frustum, so the corner with the smallest value
                // along the normal is the last to leave. For the normal (1, 0, 0) with m_d -10, a
                // box whose minimum x is 12 gives 12 - 10 = 2 and is outside, while one from 8 to
                // 14 gives -2 and is kept.
                const float x = plane.m_normal.x > 0 ? box.m_min.x : box.m_max.x;
                const float y = plane.m_normal.y > 0 ? box.m_min.y : box.m_max.y;
                const float z = plane.m_normal.z > 0 ? box.m_min.z : box.m_max.z;
                if (plane.m_normal.x * x + plane.m_normal.y * y + plane.m_normal.z * z + plane.m_d > 0)
                {
                    bOutside = true;
                    break;
                }
            }
            // Kept unless a single plane rules it out, so a box beyond an edge or corner of the
            // frustum can still be counted.
            if (!bOutside)
                list.push_back(object.get());
        }
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["found"] = double(list.size());
}
BENCHMARK(BM_FrustumCollect_FlatPlanes)->Unit(benchmark::kMicrosecond);

} // namespace
