/*
 * Checks how transform nodes classify their transforms, recompute world transforms on demand and
 * hold their hierarchy together. Setters and operations mark a subtree stale; a later read such as
 * GetWorldXForm first brings the ancestors up to date, then combines the animated transform, the
 * local transform and the parent's world. The flag words m_ownFlags and m_worldFlags carry that
 * state, so many tests read or set them directly. Nodes, operations and key tracks belong to the
 * tests and are linked by plain pointers, which makes the order of their destruction matter.
 */
#include "anim/XFormNode.h"
#include "AnimTestUtil.h"
#include "anim/ControlOps.h"
#include "anim/KeyTracks.h"
#include "core/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace animtest;

namespace
{

// The axis has unit length at each call in these tests. The rotation replaces only the orientation
// and leaves the position as given.
CXForm Rotation(const C3DVector& axis, float angle, const C3DVector& position = {})
{
    CXForm x(position);
    x.m_orientation.SetAxisAngle(axis, angle);
    return x;
}

CXForm Scaled(float sx, float sy, float sz)
{
    CXForm x;
    x.ScaleAxes(sx, sy, sz, false);
    return x;
}

TEST(XFormNodeFlags, ClassificationOfTheLocalTransform)
{
    struct Case
    {
        const char* name;
        CXForm local;
        uint16_t classification;
        float worldScale;
    };
    CXForm mirrored;
    // Flipping one row makes the basis left-handed while its rows keep unit length, so the
    // expected scale stays 1.
    mirrored.m_orientation.m_rows[1] = C3DVector(0, -1, 0);
    // The bits add up: 0x0002 for any placement, 0x0004 more for scale, 0x0008 more when it is
    // non-uniform and 0x0010 more for a mirrored basis. A factor of 1.005 falls within the
    // tolerance and counts as unscaled. For a non-uniform scale the world scale is the largest
    // factor, 3 for (1, 3, 1).
    const Case cases[] = {
        {"identity", CXForm(), 0x0000, 1.0f},
        {"translated", CXForm(C3DVector(1, 0, 0)), 0x0002, 1.0f},
        {"rotated", Rotation({0, 0, 1}, 0.3f), 0x0002, 1.0f},
        {"almost unit", Scaled(1.005f, 1, 1), 0x0002, 1.0f},
        {"uniform", Scaled(2, 2, 2), 0x0006, 2.0f},
        {"non-uniform", Scaled(1, 3, 1), 0x000E, 3.0f},
        {"mirrored", mirrored, 0x001E, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CXFormNode node;
        node.SetLocalTransform(c.local);
        node.RefreshTransformFlags();
        EXPECT_EQ(node.m_ownFlags & XFORM_CLASSIFICATION, c.classification);
        // 0x0101 is what an up-to-date root without any transform carries. With no parent to
        // merge, only the node's own classification joins it.
        EXPECT_EQ(node.m_worldFlags, 0x0101 | c.classification);
        EXPECT_FLOAT_EQ(node.GetWorldScale(), c.worldScale);
        EXPECT_FLOAT_EQ(node.GetInverseWorldScale(), 1.0f / c.worldScale);
    }
}

TEST(XFormNodeFlags, RootAndChildrenMergeTheirParentsFlags)
{
    CXFormNode root;
    // A new node starts with no flags, so it counts as never evaluated.
    EXPECT_EQ(root.m_worldFlags, 0);
    EXPECT_EQ(root.UpdateWorldTransform(), 0x0101);
    EXPECT_EQ(root.m_ownFlags, 0x0101);

    CXFormNode parent, child;
    const CXForm moved(C3DVector(0, 5, 0));
    root.AddChild(&parent, &moved);
    parent.AddChild(&child);
    // The own flags describe the child's own local transform, which is identity. The parent's
    // 0x0002 shows up only in the world flags, as 0x0101 | 0x0002 = 0x0103.
    EXPECT_EQ(child.m_ownFlags & XFORM_CLASSIFICATION, 0);
    EXPECT_EQ(child.UpdateWorldTransform(), 0x0103);
    EXPECT_EQ(child.GetWorldXForm().m_position, C3DVector(0, 5, 0));

    // A scaled parent makes the child scaled in the world too, with the exact scale.
    const CXForm big = Scaled(3, 3, 3);
    parent.SetLocalTransform(big);
    parent.RefreshTransformFlags();
    // The child's field is read directly, without an accessor that could update it, so refreshing
    // the parent must have reached the child. 0x0007 is the uniform classification 0x0006 plus the
    // low bit of an up-to-date node.
    EXPECT_EQ(child.m_worldFlags & 0x00FF, 0x0007);
    EXPECT_FLOAT_EQ(child.GetWorldScale(), 3.0f);
}

TEST(XFormNodeFlags, KeptBitsSurviveRecomputationAndDependentBitsDoNot)
{
    CXFormNode node;
    node.UpdateWorldTransform();
    node.m_worldFlags |= XFORM_KINETIC | XFORM_DERIVED_CACHE_3;
    node.m_ownFlags |= XFORM_KINETIC;
    node.InvalidateWorldTransform();
    // Invalidation drops the valid bit and the derived cache bit. The update below brings back
    // only the valid one, since a derived cache has to be rebuilt by whoever uses it.
    EXPECT_EQ(node.m_worldFlags, XFORM_KINETIC | XFORM_ANIMATED);
    EXPECT_EQ(node.UpdateWorldTransform(), XFORM_KINETIC | XFORM_ANIMATED | XFORM_VALID);

    // World bit 0x0800 is not taken from the own flags: it keeps its previous value.
    CXFormNode other;
    other.m_ownFlags |= XFORM_KINETIC;
    EXPECT_EQ(other.UpdateWorldTransform() & XFORM_KINETIC, 0);
}

// Counts its op-stack evaluations.
class CountingNode : public CXFormNode
{
public:
    void EvaluateOpStack() override
    {
        ++m_evaluations;
        CXFormNode::EvaluateOpStack();
    }
    int m_evaluations = 0;
};

TEST(XFormNodeUpdate, OneEvaluationPerChange)
{
    CountingNode node;
    CManualXForm op;
    op.m_transform = CXForm(C3DVector(1, 2, 3));
    node.PushControlOp(&op, -1, false, false);
    EXPECT_EQ(node.GetWorldXForm().m_position, C3DVector(1, 2, 3));
    node.GetWorldXForm();
    node.UpdateWorldTransform();
    // The first read evaluates the stack; the two calls after it find the node valid and reuse the
    // result.
    EXPECT_EQ(node.m_evaluations, 1);

    // A new local transform makes the world stale but not the animated transform, so 10 + 1 = 11
    // comes without a second evaluation.
    node.SetLocalTransform(CXForm(C3DVector(10, 0, 0)));
    EXPECT_EQ(node.GetWorldXForm().m_position, C3DVector(11, 2, 3));
    EXPECT_EQ(node.m_evaluations, 1);

    op.m_transform = CXForm(C3DVector(0, 0, 1));
    // Assigning the public field tells nobody, so the operation has to mark its nodes stale
    // itself.
    op.InvalidateNodes();
    EXPECT_EQ(node.GetWorldXForm().m_position, C3DVector(10, 0, 1));
    EXPECT_EQ(node.m_evaluations, 2);
    EXPECT_EQ(node.GetAnimatedTransform().m_position, C3DVector(0, 0, 1));
    EXPECT_EQ(node.m_evaluations, 2);

    // A value set directly is not overwritten by the stack, unless it was set as stale.
    node.SetAnimatedTransform(CXForm(C3DVector(5, 5, 5)));
    EXPECT_EQ(node.GetWorldXForm().m_position, C3DVector(15, 5, 5));
    EXPECT_EQ(node.m_evaluations, 2);
    node.SetAnimatedTransform(CXForm(C3DVector(7, 7, 7)), true);
    node.m_ownFlags &= uint16_t(~XFORM_VALID);
    // The stale (7, 7, 7) is replaced by the operation's (0, 0, 1), which is added to the local
    // (10, 0, 0).
    EXPECT_EQ(node.GetWorldXForm().m_position, C3DVector(10, 0, 1));
    EXPECT_EQ(node.m_evaluations, 3);
    // op is declared after node and so is destroyed first; the stack must let go of it before
    // that.
    node.ClearOpStack(false);
}

TEST(XFormNodeUpdate, InvalidationStopsAtChildrenWithNothingToClear)
{
    CXFormNode root, child, grandchild;
    root.AddChild(&child);
    child.AddChild(&grandchild);
    // Reading the lowest node makes the whole path valid, which gives the invalidation below
    // something to clear at each level.
    grandchild.GetWorldXForm();
    EXPECT_TRUE(grandchild.m_worldFlags & XFORM_VALID);

    root.InvalidateWorldTransform();
    EXPECT_FALSE(grandchild.m_worldFlags & XFORM_VALID);
    // A cache bit set below an invalid child is out of reach: the walk stops at the child.
    grandchild.m_worldFlags |= XFORM_DERIVED_CACHE_3;
    root.InvalidateWorldTransform();
    root.SetLocalTransform(CXForm(C3DVector(1, 0, 0)));
    child.SetLocalTransform(CXForm(C3DVector(1, 0, 0)));
    EXPECT_TRUE(grandchild.m_worldFlags & XFORM_DERIVED_CACHE_3);

    // Bringing the grandchild up to date brings the path above it first.
    EXPECT_EQ(grandchild.GetWorldXForm().m_position, C3DVector(2, 0, 0));
    EXPECT_TRUE(root.m_worldFlags & XFORM_VALID);
    EXPECT_TRUE(child.m_worldFlags & XFORM_VALID);
    // The previous transform keeps the position from before the changes, the origin, and not the
    // new (2, 0, 0).
    EXPECT_EQ(grandchild.m_previousWorldTransform.m_position, C3DVector(0, 0, 0));
}

TEST(XFormNodeUpdate, InvalidateAllForgetsAnimatedTransformsDownTheEvaluatedSubtree)
{
    CXFormNode root, child, unevaluated;
    root.AddChild(&child);
    child.AddChild(&unevaluated);
    // This evaluates root and child but not the node below them, which therefore lies outside the
    // walk.
    child.GetWorldXForm();
    unevaluated.m_ownFlags = 0x0020; // never evaluated, but with a bit the walk would clear
    root.InvalidateAllTransforms();
    EXPECT_EQ(root.m_ownFlags & 0x0721, 0);
    EXPECT_EQ(child.m_ownFlags & 0x0721, 0);
    EXPECT_EQ(child.m_worldFlags & 0x0721, 0);
    // The bit 0x0020 is part of the mask 0x0721 checked above, so its survival shows that the walk
    // stopped before this node.
    EXPECT_EQ(unevaluated.m_ownFlags, 0x0020);
}

// World = parent's world after local after animated, computed here through 4x4 matrices.
CMatrix4x4 DirectWorld(CXFormNode* node)
{
    // Reads the stored transforms without looking at flags or evaluating anything. The node must
    // therefore be brought up to date first, or an operation's new value is missing from
    // m_animatedTransform.
    CMatrix4x4 animated = node->m_animatedTransform.GetMatrix();
    CMatrix4x4 local = node->m_localTransform.GetMatrix();
    CMatrix4x4 placed;
    animated.Multiply(placed, local);
    if (!node->m_parent)
        return placed;
    CMatrix4x4 world;
    placed.Multiply(world, DirectWorld(node->m_parent));
    return world;
}

TEST(XFormNodeUpdate, RandomTreesMatchTheDirectProduct)
{
    // The fixed seed repeats the same trees and changes on every run, so a failure can be
    // reproduced.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto randomXForm = [&]()
    {
        CXForm x(C3DVector(unit(random), unit(random), unit(random)) * 5.0f);
        // Adding 2 keeps z at 1 or more, so the axis can never be too short to normalize.
        C3DVector axis(unit(random), unit(random), unit(random) + 2.0f);
        axis.Normalize();
        x.m_orientation.SetAxisAngle(axis, unit(random) * 3.0f);
        // About one transform in four is scaled, by 0.5 to 1.5 along two axes. The factors never
        // reach zero, so no matrix collapses.
        if (random() % 4 == 0)
            x.ScaleAxes(1.0f + unit(random) * 0.5f, 1.0f, 1.0f + unit(random) * 0.5f, false);
        return x;
    };

    for (int tree = 0; tree < 5; ++tree)
    {
        constexpr int count = 40;
        std::vector<std::unique_ptr<CXFormNode>> nodes;
        std::vector<std::unique_ptr<CManualXForm>> ops;
        for (int i = 0; i < count; ++i)
        {
            nodes.push_back(std::make_unique<CXFormNode>());
            const CXForm local = randomXForm();
            // The parent is drawn from the nodes before this one, so the tree is connected and
            // free of cycles, with node 0 as its root.
            if (i > 0)
                nodes[size_t(random() % size_t(i))]->AddChild(nodes.back().get(), &local);
            else
                nodes[0]->SetLocalTransform(local);
            // Every third node gets its animated transform from an operation, the others from a
            // value set directly, so both sources meet along one path.
            if (i % 3 == 0)
            {
                ops.push_back(std::make_unique<CManualXForm>());
                ops.back()->m_transform = randomXForm();
                nodes.back()->PushControlOp(ops.back().get(), -1, false, false);
            }
            else
            {
                nodes.back()->SetAnimatedTransform(randomXForm());
            }
        }
        for (int change = 0; change < 300; ++change)
        {
            CXFormNode* node = nodes[size_t(random() % count)].get();
            switch (random() % 5)
            {
            case 0:
                node->SetLocalTransform(randomXForm());
                break;
            case 1:
                // Nodes with a stack are left out: their animated transform comes from the
                // operation, which case 2 changes.
                if (node->m_animState.m_opStack.empty())
                    node->SetAnimatedTransform(randomXForm());
                break;
            case 2:
            {
                CManualXForm* op = ops[random() % ops.size()].get();
                op->m_transform = randomXForm();
                op->InvalidateNodes();
                break;
            }
            case 3:
            {
                // Move the node under another that is not in its subtree.
                CXFormNode* parent = nodes[size_t(random() % count)].get();
                // A node attached to itself or to its own descendant would form a cycle, and
                // DirectWorld would recurse without end. The first test is needed because a node
                // is not its own ancestor.
                if (parent != node && !node->IsAncestorOf(parent))
                {
                    // AddChild does not look for existing entries, so the node has to leave its
                    // old parent's list first.
                    node->Detach();
                    parent->AddChild(node);
                }
                break;
            }
            default:
                // Reading single nodes between changes leaves some paths valid and others stale,
                // so later invalidations meet mixed states.
                node->GetWorldXForm();
                break;
            }
            // Checking only after every tenth change lets several invalidations pile up before
            // they are resolved.
            if (change % 10 == 9)
            {
                for (size_t i = 0; i < nodes.size(); ++i)
                {
                    SCOPED_TRACE(i);
                    // This read must come before DirectWorld, because it also updates the animated
                    // transforms of the node and its ancestors.
                    const CXForm world = nodes[i]->GetWorldXForm();
                    CXForm expected;
                    expected.SetFromMatrix(DirectWorld(nodes[i].get()));
                    // The tolerance grows with the distance from the origin, as float error does:
                    // at length 10 it is 0.022.
                    ExpectXFormNear(world, expected, 2e-3f * (1.0f + expected.m_position.Length()));
                }
                if (HasFailure())
                    return;
            }
        }
        // Nodes go first: their stacks let go of the operations.
        nodes.clear();
    }
}

TEST(XFormNodeInverse, FullInverseUnderScaleRigidOtherwise)
{
    CXFormNode rigid;
    rigid.SetLocalTransform(Rotation({0, 1, 0}, 0.7f, {1, 2, 3}));
    rigid.RefreshTransformFlags();
    CXForm inverse;
    ASSERT_TRUE(rigid.GetInverseWorldTransform(inverse));
    ExpectXFormNear(inverse.Concatenate(rigid.GetWorldXForm()), CXForm());

    CXFormNode scaled;
    CXForm local = Rotation({0, 0, 1}, 0.4f, {4, 0, 0});
    // With unequal factors a transposed rotation no longer inverts the transform, so this case
    // needs the full inverse.
    local.ScaleAxes(2, 3, 0.5f, false);
    scaled.SetLocalTransform(local);
    scaled.RefreshTransformFlags();
    ASSERT_TRUE(scaled.GetInverseWorldTransform(inverse));
    ExpectXFormNear(inverse.Concatenate(scaled.GetWorldXForm()), CXForm());

    CXFormNode flat;
    // A zero factor flattens the y axis. Such a transform has no inverse, which the call reports
    // by returning false.
    flat.SetLocalTransform(Scaled(1, 0, 1));
    flat.RefreshTransformFlags();
    EXPECT_FALSE(flat.GetInverseWorldTransform(inverse));
}

TEST(XFormNodeScale, MatrixKeysEstimateTheScaleAtEveryRecomputation)
{
    CNodeKeyTracks tracks;
    tracks.m_matrixKeys = {{0, 0, COrientation()}};
    CXFormNode node;
    node.SetKeyTracks(&tracks);
    EXPECT_TRUE(node.m_ownFlags & XFORM_MATRIX_KEYS);
    C3DVector axis(1, 1, 1);
    axis.Normalize();
    node.SetLocalTransform(Rotation(axis, 1.0f));
    node.RefreshTransformFlags();
    // The refresh sets the exact scale. The estimate comes in only when a later read recomputes
    // the stale node.
    EXPECT_EQ(node.GetWorldScale(), 1.0f);

    // The square-root-free estimate of unit rows tilted off every axis is below one.
    const C3DVector* rows = node.GetWorldXForm().m_orientation.m_rows;
    const float estimate = Max3(rows[0].ApproxLength(), rows[1].ApproxLength(), rows[2].ApproxLength());
    // Without a clear gap to 1 the checks below could not tell the estimate from the exact scale.
    ASSERT_LT(estimate, 0.99f);
    node.InvalidateWorldTransform();
    EXPECT_NEAR(node.GetWorldScale(), estimate, 1e-5f);
    EXPECT_NEAR(node.GetInverseWorldScale(), 1.0f / estimate, 1e-5f);

    node.SetAnimatedTransform(Scaled(0, 0, 0));
    EXPECT_EQ(node.GetWorldScale(), 0.0f);
    // The inverse of a zero scale is a fixed large value in place of a division by zero.
    EXPECT_EQ(node.GetInverseWorldScale(), 10000.0f);

    // Derived nodes that forbid the estimate keep the last value.
    node.m_ownFlags |= XFORM_NO_WORLD_SCALE;
    node.SetAnimatedTransform(CXForm());
    // The transform is identity again, yet the scale stays at the 0 from before because the flag
    // blocks the recomputation.
    EXPECT_EQ(node.GetWorldScale(), 0.0f);

    CNodeKeyTracks plain;
    plain.m_positionKeys = {{0, 0, {}}};
    node.SetKeyTracks(&plain);
    // Replacing the tracks with ones that have no matrix keys takes the flag away again.
    EXPECT_FALSE(node.m_ownFlags & XFORM_MATRIX_KEYS);
}

TEST(XFormNodeHierarchy, FindNodeSearchesTheNodeFirstThenDepthFirst)
{
    NamedNode root("Car"), joint("JOINT_Wheel_1"), body("Body"), wheel("Wheel_1"), anonymous;
    root.AddChild(&anonymous);
    root.AddChild(&joint);
    root.AddChild(&body);
    body.AddChild(&wheel);
    // With true a part of the name is enough, and case is ignored. The joint is added before the
    // body, so it is found before the exactly named wheel. With false the whole name has to match.
    EXPECT_EQ(root.FindNode("wheel_1", true), &joint);
    EXPECT_EQ(root.FindNode("WHEEL_1", false), &wheel);
    EXPECT_EQ(root.FindNode("car", false), &root);
    // The searched node comes first: "Car" contains an "a", so no child is looked at.
    EXPECT_EQ(root.FindNode("a", true), &root);
    EXPECT_EQ(body.FindNode("JOINT", true), nullptr);
    EXPECT_EQ(root.FindNode("Whee", false), nullptr);
    EXPECT_EQ(root.FindNode(nullptr, true), nullptr);
}

TEST(XFormNodeHierarchy, ChildrenParentsAndRemoval)
{
    CXFormNode root, a, b;
    root.AddChild(&a);
    root.AddChild(&b);
    // Adding the same child twice is not refused; the list then holds two entries for it.
    root.AddChild(&a);
    EXPECT_EQ(root.GetChildCount(), 3);
    EXPECT_EQ(root.GetChild(2), &a);
    EXPECT_EQ(root.GetChild(3), nullptr);
    EXPECT_EQ(root.GetChild(-1), nullptr);
    EXPECT_TRUE(root.IsAncestorOf(&a));
    EXPECT_FALSE(root.IsAncestorOf(&root));
    EXPECT_EQ(a.GetRoot(), &root);

    a.GetWorldXForm();
    root.RemoveChild(&a);
    // One removal takes out both entries of the child, so the count falls from 3 to 1.
    EXPECT_EQ(root.GetChildCount(), 1);
    EXPECT_EQ(root.GetChild(0), &b);
    EXPECT_EQ(a.m_parent, nullptr);
    EXPECT_FALSE(a.m_worldFlags & XFORM_VALID);
    b.Detach();
    EXPECT_EQ(root.GetChildCount(), 0);
    // Detaching a node that has no parent does nothing.
    b.Detach();
}

TEST(XFormNodeHierarchy, DestroyingAParentOrphansItsChildren)
{
    CXFormNode grandparent, first, second;
    auto parent = std::make_unique<CXFormNode>();
    grandparent.AddChild(parent.get());
    const CXForm moved(C3DVector(3, 0, 0));
    parent->SetLocalTransform(moved);
    parent->AddChild(&first);
    parent->AddChild(&second);
    first.GetWorldXForm();
    // The destructor has to unlink both ways: from the grandparent's list, and from the children,
    // whose parent pointers would otherwise dangle.
    parent.reset();
    EXPECT_EQ(grandparent.GetChildCount(), 0);
    for (CXFormNode* child : {&first, &second})
    {
        EXPECT_EQ(child->m_parent, nullptr);
        EXPECT_FALSE(child->m_worldFlags & XFORM_VALID);
    }
    // Without the parent's (3, 0, 0) the orphan falls back to its own transform at the origin.
    EXPECT_EQ(first.GetWorldXForm().m_position, C3DVector(0, 0, 0));
}

TEST(XFormNodeTracks, HasKeyTracksAndSnapping)
{
    CNodeKeyTracks transform, scalar, empty;
    transform.m_rotationKeys = {{0, 0, CQuaternion()}};
    scalar.m_scalarKeys = {{0, 0, 1, 1}};
    CXFormNode root, child, leaf;
    root.AddChild(&child);
    child.AddChild(&leaf);

    EXPECT_FALSE(root.HasKeyTracks(false, false, true));
    leaf.SetKeyTracks(&scalar);
    // The second argument counts only transform keys, so a node with scalar keys alone does not
    // qualify.
    EXPECT_FALSE(leaf.HasKeyTracks(false, true, false));
    EXPECT_TRUE(leaf.HasKeyTracks(false, false, false));
    // The third argument widens the search beyond the node itself, here through the trackless
    // child down to the leaf.
    EXPECT_TRUE(root.HasKeyTracks(false, false, true));
    EXPECT_FALSE(root.HasKeyTracks(false, false, false));
    EXPECT_FALSE(root.HasKeyTracks(false, true, true));
    root.SetKeyTracks(&empty);
    // Tracks without any keys count as no tracks.
    EXPECT_FALSE(root.HasKeyTracks(false, false, false));
    root.SetKeyTracks(&transform);
    EXPECT_TRUE(leaf.HasKeyTracks(true, true, true));
    EXPECT_FALSE(leaf.HasKeyTracks(false, true, true));
    // The first argument brings in the nodes above, but only together with the third.
    EXPECT_FALSE(leaf.HasKeyTracks(true, true, false));

    root.SetKeySnapping(true, false);
    EXPECT_EQ(transform.m_snap, 1);
    EXPECT_EQ(scalar.m_snap, 0);
    // The second argument carries the setting down the tree, and the child without tracks must not
    // stop it on the way to the leaf.
    root.SetKeySnapping(true, true);
    EXPECT_EQ(scalar.m_snap, 1);
    root.SetKeySnapping(false, true);
    EXPECT_EQ(transform.m_snap, 0);
    EXPECT_EQ(scalar.m_snap, 0);
}

} // namespace
