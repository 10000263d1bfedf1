// The saved tree shape: its bytes, its round trip, and the skeletons that must be refused.
#include "scene/Octree.h"

#include "core/IOStream.h"
#include "scene/OctreeTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

using test::BoxObject;
using test::Cube;
using test::NodesListing;

const CBox ROOT_BOX(C3DVector(-100, 0, 50), C3DVector(924, 1024, 1074));
const uint8_t IDENTITY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<uint8_t> Write(COctreeSkeleton& skeleton)
{
    CMemoryIOStream stream;
    EXPECT_TRUE(skeleton.Serialize(stream, true));
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

bool Read(const std::vector<uint8_t>& bytes, COctreeSkeleton& skeleton)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    return skeleton.Serialize(stream, false);
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

float FloatAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    const uint32_t bits = U32At(bytes, offset);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// A tree with some shape: statics down to depth 6, a dynamic at depth 3, a root-level object.
struct Populated
{
    Populated()
    {
        tree.CreateRoot(ROOT_BOX);
        tree.InsertObject(&s1, false);
        tree.InsertObject(&s2, false);
        tree.InsertObject(&d1, true);
        tree.InsertObject(&outside, true);
    }
    // Objects leave the global hierarchy when destroyed, and a test may have made another since.
    ~Populated() { tree.Clear(); }
    COctree tree;
    BoxObject s1{Cube({0, 100, 100}, 1)};
    BoxObject s2{CBox({600, 600, 600}, {700, 610, 640})};
    BoxObject d1{Cube({300, 900, 900}, 2)};
    BoxObject outside{Cube({-500, 0, 0}, 10)};
};

TEST(OctreeSkeleton, FileLayout)
{
    Populated scene;
    std::unique_ptr<COctreeSkeleton> skeleton = scene.tree.CreateSkeleton(IDENTITY);
    ASSERT_TRUE(skeleton);
    const uint32_t nodes = scene.tree.CountNodes(0);
    ASSERT_EQ(skeleton->m_nodeCount, nodes);
    const std::vector<uint8_t> bytes = Write(*skeleton);
    ASSERT_EQ(bytes.size(), 52u + 8u * nodes);
    EXPECT_EQ(U32At(bytes, 0), 1u);
    EXPECT_EQ(std::memcmp(&bytes[4], IDENTITY, 16), 0);
    const float box[6] = {-100, 0, 50, 924, 1024, 1074};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(FloatAt(bytes, 20 + 4 * i), box[i]);
    EXPECT_EQ(U32At(bytes, 44), nodes);
    EXPECT_EQ(U32At(bytes, 48), OCTREE_DEFAULT_MAX_DEPTH);
    // Pre-order: the root, then its first child's subtree...
    const COctreeNode* root = scene.tree.GetRootNode();
    EXPECT_EQ(U32At(bytes, 52), root->m_nodeFlags | OCTREE_NODE_SKELETON);
    EXPECT_EQ(U32At(bytes, 56), root->GetExistingChildMask());
    int first = 0;
    while (!root->m_children[first])
        ++first;
    EXPECT_EQ(U32At(bytes, 60), root->m_children[first]->m_nodeFlags | OCTREE_NODE_SKELETON);
    EXPECT_EQ(U32At(bytes, 64), root->m_children[first]->GetExistingChildMask());
    for (uint32_t i = 0; i < nodes; ++i)
    {
        EXPECT_TRUE(U32At(bytes, 52 + 8 * i) & OCTREE_NODE_SKELETON);
        EXPECT_LE(U32At(bytes, 56 + 8 * i), 0xFFu);
    }
    // ...and the last entry is the deepest node of the last branch: a leaf without children.
    EXPECT_EQ(U32At(bytes, bytes.size() - 4), 0u);

    // No root, no skeleton.
    COctree empty;
    EXPECT_FALSE(empty.CreateSkeleton(IDENTITY));
}

TEST(OctreeSkeleton, RoundTripRebuildsTheShapeAndPlacesEveryObjectAgain)
{
    Populated source;
    std::unique_ptr<COctreeSkeleton> saved = source.tree.CreateSkeleton(IDENTITY);
    const std::vector<uint8_t> bytes = Write(*saved);

    COctreeSkeleton loaded;
    ASSERT_TRUE(Read(bytes, loaded));
    EXPECT_EQ(loaded.m_version, 1u);
    EXPECT_EQ(std::memcmp(loaded.m_identity, IDENTITY, 16), 0);
    EXPECT_EQ(loaded.m_rootBox.m_min, ROOT_BOX.m_min);
    EXPECT_EQ(loaded.m_rootBox.m_max, ROOT_BOX.m_max);
    ASSERT_EQ(loaded.m_nodeCount, saved->m_nodeCount);
    EXPECT_EQ(loaded.m_maxDepth, saved->m_maxDepth);
    for (uint32_t i = 0; i < loaded.m_nodeCount; ++i)
    {
        EXPECT_EQ(loaded.m_entries[i].m_flags, saved->m_entries[i].m_flags);
        EXPECT_EQ(loaded.m_entries[i].m_childMask, saved->m_entries[i].m_childMask);
    }

    // A level's next run: reset to its extent, apply, then its objects (here some are in already).
    COctree tree;
    tree.Reset(ROOT_BOX);
    BoxObject early(Cube({10, 10, 60}, 1));
    tree.InsertObject(&early, false);
    ASSERT_TRUE(tree.ApplySkeleton(loaded));
    const uint32_t n = loaded.m_nodeCount;
    EXPECT_EQ(tree.GetSkeletonNodeCount(), n);
    EXPECT_EQ(tree.CountNodes(OCTREE_NODE_SKELETON), n);
    EXPECT_EQ(tree.GetMaxDepth(), OCTREE_DEFAULT_MAX_DEPTH);
    // The object that was in is placed again, by the dynamic rule, and still static.
    EXPECT_TRUE(early.IsInHierarchy());
    EXPECT_TRUE(early.IsStatic());
    EXPECT_FALSE(NodesListing(tree, &early).empty());
    // Without further objects the shape reproduces the saved one entry by entry.
    const uint32_t before = tree.CountNodes(0);
    tree.RemoveObject(&early);
    std::unique_ptr<COctreeSkeleton> again = tree.CreateSkeleton(IDENTITY);
    ASSERT_EQ(again->m_nodeCount, n);
    for (uint32_t i = 0; i < n; ++i)
    {
        EXPECT_EQ(again->m_entries[i].m_childMask, saved->m_entries[i].m_childMask);
        EXPECT_EQ(again->m_entries[i].m_flags & 0xFF, saved->m_entries[i].m_flags & 0xFF);
    }
    EXPECT_LE(tree.CountNodes(0), before);

    // The same objects land in the same nodes as in the tree the skeleton came from, and removing
    // them prunes nothing of the skeleton.
    BoxObject s1(source.s1.m_box), s2(source.s2.m_box), d1(source.d1.m_box);
    tree.InsertObject(&s1, false);
    tree.InsertObject(&s2, false);
    tree.InsertObject(&d1, true);
    for (auto [copy, original] : {std::pair{&s1, &source.s1}, {&s2, &source.s2}, {&d1, &source.d1}})
    {
        std::vector<COctreeNode*> a = NodesListing(tree, copy), b = NodesListing(source.tree, original);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(a[i]->m_box.m_min, b[i]->m_box.m_min);
    }
    tree.RemoveObject(&d1);
    tree.RemoveObject(&s1);
    tree.RemoveObject(&s2);
    EXPECT_EQ(tree.CountNodes(OCTREE_NODE_SKELETON), n);
    EXPECT_EQ(tree.CountNodes(0), n);
}

TEST(OctreeSkeleton, SkeletonNodesKeepStaticObjectsWhereTheSkeletonEnds)
{
    // Root and its eight children only.
    COctreeSkeleton skeleton;
    skeleton.m_rootBox = ROOT_BOX;
    skeleton.m_maxDepth = 5;
    skeleton.m_nodeCount = 9;
    skeleton.m_entries = std::make_unique<COctreeSkeleton::Entry[]>(9);
    skeleton.m_entries[0] = {0, 0xFF};
    for (int i = 1; i < 9; ++i)
        skeleton.m_entries[i] = {OCTREE_NODE_LEAF | 1, 0};
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    ASSERT_TRUE(tree.ApplySkeleton(skeleton));
    EXPECT_EQ(tree.CountNodes(OCTREE_NODE_SKELETON | OCTREE_NODE_LEAF | 1), 8u);

    // A static object stops at the skeleton's end and makes no node.
    BoxObject s(Cube({0, 100, 100}, 1));
    tree.InsertObject(&s, false);
    std::vector<COctreeNode*> nodes = NodesListing(tree, &s);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->GetDepth(), 1u);
    EXPECT_EQ(tree.CountNodes(0), 9u);
    // A dynamic one makes ordinary nodes below, which its removal prunes back to the skeleton.
    BoxObject d(Cube({0, 100, 100}, 1));
    tree.InsertObject(&d, true);
    nodes = NodesListing(tree, &d);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->GetDepth(), 3u);
    EXPECT_FALSE(nodes[0]->IsSkeleton());
    EXPECT_EQ(tree.CountNodes(0), 11u);
    tree.RemoveObject(&d);
    EXPECT_EQ(tree.CountNodes(0), 9u);
    // Clearing frees the block and the rest alike.
    tree.InsertObject(&d, true);
    tree.Clear();
    EXPECT_EQ(tree.GetSkeletonNodeCount(), 0u);
    EXPECT_EQ(tree.m_resultList.size(), 2u);
}

TEST(OctreeSkeleton, ReadingFailsOnEveryCutAndOnAnotherVersion)
{
    Populated scene;
    std::unique_ptr<COctreeSkeleton> skeleton = scene.tree.CreateSkeleton(IDENTITY);
    const std::vector<uint8_t> bytes = Write(*skeleton);
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        SCOPED_TRACE(length);
        COctreeSkeleton cut;
        EXPECT_FALSE(Read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(length)), cut));
        EXPECT_FALSE(cut.m_entries);
    }
    COctreeSkeleton whole;
    EXPECT_TRUE(Read(bytes, whole));

    // Version 2: refused, and the tree it would have gone to stays as it is.
    std::vector<uint8_t> version2 = bytes;
    PutU32(version2, 0, 2);
    COctreeSkeleton other;
    test::LogCapture log;
    EXPECT_FALSE(Read(version2, other));
    EXPECT_TRUE(log.Contains("version")) << log.Text();
    EXPECT_EQ(scene.tree.CountNodes(OCTREE_NODE_SKELETON), 0u);
}

TEST(OctreeSkeleton, ANodeCountBeyondTheFileIsRefusedBeforeAllocating)
{
    Populated scene;
    std::unique_ptr<COctreeSkeleton> skeleton = scene.tree.CreateSkeleton(IDENTITY);
    const std::vector<uint8_t> bytes = Write(*skeleton);
    for (uint32_t count : {skeleton->m_nodeCount + 1, 0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(count);
        std::vector<uint8_t> hostile = bytes;
        PutU32(hostile, 44, count);
        COctreeSkeleton read;
        EXPECT_FALSE(Read(hostile, read));
        EXPECT_FALSE(read.m_entries);
        EXPECT_EQ(read.m_nodeCount, 0u);
    }
    // Fewer nodes than the file holds read fine (the rest is never looked at)...
    std::vector<uint8_t> fewer = bytes;
    PutU32(fewer, 44, 3);
    COctreeSkeleton read;
    ASSERT_TRUE(Read(fewer, read));
    // ...but such a skeleton does not describe its tree and is not applied.
    test::LogCapture log;
    EXPECT_FALSE(scene.tree.ApplySkeleton(read));
    EXPECT_TRUE(log.Contains("Skeleton refused")) << log.Text();
}

// A skeleton made of the given (flags, mask) entries over the root box.
COctreeSkeleton Made(const std::vector<COctreeSkeleton::Entry>& entries, uint32_t maxDepth = 5)
{
    COctreeSkeleton skeleton;
    skeleton.m_rootBox = ROOT_BOX;
    skeleton.m_maxDepth = maxDepth;
    skeleton.m_nodeCount = uint32_t(entries.size());
    if (!entries.empty())
        skeleton.m_entries = std::make_unique<COctreeSkeleton::Entry[]>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        skeleton.m_entries[i] = entries[i];
    return skeleton;
}

std::vector<COctreeSkeleton::Entry> Chain(uint32_t deepest)
{
    std::vector<COctreeSkeleton::Entry> entries;
    for (uint32_t depth = 0; depth <= deepest; ++depth)
        entries.push_back({OCTREE_NODE_SKELETON | depth, depth < deepest ? 0x01u : 0u});
    return entries;
}

TEST(OctreeSkeleton, SkeletonsThatDoNotDescribeATreeAreRefusedAndTheTreeKept)
{
    struct Case
    {
        const char* name;
        COctreeSkeleton skeleton;
    } cases[] = {
        {"no nodes", Made({})},
        {"masks describe more nodes", Made({{0, 0x03}, {1, 0}})},
        {"masks describe fewer nodes", Made({{0, 0x01}, {1, 0}, {1, 0}})},
        {"a mask beyond eight children", Made({{0, 0x100}})},
        {"a depth byte that is not the node's depth", Made({{0, 0x01}, {2, 0}})},
        {"a root that claims depth 1", Made({{1, 0}})},
        {"a chain deeper than 16", Made(Chain(17))},
        {"a maximum depth over 16", Made(Chain(2), 17)},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Populated scene;
        const uint32_t nodes = scene.tree.CountNodes(0);
        const std::vector<COctreeNode*> placed = NodesListing(scene.tree, &scene.s2);
        test::LogCapture log;
        EXPECT_FALSE(scene.tree.ApplySkeleton(c.skeleton));
        EXPECT_TRUE(log.Contains("COctree::ApplySkeleton - Skeleton refused")) << log.Text();
        EXPECT_EQ(scene.tree.CountNodes(0), nodes);
        EXPECT_EQ(scene.tree.GetSkeletonNodeCount(), 0u);
        EXPECT_EQ(NodesListing(scene.tree, &scene.s2), placed);
        EXPECT_TRUE(scene.s1.IsInHierarchy());
    }

    // Exactly 16 deep is taken; a point then walks down the chain to its end.
    COctree tree;
    tree.CreateRoot(ROOT_BOX);
    COctreeSkeleton deepest = Made(Chain(16), 16);
    ASSERT_TRUE(tree.ApplySkeleton(deepest));
    EXPECT_EQ(tree.CountNodes(0), 17u);
    EXPECT_EQ(tree.GetMaxDepth(), 16u);
    BoxObject point(CBox(ROOT_BOX.m_min, ROOT_BOX.m_min));
    tree.InsertObject(&point, true);
    std::vector<COctreeNode*> nodes = NodesListing(tree, &point);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->GetDepth(), 16u);
    EXPECT_EQ(nodes[0]->m_nodeFlags & 0xFF, 16u);
}

} // namespace
