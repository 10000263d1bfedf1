// The octree's search shortcuts against the walks they stand in for: box searches through a crowded
// node's cell index give the same objects in the same order as reading the node's lists, and rays
// and beams with the segment filter give the same hit as the unfiltered walk (a recorded walk does
// not filter) on boxes snapped to a grid, where segments graze faces, edges and corners.
#include "scene/Octree.h"

#include "scene/Intersection.h"
#include "scene/OctreeTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{

using test::BoxObject;

// The box search as the node lists give it: static array, dynamic list, then the children the box
// reaches; an object is taken (or passed over) where first met.
void ListedOrder(COctreeNode* node, const CBox& box, uint32_t mask, std::set<CBoundedObject*>& met,
                 std::vector<CBoundedObject*>& out)
{
    auto take = [&](CBoundedObject* object) {
        if (met.insert(object).second && CSpacialHeirarchy::Qualifies(*object, mask) && object->m_box.Overlaps(box))
            out.push_back(object);
    };
    for (CBoundedObject* object : node->m_staticObjects)
        take(object);
    for (COctreeListEntry* entry = node->m_dynamicList; entry; entry = entry->m_next)
        take(entry->m_object);
    const uint8_t children = node->ChildMask(box);
    for (int i = 0; i < OCTREE_CHILDREN; ++i)
        if ((children & (1u << i)) && node->m_children[i])
            ListedOrder(node->m_children[i], box, mask, met, out);
}

class Crowd
{
public:
    Crowd() : m_random(77)
    {
        m_tree.CreateRoot(CBox(C3DVector(-512, -512, -512), C3DVector(512, 512, 512)));
        // A floor as in a level: static, it makes the nodes down to depth 4 where it lies.
        m_objects.push_back(std::make_unique<BoxObject>(CBox(C3DVector(-100, -100, 0), C3DVector(100, 100, 0))));
        m_tree.InsertObject(m_objects.back().get(), false);
    }

    float Uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(m_random); }
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // Mostly balls around the corner of four depth-4 nodes; some larger than the cells, some
    // across node planes, a few degenerate.
    CBox RandomBox()
    {
        const int kind = Below(20);
        const float size = kind == 0 ? Uniform(4, 40) : kind == 1 ? 0.0f : Uniform(0.2f, 1.2f);
        const C3DVector centre(Uniform(-30, 30), Uniform(-30, 30), Uniform(-1, 8));
        CBox box(centre, centre);
        box.Expand(C3DVector(size, size * 0.7f, size) * 0.5f);
        if (kind == 2)
        {
            // A face on a depth-4 plane.
            box.m_min.x = 0.0f;
            box.m_max.x = size;
        }
        return box;
    }

    std::mt19937 m_random;
    COctree m_tree;
    std::vector<std::unique_ptr<BoxObject>> m_objects;
};

TEST(OctreeShortcuts, BoxSearchesInCrowdedNodesKeepTheListedOrder)
{
    Crowd crowd;
    for (int i = 0; i < 900; ++i)
    {
        crowd.m_objects.push_back(std::make_unique<BoxObject>(crowd.RandomBox(), crowd.Below(3) ? 0x8u : 0u));
        crowd.m_tree.InsertObject(crowd.m_objects.back().get(), true);
    }
    for (int round = 0; round < 6; ++round)
    {
        // Moves, removals and insertions, newest first changing as they go.
        for (int i = 0; i < 1500; ++i)
        {
            BoxObject* object = crowd.m_objects[size_t(1 + crowd.Below(int(crowd.m_objects.size()) - 1))].get();
            const int action = crowd.Below(10);
            if (!object->IsInHierarchy())
                crowd.m_tree.InsertObject(object, true);
            else if (action < 7)
            {
                CBox box = object->m_box;
                const C3DVector step(crowd.Uniform(-1, 1), crowd.Uniform(-1, 1), crowd.Uniform(-1, 1));
                box.Translate(crowd.Below(8) ? step : step * 20.0f);
                object->SetBounds(box);
            }
            else if (action < 9)
                crowd.m_tree.RemoveObject(object);
            else
                object->SetBounds(crowd.RandomBox());
        }
        size_t indexed = 0;
        test::ForEachNode(crowd.m_tree.GetRootNode(), [&](COctreeNode* node) { indexed += bool(node->m_cellIndex); });
        ASSERT_GT(indexed, 0u) << "no node crowded enough to search by cells";

        for (int i = 0; i < 300; ++i)
        {
            CBox box = crowd.RandomBox();
            if (i % 10 == 0)
                box.Expand(C3DVector(15, 15, 15)); // a search reaching many cells
            const uint32_t mask = crowd.Below(2) ? 0x8u : 0u;
            crowd.m_tree.CollectInBox(box, nullptr, mask, 0);
            std::set<CBoundedObject*> met;
            std::vector<CBoundedObject*> expected;
            ListedOrder(crowd.m_tree.GetRootNode(), box, mask, met, expected);
            ASSERT_EQ(crowd.m_tree.m_resultList, expected) << "round " << round << ", box " << i;
            std::set<CBoundedObject*> everything;
            for (const auto& object : crowd.m_objects)
                if (object->IsInHierarchy() && CSpacialHeirarchy::Qualifies(*object, mask) &&
                    object->m_box.Overlaps(box))
                    everything.insert(object.get());
            ASSERT_EQ(std::set<CBoundedObject*>(expected.begin(), expected.end()), everything);
        }
    }
    // Emptied, the nodes let their indexes go with their entries.
    for (const auto& object : crowd.m_objects)
        crowd.m_tree.RemoveObject(object.get());
    test::ForEachNode(crowd.m_tree.GetRootNode(), [](COctreeNode* node) {
        EXPECT_FALSE(node->m_cellIndex);
        EXPECT_EQ(node->m_dynamicCount, 0u);
    });
}

// Grid-aligned boxes at an offset, segments between grid points, on faces and along axes.
struct RayCase
{
    const char* name;
    C3DVector offset;
    float beamRadius;
};

class RayShortcut : public ::testing::TestWithParam<RayCase>
{
};

TEST_P(RayShortcut, HitsAreThoseOfTheUnfilteredWalk)
{
    const RayCase& c = GetParam();
    std::mt19937 random(31);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto grid = [&](int n) { return c.offset + C3DVector(float(below(n)), float(below(n)), float(below(n))); };

    COctree tree;
    tree.CreateRoot(CBox(c.offset, c.offset + C3DVector(64, 64, 64)));
    std::vector<std::unique_ptr<BoxObject>> objects;
    for (int i = 0; i < 500; ++i)
    {
        const C3DVector min = grid(60);
        const C3DVector size(float(below(4)), float(1 + below(3)), float(1 + below(3)));
        objects.push_back(std::make_unique<BoxObject>(CBox(min, min + size), below(4) ? 0x8u : 0u));
        tree.InsertObject(objects.back().get(), below(2) == 0);
    }

    for (int i = 0; i < 3000; ++i)
    {
        BeamInfo beam;
        beam.m_radius = c.beamRadius;
        RayInfo plain;
        RayInfo& ray = c.beamRadius > 0 ? static_cast<RayInfo&>(beam) : plain;
        ray.m_start = grid(66) - C3DVector(1, 1, 1);
        ray.m_end = grid(66) - C3DVector(1, 1, 1);
        const int axis = below(3);
        switch (below(6))
        {
        case 0: // along one axis only
            ray.m_end = ray.m_start;
            ray.m_end[axis] = grid(66)[axis] - 1.0f;
            break;
        case 1: // within a plane of box faces
            ray.m_end[axis] = ray.m_start[axis];
            break;
        case 2: // barely off an axis, below the box test's parallel tolerance
            ray.m_end = ray.m_start;
            ray.m_end[axis] = grid(66)[axis] - 1.0f;
            ray.m_end[(axis + 1) % 3] += 4e-6f;
            break;
        case 3: // a short step from a grid point
            ray.m_end = ray.m_start + C3DVector(0.25f, -0.5f, 0.125f) * float(below(3));
            break;
        default:
            break;
        }
        ray.UpdateBounds();
        const uint32_t mask = below(2) ? 0x8u : 0u;
        for (const bool bNearest : {true, false})
        {
            GenericIntersection& filtered = ray;
            const CIntersectionResult fresh;
            filtered.m_hit = fresh;
            CBoundedObject* filteredObject = nullptr;
            const bool bFiltered = tree.IntersectRay(filtered, &filteredObject, mask, bNearest, 0);
            const CIntersectionResult filteredHit = filtered.m_hit;

            filtered.m_hit = fresh;
            CBoundedObject* walkedObject = nullptr;
            tree.RecordNextWalk();
            const bool bWalked = tree.IntersectRay(filtered, &walkedObject, mask, bNearest, 0);
            SCOPED_TRACE(::testing::Message() << "segment " << i << (bNearest ? " nearest" : " first"));
            ASSERT_EQ(bFiltered, bWalked);
            ASSERT_EQ(filteredObject, walkedObject);
            EXPECT_EQ(filteredHit.m_t, filtered.m_hit.m_t);
            EXPECT_EQ(filteredHit.m_point, filtered.m_hit.m_point);
            EXPECT_EQ(filteredHit.m_normal, filtered.m_hit.m_normal);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Segments, RayShortcut,
                         ::testing::Values(RayCase{"RaysAtTheOrigin", C3DVector(0, 0, 0), 0.0f},
                                           RayCase{"RaysFarOut", C3DVector(3000, -2048, 517), 0.0f},
                                           RayCase{"Beams", C3DVector(-64, 32, 0), 0.5f}),
                         [](const ::testing::TestParamInfo<RayCase>& info) { return info.param.name; });

} // namespace
