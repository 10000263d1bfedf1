// The batch vertex fetch gives, vertex for vertex and bit for bit, what the single fetch gives, for
// any run of vertices, and leaves the entries of vertices the mesh does not have alone.
#include "mesh/MeshInstance.h"

#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/SkinWeights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Marks an output as unwritten. Batch slots and single outputs both start from it, so a vertex
// that neither fetch writes still compares equal, while one that only one of them writes shows up.
const C3DVector SENTINEL(-123.0f, 456.0f, -789.0f);

// Puts the same runs through both fetches and compares the floats with EXPECT_EQ, without a
// tolerance. vertexCount must be at least 2, because vertexCount - 2 is unsigned and would wrap.
void ExpectBatchMatchesSingle(CVertexFetchInterface& fetch, uint32_t vertexCount)
{
    struct Run
    {
        uint32_t first, count;
    };
    // The whole mesh, a run inside it, one that straddles the end, one that starts at the end, one
    // past it and an empty one. With 50 vertices the third run asks for 48 to 52, of which only 48
    // and 49 exist.
    const Run runs[] = {{0, vertexCount}, {3, 10},           {vertexCount - 2, 5},
                        {vertexCount, 3}, {vertexCount + 7, 2}, {1, 0}};
    for (const Run& run : runs)
    {
        SCOPED_TRACE(testing::Message() << "first " << run.first << " count " << run.count);
        // One slot more than the run holds the guard value checked below, and gives the empty run
        // a real buffer to point at.
        std::vector<C3DVector> batch(run.count + 1, SENTINEL);
        fetch.GetVertexPositions(run.first, run.count, batch.data());
        for (uint32_t i = 0; i < run.count; ++i)
        {
            // Starts from the same value as the batch slot, so past the end of the mesh the two
            // agree only if both fetches leave their output alone.
            C3DVector single = SENTINEL;
            fetch.GetVertexPosition(run.first + i, single);
            EXPECT_EQ(batch[i].x, single.x) << i;
            EXPECT_EQ(batch[i].y, single.y) << i;
            EXPECT_EQ(batch[i].z, single.z) << i;
        }
        // Nothing written past the run.
        EXPECT_EQ(batch[run.count].x, SENTINEL.x);
    }
}

TEST(BatchVertexFetch, SkinnedStripMatchesTheSingleFetchInEveryPose)
{
    SkinnedStrip strip = BuildSkinnedStrip(40);
    auto mesh = BuildShadedMesh("Strip", std::move(strip.m_geometry), 0);
    mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(strip.m_skeleton)));
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // Without this the test could pass on a fetch that never looks at the bones.
    ASSERT_NE(dynamic_cast<CBlendedVertexFetchInterface*>(instance.GetVertexFetch()), nullptr);
    const uint32_t vertexCount = mesh->GetGeometryBuffer()->GetVertexCount();
    // Keeps the run of 3 to 12 inside the mesh, and vertexCount - 2 from wrapping.
    ASSERT_GT(vertexCount, 20u);

    // The bind pose, a turned second bone, and both bones moved.
    ExpectBatchMatchesSingle(*instance.GetVertexFetch(), vertexCount);
    CSkeletonNodeInstance* first = instance.GetSkeletonNodes()[0];
    CSkeletonNodeInstance* second = instance.GetSkeletonNodes()[1];
    CXForm turn;
    turn.m_orientation.RotateZ(0.7f);
    second->SetAnimatedTransform(turn);
    // The new transform counts only once the node's world transform is marked stale. The next
    // fetch then has to work it out again.
    second->InvalidateWorldTransform();
    ExpectBatchMatchesSingle(*instance.GetVertexFetch(), vertexCount);
    CXForm lift(C3DVector(0.25f, -1.5f, 3.0f));
    lift.m_orientation.RotateX(0.3f);
    first->SetAnimatedTransform(lift);
    first->InvalidateWorldTransform();
    // The second node keeps its earlier turn but is marked stale as well, so its pose is worked
    // out anew after the first one moved.
    second->InvalidateWorldTransform();
    ExpectBatchMatchesSingle(*instance.GetVertexFetch(), vertexCount);

    // A batch brings stale bones up to date as the single fetch does: fetched first after a new
    // pose, it gives what single fetches give afterwards.
    turn.m_orientation.RotateZ(0.4f);
    second->SetAnimatedTransform(turn);
    second->InvalidateWorldTransform();
    std::vector<C3DVector> batch(vertexCount);
    // The batch has to come before the single fetches: a single fetch would refresh the bones
    // first and hide a batch that reads stale ones.
    instance.GetVertexFetch()->GetVertexPositions(0, vertexCount, batch.data());
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        C3DVector single;
        instance.GetVertexFetch()->GetVertexPosition(v, single);
        EXPECT_EQ(batch[v].x, single.x);
        EXPECT_EQ(batch[v].y, single.y);
        EXPECT_EQ(batch[v].z, single.z);
    }
}

TEST(BatchVertexFetch, RigidAndUnskinnedMeshesMatchTheSingleFetch)
{
    auto sphere = BuildSampleSphereMesh();
    CMeshInstance rigid;
    rigid.Init(sphere.get(), nullptr, nullptr);
    ExpectBatchMatchesSingle(*rigid.GetVertexFetch(), sphere->GetGeometryBuffer()->GetVertexCount());

    // The blended fetch of a mesh without a skin gives the stored positions.
    CBlendedVertexFetchInterface blended(&rigid);
    // This fetch is built by hand on the rigid instance instead of being taken from it, so the
    // blended code path runs on geometry that has no skin.
    ExpectBatchMatchesSingle(blended, sphere->GetGeometryBuffer()->GetVertexCount());
}

// Calls the skin weights directly instead of going through an instance's fetch, so that each case
// can choose its own node table and count. Only the agreement of the two functions is checked
// here, not the sum itself.
TEST(BatchVertexFetch, BonesWithoutANodeAddNothingInEitherFetch)
{
    SkinnedStrip strip = BuildSkinnedStrip(12);
    auto mesh = BuildShadedMesh("Strip", std::move(strip.m_geometry), 0);
    mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(strip.m_skeleton)));
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    const auto* geometry = dynamic_cast<const CMeshGeometry*>(mesh->GetGeometryBuffer());
    ASSERT_NE(geometry, nullptr);
    const CSkinWeights* skin = geometry->GetSkin();
    ASSERT_NE(skin, nullptr);
    CSkeletonNodeInstance* first = instance.GetSkeletonNodes()[0];
    CSkeletonNodeInstance* second = instance.GetSkeletonNodes()[1];
    CXForm turn(C3DVector(0.5f, 0.25f, -1.0f));
    turn.m_orientation.RotateZ(0.6f);
    second->SetAnimatedTransform(turn);
    second->InvalidateWorldTransform();

    // Bones whose node is missing or lies past the node count are left out of the sum.
    struct Case
    {
        const char* name;
        std::vector<CSkeletonNodeInstance*> nodes;
        uint32_t nodeCount;
    };
    // The count is given apart from the table. In the fourth case the second node is present in
    // the table, yet a count of 1 must keep bone 1 out of the sum.
    const Case cases[] = {
        {"both bones", {first, second}, 2},
        {"no node for the second bone", {first, nullptr}, 2},
        {"no node for the first bone", {nullptr, second}, 2},
        {"the second bone past the count", {first, second}, 1},
        {"no bones", {first, second}, 0},
    };
    const uint32_t count = geometry->GetVertexCount();
    const C3DVector* positions = geometry->Positions().data();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<C3DVector> batch(count, SENTINEL);
        skin->ComputeSkinnedPositions(0, count, c.nodes.data(), c.nodeCount, positions, batch.data());
        // Counting the mismatches gives one failure per case instead of one per vertex.
        int differing = 0;
        for (uint32_t v = 0; v < count; ++v)
        {
            C3DVector single = SENTINEL;
            skin->ComputeSkinnedPosition(v, c.nodes.data(), c.nodeCount, positions, single);
            if (batch[v].x != single.x || batch[v].y != single.y || batch[v].z != single.z)
                ++differing;
        }
        EXPECT_EQ(differing, 0);
    }
}

} // namespace

namespace
{

// The weighted sum of the bones' skin transforms applied to the stored position, as CXForm spells it.
C3DVector ReferenceSkinnedPosition(const CMeshGeometry& geometry, const std::vector<CSkeletonNodeInstance*>& nodes,
                                   uint32_t vertex)
{
    // Reads m_skinTransform as it stands and refreshes nothing, so the caller must run
    // UpdateSkinTransform on the nodes first.
    const CSkinWeights* skin = geometry.GetSkin();
    const C3DVector& position = geometry.Positions()[vertex];
    // A vertex without influences keeps its stored position; the empty sum would put it at the
    // origin.
    if (skin->GetInfluenceCount(vertex) == 0)
        return position;
    C3DVector sum(0, 0, 0);
    for (uint32_t i = 0; i < skin->GetInfluenceCount(vertex); ++i)
    {
        const SkinInfluence& influence = skin->GetInfluence(vertex, i);
        // The weights are not scaled up when a bone drops out: with weights 0.75 and 0.25 and no
        // node for the second, the result is 0.75 of the first bone's point. The results are
        // compared exactly, so the order of transforming, weighting and adding matters down to the
        // last bit.
        if (influence.m_bone < nodes.size() && nodes[influence.m_bone])
            sum = sum + nodes[influence.m_bone]->m_skinTransform.TransformPoint(position) * influence.m_weight;
    }
    return sum;
}

TEST(BatchVertexFetch, SingleFetchIsTheWeightedSumOfTheCurrentBonePoses)
{
    SkinnedStrip strip = BuildSkinnedStrip(16);
    auto mesh = BuildShadedMesh("Strip", std::move(strip.m_geometry), 0);
    mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(strip.m_skeleton)));
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    const auto* geometry = dynamic_cast<const CMeshGeometry*>(mesh->GetGeometryBuffer());
    ASSERT_NE(geometry, nullptr);
    CVertexFetchInterface& fetch = *instance.GetVertexFetch();
    const std::vector<CSkeletonNodeInstance*>& nodes = instance.GetSkeletonNodes();
    const uint32_t count = geometry->GetVertexCount();

    // Each new pose leaves the bones stale: the first fetch of a vertex brings them up to date.
    const float turns[] = {0.0f, 0.9f, -0.35f};
    for (float turn : turns)
    {
        SCOPED_TRACE(turn);
        // The position changes with the turn too: 0.9 gives (0.45, -0.25, 1). The first pose, with
        // a turn of 0, still moves the bone.
        CXForm pose(C3DVector(0.5f * turn, -0.25f, 1.0f));
        pose.m_orientation.RotateZ(turn);
        nodes[1]->SetAnimatedTransform(pose);
        nodes[1]->InvalidateWorldTransform();
        std::vector<C3DVector> singles(count, SENTINEL);
        // Runs before the nodes are updated below, so the fetch itself has to refresh the stale
        // bones. Swapping the two loops would hide a fetch that does not.
        for (uint32_t v = 0; v < count; ++v)
            fetch.GetVertexPosition(v, singles[v]);
        // Needed for the reference, which does not refresh the bones itself. Each entry in the
        // list is used without a null check.
        for (CSkeletonNodeInstance* node : nodes)
            node->UpdateSkinTransform();
        int differing = 0;
        for (uint32_t v = 0; v < count; ++v)
        {
            const C3DVector expected = ReferenceSkinnedPosition(*geometry, nodes, v);
            if (singles[v].x != expected.x || singles[v].y != expected.y || singles[v].z != expected.z)
                ++differing;
        }
        EXPECT_EQ(differing, 0);
    }

    // Vertices the mesh does not have leave the output alone.
    for (uint32_t vertex : {count, count + 1, 0xFFFFFFFFu})
    {
        // The largest index is among those tried because a bounds check that adds one to it would
        // wrap to 0 and let it through.
        C3DVector untouched = SENTINEL;
        fetch.GetVertexPosition(vertex, untouched);
        EXPECT_EQ(untouched.x, SENTINEL.x) << vertex;
        EXPECT_EQ(untouched.z, SENTINEL.z) << vertex;
    }
}

} // namespace
