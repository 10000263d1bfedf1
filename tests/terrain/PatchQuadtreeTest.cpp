// The patch quadtree: its shape over many grid sizes, counts and budgets, bounds, region queries,
// the grid layout and projected ranges.
#include "TerrainTestUtil.h"

#include "mesh/MeshInstance.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "support/TempDir.h"
#include "terrain/Decorations.h"
#include "terrain/Foliage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace terrain_test;

namespace
{

// Checks the patch quadtree against shapes, counts and query results worked out independently in
// the tests. RectOf reduces a tree entry to the rectangle of its cells, and CheckNode uses it
// while descending from the root, comparing stored counts with that rectangle and child squares
// with the parent's run. The query tests reuse one output vector and rely on both its content and
// its order. For drawing, RangeRecorder takes the place of the rasterizer and Owner supplies
// settable answers, so a test places records in node lists, calls DrawProjectedRange and reads
// back the ranges that arrived.
struct Rect
{
    int32_t x0, y0, w, h;
    bool operator==(const Rect&) const = default;
};

// The rectangle of cells below an entry, from its squares.
Rect RectOf(const CPatchGroup& group, const CPatchChild* child)
{
    const CGridStructureBase& grid = *group.GetGridStructure();
    std::vector<const CPatchSquare*> squares;
    // IsLeaf decides which static_cast is valid, since child slots hold squares and nodes through
    // the same base pointer.
    if (child->IsLeaf())
        squares.push_back(static_cast<const CPatchSquare*>(child));
    else
    {
        const CPatchNode* node = static_cast<const CPatchNode*>(child);
        // A node points at the run of all squares below it, so no recursion is needed to reach
        // them.
        for (uint32_t k = 0; k < node->m_leafCount; ++k)
            squares.push_back(node->m_leaves[k]);
    }
    // Start values that the first square replaces on both axes, as cell columns and rows begin at
    // 0.
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
    for (const CPatchSquare* square : squares)
    {
        int32_t column, row;
        grid.GetCellColRow(square->m_cellIndex, column, row);
        minX = std::min(minX, column), maxX = std::max(maxX, column);
        minY = std::min(minY, row), maxY = std::max(maxY, row);
    }
    // Both ends are inclusive, hence the + 1: columns 4 and 5 give a width of 2.
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// Walks the tree checking that every node's squares are one contiguous run that its children split
// in order, that each covers a whole rectangle, and that the counts fit the rectangle.
void CheckNode(const CPatchGroup& group, const CPatchNode* node, std::set<const CPatchSquare*>& seen)
{
    const Rect rect = RectOf(group, node);
    // The rectangle is only a bounding box, so a gap shows up here: three squares in an L span 2 x
    // 2 cells, and 4 differs from 3.
    EXPECT_EQ(uint32_t(rect.w * rect.h), node->m_leafCount);
    // Edges between neighbours in a row plus edges between neighbours in a column. For 5 x 3 that
    // is 3 * 4 + 5 * 2 = 22, with 4 * 2 = 8 inner corners and 6 * 4 = 24 corners in total.
    EXPECT_EQ(node->m_innerEdgeCount, uint32_t(rect.h * (rect.w - 1) + rect.w * (rect.h - 1)));
    EXPECT_EQ(node->m_innerCornerCount, uint32_t((rect.w - 1) * (rect.h - 1)));
    EXPECT_EQ(node->GetCornerCount(), uint32_t((rect.w + 1) * (rect.h + 1)));
    // Position in this node's run where the next child's squares must begin.
    uint32_t offset = 0;
    for (const CPatchChild* child : node->m_children)
    {
        // An empty slot takes up no squares, so the offset stays where it is.
        if (!child)
            continue;
        EXPECT_EQ(child->m_parent, node);
        EXPECT_EQ(child->m_group, &group);
        if (child->IsLeaf())
        {
            const CPatchSquare* square = static_cast<const CPatchSquare*>(child);
            EXPECT_EQ(node->m_leaves[offset], square);
            // The set is shared by the whole walk, so insertion fails if a square hangs below two
            // nodes.
            EXPECT_TRUE(seen.insert(square).second);
            ++offset;
        }
        else
        {
            const CPatchNode* inner = static_cast<const CPatchNode*>(child);
            // The child must point into its parent's array, not at a copy: pointer equality at the
            // running offset proves both the sharing and the order.
            EXPECT_EQ(inner->m_leaves, node->m_leaves + offset);
            offset += inner->m_leafCount;
            CheckNode(group, inner, seen);
        }
    }
    // The children together use up the whole run, leaving no square that belongs to the node but
    // to none of its children.
    EXPECT_EQ(offset, node->m_leafCount);
}

// Keeps slot order and gives a missing child the placeholder {-1, -1, 0, 0}, so a comparison also
// shows which slots are empty.
std::vector<Rect> ChildRects(const CPatchGroup& group, const CPatchNode* node)
{
    std::vector<Rect> rects;
    for (const CPatchChild* child : node->m_children)
        rects.push_back(child ? RectOf(group, child) : Rect{-1, -1, 0, 0});
    return rects;
}

} // namespace

TEST(PatchQuadtree, TreesOverManyGridSizes)
{
    // Long, thin, uneven and square grids, joined below by all 36 sizes from 1 x 1 to 6 x 6, where
    // one-cell rows and columns leave slots empty.
    std::vector<std::pair<uint32_t, uint32_t>> sizes = {{48, 31}, {31, 48}, {16, 2}, {33, 17}, {100, 3}, {64, 64}};
    for (uint32_t w = 1; w <= 6; ++w)
        for (uint32_t h = 1; h <= 6; ++h)
            sizes.push_back({w, h});
    for (const auto& [w, h] : sizes)
    {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        auto group = MakeGroup(w, h, Bumpy);
        const CPatchNode* root = group->GetRoot();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->m_leaves, group->GetSquarePointers());
        EXPECT_EQ(root->m_leafCount, w * h);
        std::set<const CPatchSquare*> seen;
        CheckNode(*group, root, seen);
        // CheckNode has rejected duplicates, so reaching w * h distinct squares means that each
        // cell is in the tree exactly once.
        EXPECT_EQ(seen.size(), size_t(w * h));
    }
}

TEST(PatchQuadtree, SplitsOfTheNamedGrids)
{
    const Rect none{-1, -1, 0, 0};
    struct Case
    {
        uint32_t w, h;
        // Slots run low x and low y, high x, high y, then both high. A 6 x 6 grid is cut at 4 on
        // both axes, leaving strips of 2; a 16 x 2 grid is cut only in x, so slots 2 and 3 stay
        // empty.
        std::vector<Rect> children;
    } cases[] = {
        {1, 1, {{0, 0, 1, 1}, none, none, none}},
        {2, 2, {{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}}},
        {4, 4, {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}}},
        {16, 2, {{0, 0, 8, 2}, {8, 0, 8, 2}, none, none}},
        {3, 3, {{0, 0, 1, 1}, {1, 0, 2, 1}, {0, 1, 1, 2}, {1, 1, 2, 2}}},
        {6, 6, {{0, 0, 4, 4}, {4, 0, 2, 4}, {0, 4, 4, 2}, {4, 4, 2, 2}}},
        // o = 32 is larger than the 31 rows: the first child is clipped to them.
        {48, 31, {{0, 0, 32, 31}, {32, 0, 16, 31}, none, none}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.w << " x " << test.h);
        auto group = MakeGroup(test.w, test.h, Bumpy);
        EXPECT_EQ(ChildRects(*group, group->GetRoot()), test.children);
    }
    // One square: a root with one square child.
    auto one = MakeGroup(1, 1, Bumpy);
    EXPECT_TRUE(one->GetRoot()->m_children[0]->IsLeaf());
}

TEST(PatchQuadtree, CountsAndUniformLevels)
{
    auto group = MakeGroup(5, 3, Bumpy);
    const CPatchSquare* square = group->GetSquareByIndex(0);
    EXPECT_EQ(square->GetPatchCount(), 1u);
    EXPECT_EQ(square->GetCornerCount(), 4u);
    EXPECT_EQ(square->GetCoarseTriangleCount(), 2u);
    // Level n on one patch takes 2 * n * n triangles and (n + 1) * (n + 1) vertices. Level 16
    // needs exactly 512 and 289, so one less of either gives 15, and three vertices cannot even
    // hold level 1, which needs four.
    EXPECT_EQ(square->GetMaxUniformLevel(512, 289), 16u);
    EXPECT_EQ(square->GetMaxUniformLevel(511, 289), 15u);
    EXPECT_EQ(square->GetMaxUniformLevel(512, 288), 15u);
    EXPECT_EQ(square->GetMaxUniformLevel(512, 3), 0u);

    const CPatchNode* root = group->GetRoot();
    EXPECT_EQ(root->GetPatchCount(), 15u);
    EXPECT_EQ(root->GetCoarseTriangleCount(), 30u);
    EXPECT_EQ(root->GetCornerCount(), 24u);
    // Against the largest n whose faces and shared vertices fit, found by counting up.
    for (uint32_t faces : {0u, 29u, 30u, 500u, 4000u})
        for (uint32_t vertices : {0u, 23u, 24u, 100u, 1000u, 5000u})
        {
            // Patches, inner edges and inner corners: 15, 22 and 8 for this 5 x 3 grid. The vertex
            // formula sums (n + 1) * (n + 1) per patch, takes off the n + 1 points shared along
            // each inner edge and adds back the inner corners. At n = 2 it gives 60 + 16 + 1 = 77,
            // the same as an 11 x 7 lattice.
            const uint32_t e = 15, ie = root->m_innerEdgeCount, ic = root->m_innerCornerCount;
            uint32_t best = 0;
            // Both costs grow with n, so the last n that fits is the largest. The bound of 100 is
            // ample, because 4000 faces already stop at 11. With 29 faces or 23 vertices level 1
            // does not fit and best stays 0.
            for (uint32_t n = 1; n < 100; ++n)
                if (2 * e * n * n <= faces && e * n * n + (2 * e - ie) * n + (e - ie + ic) <= vertices)
                    best = n;
            EXPECT_EQ(root->GetMaxUniformLevel(faces, vertices), best) << faces << ", " << vertices;
        }
}

TEST(PatchQuadtree, LargeGridsKeepTheirCounts)
{
    // 79,600 inner edges and 39,601 inner corners: beyond 16 bits.
    auto group = MakeGroup(200, 200, [](uint32_t, uint32_t) { return 0.0f; });
    const CPatchNode* root = group->GetRoot();
    EXPECT_EQ(root->m_innerEdgeCount, 79600u);
    EXPECT_EQ(root->GetCornerCount(), 201u * 201u);
    // The face budget of 320,000 is exactly level 2 for 40,000 patches. Level 2 needs 401 * 401 =
    // 160,801 vertices, so faces are the limit here, and the edge and corner counts must be whole
    // for the vertex sum to come out right.
    EXPECT_EQ(root->GetMaxUniformLevel(2 * 40000 * 4, 1000000), 2u);
}

TEST(PatchQuadtree, BoundsHoldEveryPatch)
{
    // Seven columns over an extent of 14 starting at -3 make cells 2 wide, so the root box must
    // run from -3 to 11 in x.
    auto group = MakeGroup(7, 5, Bumpy, C2DVector(-3, 2), C2DVector(14, 5));
    const CPatchNode* root = group->GetRoot();
    for (uint32_t cell = 0; cell < 35; ++cell)
    {
        const CPatchCacheEntry* patch = group->GetCachedPatch(int32_t(cell));
        EXPECT_TRUE(root->m_box.ContainsBox(patch->m_box));
        // A sphere lies inside another when the distance between centres plus its own radius does
        // not exceed the outer radius. The factor allows for rounding.
        EXPECT_LE((patch->m_box.GetCenter() - root->m_box.GetCenter()).Length() + patch->m_radius,
                  root->m_radius * 1.0001f);
    }
    EXPECT_FLOAT_EQ(root->m_box.m_min.x, -3.0f);
    EXPECT_FLOAT_EQ(root->m_box.m_max.x, 11.0f);
    // A node without children has a zero box.
    CPatchNode empty;
    empty.UpdateBounds(true);
    EXPECT_EQ(empty.m_box.m_max.x, 0.0f);
    EXPECT_EQ(empty.m_radius, 0.0f);
}

TEST(PatchQuadtree, CollectLeavesDepthFirstFromChildThree)
{
    // The height equals the control point row, so z runs from 0 to 6 over the two rows of cells.
    auto group = MakeGroup(2, 2, [](uint32_t, uint32_t row) { return float(row); });
    // Starts with three null entries: the size of 4 below shows that a query replaces the old
    // content instead of appending.
    std::vector<CPatchChild*> out(3, nullptr);
    CPatchNode* root = group->GetRoot();
    root->CollectInBox(CBox(C3DVector(-1, -1, -1), C3DVector(3, 3, 10)), out, false);
    ASSERT_EQ(out.size(), 4u);
    // Child 3 comes out first, so the cells arrive as 3, 2, 1, 0.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(static_cast<CPatchSquare*>(out[k])->m_cellIndex, 3 - k);
    // Without a query object nothing is collected, and the four entries from before are cleared as
    // well.
    root->CollectLeaves(nullptr, out);
    EXPECT_TRUE(out.empty());

    // Heights 0 to 6 rising with the rows: a box low in z meets only the first row's patches
    // unless the query ignores z.
    const CBox low(C3DVector(0.2f, 0.2f, -5.0f), C3DVector(1.8f, 1.8f, -4.0f));
    root->CollectInBox(low, out, false);
    EXPECT_TRUE(out.empty());
    root->CollectInBox(low, out, true);
    EXPECT_EQ(out.size(), 4u);
    // Touching counts; mode 1 grows the box by 2.
    CPatchBoxQuery touching(CBox(C3DVector(2.0f, 0.0f, 0.0f), C3DVector(3.0f, 0.5f, 0.5f)));
    root->CollectLeaves(&touching, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(static_cast<CPatchSquare*>(out[0])->m_cellIndex, 1);
    // The gaps to cell 3, which ends at (2, 2, 6), are 1.5, 1.5 and 1. Growth by 2 closes them,
    // and the grown box starts at 1.5, still beyond the other cells.
    CPatchBoxQuery grown(CBox(C3DVector(3.5f, 3.5f, 7.0f), C3DVector(4.0f, 4.0f, 8.0f)));
    root->CollectLeaves(&grown, out);
    EXPECT_TRUE(out.empty());
    grown.m_mode = 1;
    root->CollectLeaves(&grown, out);
    EXPECT_EQ(out.size(), 1u);

    // x = 1 is the edge shared by cells 0 and 1, so both are returned, the higher child first. The
    // z of 99 plays no part.
    CPatchXYQuery point(C3DVector(1.0f, 0.5f, 99.0f));
    root->CollectLeaves(&point, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(static_cast<CPatchSquare*>(out[0])->m_cellIndex, 1);
    EXPECT_EQ(static_cast<CPatchSquare*>(out[1])->m_cellIndex, 0);
}

// A decoration at (10, 20, 5) turned a quarter about z (its x axis along world y), scale 2: the walk
// centre (2, 0, 0) lies at (10, 22, 5) with radius 2, the placement centre (0, 2, 0) at (8, 20, 5)
// with radius 1.
TEST(PatchQuadtree, BoxQueriesTestADecorationsSphereByTheirMode)
{
    CTerrainDecorationInfo plant;
    plant.m_walkRadius = 1.0f;
    plant.m_walkCentre = C3DVector(2, 0, 0);
    plant.m_placementRadius = 0.5f;
    plant.m_placementCentre = C3DVector(0, 2, 0);
    CTerrainDecoration decoration;
    auto* instance = new CMeshInstance();
    CXForm placed(C3DVector(10, 20, 5));
    // The rows are the images of the local axes: local x becomes world +y and local y becomes
    // world -x.
    placed.m_orientation.m_rows[0] = C3DVector(0, 1, 0);
    placed.m_orientation.m_rows[1] = C3DVector(-1, 0, 0);
    placed.m_orientation.m_rows[2] = C3DVector(0, 0, 1);
    instance->SetLocalTransform(placed);
    decoration.SetMeshInstance(instance, true);
    decoration.m_plant = &plant;
    // The scale doubles the radii but not the centre offsets: (2, 0, 0) turns into (0, 2, 0) and
    // is added to (10, 20, 5) unscaled.
    decoration.m_scale = 2.0f;
    CTerrainDecoration unplanted;
    unplanted.SetMeshInstance(new CMeshInstance(), true);
    unplanted.m_meshInstance->SetLocalTransform(CXForm(C3DVector(10, 20, 5)));
    CTerrainDecoration empty;
    empty.m_plant = &plant;

    struct Case
    {
        const char* name;
        const CTerrainDecoration* decoration;
        // Selects the sphere to test: 1 walk, 2 placement, 0 the walk centre as a point, and
        // another value, here 3, the instance's position as a point.
        int32_t mode;
        // Non-zero drops z from the test, which is how a box at z 100 can meet a sphere around z
        // 5.
        int32_t xyOnly;
        CBox box;
        bool expected;
    };
    const auto box = [](float x0, float y0, float z0, float x1, float y1, float z1)
    { return CBox(C3DVector(x0, y0, z0), C3DVector(x1, y1, z1)); };
    const Case cases[] = {
        {"walk sphere reaches 1.5 away (radius 1 times 2)", &decoration, 1, 0, box(11.5f, 21, 4, 14, 23, 6), true},
        {"walk sphere stops short of 2.5", &decoration, 1, 0, box(12.5f, 21, 4, 14, 23, 6), false},
        {"placement sphere is elsewhere", &decoration, 2, 0, box(11.5f, 21, 4, 14, 23, 6), false},
        {"placement sphere reaches 0.8 away", &decoration, 2, 0, box(6, 19, 4, 7.2f, 21, 6), true},
        {"placement sphere stops short of 1.2", &decoration, 2, 0, box(6, 19, 4, 6.8f, 21, 6), false},
        {"plain query: the walk centre, radius 0, inside", &decoration, 0, 0, box(9.5f, 21.5f, 4, 10.5f, 22.5f, 6), true},
        {"plain query: radius 0 just outside", &decoration, 0, 0, box(10.1f, 21.5f, 4, 11, 22.5f, 6), false},
        {"other mode: the position, radius 0", &decoration, 3, 0, box(9.9f, 19.9f, 4.9f, 10.1f, 20.1f, 5.1f), true},
        {"other mode: the walk centre is not used", &decoration, 3, 0, box(9.5f, 21.5f, 4, 10.5f, 22.5f, 6), false},
        {"box far above, all axes", &decoration, 1, 0, box(9, 21, 100, 11, 23, 101), false},
        {"box far above, x and y only", &decoration, 1, 1, box(9, 21, 100, 11, 23, 101), true},
        {"no plant: the position, radius 0", &unplanted, 1, 0, box(9.9f, 19.9f, 4.9f, 10.1f, 20.1f, 5.1f), true},
        {"no plant: nothing around it", &unplanted, 1, 0, box(10.5f, 19, 4, 12, 21, 6), false},
        {"no mesh instance", &empty, 1, 1, box(-1000, -1000, -1000, 1000, 1000, 1000), false},
        {"no decoration", nullptr, 1, 1, box(-1000, -1000, -1000, 1000, 1000, 1000), false},
    };
    for (const Case& c : cases)
    {
        CPatchBoxQuery query(c.box);
        query.m_mode = c.mode;
        query.SetFlag(c.xyOnly);
        CBasePatchQuery& base = query;
        EXPECT_EQ(base.TestDecoration(c.decoration), c.expected) << c.name;
    }
}

TEST(PatchQuadtree, GridLayoutFromNeighbours)
{
    const uint32_t before = GetPatchVisitCounter();
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{5, 3}, {48, 31}, {1, 1}})
    {
        // Opened before the group is built and renewed for each grid, so the exact comparison
        // below also fails on extra log output from building.
        test::LogCapture log;
        auto group = MakeGroup(w, h, Bumpy);
        CPatchQuadrantMap map;
        group->GetRoot()->ComputeGridLayout(map);
        EXPECT_EQ(map.GetWidth(), int32_t(w));
        EXPECT_EQ(map.GetHeight(), int32_t(h));
        EXPECT_EQ(log.Text(), "Grid Width " + std::to_string(w) + ", Grid Height " + std::to_string(h) + "\n");
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t column = 0; column < w; ++column)
                EXPECT_EQ(map.Get(int32_t(column), int32_t(row)), group->GetSquare(int32_t(column), int32_t(row)));
        // The walk has to release its busy mark before returning, or later walks would find it
        // still set.
        EXPECT_FALSE(IsPatchVisitBusy());
    }
    // Three grids advance the counter by 6, two for each pass of the loop.
    EXPECT_EQ(GetPatchVisitCounter(), before + 6);

    // Negative positions go to their own quadrants.
    CPatchQuadrantMap map;
    CPatchSquare a, b;
    map.Store(-1, 0, &a);
    map.Store(2, -3, &b);
    EXPECT_EQ(map.Get(-1, 0), &a);
    EXPECT_EQ(map.Get(2, -3), &b);
    EXPECT_EQ(map.Get(0, 0), nullptr);
    // Each side contributes its highest index plus one. Columns -1 to 2 make 4, and so do rows -3
    // to 0.
    EXPECT_EQ(map.GetWidth(), (2 + 1) + (0 + 1));
    EXPECT_EQ(map.GetHeight(), (0 + 1) + (2 + 1));
    // The first argument fills the even bits and the second the odd ones. From the lowest bit up,
    // 1, 0, 1 and 1, 1, 0 alternate as 1, 1, 0, 1, 1, 0.
    EXPECT_EQ(InterleaveBits(0b101, 0b011), 0b011011u);
}

namespace
{

// Draws nothing and keeps the arguments of every section draw in call order, so a test can compare
// exact ranges.
class RangeRecorder : public CRasterizerInterface
{
public:
    CLockedSurfaceInfo GetBackBufferInfo() override { return {}; }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
    }
    void DrawMeshSectionTriangles(CRenderableInstance* instance, int32_t section, int32_t first,
                                  int32_t count) override
    {
        m_calls.push_back({instance, section, first, count});
    }

    struct Call
    {
        CRenderableInstance* instance;
        int32_t section, first, count;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> m_calls;

private:
    uint32_t m_stats[8] = {};
    int32_t m_secondary[8] = {};
};

// Plain fields stand behind the overrides, so a test can change one condition at a time between
// calls.
class Owner : public CPatchProjectionOwner
{
public:
    bool HasProjectedObjects() const override { return m_has; }
    uint32_t GetMinPatchCount() const override { return m_minimum; }
    bool IsDrawing() const override { return m_drawing; }
    CRenderableInstance* GetMeshInstance() const override { return m_instance; }

    bool m_has = true;
    uint32_t m_minimum = 1;
    bool m_drawing = true;
    // A made-up address that serves only as an identity: it is passed on and compared, and must
    // not be dereferenced.
    CRenderableInstance* m_instance = reinterpret_cast<CRenderableInstance*>(0x1230);
};

} // namespace

TEST(PatchQuadtree, DrawProjectedRangeClimbsToTheListThatHoldsIt)
{
    auto group = MakeGroup(4, 4, Bumpy);
    RangeRecorder rasterizer;
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    Owner owner, other;
    CPatchNode* root = group->GetRoot();
    CPatchSquare* square = group->GetSquareByIndex(5);
    CPatchNode* parent = square->m_parent;
    // The other owner's record comes first in the list, so the lookup has to match the owner and
    // cannot just take the front entry.
    root->m_projections.push_back({&other, 1, 1});
    root->m_projections.push_back({&owner, 10, 4});

    // The square's parent list is empty and the square holds fewer patches than the minimum:
    // the range comes from the root.
    owner.m_minimum = 16;
    CPatchNode::DrawProjectedRange(owner, square, context);
    ASSERT_EQ(rasterizer.m_calls.size(), 1u);
    EXPECT_EQ(rasterizer.m_calls[0], (RangeRecorder::Call{owner.m_instance, 0, 20, 8}));

    // A list on the way stops the climb, even one without this owner's record.
    parent->m_projections.push_back({&other, 3, 3});
    rasterizer.m_calls.clear();
    CPatchNode::DrawProjectedRange(owner, square, context);
    EXPECT_TRUE(rasterizer.m_calls.empty());
    // The same list now has a record for this owner, so the nearer range wins over the root's:
    // first is 2 * 7 = 14.
    parent->m_projections.push_back({&owner, 7, 2});
    CPatchNode::DrawProjectedRange(owner, square, context);
    ASSERT_EQ(rasterizer.m_calls.size(), 1u);
    EXPECT_EQ(rasterizer.m_calls[0].first, 14);

    // Enough patches at the start: no climb; the square speaks through its parent's list.
    owner.m_minimum = 1;
    parent->m_projections.clear();
    rasterizer.m_calls.clear();
    CPatchNode::DrawProjectedRange(owner, square, context);
    EXPECT_TRUE(rasterizer.m_calls.empty());
    CPatchNode::DrawProjectedRange(owner, root, context);
    EXPECT_EQ(rasterizer.m_calls.size(), 1u);

    // Nothing to draw, or not drawing.
    rasterizer.m_calls.clear();
    owner.m_drawing = false;
    CPatchNode::DrawProjectedRange(owner, root, context);
    // Drawing is switched back on before the other condition is turned off, so each one is shown
    // to stop the call by itself.
    owner.m_drawing = true;
    owner.m_has = false;
    CPatchNode::DrawProjectedRange(owner, root, context);
    EXPECT_TRUE(rasterizer.m_calls.empty());
}
