/*
 * Checks the builders that turn triangles, boxes, spheres and bone lists into complete geometries.
 * The tests read the results back through the geometry's own queries and compare them with values
 * worked out by hand: which corners share data, which way the faces point, and where each bone
 * ends up in the bind pose. A change to the order in which a builder numbers vertices, normals or
 * texture entries will show up here.
 */
#include "MeshTestUtil.h"

#include "mesh/MeshBuilders.h"
#include "mesh/SkinWeights.h"

#include <gtest/gtest.h>

using namespace meshtest;

TEST(MeshBuilders, TrianglesShareVerticesNormalsAndEntries)
{
    MeshTriangle a, b;
    a.m_positions[0] = {0, 0, 0};
    a.m_positions[1] = {1, 0, 0};
    a.m_positions[2] = {0, 1, 0};
    // Triangle b starts with a's last two corners in reverse, so the shared edge is reused and
    // just its last corner is a new position.
    b.m_positions[0] = {0, 1, 0};
    b.m_positions[1] = {1, 0, 0};
    b.m_positions[2] = {1, 1, 0};
    for (int k = 0; k < 3; ++k)
    {
        a.m_normals[k] = {0, 0, -1};
        b.m_normals[k] = {0, 0, -1};
    }
    // The tilt is large enough to count as a second normal, while the other five corners share the
    // first.
    b.m_normals[2] = {0, 0.1f, -1};
    a.m_uvs[0] = {0, 0};
    a.m_uvs[1] = {1, 0};
    a.m_uvs[2] = {0, 1};
    b.m_uvs[0] = {0, 1};
    b.m_uvs[1] = {1, 0};
    b.m_uvs[2] = {1, 1};
    b.m_material = 1;
    const MeshTriangle triangles[2] = {a, b};
    auto g = BuildGeometryFromTriangles(triangles, 2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetVertexCount(), 4u);
    EXPECT_EQ(g->GetFaceCount(), 2u);
    // Vertices are numbered in order of first appearance: a gives 0, 1 and 2, so b becomes 2, 1,
    // 3.
    EXPECT_EQ(g->GetFaceVertex(1, 0), 2u);
    EXPECT_EQ(g->GetFaceVertex(1, 1), 1u);
    EXPECT_EQ(g->GetNormalCount(), 2u);
    EXPECT_EQ(g->GetFaceCornerNormal(1, 1), 0u);
    EXPECT_EQ(g->GetFaceCornerNormal(1, 2), 1u);
    EXPECT_EQ(g->GetChannelEntryCount(0), 4u);
    // Texture entries are shared in the same way: b's first corner (0, 1) finds entry 2, and its
    // last one (1, 1) becomes entry 3, read back below.
    EXPECT_EQ(g->GetFaceCornerUV(1, 0, 0), 2);
    EXPECT_EQ(g->GetFaceTexture(1, 0), 1);
    EXPECT_EQ(g->GetChannelTextureCount(0), 2u);
    C2DVector uv;
    ASSERT_TRUE(g->GetUV(3, uv, 0));
    EXPECT_EQ(uv, C2DVector(1, 1));
    EXPECT_EQ(g->FaceNormals().size(), 2u);
    EXPECT_EQ(g->VertexNormalCodes().size(), 4u);
    EXPECT_EQ(g->NormalRecords().size(), 6u);
    // The index counts three links per face, 1 * 3 + 1 = 4, but the value packs four per face, 1 *
    // 4 + 1 = 5. Here the corner links to itself.
    EXPECT_EQ(g->CornerLinks()[4], 5u); // face 1, corner 1
}

TEST(MeshBuilders, ShapesFaceOutward)
{
    auto box = BuildBoxGeometry(CBox(C3DVector(1, 2, 3), C3DVector(2, 4, 6)), 2);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetFaceCount(), 12u);
    EXPECT_EQ(box->GetVertexCount(), 8u);
    EXPECT_EQ(box->GetNormalCount(), 6u);
    EXPECT_EQ(box->GetFaceTexture(5, 0), 2);
    CBox bounds = box->GetBounds();
    EXPECT_EQ(bounds.m_min.y, 2.0f);
    EXPECT_EQ(bounds.m_max.z, 6.0f);
    C3DVector centre = bounds.GetCenter();

    auto sphere = BuildSphereGeometry(3.0f, 6, 8);
    ASSERT_NE(sphere, nullptr);
    // Six rings of eight segments: the two rings at the poles have one triangle per segment and
    // the four between have two, 16 + 64 = 80.
    EXPECT_EQ(sphere->GetFaceCount(), 2u * 8 * 5);
    EXPECT_NEAR(sphere->GetRadiusAbout(C3DVector()), 3.0f, 1e-5f);

    for (CMeshGeometry* g : {box.get(), sphere.get()})
    {
        // The box lies away from the origin, so outward has to be measured from its own centre.
        C3DVector middle = g == box.get() ? centre : C3DVector();
        for (uint32_t f = 0; f < g->GetFaceCount(); ++f)
        {
            C3DVector c;
            for (uint32_t k = 0; k < 3; ++k)
            {
                C3DVector p;
                g->GetVertexPosition(g->GetFaceVertex(f, k), p);
                c += p * (1.0f / 3.0f);
            }
            // Both shapes are convex, so a face points outward exactly when its normal agrees with
            // the direction from the middle to the face's centroid.
            EXPECT_GT(g->FaceNormals()[f].Dot(c - middle), 0.0f) << f;
            for (uint32_t k = 0; k < 3; ++k)
            {
                C3DVector n;
                g->GetNormal(g->GetFaceCornerNormal(f, k), n);
                EXPECT_GT(n.Dot(g->FaceNormals()[f]), 0.0f) << f;
            }
        }
    }
}

TEST(MeshBuilders, SkinnedBonesGiveEachBoneItsQuadAndItsNamedNode)
{
    // Each position is an offset from the parent bone, and a parent is named by its index in this
    // list.
    const SkinnedBoneSpec bones[] = {
        {"Hips", -1, C3DVector(0, 0, 1)},
        {"Chest", 0, C3DVector(0, 0, 0.5f)},
        {"Arm", 1, C3DVector(0, 0.5f, 0)},
        {"Stray", 7, C3DVector(2, 0, 0)}, // a parent that does not precede it: a root
    };
    SkinnedStrip skinned = BuildSkinnedBones(bones);
    ASSERT_NE(skinned.m_geometry, nullptr);
    EXPECT_EQ(skinned.m_geometry->GetFaceCount(), 8u);
    ASSERT_EQ(skinned.m_geometry->GetVertexCount(), 16u);
    // The offsets added up along the parents: Chest is at 1 + 0.5 = 1.5 in z, and Arm keeps that
    // height and moves 0.5 in y. Stray has no usable parent, so its offset is its position.
    const C3DVector binds[] = {{0, 0, 1}, {0, 0, 1.5f}, {0, 0.5f, 1.5f}, {2, 0, 0}};
    const CSkinWeights* skin = skinned.m_geometry->GetSkin();
    ASSERT_NE(skin, nullptr);
    for (uint32_t v = 0; v < 16; ++v)
    {
        ASSERT_EQ(skin->GetInfluenceCount(v), 1u);
        const SkinInfluence& influence = skin->GetInfluence(v, 0);
        C3DVector p;
        skinned.m_geometry->GetVertexPosition(v, p);
        // The limit applies to the squared distance, so a vertex may be about 0.077 from its bone.
        // The bones are much farther apart, which means a vertex tied to the wrong one fails.
        EXPECT_LT((p - binds[influence.m_bone]).LengthSquared(), 0.006f) << "vertex " << v;
        EXPECT_EQ(influence.m_weight, 1.0f);
    }
    const struct
    {
        const char* m_name;
        int32_t m_parent;
    } expected[] = {{"Hips", -1}, {"Chest", 0}, {"Arm", 1}, {"Stray", -1}};
    ASSERT_EQ(skinned.m_skeleton.m_bones.size(), 4u);
    ASSERT_EQ(skinned.m_skeleton.m_inverseBinds.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        const SkeletonBone& bone = skinned.m_skeleton.m_bones[i];
        EXPECT_STREQ(bone.m_nodeRef.m_name, expected[i].m_name);
        // Node keys start at 1, one above the bone's index.
        EXPECT_EQ(bone.m_nodeRef.m_key, i + 1);
        EXPECT_EQ(bone.m_parent, expected[i].m_parent);
        const C3DVector inverse = skinned.m_skeleton.m_inverseBinds[i].m_position;
        // The bones are not rotated, so the inverse bind is simply the negated position and the
        // sum must vanish.
        EXPECT_LT((inverse + binds[i]).LengthSquared(), 1e-8f) << expected[i].m_name;
    }
    // An empty list gives no geometry at all instead of an empty one, so callers have to test the
    // pointer.
    const SkinnedStrip none = BuildSkinnedBones({});
    EXPECT_EQ(none.m_geometry, nullptr);
    EXPECT_TRUE(none.m_skeleton.m_bones.empty());
}
