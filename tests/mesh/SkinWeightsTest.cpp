/*
 * Exercises the skinning data of a mesh: packing a vertex's influences into blend words, building
 * bone palettes for sections, splitting faces by a bone limit, and writing and reading skins,
 * palettes and skeletons. Influences sit in one flat list that an offset array divides among the
 * vertices; a section names a palette, and the slot of a bone in it gives the packed index. Small
 * geometries are assembled by handing over a skin, palettes and sections. The record tests read
 * back good or damaged bytes, then check the result, the log and the object left behind.
 */
#include "MeshTestUtil.h"

#include "mesh/MeshBuilders.h"
#include "mesh/SkinWeights.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace meshtest;

namespace
{

// One face over vertices 0..2; vertex 0 carries the influences, vertices 1 and 2 none. One section
// using palette 0.
std::unique_ptr<CMeshGeometry> BlendGeometry(const std::vector<std::pair<uint16_t, float>>& influences,
                                             std::vector<std::vector<int32_t>> palettes,
                                             uint32_t sectionPalette = 0)
{
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    auto skin = std::make_unique<CSkinWeights>();
    skin->m_vertexCount = 3;
    skin->m_boneCount = 10;
    skin->m_skeletonBoneCount = 10;
    for (auto [bone, weight] : influences)
    {
        SkinInfluence influence;
        influence.m_bone = bone;
        influence.m_weight = weight;
        skin->m_influences.push_back(influence);
    }
    uint16_t count = uint16_t(influences.size());
    // Offsets have one more entry than there are vertices: vertex v owns influences m_first[v] up
    // to, but not including, m_first[v + 1]. Two influences give {0, 2, 2, 2}, which leaves
    // vertices 1 and 2 empty.
    skin->m_first = {0, count, count, count};
    g->SetSkin(std::move(skin));
    auto blocks = std::make_unique<CBonePalettes>();
    // The width comes from the first palette, so the palettes passed in should be of equal length.
    // It has to be taken before the move on the next line leaves nothing to measure.
    blocks->m_paletteSize = uint32_t(palettes.empty() ? 0 : palettes[0].size());
    blocks->m_palettes = std::move(palettes);
    blocks->m_sectionPalettes = {sectionPalette};
    g->SetBonePalettes(std::move(blocks));
    auto sections = std::make_unique<CGeometrySections>();
    // Section s covers faces m_firstFaces[s] up to m_firstFaces[s + 1], so {0, 1} is a single
    // section holding face 0.
    sections->m_firstFaces = {0, 1};
    g->SetSections(std::move(sections));
    return g;
}

// Composed and inverted transforms pick up rounding error, so components are compared within a
// tolerance. EXPECT_NEAR does not stop at the first miss, so one call can report several wrong
// components.
void ExpectXFormNear(const CXForm& a, const CXForm& b, float tolerance = 1e-5f)
{
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.m_orientation.m_rows[row][c], b.m_orientation.m_rows[row][c], tolerance);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(a.m_position[c], b.m_position[c], tolerance);
}

} // namespace

// The first influence goes to bits 16 to 23, the second to 8 to 15, the third to 0 to 7 and the
// fourth to 24 to 31. An index byte holds three times the palette slot, so slot 2 is stored as 6.
// Weights are divided by their sum and scaled to 255, fractions are dropped, and the last
// influence takes what is left.
TEST(SkinWeights, VertexBlendPacking)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint16_t, float>> influences;
        uint32_t count, weights, indices;
    };
    // For the half and quarters, 127.5 and 63.75 are cut to 127 and 63, and the last byte gets 255
    // - 127 - 63 = 65, or 0x41. Of five influences the first four count, even though the fifth is
    // the heaviest: 102, 76 and 51 leave 26, or 0x1A, for the top byte. A zero sum gives zero
    // weights but still reports two influences and their slots.
    const Case cases[] = {
        {"one of 0.3", {{6, 0.3f}}, 1, 0x00FF0000, 0x00030000},
        {"three equal", {{5, 1.0f}, {6, 1.0f}, {7, 1.0f}}, 3, 0x00555555, 0x00000306},
        {"half and quarters", {{5, 0.5f}, {6, 0.25f}, {7, 0.25f}}, 3, 0x007F3F41, 0x00000306},
        {"five influences",
         {{5, 0.4f}, {6, 0.3f}, {7, 0.2f}, {8, 0.1f}, {9, 0.5f}},
         4,
         0x1A664C33,
         0x09000306},
        {"zero sum", {{5, 0.0f}, {6, 0.0f}}, 2, 0, 0x00000300},
    };
    for (const Case& c : cases)
    {
        auto g = BlendGeometry(c.influences, {{5, 6, 7, 8}});
        // Starting at 1 shows that the call overwrites both outputs even when the result is 0.
        uint32_t weights = 1, indices = 1;
        EXPECT_EQ(g->GetVertexBlend(0, 0, weights, indices), c.count) << c.name;
        EXPECT_EQ(weights, c.weights) << c.name << std::hex << " " << weights;
        EXPECT_EQ(indices, c.indices) << c.name << std::hex << " " << indices;
    }

    auto g = BlendGeometry({{5, 1.0f}}, {{5}});
    uint32_t weights = 1, indices = 1;
    // Vertex 1 has no influences, so the count and both words come back as 0. The geometry without
    // a skin below also answers 0, so callers need not check for a skin first.
    EXPECT_EQ(g->GetVertexBlend(1, 0, weights, indices), 0u);
    EXPECT_EQ(weights, 0u);
    EXPECT_EQ(indices, 0u);
    auto unskinned = MakeGeometry({{0, 0, 0}}, {});
    EXPECT_EQ(unskinned->GetVertexBlend(0, 0, weights, indices), 0u);
    EXPECT_EQ(unskinned->GetBoneCount(), 0u);
    EXPECT_EQ(g->GetBoneCount(), 10u);
}

// A bone missing from the section's palette is looked for in the others. Bone 7 is found in slot 1
// of palette 1, and that slot is returned although palette 0 was asked for; the log line is the
// one sign that it belongs elsewhere. A bone held by no palette gives -1.
TEST(SkinWeights, PaletteSlotsMismatchAndMissingBones)
{
    // Bone 7 is not in the section's palette 0 but in palette 1.
    auto g = BlendGeometry({{7, 1.0f}}, {{5, 6}, {9, 7}});
    test::LogCapture log;
    EXPECT_EQ(g->GetBonePalettes()->FindBoneSlot(7, 0), 1);
    EXPECT_EQ(log.Text(), "Section Palette Mismatch!, palette 0 should be 1\n");
    EXPECT_EQ(g->GetBonePalettes()->FindBoneSlot(6, 0), 1);
    EXPECT_EQ(g->GetBonePalettes()->FindBoneSlot(3, 0), -1);

    // A bone in no palette packs slot 0 and says so, leaving the other bytes alone.
    auto missing = BlendGeometry({{3, 0.5f}, {5, 0.5f}}, {{5, 6}});
    log.Clear();
    uint32_t weights, indices;
    EXPECT_EQ(missing->GetVertexBlend(0, 0, weights, indices), 2u);
    // Bone 3 falls back to slot 0 and bone 5 really is in slot 0, so the word alone cannot tell
    // them apart; the log line can.
    EXPECT_EQ(indices, 0u);
    EXPECT_TRUE(log.Contains("bone 3 of vertex 0 is in no palette"));
    auto clone = missing->GetBonePalettes()->Clone();
    EXPECT_EQ(clone->m_palettes, missing->GetBonePalettes()->m_palettes);
}

// A section joins an existing palette if the union of their bones stays within the limit. {1, 2}
// and {2, 3} make {1, 2, 3}; adding {7, 8, 9} would make six bones against a limit of 4, so a
// second palette starts.
TEST(SkinWeights, BuildPalettes)
{
    // Faces with bone sets {1, 2}, {2, 3}, {7, 8, 9}, one section each.
    std::vector<C3DVector> positions(10);
    auto g = MakeGeometry(positions, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
    auto skin = std::make_unique<CSkinWeights>();
    skin->m_vertexCount = 10;
    const uint16_t bones[9] = {1, 2, 2, 2, 3, 3, 7, 8, 9};
    // The list starts at 0 and gains the running total after each influence, so vertices 0 to 8
    // own one influence each. The push after the loop repeats the total of 9, which closes vertex
    // 9 with nothing.
    skin->m_first = {0};
    for (uint16_t bone : bones)
    {
        SkinInfluence influence;
        influence.m_bone = bone;
        influence.m_weight = 1.0f;
        skin->m_influences.push_back(influence);
        skin->m_first.push_back(uint16_t(skin->m_influences.size()));
    }
    skin->m_first.push_back(uint16_t(skin->m_influences.size())); // vertex 9: none
    g->SetSkin(std::move(skin));
    auto sections = std::make_unique<CGeometrySections>();
    sections->m_firstFaces = {0, 1, 2, 3};
    g->SetSections(std::move(sections));

    g->BuildBonePalettes(4);
    const CBonePalettes* palettes = g->GetBonePalettes();
    ASSERT_NE(palettes, nullptr);
    // The width is that of the largest palette built, not the limit of 4 that was asked for.
    EXPECT_EQ(palettes->m_paletteSize, 3u);
    EXPECT_EQ(palettes->m_palettes, (std::vector<std::vector<int32_t>>{{1, 2, 3}, {7, 8, 9}}));
    EXPECT_EQ(palettes->m_sectionPalettes, (std::vector<uint32_t>{0, 0, 1}));

    // Padding with -1 after a smaller palette; a vertex without influences gives bone 0.
    g->Faces()[2].m_vertices[2] = 9;
    // With the old palettes dropped, the next result must come from a fresh build. Face 2 now uses
    // vertices 6, 7 and 9, hence bones 7, 8 and 0, and the palette lists them in ascending order.
    g->SetBonePalettes(nullptr);
    g->BuildBonePalettes(3);
    EXPECT_EQ(g->GetBonePalettes()->m_palettes, (std::vector<std::vector<int32_t>>{{1, 2, 3}, {0, 7, 8}}));
    // The palettes set at this point are three wide, over the limit of 2, so they are rebuilt
    // without being cleared first. {0, 7, 8} exceeds the limit by itself but still gets a palette,
    // which makes the width 3 and pads the other two with -1.
    g->BuildBonePalettes(2);
    EXPECT_EQ(g->GetBonePalettes()->m_palettes,
              (std::vector<std::vector<int32_t>>{{1, 2, -1}, {2, 3, -1}, {0, 7, 8}}));

    // Palettes already set may survive a build: width 6 is kept for a limit of 8, while width 8 is
    // rebuilt for that same limit. A pointer taken from GetBonePalettes can therefore be stale
    // after another build.
    struct Case
    {
        uint32_t size, asked;
        bool kept;
    };
    // Told apart by their contents: rebuilt palettes may well take the address of the deleted ones.
    for (const Case& c : {Case{6, 8, true}, Case{8, 8, false}})
    {
        // No vertex uses bone 42, so palettes built from the skin cannot equal the marker.
        const std::vector<std::vector<int32_t>> marker(1, std::vector<int32_t>(c.size, 42));
        auto palettesOfSize = std::make_unique<CBonePalettes>();
        palettesOfSize->m_paletteSize = c.size;
        palettesOfSize->m_palettes = marker;
        g->SetBonePalettes(std::move(palettesOfSize));
        g->BuildBonePalettes(c.asked);
        ASSERT_NE(g->GetBonePalettes(), nullptr) << c.size;
        EXPECT_EQ(g->GetBonePalettes()->m_palettes == marker, c.kept) << c.size;
    }
}

// The batches are compared with their faces in exact order, and that order is not the input order.
// A change in how faces are visited breaks this test even if the batches still hold the same
// faces.
TEST(SkinWeights, SplitFacesByBones)
{
    SkinnedStrip strip = BuildSkinnedStrip(4);
    const CSkinWeights* skin = strip.m_geometry->GetSkin();
    ASSERT_NE(skin, nullptr);
    std::vector<uint32_t> faces = {0, 1, 2, 3, 4, 5, 6, 7};
    struct Case
    {
        uint32_t limit;
        std::vector<std::vector<uint32_t>> batches;
        const char* line;
    };
    // Both bones fit a limit of 2, so one batch takes the eight faces. A limit of 1 gives three
    // batches for two bones, so there can be more batches than bones.
    const Case cases[] = {
        {2, {{6, 7, 2, 0, 1, 3, 4, 5}}, "Num Bone Splits: 1, Num Bones: 2\n"},
        {1, {{6, 7}, {0, 1}, {2, 3, 4, 5}}, "Num Bone Splits: 3, Num Bones: 2\n"},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps the exact text comparison free of the previous case's
        // line.
        test::LogCapture log;
        std::vector<std::vector<uint32_t>> batches;
        skin->SplitFacesByBones(*strip.m_geometry, faces, c.limit, batches);
        EXPECT_EQ(batches, c.batches) << c.limit;
        EXPECT_EQ(log.Text(), c.line);
    }
}

TEST(MeshSkeleton, RecordInverseBindsAndBones)
{
    SkinnedStrip strip = BuildSkinnedStrip(4);
    CMeshSkeleton& skeleton = strip.m_skeleton;
    ASSERT_EQ(skeleton.m_inverseBinds.size(), 2u);
    // Bind pose in mesh space times its inverse is the identity.
    CXForm world = skeleton.m_bones[0].m_localBind.Concatenate(skeleton.m_bones[1].m_localBind);
    ExpectXFormNear(world.Concatenate(skeleton.m_inverseBinds[1]), CXForm());
    // Bone 1 stands at x = 2 in mesh space, so its inverse moves by -2.
    ExpectXFormNear(skeleton.m_inverseBinds[1], CXForm(C3DVector(-2, 0, 0)));

    // A turned root: still inverse.
    CMeshSkeleton turned;
    // These bones are filled in by hand, so ComputeInverseBindPoses has to run after the
    // transforms and the parent are set. Under a rotated root the inverse translation is no longer
    // just the negated position, which the unrotated bone above cannot show.
    turned.m_bones.resize(2);
    turned.m_bones[0].m_localBind.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), 0.7f);
    turned.m_bones[0].m_localBind.m_position = C3DVector(1, 2, 3);
    turned.m_bones[1].m_localBind = CXForm(C3DVector(0, 4, 0));
    turned.m_bones[1].m_parent = 0;
    turned.ComputeInverseBindPoses();
    CXForm turnedWorld = turned.m_bones[0].m_localBind.Concatenate(turned.m_bones[1].m_localBind);
    ExpectXFormNear(turnedWorld.Concatenate(turned.m_inverseBinds[1]), CXForm());

    Bytes written = Write(skeleton);
    // Version and bone count take 8 bytes. Each bone has 48 for the twelve floats of its
    // transform, 4 for the parent, 60 for the name and 4 for the key, and a 48-byte inverse per
    // bone follows: 8 + 232 + 96 = 336.
    ASSERT_EQ(written.size(), 8u + 2 * (48 + 4 + 60 + 4) + 2 * 48);
    Reader reader(written);
    CMeshSkeleton read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    EXPECT_EQ(Write(read), written);

    // Name and key must both match, and case counts: "bone02" fails with the right key, and
    // "Bone02" fails with key 3.
    CNodeRef ref;
    ref.SetName("Bone02");
    ref.m_key = 2;
    EXPECT_EQ(read.FindBone(ref), 1);
    ref.SetName("bone02");
    EXPECT_EQ(read.FindBone(ref), -1);
    ref.SetName("Bone02");
    ref.m_key = 3;
    EXPECT_EQ(read.FindBone(ref), -1);
}

// This block holds skeleton and skin together, so one read fills the skeleton and also attaches a
// skin to the geometry passed in. The geometry must already have its vertices, because the skin's
// vertex count is checked against them.
TEST(MeshSkeleton, Version100BlockCarriesTheSkin)
{
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    ByteBuilder b;
    // Version, skeleton bones, the skin's own bone count, vertices and influences. The two bone
    // counts are separate: the skin keeps 5 as m_boneCount and 2 as m_skeletonBoneCount.
    b.U32(100).U32(2).U32(5).U32(3).U32(2);
    // Two bones: root at (1, 0, 0), child 2 along y.
    b.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0}).U32(0xFFFFFFFFu);
    Bytes name(60, 0);
    name[0] = 'A';
    b.Append(name).U32(11);
    b.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0}).U32(0);
    name[0] = 'B';
    b.Append(name).U32(12);
    // Four offsets serve three vertices: vertices 0 and 1 own one influence each, vertex 2 none.
    // The two influences follow, 32 bytes each and starting with the bone.
    b.U16(0).U16(1).U16(2).U16(2);
    b.U16(1).U16(1).Floats({0, 0, 0, 0, 0, 0}).F32(1.0f);
    b.U16(0).U16(1).Floats({0, 0, 0, 0, 0, 0}).F32(1.0f);
    Reader reader(b.m_bytes);
    CMeshSkeleton skeleton;
    ASSERT_TRUE(skeleton.ReadVersion100(reader.m_stream, *g));
    EXPECT_EQ(skeleton.m_version, 200u);
    ASSERT_EQ(skeleton.m_bones.size(), 2u);
    EXPECT_EQ(skeleton.m_bones[1].m_parent, 0);
    EXPECT_STREQ(skeleton.m_bones[1].m_nodeRef.m_name, "B");
    ASSERT_EQ(skeleton.m_inverseBinds.size(), 2u);
    // The child stands at (1, 0, 0) + (0, 2, 0) in mesh space, and the inverse negates that sum.
    ExpectXFormNear(skeleton.m_inverseBinds[1], CXForm(C3DVector(-1, -2, 0)));
    const CSkinWeights* skin = g->GetSkin();
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->m_boneCount, 5u);
    EXPECT_EQ(skin->m_skeletonBoneCount, 2u);
    EXPECT_EQ(skin->GetInfluenceCount(1), 1u);
    EXPECT_EQ(skin->GetInfluence(1, 0).m_bone, 0);

    // Another version: nothing more is read, inverse binds still appended.
    Bytes other = ByteBuilder().U32(200).m_bytes;
    Reader otherReader(other);
    CMeshSkeleton plain;
    EXPECT_TRUE(plain.ReadVersion100(otherReader.m_stream, *g));
    EXPECT_EQ(plain.m_version, 200u);

    // A skin for another vertex count is refused.
    Bytes wrong = b.m_bytes;
    // Byte 12 is the low byte of the fourth word, the vertex count, which now says 4 while the
    // geometry has three vertices.
    wrong[12] = 4;
    Reader wrongReader(wrong);
    CMeshSkeleton refused;
    // g already has a skin, so a new geometry is needed to show that the refused one was not
    // attached.
    auto fresh = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    test::LogCapture log;
    EXPECT_FALSE(refused.ReadVersion100(wrongReader.m_stream, *fresh));
    EXPECT_EQ(fresh->GetSkin(), nullptr);
    EXPECT_TRUE(log.Contains("bad skin vertex count"));
}

TEST(SkinWeights, GeometryRecordCarriesSkinAndPalettes)
{
    SkinnedStrip strip = BuildSkinnedStrip(6);
    CMeshGeometry& g = *strip.m_geometry;
    ASSERT_TRUE(g.CalculateIdealElementOrdering(1000.0f, 2, true));
    g.BuildBonePalettes(4);
    ASSERT_NE(g.GetBonePalettes(), nullptr);
    Bytes written = Write(g);
    Reader reader(written);
    CMeshGeometry read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    // Writing the geometry again must give the same bytes, so a written field that is lost or
    // changed on reading shows up without being named here.
    EXPECT_EQ(Write(read), written);
    ASSERT_NE(read.GetSkin(), nullptr);
    EXPECT_EQ(read.GetSkin()->m_influences.size(), g.GetSkin()->m_influences.size());
    EXPECT_EQ(read.GetBonePalettes()->m_palettes, g.GetBonePalettes()->m_palettes);

    // Steps of 7 reach each position within a 32-bit word in turn (0, 7, 14, 21), so the cuts fall
    // inside values as well as between them.
    for (size_t length = 0; length < written.size(); length += 7)
    {
        Reader cut(written, length);
        CMeshGeometry partial;
        test::LogCapture log;
        EXPECT_FALSE(partial.Serialize(cut.m_stream, false)) << length;
        // The results are ignored. What matters is that a geometry left by a failed read can still
        // be asked about the vertices it reports without reaching outside its lists.
        uint32_t weights, indices;
        for (uint32_t v = 0; v < partial.GetVertexCount(); ++v)
            partial.GetVertexBlend(v, 0, weights, indices);
    }
}

TEST(SkinWeights, HostileRecords)
{
    CSkinWeights skin;
    skin.m_vertexCount = 2;
    skin.m_first = {0, 1, 2};
    skin.m_influences.resize(2);
    const Bytes good = Write(skin);
    // Works on a copy of the good record, so each case has one damaged field to which its log line
    // can be tied. The vertex count is at byte 12, the influence count at 16, and three 16-bit
    // offsets start at 20.
    auto patch = [&](size_t at, std::initializer_list<uint8_t> bytes)
    {
        Bytes out = good;
        std::copy(bytes.begin(), bytes.end(), out.begin() + ptrdiff_t(at));
        return out;
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* line;
    };
    // Offsets must not fall, as {0, 2, 1} does, and the last must not exceed the influence count:
    // a 3 at byte 24 points beyond the two influences.
    const Case cases[] = {
        {"version", patch(0, {2}), "CSkinWeights: unknown version 2"},
        {"vertex count", patch(12, {0xFF, 0xFF, 0xFF, 0x7F}), "CSkinWeights: bad counts"},
        {"influence count", patch(16, {0xFF, 0xFF, 0, 0}), "CSkinWeights: bad counts"},
        {"decreasing", patch(20, {0, 0, 2, 0, 1, 0}), "bad first-influence list"},
        {"past the list", patch(24, {3, 0}), "bad first-influence list"},
    };
    for (const Case& c : cases)
    {
        test::LogCapture log;
        Reader reader(c.bytes);
        CSkinWeights read;
        EXPECT_FALSE(read.Serialize(reader.m_stream, false)) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name << ": " << log.Text();
        // Even after a failed read, the offsets and the influence list must agree, or a later
        // lookup would index past the end.
        for (uint32_t v = 0; v < read.m_vertexCount; ++v)
            for (uint32_t i = 0; i < read.GetInfluenceCount(v); ++i)
                EXPECT_LT(read.m_first[v] + i, read.m_influences.size());
    }

    CBonePalettes palettes;
    palettes.m_paletteSize = 2;
    palettes.m_palettes = {{1, 2}};
    palettes.m_sectionPalettes = {0, 0};
    Bytes paletteBytes = Write(palettes);
    Bytes badIndex = paletteBytes;
    // The record ends with the section indices, so this makes the last section name palette 1 when
    // palette 0 is the sole one.
    badIndex[paletteBytes.size() - 4] = 1;
    Bytes hugeCount = paletteBytes;
    // Bytes 4 and 7 are the lowest and highest of the second word, which becomes a count of over
    // two billion, far more than the record can hold.
    hugeCount[4] = 0xFF;
    hugeCount[7] = 0x7F;
    for (const Bytes& bytes : {badIndex, hugeCount})
    {
        test::LogCapture log;
        Reader reader(bytes);
        CBonePalettes read;
        EXPECT_FALSE(read.Serialize(reader.m_stream, false));
        EXPECT_TRUE(log.Contains("CBonePalettes: bad")) << log.Text();
        // The lower bound of 1 allows a section to keep index 0 when there are no palettes.
        for (uint32_t index : read.m_sectionPalettes)
            EXPECT_LT(index, std::max<size_t>(read.m_palettes.size(), 1));
    }

    CMeshSkeleton skeleton;
    skeleton.m_bones.resize(1);
    skeleton.m_bones[0].m_parent = 0; // not before itself
    Bytes skeletonBytes = Write(skeleton);
    Reader skeletonReader(skeletonBytes);
    CMeshSkeleton readSkeleton;
    test::LogCapture log;
    EXPECT_FALSE(readSkeleton.Serialize(skeletonReader.m_stream, false));
    EXPECT_TRUE(log.Contains("CMeshSkeleton: bad parent index"));
    // The header claims 16,777,216 bones and nothing follows it.
    Bytes manyBones = ByteBuilder().U32(200).U32(0x01000000).m_bytes;
    Reader manyReader(manyBones);
    EXPECT_FALSE(readSkeleton.Serialize(manyReader.m_stream, false));
}
