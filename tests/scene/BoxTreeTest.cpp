/*
 * Checks two builders of a bounding-box tree, one top-down and one bottom-up, together with the
 * sort, refit and overlap query that go with them. A tree is a flat vector of nodes linked by
 * index, and both builders must leave its root in the last slot, which is why queries start at
 * nodes.size() - 1. ExpectWellFormed holds the layout rules common to both builders, and the tests
 * add node tables worked out by hand or a plain scan over the boxes as the reference. Random input
 * is seeded, so a failure repeats.
 */
#include "scene/BoxTree.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{

CBox UnitBoxAt(float x, float y = 0, float z = 0)
{
    return CBox(C3DVector(x, y, z), C3DVector(x + 1, y + 1, z + 1));
}

// Shared faces count as contained, so a node with one child, whose box equals the child's, passes.
// The comparison has no tolerance: a parent's box has to reach its children's limits exactly. A
// NaN on either side makes the result false.
bool Contains(const CBox& outer, const CBox& inner)
{
    return outer.m_min.x <= inner.m_min.x && outer.m_min.y <= inner.m_min.y &&
           outer.m_min.z <= inner.m_min.z && outer.m_max.x >= inner.m_max.x &&
           outer.m_max.y >= inner.m_max.y && outer.m_max.z >= inner.m_max.z;
}

// Every item once as a leaf, leaves first, the root last, links consistent, parents containing
// their children, counts and costs as the children give them.
void ExpectWellFormed(const std::vector<BSPNode>& nodes, const std::vector<CBox>& boxes)
{
    // Returning here also keeps nodes.back() below from being called on an empty vector.
    if (boxes.empty())
    {
        EXPECT_TRUE(nodes.empty());
        return;
    }
    // Counts the leaves that hold each item, so that a lost item (0) and a doubled one (2) both
    // show up in the last loop.
    std::vector<int> seen(boxes.size(), 0);
    bool innerSeen = false;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const BSPNode& node = nodes[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(node.m_spare, 0u);
        EXPECT_EQ(node.m_parent < 0, i + 1 == nodes.size()) << "only the last node is the root";
        if (node.m_parent >= 0)
        {
            const BSPNode& parent = nodes[node.m_parent];
            EXPECT_TRUE(parent.m_left == int32_t(i) || parent.m_right == int32_t(i));
            // A parent stored after its children lets one forward pass see both children before
            // the node that sums them.
            EXPECT_GT(node.m_parent, int32_t(i));
        }
        if (node.IsLeaf())
        {
            EXPECT_FALSE(innerSeen) << "leaves come first";
            // These two are ASSERTs because m_item indexes seen and boxes next. They leave only
            // this helper; the calling test carries on.
            ASSERT_GE(node.m_item, 0);
            ASSERT_LT(size_t(node.m_item), boxes.size());
            ++seen[node.m_item];
            EXPECT_EQ(node.m_count, 1);
            EXPECT_FLOAT_EQ(node.m_cost, BoxCost(boxes[node.m_item]));
            continue;
        }
        innerSeen = true;
        EXPECT_EQ(node.m_item, -1);
        // An inner node must have a left child, which is why m_left is used as an index unchecked.
        // Only m_right may be -1, as in node 10 of the six-box test.
        int count = nodes[node.m_left].m_count;
        EXPECT_TRUE(Contains(node.m_box, nodes[node.m_left].m_box));
        if (node.m_right >= 0)
        {
            count += nodes[node.m_right].m_count;
            EXPECT_TRUE(Contains(node.m_box, nodes[node.m_right].m_box));
        }
        EXPECT_EQ(node.m_count, count);
        // The cost comes from the node's own box alone and does not add up the costs of its
        // children.
        EXPECT_FLOAT_EQ(node.m_cost, BoxCost(node.m_box));
    }
    for (size_t item = 0; item < boxes.size(); ++item)
        EXPECT_EQ(seen[item], 1) << "item " << item;
    EXPECT_EQ(nodes.back().m_count, int32_t(boxes.size()));
}

// The same count, seed and share give the same boxes on each run of a build. About zeroSizeShare
// of them get no extent, so that points are mixed in with solid boxes.
std::vector<CBox> RandomBoxes(int count, unsigned seed, float zeroSizeShare = 0.1f)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> position(-50, 50), size(0, 4), share(0, 1);
    std::vector<CBox> boxes;
    for (int i = 0; i < count; ++i)
    {
        const C3DVector corner(position(engine), position(engine), position(engine));
        const C3DVector extent =
            share(engine) < zeroSizeShare ? C3DVector() : C3DVector(size(engine), size(engine), size(engine));
        boxes.emplace_back(corner, corner + extent);
    }
    return boxes;
}

TEST(BoxTree, EmptyAndSingle)
{
    // The vector starts with three stale nodes, so the test passes only if a builder empties its
    // output for a count of zero. The box pointer may be null in that case.
    std::vector<BSPNode> nodes(3);
    CalculateBSPTree(nullptr, 0, nodes);
    EXPECT_TRUE(nodes.empty());
    nodes.resize(3);
    CalculateBSPTreeBottomUp(nullptr, 0, nodes);
    EXPECT_TRUE(nodes.empty());

    const CBox one = UnitBoxAt(2);
    // The second builder receives the vector the first one filled, so old contents must be
    // replaced and not added to.
    for (auto build : {CalculateBSPTree, CalculateBSPTreeBottomUp})
    {
        build(&one, 1, nodes);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].m_parent, -1);
        EXPECT_EQ(nodes[0].m_item, 0);
        // The cost is the sum of the box's edge lengths: 1 + 1 + 1 = 3.
        EXPECT_FLOAT_EQ(nodes[0].m_cost, 3.0f);
    }
}

TEST(BoxTree, SixBoxesInARowNodeByNode)
{
    // The boxes start at x = 0, 2, 4, 6, 8 and 10, while y only alternates between 0 and 0.1, so x
    // is clearly the longest axis.
    std::vector<CBox> boxes;
    for (int i = 0; i < 6; ++i)
        boxes.push_back(UnitBoxAt(float(i) * 2, 0.1f * float(i % 2)));
    std::vector<int32_t> order;
    SortBoxesForBSPTree(boxes.data(), 6, order);
    EXPECT_EQ(order, (std::vector<int32_t>{5, 4, 3, 2, 1, 0})) << "decreasing x centre";

    std::vector<BSPNode> nodes;
    CalculateBSPTree(boxes.data(), 6, nodes);
    // The top-down build pairs nodes level by level: 6 leaves, 3 pairs, 2 nodes above them and the
    // root make 12. That is one more than the 2 * 6 - 1 = 11 of a strictly binary tree, because
    // the third pair gets a parent of its own.
    ASSERT_EQ(nodes.size(), 12u);
    // The row number is the node index. Row 10 reads: parent 11, left child 8, no right child, no
    // item, two leaves below.
    struct Expected
    {
        int32_t parent, left, right, item, count;
    } expected[] = {
        {6, -1, -1, 5, 1}, {6, -1, -1, 4, 1}, {7, -1, -1, 3, 1},  {7, -1, -1, 2, 1},
        {8, -1, -1, 1, 1}, {8, -1, -1, 0, 1}, {9, 0, 1, -1, 2},   {9, 2, 3, -1, 2},
        {10, 4, 5, -1, 2}, {11, 6, 7, -1, 4}, {11, 8, -1, -1, 2}, {-1, 9, 10, -1, 6},
    };
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i].m_parent, expected[i].parent);
        EXPECT_EQ(nodes[i].m_left, expected[i].left);
        EXPECT_EQ(nodes[i].m_right, expected[i].right);
        EXPECT_EQ(nodes[i].m_item, expected[i].item);
        EXPECT_EQ(nodes[i].m_count, expected[i].count);
    }
    // The one-child node takes its child's box.
    EXPECT_EQ(nodes[10].m_box.m_min.x, nodes[8].m_box.m_min.x);
    EXPECT_FLOAT_EQ(nodes[11].m_box.m_max.x, 11.0f);
    // The last box ends at x = 10 + 1, the raised boxes end at y = 0.1 + 1 and z spans 1, giving
    // 13.1.
    EXPECT_FLOAT_EQ(nodes[11].m_cost, 11.0f + 1.1f + 1.0f);
    ExpectWellFormed(nodes, boxes);
}

TEST(BoxTree, SplitsAtPowersOfTwoAndBreaksTiesByIndex)
{
    // Five equal boxes: ties keep index order at every level.
    std::vector<CBox> same(5, UnitBoxAt(0));
    // With equal centres the order would otherwise depend on the sorting algorithm, and the tree
    // layout with it.
    std::vector<int32_t> order;
    SortBoxesForBSPTree(same.data(), 5, order);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4}));

    // Seven boxes: 7 / 2 = 3 becomes 4; the first four sort along their own longest axis.
    std::vector<CBox> boxes;
    // These four stand at x = 100 and the next three at x = 0, 1 and 2, so the first sort, by
    // decreasing x, puts items 0 to 3 in front. Sorted again by decreasing y (30, 20, 10, 0) they
    // become 3, 2, 1, 0, while the rest stay in x order as 6, 5, 4.
    for (int i = 0; i < 4; ++i)
        boxes.push_back(UnitBoxAt(100, float(i) * 10)); // spread along y
    for (int i = 0; i < 3; ++i)
        boxes.push_back(UnitBoxAt(float(i), 0));
    SortBoxesForBSPTree(boxes.data(), 7, order);
    EXPECT_EQ(order, (std::vector<int32_t>{3, 2, 1, 0, 6, 5, 4}));
}

TEST(BoxTree, RefitWalksToTheRoot)
{
    std::vector<CBox> boxes{UnitBoxAt(0), UnitBoxAt(4), UnitBoxAt(8)};
    std::vector<BSPNode> nodes;
    CalculateBSPTree(boxes.data(), 3, nodes);
    // Changes a leaf's box by hand, as a moved object would. The refit then starts at the leaf's
    // parent, the first box that depends on it.
    nodes[0].m_box = UnitBoxAt(-20);
    RefitBSPNode(nodes[0].m_parent, nodes);
    EXPECT_FLOAT_EQ(nodes.back().m_box.m_min.x, -20.0f);
    EXPECT_FLOAT_EQ(nodes.back().m_cost, BoxCost(nodes.back().m_box));

    // A node whose children hold nothing: the degenerate box at the origin, cost 0.
    std::vector<BSPNode> lonely(1);
    // A box away from the origin is stored first, so the zeros expected below can only come from
    // the refit.
    lonely[0].m_box = UnitBoxAt(5);
    lonely[0].m_left = -1;
    RefitBSPNode(0, lonely);
    EXPECT_EQ(lonely[0].m_count, 0);
    EXPECT_EQ(lonely[0].m_cost, 0.0f);
    EXPECT_EQ(lonely[0].m_box.m_max.x, 0.0f);
}

TEST(BoxTree, RandomSetsBothBuildersMatchABruteForceScan)
{
    // Covers a single pair, odd counts that do not halve evenly, an exact power of two and a
    // larger set.
    for (int count : {2, 3, 7, 64, 300})
    {
        using Builder = void (*)(const CBox*, int, std::vector<BSPNode>&);
        const std::pair<const char*, Builder> builders[] = {{"top-down", CalculateBSPTree},
                                                            {"bottom-up", CalculateBSPTreeBottomUp}};
        for (auto [name, build] : builders)
        {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(count));
            const std::vector<CBox> boxes = RandomBoxes(count, unsigned(count));
            std::vector<BSPNode> nodes;
            build(boxes.data(), count, nodes);
            ASSERT_EQ(nodes.back().m_count, count);
            ExpectWellFormed(nodes, boxes);

            // The fixed seed gives the same 40 queries to each builder and count. Nearly a third
            // are points, which is why each is grown before use.
            const std::vector<CBox> queries = RandomBoxes(40, 99, 0.3f);
            for (const CBox& query : queries)
            {
                CBox grown = query;
                grown.Expand(C3DVector(5, 5, 5));
                std::vector<int32_t> found;
                GetIntersectingObjects(int32_t(nodes.size()) - 1, nodes, grown, found);
                std::vector<int32_t> expected;
                for (int i = 0; i < count; ++i)
                    if (grown.Overlaps(boxes[i]))
                        expected.push_back(i);
                // The tree reports items in the order of its walk and the scan in index order.
                // After sorting, an item reported twice still fails, since the scan lists each
                // index once.
                std::sort(found.begin(), found.end());
                EXPECT_EQ(found, expected);
            }
            // A query that only touches a leaf's box finds it.
            std::vector<int32_t> touching;
            // The query box begins exactly at the target's maximum corner, so the two share a
            // single point. Other boxes may overlap it as well, so the test looks for the target
            // and does not compare the whole list.
            const CBox& target = boxes[count / 2];
            GetIntersectingObjects(int32_t(nodes.size()) - 1, nodes,
                                   CBox(target.m_max, target.m_max + C3DVector(1, 1, 1)), touching);
            EXPECT_NE(std::find(touching.begin(), touching.end(), count / 2), touching.end());
        }
    }
}

TEST(BoxTree, BottomUpMergesTheCheapestPairsFirst)
{
    // Two tight clusters far apart: each cluster is merged before the clusters meet.
    std::vector<CBox> boxes{UnitBoxAt(0), UnitBoxAt(100), UnitBoxAt(1.5f), UnitBoxAt(101.5f)};
    // Indices alternate between the clusters, so pairing neighbours by index would fail. Merging 0
    // with 2 gives a box of 2.5 + 1 + 1 = 4.5, against 101 + 1 + 1 = 103 for 0 with 1.
    std::vector<BSPNode> nodes;
    CalculateBSPTreeBottomUp(boxes.data(), 4, nodes);
    ASSERT_EQ(nodes.size(), 7u);
    ExpectWellFormed(nodes, boxes);
    // Sorts the two children, since either may be the left one. std::minmax returns references,
    // and those to literals end with the statement, so compare the results at once and do not
    // store them.
    const auto pair = [&](int node) { return std::minmax(nodes[node].m_left, nodes[node].m_right); };
    EXPECT_EQ(pair(4), std::minmax(0, 2));
    // Both clusters cost 4.5 to merge, so the expected order also fixes the tie: items 0 and 2
    // join before 1 and 3.
    EXPECT_EQ(pair(5), std::minmax(1, 3));
    EXPECT_EQ(pair(6), std::minmax(4, 5));
}

TEST(BoxTree, BottomUpOverZeroSizeBoxes)
{
    // Forty distinct points on a grid seven wide; the last row has five. Every leaf costs 0, so
    // leaf costs cannot guide the merging.
    std::vector<CBox> boxes;
    for (int i = 0; i < 40; ++i)
        boxes.emplace_back(C3DVector(float(i % 7), float(i / 7), 0),
                           C3DVector(float(i % 7), float(i / 7), 0));
    std::vector<BSPNode> nodes;
    CalculateBSPTreeBottomUp(boxes.data(), int(boxes.size()), nodes);
    ASSERT_EQ(nodes.size(), boxes.size() * 2 - 1);
    ExpectWellFormed(nodes, boxes);

    // All in one point.
    std::vector<CBox> point(10, CBox());
    // Here each possible merge costs 0 as well. The build must still end with one root and 2 * 10
    // - 1 = 19 nodes.
    CalculateBSPTreeBottomUp(point.data(), 10, nodes);
    ASSERT_EQ(nodes.size(), 19u);
    ExpectWellFormed(nodes, point);
}

TEST(BoxTree, NonFiniteBoxesStillBuild)
{
    // ExpectWellFormed is not used here because containment is false for any comparison with NaN.
    // What must hold is that each of the 20 items lands in exactly one leaf.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<CBox> boxes = RandomBoxes(20, 5);
    boxes[3] = CBox(C3DVector(nan, 0, 0), C3DVector(nan, 1, 1));
    boxes[11].m_max.y = std::numeric_limits<float>::infinity();
    for (auto build : {CalculateBSPTree, CalculateBSPTreeBottomUp})
    {
        std::vector<BSPNode> nodes;
        build(boxes.data(), int(boxes.size()), nodes);
        ASSERT_EQ(nodes.back().m_count, 20);
        std::vector<int> seen(boxes.size(), 0);
        for (const BSPNode& node : nodes)
            if (node.IsLeaf())
                ++seen[node.m_item];
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 20);
    }
}

TEST(BoxTree, DeepTreesAreWalkedWithoutRecursion)
{
    // A chain as deep as its item count, as a bottom-up build can give: ((((0 1) 2) 3) ...).
    const int count = 300000;
    // Leaves take indices 0 to 299,999 and the chain's inner nodes follow. A walk that called
    // itself for each level would need about 300,000 stack frames.
    std::vector<BSPNode> nodes(count);
    for (int i = 0; i < count; ++i)
    {
        nodes[i].m_item = i;
        nodes[i].m_count = 1;
        nodes[i].m_box = UnitBoxAt(0);
    }
    int32_t top = 0;
    for (int i = 1; i < count; ++i)
    {
        // Only the child links are set before the copy goes into the vector; count and box are
        // written to the stored node. For i = 1 the new node 300,000 gets leaves 0 and 1 and a
        // count of 2.
        BSPNode inner;
        inner.m_left = top;
        inner.m_right = i;
        nodes.push_back(inner);
        top = int32_t(nodes.size()) - 1;
        nodes[inner.m_left].m_parent = top;
        nodes[i].m_parent = top;
        nodes[top].m_count = nodes[inner.m_left].m_count + 1;
        nodes[top].m_box = UnitBoxAt(0);
    }
    std::vector<int32_t> found;
    GetIntersectingObjects(top, nodes, UnitBoxAt(0.5f), found);
    // Every box overlaps the query, so no branch is cut off and the full depth is walked. ASSERT
    // in the loop below stops at the first wrong item instead of printing thousands.
    ASSERT_EQ(found.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(found[i], i) << "left subtree first";
}

TEST(BoxTree, BottomUpBeyondWordIndicesLogsAndFinishes)
{
    // 32,800 boxes in a grid make 65,599 nodes; the last merges pass index 65,535.
    std::vector<CBox> boxes;
    // Each layer holds 32 * 32 = 1024 boxes, so there are 32 full layers and 32 boxes in one more.
    // A step of 1.5 leaves a gap of 0.5 between neighbours.
    for (int i = 0; i < 32800; ++i)
        boxes.push_back(UnitBoxAt(float(i % 32) * 1.5f, float(i / 32 % 32) * 1.5f, float(i / 1024) * 1.5f));
    // Has to exist before the build starts, or the message would not be caught.
    test::LogCapture log;
    std::vector<BSPNode> nodes;
    CalculateBSPTreeBottomUp(boxes.data(), int(boxes.size()), nodes);
    ASSERT_EQ(nodes.size(), boxes.size() * 2 - 1);
    EXPECT_EQ(nodes.back().m_count, 32800);
    // The message is a notice and not a failure: the tree checked above is complete although the
    // build logged it. Searching for the text allows other log output around it.
    EXPECT_NE(log.Text().find("BSP - AddCandidates: Too Many Nodes for Word Indices!\n"), std::string::npos);
}

} // namespace
