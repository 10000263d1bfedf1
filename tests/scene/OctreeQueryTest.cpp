// The octree's query-expression collection against per-object evaluation, and its debug drawing of
// a recorded ray walk.
#include "scene/Octree.h"

#include "core/DebugSwitches.h"
#include "platform/win32/Keyboard.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "scene/OctreeTestSupport.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"
#include "support/LineRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{

using test::BoxObject;
using test::Cube;

const CBox ROOT_BOX(C3DVector(0, 0, 0), C3DVector(1024, 1024, 1024));

CPolyhedron BoxVolume(const CBox& box)
{
    C3DVector corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = box.GetCornerByIndex(i);
    CPolyhedron volume;
    EXPECT_TRUE(volume.SetFromPoints(corners, 8));
    return volume;
}

// A view-like volume: a pyramid from an eye point opening toward a far square.
CPolyhedron Pyramid(const C3DVector& eye, const C3DVector& farCentre, float halfSize)
{
    C3DVector points[5] = {eye};
    for (int i = 0; i < 4; ++i)
        points[1 + i] = farCentre + C3DVector((i & 1) ? halfSize : -halfSize, (i & 2) ? halfSize : -halfSize, 0);
    CPolyhedron volume;
    EXPECT_TRUE(volume.SetFromPoints(points, 5));
    return volume;
}

struct Scene
{
    Scene(bool bStatics, uint32_t seed)
    {
        tree.CreateRoot(ROOT_BOX);
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> at(0.0f, 1000.0f), size(0.5f, 20.0f);
        for (int i = 0; i < 6000; ++i)
        {
            const float s = size(random);
            const C3DVector min(at(random), at(random), at(random));
            objects.push_back(
                std::make_unique<BoxObject>(CBox(min, min + C3DVector(s, s * 0.5f, s)), i % 3 ? BOUNDED_RENDERABLE : 0));
            tree.InsertObject(objects.back().get(), !bStatics || i % 2);
        }
    }

    // Every qualifying object tested on its own, with both context flags off.
    std::set<CBoundedObject*> PerObject(CSpatialQueryExpr& expression, uint32_t mask)
    {
        std::set<CBoundedObject*> out;
        CSpatialQueryContext& context = GetSpatialQueryContext();
        for (auto& object : objects)
        {
            if (!CSpacialHeirarchy::Qualifies(*object, mask))
                continue;
            context.SetCurrent(object.get());
            if (expression.Evaluate())
                out.insert(object.get());
        }
        return out;
    }

    // Listed by a single node whose box holds it whole.
    bool InOneNode(const CBoundedObject* object)
    {
        const std::vector<COctreeNode*> nodes = test::NodesListing(tree, object);
        return nodes.size() == 1 && nodes[0]->m_box.ContainsBox(object->m_box);
    }

    COctree tree;
    std::vector<std::unique_ptr<BoxObject>> objects;
};

TEST(OctreeQuery, CollectByQueryAgreesWithPerObjectEvaluation)
{
    CPolyhedron view = Pyramid({100, 100, 1000}, {500, 500, 0}, 450);
    CPolyhedron occluder = BoxVolume(CBox({300, 300, 0}, {700, 700, 400}));
    CPolyhedron second = BoxVolume(CBox({600, 50, 50}, {990, 400, 990}));

    // Leaves and operators as the visibility network builds them: kinds 4 and 5 under and/or.
    CSpatialQueryExpr nodes[12];
    CSpatialQueryExpr& inView = nodes[0];
    CSpatialQueryExpr& notHidden = nodes[1];
    CSpatialQueryExpr& inSecond = nodes[2];
    CSpatialQueryExpr& visible = nodes[3];
    CSpatialQueryExpr& either = nodes[4];
    CSpatialQueryExpr& nested = nodes[5];
    inView.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &view, 0);
    notHidden.Set(SPATIAL_QUERY_NOT_INSIDE, nullptr, nullptr, &occluder, 1);
    inSecond.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &second, 2);
    visible.Set(SPATIAL_QUERY_AND, &inView, &notHidden, nullptr, 0);
    either.Set(SPATIAL_QUERY_OR, &inView, &inSecond, nullptr, 0);
    nested.Set(SPATIAL_QUERY_OR, &visible, &inSecond, nullptr, 0);

    struct Case
    {
        const char* name;
        CSpatialQueryExpr* expression;
        // And: an object split over nodes may pass each half of the expression in a different node,
        // so only objects held whole by one node are sure to be found.
        bool bExact;
    } cases[] = {
        {"not outside", &inView, true},
        {"not inside", &notHidden, true},
        {"or", &either, true},
        {"and", &visible, false},
        {"and under or", &nested, false},
    };
    for (bool bStatics : {false, true})
    {
        Scene scene(bStatics, 99);
        for (const Case& c : cases)
        {
            for (uint32_t mask : {0u, BOUNDED_RENDERABLE})
            {
                SCOPED_TRACE(std::string(c.name) + (bStatics ? " with statics" : " dynamic") + " mask " +
                             std::to_string(mask));
                CSpatialQueryContext& context = GetSpatialQueryContext();
                const uint64_t start = context.m_classifications;
                const std::set<CBoundedObject*> expected = scene.PerObject(*c.expression, mask);
                const uint64_t perObject = context.m_classifications - start;

                const uint64_t walkStart = context.m_classifications;
                scene.tree.CollectByQuery(*c.expression, nullptr, mask);
                const uint64_t walk = context.m_classifications - walkStart;
                const std::vector<CBoundedObject*>& found = scene.tree.m_resultList;
                const std::set<CBoundedObject*> foundSet(found.begin(), found.end());
                EXPECT_EQ(foundSet.size(), found.size());
                EXPECT_GT(expected.size(), 20u);
                EXPECT_LT(expected.size(), scene.objects.size());
                if (c.bExact)
                    EXPECT_EQ(foundSet, expected);
                else
                {
                    for (CBoundedObject* object : foundSet)
                        EXPECT_TRUE(expected.count(object));
                    for (CBoundedObject* object : expected)
                        EXPECT_TRUE(foundSet.count(object) || !scene.InOneNode(object));
                }
                // Nodes are classified whatever the mask selects: with every object selected the walk
                // must cost less than testing each of them.
                if (mask == 0)
                {
                    EXPECT_LT(walk, perObject);
                }
                // Nothing stays cached once the walk is over.
                EXPECT_TRUE(context.m_resetList.empty());
                for (const CSpatialQueryExpr& node : nodes)
                    EXPECT_EQ(node.m_cachedResult, SPATIAL_RESULT_UNKNOWN);
            }
        }
    }
}

TEST(OctreeQuery, ADefiniteAnswerTakesTheSubtreeUntestedAndFalseSkipsIt)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    // Two objects in the depth-3 node [0, 128]^3, one in [896, 1024]^3.
    BoxObject a(Cube({10, 10, 10}, 1)), b(Cube({100, 100, 100}, 1)), c(Cube({1000, 1000, 1000}, 1));
    for (BoxObject* object : {&a, &b, &c})
        tree.InsertObject(object, true);
    // Holds the whole node [0, 128]^3 and no part of the far corner.
    CPolyhedron volume = BoxVolume(CBox({-1, -1, -1}, {129, 129, 129}));
    CSpatialQueryExpr inside;
    inside.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &volume, 0);
    CSpatialQueryContext& context = GetSpatialQueryContext();
    const uint64_t start = context.m_classifications;
    std::vector<CBoundedObject*> list;
    tree.CollectByQuery(inside, &list, 0);
    // Root, depth 1, depth 2 crossing; the depth-3 node inside (definite); the far branch's depth-1
    // node outside: five classifications, none for an object.
    EXPECT_EQ(context.m_classifications - start, 5u);
    EXPECT_EQ(std::set<CBoundedObject*>(list.begin(), list.end()), (std::set<CBoundedObject*>{&a, &b}));
}

TEST(OctreeQuery, RecordedResultsServeObjectsOnlyInDebugModeWithTheKeyHeld)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    std::vector<std::unique_ptr<BoxObject>> objects;
    for (int i = 0; i < 5; ++i)
    {
        objects.push_back(std::make_unique<BoxObject>(Cube({100.f * float(i + 1), 300, 300}, 10)));
        tree.InsertAtDepth(objects.back().get(), 0, false);
    }
    // The root lies inside the first volume (definite) and crosses the second: objects are tested
    // one by one, the first leaf from the recorded result only when asked.
    CPolyhedron all = BoxVolume(CBox({-10, -10, -10}, {2000, 2000, 2000}));
    CPolyhedron half = BoxVolume(CBox({-10, -10, -10}, {350, 2000, 2000}));
    CSpatialQueryExpr left, right, both;
    left.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &all, 0);
    right.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &half, 1);
    both.Set(SPATIAL_QUERY_AND, &left, &right, nullptr, 0);

    const bool savedDebug = EngineDebug;
    struct Case
    {
        bool bDebug;
        bool bKey;
        uint64_t classifications;
    } cases[] = {{false, false, 2 + 10}, {true, false, 2 + 10}, {false, true, 2 + 10}, {true, true, 2 + 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.classifications);
        EngineDebug = c.bDebug;
        platform::SetAsyncKeyDown('L', c.bKey);
        CSpatialQueryContext& context = GetSpatialQueryContext();
        const uint64_t start = context.m_classifications;
        tree.CollectByQuery(both, nullptr, 0);
        EXPECT_EQ(context.m_classifications - start, c.classifications);
        EXPECT_EQ(tree.m_resultList.size(), 3u); // x = 100 to 300: the others start beyond 350
    }
    platform::SetAsyncKeyDown('L', false);
    EngineDebug = savedDebug;
}

// An object whose precise test hits deeper than its box.
class DeepHit : public BoxObject
{
public:
    DeepHit(const CBox& box, float t) : BoxObject(box), m_t(t) {}
    bool IntersectQuery(GenericIntersection& query) override
    {
        query.m_hit.m_t = m_t;
        query.m_hit.m_point = C3DVector(1024 * m_t, 100.5f, 100.5f);
        query.m_hit.m_normal = C3DVector(-1, 0, 0);
        return true;
    }
    float m_t;
};

RayInfo AlongX()
{
    RayInfo ray;
    ray.m_start = C3DVector(0, 100.5f, 100.5f);
    ray.m_end = C3DVector(1024, 100.5f, 100.5f);
    ray.UpdateBounds();
    return ray;
}

TEST(OctreeQuery, TheRayWalkVisitsAChildEnteredAtExactlyTheBestParameter)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    // The hit lies at t = 0.5, where the ray enters the upper-x child.
    DeepHit near(Cube({100, 100, 100}, 1), 0.5f);
    BoxObject elsewhere(Cube({600, 10, 10}, 1));
    tree.InsertObject(&near, true);
    tree.InsertObject(&elsewhere, true);
    tree.RecordNextWalk();
    RayInfo ray = AlongX();
    CBoundedObject* hit = nullptr;
    ASSERT_TRUE(tree.IntersectRay(ray, &hit, 0, true, 0));
    EXPECT_EQ(hit, &near);
    const CBox upper = tree.GetRootNode()->m_children[4]->m_box;
    EXPECT_EQ(std::count_if(tree.m_recordedNodes.begin(), tree.m_recordedNodes.end(),
                            [&](const CBox& box) { return box.m_min == upper.m_min && box.m_max == upper.m_max; }),
              1);
    EXPECT_FALSE(tree.m_bRecordNextWalk);
    EXPECT_TRUE(tree.m_bRecordedDataValid);
}

std::map<uint32_t, size_t> LinesByColour(const test::LineRecorder& recorder)
{
    std::map<uint32_t, size_t> count;
    for (const test::Line& line : recorder.m_lines)
        ++count[line.color];
    return count;
}

TEST(OctreeQuery, DebugDrawShowsTheRecordedWalkAfterTheHitObjectIsGone)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    auto hitObject = std::make_unique<DeepHit>(Cube({100, 100, 100}, 1), 0.1f);
    BoxObject passed(Cube({300, 100, 100}, 1));
    tree.InsertObject(hitObject.get(), true);
    tree.InsertObject(&passed, true);
    const CBox hitBox = hitObject->m_box;

    // Without a recorded walk nothing is drawn.
    test::LineRecorder recorder;
    CSceneDrawContext context;
    context.Attach(&recorder, nullptr);
    tree.DebugDraw(context);
    EXPECT_TRUE(recorder.m_lines.empty());

    // Recorded without nearest: the walk ends at the first hit.
    tree.RecordNextWalk();
    RayInfo ray = AlongX();
    ASSERT_TRUE(tree.IntersectRay(ray, nullptr, 0, false, 0));
    const size_t nodes = tree.m_recordedNodes.size();
    EXPECT_EQ(nodes, 4u); // root to the depth-3 node
    EXPECT_EQ(tree.m_recordedObjects.size(), 1u);
    // The object dies and its nodes are pruned away before the drawing.
    hitObject.reset();
    tree.m_extraBoxes.push_back(Cube({5, 5, 5}, 1));
    tree.DebugDraw(context);
    std::map<uint32_t, size_t> lines = LinesByColour(recorder);
    EXPECT_EQ(lines[OCTREE_DEBUG_NODE_COLOR], 12 * nodes);
    EXPECT_EQ(lines[OCTREE_DEBUG_OBJECT_COLOR], 12u);
    EXPECT_EQ(lines[OCTREE_DEBUG_EXTRA_COLOR], 12u);
    EXPECT_EQ(lines[OCTREE_DEBUG_HIT_BOX_COLOR], 12u);
    EXPECT_EQ(lines[OCTREE_DEBUG_HIT_SPHERE_COLOR], 24u);
    EXPECT_EQ(lines[OCTREE_DEBUG_HIT_NORMAL_COLOR], 3u);
    EXPECT_EQ(lines.size(), 6u);
    // The hit box is the dead object's, the arrow starts at the hit point.
    size_t hitBoxLines = 0;
    bool normalDrawn = false;
    for (const test::Line& line : recorder.m_lines)
    {
        if (line.color == OCTREE_DEBUG_HIT_BOX_COLOR)
            hitBoxLines += hitBox.ContainsPoint(line.from) && hitBox.ContainsPoint(line.to);
        if (line.color == OCTREE_DEBUG_HIT_NORMAL_COLOR && std::fabs(line.from.x - 102.4f) < 1e-3f)
            normalDrawn |= std::fabs(line.to.x - 100.4f) < 1e-3f && std::fabs(line.to.y - 100.5f) < 1e-3f;
    }
    EXPECT_EQ(hitBoxLines, 12u);
    EXPECT_TRUE(normalDrawn);

    // A hit parameter outside [0, 1] draws the boxes only; a new recording empties the old one.
    tree.RemoveObject(&passed);
    tree.RecordNextWalk();
    DeepHit beyond(Cube({500, 100, 100}, 1), 1.5f);
    tree.InsertObject(&beyond, true);
    ray = AlongX();
    ASSERT_TRUE(tree.IntersectRay(ray, nullptr, 0, true, 0));
    EXPECT_TRUE(tree.m_extraBoxes.empty());
    recorder.m_lines.clear();
    tree.DebugDraw(context);
    lines = LinesByColour(recorder);
    EXPECT_EQ(lines.count(OCTREE_DEBUG_HIT_BOX_COLOR), 0u);
    EXPECT_EQ(lines.count(OCTREE_DEBUG_HIT_SPHERE_COLOR), 0u);
    EXPECT_GT(lines[OCTREE_DEBUG_NODE_COLOR], 0u);

    // Walks that are not recorded leave the recording alone.
    const size_t recorded = tree.m_recordedNodes.size();
    ray = AlongX();
    tree.IntersectRay(ray, nullptr, 0, true, 0);
    EXPECT_EQ(tree.m_recordedNodes.size(), recorded);
}

} // namespace
