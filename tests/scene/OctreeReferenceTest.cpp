// The octree against a brute-force reference of the test's own: random inserts, moves, removals and
// deletions, then every search compared with a loop over all objects, and every object's nodes
// compared with the placement rules worked out independently.
#include "scene/Octree.h"

#include "core/DebugSwitches.h"
#include "platform/win32/Keyboard.h"
#include "scene/Intersection.h"
#include "scene/OctreeTestSupport.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

namespace
{

using test::BoxObject;

// Not a cube, so the cell sizes differ per axis.
const CBox ROOT(C3DVector(-400, -300, -200), C3DVector(600, 500, 1000));
// These values serve both as object flags and as query masks: none, each bit alone, and both
// together. Callers pick one with Below(4), so that argument must change with the length of this
// array.
const uint32_t FLAG_CHOICES[] = {0, 0x8, BOUNDED_RENDERABLE, BOUNDED_RENDERABLE | 0x8};

// A node is named by its path: a leading 1, then three bits per level.
using Key = uint64_t;

// A node as the reference sees it, worked out by halving boxes from ROOT and never read from the
// tree, so an error in the tree's own boxes cannot leak into the expectation.
struct RefNode
{
    CBox box;
    uint32_t depth;
};

// Bit 4 of the index picks the upper half in x, bit 2 in y, bit 1 in z. Child 5 of ROOT is
// therefore x 100 to 600, y -300 to 100, z 400 to 1000.
RefNode Child(const RefNode& node, int i)
{
    const C3DVector half = node.box.GetSize() * 0.5f;
    RefNode child{node.box, node.depth + 1};
    const int bits[3] = {4, 2, 1};
    for (int axis = 0; axis < 3; ++axis)
    {
        child.box.m_min[axis] = node.box.m_min[axis] + ((i & bits[axis]) ? half[axis] : 0.0f);
        child.box.m_max[axis] = child.box.m_min[axis] + half[axis];
    }
    return child;
}

// Bit i is set when the box reaches child i. Only the centre planes are compared, so the box must
// already be known to reach the node itself. The planes are not symmetric: with ROOT's centre at x
// = 100, a box from x = 50 to 100 reaches both halves, while one starting at exactly 100 reaches
// only the upper half. With min not above max each axis gives one or two halves, so 1, 2, 4 or 8
// bits are set.
uint32_t Mask(const RefNode& node, const CBox& box)
{
    const C3DVector centre = node.box.GetCenter();
    uint32_t mask = 0;
    for (int i = 0; i < 8; ++i)
    {
        const bool upper[3] = {(i & 4) != 0, (i & 2) != 0, (i & 1) != 0};
        bool reaches = true;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Upper half: anything not entirely below the centre; lower: anything not starting at or above it.
            reaches &= upper[axis] ? box.m_max[axis] >= centre[axis] : box.m_min[axis] < centre[axis];
        }
        if (reaches)
            mask |= 1u << i;
    }
    return mask;
}

// Counts how many halvings the box's size allows, whatever its position. Each axis is charged the
// cells it spans plus one, and the product may not exceed 15: 2*2*3 = 12 passes, 2*3*3 = 18 stops.
// A cube of side 100 passes cells of 500/400/600, 250/200/300 and 125/100/150 (product 12) and
// fails at 62.5/50/75, giving 3.
uint32_t Levels(const CBox& box, uint32_t limit)
{
    C3DVector cell = ROOT.GetSize() * 0.5f;
    const C3DVector size = box.GetSize();
    uint32_t levels = 0;
    for (; levels < limit; ++levels, cell = cell * 0.5f)
    {
        // The 0.001 pushes an exact fit up to the next cell: size 100 in cells of 100 counts as 2
        // + 1. It also makes a zero size count as 1 + 1, so a point costs 8 at each level and runs
        // to the limit.
        float cells = 1;
        for (int axis = 0; axis < 3; ++axis)
            cells *= std::ceil(size[axis] / cell[axis] + 0.001f) + 1;
        if (!(cells <= 15))
            break;
    }
    return levels;
}

// Static placement goes down to depth 4 at least, even when the level count is used up earlier: a
// count of 2 still ends at depth 4, a count of 6 at depth 6. From depth 4 on, a box that reaches
// all eight children stays in the node instead of being split among them.
void RefStatic(const RefNode& node, Key key, int levelsLeft, const CBox& box, std::set<Key>& out)
{
    if (levelsLeft <= 0 && node.depth > 3)
    {
        out.insert(key);
        return;
    }
    const uint32_t mask = Mask(node, box);
    if (node.depth > 3 && std::popcount(mask) > 4)
    {
        out.insert(key);
        return;
    }
    for (int i = 0; i < 8; ++i)
        if (mask & (1u << i))
            RefStatic(Child(node, i), key * 8 + i, levelsLeft - 1, box, out);
}

// A box that is not wholly inside ROOT belongs to the root alone, key 1. The result depends on the
// box and nothing else, so it can be worked out at any time, unlike the dynamic rule.
std::set<Key> ExpectedStatic(const CBox& box)
{
    std::set<Key> out;
    if (!ROOT.ContainsBox(box))
        out.insert(1);
    else
        RefStatic({ROOT, 0}, 1, int(Levels(box, 6)), box, out);
    return out;
}

// The node of the key, or null.
const COctreeNode* NodeAt(COctree& tree, Key key)
{
    // Three bits per level follow the leading 1. Key 98 is binary 1 100 010: width 7 gives depth
    // 2, and the path is child 4, then child 2. A missing child on the way ends the loop with
    // null.
    const int depth = (std::bit_width(key) - 1) / 3;
    const COctreeNode* node = tree.GetRootNode();
    for (int level = depth - 1; level >= 0 && node; --level)
        node = node->m_children[(key >> (3 * level)) & 7];
    return node;
}

// The inverse of NodeAt: climbs to the root and appends the child index at each level on the way
// back.
Key KeyOf(const COctreeNode* node)
{
    if (!node->m_parent)
        return 1;
    for (int i = 0; i < 8; ++i)
        if (node->m_parent->m_children[i] == node)
            return KeyOf(node->m_parent) * 8 + i;
    ADD_FAILURE() << "a node missing from its parent";
    return 0;
}

// The dynamic rule depends on which nodes exist below the free depth: looked up in the tree.
void RefDynamic(const RefNode& node, Key key, uint32_t target, const CBox& box, COctree& tree, std::set<Key>& out)
{
    if (node.depth >= target)
    {
        out.insert(key);
        return;
    }
    // Above depth 3 the box is always split among the children it reaches, whether or not the tree
    // was consulted. From depth 3 on the box stays here if it reaches all eight children, if the
    // node is flagged as a leaf, or if one reached child does not exist. The node looked up must
    // exist, so this runs after the insertion has been made.
    const uint32_t mask = Mask(node, box);
    if (node.depth >= 3)
    {
        const COctreeNode* actual = NodeAt(tree, key);
        bool here = std::popcount(mask) > 4 || (actual->m_nodeFlags & OCTREE_NODE_LEAF);
        for (int i = 0; i < 8; ++i)
            if ((mask & (1u << i)) && !actual->m_children[i])
                here = true;
        if (here)
        {
            out.insert(key);
            return;
        }
    }
    for (int i = 0; i < 8; ++i)
        if (mask & (1u << i))
            RefDynamic(Child(node, i), key * 8 + i, target, box, tree, out);
}

// Walks the tree with an explicit stack and numbers nodes as key * 8 + i, the same way as the
// placement rules, so keys from the tree and from the reference compare directly.
std::unordered_map<Key, COctreeNode*> NodesByKey(COctree& tree)
{
    std::unordered_map<Key, COctreeNode*> nodes;
    std::vector<std::pair<COctreeNode*, Key>> open = {{tree.GetRootNode(), 1}};
    while (!open.empty())
    {
        auto [node, key] = open.back();
        open.pop_back();
        nodes[key] = node;
        for (int i = 0; i < 8; ++i)
            if (node->m_children[i])
                open.push_back({node->m_children[i], key * 8 + i});
    }
    return nodes;
}

// The target is one level deeper than the size alone allows, and the limit is the tree's own
// maximum depth instead of the fixed 6 used for static objects.
std::set<Key> ExpectedDynamic(COctree& tree, const CBox& box)
{
    std::set<Key> out;
    if (!ROOT.ContainsBox(box))
        out.insert(1);
    else
        RefDynamic({ROOT, 0}, 1, Levels(box, tree.GetMaxDepth()) + 1, box, tree, out);
    return out;
}

// For every object, the keys of the nodes that list it.
std::map<const CBoundedObject*, std::set<Key>> Listings(COctree& tree)
{
    std::map<const CBoundedObject*, std::set<Key>> listings;
    for (const auto& [key, node] : NodesByKey(tree))
    {
        for (CBoundedObject* o : node->m_staticObjects)
            listings[o].insert(key);
        for (COctreeListEntry* e = node->m_dynamicList; e; e = e->m_next)
            listings[e->m_object].insert(key);
    }
    return listings;
}

// Drives a tree and a flat list of objects through the same random operations. Step changes one
// object and checks its dynamic placement at once; CheckStructure and CheckSearches compare the
// whole tree with the list and are run now and then between steps.
class Reference
{
public:
    // Dynamic only: every empty childless node but the root must have been pruned (static removal
    // does not prune, so with static objects empty nodes may stay).
    Reference(uint32_t seed, bool bDynamicOnly) : m_random(seed), m_bDynamicOnly(bDynamicOnly)
    {
        m_tree.CreateRoot(ROOT);
    }

    float Uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(m_random); }
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // Sizes from a hundredth to a third of the root; some boxes poke out of it, some are points, and
    // some have a face snapped onto a centre plane.
    CBox RandomBox()
    {
        // Uniform in the logarithm, so small boxes are as common as large ones: half of the scales
        // lie below about 1.87, the square root of 0.01 * 350.
        const float scale = std::exp(Uniform(std::log(0.01f), std::log(350.0f)));
        CBox box;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float extent = ROOT.m_max[axis] - ROOT.m_min[axis];
            const float size = Below(20) == 0 ? 0.0f : scale * Uniform(0.2f, 1.0f);
            float min = ROOT.m_min[axis] + Uniform(-0.05f, 1.02f) * extent - size * 0.5f;
            if (Below(6) == 0)
            {
                // Onto a plane of a node at depth 1 to 6, with either its min or its max.
                const float cell = extent / float(1 << (1 + Below(6)));
                // Only inner planes are chosen, never a face of the root. In x with a cell of 250
                // they are -150, 100 and 350. Such boxes exercise the uneven comparison at the
                // centre in Mask.
                const float plane = ROOT.m_min[axis] + cell * float(1 + Below(int(extent / cell) - 1));
                min = Below(2) ? plane : plane - size;
            }
            box.m_min[axis] = min;
            box.m_max[axis] = min + size;
        }
        return box;
    }

    BoxObject* NewObject()
    {
        m_objects.push_back(std::make_unique<BoxObject>(RandomBox(), FLAG_CHOICES[Below(4)]));
        return m_objects.back().get();
    }

    // Must run right after the operation that placed the object: the dynamic rule reads which
    // nodes exist now, and later steps may add or prune nodes without moving this object. The
    // expectation is kept for CheckStructure for the same reason.
    void CheckDynamicPlacement(BoxObject* object)
    {
        if (object->IsStatic())
            return;
        const std::set<Key> expected = ExpectedDynamic(m_tree, object->m_box);
        m_expectedDynamic[object] = expected;
        std::set<Key> actual;
        for (const CNodeMembership& m : *object->m_memberships)
            actual.insert(KeyOf(m.m_node));
        ASSERT_EQ(actual, expected);
    }

    // A fresh object is not in the tree yet, so it takes the first branch. For one inside, 10 of
    // 20 draws move it, 6 remove it, 2 destroy it and 2 insert it again.
    void Step()
    {
        BoxObject* object = m_objects.empty() || Below(8) == 0 ? NewObject()
                                                                 : m_objects[size_t(Below(int(m_objects.size())))].get();
        const int action = Below(20);
        if (!object->IsInHierarchy())
        {
            if (action < 2)
                object->SetBounds(RandomBox()); // outside: only the box changes
            else
                m_tree.InsertObject(object, m_bDynamicOnly || Below(2) == 0);
        }
        else if (action < 10)
            object->SetBounds(RandomBox());
        else if (action < 16)
            m_tree.RemoveObject(object);
        else if (action < 18)
        {
            // Destroyed inside the tree.
            m_expectedDynamic.erase(object);
            for (auto& owned : m_objects)
                if (owned.get() == object)
                {
                    // Swapping with the last element lets pop_back destroy the object. The return
                    // is needed: the pointer is now dead for the check below, and the loop's
                    // iterators are no longer valid.
                    owned.swap(m_objects.back());
                    m_objects.pop_back();
                    return;
                }
        }
        else
            m_tree.InsertObject(object, m_bDynamicOnly || Below(2) == 0); // again while inside
        if (object->IsInHierarchy())
            CheckDynamicPlacement(object);
    }

    std::vector<BoxObject*> InTree(uint32_t mask, uint32_t exclude = 0) const
    {
        std::vector<BoxObject*> out;
        for (const auto& object : m_objects)
            if (object->IsInHierarchy() && CSpacialHeirarchy::Qualifies(*object, mask, exclude))
                out.push_back(object.get());
        return out;
    }

    // An object may be listed by several nodes, yet a search must report it once. A plain set
    // would hide repeats, so the sizes are compared as well.
    static std::set<CBoundedObject*> AsSet(const std::vector<CBoundedObject*>& list)
    {
        std::set<CBoundedObject*> set(list.begin(), list.end());
        EXPECT_EQ(set.size(), list.size()) << "an object reported twice";
        return set;
    }
    template <typename T> static std::set<CBoundedObject*> AsSet(const std::vector<T*>& list)
    {
        return std::set<CBoundedObject*>(list.begin(), list.end());
    }

    void CheckStructure()
    {
        // Every in-tree object listed by exactly the nodes the rules give, and nothing else listed.
        std::map<const CBoundedObject*, std::set<Key>> listings = Listings(m_tree);
        for (BoxObject* object : InTree(0))
        {
            if (object->IsStatic())
            {
                // Static nodes are recomputed from the box, while dynamic ones come from the set
                // recorded at placement. Each checked object is erased from the map, so whatever
                // remains was listed without being in the tree.
                ASSERT_EQ(listings[object], ExpectedStatic(object->m_box));
                EXPECT_FALSE(object->m_memberships);
            }
            else
                ASSERT_EQ(listings[object], m_expectedDynamic.at(object));
            listings.erase(object);
        }
        EXPECT_TRUE(listings.empty());
        // Memberships and list entries match one to one; no node lists an object out of the tree;
        // every node but the root holds something or has children (nothing left to prune).
        std::set<COctreeListEntry*> fromMemberships;
        for (BoxObject* object : InTree(0))
        {
            if (object->IsStatic())
                continue;
            for (const CNodeMembership& m : *object->m_memberships)
            {
                EXPECT_EQ(m.m_entry->m_object, object);
                bool found = false;
                for (COctreeListEntry* e = m.m_node->m_dynamicList; e; e = e->m_next)
                    found |= e == m.m_entry;
                EXPECT_TRUE(found);
                // The insert fails if two memberships share an entry. Together with the equal
                // counts at the end, this proves that no list entry lacks a membership.
                EXPECT_TRUE(fromMemberships.insert(m.m_entry).second);
            }
        }
        size_t entries = 0;
        for (const auto& [key, node] : NodesByKey(m_tree))
        {
            for (COctreeListEntry* e = node->m_dynamicList; e; e = e->m_next)
            {
                ++entries;
                EXPECT_TRUE(e->m_object->IsInHierarchy() && !e->m_object->IsStatic());
                EXPECT_TRUE(!e->m_next || e->m_next->m_previous == e);
            }
            for (CBoundedObject* o : node->m_staticObjects)
                EXPECT_TRUE(o->IsInHierarchy() && o->IsStatic());
            EXPECT_TRUE(!m_bDynamicOnly || key == 1 || node->HoldsObjects() || node->HasChildren())
                << "node " << key << " should be pruned";
            const bool leaf = (node->m_nodeFlags & OCTREE_NODE_LEAF) != 0;
            EXPECT_FALSE(leaf && node->HasChildren());
        }
        EXPECT_EQ(entries, fromMemberships.size());
    }

    void CheckSearches(int boxes, int rays)
    {
        for (uint32_t mask : FLAG_CHOICES)
        {
            std::vector<CBoundedObject*> all;
            m_tree.CollectAll(&all, mask, true);
            EXPECT_EQ(AsSet(all), AsSet(InTree(mask)));
        }
        for (int i = 0; i < boxes; ++i)
        {
            const CBox box = RandomBox();
            const uint32_t mask = FLAG_CHOICES[Below(4)];
            const uint32_t exclude = Below(3) == 0 ? 0x8 : 0;
            // With a null list the results are left in m_resultList.
            m_tree.CollectInBox(box, nullptr, mask, exclude);
            std::set<CBoundedObject*> expected;
            for (BoxObject* object : InTree(mask, exclude))
                if (object->m_box.Overlaps(box))
                    expected.insert(object);
            ASSERT_EQ(AsSet(m_tree.m_resultList), expected) << "box " << i;
        }
        for (int i = 0; i < rays; ++i)
        {
            RayInfo ray;
            const CBox ends = RandomBox();
            ray.m_start = ROOT.GetPointAtFractions({Uniform(-0.1f, 1.1f), Uniform(-0.1f, 1.1f), Uniform(-0.1f, 1.1f)});
            ray.m_end = Below(2) ? ends.m_min : ROOT.GetPointAtFractions({Uniform(-0.1f, 1.1f), Uniform(-0.1f, 1.1f),
                                                                          Uniform(-0.1f, 1.1f)});
            ray.UpdateBounds();
            const uint32_t mask = FLAG_CHOICES[Below(4)];
            float bestT = FLT_MAX;
            std::set<CBoundedObject*> hittable;
            for (BoxObject* object : InTree(mask))
            {
                // Each object gets a fresh copy, because the test writes its hit into the ray and
                // one object's result must not affect the next.
                RayInfo probe = ray;
                if (probe.IntersectBox(object->m_box))
                {
                    hittable.insert(object);
                    bestT = std::min(bestT, probe.m_hit.m_t);
                }
            }
            RayInfo nearest = ray;
            CBoundedObject* hit = nullptr;
            const bool bHit = m_tree.IntersectRay(nearest, &hit, mask, true, 0);
            ASSERT_EQ(bHit, !hittable.empty()) << "ray " << i;
            if (bHit)
            {
                // Several objects may share the smallest parameter, so any hittable object is
                // accepted and the parameter is what must match, exactly.
                EXPECT_TRUE(hittable.count(hit));
                EXPECT_EQ(nearest.m_hit.m_t, bestT) << "ray " << i;
            }
            // Without the nearest flag the walk may stop at any hit, so only membership in the
            // hittable set is checked, not the distance.
            RayInfo first = ray;
            EXPECT_EQ(m_tree.IntersectRay(first, &hit, mask, false, 0), !hittable.empty());
            EXPECT_TRUE(hittable.empty() || hittable.count(hit));
        }
    }

    // One generator feeds all draws, so adding or reordering a draw changes the rest of the
    // sequence for a given seed.
    std::mt19937 m_random;
    bool m_bDynamicOnly;
    COctree m_tree;
    // Declared after the tree and so destroyed before it: objects still inside at the end go away
    // while the tree is alive.
    std::vector<std::unique_ptr<BoxObject>> m_objects;
    std::map<const CBoundedObject*, std::set<Key>> m_expectedDynamic;
};

TEST(OctreeReference, RandomOperationsAgreeWithBruteForce)
{
    Reference reference(20261214, false);
    for (int step = 1; step <= 10000; ++step)
    {
        reference.Step();
        // A fatal assertion only leaves the function it is in, so the loop has to ask for it and
        // stop at the failing step.
        if (::testing::Test::HasFatalFailure())
            FAIL() << "at step " << step;
        if (step % 2500 == 0)
        {
            SCOPED_TRACE(step);
            reference.CheckStructure();
            reference.CheckSearches(100, 200);
        }
    }
    // Guards against a run that left the tree nearly empty, where the comparisons would pass
    // without showing much.
    EXPECT_GT(reference.InTree(0).size(), 200u);
    EXPECT_GT(reference.m_tree.CountNodes(0), 500u);

    // Everything out, one by one: no node lists anything, and no dynamic-only branch is left.
    for (BoxObject* object : reference.InTree(0))
        reference.m_tree.RemoveObject(object);
    std::vector<CBoundedObject*> all;
    reference.m_tree.CollectAll(&all, 0, true);
    EXPECT_TRUE(all.empty());
    for (const auto& [key, node] : NodesByKey(reference.m_tree))
    {
        EXPECT_FALSE(node->HoldsObjects());
        // Static removal does not prune: what is left was made by static objects (down to depth 4 at least).
        EXPECT_TRUE(node->HasChildren() || key == 1 || node->GetDepth() >= 4u);
    }
}

} // namespace

namespace
{

// Without static objects pruning must be complete, so once everything is removed only the root
// remains.
TEST(OctreeReference, DynamicOnlyOperationsLeaveNothingToPrune)
{
    Reference reference(7, true);
    for (int step = 1; step <= 3000; ++step)
    {
        reference.Step();
        if (::testing::Test::HasFatalFailure())
            FAIL() << "at step " << step;
        if (step % 1000 == 0)
        {
            SCOPED_TRACE(step);
            reference.CheckStructure();
            reference.CheckSearches(50, 100);
        }
    }
    for (BoxObject* object : reference.InTree(0))
        reference.m_tree.RemoveObject(object);
    EXPECT_EQ(reference.m_tree.CountNodes(0), 1u);
}

} // namespace
