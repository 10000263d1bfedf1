// The octree's searches over its compact copy against brute force over every object and against the
// same searches walking the nodes: nearest and first hits of rays and beams (from inside boxes, along
// axes, on node planes), and view-volume collections in the walk's order, over statics across node
// borders and outside the root, dynamics moved while the copy stays current, and static moves that
// make it stale.
#include "scene/Octree.h"

#include "scene/Intersection.h"
#include "scene/OctreeTestSupport.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{

using test::BoxObject;

constexpr uint32_t SELECTED = 0x8;
const CBox ROOT(C3DVector(-256, -256, -256), C3DVector(256, 256, 256));

class CompactScene
{
public:
    CompactScene() : m_random(4242)
    {
        m_tree.CreateRoot(ROOT);
        for (int i = 0; i < 1500; ++i)
            Add(RandomBox(), i % 5 == 0);
    }
    // The objects die first: the tree lets go of them before, whichever tree is the global one.
    ~CompactScene() { m_tree.Clear(); }

    float Uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(m_random); }
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    // A multiple of the depth-4 node side: a node plane at some depth.
    float Plane() { return float(Below(17) - 8) * 32.0f; }

    CBox RandomBox()
    {
        const int kind = Below(10);
        C3DVector min(Uniform(-250, 240), Uniform(-250, 240), Uniform(-250, 240));
        C3DVector size(Uniform(0.5f, 12), Uniform(0.5f, 12), Uniform(0.5f, 12));
        if (kind == 0)
            min[Below(3)] = Plane() - size[0] * 0.5f; // across a node plane
        else if (kind == 1)
            min[Below(3)] = Plane(); // a face on a node plane
        else if (kind == 2)
            min[Below(3)] = Uniform(250, 300); // partly or wholly outside the root
        else if (kind == 3)
            size = C3DVector(Uniform(30, 90), Uniform(1, 4), Uniform(30, 90)); // over many nodes
        else if (kind == 4)
            size[Below(3)] = 0.0f; // flat
        return CBox(min, min + size);
    }

    void Add(const CBox& box, bool bDynamic)
    {
        m_objects.push_back(std::make_unique<BoxObject>(box, Below(3) ? SELECTED : 0u));
        m_tree.InsertObject(m_objects.back().get(), bDynamic);
    }

    BoxObject& Any() { return *m_objects[size_t(Below(int(m_objects.size())))]; }
    BoxObject& AnyStatic()
    {
        for (;;)
            if (BoxObject& object = Any(); object.IsStatic())
                return object;
    }
    BoxObject& AnyDynamic()
    {
        for (;;)
            if (BoxObject& object = Any(); !object.IsStatic())
                return object;
    }

    // A segment from a random start: inside a box, along an axis, within a node plane, or anywhere.
    void RandomSegment(RayInfo& ray)
    {
        ray.m_start = C3DVector(Uniform(-300, 300), Uniform(-300, 300), Uniform(-300, 300));
        ray.m_end = C3DVector(Uniform(-300, 300), Uniform(-300, 300), Uniform(-300, 300));
        const int axis = Below(3);
        switch (Below(6))
        {
        case 0:
            ray.m_start = Any().m_box.GetCenter();
            break;
        case 1:
            ray.m_end = ray.m_start;
            ray.m_end[axis] = Uniform(-300, 300);
            break;
        case 2:
            ray.m_start[axis] = ray.m_end[axis] = Plane();
            break;
        case 3:
            // Along an edge line of a box.
            ray.m_start = Any().m_box.m_max;
            ray.m_end = ray.m_start;
            ray.m_end[axis] -= 200.0f;
            break;
        default:
            break;
        }
        ray.UpdateBounds();
    }

    std::mt19937 m_random;
    COctree m_tree;
    std::vector<std::unique_ptr<BoxObject>> m_objects;
};

// Collects until the tree makes its compact copy: the last list from a node walk, and the first
// from the copy, which must have classified as many boxes.
void CollectBothWays(COctree& tree, CSpatialQueryExpr& query, uint32_t mask, std::vector<CBoundedObject*>& walked,
                     std::vector<CBoundedObject*>& fast)
{
    ASSERT_FALSE(tree.HasCompactCopy());
    CSpatialQueryContext& context = GetSpatialQueryContext();
    uint64_t walkClassifications = 0;
    for (int i = 0; i < 100000; ++i)
    {
        std::vector<CBoundedObject*> list;
        const uint64_t start = context.m_classifications;
        tree.CollectByQuery(query, &list, mask);
        const uint64_t classifications = context.m_classifications - start;
        if (tree.HasCompactCopy())
        {
            ASSERT_GT(i, 0);
            fast = list;
            EXPECT_EQ(classifications, walkClassifications);
            return;
        }
        walked = list;
        walkClassifications = classifications;
    }
    FAIL() << "no compact copy made";
}

struct Hit
{
    bool bHit = false;
    CBoundedObject* object = nullptr;
    CIntersectionResult result;
};

Hit Search(COctree& tree, RayInfo& ray, uint32_t mask, bool bNearest, bool bWalkNodes)
{
    ray.m_hit = CIntersectionResult();
    if (bWalkNodes)
        tree.RecordNextWalk();
    Hit hit;
    hit.bHit = tree.IntersectRay(ray, &hit.object, mask, bNearest, 0);
    hit.result = ray.m_hit;
    return hit;
}

void ExpectSameHit(const Hit& a, const Hit& b)
{
    ASSERT_EQ(a.bHit, b.bHit);
    ASSERT_EQ(a.object, b.object);
    EXPECT_EQ(a.result.m_t, b.result.m_t);
    EXPECT_EQ(a.result.m_point, b.result.m_point);
    EXPECT_EQ(a.result.m_normal, b.result.m_normal);
}

// Every object of the tree tested on its own: the hit must be one of them, and a nearest hit one at
// the least parameter.
void ExpectBruteForceAgrees(CompactScene& scene, RayInfo& ray, uint32_t mask, bool bNearest, const Hit& hit)
{
    float least = FLT_MAX;
    for (const auto& object : scene.m_objects)
        if (object->IsInHierarchy() && CSpacialHeirarchy::Qualifies(*object, mask) &&
            ray.IntersectBox(object->m_box))
            least = std::min(least, ray.m_hit.m_t);
    ASSERT_EQ(hit.bHit, least < FLT_MAX);
    if (!hit.bHit)
        return;
    ASSERT_TRUE(hit.object->IsInHierarchy() && CSpacialHeirarchy::Qualifies(*hit.object, mask));
    ASSERT_TRUE(ray.IntersectBox(hit.object->m_box));
    EXPECT_EQ(hit.result.m_t, ray.m_hit.m_t);
    EXPECT_EQ(hit.result.m_point, ray.m_hit.m_point);
    if (bNearest)
    {
        EXPECT_EQ(hit.result.m_t, least);
    }
}

TEST(OctreeCompact, RayHitsAreThoseOfTheNodeWalkAndOfBruteForce)
{
    CompactScene scene;
    int compactSearches = 0, movedHits = 0;
    for (int round = 0; round < 30; ++round)
    {
        // Dynamic moves keep the copy unless they change the shape; a static move makes it stale.
        const bool bCopyBefore = scene.m_tree.HasCompactCopy();
        std::vector<BoxObject*> moved;
        for (int i = 0; i < 30; ++i)
        {
            BoxObject& object = scene.AnyDynamic();
            CBox box = object.m_box;
            box.Translate(C3DVector(scene.Uniform(-20, 20), scene.Uniform(-20, 20), scene.Uniform(-20, 20)));
            object.SetBounds(box);
            moved.push_back(&object);
        }
        const bool bCopyKept = bCopyBefore && scene.m_tree.HasCompactCopy();
        if (round % 3 == 2)
            scene.AnyStatic().SetBounds(scene.RandomBox());

        for (int i = 0; i < 150; ++i)
        {
            BeamInfo beam;
            beam.m_radius = scene.Uniform(0.1f, 3.0f);
            RayInfo plain;
            RayInfo& ray = i % 4 == 0 ? static_cast<RayInfo&>(beam) : plain;
            scene.RandomSegment(ray);
            if (i % 3 == 0)
            {
                // Towards a dynamic object moved since the copy was made.
                ray.m_end = moved[size_t(i) % moved.size()]->m_box.GetCenter();
                ray.UpdateBounds();
            }
            const uint32_t mask = scene.Below(2) ? SELECTED : 0u;
            for (const bool bNearest : {true, false})
            {
                SCOPED_TRACE(::testing::Message() << "round " << round << ", segment " << i
                                                  << (bNearest ? " nearest" : " first"));
                const Hit fast = Search(scene.m_tree, ray, mask, bNearest, false);
                compactSearches += scene.m_tree.HasCompactCopy();
                const Hit walked = Search(scene.m_tree, ray, mask, bNearest, true);
                ExpectSameHit(fast, walked);
                ExpectBruteForceAgrees(scene, ray, mask, bNearest, fast);
                movedHits += bCopyKept && std::find(moved.begin(), moved.end(), walked.object) != moved.end();
            }
        }
    }
    // Many searches read the copy (the rest walked the nodes after a change until it was made
    // again), many of them hitting objects moved while it stayed.
    EXPECT_GT(compactSearches, 30 * 150 * 2 / 4);
    EXPECT_GT(movedHits, 100);
}

// A view volume like a camera's: eight corners of a truncated pyramid.
CPolyhedron RandomFrustum(CompactScene& scene)
{
    const C3DVector eye(scene.Uniform(-300, 300), scene.Uniform(-300, 300), scene.Uniform(-300, 300));
    C3DVector forward(scene.Uniform(-1, 1), scene.Uniform(-1, 1), scene.Uniform(-1, 1));
    if (scene.Below(4) == 0)
        forward = C3DVector(0, 0, 0), forward[scene.Below(3)] = 1.0f; // along an axis
    forward = forward * (1.0f / std::max(forward.Length(), 1e-3f));
    C3DVector side =
        std::fabs(forward.z) < 0.9f ? forward.Cross(C3DVector(0, 0, 1)) : forward.Cross(C3DVector(1, 0, 0));
    side = side * (1.0f / side.Length());
    const C3DVector up = side.Cross(forward);
    const float width = scene.Uniform(0.2f, 1.5f), height = scene.Uniform(0.2f, 1.0f);
    const float nearDistance = scene.Uniform(0.5f, 20), farDistance = scene.Uniform(60, 700);
    C3DVector points[8];
    int n = 0;
    for (const float distance : {nearDistance, farDistance})
        for (const float u : {-1.0f, 1.0f})
            for (const float v : {-1.0f, 1.0f})
                points[n++] = eye + forward * distance + side * (u * width * distance) + up * (v * height * distance);
    CPolyhedron frustum;
    EXPECT_TRUE(frustum.SetFromPoints(points, 8));
    return frustum;
}

TEST(OctreeCompact, ViewCollectionsKeepTheNodeWalksOrderAndFindWhatEachObjectAnswers)
{
    CompactScene scene;
    CSpatialQueryContext& context = GetSpatialQueryContext();
    int compared = 0, compactCollections = 0;
    for (int round = 0; round < 60; ++round)
    {
        for (int i = 0; i < 10; ++i)
        {
            BoxObject& object = scene.Any();
            if (!object.IsStatic())
            {
                CBox box = object.m_box;
                box.Translate(C3DVector(scene.Uniform(-20, 20), scene.Uniform(-20, 20), scene.Uniform(-20, 20)));
                object.SetBounds(box);
            }
        }
        // A static move: collections walk the nodes until the copy is made again.
        scene.AnyStatic().SetBounds(scene.RandomBox());

        // The view, what an occluder hides, and both as the visibility network joins them.
        CPolyhedron frustum = RandomFrustum(scene);
        C3DVector corners[8];
        const CBox hidden = scene.RandomBox();
        const CBox occluded(hidden.m_min, hidden.m_max + C3DVector(1, 1, 1) * scene.Uniform(20, 200));
        for (int i = 0; i < 8; ++i)
            corners[i] = occluded.GetCornerByIndex(i);
        CPolyhedron occluder;
        ASSERT_TRUE(occluder.SetFromPoints(corners, 8));
        CSpatialQueryExpr parts[3];
        parts[1].Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &frustum, 3);
        parts[2].Set(SPATIAL_QUERY_NOT_INSIDE, nullptr, nullptr, &occluder, 4);
        parts[0].Set(SPATIAL_QUERY_AND, &parts[1], &parts[2], nullptr, 0);
        CSpatialQueryExpr& query = parts[round % 3];
        const uint32_t mask = scene.Below(2) ? SELECTED : 0u;
        SCOPED_TRACE(::testing::Message() << "round " << round);
        std::vector<CBoundedObject*> walked, fast;
        ASSERT_NO_FATAL_FAILURE(CollectBothWays(scene.m_tree, query, mask, walked, fast));
        ASSERT_EQ(fast, walked);
        compared += !fast.empty();
        for (CSpatialQueryExpr& part : parts)
            EXPECT_EQ(part.m_cachedResult, SPATIAL_RESULT_UNKNOWN);

        // More volumes over the same copy, each against every object on its own.
        for (int i = 0; i < 6; ++i)
        {
            CPolyhedron other = RandomFrustum(scene);
            CSpatialQueryExpr view;
            view.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &other, 3);
            compactCollections += scene.m_tree.HasCompactCopy();
            scene.m_tree.CollectByQuery(view, nullptr, mask);
            const std::vector<CBoundedObject*>& found = scene.m_tree.m_resultList;
            // The root holds what lies outside it: a root outside the volume hides those, a root
            // inside it gives them all.
            const int root = other.ClassifyBox(ROOT, false, nullptr);
            std::set<CBoundedObject*> expected;
            for (const auto& object : scene.m_objects)
            {
                context.SetCurrent(object.get());
                if (CSpacialHeirarchy::Qualifies(*object, mask) && root != -1 && (root == 1 || view.Evaluate()))
                    expected.insert(object.get());
            }
            EXPECT_EQ(std::set<CBoundedObject*>(found.begin(), found.end()), expected);
            EXPECT_EQ(std::set<CBoundedObject*>(found.begin(), found.end()).size(), found.size());
            EXPECT_TRUE(context.m_resetList.empty());
            // Dynamic moves in between keep the copy current when the shape stays.
            BoxObject& object = scene.Any();
            if (!object.IsStatic())
            {
                CBox box = object.m_box;
                box.Translate(C3DVector(scene.Uniform(-5, 5), scene.Uniform(-5, 5), scene.Uniform(-5, 5)));
                object.SetBounds(box);
            }
        }
    }
    EXPECT_GT(compared, 40);
    EXPECT_GT(compactCollections, 60 * 6 / 2);
}

// Node boxes' hints in the slot, in the same pre-order over both trees (built alike).
void ExpectSameNodeHints(COctreeNode* a, COctreeNode* b, int slot, int& nodes)
{
    ASSERT_EQ(a->GetExistingChildMask(), b->GetExistingChildMask());
    ASSERT_EQ(a->m_planeHints[slot], b->m_planeHints[slot]) << "node at depth " << a->GetDepth();
    ++nodes;
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
        if (a->m_children[i])
            ExpectSameNodeHints(a->m_children[i], b->m_children[i], slot, nodes);
}

// A fresh tree walks its nodes; its twin, built alike, has made its compact copy (with searches in
// another hint slot). Each kind of leaf over each volume must leave both with the same list, count
// of classifications and hints in every node and object, and nothing cached.
TEST(OctreeCompact, ALeafCollectionLeavesWhatTheNodeWalkLeaves)
{
    CompactScene fast;
    CSpatialQueryContext& context = GetSpatialQueryContext();
    {
        CPolyhedron warm = RandomFrustum(fast);
        CSpatialQueryExpr warmQuery;
        warmQuery.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &warm, 2);
        std::vector<CBoundedObject*> scratch;
        for (int i = 0; i < 100000 && !fast.m_tree.HasCompactCopy(); ++i)
            fast.m_tree.CollectByQuery(warmQuery, &scratch, 0);
    }
    ASSERT_TRUE(fast.m_tree.HasCompactCopy());
    const int32_t kinds[] = {SPATIAL_QUERY_NOT_OUTSIDE, SPATIAL_QUERY_INSIDE, SPATIAL_QUERY_OUTSIDE,
                             SPATIAL_QUERY_NOT_INSIDE};
    int slotsUsed = 0, hintedObjects = 0, nodes = 0;
    for (const int slot : {0, 1, 3, 4, 5, 6, 7})
    {
        SCOPED_TRACE(::testing::Message() << "slot " << slot);
        CompactScene walked;
        ASSERT_EQ(walked.m_objects.size(), fast.m_objects.size());
        ASSERT_FALSE(walked.m_tree.HasCompactCopy());
        CPolyhedron volume = RandomFrustum(fast);
        CSpatialQueryExpr query;
        query.Set(kinds[slotsUsed % 4], nullptr, nullptr, &volume, slot);
        const uint32_t mask = slotsUsed % 3 == 0 ? SELECTED : 0u;
        std::vector<CBoundedObject*> lists[2];
        uint64_t counts[2];
        CompactScene* scenes[2] = {&walked, &fast};
        for (int i = 0; i < 2; ++i)
        {
            const uint64_t start = context.m_classifications;
            scenes[i]->m_tree.CollectByQuery(query, &lists[i], mask);
            counts[i] = context.m_classifications - start;
            EXPECT_EQ(query.m_cachedResult, SPATIAL_RESULT_UNKNOWN);
            EXPECT_TRUE(context.m_resetList.empty());
        }
        EXPECT_FALSE(walked.m_tree.HasCompactCopy());
        EXPECT_EQ(counts[1], counts[0]);
        ASSERT_EQ(lists[1].size(), lists[0].size());
        for (size_t i = 0; i < lists[0].size(); ++i)
        {
            const auto at = [&](const CompactScene& scene, const CBoundedObject* object) {
                for (size_t k = 0; k < scene.m_objects.size(); ++k)
                    if (scene.m_objects[k].get() == object)
                        return k;
                return scene.m_objects.size();
            };
            ASSERT_EQ(at(fast, lists[1][i]), at(walked, lists[0][i])) << "entry " << i;
        }
        for (size_t k = 0; k < fast.m_objects.size(); ++k)
        {
            ASSERT_EQ(fast.m_objects[k]->m_planeHints[slot], walked.m_objects[k]->m_planeHints[slot]) << "object " << k;
            hintedObjects += walked.m_objects[k]->m_planeHints[slot] != 0;
        }
        ASSERT_NO_FATAL_FAILURE(
            ExpectSameNodeHints(walked.m_tree.GetRootNode(), fast.m_tree.GetRootNode(), slot, nodes));
        ++slotsUsed;
    }
    EXPECT_GT(hintedObjects, 200);
    EXPECT_GT(nodes, 1000);
}

// The whole tree inside the volume: every subtree is taken untested, each object once.
TEST(OctreeCompact, AVolumeHoldingTheRootTakesEveryObjectOnceInTheNodeWalksOrder)
{
    CompactScene scene;
    C3DVector corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = CBox(C3DVector(-400, -400, -400), C3DVector(400, 400, 400)).GetCornerByIndex(i);
    CPolyhedron everything;
    ASSERT_TRUE(everything.SetFromPoints(corners, 8));
    CSpatialQueryExpr query;
    query.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &everything, 3);
    std::vector<CBoundedObject*> walked, fast, all;
    ASSERT_NO_FATAL_FAILURE(CollectBothWays(scene.m_tree, query, 0, walked, fast));
    scene.m_tree.CollectAll(&all, 0, false);
    EXPECT_EQ(fast, walked);
    EXPECT_EQ(fast, all);
    EXPECT_EQ(fast.size(), scene.m_objects.size());
}

} // namespace
