// Placed mesh trees: the instance tree, searches, LOD choice, the vertex fetch strategies, skinning
// through bone nodes and cross-referenced meshes.
#include "mesh/MeshInstance.h"

#include "ShadedMeshTestUtil.h"
#include "anim/AnimationInfo.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/SkinWeights.h"
#include "scene/Polyhedron.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Makes a finished unit box mesh from (0, 0, 0) to (1, 1, 1) and hands its ownership to the
// caller. The expected bounds and positions in the tests below are worked out from this box, so
// changing its size changes their numbers.
std::unique_ptr<CShadedMesh> BoxMesh(const char* name, uint32_t flags = 0)
{
    auto mesh = BuildShadedMesh(name, BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), flags);
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// Takes over the point, overwrites its transform with a plain translation to the given place, and
// returns its index in the mesh's table. That index is what AddSubMesh expects. The closing -1
// ties the point to no bone; a later test passes 1 there to hang a point on the second bone.
int32_t AddPoint(CShadedMesh& mesh, std::unique_ptr<CAttachPoint> point,
                 const C3DVector& at = C3DVector(0, 0, 0))
{
    point->m_xform = CXForm(at);
    return mesh.AddAttachPoint(std::move(point), false, -1);
}

int32_t AddGeneric(CShadedMesh& mesh, const C3DVector& at)
{
    auto point = CreateAttachPoint(ATTACH_GENERIC);
    return AddPoint(mesh, std::move(point), at);
}

// The point is made directly as its concrete type, so its attach type has to be set by hand,
// unlike in AddGeneric, where CreateAttachPoint is given the type. The size is stored as passed,
// which lets a test feed in zero and negative sizes.
int32_t AddLOD(CShadedMesh& mesh, float pixelSize)
{
    auto point = std::make_unique<CLODPixelAttach>();
    point->m_attachType = ATTACH_LOD_PIXEL;
    point->m_pixelSize = pixelSize;
    return AddPoint(mesh, std::move(point));
}

// Compares one component at a time with an absolute tolerance of 1e-4, enough for the rounding of
// the small coordinates used here but not for a wrong transform.
void ExpectNear(const C3DVector& a, const C3DVector& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

TEST(MeshInstance, APlainMeshIsOneRigidInstanceThatAnswersForItself)
{
    auto mesh = BoxMesh("Crate");
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);

    EXPECT_TRUE(instance.m_childEntries.empty());
    // The fetch strategy is known only by its dynamic type: rigid here, morph for geometry with
    // several key frames, blended for skinned geometry that found its bones.
    EXPECT_NE(dynamic_cast<CRigidVertexFetchInterface*>(instance.GetVertexFetch()), nullptr);
    EXPECT_EQ(instance.m_animationTable, nullptr);
    EXPECT_EQ(instance.GetRootInstance(), &instance);
    EXPECT_EQ(instance.GetMaterialOwner(), &instance);
    EXPECT_EQ(instance.m_rayTestTarget, &instance);
    EXPECT_EQ(instance.GetSource(), mesh.get());
    EXPECT_STREQ(instance.GetName(), "Crate");
    EXPECT_TRUE(instance.GetSkeletonNodes().empty());
    EXPECT_EQ(instance.GetMorphBlock(), nullptr);

    ASSERT_EQ(instance.m_lodCount, 1);
    // The instance itself is the first level, with a nominal size of 10000 pixels. The threshold
    // is one over the size squared, 1 / (10000 * 10000) = 1e-8, which the distance-based choice
    // compares with.
    EXPECT_EQ(instance.m_lods[0].m_instance, &instance);
    EXPECT_EQ(instance.m_lods[0].m_pixelSize, 10000.0f);
    EXPECT_FLOAT_EQ(instance.m_lods[0].m_threshold, 1e-8f);
    // With a single level there is nothing to switch to, so inputs on both sides of the threshold,
    // zero included, must still give the instance itself and not null.
    for (float input : {0.0f, 0.01f, 50.0f, 1e6f})
    {
        EXPECT_EQ(instance.SelectLODByPixelSize(input), &instance);
        EXPECT_EQ(instance.SelectLODByDistance(input), &instance);
    }
    EXPECT_EQ(instance.m_physicsLOD, &instance);
    EXPECT_EQ(instance.GetStateOwner(), &instance);
}

// Root "Body" with: "Lid" on a generic point at (0, 0, 2), a part "Handle" and a no-instance "Ghost".
struct Tree
{
    // The mesh is declared before the instance because members are destroyed in reverse order: the
    // instance, which keeps a pointer to its source mesh, goes first.
    std::unique_ptr<CShadedMesh> m_mesh;
    CMeshInstance m_instance;

    Tree()
    {
        m_mesh = BoxMesh("Body");
        // The points are added in the order lid, handle, ghost and so get the indices 0, 1 and 2.
        // The sub-meshes follow in the same order, which makes child i hang on point i; the tests
        // rely on both numberings.
        int32_t lidPoint = AddGeneric(*m_mesh, C3DVector(0, 0, 2));
        int32_t handlePoint = AddGeneric(*m_mesh, C3DVector(1, 0, 0));
        int32_t ghostPoint = AddGeneric(*m_mesh, C3DVector(0, 1, 0));
        m_mesh->AddSubMesh(BoxMesh("Lid"), uint32_t(lidPoint));
        m_mesh->AddSubMesh(BoxMesh("Handle", MESH_FLAG_PART), uint32_t(handlePoint));
        m_mesh->AddSubMesh(BoxMesh("Ghost", MESH_FLAG_NO_INSTANCE), uint32_t(ghostPoint));
        FinishShadedMesh(*m_mesh, nullptr);
        m_instance.Init(m_mesh.get(), nullptr, nullptr);
    }
    // Returns null for index 2, because the ghost has an entry but no instance.
    CMeshInstance* Child(size_t i) { return m_instance.m_childEntries[i].first; }
};

TEST(MeshInstance, SubMeshesBecomeChildrenHungOnTheirAttachPoints)
{
    Tree tree;
    ASSERT_EQ(tree.m_instance.m_childEntries.size(), 3u);
    CMeshInstance* lid = tree.Child(0);
    ASSERT_NE(lid, nullptr);
    EXPECT_EQ(tree.Child(2), nullptr) << "a no-instance sub-mesh leaves an empty entry";
    // The second half of an entry is the sub-mesh's index. The empty entry keeps its place and
    // number, so child positions still match sub-mesh positions after a sub-mesh that makes no
    // instance.
    EXPECT_EQ(tree.m_instance.m_childEntries[2].second, 2u);
    EXPECT_EQ(lid->GetParentInstance(), &tree.m_instance);
    EXPECT_EQ(lid->GetRootInstance(), &tree.m_instance);
    EXPECT_EQ(lid->GetMaterialOwner(), &tree.m_instance);
    EXPECT_EQ(lid->GetParent(), &tree.m_instance);
    ExpectNear(lid->GetWorldXForm().m_position, C3DVector(0, 0, 2));

    CMeshInstance* handle = tree.Child(1);
    // A count of -1 marks a part, as opposed to the 1 of a plain mesh that is its own only level.
    // Questions about state and low detail go to the parent instead.
    EXPECT_EQ(handle->m_lodCount, -1) << "parts keep no LOD list";
    EXPECT_EQ(handle->GetStateOwner(), &tree.m_instance);
    EXPECT_EQ(handle->GetLowDetailInstance(), &tree.m_instance);
}

TEST(MeshInstance, SearchesNeverFindPartsAndSkipEmptyEntries)
{
    Tree tree;
    // Case is ignored, so "lid" finds "Lid". The flag allows a partial name: "BOD" finds "Body"
    // with it, while "Li" finds nothing without it.
    EXPECT_EQ(tree.m_instance.FindInstance("lid", false), tree.Child(0));
    EXPECT_EQ(tree.m_instance.FindInstance("BOD", true), &tree.m_instance);
    EXPECT_EQ(tree.m_instance.FindInstance("Handle", false), nullptr);
    EXPECT_EQ(tree.m_instance.FindInstance("Ghost", false), nullptr);
    EXPECT_EQ(tree.m_instance.FindInstance("Li", false), nullptr);

    std::vector<CMeshInstance*> all;
    // A null name matches every instance a search can reach. The result lists the root before its
    // child, and leaves out both the part and the empty entry.
    EXPECT_TRUE(tree.m_instance.FindInstances(nullptr, all, false));
    EXPECT_EQ(all, (std::vector<CMeshInstance*>{&tree.m_instance, tree.Child(0)}));
    std::vector<CMeshInstance*> none;
    EXPECT_FALSE(tree.m_instance.FindInstances("nothing", none, true));

    std::vector<std::pair<CMeshInstance*, uint32_t>> points;
    tree.m_instance.CollectAttachPoints(ATTACH_GENERIC, points);
    // All three points belong to the root mesh. The ghost's point is counted too, since a point
    // exists whether or not its sub-mesh made an instance.
    EXPECT_EQ(points.size(), 3u);
}

TEST(MeshInstance, TreeSettersReachPartsAlwaysAndOtherChildrenWithTheFlag)
{
    Tree tree;
    // Without the flag the value reaches the root and its part, child 1, because a part is drawn
    // as a piece of its parent. The lid, child 0, is a separate child and keeps its opacity of 1.
    tree.m_instance.SetOpacityTree(0.5f, false);
    EXPECT_FLOAT_EQ(tree.Child(1)->GetOpacity(), 0.5f);
    EXPECT_FLOAT_EQ(tree.Child(0)->GetOpacity(), 1.0f);
    tree.m_instance.SetColor(C3DVector(1, 0, 0), false);
    // Red has a green of 0 while an untouched multiplier has a green of 1, so index 1 tells a
    // child that was reached from one that was not.
    EXPECT_EQ(tree.Child(1)->m_colorMultiplier[1], 0.0f);
    EXPECT_EQ(tree.Child(0)->m_colorMultiplier[1], 1.0f);
    tree.m_instance.SetColor(C3DVector(0, 0, 1), true);
    EXPECT_EQ(tree.Child(0)->m_colorMultiplier[2], 1.0f);
    EXPECT_EQ(tree.Child(0)->m_colorMultiplier[0], 0.0f);

    tree.m_instance.SetVisible(false, false);
    EXPECT_EQ(tree.m_instance.m_hidden, 1);
    EXPECT_EQ(tree.Child(0)->m_hidden, 0);
    tree.m_instance.SetVisible(false, true);
    EXPECT_EQ(tree.Child(0)->m_hidden, 1);
    tree.m_instance.SetExcludeFlaggedMaterials(true, true);
    EXPECT_EQ(tree.Child(1)->m_excludeFlaggedMaterials, 1);
    tree.m_instance.SetGroundNormal(C3DVector(0, 1, 0), true);
    EXPECT_EQ(tree.Child(0)->m_groundNormal, C3DVector(0, 1, 0));
}

TEST(MeshInstance, BoundsCoverVisibleGeometryOrFallBackToThePosition)
{
    Tree tree;
    tree.m_instance.SetLocalTransform(CXForm(C3DVector(10, 0, 0)));
    // Own bounds are the unit box moved by the root's 10 along x, giving 10 to 11. With the tree
    // included, the handle reaches x = 10 + 1 + 1 = 12 and the lid reaches z = 2 + 1 = 3.
    CBox own = tree.m_instance.GetWorldBounds(false);
    ExpectNear(own.m_min, C3DVector(10, 0, 0));
    ExpectNear(own.m_max, C3DVector(11, 1, 1));
    CBox all = tree.m_instance.GetWorldBounds(true);
    // The lid at z 2 and the handle at x 1.
    ExpectNear(all.m_max, C3DVector(12, 1, 3));
    CBox exact = tree.m_instance.GetExactWorldBounds(true);
    ExpectNear(exact.m_max, all.m_max);

    // With the whole tree hidden no geometry is left to cover, and the box shrinks to the root's
    // position: minimum and maximum are both (10, 0, 0), not an inverted or infinite box.
    tree.m_instance.SetVisible(false, true);
    CBox hidden = tree.m_instance.GetWorldBounds(true);
    ExpectNear(hidden.m_min, C3DVector(10, 0, 0));
    ExpectNear(hidden.m_max, C3DVector(10, 0, 0));
    EXPECT_EQ(tree.m_instance.GetExactWorldBounds(false).m_max.x, own.m_max.x)
        << "exact bounds ignore visibility";

    C3DVector centre;
    // The tree is still hidden at this point, yet the sphere keeps a positive radius and a centre
    // beyond x = 10, so it does not collapse the way the visible bounds do.
    float radius = tree.m_instance.GetBoundingSphere(centre);
    EXPECT_GT(radius, 0.0f);
    EXPECT_GT(centre.x, 10.0f);
}

TEST(MeshInstance, AttachPointQueriesGoThroughTheInstance)
{
    Tree tree;
    // Moving the root by 5 along y must show up in every world query: point 0 at (0, 0, 2) reads
    // as (0, 5, 2), and point 1 at (1, 0, 0) as (1, 5, 0).
    tree.m_instance.SetLocalTransform(CXForm(C3DVector(0, 5, 0)));
    CXForm world;
    tree.m_instance.GetAttachPointWorldXForm(0, world);
    ExpectNear(world.m_position, C3DVector(0, 5, 2));
    C3DVector position;
    tree.m_instance.GetAttachPointWorldPosition(1, position);
    ExpectNear(position, C3DVector(1, 5, 0));
    EXPECT_EQ(tree.m_instance.GetAttachPointNode(0), &tree.m_instance);
    CXForm local;
    tree.m_instance.GetAttachPointXForm(99, local);
    EXPECT_TRUE(local.IsIdentity(0.0f)) << "an index past the table reads as the identity";
}

TEST(MeshInstance, AnAnimationTableMakesAMaterialOwnerThatStartsIdle)
{
    auto mesh = BoxMesh("Body");
    const int32_t lidPoint = AddGeneric(*mesh, C3DVector(0, 0, 2));
    auto lidMesh = BoxMesh("Lid");
    auto table = std::make_unique<CAnimationInfo>();
    table->m_attachType = ATTACH_ANIMATION_INFO;
    // Two headers, "idle" then "open", each over one clip of the node itself.
    table->AllocateSequences(4);
    // Even entries are headers and odd entries the clips under them: 0 "idle", 1 its clip, 2
    // "open", 3 its clip. Only headers carry names, so a lookup by name must give entry 0 or 2. A
    // header's m_countOrId is its number of clips, here 1.
    for (uint32_t i = 0; i < 4; ++i)
    {
        CAnimationSequence& entry = *table->GetSequence(i);
        entry.SetName(i == 0 ? "idle" : i == 2 ? "open" : "");
        entry.m_kind = i % 2 == 0 ? ANIM_SEQUENCE_KIND_HEADER : ANIM_SEQUENCE_KIND_CLIP;
        entry.m_countOrId = i % 2 == 0 ? 1 : 0;
        entry.m_wrapMode = WRAP_LOOP;
        entry.m_frameCount = 30;
        entry.m_duration = 1.0f;
        entry.m_inverseDuration = 1.0f;
    }
    table->m_sorted = 0;
    // The raw pointer is taken before ownership moves into the mesh. Moving a unique_ptr leaves
    // the object where it is, so the address can still be compared after the whole tree has been
    // built.
    CAnimationInfo* lidTable = table.get();
    auto tracks = std::make_unique<CNodeKeyTracksArray>();
    auto record = std::make_unique<CNodeKeyTracks>();
    record->m_rate = 30.0f;
    // The inverse must agree with the rate. Keys at frames 0 and 30 at 30 frames per second span
    // one second, the same as the duration given to the sequences above.
    record->m_inverseRate = 1.0f / 30.0f;
    record->m_positionKeys = {CPositionKey{0, 0.01f, C3DVector(0, 0, 0)},
                              CPositionKey{30, 0, C3DVector(1, 0, 0)}};
    record->m_hasTransformKeys = 1;
    tracks->m_records.push_back(std::move(record));
    lidMesh->SetKeyTracks(std::move(tracks));
    AddPoint(*lidMesh, std::move(table));
    auto grandChild = BoxMesh("Hinge");
    const int32_t hingePoint = AddGeneric(*lidMesh, C3DVector(0, 0, 0));
    // The hinge gets no table of its own. It is there to show that a descendant takes the nearest
    // instance above it that has a table, the lid, as its material owner, and not the root.
    lidMesh->AddSubMesh(std::move(grandChild), uint32_t(hingePoint));
    mesh->AddSubMesh(std::move(lidMesh), uint32_t(lidPoint));
    FinishShadedMesh(*mesh, nullptr);

    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CMeshInstance* lid = instance.m_childEntries[0].first;
    ASSERT_NE(lid, nullptr);
    CMeshInstance* hinge = lid->m_childEntries[0].first;
    ASSERT_NE(hinge, nullptr);
    EXPECT_EQ(lid->m_animationTable, lidTable);
    EXPECT_EQ(lid->GetMaterialOwner(), lid);
    EXPECT_EQ(hinge->GetMaterialOwner(), lid);
    EXPECT_EQ(lid->m_animState.m_separateAnimRoot, 1);
    EXPECT_EQ(hinge->m_animState.m_separateAnimRoot, 0);
    EXPECT_EQ(instance.m_animState.m_separateAnimRoot, 1) << "a root is its own material owner";
    // Initialisation starts the first sequence, "idle", on the instance that has the table. The
    // root has no table and so has no primary sequence.
    EXPECT_EQ(lid->m_animState.GetPrimarySequence(), lidTable->GetSequence(0));
    EXPECT_EQ(instance.m_animState.GetPrimarySequence(), nullptr);

    // The lid's keys move it one unit along x; its bounds sit two up on its attach point.
    CBox animated = lid->GetAnimatedLocalBounds();
    ExpectNear(animated.m_min, C3DVector(0, 0, 2));
    ExpectNear(animated.m_max, C3DVector(2, 1, 3));
    EXPECT_FALSE(lid->HasLargeAnimatedExtent());

    // An unknown name returns null, as does a call on an instance without a table. A successful
    // call returns the named header, which also becomes the primary sequence.
    EXPECT_EQ(lid->SetAnimation("missing", true, 1.0f, 0.0f, 0.0f), nullptr);
    EXPECT_EQ(instance.SetAnimation("open", true, 1.0f, 0.0f, 0.0f), nullptr) << "no table on the root";
    EXPECT_EQ(lid->SetAnimation("open", true, 1.0f, 0.0f, 0.0f), lidTable->GetSequence(2));
    EXPECT_EQ(lid->m_animState.GetPrimarySequence(), lidTable->GetSequence(2));
}

TEST(MeshInstance, TheRootUploadsAnUnregisteredTreeOnce)
{
    meshtest::RecordingRasterizer rasterizer;
    // Confirms that the recording rasterizer is the installed interface before anything is
    // counted; otherwise an empty upload list would prove nothing.
    ASSERT_EQ(GetRasterizerInterface(), &rasterizer);
    auto mesh = BuildSampleAttachMesh(nullptr);
    {
        CMeshInstance first;
        first.Init(mesh.get(), nullptr, nullptr);
        // One upload call carries the geometries of the whole tree, here two, rather than one call
        // for each instance.
        ASSERT_EQ(rasterizer.m_uploads.size(), 1u);
        EXPECT_EQ(rasterizer.m_uploads[0].size(), 2u) << "the holder and its part";
        CMeshInstance second;
        second.Init(mesh.get(), nullptr, nullptr);
        EXPECT_EQ(rasterizer.m_uploads.size(), 1u) << "a registered geometry is not uploaded again";
    }
    // The instances ended with the scope above, so the mesh they point to goes after them, while
    // the recording rasterizer still exists to be called.
    mesh.reset();
}

TEST(MeshInstance, MaterialLookupsResolveThroughTheOwner)
{
    auto mesh = BuildSampleBoxMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // The sample box has one material, so index 1 is already past the end. Indices past the
    // materials, faces or sections give null instead of reading outside their tables.
    EXPECT_EQ(instance.GetMaterial(0), mesh->GetMaterial(0));
    EXPECT_EQ(instance.GetMaterial(1), nullptr);
    EXPECT_EQ(instance.GetFaceMaterial(0), mesh->GetMaterial(0));
    EXPECT_EQ(instance.GetFaceMaterial(100000), nullptr);
    EXPECT_EQ(instance.GetSectionMaterial(0), mesh->GetMaterial(0));
    EXPECT_EQ(instance.GetSectionMaterial(100000), nullptr);

    // Without visibility objects only the exclusion of flagged materials keeps a section out.
    EXPECT_EQ(instance.GetSectionClipMask(0), -1);
    // Leaving a section out takes both conditions: the flag on the material and the setting on the
    // instance. The flag alone changes nothing, both together exclude the section, and clearing
    // the flag brings it back while the setting stays on. The edits take effect at once because
    // the instance resolves to the mesh's own material.
    mesh->GetMaterial(0)->m_renderFlags |= 0x10000;
    EXPECT_TRUE(instance.IsSectionInPass(0, 3));
    instance.SetExcludeFlaggedMaterials(true, false);
    EXPECT_FALSE(instance.IsSectionInPass(0, 3));
    mesh->GetMaterial(0)->m_renderFlags &= ~0x10000u;
    EXPECT_TRUE(instance.IsSectionInPass(0, 3));
}

TEST(MeshInstance, BadSubMeshAttachIndexIsLoggedAndLeftUnhung)
{
    auto mesh = BoxMesh("Body");
    // The body has no attach points, so index 7 names nothing. The child must still be made and
    // listed, only without a parent node, and the log must name the bad index.
    mesh->AddSubMesh(BoxMesh("Lost"), 7);
    // The capture has to exist before Init, since the message is logged while the tree is being
    // built.
    test::LogCapture log;
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    ASSERT_EQ(instance.m_childEntries.size(), 1u);
    ASSERT_NE(instance.m_childEntries[0].first, nullptr);
    EXPECT_EQ(instance.m_childEntries[0].first->GetParent(), nullptr);
    EXPECT_TRUE(log.Contains("attach index 7")) << log.Text();
}

// Root with part children on LOD points of the given sizes.
struct LODTree
{
    std::unique_ptr<CShadedMesh> m_mesh;
    CMeshInstance m_instance;

    // Gives each size its own point and part, in the order passed, so Child(i) belongs to sizes[i]
    // whatever order the level list ends up in.
    explicit LODTree(std::vector<float> sizes)
    {
        m_mesh = BoxMesh("Tower");
        for (float size : sizes)
        {
            int32_t point = AddLOD(*m_mesh, size);
            m_mesh->AddSubMesh(BoxMesh("TowerLow", MESH_FLAG_PART), uint32_t(point));
        }
        m_instance.Init(m_mesh.get(), nullptr, nullptr);
    }
    CMeshInstance* Child(size_t i) { return m_instance.m_childEntries[i].first; }
};

TEST(MeshInstanceLOD, ThePickedInstanceFollowsTheOnScreenSize)
{
    LODTree tree({20.0f, 100.0f});
    CMeshInstance* small = tree.Child(0);
    CMeshInstance* large = tree.Child(1);
    // The sizes are passed in rising order, but the list runs from fine to coarse: the tower
    // itself at 10000, then 100, then 20. Passing them this way shows that the list is sorted and
    // not merely copied.
    ASSERT_EQ(tree.m_instance.m_lodCount, 3);
    EXPECT_EQ(tree.m_instance.m_lods[1].m_instance, large);
    EXPECT_EQ(tree.m_instance.m_lods[2].m_instance, small);

    const struct
    {
        float m_pixels;
        CMeshInstance* m_expected;
    } cases[] = {{150.0f, &tree.m_instance},
                 {50.0f, large},
                 {10.0f, small},
                 {100.0f, large},
                 {1e5f, &tree.m_instance}};
    // The pick is the last level whose size is at least the size on screen, or the tower if none
    // qualifies. At 50 pixels, 100 qualifies and 20 does not, giving the large part; exactly 100
    // still gives it; 150 and 1e5 give the tower. The distance form takes one over the pixels
    // squared, so 50 becomes 0.0004, between the thresholds 0.0001 and 0.0025.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_pixels);
        EXPECT_EQ(tree.m_instance.SelectLODByPixelSize(c.m_pixels), c.m_expected);
        EXPECT_EQ(tree.m_instance.SelectLODByDistance(1.0f / (c.m_pixels * c.m_pixels)), c.m_expected);
    }
    // Physics and low-detail queries take the end of the list, the coarsest level.
    EXPECT_EQ(tree.m_instance.m_physicsLOD, small);
    EXPECT_EQ(tree.m_instance.GetLowDetailInstance(), small);
    EXPECT_EQ(small->GetLowDetailInstance(), small) << "a part asks its parent";
}

TEST(MeshInstanceLOD, EqualSizesKeepTheirOrderAndNonPositiveSizesReadAsOne)
{
    // Zero and -3 both read as 1, which keeps the inverse square finite. The sorted sizes are
    // 10000, 50, 50, 1, 1, and the ties stay in child order: 1 before 3, then 0 before 2. An
    // unstable sort could break this.
    LODTree tree({0.0f, 50.0f, -3.0f, 50.0f});
    ASSERT_EQ(tree.m_instance.m_lodCount, 5);
    EXPECT_EQ(tree.m_instance.m_lods[1].m_instance, tree.Child(1));
    EXPECT_EQ(tree.m_instance.m_lods[2].m_instance, tree.Child(3));
    EXPECT_EQ(tree.m_instance.m_lods[3].m_instance, tree.Child(0));
    EXPECT_EQ(tree.m_instance.m_lods[3].m_pixelSize, 1.0f);
    EXPECT_EQ(tree.m_instance.m_lods[4].m_instance, tree.Child(2));
    EXPECT_EQ(tree.m_instance.m_lods[4].m_threshold, 1.0f);
}

TEST(MeshInstanceLOD, ForcedAndCullSettings)
{
    LODTree tree({20.0f, 100.0f});
    // Three levels have the indices 0 to 2, so 7 is clamped to 2. The value -1 must pass through
    // unclamped, as it differs from forcing level 0.
    tree.m_instance.SetForcedLOD(7, false);
    EXPECT_EQ(tree.m_instance.m_forcedLOD, 2);
    tree.m_instance.SetForcedLOD(-1, false);
    EXPECT_EQ(tree.m_instance.m_forcedLOD, -1);

    tree.m_instance.SetCullPixelSize(2.0f, true);
    // The cull threshold is an inverse square as well: 2 pixels give 1 / 4 = 0.25. A size of 0
    // would divide by zero, so it is stored as 0 with a threshold of FLT_MAX.
    EXPECT_FLOAT_EQ(tree.m_instance.m_cullThreshold, 0.25f);
    EXPECT_FLOAT_EQ(tree.Child(0)->m_cullThreshold, 0.25f);
    tree.m_instance.SetCullPixelSize(0.0f, false);
    EXPECT_EQ(tree.m_instance.m_cullThreshold, FLT_MAX);
    EXPECT_EQ(tree.m_instance.m_cullPixelSize, 0.0f);
}

TEST(MeshInstanceLOD, ABadLODAttachIndexIsLogged)
{
    auto mesh = BoxMesh("Tower");
    mesh->AddSubMesh(BoxMesh("TowerLow", MESH_FLAG_PART), 3);
    test::LogCapture log;
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // The message names the parent mesh, not the part. The part gets no level, which leaves the
    // tower as the only one.
    EXPECT_TRUE(log.Contains("Bad LOD Attachment! Tower")) << log.Text();
    EXPECT_EQ(instance.m_lodCount, 1);
}

// Two frames of one triangle: frame 1 is frame 0 moved by (2, 4, 6).
std::unique_ptr<CShadedMesh> MorphMesh()
{
    // Three vertices, one face and two key frames. Positions are stored frame after frame, so
    // vertex v of frame 1 is at index 3 + v; the face is shared by both frames.
    auto geometry = std::make_unique<CMeshGeometry>(nullptr, 3, 1, 2, 0);
    const C3DVector frame0[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (uint32_t v = 0; v < 3; ++v)
    {
        geometry->Positions()[v] = frame0[v];
        geometry->Positions()[3 + v] = frame0[v] + C3DVector(2, 4, 6);
        geometry->Faces()[0].m_vertices[v] = uint16_t(v);
    }
    return BuildShadedMesh("Blob", std::move(geometry), 0);
}

TEST(MeshInstanceFetch, MorphWeightsBlendKeyFrames)
{
    auto mesh = MorphMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CMorphWeights* block = instance.GetMorphBlock();
    ASSERT_NE(block, nullptr);
    // A fresh block gives frame 0 the full weight, so an instance that was never animated shows
    // the first frame unchanged.
    EXPECT_EQ(block->m_weights[0], 1.0f);
    EXPECT_EQ(block->m_intervalStart, -FLT_MAX);
    ASSERT_NE(dynamic_cast<CMorphVertexFetchInterface*>(instance.GetVertexFetch()), nullptr);

    C3DVector p;
    instance.GetVertexFetch()->GetVertexPosition(1, p);
    ExpectNear(p, C3DVector(1, 0, 0));
    // Half of each frame puts vertex 1 midway between (1, 0, 0) and (3, 4, 6), at (2, 2, 3).
    // Corner 2 of face 0 is vertex 2, midway between (0, 1, 0) and (2, 5, 6), at (1, 3, 3).
    block->m_weights[0] = block->m_weights[1] = 0.5f;
    block->m_frames[1] = 1;
    instance.GetVertexFetch()->GetVertexPosition(1, p);
    ExpectNear(p, C3DVector(2, 2, 3));
    instance.GetVertexFetch()->GetCornerPosition(0, 2, p);
    ExpectNear(p, C3DVector(1, 3, 3));

    // A frame number past the geometry's frames reads the last frame.
    block->m_weights[0] = 0.0f;
    block->m_weights[1] = 1.0f;
    block->m_frames[1] = 200;
    // Frame 200 is read as frame 1, the last one, so vertex 0 lands on the full offset (2, 4, 6)
    // and nothing is read beyond the position array.
    instance.GetVertexFetch()->GetVertexPosition(0, p);
    ExpectNear(p, C3DVector(2, 4, 6));
}

TEST(MeshInstanceFetch, SkinnedStripFollowsItsTurnedSecondBone)
{
    auto mesh = BuildSampleSkinnedStripMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    ASSERT_EQ(instance.GetSkeletonNodes().size(), 2u);
    ASSERT_NE(dynamic_cast<CBlendedVertexFetchInterface*>(instance.GetVertexFetch()), nullptr);
    CSkeletonNodeInstance* second = instance.GetSkeletonNodes()[1];
    EXPECT_STREQ(second->GetName(), "Bone02");
    EXPECT_EQ(second->m_owner, &instance);
    EXPECT_EQ(second->m_boneIndex, 1);
    EXPECT_EQ(second->GetParent(), instance.GetSkeletonNodes()[0]);
    // Bones carry the flag that keeps world scale out of their transforms; the test pins it
    // because it is set on the node itself, not on the mesh.
    EXPECT_NE(second->m_ownFlags & XFORM_NO_WORLD_SCALE, 0);

    const CGeometryBuffer* geometry = mesh->GetGeometryBuffer();
    // In the bind pose every vertex stays where it is.
    for (uint32_t v = 0; v < geometry->GetVertexCount(); ++v)
    {
        C3DVector stored, skinned;
        geometry->GetVertexPosition(v, stored);
        instance.GetVertexFetch()->GetVertexPosition(v, skinned);
        ExpectNear(skinned, stored);
    }

    // Half a turn of the second bone about z folds the far half back over the middle (x = 2).
    CXForm turn;
    turn.m_orientation.RotateZ(float(M_PI));
    // The animated transform has no translation, yet the turn happens about x = 2, because it
    // applies on top of the bone's own place. The world transform is cached, so it has to be
    // invalidated before the vertices are fetched again.
    second->SetAnimatedTransform(turn);
    second->InvalidateWorldTransform();
    for (uint32_t v = 0; v < geometry->GetVertexCount(); ++v)
    {
        C3DVector p, skinned;
        geometry->GetVertexPosition(v, p);
        instance.GetVertexFetch()->GetVertexPosition(v, skinned);
        SCOPED_TRACE(v);
        C3DVector expected = p;
        // Half a turn about the line x = 2 sends (x, y) to (4 - x, -y); a vertex at (3, 1, 0)
        // would land at (1, -1, 0). Vertices on the seam follow both bones equally, so y and -y
        // average to 0. Those left of it follow the first bone and stay.
        if (p.x > 2.0f)
            expected = C3DVector(4.0f - p.x, -p.y, p.z);
        else if (p.x == 2.0f)
            expected = C3DVector(2.0f, 0.0f, 0.0f);
        ExpectNear(skinned, expected);
    }
}

TEST(MeshInstanceFetch, SkinnedSubMeshWithoutAParentSkeletonWarnsAndDrawsUnskinned)
{
    auto root = BoxMesh("Body");
    int32_t point = AddGeneric(*root, C3DVector(0, 0, 0));
    root->AddSubMesh(BuildSampleSkinnedStripMesh(), uint32_t(point));
    test::LogCapture log;
    CMeshInstance instance;
    instance.Init(root.get(), nullptr, nullptr);
    // A skinned sub-mesh looks for its bones in the root, and a plain box has none. Loading must
    // go on: the strip becomes an ordinary rigid child with no bones and a warning in the log.
    EXPECT_TRUE(log.Contains("CMeshInstance: Warning - Skeleton Data Not Found in Root!")) << log.Text();
    CMeshInstance* strip = instance.m_childEntries[0].first;
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->GetSkeletonNodes().empty());
    EXPECT_NE(dynamic_cast<CRigidVertexFetchInterface*>(strip->GetVertexFetch()), nullptr);
}

TEST(MeshInstanceFetch, SkinnedPositionIgnoresBonesPastTheNodes)
{
    auto mesh = BuildSampleSkinnedStripMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    auto* geometry = dynamic_cast<CMeshGeometry*>(mesh->GetGeometryBuffer());
    ASSERT_NE(geometry, nullptr);
    CSkeletonNodeInstance* nodes[1] = {instance.GetSkeletonNodes()[0]};
    // The odd starting value separates the two outcomes below: a sum over no usable bones writes
    // (0, 0, 0), while a vertex index past the end writes nothing and leaves the nines.
    C3DVector out(9, 9, 9);
    // The last vertex follows bone 1 only, which the single node does not cover.
    geometry->GetSkinnedPosition(geometry->GetVertexCount() - 1, nodes, 1, out);
    ExpectNear(out, C3DVector(0, 0, 0));
    // A vertex past the geometry leaves the output alone.
    out = C3DVector(9, 9, 9);
    geometry->GetSkinnedPosition(geometry->GetVertexCount(), nodes, 1, out);
    ExpectNear(out, C3DVector(9, 9, 9));
}

// The skinned strip with a "Tip" box on a node reference to "Bone02" at (1, 0, 0), and key tracks
// for both bones, the second under a decoy with the right name but another key.
std::unique_ptr<CShadedMesh> StripWithTip()
{
    auto mesh = BuildSampleSkinnedStripMesh();
    auto nodeRef = std::make_unique<CNodeRefAttachPoint>();
    nodeRef->m_attachType = ATTACH_NODE_REF;
    nodeRef->m_nodeRef.SetName("Bone02");
    // The key must match as well as the name. Bone02 has key 2, and the decoy record below, with
    // the same name but key 9, would be picked first by a search on names alone.
    nodeRef->m_nodeRef.m_key = 2;
    int32_t tipPoint = AddPoint(*mesh, std::move(nodeRef), C3DVector(1, 0, 0));
    mesh->AddSubMesh(BoxMesh("Tip"), uint32_t(tipPoint));
    auto tracks = std::make_unique<CNodeKeyTracksArray>();
    const struct
    {
        const char* m_name;
        uint32_t m_key;
    } records[] = {{"bone02", 9}, {"BONE02", 2}, {"Bone01", 1}};
    for (const auto& r : records)
    {
        auto record = std::make_unique<CNodeKeyTracks>();
        record->m_nodeRef.SetName(r.m_name);
        record->m_nodeRef.m_key = r.m_key;
        tracks->m_records.push_back(std::move(record));
    }
    mesh->SetKeyTracks(std::move(tracks));
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

TEST(MeshInstanceSkeleton, BoneNodesTakeTracksByKeyAndNameAndCarryNodeReferenceChildren)
{
    auto mesh = StripWithTip();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    ASSERT_EQ(instance.GetSkeletonNodes().size(), 2u);
    CSkeletonNodeInstance* second = instance.GetSkeletonNodes()[1];
    // The records are 0 the decoy, 1 Bone02 and 2 Bone01. They are out of bone order and differ in
    // letter case, so the match cannot come from position or exact spelling.
    EXPECT_EQ(instance.GetSkeletonNodes()[0]->GetKeyTracks(), mesh->GetKeyTracks()->GetRecord(2));
    EXPECT_EQ(second->GetKeyTracks(), mesh->GetKeyTracks()->GetRecord(1));

    ASSERT_EQ(instance.m_childEntries.size(), 1u);
    CMeshInstance* tip = instance.m_childEntries[0].first;
    ASSERT_NE(tip, nullptr);
    // A node reference hangs the child on the bone's node rather than on the instance, so the tip
    // will follow the bone when it moves.
    EXPECT_EQ(tip->GetParent(), second);
    EXPECT_TRUE(tip->GetSkeletonNodes().empty()) << "an unskinned sub-mesh needs no bones";
    // Bone02 sits at x 2, the tip one further along.
    ExpectNear(tip->GetWorldXForm().m_position, C3DVector(3, 0, 0));

    // Attach points name their bone by index.
    auto generic = CreateAttachPoint(ATTACH_GENERIC);
    generic->m_xform = CXForm(C3DVector(0, 1, 0));
    // The point is added after Init and is still found, because the instance reads the attach
    // table from its mesh at the time of the query. The last argument is the bone's index, so (0,
    // 1, 0) is measured from Bone02 at x = 2.
    const int32_t onBone = mesh->AddAttachPoint(std::move(generic), false, 1);
    EXPECT_EQ(instance.GetAttachPointNode(uint32_t(onBone)), second);
    C3DVector position;
    instance.GetAttachPointWorldPosition(uint32_t(onBone), position);
    ExpectNear(position, C3DVector(2, 1, 0));
}

TEST(MeshInstanceSkeleton, ASkinnedSubMeshOfASkinnedMeshSharesTheBones)
{
    auto mesh = BuildSampleSkinnedStripMesh();
    const int32_t point = AddGeneric(*mesh, C3DVector(0, 0, 0));
    mesh->AddSubMesh(BuildSampleSkinnedStripMesh(), uint32_t(point));
    test::LogCapture log;
    {
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        CMeshInstance* skin = instance.m_childEntries[0].first;
        ASSERT_NE(skin, nullptr);
        // The lists hold pointers, so equality means that both instances use the very same nodes
        // and not two equal skeletons. Turning a bone therefore moves both skins.
        EXPECT_EQ(skin->GetSkeletonNodes(), instance.GetSkeletonNodes());
        EXPECT_NE(dynamic_cast<CBlendedVertexFetchInterface*>(skin->GetVertexFetch()), nullptr);
    }
    EXPECT_FALSE(log.Contains("Skeleton Data Not Found")) << log.Text();
}

TEST(MeshInstanceSkeleton, PolyhedronFromAConvexAttachPointIsInWorldSpace)
{
    auto mesh = BoxMesh("Room");
    auto convex = std::make_unique<CConvexAttachment>();
    convex->m_attachType = ATTACH_CONVEX;
    for (int corner = 0; corner < 8; ++corner)
        convex->m_vertices.push_back(
            CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)).GetCornerByIndex(corner));
    const int32_t index = AddPoint(*mesh, std::move(convex), C3DVector(0, 0, 5));
    const int32_t generic = AddGeneric(*mesh, C3DVector(0, 0, 0));
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // The cube of half size 1 sits on a point at z 5 and moves with the instance to x 10, so the
    // hull spans x 9 to 11, y -1 to 1 and z 4 to 6. The origin would be inside the cube before
    // placing, and z = 3.5 lies just below it, so both must be rejected.
    instance.SetLocalTransform(CXForm(C3DVector(10, 0, 0)));

    CPolyhedron hull;
    ASSERT_TRUE(hull.SetFromAttachPoint(instance, uint32_t(index)));
    EXPECT_TRUE(hull.ContainsPoint(C3DVector(10.5f, 0.5f, 5.5f)));
    EXPECT_FALSE(hull.ContainsPoint(C3DVector(0, 0, 0)));
    EXPECT_FALSE(hull.ContainsPoint(C3DVector(10, 0, 3.5f)));

    // The hull was valid a moment ago, so this also checks that a failed build clears the old
    // planes. The largest distance over no planes is -FLT_MAX.
    EXPECT_FALSE(hull.SetFromAttachPoint(instance, uint32_t(generic)));
    EXPECT_EQ(hull.GetMaxPlaneDistance(C3DVector(0, 0, 0)), -FLT_MAX)
        << "a failed build leaves the hull empty";
    EXPECT_FALSE(hull.SetFromAttachPoint(instance, 1000));
}

// A holder whose cross-reference attach point names a box mesh saved beside it.
class MeshInstanceXRef : public ::testing::Test
{
protected:
    // The asset types and the world data set must be in place before the crate is saved, and
    // before Create loads it back by file name.
    void SetUp() override
    {
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
        auto box = BuildSampleBoxMesh();
        ASSERT_TRUE(box->SaveToFile((m_dir / "crate.mesh").c_str()));
    }
    void TearDown() override
    {
        // The order is explicit because plain member destruction would take the holder before the
        // crate that hangs on it. The crate goes first, then the holder, then the data set they
        // drew on.
        m_created.reset();
        m_holder.reset();
        // Released while it is the world's data set, so materials hand their bitmaps back to it.
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
    }

    // Builds a holder with a single cross-reference point at (0, 0, 3) and lets it create what the
    // point names. The new instance arrives as a raw pointer that the caller must own, so the
    // fixture stores it and returns a borrowed pointer. Null means that nothing was created.
    CMeshInstance* Create(const char* fileName, const char* params, uint32_t kind = XREF_KIND_MESH)
    {
        m_holderMesh = BoxMesh("Holder");
        auto xref = std::make_unique<CXRefObjectParams>();
        xref->m_attachType = ATTACH_XREF;
        xref->m_fileName = m_dir / fileName;
        xref->m_paramText = params;
        xref->m_referenceKind = kind;
        m_point = AddPoint(*m_holderMesh, std::move(xref), C3DVector(0, 0, 3));
        m_holder = std::make_unique<CMeshInstance>();
        m_holder->Init(m_holderMesh.get(), nullptr, nullptr);
        std::vector<CMeshInstance*> created;
        m_holder->CreateXRefInstances(created, true);
        if (created.empty())
            return nullptr;
        m_created.reset(created[0]);
        return created[0];
    }

    test::TempDir m_dir;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    std::unique_ptr<CShadedMesh> m_holderMesh;
    std::unique_ptr<CMeshInstance> m_created;
    std::unique_ptr<CMeshInstance> m_holder;
    int32_t m_point = -1;
};

TEST_F(MeshInstanceXRef, TheReferencedMeshIsPlacedOnTheAttachPoint)
{
    CMeshInstance* crate = Create("crate.mesh", "");
    ASSERT_NE(crate, nullptr);
    // The two relations differ here: in the scene the crate hangs on the holder and moves with it,
    // but it is the root of its own instance tree, not a child entry of the holder.
    EXPECT_EQ(crate->GetRootInstance(), crate);
    EXPECT_EQ(crate->GetParent(), m_holder.get());
    ExpectNear(crate->GetWorldXForm().m_position, C3DVector(0, 0, 3));
    EXPECT_EQ(crate->m_castsShadow, 0) << "static shadows cast nothing here";
    EXPECT_FLOAT_EQ(crate->GetOpacity(), 1.0f);
}

TEST_F(MeshInstanceXRef, ColourAndOpacityComeFromTheColorKey)
{
    // The four numbers run from 0 to 255 and are divided by 255. The first three become the colour
    // multiplier, and the fourth becomes the opacity, 128 / 255, about 0.502.
    CMeshInstance* crate = Create("crate.mesh", "Color = 255, 0, 0, 128");
    ASSERT_NE(crate, nullptr);
    EXPECT_FLOAT_EQ(crate->m_colorMultiplier[0], 1.0f);
    EXPECT_FLOAT_EQ(crate->m_colorMultiplier[1], 0.0f);
    EXPECT_FLOAT_EQ(crate->m_colorMultiplier[2], 0.0f);
    EXPECT_NEAR(crate->GetOpacity(), 128.0f / 255.0f, 1e-6f);
}

TEST_F(MeshInstanceXRef, ShadowKeysChooseTheShadow)
{
    // The "shadow" key wins over "shadowtype" even when its value is empty, which is why the third
    // case casts nothing. Values ignore case. A disc needs its texture, which this test does not
    // provide, so the last case ends with no shadow and no material.
    const struct
    {
        const char* m_params;
        uint8_t m_casts;
    } cases[] = {{"shadow = dynamic", 1},
                 {"shadowtype = DYNAMIC", 1},
                 {"shadow =\nshadowtype = dynamic", 0},
                 {"shadowtype = static", 0},
                 {"shadowtype = disc", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_params);
        CMeshInstance* crate = Create("crate.mesh", c.m_params);
        ASSERT_NE(crate, nullptr);
        EXPECT_EQ(crate->m_castsShadow, c.m_casts);
        EXPECT_EQ(crate->m_shadowMaterial, nullptr);
    }
}

TEST_F(MeshInstanceXRef, ADiscShadowTakesTheShadowTexture)
{
    // A 2 x 1 true-colour Targa where the engine keeps its shadow texture.
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0};
    // The length is passed explicitly because the header contains zero bytes; built from the
    // pointer alone, the string would end at the first of them.
    std::string targa(reinterpret_cast<const char*>(header), sizeof(header));
    targa += std::string("\x01\x02\x03\x04\x05\x06", 6);
    m_dir.WriteFile(SHADOW_DISC_TEXTURE, targa);
    // The texture is looked up by a relative path, so the test folder has to be the current one
    // while the crate is created.
    test::ScopedCurrentFolder folder(m_dir.Path());

    CMeshInstance* crate = Create("crate.mesh", "shadowtype = disc");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->m_castsShadow, 1);
    CMaterial* disc = crate->m_shadowMaterial;
    ASSERT_NE(disc, nullptr);
    // The material is the one the data set holds under the texture's name, so the crate only
    // borrows it.
    EXPECT_EQ(disc, m_dataSet->GetAssetByName(SHADOW_DISC_TEXTURE));
    EXPECT_EQ(disc->m_materialFlags & 1u, 1u);
    EXPECT_EQ(disc->m_materialFlags & ((1u << 20) | (1u << 21)), 0u);
    EXPECT_NE(disc->m_materialFlags & MATERIAL_TWO_SIDED, 0u);
    EXPECT_EQ(disc->m_renderFlags & 0xFF, 0u) << "alpha reference 0";
}

TEST_F(MeshInstanceXRef, MissingFilesAndOtherKindsCreateNothingQuietly)
{
    test::LogCapture log;
    EXPECT_EQ(Create("missing.mesh", ""), nullptr);
    // The file exists this time, so the unsupported kind alone must be what stops the instance
    // from being made.
    EXPECT_EQ(Create("crate.mesh", "", 3), nullptr);
    EXPECT_EQ(m_holder->CreateXRefInstance(99), nullptr);
    // The cast turns -1 into the largest unsigned index, which has to fail the same range check as
    // 99. The log must stay empty through all four calls, since a missing reference is not treated
    // as an error.
    EXPECT_EQ(m_holder->CreateXRefInstance(uint32_t(-1)), nullptr);
    EXPECT_EQ(log.Text(), "");
}

} // namespace
