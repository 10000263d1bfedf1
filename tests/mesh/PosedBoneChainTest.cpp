// Skinning down a chain of posed bones: a bone's pose is taken in the frame its parent's pose gives
// it, also when that parent is not the root. Half turns about the axes keep the expectations free of
// any rotation-sign convention.
#include "mesh/MeshInstance.h"

#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

// The second field is the parent's index and the offset is relative to that parent, so any change
// here has to be carried into kBinds by hand: Lower's (1, 0.5, 0) added to Upper's (1, 0, 0) gives
// (2, 0.5, 0).
const SkinnedBoneSpec kChain[] = {
    {"Root", -1, C3DVector(0, 0, 0)},
    {"Upper", 0, C3DVector(1, 0, 0)},
    {"Lower", 1, C3DVector(1, 0.5f, 0)},
};
// Bind positions: root (0, 0, 0), upper (1, 0, 0), lower (2, 0.5, 0).
const C3DVector kBinds[] = {{0, 0, 0}, {1, 0, 0}, {2, 0.5f, 0}};

std::unique_ptr<CShadedMesh> ChainMesh()
{
    // Geometry and skeleton are separate members of the strip, so each can be moved out without
    // disturbing the other.
    SkinnedStrip skinned = BuildSkinnedBones(kChain);
    auto mesh = BuildShadedMesh("Chain", std::move(skinned.m_geometry), 0);
    mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(skinned.m_skeleton)));
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// Takes the place of the skin weights when the expected position is worked out, so the test relies
// on every vertex lying closest to the bone that moves it. The comparison is strict, so a tie goes
// to the lower index.
size_t NearestBone(const C3DVector& p)
{
    size_t nearest = 0;
    for (size_t b = 1; b < std::size(kBinds); ++b)
        if ((p - kBinds[b]).LengthSquared() < (p - kBinds[nearest]).LengthSquared())
            nearest = b;
    return nearest;
}

// Any value other than 0 or 1 turns about Z, so callers have to filter out the -1 that marks an
// unposed bone.
CXForm HalfTurn(int axis)
{
    CXForm turn;
    if (axis == 0)
        turn.m_orientation.RotateX(float(M_PI));
    else if (axis == 1)
        turn.m_orientation.RotateY(float(M_PI));
    else
        turn.m_orientation.RotateZ(float(M_PI));
    return turn;
}

// A half turn about an axis negates the other two components.
C3DVector Flip(const C3DVector& v, int axis)
{
    // With axis 2, (1, 0.5, 0) becomes (-1, -0.5, 0).
    return C3DVector(axis == 0 ? v.x : -v.x, axis == 1 ? v.y : -v.y, axis == 2 ? v.z : -v.z);
}

TEST(PosedBoneChain, TheLowerBoneTurnsInTheFrameOfTheTurnedUpperBone)
{
    struct Case
    {
        int upperAxis; // -1: not posed
        int lowerAxis;
    };
    // The pairs cover both bones posed, the parent alone (Lower must still be carried along) and
    // the child alone. In {2, 2} the two turns cancel as orientations, yet Lower's pivot still
    // swings from (2, 0.5, 0) to (0, -0.5, 0), so a result that drops the pivots shows.
    const Case cases[] = {{2, 0}, {2, -1}, {-1, 0}, {0, 1}, {1, 2}, {2, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "upper " << c.upperAxis << ", lower " << c.lowerAxis);
        // The instance gets a raw pointer to the mesh, so the mesh is declared first and is
        // destroyed last.
        auto mesh = ChainMesh();
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        ASSERT_EQ(instance.GetSkeletonNodes().size(), 3u);
        CSkeletonNodeInstance* upper = instance.GetSkeletonNodes()[1];
        CSkeletonNodeInstance* lower = instance.GetSkeletonNodes()[2];
        ASSERT_STREQ(lower->GetName(), "Lower");
        ASSERT_EQ(lower->GetParent(), upper);
        ASSERT_NE(upper->GetParent(), nullptr);
        if (c.upperAxis >= 0)
            upper->SetAnimatedTransform(HalfTurn(c.upperAxis));
        if (c.lowerAxis >= 0)
            lower->SetAnimatedTransform(HalfTurn(c.lowerAxis));
        // Both world transforms are marked stale after the poses are set, so that the vertex fetch
        // below works from the new poses.
        upper->InvalidateWorldTransform();
        lower->InvalidateWorldTransform();

        const CGeometryBuffer* geometry = mesh->GetGeometryBuffer();
        // Keeps the loop from passing without having compared anything.
        ASSERT_EQ(geometry->GetVertexCount(), 12u);
        for (uint32_t v = 0; v < geometry->GetVertexCount(); ++v)
        {
            C3DVector bind, skinned;
            geometry->GetVertexPosition(v, bind);
            instance.GetVertexFetch()->GetVertexPosition(v, skinned);
            const size_t bone = NearestBone(bind);
            // Where the chain takes the vertex, worked out pivot by pivot.
            C3DVector expected = bind;
            // An unposed upper bone leaves the offset as it is; passing -1 on to Flip would negate
            // all three components.
            const auto upperTurn = [&](const C3DVector& offset)
            { return c.upperAxis >= 0 ? Flip(offset, c.upperAxis) : offset; };
            // Vertices of bone 0 keep their bind position, since the root is not posed in any
            // case.
            if (bone == 1)
                expected = kBinds[1] + upperTurn(bind - kBinds[1]);
            else if (bone == 2)
            {
                // The child turns about its own pivot first, and the parent then turns the result
                // together with the pivot offset. For {2, 0} and local (0, 0.1, 0): the X turn
                // gives (0, -0.1, 0), adding the offset gives (1, 0.4, 0), the Z turn gives (-1,
                // -0.4, 0), and adding Upper's pivot ends at (0, -0.4, 0).
                const C3DVector local = bind - kBinds[2];
                const C3DVector turned = c.lowerAxis >= 0 ? Flip(local, c.lowerAxis) : local;
                expected = kBinds[1] + upperTurn((kBinds[2] - kBinds[1]) + turned);
            }
            EXPECT_NEAR(skinned.x, expected.x, 1e-4f) << "vertex " << v << " of bone " << bone;
            EXPECT_NEAR(skinned.y, expected.y, 1e-4f) << "vertex " << v << " of bone " << bone;
            EXPECT_NEAR(skinned.z, expected.z, 1e-4f) << "vertex " << v << " of bone " << bone;
        }
    }
}

} // namespace
