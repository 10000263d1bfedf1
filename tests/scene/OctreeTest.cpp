/*
 * Builds octrees over a cube of edge 1024 and checks where objects land, what searches return, and
 * what removal, pruning, clearing and resetting leave behind. Objects go in through InsertObject
 * or InsertAtDepth; the tests then read the nodes' static arrays and dynamic lists, and the
 * memberships that tie a dynamic object to its nodes. Expected depths and counts follow from
 * halving: a node at depth d has edge 1024 / 2^d, so 128 at depth 3 and 16 at depth 6. The tree
 * needs a root before it takes objects and holds plain pointers to them, so tests declare it first
 * and their objects die before it does.
 */
#include "scene/Octree.h"

#include "core/IOStream.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "scene/Intersection.h"
#include "scene/OctreeTestSupport.h"
#include "scene/SpatialQuery.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

namespace
{

using test::BoxObject;
using test::Cube;
using test::NodesListing;

// A power of two keeps node planes and centres exact in float, so the tests can compare them with
// EXPECT_EQ and put box faces exactly on a plane.
const CBox ROOT_BOX(C3DVector(0, 0, 0), C3DVector(1024, 1024, 1024));

RayInfo Segment(const C3DVector& from, const C3DVector& to)
{
    RayInfo ray;
    ray.m_start = from;
    ray.m_end = to;
    // Comes after both end points are set, since the bounds are taken from them; a segment changed
    // later needs another call.
    ray.UpdateBounds();
    return ray;
}

// On each axis a box reaches the lower half if its min is below the centre, and the upper half if
// its max is at or above it. Bit i of the mask stands for child i, whose index has x in bit 2, y
// in bit 1 and z in bit 0. A box from x = 10 to 512 with small y and z reaches children 0 and 4:
// 0x01 | 0x10 = 0x11.
TEST(Octree, ChildMaskCountsAMaxOnTheCentrePlaneOnBothSidesAndAMinOnlyAbove)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    const COctreeNode& root = *tree.GetRootNode();
    struct Case
    {
        CBox box;
        uint8_t mask;
    } cases[] = {
        {CBox({10, 10, 10}, {20, 20, 20}), 0x01},     // all lower: child 0
        {CBox({600, 10, 10}, {700, 20, 20}), 0x10},   // upper x: bit 2
        {CBox({10, 600, 10}, {20, 700, 20}), 0x04},   // upper y: bit 1
        {CBox({10, 10, 600}, {20, 20, 700}), 0x02},   // upper z: bit 0
        {CBox({10, 10, 10}, {512, 20, 20}), 0x11},    // max x on the plane: both x halves
        {CBox({512, 10, 10}, {600, 20, 20}), 0x10},   // min x on the plane: upper only
        {CBox({10, 10, 10}, {20, 512, 20}), 0x05},    // max y on the plane
        {CBox({10, 10, 512}, {20, 20, 512}), 0x02},   // flat on the z plane: upper only
        {CBox({10, 10, 10}, {20, 20, 512}), 0x03},    // max z on the plane
        {CBox({500, 500, 500}, {600, 600, 600}), 0xFF},
        {CBox({512, 512, 512}, {512, 512, 512}), 0x80}, // the centre point itself
    };
    for (const Case& c : cases)
    {
        // The trace prints the expected mask in decimal, so 0x11 shows as 17.
        SCOPED_TRACE(int(c.mask));
        EXPECT_EQ(root.ChildMask(c.box), c.mask);
    }
}

// The index bits pick the upper half of an axis: child 5 is binary 101, upper x, lower y, upper z,
// so its min corner is (512, 0, 512). This must agree with the bit order of ChildMask, or objects
// would be sent to children that do not cover them.
TEST(Octree, ChildrenCoverTheirOctantByIndexBits)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    COctreeNode& root = *tree.GetRootNode();
    // A lone root is a leaf at depth 0, so the leaf bit is all its flags hold.
    EXPECT_EQ(root.m_nodeFlags, OCTREE_NODE_LEAF);
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        COctreeNode* child = root.CreateChild(i, nullptr);
        const C3DVector min((i & 4) ? 512.f : 0.f, (i & 2) ? 512.f : 0.f, (i & 1) ? 512.f : 0.f);
        EXPECT_EQ(child->m_box.m_min, min);
        EXPECT_EQ(child->m_box.m_max, min + C3DVector(512, 512, 512));
        EXPECT_EQ(child->m_centre, min + C3DVector(256, 256, 256));
        EXPECT_EQ(child->m_parent, &root);
        // The low byte of the flags is the node's depth, here 1, next to the leaf bit.
        EXPECT_EQ(child->m_nodeFlags, OCTREE_NODE_LEAF | 1u);
        EXPECT_EQ(root.m_children[i], child);
    }
    // The first child takes the leaf bit from its parent. Placement depends on this bit, because a
    // dynamic object may stop early at a leaf.
    EXPECT_EQ(root.m_nodeFlags & OCTREE_NODE_LEAF, 0u);
}

// The placements the rules give, each in a fresh tree of size 1024 and maximum depth 5.
TEST(Octree, PlacementCases)
{
    // An object and the rule it is placed by. The rule matters as much as the size: the same
    // size-1 cube ends at depth 3 when dynamic and at depth 6 when static in an empty tree.
    struct Placed
    {
        CBox box;
        bool bDynamic;
    };
    struct Case
    {
        const char* name;
        std::vector<Placed> before; // placed first, static or dynamic
        Placed object;
        uint32_t nodes;  // nodes listing the object
        uint32_t depth;  // depth of each of them
        // Counts the root and the nodes on the way down, not just those listing the object. One
        // object at depth 3 gives 1 + 3 = 4 nodes; the root-covering static one gives 1 + 8 + 64 +
        // 512 + 4096 = 4681.
        uint32_t total;  // nodes in the tree afterwards
    } cases[] = {
        // L = 5, target 6, but an empty tree's depth-3 node is a leaf.
        {"size-1 dynamic in an empty tree", {}, {Cube({100, 100, 100}, 1), true}, 1, 3, 4},
        // A static object made the nodes down to depth 6: the dynamic one follows them.
        {"size-1 dynamic below static-made nodes",
         {{Cube({100, 100, 100}, 1), false}},
         {Cube({100.2f, 100.2f, 100.2f}, 1), true},
         1,
         6,
         7},
        // A static size-1 object goes down the six levels.
        {"size-1 static", {}, {Cube({100, 100, 100}, 1), false}, 1, 6, 7},
        {"root-covering static", {}, {ROOT_BOX, false}, 4096, 4, 1 + 8 + 64 + 512 + 4096},
        // Straddles the centre of the depth-4 node [0, 64] on all three axes: stays there.
        {"straddle of a depth-4 centre", {}, {CBox({30, 30, 30}, {34, 34, 34}), false}, 1, 4, 5},
        // The root-covering dynamic object: L = 0, target 1, all eight children.
        {"root-covering dynamic", {}, {ROOT_BOX, true}, 8, 1, 9},
        // A dynamic point straddling nothing at depth 5 goes to depth 3 (leaf).
        {"point dynamic", {}, {CBox({700, 10, 10}, {700, 10, 10}), true}, 1, 3, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        COctree tree;
        tree.CreateRoot(ROOT_BOX);
        // Objects are held by pointer because the tree keeps their addresses: when the vector
        // grows, only the unique_ptrs move.
        std::vector<std::unique_ptr<BoxObject>> keep;
        for (const Placed& p : c.before)
        {
            keep.push_back(std::make_unique<BoxObject>(p.box));
            tree.InsertObject(keep.back().get(), p.bDynamic);
        }
        BoxObject object(c.object.box);
        tree.InsertObject(&object, c.object.bDynamic);
        EXPECT_TRUE(object.IsInHierarchy());
        EXPECT_EQ(object.IsStatic(), !c.object.bDynamic);
        const std::vector<COctreeNode*> nodes = NodesListing(tree, &object);
        EXPECT_EQ(nodes.size(), c.nodes);
        // Depth is checked on each listing node, so an object spread over several nodes must stop
        // at the same level in all of them.
        for (COctreeNode* node : nodes)
            EXPECT_EQ(node->GetDepth(), c.depth);
        EXPECT_EQ(tree.CountNodes(0), c.total);
        if (c.object.bDynamic)
        {
            // A dynamic object carries one membership for each node that lists it, which lets
            // removal go straight to those nodes. A static object carries none and has to be
            // searched for.
            ASSERT_TRUE(object.m_memberships);
            EXPECT_EQ(object.m_memberships->size(), c.nodes);
        }
        else
            EXPECT_FALSE(object.m_memberships);
        tree.RemoveObject(&object);
        EXPECT_TRUE(NodesListing(tree, &object).empty());
    }
}

// With all four objects in one node, the order inside that node can be read directly. Statics are
// appended to an array, dynamics are put at the head of a linked list, and a collection reads the
// array first, which gives s1, s2, d2, d1.
TEST(Octree, StaticsKeepInsertionOrderAndTheDynamicListIsNewestFirst)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    // Outside the root box: all go to the root.
    const CBox outside({-10, 0, 0}, {5, 5, 5});
    BoxObject s1(outside), s2(outside), d1(outside), d2(outside);
    tree.InsertObject(&s1, false);
    tree.InsertObject(&d1, true);
    tree.InsertObject(&s2, false);
    tree.InsertObject(&d2, true);
    COctreeNode& root = *tree.GetRootNode();
    ASSERT_EQ(root.GetStaticCount(), 2u);
    EXPECT_EQ(root.m_staticObjects[0], &s1);
    EXPECT_EQ(root.m_staticObjects[1], &s2);
    ASSERT_TRUE(root.m_dynamicList);
    EXPECT_EQ(root.m_dynamicList->m_object, &d2);
    ASSERT_TRUE(root.m_dynamicList->m_next);
    EXPECT_EQ(root.m_dynamicList->m_next->m_object, &d1);
    // The back link is what lets an entry be taken out of the middle of the list without walking
    // it from the head.
    EXPECT_EQ(root.m_dynamicList->m_next->m_previous, root.m_dynamicList);
    ASSERT_EQ(d2.m_memberships->size(), 1u);
    // The membership names both the node and the entry in that node's list, so the two must be
    // kept in step whenever an entry is added or removed.
    EXPECT_EQ((*d2.m_memberships)[0].m_node, &root);
    EXPECT_EQ((*d2.m_memberships)[0].m_entry, root.m_dynamicList);

    std::vector<CBoundedObject*> all;
    tree.CollectAll(&all, 0, true);
    EXPECT_EQ(all, (std::vector<CBoundedObject*>{&s1, &s2, &d2, &d1}));
}

// The line is written when a renderable object lands in the root, here because its box reaches x =
// -10, outside the root box. The mesh name is found through the object's owner; without an owner
// the line says so, and without the renderable flag nothing is written.
TEST(Octree, RenderableObjectsAddedToTheRootAreLoggedWithTheirMesh)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    const CBox outside({-10, 0, 0}, {5, 5, 5});
    CShadedMesh mesh;
    mesh.AddFileRefName("meshes\\column.msh");
    CMeshInstance instance;
    instance.Init(&mesh, nullptr, nullptr);

    struct Case
    {
        uint32_t flags;
        void* owner;
        const char* text;
    } cases[] = {
        {BOUNDED_RENDERABLE, nullptr, "Renderable object added to root! No Mesh\n"},
        {BOUNDED_RENDERABLE, &instance, "Renderable object added to root! Mesh = meshes\\column.msh \n"},
        {0, &instance, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        BoxObject object(outside, c.flags);
        object.m_owner = c.owner;
        test::LogCapture log;
        tree.InsertObject(&object, false);
        EXPECT_EQ(log.Text(), c.text);
        // Inside the root box no line is written.
        log.Clear();
        // SetBounds on an object that is inside places it anew, so this goes through placement
        // again, now with a box the root box contains.
        object.SetBounds(Cube({10, 10, 10}, 1));
        EXPECT_EQ(log.Text(), "");
        tree.RemoveObject(&object);
    }
}

// Each way in must leave the object outside and log the refusal, and searches on the empty tree
// must find nothing rather than follow a null root.
TEST(Octree, InsertionWithoutRootIsRefused)
{
    COctree tree;
    for (int kind = 0; kind < 4; ++kind)
    {
        SCOPED_TRACE(kind);
        BoxObject object(Cube({1, 1, 1}, 1));
        test::LogCapture log;
        switch (kind)
        {
        case 0: tree.InsertObject(&object, true); break;
        case 1: tree.InsertObject(&object, false); break;
        case 2: tree.InsertAtDepth(&object, 5, true); break;
        case 3: tree.MoveObject(&object, Cube({2, 2, 2}, 1)); break;
        }
        EXPECT_FALSE(object.IsInHierarchy());
        EXPECT_TRUE(log.Contains("No root node, object not inserted")) << log.Text();
        std::vector<CBoundedObject*> list{&object};
        tree.CollectAll(&list, 0, false);
        // The given list keeps the one object it started with: without a root nothing is appended
        // and nothing is cleared.
        EXPECT_EQ(list.size(), 1u);
        // The segment runs along x through the middle of the cube from 1 to 2 the object was made
        // with, so the lack of a root and not the geometry explains the miss.
        RayInfo ray = Segment({0, 1.5f, 1.5f}, {5, 1.5f, 1.5f});
        CBoundedObject* hit = &object;
        EXPECT_FALSE(tree.IntersectRay(ray, &hit, 0, true, 0));
    }
    EXPECT_EQ(tree.CountNodes(0), 0u);
    EXPECT_EQ(tree.GetRoot(), nullptr);
}

TEST(Octree, PruningFreesEmptyNodesUpToTheFirstHolder)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    // Two size-1 dynamics in different depth-3 nodes under one depth-2 node [0, 256].
    BoxObject a(Cube({10, 10, 10}, 1)), b(Cube({200, 10, 10}, 1));
    tree.InsertObject(&a, true);
    tree.InsertObject(&b, true);
    // The root, one node at depth 1 and one at depth 2 are shared; a lies in the depth-3 node from
    // x = 0 to 128 and b in the one from 128 to 256, so 3 + 2 = 5.
    EXPECT_EQ(tree.CountNodes(0), 5u);
    tree.RemoveObject(&a);
    EXPECT_EQ(tree.CountNodes(0), 4u);
    // Removal empties the membership list but keeps it allocated, so a null check alone does not
    // tell whether an object is in a tree.
    EXPECT_TRUE(a.m_memberships && a.m_memberships->empty());
    tree.RemoveObject(&b);
    EXPECT_EQ(tree.CountNodes(0), 1u);
    // The root loses its children but not its place.
    EXPECT_FALSE(tree.GetRootNode()->HasChildren());

    // A holder at depth 1 stops the pruning there.
    BoxObject holder(Cube({20, 20, 20}, 1));
    // Puts the holder in the depth-1 node that a's path also runs through. With a inserted there
    // are 4 nodes; taking a out frees depths 3 and 2 and stops at the holder, leaving 2.
    tree.InsertAtDepth(&holder, 1, false);
    tree.InsertObject(&a, true);
    EXPECT_EQ(tree.CountNodes(0), 4u);
    tree.RemoveObject(&a);
    EXPECT_EQ(tree.CountNodes(0), 2u);
    tree.RemoveObject(&holder);
    EXPECT_EQ(tree.CountNodes(0), 1u);

    // Flags that keep a node.
    for (uint32_t keep : {OCTREE_NODE_KEEP, OCTREE_NODE_SKELETON, OCTREE_NODE_KEEP_2})
    {
        SCOPED_TRACE(keep);
        tree.InsertObject(&a, true);
        COctreeNode* depth3 = (*a.m_memberships)[0].m_node;
        // The flag goes on the empty depth-2 node between. Removing a then frees the depth-3 node
        // only, leaving the root, depth 1 and depth 2: three nodes.
        depth3->m_parent->m_nodeFlags |= keep;
        tree.RemoveObject(&a);
        EXPECT_EQ(tree.CountNodes(0), 3u);
        // Clearing the flag and pruning again frees the rest.
        COctreeNode* depth2 = tree.GetRootNode()->m_children[0]->m_children[0];
        // The node is reached from the root again because the removal has freed the node depth3
        // points to.
        depth2->m_nodeFlags &= ~keep;
        // Prune frees this node as well as its empty parent, so depth2 must not be used after the
        // call.
        depth2->Prune();
        EXPECT_EQ(tree.CountNodes(0), 1u);
    }
}

// With no memberships to follow, a static object is found by going down the tree with its box. The
// nodes it leaves empty stay, so the node count is the same before and after.
TEST(Octree, StaticRemovalFindsTheNodesByTheGrownBoxAndNeverPrunes)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    BoxObject s(CBox({100, 100, 100}, {300, 101, 101}));
    tree.InsertObject(&s, false);
    const uint32_t nodes = tree.CountNodes(0);
    const size_t listing = NodesListing(tree, &s).size();
    // The box runs from x = 100 to 300 and so crosses the plane x = 256, which splits the depth-1
    // node it lies in. At least two nodes list it, and removal has to reach them all.
    EXPECT_GT(listing, 1u);
    tree.RemoveObject(&s);
    EXPECT_FALSE(s.IsInHierarchy());
    EXPECT_TRUE(NodesListing(tree, &s).empty());
    EXPECT_EQ(tree.CountNodes(0), nodes);

    // Outside the root box: in the root, found there although no node overlaps it.
    BoxObject far(CBox({5000, 5000, 5000}, {5001, 5001, 5001}));
    tree.InsertObject(&far, false);
    EXPECT_EQ(tree.GetRootNode()->GetStaticCount(), 1u);
    tree.RemoveObject(&far);
    EXPECT_EQ(tree.GetRootNode()->GetStaticCount(), 0u);
    // Removing a static object that is in no node changes nothing.
    tree.RemoveObject(&far);
    EXPECT_EQ(tree.CountNodes(0), nodes);
}

// A move takes the object out and puts it back, but listeners hear only of objects that really
// leave. Whoever changes the move must keep that inner removal silent and keep the object static
// or dynamic as it was.
TEST(Octree, RemovalNotifiesButAMoveDoesNot)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    std::vector<CBoundedObject*> removed;
    // The lambda captures nothing, so it can serve as a plain function; the vector reaches it
    // through the opaque pointer given with it and has to outlive the notifications.
    tree.AddRemovalListener(
        [](void* listener, CBoundedObject* object) {
            static_cast<std::vector<CBoundedObject*>*>(listener)->push_back(object);
        },
        &removed);
    BoxObject d(Cube({10, 10, 10}, 1)), s(Cube({500, 10, 10}, 1));
    tree.InsertObject(&d, true);
    tree.InsertObject(&s, false);
    d.SetBounds(Cube({900, 900, 900}, 2));
    s.SetBounds(Cube({800, 800, 800}, 2));
    EXPECT_TRUE(removed.empty());
    EXPECT_FALSE(d.IsStatic());
    EXPECT_TRUE(s.IsStatic());
    for (COctreeNode* node : NodesListing(tree, &d))
        EXPECT_TRUE(node->m_box.ContainsBox(d.m_box));
    std::vector<CBoundedObject*> found;
    // The search covers 850 to 950 on each axis: d at its new place from 900 to 902 is in it,
    // while s, now from 800 to 802, is not.
    tree.CollectInBox(Cube({850, 850, 850}, 100), &found, 0, 0);
    EXPECT_EQ(found, (std::vector<CBoundedObject*>{&d}));
    tree.RemoveObject(&d);
    tree.RemoveObject(&s);
    EXPECT_EQ(removed, (std::vector<CBoundedObject*>{&d, &s}));
}

TEST(Octree, AnObjectDestroyedInsideLeavesNoNodeListingIt)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    auto d = std::make_unique<BoxObject>(Cube({10, 10, 10}, 1));
    auto s = std::make_unique<BoxObject>(Cube({600, 10, 10}, 100));
    tree.InsertObject(d.get(), true);
    tree.InsertObject(s.get(), false);
    // Kept as addresses to compare with the node lists. The objects are gone after the resets
    // below, so these pointers must not be followed.
    const CBoundedObject* gone[] = {d.get(), s.get()};
    d.reset();
    s.reset();
    std::vector<CBoundedObject*> all;
    tree.CollectAll(&all, 0, true);
    EXPECT_TRUE(all.empty());
    for (const CBoundedObject* object : gone)
        EXPECT_TRUE(NodesListing(tree, object).empty());
    // The dynamic branch is pruned away; the static object's nodes stay.
    for (COctreeNode* child : tree.GetRootNode()->m_children)
    {
        // d lay at x = 10, in child 0, whose min x is 0; s lies from x = 600 to 700, in child 4,
        // whose min x is 512. A child left with a smaller min x would be what remains of d's
        // branch.
        if (child)
        {
            EXPECT_GE(child->m_box.m_min.x, 512.f);
        }
    }
}

// A null list means the tree's own m_resultList, which is emptied before it is filled; a list
// passed in is only added to. The stranger, which is in no tree, shows the difference: it vanishes
// from the first and stays at the head of the second.
TEST(Octree, CollectorsFillTheOwnListOrAppendToTheGivenOne)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    BoxObject a(Cube({10, 10, 10}, 1), BOUNDED_RENDERABLE), b(Cube({600, 600, 600}, 1), 0x8);
    tree.InsertObject(&a, true);
    tree.InsertObject(&b, false);
    BoxObject stranger(Cube({0, 0, 0}, 1));

    tree.m_resultList = {&stranger};
    tree.CollectAll(nullptr, 0, false);
    EXPECT_EQ(tree.m_resultList.size(), 2u);
    std::vector<CBoundedObject*> given{&stranger};
    tree.CollectAll(&given, BOUNDED_RENDERABLE, false);
    EXPECT_EQ(given, (std::vector<CBoundedObject*>{&stranger, &a}));

    tree.m_resultList = {&stranger};
    // The last argument leaves out objects carrying any of its flags, so a, which is renderable,
    // drops out although the box covers it.
    tree.CollectInBox(ROOT_BOX, nullptr, 0, BOUNDED_RENDERABLE);
    EXPECT_EQ(tree.m_resultList, (std::vector<CBoundedObject*>{&b}));
    given = {&stranger};
    tree.CollectInBox(Cube({11, 11, 11}, 1), &given, 0, 0); // touching counts
    EXPECT_EQ(given, (std::vector<CBoundedObject*>{&stranger, &a}));

    const int32_t before = tree.m_passCounter;
    tree.CollectAll(nullptr, 0, false);
    tree.CollectInBox(ROOT_BOX, nullptr, 0, 0);
    // Each collecting walk takes one new pass number, including those that fill the own list.
    EXPECT_EQ(tree.m_passCounter, before + 2);
}

// A test class that answers searches itself.
class Delegating : public CBoundedObject, public CDelegatingBoundedObject
{
public:
    // Assigns the flags outright, so delegating is the only one set. The inner object is not owned
    // and has to outlive the searches.
    explicit Delegating(const CBox& box, CBoundedObject* inner) : m_inner(inner)
    {
        m_box = box;
        m_flags = BOUNDED_DELEGATING;
    }
    void DelegateCollectAll(std::vector<CBoundedObject*>& list, uint32_t mask) override
    {
        // Calls are logged as text with the masks in decimal, in the exact form the test compares
        // at its end; a change to the wording here has to be made there too.
        m_calls.push_back("all " + std::to_string(mask));
        list.push_back(m_inner);
    }
    void DelegateCollectInBox(const CBox&, std::vector<CBoundedObject*>& list, uint32_t mask,
                              uint32_t excludeMask) override
    {
        m_calls.push_back("box " + std::to_string(mask) + " " + std::to_string(excludeMask));
        list.push_back(m_inner);
    }
    void DelegateCollectByQuery(CSpatialQueryExpr&, std::vector<CBoundedObject*>& list, uint32_t mask) override
    {
        m_calls.push_back("query " + std::to_string(mask));
        list.push_back(m_inner);
    }
    bool DelegateIntersectRay(GenericIntersection& query, CBoundedObject** object, uint32_t mask, bool bNearest,
                              uint32_t excludeMask) override
    {
        m_calls.push_back("ray " + std::to_string(mask) + (bNearest ? " nearest " : " first ") +
                          std::to_string(excludeMask));
        *object = m_inner;
        // Answers with a fixed parameter and no geometry test, so a result of 0.25 can only have
        // come from here.
        query.m_hit.m_t = 0.25f;
        return true;
    }

    CBoundedObject* m_inner;
    std::vector<std::string> m_calls;
};

// The inner object is never inserted, so finding it in a result proves that the delegating object
// was asked instead of being listed itself.
TEST(Octree, DelegatingObjectsAnswerSearchesThemselves)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    BoxObject inner(Cube({0, 0, 0}, 1));
    Delegating delegating(Cube({100, 100, 100}, 10), &inner);
    tree.InsertObject(&delegating, false);

    std::vector<CBoundedObject*> list;
    tree.CollectAll(&list, BOUNDED_DELEGATING, false);
    EXPECT_EQ(list, (std::vector<CBoundedObject*>{&inner}));
    list.clear();
    tree.CollectAll(&list, 0, true); // no delegation: the object itself
    EXPECT_EQ(list, (std::vector<CBoundedObject*>{&delegating}));
    list.clear();
    tree.CollectInBox(Cube({105, 105, 105}, 1), &list, 0, 0x8);
    EXPECT_EQ(list, (std::vector<CBoundedObject*>{&inner}));

    CSpatialQueryExpr always;
    always.Set(SPATIAL_QUERY_TRUE, nullptr, nullptr, nullptr, 0);
    list.clear();
    // An always-true query is handed on as a plain collect-all, which is why the log has \"all 0\"
    // for this call and no \"query\" entry.
    tree.CollectByQuery(always, &list, 0);
    EXPECT_EQ(list, (std::vector<CBoundedObject*>{&inner}));

    RayInfo ray = Segment({0, 105, 105}, {200, 105, 105});
    CBoundedObject* hit = nullptr;
    EXPECT_TRUE(tree.IntersectRay(ray, &hit, 0, true, 0x10));
    EXPECT_EQ(hit, &inner);
    EXPECT_FLOAT_EQ(ray.m_hit.m_t, 0.25f);
    // Four entries for five searches: the collection without delegation makes no call. The exclude
    // mask 0x10 appears as 16.
    EXPECT_EQ(delegating.m_calls,
              (std::vector<std::string>{"all 4", "box 0 8", "all 0", "ray 0 nearest 16"}));
}

// Records the hit parameter the query holds when the object's own test starts.
class ParameterProbe : public BoxObject
{
public:
    using BoxObject::BoxObject;
    bool IntersectQuery(GenericIntersection& query) override
    {
        // Read before the base class test runs, because a hit found there replaces the value.
        m_heldParameters.push_back(query.m_hit.m_t);
        return BoxObject::IntersectQuery(query);
    }
    std::vector<float> m_heldParameters;
};

TEST(Octree, RayWalks)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    // Along x at y = z = 100.5: near in a later child... and far at the root.
    ParameterProbe near(Cube({700, 100, 100}, 1));
    // Placed at depth 0 by InsertAtDepth, which ignores its size, so that the farther object is
    // met before the nearer one in a child node. The order of the walk and the order along the ray
    // then disagree.
    ParameterProbe farAtRoot(CBox({900, 100, 100}, {950, 101, 101}));
    tree.InsertObject(&near, true);
    tree.InsertAtDepth(&farAtRoot, 0, false);
    ASSERT_EQ(NodesListing(tree, &farAtRoot).front(), tree.GetRootNode());
    // The parameter is the fraction of the segment's 400 units: (700 - 600) / 400 = 0.25 for near
    // and (900 - 600) / 400 = 0.75 for farAtRoot.
    const RayInfo along = Segment({600, 100.5f, 100.5f}, {1000, 100.5f, 100.5f});

    // Without nearest the root's object is met first and ends the walk.
    RayInfo ray = along;
    CBoundedObject* hit = nullptr;
    EXPECT_TRUE(tree.IntersectRay(ray, &hit, 0, false, 0));
    EXPECT_EQ(hit, &farAtRoot);
    EXPECT_NEAR(ray.m_hit.m_t, 0.75f, 1e-6f);
    EXPECT_TRUE(near.m_heldParameters.empty());
    // The first object tested sees FLT_MAX, the value for no hit yet, so any hit is nearer.
    EXPECT_EQ(farAtRoot.m_heldParameters, (std::vector<float>{FLT_MAX}));

    // With nearest the child's nearer object wins, tested with the best so far held in the query.
    ray = along;
    EXPECT_TRUE(tree.IntersectRay(ray, &hit, 0, true, 0));
    EXPECT_EQ(hit, &near);
    EXPECT_NEAR(ray.m_hit.m_t, 0.25f, 1e-6f);
    // Near is tested with 0.75 in the query, which shows that the root's own objects come before
    // its children and that the best hit is carried down the walk.
    ASSERT_EQ(near.m_heldParameters.size(), 1u);
    EXPECT_NEAR(near.m_heldParameters[0], 0.75f, 1e-6f);

    // Masks, exclude masks and the ignored owner.
    near.m_flags |= 0x8;
    ray = along;
    EXPECT_TRUE(tree.IntersectRay(ray, &hit, 0x8, true, 0));
    EXPECT_EQ(hit, &near);
    ray = along;
    EXPECT_TRUE(tree.IntersectRay(ray, &hit, 0, true, 0x8));
    EXPECT_EQ(hit, &farAtRoot);
    int owner = 0;
    near.m_owner = &owner;
    // Objects with this owner are passed over. Only the address is compared, so a local int will
    // do.
    tree.m_ignoredOwner = &owner;
    ray = along;
    EXPECT_TRUE(tree.IntersectRay(ray, &hit, 0, true, 0));
    EXPECT_EQ(hit, &farAtRoot);
    tree.m_ignoredOwner = nullptr;

    // A miss leaves a fresh record and a null object.
    ray = Segment({600, 500, 500}, {1000, 500, 500});
    // Stale values put in on purpose: the walk must reset the record and the object pointer even
    // when it finds nothing.
    ray.m_hit.m_t = 0.5f;
    ray.m_hit.m_code = 7;
    hit = &near;
    EXPECT_FALSE(tree.IntersectRay(ray, &hit, 0, true, 0));
    EXPECT_EQ(hit, nullptr);
    EXPECT_EQ(ray.m_hit.m_t, FLT_MAX);
    EXPECT_EQ(ray.m_hit.m_code, 0);
}

TEST(Octree, ResetPlacesEveryObjectByTheDynamicRule)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    BoxObject s(Cube({100, 100, 100}, 1)), d(Cube({600, 600, 600}, 1));
    tree.InsertObject(&s, false);
    tree.InsertObject(&d, true);
    {
        test::LogCapture log;
        // Reset takes the objects out, makes a new root and puts them back. No skeleton was
        // applied yet, so it stays silent; the block ends this capture before the next one starts.
        tree.Reset(CBox({0, 0, 0}, {2048, 2048, 2048}));
        EXPECT_EQ(log.Text(), "");
    }
    EXPECT_EQ(tree.GetRoot()->m_box.m_max.x, 2048.f);
    EXPECT_EQ(tree.GetMaxDepth(), OCTREE_DEFAULT_MAX_DEPTH);
    EXPECT_TRUE(s.IsInHierarchy() && d.IsInHierarchy());
    // The static object by the dynamic rule (a depth-3 leaf), still in a static array.
    const std::vector<COctreeNode*> sNodes = NodesListing(tree, &s);
    ASSERT_EQ(sNodes.size(), 1u);
    // InsertObject put the same cube six levels down as a static object; Reset stops at the first
    // depth-3 leaf. Only the placement is dynamic: the object stays static, in an array and
    // without memberships.
    EXPECT_EQ(sNodes[0]->GetDepth(), 3u);
    EXPECT_EQ(sNodes[0]->GetStaticCount(), 1u);
    EXPECT_FALSE(s.m_memberships);
    ASSERT_TRUE(d.m_memberships);
    EXPECT_EQ(d.m_memberships->size(), 1u);

    // Only a tree made from a skeleton warns.
    const uint8_t identity[16] = {};
    std::unique_ptr<COctreeSkeleton> skeleton = tree.CreateSkeleton(identity);
    // The skeleton is a separate copy of the shape, so it can be applied to the very tree it was
    // taken from.
    ASSERT_TRUE(tree.ApplySkeleton(*skeleton));
    test::LogCapture log;
    tree.Reset(ROOT_BOX);
    EXPECT_EQ(log.Text(), "Warning! Deleting Octree Skeleton - Is This Intent?\n");
    EXPECT_EQ(tree.GetSkeletonNodeCount(), 0u);
    EXPECT_EQ(tree.CountNodes(OCTREE_NODE_SKELETON), 0u);
}

TEST(Octree, ClearLeavesTheObjectsInTheOwnList)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    BoxObject s(Cube({100, 100, 100}, 1)), d(Cube({600, 600, 600}, 1));
    tree.InsertObject(&s, false);
    tree.InsertObject(&d, true);
    tree.Clear();
    EXPECT_EQ(tree.GetRoot(), nullptr);
    EXPECT_EQ(tree.CountNodes(0), 0u);
    // s comes first because it lies in child 0 and d in child 7, and the walk takes children in
    // index order.
    EXPECT_EQ(tree.m_resultList, (std::vector<CBoundedObject*>{&s, &d}));
    EXPECT_FALSE(s.IsInHierarchy());
    EXPECT_FALSE(d.IsInHierarchy());
    ASSERT_TRUE(d.m_memberships);
    EXPECT_TRUE(d.m_memberships->empty());
    // Nothing to collect or walk without a root; the own list is left alone.
    tree.CollectAll(nullptr, 0, false);
    tree.CollectInBox(ROOT_BOX, nullptr, 0, 0);
    EXPECT_EQ(tree.m_resultList.size(), 2u);
    // A clear without a root ignores whatever the own list holds.
    tree.m_resultList = {reinterpret_cast<CBoundedObject*>(8)};
    // The address 8 is no object, so reading through it would most likely crash. Clear must use
    // the own list only after filling it from a root, never as it finds it.
    tree.Clear();
}

// Reset and ApplySkeleton put back the objects they gathered from the old root. Without a root
// nothing was gathered, and what the own list holds is left over from earlier and may point to
// dead objects.
TEST(Octree, ResetAndApplyWithoutRootPlaceNothingFromTheOwnList)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    auto gone = std::make_unique<BoxObject>(Cube({100, 100, 100}, 1));
    tree.InsertObject(gone.get(), true);
    tree.Clear();
    ASSERT_EQ(tree.m_resultList.size(), 1u);
    // The object dies outside the tree; its pointer still stands in the own list.
    gone.reset();
    tree.Reset(ROOT_BOX);
    std::vector<CBoundedObject*> all;
    tree.CollectAll(&all, 0, true);
    EXPECT_TRUE(all.empty());
    // One node is the new root, with nothing placed under it.
    EXPECT_EQ(tree.CountNodes(0), 1u);

    COctree other;
    other.m_resultList = {reinterpret_cast<CBoundedObject*>(8)};
    const uint8_t identity[16] = {};
    std::unique_ptr<COctreeSkeleton> skeleton = tree.CreateSkeleton(identity);
    EXPECT_TRUE(other.ApplySkeleton(*skeleton));
    EXPECT_EQ(other.CountNodes(0), 1u);
    // Empties the list so that the made-up address is not in it when the tree is destroyed.
    other.m_resultList.clear();
}

// A node counts when its flags hold all bits of the mask, and mask 0 counts every node. The low
// byte is the depth, so a small mask tests bits and not equality: 2 matches depths 2 (010), 3
// (011) and 6 (110), but not 4 or 5.
TEST(Octree, CountNodesByMaskAndTheNoChangeOperations)
{
    COctree tree;
    EXPECT_EQ(tree.CountNodes(0), 0u);
    tree.CreateRoot(ROOT_BOX);
    BoxObject s(Cube({100, 100, 100}, 1));
    tree.InsertObject(&s, false);
    EXPECT_EQ(tree.CountNodes(0), 7u);
    EXPECT_EQ(tree.CountNodes(OCTREE_NODE_LEAF), 1u);
    EXPECT_EQ(tree.CountNodes(OCTREE_NODE_LEAF | 6), 1u);
    EXPECT_EQ(tree.CountNodes(2), 3u); // depths 2, 3, 6
    test::LogCapture log;
    tree.OptimizeNodes(12);
    tree.CheckNodes();
    tree.OptimizeStaticObjects();
    // The exact text also shows that OptimizeNodes and CheckNodes write nothing.
    EXPECT_EQ(log.Text(), "COctree::OptimizeStaticObjects...\nCOctree::OptimizeStaticObjects... Done.\n");
    EXPECT_EQ(tree.CountNodes(0), 7u);
    EXPECT_EQ(NodesListing(tree, &s).size(), 1u);
}

TEST(Octree, InsertAtDepthPlacesWithoutTheSizeRule)
{
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    BoxObject section(Cube({100, 100, 100}, 1));
    // Set before the insertion, and the object then stands in a static array, as the static count
    // below shows.
    section.SetDynamic(false);
    tree.InsertAtDepth(&section, 5, true);
    EXPECT_TRUE(section.IsInHierarchy());
    std::vector<COctreeNode*> nodes = NodesListing(tree, &section);
    ASSERT_EQ(nodes.size(), 1u);
    // InsertObject would take this static cube to depth 6; the given depth overrides that.
    EXPECT_EQ(nodes[0]->GetDepth(), 5u);
    EXPECT_EQ(nodes[0]->GetStaticCount(), 1u);

    // Inserted again while inside: the old place is dropped first.
    tree.InsertAtDepth(&section, 4, true);
    nodes = NodesListing(tree, &section);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->GetDepth(), 4u);

    // Depths beyond 16 are refused; 16 is taken.
    BoxObject deep(Cube({900, 900, 900}, 0));
    for (uint32_t depth : {17u, 1000u, 0xFFFFFFFFu})
    {
        test::LogCapture log;
        tree.InsertAtDepth(&deep, depth, false);
        EXPECT_TRUE(log.Contains("too deep")) << log.Text();
        EXPECT_FALSE(deep.IsInHierarchy());
    }
    tree.InsertAtDepth(&deep, 16, false);
    nodes = NodesListing(tree, &deep);
    ASSERT_EQ(nodes.size(), 1u);
    // The edge here is 1024 / 65536 = 1/64, still exact in float at these coordinates.
    EXPECT_EQ(nodes[0]->GetDepth(), 16u);
    tree.RemoveObject(&deep);
    tree.InsertAtDepth(&deep, 16, true);
    nodes = NodesListing(tree, &deep);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->GetDepth(), 16u);

    BoxObject mover(Cube({600, 600, 600}, 1));
    tree.InsertAtDepth(&mover, 2, false);
    nodes = NodesListing(tree, &mover);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->GetDepth(), 2u);
    // The mover was not made static, so it has a membership for the one depth-2 node that lists
    // it.
    EXPECT_EQ(mover.m_memberships->size(), 1u);
}

} // namespace
