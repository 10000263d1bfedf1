/*
 * Evaluates trees of query nodes that classify a current box against convex solids, and checks the
 * answer, the result cached in each node and the side effects. The nodes take no box as argument:
 * the box, the two recording flags, the reset list and a classification counter live in a shared
 * context, which must be set up before Evaluate is called. While recording, a node with a definite
 * result stores it and is pushed on the reset list; ResetToLength later returns such nodes to
 * unknown. Since the context outlives a test and holds raw pointers, the fixture clears it before
 * and after.
 */
#include "scene/SpatialQuery.h"

#include "scene/FakeSpatialHierarchy.h"
#include "scene/Polyhedron.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace
{

CPolyhedron FromPoints(const std::vector<C3DVector>& points)
{
    CPolyhedron p;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failure the polyhedron is returned as it is.
    EXPECT_TRUE(p.SetFromPoints(points.data(), int(points.size())));
    return p;
}

// The cube [-1, 1] on every axis.
CPolyhedron Cube()
{
    std::vector<C3DVector> corners;
    // Bits 0, 1 and 2 of the index choose the sign of x, y and z, so 5 gives (1, -1, 1).
    for (int i = 0; i < 8; ++i)
        corners.push_back(C3DVector(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f));
    return FromPoints(corners);
}

// |x| + |y| + |z| <= 1: its box holds corners that lie outside it, where classification must
// search for a separating face (and records it in the hint).
CPolyhedron Octahedron()
{
    return FromPoints({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}});
}

// The values index kBoxes, so both must keep the same order; BOX_CASES is the count.
enum BoxCase
{
    INSIDE,
    CROSSING,
    OUTSIDE,
    TOUCHING, // touching a face from inside
    BOX_CASES
};

// Relative to the cube, the second box straddles the planes at 1, the third starts beyond them,
// and the last reaches x = 1 exactly without passing it.
const CBox kBoxes[BOX_CASES] = {
    CBox({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}),
    CBox({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}),
    CBox({2, 2, 2}, {3, 3, 3}),
    CBox({0, -0.5f, -0.5f}, {1, 0.5f, 0.5f}),
};

class SpatialQuery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Built before the operands below take its address. Being a member, it stays valid as long
        // as they do.
        m_cube = Cube();
        // Operands for the combining kinds: "inside" on slot 0 and "not outside" on slot 1.
        m_left.Set(SPATIAL_QUERY_INSIDE, nullptr, nullptr, &m_cube, 0);
        m_right.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &m_cube, 1);
        Context().m_resetList.clear();
    }
    void TearDown() override
    {
        // The current bounds are usually a local of the test body and are gone by now, so the
        // shared context must not keep pointing at them.
        Context().SetCurrent(nullptr);
        Context().m_resetList.clear();
    }

    static CSpatialQueryContext& Context() { return GetSpatialQueryContext(); }

    // Makes the bounds current; recording turns both flags on, as a hierarchy walk at a node does.
    void MakeCurrent(CBoundedBase& bounds, bool bRecord)
    {
        // The flags are assigned after this call, so they end up as asked whatever the call does
        // to them.
        Context().SetCurrent(&bounds);
        Context().m_bRecordResults = bRecord;
        Context().m_bUseRecordedResults = bRecord;
    }

    void Forget()
    {
        // Clearing the list alone would not do: a node keeps its cached result, and the next
        // evaluation using recorded results would return it. Only the fixture's three nodes are
        // covered.
        m_root.m_cachedResult = m_left.m_cachedResult = m_right.m_cachedResult = SPATIAL_RESULT_UNKNOWN;
        Context().m_resetList.clear();
    }

    CPolyhedron m_cube;
    CSpatialQueryExpr m_root, m_left, m_right;
};

TEST_F(SpatialQuery, SetFillsTheNodeAndForgetsItsResult)
{
    CSpatialQueryExpr node;
    // A stale result, so the check for unknown below fails unless Set clears it.
    node.m_cachedResult = SPATIAL_RESULT_TRUE;
    node.Set(SPATIAL_QUERY_XOR, &m_left, &m_right, &m_cube, 6);
    EXPECT_EQ(node.m_kind, SPATIAL_QUERY_XOR);
    EXPECT_EQ(node.m_left, &m_left);
    EXPECT_EQ(node.m_right, &m_right);
    EXPECT_EQ(node.m_polyhedron, &m_cube);
    EXPECT_EQ(node.m_hintSlot, 6);
    EXPECT_EQ(node.m_cachedResult, SPATIAL_RESULT_UNKNOWN);
}

TEST_F(SpatialQuery, EvaluateEveryKindOverTheCube)
{
    // Recording: the answer, the root's cached result and how far the reset list grows. Not
    // recording: the answer only (quick classification tells a box touching a face from inside as
    // inside, the full one as crossing).
    struct Row
    {
        int32_t kind;
        BoxCase box;
        bool recorded;
        // 1 is definitely true, -1 definitely false and 0 undecided. A crossing box still gets an
        // answer, but nothing is cached for it.
        int32_t cached;
        // One entry for each node that reached a definite result, operands included.
        size_t growth;
        bool unrecorded;
    };
    // AND over an outside box grows the list by 2: the left operand is false, the right is
    // skipped, and the root follows. XOR needs both operands and grows it by 3. For the touching
    // box XOR changes its answer: the full classification gives false and true, hence true, while
    // the quick one gives true and true, hence false.
    const Row rows[] = {
        {SPATIAL_QUERY_FALSE, INSIDE, false, -1, 1, false},
        {SPATIAL_QUERY_FALSE, CROSSING, false, -1, 1, false},
        {SPATIAL_QUERY_TRUE, OUTSIDE, true, 1, 1, true},
        {SPATIAL_QUERY_TRUE, TOUCHING, true, 1, 1, true},

        {SPATIAL_QUERY_INSIDE, INSIDE, true, 1, 1, true},
        {SPATIAL_QUERY_INSIDE, CROSSING, false, 0, 0, false},
        {SPATIAL_QUERY_INSIDE, OUTSIDE, false, -1, 1, false},
        {SPATIAL_QUERY_INSIDE, TOUCHING, false, 0, 0, true},

        {SPATIAL_QUERY_OUTSIDE, INSIDE, false, -1, 1, false},
        {SPATIAL_QUERY_OUTSIDE, CROSSING, false, 0, 0, false},
        {SPATIAL_QUERY_OUTSIDE, OUTSIDE, true, 1, 1, true},
        {SPATIAL_QUERY_OUTSIDE, TOUCHING, false, 0, 0, false},

        {SPATIAL_QUERY_NOT_INSIDE, INSIDE, false, -1, 1, false},
        {SPATIAL_QUERY_NOT_INSIDE, CROSSING, true, 0, 0, true},
        {SPATIAL_QUERY_NOT_INSIDE, OUTSIDE, true, 1, 1, true},
        {SPATIAL_QUERY_NOT_INSIDE, TOUCHING, true, 0, 0, false},

        {SPATIAL_QUERY_NOT_OUTSIDE, INSIDE, true, 1, 1, true},
        {SPATIAL_QUERY_NOT_OUTSIDE, CROSSING, true, 0, 0, true},
        {SPATIAL_QUERY_NOT_OUTSIDE, OUTSIDE, false, -1, 1, false},
        {SPATIAL_QUERY_NOT_OUTSIDE, TOUCHING, true, 0, 0, true},

        // Left "inside", right "not outside".
        {SPATIAL_QUERY_AND, INSIDE, true, 1, 3, true},
        {SPATIAL_QUERY_AND, CROSSING, false, 0, 0, false},
        {SPATIAL_QUERY_AND, OUTSIDE, false, -1, 2, false},
        {SPATIAL_QUERY_AND, TOUCHING, false, 0, 0, true},

        {SPATIAL_QUERY_OR, INSIDE, true, 1, 2, true},
        {SPATIAL_QUERY_OR, CROSSING, true, 0, 0, true},
        {SPATIAL_QUERY_OR, OUTSIDE, false, -1, 3, false},
        {SPATIAL_QUERY_OR, TOUCHING, true, 0, 0, true},

        {SPATIAL_QUERY_XOR, INSIDE, false, -1, 3, false},
        {SPATIAL_QUERY_XOR, CROSSING, true, 0, 0, true},
        {SPATIAL_QUERY_XOR, OUTSIDE, false, -1, 3, false},
        {SPATIAL_QUERY_XOR, TOUCHING, true, 0, 0, false},

        {SPATIAL_QUERY_XNOR, INSIDE, true, 1, 3, true},
        {SPATIAL_QUERY_XNOR, CROSSING, false, 0, 0, false},
        {SPATIAL_QUERY_XNOR, OUTSIDE, true, 1, 3, true},
        {SPATIAL_QUERY_XNOR, TOUCHING, false, 0, 0, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " box " << row.box);
        // Leaf kinds are handed operands too; a growth of 1 in their rows shows that these are not
        // evaluated.
        m_root.Set(row.kind, &m_left, &m_right, &m_cube, 2);
        // Set resets only the root, so the operands would otherwise carry results over from the
        // previous row.
        Forget();
        CBoundedBase bounds;
        bounds.m_box = kBoxes[row.box];

        MakeCurrent(bounds, true);
        EXPECT_EQ(m_root.Evaluate(), row.recorded);
        EXPECT_EQ(m_root.m_cachedResult, row.cached);
        EXPECT_EQ(Context().m_resetList.size(), row.growth);
        // In the undecided rows nothing was pushed, and back() on an empty vector is undefined.
        if (row.cached != 0)
        {
            EXPECT_EQ(Context().m_resetList.back(), &m_root) << "the node is pushed after its operands";
        }

        // Without this the zero checks below would see what the recording run cached.
        Forget();
        MakeCurrent(bounds, false);
        EXPECT_EQ(m_root.Evaluate(), row.unrecorded);
        EXPECT_EQ(m_root.m_cachedResult, 0);
        EXPECT_EQ(m_left.m_cachedResult, 0);
        EXPECT_EQ(m_right.m_cachedResult, 0);
        EXPECT_TRUE(Context().m_resetList.empty());
    }
}

TEST_F(SpatialQuery, AndOrShortCircuitLeavesTheRightLeafUntouched)
{
    // A box outside the octahedron but inside its bounds: the right leaf would record its face.
    CPolyhedron octahedron = Octahedron();
    // The constant kinds need no polyhedron and do not classify, so the counter below measures the
    // right leaf alone.
    m_left.Set(SPATIAL_QUERY_FALSE, nullptr, nullptr, nullptr, 0);
    m_right.Set(SPATIAL_QUERY_NOT_INSIDE, nullptr, nullptr, &octahedron, 1);
    struct Row
    {
        int32_t kind;
        int32_t leftKind;
        bool answer;
        bool rightEvaluated;
        int32_t cached;
    };
    // AND stops at a false left side and OR at a true one, each with a definite result. XOR and
    // XNOR cannot be settled by one side, so they go on to the right leaf, which is true for this
    // box.
    const Row rows[] = {
        {SPATIAL_QUERY_AND, SPATIAL_QUERY_FALSE, false, false, -1},
        {SPATIAL_QUERY_AND, SPATIAL_QUERY_TRUE, true, true, 1},
        {SPATIAL_QUERY_OR, SPATIAL_QUERY_TRUE, true, false, 1},
        {SPATIAL_QUERY_OR, SPATIAL_QUERY_FALSE, true, true, 1},
        {SPATIAL_QUERY_XOR, SPATIAL_QUERY_FALSE, true, true, 1},
        {SPATIAL_QUERY_XNOR, SPATIAL_QUERY_TRUE, true, true, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " left " << row.leftKind);
        // Assigning the kind directly does not clear the cached result as Set would; Forget below
        // does that.
        m_left.m_kind = row.leftKind;
        m_root.Set(row.kind, &m_left, &m_right, nullptr, 0);
        Forget();
        CBoundedBase bounds;
        // Each coordinate is below 1, so the box lies within the octahedron's bounds, yet its
        // nearest corner has the sum 3 * 0.7 = 2.1, which is more than 1.
        bounds.m_box = CBox({0.7f, 0.7f, 0.7f}, {0.9f, 0.9f, 0.9f});
        // 200 is no valid face index here, so a slot that drops below the face count has certainly
        // been rewritten.
        std::memset(bounds.m_planeHints, 200, sizeof(bounds.m_planeHints));
        MakeCurrent(bounds, true);
        // The counter runs on across rows, so only the difference is meaningful.
        const uint64_t classifications = Context().m_classifications;

        EXPECT_EQ(m_root.Evaluate(), row.answer);
        EXPECT_EQ(m_root.m_cachedResult, row.cached);
        EXPECT_EQ(Context().m_classifications - classifications, row.rightEvaluated ? 1u : 0u);
        if (row.rightEvaluated)
            EXPECT_LT(bounds.m_planeHints[1], octahedron.GetFaceCount()) << "the separating face";
        else
            EXPECT_EQ(bounds.m_planeHints[1], 200);
        for (int slot : {0, 2, 3, 4, 5, 6, 7})
            EXPECT_EQ(bounds.m_planeHints[slot], 200) << slot;
    }
}

TEST_F(SpatialQuery, XorIsNeverDefiniteWhileAnOperandCrosses)
{
    for (int32_t leftKind : {SPATIAL_QUERY_FALSE, SPATIAL_QUERY_TRUE})
        for (int32_t kind : {SPATIAL_QUERY_XOR, SPATIAL_QUERY_XNOR})
        {
            // The left side is constant and so definite; the right one, "not outside", is
            // undecided for the crossing box. Smaller boxes within it could still go either way,
            // so the root must not cache anything.
            m_left.Set(leftKind, nullptr, nullptr, nullptr, 0);
            m_root.Set(kind, &m_left, &m_right, nullptr, 0);
            Forget();
            CBoundedBase bounds;
            bounds.m_box = kBoxes[CROSSING];
            MakeCurrent(bounds, true);
            m_root.Evaluate();
            EXPECT_EQ(m_left.m_cachedResult, leftKind == SPATIAL_QUERY_TRUE ? 1 : -1);
            EXPECT_EQ(m_right.m_cachedResult, 0);
            EXPECT_EQ(m_root.m_cachedResult, 0);
        }
}

TEST_F(SpatialQuery, RecordedResultsAnswerWithoutClassifying)
{
    CBoundedBase cell;
    // Lies within the cube with a margin of 0.1, so both operands are definitely true.
    cell.m_box = CBox({-0.9f, -0.9f, -0.9f}, {0.9f, 0.9f, 0.9f});
    m_root.Set(SPATIAL_QUERY_AND, &m_left, &m_right, nullptr, 0);

    // A cell inside the cube: everything recorded as true.
    MakeCurrent(cell, true);
    // Noted before evaluating, so that the reset further down covers the root and both operands.
    const size_t noted = Context().GetResetLength();
    ASSERT_TRUE(m_root.Evaluate());
    ASSERT_EQ(m_root.m_cachedResult, 1);

    // A box outside answers from the cache while recorded results are in use...
    CBoundedBase outside;
    // This box is not part of the cell, and the true answer expected below is wrong for it. That
    // is what proves the answer came from the cache.
    outside.m_box = kBoxes[OUTSIDE];
    Context().SetCurrent(&outside);
    Context().m_bUseRecordedResults = true;
    const uint64_t classifications = Context().m_classifications;
    EXPECT_TRUE(m_root.Evaluate());
    EXPECT_EQ(Context().m_classifications, classifications);
    // ... and classifies when they are not.
    Context().m_bUseRecordedResults = false;
    // Left is "inside", which is false for this box, so the live answer differs from the cached
    // one.
    EXPECT_FALSE(m_root.Evaluate());
    EXPECT_EQ(m_root.m_cachedResult, 1) << "unrecorded evaluation keeps the cache";

    // Reset to the noted length: unknown again, classified anew.
    Context().ResetToLength(noted);
    EXPECT_EQ(Context().GetResetLength(), noted);
    EXPECT_EQ(m_root.m_cachedResult, 0);
    EXPECT_EQ(m_left.m_cachedResult, 0);
    EXPECT_EQ(m_right.m_cachedResult, 0);
    // Using recorded results has no effect on an unknown node, so the tree is classified again.
    Context().m_bUseRecordedResults = true;
    const uint64_t before = Context().m_classifications;
    EXPECT_FALSE(m_root.Evaluate());
    EXPECT_EQ(Context().m_classifications, before + 1) << "left classified, right short-circuited";
}

TEST_F(SpatialQuery, ResetOnlyTouchesWhatWasPushedSinceTheNote)
{
    CBoundedBase inside;
    inside.m_box = kBoxes[INSIDE];
    CSpatialQueryExpr outer, inner;
    outer.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &m_cube, 0);
    inner.Set(SPATIAL_QUERY_INSIDE, nullptr, nullptr, &m_cube, 1);

    MakeCurrent(inside, true);
    outer.Evaluate();
    // Taken between the two evaluations, so the outer node lies below the mark and the inner one
    // above it. This is how a nested step can undo its own results and keep those of its parent.
    const size_t noted = Context().GetResetLength();
    inner.Evaluate();
    ASSERT_EQ(Context().GetResetLength(), noted + 1);
    Context().ResetToLength(noted);
    EXPECT_EQ(outer.m_cachedResult, 1);
    EXPECT_EQ(inner.m_cachedResult, 0);

    // A length beyond the list changes nothing.
    Context().ResetToLength(noted + 5);
    // The list is neither extended nor cut, and the outer result survives.
    EXPECT_EQ(Context().GetResetLength(), noted);
    EXPECT_EQ(outer.m_cachedResult, 1);
    Context().ResetToLength(0);
    EXPECT_EQ(outer.m_cachedResult, 0);
}

TEST_F(SpatialQuery, LeafRewritesOnlyItsHintSlot)
{
    CPolyhedron octahedron = Octahedron();
    const CBox outsideCorner({0.7f, 0.7f, 0.7f}, {0.9f, 0.9f, 0.9f});
    for (int slot = 0; slot < BOUNDED_HINT_SLOTS; ++slot)
        for (bool bRecord : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " record " << bRecord);
            CBoundedBase bounds;
            bounds.m_box = outsideCorner;
            std::memset(bounds.m_planeHints, 200, sizeof(bounds.m_planeHints));
            CSpatialQueryExpr leaf;
            leaf.Set(SPATIAL_QUERY_NOT_INSIDE, nullptr, nullptr, &octahedron, slot);
            MakeCurrent(bounds, bRecord);
            // A box outside the octahedron is "not inside" in both modes, and the separating face
            // is noted even when results are not recorded.
            EXPECT_TRUE(leaf.Evaluate());
            for (int other = 0; other < BOUNDED_HINT_SLOTS; ++other)
            {
                if (other == slot)
                    EXPECT_LT(bounds.m_planeHints[other], octahedron.GetFaceCount());
                else
                    EXPECT_EQ(bounds.m_planeHints[other], 200);
            }
            // The list may hold the address of this round's leaf, which is about to be destroyed.
            Context().m_resetList.clear();
        }
}

TEST_F(SpatialQuery, MalformedNodesAnswerSafely)
{
    // Out-of-range hint slots are classified without a hint rather than writing past the record.
    CPolyhedron octahedron = Octahedron();
    // The guard follows the bounds in memory, so a write running just past their end would change
    // it.
    struct Holder
    {
        CBoundedBase bounds;
        uint32_t guard = 0x5A5A5A5A;
    } holder;
    holder.bounds.m_box = CBox({0.7f, 0.7f, 0.7f}, {0.9f, 0.9f, 0.9f});
    // One below the first slot, one past the last of the eight, and one far beyond.
    for (int32_t slot : {-1, 8, 1000})
    {
        CSpatialQueryExpr leaf;
        leaf.Set(SPATIAL_QUERY_NOT_INSIDE, nullptr, nullptr, &octahedron, slot);
        MakeCurrent(holder.bounds, true);
        EXPECT_TRUE(leaf.Evaluate());
        EXPECT_EQ(leaf.m_cachedResult, 1);
        // The hints of new bounds are zero, so this shows that nothing was stored. The answer and
        // the cached result are still the normal ones for an outside box.
        for (uint8_t hint : holder.bounds.m_planeHints)
            EXPECT_EQ(hint, 0);
        EXPECT_EQ(holder.guard, 0x5A5A5A5Au);
        Context().m_resetList.clear();
    }

    // No polyhedron or no current bounds: a crossing leaf. Missing operands answer false, unknown.
    CSpatialQueryExpr leaf, node;
    leaf.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, nullptr, 0);
    MakeCurrent(holder.bounds, true);
    EXPECT_TRUE(leaf.Evaluate());
    EXPECT_EQ(leaf.m_cachedResult, 0);
    leaf.Set(SPATIAL_QUERY_INSIDE, nullptr, nullptr, &m_cube, 0);
    Context().SetCurrent(nullptr);
    // Recording is switched on so that the unknown result below comes from the missing bounds and
    // not from recording being off.
    Context().m_bRecordResults = true;
    EXPECT_FALSE(leaf.Evaluate());
    EXPECT_EQ(leaf.m_cachedResult, 0);
    for (int32_t kind : {SPATIAL_QUERY_AND, SPATIAL_QUERY_OR, SPATIAL_QUERY_XOR})
    {
        node.Set(kind, nullptr, nullptr, nullptr, 0);
        EXPECT_FALSE(node.Evaluate());
        EXPECT_EQ(node.m_cachedResult, 0);
    }
    node.Set(SPATIAL_QUERY_XNOR, nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(node.Evaluate()) << "false equals false";
    // An unknown kind behaves like a missing operand: false and undecided.
    node.Set(42, nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(node.Evaluate());
    EXPECT_EQ(node.m_cachedResult, 0);
    EXPECT_TRUE(Context().m_resetList.empty());
}

TEST_F(SpatialQuery, FakeCollectsByQueryWithBothFlagsOff)
{
    test::FakeSpatialHierarchy hierarchy;
    CBoundedObject objects[BOX_CASES];
    for (int i = 0; i < BOX_CASES; ++i)
    {
        objects[i].SetBounds(kBoxes[i]);
        // The touching object alone is not renderable, so the mask used further down can drop it.
        objects[i].SetDrawFlags(i != TOUCHING, false);
        hierarchy.InsertObject(&objects[i], true);
    }
    // Inside, without caching: the touching box counts through the quick classification.
    m_root.Set(SPATIAL_QUERY_INSIDE, nullptr, nullptr, &m_cube, 0);
    // Left on deliberately: the unknown root and the empty reset list below show that the collect
    // does not record in spite of it. With the full classification the touching box would not
    // count as inside.
    Context().m_bRecordResults = true;
    hierarchy.CollectByQuery(m_root, nullptr, 0);
    EXPECT_EQ(hierarchy.m_resultList, (std::vector<CBoundedObject*>{&objects[INSIDE], &objects[TOUCHING]}));
    EXPECT_EQ(m_root.m_cachedResult, 0);
    EXPECT_TRUE(Context().m_resetList.empty());

    // The outside object does not match the query; it stays because a list given by the caller is
    // appended to, not emptied.
    std::vector<CBoundedObject*> list{&objects[OUTSIDE]};
    hierarchy.CollectByQuery(m_root, &list, BOUNDED_RENDERABLE);
    EXPECT_EQ(list, (std::vector<CBoundedObject*>{&objects[OUTSIDE], &objects[INSIDE]}));
}

} // namespace
