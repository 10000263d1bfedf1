/*
 * Builds small meshes by hand, or takes sample ones, and checks what is derived from them: the
 * face tree, the boxes of the sections and the texture coverage. GetFaceBSP computes the tree at
 * the time of the call, so materials and corner positions have to be in place first, and the flag
 * byte of each face is then compared with the edges and corners the test laid out. Further tests
 * write the tree to bytes and read it back, including records that must be refused. The coverage
 * tests run ComputeTextureCoverage and then use its result, kept on the root mesh, to pick a
 * texture level.
 */
#include "anim/KeyTracks.h"
#include "core/IOStream.h"
#include "image/Material.h"
#include "support/TempDir.h"

#include "ShadedMeshTestUtil.h"

#include <gtest/gtest.h>

#include <bit>

using namespace meshtest;

namespace
{

// The edge numbered k runs from corner k to corner (k + 1) % 3, the numbering EdgeCorner returns,
// so the two can be combined directly. k must stay within 0 to 2.
constexpr uint8_t HARD(uint32_t k)
{
    return uint8_t(FACE_FLAG_HARD_EDGE0 << k);
}
constexpr uint8_t FIRST(uint32_t k)
{
    return uint8_t(FACE_FLAG_FIRST_CORNER0 << k);
}

// The corner of the face whose edge runs between the two positions.
uint32_t EdgeCorner(const CShadedMesh& mesh, uint32_t face, C3DVector a, C3DVector b)
{
    // Compares positions and not vertex numbers, because two faces may hold the same corner as
    // separate vertices. Both directions are accepted, since neighbours with the same winding run
    // along their shared edge in opposite directions.
    const CMeshGeometry& g = *mesh.GetGeometry();
    for (uint32_t k = 0; k < 3; ++k)
    {
        C3DVector p = g.Positions()[g.GetFaceVertex(face, k)];
        C3DVector q = g.Positions()[g.GetFaceVertex(face, (k + 1) % 3)];
        if ((p == a && q == b) || (p == b && q == a))
            return k;
    }
    // ADD_FAILURE does not leave the function, so a corner number still has to be returned. The
    // test is already marked as failed by then.
    ADD_FAILURE() << "no such edge";
    return 0;
}

// Asking for the tree is what builds it. If there is none, the failure is recorded and an empty
// static tree stands in, so that callers have a valid reference and an ASSERT on m_count can end
// the test.
const CFaceBSP& Tree(CShadedMesh& mesh)
{
    CFaceBSP* tree = mesh.GetFaceBSP();
    EXPECT_NE(tree, nullptr);
    static CFaceBSP none;
    return tree ? *tree : none;
}

} // namespace

TEST(FaceTree, ALoneTriangleHasEveryEdgeHardAndEveryCornerFirst)
{
    auto mesh = MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0})});
    // The capture has to exist before Tree() is called, because the message is logged during the
    // build.
    test::LogCapture log;
    const CFaceBSP& tree = Tree(*mesh);
    EXPECT_TRUE(log.Contains("Calculating BSP data for mesh , node Soup\n"));
    EXPECT_EQ(tree.m_version, 3u);
    ASSERT_EQ(tree.m_count, 1u);
    EXPECT_EQ(tree.m_faceFlags[0], 0xFD);
    EXPECT_TRUE(mesh->m_meshFlags & MESH_FLAG_FACE_TREE);
    mesh->FreeFaceBSP();
    // Looks through GetExistingFaceBSP, as GetFaceBSP would compute a new tree and hide that the
    // old one is gone. The reference taken above must not be used from here on.
    EXPECT_EQ(mesh->GetExistingFaceBSP(), nullptr);
    EXPECT_FALSE(mesh->m_meshFlags & MESH_FLAG_FACE_TREE);
}

TEST(FaceTree, FlatNeighboursShareASoftEdgeAndARidgeIsHardOnTheFirstFace)
{
    // Wound so that the face normal (p2 - p0) x (p1 - p0) points up.
    const C3DVector a(0, 0, 0), b(0, 1, 0), c(1, 0, 0);
    // The three heights give a flat pair, a ridge and a valley. The second face's normal is (-z,
    // -z, 1): at -0.5 it leans away from the first face, at 0.5 toward it. Only the ridge is
    // expected to be hard.
    for (float z : {0.0f, -0.5f, 0.5f})
    {
        SCOPED_TRACE(z);
        const C3DVector d(1, 1, z);
        auto mesh = MeshOf({Triangle(a, b, c), Triangle(c, b, d)});
        const CFaceBSP& tree = Tree(*mesh);
        ASSERT_EQ(tree.m_count, 2u);
        // The shared edge has a different number in each face: b to c is edge 1 of (a, b, c),
        // while c to b is edge 0 of (c, b, d).
        const uint32_t k0 = EdgeCorner(*mesh, 0, b, c);
        const uint32_t k1 = EdgeCorner(*mesh, 1, b, c);
        const bool ridge = z < 0.0f; // folded down, away from the front of the faces
        EXPECT_EQ((tree.m_faceFlags[0] & HARD(k0)) != 0, ridge);
        EXPECT_EQ(tree.m_faceFlags[1] & HARD(k1), 0) << "marked on the first face only";
        // Corners 0 and 1 of the second face (c and b) were used first by the first face.
        EXPECT_EQ(tree.m_faceFlags[1] & (FIRST(0) | FIRST(1) | FIRST(2)), FIRST(2));
    }
}

TEST(FaceTree, DuplicatedCornersWeldWithinTheWeldDistance)
{
    // One gap on each side of the weld distance, which the checks below place between 0.001 and
    // 0.003.
    for (float gap : {0.001f, 0.003f})
    {
        SCOPED_TRACE(gap);
        const C3DVector a(0, 0, 0), b(0, 1, 0), c(1, 0, 0), d(1, 1, 0);
        const C3DVector b2(0, 1 + gap, 0), c2(1 + gap, 0, 0);
        auto mesh = MeshOf({Triangle(a, b, c), Triangle(c2, b2, d)});
        // Six vertices show that the mesh itself merged nothing, so a soft edge below can come
        // only from the tree's own welding.
        ASSERT_EQ(mesh->GetGeometry()->GetVertexCount(), 6u);
        const CFaceBSP& tree = Tree(*mesh);
        const bool welded = gap < 0.002f;
        // Unwelded, the two sides are separate open edges and each face marks its own. Welded,
        // they become one edge between coplanar faces, which neither marks.
        EXPECT_EQ((tree.m_faceFlags[0] & HARD(EdgeCorner(*mesh, 0, b, c))) != 0, !welded);
        EXPECT_EQ((tree.m_faceFlags[1] & HARD(EdgeCorner(*mesh, 1, b2, c2))) != 0, !welded);
        const uint8_t firsts = tree.m_faceFlags[1] & (FIRST(0) | FIRST(1) | FIRST(2));
        // When welded, c2 and b2 count as corners the first face has already used, leaving only d
        // as new. Otherwise all three are new.
        EXPECT_EQ(firsts, welded ? FIRST(2) : FIRST(0) | FIRST(1) | FIRST(2));
    }
}

TEST(FaceTree, AnEdgeOfThreeFacesIsHardOnTheLowestFace)
{
    const C3DVector a(0, 0, 0), b(0, 1, 0);
    // The first two faces lie in one plane with the same normal, so alone they would share a soft
    // edge. The upright third face makes the edge hard, and the mark goes to face 0 only.
    auto mesh = MeshOf({Triangle(a, b, {1, 0, 0}), Triangle(b, a, {-1, 0, 0}), Triangle(a, b, {0, 0, 1})});
    const CFaceBSP& tree = Tree(*mesh);
    EXPECT_TRUE(tree.m_faceFlags[0] & HARD(EdgeCorner(*mesh, 0, a, b)));
    EXPECT_FALSE(tree.m_faceFlags[1] & HARD(EdgeCorner(*mesh, 1, a, b)));
    EXPECT_FALSE(tree.m_faceFlags[2] & HARD(EdgeCorner(*mesh, 2, a, b)));
}

TEST(FaceTree, TwoSidedMaterialsMakeTheirEdgesHard)
{
    const C3DVector a(0, 0, 0), b(0, 1, 0), c(1, 0, 0), d(1, 1, 0);
    auto mesh = MeshOf({Triangle(a, b, c), Triangle(c, b, d)});
    CMaterial* material = BuildCheckerMaterial("two", 8, CColor(1, 1, 1), CColor(2, 2, 2));
    // This is the flat pair whose edge is soft with ordinary materials, so the hard edge below
    // comes from this flag. It is set before Tree() because the face flags are worked out during
    // the build.
    material->m_materialFlags |= MATERIAL_TWO_SIDED;
    mesh->SetMaterials({material});
    const CFaceBSP& tree = Tree(*mesh);
    EXPECT_TRUE(tree.m_faceFlags[0] & FACE_FLAG_TWO_SIDED);
    EXPECT_TRUE(tree.m_faceFlags[0] & HARD(EdgeCorner(*mesh, 0, b, c)));
}

TEST(FaceTree, OrderAndRankAreInverseAndTheRecordRoundTrips)
{
    auto mesh = BuildSampleSphereMesh();
    CFaceBSP& tree = *mesh->GetFaceBSP();
    ASSERT_EQ(tree.m_count, mesh->GetGeometry()->GetFaceCount());
    // m_order leads from a place in the tree to a face and m_rank leads back. Passing for each i
    // also proves that no face is listed twice, since one rank cannot equal two places.
    for (uint32_t i = 0; i < tree.m_count; ++i)
        EXPECT_EQ(tree.m_rank[tree.m_order[i]], i);
    // Every edge of a convex sphere is a ridge, marked hard on exactly one face, except the
    // diagonals of its flat latitude quads (12 segments x 6 inner rings).
    size_t hard = 0;
    for (uint8_t flags : tree.m_faceFlags)
        hard += std::popcount(uint32_t(flags & (HARD(0) | HARD(1) | HARD(2))));
    // A closed mesh of N triangles has 3N sides, two to an edge, hence 3N / 2 edges. Taking off
    // the 72 flat diagonals leaves the ridges; marking both faces of a ridge would count it twice.
    EXPECT_EQ(hard, size_t(tree.m_count) * 3 / 2 - 12 * 6);

    const Bytes bytes = Write(tree);
    // Eight bytes come before the tables and each face adds nine, so a tree of two faces would
    // take 26 bytes.
    ASSERT_EQ(bytes.size(), 8 + 9 * size_t(tree.m_count));
    Reader reader(bytes);
    CFaceBSP read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    EXPECT_EQ(read.m_order, tree.m_order);
    EXPECT_EQ(read.m_rank, tree.m_rank);
    EXPECT_EQ(read.m_faceFlags, tree.m_faceFlags);

    // Order entries outside the tree are refused.
    Bytes bad = bytes;
    // Byte 8 is where the first order entry starts. Faces are numbered from 0 to m_count - 1, so
    // m_count is the smallest value that is out of range.
    PatchU32(bad, 8, tree.m_count);
    Reader badReader(bad);
    EXPECT_FALSE(CFaceBSP().Serialize(badReader.m_stream, false));
}

TEST(FaceTree, Version1IsSkippedAndFails)
{
    ByteBuilder bytes;
    bytes.U32(1).U32(2);
    for (int i = 0; i < 10; ++i)
        bytes.m_bytes.push_back(uint8_t(i));
    // A marker behind the old record. The failed read must still consume exactly 4 + 4 + 10 = 18
    // bytes, or the next value read would not be this one.
    bytes.U32(0xABCD);
    Reader reader(bytes.m_bytes);
    test::LogCapture log;
    CFaceBSP tree;
    EXPECT_FALSE(tree.Serialize(reader.m_stream, false));
    EXPECT_TRUE(log.Contains("Loading old version of BSP data.\n"));
    uint32_t next = 0;
    ASSERT_EQ(reader.m_stream.Read(&next, 4, 1), 1u);
    EXPECT_EQ(next, 0xABCDu) << "the old data was passed over";
    EXPECT_EQ(tree.m_count, 0u);

    // The old version is refused for writing as well as for reading.
    tree.m_version = 1;
    CMemoryIOStream writer;
    EXPECT_FALSE(tree.Serialize(writer, true));
}

TEST(FaceTree, NoTreeWithoutFaces)
{
    CShadedMesh empty;
    EXPECT_EQ(empty.GetFaceBSP(), nullptr);
}

TEST(SectionBoxes, OneUnionBoxPerSectionThroughTheTree)
{
    auto root = BuildSampleAttachMesh(nullptr);
    root->ComputeSectionBoxes(true);
    const CMeshGeometry& geometry = *root->GetGeometry();
    ASSERT_EQ(root->GetSectionBoxes().size(), geometry.GetSectionCount());
    // The union starts from a real box, so the corners of a default CBox cannot widen it. Adding
    // the first box again in the loop changes nothing.
    CBox all = root->GetSectionBoxes()[0];
    for (const CBox& box : root->GetSectionBoxes())
        all.AddBox(box);
    EXPECT_EQ(all.m_min, C3DVector(-1, -1, -1));
    EXPECT_EQ(all.m_max, C3DVector(1, 1, 1));
    EXPECT_FALSE(root->GetSubMesh(0)->GetSectionBoxes().empty());
    // Passing false drops the boxes, again for the sub-meshes too.
    root->ComputeSectionBoxes(false);
    EXPECT_TRUE(root->GetSectionBoxes().empty());
    EXPECT_TRUE(root->GetSubMesh(0)->GetSectionBoxes().empty());
}

TEST(TextureCoverage, LargestWorldToTextureRatioPerTexture)
{
    // Texture 0 stretched twice as far in x as its coordinates; texture 2 used by no face.
    MeshTriangle stretched = Triangle({0, 0, 0}, {0, 1, 0}, {2, 0, 0}, 0);
    // The edge from corner 0 to corner 2 is 2 units long and now spans 1 in u, which gives the
    // ratio 2 / 1 = 2 expected for texture 0.
    stretched.m_uvs[2] = C2DVector(1, 0);
    auto mesh = MeshOf({stretched, Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 1)}, 3);
    // The coverage table gets one entry for each of these, even for a texture no face uses; that
    // entry stays 0 and draws the warning.
    mesh->m_textureCount = 3;
    test::LogCapture log;
    mesh->ComputeTextureCoverage();
    ASSERT_EQ(mesh->GetTextureCoverage().size(), 3u);
    EXPECT_FLOAT_EQ(mesh->GetTextureCoverage()[0], 2.0f);
    EXPECT_FLOAT_EQ(mesh->GetTextureCoverage()[1], 1.0f);
    EXPECT_EQ(mesh->GetTextureCoverage()[2], 0.0f);
    EXPECT_TRUE(mesh->m_meshFlags & MESH_FLAG_COVERAGE_STORED);
    EXPECT_TRUE(log.Contains("Warning: Texture Coverage Suspicious Value (#2 = 0.000000)\n"));
    EXPECT_FALSE(log.Contains("(#0"));
}

TEST(TextureCoverage, SubMeshesForwardToTheRootAndMatrixKeysScale)
{
    auto root = MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0})});
    root->m_textureCount = 1;
    root->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
    auto sub = MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0})});
    auto tracks = std::make_unique<CNodeKeyTracksArray>();
    auto track = std::make_unique<CNodeKeyTracks>();
    CMatrixKey key;
    // Only the x row is changed, to three times unit length. The sub-mesh's edge along x then
    // measures 3 units per repeat against 1 in the root, and the larger ratio wins.
    key.m_matrix.m_rows[0] = C3DVector(3, 0, 0);
    track->m_matrixKeys.push_back(key);
    tracks->m_records.push_back(std::move(track));
    sub->SetKeyTracks(std::move(tracks));
    CShadedMesh* child = root->AddSubMesh(std::move(sub), 0);
    // Called on the child on purpose: the work is handed up, so the result appears in the root's
    // table and the child's stays empty.
    child->ComputeTextureCoverage();
    ASSERT_EQ(root->GetTextureCoverage().size(), 1u);
    EXPECT_FLOAT_EQ(root->GetTextureCoverage()[0], 3.0f);
    EXPECT_TRUE(child->GetTextureCoverage().empty());
}

TEST(TextureCoverage, SampleFaceColorPicksTheLevelByCoverage)
{
    // Coverage 1 world unit per repeat of a 16-texel checker whose colour changes every 4 texels.
    auto mesh = MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0})});
    CMaterial* material = BuildCheckerMaterial("c", 16, CColor(255, 0, 0), CColor(0, 0, 255));
    mesh->SetMaterials({material});
    mesh->m_textureCount = 1;
    mesh->ComputeTextureCoverage();
    ASSERT_FLOAT_EQ(mesh->GetTextureCoverage()[0], 1.0f);
    const CTextureBitmap* bitmap = material->GetPrimaryBitmap();
    // A 16-texel texture halves through 16, 8, 4, 2 and 1, so level 4 is the single-texel one used
    // below.
    ASSERT_GE(bitmap->GetLevelCount(), 5u);

    EXPECT_EQ(mesh->SampleFaceColor(0, 0.1f, 0.1f, false, 0.0f).m_value, 0xFFFFFFFFu);
    // Texel size 0 samples level 0, so the colour is exactly the checker's.
    const uint32_t level0 = mesh->SampleFaceColor(0, 0.01f, 0.01f, true, 0.0f).m_value;
    // At level 0 a step of 0.01 is 0.16 of a texel, so the slightly different coordinates given
    // here still fall in the same checker square.
    EXPECT_EQ(level0, material->SampleTexture(0.0f, 0.01f, 0));
    // A texel as large as the coverage asks for the 1-texel level.
    const uint32_t smallest = mesh->SampleFaceColor(0, 0.01f, 0.01f, true, 1.0f).m_value;
    EXPECT_EQ(smallest, material->SampleTexture(0.0f, 0.01f, 4));
    // Texel size 0.25: n = 4 -> level log2(16) - 2 = 2.
    EXPECT_EQ(mesh->SampleFaceColor(0, 0.01f, 0.01f, true, 0.25f).m_value,
              material->SampleTexture(0.0f, 0.01f, 2));

    // A mesh without geometry or materials answers opaque white, even when sampling is asked for.
    CShadedMesh bare;
    EXPECT_EQ(bare.SampleFaceColor(0, 0, 0, true, 1.0f).m_value, 0xFFFFFFFFu);
}
