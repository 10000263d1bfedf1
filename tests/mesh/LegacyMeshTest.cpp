/*
 * Checks how a mesh record in the old binary layout is turned into the current CShadedMesh model.
 * LegacyMesh holds one field for each part a test may vary, and its Build method writes them out
 * as bytes in the order the reader expects. The tests change a few fields, pass the bytes to
 * ReadMesh or write them to a file for LoadFromFile, then inspect the resulting mesh and the
 * captured log. Successful reads are checked for converted geometry, attach points, radii, flags
 * and warps. Refused reads must fail with a log line, and several tests also check what the mesh
 * holds afterwards.
 */
#include "mesh/ShadedMesh.h"
#include "mesh/VertexWarps.h"

#include "support/TempDir.h"

#include "ShadedMeshTestUtil.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

using namespace meshtest;

namespace
{

// One attach point in the old layout. Build spreads it over two passes: first the transform, type
// and payload of every attach point, then the per-frame flags, with a transform after each flag
// that is set.
struct LegacyAttach
{
    uint32_t m_type = 0;
    Bytes m_payload;
    // Only the x of the position varies, which lets a test tell attach points apart; Build fixes y
    // and z at 2 and 3.
    float m_x = 0.0f;
    bool m_perFrame = false;
};

// A record in the old layout, written field by field in the test.
struct LegacyMesh
{
    // Build writes the channel list from version 54 on, and the stored radii and warp block from
    // 55 on. The default therefore gives a record with both.
    uint32_t m_version = 55;
    uint32_t m_flags = MESH_FLAG_MATERIALS_FILE | MESH_FLAG_COVERAGE_STORED;
    const char* m_name = "Legacy";
    std::vector<C3DVector> m_positions{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    // Indices are written as 16 bits, and a face may name only vertices below the position count.
    // With the default four vertices, index 4 is already out of range.
    std::vector<std::array<uint16_t, 3>> m_faces{{0, 1, 2}, {2, 1, 3}};
    std::vector<C2DVector> m_uvs{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    // Per face: texture, then per corner the coordinate and normal index.
    std::vector<std::array<uint32_t, 7>> m_faceRecords{{0, 0, 0, 1, 0, 2, 0}, {0, 2, 1, 1, 1, 3, 1}};
    // Normal data is written only when this is non-zero and flag 0x400 is set as well; setting
    // just one of them leaves the data out.
    uint32_t m_normalCount = 0;
    // Holds one link per face corner, so the two default faces need six entries. Build writes the
    // vector as it is and does not check its length.
    std::vector<uint32_t> m_cornerLinks;
    std::vector<LegacyAttach> m_attach;
    uint32_t m_subCount = 0;
    uint32_t m_materialCount = 1;
    // Goes into the header independently of m_coverage, so a test that changes one has to keep the
    // other in step.
    uint32_t m_textureCount = 1;
    std::vector<float> m_coverage{2.5f};
    float m_boundingRadius = 99.0f;
    Bytes m_keyTracks;
    std::vector<uint32_t> m_channelFlags;
    // Already serialized channels, appended unchanged. They have to match the non-zero entries of
    // m_channelFlags, in the same order.
    Bytes m_channelRecords;
    bool m_warp = false;
    // The header says 0 coordinates; with faces the reader takes one all the same.
    bool m_zeroUVCount = false;
    // Raw bytes placed after the body, where the records of sub-meshes would begin.
    Bytes m_tail;

    // Positions and normal codes are repeated for every frame. A per-frame attach transform is
    // written once whatever this value is.
    uint32_t m_frames = 1;

    uint32_t FrameCount() const { return m_frames; }

    // Serializes the fields in the fixed order of the old layout. The layout has no section
    // markers, so moving or resizing one write shifts everything behind it. Counts are not
    // cross-checked against the vectors, which lets the tests build records that contradict
    // themselves.
    Bytes Build() const
    {
        ByteBuilder b;
        const uint32_t faces = uint32_t(m_faces.size());
        const uint32_t vertices = uint32_t(m_positions.size());
        b.U32(m_version);
        // The face count lands at byte 4 and the vertex count at byte 8. The test that patches
        // header words depends on these offsets.
        b.U32(faces).U32(vertices).U32(0).U32(0).U32(0).U32(0).U32(0);
        b.Floats({0.5f, 0.5f, 0, 0, 0, 0, 1, 1, 0});
        b.F32(1.5f).F32(m_boundingRadius).U32(m_flags);
        char name[32] = {};
        // Copies at most 31 characters into a zeroed buffer, so the 32-byte name field always ends
        // in a zero.
        std::strncpy(name, m_name, 31);
        b.m_bytes.insert(b.m_bytes.end(), name, name + 32);
        uint32_t words[32] = {};
        // With m_zeroUVCount the header claims 0, yet the coordinates in m_uvs are still written
        // further down.
        words[1] = m_zeroUVCount ? 0 : uint32_t(m_uvs.size());
        words[3] = m_normalCount;
        words[9] = uint32_t(m_attach.size());
        words[16] = m_subCount;
        words[21] = FrameCount();
        words[27] = m_materialCount;
        words[30] = m_textureCount;
        for (uint32_t w : words)
            b.U32(w);

        for (const auto& f : m_faces)
            b.U16(f[0]).U16(f[1]).U16(f[2]);
        for (uint32_t frame = 0; frame < FrameCount(); ++frame)
            for (const C3DVector& p : m_positions)
                b.Floats({p.x, p.y, p.z});
        if (faces != 0)
            for (const auto& r : m_faceRecords)
            {
                // A face record takes ten words: the texture, then coordinate index, normal index
                // and a constant third word for each of the three corners.
                b.U32(r[0]);
                for (int k = 0; k < 3; ++k)
                    b.U32(r[1 + 2 * k]).U32(r[2 + 2 * k]).U32(0xFF00FF00);
            }
        for (const C2DVector& uv : m_uvs)
            b.F32(uv.x).F32(uv.y);
        // Three blocks follow each other: three words per normal, one link per corner, and one
        // 16-bit code per normal and frame. The codes start at 100, so a test can tell them from
        // the indices; code 1 reads back as 101.
        if (m_normalCount != 0 && (m_flags & 0x400))
        {
            for (uint32_t i = 0; i < m_normalCount * 3; ++i)
                b.U32(i);
            for (uint32_t link : m_cornerLinks)
                b.U32(link);
            for (uint32_t i = 0; i < m_normalCount * FrameCount(); ++i)
                b.U16(uint16_t(100 + i));
        }
        for (const LegacyAttach& a : m_attach)
        {
            b.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, a.m_x, 2, 3});
            b.U32(a.m_type).U32(uint32_t(a.m_payload.size())).Append(a.m_payload);
        }
        // A separate pass, because the flags come after all the attach points rather than beside
        // each one.
        for (const LegacyAttach& a : m_attach)
        {
            b.U32(a.m_perFrame ? 1 : 0);
            if (a.m_perFrame)
                b.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9});
        }
        // One zero word per sub-mesh. The sub-mesh records themselves are not written here; a test
        // appends them behind the whole body.
        for (uint32_t i = 0; i < m_subCount; ++i)
            b.U32(0);
        if (m_flags & MESH_FLAG_MATERIALS_FILE)
            b.m_bytes.insert(b.m_bytes.end(), 64, 0xEE);
        if (m_flags & MESH_FLAG_COVERAGE_STORED)
            for (float c : m_coverage)
                b.F32(c);
        if (m_flags & 0x8000)
            b.Append(m_keyTracks);
        // Bone numbers are the attach index plus 10, so attach point 2 must come back with bone 12
        // and cannot be confused with its own index.
        if (m_flags & MESH_FLAG_BONE_INDICES)
            for (size_t i = 0; i < m_attach.size(); ++i)
                b.U32(uint32_t(i + 10));
        if (m_version >= 54)
        {
            // The count is written even when there are no channels, so from version 54 on the list
            // takes at least four bytes.
            b.U32(uint32_t(m_channelFlags.size()));
            for (uint32_t f : m_channelFlags)
                b.U32(f);
            b.Append(m_channelRecords);
        }
        if (m_version >= 55)
        {
            // Seven words of radii and coordinate values, then the warp word: 32 bytes in all.
            // Without a warp or a tail they are the last bytes of the record, which the test with
            // a shortened file relies on.
            b.F32(1.0f / 1.5f).U32(0).F32(0.5f).Floats({0.0117f, 1.5f, 0.0156f, 2.0f});
            b.U32(m_warp ? 1 : 0);
            if (m_warp)
            {
                CWarpParameters warp;
                warp.m_waveSpeed = 3.0f;
                b.Append(Write(warp));
                // The colours follow the warp parameters, one packed value per vertex and not per
                // frame.
                for (size_t i = 0; i < m_positions.size(); ++i)
                    b.U32(0x80402010u);
            }
        }
        b.Append(m_tail);
        return b.m_bytes;
    }
};

class LegacyMeshes : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RegisterMeshGeometry(); }
};

// Builds a 64-byte payload: the name in a 60-byte field padded with zeros, then the key. The name
// must be shorter than 60 characters, since the copy is not bounded and the zero after it ends the
// string.
Bytes NodeRefPayload(const char* name, uint32_t key)
{
    Bytes bytes(60, 0);
    std::memcpy(bytes.data(), name, std::strlen(name));
    ByteBuilder b;
    b.m_bytes = bytes;
    b.U32(key);
    return b.m_bytes;
}

} // namespace

TEST_F(LegacyMeshes, AVersion55RecordBecomesTheCurrentModel)
{
    LegacyMesh legacy;
    // All three have old type 0 and differ in their payload: 64 bytes with a name and key, 4 bytes
    // holding a float, and 12 bytes of filler. The checks below expect a node reference, a pixel
    // size and a generic point, so the type has to come from the payload.
    legacy.m_attach = {{0, NodeRefPayload("Bone01", 9), 1.0f, false},
                       {0, ByteBuilder().F32(32.0f).m_bytes, 2.0f, true},
                       {0, Bytes(12, 0xAB), 3.0f, false}};
    legacy.m_flags |= MESH_FLAG_BONE_INDICES;
    bool ok = false;
    test::LogCapture log;
    auto mesh = ReadMesh(legacy.Build(), ok);
    ASSERT_TRUE(ok) << log.Text();
    EXPECT_STREQ(mesh->GetName(), "Legacy");
    const CMeshGeometry& geometry = *mesh->GetGeometry();
    EXPECT_EQ(geometry.GetFaceCount(), 2u);
    EXPECT_EQ(geometry.Positions()[3], C3DVector(1, 1, 0));
    EXPECT_EQ(geometry.GetFaceVertex(1, 2), 3u);
    C2DVector uv;
    // Corner 2 of face 1 stores coordinate index 3 in the default face records, and entry 3 is (1,
    // 1).
    ASSERT_TRUE(geometry.GetUV(uint32_t(geometry.GetFaceCornerUV(1, 2, 0)), uv, 0));
    EXPECT_EQ(uv, C2DVector(1, 1));
    EXPECT_FALSE(geometry.VertexNormalCodes().empty()) << "computed when the file had none";
    EXPECT_TRUE(log.Contains("Updating Mesh: Computing Vertex Normals...\n"));
    EXPECT_FALSE(log.Contains("Computing Texture Coverage"));

    const CAttachTable& table = mesh->GetAttachTable();
    ASSERT_EQ(table.GetCount(), 3u);
    EXPECT_EQ(table.GetAttachPoint(0)->m_attachType, uint32_t(ATTACH_NODE_REF));
    EXPECT_STREQ(static_cast<CNodeRefAttachPoint*>(table.GetAttachPoint(0))->m_nodeRef.m_name, "Bone01");
    EXPECT_EQ(table.GetAttachPoint(1)->m_attachType, uint32_t(ATTACH_LOD_PIXEL));
    EXPECT_EQ(static_cast<CLODPixelAttach*>(table.GetAttachPoint(1))->m_pixelSize, 32.0f);
    EXPECT_EQ(table.GetAttachPoint(2)->m_attachType, uint32_t(ATTACH_GENERIC));
    EXPECT_EQ(table.GetAttachPoint(2)->m_xform.m_position, C3DVector(3, 2, 3));
    // Only attach point 1 was flagged as per-frame, and the record has one frame, so it gets one
    // transform and attach point 0 gets none.
    EXPECT_EQ(table.GetFrameXForms(1).size(), 1u);
    EXPECT_EQ(table.GetFrameXForms(1)[0].m_position, C3DVector(7, 8, 9));
    EXPECT_TRUE(table.GetFrameXForms(0).empty());
    EXPECT_EQ(table.GetAttachPointBone(2), 12);

    EXPECT_EQ(mesh->GetTextureCoverage(), std::vector<float>{2.5f});
    EXPECT_EQ(mesh->GetMaterialCount(), 1u);
    EXPECT_EQ(mesh->m_boundingRadius, 99.0f) << "version 55 keeps its stored radii";
    EXPECT_EQ(mesh->m_originRadius, 1.5f);
    EXPECT_EQ(mesh->m_maxUV, 2.0f);
    EXPECT_EQ(mesh->m_inverseMaxUV, 0.5f);
    EXPECT_TRUE(mesh->m_flags & SOURCE_FLAG_MESH);
    // The mask leaves out 0x8000 and 0x200000, which old records use, but lets 0x400 through.
    EXPECT_EQ(mesh->m_meshFlags & ~0xAAC005FFu, 0u) << "no old presence bit remains";

    // Saved in the current form, it reads back the same.
    test::TempDir dir;
    const std::string path = dir / "legacy.mesh";
    ASSERT_TRUE(mesh->SaveToFile(path.c_str()));
    EXPECT_EQ(mesh->m_recordVersion, SHADED_MESH_VERSION);
    CShadedMesh loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    // Compares the serialized form of both meshes, so a difference in any field that is saved
    // shows up without being listed here.
    EXPECT_EQ(MeshRecord(loaded), MeshRecord(*mesh));
    EXPECT_EQ(loaded.m_meshFlags, mesh->m_meshFlags);
}

TEST_F(LegacyMeshes, VersionsDecideTheChannelListRadiiAndWarps)
{
    // 53 has neither the channel list nor the stored radii, 54 has the list only, and 55 and 103
    // have both. Each version therefore falls on a different side of the two limits, with 103
    // confirming that higher numbers behave like 55.
    for (uint32_t version : {53u, 54u, 55u, 103u})
    {
        SCOPED_TRACE(version);
        LegacyMesh legacy;
        legacy.m_version = version;
        LegacyAttach warp;
        warp.m_type = ATTACH_STRING;
        const std::string text = "warp in=0.5";
        warp.m_payload.assign(text.begin(), text.end());
        warp.m_payload.push_back(0);
        legacy.m_attach = {warp};
        // Channel 2 with one entry per corner.
        legacy.m_channelFlags = {0, 0, 1};
        {
            auto carrier = MeshOf(
                {Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), Triangle({1, 0, 0}, {0, 1, 0}, {1, 1, 0})});
            CTexCoordChannel* lightmap =
                carrier->GetGeometry()->CreateChannel(2, TEXCOORD_FORMAT_FLOAT, 2, -1);
            // Two faces with three corners give entries 0 to 5, so 5 is the last one.
            lightmap->SetEntryUV(5, C2DVector(0.25f, 0.75f));
            legacy.m_channelRecords = Write(*lightmap);
        }
        if (version < 54)
            legacy.m_channelRecords.clear();
        bool ok = false;
        auto mesh = ReadMesh(legacy.Build(), ok);
        ASSERT_TRUE(ok);
        const CMeshGeometry& geometry = *mesh->GetGeometry();
        EXPECT_EQ(geometry.GetChannel(2) != nullptr, version >= 54);
        if (version < 55)
        {
            EXPECT_NE(mesh->m_boundingRadius, 99.0f) << "recomputed from the geometry";
            // Vertex (1, 1, 0) lies farthest from the origin, at the square root of 2. The
            // header's 1.5 must not survive for these versions.
            EXPECT_FLOAT_EQ(mesh->m_originRadius, std::sqrt(2.0f));
            ASSERT_NE(mesh->GetWarpParameters(), nullptr) << "built from the attach points";
            EXPECT_EQ(geometry.Colors()[0].GetRed(), 127);
        }
        else
        {
            EXPECT_EQ(mesh->m_boundingRadius, 99.0f);
            // The same warp attach point is present here, but from version 55 on the record's own
            // warp word decides, and it is 0.
            EXPECT_EQ(mesh->GetWarpParameters(), nullptr);
        }
        EXPECT_FALSE(mesh->m_meshFlags & MESH_FLAG_WARPED);
    }
}

TEST_F(LegacyMeshes, StoredWarpBlockAndColours)
{
    LegacyMesh legacy;
    legacy.m_warp = true;
    bool ok = false;
    auto mesh = ReadMesh(legacy.Build(), ok);
    ASSERT_TRUE(ok);
    ASSERT_NE(mesh->GetWarpParameters(), nullptr);
    EXPECT_EQ(mesh->GetWarpParameters()->m_waveSpeed, 3.0f);
    ASSERT_EQ(mesh->GetGeometry()->Colors().size(), 4u);
    EXPECT_EQ(mesh->GetGeometry()->Colors()[3].m_value, 0x80402010u);
}

TEST_F(LegacyMeshes, CoordinatesWithoutEntriesOutOfRangeOrNotNumbers)
{
    // No coordinates at all: one entry, every corner on it.
    LegacyMesh none;
    none.m_zeroUVCount = true;
    // The default faces still name coordinates 0 to 3, so all of those indices have to collapse
    // onto the single entry.
    none.m_uvs = {C2DVector(0.25f, 0.5f)};
    bool ok = false;
    auto mesh = ReadMesh(none.Build(), ok);
    ASSERT_TRUE(ok);
    const CTexCoordChannel* channel = mesh->GetGeometry()->GetChannel(0);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetEntryCount(), 1u);
    for (uint32_t f = 0; f < 2; ++f)
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(channel->GetFace(f).m_corners[k], 0);
    C2DVector only;
    ASSERT_TRUE(channel->GetEntryUV(0, only));
    EXPECT_EQ(only, C2DVector(0.25f, 0.5f));

    LegacyMesh odd;
    // Corner 1 of face 1 names coordinate 77 while only four exist.
    odd.m_faceRecords[1] = {0, 2, 0, 77, 0, 3, 0};
    // Only x is not a number. It must become 0 while y keeps its 0.5, so the two components are
    // repaired separately.
    odd.m_uvs[1] = C2DVector(std::nanf(""), 0.5f);
    mesh = ReadMesh(odd.Build(), ok);
    ASSERT_TRUE(ok);
    channel = mesh->GetGeometry()->GetChannel(0);
    EXPECT_EQ(channel->GetFace(1).m_corners[1], 0) << "an index not below U becomes 0";
    C2DVector uv;
    ASSERT_TRUE(channel->GetEntryUV(1, uv));
    EXPECT_EQ(uv, C2DVector(0, 0.5f));
}

TEST_F(LegacyMeshes, CornerLinksAreRewrittenUnlessAlreadyEncoded)
{
    for (bool encoded : {false, true})
    {
        SCOPED_TRACE(encoded);
        LegacyMesh legacy;
        legacy.m_normalCount = 2;
        legacy.m_flags |= 0x400 | (encoded ? 0x200000u : 0u);
        legacy.m_cornerLinks = {0, 1, 2, 3, 4, 5};
        bool ok = false;
        auto mesh = ReadMesh(legacy.Build(), ok);
        ASSERT_TRUE(ok);
        CMeshGeometry& geometry = *mesh->GetGeometry();
        // An old link counts three corners per face, the current one four. Link 3 is face 1,
        // corner 0, and becomes 1 * 4 + 0 = 4; link 5 becomes 6. Links of face 0 stay the same.
        // With 0x200000 set the links are already in the current form and must not be converted
        // twice.
        const std::vector<uint32_t> expected =
            encoded ? std::vector<uint32_t>{0, 1, 2, 3, 4, 5} : std::vector<uint32_t>{0, 1, 2, 4, 5, 6};
        EXPECT_EQ(geometry.CornerLinks(), expected);
        EXPECT_EQ(geometry.NormalCodes()[1], 101);
        EXPECT_EQ(geometry.NormalRecords()[5], 5u);
        EXPECT_EQ(geometry.GetFaceCornerNormal(1, 1), 1u);
        EXPECT_FALSE(mesh->m_meshFlags & 0x200000) << "masked after the read";
    }
}

TEST_F(LegacyMeshes, AFailingKeyTrackRecordFailsTheRead)
{
    LegacyMesh legacy;
    legacy.m_flags |= 0x8000;
    legacy.m_keyTracks = ByteBuilder().U32(1).U32(1).U32(5).m_bytes;
    legacy.m_keyTracks.insert(legacy.m_keyTracks.end(), 300, 0);
    test::LogCapture log;
    // Starts as true so that the check passes only if ReadMesh itself reports the failure.
    bool ok = true;
    ReadMesh(legacy.Build(), ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("key tracks"));
}

TEST_F(LegacyMeshes, MaterialsKeptInlineAreRefused)
{
    LegacyMesh legacy;
    legacy.m_flags &= ~MESH_FLAG_MATERIALS_FILE;
    test::LogCapture log;
    bool ok = true;
    ReadMesh(legacy.Build(), ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("keeps its 1 materials inline"));

    // The flag is still cleared here; only the material count has changed, which shows that the
    // refusal depends on both.
    legacy.m_materialCount = 0;
    ReadMesh(legacy.Build(), ok);
    EXPECT_TRUE(ok) << "without materials the flag is not needed";
}

TEST_F(LegacyMeshes, SubMeshesFollowTheBody)
{
    LegacyMesh child;
    child.m_name = "Child";
    LegacyMesh root;
    root.m_attach = {{0, Bytes(), 0.0f, false}};
    root.m_subCount = 1;
    // The child's complete record, header included, goes directly behind the root's body. The root
    // has announced it through m_subCount.
    Bytes bytes = root.Build();
    const Bytes childBytes = child.Build();
    bytes.insert(bytes.end(), childBytes.begin(), childBytes.end());
    bool ok = false;
    auto mesh = ReadMesh(bytes, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
    EXPECT_STREQ(mesh->GetSubMesh(0)->GetName(), "Child");
    EXPECT_EQ(mesh->GetSubMesh(0)->GetRoot(), mesh.get());
    EXPECT_TRUE(mesh->GetSubMesh(0)->GetTextureCoverage().size() == 1);
}

TEST_F(LegacyMeshes, CutAndHostileRecordsFailWithALogLine)
{
    LegacyMesh legacy;
    // Attach points, normals and a warp block are all switched on so that the cuts below also fall
    // inside these optional parts.
    legacy.m_attach = {{0, NodeRefPayload("Bone01", 9), 1.0f, true}};
    legacy.m_normalCount = 2;
    legacy.m_flags |= 0x400;
    legacy.m_cornerLinks = {0, 1, 2, 3, 4, 5};
    legacy.m_warp = true;
    const Bytes bytes = legacy.Build();
    // Tries every proper prefix, from no bytes at all to one byte short. The complete record is
    // left out because it is not a cut one.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        test::LogCapture log;
        bool ok = true;
        ReadMesh(bytes, ok, length);
        EXPECT_FALSE(ok) << "cut at " << length;
        EXPECT_FALSE(log.Text().empty()) << "cut at " << length;
    }

    // Header words: F, V at 4 and 8; U, N, A, sub-meshes, R, materials, textures among the 32 words.
    const size_t words = 4 + 28 + 36 + 12 + 32;
    const size_t offsets[] = {4,
                              8,
                              words + 4 * 1,
                              words + 4 * 3,
                              words + 4 * 9,
                              words + 4 * 16,
                              words + 4 * 21,
                              words + 4 * 27,
                              words + 4 * 30};
    for (size_t at : offsets)
        for (uint32_t value : {0x7FFFFFFFu, 0xFFFFFFFFu, 70000u})
        {
            SCOPED_TRACE(testing::Message() << "offset " << at << " value " << value);
            Bytes hostile = bytes;
            PatchU32(hostile, at, value);
            test::LogCapture log;
            bool ok = true;
            ReadMesh(hostile, ok);
            EXPECT_FALSE(ok);
            EXPECT_FALSE(log.Text().empty());
        }

    // A face naming a vertex that does not exist.
    LegacyMesh bad;
    bad.m_faces[1] = {2, 1, 4};
    test::LogCapture log;
    bool ok = true;
    ReadMesh(bad.Build(), ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("names vertex 4 of 4"));
}

TEST_F(LegacyMeshes, ARefusedRecordLeavesTheMeshEmptyAndLoadsNoMaterials)
{
    // One refused record, with the log line that shows at which point the read stopped. The
    // material count is large in each case, so a reader that went after materials too early would
    // leave traces in the log.
    struct Case
    {
        const char* name;
        uint32_t materials;
        bool bBadFace;
        size_t cut; // bytes dropped from the end
        const char* line;
        // Other than 1: one vertex and no faces, its position stored for every frame.
        uint32_t frames = 1;
    };
    // Dropping 30 bytes leaves 2 of the final 32, so the third record ends inside its radii. In
    // the last case 65537 frames of one 12-byte position are really present, so the refusal has to
    // come from the frame limit and not from running out of data.
    const Case cases[] = {
        {"materials beyond any count", 0xFFFFFFFFu, false, 0, "materials, more than it can hold"},
        {"a face naming a missing vertex", 0xFFFFu, true, 0, "names vertex 4 of 4"},
        {"cut after its attach points", 0xFFFFu, false, 30, "ends inside its radii"},
        {"frames beyond the limit, every position there", 0xFFFFu, false, 0, "claims 65537 frames", 65537},
    };
    test::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LegacyMesh legacy;
        legacy.m_attach = {{0, NodeRefPayload("Bone01", 9), 1.0f, true}};
        legacy.m_materialCount = c.materials;
        if (c.bBadFace)
            legacy.m_faces[1] = {2, 1, 4};
        // A single vertex keeps the file small, at about 786 KB of positions. The faces go too,
        // since they would name vertices that are no longer there.
        if (c.frames != 1)
        {
            legacy.m_positions = {{0, 0, 0}};
            legacy.m_faces.clear();
            legacy.m_faceRecords.clear();
            legacy.m_frames = c.frames;
        }
        Bytes bytes = legacy.Build();
        bytes.resize(bytes.size() - c.cut);
        const std::string path = dir.WriteFile("old.mesh", std::string(bytes.begin(), bytes.end()));

        test::LogCapture log;
        CShadedMesh mesh;
        EXPECT_FALSE(mesh.LoadFromFile(path.c_str()));
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        // A failed material load would log this text, so its absence shows that the record was
        // refused before materials were tried.
        EXPECT_FALSE(log.Contains("could not be loaded")) << "no material is looked for";
        EXPECT_EQ(mesh.GetMaterialCount(), 0u);
        EXPECT_EQ(mesh.GetGeometryBuffer(), nullptr);
        EXPECT_EQ(mesh.GetAttachTable().GetCount(), 0u);
        EXPECT_EQ(mesh.GetSubMeshCount(), 0u);
        EXPECT_EQ(mesh.GetTextureCoverage().size(), 0u);
    }
}

TEST_F(LegacyMeshes, ASharedMaterialsFlagInTheRecordIsNotTaken)
{
    LegacyMesh legacy;
    legacy.m_flags |= MESH_FLAG_SHARED_MATERIALS;
    bool ok = false;
    auto mesh = ReadMesh(legacy.Build(), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(mesh->m_meshFlags & MESH_FLAG_SHARED_MATERIALS, 0u);
}

TEST_F(LegacyMeshes, NormalsWithoutFramesAreRefused)
{
    LegacyMesh legacy;
    legacy.m_positions.clear();
    legacy.m_faces.clear();
    legacy.m_faceRecords.clear();
    legacy.m_uvs.clear();
    // With no frames Build writes the normal records but no codes, since two normals times zero
    // frames is zero.
    legacy.m_frames = 0;
    legacy.m_normalCount = 2;
    legacy.m_flags |= 0x400;
    test::LogCapture log;
    bool ok = true;
    auto mesh = ReadMesh(legacy.Build(), ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("normals without frames")) << log.Text();
    EXPECT_EQ(mesh->GetGeometryBuffer(), nullptr);

    // Without the normals the same record reads.
    legacy.m_normalCount = 0;
    ReadMesh(legacy.Build(), ok);
    EXPECT_TRUE(ok);
}

TEST_F(LegacyMeshes, SubMeshesAreMadeOnlyAsTheirRecordsAreRead)
{
    constexpr uint32_t CLAIMED = 100000;
    LegacyMesh legacy;
    // Build also writes one zero word per claimed sub-mesh, so the body itself is consistent with
    // the count and the read gets as far as the first child.
    legacy.m_subCount = CLAIMED;
    // Room for every claimed record by the count's own measure, none of it a record.
    legacy.m_tail.assign(size_t(CLAIMED) * 4, 0xFF);
    test::LogCapture log;
    bool ok = true;
    auto mesh = ReadMesh(legacy.Build(), ok);
    EXPECT_FALSE(ok);
    // The first child starts with 0xFFFFFFFF as its version and cannot be read. At most that one
    // may have been created, not 100000 in advance, and a slot that exists must not be null.
    EXPECT_LE(mesh->GetSubMeshCount(), 1u);
    for (uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
        EXPECT_NE(mesh->GetSubMesh(i), nullptr);
}
