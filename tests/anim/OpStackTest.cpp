/*
 * Tests the operation stack of CXFormNode: how pushed operations link to entries beneath them as
 * operands, how entries leave the stack, and which node owns and deletes an operation. TestOp
 * objects carry tags that make their contributions readable in the result. A push is recorded on
 * both sides, in the node's stack and in the operation's list of driven nodes, and removal must
 * undo both. Operations that are local variables are taken off the nodes before they go out of
 * scope, while those made with new are handed to an owner node that deletes them.
 */
#include "AnimTestUtil.h"
#include "anim/ControlOps.h"
#include "anim/XFormNode.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace animtest;

namespace
{

// An operation of any operand count: its transform is a translation by its tag plus the positions
// of its operands, its scalar the tag times the operands' scalars.
class TestOp : public CXFormControlOp
{
public:
    TestOp(uint32_t operands, float tag, int* deletions = nullptr)
        : CXFormControlOp(100, operands), m_tag(tag), m_deletions(deletions)
    {
    }
    ~TestOp() override
    {
        if (m_deletions)
            ++*m_deletions;
    }
    // The sum is built in a local and written to out last. An operand that is missing from the
    // stack leaves its zero transform unchanged and so adds nothing.
    void Apply(CXForm& out, CXFormNode* node, int stackIndex) override
    {
        CXForm result(C3DVector(m_tag, 0, 0));
        for (uint32_t n = 0; n < m_operandCount; ++n)
        {
            CXForm operand(C3DVector(0, 0, 0));
            node->ApplyOperand(operand, stackIndex, int(n));
            result.m_position += operand.m_position;
        }
        out = result;
    }
    // A missing operand evaluates to 1, which leaves the product as it is.
    float EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache) override
    {
        float value = m_tag;
        for (uint32_t n = 0; n < m_operandCount; ++n)
            value *= node->EvaluateOperandScalar(stackIndex, int(n), cache);
        return value;
    }
    void Advance(float seconds) override { m_advanced += seconds; }

    float m_tag;
    int* m_deletions;
    float m_advanced = 0.0f;
};

// The stack from the bottom as (operation, consumer) pairs.
std::vector<std::pair<CXFormControlOp*, CXFormControlOp*>> Stack(const CXFormNode& node)
{
    std::vector<std::pair<CXFormControlOp*, CXFormControlOp*>> entries;
    for (const COpStackEntry& e : node.m_animState.m_opStack)
        entries.emplace_back(e.m_op, e.m_consumer);
    return entries;
}

using Entries = std::vector<std::pair<CXFormControlOp*, CXFormControlOp*>>;

TEST(OpStack, OperandsLinkToTheNearestUnconsumedEntries)
{
    CXFormNode node;
    TestOp a(0, 1), b(0, 2), blend(2, 100), top(1, 1000);
    node.PushControlOp(&a, -1, false, false);
    node.PushControlOp(&b, -1, false, false);
    EXPECT_EQ(Stack(node), (Entries{{&a, nullptr}, {&b, nullptr}}));
    // blend takes two operands and searches down from the top, so operand 0 is b at index 1 and
    // operand 1 is a at index 0. Both then name blend as their consumer and can't be taken by a
    // later push.
    node.PushControlOp(&blend, -1, false, false);
    EXPECT_EQ(Stack(node), (Entries{{&a, &blend}, {&b, &blend}, {&blend, nullptr}}));
    EXPECT_EQ(node.FindOperandIndex(2, 0), 1);
    EXPECT_EQ(node.FindOperandIndex(2, 1), 0);
    EXPECT_EQ(node.FindOperandIndex(2, 2), -1);
    EXPECT_EQ(node.FindOperandIndex(0, 0), -1);
    EXPECT_EQ(node.FindOperandIndex(7, 0), -1);
    node.PushControlOp(&top, -1, false, false);
    EXPECT_EQ(node.m_animState.GetTopOpIndex(), 3);
    // top links blend alone, since a and b are already consumed: 1000 + (100 + 2 + 1) = 1103.
    EXPECT_EQ(node.GetAnimatedTransform().m_position.x, 1103.0f);
    EXPECT_EQ(node.EvaluateOpStackScalar(), 1000.0f * 100.0f * 2.0f * 1.0f);
    EXPECT_EQ(node.m_animState.m_changeCounter, 4u);

    // An operation with fewer entries than operands links what it finds; the rest read as neutral.
    CXFormNode lonely;
    TestOp pair(2, 10);
    lonely.PushControlOp(&pair, -1, false, false);
    EXPECT_EQ(lonely.GetAnimatedTransform().m_position.x, 10.0f);
    EXPECT_EQ(lonely.EvaluateOpStackScalar(), 10.0f);
    // With no operand to apply, the output is left as it was, so callers must set a neutral value
    // before they ask for one.
    CXForm untouched(C3DVector(9, 9, 9));
    lonely.ApplyOperand(untouched, 0, 0);
    EXPECT_EQ(untouched.m_position, C3DVector(9, 9, 9));
    EXPECT_EQ(CXFormNode().EvaluateOpStackScalar(), 1.0f);
    // The operations were declared after the nodes and are destroyed before them, so the stacks
    // must let go of them here.
    node.ClearOpStack(false);
    lonely.ClearOpStack(false);
}

TEST(OpStack, DropCoveredRemovesUnreachableEntriesDownToAMarker)
{
    CXFormNode node;
    TestOp a(0, 1), b(0, 2), c(0, 3), d(0, 4);
    CMarkerOperation marker(5);
    node.PushControlOp(&a, -1, false, false);
    node.PushControlOp(&marker, -1, false, false);
    node.PushControlOp(&b, -1, false, false);
    node.PushControlOp(&c, -1, false, false);
    EXPECT_EQ(Stack(node), (Entries{{&a, &marker}, {&marker, nullptr}, {&b, nullptr}, {&c, nullptr}}));
    // With the third argument true the push drops the unconsumed entries on top, c and b, and
    // stops at the marker. What the marker holds stays.
    node.PushControlOp(&d, -1, true, false);
    EXPECT_EQ(Stack(node), (Entries{{&a, &marker}, {&marker, nullptr}, {&d, nullptr}}));
    EXPECT_TRUE(b.m_drivenNodes.empty());
    EXPECT_TRUE(c.m_drivenNodes.empty());
    EXPECT_EQ(d.m_drivenNodes, std::vector<CXFormNode*>{&node});

    // A dropped entry takes its operands with it.
    CXFormNode other;
    TestOp x(0, 1), y(0, 2), xy(2, 3), z(0, 4);
    for (CXFormControlOp* op : {static_cast<CXFormControlOp*>(&x), static_cast<CXFormControlOp*>(&y),
                                static_cast<CXFormControlOp*>(&xy)})
        other.PushControlOp(op, -1, false, false);
    other.PushControlOp(&z, -1, true, false);
    EXPECT_EQ(Stack(other), (Entries{{&z, nullptr}}));
    node.ClearOpStack(false);
    other.ClearOpStack(false);
}

TEST(OpStack, PushingBelowAMarkerReplacesItsOperand)
{
    for (bool dropCovered : {false, true})
    {
        SCOPED_TRACE(dropCovered);
        CXFormNode node;
        TestOp old(0, 1), pushed(0, 2), above(0, 3);
        CMarkerOperation marker(7), otherMarker(8);
        node.PushControlOp(&old, -1, false, false);
        node.PushControlOp(&marker, -1, false, false);
        node.PushControlOp(&otherMarker, -1, false, false);
        node.PushControlOp(&above, -1, false, false);
        // The second argument names a marker id. The operation goes in directly beneath marker 7
        // and becomes its operand, and the entries above are untouched. old loses its consumer: it
        // stays at the bottom as an unconsumed entry, or is removed when dropCovered is true.
        node.PushControlOp(&pushed, 7, dropCovered, false);
        if (dropCovered)
            EXPECT_EQ(Stack(node), (Entries{{&pushed, &marker},
                                            {&marker, &otherMarker},
                                            {&otherMarker, nullptr},
                                            {&above, nullptr}}));
        else
            EXPECT_EQ(Stack(node), (Entries{{&old, nullptr},
                                            {&pushed, &marker},
                                            {&marker, &otherMarker},
                                            {&otherMarker, nullptr},
                                            {&above, nullptr}}));
        EXPECT_EQ(old.m_drivenNodes.size(), dropCovered ? 0u : 1u);
        // The other marker now passes the new operation through.
        CXForm out;
        node.ApplyOperand(out, node.FindOpEntry(&otherMarker), 0);
        EXPECT_EQ(out.m_position.x, 2.0f);

        // An unknown marker id pushes on top.
        TestOp top(0, 4);
        node.PushControlOp(&top, 99, false, false);
        EXPECT_EQ(node.FindOpEntry(&top), node.m_animState.GetTopOpIndex());
        node.ClearOpStack(false);
    }
}

TEST(OpStack, RemovalTakesOperandSubtrees)
{
    CXFormNode node;
    TestOp base(0, 9), a(0, 1), b(0, 2), ab(2, 3), c(0, 4), top(2, 5);
    for (TestOp* op : {&base, &a, &b, &ab, &c, &top})
        node.PushControlOp(op, -1, false, false);
    // base is consumed by nothing: top linked c and ab.
    EXPECT_EQ(Stack(node).front().second, nullptr);
    const uint32_t before = node.m_animState.m_changeCounter;
    top.m_coversTree = 1;
    // Returns the number of entries removed: top, c, ab, b and a make 5, and the change counter
    // rises once for each.
    EXPECT_EQ(node.RemoveOpAt(5), 5);
    EXPECT_EQ(Stack(node), (Entries{{&base, nullptr}}));
    EXPECT_EQ(top.m_coversTree, 0);
    for (TestOp* op : {&a, &b, &ab, &c, &top})
        EXPECT_TRUE(op->m_drivenNodes.empty());
    EXPECT_EQ(node.m_animState.m_changeCounter, before + 5);
    // base alone is left, at index 0, so index 3 is out of range and removes nothing.
    EXPECT_EQ(node.RemoveOpAt(3), 0);
    node.ClearOpStack(false);
    EXPECT_EQ(node.m_animState.GetTopOpIndex(), -1);
}

TEST(OpStack, CollapseKeepsOneOperandInTheOperationsPlace)
{
    for (int kept : {0, 1})
    {
        SCOPED_TRACE(kept);
        CXFormNode node, second;
        TestOp previous(0, 1), next(0, 2), blend(2, 0);
        CMarkerOperation marker(1);
        node.PushControlOp(&previous, -1, false, false);
        node.PushControlOp(&next, -1, false, false);
        node.PushControlOp(&blend, -1, false, false);
        node.PushControlOp(&marker, -1, false, false);
        // blend finds no operands here; it is pushed on a second node to show that the collapse
        // cuts the link to the first and leaves this one.
        second.PushControlOp(&blend, -1, false, false);
        EXPECT_EQ(blend.m_drivenNodes, (std::vector<CXFormNode*>{&node, &second}));

        // Operand 0 is the nearest entry, next, and operand 1 is previous. The kept one takes over
        // blend's consumer, the marker; blend and the other operand leave the stack.
        node.CollapseOpAt(2, kept, 0);
        TestOp* survivor = kept == 0 ? &next : &previous;
        TestOp* dropped = kept == 0 ? &previous : &next;
        EXPECT_EQ(Stack(node), (Entries{{survivor, &marker}, {&marker, nullptr}}));
        EXPECT_TRUE(dropped->m_drivenNodes.empty());
        EXPECT_EQ(blend.m_drivenNodes, std::vector<CXFormNode*>{&second});
        node.ClearOpStack(false);
        second.ClearOpStack(false);
    }
}

TEST(OpStack, PushRecursesPastSeparateAnimationRootsAndMarksTheTree)
{
    CXFormNode root, child, separate, below;
    root.AddChild(&child);
    root.AddChild(&separate);
    separate.AddChild(&below);
    separate.m_animState.m_separateAnimRoot = 1;
    TestOp op(0, 1);
    // The last argument sends the push down the tree. It stops at separate because of its
    // m_separateAnimRoot flag, and below, which hangs under it, is skipped too.
    root.PushControlOp(&op, -1, false, true);
    EXPECT_EQ(op.m_coversTree, 1);
    EXPECT_EQ(op.m_drivenNodes, (std::vector<CXFormNode*>{&root, &child}));
    EXPECT_TRUE(separate.m_animState.m_opStack.empty());
    EXPECT_TRUE(op.IsConfinedToSubtree());

    TestOp inner(0, 2);
    child.PushControlOp(&inner, -1, false, true);
    EXPECT_EQ(inner.m_coversTree, 0);

    // A marker reaches separate roots too, and is owned by the root.
    CXFormControlOp* marker = below.PushMarker(3, true, -1);
    EXPECT_EQ(below.m_animState.m_opStack.back().m_op, marker);
    EXPECT_TRUE(root.m_animState.m_ownedOps.size() == 1 && root.m_animState.m_ownedOps[0] == marker);
    // The last argument is the id to push beneath. The call on separate also reaches below, where
    // marker 4 goes in under marker 3 and becomes its operand.
    separate.PushMarker(4, true, 3);
    EXPECT_EQ(Stack(below)[0].second, below.m_animState.m_opStack[1].m_op);

    // Unlike the recursive push, this clear goes through separate roots, so below is emptied as
    // well.
    root.ClearOpStack(true);
    EXPECT_TRUE(below.m_animState.m_opStack.empty());
    EXPECT_TRUE(op.m_drivenNodes.empty());
}

TEST(OpStack, InvalidationWithAndWithoutCoversTree)
{
    CXFormNode root, child, grandchild;
    root.AddChild(&child);
    child.AddChild(&grandchild);
    TestOp tree(0, 1);
    root.PushControlOp(&tree, -1, false, true);
    grandchild.GetWorldXForm();
    // Each of the three nodes moves by the tag, and the world transform adds them up: 1 + 1 + 1 =
    // 3.
    EXPECT_EQ(grandchild.GetWorldXForm().m_position.x, 3.0f);

    tree.m_tag = 2;
    // With m_coversTree set, the nodes lose XFORM_ANIMATED as well as XFORM_VALID; on the path
    // without it, tested next, XFORM_ANIMATED stays.
    tree.InvalidateNodes();
    for (CXFormNode* node : {&root, &child, &grandchild})
        EXPECT_FALSE(node->m_ownFlags & (XFORM_VALID | XFORM_ANIMATED));
    EXPECT_EQ(grandchild.GetWorldXForm().m_position.x, 6.0f);

    // Without the flag every driven node is cleared on its own.
    tree.m_coversTree = 0;
    tree.m_tag = 1;
    tree.InvalidateNodes();
    for (CXFormNode* node : {&root, &child, &grandchild})
    {
        EXPECT_FALSE(node->m_ownFlags & XFORM_VALID);
        EXPECT_TRUE(node->m_ownFlags & XFORM_ANIMATED);
        EXPECT_FALSE(node->m_worldFlags & XFORM_VALID);
    }
    EXPECT_EQ(grandchild.GetWorldXForm().m_position.x, 3.0f);

    // Nothing happens while the first driven node has never been evaluated.
    CXFormNode fresh;
    TestOp idle(0, 1);
    fresh.PushControlOp(&idle, -1, false, false);
    // The world flags now lack XFORM_VALID, as on a node not yet evaluated. The cache bit serves
    // as a trace: its survival shows that the call left these flags alone.
    fresh.m_worldFlags = XFORM_DERIVED_CACHE_3;
    idle.InvalidateNodes();
    EXPECT_EQ(fresh.m_worldFlags, XFORM_DERIVED_CACHE_3);
    root.ClearOpStack(true);
    fresh.ClearOpStack(false);
}

TEST(OpStack, OwnedListPutsConfinedOperationsFirst)
{
    CXFormNode owner, left, right, leftChild;
    left.AddChild(&leftChild);
    TestOp spread1(0, 1), spread2(0, 2), confined1(0, 3), confined2(0, 4);
    for (TestOp* op : {&spread1, &spread2})
    {
        // left and right have no common parent, so no one subtree holds what these operations
        // drive. The confined ones below reach left and leftChild alone.
        left.PushControlOp(op, -1, false, false);
        right.PushControlOp(op, -1, false, false);
    }
    for (TestOp* op : {&confined1, &confined2})
        left.PushControlOp(op, -1, false, true);
    EXPECT_FALSE(spread1.IsConfinedToSubtree());
    EXPECT_TRUE(confined1.IsConfinedToSubtree());

    owner.AdoptControlOp(&spread1);
    owner.AdoptControlOp(&confined1);
    owner.AdoptControlOp(&spread2);
    owner.AdoptControlOp(&confined2);
    // Adopted as spread1, confined1, spread2, confined2: the confined ones move ahead of the
    // spread ones, and each group keeps its order of adoption.
    EXPECT_EQ(owner.m_animState.m_ownedOps,
              (std::vector<CXFormControlOp*>{&confined1, &confined2, &spread1, &spread2}));
    EXPECT_EQ(owner.m_animState.m_changeCounter, 4u);
    // The owner deletes what is in this list, and these operations are locals, so the list must be
    // emptied before owner is destroyed.
    owner.m_animState.m_ownedOps.clear();
    left.ClearOpStack(true);
    right.ClearOpStack(false);
}

TEST(OpStack, AdvanceDeletesOperationsThatDriveNothing)
{
    // Declared before the nodes so that it is still there when owner's destructor deletes op and
    // the count goes up a last time.
    int deletions = 0;
    CXFormNode owner, driven;
    TestOp* op = new TestOp(0, 1, &deletions);
    TestOp* idle = new TestOp(0, 2, &deletions);
    owner.AdoptControlOp(op);
    owner.AdoptControlOp(idle);
    driven.PushControlOp(op, -1, false, false);
    driven.PushControlOp(idle, -1, false, false);

    owner.AdvanceOwnedOps(0.5f);
    EXPECT_EQ(op->m_advanced, 0.5f);
    EXPECT_EQ(deletions, 0);

    // The kinetic bit decides which pass advances the node.
    owner.m_ownFlags |= XFORM_KINETIC;
    // Without the second argument a kinetic node is skipped; with it true the node is advanced,
    // and 0.5 + 1.0 = 1.5.
    owner.AdvanceOwnedOps(1.0f);
    EXPECT_EQ(op->m_advanced, 0.5f);
    owner.AdvanceOwnedOps(1.0f, true);
    EXPECT_EQ(op->m_advanced, 1.5f);
    owner.m_ownFlags &= uint16_t(~XFORM_KINETIC);

    // Taking the operation off its last stack doesn't delete it. The owner does that in its next
    // AdvanceOwnedOps, once the operation has no driven nodes.
    driven.RemoveOpAt(driven.FindOpEntry(idle));
    EXPECT_EQ(deletions, 0);
    owner.AdvanceOwnedOps(0.25f);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(owner.m_animState.m_ownedOps, std::vector<CXFormControlOp*>{op});
    EXPECT_EQ(op->m_advanced, 1.75f);
}

TEST(OpStack, DestroyedOwnerTakesItsOperationsOffOtherStacks)
{
    int deletions = 0;
    CXFormNode a, b;
    TestOp keep(0, 7);
    a.PushControlOp(&keep, -1, false, false);
    {
        CXFormNode owner;
        TestOp* x = new TestOp(0, 1, &deletions);
        TestOp* blend = new TestOp(2, 2, &deletions);
        owner.AdoptControlOp(x);
        owner.AdoptControlOp(blend);
        a.PushControlOp(x, -1, false, false);
        a.PushControlOp(blend, -1, false, false);
        b.PushControlOp(x, -1, false, false);
        // Pushing twice on one node makes two entries and lists that node twice: a once and b
        // twice give 3.
        b.PushControlOp(x, -1, false, false);
        EXPECT_EQ(x->m_drivenNodes.size(), 3u);
    }
    EXPECT_EQ(deletions, 2);
    EXPECT_TRUE(a.m_animState.m_opStack.empty()); // keep was the blend's operand
    EXPECT_TRUE(b.m_animState.m_opStack.empty());
    EXPECT_TRUE(keep.m_drivenNodes.empty());

    // A driven node destroyed first leaves the operation's list.
    CXFormNode owner;
    TestOp* op = new TestOp(0, 1, &deletions);
    owner.AdoptControlOp(op);
    {
        // Destroyed before owner, which still holds op; the operation must forget this node, or
        // its list would keep a dead pointer.
        CXFormNode shortLived;
        shortLived.PushControlOp(op, -1, false, false);
    }
    EXPECT_TRUE(op->m_drivenNodes.empty());
    owner.AdvanceOwnedOps(0.1f);
    EXPECT_EQ(deletions, 3);
}

TEST(OpStack, WarningAboveSeventyFiveEntries)
{
    CXFormNode node;
    std::vector<std::unique_ptr<TestOp>> ops;
    test::LogCapture log;
    for (int i = 0; i < 75; ++i)
    {
        // Held by pointer because the node keeps raw addresses, which would change if the vector
        // moved the operations as it grows.
        ops.push_back(std::make_unique<TestOp>(0, 1.0f));
        node.PushControlOp(ops.back().get(), -1, false, false);
    }
    EXPECT_EQ(log.Text(), "");
    for (int i = 0; i < 2; ++i)
    {
        ops.push_back(std::make_unique<TestOp>(0, 1.0f));
        node.PushControlOp(ops.back().get(), -1, false, false);
    }
    EXPECT_EQ(log.Text(), "Warning: Node Operand Count is getting high! (76)\n"
                          "Warning: Node Operand Count is getting high! (77)\n");
    EXPECT_EQ(node.m_animState.m_opStack.size(), 77u);
    node.ClearOpStack(false);
}

TEST(OpStack, DumpListsTheStackFromTheTop)
{
    NamedNode named("Door");
    CManualXForm manual;
    CMarkerOperation marker(12);
    TestOp unknown(0, 1);
    named.PushControlOp(&unknown, -1, false, false);
    named.PushControlOp(&marker, -1, false, false);
    named.PushControlOp(&manual, -1, false, false);
    {
        test::LogCapture log;
        named.DumpOpStack();
        EXPECT_EQ(log.Text(), "\nOpNode Stack for \"Door\"\n"
                              "--------------------------------\n"
                              "2. Manual XForm\n"
                              "1. <<< MARKER >>> id = 12\n"
                              "0. Unknown Op\n");
    }
    CXFormNode anonymous;
    test::LogCapture log;
    anonymous.DumpOpStack();
    EXPECT_EQ(log.Text(), "\nOpNode Stack for \"Anonymous\"\n--------------------------------\n");
    named.ClearOpStack(false);
}

TEST(OpStack, MarkerPassesItsOperandAndManualHoldsItsTransform)
{
    CXFormNode node;
    CMarkerOperation marker(1);
    node.PushControlOp(&marker, -1, false, false);
    node.SetAnimatedTransform(CXForm(C3DVector(4, 4, 4)), true);
    // Forces a new evaluation; without it the call below could return the cached transform without
    // consulting the marker.
    node.m_ownFlags &= uint16_t(~XFORM_VALID);
    // No operand: the output keeps its value.
    EXPECT_EQ(node.GetAnimatedTransform().m_position, C3DVector(4, 4, 4));
    EXPECT_EQ(node.EvaluateOpStackScalar(), 1.0f);

    CManualXForm manual;
    manual.m_transform = CXForm(C3DVector(0, 1, 0));
    // Goes in beneath the marker with id 1, which stays on top and now passes the manual transform
    // through.
    node.PushControlOp(&manual, 1, false, false);
    EXPECT_EQ(node.GetAnimatedTransform().m_position, C3DVector(0, 1, 0));
    EXPECT_EQ(node.EvaluateOpStackScalar(), 1.0f);
    manual.m_transform = CXForm(C3DVector(0, 2, 0));
    // Writing m_transform doesn't reach the nodes by itself; without this call they could go on
    // using the transform cached for (0, 1, 0).
    manual.InvalidateNodes();
    EXPECT_EQ(node.GetWorldXForm().m_position, C3DVector(0, 2, 0));
    EXPECT_EQ(manual.m_typeCode, XFORM_OP_MANUAL);
    EXPECT_EQ(marker.m_typeCode, XFORM_OP_MARKER);
    EXPECT_EQ(manual.m_operandCount, 0u);
    EXPECT_EQ(marker.m_operandCount, 1u);
    node.ClearOpStack(false);
}

} // namespace
